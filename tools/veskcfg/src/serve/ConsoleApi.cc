/*
 * Turns console requests into reads and writes of the settings store and shapes the results as
 * JSON. Handlers check paths and numbers before they call the store, and a store code other than
 * kStoreOk goes out through failure(). The tree walks read under a Snapshot, and names that are
 * not UTF-8 are answered in base64. Writes hold a Batch object, which names the acting user for
 * the thread and drops whatever was not committed, and then answer positionJson(). Nothing passes
 * from one request to the next in the object itself, whose fields are set by the constructor
 * alone.
 */
#include "serve/ConsoleApi.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <deque>
#include <list>
#include <map>
#include <utility>
#include <vector>

#include "Base64.h"
#include "ByteText.h"
#include "GroupTree.h"
#include "JsonDocument.h"
#include "Setting.h"
#include "StoreCode.h"
#include "serve/HistoryJson.h"
#include "serve/StoreAnswer.h"

namespace veskcfg {
namespace {

using json = nlohmann::json;
using ordered = nlohmann::ordered_json;
using namespace VeskSetting;

// The path checks below compare the first 6 bytes, the length of this text, so another root needs
// those numbers changed as well.
constexpr const char* kRoot = "/vesk/";

// Status and body come from the same store code, so they cannot disagree. Callers pass "" as path
// where they name no single group or parameter.
Reply failure(int storeCode, const std::string& path) {
  return {httpStatusOf(storeCode), storeError(storeCode, path)};
}

Reply badRequest(const std::string& text) { return {400, requestError(text)}; }

// An empty path fails the comparison, so back() is not reached on an empty string. "/vesk/" and
// "/vesk/net/" pass and "/vesk/net" does not: the closing slash is what tells a group from a
// parameter.
bool isGroupPath(const std::string& path) {
  return path.compare(0, 6, kRoot) == 0 && path.back() == '/';
}

// Looser than isWritableParamPath: "/vesk//x" passes here, so a read or a delete can still name a
// parameter that putParam would refuse to write.
bool isParamPath(const std::string& path) {
  return path.size() > 6 && path.compare(0, 6, kRoot) == 0 && path.back() != '/';
}

// Whether a parameter path may be written from the console: every name below the root is
// neither empty nor holds a NUL byte. The platform's configuration interface, and so veskcfg's
// listings, carry names as NUL-terminated strings: a name with a NUL would list as another name
// (and a group so named as a second group of the same name), and an empty one as no name at all.
bool isWritableParamPath(const std::string& path) {
  if (!isParamPath(path) || path.find('\0') != std::string::npos) return false;
  // The search starts at index 5, the root's own closing slash, so that "/vesk//x" is caught as
  // well as "/vesk/a//b".
  return path.find("//", std::char_traits<char>::length(kRoot) - 1) == std::string::npos;
}

// The query parameter name of request, or "" (absent and empty are the same to every caller).
std::string query(const httplib::Request& request, const char* name) {
  return request.has_param(name) ? request.get_param_value(name) : std::string();
}

// A number of a query parameter: fallback when absent, false when it is no number.
bool queryNumber(const httplib::Request& request, const char* name, std::uint64_t fallback,
                 std::uint64_t& number) {
  const std::string text = query(request, name);
  // Set first, so that number has a defined value on every way out, a false one included.
  number = fallback;
  if (text.empty()) return true;
  // Nineteen digits cannot overflow: 9999999999999999999 is below 2^64, about 1.8e19, while twenty
  // digits may pass it. A longer text is refused even if its first digits are zeros.
  if (text.size() > 19) return false;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  number = value;
  return true;
}

// The bytes of a JSON member that holds text: a string or {"base64": ...}.
bool bytesOf(const json& member, std::string& bytes) {
  if (member.is_string()) {
    bytes = member.get<std::string>();
    return true;
  }
  // The object must hold "base64" and nothing else, so {"base64": "AA==", "x": 1} is refused
  // rather than half read. This form carries bytes that a JSON string cannot, such as those that
  // are not UTF-8.
  if (member.is_object() && member.size() == 1 && member.contains("base64") &&
      member["base64"].is_string()) {
    return VeskSetting::base64Decode(member["base64"].get<std::string>(), bytes);
  }
  return false;
}

bool parseBody(const httplib::Request& request, json& body, std::string& error) {
  try {
    body = json::parse(request.body);
  } catch (const json::parse_error&) {
    error = "the body is not JSON";
    return false;
  }
  // Callers look members up by name, so valid JSON of another shape, such as [1], has to stop
  // here.
  if (!body.is_object()) {
    error = "the body is not a JSON object";
    return false;
  }
  return true;
}

// Pins one state for the calling thread's reads while it lives.
class Snapshot {
 public:
  Snapshot() : code_(Setting::beginSnapshot()) {}
  ~Snapshot() {
    // A begin that failed is not paired with an end.
    if (code_ == kStoreOk) Setting::endSnapshot();
  }
  Snapshot(const Snapshot&) = delete;
  Snapshot& operator=(const Snapshot&) = delete;
  int code() const { return code_; }

