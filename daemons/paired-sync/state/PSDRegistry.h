// What the coordinator's state components ask of the device registry, in one small
// seam: the real one reaches quellind through the registry client library, tests give
// their own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Error.h"

namespace gorvand {

struct PSDDeviceInfo {
  std::string pairingID;  // upper-case UUID string
  std::filesystem::path pairingStorePath;  // empty when the device has none
  std::int64_t migrationCount = 0;
  bool supportsMigration = false;
};

// The capability of a device that can be migrated between phones.
inline constexpr const char* kMigrationCapability = "119C9267-C24D-4FC3-8FE9-2D394943F2E6";

class PSDRegistry {
 public:
  virtual ~PSDRegistry() = default;
  virtual std::optional<PSDDeviceInfo> activeDevice() = 0;
  virtual std::optional<PSDDeviceInfo> deviceForPairingID(const std::string& pairingID) = 0;
  virtual std::vector<PSDDeviceInfo> pairedDevices() = 0;
  // The active device's pairing ID, empty when none.
  virtual std::string pairingID() = 0;
  virtual std::uint32_t switchIndex() = 0;
  // Makes the device active and holds it so. The handler runs once, on any thread, with
  // the error or the hold; dropping the last reference to the hold releases it.
  using AssertionHandler = std::function<void(std::optional<platform::Error>, std::shared_ptr<void>)>;
  virtual void setActivePairedDeviceWithAssertion(const std::string& pairingID, AssertionHandler handler);

  // The registry daemon, through the registry client library: one per daemon, which its
  // components share.
  static std::shared_ptr<PSDRegistry> makeClient();
};

}  // namespace gorvand
