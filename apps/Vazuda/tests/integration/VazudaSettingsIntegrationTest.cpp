// My Watch's settings against real processes on a private bus: the registry daemon with
// the paired watch, the link service, wrist-sim as the watch, the synced-preferences
// service and the update relay kelvad (both started by the bus on demand), and an asset
// server on loopback with the update's release notes. The app runs in-process on the
// testing driver, which waits for the daemons' answers in real time.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <string_view>

#include "apps/Vazuda/registry/ZRAppRegistry.h"
#include "apps/Vazuda/settings-host/TRVApplicationLinkCell.h"
#include "apps/Vazuda/settings-host/TRVBackgroundAppRefreshController.h"
#include "apps/Vazuda/settings-host/TRVDisplayAndBrightnessController.h"
#include "apps/Vazuda/settings-host/TRVGeneralSettingsController.h"
#include "apps/Vazuda/registry/TRVInstallService.h"
#include "apps/Vazuda/settings-host/TRVKivraOrientationController.h"
#include "apps/Vazuda/settings-host/TRVMarionelApps.h"
#include "apps/Vazuda/settings-host/TRVMirroredSettingsControllers.h"
#include "apps/Vazuda/settings-host/TRVNotificationsDataSource.h"
#include "apps/Vazuda/settings-host/TRVRootListApps.h"
#include "apps/Vazuda/settings-host/TRVSOSSettingsController.h"
#include "apps/Vazuda/settings-host/TRVSoftwareUpdateController.h"
#include "apps/Vazuda/settings-host/TRVSoundsController.h"
#include "apps/Vazuda/settings-host/TRVWristRaiseController.h"
#include "apps/Vazuda/shell/TRVPreferencesAppController.h"
#include "apps/Vazuda/shell/TRVSettingsListController.h"
#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"
#include "platform/appcatalog/ZARApplicationWorkspace.h"
#include "platform/base/UserDefaults.h"
#include "platform/device/ProfileConnection.h"
#include "platform/device/UnlockManager.h"
#include "platform/ipc/Listener.h"
#include "platform/ipc/Service.h"
#include "platform/settings/PSBundleRows.h"
#include "platform/settings/ZPSDomainAccessor.h"
#include "platform/messaging/LinkConnection.h"
#include "platform/pairedunlock/PUConnection.h"
#include "platform/settings/PSHost.h"
#include "platform/softwareupdate/SUAssetCatalogue.h"
#include "platform/softwareupdate/testing/AssetServerFixture.h"
#include "platform/testing/ChildProcess.h"
#include "platform/testing/HttpsServer.h"
#include "platform/ui/testing/Driver.h"
#include "tests/integration/IntegrationHelpers.h"
#include "tests/integration/PairedForSync.h"

namespace vazuda {
namespace {

namespace fs = std::filesystem;
namespace su = platform::softwareupdate;
namespace reg = platform::registry;
using platform::Value;
using quellind::testing::eventually;

constexpr double kWait = 60.0;

// The pane bundles' copies this process installed, in a folder only its owner writes;
// removed when the process ends.
class InstalledPanes {
 public:
  ~InstalledPanes() {
    std::error_code ignored;
    if (!root_.empty()) fs::remove_all(root_, ignored);
  }
  // The copy of the built bundle, made at the first call for the name.
  fs::path copy(const fs::path& built, const std::string& name) {
    std::lock_guard lock(mutex_);
    if (root_.empty()) {
      std::string pattern = (fs::temp_directory_path() / "vazuda-panes-XXXXXX").string();
      if (!::mkdtemp(pattern.data())) throw std::runtime_error("no folder for the pane bundles");
      root_ = pattern;
    }
    const fs::path copy = root_ / (name + ".bundle");
    if (!fs::exists(copy)) {
      fs::copy(built, copy, fs::copy_options::recursive);
      for (const auto& entry : fs::recursive_directory_iterator(copy)) {
        fs::permissions(entry.path(), fs::perms::group_write | fs::perms::others_write, fs::perm_options::remove);
      }
      fs::permissions(copy, fs::perms::group_write | fs::perms::others_write, fs::perm_options::remove);
    }
    return copy;
  }

 private:
  std::mutex mutex_;
  fs::path root_;
};

InstalledPanes& installedPanes() {
  static InstalledPanes panes;
  return panes;
}

class VazudaSettingsIntegrationTest : public quellind::testing::LinkServiceBusTest {
 protected:
  void SetUp() override {
    setenv("LOG_FILE", "1", 1);
    LinkServiceBusTest::SetUp();
    if (HasFatalFailure()) return;
    prefsStore_ = platform::files::deviceRoot() / "wrist-prefs";
    ASSERT_TRUE(wrist_.startPaired({WRIST_SIM_PATH, "--no-radio", "--host-name", "wren", "--name", "Wren", "-x",
                                    "prefs store " + prefsStore_.string()},
                                   kWait))
        << wrist_.process.readyLine();
    store_ = platform::files::deviceRoot() / "pairings" / wrist_.pairingID.string();
    reg::ZRDevicePropertyDiffs properties;
    properties[reg::ZRDevicePropertySystemBuildVersion] = reg::ZRDevicePropertyDiffType::set(Value("20S10"));
    properties[reg::ZRDevicePropertySystemVersion] = reg::ZRDevicePropertyDiffType::set(Value("6.0"));
    ASSERT_NO_FATAL_FAILURE(quellind::testing::pairWithInitialSyncDone(registry_, wrist_.pairingID, wrist_.bluetoothID,
                                                                       "Wren", store_, std::move(properties)));
    // Completing the switch to the watch ends any kelvad; the pane starts one after it.
    ASSERT_TRUE(eventually([&] { return logOf("quellind").find("No process kelvad to kill") != std::string::npos; }, kWait));

    server_.emplace(certificate_);
    assets_.emplace(platform::files::devicePath("/srv/assets"));
    ASSERT_TRUE(assets_->addDocumentation("DOC-7", "Wren", "Kivra 7.1", "<p>Calmer mornings</p>"));
    ASSERT_TRUE(assets_->writeCatalogue());
    server_->serveDirectory("/", assets_->root());
    ASSERT_TRUE(certificate_.writeAnchor(platform::files::devicePath("/var/anchors/assets.pem")).ok());
    auto& defaults = platform::UserDefaults::shared();
    ASSERT_TRUE(defaults.setAppValue(su::kSUAssetServerURLKey, Value(server_->url("/")), su::kSUSettingsDomain).ok());
    ASSERT_TRUE(defaults.setAppValue(su::kSUAssetServerCAFileKey, Value("/var/anchors/assets.pem"), su::kSUSettingsDomain).ok());
    ASSERT_TRUE(defaults.synchronize(su::kSUSettingsDomain).ok());
    ASSERT_EQ(wrist_.command("update offer 7.1 21S100 DOC-7"), "ok");

    platform::messaging::LinkConnection::setCurrent(platform::messaging::LinkConnection::current());
    ZRAppRegistry::resetSharedInstance();
    driver_ = std::make_unique<platform::ui::testing::AppDriver>();
    // The phone's radios are on, as on a phone in use: no get-connected alert.
    platform::settings::PSSetBluetoothEnabled(true);
    TRVPreferencesAppController::registerClass();
    driver_->launch(kTRVPreferencesAppControllerClass, kTRVPreferencesAppControllerClass);
    app_ = TRVPreferencesAppController::shared();
    ASSERT_TRUE(app_);
    ASSERT_TRUE(driver_->runUntil([&] { return app_->activeWatch() != nullptr; }, kWait)) << "the app never saw the watch";
  }