 private:
  int code_;
};

// The calling thread's batch, discarded unless committed, written on behalf of user.
class Batch {
 public:
  // The user is set for the whole thread and cleared by the destructor, so that a worker's next
  // request does not write under this name.
  explicit Batch(const std::string& user) { Setting::actingFor(user); }
  ~Batch() {
    // Every early return between begin() and commit() ends here, which is how a handler that fails
    // halfway leaves the store unchanged.
    if (open_) Setting::abortBatch();
    Setting::actingFor("");
  }
  Batch(const Batch&) = delete;
  Batch& operator=(const Batch&) = delete;
  int begin() {
    const int code = Setting::beginBatch();
    open_ = code == kStoreOk;
    return code;
  }
  int commit() {
    // Cleared before the commit, so that the destructor does not abort a batch whose commit was
    // already tried, whether or not it went through.
    open_ = false;
    return Setting::commitBatch();
  }

 private:
  bool open_ = false;
};

// Asks for the last commit, so it belongs directly after a write that succeeded.
ordered positionJson() {
  const Position position = Setting::lastCommitPosition();
  if (position == kNoPosition) return {{"position", nullptr}};
  return {{"position", position}};
}

// Whether the store takes conditions on a batch: a probe that changes nothing.
bool storeTakesConditions() {
  if (Setting::beginBatch() != kStoreOk) return false;
  Precondition probe;
  probe.kind = Precondition::Kind::kAbsent;
  probe.path = "/vesk/.console-probe";
  const int code = Setting::expect(probe);
  Setting::abortBatch();
  // A conflict is a yes too: the store judged the condition and found the probe's parameter
  // present. The batch has been aborted by then in either case.
  return code == kStoreOk || code == kStoreConflict;
}

// Adds the body's condition, if any, on the parameter at path to the open batch. kStoreOk, or
// the store's code; error is set instead for a condition that is not of the API's form.
int addCondition(const json& body, const std::string& path, std::string& error) {
  Precondition condition;
  condition.path = path;
  // "ifValue" wins when both members are given. "ifAbsent" counts only when it is exactly true;
  // with false the write goes ahead without a condition.
  if (body.contains("ifValue")) {
    condition.kind = Precondition::Kind::kValueIs;
    if (!bytesOf(body["ifValue"], condition.value)) {
      error = "\"ifValue\" is neither a string nor {\"base64\": ...}";
      // This code only keeps the caller from going on to the write. The caller must look at error
      // before the code, because the answer is a 400 with that text and not a store failure.
      return kStoreBadPath;
    }
  } else if (body.contains("ifAbsent") && body["ifAbsent"] == true) {
    condition.kind = Precondition::Kind::kAbsent;
  } else {
    return kStoreOk;
  }
  return Setting::expect(condition);
}

// Compares byte by byte. The casts are needed because tolower is undefined for negative values,
// which bytes above 0x7f become where char is signed. An empty needle would match everything, so
// search refuses an empty "q" beforehand.
bool containsFolded(const std::string& haystack, const std::string& needle) {
  const auto fold = [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) ==
           std::tolower(static_cast<unsigned char>(b));
  };
  return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end(), fold) !=
         haystack.end();
}

}  // namespace

ConsoleApi::ConsoleApi(std::string store, bool writable)
    : store_(std::move(store)), writable_(writable) {
  // The probe opens a batch, so it is made for a writable console only; a read-only one reports
  // conditionalWrites as false whatever the store can do.
  if (writable_) conditional_ = storeTakesConditions();
}

Reply ConsoleApi::session(const Caller& caller) const {
  ordered body = {{"user", textJson(caller.user)},
                  {"writable", writable_},
                  {"conditionalWrites", conditional_},
                  {"store", textJson(store_)}};
  // A caller signed in by the header gets no CSRF token, as its changes are not asked for one.
  if (caller.byCookie) body["csrf"] = caller.csrf;
  return {200, body};
}

