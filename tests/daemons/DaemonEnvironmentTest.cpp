// Each daemon's central object made from an Environment of stand-ins, started in this
// process on a private bus, asked one thing, and stopped: what main builds from
// Environment::production() runs the same way on what a test hands it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "daemons/app-connectivity/daemon/TethrixDaemon.h"
#include "daemons/app-connectivity/daemon/ZelmodSystemMonitor.h"
#include "daemons/app-install/Companion/Daemon/BXLDaemon.h"
#include "daemons/app-install/client/BXLDeviceConnectionService.h"
#include "daemons/app-registry/daemon/ZADDaemon.h"
#include "daemons/backup/daemon/ZBServer.h"
#include "daemons/calendar-sync/engine/ZCQDaemon.h"
#include "daemons/contacts-sync/Source/CTVContactsInterface.h"
#include "daemons/contacts-sync/Source/CTVDatabaseFileManager.h"
#include "daemons/contacts-sync/Source/CTVStatusReporterProtocol.h"
#include "daemons/contacts-sync/Source/DQSyncInterface.h"
#include "daemons/icons/daemon/ZRGDaemon.h"
#include "daemons/paired-sync/gorvand/PSDaemon.h"
#include "daemons/pairing-helpers/closind/LPCompanionProximity.h"
#include "daemons/pairing-helpers/locarnd/ZSKRemoteFindLocally.h"
#include "daemons/pairing-helpers/morrind/PUServer.h"
#include "daemons/pairing-helpers/protocol/ZRRootHelperContract.h"
#include "daemons/pairing-helpers/sprendald/ZRLaunchDaemon.h"
#include "daemons/payment-passes/agent/Tolmera.h"
#include "daemons/photos-sync/daemon/ZPTOCollections.h"
#include "daemons/photos-sync/daemon/ZPTOCompanionSyncDaemon.h"
#include "daemons/relays/mail-bootstrap/daemon/PMBootstrap.h"
#include "daemons/relays/messages-relay/daemon/PRParlindDaemon.h"
#include "daemons/relays/messages-relay/daemon/PRRVXService.h"
#include "daemons/relays/messages-relay/daemon/PRVeskCryptographer.h"
#include "daemons/voicemail/VMDaemon.h"
#include "daemons/watch-faces/complications/ZTKDComplicationStoreCoordinator.h"
#include "daemons/watch-faces/coordinator/ZTKDCollectionCoordinator.h"
#include "daemons/watch-faces/hostrand/ZTKDDaemon.h"
#include "daemons/screenshots/daemon/SCRSSyncDaemon.h"
#include "platform/appcatalog/LSIcons.h"
#include "platform/appcatalog/ZARApplicationWorkspace.h"
#include "platform/healthui/SMPrivacySheets.h"
#include "platform/appcatalog/ZRGIconService.h"
#include "platform/backup/ZBBackup.h"
#include "platform/backup/ZBManager.h"
#include "platform/base/Archive.h"
#include "platform/base/Files.h"
#include "platform/base/KeyBag.h"
#include "platform/base/PropertyList.h"
#include "platform/base/UserDefaults.h"
#include "platform/bluetooth/Radio.h"
#include "platform/companion-sync/SYTransport.h"
#include "platform/connectivity/TXConnectivity.h"
#include "platform/ipc/Client.h"
#include "platform/dispatch/Queue.h"
#include "platform/ipc/Connection.h"
#include "platform/ipc/Listener.h"
#include "platform/ipc/testing/PrivateBus.h"
#include "platform/messaging/RVXTypes.h"
#include "platform/messaging/wake/RVXWake.h"
#include "platform/notify/Notify.h"
#include "platform/pairingsupport/ZSKFindLocally.h"
#include "platform/passes/ZQBCompanionServer.h"
#include "platform/photos/PHPhotoLibrary.h"
#include "platform/registry-client/ZRPairedDeviceRegistry.h"
#include "platform/registry-client/ZRPairingStore.h"
#include "platform/telephony/TUCallService.h"
#include "platform/telephony/VMServerHLN.h"
#include "platform/telephony/VMVoicemailService.h"
#include "platform/ui/viewservice/UIViewService.h"
#include "platform/watchface/ZTKNames.h"
#include "services/Guardane/GuardaneServer.h"
#include "platform/telephony/service/TDServer.h"
#include "platform/base/testing/WaitUntil.h"