  void TearDown() override {
    app_.reset();
    driver_.reset();
    ZRAppRegistry::resetSharedInstance();
    for (const char* path : {KELVAD_PATH, VESKPREFSYNCD_PATH, BRAXILD_PATH}) {
      if (auto pid = platform::testing::findProcessOnThisBus(path); pid > 0) ::kill(pid, SIGKILL);
    }
    registry_.reset();
    stopAll({&wrist_});
    server_.reset();
    LinkServiceBusTest::TearDown();
    unsetenv("LOG_FILE");
  }

  static std::string logOf(const std::string& name) {
    auto data = platform::files::readFile(platform::files::devicePath("/var/log/" + name + ".log"));
    return data.ok() ? std::string(data->begin(), data->end()) : std::string();
  }
  platform::ui::UIViewController* open(const std::string& url) {
    app_->processURL(url, false);
    driver_->finishTransitions();
    return app_->settingsController()->viewControllers().back().get();
  }
  bool waitFor(const std::function<bool()>& done) { return driver_->runUntil(done, kWait); }
  // A pane bundle installed as the app finds it, in a folder only its owner writes.
  //
  // The process keeps every bundle it opened, by its resolved path, for its whole life,
  // and a pane finds its own resources by its identifier among them. Each test has a
  // device root of its own, removed at its end: a copy made inside it would leave the
  // next test's pane answered by the previous test's bundle, whose files are gone. So
  // the pane is copied once per process, outside every device root, and each test's
  // settings folder links to that copy, which resolves to the one path a real phone's
  // pane keeps for the app's life.
  static void installPane(const fs::path& built, const std::string& name) {
    const fs::path folder = platform::files::devicePath(platform::settings::kPSWatchAppSettingsBundlesFolder);
    fs::create_directories(folder);
    fs::create_directory_symlink(installedPanes().copy(built, name), folder / (name + ".bundle"));
    for (const auto& entry : fs::recursive_directory_iterator(platform::files::deviceRoot() / "System")) {
      fs::permissions(entry.path(), fs::perms::group_write | fs::perms::others_write, fs::perm_options::remove);
    }
    fs::permissions(platform::files::deviceRoot() / "System", fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
  }
  // Opens a pane bundle from its row on the top-level list.
  platform::settings::PSListController* openPaneRow(const std::string& rowID) {
    app_->popToTopLevelSettingsAnimated(false);
    driver_->finishTransitions();
    auto root = app_->settingsController()->viewControllers().front();
    auto* list = dynamic_cast<platform::settings::PSListController*>(root.get());
    EXPECT_TRUE(list);
    if (!list) return nullptr;
    list->reloadSpecifiers();
    auto row = list->specifierForID(rowID);
    EXPECT_TRUE(row) << "no row " << rowID;
    if (!row) return nullptr;
    list->tableViewDidSelectRowAtIndexPath(*list->table(), *list->indexPathForSpecifier(*row));
    driver_->finishTransitions();
    auto* pane = dynamic_cast<platform::settings::PSListController*>(app_->settingsController()->viewControllers().back().get());
    EXPECT_TRUE(pane);
    return pane;
  }
  std::string prefs(const std::string& domain) const { return wrist_.command("prefs " + domain); }
  std::string dump() const { return wrist_.command("update status") + "\n--- kelvad\n" + logOf("kelvad").substr(0, 20000); }

  quellind::testing::Wrist wrist_;
  fs::path prefsStore_, store_;
  std::shared_ptr<reg::ZRPairedDeviceRegistry> registry_;
  platform::testing::TestCertificate certificate_ = platform::testing::TestCertificate::selfSigned("IP:127.0.0.1");
  std::optional<platform::testing::HttpsServer> server_;
  std::optional<su::testing::AssetServerFixture> assets_;
  std::unique_ptr<platform::ui::testing::AppDriver> driver_;
  std::shared_ptr<TRVPreferencesAppController> app_;
};

TEST_F(VazudaSettingsIntegrationTest, AnOrientationChoiceReachesTheWatchAsExactlyTheKeyWritten) {
  auto* pane = dynamic_cast<TRVKivraOrientationController*>(open("vazuda:root=GENERAL_LINK&path=ORIENTATION_LINK"));
  ASSERT_TRUE(pane);
  auto path = pane->indexPathForSpecifier(*pane->specifierForID("RIGHT_HAND_ID"));
  ASSERT_TRUE(path);
  pane->tableViewDidSelectRowAtIndexPath(*pane->table(), *path);
  ASSERT_TRUE(waitFor([&] { return prefs(kTRVWatchDomain).find("wornOnRightArm=true") != std::string::npos; }))
      << prefs(kTRVWatchDomain);
  EXPECT_EQ(prefs(kTRVWatchDomain).rfind("ok count=1 ", 0), 0u) << prefs(kTRVWatchDomain);
  // The General list names the wrist now chosen.
  app_->popToTopLevelSettingsAnimated(false);
  auto* general = dynamic_cast<TRVGeneralSettingsController*>(open("vazuda:root=GENERAL_LINK"));
  ASSERT_TRUE(general);
  EXPECT_EQ(general->specifierForID(kTRVOrientationSpecifierID)->performGetter(), Value("Right Wrist"));
}

TEST_F(VazudaSettingsIntegrationTest, HoldingTheSideButtonSwitchedOffReachesTheWatchAsExactlyItsKey) {
  auto* pane = dynamic_cast<TRVSOSVazudaSettingsAddContactViewController*>(
      open(std::string("vazuda:root=GENERAL_LINK&path=") + kTRVSOSSpecifierID));
  ASSERT_TRUE(pane);
  auto row = pane->specifierForID("LONG_PRESS_TRIGGERS_SOS_ID");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->performGetter(), Value(true));
  row->performSetter(Value(false));
  ASSERT_TRUE(waitFor([&] { return prefs(kTRVSOSDomain).find("longPressTriggersEmergencySOS=false") != std::string::npos; }))
      << prefs(kTRVSOSDomain);
  EXPECT_EQ(prefs(kTRVSOSDomain).rfind("ok count=1 ", 0), 0u) << prefs(kTRVSOSDomain);
}

TEST_F(VazudaSettingsIntegrationTest, TheUpdatePaneChecksDownloadsAndInstallsTheWatchsUpdate) {
  auto* pane = dynamic_cast<TRVSoftwareUpdateController*>(open("vazuda:root=GENERAL_LINK&path=SOFTWARE_UPDATE_LINK"));
  ASSERT_TRUE(pane);
  ASSERT_TRUE(waitFor([&] { return pane->subState() == 3; })) << pane->subState() << "\n" << dump();
  ASSERT_TRUE(pane->update());
  EXPECT_EQ(pane->update()->humanReadableUpdateName(), "Kivra 7.1");
  pane->specifierForID(kTRVSoftwareUpdateInstallButtonID)->performButtonAction();
  ASSERT_TRUE(waitFor([&] { return pane->subState() == 6; })) << pane->subState() << "\n" << dump();
  pane->specifierForID(kTRVSoftwareUpdateInstallButtonID)->performButtonAction();
  ASSERT_TRUE(waitFor([&] { return pane->subState() == 10; })) << pane->subState() << "\n" << dump();
  const std::string status = wrist_.command("update status");
  // The phone has no passcode here and the pane has no licence to show: the acceptance
  // goes out once for the download and once for the install.
  EXPECT_NE(status.find("downloads=1 installs=1 terms=2 "), std::string::npos) << status;
  EXPECT_TRUE(driver_->alerts().empty());
}

TEST_F(VazudaSettingsIntegrationTest, AFailedDownloadAlertsAndClearsTheUpdatingFromBuild) {
  ASSERT_EQ(wrist_.command("update fail 9"), "ok");
  auto* pane = dynamic_cast<TRVSoftwareUpdateController*>(open("vazuda:root=GENERAL_LINK&path=SOFTWARE_UPDATE_LINK"));
  ASSERT_TRUE(pane);
  ASSERT_TRUE(waitFor([&] { return pane->subState() == 3; })) << pane->subState() << "\n" << dump();
  pane->specifierForID(kTRVSoftwareUpdateInstallButtonID)->performButtonAction();
  ASSERT_TRUE(waitFor([&] { return !driver_->alerts().empty(); })) << dump();
  EXPECT_EQ(driver_->alerts().front().title, "Unable to Download Update");
  EXPECT_EQ(TRVUpdatingFromBuild(app_->activeWatch()), "");
  ASSERT_TRUE(waitFor([&] { return pane->subState() == 3 && pane->buttonEnabled(); })) << pane->subState();
  // The next download goes through.
  pane->specifierForID(kTRVSoftwareUpdateInstallButtonID)->performButtonAction();
  ASSERT_TRUE(waitFor([&] { return pane->subState() == 6; })) << pane->subState() << "\n" << dump();
}


class VazudaDockPaneIntegrationTest : public VazudaSettingsIntegrationTest {
 protected:
  static constexpr const char* kDock = "com.orvek.Wendril";

