#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "daemons/registry/core/paired-sync-advice/ZRPairedSyncAdvisor.h"
#include "platform/dispatch/ManualClock.h"
#include "platform/notify/InProcessCenter.h"
#include "platform/registry-client/ZRConnectivitySubscriber.h"

namespace quellind::testing {
namespace paired_sync_advisor_test {
namespace {

using platform::Uuid;
using platform::pairedsync::PSYInitialSyncStateQueries;
constexpr const char* kAdvice = platform::registry::ZRPairedDeviceRegistryPairedSyncIsOkayToSyncKarstNotification;

const Uuid kA = *Uuid::parse("AAAAAAAA-1111-4111-8111-111111111111");
const Uuid kB = *Uuid::parse("BBBBBBBB-2222-4222-8222-222222222222");

// Holds each question until the test answers it.
struct HeldQueries final : PSYInitialSyncStateQueries {
  struct Question {
    Uuid device;
    Completion completion;
  };
  void requestSyncStateForPairingIdentifier(const Uuid& id, Completion c) override { asked.push_back({id, std::move(c)}); }
  void requestInitialSyncStateForPairingIdentifier(const Uuid& id, Completion c) override {
    asked.push_back({id, std::move(c)});
  }
  void requestInitialNonMigrationSyncStateForPairingIdentifier(const Uuid& id, Completion c) override {
    asked.push_back({id, std::move(c)});
  }
  // Answers the oldest open round of three: sync, initial, non-migration initial.
  void answer(bool sync, bool initial, std::optional<platform::Error> errorOnSecond = std::nullopt) {
    ASSERT_GE(asked.size(), 3u);
    auto round = std::vector<Question>(asked.begin(), asked.begin() + 3);
    asked.erase(asked.begin(), asked.begin() + 3);
    round[0].completion(sync, std::nullopt);
    round[1].completion(initial, errorOnSecond);
    round[2].completion(initial, std::nullopt);
  }
  std::vector<Question> asked;
};

struct RecordingObserver final : ZRSyncAdvisorObserver {
  void pairedSyncAdvisorSyncCompleted() override { notices.push_back("completed"); }
  void pairedSyncAdvisorNeedsSync(bool initial) override { notices.push_back(initial ? "initial" : "reunion"); }
  std::vector<std::string> notices;
};

class PairedSyncAdvisorTest : public ::testing::Test {
 protected:
  void SetUp() override { center_ = platform::notify::useInProcess(); }
  void TearDown() override {
    advisor_.reset();
    platform::notify::setCenter(nullptr);
  }

  void make(bool testMode = false) {
    advisor_ = ZRPairedSyncAdvisor::create({
        [this](auto) { return queries_; },
        [this](const std::string& name) {
          auto t = std::make_shared<std::string>(name);
          transaction_ = t;
          return std::shared_ptr<void>(t);
        },
        testMode,
        observerQueue_,
    });
    reader_ = center_->registerCheck(kAdvice).token;
    advisor_->addObserver(observer_, observerQueue_);
    clock_.runUntilIdle();
  }
  // Linked, unlocked once and fully compatible.
  void satisfyInputs() {
    advisor_->setIsConnected(true);
    advisor_->setIsFirstUnlockComplete(true);
    advisor_->setCompatibilityState(kZRFullyCompatibleState);
  }
  // Every input satisfied, the status learned as "not synced yet".
  void adviseFor(const Uuid& device) {
    satisfyInputs();
    advisor_->setActiveDeviceID(device);
    clock_.runUntilIdle();
    queries_->answer(false, false);
    clock_.runUntilIdle();
  }
  std::uint64_t advice() { return center_->getState(reader_).state; }
  std::size_t posts() const { return center_->postCount(kAdvice); }
  bool keepAliveHeld() const { return !transaction_.expired(); }

