// getSysParam and modifySysParam against a scripted store: what the store is asked, what the
// caller receives, and that the caller always owns a releasable string.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "ArrayNewFailure.h"
#include "ScriptedBackend.h"
#include "SystemConfiguratorImpl.h"

namespace {

using vesk_test::ScriptedBackend;
using vesk_test::StoreCall;
using Veskcommon::SystemConfiguratorImpl;

// Runs getSysParam and modifySysParam against a backend whose answers are scripted and whose calls
// are recorded. Each test scripts an answer, makes the call, then checks the returned code, the
// string handed out and, where it matters, the recorded calls. A script stays in force until the
// next one replaces it, so one script may serve several calls. The read tests also pin ownership:
// after a failure or an exception the caller still holds an empty string that it must release.
class ParameterAccess : public ::testing::Test {
 protected:
  // Calls getSysParam the way a host does, with a String_var holding an old value.
  int read(const char* group, const char* name) {
    // The String_var takes over the duplicate, and out() releases it before the call, so what
    // value_ holds afterwards comes from getSysParam and not from an earlier read.
    value_ = CORBA::string_dup("old");
    return configurator_.getSysParam(group, name, value_.out());
  }

  std::shared_ptr<ScriptedBackend> store_ = std::make_shared<ScriptedBackend>();
  // Members are built in declaration order: the store must exist before it is installed, and it is
  // installed before the configurator is made. Destruction runs the other way round.
  vesk_test::ScopedBackend installed_{store_};
  SystemConfiguratorImpl configurator_;
  CORBA::String_var value_;
};

TEST_F(ParameterAccess, ReadAsksTheStoreForTheParameterPath) {
  store_->script(vesk_test::scriptValue(0, "443"));
  EXPECT_EQ(read("net", "port"), 0);
  EXPECT_STREQ(value_.in(), "443");
  EXPECT_EQ(read("/vesk/net/", "port"), 0);
  // The two spellings of the group, "net" and "/vesk/net/", must lead to identical requests.
  const std::vector<StoreCall> expected = {{"getParamValue", "/vesk/net/port", {}},
                                           {"getParamValue", "/vesk/net/port", {}}};
  EXPECT_EQ(store_->calls(), expected);
}

TEST_F(ParameterAccess, MissingNamesReturnTheirCodeWithAnEmptyValueAndNoStoreCall) {
  // A successful answer is scripted on purpose: a call that reached the store by mistake would
  // show up as code 0 and this text.
  store_->script(vesk_test::scriptValue(0, "must not be seen"));
  EXPECT_EQ(read("net", nullptr), 5022);
  ASSERT_NE(value_.in(), nullptr);
  EXPECT_STREQ(value_.in(), "");
  EXPECT_EQ(read(nullptr, "port"), 5003);
  EXPECT_STREQ(value_.in(), "");
  EXPECT_EQ(read(nullptr, nullptr), 5022);
  EXPECT_STREQ(value_.in(), "");
  EXPECT_TRUE(store_->calls().empty());
}

TEST_F(ParameterAccess, StoreFailureIsTranslatedAndHandsOutAnEmptyValue) {
  struct Case {
    int store;
    int interface;
  };
  // The codes 99 and -7 have no row in the translation and fall to 5022; the others have a row of
  // their own.
  for (const Case& c : {Case{3, 5017}, Case{1004, 5003}, Case{14, 5010}, Case{99, 5022},
                        Case{-7, 5022}, Case{1, 5002}}) {
    // The store fills in a value although it fails, so the test notices if that text leaks to the
    // caller.
    store_->script(vesk_test::scriptValue(c.store, "partial text the store left behind"));
    EXPECT_EQ(read("net", "port"), c.interface) << "store code " << c.store;
    ASSERT_NE(value_.in(), nullptr);
    EXPECT_STREQ(value_.in(), "") << "store code " << c.store;
  }
}

TEST_F(ParameterAccess, EmptyValueAndValuesWithANulAreHandedOutAsCStrings) {
  store_->script(vesk_test::scriptValue(0, ""));
  EXPECT_EQ(read("net", "port"), 0);
  EXPECT_STREQ(value_.in(), "");
  // The explicit length 5 keeps the NUL and the text behind it in the std::string. The caller
  // receives a C string, which ends at the NUL, so only "ab" is visible.
  store_->script(vesk_test::scriptValue(0, std::string("ab\0cd", 5)));
  EXPECT_EQ(read("net", "port"), 0);
  EXPECT_STREQ(value_.in(), "ab");
  // 4 << 20 is 4,194,304 characters, which shows that a large value arrives without being cut.
  store_->script(vesk_test::scriptValue(0, std::string(4 << 20, 'v')));
  EXPECT_EQ(read("net", "port"), 0);
  EXPECT_EQ(std::strlen(value_.in()), std::size_t{4} << 20);
}

TEST_F(ParameterAccess, OutHolderDoesNotReleaseTheCallersOldPointer) {
  store_->script(vesk_test::scriptValue(0, "new"));
  char* old = CORBA::string_dup("old");
  // A raw char* passed as an out argument is set anew without being freed, unlike a String_var's
  // out(). Both pointers therefore belong to the caller, and both are released below.
  char* result = old;
  EXPECT_EQ(configurator_.getSysParam("net", "port", result), 0);
  EXPECT_STREQ(result, "new");
  EXPECT_STREQ(old, "old");  // still the caller's, still alive
  CORBA::string_free(old);
  CORBA::string_free(result);
}

TEST_F(ParameterAccess, StoreExceptionPassesThroughAndTheCallerOwnsAnEmptyString) {
  store_->script(vesk_test::scriptThrow());
  // Starting from null proves that the empty string was put in place before the store threw.
  char* result = nullptr;
  EXPECT_THROW(configurator_.getSysParam("net", "port", result), vesk_test::ScriptedStoreError);
  ASSERT_NE(result, nullptr);
  EXPECT_STREQ(result, "");
  CORBA::string_free(result);
}

// The value is copied before the empty string is released: a failed copy leaves the caller
// holding the empty string, and the failure arrives as std::bad_alloc, never as success.
TEST_F(ParameterAccess, AllocationFailureAtTheCopyLeavesTheEmptyString) {
  auto script = vesk_test::scriptValue(0, "a value that needs a buffer");
  // Arming the failure from within the store's answer lets the earlier allocation of the empty
  // string succeed, so that the copy of the value is the one that fails.
  script.before = [] { vesk_test::failArrayNewAfter(0); };
  store_->script(script);
  char* result = nullptr;
  EXPECT_THROW(configurator_.getSysParam("net", "port", result), std::bad_alloc);
  // Disarmed before the checks, so that no later array allocation in this test can fail. The
  // record that a failure took place outlasts the disarming, as the next line relies on.
  vesk_test::disarmArrayNewFailure();
  EXPECT_TRUE(vesk_test::arrayNewFailed());
  ASSERT_NE(result, nullptr);
  EXPECT_STREQ(result, "");
  CORBA::string_free(result);
}

TEST_F(ParameterAccess, WriteHandsTheStoreThePathAndTheValueAttribute) {
  store_->script(vesk_test::scriptValue(0));
  EXPECT_EQ(configurator_.modifySysParam("net", "port", "80"), 0);
  // A null value is no error: it is written as an empty string, unlike a null group or name.
  EXPECT_EQ(configurator_.modifySysParam("/vesk/net", "host", nullptr), 0);
  EXPECT_EQ(configurator_.modifySysParam("net", "nul", "ab\0cd"), 0);
  const std::vector<StoreCall> expected = {
      {"modParam", "/vesk/net/port", {{"value", "80"}}},
      {"modParam", "/vesk/net/host", {{"value", ""}}},
      {"modParam", "/vesk/net/nul", {{"value", "ab"}}},
  };
  EXPECT_EQ(store_->calls(), expected);
}

TEST_F(ParameterAccess, WriteFailuresAreTranslatedOrNeverReachTheStore) {
  store_->script(vesk_test::scriptValue(1004));
  EXPECT_EQ(configurator_.modifySysParam("net", "port", "80"), 5003);
  store_->script(vesk_test::scriptValue(8));
  // An empty name does reach the store, as the path "/vesk/net/", so 5007 is the translation of
  // the scripted 8 and not a check made beforehand.
  EXPECT_EQ(configurator_.modifySysParam("net", "", "80"), 5007);
  EXPECT_EQ(store_->calls().size(), 2u);
  EXPECT_EQ(configurator_.modifySysParam(nullptr, "port", "80"), 5003);
  EXPECT_EQ(configurator_.modifySysParam("net", nullptr, "80"), 5022);
  // The count is still 2, so neither null argument led to a store call.
  EXPECT_EQ(store_->calls().size(), 2u);
  store_->script(vesk_test::scriptThrow());
  EXPECT_THROW(configurator_.modifySysParam("net", "port", "80"), vesk_test::ScriptedStoreError);
}

}  // namespace
