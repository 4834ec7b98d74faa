// partition_client: the program that the partition tests run on each of their hosts.
//   partition_client writer LOCATION CLIENT JOURNAL STOPFILE
//   partition_client batcher LOCATION CLIENT JOURNAL STOPFILE SMALL LARGE
//   partition_client reader LOCATION CLIENT JOURNAL STOPFILE BATCHER...
//   partition_client verify LOCATION TIMELINE JOURNAL...
//   partition_client once LOCATION PATH VALUE [READYFILE GOFILE]
// See PartitionModes.h for what each does; the exit status is 0 when it did its part.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "PartitionModes.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: partition_client writer|batcher|reader LOCATION CLIENT JOURNAL STOPFILE "
               "[SMALL LARGE | BATCHER...]\n"
               "       partition_client verify LOCATION TIMELINE JOURNAL...\n"
               "       partition_client once LOCATION PATH VALUE [READYFILE GOFILE]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() < 4) return usage();
  const std::string& role = args[0];
  if (role == "once" && (args.size() == 4 || args.size() == 6)) {
    return partition::runOnce(args[1], args[2], args[3], args.size() == 6 ? args[4] : "",
                              args.size() == 6 ? args[5] : "");
  }
  if (role == "verify") {
    return partition::runVerifier(args[1], args[2], {args.begin() + 3, args.end()});
  }
  if (args.size() < 5) return usage();
  const partition::Worker worker{args[1], args[2], args[3], args[4]};
  if (role == "writer" && args.size() == 5) return partition::runWriter(worker);
  if (role == "batcher" && args.size() == 7) {
    return partition::runBatcher(worker, std::strtoul(args[5].c_str(), nullptr, 10),
                                 std::strtoul(args[6].c_str(), nullptr, 10));
  }
  if (role == "reader" && args.size() > 5) {
    return partition::runReader(worker, {args.begin() + 5, args.end()});
  }
  return usage();
}
