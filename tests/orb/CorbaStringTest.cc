// string_alloc, string_dup, string_free and the shared empty string.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "vesk_orb/CorbaString.h"

namespace {

TEST(SharedEmptyString, EveryEmptyDupIsOnePointerThatFreeLeavesAlone) {
  char* first = CORBA::string_dup("");
  char* second = CORBA::string_dup("");
  EXPECT_EQ(first, second);
  EXPECT_EQ(first, VeskOrb::empty_string());
  EXPECT_STREQ(first, "");
  // Releasing it, even twice, must not free it: a delete[] would be a bad free here.
  CORBA::string_free(first);
  CORBA::string_free(second);
  // After two releases the pointer is still the one handed out.
  EXPECT_EQ(CORBA::string_dup(""), VeskOrb::empty_string());
  EXPECT_STREQ(VeskOrb::empty_string(), "");
}

TEST(SharedEmptyStringDeathTest, WritingThroughItFaults) {
  // The write runs in a child process, so the string stays intact for the other tests. The empty
  // pattern accepts whatever the child prints.
  EXPECT_DEATH({ VeskOrb::empty_string()[0] = 'x'; }, "");
}

TEST(StringAlloc, AlwaysAllocatesRoomForLenCharactersAndTheNul) {
  for (CORBA::ULong len : {0u, 1u, 31u}) {
    SCOPED_TRACE(len);
    char* str = CORBA::string_alloc(len);
    ASSERT_NE(str, nullptr);
    // Length 0 must also give a private buffer, because the caller may write to it.
    EXPECT_NE(str, VeskOrb::empty_string());
    EXPECT_EQ(str[0], '\0');
    // Uses the whole buffer: for len 31 it fills indexes 0 to 30 and puts the NUL at 31, 32
    // characters in all.
    std::memset(str, 'a', len);
    str[len] = '\0';
    EXPECT_EQ(std::strlen(str), len);
    CORBA::string_free(str);
  }
  char* a = CORBA::string_alloc(0);
  char* b = CORBA::string_alloc(0);
  EXPECT_NE(a, b);
  CORBA::string_free(a);
  CORBA::string_free(b);
}

TEST(StringDup, MakesAFreshCopyUpToTheFirstNul) {
  // The array goes on after the inner NUL, but a copy ends there and has length 2.
  const char text[] = "ab\0cd";
  char* first = CORBA::string_dup(text);
  char* second = CORBA::string_dup(text);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first, text);
  EXPECT_NE(first, second);
  EXPECT_STREQ(first, "ab");
  EXPECT_EQ(std::strlen(first), 2u);
  CORBA::string_free(first);
  CORBA::string_free(second);
}

TEST(StringDup, NullGivesNullAndEinval) {
  // Cleared first so that an EINVAL left from earlier cannot satisfy the check.
  errno = 0;
  EXPECT_EQ(CORBA::string_dup(nullptr), nullptr);
  EXPECT_EQ(errno, EINVAL);
  CORBA::string_free(nullptr);
}

}  // namespace
