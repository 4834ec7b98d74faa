/*
 * Holds one SQLite connection per object and turns a query's outcome, value or error, into a
 * string.
 */
#include "RawDatabase.h"

#include <stdexcept>

namespace vesk_test {

RawDatabase::RawDatabase(const std::string& path) {
  if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
      SQLITE_OK) {
    // SQLite usually hands back a handle even when opening fails, and a throwing constructor never
    // reaches the destructor.
    sqlite3_close(db_);
    throw std::runtime_error("cannot open " + path);
  }
}

RawDatabase::~RawDatabase() { sqlite3_close(db_); }

int RawDatabase::exec(const std::string& sql) {
  return sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr);
}

std::string RawDatabase::text(const std::string& sql) {
  sqlite3_stmt* statement = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr);
  std::string result;
  if (rc == SQLITE_OK) rc = sqlite3_step(statement);
  if (rc == SQLITE_ROW) {
    const unsigned char* text = sqlite3_column_text(statement, 0);
    // Copied now because finalizing frees the column's text; SQL NULL reads as "".
    result = text == nullptr ? "" : reinterpret_cast<const char*>(text);
  } else {
    result = std::string("error: ") + sqlite3_errmsg(db_);
  }
  sqlite3_finalize(statement);
  return result;
}

std::string integrityOf(const std::string& path) {
  // The temporary closes its connection before the caller gets the answer.
  return RawDatabase(path).text("PRAGMA integrity_check");
}

}  // namespace vesk_test
