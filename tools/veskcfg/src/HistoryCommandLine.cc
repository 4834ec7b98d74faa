/*
 * Binds the command line of the history commands to the fields of Invocation and holds the long
 * help of those commands. Each function here hands CLI11 references into the Invocation or its
 * history member, and CLI11 writes through them while it parses, so the Invocation must stay alive
 * and in place until parsing is over. Only --limit has its text checked here. Points are stored as
 * typed, and runHistoryInvocation parses them before a command starts.
 */
#include "HistoryCommandLine.h"

#include <limits>
#include <string>

namespace veskcfg {
namespace {

// Shared by the help of log, diff and restore, the commands that take a POS or a TIME, so that all
// three describe a point alike. It words what parseHistoryPoint accepts, so a change to that
// grammar needs a change here.
constexpr const char* kPointWords =
    "POS is a position, the number of a change set as log prints it; TIME is a time in UTC as\n"
    "log prints it (2026-12-25T10:04:05.123Z; the seconds, their fraction and the Z may be\n"
    "left out, and +HH:MM or -HH:MM names another zone), or a day (2026-12-25).\n";

// log --limit's rule: a count of changes above 0, in decimal digits, that fits a size_t. (CLI11's
// own positive-number check names a floating range, and its conversion wraps what overflows.)
const CLI::Validator kChangeCount(
    [](std::string& text) -> std::string {
      // CLI11 takes an empty string from a validator as acceptance and any other string as the
      // error to report, so each refusal returns this text.
      const std::string refusal = "\"" + text + "\" is not a number of changes above 0";
      // Digits alone rule out signs, spaces and fractions such as -1 or 1.5. The empty text needs
      // its own test, because find_first_not_of finds nothing wrong in it.
      if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
        return refusal;
      }
      std::size_t count = 0;
      for (const char digit : text) {
        const auto value = static_cast<std::size_t>(digit - '0');
        // Tests before multiplying, since an unsigned overflow would wrap silently. With a 64-bit
        // size_t the maximum is 18446744073709551615: after the digits 1844674407370955161 a final
        // 5 still fits, while a final 6 lowers the bound to 1844674407370955160 and is refused.
        if (count > (std::numeric_limits<std::size_t>::max() - value) / 10) return refusal;
        count = count * 10 + value;
      }
      // Zero is refused because a limit of 0 in HistoryOptions stands for no limit: --limit 0
      // would otherwise list everything.
      return count == 0 ? refusal : std::string();
    },
    "POSITIVE");

// The JSON sample shows the members in the order historyEntryJson writes them, so the two have to
// change together.
constexpr const char* kLogFooter = R"(
One line per change, newest first; the changes of one change set (a batch, an import, a removal
of a group) are adjacent and share its position:
  17  2026-12-25T10:04:05.123Z  root@host1 veskcfg[4242]  set /vesk/net/port 443 -> 444
  16  2026-12-25T10:03:59.001Z  root@host1 veskcfg[4240]  set /vesk/net/host example.org
  15  2026-12-25T10:03:12.500Z  ops@host2 console[88] (for alice)  unset /vesk/old/flag 1
  14  2026-12-25T09:58:00.000Z  root@host1 veskcfg[4201]  rm /vesk/tmp/
The author is who the store saw commit: user@host program[pid], and the party a program said it
acts for. Values that hold spaces, quotes, control bytes or bytes that are not UTF-8 are quoted
with escapes; a value the history keeps by its digest alone shows as <sha256:HEX, N bytes>.
--since and --until take a POS or a TIME, both ends included. With --json, one object per line:
{"position": 17, "index": 0, "time": "2026-12-25T10:04:05.123Z", "kind": "set",
 "path": "/vesk/net/port", "before": "443", "after": "444", "author": {"user": "root", "uid": 0,
 "host": "host1", "pid": 4242, "program": "veskcfg", "actingFor": ""}}
where a value is a string, {"base64": ...} for bytes that are not UTF-8, null when there was
none, or {"sha256": HEX, "length": N}.
)";

