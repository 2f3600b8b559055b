// The device's side of the registry daemon's two messaging services: the class-D service
// (pings, will-unpair, pairing mode, migration completion) and the class-C service
// (device properties). One handler serves both names, each bound from its definition
// (daemons/registry/protocol); registerDefaultHandlers attaches it.
//
// What it answers, as the phone's links expect:
//   class D  1 will-unpair request   -> a will-unpair response (empty record)
//            3 pairing-mode request  -> recorded; a pairing-mode response (success) only
//                                       when the phone asks for an answer
//            5 ping request          -> a ping response stamped with the device's clock,
//                                       padded to the request's length, sent with the
//                                       request's priority and time-out
//            6 migration completion  -> recorded, no answer
//   class C  2 property update       -> recorded into the phone's property store; the
//                                       first full one since the link service last paired
//                                       or unpaired the device is answered with a full
//                                       update of the device's own (how the phone's
//                                       pairing learns that the device has arrived);
//                                       `exchange hold` keeps that answer back until
//                                       `exchange release`
//            4 property request      -> a property response with every property of the
//                                       device
// Responses of the phone (to will-unpair and property requests of the device) are
// recorded. A record that does not decode is counted and used as far as it was read (a
// device that is lenient where the phone is not); a type the handler does not know is
// logged and ignored.
//
// The device's own properties: name, advertised name, system name, version and build from
// the identity, overlaid by what set-property stored. The phone's properties: a full
// update or a property response replaces them, a partial update merges into them.
//
// Thread-safety: the handler runs on the device's queue; the inspection calls may be made
// from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "daemons/registry/protocol/ZRClassCProtocol.h"
#include "daemons/registry/protocol/ZRClassDProtocol.h"
#include "daemons/registry/protocol/ZRPBRecords.h"
#include "daemons/registry/protocol/ZRPropertyValue.h"
#include "tools/wrist-sim/PeerSide.h"
#include "tools/wrist-sim/ServiceHandler.h"

namespace wristsim {

inline constexpr const char* kRegistryClassDService = ::registry::protocol::ZRClassDProtocol::kServiceName;
inline constexpr const char* kRegistryClassCService = ::registry::protocol::ZRClassCProtocol::kServiceName;

enum RegistryClassDType : std::uint16_t {
  kClassDWillUnpair = ::registry::protocol::ZRClassDProtocol::kWillUnpair.type,
  kClassDPairingMode = ::registry::protocol::ZRClassDProtocol::kPairingMode.type,
  kClassDPing = ::registry::protocol::ZRClassDProtocol::kPing.type,
  kClassDWatchMigrationCompletion = ::registry::protocol::ZRClassDProtocol::kWatchMigrationCompletion.type,
};

enum RegistryClassCType : std::uint16_t {
  kClassCPropertiesChanged = ::registry::protocol::ZRClassCProtocol::kPropertiesChanged.type,
  kClassCProperty = ::registry::protocol::ZRClassCProtocol::kProperty.type,
};

// Every message of the registry services goes with this priority, as the phone's do.
inline constexpr std::int64_t kRegistryMessagePriority = 300;

class RegistryHandler : public ServiceHandler {
 public:
  using ZRPropertyDictionary = ::registry::protocol::ZRPropertyDictionary;
  using ZRPropertyValue = ::registry::protocol::ZRPropertyValue;

  struct PropertyUpdate {
    ZRPropertyDictionary properties;
    bool thisIsAllOfThem = false;
  };

  RegistryHandler();

  void handleMessage(const Message& message, const std::shared_ptr<Outbox>& outbox) override;
  void identitySettled(const Identity& identity, const std::string& advertisedName) override;
  void pairingChanged(bool paired) override;
  std::optional<std::string> control(const ControlCommand& command, const std::shared_ptr<Outbox>& outbox) override;

  // Sending on the device's own account; each returns the message's identifier, empty when
  // the link is down or there was nothing to send (no entry and not all of them).
  std::string sendPropertyChanges(const std::shared_ptr<Outbox>& outbox, const ZRPropertyDictionary& properties,
                                  bool thisIsAllOfThem);
  std::string sendPropertyRequest(const std::shared_ptr<Outbox>& outbox);
  std::string sendWillUnpairRequest(const std::shared_ptr<Outbox>& outbox, const WillUnpairOptions& options);
  std::string sendMigrationCompletion(const std::shared_ptr<Outbox>& outbox, std::int32_t status);
  std::string sendPairingModeRequest(const std::shared_ptr<Outbox>& outbox, std::uint16_t mode);

