/*
 * Runs the phone side of app-to-watch messaging: it accepts applications' connections, passes
 * their messages, contexts, files and user infos to the link, and stores or hands over what the
 * watch sends. start() opens the listeners, endpoints and managers, but content from the main
 * service is taken once takeWristContent has run after the monitor's set-up. Incoming content is
 * checked against the known watch apps, written into the application's container and listed in an
 * index, and then the application's client is told. Outgoing sends are remembered by identifier in
 * two maps until the link reports their result. Callbacks run on the main queue and hold the
 * daemon weakly, and timers compare an id so that an old one leaves a newer entry alone.
 */
#include "daemons/app-connectivity/daemon/ZelmodNudgeoManager.h"
#include "platform/prognel/PGComplicationBudget.h"
#include "platform/telephony/CTCellularUsagePolicy.h"
#include "daemons/app-connectivity/daemon/TethrixDaemon.h"

#include <sstream>

#include "daemons/app-connectivity/daemon/ZelmodTrakleUserNotification.h"
#include "daemons/app-connectivity/wire/ZelmodProto.h"
#include "platform/apps/RHVApplications.h"
#include "platform/apps/RHVLocationInUseAssertion.h"
#include "platform/apps/RHVSystemService.h"
#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"
#include "platform/device/DeviceProperties.h"
#include "platform/dispatch/Queue.h"
#include "platform/log/Log.h"
#include "platform/messaging/peer/RVXTransport.h"
#include "platform/notify/Notify.h"

namespace zelmod {
namespace {

namespace fs = std::filesystem;
namespace tx = platform::connectivity;
namespace msg = platform::messaging;
using platform::Data;
using platform::Dictionary;
using platform::Error;
using platform::Array;
using platform::Value;

auto& daemonLog() { return platform::log::Logger::get("com.orvek.zelmod", "daemon"); }

using Main = TethrixPeerProtocol;
using ClassD = TethrixClassDPeerProtocol;

// A send of an application's: under its sub-service, and, when it names one, its identifier.
peer::PerSend forApplication(const std::string& clientID, const std::string& identifier = {}) {
  // The sub-service is how the watch side and the link tell applications apart. An identifier left
  // empty is passed on as empty, as updateApplicationContext does, because its sends are matched
  // to nothing afterwards.
  peer::PerSend perSend;
  perSend.subService = clientID;
  perSend.identifier = identifier;
  return perSend;
}

// The problem reference of a complication user info that came from the wrist device.
constexpr const char* kZelmodComplicationProblem = "TX-CUI-1";

// These codes become TXErrorNotReachable in TXErrorForRVXError. A link code in neither this set
// nor the timeout set does not end the search there, which goes on to the underlying error.
bool isDeviceMissing(std::int64_t code) {
  return code == msg::kRVXErrorNoSuchDevice || code == msg::kRVXErrorLinkUnavailable || code == msg::kRVXErrorNotPaired;
}
// These codes become TXErrorMessageTimedOut. An expired send counts as a timeout, since to the
// application both mean that no answer came in time.
bool isTimeOut(std::int64_t code) {
  return code == msg::kRVXErrorTimedOut || code == msg::kRVXErrorResponseTimedOut || code == msg::kRVXErrorExpired;
}

// Text that is not a UUID gives empty data instead of an error, so the callers that put the result
// in the send options do not learn of it here.
Data uuidBytes(const std::string& text) {
  auto uuid = platform::Uuid::parse(text);
  if (!uuid) return {};
  return Data(uuid->bytes().begin(), uuid->bytes().end());
}

// A temporary the atomic write of `name` makes: ".<name>.tmp-XXXXXX".
bool isTemporaryOf(const std::string& entry, const std::string& name) {
  // For the name "index.plist" the prefix is ".index.plist.tmp-", 17 characters, so an entry
  // matches when it is 23 characters long and begins with it. The last six characters are not
  // looked at, just counted. The exact length keeps a longer name with the same beginning from
  // being removed.
  const std::string prefix = "." + name + ".tmp-";
  return entry.size() == prefix.size() + 6 && entry.compare(0, prefix.size(), prefix) == 0;
}

// Removes the matching regular files directly in the folder, without going into subfolders, and
// counts those whose removal succeeded. A folder that does not exist gives an empty iteration and
// 0, which is usual for an application that has received nothing yet.
std::size_t removeTemporariesOf(const fs::path& folder, const std::string& name) {
  std::size_t removed = 0;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    std::error_code kind;
    if (!entry.is_regular_file(kind) || !isTemporaryOf(entry.path().filename().string(), name)) continue;
    if (platform::files::removeItem(entry.path())) ++removed;
  }
  return removed;
}

// The temporaries of this daemon's own writes in an application's container: the
// application writes in some of the same folders (its outgoing transfers), and what it is
// writing is never touched.
std::size_t removeInterruptedStores(const fs::path& container) {
  // Walks the container by pairing: each folder under Tethrix whose name is a valid content
  // identifier is taken as one pairing, and other entries are passed over. The return value counts
  // files over all pairings and serves the log line in takeWristContent.
  std::size_t removed = 0;
  std::error_code ec;
  for (const auto& pairing : fs::directory_iterator(container / "Tethrix", ec)) {
    std::error_code kind;
    if (!pairing.is_directory(kind) || !tx::TXIsValidContentIdentifier(pairing.path().filename().string())) continue;
    const std::string pairingID = pairing.path().filename().string();
    removed += removeTemporariesOf(tx::TXInboxAppContextFolderURLInContainer(container, pairingID),
                                   tx::TXApplicationContextFileName);
    // Each pair names a folder that holds one subfolder per content identifier and the record this
    // daemon writes in those subfolders. Two of the folders take incoming content, and the other
    // two hold the application's outgoing transfers, to which the daemon adds results. A new kind
    // of stored content needs its pair here, or its interrupted writes stay behind.
    const std::pair<fs::path, const char*> records[] = {
        {tx::TXSessionFilesURLInContainer(container, pairingID), tx::TXSessionFilePersistentFileName},
        {tx::TXTransferredUserInfoInboxURLInContainer(container, pairingID), tx::TXUserInfoTransferObjectFileName},
        {tx::TXFileTransfersURLInContainer(container, pairingID), tx::TXFileTransferResultsFileName},
        {tx::TXUserInfoTransfersInContainer(container, pairingID), tx::TXUserInfoTransferResultsFileName},
    };
    for (const auto& [folder, record] : records) {
      // The index lies in the folder itself, while the records lie one level down in the item
      // folders, so the two are cleaned separately.
      removed += removeTemporariesOf(folder, tx::TXContentIndexFileName);
      std::error_code listed;
      for (const auto& item : fs::directory_iterator(folder, listed)) {
        std::error_code itemKind;
        if (item.is_directory(itemKind) && tx::TXIsValidContentIdentifier(item.path().filename().string())) {
          removed += removeTemporariesOf(item.path(), record);
        }
      }
    }
  }
  return removed;
}

}  // namespace

// Turns an error of the link into one an application understands. No error, or an error of another
// domain, comes back unchanged. Otherwise the chain of underlying errors is followed from the
// outside in, and the first link-domain code that means a missing device or a timeout decides. A
// general link error that wraps a timed-out one therefore becomes TXErrorMessageTimedOut, and a
// chain with neither becomes TXErrorGeneric.
std::optional<Error> TXErrorForRVXError(const std::optional<Error>& error) {
  if (!error || error->domain() != msg::kRVXErrorDomain) return error;
  std::optional<std::int64_t> mapped;
  std::optional<Error> link = error;
  // The depth limit ends the walk after 16 errors however long the chain is. Errors of other
  // domains inside the chain are stepped over, so a link error beneath them still counts.
  for (int depth = 0; link && depth < 16 && !mapped; ++depth) {
    if (link->domain() == msg::kRVXErrorDomain) {
      if (isDeviceMissing(link->code())) mapped = tx::TXErrorNotReachable;
      else if (isTimeOut(link->code())) mapped = tx::TXErrorMessageTimedOut;
    }
    // The pointer leads into the user info of the current link, so the next error is built from it
    // before link is replaced. An underlying value that is no error ends the chain.
    const Value* underlying = link->userInfo().find(platform::kUnderlyingErrorKey);
    link = underlying ? Error::fromValue(*underlying) : std::nullopt;
  }
  // The original error is kept whole as the underlying one, so the exact link code can still be
  // read from what the application gets.
  Dictionary details;
  details.set(platform::kUnderlyingErrorKey, error->toValue());
  Error result = tx::txErrorWithCode(mapped.value_or(tx::TXErrorGeneric), std::move(details));
  if (mapped) daemonLog().log("error: (%{public}@) converted to (%{public}@)", *error, result);
  return result;
}

// Sets the monitor alone; the other options keep the defaults of Environment. Another caller of
// create can supply its own monitor, unlock state or paired-sync registration instead.
TethrixDaemon::Environment TethrixDaemon::Environment::production() {
  Environment environment;
  environment.monitor = ZelmodSystemMonitor::create();
  return environment;
}

// The daemon has to be owned by a shared pointer before start() is called, because start() and the
// callbacks use weak_from_this. The Private argument keeps the constructor out of reach of other
// code while make_shared can still call it.
std::shared_ptr<TethrixDaemon> TethrixDaemon::create(Environment environment) {
  return std::make_shared<TethrixDaemon>(Private{}, std::move(environment));
}

// monitor_ is copied out of the environment before the rest is moved into options_. Members are
// initialized in the order of their declaration, so monitor_ has to be declared ahead of options_
// or it would copy from an emptied environment.
TethrixDaemon::TethrixDaemon(Private, Environment environment)
    : monitor_(environment.monitor), options_(std::move(environment)) {}

// Builds the endpoint for the main service and ties each message type to its take method. The
// handlers hold the daemon weakly: the daemon owns the endpoint, and a strong reference back would
// keep both alive for good.
std::shared_ptr<peer::Endpoint<TethrixPeerProtocol>> TethrixDaemon::makeEndpoint(
    std::weak_ptr<TethrixDaemon> daemon, std::shared_ptr<platform::dispatch::Queue> queue) {
  auto endpoint = std::make_shared<peer::Endpoint<Main>>(peer::Side::Phone, std::move(queue));
  endpoint->on(Main::kRequest, peer::weakly(daemon, &TethrixDaemon::takeRequest));
  endpoint->on(Main::kApplicationContext, peer::weakly(daemon, &TethrixDaemon::takeApplicationContext));
  endpoint->on(Main::kDaemonsClientsInformation, peer::weakly(daemon, &TethrixDaemon::takeDaemonsClientsInformation));
  endpoint->on(Main::kUserInfoComplication, peer::weakly(daemon, &TethrixDaemon::takeComplicationUserInfo));
  // The answers to the applications' requests go to the applications, which wait for them.
  endpoint->onAnswer(Main::kRequest, [daemon](const peer::Envelope& envelope, auto record) {
    if (auto self = daemon.lock()) self->takeResponse(envelope, std::move(record));
  });
  // The envelope can be read even when the payload cannot, so the sub-service still names the
  // application and the refusal can be logged as it is for readable content.
  endpoint->onUndecodable(Main::kRequest, [daemon](const auto& unreadable) {
    if (auto self = daemon.lock()) {
      self->refuseUnreadable(unreadable.envelope().subService, "request", "a request");
    }
  });
  endpoint->onUndecodable(Main::kApplicationContext, [daemon](const auto& unreadable) {
    if (auto self = daemon.lock()) {
      self->refuseUnreadable(unreadable.envelope().subService, "application context", "an application context");
    }
  });
  // A list that does not read is a list not known: the clients hear so as of any list.
  endpoint->onUndecodable(Main::kDaemonsClientsInformation, [daemon](const auto&) {
    if (auto self = daemon.lock()) self->handleDaemonClientsInformation(nullptr);
  });
  // A null record stands for one that could not be decoded. reportComplicationFromWrist treats it
  // like a record without a transfer identifier.
  endpoint->onUndecodable(Main::kUserInfoComplication, [daemon](const auto& unreadable) {
    if (auto self = daemon.lock()) self->reportComplicationFromWrist(nullptr, unreadable.envelope().subService);
  });
  return endpoint;
}

