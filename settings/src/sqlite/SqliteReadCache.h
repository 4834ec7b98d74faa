// The answers of a settings database's reads kept in the process's memory: parameter values (and
// the codes of reads that found no parameter or no group) and the listings of groups, each as the
// store held it at one version of its commit counter (CommitCounter.h). The cache serves only
// while the counter still stands at the cache's version; when the counter has moved, the store
// brings the cache to the new version with the change log's rows since (advance), which drop
// exactly the answers that those changes may have touched, or drops everything when the log has
// lost some of them.
//
// Bounded: the answers kept take at most byteBound bytes, as counted by their sizes plus a fixed
// overhead per entry; an answer that would pass the bound is not kept, and is read from the file
// each time. A bound of 0 keeps nothing.
//
// Thread-safe: lookups from any number of threads run in parallel and share no line they write
// (ShardedSharedMutex); puts and advances take the lock exclusively. A failed allocation keeps
// nothing and leaves the cache as it was. Internal to the settings library.

#ifndef VESK_SETTING_SQLITE_READ_CACHE_H_
#define VESK_SETTING_SQLITE_READ_CACHE_H_

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <list>
#include <string>
#include <unordered_map>
#include <vector>

#include "ShardedSharedMutex.h"
#include "SqliteChangeLog.h"
#include "ThreadAnnotations.h"

namespace VeskSetting {
namespace sqlite {

class ReadCache {
 public:
  explicit ReadCache(std::size_t byteBound) : byteBound_(byteBound) {}

  ReadCache(const ReadCache&) = delete;
  ReadCache& operator=(const ReadCache&) = delete;

  // Whether the cache keeps anything at all.
  bool enabled() const { return byteBound_ != 0; }

  // Lookups: true with the read's answer (its store code, and on kStoreOk what it read) when the
  // cache holds that answer at version; false, leaving the outputs as they were, otherwise.
  bool findValue(std::uint64_t version, const std::string& path, int& code,
                 std::string& value) const EXCLUDES(mutex_);
  bool findParams(std::uint64_t version, const std::string& group, int& code,
                  std::list<std::string>& names, std::list<std::string>& values) const
      EXCLUDES(mutex_);
  bool findSubGroups(std::uint64_t version, const std::string& group, int& code,
                     std::list<std::string>& subGroups) const EXCLUDES(mutex_);

  // Where the cache stands: whether it holds a state, at which version, and the change log's
  // newest row then.
  struct Position {
    bool known = false;
    std::uint64_t version = 0;
    sqlite3_int64 logRow = 0;
  };
  Position position() const EXCLUDES(mutex_);

  // Brings the cache from `from` (a position it answered) to version, where the log's newest row
  // is read.newest: drops the answers that read's changes may have touched, or every answer when
  // read missed changes or from held no state. False, changing nothing, when the cache moved
  // from `from` meanwhile (another thread advanced it).
  bool advance(const Position& from, std::uint64_t version, const LogRead& read) EXCLUDES(mutex_);

  // Keeps the answer of a read made at version, unless the cache stands elsewhere, the bound
  // leaves no room, or memory runs out. Only kStoreOk, kStoreNoSuchParam and kStoreNoSuchGroup
  // are answers; other codes are not kept.
  void putValue(std::uint64_t version, const std::string& path, int code, const std::string& value)
      EXCLUDES(mutex_);
  void putParams(std::uint64_t version, const std::string& group, int code,
                 const std::list<std::string>& names, const std::list<std::string>& values)
      EXCLUDES(mutex_);
  void putSubGroups(std::uint64_t version, const std::string& group, int code,
                    const std::list<std::string>& subGroups) EXCLUDES(mutex_);

  // The bytes the kept answers are counted at; for tests and measurements.
  std::size_t bytesKept() const EXCLUDES(mutex_);

 private:
  struct Value {
    int code;
    std::string value;
  };
  struct Params {
    int code;
    std::vector<std::string> names;
    std::vector<std::string> values;
  };
  struct SubGroups {
    int code;
    std::vector<std::string> names;
  };

  bool at(std::uint64_t version) const REQUIRES_SHARED(mutex_) {
    return position_.known && position_.version == version;
  }
  bool roomFor(std::size_t bytes) const REQUIRES(mutex_) { return bytes_ + bytes <= byteBound_; }
  void forget(const Change& change) REQUIRES(mutex_);
  void clear() REQUIRES(mutex_);
  template <typename Map>
  void erase(Map& map, const std::string& key) REQUIRES(mutex_);

  const std::size_t byteBound_;
  mutable ShardedSharedMutex mutex_;
  Position position_ GUARDED_BY(mutex_);
  std::size_t bytes_ GUARDED_BY(mutex_) = 0;
  std::unordered_map<std::string, Value> values_ GUARDED_BY(mutex_);  // kStoreOk reads
  // Reads that found no parameter or no group, which any write may change.
  std::unordered_map<std::string, Value> missing_ GUARDED_BY(mutex_);
  std::unordered_map<std::string, Params> params_ GUARDED_BY(mutex_);
  std::unordered_map<std::string, SubGroups> subGroups_ GUARDED_BY(mutex_);
};

}  // namespace sqlite
}  // namespace VeskSetting

#endif  // VESK_SETTING_SQLITE_READ_CACHE_H_
