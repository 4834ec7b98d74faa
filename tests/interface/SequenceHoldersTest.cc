// The var and out holders of sequences and structs, as callers use them through the interface
// types. Deletes that must happen show up as leaks and deletes that must not as reads of freed
// memory under the sanitizer build and valgrind.

#include <gtest/gtest.h>

#include <utility>

#include "ConfiguratorC.h"

namespace {

using Veskcommon::Param;
using Veskcommon::Param_out;
using Veskcommon::Param_var;
using Veskcommon::ParamList;
using Veskcommon::ParamList_out;
using Veskcommon::ParamList_var;
using Veskcommon::StringSeq;
using Veskcommon::StringSeq_out;
using Veskcommon::StringSeq_var;

// Both texts arrive as const char*, which the elements copy, so the sequence owns its two strings.
// The caller owns the sequence and must delete it or hand it to a var.
StringSeq* make_strings(const char* first, const char* second) {
  StringSeq* seq = new StringSeq(2);
  // The constructor argument sets only the maximum; the length must be raised before the elements
  // may be indexed.
  seq->length(2);
  (*seq)[0] = first;
  (*seq)[1] = second;
  return seq;
}

// A callee that fills its out-parameter through the holder, as a servant does.
void produce(StringSeq_out out) {
  // The assignment must come first: building the holder has nulled the caller's pointer, and ->
  // and [] go through that pointer.
  out = new StringSeq(2);
  out->length(2);
  out[0] = "one";
  // string_dup() returns a char*, which the element adopts instead of copying, so nothing is freed
  // here.
  out[1] = CORBA::string_dup("two");
}

void produce_param(Param_out out) {
  out = new Param;
  out->name = "n";
  out->value = "v";
}

TEST(SeqOut, BuiltOnACallersPointerNullsItWithoutDeleting) {
  StringSeq* caller = make_strings("a", "b");
  // A second pointer is needed because the holder nulls caller, and the sequence could then no
  // longer be deleted.
  StringSeq* old = caller;
  StringSeq_out out(caller);
  EXPECT_EQ(caller, nullptr);
  EXPECT_STREQ((*old)[1], "b");  // a deleted sequence would be a use after free here
  delete old;

  produce(caller);
  ASSERT_NE(caller, nullptr);
  EXPECT_STREQ((*caller)[0], "one");
  EXPECT_STREQ((*caller)[1], "two");
  delete caller;
}

TEST(SeqOut, BuiltOnAVarDeletesTheVarsSequence) {
  StringSeq_var var(make_strings("a", "b"));
  produce(var);  // the old sequence is deleted by out(); a leak otherwise
  EXPECT_EQ(var->length(), 2u);
  EXPECT_STREQ(var[0], "one");
}

TEST(SeqOut, AssignmentStoresThePointerAndDeletesNothing) {
  StringSeq* caller = nullptr;
  StringSeq_out out(caller);
  StringSeq* first = make_strings("a", "b");
  // The holder writes straight into caller and takes no ownership, so this test deletes the
  // sequences itself.
  out = first;
  EXPECT_EQ(caller, first);
  StringSeq* second = make_strings("c", "d");
  out = second;
  EXPECT_EQ(caller, second);
  EXPECT_STREQ((*first)[0], "a");
  delete first;

  StringSeq* other_target = nullptr;
  StringSeq_out other(other_target);
  // Copies the pointer that other holds, which is null, so caller becomes null while second stays
  // alive through its own variable.
  out = other;
  EXPECT_EQ(caller, nullptr);
  // A copied holder is bound to the same caller pointer, so storing through copy shows in caller
  // and in out.
  StringSeq_out copy(out);
  copy = second;
  EXPECT_EQ(caller, second);
  EXPECT_EQ(out.ptr(), second);
  StringSeq*& through = out;
  EXPECT_EQ(&through, &caller);
  EXPECT_STREQ(out[1], "d");
  delete second;
}

TEST(SeqVar, OwnsAndCopiesDeeply) {
  StringSeq_var empty;
  EXPECT_EQ(empty.ptr(), nullptr);
  StringSeq_var empty_copy(empty);
  EXPECT_EQ(empty_copy.ptr(), nullptr);

  StringSeq* seq = make_strings("a", "b");
  StringSeq_var var(seq);
  EXPECT_EQ(var.ptr(), seq);
  StringSeq_var copy(var);
  ASSERT_NE(copy.ptr(), nullptr);
  EXPECT_NE(copy.ptr(), seq);
  EXPECT_NE(copy[0], var[0]);
  EXPECT_STREQ(copy[0], "a");

  // Moving from a var copies: var keeps seq and moved gets a sequence of its own, so both are
  // deleted separately.
  StringSeq_var moved(std::move(var));
  EXPECT_EQ(var.ptr(), seq);
  EXPECT_NE(moved.ptr(), seq);
}

TEST(SeqVar, AssignmentDeletesTheOldSequence) {
  StringSeq_var var(make_strings("a", "b"));
  StringSeq* replacement = make_strings("c", "d");
  // A plain pointer is adopted, so var now deletes replacement and the test must not.
  var = replacement;
  EXPECT_EQ(var.ptr(), replacement);

  StringSeq_var other(make_strings("e", "f"));
  // Assigning from a var copies deeply instead, and replacement is deleted here; using that
  // pointer afterwards would read freed memory.
  var = other;
  EXPECT_NE(var.ptr(), other.ptr());
  EXPECT_STREQ(var[1], "f");
  const StringSeq_var& same = var;
  // Self-assignment must not delete the sequence before its content has been copied.
  var = same;
  EXPECT_STREQ(var[1], "f");
}

TEST(SeqVar, OutRetnAndAccess) {
  StringSeq_var var(make_strings("a", "b"));
  var[0] = "changed";
  const StringSeq_var& view = var;
  const char* element = view[0];
  EXPECT_STREQ(element, "changed");
  EXPECT_EQ(&var.in(), var.ptr());
  EXPECT_EQ(&var.inout(), var.ptr());
  const StringSeq& as_const = var;
  StringSeq& as_mutable = var;
  StringSeq*& as_pointer = var;
  EXPECT_EQ(&as_const, var.ptr());
  EXPECT_EQ(&as_mutable, var.ptr());
  EXPECT_EQ(as_pointer, var.ptr());

  StringSeq* taken = var._retn();
  EXPECT_EQ(var.ptr(), nullptr);
  EXPECT_STREQ((*taken)[1], "b");
  // Hands the sequence back to var, so that out() below has one to delete.
  var = taken;
  StringSeq*& slot = var.out();
  EXPECT_EQ(slot, nullptr);
  EXPECT_EQ(var.ptr(), nullptr);
}

TEST(ParamListHolders, VarAndOutKeepTheRules) {
  ParamList* caller = new ParamList(1);
  ParamList* old = caller;
  ParamList_out out(caller);
  EXPECT_EQ(caller, nullptr);
  // Puts the same list back into caller, since the holder's construction only nulled the pointer.
  out = old;
  out->length(1);
  out[0].name = "n";

  // The var takes over the list, so caller must not be deleted as well.
  ParamList_var var(caller);
  ParamList_var copy(var);
  EXPECT_NE(copy.ptr(), var.ptr());
  EXPECT_NE(copy[0].name.in(), var[0].name.in());
  EXPECT_STREQ(copy[0].name, "n");
  // Building the holder on var deletes its list; copy has its own and is unaffected.
  ParamList_out from_var(var);
  EXPECT_EQ(var.ptr(), nullptr);
}

TEST(ParamHolders, VarAndOutKeepTheRules) {
  Param_var var;
  EXPECT_EQ(var.ptr(), nullptr);
  produce_param(var);
  ASSERT_NE(var.ptr(), nullptr);
  EXPECT_STREQ(var->name, "n");

  Param_var copy(var);
  EXPECT_NE(copy.ptr(), var.ptr());
  EXPECT_NE(copy->value.in(), var->value.in());
  // Deletes the copied Param and adopts a default one, whose name is the shared empty string.
  copy = new Param;
  EXPECT_EQ(copy->name.in(), CORBA::string_dup(""));
  copy = var;
  EXPECT_STREQ(copy->value, "v");
  const Param& as_const = copy;
  Param*& as_pointer = copy;
  EXPECT_EQ(&as_const, copy.ptr());
  EXPECT_EQ(as_pointer, copy.ptr());

  // Ownership passes to this test, which is why it ends by deleting old.
  Param* caller = var._retn();
  Param* old = caller;
  Param_out out(caller);
  EXPECT_EQ(caller, nullptr);
  EXPECT_STREQ(old->name, "n");
  out = old;
  EXPECT_EQ(caller, old);
  Param_out copied(out);
  EXPECT_EQ(copied.ptr(), old);
  EXPECT_EQ(copied->value.in(), old->value.in());
  delete old;
}

}  // namespace
