// Pairing from the companion app against real processes on a private bus: quellind, the
// messaging link service and a simulated wrist device on the radio service. The app runs
// in-process on the testing driver's virtual clock; the daemons run on real time, so the
// test waits for their answers with runUntil and never moves the app's clock for them.
//
// The camera path films the wrist device's pairing pattern (drawn by the wrist side's
// renderer, replayed through the camera's file frame source) and decodes it; the manual
// path types the advertised name and the key on the internal manual page; the secure path
// lists what the registry's discovery finds and asks for the passkey the wrist shows. Each
// goes through the wrist choice and the set-up's last page until quellind's state machine
// is "paired" and the app lists the watch. A wrist device that refuses, stays silent or
// drops off the radio, or a passkey other than the one it shows, fails the pairing: the
// app shows the failure alert and the registry keeps nothing paired. quellind's pairing
// time-outs are shortened for the failures to end in seconds.
#include <gtest/gtest.h>

#include <signal.h>

#include "apps/Vazuda/tests/FakeInstallService.h"
#include "apps/Vazuda/tests/SetupAnswers.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <atomic>
#include <mutex>
#include <tuple>

#include "apps/Vazuda/devices/TRVPairingController.h"
#include "apps/Vazuda/devices/TRVSeekwellController.h"
#include "apps/Vazuda/pairing/TRVKivraCaptureViewController.h"
#include "apps/Vazuda/devices/TRVDeviceHelpers.h"
#include "apps/Vazuda/setup/pages/TRVSetupPages.h"
#include "apps/Vazuda/pairing/TRVPasskeyEntryViewController.h"
#include "apps/Vazuda/registry/ZRAppRegistry.h"
#include "apps/Vazuda/common/TRVAppHelpers.h"
#include "apps/Vazuda/shell/TRVPreferencesAppController.h"
#include "apps/Vazuda/shell/TRVSettingsListController.h"
#include "platform/proximity/PPDiscoveryManager.h"
#include "apps/Vazuda/setup/TRVBackupManager.h"
#include "apps/Vazuda/shell/TRVMigrationProvider.h"
#include "apps/Vazuda/setup/TRVSetupController.h"
#include "apps/Vazuda/setup/pages/TRVMigrationPages.h"
#include "apps/Vazuda/settings-host/TRVSoftwareUpdateController.h"
#include "daemons/registry/migration/KXKeychain.h"
#include "platform/crypto/Random.h"
#include "platform/registry/History.h"
#include "platform/registry/SecurePropertyStore.h"
#include "platform/settings/companion/BPSCompanionExtras.h"
#include "platform/appcatalog/LSApplicationWorkspace.h"
#include "platform/settings/BPSDevice.h"
#include "tools/wrist-sim/Identity.h"
#include "platform/backup/ZBManager.h"
#include "platform/dispatch/Semaphore.h"
#include "platform/messaging/LinkConnection.h"
#include "apps/Vazuda/support/MGBVazudaSupport.h"
#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"
#include "platform/base/UserDefaults.h"
#include "platform/camera/Capture.h"
#include "platform/device/DeviceProperties.h"
#include "platform/device/ProfileConnection.h"
#include "platform/softwareupdate/SUAssetCatalogue.h"
#include "platform/softwareupdate/testing/AssetServerFixture.h"
#include "platform/testing/HttpsServer.h"
#include "platform/ipc/testing/PrivateBus.h"
#include "platform/registry/RegistryNames.h"
#include "platform/registry-client/ZRPairedDeviceRegistry.h"
#include "platform/registry-client/ZRRegistryServiceProtocol.h"
#include "platform/settings/ZPSDomainAccessor.h"
#include "platform/setupchannel/SetupChannel.h"
#include "platform/settings/companion/BPSNotificationAppController.h"
#include "platform/testing/ChildProcess.h"
#include "platform/ui/testing/Driver.h"
#include "tools/wrist-sim/control/ControlSocket.h"
#include "tools/wrist-sim/pattern/PatternRenderer.h"
#include "tools/wrist-sim/update/UpdateSide.h"
#include "tests/integration/PairedStateHelpers.h"

namespace vazuda {
namespace {

namespace fs = std::filesystem;
namespace camera = platform::camera;
namespace su = platform::softwareupdate;
namespace reg = platform::registry;

constexpr const char* kName = "Kestrel-v1";
constexpr const char* kKeyHex = "00112233445566778899aabbccddeeff";
// quellind's pairing time-outs, shortened from the built-in 80 s so that a failing pairing
// ends in seconds.
constexpr double kPairingTimeout = 8;
// quellind's settings for them (the app links none of quellind's code).
constexpr const char* kRegistryDefaultsDomain = "com.orvek.VeskRegistry";
constexpr const char* kFirstRequestTimeoutKey = "pairingFirstRequestTimeoutSeconds";
constexpr const char* kAfterBluetoothTimeoutKey = "pairingAfterBluetoothTimeoutSeconds";
// Longer than that limit plus quellind's recovery from the failure.
constexpr double kFailureWait = 60;
constexpr double kWait = 30;

class VazudaPairingIntegrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(bus_.start().ok());
    // quellind reads these under the bus's device root when it starts on demand, so they
    // are written before anything asks for it.
    for (const char* key : {kFirstRequestTimeoutKey, kAfterBluetoothTimeoutKey}) {
      ASSERT_TRUE(
          platform::UserDefaults::shared().setAppValue(key, platform::Value(pairingTimeout_), kRegistryDefaultsDomain).ok());
    }
    // The link service and the wrist device share the bus's device root with quellind, so
    // they start before the driver gives the app a root of its own.
    ASSERT_TRUE(linkd_.start({MESSAGING_LINKD_PATH}));
    std::vector<std::string> wrist = {WRIST_SIM_PATH, "--host-name", "kestrel", "--name", "Kestrel", "--advertise-name", kName};
    if (!wristOSVersion_.empty()) wrist.insert(wrist.end(), {"--os-version", wristOSVersion_});
    if (wristNeedsUpdate_) wrist.push_back("--needs-update");
    ASSERT_TRUE(wrist_.start(wrist));
    control_ = wrist_.readyField("control");
    ASSERT_EQ(command(std::string("oob-key ") + kKeyHex).rfind("ok", 0), 0u);
    beforeTheApp();
    if (HasFatalFailure()) return;
    // The app's messaging (the set-up channel) reaches the link service on the bus's root.
    platform::messaging::LinkConnection::setCurrent(platform::messaging::LinkConnection::current());
    ZRAppRegistry::resetSharedInstance();
    // The app-wide alerts are this run's: one an earlier run left behind observes that
    // run's notification center, which is gone, and so never hears this registry's status.
    TRVGlobalAlertPresentationCoordinator::resetSharedInstance();
    // My Watch's wrist-app rows ask the install daemon; left to the bus, it would start and
    // join gorvand's initial session, which these cases follow with their own services.
    installService_ = std::make_shared<vazuda::testing::FakeInstallService>();
    driver_ = std::make_unique<platform::ui::testing::AppDriver>();
    tools_ = reg::ZRPairedDeviceRegistry::create();
  }
  // What a case starts on the bus's device root before the app gets a root of its own.
  virtual void beforeTheApp() {}

  void TearDown() override {
    if (passcodeObserver_) platform::ui::NSNotificationCenter::defaultCenter().removeObserver(passcodeObserver_);
    camera::CaptureDevice::setDefaultVideoDevice(nullptr);
    driver_.reset();
    // The app and its alerts go with the run, so that none of its screens reaches for them
    // once more while the next run sets up.
    app_.reset();
    TRVGlobalAlertPresentationCoordinator::resetSharedInstance();
    installService_.reset();
    ZRAppRegistry::resetSharedInstance();
    tools_.reset();
    if (wrist_.running()) wrist_.stop();
    if (linkd_.running()) linkd_.stop();
    platform::messaging::LinkConnection::setCurrent(nullptr);
    bus_.stop();
  }

  std::string command(const std::string& line) const {
    auto answer = wristsim::sendControlCommand(control_, line);
    return answer.ok() ? *answer : "error " + answer.error().description();
  }

  std::string pairingText() const {
    // A watch that needs an update before it pairs shows pairing version 0.
    return MGBVazudaMagicCodeJoin({"1", wristNeedsUpdate_ ? "0" : "2", kName, kKeyHex, "3", "44", "5.1"});
  }

  // The wrist device's screen as the back camera films it, looping.
  void filmTheWrist() {
    const fs::path file = driver_->deviceRoot() / "pattern.420f";
    const wrist_sim::pattern::RenderOptions options;
    wrist_sim::pattern::Payload payload{};
    const std::string text = pairingText();
    ASSERT_LE(text.size(), payload.size());
    std::copy(text.begin(), text.end(), payload.begin());
    ASSERT_EQ(wrist_sim::pattern::WritePatternFile(file.string(), payload,
                                                   static_cast<std::uint64_t>(options.framesPerBlock) * 32, options),
              "");
    auto source = camera::FileFrameSource::open(file.string(), options.width, options.height, true);
    ASSERT_TRUE(source.ok());
    camera::CaptureDevice::setDefaultVideoDevice(std::make_shared<camera::CaptureDevice>(
        camera::DevicePosition::Back, std::shared_ptr<camera::FrameSource>(std::move(*source))));
  }

