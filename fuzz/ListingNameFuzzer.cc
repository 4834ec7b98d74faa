// Fuzzes the listings with store answers made from the input: getSysParamGroups over sub-group
// entries, and getAllSysParam over the same entries as names with some of them as values.
//
// Each name handed out is checked against the rule, written here on its own: for an entry s of
// length n, n < 2 gives ""; otherwise the text after the last "/" at an index of at most n - 2
// (or from the start when there is none), up to but excluding the last character, cut at its first
// NUL. A parameter listing pairs names and values by position, each cut at its first NUL, and a
// name without a value gets "". Every listing has one element per entry, none of them null.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "ScriptedBackend.h"
#include "SystemConfiguratorImpl.h"

namespace {

std::string cutAtNul(const std::string& text) { return text.substr(0, text.find('\0')); }

std::string expectedName(const std::string& entry) {
  const std::size_t n = entry.size();
  if (n < 2) return "";
  std::size_t start = 0;
  for (std::size_t i = 0; i + 2 <= n; ++i) {
    if (entry[i] == '/') start = i + 1;
  }
  return cutAtNul(entry.substr(start, n - 1 - start));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const std::size_t valueCount = input.ConsumeIntegralInRange<std::size_t>(0, 64);
  std::vector<std::string> entries;
  while (input.remaining_bytes() > 0 && entries.size() < 256) {
    entries.push_back(input.ConsumeRandomLengthString(512));
  }
  const std::list<std::string> first(entries.begin(), entries.end());
  std::list<std::string> values;
  for (std::size_t i = 0; i < valueCount && i < entries.size(); ++i) values.push_back(entries[i]);

  auto store = std::make_shared<vesk_test::ScriptedBackend>();
  vesk_test::ScopedBackend installed(store);
  Veskcommon::SystemConfiguratorImpl configurator;

  store->script(vesk_test::scriptListing(0, first));
  Veskcommon::StringSeq_var groups;
  VESK_FUZZ_CHECK(configurator.getSysParamGroups("g", groups.out()) == 0);
  VESK_FUZZ_CHECK(groups->length() == entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const char* name = groups[static_cast<CORBA::ULong>(i)];
    VESK_FUZZ_CHECK(name != nullptr);
    VESK_FUZZ_CHECK(name == expectedName(entries[i]));
  }

  store->script(vesk_test::scriptListing(0, first, values));
  Veskcommon::ParamList_var params;
  VESK_FUZZ_CHECK(configurator.getAllSysParam("g", params.out()) == 0);
  VESK_FUZZ_CHECK(params->length() == entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Veskcommon::Param& record = params[static_cast<CORBA::ULong>(i)];
    VESK_FUZZ_CHECK(record.name.in() != nullptr && record.value.in() != nullptr);
    VESK_FUZZ_CHECK(record.name.in() == cutAtNul(entries[i]));
    VESK_FUZZ_CHECK(record.value.in() == (i < valueCount ? cutAtNul(entries[i]) : ""));
  }
  return 0;
}
