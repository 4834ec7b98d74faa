/*
 * Carries out the store commands of veskcfg. A run function checks what it can without the store,
 * opens it, and then reads or writes by the full paths that the configurator works out. Store
 * codes go through transformRetCode to interface codes, where 0 is success, and a failure travels
 * as a Failure up to fail, which prints it and picks the exit status. An import and the emptying
 * of the root each run in one batch, repeated from its start on a conflict; tree and export read
 * inside one snapshot. Batch and snapshot belong to the calling thread, and guards close them.
 */
#include "Commands.h"

#include <iostream>
#include <list>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "CompactCommand.h"
#include "ConditionalWrite.h"
#include "ErrorWords.h"
#include "GroupTree.h"
#include "HistoryCommands.h"
#include "JsonDocument.h"
#include "JsonWriter.h"
#include "Listings.h"
#include "Progress.h"
#include "ReadInput.h"
#include "ResultCodes.h"
#include "Setting.h"
#include "StoreChoice.h"
#include "SystemConfiguratorImpl.h"
#include "WatchCommand.h"
#include "serve/ConsoleServer.h"

namespace veskcfg {
namespace {

using Veskcommon::SystemConfiguratorImpl;
using VeskSetting::Setting;

// The full path of the root group, with its closing slash. It is compared as a string with what
// groupPath returns, so both must keep the same form for the --force checks to recognise the root.
constexpr const char* kRootPath = "/vesk/";

// Rounds of a batch that reads the store (import --replace, rm of the root) before it gives up
// when, each time, another writer changed what it read before its commit (the store answers
// kStoreConflict, with nothing of the batch applied).
constexpr int kBatchRounds = 8;

// Discards the calling thread's batch unless it was committed.
class BatchGuard {
 public:
  ~BatchGuard() {
    // Reached with open_ still true when a step between begin and commit failed and the caller
    // returned early. That is how a half-done batch is dropped without each return having to say
    // so.
    if (open_) Setting::abortBatch();
  }
  int begin() {
    const int code = Setting::beginBatch();
    // A batch that did not begin must not be aborted, so the guard takes charge only on kStoreOk.
    open_ = code == VeskSetting::kStoreOk;
    return code;
  }
  int commit() {
    // Cleared before the commit, not after it: whatever commitBatch answers, the batch is no
    // longer the guard's to abort.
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
    // As with a batch, endSnapshot is called only for a snapshot that did begin.
    open_ = code == VeskSetting::kStoreOk;
    return code;
  }

