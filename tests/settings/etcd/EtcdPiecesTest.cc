// The etcd backend's pieces that need no cluster: base64, the key layout, the location and its
// environment, the password file, what a member's refusal means, and how a batch lays its writes
// and removals over what the cluster lists.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <fstream>
#include <list>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Base64.h"
#include "EtcdBackend.h"
#include "EtcdBatch.h"
#include "EtcdExchangeFailure.h"
#include "EtcdHistory.h"
#include "EtcdLayout.h"
#include "EtcdLocation.h"
#include "EtcdRollForward.h"
#include "EtcdSecret.h"
#include "Setting.h"

namespace {

using namespace VeskSetting::etcd;
using VeskSetting::base64Decode;
using VeskSetting::base64Encode;

// Each pair is checked in both directions, and the lengths cover every remainder by three: one
// byte over gives two pads ("f" is "Zg=="), two bytes over give one, none gives no pad.
TEST(EtcdBase64, RoundTripsEveryByteAndMatchesTheStandardAlphabet) {
  // The third-last bytes show the regrouping: 00 ff 10 splits into the six-bit values 0, 15, 60
  // and 16, which are "AP8Q". The explicit length 3 is needed because the literal starts with a
  // zero byte and would otherwise make an empty string.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {std::string("\0\xff\x10", 3), "AP8Q"},
      {"/vesk/a", "L3Zlc2svYQ=="},
  };
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(base64Encode(bytes), text);
    std::string decoded;
    ASSERT_TRUE(base64Decode(text, decoded)) << text;
    EXPECT_TRUE(decoded == bytes) << text;
  }
  // Longer than one chunk of the encoder, with a length that needs padding.
  std::string big(7 << 20, '\0');
  // 251 is prime, so i * 131 % 251 goes through all of 0 to 250 before it repeats, and a piece
  // lost, doubled or moved by anything but a multiple of 251 bytes changes the result. The
  // appended 'x' makes 7340033 bytes, two over a multiple of three, which ends in one pad.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 % 251);
  big.push_back('x');
  std::string back;
  ASSERT_TRUE(base64Decode(base64Encode(big), back));
  // Compared inside EXPECT_TRUE so that a mismatch does not print two strings of 7 MiB.
  EXPECT_TRUE(back == big);
}

// The cases fall into a wrong length ("Zm9"), too much padding ("Z==="), padding before the end
// ("Zg==Zg=="), and bytes outside the alphabet, among them the '-' and '_' of the URL-safe
// variant. Several of the white-space cases are a multiple of four long, so a check of the length
// alone would let them through.
TEST(EtcdBase64, RefusesWhatIsNotBase64) {
  std::string out;
  // White space, which OpenSSL's decoder skips at either end, is refused like any other byte
  // outside the alphabet.
  for (const char* text : {"Zg=", "Zm9", "Z===", "====", "Zm9v!A==", "Zg==Zg==", "    ",
                           " Zg=", "Zg= ", "Zm9v\n", "Zm\n9v", "Zm9v\r\n==", "Zm-v", "Zm_v"}) {
    EXPECT_FALSE(base64Decode(text, out)) << text;
  }
}

TEST(EtcdLayout, GroupKeysNameTheParentAndTheChild) {
  // The ids run from the root down: id(0) is "/vesk/", id(1) "/vesk/a/" and id(2) "/vesk/a/b/".
  // groupKey(n) lies under the prefix of id(n - 1) and ends in the group's own name, so a range
  // read of one prefix lists the direct subgroups of one group.
  const Lineage lineage("/vesk/a/b/");
  ASSERT_EQ(lineage.depth(), 2u);
  EXPECT_EQ(lineage.groupKey(1), subGroupPrefix(lineage.id(0)) + "a");
  EXPECT_EQ(lineage.groupKey(2), subGroupPrefix(lineage.id(1)) + "b");
  // The same group reached by another lineage has the same id; the root is shared by all.
  EXPECT_EQ(Lineage("/vesk/a/").id(1), lineage.id(1));
  EXPECT_EQ(Lineage("/vesk/").id(0), lineage.id(0));
  EXPECT_EQ(Lineage("/vesk/").depth(), 0u);
  // Keys are outside the parameters' prefix, and every prefix has one length.
  EXPECT_EQ(lineage.groupKey(1).rfind(kMetaRoot, 0), 0u);
  // The root and a group two levels down give prefixes of equal size, so the length of a path does
  // not show in its prefix.
  EXPECT_EQ(subGroupPrefix(lineage.id(0)).size(), subGroupPrefix(lineage.id(2)).size());
}

