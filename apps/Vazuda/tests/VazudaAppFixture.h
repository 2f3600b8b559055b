// The companion app launched in-process on the testing driver's virtual clock. Its
// registry is the in-process fake (ZRFakeAppRegistry) unless the test asks for the real
// registry daemon (AppRegistry::Daemon), as the tests of the roads the fake cannot show
// do: the daemon's own answer to a pairing, and the daemon going away. Only those start a
// private bus, where the other services stay real too. Devices are recorded, renamed,
// switched and removed with the registry's apply-diff: the fake applies it in process, the
// daemon takes its private request, and either announces it as a pairing would leave it.
// On the fake, the app is handed every service it uses in process and no bus is started:
// the session bus address leads nowhere, and TearDown checks that the app never looked
// for one. Every test has a fresh device root of its own.
#pragma once

#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "apps/Vazuda/pairing/TRVKivraCaptureViewController.h"
#include "apps/Vazuda/registry/ZRAppRegistry.h"
#include "apps/Vazuda/registry/testing/ZRFakeAppRegistry.h"
#include "apps/Vazuda/settings-host/TRVLinkCell.h"
#include "apps/Vazuda/setup/pages/TRVSetupPages.h"
#include "apps/Vazuda/common/TRVAppHelpers.h"
#include "apps/Vazuda/shell/TRVPreferencesAppController.h"
#include "apps/Vazuda/shell/TRVReachabilityMonitor.h"
#include "apps/Vazuda/support/MGBVazudaSupport.h"
#include "apps/Vazuda/tests/FakeHealthService.h"
#include "apps/Vazuda/tests/FakeInstallService.h"
#include "apps/Vazuda/tests/FakeUpdateRelay.h"
#include "platform/appcatalog/ZARApplicationWorkspace.h"
#include "platform/backup/ZBManager.h"
#include "platform/base/Files.h"
#include "platform/camera/Capture.h"
#include "platform/base/UserDefaults.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/ipc/BusUse.h"
#include "platform/ipc/Listener.h"
#include "platform/ipc/Service.h"
#include "platform/ipc/testing/FakeService.h"
#include "platform/ipc/testing/PrivateBus.h"
#include "platform/notify/InProcessCenter.h"
#include "platform/notify/Notify.h"
#include "platform/prefsync/ZPSSyncService.h"
#include "platform/proximity/PPDiscoveryManager.h"
#include "platform/registry/Device.h"
#include "platform/registry/Diffs.h"
#include "platform/registry/RegistryNames.h"
#include "platform/registry-client/ZRPairedDeviceRegistry.h"
#include "platform/registry-client/ZRRegistryServiceProtocol.h"
#include "platform/settings/PSHost.h"
#include "platform/ui/testing/Driver.h"

namespace vazuda::testing {

namespace reg = platform::registry;

// The sync coordinator's answers for the tests on the fake registry: every initial sync
// is complete.
class CompletedInitialSync : public platform::pairedsync::PSYInitialSyncStateQueries {
 public:
  void requestSyncStateForPairingIdentifier(const platform::Uuid&, Completion completion) override { answer(completion); }
  void requestInitialSyncStateForPairingIdentifier(const platform::Uuid&, Completion completion) override {
    answer(completion);
  }
  void requestInitialNonMigrationSyncStateForPairingIdentifier(const platform::Uuid&, Completion completion) override {
    answer(completion);
  }

 private:
  static void answer(const Completion& completion) {
    platform::dispatch::Queue::main()->async([completion] { completion(true, std::nullopt); });
  }
};

// The synced-preferences service for the tests on the fake registry, in process: it takes
// the app's keyed syncs (the set-up's wrist choices, the panes' synced settings) and answers
// each at once. The real service follows the registry daemon's unpairs from its start, so it
// would bring the daemon up behind the fake's back.
class FakeSyncedPreferences {
 public:
  struct Sync {
    std::string pairingID;
    std::string domain;
    platform::Dictionary values;
    std::vector<std::string> removed;
  };

