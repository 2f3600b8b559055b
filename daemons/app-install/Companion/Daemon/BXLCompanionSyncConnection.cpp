/*
 * Runs app sync with one paired wrist device: its messages become changes of the install state,
 * and pending entries of that state become installs and removals. Incoming dictionaries are
 * wrapped in an envelope and given to an endpoint that picks the handler, and answers leave
 * through the daemon's delegate. The statuses in the install state tie the parts together:
 * handlers and reunions write them, and processPendingState reads them to decide what goes out.
 * While the state says a reunion is due, that comes before pending work. mutex_ guards the cached
 * state and the set of installs under way.
 */
#include "daemons/app-install/Companion/Daemon/BXLCompanionSyncConnection.h"

#include <cstring>

#include "daemons/app-install/Companion/Daemon/BXLReunionSync.h"
#include "daemons/app-install/Companion/Daemon/BXLSyncExchanges.h"
#include "daemons/app-install/Shared/BXLError.h"
#include "daemons/app-install/Shared/BXLNotices.h"
#include "platform/appcatalog/LSApplicationCatalog.h"
#include "platform/base/PropertyList.h"
#include "platform/dispatch/Queue.h"
#include "platform/mediasync/FKConnection.h"

namespace braxil {

using platform::Dictionary;
using platform::Error;
using platform::Value;
namespace messaging = platform::messaging;
namespace appcatalog = platform::appcatalog;

namespace {

// What installs phone apps from the watch app store: installs of those apps count as the
// user's own.
constexpr const char* kBXLStoreSourceAppIdentifier = "com.orvek.AppStore.VazudaStoreExtension";

namespace peer = platform::messaging::peer;

// The connection's answers leave through the daemon, to the device that asked.
class BXLAnswerTransport final : public peer::Transport {
 public:
  explicit BXLAnswerTransport(std::weak_ptr<BXLCompanionSyncConnectionDelegate> delegate)
      : delegate_(std::move(delegate)) {}

  platform::Result<std::string> send(std::uint16_t, platform::Data, const peer::SendOptions&) override {
    // The connection sends its own messages through the daemon, with their own options.
    return peer::peerError(peer::PeerError::NotSent, "the connection only answers");
  }
  // The payload is decoded again because the delegate sends dictionaries, not bytes. The request's
  // identifier ties the answer to its question, and the request's sender is the destination. What
  // is returned is that same identifier, not one for a new message.
  platform::Result<std::string> respond(const peer::Envelope& request, platform::Data payload, std::int64_t priority,
                                        double) override {
    auto delegate = delegate_.lock();
    auto answer = BXLAppSyncRecord::decode(payload);
    if (!delegate || !answer.ok()) return peer::peerError(peer::PeerError::NotSent, "nothing to answer it with");
    messaging::RVXMessageContext context;
    context.outgoingResponseIdentifier = request.identifier;
    delegate->respondAppSync(answer->values, context, request.fromID, priority, "an app sync answer");
    return request.identifier;
  }