  // The pane bundle installed as the app finds it, in a folder only its owner writes, and
  // the workspace it lists built-in apps from.
  void SetUp() override {
    VazudaSettingsIntegrationTest::SetUp();
    if (HasFatalFailure()) return;
    installPane(QUAYDEL_BUNDLE_DIR, "Quaydel");
  }

  // The app registry's workspace as the dock pane meets it, in a process of its own as the
  // real one is: the built-in wrist apps the phone mirrors of the watch, or garbage.
  void startWorkspace(bool garbled) {
    std::vector<std::string> arguments{FAKE_WORKSPACE_PATH};
    if (garbled) arguments.emplace_back("garbled");
    ASSERT_TRUE(workspace_.start(arguments, kWait)) << workspace_.readyLine();
  }
  void TearDown() override {
    workspace_.stop();
    VazudaSettingsIntegrationTest::TearDown();
  }

  // The phone's copy of the dock domain, as the watch's home screen last left it.
  void storeDock(std::int64_t maximum, const std::vector<std::string>& favourites) {
    platform::settings::ZPSDomainAccessor domain(kDock);
    ASSERT_TRUE(domain.setObject("MaximumFavoriteApplications", Value(maximum)).ok());
    if (!favourites.empty()) {
      platform::Array ids;
      for (const auto& id : favourites) ids.emplace_back(id);
      ASSERT_TRUE(domain.setObject("FavoriteApplications", Value(std::move(ids))).ok());
    }
    ASSERT_TRUE(domain.synchronize().ok());
  }

  // Opens the dock pane from its row on the top-level list.
  platform::settings::PSListController* openDock() {
    auto* pane = openPaneRow("com.orvek.Quaydel");
    if (pane) {
      EXPECT_EQ(pane->className(), "CDSDockSettingsViewController");
    }
    return pane;
  }

  // The watch's home screen changes its dock's maximum; waits until the phone's synced copy
  // holds it.
  void wristSetsMaximum(std::int64_t maximum) {
    const std::string sent =
        wrist_.command(std::string("prefs write ") + kDock + " MaximumFavoriteApplications " + std::to_string(maximum));
    ASSERT_EQ(sent.rfind("ok sent=", 0), 0u) << sent;
    ASSERT_TRUE(eventually(
        [&] {
          auto copy = platform::SyncedDomainAccessor::make(kDock, wrist_.pairingID.string(), store_);
          if (!copy) return false;
          (void)copy->synchronize();
          return copy->copyValue("MaximumFavoriteApplications").asInt64() == maximum;
        },
        kWait))
        << logOf("veskprefsyncd");
  }

  bool wristHolds(const std::string& text) {
    return waitFor([&] { return prefs(kDock).find(text) != std::string::npos; });
  }

