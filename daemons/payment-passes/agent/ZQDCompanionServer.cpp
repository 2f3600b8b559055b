/*
 * Answers two message services for the cards of the paired wrist device: one for companion
 * clients, and a pass library with a full and a restricted set of handlers. A request typically
 * waits for finishSetUp, then goes from its on... handler to a method that works on the current
 * device's card database, its payments mirror, the synced defaults or the remote administration
 * agent. Changes flow back to connected clients through the note... methods. Saving, removing and
 * choosing the default card share defaultMutex_, which these paths take again on the same thread,
 * so it has to be recursive.
 */
#include "daemons/payment-passes/agent/ZQDCompanionServer.h"

#include <algorithm>
#include <filesystem>
#include <iterator>

#include "platform/apps/RHVSystemService.h"
#include "platform/base/Files.h"
#include "platform/base/KeyBag.h"
#include "platform/base/PropertyList.h"
#include "platform/log/Log.h"
#include "platform/notify/Notify.h"
#include "platform/passes/ZQBKivraDatabase.h"
#include "platform/passes/ZQBStrings.h"
#include "platform/passes/ZQBUserNotification.h"

namespace tolmera {

namespace fs = std::filesystem;
namespace pp = platform::passes;
using platform::Dictionary;
using platform::Value;
using Protocol = pp::ZQBCompanionServerProtocol;

namespace {
auto& serverLog() { return platform::log::Logger::get("com.orvek.Tolmera", "CompanionServer"); }
// Until the agent has finished setting up after the phone's first unlock, only the
// unpairing is answered: the cards and the web-service context cannot be read before it.
constexpr const char* kHeldBackText = "The phone has not been unlocked since it started";
// The field of a card's content that names its applets.
constexpr const char* kPaymentApplicationsField = "paymentApplications";
// These errors share one domain and code, so a client can tell them apart by the description
// alone.
platform::Error quenbyError(std::string description) {
  return platform::Error::withDescription(pp::kQBQuenbyErrorDomain, pp::kQBQuenbyErrorCode, std::move(description));
}
// The error a client shows the user as it is, perhaps with the cause underneath.
platform::Error displayableError(const std::optional<platform::Error>& underlying) {
  platform::Dictionary info{{platform::kLocalizedDescriptionKey, Value(pp::ZQBLocalizedString("GENERIC_ERROR_TITLE"))}};
  if (underlying) info.set(platform::kUnderlyingErrorKey, underlying->toValue());
  return platform::Error(pp::kQBQuenbyErrorDomain, pp::kQBQuenbyErrorCode, std::move(info));
}
}  // namespace

// The services are made after the server because their handlers need a weak pointer to it. The
// server owns the services, so a strong pointer in them would form a cycle and keep it alive for
// good. The two library services differ in what they disclose; the choice between them is made for
// each connection when it is accepted.
std::shared_ptr<ZQDCompanionServer> ZQDCompanionServer::create(Environment environment) {
  auto server = std::make_shared<ZQDCompanionServer>(Private{}, std::move(environment));
  server->service_ = makeService(server);
  server->libraryService_ = makeLibraryService(server);
  server->restrictedLibraryService_ = makeLibraryService(server, false);
  return server;
}

// An environment that is ready from the outset gets its requests answered without a call of
// finishSetUp.
ZQDCompanionServer::ZQDCompanionServer(Private, Environment environment)
    : environment_(std::move(environment)), ready_(environment_.ready) {}

// The listeners get the server as a weak delegate, so it must already be owned by a shared_ptr, as
// create arranges.
void ZQDCompanionServer::start() {
  // Both are in place before either accepts, as acceptance tells them apart.
  listener_ = platform::ipc::Listener::create(pp::kZQBCompanionServerMachServiceName);
  libraryListener_ = platform::ipc::Listener::create(pp::QBCompanionWatchPassLibraryMachServiceName);
  listener_->setDelegate(weak_from_this());
  libraryListener_->setDelegate(weak_from_this());
  listener_->resume();
  libraryListener_->resume();
}

void ZQDCompanionServer::finishSetUp(std::shared_ptr<ZQBRemoteAdminConnectionServiceAgent> remoteAdmin) {
  // Stored before the flag is set: a handler looks at remoteAdmin after it has found the server
  // ready, and the release store below makes this assignment visible to a thread that reads the
  // flag with acquire order. The other way round, a request could pass the wait and still find no
  // agent.
  environment_.remoteAdmin = std::move(remoteAdmin);
  {
    // The flag is set under the mutex although it is atomic. Otherwise it could change between a
    // waiter's test and its sleep, and the wake-up would be lost until the wait timed out.
    std::lock_guard lock(readyMutex_);
    ready_.store(true, std::memory_order_release);
  }
  readyChanged_.notify_all();
  if (!hasKeptNimbraSignout()) return;
  serverLog().log("Notice: Carrying out the Nimbra signout asked for before the set-up");
  // The mark goes only once the sign-out is done: one cut short is done again next time.
  const fs::path mark = pendingSignoutPath();
  // The callback may run after this method has returned, so it carries its own copy of the path
  // and does not refer to the server.
  handlePendingNimbraSignout([mark] {
    std::error_code ec;
    fs::remove(mark, ec);
    if (ec) serverLog().error("Error: Could not remove the kept Nimbra signout: %@", ec.message());
  });
}

fs::path ZQDCompanionServer::pendingSignoutPath() const {
  return environment_.pendingSignoutPath.value_or(pp::ZQBHomeDirectoryPath() / "PendingNimbraSignout");
}

// The existence of the file is the whole state; its content is not read. An error while looking
// counts as no kept sign-out.
bool ZQDCompanionServer::hasKeptNimbraSignout() const {
  std::error_code ec;
  return fs::exists(pendingSignoutPath(), ec);
}

// Returns true only once the mark is on disk, because the caller then tells the client that the
// sign-out is taken care of. A failure at either step gives false, and the client is refused
// instead.
bool ZQDCompanionServer::keepPendingNimbraSignout() {
  const fs::path mark = pendingSignoutPath();
  platform::Status kept = platform::files::createDirectory(mark.parent_path(), platform::files::Intermediates::Create);
  // Written without data protection, since this runs when the phone may not have been unlocked
  // since it started. The file is skipped when its directory could not be made, so that the first
  // error is the one logged.
  if (kept) kept = platform::files::writeAtomically(mark, platform::dataFromString("pending\n"), platform::files::DataProtection::None);
  if (!kept) {
    serverLog().error("Error: Could not keep the Nimbra signout for after the set-up: %@", kept.error());
    return false;
  }
  serverLog().log("Notice: Keeping the Nimbra signout until the phone is first unlocked");
  return true;
}

// Tells whether a request may go on, and may block the calling thread while it finds out. A
// finished set-up answers at once. Before the first unlock it gives false without waiting, because
// the set-up depends on the user and no short wait would help. After the unlock the set-up is
// under way, and the call waits for it up to kReadyWait.
bool ZQDCompanionServer::awaitReady() const {
  if (isReady()) return true;
  if (!platform::keybag::hasUnlockedSinceBoot()) return false;
  // Said before the wait: a client that hangs for seconds after a launch is explained.
  serverLog().log("Notice: Holding a request until the set-up ends");
  std::unique_lock lock(readyMutex_);
  // The result is that of the predicate, so a set-up that ends just at the time limit still
  // counts, and a spurious wake-up goes back to waiting.
  return readyChanged_.wait_for(lock, kReadyWait, [this] { return isReady(); });
}

// Takes no new connections from here on. Connections that were accepted before are not touched.
void ZQDCompanionServer::stop() {
  if (listener_) listener_->invalidate();
  listener_.reset();
  if (libraryListener_) libraryListener_->invalidate();
  libraryListener_.reset();
}

bool ZQDCompanionServer::shouldAcceptNewConnection(platform::ipc::Listener& listener,
                                                   const std::shared_ptr<platform::ipc::Connection>& connection) {
  // The listener's address tells the two services apart. After stop both members are empty, so a
  // connection that still arrives matches neither and is refused.
  const bool library = libraryListener_ && &listener == libraryListener_.get();
  if (!library && (!listener_ || &listener != listener_.get())) return false;
  // The pass library hands out the wrist device's cards too: its clients are checked alike.
  const char* entitlement = library ? pp::kQDPassLibraryClientEntitlement : pp::kZQBCompanionClientEntitlement;
  // Checked before anything is exported, so a refused client has no handler to call. The log names
  // the missing entitlement, which is the first thing to look for when a client cannot connect.
  if (!connection->hasEntitlement(entitlement)) {
    serverLog().error("Error: Client %d is missing the entitlement %{public}@; refusing its connection",
                      static_cast<int>(connection->processIdentifier()), std::string(entitlement));
    return false;
  }
  if (library) {
    // The all-access entitlement is looked at once, here. Which handlers a client reaches is then
    // fixed for the life of its connection, and the handlers themselves do not ask again.
    LibraryService::exportOn(*connection, connection->hasEntitlement(pp::kQDPassLibraryAllAccessEntitlement)
                                              ? libraryService_
                                              : restrictedLibraryService_);
    // Set before the connection runs: the line back is the connection's remote interface.
    std::weak_ptr<platform::ipc::Connection> alive = connection;
    // Both the client and the test hold the connection weakly, so being on the list does not keep
    // it open. Entries whose connection has gone are dropped at the next event, not at once.
    addLibraryClient(LibraryClient::weak(connection), [alive] { return !alive.expired(); });
  } else {
    Service::exportOn(*connection, service_);
    std::weak_ptr<platform::ipc::Connection> alive = connection;
    std::lock_guard lock(serverClientsMutex_);
    activeConnections_.push_back({ServerClient::weak(connection), [alive] { return !alive.expired(); }});
  }
  // Comes last, so that no request can arrive before the handlers and the entry on the client list
  // are in place.
  connection->resume();
  return true;
}

// Binds each message to a handler that holds the server weakly. A message added to the protocol
// needs a line here to reach the server.
std::shared_ptr<ZQDCompanionServer::Service> ZQDCompanionServer::makeService(std::weak_ptr<ZQDCompanionServer> weak) {
  namespace ipc = platform::ipc;
  using Z = ZQDCompanionServer;
  auto service = std::make_shared<Service>();
  // Connecting needs nothing from the server, so it is answered without waiting for the set-up. A
  // client can use it to test the connection itself.
  service->on(Protocol::kConnect, [] {});
  service->on(Protocol::kPaymentPassUniqueIDs, ipc::weakly(weak, &Z::onPaymentPassUniqueIDs));
  service->on(Protocol::kPaymentPassesWithPrimaryAccountIdentifier,
              ipc::weakly(weak, &Z::onPaymentPassesWithPrimaryAccountIdentifier));
  service->on(Protocol::kPaymentPassWithDeviceAccountIdentifier, ipc::weakly(weak, &Z::onPaymentPassWithDeviceAccountIdentifier));
  service->on(Protocol::kPaymentPassWithUniqueID, ipc::weakly(weak, &Z::onPaymentPassWithUniqueID));
  service->on(Protocol::kSavePaymentPassAtURL, ipc::weakly(weak, &Z::onSavePaymentPassAtURL));
  service->on(Protocol::kRemovePaymentPass, ipc::weakly(weak, &Z::onRemovePaymentPass));
  service->on(Protocol::kSetDefaultCard, ipc::weakly(weak, &Z::onSetDefaultCard));
  service->on(Protocol::kDefaultCard, ipc::weakly(weak, &Z::onDefaultCard));
  service->on(Protocol::kTransactionsForPaymentPass, ipc::weakly(weak, &Z::onTransactionsForPaymentPass));
  service->on(Protocol::kDeletePaymentTransaction, ipc::weakly(weak, &Z::onDeletePaymentTransaction));
  service->on(Protocol::kHandlePotentialExpressPass, ipc::weakly(weak, &Z::onHandlePotentialExpressPass));
  service->on(Protocol::kFelicaState, ipc::weakly(weak, &Z::onFelicaState));
  service->on(Protocol::kDefaultPaymentApplication, ipc::weakly(weak, &Z::onDefaultPaymentApplication));
  service->on(Protocol::kSetDefaultPaymentApplication, ipc::weakly(weak, &Z::onSetDefaultPaymentApplication));
  service->on(Protocol::kHandlePendingUnpairing, ipc::weakly(weak, &Z::onHandlePendingUnpairing));
  service->on(Protocol::kHandlePendingNimbraSignout, ipc::weakly(weak, &Z::onHandlePendingNimbraSignout));
  service->on(Protocol::kInitiateConsistencyCheck, ipc::weakly(weak, &Z::onInitiateConsistencyCheck));
  service->on(Protocol::kRedownloadAllPaymentPasses, ipc::weakly(weak, &Z::onRedownloadAllPaymentPasses));
  service->on(Protocol::kSetSharedPaymentWebServiceContext, ipc::weakly(weak, &Z::onSetSharedPaymentWebServiceContext));
  service->on(Protocol::kSharedPaymentWebServiceContext, ipc::weakly(weak, &Z::onSharedPaymentWebServiceContext));
  service->on(Protocol::kNoteWatchOfferDisplayed, ipc::weakly(weak, &Z::onNoteWatchOfferDisplayed));
  service->on(Protocol::kBeginProvisioningFromWatchOffer, ipc::weakly(weak, &Z::onBeginProvisioningFromWatchOffer));
  service->on(Protocol::kNoteProvisioningPreflightComplete, ipc::weakly(weak, &Z::onNoteProvisioningPreflightComplete));
  service->on(Protocol::kSetSharedPeerPaymentWebServiceContext,
              ipc::weakly(weak, &Z::onSetSharedPeerPaymentWebServiceContext));
  service->on(Protocol::kSharedPeerPaymentWebServiceContext, ipc::weakly(weak, &Z::onSharedPeerPaymentWebServiceContext));
  service->on(Protocol::kSetPeerPaymentAccount, ipc::weakly(weak, &Z::onSetPeerPaymentAccount));
  service->on(Protocol::kPeerPaymentAccount, ipc::weakly(weak, &Z::onPeerPaymentAccount));
  service->on(Protocol::kInitiateLostModeExitAuth, ipc::weakly(weak, &Z::onInitiateLostModeExitAuth));
  return service;
}

// Shows the pattern of the handlers that follow: wait for the set-up, refuse with the same text
// when it does not come, and otherwise reply with the result of a method that knows nothing of
// messages. The unpairing, the sign-out and the note of a displayed offer depart from it, for the
// reasons given there.
void ZQDCompanionServer::onPaymentPassUniqueIDs(platform::ipc::RequestFor<Protocol::kPaymentPassUniqueIDs> request) {
  if (!awaitReady()) return request.refuse(kHeldBackText);
  request.reply(paymentPassUniqueIDs());
}

void ZQDCompanionServer::onPaymentPassesWithPrimaryAccountIdentifier(
    platform::ipc::RequestFor<Protocol::kPaymentPassesWithPrimaryAccountIdentifier> request,
    const std::string& identifier) {
  if (!awaitReady()) return request.refuse(kHeldBackText);
  request.reply(paymentPassesWithPrimaryAccountIdentifier(identifier));
}

void ZQDCompanionServer::onPaymentPassWithDeviceAccountIdentifier(
    platform::ipc::RequestFor<Protocol::kPaymentPassWithDeviceAccountIdentifier> request,
    const std::string& identifier) {
  if (!awaitReady()) return request.refuse(kHeldBackText);
  request.reply(paymentPassWithDeviceAccountIdentifier(identifier));
}

void ZQDCompanionServer::onPaymentPassWithUniqueID(platform::ipc::RequestFor<Protocol::kPaymentPassWithUniqueID> request,
                                                   const std::string& uniqueID) {
  if (!awaitReady()) return request.refuse(kHeldBackText);
  request.reply(paymentPassWithUniqueID(uniqueID));
}

void ZQDCompanionServer::onSavePaymentPassAtURL(platform::ipc::RequestFor<Protocol::kSavePaymentPassAtURL> request,
                                                const std::string& path, const std::string& uniqueID,
                                                const std::string& pairingID) {
  if (!awaitReady()) return request.refuse(kHeldBackText);
  request.reply(savePaymentPassAtURL(path, uniqueID, pairingID));
}

void ZQDCompanionServer::onRemovePaymentPass(platform::ipc::RequestFor<Protocol::kRemovePaymentPass> request,
                                             const std::string& uniqueID, const std::string& pairingID,
                                             bool requireRemoteConfirmation) {
  if (!awaitReady()) return request.refuse(kHeldBackText);
  // The removal may have to wait for the wrist device, so the request is copied into the
  // completion and answered from there. The second value is the success flag and is simply the
  // absence of an error.
  removePaymentPass(uniqueID, pairingID, requireRemoteConfirmation,
                    [request](std::optional<platform::Error> error) { request.replyError(error, !error); });
}

void ZQDCompanionServer::onSetDefaultCard(platform::ipc::RequestFor<Protocol::kSetDefaultCard> request,
                                          const std::optional<std::string>& uniqueID) {
  if (!awaitReady()) return request.refuse(kHeldBackText);
  request.reply(setDefaultCard(uniqueID));
}

void ZQDCompanionServer::onDefaultCard(platform::ipc::RequestFor<Protocol::kDefaultCard> request) {
  if (!awaitReady()) return request.refuse(kHeldBackText);
  request.reply(defaultCard());
}

void ZQDCompanionServer::onTransactionsForPaymentPass(
    platform::ipc::RequestFor<Protocol::kTransactionsForPaymentPass> request, const std::string& uniqueID,
    std::int64_t limit) {
  if (!awaitReady()) return request.refuse(kHeldBackText);
  // The payments known on the phone are sent before the wrist device is asked, so the client's
  // list does not depend on whether the device is in reach.
  request.reply(transactionsForPaymentPass(uniqueID, limit));
  // What the wrist device holds beyond these reaches the clients as it comes.
  if (environment_.remoteAdmin) environment_.remoteAdmin->retrieveTransactionsForPassWithUniqueID(uniqueID);
}

void ZQDCompanionServer::onDeletePaymentTransaction(platform::ipc::RequestFor<Protocol::kDeletePaymentTransaction> request,
                                                    const std::string& identifier, const std::string& uniqueID,
                                                    const std::string& pairingID) {
  if (!awaitReady()) return request.refuse(kHeldBackText);
  request.replyError(deletePaymentTransaction(identifier, uniqueID, pairingID));
}

void ZQDCompanionServer::onHandlePotentialExpressPass(
    platform::ipc::RequestFor<Protocol::kHandlePotentialExpressPass> request, const std::string& uniqueID) {
  if (!awaitReady()) return request.refuse(kHeldBackText);
  serverLog().log("Notice: Handling potential express pass %@", uniqueID);
  // With no agent, or no answer from it, the reply is true without a list. An answer with no modes
  // gives an empty list instead, so a client can tell "none" from "not known".
  if (!environment_.remoteAdmin) return request.reply(true, std::nullopt);
  environment_.remoteAdmin->handlePotentialExpressPass(uniqueID, [request](std::optional<std::set<std::string>> modes) {
    if (!modes) return request.reply(true, std::nullopt);
    request.reply(true, std::vector<std::string>(modes->begin(), modes->end()));
  });
}

void ZQDCompanionServer::onFelicaState(platform::ipc::RequestFor<Protocol::kFelicaState> request,
                                       const std::string& uniqueID) {
  if (!awaitReady()) return request.refuse(kHeldBackText);
  request.reply(felicaState(uniqueID));
}

void ZQDCompanionServer::onDefaultPaymentApplication(
    platform::ipc::RequestFor<Protocol::kDefaultPaymentApplication> request, const std::string& uniqueID) {
  if (!awaitReady()) return request.refuse(kHeldBackText);
  request.reply(defaultPaymentApplicationForPass(uniqueID));
}

void ZQDCompanionServer::onSetDefaultPaymentApplication(
    platform::ipc::RequestFor<Protocol::kSetDefaultPaymentApplication> request, const std::string& aid,
    const std::string& uniqueID) {
  if (!awaitReady()) return request.refuse(kHeldBackText);
  setDefaultPaymentApplication(aid, uniqueID, [request](std::optional<Dictionary> pass) { request.reply(pass); });
}

// Answered in every state: an environment with its own pendingUnpairing is used without waiting
// for the set-up, and when neither it nor a ready agent is there, the reply is sent without an
// error. An unpairing is therefore not refused for a phone that is still locked.
void ZQDCompanionServer::onHandlePendingUnpairing(platform::ipc::RequestFor<Protocol::kHandlePendingUnpairing> request) {
  serverLog().log("Notice: Handling pending unpairing");
  if (environment_.pendingUnpairing) {
    return environment_.pendingUnpairing([request](std::optional<platform::Error> error) { request.replyError(error); });
  }
  // The wait stands first in the condition because finishSetUp is what fills in remoteAdmin; read
  // earlier, it could be empty although the agent is about to arrive.
  if (!awaitReady() || !environment_.remoteAdmin) {
    return request.replyError(std::nullopt);
  }
  environment_.remoteAdmin->handlePendingUnpairing(
      [request](std::optional<platform::Error> error) { request.replyError(error); });
}

void ZQDCompanionServer::onHandlePendingNimbraSignout(
    platform::ipc::RequestFor<Protocol::kHandlePendingNimbraSignout> request) {
  // A sign-out cannot be refused lightly, as the account store does not come back with it. If the
  // set-up is not finished, the request is kept as a file that finishSetUp acts on, and it is
  // refused only when that file cannot be written.
  if (!awaitReady()) {
    // Answered once it is on disk: the account store goes on with the deletion.
    if (keepPendingNimbraSignout()) return request.reply();
    return request.refuse(kHeldBackText);
  }
  // Here the reply comes after the cards were dealt with and the web service has answered, unlike
  // the kept sign-out, which is answered as soon as it is recorded.
  handlePendingNimbraSignout([request] { request.reply(); });
}

void ZQDCompanionServer::onInitiateConsistencyCheck(
    platform::ipc::RequestFor<Protocol::kInitiateConsistencyCheck> request) {
  if (!awaitReady()) return request.refuse(kHeldBackText);
  if (!environment_.remoteAdmin) return request.fail(quenbyError("No remote administration"));
  environment_.remoteAdmin->performConsistencyCheck([request](platform::Result<ZQBConsistencyReport> report) {
    // A failed check and a check that found differences are separate answers: the first fails the
    // request, the second is a normal reply whose first value tells whether the two sides agree.
    if (!report.ok()) return request.fail(report.error());
    request.reply(report->inStep, report->cardsWithoutApplet, report->removedAIDs);
  });
}

void ZQDCompanionServer::onRedownloadAllPaymentPasses(
    platform::ipc::RequestFor<Protocol::kRedownloadAllPaymentPasses> request) {
  if (!awaitReady()) return request.refuse(kHeldBackText);
  if (!environment_.remoteAdmin) return request.fail(quenbyError("No remote administration"));
  // The download ends later, and the completion still needs the server to set the default card, so
  // it holds it strongly until then.
  auto server = shared_from_this();
  environment_.remoteAdmin->redownloadAllPaymentPasses(
      [request, server](platform::Result<std::vector<std::string>> downloaded) {
        // On a failure the default card is left alone. On success, with no default set and the
        // downloaded IDs "card-2" and "card-1" in that order, "card-2" is proposed, and
        // setDefaultCard accepts it only if it is in the store. An existing default is kept,
        // whatever was downloaded.
        if (!downloaded.ok()) return request.fail(downloaded.error());
        // A first card downloaded into an empty store becomes the default card.
        if (!downloaded->empty() && !server->defaultCard()) server->setDefaultCard(downloaded->front());
        request.reply(*downloaded);
      });
}

void ZQDCompanionServer::onSetSharedPaymentWebServiceContext(
    platform::ipc::RequestFor<Protocol::kSetSharedPaymentWebServiceContext> request, const Dictionary& context,
    const std::string& pairingID) {
  if (!awaitReady()) return request.refuse(kHeldBackText);
  if (!environment_.remoteAdmin) return request.fail(quenbyError("No remote administration"));
  // The agent is given one shared context with no pairing attached, so one meant for another
  // device has to be stopped here. With no current device there is nothing to match, and the
  // request fails as well.
  auto current = environment_.currentDevice ? environment_.currentDevice() : std::nullopt;
  if (!current || current->pairingID != pairingID) {
    serverLog().log("Warning: Not storing a web service context for pairing %@", pairingID);
    return request.fail(quenbyError("Pairing ID doesn't match"));
  }
  auto stored = environment_.remoteAdmin->handleUpdatedSharedPaymentWebServiceContext(context);
  request.replyError(stored.ok() ? std::nullopt : std::optional<platform::Error>(stored.error()));
}

void ZQDCompanionServer::onSharedPaymentWebServiceContext(
    platform::ipc::RequestFor<Protocol::kSharedPaymentWebServiceContext> request, const std::string& pairingID) {
  if (!awaitReady()) return request.refuse(kHeldBackText);
  auto current = environment_.currentDevice ? environment_.currentDevice() : std::nullopt;
  // Before the watch being set up is paired, its set-up asks for its context.
  if (!current && environment_.deviceBeingSetUp) current = environment_.deviceBeingSetUp();
  // A missing context and a pairing that does not match both give an empty reply and not an error,
  // so the client sees them as having no context yet.
  if (!environment_.remoteAdmin || !current || current->pairingID != pairingID) {
    serverLog().error("Error: No web service context for pairing %@", pairingID);
    return request.reply(std::nullopt);
  }
  request.reply(environment_.remoteAdmin->sharedPaymentWebServiceContext());
}

void ZQDCompanionServer::onNoteWatchOfferDisplayed(const std::string& uniqueID) {
  // This message has no reply, so nobody is waiting for it. It tests the state without blocking
  // and drops the note when the set-up is not finished.
  if (isReady()) noteWatchOfferDisplayed(uniqueID);
}

void ZQDCompanionServer::onBeginProvisioningFromWatchOffer(
    platform::ipc::RequestFor<Protocol::kBeginProvisioningFromWatchOffer> request,
    const std::optional<std::string>& uniqueID) {
  if (!awaitReady()) return request.refuse(kHeldBackText);
  // The reply may take long: after the app has been opened, it is held until
  // noteProvisioningPreflightComplete is called.
  beginProvisioningFromWatchOffer(
      uniqueID, [request](std::optional<platform::Error> error, bool success) { request.replyError(error, success); });
}

void ZQDCompanionServer::onNoteProvisioningPreflightComplete(
    platform::ipc::RequestFor<Protocol::kNoteProvisioningPreflightComplete> request, bool success,
    const std::optional<std::string>& error) {
  if (!awaitReady()) return request.refuse(kHeldBackText);
  // The waiting offer requests are completed first, and only then is the reporting client
  // answered.
  noteProvisioningPreflightComplete(success, error);
  request.reply();
}

// The two setters differ only in their request type and in the item they store, so they share this
// body. Readiness is tested here, before the pairing, because the current device and the protected
// files are of use only after the set-up.
template <class SetRequest>
void ZQDCompanionServer::answerSetPeerPaymentItem(PeerPaymentItem item, SetRequest request, const Dictionary& value,
                                                  const std::string& pairingID) {
  if (!awaitReady()) return request.refuse(kHeldBackText);
  request.replyError(setPeerPaymentItem(item, value, pairingID));
}

// The reading side of the same pair. An empty reply stands for another pairing, nothing stored and
// state that does not read alike.
template <class GetRequest>
void ZQDCompanionServer::answerPeerPaymentItem(PeerPaymentItem item, GetRequest request, const std::string& pairingID) {
  if (!awaitReady()) return request.refuse(kHeldBackText);
  request.reply(peerPaymentItem(item, pairingID));
}

void ZQDCompanionServer::onSetSharedPeerPaymentWebServiceContext(
    platform::ipc::RequestFor<Protocol::kSetSharedPeerPaymentWebServiceContext> request, const Dictionary& value,
    const std::string& pairingID) {
  answerSetPeerPaymentItem(PeerPaymentItem::WebServiceContext, std::move(request), value, pairingID);
}

void ZQDCompanionServer::onSharedPeerPaymentWebServiceContext(
    platform::ipc::RequestFor<Protocol::kSharedPeerPaymentWebServiceContext> request, const std::string& pairingID) {
  answerPeerPaymentItem(PeerPaymentItem::WebServiceContext, std::move(request), pairingID);
}

void ZQDCompanionServer::onSetPeerPaymentAccount(platform::ipc::RequestFor<Protocol::kSetPeerPaymentAccount> request,
                                                 const Dictionary& value, const std::string& pairingID) {
  answerSetPeerPaymentItem(PeerPaymentItem::Account, std::move(request), value, pairingID);
}

void ZQDCompanionServer::onPeerPaymentAccount(platform::ipc::RequestFor<Protocol::kPeerPaymentAccount> request,
                                              const std::string& pairingID) {
  answerPeerPaymentItem(PeerPaymentItem::Account, std::move(request), pairingID);
}

void ZQDCompanionServer::onInitiateLostModeExitAuth(
    platform::ipc::RequestFor<Protocol::kInitiateLostModeExitAuth> request) {
  if (!awaitReady()) return request.refuse(kHeldBackText);
  serverLog().log("Notice: Initiating lost mode exit authorization");
  // Without this hook there is no way to reach the wrist device, which the client is told in the
  // same words as when the device is away.
  if (!environment_.initiateLostModeExitAuth) {
    return request.fail(quenbyError("Watch not connected"));
  }
  environment_.initiateLostModeExitAuth([request](std::optional<platform::Error> error) { request.replyError(error); });
}

std::shared_ptr<ZQDCompanionServer::LibraryService> ZQDCompanionServer::makeLibraryService(
    std::weak_ptr<ZQDCompanionServer> weak, bool allAccess) {
  auto service = std::make_shared<LibraryService>();
  bindLibraryService(*service, std::move(weak), allAccess);
  return service;
}

// Before the agent has set up there are no cards to read: the library reads as empty.
void ZQDCompanionServer::bindLibraryService(LibraryService& bound, std::weak_ptr<ZQDCompanionServer> weak,
                                            bool allAccess) {
  namespace ipc = platform::ipc;
  using Z = ZQDCompanionServer;
  // Both library services are filled by this one table. Three entries depend on allAccess: the
  // content of a card, the files of its bundle and the lookup by device account. What these have
  // in common is that they can disclose the card's applets, so a new message that does so needs a
  // restricted variant too.
  LibraryService* service = &bound;
  service->on(Library::kGetPasses, ipc::weakly(weak, &Z::onLibraryGetPasses));
  service->on(Library::kGetPassWithUniqueID, ipc::weakly(weak, &Z::onLibraryGetPassWithUniqueID));
  service->on(Library::kHasPassesOfType, ipc::weakly(weak, &Z::onLibraryHasPassesOfType));
  service->on(Library::kCountPassesOfType, ipc::weakly(weak, &Z::onLibraryCountPassesOfType));
  service->on(Library::kDefaultPaymentPass, ipc::weakly(weak, &Z::onLibraryDefaultPaymentPass));
  service->on(Library::kRemovePassWithUniqueID, ipc::weakly(weak, &Z::onLibraryRemovePassWithUniqueID));
  service->on(Library::kGetContentForUniqueID,
              ipc::weakly(weak, allAccess ? &Z::onLibraryGetContentForUniqueID : &Z::onRestrictedGetContentForUniqueID));
  service->on(Library::kGetImageSetForUniqueID, ipc::weakly(weak, &Z::onLibraryGetImageSetForUniqueID));
  service->on(Library::kGetDataForBundleResource, ipc::weakly(weak, allAccess ? &Z::onLibraryGetDataForBundleResource
                                                                              : &Z::onRestrictedGetDataForBundleResource));
  service->on(Library::kSubmitVerificationCode, ipc::weakly(weak, &Z::onLibrarySubmitVerificationCode));
  service->on(Library::kReplacePassWithPassData, ipc::weakly(weak, &Z::onLibraryReplacePassWithPassData));
  service->on(Library::kAddPassesWithData, ipc::weakly(weak, &Z::onLibraryAddPassesWithData));
  service->on(Library::kRemovePassesWithUniqueIDs,
              [](ipc::RequestFor<Library::kRemovePassesWithUniqueIDs> request, const std::vector<std::string>&,
                 const std::string&) { request.reply(); });
  service->on(Library::kGetPassesAndCatalogOfPassTypes, ipc::weakly(weak, &Z::onLibraryGetPassesAndCatalogOfPassTypes));
  service->on(Library::kGetPassesOfType, ipc::weakly(weak, &Z::onLibraryGetPassesOfType));
  service->on(Library::kGetPassWithPassTypeID, ipc::weakly(weak, &Z::onLibraryGetPassWithPassTypeID));
  service->on(Library::kGetManifestHashAndSettings, ipc::weakly(weak, &Z::onLibraryGetManifestHashAndSettings));
  service->on(Library::kIsPaymentPassActivationAvailable,
              [](ipc::RequestFor<Library::kIsPaymentPassActivationAvailable> request) { request.reply(true); });
  service->on(Library::kCanAddPassesOfType,
              [](ipc::RequestFor<Library::kCanAddPassesOfType> request, std::uint64_t) { request.reply(false); });
  service->on(Library::kCanAddFelicaPass, ipc::weakly(weak, &Z::onLibraryCanAddFelicaPass));
  service->on(Library::kExpressFelicaTransitPass, ipc::weakly(weak, &Z::onLibraryExpressFelicaTransitPass));
  service->on(Library::kPassWithFPANIdentifier, ipc::weakly(weak, &Z::onLibraryPassWithFPANIdentifier));
  service->on(Library::kPassWithDPANIdentifier, ipc::weakly(weak, allAccess ? &Z::onLibraryPassWithDPANIdentifier
                                                                            : &Z::onRestrictedPassWithDPANIdentifier));
  service->on(Library::kMigrateData, [](ipc::RequestFor<Library::kMigrateData> request) { request.reply(true); });
  service->on(Library::kPeerPaymentPassUniqueID,
              [](ipc::RequestFor<Library::kPeerPaymentPassUniqueID> request) { request.reply(std::nullopt); });
}

// Counts the cards that can be described, not the directories in the store. A card whose bundle
// does not read is missing from the list a client gets, and so it is not counted either; the count
// and the list agree. A type other than payment gives 0, since this library holds payment cards
// alone.
std::uint64_t ZQDCompanionServer::libraryPassCount(std::uint64_t type) {
  if (!awaitReady() || type != pp::kQBPassTypePayment) return 0;
  return libraryPasses().size();
}

void ZQDCompanionServer::onLibraryGetPasses(platform::ipc::RequestFor<Library::kGetPasses> request) {
  request.reply(awaitReady() ? preparedForLibraryClient(libraryPasses()) : std::vector<Dictionary>{});
}

void ZQDCompanionServer::onLibraryGetPassWithUniqueID(platform::ipc::RequestFor<Library::kGetPassWithUniqueID> request,
                                                      const std::string& uniqueID) {
  // A library lookup answers with nothing before the set-up instead of refusing, so a client sees
  // an empty library and needs no special case.
  request.reply(awaitReady() ? preparedForLibraryClient(paymentPassWithUniqueID(uniqueID)) : std::nullopt);
}

void ZQDCompanionServer::onLibraryHasPassesOfType(platform::ipc::RequestFor<Library::kHasPassesOfType> request,
                                                  std::uint64_t type) {
  request.reply(libraryPassCount(type) > 0);
}

void ZQDCompanionServer::onLibraryCountPassesOfType(platform::ipc::RequestFor<Library::kCountPassesOfType> request,
                                                    std::uint64_t type) {
  request.reply(libraryPassCount(type));
}

void ZQDCompanionServer::onLibraryDefaultPaymentPass(platform::ipc::RequestFor<Library::kDefaultPaymentPass> request) {
  request.reply(awaitReady() ? preparedForLibraryClient(defaultPaymentPass()) : std::nullopt);
}

// Removes the card from the phone's store without first asking the wrist device for a
// confirmation, in contrast to removePaymentPass, which can demand one. As a change it is refused
// before the set-up, while the reading messages just answer empty.
void ZQDCompanionServer::onLibraryRemovePassWithUniqueID(
    platform::ipc::RequestFor<Library::kRemovePassWithUniqueID> request, const std::string& uniqueID,
    const std::string& reason) {
  if (!awaitReady()) return request.refuse(kHeldBackText);
  serverLog().log("Notice: The pass library removes %@ (%@)", uniqueID, reason);
  auto device = environment_.currentDevice ? environment_.currentDevice() : std::nullopt;
  if (!device) return request.fail(quenbyError("No paired device"));
  // removeLocally builds a path from the ID before the database gets to check it, so an invalid ID
  // has to be turned away here.
  if (!pp::ZQBIsValidUniqueID(uniqueID)) return request.fail(quenbyError("Invalid unique ID"));
  // A card that is not in the store gives no error, so asking twice for the same removal succeeds
  // twice.
  request.replyError(removeLocally(uniqueID, device->pairingID));
}

// Serves both library variants. An unknown card and a server that is not set up give the same
// empty reply.
void ZQDCompanionServer::answerContentForUniqueID(platform::ipc::RequestFor<Library::kGetContentForUniqueID> request,
                                                  const std::string& uniqueID, bool allAccess) {
  auto pass = awaitReady() ? libraryPass(uniqueID) : nullptr;
  if (!pass) return request.reply(std::nullopt);
  Dictionary content = pass->content();
  // Removed from this copy of the content; the pass itself keeps its applets.
  // answerDataForBundleResource withholds the matching file, and without that the same field could
  // be read there.
  if (!allAccess) content.erase(kPaymentApplicationsField);
  // The card as the wrist device last reported its transit applet.
  if (auto state = felicaState(uniqueID)) content.set(pp::kZQBPassInfoAppletStateKey, Value(*state));
  request.reply(std::move(content));
}

void ZQDCompanionServer::onLibraryGetContentForUniqueID(
    platform::ipc::RequestFor<Library::kGetContentForUniqueID> request, const std::string& uniqueID) {
  answerContentForUniqueID(std::move(request), uniqueID, true);
}

void ZQDCompanionServer::onRestrictedGetContentForUniqueID(
    platform::ipc::RequestFor<Library::kGetContentForUniqueID> request, const std::string& uniqueID) {
  answerContentForUniqueID(std::move(request), uniqueID, false);
}

void ZQDCompanionServer::onLibraryGetImageSetForUniqueID(
    platform::ipc::RequestFor<Library::kGetImageSetForUniqueID> request, const std::string& uniqueID,
    std::int64_t type) {
  // A card that is missing and a card without images of this type both end in an empty reply.
  auto pass = awaitReady() ? libraryPass(uniqueID) : nullptr;
  auto images = pass ? pass->imageSet(type) : std::nullopt;
  if (!images) return request.reply(std::nullopt);
  Dictionary set;
  // images is a local copy, so the bytes can be moved out of it and need not be copied once more.
  for (auto& [name, bytes] : *images) set.set(name, Value(std::move(bytes)));
  request.reply(std::move(set));
}

// The file may be asked for with its whole name and no extension, or with name and extension
// apart, so both spellings are compared. The restricted refusal comes before the wait and the
// lookup, and it looks just like a file that does not exist.
void ZQDCompanionServer::answerDataForBundleResource(
    platform::ipc::RequestFor<Library::kGetDataForBundleResource> request, const std::string& name,
    const std::string& extension, const std::string& uniqueID, bool allAccess) {
  // The card's fields name its applets; others read them as content.
  const bool passFile =
      extension.empty() ? name == pp::kZQBPassFileName : name + "." + extension == pp::kZQBPassFileName;
  if (!allAccess && passFile) return request.reply(std::nullopt);
  auto pass = awaitReady() ? libraryPass(uniqueID) : nullptr;
  request.reply(pass ? pass->dataForBundleResource(name, extension) : std::nullopt);
}

void ZQDCompanionServer::onLibraryGetDataForBundleResource(
    platform::ipc::RequestFor<Library::kGetDataForBundleResource> request, const std::string& name,
    const std::string& extension, const std::string& uniqueID) {
  answerDataForBundleResource(std::move(request), name, extension, uniqueID, true);
}

void ZQDCompanionServer::onRestrictedGetDataForBundleResource(
    platform::ipc::RequestFor<Library::kGetDataForBundleResource> request, const std::string& name,
    const std::string& extension, const std::string& uniqueID) {
  answerDataForBundleResource(std::move(request), name, extension, uniqueID, false);
}

void ZQDCompanionServer::onLibrarySubmitVerificationCode(
    platform::ipc::RequestFor<Library::kSubmitVerificationCode> request, const std::string& code, const Dictionary& data,
    const std::string& uniqueID) {
  if (!awaitReady()) return request.refuse(kHeldBackText);
  // The reply carries two things: an error when the code could not be submitted, and a flag that
  // tells whether the card counts as verified. No error together with false is a normal answer.
  submitVerificationCode(code, data, uniqueID, [request](std::optional<platform::Error> error, bool verified) {
    request.replyError(error, verified);
  });
}

// Replaces a stored card and does not add one. The card is looked up by its type and serial
// number, and without a match the reply is false and the store stays as it is.
void ZQDCompanionServer::onLibraryReplacePassWithPassData(
    platform::ipc::RequestFor<Library::kReplacePassWithPassData> request, const platform::Data& data) {
  if (!awaitReady()) return request.refuse(kHeldBackText);
  auto pass = pp::ZQBPass::unarchive(data);
  if (!pass.ok()) {
    serverLog().error("Error: Cannot replace pass: pass cannot be instantiated from data.");
    return request.reply(false);
  }
  auto held = libraryPassWithTypeAndSerial((*pass)->passTypeIdentifier(), (*pass)->serialNumber());
  if (!held) return request.reply(false);
  // Under another ID it would be a second card beside the one it replaces.
  if (held->uniqueID() != (*pass)->uniqueID()) {
    serverLog().error("Error: Not replacing %@ with a pass stored as %@", held->uniqueID(), (*pass)->uniqueID());
    return request.reply(false);
  }
  // Goes through the same save as an addition. As the ID is equal, the database overwrites the
  // held bundle and reports an update, or writes nothing when the content is the same.
  addLibraryPasses({*pass});
  request.reply(true);
}

void ZQDCompanionServer::onLibraryAddPassesWithData(platform::ipc::RequestFor<Library::kAddPassesWithData> request,
                                                    const std::vector<platform::Data>& data) {
  if (!awaitReady()) return request.refuse(kHeldBackText);
  std::vector<std::shared_ptr<pp::ZQBPass>> passes;
  // Items are taken one by one: data that gives no pass is logged and skipped, and the rest of the
  // list is still added.
  for (const auto& datum : data) {
    auto pass = pp::ZQBPass::unarchive(datum);
    if (!pass.ok()) {
      serverLog().error("Error: Cannot add pass: pass cannot be instantiated from data.");
      continue;
    }
    passes.push_back(*pass);
  }
  addLibraryPasses(passes);
  request.reply(std::uint64_t{0});
}

void ZQDCompanionServer::onLibraryGetPassesAndCatalogOfPassTypes(
    platform::ipc::RequestFor<Library::kGetPassesAndCatalogOfPassTypes> request, std::uint64_t mask, bool) {
  // The mask may combine several types, so it is tested for the payment bit and not for equality.
  // A mask of 0 passes as well and gets the cards. Any other mask without the payment bit gets an
  // empty list, without waiting for the set-up.
  if (mask != 0 && (mask & pp::kQBPassTypePayment) == 0) {
    return request.reply(std::vector<Dictionary>{}, std::nullopt);
  }
  request.reply(awaitReady() ? preparedForLibraryClient(libraryPasses()) : std::vector<Dictionary>{}, std::nullopt);
}

void ZQDCompanionServer::onLibraryGetPassesOfType(platform::ipc::RequestFor<Library::kGetPassesOfType> request,
                                                  std::uint64_t type) {
  // Here the type is a single value and must be equal. Another type gets no list at all, whereas a
  // server that is not set up yet gives an empty one.
  if (type != pp::kQBPassTypePayment) return request.reply(std::nullopt);
  request.reply(awaitReady() ? preparedForLibraryClient(libraryPasses()) : std::vector<Dictionary>{});
}

void ZQDCompanionServer::onLibraryGetPassWithPassTypeID(
    platform::ipc::RequestFor<Library::kGetPassWithPassTypeID> request, const std::string& type,
    const std::string& serial) {
  auto pass = awaitReady() ? libraryPassWithTypeAndSerial(type, serial) : nullptr;
  // describe does not include the state of the transit applet. preparedForLibraryClient adds it,
  // so this way of finding a card gives the same fields as the lookup by unique ID.
  request.reply(pass ? std::optional<Dictionary>(preparedForLibraryClient(describe(*pass))) : std::nullopt);
}

void ZQDCompanionServer::onLibraryGetManifestHashAndSettings(
    platform::ipc::RequestFor<Library::kGetManifestHashAndSettings> request, const std::string& type,
    const std::string& serial) {
  auto pass = awaitReady() ? libraryPassWithTypeAndSerial(type, serial) : nullptr;
  // A card on the wrist device has no settings of its own on the phone.
  request.reply(pass ? std::optional<platform::Data>(pass->manifestHash()) : std::nullopt, std::uint64_t{0});
}

void ZQDCompanionServer::onLibraryCanAddFelicaPass(platform::ipc::RequestFor<Library::kCanAddFelicaPass> request) {
  request.reply(awaitReady() && canAddFelicaPass());
}

void ZQDCompanionServer::onLibraryExpressFelicaTransitPass(
    platform::ipc::RequestFor<Library::kExpressFelicaTransitPass> request) {
  request.reply(awaitReady() ? preparedForLibraryClient(expressFelicaTransitPass()) : std::nullopt);
}

void ZQDCompanionServer::onLibraryPassWithFPANIdentifier(
    platform::ipc::RequestFor<Library::kPassWithFPANIdentifier> request, const std::string& fpan) {
  // A primary account number identifier is open to both library variants; the device account below
  // is not.
  request.reply(awaitReady() ? preparedForLibraryClient(libraryPassWithAccountIdentifier(fpan, false)) : std::nullopt);
}

// A device account names the wrist device's own applet: for clients with all access.
void ZQDCompanionServer::onLibraryPassWithDPANIdentifier(
    platform::ipc::RequestFor<Library::kPassWithDPANIdentifier> request, const std::string& dpan) {
  request.reply(awaitReady() ? libraryPassWithAccountIdentifier(dpan, true) : std::nullopt);
}

// Answers empty at once, without looking or waiting, so the reply does not depend on whether such
// a card exists.
void ZQDCompanionServer::onRestrictedPassWithDPANIdentifier(
    platform::ipc::RequestFor<Library::kPassWithDPANIdentifier> request, const std::string&) {
  request.reply(std::nullopt);
}

// Reads the stored bundles one after the other until one matches, so its cost grows with the
// number of cards. The IDs come sorted, which makes the first match the one with the smallest ID.
// A card that went or did not read since the listing gives null and is passed over.
std::shared_ptr<pp::ZQBPass> ZQDCompanionServer::libraryPassWithTypeAndSerial(const std::string& passTypeIdentifier,
                                                                              const std::string& serialNumber) const {
  auto database = currentDatabase();
  if (!database) return nullptr;
  for (const auto& id : database->uniqueIDs()) {
    auto pass = database->paymentPassWithUniqueID(id);
    if (pass && pass->passTypeIdentifier() == passTypeIdentifier && pass->serialNumber() == serialNumber) return pass;
  }
  return nullptr;
}

// Returns how many passes were written, which can be fewer than were given. Of three passes, one
// no payment pass, one stored already with the same content and one new, the result is 1. A
// failure is logged and does not stop the passes after it.
std::size_t ZQDCompanionServer::addLibraryPasses(const std::vector<std::shared_ptr<pp::ZQBPass>>& passes) {
  auto database = currentDatabase();
  std::size_t saved = 0;
  for (const auto& pass : passes) {
    // Only cards go to the wrist device's store; other passes belong to the phone's library.
    if (!pass->isPaymentPass()) continue;
    if (!database) {
      serverLog().error("Error: No paired device to keep the payment pass %@ for", pass->uniqueID());
      continue;
    }
    auto stored = database->savePaymentPass(pass);
    if (!stored.ok()) {
      serverLog().error("Error: Could not save payment pass %@: %@", pass->uniqueID(), stored.error());
    } else if (*stored) {
      // True means written and false means that the store held the same card already; neither is
      // an error, but only the first counts.
      ++saved;
    }
  }
  return saved;
}

// Searches the mirror of the wrist device's payments for the account and then gives the card as
// the phone's store has it. A device account belongs to a single applet, so all applets of a card
// are compared; the primary account belongs to the card as a whole.
std::optional<Dictionary> ZQDCompanionServer::libraryPassWithAccountIdentifier(const std::string& identifier,
                                                                              bool deviceAccount) const {
  auto mirror = environment_.kivraDatabase ? environment_.kivraDatabase() : nullptr;
  // An empty identifier is no search: it would match a card whose own identifier is empty.
  if (!mirror || identifier.empty()) return std::nullopt;
  for (const auto& id : mirror->uniqueIDs()) {
    auto pass = mirror->passForUniqueID(id);
    if (!pass || !pass->isPaymentPass()) continue;
    bool matches = false;
    if (deviceAccount) {
      for (const auto& aid : pass->paymentApplicationIdentifiers()) {
        if (pass->deviceAccountIdentifierForAID(aid) == identifier) matches = true;
      }
    } else {
      matches = pass->primaryAccountIdentifier() == identifier;
    }
    // The card as the phone stores it; one the mirror still lists but the store lost is none.
    if (matches) return paymentPassWithUniqueID(id);
  }
  return std::nullopt;
}

// With no hook to ask the device, the capability counts as missing.
bool ZQDCompanionServer::canAddFelicaPass() const {
  return environment_.deviceSupportsCapability && environment_.deviceSupportsCapability(kZQBFelicaCapability);
}

// The ID comes from the settings shared with the wrist device and may name a card that the store
// no longer has; the lookup then gives nothing. A value that is no string is treated as no card.
std::optional<Dictionary> ZQDCompanionServer::expressFelicaTransitPass() const {
  auto domain = defaultsDomain();
  if (!domain) return std::nullopt;
  (void)domain->synchronize();
  const Value value = domain->copyValue(ZQBExpressFelicaTransitPaymentPassUniqueIDDefault);
  const std::string* id = value.asString();
  return id ? paymentPassWithUniqueID(*id) : std::nullopt;
}

std::shared_ptr<pp::ZQBPass> ZQDCompanionServer::libraryPass(const std::string& uniqueID) const {
  auto database = currentDatabase();
  return database ? database->paymentPassWithUniqueID(uniqueID) : nullptr;
}

// The completion gets an error or a verdict. The checks run in order, first the card, then a
// paired device, then a service to send to, so the error names the first thing that is missing,
// and the code is not passed on before all of them hold.
void ZQDCompanionServer::submitVerificationCode(const std::string& code, const Dictionary& verificationData,
                                                const std::string& uniqueID,
                                                std::function<void(std::optional<platform::Error>, bool)> completion) {
  // The code is the user's secret with the card's issuer: it goes to the payment service only.
  auto pass = libraryPass(uniqueID);
  if (!pass || !pass->isPaymentPass()) {
    serverLog().error("Error: Cannot verify %@: no such payment pass", uniqueID);
    return completion(platform::Error(pp::kZQBErrorDomain, pp::kZQBErrorNotAPaymentPass), false);
  }
  // hasDevices, when it is supplied, decides alone; otherwise a current device is required. The
  // two can differ when devices are paired but none is current.
  const bool devices = environment_.hasDevices ? environment_.hasDevices()
                                               : environment_.currentDevice && environment_.currentDevice();
  if (!devices) {
    serverLog().error("Error: Cannot verify %@: no paired device", uniqueID);
    return completion(platform::Error(pp::kZQBErrorDomain, pp::kZQBErrorNoPairedDevice), false);
  }
  // One wrapper for both routes. A result of 1 gives no error and true; a result of 2 gives no
  // error and false; a failed submission gives its error and false.
  auto answered = [completion](platform::Result<std::int64_t> result) {
    if (!result.ok()) return completion(result.error(), false);
    completion(std::nullopt, *result == 1);
  };
  if (environment_.submitVerificationCode) {
    return environment_.submitVerificationCode(code, verificationData, uniqueID, std::move(answered));
  }
  if (!environment_.remoteAdmin) {
    return answered(platform::Error::withDescription(pp::kZQBErrorDomain, pp::kZQBErrorNoPairedDevice,
                                                     "No payment service acts for the wrist device"));
  }
  environment_.remoteAdmin->submitVerificationCode(code, verificationData, uniqueID, std::move(answered));
}

// The test for the connection is passed in with the client, so that the list can be cleaned
// without knowing what kind of connection is behind it.
void ZQDCompanionServer::addLibraryClient(LibraryClient client, std::function<bool()> connected) {
  std::lock_guard lock(libraryClientsMutex_);
  libraryClients_.push_back(ConnectedLibraryClient{std::move(client), std::move(connected)});
}

// Tells library clients of a change to a card. Changes for a device that is not the current one
// are left out, because the library shows the current device's cards. A null pass, as after the
// removal of a bundle that did not read, cannot be described and is left out too.
void ZQDCompanionServer::notePaymentPassChange(const std::string& pairingID, ZQDPaymentPassChange change,
                                               const std::shared_ptr<pp::ZQBPass>& pass) {
  if (!pass || !isCurrentPairing(pairingID)) return;
  // Made from the pass that was handed in and not looked up by ID: after a removal the store has
  // nothing left to look up. It is built before the lock is taken, as it may query the mirror.
  const Dictionary description = preparedForLibraryClient(describe(*pass));
  using Events = pp::QDPassLibraryClientInterface;
  std::lock_guard lock(libraryClientsMutex_);
  // Closed connections are dropped here, when there is something to send, as nothing reports the
  // closing itself.
  std::erase_if(libraryClients_, [](const ConnectedLibraryClient& client) { return !client.connected(); });
  for (const auto& client : libraryClients_) {
    switch (change) {
      case ZQDPaymentPassChange::Added: client.client.send(Events::kPassAdded, description); break;
      case ZQDPaymentPassChange::Updated: client.client.send(Events::kPassUpdated, description); break;
      case ZQDPaymentPassChange::Removed: client.client.send(Events::kPassRemoved, description); break;
    }
  }
}

template <class Send>
void ZQDCompanionServer::tellServerClients(const Send& send) {
  // The list is cleaned and copied under the lock, and the sending happens after it is released.
  // New connections can then be accepted while events go out, and a client added meanwhile gets
  // the next event.
  std::vector<ConnectedServerClient> clients;
  {
    std::lock_guard lock(serverClientsMutex_);
    std::erase_if(activeConnections_, [](const ConnectedServerClient& client) { return !client.connected(); });
    clients = activeConnections_;
  }
  for (const auto& client : clients) send(client.client);
}

void ZQDCompanionServer::notePaymentTransaction(const std::string& uniqueID, const Dictionary& transaction) {
  using Events = pp::ZQBCompanionServerClientInterface;
  tellServerClients([&](const ServerClient& client) { client.send(Events::kDidReceiveTransaction, uniqueID, transaction); });
}

void ZQDCompanionServer::notePaymentTransactionRemoved(const std::string& uniqueID, const std::string& identifier) {
  using Events = pp::ZQBCompanionServerClientInterface;
  tellServerClients([&](const ServerClient& client) { client.send(Events::kDidRemoveTransaction, uniqueID, identifier); });
}

// Goes from IDs to descriptions and drops an ID whose card does not read, as the store lists such
// cards by their directory name alone.
std::vector<Dictionary> ZQDCompanionServer::libraryPasses() const {
  std::vector<Dictionary> passes;
  for (const auto& id : paymentPassUniqueIDs()) {
    if (auto pass = paymentPassWithUniqueID(id)) passes.push_back(std::move(*pass));
  }
  return passes;
}

// The stored ID is not checked against the store when it is read, so the lookup may come back
// empty; that counts as having no default card.
std::optional<Dictionary> ZQDCompanionServer::defaultPaymentPass() const {
  auto id = defaultCard();
  return id ? paymentPassWithUniqueID(*id) : std::nullopt;
}

void ZQDCompanionServer::noteWatchOfferDisplayed(const std::string& uniqueID) {
  serverLog().log("Notice: Watch offer displayed for payment pass %@", uniqueID);
  if (environment_.noteOfferDisplayed) environment_.noteOfferDisplayed(uniqueID);
}

// Opens the companion app and leaves the completion waiting until the app reports its preflight. A
// completion is called early only when the ID is unusable or the app could not be opened. Both
// errors carry the general text meant for the user, and the second has the cause inside.
void ZQDCompanionServer::beginProvisioningFromWatchOffer(const std::optional<std::string>& uniqueID,
                                                         ProvisioningCompletion completion) {
  // The ID goes into the app's URL: one that is no pass ID is no card to set up.
  if (!uniqueID || !pp::ZQBIsValidUniqueID(*uniqueID)) {
    serverLog().error("Error: Cannot begin provisioning from a watch offer without a payment pass");
    return completion(displayableError(std::nullopt), false);
  }
  serverLog().log("Notice: Beginning provisioning from a watch offer for %@", *uniqueID);
  const Dictionary options{{platform::apps::RHVOpenApplicationOptionKeyActivateSuspended, Value(true)},
                           {platform::apps::RHVOpenApplicationOptionKeyPayloadURL,
                            Value(pp::ZQBWatchProvisioningURLForPaymentPass(*uniqueID))}};
  // The app answers later, and the waiting list belongs to the server, so the callback keeps the
  // server alive.
  auto self = shared_from_this();
  auto opened = [self, completion](std::optional<platform::Error> error) {
    if (error) {
      serverLog().error("Error: Cannot open %@ to provision from a watch offer: %@",
                        std::string(pp::kZQBCompanionAppBundleIdentifier), *error);
      return completion(displayableError(error), false);
    }
    // Opening the app is only half the way. The completion is parked here and the client stays
    // unanswered until the preflight has a result.
    std::lock_guard lock(self->watchOfferMutex_);
    self->watchOfferProvisioningCompletionHandlers_.push_back(completion);
  };
  // The hook takes the place of the system service when the environment supplies one; both get the
  // same options and the same callback.
  if (environment_.openApplication) {
    return environment_.openApplication(pp::kZQBCompanionAppBundleIdentifier, options, std::move(opened));
  }
  platform::apps::RHVSystemService::sharedService()->openApplication(
      pp::kZQBCompanionAppBundleIdentifier, options,
      [opened = std::move(opened)](const std::optional<platform::Error>& error) { opened(error); });
}

// Ends every waiting request with the one result reported. With two requests waiting and a report
// of false with the text "declined", both get an error of that description and false. With none
// waiting, the report is just logged.
void ZQDCompanionServer::noteProvisioningPreflightComplete(bool success, const std::optional<std::string>& error) {
  serverLog().log("Notice: Provisioning preflight complete: %@ %@", std::string(success ? "success" : "failure"),
                  error.value_or(""));
  std::vector<ProvisioningCompletion> waiting;
  {
    std::lock_guard lock(watchOfferMutex_);
    // The swap empties the list, so no completion runs twice. They are called after the lock is
    // released, because one of them may start another provisioning, which takes the same lock.
    waiting.swap(watchOfferProvisioningCompletionHandlers_);
  }
  const std::optional<platform::Error> failure = error ? std::optional(quenbyError(*error)) : std::nullopt;
  for (const auto& completion : waiting) completion(failure, success);
}

// False when there is no current device, so callers that guard a change with it refuse in that
// case too.
bool ZQDCompanionServer::isCurrentPairing(const std::string& pairingID) const {
  auto current = environment_.currentDevice ? environment_.currentDevice() : std::nullopt;
  return current && current->pairingID == pairingID;
}

fs::path ZQDCompanionServer::peerPaymentPath(PeerPaymentItem item) const {
  const fs::path directory = environment_.peerPaymentDirectory.value_or(pp::ZQBHomeDirectoryPath());
  return directory / (item == PeerPaymentItem::Account ? "PeerPaymentAccount.plist" : "PeerPaymentWebServiceContext.plist");
}

// Returns no value on success and the error otherwise. The value is encoded before the lock is
// taken, so that the lock covers the file work alone, and state that cannot be encoded does not
// touch the stored file.
std::optional<platform::Error> ZQDCompanionServer::setPeerPaymentItem(PeerPaymentItem item, const Dictionary& value,
                                                                      const std::string& pairingID) {
  const char* what = item == PeerPaymentItem::Account ? "peer-payment account" : "peer-payment web service context";
  // One file serves the current pairing: another device's state would overwrite it.
  if (!isCurrentPairing(pairingID)) {
    serverLog().log("Warning: Not storing the %@ of pairing %@, which is not the current one", std::string(what),
                    pairingID);
    return quenbyError("Pairing ID doesn't match");
  }
  auto bytes = platform::plist::encode(Value(value), platform::plist::Format::Binary);
  if (!bytes.ok()) return bytes.error();
  const fs::path path = peerPaymentPath(item);
  {
    std::lock_guard lock(peerPaymentMutex_);
    (void)platform::files::createDirectory(path.parent_path(), platform::files::Intermediates::Create);
    // The file is replaced in one step, and its protection class makes it unreadable until the
    // first unlock after a start. That suits the handlers, which wait for the set-up before they
    // read it.
    auto written = platform::files::writeAtomically(path, *bytes,
                                                    platform::files::DataProtection::CompleteUntilFirstUserAuthentication);
    if (!written.ok()) {
      serverLog().error("Error: Cannot store the %@: %@", std::string(what), written.error());
      return written.error();
    }
  }
  serverLog().log("Notice: Stored the %@", std::string(what));
  // Posted after the file is in place and the lock is free, so a listener that reads the state on
  // this signal finds the new one.
  platform::notify::post(item == PeerPaymentItem::Account ? pp::ZQBPeerPaymentAccountChangedKarstNotification
                                                          : pp::ZQBSharedPeerPaymentWebServiceChangedKarstNotification);
  return std::nullopt;
}

std::optional<Dictionary> ZQDCompanionServer::peerPaymentItem(PeerPaymentItem item, const std::string& pairingID) const {
  if (!isCurrentPairing(pairingID)) {
    serverLog().error("Error: No peer-payment state for pairing %@, which is not the current one", pairingID);
    return std::nullopt;
  }
  std::lock_guard lock(peerPaymentMutex_);
  // A file that does not open, as before anything was stored, gives none without a log line. A
  // file that opens but does not decode is logged, since state was stored and cannot be used.
  auto bytes = platform::files::readFile(peerPaymentPath(item));
  if (!bytes.ok()) return std::nullopt;
  auto value = platform::plist::decode(*bytes);
  if (!value.ok() || !value->asDictionary()) {
    serverLog().error("Error: The stored peer-payment state does not read");
    return std::nullopt;
  }
  return *value->asDictionary();
}

// Looks up the device on every call, so a change of the paired device takes effect with the next
// request. Null means that no device is current. databaseFor is called without a test, so the
// environment has to supply it.
std::shared_ptr<ZQDCompanionPaymentPassDatabase> ZQDCompanionServer::currentDatabase() const {
  auto device = environment_.currentDevice ? environment_.currentDevice() : std::nullopt;
  if (!device) return nullptr;
  return environment_.databaseFor(device->pairingID);
}

std::set<std::string> ZQDCompanionServer::paymentPassUniqueIDs() const {
  auto database = currentDatabase();
  return database ? database->uniqueIDs() : std::set<std::string>{};
}

// Joins two sources: the card itself from the phone's store, and the state of its transit applet
// from the mirror when there is one.
std::optional<Dictionary> ZQDCompanionServer::paymentPassWithUniqueID(const std::string& uniqueID) const {
  auto database = currentDatabase();
  auto pass = database ? database->paymentPassWithUniqueID(uniqueID) : nullptr;
  if (!pass) return std::nullopt;
  Dictionary description = describe(*pass);
  if (auto state = felicaState(uniqueID)) description.set(pp::kZQBPassInfoAppletStateKey, Value(*state));
  return description;
}

std::vector<Dictionary> ZQDCompanionServer::paymentPassesWithPrimaryAccountIdentifier(const std::string& identifier) const {
  std::vector<Dictionary> found;
  auto identifiers = environment_.secureElementIdentifiers ? environment_.secureElementIdentifiers() : std::nullopt;
  auto database = currentDatabase();
  // Only the presence of secure element identifiers matters here, not their values: without them
  // the wrist device's accounts are taken as unknown and no card is matched.
  if (!identifiers || identifiers->empty() || !database) {
    serverLog().log("Notice: No secure element identifiers of the wrist device; no card has account %@", identifier);
    return found;
  }
  for (const auto& uniqueID : database->uniqueIDs()) {
    auto pass = database->paymentPassWithUniqueID(uniqueID);
    if (!pass || pass->primaryAccountIdentifier() != identifier) continue;
    // Looked up a second time to get the description with the applet state. The card may have been
    // removed since the first read, so the result is tested again.
    if (auto description = paymentPassWithUniqueID(uniqueID)) found.push_back(std::move(*description));
  }
  return found;
}

std::optional<Dictionary> ZQDCompanionServer::paymentPassWithDeviceAccountIdentifier(const std::string& identifier) const {
  auto identifiers = environment_.secureElementIdentifiers ? environment_.secureElementIdentifiers() : std::nullopt;
  auto database = currentDatabase();
  if (!identifiers || identifiers->empty() || !database) {
    serverLog().log("Notice: No secure element identifiers of the wrist device; no card has device account %@", identifier);
    return std::nullopt;
  }
  for (const auto& uniqueID : database->uniqueIDs()) {
    auto pass = database->paymentPassWithUniqueID(uniqueID);
    if (!pass) continue;
    // One card can have several applets, each with its own device account, so all are compared.
    // The first card with a match is returned.
    for (const auto& aid : pass->paymentApplicationIdentifiers()) {
      if (pass->deviceAccountIdentifierForAID(aid) == identifier) return paymentPassWithUniqueID(uniqueID);
    }
  }
  return std::nullopt;
}

std::vector<Dictionary> ZQDCompanionServer::transactionsForPaymentPass(const std::string& uniqueID, std::int64_t limit) const {
  std::vector<Dictionary> transactions;
  auto mirror = environment_.kivraDatabase ? environment_.kivraDatabase() : nullptr;
  if (!mirror) return transactions;
  std::optional<std::size_t> most;
  // A limit of 20 asks the mirror for at most 20 payments. Zero or a negative limit leaves the
  // value unset, which passes no limit on; converted directly, -1 would become a huge unsigned
  // number.
  if (limit > 0) most = static_cast<std::size_t>(limit);
  for (const auto& transaction : mirror->transactionsForPassWithUniqueID(uniqueID, most)) {
    transactions.push_back(transaction.dictionary());
  }
  serverLog().log("Notice: %@ transactions of %@", std::to_string(transactions.size()), uniqueID);
  return transactions;
}

// Deletes on the phone first and then has the wrist device informed. If the mirror cannot delete
// the payment, the wrist device is not told, so the two do not drift apart. The client gets a
// general text, while the cause goes to the log.
std::optional<platform::Error> ZQDCompanionServer::deletePaymentTransaction(const std::string& identifier,
                                                                           const std::string& uniqueID,
                                                                           const std::string& pairingID) {
  serverLog().log("Notice: Deleting transaction %{public}@ of %@", identifier, uniqueID);
  if (!isCurrentPairing(pairingID)) {
    serverLog().log("Warning: Not deleting a transaction of pairing %@, which is not the current one", pairingID);
    return quenbyError("PairingID does not match current Pairing ID");
  }
  auto mirror = environment_.kivraDatabase ? environment_.kivraDatabase() : nullptr;
  if (!mirror) return quenbyError("The wrist device's payments are not available");
  if (auto removed = mirror->removeTransactionWithIdentifier(identifier, uniqueID); !removed.ok()) {
    serverLog().error("Error: Could not delete transaction %{public}@: %@", identifier, removed.error());
    return quenbyError("The payment could not be deleted");
  }
  if (environment_.remoteAdmin) environment_.remoteAdmin->handleDeletePaymentTransaction(identifier, uniqueID);
  return std::nullopt;
}

std::optional<std::string> ZQDCompanionServer::felicaState(const std::string& uniqueID) const {
  auto mirror = environment_.kivraDatabase ? environment_.kivraDatabase() : nullptr;
  return mirror ? mirror->felicaTransitAppletStateForPassWithUniqueID(uniqueID) : std::nullopt;
}

// Makes a description usable for a client of the library service: it adds the applet state, marks
// the card as remote and names the service and the device it comes from.
Dictionary ZQDCompanionServer::preparedForLibraryClient(Dictionary pass) const {
  // The card as the wrist device last reported its transit applet, whichever lookup found it.
  if (!pass.contains(pp::kZQBPassInfoAppletStateKey)) {
    if (auto state = felicaState(pass.get(pp::kZQBPassInfoUniqueIDKey).stringValue())) {
      pass.set(pp::kZQBPassInfoAppletStateKey, Value(*state));
    }
  }
  // The client's later requests for the card's content, images and files come back here.
  pass.set(pp::kZQBPassInfoRemotePassKey, Value(true));
  pass.set(pp::kZQBPassInfoPassLibraryServiceNameKey, Value(pp::QBCompanionWatchPassLibraryMachServiceName));
  auto device = environment_.currentDevice ? environment_.currentDevice() : std::nullopt;
  if (device && device->name) pass.set(pp::kZQBPassInfoDeviceNameKey, Value(*device->name));
  return pass;
}

std::optional<Dictionary> ZQDCompanionServer::preparedForLibraryClient(std::optional<Dictionary> pass) const {
  if (!pass) return std::nullopt;
  // Moving the inner value out selects the overload for a Dictionary. Passing the optional itself
  // would call this method again without end.
  return preparedForLibraryClient(std::move(*pass));
}

std::vector<Dictionary> ZQDCompanionServer::preparedForLibraryClient(std::vector<Dictionary> passes) const {
  for (auto& pass : passes) pass = preparedForLibraryClient(std::move(pass));
  return passes;
}

// The basic fields that depend on the pass alone. The manifest hash is given as hexadecimal text
// here, while onLibraryGetManifestHashAndSettings replies with the raw bytes.
Dictionary ZQDCompanionServer::describe(const pp::ZQBPass& pass) {
  return Dictionary{{pp::kZQBPassInfoUniqueIDKey, Value(pass.uniqueID())},
                    {pp::kZQBPassInfoDescriptionKey, Value(pass.localizedDescription())},
                    {pp::kZQBPassInfoPassTypeIdentifierKey, Value(pass.passTypeIdentifier())},
                    {pp::kZQBPassInfoSerialNumberKey, Value(pass.serialNumber())},
                    {pp::kZQBPassInfoManifestHashKey, Value(platform::hexString(pass.manifestHash()))}};
}

// Picks the store by pairing ID. The current device's store is taken directly. For another ID the
// device must be known as paired or, while no device is current, be the one being set up. Anything
// else is refused, so that no store is opened for a device that has gone.
bool ZQDCompanionServer::savePaymentPassAtURL(const std::string& path, const std::string& uniqueID,
                                              const std::string& pairingID) {
  serverLog().log("Notice: Saving payment pass %@ for pairing %@", uniqueID, pairingID);
  auto current = environment_.currentDevice ? environment_.currentDevice() : std::nullopt;
  const bool isCurrent = current && current->pairingID == pairingID;
  std::shared_ptr<ZQDCompanionPaymentPassDatabase> target;
  if (isCurrent) {
    target = environment_.databaseFor(pairingID);
  } else {
    serverLog().log("Warning: Saving a payment pass for pairing %@, which is not the current one", pairingID);
    auto device = environment_.deviceWithPairingID ? environment_.deviceWithPairingID(pairingID) : std::nullopt;
    // A card the set-up adds for the watch it is setting up waits in that watch's store
    // until the watch is paired.
    if (!device && !current && environment_.deviceBeingSetUp) {
      device = environment_.deviceBeingSetUp();
      // The device being set up is accepted only for its own pairing ID; a request with another ID
      // gets no store.
      if (device && device->pairingID != pairingID) device.reset();
    }
    if (device) target = environment_.databaseFor(device->pairingID);
  }
  if (!target) {
    serverLog().error("Error: The device of pairing %@ is no longer paired; not saving %@", pairingID, uniqueID);
    return false;
  }
  // Spans the look at the store, the save and the choice of the default card, so two first saves
  // at once cannot both find the store empty. storeDefaultCard takes the same lock again further
  // down.
  std::lock_guard lock(defaultMutex_);
  // Has to be read before the save, which ends the state it asks about. Saving "card-1" into the
  // current device's empty store makes it the default card; saving "card-2" after it leaves the
  // default at "card-1". A save for a device that is not current does not touch the default.
  const bool heldNone = target->uniqueIDs().empty();
  const bool saved = target->savePaymentPassAtURL(path, uniqueID).ok();
  if (saved && isCurrent && heldNone && !target->uniqueIDs().empty()) return setDefaultCard(uniqueID);
  return saved;
}

// Removes a card for the current device in one of two ways. Without remote confirmation the
// phone's copy goes at once. With it the wrist device is asked first, and the phone's copy goes
// only after it has agreed, so the phone does not hide a card that still pays on the wrist.
void ZQDCompanionServer::removePaymentPass(const std::string& uniqueID, const std::string& pairingID,
                                           bool requireRemoteConfirmation, ErrorCompletion completion) {
  serverLog().log("Notice: Removing payment pass %@ for pairing %@", uniqueID, pairingID);
  auto current = environment_.currentDevice ? environment_.currentDevice() : std::nullopt;
  if (!current || current->pairingID != pairingID) {
    serverLog().log("Warning: Not removing %@: pairing %@ is not the current one", uniqueID, pairingID);
    return completion(quenbyError("Pairing ID doesn't match"));
  }
  if (!pp::ZQBIsValidUniqueID(uniqueID)) return completion(quenbyError("Invalid unique ID"));
  if (!requireRemoteConfirmation) return finishRemoval(uniqueID, removeLocally(uniqueID, pairingID), true, completion);
  auto admin = environment_.remoteAdmin;
  // Not being connected is known before anything was tried. The false below chooses the alert that
  // says the device is not nearby.
  if (!admin || !admin->isKivraConnected()) {
    serverLog().error("Error: Cannot remove %@ from the wrist device: Watch not connected", uniqueID);
    return finishRemoval(uniqueID, quenbyError("Watch not connected"), false, completion);
  }
  auto self = shared_from_this();
  // The answer may come much later, so the server is kept alive until then. The local removal uses
  // the pairing ID of the request and not whichever device is current when the answer arrives.
  admin->handleDeletionForPaymentPassWithUniqueID(uniqueID, [self, uniqueID, pairingID, completion](
                                                                std::optional<platform::Error> error) {
    if (error) {
      serverLog().error("Error: The wrist device did not remove %@: %@", uniqueID, *error);
      return self->finishRemoval(uniqueID, error, true, completion);
    }
    self->finishRemoval(uniqueID, self->removeLocally(uniqueID, pairingID), true, completion);
  });
}

// The cards go first and the registration after them. The completion runs once the web service
// step has ended, even when that step failed, so a sign-out does not hang on the network.
void ZQDCompanionServer::handlePendingNimbraSignout(std::function<void()> completion) {
  serverLog().log("Notice: Handling pending Nimbra signout");
  removeEveryCard("the sign-out");
  unregisterWebService("the sign-out", std::move(completion));
}

// Acts only when the report names every stored card. With "card-1" and "card-2" held and only
// "card-1" named, "card-2" is left over and nothing is removed. With both named, and perhaps an
// unknown "card-9" too, nothing is left over and all cards go.
void ZQDCompanionServer::handlePreconditionNotMet(const std::vector<std::string>& uniqueIDs, bool shouldUnregister) {
  auto database = currentDatabase();
  const std::set<std::string> held = database ? database->uniqueIDs() : std::set<std::string>{};
  const std::set<std::string> named(uniqueIDs.begin(), uniqueIDs.end());
  std::vector<std::string> others;
  // set_difference needs sorted input, which is why both sides are sets and the named IDs are
  // copied into one first. It gives the IDs that are held and not named.
  std::set_difference(held.begin(), held.end(), named.begin(), named.end(), std::back_inserter(others));
  serverLog().log("Notice: Preconditions not met for %{public}@ cards named, %{public}@ held (unregister: %{public}@)",
                  std::to_string(named.size()), std::to_string(held.size()), std::string(shouldUnregister ? "yes" : "no"));
  // The report may be about some cards only: cards it does not name keep the wrist device
  // usable for payments, so nothing is taken.
  if (!others.empty()) {
    serverLog().log("Notice: Keeping every card: %{public}@ of them still meet their conditions", std::to_string(others.size()));
    return;
  }
  removeEveryCard("unmet conditions");
  if (shouldUnregister) unregisterWebService("unmet conditions", [] {});
}

// Works from a list of IDs taken at the start. A card that cannot be removed is logged, and the
// loop goes on with the next.
void ZQDCompanionServer::removeEveryCard(const char* why) {
  auto current = environment_.currentDevice ? environment_.currentDevice() : std::nullopt;
  auto database = current ? environment_.databaseFor(current->pairingID) : nullptr;
  if (!database) return;
  const auto ids = database->uniqueIDs();
  // Every card goes: no card left behind is told to the user as the new default.
  if (!ids.empty()) storeDefaultCard(std::nullopt, false);
  for (const auto& uniqueID : ids) {
    if (auto error = removeLocally(uniqueID, current->pairingID)) {
      serverLog().error("Error: Could not remove payment pass %@ for %@: %@", uniqueID, std::string(why), *error);
    }
  }
}

// Runs the completion in every case: after the service has answered, after it has failed, or at
// once when there is neither a hook nor an agent to ask.
void ZQDCompanionServer::unregisterWebService(const char* why, std::function<void()> completion) {
  // The payment service forgets this phone's registration for the wrist device; its failure
  // is the agent's to log, the caller's work goes on.
  auto done = [completion, why = std::string(why)](std::optional<platform::Error> error) {
    if (error) serverLog().error("Error: Unregistering the payment web service for %@ failed: %@", why, *error);
    completion();
  };
  if (environment_.pendingUnpairing) return environment_.pendingUnpairing(done);
  if (environment_.remoteAdmin) return environment_.remoteAdmin->handlePendingUnpairing(done);
  done(std::nullopt);
}

// Answers the client and, after a failure, shows the user an alert. The order is fixed: work out
// the title, then answer, then show it.
void ZQDCompanionServer::finishRemoval(const std::string& uniqueID, std::optional<platform::Error> error,
                                       bool attemptedOnWatch, const ErrorCompletion& completion) {
  // The card's name is read before the answer lets the client change anything.
  std::string title;
  if (error) {
    auto database = currentDatabase();
    auto pass = database ? database->paymentPassWithUniqueID(uniqueID) : nullptr;
    // Three titles: the device was not in reach, the removal failed for a card whose name is
    // known, or it failed for a card that can no longer be read. The first is chosen whether or
    // not the card has a name.
    title = !attemptedOnWatch ? pp::ZQBLocalizedString("REMOTE_DELETE_FAILED_TITLE_NOT_NEARBY")
            : pass            ? pp::ZQBLocalizedStringWithArgument("REMOTE_DELETE_FAILED_TITLE", pass->localizedDescription())
                              : pp::ZQBLocalizedString("REMOTE_DELETE_FAILED_TITLE_NO_CARD_NAME");
  }
  completion(error);
  if (error) presentAlert(title, pp::ZQBLocalizedString("REMOTE_DELETE_FAILED_MESSAGE"));
}

// Takes the card out of the phone's store and finds a new default when needed. A card that is not
// there counts as removed, so a repeated request is no error. The ID has to be checked by the
// caller, because it is made into a path here before the database sees it.
std::optional<platform::Error> ZQDCompanionServer::removeLocally(const std::string& uniqueID,
                                                                 const std::string& pairingID) {
  auto database = environment_.databaseFor(pairingID);
  if (!database) return quenbyError("No paired device");
  // Keeps the removal and the choice of a new default together, so a save or a default set by
  // another thread cannot come in between. The choice ends in storeDefaultCard, which takes this
  // lock again.
  std::lock_guard lock(defaultMutex_);
  std::error_code ec;
  if (!fs::exists(database->paymentPassDirectoryPath() / pp::ZQBPassBundle::bundleName(uniqueID), ec)) return std::nullopt;
  auto removed = database->removePaymentPassWithUniqueID(uniqueID);
  if (!removed.ok()) {
    // The card is still there, and so it stays the default card.
    serverLog().error("Error: Could not remove payment pass %@: %@", uniqueID, removed.error());
    return removed.error();
  }
  // Only the loss of the default card calls for a new one; removing another card leaves the
  // default and shows no alert.
  if (defaultCard() == uniqueID) selectNewDefaultCardAfterDeletionOf(uniqueID);
  return std::nullopt;
}

// Chooses by the date of addition. Take "a" without a date, "b" added on day 5 and "c" added on
// day 3: "a" is taken first because nothing is chosen yet, "b" replaces it because it has a date,
// and "c" replaces "b" because it is earlier.
void ZQDCompanionServer::selectNewDefaultCardAfterDeletionOf(const std::string& removedID) {
  auto database = currentDatabase();
  std::optional<std::string> choice;
  std::shared_ptr<pp::ZQBPass> chosen;
  std::optional<platform::Date> chosenDate;
  if (database) {
    const auto dates = database->ingestionDates();
    for (const auto& id : database->uniqueIDs()) {
      // Left out by ID as well, so the choice does not rest on the listing being without the
      // removed card.
      if (id == removedID) continue;
      auto pass = database->paymentPassWithUniqueID(id);
      // A private-label card pays at one merchant only: never the card for every payment.
      if (!pass || pass->isPrivateLabel()) continue;
      auto added = dates.find(id);
      const std::optional<platform::Date> date =
          added == dates.end() ? std::nullopt : std::optional<platform::Date>(added->second);
      // The earliest added card; of two added at once, the first by ID. A card without a
      // date of addition comes after every card with one.
      const bool earlier = !choice || (date && (!chosenDate || *date < *chosenDate));
      if (earlier) {
        choice = id;
        chosen = pass;
        chosenDate = date;
      }
    }
  }
  serverLog().log("Notice: New default card after removing %@: %@", removedID, choice.value_or("none"));
  if (!choice) {
    // Cards may remain (private label only); the removed card must not stay the default.
    storeDefaultCard(std::nullopt, false);
    return;
  }
  // Stored with the check on, so the chosen card has to be in the store at this moment too.
  storeDefaultCard(choice, true);
  presentAlert(pp::ZQBLocalizedStringWithArgument("DEFAULT_CARD_CHANGED_ALERT_TITLE_COMPANION", chosen->localizedDescription()),
               pp::ZQBLocalizedString("DEFAULT_CARD_CHANGED_ALERT_MESSAGE_COMPANION"));
}

void ZQDCompanionServer::presentAlert(const std::string& header, const std::string& message) const {
  if (environment_.presentAlert) return environment_.presentAlert(header, message);
  pp::ZQBPresentUserNotification(header, message);
}

// The card itself has to be readable before its preference is given, so an entry without a usable
// card is not reported.
std::optional<std::string> ZQDCompanionServer::defaultPaymentApplicationForPass(const std::string& uniqueID) const {
  auto database = currentDatabase();
  if (!database || !database->paymentPassWithUniqueID(uniqueID)) return std::nullopt;
  return database->preferredPaymentApplicationForPass(uniqueID);
}

// Asks the wrist device to switch and records on the phone only what the device confirms. The
// completion gets the card as it is stored afterwards, also after a failure, so the client can
// show the state that really holds; it gets nothing when there is no such card.
void ZQDCompanionServer::setDefaultPaymentApplication(const std::string& aid, const std::string& uniqueID,
                                                      std::function<void(std::optional<Dictionary>)> completion) {
  serverLog().log("Notice: Setting payment application %@ for %@", aid, uniqueID);
  auto database = currentDatabase();
  auto pass = database ? database->paymentPassWithUniqueID(uniqueID) : nullptr;
  auto self = shared_from_this();
  // Shared ending of all paths. The client is answered before the alert is shown. The pass from
  // the start is captured for its name, so the alert can still name a card that has been removed
  // in the meantime.
  auto finish = [self, uniqueID, pass, completion](bool success) {
    completion(self->paymentPassWithUniqueID(uniqueID));
    if (success) return;
    self->presentAlert(pp::ZQBLocalizedString("REMOTE_AID_SELECTION_FAILED_TITLE"),
                       pass ? pp::ZQBLocalizedStringWithArgument("REMOTE_AID_SELECTION_FAILED_MESSAGE",
                                                                  pass->localizedDescription())
                            : pp::ZQBLocalizedString("REMOTE_AID_SELECTION_FAILED_MESSAGE_NO_CARD_NAME"));
  };
  // Refused before the wrist device is contacted: an applet that the card does not have would be
  // no valid choice there either.
  if (!pass || !pass->paymentApplicationForAID(aid)) {
    serverLog().error("Error: %@ is no payment application of a stored card %@", aid, uniqueID);
    return finish(false);
  }
  auto admin = environment_.remoteAdmin;
  if (!admin || !admin->isKivraConnected()) {
    // The wrist device pays with what it has: the phone keeps showing that.
    serverLog().error("Error: Cannot change the payment application of %@: Watch not connected", uniqueID);
    return finish(false);
  }
  // The database is captured together with the card, so the preference goes into the store the
  // card was read from, even if another device has become current by the time the answer arrives.
  admin->handlePreferredAID(aid, uniqueID, [database, pass, uniqueID, finish](platform::Result<std::string> taken) {
    if (!taken.ok()) {
      serverLog().error("Error: The wrist device did not take payment application for %@: %@", uniqueID, taken.error());
      return finish(false);
    }
    // The device answers with the applet it has taken, which need not be the one asked for. That
    // answer is looked up on the card, and the card's own entry is what gets stored, so the phone
    // shows what the wrist device really uses.
    auto application = pass->paymentApplicationForAID(*taken);
    if (!application) {
      serverLog().error("Error: The wrist device answered with %@, no payment application of %@", *taken, uniqueID);
      return finish(false);
    }
    finish(database->setPreferredPaymentApplication(*application, uniqueID).ok());
  });
}

// The settings belong to one device and lie in its pairing store. Without a device, or without a
// store for it, there is no domain, and the default card can be neither read nor set.
std::optional<platform::SyncedDomainAccessor> ZQDCompanionServer::defaultsDomain() const {
  auto device = environment_.currentDevice ? environment_.currentDevice() : std::nullopt;
  if (!device || !device->pairingStorePath) return std::nullopt;
  return platform::SyncedDomainAccessor::make(ZQBDefaultsDomain, device->pairingID, *device->pairingStorePath);
}

bool ZQDCompanionServer::setDefaultCard(const std::optional<std::string>& uniqueID) {
  return storeDefaultCard(uniqueID, true);
}

// An ID must be in the store whether or not checked is set. Having no default is allowed when the
// store is empty, and with cards stored only when checked is false. So with "card-1" held,
// "card-1" passes, "card-9" is refused, and none passes only unchecked.
bool ZQDCompanionServer::storeDefaultCard(const std::optional<std::string>& uniqueID, bool checked) {
  std::lock_guard lock(defaultMutex_);
  serverLog().log("Notice: Setting default card %@", uniqueID.value_or("none"));
  auto database = currentDatabase();
  const auto ids = database ? database->uniqueIDs() : std::set<std::string>{};
  const bool valid = uniqueID ? ids.contains(*uniqueID) : (ids.empty() || !checked);
  auto domain = defaultsDomain();
  if (!valid || !domain) {
    // The list of stored cards goes into the log line, so that a refusal can be understood from
    // the log alone.
    std::string held;
    for (const auto& id : ids) held += (held.empty() ? "" : ",") + id;
    serverLog().error("Error: Refusing default card %@; the stored cards are [%@]", uniqueID.value_or("none"), held);
    return false;
  }
  // An empty Value takes the setting away, which defaultCard then reads as no default card.
  if (auto set = domain->setValue(ZQBDefaultPaymentPassDefault, uniqueID ? Value(*uniqueID) : Value()); !set.ok()) {
    serverLog().error("Error: Cannot store the default card: %@", set.error());
    return false;
  }
  (void)domain->synchronize();
  // The order matters: the setting is written and synchronized first, then copied to the wrist
  // device, and the notification comes last, so a listener that asks for the default card gets the
  // new one.
  if (environment_.copyToWrist) environment_.copyToWrist(*domain);
  platform::notify::post(pp::kZQBCompanionServerDefaultCardChangedNotification);
  return true;
}

// Synchronizes before it reads, to pick up a change made by another process. The result is just
// the stored ID; whether such a card still exists is for the caller to find out, as
// defaultPaymentPass does.
std::optional<std::string> ZQDCompanionServer::defaultCard() const {
  auto domain = defaultsDomain();
  if (!domain) return std::nullopt;
  (void)domain->synchronize();
  const Value value = domain->copyValue(ZQBDefaultPaymentPassDefault);
  if (const std::string* text = value.asString()) return *text;
  return std::nullopt;
}

}  // namespace tolmera
