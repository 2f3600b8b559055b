// The class-D link's messages on "com.orvek.private.velmet.bluetoothregistry", as both ends
// bind them: the registry's pairing traffic. The wrist device's will-unpair request (type 1)
// and the phone's answer to it, the phone's pairing-mode request (type 3; only the latest
// waits while the device is away, and the device answers it only when asked to), pings
// either way (type 5: the answer goes with the priority and time-out the ping asks for), and
// the migration completion notice either way (type 6, never answered).
#pragma once

#include <tuple>

#include "daemons/registry/protocol/ZRPBDeviceWillUnpair.h"
#include "daemons/registry/protocol/ZRPBPairingMode.h"
#include "daemons/registry/protocol/ZRPBPing.h"
#include "daemons/registry/protocol/ZRPBWatchMigrationCompletionRequest.h"
#include "platform/messaging/peer/Definition.h"

namespace registry::protocol {

namespace peer = platform::messaging::peer;

struct ZRClassDProtocol {
  static constexpr const char* kServiceName = "com.orvek.private.velmet.bluetoothregistry";
  static constexpr peer::Message<ZRPBDeviceWillUnpairRequest, ZRPBDeviceWillUnpairResponse> kWillUnpair{
      1, "willUnpair", peer::Sender::Either, {.priority = 300, .devicePriority = 300}};
  static constexpr peer::Message<ZRPBPairingModeRequest, ZRPBPairingModeResponse> kPairingMode{
      3, "pairingMode", peer::Sender::Phone,
      {.priority = 300, .devicePriority = 300, .queueOne = "compatibilityState"}};
  static constexpr peer::Message<ZRPBPingRequest, ZRPBPingResponse> kPing{
      5, "ping", peer::Sender::Either, {.priority = 300, .devicePriority = 300}};
  static constexpr peer::Message<ZRPBWatchMigrationCompletionRequest> kWatchMigrationCompletion{
      6, "watchMigrationCompletion", peer::Sender::Either, {.priority = 300, .devicePriority = 300}};
  static constexpr auto kMessages = std::tuple(kWillUnpair, kPairingMode, kPing, kWatchMigrationCompletion);
};

}  // namespace registry::protocol