  platform::testing::ChildProcess workspace_;
};

TEST_F(VazudaDockPaneIntegrationTest, TheDockRowOpensItsBundleAndAFavouriteReachesTheWatchAsThatOneKey) {
  ASSERT_NO_FATAL_FAILURE(startWorkspace(false));
  // The watch tells its dock's maximum: the change wakes the synced-preferences service if
  // it is not running, and lands in the pairing's synced copy of the domain, which is the
  // copy the pane reads. Nothing on the phone side stores a maximum.
  ASSERT_NO_FATAL_FAILURE(wristSetsMaximum(1));
  // The watch's release offers the ordering choice; its dock is ordered by favourites, so
  // the pane lists the apps.
  {
    platform::settings::ZPSDomainAccessor domain(kDock);
    ASSERT_TRUE(domain.setObject("MRUBasedDockLayout", Value(false)).ok());
    ASSERT_TRUE(domain.synchronize().ok());
  }
  auto* pane = openDock();
  ASSERT_TRUE(pane);
  // The built-in apps of the table are listed; one not in it never is.
  ASSERT_TRUE(waitFor([&] { return pane->specifierForID("com.orvek.VeskMaps") != nullptr; }));
  EXPECT_TRUE(pane->specifierForID("com.orvek.VeskAlarm"));
  EXPECT_FALSE(pane->specifierForID("com.orvek.wrist.Kettle"));
  pane->specifierForID("com.orvek.VeskMaps")->performSetter(Value(true));
  ASSERT_TRUE(wristHolds("FavoriteApplications=[\"com.orvek.VeskMaps\"]")) << prefs(kDock);
  // The watch's maximum of one holds the second favourite back.
  pane->specifierForID("com.orvek.VeskAlarm")->performSetter(Value(true));
  ASSERT_EQ(driver_->alerts().size(), 1u);
  EXPECT_EQ(driver_->alerts().front().title, "Dock Is Full");
  const std::string message = driver_->alerts().front().message.value_or("");
  EXPECT_NE(message.find("at most 1 apps"), std::string::npos) << message;
  ASSERT_TRUE(driver_->pickAlertAction("OK"));
  driver_->finishTransitions();

  // The watch makes room for two; the pane opened again reads it and takes the second.
  ASSERT_NO_FATAL_FAILURE(wristSetsMaximum(2));
  pane = openDock();
  ASSERT_TRUE(pane);
  ASSERT_TRUE(waitFor([&] { return pane->specifierForID("com.orvek.VeskAlarm") != nullptr; }));
  pane->specifierForID("com.orvek.VeskAlarm")->performSetter(Value(true));
  ASSERT_TRUE(wristHolds("FavoriteApplications=[\"com.orvek.VeskMaps\",\"com.orvek.VeskAlarm\"]")) << prefs(kDock);
  // Only the favourites key went to the watch, once per change: the ordering the phone wrote
  // stays the phone's, and the maximum the watch holds is its own write.
  const std::string held = prefs(kDock);
  EXPECT_EQ(held.find("MRUBasedDockLayout"), std::string::npos) << held;
  EXPECT_NE(held.find(" applied=2 "), std::string::npos) << held;
  EXPECT_NE(held.find("MaximumFavoriteApplications=2"), std::string::npos) << held;
  EXPECT_TRUE(driver_->alerts().empty());
}

// The workspace answering garbage: the favourites it would have listed stay in the dock,
// shown by their identifiers, and the next save still sends them.
TEST_F(VazudaDockPaneIntegrationTest, AFailedProviderNeverDropsTheStoredFavourites) {
  ASSERT_NO_FATAL_FAILURE(startWorkspace(true));
  ASSERT_NO_FATAL_FAILURE(storeDock(3, {"com.orvek.VeskMaps", "com.orvek.VeskAlarm"}));
  auto* pane = openDock();
  ASSERT_TRUE(pane);
  ASSERT_TRUE(waitFor([&] { return pane->specifierForID("com.orvek.VeskAlarm") != nullptr; }));
  EXPECT_TRUE(pane->specifierForID("com.orvek.VeskMaps"));
  EXPECT_TRUE(pane->specifierForID("com.orvek.VeskAlarm")->performGetter().boolValue());
  pane->specifierForID("com.orvek.VeskAlarm")->performSetter(Value(false));
  ASSERT_TRUE(wristHolds("FavoriteApplications=[\"com.orvek.VeskMaps\"]")) << prefs(kDock);
  platform::settings::ZPSDomainAccessor domain(kDock);
  EXPECT_EQ(domain.objectForKey("FavoriteApplications"), Value(platform::Array{Value("com.orvek.VeskMaps")}));
}

// Background App Refresh lists the apps of the workspace process; Sounds & Haptics goes
// through the watch's remote volume controller. Each change reaches wrist-sim as exactly
// its key.
using VazudaRefreshAndSoundsIntegrationTest = VazudaDockPaneIntegrationTest;

TEST_F(VazudaRefreshAndSoundsIntegrationTest, ARefreshSwitchAndTheSoundsControlsReachTheWatchAsExactlyTheirKeys) {
  ASSERT_NO_FATAL_FAILURE(startWorkspace(false));
  auto* refresh = dynamic_cast<TRVBackgroundAppRefreshController*>(
      open(std::string("vazuda:root=GENERAL_LINK&path=") + kTRVBackgroundAppRefreshSpecifierID));
  ASSERT_TRUE(refresh);
  ASSERT_TRUE(waitFor([&] { return refresh->specifierForID("com.orvek.VeskMaps") != nullptr; }));
  EXPECT_TRUE(refresh->specifierForID("com.orvek.wrist.Kettle"));
  refresh->specifierForID("com.orvek.VeskMaps")->performSetter(Value(false));
  ASSERT_TRUE(wristHolds("DisabledBackgroundAppUpdateBundleIDs=[\"com.orvek.VeskMaps\"]")) << prefs(kDock);
  EXPECT_EQ(prefs(kDock).rfind("ok count=1 ", 0), 0u) << prefs(kDock);

  app_->popToTopLevelSettingsAnimated(false);
  driver_->finishTransitions();
  auto sounds = [&] { return dynamic_cast<TRVSoundsController*>(open(std::string("vazuda:root=") + kTRVSoundsSpecifierID)); };
  auto* pane = sounds();
  ASSERT_TRUE(pane);
  ASSERT_TRUE(waitFor([&] { return pane->specifierForID(kTRVSoundsAudioSliderID)->isEnabled(); }));
  pane->specifierForID(kTRVSoundsAudioSliderID)->performSetter(Value(0.25));
  pane->specifierForID(kTRVSoundsAudioMuteSwitchID)->performSetter(Value(true));
  const char* domain = platform::media::kZACVolumeDomain;
  ASSERT_TRUE(waitFor([&] { return prefs(domain).rfind("ok count=2 ", 0) == 0; })) << prefs(domain);
  const std::string held = prefs(domain);
  EXPECT_NE(held.find("AlertVolume=0.25"), std::string::npos) << held;
  EXPECT_NE(held.find("SilentModeEnabled=true"), std::string::npos) << held;
}

// The passcode pane against morrind, which the bus starts at the pane's first request, and
// wrist-sim's paired-unlock side, which finishes each action as the user would on the watch.
class VazudaPasscodePaneIntegrationTest : public VazudaSettingsIntegrationTest {
 protected:
  void SetUp() override {
    VazudaSettingsIntegrationTest::SetUp();
    if (HasFatalFailure()) return;
    installPane(KELTARA_BUNDLE_DIR, "Keltara");
    // The phone has a passcode of its own.
    ASSERT_TRUE(platform::UserDefaults::shared().setAppValue("PasscodeSet", Value(true), "com.orvek.managedconfiguration").ok());
  }
  void TearDown() override {
    // The payment-pass agent, which the bus started when the pane asked it for cards.
    for (const char* path : {MORRIND_PATH, TOLMERA_PATH}) {
      if (auto pid = platform::testing::findProcessOnThisBus(path); pid > 0) ::kill(pid, SIGKILL);
    }
    VazudaSettingsIntegrationTest::TearDown();
  }
  // The passes tool's output (the payment-pass agent's answer), trimmed.
  static std::string passes(const std::string& arguments) {
    const std::string command = std::string(PASSES_TOOL_PATH) + " " + arguments + " 2>&1";
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
      char buffer[512];
      while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
      (void)::pclose(pipe);
    }
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  platform::settings::PSListController* openPasscode() {
    auto* pane = openPaneRow("com.orvek.keltara");
    if (pane) {
      EXPECT_EQ(pane->className(), "PUSPasscodeSettingsListController");
    }
    return pane;
  }
  std::string unlockState() const { return wrist_.command("unlock state"); }
  // The on/off row reads `title` and can be pressed: the pane is no longer busy.
  bool toggleReads(platform::settings::PSListController& pane, const std::string& title) {
    return waitFor([&] {
      auto row = pane.specifierForID("TOGGLE_PASSCODE_ID");
      return row && row->name() == title && row->isEnabled() && !pane.presentedViewController();
    });
  }
  void pressToggle(platform::settings::PSListController& pane) {
    auto row = pane.specifierForID("TOGGLE_PASSCODE_ID");
    ASSERT_TRUE(row);
    row->performButtonAction();
    driver_->finishTransitions();
  }
  std::string dump() const { return "--- wrist: " + unlockState() + "\n--- morrind\n" + logOf("morrind").substr(0, 20000); }
  // Runs `work` on the device's files, under the bus's root, where the phone's passcode and
  // morrind's state are (the app's driver has a root of its own).
  void onTheDevice(const std::function<void()>& work) {
    const std::string app = platform::files::deviceRoot().string();
    setenv("DEVICE_ROOT", bus_.deviceRoot().c_str(), 1);
    work();
    setenv("DEVICE_ROOT", app.c_str(), 1);
  }
  // How the on/off row stands, for a failure's message.
  static std::string rowOf(platform::settings::PSListController& pane) {
    auto row = pane.specifierForID("TOGGLE_PASSCODE_ID");
    if (!row) return "no on/off row";
    return "on/off row \"" + row->name() + "\" enabled=" + std::to_string(row->isEnabled()) +
           " presented=" + (pane.presentedViewController() ? pane.presentedViewController()->className() : "none");
  }
};

// Before it wants the phone's passcode the update pane asks morrind for the watch's unlock
// state: a watch with a passcode of its own and no unlock with the phone asks for that
// passcode itself, so the download starts without the sheet; once the watch has none,
// Install asks for the phone's, and a wrong one installs nothing.
TEST_F(VazudaPasscodePaneIntegrationTest, TheUpdatePaneAsksForThePhonesPasscodeOnlyWhenTheWatchCannotAskItsOwn) {
  ASSERT_TRUE(platform::device::ProfileConnection::sharedConnection().changePasscodeFrom("", "135790").ok());
  ASSERT_EQ(wrist_.command("unlock set passcode 1"), "ok");
  auto* pane = dynamic_cast<TRVSoftwareUpdateController*>(open("vazuda:root=GENERAL_LINK&path=SOFTWARE_UPDATE_LINK"));
  ASSERT_TRUE(pane);
  ASSERT_TRUE(waitFor([&] { return pane->subState() == 3; })) << pane->subState() << "\n" << dump();
  pane->specifierForID(kTRVSoftwareUpdateInstallButtonID)->performButtonAction();
  driver_->finishTransitions();
  ASSERT_TRUE(waitFor([&] { return pane->subState() == 6; })) << pane->subState() << "\n" << dump();
  EXPECT_FALSE(driver_->find("id:DevicePINField"));

  ASSERT_EQ(wrist_.command("unlock set passcode 0"), "ok");
  auto giveThePasscode = [&](const std::string& passcode) {
    pane->specifierForID(kTRVSoftwareUpdateInstallButtonID)->performButtonAction();
    driver_->finishTransitions();
    ASSERT_TRUE(waitFor([&] { return driver_->find("id:DevicePINField") != nullptr; })) << dump();
    ASSERT_EQ(driver_->typeText("id:DevicePINField", passcode), passcode.size());
    driver_->finishTransitions();
  };
  giveThePasscode("000000");
  if (HasFatalFailure()) return;
  ASSERT_TRUE(waitFor([&] { return pane->buttonEnabled(); })) << dump();
  EXPECT_NE(wrist_.command("update status").find(" installs=0 "), std::string::npos) << wrist_.command("update status");
  giveThePasscode("135790");
  if (HasFatalFailure()) return;
  ASSERT_TRUE(waitFor([&] { return pane->subState() == 10; })) << pane->subState() << "\n" << dump();
  const std::string status = wrist_.command("update status");
  EXPECT_NE(status.find("downloads=1 installs=1 terms=2 "), std::string::npos) << status;
  EXPECT_TRUE(driver_->alerts().empty());
}

// Unlock with the phone paired through morrind, which keeps it under the watch's radio UUID
// as the messaging service names it: the passcode pane, asking by the registry's UUID of the
// watch, reads it on; the update pane, as the watch will not ask for its own passcode then,
// asks for the phone's before the download starts.
TEST_F(VazudaPasscodePaneIntegrationTest, UnlockPairedThroughMorrindReadsOnInBothPanes) {
  struct PairHeard : platform::pairedunlock::PUConnectionDelegate {
    std::atomic<int> result{0};
    void didPairForUnlock(bool success, const platform::pairedunlock::ErrorOrNone&) override { result = success ? 1 : 2; }
  };
  const std::string unlockStore = fs::path(platform::device::kUnlockStatePhonePath).parent_path().string();
  fs::path deviceStore;
  onTheDevice([&] {
    ASSERT_TRUE(platform::device::ProfileConnection::sharedConnection().changePasscodeFrom("", "135790").ok());
    deviceStore = platform::files::devicePath(unlockStore);
    fs::create_directories(deviceStore);
  });
  ASSERT_FALSE(HasFatalFailure());
  // The app's root holds the same phone: its passcode, and the unlock manager's one store.
  ASSERT_TRUE(platform::device::ProfileConnection::sharedConnection().changePasscodeFrom("", "135790").ok());
  const fs::path appStore = platform::files::devicePath(unlockStore);
  fs::create_directories(appStore.parent_path());
  fs::create_directory_symlink(deviceStore, appStore);
  ASSERT_EQ(wrist_.command("unlock state passcode=yes wrist=on"), "ok passcode=1 wrist=1");

  auto heard = std::make_shared<PairHeard>();
  auto client = platform::pairedunlock::PUConnection::create(heard);
  client->pairForUnlockWithPasscode("135790");
  ASSERT_TRUE(waitFor([&] { return heard->result != 0; })) << dump();
  ASSERT_EQ(heard->result, 1) << dump();
  EXPECT_EQ(platform::Uuid::parse(platform::device::UnlockManager::record().device), wrist_.bluetoothID);

  auto* pane = openPasscode();
  ASSERT_TRUE(pane);
  ASSERT_TRUE(toggleReads(*pane, "Turn Passcode Off")) << rowOf(*pane) << "\n" << dump();
  auto autoUnlock = pane->specifierForID("AUTO_UNLOCK_SWITCH_ID");
  ASSERT_TRUE(autoUnlock);
  EXPECT_TRUE(autoUnlock->isEnabled());
  EXPECT_TRUE(waitFor([&] { return autoUnlock->performGetter() == Value(true); })) << dump();

  ASSERT_EQ(wrist_.command("unlock set passcode 1"), "ok");
  auto* update = dynamic_cast<TRVSoftwareUpdateController*>(open("vazuda:root=GENERAL_LINK&path=SOFTWARE_UPDATE_LINK"));
  ASSERT_TRUE(update);
  ASSERT_TRUE(waitFor([&] { return update->subState() == 3; })) << update->subState() << "\n" << dump();
  update->specifierForID(kTRVSoftwareUpdateInstallButtonID)->performButtonAction();
  driver_->finishTransitions();
  ASSERT_TRUE(waitFor([&] { return driver_->find("id:DevicePINField") != nullptr; })) << dump();
  ASSERT_EQ(driver_->typeText("id:DevicePINField", "135790"), 6u);
  driver_->finishTransitions();
  ASSERT_TRUE(waitFor([&] { return update->subState() == 6; })) << update->subState() << "\n" << dump();
  EXPECT_TRUE(driver_->alerts().empty());
}

TEST_F(VazudaPasscodePaneIntegrationTest, APasscodeIsCreatedAndRemovedThroughTheWristsUnlockSide) {
  ASSERT_EQ(wrist_.command("unlock state passcode=no wrist=on"), "ok passcode=0 wrist=1");
  auto* pane = openPasscode();
  ASSERT_TRUE(pane);
  ASSERT_TRUE(toggleReads(*pane, "Turn Passcode On")) << rowOf(*pane) << "\n" << dump();
  EXPECT_FALSE(pane->specifierForID("CHANGE_PASSCODE_ID")->isEnabled());

  // Created on the watch: both sides end with a passcode.
  ASSERT_NO_FATAL_FAILURE(pressToggle(*pane));
  ASSERT_TRUE(toggleReads(*pane, "Turn Passcode Off")) << rowOf(*pane) << "\n" << dump();
  EXPECT_NE(unlockState().find("ok passcode=1 "), std::string::npos) << dump();
  EXPECT_NE(unlockState().find(" actions=1 "), std::string::npos) << dump();
  EXPECT_TRUE(pane->specifierForID("CHANGE_PASSCODE_ID")->isEnabled());

  // Removed on the watch.
  ASSERT_NO_FATAL_FAILURE(pressToggle(*pane));
  ASSERT_TRUE(toggleReads(*pane, "Turn Passcode On")) << rowOf(*pane) << "\n" << dump();
  EXPECT_NE(unlockState().find("ok passcode=0 "), std::string::npos) << dump();
  EXPECT_NE(unlockState().find(" actions=1,3 "), std::string::npos) << dump();
  EXPECT_TRUE(driver_->alerts().empty());
}

// The watch busy, then answering garbage: the prompt goes, the busy alert shows, nothing
// changes on either side, and the pane serves the next action.
TEST_F(VazudaPasscodePaneIntegrationTest, AFailureOrGarbageFromTheUnlockSideChangesNothingAndThePaneServesOn) {
  ASSERT_EQ(wrist_.command("unlock state passcode=no"), "ok passcode=0 wrist=1");
  ASSERT_EQ(wrist_.command("unlock fail 5"), "ok fail=5");
  auto* pane = openPasscode();
  ASSERT_TRUE(pane);
  ASSERT_TRUE(toggleReads(*pane, "Turn Passcode On")) << rowOf(*pane) << "\n" << dump();
  ASSERT_NO_FATAL_FAILURE(pressToggle(*pane));
  ASSERT_TRUE(waitFor([&] { return !driver_->alerts().empty(); })) << dump();
  EXPECT_EQ(driver_->alerts().front().title, "Cannot Turn Passcode On");
  ASSERT_TRUE(driver_->pickAlertAction("OK"));
  driver_->finishTransitions();
  ASSERT_TRUE(toggleReads(*pane, "Turn Passcode On")) << rowOf(*pane) << "\n" << dump();
  EXPECT_NE(unlockState().find("ok passcode=0 "), std::string::npos) << dump();
  EXPECT_NE(unlockState().find(" actions=1:fail "), std::string::npos) << dump();

  // An answer that names another request, after the watch made the passcode: the pane
  // asks the watch again and shows what it did, and is not left busy.
  ASSERT_EQ(wrist_.command("unlock fault stale"), "ok fault=stale");
  ASSERT_NO_FATAL_FAILURE(pressToggle(*pane));
  ASSERT_TRUE(toggleReads(*pane, "Turn Passcode Off")) << rowOf(*pane) << "\n" << dump();
  EXPECT_NE(unlockState().find("ok passcode=1 "), std::string::npos) << dump();
  ASSERT_EQ(wrist_.command("unlock fault none"), "ok fault=none");
  ASSERT_NO_FATAL_FAILURE(pressToggle(*pane));
  ASSERT_TRUE(toggleReads(*pane, "Turn Passcode On")) << rowOf(*pane) << "\n" << dump();
  EXPECT_NE(unlockState().find("ok passcode=0 "), std::string::npos) << dump();
}

// A payment card on the watch: turning the passcode off asks first; cancelled, nothing
// reaches the watch; confirmed, the watch removes its passcode.
TEST_F(VazudaPasscodePaneIntegrationTest, WithAPaymentCardOnTheWatchTurningThePasscodeOffAsksFirst) {
  ASSERT_EQ(wrist_.command("unlock state passcode=yes wrist=on"), "ok passcode=1 wrist=1");
  // The bus starts the agent at the tool's first call; until its set-up ends it holds
  // requests back, so the tool asks again.
  std::string saved;
  ASSERT_TRUE(eventually([&] { return (saved = passes("card save card-7")) == "card-7"; }, kWait)) << saved;
  auto* pane = openPasscode();
  ASSERT_TRUE(pane);
  ASSERT_TRUE(toggleReads(*pane, "Turn Passcode Off")) << rowOf(*pane) << "\n" << dump();

  ASSERT_NO_FATAL_FAILURE(pressToggle(*pane));
  ASSERT_TRUE(waitFor([&] { return !driver_->alerts().empty(); })) << dump();
  EXPECT_EQ(driver_->alerts().front().title, "Turn Passcode Off?");
  ASSERT_TRUE(driver_->pickAlertAction("Cancel"));
  driver_->finishTransitions();
  ASSERT_TRUE(toggleReads(*pane, "Turn Passcode Off")) << rowOf(*pane) << "\n" << dump();
  EXPECT_NE(unlockState().find("ok passcode=1 "), std::string::npos) << dump();
  EXPECT_EQ(unlockState().find(" actions=3"), std::string::npos) << dump();

  ASSERT_NO_FATAL_FAILURE(pressToggle(*pane));
  ASSERT_TRUE(waitFor([&] { return !driver_->alerts().empty(); })) << dump();
  ASSERT_TRUE(driver_->pickAlertAction("Turn Off"));
  driver_->finishTransitions();
  ASSERT_TRUE(toggleReads(*pane, "Turn Passcode On")) << rowOf(*pane) << "\n" << dump();
  EXPECT_NE(unlockState().find("ok passcode=0 "), std::string::npos) << dump();
  EXPECT_NE(unlockState().find(" actions=3 "), std::string::npos) << dump();
}

// The pane's Erase Data switch turned on, then a tenth wrong passcode: morrind reads the
// switch where the pane keeps it (the active watch's synced copy of the system-settings
// domain) and asks for the wipe, where it would otherwise block for an hour. Blocks between
// the sixth and the ninth last hours of real time, so the journal starts as nine failures
// whose last block has run out.
TEST_F(VazudaPasscodePaneIntegrationTest, TheEraseDataSwitchTurnedOnMakesTheTenthWrongPasscodeAskForTheWipe) {
  auto erased = [&] {
    std::int64_t count = -1;
    onTheDevice([&] { count = platform::device::ProfileConnection::eraseCount(); });
    return count;
  };
  onTheDevice([&] {
    platform::Dictionary nine;
    nine.set("PUDefaultKeyNumberOfFailedPasscodeAttempts", Value(std::int64_t{9}));
    nine.set("PUDefaultKeyBlockedForPasscode", Value(false));
    nine.set("PUDefaultKeyUnblockTimeIntervalSinceReferenceDate", Value(1000.0));
    nine.set("PUDefaultKeyDeviceLockBlockStateGeneration", Value(std::int64_t{50}));
    const fs::path journal = platform::files::devicePath("/var/mobile/Library/Morrin/LockoutStateJournal.plist");
    fs::create_directories(journal.parent_path());
    auto bytes = platform::plist::encode(Value(nine), platform::plist::Format::Xml);
    ASSERT_TRUE(bytes.ok());
    ASSERT_TRUE(platform::files::writeAtomically(journal, *bytes, platform::files::DataProtection::None).ok());
    ASSERT_TRUE(platform::device::ProfileConnection::sharedConnection().changePasscodeFrom("", "258025").ok());
  });
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_EQ(wrist_.command("unlock state passcode=yes wrist=on"), "ok passcode=1 wrist=1");

  auto* pane = openPasscode();
  ASSERT_TRUE(pane);
  ASSERT_TRUE(toggleReads(*pane, "Turn Passcode Off")) << rowOf(*pane) << "\n" << dump();
  auto erase = pane->specifierForID("ERASE_DATA_SWITCH_ID");
  ASSERT_TRUE(erase);
  EXPECT_EQ(erase->performGetter(), Value(false));
  erase->performSetter(Value(true));
  EXPECT_EQ(erase->performGetter(), Value(true)) << "the pane reads back what it wrote";
  EXPECT_EQ(erased(), 0);

  auto delegate = std::make_shared<platform::pairedunlock::PUConnectionDelegate>();
  auto client = platform::pairedunlock::PUConnection::create(delegate);
  client->pairForUnlockWithPasscode("777777");
  EXPECT_TRUE(waitFor([&] { return erased() == 1; })) << dump();
  std::string log;
  onTheDevice([&] { log = logOf("morrind"); });
  EXPECT_NE(log.find("set failed passcode attempts 10 (secondsToBlock=0)"), std::string::npos) << log;
  EXPECT_NE(log.find("Wiping device"), std::string::npos) << log;
}

TEST_F(VazudaSettingsIntegrationTest, WakeScreenChoicesReachTheWatchAsExactlyTheKeysWritten) {
  auto* pane = dynamic_cast<TRVWristRaiseController*>(open("vazuda:root=GENERAL_LINK&path=WAKE_SCREEN_LINK"));
  ASSERT_TRUE(pane);
  auto path = pane->indexPathForSpecifier(*pane->specifierForID("ALLOW_PERSISTENT_APPS_ID"));
  ASSERT_TRUE(path);
  pane->tableViewDidSelectRowAtIndexPath(*pane->table(), *path);
  ASSERT_TRUE(waitFor([&] { return prefs(kTRVWatchDomain).find("viewOnWakeDisabled=true") != std::string::npos; }))
      << prefs(kTRVWatchDomain);
  EXPECT_EQ(prefs(kTRVWatchDomain).rfind("ok count=1 ", 0), 0u) << prefs(kTRVWatchDomain);
  // The wrist raise turned off: the watch gets the gesture disallowed, and the pane drops
  // the choices that follow from it.
  pane->specifierForID("WAKE_SCREEN_ON_WRIST_RAISE_SWITCH_ID")->performSetter(Value(false));
  ASSERT_TRUE(waitFor([&] { return prefs(kTRVWendrilDomain).find("kDisallowWakeGestureSetting=true") != std::string::npos; }))
      << prefs(kTRVWendrilDomain);
  EXPECT_EQ(prefs(kTRVWendrilDomain).rfind("ok count=1 ", 0), 0u) << prefs(kTRVWendrilDomain);
  EXPECT_FALSE(pane->specifierForID("ALLOW_PERSISTENT_APPS_ID"));
  EXPECT_EQ(prefs(kTRVWatchDomain).rfind("ok count=1 ", 0), 0u) << prefs(kTRVWatchDomain);
}

}  // namespace
}  // namespace vazuda