 private:
  bool open_ = false;
};

// Takes a group as the user typed it as well as one that is already a full path, as writeAll
// passes through paramFailure. Callers append names to the result, so they rely on its closing
// slash.
std::string groupPath(SystemConfiguratorImpl& configurator, const std::string& group) {
  std::string path;
  configurator.getPath(group.c_str(), path);
  return path;
}

std::string paramPath(SystemConfiguratorImpl& configurator, const std::string& group,
                      const std::string& name) {
  std::string path;
  configurator.transPath(group.c_str(), name.c_str(), path);
  return path;
}

// Ends a command that failed: one line on err, and the exit status that belongs to the interface
// code. The code must already be an interface code, as transformRetCode or the configurator
// returns it, not a raw store code.
int fail(CommandContext& context, const Failure& failure) {
  context.err << errorLine(failure) << "\n";
  return exitStatusOf(failure.code);
}

// What a failure of one parameter's call is about: its group when that is missing.
Failure paramFailure(SystemConfiguratorImpl& configurator, int code, const std::string& group,
                     const std::string& name) {
  // For a parameter port in the group /vesk/net/, a missing group is reported with the group's
  // path, since the parameter is not the cause; any other code is reported with the path of port
  // itself.
  return failureOf(code, code == Veskcommon::ResultCode::kNoSuchGroup
                             ? groupPath(configurator, group)
                             : paramPath(configurator, group, name));
}

// Whether a path names an empty group (net//tls), which commands that write refuse.
bool hasEmptyGroup(const std::string& path) { return path.find("//") != std::string::npos; }

// Answers the usage status because the path came from the command line. An import does not use
// this: there the group comes from the document, and runImport reports it as a failure.
int refuseEmptyGroup(CommandContext& context, const std::string& path) {
  context.err << "veskcfg: \"" << shortened(path)
              << "\" holds an empty group name (\"//\"); a group's name cannot be empty\n";
  return kExitUsage;
}

// Reads the invocation's group and everything below it through write, in one snapshot.
int readInOneState(CommandContext& context, const std::string& path,
                   const std::function<int(Failure&)>& write) {
  // Lives until the function returns, so write runs wholly inside the snapshot and the snapshot
  // ends after a failure too.
  SnapshotGuard snapshot;
  const int code = context.configurator.transformRetCode(snapshot.begin());
  if (code != 0) {
    Failure failure = failureOf(code, path);
    if (!failure.detail.empty()) failure.detail += "; ";
    failure.detail += "cannot read the store in one consistent state";
    return fail(context, failure);
  }
  Failure failure;
  if (write(failure) != 0) return fail(context, failure);
  return kExitOk;
}

// Removes every sub-group and parameter of the group at path, which stays. 0 when done or when
// the group does not exist; the interface code otherwise, with failure filled in.
int emptyGroup(SystemConfiguratorImpl& configurator, const std::string& path, Failure& failure) {
  std::vector<std::string> names;
  std::vector<Parameter> params;
  // Both lists are read in full before the first removal, so the loops below walk copies that the
  // deletions cannot disturb. A failure to read the sub-groups skips the parameters.
  int code = readSubGroups(configurator, path, names, failure);
  if (code == 0) code = readParams(configurator, path, params, failure);
  // A missing group is as empty as asked. The reads may have filled in failure by then, so callers
  // must go by the returned code and not by failure.
  if (code == Veskcommon::ResultCode::kNoSuchGroup) return 0;
  for (auto name = names.begin(); code == 0 && name != names.end(); ++name) {
    // Removal takes full paths: below /vesk/ the sub-group net becomes /vesk/net/, with the
    // closing slash of a group, while a parameter's path comes from paramPath.
    const std::string subGroup = path + *name + "/";
    code = configurator.transformRetCode(Setting::instance()->delGroup(subGroup));
    if (code != 0) failure = failureOf(code, subGroup);
  }
  for (auto param = params.begin(); code == 0 && param != params.end(); ++param) {
    const std::string paramAt = paramPath(configurator, path, param->name);
    code = configurator.transformRetCode(Setting::instance()->delParam(paramAt));
    if (code != 0) failure = paramFailure(configurator, code, path, param->name);
  }
  return code;
}

// Empties the root in one batch. 0, or the interface code with failure filled in.
int emptyRoot(SystemConfiguratorImpl& configurator, Failure& failure) {
  BatchGuard batch;
  int code = configurator.transformRetCode(batch.begin());
  if (code != 0) {
    failure = failureOf(code, kRootPath);
    return code;
  }
  code = emptyGroup(configurator, kRootPath, failure);
  // Leaves without a commit, so the guard aborts the batch and the groups already removed in it
  // stay in the store.
  if (code != 0) return code;
  code = configurator.transformRetCode(batch.commit());
  if (code != 0) failure = failureOf(code, kRootPath);
  return code;
}

// What an import reads: its document, and the name that errors give it.
struct ImportSource {
  std::string name;  // "file.json", or standard input
  ImportPlan plan;
};

// Reads and checks the document before the store is touched.
int loadImport(const std::string& file, ImportSource& source, std::ostream& err) {
  // Set before the first thing that can fail, because the messages below and the later ones of the
  // import name the document by it.
  source.name = inputName(file);
  std::string text;
  std::string error;
  if (!readInput(file, text, error)) {
    err << "veskcfg: cannot read \"" << source.name << "\": " << error << "\n";
    return kExitFailed;
  }
  if (!parseImport(text, source.plan, error)) {
    err << "veskcfg: \"" << source.name << "\": " << shortened(error) << "\n";
    return kExitFailed;
  }
  return kExitOk;
}

// The parameters below base that the store holds and the document does not name.
int countRemoved(SystemConfiguratorImpl& configurator, const std::string& base,
                 const ImportPlan& plan, std::size_t& removed, Failure& failure) {
  std::unordered_set<std::string> kept;
  // Keys are group and name joined, relative to the base: a write of cert in the group tls/ is
  // kept as tls/cert.
  for (const ImportWrite& write : plan.writes) kept.insert(write.group + write.name);
  removed = 0;
  const int code = walkTree(
      configurator, base,
      [&](const GroupEntry& entry) {
        // Cuts the base off so that the path compares with the keys above. With the base
        // /vesk/net/, the entry /vesk/net/tls/ leaves tls/, and the base's own entry leaves an
        // empty string, so its parameter port is looked up as port.
        const std::string relative = entry.path.substr(base.size());
        for (const Parameter& param : entry.params) {
          if (kept.count(relative + param.name) == 0) ++removed;
        }
        return true;
      },
      failure);
  // A base that does not exist yet holds nothing to remove, so the count stays 0 and the import
  // goes on.
  return code == Veskcommon::ResultCode::kNoSuchGroup ? 0 : code;
}

// Writes every parameter of the document below base, with progress. 0, or the interface code
// with failure naming the parameter's path and its place in the document.
int writeAll(CommandContext& context, const ImportSource& source, const std::string& base,
             Failure& failure) {
  const std::vector<ImportWrite>& writes = source.plan.writes;
  Progress progress(context.err, "importing", writes.size());
  for (std::size_t i = 0; i < writes.size(); ++i) {
    const ImportWrite& write = writes[i];
    const std::string group = base + write.group;
    // Goes through the configurator as a plain set does, one parameter at a time. The first
    // failure ends the loop, and the caller's batch decides what becomes of the writes before it.
    const int code =
        context.configurator.modifySysParam(group.c_str(), write.name.c_str(), write.value.c_str());
    if (code != 0) {
      failure = paramFailure(context.configurator, code, group, write.name);
      if (!failure.detail.empty()) failure.detail += "; ";
      // Adds the place in the document to the path already named, after a semicolon if there is
      // some detail, so that the user can find the entry in the file.
      failure.detail += "\"" + source.name + "\" at " + shortened(write.at);
      return code;
    }
    progress.at(i + 1);
  }
  return 0;
}

// One round of an import: its batch, from its beginning to its commit, removed counting what a
// --replace removed. 0, or the interface code with failure filled in.
int importOnce(CommandContext& context, const ImportSource& source, const std::string& base,
               std::size_t& removed, Failure& failure) {
  SystemConfiguratorImpl& configurator = context.configurator;
  const Invocation& invocation = context.invocation;
  // The order inside the batch matters: the condition is set before anything is read or written,
  // the parameters are counted while the old ones are still there, and the group is emptied before
  // the new ones are written.
  BatchGuard batch;
  removed = 0;
  int code = configurator.transformRetCode(batch.begin());
  if (code == 0) code = expectUnchangedSince(configurator, invocation.history, base, failure);
  if (code == 0 && invocation.replace) {
    // Counting after emptyGroup would find nothing. Only parameters missing from the document
    // count as removed; one that is in both is deleted and written again, and is not reported.
    code = countRemoved(configurator, base, source.plan, removed, failure);
    if (code == 0) code = emptyGroup(configurator, base, failure);
  }
  if (code == 0) code = writeAll(context, source, base, failure);
  if (code != 0) {
    // A batch that failed to begin leaves failure unfilled, while the other steps fill it in
    // themselves and name a more exact path.
    if (failure.code == 0) failure = failureOf(code, base);
    if (!failure.detail.empty()) failure.detail += "; ";
    // True because this return skips the commit, so the guard aborts the batch, with the removals
    // of a --replace in it.
    failure.detail += "import stopped, nothing of it was written";
    return code;
  }
  code = configurator.transformRetCode(batch.commit());
  if (code != 0) failure = failureOf(code, base);
  return code;
}

std::string parameters(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " parameter" : " parameters");
}

// Serves stored values and the default of get alike, so the output does not tell one from the
// other. As JSON, the path is the full one and not what the user typed.
int printValue(CommandContext& context, const std::string& value) {
  const Invocation& invocation = context.invocation;
  if (!invocation.json) {
    context.out << value << "\n";
    return kExitOk;
  }
  JsonWriter writer(context.out, JsonWriter::Layout::kCompact);
  writer.beginObject();
  writer.key("path");
  writer.text(paramPath(context.configurator, invocation.group, invocation.name));
  writer.key("value");
  writer.text(value);
  writer.endObject();
  context.out << "\n";
  return kExitOk;
}

// The values fill ListingForm by position, so their order must follow the order of its fields.
ListingForm formOf(const Invocation& invocation) {
  return {invocation.json, invocation.null, invocation.keysOnly};
}

}  // namespace

