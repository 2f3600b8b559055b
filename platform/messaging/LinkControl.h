// The requests a phone process makes of the link service, declared once for both ends.
//
// They travel as control frames on the process's link (wire::ControlFrame): the method's
// name is the frame's name and its values are keys of the frame's body, named by kKeys
// (an argument or a reply value that is none leaves its key out; a reply value of key ""
// is the whole body). Every request that is not one way is answered with a Reply of the
// same request number whose body holds the reply keys, or "error" (the platform::Error
// dictionary form). One-way requests go with request number 0.
//
// The engine serves a Service<LinkControl> per process (LinkEngine.cpp); processes call
// it through LinkConnection::control(), an ipc::Client<LinkControl> over the connection's
// control frames.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "platform/base/Value.h"
#include "platform/ipc/Client.h"
#include "platform/ipc/Service.h"

namespace platform::messaging {

class LinkConnection;

// A switch's number. The frame codec carries a small unsigned number as a plain integer,
// so any integer that is not negative reads as one.
struct SwitchNumber {
  std::uint64_t value = 0;
};

}  // namespace platform::messaging

template <>
struct platform::ipc::Codec<platform::messaging::SwitchNumber> {
  static ArgumentSpec spec() { return ArgumentSpec{ValueType::UInt, ValueType::Int}; }
  static Value encode(platform::messaging::SwitchNumber number) { return Value(number.value); }
  static std::optional<platform::messaging::SwitchNumber> decode(const Value& v) {
    if (v.type() != ValueType::UInt && v.type() != ValueType::Int) return std::nullopt;
    auto n = v.asUInt64();
    if (!n) return std::nullopt;
    return platform::messaging::SwitchNumber{*n};
  }
};

namespace platform::messaging {

// Who among the processes may make a request (the method's grant).
enum LinkControlGrant : int {
  kAnyProcess = 0,
  // Changing which devices are paired and their keys: only the registry daemon pairs
  // devices, so another process could otherwise pose as a paired device.
  kChangesPairing = 1,
};

struct LinkControl {
  static constexpr const char* kInterfaceName = "platform.messaging.LinkControl";
  template <class... R>
  using Returns = ipc::Returns<R...>;
  using OneWay = ipc::OneWay;
  using Names = std::optional<Array>;  // service names or classifiers, as the body holds them
  using UUIDText = std::optional<std::string>;

  // ---- the process's services
  // (service, acknowledges) -> (devices)
  static constexpr ipc::Method<Returns<Array>, std::optional<std::string>, std::optional<bool>> kOpen{"open"};
  static constexpr ipc::Method<OneWay, std::string> kClose{"close"};
  // (service, sub-services): the sub-services this process serves on the service.
  static constexpr ipc::Method<OneWay, std::optional<std::string>, Names> kSubServices{"subservices"};
  // (service, identifier): the process took in a device's message that asked for a client
  // acknowledgement.
  static constexpr ipc::Method<OneWay, std::string, std::string> kDelivered{"delivered"};
  // (switch, service)
  static constexpr ipc::Method<OneWay, SwitchNumber, std::string> kSwitchAck{"pairing.switch-ack"};
  // (service, identifier) -> whether the send was taken back: true while every part of it
  // still waited in its device's queue (it is then reported failed, kRVXErrorCancelled);
  // false once any part went to its device, or for a send the link service does not hold.
  static constexpr ipc::Method<Returns<bool>, std::string, std::string> kCancel{"cancel"};

  // ---- the paired devices
  static constexpr ipc::Method<Returns<std::vector<std::string>>> kGetPaired{"pairing.get-paired"};
  static constexpr ipc::Method<Returns<std::vector<std::string>>> kGetPairing{"pairing.get-pairing"};
  static constexpr ipc::Method<Returns<std::vector<std::string>>> kPairedIDs{"pairing.paired-ids"};
  // The paired devices that hold no link key (stored so by an earlier version).
  static constexpr ipc::Method<Returns<std::vector<std::string>>> kKeyless{"pairing.keyless"};
  // (uuid, key)
  static constexpr ipc::Method<Returns<>, UUIDText, std::optional<Value>> kAdd{"pairing.add", nullptr,
                                                                               kChangesPairing};
  static constexpr ipc::Method<Returns<>, UUIDText> kDelete{"pairing.delete", nullptr, kChangesPairing};
  // The unpair of a paired device: the start notice, the stop of its link and the unpair
  // itself, which forgets the device.
  static constexpr ipc::Method<Returns<>, UUIDText> kUnpairStart{"pairing.unpair-start"};
  static constexpr ipc::Method<Returns<>, UUIDText> kStop{"pairing.stop"};
  static constexpr ipc::Method<Returns<>, UUIDText> kUnpair{"pairing.unpair", nullptr, kChangesPairing};
  static constexpr ipc::Method<Returns<>, UUIDText> kSetupCompleted{"pairing.setup-completed", nullptr,
                                                                    kChangesPairing};
  static constexpr ipc::Method<Returns<>, UUIDText> kConnect{"pairing.connect"};
  // (uuid or none: no active device); answered once every open service acknowledged.
  static constexpr ipc::Method<Returns<>, UUIDText> kSwitch{"pairing.switch"};

