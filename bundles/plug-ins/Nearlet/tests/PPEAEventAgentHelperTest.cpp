// Nearlet's agent over the platform's own stand-ins (the app catalogue, the home screen's
// layout monitor, an in-process notification centre) and a recording nearby-watch
// notifier, under the virtual clock.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bundles/plug-ins/Nearlet/PPEAEventAgentHelper.h"
#include "platform/appcatalog/LSApplicationCatalog.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/device/DeviceProperties.h"
#include "platform/dispatch/ManualClock.h"
#include "platform/homescreen/DMSScreenLock.h"
#include "platform/homescreen/HomeScreenServices.h"
#include "platform/notify/Notify.h"
#include "platform/pairingsupport/ZSKNearbyWatchNotifier.h"

namespace nearlet {
namespace {

namespace ac = platform::appcatalog;
namespace hs = platform::homescreen;
namespace ps = platform::pairingsupport;

// Answers the removal query from the app catalogue, so installing or uninstalling in a test
// changes both what the agent is told and what it finds when it asks. Discoveries are only written
// down as text, 10.0 seconds at -55 becoming "discover 10 -55", and their completion is never
// called.
class RecordingNotifier : public ps::ZSKNearbyWatchNotifier {
 public:
  bool isWatchAppRemoved() override { return !ac::LSApplicationCatalog::applicationIsInstalled(ps::kZSKCompanionAppIdentifier); }
  // False whenever the companion app is installed, whatever scanWanted says.
  bool shouldScan() override { return scanWanted && isWatchAppRemoved(); }
  void discover(double seconds, std::int64_t signalLimit, Completion) override {
    calls.push_back("discover " + std::to_string(static_cast<int>(seconds)) + " " + std::to_string(signalLimit));
  }
  void cancelDiscovery() override { calls.push_back("cancel"); }

  bool scanWanted = true;
  std::vector<std::string> calls;
};

class PPEAEventAgentHelperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::notify::useInProcess();
    // Set before any agent exists, because the agent asks for the shared notifier in its first
    // queued block.
    ps::ZSKNearbyWatchNotifier::setSharedNotifierForTesting(notifier);
    ASSERT_TRUE(platform::device::setBoolAnswer(platform::device::kPropertyWatchCompanion, true));
  }
  void TearDown() override {
    // The agent goes first, so its destructor takes back its registrations while the notifier and
    // the notification centre are still in place. The clock is then drained before both are
    // removed.
    agent.reset();
    clock.runUntilIdle();
    ps::ZSKNearbyWatchNotifier::setSharedNotifierForTesting(nullptr);
    platform::notify::setCenter(nullptr);
  }

  // Builds the smallest bundle needed here, an Info.plist holding just the identifier. The stream
  // is a temporary, closed at the end of its statement, so the file is fully written before the
  // bundle is registered.
  void install(const std::string& identifier) {
    const auto bundle = root.path() / "staging" / (identifier + ".app");
    std::filesystem::create_directories(bundle);
    std::ofstream(bundle / "Info.plist") << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                                            "<key>CFBundleIdentifier</key><string>"
                                         << identifier << "</string></dict></plist>\n";
    ASSERT_TRUE(ac::LSApplicationCatalog::registerBundle(bundle, ac::kLSSystemApplicationType));
    // Runs the queued work, so the agent has handled the install by the time this returns.
    clock.runUntilIdle();
  }
  void uninstall(const std::string& identifier) {
    ASSERT_TRUE(ac::LSApplicationCatalog::unregister(identifier));
    clock.runUntilIdle();
  }
  void start() {
    // create() only queues the first state read; until the clock is drained the accessors still
    // show the initial values.
    agent = PPEAEventAgentHelper::create();
    clock.runUntilIdle();
  }
  // The layout as the monitor hands it on, straight to the agent.
  void show(std::vector<std::string> elements) {
    hs::DMSDisplayLayout layout;
    for (auto& element : elements) layout.elements.push_back({std::move(element)});
    // Needed only for the callback's signature, since the agent does not use the monitor passed to
    // it.
    auto monitor = hs::DMSDisplayLayoutMonitor::sharedMonitorForDisplayType(0);
    agent->layoutMonitorDidUpdateDisplayLayout(*monitor, layout, {});
    clock.runUntilIdle();
  }

  // The agent is declared last and so destroyed first, before the notifier, the clock and the
  // device root it works with.
  platform::testing::TemporaryDeviceRoot root{"nearlet-test"};
  platform::dispatch::testing::ManualClock clock;
  std::shared_ptr<RecordingNotifier> notifier = std::make_shared<RecordingNotifier>();
  std::shared_ptr<PPEAEventAgentHelper> agent;
};

constexpr const char* kHome = hs::kDMSHomeScreenElementIdentifier;
constexpr const char* kLock = hs::kDMSLockScreenElementIdentifier;