TEST(EtcdLayout, DistinctGroupsHaveDistinctIds) {
  // Paths that a naive joining of names would confuse.
  const std::vector<std::string> groups = {"/vesk/",
                                           "/vesk/a/",
                                           "/vesk/ab/",
                                           "/vesk/a/b/",
                                           "/vesk/ab/c/",
                                           "/vesk/a/bc/",
                                           "/vesk//",
                                           "/vesk///",
                                           "/vesk/a//",
                                           "/vesk//a/",
                                           std::string("/vesk/a\0/", 9),
                                           std::string("/vesk/\0a/", 9),
                                           "/vesk/../"};
  // A set drops duplicates, so its size equals the number of groups only if no two of them share a
  // prefix. The paths include empty names, zero bytes (kept by the explicit length 9) and "..",
  // which has to count as a plain name and not as a step upwards.
  std::set<std::string> prefixes;
  for (const auto& group : groups) {
    const Lineage lineage(group);
    // depth() is the index of the group itself; a smaller index would give the id of one of its
    // ancestors, which several of these paths share.
    prefixes.insert(subGroupPrefix(lineage.id(lineage.depth())));
  }
  EXPECT_EQ(prefixes.size(), groups.size());
}

TEST(EtcdLayout, EntriesAndAttributesLiveInSeparateSpaces) {
  const Id group = Lineage("/vesk/g/").id(1);
  const std::string subGroups = subGroupPrefix(group);
  const std::string parameters = parameterPrefix(group);
  // Subgroups and parameters of one group are listed by separate prefixes, so a subgroup and a
  // parameter of the same name do not collide.
  EXPECT_NE(subGroups, parameters);
  EXPECT_NE(attributeKey(group, "p", "unit"), attributeKey(group, "q", "unit"));
  EXPECT_NE(attributeKey(group, "p", "unit"), attributeKey(Lineage("/vesk/h/").id(1), "p", "unit"));
  // An attribute key ends in the attribute's name, after a prefix of fixed length.
  const std::string unit = attributeKey(group, "p", "unit");
  EXPECT_EQ(unit.substr(unit.size() - 5), "/unit");
  // Leaving out the four letters of "unit" shortens the key by exactly four: the name is stored as
  // it is, and the key with an empty name is the common prefix of all attributes of that
  // parameter.
  EXPECT_EQ(attributeKey(group, "p", "").size(), unit.size() - 4);
}

TEST(EtcdLayout, PrefixEndBoundsExactlyThePrefix) {
  // The end of a range is exclusive, and comes from raising the last byte by one: '/' is 0x2f and
  // '0' is 0x30, so every key that starts with "/vesk/" sorts below "/vesk0".
  EXPECT_EQ(prefixEnd("/vesk/"), "/vesk0");
  EXPECT_EQ(prefixEnd(kMetaRoot), "/vesk-meta0");
  // '-' (0x2d) sorts before '/' (0x2f), which puts the whole meta range ahead of the parameters.
  EXPECT_LT(std::string(kMetaRoot), std::string(kParamRoot));
  EXPECT_GT(std::string(kParamRoot), prefixEnd(kMetaRoot));  // the two ranges do not overlap
}

TEST(EtcdLayout, TheMachinerysKeysAreToldFromTheTreesKeys) {
  const Lineage group("/vesk/net/");
  for (const std::string& key :
       {std::string(kCommitRecord), std::string(kRemovalMark), stageKeys("abc") + "/0000000001",
        ownerKey("abc"), std::string(kHistoryHead), recordKey(7), partsPrefix("abc") + "0",
        std::string(kHistoryRetention)}) {
    EXPECT_TRUE(isCommitKey(key)) << key;
  }
  // These must not be taken for the machinery's keys. The last two are near misses:
  // "/vesk-meta/commits" is under the meta root without being one of its commit keys, and
  // "/vesk/vesk-meta/commit" is an ordinary parameter whose path merely contains such a name, so a
  // search anywhere in the key would claim it.
  for (const std::string& key :
       {std::string("/vesk/net/port"), std::string(kLayoutKey), group.groupKey(1),
        parameterPrefix(group.id(1)) + "port", attributeKey(group.id(1), "port", "type"),
        std::string("/vesk-meta/commits"), std::string("/vesk/vesk-meta/commit")}) {
    EXPECT_FALSE(isCommitKey(key)) << key;
  }
}

