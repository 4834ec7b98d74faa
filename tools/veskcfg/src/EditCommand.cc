#include "EditCommand.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <vector>

#include "DocumentFile.h"
#include "GroupTree.h"
#include "JsonDocument.h"
#include "RestoreCommand.h"
#include "Setting.h"
#include "TemporaryFile.h"
#include "TreeState.h"

extern char** environ;

namespace veskcfg {
namespace {

using VeskSetting::Setting;

std::string editorCommand() {
  for (const char* name : {"VISUAL", "EDITOR"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return value;
  }
  return "vi";
}

// Runs the editor on file and waits for it: empty, or why it failed.
std::string runEditor(const std::string& file) {
  // The editor's command may hold its own arguments ("code --wait"): the shell reads it, and the
  // file is passed as an argument of its own, never as text of the command.
  const std::string script = editorCommand() + " \"$1\"";
  std::vector<std::string> arguments = {"/bin/sh", "-c", script, "veskcfg-editor", file};
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t child = 0;
  const int spawned = ::posix_spawn(&child, "/bin/sh", nullptr, nullptr, argv.data(), environ);
  if (spawned != 0) return std::string("cannot run the editor: ") + std::strerror(spawned);
  int wait = 0;
  while (::waitpid(child, &wait, 0) < 0) {
    if (errno != EINTR) return std::string("cannot wait for the editor: ") + std::strerror(errno);
  }
  if (WIFEXITED(wait) && WEXITSTATUS(wait) == 0) return "";
  return "the editor \"" + editorCommand() + "\" failed" +
         (WIFEXITED(wait) ? " with status " + std::to_string(WEXITSTATUS(wait)) : "");
}

int keep(CommandContext& context, TemporaryFile& file, const std::string& why, int status) {
  // A file that could not be made is no file to send the user to.
  if (file.path().empty() || ::access(file.path().c_str(), F_OK) != 0) {
    return context.refuse(status, why + "; nothing changed");
  }
  file.keep();
  return context.refuse(status, why + "; the edited document is kept in " + file.path());
}

}  // namespace

int runEdit(CommandContext& context) {
  int status = context.open(true);
  if (status != kExitOk) return status;
  const std::string top = context.groupPath(context.invocation.group);
  // The newest change set before the group is read: a change after it, even one made while the
  // group is read, makes the commit refuse.
  VeskSetting::HistoryBounds bounds;
  status = context.readBounds(bounds);
  if (status != kExitOk) return status;
  std::vector<GroupEntry> entries;
  Failure failure;
  status = readGroupEntries(context.configurator, top, entries, failure);
  if (status != 0) return context.fail(failure);
  // A group that does not exist yet is edited from its empty document.
  if (entries.empty()) entries.push_back(GroupEntry{top, {}, {}});
  const TreeState store = entriesState(top, entries);
  const std::string original = jsonText(exportDocument(entries), true) + "\n";
  TemporaryFile file;
  std::string error = file.create("veskcfg-edit-", ".json", original);
  if (error.empty()) error = runEditor(file.path());
  if (!error.empty()) return keep(context, file, "edit: " + error, kExitFailed);
  std::string edited;
  error = file.read(edited);
  if (!error.empty() && ::access(file.path().c_str(), F_OK) != 0 && errno == ENOENT) {
    // Nothing is left to keep: naming the path as kept would send the user to no file.
    return context.refuse(kExitFailed, "edit: the editor removed the document; nothing changed");
  }
  if (!error.empty()) return keep(context, file, "edit: " + error, kExitFailed);
  if (edited == original) {
    context.err << "edit: the document was left as it was; nothing changed\n";
    return kExitOk;
  }
  ImportPlan plan;
  if (!parseImport(edited, plan, error)) {
    return keep(context, file, "edit: the edited document does not read: " + error, kExitFailed);
  }
  const std::string base = context.groupPath(plan.group);
  if (base != top) {
    return keep(context, file, "edit: the edited document describes " + base + ", not " + top,
                kExitFailed);
  }
  TreeDelta delta = computeDelta(store, documentState(plan, base), true);
  status = finishDelta(context, delta, {unchangedSince(top, bounds.newest)}, "edited " + top);
  if (status != kExitOk) {
    file.keep();
    context.err << "veskcfg: the edited document is kept in " << file.path() << "\n";
  }
  return status;
}

}  // namespace veskcfg
