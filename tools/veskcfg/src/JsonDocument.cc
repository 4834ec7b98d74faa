#include "JsonDocument.h"

#include <map>
#include <utility>

namespace veskcfg {
namespace {

using nlohmann::json;

// The path inside the document of a member, for error messages: groups.net.params.port
std::string where(const std::string& at, const std::string& key) {
  return at.empty() ? key : at + "." + key;
}

bool refuse(std::string& error, std::string why) {
  error = std::move(why);
  return false;
}

bool validName(const std::string& name) {
  return name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

// Adds the writes of one group object, and queues its sub-groups.
struct Pending {
  const json* object;
  std::string group;  // relative group path
  std::string at;     // where in the document
};

bool readGroup(const Pending& pending, std::vector<Pending>& queue, ImportPlan& plan,
               std::string& error) {
  if (!pending.object->is_object()) {
    return refuse(error, (pending.at.empty() ? "the document" : pending.at) + " is not an object");
  }
  for (const auto& [key, member] : pending.object->items()) {
    const std::string at = where(pending.at, key);
    if (key == "group" && pending.at.empty()) {
      if (!member.is_string()) return refuse(error, at + " is not a string");
      plan.group = member.get<std::string>();
    } else if (key == "params") {
      if (!member.is_object()) return refuse(error, at + " is not an object");
      for (const auto& [name, value] : member.items()) {
        const std::string valueAt = where(at, name);
        if (!validName(name)) return refuse(error, valueAt + ": a name holds \"/\" or NUL");
        if (!value.is_string()) return refuse(error, valueAt + " is not a string");
        const std::string text = value.get<std::string>();
        if (text.find('\0') != std::string::npos) {
          return refuse(error, valueAt + " holds a NUL, which the interface cannot carry");
        }
        plan.writes.push_back({pending.group, name, text});
      }
    } else if (key == "groups") {
      if (!member.is_object()) return refuse(error, at + " is not an object");
      for (const auto& [name, child] : member.items()) {
        const std::string childAt = where(at, name);
        if (!validName(name)) return refuse(error, childAt + ": a name holds \"/\" or NUL");
        queue.push_back({&child, pending.group + name + "/", childAt});
      }
    } else {
      return refuse(error, at + ": unknown member (a group has \"params\" and \"groups\")");
    }
  }
  return true;
}

}  // namespace

nlohmann::ordered_json exportDocument(const std::vector<GroupEntry>& entries) {
  using ordered = nlohmann::ordered_json;
  if (entries.empty()) return ordered::object();
  // Entries come parents first, so from the back every group's sub-groups are built before it.
  std::map<std::string, ordered> built;
  for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
    ordered node = ordered::object();
    if (entry->path == entries.front().path) node["group"] = entry->path;
    if (!entry->params.empty()) {
      ordered& params = node["params"] = ordered::object();
      for (const Parameter& param : entry->params) params[param.name] = param.value;
    }
    if (!entry->subGroups.empty()) {
      ordered& groups = node["groups"] = ordered::object();
      for (const std::string& name : entry->subGroups) {
        const auto child = built.find(entry->path + name + "/");
        groups[name] = std::move(child->second);
        built.erase(child);
      }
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
    if (!readGroup(pending, queue, plan, error)) return false;
  }
  return true;
}

bool jsonText(const nlohmann::ordered_json& value, bool indented, std::string& text) {
  try {
    text = value.dump(indented ? 2 : -1);
    return true;
  } catch (const nlohmann::ordered_json::type_error&) {
    return false;
  }
}

}  // namespace veskcfg