Reply ConsoleApi::refuseReadOnly() const {
  return {403, requestError("the console is read-only; start it with --writable to change the "
                            "store")};
}

// Answers one page of the group's parameters and all its direct subgroups; "limit" counts the
// parameters alone. The next page is asked for with "after" set to the last name of this one. With
// names a, b, c and limit 2, the first answer holds a and b with more true, and after=b then gives
// c with more false.
Reply ConsoleApi::group(const httplib::Request& request) {
  const std::string path = request.has_param("path") ? query(request, "path") : kRoot;
  if (!isGroupPath(path)) return badRequest("\"path\" is not a group path (/vesk/.../)");
  std::uint64_t limit = 0;
  if (!queryNumber(request, "limit", kDefaultPageParams, limit) || limit == 0 ||
      limit > kMaxPageParams) {
    return badRequest("\"limit\" is not a number from 1 to " + std::to_string(kMaxPageParams));
  }
  const std::string after = query(request, "after");
  std::list<std::string> groups, names, values;
  {
    // The lists are the handler's own, so the snapshot can end with this block, before the JSON is
    // built.
    Snapshot snapshot;
    int code = Setting::instance()->getGroupSubGroups(path, groups);
    if (code == kStoreOk) code = Setting::instance()->getGroupParams(path, names, values);
    if (code != kStoreOk) return failure(code, path);
  }
  ordered body = {{"group", textJson(path)}};
  ordered params = ordered::object(), binaryParams = ordered::object();
  std::size_t given = 0;
  bool more = false;
  // The value at each place belongs to the name at the same place, so both iterators step together
  // in the loop header, which also runs for names skipped by "continue".
  auto value = values.begin();
  for (auto name = names.begin(); name != names.end(); ++name, ++value) {
    // This skips by byte order, so paging counts on the listing coming in that same order;
    // otherwise names would be lost or repeated between pages.
    if (!after.empty() && *name <= after) continue;
    // Tested before the name is taken, so more becomes true only if a further name exists, not
    // when the page is just exactly full.
    if (given == limit) {
      more = true;
      break;
    }
    ++given;
    // dump() throws on a string that is not UTF-8, keys included, so such a name goes into
    // binaryParams by its base64 form.
    if (isUtf8(*name)) {
      params[*name] = textJson(*value);
    } else {
      binaryParams[VeskSetting::base64Encode(*name)] = textJson(*value);
    }
  }
  body["params"] = std::move(params);
  if (!binaryParams.empty()) body["binaryParams"] = std::move(binaryParams);
  ordered subGroups = ordered::object(), binaryGroups = ordered::object();
  for (const std::string& groupPath : groups) {
    // Cuts off the parent's path and the closing slash: for "/vesk/net/" below "/vesk/" the length
    // is 10 - 6 - 1 = 3, which leaves "net".
    const std::string name = groupPath.substr(path.size(), groupPath.size() - path.size() - 1);
    if (isUtf8(name)) {
      subGroups[name] = ordered::object();
    } else {
      binaryGroups[VeskSetting::base64Encode(name)] = ordered::object();
    }
  }
  body["groups"] = std::move(subGroups);
  if (!binaryGroups.empty()) body["binaryGroups"] = std::move(binaryGroups);
  body["more"] = more;
  return {200, std::move(body)};
}

Reply ConsoleApi::param(const httplib::Request& request) {
  const std::string path = query(request, "path");
  if (!isParamPath(path)) return badRequest("\"path\" is not a parameter path (/vesk/.../NAME)");
  std::string value;
  const int code = Setting::instance()->getParamValue(path, value);
  if (code != kStoreOk) return failure(code, path);
  return {200, {{"path", textJson(path)}, {"value", textJson(value)}}};
}

