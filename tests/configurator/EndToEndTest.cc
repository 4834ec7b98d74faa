// The configurator over the real in-memory store behind Setting::instance().

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "MemoryBackend.h"
#include "ScriptedBackend.h"
#include "SystemConfiguratorImpl.h"

namespace {

using Veskcommon::SystemConfiguratorImpl;

// Each test gets a new MemoryBackend, so no setting carries over from one test to the next. The
// helpers check the return code with EXPECT, so a wrong code is reported and the test goes on.
class EndToEnd : public ::testing::Test {
 protected:
  std::string read(const char* group, const char* name, int expectedCode = 0) {
    CORBA::String_var value;
    EXPECT_EQ(configurator_.getSysParam(group, name, value.out()), expectedCode);
    // Building a std::string needs a non-null pointer, so reads that expect a failure code also
    // rely on getSysParam handing out an empty string.
    return value.in();
  }
  std::vector<std::string> groups(const char* group) {
    Veskcommon::StringSeq_var names;
    EXPECT_EQ(configurator_.getSysParamGroups(group, names.out()), 0);
    std::vector<std::string> out;
    for (CORBA::ULong i = 0; i < names->length(); ++i) out.emplace_back(names[i].in());
    return out;
  }
  std::vector<std::pair<std::string, std::string>> params(const char* group) {
    Veskcommon::ParamList_var list;
    EXPECT_EQ(configurator_.getAllSysParam(group, list.out()), 0);
    std::vector<std::pair<std::string, std::string>> out;
    for (CORBA::ULong i = 0; i < list->length(); ++i) {
      out.emplace_back(list[i].name.in(), list[i].value.in());
    }
    return out;
  }

  // Declared before configurator_, so it is constructed first and destroyed last.
  vesk_test::ScopedBackend installed_{std::make_shared<VeskSetting::MemoryBackend>()};
  SystemConfiguratorImpl configurator_;
};

TEST_F(EndToEnd, WriteThenReadAndTheStoresCodesTranslated) {
  ASSERT_EQ(configurator_.modifySysParam("net", "port", "443"), 0);
  EXPECT_EQ(read("net", "port"), "443");
  EXPECT_EQ(read("/vesk/net/", "port"), "443");
  // "net", "/vesk/net/", "/net" and "net/" all name one group, so this write replaces 443 and the
  // next read finds 80.
  ASSERT_EQ(configurator_.modifySysParam("/net", "port", "80"), 0);
  EXPECT_EQ(read("net/", "port"), "80");
  // A missing name in a group that exists gives 5017, a missing group 5003. "nett" begins with
  // "net", so a lookup by bare prefix would be caught here.
  EXPECT_EQ(read("net", "host", 5017), "");
  EXPECT_EQ(read("nett", "port", 5003), "");
  EXPECT_EQ(configurator_.modifySysParam("net", "", "x"), 5007);
  Veskcommon::StringSeq_var names;
  EXPECT_EQ(configurator_.getSysParamGroups("nett", names.out()), 5003);
  EXPECT_EQ(names->length(), 0u);
}

// The writes come in an order that differs from the expected one: net before log, port before
// host. The listings must return them sorted by name.
TEST_F(EndToEnd, NestedGroupsComeBackThroughBothListingsFromTheRootDown) {
  ASSERT_EQ(configurator_.modifySysParam("net", "port", "443"), 0);
  ASSERT_EQ(configurator_.modifySysParam("net", "host", "example"), 0);
  ASSERT_EQ(configurator_.modifySysParam("net/ip", "v4", "10.0.0.1"), 0);
  ASSERT_EQ(configurator_.modifySysParam("net/ip/v6", "enabled", "no"), 0);
  ASSERT_EQ(configurator_.modifySysParam("log", "level", "info"), 0);
  ASSERT_EQ(configurator_.modifySysParam("", "top", "1"), 0);

  using Records = std::vector<std::pair<std::string, std::string>>;
  // Only direct children are listed: "ip" and "v6" lie deeper and must not appear at the root. The
  // empty group name and "/" both stand for the root.
  EXPECT_EQ(groups(""), (std::vector<std::string>{"log", "net"}));
  EXPECT_EQ(params("/"), (Records{{"top", "1"}}));
  EXPECT_EQ(groups("net"), (std::vector<std::string>{"ip"}));
  EXPECT_EQ(params("net"), (Records{{"host", "example"}, {"port", "443"}}));
  EXPECT_EQ(groups("net/ip"), (std::vector<std::string>{"v6"}));
  EXPECT_EQ(params("/vesk/net/ip/"), (Records{{"v4", "10.0.0.1"}}));
  // A group with records but no groups below it answers 0 with an empty list, not an error.
  EXPECT_EQ(groups("net/ip/v6"), std::vector<std::string>{});
  EXPECT_EQ(params("net/ip/v6"), (Records{{"enabled", "no"}}));
  EXPECT_EQ(params("log"), (Records{{"level", "info"}}));
}

}  // namespace
