// The etcd backend against a member that takes TLS only, checks client certificates and has
// authentication on, which run-etcd-tests.sh starts: VESK_TEST_ETCD_SECURE names its endpoint,
// VESK_TEST_ETCD_SECURE_FILES the folder of the certificates and password files the script made.
// Its users: writer (read and write on both prefixes of the layout), reader (read on both) and
// half (write on "/vesk/" but read only on "/vesk-meta/"). Tokens live 2 s.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <list>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "EtcdBackend.h"
#include "EtcdTestSupport.h"
#include "Setting.h"

namespace {

using VeskSetting::EtcdBackend;
using VeskSetting::EtcdOptions;
using Strings = std::list<std::string>;

// Fixture for tests against the one secured member. Each test builds its backends from as(), often
// one to act and a separate writer to check what was really stored. The tests share that member's
// keys, so they depend on the wipe in SetUp and can't run at the same time against it.
class EtcdSecurity : public ::testing::Test {
 protected:
  // A fatal failure here makes gtest skip the test body. The two checks therefore also guard
  // front() on an empty list and a std::string built from a null pointer.
  void SetUp() override {
    const auto endpoints = vesk_test::endpointsFrom("VESK_TEST_ETCD_SECURE");
    const char* files = std::getenv("VESK_TEST_ETCD_SECURE_FILES");
    ASSERT_EQ(endpoints.size(), 1u) << "run by run-etcd-tests.sh, which starts the member";
    ASSERT_NE(files, nullptr) << "run by run-etcd-tests.sh, which starts the member";
    endpoint_ = endpoints.front();
    files_ = std::string(files) + "/";
    // The wipe deletes under both prefixes, so it needs the writer, the user with write access to
    // both. Tests that expect an exact list of groups rely on this clean start.
    ASSERT_EQ(vesk_test::wipeSettings(as("writer")), 0);
  }

  std::string file(const std::string& name) const { return files_ + name; }

  // Options of the user, over TLS with the good CA and client certificate.
  EtcdOptions as(const std::string& user) const {
    // The password file follows from the user's name: as("reader") reads "reader.password" in the
    // script's folder. Callers get their own copy and may spoil single fields.
    EtcdOptions options = vesk_test::testOptions({endpoint_});
    options.caFile = file("ca.pem");
    options.certFile = file("client.pem");
    options.keyFile = file("client.key");
    options.user = user;
    options.passwordFile = file(user + ".password");
    return options;
  }