  void launch() {
    // The other services are those of the bus; only the install daemon is played.
    TRVAppClients clients;
    clients.installService = installService_;
    TRVPreferencesAppController::registerClass(clients);
    driver_->launch(kTRVPreferencesAppControllerClass, kTRVPreferencesAppControllerClass);
    app_ = TRVPreferencesAppController::shared();
    ASSERT_TRUE(app_);
    // The first screen comes once the registry's first read has landed.
    ASSERT_TRUE(driver_->runUntil([&] { return app_->hasFinishedLaunching(); }, kWait)) << "the launch never ended";
    driver_->runUntilIdle();
  }

  std::shared_ptr<TRVKivraCaptureViewController> startPairing() {
    launch();
    if (HasFatalFailure()) return nullptr;
    EXPECT_TRUE(driver_->tap("id:getStarted.start"));
    driver_->finishTransitions();
    return app_->setupController() ? app_->setupController()->pairingPage() : nullptr;
  }

  // The internal manual page: the advertised name and the key typed as the wrist shows them.
  void typeTheCode() {
    // A back camera that films nothing: without one the page would open the secure path.
    camera::CaptureDevice::setDefaultVideoDevice(std::make_shared<camera::CaptureDevice>(
        camera::DevicePosition::Back,
        std::make_shared<camera::GeneratedFrameSource>([](std::uint64_t) { return nullptr; })));
    ASSERT_TRUE(platform::UserDefaults::shared()
                    .setAppValue(kMGBInternalInstallKey, platform::Value(true), kMGBSupportDomain)
                    .ok());
    launch();
    app_->tappedStartInternal();
    driver_->finishTransitions();
    ASSERT_TRUE(driver_->find("id:manual.name"));
    ASSERT_EQ(driver_->typeText("id:manual.name", kName), std::string(kName).size());
    ASSERT_EQ(driver_->typeText("id:manual.bt", kKeyHex), std::string(kKeyHex).size());
    ASSERT_TRUE(driver_->tap("id:manual.done"));
  }

  // Films frame after frame until the page has taken the code (or the budget is spent).
  bool scanUntilTaken(const std::shared_ptr<TRVKivraCaptureViewController>& page, int frames = 240) {
    for (int i = 0; i < frames && !page->deviceSetupName(); ++i) driver_->advance(1.0 / 30);
    return page->deviceSetupName().has_value();
  }

  // Waits, in real time, for quellind's word to reach the app.
  bool waitFor(const std::function<bool()>& done, double seconds = kWait) {
    return driver_->runUntil(
        [&] {
          driver_->finishTransitions();
          return done();
        },
        seconds);
  }

  std::string stateMachine() const { return quellind::testing::stateMachineOnDisk(bus_.deviceRoot()); }

  // After the lock-on the wrist-choice view waits for the wrist to become the registry's
  // active device; then the watch is set up as new and worn on the left wrist, and the
  // set-up's last page lets quellind finish: its state machine ends in "paired" and the
  // app lists the watch.
  // `duringTheSync`, when given, takes the place of the page's bound: it runs once the
  // page waits for the sync and returns once the sync may end.
  void chooseTheWristAndFinish(const std::function<void()>& duringTheSync = nullptr) {
    auto page = app_->setupController() ? app_->setupController()->pairingPage() : nullptr;
    ASSERT_TRUE(page);
    ASSERT_TRUE(waitFor([&] {
      auto view = page->wristSelectionView();
      return view && view->isEnabled() && view->mode() == TRVKivraSetupModeRestoreChoice;
    })) << driver_->dumpTree();
    EXPECT_TRUE(driver_->alerts().empty());
    ASSERT_TRUE(driver_->tap("id:wristChoice.setUpAsNew"));
    ASSERT_TRUE(driver_->tap(crownOnTheRight_ ? "id:wristChoice.right" : "id:wristChoice.left"));
    driver_->finishTransitions();
    if (crownOnTheRight_) {
      // The right wrist asks for the crown's side first.
      ASSERT_TRUE(waitFor([&] { return driver_->find("id:setup.crown.right") != nullptr; })) << driver_->dumpTree();
      ASSERT_TRUE(driver_->tap("id:setup.crown.right"));
      driver_->finishTransitions();
    }
    // The flow holds until quellind reports the initial property exchange done; the last
    // page then lets it finish the pairing and waits for gorvand's initial sync.
    using namespace quellind::pairing::states;
    // The set-up's own questions after the exchange, answered the plain way.
    ASSERT_TRUE(vazuda::testing::answerSetupQuestions(*driver_, 180)) << driver_->dumpTree();
    EXPECT_TRUE(waitFor([&] { return stateMachine() == kPaired; })) << stateMachine();
    ASSERT_TRUE(waitFor([&] { return driver_->find("id:setup.syncing") != nullptr; })) << driver_->dumpTree();
    if (duringTheSync) {
      duringTheSync();
      if (HasFatalFailure()) return;
    } else {
      // gorvand starts no initial sync while no sync service is registered: the page's
      // bound ends the wait.
      driver_->advance(kTRVFinishSyncWait);
    }
    ASSERT_TRUE(waitFor([&] { return driver_->find("id:setup.finished") != nullptr; })) << driver_->dumpTree();
    // The watch's set-up screen followed: the last page is the one page of this road that
    // the wrist device shows.
    EXPECT_TRUE(waitFor([&] { return command("setup-status").find("push:10") != std::string::npos; }))
        << command("setup-status");
    EXPECT_TRUE(waitFor([&] { return ZRAppRegistry::sharedInstance()->getPairedDevices().size() == 1; }));
    EXPECT_TRUE(driver_->alerts().empty());
    ASSERT_TRUE(driver_->tap("id:setup.continue"));
    driver_->runUntilIdle();
    driver_->finishTransitions();
    EXPECT_FALSE(app_->isInSetupFlow());
    EXPECT_EQ(app_->myWatchViewController(), app_->settingsSplitViewController());
    auto paired = ZRAppRegistry::sharedInstance()->getPairedDevices();
    ASSERT_EQ(paired.size(), 1u);
    EXPECT_EQ(app_->activeWatch() ? app_->activeWatch()->pairingID() : std::nullopt, paired.front()->pairingID());
    EXPECT_EQ(pairedInRegistry(), 1u);
  }

  // The registry's own word on what is paired, asked afresh.
  std::size_t pairedInRegistry() {
    auto collection = tools_->getDeviceCollection();
    EXPECT_TRUE(collection.ok());
    if (!collection.ok()) return 0;
    std::size_t paired = 0;
    for (const auto& id : *collection->collection) paired += (*collection->collection)[id]->isPaired() ? 1 : 0;
    return paired;
  }

  bool watchSetupPushActive() {
    auto active = tools_->privateService().call(reg::ZRPrivateService::kIsWatchSetupPushActive);
    EXPECT_TRUE(active.ok());
    return active.ok() && *active;
  }

  bool activeInRegistry() {
    auto active = tools_->getActiveDevice();
    return active.ok() && *active;
  }

  // The code the wrist shows, once quellind has asked the app for it (as the user types
  // what the wrist shows when the phone asks); none if either never happens.
  std::optional<std::int64_t> theCodeTheWristShows() {
    std::optional<std::int64_t> shown;
    const bool asked = waitFor([&] { return passcodeRequests_ > 0; });
    EXPECT_TRUE(asked) << "quellind never asked the app for the code";
    EXPECT_TRUE(waitFor([&] {
      return (shown = quellind::testing::statusNumber(command("radio-status"), "display-passkey")).has_value();
    })) << command("radio-status");
    return asked ? shown : std::nullopt;
  }
  // As the user types it: a code of fewer digits is shown with its leading zeros.
  static std::string sixDigits(std::int64_t code) {
    char digits[8];
    std::snprintf(digits, sizeof digits, "%06lld", static_cast<long long>(code));
    return digits;
  }

  // The secure path: the list shows the wrist device the registry's discovery found and
  // its row opens the passkey page, which asks the registry for a passcode pairing.
  TRVSecurePairingPasskeyEntryViewController* openThePasskeyPage() {
    passcodeObserver_ = platform::ui::NSNotificationCenter::defaultCenter().addObserverForName(
        kZRPairedDeviceRegistryDeviceNeedsPasscode, nullptr,
        [this](const platform::ui::NSNotification&) { ++passcodeRequests_; });
    filmTheWrist();
    auto page = startPairing();
    if (HasFailure() || !page) return nullptr;
    EXPECT_TRUE(driver_->tap("id:capture.trouble"));
    driver_->finishTransitions();
    if (!page->securePairingFlow()) return nullptr;
    auto list = page->securePairingFlow()->securePairingController();
    // The list refreshes every 1.5 s of the app's clock; the registry finds the wrist in
    // its own time.
    EXPECT_TRUE(driver_->clock().runUntil(
        [&] {
          driver_->advance(1.5);
          return !list->displayedDevices().empty();
        },
        kWait));
    EXPECT_EQ(list->displayedDevices().size(), 1u);
    if (!driver_->pickRowAt("id:securePairing.list", {0, 0})) return nullptr;
    driver_->finishTransitions();
    return dynamic_cast<TRVSecurePairingPasskeyEntryViewController*>(
        page->securePairingFlow() ? page->securePairingFlow()->topViewController() : nullptr);
  }

