// veskcfg as people and scripts use it: plain and JSON answers, the round trip through export and
// import, error lines and exit statuses, wrong usage, the choice of the store, and imports that
// fail without leaving a trace.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "RawDatabase.h"
#include "RunProgram.h"
#include "SqliteBackend.h"
#include "TempFolder.h"

// Each test here starts the real veskcfg as a child process in a fresh temporary folder and judges
// it by exit status, standard output and standard error. The fixture builds the child's
// environment, and its helpers wrap one launch with different expectations: success with an
// answer, success with a report, or no expectation at all. What a command did to a store is mostly
// read back through further runs, such as an export taken before and after. Some tests go round
// the program, writing raw SQL, damaged bytes or library calls, to set up states the command line
// refuses. The etcd fixture at the end reuses the same helpers against a cluster and skips its
// tests when none is named.
extern char** environ;

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using vesk_test::ProgramResult;

// GoogleTest builds a new fixture object for each test, so no folder, store or home is shared
// between tests. Neither the store file nor the home folder exists when a test starts: the fields
// hold paths, and the first command that writes creates what it needs. Several tests rely on that
// to show that a read or a refused command creates nothing.
class Veskcfg : public ::testing::Test {
 protected:
  // The environment of a run: the test's folder as the current one, a home folder inside it (so
  // that the default store is the test's own), no XDG_DATA_HOME, and VESK_SETTINGS_DB only when
  // location is given.
  vesk_test::ProgramEnvironment environment(const std::string& location = "") {
    vesk_test::ProgramEnvironment environment;
    environment.workingDirectory = folder_.path();
    environment.set["HOME"] = home_;
    environment.unset.push_back("XDG_DATA_HOME");
    // An empty location means the variable is absent, not present with an empty text. The program
    // tells the two apart: a VESK_SETTINGS_DB that is set but empty is wrong usage with status 2,
    // while an absent one leads to the default file. A test that needs the empty variable
    // therefore has to edit the returned environment itself.
    if (location.empty()) {
      environment.unset.push_back("VESK_SETTINGS_DB");
    } else {
      environment.set["VESK_SETTINGS_DB"] = location;
    }
    return environment;
  }

  // Runs veskcfg in the test's folder, with no VESK_SETTINGS_DB unless given.
  ProgramResult run(const std::vector<std::string>& arguments, const std::string& location = "") {
    return vesk_test::runProgram(VESKCFG_PROGRAM, arguments, environment(location));
  }

  // Runs veskcfg through the shell, with redirections of its standard input or output such as
  // "> /dev/full", and a file-size limit in blocks of 512 bytes (0 for none).
  ProgramResult runShell(const std::string& redirections, int blocks,
                         const std::vector<std::string>& arguments) {
    // With blocks at 256 and redirections "> cut", the script reads: ulimit -f 256; exec "$0" "$@"
    // > cut. The limit has to come before exec, since the program inherits it from the shell. The
    // redirections are pasted in as shell text, so a path inside them must hold no spaces or other
    // characters that the shell treats specially.
    std::string script = blocks > 0 ? "ulimit -f " + std::to_string(blocks) + "; " : "";
    script += "exec \"$0\" \"$@\" " + redirections;
    // After "-c" and the script, the shell takes the next word as $0 and the rest as $@. The
    // program's path thus becomes the command and the arguments arrive unsplit, whatever spaces or
    // quotes they hold. Because of exec the shell is replaced, and the exit status seen by the
    // test is veskcfg's own.
    std::vector<std::string> all = {"-c", script, VESKCFG_PROGRAM};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return vesk_test::runProgram("/bin/sh", all, environment());
  }

  // Runs a command on store_ that must succeed, and answers its output.
  std::string ok(std::vector<std::string> arguments) {
    // The option goes in front because some callers pass "--" before a value such as "-1".
    // Anything appended after that marker would be read as an operand instead of an option.
    arguments.insert(arguments.begin(), {"--store", store_});
    const ProgramResult result = run(arguments);
    // EXPECT is used and not ASSERT, since GoogleTest's ASSERT macros return without a value and
    // so do not compile in a function that answers a string. A failed command is therefore
    // recorded, and the test goes on with whatever output there was.
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.err, "");
    return result.out;
  }

  // Runs an import (or another command that reports on standard error) on store_ that must
  // succeed, and answers what it wrote on standard error, its standard output being empty.
  std::string okReport(std::vector<std::string> arguments) {
    // This is the mirror image of ok: there standard error must be empty and the output is
    // answered, here the output must be empty and the report is answered. An import puts its
    // summary on standard error, so calling ok for it would fail even when the import went well.
    arguments.insert(arguments.begin(), {"--store", store_});
    const ProgramResult result = run(arguments);
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.out, "");
    return result.err;
  }

  // Nothing is checked here, so this is the helper for commands that are expected to fail, or
  // whose status and two streams the caller wants to compare itself.
  ProgramResult onStore(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"--store", store_});
    return run(arguments);
  }

  // The sample holds five parameters: one in the root, two in net, one in net/tls and one in sys.
  // Expected reports elsewhere count on that number, such as "imported 5 parameters", so adding a
  // line here changes them. The values carry a space, an equals sign, quotes, SQL text and a
  // two-byte UTF-8 letter, and the groups are written both short and as full paths, so that
  // splitting, quoting and path reading are exercised together.
  void fillSample() {
    ok({"set", "net", "port", "443"});
    ok({"set", "net", "host", "a b=c"});
    ok({"set", "net/tls", "cert", "/etc/net.pem"});
    ok({"set", "/", "top", "1"});
    ok({"set", "/vesk/sys/", "name", "caf\xc3\xa9 'x'; DROP TABLE t"});
  }

  // folder_ has to stay the first field. Members are initialised in the order of their
  // declaration, and the initialisers of store_ and home_ call folder_.file, which needs a folder
  // that is already built.
  vesk_test::TempFolder folder_;
  const std::string store_ = folder_.file("store.db");
  const std::string home_ = folder_.file("home");
};

// Answers come out in sorted order and not in the order of writing: port was set before host, yet
// host is listed first. groups and params look one level deep, so tls shows under net and not
// among the groups of the root, and a group without subgroups gives no output at all, with status
// 0.
TEST_F(Veskcfg, PlainAnswersAreForPeopleAndGrep) {
  fillSample();
  EXPECT_EQ(ok({"get", "net", "port"}), "443\n");
  EXPECT_EQ(ok({"get", "/vesk/net/", "host"}), "a b=c\n");
  EXPECT_EQ(ok({"groups"}), "net\nsys\n");
  EXPECT_EQ(ok({"groups", "net"}), "tls\n");
  EXPECT_EQ(ok({"groups", "net/tls"}), "");
  EXPECT_EQ(ok({"params", "net"}), "host=a b=c\nport=443\n");
  EXPECT_EQ(ok({"params"}), "top=1\n");
  // The walk prints the parameters of a group before it goes down into the groups below. That is
  // why /vesk/top stands before /vesk/net/host, although plain sorting of the paths would put it
  // last but for none of the sys lines being later.
  EXPECT_EQ(
      ok({"tree"}),
      "/vesk/top=1\n/vesk/net/host=a b=c\n/vesk/net/port=443\n/vesk/net/tls/cert=/etc/net.pem\n"
      "/vesk/sys/name=caf\xc3\xa9 'x'; DROP TABLE t\n");
  EXPECT_EQ(ok({"tree", "net"}),
            "/vesk/net/host=a b=c\n/vesk/net/port=443\n/vesk/net/tls/cert=/etc/net.pem\n");
  // Overwriting, and a value that starts like an option.
  ok({"set", "net", "port", "--", "-1"});
  EXPECT_EQ(ok({"get", "net", "port"}), "-1\n");
}

// The answers are parsed before they are compared, so spacing and the order of keys do not matter
// here; only the structure and the values do.
TEST_F(Veskcfg, JsonAnswersAreForScripts) {
  fillSample();
  using nlohmann::json;
  EXPECT_EQ(json::parse(ok({"get", "--json", "net", "port"})),
            json({{"path", "/vesk/net/port"}, {"value", "443"}}));
  // nlohmann's braces make an object when every element is a pair that starts with a string, and
  // an array otherwise. Two plain strings therefore stand for the array of group names, while the
  // doubled braces in the neighbouring checks stand for objects.
  EXPECT_EQ(json::parse(ok({"groups", "--json"})), json({"net", "sys"}));
  EXPECT_EQ(json::parse(ok({"params", "net", "--json"})),
            json({{"host", "a b=c"}, {"port", "443"}}));
  EXPECT_EQ(json::parse(ok({"tree", "net", "--json"})),
            json({{"/vesk/net/host", "a b=c"},
                  {"/vesk/net/port", "443"},
                  {"/vesk/net/tls/cert", "/etc/net.pem"}}));
}

// The round trip is checked twice over: the trees must match as text, and the export of the copy
// must equal the first export byte for byte. The second check also pins the layout and order of
// the document, so that exports of equal stores can be compared with ordinary file tools.
TEST_F(Veskcfg, ExportThenImportRebuildsTheTree) {
  fillSample();
  const std::string whole = ok({"export"});
  const auto document = nlohmann::json::parse(whole);
  EXPECT_EQ(document["group"], "/vesk/");
  EXPECT_EQ(document["groups"]["net"]["groups"]["tls"]["params"]["cert"], "/etc/net.pem");
  const std::string file = folder_.file("whole.json");
  vesk_test::writeFile(file, whole);
  const std::string netFile = folder_.file("net.json");
  // An export of one group records that group in its "group" member. The import further down can
  // therefore be given the file alone, without a target, and still writes below /vesk/net/.
  vesk_test::writeFile(netFile, ok({"export", "net"}));

  // The copy is a store file that does not exist yet, so the import also has to create it. Nothing
  // left over from the first store can make the comparison succeed by accident.
  const std::string copy = folder_.file("copy.db");
  const ProgramResult imported = run({"--store", copy, "import", file});
  EXPECT_EQ(imported.exitStatus, 0) << imported.err;
  EXPECT_EQ(imported.err, "veskcfg: imported 5 parameters into /vesk/\n");
  EXPECT_EQ(run({"--store", copy, "tree"}).out, ok({"tree"}));
  EXPECT_EQ(run({"--store", copy, "export"}).out, whole);

  // A group's document goes back to that group.
  const std::string netCopy = folder_.file("net-copy.db");
  EXPECT_EQ(run({"--store", netCopy, "import", netFile}).exitStatus, 0);
  EXPECT_EQ(run({"--store", netCopy, "tree"}).out, ok({"tree", "net"}));
}

