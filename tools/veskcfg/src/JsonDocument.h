// The JSON document of export and import, and the JSON answers of the read commands.
//
// The document describes one group and everything below it:
//
//   {"group": "/vesk/net/",
//    "params": {"port": "443"},
//    "groups": {"tls": {"params": {"cert": "/etc/net.pem"}, "groups": {...}}}}
//
// "group" names the group the document describes (the root "/vesk/" when absent); "params" maps
// each parameter's name to its value; "groups" maps each sub-group's name to an object of the same
// shape. All are optional. A group and a parameter may share a name, as in the store. Names hold
// no "/" and no NUL, and a parameter's name is not empty.
//
// Bytes that are not UTF-8. A name or a value may hold any bytes but NUL, while JSON text is
// UTF-8. A string that is UTF-8 is written as it is. A value (or "group", or any other string that
// is not an object key) that is not is written as the object {"base64": "<its bytes in base64>"}.
// A name that is not goes, base64-encoded, into the member "binaryParams" (for a parameter) or
// "binaryGroups" (for a sub-group) of its group instead of "params" or "groups"; these members
// cannot be names of the document's own, so nothing a store holds collides with them. In the
// flat answers (params --json, tree --json), whose keys are names or paths, such a name or path
// goes into the member "/binary", which no name (it holds a "/") and no path (it does not start
// with "/vesk/") can be.

#ifndef VESKCFG_JSON_DOCUMENT_H_
#define VESKCFG_JSON_DOCUMENT_H_

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "GroupTree.h"

namespace veskcfg {

// A string as JSON: itself when it is UTF-8, else {"base64": ...}.
nlohmann::ordered_json textJson(const std::string& bytes);

// Adds name: value to a flat answer, under "/binary" when name is not UTF-8.
void addFlatMember(nlohmann::ordered_json& object, const std::string& name,
                   nlohmann::ordered_json value);

// The document of the subtree that readTree gave, entries[0] being its top group.
nlohmann::ordered_json exportDocument(const std::vector<GroupEntry>& entries);

struct ImportWrite {
  std::string group;  // the group path relative to the document's group: "" or "a/b/"
  std::string name;
  std::string value;
  std::string at;  // where the parameter stands in the document: groups.net.params.port
};

struct ImportPlan {
  std::string group = "/";  // the document's group, as the configurator takes a group name
  std::vector<ImportWrite> writes;
  // Every group the document names, as a path relative to its group ("" for the group itself,
  // "a/b/"), parents before their sub-groups.
  std::vector<std::string> groups;
};

// Reads a document: true with plan filled in, or false with the reason, which names the place in
// the document, in error.
bool parseImport(const std::string& text, ImportPlan& plan, std::string& error);

// Text of a JSON value, members in the order they were added, on one line or indented.
std::string jsonText(const nlohmann::ordered_json& value, bool indented);

}  // namespace veskcfg

#endif  // VESKCFG_JSON_DOCUMENT_H_