  platform::ipc::testing::PrivateBus bus_;
  platform::testing::ChildProcess linkd_, wrist_;
  std::string control_;
  std::shared_ptr<vazuda::testing::FakeInstallService> installService_;
  std::unique_ptr<platform::ui::testing::AppDriver> driver_;
  std::shared_ptr<reg::ZRPairedDeviceRegistry> tools_;
  std::shared_ptr<TRVPreferencesAppController> app_;
  std::uint64_t passcodeObserver_ = 0;
  int passcodeRequests_ = 0;
  // The watch is worn on the right wrist with the crown on the right.
  bool crownOnTheRight_ = false;
  // The wrist device's system, when a case needs one (its pairing code says 5.1).
  std::string wristOSVersion_;
  // The wrist device runs a system this phone cannot pair with (wrist-sim --needs-update).
  bool wristNeedsUpdate_ = false;
  double pairingTimeout_ = kPairingTimeout;
};

TEST_F(VazudaPairingIntegrationTest, TheFilmedPatternPairsTheWristAndTheFlowGoesOn) {
  filmTheWrist();
  auto page = startPairing();
  ASSERT_TRUE(page);
  // While the pairing page is up the registry pushes the watch's set-up screen.
  EXPECT_TRUE(watchSetupPushActive());
  ASSERT_TRUE(page->magicCodeScanner() && page->magicCodeScanner()->canUseCamera());
  ASSERT_TRUE(scanUntilTaken(page));
  EXPECT_EQ(page->deviceSetupName(), kName);
  EXPECT_EQ(page->pairingVersion(), 2u);
  ASSERT_TRUE(waitFor([&] { return page->pairingStarted(); }));
  EXPECT_FALSE(page->magicCodeScanner()->isScanningForCode());
  // The registry reports the Bluetooth pairing beginning: the page hands over to the
  // wrist choice.
  chooseTheWristAndFinish();
  // The flow is over: the page stopped the push it asked for.
  EXPECT_FALSE(watchSetupPushActive());
}

// The registry's last unpair was for a restore of the phone from a backup: the set-up
// opens with the reset notice, and its Continue goes on to the camera page and the
// pairing as in a fresh set-up.
TEST_F(VazudaPairingIntegrationTest, AfterARestoreTheResetNoticeComesFirstAndThePairingGoesOn) {
  filmTheWrist();
  ASSERT_TRUE(platform::UserDefaults::shared()
                  .setAppValue("lastUnpairReason", platform::Value(std::int64_t{3}), kRegistryDefaultsDomain)
                  .ok());
  launch();
  ASSERT_TRUE(driver_->tap("id:getStarted.start"));
  driver_->finishTransitions();
  ASSERT_TRUE(app_->setupController());
  EXPECT_EQ(app_->setupController()->mode(), TRVSetupModeResetNotice);
  ASSERT_TRUE(driver_->find("id:page.TRVResetWatchNoticeViewController")) << driver_->dumpTree();
  EXPECT_FALSE(app_->setupController()->pairingPage()) << "no camera before the notice is read";
  ASSERT_TRUE(driver_->tap("id:learnMore"));
  driver_->finishTransitions();
  auto page = app_->setupController()->pairingPage();
  ASSERT_TRUE(page) << driver_->dumpTree();
  ASSERT_TRUE(scanUntilTaken(page));
  EXPECT_EQ(page->deviceSetupName(), kName);
  chooseTheWristAndFinish();
}

// Worn on the right wrist: the crown page comes before the exchange, and the side the
// user picks reaches the wrist device over the set-up channel.
TEST_F(VazudaPairingIntegrationTest, TheCrownSideChosenForTheRightWristReachesTheWrist) {
  filmTheWrist();
  auto page = startPairing();
  ASSERT_TRUE(page);
  ASSERT_TRUE(scanUntilTaken(page));
  crownOnTheRight_ = true;
  chooseTheWristAndFinish();
  EXPECT_TRUE(waitFor([&] { return command("setup-status").find("crown=right") != std::string::npos; }))
      << command("setup-status");
}

// Once the pairing has ended the set-up channel's requests reach the watch: wrist-sim
// answers "prepare for initial sync" at once, after the delay it is given, or never (the
// request then waits for its answer, and the caller's own bound decides).
TEST_F(VazudaPairingIntegrationTest, ThePairedWatchAnswersThePrepareRequestAtOnceAfterItsDelayOrNever) {
  typeTheCode();
  if (HasFatalFailure()) return;
  chooseTheWristAndFinish();
  if (HasFatalFailure()) return;
  struct Answers {
    std::mutex mutex;
    std::vector<bool> answers;
  };
  auto answers = std::make_shared<Answers>();
  auto ask = [answers] {
    platform::setupchannel::SetupChannelClient::shared().request(
        platform::setupchannel::SetupChannel::kPrepareForInitialSync, {}, [answers](bool answered) {
          std::lock_guard lock(answers->mutex);
          answers->answers.push_back(answered);
        });
  };
  auto count = [answers] {
    std::lock_guard lock(answers->mutex);
    return answers->answers.size();
  };
  const std::string before = command("setup-status");
  const auto requestsBefore = quellind::testing::statusNumber(before, "prepare-requests").value_or(-1);
  ASSERT_GE(requestsBefore, 0) << before;
  ask();
  ASSERT_TRUE(waitFor([&] { return count() == 1; })) << command("setup-status");
  ASSERT_EQ(command("setup prepare never").rfind("ok", 0), 0u);
  ask();
  ASSERT_TRUE(waitFor([&] {
    return quellind::testing::statusNumber(command("setup-status"), "prepare-requests") == requestsBefore + 2;
  })) << command("setup-status");
  EXPECT_EQ(count(), 1u) << "no answer to the request the watch keeps";
  ASSERT_EQ(command("setup prepare-delay 1").rfind("ok", 0), 0u);
  ask();
  ASSERT_TRUE(waitFor([&] { return count() == 2; })) << command("setup-status");
  std::lock_guard lock(answers->mutex);
  EXPECT_EQ(answers->answers, (std::vector<bool>{true, true}));
}

TEST_F(VazudaPairingIntegrationTest, TheTypedNameAndKeyPairTheWrist) {
  typeTheCode();
  if (HasFatalFailure()) return;
  chooseTheWristAndFinish();
}

// The paired wrist goes on advertising after its pairing: My Watch's list hears it and
// offers no pairing for it, and goes on listening; a second wrist device, never paired,
// that comes near while the list is on screen puts Pair New Watch under the watch's row.
TEST_F(VazudaPairingIntegrationTest, OnlyAnUnpairedWatchNearbyBringsPairNewWatch) {
  std::vector<platform::Uuid> heard;
  const auto heardObserver = platform::ui::NSNotificationCenter::defaultCenter().addObserverForName(
      platform::proximity::PPDeviceWasDiscoveredNotification, nullptr, [&](const platform::ui::NSNotification& note) {
        if (auto id = platform::Uuid::parse(
                note.userInfo.get(platform::proximity::PPDiscoveredDeviceIdentifierKey).stringValue())) {
          heard.push_back(*id);
        }
      });
  struct Unobserve {
    std::uint64_t id;
    ~Unobserve() { platform::ui::NSNotificationCenter::defaultCenter().removeObserver(id); }
  } unobserve{heardObserver};
  typeTheCode();
  if (HasFatalFailure()) return;
  chooseTheWristAndFinish();
  if (HasFatalFailure()) return;
  auto paired = ZRAppRegistry::sharedInstance()->getPairedDevices();
  ASSERT_EQ(paired.size(), 1u);
  const auto radio = paired.front()->property(reg::ZRDevicePropertyBluetoothIdentifier).valueOrNull().asUuid();
  ASSERT_TRUE(radio) << "the registry keeps the paired watch's radio identifier";
  auto root = app_->settingsController() ? app_->settingsController()->rootListController() : nullptr;
  ASSERT_TRUE(root);
  // The set-up ends on the list of paired watches; back at the top of My Watch, the list
  // listens for watches nearby.
  while (app_->settingsController()->viewControllers().size() > 1) {
    app_->settingsController()->popViewControllerAnimated(false);
    driver_->finishTransitions();
  }
  ASSERT_TRUE(root->isVisible());
  const auto heardOf = [&](const platform::Uuid& id) { return std::find(heard.begin(), heard.end(), id) != heard.end(); };
  ASSERT_TRUE(waitFor([&] { return heardOf(*radio); })) << "the paired watch is never heard; " << command("radio-status");
  driver_->runUntilIdle();
  driver_->finishTransitions();
  EXPECT_FALSE(root->specifierForID(kTRVPairNewWatchSpecifierID)) << "the paired watch heard again";
  EXPECT_FALSE(driver_->find("text:Pair New Watch"));

  // The second watch has no link that answers for it, so it never prints its ready line:
  // its start is only bounded, and the case waits for the list's button instead.
  platform::testing::ChildProcess other;
  other.start({WRIST_SIM_PATH, "--host-name", "plover", "--name", "Plover", "--advertise-name", "Plover-v1"}, 2);
  ASSERT_TRUE(other.running());
  ASSERT_TRUE(waitFor([&] { return root->specifierForID(kTRVPairNewWatchSpecifierID) != nullptr; }))
      << "the unpaired watch is never offered; heard " << heard.size() << " times";
  const auto ids = [&] {
    std::vector<std::string> rows;
    for (const auto& row : root->specifiers()) rows.push_back(row->identifier());
    return rows;
  }();
  const auto watchRow = std::find(ids.begin(), ids.end(), kActiveWatchSpecifierID);
  ASSERT_NE(watchRow, ids.end());
  ASSERT_NE(watchRow + 1, ids.end());
  EXPECT_EQ(*(watchRow + 1), kTRVPairNewWatchSpecifierID) << "under the watch's row";
  EXPECT_TRUE(driver_->find("text:Pair New Watch"));
  other.stop();
}

