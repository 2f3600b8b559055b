/*
 * Drives the reminder scheduler with a hand-moved clock and a fake delegate, and checks which
 * background tasks it leaves behind and which reminders it posts or withdraws. A test fills the
 * fake's card sets, sends note calls to the scheduler, then either reads a task's start time or
 * advances the clock so that due tasks fire. The tasks sit under one client name and are named by
 * a prefix and the card's ID: companion- for add reminders, watch- and 2nd-watch- for the two
 * verify reminders. Tasks outlive the scheduler object, which is how a restart is played: the
 * scheduler is dropped and another one is created.
 */
#include "daemons/payment-passes/agent/ZQDCardSetupReminderNotificationScheduler.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <set>
#include <vector>

#include "platform/base/UserDefaults.h"
#include "platform/base/Value.h"
#include "platform/dispatch/ManualClock.h"
#include "platform/launch/BackgroundTasks.h"
#include "platform/passes/ZQBCompanionAgentConnection.h"

namespace tolmera::zqd_card_setup_reminder_notification_scheduler {
namespace {

namespace fs = std::filesystem;
namespace launch = platform::launch;

constexpr double kStart = 1'900'000'000;

// Answers from plain sets that are read at each call, so a test can change what the phone or the
// wrist holds between the scheduling of a reminder and its firing. Both kinds of post share one
// vector, which makes their order checkable too.
struct FakeAgent : ZQDCardSetupReminderNotificationSchedulerDelegate {
  std::set<std::string> phoneCards, wristCards, unverified;
  std::vector<std::string> posted, removed;
  bool hasWatchPaymentPassWithUniqueID(const std::string& id) override { return wristCards.count(id) > 0; }
  bool hasWatchPaymentPassRequiringVerificationWithUniqueID(const std::string& id) override { return unverified.count(id) > 0; }
  bool hasCompanionPaymentPassWithUniqueID(const std::string& id) override { return phoneCards.count(id) > 0; }
  void postAddReminderNotificationForPassWithUniqueID(const std::string& id) override { posted.push_back("add " + id); }
  void postVerifyReminderNotificationForPassWithUniqueID(const std::string& id) override { posted.push_back("verify " + id); }
  void removeReminderNotificationForPassWithUniqueID(const std::string& id) override { removed.push_back(id); }
};

class ReminderSchedulerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the trailing X characters in place, so the pattern has to be a writable
    // string.
    std::string pattern = (fs::temp_directory_path() / "reminders-XXXXXX").string();
    root_ = mkdtemp(pattern.data());
    setenv("DEVICE_ROOT", root_.c_str(), 1);
  }
  void TearDown() override {
    // The scheduler is released first and the queued work drained while DEVICE_ROOT still points
    // at the directory. Deleting the directory earlier would take it away from work still running.
    scheduler_.reset();
    clock_.runUntilIdle();
    unsetenv("DEVICE_ROOT");
    fs::remove_all(root_);
  }
  // Call this inside ASSERT_NO_FATAL_FAILURE: a failed ASSERT in a helper returns from the helper
  // alone, and the test would go on with a null scheduler. The setting is written before the
  // scheduler is created.
  void makeScheduler(bool shorten = false) {
    auto& defaults = platform::UserDefaults::shared();
    ASSERT_TRUE(defaults.setAppValue(kQBShortenRemindersEnabledKey, shorten ? platform::Value(true) : platform::Value(),
                                     platform::passes::kZQBSettingsDomain).ok());
    scheduler_ = ZQDCardSetupReminderNotificationScheduler::create(agent_, queue_);
  }
  // Seconds from now to the reminder's start, or -1 when there is none.
  static double startsIn(const std::string& name) {
    auto task = launch::ZQDCopyBackgroundTask(kZQDSetupRemindersClientName, name);
    return task ? task->startDate - platform::Date::now().unixTime() : -1;
  }