// Sets environment variables for the length of a test and restores them after.
class Environment {
 public:
  // The old value has to be remembered before setenv overwrites it. The environment belongs to the
  // whole process, so a change is seen by everything that runs until the destructor.
  void set(const char* name, const std::string& value) {
    remember(name);
    setenv(name, value.c_str(), 1);
  }
  // A variable that was absent is unset again instead of being set to "", because the two states
  // differ for a reader that tests getenv against null.
  ~Environment() {
    for (const auto& [name, value] : saved_) {
      if (value.first) {
        setenv(name.c_str(), value.second.c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }

 private:
  void remember(const char* name) {
    // Only the first call for a name records anything; a second set() would otherwise save the
    // test's own value and restore that.
    if (saved_.count(name) != 0) return;
    // The value is copied into a string, since a later setenv or unsetenv may invalidate the
    // pointer that getenv returned.
    const char* now = getenv(name);
    saved_[name] = {now != nullptr, now != nullptr ? now : ""};
  }
  // By variable name: whether it was set before, and its value then (empty when it was not).
  std::map<std::string, std::pair<bool, std::string>> saved_;
};

std::string writeTempFile(const std::string& name, const std::string& content) {
  const std::string path = ::testing::TempDir() + name;
  // Binary mode keeps "\r\n" and zero bytes as given. The stream is a temporary that dies at the
  // end of this statement, so the file is flushed and closed before the path is returned. A second
  // call with the same name replaces the content.
  std::ofstream(path, std::ios::binary) << content;
  return path;
}

TEST(EtcdLocation, ReadsTheEndpointsWithOrWithoutTheScheme) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"etcd://127.0.0.1:2379", {"127.0.0.1:2379"}},
      {"etcd://a:1,b:2,[::1]:3", {"a:1", "b:2", "[::1]:3"}},
      {"localhost:65535", {"localhost:65535"}},
  };
  for (const auto& [location, endpoints] : cases) {
    VeskSetting::EtcdOptions options;
    ASSERT_EQ(optionsFromLocation(location, options).code(), 0) << location;
    EXPECT_EQ(options.endpoints, endpoints) << location;
    // A location carries no security settings; they come from the environment, so this holds when
    // the process runs without VESK_ETCD_CACERT and VESK_ETCD_USER.
    EXPECT_TRUE(options.caFile.empty() && options.user.empty());
  }
}

TEST(EtcdLocation, RefusesMalformedLocations) {
  // Ports must lie within 1 to 65535, hence the refusal of 0 and 65536 on either side of it. An
  // IPv6 address needs its brackets, and an empty entry between or after commas makes the whole
  // list invalid.
  for (const char* location :
       {"", "etcd://", "etcd://host", "etcd://host:", "etcd://:2379", "etcd://h:1,", "etcd://h:0",
        "etcd://h:65536", "etcd://h:12x", "http://h:1", "etcd://user@h:1", "etcd://h:1/x",
        "etcd://h:1,,h:2", "etcd://::1:2379", "etcd://h 1:2"}) {
    VeskSetting::EtcdOptions options;
    EXPECT_EQ(optionsFromLocation(location, options).code(), VeskSetting::kStoreCannotOpen)
        << location;
  }
}

