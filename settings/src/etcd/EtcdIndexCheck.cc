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

// The keys under "/vesk-meta/" parsed, the group entries among them by the id of their group, and
// the groups reachable from the root through group entries, by id.
struct MetaIndex {
  std::vector<MetaKey> parsed;
  std::map<std::string, std::vector<const MetaKey*>> groupEntries;
  std::map<std::string, Group> reachable;
};

// Parses metaKeys into index.parsed, telling problems of the layout key and of keys of no kind.
void parseMetaKeys(const std::vector<KeyValue>& metaKeys, MetaIndex& index,
                   std::vector<std::string>& problems) {
  index.parsed.reserve(metaKeys.size());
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
    index.parsed.push_back(std::move(meta));
  }
  // Pointers into parsed, which no longer grows.
  for (const MetaKey& meta : index.parsed) {
    if (meta.kind == 'g') index.groupEntries[meta.id].push_back(&meta);
  }
}

// Fills index.reachable, breadth first from the root.
void findReachableGroups(MetaIndex& index) {
  const Lineage root(kParamRoot);
  std::deque<std::string> pending{hexOf(root.id(0))};
  index.reachable.emplace(pending.front(), Group{root.id(0), std::string(kParamRoot)});
  while (!pending.empty()) {
    const Group parent = index.reachable.at(pending.front());
    const auto entries = index.groupEntries.find(pending.front());
    pending.pop_front();
    if (entries == index.groupEntries.end()) continue;
    for (const MetaKey* entry : entries->second) {
      const Id id = subGroupId(parent.id, entry->name);
      std::string hex = hexOf(id);
      if (index.reachable.emplace(hex, Group{id, parent.path + entry->name + '/'}).second) {
        pending.push_back(std::move(hex));
      }
    }
  }
}

// Tells the group and parameter entries below no reachable group, and the parameter entries
// without a sound key. entered gets the paths of the parameters whose entries are reachable,
// parameterIds their ids in hex.
void checkEntries(const MetaIndex& index, const std::vector<KeyValue>& parameterKeys,
                  std::set<std::string>& entered, std::set<std::string>& parameterIds,
                  std::vector<std::string>& problems) {
  std::map<std::string, const std::string*> keys;  // parameter key: its value
  for (const KeyValue& key : parameterKeys) keys.emplace(key.key, &key.value);
  for (const MetaKey& meta : index.parsed) {
    if (meta.kind == 'a') continue;
    const auto group = index.reachable.find(meta.id);
    if (group == index.reachable.end()) {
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
}

// Tells the keys under "/vesk/" that are no parameter path, and those without an entry.
void checkParameterKeys(const MetaIndex& index, const std::vector<KeyValue>& parameterKeys,
                        const std::set<std::string>& entered, std::vector<std::string>& problems) {
  for (const KeyValue& kv : parameterKeys) {
    const std::string& key = kv.key;
    std::string_view group;
    if (!isParameterKey(key, group)) {
      problems.push_back("a key under " + std::string(kParamRoot) +
                         " that is no parameter path: " + key);
    } else if (entered.count(key) == 0) {
      const Lineage lineage(group);
      const bool groupThere = index.reachable.count(hexOf(lineage.id(lineage.depth()))) != 0;
      problems.push_back(std::string("a parameter key without its entry") +
                         (groupThere ? ": " : ", in a group that does not exist: ") + key);
    }
  }
}

// Tells the attributes whose parameter has no reachable entry.
void checkAttributes(const MetaIndex& index, const std::set<std::string>& parameterIds,
                     std::vector<std::string>& problems) {
  for (const MetaKey& meta : index.parsed) {
    if (meta.kind == 'a' && parameterIds.count(meta.id) == 0) {
      problems.push_back("an attribute of a parameter that is gone: " + *meta.key);
    }
  }
}

}  // namespace

std::vector<std::string> findIndexProblems(const std::vector<KeyValue>& parameterKeys,
                                           const std::vector<KeyValue>& metaKeys) {
  std::vector<std::string> problems;
  MetaIndex index;
  parseMetaKeys(metaKeys, index, problems);
  findReachableGroups(index);
  std::set<std::string> entered;
  std::set<std::string> parameterIds;
  checkEntries(index, parameterKeys, entered, parameterIds, problems);
  checkParameterKeys(index, parameterKeys, entered, problems);
  checkAttributes(index, parameterIds, problems);
  return problems;
}

}  // namespace etcd
}  // namespace VeskSetting