  platform::dispatch::testing::ManualClock clock_{kStart};
  fs::path root_;
  std::shared_ptr<platform::dispatch::Queue> queue_ = platform::dispatch::Queue::serial("reminders-test");
  std::shared_ptr<FakeAgent> agent_ = std::make_shared<FakeAgent>();
  std::shared_ptr<ZQDCardSetupReminderNotificationScheduler> scheduler_;
};

TEST_F(ReminderSchedulerTest, TheDelaysFollowTheEventAndTheShortSetting) {
  struct Case {
    bool shorten;
    double activated, firstVerify, secondVerify;
  };
  for (const Case& c : {Case{false, 300, 3'600, 86'400}, Case{true, 60, 60, 300}}) {
    SCOPED_TRACE(c.shorten ? "short" : "normal");
    ASSERT_NO_FATAL_FAILURE(makeScheduler(c.shorten));
    // The fake's sets are empty here, yet the reminder is made: scheduling does not need the phone
    // to report the card. That question matters when the reminder fires.
    scheduler_->noteCompanionPaymentPassAddedWithUniqueID("card-1");
    // Without an activation the reminder starts 60 seconds short of the maximum window. The
    // activation below moves the same task forward, to 300 seconds, or to 60 with the short
    // setting.
    EXPECT_NEAR(startsIn("companion-card-1"), launch::kZQDBackgroundTaskMaximumWindow - 60, 1e-3);
    auto task = launch::ZQDCopyBackgroundTask(kZQDSetupRemindersClientName, "companion-card-1");
    ASSERT_TRUE(task && task->endDate);
    EXPECT_EQ(*task->endDate - task->startDate, launch::kZQDBackgroundTaskMaximumWindow);
    scheduler_->noteCompanionPaymentPassActivatedWithUniqueID("card-1");
    EXPECT_NEAR(startsIn("companion-card-1"), c.activated, 1e-3);

    scheduler_->noteWatchPaymentPassNeedsVerificationWithUniqueID("card-2");
    // One note call makes both verify tasks, each measured from now: 3,600 and 86,400 seconds
    // normally, 60 and 300 with the short setting.
    EXPECT_NEAR(startsIn("watch-card-2"), c.firstVerify, 1e-3);
    EXPECT_NEAR(startsIn("2nd-watch-card-2"), c.secondVerify, 1e-3);
    scheduler_->noteCompanionPaymentPassRemovedWithUniqueID("card-1");
    scheduler_->noteWatchPaymentPassRemovedWithUniqueID("card-2");
    for (const char* name : {"companion-card-1", "watch-card-2", "2nd-watch-card-2"}) EXPECT_EQ(startsIn(name), -1) << name;
    EXPECT_EQ(agent_->removed, (std::vector<std::string>{"card-1", "card-2"}));
    agent_->removed.clear();
    scheduler_.reset();
  }
}

