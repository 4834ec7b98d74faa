#include "Commands.h"

#include <fstream>
#include <iostream>
#include <iterator>
#include <list>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "CompactCommand.h"
#include "ConditionalWrite.h"
#include "ErrorWords.h"
#include "GroupTree.h"
#include "HistoryCommands.h"
#include "JsonDocument.h"
#include "Progress.h"
#include "ResultCodes.h"
#include "Setting.h"
#include "StoreChoice.h"
#include "SystemConfiguratorImpl.h"
#include "WatchCommand.h"
#include "serve/ConsoleServer.h"

namespace veskcfg {
namespace {

using json = nlohmann::ordered_json;
using Veskcommon::SystemConfiguratorImpl;
using VeskSetting::Setting;

constexpr const char* kRootPath = "/vesk/";

// Rounds of a batch that reads the store (import --replace, rm of the root) before it gives up
// when, each time, another writer changed what it read before its commit (the store answers
// kStoreConflict, with nothing of the batch applied).
constexpr int kBatchRounds = 8;

// Discards the calling thread's batch unless it was committed.
class BatchGuard {
 public:
  ~BatchGuard() {
    if (open_) Setting::abortBatch();
  }
  int begin() {
    const int code = Setting::beginBatch();
    open_ = code == VeskSetting::kStoreOk;
    return code;
  }
  int commit() {
    open_ = false;
    return Setting::commitBatch();
  }

 private:
  bool open_ = false;
};

// Pins one state of the store for the calling thread's reads while it lives, so that a walk over
// many groups sees a state that existed.
class SnapshotGuard {
 public:
  ~SnapshotGuard() {
    if (open_) Setting::endSnapshot();
  }
  int begin() {
    const int code = Setting::beginSnapshot();
    open_ = code == VeskSetting::kStoreOk;
    return code;
  }

 private:
  bool open_ = false;
};

// What an import reads: its document, and the name that errors give it.
struct ImportSource {
  std::string name;  // "file.json", or standard input
  ImportPlan plan;
};

class Command {
 public:
  Command(const Invocation& invocation, std::ostream& out, std::ostream& err)
      : invocation_(invocation), out_(out), err_(err) {}

  int get();
  int set();
  int unset();
  int remove();
  int groups();
  int params();
  int tree();
  int exportGroup();
  int import(const ImportSource& source);
  int check();
  int watch(const HeldSignals& held) {
    return watchGroup(invocation_, held, groupPath(invocation_.group), configurator_, out_, err_);
  }

  // A use that is refused before the store is opened: rm of the root without --force.
  int refusal() {
    if (invocation_.command != "rm" || invocation_.force) return -1;
    if (groupPath(invocation_.group) != kRootPath) return -1;
    err_ << "veskcfg: rm of the root " << kRootPath
         << " removes every group and parameter of the store; add --force to do so\n";
    return kExitUsage;
  }

  int fail(const Failure& failure) {
    err_ << errorLine(failure) << "\n";
    return exitStatusOf(failure.code);
  }

  SystemConfiguratorImpl& configurator() { return configurator_; }

 private:
  std::string groupPath(const std::string& group) {
    std::string path;
    configurator_.getPath(group.c_str(), path);
    return path;
  }
  std::string paramPath(const std::string& group, const std::string& name) {
    std::string path;
    configurator_.transPath(group.c_str(), name.c_str(), path);
    return path;
  }
  // What a failure of one parameter's call is about: its group when that is missing.
  Failure paramFailure(int code, const std::string& group, const std::string& name) {
    return failureOf(code, code == Veskcommon::ResultCode::kNoSuchGroup ? groupPath(group)
                                                                        : paramPath(group, name));
  }
  int printJson(const json& value, bool indented) {
    out_ << jsonText(value, indented) << "\n";
    return kExitOk;
  }
  // The end of one record of a plain listing.
  char recordEnd() const { return invocation_.null ? '\0' : '\n'; }

