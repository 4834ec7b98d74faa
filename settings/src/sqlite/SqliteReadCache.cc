/*
 * Serves repeated reads from four hash maps: values found, reads that found nothing, parameter
 * listings and subgroup listings. A lookup answers only at the version in position_, and a put
 * made at another version is dropped, so the maps hold answers of one version at a time. To move
 * on, a caller takes position(), reads the log from there and passes both to advance, which drops
 * what changed and then sets the new version. bytes_ counts all four maps together.
 */
#include "SqliteReadCache.h"

#include <new>
#include <type_traits>
#include <utility>

#include "SettingPaths.h"
#include "SettingTypes.h"

namespace VeskSetting {
namespace sqlite {
namespace {

// What an entry costs beyond its bytes: the hash node, the strings' own size, the map's bucket.
constexpr std::size_t kEntryOverhead = 96;

// A failure says nothing about the data, so keeping one would repeat it to later reads of the same
// version.
bool isAnswer(int code) {
  return code == kStoreOk || code == kStoreNoSuchParam || code == kStoreNoSuchGroup;
}

// A path of 4 bytes with a value of 2 counts as 4 + 2 + 96 = 102. erase subtracts the same sum, so
// the two must change together.
std::size_t costOf(const std::string& key, const std::string& value) {
  return key.size() + value.size() + kEntryOverhead;
}

std::size_t costOf(const std::string& key, const std::list<std::string>& first,
                   const std::list<std::string>* second) {
  std::size_t bytes = key.size() + kEntryOverhead;
  for (const std::string& text : first) bytes += text.size() + sizeof(std::string);
  if (second != nullptr) {
    for (const std::string& text : *second) bytes += text.size() + sizeof(std::string);
  }
  return bytes;
}

}  // namespace

bool ReadCache::findValue(std::uint64_t version, const std::string& path, int& code,
                          std::string& value) const {
  ShardedReadLock lock(mutex_);
  if (!at(version)) return false;
  const auto found = values_.find(path);
  if (found != values_.end()) {
    value = found->second.value;
    code = kStoreOk;
    return true;
  }
  if (missing_.empty()) return false;
  const auto absent = missing_.find(path);
  if (absent == missing_.end()) return false;
  code = absent->second.code;
  return true;
}

bool ReadCache::findParams(std::uint64_t version, const std::string& group, int& code,
                           std::list<std::string>& names, std::list<std::string>& values) const {
  ShardedReadLock lock(mutex_);
  if (!at(version)) return false;
  const auto found = params_.find(group);
  if (found == params_.end()) return false;
  // The copies, which can throw when memory runs out, are complete before the outputs are touched;
  // splice then only relinks nodes, after whatever the caller's lists already hold.
  std::list<std::string> foundNames(found->second.names.begin(), found->second.names.end());
  std::list<std::string> foundValues(found->second.values.begin(), found->second.values.end());
  names.splice(names.end(), foundNames);
  values.splice(values.end(), foundValues);
  code = found->second.code;
  return true;
}

bool ReadCache::findSubGroups(std::uint64_t version, const std::string& group, int& code,
                              std::list<std::string>& subGroups) const {
  ShardedReadLock lock(mutex_);
  if (!at(version)) return false;
  const auto found = subGroups_.find(group);
  if (found == subGroups_.end()) return false;
  std::list<std::string> foundNames(found->second.names.begin(), found->second.names.end());
  subGroups.splice(subGroups.end(), foundNames);
  code = found->second.code;
  return true;
}

ReadCache::Position ReadCache::position() const {
  ShardedReadLock lock(mutex_);
  return position_;
}

bool ReadCache::advance(const Position& from, std::uint64_t version, const LogRead& read) {
  ShardedWriteLock lock(mutex_);
  // Two threads may read the log from the same position: the first to get the lock moves the
  // cache, and the second finds position_ changed and must not apply its changes.
  if (position_.known != from.known || position_.version != from.version ||
      position_.logRow != from.logRow) {
    return false;
  }
  if (!from.known || read.missed) {
    clear();
  } else {
    for (const auto& change : read.changes) forget(*change);
  }
  // Set last: if forget runs out of memory, the cache still stands at the old version, where the
  // answers left in it hold.
  position_ = Position{true, version, read.newest};
  return true;
}

void ReadCache::clear() {
  values_.clear();
  missing_.clear();
  params_.clear();
  subGroups_.clear();
  bytes_ = 0;
}

template <typename Map>
void ReadCache::erase(Map& map, const std::string& key) {
  const auto found = map.find(key);
  if (found == map.end()) return;
  // Recomputes what the matching put added. bytes_ is unsigned, so subtracting more than was added
  // could wrap it to a huge count.
  std::size_t bytes = key.size() + kEntryOverhead;
  if constexpr (std::is_same_v<Map, decltype(values_)>) {
    bytes += found->second.value.size();
  } else if constexpr (std::is_same_v<Map, decltype(params_)>) {
    for (const std::string& text : found->second.names) bytes += text.size() + sizeof(std::string);
    for (const std::string& text : found->second.values) bytes += text.size() + sizeof(std::string);
  } else {
    for (const std::string& text : found->second.names) bytes += text.size() + sizeof(std::string);
  }
  bytes_ -= bytes;
  map.erase(found);
}

// A write or removal of a parameter changes its value, the listings of its group, and, as a
// write makes the groups above it, the listings of every group above and every read that found
// something missing. A group's removal, or a change the log cannot say, may touch anything.
void ReadCache::forget(const Change& change) {
  if (change.kind != Change::Kind::kSet && change.kind != Change::Kind::kUnset) {
    clear();
    return;
  }
  erase(values_, change.path);
  // Misses are kept with an empty value, so path and overhead are their whole cost.
  for (auto& [path, answer] : missing_) bytes_ -= path.size() + kEntryOverhead;
  missing_.clear();
  std::string_view group = change.path;
  // Runs at least once, so a parameter directly in the root still drops the root's listings; one
  // two groups down drops those of its group, the group above and the root.
  do {
    group = paths::parentOf(group);
    const std::string key(group);
    erase(params_, key);
    erase(subGroups_, key);
  } while (group.size() > paths::kRoot.size());
}

void ReadCache::putValue(std::uint64_t version, const std::string& path, int code,
                         const std::string& value) {
  if (!enabled() || !isAnswer(code)) return;
  const std::size_t bytes = costOf(path, code == kStoreOk ? value : std::string());
  ShardedWriteLock lock(mutex_);
  // Checked under the lock, because the cache may have advanced since the read. Nothing is evicted
  // to make room: a full cache refuses new answers until an advance drops some.
  if (!at(version) || !roomFor(bytes)) return;
  auto& map = code == kStoreOk ? values_ : missing_;
  try {
    // When another thread has put the same path first, emplace keeps that entry and the bytes are
    // not counted twice.
    if (map.emplace(path, Value{code, code == kStoreOk ? value : std::string()}).second) {
      bytes_ += bytes;
    }
  } catch (const std::bad_alloc&) {
    // Kept nothing; the read itself has its answer.
  }
}

void ReadCache::putParams(std::uint64_t version, const std::string& group, int code,
                          const std::list<std::string>& names,
                          const std::list<std::string>& values) {
  if (!enabled() || !isAnswer(code)) return;
  const std::size_t bytes = costOf(group, names, &values);
  // Turns away a listing larger than the whole bound before copying it. The copy is then made
  // ahead of the lock, so that lookups do not wait for it.
  if (bytes > byteBound_) return;
  try {
    Params answer{code, std::vector<std::string>(names.begin(), names.end()),
                  std::vector<std::string>(values.begin(), values.end())};
    ShardedWriteLock lock(mutex_);
    if (!at(version) || !roomFor(bytes)) return;
    if (params_.emplace(group, std::move(answer)).second) bytes_ += bytes;
  } catch (const std::bad_alloc&) {
    // Kept nothing; the listing itself has its answer.
  }
}

// An empty listing is an answer too: a group without subgroups, with a path of 3 bytes, is kept at
// 3 + 96 = 99 bytes.
void ReadCache::putSubGroups(std::uint64_t version, const std::string& group, int code,
                             const std::list<std::string>& subGroups) {
  if (!enabled() || !isAnswer(code)) return;
  const std::size_t bytes = costOf(group, subGroups, nullptr);
  if (bytes > byteBound_) return;
  try {
    SubGroups answer{code, std::vector<std::string>(subGroups.begin(), subGroups.end())};
    ShardedWriteLock lock(mutex_);
    if (!at(version) || !roomFor(bytes)) return;
    if (subGroups_.emplace(group, std::move(answer)).second) bytes_ += bytes;
  } catch (const std::bad_alloc&) {
    // Kept nothing; the listing itself has its answer.
  }
}

std::size_t ReadCache::bytesKept() const {
  ShardedReadLock lock(mutex_);
  return bytes_;
}

}  // namespace sqlite
}  // namespace VeskSetting
