// The length, element and buffer rules of the unbounded value sequence, on a struct that holds a
// string member (whose default is the shared empty string) and a number (whose default is 0).

#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <utility>

#include "vesk_orb/CorbaString.h"
#include "vesk_orb/StringManager.h"
#include "vesk_orb/ValueSequence.h"

namespace {

// `number` has no initialiser, so its 0 comes from value-initialisation of the elements alone. A
// buffer made with a plain `new Entry[n]` would leave it indeterminate.
struct Entry {
  TAO::String_Manager text;
  int number;
};

using Entries = TAO::unbounded_value_sequence<Entry>;

static_assert(std::is_same_v<Entries::subscript_type, Entry&>);
static_assert(std::is_same_v<Entries::const_subscript_type, const Entry&>);
static_assert(std::is_same_v<decltype(std::declval<const Entries&>()[0]), const Entry&>);

void fill(Entries& seq, CORBA::ULong length) {
  seq.length(length);
  for (CORBA::ULong i = 0; i < length; ++i) {
    seq[i].text = ("e" + std::to_string(i)).c_str();
    // Numbers start at 1, so that even element 0 differs from a default element, whose number is
    // 0.
    seq[i].number = static_cast<int>(i) + 1;
  }
}

void expect_default_slots(const Entries& seq, CORBA::ULong from) {
  const Entry* buffer = seq.get_buffer();
  ASSERT_NE(buffer, nullptr);
  for (CORBA::ULong i = from; i < seq.maximum(); ++i) {
    // Compares the address and not the text: a default member points at the shared string and has
    // no allocation of its own.
    EXPECT_EQ(buffer[i].text.in(), VeskOrb::empty_string()) << i;
    EXPECT_EQ(buffer[i].number, 0) << i;
  }
}

TEST(ValueSequence, NewElementsAreValueInitialised) {
  Entries none;
  EXPECT_EQ(none.maximum(), 0u);
  EXPECT_FALSE(none.release());

  Entries seq(3);
  EXPECT_TRUE(seq.release());
  seq.length(2);
  // Covers all three slots, the one beyond the length of 2 included.
  expect_default_slots(seq, 0);
}

// A sequence without a buffer, new or given a null one by replace: the const get_buffer()
// allocates maximum() default elements, never null, and the sequence owns them.
TEST(ValueSequence, ConstGetBufferAllocatesAndOwnsAMissingBuffer) {
  Entries fresh;
  Entries replaced;
  // A null buffer with a maximum of 2 is remembered as a size without storage. The two elements
  // come into being at the first get_buffer().
  replaced.replace(2, 0, nullptr);
  for (Entries* seq : {&fresh, &replaced}) {
    SCOPED_TRACE(seq->maximum());
    EXPECT_FALSE(seq->release());
    const Entry* buffer = std::as_const(*seq).get_buffer();
    EXPECT_NE(buffer, nullptr);
    EXPECT_TRUE(seq->release());
    EXPECT_EQ(std::as_const(*seq).get_buffer(), buffer);
    expect_default_slots(*seq, 0);
  }
  EXPECT_EQ(replaced.maximum(), 2u);
}

TEST(ValueSequence, GrowthBeyondTheMaximumIsExactAndKeepsTheValues) {
  Entries seq(1);
  fill(seq, 1);
  // Each n exceeds the maximum before it, so each step reallocates to exactly n. Doubling would
  // show at 3, where it would give 4.
  for (CORBA::ULong n : {2u, 3u, 7u}) {
    SCOPED_TRACE(n);
    seq.length(n);
    EXPECT_EQ(seq.maximum(), n);
    EXPECT_STREQ(seq[0].text, "e0");
    EXPECT_EQ(seq[0].number, 1);
    expect_default_slots(seq, 1);
  }
}

TEST(ValueSequence, ShrinkingThenGrowingShowsDefaults) {
  Entries seq(3);
  fill(seq, 3);
  // Elements 1 and 2 held "e1", 2 and "e2", 3. After the regrowth they have to read as "" and 0,
  // though the buffer was large enough to keep them.
  seq.length(1);
  seq.length(3);
  EXPECT_EQ(seq.maximum(), 3u);
  EXPECT_EQ(seq[0].number, 1);
  expect_default_slots(seq, 1);
}

TEST(ValueSequence, CopiesAreDeepAndKeepTheSourcesMaximum) {
  Entries source(6);
  fill(source, 2);
  Entries copy(source);
  // Starts without a buffer, so the assignment has to take its maximum of 6 from the source.
  Entries assigned;
  assigned = source;
  for (const Entries* seq : {&copy, &assigned}) {
    EXPECT_EQ(seq->maximum(), 6u);
    EXPECT_EQ(seq->length(), 2u);
    for (CORBA::ULong i = 0; i < 2; ++i) {
      EXPECT_NE((*seq)[i].text.in(), source[i].text.in());
      EXPECT_STREQ((*seq)[i].text, source[i].text);
      EXPECT_EQ((*seq)[i].number, source[i].number);
    }
    expect_default_slots(*seq, 2);
  }
  copy[0].text = "changed";
  EXPECT_STREQ(source[0].text, "e0");

  // As with strings, moving copies: the source still has its two elements, at addresses of their
  // own.
  Entries moved(std::move(source));
  EXPECT_EQ(source.length(), 2u);
  EXPECT_NE(moved[0].text.in(), source[0].text.in());

  Entries empty_copy{Entries()};
  EXPECT_EQ(empty_copy.maximum(), 0u);
  EXPECT_FALSE(empty_copy.release());  // no buffer of its own
}

TEST(ValueSequence, ACallersBufferIsNeverFreedOrTouched) {
  Entry buffer[2] = {{"a", 1}, {"b", 2}};
  {
    Entries seq(2, 2, buffer, false);
    seq.length(1);
    EXPECT_STREQ(buffer[1].text, "b");
    // 4 is beyond the lent maximum of 2, so the sequence moves to its own buffer. With the length
    // at 1, just {"a", 1} is carried over, and element 1 shows 0 and not the caller's 2.
    seq.length(4);
    EXPECT_TRUE(seq.release());
    EXPECT_NE(seq.get_buffer(), buffer);
    EXPECT_STREQ(seq[0].text, "a");
    EXPECT_EQ(seq[1].number, 0);
  }
  EXPECT_STREQ(buffer[0].text, "a");
  EXPECT_STREQ(buffer[1].text, "b");
}

TEST(ValueSequence, BufferHandling) {
  Entries seq(3);
  fill(seq, 2);
  // The buffer is the test's to free from here until replace() hands it back below with release
  // set to true.
  Entry* orphan = seq.get_buffer(true);
  EXPECT_EQ(seq.maximum(), 0u);
  EXPECT_FALSE(seq.release());
  EXPECT_STREQ(orphan[1].text, "e1");

  seq.replace(3, 2, orphan, true);
  EXPECT_EQ(seq.get_buffer(), orphan);
  Entry* fresh = Entries::allocbuf(1);
  EXPECT_EQ(fresh[0].text.in(), VeskOrb::empty_string());
  seq.replace(1, 0, fresh, true);  // releases the adopted buffer
  EXPECT_EQ(seq.maximum(), 1u);

  Entries other(5);
  // Afterwards `other` owns `fresh` and `seq` the five slots, and each frees its own at the end of
  // the test.
  seq.swap(other);
  EXPECT_EQ(seq.maximum(), 5u);
  EXPECT_EQ(other.get_buffer(), fresh);
  Entries::freebuf(nullptr);
}

}  // namespace
