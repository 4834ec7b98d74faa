/*
 * Generates the benchmark's parameters from counters, so the same listing sizes always yield the
 * same paths and values in the same order. Only the read and write keys are kept in memory, built
 * once on first use; the rest is produced one entry at a time and handed to a visitor. The
 * visitor's int travels back up through each loop, and the first nonzero one ends the walk. The
 * fill at the end is such a visitor, turning the stream into batched or single writes.
 */
#include "BenchContents.h"

#include <cstdio>
#include <map>
#include <memory>

#include "Setting.h"

namespace vesk_bench {
namespace {

constexpr char kRoot[] = "/vesk/";

// "prefix" followed by number in `digits` decimal digits.
std::string numbered(const char* prefix, std::size_t number, int digits) {
  char text[64];
  // The width is a minimum: 42 with 4 digits gives "0042", while 100000 with 1 digit is printed
  // whole and unpadded.
  std::snprintf(text, sizeof text, "%s%0*zu", prefix, digits, number);
  return text;
}

// A 24-byte value that differs from parameter to parameter.
std::string valueOf(std::size_t number) { return numbered("value-", number, 6) + "-abcdefghij"; }

std::vector<ParamKey> keysOf(const std::string& group) {
  std::vector<ParamKey> keys;
  keys.reserve(kKeys);
  for (std::size_t i = 0; i < kKeys; ++i) {
    ParamKey key;
    key.group = group;
    key.name = numbered("param-", i, 4);
    key.path = kRoot + group + "/" + key.name;
    key.value = valueOf(i);
    keys.push_back(std::move(key));
  }
  return keys;
}

}  // namespace

const BenchContents& contents() {
  // Initialised once even if threads race to the first call; references to the keys stay valid
  // afterwards.
  static const BenchContents built = [] {
    BenchContents made;
    made.readKeys = keysOf("bench/read");
    made.writeKeys = keysOf("bench/write");
    made.writtenValue = "written-value-0123456789";
    return made;
  }();
  return built;
}

void nextFreshValue(std::string& value) {
  static unsigned long long given = 0;
  char text[32];
  // Counts before printing, so the first value ends in 000000000001.
  const int length = std::snprintf(text, sizeof text, "fresh-value-%012llu", ++given);
  value.assign(text, static_cast<std::size_t>(length));
}

std::string paramsGroup(std::size_t entries) { return numbered("bench/params-", entries, 1); }
std::string paramsGroupPath(std::size_t entries) { return kRoot + paramsGroup(entries) + "/"; }
std::string subGroupsGroup(std::size_t entries) { return numbered("bench/groups-", entries, 1); }
std::string subGroupsGroupPath(std::size_t entries) {
  return kRoot + subGroupsGroup(entries) + "/";
}
std::string subtreeGroup(bool deep) {
  return deep ? "bench/subtree-deep" : "bench/subtree-shallow";
}
std::string bytesGroupPath() { return std::string(kRoot) + "bench/bytes/"; }

namespace {

// The parameters of one group of the subtree pair.
int forEachSubtreeParameter(
    bool deep, const std::function<int(const std::string& path, const std::string& value)>& visit) {
  const std::string group = kRoot + subtreeGroup(deep) + "/";
  int code = 0;
  for (std::size_t i = 0; i < kSubtreeEntries && code == 0; ++i) {
    const std::string value = valueOf(i);
    code = visit(group + numbered("param-", i, 4), value);
    std::string below = group + numbered("group-", i, 4) + "/";
    if (!deep) {
      if (code == 0) code = visit(below + "param", value);
      continue;
    }
    // Level 0 is the sub-group itself and each later level appends to the same path, so level 2 of
    // group-0003 is "group-0003/deeper/deeper/". With 10 entries, 8 levels and 50 parameters, the
    // deep group takes 10 * (1 + 400) = 4010 visits, the shallow one 20.
    for (std::size_t level = 0; level < kSubtreeDepth && code == 0; ++level) {
      if (level > 0) below += "deeper/";
      for (std::size_t k = 0; k < kSubtreeLevelParams && code == 0; ++k) {
        code = visit(below + numbered("param-", k, 4), valueOf(k));
      }
    }
  }
  return code;
}

}  // namespace

int forEachParameter(
    const std::vector<std::size_t>& listingSizes,
    const std::function<int(const std::string& path, const std::string& value)>& visit) {
  const BenchContents& made = contents();
  for (const auto* keys : {&made.readKeys, &made.writeKeys}) {
    for (const ParamKey& key : *keys) {
      if (const int code = visit(key.path, key.value); code != 0) return code;
    }
  }
  for (const std::size_t entries : listingSizes) {
    const std::string params = paramsGroupPath(entries);
    const std::string groups = subGroupsGroupPath(entries);
    for (std::size_t i = 0; i < entries; ++i) {
      const std::string value = valueOf(i);
      int code = visit(params + numbered("param-", i, 6), value);
      // The sub-group is given no write of its own; it comes into being through the one parameter
      // below it.
      if (code == 0) code = visit(groups + numbered("group-", i, 6) + "/param", value);
      if (code != 0) return code;
    }
  }
  for (const bool deep : {true, false}) {
    if (const int code = forEachSubtreeParameter(deep, visit); code != 0) return code;
  }
  // Names of 12 bytes and values of 24, as elsewhere, with bytes that no UTF-8 text holds.
  const std::string bytes = bytesGroupPath();
  for (std::size_t i = 0; i < kBytesEntries; ++i) {
    const std::string number = numbered("", i, 6);
    const std::string value =
        "\xff\xfe" + number + std::string("\xc0\x80\xed\xa0\x80", 5) + "-abcdefghij";
    if (const int code = visit(bytes + "\x80\xfe-pa" + number + "\xff", value); code != 0)
      return code;
  }
  return 0;
}

VeskSetting::Status fill(VeskSetting::SettingBackend& backend,
                         const std::vector<std::size_t>& listingSizes, std::size_t batchSize) {
  // A store with batches takes the contents in batches: a durable store would otherwise make
  // every one of its writes durable on its own.
  std::unique_ptr<VeskSetting::SettingBackend::Batch> batch;
  // True only while batch holds an open, uncommitted batch; otherwise writes go straight to the
  // backend.
  bool batched = backend.beginBatch(batch).ok();
  std::size_t inBatch = 0;
  std::map<std::string, std::string> attributes = {{"value", std::string()}};
  // A reference into the map's only entry, so each write changes the value without rebuilding the
  // map.
  std::string& slot = attributes.begin()->second;
  VeskSetting::Status failed;  // the first write or commit that failed
  forEachParameter(listingSizes, [&](const std::string& path, const std::string& value) {
    slot = value;
    failed = batched ? batch->modParam(path, attributes) : backend.modParam(path, attributes);
    // The count is raised before comparing, so a batchSize of 0 never matches and everything stays
    // in one batch; with 32, the 32nd write commits.
    if (failed.ok() && batched && ++inBatch == batchSize) {
      inBatch = 0;
      // Cleared before the commit so that, if it fails, the code after the walk returns that
      // failure instead of committing again.
      batched = false;
      failed = batch->commit();
      batch.reset();
      // If no further batch can be started, the remaining parameters are written singly.
      if (failed.ok()) batched = backend.beginBatch(batch).ok();
    }
    return failed.code();
  });
  if (!batched) return failed;
  if (!failed.ok()) return failed;  // the batch, destroyed uncommitted, is discarded
  // Commits the last, partly filled batch, which is empty when the final write completed a batch.
  return batch->commit();
}

}  // namespace vesk_bench
