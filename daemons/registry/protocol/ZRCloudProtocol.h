// The cloud link's messages on "com.orvek.private.velmet.bluetoothregistry.cloud", as both
// ends bind them: the phone asks a wrist device to migrate to it (type 0, answered with an
// error code; only the latest waits while the device is away), and a device tells the
// phone it migrated elsewhere (type 1, never answered).
#pragma once

#include <tuple>

#include "daemons/registry/protocol/ZRPBMigration.h"
#include "platform/messaging/peer/Definition.h"

namespace registry::protocol {

namespace peer = platform::messaging::peer;

struct ZRCloudProtocol {
  static constexpr const char* kServiceName = "com.orvek.private.velmet.bluetoothregistry.cloud";
  static constexpr peer::Message<ZRPBMigrationRequest, ZRPBMigrationResponse> kMigration{
      0, "migration", peer::Sender::Phone, {.priority = 300, .devicePriority = 300, .queueOne = "migrationRequest"}};
  static constexpr peer::Message<ZRPBMigratedAwayRequest> kMigratedAway{
      1, "migratedAway", peer::Sender::Device, {.priority = 300, .devicePriority = 300}};
  static constexpr auto kMessages = std::tuple(kMigration, kMigratedAway);
};

}  // namespace registry::protocol