TEST(EtcdLocation, TakesSecurityAndBoundsFromTheEnvironment) {
  Environment environment;
  // The files must exist because a path that cannot be read is refused, but their content is not
  // judged here: "ca" is no certificate.
  const std::string ca = writeTempFile("vesk-ca.pem", "ca");
  const std::string password = writeTempFile("vesk-password", "secret\n");
  environment.set("VESK_ETCD_CACERT", ca);
  environment.set("VESK_ETCD_USER", "writer");
  environment.set("VESK_ETCD_PASSWORD_FILE", password);
  environment.set("VESK_ETCD_CONNECT_TIMEOUT_MS", "250");
  environment.set("VESK_ETCD_TIMEOUT_MS", "1500");
  VeskSetting::EtcdOptions options;
  ASSERT_EQ(optionsFromLocation("etcd://h:1", options).code(), 0);
  EXPECT_EQ(options.caFile, ca);
  EXPECT_EQ(options.user, "writer");
  // The options hold the path of the password file, not the password in it.
  EXPECT_EQ(options.passwordFile, password);
  EXPECT_EQ(options.connectTimeoutMs, 250);
  EXPECT_EQ(options.requestTimeoutMs, 1500);
}

TEST(EtcdLocation, RefusesBadVariablesAndUnreadableFiles) {
  // This file is readable, so the cases that use it are refused for the missing partner variable
  // and not for the file.
  const std::string password = writeTempFile("vesk-password-2", "secret");
  const std::string missing = ::testing::TempDir() + "vesk-no-such-file";
  // The last variable of each case is the one the refusal must name, as the check below looks for
  // back(). With a user and a missing password file, that is VESK_ETCD_PASSWORD_FILE.
  const std::vector<std::vector<std::pair<const char*, std::string>>> cases = {
      {{"VESK_ETCD_CACERT", missing}},
      {{"VESK_ETCD_CERT", missing}},
      {{"VESK_ETCD_KEY", password}},   // a key without a certificate
      {{"VESK_ETCD_USER", "writer"}},  // a user without a password file
      {{"VESK_ETCD_PASSWORD_FILE", password}},
      {{"VESK_ETCD_USER", "writer"}, {"VESK_ETCD_PASSWORD_FILE", missing}},
      {{"VESK_ETCD_TIMEOUT_MS", "0"}},
      {{"VESK_ETCD_TIMEOUT_MS", "-5"}},
      {{"VESK_ETCD_CONNECT_TIMEOUT_MS", "2s"}},
      {{"VESK_ETCD_CONNECT_TIMEOUT_MS", "99999999"}},
  };
  for (const auto& variables : cases) {
    // Made anew in each round, so the variables of one case are restored before the next and
    // cannot cause its refusal.
    Environment environment;
    for (const auto& [name, value] : variables) environment.set(name, value);
    VeskSetting::EtcdOptions options;
    const VeskSetting::Status refused = optionsFromLocation("etcd://h:1", options);
    EXPECT_EQ(refused.code(), VeskSetting::kStoreCannotOpen)
        << variables.front().first << "=" << variables.front().second;
    // The reason comes back with the code and names the variable at fault.
    EXPECT_NE(refused.text().find(variables.back().first), std::string::npos) << refused.text();
  }
}

TEST(EtcdLocation, OpenEtcdBackendMakesABackendOnlyForAGoodLocation) {
  std::shared_ptr<VeskSetting::SettingBackend> backend;
  EXPECT_EQ(VeskSetting::openEtcdBackend("etcd://", backend), VeskSetting::kStoreCannotOpen);
  EXPECT_EQ(backend, nullptr);
  // Opening succeeds without a cluster: it checks the location and makes the object, and does not
  // depend on a member answering at that port.
  EXPECT_EQ(VeskSetting::openEtcdBackend("etcd://127.0.0.1:1", backend), 0);
  EXPECT_NE(backend, nullptr);
}

TEST(EtcdSecret, ReadsTheFileWithoutOneTrailingNewline) {
  // One "\n" or "\r\n" is taken off the end and no more: "pw\n\n" keeps its first newline, a lone
  // "\r" stays, and a zero byte inside does not end the password.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"pw", "pw"},       {"pw\n", "pw"},     {"pw\r\n", "pw"},
      {"pw\n\n", "pw\n"}, {"p w\r", "p w\r"}, {std::string("a\0b\n", 4), std::string("a\0b", 3)},
      {"", ""},
  };
  for (const auto& [content, password] : cases) {
    Secret secret;
    ASSERT_TRUE(readSecretFile(writeTempFile("vesk-secret", content), secret));
    EXPECT_TRUE(secret.text() == password) << content;
  }
  Secret secret;
  EXPECT_FALSE(readSecretFile(::testing::TempDir() + "vesk-no-such-secret", secret));
  EXPECT_FALSE(
      readSecretFile(writeTempFile("vesk-huge-secret", std::string(1 << 20, 'x')), secret));
  // After a refusal the secret is empty, so no part of the oversized file is left in it.
  EXPECT_TRUE(secret.text().empty());
}