// The byte 0xff never occurs in UTF-8, and here it stands in a value, in a parameter's name and,
// as 0xfe, in a group's name. JSON text cannot carry such bytes, so each of these places needs its
// own base64 form, while the text beside them has to stay readable.
TEST_F(Veskcfg, AnyBytesButNulSurviveExportAndImport) {
  ok({"set", "net", "plain", "\xff\xfe value"});
  ok({"set", "net", "na\xffme", "v=1\nline2"});
  ok({"set", "b\xfe/sub", "k=\n", "caf\xc3\xa9"});
  ok({"set", "/", "=", "\xc3\xa9\xff"});
  // Plain answers carry the bytes as they are.
  const std::string tree = ok({"tree"});
  EXPECT_THAT(tree, HasSubstr("/vesk/net/na\xffme=v=1\nline2\n"));
  EXPECT_THAT(tree, HasSubstr("/vesk/b\xfe/sub/k=\n=caf\xc3\xa9\n"));

  using nlohmann::json;
  const std::string whole = ok({"export"});
  const json document = json::parse(whole);
  // The value is the three bytes c3 a9 ff. Cut into groups of six bits they give 48, 58, 39 and
  // 63, which base64 writes as "w6n/". The first two bytes alone would be valid UTF-8; the last
  // one makes the whole value switch to the form with a "base64" member.
  EXPECT_EQ(document["params"]["="], json({{"base64", "w6n/"}}));
  EXPECT_EQ(document["groups"]["net"]["params"]["plain"], json({{"base64", "//4gdmFsdWU="}}));
  // A name that is not UTF-8 cannot be a JSON key, so the parameter moves to "binaryParams" under
  // its encoded name. Its value is ordinary text and stays a plain string: name and value are
  // encoded independently of each other.
  EXPECT_EQ(document["groups"]["net"]["binaryParams"]["bmH/bWU="], "v=1\nline2");
  // UTF-8 stays as it is, in names and values.
  EXPECT_EQ(document["binaryGroups"]["Yv4="]["groups"]["sub"]["params"]["k=\n"], "caf\xc3\xa9");

  const std::string file = folder_.file("bytes.json");
  vesk_test::writeFile(file, whole);
  const std::string copy = folder_.file("copy.db");
  const ProgramResult imported = run({"--store", copy, "import", file});
  EXPECT_EQ(imported.exitStatus, 0) << imported.err;
  EXPECT_EQ(run({"--store", copy, "tree"}).out, tree);
  EXPECT_EQ(run({"--store", copy, "export"}).out, whole);

  // The JSON answers use the same forms.
  EXPECT_EQ(json::parse(ok({"groups", "--json"})), json({json({{"base64", "Yv4="}}), "net"}));
  // The encoded names sit under the extra key "/binary". A parameter's name cannot hold a slash,
  // which veskcfg refuses as wrong usage, so this key cannot collide with the name of a real
  // parameter in the same object.
  EXPECT_EQ(
      json::parse(ok({"params", "net", "--json"})),
      json({{"/binary", {{"bmH/bWU=", "v=1\nline2"}}}, {"plain", {{"base64", "//4gdmFsdWU="}}}}));
  // In the tree's answer the keys are whole paths, so what is encoded is "/vesk/net/" together
  // with the name, not the name alone. The ordinary keys all start with "/vesk/", which keeps
  // "/binary" apart from them here too.
  EXPECT_EQ(json::parse(ok({"tree", "net", "--json"}))["/binary"]["L3Zlc2svbmV0L25h/21l"],
            "v=1\nline2");
  EXPECT_EQ(json::parse(ok({"get", "--json", "net", "na\xffme"})),
            json({{"path", {{"base64", "L3Zlc2svbmV0L25h/21l"}}}, {"value", "v=1\nline2"}}));
}

// Names that differ only after a NUL reach veskcfg as one name: the walk refuses them by name
// instead of losing one of them (or reading past its own records).
TEST_F(Veskcfg, NamesThatDifferOnlyAfterANulAreRefusedNotMerged) {
  using namespace std::string_literals;
  // The s suffix matters: it builds each string with its full length, while a conversion from a
  // plain literal would stop at the first NUL and make both names of a pair equal. The first pair
  // differs in the name of a group, the second in the name of a parameter.
  for (const auto& [first, second] : std::vector<std::pair<std::string, std::string>>{
           {"/vesk/a/p"s, "/vesk/a\0x/p"s}, {"/vesk/g/n"s, "/vesk/g/n\0ul"s}}) {
    SCOPED_TRACE(first);
    // Both rounds use the same path, so the file of the round before is removed first. Otherwise
    // the second round would meet the names of the first and be refused because of them.
    std::remove(store_.c_str());
    {
      // The library writes these names because a command-line argument ends at its first NUL and
      // could not carry them. The inner block drops the last reference to the backend at its end,
      // so that the handle is released before veskcfg reads the file.
      std::shared_ptr<VeskSetting::SqliteBackend> store;
      ASSERT_EQ(VeskSetting::SqliteBackend::open(store_, store), 0);
      // The values are the digits 1 and 2 because neither occurs in a path used here. The checks
      // below can then search the whole output for a digit and find it only if a value of the
      // refused group was printed.
      ASSERT_EQ(store->modParam(first, {{"value", "1"}}), 0);
      ASSERT_EQ(store->modParam(second, {{"value", "2"}}), 0);
    }
    // The first element spells out its type so that the compiler can deduce the type of the list;
    // the plain braces after it are then converted to that type.
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"export"}, {"tree"}, {"tree", "--json"}}) {
      const ProgramResult result = onStore(command);
      EXPECT_EQ(result.exitStatus, 3) << command[0];
      EXPECT_THAT(result.err, HasSubstr("a name holds a NUL")) << command[0];
      // Answers are streamed: what precedes the refused group may be out, nothing of it is.
      EXPECT_THAT(result.out, Not(HasSubstr("1"))) << command[0];
      EXPECT_THAT(result.out, Not(HasSubstr("2"))) << command[0];
    }
  }
}

// The message is compared as a whole, not searched, since scripts may match it. Group and
// parameter are told apart: a missing group is 5003 and its path ends in a slash, a missing name
// in an existing group is 5017.
TEST_F(Veskcfg, FailuresGiveOneLineWithTheCodeAndItsMeaning) {
  ok({"set", "net", "port", "443"});
  struct Case {
    std::vector<std::string> arguments;
    std::string line;
    int status;  // 1 for what does not exist, 3 for every other failure
  };
  // In the params case net/port does exist, but as a parameter. The command reads its operand as a
  // group, so it looks for /vesk/net/port/ and reports that no such group exists.
  const std::vector<Case> cases = {
      {{"get", "nett", "port"}, "veskcfg: error 5003: no such group \"/vesk/nett/\"\n", 1},
      {{"get", "net", "host"}, "veskcfg: error 5017: no such parameter \"/vesk/net/host\"\n", 1},

      {{"groups", "nett"}, "veskcfg: error 5003: no such group \"/vesk/nett/\"\n", 1},
      {{"params", "net/port"}, "veskcfg: error 5003: no such group \"/vesk/net/port/\"\n", 1},
      {{"tree", "x"}, "veskcfg: error 5003: no such group \"/vesk/x/\"\n", 1},
      {{"export", "x"}, "veskcfg: error 5003: no such group \"/vesk/x/\"\n", 1},
  };
  for (const Case& failing : cases) {
    SCOPED_TRACE(failing.arguments.front());
    const ProgramResult result = onStore(failing.arguments);
    EXPECT_EQ(result.exitStatus, failing.status);
    EXPECT_EQ(result.err, failing.line);
    EXPECT_EQ(result.out, "");
  }
}

// Five ways for a store to be unusable are kept apart by code and reason: bytes that are no
// database, a database of something else, a schema that is too new, a folder in place of a file,
// and no file at all. In every case the status is 3 and the file keeps its content.
TEST_F(Veskcfg, StoresThatCannotBeUsedAreNamedWithTheirReason) {
  const std::string garbage = folder_.file("garbage.db");
  vesk_test::writeFile(garbage, std::string(4096, 'g'));
  const std::string foreign = folder_.file("foreign.db");
  // This is a valid SQLite file that merely lacks the tables of a settings store. SQLite itself
  // opens it without complaint, so the refusal must come from veskcfg's own look at the content.
  // The RawDatabase object is a temporary and is gone at the end of the statement.
  vesk_test::RawDatabase(foreign).exec("CREATE TABLE t(x)");
  const std::string newer = folder_.file("newer.db");
  ok({"set", "a", "b", "c"});
  // The newer store starts as a real one and differs only in its version number. The refusal can
  // then have no other cause than the value 9, which the expected reason repeats.
  std::filesystem::copy_file(store_, newer);
  vesk_test::RawDatabase(newer).exec("PRAGMA user_version = 9");
  struct Case {
    std::string file;
    std::vector<std::string> arguments;
    std::string start;
    std::string reason;
  };
  // Both reading and writing commands appear in the table. The set on the store with the newer
  // schema matters most: it must be refused before it writes anything. Missing files are
  // represented by check, because other reading commands take a missing file for an empty store
  // and succeed.
  const std::vector<Case> cases = {
      {garbage,
       {"get", "a", "b"},
       "veskcfg: error 5024: not a settings database or corrupt (",
       "not a database"},
      {foreign,
       {"tree"},
       "veskcfg: error 5024: not a settings database or corrupt (",
       "not a settings database"},
      {newer,
       {"set", "a", "b", "d"},
       "veskcfg: error 5025: unsupported schema version (",
       "schema version 9"},
      {folder_.path(),
       {"set", "a", "b", "c"},
       "veskcfg: error 5026: cannot open store (",
       "Is a directory"},
      {folder_.file("missing.db"),
       {"check"},
       "veskcfg: error 5026: cannot open store (",
       "no such file"},
  };
  for (const Case& failing : cases) {
    SCOPED_TRACE(failing.file);
    const std::string before = vesk_test::readFile(failing.file);
    std::vector<std::string> arguments = {"--store", failing.file};
    arguments.insert(arguments.end(), failing.arguments.begin(), failing.arguments.end());
    const ProgramResult result = run(arguments);
    EXPECT_EQ(result.exitStatus, 3);
    EXPECT_THAT(result.err, StartsWith(failing.start));
    EXPECT_THAT(result.err, HasSubstr(failing.reason));
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1);
    // Comparing inside EXPECT_TRUE keeps a failure message short. EXPECT_EQ would print both
    // files, which are pages of binary data.
    EXPECT_TRUE(vesk_test::readFile(failing.file) == before);
  }
  // A command that only reads does not create the store it was pointed at.
  EXPECT_FALSE(std::filesystem::exists(folder_.file("missing.db")));
}

// The names of the files in folder.
std::vector<std::string> filesIn(const std::string& folder) {
  // A directory iterator gives its entries in no particular order, so the names are sorted before
  // they are compared with a fixed list. Folders count as entries too, and nothing below them is
  // visited.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Every reading command runs on two stores, one of zero bytes and one with content. After each run
// the sizes, the bytes and the list of names are checked again, so a command that leaves a journal
// or another side file behind is caught at once and named by the trace.
TEST_F(Veskcfg, CommandsThatReadNeverCreateOrChangeAFile) {
  const std::string stores = folder_.file("stores");
  std::filesystem::create_directory(stores);
  // The stores get a folder of their own, so the listing below shows what the commands leave
  // beside a store and nothing else of the test's folder.
  const std::string empty = stores + "/e.db";
  // SQLite takes a file of zero bytes for a valid, empty database. A reader must not seize the
  // occasion to write a schema into it, which is why its size is checked to be still 0 after each
  // command.
  vesk_test::writeFile(empty, "");
  const std::string full = stores + "/full.db";
  ASSERT_EQ(run({"--store", full, "set", "net", "port", "443"}).exitStatus, 0);
  const std::string fullBytes = vesk_test::readFile(full);
  // The writer leaves the store's commit counter beside it; readers create nothing more.
  const std::vector<std::string> written = {"e.db", "full.db", "full.db-commits"};
  ASSERT_EQ(filesIn(stores), written);
  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::string out;  // on the empty file
  };
  // The expected status and output belong to the empty store alone. The get answers 1 there
  // because nothing is found, while on the full store the same command finds 443 and ends with 0,
  // as the second run in the loop expects of every row.
  const std::vector<Case> cases = {
      {{"tree"}, 0, ""},
      {{"tree", "--json"}, 0, "{}\n"},
      {{"groups"}, 0, ""},
      {{"params"}, 0, ""},
      {{"get", "net", "port"}, 1, ""},
      {{"export"}, 0, "{\n  \"group\": \"/vesk/\"\n}\n"},
      {{"check"}, 0, "ok\n"},
  };
  for (const Case& reading : cases) {
    SCOPED_TRACE(::testing::PrintToString(reading.arguments));
    std::vector<std::string> arguments = {"--store", empty};
    arguments.insert(arguments.end(), reading.arguments.begin(), reading.arguments.end());
    const ProgramResult onEmpty = run(arguments);
    EXPECT_EQ(onEmpty.exitStatus, reading.status) << onEmpty.err;
    EXPECT_EQ(onEmpty.out, reading.out);
    // Index 1 is the value after "--store", so this points the same command at the other store
    // without building the list again.
    arguments[1] = full;
    EXPECT_EQ(run(arguments).exitStatus, 0);
    EXPECT_EQ(std::filesystem::file_size(empty), 0U);
    EXPECT_TRUE(vesk_test::readFile(full) == fullBytes);
    EXPECT_EQ(filesIn(stores), written);
  }
  // A missing file reads as an empty store, and stays missing.
  const ProgramResult missing = run({"--store", stores + "/missing.db", "tree"});
  EXPECT_EQ(missing.exitStatus, 0) << missing.err;
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(filesIn(stores), written);
}