  FakeSyncedPreferences() {
    using platform::prefsync::ZPSSyncService;
    service_.on(ZPSSyncService::kSynchronizeKeys,
                [state = state_](platform::ipc::RequestFor<ZPSSyncService::kSynchronizeKeys> request,
                                 std::string pairingID, std::string domain, platform::Dictionary values,
                                 std::vector<std::string> removed, std::string) {
                  {
                    std::lock_guard lock(state->mutex);
                    state->syncs.push_back({std::move(pairingID), std::move(domain), std::move(values), std::move(removed)});
                  }
                  request.reply();
                });
  }

  platform::ipc::Client<platform::prefsync::ZPSSyncService> client() const { return service_.client(); }

  // The keyed syncs taken so far, in order.
  std::vector<Sync> syncs() const {
    std::lock_guard lock(state_->mutex);
    return state_->syncs;
  }

 private:
  struct State {
    std::mutex mutex;
    std::vector<Sync> syncs;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
  platform::ipc::testing::FakeService<platform::prefsync::ZPSSyncService> service_;
};

// Which registry the app runs on: a subclass that needs the daemon passes Daemon to the
// constructor.
enum class AppRegistry { Fake, Daemon };

class VazudaAppTest : public ::testing::Test {
 protected:
  explicit VazudaAppTest(AppRegistry registry = AppRegistry::Fake) : registryKind_(registry) {}

