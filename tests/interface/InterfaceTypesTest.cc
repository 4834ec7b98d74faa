// The hand-made IDL types: their shape is the one generated code has, and their sequences follow
// the ORB's length and element rules. This file includes ConfiguratorC.h only, as a consumer of
// generated stubs does: the string functions and the holders must come with it.

#include <gtest/gtest.h>

#include <type_traits>
#include <utility>

#include "ConfiguratorC.h"

namespace {

using Veskcommon::Param;
using Veskcommon::ParamList;
using Veskcommon::StringSeq;

// Real classes derived from the ORB sequences, with a virtual destructor.
static_assert(std::is_base_of_v<TAO::unbounded_basic_string_sequence<char>, StringSeq>);
static_assert(!std::is_same_v<TAO::unbounded_basic_string_sequence<char>, StringSeq>);
static_assert(std::has_virtual_destructor_v<StringSeq>);
static_assert(std::is_base_of_v<TAO::unbounded_value_sequence<Param>, ParamList>);
static_assert(!std::is_same_v<TAO::unbounded_value_sequence<Param>, ParamList>);
static_assert(std::has_virtual_destructor_v<ParamList>);

// The constructors of generated sequences.
static_assert(std::is_default_constructible_v<StringSeq>);
static_assert(std::is_constructible_v<StringSeq, CORBA::ULong>);
static_assert(std::is_constructible_v<StringSeq, CORBA::ULong, CORBA::ULong, CORBA::Char**>);
static_assert(
    std::is_constructible_v<StringSeq, CORBA::ULong, CORBA::ULong, CORBA::Char**, CORBA::Boolean>);
static_assert(std::is_constructible_v<ParamList, CORBA::ULong, CORBA::ULong, Param*>);
static_assert(std::is_constructible_v<ParamList, CORBA::ULong, CORBA::ULong, Param*, bool>);
static_assert(std::is_copy_constructible_v<StringSeq> && std::is_copy_assignable_v<StringSeq>);

// The holders and their inner names.
static_assert(std::is_same_v<Veskcommon::StringSeq_var, TAO_VarSeq_Var_T<StringSeq>>);
static_assert(std::is_same_v<Veskcommon::StringSeq_out, TAO_Seq_Out_T<StringSeq>>);
static_assert(std::is_same_v<StringSeq::_var_type, Veskcommon::StringSeq_var>);
static_assert(std::is_same_v<StringSeq::_out_type, Veskcommon::StringSeq_out>);
static_assert(std::is_same_v<Veskcommon::Param_var, TAO_Var_Var_T<Param>>);
static_assert(std::is_same_v<Veskcommon::Param_out, TAO_Out_T<Param>>);
static_assert(std::is_same_v<Param::_var_type, Veskcommon::Param_var>);
static_assert(std::is_same_v<Param::_out_type, Veskcommon::Param_out>);
static_assert(std::is_same_v<Veskcommon::ParamList_var, TAO_VarSeq_Var_T<ParamList>>);
static_assert(std::is_same_v<Veskcommon::ParamList_out, TAO_Seq_Out_T<ParamList>>);
static_assert(std::is_same_v<ParamList::_var_type, Veskcommon::ParamList_var>);
static_assert(std::is_same_v<ParamList::_out_type, Veskcommon::ParamList_out>);
static_assert(std::is_base_of_v<TAO_Seq_Var_Base_T<StringSeq>, Veskcommon::StringSeq_var>);

// What operator[] gives, and the members of Param.
static_assert(std::is_same_v<StringSeq::const_subscript_type, const char*>);
static_assert(std::is_same_v<ParamList::subscript_type, Param&>);
static_assert(std::is_same_v<ParamList::const_subscript_type, const Param&>);
static_assert(std::is_same_v<decltype(Param::name), TAO::String_Manager>);
static_assert(std::is_same_v<decltype(Param::value), TAO::String_Manager>);

// An out-holder must never take a var's value.
static_assert(!std::is_assignable_v<Veskcommon::StringSeq_out&, Veskcommon::StringSeq_var&>);
static_assert(!std::is_assignable_v<Veskcommon::ParamList_out&, Veskcommon::ParamList_var&>);
static_assert(!std::is_assignable_v<Veskcommon::Param_out&, Veskcommon::Param_var&>);
static_assert(std::is_assignable_v<Veskcommon::StringSeq_out&, StringSeq*>);

TEST(InterfaceTypes, ParamDefaultsToTwoSharedEmptyStringsAndCopiesDeeply) {
  Param param;
  EXPECT_EQ(param.name.in(), CORBA::string_dup(""));
  EXPECT_EQ(param.value.in(), CORBA::string_dup(""));

  Param filled{"name", "value"};
  EXPECT_STREQ(filled.name, "name");
  EXPECT_STREQ(filled.value, "value");
  Param copy(filled);
  EXPECT_NE(copy.name.in(), filled.name.in());
  EXPECT_STREQ(copy.value, "value");
}

TEST(InterfaceTypes, StringSeqConstructorsForwardToTheSequence) {
  // Built inside libvesk_interface, the elements hold this program's shared empty string too.
  StringSeq sized(3);
  EXPECT_EQ(sized.maximum(), 3u);
  EXPECT_TRUE(sized.release());
  sized.length(3);
  for (CORBA::ULong i = 0; i < 3; ++i) EXPECT_EQ(sized[i].in(), CORBA::string_dup(""));

  CORBA::Char* buffer[2] = {CORBA::string_dup("x"), CORBA::string_dup("y")};
  {
    StringSeq borrowed(2, 2, buffer);
    EXPECT_FALSE(borrowed.release());
    EXPECT_EQ(borrowed.get_buffer(), buffer);
    StringSeq copy(borrowed);
    EXPECT_EQ(copy.maximum(), 2u);
    EXPECT_TRUE(copy.release());
    EXPECT_NE(copy[1].in(), buffer[1]);
    EXPECT_STREQ(copy[1], "y");
    sized = copy;
    EXPECT_STREQ(sized[0], "x");
    EXPECT_EQ(sized.maximum(), 2u);
  }
  CORBA::string_free(buffer[0]);
  CORBA::string_free(buffer[1]);

  // A default sequence has no buffer; the const get_buffer() allocates an empty one and owns it.
  StringSeq none;
  EXPECT_FALSE(none.release());
  const char* const* fresh = std::as_const(none).get_buffer();
  EXPECT_NE(fresh, nullptr);
  EXPECT_TRUE(none.release());
  EXPECT_EQ(none.maximum(), 0u);
  EXPECT_EQ(none.get_buffer(), fresh);
}

TEST(InterfaceTypes, StringSeqElementsFollowTheOwnershipRules) {
  StringSeq seq;
  seq.length(2);
  EXPECT_EQ(seq.maximum(), 2u);
  seq[0] = "copied";
  char* mine = CORBA::string_dup("adopted");
  seq[1] = mine;
  EXPECT_EQ(seq[1].in(), mine);
  seq.length(1);
  seq.length(2);
  EXPECT_EQ(seq[1].in(), CORBA::string_dup(""));
  EXPECT_STREQ(seq[0], "copied");
}

TEST(InterfaceTypes, ParamListGrowsWithDefaultParams) {
  ParamList list(1);
  list.length(1);
  list[0].name = "a";
  list[0].value = CORBA::string_dup("1");
  list.length(3);
  EXPECT_EQ(list.maximum(), 3u);
  EXPECT_STREQ(list[0].name, "a");
  EXPECT_STREQ(list[0].value, "1");
  for (CORBA::ULong i = 1; i < 3; ++i) {
    EXPECT_EQ(list[i].name.in(), CORBA::string_dup(""));
    EXPECT_EQ(list[i].value.in(), CORBA::string_dup(""));
  }

  Param buffer[1] = {{"n", "v"}};
  ParamList borrowed(1, 1, buffer, false);
  ParamList copy(borrowed);
  EXPECT_NE(copy[0].name.in(), buffer[0].name.in());
  EXPECT_STREQ(copy[0].value, "v");
  list = copy;
  EXPECT_EQ(list.maximum(), 1u);
  EXPECT_STREQ(list[0].name, "n");
}

}  // namespace