TEST_F(ReminderSchedulerTest, AnAddReminderIsMadeAndPostedOnlyWhileThePhoneHasTheCardAndTheWristLacksIt) {
  ASSERT_NO_FATAL_FAILURE(makeScheduler());
  agent_->phoneCards = {"card-1", "card-2", "card-3"};
  agent_->wristCards = {"card-2"};
  scheduler_->noteCompanionPaymentPassAddedWithUniqueID("card-1");
  scheduler_->noteCompanionPaymentPassAddedWithUniqueID("card-2");
  EXPECT_EQ(startsIn("companion-card-2"), -1) << "the wrist already has it";
  // Activated without a reminder: nothing is made.
  scheduler_->noteCompanionPaymentPassActivatedWithUniqueID("card-3");
  EXPECT_EQ(startsIn("companion-card-3"), -1);

  scheduler_->noteCompanionPaymentPassActivatedWithUniqueID("card-1");
  // The clock lands exactly on the activated start, 300 seconds on, and that is enough for the
  // task to fire.
  clock_.advance(300);
  EXPECT_EQ(agent_->posted, std::vector<std::string>{"add card-1"});

  // The wrist got the card before the reminder fired: nothing is posted; an activation
  // while the wrist has it removes the reminder.
  scheduler_->noteCompanionPaymentPassAddedWithUniqueID("card-3");
  agent_->wristCards.insert("card-3");
  scheduler_->noteCompanionPaymentPassActivatedWithUniqueID("card-3");
  EXPECT_EQ(startsIn("companion-card-3"), -1);

  // The watch offer was shown: the reminder and the card's bulletins go.
  agent_->wristCards.clear();
  scheduler_->noteCompanionPaymentPassAddedWithUniqueID("card-4");
  scheduler_->noteOfferDisplayedForCompanionPaymentPassWithUniqueID("card-4");
  EXPECT_EQ(startsIn("companion-card-4"), -1);
  EXPECT_EQ(agent_->removed, std::vector<std::string>{"card-4"});

  // A card never activated is still reminded of at the latest legal start, when the phone
  // has it; one that left the phone in between is not.
  scheduler_->noteCompanionPaymentPassAddedWithUniqueID("card-5");
  // card-5 is not among the phone's cards, so its start at the window less 60 seconds passes
  // without a post.
  clock_.advance(launch::kZQDBackgroundTaskMaximumWindow);
  EXPECT_EQ(agent_->posted, std::vector<std::string>{"add card-1"});
  agent_->phoneCards.insert("card-6");
  scheduler_->noteCompanionPaymentPassAddedWithUniqueID("card-6");
  clock_.advance(launch::kZQDBackgroundTaskMaximumWindow);
  EXPECT_EQ(agent_->posted, (std::vector<std::string>{"add card-1", "add card-6"}));
}

TEST_F(ReminderSchedulerTest, VerifyRemindersPostWhileVerificationIsNeededAndSurviveARestart) {
  ASSERT_NO_FATAL_FAILURE(makeScheduler());
  agent_->unverified = {"card-1", "card-2"};
  scheduler_->noteWatchPaymentPassNeedsVerificationWithUniqueID("card-1");
  scheduler_->noteWatchPaymentPassNeedsVerificationWithUniqueID("card-2");
  // A task of another name under the client is ignored when it fires.
  launch::ZQDBackgroundTask stray(platform::Date::now().unixTime() + 10);
  ASSERT_TRUE(launch::ZQDAddBackgroundTask(kZQDSetupRemindersClientName, "other-card-1", stray));
  // Passes the stray task at 10 seconds and reaches the first verify start of both cards, which
  // post in the order they were noted.
  clock_.advance(3'600);
  EXPECT_EQ(agent_->posted, (std::vector<std::string>{"verify card-1", "verify card-2"}));

  // The agent restarts; card-1 was verified meanwhile, card-2 left the wrist.
  scheduler_.reset();
  agent_->unverified = {"card-2"};
  ASSERT_NO_FATAL_FAILURE(makeScheduler());
  // The second reminder was set for 86,400 seconds and 3,600 have gone by, so 82,800 remain. The
  // new scheduler must leave that task in place.
  EXPECT_GT(startsIn("2nd-watch-card-1"), 0);
  scheduler_->noteWatchPaymentPassRemovedWithUniqueID("card-2");
  EXPECT_EQ(startsIn("2nd-watch-card-2"), -1);
  clock_.advance(86'400);
  EXPECT_EQ(agent_->posted.size(), 2u) << "card-1 no longer needs verification, card-2 is gone";

  agent_->unverified = {"card-3"};
  scheduler_->noteWatchPaymentPassNeedsVerificationWithUniqueID("card-3");
  clock_.advance(86'400);
  // card-3 appears twice because one advance of 86,400 seconds covers both its starts, at 3,600
  // and at 86,400.
  EXPECT_EQ(agent_->posted, (std::vector<std::string>{"verify card-1", "verify card-2", "verify card-3", "verify card-3"}));
}

}  // namespace
}  // namespace tolmera::zqd_card_setup_reminder_notification_scheduler
