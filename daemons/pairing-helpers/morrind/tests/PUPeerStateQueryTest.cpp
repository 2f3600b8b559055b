// The state query against a scripted wrist device on the in-process link: it may be sent
// from any thread, each answer closes its own request, and the unlock-only flag the answers
// carry is recorded in the daemon's preferences.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "daemons/pairing-helpers/morrind/peer/PUPeer.h"
#include "daemons/pairing-helpers/morrind/wire/PUProtoMessages.h"
#include "platform/base/UserDefaults.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/messaging/Loopback.h"
#include "platform/notify/InProcessCenter.h"
#include "platform/notify/Notify.h"
#include "platform/base/testing/WaitUntil.h"

namespace {

using namespace morrind;
namespace msg = platform::messaging;

// One answer of the peer: waits for it with a generous limit.
struct Answer {
  std::mutex mutex;
  std::condition_variable changed;
  bool done = false;
  pu::StateOrNone state;
  ErrorOrNone error;

  PUPeer::StateCompletion completion() {
    return [this](const pu::StateOrNone& s, const ErrorOrNone& e) {
      std::lock_guard lock(mutex);
      state = s;
      error = e;
      done = true;
      changed.notify_all();
    };
  }
  bool wait(double seconds = 30) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return done; });
  }
};

class PUPeerStateQueryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    center_ = platform::notify::useInProcess();
    wrist_ = link_.pairPeer(msg::LoopbackLink::identity("Testwrist"));
    wrist_->setHandler(kPUMessagingService, kPUTypeGetPasscodeState, msg::PeerEndpoint::Direction::Request,
                       [this](const msg::PeerEndpoint::Incoming& request) {
                         ++queriesSeen_;
                         PUProtoPasscodeState state;
                         state.hasPasscode = true;
                         state.isUnlockOnly = unlockOnly_.load();
                         state.isWristDetectionEnabled.set(true);
                         msg::PeerEndpoint::Incoming answer = request;
                         answer.type = kPUTypePasscodeState;
                         if (auto w = weakWrist_.lock()) w->respond(answer, state.data());
                       });
    weakWrist_ = wrist_;
    peer_ = PUPeer::create({});
  }
  void TearDown() override {
    // An answer's bookkeeping after its completion ends before the process's statics go.
    peer_->queue()->sync([] {});
    peer_.reset();
    wrist_.reset();
    platform::notify::setCenter(nullptr);
  }

  std::optional<bool> recordedUnlockOnly() {
    peer_->queue()->sync([] {});  // the answer's bookkeeping is done
    auto& defaults = platform::UserDefaults::shared();
    (void)defaults.synchronize(kPUDefaultsDomain);
    bool present = false;
    const bool value = defaults.getAppBooleanValue(kPUIsUnlockOnlyKey, kPUDefaultsDomain, &present);
    if (!present) return std::nullopt;
    return value;
  }

  platform::testing::TemporaryDeviceRoot root_{"peer-state-query"};
  std::shared_ptr<platform::notify::InProcessCenter> center_;
  msg::LoopbackLink link_;
  std::shared_ptr<msg::PeerEndpoint> wrist_;
  std::weak_ptr<msg::PeerEndpoint> weakWrist_;
  std::atomic<bool> unlockOnly_{false};
  std::atomic<int> queriesSeen_{0};
  std::shared_ptr<PUPeer> peer_;
};

TEST_F(PUPeerStateQueryTest, QueriesFromSeveralThreadsAtOnceAreEachAnsweredAndLeaveNothingOpen) {
  // The answer is handled on the peer's queue while the sending thread may still be in the
  // send: a request registered only after its send would lose such an answer.
  constexpr int kThreads = 4;
  constexpr int kEach = 40;
  std::atomic<int> answered{0};
  std::atomic<int> failed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) {
        Answer answer;
        peer_->queryRemoteDeviceState(answer.completion());
        if (!answer.wait() || answer.error || !answer.state || !answer.state->passcodeSet) {
          ++failed;
          return;
        }
        ++answered;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(answered.load(), kThreads * kEach);
  EXPECT_EQ(peer_->openRequestCount(), 0u);
}

TEST_F(PUPeerStateQueryTest, AQueryLeavesWhileThePeersQueueIsBusyAndIsAnsweredAfterIt) {
  std::mutex mutex;
  std::condition_variable changed;
  bool release = false;
  peer_->queue()->async([&] {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, std::chrono::seconds(60), [&] { return release; });
  });
  Answer answer;
  peer_->queryRemoteDeviceState(answer.completion());
  // The wrist device has the query although the queue has not run since.
  platform::testing::waitUntil([&] { return queriesSeen_.load() != 0; }, 30);
  EXPECT_EQ(queriesSeen_.load(), 1);
  EXPECT_FALSE(answer.done);
  {
    std::lock_guard lock(mutex);
    release = true;
  }
  changed.notify_all();
  ASSERT_TRUE(answer.wait());
  EXPECT_FALSE(answer.error);
  ASSERT_TRUE(answer.state);
  EXPECT_TRUE(answer.state->passcodeSet);
}

TEST_F(PUPeerStateQueryTest, TheRecordedUnlockOnlyFlagFollowsEachChangeOfTheAnswers) {
  for (bool unlockOnly : {false, false, true, true, false, true}) {
    SCOPED_TRACE(unlockOnly);
    unlockOnly_ = unlockOnly;
    Answer answer;
    peer_->queryRemoteDeviceState(answer.completion());
    ASSERT_TRUE(answer.wait());
    ASSERT_TRUE(answer.state);
    EXPECT_EQ(answer.state->unlockOnly, unlockOnly);
    EXPECT_EQ(recordedUnlockOnly(), std::optional<bool>(unlockOnly));
  }
}

}  // namespace