  // ---- traffic classifiers and held messages
  static constexpr ipc::Method<Returns<std::vector<std::string>>, UUIDText> kGetClassifiers{"classifiers.get"};
  static constexpr ipc::Method<Returns<>, UUIDText, Names> kSetClassifiers{"classifiers.set"};
  static constexpr ipc::Method<Returns<>, UUIDText> kDropUnallowed{"classifiers.drop"};
  static constexpr ipc::Method<Returns<>, UUIDText> kRedeliver{"redeliver"};

  // ---- local syncs with the active device; services none means all services
  static constexpr ipc::Method<OneWay, Names> kInitialSyncStarted{"sync.initial-started"};
  static constexpr ipc::Method<OneWay, Names> kInitialSyncCompleted{"sync.initial-completed"};
  static constexpr ipc::Method<Returns<>, Names> kReunionSyncStarted{"sync.reunion-started"};
  static constexpr ipc::Method<Returns<>, Names> kReunionSyncCompleted{"sync.reunion-completed"};
  // -> (initial, reunion, initial services, reunion services)
  static constexpr ipc::Method<Returns<bool, bool, Names, Names>> kLocalSyncState{"sync.state"};
  // -> the delivery statistics (RVXDeliveryStatistics.h), as the whole body
  static constexpr ipc::Method<Returns<Dictionary>> kDeliveryStatistics{"stats.delivery"};
  // -> the services the phone's processes hold open, one name for each process holding it
  static constexpr ipc::Method<Returns<std::vector<std::string>>> kOpenServices{"services.open"};

  static constexpr auto kMethods =
      std::tuple(kOpen, kClose, kSubServices, kDelivered, kSwitchAck, kGetPaired, kGetPairing, kPairedIDs, kKeyless,
                 kAdd, kDelete, kUnpairStart, kStop, kUnpair, kSetupCompleted, kConnect, kSwitch, kGetClassifiers,
                 kSetClassifiers, kDropUnallowed, kRedeliver, kInitialSyncStarted, kInitialSyncCompleted,
                 kReunionSyncStarted, kReunionSyncCompleted, kLocalSyncState, kDeliveryStatistics,
                 kOpenServices, kCancel);

  // The body keys of each method's arguments and reply values, in the order of kMethods.
  struct Keys {
    std::array<const char*, 2> arguments{};
    std::array<const char*, 4> reply{};
  };
  static constexpr std::array<Keys, std::tuple_size_v<decltype(kMethods)>> kKeys{{
      {{"service", "acknowledges"}, {"devices"}},
      {{"service"}, {}},
      {{"service", "subServices"}, {}},
      {{"service", "identifier"}, {}},
      {{"switch", "service"}, {}},
      {{}, {"uuids"}},
      {{}, {"uuids"}},
      {{}, {"ids"}},
      {{}, {"uuids"}},
      {{"uuid", "key"}, {}},
      {{"uuid"}, {}},
      {{"uuid"}, {}},
      {{"uuid"}, {}},
      {{"uuid"}, {}},
      {{"uuid"}, {}},
      {{"uuid"}, {}},
      {{"uuid"}, {}},
      {{"uuid"}, {"classifiers"}},
      {{"uuid", "classifiers"}, {}},
      {{"uuid"}, {}},
      {{"uuid"}, {}},
      {{"services"}, {}},
      {{"services"}, {}},
      {{"services"}, {}},
      {{"services"}, {}},
      {{}, {"initial", "reunion", "initialServices", "reunionServices"}},
      {{}, {""}},
      {{}, {"services"}},
      {{"service", "identifier"}, {"cancelled"}},
  }};
};

// A request's values as the frame body, and back (keys absent from the body are none).
Dictionary linkControlBody(const std::array<const char*, 2>& keys, const Array& values);
Dictionary linkControlReplyBody(std::size_t slot, const Array& values);
Array linkControlArguments(std::size_t slot, const Dictionary& body);
Array linkControlReplyValues(std::size_t slot, const Dictionary& body);

// The client channel over a link connection's control frames. Holds the connection
// weakly: once it is gone, calls fail with the link's unavailability.
std::shared_ptr<ipc::Channel> linkControlChannel(std::weak_ptr<LinkConnection> connection);

}  // namespace platform::messaging