// On a phone whose hardware a watch with its own cellular data has outgrown, the wrist
// reporting that capability while it is set up brings the alert that a newer phone is
// needed; its OK gives the set-up up.
TEST_F(VazudaPairingIntegrationTest, AWatchThatOutgrewThisPhoneEndsItsSetUpWithTheNewerPhoneAlert) {
  typeTheCode();
  if (HasFatalFailure()) return;
  auto page = app_->setupController()->pairingPage();
  ASSERT_TRUE(page);
  ASSERT_TRUE(waitFor([&] {
    auto view = page->wristSelectionView();
    return view && view->isEnabled() && view->mode() == TRVKivraSetupModeRestoreChoice;
  })) << driver_->dumpTree();
  ASSERT_TRUE(platform::device::setProductType(kTRVOlderCompanionProductTypes[0]).ok());
  EXPECT_TRUE(driver_->alerts().empty());
  ASSERT_EQ(command(std::string("set-property ") + reg::ZRDevicePropertyCapabilities + " uuids:" +
                    platform::settings::BPSCellularDataCapabilityKey)
                .rfind("ok", 0),
            0u);
  ASSERT_TRUE(waitFor([&] {
    const auto alerts = driver_->alerts();
    return !alerts.empty() && alerts.front().title == "This watch needs a newer phone to set up.";
  })) << driver_->dumpTree();
  EXPECT_EQ(driver_->alerts().front().message, std::nullopt);
  ASSERT_TRUE(driver_->pickAlertAction("OK"));
  ASSERT_TRUE(waitFor([&] { return !app_->isInSetupFlow(); })) << driver_->dumpTree();
  EXPECT_TRUE(waitFor([&] { return driver_->find("id:getStarted.start") != nullptr; })) << driver_->dumpTree();
}

// My Watch's screen of a paired wrist that takes the device-finding lock, with device
// finding on and the watch allowed to be marked as missing: the screen offers both unpair
// buttons. Either one, confirmed by the account holder, first reaches the device-finding
// service (marked as missing, or the lock released) and then quellind, which unpairs it.
struct UnpairRoad {
  const char* name;
  const char* row;
  const char* sheetAction;
  const char* accountAction;
  bool markedAsMissing;
};

class VazudaWatchScreenUnpairTest : public VazudaPairingIntegrationTest,
                                    public ::testing::WithParamInterface<UnpairRoad> {};

TEST_P(VazudaWatchScreenUnpairTest, TheWatchsScreenGoesThroughDeviceFindingToTheRegistrysUnpair) {
  const UnpairRoad& road = GetParam();
  typeTheCode();
  if (HasFatalFailure()) return;
  chooseTheWristAndFinish();
  if (HasFatalFailure()) return;
  // The wrist reports the lock among its capabilities; the registry passes it to the app.
  ASSERT_EQ(command(std::string("set-property ") + reg::ZRDevicePropertyCapabilities + " uuids:" +
                    kTRVFindingLockCapability)
                .rfind("ok", 0),
            0u);
  ASSERT_TRUE(waitFor([] {
    auto paired = ZRAppRegistry::sharedInstance()->getPairedDevices();
    return paired.size() == 1 && TRVDeviceSupportsFindingLock(paired.front());
  }));
  const ZRDevice watch = ZRAppRegistry::sharedInstance()->getPairedDevices().front();
  constexpr const char* kSeekwell = "com.orvek.Seekwell";
  auto& defaults = platform::UserDefaults::shared();
  ASSERT_TRUE(defaults.setAppValue("PrimaryAccount", platform::Value("holder@example.invalid"), kSeekwell).ok());
  ASSERT_TRUE(defaults.setAppValue("AccountProvisioned", platform::Value(true), kSeekwell).ok());
  ASSERT_TRUE(defaults.setAppValue("DeviceLocatorEnabled", platform::Value(true), kSeekwell).ok());
  ASSERT_TRUE(defaults.setAppValue("MarkAsMissingAllowed", platform::Value(true), kSeekwell).ok());

  ASSERT_TRUE(app_->applicationOpenURL(*app_, "vazuda:root=ActiveWatch", {}));
  driver_->finishTransitions();
  ASSERT_TRUE(driver_->tap("id:info.Kestrel")) << driver_->dumpTree();
  driver_->finishTransitions();
  auto screen = std::dynamic_pointer_cast<TRVPairingController>(app_->settingsController()->viewControllers().back());
  ASSERT_TRUE(screen) << driver_->dumpTree();
  std::vector<std::string> rows;
  for (const auto& row : screen->specifiers()) rows.push_back(row->isGroup() ? row->identifier() : row->name());
  EXPECT_EQ(rows, (std::vector<std::string>{"PairingGroup", "Kestrel", "UNPAIR_MISSING_GROUP_ID",
                                            "Unpair and Mark as Missing", "UnpairGroup", "Unpair Watch"}));

  ASSERT_TRUE(driver_->pickRow(road.row)) << driver_->dumpTree();
  driver_->finishTransitions();
  ASSERT_TRUE(driver_->pickAlertAction(road.sheetAction));
  driver_->runUntilIdle();
  // The account holder is asked over the screen; the registry has been told nothing yet.
  ASSERT_TRUE(waitFor([&] {
    auto alerts = driver_->alerts();
    return !alerts.empty() && alerts.front().title == "holder@example.invalid";
  })) << driver_->dumpTree();
  EXPECT_EQ(pairedInRegistry(), 1u);
  ASSERT_TRUE(driver_->pickAlertAction(road.accountAction));
  // The service knows the watch by the identifier the wrist told, never by the pairing's.
  const std::vector<std::string> theWatch{ZRDeviceUDIDString(watch, *ZRAppRegistry::sharedInstance())};
  ASSERT_FALSE(theWatch.front().empty());
  EXPECT_NE(theWatch.front(), ZRDeviceIDString(watch));
  EXPECT_TRUE(waitFor([&] {
    return (road.markedAsMissing ? TRVSeekwellController::missingDevices() : TRVSeekwellController::lockReleasedDevices()) ==
           theWatch;
  }));
  EXPECT_TRUE((road.markedAsMissing ? TRVSeekwellController::lockReleasedDevices() : TRVSeekwellController::missingDevices())
                  .empty());
  EXPECT_TRUE(waitFor([&] { return pairedInRegistry() == 0; }, 90)) << stateMachine();
  EXPECT_TRUE(driver_->alerts().empty()) << driver_->dumpTree();
}

INSTANTIATE_TEST_SUITE_P(Roads, VazudaWatchScreenUnpairTest,
                         ::testing::Values(UnpairRoad{"AsMissing", "Unpair and Mark as Missing", "Unpair and Mark as Missing",
                                                      "Mark as Missing", true},
                                           UnpairRoad{"LockReleased", "Unpair Watch", "Unpair", "Turn Off", false}),
                         [](const ::testing::TestParamInfo<UnpairRoad>& info) { return std::string(info.param.name); });

