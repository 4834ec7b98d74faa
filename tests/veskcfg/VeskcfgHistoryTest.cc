// veskcfg's history commands on a SQLite store, as an operator runs them: log lists who changed
// what, newest first, one change set together; diff --at, restore --at and undo go back to an
// earlier point and give the store back byte for byte as export printed it then; conflicting
// undos, points older than the history kept and change sets that do not exist are refused with
// their statuses; conditional writes racing each other let exactly one win; edit applies an
// edited document in one change set, or keeps it and changes nothing.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <future>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "SqliteBackend.h"
#include "TempFolder.h"
#include "VeskcfgOnAStore.h"

namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;
using vesk_test::ProgramResult;

class VeskcfgHistory : public VeskcfgOnAStore {
 protected:
  // The changes log --json lists, one object each, newest first.
  std::vector<json> changes(std::vector<std::string> arguments = {}) {
    arguments.insert(arguments.begin(), {"log", "--json"});
    std::istringstream lines(ok(arguments));
    std::vector<json> all;
    for (std::string line; std::getline(lines, line);) all.push_back(json::parse(line));
    return all;
  }

  // The position of the store's newest change set.
  std::string newest() {
    const std::vector<json> all = changes({"--limit", "1"});
    return all.empty() ? "0" : std::to_string(all.front()["position"].get<std::uint64_t>());
  }

  void fillSample() {
    ok({"set", "net", "port", "443"});
    ok({"set", "net", "host", "a b"});
    ok({"set", "net/tls", "cert", "/etc/net.pem"});
    ok({"set", "sys", "name", "x"});
  }

  // Makes a change of every kind: a change, a removal, a group removed, a batch of two.
  void changeEverything() {
    ok({"set", "net", "port", "444"});
    ok({"unset", "net", "host"});
    ok({"rm", "net/tls"});
    ok({"import", file("more.json", R"({"groups": {"sys": {"params": {"name": "y"}},
                                                 "new": {"params": {"a": "1"}}}})")});
  }
};

TEST_F(VeskcfgHistory, LogListsEachChangeWithItsAuthorNewestFirst) {
  ok({"set", "net", "port", "443"});
  ok({"set", "net", "port", "444"});
  ok({"import", file("two.json", R"({"params": {"a": "1", "b": "x y"}})")});
  ok({"unset", "/", "a"});
  ok({"rm", "net"});

  // POSITION  TIME  user@host veskcfg[pid]  CHANGE, newest first; the changes of one change set
  // share its position and come in the order they were made.
  const std::regex form(
      R"((\d+)  \d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z  [^@ ]+@\S+ veskcfg\[\d+\]  (.*))");
  std::vector<std::string> what;
  std::vector<unsigned long> positions;
  std::istringstream lines(ok({"log"}));
  for (std::string line; std::getline(lines, line);) {
    std::smatch parts;
    ASSERT_TRUE(std::regex_match(line, parts, form)) << line;
    positions.push_back(std::stoul(parts[1]));
    what.push_back(parts[2]);
  }
  EXPECT_EQ(what,
            (std::vector<std::string>{"unset /vesk/net/port 444", "rm /vesk/net/",
                                      "unset /vesk/a 1", "set /vesk/a 1", "set /vesk/b \"x y\"",
                                      "set /vesk/net/port 443 -> 444", "set /vesk/net/port 443"}));
  ASSERT_EQ(positions.size(), 7U);
  EXPECT_EQ(positions[0], positions[1]);
  EXPECT_EQ(positions[3], positions[4]);
  for (std::size_t i : {1, 2, 4, 5}) EXPECT_GT(positions[i], positions[i + 1]);

  // The same in JSON, with the author's parts.
  const std::vector<json> all = changes();
  ASSERT_EQ(all.size(), 7U);
  EXPECT_EQ(all[5]["kind"], "set");
  EXPECT_EQ(all[5]["path"], "/vesk/net/port");
  EXPECT_EQ(all[5]["before"], "443");
  EXPECT_EQ(all[5]["after"], "444");
  EXPECT_EQ(all[6]["before"], nullptr);
  EXPECT_EQ(all[1]["kind"], "rm");
  EXPECT_EQ(all[5]["author"]["program"], "veskcfg");
  EXPECT_GT(all[5]["author"]["pid"].get<long>(), 0);
  EXPECT_NE(all[5]["author"]["pid"], all[6]["author"]["pid"]);

  // The filters: a group, a limit (the newest), the ends of a range, an author.
  EXPECT_EQ(changes({"/"}).size(), 7U);
  EXPECT_EQ(changes({"net"}).size(), 4U);
  const std::vector<json> newestTwo = changes({"--limit", "2"});
  ASSERT_EQ(newestTwo.size(), 2U);
  EXPECT_EQ(newestTwo[1]["kind"], "rm");
  const std::string importAt = std::to_string(all[3]["position"].get<unsigned long>());
  EXPECT_EQ(changes({"--since", importAt}).size(), 5U);
  EXPECT_EQ(changes({"--until", importAt}).size(), 4U);
  EXPECT_EQ(changes({"--since", importAt, "--until", importAt}).size(), 2U);
  EXPECT_EQ(changes({"--until", "2000-01-01"}).size(), 0U);
  EXPECT_EQ(changes({"--since", "2000-01-01T00:00:00Z"}).size(), 7U);
  EXPECT_EQ(changes({"--since", all[3]["time"].get<std::string>()}).size(), 5U);
  EXPECT_EQ(changes({"--author", all[0]["author"]["user"].get<std::string>()}).size(), 7U);
  EXPECT_EQ(changes({"--author", "nobody-such"}).size(), 0U);

  // A limit is a count of changes above 0; anything else is wrong usage, said in those words.
  for (const char* limit : {"0", "-3", "x", "1.5", "99999999999999999999999"}) {
    const ProgramResult refused = onStore({"log", "--limit", limit});
    EXPECT_EQ(refused.exitStatus, 2) << limit;
    EXPECT_THAT(refused.err, HasSubstr(std::string("--limit: \"") + limit +
                                       "\" is not a number of changes above 0"));
    EXPECT_EQ(refused.out, "") << limit;
  }
}

