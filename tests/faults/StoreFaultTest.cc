// The store's answers, whole: every code the configurator knows, some it does not, and stores that
// throw, each for all four operations. The result is transformRetCode of the store's code, and the
// caller owns a valid value: the store's answer on 0, the empty value otherwise, although every
// script leaves content behind. An exception of any type comes out as the store threw it.

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <list>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "ScriptedBackend.h"
#include "SystemConfiguratorImpl.h"

namespace {

using vesk_test::ScriptedBackend;
using Veskcommon::ParamList;
using Veskcommon::StringSeq;
using Veskcommon::SystemConfiguratorImpl;
using Strings = std::vector<std::string>;

std::vector<int> storeCodes() {
  std::vector<int> codes;
  for (int code = 0; code <= 24; ++code) codes.push_back(code);
  for (int code = 1001; code <= 1007; ++code) codes.push_back(code);
  for (int code : {25, 1000, 1008, 5003, -1, -1004, INT_MIN, INT_MAX}) codes.push_back(code);
  return codes;
}

// A script that answers code and carries content for every kind of call.
ScriptedBackend::Script scriptWithContent(int code) {
  ScriptedBackend::Script script =
      vesk_test::scriptListing(code, {"/vesk/g/a/", "/vesk/g/b/"}, {"1", "2"});
  script.value = "stored";
  return script;
}

// One operation as the caller sees it: the code it returns and what the out-parameter held, which
// the call releases. An out-parameter left null shows as {"(null)"}.
struct Operation {
  const char* name;
  Strings onSuccess;  // what the content of scriptWithContent gives
  std::function<int(SystemConfiguratorImpl&, Strings&)> call;
};

const std::vector<Operation>& operations() {
  static const std::vector<Operation> table = {
      {"getSysParam",
       {"stored"},
       [](SystemConfiguratorImpl& configurator, Strings& held) {
         char* value = nullptr;
         const auto release = [&] {
           held = value == nullptr ? Strings{"(null)"} : Strings{value};
           if (held.front().empty()) held.clear();
           CORBA::string_free(value);
         };
         try {
           const int code = configurator.getSysParam("g", "p", value);
           release();
           return code;
         } catch (...) {
           release();
           throw;
         }
       }},
      {"modifySysParam",
       {},
       [](SystemConfiguratorImpl& configurator, Strings& held) {
         held.clear();
         return configurator.modifySysParam("g", "p", "v");
       }},
      {"getSysParamGroups",
       {"a", "b"},
       [](SystemConfiguratorImpl& configurator, Strings& held) {
         StringSeq* groups = nullptr;
         const auto release = [&] {
           held = groups == nullptr ? Strings{"(null)"} : Strings{};
           for (CORBA::ULong i = 0; groups != nullptr && i < groups->length(); ++i) {
             const char* name = (*groups)[i];
             held.emplace_back(name == nullptr ? "(null)" : name);
           }
           delete groups;
         };
         try {
           const int code = configurator.getSysParamGroups("g", groups);
           release();
           return code;
         } catch (...) {
           release();
           throw;
         }
       }},
      {"getAllSysParam",
       {"/vesk/g/a/=1", "/vesk/g/b/=2"},
       [](SystemConfiguratorImpl& configurator, Strings& held) {
         ParamList* params = nullptr;
         const auto release = [&] {
           held = params == nullptr ? Strings{"(null)"} : Strings{};
           for (CORBA::ULong i = 0; params != nullptr && i < params->length(); ++i) {
             const char* name = (*params)[i].name;
             const char* value = (*params)[i].value;
             held.push_back(std::string(name == nullptr ? "(null)" : name) + "=" +
                            (value == nullptr ? "(null)" : value));
           }
           delete params;
         };
         try {
           const int code = configurator.getAllSysParam("g", params);
           release();
           return code;
         } catch (...) {
           release();
           throw;
         }
       }},
  };
  return table;
}

class StoreFaults : public ::testing::Test {
 protected:
  std::shared_ptr<ScriptedBackend> store_ = std::make_shared<ScriptedBackend>();
  vesk_test::ScopedBackend installed_{store_};
  SystemConfiguratorImpl configurator_;
};

TEST_F(StoreFaults, EveryCodeGivesItsTranslationAndTheAnswerOnlyOnZero) {
  for (int code : storeCodes()) {
    store_->script(scriptWithContent(code));
    const int expected = configurator_.transformRetCode(code);
    for (const Operation& operation : operations()) {
      Strings held = {"(not called)"};
      EXPECT_EQ(operation.call(configurator_, held), expected)
          << operation.name << ", store code " << code;
      EXPECT_EQ(held, code == 0 ? operation.onSuccess : Strings{})
          << operation.name << ", store code " << code;
    }
  }
  EXPECT_EQ(store_->calls().size(), storeCodes().size() * operations().size());
}

// A store that throws something that is not an error code of ours: a type outside std::exception,
// the allocation exception, and a standard one. Each must reach the caller as it was thrown, with
// the empty value already in the caller's hands.
TEST_F(StoreFaults, AnyExceptionOfTheStoreReachesTheCallerUnchanged) {
  struct StoreSpecific {
    int detail;
  };
  for (const Operation& operation : operations()) {
    Strings held;
    ScriptedBackend::Script script = scriptWithContent(0);
    script.before = [] { throw StoreSpecific{42}; };
    store_->script(script);
    try {
      operation.call(configurator_, held);
      ADD_FAILURE() << operation.name << " returned";
    } catch (const StoreSpecific& error) {
      EXPECT_EQ(error.detail, 42) << operation.name;
    }
    EXPECT_EQ(held, Strings{}) << operation.name;

    script.before = [] { throw std::bad_alloc(); };
    store_->script(script);
    held = {"(not called)"};
    EXPECT_THROW(operation.call(configurator_, held), std::bad_alloc) << operation.name;
    EXPECT_EQ(held, Strings{}) << operation.name;

    script.before = [] { throw std::out_of_range("store specific"); };
    store_->script(script);
    held = {"(not called)"};
    try {
      operation.call(configurator_, held);
      ADD_FAILURE() << operation.name << " returned";
    } catch (const std::out_of_range& error) {
      EXPECT_STREQ(error.what(), "store specific") << operation.name;
    }
    EXPECT_EQ(held, Strings{}) << operation.name;
  }
}

}  // namespace