int runGet(CommandContext& context) {
  const Invocation& invocation = context.invocation;
  const int opened = context.openStore();
  if (opened != kExitOk) return opened;
  // Owns the string that getSysParam hands back through out() and frees it when the function ends;
  // printValue only borrows it.
  CORBA::String_var value;
  const int code = context.configurator.getSysParam(invocation.group.c_str(),
                                                    invocation.name.c_str(), value.out());
  if (code == 0) return printValue(context, value.in());
  // The default stands in only for something that was not found. Any other failure, such as a
  // store that cannot be read, is still reported, so a default never hides it.
  if (invocation.hasDefault && exitStatusOf(code) == kExitNotFound) {
    return printValue(context, invocation.defaultValue);
  }
  return fail(context, paramFailure(context.configurator, code, invocation.group, invocation.name));
}

int runSet(CommandContext& context) {
  const Invocation& invocation = context.invocation;
  const std::string path = paramPath(context.configurator, invocation.group, invocation.name);
  if (hasEmptyGroup(path)) return refuseEmptyGroup(context, path);
  std::string value = invocation.value;
  if (invocation.hasValueFile) {
    std::string error;
    if (!readInput(invocation.valueFile, value, error)) {
      context.err << "veskcfg: cannot read \"" << inputName(invocation.valueFile) << "\": " << error
                  << "\n";
      return kExitFailed;
    }
    // The value goes on to the configurator as a C string, which ends at the first NUL: the five
    // bytes a, b, NUL, c, d would be stored as ab. Such a file is refused before the store is
    // opened.
    if (value.find('\0') != std::string::npos) {
      context.err << "veskcfg: \"" << inputName(invocation.valueFile)
                  << "\" holds a NUL byte, which a value cannot carry\n";
      return kExitFailed;
    }
  }
  const int opened = context.openStore();
  if (opened != kExitOk) return opened;
  // With a condition, the check and the write must share one batch, which conditionalSet sets up.
  // Without one, a single call is enough.
  if (hasWriteCondition(invocation.history)) {
    Failure failure;
    return conditionalSet(context.configurator, path, value, invocation.history, failure) == 0
               ? kExitOk
               : fail(context, failure);
  }
  const int code = context.configurator.modifySysParam(invocation.group.c_str(),
                                                       invocation.name.c_str(), value.c_str());
  return code == 0 ? kExitOk
                   : fail(context, paramFailure(context.configurator, code, invocation.group,
                                                invocation.name));
}