TEST_F(VeskcfgHistory, DiffAtShowsWhatChangedSinceAPoint) {
  fillSample();
  const std::string then = newest();
  const ProgramResult none = onStore({"diff", "--at", then});
  EXPECT_EQ(none.exitStatus, 0) << none.err;
  EXPECT_EQ(none.out, "no differences\n");
  changeEverything();
  // A change that is undone again is no difference.
  ok({"set", "sys", "tmp", "1"});
  ok({"unset", "sys", "tmp"});
  const ProgramResult since = onStore({"diff", "--at", then});
  EXPECT_EQ(since.exitStatus, 1) << since.err;
  EXPECT_EQ(since.out,
            "- /vesk/net/host\n~ /vesk/net/port 443 -> 444\n- /vesk/net/tls/cert\n"
            "+ /vesk/new/a=1\n~ /vesk/sys/name x -> y\n"
            "1 added, 2 changed, 2 removed since position " +
                then + "\n");
  const ProgramResult narrowed = onStore({"diff", "--at", then, "sys"});
  EXPECT_EQ(narrowed.out,
            "~ /vesk/sys/name x -> y\n0 added, 1 changed, 0 removed since position " + then + "\n");
}

TEST_F(VeskcfgHistory, RestoreAtAndUndoGiveTheStoreBackByteForByte) {
  fillSample();
  const std::string whole = ok({"export"});
  const std::string then = newest();
  changeEverything();
  const std::string changed = ok({"export"});

  // restore --at: the whole store as it was, as one change set of its own.
  const ProgramResult dry = onStore({"restore", "--at", then, "--dry-run"});
  EXPECT_EQ(dry.exitStatus, 1);
  EXPECT_EQ(ok({"export"}), changed);
  const ProgramResult restored = onStore({"restore", "--at", then});
  ASSERT_EQ(restored.exitStatus, 0) << restored.err;
  EXPECT_EQ(ok({"export"}), whole);
  const std::vector<json> restore = changes({"--since", newest()});
  ASSERT_GT(restore.size(), 1U);
  for (const json& change : restore) EXPECT_EQ(change["position"], restore[0]["position"]);
  EXPECT_THAT(restored.err, HasSubstr("(change set " + newest() + ")"));

  // undo of that restore brings the changed store back; undo of the undo the first one.
  const std::string restoreAt = newest();
  ASSERT_EQ(onStore({"undo", restoreAt}).exitStatus, 0);
  EXPECT_EQ(ok({"export"}), changed);
  ASSERT_EQ(onStore({"undo", newest()}).exitStatus, 0);
  EXPECT_EQ(ok({"export"}), whole);

  // A point as a time: the newest change set at or before it.
  const std::string time = changes({"--limit", "1"})[0]["time"];
  ok({"set", "sys", "name", "later"});
  ok({"set", "other", "p", "1"});
  ASSERT_EQ(onStore({"restore", "--at", time, "sys"}).exitStatus, 0);
  EXPECT_EQ(ok({"get", "sys", "name"}), "x\n");
  EXPECT_EQ(ok({"get", "other", "p"}), "1\n");  // outside the group restored
}

