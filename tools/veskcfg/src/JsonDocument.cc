#include "JsonDocument.h"

#include <map>
#include <utility>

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
    if (!encoded.is_string() || !decodeBase64(encoded.get<std::string>(), bytes)) {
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
  if (binary && !decodeBase64(key, name)) return refuse(error, at + ": a name that is not base64");
  if (name.find('/') != std::string::npos || name.find('\0') != std::string::npos) {
    return refuse(error, at + ": a name holds \"/\" or NUL");
  }
  if (isParam && name.empty()) return refuse(error, at + ": a parameter's name is empty");
  return true;
}

// One group object of the document, still to be read.
struct Pending {
  const json* object;
  std::string group;  // relative group path
  std::string at;     // where in the document
};

bool readParams(const Pending& pending, const json& member, bool binary, const std::string& at,
                ImportPlan& plan, std::string& error) {
  if (!member.is_object()) return refuse(error, at + " is not an object");
  for (const auto& [key, value] : member.items()) {
    const std::string valueAt = where(at, key);
    ImportWrite write;
    if (!readName(key, binary, true, valueAt, write.name, error)) return false;
    if (!readText(value, valueAt, write.value, error)) return false;
    write.group = pending.group;
    write.at = valueAt;
    plan.writes.push_back(std::move(write));
  }
  return true;
}

bool readGroups(const Pending& pending, const json& member, bool binary, const std::string& at,
                std::vector<Pending>& queue, std::string& error) {
  if (!member.is_object()) return refuse(error, at + " is not an object");
  for (const auto& [key, child] : member.items()) {
    const std::string childAt = where(at, key);
    std::string name;
    if (!readName(key, binary, false, childAt, name, error)) return false;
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
  for (const auto& [key, member] : pending.object->items()) {
    const std::string at = where(pending.at, key);
    bool read;
    if (key == "group" && pending.at.empty()) {
      read = readText(member, at, plan.group, error);
    } else if (key == "params" || key == "binaryParams") {
      read = readParams(pending, member, key == "binaryParams", at, plan, error);
    } else if (key == "groups" || key == "binaryGroups") {
      read = readGroups(pending, member, key == "binaryGroups", at, queue, error);
    } else {
      read = refuse(error, at + ": unknown member (a group has \"params\", \"groups\", "
                                "\"binaryParams\" and \"binaryGroups\")");
    }
    if (!read) return false;
  }
  return true;
}

// Adds name: value to a group object's member named plain, or, base64-encoded, binary.
void addNamed(ordered& node, const char* plain, const char* binary, const std::string& name,
              ordered value) {
  if (isUtf8(name)) {
    node[plain][name] = std::move(value);
  } else {
    node[binary][encodeBase64(name)] = std::move(value);
  }
}

}  // namespace

ordered textJson(const std::string& bytes) {
  if (isUtf8(bytes)) return bytes;
  return {{kBase64, encodeBase64(bytes)}};
}

void addFlatMember(ordered& object, const std::string& name, ordered value) {
  if (isUtf8(name)) {
    object[name] = std::move(value);
  } else {
    object[kFlatBinary][encodeBase64(name)] = std::move(value);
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

bool parseImport(const std::string& text, ImportPlan& plan, std::string& error) {
  json document;
  try {
    document = json::parse(text);
  } catch (const json::parse_error& failure) {
    return refuse(error, std::string("not valid JSON: ") + failure.what());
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