int runUnset(CommandContext& context) {
  const Invocation& invocation = context.invocation;
  const int opened = context.openStore();
  if (opened != kExitOk) return opened;
  const std::string path = paramPath(context.configurator, invocation.group, invocation.name);
  if (hasWriteCondition(invocation.history)) {
    Failure failure;
    return conditionalUnset(context.configurator, path, invocation.history, failure) == 0
               ? kExitOk
               : fail(context, failure);
  }
  // Removal is asked of Setting directly, which answers a store code, so it needs transformRetCode
  // before it can be compared or reported.
  const int code = context.configurator.transformRetCode(Setting::instance()->delParam(path));
  return code == 0 ? kExitOk
                   : fail(context, paramFailure(context.configurator, code, invocation.group,
                                                invocation.name));
}

int runRemove(CommandContext& context) {
  const Invocation& invocation = context.invocation;
  const std::string path = groupPath(context.configurator, invocation.group);
  // The check uses the full path, so every spelling that groupPath turns into the root is caught,
  // and it comes before the store is opened.
  if (path == kRootPath && !invocation.force) {
    context.err << "veskcfg: rm of the root " << kRootPath
                << " removes every group and parameter of the store; add --force to do so\n";
    return kExitUsage;
  }
  const int opened = context.openStore();
  if (opened != kExitOk) return opened;
  SystemConfiguratorImpl& configurator = context.configurator;
  if (path != kRootPath) {
    // A group other than the root goes with one call, so it needs neither a batch nor further
    // rounds. A missing group is an error here, unlike in emptyGroup.
    const int code = configurator.transformRetCode(Setting::instance()->delGroup(path));
    return code == 0 ? kExitOk : fail(context, failureOf(code, path));
  }
  Failure failure;
  int code = 0;
  for (int round = 0; round < kBatchRounds; ++round) {
    // Starts each round with a clean failure, so that the message printed at the end describes the
    // last round and nothing of an earlier one.
    failure = Failure();
    code = emptyRoot(configurator, failure);
    // Success and every failure but a conflict end the loop at once. After eight conflicts the
    // last one is reported.
    if (code != Veskcommon::ResultCode::kConflict) break;
  }
  return code == 0 ? kExitOk : fail(context, failure);
}