TEST_F(VeskcfgHistory, UndoRefusesWhatLaterChangesTouchedUnlessForced) {
  ok({"set", "net", "port", "443"});
  ok({"set", "net", "host", "h"});
  const std::string first = newest();
  ok({"set", "net", "port", "444"});
  ok({"set", "net", "port", "445"});  // touches what change set `first - 1` set, not `first`

  const ProgramResult undone = onStore({"undo", first});
  EXPECT_EQ(undone.exitStatus, 0) << undone.err;
  EXPECT_EQ(onStore({"get", "net", "host"}).exitStatus, 1);

  const std::string portSet = changes({"--until", first, "net"}).back()["position"].dump();
  const ProgramResult refused = onStore({"undo", portSet});
  EXPECT_EQ(refused.exitStatus, 3);
  EXPECT_THAT(refused.err, HasSubstr("/vesk/net/port"));
  EXPECT_THAT(refused.err, HasSubstr("--force"));
  EXPECT_EQ(ok({"get", "net", "port"}), "445\n");
  ASSERT_EQ(onStore({"undo", "--force", portSet}).exitStatus, 0);
  EXPECT_EQ(onStore({"get", "net", "port"}).exitStatus, 1);  // as before it was set

  // Change sets that do not exist.
  for (const std::string& missing :
       {std::string("0"), std::to_string(std::stoul(newest()) + 100)}) {
    const ProgramResult result = onStore({"undo", missing});
    EXPECT_EQ(result.exitStatus, 1) << missing;
    EXPECT_THAT(result.err, HasSubstr("no change set " + missing));
  }
}

TEST_F(VeskcfgHistory, APointOlderThanTheHistoryKeptIsRefusedNamingTheOldest) {
  ok({"set", "a", "p", "0"});
  const std::string first = newest();
  {
    std::shared_ptr<VeskSetting::SqliteBackend> store;
    ASSERT_EQ(VeskSetting::SqliteBackend::open(store_, store), 0);
    VeskSetting::HistoryRetention retention;
    retention.maxChanges = 3;
    ASSERT_EQ(store->setHistoryRetention(retention), 0);
  }
  for (int i = 1; i <= 10; ++i) ok({"set", "a", "p", std::to_string(i)});
  VeskSetting::HistoryBounds bounds;
  {
    std::shared_ptr<VeskSetting::SqliteBackend> store;
    ASSERT_EQ(VeskSetting::SqliteBackend::open(store_, store), 0);
    ASSERT_EQ(store->historyBounds(bounds), 0);
  }
  ASSERT_GT(bounds.oldest, std::stoul(first));
  const std::string oldest = "position " + std::to_string(bounds.oldest);
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"restore", "--at", first},
        {"diff", "--at", first},
        {"restore", "--at", "2000-01-01"},
        {"undo", first}}) {
    SCOPED_TRACE(::testing::PrintToString(arguments));
    const ProgramResult result = onStore(arguments);
    EXPECT_EQ(result.exitStatus, 3);
    EXPECT_THAT(result.err, HasSubstr(oldest));
  }
  // The change set at the oldest point is itself gone: undo says which ones it still has.
  const ProgramResult atOldest = onStore({"undo", std::to_string(bounds.oldest)});
  EXPECT_EQ(atOldest.exitStatus, 3);
  EXPECT_THAT(atOldest.err, HasSubstr("the history keeps the change sets after " + oldest));
  EXPECT_EQ(ok({"get", "a", "p"}), "10\n");
  // The oldest point kept can be gone back to.
  ASSERT_EQ(onStore({"restore", "--at", std::to_string(bounds.oldest)}).exitStatus, 0);
}