// A wrist that the device-finding service shows gets the row that opens the service's page
// of that watch, named by the identifier the wrist told the phone.
TEST_F(VazudaPairingIntegrationTest, TheDeviceFindingRowOpensTheServicesPageOfTheWristByItsUDID) {
  typeTheCode();
  if (HasFatalFailure()) return;
  chooseTheWristAndFinish();
  if (HasFatalFailure()) return;
  ASSERT_EQ(command(std::string("set-property ") + reg::ZRDevicePropertyCapabilities + " uuids:" +
                    kTRVFindingLockCapability + "," + platform::settings::BPSSeekwellWatchCapabilityKey)
                .rfind("ok", 0),
            0u);
  ASSERT_TRUE(waitFor([] {
    auto paired = ZRAppRegistry::sharedInstance()->getPairedDevices();
    return paired.size() == 1 && !ZRDeviceUDIDString(paired.front(), *ZRAppRegistry::sharedInstance()).empty() &&
           platform::settings::BPSDeviceHasCapabilityForString(platform::settings::BPSSeekwellWatchCapabilityKey,
                                                               paired.front().get());
  })) << "the wrist's identifier and capability never reached the app";
  const ZRDevice watch = ZRAppRegistry::sharedInstance()->getPairedDevices().front();
  auto& defaults = platform::UserDefaults::shared();
  ASSERT_TRUE(defaults.setAppValue("PrimaryAccount", platform::Value("holder@example.invalid"), "com.orvek.Seekwell").ok());
  ASSERT_TRUE(defaults.setAppValue("DeviceLocatorEnabled", platform::Value(true), "com.orvek.Seekwell").ok());

  ASSERT_TRUE(app_->applicationOpenURL(*app_, "vazuda:root=ActiveWatch", {}));
  driver_->finishTransitions();
  ASSERT_TRUE(driver_->tap("id:info.Kestrel")) << driver_->dumpTree();
  driver_->finishTransitions();
  auto screen = std::dynamic_pointer_cast<TRVPairingController>(app_->settingsController()->viewControllers().back());
  ASSERT_TRUE(screen) << driver_->dumpTree();
  std::vector<std::string> rows;
  for (const auto& row : screen->specifiers()) rows.push_back(row->isGroup() ? row->identifier() : row->name());
  EXPECT_EQ(rows, (std::vector<std::string>{"PairingGroup", "Kestrel", "SEEKWELL_WATCH_GROUP_ID", "Find My Watch",
                                            "UnpairGroup", "Unpair Watch"}));
  ASSERT_TRUE(driver_->pickRow("Find My Watch")) << driver_->dumpTree();
  auto opened = platform::appcatalog::LSApplicationWorkspace::defaultWorkspace().requestedURLs();
  ASSERT_FALSE(opened.empty()) << "the row opened nothing";
  EXPECT_EQ(opened.back(), std::string(kTRVSeekwellDeviceURLPrefix) + ZRDeviceUDIDString(watch, *ZRAppRegistry::sharedInstance()));
  EXPECT_NE(ZRDeviceUDIDString(watch, *ZRAppRegistry::sharedInstance()), ZRDeviceIDString(watch));
  EXPECT_EQ(pairedInRegistry(), 1u) << "the row unpaired the watch";
}

// A settings pane of the paired watch keeps its state in the watch's synced domain; the
// app names the watch to the panes, so the state reaches the wrist device through the
// synced-preferences service.
TEST_F(VazudaPairingIntegrationTest, ASettingsPanesSyncedStateReachesThePairedWrist) {
  namespace settings = platform::settings;
  struct MailPane : settings::BPSNotificationAppController {
    std::string applicationBundleIdentifier() override { return "com.example.mail"; }
  };
  typeTheCode();
  if (HasFatalFailure()) return;
  chooseTheWristAndFinish();
  if (HasFatalFailure()) return;
  auto pane = std::make_shared<MailPane>();
  pane->setMirrorSettings(false);
  const std::string domain = settings::BPSBulletinBoardAppsSettingsDomain;
  // The section's state holds its time stamp, which the listing cannot show as JSON.
  EXPECT_TRUE(waitFor([&] { return command("prefs " + domain).find(" com.example.mail=") != std::string::npos; }))
      << command("prefs " + domain);
  // The request named the paired watch.
  const auto paired = ZRAppRegistry::sharedInstance()->getPairedDevices();
  ASSERT_EQ(paired.size(), 1u);
  bool named = false;
  for (const auto& entry : settings::ZPSSyncJournal::shared().entries())
    named |= entry.kind == settings::ZPSJournalEntry::Kind::SyncRequest && paired.front()->pairingID() &&
             entry.pairingID == paired.front()->pairingID()->string();
  EXPECT_TRUE(named) << settings::ZPSSyncJournal::shared().description();
}

// The passkey path end to end: the wrist shows a code, the user types it (six digits,
// leading zeros and all) and the pairing goes on to "paired".
TEST_F(VazudaPairingIntegrationTest, TheCodeTheWristShowsTypedOnThePasskeyPagePairsTheWrist) {
  auto* passkey = openThePasskeyPage();
  ASSERT_TRUE(passkey) << driver_->dumpTree();
  const auto shown = theCodeTheWristShows();
  ASSERT_TRUE(shown);
  passkey->passkeyField()->insertText(sixDigits(*shown));
  chooseTheWristAndFinish();
}

// A passkey other than the one the wrist shows fails the pairing, and the app says so.
// Until the code is typed the pairing waits: quellind clearing and bringing back the
// listed record as it starts is no failure.
TEST_F(VazudaPairingIntegrationTest, TheSecureListFindsTheWristAndAWrongPasskeyFailsThePairing) {
  auto* passkey = openThePasskeyPage();
  ASSERT_TRUE(passkey) << driver_->dumpTree();
  // The app has heard all there is to hear of the pairing's start by the time quellind
  // asks it for the code the wrist shows.
  const auto shown = theCodeTheWristShows();
  ASSERT_TRUE(shown);
  driver_->runUntilIdle();
  EXPECT_TRUE(driver_->alerts().empty()) << "the pairing failed before the code was typed";
  passkey->passkeyField()->insertText(sixDigits((*shown + 1) % 1'000'000));
  ASSERT_TRUE(waitFor([&] { return !driver_->alerts().empty(); }, kFailureWait)) << driver_->dumpTree();
  EXPECT_EQ(driver_->alerts().front().message, TRVLocalizedString("PIN_INCORRECT_PAIRING_FAILURE_ALERT_BODY", "Pairing"));
  ASSERT_TRUE(driver_->pickAlertAction("Start Over"));
  driver_->runUntilIdle();
  driver_->finishTransitions();
  EXPECT_FALSE(app_->isInSetupFlow());
  EXPECT_EQ(pairedInRegistry(), 0u);
}

// The passkey page's passcode pairing makes quellind ask this process's registry clients
// for the code. When the notice arrives the page still waits for the user's six digits:
// nothing typed, no spinner, the flow where it was. The pairing names a record quellind
// made for the wrist's radio identity, not the listed one, so the two are not compared.
TEST_F(VazudaPairingIntegrationTest, ThePasskeyPageWaitsForTheDigitsWhenTheRegistryAsksForTheCode) {
  // Shared with the callback, which runs on the client's queue and may outlive a failed
  // assertion here.
  struct Notice {
    std::mutex mutex;
    std::optional<std::optional<platform::Uuid>> pairingID;
  };
  auto notice = std::make_shared<Notice>();
  tools_->setClientCallbacks({.deviceNeedsPasscode =
                                  [notice](const std::optional<platform::Uuid>& id, std::optional<std::int64_t>) {
                                    std::lock_guard lock(notice->mutex);
                                    notice->pairingID = id;
                                  },
                              .hasNewOOBKey = {}});
  // The app's own registry view passes the request on to its pages.
  auto& center = platform::ui::NSNotificationCenter::defaultCenter();
  int appNotices = 0;
  auto appObserver = center.addObserverForName(kZRPairedDeviceRegistryDeviceNeedsPasscode, nullptr,
                                               [&appNotices](const platform::ui::NSNotification&) { ++appNotices; });
  // quellind tells the clients it knows, those that have asked it something.
  ASSERT_TRUE(tools_->getDeviceCollection().ok());
  auto* passkey = openThePasskeyPage();
  ASSERT_TRUE(passkey) << driver_->dumpTree();
  ASSERT_TRUE(waitFor([&] {
    std::lock_guard lock(notice->mutex);
    return notice->pairingID.has_value();
  }));
  {
    std::lock_guard lock(notice->mutex);
    EXPECT_TRUE(*notice->pairingID);
  }
  EXPECT_TRUE(waitFor([&] { return appNotices > 0; })) << "the app never heard the registry ask for the code";
  center.removeObserver(appObserver);
  auto flow = app_->setupController()->pairingPage()->securePairingFlow();
  ASSERT_TRUE(flow);
  EXPECT_EQ(flow->topViewController(), passkey);
  EXPECT_EQ(passkey->pinKeyView()->digits(), "");
  EXPECT_FALSE(passkey->activityView() && passkey->activityView()->isAnimating());
  EXPECT_TRUE(app_->isInSetupFlow());
}

// A sync service registered with gorvand before the pairing: the pairing's initial sync
// runs it, and it holds in the middle until the test lets it finish.
class VazudaSyncProgressIntegrationTest : public VazudaPairingIntegrationTest {
 protected:
  static constexpr const char* kService = "com.example.stepsync";
  void beforeTheApp() override {
    const fs::path dir = fs::path(bus_.deviceRoot()) / "System/Library/PairedSync/ClientList";
    fs::create_directories(dir);
    platform::Dictionary description{{"label", kService}, {"machServiceName", kService}};
    auto bytes = platform::plist::encode(description, platform::plist::Format::Xml);
    ASSERT_TRUE(bytes.ok());
    ASSERT_TRUE(platform::files::writeAtomically(dir / (std::string(kService) + ".plist"), *bytes,
                                                 platform::files::DataProtection::None)
                    .ok());
    ASSERT_TRUE(service_.start({FAKE_SYNC_SERVICE_PATH, kService, "step"}));
  }
  void TearDown() override {
    if (service_.running()) service_.stop();
    VazudaPairingIntegrationTest::TearDown();
  }
  void letTheSyncFinish() {
    std::ofstream(fs::path(bus_.deviceRoot()) / (std::string(kService) + ".go")) << "go\n";
  }
  std::string progressText() {
    auto* label = dynamic_cast<platform::ui::UILabel*>(driver_->find("id:setup.progress"));
    return label && !label->isHidden() ? label->text() : "";
  }
  platform::testing::ChildProcess service_;
};