// Walks the tree breadth first, a parent before its subgroups, with one snapshot held over the
// whole walk so that all groups show the same moment. A group that cannot be read fails the whole
// export rather than leaving a gap in the document.
Reply ConsoleApi::exportGroup(const httplib::Request& request) {
  const std::string path = request.has_param("group") ? query(request, "group") : kRoot;
  if (!isGroupPath(path)) return badRequest("\"group\" is not a group path (/vesk/.../)");
  Snapshot snapshot;
  if (snapshot.code() != kStoreOk) return failure(snapshot.code(), path);
  std::vector<GroupEntry> entries;
  std::deque<std::string> pending = {path};
  while (!pending.empty()) {
    GroupEntry entry;
    // Moved out before pop_front() destroys the element.
    entry.path = std::move(pending.front());
    pending.pop_front();
    std::list<std::string> groups, names, values;
    int code = Setting::instance()->getGroupSubGroups(entry.path, groups);
    if (code == kStoreOk) code = Setting::instance()->getGroupParams(entry.path, names, values);
    if (code != kStoreOk) return failure(code, entry.path);
    auto value = values.begin();
    for (auto& name : names) entry.params.push_back({std::move(name), std::move(*value++)});
    for (const std::string& group : groups) {
      // The entry keeps the bare name, while the queue needs the full path to list the subgroup
      // later.
      entry.subGroups.push_back(
          group.substr(entry.path.size(), group.size() - entry.path.size() - 1));
      pending.push_back(group);
    }
    entries.push_back(std::move(entry));
  }
  return {200, exportDocument(entries)};
}

// Tests the full path as well as the value, so q=net finds every parameter below "/vesk/net/". The
// walk is breadth first, so a search that is cut short has covered the levels nearest to the
// starting group.
Reply ConsoleApi::search(const httplib::Request& request) {
  const std::string text = query(request, "q");
  const std::string path = request.has_param("group") ? query(request, "group") : kRoot;
  if (text.empty()) return badRequest("\"q\" is empty");
  if (!isGroupPath(path)) return badRequest("\"group\" is not a group path (/vesk/.../)");
  std::uint64_t limit = 0;
  if (!queryNumber(request, "limit", 100, limit) || limit == 0 || limit > kMaxSearchMatches) {
    return badRequest("\"limit\" is not a number from 1 to " + std::to_string(kMaxSearchMatches));
  }
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kSearchBudgetMs);
  Snapshot snapshot;
  if (snapshot.code() != kStoreOk) return failure(snapshot.code(), path);
  ordered matches = ordered::array();
  std::deque<std::string> pending = {path};
  bool complete = true;
  while (!pending.empty()) {
    // Looked at between groups, so a group once begun is compared to its end or to the match
    // limit. A group is still pending here, so stopping leaves something unsearched and complete
    // must be false.
    if (matches.size() >= limit || std::chrono::steady_clock::now() >= deadline) {
      complete = false;
      break;
    }
    const std::string group = std::move(pending.front());
    pending.pop_front();
    std::list<std::string> groups, names, values;
    int code = Setting::instance()->getGroupSubGroups(group, groups);
    if (code == kStoreOk) code = Setting::instance()->getGroupParams(group, names, values);
    // A subgroup that was listed but is no longer found is passed over; for the group that the
    // caller named, the same code is an error.
    if (code == kStoreNoSuchGroup && group != path) continue;
    if (code != kStoreOk) return failure(code, group);
    auto value = values.begin();
    for (auto name = names.begin(); name != names.end(); ++name, ++value) {
      const std::string full = group + *name;
      if (!containsFolded(full, text) && !containsFolded(*value, text)) continue;
      // Only a further match beyond the limit gets here, so a search whose last group fills the
      // limit exactly still answers complete. The break leaves the inner loop alone; the test at
      // the top ends the walk if groups are pending.
      if (matches.size() >= limit) {
        complete = false;
        break;
      }
      matches.push_back({{"path", textJson(full)}, {"value", textJson(*value)}});
    }
    for (auto& sub : groups) pending.push_back(std::move(sub));
  }
  return {200, {{"matches", std::move(matches)}, {"complete", complete}}};
}

