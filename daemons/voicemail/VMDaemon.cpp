/*
 * Connects a voicemail service to system notifications and to client processes. Launch events
 * reach the notification manager, which picks a handler by name and calls the daemon as its
 * delegate; the daemon turns them into calls on the service. Client connections that carry the
 * entitlement each get a controller working on that same service. Events, client requests and the
 * removal of clients all run on the main queue, which is why the client list has no lock. The
 * daemon must be owned by a shared_ptr before start(), which hands out weak references to it.
 */
#include "daemons/voicemail/VMDaemon.h"

#include <unistd.h>

#include <algorithm>

#include "daemons/voicemail/VMDaemonLog.h"
#include "platform/dispatch/Queue.h"
#include "platform/ipc/Entitlements.h"
#include "platform/notify/Notify.h"
#include "platform/notify/PostedState.h"
#include "platform/telephony/CTTelephonyCenter.h"
#include "platform/telephony/VMServerHLN.h"

namespace cubrand {

namespace tel = platform::telephony;
namespace ipc = platform::ipc;
using platform::Dictionary;
using UserInfo = std::optional<Dictionary>;

// ---- Telephony notification manager -------------------------------------------------------

VMDTelephonyCenterNotificationManager::VMDTelephonyCenterNotificationManager(VMTelephonyCenterNotificationManagerDelegate* delegate)
    : delegate_(delegate) {}

// The event handler holds a plain pointer to this object, so the subscription is given up before
// anything else here is destroyed.
VMDTelephonyCenterNotificationManager::~VMDTelephonyCenterNotificationManager() { events_.reset(); }

// The names subscribed to. A new notification must be added here as well as to the dispatch below,
// or its handler is never reached from the event stream. A name listed here without a branch of
// its own there goes to handleNotificationWithName().
std::vector<std::string> VMDTelephonyCenterNotificationManager::names() {
  return {tel::kCTDataServiceAvailabilityNotification,
          tel::kCTIndicatorsVoiceMailNotification,
          tel::kCTNewCarrierChangeNotification,
          tel::kCTNewOperatorChangeNotification,
          tel::kCTRegistrationDataStatusChangedNotification,
          tel::kCTRegistrationStatusChangedNotification,
          tel::kCTSettingRequestSuccessNotification,
          tel::kCTSettingPhoneNumberChangedNotification,
          tel::kCTSMSReadyStateNotification,
          tel::kCTVoicemailDatabaseResetNotification,
          tel::kCTVoiceCarrierBundleChangedNotification,
          tel::kVMReloadServiceNotification,
          tel::kVMVoicemailCallEndedNotification,
          tel::kVMMessageWaitingFallbackNotification,
          tel::kVMRoamingSwitchChangedNotification,
          tel::kVMSubscribedNotification,
          tel::kVMTranscribeAllNotification};
}

// Returns an empty dictionary, not none, for names that need no info, so handlers that test only
// for the presence of info still act. For the SMS ready name, state 0 gives false and any other
// state gives true.
Dictionary VMDTelephonyCenterNotificationManager::telephonyUserInfo(const std::string& name) {
  // The telephony service's notifications always come with a user info; the centre carries
  // none, so the two that need one have it in their name's state.
  if (name == tel::kCTSMSReadyStateNotification)
    return Dictionary{{tel::kCTSMSReadyStateKey, platform::Value(platform::notify::stateOf(name) != 0)}};
  // Only the state for the service centre address produces a setting type; other states fall
  // through to the empty dictionary.
  if (name == tel::kCTSettingRequestSuccessNotification &&
      platform::notify::stateOf(name) == tel::kCTSettingTypeServiceCentreAddressState)
    return Dictionary{{tel::kCTSettingTypeKey, platform::Value(tel::kCTSettingTypeServiceCentreAddress)}};
  return Dictionary{};
}

// Handlers run on the main queue. If subscribing fails, events_ is left as it was and the error
// goes to the caller.
platform::Status VMDTelephonyCenterNotificationManager::start() {
  auto subscribed = platform::launch::subscribeToNotificationEvents(
      platform::dispatch::Queue::main(),
      [this](const platform::launch::Event& event) {
        if (event.name.empty()) return;
        VMDaemonLog().log("%@ event stream handler is handling notification %@ with user info %@.",
                          "VMDTelephonyCenterNotificationManager", event.name, "(null)");
        // True only when the name begins with the prefix, since rfind() from position 0 cannot
        // match further in. Other names are passed on with no user info at all, which handlers can
        // tell apart from an empty one.
        const bool telephony = event.name.rfind("com.orvek.telephony.", 0) == 0;
        executeHandlerForNotificationWithName(event.name, telephony ? UserInfo(telephonyUserInfo(event.name)) : std::nullopt);
      },
      names());
  if (!subscribed.ok()) return subscribed.error();
  events_ = std::move(subscribed.value());
  return platform::ok();
}

void VMDTelephonyCenterNotificationManager::executeHandlerForNotificationWithName(const std::string& name, const UserInfo& info) {
  VMDaemonLog().info("%@ delegate callback is handling %@ with user info %@.", "VMDTelephonyCenterNotificationManager", name,
                     info ? platform::Value(*info) : platform::Value());
  // Without a delegate the notification has been logged by now and goes no further.
  if (!delegate_ || name.empty()) return;
  auto& d = *delegate_;
  if (name == tel::kCTDataServiceAvailabilityNotification) return d.handleCTDataServiceAvailabilityNotification(info);
  if (name == tel::kCTIndicatorsVoiceMailNotification) return d.handleCTIndicatorsVoiceMailNotification(info);
  if (name == tel::kCTNewCarrierChangeNotification) return d.handleCTNewCarrierChangeNotification(info);
  if (name == tel::kCTNewOperatorChangeNotification) return d.handleCTNewOperatorChangeNotification(info);
  if (name == tel::kCTRegistrationDataStatusChangedNotification) return d.handleCTRegistrationDataStatusChangedNotification(info);
  if (name == tel::kCTRegistrationStatusChangedNotification) return d.handleCTRegistrationStatusChangedNotification(info);
  if (name == tel::kCTSettingRequestSuccessNotification) return d.handleCTSettingRequestSuccessNotification(info);
  if (name == tel::kCTSettingPhoneNumberChangedNotification) return d.handleCTSettingPhoneNumberChangedNotification(info);
  if (name == tel::kCTSMSReadyStateNotification) return d.handleCTSMSReadyStateNotification(info);
  if (name == tel::kCTVoicemailDatabaseResetNotification) return d.handleCTVoicemailDatabaseResetNotification(info);
  if (name == tel::kCTVoiceCarrierBundleChangedNotification) return d.handleCTVoiceCarrierBundleChangedNotification(info);
  // Takes every name that has no branch above, so the delegate has to compare the name again.
  d.handleNotificationWithName(name, info);
}

// ---- Daemon -------------------------------------------------------------------------------

bool VMDaemon::onMainThread() {
  // Inside a block, its queue says; outside any (the daemon is made before the main queue
  // runs), the main thread is the process's first one.
  if (const auto* queue = platform::dispatch::Queue::current()) return queue->isMain();
  return ::gettid() == ::getpid();
}

// The service is given the main queue, the same one that events and client requests use.
VMDaemon::Environment VMDaemon::Environment::production() {
  return {tel::VMVoicemailService::create(platform::dispatch::Queue::main())};
}

// A call from another thread is logged as a fault but not refused: the daemon is still made.
std::shared_ptr<VMDaemon> VMDaemon::create(std::shared_ptr<ipc::Listener> listener, Environment environment) {
  if (!onMainThread()) VMDaemonLog().fault("Cannot instantiate VMDaemon from a background thread.");
  return std::make_shared<VMDaemon>(Private{}, std::move(listener), std::move(environment.service));
}

VMDaemon::VMDaemon(Private, std::shared_ptr<ipc::Listener> listener, std::shared_ptr<tel::VMVoicemailService> service)
    : listener_(std::move(listener)), service_(std::move(service)) {
  // The manager keeps a plain pointer to the daemon. That holds because the daemon owns it and
  // drops it first in the destructor; no event can arrive before start() subscribes.
  manager_ = std::make_unique<VMDTelephonyCenterNotificationManager>(this);
}

// The manager goes first, ending the subscription while the service and the client list still
// exist. The listener may be null, as it may be in start().
VMDaemon::~VMDaemon() {
  manager_.reset();
  if (listener_) listener_->invalidate();
}

// Setting the delegate has to wait until here, because weak_from_this() gives nothing usable
// inside the constructor. The listener gets a weak reference, so it does not keep its own owner
// alive.
platform::Status VMDaemon::start() {
  if (listener_) {
    listener_->setQueue(platform::dispatch::Queue::main());
    listener_->setDelegate(weak_from_this());
  }
  auto subscribed = manager_->start();
  // A failed subscription is only logged: the daemon goes on serving clients without
  // notifications, and start() still returns ok.
  if (!subscribed) VMDaemonLog().error("No launch events: %{public}@", subscribed.error().description());
  service_->synchronize(false);
  // Posted last, when the listener already has its queue and delegate and a first synchronization
  // has been requested.
  platform::notify::post(tel::kVMConnectionAvailableNotification);
  return platform::ok();
}

bool VMDaemon::isEntitled(const platform::Value& value) { return ipc::isGranted(value); }

bool VMDaemon::shouldAcceptNewConnection(ipc::Listener& listener, const std::shared_ptr<ipc::Connection>& connection) {
  VMDaemonLog().log("%@ shouldAcceptNewConnection: %@", "VMDaemon", std::to_string(connection->processIdentifier()));
  // Compared by address: only the listener handed to create() is served. A daemon made without one
  // refuses every connection.
  if (&listener != listener_.get()) {
    VMDaemonLog().log("Asked to accept a listener for an unknown type");
    return false;
  }
  VMDaemonLog().log("Accepting new connection for Daemon HLN listener");
  VMDaemonLog().log("Checking entitilement for newConnection...");
  // Checked before accept(), so a refused connection gets no controller, no exported service and
  // no place in the client list.
  if (!isEntitled(connection->valueForEntitlement(tel::kVMClientEntitlement))) {
    VMDaemonLog().error("Client connection was rejected because it was not entitled");
    return false;
  }
  VMDaemonLog().log("Connection is entitled, adding to peer connections");
  accept(connection);
  return true;
}

void VMDaemon::accept(const std::shared_ptr<ipc::Connection>& connection) {
  // Requests run on the main queue with everything else: no request races another.
  connection->setQueue(platform::dispatch::Queue::main());
  // One controller for each connection, all sharing the one service. Everything is set up before
  // resume() at the end, so no request can arrive before there is an object to take it and
  // handlers to notice its end.
  auto controller = VMVoicemailServiceController::create(connection, service_);
  VMVoicemailServiceController::Service::exportOn(*connection, VMVoicemailServiceController::makeService(controller));
  std::weak_ptr<VMDaemon> weak = weak_from_this();
  // The daemon is held weakly, so a connection that outlives it does not keep it alive. The
  // controller is held strongly, so its address cannot be reused by a newer client before
  // removeClient() compares it.
  auto ended = [weak, connection, controller] {
    // Moves to the main queue because the client list is changed there.
    platform::dispatch::Queue::main()->async([weak, connection, controller] {
      VMDaemonLog().log("Client HLN connection %@ interrupted/invalid", std::to_string(connection->processIdentifier()));
      // An interrupted connection is ended for good, not kept for reuse. Should the invalidation
      // handler then run as well, the second removal finds nothing to remove.
      connection->invalidate();
      if (auto self = weak.lock()) self->removeClient(controller.get());
    });
  };
  connection->setInterruptionHandler(ended);
  connection->setInvalidationHandler(ended);
  addClient(controller);
  connection->resume();
}

void VMDaemon::addClient(std::shared_ptr<VMVoicemailServiceController> controller) { clients_.push_back(std::move(controller)); }

// Matches by address; a controller that is no longer in the list leaves it unchanged.
void VMDaemon::removeClient(const VMVoicemailServiceController* controller) {
  clients_.erase(std::remove_if(clients_.begin(), clients_.end(), [controller](const auto& c) { return c.get() == controller; }),
                 clients_.end());
}

void VMDaemon::handleCTDataServiceAvailabilityNotification(const UserInfo&) { service_->dataAvailabilityChanged(); }

// Acts on an empty dictionary but not on missing info. Through start(), a name with the telephony
// prefix always brings a dictionary.
void VMDaemon::handleCTIndicatorsVoiceMailNotification(const UserInfo& info) {
  if (info) service_->handleMessageIndicator(*info);
}

void VMDaemon::handleCTNewCarrierChangeNotification(const UserInfo&) {
  service_->simChanged();
  VMDaemonLog().log("The voicemail verifier's checkpoint changed with the carrier");
}

// A new operator is treated exactly as a new carrier, including the log line.
void VMDaemon::handleCTNewOperatorChangeNotification(const UserInfo& info) { handleCTNewCarrierChangeNotification(info); }

void VMDaemon::handleCTSettingRequestSuccessNotification(const UserInfo& info) {
  // Successful requests for other settings are ignored.
  if (info && (*info)[tel::kCTSettingTypeKey].stringValue() == tel::kCTSettingTypeServiceCentreAddress)
    service_->smsServiceCentreAvailable();
}

void VMDaemon::handleCTSettingPhoneNumberChangedNotification(const UserInfo&) { service_->simChanged(); }

void VMDaemon::handleCTSMSReadyStateNotification(const UserInfo& info) {
  // Missing info is not taken as "not ready": the service is called only when a state was
  // delivered.
  if (info) service_->smsReady((*info)[tel::kCTSMSReadyStateKey].boolValue());
}

void VMDaemon::handleCTVoicemailDatabaseResetNotification(const UserInfo&) {
  // The service is told first, and then the store is emptied.
  service_->simChanged();
  VMDaemonLog().log("Removing all records from the database.");
  if (auto store = service_->store(); store.ok()) {
    if (auto removed = (*store)->removeAll(); !removed) VMDaemonLog().error("The store was not emptied: %{public}@", removed.error());
    // Posted whenever the store could be opened, even if emptying it failed, so listeners read it
    // again. If it cannot be opened, nothing is posted.
    platform::notify::post(tel::kVMVoicemailChangedNotification);
  }
}

void VMDaemon::handleCTVoiceCarrierBundleChangedNotification(const UserInfo&) {
  VMDaemonLog().log("Received notification that carrier bundle has changed.");
  service_->carrierBundleChanged();
}

// Compares the names that have no handler of their own; one that matches no branch is only logged.
void VMDaemon::handleNotificationWithName(const std::string& name, const UserInfo& info) {
  VMDaemonLog().log("Handling notification with name: %@ userInfo: %@", name, info ? platform::Value(*info) : platform::Value());
  if (name == tel::kVMReloadServiceNotification) {
    // Anyone may post this name: the store is emptied only by the service's own reload.
    VMDaemonLog().log("A reload notice from the notification centre: the mailbox is asked again, the store is kept");
    service_->simChanged();
  } else if (name == tel::kVMVoicemailCallEndedNotification) {
    service_->synchronize(false);
  } else if (name == tel::kVMRoamingSwitchChangedNotification) {
    // The service decides whether the roaming switch matters; if it ignores the switch, the
    // notification has no effect.
    if (!service_->ignoresRoamingSwitch()) service_->dataRoamingChanged();
  } else if (name == tel::kVMSubscribedNotification) {
    service_->subscriptionStateChanged();
  } else if (name == tel::kVMTranscribeAllNotification) {
    VMDaemonLog().log("Got notification to force us to retranscribe all voicemails");
    service_->retranscribeAll();
  }
}

}  // namespace cubrand