  int printValue(const std::string& value) {
    if (invocation_.json) {
      return printJson({{"path", textJson(paramPath(invocation_.group, invocation_.name))},
                        {"value", textJson(value)}},
                       false);
    }
    out_ << value << "\n";
    return kExitOk;
  }
  int emptyGroup(const std::string& path, Failure& failure);
  int emptyRoot(Failure& failure);
  int importOnce(const ImportSource& source, const std::string& base, Failure& failure);
  int readWholeTree(std::vector<GroupEntry>& entries, Progress* progress);
  int writeAll(const ImportSource& source, const std::string& base, Failure& failure);

  const Invocation& invocation_;
  std::ostream& out_;
  std::ostream& err_;
  SystemConfiguratorImpl configurator_;
};

int Command::get() {
  CORBA::String_var value;
  const int code =
      configurator_.getSysParam(invocation_.group.c_str(), invocation_.name.c_str(), value.out());
  if (code == 0) return printValue(value.in());
  if (invocation_.hasDefault && exitStatusOf(code) == kExitNotFound) {
    return printValue(invocation_.defaultValue);
  }
  return fail(paramFailure(code, invocation_.group, invocation_.name));
}

int Command::set() {
  if (hasWriteCondition(invocation_.history)) {
    Failure failure;
    return conditionalSet(configurator_, paramPath(invocation_.group, invocation_.name),
                          invocation_.value, invocation_.history, failure) == 0
               ? kExitOk
               : fail(failure);
  }
  const int code = configurator_.modifySysParam(invocation_.group.c_str(), invocation_.name.c_str(),
                                                invocation_.value.c_str());
  return code == 0 ? kExitOk : fail(paramFailure(code, invocation_.group, invocation_.name));
}

int Command::unset() {
  if (hasWriteCondition(invocation_.history)) {
    Failure failure;
    return conditionalUnset(configurator_, paramPath(invocation_.group, invocation_.name),
                            invocation_.history, failure) == 0
               ? kExitOk
               : fail(failure);
  }
  const int code = configurator_.transformRetCode(
      Setting::instance()->delParam(paramPath(invocation_.group, invocation_.name)));
  return code == 0 ? kExitOk : fail(paramFailure(code, invocation_.group, invocation_.name));
}

// Removes every sub-group and parameter of the group at path, which stays. 0 when done or when
// the group does not exist; the interface code otherwise, with failure filled in.
int Command::emptyGroup(const std::string& path, Failure& failure) {
  std::vector<std::string> names;
  std::vector<Parameter> params;
  int code = readSubGroups(configurator_, path, names, failure);
  if (code == 0) code = readParams(configurator_, path, params, failure);
  if (code == Veskcommon::ResultCode::kNoSuchGroup) return 0;
  for (auto name = names.begin(); code == 0 && name != names.end(); ++name) {
    const std::string subGroup = path + *name + "/";
    code = configurator_.transformRetCode(Setting::instance()->delGroup(subGroup));
    if (code != 0) failure = failureOf(code, subGroup);
  }
  for (auto param = params.begin(); code == 0 && param != params.end(); ++param) {
    const std::string paramAt = paramPath(path, param->name);
    code = configurator_.transformRetCode(Setting::instance()->delParam(paramAt));
    if (code != 0) failure = paramFailure(code, path, param->name);
  }
  return code;
}

// Empties the root in one batch. 0, or the interface code with failure filled in.
int Command::emptyRoot(Failure& failure) {
  BatchGuard batch;
  int code = configurator_.transformRetCode(batch.begin());
  if (code != 0) {
    failure = failureOf(code, kRootPath);
    return code;
  }
  code = emptyGroup(kRootPath, failure);
  if (code != 0) return code;
  code = configurator_.transformRetCode(batch.commit());
  if (code != 0) failure = failureOf(code, kRootPath);
  return code;
}

int Command::remove() {
  const std::string path = groupPath(invocation_.group);
  if (path != kRootPath) {
    const int code = configurator_.transformRetCode(Setting::instance()->delGroup(path));
    return code == 0 ? kExitOk : fail(failureOf(code, path));
  }
  Failure failure;
  int code = 0;
  for (int round = 0; round < kBatchRounds; ++round) {
    failure = Failure();
    code = emptyRoot(failure);
    if (code != Veskcommon::ResultCode::kConflict) break;
  }
  return code == 0 ? kExitOk : fail(failure);
}

int Command::groups() {
  std::vector<std::string> names;
  Failure failure;
  if (readSubGroups(configurator_, groupPath(invocation_.group), names, failure) != 0) {
    return fail(failure);
  }
  if (invocation_.json) {
    json array = json::array();
    for (const auto& name : names) array.push_back(textJson(name));
    return printJson(array, false);
  }
  for (const auto& name : names) out_ << name << recordEnd();
  return kExitOk;
}

int Command::params() {
  std::vector<Parameter> params;
  Failure failure;
  if (readParams(configurator_, groupPath(invocation_.group), params, failure) != 0) {
    return fail(failure);
  }
  if (invocation_.json) {
    json object = json::object();
    for (const auto& param : params) addFlatMember(object, param.name, textJson(param.value));
    return printJson(object, false);
  }
  for (const auto& param : params) out_ << param.name << "=" << param.value << recordEnd();
  return kExitOk;
}

// Reads the invocation's group and all below it in one snapshot of the store. kExitOk, or the
// failure's status once it is reported.
int Command::readWholeTree(std::vector<GroupEntry>& entries, Progress* progress) {
  const std::string path = groupPath(invocation_.group);
  SnapshotGuard snapshot;
  const int code = configurator_.transformRetCode(snapshot.begin());
  if (code != 0) {
    Failure failure = failureOf(code, path);
    if (!failure.detail.empty()) failure.detail += "; ";
    failure.detail += "cannot read the store in one consistent state";
    return fail(failure);
  }
  Failure failure;
  if (readTree(configurator_, path, entries, failure, progress) != 0) return fail(failure);
  return kExitOk;
}

int Command::tree() {
  std::vector<GroupEntry> entries;
  const int status = readWholeTree(entries, nullptr);
  if (status != kExitOk) return status;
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
      out_ << entry.path << param.name << "=" << param.value << recordEnd();
    }
  }
  return kExitOk;
}

