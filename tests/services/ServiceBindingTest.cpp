// Binds every method of every service declaration the way the program that serves it
// does, and fails on any method left without a handler. A handler of the wrong types does
// not build (platform/ipc/Service.h), so together they keep each declaration and its
// service from drifting apart.
//
// The registry's two services are bound by quellind's own wiring: the daemon is made as
// the program makes it (its slot store, the daemon's own components), over the least
// seams, a scratch device root and no listeners.
//
// Two declarations are served only by test programs, which check them on their own: the
// sync activities' service (fake-sync-service, and the sync services to come) and the
// progress clients' callbacks (the integration tests' progress client). The install
// daemon's observer callbacks are served by its clients (braxilctl, the app-install
// integration test), which bind both.
// The face collection peers' callbacks are the peers' to serve (the watch-faces integration test).
// The wrist pass library's client callbacks are its clients' (the passes tool's library watch).
// The companion server's client callbacks are its clients' too (the passes tool's card watch).
// The camera connection's commands are the camera application's to serve (tools/camera-app).
// Each call names the definition it binds; a text check fails on a definition in the tree
// that no call names and that is not listed with the programs that serve it.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../../bench/ipc/EchoService.h"
#include "daemons/app-connectivity/daemon/ZelmodClient.h"
#include "daemons/app-connectivity/daemon/ZelmodPrivateClient.h"
#include "daemons/app-install/Companion/Daemon/BXLDaemon.h"
#include "daemons/app-registry/daemon/ZADDaemon.h"
#include "daemons/camera-isp/varstind/J58ISPServicesAssistant.h"
#include "daemons/backup/daemon/ZBServer.h"
#include "daemons/calendar-sync/engine/ZCQStatusReporter.h"
#include "daemons/companion-camera/daemon/ZCBusCamera.h"
#include "daemons/contacts-sync/Source/CTVStatusReporter.h"
#include "daemons/icons/daemon/ZRGDaemon.h"
#include "daemons/paired-sync/daemon/PSDActivity.h"
#include "daemons/paired-sync/gorvand/PSDaemon.h"
#include "daemons/paired-sync/state/PSDSyncStateManager.h"
#include "daemons/paired-sync/state/PSDWatchSyncState.h"
#include "daemons/pairing-helpers/locarnd/ZSKRemoteFindLocally.h"
#include "daemons/pairing-helpers/morrind/PUServer.h"
#include "daemons/pairing-helpers/sprendald/ZRLaunchDaemon.h"
#include "daemons/payment-passes/agent/ZQDCompanionServer.h"
#include "daemons/registry/daemon/ZRRegistryDaemon.h"
#include "daemons/registry/seams/ZRLeastSeams.h"
#include "daemons/relays/mail-bootstrap/daemon/PMBootstrap.h"
#include "daemons/relays/media-relay/daemon/ZMRWakeListener.h"
#include "daemons/relays/update-relay/daemon/SUBVazudaServer.h"
#include "daemons/screenshots/daemon/SCRSSyncDaemon.h"
#include "daemons/watch-faces/coordinator/ZTKDCollectionClient.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/bluetooth/BusProtocol.h"
#include "platform/bluetooth/radio/RadioService.h"
#include "platform/connectivity/TXSession.h"
#include "platform/dispatch/Queue.h"
#include "platform/health/SMHealthStore.h"
#include "extensions/Dispensa/DispensaServer.h"
#include "extensions/Stallara/StallaraServer.h"
#include "services/Guardane/GuardaneServer.h"
#include "tools/health-requester/HRRequester.h"
#include "platform/health/service/HDServer.h"
#include "tools/store-service/StoreServer.h"
#include "platform/telephony/CTBasebandManager.h"
#include "platform/telephony/service/TDBaseband.h"
#include "platform/telephony/service/TDServer.h"
#include "daemons/voicemail/VMVoicemailServiceController.h"
#include "platform/telephony/VMVoicemailClient.h"
#include "platform/media/musicsync/service/ZMSMusicSyncServer.h"
#include "platform/messaging/LinkEngine.h"
#include "platform/notify/BusCenter.h"
#include "platform/notify/service/NotifyServer.h"
#include "platform/paired-sync/PSYInitialSyncStateObserver.h"
#include "platform/pairedunlock/PUConnection.h"
#include "platform/pairingsupport/ZSKFindLocallyConnection.h"
#include "platform/prefsync/service/ZPSSyncServer.h"
#include "platform/purge/Purvane.h"
#include "platform/registry-client/ZRPairedDeviceRegistry.h"
#include "platform/registry-client/ZRRegistryServiceProtocol.h"
#include "platform/softwareupdate/SUBCompanionUpdateService.h"
#include "tools/friend-sim/FriendSimService.h"

