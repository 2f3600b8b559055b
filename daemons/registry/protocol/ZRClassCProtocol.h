// The class-C link's messages on "com.orvek.private.velmet.bluetoothregistryclassc", as
// both ends bind them: device properties, either way. An update (type 2) is never
// answered; a property request (type 4) is answered with every property of the side
// asked. Answers are matched to their requests by identifier on the phone; the device
// takes the phone's answers by their kind.
#pragma once

#include <tuple>

#include "daemons/registry/protocol/ZRPBProperties.h"
#include "platform/messaging/peer/Definition.h"

namespace registry::protocol {

namespace peer = platform::messaging::peer;

struct ZRClassCProtocol {
  static constexpr const char* kServiceName = "com.orvek.private.velmet.bluetoothregistryclassc";
  static constexpr peer::Message<ZRPBPropertiesChanged> kPropertiesChanged{
      2, "propertiesChanged", peer::Sender::Either, {.priority = 300, .devicePriority = 300}};
  static constexpr peer::Message<ZRPBPropertyRequest, ZRPBPropertyResponse> kProperty{
      4, "property", peer::Sender::Either, {.priority = 300, .devicePriority = 300}};
  static constexpr auto kMessages = std::tuple(kPropertiesChanged, kProperty);
};

}  // namespace registry::protocol
