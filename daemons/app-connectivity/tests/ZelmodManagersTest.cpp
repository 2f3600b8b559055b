/*
 * Tests four helpers of the daemon: the complication sync sessions, the first-unlock exchange, the
 * problem-report prompt and the reading of push topics. Sessions and first-unlock managers are
 * driven through their handlers, and what they report is collected in counters and lists, so a
 * repeated report shows up as well as a missing one. The first-unlock and prompt fixtures point
 * DEVICE_ROOT at a temporary directory of their own, then restore the variable and delete the
 * directory.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "daemons/app-connectivity/daemon/ZelmodFirstUnlockManager.h"
#include "daemons/app-connectivity/daemon/ZelmodNudgeoManager.h"
#include "daemons/app-connectivity/daemon/ZelmodPairedSyncManager.h"
#include "daemons/app-connectivity/daemon/ZelmodTrakleUserNotification.h"
#include "platform/appcatalog/LSApplicationWorkspace.h"
#include "platform/device/DeviceProperties.h"
#include "daemons/app-connectivity/wire/ZelmodProto.h"
#include "platform/base/UserDefaults.h"
#include "platform/dispatch/ManualClock.h"
#include "platform/launch/Transaction.h"
#include "platform/notify/Notify.h"

namespace zelmod {
namespace {

namespace fs = std::filesystem;

// ---- Complication paired sync ----

class FakeSession : public ZelmodSyncSession {
 public:
  // Counts its endings instead of setting flags, so a session that is ended twice can be told from
  // one ended once.
  explicit FakeSession(std::string id) : id_(std::move(id)) {}
  std::string sessionIdentifier() const override { return id_; }
  void syncDidComplete() override { ++completions; }
  void syncDidFailWithError(const platform::Error& error) override {
    ++failures;
    lastError = error;
  }
  int completions = 0, failures = 0;
  std::optional<platform::Error> lastError;

 private:
  std::string id_;
};

constexpr const char* kFirst = "0F8B0C4E-7B7A-4F5E-9A0D-3C2B1A090807";
constexpr const char* kSecond = "5D3E2F10-6A59-4B48-8C37-2E1D0C0B0A09";

// Looks for the identifier anywhere in a live transaction's name, so the tests do not depend on
// the rest of the name.
bool transactionAlive(const std::string& id) {
  for (const auto& name : platform::launch::liveTransactionNames()) {
    if (name.find(id) != std::string::npos) return true;
  }
  return false;
}

TEST(ZelmodPairedSyncManagerTest, EachSessionEndsOnceByItsAnswerOrItsFailureAndLetsItsTransactionGo) {
  struct Case {
    const char* name;
    std::function<void(ZelmodPairedSyncManager&)> answer;
    int completions, failures;
  };
  // One error shared by the cases; the failing case captures it by reference and runs while it is
  // still in scope.
  const platform::Error sendFailed = platform::Error::withDescription("com.orvek.rvx.error", 18, "link down");
  const std::vector<Case> cases = {
      {"acknowledged", [](auto& m) { m.handlePairedSyncForComplicationsAckWithIdentifier(kFirst, true); }, 1, 0},
      {"refused", [](auto& m) { m.handlePairedSyncForComplicationsAckWithIdentifier(kFirst, false); }, 0, 1},
      // A failed send, then the acknowledgement after all: the session stays failed.
      {"failed, then late acknowledgement",
       [&](auto& m) {
         // True says that the failed message belonged to an open session. That ends the session,
         // so the acknowledgement after it finds nothing to complete.
         EXPECT_TRUE(m.handlePotentialPairedSyncForComplicationsFailedWithIdentifier(kFirst, sendFailed));
         m.handlePairedSyncForComplicationsAckWithIdentifier(kFirst, true);
       },
       0, 1},
  };
  for (const Case& c : cases) {
    std::vector<std::string> started;
    // The first callback receives the identifier of a session that begins, which is where the
    // daemon would send the start message.
    auto manager = ZelmodPairedSyncManager::create([&](const std::string& id) { started.push_back(id); }, false);
    auto session = std::make_shared<FakeSession>(kFirst);
    manager->beginSyncSession(session);
    EXPECT_EQ(started, std::vector<std::string>{kFirst}) << c.name;
    // Checked before the answer too, or the check after it would also pass for a transaction that
    // was never taken.
    EXPECT_TRUE(transactionAlive(kFirst)) << c.name;
    c.answer(*manager);
    // Both counters are compared, so a session that completes and fails as well is caught.
    EXPECT_EQ(session->completions, c.completions) << c.name;
    EXPECT_EQ(session->failures, c.failures) << c.name;
    EXPECT_EQ(manager->openSessionCount(), 0u) << c.name;
    EXPECT_FALSE(transactionAlive(kFirst)) << c.name;
  }
}

TEST(ZelmodPairedSyncManagerTest, TwoSessionsAreOpenAtOnceAndAnUnrelatedFailureChangesNothing) {
  // Without a start callback, sessions must still open and end.
  auto manager = ZelmodPairedSyncManager::create(nullptr, false);
  auto first = std::make_shared<FakeSession>(kFirst);
  auto second = std::make_shared<FakeSession>(kSecond);
  manager->beginSyncSession(first);
  manager->beginSyncSession(second);
  // False tells the caller that the identifier belongs to no open session; both sessions stay
  // open.
  EXPECT_FALSE(manager->handlePotentialPairedSyncForComplicationsFailedWithIdentifier(
      "11111111-2222-4333-8444-555555555555", platform::Error::withDescription("x", 1, "other")));
  EXPECT_EQ(manager->openSessionCount(), 2u);
  // The session that began last ends first, so sessions are matched by identifier and not by
  // order.
  manager->handlePairedSyncForComplicationsAckWithIdentifier(kSecond, true);
  // An acknowledgement for an unknown identifier is ignored.
  manager->handlePairedSyncForComplicationsAckWithIdentifier("unknown", true);
  EXPECT_EQ(second->completions, 1);
  EXPECT_EQ(first->completions, 0);
  // The second session's end must leave the first one's transaction alone.
  EXPECT_TRUE(transactionAlive(kFirst));
  manager->handlePairedSyncForComplicationsAckWithIdentifier(kFirst, true);
  EXPECT_EQ(first->completions, 1);
  EXPECT_EQ(manager->openSessionCount(), 0u);
}

// ---- First unlock ----

class ZelmodFirstUnlockManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("zelmod-unlock-" + platform::Uuid::random().string());
    fs::create_directories(root_);
    // Keeps an earlier value for TearDown(); an empty optional means that the variable was not
    // set.
    if (const char* old = std::getenv("DEVICE_ROOT")) oldRoot_ = old;
    setenv("DEVICE_ROOT", root_.c_str(), 1);
    // Notifications stay inside this process, apart from those of the machine running the test.
    center_ = platform::notify::useInProcess();
    monitor_ = ZelmodSystemMonitor::create([] { return platform::Result<ZelmodPairedList>(ZelmodPairedList{}); },
                                           [](double) {});
  }
  void TearDown() override {
    // The managers go first, while the in-process center is still installed.
    managers_.clear();
    platform::notify::setCenter(nullptr);
    oldRoot_ ? (void)setenv("DEVICE_ROOT", oldRoot_->c_str(), 1) : (void)unsetenv("DEVICE_ROOT");
    std::error_code ignored;
    // The overload with an error code does not throw, so a failed clean-up does not fail the test.
    fs::remove_all(root_, ignored);
  }

  // A manager as the daemon makes it at start; `unlocked_` is the key bag's answer.
  ZelmodFirstUnlockManager& start() {
    // Earlier managers stay alive in the list. It holds shared pointers, so a reference returned
    // by an earlier start() stays valid when the vector grows.
    managers_.push_back(ZelmodFirstUnlockManager::create(
        monitor_, [this](const platform::Data& d) { states_.push_back(ZelmodProtoFirstUnlockState::decode(d)->firstUnlocked.value()); },
        [this](const platform::Data& d) { acks_.push_back(ZelmodProtoFirstUnlockAck::decode(d)->acknowledgedState.value()); },
        [this] { return unlocked_; }));
    clock_.runUntilIdle();
    return *managers_.back();
  }
  // Without a value the field stays unset, which is not the same as a record that says false.
  static platform::Data state(std::optional<bool> value) {
    ZelmodProtoFirstUnlockState record;
    record.version.set(1);
    if (value) record.firstUnlocked.set(*value);
    return record.data();
  }
  static platform::Data ack(std::optional<bool> value) {
    ZelmodProtoFirstUnlockAck record;
    record.version.set(1);
    if (value) record.acknowledgedState.set(*value);
    return record.data();
  }

  platform::dispatch::testing::ManualClock clock_;
  fs::path root_;
  std::optional<std::string> oldRoot_;
  std::shared_ptr<platform::notify::InProcessCenter> center_;
  std::shared_ptr<ZelmodSystemMonitor> monitor_;
  std::vector<std::shared_ptr<ZelmodFirstUnlockManager>> managers_;
  bool unlocked_ = false;
  std::vector<bool> states_, acks_;
};

// The start reports false, the change that is still locked adds nothing, the unlock adds true, and
// the repeated change adds nothing: two reports for one start and three changes.
TEST_F(ZelmodFirstUnlockManagerTest, BeforeTheFirstUnlockItSaysNoThenYesOnceAtTheUnlock) {
  auto& manager = start();
  EXPECT_EQ(states_, std::vector<bool>{false});
  manager.handleLocalFirstUnlockStateChanged();  // still locked
  unlocked_ = true;
  manager.handleLocalFirstUnlockStateChanged();
  manager.handleLocalFirstUnlockStateChanged();
  EXPECT_EQ(states_, (std::vector<bool>{false, true}));
}

TEST_F(ZelmodFirstUnlockManagerTest, AnAcknowledgedStateIsNotSentAgainAtTheNextStartAndAnEmptyAckChangesNothing) {
  unlocked_ = true;
  auto& manager = start();
  EXPECT_EQ(states_, std::vector<bool>{true});
  manager.handleFirstUnlockAck(ack(true));
  // An acknowledgement without a state must not wipe out the one received just before.
  manager.handleFirstUnlockAck(ack(std::nullopt));
  // A new manager object, so it has to learn of the acknowledgement from outside the object that
  // received it.
  start();  // a restart with YES acknowledged
  EXPECT_EQ(states_, std::vector<bool>{true});
  // Asked, it answers whatever was acknowledged; the send forgets the acknowledgement,
  // so an unanswered state goes out again at the next start.
  managers_.back()->handleFirstUnlockRequest(ZelmodProtoFirstUnlockRequest().data());
  EXPECT_EQ(states_, (std::vector<bool>{true, true}));
  // Nothing has acknowledged the second report, so this start adds a third.
  start();
  EXPECT_EQ(states_, (std::vector<bool>{true, true, true}));
}

TEST_F(ZelmodFirstUnlockManagerTest, TheWristStateReachesTheMonitorOnChangeAndIsAlwaysAcknowledged) {
  auto& manager = start();
  // With the field unset the monitor keeps its state, and the acknowledgement says false.
  manager.handleFirstUnlockState(state(std::nullopt));
  EXPECT_FALSE(monitor_->remoteFirstUnlocked());
  manager.handleFirstUnlockState(state(true));
  manager.handleFirstUnlockState(state(true));
  EXPECT_TRUE(monitor_->remoteFirstUnlocked());
  // Three states came in and three acknowledgements went out, the repeated true included, although
  // it changed nothing in the monitor.
  EXPECT_EQ(acks_, (std::vector<bool>{false, true, true}));
}

// ---- Problem-report prompt ----

class ZelmodTrakleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("zelmod-trakle-" + platform::Uuid::random().string());
    fs::create_directories(root_);
    if (const char* old = std::getenv("DEVICE_ROOT")) oldRoot_ = old;
    setenv("DEVICE_ROOT", root_.c_str(), 1);
    // The root is moved before the answer and the build are written. The answer "default" is the
    // button that opens the report.
    answer("default");
    ASSERT_TRUE(platform::device::setStringAnswer(platform::device::kPropertyBuildVersion, "21B17").ok());
    // The workspace is shared by the whole process, so URLs from an earlier test would upset the
    // counts.
    workspace().clearRequestedURLs();
  }
  void TearDown() override {
    oldRoot_ ? (void)setenv("DEVICE_ROOT", oldRoot_->c_str(), 1) : (void)unsetenv("DEVICE_ROOT");
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  // Scripts the button that the next alerts report as pressed, so the blocking wait ends without a
  // person.
  static void answer(const std::string& button) {
    ASSERT_TRUE(platform::UserDefaults::shared()
                    .setAppValue("ScriptedAnswer", platform::Value(button), platform::alerts::kAlertSettingsDomain)
                    .ok());
  }
  static platform::appcatalog::LSApplicationWorkspace& workspace() {
    return platform::appcatalog::LSApplicationWorkspace::defaultWorkspace();
  }
  // Reads the preference the prompt writes: the prefix "trkl_" followed by the problem identifier
  // the tests use.
  static std::string recorded() {
    return platform::UserDefaults::shared().getAppStringValue("trkl_TX-TEST-7", kZelmodPreferencesDomain);
  }
  fs::path root_;
  std::optional<std::string> oldRoot_;
};

TEST_F(ZelmodTrakleTest, ThePromptOpensTheReportOncePerBuildAndDismissingOpensNothing) {
  // Calls the blocking prompt directly and not through show(), so its effects can be checked as
  // soon as it returns.
  ZelmodTrakleUserNotification::showTapToTrakleAlertWithMessage("Something broke", "TX-TEST-7", true);
  ASSERT_EQ(workspace().requestedURLs().size(), 1u);
  const std::string url = workspace().requestedURLs()[0];
  // A search backwards from position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(url.rfind("tap-to-trakle://new?", 0), 0u) << url;
  for (const char* part : {"ComponentVersion=all", "AutoDiagnostics=phone%2Cwatch", "Classification=Serious%20Bug",
                           "Title=Tethrix%20detected%20problem%20TX-TEST-7",
                           "Description=User%20hit%20%3Ctrkl%3A%2F%2Fproblem%2FTX-TEST-7%3E"}) {
    EXPECT_NE(url.find(part), std::string::npos) << part << " in " << url;
  }
  EXPECT_EQ(recorded(), "21B17");
  // The same build: nothing shown.
  ZelmodTrakleUserNotification::showTapToTrakleAlertWithMessage("Something broke", "TX-TEST-7", true);
  EXPECT_EQ(workspace().requestedURLs().size(), 1u);
  // A new build, dismissed: nothing opened, the build recorded.
  ASSERT_TRUE(platform::device::setStringAnswer(platform::device::kPropertyBuildVersion, "21C5").ok());
  answer("alternate");
  ZelmodTrakleUserNotification::showTapToTrakleAlertWithMessage("Something broke", "TX-TEST-7", true);
  EXPECT_EQ(workspace().requestedURLs().size(), 1u);
  // The dismissed prompt still replaces "21B17", so it would not come back for this build.
  EXPECT_EQ(recorded(), "21C5");
  // Not limited to once per build: shown every time.
  answer("default");
  // Build "21C5" is already recorded, yet both calls prompt: one URL from before and two new ones
  // make three.
  ZelmodTrakleUserNotification::showTapToTrakleAlertWithMessage("Something broke", "TX-TEST-7", false);
  ZelmodTrakleUserNotification::showTapToTrakleAlertWithMessage("Something broke", "TX-TEST-7", false);
  EXPECT_EQ(workspace().requestedURLs().size(), 3u);
}

TEST_F(ZelmodTrakleTest, AnAlertThatCannotBeMadeShowsAndRecordsNothing) {
  // Makes the creation of the alert fail, which is the path where showUserNotificationWithTitle()
  // returns false.
  ASSERT_TRUE(platform::UserDefaults::shared()
                  .setAppValue("CreateFails", platform::Value(true), platform::alerts::kAlertSettingsDomain)
                  .ok());
  ZelmodTrakleUserNotification::showTapToTrakleAlertWithMessage("Something broke", "TX-TEST-7", true);
  EXPECT_TRUE(workspace().requestedURLs().empty());
  // With no build recorded, a later call for the same build can still show the prompt.
  EXPECT_EQ(recorded(), "");
}

// ---- Complication push topics ----

TEST(ZelmodNudgeoManagerTest, OnlyATopicOfAPlainBundleIdentifierNamesAnApplication) {
  // The name is what stands before a final ".complication". It must not be empty, the suffix needs
  // its dot and must end the topic, and a name with a slash is refused, so a topic cannot be
  // turned into a path.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"com.example.lanterns.complication", "com.example.lanterns"},
      {"com.example.lanterns", std::nullopt},
      {".complication", std::nullopt},
      {"complication", std::nullopt},
      {"com.example.lanterns.complicationx", std::nullopt},
      {"../../var/mobile.complication", std::nullopt},
      {"com.example/lanterns.complication", std::nullopt},
  };
  for (const auto& [topic, wanted] : cases) {
    // Prints the topic on a failure, since the cases share this one check.
    EXPECT_EQ(ZelmodNudgeoManager::bundleIDForTopic(topic), wanted) << topic;
  }
}

}  // namespace
}  // namespace zelmod
