// The contents that every store is filled with before it is measured, and the keys that the
// benchmarks address it with. The same contents go into every store, so the figures of two stores
// compare the stores and nothing else.
//
// Parameters of one read set and one write set, each of kKeys parameters in a group of its own,
// and for each listing size N a group of N parameters and a group of N sub-groups. Names are
// short (they fit a std::string without allocating), values are 24 bytes (they do not), as in
// most configurations.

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

// The listing sizes: a small group, a large one, and a very large one.
constexpr std::size_t kListingSizes[] = {10, 1000, 100000};

struct BenchContents {
  std::vector<ParamKey> readKeys;   // kKeys parameters that the read benchmarks read
  std::vector<ParamKey> writeKeys;  // kKeys parameters that the write benchmarks overwrite
  std::string writtenValue;         // what the write benchmarks write, 24 bytes
};

const BenchContents& contents();

// The group that holds `entries` parameters, as the configurator and as the store are given it.
std::string paramsGroup(std::size_t entries);
std::string paramsGroupPath(std::size_t entries);

// The group that holds `entries` sub-groups.
std::string subGroupsGroup(std::size_t entries);
std::string subGroupsGroupPath(std::size_t entries);

// Calls visit with the path and value of every parameter of the contents, in the order they are
// written; stops at the first call that answers other than 0 and answers that.
int forEachParameter(
    const std::function<int(const std::string& path, const std::string& value)>& visit);

// Writes the contents into backend. kStoreOk, or the store code of the first write that failed.
int fill(VeskSetting::SettingBackend& backend);

}  // namespace vesk_bench

#endif  // VESK_BENCH_BENCH_CONTENTS_H_
