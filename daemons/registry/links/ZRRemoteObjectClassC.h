// The class-C link: device properties between the phone and the paired wrist device.
// It sends property updates, asks for and answers with all properties, and receives the
// wrist device's updates and requests.
//
// Message types: 2 property update (both ways, no response), 4 property request and
// response (both ways).
//
// Contract, beyond ZRRemoteObject's:
// - Incoming delivery is held while the link is announced unavailable.
// - Every caller's callback is called exactly once. A property request that fails calls
//   back once with none, whether the failure is reported by the send or by the response.
// - A property update is handed to the delegate only when it comes from the device the
//   link holds as its default paired device; one from any other sender, or from a sender
//   the messaging service does not know, is logged and dropped. Property values are never
//   logged.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "daemons/registry/links/ZRRemoteObject.h"
#include "daemons/registry/protocol/ZRClassCProtocol.h"
#include "daemons/registry/protocol/ZRPropertyPacking.h"

namespace quellind {

inline constexpr const char* kZRRemoteObjectClassCServiceName = registry::protocol::ZRClassCProtocol::kServiceName;

enum ZRClassCMessageType : std::uint16_t {
  ZRClassCMessageTypePropertiesChanged = registry::protocol::ZRClassCProtocol::kPropertiesChanged.type,
  ZRClassCMessageTypeProperty = registry::protocol::ZRClassCProtocol::kProperty.type,
};

using registry::protocol::ZRPropertyDictionary;

class ZRRemoteObjectClassC;

class ZRRemoteObjectClassCDelegate : public virtual ZRRemoteObjectDelegate {
 public:
  virtual void remoteObjectReceivedPropertyChanges(const std::shared_ptr<ZRRemoteObjectClassC>& link,
                                                   const ZRPropertyDictionary& properties, bool isAllProperties,
                                                   const std::optional<platform::Uuid>& fromRVXBTUUID) = 0;
  // requestIdentifier is the received message; pass it back to sendPropertyResponse.
  virtual void remoteObjectReceivedPropertyRequestWithRequestIdentifier(
      const std::shared_ptr<ZRRemoteObjectClassC>& link, const ZRRemoteObjectMessagePtr& requestIdentifier,
      const std::optional<platform::Uuid>& fromRVXBTUUID) = 0;
};

class ZRRemoteObjectClassC final : public ZRRemoteObject {
 public:
  using SentBlock = std::function<void(bool sent)>;
  // None: the request failed, timed out or the link went away.
  using PropertiesBlock = std::function<void(const std::optional<ZRPropertyDictionary>& properties)>;

  // initWithDelegate:andQueue:
  static std::shared_ptr<ZRRemoteObjectClassC> create(std::weak_ptr<ZRRemoteObjectClassCDelegate> delegate,
                                                      QueuePtr clientQueue);

  // An empty dictionary that is not all of them sends nothing and reports true.
  void sendPropertyChanges(const ZRPropertyDictionary& properties, bool isAllProperties,
                           const platform::Uuid& toRVXBTUUID, SentBlock withSentBlock);
  // Time-out and response time-out are both `withTimeout` (none: the service's longest
  // delivery time-out, and no response timer).
  void sendPropertyRequestWithTimeout(std::optional<double> withTimeout, const platform::Uuid& toRVXBTUUID,
                                      PropertiesBlock withResponseBlock);
  void sendPropertyResponseWithTimeout(std::optional<double> withTimeout, const ZRPropertyDictionary& withProperties,
                                       const ZRRemoteObjectMessagePtr& withRequestIdentifier, SentBlock withSentBlock);

  // The packing of property dictionaries (stateless).
  static std::shared_ptr<registry::protocol::ZRPBPropertiesChanged> packProperties(
      const ZRPropertyDictionary& properties, bool thisIsAllOfThem);
  static ZRPropertyDictionary unpackProperties(const registry::protocol::ZRPropertyPacking::Properties& properties);

  // The phone's end of the class-C messages, bound to the link (held weakly).
  using P = registry::protocol::ZRClassCProtocol;
  using PeerEndpoint = platform::messaging::peer::Endpoint<P>;
  static std::shared_ptr<PeerEndpoint> makeEndpoint(std::weak_ptr<ZRRemoteObjectClassC> link, QueuePtr queue);

  // Handlers (incoming delivery queue).
  void rvxHandlePropertiesChanged(platform::messaging::peer::RequestFor<P::kPropertiesChanged> request,
                                  const registry::protocol::ZRPBPropertiesChanged& update);
  void rvxHandlePropertyRequest(platform::messaging::peer::RequestFor<P::kProperty> request,
                                const registry::protocol::ZRPBPropertyRequest& record);

  ZRRemoteObjectClassC(Private, std::weak_ptr<ZRRemoteObjectClassCDelegate> delegate, QueuePtr clientQueue);

 protected:
  void registerProtobufHandlers() override;

 private:
  std::shared_ptr<ZRRemoteObjectClassCDelegate> classCDelegate() const;
  std::shared_ptr<ZRRemoteObjectClassC> self();

  std::shared_ptr<PeerEndpoint> endpoint_;
};

}  // namespace quellind
