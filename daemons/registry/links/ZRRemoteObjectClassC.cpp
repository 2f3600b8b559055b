#include "daemons/registry/links/ZRRemoteObjectClassC.h"

#include <atomic>

#include "daemons/registry/foundation/process/ZRLog.h"
#include "daemons/registry/protocol/ZRPBRecords.h"

namespace quellind {

using platform::Uuid;
using registry::protocol::ZRPBPropertiesChanged;
using registry::protocol::ZRPBPropertyRequest;
using registry::protocol::ZRPBPropertyResponse;
using registry::protocol::ZRPropertyPacking;

std::shared_ptr<ZRRemoteObjectClassC> ZRRemoteObjectClassC::create(std::weak_ptr<ZRRemoteObjectClassCDelegate> delegate,
                                                                   QueuePtr clientQueue) {
  auto link = std::make_shared<ZRRemoteObjectClassC>(Private{}, std::move(delegate), std::move(clientQueue));
  link->start();
  return link;
}

ZRRemoteObjectClassC::ZRRemoteObjectClassC(Private p, std::weak_ptr<ZRRemoteObjectClassCDelegate> delegate,
                                           QueuePtr clientQueue)
    : ZRRemoteObject(p, kZRRemoteObjectClassCServiceName, ZRAlwaysConnected::No, std::move(clientQueue),
                     std::shared_ptr<ZRRemoteObjectDelegate>(delegate.lock())) {}

std::shared_ptr<ZRRemoteObjectClassC::PeerEndpoint> ZRRemoteObjectClassC::makeEndpoint(
    std::weak_ptr<ZRRemoteObjectClassC> link, QueuePtr queue) {
  namespace peer = platform::messaging::peer;
  auto endpoint = std::make_shared<PeerEndpoint>(peer::Side::Phone, std::move(queue));
  endpoint->on(P::kPropertiesChanged, peer::weakly(link, &ZRRemoteObjectClassC::rvxHandlePropertiesChanged));
  endpoint->on(P::kProperty, peer::weakly(link, &ZRRemoteObjectClassC::rvxHandlePropertyRequest));
  // A partial update that does not decode must not be taken for the complete set; a
  // request that does not decode gets no answer, as one from a stranger.
  using Update = std::remove_cvref_t<decltype(P::kPropertiesChanged)>;
  using Ask = std::remove_cvref_t<decltype(P::kProperty)>;
  endpoint->onUndecodable(P::kPropertiesChanged, [](peer::Unreadable<Update> update) {
    ZRDaemonLog().error("Dropping an undecodable property update (%zu bytes) on %{public}@",
                        update.envelope().payload.size(), std::string(P::kServiceName));
  });
  endpoint->onUndecodable(P::kProperty, [](peer::Unreadable<Ask> request) {
    ZRDaemonLog().error("Dropping an undecodable property request (%zu bytes) on %{public}@",
                        request.envelope().payload.size(), std::string(P::kServiceName));
  });
  return endpoint;
}

void ZRRemoteObjectClassC::registerProtobufHandlers() {
  endpoint_ = makeEndpoint(std::static_pointer_cast<ZRRemoteObjectClassC>(shared_from_this()), clientQueue());
  receiveRequestsThrough(endpoint_);
  setProtobufActionForIncomingResponsesOfType<ZRRemoteObjectClassC>(nullptr, nullptr, ZRClassCMessageTypeProperty);
}

std::shared_ptr<ZRRemoteObjectClassCDelegate> ZRRemoteObjectClassC::classCDelegate() const {
  return std::dynamic_pointer_cast<ZRRemoteObjectClassCDelegate>(delegate());
}

std::shared_ptr<ZRRemoteObjectClassC> ZRRemoteObjectClassC::self() {
  return std::static_pointer_cast<ZRRemoteObjectClassC>(shared_from_this());
}

std::shared_ptr<ZRPBPropertiesChanged> ZRRemoteObjectClassC::packProperties(const ZRPropertyDictionary& properties,
                                                                            bool thisIsAllOfThem) {
  return ZRPropertyPacking::packProperties(properties, thisIsAllOfThem);
}

ZRPropertyDictionary ZRRemoteObjectClassC::unpackProperties(const ZRPropertyPacking::Properties& properties) {
  return ZRPropertyPacking::unpackProperties(properties);
}

// ---- sending -------------------------------------------------------------------------------

void ZRRemoteObjectClassC::sendPropertyChanges(const ZRPropertyDictionary& properties, bool isAllProperties,
                                               const Uuid& toRVXBTUUID, SentBlock withSentBlock) {
  auto record = packProperties(properties, isAllProperties);
  if (!record) {
    if (withSentBlock) clientQueue()->async([withSentBlock] { withSentBlock(true); });
    return;
  }
  ZRSendOptions options;
  options.description = "Property Update";
  ZRRemoteObject::SentBlock didSend;
  if (withSentBlock) didSend = [withSentBlock](const std::optional<platform::Error>& error) { withSentBlock(!error); };
  sendRequest(*record, ZRClassCMessageTypePropertiesChanged, options, toRVXBTUUID, std::move(didSend), nullptr);
}

void ZRRemoteObjectClassC::sendPropertyRequestWithTimeout(std::optional<double> withTimeout, const Uuid& toRVXBTUUID,
                                                          PropertiesBlock withResponseBlock) {
  ZRSendOptions options;
  options.timeout = withTimeout;
  options.responseTimeout = withTimeout;
  options.description = "Property request";
  // A failed send reaches both the sent report and the response path; the caller hears
  // of it once.
  auto answered = std::make_shared<std::atomic<bool>>(false);
  auto answer = [withResponseBlock, answered](const std::optional<ZRPropertyDictionary>& properties) {
    if (!withResponseBlock || answered->exchange(true)) return;
    withResponseBlock(properties);
  };
  ZRRemoteObject::SentBlock didSend = [answer](const std::optional<platform::Error>& error) {
    if (error) answer(std::nullopt);
  };
  std::weak_ptr<ZRRemoteObject> weak = weak_from_this();
  ZRRemoteObject::ResponseBlock andResponse = [answer, weak](const ZRRemoteObjectMessagePtr& message) {
    if (!message || weak.expired()) {
      answer(std::nullopt);
      return;
    }
    ZRPBPropertyResponse response;
    if (!decodeIncoming(*message, response, "property response", kZRRemoteObjectClassCServiceName)) {
      answer(std::nullopt);
      return;
    }
    answer(unpackProperties(response.properties()));
  };
  sendRequest(ZRPBPropertyRequest(), ZRClassCMessageTypeProperty, options, toRVXBTUUID, std::move(didSend),
              std::move(andResponse));
}

void ZRRemoteObjectClassC::sendPropertyResponseWithTimeout(std::optional<double> withTimeout,
                                                           const ZRPropertyDictionary& withProperties,
                                                           const ZRRemoteObjectMessagePtr& withRequestIdentifier,
                                                           SentBlock withSentBlock) {
  auto packed = packProperties(withProperties, true);
  ZRPBPropertyResponse response;
  if (packed) response.setProperties(packed->properties());
  ZRSendOptions options;
  options.timeout = withTimeout;
  options.description = "property response";
  ZRRemoteObject::SentBlock didSend;
  if (withSentBlock) didSend = [withSentBlock](const std::optional<platform::Error>& error) { withSentBlock(!error); };
  sendResponse(response, ZRClassCMessageTypeProperty, withRequestIdentifier, options, std::move(didSend));
}

// ---- incoming ------------------------------------------------------------------------------

void ZRRemoteObjectClassC::rvxHandlePropertiesChanged(
    platform::messaging::peer::RequestFor<P::kPropertiesChanged> request, const ZRPBPropertiesChanged& update) {
  auto message = messageOf(request.envelope());
  // Only the paired device may change what the registry records about it.
  if (!isFromDefaultPairedDevice(*message)) {
    ZRDaemonLog().error("Dropping a property update from %@, which is not the default paired device of %{public}@",
                        message->rvxBTUUID(), serviceName());
    return;
  }
  auto properties = unpackProperties(update.properties());
  ZRDaemonLog().log("Received a property update of %zu properties (all %{public}@)", properties.size(),
                    update.thisIsAllOfThem());
  auto delegate = classCDelegate();
  if (!delegate) return;
  clientQueue()->async([delegate, link = self(), properties = std::move(properties), all = update.thisIsAllOfThem(),
                        sender = message->rvxBTUUID()] {
    delegate->remoteObjectReceivedPropertyChanges(link, properties, all, sender);
  });
}

void ZRRemoteObjectClassC::rvxHandlePropertyRequest(platform::messaging::peer::RequestFor<P::kProperty> request,
                                                    const ZRPBPropertyRequest&) {
  auto message = messageOf(request.envelope());
  // The answer carries every property of the phone: only the paired device may have it.
  if (!isFromDefaultPairedDevice(*message)) {
    ZRDaemonLog().error("Dropping a property request from %@, which is not the default paired device of %{public}@",
                        message->rvxBTUUID(), serviceName());
    return;
  }
  auto delegate = classCDelegate();
  if (!delegate) return;
  clientQueue()->async([delegate, link = self(), message] {
    delegate->remoteObjectReceivedPropertyRequestWithRequestIdentifier(link, message, message->rvxBTUUID());
  });
}

}  // namespace quellind