int runGroups(CommandContext& context) {
  const int opened = context.openStore();
  if (opened != kExitOk) return opened;
  std::vector<std::string> names;
  Failure failure;
  if (readSubGroups(context.configurator, groupPath(context.configurator, context.invocation.group),
                    names, failure) != 0) {
    return fail(context, failure);
  }
  if (context.invocation.json) {
    JsonWriter writer(context.out, JsonWriter::Layout::kCompact);
    writer.beginArray();
    for (const auto& name : names) writer.text(name);
    writer.endArray();
    context.out << "\n";
    return kExitOk;
  }
  // With --null, names end in a NUL byte in place of a newline, so a name that holds a newline can
  // still be split off. This applies to the plain listing; the JSON form above ignores it.
  const char end = context.invocation.null ? '\0' : '\n';
  for (const auto& name : names) context.out << name << end;
  return kExitOk;
}

int runParams(CommandContext& context) {
  const int opened = context.openStore();
  if (opened != kExitOk) return opened;
  std::vector<Parameter> params;
  Failure failure;
  if (readParams(context.configurator, groupPath(context.configurator, context.invocation.group),
                 params, failure) != 0) {
    return fail(context, failure);
  }
  writeParams(params, formOf(context.invocation), context.out);
  return kExitOk;
}

int runTree(CommandContext& context) {
  const int opened = context.openStore();
  if (opened != kExitOk) return opened;
  const std::string path = groupPath(context.configurator, context.invocation.group);
  // The lambda runs before readInOneState returns, so capturing the local path and the context by
  // reference is sound.
  return readInOneState(context, path, [&](Failure& failure) {
    return writeTree(context.configurator, path, formOf(context.invocation), context.out, failure);
  });
}

int runExport(CommandContext& context) {
  const int opened = context.openStore();
  if (opened != kExitOk) return opened;
  const std::string path = groupPath(context.configurator, context.invocation.group);
  Progress progress(context.err, "exporting", 0);
  return readInOneState(context, path, [&](Failure& failure) {
    return writeExport(
        context.configurator, path,
        context.invocation.compact ? JsonWriter::Layout::kCompact : JsonWriter::Layout::kIndented,
        progress, context.out, failure);
  });
}

