// The console's API over a store that keeps a history, in process (the memory store): the
// history's change sets and their pages, one change set for a diff, undoing a change set, and
// the conditional writes that the page sends, each refused with 409 when the store moved on.

#include <gtest/gtest.h>
#include <httplib.h>

#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "Setting.h"
#include "serve/ConsoleApi.h"

namespace {

using json = nlohmann::json;
using veskcfg::Caller;
using veskcfg::ConsoleApi;
using veskcfg::Reply;
using VeskSetting::Setting;

// Calls the console's handlers directly with hand-built requests, so no server runs. Writes made
// through api_ and writes made through Setting::instance() reach the same process-wide store; the
// first kind act for the caller "operator", the second for no one, and the tests mix them to get
// both kinds of history.
class ConsoleHistory : public ::testing::Test {
 protected:
  void SetUp() override {
    Setting::useBackend(nullptr);  // a fresh memory store
    api_ = std::make_unique<ConsoleApi>("memory", true);
  }
  // The backend belongs to the process and not to the fixture, so it is replaced again here;
  // otherwise later tests would find this test's params and change sets.
  void TearDown() override { Setting::useBackend(nullptr); }

  // Params become query parameters, and a body is sent as its JSON text. A null body, the default,
  // leaves the request's body empty.
  static httplib::Request request(const std::map<std::string, std::string>& params,
                                  const json& body = nullptr) {
    httplib::Request made;
    for (const auto& [name, value] : params) made.params.emplace(name, value);
    if (!body.is_null()) made.body = body.dump();
    return made;
  }
  // The answer's status and body, as plain JSON for comparisons.
  static std::pair<int, json> plain(const Reply& reply) {
    return {reply.status, json::parse(reply.body.dump())};
  }
  std::pair<int, json> put(const json& body) {
    return plain(api_->putParam(request({}, body), caller_));
  }
  std::pair<int, json> history(const std::map<std::string, std::string>& params = {}) {
    return plain(api_->history(request(params)));
  }
  // The position travels as a number in the JSON body, unlike changeSet, which takes it as text in
  // a query parameter.
  std::pair<int, json> undo(std::uint64_t position) {
    return plain(api_->undo(request({}, {{"position", position}}), caller_));
  }
  // Reads the store itself and not the API's answer, so a test sees what a write really left. A
  // failed read comes back as text, such as "code 3" for a param that is not there, so one string
  // comparison covers both outcomes.
  std::string value(const std::string& path) {
    std::string held;
    const int code = Setting::instance()->getParamValue(path, held);
    return code == VeskSetting::kStoreOk ? held : "code " + std::to_string(code);
  }

  std::unique_ptr<ConsoleApi> api_;
  const Caller caller_{true, false, "operator", ""};
};

TEST_F(ConsoleHistory, GivesChangeSetsNewestFirstWithWhoActedForWhom) {
  EXPECT_EQ(plain(api_->session(caller_)).second["conditionalWrites"], true);
  ASSERT_EQ(put({{"path", "/vesk/net/port"}, {"value", "443"}}).first, 200);
  const auto second = put({{"path", "/vesk/net/port"}, {"value", "444"}});
  ASSERT_EQ(second.first, 200);
  ASSERT_TRUE(second.second["position"].is_number());
  ASSERT_EQ(plain(api_->deleteParam(request({{"path", "/vesk/net/port"}}), caller_)).first, 200);
  // Lies outside /vesk/net/, so the history narrowed to that group gives three change sets and the
  // whole one four.
  Setting::instance()->modParam("/vesk/other/x", {{"value", "1"}});  // not acting for anyone

  const auto [status, body] = history({{"group", "/vesk/net/"}});
  ASSERT_EQ(status, 200) << body;
  const json& sets = body["changeSets"];
  ASSERT_EQ(sets.size(), 3u) << body;
  EXPECT_EQ(sets[1]["position"], second.second["position"]);
  EXPECT_GT(sets[0]["position"], sets[1]["position"]);
  // Newest first, sets[0] is the removal, sets[1] the change from 443 to 444 and sets[2] the first
  // write. A null "before" or "after" means that the param did not exist on that side of the
  // change.
  const json& unset = sets[0]["changes"][0];
  EXPECT_EQ(unset["kind"], "unset");
  EXPECT_EQ(unset["path"], "/vesk/net/port");
  EXPECT_EQ(unset["before"], "444");
  EXPECT_TRUE(unset["after"].is_null());
  EXPECT_EQ(sets[1]["changes"][0]["before"], "443");
  EXPECT_EQ(sets[1]["changes"][0]["after"], "444");
  EXPECT_TRUE(sets[2]["changes"][0]["before"].is_null());
  for (const json& set : sets) {
    EXPECT_EQ(set["author"]["actingFor"], "operator");
    EXPECT_TRUE(set["time"].is_string());
    EXPECT_EQ(set["changes"][0]["time"], set["time"]);
  }
  EXPECT_FALSE(body["more"]);
  // The whole store's history holds the write that acted for no one.
  const json all = history().second["changeSets"];
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[0]["author"]["actingFor"], "");
  // One change set, for a diff.
  const auto [one, diff] = plain(
      api_->changeSet(request({{"position", std::to_string(sets[1]["position"].get<int>())}})));
  ASSERT_EQ(one, 200);
  EXPECT_EQ(diff["changeSet"], sets[1]);
  EXPECT_EQ(plain(api_->changeSet(request({{"position", "999999"}}))).first, 404);
}

