/*
 * Drives the system monitor with canned pairing and install-list answers and checks what it
 * derives, which observer calls it makes and in which order. The ZelmodInstalledApps tests call
 * derive() directly; the fixture tests build a monitor from three callbacks (paired list, sleep,
 * install list), and a manual clock runs queued work when told to. Watcher writes the callbacks
 * into one list, so tests compare whole call sequences and clear the list between phases. The
 * callbacks read the fixture's fields when called, so a test changes those fields before it pokes
 * the monitor.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "daemons/app-connectivity/daemon/ZelmodSystemMonitor.h"
#include "daemons/app-install/client/BXLDeviceConnectionService.h"
#include "platform/apps/RHVApplicationStateMonitor.h"
#include "platform/dispatch/ManualClock.h"
#include "platform/notify/Notify.h"

namespace zelmod {
namespace {

using platform::Dictionary;
using platform::Value;

// One entry of the install daemon's list, as it answers for a wrist app.
Value entry(const std::string& phoneApp, std::int64_t version, std::uint64_t status, const std::string& uniqueID = "") {
  Dictionary d{{"MNContainerAppBundleId", Value(phoneApp)},
               {"TVTivolenVersion", Value(version)},
               {braxil::kBXLInstallStatusKey, Value(status)}};
  // An empty uniqueID leaves the key out altogether, which gives the tests an installed app
  // without an install ID.
  if (!uniqueID.empty()) d.set("MNApplicationUniqueID", Value(uniqueID));
  // The extension follows from the phone app: com.example.tally gives
  // com.example.tally.wrist.extension.
  d.set("MNPluginBundleIdKey", Value(phoneApp + ".wrist.extension"));
  return Value(std::move(d));
}

// The install daemon writes the framework version as text and names the extension.
TEST(ZelmodInstalledAppsTest, AVersionGivenAsTextCountsByItsMajorNumberAndTheExtensionIsMapped) {
  // Unlike entry(), this gives the version as a string and can leave the extension out. The status
  // stays the same for all, so the cases below differ by version and extension alone.
  auto textEntry = [](const std::string& phoneApp, const std::string& version, const std::string& extension) {
    Dictionary d{{"MNContainerAppBundleId", Value(phoneApp)},
                 {"TVTivolenVersion", Value(version)},
                 {braxil::kBXLInstallStatusKey, Value(std::uint64_t{braxil::kBXLInstallStatusNotInstalled})}};
    if (!extension.empty()) d.set("MNPluginBundleIdKey", Value(extension));
    return Value(std::move(d));
  };
  const Dictionary information{
      {"com.example.kite.wrist", textEntry("com.example.kite", "2.0", "com.example.kite.wrist.extension")},
      {"com.example.reel.wrist", textEntry("com.example.reel", "11.4", "")},
      {"com.example.first.wrist", textEntry("com.example.first", "1.0", "com.example.first.extension")},
      {"com.example.odd.wrist", textEntry("com.example.odd", "two", "com.example.odd.extension")},
      {"com.example.dots.wrist", textEntry("com.example.dots", "3x", "com.example.dots.extension")},
      {"com.example.blank.wrist", textEntry("com.example.blank", "", "com.example.blank.extension")},
  };
  const auto apps = ZelmodInstalledApps::derive(information);
  // The major number is compared as a number and has to be at least 2: "2.0" and "11.4" count,
  // though "11.4" would sort before "2.0" as text. "1.0" is too old, and "two", "3x" and the blank
  // give no usable version.
  EXPECT_EQ(apps.containingWatchApp, (std::set<std::string>{"com.example.kite", "com.example.reel"}));
  // The reel app counts as having a wrist app but named no extension, so it has no pair here.
  EXPECT_EQ(apps.extensionBundleIDByApp,
            (std::map<std::string, std::string>{{"com.example.kite", "com.example.kite.wrist.extension"}}));
}

TEST(ZelmodInstalledAppsTest, OnlyNewerWristAppsOfPlainPhoneAppsCountAndOnlyInstalledOnesHaveAnInstallID) {
  // Each entry spoils at most one condition. A phone app that is no plain bundle identifier
  // ("../../etc") and an entry that is no dictionary are dropped without disturbing the rest.
  Dictionary information{
      {"com.example.old.wrist", entry("com.example.old", 1, braxil::kBXLInstallStatusInstalled, "aa-1")},
      {"com.example.pending.wrist", entry("com.example.pending", 2, braxil::kBXLInstallStatusInstallPending, "bb-2")},
      {"com.example.lower.wrist", entry("com.example.lower", 2, braxil::kBXLInstallStatusInstalled, "c0ffee-3a")},
      {"com.example.always.wrist", entry("com.example.always", 3, braxil::kBXLInstallStatusAlwaysInstalled, "DD-4")},
      {"com.example.noid.wrist", entry("com.example.noid", 2, braxil::kBXLInstallStatusInstalled)},
      {"com.example.removed.wrist", entry("com.example.removed", 2, braxil::kBXLInstallStatusNotInstalled, "EE-5")},
      {"com.example.sneaky.wrist", entry("../../etc", 2, braxil::kBXLInstallStatusInstalled, "FF-6")},
      {"com.example.broken.wrist", Value(std::string("not an entry"))},
  };
  // Without the older key the companion key names the phone app.
  information.set("com.example.other.wrist",
                  Value(Dictionary{{braxil::kBXLCompanionAppKey, Value(std::string("com.example.other"))},
                                   {"TVTivolenVersion", Value(std::int64_t{2})},
                                   {braxil::kBXLInstallStatusKey, Value(std::uint64_t{1})}}));
  const auto apps = ZelmodInstalledApps::derive(information);
  // The install status plays no part in this set: the pending and the removed app are both in it.
  // Of the nine entries, old falls out by its version, and sneaky and broken by their form, which
  // leaves six.
  EXPECT_EQ(apps.containingWatchApp, (std::set<std::string>{"com.example.always", "com.example.lower", "com.example.noid",
                                                            "com.example.other", "com.example.pending",
                                                            "com.example.removed"}));
  // Being in this set takes both an installed status and an install ID: noid has the status
  // without the ID, removed has the ID without the status, and both stay out.
  EXPECT_EQ(apps.withWatchAppInstalled, (std::set<std::string>{"com.example.always", "com.example.lower"}));
  // Install IDs come out in upper case, so "c0ffee-3a" in the list is "C0FFEE-3A" here.
  EXPECT_EQ(apps.uniqueInstallIDByApp,
            (std::map<std::string, std::string>{{"com.example.always", "DD-4"}, {"com.example.lower", "C0FFEE-3A"}}));
  // The wrist app's identifier is the key of its entry in the list, and it is known before the app
  // is installed.
  EXPECT_EQ(apps.watchAppBundleIDByApp.at("com.example.pending"), "com.example.pending.wrist");
}

// Records each observer callback as a short string in order of arrival, with the bundle ID
// appended where the callback carries one.
class Watcher : public ZelmodSystemObserver {
 public:
  void systemObserverInitialSetUpComplete() override {
    calls.push_back("setup");
    if (onSetUp) onSetUp();
  }
  // Runs inside the set-up callback, so a test can see what the monitor knows at that very moment
  // and not after the queue has drained. It may stay empty.
  std::function<void()> onSetUp;
  void systemObserverInstalledApplicationsChanged() override { calls.push_back("apps"); }
  void systemObserverWatchAppsInstalledChanged() override { calls.push_back("installed"); }
  void systemObserverActiveDeviceSwitchStarted() override { calls.push_back("switch"); }
  void systemObserverPairedListChanged() override { calls.push_back("paired"); }
  void systemObserverAppDidSuspendForBundleID(const std::string& id) override { calls.push_back("suspend " + id); }
  void systemObserverAppDidTerminateForBundleID(const std::string& id) override { calls.push_back("terminate " + id); }
  void systemObserverProcessStateChangedForBundleID(const std::string& id) override { calls.push_back("state " + id); }
  std::vector<std::string> calls;
};

// Gives each test its own device root, notification centre and clock, and holds the fields that
// steer the monitor's callbacks: pairing_, answer_ and failures_.
class ZelmodSystemMonitorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = std::filesystem::temp_directory_path() / ("zelmod-monitor-" + platform::Uuid::random().string());
    std::filesystem::create_directories(root_);
    // The old value is copied into a string because the pointer from getenv may not survive the
    // setenv below. An empty optional means the variable was not set, and TearDown then unsets it.
    if (const char* old = std::getenv("DEVICE_ROOT")) oldRoot_ = old;
    setenv("DEVICE_ROOT", root_.c_str(), 1);
    center_ = platform::notify::useInProcess();
  }
  void TearDown() override {
    platform::notify::setCenter(nullptr);
    oldRoot_ ? (void)setenv("DEVICE_ROOT", oldRoot_->c_str(), 1) : (void)unsetenv("DEVICE_ROOT");
    // With an error_code, remove_all reports a failure there and does not throw out of TearDown.
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  // Builds a monitor and runs its start-up until nothing is queued, retries included, so a test
  // sees the settled state. The sleep callback only notes the seconds asked for, which keeps the
  // retries from slowing the tests.
  std::shared_ptr<ZelmodSystemMonitor> start(bool paired) {
    auto monitor = ZelmodSystemMonitor::create(
        [this, paired] {
          ZelmodPairedList list;
          // Without pairing the answer is still a success that holds a default list: having no
          // device is a normal state and not an error.
          if (paired) {
            list.paired = true;
            list.pairingID = pairing_;
            list.pairedDevicesPairingIDs = {kFirst, kSecond};
          }
          return platform::Result<ZelmodPairedList>(list);
        },
        [this](double seconds) { sleeps_.push_back(seconds); },
        [this]() -> platform::Result<Dictionary> {
          ++asked_;
          // Counts down the refusals: with failures_ at 2, the first two calls fail and the third
          // gets answer_.
          if (failures_ > 0) {
            --failures_;
            return platform::Error::withDescription("com.orvek.braxild", 28, "no state yet");
          }
          return answer_;
        });
    // The observer is added before start(), so that it cannot miss the set-up call.
    monitor->addObserver(watcher_);
    // onSetUp may use this pointer while start() is still running here, when the test's own
    // variable has not been assigned yet.
    started_ = monitor;
    monitor->start();
    clock_.runUntilIdle();
    return monitor;
  }

  static constexpr const char* kFirst = "7A1C0E2B-3D4F-4A5B-8C6D-9E0F1A2B3C4D";
  static constexpr const char* kSecond = "0B9E4C21-6D1A-4F3E-9A2B-5C8D7E6F1A0B";
  // The paired-list callback reads this at each call, so assigning kSecond makes the registry
  // answer with the other device.
  std::string pairing_ = kFirst;
  platform::dispatch::testing::ManualClock clock_;
  std::filesystem::path root_;
  std::optional<std::string> oldRoot_;
  std::shared_ptr<platform::notify::InProcessCenter> center_;
  std::shared_ptr<Watcher> watcher_ = std::make_shared<Watcher>();
  // Both apps have a wrist app, but only tally is installed and has an ID, so the two sets the
  // monitor keeps differ from the beginning.
  Dictionary answer_{{"com.example.tally.wrist", entry("com.example.tally", 2, braxil::kBXLInstallStatusInstalled, "ab12")},
                     {"com.example.notes.wrist", entry("com.example.notes", 2, braxil::kBXLInstallStatusInstallPending)}};
  std::shared_ptr<ZelmodSystemMonitor> started_;  // the last started, already while it starts
  // failures_ is how many refusals are still to come; asked_ counts each request, the refused ones
  // included.
  int failures_ = 0, asked_ = 0;
  std::vector<double> sleeps_;
};

TEST_F(ZelmodSystemMonitorTest, TheWristAppsFollowTheSetUpAndTheInstallIDIsThatOfAnInstalledApp) {
  failures_ = 2;  // the install daemon is still starting
  // The set-up is complete only once the wrist apps are known.
  std::set<std::string> atSetUp;
  watcher_->onSetUp = [&] { atSetUp = started_->tavrixApplicationsContainingWatchApp(); };
  auto monitor = start(true);
  EXPECT_EQ(atSetUp, (std::set<std::string>{"com.example.notes", "com.example.tally"}));
  // The set-up call comes first, and the two change calls follow it even though the apps were
  // already readable during set-up.
  EXPECT_EQ(watcher_->calls, (std::vector<std::string>{"setup", "apps", "installed"}));
  // Two refusals cost two waits, the second twice as long as the first; the third request is
  // answered.
  EXPECT_EQ(sleeps_, (std::vector<double>{1, 2}));
  EXPECT_EQ(monitor->tavrixApplicationsContainingWatchApp(),
            (std::set<std::string>{"com.example.notes", "com.example.tally"}));
  EXPECT_EQ(monitor->appInstallationIDForBundleID("com.example.tally"), "AB12");
  EXPECT_EQ(monitor->appInstallationIDForBundleID("com.example.notes"), std::nullopt);
  // One app goes by three names: the phone app, its wrist app and the wrist app's extension.
  EXPECT_EQ(monitor->usagePredictionIdentifiersForBundleID("com.example.tally"),
            (std::set<std::string>{"com.example.tally", "com.example.tally.wrist", "com.example.tally.wrist.extension"}));
  EXPECT_EQ(monitor->extensionBundleIDForCompanionAppID("com.example.notes"), "com.example.notes.wrist.extension");
  EXPECT_NE(monitor->state().find("Tavrix App Bundle ID To Extension Bundle ID: {com.example.notes = "
                                  "com.example.notes.wrist.extension, "),
            std::string::npos)
      << monitor->state();
  EXPECT_EQ(monitor->usagePredictionIdentifiersForBundleID("com.example.none"), std::nullopt)
      << "an app without a wrist app has no identifiers, and its sends are refused";

  // The notes app's wrist app lands: only the installed set changed.
  watcher_->calls.clear();
  // Version and extension stay as they were and only status and ID change, so the set of apps that
  // have a wrist app is equal to the old one and "apps" is not called.
  answer_.set("com.example.notes.wrist", entry("com.example.notes", 2, braxil::kBXLInstallStatusInstalled, "cd34"));
  monitor->retrieveInstalledApps();
  clock_.runUntilIdle();
  EXPECT_EQ(watcher_->calls, (std::vector<std::string>{"installed"}));
  EXPECT_EQ(monitor->appInstallationIDForBundleID("com.example.notes"), "CD34");

  // An answer that never comes keeps what was known.
  watcher_->calls.clear();
  failures_ = 5;
  monitor->retrieveInstalledApps();
  clock_.runUntilIdle();
  EXPECT_TRUE(watcher_->calls.empty());
  // Both are still there: tally from the first answer and notes from the second.
  EXPECT_EQ(monitor->tavrixApplicationsWithWatchAppInstalled().size(), 2u);
}

TEST_F(ZelmodSystemMonitorTest, WithoutAPairedDeviceTheInstallDaemonIsNotAsked) {
  auto monitor = start(false);
  // Refused requests would count here too, so zero means the callback was not called at all.
  // Set-up completes all the same.
  EXPECT_EQ(asked_, 0);
  EXPECT_EQ(watcher_->calls, (std::vector<std::string>{"setup"}));
  EXPECT_TRUE(monitor->tavrixApplicationsContainingWatchApp().empty());
}

// Interest in an application's state is counted, and the list handed to the state
// monitor never becomes empty (which would watch every application).
TEST_F(ZelmodSystemMonitorTest, MonitoringIsCountedAndThePlaceholderStays) {
  auto monitor = start(true);
  const std::string placeholder = ZelmodSystemMonitor::kPlaceholderBundleID;
  monitor->startMonitoringBundleID(std::string("com.example.tally"));
  monitor->startMonitoringBundleID(std::string("com.example.tally"));
  monitor->stopMonitoringBundleID(std::string("com.example.tally"));
  monitor->stopMonitoringBundleID(std::string("com.example.never"));
  monitor->startMonitoringBundleID(std::nullopt);
  // Two starts and one stop leave tally at 1. Stopping an app that was not started adds no entry,
  // and a start without an ID changes nothing.
  EXPECT_EQ(monitor->monitoredBundleIDs(), (std::map<std::string, int>{{placeholder, 1}, {"com.example.tally", 1}}));
  monitor->stopMonitoringBundleID(std::string("com.example.tally"));
  // One stop more than there were starts: the entry is already gone, and the extra stop neither
  // brings it back with a negative count nor touches the placeholder.
  monitor->stopMonitoringBundleID(std::string("com.example.tally"));
  EXPECT_EQ(monitor->monitoredBundleIDs(), (std::map<std::string, int>{{placeholder, 1}}));
  EXPECT_NE(monitor->state().find("Monitored Bundle IDs: {" + placeholder + " = 1}"), std::string::npos) << monitor->state();
}

TEST_F(ZelmodSystemMonitorTest, AnApplicationStateReachesTheObserversAsItsKind) {
  auto monitor = start(true);
  struct Case {
    std::int64_t state;
    std::vector<std::string> calls;
  };
  // States 1 and 2 make a call of their own before the general "state" call; 8 and 4 make the
  // general call alone.
  for (const Case& c : {Case{1, {"terminate com.example.tally", "state com.example.tally"}},
                        Case{2, {"suspend com.example.tally", "state com.example.tally"}},
                        Case{8, {"state com.example.tally"}}, Case{4, {"state com.example.tally"}}}) {
    watcher_->calls.clear();
    monitor->handleApplicationStateChange(
        Dictionary{{platform::apps::kRHVApplicationStateDisplayIDKey, Value(std::string("com.example.tally"))},
                   {platform::apps::kRHVApplicationStateKey, Value(c.state)}});
    EXPECT_EQ(watcher_->calls, c.calls) << c.state;
  }
  watcher_->calls.clear();
  // Without a bundle ID there is no application to report on, so the change is dropped although
  // its state is one that has its own call.
  monitor->handleApplicationStateChange(Dictionary{{platform::apps::kRHVApplicationStateKey, Value(std::int64_t{1})}});
  EXPECT_TRUE(watcher_->calls.empty());
}

// The link's switch signal starts a switch and a new set-up, unless the registry's change
// already made the link's device the active one.
TEST_F(ZelmodSystemMonitorTest, TheLinksSwitchStartsOneSwitchAndTheRegistrysEarlierOneAbsorbsIt) {
  auto monitor = start(true);
  watcher_->calls.clear();
  // Makes the later check for an empty map mean something: there was content for the reset to
  // clear.
  ASSERT_FALSE(monitor->tavrixAppBundleIDToExtensionBundleID().empty());

  // The link first: reset, the switch, and the set-up with the registry's new device (the
  // wrist apps read again; which are installed was kept through the reset).
  pairing_ = kSecond;
  // pairing_ names the new device before the signal arrives, because the new set-up asks for the
  // paired list again and takes the active device from that answer.
  monitor->handleSwitchStartedByRVX(std::string(kSecond));
  // Checked before the clock runs: the reset takes effect within the call, while the new set-up
  // still waits in the queue.
  EXPECT_FALSE(monitor->initialSetUpComplete());
  // Content arriving meanwhile still finds its app's wrist app; the extension map waits for
  // the new set-up.
  EXPECT_TRUE(monitor->companionAppHasWatchApp("com.example.tally"));
  EXPECT_TRUE(monitor->tavrixAppBundleIDToExtensionBundleID().empty());
  clock_.runUntilIdle();
  // There is no "installed" call, since the installed set kept through the reset equals the one
  // read again.
  EXPECT_EQ(watcher_->calls, (std::vector<std::string>{"switch", "setup", "apps"}));
  EXPECT_EQ(monitor->pairingID(), std::string(kSecond));
  // The registry's own signal for it then finds nothing new; the link's repeat is absorbed.
  watcher_->calls.clear();
  // The device named here is already the active one, so the signal starts no switch and leaves the
  // finished set-up alone.
  monitor->handleSwitchStartedByRVX(std::string(kSecond));
  clock_.runUntilIdle();
  EXPECT_TRUE(watcher_->calls.empty());
  EXPECT_TRUE(monitor->initialSetUpComplete());
}

}  // namespace
}  // namespace zelmod