  // Called on the device's queue once the device has answered the phone's first full set
  // since a pairing: the phone then has the device's properties and its links are up.
  void setFullSetAnsweredObserver(std::function<void(const std::shared_ptr<Outbox>&)> observer);

  // The device's own properties.
  void setProperty(const std::string& key, ZRPropertyValue value);
  ZRPropertyDictionary properties() const;

  // What the phone sent.
  ZRPropertyDictionary phoneProperties() const;
  std::vector<PropertyUpdate> propertyUpdates() const;
  std::vector<::registry::protocol::ZRPBDeviceWillUnpairRequest> willUnpairRequests() const;
  std::vector<::registry::protocol::ZRPBPairingModeRequest> pairingModeRequests() const;
  std::vector<std::int32_t> migrationCompletions() const;
  std::vector<::registry::protocol::ZRPBPingRequest> pingRequests() const;
  // Identifiers of the device's will-unpair requests that the phone answered.
  std::vector<std::string> willUnpairAnswers() const;
  // Identifiers of the device's property requests that the phone answered.
  std::vector<std::string> propertyAnswers() const;
  // Messages of the phone whose record did not decode.
  std::size_t undecodable() const;

  // The device's ends of the class-C and class-D messages.
  using ClassC = ::registry::protocol::ZRClassCProtocol;
  using ClassD = ::registry::protocol::ZRClassDProtocol;
  peer::Endpoint<ClassC>& classCEndpoint() { return classC_.endpoint(); }
  peer::Endpoint<ClassD>& classDEndpoint() { return classD_.endpoint(); }

 private:
  void bindClassD();
  // What the phone sent of its properties; its full set since pairing is answered
  // through the outbox of the message at hand.
  void phoneSentProperties(const ::registry::protocol::ZRPBPropertiesChanged& update);
  void phoneAnsweredProperties(const std::string& request, const ::registry::protocol::ZRPBPropertyResponse& response);
  using PropertyAnswer = std::function<platform::Result<std::string>(const ::registry::protocol::ZRPBPropertyResponse&)>;
  void answerPropertyRequest(const PropertyAnswer& respond);
  // A record that does not decode: counted, and used as far as it reads.
  template <typename Record>
  Record readWhatReads(const peer::Envelope& envelope, const char* service);
  using PingAnswer = std::function<platform::Result<std::string>(const ::registry::protocol::ZRPBPingResponse&,
                                                                 peer::AskedDelivery)>;
  void answerPing(const peer::Envelope& envelope, const ::registry::protocol::ZRPBPingRequest& request,
                  const PingAnswer& respond);
  // Sends the device's full set and tells the observer; the message's identifier.
  std::string answerFullSet(const std::shared_ptr<Outbox>& outbox);
  // `exchange hold|release|status`.
  std::string exchangeControl(const std::string& word);

  mutable std::mutex mutex_;
  std::string advertisedName_;
  bool answeredFullSet_ = false;
  bool holdExchange_ = false;
  // The link of the phone's full set whose answer is held back, until the release.
  std::shared_ptr<Outbox> heldExchange_;
  ZRPropertyDictionary identityProperties_;
  ZRPropertyDictionary setProperties_;
  ZRPropertyDictionary phoneProperties_;
  std::vector<PropertyUpdate> updates_;
  std::vector<::registry::protocol::ZRPBDeviceWillUnpairRequest> willUnpairRequests_;
  std::vector<::registry::protocol::ZRPBPairingModeRequest> pairingModeRequests_;
  std::vector<std::int32_t> migrationCompletions_;
  std::vector<::registry::protocol::ZRPBPingRequest> pingRequests_;
  std::vector<std::string> willUnpairAnswers_;
  std::vector<std::string> propertyAnswers_;
  std::size_t undecodable_ = 0;
  std::function<void(const std::shared_ptr<Outbox>&)> fullSetAnswered_;
  PeerSide<::registry::protocol::ZRClassCProtocol> classC_;
  PeerSide<::registry::protocol::ZRClassDProtocol> classD_;
};

}  // namespace wristsim
