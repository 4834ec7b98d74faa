// getPath and transPath: how a caller's group and parameter names become store paths.

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "SystemConfiguratorImpl.h"

namespace {

using Veskcommon::SystemConfiguratorImpl;

// Pins how a group name becomes a store path: getPath puts it below "/vesk/" and ends it with a
// slash, and transPath appends a parameter name to that result. Each row of the two tables runs as
// a test of its own with a fresh configurator, so rows cannot influence one another. The single
// tests cover what a table of plain strings cannot: null arguments, which give a code and leave
// the output string alone, and input pointers that alias the output string.
struct PathCase {
  const char* group;
  const char* expected;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the group in a failure,
// where it would otherwise dump the struct's bytes.
void PrintTo(const PathCase& c, std::ostream* out) { *out << '"' << c.group << '"'; }

class GetPath : public ::testing::TestWithParam<PathCase> {};

TEST_P(GetPath, NormalisesTheGroupName) {
  SystemConfiguratorImpl configurator;
  // Starting from a non-empty string shows that getPath replaces the content and does not append
  // to it.
  std::string path = "previous";
  EXPECT_EQ(configurator.getPath(GetParam().group, path), 0);
  EXPECT_EQ(path, GetParam().expected);
}

// One leading slash is dropped, and a closing one is added only where none stands: "//a" keeps its
// second slash and gives "/vesk//a/", while "a//" gains nothing. The root is recognised once, as a
// whole first component and by exact case, so "/vesk/vesk/" keeps its inner "vesk", and "/veskx"
// and "/VESK/net" go below the root. Dots, blanks and repeated slashes pass through unresolved.
INSTANTIATE_TEST_SUITE_P(
    Cases, GetPath,
    ::testing::Values(PathCase{"", "/vesk/"}, PathCase{"/", "/vesk/"},
                      PathCase{"net", "/vesk/net/"}, PathCase{"/net/ip", "/vesk/net/ip/"},
                      PathCase{"net/ip/", "/vesk/net/ip/"}, PathCase{"vesk", "/vesk/"},
                      PathCase{"/vesk", "/vesk/"}, PathCase{"vesk/", "/vesk/"},
                      PathCase{"/vesk/", "/vesk/"}, PathCase{"/vesk/net", "/vesk/net/"},
                      PathCase{"/vesk/vesk/", "/vesk/vesk/"}, PathCase{"vesk/net", "/vesk/net/"},
                      PathCase{"/veskx", "/vesk/veskx/"}, PathCase{"/VESK/net", "/vesk/VESK/net/"},
                      PathCase{"/ves", "/vesk/ves/"}, PathCase{"//a", "/vesk//a/"},
                      PathCase{"a//", "/vesk/a//"}, PathCase{"//", "/vesk//"},
                      PathCase{"../x/./y", "/vesk/../x/./y/"}, PathCase{"a b/C", "/vesk/a b/C/"},
                      PathCase{"/vesk//", "/vesk//"}));

TEST(GetPathFailure, NullGroupGives5003AndKeepsThePath) {
  SystemConfiguratorImpl configurator;
  std::string path = "previous";
  EXPECT_EQ(configurator.getPath(nullptr, path), 5003);
  EXPECT_EQ(path, "previous");
}

TEST(GetPathAliasing, GroupMayPointIntoThePathItWrites) {
  SystemConfiguratorImpl configurator;
  // The name is long enough to live in a heap buffer, which a write to path may free or overwrite
  // while the group pointer still refers to it.
  std::string path = "a/rather/long/group/name/that/needs/its/own/buffer";
  ASSERT_EQ(configurator.getPath(path.c_str(), path), 0);
  EXPECT_EQ(path, "/vesk/a/rather/long/group/name/that/needs/its/own/buffer/");
  // The same hazard for the name argument, this time with a one-character string. The group is
  // already a full path here, so normalising it again must change nothing.
  std::string parameter = "p";
  ASSERT_EQ(configurator.transPath(path.c_str(), parameter.c_str(), parameter), 0);
  EXPECT_EQ(parameter, path + "p");
}

struct ParameterCase {
  const char* group;
  const char* name;
  const char* expected;
};

void PrintTo(const ParameterCase& c, std::ostream* out) {
  *out << '"' << c.group << "\", \"" << c.name << '"';
}

class TransPath : public ::testing::TestWithParam<ParameterCase> {};

TEST_P(TransPath, AppendsTheNameToTheGroupPath) {
  SystemConfiguratorImpl configurator;
  std::string path;
  EXPECT_EQ(configurator.transPath(GetParam().group, GetParam().name, path), 0);
  EXPECT_EQ(path, GetParam().expected);
}

// The name is appended as it stands: "a/b" keeps its slash, "/x/" leaves a double slash after the
// group, and an empty name yields the bare group path.
INSTANTIATE_TEST_SUITE_P(Cases, TransPath,
                         ::testing::Values(ParameterCase{"net", "port", "/vesk/net/port"},
                                           ParameterCase{"/vesk/net/", "port", "/vesk/net/port"},
                                           ParameterCase{"net", "", "/vesk/net/"},
                                           ParameterCase{"net", "a/b", "/vesk/net/a/b"},
                                           ParameterCase{"net", "/x/", "/vesk/net//x/"},
                                           ParameterCase{"", "top", "/vesk/top"},
                                           ParameterCase{"vesk", "p", "/vesk/p"}));

TEST(TransPathFailure, NullNameComesFirstThenNullGroup) {
  SystemConfiguratorImpl configurator;
  std::string path = "previous";
  EXPECT_EQ(configurator.transPath("net", nullptr, path), 5022);
  // With both arguments null the answer is the name's code, 5022, which fixes the order of the two
  // checks.
  EXPECT_EQ(configurator.transPath(nullptr, nullptr, path), 5022);
  EXPECT_EQ(configurator.transPath(nullptr, "port", path), 5003);
  EXPECT_EQ(path, "previous");
}

}  // namespace