namespace {

struct Binding {
  std::string declaration;
  std::vector<std::string> unbound;
};

template <class Def>
Binding bindingOf(const std::shared_ptr<platform::ipc::Service<Def>>& service) {
  EXPECT_NE(service, nullptr) << Def::kInterfaceName;
  return {Def::kInterfaceName, service ? service->unbound() : std::vector<std::string>{"(no service)"}};
}

// The methods of the declaration that the daemon's table leaves without a handler.
template <class Def>
Binding registryBindingOf(const quellind::ZRServiceTable& table,
                          const std::vector<quellind::ZRServiceMethod>& methods) {
  std::vector<std::string> unbound;
  for (const auto& method : methods) {
    if (!table.isBound(method.name)) unbound.push_back(method.name);
  }
  return {Def::kInterfaceName, unbound};
}

TEST(ServiceBindingTest, EveryDeclaredMethodHasItsHandler) {
  platform::testing::TemporaryDeviceRoot root("service-binding");
  auto notify = platform::notify::useInProcess();
  auto registryQueue = platform::dispatch::Queue::serial("test.registry");
  quellind::ZRRegistryDaemonEnvironment registryEnv;
  registryEnv.queue = registryQueue;
  registryEnv.firstUnlockQueue = platform::dispatch::Queue::serial("test.firstUnlock", platform::dispatch::QoS::Default, registryQueue);
  registryEnv.delayPairingRequestQueue = platform::dispatch::Queue::serial("test.delayPairing", platform::dispatch::QoS::Default, registryQueue);
  registryEnv.stateDirectory = root.path() / "DeviceRegistry.state";
  registryEnv.seams = quellind::ZRLeastSeams();
  registryEnv.seams.links = nullptr;  // the daemon's own, over the messaging link service
  registryEnv.slotStore = quellind::ZRRegistryDaemon::ZRStepSlotStore();
  registryEnv.startListeners = false;
  std::shared_ptr<quellind::ZRRegistryDaemon> registry;
  registryQueue->sync([&] { registry = quellind::ZRRegistryDaemon::create(registryEnv); });

  auto notifyServer = std::make_shared<platform::notify::service::NotifyServer>(
      platform::dispatch::Queue::serial("test.notify"), std::vector<platform::notify::service::LaunchEntry>{}, nullptr);
  auto rootHelper = sprendald::ZRLaunchDaemon::create();
  auto prefsServer =
      std::make_shared<platform::prefsync::ZPSSyncServer>(platform::dispatch::Queue::serial("test.prefsync"), "");
  auto installDaemon = braxil::BXLDaemon::create({platform::dispatch::Queue::serial("test.braxild"), nullptr, nullptr, nullptr});
  auto progressObserver = std::make_shared<gorvand::PSDSyncSessionObserver>(
      false, 0, nullptr, gorvand::PSDSyncSessionObserver::ObserverClient{}, nullptr);

  const Binding bindings[] = {
      bindingOf<platform::notify::protocol::Service>(notifyServer->makeService(1)),
      bindingOf<platform::notify::protocol::Client>(platform::notify::BusCenter::makeCallbacks({})),
      bindingOf<platform::bluetooth::bus::RadioService>(platform::bluetooth::RadioService::makeService({}, {})),
      bindingOf<platform::bluetooth::bus::RadioClient>(platform::bluetooth::bus::makeClientEvents(nullptr)),
      bindingOf<roothelper::ZRLaunchDaemonHLNDaemonDelegate>(rootHelper->makeService()),
      bindingOf<bench::EchoService>(bench::makeEchoService()),
      bindingOf<platform::pairedsync::PSYActivityProgressHLN>(gorvand::PSDActivity::makeProgress({})),
      bindingOf<platform::pairedsync::PSYSyncStateProviderHLN>(gorvand::PSDSyncStateManager::makeService({})),
      bindingOf<platform::pairedsync::PSYSyncStateObserverHLN>(
          platform::pairedsync::PSYInitialSyncStateObserver::makeCallbacks({})),
      bindingOf<platform::pairedsync::PSYSyncSessionProviderHLN>(
          gorvand::PSDSyncSessionObserver::makeService(progressObserver)),
      bindingOf<platform::pairedsync::PSYToolInterfaceHLN>(gorvand::PSDaemon::makeToolService()),
      bindingOf<platform::pairedsync::PSYConnectionHLN>(gorvand::PSDaemon::makeClientService()),
      bindingOf<platform::registry::ZRPublicClient>(platform::registry::ZRPairedDeviceRegistry::makeCallbackService()),
      bindingOf<platform::prefsync::ZPSSyncService>(prefsServer->makeService()),
      bindingOf<braxil::BXLDeviceConnectionService>(installDaemon->makeService()),
      bindingOf<platform::watchface::ZTKCollectionServerInterface>(hostrand::ZTKDCollectionClient::makeService({})),
      bindingOf<calendarsync::ZCQStatusReporterProtocol>(
          calendarsync::ZCQStatusReporter::makeService([] { return std::int64_t{0}; },
                                                             platform::dispatch::Queue::serial("test.calendarstatus"))),
      bindingOf<contactssync::CTVStatusReporterProtocol>(
          contactssync::CTVStatusReporter::makeService([] { return false; },
                                                             platform::dispatch::Queue::serial("test.contactsstatus"))),
      registryBindingOf<platform::registry::ZRPublicService>(registry->serviceTable(),
                                                            quellind::ZRPublicServiceMethods()),
      registryBindingOf<platform::registry::ZRPrivateService>(registry->serviceTable(),
                                                             quellind::ZRPrivateServiceMethods()),
  };
  for (const auto& binding : bindings) {
    EXPECT_TRUE(binding.unbound.empty()) << binding.declaration << " leaves " << ::testing::PrintToString(binding.unbound)
                                         << " without a handler";
  }
  registryQueue->sync([&] { registry.reset(); });
  platform::notify::setCenter(nullptr);
}

}  // namespace

