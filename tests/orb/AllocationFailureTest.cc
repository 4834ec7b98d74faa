// Behaviour when memory runs out. This program replaces the global array operator new with one
// that can be told to let a number of allocations through and then fail (ArrayNewFailure): the
// string functions must then return null with errno ENOMEM, and the sequences must throw
// std::bad_alloc and stay as they were. Leaks on these paths show up under the sanitizer build and
// valgrind. Valgrind replaces a program's own operator new[] unless it runs with
// --soname-synonyms=somalloc=nouserintercepts; without that option no failure is injected and these
// tests fail.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <new>
#include <utility>

#include "ArrayNewFailure.h"
#include "vesk_orb/CorbaString.h"
#include "vesk_orb/StringManager.h"
#include "vesk_orb/StringSequence.h"
#include "vesk_orb/StringVar.h"
#include "vesk_orb/ValueSequence.h"

namespace {

using Strings = TAO::unbounded_basic_string_sequence<char>;

struct Entry {
  TAO::String_Manager text;
};

TEST(AllocationFailure, StringFunctionsReturnNullWithEnomem) {
  char* allocated;
  int alloc_errno;
  char* duplicated;
  int dup_errno;
  char* empty;
  {
    vesk_test::ArrayNewLimit limit(0);
    errno = 0;
    allocated = CORBA::string_alloc(0);
    alloc_errno = errno;
    errno = 0;
    duplicated = CORBA::string_dup("text");
    dup_errno = errno;
    empty = CORBA::string_dup("");
  }
  EXPECT_EQ(allocated, nullptr);
  EXPECT_EQ(alloc_errno, ENOMEM);
  EXPECT_EQ(duplicated, nullptr);
  EXPECT_EQ(dup_errno, ENOMEM);
  EXPECT_EQ(empty, VeskOrb::empty_string());  // needs no allocation, so it cannot fail

  // The replacement really is the one the library allocates with.
  char* after = CORBA::string_dup("text");
  EXPECT_STREQ(after, "text");
  CORBA::string_free(after);
}

TEST(AllocationFailure, HoldersWhoseCopyFailsHoldNull) {
  CORBA::String_var source("source");
  CORBA::String_var var;
  TAO::String_Manager member;
  {
    vesk_test::ArrayNewLimit limit(0);
    var = source;
    member = source.in();
  }
  EXPECT_EQ(var.in(), nullptr);
  EXPECT_EQ(member.in(), nullptr);
}

TEST(AllocationFailure, StringSequenceGrowthThrowsAndKeepsTheSequence) {
  Strings seq(2);
  seq.length(2);
  seq[0] = "a";
  seq[1] = "b";
  const char* first = seq[0];
  bool threw = false;
  {
    vesk_test::ArrayNewLimit limit(0);
    try {
      seq.length(3);
    } catch (const std::bad_alloc&) {
      threw = true;
    }
  }
  EXPECT_TRUE(threw);
  EXPECT_EQ(seq.maximum(), 2u);
  EXPECT_EQ(seq.length(), 2u);
  EXPECT_EQ(seq[0].in(), first);
  EXPECT_STREQ(seq[1], "b");
}

TEST(AllocationFailure, FailedStringCopyInsideASequenceCopyThrowsAndLeaksNothing) {
  char* strings[2] = {CORBA::string_dup("a"), CORBA::string_dup("b")};
  Strings borrowed(2, 2, strings, false);
  Strings owned(4);
  owned.length(2);
  owned[0] = "a";
  owned[1] = "b";
  int throws = 0;
  {
    // The buffer and the first string copy succeed; the second copy fails.
    vesk_test::ArrayNewLimit limit(2);
    try {
      borrowed.length(3);
    } catch (const std::bad_alloc&) {
      ++throws;
    }
    vesk_test::failArrayNewFrom(2);
    try {
      Strings copy(owned);
    } catch (const std::bad_alloc&) {
      ++throws;
    }
  }
  EXPECT_EQ(throws, 2);
  EXPECT_EQ(borrowed.maximum(), 2u);
  EXPECT_FALSE(borrowed.release());
  EXPECT_EQ(borrowed.get_buffer(), strings);
  CORBA::string_free(strings[0]);
  CORBA::string_free(strings[1]);
}

// The const get_buffer() of a sequence without a buffer must allocate one: when it cannot, it
// throws and the sequence still has no buffer, with its maximum, and can allocate later.
TEST(AllocationFailure, ConstGetBufferThatCannotAllocateThrowsAndKeepsTheSequence) {
  Strings strings;
  strings.replace(3, 0, nullptr);
  TAO::unbounded_value_sequence<Entry> entries;
  entries.replace(2, 0, nullptr);
  int throws = 0;
  {
    vesk_test::ArrayNewLimit limit(0);
    try {
      (void)std::as_const(strings).get_buffer();
    } catch (const std::bad_alloc&) {
      ++throws;
    }
    try {
      (void)std::as_const(entries).get_buffer();
    } catch (const std::bad_alloc&) {
      ++throws;
    }
  }
  EXPECT_EQ(throws, 2);
  EXPECT_EQ(strings.maximum(), 3u);
  EXPECT_FALSE(strings.release());
  EXPECT_EQ(entries.maximum(), 2u);
  EXPECT_FALSE(entries.release());
  EXPECT_NE(std::as_const(strings).get_buffer(), nullptr);
  EXPECT_NE(std::as_const(entries).get_buffer(), nullptr);
  EXPECT_TRUE(strings.release() && entries.release());
}

TEST(AllocationFailure, ValueSequenceGrowthThrowsAndKeepsTheSequence) {
  TAO::unbounded_value_sequence<Entry> seq(1);
  seq.length(1);
  seq[0].text = "kept";
  bool threw = false;
  {
    vesk_test::ArrayNewLimit limit(0);
    try {
      seq.length(2);
    } catch (const std::bad_alloc&) {
      threw = true;
    }
  }
  EXPECT_TRUE(threw);
  EXPECT_EQ(seq.maximum(), 1u);
  EXPECT_STREQ(seq[0].text, "kept");
}

}  // namespace