namespace {

namespace fs = std::filesystem;
namespace ac = platform::appcatalog;
namespace reg = platform::registry;
using platform::Data;

const platform::Uuid kPairing = *platform::Uuid::parse("6D1F0C3A-2B84-4E57-9A60-7C2E5B1D8F43");

// A pairing source that always names this folder.
reg::ZRPairingStoreSource pairingAt(fs::path folder) {
  return [folder = std::move(folder)] { return std::optional<reg::ZRPairingStore>(reg::ZRPairingStore{kPairing, folder}); };
}

Data png(std::uint8_t mark) { return Data{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', mark}; }

// A request of a typed service over the bus, from a connection of its own.
template <class Def, class M, class... A>
auto ask(const std::string& busName, const M& method, A&&... arguments) {
  auto connection = platform::ipc::Connection::create(busName);
  platform::ipc::Client<Def> client(connection);
  connection->resume();
  auto answer = client.call(method, std::forward<A>(arguments)...);
  connection->invalidate();
  return answer;
}

// Runs the main queue on this thread while the work runs on another, for a daemon that
// serves its connections on the main queue, as its process does.
void withMainQueue(const std::function<void()>& work) {
  std::thread worker([&work] {
    work();
    platform::dispatch::Queue::main()->async([] { platform::dispatch::stopMain(); });
  });
  platform::dispatch::runMain();
  worker.join();
}

// The listener of a bus name, owned as the runner owns it before the start.
std::shared_ptr<platform::ipc::Listener> ownedListener(const std::string& busName) {
  auto listener = platform::ipc::Listener::create(busName);
  auto owned = listener->resumeOwningName();
  EXPECT_TRUE(owned.ok()) << owned.error().description();
  return listener;
}

// trogand: a lookup answers from the icon cache of the pairing its environment names.
void trogand(const fs::path& root) {
  const fs::path pairing = root / "pairings" / "one";
  ASSERT_TRUE(ac::LSPairedDeviceIconCache::storeIcon(png(7), 2, "com.example.wrist.Teapot", pairing).ok());
  auto daemon = icons::ZRGDaemon::create({pairingAt(pairing)});
  daemon->start();
  {
    ac::ZRGWristAppIconClient icons;
    auto answer = icons.iconForBundleID("com.example.wrist.Teapot", 2, 5);
    ASSERT_TRUE(answer.ok()) << answer.error().description();
    EXPECT_EQ(answer.value(), png(7));
  }
  daemon.reset();
}

// pixmard: a wake over the bus is answered, and a face picture goes to the store its
// environment names for the sender.
void pixmard(const fs::path& root) {
  namespace msg = platform::messaging;
  auto center = platform::notify::useInProcess();
  const fs::path pairing = root / "pairings" / "two";
  fs::create_directories(pairing);
  screenshots::SCRSSyncDaemon::Environment environment;
  environment.storeForDevice = [pairing](const msg::RVXDevice& device) -> std::optional<reg::ZRPairingStore> {
    if (device.uniqueID() != "wrist-one") return std::nullopt;
    return reg::ZRPairingStore{kPairing, pairing};
  };
  auto daemon = screenshots::SCRSSyncDaemon::create(std::move(environment));
  ASSERT_TRUE(daemon->listenForWakes().ok());
  daemon->start();
  auto woken = ask<msg::RVXWakeInterface>(msg::RVXWakeServiceName(screenshots::kSCRSMessagingService),
                                          msg::RVXWakeInterface::kMessageWaiting, std::string("face pictures"));
  EXPECT_TRUE(woken.ok()) << woken.error().description();

  Data face{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R', 0, 0, 0, 20, 0, 0, 0, 24,
            8, 6, 0, 0, 0, 0, 0, 0, 0};
  platform::Dictionary record;
  record.set("t", platform::Value(std::int64_t{1}));
  record.set("d", platform::Value(face));
  msg::RVXDevice::Fields sender;
  sender.uniqueID = "wrist-one";
  daemon->handleData(*platform::archive::KeyedArchiver::archivedDataWithRootValue(platform::Value(std::move(record))),
                     std::make_shared<msg::RVXDevice>(sender), "f1");
  auto written = platform::files::readFile(pairing / screenshots::kSCRSFacePictureFileName);
  ASSERT_TRUE(written.ok());
  EXPECT_EQ(written.value(), face);
  daemon.reset();
  platform::notify::setCenter(nullptr);
}

// pelcord: a wake over the bus is answered, and the controller is made from the
// environment's calendar store, which does not open here: the daemon says so and stays up.
void pelcord(const fs::path& root) {
  auto center = platform::notify::useInProcess();
  auto opens = std::make_shared<std::atomic<int>>(0);
  calendarsync::ZCQDaemon::Environment environment;
  environment.activePairing = [pairing = root / "pairings" / "three"] {
    return std::optional<calendarsync::ZCQPairing>(calendarsync::ZCQPairing{kPairing.string(), pairing});
  };
  environment.openCalendar = [opens]() -> platform::Result<std::unique_ptr<platform::calendar::CalendarDatabase>> {
    ++*opens;
    return platform::Error::withDescription("daemon-environment-test", 1, "the stand-in store stays closed");
  };
  environment.receivedFolder = root / "received";
  environment.gateWait = 5;
  auto daemon = calendarsync::ZCQDaemon::create(std::move(environment));
  ASSERT_TRUE(daemon->start());
  namespace msg = platform::messaging;
  auto woken = ask<msg::RVXWakeInterface>(msg::RVXWakeServiceName(calendarsync::kCalendarSyncService),
                                          msg::RVXWakeInterface::kMessageWaiting, std::string("calendar"));
  EXPECT_TRUE(woken.ok()) << woken.error().description();

  std::promise<bool> made;
  daemon->startSyncControllerIfNeeded(
      [&made](const std::shared_ptr<calendarsync::ZCQSyncController>& controller) { made.set_value(controller != nullptr); });
  auto answer = made.get_future();
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_FALSE(answer.get());
  EXPECT_GE(opens->load(), 1);
  EXPECT_FALSE(daemon->failed());
  daemon.reset();
  platform::notify::setCenter(nullptr);
}

// telephonyd: the call service answers over the bus with no call in progress, and the
// call history is opened where the environment says.
void telephonyd(const fs::path& root) {
  namespace tel = platform::telephony;
  const fs::path folder = root / "calls";
  fs::create_directories(folder);
  auto server = tel::TDServer::create({folder / "history.storedata", folder / "in-progress.plist"});
  auto started = server->start();
  ASSERT_TRUE(started.ok()) << started.error().description();
  auto calls = ask<tel::TUCallServiceInterface>(tel::kTUCallServiceName, tel::TUCallServiceInterface::kCurrentCalls);
  ASSERT_TRUE(calls.ok()) << calls.error().description();
  EXPECT_TRUE(calls.value().empty());
  EXPECT_TRUE(fs::exists(folder / "history.storedata"));
  server->stop();
  server.reset();
}

// cubrand: a client over the bus is admitted and told the mailbox of the environment's
// voicemail service, which holds nothing yet.
void cubrand(const fs::path& root) {
  namespace tel = platform::telephony;
  auto center = platform::notify::useInProcess();
  auto service = tel::VMVoicemailService::create(platform::dispatch::Queue::main(), root / "Voicemail");
  auto daemon = cubrand::VMDaemon::create(ownedListener(tel::kVMServiceName), {service});
  ASSERT_TRUE(daemon->start().ok());
  withMainQueue([] {
    auto voicemails = ask<tel::VMServerHLNInterface>(tel::kVMServiceName, tel::VMServerHLNInterface::kAllVoicemails);
    ASSERT_TRUE(voicemails.ok()) << voicemails.error().description();
    EXPECT_TRUE(voicemails.value().empty());
  });
  daemon.reset();
  service->stop();
  platform::notify::setCenter(nullptr);
}

// An authorization store that is never reached: the row's host asks for no sheet.
class UntouchedAuthorizationStore : public platform::healthui::SMAuthorizationStore {
 public:
  void setAuthorizationStatuses(const std::map<std::string, std::int64_t>&, const std::string&, Done) override {
    ADD_FAILURE() << "a status was written";
  }
  void beginAuthorizationDelegateTransaction(const platform::Uuid&,
                                             std::function<void(platform::healthui::SMSource,
                                                                std::vector<std::pair<platform::Uuid, std::string>>)>,
                                             std::function<void(platform::Error)>) override {
    ADD_FAILURE() << "a transaction began";
  }
  void endAuthorizationDelegateTransaction(const platform::Uuid&, const std::optional<platform::Error>&) override {}
  void setObjectAuthorizationStatuses(const std::map<platform::Uuid, std::int64_t>&, const std::string&,
                                      std::function<void(bool, std::optional<platform::Error>)>) override {
    ADD_FAILURE() << "an object status was written";
  }
};

// Guardane: a host with a verified identity gets a session, whose sheet is not presented yet.
void guardane(const fs::path&) {
  namespace ui = platform::ui;
  auto listener = ownedListener(guardane::kGuardaneServiceName);
  auto server = std::make_shared<guardane::GuardaneServer>(
      guardane::GuardaneServer::Environment{std::make_shared<UntouchedAuthorizationStore>()});
  listener->setDelegate(server);
  withMainQueue([] {
    using I = guardane::SMGuardaneRemoteViewControllerInterface;
    auto texts = ask<I>(guardane::kGuardaneServiceName, I::kDescribe);
    ASSERT_FALSE(texts.ok());
    EXPECT_EQ(texts.error().domain(), ui::kUIViewServiceErrorDomain) << texts.error().description();
    EXPECT_EQ(texts.error().code(), ui::kUIViewServiceErrorNotPresented);
  });
  listener->invalidate();
  server.reset();
}

// dunmard: the legacy store moves into the folder the environment waits for, and the
// workspace service answers from it once it is open.
void dunmard(const fs::path& root) {
  const fs::path legacy = root / "legacy-registry";
  const fs::path store = root / "pairings" / "four" / "AppRegistry";
  fs::create_directories(legacy);
  ASSERT_TRUE(platform::files::writeAtomically(legacy / "kept-from-before", Data{1}, platform::files::DataProtection::None).ok());
  auto daemon = appregistry::ZADDaemon::create({[store](const std::function<void()>&) { return store; }, legacy});
  daemon->start();
  withMainQueue([&] {
    using W = ac::ZARWorkspaceServiceInterface;
    // The store opens on the main queue after the start; until then the service answers
    // that no device is paired.
    EXPECT_TRUE(platform::testing::waitUntil([&] { return ask<W>(ac::kZARWorkspaceServiceName, W::kGetWorkspaceInfo).ok(); }, 10));
  });
  EXPECT_TRUE(fs::exists(store / "kept-from-before"));
  EXPECT_FALSE(fs::exists(legacy));
  daemon.reset();
}

// morrind: an entitled client's state query is answered (the wrist device is not there
// to tell it: an error), and the server stops with its client gone.
void morrind(const fs::path&) {
  auto server = morrind::PUServer::create({[] { return std::shared_ptr<platform::registry::ZRMutableDevice>(); }});
  namespace pu = platform::pairedunlock;
  auto connection = platform::ipc::Connection::create(pu::kPUServiceName);
  platform::ipc::Client<pu::PUUnlockServer> client(connection, std::chrono::seconds(30));
  connection->resume();
  auto state = client.call(pu::PUUnlockServer::kQueryRemoteDeviceState);
  ASSERT_TRUE(state.ok()) << state.error().description();
  EXPECT_FALSE(std::get<0>(state.value()).has_value());
  EXPECT_TRUE(std::get<1>(state.value()).has_value());
  connection->invalidate();
  server.reset();
}

// braxild: a connected client is told that a wrist device the daemon holds no state for
// does not have every app installed, from the daemon's queue.
void braxild(const fs::path&) {
  namespace bx = braxil;
  auto center = platform::notify::useInProcess();
  auto listener = ownedListener(bx::kBXLDeviceConnectionServiceName);
  bx::BXLDevice::Sources sources;
  sources.registryDevice = [](const platform::messaging::RVXDevice&) { return bx::BXLDevice::RegistryRecord{}; };
  sources.syncingIsRestrictedForPairingID = [](const platform::Uuid&) { return false; };
  auto queue = platform::dispatch::Queue::serial("test.braxild");
  EXPECT_EQ(bx::BXLDeviceManager::sharedManager(), nullptr);
  EXPECT_EQ(bx::BXLQuilletInstallQueue::sharedInstaller(), nullptr);
  auto devices = bx::BXLDeviceManager::create(sources);
  std::weak_ptr<bx::BXLDeviceManager> sharedDevices = devices;
  auto daemon = bx::BXLDaemon::create(
      {queue, std::move(devices), nullptr, bx::BXLQuilletInstallQueue::create(platform::apps::RHVSystemService::create())});
  EXPECT_EQ(bx::BXLDeviceManager::sharedManager(), sharedDevices.lock());
  std::weak_ptr<bx::BXLQuilletInstallQueue> quillet = bx::BXLQuilletInstallQueue::sharedInstaller();
  EXPECT_FALSE(quillet.expired());
  listener->setDelegate(daemon);
  queue->sync([&] { daemon->start(); });
  auto always = ask<bx::BXLDeviceConnectionService>(bx::kBXLDeviceConnectionServiceName,
                                                    bx::BXLDeviceConnectionService::kGetAlwaysInstall, kPairing.string());
  ASSERT_TRUE(always.ok()) << always.error().description();
  EXPECT_FALSE(always.value());
  listener->invalidate();
  queue->sync([&] { daemon.reset(); });
  // The bus's threads may hold the daemon for a moment; nothing else holds its managers.
  platform::testing::waitUntil([&] { return sharedDevices.expired() && quillet.expired(); }, 5);
  EXPECT_EQ(bx::BXLDeviceManager::sharedManager(), nullptr);
  EXPECT_EQ(bx::BXLQuilletInstallQueue::sharedInstaller(), nullptr);
  platform::notify::setCenter(nullptr);
}

// closind: on a radio of the row's own, the daemon reads its user-study setting at start
// (its readiness line says it) and tears down on its queue.
void closind(const fs::path&) {
  ASSERT_TRUE(platform::UserDefaults::shared()
                  .setAppValue(closind::kUserStudyKey, platform::Value(true), closind::kUserStudyDomain)
                  .ok());
  (void)platform::UserDefaults::shared().synchronize(closind::kUserStudyDomain);
  auto queue = platform::dispatch::Queue::serial("test.closind");
  auto host = platform::bluetooth::Host::create(platform::bluetooth::InProcessRadio::create(), "phone");
  std::shared_ptr<closind::LPCompanionProximity> daemon;
  queue->sync([&] { daemon = closind::LPCompanionProximity::create({queue, host}); });
  EXPECT_TRUE(daemon->userStudyMode());
  queue->sync([&] { daemon->teardown(); });
  daemon.reset();
}

// postarnd: a wake for the mail traffic is answered, and the termination (and the waking
// peer's leaving, which may come first) ends through the environment's exit, with 0.
void postarnd(const fs::path&) {
  namespace pm = postarnd;
  auto queue = platform::dispatch::Queue::serial(pm::kPMQueueLabel);
  auto exits = std::make_shared<std::vector<int>>();
  auto bootstrap = pm::PMBootstrap::create({queue, platform::apps::RHVSystemService::create(),
                                            [exits](int status) { exits->push_back(status); },
                                            std::chrono::milliseconds(200)});
  bool started = false;
  queue->sync([&] { started = bootstrap->start(); });
  ASSERT_TRUE(started);
  namespace msg = platform::messaging;
  auto woken = ask<msg::RVXWakeInterface>(msg::RVXWakeServiceName(pm::PMMailServices().front()),
                                          msg::RVXWakeInterface::kMessageWaiting, std::string("mail"));
  EXPECT_TRUE(woken.ok()) << woken.error().description();
  queue->sync([&] { bootstrap->terminate(); });
  queue->sync([&] {
    EXPECT_FALSE(exits->empty());
    EXPECT_EQ(std::count(exits->begin(), exits->end(), 0), static_cast<std::ptrdiff_t>(exits->size()));
  });
  bootstrap.reset();
}

// hostrand: started on a queue of the row's own, the daemon brings its stores, sync and
// snapshot service up (no snapshot is drawn within the row) and says it launched; its two
// store coordinators, made with it, are the shared ones, and go with it.
void hostrand(const fs::path&) {
  auto center = platform::notify::useInProcess();
  std::promise<void> launched;
  auto registration = platform::notify::registerDispatch(
      platform::watchface::ZTKDaemonDidLaunchKarstNotification, platform::dispatch::Queue::serial("test.hostrand.notices"),
      [&launched](platform::notify::Token) { launched.set_value(); });
  ASSERT_TRUE(registration.ok());
  EXPECT_EQ(hostrand::ZTKDCollectionCoordinator::sharedInstance(), nullptr);
  EXPECT_EQ(hostrand::ZTKDComplicationStoreCoordinator::sharedInstance(), nullptr);
  auto daemon = hostrand::ZTKDDaemon::create({platform::dispatch::Queue::serial("test.hostrand"), 15});
  auto collections = hostrand::ZTKDCollectionCoordinator::sharedInstance();
  auto complications = hostrand::ZTKDComplicationStoreCoordinator::sharedInstance();
  EXPECT_NE(collections, nullptr);
  EXPECT_NE(complications, nullptr);
  daemon->start();
  EXPECT_EQ(launched.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  // The start made no others.
  EXPECT_EQ(hostrand::ZTKDCollectionCoordinator::sharedInstance(), collections);
  EXPECT_EQ(hostrand::ZTKDComplicationStoreCoordinator::sharedInstance(), complications);
  platform::notify::cancel(registration.token);
  std::weak_ptr<hostrand::ZTKDCollectionCoordinator> heldCollections = collections;
  std::weak_ptr<hostrand::ZTKDComplicationStoreCoordinator> heldComplications = complications;
  collections.reset();
  complications.reset();
  daemon.reset();
  // The bus's threads may hold the daemon for a moment; the snapshot delay, still running,
  // holds nothing of the stores.
  platform::testing::waitUntil([&] { return heldCollections.expired() && heldComplications.expired(); }, 5);
  EXPECT_EQ(hostrand::ZTKDCollectionCoordinator::sharedInstance(), nullptr);
  EXPECT_EQ(hostrand::ZTKDComplicationStoreCoordinator::sharedInstance(), nullptr);
  platform::notify::setCenter(nullptr);
}

// Tolmera (the last row: its work goes on after the row): before the set-up after the first unlock, the companion server answers a
// pending unpairing with no payment registration kept at once.
void tolmera(const fs::path&) {
  auto center = platform::notify::useInProcess();
  auto agent = tolmera::Tolmera::create({platform::registry::ZRPairedDeviceRegistry::create()});
  agent->start();
  withMainQueue([] {
    using C = platform::passes::ZQBCompanionServerProtocol;
    auto unpaired = ask<C>(platform::passes::kZQBCompanionServerMachServiceName, C::kHandlePendingUnpairing);
    EXPECT_TRUE(unpaired.ok()) << unpaired.error().description();
  });
  // The phone was unlocked: the set-up made the agent's deletion store, the shared one.
  std::weak_ptr<tolmera::ZQDOutstandingPassDeletionStore> deletions;
  withMainQueue([&deletions] {
    platform::testing::waitUntil([&deletions] {
      platform::dispatch::Queue::main()->sync([&deletions] {
        deletions = tolmera::ZQDOutstandingPassDeletionStore::sharedOutstandingDeletionStore();
      });
      return !deletions.expired();
    }, 5);
  });
  EXPECT_FALSE(deletions.expired());
  agent.reset();
  platform::notify::setCenter(nullptr);
}

// A registry with no paired device: gorvand has no session to start.
class NoDevicesRegistry : public gorvand::PSDRegistry {
 public:
  std::optional<gorvand::PSDDeviceInfo> activeDevice() override { return std::nullopt; }
  std::optional<gorvand::PSDDeviceInfo> deviceForPairingID(const std::string&) override { return std::nullopt; }
  std::vector<gorvand::PSDDeviceInfo> pairedDevices() override { return {}; }
  std::string pairingID() override { return {}; }
  std::uint32_t switchIndex() override { return 0; }
};

// gorvand: built by its start from the environment's makers, the daemon and its parts are
// the shared instances their classes answer; the tool service lists the sync services
// registered in the environment's folder; once the daemon goes, so do they.
void gorvandRow(const fs::path& root) {
  namespace psy = platform::pairedsync;
  auto center = platform::notify::useInProcess();
  const fs::path clients = root / "sync-clients";
  fs::create_directories(clients);
  auto plist = platform::plist::encode(
      platform::Value(platform::Dictionary{{"label", std::string("com.example.Kettle.sync")},
                                           {"machServiceName", std::string("com.example.Kettle.sync-service")}}),
      platform::plist::Format::Xml);
  ASSERT_TRUE(plist.ok());
  ASSERT_TRUE(platform::files::writeAtomically(clients / "kettle.plist", plist.value(), platform::files::DataProtection::None).ok());

  gorvand::PSDaemon::Environment environment;
  environment.makeRegistry = [] { return std::make_shared<NoDevicesRegistry>(); };
  environment.makeFileManager = [store = root / "pairings" / "five"] { return gorvand::PSDFileManager(store); };
  environment.makeSyncStateManager = [](std::shared_ptr<gorvand::PSDRegistry> registry) {
    return gorvand::PSDSyncStateManager::create({std::move(registry), {}});
  };
  environment.makeScheduler = [] { return gorvand::PSDScheduler::create({}); };
  environment.clientListDirectory = [clients] { return clients; };
  environment.preferredOrdering = [] { return std::vector<std::string>{}; };
  environment.makeMetricObservers = [](const gorvand::PSDFileManager&) {
    return std::vector<std::shared_ptr<gorvand::PSDSchedulerObserver>>{};
  };
  EXPECT_EQ(gorvand::PSDaemon::sharedInstance(), nullptr);
  auto daemon = gorvand::PSDaemon::create(std::move(environment), {ownedListener(gorvand::kToolServiceName),
                                                                   ownedListener(gorvand::kClientServiceName),
                                                                   ownedListener(gorvand::kProgressServiceName), nullptr});
  EXPECT_EQ(gorvand::PSDaemon::sharedInstance(), daemon);
  ASSERT_NE(gorvand::PSDScheduler::sharedScheduler(), nullptr);
  ASSERT_NE(gorvand::PSDSyncInitiator::sharedSyncInitiator(), nullptr);
  ASSERT_NE(gorvand::PSDSyncStateManager::sharedSyncStateManager(), nullptr);
  ASSERT_NE(gorvand::PSDFileManager::defaultManager(), nullptr);
  EXPECT_EQ(gorvand::PSDFileManager::defaultManager()->storageURL(), root / "pairings" / "five" / "PairedSync" / "");
  withMainQueue([] {
    auto infos = ask<psy::PSYToolInterfaceHLN>(gorvand::kToolServiceName, psy::PSYToolInterfaceHLN::kGetOrderedActivityInfos);
    ASSERT_TRUE(infos.ok()) << infos.error().description();
    ASSERT_EQ(infos.value().size(), 1u);
    const std::string* label = infos.value().front().find("label")->asString();
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(*label, "com.example.Kettle.sync");
  });
  // The bus's own threads and the queues may still hold the daemon or one of its parts for a
  // moment (a listener keeps its delegate while it decides on a peer; a block already
  // running keeps what it took hold of); nothing else does.
  std::weak_ptr<gorvand::PSDaemon> gone = daemon;
  daemon.reset();
  platform::testing::waitUntil([&] {
    return gone.expired() && !gorvand::PSDScheduler::sharedScheduler() &&
           !gorvand::PSDSyncStateManager::sharedSyncStateManager();
  }, 5);
  EXPECT_EQ(gorvand::PSDaemon::sharedInstance(), nullptr);
  EXPECT_EQ(gorvand::PSDScheduler::sharedScheduler(), nullptr);
  EXPECT_EQ(gorvand::PSDSyncStateManager::sharedSyncStateManager(), nullptr);
  platform::notify::setCenter(nullptr);
}

// quivard: on a link of its own, its status service answers that no session runs, the
// daemon keeps its sync state in the store of the pairing its environment names, and its
// shared store interface is the daemon's for as long as the daemon lives.
void quivard(const fs::path& root) {
  auto center = platform::notify::useInProcess();
  const fs::path pairing = root / "pairings" / "six";
  fs::create_directories(pairing);
  contactssync::DQSyncInterface::Environment environment;
  environment.transport = std::make_shared<platform::companionsync::SYLoopbackTransport>();
  environment.pairing = pairingAt(pairing);
  EXPECT_EQ(contactssync::CTVContactsInterface::sharedInstance(), nullptr);
  auto daemon = contactssync::DQSyncInterface::create(std::move(environment));
  EXPECT_NE(contactssync::CTVContactsInterface::sharedInstance(), nullptr);
  ASSERT_TRUE(daemon->start());
  using S = contactssync::CTVStatusReporterProtocol;
  auto syncing = ask<S>(contactssync::kCTVStatusReporterServiceName, S::kIsSyncing);
  ASSERT_TRUE(syncing.ok()) << syncing.error().description();
  EXPECT_FALSE(syncing.value());
  EXPECT_EQ(contactssync::CTVDatabaseFileManager::pairingID(), kPairing.string());
  EXPECT_TRUE(fs::is_directory(pairing / "Namefold"));
  daemon->queue()->sync([] {});
  daemon.reset();
  EXPECT_EQ(contactssync::CTVContactsInterface::sharedInstance(), nullptr);
  // The pairing went with the daemon: the next one in this process starts from none.
  EXPECT_EQ(contactssync::CTVDatabaseFileManager::pairingID(), "");
  platform::notify::setCenter(nullptr);
}

// Launch directories that only note what they are asked.
class NotedLaunchDirectories : public sprendald::ZRLaunchDirectories {
 public:
  int enableDirectory(const std::string& directory) override { return note("enable " + directory); }
  int disableDirectory(const std::string& directory) override { return note("disable " + directory); }
  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  int note(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
    return 0;
  }
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

// sprendald: an entitled client's request to enable the wrist daemons is answered over the
// bus, and carried out on the environment's launch directories.
void sprendaldRow(const fs::path&) {
  namespace rh = roothelper;
  auto directories = std::make_shared<NotedLaunchDirectories>();
  auto daemon = sprendald::ZRLaunchDaemon::create({directories, {}});
  daemon->hlnStartListener();
  withMainQueue([] {
    using S = rh::ZRLaunchDaemonHLNDaemonDelegate;
    auto enabled = ask<S>(rh::kServiceName, S::kEnableVeskDaemons, true);
    ASSERT_TRUE(enabled.ok()) << enabled.error().description();
    EXPECT_FALSE(enabled.value().has_value()) << enabled.value()->description();
  });
  EXPECT_EQ(directories->calls(), std::vector<std::string>{"enable " + sprendald::ZRLaunchDaemon::veskLaunchDaemonsPath()});
  daemon.reset();
}

// vorlind: a backup asked for over the bus is made of the device the environment lists,
// from its store, and is listed afterwards.
void vorlindRow(const fs::path& root) {
  namespace bk = platform::backup;
  const fs::path store = root / "pairings" / "seven";
  fs::create_directories(store);
  vorlind::ZBDevice device{kPairing, platform::Dictionary{{"name", platform::Value("Copperleaf")},
                                                          {"systemVersion", platform::Value("9.1")},
                                                          {"localPairingDataStorePath", platform::Value(store.string())}}};
  vorlind::ZBServer::Environment environment;
  environment.devices = [device] { return std::vector<vorlind::ZBDevice>{device}; };
  // No face picture to take: a backup goes without one.
  environment.snapshotProvider = [](const platform::Uuid&, const fs::path&) {
    return std::shared_ptr<platform::watchface::ZTKLibrarySelectedFaceSnapshotProvider>();
  };
  auto server = vorlind::ZBServer::create(std::move(environment));
  server->start();
  withMainQueue([] {
    using I = bk::ZBServerInterface;
    auto made = ask<I>(bk::kZBServiceName, I::kCreateBackup, std::optional<platform::Uuid>(kPairing));
    ASSERT_TRUE(made.ok()) << made.error().description();
    ASSERT_TRUE(made.value().has_value());
    auto backup = bk::ZBBackup::fromDictionary(*made.value());
    ASSERT_TRUE(backup.has_value());
    EXPECT_EQ(backup->name, "Copperleaf");
    EXPECT_EQ(backup->systemVersion, "9.1");
    auto listed = ask<I>(bk::kZBServiceName, I::kListBackups);
    ASSERT_TRUE(listed.ok()) << listed.error().description();
    ASSERT_EQ(listed.value().size(), 1u);
    auto kept = bk::ZBBackup::fromDictionary(listed.value().front());
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->uuid, backup->uuid);
  });
  server.reset();
}

// locarnd: on a queue of the row's own, an entitled client of the local service is
// admitted with its first request and asked for its application identifier.
void locarndRow(const fs::path&) {
  namespace zsk = platform::pairingsupport;
  auto center = platform::notify::useInProcess();
  locarnd::ZSKRemoteFindLocally::Environment environment;
  environment.queue = platform::dispatch::Queue::serial("test.locarnd");
  auto daemon = locarnd::ZSKRemoteFindLocally::create(std::move(environment));
  auto asked = std::make_shared<std::promise<void>>();
  auto callbacks = std::make_shared<platform::ipc::Service<zsk::ZSKWhereIsMyCompanionConnectionProtocol>>();
  callbacks->on(zsk::ZSKWhereIsMyCompanionConnectionProtocol::kApplicationIdentifier,
                [asked](platform::ipc::RequestFor<zsk::ZSKWhereIsMyCompanionConnectionProtocol::kApplicationIdentifier> request) {
                  request.reply(std::string("com.example.Lantern"));
                  asked->set_value();
                });
  withMainQueue([&] {
    auto connection = platform::ipc::Connection::create(zsk::kZSKFindLocalDeviceServerName);
    connection->setQueue(platform::dispatch::Queue::serial("test.locarnd.client"));
    platform::ipc::Service<zsk::ZSKWhereIsMyCompanionConnectionProtocol>::exportOn(*connection, callbacks);
    platform::ipc::Client<zsk::ZSKSeekwellController> controller(connection);
    connection->resume();
    // The peer reaches the daemon with its first request.
    controller.send(zsk::ZSKSeekwellController::kPlaySoundRemotely);
    EXPECT_EQ(asked->get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    connection->invalidate();
  });
  daemon.reset();
  platform::notify::setCenter(nullptr);
}

// parlind: started on a queue of its own over the environment's folders, the daemon
// sweeps what an earlier process left in its temporary folder and keeps the canned replies.
void parlindRow(const fs::path& root) {
  namespace mr = messagesrelay;
  const fs::path replies = root / "replies";
  const fs::path temporary = root / "relay-temporary";
  fs::create_directories(replies);
  fs::create_directories(temporary / "left-over");
  ASSERT_TRUE(platform::files::writeAtomically(replies / "kept", Data{4}, platform::files::DataProtection::None).ok());
  ASSERT_TRUE(platform::files::writeAtomically(temporary / "left-over" / "archive", Data{5},
                                               platform::files::DataProtection::None).ok());
  auto center = platform::notify::useInProcess();
  auto queue = platform::dispatch::Queue::serial("test.parlind");
  auto daemon = mr::PRParlindDaemon::create(
      {replies, temporary, queue, mr::PRCompanionRVXService::create(queue, 5),
       std::make_shared<mr::PRVeskCryptographer>([] { return platform::Result<Data>(Data{9}); })});
  platform::Status started = platform::ok();
  queue->sync([&] { started = daemon->start(); });
  ASSERT_TRUE(started.ok()) << started.error().description();
  EXPECT_TRUE(fs::is_directory(temporary));
  EXPECT_FALSE(fs::exists(temporary / "left-over"));
  EXPECT_TRUE(fs::exists(replies / "kept"));
  queue->sync([&] { daemon.reset(); });
  platform::notify::setCenter(nullptr);
}

// zelmod: on a monitor of paired-list stand-ins, the daemon opens its listeners and says
// so, and its first-unlock and paired-sync parts are made from the environment: the
// unlock it is told, and no registration with the coordinator.
void zelmodRow(const fs::path&) {
  namespace tx = platform::connectivity;
  // The key bag says the phone was unlocked: a "NO" below is the environment's word.
  ASSERT_TRUE(platform::keybag::hasUnlockedSinceBoot());
  auto center = platform::notify::useInProcess();
  std::promise<void> resumed;
  auto registration = platform::notify::registerDispatch(
      tx::TXServiceListenerResumedNotification, platform::dispatch::Queue::serial("test.zelmod.notices"),
      [&resumed](platform::notify::Token) { resumed.set_value(); });
  ASSERT_TRUE(registration.ok());
  auto monitor = zelmod::ZelmodSystemMonitor::create(
      [] {
        zelmod::ZelmodPairedList list;
        list.paired = true;
        list.pairingID = kPairing.string();
        list.pairedDevicesPairingIDs = {kPairing.string()};
        return platform::Result<zelmod::ZelmodPairedList>(list);
      },
      [](double) {});
  zelmod::TethrixDaemon::Environment environment;
  environment.monitor = monitor;
  environment.registerPairedSync = false;
  environment.unlockedSinceBoot = [] { return false; };
  std::shared_ptr<zelmod::TethrixDaemon> daemon;
  withMainQueue([&] {
    platform::dispatch::Queue::main()->sync([&] {
      daemon = zelmod::TethrixDaemon::create(environment);
      daemon->start();
      monitor->start();
    });
    EXPECT_EQ(resumed.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    std::string state;
    platform::dispatch::Queue::main()->sync([&] { state = daemon->state(); });
    EXPECT_NE(state.find("Local Device First Unlocked: NO\n"), std::string::npos) << state;
    EXPECT_NE(state.find("Coordinator: (null)\n"), std::string::npos) << state;
    platform::dispatch::Queue::main()->sync([&] { daemon.reset(); });
  });
  platform::notify::cancel(registration.token);
  monitor.reset();
  platform::notify::setCenter(nullptr);
}

// fennild: made on the environment's photo library and caches folder, the daemon sweeps
// the exports a killed process left there, keeps the rest, and takes its collections.
void fennildRow(const fs::path& root) {
  namespace ps = photossync;
  auto center = platform::notify::useInProcess();
  const fs::path caches = root / "photo-caches";
  fs::create_directories(caches / "export" / "left-over");
  fs::create_directories(caches / "tmp");
  ASSERT_TRUE(platform::files::writeAtomically(caches / "tmp" / "half-made", Data{6}, platform::files::DataProtection::None).ok());
  ASSERT_TRUE(platform::files::writeAtomically(caches / "kept", Data{7}, platform::files::DataProtection::None).ok());
  ps::ZPTOCompanionSyncDaemon::Environment environment;
  environment.library = platform::photos::PHPhotoLibrary::openAt(root / "photo-library");
  environment.cachesFolder = caches;
  environment.followPairings = false;
  auto library = environment.library;
  auto daemon = ps::ZPTOCompanionSyncDaemon::create(std::move(environment));
  EXPECT_FALSE(fs::exists(caches / "export"));
  EXPECT_FALSE(fs::exists(caches / "tmp"));
  EXPECT_TRUE(fs::exists(caches / "kept"));
  EXPECT_EQ(daemon->library(), library);
  EXPECT_NE(daemon->messageCenter(), nullptr);
  // Without the registry's pairings the daemon offers memories to every wrist device.
  EXPECT_TRUE(daemon->activeDeviceSupportsMemories());
  auto album = ps::ZPTOSyncedAlbum::initWithSyncDaemon(daemon);
  daemon->addSyncableCollection(album);
  daemon->markSetupComplete();
  daemon->removeSyncableCollection(album.get());
  album.reset();
  daemon.reset();
  platform::notify::setCenter(nullptr);
}

struct DaemonRow {
  const char* name;
  std::function<void(const fs::path& deviceRoot)> run;
};

void PrintTo(const DaemonRow& row, std::ostream* out) { *out << row.name; }

// The daemons' queues end their work before this process's exit handlers run, as the
// runner has a daemon's process do: an agent's work may outlive its row.
class EndWorkBeforeExit : public ::testing::Environment {
 public:
  void TearDown() override { platform::dispatch::endWorkBeforeExit(); }
};
[[maybe_unused]] const auto* const kEndWorkBeforeExit = ::testing::AddGlobalTestEnvironment(new EndWorkBeforeExit);

class DaemonEnvironmentTest : public platform::ipc::testing::PrivateBusTest,
                              public ::testing::WithParamInterface<DaemonRow> {};

TEST_P(DaemonEnvironmentTest, StartsOnStandInsAnswersAndStops) { GetParam().run(bus_.deviceRoot()); }

INSTANTIATE_TEST_SUITE_P(Daemons, DaemonEnvironmentTest, ::testing::Values(DaemonRow{"trogand", trogand}, DaemonRow{"pixmard", pixmard},
                                                          DaemonRow{"pelcord", pelcord},
                                                          DaemonRow{"telephonyd", telephonyd},
                                                          DaemonRow{"cubrand", cubrand},
                                                          DaemonRow{"Guardane", guardane},
                                                          DaemonRow{"dunmard", dunmard},
                                                          DaemonRow{"morrind", morrind},
                                                          DaemonRow{"braxild", braxild},
                                                          DaemonRow{"closind", closind},
                                                          DaemonRow{"postarnd", postarnd},
                                                          DaemonRow{"hostrand", hostrand},
                                                          DaemonRow{"gorvand", gorvandRow},
                                                          DaemonRow{"quivard", quivard},
                                                          DaemonRow{"sprendald", sprendaldRow},
                                                          DaemonRow{"vorlind", vorlindRow},
                                                          DaemonRow{"locarnd", locarndRow},
                                                          DaemonRow{"parlind", parlindRow},
                                                          DaemonRow{"zelmod", zelmodRow},
                                                          DaemonRow{"fennild", fennildRow},
                                                          DaemonRow{"Tolmera", tolmera}),
                         [](const ::testing::TestParamInfo<DaemonRow>& info) { return std::string(info.param.name); });

}  // namespace