namespace {

// dunmard's workspace service, over a store in a scratch folder.
TEST(ServiceBindingTest, TheAppRegistryWorkspaceHasEveryHandler) {
  platform::testing::TemporaryDeviceRoot root("service-binding-workspace");
  auto store = appregistry::ZADApplicationStore::initWithURL(root.path() / "VeskAppRegistry");
  const Binding binding = bindingOf<platform::appcatalog::ZARWorkspaceServiceInterface>(
      appregistry::makeWorkspaceService(store));
  EXPECT_TRUE(binding.unbound.empty()) << binding.declaration << " leaves " << ::testing::PrintToString(binding.unbound);
}

// trogand's icon lookups.
TEST(ServiceBindingTest, TheIconLookupServiceHasEveryHandler) {
  const Binding binding = bindingOf<platform::appcatalog::ZRGIconServiceInterface>(icons::ZRGDaemon::makeService({}));
  EXPECT_TRUE(binding.unbound.empty()) << binding.declaration << " leaves " << ::testing::PrintToString(binding.unbound);
}

// health-service's store service and the pushes its clients take.
TEST(ServiceBindingTest, TheHealthStoreServiceHasEveryHandler) {
  platform::testing::TemporaryDeviceRoot root("service-binding-health");
  auto server = platform::health::HDServer::create({root.path() / "healthdb.sqlite", {}});
  for (const Binding& binding : {bindingOf<platform::health::SMHealthServiceInterface>(
                                     platform::health::HDServer::makeService(server, {})),
                                 bindingOf<platform::health::SMHealthCallbacks>(
                                     platform::health::SMHealthStore::makeCallbacks({}))}) {
    EXPECT_TRUE(binding.unbound.empty()) << binding.declaration << " leaves " << ::testing::PrintToString(binding.unbound);
  }
}

// store-service's install of the phone's system apps.
TEST(ServiceBindingTest, TheStoreServiceHasEveryHandler) {
  const Binding binding = bindingOf<platform::storeclient::SSStoreServiceInterface>(
      storeservice::StoreServer::makeService({}));
  EXPECT_TRUE(binding.unbound.empty()) << binding.declaration << " leaves " << ::testing::PrintToString(binding.unbound);
}

// Guardane's and Dispensa's vended sheets, what their host exports, and the store's extension.
TEST(ServiceBindingTest, ThePrivacySheetServiceHasEveryHandler) {
  for (const Binding& binding : {bindingOf<guardane::SMGuardaneRemoteViewControllerInterface>(
                                     guardane::GuardaneServer::makeService({}, {})),
                                 bindingOf<guardane::SMHealthPrivacyHostRemoteViewControllerInterface>(
                                     healthrequester::HRRequesterViewController::makeHostService({}, {})),
                                 bindingOf<dispensa::SMShareExtensionInterface>(
                                     dispensa::DispensaServer::makeService({}, {})),
                                 bindingOf<dispensa::SMShareExtensionHostInterface>(
                                     healthrequester::HRRequesterViewController::makeShareHostService({}, {})),
                                 bindingOf<stallara::StoreRemoteViewInterface>(stallara::StallaraServer::makeService({}, {}))}) {
    EXPECT_TRUE(binding.unbound.empty()) << binding.declaration << " leaves " << ::testing::PrintToString(binding.unbound);
  }
}

// vorlind's backup service.
TEST(ServiceBindingTest, TheBackupServiceHasEveryHandler) {
  const Binding binding = bindingOf<platform::backup::ZBServerInterface>(vorlind::ZBServer::makeService({}));
  EXPECT_TRUE(binding.unbound.empty()) << binding.declaration << " leaves " << ::testing::PrintToString(binding.unbound);
}

}  // namespace