// Builds the endpoint for the second, insecure service, which carries the daemon's own
// first-unlock and paired-sync records and no application content.
std::shared_ptr<peer::Endpoint<TethrixClassDPeerProtocol>> TethrixDaemon::makeClassDEndpoint(
    std::weak_ptr<TethrixDaemon> daemon, std::shared_ptr<platform::dispatch::Queue> queue) {
  auto endpoint = std::make_shared<peer::Endpoint<ClassD>>(peer::Side::Phone, std::move(queue));
  endpoint->on(ClassD::kFirstUnlockState, peer::weakly(daemon, &TethrixDaemon::takeFirstUnlockState));
  endpoint->on(ClassD::kFirstUnlockRequest, peer::weakly(daemon, &TethrixDaemon::takeFirstUnlockRequest));
  endpoint->on(ClassD::kFirstUnlockAck, peer::weakly(daemon, &TethrixDaemon::takeFirstUnlockAck));
  // The paired-sync manager matches the answer to its session's start itself.
  endpoint->onAnswer(ClassD::kPairedSyncComplicationsStarted, [daemon](const peer::Envelope& envelope, auto record) {
    if (auto self = daemon.lock()) self->takePairedSyncAck(envelope, std::move(record));
  });
  return endpoint;
}

// The listeners exist once start() has run, so a daemon that was created but not started has
// nothing to invalidate here.
TethrixDaemon::~TethrixDaemon() {
  if (wakeListener_) wakeListener_->invalidate();
  if (hlnListener_) hlnListener_->invalidate();
  if (hlnPrivateListener_) hlnPrivateListener_->invalidate();
}

// Holds one property list per client, named by its communication ID. loadPersistedClients takes
// the ID from the file name, and new clients are given this same folder for their records.
fs::path TethrixDaemon::clientsStorageURL() { return platform::files::devicePath("/var/mobile/Library/Tethrix/Clients"); }

// Called once, after create. The three listeners come first, then the two link services with their
// endpoints, then the managers that send through those endpoints, and last the observer
// registration and the persisted clients. All of them use the main queue, so the daemon's state
// needs no lock.
void TethrixDaemon::start() {
  auto main = platform::dispatch::Queue::main();
  hlnListener_ = platform::ipc::Listener::create(tx::kTXServiceName);
  hlnListener_->setQueue(main);
  hlnListener_->setDelegate(weak_from_this());
  hlnListener_->resume();
  hlnPrivateListener_ = platform::ipc::Listener::create(tx::kTXPrivateServiceName);
  hlnPrivateListener_->setQueue(main);
  hlnPrivateListener_->setDelegate(weak_from_this());
  hlnPrivateListener_->resume();
  wakeListener_ = platform::ipc::Listener::create(msg::RVXWakeServiceName(kZelmodRVXServiceIdentifier));
  wakeListener_->setQueue(main);
  wakeListener_->setDelegate(weak_from_this());
  wakeListener_->resume();

  // The main service gets its delegate once the set-up has read the wrist apps (see
  // takeWristContent): what the link hands over before then waits there, untaken.
  rvxService_ = std::make_shared<msg::RVXService>(kZelmodRVXServiceIdentifier);
  insecureRVXService_ = std::make_shared<msg::RVXService>(kZelmodRVXInsecureServiceIdentifier);
  // Both endpoints are built before the managers below, whose callbacks send through
  // classDEndpoint_. Until that pointer is set, sendFirstUnlockState and sendFirstUnlockAck return
  // without sending.
  endpoint_ = makeEndpoint(weak_from_this(), main);
  peer::attach(*rvxService_, endpoint_);
  classDEndpoint_ = makeClassDEndpoint(weak_from_this(), main);
  peer::attach(*insecureRVXService_, classDEndpoint_);
  // The insecure service gets its delegate at once, unlike the main one, because its records
  // concern the daemon itself and do not depend on the list of watch apps.
  insecureRVXService_->addDelegate(weak_from_this(), main);

  std::weak_ptr<TethrixDaemon> weak = weak_from_this();
  // The manager gets two callbacks, one to send the unlock state and one to send the
  // acknowledgement. It hands over encoded bytes, which sendOnClassD decodes again before sending.
  firstUnlockManager_ = ZelmodFirstUnlockManager::create(
      monitor_,
      [weak](const Data& record) {
        if (auto self = weak.lock()) self->sendFirstUnlockState(record);
      },
      [weak](const Data& record) {
        if (auto self = weak.lock()) self->sendFirstUnlockAck(record);
      },
      options_.unlockedSinceBoot);
  pairedSyncManager_ = ZelmodPairedSyncManager::create(
      [weak](const std::string& identifier) {
        if (auto self = weak.lock()) self->sendPairedSyncForComplicationsStartedWithIdentifier(identifier);
      },
      options_.registerPairedSync);

  // Observing begins after the services and managers exist. Had the set-up callback come while
  // rvxService_ was still null, takeWristContent would have returned without adding the delegate,
  // and the content from the watch would have gone on waiting.
  monitor_->addObserver(shared_from_this());
  platform::notify::post(tx::TXServiceListenerResumedNotification);
  // Sends nothing while the service is unavailable. systemObserverInitialSetUpComplete makes the
  // same call again, and the sentDaemonDidStart_ flag keeps the message from going out twice.
  sendDaemonDidStart();
  loadPersistedClients();
  // Gives the monitor the connection state as it is now. Without it the monitor would learn of a
  // watch that is already connected at the next change of the device list at the earliest.
  serviceConnectedDevicesChanged(rvxService_, rvxService_->devices());
}

// ---- Connections ----

bool TethrixDaemon::privateListenerShouldAcceptNewConnection(
    const std::shared_ptr<platform::ipc::Connection>& connection) {
  // The identifier serves the log lines here and decides nothing. A command-line tool without an
  // application identifier is logged by its executable path instead.
  const std::string bundleID =
      connection->valueForEntitlement(tx::TXApplicationIdentifierEntitlement).asString()
          ? *connection->valueForEntitlement(tx::TXApplicationIdentifierEntitlement).asString()
          : connection->executablePath();
  // Either of the two entitlements is enough, so a connection is refused when it has neither the
  // complications manager's nor the test tool's.
  if (!connection->hasEntitlement(tx::TXPrivateServiceComplicationsManagerEntitlement) &&
      !connection->hasEntitlement(tx::TXPrivateServiceTestToolEntitlement)) {
    daemonLog().error("refusing private connection from %{public}@ (pid %d): no private entitlement", bundleID,
                      connection->processIdentifier());
    return false;
  }
  daemonLog().log("Accepting new private connection from client with bundle ID %{public}@", bundleID);
  // There is one private client at a time: a new connection takes the place of the one before. The
  // old client may still report its disconnect afterwards, which privateClientDidDisconnect allows
  // for.
  auto client = ZelmodPrivateClient::create(std::static_pointer_cast<ZelmodPrivateClientDelegate>(shared_from_this()));
  privateClient_ = client;
  client->setConnection(connection);
  updateAllClientsWithValues();
  return true;
}

void TethrixDaemon::privateClientDidDisconnect(ZelmodPrivateClient& client) {
  // Compares the address, so the late disconnect of a client that was already replaced does not
  // drop the one now in use.
  if (privateClient_.get() == &client) privateClient_.reset();
}

// One delegate serves all three listeners and tells them apart by address. The private and wake
// listeners are handled first; what follows is for application connections, and a listener that is
// none of the three is refused.
bool TethrixDaemon::shouldAcceptNewConnection(platform::ipc::Listener& listener,
                                              const std::shared_ptr<platform::ipc::Connection>& connection) {
  if (&listener == hlnPrivateListener_.get()) return privateListenerShouldAcceptNewConnection(connection);
  if (&listener == wakeListener_.get()) {
    // Running is all a wake asks: the messaging service is open, and the held messages come
    // to it, launching their applications as any message does.
    using WakeService = platform::ipc::Service<msg::RVXWakeInterface>;
    auto service = std::make_shared<WakeService>();
    service->on(msg::RVXWakeInterface::kMessageWaiting,
                [](platform::ipc::RequestFor<msg::RVXWakeInterface::kMessageWaiting> request, const std::string& waiting) {
                  daemonLog().log("Woken for the traffic of %{public}@", waiting);
                  request.reply();
                });
    connection->setQueue(platform::dispatch::Queue::main());
    WakeService::exportOn(*connection, service);
    std::weak_ptr<TethrixDaemon> weak = weak_from_this();
    // The raw pointer is a key for comparison and is not dereferenced. Capturing the shared
    // pointer instead would make the connection's own handler keep it alive.
    const platform::ipc::Connection* key = connection.get();
    connection->setInvalidationHandler([weak, key] {
      if (auto self = weak.lock()) std::erase_if(self->wakeConnections_, [key](const auto& c) { return c.get() == key; });
    });
    connection->resume();
    // This list owns the connection for as long as it lasts, and the invalidation handler above
    // takes it out again.
    wakeConnections_.push_back(connection);
    return true;
  }
  if (&listener != hlnListener_.get()) return false;
  if (connection->hasEntitlement(tx::TXApplicationExtensionEntitlement)) {
    // An extension gets no session: its remote side is told to let go.
    connection->setQueue(platform::dispatch::Queue::main());
    connection->resume();
    connection->invalidate();
    daemonLog().log("TXSession unavailable to Tavrix extensions");
    return true;
  }
  // The identity is the manifest's, never one the peer states.
  const Value identity = connection->valueForEntitlement(tx::TXApplicationIdentifierEntitlement);
  // The pointer leads into the identity value, which is why the entitlement is held in a local
  // variable for the rest of the method. A missing or non-text entitlement gives null and the
  // connection is refused.
  const std::string* communicationID = identity.asString();
  if (!communicationID || !platform::apps::RHVApplications::isValidBundleIdentifier(*communicationID)) {
    daemonLog().error("could not resolve communication ID for client %{public}@ (pid %d)", connection->executablePath(),
                      connection->processIdentifier());
    return false;
  }
  daemonLog().log("bundleID: %{public}@, communicationID: %{public}@", *communicationID, *communicationID);
  // An application that connects again, or whose client was restored from disk without a
  // connection, keeps its client and the state in it; just the connection is exchanged.
  if (auto client = clientFor(*communicationID)) {
    client->setConnection(connection);
    return true;
  }
  auto client = createNewClientObjectWithCommunicationID(*communicationID, connection);
  if (!client) return false;
  // Entered under the same identifier that incoming content carries as its sub-service, which is
  // how clientFor finds the receiver.
  communicationIdentifierToClient_[*communicationID] = client;
  return true;
}