int runImport(CommandContext& context) {
  const Invocation& invocation = context.invocation;
  // --dry-run, and a condition that does not parse, are the history commands' to answer.
  const int history = runHistoryInvocation(invocation, context.out, context.err);
  // Zero or more is an exit status: the invocation has been answered, and the store need not be
  // opened. A negative value means that an ordinary import follows.
  if (history >= 0) return history;
  ImportSource source;
  const int loaded = loadImport(invocation.file, source, context.err);
  if (loaded != kExitOk) return loaded;
  SystemConfiguratorImpl& configurator = context.configurator;
  // The target group comes from the document, which is why the checks on it can only follow
  // loadImport.
  const std::string base = groupPath(configurator, source.plan.group);
  if (hasEmptyGroup(base)) {
    // A fault of the document, as its other faults are.
    context.err << "veskcfg: \"" << source.name << "\": group: \"" << shortened(base)
                << "\" holds an empty group name (\"//\")\n";
    return kExitFailed;
  }
  if (invocation.replace && base == kRootPath && !invocation.force) {
    context.err << "veskcfg: import --replace of a document of the root " << kRootPath
                << " removes every group and parameter of the store that the document does not "
                   "hold; add --force to do so\n";
    return kExitUsage;
  }
  const int opened = context.openStore();
  if (opened != kExitOk) return opened;
  Failure failure;
  std::size_t removed = 0;
  int code = 0;
  for (int round = 0; round < kBatchRounds; ++round) {
    failure = Failure();
    // The document is read once, and each round writes it again from its first entry, since a
    // conflict leaves nothing of the batch applied.
    code = importOnce(context, source, base, removed, failure);
    if (code != Veskcommon::ResultCode::kConflict) break;
  }
  if (code != 0) return fail(context, failure);
  // The summary goes to err, which leaves out empty. It reads, for example, "imported 3 parameters
  // into /vesk/net/, removed 1 parameter", the last part only with --replace.
  context.err << "veskcfg: imported " << parameters(source.plan.writes.size()) << " into " << base;
  if (invocation.replace) context.err << ", removed " << parameters(removed);
  context.err << "\n";
  return kExitOk;
}

int runCheck(CommandContext& context) {
  const int opened = context.openStore();
  if (opened != kExitOk) return opened;
  SystemConfiguratorImpl& configurator = context.configurator;
  std::list<std::string> problems;
  const int storeCode = Setting::check(problems);
  if (storeCode == VeskSetting::kStoreOk) {
    context.out << "ok\n";
    return kExitOk;
  }
  // Only a corrupt store with listed problems has something to show on out. A store that could not
  // be checked, or one with no list, gets just the failure line.
  if (storeCode != VeskSetting::kStoreCorrupt || problems.empty()) {
    return fail(context, failureOf(configurator.transformRetCode(storeCode), ""));
  }
  // The findings are the command's answer and go to out, one to a line; the failure line on err
  // adds their number, and the exit status still says that the check failed.
  for (const auto& problem : problems) context.out << problem << "\n";
  Failure failure = failureOf(configurator.transformRetCode(storeCode), "");
  failure.detail += "; " + std::to_string(problems.size()) +
                    (problems.size() == 1 ? " problem" : " problems") + " listed";
  return fail(context, failure);
}

int runCompact(CommandContext& context) {
  const int opened = context.openStore();
  if (opened != kExitOk) return opened;
  return compactStore(context.out, context.err);
}

int runWatch(CommandContext& context) {
  // Before the store is opened, so that the store's threads hold the signals back too.
  const HeldSignals held;
  const int opened = context.openStore();
  if (opened != kExitOk) return opened;
  return watchGroup(context, held, groupPath(context.configurator, context.invocation.group));
}

int runServe(CommandContext& context) {
  const Invocation& invocation = context.invocation;
  // Faulty options are refused before the signals are held back and the store is opened.
  const int status = checkServeOptions(invocation, context.err);
  if (status != kExitOk) return status;
  // Before the store is opened, so that the store's threads hold the signals back too.
  const HeldSignals held;
  // Unlike the other commands, which call openStore, this one picks the mode itself: the store is
  // opened for writing only if the invocation asks for it.
  const int opened = context.open(invocation.writable);
  if (opened != kExitOk) return opened;
  return serveConsole(invocation, held, chooseStore(invocation.store).location, context.err);
}

int runInvocation(const Invocation& invocation, std::ostream& out, std::ostream& err) {
  CommandContext context(invocation, out, err);
  // The command must be one that findCommand knows, since its result is used at once. The context,
  // and the configurator in it, last for this one call.
  return findCommand(invocation.command)->run(context);
}

}  // namespace veskcfg
