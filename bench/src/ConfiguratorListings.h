// The configurator's listings as the benchmarks make them: the call, the caller's ownership of
// what it hands out, and whether it answered 0 with the number of entries expected.

#ifndef VESK_BENCH_CONFIGURATOR_LISTINGS_H_
#define VESK_BENCH_CONFIGURATOR_LISTINGS_H_

#include <cstddef>
#include <memory>
#include <string>

#include "SystemConfiguratorImpl.h"

namespace vesk_bench {

inline bool listParams(Veskcommon::SystemConfiguratorImpl& configurator, const std::string& group,
                       std::size_t entries) {
  Veskcommon::ParamList* params = nullptr;
  const int code = configurator.getAllSysParam(group.c_str(), params);
  const std::unique_ptr<Veskcommon::ParamList> owned(params);
  return code == 0 && owned->length() == entries;
}

inline bool listGroups(Veskcommon::SystemConfiguratorImpl& configurator, const std::string& group,
                       std::size_t entries) {
  Veskcommon::StringSeq* names = nullptr;
  const int code = configurator.getSysParamGroups(group.c_str(), names);
  const std::unique_ptr<Veskcommon::StringSeq> owned(names);
  return code == 0 && owned->length() == entries;
}

}  // namespace vesk_bench

#endif  // VESK_BENCH_CONFIGURATOR_LISTINGS_H_