namespace {

// morrind's paired-unlock service and the callbacks its clients export.
TEST(ServiceBindingTest, ThePairedUnlockServiceAndItsCallbacksHaveEveryHandler) {
  for (const Binding& binding : {bindingOf<platform::pairedunlock::PUUnlockServer>(morrind::PUServer::makeService({})),
                                 bindingOf<platform::pairedunlock::PUUnlockClient>(
                                     platform::pairedunlock::PUConnection::makeCallbacks({}))}) {
    EXPECT_TRUE(binding.unbound.empty()) << binding.declaration << " leaves " << ::testing::PrintToString(binding.unbound);
  }
}

// zelmod's side of an application's session, and the session's side of the daemon's calls.
TEST(ServiceBindingTest, TheConnectivitySessionHasEveryHandlerOnBothEnds) {
  auto client = zelmod::ZelmodClient::create("com.example.bindings", nullptr, nullptr, {});
  auto session = platform::connectivity::TXSession::create("/nonexistent", nullptr);
  for (const Binding& binding : {bindingOf<platform::connectivity::TXHLNManagerDaemonProtocol>(client->makeService()),
                                 bindingOf<platform::connectivity::TXHLNManagerClientProtocol>(
                                     session->makeCallbacksService())}) {
    EXPECT_TRUE(binding.unbound.empty()) << binding.declaration << " leaves " << ::testing::PrintToString(binding.unbound);
  }
  // The private tools' service.
  auto tool = zelmod::ZelmodPrivateClient::create({});
  const Binding privateService = bindingOf<platform::connectivity::TXHLNPrivateManagerDaemonProtocol>(
      tool->makeService());
  EXPECT_TRUE(privateService.unbound.empty()) << privateService.declaration << " leaves "
                                              << ::testing::PrintToString(privateService.unbound);
}

// kelvad's client service, and the callbacks its panes serve through the update manager.
TEST(ServiceBindingTest, TheUpdateRelayServiceAndItsPaneCallbacksHaveEveryHandler) {
  const Binding service = bindingOf<platform::softwareupdate::SUBKelvaServiceInterface>(
      updaterelay::SUBVazudaServer::makeService({}, nullptr));
  EXPECT_TRUE(service.unbound.empty()) << service.declaration << " leaves " << ::testing::PrintToString(service.unbound);
  const Binding callbacks = bindingOf<platform::softwareupdate::SUBKelvaClientInterface>(
      platform::softwareupdate::SUBCompanionUpdateManager::makeCallbacks({}));
  EXPECT_TRUE(callbacks.unbound.empty()) << callbacks.declaration << " leaves "
                                         << ::testing::PrintToString(callbacks.unbound);
}

// locarnd's find service and the callbacks its applications serve.
TEST(ServiceBindingTest, TheFindLocallyServiceAndItsCallbacksHaveEveryHandler) {
  for (const Binding& binding :
       {bindingOf<platform::pairingsupport::ZSKSeekwellController>(locarnd::ZSKRemoteFindLocally::makeService({}, 0)),
        bindingOf<platform::pairingsupport::ZSKWhereIsMyCompanionConnectionProtocol>(
            platform::pairingsupport::ZSKFindLocallyConnection::makeCallbacks("com.example.bindings", {}))}) {
    EXPECT_TRUE(binding.unbound.empty()) << binding.declaration << " leaves " << ::testing::PrintToString(binding.unbound);
  }
}

// postarnd's wake listeners, which the link service calls.
TEST(ServiceBindingTest, TheMailWakeServiceHasEveryHandler) {
  const Binding wake = bindingOf<platform::messaging::RVXWakeInterface>(postarnd::PMBootstrap::makeService([] {}));
  EXPECT_TRUE(wake.unbound.empty()) << wake.declaration << " leaves " << ::testing::PrintToString(wake.unbound);
}

// sanquid's camera service and its wake listener.
TEST(ServiceBindingTest, TheCameraProxyServicesHaveEveryHandler) {
  for (const Binding& binding : {bindingOf<companioncamera::CCCameraServerProtocol>(
                                     companioncamera::ZCBusCamera::makeService({})),
                                 bindingOf<platform::messaging::RVXWakeInterface>(
                                     companioncamera::ZCWakeListener::makeService())}) {
    EXPECT_TRUE(binding.unbound.empty()) << binding.declaration << " leaves unbound: " << binding.unbound.size();
  }
}

// plinsett's wake listener, which the link service calls.
TEST(ServiceBindingTest, TheMediaRemoteWakeServiceHasEveryHandler) {
  const Binding wake = bindingOf<platform::messaging::RVXWakeInterface>(mediarelay::ZMRWakeListener::makeService());
  EXPECT_TRUE(wake.unbound.empty()) << wake.declaration << " leaves " << ::testing::PrintToString(wake.unbound);
}

// pixmard's wake listener, which the link service calls.
TEST(ServiceBindingTest, ThePictureWakeServiceHasEveryHandler) {
  const Binding wake = bindingOf<platform::messaging::RVXWakeInterface>(screenshots::SCRSSyncDaemon::makeWakeService());
  EXPECT_TRUE(wake.unbound.empty()) << wake.declaration << " leaves " << ::testing::PrintToString(wake.unbound);
}

// Tolmera's companion server for local pass clients.
TEST(ServiceBindingTest, TheCompanionServerHasEveryHandler) {
  const Binding binding = bindingOf<platform::passes::ZQBCompanionServerProtocol>(
      tolmera::ZQDCompanionServer::makeService({}));
  EXPECT_TRUE(binding.unbound.empty()) << binding.declaration << " leaves " << ::testing::PrintToString(binding.unbound);
}

// Its wrist pass library for pass clients.
TEST(ServiceBindingTest, TheWristPassLibraryHasEveryHandler) {
  const Binding binding = bindingOf<platform::passes::QDPassLibraryExportedInterface>(
      tolmera::ZQDCompanionServer::makeLibraryService({}));
  EXPECT_TRUE(binding.unbound.empty()) << binding.declaration << " leaves " << ::testing::PrintToString(binding.unbound);
}

}  // namespace

