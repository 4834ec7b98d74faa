// A change takes effect once at most: an answer lost after the member applied the change (dropped
// on its way back, or the link cut once the request was out) never makes the client send it
// again where a second sending would apply it twice. The transport's fault seam loses the answer
// of one chosen request of each kind of change, against the three-member cluster that
// run-etcd-tests.sh names in VESK_TEST_ETCD.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Base64.h"
#include "EtcdBackend.h"
#include "EtcdClient.h"
#include "EtcdMembersFixture.h"
#include "EtcdRollForward.h"
#include "EtcdTestSupport.h"
#include "EtcdTransportFault.h"
#include "Setting.h"
#include "StatusMatcher.h"

namespace {

using VeskSetting::EtcdBackend;
using VeskSetting::EtcdOptions;
using VeskSetting::etcd::TransportFault;
namespace etcd = VeskSetting::etcd;

// How many times the key was written since it was made (etcd's version of it), 0 when absent.
std::int64_t versionOf(const EtcdOptions& options, const std::string& key) {
  etcd::Client client(options);
  etcd::Range range;
  range.key = key;
  etcd::Json answer;
  if (!client.call(etcd::kRangePath, range.toJson(), answer).ok()) return -1;
  const auto kvs = answer.find("kvs");
  if (kvs == answer.end() || kvs->empty()) return 0;
  return std::stoll((*kvs)[0].value("version", "0"));
}

// Loses the answer of the first transaction whose body holds every one of marks and none of
// absent, as fault says, while it lives; counts the transactions that match.
class LostAnswer {
 public:
  LostAnswer(TransportFault fault, std::vector<std::string> marks,
             std::vector<std::string> absent = {})
      : marks_(std::move(marks)), absent_(std::move(absent)) {
    etcd::injectTransportFaults([this, fault](const std::string& url, std::string_view body) {
      if (url.find(etcd::kTxnPath) == std::string::npos) return TransportFault::kNone;
      for (const std::string& mark : marks_) {
        if (body.find(mark) == std::string_view::npos) return TransportFault::kNone;
      }
      for (const std::string& mark : absent_) {
        if (body.find(mark) != std::string_view::npos) return TransportFault::kNone;
      }
      return seen_++ == 0 ? fault : TransportFault::kNone;
    });
  }
  ~LostAnswer() { etcd::injectTransportFaults(nullptr); }
  LostAnswer(const LostAnswer&) = delete;
  LostAnswer& operator=(const LostAnswer&) = delete;

  int seen() const { return seen_.load(); }

 private:
  const std::vector<std::string> marks_;
  const std::vector<std::string> absent_;
  std::atomic<int> seen_{0};
};

std::string putOf(const std::string& key) {
  return R"("request_put":{"key":")" + VeskSetting::base64Encode(key) + '"';
}
std::string deleteOf(const std::string& key) {
  return R"("request_delete_range":{"key":")" + VeskSetting::base64Encode(key) + '"';
}

class OnceOnly : public vesk_test::EtcdClusterFixture {};