namespace vazuda {
namespace {

// The wrist apps at the end of My Watch against braxild (started by the bus at the list's
// first question) and wrist-sim's app side: phone apps put in the catalogue with the
// catalogue tool wait as available apps, and one installed from its row's button shows
// its progress and ends installed on the watch.
class VazudaWristAppRowsIntegrationTest : public VazudaSettingsIntegrationTest {
 protected:
  void SetUp() override {
    VazudaSettingsIntegrationTest::SetUp();
    if (HasFatalFailure()) return;
    // The user chose at set-up to pick the wrist apps themselves.
    auto off = run({BRAXILCTL_PATH, "always-install", "off"});
    ASSERT_EQ(off.first, 0) << off.second;
    TRVApplicationLinkCell::registerClass();
  }


  // Runs a tool to its end: its exit status and what it printed. The tool works on the
  // bus's phone (the device root braxild and the other daemons were started with), not on
  // the app driver's own device root, which this process has switched to.
  std::pair<int, std::string> run(std::vector<std::string> arguments) const {
    return quellind::testing::runTool(std::move(arguments), {{"DEVICE_ROOT", bus_.deviceRoot()}});
  }

  // A phone app with a wrist app, put in the phone's catalogue.
  void installPhoneApp(const std::string& name, const std::string& id, std::uint64_t bytes) {
    const fs::path bundle = fs::path(bus_.deviceRoot()) / "source" / (name + ".app");
    auto made = run({APPCATALOG_PATH, "make-app", bundle.string(), id, id + ".wrist", std::to_string(bytes)});
    ASSERT_EQ(made.first, 0) << made.second;
    auto installed = run({APPCATALOG_PATH, "install", bundle.string()});
    ASSERT_EQ(installed.first, 0) << installed.second;
  }