// A request that is too large, or holds too many operations, fails the same way every time:
// never busy, and the advice names the member's limit. Busy is only a member that asks to wait.
TEST(EtcdExchangeFailure, RequestsBeyondTheMembersLimitsFailAndNameTheLimit) {
  struct Case {
    long status;
    const char* body;
    int code;
    const char* limit;  // named in the advice, or null for none
  };
  // Status 429 with code 8 stands for a message that is too large, for too many requests and for
  // an unknown cause, so the text of the error decides between them. The delimiter j in one raw
  // string is needed because its body contains a parenthesis followed by a quote, which would end
  // a plain one.
  const std::vector<Case> cases = {
      {400, R"({"error":"etcdserver: request is too large","code":3})", VeskSetting::kStoreFailed,
       "--max-request-bytes"},
      {429,
       R"j({"error":"grpc: received message larger than max (3000009 vs. 2097152)","code":8})j",
       VeskSetting::kStoreFailed, "--max-request-bytes"},
      {429, "grpc: received message larger than max (3000009 vs. 2097152)",
       VeskSetting::kStoreFailed, "--max-request-bytes"},
      {413, "Request Entity Too Large", VeskSetting::kStoreFailed, "--max-request-bytes"},
      {400, R"({"error":"etcdserver: too many operations in txn request","code":3})",
       VeskSetting::kStoreFailed, "--max-txn-ops"},
      {429, R"({"error":"etcdserver: too many requests","code":8})", VeskSetting::kStoreBusy,
       nullptr},
      {429, "Too Many Requests", VeskSetting::kStoreBusy, nullptr},
      {400, R"({"error":"etcdserver: mvcc: database space exceeded","code":8})",
       VeskSetting::kStoreIoError, nullptr},
      {429, R"({"error":"something else ran out","code":8})", VeskSetting::kStoreFailed, nullptr},
  };
  for (const Case& refusal : cases) {
    // Some bodies are plain text; with exceptions off, parsing them gives a discarded value
    // instead of throwing, and the raw body passed beside it still carries the message.
    const Json body = Json::parse(refusal.body, nullptr, /*allow_exceptions=*/false);
    const ExchangeFailure verdict = classifyHttpRefusal(refusal.status, body, refusal.body);
    EXPECT_EQ(verdict.code, refusal.code) << refusal.body;
    // None of these refusals is passed on to another member, not even the busy ones.
    EXPECT_FALSE(verdict.tryNext) << refusal.body;
    if (refusal.limit == nullptr) {
      EXPECT_EQ(verdict.advice, nullptr) << refusal.body;
    } else {
      // Must stop the test on null, since the next line builds a string from the pointer.
      ASSERT_NE(verdict.advice, nullptr) << refusal.body;
      EXPECT_NE(std::string(verdict.advice).find(refusal.limit), std::string::npos) << refusal.body;
    }
  }
}