// A write, a removal of a parameter or of a group, a batch that commits as one transaction: with
// its answer lost, the call says that the change may or may not have been applied, and the
// member applied it once, the request having been sent once.
TEST_F(OnceOnly, AChangeWhoseAnswerIsLostIsSentOnceAndItsOutcomeIsUnknown) {
  struct Case {
    const char* what;
    std::vector<std::string> marks;                           // of the change's request
    std::function<VeskSetting::Status(EtcdBackend&)> change;  // the call whose answer is lost
    std::vector<std::string> written;  // keys it puts: each has been written once
    const char* gone;                  // a parameter it removes, or null
  };
  const std::string mark(etcd::kRemovalMark);
  const std::vector<Case> cases = {
      {"a write",
       {putOf("/vesk/once/w")},
       [](EtcdBackend& backend) {
         return backend.modParam("/vesk/once/w", {{"value", "A"}});
       },
       {"/vesk/once/w"},
       nullptr},
      {"a removal of a parameter",
       {deleteOf("/vesk/once/p")},
       [](EtcdBackend& backend) { return backend.delParam("/vesk/once/p"); },
       {},
       "/vesk/once/p"},
      {"a removal of a group",
       {deleteOf("/vesk/once/g/")},
       [](EtcdBackend& backend) { return backend.delGroup("/vesk/once/g/"); },
       {},
       "/vesk/once/g/q"},
      {"a batch",
       {putOf("/vesk/once/b1"), putOf("/vesk/once/b2")},
       [](EtcdBackend& backend) {
         std::unique_ptr<VeskSetting::SettingBackend::Batch> batch;
         if (backend.beginBatch(batch) != 0) return VeskSetting::Status(-1);
         batch->modParam("/vesk/once/b1", {{"value", "1"}});
         batch->modParam("/vesk/once/b2", {{"value", "2"}});
         return batch->commit();
       },
       {"/vesk/once/b1", "/vesk/once/b2"},
       nullptr},
  };
  for (const TransportFault fault :
       {TransportFault::kDropAnswer, TransportFault::kCutAfterSending}) {
    const int expected = fault == TransportFault::kDropAnswer ? VeskSetting::kStoreTimeout
                                                              : VeskSetting::kStoreUnavailable;
    for (const Case& lost : cases) {
      SCOPED_TRACE(std::string(lost.what) +
                   (expected == VeskSetting::kStoreTimeout ? ", dropped" : ", cut"));
      ASSERT_EQ(vesk_test::wipeSettings(options()), 0);
      EtcdBackend backend(options());
      ASSERT_EQ(backend.modParam("/vesk/once/p", {{"value", "1"}}), 0);
      ASSERT_EQ(backend.modParam("/vesk/once/g/q", {{"value", "1"}}), 0);
      const std::int64_t marks = versionOf(options(), mark);
      {
        LostAnswer loss(fault, lost.marks);
        EXPECT_THAT(lost.change(backend),
                    vesk_test::IsStatus(expected,
                                        ::testing::HasSubstr("may or may not have been applied")));
        EXPECT_EQ(loss.seen(), 1);
      }
      for (const std::string& key : lost.written) EXPECT_EQ(versionOf(options(), key), 1) << key;
      if (lost.gone != nullptr) {
        EXPECT_EQ(versionOf(options(), mark), marks + 1);  // one removal, once
        std::string value;
        EXPECT_NE(backend.getParamValue(lost.gone, value), 0);
      }
    }
  }
}

// The steps of a batch too large for one transaction whose second sending cannot take effect
// twice go on to the next member when their answer is lost: a chunk of the stage, the publish,
// a transaction that applies a chunk. The batch commits, each of its keys written once.
TEST_F(OnceOnly, AStagedBatchWhoseStepsLoseTheirAnswersCommitsOnce) {
  constexpr int kCount = 250;  // three chunks
  const std::string record = VeskSetting::base64Encode(etcd::kCommitRecord);
  // "/vesk-meta/batc", the 15 bytes that chunks share with the owner keys: 20 characters of base64.
  const std::string stage = VeskSetting::base64Encode("/vesk-meta/batc");
  struct Case {
    const char* what;
    std::vector<std::string> marks;
    std::vector<std::string> absent;
  };
  const std::vector<Case> cases = {
      {"a chunk", {R"("request_put":{"key":")" + stage}, {"lease"}},  // not the owner's put
      {"the publish", {putOf(std::string(etcd::kCommitRecord))}, {}},
      {"an apply",
       {R"("key":")" + record, "GREATER", R"("request_delete_range":{"key":")" + stage},
       {}},
  };
  for (const TransportFault fault :
       {TransportFault::kDropAnswer, TransportFault::kCutAfterSending}) {
    for (const Case& lost : cases) {
      SCOPED_TRACE(lost.what);
      ASSERT_EQ(vesk_test::wipeSettings(options()), 0);
      EtcdBackend backend(options());
      std::unique_ptr<VeskSetting::SettingBackend::Batch> batch;
      ASSERT_EQ(backend.beginBatch(batch), 0);
      for (int i = 0; i < kCount; ++i) {
        ASSERT_EQ(batch->modParam("/vesk/staged/p" + std::to_string(i), {{"value", "s"}}), 0);
      }
      {
        LostAnswer loss(fault, lost.marks, lost.absent);
        EXPECT_EQ(batch->commit(), 0) << VeskSetting::Setting::lastError();
        // The lost sending, and it again on the next member, where the first made it fail or
        // repeated a chunk's puts.
        EXPECT_GE(loss.seen(), 2);
      }
      EXPECT_EQ(vesk_test::rawValue(options(), std::string(etcd::kCommitRecord)), "<none>");
      for (int i = 0; i < kCount; ++i) {
        ASSERT_EQ(versionOf(options(), "/vesk/staged/p" + std::to_string(i)), 1) << i;
      }
    }
  }
}

}  // namespace