// The connection is null for a client restored by loadPersistedClients. The caller enters the
// client in the map; here it gets its delegate and the current values, so it does not have to wait
// for the next change of the list.
std::shared_ptr<ZelmodClient> TethrixDaemon::createNewClientObjectWithCommunicationID(
    const std::string& communicationID, const std::shared_ptr<platform::ipc::Connection>& connection) {
  daemonLog().log("Creating new client %{public}@ with connection %{public}@", communicationID,
                  connection ? connection->peerName() : std::string("(null)"));
  auto client = ZelmodClient::create(communicationID, connection, monitor_, clientsStorageURL());
  client->setDelegate(weak_from_this());
  updateClientWithValues(*client);
  return client;
}

// Gives null for an unknown identifier, which callers take to mean that the application has no
// session at the moment.
std::shared_ptr<ZelmodClient> TethrixDaemon::clientFor(const std::string& communicationID) const {
  auto it = communicationIdentifierToClient_.find(communicationID);
  return it == communicationIdentifierToClient_.end() ? nullptr : it->second;
}

// Makes a client without a connection for each record on disk, so an application that used a
// session before the daemon's last end is known again. A missing folder means that nothing was
// persisted yet and is no error.
void TethrixDaemon::loadPersistedClients() {
  const fs::path folder = clientsStorageURL();
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return;
  // A record whose write was cut short left only its temporary; the record itself is whole.
  (void)platform::files::removeAtomicWriteTemporaries(folder);
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    const fs::path name = entry.path().filename();
    // The file name is the identifier with ".plist" after it: "com.example.app.plist" has the
    // extension ".plist" and the stem "com.example.app". Other files in the folder are left alone.
    if (name.extension() != ".plist") continue;
    const std::string communicationID = name.stem().string();
    const std::int64_t state = monitor_->applicationStateForBundleID(communicationID);
    // A record goes when its name is no valid bundle identifier or when the monitor reports a
    // state of 1 or less for the application. A removal that fails is logged and the client is
    // still not restored.
    if (!platform::apps::RHVApplications::isValidBundleIdentifier(communicationID) || state <= 1) {
      if (auto removed = platform::files::removeItem(entry.path()); !removed) {
        daemonLog().error("failed to clean up %{public}@ with error %{public}@", entry.path().string(), removed.error());
      }
      continue;
    }
    // The client already there may have a live connection, and one made here with a null
    // connection would push it out of the map.
    if (clientFor(communicationID)) {
      daemonLog().log("client already exists %{public}@", communicationID);
      continue;
    }
    auto client = createNewClientObjectWithCommunicationID(communicationID, nullptr);
    communicationIdentifierToClient_[communicationID] = client;
    daemonLog().log("restoring %{public}@", communicationID);
    // The record exists for an app that cannot follow a switch: one made while this daemon
    // was down leaves it bound to a pairing that is no longer active, and no later event
    // would end it.
    client->terminateApplicationDueToSwitchIfEligible();
  }
  if (ec) daemonLog().error("failed with error %{public}@", ec.message());
}

void TethrixDaemon::updateAllClientsWithValues() {
  // Called whenever something all clients depend on has changed: the list from the watch, the end
  // of the set-up, or a new private client.
  for (auto& [id, client] : communicationIdentifierToClient_) updateClientWithValues(*client);
}

void TethrixDaemon::updateClientWithValues(ZelmodClient& client) {
  // Before the set-up is complete there are no values worth telling, so the call does nothing.
  // systemObserverInitialSetUpComplete queues an update of all clients to make up for it.
  if (!monitor_->initialSetUpComplete()) return;
  // A list that is not known counts like a list without the application: the client is told that
  // its counterpart cannot connect.
  const bool listed =
      counterpartClientCommunicationIdentifiers_ && counterpartClientCommunicationIdentifiers_->count(client.communicationID());
  client.setCounterpartCanEstablishHLNConnection(listed);
  client.setPrivileged(false);
}

// Takes the watch's list of the applications that have a client there, with null for a record that
// could not be decoded. The data has to be a property list holding an array. Elements that are not
// strings are skipped, and an empty array is a known list with nobody in it, which differs from no
// list at all.
void TethrixDaemon::handleDaemonClientsInformation(const ZelmodProtoDaemonClientsInformation* record) {
  std::optional<std::set<std::string>> list;
  if (record && record->informationData) {
    auto value = platform::plist::decode(*record->informationData);
    if (value && value->asArray()) {
      list.emplace();
      for (const auto& element : *value->asArray()) {
        if (auto* s = element.asString()) list->insert(*s);
      }
    }
  }
  if (list) {
    // The new list replaces the old one whole, so an application missing from it is told that its
    // counterpart is gone when the clients are updated below.
    counterpartClientCommunicationIdentifiers_ = std::move(list);
    daemonLog().log("counterpart clients: %{public}@", *counterpartClientCommunicationIdentifiers_);
  } else {
    daemonLog().error("couldn't deserialize informationData due to %{public}@", "an unreadable record");
    tx::TXDashboardLogJSON({{"_cat", Value("TX")}, {"_op", Value("DaemonsClientsInformationUnreadable")}});
  }
  updateAllClientsWithValues();
}

void TethrixDaemon::takeWristContent() {
  // Runs once in the daemon's life: the flag is set before the work and stays set, so a repeated
  // set-up callback neither cleans the containers again nor adds the delegate twice.
  if (takingWristContent_ || !rvxService_) return;
  takingWristContent_ = true;
  // A store cut short by the daemon's end left its temporary behind; the content itself
  // comes again from the wrist, since it was never acknowledged.
  std::set<std::string> apps = monitor_->tavrixApplicationsContainingWatchApp();
  // Applications with a client are added to those with a watch app, since a store may have been
  // interrupted for one whose watch app has been removed since.
  for (const auto& [id, client] : communicationIdentifierToClient_) apps.insert(id);
  for (const auto& app : apps) {
    auto container = monitor_->dataContainerURLForBundleID(app);
    if (!container) continue;
    // This has to happen before the delegate is added below. Once content arrives, a temporary
    // with such a name can belong to a write in progress, and removing it would break that write.
    if (const std::size_t removed = removeInterruptedStores(*container)) {
      daemonLog().log("removed %zu temporaries of interrupted stores for %{public}@", removed, app);
    }
  }
  // The service hands over what waited for the delegate in the order it came, each item
  // acknowledged to the link only once it was taken or refused by the list now known.
  // Should the install daemon never have answered, the set-up completed without its list
  // and the waiting content is refused as any content for an app without a wrist app is.
  rvxService_->addDelegate(weak_from_this(), platform::dispatch::Queue::main());
  serviceConnectedDevicesChanged(rvxService_, rvxService_->devices());
}

// ---- System observer ----

void TethrixDaemon::systemObserverInitialSetUpComplete() {
  // Opens the main service first, while the update of the clients is queued behind the other
  // observers' callbacks. An update made at once could reach clients that are not yet bound to the
  // pairing.
  takeWristContent();
  // After the clients' own callbacks, which bind them to the pairing first.
  std::weak_ptr<TethrixDaemon> weak = weak_from_this();
  platform::dispatch::Queue::main()->async([weak] {
    if (auto self = weak.lock()) self->updateAllClientsWithValues();
  });
  // The start message waits for the service to be there: sent at start it would be lost.
  sendDaemonDidStart();
}

// The list belongs to the watch being left. From here until the new watch sends its own,
// updateClientWithValues counts each client as unlisted.
void TethrixDaemon::systemObserverActiveDeviceSwitchStarted() { counterpartClientCommunicationIdentifiers_.reset(); }

void TethrixDaemon::systemObserverInstalledApplicationsChanged() {
  // Each phone app's traffic travels under its own sub-service: the link hands it here.
  const auto& services = monitor_->tavrixApplicationsContainingWatchApp();
  // The link is given the same set of applications that have a watch app, so a newly installed one
  // gets its sub-service with this call.
  if (rvxService_) rvxService_->setSubServices(services);
  std::string list;
  for (const auto& name : services) list += (list.empty() ? "" : ", ") + name;
  daemonLog().log("updated RVX with list of services: %{public}@", "(" + list + ")");
}

void TethrixDaemon::systemObserverAppDidTerminateForBundleID(const std::string& bundleID) {
  // The client goes with its application (and with it the persisted record).
  if (communicationIdentifierToClient_.erase(bundleID)) daemonLog().log("removed client for %{public}@", bundleID);
}

// Both link services have this daemon as a delegate, but the switch is passed to the monitor for
// the main service alone, so one switch is not handled twice. A null device or one without an
// identifier gives no pairing ID, which tells the monitor that no known pairing is active.
void TethrixDaemon::serviceDidSwitchActivePairedDevice(const std::shared_ptr<msg::RVXService>& service,
                                                       const std::shared_ptr<msg::RVXDevice>& device,
                                                       std::function<void()> acknowledgementBlock) {
  if (service == rvxService_) {
    std::optional<std::string> pairingID;
    if (device && device->nsuuid()) pairingID = monitor_->pairingIDForBTUUID(device->nsuuid()->string());
    monitor_->handleSwitchStartedByRVX(pairingID);
  }
  daemonLog().log("%{public}@ switched active paired device to %{public}@", service ? service->serviceName() : "",
                  device ? device->name() : std::string("(none)"));
  // Called last, after the monitor has been told, so the link does not go on with the switch
  // before the daemon knows of it.
  if (acknowledgementBlock) acknowledgementBlock();
}

// ---- Client delegate ----

void TethrixDaemon::clientHLNConnectionDidDisconnect(ZelmodClient& client) {
  daemonLog().log("%{public}@ disconnected", client.communicationID());
  // The client itself stays in the map for a later connection. What goes is the location
  // assertion, which an application without a connection no longer needs, and the cached indexes,
  // which are made anew from their folders at the next use.
  releaseWQInUseAssertionForIdentifier(client.bundleID());
  clearCacheForBundleID(client.bundleID());
}

void TethrixDaemon::clientReachabilityDidChange(ZelmodClient& client) {
  daemonLog().log("%{public}@ reachability changed", client.communicationID());
}

void TethrixDaemon::dequeueContentForClient(ZelmodClient& client) {
  dequeuePendingMessagesForCommunicationID(client.communicationID());
}

// Gives the reason a send may not go out, or nothing when it may. The client must be bound to the
// pairing that is active now: one bound to A while B is active gets TXErrorDeviceMismatch. The
// mismatch is checked last and replaces the general error when both apply, so the application
// hears the more exact reason.
std::optional<Error> TethrixDaemon::errorIfPreconditionsNotSatisfied(
    const std::optional<std::string>& clientPairingID) const {
  std::optional<Error> error;
  if (!monitor_->tethrixServiceAvailable()) error = tx::txErrorWithCode(tx::TXErrorGeneric);
  if (!clientPairingID || clientPairingID != monitor_->pairingID()) error = tx::txErrorWithCode(tx::TXErrorDeviceMismatch);
  return error;
}

