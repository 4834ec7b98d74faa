// The JSON document of export and import, and the JSON answers of the read commands.
//
// The document describes one group and everything below it:
//
//   {"group": "/vesk/net/",
//    "params": {"port": "443"},
//    "groups": {"tls": {"params": {"cert": "/etc/net.pem"}, "groups": {...}}}}
//
// "group" names the group the document describes (the root "/vesk/" when absent); "params" maps
// each parameter's name to its value, a string; "groups" maps each sub-group's name to an object
// of the same shape. Both are optional. A group and a parameter may share a name, as in the store.
// Names hold no "/" and no NUL; text is UTF-8, as JSON requires.

#ifndef VESKCFG_JSON_DOCUMENT_H_
#define VESKCFG_JSON_DOCUMENT_H_

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "GroupTree.h"

namespace veskcfg {

// The document of the subtree that readTree gave, entries[0] being its top group.
nlohmann::ordered_json exportDocument(const std::vector<GroupEntry>& entries);

struct ImportWrite {
  std::string group;  // the group path relative to the document's group: "" or "a/b/"
  std::string name;
  std::string value;
};

struct ImportPlan {
  std::string group = "/";  // the document's group, as the configurator takes a group name
  std::vector<ImportWrite> writes;
};

// Reads a document: true with plan filled in, or false with the reason in error.
bool parseImport(const std::string& text, ImportPlan& plan, std::string& error);

// Text of a JSON value, members in the order they were added, on one line or indented; false when
// some name or value is not UTF-8.
bool jsonText(const nlohmann::ordered_json& value, bool indented, std::string& text);

}  // namespace veskcfg

#endif  // VESKCFG_JSON_DOCUMENT_H_