// A value longer than the history's bound is kept by its digest alone: shown as such, and never
// written back as a value.
TEST_F(VeskcfgHistory, AValueKeptByItsDigestIsShownButNeverWrittenBack) {
  const std::string big(VeskSetting::HistoryRetention().maxValueBytes + 1, 'v');
  ok({"set", "a", "big", big});
  const std::string then = newest();
  ok({"set", "a", "big", "small"});
  const ProgramResult diff = onStore({"diff", "--at", then});
  EXPECT_EQ(diff.exitStatus, 1);
  EXPECT_THAT(diff.out,
              ::testing::MatchesRegex("~ /vesk/a/big <sha256:[0-9a-f]{64}, " +
                                      std::to_string(big.size()) + " bytes> -> small\n.*"));
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"restore", "--at", then}, {"undo", newest()}}) {
    const ProgramResult refused = onStore(arguments);
    EXPECT_EQ(refused.exitStatus, 3) << arguments[0];
    EXPECT_THAT(refused.err, HasSubstr("/vesk/a/big"));
    EXPECT_THAT(refused.err, HasSubstr("digest"));
  }
  EXPECT_EQ(ok({"get", "a", "big"}), "small\n");
}

TEST_F(VeskcfgHistory, ConditionalWritesRacingLetExactlyOneWin) {
  ok({"set", "race", "p", "0"});
  constexpr int kWriters = 8;
  std::vector<std::future<ProgramResult>> writers;
  for (int i = 1; i <= kWriters; ++i) {
    writers.push_back(std::async(std::launch::async, [this, i] {
      return onStore({"set", "--if-value", "0", "race", "p", std::to_string(i)});
    }));
  }
  int winners = 0;
  std::string winner;
  for (int i = 1; i <= kWriters; ++i) {
    const ProgramResult result = writers[i - 1].get();
    if (result.exitStatus == 0) {
      ++winners;
      winner = std::to_string(i);
    } else {
      EXPECT_EQ(result.exitStatus, 4) << result.err;
      EXPECT_THAT(result.err, HasSubstr("error 5006"));
    }
  }
  EXPECT_EQ(winners, 1);
  EXPECT_EQ(ok({"get", "race", "p"}), winner + "\n");

  // unset, set --if-absent, and import --if-unchanged-since: refused with 4 and nothing changed
  // when the store moved on; done when it did not.
  EXPECT_EQ(onStore({"unset", "--if-value", "0", "race", "p"}).exitStatus, 4);
  EXPECT_EQ(onStore({"set", "--if-absent", "race", "p", "9"}).exitStatus, 4);
  EXPECT_EQ(ok({"get", "race", "p"}), winner + "\n");
  EXPECT_EQ(onStore({"set", "--if-absent", "race", "q", "9"}).exitStatus, 0);
  EXPECT_EQ(onStore({"unset", "--if-value", winner, "race", "p"}).exitStatus, 0);
  const std::string at = newest();
  const std::string document =
      file("doc.json", R"({"group": "/vesk/race/", "params": {"p": "7"}})");
  ok({"set", "race", "q", "10"});
  EXPECT_EQ(onStore({"import", "--if-unchanged-since", at, document}).exitStatus, 4);
  EXPECT_EQ(onStore({"get", "race", "p"}).exitStatus, 1);
  // A change elsewhere does not count against the group.
  ok({"set", "elsewhere", "x", "1"});
  const ProgramResult imported = onStore({"import", "--if-unchanged-since", newest(), document});
  EXPECT_EQ(imported.exitStatus, 0) << imported.err;
  EXPECT_EQ(ok({"get", "race", "p"}), "7\n");
}

