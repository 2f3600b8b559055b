// The class-A link's message on "com.orvek.private.velmet.bluetoothregistryclassa", as both
// ends bind it: the phone hands the wrist device its migration key (type 0), and the device
// answers with an error code. Only the latest key waits while the device is away.
#pragma once

#include <tuple>

#include "daemons/registry/protocol/ZRPBMigration.h"
#include "platform/messaging/peer/Definition.h"

namespace registry::protocol {

namespace peer = platform::messaging::peer;

struct ZRClassAProtocol {
  static constexpr const char* kServiceName = "com.orvek.private.velmet.bluetoothregistryclassa";
  static constexpr peer::Message<ZRPBMigrationSetKeyRequest, ZRPBMigrationSetKeyResponse> kMigrationSetKey{
      0, "migrationSetKey", peer::Sender::Phone,
      {.priority = 300, .devicePriority = 300, .queueOne = "migrationSetKey"}};
  static constexpr auto kMessages = std::tuple(kMigrationSetKey);
};

}  // namespace registry::protocol