// Pages through the history in whole change sets: "before" can name only a position, so the rest
// of a change set cut in the middle could never be asked for.
Reply ConsoleApi::history(const httplib::Request& request) {
  HistoryQuery historyQuery;
  historyQuery.groupPath = request.has_param("group") ? query(request, "group") : kRoot;
  if (!isGroupPath(historyQuery.groupPath)) {
    return badRequest("\"group\" is not a group path (/vesk/.../)");
  }
  std::uint64_t limit = 0, before = 0;
  if (!queryNumber(request, "limit", 200, limit) || limit == 0 || limit > 5000) {
    return badRequest("\"limit\" is not a number from 1 to 5000");
  }
  if (!queryNumber(request, "before", 0, before)) return badRequest("\"before\" is no position");
  // "before" leaves its own position out while until includes it: before=9 reads from position 8
  // down. Zero stands for no bound.
  if (before != 0) historyQuery.until = before - 1;
  historyQuery.newestFirst = true;
  // The one extra entry shows whether anything is left beyond the page.
  historyQuery.limit = static_cast<std::size_t>(limit) + 1;
  std::vector<HistoryEntry> entries;
  int code = Setting::history(historyQuery, entries);
  if (code != kStoreOk) return failure(code, historyQuery.groupPath);
  bool more = entries.size() > limit;
  // With limit 3, four entries are read. For positions 9, 9, 8, 8 both entries of 8 are dropped,
  // the page holds change set 9, and "next" is 9, from which the following request starts at 8.
  if (more) {
    // The last change set may be cut: leave it to the next page, unless it is the only one.
    const Position cut = entries.back().position;
    while (!entries.empty() && entries.back().position == cut) entries.pop_back();
    if (entries.empty()) {
      // Everything read belonged to one change set larger than the limit. It is read again by
      // itself with limit 0 and sent out past the requested limit, since an empty page would give
      // the client no position to go on from.
      historyQuery.since = historyQuery.until = cut;
      historyQuery.limit = 0;
      code = Setting::history(historyQuery, entries);
      if (code != kStoreOk) return failure(code, historyQuery.groupPath);
      HistoryQuery rest = historyQuery;
      rest.since = 0;
      rest.until = cut - 1;
      // One older entry is enough to tell that another page follows.
      rest.limit = 1;
      std::vector<HistoryEntry> older;
      more = Setting::history(rest, older) == kStoreOk && !older.empty();
    }
  }
  // Newest change set first, each one's changes in their order.
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    return a.position != b.position ? a.position > b.position : a.index < b.index;
  });
  ordered body = {{"group", textJson(historyQuery.groupPath)},
                  {"changeSets", changeSetsJson(entries)},
                  {"more", more}};
  // After the sort the last entry has the lowest position of the page, so passing it back as
  // "before" goes on right below it.
  if (more && !entries.empty()) body["next"] = entries.back().position;
  return {200, std::move(body)};
}

Reply ConsoleApi::changeSet(const httplib::Request& request) {
  std::uint64_t position = 0;
  if (!queryNumber(request, "position", 0, position) || position == 0) {
    return badRequest("\"position\" is not a position above 0");
  }
  HistoryQuery historyQuery;
  historyQuery.since = historyQuery.until = position;
  std::vector<HistoryEntry> entries;
  const int code = Setting::history(historyQuery, entries);
  if (code != kStoreOk) return failure(code, "");
  // Must come before front() below, which needs at least one change set. As since equals until,
  // the entries all belong to this one position.
  if (entries.empty()) {
    return {404, requestError("the history holds no change set at position " +
                              std::to_string(position))};
  }
  return {200, {{"changeSet", changeSetsJson(entries).front()}}};
}

Reply ConsoleApi::putParam(const httplib::Request& request, const Caller& caller) {
  if (!writable_) return refuseReadOnly();
  json body;
  std::string error, path, value;
  if (!parseBody(request, body, error)) return badRequest(error);
  if (!body.contains("path") || !bytesOf(body["path"], path) || !isParamPath(path)) {
    return badRequest("\"path\" is not a parameter path (/vesk/.../NAME)");
  }
  // Tested apart from isParamPath so that the answer can tell the caller what is wrong with the
  // name.
  if (!isWritableParamPath(path)) {
    return badRequest(
        "\"path\" holds an empty name or a name with a NUL byte, which the "
        "configuration interface cannot carry");
  }
  if (!body.contains("value") || !bytesOf(body["value"], value)) {
    return badRequest("\"value\" is neither a string nor {\"base64\": ...}");
  }
  // From here each step runs only while code is kStoreOk, in the order begin, condition, write,
  // commit; a failing step skips the rest and the destructor drops the batch.
  Batch batch(caller.user);
  int code = batch.begin();
  if (code == kStoreOk) code = addCondition(body, path, error);
  if (!error.empty()) return badRequest(error);
  if (code == kStoreOk) code = Setting::instance()->modParam(path, {{"value", value}});
  if (code == kStoreOk) code = batch.commit();
  if (code != kStoreOk) return failure(code, path);
  return {200, positionJson()};
}

Reply ConsoleApi::deleteParam(const httplib::Request& request, const Caller& caller) {
  if (!writable_) return refuseReadOnly();
  const std::string path = query(request, "path");
  if (!isParamPath(path)) return badRequest("\"path\" is not a parameter path (/vesk/.../NAME)");
  // begin() is not called: the delete runs outside a batch, and this object only names the user
  // and clears the name afterwards. deleteGroup does the same.
  Batch batch(caller.user);
  const int code = Setting::instance()->delParam(path);
  if (code != kStoreOk) return failure(code, path);
  return {200, positionJson()};
}