  TRVSettingsListController* root() {
    app_->popToTopLevelSettingsAnimated(false);
    driver_->finishTransitions();
    return dynamic_cast<TRVSettingsListController*>(app_->settingsController()->viewControllers().front().get());
  }
  // The wrist-app rows of the list, section titles in brackets.
  static std::vector<std::string> appRows(platform::settings::PSListController& list) {
    std::vector<std::string> out;
    bool apps = false;
    for (const auto& row : list.specifiers()) {
      if (row->isGroup()) {
        apps = row->name() == "Installed Apps" || row->name() == "Available Apps";
        if (apps) out.push_back("[" + row->name() + "]");
      } else if (apps && row->hasProperty(kTRVMarionelInstallationStateKey)) {
        out.push_back(row->name() + "=" + std::to_string(row->property(kTRVMarionelInstallationStateKey).int64Value(-1)));
      }
    }
    return out;
  }
  // Reloads the list until its rows read `wanted` (braxild's catalogue and the wrist's
  // reports land when they land; each reload asks again).
  bool rowsRead(TRVSettingsListController& list, const std::vector<std::string>& wanted) {
    return waitFor([&] {
      if (appRows(list) == wanted) return true;
      if (list.wristApps() && list.wristApps()->answersTaken() > asked_) {
        asked_ = list.wristApps()->answersTaken();
        list.reloadSpecifiers();
      }
      return false;
    });
  }
  // The rows, and what braxild answers the app now.
  std::string rowDump(TRVSettingsListController& list) {
    std::mutex mutex;
    std::optional<std::string> answer;
    app_->services().installService->fetchInstalledCompatibleApplications(
        app_->activeWatch(), [&](platform::Dictionary apps, std::optional<std::string> error) {
          std::lock_guard lock(mutex);
          answer = error ? "error " + *error : std::to_string(apps.size()) + " apps: " + ::testing::PrintToString(apps.keys());
        });
    // With the driver running, so that the app goes on meanwhile.
    driver_->runUntil([&] {
      std::lock_guard lock(mutex);
      return answer.has_value();
    }, 20);
    std::lock_guard lock(mutex);
    return ::testing::PrintToString(appRows(list)) + "\n--- braxild answers: " + answer.value_or("nothing") + "\n--- braxild\n" +
           logOf("braxild").substr(0, 20000);
  }