TEST_F(ConsoleHistory, PagesNeverCutAChangeSet) {
  // The three batched writes become one change set on commit, while the two after it make one
  // each: five changes in three change sets.
  Setting::beginBatch();
  for (const char* name : {"a", "b", "c"}) {
    Setting::instance()->modParam(std::string("/vesk/g/") + name, {{"value", "1"}});
  }
  ASSERT_EQ(Setting::commitBatch(), VeskSetting::kStoreOk);
  Setting::instance()->modParam("/vesk/g/d", {{"value", "1"}});
  Setting::instance()->modParam("/vesk/g/e", {{"value", "1"}});

  // Two changes a page: the newest two change sets, then the batch of three whole, then none.
  auto [status, page] = history({{"limit", "2"}});
  ASSERT_EQ(status, 200);
  ASSERT_EQ(page["changeSets"].size(), 2u);
  EXPECT_TRUE(page["more"]);
  // The right side is evaluated before the assignment, so "next" is still read from the first page
  // when it becomes the "before" of the second.
  std::tie(status, page) =
      history({{"limit", "2"}, {"before", std::to_string(page["next"].get<int>())}});
  ASSERT_EQ(page["changeSets"].size(), 1u) << page;
  // The limit counts changes but gives way to a whole change set: three come back although the
  // limit is 2.
  EXPECT_EQ(page["changeSets"][0]["changes"].size(), 3u);
  // Within a change set the changes keep the order they were made in, although the sets themselves
  // run newest first.
  const std::vector<std::string> order = {page["changeSets"][0]["changes"][0]["path"],
                                          page["changeSets"][0]["changes"][2]["path"]};
  EXPECT_EQ(order, (std::vector<std::string>{"/vesk/g/a", "/vesk/g/c"}));
  EXPECT_FALSE(page["more"]);
}

TEST_F(ConsoleHistory, UndoesAChangeSetUnlessTheStoreMovedOn) {
  ASSERT_EQ(put({{"path", "/vesk/net/port"}, {"value", "443"}}).first, 200);
  ASSERT_EQ(put({{"path", "/vesk/net/host"}, {"value", "a"}}).first, 200);
  const std::uint64_t change =
      put({{"path", "/vesk/net/port"}, {"value", "444"}}).second["position"];
  const std::uint64_t added = put({{"path", "/vesk/net/new"}, {"value", "n"}}).second["position"];

  // The later write to /vesk/net/new does not stand in the way, because only later changes to the
  // same param conflict.
  const auto [undone, answer] = undo(change);
  ASSERT_EQ(undone, 200) << answer;
  EXPECT_EQ(value("/vesk/net/port"), "443");
  EXPECT_EQ(undo(added).first, 200);
  EXPECT_EQ(value("/vesk/net/new"), "code 3");
  // The undo is a change set of its own, acting for the console's user.
  const json newest = history().second["changeSets"][0];
  EXPECT_EQ(newest["changes"][0]["kind"], "unset");
  EXPECT_EQ(newest["author"]["actingFor"], "operator");

  // Undoing what was changed since is refused whole.
  Setting::beginBatch();
  Setting::instance()->modParam("/vesk/net/port", {{"value", "1"}});
  Setting::instance()->modParam("/vesk/net/host", {{"value", "b"}});
  ASSERT_EQ(Setting::commitBatch(), VeskSetting::kStoreOk);
  // modParam's result is not used here, so the batch's position is taken from the history before
  // the next write becomes the newest.
  const std::uint64_t both = history().second["changeSets"][0]["position"];
  Setting::instance()->modParam("/vesk/net/host", {{"value", "c"}});
  const auto [refused, why] = undo(both);
  EXPECT_EQ(refused, 409) << why;
  EXPECT_EQ(why["error"]["code"], VeskSetting::kStoreConflict);
  // Only host was changed after the batch, yet port keeps the batch's value too: a conflict on one
  // param holds back the undo of both.
  EXPECT_EQ(value("/vesk/net/port"), "1");
  EXPECT_EQ(value("/vesk/net/host"), "c");
  EXPECT_EQ(undo(999999).first, 404);
}

