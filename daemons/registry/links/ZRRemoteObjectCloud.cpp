/*
 * Carries migration traffic between the phone and devices named by string identifiers. A request
 * goes out through the base class's sendCloudRequest, and its outcome comes back along two
 * separate paths: the sent block reports on the sending, the response block on the device's answer
 * or the lack of one. In the other direction, the endpoint installed by registerProtobufHandlers()
 * passes a migrated-away notice to the handler, which posts it to the delegate on the client
 * queue. The outgoing form of that notice is refused with an error.
 */
#include "daemons/registry/links/ZRRemoteObjectCloud.h"

#include "daemons/registry/foundation/process/ZRLog.h"
#include "daemons/registry/protocol/ZRPBMigration.h"

namespace quellind {

using platform::Error;
using registry::protocol::ZRPBMigratedAwayRequest;
using registry::protocol::ZRPBMigrationRequest;
using registry::protocol::ZRPBMigrationResponse;

namespace {

// Stands for both a missing and an undecodable answer, so a caller cannot tell the two apart; the
// log lines written beside it can.
Error cloudResponseFailure() {
  return Error::withDescription(kZRRemoteObjectCloudErrorDomain, kZRRemoteObjectCloudResponseFailureErrorCode,
                                kZRRemoteObjectCloudResponseFailureDescription);
}

}  // namespace

std::shared_ptr<ZRRemoteObjectCloud> ZRRemoteObjectCloud::create(std::weak_ptr<ZRRemoteObjectCloudDelegate> delegate,
                                                                 QueuePtr clientQueue) {
  // start() comes after make_shared because shared_from_this(), used by
  // registerProtobufHandlers(), throws while no shared_ptr owns the object.
  auto link = std::make_shared<ZRRemoteObjectCloud>(Private{}, std::move(delegate), std::move(clientQueue));
  link->start();
  return link;
}

ZRRemoteObjectCloud::ZRRemoteObjectCloud(Private p, std::weak_ptr<ZRRemoteObjectCloudDelegate> delegate,
                                         QueuePtr clientQueue)
    : ZRRemoteObject(p, kZRRemoteObjectCloudServiceName, ZRAlwaysConnected::Yes, std::move(clientQueue),
                     std::shared_ptr<ZRRemoteObjectDelegate>(delegate.lock())) {}

// The link owns the endpoint, so the handler is bound weakly; a strong pointer back would keep
// both alive for good.
std::shared_ptr<ZRRemoteObjectCloud::PeerEndpoint> ZRRemoteObjectCloud::makeEndpoint(
    std::weak_ptr<ZRRemoteObjectCloud> link, QueuePtr queue) {
  namespace peer = platform::messaging::peer;
  auto endpoint = std::make_shared<PeerEndpoint>(peer::Side::Phone, std::move(queue));
  endpoint->on(P::kMigratedAway, peer::weakly(link, &ZRRemoteObjectCloud::rvxHandleMigratedAwayRequest));
  // The owner unpairs the watch this notice names, so a damaged record is not acted on.
  endpoint->onUndecodable(P::kMigratedAway, [](const auto& notice) {
    ZRDaemonLog().error("Dropping an undecodable migrated-away request (%zu bytes) on %{public}@",
                        notice.envelope().payload.size(), std::string(P::kServiceName));
  });
  return endpoint;
}

void ZRRemoteObjectCloud::registerProtobufHandlers() {
  setProtobufActionForIncomingResponsesOfType<ZRRemoteObjectCloud>(nullptr, nullptr, ZRCloudMessageTypeMigration);
  endpoint_ = makeEndpoint(std::static_pointer_cast<ZRRemoteObjectCloud>(shared_from_this()), clientQueue());
  receiveRequestsThrough(endpoint_);
}

std::shared_ptr<ZRRemoteObjectCloudDelegate> ZRRemoteObjectCloud::cloudDelegate() const {
  // Null when there is no delegate or it does not implement the cloud interface; the cast has to
  // be dynamic because the base delegate is inherited virtually.
  return std::dynamic_pointer_cast<ZRRemoteObjectCloudDelegate>(delegate());
}

// ---- sending -------------------------------------------------------------------------------

void ZRRemoteObjectCloud::sendMigrationRequestToDestinations(const std::set<std::string>& destinations,
                                                             bool shouldCancel, SentBlock withSentBlock,
                                                             ResponseBlock withResponseBlock) {
  ZRPBMigrationRequest request;
  request.setShouldCancel(shouldCancel);

  ZRSendOptions options;
  options.timeout = kZRMigrationRequestTimeout;
  options.responseTimeout = kZRMigrationRequestTimeout;
  options.description = "Cloud migration request";
  options.onlyOneFor = "migrationRequest";
  options.priority = 300;

  // Set even when the caller gave no block, so that the outcome of the send is still logged.
  ZRRemoteObject::SentBlock didSend = [withSentBlock](const std::optional<Error>& error) {
    ZRDaemonLog().log("Cloud migration sent: %{public}@", error ? error->description() : std::string("no error"));
    if (withSentBlock) withSentBlock(error);
  };
  ZRRemoteObject::ResponseBlock andResponse;
  if (withResponseBlock) {
    andResponse = [withResponseBlock](const ZRRemoteObjectMessagePtr& message) {
      if (!message) {
        ZRDaemonLog().error("No cloud migration response");
        withResponseBlock(cloudResponseFailure(), 0);
        return;
      }
      ZRPBMigrationResponse response;
      // Without this test a damaged answer would pass on whatever errorCode the record happens to
      // hold, as if the device had said so.
      if (!response.readFromData(message->protobuf()->data())) {
        ZRDaemonLog().error("Undecodable cloud migration response (%zu bytes)", message->protobuf()->data().size());
        withResponseBlock(cloudResponseFailure(), 0);
        return;
      }
      ZRDaemonLog().log("Cloud migration response: error code %d", response.errorCode());
      // No error here means that an answer came, not that the device agreed: an answer with code 7
      // arrives as (none, 7), a lost one as (failure, 0). Callers have to look at both arguments.
      withResponseBlock(std::nullopt, response.errorCode());
    };
  }
  sendCloudRequest(request, ZRCloudMessageTypeMigration, options, destinations, std::move(didSend),
                   std::move(andResponse));
}

void ZRRemoteObjectCloud::sendMigratedAwayToDestination(const std::string& destination,
                                                        const std::string& advertisedName, SentBlock withSentBlock) {
  (void)advertisedName;
  // This link does not send the notice; a caller still learns that nothing went out
  // instead of waiting for a report that never comes.
  ZRDaemonLog().log("Not sending a migrated-away notice to %@ on %{public}@", destination, serviceName());
  if (!withSentBlock) return;
  // Posted instead of called directly, so the block runs on the client queue and not inside the
  // caller's own call.
  clientQueue()->async([withSentBlock] {
    withSentBlock(Error::withDescription(kZRRemoteObjectCloudErrorDomain, kZRRemoteObjectCloudNotSentErrorCode,
                                         kZRRemoteObjectCloudNotSentDescription));
  });
}

// ---- incoming ------------------------------------------------------------------------------

void ZRRemoteObjectCloud::rvxHandleMigratedAwayRequest(platform::messaging::peer::RequestFor<P::kMigratedAway> incoming,
                                                       const ZRPBMigratedAwayRequest& request) {
  auto message = messageOf(incoming.envelope());
  ZRDaemonLog().log("Received migrated-away request for %@", request.advertisedName());
  auto delegate = cloudDelegate();
  if (!delegate) return;
  // The name and sender are copied into the block, since request is a reference that need not
  // outlive this call. Delegate and link are held strongly until the block has run.
  clientQueue()->async([delegate, link = std::static_pointer_cast<ZRRemoteObjectCloud>(shared_from_this()),
                        name = request.advertisedName(), sender = message->rvxBTUUID()] {
    delegate->remoteObjectReceivedMigratedAwayWithAdvertisedName(link, name, sender);
  });
}

}  // namespace quellind