namespace {

// The storage purge's callback service, as trogand registers it.
TEST(ServiceBindingTest, TheStoragePurgeServiceHasEveryHandler) {
  const Binding binding = bindingOf<platform::purge::PurvanePurgeable>(
      platform::purge::PurvaneRegistration::makeService({}));
  EXPECT_TRUE(binding.unbound.empty()) << binding.declaration << " leaves " << ::testing::PrintToString(binding.unbound);
}

}  // namespace

namespace {

// musicsyncd's music-sync service, over a state file in a scratch folder.
TEST(ServiceBindingTest, TheMusicSyncServiceHasEveryHandler) {
  platform::testing::TemporaryDeviceRoot root("service-binding-musicsync");
  auto server = std::make_shared<platform::media::ZMSMusicSyncServer>(platform::dispatch::Queue::serial("test.musicsync"),
                                                                      root.path() / "SyncState.plist");
  const Binding binding = bindingOf<platform::media::ZMSMusicSyncService>(server->makeService());
  EXPECT_TRUE(binding.unbound.empty()) << binding.declaration << " leaves " << ::testing::PrintToString(binding.unbound);
}

}  // namespace

namespace {

// varstind's service for the camera's clients.
TEST(ServiceBindingTest, TheCameraSignalProcessorServiceHasEveryHandler) {
  const Binding binding = bindingOf<J58ISP::VarstindService>(
      J58ISP::J58ISPServicesAssistant::makeService([](std::uint64_t, const platform::Data&) {
    return std::int64_t{0};
  }));
  EXPECT_TRUE(binding.unbound.empty()) << binding.declaration << " leaves " << ::testing::PrintToString(binding.unbound);
}

}  // namespace

