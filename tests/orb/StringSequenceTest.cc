// The length, element and buffer rules of the unbounded string sequence. Releases that must not
// happen show up as double frees or reads of freed memory, releases that must happen as leaks,
// under the sanitizer build and valgrind.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <type_traits>
#include <utility>

#include "vesk_orb/CorbaString.h"
#include "vesk_orb/StringManager.h"
#include "vesk_orb/StringSequence.h"
#include "vesk_orb/StringVar.h"

namespace {

using Strings = TAO::unbounded_basic_string_sequence<char>;

static_assert(std::is_same_v<Strings::const_subscript_type, const char*>);
// Nothing here names the element type of a mutable sequence. It is taken from what operator[]
// returns on an lvalue, so the checks below follow that type whatever it is.
static_assert(std::is_same_v<Strings::subscript_type, decltype(std::declval<Strings&>()[0])>);
// An element converts to const char* only; a const sequence's element cannot be assigned.
static_assert(std::is_convertible_v<Strings::subscript_type, const char*>);
// If an element converted to char*, a caller could free or take the slot's string without the
// sequence knowing. _retn() and inout() are the ways to reach it that say so.
static_assert(!std::is_convertible_v<Strings::subscript_type, char*>);
static_assert(std::is_convertible_v<decltype(std::declval<const Strings&>()[0]), const char*>);
// The check would fail if the const operator[] returned a const char*&, because the pointer in the
// slot could then be overwritten through a const sequence.
static_assert(!std::is_assignable_v<decltype(std::declval<const Strings&>()[0]), const char*>);

// Tests compare this address with EXPECT_EQ, which compares pointers, and not the text with
// EXPECT_STREQ. A slot holding an "" of its own therefore fails.
const char* shared_empty() { return VeskOrb::empty_string(); }

// Fills the first `length` elements with "s0", "s1", ...
void fill(Strings& seq, CORBA::ULong length) {
  // The length has to be set first, because indexing at or beyond the length fails an assertion in
  // debug builds.
  seq.length(length);
  // c_str() is a const char*, so the element copies it. The std::string behind it is gone at the
  // end of the statement, and a slot that kept the pointer would dangle.
  for (CORBA::ULong i = 0; i < length; ++i) seq[i] = ("s" + std::to_string(i)).c_str();
}

// Goes through the raw buffer because operator[] cannot reach slots between length() and
// maximum(). With a maximum of 0 the loop does not run and the null check is all that is tested.
void expect_default_slots(const Strings& seq, CORBA::ULong from) {
  // On a sequence without a buffer this call allocates one and turns release() to true, so checks
  // on the state before that have to come ahead of this helper.
  const char* const* buffer = seq.get_buffer();
  ASSERT_NE(buffer, nullptr);
  for (CORBA::ULong i = from; i < seq.maximum(); ++i) EXPECT_EQ(buffer[i], shared_empty()) << i;
}

TEST(StringSequence, DefaultAndMaximumConstruction) {
  Strings none;
  EXPECT_EQ(none.length(), 0u);
  EXPECT_EQ(none.maximum(), 0u);
  EXPECT_FALSE(none.release());

  // Given a maximum, the constructor allocates at once: release() is true and all four slots are
  // default although the length is 0.
  Strings four(4);
  EXPECT_EQ(four.length(), 0u);
  EXPECT_EQ(four.maximum(), 4u);
  EXPECT_TRUE(four.release());
  expect_default_slots(four, 0);
}

// A sequence without a buffer: new, orphaned, or given a null buffer by replace. The const
// get_buffer() allocates maximum() default slots, never null, and the sequence owns them; the
// sanitizer build and valgrind see a buffer that is then not released.
TEST(StringSequence, ConstGetBufferAllocatesAndOwnsAMissingBuffer) {
  Strings fresh;
  Strings orphaned(2);
  // Orphaning makes the caller the owner, so the test frees the buffer itself. The sequence keeps
  // a maximum of 0, not 2.
  Strings::freebuf(orphaned.get_buffer(true));
  Strings replaced;
  replaced.replace(3, 0, nullptr);
  for (Strings* seq : {&fresh, &orphaned, &replaced}) {
    SCOPED_TRACE(seq->maximum());
    EXPECT_FALSE(seq->release());
    // std::as_const picks the const overload. On a plain Strings the call would go to the one that
    // can also orphan, which GetBufferAllocatesWhenThereIsNone tests.
    const char* const* buffer = std::as_const(*seq).get_buffer();
    EXPECT_NE(buffer, nullptr);
    EXPECT_TRUE(seq->release());
    EXPECT_EQ(seq->length(), 0u);
    // A second call has to find the first call's buffer. Allocating anew would leak the first and
    // leave callers with a stale pointer.
    EXPECT_EQ(std::as_const(*seq).get_buffer(), buffer);
    expect_default_slots(*seq, 0);
  }
  EXPECT_EQ(replaced.maximum(), 3u);
  replaced.length(4);  // beyond the maximum: the owned buffer is released
  expect_default_slots(replaced, 0);
}

TEST(StringSequence, LengthZeroOnANewSequenceAllocatesABuffer) {
  Strings seq;
  seq.length(0);
  // Asked before get_buffer(), which would allocate by itself and hide a length(0) that did
  // nothing.
  EXPECT_TRUE(seq.release());
  EXPECT_NE(std::as_const(seq).get_buffer(), nullptr);
  EXPECT_EQ(seq.maximum(), 0u);
}

TEST(StringSequence, GrowthWithinTheMaximumShowsSharedEmptyStrings) {
  Strings seq(4);
  seq.length(3);
  EXPECT_EQ(seq.maximum(), 4u);
  for (CORBA::ULong i = 0; i < 3; ++i) EXPECT_EQ(seq[i].in(), shared_empty());
}

TEST(StringSequence, GrowthBeyondTheMaximumIsExactAndMovesTheStrings) {
  Strings seq(2);
  fill(seq, 2);
  // These addresses stay good across the growth below because the strings are moved from buffer to
  // buffer and not duplicated.
  const char* first = seq[0];
  const char* second = seq[1];
  // Each n is above the maximum left by the step before, so each one reallocates. The maximum
  // becomes n itself: growth by doubling would give 4 at the first step, where 3 is expected.
  for (CORBA::ULong n : {3u, 4u, 9u, 10u}) {
    SCOPED_TRACE(n);
    seq.length(n);
    EXPECT_EQ(seq.maximum(), n);
    EXPECT_EQ(seq.length(), n);
    EXPECT_EQ(seq[0].in(), first);
    EXPECT_EQ(seq[1].in(), second);
    expect_default_slots(seq, 2);
  }
  EXPECT_STREQ(seq[1], "s1");
}

TEST(StringSequence, ShrinkingThenGrowingShowsDefaultsNotOldStrings) {
  Strings seq(3);
  fill(seq, 3);
  seq.length(1);
  EXPECT_EQ(seq.maximum(), 3u);
  // Slots 1 and 2 are back to the default as soon as the length drops to 1, before anything grows
  // again.
  expect_default_slots(seq, 1);
  seq.length(3);
  EXPECT_STREQ(seq[0], "s0");
  EXPECT_EQ(seq[1].in(), shared_empty());
  EXPECT_EQ(seq[2].in(), shared_empty());
}

TEST(StringSequence, CopiesAreDeepAndKeepTheSourcesMaximum) {
  Strings source(10);
  fill(source, 3);
  Strings copy(source);
  Strings assigned(2);
  // The target holds two strings and a smaller buffer of its own, which the assignment has to
  // release on its way from a maximum of 2 to 10.
  fill(assigned, 2);
  assigned = source;
  for (const Strings* seq : {&copy, &assigned}) {
    EXPECT_EQ(seq->maximum(), 10u);
    EXPECT_EQ(seq->length(), 3u);
    EXPECT_TRUE(seq->release());
    for (CORBA::ULong i = 0; i < 3; ++i) {
      EXPECT_NE((*seq)[i].in(), source[i].in());
      EXPECT_STREQ((*seq)[i], source[i]);
    }
    expect_default_slots(*seq, 3);
  }
  copy[0] = "changed";
  EXPECT_STREQ(source[0], "s0");

  // Moving from a sequence copies it: the source keeps its length and strings, and the two hold
  // different addresses.
  Strings moved(std::move(source));
  EXPECT_EQ(source.length(), 3u);
  EXPECT_STREQ(source[2], "s2");
  EXPECT_NE(moved[2].in(), source[2].in());
}

TEST(StringSequence, CopyOfASequenceWithoutBufferOrMaximumHasNoBuffer) {
  Strings unallocated;
  Strings zero;
  // This source does own a buffer, with no slots, and its copy still starts without one.
  zero.length(0);
  for (const Strings* source : {&unallocated, &zero}) {
    Strings copy(*source);
    EXPECT_EQ(copy.maximum(), 0u);
    EXPECT_FALSE(copy.release());  // no buffer of its own yet
    // Both calls may allocate, so the release() check stands before them. Two distinct pointers
    // show that the copy does not share the source's buffer.
    EXPECT_NE(std::as_const(copy).get_buffer(), source->get_buffer());
  }
}

TEST(StringSequence, ACallersBufferIsNeverFreedOrTouched) {
  // The pointers are kept twice: `buffer` is lent to the sequence, and `strings` shows afterwards
  // whether a slot was changed.
  char* strings[3] = {CORBA::string_dup("a"), CORBA::string_dup("b"), CORBA::string_dup("c")};
  char* buffer[3] = {strings[0], strings[1], strings[2]};
  {
    Strings seq(3, 3, buffer, false);
    EXPECT_FALSE(seq.release());
    EXPECT_EQ(seq.get_buffer(), buffer);
    // In an owned buffer this would reset slots 1 and 2. In a lent one they keep the caller's
    // strings.
    seq.length(1);
    EXPECT_EQ(buffer[1], strings[1]);
    // The length is 1 at this point, so just "a" is copied, and slot 1 of the new buffer shows the
    // empty string and not "b".
    seq.length(5);  // beyond the maximum: copies into a buffer of its own
    EXPECT_TRUE(seq.release());
    EXPECT_NE(seq.get_buffer(), buffer);
    EXPECT_NE(seq[0].in(), strings[0]);
    EXPECT_STREQ(seq[0], "a");
    EXPECT_EQ(seq[1].in(), shared_empty());
  }
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(buffer[i], strings[i]);
    CORBA::string_free(strings[i]);
  }
}