TEST_F(Veskcfg, ALocationIsTheSameKindForEveryCommand) {
  // "://" inside a path does not make it another kind of store: reads and writes both take it
  // for a file, in the folder "d:".
  std::filesystem::create_directory(folder_.file("d:"));
  const std::string location = "./d://x";
  const ProgramResult before = run({"--store", location, "get", "a", "b"});
  EXPECT_EQ(before.exitStatus, 1);
  EXPECT_FALSE(std::filesystem::exists(folder_.file("d:/x")));
  EXPECT_EQ(run({"--store", location, "set", "a", "b", "c"}).exitStatus, 0);
  EXPECT_EQ(run({"--store", location, "get", "a", "b"}).out, "c\n");
  EXPECT_TRUE(std::filesystem::exists(folder_.file("d:/x")));
  // A scheme the library does not know is refused by every command alike.
  for (const char* command : {"get", "set"}) {
    SCOPED_TRACE(command);
    std::vector<std::string> arguments = {"--store", "foo://x", command, "a", "b"};
    // With two operands set would read "a" as the parameter and "b" as its value. The third one
    // makes both commands address the parameter b of the group a, so they differ in nothing but
    // reading and writing.
    if (std::string(command) == "set") arguments.push_back("c");
    const ProgramResult unknown = run(arguments);
    EXPECT_EQ(unknown.exitStatus, 3);
    EXPECT_THAT(unknown.err, HasSubstr("unknown kind of location \"foo://\""));
  }
}

// The store first takes 200 values of 2000 bytes, about 400,000 bytes, and then loses them all.
// One small parameter is written afterwards, so the test can show that compacting shrinks the file
// and still keeps what is live.
TEST_F(Veskcfg, CompactGivesBackWhatRemovedDataHeld) {
  std::string document = R"({"group": "/vesk/big/", "params": {)";
  for (int i = 0; i < 200; ++i) {
    document += (i == 0 ? "\"p" : ", \"p") + std::to_string(i) + "\": \"" +
                std::string(2000, static_cast<char>('a' + i % 26)) + "\"";
  }
  vesk_test::writeFile(folder_.file("big.json"), document + "}}");
  okReport({"import", folder_.file("big.json")});
  ok({"rm", "big"});
  ok({"set", "net", "port", "443"});
  const ProgramResult compacted = onStore({"compact"});
  ASSERT_EQ(compacted.exitStatus, 0) << compacted.err;
  // "compacted FILE: N recorded changes trimmed, B bytes before, A bytes after"
  long long before = 0, after = 0;
  // The report starts with the path of the file, which may hold anything, so the scan begins at a
  // fixed phrase behind it. ASSERT guards the next step, since an offset of npos would send the
  // scan outside the text.
  const std::size_t at = compacted.out.find("trimmed, ");
  ASSERT_NE(at, std::string::npos) << compacted.out;
  // sscanf answers how many numbers it stored, so 2 means that both sizes were read. The words
  // after the last number do not influence that count and are not verified by this check.
  ASSERT_EQ(std::sscanf(compacted.out.c_str() + at, "trimmed, %lld bytes before, %lld bytes after",
                        &before, &after),
            2)
      << compacted.out;
  // Only the direction is checked. The exact sizes depend on how SQLite lays out its pages and
  // would tie the test to one version of the library.
  EXPECT_LT(after, before);
  EXPECT_EQ(ok({"get", "net", "port"}), "443\n");
  EXPECT_EQ(ok({"check"}), "ok\n");
}

// Health is shown on an empty and on a filled store before any damage is done, so that the later
// failure can only come from the overwritten pages. The listing of damage goes to standard output,
// while the error line on standard error carries the code and ends with the count.
TEST_F(Veskcfg, CheckSaysOkOrListsTheDamage) {
  const std::string empty = folder_.file("empty.db");
  vesk_test::writeFile(empty, "");
  const ProgramResult onEmpty = run({"--store", empty, "check"});
  EXPECT_EQ(onEmpty.exitStatus, 0) << onEmpty.err;
  EXPECT_EQ(onEmpty.out, "ok\n");
  EXPECT_EQ(std::filesystem::file_size(empty), 0U);

  std::string document = R"({"params": {)";
  // The 1600 values of 100 bytes amount to 160,000 bytes, or about 39 pages of 4096 bytes before
  // any overhead. That leaves well more than the 8 pages which the test demands before it damages
  // the file.
  for (int i = 0; i < 1600; ++i) {
    document += (i == 0 ? "\"p" : ", \"p") + std::to_string(i) + "\": \"" +
                std::string(100, static_cast<char>('a' + i % 26)) + "\"";
  }
  vesk_test::writeFile(folder_.file("fill.json"), document + "}}");
  okReport({"import", folder_.file("fill.json")});
  EXPECT_EQ(ok({"check"}), "ok\n");

  // Two pages in the middle of the file overwritten with noise.
  std::string bytes = vesk_test::readFile(store_);
  const std::size_t page = 4096;
  ASSERT_GT(bytes.size(), 8 * page);
  // Dividing before multiplying rounds down to the start of a page. For a file of 51 pages, 51 / 2
  // gives 25, and 25 * 4096 is 102400. The damage thus covers two whole pages in the middle and
  // leaves alone the first page, which holds SQLite's header; with that gone the file would not be
  // recognised as a database at all.
  const std::size_t first = bytes.size() / page / 2 * page;
  unsigned noise = 2024;
  for (std::size_t i = first; i < first + 2 * page; ++i) {
    // The noise comes from a small linear generator with a fixed start, so each run damages the
    // file in the same way. The arithmetic is unsigned and wraps by definition. The shift picks
    // the higher bits, as the low bits of such a generator repeat after short periods.
    bytes[i] = static_cast<char>((noise = noise * 1103515245 + 12345) >> 16);
  }
  vesk_test::writeFile(store_, bytes);
  const ProgramResult damaged = onStore({"check"});
  EXPECT_EQ(damaged.exitStatus, 3);
  EXPECT_THAT(damaged.out, HasSubstr("Page"));
  EXPECT_NE(damaged.out, "ok\n");
  EXPECT_THAT(damaged.err, StartsWith("veskcfg: error 5024: not a settings database or corrupt ("));
  EXPECT_THAT(damaged.err, HasSubstr("listed)\n"));
  // A check reports and does not repair: the damaged file must still hold exactly the bytes the
  // test wrote.
  EXPECT_TRUE(vesk_test::readFile(store_) == bytes);
}

// The list covers no command at all, an unknown one, too few and too many operands, an unknown
// option, and an option that exists for other commands but not for set. Each must be refused
// before any store is touched, which the last line of the test proves for all of them together.
TEST_F(Veskcfg, WrongUsageShowsTheUsageAndExitsTwo) {
  const std::vector<std::vector<std::string>> wrong = {
      {},
      {"frobnicate"},
      {"get"},
      {"set", "net"},
      {"set"},
      {"get", "a", "b", "c"},
      {"unset", "a", "b", "c"},
      {"import"},
      {"--no-such-option", "tree"},
      {"set", "--json", "a", "b", "c"},
  };
  for (const auto& arguments : wrong) {
    SCOPED_TRACE(::testing::PrintToString(arguments));
    const ProgramResult result = run(arguments);
    EXPECT_EQ(result.exitStatus, 2);
    EXPECT_THAT(result.err, StartsWith("veskcfg: "));
    EXPECT_THAT(result.err, HasSubstr("Usage: veskcfg"));
    EXPECT_EQ(result.out, "");
  }
  // An unknown command is named as such even when operands follow it or options come before it.
  // The start of the message is compared with its line break, so the usage text has to begin on
  // the next line.
  for (const auto& arguments : std::vector<std::vector<std::string>>{
           {"frobnicate", "a"}, {"--store", store_, "frobnicate"}}) {
    const ProgramResult unknown = run(arguments);
    EXPECT_EQ(unknown.exitStatus, 2);
    EXPECT_THAT(unknown.err, StartsWith("veskcfg: unknown command \"frobnicate\"\n"));
    EXPECT_THAT(unknown.err, HasSubstr("Usage: veskcfg"));
  }
  // These runs mostly name no store, so a slip would have created the default one. The home folder
  // lies inside the test's folder, which means that an empty folder rules out the default store as
  // well as a file in the current folder.
  EXPECT_TRUE(std::filesystem::is_empty(folder_.path()));
}

TEST_F(Veskcfg, HelpManPageAndCompletionsComeFromOneTable) {
  // The overview fits one screen and lists every command; the rest is in the command's help and
  // the topics.
  const ProgramResult help = run({"--help"});
  EXPECT_EQ(help.exitStatus, 0);
  EXPECT_EQ(run({"help"}).out, help.out);
  EXPECT_LE(std::count(help.out.begin(), help.out.end(), '\n'), 32);
  std::size_t widest = 0;
  // The loop steps from one line break to the next and measures the text between them. In compare,
  // 18 is the length of "The store here is ", so exactly the line with that beginning is left out
  // of the measurement.
  for (std::size_t start = 0, end; (end = help.out.find('\n', start)) != std::string::npos;
       start = end + 1) {
    // The line that names the store is as long as the store's path.
    if (help.out.compare(start, 18, "The store here is ") != 0)
      widest = std::max(widest, end - start);
  }
  EXPECT_LE(widest, 80U);
  // The list is kept by hand and is the test's own view of the commands. A new command needs an
  // entry here, or its help, manual section and completions go unchecked.
  const std::vector<std::string> commands = {
      "get",    "set",     "unset", "rm",      "groups", "params", "tree",
      "export", "import",  "check", "compact", "watch",  "log",    "diff",
      "backup", "restore", "undo",  "edit",    "serve",  "help",   "completion"};
  const ProgramResult man = run({"help", "--man"});
  EXPECT_EQ(man.exitStatus, 0);
  EXPECT_THAT(man.out, StartsWith(".TH VESKCFG 1"));
  const std::string bash = run({"completion", "bash"}).out;
  const std::string zsh = run({"completion", "zsh"}).out;
  EXPECT_THAT(bash, HasSubstr("complete -o default -F _veskcfg veskcfg"));
  EXPECT_THAT(zsh, StartsWith("#compdef veskcfg\n"));
  // One pass compares five places that mention a command: the overview, its own help by both
  // spellings, the manual page, and the completions for bash and zsh. A command that is missing
  // from one of them fails under its own name.
  for (const std::string& command : commands) {
    SCOPED_TRACE(command);
    // The line break, the indentation and the closing space belong to the search. Without them
    // "set" would be found inside "unset", and a command missing from the overview could go
    // unnoticed.
    EXPECT_THAT(help.out, HasSubstr("\n  " + command + " "));
    const ProgramResult commandHelp = run({command, "--help"});
    EXPECT_EQ(commandHelp.exitStatus, 0);
    EXPECT_THAT(commandHelp.out, HasSubstr("Usage: veskcfg " + command));
    EXPECT_EQ(run({"help", command}).out, commandHelp.out);
    EXPECT_THAT(man.out, HasSubstr(".SS \"" + command));
    EXPECT_THAT(bash, HasSubstr("    " + command + ") words="));
    EXPECT_THAT(zsh, HasSubstr("'" + command + ":"));
  }
  // Each option of a command is in its man page section and its completion.
  EXPECT_THAT(man.out, HasSubstr(".B \\-\\-keys\\-only"));
  EXPECT_THAT(bash, HasSubstr("--keys-only"));
  EXPECT_THAT(zsh, HasSubstr("'--keys-only["));
  EXPECT_THAT(run({"set", "--help"}).out, HasSubstr("--store"));
  struct Topic {
    std::string name;
    std::vector<std::string> parts;
  };
  for (const Topic& topic : std::vector<Topic>{
           {"json",
            {"\"params\"", "\"groups\"", "base64", "binaryParams", "binaryGroups", "/binary"}},
           {"exit", {"1 not found", "2 wrong usage", "3 every other failure", "4 the store"}},
           {"store", {"VESK_SETTINGS_DB", "VESK_BUSY_TIMEOUT_MS", "etcd://"}},
           {"paths", {"/vesk/vesk/", "net/tls/cert"}}}) {
    SCOPED_TRACE(topic.name);
    const ProgramResult shown = run({"help", topic.name});
    EXPECT_EQ(shown.exitStatus, 0);
    std::string words = shown.out;  // as one line, whatever the wrapping
    std::replace(words.begin(), words.end(), '\n', ' ');
    for (const std::string& part : topic.parts) EXPECT_THAT(words, HasSubstr(part));
    EXPECT_THAT(help.out, HasSubstr(" " + topic.name));
  }
  EXPECT_THAT(man.out, HasSubstr(".SH EXIT STATUS"));
  const ProgramResult unknown = run({"help", "frobnicate"});
  EXPECT_EQ(unknown.exitStatus, 2);
  EXPECT_EQ(run({"completion", "fish"}).exitStatus, 2);
  const ProgramResult version = run({"--version"});
  EXPECT_EQ(version.exitStatus, 0);
  // MatchesRegex has to match the whole output, so nothing but three numbers, two dots and a line
  // break may be printed.
  EXPECT_THAT(version.out, testing::MatchesRegex("[0-9]+\\.[0-9]+\\.[0-9]+\n"));
}

