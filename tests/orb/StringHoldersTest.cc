// The ownership rules of String_var, String_out and String_Manager. Leaks, double frees and reads
// of released strings show up under the sanitizer build and valgrind, so several checks here are
// completed by those tools rather than by an assertion.

#include <gtest/gtest.h>

#include <cstdint>
#include <type_traits>
#include <utility>

#include "vesk_orb/CorbaString.h"
#include "vesk_orb/CorbaTypes.h"
#include "vesk_orb/StringManager.h"
#include "vesk_orb/StringOut.h"
#include "vesk_orb/StringVar.h"

namespace {

static_assert(std::is_same_v<CORBA::Char, char>);
static_assert(std::is_same_v<CORBA::Boolean, bool>);
static_assert(std::is_same_v<CORBA::ULong, std::uint32_t>);
static_assert(std::is_same_v<CORBA::String_var, TAO::String_var<char>>);
static_assert(std::is_same_v<CORBA::String_out, TAO::String_out<char>>);
static_assert(std::is_same_v<TAO::String_Manager, TAO::String_Manager_T<char>>);

// An out-holder must never take a var's string.
static_assert(!std::is_assignable_v<CORBA::String_out&, CORBA::String_var&>);
// The const form is checked on its own, since a different overload could accept it.
static_assert(!std::is_assignable_v<CORBA::String_out&, const CORBA::String_var&>);
static_assert(std::is_assignable_v<CORBA::String_out&, char*>);
static_assert(std::is_assignable_v<CORBA::String_out&, const char*>);
static_assert(std::is_copy_constructible_v<CORBA::String_out>);

// A String_var reaches its pointer both ways, a struct member only for reading.
static_assert(std::is_convertible_v<CORBA::String_var&, char*&>);
static_assert(std::is_convertible_v<const CORBA::String_var&, const char*>);
static_assert(std::is_convertible_v<const TAO::String_Manager&, const char*>);
// Writing to a member's pointer takes an explicit out() or inout(), so it cannot be passed by
// accident where a char*& is expected.
static_assert(!std::is_convertible_v<TAO::String_Manager&, char*&>);
static_assert(!std::is_convertible_v<TAO::String_Manager&, char*>);

// EXPECT_EQ on char pointers compares addresses, not text, so a check against this result asks for
// the very same string.
const char* shared_empty() { return VeskOrb::empty_string(); }

TEST(StringVar, DefaultIsNullAndCharPointerIsAdopted) {
  CORBA::String_var empty;
  EXPECT_EQ(empty.in(), nullptr);

  char* mine = CORBA::string_dup("mine");
  // The var now frees mine; a string_free() here would release it twice.
  CORBA::String_var adopted(mine);
  EXPECT_EQ(adopted.in(), mine);
}

TEST(StringVar, ConstCharAndCopyConstructionCopy) {
  // The const selects the copying constructor. Adopting a literal would end in freeing memory that
  // string_dup() never allocated.
  const char* text = "text";
  CORBA::String_var copied(text);
  EXPECT_NE(copied.in(), text);
  EXPECT_STREQ(copied.in(), "text");

  CORBA::String_var again(copied);
  EXPECT_NE(again.in(), copied.in());
  EXPECT_STREQ(again.in(), "text");

  // With parentheses in place of the braces this would declare a function.
  CORBA::String_var null_copy{CORBA::String_var()};
  EXPECT_EQ(null_copy.in(), nullptr);
  // The cast selects the const char* constructor, whose copy of null must be null.
  CORBA::String_var from_null(static_cast<const char*>(nullptr));
  EXPECT_EQ(from_null.in(), nullptr);
}

TEST(StringVar, AssignmentAdoptsCharPointersAndCopiesTheRest) {
  CORBA::String_var var(CORBA::string_dup("old"));
  char* fresh = CORBA::string_dup("fresh");
  var = fresh;  // the old string is released, the new one taken over
  EXPECT_EQ(var.in(), fresh);

  const char* text = "text";
  var = text;
  EXPECT_NE(var.in(), text);
  EXPECT_STREQ(var.in(), "text");

  CORBA::String_var other("other");
  var = other;
  EXPECT_NE(var.in(), other.in());
  EXPECT_STREQ(var.in(), "other");

  const CORBA::String_var& same_var = var;
  // Source and target are one object, so the text has to be copied before the old string is
  // released.
  var = same_var;
  EXPECT_STREQ(var.in(), "other");
  // Here the source is the var's own pointer, passed as const char*; releasing first would leave
  // the copy reading freed memory.
  var = var.in();
  EXPECT_STREQ(var.in(), "other");
}

TEST(StringVar, OutReleasesAndRetnGivesUp) {
  CORBA::String_var var("held");
  // out() releases "held" and returns a reference to the var's own pointer, so what is stored
  // through slot belongs to the var.
  char*& slot = var.out();
  EXPECT_EQ(var.in(), nullptr);
  slot = CORBA::string_dup("refilled");
  EXPECT_STREQ(var.in(), "refilled");
  EXPECT_EQ(&var.inout(), &slot);

  // _retn() gives the string away without releasing it, so this test has to free it.
  char* taken = var._retn();
  EXPECT_EQ(var.in(), nullptr);
  EXPECT_STREQ(taken, "refilled");
  CORBA::string_free(taken);
}

TEST(StringVar, ConvertsAndIndexes) {
  CORBA::String_var var("abc");
  const char* read = var;
  char*& slot = var;
  EXPECT_EQ(read, var.in());
  EXPECT_EQ(&slot, &var.inout());
  // Indexing a non-const var writes into the held string: "abc" becomes "axc".
  var[1] = 'x';
  const CORBA::String_var& view = var;
  EXPECT_EQ(view[1], 'x');
  EXPECT_STREQ(var.in(), "axc");
}

TEST(StringVar, MoveCopies) {
  CORBA::String_var source("source");
  // There is no stealing move: the source keeps its string and the target gets a copy, so source
  // may still be used below.
  CORBA::String_var moved(std::move(source));
  EXPECT_STREQ(source.in(), "source");
  EXPECT_NE(moved.in(), source.in());
  CORBA::String_var target;
  target = std::move(source);
  EXPECT_STREQ(source.in(), "source");
  EXPECT_NE(target.in(), source.in());
}

// A callee that fills its out-parameter, as a servant does.
void produce(CORBA::String_out out, const char* text) { out = text; }

TEST(StringOut, BuiltOnACallersPointerNullsItAndLeavesTheOldValueAlone) {
  char* caller = CORBA::string_dup("old");
  char* old = caller;
  CORBA::String_out out(caller);
  EXPECT_EQ(caller, nullptr);
  EXPECT_STREQ(old, "old");  // a released old value would be a use after free here
  CORBA::string_free(old);

  // caller is null or already released at this point, so nulling it again loses nothing. The
  // callee stores a copy of the text, which the caller frees.
  produce(caller, "made");
  EXPECT_STREQ(caller, "made");
  CORBA::string_free(caller);
}

TEST(StringOut, BuiltOnAVarReleasesTheVarsString) {
  CORBA::String_var var("held");
  CORBA::String_out out(var);
  EXPECT_EQ(var.in(), nullptr);
  // The holder stores into the var's pointer, so the var owns the new string and no string_free()
  // follows.
  out = CORBA::string_dup("new");
  EXPECT_STREQ(var.in(), "new");

  // Building the parameter releases "new" before the callee stores its copy.
  produce(var, "made");
  EXPECT_STREQ(var.in(), "made");
}

TEST(StringOut, AssignmentsStoreWithoutReleasing) {
  char* caller = nullptr;
  CORBA::String_out out(caller);

  char* first = CORBA::string_dup("first");
  // A char* is stored as it is, without a copy, so first and caller name one string.
  out = first;
  EXPECT_EQ(caller, first);

  const char* text = "copied";
  out = text;  // overwrites without releasing first
  EXPECT_NE(caller, text);
  EXPECT_STREQ(caller, "copied");
  EXPECT_STREQ(first, "first");
  CORBA::string_free(first);
  CORBA::string_free(caller);  // the next assignment would not release it either

  char* other_caller = nullptr;
  CORBA::String_out other(other_caller);
  other = CORBA::string_dup("other");
  // Both callers now hold the same pointer, and only one of them may free it.
  out = other;  // stores the other's current pointer
  EXPECT_EQ(caller, other_caller);
  EXPECT_EQ(out.ptr(), other_caller);
  CORBA::string_free(other_caller);

  CORBA::String_out copy(out);
  // The copy is bound to caller too, so this clears the pointer released above. The cast selects
  // the char* assignment.
  copy = static_cast<char*>(nullptr);
  EXPECT_EQ(caller, nullptr);
  char*& through = out;
  EXPECT_EQ(&through, &caller);
}

TEST(StringManager, DefaultHoldsTheSharedEmptyString) {
  TAO::String_Manager member;
  // Unlike a String_var, which starts out null, a default member can be read as text at once.
  EXPECT_EQ(member.in(), shared_empty());
}

TEST(StringManager, ConstructionCopiesEvenFromACharPointer) {
  char* mine = CORBA::string_dup("mine");
  // Construction copies even a char*, whereas assigning one to an existing member adopts it.
  TAO::String_Manager member(mine);
  EXPECT_NE(member.in(), mine);
  EXPECT_STREQ(member.in(), "mine");
  CORBA::string_free(mine);  // still the caller's: adopting it would free it twice

  TAO::String_Manager copy(member);
  EXPECT_NE(copy.in(), member.in());
  EXPECT_STREQ(copy.in(), "mine");
}

TEST(StringManager, AssignmentAdoptsCharPointersAndCopiesTheRest) {
  TAO::String_Manager member("old");
  char* fresh = CORBA::string_dup("fresh");
  // From here the member owns fresh, so the test does not free it.
  member = fresh;
  EXPECT_EQ(member.in(), fresh);

  const char* text = "text";
  member = text;
  EXPECT_NE(member.in(), text);
  EXPECT_STREQ(member.in(), "text");

  CORBA::String_var var("var");
  // The var keeps its own string; sharing the pointer would release it twice.
  member = var;
  EXPECT_NE(member.in(), var.in());
  EXPECT_STREQ(member.in(), "var");

  TAO::String_Manager other("other");
  member = other;
  EXPECT_NE(member.in(), other.in());
  EXPECT_STREQ(member.in(), "other");

  const TAO::String_Manager& same_member = member;
  member = same_member;
  EXPECT_STREQ(member.in(), "other");
  // The member's own pointer is the source, so the copy must be made before the old string is
  // released.
  member = member.in();
  EXPECT_STREQ(member.in(), "other");
}

TEST(StringManager, OutAndRetnLeaveNullNotEmpty) {
  TAO::String_Manager member("held");
  // The member holds null until something is stored through slot, not the shared empty string it
  // had by default.
  char*& slot = member.out();
  EXPECT_EQ(member.in(), nullptr);
  EXPECT_EQ(&member.inout(), &slot);
  slot = CORBA::string_dup("refilled");

  char* taken = member._retn();
  // The string stored through slot comes back here, and freeing it is now up to the test.
  EXPECT_STREQ(taken, "refilled");
  EXPECT_EQ(member.in(), nullptr);
  CORBA::string_free(taken);
}

TEST(StringManager, OrdersByText) {
  TAO::String_Manager apple("apple");
  TAO::String_Manager pear("pear");
  // Equal text in a separate buffer: comparing addresses would put one before the other, while
  // comparing text makes both < and > false.
  TAO::String_Manager other_apple("apple");
  EXPECT_TRUE(apple < pear);
  EXPECT_TRUE(pear > apple);
  EXPECT_FALSE(apple < other_apple);
  EXPECT_FALSE(apple > other_apple);
}

}  // namespace