// An editor that runs a shell script on the file it is given.
std::map<std::string, std::string> editor(const std::string& script) {
  return {{"VISUAL", ""}, {"EDITOR", "sh " + script}};
}

TEST_F(VeskcfgHistory, EditAppliesTheEditedDocumentInOneChangeSetOrKeepsIt) {
  fillSample();
  const std::string before = newest();
  const std::string replace =
      file("replace.sh", "sed -i -e 's/443/444/' -e '/\"host\"/d' \"$1\"\n");
  const ProgramResult edited = onStore({"edit", "net"}, "", editor(replace));
  ASSERT_EQ(edited.exitStatus, 0) << edited.err;
  EXPECT_EQ(ok({"get", "net", "port"}), "444\n");
  EXPECT_EQ(onStore({"get", "net", "host"}).exitStatus, 1);
  const std::vector<json> made = changes({"--since", std::to_string(std::stoul(before) + 1)});
  ASSERT_EQ(made.size(), 2U);
  EXPECT_EQ(made[0]["position"], made[1]["position"]);

  // Left as it was: nothing changes. Not a document: reported, kept, nothing changes.
  const std::string unchanged = newest();
  EXPECT_EQ(onStore({"edit", "net"}, "", editor(file("keep.sh", "true\n"))).exitStatus, 0);
  const ProgramResult broken =
      onStore({"edit", "net"}, "", editor(file("break.sh", "echo '{\"params\": ' > \"$1\"\n")));
  EXPECT_EQ(broken.exitStatus, 3);
  std::smatch kept;
  ASSERT_TRUE(std::regex_search(broken.err, kept, std::regex("kept in (\\S+)"))) << broken.err;
  EXPECT_EQ(vesk_test::readFile(kept[1]), "{\"params\": \n");
  std::remove(kept[1].str().c_str());
  EXPECT_EQ(newest(), unchanged);
  // An editor that removed the document leaves nothing to keep, and the failure says so.
  const ProgramResult removed =
      onStore({"edit", "net"}, "", editor(file("remove.sh", "rm -f \"$1\"\n")));
  EXPECT_EQ(removed.exitStatus, 3);
  EXPECT_THAT(removed.err, HasSubstr("the editor removed the document; nothing changed"));
  EXPECT_THAT(removed.err, Not(HasSubstr("kept in")));
  // Nor does a document that could not be written out in the first place.
  std::map<std::string, std::string> nowhere = editor(file("never.sh", "true\n"));
  nowhere["TMPDIR"] = folder_.file("no-such-folder");
  const ProgramResult unwritten = onStore({"edit", "net"}, "", nowhere);
  EXPECT_EQ(unwritten.exitStatus, 3);
  EXPECT_THAT(unwritten.err, HasSubstr("cannot create a file in"));
  EXPECT_THAT(unwritten.err, Not(HasSubstr("kept in")));
  EXPECT_EQ(newest(), unchanged);

  // The store moved on while the editor was open: nothing applied, the edit kept.
  const std::string racing =
      file("race.sh",
           "\"$VESKCFG\" --store \"$STORE\" set net/tls cert other && sed -i s/444/445/ \"$1\"\n");
  std::map<std::string, std::string> environment = editor(racing);
  environment["VESKCFG"] = VESKCFG_PROGRAM;
  environment["STORE"] = store_;
  const ProgramResult moved = onStore({"edit", "net"}, "", environment);
  EXPECT_EQ(moved.exitStatus, 4) << moved.err;
  ASSERT_TRUE(std::regex_search(moved.err, kept, std::regex("kept in (\\S+)"))) << moved.err;
  EXPECT_THAT(vesk_test::readFile(kept[1]), HasSubstr("445"));
  std::remove(kept[1].str().c_str());
  EXPECT_EQ(ok({"get", "net", "port"}), "444\n");
  EXPECT_EQ(ok({"get", "net/tls", "cert"}), "other\n");
}

}  // namespace