// telephonyd's call service.
TEST(ServiceBindingTest, TheCallServiceHasEveryHandler) {
  const Binding binding = bindingOf<platform::telephony::TUCallServiceInterface>(
      platform::telephony::TDServer::makeService({}));
  EXPECT_TRUE(binding.unbound.empty()) << binding.declaration << " leaves " << ::testing::PrintToString(binding.unbound);
}

// cubrand's voicemail service, and what its clients serve it.
TEST(ServiceBindingTest, TheVoicemailServiceHasEveryHandler) {
  for (const Binding& binding : {bindingOf<platform::telephony::VMServerHLNInterface>(
                                     cubrand::VMVoicemailServiceController::makeService({})),
                                 bindingOf<platform::telephony::VMClientHLNInterface>(
                                     platform::telephony::VMVoicemailClient::makeCallbacks({}))})
    EXPECT_TRUE(binding.unbound.empty()) << binding.declaration << " leaves " << ::testing::PrintToString(binding.unbound);
}

// telephonyd's baseband manager, and what its clients serve it.
TEST(ServiceBindingTest, TheBasebandManagerHasEveryHandler) {
  for (const Binding& binding : {bindingOf<platform::telephony::CTBasebandServiceInterface>(
                                     platform::telephony::TDBaseband::makeService({}, 1)),
                                 bindingOf<platform::telephony::CTBasebandClientInterface>(
                                     platform::telephony::CTBasebandManager::makeCallbacks(nullptr))})
    EXPECT_TRUE(binding.unbound.empty()) << binding.declaration << " leaves " << ::testing::PrintToString(binding.unbound);
}

