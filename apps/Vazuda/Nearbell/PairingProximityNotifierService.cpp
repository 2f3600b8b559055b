/*
 * Accepts bus connections by entitlement and turns each notification call into one bulletin
 * insert. An admitted connection is given the shared service object, whose handler forwards to the
 * notifier; the notifier queues the work, inserts the bulletin through the provider and passes the
 * resulting status back to the request. The board connection and provider are built on the work
 * queue at the first notification and reused afterwards. Handlers and callbacks rely on
 * weak_from_this and shared_from_this, so the notifier has to be owned by a shared_ptr before it
 * serves anything.
 */
#include "apps/Vazuda/Nearbell/PairingProximityNotifierService.h"

#include "platform/ipc/Connection.h"
#include "platform/log/Log.h"

namespace nearbell {

namespace ps = platform::pairingsupport;
using platform::Error;

namespace {

const platform::log::Logger& log() { return platform::log::Logger::get("com.orvek.pairingsupport", "Nearbell"); }

std::string describe(const platform::ipc::Connection& connection) {
  return "<connection pid=" + std::to_string(connection.processIdentifier()) + ">";
}

}  // namespace

// The queue is serial, so two notifications cannot build the infrastructure at once or interleave
// their inserts. The service object is not made here because weak_from_this yields nothing usable
// until a shared_ptr owns the notifier.
PairingProximityNotifierService::PairingProximityNotifierService()
    : workQueue_(platform::dispatch::Queue::serial("com.orvek.Vazuda.NearbellQueue")) {}

bool PairingProximityNotifierService::hasNotifyEntitlement(const platform::Value& value) {
  // Numbers and booleans read as a truth value; a string, even "YES", gives none.
  return value.asBool().value_or(false);
}

std::shared_ptr<platform::ipc::Service<ps::Nearbell>> PairingProximityNotifierService::makeService() {
  auto service = std::make_shared<platform::ipc::Service<ps::Nearbell>>();
  // The notifier keeps the service object in service_, so a strong capture in the handler would
  // form a cycle and neither would be freed.
  std::weak_ptr<PairingProximityNotifierService> weak = weak_from_this();
  service->on(ps::Nearbell::kNotifyOfNearbyDevice,
              [weak](platform::ipc::RequestFor<ps::Nearbell::kNotifyOfNearbyDevice> request, const platform::Dictionary& device) {
                auto self = weak.lock();
                if (!self) {
                  // The request is failed explicitly here, since no queued block will exist to
                  // answer it.
                  request.fail(Error::withDescription("com.orvek.Vazuda.Nearbell", 1, "the notifier is gone"));
                  return;
                }
                self->notifyOfNearbyDevice(device, [request](std::optional<Error> error) {
                  if (error) {
                    request.fail(*error);
                  } else {
                    request.reply();
                  }
                });
              });
  return service;
}

// A refused connection is neither given the service object nor resumed. An admitted one gets the
// object before resume, so the handler is in place when calls start to arrive.
bool PairingProximityNotifierService::shouldAcceptNewConnection(platform::ipc::Listener&,
                                                                const std::shared_ptr<platform::ipc::Connection>& connection) {
  if (!hasNotifyEntitlement(connection->valueForEntitlement(ps::kNearbellNotifyEntitlement))) {
    log().log("Rejecting connection: %{public}@", describe(*connection));
    return false;
  }
  if (!service_) service_ = makeService();
  platform::ipc::Service<ps::Nearbell>::exportOn(*connection, service_);
  connection->resume();
  log().log("Had entitlement: %{public}@", describe(*connection));
  return true;
}

// The device dictionary is not read, so the bulletin is the same whichever device is reported. The
// block holds a strong reference, which keeps the notifier alive until the outcome has been
// delivered.
void PairingProximityNotifierService::notifyOfNearbyDevice(const platform::Dictionary&,
                                                           std::function<void(std::optional<Error>)> done) {
  auto self = shared_from_this();
  workQueue_->async([self, done = std::move(done)] {
    platform::Status posted = self->postAppRemovedBulletinBoardNotification();
    // A successful status becomes nullopt, which the handler from makeService answers with a
    // reply; a failed one carries its error into request.fail.
    done(posted ? std::nullopt : std::optional<Error>(posted.error()));
  });
}

// Called from the posting path, on the work queue. The connection serves as the marker for both
// members, so they must continue to be set together. The provider receives a weak reference to its
// delegate because the notifier owns the provider.
void PairingProximityNotifierService::prepareNotificationInfrastructureIfNeeded() {
  if (dataProviderConnection_) return;
  dataProviderConnection_ = std::make_shared<ps::ZSKBulletinBoardDataProviderConnection>(
      ps::kZSKNearbyWatchBulletinServiceName, platform::dispatch::Queue::main());
  bulletinProvider_ = std::make_shared<ps::ZSKNearbyWatchBulletinProvider>(weak_from_this());
  bulletinProvider_->applyConnection(dataProviderConnection_);
}

// A failed insert leaves the connection and provider in place, so the next notification tries
// again over the same ones.
platform::Status PairingProximityNotifierService::postAppRemovedBulletinBoardNotification() {
  prepareNotificationInfrastructureIfNeeded();
  const std::string title = ps::ZSKNearbyWatchBulletinProvider::localizedString("WATCH_NEARBY_TITLE", "", "Localizable");
  const std::string message = ps::ZSKNearbyWatchBulletinProvider::localizedString("WATCH_NEARBY_MESSAGE", "", "Localizable");
  platform::Status inserted = bulletinProvider_->insertCompanionAppBulletin(title, message);
  if (!inserted) {
    log().error("Could not post the bulletin: %{public}@", inserted.error().description());
    return inserted;
  }
  log().log("Posted Bulletin");
  return inserted;
}

void PairingProximityNotifierService::bulletinProviderDidClearBulletins(ps::ZSKNearbyWatchBulletinProvider& provider) {
  log().log("%{public}@", provider.description());
}

void PairingProximityNotifierService::remoteAlertHandleDidActivate(const DMSRemoteAlertHandle& handle) {
  log().log("remoteAlertHandleDidActivate: %{public}@", handle.identifier);
}

void PairingProximityNotifierService::remoteAlertHandleDidDeactivate(const DMSRemoteAlertHandle& handle) {
  // Logged before the reset, because the caller may pass a reference to the stored handle itself,
  // which the reset destroys.
  log().log("remoteAlertHandleDidDeactivate: %{public}@", handle.identifier);
  if (pairingAlertHandle_) pairingAlertHandle_->valid = false;
  pairingAlertHandle_.reset();
}

void PairingProximityNotifierService::remoteAlertHandleDidInvalidate(const DMSRemoteAlertHandle& handle, const Error& error) {
  log().log("remoteAlertHandle:(DMSRemoteAlertHandle *)handle didInvalidateWithError: %{public}@ %{public}@", handle.identifier,
            error.description());
}

}  // namespace nearbell