// The finish page follows gorvand's session through the app-wide alert coordinator: the
// service's half is shown, the coordinator's Syncing alert is up, and the session's end,
// not the page's bound, lets the set-up finish.
TEST_F(VazudaSyncProgressIntegrationTest, TheFinishPageShowsTheSessionsProgressAndEndsWithIt) {
  typeTheCode();
  if (HasFatalFailure()) return;
  auto coordinator = TRVGlobalAlertPresentationCoordinator::sharedInstance();
  chooseTheWristAndFinish([&] {
    ASSERT_TRUE(waitFor([&] { return progressText() == "Synced 50 percent"; }, 60))
        << "progress shown: \"" << progressText() << "\"\n"
        << driver_->dumpTree();
    EXPECT_TRUE(coordinator->pairedSyncSaysSyncActive());
    EXPECT_TRUE(coordinator->isPresented() || coordinator->isPresenting());
    EXPECT_EQ(coordinator->alertType(), TRVGlobalAlertSyncing);
    EXPECT_NE(driver_->find("id:setup.syncing"), nullptr);
    EXPECT_TRUE(driver_->find("id:setup.continue") == nullptr || driver_->find("id:setup.continue")->isHidden());
    letTheSyncFinish();
    // The session ends in real time, well inside the page's bound of app time.
    ASSERT_TRUE(waitFor([&] { return driver_->find("id:setup.finished") != nullptr; }, kTRVFinishSyncWait / 2))
        << driver_->dumpTree();
    EXPECT_EQ(progressText(), "Synced 100 percent");
    // The session's end follows its last update: the Syncing alert goes with it.
    EXPECT_TRUE(waitFor([&] {
      return !coordinator->pairedSyncSaysSyncActive() && !coordinator->isPresented() && !coordinator->isPresenting();
    }));
    EXPECT_FALSE(app_->syncTrapEnabled());
  });
}

// The watch was paired with this phone before, with the crown on the left and a setting
// of its own; its unpair left a backup with vorlind. Pairing it again, the wrist choice
// offers the restore once vorlind's list has come (the app never waits for it); the
// restore selection lists the backup, vorlind restores it into the new pairing's store,
// the wrist device is told the restored crown side, and the set-up goes on through the
// exchange hold to the finish page.
class VazudaRestoreIntegrationTest : public VazudaPairingIntegrationTest {
 protected:
  // The system its pairing code names: nothing newer than the watch is restored onto it.
  VazudaRestoreIntegrationTest() { wristOSVersion_ = "5.1"; }
  void beforeTheApp() override {
    auto registry = reg::ZRPairedDeviceRegistry::create();
    platform::Data key;
    for (std::size_t i = 0; i + 1 < std::string(kKeyHex).size(); i += 2) {
      key.push_back(static_cast<std::uint8_t>(std::stoi(std::string(kKeyHex).substr(i, 2), nullptr, 16)));
    }
    auto paired = registry->service().call(reg::ZRPublicService::kCompanionOOBPair, std::string(kName), key, reg::ZROptions());
    ASSERT_TRUE(paired.ok()) << paired.error().description();
    quellind::testing::finishAsThePairingClient(*registry, bus_.deviceRoot(), [&] { return command("status"); });
    if (HasFatalFailure()) return;
    auto collection = registry->getDeviceCollection();
    ASSERT_TRUE(collection.ok());
    auto active = collection.value().collection->activeDevice();
    ASSERT_TRUE(active && active->pairingID());
    earlier_ = *active->pairingID();
    const fs::path store = active->property(reg::ZRDevicePropertyLocalPairingDataStorePath).valueOrNull().stringValue();
    for (const auto& [domain, k, value] : {std::tuple{"com.orvek.vesk", "invertUI", platform::Value(true)},
                                           std::tuple{"com.example.clock", "style", platform::Value("numerals")}}) {
      auto accessor = platform::SyncedDomainAccessor::make(domain, earlier_.string(), store);
      ASSERT_TRUE(accessor);
      ASSERT_TRUE(accessor->setValue(k, value).ok());
      ASSERT_TRUE(accessor->synchronize().ok());
    }
    auto unpaired = registry->service().call(reg::ZRPublicService::kUnpair, earlier_, reg::ZROptions());
    ASSERT_TRUE(unpaired.ok()) << unpaired.error().description();
    // The backup the unpair asked vorlind for, listed as the app will list it.
    auto backups = platform::backup::ZBManager::initWithQueue(platform::dispatch::Queue::serial("restore-test"));
    ASSERT_TRUE(quellind::testing::eventually(
        [&] {
          // Shared with the answer, which may come after a wait that gave up.
          struct Answer {
            platform::dispatch::Semaphore done;
            std::atomic<std::size_t> count{0};
          };
          auto answer = std::make_shared<Answer>();
          backups->listBackupsWithCompletionHandler([answer](std::vector<platform::backup::ZBBackup> list, auto) {
            answer->count = list.size();
            answer->done.signal();
          });
          return answer->done.wait(kWait) && answer->count == 1;
        },
        kFailureWait))
        << "no backup after the unpair";
    using namespace quellind::pairing::states;
    ASSERT_TRUE(quellind::testing::eventually([&] { return stateMachine() != kPaired; }, kFailureWait)) << stateMachine();
  }
  platform::Uuid earlier_;
};

TEST_F(VazudaRestoreIntegrationTest, TheBackupOfTheWatchsEarlierPairingIsRestoredIntoItsNewOne) {
  filmTheWrist();
  auto page = startPairing();
  ASSERT_TRUE(page);
  ASSERT_TRUE(scanUntilTaken(page));
  ASSERT_TRUE(waitFor([&] {
    auto view = page->wristSelectionView();
    return view && view->isEnabled() && view->mode() == TRVKivraSetupModeRestoreChoice && view->offersRestore();
  })) << "minimum " << TRVBackupManager::sharedBackupManager().minBrelixVersion().value_or("(none)") << ", offered backups "
      << TRVBackupManager::sharedBackupManager().backups().size() << ", mode "
      << (page->wristSelectionView() ? page->wristSelectionView()->mode() : 99u) << "\n"
      << driver_->dumpTree();
  ASSERT_TRUE(driver_->tap("id:wristChoice.restore")) << driver_->dumpTree();
  driver_->finishTransitions();
  ASSERT_TRUE(waitFor([&] { return driver_->find("id:restore.row.0") != nullptr; })) << driver_->dumpTree();
  EXPECT_EQ(driver_->find("id:restore.row.1"), nullptr) << "one backup, and the watch is not its own source";
  ASSERT_TRUE(driver_->tap("id:restore.row.0"));
  // The restore lands in the new pairing's store; the flow then holds for the exchange,
  // asks its own questions, and the finish page lets quellind finish the pairing.
  ASSERT_TRUE(vazuda::testing::answerSetupQuestions(*driver_, 180)) << driver_->dumpTree();
  using namespace quellind::pairing::states;
  EXPECT_TRUE(waitFor([&] { return stateMachine() == kPaired; }, kFailureWait)) << stateMachine();
  ASSERT_TRUE(waitFor([&] { return driver_->find("id:setup.syncing") != nullptr; }, kFailureWait)) << driver_->dumpTree();
  EXPECT_TRUE(driver_->alerts().empty());
  EXPECT_TRUE(TRVBackupManager::sharedBackupManager().didRestore());
  auto watch = ZRAppRegistry::sharedInstance()->getActivePairedDevice();
  ASSERT_TRUE(watch && watch->pairingID());
  EXPECT_NE(*watch->pairingID(), earlier_);
  const fs::path store = watch->property(reg::ZRDevicePropertyLocalPairingDataStorePath).valueOrNull().stringValue();
  auto clock = platform::SyncedDomainAccessor::make("com.example.clock", watch->pairingID()->string(), store);
  ASSERT_TRUE(clock);
  EXPECT_EQ(clock->copyValue("style"), platform::Value("numerals"));
  // invertUI: the crown on the left.
  EXPECT_TRUE(waitFor([&] { return command("setup-status").find("crown=left") != std::string::npos; }))
      << command("setup-status");
  driver_->advance(kTRVFinishSyncWait);
  ASSERT_TRUE(waitFor([&] { return driver_->find("id:setup.finished") != nullptr; })) << driver_->dumpTree();
}

