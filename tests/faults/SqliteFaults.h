// SqliteFaults: failures injected beneath SQLite, for fault sweeps of the SQLite store. SQLite's
// memory goes through a countdown allocator, and its default VFS becomes one that wraps the real
// default and can fail the file calls xRead, xWrite, xSync and xTruncate.
//
// installSqliteFaults() must run before SQLite starts (before anything opens a database), so it
// belongs at the top of the test program's main(); it answers false when SQLite had already
// started or refused. Every database opened afterwards with the default VFS goes through the
// faults, the store's and the test's own alike; while nothing is armed they change nothing.
//
// The countdowns are meant for one thread: with several threads calling SQLite, which request
// meets the failure is not defined.

#ifndef VESK_TESTS_FAULTS_SQLITE_FAULTS_H_
#define VESK_TESTS_FAULTS_SQLITE_FAULTS_H_

#include <string>

namespace vesk_test {

bool installSqliteFaults();

// Fails the n-th allocation request (xMalloc or xRealloc) that SQLite makes from construction on,
// once; n counts from 1. The destructor disarms a failure that has not happened yet.
class FailNthSqliteAllocation {
 public:
  explicit FailNthSqliteAllocation(long n);
  ~FailNthSqliteAllocation();
  FailNthSqliteAllocation(const FailNthSqliteAllocation&) = delete;
  FailNthSqliteAllocation& operator=(const FailNthSqliteAllocation&) = delete;

  bool happened() const;
};

enum class IoFaultMode {
  kTransient,   // only the n-th call fails
  kPersistent,  // the n-th call and every one after it fail, until reset
};

// Counts the file calls xRead, xWrite, xSync and xTruncate from construction on, of every file;
// the n-th (n counts from 1) answers an I/O error of its kind (SQLITE_IOERR_READ, _WRITE, _FSYNC,
// _TRUNCATE), and in persistent mode so does every later one until reset(). The destructor resets.
class FailNthFileCall {
 public:
  FailNthFileCall(long n, IoFaultMode mode);
  ~FailNthFileCall();
  FailNthFileCall(const FailNthFileCall&) = delete;
  FailNthFileCall& operator=(const FailNthFileCall&) = delete;

  // Stops failing; the calls from now on succeed.
  void reset();
  // Whether the n-th call came and failed.
  bool happened() const;
  // The kinds of the calls that failed, e.g. "write sync".
  std::string failedKinds() const;
};

}  // namespace vesk_test

#endif  // VESK_TESTS_FAULTS_SQLITE_FAULTS_H_