// The same parameter is given a different value in each store. A later get therefore tells by its
// answer which store was opened, without the test looking into any file.
TEST_F(Veskcfg, StoreComesFromTheOptionThenTheEnvironmentThenTheUserDataFolder) {
  const std::string fromEnvironment = folder_.file("env.db");
  EXPECT_EQ(run({"set", "w", "p", "env"}, fromEnvironment).exitStatus, 0);
  EXPECT_EQ(run({"--store", store_, "set", "w", "p", "option"}, fromEnvironment).exitStatus, 0);
  EXPECT_EQ(run({"get", "w", "p"}, fromEnvironment).out, "env\n");
  // The option stands behind the operands here and in front of the command above. Both positions
  // must work, and both must win over the environment.
  EXPECT_EQ(run({"get", "w", "p", "--store", store_}, fromEnvironment).out, "option\n");

  // The default file: a read creates nothing, the first write makes the folder, owner only.
  const std::string dataFolder = home_ + "/.local/share/vesk";
  const ProgramResult before = run({"get", "w", "p"});
  EXPECT_EQ(before.exitStatus, 1);
  EXPECT_FALSE(std::filesystem::exists(home_));
  EXPECT_EQ(run({"set", "w", "p", "default"}).exitStatus, 0);
  EXPECT_EQ(run({"get", "w", "p"}).out, "default\n");
  EXPECT_TRUE(std::filesystem::exists(dataFolder + "/settings.db"));
  // owner_all corresponds to mode 0700. The comparison is exact, so a single extra bit for the
  // group or for others fails the test.
  EXPECT_EQ(std::filesystem::status(dataFolder).permissions(), std::filesystem::perms::owner_all);
  EXPECT_FALSE(std::filesystem::exists(folder_.file("vesk-settings.db")));
  EXPECT_THAT(run({"--help"}).out,
              HasSubstr("The store here is " + dataFolder + "/settings.db (the default file)."));
  // --help names the store that would really be opened.
  EXPECT_THAT(run({"--help"}, fromEnvironment).out,
              HasSubstr("The store here is " + fromEnvironment + " (from VESK_SETTINGS_DB)."));
  EXPECT_THAT(run({"--store", store_, "--help"}, fromEnvironment).out,
              HasSubstr("The store here is " + store_ + " (from --store)."));

  // XDG_DATA_HOME when it is an absolute path; the home folder's default when it is empty or
  // relative; never the current folder.
  struct Case {
    std::string dataHome;
    std::string file;
  };
  // The absolute folder is used as given, with /vesk/settings.db below it. The empty and the
  // relative value both fall back to the file in the home folder, so the last two rows share the
  // path that was already written earlier in the test.
  const std::vector<Case> cases = {
      {folder_.file("data"), folder_.file("data") + "/vesk/settings.db"},
      {"", dataFolder + "/settings.db"},
      {"relative", dataFolder + "/settings.db"},
  };
  for (const Case& choice : cases) {
    SCOPED_TRACE(choice.dataHome);
    vesk_test::ProgramEnvironment changed = environment();
    // The helper lists XDG_DATA_HOME among the variables to remove, and this test has to set it.
    // Clearing the list and adding only VESK_SETTINGS_DB again keeps the variable from being both
    // set and removed.
    changed.unset.clear();
    changed.unset.push_back("VESK_SETTINGS_DB");
    changed.set["XDG_DATA_HOME"] = choice.dataHome;
    EXPECT_THAT(vesk_test::runProgram(VESKCFG_PROGRAM, {"--help"}, changed).out,
                HasSubstr("The store here is " + choice.file + " (the default file)."));
    // The write names no store, and the read after it names the expected file. An answer of "z"
    // thus proves that the default really was that file, and not merely that --help says so.
    EXPECT_EQ(vesk_test::runProgram(VESKCFG_PROGRAM, {"set", "x", "y", "z"}, changed).exitStatus,
              0);
    EXPECT_EQ(
        vesk_test::runProgram(VESKCFG_PROGRAM, {"get", "x", "y", "--store", choice.file}, changed)
            .out,
        "z\n");
  }
  EXPECT_FALSE(std::filesystem::exists(folder_.file("relative")));
}

// Each faulty document is imported into the same filled store, and the export afterwards must
// equal the one taken before. Many of the documents hold a valid parameter beside the faulty one,
// so an import that wrote as it read would leave a trace.
TEST_F(Veskcfg, FailedImportLeavesTheStoreAsItWas) {
  fillSample();
  const std::string before = ok({"export"});
  struct Case {
    const char* name;
    std::string document;
    std::string reason;
  };
  // Reasons name the place inside the document, as in "params.n", so that a person can find it.
  // The base64 rows show that the checks apply to the decoded bytes: "YS9i" stands for "a/b",
  // whose slash is refused exactly as it is when written plainly.
  const std::vector<Case> cases = {
      {"not JSON", "{\"params\": {\"a\": \"1\"", "not valid JSON"},
      {"a number as value", R"({"params": {"new": "1", "n": 5}})", "params.n is neither a string"},
      {"an unknown member", R"({"params": {"new": "1"}, "values": {}})", "values: unknown member"},
      {"a name with a slash", R"({"groups": {"a/b": {}}})", "a name holds"},
      {"a value that is not base64", R"({"params": {"v": {"base64": "!!"}}})",
       "params.v.base64 is not a base64 string"},
      {"a NUL through base64", R"({"params": {"v": {"base64": "AA=="}}})", "params.v holds a NUL"},
      {"an encoded name with a slash", R"({"binaryParams": {"YS9i": "1"}})",
       "binaryParams.YS9i: a name holds"},
      {"a value of another shape", R"({"params": {"v": {"base64": "AA==", "x": 1}}})",
       "params.v is neither a string nor"},
      {"an empty parameter name", R"({"groups": {"later": {"params": {"": "x"}}}})",
       "groups.later.params.\"\": a parameter's name is empty"},
      // Written in order: the parameters of the root, then those of "later", whose name is
      // longer than the store takes, after the first writes were made.
      {"a write refused half way",
       R"({"params": {"first": "1", "second": "2"},
           "groups": {"net": {"params": {"port": "9"}}, "later": {"params": {")" +
           std::string(9000, 'n') + R"(": "x"}}}})",
       "veskcfg: error 5007: invalid path \"/vesk/later/nnnn"},
  };
  for (const Case& failing : cases) {
    SCOPED_TRACE(failing.name);
    const std::string file = folder_.file("import.json");
    vesk_test::writeFile(file, failing.document);
    const ProgramResult result = onStore({"import", file});
    EXPECT_EQ(result.exitStatus, 3);
    EXPECT_THAT(result.err, HasSubstr(failing.reason));
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1);
    EXPECT_EQ(ok({"export"}), before);
  }
  // A document that cannot be read ends with status 3, like any other failure; status 1 stays
  // reserved for groups and parameters that do not exist.
  EXPECT_EQ(onStore({"import", folder_.file("absent.json")}).exitStatus, 3);
  // A document that is not valid leaves a store that was missing uncreated.
  const std::string invalid = folder_.file("invalid.json");
  vesk_test::writeFile(invalid, R"({"params": {"a": true}})");
  const std::string untouched = folder_.file("untouched.db");
  EXPECT_EQ(run({"--store", untouched, "import", invalid}).exitStatus, 3);
  EXPECT_FALSE(std::filesystem::exists(untouched));
}

TEST_F(Veskcfg, ImportIntoALockedStoreAnswersBusyAndWritesNothing) {
  fillSample();
  const std::string before = ok({"export"});
  const std::string file = folder_.file("import.json");
  vesk_test::writeFile(file, R"({"params": {"new": "1"}})");
  vesk_test::RawDatabase holder(store_);
  // BEGIN IMMEDIATE takes SQLite's write lock at once, without a write having to follow. The
  // import then finds another writer in place for as long as this connection keeps its transaction
  // open, and gives up after its usual wait.
  ASSERT_EQ(holder.exec("BEGIN IMMEDIATE"), SQLITE_OK);
  const ProgramResult result = onStore({"import", file});
  EXPECT_EQ(result.exitStatus, 3);
  EXPECT_THAT(result.err, StartsWith("veskcfg: error 5010: store busy"));
  EXPECT_THAT(result.err, HasSubstr("locked"));
  // The lock is released before the store is compared, and the rollback leaves nothing behind from
  // the holder. Whatever difference the export showed would come from the refused import.
  ASSERT_EQ(holder.exec("ROLLBACK"), SQLITE_OK);
  EXPECT_EQ(ok({"export"}), before);
}

// Every write to /dev/full fails with "No space left on device". The commands cover short and long
// answers, plain and JSON, and also the help and the version, because a script that redirects any
// of them must learn that its file is incomplete.
TEST_F(Veskcfg, OutputThatCannotBeWrittenIsAFailure) {
  fillSample();
  const std::vector<std::vector<std::string>> commands = {
      {"get", "net", "port"},
      {"get", "--json", "net", "port"},
      {"groups"},
      {"params", "net"},
      {"tree"},
      {"tree", "--json"},
      {"export"},
      {"--help"},
      {"--version"},
  };
  // The loop variable is a copy on purpose, since --store is inserted into it and the table is
  // constant.
  for (std::vector<std::string> arguments : commands) {
    SCOPED_TRACE(::testing::PrintToString(arguments));
    arguments.insert(arguments.begin(), {"--store", store_});
    const ProgramResult result = runShell("> /dev/full", 0, arguments);
    EXPECT_EQ(result.exitStatus, 3);
    EXPECT_EQ(result.err, "veskcfg: cannot write the output: No space left on device\n");
  }
}

TEST_F(Veskcfg, OutputCutShortByAFileSizeLimitIsAFailure) {
  // An export of about 400 kB, and a limit of 128 kB: room for the store's own shared-memory file
  // (32 kB), not for the export.
  std::string document = R"({"params": {)";
  for (int i = 0; i < 3000; ++i) {
    document +=
        (i == 0 ? "" : ",") + ("\"p" + std::to_string(i) + "\": \"") + std::string(120, 'v') + "\"";
  }
  vesk_test::writeFile(folder_.file("big.json"), document + "}}");
  okReport({"import", folder_.file("big.json")});
  // 256 blocks of 512 bytes are 131,072 bytes. The limit holds for every file the program writes,
  // not just its output, and that is why it cannot be made much smaller.
  const int blocks = 256;
  const std::string cut = folder_.file("cut.json");
  const ProgramResult result = runShell("> " + cut, blocks, {"--store", store_, "export"});
  // By default the system ends a process that exceeds its file-size limit with the signal SIGXFSZ.
  // A status of 3 and a proper message show that veskcfg meets the limit as a failed write and
  // reports it.
  EXPECT_EQ(result.exitStatus, 3);
  EXPECT_EQ(result.err, "veskcfg: cannot write the output: File too large\n");
  // The file is filled exactly to the limit, 131,072 bytes. This proves that the output really was
  // cut in the middle, and that the failure was not reported for some earlier reason.
  EXPECT_EQ(vesk_test::readFile(cut).size(), blocks * 512U);
  // An answer that fits is no failure under the same limit.
  const std::string small = folder_.file("small.txt");
  const ProgramResult fits = runShell("> " + small, blocks, {"--store", store_, "get", "/", "p7"});
  EXPECT_EQ(fits.exitStatus, 0) << fits.err;
  EXPECT_EQ(vesk_test::readFile(small), std::string(120, 'v') + "\n");
}

// A document whose parameter p lies depth groups below the root, in groups named g, after a
// parameter of the root.
std::string deepDocument(int depth) {
  // For a depth of 3 the first loop opens two levels, the next line adds the third with the
  // parameter p, and the second loop closes the two again. The last brace closes the document. The
  // depth is meant to be at least 1, since one group is written in any case.
  std::string document = R"({"params": {"first": "1"}, "groups": )";
  for (int i = 1; i < depth; ++i) document += R"({"g": {"groups": )";
  document += R"({"g": {"params": {"p": "v"}}})";
  for (int i = 1; i < depth; ++i) document += "}}";
  return document + "}";
}