// The signs read in opposite directions in the two forms: with FILE they lead from the store to
// the document, with --at from the past state to the present one.
constexpr const char* kDiffFooter = R"(
diff FILE [GROUP] compares the store with a document as export prints it, or with a backup
that backup wrote: the lines say what would make the store exactly FILE (what restore would do):
  + /vesk/net/port=443           to add
  ~ /vesk/net/port 443 -> 444    to change
  - /vesk/net/old                to remove (a group that holds no parameter ends with /)
then the counts. GROUP narrows the comparison to a group at or below the document's.
diff --at POS|TIME [GROUP] shows what changed in GROUP (the root by default) since that point:
+ added, ~ changed, - removed since then. Exit status 0 when there is no difference, 1 when
there is one, 2 and 3 as for every command (3: a point older than the history kept, named).
)";

constexpr const char* kBackupFooter = R"(
Of a database file: a consistent copy of the file, made with SQLite's online backup while others
read and write it, written beside FILE and moved into place once complete. Of an etcd cluster:
the JSON document that export writes of the whole store. A FILE that exists is replaced only
with --force; the live store itself is never a target. Never copy a live store file; use backup
and restore.
)";

// Both forms belong to one command, which is why defineRestore marks neither FILE nor --at as
// required.
constexpr const char* kRestoreFooter = R"(
restore FILE makes the store exactly the backup FILE (a database file that backup wrote, or a
document as export or backup writes it, which restores its group): one change set, which
watchers are told as one change and log shows. It asks for --force when it would change or
remove a parameter the store holds.
restore --at POS|TIME [GROUP] makes GROUP (the root by default) exactly as it was at that point,
in one change set of its own, from the history; a point older than the history kept is refused
(exit 3, naming the oldest point kept). --dry-run prints the delta and changes nothing. A
restore that finds the store changed while it worked changes nothing and exits 4.
)";

constexpr const char* kUndoFooter = R"(
Reverts the change set at position CHANGESET (as log prints it): each parameter it touched gets
the value it had before, in one change set of its own. A later change set that touched the same
parameters makes it refuse (exit 3, naming them) unless --force, which reverts them too. A
change set that does not exist exits 1; --dry-run prints the delta and changes nothing.
)";

constexpr const char* kEditFooter = R"(
Opens GROUP's document (as export prints it) in $VISUAL, else $EDITOR, else vi, then applies the
exact delta in one change set, only if nothing at or below GROUP changed since it was read.
Otherwise it changes nothing, keeps the edited file and names it (exit 4); a document that does
not read is reported and kept (exit 3). A document left as it was changes nothing.
)";

// Binds the option to a plain string, so CLI11 accepts any text here; type_name changes only what
// the help shows as the placeholder.
void addPointOption(CLI::App& command, const char* name, std::string& into, const char* what) {
  command.add_option(name, into, what)->type_name("POS|TIME");
}

}  // namespace

// The raw strings open with a line break after the delimiter, which keeps their text aligned in
// the source; substr(1) drops that one character. Each footer also ends with a line break, so
// kPointWords starts on a line of its own.
std::string logHelp() { return std::string(kLogFooter).substr(1) + kPointWords; }
std::string diffHelp() { return std::string(kDiffFooter).substr(1) + kPointWords; }
std::string backupHelp() { return std::string(kBackupFooter).substr(1); }
std::string restoreHelp() { return std::string(kRestoreFooter).substr(1) + kPointWords; }
std::string undoHelp() { return std::string(kUndoFooter).substr(1); }
std::string editHelp() { return std::string(kEditFooter).substr(1); }

// GROUP goes to invocation.group here, whereas diff and restore put theirs in invocation.name,
// next to a FILE.
void defineLog(CLI::App& log, Invocation& invocation) {
  HistoryOptions& history = invocation.history;
  log.add_option("GROUP", invocation.group, "the group (default: the root)");
  addPointOption(log, "--since", history.since, "changes at or after this point");
  addPointOption(log, "--until", history.until, "changes at or before this point");
  // The check sees the text before CLI11 converts it, so a number too large for size_t is refused
  // and never reaches the conversion. Without the option, limit keeps its 0, which means all
  // changes.
  log.add_option("--limit", history.limit, "the newest N changes")->check(kChangeCount);
  log.add_option("--author", history.author, "changes made by the user USER");
  log.add_flag("--json", invocation.json, "one JSON object per change, for scripts");
}