Dictionary TethrixDaemon::sendOptions(const std::string& clientID) const {
  Dictionary options;
  options.set(msg::RVXSendMessageOptionSubServiceKey, Value(clientID));
  return options;
}

// Tells "no watch app known", which gives no value, from an empty set, which gives an empty list
// and lets the send go on. Callers answer the first with TXErrorGeneric.
std::optional<std::vector<std::string>> TethrixDaemon::prognelIdentifiers(const std::string& clientID,
                                                                          const std::string& identifier) const {
  auto identifiers = monitor_->usagePredictionIdentifiersForBundleID(clientID);
  if (!identifiers) {
    // The install service names no wrist app for it: nothing on the watch takes its sends.
    daemonLog().error("identifier: %{public}@ of %{public}@ not sent: no wrist app is known for the app", identifier,
                      clientID);
    return std::nullopt;
  }
  return std::vector<std::string>(identifiers->begin(), identifiers->end());
}

// Writes the identifiers into the options used for resources. Messages sent through an endpoint
// carry theirs in PerSend instead, as sendMessage does.
void TethrixDaemon::setPrognelIdentifiers(Dictionary& options, const std::vector<std::string>& identifiers) {
  Array list;
  for (const auto& id : identifiers) list.emplace_back(id);
  options.set(msg::RVXSendMessageOptionPrognelIdentifiersOverrideKey, Value(std::move(list)));
}

// Sends an application's request or its answer to a request from the watch. The handler is called
// at once when the send is refused here or by the link; otherwise it is kept and called with the
// delivery result by serviceAccountIdentifierDidSendWithSuccess.
void TethrixDaemon::sendMessage(const Data& record, const std::string& identifier, bool isResponse,
                                const std::string& clientID, const std::optional<std::string>& clientPairingID,
                                ErrorHandler handler) {
  if (auto error = errorIfPreconditionsNotSatisfied(clientPairingID)) {
    daemonLog().error("identifier: %{public}@ of %{public}@ not sent: %{public}@", identifier, clientID, *error);
    return handler(error);
  }
  // One line per interactive message: below the default level, so a burst costs no writes.
  daemonLog().debug("identifier: %{public}@, isResponse: %s, clientID: %{public}@, pairingID: %{public}@", identifier,
                  isResponse, clientID, clientPairingID);
  // The application matches the answers to its requests, and answers the wrist's itself:
  // its requests go under its own identifiers, its answers under the request's.
  auto prognel = prognelIdentifiers(clientID, identifier);
  if (!prognel) return handler(tx::txErrorWithCode(tx::TXErrorGeneric));
  // Starts out as an error, so a record that does not decode in either branch below needs no
  // handling of its own: it arrives at the check after them as a failed send.
  platform::Result<std::string> sent = tx::txErrorWithCode(tx::TXErrorGeneric);
  if (isResponse) {
    if (auto response = ZelmodProtoMessageResponse::decode(record)) {
      sent = endpoint_->respondTo(Main::kRequest, identifier, *response, clientID);
    }
  } else if (auto request = ZelmodProtoMessageRequest::decode(record)) {
    // A request goes under the identifier the application chose, which the watch's answer quotes
    // back. takeResponse passes that quoted identifier on, and the application finds its waiting
    // request by it.
    peer::PerSend perSend = forApplication(clientID, identifier);
    perSend.prognelIdentifiers = std::move(*prognel);
    sent = endpoint_->post(Main::kRequest, *request, true, perSend);
  }
  if (!sent) return handler(TXErrorForRVXError(sent.error()));
  // Keyed by the identifier the link returned, because the delivery report names the send by it.
  // forgetSendWithIdentifier can remove the entry earlier, and the report then finds nobody to
  // tell.
  sendIdentifierToHandler_[*sent] = std::move(handler);
}

// The handler hears whether the link took the context and not whether it was delivered. Nothing is
// entered in the send maps, so the later delivery report for it passes without effect.
void TethrixDaemon::updateApplicationContext(const Data& record, const std::string& clientID,
                                             const std::optional<std::string>& clientPairingID, ErrorHandler handler) {
  if (auto error = errorIfPreconditionsNotSatisfied(clientPairingID)) return handler(error);
  daemonLog().log("application context of %{public}@, %zu bytes", clientID, record.size());
  auto context = ZelmodProtoApplicationContext::decode(record);
  if (!context) return handler(tx::txErrorWithCode(tx::TXErrorGeneric));
  // A newer context of the application replaces its own still waiting in the link.
  peer::PerSend perSend = forApplication(clientID);
  // The key is the application's identifier, so contexts of different applications do not replace
  // each other while they wait.
  perSend.queueOne = clientID;
  auto sent = endpoint_->send(Main::kApplicationContext, *context, perSend);
  handler(sent ? std::nullopt : TXErrorForRVXError(sent.error()));
}

// Gives a file to the link. The handler is told of the hand-over alone; the delivery result comes
// later through notifyIfTransfer, which writes it to the application's container and tells the
// client.
void TethrixDaemon::transferFile(const fs::path& file, const Dictionary& metadata, const std::string& identifier,
                                 ZelmodClient& client, ErrorHandler handler) {
  if (auto error = errorIfPreconditionsNotSatisfied(client.clientCurrentPairingID())) return handler(error);
  auto prognel = prognelIdentifiers(client.communicationID(), identifier);
  if (!prognel) return handler(tx::txErrorWithCode(tx::TXErrorGeneric));
  Dictionary options = sendOptions(client.communicationID());
  setPrognelIdentifiers(options, *prognel);
  // The link is asked to send under the transfer's own identifier. notifyIfTransfer looks for a
  // folder named by the reported identifier, so under another name the result could not be matched
  // to the transfer.
  options.set(msg::RVXSendMessageOptionMessageIdentifierKey, Value(uuidBytes(identifier)));
  // The priority is 200 for a client that has increased priority traffic and 100 for others, while
  // user infos below go at 200 throughout.
  auto sent = rvxService_->sendResourceAtURL(file, metadata, {msg::RVXDefaultPairedDevice},
                                             client.hasIncreasedPriorityTraffic() ? 200 : 100, options);
  if (!sent) return handler(TXErrorForRVXError(sent.error()));
  // The true marks a file, which later decides the folder, the marker file and the result index
  // that notifyIfTransfer uses.
  sendIdentifierToTransfer_[*sent] = Transfer{client.communicationID(), true};
  handler(std::nullopt);
}

// Works like transferFile, but the transfer is recorded as no file, so its result is looked for
// among the user info transfers.
void TethrixDaemon::transferUserInfo(const fs::path& file, const Dictionary& metadata, const std::string& identifier,
                                     const std::string& clientID, const std::optional<std::string>& clientPairingID,
                                     ErrorHandler handler) {
  if (auto error = errorIfPreconditionsNotSatisfied(clientPairingID)) return handler(error);
  auto prognel = prognelIdentifiers(clientID, identifier);
  if (!prognel) return handler(tx::txErrorWithCode(tx::TXErrorGeneric));
  Dictionary options = sendOptions(clientID);
  setPrognelIdentifiers(options, *prognel);
  options.set(msg::RVXSendMessageOptionMessageIdentifierKey, Value(uuidBytes(identifier)));
  auto sent = rvxService_->sendResourceAtURL(file, metadata, {msg::RVXDefaultPairedDevice}, 200, options);
  if (!sent) return handler(TXErrorForRVXError(sent.error()));
  sendIdentifierToTransfer_[*sent] = Transfer{clientID, false};
  handler(std::nullopt);
}

// Returns false when the preconditions or the admission check stop the push, and true once it got
// past them, even if the record does not decode or the link refuses it; the handler carries the
// error in those two cases.
bool TethrixDaemon::sendComplicationUserInfo(const Data& record, const std::string& clientID,
                                             const std::optional<std::string>& clientPairingID,
                                             const std::string& identifier, ErrorHandler handler) {
  // The assertion is released before any check, so it does not outlast a push that is refused
  // below.
  if (auto nudgeo = nudgeo_.lock()) nudgeo->releaseAssertionForBundleID(clientID);
  if (auto error = errorIfPreconditionsNotSatisfied(clientPairingID)) {
    handler(error);
    return false;
  }
  auto budget = monitor_->prognelComplications();
  // Without a budget object the check counts as "not admitted". The code further down can
  // therefore use budget without testing it again, since it is reached with a true result alone.
  auto admitted = budget ? budget->admissionCheckOnComplication(clientID, true) : platform::Result<bool>(false);
  if (!admitted) {
    daemonLog().error("admissionCheckOnComplication failed with error. error: %{public}@", admitted.error());
    return false;
  }
  if (!*admitted) {
    daemonLog().error("clientID: %{public}@, identifier: %{public}@, rejected by admissions check", clientID, identifier);
    return false;
  }
  const bool cell = platform::telephony::CTCellularDataAlwaysAllowed("com.orvek.zelmod", clientID);
  daemonLog().log("Cell %{public}@allowed for complication push for %{public}@", cell ? "" : "not ", clientID);
  auto transfer = ZelmodProtoUserInfoTransfer::decode(record);
  if (!transfer) {
    handler(tx::txErrorWithCode(tx::TXErrorGeneric));
    return true;
  }
  peer::PerSend perSend = forApplication(clientID, identifier);
  // A newer complication of the same application replaces the one still waiting in the link. For
  // "com.example.app" the key is "com.example.app-current-complication", which differs from the
  // plain identifier used for application contexts, so the two kinds keep separate places.
  perSend.queueOne = clientID + "-current-complication";
  perSend.allowCloudDelivery = cell;
  auto sent = endpoint_->send(Main::kUserInfoComplication, *transfer, perSend);
  if (!sent) {
    handler(TXErrorForRVXError(sent.error()));
    return true;
  }
  // Only a push the link took is spent from the budget.
  budget->recordComplicationPush(clientID);
  // Recorded as a user info transfer. On delivery notifyIfTransfer finds the plain transfer that
  // belongs to this push by its identifier.
  sendIdentifierToTransfer_[*sent] = Transfer{clientID, false};
  return true;
}

void TethrixDaemon::cancelSendWithIdentifier(const std::string& identifier) {
  // Cancelling is asked for and not waited on: the callback just logs whether the link still held
  // the send. The entries in the send maps stay until the delivery report removes them.
  if (!rvxService_) return daemonLog().log("error cancelling send %{public}@", identifier);
  // A send the link took back is reported failed through the usual report, which ends it.
  rvxService_->cancelSendWithIdentifier(identifier, [identifier](platform::Result<bool> cancelled) {
    if (!cancelled.ok()) {
      daemonLog().error("error cancelling send %{public}@: %{public}@", identifier, cancelled.error());
    } else if (!*cancelled) {
      daemonLog().log("send %{public}@ was not cancelled: it no longer waits for the watch", identifier);
    } else {
      daemonLog().log("send %{public}@ cancelled before it went to the watch", identifier);
    }
  });
}

// Drops the handler without calling it, for a caller that no longer wants the result. The send
// itself goes on.
void TethrixDaemon::forgetSendWithIdentifier(const std::string& identifier) { sendIdentifierToHandler_.erase(identifier); }

