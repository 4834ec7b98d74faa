#include "EtcdIndexCheck.h"

#include <deque>
#include <map>
#include <set>
#include <string_view>
#include <utility>

#include "EtcdLayout.h"

namespace VeskSetting {
namespace etcd {
namespace {

constexpr std::size_t kHexDigits = 64;

// A key under "/vesk-meta/": its kind ('g', 'p' or 'a'), the id it lies under, and the name after.
struct MetaKey {
  const std::string* key;
  const std::string* value;
  char kind;
  std::string id;
  std::string name;
};

bool isHexId(std::string_view text) {
  if (text.size() != kHexDigits) return false;
  for (const char c : text) {
    if ((c < '0' || c > '9') && (c < 'a' || c > 'f')) return false;
  }
  return true;
}

bool parseMetaKey(const KeyValue& kv, MetaKey& out) {
  const std::string& key = kv.key;
  std::string_view rest(key);
  if (rest.substr(0, kMetaRoot.size()) != kMetaRoot) return false;
  rest.remove_prefix(kMetaRoot.size());
  if (rest.size() < 3 + kHexDigits || rest[1] != '/' || rest[2 + kHexDigits] != '/') return false;
  if (rest[0] != 'g' && rest[0] != 'p' && rest[0] != 'a') return false;
  if (!isHexId(rest.substr(2, kHexDigits))) return false;
  out = {&key, &kv.value, rest[0], std::string(rest.substr(2, kHexDigits)),
         std::string(rest.substr(3 + kHexDigits))};
  return out.kind == 'a' || out.kind == 'g' || !out.name.empty();
}

// Whether key is a parameter path, and if so the path of its group.
bool isParameterKey(std::string_view key, std::string_view& group) {
  if (key.substr(0, kParamRoot.size()) != kParamRoot || key.size() == kParamRoot.size() ||
      key.back() == '/') {
    return false;
  }
  group = key.substr(0, key.rfind('/') + 1);
  return true;
}

struct Group {
  Id id;
  std::string path;
};

}  // namespace

std::vector<std::string> findIndexProblems(const std::vector<KeyValue>& parameterKeys,
                                           const std::vector<KeyValue>& metaKeys) {
  std::vector<std::string> problems;
  std::map<std::string, std::vector<const MetaKey*>> groupEntries;  // by the id of their group
  std::map<std::string, std::vector<const MetaKey*>> paramEntries;
  std::vector<MetaKey> parsed;
  parsed.reserve(metaKeys.size());
  for (const KeyValue& key : metaKeys) {
    MetaKey meta;
    if (key.key == kLayoutKey) {
      if (key.value != kLayoutVersion) {
        problems.push_back("a layout that this program does not know: " + key.key + " is \"" +
                           key.value + "\"");
      }
      continue;
    }
    if (!parseMetaKey(key, meta)) {
      problems.push_back("a key of no kind that the layout knows: " + key.key);
      continue;
    }
    parsed.push_back(std::move(meta));
  }
  for (const MetaKey& meta : parsed) {
    if (meta.kind == 'g') groupEntries[meta.id].push_back(&meta);
    if (meta.kind == 'p') paramEntries[meta.id].push_back(&meta);
  }

  // The groups reachable from the root through group entries, by id.
  std::map<std::string, Group> reachable;
  const Lineage root(kParamRoot);
  std::deque<std::string> pending{hexOf(root.id(0))};
  reachable.emplace(pending.front(), Group{root.id(0), std::string(kParamRoot)});
  while (!pending.empty()) {
    const Group parent = reachable.at(pending.front());
    const auto entries = groupEntries.find(pending.front());
    pending.pop_front();
    if (entries == groupEntries.end()) continue;
    for (const MetaKey* entry : entries->second) {
      const Id id = subGroupId(parent.id, entry->name);
      std::string hex = hexOf(id);
      if (reachable.emplace(hex, Group{id, parent.path + entry->name + '/'}).second) {
        pending.push_back(std::move(hex));
      }
    }
  }

  std::map<std::string, const std::string*> keys;  // parameter key: its value
  for (const KeyValue& key : parameterKeys) keys.emplace(key.key, &key.value);
  std::set<std::string> entered;  // the paths of the parameters whose entries are reachable
  std::set<std::string> parameterIds;
  for (const MetaKey& meta : parsed) {
    if (meta.kind == 'a') continue;
    const auto group = reachable.find(meta.id);
    if (group == reachable.end()) {
      problems.push_back(std::string(meta.kind == 'g' ? "a group" : "a parameter") +
                         " entry below a group that cannot be reached from the root: " + *meta.key);
      continue;
    }
    if (meta.kind != 'p') continue;
    const std::string path = group->second.path + meta.name;
    entered.insert(path);
    parameterIds.insert(hexOf(parameterId(group->second.id, meta.name)));
    const auto key = keys.find(path);
    std::string_view carried;
    const EntryForm form = readEntry(*meta.value, carried);
    if (form == EntryForm::kUnknown) {
      problems.push_back("a parameter entry of no form that the layout knows: " + path);
    } else if (key == keys.end()) {
      problems.push_back("a parameter entry without its key: " + path);
    } else if (form == EntryForm::kCarriesValue && *key->second != carried) {
      problems.push_back("a parameter key whose value differs from its entry's: " + path);
    }
  }
  for (const KeyValue& kv : parameterKeys) {
    const std::string& key = kv.key;
    std::string_view group;
    if (!isParameterKey(key, group)) {
      problems.push_back("a key under " + std::string(kParamRoot) +
                         " that is no parameter path: " + key);
    } else if (entered.count(key) == 0) {
      const Lineage lineage(group);
      const bool groupThere = reachable.count(hexOf(lineage.id(lineage.depth()))) != 0;
      problems.push_back(std::string("a parameter key without its entry") +
                         (groupThere ? ": " : ", in a group that does not exist: ") + key);
    }
  }
  for (const MetaKey& meta : parsed) {
    if (meta.kind == 'a' && parameterIds.count(meta.id) == 0) {
      problems.push_back("an attribute of a parameter that is gone: " + *meta.key);
    }
  }
  return problems;
}

}  // namespace etcd
}  // namespace VeskSetting
