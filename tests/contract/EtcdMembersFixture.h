// Fixtures for tests on the etcd members that run-etcd-tests.sh starts on loopback. It names
// them in the environment: VESK_TEST_ETCD the three-member cluster (members m1 to m3, in that
// order), VESK_TEST_ETCD_DEFAULTS the member with etcd's default request bound and the backend's
// own bound on the operations of a transaction (d1), VESK_TEST_ETCD_WIPEABLE the one-member
// cluster that tests wipe and restore (w1); VESK_TEST_ETCD_CONTROL is the command that starts,
// kills, wipes and restores a member by its name (etcd-member.sh).

#ifndef VESK_TESTS_CONTRACT_ETCD_MEMBERS_FIXTURE_H_
#define VESK_TESTS_CONTRACT_ETCD_MEMBERS_FIXTURE_H_

#include <gtest/gtest.h>

#include <cstddef>
#include <set>
#include <string>
#include <vector>

#include "EtcdOptions.h"

namespace vesk_test {

// The members that one environment variable names. SetUp fails the test unless the variable
// names exactly the expected number of members and the control command is there, then deletes
// every setting of the members, so that each test starts from an empty store. A member that the
// test stopped (killed, wiped or restored) and did not start again is started by TearDown. A
// test's own thread calls these; none is thread-safe.
class EtcdMembersFixture : public ::testing::Test {
 protected:
  // variable: the environment variable that names the members; count: how many it must name;
  // what: the words for them in a failure ("the cluster", "the member"); prefix: their names
  // for the control command are prefix1, prefix2, ... in the variable's order.
  EtcdMembersFixture(const char* variable, std::size_t count, const char* what, const char* prefix);

  void SetUp() override;
  void TearDown() override;

  // Options for every member, or for the members of the given indices, in that order.
  VeskSetting::EtcdOptions options() const;
  VeskSetting::EtcdOptions optionsFor(const std::vector<int>& members) const;

  // The store location of every member ("etcd://HOST:PORT,HOST:PORT,...").
  std::string location() const;

  // Kills the member at once, as a crash would, or starts it again; a failure fails the test.
  void kill(int member);
  void start(int member);

  // Runs the control command's action on the member, with arguments after its name ("wipe",
  // "restore" with a snapshot file); answers the command's exit status. Any action but "start"
  // leaves the member down, for TearDown to start.
  int control(const std::string& action, int member, const std::string& arguments = "");

  // Waits, a bounded time, until the members commit writes again after a restart; fails the
  // test when they do not.
  void waitUntilWritable();

  std::vector<std::string> endpoints_;  // HOST:PORT of each member, in the variable's order

 private:
  const char* variable_;
  std::size_t count_;
  const char* what_;
  const char* prefix_;
  std::string control_;
  std::set<int> down_;
};

// The three-member cluster of VESK_TEST_ETCD.
class EtcdClusterFixture : public EtcdMembersFixture {
 protected:
  EtcdClusterFixture() : EtcdMembersFixture("VESK_TEST_ETCD", 3, "the cluster", "m") {}
};

// The one member of VESK_TEST_ETCD_DEFAULTS, where large batches are staged.
class EtcdDefaultsMemberFixture : public EtcdMembersFixture {
 protected:
  EtcdDefaultsMemberFixture()
      : EtcdMembersFixture("VESK_TEST_ETCD_DEFAULTS", 1, "the member", "d") {}
};

// The one-member cluster of VESK_TEST_ETCD_WIPEABLE, which a test may wipe or restore.
class EtcdWipeableMemberFixture : public EtcdMembersFixture {
 protected:
  EtcdWipeableMemberFixture()
      : EtcdMembersFixture("VESK_TEST_ETCD_WIPEABLE", 1, "the member", "w") {}
};

}  // namespace vesk_test

#endif  // VESK_TESTS_CONTRACT_ETCD_MEMBERS_FIXTURE_H_
