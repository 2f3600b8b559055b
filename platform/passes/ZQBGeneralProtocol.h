// The general service's messages, as the phone's pass agent and the wrist device's bind
// them (the numbers in ZQBProtoRecords.h). Nothing is answered: the wrist device tells what
// it found in messages of its own (a matching hash, a resync), and the phone acts on the
// send reports. The phone's messages go out on the link's longest time-out, past the
// link's throttle, and may reach the wrist device through the cloud.
#pragma once

#include <tuple>

#include "platform/messaging/RVXTypes.h"
#include "platform/messaging/peer/Definition.h"
#include "platform/passes/ZQBProtoRecords.h"

namespace platform::passes {

namespace peer = platform::messaging::peer;

constexpr peer::Delivery ZQBPassDelivery() {
  peer::Delivery delivery;
  delivery.requestTimeout = messaging::RVXMaxMessageTimeout;
  delivery.bypassPrognel = true;
  delivery.allowCloudDelivery = true;
  return delivery;
}

struct ZQBGeneralProtocol {
  static constexpr const char* kServiceName = kZQBGeneralServiceName;
  // To the wrist device.
  static constexpr peer::Message<ZQBProtoAddPassRequest> kAddPass{kZQBMessageAddPass, "addPass", peer::Sender::Phone,
                                                                  ZQBPassDelivery()};
  static constexpr peer::Message<ZQBProtoUpdatePassRequest> kUpdatePass{kZQBMessageUpdatePass, "updatePass",
                                                                        peer::Sender::Phone, ZQBPassDelivery()};
  static constexpr peer::Message<ZQBProtoRemovePassRequest> kRemovePass{kZQBMessageRemovePass, "removePass",
                                                                        peer::Sender::Phone, ZQBPassDelivery()};
  static constexpr peer::Message<ZQBProtoCatalogChangedRequest> kCatalogChanged{
      kZQBMessageCatalogChanged, "catalogChanged", peer::Sender::Phone, ZQBPassDelivery()};
  static constexpr peer::Message<ZQBProtoNewLibraryHashRequest> kNewLibraryHash{
      kZQBMessageNewLibraryHash, "newLibraryHash", peer::Sender::Phone, ZQBPassDelivery()};
  static constexpr peer::Message<ZQBProtoLostModeExitAuthRequest> kLostModeExitAuth{
      kZQBMessageLostModeExitAuth, "lostModeExitAuth", peer::Sender::Phone, ZQBPassDelivery()};
  // From the wrist device.
  static constexpr peer::Message<ZQBProtoResyncNeededRequest> kResyncNeeded{kZQBMessageResyncNeeded, "resyncNeeded",
                                                                            peer::Sender::Device};
  static constexpr peer::Message<ZQBProtoKivraInitiatedDeletePassRequest> kKivraInitiatedDeletePass{
      kZQBMessageKivraInitiatedDeletePass, "kivraInitiatedDeletePass", peer::Sender::Device};
  static constexpr peer::Message<ZQBProtoKivraReceivedNewLibraryHashRequest> kKivraReceivedNewLibraryHash{
      kZQBMessageKivraReceivedNewLibraryHash, "kivraReceivedNewLibraryHash", peer::Sender::Device};
  static constexpr peer::Message<ZQBProtoKivraInitiatedAddPassRequest> kKivraInitiatedAddPass{
      kZQBMessageKivraInitiatedAddPass, "kivraInitiatedAddPass", peer::Sender::Device};
  static constexpr peer::Message<ZQBProtoTermsAcceptedRequest> kTermsAccepted{kZQBMessageTermsAccepted,
                                                                              "termsAccepted", peer::Sender::Device};
  static constexpr auto kMessages =
      std::tuple(kAddPass, kUpdatePass, kRemovePass, kCatalogChanged, kNewLibraryHash, kLostModeExitAuth, kResyncNeeded,
                 kKivraInitiatedDeletePass, kKivraReceivedNewLibraryHash, kKivraInitiatedAddPass, kTermsAccepted);
};

}  // namespace platform::passes
