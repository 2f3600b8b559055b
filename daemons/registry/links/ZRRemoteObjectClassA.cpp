#include "daemons/registry/links/ZRRemoteObjectClassA.h"

#include <atomic>

#include "daemons/registry/foundation/process/ZRLog.h"
#include "daemons/registry/protocol/ZRPBMigration.h"

namespace quellind {

using platform::Error;
using platform::Uuid;
using registry::protocol::ZRPBMigrationSetKeyRequest;
using registry::protocol::ZRPBMigrationSetKeyResponse;

namespace {

Error responseFailure() {
  return Error::withDescription(kZRRemoteObjectClassAErrorDomain, kZRRemoteObjectClassAResponseFailureErrorCode,
                                kZRRemoteObjectClassAResponseFailureDescription);
}

}  // namespace

std::shared_ptr<ZRRemoteObjectClassA> ZRRemoteObjectClassA::create(std::weak_ptr<ZRRemoteObjectClassADelegate> delegate,
                                                                   QueuePtr clientQueue) {
  auto link = std::make_shared<ZRRemoteObjectClassA>(Private{}, std::move(delegate), std::move(clientQueue));
  link->start();
  return link;
}

ZRRemoteObjectClassA::ZRRemoteObjectClassA(Private p, std::weak_ptr<ZRRemoteObjectClassADelegate> delegate,
                                           QueuePtr clientQueue)
    : ZRRemoteObject(p, kZRRemoteObjectClassAServiceName, ZRAlwaysConnected::Yes, std::move(clientQueue),
                     std::shared_ptr<ZRRemoteObjectDelegate>(delegate.lock())) {}

std::shared_ptr<ZRRemoteObjectClassA::PeerEndpoint> ZRRemoteObjectClassA::makeEndpoint(
    std::weak_ptr<ZRRemoteObjectClassA>, QueuePtr queue) {
  return std::make_shared<PeerEndpoint>(platform::messaging::peer::Side::Phone, std::move(queue));
}

void ZRRemoteObjectClassA::registerProtobufHandlers() {
  endpoint_ = makeEndpoint(std::static_pointer_cast<ZRRemoteObjectClassA>(shared_from_this()), clientQueue());
  receiveRequestsThrough(endpoint_);
  // Without this registration the service would never hand the wrist device's answer to
  // the link, and every key push would end in the response time-out.
  setProtobufActionForIncomingResponsesOfType<ZRRemoteObjectClassA>(nullptr, nullptr,
                                                                    ZRClassAMessageTypeMigrationSetKey);
}

void ZRRemoteObjectClassA::sendMigrationSetKeyRequestToBTUUID(const Uuid& toRVXBTUUID, const platform::Data& withKey,
                                                              std::int32_t withRevision,
                                                              ResponseBlock withResponseBlock) {
  ZRPBMigrationSetKeyRequest request;
  request.setKey(withKey);
  request.setRevision(withRevision);

  ZRSendOptions options;
  options.timeout = kZRMigrationSetKeyTimeout;
  options.responseTimeout = kZRMigrationSetKeyTimeout;
  options.description = "Cloud migration set key request";
  options.onlyOneFor = "migrationSetKey";
  options.priority = 300;

  ZRRemoteObject::SentBlock didSend;
  ZRRemoteObject::ResponseBlock andResponse;
  if (withResponseBlock) {
    // A failed send is reported both by the sent report and by the response path; the
    // caller hears once, with the first (and more telling) of the two.
    auto answered = std::make_shared<std::atomic<bool>>(false);
    auto answer = [withResponseBlock, answered](const std::optional<Error>& error, std::int32_t errorCode) {
      if (answered->exchange(true)) return;
      withResponseBlock(error, errorCode);
    };
    didSend = [answer](const std::optional<Error>& error) {
      if (error) answer(error, 0);
    };
    andResponse = [answer, service = serviceName()](const ZRRemoteObjectMessagePtr& message) {
      if (!message) {
        answer(responseFailure(), 0);
        return;
      }
      ZRPBMigrationSetKeyResponse response;
      if (!response.readFromData(message->protobuf()->data())) {
        ZRDaemonLog().error("Undecodable set-key response (%zu bytes) on %{public}@", message->protobuf()->data().size(),
                            service);
        answer(responseFailure(), 0);
        return;
      }
      ZRDaemonLog().log("Set-key response on %{public}@: error code %d", service, response.errorCode());
      answer(std::nullopt, response.errorCode());
    };
  }
  ZRDaemonLog().log("Sending the migration key (revision %d) to %@", withRevision, toRVXBTUUID);
  sendRequest(request, ZRClassAMessageTypeMigrationSetKey, options, toRVXBTUUID, std::move(didSend),
              std::move(andResponse));
}

}  // namespace quellind
