#include "Commands.h"

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "ErrorWords.h"
#include "GroupTree.h"
#include "JsonDocument.h"
#include "Setting.h"
#include "StoreChoice.h"
#include "SystemConfiguratorImpl.h"

namespace veskcfg {
namespace {

using json = nlohmann::ordered_json;
using Veskcommon::SystemConfiguratorImpl;

class Command {
 public:
  Command(const Invocation& invocation, std::ostream& out, std::ostream& err)
      : invocation_(invocation), out_(out), err_(err) {}

  int get();
  int set();
  int groups();
  int params();
  int tree();
  int exportGroup();
  int import(const ImportPlan& plan);

  int fail(const Failure& failure) {
    err_ << errorLine(failure) << "\n";
    return exitStatusOf(failure.code);
  }
  int failWith(const std::string& message) {
    err_ << "veskcfg: " << message << "\n";
    return kExitFailed;
  }

  SystemConfiguratorImpl& configurator() { return configurator_; }

 private:
  std::string groupPath() {
    std::string path;
    configurator_.getPath(invocation_.group.c_str(), path);
    return path;
  }
  std::string paramPath(const std::string& group, const std::string& name) {
    std::string path;
    configurator_.transPath(group.c_str(), name.c_str(), path);
    return path;
  }
  // What a failure of one parameter's call is about: its group when that is missing.
  Failure paramFailure(int code, const std::string& group, const std::string& name) {
    std::string groupOnly;
    configurator_.getPath(group.c_str(), groupOnly);
    return failureOf(code, code == 5003 ? groupOnly : paramPath(group, name));
  }
  int printJson(const json& value, bool indented) {
    out_ << jsonText(value, indented) << "\n";
    return kExitOk;
  }

  const Invocation& invocation_;
  std::ostream& out_;
  std::ostream& err_;
  SystemConfiguratorImpl configurator_;
};

int Command::get() {
  CORBA::String_var value;
  const int code =
      configurator_.getSysParam(invocation_.group.c_str(), invocation_.name.c_str(), value.out());
  if (code != 0) return fail(paramFailure(code, invocation_.group, invocation_.name));
  if (invocation_.json) {
    return printJson({{"path", textJson(paramPath(invocation_.group, invocation_.name))},
                      {"value", textJson(value.in())}},
                     false);
  }
  out_ << value.in() << "\n";
  return kExitOk;
}

int Command::set() {
  const int code = configurator_.modifySysParam(invocation_.group.c_str(), invocation_.name.c_str(),
                                                invocation_.value.c_str());
  return code == 0 ? kExitOk : fail(paramFailure(code, invocation_.group, invocation_.name));
}

int Command::groups() {
  std::vector<std::string> names;
  Failure failure;
  if (readSubGroups(configurator_, groupPath(), names, failure) != 0) return fail(failure);
  if (invocation_.json) {
    json array = json::array();
    for (const auto& name : names) array.push_back(textJson(name));
    return printJson(array, false);
  }
  for (const auto& name : names) out_ << name << "\n";
  return kExitOk;
}

int Command::params() {
  std::vector<Parameter> params;
  Failure failure;
  if (readParams(configurator_, groupPath(), params, failure) != 0) return fail(failure);
  if (invocation_.json) {
    json object = json::object();
    for (const auto& param : params) addFlatMember(object, param.name, textJson(param.value));
    return printJson(object, false);
  }
  for (const auto& param : params) out_ << param.name << "=" << param.value << "\n";
  return kExitOk;
}

int Command::tree() {
  std::vector<GroupEntry> entries;
  Failure failure;
  if (readTree(configurator_, groupPath(), entries, failure) != 0) return fail(failure);
  if (invocation_.json) {
    json object = json::object();
    for (const auto& entry : entries) {
      for (const auto& param : entry.params) {
        addFlatMember(object, entry.path + param.name, textJson(param.value));
      }
    }
    return printJson(object, false);
  }
  for (const auto& entry : entries) {
    for (const auto& param : entry.params) {
      out_ << entry.path << param.name << "=" << param.value << "\n";
    }
  }
  return kExitOk;
}

int Command::exportGroup() {
  std::vector<GroupEntry> entries;
  Failure failure;
  if (readTree(configurator_, groupPath(), entries, failure) != 0) return fail(failure);
  return printJson(exportDocument(entries), true);
}

// Discards the calling thread's batch unless it was committed.
class BatchGuard {
 public:
  ~BatchGuard() {
    if (open_) VeskSetting::Setting::abortBatch();
  }
  int begin() {
    const int code = VeskSetting::Setting::beginBatch();
    open_ = code == VeskSetting::kStoreOk;
    return code;
  }
  int commit() {
    open_ = false;
    return VeskSetting::Setting::commitBatch();
  }

 private:
  bool open_ = false;
};

int Command::import(const ImportPlan& plan) {
  std::string base;
  configurator_.getPath(plan.group.c_str(), base);
  BatchGuard batch;
  int code = configurator_.transformRetCode(batch.begin());
  if (code != 0) return fail(failureOf(code, base));
  for (const ImportWrite& write : plan.writes) {
    const std::string group = base + write.group;
    code = configurator_.modifySysParam(group.c_str(), write.name.c_str(), write.value.c_str());
    if (code != 0) {
      Failure failure = paramFailure(code, group, write.name);
      failure.detail += std::string(failure.detail.empty() ? "" : "; ") +
                        "import stopped, nothing of it was written";
      return fail(failure);
    }
  }
  code = configurator_.transformRetCode(batch.commit());
  if (code != 0) return fail(failureOf(code, base));
  out_ << "imported " << plan.writes.size() << " parameters into " << base << "\n";
  return kExitOk;
}

bool isReadOnly(const std::string& command) { return command != "set" && command != "import"; }

// Reads and checks the document before the store is touched.
int loadImport(const std::string& file, ImportPlan& plan, std::ostream& err) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    err << "veskcfg: cannot read \"" << file << "\"\n";
    return kExitFailed;
  }
  const std::string text(std::istreambuf_iterator<char>(in), {});
  std::string error;
  if (!parseImport(text, plan, error)) {
    err << "veskcfg: \"" << file << "\": " << error << "\n";
    return kExitFailed;
  }
  return kExitOk;
}

}  // namespace

int runInvocation(const Invocation& invocation, std::ostream& out, std::ostream& err) {
  ImportPlan plan;
  if (invocation.command == "import") {
    const int status = loadImport(invocation.file, plan, err);
    if (status != kExitOk) return status;
  }
  Command command(invocation, out, err);
  Failure failure;
  const std::string file = chooseStoreFile(invocation.store);
  if (openStore(command.configurator(), file, !isReadOnly(invocation.command), failure) != 0) {
    return command.fail(failure);
  }
  const std::string& name = invocation.command;
  if (name == "get") return command.get();
  if (name == "set") return command.set();
  if (name == "groups") return command.groups();
  if (name == "params") return command.params();
  if (name == "tree") return command.tree();
  if (name == "export") return command.exportGroup();
  return command.import(plan);
}

}  // namespace veskcfg