// A watch of the user's account that another phone is paired with: the phone holds its
// archived record (migratable, no consent yet) and the migration key the account brought;
// the wrist device holds the key too. quellind reads the records when it starts.
class VazudaMigrationIntegrationTest : public VazudaPairingIntegrationTest {
 protected:
  void beforeTheApp() override {
    auto uuid = platform::Uuid::parse(wrist_.readyField("uuid"));
    ASSERT_TRUE(uuid);
    const platform::Data key = platform::crypto::randomBytes(32).value();
    ASSERT_EQ(command("migration key " + platform::hexString(key)).rfind("ok", 0), 0u);
    wristsim::Identity identity;
    identity.bluetoothUUID = *uuid;
    reg::ZRSecureDevicePropertyStore secure;
    auto reference = secure.storeSecureProperty(platform::Value(identity.uniqueIDOverride()));
    ASSERT_TRUE(reference);
    using platform::Value;
    using reg::ZRDevicePropertyDiffType;
    reg::ZRDevicePropertyDiffs properties = {
        {reg::ZRDevicePropertyPairingID, ZRDevicePropertyDiffType::set(Value(watch_))},
        {reg::ZRDevicePropertyBluetoothIdentifier, ZRDevicePropertyDiffType::set(Value(*uuid))},
        {reg::ZRDevicePropertyName, ZRDevicePropertyDiffType::set(Value("Alder"))},
        {reg::ZRDevicePropertyIsArchived, ZRDevicePropertyDiffType::set(Value(true))},
        // Archived now, as a restore archives it: not stale, so quellind keeps it.
        {reg::ZRDevicePropertyLastInactiveDate, ZRDevicePropertyDiffType::set(Value(platform::Date::now()))},
        {reg::ZRDevicePropertyPairedDate, ZRDevicePropertyDiffType::set(Value(platform::Date::now()))},
        {reg::ZRDevicePropertyMigrationCount, ZRDevicePropertyDiffType::set(Value(1))},
        {reg::ZRDevicePropertyMigrationRVXCloudIdentifier, ZRDevicePropertyDiffType::set(reference->value())},
        {reg::ZRDevicePropertyCapabilities,
         ZRDevicePropertyDiffType::set(Value(platform::Array{Value(*platform::Uuid::parse(platform::registry::ZRDeviceCapabilityMigrationKey))}))},
        {reg::ZRDevicePropertyMigrationKeyRevision, ZRDevicePropertyDiffType::set(Value(1))},
    };
    auto history = reg::ZRDeviceCollectionHistory::create();
    history->applyDiff(reg::ZRDeviceCollectionDiff::initWithDeviceCollectionDiffDeviceDiffs(
        {{watch_, reg::ZRDeviceDiffType::set(std::move(properties))}}));
    const fs::path state = fs::path(bus_.deviceRoot()) / "var/mobile/Library/DeviceRegistry.state";
    fs::create_directories(state);
    auto write = [&](const platform::archive::Codable& root, const char* name) {
      auto data = platform::archive::KeyedArchiver::archivedData(root);
      return data.ok() && platform::files::writeAtomically(state / name, *data, platform::files::DataProtection::None).ok();
    };
    ASSERT_TRUE(write(*history, "history.plist"));
    ASSERT_TRUE(write(secure, "historySecureProperties.plist"));
    ASSERT_TRUE(quellind::migration::KXKeychain::storeKeyWithData(key, "migration"));
  }

  std::string shownPage() const {
    auto engine = app_ ? app_->setupController() : nullptr;
    auto top = engine ? engine->topGuidrelController() : nullptr;
    auto vc = std::dynamic_pointer_cast<platform::ui::UIViewController>(top);
    return vc ? vc->className() : std::string("(none)");
  }

  // The finish page lets go after its bounded wait for the sync; My Watch shows the watch
  // that moved here, paired.
  void finishOnMyWatch() {
    ASSERT_TRUE(waitFor([&] { return driver_->find("id:setup.syncing") != nullptr || driver_->find("id:setup.finished"); },
                        kFailureWait))
        << driver_->dumpTree();
    driver_->advance(kTRVFinishSyncWait);
    ASSERT_TRUE(waitFor([&] { return driver_->find("id:setup.finished") != nullptr; })) << driver_->dumpTree();
    EXPECT_TRUE(waitFor([&] {
      auto paired = ZRAppRegistry::sharedInstance()->getPairedDevices();
      return paired.size() == 1 && paired.front()->pairingID() == watch_;
    }));
    ASSERT_TRUE(driver_->tap("id:setup.continue"));
    driver_->runUntilIdle();
    driver_->finishTransitions();
    EXPECT_FALSE(app_->isInSetupFlow());
    EXPECT_EQ(app_->myWatchViewController(), app_->settingsSplitViewController());
  }

  platform::Uuid watch_ = platform::Uuid::random();
};

// The watch page's migrate button opens mode 4: with one movable watch the app gives its
// consent and begins its move through quellind, shows the hold page until quellind reports
// the migration (its status "migrating"), then the finish page; the wrist device sees none
// of these pages.
TEST_F(VazudaMigrationIntegrationTest, OneMovableWatchMovesHereThroughTheHoldAndFinishPages) {
  launch();
  ASSERT_TRUE(waitFor([&] { return platform::settings::BPSMigrationDevices().size() == 1; })) << "no movable watch listed";
  EXPECT_TRUE(platform::settings::BPSPairingPendingMigrationDevices().empty()) << "no consent before the user's choice";
  app_->presentMigrationFlowIfPossible();
  driver_->finishTransitions();
  ASSERT_TRUE(app_->setupController());
  EXPECT_EQ(app_->setupController()->mode(), TRVSetupModeMigration);
  EXPECT_EQ(shownPage(), "TRVMigrationHoldScreenViewController");
  ASSERT_TRUE(waitFor([&] { return shownPage() == "TRVSetupFinishedViewController"; }, 120)) << shownPage();
  finishOnMyWatch();
  EXPECT_EQ(command("setup-status").find("push:"), std::string::npos) << command("setup-status");
}

// A migration that begins while no set-up is shown (the user began it elsewhere) opens
// mode 5, the migration sync, at the finish page.
TEST_F(VazudaMigrationIntegrationTest, AMigrationBegunElsewhereOpensTheMigrationSyncAtTheFinishPage) {
  launch();
  ASSERT_TRUE(waitFor([&] { return platform::settings::BPSMigrationDevices().size() == 1; })) << "no movable watch listed";
  EXPECT_FALSE(app_->isInSetupFlow());
  platform::settings::BPSMigrateDevices(platform::settings::BPSMigrationDevices());
  ASSERT_TRUE(waitFor([&] { return app_->setupController() != nullptr; }, 120)) << "no set-up opened";
  EXPECT_EQ(app_->setupController()->mode(), TRVSetupModeMigrationSync);
  EXPECT_EQ(shownPage(), "TRVSetupFinishedViewController");
  finishOnMyWatch();
}

// How the wrist device spoils the pairing.
struct Spoiler {
  const char* name;
  const char* command;
};

void PrintTo(const Spoiler& spoiler, std::ostream* os) { *os << spoiler.name; }

class VazudaPairingFailureTest : public VazudaPairingIntegrationTest, public ::testing::WithParamInterface<Spoiler> {};

TEST_P(VazudaPairingFailureTest, ShowsTheFailureAlertAndLeavesNothingPaired) {
  ASSERT_EQ(command(GetParam().command).rfind("ok", 0), 0u);
  // Typed rather than filmed: the camera's road is the success case's, and the wait for
  // the registry's own limit is long enough.
  typeTheCode();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(waitFor([&] { return !driver_->alerts().empty(); }, kFailureWait)) << driver_->dumpTree();
  EXPECT_EQ(driver_->alerts().front().title, "Unable to Pair");
  ASSERT_TRUE(driver_->pickAlertAction("Start Over"));
  driver_->runUntilIdle();
  driver_->finishTransitions();
  EXPECT_FALSE(app_->isInSetupFlow());
  EXPECT_EQ(app_->myWatchViewController(), app_->getStartedViewController());
  // The app hears of the failure while the registry's recovery is still undoing the
  // record, so what the registry keeps is read once that recovery has had its time.
  EXPECT_TRUE(waitFor([&] { return pairedInRegistry() == 0u && !activeInRegistry(); }))
      << "paired " << pairedInRegistry() << ", active " << activeInRegistry();
}

// A watch whose system this phone cannot pair with as it is (wrist-sim --needs-update):
// the wrist choice offers its update, and the update runs inside the set-up through the
// update relay kelvad (started on demand on the bus), with the update's documentation
// from a loopback asset server.
class VazudaUpdateDuringPairingIntegrationTest : public VazudaPairingIntegrationTest {
 protected:
  static constexpr const char* kPhonePasscode = "314159";
  VazudaUpdateDuringPairingIntegrationTest() {
    wristNeedsUpdate_ = true;
    // The registry holds the watch in its update state for as long as the user takes.
    pairingTimeout_ = 600;
  }
  void beforeTheApp() override {
    server_.emplace(certificate_);
    assets_.emplace(platform::files::devicePath("/srv/assets"));
    ASSERT_TRUE(assets_->addDocumentation(wristsim::kNeededUpdateDocumentation, "Kestrel", "Kivra 9.1", "<p>Steadier hands</p>"));
    ASSERT_TRUE(assets_->writeCatalogue());
    server_->serveDirectory("/", assets_->root());
    ASSERT_TRUE(certificate_.writeAnchor(platform::files::devicePath("/var/anchors/assets.pem")).ok());
    auto& defaults = platform::UserDefaults::shared();
    ASSERT_TRUE(defaults.setAppValue(su::kSUAssetServerURLKey, platform::Value(server_->url("/")), su::kSUSettingsDomain).ok());
    ASSERT_TRUE(defaults.setAppValue(su::kSUAssetServerCAFileKey, platform::Value("/var/anchors/assets.pem"), su::kSUSettingsDomain).ok());
    ASSERT_TRUE(defaults.synchronize(su::kSUSettingsDomain).ok());
  }
  void TearDown() override {
    if (auto pid = platform::testing::findProcessOnThisBus(KELVAD_PATH); pid > 0) ::kill(pid, SIGKILL);
    VazudaPairingIntegrationTest::TearDown();
    server_.reset();
  }