int Command::exportGroup() {
  std::vector<GroupEntry> entries;
  {
    Progress progress(err_, "exporting", 0);
    const int status = readWholeTree(entries, &progress);
    if (status != kExitOk) return status;
  }
  return printJson(exportDocument(entries), true);
}

// Writes every parameter of the document below base, with progress. 0, or the interface code
// with failure naming the parameter's path and its place in the document.
int Command::writeAll(const ImportSource& source, const std::string& base, Failure& failure) {
  const std::vector<ImportWrite>& writes = source.plan.writes;
  Progress progress(err_, "importing", writes.size());
  for (std::size_t i = 0; i < writes.size(); ++i) {
    const ImportWrite& write = writes[i];
    const std::string group = base + write.group;
    const int code =
        configurator_.modifySysParam(group.c_str(), write.name.c_str(), write.value.c_str());
    if (code != 0) {
      failure = paramFailure(code, group, write.name);
      if (!failure.detail.empty()) failure.detail += "; ";
      failure.detail += "\"" + source.name + "\" at " + shortened(write.at);
      return code;
    }
    progress.at(i + 1);
  }
  return 0;
}

// One round of an import: its batch, from its beginning to its commit. 0, or the interface code
// with failure filled in.
int Command::importOnce(const ImportSource& source, const std::string& base, Failure& failure) {
  BatchGuard batch;
  int code = configurator_.transformRetCode(batch.begin());
  if (code == 0) code = expectUnchangedSince(configurator_, invocation_.history, base, failure);
  if (code == 0 && invocation_.replace) code = emptyGroup(base, failure);
  if (code == 0) code = writeAll(source, base, failure);
  if (code != 0) {
    if (failure.code == 0) failure = failureOf(code, base);
    if (!failure.detail.empty()) failure.detail += "; ";
    failure.detail += "import stopped, nothing of it was written";
    return code;
  }
  code = configurator_.transformRetCode(batch.commit());
  if (code != 0) failure = failureOf(code, base);
  return code;
}

