// The roles of the partition test program, one per process: writers and a reader that run on the
// test's hosts while links are cut and healed, and the verifier that holds the store to their
// journals afterwards. Each role opens the store at location (etcd://...) as the process-wide
// store, with the bounds of the environment (VESK_ETCD_TIMEOUT_MS, VESK_ETCD_CONNECT_TIMEOUT_MS).
// The workers run until the file stopFile exists, or a bounded count or time has passed. Each
// returns the process's exit status: 0 when it did its part, 1 otherwise, saying why on
// standard error.

#ifndef VESK_TESTS_PARTITION_MODES_H_
#define VESK_TESTS_PARTITION_MODES_H_

#include <cstddef>
#include <string>
#include <vector>

namespace partition {

// What every worker is given.
struct Worker {
  std::string location;
  std::string client;  // the client's name: its keys live under /vesk/part/<client>/
  std::string journal;
  std::string stopFile;
};

// The group of a client's keys.
std::string clientGroup(const std::string& client);

// The value a client writes to the parameter name of group (a batch's or its own).
std::string expectedValue(const std::string& group, const std::string& name);

// Writes new keys one at a time, each followed by an overwrite of the client's counter key.
int runWriter(const Worker& worker);

// Commits batches, alternately of small and of large parameters, each into a group of its own.
int runBatcher(const Worker& worker, std::size_t small, std::size_t large);

// Lists the newest batch groups of each of batchers and records every listing that shows a
// batch in part.
int runReader(const Worker& worker, const std::vector<std::string>& batchers);

// Writes value to the parameter at path once and prints the code and the error text, a tab
// between them; with readyFile, reads path first (which leaves the process a connection to the
// member that answered), creates readyFile and waits for goFile before the write. 0 when the
// write was made, whatever it answered.
int runOnce(const std::string& location, const std::string& path, const std::string& value,
            const std::string& readyFile, const std::string& goFile);

// Checks the store against the journals and the timeline of cuts (see PartitionVerify.cc).
int runVerifier(const std::string& location, const std::string& timeline,
                const std::vector<std::string>& journals);

}  // namespace partition

#endif  // VESK_TESTS_PARTITION_MODES_H_
