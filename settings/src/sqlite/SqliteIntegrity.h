// Damage to a settings database file: the brief check that a store opened for writing makes of its
// file, the full check that check() makes on request, and the mark by which a store that has met
// damage refuses to write to its file from then on. A damaged file written to can lose what it
// still holds, so the store stops writing at the first sign of damage and leaves the file for
// repair. Internal to the settings library.

#ifndef VESK_SETTING_SQLITE_INTEGRITY_H_
#define VESK_SETTING_SQLITE_INTEGRITY_H_

#include <atomic>
#include <cstddef>
#include <list>
#include <string>

#include "SqliteConnection.h"
#include "Status.h"

namespace VeskSetting {
namespace sqlite {

// The most problems that a check reports.
inline constexpr std::size_t kMostProblems = 20;

// Checks the structure of every page of the file (PRAGMA quick_check), which reads the whole file
// but not the indexes against their tables; then lets the connection's cache go, so that an idle
// connection does not keep the file in memory. kStoreOk for a sound file; kStoreCorrupt, with the
// first problem in its text, for a damaged one; the failure's code when the check cannot
// run.
[[nodiscard]] Status quickCheck(Connection& connection, const std::string& path);

// Checks the whole file, indexes against their tables included (PRAGMA integrity_check), inside
// the caller's transaction, then lets the connection's cache go. kStoreOk for a sound file;
// kStoreCorrupt with at most kMostProblems lines appended to problems for a damaged one (a check
// that the damage stopped is one such line); another code, with problems as they were, when the
// check cannot run.
[[nodiscard]] Status integrityCheck(Connection& connection, const std::string& path,
                                    std::list<std::string>& problems);

// Whether a store has met damage in its file. Safe from any number of threads at once.
class DamageMark {
 public:
  // Marks the store damaged when code is kStoreCorrupt; answers code.
  [[nodiscard]] Status note(Status code) noexcept;

  bool seen() const noexcept { return seen_.load(std::memory_order_acquire); }

  // The answer to a write, removal or batch of a store marked damaged: kStoreCorrupt, with the
  // reason as its text.
  [[nodiscard]] static Status refuse(const std::string& path);

 private:
  std::atomic<bool> seen_{false};
};

}  // namespace sqlite
}  // namespace VeskSetting

#endif  // VESK_SETTING_SQLITE_INTEGRITY_H_