// The limits are those of the store, but the message has to help the person who wrote the
// document. It must therefore name the limit, the actual size and the place in the file, and still
// fit on one line of moderate length.
TEST_F(Veskcfg, WritesBeyondTheStoreLimitsNameTheLimitAndWriteNothing) {
  fillSample();
  const std::string before = ok({"export"});
  struct Case {
    const char* name;
    std::string document;
    std::string limit;
    std::string place;
  };
  // The size in the second row counts the whole path: "/vesk/a/" takes 8 bytes and the name 9000,
  // which gives 9008 against a limit of 8192. The first row lies 2000 groups deep where 1024 are
  // allowed, and its place is matched only by its beginning.
  const std::vector<Case> cases = {
      {"2000 groups deep", deepDocument(2000),
       "at most 1024 groups below the root; this one lies 2000 below it",
       "\"" + folder_.file("limit.json") + "\" at groups.g.groups.g.groups.g"},
      {"a name of 9000 bytes",
       R"({"groups": {"a": {"params": {")" + std::string(9000, 'n') + R"(": "v"}}}})",
       "at most 8192 bytes; this one holds 9008",
       "\"" + folder_.file("limit.json") + "\" at groups.a.params.nnnn"},
  };
  for (const Case& beyond : cases) {
    SCOPED_TRACE(beyond.name);
    const std::string file = folder_.file("limit.json");
    vesk_test::writeFile(file, beyond.document);
    const ProgramResult result = onStore({"import", file});
    EXPECT_EQ(result.exitStatus, 3);
    EXPECT_THAT(result.err, StartsWith("veskcfg: error 5007: invalid path \"/vesk/"));
    EXPECT_THAT(result.err, HasSubstr(beyond.limit));
    EXPECT_THAT(result.err, HasSubstr(beyond.place));
    EXPECT_THAT(result.err, HasSubstr("import stopped, nothing of it was written)\n"));
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1);
    EXPECT_LT(result.err.size(), 1000U);  // long paths and places are shortened
    EXPECT_EQ(ok({"export"}), before);
  }
  // One "a" and 1100 times "/a" make 1101 groups, the number the message must repeat. The limit
  // thus holds for a single set as well as for an import.
  std::string deepGroup = "a";
  for (int i = 0; i < 1100; ++i) deepGroup += "/a";
  const ProgramResult set = onStore({"set", deepGroup, "p", "v"});
  EXPECT_EQ(set.exitStatus, 3);
  EXPECT_THAT(set.err, HasSubstr("at most 1024 groups below the root; this one lies 1101"));
}

TEST_F(Veskcfg, ImportNamesItsSourceAndCountsWhatItWrote) {
  const std::string one = folder_.file("one.json");
  vesk_test::writeFile(one, R"({"group": "net", "params": {"port": "443"}})");
  // "net" in the document comes back as /vesk/net/ in the report, so the reader sees the full path
  // that was written. The noun follows the count: one parameter here, two parameters further down.
  EXPECT_EQ(okReport({"import", one}), "veskcfg: imported 1 parameter into /vesk/net/\n");
  // From standard input.
  const ProgramResult piped = runShell("< " + one, 0, {"--store", store_, "import", "-"});
  EXPECT_EQ(piped.exitStatus, 0) << piped.err;
  EXPECT_EQ(piped.err, "veskcfg: imported 1 parameter into /vesk/net/\n");
  const std::string two = folder_.file("two.json");
  vesk_test::writeFile(two, R"({"params": {"a": "1"}, "groups": {"b": {"params": {"c": "2"}}}})");
  EXPECT_EQ(okReport({"import", two}), "veskcfg: imported 2 parameters into /vesk/\n");
  const std::string bad = folder_.file("bad.json");
  vesk_test::writeFile(bad, R"({"groups": {"b": {"params": {"c": 2}}}})");
  // The expected text is the complete line, with the path of the file in quotes, the place in the
  // document and the two forms a value may take. Through standard input the same complaint carries
  // "standard input" where the path would be.
  EXPECT_EQ(onStore({"import", bad}).err,
            "veskcfg: \"" + bad +
                "\": groups.b.params.c is neither a string nor {\"base64\": \"...\"}\n");
  const ProgramResult badPiped = runShell("< " + bad, 0, {"--store", store_, "import", "-"});
  EXPECT_EQ(badPiped.exitStatus, 3);
  EXPECT_THAT(badPiped.err, StartsWith("veskcfg: \"standard input\": groups.b.params.c is"));
  // The three good imports have added up, and the bad document left the value of b/c at 2. An
  // import without --replace merges into what is there.
  EXPECT_EQ(ok({"tree"}), "/vesk/a=1\n/vesk/b/c=2\n/vesk/net/port=443\n");
}

// Runs veskcfg with its standard error on a terminal of its own (a pseudo-terminal) and its
// standard output on /dev/null, and answers what the terminal showed, or "" when it could not run.
std::string terminalSees(const std::vector<std::string>& arguments) {
  int terminal = -1;
  int device = -1;
  // openpty gives two connected ends: the program writes to device as to a screen, and the test
  // reads from terminal what would have been displayed. Without a real terminal on the other side
  // the program would draw no progress at all.
  if (openpty(&terminal, &device, nullptr, nullptr, nullptr) != 0) return "";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, device, 2);
  // The actions run in the child in the order they were added. Closing the reading end there
  // leaves the test process as its only holder.
  posix_spawn_file_actions_addclose(&actions, terminal);
  std::vector<std::string> texts = {VESKCFG_PROGRAM};
  texts.insert(texts.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // argv holds pointers into the strings of texts. The vector is therefore filled completely
  // first, as adding another string later could move them and leave the pointers dangling. The
  // null pointer after the last argument is required by posix_spawn.
  for (auto& text : texts) argv.push_back(text.data());
  argv.push_back(nullptr);
  pid_t child = 0;
  // The child gets the environment of the test process itself, not the one the fixture builds.
  // Callers must name the store with --store, or the default store of whoever runs the tests would
  // be opened.
  const int spawned = posix_spawn(&child, VESKCFG_PROGRAM, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The test has to let go of its own copy of the writing end. While any process holds it open the
  // terminal does not count as finished, and the read loop below would wait forever after the
  // program has ended.
  close(device);
  std::string seen;
  char buffer[4096];
  // Once the program has ended, reading the terminal's other side answers an error.
  while (spawned == 0) {
    // A read that was merely interrupted by a signal is tried again; any other error ends the
    // loop. On Linux that is the usual way to learn that the last writer is gone. Output is
    // collected until then, so the program cannot get stuck on a full terminal buffer.
    const ssize_t got = read(terminal, buffer, sizeof buffer);
    if (got > 0) {
      seen.append(buffer, static_cast<std::size_t>(got));
    } else if (got == 0 || errno != EINTR) {
      break;
    }
  }
  close(terminal);
  // The wait collects the ended child, so that no zombie stays behind. Its exit status is dropped:
  // callers of this function judge only what was displayed.
  if (spawned == 0) waitpid(child, nullptr, 0);
  return seen;
}

TEST_F(Veskcfg, LongWorkDrawsProgressOnlyWhereATerminalSeesIt) {
  std::string document = R"({"groups": {"many": {"params": {)";
  for (int i = 0; i < 5000; ++i) {
    document += (i == 0 ? "\"p" : ", \"p") + std::to_string(i) + "\": \"v\"";
  }
  const std::string file = folder_.file("many.json");
  vesk_test::writeFile(file, document + "}}}}");
  // Here standard error is captured and is no terminal. The comparison with the exact report shows
  // that not one byte of progress was written, so logs and scripts stay clear of it.
  const ProgramResult imported = onStore({"import", file});
  EXPECT_EQ(imported.exitStatus, 0);
  EXPECT_EQ(imported.err, "veskcfg: imported 5000 parameters into /vesk/\n");
  const ProgramResult exported = onStore({"export"});
  EXPECT_EQ(exported.exitStatus, 0);
  EXPECT_EQ(exported.err, "");
  EXPECT_EQ(nlohmann::json::parse(exported.out)["groups"]["many"]["params"].size(), 5000U);

  // On a terminal: a bar for the import, a count for the export, each wiped at its end; nothing
  // for a small export.
  const std::string importing = terminalSees({"--store", store_, "import", file});
  EXPECT_THAT(importing, HasSubstr("veskcfg: importing ["));
  EXPECT_THAT(importing, HasSubstr("/5000 parameters"));
  EXPECT_THAT(importing,
              testing::EndsWith("\r\033[Kveskcfg: imported 5000 parameters into /vesk/\r\n"));
  const std::string exporting = terminalSees({"--store", store_, "export"});
  EXPECT_THAT(exporting, HasSubstr("veskcfg: exporting 5000 parameters"));
  EXPECT_THAT(exporting, testing::EndsWith("\r\033[K"));
  ok({"rm", "many"});
  ok({"set", "a", "b", "c"});
  // With one small parameter left the export is over before progress would help anyone, and the
  // terminal must show nothing, not even the sequence that wipes a line.
  EXPECT_EQ(terminalSees({"--store", store_, "export"}), "");
}

// unset takes away one parameter, rm a group with all that lies below it. The tree at the end
// shows what must survive: the other parameter of net and the one in the root.
TEST_F(Veskcfg, UnsetAndRmRemoveAParameterAndASubtree) {
  fillSample();
  ok({"unset", "net", "port"});
  EXPECT_EQ(ok({"params", "net"}), "host=a b=c\n");
  ok({"rm", "net/tls"});
  EXPECT_EQ(ok({"groups", "net"}), "");
  ok({"rm", "/vesk/sys/"});
  EXPECT_EQ(ok({"tree"}), "/vesk/top=1\n/vesk/net/host=a b=c\n");
  struct Case {
    std::vector<std::string> arguments;
    std::string line;
  };
  // What has been removed is asked for again, so the second attempt fails with status 1 and does
  // not pass silently. For unset the message distinguishes a missing parameter in an existing
  // group from a group that is missing itself.
  const std::vector<Case> missing = {
      {{"unset", "net", "port"}, "veskcfg: error 5017: no such parameter \"/vesk/net/port\"\n"},
      {{"unset", "nett", "port"}, "veskcfg: error 5003: no such group \"/vesk/nett/\"\n"},
      {{"rm", "net/tls"}, "veskcfg: error 5003: no such group \"/vesk/net/tls/\"\n"},
  };
  for (const Case& gone : missing) {
    SCOPED_TRACE(::testing::PrintToString(gone.arguments));
    const ProgramResult result = onStore(gone.arguments);
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.err, gone.line);
  }
}

TEST_F(Veskcfg, RmOfTheRootAsksForForce) {
  fillSample();
  const std::string before = ok({"tree"});
  // All four spellings mean the root, including "vesk" alone and the empty text. The last one
  // matters for scripts, where a variable without a value would otherwise turn the removal of one
  // group into the removal of everything.
  for (const char* root : {"/", "/vesk/", "vesk", ""}) {
    SCOPED_TRACE(root);
    const ProgramResult refused = onStore({"rm", root});
    EXPECT_EQ(refused.exitStatus, 2);
    EXPECT_EQ(refused.err,
              "veskcfg: rm of the root /vesk/ removes every group and parameter of the store; add "
              "--force to do so\n");
  }
  EXPECT_EQ(ok({"tree"}), before);
  // Refused before any store is opened: a missing one stays missing.
  EXPECT_EQ(run({"--store", folder_.file("none.db"), "rm", "/"}).exitStatus, 2);
  EXPECT_FALSE(std::filesystem::exists(folder_.file("none.db")));
  // A group named vesk at the top is not the root.
  ok({"set", "/vesk/vesk/", "p", "1"});
  ok({"rm", "/vesk/vesk/"});
  EXPECT_EQ(ok({"tree"}), before);

  // With --force the content goes but the store remains usable: it lists nothing, and the next set
  // works as on a new one.
  ok({"rm", "--force", "/"});
  EXPECT_EQ(ok({"tree"}), "");
  EXPECT_EQ(ok({"groups"}), "");
  ok({"set", "a", "b", "c"});
  EXPECT_EQ(ok({"tree"}), "/vesk/a/b=c\n");
}