  platform::dispatch::testing::ManualClock clock_{1'700'000'000.0};
  std::shared_ptr<platform::notify::InProcessCenter> center_;
  std::shared_ptr<platform::dispatch::Queue> observerQueue_ = platform::dispatch::Queue::serial("registry-stand-in");
  std::shared_ptr<HeldQueries> queries_ = std::make_shared<HeldQueries>();
  std::shared_ptr<RecordingObserver> observer_ = std::make_shared<RecordingObserver>();
  std::shared_ptr<ZRPairedSyncAdvisor> advisor_;
  std::weak_ptr<std::string> transaction_;
  platform::notify::Token reader_ = platform::notify::kInvalidToken;
};

TEST_F(PairedSyncAdvisorTest, FreshAdvisorSaysNoWithoutPostingOrAsking) {
  center_->setState(center_->registerCheck(kAdvice).token, 1);  // left by an earlier process
  make();
  EXPECT_EQ(advice(), 0u);
  EXPECT_EQ(posts(), 0u);
  advisor_->setIsConnected(true);
  advisor_->setIsFirstUnlockComplete(true);
  clock_.runUntilIdle();
  EXPECT_TRUE(queries_->asked.empty());
  EXPECT_FALSE(keepAliveHeld());
}

TEST_F(PairedSyncAdvisorTest, AdvisesOnlyWithEveryInputAndPostsOncePerRise) {
  make();
  adviseFor(kA);
  EXPECT_EQ(advice(), 1u);
  EXPECT_EQ(posts(), 1u);
  EXPECT_TRUE(advisor_->shouldAdviseSync());
  // The same inputs again change nothing and post nothing.
  advisor_->setIsConnected(true);
  advisor_->setActiveDeviceID(kA);
  advisor_->setCompatibilityState(kZRFullyCompatibleState);
  clock_.runUntilIdle();
  EXPECT_TRUE(queries_->asked.empty());
  EXPECT_EQ(posts(), 1u);

  struct Case {
    const char* what;
    std::function<void()> spoil, restore;
  };
  std::vector<Case> cases = {
      {"disconnected", [&] { advisor_->setIsConnected(false); }, [&] { advisor_->setIsConnected(true); }},
      {"locked since boot", [&] { advisor_->setIsFirstUnlockComplete(false); },
       [&] { advisor_->setIsFirstUnlockComplete(true); }},
      {"compatibility 3", [&] { advisor_->setCompatibilityState(3); },
       [&] { advisor_->setCompatibilityState(kZRFullyCompatibleState); }},
      {"compatibility 1", [&] { advisor_->setCompatibilityState(1); },
       [&] { advisor_->setCompatibilityState(kZRFullyCompatibleState); }},
      {"compatibility 0", [&] { advisor_->setCompatibilityState(0); },
       [&] { advisor_->setCompatibilityState(kZRFullyCompatibleState); }},
  };
  std::size_t expectedPosts = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.spoil();
    clock_.runUntilIdle();
    EXPECT_EQ(advice(), 0u);
    EXPECT_EQ(posts(), expectedPosts) << "a fall to 0 is never posted";
    c.restore();
    clock_.runUntilIdle();
    EXPECT_EQ(advice(), 1u);
    EXPECT_EQ(posts(), ++expectedPosts);
  }
}

TEST_F(PairedSyncAdvisorTest, CompletedDeviceIsNotAdvisedAndObserversHearWhichSync) {
  make();
  satisfyInputs();
  advisor_->setActiveDeviceID(kA);
  clock_.runUntilIdle();
  EXPECT_TRUE(keepAliveHeld()) << "held while the status is being learned";
  queries_->answer(/*sync*/ true, /*initial*/ true);
  clock_.runUntilIdle();
  EXPECT_EQ(advice(), 0u);
  EXPECT_FALSE(keepAliveHeld());
  EXPECT_EQ(advisor_->isInitialNonMigrationSyncNeeded(), std::optional<bool>(false));
  ASSERT_FALSE(observer_->notices.empty());
  EXPECT_EQ(observer_->notices.back(), "completed");

  // The coordinator reports a reset: the advisor asks again and learns a reunion is due.
  advisor_->initialSyncStateObserverSyncDidReset(kA);
  clock_.runUntilIdle();
  ASSERT_EQ(queries_->asked.size(), 3u);
  queries_->answer(/*sync*/ false, /*initial*/ true);
  clock_.runUntilIdle();
  EXPECT_EQ(advice(), 1u);
  EXPECT_EQ(observer_->notices.back(), "reunion");
  EXPECT_TRUE(keepAliveHeld());

  // Events for another device are none of its business.
  advisor_->initialSyncStateObserverSyncDidComplete(kB);
  clock_.runUntilIdle();
  EXPECT_TRUE(queries_->asked.empty());
}

TEST_F(PairedSyncAdvisorTest, NoActiveDeviceWithdrawsTheAdvice) {
  make();
  adviseFor(kA);
  EXPECT_EQ(observer_->notices.back(), "initial");
  advisor_->setActiveDeviceID(std::nullopt);
  clock_.runUntilIdle();
  EXPECT_EQ(advice(), 0u);
  EXPECT_EQ(observer_->notices.back(), "completed");
  EXPECT_FALSE(keepAliveHeld());
  EXPECT_EQ(advisor_->isInitialSyncNeeded(), std::optional<bool>(false));
}

TEST_F(PairedSyncAdvisorTest, OneFailedAnswerLeavesTheStatusUnknown) {
  make();
  satisfyInputs();
  advisor_->setActiveDeviceID(kA);
  clock_.runUntilIdle();
  queries_->answer(false, false, platform::Error::withDescription("test", 1, "unreachable"));
  clock_.runUntilIdle();
  EXPECT_EQ(advice(), 0u);
  EXPECT_EQ(advisor_->isInitialNonMigrationSyncNeeded(), std::nullopt);
  EXPECT_TRUE(keepAliveHeld());
  EXPECT_TRUE(queries_->asked.empty()) << "no retry of its own";
  advisor_->refreshPairedSyncStatus();
  clock_.runUntilIdle();
  ASSERT_EQ(queries_->asked.size(), 3u);
  queries_->answer(false, false);
  clock_.runUntilIdle();
  EXPECT_EQ(advice(), 1u);
}

TEST_F(PairedSyncAdvisorTest, OneRoundAtATimeAndAStaleRoundIsAskedAgain) {
  make();
  satisfyInputs();
  advisor_->setActiveDeviceID(kA);
  advisor_->forceRefreshPairedSyncStatus();
  advisor_->setActiveDeviceID(kB);
  clock_.runUntilIdle();
  ASSERT_EQ(queries_->asked.size(), 3u);
  EXPECT_EQ(queries_->asked[0].device, kA);
  queries_->answer(false, false);  // for A, which is no longer active
  clock_.runUntilIdle();
  EXPECT_EQ(advice(), 0u);
  ASSERT_EQ(queries_->asked.size(), 3u);
  EXPECT_EQ(queries_->asked[0].device, kB);
  queries_->answer(false, false);
  clock_.runUntilIdle();
  EXPECT_EQ(advice(), 1u);
  EXPECT_EQ(advisor_->activeDeviceID(), kB);
}

TEST_F(PairedSyncAdvisorTest, ALostAnswerTimesOutSoTheNextRoundCanRun) {
  make();
  satisfyInputs();
  advisor_->setActiveDeviceID(kA);
  clock_.runUntilIdle();
  ASSERT_EQ(queries_->asked.size(), 3u);
  auto lost = std::move(queries_->asked);
  queries_->asked.clear();
  lost[0].completion(false, std::nullopt);  // two of three never come back
  clock_.advance(ZRPairedSyncAdvisor::kQueryTimeout - 1);
  advisor_->forceRefreshPairedSyncStatus();
  clock_.runUntilIdle();
  EXPECT_TRUE(queries_->asked.empty()) << "still waiting for the first round";
  clock_.advance(1);
  advisor_->forceRefreshPairedSyncStatus();
  clock_.runUntilIdle();
  ASSERT_EQ(queries_->asked.size(), 3u);
  // The late answers of the timed-out round change nothing.
  lost[1].completion(true, std::nullopt);
  lost[2].completion(true, std::nullopt);
  clock_.runUntilIdle();
  EXPECT_EQ(advice(), 0u);
  queries_->answer(false, false);
  clock_.runUntilIdle();
  EXPECT_EQ(advice(), 1u);
}

TEST_F(PairedSyncAdvisorTest, RepublishingCarriesTheAdviceOfThatMoment) {
  make();
  advisor_->adviseSyncIfNeeded();
  clock_.runUntilIdle();
  EXPECT_EQ(advice(), 0u);
  EXPECT_EQ(posts(), 0u);
  adviseFor(kA);
  center_->setState(reader_, 0);
  advisor_->adviseSyncIfNeeded();
  EXPECT_EQ(advice(), 1u);
  EXPECT_EQ(posts(), 2u);
}

TEST_F(PairedSyncAdvisorTest, TestModeLeavesTheNotificationAloneButTellsObservers) {
  make(/*testMode*/ true);
  adviseFor(kA);
  EXPECT_TRUE(advisor_->shouldAdviseSync());
  EXPECT_EQ(advice(), 0u);
  EXPECT_EQ(posts(), 0u);
  ASSERT_FALSE(observer_->notices.empty());
  EXPECT_EQ(observer_->notices.back(), "initial");
}

TEST_F(PairedSyncAdvisorTest, ObserversAreToldOnTheirQueueAndHeldWeakly) {
  make();
  auto onMain = std::make_shared<RecordingObserver>();
  advisor_->addObserver(onMain, nullptr);
  std::string queueSeen;
  struct QueueProbe final : ZRSyncAdvisorObserver {
    std::string* seen;
    void pairedSyncAdvisorSyncCompleted() override {}
    void pairedSyncAdvisorNeedsSync(bool) override { *seen = platform::dispatch::Queue::main()->isCurrent() ? "main" : "other"; }
  };
  auto probe = std::make_shared<QueueProbe>();
  probe->seen = &queueSeen;
  advisor_->addObserver(probe, nullptr);
  auto gone = std::make_shared<RecordingObserver>();
  advisor_->addObserver(gone, observerQueue_);
  gone.reset();
  adviseFor(kA);
  EXPECT_EQ(queueSeen, "main");
  EXPECT_EQ(onMain->notices.back(), "initial");
  advisor_->removeObserver(onMain.get());
  std::size_t heard = onMain->notices.size();
  advisor_->setActiveDeviceID(std::nullopt);
  clock_.runUntilIdle();
  EXPECT_EQ(onMain->notices.size(), heard);
}

}  // namespace
}  // namespace paired_sync_advisor_test
}  // namespace quellind::testing
