/*
 * Runs SQL through compiled statements that are kept and used again, one Query for each execution.
 * A failed bind is remembered in bindResult_ and makes later binds do nothing, so binds can be
 * chained and only the result of step() needs a check.
 */
#include "SqliteStatement.h"

#include <climits>

namespace VeskSetting {
namespace sqlite {

int Statement::prepare(sqlite3* db, std::string_view sql) {
  sqlite3_stmt* compiled = nullptr;
  const int rc = sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()),
                                    SQLITE_PREPARE_PERSISTENT, &compiled, nullptr);
  // On an error SQLite leaves compiled null, so a failed prepare also drops the statement held
  // before.
  statement_.reset(compiled);
  return rc;
}

Query::~Query() {
  // The reset repeats the error of a failed step, which step() has already answered, so its result
  // is not needed.
  sqlite3_reset(statement_);
  sqlite3_clear_bindings(statement_);
}

Query& Query::bind(int index, std::string_view bytes) {
  if (bindResult_ != SQLITE_OK) return *this;
  // An empty view may have no storage; a null pointer would bind NULL, not an empty blob.
  static const char kEmpty = 0;
  const char* data = bytes.empty() ? &kEmpty : bytes.data();
  bindResult_ = bytes.size() > static_cast<std::size_t>(INT_MAX)
                    ? SQLITE_TOOBIG
                    : sqlite3_bind_blob(statement_, index, data, static_cast<int>(bytes.size()),
                                        SQLITE_STATIC);
  return *this;
}

Query& Query::bind(int index, sqlite3_int64 number) {
  if (bindResult_ == SQLITE_OK) bindResult_ = sqlite3_bind_int64(statement_, index, number);
  return *this;
}

int Query::step() { return bindResult_ != SQLITE_OK ? bindResult_ : sqlite3_step(statement_); }

// The view points into SQLite's memory and ends with the next step or with the query, so callers
// copy what they keep.
std::string_view Query::blob(int column) const {
  const void* data = sqlite3_column_blob(statement_, column);
  const int size = sqlite3_column_bytes(statement_, column);
  if (data == nullptr || size <= 0) return {};
  return {static_cast<const char*>(data), static_cast<std::size_t>(size)};
}

}  // namespace sqlite
}  // namespace VeskSetting
