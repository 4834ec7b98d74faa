// A plain SQLite connection to a settings database file, beside the store under test: to look at
// what the file holds, to damage or re-stamp it, and to hold its locks.

#ifndef VESK_TESTS_SETTINGS_RAW_DATABASE_H_
#define VESK_TESTS_SETTINGS_RAW_DATABASE_H_

#include <sqlite3.h>

#include <string>

namespace vesk_test {

class RawDatabase {
 public:
  explicit RawDatabase(const std::string& path);
  ~RawDatabase();

  RawDatabase(const RawDatabase&) = delete;
  RawDatabase& operator=(const RawDatabase&) = delete;

  // Runs sql; answers the SQLite result code.
  int exec(const std::string& sql);

  // The first column of the first row that sql yields, as text; "error: MESSAGE" on failure.
  std::string text(const std::string& sql);

 private:
  sqlite3* db_ = nullptr;
};

// What PRAGMA integrity_check says of the file at path ("ok" for a sound file).
std::string integrityOf(const std::string& path);

}  // namespace vesk_test

#endif  // VESK_TESTS_SETTINGS_RAW_DATABASE_H_