  void SetUp() override {
    if (registryKind_ == AppRegistry::Daemon) {
      // The bus starts the daemon on demand, with a device root of the bus's own.
      const platform::Status started = bus_.start();
      ASSERT_TRUE(started.ok()) << started.error().description();
    } else {
      // The driver brings a device root of its own; this one holds what the set-up and the
      // tear-down around it write.
      deviceRoot_.emplace("vazuda-app");
      // No radio without the bus: lists that listen for watches nearby hear none.
      platform::proximity::PPDiscoveryManager::setSharedDiscoveryManagerForTesting(
          platform::proximity::PPDiscoveryManager::create([] { return std::shared_ptr<platform::bluetooth::Host>(); }));
      // No bus listens there: a stray look on the bus fails at once, and is recorded.
      setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (deviceRoot_->path() / "no-bus").string()).c_str(), 1);
      unsetenv("DBUS_STARTER_ADDRESS");
      unsetenv("DBUS_STARTER_BUS_TYPE");
    }
    (void)platform::ipc::takeSessionBusUse();
    // The install daemon is not started for the screens: the root list's wrist apps come
    // from the fake, which answers none unless a test gives it apps.
    installService_ = std::make_shared<FakeInstallService>();
    clients_.installService = installService_;
    if (registryKind_ == AppRegistry::Fake) {
      // System notifications go round this process only: no other process takes part in
      // a test on the fake registry.
      notifications_ = platform::notify::useInProcess();
      registry_ = ZRFakeRegistry::create();
      // The app runs on one client of the fake, handed to it as main would hand the
      // daemon's; a screen a test makes on its own is handed this one too (appRegistry()).
      clients_.registry = [this] { return fakeClient(); };
      // The wrist-app icon service would ask the registry daemon for the active watch: the
      // rows' icons stay their placeholders here.
      clients_.iconFetcher = [](const std::string&, std::int32_t, double) { return nullptr; };
      syncedPreferences_ = std::make_shared<FakeSyncedPreferences>();
      clients_.syncedPreferences = syncedPreferences_->client();
      // The software-update pane's relay too asks the registry daemon, for the active watch.
      updateRelay_ = std::make_shared<FakeUpdateRelay>();
      clients_.updateRelay = updateRelay_->connector();
      // The health service the emergency-call pane asks for the Medical ID's contacts.
      health_ = std::make_shared<FakeHealthService>();
      clients_.health = health_->client();
      // The store has no stand-in here: a test that buys an app serves it and hands its
      // client (the partner app's tests).
      // The backup service of a phone that has never backed a watch up.
      backups_ = std::make_unique<platform::ipc::testing::FakeService<platform::backup::ZBServerInterface>>();
      backups_->on(platform::backup::ZBServerInterface::kListBackups,
                   [](platform::ipc::RequestFor<platform::backup::ZBServerInterface::kListBackups> request) {
                     request.reply(std::vector<platform::Dictionary>{});
                   });
      clients_.backup = backups_->client();
      // The app registry's workspace: the watch's apps are those a test puts in
      // workspaceApps_ (none unless it does), for the background-refresh pane.
      workspace_ = std::make_unique<platform::ipc::testing::FakeService<platform::appcatalog::ZARWorkspaceServiceInterface>>();
      workspace_->on(platform::appcatalog::ZARWorkspaceServiceInterface::kGetWorkspaceInfoIncludingHiddenApps,
                     [apps = workspaceApps_](platform::ipc::RequestFor<
                                                 platform::appcatalog::ZARWorkspaceServiceInterface::kGetWorkspaceInfoIncludingHiddenApps>
                                                 request,
                                             bool) {
                       platform::appcatalog::ZARWorkspaceInfo info;
                       {
                         std::lock_guard lock(apps->mutex);
                         info.applications = apps->applications;
                       }
                       request.reply(info.toDictionary());
                     });
      clients_.workspace = workspace_->client();
      // The phone's Bluetooth device on a radio of its own, with no wrist device in range.
      radio_ = platform::bluetooth::InProcessRadio::create();
      clients_.radio = platform::bluetooth::Host::create(radio_, "phone");
      // Without the registry daemon there is no sync coordinator either: the finish page
      // hears that every initial sync is complete.
      clients_.initialSyncState = [](auto) { return std::make_shared<CompletedInitialSync>(); };
    } else {
      ZRAppRegistry::resetSharedInstance();
    }
    // Nothing of an earlier run's app-wide alerts is this run's.
    TRVGlobalAlertPresentationCoordinator::resetSharedInstance();
    // The app-wide alerts hear no sync coordinator here; the pairing integration tests
    // run them against the real one.
    TRVGlobalAlertPresentationCoordinator::setSharedPairedSyncSource(TRVPairedSyncSource{});
    // Each test is a run of its own: the app reads its once-per-run switches again.
    TRVResetShouldSkipSyncTrapForTesting();
    // Icons a test before this one cached are not this run's.
    TRVLinkCell::_iconCache().removeAllIcons();
    driver_ = std::make_unique<platform::ui::testing::AppDriver>();
    answerServerProbes();
    // The phone's radios are on, as on a phone in use: the get-connected alert stays away
    // unless a test turns Bluetooth off.
    platform::settings::PSSetBluetoothEnabled(true);
    if (registryKind_ == AppRegistry::Daemon) tools_ = reg::ZRPairedDeviceRegistry::create();
  }
  void TearDown() override {
    driver_.reset();
    platform::proximity::PPDiscoveryManager::setSharedDiscoveryManagerForTesting(nullptr);
    // The app goes with its run: kept until the fixture itself goes, its screens would ask
    // for the app-wide alerts once more as they leave, after those were reset below, and
    // so make the next test's alerts on the standard sync source and a queue that is gone.
    app_.reset();
    TRVGlobalAlertPresentationCoordinator::setSharedPairedSyncSource(std::nullopt);
    // The app-wide alerts are the run's own too: one kept from an earlier test would observe
    // that test's sync sessions, not this one's.
    TRVGlobalAlertPresentationCoordinator::resetSharedInstance();
    if (registry_) {
      EXPECT_FALSE(registryDaemonOnBus()) << "a test on the fake registry started the registry daemon";
      for (const auto& name : platform::ipc::takeSessionBusUse()) {
        ADD_FAILURE() << "the app looked for " << name << " on the bus";
      }
    }
    syncedPreferences_.reset();
    updateRelay_.reset();
    health_.reset();
    clients_ = {};
    backups_.reset();
    workspace_.reset();
    radio_.reset();
    // The process's registry is the daemon's again for the next test, whatever this one chose.
    ZRAppRegistryInterface::setSharedInstanceMaker({});
    appClient_.reset();
    registry_.reset();
    tools_.reset();
    installService_.reset();
    // Last, once nothing of the app is left to cancel its registrations.
    if (notifications_) platform::notify::setCenter(nullptr);
    notifications_.reset();
    bus_.stop();
    deviceRoot_.reset();
  }