TEST_F(ConsoleHistory, UndoesAGroupsRemoval) {
  Setting::instance()->modParam("/vesk/tls/cert", {{"value", "c"}});
  Setting::instance()->modParam("/vesk/tls/deep/key", {{"value", "k"}});
  // The removal takes the nested /vesk/tls/deep/key along in the same change set, so a single undo
  // has to bring both levels back.
  ASSERT_EQ(plain(api_->deleteGroup(request({{"path", "/vesk/tls/"}}), caller_)).first, 200);
  const std::uint64_t removal = history().second["changeSets"][0]["position"];
  ASSERT_EQ(undo(removal).first, 200);
  EXPECT_EQ(value("/vesk/tls/cert"), "c");
  EXPECT_EQ(value("/vesk/tls/deep/key"), "k");
}

TEST_F(ConsoleHistory, AValueKeptByItsDigestCannotBePutBack) {
  const std::string large(8000, 'v');
  Setting::instance()->modParam("/vesk/big/v", {{"value", large}});
  const std::uint64_t change =
      put({{"path", "/vesk/big/v"}, {"value", "small"}}).second["position"];
  // Instead of the text, "before" is an object with the value's length and its SHA-256 as 64 hex
  // digits.
  const json recorded = history().second["changeSets"][0]["changes"][0]["before"];
  EXPECT_EQ(recorded["length"], 8000);
  EXPECT_EQ(recorded["sha256"].get<std::string>().size(), 64u);
  // Nothing has touched the param since, so this is no conflict and the answer is 400, not 409: a
  // digest cannot be turned back into the value.
  EXPECT_EQ(undo(change).first, 400);
  EXPECT_EQ(value("/vesk/big/v"), "small");
}

TEST_F(ConsoleHistory, ConditionalWritesLoseWhenTheStoreMovedOn) {
  Setting::instance()->modParam("/vesk/net/port", {{"value", "443"}});
  struct Case {
    json body;
    int status;
    std::string after;
  };
  // The rows run in order on one store, and each relies on the value the row before it left. The
  // third stores "2", which the fourth matches as base64, "Mg==" being the byte "2". The last
  // gives the number 3 where the store holds the text "3", and is refused as malformed with 400,
  // not as a conflict.
  const std::vector<Case> cases = {
      {{{"path", "/vesk/net/port"}, {"value", "1"}, {"ifValue", "442"}}, 409, "443"},
      {{{"path", "/vesk/net/port"}, {"value", "1"}, {"ifAbsent", true}}, 409, "443"},
      {{{"path", "/vesk/net/port"}, {"value", "2"}, {"ifValue", "443"}}, 200, "2"},
      {{{"path", "/vesk/net/port"}, {"value", "3"}, {"ifValue", {{"base64", "Mg=="}}}}, 200, "3"},
      {{{"path", "/vesk/net/port"}, {"value", "4"}, {"ifValue", 3}}, 400, "3"},
  };
  for (const Case& c : cases) {
    const auto [status, body] = put(c.body);
    EXPECT_EQ(status, c.status) << c.body << " " << body;
    if (status == 409) {
      EXPECT_EQ(body["error"]["code"], VeskSetting::kStoreConflict);
    }
    EXPECT_EQ(value("/vesk/net/port"), c.after) << c.body;
  }
  // The other side of ifAbsent: the same condition that lost against the existing port wins on a
  // path that holds nothing.
  EXPECT_EQ(put({{"path", "/vesk/net/new"}, {"value", "n"}, {"ifAbsent", true}}).first, 200);
  EXPECT_EQ(value("/vesk/net/new"), "n");
}

}  // namespace