TEST(EtcdBatch, WritesLieOverTheListingsAsCommittingThemWouldLeaveThem) {
  PendingWrites pending;
  // Adding to a path merges by attribute name: the second call replaces "value" and leaves "unit",
  // so the pending write ends as unit=tcp, value=8443.
  pending.add("/vesk/net/port", {{"value", "1"}, {"unit", "tcp"}});
  pending.add("/vesk/net/port", {{"value", "8443"}});  // keeps "unit"
  pending.add("/vesk/net/made", {{"unit", "none"}});
  pending.add("/vesk/net/host", {{"unit", "name"}});
  pending.add("/vesk/new/deep/p", {{"value", "x"}});
  // Shares the letters "/vesk/net" with another group without being part of it. It also tests the
  // order: 0xc3 must compare as an unsigned byte, as a signed one would sort before '/' and put
  // this group ahead of "/vesk/net/".
  pending.add("/vesk/net\xc3\xa9/p", {{"value", "y"}});

  ASSERT_NE(pending.find("/vesk/net/port"), nullptr);
  EXPECT_EQ(*pending.find("/vesk/net/port"),
            (PendingWrites::Attributes{{"unit", "tcp"}, {"value", "8443"}}));
  EXPECT_EQ(pending.find("/vesk/net/other"), nullptr);
  // Every group on the way to a written parameter counts as created, the root included. The
  // parameter's own path is no group, and "/vesk/ne/" is only a beginning of a name.
  for (const auto& [group, created] :
       std::vector<std::pair<std::string, bool>>{{"/vesk/", true},
                                                 {"/vesk/new/", true},
                                                 {"/vesk/new/deep/", true},
                                                 {"/vesk/new/deep/p/", false},
                                                 {"/vesk/ne/", false},
                                                 {"/vesk/other/", false}}) {
    EXPECT_EQ(pending.createsGroup(group), created) << group;
  }

  // Listed names keep their order (ascending bytes, as the cluster lists them) with the batch's
  // merged in; a name listed and written appears once.
  std::list<std::string> subGroups = {"/vesk/a/", "/vesk/net/", "/vesk/z/"};
  pending.overlaySubGroups("/vesk/", subGroups);
  EXPECT_EQ(subGroups, (std::list<std::string>{"/vesk/a/", "/vesk/net/", "/vesk/net\xc3\xa9/",
                                               "/vesk/new/", "/vesk/z/"}));
  // The cluster lists nothing here, so the result comes from the batch alone, cut to the direct
  // child.
  std::list<std::string> deeper;
  pending.overlaySubGroups("/vesk/new/", deeper);
  EXPECT_EQ(deeper, std::list<std::string>{"/vesk/new/deep/"});

  // "port" takes the batch's 8443, "host" keeps the listed "h" because the batch sets only its
  // unit, and "made" is new with no value written, so it appears with an empty one.
  std::list<std::string> names = {"a", "host", "port"};
  std::list<std::string> values = {"1", "h", "443"};
  pending.overlayParams("/vesk/net/", names, values);
  EXPECT_EQ(names, (std::list<std::string>{"a", "host", "made", "port"}));
  EXPECT_EQ(values, (std::list<std::string>{"1", "h", "", "8443"}));
  std::list<std::string> noNames, noValues;
  // The one parameter below this group lies in "/vesk/new/deep/", and a listing does not reach
  // into subgroups.
  pending.overlayParams("/vesk/new/", noNames, noValues);
  EXPECT_TRUE(noNames.empty());
  EXPECT_TRUE(noValues.empty());
}

