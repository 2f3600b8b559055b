// For the tests that run gorvand against the registry: the test speaks for the registry's
// advisor and pairs one device with a pairing data store, so that the registry asks gorvand
// about it and the test alone decides the sync advice.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/UserDefaults.h"
#include "platform/registry-client/ZRPairedDeviceRegistry.h"
#include "platform/registry-client/ZRRegistryServiceProtocol.h"
#include "platform/registry/Device.h"
#include "platform/registry/Diffs.h"
#include "platform/registry/RegistryNames.h"

namespace quellind::testing {

// The capability of a wrist device that keeps its face library in step with the phone's:
// hostrand then takes part in the paired-sync sessions.
inline constexpr const char* kFaceSyncCapability = "46526F47-0B4B-41FF-A959-AC358550958C";

// Puts the registry's advisor in test mode (it then leaves the advice alone); it must come
// before the registry is first reached, by the test or by a daemon the test starts. False
// when the default cannot be written.
inline bool setRegistryTestMode() {
  auto& defaults = platform::UserDefaults::shared();
  return defaults.setAppValue("blockSyncTestMode", platform::Value(true), "com.orvek.VeskRegistry").ok() &&
         defaults.synchronize("com.orvek.VeskRegistry").ok();
}

// Puts the registry's advisor in test mode (setRegistryTestMode) before the registry is
// first reached, and applies the pairing of `pairingID` with its data store at
// `store`, the device announcing `capabilities`; the registry client comes back in
// `registry`. What failed, or nothing.
inline std::optional<std::string> applyPairingForSync(std::shared_ptr<platform::registry::ZRPairedDeviceRegistry>& registry,
                                                      const platform::Uuid& pairingID, const platform::Uuid& bluetoothID,
                                                      const std::string& name, const std::filesystem::path& store,
                                                      const std::vector<platform::Uuid>& capabilities = {}) {
  namespace reg = platform::registry;
  using platform::Value;
  if (!setRegistryTestMode()) return "the registry's test mode cannot be set";
  registry = reg::ZRPairedDeviceRegistry::create();
  reg::ZRDevicePropertyDiffs properties = reg::ZRMutableDevice::diffsToPair(true, platform::Date::now());
  properties[reg::ZRDevicePropertyPairingID] = reg::ZRDevicePropertyDiffType::set(Value(pairingID));
  properties[reg::ZRDevicePropertyBluetoothIdentifier] = reg::ZRDevicePropertyDiffType::set(Value(bluetoothID));
  properties[reg::ZRDevicePropertyName] = reg::ZRDevicePropertyDiffType::set(Value(name));
  properties[reg::ZRDevicePropertyLocalPairingDataStorePath] = reg::ZRDevicePropertyDiffType::set(Value(store.string()));
  if (!capabilities.empty()) {
    platform::Array announced;
    for (const auto& capability : capabilities) announced.push_back(Value(capability));
    properties[reg::ZRDevicePropertyCapabilities] = reg::ZRDevicePropertyDiffType::set(Value(std::move(announced)));
  }
  auto diff = reg::ZRDeviceCollectionDiff::initWithDeviceCollectionDiffDeviceDiffs(
      {{pairingID, reg::ZRDeviceDiffType::set(std::move(properties))}});
  const platform::Value archive = reg::encodeDiff(diff);
  if (!archive.asData()) return "the diff cannot be archived";
  // A loaded sanitized run can keep the registry busier than a call's usual time limit.
  auto service = registry->privateService();
  service.setTimeout(std::chrono::seconds(60));
  auto applied = service.call(reg::ZRPrivateService::kApplyDiff, *archive.asData());
  if (!applied.ok()) return applied.error().description();
  return std::nullopt;
}

// The same, failing the test on the way.
inline void pairForSync(std::shared_ptr<platform::registry::ZRPairedDeviceRegistry>& registry,
                        const platform::Uuid& pairingID, const platform::Uuid& bluetoothID, const std::string& name,
                        const std::filesystem::path& store, const std::vector<platform::Uuid>& capabilities = {}) {
  const auto failed = applyPairingForSync(registry, pairingID, bluetoothID, name, store, capabilities);
  ASSERT_FALSE(failed) << *failed;
}

}  // namespace quellind::testing

namespace quellind::testing {

// Records the pairing's initial sync as complete in the coordinator's own state for the
// pairing ("hasCompletedInitialSync" of its synced domain "com.orvek.pairedsync"), as the
// end of an initial session records it, for tests whose daemons hold work back until then.
// It must come before the coordinator first reads that pairing's state.
inline void markInitialSyncComplete(const platform::Uuid& pairingID, const std::filesystem::path& store) {
  auto domain = platform::SyncedDomainAccessor::make("com.orvek.pairedsync", pairingID.string(), store);
  ASSERT_TRUE(domain.has_value());
  ASSERT_TRUE(domain->setValue("hasCompletedInitialSync", platform::Value(true)));
  ASSERT_TRUE(domain->synchronize());
}

// Pairs the device as pairForSync does, its initial sync recorded as complete first (the
// app then opens on My Watch, not on the set-up), and sets `properties` on its record as
// the watch's own updates would (versions, model): what the panes' rules read.
inline void pairWithInitialSyncDone(std::shared_ptr<platform::registry::ZRPairedDeviceRegistry>& registry,
                                    const platform::Uuid& pairingID, const platform::Uuid& bluetoothID,
                                    const std::string& name, const std::filesystem::path& store,
                                    platform::registry::ZRDevicePropertyDiffs properties) {
  namespace reg = platform::registry;
  std::filesystem::create_directories(store);
  ASSERT_NO_FATAL_FAILURE(markInitialSyncComplete(pairingID, store));
  ASSERT_NO_FATAL_FAILURE(pairForSync(registry, pairingID, bluetoothID, name, store));
  const platform::Value archive = reg::encodeDiff(reg::ZRDeviceCollectionDiff::initWithDeviceCollectionDiffDeviceDiffs(
      {{pairingID, reg::ZRDeviceDiffType::set(std::move(properties), reg::ZRChangeTypeUpdate)}}));
  ASSERT_TRUE(archive.asData()) << "the diff cannot be archived";
  auto applied = registry->privateService().call(reg::ZRPrivateService::kApplyDiff, *archive.asData());
  ASSERT_TRUE(applied.ok()) << applied.error().description();
}

}  // namespace quellind::testing