  // The phone has a passcode, and the watch's first boot into its new system takes 4 s.
  void setUpThePhone() {
    // The app runs in-process on a device root of its own; the update's documentation,
    // which kelvad installs on the bus's root, is where a phone's app reads it.
    fs::create_directories(driver_->deviceRoot() / "var");
    fs::create_directories(fs::path(bus_.deviceRoot()) / "var/MobileAsset");
    fs::create_directory_symlink(fs::path(bus_.deviceRoot()) / "var/MobileAsset", driver_->deviceRoot() / "var/MobileAsset");
    ASSERT_TRUE(platform::device::ProfileConnection::sharedConnection().changePasscodeFrom("", kPhonePasscode).ok());
    auto& defaults = platform::UserDefaults::shared();
    ASSERT_TRUE(defaults.setAppValue("DelayBeforeEnteringConfigureState", platform::Value(std::int64_t{4}), "com.orvek.Vazuda").ok());
    ASSERT_TRUE(defaults.synchronize("com.orvek.Vazuda").ok());
  }

  // The pattern filmed and the pairing begun: the wrist choice offers the update.
  std::shared_ptr<TRVKivraCaptureViewController> pairUpToTheUpdateChoice() {
    filmTheWrist();
    setUpThePhone();
    if (HasFatalFailure()) return nullptr;
    auto page = startPairing();
    EXPECT_TRUE(page);
    if (!page) return nullptr;
    EXPECT_TRUE(scanUntilTaken(page));
    EXPECT_EQ(page->pairingVersion(), 0u);
    EXPECT_TRUE(app_->isUpdatingKivraInSetupFlow());
    EXPECT_TRUE(waitFor([&] {
      auto view = page->wristSelectionView();
      return view && view->mode() == TRVKivraSetupModeUpdate && driver_->find("id:wristChoice.update") &&
             driver_->find("id:wristChoice.skipUpdate");
    })) << driver_->dumpTree();
    EXPECT_FALSE(driver_->find("id:wristChoice.setUpAsNew"));
    return page;
  }

  std::string updateStatus() const { return command("update status"); }
  bool acceptanceSent() const { return updateStatus().find(" terms=0 ") == std::string::npos; }
  std::string acceptances() const {
    const std::string status = updateStatus();
    const auto at = status.find(" terms=");
    return at == std::string::npos ? std::string() : status.substr(at, status.find(' ', at + 1) - at);
  }
  std::shared_ptr<TRVSoftwareUpdateController> pane() const {
    return app_->setupController() ? app_->setupController()->updateController() : nullptr;
  }
  // Taps the install button and gives the passcode sheet `passcode`. The watch being set
  // up has no passcode of its own yet, so the pane wants the phone's, and asks no one.
  void tapTheButtonAndGive(const std::string& passcode) {
    ASSERT_TRUE(waitFor([&] {
      auto* cell = driver_->find("id:softwareUpdate.button");
      return cell && pane() && pane()->buttonEnabled();
    })) << driver_->dumpTree() << updateStatus();
    const std::string before = acceptances();
    ASSERT_TRUE(driver_->tap("id:softwareUpdate.button"));
    driver_->finishTransitions();
    ASSERT_TRUE(waitFor([&] { return driver_->find("id:DevicePINField") != nullptr; })) << driver_->dumpTree();
    EXPECT_EQ(acceptances(), before) << "accepted before the passcode was given: " << updateStatus();
    ASSERT_EQ(driver_->typeText("id:DevicePINField", passcode), passcode.size());
    driver_->finishTransitions();
  }

  platform::testing::TestCertificate certificate_ = platform::testing::TestCertificate::selfSigned("IP:127.0.0.1");
  std::optional<platform::testing::HttpsServer> server_;
  std::optional<su::testing::AssetServerFixture> assets_;
};

TEST_F(VazudaUpdateDuringPairingIntegrationTest, UpdateInstallsThroughTheRelayAfterPasscodeAndTermsAndTheFlowGoesOn) {
  auto page = pairUpToTheUpdateChoice();
  ASSERT_TRUE(page);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(driver_->tap("id:wristChoice.update"));
  driver_->finishTransitions();
  // Once the registry holds the watch for its update, the pane comes over the flow and
  // finds the update the watch offers.
  ASSERT_TRUE(waitFor([&] { return pane() && pane()->subState() == 3 && !pane()->releaseNotes().empty(); }))
      << driver_->dumpTree() << updateStatus();
  EXPECT_TRUE(pane()->isInSetupFlow());
  EXPECT_TRUE(driver_->find("id:softwareUpdate.cancel"));
  EXPECT_FALSE(acceptanceSent()) << updateStatus();

  // A passcode that is not the phone's is no consent: the button is back and nothing went out.
  tapTheButtonAndGive("000000");
  if (HasFatalFailure()) return;
  EXPECT_FALSE(driver_->find("id:softwareUpdate.terms"));
  EXPECT_FALSE(acceptanceSent()) << updateStatus();
  EXPECT_EQ(pane()->subState(), 3);

  // The phone's passcode brings the licence; only Agree sends the acceptance and the download.
  tapTheButtonAndGive(kPhonePasscode);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(waitFor([&] { return driver_->find("id:softwareUpdate.terms") != nullptr; })) << driver_->dumpTree();
  EXPECT_NE(driver_->dumpTree().find("Terms of the update"), std::string::npos);
  EXPECT_FALSE(acceptanceSent()) << updateStatus();
  ASSERT_TRUE(driver_->tap("id:softwareUpdate.terms.agree")) << driver_->dumpTree();
  driver_->finishTransitions();
  ASSERT_TRUE(waitFor([&] { return updateStatus().find(" terms=1 ") != std::string::npos &&
                                   updateStatus().find(" downloads=1 ") != std::string::npos; }))
      << updateStatus();

  // Install asks for the passcode again; the terms already agreed to are not asked again.
  ASSERT_TRUE(waitFor([&] { return pane() && pane()->subState() == 6; })) << updateStatus();
  tapTheButtonAndGive(kPhonePasscode);
  if (HasFatalFailure()) return;
  EXPECT_FALSE(driver_->find("id:softwareUpdate.terms"));
  ASSERT_TRUE(waitFor([&] { return updateStatus().find(" installs=1 ") != std::string::npos; })) << updateStatus();

  // The watch boots into the update; its first boot runs its 4 s, then the registry is
  // told to configure it, the pane goes and the wrist choice moves on to set-up.
  ASSERT_TRUE(waitFor([&] {
    driver_->advance(1);
    return app_->setupController() && app_->setupController()->updateInSetupFlowHasCompleted();
  }, 90)) << updateStatus();
  EXPECT_FALSE(app_->isUpdatingKivraInSetupFlow());
  ASSERT_TRUE(waitFor([&] { return !pane(); })) << driver_->dumpTree();
  EXPECT_FALSE(driver_->find("id:softwareUpdate.button"));
  chooseTheWristAndFinish();
  auto watch = ZRAppRegistry::sharedInstance()->getActivePairedDevice();
  ASSERT_TRUE(watch);
  EXPECT_EQ(watch->property(reg::ZRDevicePropertySystemBuildVersion).valueOrNull().stringValue(), wristsim::kNeededUpdateBuild);
}

// Skip gives up the set-up of a watch this phone cannot pair with: nothing was accepted
// and nothing stays paired.
TEST_F(VazudaUpdateDuringPairingIntegrationTest, SkipLeavesTheSetUpWithoutAnAcceptance) {
  auto page = pairUpToTheUpdateChoice();
  ASSERT_TRUE(page);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(driver_->tap("id:wristChoice.skipUpdate")) << driver_->dumpTree();
  driver_->runUntilIdle();
  driver_->finishTransitions();
  EXPECT_FALSE(app_->isInSetupFlow());
  EXPECT_FALSE(acceptanceSent()) << updateStatus();
  EXPECT_TRUE(waitFor([&] { return pairedInRegistry() == 0u; }));
}

INSTANTIATE_TEST_SUITE_P(Wrist, VazudaPairingFailureTest,
                         ::testing::Values(Spoiler{"Refuses", "pairing refuse"}, Spoiler{"StaysSilent", "pairing silent"},
                                           Spoiler{"DropsOffTheRadio", "pairing disconnect"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vazuda
