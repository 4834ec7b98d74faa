// A store that calls back into the configurator on the same thread, from inside a call: the inner
// call must not disturb what the outer call handed the store (the path, the attributes), since
// both are built in per-thread buffers.

#include <gtest/gtest.h>

#include <list>
#include <map>
#include <memory>
#include <string>

#include "ScriptedBackend.h"
#include "SystemConfiguratorImpl.h"

namespace {

using Veskcommon::SystemConfiguratorImpl;

// Answers every outer call only after making an inner configurator call of each kind, and
// answers with what it was handed, read after the inner calls: a read gives its path, a write
// records its path and value, a listing has its own path as its one entry.
class CallingBackBackend final : public VeskSetting::SettingBackend {
 public:
  int getParamValue(const std::string& parameterPath, std::string& value) override {
    callBack();
    value = parameterPath;
    return 0;
  }
  int modParam(const std::string& parameterPath,
               const std::map<std::string, std::string>& attributes) override {
    callBack();
    written_[parameterPath] = attributes.at("value");
    return 0;
  }
  int getGroupSubGroups(const std::string& groupPath, std::list<std::string>& subGroups) override {
    callBack();
    subGroups.push_back(groupPath);
    return 0;
  }
  int getGroupParams(const std::string& groupPath, std::list<std::string>& names,
                     std::list<std::string>& values) override {
    callBack();
    names.push_back(groupPath);
    values.push_back("v");
    return 0;
  }

  const std::map<std::string, std::string>& written() const { return written_; }

 private:
  void callBack() {
    if (depth_ > 0) return;
    ++depth_;
    SystemConfiguratorImpl inner;
    CORBA::String_var value;
    inner.getSysParam("inner/group", "inner-name", value.out());
    inner.modifySysParam("inner/group", "inner-name", "inner value");
    Veskcommon::StringSeq_var groups;
    inner.getSysParamGroups("inner/group", groups.out());
    Veskcommon::ParamList_var params;
    inner.getAllSysParam("inner/group", params.out());
    --depth_;
  }

  int depth_ = 0;
  std::map<std::string, std::string> written_;
};

TEST(ReentrantStore, InnerCallsLeaveTheOuterCallsPathAndAttributesAlone) {
  auto store = std::make_shared<CallingBackBackend>();
  vesk_test::ScopedBackend installed(store);
  SystemConfiguratorImpl configurator;

  CORBA::String_var value;
  ASSERT_EQ(configurator.getSysParam("outer", "name", value.out()), 0);
  EXPECT_STREQ(value.in(), "/vesk/outer/name");

  ASSERT_EQ(configurator.modifySysParam("outer", "name", "outer value"), 0);
  EXPECT_EQ(store->written().at("/vesk/outer/name"), "outer value");
  EXPECT_EQ(store->written().at("/vesk/inner/group/inner-name"), "inner value");

  Veskcommon::StringSeq_var groups;
  ASSERT_EQ(configurator.getSysParamGroups("outer", groups.out()), 0);
  ASSERT_EQ(groups->length(), 1u);
  EXPECT_STREQ(groups[0u].in(), "outer");

  Veskcommon::ParamList_var params;
  ASSERT_EQ(configurator.getAllSysParam("outer", params.out()), 0);
  ASSERT_EQ(params->length(), 1u);
  EXPECT_STREQ(params[0u].name.in(), "/vesk/outer/");
}

}  // namespace
