// For the integration tests that take a pairing through to the state machine's "paired"
// state: what quellind wrote of its machine, and the pairing client's last step.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "daemons/registry/pairing/ZRState.h"
#include "daemons/registry/pairing/ZRStateMachine.h"
#include "platform/base/Archive.h"
#include "platform/base/Files.h"
#include "platform/registry-client/ZRPairedDeviceRegistry.h"
#include "platform/registry-client/ZRRegistryServiceProtocol.h"
#include "tests/integration/IntegrationHelpers.h"

namespace quellind::testing {

// The state of the pairing state machine in quellind's active slot, as last written under
// the device root `root`.
inline std::string stateMachineOnDisk(const std::filesystem::path& root) {
  auto data = platform::files::readFile(root / "var/mobile/Library/DeviceRegistry.state/activeStateMachine.plist");
  if (!data.ok()) return "(no slot)";
  auto machine = platform::archive::KeyedUnarchiver::unarchiveObjectOfClass<quellind::pairing::ZRStateMachine>(*data);
  return machine.ok() && *machine ? (*machine)->stateName() : "(unreadable)";
}

// Once the wrist device being paired is in configure, the pairing client asks for normal
// mode (compatibility state 4), which lets the pairing run on to "paired". Fails the test
// when either state is not reached; `context` is shown then.
template <typename Context>
void finishAsThePairingClient(platform::registry::ZRPairedDeviceRegistry& registry, const std::filesystem::path& root,
                              Context context) {
  using namespace quellind::pairing::states;
  namespace method = platform::registry::method;
  ASSERT_TRUE(eventually([&] { return stateMachineOnDisk(root) == kConfigure; }))
      << stateMachineOnDisk(root) << "\n" << context();
  auto collection = registry.getDeviceCollection();
  ASSERT_TRUE(collection.ok());
  auto active = collection.value().collection->activeDevice();
  ASSERT_TRUE(active && active->pairingID());
  registry.send(method::kEnterCompatibilityState,
                {platform::Value(std::uint64_t{4}), platform::Value(*active->pairingID())});
  EXPECT_TRUE(eventually([&] { return stateMachineOnDisk(root) == kPaired; }))
      << stateMachineOnDisk(root) << "\n" << context();
}

}  // namespace quellind::testing