  std::string endpoint_;
  // Ends with a slash, which file() relies on when it appends a bare name.
  std::string files_;
};

TEST_F(EtcdSecurity, AUserOverTlsReadsAndWrites) {
  EtcdBackend backend(as("writer"));
  ASSERT_EQ(backend.modParam("/vesk/sec/p", {{"value", "1"}, {"unit", "s"}}), 0);
  std::string value;
  ASSERT_EQ(backend.getParamValue("/vesk/sec/p", value), 0);
  EXPECT_EQ(value, "1");
  Strings groups, names, values;
  ASSERT_EQ(backend.getGroupSubGroups("/vesk/", groups), 0);
  // Groups are listed by full path with a closing slash, parameters by bare name, as "p" below.
  EXPECT_EQ(groups, Strings{"/vesk/sec/"});
  ASSERT_EQ(backend.getGroupParams("/vesk/sec/", names, values), 0);
  EXPECT_EQ(names, Strings{"p"});
}

TEST_F(EtcdSecurity, TheEnvironmentConfiguresALocation) {
  const EtcdOptions writer = as("writer");
  const std::vector<std::pair<const char*, std::string>> variables = {
      {"VESK_ETCD_CACERT", writer.caFile},
      {"VESK_ETCD_CERT", writer.certFile},
      {"VESK_ETCD_KEY", writer.keyFile},
      {"VESK_ETCD_USER", writer.user},
      {"VESK_ETCD_PASSWORD_FILE", writer.passwordFile}};
  // The location passed below holds only the endpoint, so the credentials can reach the backend
  // through these variables alone.
  for (const auto& [name, value] : variables) setenv(name, value.c_str(), 1);
  std::shared_ptr<VeskSetting::SettingBackend> backend;
  const int opened = VeskSetting::openEtcdBackend("etcd://" + endpoint_, backend).code();
  // The environment belongs to the whole process. The variables go before the first assertion,
  // because a failed ASSERT returns at once and would leave them set for later tests.
  for (const auto& variable : variables) unsetenv(variable.first);
  ASSERT_EQ(opened, 0);
  // By now the variables are gone, so this write works only if the backend took its options when
  // it was opened.
  ASSERT_EQ(backend->modParam("/vesk/env/p", {{"value", "e"}}), 0);
  std::string value;
  ASSERT_EQ(EtcdBackend(writer).getParamValue("/vesk/env/p", value), 0);
  EXPECT_EQ(value, "e");
}

TEST_F(EtcdSecurity, RefusedCredentialsAnswerAccessDenied) {
  // The parameter must exist, so that a refused read can't be confused with one that finds
  // nothing.
  ASSERT_EQ(EtcdBackend(as("writer")).modParam("/vesk/sec/p", {{"value", "1"}}), 0);
  struct Case {
    const char* what;
    EtcdOptions options;
  };
  // Every case starts from the writer's working options and spoils one credential, so a refusal
  // points to that credential. A certificate and its key are changed together, as they form a
  // pair.
  std::vector<Case> cases;
  cases.push_back({"a wrong password", as("writer")});
  cases.back().options.passwordFile = file("wrong.password");
  cases.push_back({"an unknown user", as("writer")});
  cases.back().options.user = "nobody";
  cases.push_back({"no user", as("writer")});
  cases.back().options.user.clear();
  cases.push_back({"a password file that is gone", as("writer")});
  cases.back().options.passwordFile = file("no-such.password");
  cases.push_back({"an authority that did not sign the member", as("writer")});
  cases.back().options.caFile = file("other-ca.pem");
  cases.push_back({"a client certificate of another authority", as("writer")});
  cases.back().options.certFile = file("rogue.pem");
  cases.back().options.keyFile = file("rogue.key");
  cases.push_back({"no client certificate", as("writer")});
  cases.back().options.certFile.clear();
  cases.back().options.keyFile.clear();
  cases.push_back({"a client certificate with a CommonName", as("writer")});
  cases.back().options.certFile = file("named.pem");
  cases.back().options.keyFile = file("named.key");
  for (const Case& refused : cases) {
    // EXPECT, not ASSERT, lets the remaining cases run after a failure, and the streamed text
    // tells which case it was.
    EtcdBackend backend(refused.options);
    std::string value;
    Strings names, values;
    EXPECT_EQ(backend.getParamValue("/vesk/sec/p", value), VeskSetting::kStoreAccessDenied)
        << refused.what;
    EXPECT_EQ(backend.modParam("/vesk/sec/p", {{"value", "2"}}), VeskSetting::kStoreAccessDenied)
        << refused.what;
    EXPECT_EQ(backend.getGroupParams("/vesk/sec/", names, values), VeskSetting::kStoreAccessDenied)
        << refused.what;
  }
  std::string value;
  // Still "1": none of the refused writes of "2" took effect.
  ASSERT_EQ(EtcdBackend(as("writer")).getParamValue("/vesk/sec/p", value), 0);
  EXPECT_EQ(value, "1");
}

TEST_F(EtcdSecurity, AReaderReadsButCannotWrite) {
  ASSERT_EQ(EtcdBackend(as("writer")).modParam("/vesk/sec/p", {{"value", "1"}}), 0);
  EtcdBackend reader(as("reader"));
  std::string value;
  ASSERT_EQ(reader.getParamValue("/vesk/sec/p", value), 0);
  EXPECT_EQ(value, "1");
  EXPECT_EQ(reader.modParam("/vesk/sec/p", {{"value", "2"}}), VeskSetting::kStoreAccessDenied);
  // Unlike p, q doesn't exist yet: creating a parameter must be refused with the same code as
  // changing one.
  EXPECT_EQ(reader.modParam("/vesk/sec/q", {{"value", "2"}}), VeskSetting::kStoreAccessDenied);
  ASSERT_EQ(reader.getParamValue("/vesk/sec/p", value), 0);
  EXPECT_EQ(value, "1");
}

TEST_F(EtcdSecurity, AWriteRefusedPartWayLeavesNothingBehind) {
  // half may write the parameter's key but not the entries of the groups the write creates: the
  // transaction is refused whole.
  EtcdBackend half(as("half"));
  // After the wipe neither "/vesk/half/" nor "/vesk/half/new/" exists, so this write has to create
  // group entries under "/vesk-meta/", where half may only read.
  EXPECT_EQ(half.modParam("/vesk/half/new/p", {{"value", "1"}}), VeskSetting::kStoreAccessDenied);
  EtcdBackend writer(as("writer"));
  std::string value;
  EXPECT_EQ(writer.getParamValue("/vesk/half/new/p", value), VeskSetting::kStoreNoSuchGroup);
  EXPECT_EQ(vesk_test::rawValue(as("writer"), "/vesk/half/new/p"), "<none>");
  Strings groups;
  ASSERT_EQ(writer.getGroupSubGroups("/vesk/", groups), 0);
  EXPECT_TRUE(groups.empty());
}

TEST_F(EtcdSecurity, ThePasswordIsReadAgainForEachNewToken) {
  // A private copy, so that swapping the password leaves the script's own files intact for the
  // other tests.
  const std::string passwordFile = ::testing::TempDir() + "vesk-writer.password";
  const auto writePassword = [&](const std::string& source) {
    std::ifstream in(file(source), std::ios::binary);
    // The unnamed stream is closed at the end of this statement, so the whole password is on disk
    // before the backend can read it.
    std::ofstream(passwordFile, std::ios::binary | std::ios::trunc) << in.rdbuf();
  };
  writePassword("writer.password");
  EtcdOptions options = as("writer");
  options.passwordFile = passwordFile;
  EtcdBackend backend(options);
  ASSERT_EQ(backend.modParam("/vesk/sec/p", {{"value", "1"}}), 0);
  // The token outlives the change of the file; once the token has expired, the file decides.
  writePassword("wrong.password");
  std::string value;
  // Must run within the token's 2 s, counted from the write above; a long pause before it would
  // make the test fail.
  EXPECT_EQ(backend.getParamValue("/vesk/sec/p", value), 0);
  // 3.5 s is the 2 s lifetime plus a margin of 1.5 s.
  std::this_thread::sleep_for(std::chrono::milliseconds(3500));
  EXPECT_EQ(backend.getParamValue("/vesk/sec/p", value), VeskSetting::kStoreAccessDenied);
  writePassword("writer.password");
  // The same backend recovers once the file is right again: an earlier refusal must not stick.
  ASSERT_EQ(backend.getParamValue("/vesk/sec/p", value), 0);
  EXPECT_EQ(value, "1");
}

TEST_F(EtcdSecurity, AnExpiredTokenIsRenewed) {
  EtcdBackend backend(as("writer"));
  ASSERT_EQ(backend.modParam("/vesk/sec/p", {{"value", "1"}}), 0);
  // Outlasts the 2 s token, so the second write needs a new one. The backend has to get it by
  // itself, as the test neither retries nor reopens it.
  std::this_thread::sleep_for(std::chrono::milliseconds(3500));
  ASSERT_EQ(backend.modParam("/vesk/sec/p", {{"value", "2"}}), 0);
  std::string value;
  ASSERT_EQ(backend.getParamValue("/vesk/sec/p", value), 0);
  EXPECT_EQ(value, "2");
}

}  // namespace
