#include "SqliteIntegrity.h"

#include <string_view>
#include <utility>

#include "LastError.h"
#include "Setting.h"
#include "SqliteErrors.h"
#include "SqliteStatement.h"

namespace VeskSetting {
namespace sqlite {
namespace {

// The line that names the database before its problems; it is no problem itself.
constexpr std::string_view kDatabaseHeading = "*** in database ";

// Appends the lines of text to problems, up to kMostProblems in all.
void appendLines(std::string_view text, std::list<std::string>& problems) {
  while (!text.empty() && problems.size() < kMostProblems) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    if (!line.empty() && line.substr(0, kDatabaseHeading.size()) != kDatabaseHeading) {
      problems.emplace_back(line);
    }
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
}

// Runs a check pragma (its argument caps the problems it reports) and collects what it finds into
// found. A check that stops on damage it cannot read past reports that damage as its one problem.
int runCheck(Connection& connection, const std::string& path, const char* sql,
             std::list<std::string>& found) {
  Statement statement;
  int rc = statement.prepare(connection.handle(), sql);
  if (rc == SQLITE_OK) {
    Query query(statement);
    while ((rc = query.step()) == SQLITE_ROW) {
      const std::string_view text = query.blob(0);
      if (text != "ok") appendLines(text, found);
    }
  }
  if (rc == SQLITE_OK || rc == SQLITE_DONE) return found.empty() ? kStoreOk : kStoreCorrupt;
  const int code = reportFailure(connection.handle(), rc, path, "cannot check the file");
  if (code == kStoreCorrupt) found.push_back(lastErrorText());
  return code;
}

}  // namespace

int quickCheck(Connection& connection, const std::string& path) {
  std::list<std::string> found;
  const int code = runCheck(connection, path, "PRAGMA quick_check(1)", found);
  sqlite3_db_release_memory(connection.handle());
  if (code != kStoreCorrupt) return code;
  return reportProblem(kStoreCorrupt, path,
                       "the file is damaged (" + found.front() + "); left as it is");
}

int integrityCheck(Connection& connection, const std::string& path,
                   std::list<std::string>& problems) {
  std::list<std::string> found;
  const int code =
      runCheck(connection, path,
               ("PRAGMA integrity_check(" + std::to_string(kMostProblems) + ")").c_str(), found);
  sqlite3_db_release_memory(connection.handle());
  if (code == kStoreCorrupt) {
    reportProblem(code, path, "the file is damaged (" + found.front() + ")");
    problems.splice(problems.end(), found);
  }
  return code;
}

int DamageMark::note(int code) noexcept {
  if (code == kStoreCorrupt) seen_.store(true, std::memory_order_release);
  return code;
}

int DamageMark::refuse(const std::string& path) {
  return reportProblem(kStoreCorrupt, path,
                       "the file was found damaged and is not written to; check the store and "
                       "repair or replace its file");
}

}  // namespace sqlite
}  // namespace VeskSetting
