#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "daemons/app-connectivity/daemon/ZelmodSystemMonitor.h"
#include "daemons/app-install/client/BXLDeviceConnectionService.h"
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
  if (!uniqueID.empty()) d.set("MNApplicationUniqueID", Value(uniqueID));
  return Value(std::move(d));
}

TEST(ZelmodInstalledAppsTest, OnlyNewerWristAppsOfPlainPhoneAppsCountAndOnlyInstalledOnesHaveAnInstallID) {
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
  EXPECT_EQ(apps.containingWatchApp, (std::set<std::string>{"com.example.always", "com.example.lower", "com.example.noid",
                                                            "com.example.other", "com.example.pending",
                                                            "com.example.removed"}));
  EXPECT_EQ(apps.withWatchAppInstalled, (std::set<std::string>{"com.example.always", "com.example.lower"}));
  EXPECT_EQ(apps.uniqueInstallIDByApp,
            (std::map<std::string, std::string>{{"com.example.always", "DD-4"}, {"com.example.lower", "C0FFEE-3A"}}));
  EXPECT_EQ(apps.watchAppBundleIDByApp.at("com.example.pending"), "com.example.pending.wrist");
}

class Watcher : public ZelmodSystemObserver {
 public:
  void systemObserverInitialSetUpComplete() override { calls.push_back("setup"); }
  void systemObserverInstalledApplicationsChanged() override { calls.push_back("apps"); }
  void systemObserverWatchAppsInstalledChanged() override { calls.push_back("installed"); }
  std::vector<std::string> calls;
};

class ZelmodSystemMonitorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = std::filesystem::temp_directory_path() / ("zelmod-monitor-" + platform::Uuid::random().string());
    std::filesystem::create_directories(root_);
    if (const char* old = std::getenv("DEVICE_ROOT")) oldRoot_ = old;
    setenv("DEVICE_ROOT", root_.c_str(), 1);
    center_ = platform::notify::useInProcess();
  }
  void TearDown() override {
    platform::notify::setCenter(nullptr);
    oldRoot_ ? (void)setenv("DEVICE_ROOT", oldRoot_->c_str(), 1) : (void)unsetenv("DEVICE_ROOT");
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  std::shared_ptr<ZelmodSystemMonitor> start(bool paired) {
    auto monitor = ZelmodSystemMonitor::create(
        [paired] {
          ZelmodPairedList list;
          if (paired) {
            list.paired = true;
            list.pairingID = "7A1C0E2B-3D4F-4A5B-8C6D-9E0F1A2B3C4D";
            list.pairedDevicesPairingIDs = {*list.pairingID};
          }
          return platform::Result<ZelmodPairedList>(list);
        },
        [this](double seconds) { sleeps_.push_back(seconds); },
        [this]() -> platform::Result<Dictionary> {
          ++asked_;
          if (failures_ > 0) {
            --failures_;
            return platform::Error::withDescription("com.orvek.braxild", 28, "no state yet");
          }
          return answer_;
        });
    monitor->addObserver(watcher_);
    monitor->start();
    clock_.runUntilIdle();
    return monitor;
  }

  platform::dispatch::testing::ManualClock clock_;
  std::filesystem::path root_;
  std::optional<std::string> oldRoot_;
  std::shared_ptr<platform::notify::InProcessCenter> center_;
  std::shared_ptr<Watcher> watcher_ = std::make_shared<Watcher>();
  Dictionary answer_{{"com.example.tally.wrist", entry("com.example.tally", 2, braxil::kBXLInstallStatusInstalled, "ab12")},
                     {"com.example.notes.wrist", entry("com.example.notes", 2, braxil::kBXLInstallStatusInstallPending)}};
  int failures_ = 0, asked_ = 0;
  std::vector<double> sleeps_;
};

TEST_F(ZelmodSystemMonitorTest, TheWristAppsFollowTheSetUpAndTheInstallIDIsThatOfAnInstalledApp) {
  failures_ = 2;  // the install daemon is still starting
  auto monitor = start(true);
  EXPECT_EQ(watcher_->calls, (std::vector<std::string>{"setup", "apps", "installed"}));
  EXPECT_EQ(sleeps_, (std::vector<double>{1, 2}));
  EXPECT_EQ(monitor->tavrixApplicationsContainingWatchApp(),
            (std::set<std::string>{"com.example.notes", "com.example.tally"}));
  EXPECT_EQ(monitor->appInstallationIDForBundleID("com.example.tally"), "AB12");
  EXPECT_EQ(monitor->appInstallationIDForBundleID("com.example.notes"), std::nullopt);
  EXPECT_EQ(monitor->usagePredictionIdentifiersForBundleID("com.example.tally"),
            (std::set<std::string>{"com.example.tally", "com.example.tally.wrist"}));
  EXPECT_EQ(monitor->usagePredictionIdentifiersForBundleID("com.example.none"), (std::set<std::string>{"com.example.none"}));

  // The notes app's wrist app lands: only the installed set changed.
  watcher_->calls.clear();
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
  EXPECT_EQ(monitor->tavrixApplicationsWithWatchAppInstalled().size(), 2u);
}

TEST_F(ZelmodSystemMonitorTest, WithoutAPairedDeviceTheInstallDaemonIsNotAsked) {
  auto monitor = start(false);
  EXPECT_EQ(asked_, 0);
  EXPECT_EQ(watcher_->calls, (std::vector<std::string>{"setup"}));
  EXPECT_TRUE(monitor->tavrixApplicationsContainingWatchApp().empty());
}

}  // namespace
}  // namespace zelmod
