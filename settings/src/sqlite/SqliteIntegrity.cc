#include "SqliteIntegrity.h"

#include <string_view>
#include <utility>

#include "SettingTypes.h"
#include "SqliteErrors.h"
#include "SqliteStatement.h"
#include "Status.h"

namespace VeskSetting {
namespace sqlite {
namespace {

// The line that names the database before its problems; it is no problem itself.
constexpr std::string_view kDatabaseHeading = "*** in database ";
// How a check reports a page that it could not read, followed by SQLite's result code.
constexpr std::string_view kUnreadablePage = "unable to get the page. error code=";

// The result code of a line that reports a page the check could not read for a reason other than
// damage (the medium failed, memory ran out), or SQLITE_OK. Such a page says nothing of the file.
int readFailureOf(std::string_view line) {
  const std::size_t at = line.find(kUnreadablePage);
  if (at == std::string_view::npos) return SQLITE_OK;
  int rc = 0;
  for (std::size_t i = at + kUnreadablePage.size(); i < line.size(); ++i) {
    if (line[i] < '0' || line[i] > '9') break;
    rc = rc * 10 + (line[i] - '0');
  }
  return rc == 0 || (rc & 0xff) == SQLITE_CORRUPT ? SQLITE_OK : rc;
}

// Appends the problem lines of text to found, up to kMostProblems in all; answers the first read
// failure among them, or SQLITE_OK.
int appendLines(std::string_view text, std::list<std::string>& found) {
  int readFailure = SQLITE_OK;
  while (!text.empty() && found.size() < kMostProblems) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    if (readFailure == SQLITE_OK) readFailure = readFailureOf(line);
    if (!line.empty() && line.substr(0, kDatabaseHeading.size()) != kDatabaseHeading) {
      found.emplace_back(line);
    }
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
  return readFailure;
}

// Runs a check pragma (its argument caps the problems it reports) and collects what it finds into
// found. A check that stops on damage it cannot read past reports that damage as its one problem;
// one that could not read a page for another reason did not check the file, and answers that
// failure with found empty.
[[nodiscard]] Status runCheck(Connection& connection, const std::string& path, const char* sql,
                              std::list<std::string>& found) {
  Statement statement;
  int rc = statement.prepare(connection.handle(), sql);
  int readFailure = SQLITE_OK;
  if (rc == SQLITE_OK) {
    Query query(statement);
    while ((rc = query.step()) == SQLITE_ROW) {
      const std::string_view text = query.blob(0);
      if (text != "ok" && readFailure == SQLITE_OK) readFailure = appendLines(text, found);
    }
  }
  if (rc != SQLITE_OK && rc != SQLITE_DONE) {
    Status code = reportFailure(connection.handle(), rc, path, "cannot check the file");
    if (code == kStoreCorrupt) {
      found.push_back(code.text());
    } else {
      found.clear();
    }
    return code;
  }
  if (readFailure != SQLITE_OK) {
    found.clear();
    return reportFailure(nullptr, readFailure, path,
                         "cannot check the file: a page could not be read");
  }
  return found.empty() ? kStoreOk : kStoreCorrupt;
}

}  // namespace

Status quickCheck(Connection& connection, const std::string& path) {
  std::list<std::string> found;
  Status code = runCheck(connection, path, "PRAGMA quick_check(1)", found);
  sqlite3_db_release_memory(connection.handle());
  if (code != kStoreCorrupt) return code;
  return Status::storeFailure(kStoreCorrupt, path,
                              "the file is damaged (" + found.front() + "); left as it is");
}

Status integrityCheck(Connection& connection, const std::string& path,
                      std::list<std::string>& problems) {
  std::list<std::string> found;
  Status code =
      runCheck(connection, path,
               ("PRAGMA integrity_check(" + std::to_string(kMostProblems) + ")").c_str(), found);
  sqlite3_db_release_memory(connection.handle());
  if (code == kStoreCorrupt) {
    code = Status::storeFailure(code.code(), path, "the file is damaged (" + found.front() + ")");
    problems.splice(problems.end(), found);
  }
  return code;
}

Status DamageMark::note(Status code) noexcept {
  if (code == kStoreCorrupt) seen_.store(true, std::memory_order_release);
  return code;
}

Status DamageMark::refuse(const std::string& path) {
  return Status::storeFailure(
      kStoreCorrupt, path,
      "the file was found damaged and is not written to; check the store and "
      "repair or replace its file");
}

}  // namespace sqlite
}  // namespace VeskSetting