TEST(EtcdBatch, RemovalsHideWhatTheyCoverAndWritesAfterThemStay) {
  PendingWrites pending;
  // The order of these calls matters: the group's removal drops this write and absorbs the earlier
  // removal of c/p, while "after", added later, survives it.
  pending.add("/vesk/a/b/before", {{"value", "dropped"}});
  pending.add("/vesk/a/keep", {{"value", "k"}});
  pending.removeParam("/vesk/a/b/c/p");
  pending.removeGroup("/vesk/a/b/");
  pending.add("/vesk/a/b/after", {{"unit", "ms"}});
  // Drops the pending write and still records the removal, since the cluster may hold a copy of
  // its own.
  pending.removeParam("/vesk/a/keep");
  pending.removeParam("/vesk/x/p");

  EXPECT_EQ(pending.find("/vesk/a/b/before"), nullptr);
  EXPECT_EQ(pending.find("/vesk/a/keep"), nullptr);
  ASSERT_NE(pending.find("/vesk/a/b/after"), nullptr);
  // The parameter removed before its group is covered by the group's removal.
  EXPECT_EQ(pending.removedParams(), (PendingWrites::Paths{"/vesk/a/keep", "/vesk/x/p"}));
  // A removal hides the group and everything below it, whole names compared: "/vesk/a/bb/" stays
  // visible, and so do the groups above.
  for (const auto& [group, hidden] :
       std::vector<std::pair<std::string, bool>>{{"/vesk/", false},
                                                 {"/vesk/a/", false},
                                                 {"/vesk/a/b/", true},
                                                 {"/vesk/a/b/c/d/", true},
                                                 {"/vesk/a/bb/", false},
                                                 {"/vesk/x/", false}}) {
    EXPECT_EQ(pending.hidesGroup(group), hidden) << group;
  }
  EXPECT_TRUE(pending.hidesParam("/vesk/a/b/after"));  // the cluster's copy; the batch writes it
  EXPECT_TRUE(pending.hidesParam("/vesk/x/p"));
  EXPECT_FALSE(pending.hidesParam("/vesk/x/q"));
  // A group removed below one removed already adds nothing; one above takes the place of both.
  pending.removeGroup("/vesk/a/b/c/");
  pending.removeGroup("/vesk/a/");
  EXPECT_EQ(pending.removedGroups(), PendingWrites::Paths{"/vesk/a/"});
  // Removing "/vesk/a/" also took the pending write of "after", the last one left.
  EXPECT_TRUE(pending.writes().empty());
  pending.add("/vesk/a/b/again", {{"value", "2"}});

  // "/vesk/a/" is removed, yet stays in the list because the write of "again" makes it anew.
  std::list<std::string> subGroups = {"/vesk/a/", "/vesk/x/"};
  pending.overlaySubGroups("/vesk/", subGroups);
  EXPECT_EQ(subGroups, (std::list<std::string>{"/vesk/a/", "/vesk/x/"}));
  std::list<std::string> listed = {"/vesk/a/b/", "/vesk/a/old/"};
  pending.overlaySubGroups("/vesk/a/", listed);
  EXPECT_EQ(listed, std::list<std::string>{"/vesk/a/b/"});  // made again; "old" is gone
  // All three listed entries lie below the removed group and are hidden; "again" returns with the
  // batch's value 2 in place of the listed 1.
  std::list<std::string> names = {"again", "p", "q"};
  std::list<std::string> values = {"1", "x", "y"};
  pending.overlayParams("/vesk/a/b/", names, values);
  EXPECT_EQ(names, std::list<std::string>{"again"});
  EXPECT_EQ(values, std::list<std::string>{"2"});
  // Here a single parameter was removed, not its group, so "q" stays. The value of "p" must go
  // along with its name, or the two lists would no longer pair up.
  names = {"p", "q"};
  values = {"x", "y"};
  pending.overlayParams("/vesk/x/", names, values);
  EXPECT_EQ(names, std::list<std::string>{"q"});
  EXPECT_EQ(values, std::list<std::string>{"y"});
}

// A write makes its groups; a later removal below them takes the write, not the groups above.
TEST(EtcdBatch, GroupsThatTheBatchMadeStayWhenARemovalEmptiesThem) {
  PendingWrites pending;
  pending.add("/vesk/new/g/p", {{"value", "1"}});
  // Takes the write and the group g itself, but not "/vesk/new/", which the same write had made.
  pending.removeGroup("/vesk/new/g/");
  pending.add("/vesk/x/p", {{"unit", "ms"}});
  pending.removeParam("/vesk/x/p");
  EXPECT_TRUE(pending.writes().empty());
  EXPECT_TRUE(pending.createsGroup("/vesk/new/"));
  EXPECT_FALSE(pending.createsGroup("/vesk/new/g/"));
  EXPECT_TRUE(pending.createsGroup("/vesk/x/"));
  // The root is not among the made groups, although createsGroup answers true for it while a write
  // is pending.
  EXPECT_EQ(pending.madeGroups(), (PendingWrites::Paths{"/vesk/new/", "/vesk/x/"}));
  std::list<std::string> top;
  pending.overlaySubGroups("/vesk/", top);
  EXPECT_EQ(top, (std::list<std::string>{"/vesk/new/", "/vesk/x/"}));
  std::list<std::string> below;
  // The group g was removed and not written again, so its parent is left without subgroups.
  pending.overlaySubGroups("/vesk/new/", below);
  EXPECT_TRUE(below.empty());
  // Removed in turn, a made group goes; the root keeps nothing.
  pending.removeGroup("/vesk/new/");
  EXPECT_EQ(pending.madeGroups(), PendingWrites::Paths{"/vesk/x/"});
  EXPECT_FALSE(pending.createsGroup("/vesk/new/"));
}

}  // namespace