void TethrixDaemon::sendDaemonDidStart() {
  // Three things hold the message back: it was already sent, the service is not available, or
  // start() has not yet made the endpoint. Each of them makes the call harmless, so it can be made
  // whenever one of them may have changed.
  if (sentDaemonDidStart_ || !monitor_->tethrixServiceAvailable() || !endpoint_) return;
  ZelmodProtoDaemonStartedUp record;
  record.version.set(1);
  auto sent = endpoint_->send(Main::kDaemonStarted, record);
  if (sent) {
    // Set after the link took the message, so a failed attempt leaves the way open for the next
    // call.
    sentDaemonDidStart_ = true;
  } else {
    daemonLog().error("daemon started not sent: %{public}@", sent.error());
  }
}

// ---- The daemon's own records on the class D service ----

template <class M>
void TethrixDaemon::sendOnClassD(const M& message, const Data& bytes) {
  // The managers hand over encoded bytes while the endpoint sends typed records, so the bytes are
  // decoded into the request type of this message first. Bytes that do not decode are logged under
  // the message's name and not sent.
  const char* name = descriptionFromPayloadSendType(message.type);
  auto record = peer::decodeRecord<typename M::Request>(bytes);
  if (!record) return daemonLog().error("%{public}@ not sent: the record does not read", name);
  auto sent = classDEndpoint_->send(message, *record);
  if (sent) {
    daemonLog().log("%{public}@ sent with identifier %{public}@", name, *sent);
  } else {
    daemonLog().error("%{public}@ not sent: %{public}@", name, sent.error());
  }
}

void TethrixDaemon::sendFirstUnlockState(const Data& record) {
  // A state that cannot be sent now is dropped without a report to the manager.
  if (!monitor_->tethrixServiceAvailable() || !classDEndpoint_) return;
  sendOnClassD(ClassD::kFirstUnlockState, record);
}

void TethrixDaemon::sendFirstUnlockAck(const Data& record) {
  if (!monitor_->tethrixServiceAvailable() || !classDEndpoint_) return;
  sendOnClassD(ClassD::kFirstUnlockAck, record);
}

void TethrixDaemon::sendPairedSyncForComplicationsStartedWithIdentifier(const std::string& identifier) {
  // The manager waits for an answer to the session it started, so a start that cannot be sent has
  // to be reported as failed right here; no delivery report or acknowledgement would follow to end
  // it. An identifier that is no UUID ends the same way.
  if (!monitor_->tethrixServiceAvailable() || !classDEndpoint_ || !platform::Uuid::parse(identifier)) {
    pairedSyncManager_->handlePotentialPairedSyncForComplicationsFailedWithIdentifier(
        identifier, Error::withDescription("NSPOSIXErrorDomain", 19, "No paired wrist device"));
    return;
  }
  ZelmodProtoPairedSyncComplicationsStarted record;
  record.version.set(1);
  // Sent under the session's identifier, which the wrist's answer quotes.
  peer::PerSend perSend;
  perSend.identifier = identifier;
  auto sent = classDEndpoint_->post(ClassD::kPairedSyncComplicationsStarted, record, false, perSend);
  // A refusal by the link is reported to the manager at once. A send that is taken and fails later
  // reaches the same manager method through serviceAccountIdentifierDidSendWithSuccess.
  if (!sent) {
    daemonLog().error("paired sync started not sent: %{public}@", sent.error());
    pairedSyncManager_->handlePotentialPairedSyncForComplicationsFailedWithIdentifier(identifier, sent.error());
    return;
  }
  daemonLog().log("paired sync started sent with identifier %{public}@", *sent);
}

// ---- The private tools' payloads ----

std::optional<fs::path> TethrixDaemon::containerForSubService(const std::string& subService) {
  return monitor_->dataContainerURLForBundleID(subService);
}

namespace {
// The message context of a payload that comes as if from the default paired device.
std::string defaultDeviceFromID(const std::shared_ptr<msg::RVXService>& service) {
  // The first active device of the service counts, and without one the ID is empty.
  if (!service) return {};
  for (const auto& device : service->devices()) {
    if (device && device->isActive()) return msg::RVXCopyIDForDevice(device);
  }
  return {};
}
}  // namespace

// The payload enters through the same endpoint as real traffic, so it is decoded, checked for a
// known watch app and stored or handed over by the same methods.
void TethrixDaemon::injectProtobuf(const std::string& subService, std::uint16_t type, const Data& record,
                                   const std::string& identifier) {
  if (!endpoint_) return;
  // As if the default paired device had sent it on the main service.
  peer::Envelope envelope;
  envelope.type = type;
  envelope.payload = record;
  envelope.identifier = identifier;
  envelope.subService = subService;
  envelope.fromID = defaultDeviceFromID(rvxService_);
  (void)endpoint_->receive(envelope);
}

// Builds the context a received resource would have and calls the delegate method directly. The
// metadata must hold the resource type as for a real one. A resource of the file type is moved
// away from the given path into the application's container.
void TethrixDaemon::injectResource(const std::string& subService, const fs::path& file, const Dictionary& metadata,
                                   const std::string& identifier) {
  msg::RVXMessageContext context;
  context.subService = subService;
  context.identifier = identifier;
  context.outgoingResponseIdentifier = identifier;
  context.resourceName = file.filename().string();
  const std::string fromID = defaultDeviceFromID(rvxService_);
  context.fromID = fromID;
  serviceAccountIncomingResourceAtURL(rvxService_, nullptr, file, metadata, fromID, context);
}

// ---- Incoming ----

std::optional<std::string> TethrixDaemon::pairingIDForFromID(const std::shared_ptr<msg::RVXService>& service,
                                                             const std::string& fromID) const {
  // Goes from the link's sender to its device and from the device's identifier to the pairing ID.
  // An unknown sender gives no value: messages then carry an empty pairing ID, while contexts and
  // resources are not stored, since their folders are named by the pairing.
  auto device = service ? service->deviceForFromID(fromID) : nullptr;
  if (!device || !device->nsuuid()) return std::nullopt;
  return monitor_->pairingIDForBTUUID(device->nsuuid()->string());
}

void TethrixDaemon::serviceAccountIncomingUnhandledProtobuf(const std::shared_ptr<msg::RVXService>& service,
                                                            const std::shared_ptr<msg::RVXAccount>&,
                                                            const std::shared_ptr<msg::RVXProtobuf>& protobuf,
                                                            const std::string&, const msg::RVXMessageContext&) {
  // The endpoints take every type their definitions carry; what comes here is of none of
  // them (or an answer under a type no request is answered with), and the endpoint of its
  // service says so and drops it.
  const peer::Envelope envelope = peer::envelopeOf(*protobuf);
  // Each service has its own endpoint, and a message type has a meaning within its own service, so
  // the protobuf goes to the endpoint of the service it came on.
  if (service == insecureRVXService_) {
    if (classDEndpoint_) (void)classDEndpoint_->receive(envelope);
  } else if (endpoint_) {
    (void)endpoint_->receive(envelope);
  }
}

// Checks a request from the watch and passes it to handleIncomingRequest. The application must
// have a known watch app, the sub-service must be a valid bundle identifier and the message
// identifier a valid content identifier; a request that fails one of these is logged and dropped.
void TethrixDaemon::takeRequest(peer::RequestFor<Main::kRequest> request, const ZelmodProtoMessageRequest& record) {
  const peer::Envelope& envelope = request.envelope();
  const std::string& communicationID = envelope.subService;
  // Interactive traffic is logged below the default level: a line each would cost a write
  // per message; content that is stored keeps its line.
  daemonLog().debug("communicationID: %{public}@, request %{public}@, size: %zu", communicationID, envelope.identifier,
                    envelope.payload.size());
  if (!acceptsContentFor(communicationID, "request")) return;
  if (!platform::apps::RHVApplications::isValidBundleIdentifier(communicationID) ||
      !tx::TXIsValidContentIdentifier(envelope.identifier)) {
    daemonLog().error("dropping a request that does not read, or names no application");
    return;
  }
  // The application answers it (sendMessage), under its identifier and sub-service.
  tx::TXMessageRequest message{pairingIDForFromID(rvxService_, envelope.fromID).value_or(""), envelope.identifier,
                               record.clientData.value_or(Data{}), record.dictionaryMessage.value(),
                               record.expectsResponse.value()};
  // A request that does not say whether the watch app is in use counts as in use, so the phone
  // application gets the location assertion on launch.
  handleIncomingRequest(message, communicationID, record.isInUse.has() ? record.isInUse.value() : true);
}

void TethrixDaemon::takeResponse(const peer::Envelope& envelope,
                                 platform::Result<std::shared_ptr<ZelmodProtoMessageResponse>> record) {
  const std::string& communicationID = envelope.subService;
  daemonLog().debug("communicationID: %{public}@, response to %{public}@, size: %zu", communicationID,
                    envelope.inReplyTo, envelope.payload.size());
  // There is no test for a known watch app here, because an answer is neither stored nor the cause
  // of a launch: it goes to a client that already exists or is dropped.
  if (!record.ok() || !platform::apps::RHVApplications::isValidBundleIdentifier(communicationID)) {
    daemonLog().error("dropping a response that does not read, or names no application");
    return;
  }
  const ZelmodProtoMessageResponse& answer = **record;
  tx::TXMessageResponse response{pairingIDForFromID(rvxService_, envelope.fromID).value_or(""), envelope.inReplyTo,
                                 answer.clientData.value_or(Data{}), answer.dictionaryMessage.value(), std::nullopt};
  // A missing code and the code 0 both mean success, and response.error then stays empty.
  if (answer.errorCode.has() && answer.errorCode.value() != 0) {
    response.error = tx::txErrorFromReceivedCode(static_cast<std::int32_t>(answer.errorCode.value()));
  }
  // Requests are queued for an absent application but answers are not: without a client nobody is
  // left who waits for this one.
  if (auto client = clientFor(communicationID)) client->handleResponse(response);
}

void TethrixDaemon::takeApplicationContext(peer::RequestFor<Main::kApplicationContext> request,
                                           const ZelmodProtoApplicationContext& record) {
  const peer::Envelope& envelope = request.envelope();
  const std::string& communicationID = envelope.subService;
  daemonLog().log("communicationID: %{public}@, application context, size: %zu", communicationID,
                  envelope.payload.size());
  if (!acceptsContentFor(communicationID, "application context")) return;
  // A record can decode and still lack its data, so the field is tested as well as the identifier.
  // Without it there would be nothing to write.
  if (!record.clientData || !platform::apps::RHVApplications::isValidBundleIdentifier(communicationID)) {
    daemonLog().error("dropping an application context that does not read, or names no application");
    return;
  }
  persistAppContext(*record.clientData, communicationID, pairingIDForFromID(rvxService_, envelope.fromID));
}

void TethrixDaemon::refuseUnreadable(const std::string& communicationID, const char* kind, const char* dropped) {
  // As for content that reads: an application the list lacks is said first.
  if (!acceptsContentFor(communicationID, kind)) return;
  daemonLog().error("dropping %{public}@ that does not read, or names no application", std::string(dropped));
}

void TethrixDaemon::takeDaemonsClientsInformation(peer::RequestFor<Main::kDaemonsClientsInformation>,
                                                  const ZelmodProtoDaemonClientsInformation& record) {
  handleDaemonClientsInformation(&record);
}

