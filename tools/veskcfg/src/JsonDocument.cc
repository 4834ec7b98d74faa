#include "JsonDocument.h"

#include <functional>
#include <map>
#include <set>
#include <utility>

#include "Base64.h"
#include "ByteText.h"

namespace veskcfg {
namespace {

using nlohmann::json;
using ordered = nlohmann::ordered_json;

constexpr const char* kBase64 = "base64";
constexpr const char* kFlatBinary = "/binary";

// A key as the place in a document shows it: itself when it is a plain word, else quoted as JSON
// quotes it, so that an empty name or one holding "." or a space is seen for what it is.
std::string shownKey(const std::string& key) {
  bool plain = !key.empty();
  for (const char c : key) {
    const bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '_' || c == '-';
    plain = plain && word;
  }
  return plain ? key : json(key).dump();
}

// The place inside the document of a member, for error messages: groups.net.params.port
std::string where(const std::string& at, const std::string& key) {
  return at.empty() ? shownKey(key) : at + "." + shownKey(key);
}

bool refuse(std::string& error, std::string why) {
  error = std::move(why);
  return false;
}

// The bytes of a string member: a JSON string, or {"base64": "..."}, holding no NUL.
bool readText(const json& member, const std::string& at, std::string& bytes, std::string& error) {
  if (member.is_string()) {
    bytes = member.get<std::string>();
  } else if (member.is_object() && member.size() == 1 && member.contains(kBase64)) {
    const json& encoded = member[kBase64];
    if (!encoded.is_string() || !VeskSetting::base64Decode(encoded.get<std::string>(), bytes)) {
      return refuse(error, at + ".base64 is not a base64 string");
    }
  } else {
    return refuse(error, at + " is neither a string nor {\"base64\": \"...\"}");
  }
  if (bytes.find('\0') != std::string::npos) {
    return refuse(error, at + " holds a NUL, which the interface cannot carry");
  }
  return true;
}

// The name that a key of "params" or "groups" gives, or of "binaryParams" or "binaryGroups" once
// decoded (binary).
bool readName(const std::string& key, bool binary, bool isParam, const std::string& at,
              std::string& name, std::string& error) {
  name = key;
  if (binary && !VeskSetting::base64Decode(key, name))
    return refuse(error, at + ": a name that is not base64");
  if (name.find('/') != std::string::npos || name.find('\0') != std::string::npos) {
    return refuse(error, at + ": a name holds \"/\" or NUL");
  }
  if (name.empty()) {
    return refuse(error,
                  at + (isParam ? ": a parameter's name is empty" : ": a group's name is empty"));
  }
  return true;
}

// One group object of the document, still to be read.
struct Pending {
  const json* object;
  std::string group;  // relative group path
  std::string at;     // where in the document
};

// Notes name among the names of its group met so far: false, with the reason, when the group's
// other member ("params" and "binaryParams", or "groups" and "binaryGroups") gave it already.
bool noteName(std::set<std::string>& names, const std::string& name, const std::string& at,
              std::string& error) {
  if (names.insert(name).second) return true;
  return refuse(error, at + ": the same name is given twice, as text and in base64");
}

bool readParams(const Pending& pending, const json& member, bool binary, const std::string& at,
                std::set<std::string>& names, ImportPlan& plan, std::string& error) {
  if (!member.is_object()) return refuse(error, at + " is not an object");
  for (const auto& [key, value] : member.items()) {
    const std::string valueAt = where(at, key);
    ImportWrite write;
    if (!readName(key, binary, true, valueAt, write.name, error)) return false;
    if (!noteName(names, write.name, valueAt, error)) return false;
    if (!readText(value, valueAt, write.value, error)) return false;
    write.group = pending.group;
    write.at = valueAt;
    plan.writes.push_back(std::move(write));
  }
  return true;
}

bool readGroups(const Pending& pending, const json& member, bool binary, const std::string& at,
                std::set<std::string>& names, std::vector<Pending>& queue, std::string& error) {
  if (!member.is_object()) return refuse(error, at + " is not an object");
  for (const auto& [key, child] : member.items()) {
    const std::string childAt = where(at, key);
    std::string name;
    if (!readName(key, binary, false, childAt, name, error)) return false;
    if (!noteName(names, name, childAt, error)) return false;
    queue.push_back({&child, pending.group + name + "/", childAt});
  }
  return true;
}

// Adds the writes of one group object, and queues its sub-groups.
bool readGroup(const Pending& pending, std::vector<Pending>& queue, ImportPlan& plan,
               std::string& error) {
  if (!pending.object->is_object()) {
    return refuse(error, (pending.at.empty() ? "the document" : pending.at) + " is not an object");
  }
  std::set<std::string> paramNames;
  std::set<std::string> groupNames;
  for (const auto& [key, member] : pending.object->items()) {
    const std::string at = where(pending.at, key);
    bool read;
    if (key == "group" && pending.at.empty()) {
      read = readText(member, at, plan.group, error);
    } else if (key == "params" || key == "binaryParams") {
      read = readParams(pending, member, key == "binaryParams", at, paramNames, plan, error);
    } else if (key == "groups" || key == "binaryGroups") {
      read = readGroups(pending, member, key == "binaryGroups", at, groupNames, queue, error);
    } else {
      read = refuse(error, at + ": unknown member (a group has \"params\", \"groups\", "
                                "\"binaryParams\" and \"binaryGroups\")");
    }
    if (!read) return false;
  }
  return true;
}

// Adds name: value to a group object's member named plain, or, base64-encoded, binary.
// Appends key: value to object (made an object when it is null), whose keys the caller knows to
// differ from key. The ordered container's own insertion compares key with every member, which
// made the documents of large groups quadratic to build.
void appendMember(ordered& object, std::string key, ordered value) {
  if (object.is_null()) object = ordered::object();
  auto& members = object.get_ref<ordered::object_t&>();
  static_cast<ordered::object_t::Container&>(members).emplace_back(std::move(key),
                                                                   std::move(value));
}

// The names of a group, as the store lists them, are distinct (readTree refuses names that list
// twice), and so are their base64 forms.
void addNamed(ordered& node, const char* plain, const char* binary, const std::string& name,
              ordered value) {
  if (isUtf8(name)) {
    appendMember(node[plain], name, std::move(value));
  } else {
    appendMember(node[binary], VeskSetting::base64Encode(name), std::move(value));
  }
}

}  // namespace

ordered textJson(const std::string& bytes) {
  if (isUtf8(bytes)) return bytes;
  return {{kBase64, VeskSetting::base64Encode(bytes)}};
}

void addFlatMember(ordered& object, const std::string& name, ordered value) {
  if (isUtf8(name)) {
    object[name] = std::move(value);
  } else {
    object[kFlatBinary][VeskSetting::base64Encode(name)] = std::move(value);
  }
}

ordered exportDocument(const std::vector<GroupEntry>& entries) {
  if (entries.empty()) return ordered::object();
  // Entries come parents first, so from the back every group's sub-groups are built before it.
  std::map<std::string, ordered> built;
  for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
    ordered node = ordered::object();
    if (entry->path == entries.front().path) node["group"] = textJson(entry->path);
    for (const Parameter& param : entry->params) {
      addNamed(node, "params", "binaryParams", param.name, textJson(param.value));
    }
    for (const std::string& name : entry->subGroups) {
      // readTree refuses sub-groups that list under one name, so each is built exactly once.
      const auto child = built.find(entry->path + name + "/");
      if (child == built.end()) continue;
      addNamed(node, "groups", "binaryGroups", name, std::move(child->second));
      built.erase(child);
    }
    built[entry->path] = std::move(node);
  }
  return std::move(built.begin()->second);
}

