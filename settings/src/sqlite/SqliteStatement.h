// Prepared SQLite statements and their use. A Statement is prepared once per connection and kept;
// a Query is one execution of it: it binds, steps and, when it ends, resets the statement and
// clears its bindings so that a finished query holds no lock and no reference to the caller's
// bytes. Text is always bound and read as a BLOB with an explicit length, so every byte, NUL
// included, is data. Internal to the settings library.

#ifndef VESK_SETTING_SQLITE_STATEMENT_H_
#define VESK_SETTING_SQLITE_STATEMENT_H_

#include <sqlite3.h>

#include <memory>
#include <string>
#include <string_view>

namespace VeskSetting {
namespace sqlite {

class Statement {
 public:
  // Compiles sql for db; answers an SQLite result code.
  int prepare(sqlite3* db, std::string_view sql);

  sqlite3_stmt* get() const { return statement_.get(); }

 private:
  struct Finalize {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
  };
  std::unique_ptr<sqlite3_stmt, Finalize> statement_;
};

class Query {
 public:
  explicit Query(Statement& statement) : statement_(statement.get()) {}
  ~Query();

  Query(const Query&) = delete;
  Query& operator=(const Query&) = delete;

  // Binds parameter index (1-based). The bytes must outlive the query. A failure to bind is kept
  // and answered by the next step().
  Query& bind(int index, std::string_view bytes);
  Query& bind(int index, sqlite3_int64 number);

  // SQLITE_ROW, SQLITE_DONE, or the error code.
  int step();

  // The value of a column of the current row.
  std::string_view blob(int column) const;
  sqlite3_int64 integer(int column) const { return sqlite3_column_int64(statement_, column); }
  bool isNull(int column) const { return sqlite3_column_type(statement_, column) == SQLITE_NULL; }

 private:
  sqlite3_stmt* statement_;
  int bindResult_ = SQLITE_OK;
};

}  // namespace sqlite
}  // namespace VeskSetting

#endif  // VESK_SETTING_SQLITE_STATEMENT_H_
