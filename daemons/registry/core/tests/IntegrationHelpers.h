// What the integration tests that run quellind with the messaging link service share.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/dispatch/Semaphore.h"
#include "platform/messaging/RVXLocalPairing.h"
#include "platform/messaging/RVXTypes.h"
#include "platform/registry/Device.h"
#include "platform/registry/Diffs.h"

namespace quellind::testing {

inline constexpr double kIntegrationWait = 20.0;

// A record of a paired device as a pairing leaves it; `active` false leaves the active
// flag out, so a later settle picks the active device.
inline std::shared_ptr<const platform::registry::ZRDeviceCollectionDiff> pairedRecord(
    const platform::Uuid& pairingID, const platform::Uuid& bluetoothID, const std::string& name, bool active = true) {
  namespace reg = platform::registry;
  reg::ZRDevicePropertyDiffs properties = reg::ZRMutableDevice::diffsToPair(true, platform::Date::now());
  properties[reg::ZRDevicePropertyPairingID] = reg::ZRDevicePropertyDiffType::set(platform::Value(pairingID));
  properties[reg::ZRDevicePropertyBluetoothIdentifier] = reg::ZRDevicePropertyDiffType::set(platform::Value(bluetoothID));
  properties[reg::ZRDevicePropertyName] = reg::ZRDevicePropertyDiffType::set(platform::Value(name));
  if (!active) properties.erase(reg::ZRDevicePropertyIsActive);
  return reg::ZRDeviceCollectionDiff::initWithDeviceCollectionDiffDeviceDiffs(
      {{pairingID, reg::ZRDeviceDiffType::set(std::move(properties))}});
}

// Runs a local-pairing call and waits for its completion: none, or its error.
inline std::optional<platform::Error> await(
    const std::function<void(platform::messaging::RVXCompletion)>& call) {
  namespace msg = platform::messaging;
  platform::dispatch::Semaphore done;
  auto result = std::make_shared<std::optional<platform::Error>>(msg::makeRVXError(msg::kRVXErrorTimedOut, "no answer"));
  call([result, done](const std::optional<platform::Error>& error) mutable {
    *result = error;
    done.signal();
  });
  if (!done.wait(kIntegrationWait)) return msg::makeRVXError(msg::kRVXErrorTimedOut, "no answer in time");
  return *result;
}

}  // namespace quellind::testing