// A replacing import is limited to the group of its document. Replacing net leaves the root's
// parameter and sys untouched, and only the root's own document reaches the whole store.
TEST_F(Veskcfg, ImportReplaceLeavesExactlyTheDocument) {
  fillSample();
  const std::string net = folder_.file("net.json");
  vesk_test::writeFile(net, R"({"group": "net", "params": {"port": "8443"},
                               "groups": {"new": {"params": {"x": "1"}}}})");
  // net held host and port, and net/tls/cert: host and cert are removed, port rewritten.
  EXPECT_EQ(okReport({"import", "--replace", net}),
            "veskcfg: imported 2 parameters into /vesk/net/, removed 2 parameters\n");
  EXPECT_EQ(ok({"tree"}),
            "/vesk/top=1\n/vesk/net/port=8443\n/vesk/net/new/x=1\n"
            "/vesk/sys/name=caf\xc3\xa9 'x'; DROP TABLE t\n");
  // A group that does not exist yet is simply written.
  const std::string fresh = folder_.file("fresh.json");
  vesk_test::writeFile(fresh, R"({"group": "fresh", "params": {"a": "1"}})");
  EXPECT_EQ(okReport({"import", "--replace", fresh}),
            "veskcfg: imported 1 parameter into /vesk/fresh/, removed 0 parameters\n");

  // The root's document replaces the whole store; a failure half way keeps it as it was.
  const std::string before = ok({"export"});
  const std::string failing = folder_.file("failing.json");
  // The first parameter is valid and the second has a name of 9000 bytes, beyond the store's
  // limit. The refusal comes while the replacement is under way, so the old content, which was to
  // be removed, must still be there afterwards.
  vesk_test::writeFile(failing,
                       R"({"params": {"only": "1", ")" + std::string(9000, 'n') + R"(": "x"}})");
  EXPECT_EQ(onStore({"import", "--replace", "--force", failing}).exitStatus, 3);
  EXPECT_EQ(ok({"export"}), before);
  const std::string root = folder_.file("root.json");
  // At this point the store holds five parameters: top, net/port, net/new/x, sys/name and fresh/a.
  // None of them is in the document, hence "removed 5". The group net is named without parameters
  // and disappears all the same, as the empty list of groups shows.
  vesk_test::writeFile(root, R"({"params": {"only": "1"}, "groups": {"net": {}}})");
  EXPECT_EQ(okReport({"import", "--replace", "--force", root}),
            "veskcfg: imported 1 parameter into /vesk/, removed 5 parameters\n");
  EXPECT_EQ(ok({"tree"}), "/vesk/only=1\n");
  EXPECT_EQ(ok({"groups"}), "");
  // Without --replace an import only adds and overwrites.
  vesk_test::writeFile(root, R"({"params": {"other": "2"}})");
  okReport({"import", root});
  EXPECT_EQ(ok({"tree"}), "/vesk/only=1\n/vesk/other=2\n");
}

// A document of 100 groups of 10 parameters, every value being value.
std::string uniformDocument(const std::string& value) {
  // Starting from empty objects lets the index operator add the members one by one. With 100
  // groups of 10 parameters each document holds 1000 equal values, so a single differing value
  // betrays a mixture.
  nlohmann::json groups = nlohmann::json::object();
  for (int g = 0; g < 100; ++g) {
    nlohmann::json params = nlohmann::json::object();
    for (int p = 0; p < 10; ++p) params["p" + std::to_string(p)] = value;
    groups["g" + std::to_string(g)]["params"] = params;
  }
  return nlohmann::json({{"groups", groups}}).dump();
}

TEST_F(Veskcfg, TreeAndExportReadOneStateWhileImportsRunBeside) {
  const std::string first = folder_.file("first.json");
  const std::string second = folder_.file("second.json");
  vesk_test::writeFile(first, uniformDocument("first"));
  vesk_test::writeFile(second, uniformDocument("second"));
  okReport({"import", first});
  std::atomic<bool> done{false};
  std::atomic<int> imports{0};
  // The first document is already in the store, so the writer starts with the second and
  // alternates from there. Each import therefore rewrites all 1000 values; importing the same
  // document twice in a row would hide a mixed read.
  std::thread writer([&] {
    while (!done.load()) {
      const ProgramResult result = onStore({"import", imports.load() % 2 == 0 ? second : first});
      if (result.exitStatus != 0) ADD_FAILURE() << result.err;
      ++imports;
    }
  });
  // Each answer holds the 1000 values of one document, never some of each.
  for (int read = 0; read < 40; ++read) {
    // Export and tree take turns, so both ways of walking through the store are tried against a
    // running writer, 20 times each.
    const bool exporting = read % 2 == 0;
    const ProgramResult result = onStore({exporting ? "export" : "tree"});
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    std::vector<std::string> values;
    if (exporting) {
      const nlohmann::json document = nlohmann::json::parse(result.out);
      for (const auto& group : document["groups"].items()) {
        for (const auto& param : group.value()["params"].items()) values.push_back(param.value());
      }
    } else {
      std::size_t start = 0;
      for (std::size_t end; (end = result.out.find('\n', start)) != std::string::npos;
           start = end + 1) {
        const std::string line = result.out.substr(start, end - start);
        // The paths in these documents hold no equals sign, so the first one in a line separates
        // path and value. The values can then be compared without regard to the command they came
        // from.
        values.push_back(line.substr(line.find('=') + 1));
      }
    }
    ASSERT_EQ(values.size(), 1000U);
    // All values are compared with the first one, whichever document it came from. Which of the
    // two a read sees depends on timing and does not matter; seeing both in one answer does.
    EXPECT_EQ(std::count(values.begin(), values.end(), values.front()), 1000)
        << (exporting ? "export " : "tree ") << read << " mixes the documents";
  }
  // The flag is looked at between imports, so the writer finishes the one it is busy with before
  // join returns. The counter is read after that and no longer changes.
  done = true;
  writer.join();
  EXPECT_GT(imports.load(), 2);  // the reads did run beside imports
}

TEST_F(Veskcfg, GetWithADefaultAnswersItForWhatIsMissing) {
  ok({"set", "net", "port", "443"});
  EXPECT_EQ(ok({"get", "net", "port", "--default", "80"}), "443\n");
  EXPECT_EQ(ok({"get", "net", "host", "--default", "localhost"}), "localhost\n");
  // An empty default is still a default: the answer is an empty line with status 0, not the error
  // for a missing group. A missing group and a missing parameter are treated alike here.
  EXPECT_EQ(ok({"get", "nett", "port", "--default", ""}), "\n");
  EXPECT_EQ(nlohmann::json::parse(ok({"get", "--json", "net", "host", "--default", "x"})),
            nlohmann::json({{"path", "/vesk/net/host"}, {"value", "x"}}));
  // A store file that does not exist yet reads as an empty store, and is not created; one that
  // cannot be read is no missing parameter.
  const std::string absent = folder_.file("absent.db");
  const ProgramResult noStore = run({"--store", absent, "get", "net", "port", "--default", "80"});
  EXPECT_EQ(noStore.exitStatus, 0) << noStore.err;
  EXPECT_EQ(noStore.out, "80\n");
  EXPECT_FALSE(std::filesystem::exists(absent));
  // A folder in place of the store is a failure of reading, not a missing value. Answering 80
  // would hide a broken configuration behind a plausible number, so the default must not be used.
  const ProgramResult unreadable =
      run({"--store", folder_.path(), "get", "net", "port", "--default", "80"});
  EXPECT_EQ(unreadable.exitStatus, 3);
  EXPECT_EQ(unreadable.out, "");
}

TEST_F(Veskcfg, NullEndsTheRecordsOfTheListings) {
  ok({"set", "net", "a\nb", "1\n2"});
  ok({"set", "net/tls", "cert", "x"});
  using namespace std::string_literals;
  // The suffix s makes a string of four bytes, with the NUL at its end included. A comparison with
  // the plain literal would stop before it and miss the terminator this test is about.
  EXPECT_EQ(ok({"groups", "-z"}), "net\0"s);
  ok({"set", "net", "k=v", "=w"});
  // A NUL after the name as well as after the value: no name or value can be misread.
  EXPECT_EQ(ok({"params", "net", "--null"}),
            "a\nb\0"
            "1\n2\0k=v\0=w\0"s);
  EXPECT_EQ(ok({"tree", "-z"}),
            "/vesk/net/a\nb\0"
            "1\n2\0/vesk/net/k=v\0=w\0/vesk/net/tls/cert\0x\0"s);
  // Names or paths alone.
  EXPECT_EQ(ok({"params", "net", "--keys-only"}), "a\nb\nk=v\n");
  EXPECT_EQ(ok({"tree", "--keys-only", "-z"}),
            "/vesk/net/a\nb\0/vesk/net/k=v\0/vesk/net/tls/cert\0"s);
  // JSON has its own way of separating names and values, so the two options contradict each other.
  // The combination is refused as wrong usage, and neither option silently wins.
  const ProgramResult both = onStore({"tree", "-z", "--json"});
  EXPECT_EQ(both.exitStatus, 2);
  EXPECT_THAT(both.err, HasSubstr("excludes"));
}

TEST_F(Veskcfg, ReplacingTheRootAsksForForceAndTellsWhatItRemoved) {
  fillSample();
  const std::string before = ok({"export"});
  // A document without a "group" member means the root, just like the two explicit spellings. An
  // empty document is the dangerous case, as with --replace it would clear the entire store.
  for (const char* document : {"{}", R"({"group": "/vesk/"})", R"({"group": "/"})"}) {
    SCOPED_TRACE(document);
    vesk_test::writeFile(folder_.file("root.json"), document);
    const ProgramResult refused = runShell("< " + folder_.file("root.json"), 0,
                                           {"--store", store_, "import", "--replace", "-"});
    EXPECT_EQ(refused.exitStatus, 2);
    EXPECT_THAT(refused.err, HasSubstr("add --force"));
    EXPECT_EQ(ok({"export"}), before);
  }
  // Without --replace nothing is removed, so nothing is asked.
  vesk_test::writeFile(folder_.file("root.json"), R"({"params": {"top": "2"}})");
  EXPECT_EQ(okReport({"import", folder_.file("root.json")}),
            "veskcfg: imported 1 parameter into /vesk/\n");
  // The store still holds the five sample parameters, with top changed to 2. The document keeps
  // top, so four are removed: net/port, net/host, net/tls/cert and sys/name. A parameter that is
  // written again counts as imported, not as removed.
  EXPECT_EQ(okReport({"import", "--replace", "--force", folder_.file("root.json")}),
            "veskcfg: imported 1 parameter into /vesk/, removed 4 parameters\n");
  EXPECT_EQ(ok({"tree"}), "/vesk/top=2\n");
}

TEST_F(Veskcfg, AnEmptyStoreNameIsWrongUsageAndOpensNothing) {
  // The default store holds something that a slip must not touch.
  EXPECT_EQ(run({"set", "keep", "me", "1"}).exitStatus, 0);
  const std::string defaultFile = home_ + "/.local/share/vesk/settings.db";
  const std::string bytes = vesk_test::readFile(defaultFile);
  const std::string other = folder_.file("other.db");
  struct Case {
    std::vector<std::string> arguments;
    std::string environmentStore;  // VESK_SETTINGS_DB, set even when empty
    bool setEnvironment;
  };
  // An empty --store does not fall through to the environment, as the second row shows with a
  // usable store named there, and an empty variable does not fall through to the default file. In
  // a script either may be a variable that was never filled, and the commands in the table would
  // then clear the wrong store.
  const std::vector<Case> cases = {
      {{"--store", "", "rm", "--force", "/"}, "", false},
      {{"rm", "--force", "/", "--store", ""}, other, true},
      {{"rm", "--force", "/"}, "", true},
      {{"tree"}, "", true},
      {{"--store", "", "get", "keep", "me"}, "", false},
  };
  for (const Case& slip : cases) {
    SCOPED_TRACE(::testing::PrintToString(slip.arguments));
    // The explicit this-> is needed because the new variable has the same name as the method and
    // hides it from its own initialiser onwards.
    vesk_test::ProgramEnvironment environment = this->environment();
    // The helper treats an empty location as absent, so the variable is set by hand here. The list
    // of removed variables is rebuilt without VESK_SETTINGS_DB first, which would otherwise stand
    // in both places.
    if (slip.setEnvironment) {
      environment.unset.clear();
      environment.unset.push_back("XDG_DATA_HOME");
      environment.set["VESK_SETTINGS_DB"] = slip.environmentStore;
    }
    const ProgramResult result =
        vesk_test::runProgram(VESKCFG_PROGRAM, slip.arguments, environment);
    EXPECT_EQ(result.exitStatus, 2);
    EXPECT_THAT(result.err, HasSubstr("empty"));
    EXPECT_EQ(result.out, "");
  }
  EXPECT_TRUE(vesk_test::readFile(defaultFile) == bytes);
  EXPECT_EQ(run({"get", "keep", "me"}).out, "1\n");
  EXPECT_FALSE(std::filesystem::exists(other));
}