  std::size_t asked_ = 0;
};

TEST_F(VazudaWristAppRowsIntegrationTest, AnAvailableAppInstalledFromItsRowShowsItsProgressAndEndsInstalled) {
  ASSERT_NO_FATAL_FAILURE(installPhoneApp("Tallyo", "com.example.Tallyo", 3 * 1024 * 1024 + 17));
  ASSERT_NO_FATAL_FAILURE(installPhoneApp("Brook", "com.example.Brook", 64 * 1024));
  auto* list = root();
  ASSERT_TRUE(list);
  // The made apps carry no display name: each row is named by its phone app's identifier.
  ASSERT_TRUE(rowsRead(*list, {"[Available Apps]", "com.example.Brook=5", "com.example.Tallyo=5"})) << rowDump(*list);

  // The progress the rows are told of for the app, in the order told (posted on the main
  // queue, which the driver runs here).
  std::vector<double> told;
  auto& center = platform::ui::NSNotificationCenter::defaultCenter();
  const auto token = center.addObserverForName(kTRVInstallProgressNotificationName, nullptr,
                                               [&](const platform::ui::NSNotification& note) {
                                                 if (note.userInfo["appid"].stringValue() == "com.example.Tallyo.wrist") {
                                                   told.push_back(note.userInfo["progress"].doubleValue(-1));
                                                 }
                                               });
  struct Unobserve {
    platform::ui::NSNotificationCenter& center;
    platform::ui::NSNotificationCenter::Token token;
    ~Unobserve() { center.removeObserver(token); }
  } unobserve{center, token};
  // A wrist app's row goes by its phone app's identifier.
  auto row = list->specifierForID("com.example.Tallyo");
  ASSERT_TRUE(row) << rowDump(*list);
  auto cell = std::dynamic_pointer_cast<TRVApplicationLinkCell>(platform::settings::PSTableCell::cellForSpecifier(row, "app"));
  ASSERT_TRUE(cell);
  cell->refreshCellContentsWithSpecifier(row);
  cell->setFrame({0, 0, 375, 60});
  cell->layoutSubviews();
  ASSERT_TRUE(cell->useInlineInstallButtonUI());
  ASSERT_FALSE(cell->installButton()->isHidden());
  cell->installButton()->sendActionsForControlEvents(platform::ui::UIControlEventTouchUpInside);
  EXPECT_TRUE(cell->installSpinnerButton()->showingSpinner());

  // The ring fills as braxild reports; the app ends installed, on the watch, and the other
  // stays available.
  ASSERT_TRUE(waitFor([&] { return cell->installSpinnerButton()->progress() > 0; })) << rowDump(*list);
  EXPECT_FALSE(cell->installSpinnerButton()->showingSpinner());
  ASSERT_TRUE(rowsRead(*list, {"[Installed Apps]", "com.example.Tallyo=2", "[Available Apps]", "com.example.Brook=5"}))
      << rowDump(*list);
  // Each report a share of the whole; the ring shows the last one.
  ASSERT_FALSE(told.empty());
  EXPECT_TRUE(std::all_of(told.begin(), told.end(), [](double p) { return p >= 0 && p <= 100; }))
      << ::testing::PrintToString(told);
  EXPECT_GT(told.back(), 0.0);
  EXPECT_DOUBLE_EQ(cell->installSpinnerButton()->progress(), told.back());
  EXPECT_NE(wrist_.command("apps").find("com.example.Tallyo.wrist"), std::string::npos) << wrist_.command("apps");
  EXPECT_TRUE(driver_->alerts().empty());
}

}  // namespace
}  // namespace vazuda

