// Fuzzes the path helpers getPath and transPath. The input is a group name up to its first NUL
// and a parameter name up to the next one (or the end).
//
// Invariants: a group path starts with "/vesk/" and ends with "/"; a group that already starts
// with "/vesk/" comes back as it was, with "/" appended when it lacks one, so the prefix is never
// doubled; any other group comes back under "/vesk/" with its own leading and trailing "/"
// supplied when missing, and nothing in it rewritten; a parameter path is the group path followed
// by the name. The results do not depend on whether the output string is also the argument, and
// a null argument gives its code and leaves the output alone.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "FuzzCheck.h"
#include "SystemConfiguratorImpl.h"

namespace {

const std::string kPrefix = "/vesk/";

bool startsWith(const std::string& text, const std::string& head) {
  return text.size() >= head.size() && text.compare(0, head.size(), head) == 0;
}

bool endsWith(const std::string& text, char last) { return !text.empty() && text.back() == last; }

// The group path of group, written from the rules, case by case.
std::string expectedGroupPath(const std::string& group) {
  if (startsWith(group, kPrefix)) return endsWith(group, '/') ? group : group + "/";
  std::string slashed = group;
  if (!startsWith(slashed, "/")) slashed = "/" + slashed;
  if (!endsWith(slashed, '/')) slashed += "/";
  // "vesk", "/vesk", "vesk/..." name the root's own path once their slashes are supplied.
  if (startsWith(slashed, kPrefix)) return slashed;
  return "/vesk" + slashed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::size_t groupEnd = input.find('\0');
  const std::string group = input.substr(0, groupEnd);
  const std::string rest = groupEnd == std::string::npos ? "" : input.substr(groupEnd + 1);
  const std::string name = rest.substr(0, rest.find('\0'));

  Veskcommon::SystemConfiguratorImpl configurator;
  std::string path = "untouched";
  VESK_FUZZ_CHECK(configurator.getPath(group.c_str(), path) == 0);
  VESK_FUZZ_CHECK(startsWith(path, kPrefix));
  VESK_FUZZ_CHECK(endsWith(path, '/'));
  VESK_FUZZ_CHECK(path == expectedGroupPath(group));
  if (startsWith(group, kPrefix)) VESK_FUZZ_CHECK(path == group || path == group + "/");

  std::string parameter;
  VESK_FUZZ_CHECK(configurator.transPath(group.c_str(), name.c_str(), parameter) == 0);
  VESK_FUZZ_CHECK(parameter == path + name);

  std::string aliased = group;
  VESK_FUZZ_CHECK(configurator.getPath(aliased.c_str(), aliased) == 0);
  VESK_FUZZ_CHECK(aliased == path);
  aliased = name;
  VESK_FUZZ_CHECK(configurator.transPath(group.c_str(), aliased.c_str(), aliased) == 0);
  VESK_FUZZ_CHECK(aliased == parameter);

  std::string kept = "kept";
  VESK_FUZZ_CHECK(configurator.getPath(nullptr, kept) == 5003 && kept == "kept");
  VESK_FUZZ_CHECK(configurator.transPath(group.c_str(), nullptr, kept) == 5022 && kept == "kept");
  VESK_FUZZ_CHECK(configurator.transPath(nullptr, name.c_str(), kept) == 5003 && kept == "kept");
  return 0;
}