namespace {

// friend-sim's activity sharing service.
TEST(ServiceBindingTest, TheFriendSimServiceHasEveryHandler) {
  const Binding binding = bindingOf<platform::activitysharing::ASFriendServiceInterface>(
      friendsim::makeService(platform::dispatch::Queue::serial("test.friendsim")));
  EXPECT_TRUE(binding.unbound.empty()) << binding.declaration << " leaves " << ::testing::PrintToString(binding.unbound);
}

}  // namespace

#include "apps/Vazuda/Nearbell/PairingProximityNotifierService.h"
#include "platform/appcatalog/LSAppRemoval.h"

namespace {

// The app-removal service each removal service (Purgenta, Purgelle, Purgavon) exports.
TEST(ServiceBindingTest, TheAppRemovalServiceHasEveryHandler) {
  const Binding binding = bindingOf<platform::appcatalog::LSAppRemovalServiceInterface>(
      platform::appcatalog::LSMakeAppRemovalService("com.example.removal", {}));
  EXPECT_TRUE(binding.unbound.empty()) << binding.declaration << " leaves " << ::testing::PrintToString(binding.unbound);
}

}  // namespace

namespace {

// Nearbell's nearby-device notifier.
TEST(ServiceBindingTest, TheNearbyDeviceNotifierHasEveryHandler) {
  auto notifier = std::make_shared<nearbell::PairingProximityNotifierService>();
  const Binding binding = bindingOf<platform::pairingsupport::Nearbell>(notifier->makeService());
  EXPECT_TRUE(binding.unbound.empty()) << binding.declaration << " leaves " << ::testing::PrintToString(binding.unbound);
}

}  // namespace

namespace {

// The link service's control requests, as its engine serves each phone process.
TEST(ServiceBindingTest, TheLinkControlServiceHasEveryHandler) {
  auto engine = platform::messaging::LinkEngine::create({});
  const Binding binding = bindingOf<platform::messaging::LinkControl>(engine->makeControlService());
  EXPECT_TRUE(binding.unbound.empty()) << binding.declaration << " leaves " << ::testing::PrintToString(binding.unbound);
  engine->shutdown();
}

}  // namespace

#include "daemons/app-connectivity/daemon/ZelmodNudgeoManager.h"
#include "daemons/watch-faces/complications/ZTKDComplicationStoreCoordinator.h"
#include "daemons/watch-faces/snapshots/ZTKDFaceSnapshotCoordinator.h"

namespace {

// zelmod's complication registrations, and hostrand's complication store and snapshots, as
// each peer's connection is served.
TEST(ServiceBindingTest, TheComplicationAndSnapshotPeersServicesHaveEveryHandler) {
  for (const Binding& binding :
       {bindingOf<platform::connectivity::NGComplicationHLNServer>(zelmod::ZelmodNGClient::makeService({})),
        bindingOf<platform::watchface::ZTKComplicationStoreServerInterface>(
            hostrand::ZTKDComplicationCollectionClient::makeService({})),
        bindingOf<platform::watchface::ZTKFaceSnapshotServerInterface>(
            hostrand::ZTKDFaceSnapshotClientHandler::makeService({}))}) {
    EXPECT_TRUE(binding.unbound.empty()) << binding.declaration << " leaves " << ::testing::PrintToString(binding.unbound);
  }
}

}  // namespace

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

