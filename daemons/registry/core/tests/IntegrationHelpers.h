// Shared by the tests that run quellind, the messaging link service and wrist-sim as real
// processes on a private bus.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/Semaphore.h"
#include "platform/messaging/RVXLocalPairing.h"
#include "platform/messaging/RVXTypes.h"
#include "platform/registry/Device.h"
#include "platform/registry/Diffs.h"
#include "platform/registry/Registry.h"
#include "tools/wrist-sim/control/ControlSocket.h"
#include "tools/wrist-sim/testing/ChildProcess.h"

namespace quellind::testing {

inline constexpr double kIntegrationWait = 20.0;

// Runs a call of the link service's client and waits (at most `seconds`) for its answer:
// none, or its error.
inline std::optional<platform::Error> awaitRVX(const std::function<void(platform::messaging::RVXCompletion)>& call,
                                               double seconds = kIntegrationWait) {
  namespace msg = platform::messaging;
  platform::dispatch::Semaphore done;
  auto result = std::make_shared<std::optional<platform::Error>>(msg::makeRVXError(msg::kRVXErrorTimedOut, "no answer"));
  call([result, done](const std::optional<platform::Error>& error) mutable {
    *result = error;
    done.signal();
  });
  if (!done.wait(seconds)) return msg::makeRVXError(msg::kRVXErrorTimedOut, "no answer in time");
  return *result;
}

inline std::optional<platform::Error> await(const std::function<void(platform::messaging::RVXCompletion)>& call) {
  return awaitRVX(call, kIntegrationWait);
}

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

// One simulated wrist device and what the tests need of it.
struct Wrist {
  wristsim::ChildProcess process;
  platform::Uuid bluetoothID;
  platform::Uuid pairingID = platform::Uuid::random();
  std::string control;

  // Starts it without a radio and pairs it with the link service (set-up completed).
  bool startPaired(std::vector<std::string> arguments, double seconds = kIntegrationWait) {
    if (!process.start(std::move(arguments))) return false;
    auto uuid = platform::Uuid::parse(process.readyField("uuid"));
    if (!uuid) return false;
    bluetoothID = *uuid;
    control = process.readyField("control");
    namespace msg = platform::messaging;
    return !awaitRVX([&](auto done) { msg::RVXLocalPairingAddPairedDevice(bluetoothID, done, nullptr); }, seconds) &&
           !awaitRVX([&](auto done) { msg::RVXLocalPairingSetupCompletedForPairedDevice(bluetoothID, done, nullptr); },
                     seconds);
  }
  std::string command(const std::string& line) const {
    auto answer = wristsim::sendControlCommand(control, line);
    return answer.ok() ? *answer : "error " + answer.error().description();
  }
};

}  // namespace quellind::testing