Reply ConsoleApi::deleteGroup(const httplib::Request& request, const Caller& caller) {
  if (!writable_) return refuseReadOnly();
  const std::string path = query(request, "path");
  if (!isGroupPath(path)) return badRequest("\"path\" is not a group path (/vesk/.../)");
  // The root is a valid group path, so the check above lets it through and it needs a refusal of
  // its own.
  if (path == kRoot) return badRequest("the root cannot be removed; remove its groups instead");
  Batch batch(caller.user);
  const int code = Setting::instance()->delGroup(path);
  if (code != kStoreOk) return failure(code, path);
  return {200, positionJson()};
}

// Puts every parameter of a change set back to its earlier value in one batch. Each parameter must
// still hold what the change set left; if one has moved on, its condition fails and none is
// changed.
Reply ConsoleApi::undo(const httplib::Request& request, const Caller& caller) {
  if (!writable_) return refuseReadOnly();
  json body;
  std::string error;
  if (!parseBody(request, body, error)) return badRequest(error);
  // is_number_unsigned() refuses negative numbers, fractions and numbers in quotes, so the get()
  // calls after it convert nothing by surprise.
  if (!body.contains("position") || !body["position"].is_number_unsigned() ||
      body["position"].get<std::uint64_t>() == 0) {
    return badRequest("\"position\" is not a position above 0");
  }
  HistoryQuery historyQuery;
  historyQuery.since = historyQuery.until = body["position"].get<Position>();
  std::vector<HistoryEntry> entries;
  int code = Setting::history(historyQuery, entries);
  if (code != kStoreOk) return failure(code, "");
  if (entries.empty()) return {404, requestError("the history holds no such change set")};
  // For each parameter: the value before the change set (its first change) and the value it
  // left (its last change), which the store must still hold for the undo to go through.
  struct Undo {
    RecordedValue before;
    RecordedValue after;
  };
  std::map<std::string, Undo> undo;
  for (const HistoryEntry& entry : entries) {
    if (entry.kind == HistoryEntry::Kind::kRemoved) continue;  // its parameters' entries suffice
    auto found = undo.find(entry.path);
    // The first entry of a path sets both ends and later ones move only the after end, which needs
    // the entries in the order they were made. For a parameter changed from 1 to 2 and then from 2
    // to 3, the undo expects 3 and writes 1.
    if (found == undo.end()) {
      undo[entry.path] = {entry.before, entry.after};
    } else {
      found->second.after = entry.after;
    }
  }
  // All parameters are checked before the batch opens. A digest gives no bytes to write back or to
  // compare the present value with.
  for (const auto& [path, change] : undo) {
    if (change.before.state == RecordedValue::State::kDigest ||
        change.after.state == RecordedValue::State::kDigest) {
      Reply refused = badRequest(
          "the change set holds a value that the history keeps by its "
          "digest alone, which cannot be put back");
      refused.body["error"]["path"] = textJson(path);
      return refused;
    }
  }
  Batch batch(caller.user);
  code = batch.begin();
  for (auto at = undo.begin(); code == kStoreOk && at != undo.end(); ++at) {
    Precondition condition;
    condition.path = at->first;
    condition.kind = at->second.after.state == RecordedValue::State::kAbsent
                         ? Precondition::Kind::kAbsent
                         : Precondition::Kind::kValueIs;
    condition.value = at->second.after.bytes;
    code = Setting::expect(condition);
    if (code != kStoreOk) break;
    if (at->second.before.state == RecordedValue::State::kAbsent) {
      // Absent at both ends means that the change set made the parameter and removed it again: its
      // condition is still set, but there is nothing to write.
      if (at->second.after.state != RecordedValue::State::kAbsent) {
        code = Setting::instance()->delParam(at->first);
      }
    } else {
      code = Setting::instance()->modParam(at->first, {{"value", at->second.before.bytes}});
    }
    // Returning here lets the Batch destructor drop the parameters already put back in this loop.
    if (code != kStoreOk) return failure(code, at->first);
  }
  if (code == kStoreOk) code = batch.commit();
  if (code != kStoreOk) return failure(code, "");
  return {200, positionJson()};
}

}  // namespace veskcfg