TEST(StringSequence, ElementTakesCharPointersAndCopiesEverythingElse) {
  Strings seq(2);
  seq.length(2);
  char* mine = CORBA::string_dup("mine");
  // A char* is adopted without a copy, so `mine` belongs to the sequence from here on and must not
  // be freed by the test.
  seq[0] = mine;
  EXPECT_EQ(seq[0].in(), mine);
  seq[0] = CORBA::string_dup("again");  // releases "mine"
  EXPECT_STREQ(seq[0], "again");

  const char* literal = "literal";
  CORBA::String_var var("var");
  TAO::String_Manager member("member");
  const struct {
    const char* name;
    std::function<void()> assign;
    const char* source;
  } cases[] = {
      {"const char*", [&] { seq[1] = literal; }, literal},
      {"String_var", [&] { seq[1] = var; }, var.in()},
      {"String_Manager", [&] { seq[1] = member; }, member.in()},
      {"element", [&] { seq[1] = seq[0]; }, seq[0].in()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.assign();
    // Different addresses with equal text mean a copy. Had the element adopted the pointer, the
    // string would be freed twice, once by each owner.
    EXPECT_NE(seq[1].in(), c.source);
    EXPECT_STREQ(seq[1], c.source);
  }
  EXPECT_STREQ(var.in(), "var");
  EXPECT_STREQ(member.in(), "member");
}

TEST(StringSequence, ElementOfACallersBufferReleasesNothing) {
  char* old = CORBA::string_dup("old");
  char* buffer[1] = {old};
  Strings seq(1, 1, buffer, false);
  seq[0] = "copy";
  EXPECT_STREQ(old, "old");
  EXPECT_STREQ(buffer[0], "copy");
  // Since the sequence does not own the buffer, the copy it put there is the caller's to free. The
  // slot then dangles until the next assignment, which must not free it again.
  CORBA::string_free(buffer[0]);
  char* mine = CORBA::string_dup("mine");
  seq[0] = mine;
  EXPECT_EQ(buffer[0], mine);
  CORBA::string_free(mine);
  CORBA::string_free(old);
}

TEST(StringSequence, ElementOutRetnAndInout) {
  Strings seq(1);
  fill(seq, 1);
  EXPECT_EQ(&seq[0].inout(), &seq.get_buffer()[0]);

  // out() leaves the slot null until it is filled, and the String_out writes straight into the
  // slot. _retn() below differs: it leaves the shared empty string behind.
  CORBA::String_out out = seq[0].out();
  EXPECT_EQ(seq[0].in(), nullptr);
  out = CORBA::string_dup("filled");
  EXPECT_STREQ(seq[0], "filled");

  char* taken = seq[0]._retn();
  EXPECT_STREQ(taken, "filled");
  EXPECT_EQ(seq[0].in(), shared_empty());
  CORBA::string_free(taken);
}

TEST(StringSequence, OrphanedBufferGoesToTheCallerWhenOwned) {
  Strings seq(4);
  fill(seq, 2);
  char** buffer = seq.get_buffer(true);
  ASSERT_NE(buffer, nullptr);
  EXPECT_STREQ(buffer[1], "s1");
  EXPECT_EQ(buffer[3], shared_empty());
  EXPECT_EQ(seq.length(), 0u);
  EXPECT_EQ(seq.maximum(), 0u);
  EXPECT_FALSE(seq.release());
  // With nothing left to hand over, orphaning returns null and does not allocate, unlike a plain
  // get_buffer().
  EXPECT_EQ(seq.get_buffer(true), nullptr);

  // A borrowed buffer cannot be orphaned: the call returns null and leaves length and buffer as
  // they were. The one freebuf() below is then the only release.
  Strings borrowed(4, 2, buffer, false);
  EXPECT_EQ(borrowed.get_buffer(true), nullptr);
  EXPECT_EQ(borrowed.length(), 2u);
  EXPECT_EQ(borrowed.get_buffer(), buffer);
  Strings::freebuf(buffer);
}

TEST(StringSequence, GetBufferAllocatesWhenThereIsNone) {
  Strings seq;
  seq.replace(3, 0, nullptr);
  char** buffer = seq.get_buffer();
  ASSERT_NE(buffer, nullptr);
  EXPECT_TRUE(seq.release());
  expect_default_slots(seq, 0);
}

TEST(StringSequence, ReplaceReleasesTheOwnedBufferAndAdopts) {
  Strings seq(2);
  fill(seq, 2);
  char** fresh = Strings::allocbuf(5);
  fresh[0] = CORBA::string_dup("new");
  // Drops the buffer with "s0" and "s1" and takes over `fresh` itself, not a copy, so the test has
  // nothing to free.
  seq.replace(5, 1, fresh, true);
  EXPECT_EQ(seq.get_buffer(), fresh);
  EXPECT_EQ(seq.maximum(), 5u);
  EXPECT_EQ(seq.length(), 1u);
  EXPECT_TRUE(seq.release());
  EXPECT_STREQ(seq[0], "new");
}

TEST(StringSequence, AllocbufAndFreebufCoverEverySlotUpToTheMaximum) {
  char** buffer = Strings::allocbuf(3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(buffer[i], shared_empty());
  for (int i = 0; i < 3; ++i) buffer[i] = CORBA::string_dup("held");
  Strings::freebuf(buffer);  // a slot left unreleased would leak
  Strings::freebuf(nullptr);
  // A buffer of no slots is still an allocation: not null, and to be given back with freebuf().
  char** none = Strings::allocbuf(0);
  EXPECT_NE(none, nullptr);
  Strings::freebuf(none);
}

TEST(StringSequence, SwapExchangesEverything) {
  Strings owned(3);
  fill(owned, 2);
  char* loose[1] = {VeskOrb::empty_string()};
  Strings borrowed(1, 1, loose, false);
  // Ownership has to travel with the buffer. If the flags stayed behind, `owned` would free the
  // array on the stack and the three allocated slots would leak.
  owned.swap(borrowed);
  EXPECT_EQ(owned.get_buffer(), loose);
  EXPECT_FALSE(owned.release());
  EXPECT_EQ(owned.maximum(), 1u);
  EXPECT_EQ(borrowed.length(), 2u);
  EXPECT_EQ(borrowed.maximum(), 3u);
  EXPECT_TRUE(borrowed.release());
  EXPECT_STREQ(borrowed[1], "s1");
}

#ifndef NDEBUG
TEST(StringSequenceDeathTest, IndexAtTheLengthFailsAnAssertionInDebugBuilds) {
  Strings seq(4);
  seq.length(2);
  // Index 2 lies inside the buffer of 4 but at the length of 2, so this shows the check is made
  // against the length. The empty pattern accepts any message.
  EXPECT_DEATH({ seq[2] = "x"; }, "");
}
#endif

}  // namespace