namespace {

std::string textOf(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A header without its line comments: the examples in them are no definitions.
std::string withoutLineComments(const std::string& source) {
  static const std::regex comment(R"(//[^\n]*)");
  return std::regex_replace(source, comment, "");
}

// The definitions in the tree (a struct that names its interface in its own body), by
// struct name, each with the header it is in.
std::map<std::string, std::string> serviceDefinitionsInTheTree() {
  namespace fs = std::filesystem;
  const fs::path root = SERVICE_SOURCE_ROOT;
  const std::regex definition(
      R"(struct\s+(\w+)\s*(?::[^{;]*)?\{[^{}]*?static\s+constexpr\s+const\s+char\s*\*\s*kInterfaceName)");
  std::map<std::string, std::string> found;
  for (const char* top : {"apps", "bench", "daemons", "extensions", "platform", "services", "shared", "tools"}) {
    if (!fs::exists(root / top)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(root / top)) {
      if (!entry.is_regular_file() || entry.path().extension() != ".h") continue;
      const std::string path = fs::relative(entry.path(), root).generic_string();
      if (path.find("/tests/") != std::string::npos) continue;
      const std::string source = textOf(entry.path());
      if (source.find("kInterfaceName") == std::string::npos) continue;
      const std::string code = withoutLineComments(source);
      for (std::sregex_iterator it(code.begin(), code.end(), definition), end; it != end; ++it) {
        found.emplace((*it)[1], path);
      }
    }
  }
  return found;
}

// The definitions this file binds, named in its calls (which the compiler holds to the
// service each call binds).
std::set<std::string> definitionsBoundHere() {
  const std::string code = withoutLineComments(textOf(std::filesystem::path(SERVICE_SOURCE_ROOT) /
                                                      "tests/services/ServiceBindingTest.cpp"));
  const std::regex call(R"(\b(?:registryB|b)indingOf<(?:\w+::)*(\w+)>\()");
  std::set<std::string> bound;
  for (std::sregex_iterator it(code.begin(), code.end(), call), end; it != end; ++it) bound.insert((*it)[1]);
  return bound;
}

// The definitions no phone daemon or app serves, with the programs that do. Names only
// leave this list: one that is bound here, or no longer defined, fails too.
const std::map<std::string, std::string> kServedByOthers{
    {"PSYActivityHLN", "the sync activities (fake-sync-service)"},
    {"PSYSyncSessionObserverHLN", "the integration tests' progress client"},
    {"BXLDeviceConnectionDelegate", "the install daemon's clients (braxilctl, the app-install integration test)"},
    {"ZTKCollectionClientInterface", "the face collection peers (the watch-faces integration test)"},
    {"ZTKComplicationStoreClientInterface", "the complication store's peers (the watch-faces integration test)"},
    {"ZTKFaceSnapshotClientInterface", "the snapshot peers (the faces tool, the watch-faces integration test)"},
    {"QDPassLibraryClientInterface", "the wrist pass library's clients (the passes tool's library watch)"},
    {"ZQBCompanionServerClientInterface", "the companion server's clients (the passes tool's card watch)"},
    {"CCCameraConnectionProtocol", "the camera application (tools/camera-app)"},
    {"NGComplicationHLNClient", "the applications' complication callbacks (tethrix-demo)"},
    {"StoreRemoteViewHostInterface",
     "the companion app's store tabs (its top layer, which this program does not link; VazudaStoreTabsIntegrationTest)"},
    {"RCCurrentRecordingViewInterface", "Recordel's current-recording view (RecordelLockHostProgramTest)"},
    {"RCCurrentRecordingViewHostInterface", "the lock screen's shell, lockscreen-host (RecordelLockHostProgramTest)"},
};

TEST(ServiceBindingTest, EveryDefinitionInTheTreeIsBoundHereOrListedWithWhoServesIt) {
  const auto defined = serviceDefinitionsInTheTree();
  const auto bound = definitionsBoundHere();
  ASSERT_TRUE(defined.count("LinkControl")) << "the scan found no definitions";
  for (const auto& [name, header] : defined) {
    EXPECT_TRUE(bound.count(name) || kServedByOthers.count(name))
        << name << " (" << header << ") is bound by no call of this file";
  }
  for (const auto& [name, where] : kServedByOthers) {
    EXPECT_TRUE(defined.count(name)) << name << " is listed but defined nowhere: take it off the list";
    EXPECT_FALSE(bound.count(name)) << name << " is bound here now: take it off the list";
  }
  for (const auto& name : bound) EXPECT_TRUE(defined.count(name)) << name << " is bound here but its definition was not found";
}

}  // namespace