void TethrixDaemon::takeComplicationUserInfo(peer::RequestFor<Main::kUserInfoComplication> request,
                                             const ZelmodProtoUserInfoTransfer& record) {
  reportComplicationFromWrist(&record, request.envelope().subService);
}

void TethrixDaemon::reportComplicationFromWrist(const ZelmodProtoUserInfoTransfer* record,
                                                const std::string& communicationID) {
  // The wrist device pushes no complication content to the phone; none is stored, and the
  // application hears of nothing.
  const bool identified = record && record->transferIdentifier && !record->transferIdentifier->empty();
  // An internal build shows a notification for a record without a transfer identifier and stops
  // there. Other builds, and records that do have one, get the fault line below with the
  // identifier, or "(none)".
  if (!identified && platform::device::TBGetBoolAnswer(platform::device::kPropertyInternalBuild)) {
    tx::TXDashboardLogJSON({{"_cat", Value("TX")}, {"_op", Value(kZelmodComplicationProblem)}});
    ZelmodTrakleUserNotification::show("A complication user info without a transfer identifier came from the "
                                       "wrist device. Please file a report with the diagnostics of both devices.",
                                       kZelmodComplicationProblem, true);
    return;
  }
  daemonLog().fault("a complication user info %{public}@ for %{public}@ came from the wrist device and is not "
                    "stored (problem %{public}@: capture the diagnostics of both devices and file a report)",
                    identified ? *record->transferIdentifier : std::string("(none)"), communicationID,
                    kZelmodComplicationProblem);
}

// ---- Incoming on the class D service ----

void TethrixDaemon::takeFirstUnlockState(peer::RequestFor<ClassD::kFirstUnlockState> request,
                                         const ZelmodProtoFirstUnlockState&) {
  // The manager receives the raw payload and not the decoded record. Decoding by the endpoint has
  // already kept out bytes that do not read.
  firstUnlockManager_->handleFirstUnlockState(request.envelope().payload);
}

void TethrixDaemon::takeFirstUnlockRequest(peer::RequestFor<ClassD::kFirstUnlockRequest> request,
                                           const ZelmodProtoFirstUnlockRequest&) {
  firstUnlockManager_->handleFirstUnlockRequest(request.envelope().payload);
}

void TethrixDaemon::takeFirstUnlockAck(peer::RequestFor<ClassD::kFirstUnlockAck> request,
                                       const ZelmodProtoFirstUnlockAck&) {
  firstUnlockManager_->handleFirstUnlockAck(request.envelope().payload);
}

void TethrixDaemon::takePairedSyncAck(const peer::Envelope& envelope,
                                      platform::Result<std::shared_ptr<ZelmodProtoPairedSyncComplicationsStartedAck>> record) {
  // An unreadable acknowledgement does not end the session in the manager; it is just logged.
  if (!record.ok()) {
    daemonLog().error("dropping a paired-sync acknowledgement that does not read");
    return;
  }
  // The quoted identifier is the one the session was started under. An acknowledgement that leaves
  // out the success field counts as a success.
  const auto& ack = **record;
  pairedSyncManager_->handlePairedSyncForComplicationsAckWithIdentifier(envelope.inReplyTo,
                                                                        ack.success.has() ? ack.success.value() : true);
}

bool TethrixDaemon::acceptsContentFor(const std::string& communicationID, const char* kind) const {
  // The wrist names the application; only one whose wrist app the install daemon knows gets
  // content stored in its container or is launched for it.
  if (monitor_->companionAppHasWatchApp(communicationID)) return true;
  daemonLog().error("no wrist app for %{public}@: the %{public}@ is not taken", communicationID, std::string(kind));
  return false;
}

// Hands the request to the application directly when its client is connected and bound to the
// active pairing. Otherwise the request waits in pendingMessageRequests_ and the application is
// launched, to fetch it through dequeueContentForClient.
void TethrixDaemon::handleIncomingRequest(const tx::TXMessageRequest& request, const std::string& communicationID,
                                          bool isInUse) {
  auto client = clientFor(communicationID);
  daemonLog().log("request %{public}@ for %{public}@", request.identifier, communicationID);
  if (client && client->clientCurrentPairingID() && client->clientCurrentPairingID() == monitor_->pairingID() &&
      client->connection()) {
    // The launch is asked for even with a connection in place, because a connected application may
    // be suspended; the launch also takes the assertions that let it run.
    launchCompanionAppID(communicationID, isInUse);
    client->handleRequest(request);
    return;
  }
  if (!platform::apps::RHVApplications::applicationIsInstalled(communicationID)) {
    daemonLog().error("no application %{public}@ on the phone: request dropped", communicationID);
    return;
  }
  auto& pending = pendingMessageRequests_[communicationID];
  // The limit holds for each application by itself. Making room before adding keeps the queue at
  // kMaxPendingRequests at most, and dropping from the front keeps the newest requests.
  if (pending.size() >= kMaxPendingRequests) {
    daemonLog().error("too many requests wait for %{public}@: the oldest is dropped", communicationID);
    pending.pop_front();
  }
  // The request is queued before the launch, so it is already there when the launched application
  // connects and asks for its messages.
  pending.push_back(request);
  launchCompanionAppID(communicationID, isInUse);
}

// Hands over the waiting requests that came from the active pairing, in the order they arrived,
// and keeps the others in their order. With requests from A, B and A while A is active, both of
// A's go out and B's stays. Without a client, an active pairing or a queue, nothing is touched.
void TethrixDaemon::dequeuePendingMessagesForCommunicationID(const std::string& communicationID) {
  auto client = clientFor(communicationID);
  const auto& current = monitor_->pairingID();
  auto it = pendingMessageRequests_.find(communicationID);
  if (!client || !current || it == pendingMessageRequests_.end()) return;
  std::deque<tx::TXMessageRequest> kept;
  for (auto& request : it->second) {
    if (request.pairingID == *current) {
      client->handleRequest(request);
    } else {
      kept.push_back(std::move(request));
    }
  }
  // An emptied queue is removed from the map, so the count in state() is that of applications with
  // requests waiting.
  if (kept.empty()) {
    pendingMessageRequests_.erase(it);
  } else {
    it->second = std::move(kept);
  }
}

void TethrixDaemon::launchCompanionAppID(const std::string& bundleID, bool isInUse) {
  namespace apps = platform::apps;
  daemonLog().log("companionAppIdentifier: %{public}@, isInUse: %s", bundleID, isInUse);
  // Taken before the launch is asked for, so the application is already covered when it starts.
  if (isInUse) acquireWQInUseAssertionForIdentifier(bundleID);
  std::weak_ptr<TethrixDaemon> weak = weak_from_this();
  Dictionary options;
  options.set(apps::RHVOpenApplicationOptionKeyActivateSuspended, Value(true));
  apps::RHVSystemService::sharedService()->openApplication(
      bundleID, options, [weak, bundleID](const std::optional<Error>& error) {
        if (error) {
          daemonLog().error("couldn't launch companionAppIdentifier: %{public}@", bundleID);
          return;
        }
        // Holds the launched application while the background assertion is taken.
        auto reset = std::make_shared<std::shared_ptr<apps::RHVProcessAssertion>>();
        *reset = apps::RHVProcessAssertion::create(bundleID, 1, 10004, "Reset timeout", [weak, bundleID, reset](bool acquired) {
          // The assertion's answer may come on another queue, while the assertion maps belong to
          // the main queue. Moving there also puts the work after the assignment to *reset when
          // this runs on the main queue.
          platform::dispatch::Queue::main()->async([weak, bundleID, reset, acquired] {
            auto self = weak.lock();
            if (self && acquired) {
              // The old assertion has to go first: acquireBackgroundAssertionForIdentifier returns
              // early when one is held, and the new launch would then keep the remainder of the
              // old one's time.
              self->cleanUpProcessAssertionForIdentifier(bundleID);
              self->acquireBackgroundAssertionForIdentifier(bundleID);
            }
            // The callback holds the reset box and the box holds the assertion with its callback,
            // a circle that emptying the box here breaks. It is done on failure too, and after the
            // background assertion has been asked for.
            if (*reset) (*reset)->invalidate();
            reset->reset();
          });
        });
      });
}

void TethrixDaemon::acquireBackgroundAssertionForIdentifier(const std::string& bundleID) {
  namespace apps = platform::apps;
  if (companionAppAssertions_.count(bundleID)) return;
  // Taken without blocking the main queue: the answer, or the deadline, decides on it.
  const std::uint64_t id = ++nextAssertionID_;
  std::weak_ptr<TethrixDaemon> weak = weak_from_this();
  // The answer is moved to the main queue before it is used. Even an answer that comes during
  // create is thus handled after the entry below has been added.
  auto assertion = apps::RHVProcessAssertion::create(bundleID, 1, 16, "Tethrix Background Launch", [weak, bundleID, id](bool acquired) {
    platform::dispatch::Queue::main()->async([weak, bundleID, id, acquired] {
      auto self = weak.lock();
      if (!self) return;
      auto it = self->pendingBackgroundAssertions_.find(id);
      if (it == self->pendingBackgroundAssertions_.end()) return;  // given up at the deadline
      // The copy keeps the assertion alive once its entry is erased.
      auto assertion = it->second;
      self->pendingBackgroundAssertions_.erase(it);
      if (!acquired) {
        daemonLog().log("companionAppIdentifier: %{public}@, failed to acquire process assertion", bundleID);
        return;
      }
      self->handleAquiredAssertion(assertion, bundleID);
    });
  });
  pendingBackgroundAssertions_[id] = assertion;
  // The answer and this deadline compete for the entry in pendingBackgroundAssertions_: whichever
  // finds it takes it out, and the other then returns. An answer that comes after the deadline is
  // therefore ignored, and its assertion has already been invalidated.
  platform::dispatch::Queue::main()->after(kAssertionAcquireSeconds, [weak, id, bundleID] {
    auto self = weak.lock();
    if (!self) return;
    auto it = self->pendingBackgroundAssertions_.find(id);
    if (it == self->pendingBackgroundAssertions_.end()) return;
    daemonLog().log("Tavrix app assertion semaphore timed out");
    daemonLog().log("companionAppIdentifier: %{public}@, failed to acquire process assertion", bundleID);
    it->second->invalidate();
    self->pendingBackgroundAssertions_.erase(it);
  });
}

void TethrixDaemon::handleAquiredAssertion(const std::shared_ptr<platform::apps::RHVProcessAssertion>& assertion,
                                           const std::string& bundleID) {
  if (!assertion) return daemonLog().fault("no background assertion object for identifier %{public}@", bundleID);
  if (companionAppAssertions_.count(bundleID)) {
    assertion->invalidate();  // a later launch took its own meanwhile
    return;
  }
  daemonLog().log("companionAppIdentifier: %{public}@, acquired process assertion", bundleID);
  // The id marks this very assertion in the map. If it has 7 and a later launch puts one with 9 in
  // its place, the timer and the invalidation handler of 7 find 9 and leave it alone.
  const std::uint64_t id = ++nextAssertionID_;
  companionAppAssertions_[bundleID] = HeldAssertion{assertion, id};
  std::weak_ptr<TethrixDaemon> weak = weak_from_this();
  // Covers an assertion that ends from outside before its time: the entry is removed, so the next
  // launch can take a new one.
  assertion->setInvalidationHandler([weak, bundleID, id] {
    platform::dispatch::Queue::main()->async([weak, bundleID, id] {
      auto self = weak.lock();
      if (!self) return;
      auto it = self->companionAppAssertions_.find(bundleID);
      if (it != self->companionAppAssertions_.end() && it->second.id == id) self->companionAppAssertions_.erase(it);
    });
  });
  platform::dispatch::Queue::main()->after(kBackgroundAssertionSeconds, [weak, bundleID, id] {
    auto self = weak.lock();
    if (!self) return;
    auto it = self->companionAppAssertions_.find(bundleID);
    if (it == self->companionAppAssertions_.end() || it->second.id != id) return;
    daemonLog().log("companionAppIdentifier: %{public}@ invalidating process assertion", bundleID);
    // The entry is erased before the assertion is invalidated, so the invalidation handler finds
    // nothing left to do. The local copy keeps the assertion alive for the call in between.
    auto held = it->second.assertion;
    self->companionAppAssertions_.erase(it);
    held->invalidate();
  });
}