 private:
  std::weak_ptr<BXLCompanionSyncConnectionDelegate> delegate_;
};

}  // namespace

// The handlers get the connection as a weak pointer because the connection owns the endpoint; a
// strong one would make a cycle and neither would be destroyed.
std::shared_ptr<BXLCompanionSyncConnection::Endpoint> BXLCompanionSyncConnection::makeEndpoint(
    std::weak_ptr<BXLCompanionSyncConnection> connection, std::shared_ptr<platform::dispatch::Queue> queue) {
  using peer::weakly;
  auto endpoint = std::make_shared<Endpoint>(peer::Side::Phone, std::move(queue));
  endpoint->on(P::kReunionResponse, weakly(connection, &BXLCompanionSyncConnection::handleReunionResponse));
  endpoint->on(P::kAppsInstalled, weakly(connection, &BXLCompanionSyncConnection::handleAppInstalled));
  endpoint->on(P::kAppsDeleted, weakly(connection, &BXLCompanionSyncConnection::handleAppDeleted));
  endpoint->on(P::kProfilesChanged, weakly(connection, &BXLCompanionSyncConnection::handleProfilesChanged));
  endpoint->on(P::kInstallRequest, weakly(connection, &BXLCompanionSyncConnection::handleInstallRequest));
  endpoint->on(P::kCompatibleApps, weakly(connection, &BXLCompanionSyncConnection::handleCompatibleApps));
  endpoint->on(P::kIcon, weakly(connection, &BXLCompanionSyncConnection::handleIcon));
  return endpoint;
}

// Returns null for a missing device or one without Braxil sync, so callers have to check. The
// parts are attached after construction because the endpoint needs a weak pointer to the
// connection, and that exists only once a shared pointer owns it.
std::shared_ptr<BXLCompanionSyncConnection> BXLCompanionSyncConnection::create(
    std::shared_ptr<BXLDevice> device, std::weak_ptr<BXLCompanionSyncConnectionDelegate> delegate,
    BXLInstallQueue::Progress progress) {
  if (!device) {
    BXLLog().error("Device was nil!");
    return nullptr;
  }
  if (!device->supportsBraxilSync()) {
    BXLLog().log("Not creating connection for device that does not support Braxil sync.");
    return nullptr;
  }
  auto connection = std::make_shared<BXLCompanionSyncConnection>(Private{}, device, std::move(delegate));
  connection->installQueue_ = BXLInstallQueue::create(device, std::move(progress));
  auto owner = connection->delegate_.lock();
  connection->endpoint_ = makeEndpoint(connection, owner ? owner->queue() : nullptr);
  connection->endpoint_->setTransport(std::make_shared<BXLAnswerTransport>(connection->delegate_));
  // Only once it owns its queue: a change of reachability may come at once.
  device->addObserver(connection);
  return connection;
}

BXLCompanionSyncConnection::BXLCompanionSyncConnection(Private, std::shared_ptr<BXLDevice> device,
                                                       std::weak_ptr<BXLCompanionSyncConnectionDelegate> delegate)
    : device_(std::move(device)), delegate_(std::move(delegate)) {}

// Unregisters by raw pointer, since a shared or weak pointer to this object can no longer be
// locked while its destructor runs.
BXLCompanionSyncConnection::~BXLCompanionSyncConnection() { device_->removeObserver(this); }

// The state is fetched on first use and then kept. A null answer is not kept, so the delegate is
// asked again next time, and each caller has to handle null.
std::shared_ptr<BXLKivraState> BXLCompanionSyncConnection::kivraState() {
  {
    std::lock_guard lock(mutex_);
    if (state_) return state_;
  }
  auto delegate = delegate_.lock();
  // Called without mutex_ held, so a delegate that comes back into this connection does not block
  // on it.
  auto state = delegate ? delegate->stateForDevice(device_) : nullptr;
  std::lock_guard lock(mutex_);
  // Two threads may both have asked the delegate; the first result stored wins, and both return
  // that one.
  if (!state_) state_ = state;
  return state_;
}

void BXLCompanionSyncConnection::reachabilityChangedForDevice(const std::shared_ptr<BXLDevice>& device) {
  BXLLog().log("Device %@ is %@ reachable", device->rvxDeviceIdentifier(),
               std::string(device->isReachable() ? "now" : "no longer"));
  if (auto delegate = delegate_.lock()) delegate->connectionReachabilityChanged(shared_from_this());
}

// Starts a reunion if the daemon's start is over, syncing is not restricted and the device is
// reachable. The answer arrives later through reunionAnswered, which leads to applyReunion.
void BXLCompanionSyncConnection::performReunionSyncWithReason(const std::string& reason) {
  auto delegate = delegate_.lock();
  auto state = kivraState();
  if (!delegate || !state) return BXLLog().error("No install state for %@; no reunion because %@", device_->rvxDeviceIdentifier(), reason);
  BXLLog().log("Starting reunion sync because %@", reason);
  // Marked before the checks below, so a reunion put off by one of them stays due and
  // processPendingState starts it on a later call.
  state->setNeedsReunionSync(true);
  // Until the start has the coordinator's word on the initial sync, nothing may go out; the
  // start's own reunion follows.
  if (!delegate->startHasEnded()) return BXLLog().log("The reunion waits for the daemon's start to end");
  if (delegate->syncingIsRestricted(state, reason)) {
    return BXLLog().log(
        "Not beginning reunion sync because PairedSync says we should limit syncing. We'll start when PairedSync is done.");
  }
  if (!device_->isReachable()) {
    return BXLLog().log("Ignoring reunion sync request for %@ because it is not reachable.", device_->rvxDeviceIdentifier());
  }
  (void)delegate->reunions()->begin(state->pairingID());
}

// Sends out what the statuses ask for: removals, transfers from the phone, and requests that the
// wrist device install built-in apps itself. It may be called at any time and as often as wanted,
// because each gate below just returns and leaves the statuses for the next call.
void BXLCompanionSyncConnection::processPendingState(const std::string& reason) {
  auto delegate = delegate_.lock();
  auto state = kivraState();
  if (!delegate || !state) return;
  BXLLog().log("Processing pending state because %@", reason);
  if (!device_->isReachable()) {
    return BXLLog().log("Not processing pending state because device %@ is not reachable.", device_->rvxDeviceIdentifier());
  }
  // The reunion's answer may change the very statuses read below, and applyReunion calls this
  // method again for the active device once it is done.
  if (delegate->reunions()->running(state->pairingID())) {
    return BXLLog().log("Skipping processing pending because reunion sync is running.");
  }
  if (delegate->syncingIsRestricted(state, reason)) return;
  // The order matters: pending entries may be out of date until the wrist device has said what it
  // holds, so the reunion goes first and the entries wait.
  if (state->needsReunionSync()) {
    BXLLog().log("Beginning reunion sync because kivra state said it was needed.");
    return performReunionSyncWithReason("kivra state said it was needed");
  }
  BXLLog().log("Processing pending state");
  // The wrist device needs the phone's key bag for what is about to reach it; nothing here
  // waits for the copy.
  BXLDispatchAsyncInTransaction(platform::dispatch::Queue::global(platform::dispatch::QoS::Utility), [] {
    platform::mediasync::FKConnection::create()->requestKeybagSyncToPairedDevice();
  });
  auto& catalogue = delegate->catalogue();
  // This is a copy, so status changes caused by the calls below do not disturb the loop over it.
  auto apps = state->apps();
  if (delegate->takeSentinelResume()) {
    if (auto resumed = BXLInstallQueue::sentinelApp()) {
      auto it = apps.find(resumed->second);
      auto app = catalogue.kivraAppWithBundleID(resumed->second);
      // The interrupted app is resumed only if it is still waiting for its install and the phone
      // still has it; the status may have changed since the install was cut short.
      if (it != apps.end() && it->second.status == kBXLInstallStatusInstallPending && app && !app->isBuiltIn) {
        BXLLog().log("Resuming the install of %@ cut short before", resumed->second);
        // Priority 1 here against 2 in the loop below. When the loop reaches install for the same
        // app, that call finds it in installing_ and, having no completion of its own, is dropped.
        install(it->second, 1, nullptr, app->sourceAppIdentifier == kBXLStoreSourceAppIdentifier);
      }
    }
  }
  // Listing placeholders walks the whole phone catalogue, so it is done at most once per pass, and
  // only when a pending app is missing from the list.
  std::optional<std::set<std::string>> placeholders;
  auto placeholderSet = [&]() -> const std::set<std::string>& {
    if (!placeholders) placeholders = BXLAvailableApplicationManager::allAvailablePlaceholders();
    return *placeholders;
  };
  std::vector<std::string> builtIns;
  for (const auto& [watch, app] : apps) {
    // The queued install is cancelled before the removal is sent, so that the app is not carried
    // to the wrist device while it is being deleted there.
    if (app.status == kBXLInstallStatusRemovalPending) {
      (void)installQueue_->cancelInstall(watch);
      sendRemoval(app);
      continue;
    }
    if (app.status != kBXLInstallStatusInstallPending) continue;
    auto known = catalogue.kivraAppWithBundleID(watch);
    // A pending app missing from the list may just be in the middle of an update on the phone. If
    // its phone app is a placeholder, it waits. If its phone app is not recorded, it waits while
    // anything is installing: with two placeholders it is left alone, with none it is removed.
    if (!known) {
      const auto& installing = placeholderSet();
      if (!app.companionAppBundleID.empty() && installing.count(app.companionAppBundleID)) {
        BXLLog().error("App %@ - %@ is still being installed; skipping remove.", app.companionAppBundleID, watch);
      } else if (app.companionAppBundleID.empty() && !installing.empty()) {
        BXLLog().error("App %@ may still being installed (%ld apps are being installed); skipping remove.", watch,
                       static_cast<long>(installing.size()));
      } else {
        BXLLog().error("App %@ is no longer present; removing instead of installing.", watch);
        sendRemovalList({watch}, false);
      }
      continue;
    }
    // Built-in apps are not transferred. They are collected here and named in a single message
    // after the loop, and the wrist device installs them.
    if (known->isBuiltIn) {
      builtIns.push_back(watch);
      continue;
    }
    // Beta apps are handed to quillet here and do not enter this connection's install queue in
    // this pass.
    if (known->isBetaApp) {
      delegate->quillet()->installWatchApp(*known);
      continue;
    }
    // No one waits for the result, so no completion is passed, and an install already under way is
    // not queued a second time.
    install(app, 2, nullptr, known->sourceAppIdentifier == kBXLStoreSourceAppIdentifier);
  }
  if (!builtIns.empty()) sendInstallOnWrist(builtIns, false, false, nullptr);
}

// Queues one transfer and writes its outcome back to the install state. The status should be
// install pending before this is called, because the result is recorded only for an app with that
// status.
void BXLCompanionSyncConnection::install(const BXLKivraApp& app, std::int64_t priority, BXLInstallQueue::Completion extra,
                                         bool userInitiated, std::optional<Dictionary> profileInfo) {
  auto delegate = delegate_.lock();
  auto state = kivraState();
  if (!delegate || !state) return;
  {
    std::lock_guard lock(mutex_);
    // insert reports false when the app is already under way. Such a call is dropped unless it
    // brings a completion, since that caller is waiting for a result and has to reach the queue.
    if (!installing_.insert(app.watchAppBundleID).second && !extra) return;
  }
  // The queue's callback holds the connection weakly, so a queued install does not keep it alive,
  // but holds the state strongly, so the outcome is recorded even after the connection is gone.
  std::weak_ptr<BXLCompanionSyncConnection> weak = weak_from_this();
  std::string watch = app.watchAppBundleID;
  std::string companion = app.companionAppBundleID;
  auto known = delegate->catalogue().kivraAppWithBundleID(watch);
  std::string name = known && known->applicationName ? *known->applicationName : watch;
  BXLInstallQueue::Extras extras{delegate->preferencesForApplication(state->pairingID(), watch), std::move(profileInfo),
                                 std::nullopt};
  if (known && known->requiredCapabilities) {
    Dictionary capabilities;
    for (const auto& [capability, required] : *known->requiredCapabilities) capabilities.set(capability, Value(required));
    extras.requiredCapabilities = std::move(capabilities);
  }
  std::weak_ptr<BXLCompanionSyncConnectionDelegate> weakDelegate = delegate_;
  // A call with its own completion counts as the user's for the queue, while the alert further
  // down is given the plain userInitiated flag. A caller with a completion and userInitiated false
  // is therefore treated differently in the two places.
  installQueue_->installApp(
      companion, watch, priority, userInitiated || static_cast<bool>(extra), std::move(extras),
      [weak, weakDelegate, state, watch, companion, extra, name, userInitiated](const std::optional<Error>& error) {
        auto self = weak.lock();
        if (self) {
          std::lock_guard lock(self->mutex_);
          // Taken out before the outcome is handled, so a new install of the same app is no longer
          // dropped from this point on.
          self->installing_.erase(watch);
        }
        // A failed install is not awaited on the wrist any more.
        if (error && self) self->installQueue_->acknowledgeInstallationForWatchApp(watch);
        // Only an app still waiting for its install takes the result.
        auto now = state->app(watch);
        // During the transfer the app may have been marked for removal, or the wrist device's own
        // message may have set it to installed; writing the result then would undo the newer
        // status.
        if (now && now->status == kBXLInstallStatusInstallPending) {
          if (error && error->is(kBXLErrorDomain, kBXLErrorCancelled)) {
            // Whatever of it reached the wrist device goes again.
            BXLLog().error("Install canceled. Triggering cleanup.");
            (void)state->setStatus(watch, companion, kBXLInstallStatusRemovalPending);
            if (auto delegate = weakDelegate.lock(); delegate && self) {
              // Moved to the delegate's queue instead of running inside the install queue's
              // callback. The status record is looked up again there because it may have been
              // purged in between.
              delegate->queue()->async([self, state, watch] {
                if (auto app = state->app(watch)) self->sendRemoval(*app);
              });
            }
          } else if (error) {
            BXLLog().error("Failed to install app %@ : %@", watch, *error);
            (void)state->setStatus(watch, companion, kBXLInstallStatusInstallFailed);
            if (auto delegate = weakDelegate.lock()) {
              // The error is copied into the block, because the reference is valid only during
              // this callback.
              delegate->queue()->async([delegate, error = *error, name, watch, userInitiated] {
                delegate->showAlertForError(error, name, watch, userInitiated);
              });
            }
          } else {
            (void)state->setStatus(watch, companion, kBXLInstallStatusInstalled);
          }
        }
        // Runs last and in every outcome, so a caller that reads the state from its completion
        // finds the status already updated.
        if (extra) extra(error);
      });
}

// Sends the removal of one app and keeps track of it until the wrist device acknowledges it. The
// status stays removal pending here; handleAppDeleted changes it when the wrist device reports the
// deletion.
void BXLCompanionSyncConnection::sendRemoval(const BXLKivraApp& app) {
  auto delegate = delegate_.lock();
  auto state = kivraState();
  if (!delegate || !state) return;
  auto removals = delegate->removals();
  BXLPendingRemovals::Removal removal{state->pairingID(), app.watchAppBundleID};
  // processPendingState comes past the same removal on each call until its status changes, and
  // without this check it would send the message again each time.
  if (removals->inFlight(removal)) return;
  // This is the daemon's endpoint, not the connection's own, whose transport refuses to send
  // anything but answers.
  auto endpoint = delegate->appSyncEndpoint();
  if (!endpoint) return;
  Dictionary message{{"T", Value(std::uint64_t{3})}, {"BL", Value(platform::Array{Value(app.watchAppBundleID)})}};
  // A removal goes first, and the wrist's app daemon says when it took it in (removals->sent
  // waits for that acknowledgement).
  peer::PerSend perSend;
  // The same priority that user requests get elsewhere in this file, where other messages go out
  // with 200.
  perSend.priority = 300;
  perSend.wantsClientAck = true;
  auto sent = endpoint->send(P::kDeletionList, BXLAppSyncRecord{message}, perSend);
  // The status is left at removal pending, so a later processPendingState meets the app again.
  if (!sent) {
    BXLLog().error("Could not send the removal of %@: %@", app.watchAppBundleID, sent.error());
    return removals->refused(removal);
  }
  // The removal is filed under the identifier that send returned, so this can only follow a
  // successful send.
  removals->sent(*sent, removal);
}

// Names apps the wrist device is to install by itself; no app data goes with the message. The
// completion gets an error or none, and the identifiers the wrist device listed in its answer.
// Without a completion no reply handler is passed on.
void BXLCompanionSyncConnection::sendInstallOnWrist(
    const std::vector<std::string>& watches, bool userInitiated, bool exclusive,
    std::function<void(const std::optional<Error>&, const std::set<std::string>&)> completion) {
  auto delegate = delegate_.lock();
  if (!delegate) return;
  BXLLog().log("Sending install on kivra message for IDs %@", (Value(BXLIdentifierArray(watches))));
  Dictionary message{{"T", Value(std::uint64_t{21})}, {"BL", Value(BXLIdentifierArray(watches))}, {"DL", Value(exclusive)}};
  BXLCompanionSyncConnectionDelegate::ReplyHandler reply;
  if (completion) {
    reply = [completion](const std::optional<Error>& error, const Dictionary& answer) {
      std::set<std::string> installing;
      // An answer without a proper list leaves the set empty, and an identifier named twice counts
      // once.
      if (auto ids = BXLStringsOf(answer["BL"])) installing.insert(ids->begin(), ids->end());
      if (error) return completion(error, installing);
      std::optional<Error> reported;
      // A delivery error was passed on above and takes precedence. Only an answer that did arrive
      // is searched for the wrist device's own code, and one without "E" reports no error.
      if (auto code = answer["E"].asInt64()) {
        reported = BXLCreateErrnoError(*code, 0, __func__, __LINE__, "Kivra side indicated error occurred");
      }
      completion(reported, installing);
    };
  }
  delegate->sendAppSync(message, userInitiated ? 300 : 200, "installation on kivra list", std::move(reply));
}

// The first flag raises the priority from 200 to 300 and the second sets "DL"; processPendingState
// passes false for both.
void BXLCompanionSyncConnection::installSystemApplications(
    const std::vector<std::string>& watches,
    std::function<void(const std::optional<Error>&, const std::set<std::string>&)> completion) {
  BXLLog().log("Installing system apps %@", Value(BXLIdentifierArray(watches)));
  sendInstallOnWrist(watches, true, true, std::move(completion));
}

// Unlike sendRemoval, this asks for no acknowledgement, files nothing with the pending removals
// and leaves the statuses alone. It takes several identifiers in one message.
void BXLCompanionSyncConnection::sendRemovalList(const std::vector<std::string>& watches, bool userInitiated) {
  auto delegate = delegate_.lock();
  if (!delegate) return;
  BXLLog().log("Sending deletion message for IDs %@", (Value(BXLIdentifierArray(watches))));
  delegate->sendAppSync(Dictionary{{"T", Value(std::uint64_t{3})}, {"BL", Value(BXLIdentifierArray(watches))}}, userInitiated ? 300 : 200,
                        "deletion list", nullptr);
}

// Translates a message from the daemon's form into the envelope the endpoint understands; the
// endpoint then calls one of the handlers registered in makeEndpoint. Answers to reunion requests
// come in through reunionAnswered instead.
void BXLCompanionSyncConnection::handleIncomingMessage(const Dictionary& message, const messaging::RVXMessageContext& context,
                                                       const std::string& fromID) {
  auto delegate = delegate_.lock();
  auto state = kivraState();
  if (!delegate) return;
  if (!state) return BXLLog().error("Failed to get sync connection for RVX device %@; dropping message", fromID);
  peer::Envelope envelope;
  envelope.fromID = fromID;
  envelope.payload = BXLAppSyncRecord{message}.encode();
  // A filled incoming response identifier is what marks a message as an answer; only the other
  // kind needs a type of its own.
  if (!context.incomingResponseIdentifier.empty()) {
    // An answer: the connection waits for none, so it is dropped as answering nothing.
    envelope.isResponse = true;
    envelope.type = kBXLAppSyncReplyType;
    envelope.inReplyTo = context.incomingResponseIdentifier;
    envelope.identifier = context.identifier;
  } else {
    auto type = BXLAppSyncTypeOf(message);
    if (!type) return BXLLog().error("Dropping an app sync message from %@ without a type", fromID);
    envelope.type = *type;
    // This is the identifier an answer has to carry: BXLAnswerTransport copies it from the
    // envelope back into the outgoing context. When it is empty, the sender expects no answer.
    envelope.identifier = context.outgoingResponseIdentifier;
    envelope.expectsResponse = !context.outgoingResponseIdentifier.empty();
  }
  (void)endpoint_->receive(envelope);
}

// Takes the answer to a reunion request this phone made, matched by the identifier of the request.
// A reunion the wrist device sends unasked goes to handleReunionResponse.
void BXLCompanionSyncConnection::reunionAnswered(const Dictionary& answer, const std::string& inReplyTo,
                                                 const std::string& fromID) {
  auto delegate = delegate_.lock();
  auto state = kivraState();
  if (!delegate) return;
  if (!state) return BXLLog().error("Failed to get sync connection for RVX device %@; dropping message", fromID);
  // Yields the pairing the request was made for. It is compared with this connection's pairing
  // below, because one device's app list applied to another's state would set wrong statuses.
  auto asked = delegate->reunions()->answered(inReplyTo);
  if (!asked) return BXLLog().error("Dropping an app sync answer from %@ that answers no request", fromID);
  // The answer to a reunion request, whatever its type: one that is not a reunion
  // response is refused by the checks, never taken for another message.
  if (*asked != state->pairingID()) {
    return BXLLog().error("Dropping the answer to the reunion request of %@ that came from %@", *asked, fromID);
  }
  applyReunion(state, answer);
}

// Handles an app list the wrist device sends of its own accord. It is applied like an answer, but
// only when syncing is unrestricted and no reunion of the phone's own is running.
void BXLCompanionSyncConnection::handleReunionResponse(peer::RequestFor<P::kReunionResponse>, const BXLAppSyncRecord& message) {
  auto delegate = delegate_.lock();
  auto state = kivraState();
  if (!delegate || !state) return;
  if (delegate->syncingIsRestricted(state, "incoming reunion sync from kivra")) {
    // Kept for later: the processing that follows the initial sync's end asks again.
    BXLLog().log("Not processing incoming reunion sync from kivra because PairedSync hasn't finished yet.");
    return state->setNeedsReunionSync(true);
  }
  // The running reunion brings the wrist device's list anyway, so nothing is marked and this one
  // is dropped.
  if (delegate->reunions()->running(state->pairingID())) {
    return BXLLog().log("Ignoring reunion sync request from kivra because a reunion sync is already running.");
  }
  applyReunion(state, message.values);
}

void BXLCompanionSyncConnection::handleProfilesChanged(peer::RequestFor<P::kProfilesChanged>, const BXLAppSyncRecord&) {
  auto delegate = delegate_.lock();
  if (!delegate) return;
  BXLLog().log("The wrist device's provisioning profiles changed");
  delegate->quillet()->notifyProfilesChanged(std::nullopt);
}

// Answers from the list of the last rescan, without refreshing it, and for the OS version of this
// connection's device.
void BXLCompanionSyncConnection::handleCompatibleApps(peer::RequestFor<P::kCompatibleApps> request, const BXLAppSyncRecord&) {
  auto delegate = delegate_.lock();
  if (!delegate) return;
  (void)request.respond(BXLAppSyncRecord{BXLCompatibleAppsAnswer(delegate->catalogue().allAvailableApps(), device_->osVersion())});
}

// The lookup captures the catalogue by reference. The local delegate pointer keeps its owner alive
// during this call, so the lookup must not be kept beyond it.
void BXLCompanionSyncConnection::handleIcon(peer::RequestFor<P::kIcon> request, const BXLAppSyncRecord& message) {
  auto delegate = delegate_.lock();
  if (!delegate) return;
  auto& catalogue = delegate->catalogue();
  (void)request.respond(BXLAppSyncRecord{
      BXLIconAnswer(message.values, [&catalogue](const std::string& watch) { return catalogue.kivraAppWithBundleID(watch); })});
}

// The wrist device reports apps it now holds. The statuses are stored first, then the install
// queue is told that the apps have arrived, and last the delegate hears of the change.
void BXLCompanionSyncConnection::handleAppInstalled(peer::RequestFor<P::kAppsInstalled>, const BXLAppSyncRecord& record) {
  auto delegate = delegate_.lock();
  auto state = kivraState();
  if (!delegate || !state) return;
  const Dictionary& message = record.values;
  const platform::Array* installed = message["IA"].asArray();
  // The whole array is checked before anything is applied. One entry that is not a dictionary
  // refuses the message, while a dictionary without "B" is only skipped later.
  bool wellFormed = installed != nullptr;
  if (installed) {
    for (const Value& entry : *installed) wellFormed = wellFormed && entry.asDictionary() != nullptr;
  }
  if (!wellFormed) {
    return BXLLog().error("InstalledAppInfo key in install message was not an array of dictionaries: %@", (message["IA"]));
  }
  BXLLog().debug("Got app install message: %@", (Value(message)));
  // Keyed by identifier, so an app named twice in the message is set once, and all statuses go to
  // the state in one call.
  BXLStatusItems batch;
  for (const Value& entry : *installed) {
    const std::string* id = entry["B"].asString();
    if (!id) {
      BXLLog().error("Installed app info dictionary was missing bundle ID key: %@", (entry));
      continue;
    }
    BXLLog().log("Setting state to installed for %@", *id);
    auto app = delegate->catalogue().kivraAppWithBundleID(*id);
    batch[*id] = {kBXLInstallStatusInstalled, app ? std::optional<std::string>(app->companionAppBundleID) : std::nullopt};
  }
  (void)state->setInstallStatusForApps(batch, true, [](const std::string& watch, std::uint64_t current, std::uint64_t proposed) {
    // The callback picks the final status for each app. An app waiting for its install becomes
    // installed, but one marked for removal keeps that mark; otherwise a removal asked for during
    // the transfer would be forgotten.
    if (current != kBXLInstallStatusRemovalPending) return proposed;
    BXLLog().log("App %@ was already marked for removal, so not updating state to installed.", watch);
    return current;
  });
  // Only now that the statuses are on disk: a crash before this leaves the app awaited, and
  // the next reunion finds it on the wrist.
  for (const auto& [watch, item] : batch) installQueue_->acknowledgeInstallationForWatchApp(watch);
  delegate->installStatusesChanged();
}

// An app the phone still carries stays on record as not installed, so it can be installed again.
// One the phone no longer carries loses its record altogether, after observers have been told.
void BXLCompanionSyncConnection::handleAppDeleted(peer::RequestFor<P::kAppsDeleted>, const BXLAppSyncRecord& record) {
  auto delegate = delegate_.lock();
  auto state = kivraState();
  if (!delegate || !state) return;
  const Dictionary& message = record.values;
  auto removed = BXLStringsOf(message["BL"]);
  if (!removed) {
    return BXLLog().error("Removed apps key in deletion message was not an array of strings: %@", (message["BL"]));
  }
  BXLLog().debug("Got app delete message: %@", (Value(message)));
  BXLStatusItems batch;
  std::vector<std::string> purge;
  for (const auto& id : *removed) {
    if (auto app = delegate->catalogue().kivraAppWithBundleID(id)) {
      BXLLog().log("Setting state to removed for %@", id);
      batch[id] = {kBXLInstallStatusNotInstalled, app->companionAppBundleID};
    } else {
      BXLLog().log("%@ is no longer present on companion; deleting from kivra state", id);
      // Observers still hear where it ended before its record goes.
      batch[id] = {kBXLInstallStatusNotInstalled, std::nullopt};
      purge.push_back(id);
    }
  }
  (void)state->setInstallStatusForApps(batch);
  state->purgeInstallStatusForApps(purge);
}

// The wrist device asks for apps by identifier and each is handled by itself, so one that cannot
// be installed does not hold up the rest.
void BXLCompanionSyncConnection::handleInstallRequest(peer::RequestFor<P::kInstallRequest> request,
                                                      const BXLAppSyncRecord& record) {
  const Dictionary& message = record.values;
  auto requested = BXLStringsOf(message["BL"]);
  if (!requested) {
    return BXLLog().error("applicationsToInstall key in install message was not an array of strings: %@", (message["BL"]));
  }
  BXLLog().debug("Got app install message: %@", (Value(message)));
  std::weak_ptr<BXLCompanionSyncConnectionDelegate> weakDelegate = delegate_;
  for (const auto& watch : *requested) {
    // The first callback runs only once the status is recorded. If three apps are asked for and
    // one is unknown to the phone, two answers go out. The request is captured by value, because
    // it has to remain usable inside the callback.
    installWatchApp(
        watch,
        [weakDelegate, watch, request] {
          auto delegate = weakDelegate.lock();
          if (!delegate) return;
          BXLLog().log("Installation for app %@ is marked as pending.", watch);
          // Each app recorded is answered on its own.
          (void)request.respond(BXLAppSyncRecord{Dictionary{{"T", Value(std::uint64_t{16})}, {"B", Value(watch)}}});
        },
        nullptr, std::nullopt);
  }
}

// Checks one app, records it as pending and queues it. The completion gets 1 without an error for
// success, 10 for a cancelled install and 0 with an error for other failures. The pending callback
// comes before the install is queued and is skipped when a check fails.
void BXLCompanionSyncConnection::installWatchApp(const std::string& watch, std::function<void()> pending,
                                                 InstallResult completion, std::optional<Dictionary> profileInfo) {
  auto delegate = delegate_.lock();
  auto state = kivraState();
  if (!delegate || !state) {
    if (completion) {
      completion(0, BXL_ERROR(kBXLErrorNoSuchDevice,
                              BXLFormat("No state for device %s", device_->rvxDeviceIdentifier().c_str())));
    }
    return;
  }
  auto app = delegate->catalogue().kivraAppWithBundleID(watch);
  if (!app) {
    // The phone may have just installed it: the catalogue hears of that a moment later.
    delegate->refreshCatalogue();
    // One refresh and one more look; if the app is still not listed, the request fails instead of
    // waiting.
    app = delegate->catalogue().kivraAppWithBundleID(watch);
  }
  if (!app) {
    auto error = BXL_ERROR(kBXLErrorNoSuchApp, BXLFormat("No Tivolen app is installed with the identifier %s", watch.c_str()));
    if (completion) completion(0, error);
    return;
  }
  // Trust may have been withdrawn since the catalogue last looked.
  if (!app->isBuiltIn && (!app->isTrusted || !appcatalog::LSApplicationCatalog::isTrusted(app->companionAppBundleID) ||
                          (app->isProfileValidated && !BXLSystemTrustsApplication(app->companionAppURL)))) {
    // Reached when any one check withholds trust: the stored record, the phone's catalogue as it
    // is now or, for a profile validated app, the system's view of the phone app. Built-in apps
    // skip all three.
    BXLShowUntrustedAppAlert(app->applicationName.value_or(app->companionAppName));
    auto error = BXL_ERROR(kBXLErrorNotTrusted, BXLFormat("App %s is not trusted so it cannot be installed.", watch.c_str()));
    if (completion) completion(0, error);
    return;
  }
  // Asked for here, a beta app no longer waits for the distribution app's request.
  if (app->isBetaApp) delegate->quillet()->removePendingInstallForApp(*app);
  // On disk before anyone hears that it is recorded.
  if (!state->setStatus(watch, app->companionAppBundleID, kBXLInstallStatusInstallPending)) {
    // Nothing is queued after a failed write: install records a result only for an app whose
    // status is install pending, so the outcome would be lost.
    BXLLog().error("Could not record the install of %@ on %@", watch, state->pairingID());
    if (completion) completion(0, BXL_ERROR(kBXLErrorGeneral, BXLFormat("Could not record the install of %s", watch.c_str())));
    return;
  }
  if (pending) pending();
  state->recordApplicationInstallationMetrics(*app, false, false);
  // The recorded status carries the request from here on: processPendingState picks it up when it
  // next runs for this device.
  if (!delegate->isActiveDevice(device_)) {
    BXLLog().log("%@ waits for %@ to be the active device", watch, state->pairingID());
    return;
  }
  // A callback is always passed, even when the caller gave none, so install does not drop the
  // request as a duplicate and the queue treats it as the user's.
  install(BXLKivraApp{watch, app->companionAppBundleID, kBXLInstallStatusInstallPending}, 2,
          [completion](const std::optional<Error>& error) {
            if (!completion) return;
            if (error && error->is(kBXLErrorDomain, kBXLErrorCancelled)) return completion(10, error);
            completion(error ? 0 : 1, error);
          },
          true, std::move(profileInfo));
}

// Marks every suitable app as pending in one step and leaves the sending to processPendingState,
// which sorts out beta apps and checks whether anything may go out now.
void BXLCompanionSyncConnection::installAllApplications() {
  auto delegate = delegate_.lock();
  auto state = kivraState();
  if (!delegate || !state) return;
  BXLStatusItems items;
  for (const auto& [watch, app] : delegate->catalogue().allAvailableApps()) {
    if (!app.isTrusted || app.isBuiltIn || !app.isCompatibleWithOSVersion(device_->osVersion())) continue;
    items[watch] = {kBXLInstallStatusInstallPending, app.companionAppBundleID};
  }
  bool changed = state->setInstallStatusForApps(items, true, [](const std::string&, std::uint64_t current, std::uint64_t proposed) {
    // Statuses 1, 2 and 3 are left as they are and any other gives way to the proposed one: 2
    // stays 2, while 0 becomes install pending.
    return current == 1 || current == 2 || current == 3 ? current : proposed;
  });
  if (changed) processPendingState("install all applications");
}

void BXLCompanionSyncConnection::markAllApplicationsAsRemoved() {
  auto delegate = delegate_.lock();
  auto state = kivraState();
  if (!delegate || !state) return;
  // Only the phone's record: nothing is sent for the apps themselves.
  BXLStatusItems items;
  // Only apps in the current list are touched. A recorded app the phone no longer carries keeps
  // its status, and if that is a pending one, processPendingState deals with it.
  for (const auto& [watch, app] : delegate->catalogue().allAvailableApps()) {
    if (!app.isBuiltIn) items[watch] = {kBXLInstallStatusNotInstalled, app.companionAppBundleID};
  }
  if (state->setInstallStatusForApps(items)) processPendingState("all applications marked removed");
}

// The queue is stopped before the statuses are cleared, so that no queued transfer carries on for
// an app that is no longer marked as pending. The queue is cancelled even when there is no state
// to clear.
void BXLCompanionSyncConnection::cancelPendingInstallations() {
  auto state = kivraState();
  installQueue_->cancelAllPendingInstalls();
  if (state) (void)state->clearPendingInstallations();
}

// Both ways a reunion arrives end here. The phone's side is gathered into one set of inputs first,
// so the comparison with the wrist device's list works on a single snapshot.
void BXLCompanionSyncConnection::applyReunion(const std::shared_ptr<BXLKivraState>& state, const Dictionary& response) {
  auto delegate = delegate_.lock();
  if (!delegate) return;
  BXLReunionInputs inputs;
  inputs.catalogue = delegate->catalogue().allAvailableApps();
  inputs.placeholders = BXLAvailableApplicationManager::allAvailablePlaceholders();
  inputs.osVersion = device_->osVersion();
  inputs.alwaysInstall = state->alwaysInstallApps();
  if (!BXLApplyReunion(*state, response, inputs)) {
    // Nothing applied: the mark stays, and the next processing asks again.
    return BXLLog().error("Discarded the reunion response; the reunion stays due");
  }
  // Read only for the log line; a response without the array is counted as 0 apps.
  const platform::Array* installed = response["IA"].asArray();
  BXLLog().log("Reunion: the wrist device holds %zu apps", installed ? installed->size() : std::size_t{0});
  // Only the active device's pending work goes out: the app sync reaches that one.
  if (delegate->isActiveDevice(device_)) processPendingState("reunion sync done");
  // Announced for an inactive device too, because its statuses may have changed even though none
  // of its pending work is sent.
  delegate->installStatusesChanged();
}

}  // namespace braxil
