// etcd_history_racer ENDPOINT COUNTER INCREMENTS: one of several processes that race to add one
// to the parameter COUNTER through ENDPOINT alone, each increment a batch that expects the value
// it read. A batch that lost (kStoreConflict, or kStoreBusy when other writers kept moving the
// history on) reads again and tries again. Exits 0 once it made INCREMENTS increments, 1 on any
// other answer, saying why on standard error; prints how many of its batches lost.

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "EtcdBackend.h"
#include "StoreCode.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: etcd_history_racer ENDPOINT COUNTER INCREMENTS\n");
    return 2;
  }
  VeskSetting::EtcdOptions options;
  options.endpoints = {argv[1]};
  const std::string counter = argv[2];
  const int increments = std::atoi(argv[3]);
  VeskSetting::EtcdBackend backend(options);
  int lost = 0;
  for (int made = 0; made < increments;) {
    std::string value;
    if (const int code = backend.getParamValue(counter, value).code(); code != 0) {
      std::fprintf(stderr, "reading %s answered %d\n", counter.c_str(), code);
      return 1;
    }
    const std::string next = std::to_string(std::atoll(value.c_str()) + 1);
    std::unique_ptr<VeskSetting::SettingBackend::Batch> batch;
    int code = backend.beginBatch(batch).code();
    if (code == 0) {
      code = batch->expect({VeskSetting::Precondition::Kind::kValueIs, counter, value, 0}).code();
    }
    if (code == 0) code = batch->modParam(counter, {{"value", next}}).code();
    if (code == 0) code = batch->commit().code();
    if (code == 0) {
      ++made;
    } else if (code == VeskSetting::kStoreConflict || code == VeskSetting::kStoreBusy) {
      ++lost;
    } else {
      std::fprintf(stderr, "an increment answered %d\n", code);
      return 1;
    }
  }
  std::printf("%d lost\n", lost);
  return 0;
}