TEST_F(Veskcfg, AnImportThatCommittedExitsZeroWhateverBecameOfItsOutput) {
  const std::string file = folder_.file("one.json");
  vesk_test::writeFile(file, R"({"params": {"a": "1"}})");
  // One redirection gives an output on which every write fails, the other closes standard output
  // altogether. Since the import has been committed by then, a failing status would lead a script
  // to believe that nothing was written.
  for (const char* output : {"> /dev/full", ">&-"}) {
    SCOPED_TRACE(output);
    const ProgramResult result = runShell(output, 0, {"--store", store_, "import", file});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.err, "veskcfg: imported 1 parameter into /vesk/\n");
  }
  EXPECT_EQ(ok({"get", "a"}), "1\n");
}

TEST_F(Veskcfg, AStoreFileThatDoesNotExistReadsAsAnEmptyStore) {
  const std::string missing = folder_.file("nothing/here.db");
  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::string out;
  };
  // Reading commands treat the missing file as a store without content, so listings succeed with
  // nothing to show. Asking for something in particular still gives 1, as for the parameter
  // without a default and for the group net. check is the exception with 3, because there is no
  // file to judge.
  const std::vector<Case> cases = {
      {{"get", "net", "port"}, 1, ""},
      {{"get", "net", "port", "--default", "443"}, 0, "443\n"},
      {{"get", "--json", "net/port", "--default", "443"},
       0,
       "{\"path\":\"/vesk/net/port\",\"value\":\"443\"}\n"},
      {{"tree"}, 0, ""},
      {{"tree", "--json"}, 0, "{}\n"},
      {{"groups", "--json"}, 0, "[]\n"},
      {{"params"}, 0, ""},
      {{"params", "--json"}, 0, "{}\n"},
      {{"export", "--compact"}, 0, "{\"group\":\"/vesk/\"}\n"},
      {{"tree", "net"}, 1, ""},
      {{"check"}, 3, ""},
  };
  for (const Case& reading : cases) {
    SCOPED_TRACE(::testing::PrintToString(reading.arguments));
    std::vector<std::string> arguments = {"--store", missing};
    arguments.insert(arguments.end(), reading.arguments.begin(), reading.arguments.end());
    const ProgramResult result = run(arguments);
    EXPECT_EQ(result.exitStatus, reading.status) << result.err;
    EXPECT_EQ(result.out, reading.out);
  }
  // Not only the file but also the folder it would lie in is missing. The check on the folder
  // shows that a read does not even prepare the way for a later write.
  EXPECT_FALSE(std::filesystem::exists(folder_.file("nothing")));
}

TEST_F(Veskcfg, DocumentsAreReadStrictlyAndErrorsReadAsSentences) {
  fillSample();
  const std::string before = ok({"export"});
  using namespace std::string_literals;
  struct Case {
    const char* name;
    std::string document;
    std::string reason;
  };
  // Many JSON readers keep the last of two equal keys, which would lose a setting without a word.
  // Here it is an error, even when the two spellings differ: "YQ==" is base64 for "a". The
  // document before the NUL is 22 bytes long, so the NUL is byte 23; in the next row a space takes
  // that place and the stray brace is at column 24.
  const std::vector<Case> cases = {
      {"a duplicate key", R"({"params": {"x": "1", "x": "2"}})",
       "params.x: the key is given twice"},
      {"a duplicate key deeper, siblings apart",
       R"({"groups": {"a": {"params": {"p": "1"}}, "b": {"params": {"p": "1", "q": "2", "p": "3"}}}})",
       "groups.b.params.p: the key is given twice"},
      {"a duplicate member", R"({"params": {}, "params": {"x": "1"}})", "params: the key"},
      {"one group as text and as base64", R"({"groups": {"a": {}}, "binaryGroups": {"YQ==": {}}})",
       "the same name is given twice, as text and in base64"},
      {"one parameter as text and as base64",
       R"({"params": {"a": "1"}, "binaryParams": {"YQ==": "2"}})", "the same name is given twice"},
      {"garbage after a NUL", "{\"params\": {\"x\": \"1\"}}\0garbage"s, "a NUL byte at byte 23"},
      {"garbage after the document", R"({"params": {"x": "1"}} {})",
       "not valid JSON: parse error at line 1, column 24"},
      {"an empty group name", R"({"groups": {"": {"params": {"x": "1"}}}})",
       "groups.\"\": a group's name is empty"},
      {"an empty group in the group", R"({"group": "net//tls", "params": {"x": "1"}})",
       "an empty group name"},
  };
  for (const Case& bad : cases) {
    SCOPED_TRACE(bad.name);
    const std::string file = folder_.file("bad.json");
    vesk_test::writeFile(file, bad.document);
    const ProgramResult result = onStore({"import", file});
    EXPECT_EQ(result.exitStatus, 3);
    EXPECT_THAT(result.err, HasSubstr(bad.reason));
    // The JSON library starts its own messages with an identifier of this kind. It says nothing to
    // the person who wrote the document, so the text must be reworded before it is shown.
    EXPECT_THAT(result.err, Not(HasSubstr("json.exception")));
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1);
    EXPECT_EQ(ok({"export"}), before);
  }
  // A file that cannot be read says why, for documents and for values alike.
  for (const auto& [file, reason] : std::vector<std::pair<std::string, std::string>>{
           {folder_.path(), "Is a directory"},
           {folder_.file("absent.json"), "No such file or directory"}}) {
    SCOPED_TRACE(file);
    // Both commands read a file on behalf of the user, one for a document and one for a value. The
    // identical expected line keeps their messages from drifting apart.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"import", file}, {"set", "net/cert", "--file", file}}) {
      const ProgramResult result = onStore(arguments);
      EXPECT_EQ(result.exitStatus, 3);
      EXPECT_EQ(result.err, "veskcfg: cannot read \"" + file + "\": " + reason + "\n");
    }
  }
  // The superuser may write in a folder whatever its permission bits say, so as root the refusal
  // could not be provoked and this part is left out.
  if (geteuid() != 0) {
    const std::string locked = folder_.file("locked");
    std::filesystem::create_directory(locked);
    std::filesystem::permissions(
        locked, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    const ProgramResult denied = run({"--store", locked + "/new.db", "set", "a", "b", "c"});
    EXPECT_EQ(denied.exitStatus, 3);
    EXPECT_THAT(denied.err, HasSubstr("Permission denied"));
    std::filesystem::permissions(locked, std::filesystem::perms::owner_all);
  }
}

// Where a path could be a slip of typing, the command refuses it as wrong usage with status 2 and
// writes nothing. The one-path spelling is covered too: in "net/" the text after the last slash is
// the name, and it is empty.
TEST_F(Veskcfg, PathsAndNamesThatCannotBeMeantAreWrongUsage) {
  ok({"set", "net", "port", "443"});
  const std::string before = ok({"export"});
  struct Case {
    std::vector<std::string> arguments;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {{"set", "net//tls", "y", "1"}, "empty group name"},
      {{"set", "net//tls/y", "1"}, "empty group name"},
      {{"set", "//x", "1"}, "empty group name"},
      {{"set", "g", "<a>/<b>", "v"}, "holds \"/\""},
      {{"get", "net", "a/b"}, "holds \"/\""},
      {{"get", "net", ""}, "name is empty"},
      {{"get", "net/"}, "name is empty"},
      {{"unset", "net", ""}, "name is empty"},
      {{"set", "net", "", "x"}, "name is empty"},
      {{"set", "net", "port", "1", "--file", "-"}, "not both"},
      // With a timeout, so that a count taken by mistake ends the watch instead of the test.
      {{"watch", "--timeout", "1", "--count", "99999999999999999999"}, "not a whole number"},
      {{"watch", "--timeout", "1", "--count", "0"}, "not a whole number"},
      {{"watch", "--timeout", "1e400"}, "not a number of seconds"},
      {{"watch", "--timeout", "-1"}, "not a number of seconds"},
      {{"get", "net", "port", "--busy-timeout", "-5"}, "busy-timeout"},
  };
  for (const Case& wrong : cases) {
    SCOPED_TRACE(::testing::PrintToString(wrong.arguments));
    const ProgramResult result = onStore(wrong.arguments);
    EXPECT_EQ(result.exitStatus, 2);
    EXPECT_THAT(result.err, HasSubstr(wrong.reason));
    EXPECT_EQ(result.out, "");
  }
  EXPECT_EQ(ok({"export"}), before);
  // A path with an empty group that a store holds is still read and removed.
  {
    // The command line does not create a group with an empty name any more than it lets one pass
    // in a document, so the library is used to plant one. Reading and removing must work on it, or
    // such an entry could not be cleaned up with veskcfg.
    std::shared_ptr<VeskSetting::SqliteBackend> store;
    ASSERT_EQ(VeskSetting::SqliteBackend::open(store_, store), 0);
    ASSERT_EQ(store->modParam("/vesk/net//y", {{"value", "odd"}}), 0);
  }
  EXPECT_EQ(ok({"get", "net//y"}), "odd\n");
  ok({"unset", "net//y"});
  EXPECT_EQ(onStore({"get", "net//y"}).exitStatus, 1);
}

// In the spelling with a single path the part after the last slash is the parameter and all before
// it is the group. Values written in one spelling are read in the other, which shows that both
// lead to the same entry and not to two.
TEST_F(Veskcfg, OnePathAddressesAParameterBesideGroupAndName) {
  ok({"set", "net/tls/cert", "/etc/a.pem"});
  EXPECT_EQ(ok({"get", "net/tls", "cert"}), "/etc/a.pem\n");
  EXPECT_EQ(ok({"get", "net/tls/cert"}), "/etc/a.pem\n");
  EXPECT_EQ(ok({"get", "/vesk/net/tls/cert"}), "/etc/a.pem\n");
  ok({"set", "top", "1"});
  EXPECT_EQ(ok({"get", "/", "top"}), "1\n");
  EXPECT_EQ(ok({"get", "/top"}), "1\n");
  ok({"set", "net/port", "--", "-1"});
  EXPECT_EQ(ok({"get", "net", "port"}), "-1\n");
  EXPECT_EQ(nlohmann::json::parse(ok({"get", "--json", "net/port"})),
            nlohmann::json({{"path", "/vesk/net/port"}, {"value", "-1"}}));
  ok({"unset", "net/tls/cert"});
  EXPECT_EQ(ok({"tree"}), "/vesk/top=1\n/vesk/net/port=-1\n");
  const ProgramResult gone = onStore({"unset", "net/tls/cert"});
  EXPECT_EQ(gone.exitStatus, 1);
  EXPECT_EQ(gone.err, "veskcfg: error 5017: no such parameter \"/vesk/net/tls/cert\"\n");
}

TEST_F(Veskcfg, AValueComesFromAFileOrStandardInputByteForByte) {
  // 10 MB, more than a command line takes, with newlines and bytes that are not UTF-8.
  std::string value;
  // The numbered lines make every stretch of the value different from the others. A block that was
  // lost, repeated or swapped on the way would change the comparison, which a value of one
  // repeated letter might not reveal.
  for (int i = 0; value.size() < 10 * 1024 * 1024; ++i) {
    value += "line " + std::to_string(i) + " \xff\xfe\n";
  }
  const std::string file = folder_.file("value.bin");
  vesk_test::writeFile(file, value);
  ok({"set", "net/tls", "cert", "--file", file});
  // get adds one line break after the value, even though this value already ends in one. The
  // comparison is wrapped in EXPECT_TRUE, as a failure would otherwise print ten megabytes twice.
  EXPECT_TRUE(ok({"get", "net/tls/cert"}) == value + "\n");
  const ProgramResult piped =
      runShell("< " + file, 0, {"--store", store_, "set", "net/key", "--file", "-"});
  EXPECT_EQ(piped.exitStatus, 0) << piped.err;
  EXPECT_TRUE(ok({"get", "net", "key"}) == value + "\n");
  // An empty file is an empty value; a NUL cannot be carried.
  vesk_test::writeFile(file, "");
  ok({"set", "net/empty", "--file", file});
  EXPECT_EQ(ok({"get", "net/empty"}), "\n");
  using namespace std::string_literals;
  vesk_test::writeFile(file, "a\0b"s);
  const ProgramResult nul = onStore({"set", "net/nul", "--file", file});
  // A NUL in the file is refused as a failure, not cut off: storing "a" alone would look like
  // success. The get after it confirms with status 1 that no shortened value was written.
  EXPECT_EQ(nul.exitStatus, 3);
  EXPECT_THAT(nul.err, HasSubstr("NUL"));
  EXPECT_EQ(onStore({"get", "net/nul"}).exitStatus, 1);
}

