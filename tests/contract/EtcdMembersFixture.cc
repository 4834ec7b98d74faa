/*
 * Drives external etcd members through a shell command and keeps track of which ones a test has
 * stopped. SetUp reads the endpoints and the control command from the environment and wipes the
 * settings; kill, start and control then act on members by index; TearDown starts whatever is
 * still recorded in down_. That record is what lets later tests find every member running, so
 * members should be stopped through these methods only.
 */
#include "EtcdMembersFixture.h"

#include <chrono>
#include <cstdlib>
#include <thread>

#include "EtcdBackend.h"
#include "EtcdTestSupport.h"

namespace vesk_test {

EtcdMembersFixture::EtcdMembersFixture(const char* variable, std::size_t count, const char* what,
                                       const char* prefix)
    : variable_(variable), count_(count), what_(what), prefix_(prefix) {}

void EtcdMembersFixture::SetUp() {
  endpoints_ = endpointsFrom(variable_);
  const char* control = std::getenv("VESK_TEST_ETCD_CONTROL");
  ASSERT_EQ(endpoints_.size(), count_) << "run by run-etcd-tests.sh, which starts " << what_;
  // Checked before the assignment below, since a std::string must not be built from a null
  // pointer.
  ASSERT_NE(control, nullptr) << "run by run-etcd-tests.sh, which starts " << what_;
  control_ = control;
  ASSERT_EQ(wipeSettings(options()), 0);
}

void EtcdMembersFixture::TearDown() {
  // Loops over a copy, because start erases the member from down_ and would invalidate the
  // iterator of a loop over the set itself.
  for (const int member : std::set<int>(down_)) start(member);
}

VeskSetting::EtcdOptions EtcdMembersFixture::options() const { return testOptions(endpoints_); }

VeskSetting::EtcdOptions EtcdMembersFixture::optionsFor(const std::vector<int>& members) const {
  std::vector<std::string> endpoints;
  for (const int member : members) endpoints.push_back(endpoints_[member]);
  return testOptions(endpoints);
}

std::string EtcdMembersFixture::location() const {
  std::string location = "etcd://";
  for (const std::string& endpoint : endpoints_) location += endpoint + ",";
  // Drops the comma after the last endpoint. SetUp has made sure that there is at least one; with
  // none, this would cut the scheme's last slash.
  location.pop_back();
  return location;
}

void EtcdMembersFixture::kill(int member) { ASSERT_EQ(control("kill", member), 0); }

void EtcdMembersFixture::start(int member) { ASSERT_EQ(control("start", member), 0); }

int EtcdMembersFixture::control(const std::string& action, int member,
                                const std::string& arguments) {
  // Indices count from 0 and names from 1: index 0 with prefix "m" is member "m1".
  const std::string command = control_ + " " + action + " " + prefix_ + std::to_string(member + 1) +
                              (arguments.empty() ? "" : " " + arguments);
  const int status = std::system(command.c_str());
  // The member is recorded as down whatever the exit status, since a failed command may still have
  // stopped it. Only a start that succeeded clears the record.
  if (action != "start") {
    down_.insert(member);
  } else if (status == 0) {
    down_.erase(member);
  }
  return status;
}

void EtcdMembersFixture::waitUntilWritable() {
  VeskSetting::EtcdBackend backend(options());
  for (int round = 0; round < 60; ++round) {
    // The probe is a real write and leaves /vesk/probe/alive in the store, where a later listing
    // of the tree will see it.
    if (backend.modParam("/vesk/probe/alive", {{"value", "1"}}) == 0) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  FAIL() << "the members did not take writes again within 30 s";
}

}  // namespace vesk_test