TEST_F(PPEAEventAgentHelperTest, OnlyTheUnlockToTheHomeScreenAloneStartsADiscovery) {
  // Each row lists layouts shown one by one and the notifier calls they must cause in total. In
  // the row with lock and home together, the first two layouts each cancel and leave wasLocked_
  // true, so the final home layout starts the discovery. In the row with no elements, the empty
  // layout cancels and clears wasLocked_, so home then adds no call.
  struct Case {
    const char* name;
    std::vector<std::vector<std::string>> layouts;
    std::vector<std::string> calls;
  } cases[] = {
      {"lock screen, then home screen: one discovery", {{kLock}, {kHome}}, {"cancel", "discover 10 -55"}},
      {"a second home screen right after starts none", {{kLock}, {kHome}, {kHome}}, {"cancel", "discover 10 -55"}},
      {"home screen without a lock screen before it", {{"com.example.Notes"}, {kHome}}, {"cancel"}},
      {"lock and home screen together count as locked", {{kLock}, {kHome, kLock}, {kHome}},
       {"cancel", "cancel", "discover 10 -55"}},
      {"an element without an identifier is no screen", {{kLock}, {"", kHome}}, {"cancel", "discover 10 -55"}},
      {"no elements cancel and forget the lock", {{kLock}, {}, {kHome}}, {"cancel", "cancel"}},
      {"each unlock after a lock starts its own", {{kLock}, {kHome}, {kLock}, {kHome}},
       {"cancel", "discover 10 -55", "cancel", "discover 10 -55"}},
  };
  // One agent serves all rows. No companion app is installed, so shouldScan() is true throughout.
  start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Neither home nor lock screen, so it clears both flags left by the row before. The cancel it
    // causes is wiped with the other calls on the next line.
    show({"com.example.Reset"});
    notifier->calls.clear();
    for (const auto& layout : c.layouts) show(layout);
    EXPECT_EQ(notifier->calls, c.calls);
  }
}

TEST_F(PPEAEventAgentHelperTest, LowPowerModeShortensTheDiscoveryAndShouldScanFalseLeavesTheFlags) {
  ASSERT_TRUE(platform::device::setBoolAnswer(platform::device::kPropertyLowPowerMode, true));
  start();
  show({kLock});
  show({kHome});
  // Only the last call is compared, as the lock layout has already recorded a cancel.
  EXPECT_EQ(notifier->calls.back(), "discover 5 -55");
  EXPECT_TRUE(agent->wasUnlockedToHomeScreen());

  // From here layoutChanged returns at once. Otherwise the lock layout would record a cancel,
  // clear wasUnlockedToHomeScreen_ and set wasLocked_, and the three checks below look for exactly
  // those changes.
  notifier->scanWanted = false;
  notifier->calls.clear();
  show({kLock});
  EXPECT_TRUE(notifier->calls.empty());
  EXPECT_TRUE(agent->wasUnlockedToHomeScreen()) << "the flags stay as they were";
  EXPECT_FALSE(agent->wasLocked());
}

TEST_F(PPEAEventAgentHelperTest, TheCompanionAppsRemovalAndReturnStartAndStopTheLayoutWatch) {
  // Installed before the agent starts, so its first state read finds the app present and begins no
  // layout watch.
  install(ps::kZSKCompanionAppIdentifier);
  start();
  EXPECT_TRUE(agent->observesInstalls());
  EXPECT_FALSE(agent->vazudaIsRemoved());
  EXPECT_EQ(agent->layoutMonitor(), nullptr) << "with the app installed there is nothing to look for";

  install("com.example.Tallyo");
  uninstall("com.example.Tallyo");
  EXPECT_EQ(agent->layoutMonitor(), nullptr) << "another app never touches the layout watch";

  uninstall(ps::kZSKCompanionAppIdentifier);
  EXPECT_TRUE(agent->vazudaIsRemoved());
  // This copy keeps the monitor alive after the agent drops its own, so its validity can be
  // checked at the end.
  auto monitor = agent->layoutMonitor();
  ASSERT_NE(monitor, nullptr);

  // The layout monitor, told by the home screen, reaches the agent.
  hs::DMSLockDevice();
  // Posted and drained before the unlock, so that the agent handles the locked layout by itself.
  // It causes the cancel, and the unlocked layout after it causes the discovery.
  hs::DMSPostDisplayLayoutChange();
  clock.runUntilIdle();
  hs::setScreenLocked(false);
  hs::DMSPostDisplayLayoutChange();
  clock.runUntilIdle();
  EXPECT_EQ(notifier->calls, (std::vector<std::string>{"cancel", "discover 10 -55"}));

  install(ps::kZSKCompanionAppIdentifier);
  EXPECT_FALSE(agent->vazudaIsRemoved());
  EXPECT_EQ(agent->layoutMonitor(), nullptr);
  EXPECT_FALSE(monitor->isValid()) << "the monitor given up is invalidated";
}

TEST_F(PPEAEventAgentHelperTest, TheEntryPointMakesAnAgentOnlyOnWatchCompanionHardware) {
  // Overrides the true that SetUp stored.
  ASSERT_TRUE(platform::device::setBoolAnswer(platform::device::kPropertyWatchCompanion, false));
  init_proximity_module();
  clock.runUntilIdle();
  // The slot belongs to the process, not to the fixture, so this holds only while no earlier test
  // has called the entry point on supported hardware.
  EXPECT_EQ(PPEASharedEventAgent(), nullptr);

  ASSERT_TRUE(platform::device::setBoolAnswer(platform::device::kPropertyWatchCompanion, true));
  init_proximity_module();
  clock.runUntilIdle();
  // Holding the first agent keeps its address in use, so the second one cannot be allocated there
  // and the last comparison is meaningful.
  auto first = PPEASharedEventAgent();
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(first->observesInstalls());
  EXPECT_NE(first->layoutMonitor(), nullptr) << "no companion app in the catalogue: layouts are watched from the start";
  init_proximity_module();
  clock.runUntilIdle();
  EXPECT_NE(PPEASharedEventAgent(), first) << "a second call replaces the agent";
}

}  // namespace
}  // namespace nearlet
