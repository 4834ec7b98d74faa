// The etcd backend on clusters that another layout wrote: the first layout, whose entries are
// empty and whose values live in the parameters' keys alone, and a layout newer than this code.
// Both are made by raw puts, past the store, against the cluster that run-etcd-tests.sh starts.

#include <gtest/gtest.h>

#include <list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "EtcdBackend.h"
#include "EtcdLayout.h"
#include "EtcdMembersFixture.h"
#include "EtcdTestSupport.h"
#include "History.h"
#include "Setting.h"

namespace {

using VeskSetting::EtcdBackend;
using VeskSetting::EtcdOptions;
using VeskSetting::etcd::attributeKey;
using VeskSetting::etcd::Lineage;
using VeskSetting::etcd::parameterPrefix;
using VeskSetting::etcd::subGroupPrefix;
using Strings = std::list<std::string>;

class EtcdLayout : public vesk_test::EtcdClusterFixture {
 protected:
  // The tree as the first layout kept it: /vesk/name, /vesk/net/port (with an attribute),
  // /vesk/net/empty (an empty value) and the group /vesk/net/tls/ with /vesk/net/tls/cert.
  void writeFirstLayout() {
    const Lineage tls("/vesk/net/tls/");
    const std::vector<std::pair<std::string, std::string>> keys = {
        {"/vesk/name", "platform"},
        {"/vesk/net/port", "443"},
        {"/vesk/net/empty", ""},
        {"/vesk/net/tls/cert", "/etc/cert.pem"},
        {tls.groupKey(1), ""},
        {tls.groupKey(2), ""},
        {parameterPrefix(tls.id(0)) + "name", ""},
        {parameterPrefix(tls.id(1)) + "port", ""},
        {parameterPrefix(tls.id(1)) + "empty", ""},
        {parameterPrefix(tls.id(2)) + "cert", ""},
        {attributeKey(tls.id(1), "port", "unit"), "tcp"},
    };
    for (const auto& [key, value] : keys) ASSERT_EQ(vesk_test::rawPut(options(), key, value), 0);
  }

  // The parameters of group, as "name=value" words, read through reader (a backend, a batch or a
  // snapshot).
  template <typename Reader>
  static std::string listing(Reader& backend, const std::string& group) {
    Strings names, values;
    const int code = backend.getGroupParams(group, names, values).code();
    std::string text = "[" + std::to_string(code) + "]";
    for (auto name = names.begin(), value = values.begin(); name != names.end(); ++name, ++value) {
      text += " " + *name + "=" + *value;
    }
    return text;
  }