// CLI11 fills positionals in the order they are added. In "diff --at 12 /vesk/net/" the only word
// therefore lands in invocation.file, and invocation.name stays as it was, although the word is a
// group in that form. Code that reads these fields has to look at history.at first.
void defineDiff(CLI::App& diff, Invocation& invocation) {
  diff.add_option("FILE", invocation.file, "the document or backup; - for standard input");
  diff.add_option("GROUP", invocation.name, "the group to compare");
  addPointOption(diff, "--at", invocation.history.at, "compare with the store as it was then");
}

void defineBackup(CLI::App& backup, Invocation& invocation) {
  // The one FILE of the three commands that is required: without it parsing fails and no command
  // runs.
  backup.add_option("FILE", invocation.file, "the copy")->required();
  backup.add_flag("--force", invocation.force, "replace FILE when it exists");
}

// Positionals fill as in defineDiff: with --at and a single word, the group arrives in
// invocation.file.
void defineRestore(CLI::App& restore, Invocation& invocation) {
  HistoryOptions& history = invocation.history;
  restore.add_option("FILE", invocation.file, "the backup; - for a document on standard input");
  restore.add_option("GROUP", invocation.name, "with --at: the group (default: the root)");
  addPointOption(restore, "--at", history.at, "the point of the history to go back to");
  restore.add_flag("--force", invocation.force, "change and remove what the store holds");
  restore.add_flag("--dry-run", history.dryRun, "print the delta, change nothing");
}

void defineUndo(CLI::App& undo, Invocation& invocation) {
  HistoryOptions& history = invocation.history;
  // Kept as text. Neither this definition nor the checks in runHistoryInvocation parse it, so a
  // CHANGESET that is not a number passes both.
  undo.add_option("CHANGESET", history.changeSet, "its position, as log prints it")->required();
  undo.add_flag("--force", invocation.force, "revert even what later changes touched");
  undo.add_flag("--dry-run", history.dryRun, "print the delta, change nothing");
}

void defineEdit(CLI::App& edit, Invocation& invocation) {
  // Optional: when GROUP is left out, CLI11 does not touch invocation.group.
  edit.add_option("GROUP", invocation.group, "the group (default: the root)");
}

void addSetConditions(CLI::App& set, Invocation& invocation) {
  HistoryOptions& history = invocation.history;
  // The option is kept in a variable because --if-absent has to name it in excludes below.
  CLI::Option* ifValue = set.add_option("--if-value", history.ifValue,
                                        "only if the parameter holds OLD now (else exit 4)");
  // An empty string can be a value to compare with, so ifValue alone cannot tell --if-value ""
  // from no option at all; the callback records that the option was given. It refers to the
  // caller's HistoryOptions, which must still exist when CLI11 parses.
  ifValue->type_name("OLD")->each([&history](const std::string&) { history.hasIfValue = true; });
  // No parameter can both hold OLD and be absent, so CLI11 rejects a command line that gives both
  // conditions.
  set.add_flag("--if-absent", history.ifAbsent,
               "only if the parameter does not exist (else exit 4)")
      ->excludes(ifValue);
}

// Fills the same two fields as the option of set, with the flag again marking an empty OLD as
// given. There is no --if-absent, which would make sense only for a command that creates
// something.
void addUnsetConditions(CLI::App& unset, Invocation& invocation) {
  HistoryOptions& history = invocation.history;
  unset
      .add_option("--if-value", history.ifValue,
                  "only if the parameter holds OLD now (else exit 4)")
      ->type_name("OLD")
      ->each([&history](const std::string&) { history.hasIfValue = true; });
}

void addImportConditions(CLI::App& import, Invocation& invocation) {
  // The dry run makes runHistoryInvocation take over the import. The condition accepts a position
  // only, not a time, and is checked there with parsePosition.
  HistoryOptions& history = invocation.history;
  import.add_flag("--dry-run", history.dryRun,
                  "print the delta the import would make, write nothing");
  import
      .add_option("--if-unchanged-since", history.ifUnchangedSince,
                  "only if nothing in the document's group changed after POS (else exit 4)")
      ->type_name("POS");
}

}  // namespace veskcfg