  // The fake registry's side, where the test sets up devices and failures (Fake only).
  ZRFakeRegistry& registry() {
    EXPECT_TRUE(registry_) << "the test runs on the registry daemon";
    return *registry_;
  }

  // Whether either of the registry daemon's names is owned on the private bus. Without
  // one, nothing can have started the daemon.
  bool registryDaemonOnBus() const {
    if (!bus_.running()) return false;
    sd_bus* bus = nullptr;
    if (sd_bus_new(&bus) < 0) return false;
    bool owned = false;
    if (sd_bus_set_address(bus, bus_.address().c_str()) >= 0 && sd_bus_set_bus_client(bus, 1) >= 0 &&
        sd_bus_start(bus) >= 0) {
      for (const char* name : {reg::kZRPublicServiceName, reg::kZRPrivateServiceName}) {
        sd_bus_message* reply = nullptr;
        int has = 0;
        if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                               "NameHasOwner", nullptr, &reply, "s", name) >= 0 &&
            sd_bus_message_read(reply, "b", &has) >= 0 && has) {
          owned = true;
        }
        sd_bus_message_unref(reply);
      }
    }
    sd_bus_flush_close_unref(bus);
    return owned;
  }

  // Every presented setup flow probes the online services; here they answer from the
  // settings, so no test asks the network.
  void answerServerProbes() {
    platform::Dictionary answers;
    for (const auto& url : TRVBruteForceNetworkReachabilityMonitor::checkDomains()) answers.set(url, platform::Value(true));
    ASSERT_TRUE(platform::UserDefaults::shared()
                    .setAppValue(platform::reachability::kNSURLSessionAnswersKey, platform::Value(answers),
                                 platform::reachability::kSCReachabilitySettingsDomain)
                    .ok());
  }

  void setInternal(bool internal) {
    ASSERT_TRUE(platform::UserDefaults::shared().setAppValue("InternalInstall", platform::Value(internal), "com.orvek.VazudaSupport").ok());
  }

  // Launched, and on the first screen: the registry's first read has landed.
  void launch() {
    launchWithoutWaiting();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(driver_->runUntil([&] { return app_->hasFinishedLaunching(); }, 30)) << "the launch never ended";
    driver_->runUntilIdle();
  }
  // Launched, as far as the launch goes before the registry's first read lands.
  void launchWithoutWaiting() {
    TRVPreferencesAppController::registerClass(clients_);
    driver_->launch(kTRVPreferencesAppControllerClass, kTRVPreferencesAppControllerClass);
    app_ = TRVPreferencesAppController::shared();
    ASSERT_TRUE(app_);
  }

  // Launched with one active watch recorded, on the settings root.
  void launchWithActiveWatch(const platform::Uuid& watch, const std::string& name) {
    launch();
    if (HasFatalFailure()) return;
    record(watch, name, true);
    app_->popToTopLevelSettingsAnimated(false);
    driver_->finishTransitions();
  }

  // Launched, with the setup flow taking a pairing code from the camera, so the pairing
  // has started.
  void launchAndStartPairing() {
    launch();
    if (HasFatalFailure()) return;
    app_->tappedStart();
    driver_->finishTransitions();
    auto page = app_->setupController()->pairingPage();
    ASSERT_TRUE(page);
    page->receivedData(MGBVazudaMagicCodeJoin({"1", "2", "", "00", "3", "44", "4.2"}));
    driver_->runUntilIdle();
    ASSERT_TRUE(app_->setupController()->hasStartedPairing());
  }

  // The registry the app runs on, as it hands it to its screens; before a launch, the
  // fake's client the app is to be handed, or the daemon's.
  std::shared_ptr<ZRAppRegistryInterface> appRegistry() const {
    if (app_) return app_->registry();
    return registry_ ? fakeClient() : ZRAppRegistryInterface::sharedInstance();
  }
  // What a screen a test makes on its own is handed: the app's registry, and nothing else
  // of the app.
  TRVAppServices screenServices() const {
    TRVAppServices services;
    services.registryClient = [this] { return appRegistry(); };
    return services;
  }
  // The fake's one client, made (and started) on first use, as the daemon's client is
  // (Fake only).
  std::shared_ptr<ZRAppRegistryInterface> fakeClient() const {
    if (!appClient_ && registry_) appClient_ = registry_->client();
    return appClient_;
  }

  // Applies a diff in the registry and waits until the app has taken the change in.
  void apply(const std::shared_ptr<const reg::ZRDeviceCollectionDiff>& diff) {
    const auto before = appRegistry()->generation();
    if (registry_) {
      registry_->applyDiff(diff);
    } else {
      const platform::Value archive = reg::encodeDiff(diff);
      ASSERT_TRUE(archive.asData()) << "the diff cannot be archived";
      auto answer = tools_->privateService().call(reg::ZRPrivateService::kApplyDiff, *archive.asData());
      ASSERT_TRUE(answer.ok()) << answer.error().description();
    }
    ASSERT_TRUE(driver_->clock().runUntil([&] { return appRegistry()->generation() > before; }, 20))
        << "the app never heard of the change";
    driver_->runUntilIdle();
  }

  void record(const platform::Uuid& id, const std::string& name, bool active, double pairedAt = 1'700'000'000) {
    reg::ZRDevicePropertyDiffs properties = reg::ZRMutableDevice::diffsToPair(true, platform::Date::fromUnixTime(pairedAt));
    properties[reg::ZRDevicePropertyPairingID] = reg::ZRDevicePropertyDiffType::set(platform::Value(id));
    properties[reg::ZRDevicePropertyName] = reg::ZRDevicePropertyDiffType::set(platform::Value(name));
    // Its initial sync is recorded as done, so that the registry does not hold it active for
    // a sync that no test runs (which would refuse a switch away from it).
    auto store = platform::files::deviceRoot() / "pairings" / id.string();
    if (auto domain = platform::SyncedDomainAccessor::make("com.orvek.pairedsync", id.string(), store)) {
      (void)domain->setValue("hasCompletedInitialSync", platform::Value(true));
      (void)domain->synchronize();
    }
    properties[reg::ZRDevicePropertyLocalPairingDataStorePath] = reg::ZRDevicePropertyDiffType::set(platform::Value(store.string()));
    for (auto& [key, value] : reg::ZRMutableDevice::diffsToActivate(active, platform::Date::fromUnixTime(pairedAt))) {
      properties[key] = value;
    }
    apply(reg::ZRDeviceCollectionDiff::initWithDeviceCollectionDiffDeviceDiffs({{id, reg::ZRDeviceDiffType::set(std::move(properties))}}));
  }

  void rename(const platform::Uuid& id, const std::string& name) {
    reg::ZRDevicePropertyDiffs properties;
    properties[reg::ZRDevicePropertyName] = reg::ZRDevicePropertyDiffType::set(platform::Value(name));
    apply(reg::ZRDeviceCollectionDiff::initWithDeviceCollectionDiffDeviceDiffs({{id, reg::ZRDeviceDiffType::set(std::move(properties), reg::ZRChangeTypeUpdate)}}));
  }

  // The registry's compatibility state of a device, as the pairing moves it on (3: the
  // initial property exchange is done).
  void setCompatibilityState(const platform::Uuid& id, std::uint64_t state) {
    reg::ZRDevicePropertyDiffs properties;
    properties[reg::ZRDevicePropertyCompatibilityState] = reg::ZRDevicePropertyDiffType::set(platform::Value(state));
    apply(reg::ZRDeviceCollectionDiff::initWithDeviceCollectionDiffDeviceDiffs({{id, reg::ZRDeviceDiffType::set(std::move(properties), reg::ZRChangeTypeUpdate)}}));
  }

  // Sets properties of a recorded device, leaving the others as they are.
  void update(const platform::Uuid& id, reg::ZRDevicePropertyDiffs properties) {
    apply(reg::ZRDeviceCollectionDiff::initWithDeviceCollectionDiffDeviceDiffs({{id, reg::ZRDeviceDiffType::set(std::move(properties), reg::ZRChangeTypeUpdate)}}));
  }

  void remove(const platform::Uuid& id) {
    apply(reg::ZRDeviceCollectionDiff::initWithDeviceCollectionDiffDeviceDiffs({{id, reg::ZRDeviceDiffType::remove()}}));
  }

  const AppRegistry registryKind_;
  // On the daemon only: the private bus the daemon is started on.
  platform::ipc::testing::PrivateBus bus_;
  // On the fake registry only: the test's device root outside the driver's.
  std::optional<platform::testing::TemporaryDeviceRoot> deviceRoot_;
  std::shared_ptr<ZRFakeRegistry> registry_;
  // The fake's client the app is handed (fakeClient()).
  mutable std::shared_ptr<ZRAppRegistryInterface> appClient_;
  std::unique_ptr<platform::ui::testing::AppDriver> driver_;
  std::shared_ptr<reg::ZRPairedDeviceRegistry> tools_;
  std::shared_ptr<TRVPreferencesAppController> app_;
  std::shared_ptr<FakeInstallService> installService_;
  // On the fake registry only: the services whose real daemons would ask the registry
  // daemon.
  std::shared_ptr<FakeSyncedPreferences> syncedPreferences_;
  std::shared_ptr<FakeUpdateRelay> updateRelay_;
  std::shared_ptr<FakeHealthService> health_;
  // On the fake registry only: the process's notification centre, where a test posts what
  // another process would and counts what the app posts.
  std::shared_ptr<platform::notify::InProcessCenter> notifications_;
  // The clients the app is made with: on the fake registry, in-process services.
  TRVAppClients clients_;
  std::unique_ptr<platform::ipc::testing::FakeService<platform::backup::ZBServerInterface>> backups_;
  std::unique_ptr<platform::ipc::testing::FakeService<platform::appcatalog::ZARWorkspaceServiceInterface>> workspace_;
  struct WorkspaceApps {
    std::mutex mutex;
    std::vector<platform::appcatalog::ZARApplication> applications;
  };
  std::shared_ptr<WorkspaceApps> workspaceApps_ = std::make_shared<WorkspaceApps>();
  std::shared_ptr<platform::bluetooth::InProcessRadio> radio_;
};

// The app with a back camera that films nothing: the pairing page scans, and codes come
// in by hand.
class VazudaCameraAppTest : public VazudaAppTest {
 protected:
  using VazudaAppTest::VazudaAppTest;
  void SetUp() override {
    VazudaAppTest::SetUp();
    platform::camera::CaptureDevice::setDefaultVideoDevice(std::make_shared<platform::camera::CaptureDevice>(
        platform::camera::DevicePosition::Back,
        std::make_shared<platform::camera::GeneratedFrameSource>([](std::uint64_t) { return nullptr; })));
  }
  void TearDown() override {
    platform::camera::CaptureDevice::setDefaultVideoDevice(nullptr);
    VazudaAppTest::TearDown();
  }
};

}  // namespace vazuda::testing
