// The backends that the contract suite runs against. Each backend adds one factory to the list in
// BackendFactories.cc; a factory makes a fresh, empty store on every call.

#ifndef VESK_TESTS_CONTRACT_BACKEND_FACTORIES_H_
#define VESK_TESTS_CONTRACT_BACKEND_FACTORIES_H_

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "SettingBackend.h"

namespace vesk_test {

struct BackendFactory {
  std::string name;  // a test-name fragment: letters and digits only
  std::function<std::shared_ptr<VeskSetting::SettingBackend>()> make;
};

std::vector<BackendFactory> contractBackends();

// A fresh SQLite store in a database file of a folder of its own, which goes with the store.
// Throws when the store cannot be opened, which fails the test that asked for it.
std::shared_ptr<VeskSetting::SettingBackend> makeSqliteStore();

inline void PrintTo(const BackendFactory& factory, std::ostream* out) { *out << factory.name; }

}  // namespace vesk_test

#endif  // VESK_TESTS_CONTRACT_BACKEND_FACTORIES_H_
