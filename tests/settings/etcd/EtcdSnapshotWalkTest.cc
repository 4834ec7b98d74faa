// A walk of a subtree inside a snapshot, which the etcd backend answers from the subtree read at
// the snapshot's revision once the walk descends: it lists what the same walk lists outside a
// snapshot, on a tree with what such a read can get wrong (more groups on a level than one request
// reads, a group of more entries than one page, an empty group, a deep chain, an entry of the
// first layout, a key without its entry), and sees nothing written after the snapshot began.
// Against the cluster that run-etcd-tests.sh starts.

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "EtcdBackend.h"
#include "EtcdLayout.h"
#include "EtcdMembersFixture.h"
#include "EtcdTestSupport.h"
#include "Setting.h"

namespace {

using VeskSetting::EtcdBackend;
using VeskSetting::etcd::Lineage;
using VeskSetting::etcd::parameterPrefix;
using Lines = std::vector<std::string>;

// The walk veskcfg tree makes, depth first: a line per group ("G/"), per parameter ("G/p=v"),
// and per listing that failed ("G [code]"), read through reader (a backend or a snapshot).
template <typename Reader>
Lines walk(Reader& backend, const std::string& root) {
  Lines lines;
  std::vector<std::string> pending = {root};
  while (!pending.empty()) {
    const std::string group = pending.back();
    pending.pop_back();
    std::list<std::string> names, values, subGroups;
    int code = backend.getGroupParams(group, names, values).code();
    if (code == 0) code = backend.getGroupSubGroups(group, subGroups).code();
    if (code != 0) {
      lines.push_back(group + " [" + std::to_string(code) + "]");
      continue;
    }
    lines.push_back(group);
    for (auto name = names.begin(), value = values.begin(); name != names.end(); ++name, ++value)
      lines.push_back(group + *name + "=" + *value);
    for (auto sub = subGroups.rbegin(); sub != subGroups.rend(); ++sub) pending.push_back(*sub);
  }
  return lines;
}

bool holds(const Lines& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

class EtcdSnapshotWalk : public vesk_test::EtcdClusterFixture {};

TEST_F(EtcdSnapshotWalk, ListsWhatTheListingsListAtTheSnapshotsRevision) {
  EtcdBackend backend(options());
  std::unique_ptr<VeskSetting::SettingBackend::Batch> batch;
  ASSERT_EQ(backend.beginBatch(batch), 0);
  ASSERT_EQ(batch->modParam("/vesk/w/top", {{"value", "1"}}), 0);
  for (int i = 0; i < 120; ++i) {
    const std::string digits = std::to_string(1000 + i).substr(1);
    ASSERT_EQ(batch->modParam("/vesk/w/g" + digits + "/p", {{"value", digits}}), 0);
  }
  for (int i = 0; i < 1500; ++i)
    ASSERT_EQ(batch->modParam("/vesk/w/g005/big/q" + std::to_string(10000 + i), {{"value", "v"}}),
              0);
  ASSERT_EQ(batch->modParam("/vesk/w/d1/d2/d3/d4/deep", {{"value", "x"}}), 0);
  ASSERT_EQ(batch->modParam("/vesk/w/empty/gone", {{"value", "x"}}), 0);
  ASSERT_EQ(batch->commit(), 0) << VeskSetting::Setting::lastError();
  ASSERT_EQ(backend.delParam("/vesk/w/empty/gone"), 0);
  // An entry of the first layout, whose value is its key's, and a key put without its entry.
  ASSERT_EQ(
      vesk_test::rawPut(options(), parameterPrefix(Lineage("/vesk/w/g007/").id(2)) + "old", ""), 0);
  ASSERT_EQ(vesk_test::rawPut(options(), "/vesk/w/g007/old", "legacy"), 0);
  ASSERT_EQ(vesk_test::rawPut(options(), "/vesk/w/g008/ghost", "no entry"), 0);

  const Lines listed = walk(backend, "/vesk/w/");
  ASSERT_EQ(listed.size(), 1u + 1u + 120u * 2u + 1u + 1500u + 4u + 1u + 1u + 1u);
  EXPECT_TRUE(holds(listed, "/vesk/w/g007/old=legacy"));
  EXPECT_TRUE(holds(listed, "/vesk/w/empty/"));
  EXPECT_FALSE(holds(listed, "/vesk/w/g008/ghost=no entry"));

  std::unique_ptr<VeskSetting::SettingBackend::Snapshot> snapshot;
  ASSERT_EQ(backend.beginSnapshot(snapshot), 0) << VeskSetting::Setting::lastError();
  EtcdBackend writer(options());
  ASSERT_EQ(writer.modParam("/vesk/w/g000/p", {{"value", "changed"}}), 0);
  ASSERT_EQ(writer.modParam("/vesk/w/late/x", {{"value", "1"}}), 0);
  ASSERT_EQ(writer.delGroup("/vesk/w/d1/"), 0);
  EXPECT_EQ(walk(*snapshot, "/vesk/w/"), listed);
  // A group the subtree does not hold is none, as a listing of its own would answer.
  std::list<std::string> names, values;
  EXPECT_EQ(snapshot->getGroupParams("/vesk/w/late/", names, values),
            VeskSetting::kStoreNoSuchGroup);
  Lines below;
  std::copy_if(listed.begin(), listed.end(), std::back_inserter(below),
               [](const std::string& line) { return line.rfind("/vesk/w/g005/", 0) == 0; });
  EXPECT_EQ(walk(*snapshot, "/vesk/w/g005/"), below);
  snapshot.reset();
  EXPECT_TRUE(holds(walk(backend, "/vesk/w/"), "/vesk/w/g000/p=changed"));
}

}  // namespace