// Ends the background assertion of an earlier launch, if there is one, so that a new one can start
// with its full time.
void TethrixDaemon::cleanUpProcessAssertionForIdentifier(const std::string& bundleID) {
  auto it = companionAppAssertions_.find(bundleID);
  if (it == companionAppAssertions_.end()) return;
  daemonLog().log("companionAppIdentifier: %{public}@ removing old process assertion", bundleID);
  daemonLog().log("companionAppIdentifier: %{public}@ canceling old timer", bundleID);
  auto held = it->second.assertion;
  companionAppAssertions_.erase(it);  // its timer finds no entry of its own
  held->invalidate();
}

void TethrixDaemon::acquireWQInUseAssertionForIdentifier(const std::string& bundleID) {
  // An assertion already held is kept with its first timer: further requests do not lengthen it.
  // After it runs out, the next request in use takes a new one.
  if (bundleID.empty() || inUseAssertions_.count(bundleID)) return;
  auto assertion =
      platform::apps::RHVLocationInUseAssertion::create(bundleID, "Location in use on paired watch by 3rd party app");
  if (!assertion) return daemonLog().fault("failed to take InUse assertion");
  const std::uint64_t id = ++nextAssertionID_;
  inUseAssertions_[bundleID] = HeldInUse{assertion, id};
  daemonLog().log("took the location in-use assertion for %{public}@", bundleID);
  std::weak_ptr<TethrixDaemon> weak = weak_from_this();
  // Bounds the assertion when the application does not disconnect. An earlier disconnect releases
  // it, and a newer assertion with another id is left alone.
  platform::dispatch::Queue::main()->after(kInUseAssertionSeconds, [weak, bundleID, id] {
    auto self = weak.lock();
    if (!self) return;
    auto it = self->inUseAssertions_.find(bundleID);
    if (it == self->inUseAssertions_.end() || it->second.id != id) return;
    it->second.assertion->invalidate();
    self->inUseAssertions_.erase(it);
  });
}

void TethrixDaemon::releaseWQInUseAssertionForIdentifier(const std::string& bundleID) {
  auto it = inUseAssertions_.find(bundleID);
  if (it == inUseAssertions_.end()) return;
  daemonLog().log("released the location in-use assertion for %{public}@", bundleID);
  it->second.assertion->invalidate();
  inUseAssertions_.erase(it);  // its timer finds no entry of its own
}

// Callers use this after the content is on disk, so an application without a client misses the
// notice and not the content.
template <class F>
void TethrixDaemon::tellClient(const std::string& communicationID, F f) {
  if (auto client = clientFor(communicationID)) f(*client);
}

void TethrixDaemon::persistAppContext(const Data& context, const std::string& bundleID,
                                      const std::optional<std::string>& pairingID) {
  daemonLog().log("appContextDataSize: %ld, bundleID: %{public}@, pairingID: %{public}@", context.size(), bundleID,
                  pairingID);
  // The context is stored under the pairing it came from, so both the container and the pairing
  // must be known. There is one file per pairing, and a new context replaces the one before.
  auto container = monitor_->dataContainerURLForBundleID(bundleID);
  if (!pairingID || !container) {
    daemonLog().log("missing info (data container: %{public}@, pairingID: %{public}@)", container, pairingID);
    return;
  }
  const fs::path folder = tx::TXInboxAppContextFolderURLInContainer(*container, *pairingID);
  if (auto made = platform::files::createDirectory(folder, platform::files::Intermediates::Create); !made) {
    daemonLog().fault("error creating application context folder %{public}@", made.error());
    return;
  }
  // The atomic write lets an application that reads at the same moment see the old context or the
  // new one whole. The protection class makes the file readable from the first unlock after a
  // restart, also while the phone is locked again later.
  if (auto written = platform::files::writeAtomically(folder / tx::TXApplicationContextFileName, context,
                                                      platform::files::DataProtection::CompleteUntilFirstUserAuthentication);
      !written) {
    daemonLog().fault("error writing application context data to file %{public}@", written.error());
    return;
  }
  // Told after the write has succeeded, because the client is given just the pairing ID and the
  // data has to be found on disk.
  tellClient(bundleID, [&](ZelmodClient& c) { c.handleApplicationContextWithPairingID(*pairingID); });
}

void TethrixDaemon::serviceAccountIncomingResourceAtURL(const std::shared_ptr<msg::RVXService>& service,
                                                        const std::shared_ptr<msg::RVXAccount>&, const fs::path& url,
                                                        const Dictionary& metadata, const std::string& fromID,
                                                        const msg::RVXMessageContext& context) {
  const std::string& communicationID = context.subService;
  const std::string sendID = context.identifier;
  const auto pairingID = pairingIDForFromID(service, fromID);
  const Value* type = metadata.find(kZelmodResourceTypeKey);
  if (!type) return daemonLog().error("no metadata");
  // Both names come from the other device and become part of paths: the application selects the
  // container and the identifier names the folder for the item. That is why they are checked
  // before anything is stored.
  if (!platform::apps::RHVApplications::isValidBundleIdentifier(communicationID) ||
      !tx::TXIsValidContentIdentifier(sendID)) {
    return daemonLog().error("a resource for %{public}@ named %{public}@ is not stored", communicationID, sendID);
  }
  if (!acceptsContentFor(communicationID, "resource")) return;
  const std::int64_t kind = type->int64Value(-1);
  if (kind == kZelmodResourceTypeFile) {
    // The file keeps the name it was sent under (the link's copy has a name of its own),
    // as one plain name: anything else takes the copy's.
    const fs::path sent = fs::path(context.resourceName).filename();
    // "photo.jpg" is its own file name and is kept. "a/photo.jpg" has the file name "photo.jpg",
    // which differs from the whole, so the copy's name is used, as it is for "", "." and "..". The
    // test for a null character keeps out a name that file functions would cut short.
    const bool plain = !sent.empty() && sent != "." && sent != ".." && sent.string() == context.resourceName &&
                       context.resourceName.find('\0') == std::string::npos;
    return handleIncomingFile(url, plain ? sent : url.filename(), communicationID, pairingID, sendID, metadata);
  }
  if (kind == kZelmodResourceTypeUserInfo) return handleIncomingUserInfo(url, communicationID, pairingID, sendID);
  daemonLog().error("incorrect type %{public}@", *type);
}

// Stores a file in two folders named by its identifier: the file itself in one and its record in
// the other. The steps run in the order file, index, record, and each failure takes back what was
// done before it, so the link's resource can be stored afresh when it is sent again.
void TethrixDaemon::handleIncomingFile(const fs::path& url, const fs::path& name, const std::string& communicationID,
                                       const std::optional<std::string>& pairingID, const std::string& sendID,
                                       const Dictionary& metadata) {
  auto container = monitor_->dataContainerURLForBundleID(communicationID);
  if (!pairingID || !container) {
    daemonLog().log("missing required values. communicationID: %{public}@, pairingID: %{public}@", communicationID,
                    pairingID);
    return;
  }
  std::optional<Dictionary> userInfo;
  // User info is optional, but when it is there it must be a dictionary; a file with another kind
  // of value is refused whole and not stored without it.
  if (const Value* u = metadata.find(kZelmodResourceUserInfoKey)) {
    if (!u->asDictionary()) return daemonLog().fault("error deserializing user info data %{public}@", *u);
    userInfo = *u->asDictionary();
  }
  const fs::path fileFolder = tx::TXTransferredFilesURLInContainer(*container, *pairingID) / sendID;
  const fs::path destination = fileFolder / name;
  const fs::path recordFolder = tx::TXSessionFilesURLInContainer(*container, *pairingID) / sendID;
  // The record is the last thing written, so its presence shows that the file is complete and that
  // this is a second delivery. A folder without a record is an unfinished attempt and is started
  // over below.
  if (platform::files::fileExists(recordFolder / tx::TXSessionFilePersistentFileName)) {
    return daemonLog().log("file already exists, duplicate delivery? %{public}@", destination.string());
  }
  // A folder an earlier attempt left half made goes first.
  (void)platform::files::removeItem(fileFolder);
  auto undo = [&] {
    (void)platform::files::removeItem(fileFolder);
    (void)platform::files::removeItem(recordFolder);
  };
  if (auto made = platform::files::createDirectory(fileFolder, platform::files::Intermediates::Create); !made) {
    return daemonLog().fault("error creating file folder %{public}@", made.error());
  }
  if (auto made = platform::files::createDirectory(recordFolder, platform::files::Intermediates::Create); !made) {
    undo();
    return daemonLog().fault("error creating metadata folder %{public}@", made.error());
  }
  (void)platform::files::removeAtomicWriteTemporaries(recordFolder);
  // The link's copy is moved and not copied, so from here on the file exists in the container
  // alone, and undo() removes it along with the folder.
  if (auto moved = platform::files::moveItem(url, destination); !moved) {
    undo();
    return daemonLog().fault("error moving file into Inbox %{public}@", moved.error());
  }
  // Listed first, then recorded: the session leaves a listed item without its record for
  // later, so a daemon stopped in between leaves nothing half there, and the same file
  // sent again completes it.
  auto* index = contentIndex(communicationID, "file", *pairingID);
  if (!index || !index->addContentIdentifier(sendID)) {
    undo();
    return daemonLog().fault("error adding %{public}@ to the file index", sendID);
  }
  tx::TXSessionFile file{sendID, destination.string(), userInfo};
  // This write completes the item. If it fails, the index entry has to be removed too, since
  // undo() deals with the folders alone.
  if (auto written = tx::TXWriteRecord(recordFolder / tx::TXSessionFilePersistentFileName, file.toDictionary());
      !written) {
    undo();
    (void)index->removeContentIdentifier(sendID);
    return daemonLog().fault("error archiving session file to path %{public}@ %{public}@ due to %{public}@",
                             recordFolder.string(), sendID, written.error());
  }
  tellClient(communicationID, [&](ZelmodClient& c) { c.handleIncomingFileWithPairingID(*pairingID); });
}