TEST_F(Veskcfg, AReaderThatLeavesEarlyEndsTheOutputQuietly) {
  std::string document = R"({"params": {)";
  // The values alone come to 800,000 bytes, more than a pipe usually buffers. The program is
  // therefore still writing when head has taken its 100 bytes and left, which is the situation to
  // be tested.
  for (int i = 0; i < 20000; ++i) {
    document +=
        (i == 0 ? "\"p" : ", \"p") + std::to_string(i) + "\": \"" + std::string(40, 'v') + "\"";
  }
  vesk_test::writeFile(folder_.file("many.json"), document + "}}");
  okReport({"import", folder_.file("many.json")});
  for (const std::vector<std::string>& command :
       {std::vector<std::string>{"tree"}, {"tree", "--json"}, {"export"}, {"params"}}) {
    SCOPED_TRACE(command[0]);
    // Without pipefail the status of a pipeline is that of its last command, head, and a failing
    // veskcfg would go unnoticed. With it, a program killed by SIGPIPE would give a status other
    // than 0. The option is the reason for using bash here and not /bin/sh.
    std::vector<std::string> arguments = {"-c",
                                          "set -o pipefail; \"$0\" \"$@\" | head -c 100 >/dev/null",
                                          VESKCFG_PROGRAM, "--store", store_};
    arguments.insert(arguments.end(), command.begin(), command.end());
    const ProgramResult result = vesk_test::runProgram("/bin/bash", arguments, environment());
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.err, "");
  }
}

TEST_F(Veskcfg, ADeepTreeExportsWithBoundedIndentation) {
  // A depth of 1000 stays just below the store's limit of 1024 groups, so the import is accepted
  // while the nesting is as deep as is practical.
  vesk_test::writeFile(folder_.file("deep.json"), deepDocument(1000));
  okReport({"import", folder_.file("deep.json")});
  const std::string exported = ok({"export"});
  // Two spaces a level would take some 2 MB of indentation at this depth.
  EXPECT_LT(exported.size(), 60000U);
  nlohmann::json expected = nlohmann::json::parse(deepDocument(1000));
  // An export always names its group, which the generated document leaves out because the root is
  // the default. Adding the member makes the two comparable as parsed values.
  expected["group"] = "/vesk/";
  EXPECT_EQ(nlohmann::json::parse(exported), expected);
  const std::string compact = ok({"export", "--compact"});
  // The compact form is a single line that ends in a line break, so exactly one is expected.
  // Comparing the parsed documents then shows that the two forms differ in layout alone.
  EXPECT_EQ(std::count(compact.begin(), compact.end(), '\n'), 1);
  EXPECT_EQ(nlohmann::json::parse(compact), nlohmann::json::parse(exported));
  // The document goes back into a store as it came.
  vesk_test::writeFile(folder_.file("back.json"), exported);
  const std::string copy = folder_.file("copy.db");
  EXPECT_EQ(run({"--store", copy, "import", folder_.file("back.json")}).exitStatus, 0);
  EXPECT_EQ(run({"--store", copy, "export"}).out, exported);
}

TEST_F(Veskcfg, TheBusyTimeoutBoundsTheWaitForAnotherWriter) {
  ok({"set", "net", "port", "1"});
  vesk_test::RawDatabase holder(store_);
  ASSERT_EQ(holder.exec("BEGIN IMMEDIATE"), SQLITE_OK);
  // A timeout of 0 means not waiting at all, so the command fails at once while the lock is held.
  // The same is then tried through VESK_BUSY_TIMEOUT_MS, which must have the same effect as the
  // option.
  const ProgramResult option = onStore({"--busy-timeout", "0", "set", "net", "port", "2"});
  EXPECT_EQ(option.exitStatus, 3);
  EXPECT_THAT(option.err, StartsWith("veskcfg: error 5010: store busy"));
  vesk_test::ProgramEnvironment fromEnvironment = environment();
  fromEnvironment.set["VESK_BUSY_TIMEOUT_MS"] = "0";
  const ProgramResult variable = vesk_test::runProgram(
      VESKCFG_PROGRAM, {"--store", store_, "set", "net", "port", "3"}, fromEnvironment);
  EXPECT_EQ(variable.exitStatus, 3);
  EXPECT_THAT(variable.err, StartsWith("veskcfg: error 5010: store busy"));
  // A text that is no number is wrong usage with status 2, even for a command that only reads.
  // Ignoring it would leave the user with a different wait from the one asked for.
  fromEnvironment.set["VESK_BUSY_TIMEOUT_MS"] = "soon";
  const ProgramResult wrong = vesk_test::runProgram(
      VESKCFG_PROGRAM, {"--store", store_, "get", "net/port"}, fromEnvironment);
  EXPECT_EQ(wrong.exitStatus, 2);
  EXPECT_THAT(wrong.err, HasSubstr("VESK_BUSY_TIMEOUT_MS"));
  // A writer that waits long enough gets its turn once the other lets go.
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    holder.exec("ROLLBACK");
  });
  const ProgramResult waited = onStore({"--busy-timeout", "30000", "set", "net", "port", "4"});
  release.join();
  EXPECT_EQ(waited.exitStatus, 0) << waited.err;
  EXPECT_EQ(ok({"get", "net/port"}), "4\n");
}

// The same commands on an etcd cluster, when the environment names one (VESK_TEST_ETCD, as
// HOST:PORT[,HOST:PORT...]). Each run works in a group of its own, so the cluster needs no wiping.
class VeskcfgOnEtcd : public Veskcfg {
 protected:
  // A skip in SetUp keeps the body of the test from running, so the tests may assume that
  // location_ and group_ are filled. The process number in the group's name keeps runs that use
  // the cluster at the same time out of each other's way.
  void SetUp() override {
    const char* endpoints = std::getenv("VESK_TEST_ETCD");
    if (endpoints == nullptr || *endpoints == '\0') GTEST_SKIP() << "no etcd cluster named";
    location_ = std::string("etcd://") + endpoints;
    group_ = "veskcfg-" + std::to_string(getpid());
  }

  // This does for the cluster what ok does for the store file. The inherited ok still works on the
  // local file, so a test can use both stores side by side.
  std::string okOn(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"--store", location_});
    const ProgramResult result = run(arguments);
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.err, "");
    return result.out;
  }

  std::string location_;
  std::string group_;
};

TEST_F(VeskcfgOnEtcd, ReadsWritesListsAndExports) {
  okOn({"set", group_, "port", "443"});
  okOn({"set", group_ + "/tls", "cert", "/etc/net.pem"});
  EXPECT_EQ(okOn({"get", group_, "port"}), "443\n");
  EXPECT_EQ(okOn({"groups", group_}), "tls\n");
  EXPECT_EQ(okOn({"params", group_}), "port=443\n");
  const std::string root = "/vesk/" + group_ + "/";
  EXPECT_EQ(okOn({"tree", group_}), root + "port=443\n" + root + "tls/cert=/etc/net.pem\n");
  const nlohmann::json exported = nlohmann::json::parse(okOn({"export", group_}));
  EXPECT_EQ(exported["params"]["port"], "443");
  EXPECT_EQ(exported["groups"]["tls"]["params"]["cert"], "/etc/net.pem");
  // The same store through the environment.
  EXPECT_EQ(run({"get", group_, "port"}, location_).out, "443\n");
  // A missing group is reported on a cluster with the same code and status as in a file, so
  // scripts need not know which kind of store they talk to.
  const ProgramResult missing = run({"--store", location_, "get", group_ + "-nope", "port"});
  EXPECT_EQ(missing.exitStatus, 1);
  EXPECT_THAT(missing.err, StartsWith("veskcfg: error 5003: no such group"));
  // Removal, and a replacing import.
  okOn({"unset", group_, "port"});
  EXPECT_EQ(okOn({"tree", group_}), root + "tls/cert=/etc/net.pem\n");
  const std::string document = folder_.file("replace.json");
  vesk_test::writeFile(document, R"({"group": ")" + group_ + R"(", "params": {"only": "1"}})");
  // After the unset the group holds only tls/cert, which the document does not contain; that is
  // the one parameter reported as removed. The report is on standard error, so the run is made
  // directly and not through okOn, which expects that stream to be empty.
  const ProgramResult replaced = run({"--store", location_, "import", "--replace", document});
  EXPECT_EQ(replaced.exitStatus, 0) << replaced.err;
  EXPECT_EQ(replaced.err, "veskcfg: imported 1 parameter into " + root + ", removed 1 parameter\n");
  EXPECT_EQ(okOn({"tree", group_}), root + "only=1\n");
  // A cluster outlives the test, unlike the temporary folder, so the group is removed by hand. The
  // get that follows checks the removal as well.
  okOn({"rm", group_});
  EXPECT_EQ(run({"--store", location_, "get", group_, "only"}).exitStatus, 1);
}

// On a member at etcd's default limits (VESK_TEST_ETCD_DEFAULTS), a value refused for its size
// names the bound it really meets: about half of --max-request-bytes, the value being written
// twice.
TEST_F(VeskcfgOnEtcd, AValueRefusedForItsSizeNamesTheRealBound) {
  const char* defaults = std::getenv("VESK_TEST_ETCD_DEFAULTS");
  if (defaults == nullptr || *defaults == '\0') GTEST_SKIP() << "no member at default limits";
  const std::string location = std::string("etcd://") + defaults;
  const std::string file = folder_.file("value");
  // Written twice, 1 MiB takes 2 MiB and exceeds the bound of 1.5 MiB, although the value alone
  // would fit. The 700 KiB tried afterwards take 1400 KiB of the 1536 KiB allowed and are
  // accepted, so the two sizes enclose the real limit.
  vesk_test::writeFile(file, std::string(1024 * 1024, 'v'));  // below 1.5 MiB, above its half
  const ProgramResult refused = run({"--store", location, "set", group_ + "/big", "--file", file});
  EXPECT_EQ(refused.exitStatus, 3);
  EXPECT_THAT(refused.err, HasSubstr("--max-request-bytes"));
  EXPECT_THAT(refused.err, HasSubstr("half of that bound"));
  vesk_test::writeFile(file, std::string(700 * 1024, 'v'));
  const ProgramResult taken = run({"--store", location, "set", group_ + "/big", "--file", file});
  EXPECT_EQ(taken.exitStatus, 0) << taken.err;
  EXPECT_EQ(run({"--store", location, "rm", group_}).exitStatus, 0);
}

TEST_F(VeskcfgOnEtcd, ImportsADocumentFromAFileStore) {
  const std::string file = folder_.file("group.json");
  // The first element names std::tuple, from which the types are deduced; the braces after it are
  // converted to the same type. The three parameters lie at different depths, so the export holds
  // nested groups.
  for (const auto& [group, name, value] : {std::tuple{group_, "port", "443"},
                                           {group_ + "/tls", "cert", "/etc/net.pem"},
                                           {group_ + "/tls/old", "cert", "/etc/old.pem"}}) {
    ok({"set", group, name, value});
  }
  vesk_test::writeFile(file, ok({"export", group_}));
  const ProgramResult imported = run({"--store", location_, "import", file});
  EXPECT_EQ(imported.exitStatus, 0) << imported.err;
  EXPECT_EQ(imported.err, "veskcfg: imported 3 parameters into /vesk/" + group_ + "/\n");
  // The trees of the two stores are compared as text. They list the same paths in the same order,
  // whichever kind of store holds them.
  EXPECT_EQ(okOn({"tree", group_}), ok({"tree", group_}));
}

}  // namespace
