// The user's wrist-app install choices for one paired device, as the install daemon
// (braxild) reads them from the device's synced install-state domain
// "com.orvek.braxild.kivrastate": "InitiallyInstallAllExistingApps" (the wrist apps of the
// apps already on the phone are installed on the new device) and "AlwaysInstall" (wrist
// apps of phone apps installed later are installed on it without being asked for).
//
// Each call writes at once and reports a device without a pairing data store, or a write
// that failed; braxild reads the choice when it next decides about the device's apps.
#pragma once

#include <filesystem>
#include <string>

#include "platform/base/Error.h"
#include "platform/base/Result.h"

namespace platform::appinstall {

inline constexpr const char* kBXLKivraStateDomain = "com.orvek.braxild.kivrastate";

class BXLDeviceConnection {
 public:
  static BXLDeviceConnection& sharedDeviceConnection();
  Status setAllExistingAppsShouldBeInstalled(bool install, const std::string& pairingID,
                                             const std::filesystem::path& pairingStorePath);
  Status setAlwaysInstall(bool always, const std::string& pairingID, const std::filesystem::path& pairingStorePath);
};

}  // namespace platform::appinstall