// Follows the order of handleIncomingFile with one folder for each item, as the transfer object is
// both the content and the record. The existence of that object therefore marks a duplicate.
void TethrixDaemon::handleIncomingUserInfo(const fs::path& url, const std::string& communicationID,
                                           const std::optional<std::string>& pairingID, const std::string& sendID) {
  auto container = monitor_->dataContainerURLForBundleID(communicationID);
  if (!pairingID || !container) {
    daemonLog().log("missing required values. communicationID: %{public}@, pairingID: %{public}@", communicationID,
                    pairingID);
    return;
  }
  const fs::path folder = tx::TXTransferredUserInfoInboxURLInContainer(*container, *pairingID) / sendID;
  const fs::path object = folder / tx::TXUserInfoTransferObjectFileName;
  if (platform::files::fileExists(object)) {
    return daemonLog().log("file already exists, duplicate delivery? %{public}@", object.string());
  }
  // Read before a folder is made, so data that does not read leaves no trace in the container.
  auto transfer = tx::TXSessionUserInfoTransfer::fromWireDataFile(url, sendID);
  if (!transfer) return daemonLog().error("error creating user info transfer from file");
  if (auto made = platform::files::createDirectory(folder, platform::files::Intermediates::Create); !made) {
    return daemonLog().error("error creating user info folder in the inbox %{public}@", made.error());
  }
  (void)platform::files::removeAtomicWriteTemporaries(folder);
  // Listed first, then written, as files are.
  auto* index = contentIndex(communicationID, "user_info", *pairingID);
  if (!index || !index->addContentIdentifier(sendID)) {
    (void)platform::files::removeItem(folder);
    return daemonLog().error("error adding %{public}@ to the user info index", sendID);
  }
  // A failure here takes back both the index entry and the folder, so the same user info sent
  // again begins from nothing.
  if (auto written = tx::TXWriteRecord(object, transfer->toDictionary()); !written) {
    (void)index->removeContentIdentifier(sendID);
    (void)platform::files::removeItem(folder);
    return daemonLog().error("error archiving user info file to inbox: %{public}@", written.error());
  }
  tellClient(communicationID, [&](ZelmodClient& c) { c.handleIncomingUserInfoWithPairingID(*pairingID); });
}

// ---- Delivery results ----

void TethrixDaemon::serviceAccountIdentifierDidSendWithSuccess(const std::shared_ptr<msg::RVXService>& service,
                                                               const std::shared_ptr<msg::RVXAccount>&,
                                                               const std::string& identifier, bool success,
                                                               const std::optional<Error>& error) {
  if (success) {
    daemonLog().debug("sent %{public}@", identifier);
  } else {
    daemonLog().log("failed. identifier: %{public}@ due to %{public}@", identifier, error);
  }
  // A failed send on the class D service may be a paired-sync session's start.
  if (!success && service == insecureRVXService_) {
    pairedSyncManager_->handlePotentialPairedSyncForComplicationsFailedWithIdentifier(
        identifier, error.value_or(Error::withDescription(msg::kRVXErrorDomain, 0, "The send failed")));
    return;
  }
  const std::optional<Error> mapped = success ? std::nullopt : TXErrorForRVXError(error);
  if (auto it = sendIdentifierToHandler_.find(identifier); it != sendIdentifierToHandler_.end()) {
    // The handler is taken out of the map before it is called, since it may start a new send and
    // change the map while it runs. It also makes sure that a second report does not call it
    // again.
    auto handler = std::move(it->second);
    sendIdentifierToHandler_.erase(it);
    handler(mapped);
    return;
  }
  // A send is in one map or the other: messages have a handler and transfers a record. An
  // identifier found in neither, such as that of an application context, needs no further step.
  if (auto it = sendIdentifierToTransfer_.find(identifier); it != sendIdentifierToTransfer_.end()) {
    Transfer transfer = it->second;
    sendIdentifierToTransfer_.erase(it);
    if (!notifyIfTransfer(transfer, identifier, mapped)) {
      daemonLog().error("identifier: %{public}@, communicationID: %{public}@ failed to find transfer", identifier,
                        transfer.communicationID);
    }
  }
}

// Writes the result of a transfer beside it in the application's container, lists it in the
// results index and tells the client. Returns false when the transfer cannot be found: no
// container, no client bound to a pairing, or no such item on disk.
bool TethrixDaemon::notifyIfTransfer(const Transfer& transfer, const std::string& sendID,
                                     const std::optional<Error>& error) {
  auto client = clientFor(transfer.communicationID);
  auto container = monitor_->dataContainerURLForBundleID(transfer.communicationID);
  auto pairing = client ? client->clientCurrentPairingID() : std::nullopt;
  if (!container || !pairing) return false;
  std::string resultID = sendID;
  // Looks for the plain transfer behind a delivered complication push. A failed push skips this
  // and keeps its own identifier, so its failure is not written as the result of the plain
  // transfer, which can still be delivered by itself.
  if (!transfer.isFile && !error) {
    // A delivered complication push is its transfer's result; the plain send of the same
    // transfer is no longer needed.
    const std::string transferID = tx::TXTransferIdentifierFromComplicationIdentifier(sendID);
    if (!transferID.empty() && platform::files::fileExists(tx::TXUserInfoTransfersInContainer(*container, *pairing) /
                                                           transferID / tx::TXUserInfoTransferObjectFileName)) {
      daemonLog().log("sendID: %{public}@, communicationID: %{public}@ found valid complication user info", sendID,
                      transfer.communicationID);
      cancelSendWithIdentifier(transferID);
      resultID = transferID;
    }
  }
  const fs::path folder = transfer.isFile ? tx::TXFileTransfersURLInContainer(*container, *pairing) / resultID
                                          : tx::TXUserInfoTransfersInContainer(*container, *pairing) / resultID;
  const char* marker = transfer.isFile ? tx::TXFileTransferDataFileName : tx::TXUserInfoTransferObjectFileName;
  // The application's own data marks the transfer as still wanted. Without it no result is
  // written, so no folder comes back for a transfer that the application has removed.
  if (!platform::files::fileExists(folder / marker)) return false;
  Dictionary result;
  // A result without the error key stands for success, so an empty dictionary is a meaningful
  // record and is written as well.
  if (error) result.set(tx::TXFileTransferResultErrorKey, error->toValue());
  if (auto written = tx::TXWriteRecord(folder / tx::TXFileTransferResultsFileName, result); !written) {
    daemonLog().error("error writing transfer result to disk %{public}@ due to %{public}@", folder.string(),
                      written.error());
    // True although nothing was stored: the transfer was found, and the caller logs a transfer
    // that was not found on false.
    return true;
  }
  // The result is on disk before it is listed, so a listed result can be read.
  auto* index = contentIndex(transfer.communicationID, transfer.isFile ? "file_results" : "user_info_results", *pairing);
  if (index) (void)index->addContentIdentifier(resultID);
  daemonLog().log("id %{public}@: bundle id: %{public}@ result: %{public}@", resultID, transfer.communicationID, error);
  if (transfer.isFile) {
    client->handleFileResultWithPairingID(*pairing);
  } else {
    client->handleUserInfoResultWithPairingID(*pairing);
  }
  return true;
}

// ---- Indexes ----

tx::TXContentIndex* TethrixDaemon::contentIndex(const std::string& bundleID, const std::string& kind,
                                                const std::string& pairingID) {
  // Gives the index for one kind of content of one application and pairing, and null for an
  // unknown container, pairing name or kind. The pointer leads into indexCache_ and is good until
  // clearCacheForBundleID drops the application's entries, so callers use it at once and do not
  // keep it.
  auto container = monitor_->dataContainerURLForBundleID(bundleID);
  if (!container || !tx::TXIsValidContentIdentifier(pairingID)) return nullptr;
  fs::path folder;
  if (kind == "file") folder = tx::TXSessionFilesURLInContainer(*container, pairingID);
  else if (kind == "file_results") folder = tx::TXFileTransfersURLInContainer(*container, pairingID);
  else if (kind == "user_info") folder = tx::TXTransferredUserInfoInboxURLInContainer(*container, pairingID);
  else if (kind == "user_info_results") folder = tx::TXUserInfoTransfersInContainer(*container, pairingID);
  else return nullptr;
  auto& indexes = indexCache_[bundleID];
  // The kind comes first in the key, as in "file-" followed by the pairing ID, so the four kinds
  // of one pairing have an index each.
  const std::string key = kind + "-" + pairingID;
  auto it = indexes.find(key);
  if (it == indexes.end()) {
    // What a write cut short left of the index goes; the index itself is whole.
    (void)platform::files::removeAtomicWriteTemporaries(folder);
    // One object per folder is made at first use and shared by later calls, so additions and
    // removals go through the same index.
    it = indexes.emplace(key, tx::TXContentIndex(folder)).first;
  }
  return &it->second;
}

void TethrixDaemon::clearCacheForBundleID(const std::string& bundleID) {
  // By the whole identifier: an application whose identifier begins with another's keeps its own.
  auto it = indexCache_.find(bundleID);
  if (it == indexCache_.end()) return;
  // The indexes are invalidated before they are destroyed with the entry. The next contentIndex
  // call builds new ones from the folders.
  for (auto& [key, index] : it->second) index.invalidate();
  daemonLog().log("removing %{public}@ indexes of %{public}@", it->second.size(), bundleID);
  indexCache_.erase(it);
}

void TethrixDaemon::acknowledgeContent(const std::string& bundleID, const std::string& kind,
                                       const std::optional<std::string>& pairingID, const std::string& identifier) {
  // The identifier is checked because it comes from the application. With no pairing, or one
  // without an index, the acknowledgement has no effect.
  if (!pairingID || !tx::TXIsValidContentIdentifier(identifier)) return;
  if (auto* index = contentIndex(bundleID, kind, *pairingID)) (void)index->removeContentIdentifier(identifier);
}

// ---- Devices ----

void TethrixDaemon::serviceConnectedDevicesChanged(const std::shared_ptr<msg::RVXService>&,
                                                   const msg::RVXDeviceList& devices) {
  // One device must be both active and connected. A connected watch that is not the active one
  // does not count, and an empty list means not connected.
  bool connected = false;
  for (const auto& device : devices) {
    if (device && device->isActive() && device->isConnected()) connected = true;
  }
  monitor_->setActiveDeviceConnected(connected);
}

void TethrixDaemon::serviceDevicesChanged(const std::shared_ptr<msg::RVXService>& service,
                                          const msg::RVXDeviceList& devices) {
  // A change of the device list can add, remove or change the active device, so the connection is
  // worked out anew in the same way.
  serviceConnectedDevicesChanged(service, devices);
}

std::string TethrixDaemon::state() const {
  std::ostringstream out;
  // The managers are made in start(), so they are tested for null to let the state be asked for
  // before that.
  if (firstUnlockManager_) out << firstUnlockManager_->state();
  if (pairedSyncManager_) out << pairedSyncManager_->state();
  out << "TethrixDaemon\n-------------\n";
  out << "Private Client: " << (privateClient_ ? "connected" : "(null)") << "\n";
  out << "In Use Assertions: {";
  for (const auto& [bundleID, held] : inUseAssertions_) out << " " << bundleID;
  out << " }\n";
  // Counts the applications that have requests waiting, not the requests themselves, as the map
  // holds one queue for each application.
  out << "Pending Message Requests: " << pendingMessageRequests_.size() << "\n";
  out << "Send Identifier To Handler: " << sendIdentifierToHandler_.size() << "\n";
  out << "Clients:\n";
  for (const auto& [id, client] : communicationIdentifierToClient_) out << client->state();
  return out.str();
}

}  // namespace zelmod