namespace vazuda {
namespace {

// The Notifications screen over the sections the phone's notification service keeps: a
// mirror switch turned off reaches the watch as that one section's state.
TEST_F(VazudaSettingsIntegrationTest, AMirrorSwitchTurnedOffReachesTheWatchAsThatSectionsStateAlone) {
  platform::Array sections;
  for (const auto& [id, name] : std::vector<std::pair<std::string, std::string>>{{"com.example.cove", "Cove"},
                                                                                 {"com.example.aster", "Aster"}}) {
    sections.emplace_back(platform::Dictionary{{"sectionID", Value(id)}, {"displayName", Value(name)}});
  }
  auto encoded = platform::plist::encode(Value(std::move(sections)), platform::plist::Format::Xml);
  ASSERT_TRUE(encoded);
  const fs::path file = platform::files::devicePath(kTRVBulletinSectionsPath);
  fs::create_directories(file.parent_path());
  ASSERT_TRUE(platform::files::writeAtomically(file, *encoded, platform::files::DataProtection::None).ok());

  auto* screen = dynamic_cast<TRVNotificationsController*>(open("vazuda:root=NOTIFICATIONS_ID"));
  ASSERT_TRUE(screen);
  auto cove = screen->specifierForID("com.example.cove");
  ASSERT_TRUE(cove);
  ASSERT_TRUE(screen->specifierForID("com.example.aster"));
  cove->performSetter(Value(false));
  const std::string domain = platform::settings::BPSBulletinBoardAppsSettingsDomain;
  ASSERT_TRUE(waitFor([&] { return prefs(domain).find("com.example.cove=") != std::string::npos; })) << prefs(domain);
  const std::string held = prefs(domain);
  EXPECT_EQ(held.rfind("ok count=1 ", 0), 0u) << held;
  EXPECT_NE(held.find("\"showsAlerts\":false"), std::string::npos) << held;
  EXPECT_NE(held.find("\"showsCustomSettings\":1"), std::string::npos) << held;
  EXPECT_TRUE(driver_->alerts().empty());
}

}  // namespace
}  // namespace vazuda

namespace vazuda {
namespace {

// General's display, do-not-disturb and airplane-mode panes: each choice reaches the
// watch as the one key written in its domain.
TEST_F(VazudaSettingsIntegrationTest, DisplayDoNotDisturbAndAirplaneChoicesReachTheWatchAsExactlyTheKeysWritten) {
  struct Case {
    const char* pane;
    const char* row;
    Value value;
    const char* domain;
    const char* expected;
  };
  const Case cases[] = {
      {kTRVDisplaySpecifierID, "TEXT_SIZE_SLIDER_ID", Value(std::int64_t{3}), kTRVPanelryDomain,
       "UIPreferredContentSizeCategoryName=\"UICTContentSizeCategoryXL\""},
      {kTRVDoNotDisturbSpecifierID, "MIRROR_DND_ID", Value(false), platform::settings::BPSDNDDomainKey, "dndMirror=false"},
      {kTRVAirplaneModeSpecifierID, "MIRROR_AIRPLANE_ID", Value(true), kTRVWatchDomain, "mirror-airplane=true"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pane);
    app_->popToTopLevelSettingsAnimated(false);
    auto* pane = dynamic_cast<platform::settings::PSListController*>(open(std::string("vazuda:root=GENERAL_LINK&path=") + c.pane));
    ASSERT_TRUE(pane);
    auto row = pane->specifierForID(c.row);
    ASSERT_TRUE(row);
    row->performSetter(c.value);
    ASSERT_TRUE(waitFor([&] { return prefs(c.domain).find(c.expected) != std::string::npos; })) << prefs(c.domain);
    EXPECT_EQ(prefs(c.domain).rfind("ok count=1 ", 0), 0u) << prefs(c.domain);
  }
  EXPECT_TRUE(driver_->alerts().empty());
}

}  // namespace
}  // namespace vazuda
