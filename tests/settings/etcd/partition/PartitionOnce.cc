/*
 * Makes one write through the process-wide store and prints its answer on standard output. Given a
 * readyFile, it reads first, creates that file and polls for goFile, so that another process can
 * act between the read and the write.
 */
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "PartitionModes.h"
#include "Setting.h"

namespace partition {
namespace {

using VeskSetting::Setting;

bool exists(const std::string& file) {
  struct stat status {};
  return stat(file.c_str(), &status) == 0;
}

}  // namespace

int runOnce(const std::string& location, const std::string& path, const std::string& value,
            const std::string& readyFile, const std::string& goFile) {
  int code = Setting::open(location);
  if (code != VeskSetting::kStoreOk) {
    std::printf("%d\t%s\n", code, Setting::lastError().c_str());
    return 1;
  }
  if (!readyFile.empty()) {
    // One read first, so that the process holds a connection to the first member that answered.
    std::string ignored;
    code = Setting::instance()->getParamValue(path, ignored);
    // A missing parameter or group is an answer too, so path need not exist before the write.
    if (code != VeskSetting::kStoreOk && code != VeskSetting::kStoreNoSuchParam &&
        code != VeskSetting::kStoreNoSuchGroup) {
      std::printf("%d\t%s\n", code, Setting::lastError().c_str());
      return 1;
    }
    if (std::FILE* ready = std::fopen(readyFile.c_str(), "w")) std::fclose(ready);
    // Looks every 100 ms and gives up after 301 waits, about 30 seconds, with nothing written or
    // printed.
    for (int tenth = 0; !exists(goFile); ++tenth) {
      if (tenth > 300) return 1;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  code = Setting::instance()->modParam(path, {{"value", value}});
  std::printf("%d\t%s\n", code, code == 0 ? "" : Setting::lastError().c_str());
  return 0;
}

}  // namespace partition