int Command::import(const ImportSource& source) {
  const std::string base = groupPath(source.plan.group);
  Failure failure;
  int code = 0;
  for (int round = 0; round < kBatchRounds; ++round) {
    failure = Failure();
    code = importOnce(source, base, failure);
    if (code != Veskcommon::ResultCode::kConflict) break;
  }
  if (code != 0) return fail(failure);
  const std::size_t count = source.plan.writes.size();
  out_ << "imported " << count << (count == 1 ? " parameter" : " parameters") << " into " << base
       << "\n";
  return kExitOk;
}

int Command::check() {
  std::list<std::string> problems;
  const int storeCode = Setting::check(problems);
  if (storeCode == VeskSetting::kStoreOk) {
    out_ << "ok\n";
    return kExitOk;
  }
  if (storeCode != VeskSetting::kStoreCorrupt || problems.empty()) {
    return fail(failureOf(configurator_.transformRetCode(storeCode), ""));
  }
  for (const auto& problem : problems) out_ << problem << "\n";
  Failure failure = failureOf(configurator_.transformRetCode(storeCode), "");
  failure.detail += "; " + std::to_string(problems.size()) +
                    (problems.size() == 1 ? " problem" : " problems") + " listed";
  return fail(failure);
}

bool writes(const Invocation& invocation) {
  const std::string& command = invocation.command;
  return command == "set" || command == "unset" || command == "rm" || command == "import" ||
         command == "compact" || (command == "serve" && invocation.writable);
}

// Reads and checks the document before the store is touched.
int loadImport(const std::string& file, ImportSource& source, std::ostream& err) {
  const bool fromInput = file == "-";
  source.name = fromInput ? "standard input" : file;
  std::ifstream in;
  if (!fromInput) in.open(file, std::ios::binary);
  std::istream& stream = fromInput ? std::cin : in;
  std::string text(std::istreambuf_iterator<char>(stream), {});
  if (!fromInput && !in) {
    err << "veskcfg: cannot read \"" << file << "\"\n";
    return kExitFailed;
  }
  std::string error;
  if (!parseImport(text, source.plan, error)) {
    err << "veskcfg: \"" << source.name << "\": " << shortened(error) << "\n";
    return kExitFailed;
  }
  return kExitOk;
}

}  // namespace

int runInvocation(const Invocation& invocation, std::ostream& out, std::ostream& err) {
  const int history = runHistoryInvocation(invocation, out, err);
  if (history >= 0) return history;
  std::unique_ptr<HeldSignals> held;
  if (invocation.command == "serve") {
    const int status = checkServeOptions(invocation, err);
    if (status != kExitOk) return status;
  }
  if (invocation.command == "watch" || invocation.command == "serve") {
    held = std::make_unique<HeldSignals>();
  }
  ImportSource source;
  if (invocation.command == "import") {
    const int status = loadImport(invocation.file, source, err);
    if (status != kExitOk) return status;
  }
  Command command(invocation, out, err);
  const int refused = command.refusal();
  if (refused >= 0) return refused;
  Failure failure;
  const StoreChoice choice = chooseStore(invocation.store);
  if (openStore(command.configurator(), choice, writes(invocation), failure) != 0) {
    return command.fail(failure);
  }
  const std::string& name = invocation.command;
  if (name == "get") return command.get();
  if (name == "set") return command.set();
  if (name == "unset") return command.unset();
  if (name == "rm") return command.remove();
  if (name == "groups") return command.groups();
  if (name == "params") return command.params();
  if (name == "tree") return command.tree();
  if (name == "export") return command.exportGroup();
  if (name == "check") return command.check();
  if (name == "watch") return command.watch(*held);
  if (name == "compact") return compactStore(out, err);
  if (name == "serve") return serveConsole(invocation, *held, choice.location, err);
  return command.import(source);
}

}  // namespace veskcfg
