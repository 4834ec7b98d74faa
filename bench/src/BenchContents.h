// The contents that every store is filled with before it is measured, and the keys that the
// benchmarks address it with. The contents differ between stores only in the listing sizes (a
// store whose writes are slow gets smaller listing groups), so the figures of two stores compare
// the stores and nothing else.
//
// Parameters of one read set and one write set, each of kKeys parameters in a group of its own;
// for each listing size N a group of N parameters and a group of N sub-groups; and the subtree
// pair: two groups with the same direct entries (kSubtreeEntries parameters and as many
// sub-groups), one with a deep subtree below its sub-groups and one with nothing below them; and
// one group of names and values that are not UTF-8.
// Names are short (they fit a std::string without allocating), values are 24 bytes (they do
// not), as in most configurations.

#ifndef VESK_BENCH_BENCH_CONTENTS_H_
#define VESK_BENCH_BENCH_CONTENTS_H_

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "SettingBackend.h"

namespace vesk_bench {

// One parameter, as the configurator is given it (group and name) and as the store is (path).
struct ParamKey {
  std::string group;  // "bench/read": the form a caller of the configurator writes
  std::string name;
  std::string path;  // "/vesk/bench/read/param-0042": the ready-made store path
  std::string value;
};

// A power of two, so that cycling through the keys is a mask.
constexpr std::size_t kKeys = 1024;

// The listing sizes of a store whose writes are fast: a small group, a large one, a very large
// one.
inline const std::vector<std::size_t>& defaultListingSizes() {
  static const std::vector<std::size_t> sizes = {10, 1000, 100000};
  return sizes;
}

// The subtree pair: each of the two groups has kSubtreeEntries parameters and kSubtreeEntries
// sub-groups. In the deep group every sub-group is the top of a chain of kSubtreeDepth groups,
// each holding kSubtreeLevelParams parameters; in the shallow one every sub-group holds one
// parameter.
constexpr std::size_t kSubtreeEntries = 10;
constexpr std::size_t kSubtreeDepth = 8;
constexpr std::size_t kSubtreeLevelParams = 50;
constexpr std::size_t kSubtreeParamsBelow = kSubtreeEntries * kSubtreeDepth * kSubtreeLevelParams;

// keys[next] of a set of kKeys keys (or of what was made from them), and next moved on to the
// key after it, cycling.
template <typename Key>
const Key& nextKey(const std::vector<Key>& keys, std::size_t& next) {
  const Key& key = keys[next];
  next = (next + 1) % kKeys;
  return key;
}

struct BenchContents {
  std::vector<ParamKey> readKeys;   // kKeys parameters that the read benchmarks read
  std::vector<ParamKey> writeKeys;  // kKeys parameters that the write benchmarks overwrite
  std::string writtenValue;         // what the write benchmarks write, 24 bytes
};

const BenchContents& contents();

// Gives value, 24 bytes, one that no earlier call in the process gave, so that a write of it
// changes whichever parameter it goes to; value keeps its memory from call to call. Not
// thread-safe: the write benchmarks write from one thread.
void nextFreshValue(std::string& value);

// The group that holds `entries` parameters, as the configurator and as the store are given it.
std::string paramsGroup(std::size_t entries);
std::string paramsGroupPath(std::size_t entries);

// The group that holds `entries` sub-groups.
std::string subGroupsGroup(std::size_t entries);
std::string subGroupsGroupPath(std::size_t entries);

// The deep or the shallow group of the subtree pair.
std::string subtreeGroup(bool deep);

// The group of the snapshot listing: kBytesEntries parameters whose names and values hold bytes
// that are not UTF-8 (as a store keeps any byte but "/" in a name and any byte in a value).
constexpr std::size_t kBytesEntries = 1000;
std::string bytesGroupPath();

// Calls visit with the path and value of every parameter of the contents with the given listing
// sizes, in the order they are written; stops at the first call that answers other than 0 and
// answers that.
int forEachParameter(
    const std::vector<std::size_t>& listingSizes,
    const std::function<int(const std::string& path, const std::string& value)>& visit);

// Writes the contents with the given listing sizes into backend, in batches of batchSize writes
// (0: all in one) where the backend has batches. kStoreOk, or the store code of the first write
// or commit that failed.
VeskSetting::Status fill(VeskSetting::SettingBackend& backend,
                         const std::vector<std::size_t>& listingSizes, std::size_t batchSize);

}  // namespace vesk_bench

#endif  // VESK_BENCH_BENCH_CONTENTS_H_
