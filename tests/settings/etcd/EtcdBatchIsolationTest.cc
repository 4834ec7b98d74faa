// A batch is one transaction on etcd too: what a batch read of the cluster is read at one revision,
// and its commit holds only while none of it changed; otherwise it answers kStoreConflict with
// nothing of it applied, and veskcfg runs its batch again. Against the three-member cluster that
// run-etcd-tests.sh names in VESK_TEST_ETCD.

#include <gtest/gtest.h>

#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "EtcdBackend.h"
#include "EtcdMembersFixture.h"
#include "EtcdTestSupport.h"
#include "RunProgram.h"
#include "Setting.h"
#include "StatusMatcher.h"
#include "TempFolder.h"

namespace {

using VeskSetting::EtcdBackend;
using VeskSetting::EtcdOptions;
using Batch = VeskSetting::SettingBackend::Batch;
using Strings = std::list<std::string>;
using Params = std::map<std::string, std::string>;  // parameter path to value

class BatchIsolation : public vesk_test::EtcdClusterFixture {
 protected:
  vesk_test::TempFolder folder_;
};

// A batch reads, another writer changes the store, the batch writes and commits. The commit fails
// with nothing applied exactly when the change touched what the batch read, whether the batch
// goes as one transaction or is staged (more writes than one transaction takes).
TEST_F(BatchIsolation, ACommitFailsWhenWhatTheBatchReadChangedBeforeIt) {
  using Read = std::function<VeskSetting::Status(Batch&)>;
  using Change = std::function<VeskSetting::Status(EtcdBackend&)>;
  const Read readValue = [](Batch& batch) {
    std::string value;
    return batch.getParamValue("/vesk/iso/a/p", value);
  };
  const Read listParams = [](Batch& batch) {
    Strings names, values;
    return batch.getGroupParams("/vesk/iso/a/", names, values);
  };
  const Read listGroups = [](Batch& batch) {
    Strings groups;
    return batch.getGroupSubGroups("/vesk/iso/a/", groups);
  };
  const Read readMissing = [](Batch& batch) {
    std::string value;
    return batch.getParamValue("/vesk/iso/none/p", value) == VeskSetting::kStoreNoSuchGroup ? 0 : 1;
  };
  // More keys than the commit compares one by one: they fold into their group's entries.
  const Read readMany = [](Batch& batch) {
    std::string value;
    int failures = 0;
    for (int i = 0; i < 20; ++i) {
      const int code = batch.getParamValue("/vesk/iso/a/n" + std::to_string(i), value).code();
      if (code != VeskSetting::kStoreNoSuchParam) ++failures;
    }
    return failures;
  };
  const Read nothing = [](Batch&) { return 0; };
  const auto set = [](const std::string& path) {
    return [path](EtcdBackend& other) { return other.modParam(path, {{"value", "2"}}); };
  };
  struct Case {
    const char* what;
    Read read;
    Change change;
    bool conflicts;
  };
  const std::vector<Case> cases = {
      {"a value read, then written", readValue, set("/vesk/iso/a/p"), true},
      {"a value read, then removed", readValue,
       [](EtcdBackend& other) { return other.delParam("/vesk/iso/a/p"); }, true},
      {"a listing, then a parameter added", listParams, set("/vesk/iso/a/new"), true},
      {"a listing, then its group removed", listParams,
       [](EtcdBackend& other) { return other.delGroup("/vesk/iso/a/"); }, true},
      {"a listing of groups, then one added", listGroups, set("/vesk/iso/a/g2/x"), true},
      {"a missing group, then made", readMissing, set("/vesk/iso/none/p"), true},
      {"a value read, then another written", readValue, set("/vesk/else/x"), false},
      {"many values read, then one made", readMany, set("/vesk/iso/a/n7"), true},
      {"many values read, then another group written", readMany, set("/vesk/else/x"), false},
      {"nothing read, a value written", nothing, set("/vesk/iso/a/p"), false},
  };
  for (const int writes : {1, 150}) {
    for (const Case& race : cases) {
      SCOPED_TRACE(std::string(race.what) + ", " + std::to_string(writes) + " writes");
      ASSERT_EQ(vesk_test::wipeSettings(options()), 0);
      EtcdBackend other(options());
      for (const char* path : {"/vesk/iso/a/p", "/vesk/iso/a/g/q", "/vesk/else/x"}) {
        ASSERT_EQ(other.modParam(path, {{"value", "1"}}), 0);
      }
      EtcdBackend store(options());
      std::unique_ptr<Batch> batch;
      ASSERT_EQ(store.beginBatch(batch), 0);
      ASSERT_EQ(race.read(*batch), 0);
      ASSERT_EQ(race.change(other), 0);
      for (int i = 0; i < writes; ++i) {
        ASSERT_EQ(batch->modParam("/vesk/iso/out/w" + std::to_string(i), {{"value", "b"}}), 0);
      }
      const VeskSetting::Status committed = batch->commit();
      Params out;
      ASSERT_EQ(vesk_test::readTree(other, "/vesk/iso/out/", out), 0);
      if (race.conflicts) {
        EXPECT_THAT(committed, vesk_test::IsStatus(VeskSetting::kStoreConflict,
                                                   ::testing::HasSubstr("run the batch again")));
        EXPECT_EQ(out.size(), 0u);
      } else {
        EXPECT_EQ(committed, 0) << VeskSetting::Setting::lastError();
        EXPECT_EQ(out.size(), static_cast<std::size_t>(writes));
      }
    }
  }
}

// The reads of a batch see one state however the store changes beside them: a parameter listed
// is still there to remove after another writer removed its group (never "no such group" for a
// parameter), and the commit then answers the conflict. A removal in a batch of what does not
// exist answers so, and records nothing.
TEST_F(BatchIsolation, ABatchReadsOneStateAndItsRemovalsOfWhatIsNotThereFail) {
  EtcdBackend other(options());
  ASSERT_EQ(other.modParam("/vesk/one/p", {{"value", "1"}}), 0);
  EtcdBackend store(options());
  std::unique_ptr<Batch> batch;
  ASSERT_EQ(store.beginBatch(batch), 0);
  Strings names, values;
  ASSERT_EQ(batch->getGroupParams("/vesk/one/", names, values), 0);
  EXPECT_EQ(names, Strings{"p"});
  ASSERT_EQ(other.delGroup("/vesk/one/"), 0);
  EXPECT_EQ(batch->delParam("/vesk/one/p"), 0);
  EXPECT_EQ(batch->delGroup("/vesk/none/"), VeskSetting::kStoreNoSuchGroup);
  EXPECT_EQ(batch->delParam("/vesk/one/none"), VeskSetting::kStoreNoSuchParam);
  EXPECT_EQ(batch->commit(), VeskSetting::kStoreConflict);

  ASSERT_EQ(store.beginBatch(batch), 0);
  EXPECT_EQ(batch->delGroup("/vesk/one/"), VeskSetting::kStoreNoSuchGroup);
  EXPECT_EQ(batch->delParam("/vesk/one/p"), VeskSetting::kStoreNoSuchGroup);
  EXPECT_EQ(batch->commit(), 0);
}

// A document for veskcfg import: the groups g<from>..g<to - 1> below /vesk/rep/, each with params
// parameters whose value is tag.
std::string writeDocument(const std::string& file, int from, int to, int params,
                          const std::string& tag) {
  std::string text = R"({"group": "/vesk/rep/", "groups": {)";
  for (int g = from; g < to; ++g) {
    text += (g == from ? "" : ",") + ("\"g" + std::to_string(g)) + R"(": {"params": {)";
    for (int p = 0; p < params; ++p) {
      text += (p == 0 ? "\"p" : ",\"p") + std::to_string(p) + "\": \"" + tag + "\"";
    }
    text += "}}";
  }
  text += "}}\n";
  vesk_test::writeFile(file, text);
  return file;
}

Params documentTree(int from, int to, int params, const std::string& tag) {
  Params tree;
  for (int g = from; g < to; ++g) {
    for (int p = 0; p < params; ++p) {
      tree["/vesk/rep/g" + std::to_string(g) + "/p" + std::to_string(p)] = tag;
    }
  }
  return tree;
}

// Two `import --replace` of overlapping groups run at once: each succeeds, and the store then
// holds one document whole, never parts of both. A removal of the replaced group racing a
// replace leaves the document or nothing, and neither names a parameter as a group.
TEST_F(BatchIsolation, VeskcfgReplacesRacingEachOtherOrARemovalSerialize) {
  constexpr int kParams = 10;
  const std::string first = writeDocument(folder_.file("a.json"), 0, 20, kParams, "A");
  const std::string second = writeDocument(folder_.file("b.json"), 10, 30, kParams, "B");
  EtcdBackend reader(options());
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    vesk_test::ProgramResult one, two;
    std::thread other([&] {
      two = vesk_test::runProgram(VESKCFG_PROGRAM,
                                  {"--store", location(), "import", "--replace", second});
    });
    one = vesk_test::runProgram(VESKCFG_PROGRAM,
                                {"--store", location(), "import", "--replace", first});
    other.join();
    EXPECT_EQ(one.exitStatus, 0) << one.err;
    EXPECT_EQ(two.exitStatus, 0) << two.err;
    Params tree;
    ASSERT_EQ(vesk_test::readTree(reader, "/vesk/rep/", tree), 0);
    EXPECT_TRUE(tree == documentTree(0, 20, kParams, "A") ||
                tree == documentTree(10, 30, kParams, "B"))
        << tree.size() << " parameters";
  }
  const std::string small = writeDocument(folder_.file("c.json"), 0, 1, 1, "C");
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(
        vesk_test::runProgram(VESKCFG_PROGRAM, {"--store", location(), "import", first}).exitStatus,
        0);
    vesk_test::ProgramResult replaced, removed;
    std::thread remover([&] {
      removed = vesk_test::runProgram(VESKCFG_PROGRAM, {"--store", location(), "rm", "rep"});
    });
    replaced = vesk_test::runProgram(VESKCFG_PROGRAM,
                                     {"--store", location(), "import", "--replace", small});
    remover.join();
    EXPECT_EQ(replaced.exitStatus, 0) << replaced.err;
    EXPECT_EQ(removed.exitStatus, 0) << removed.err;
    Params tree;
    ASSERT_EQ(vesk_test::readTree(reader, "/vesk/rep/", tree), 0);
    EXPECT_TRUE(tree.empty() || tree == documentTree(0, 1, 1, "C")) << tree.size();
  }
}

}  // namespace
