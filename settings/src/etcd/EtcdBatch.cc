#include "EtcdBatch.h"

#include <iterator>
#include <set>
#include <utility>

namespace VeskSetting {
namespace etcd {
namespace {

bool startsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

void PendingWrites::add(const std::string& parameterPath, const Attributes& attributes) {
  // Merged into a copy first, so that a failed allocation leaves the batch as it was.
  auto found = writes_.find(parameterPath);
  Attributes merged = found == writes_.end() ? Attributes() : found->second;
  for (const auto& [name, text] : attributes) merged[name] = text;
  if (found == writes_.end()) {
    writes_.emplace(parameterPath, std::move(merged));
  } else {
    found->second.swap(merged);
  }
}

const PendingWrites::Attributes* PendingWrites::find(const std::string& parameterPath) const {
  const auto found = writes_.find(parameterPath);
  return found == writes_.end() ? nullptr : &found->second;
}

bool PendingWrites::createsGroup(const std::string& groupPath) const {
  const auto below = writes_.lower_bound(groupPath);
  return below != writes_.end() && startsWith(below->first, groupPath);
}

void PendingWrites::overlaySubGroups(const std::string& groupPath,
                                     std::list<std::string>& subGroups) const {
  std::set<std::string> merged(subGroups.begin(), subGroups.end());
  for (auto it = writes_.lower_bound(groupPath);
       it != writes_.end() && startsWith(it->first, groupPath); ++it) {
    const std::size_t slash = it->first.find('/', groupPath.size());
    if (slash != std::string::npos) merged.insert(it->first.substr(0, slash + 1));
  }
  std::list<std::string> listed;
  for (const std::string& path : merged) listed.push_back(path);
  subGroups.swap(listed);
}

void PendingWrites::overlayParams(const std::string& groupPath, std::list<std::string>& names,
                                  std::list<std::string>& values) const {
  std::map<std::string, std::string> merged;
  for (auto name = names.begin(), value = values.begin();
       name != names.end() && value != values.end(); ++name, ++value) {
    merged.emplace(*name, *value);
  }
  for (auto it = writes_.lower_bound(groupPath);
       it != writes_.end() && startsWith(it->first, groupPath); ++it) {
    if (it->first.find('/', groupPath.size()) != std::string::npos) continue;
    const auto written = it->second.find("value");
    std::string& slot = merged[it->first.substr(groupPath.size())];
    if (written != it->second.end()) slot = written->second;
  }
  std::list<std::string> listedNames;
  std::list<std::string> listedValues;
  for (const auto& [name, value] : merged) {
    listedNames.push_back(name);
    listedValues.push_back(value);
  }
  names.swap(listedNames);
  values.swap(listedValues);
}

bool BatchTable::begin() {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (!open_.try_emplace(std::this_thread::get_id()).second) return false;
  openCount_.store(open_.size(), std::memory_order_relaxed);
  return true;
}

PendingWrites* BatchTable::mine() {
  if (openCount_.load(std::memory_order_relaxed) == 0) return nullptr;
  const std::lock_guard<std::mutex> lock(mutex_);
  const auto found = open_.find(std::this_thread::get_id());
  return found == open_.end() ? nullptr : &found->second;
}

bool BatchTable::take(PendingWrites& out) {
  const std::lock_guard<std::mutex> lock(mutex_);
  const auto found = open_.find(std::this_thread::get_id());
  if (found == open_.end()) return false;
  out = std::move(found->second);
  open_.erase(found);
  openCount_.store(open_.size(), std::memory_order_relaxed);
  return true;
}

}  // namespace etcd
}  // namespace VeskSetting