namespace {

// The keys met so far in each object being parsed, innermost last, and the first key met twice.
class DuplicateKeys {
 public:
  // A parser callback: notes each key, and the first that repeats one of its object.
  bool operator()(int depth, json::parse_event_t event, json& parsed) {
    const auto level = static_cast<std::size_t>(depth);
    if (event == json::parse_event_t::object_start || event == json::parse_event_t::array_start) {
      // A fresh set for this object, the ones of its earlier siblings dropped.
      keys_.resize(level);
      keys_.emplace_back();
      places_.resize(level + 1);
    } else if (event == json::parse_event_t::key && level >= 1 && level <= keys_.size()) {
      const std::string key = parsed.get<std::string>();
      places_[level - 1] = key;
      if (!keys_[level - 1].insert(key).second && duplicate_.empty()) {
        for (std::size_t i = 0; i < level; ++i) {
          duplicate_ = i == 0 ? shownKey(places_[i]) : where(duplicate_, places_[i]);
        }
      }
    }
    return true;
  }
  // Where the first key met twice stands (groups.net.params.port), or empty.
  const std::string& duplicate() const { return duplicate_; }

 private:
  std::vector<std::set<std::string>> keys_;
  std::vector<std::string> places_;  // the key being read at each level
  std::string duplicate_;
};

// The words of a parse error, without the library's tag ("[json.exception.parse_error.101] ").
std::string parseErrorWords(const json::parse_error& failure) {
  const std::string what = failure.what();
  const std::size_t tag = what.find("] ");
  return tag == std::string::npos ? what : what.substr(tag + 2);
}

}  // namespace

bool parseImport(const std::string& text, ImportPlan& plan, std::string& error) {
  // A NUL would end the parser's reading, and hide what follows it.
  const std::size_t nul = text.find('\0');
  if (nul != std::string::npos) {
    return refuse(error, "not valid JSON: a NUL byte at byte " + std::to_string(nul + 1) +
                             " (a document is text, and ends with its last \"}\")");
  }
  json document;
  DuplicateKeys duplicates;
  try {
    document = json::parse(text, std::ref(duplicates));
  } catch (const json::parse_error& failure) {
    return refuse(error, "not valid JSON: " + parseErrorWords(failure));
  }
  if (!duplicates.duplicate().empty()) {
    return refuse(error, duplicates.duplicate() + ": the key is given twice in its object");
  }
  plan = ImportPlan();
  std::vector<Pending> queue = {{&document, "", ""}};
  while (!queue.empty()) {
    const Pending pending = std::move(queue.back());
    queue.pop_back();
    plan.groups.push_back(pending.group);
    if (!readGroup(pending, queue, plan, error)) return false;
  }
  return true;
}

std::string jsonText(const ordered& value, bool indented) { return value.dump(indented ? 2 : -1); }

}  // namespace veskcfg