  static std::string valueOf(EtcdBackend& backend, const std::string& path) {
    std::string value;
    const int code = backend.getParamValue(path, value).code();
    return code == 0 ? value : "[" + std::to_string(code) + "]";
  }
};

// A cluster of the first layout reads as it was written, in gets, listings, a snapshot and a
// check; writes on top of it (on their own and in a batch) read back, leave the other values as
// they were, and the tree still checks clean with entries of both forms.
TEST_F(EtcdLayout, AClusterOfTheFirstLayoutIsReadAndWrittenOn) {
  writeFirstLayout();
  EtcdBackend backend(options());
  const auto expectReading = [&](const char* port, const char* empty, const char* fresh) {
    EXPECT_EQ(valueOf(backend, "/vesk/name"), "platform");
    EXPECT_EQ(valueOf(backend, "/vesk/net/port"), port);
    EXPECT_EQ(valueOf(backend, "/vesk/net/empty"), empty);
    EXPECT_EQ(valueOf(backend, "/vesk/net/missing"), "[3]");
    EXPECT_EQ(valueOf(backend, "/vesk/none/p"), "[1004]");
    EXPECT_EQ(listing(backend, "/vesk/"), "[0] name=platform");
    EXPECT_EQ(listing(backend, "/vesk/net/"),
              std::string("[0] empty=") + empty + fresh + " port=" + port);
    EXPECT_EQ(listing(backend, "/vesk/net/tls/"), "[0] cert=/etc/cert.pem");
    Strings groups;
    EXPECT_EQ(backend.getGroupSubGroups("/vesk/net/", groups), 0);
    EXPECT_EQ(groups, Strings{"/vesk/net/tls/"});
    Strings problems;
    EXPECT_EQ(backend.check(problems), 0) << VeskSetting::Setting::lastError();
    EXPECT_EQ(problems, Strings{});
  };
  {
    SCOPED_TRACE("as written");
    expectReading("443", "", "");
    std::unique_ptr<VeskSetting::SettingBackend::Snapshot> snapshot;
    ASSERT_EQ(backend.beginSnapshot(snapshot), 0);
    EXPECT_EQ(listing(*snapshot, "/vesk/net/"), "[0] empty= port=443");
    snapshot.reset();
    EXPECT_EQ(vesk_test::rawValue(options(), "/vesk-meta/layout"), "<none>");
  }
  ASSERT_EQ(backend.modParam("/vesk/net/port", {{"value", "8443"}}), 0);
  ASSERT_EQ(backend.modParam("/vesk/net/empty", {{"unit", "none"}}), 0);  // keeps its value
  {
    SCOPED_TRACE("after writes");
    expectReading("8443", "", "");
    EXPECT_EQ(vesk_test::rawValue(options(), "/vesk-meta/layout"), "2");
    EXPECT_EQ(vesk_test::rawValue(options(), "/vesk/net/port"), "8443");
  }
  std::unique_ptr<VeskSetting::SettingBackend::Batch> batch;
  ASSERT_EQ(backend.beginBatch(batch), 0);
  ASSERT_EQ(batch->modParam("/vesk/net/fresh", {{"value", "f"}}), 0);
  ASSERT_EQ(batch->modParam("/vesk/net/empty", {{"value", "e"}}), 0);
  EXPECT_EQ(listing(*batch, "/vesk/net/"), "[0] empty=e fresh=f port=8443");
  ASSERT_EQ(batch->commit(), 0) << VeskSetting::Setting::lastError();
  {
    SCOPED_TRACE("after a batch");
    expectReading("8443", "e", " fresh=f");
  }
  ASSERT_EQ(backend.delParam("/vesk/name"), 0);
  EXPECT_EQ(listing(backend, "/vesk/"), "[0]");
  ASSERT_EQ(backend.delGroup("/vesk/net/tls/"), 0);
  EXPECT_EQ(vesk_test::rawKeys(options(), subGroupPrefix(Lineage("/vesk/net/").id(1))),
            std::vector<std::string>{});
}

// A cluster whose layout key names a layout this code does not know is neither read nor written:
// each call fails, naming the key, and nothing is put.
// The values before that the history records come from the keys where the entries carry none: a
// write, a removal, a batch and a group's removal on the first layout.
TEST_F(EtcdLayout, TheHistoryRecordsTheValuesOfTheFirstLayoutsKeys) {
  writeFirstLayout();
  EtcdBackend backend(options());
  ASSERT_EQ(backend.modParam("/vesk/net/port", {{"value", "444"}}), 0);
  ASSERT_EQ(backend.delParam("/vesk/name"), 0);
  std::unique_ptr<VeskSetting::SettingBackend::Batch> batch;
  ASSERT_EQ(backend.beginBatch(batch), 0);
  ASSERT_EQ(batch->modParam("/vesk/net/empty", {{"value", "x"}}), 0);
  ASSERT_EQ(batch->commit(), 0);
  ASSERT_EQ(backend.delGroup("/vesk/net/tls/"), 0);
  std::vector<VeskSetting::HistoryEntry> entries;
  ASSERT_EQ(backend.history(VeskSetting::HistoryQuery(), entries), 0);
  std::vector<std::string> seen;
  for (const VeskSetting::HistoryEntry& entry : entries) {
    seen.push_back(entry.path + " " +
                   (entry.before.state == VeskSetting::RecordedValue::State::kAbsent
                        ? std::string("-")
                        : "'" + entry.before.bytes + "'"));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "/vesk/net/port '443'", "/vesk/name 'platform'", "/vesk/net/empty ''",
                      "/vesk/net/tls/cert '/etc/cert.pem'", "/vesk/net/tls/ -"}));
}

TEST_F(EtcdLayout, AClusterOfAnUnknownLayoutIsRefused) {
  {
    EtcdBackend backend(options());
    ASSERT_EQ(backend.modParam("/vesk/net/port", {{"value", "443"}}), 0);
  }
  ASSERT_EQ(vesk_test::rawPut(options(), "/vesk-meta/layout", "3"), 0);
  const std::vector<std::string> before = vesk_test::rawKeys(options(), "/vesk-meta/");
  EtcdBackend backend(options());
  const auto expectRefused = [](const VeskSetting::Status& code, const char* call) {
    EXPECT_EQ(code, VeskSetting::kStoreFailed) << call;
    EXPECT_NE(code.text().find("/vesk-meta/layout"), std::string::npos)
        << call << ": " << code.text();
  };
  std::string value;
  expectRefused(backend.getParamValue("/vesk/net/port", value), "getParamValue");
  Strings names, values, groups;
  expectRefused(backend.getGroupParams("/vesk/net/", names, values), "getGroupParams");
  expectRefused(backend.getGroupSubGroups("/vesk/", groups), "getGroupSubGroups");
  expectRefused(backend.modParam("/vesk/net/port", {{"value", "80"}}), "modParam");
  expectRefused(backend.modParam("/vesk/new/p", {{"value", "1"}}), "modParam of a new group");
  std::unique_ptr<VeskSetting::SettingBackend::Batch> batch;
  ASSERT_EQ(backend.beginBatch(batch), 0);
  ASSERT_EQ(batch->modParam("/vesk/net/host", {{"value", "h"}}), 0);
  expectRefused(batch->commit(), "commitBatch");
  Strings problems;
  EXPECT_EQ(backend.check(problems), VeskSetting::kStoreCorrupt);
  EXPECT_EQ(problems,
            Strings{"a layout that this program does not know: /vesk-meta/layout is \"3\""});
  EXPECT_EQ(vesk_test::rawValue(options(), "/vesk/net/port"), "443");
  EXPECT_EQ(vesk_test::rawKeys(options(), "/vesk/"), std::vector<std::string>{"/vesk/net/port"});
  EXPECT_EQ(vesk_test::rawKeys(options(), "/vesk-meta/"), before);
}

}  // namespace
