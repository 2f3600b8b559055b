// Who the simulated wrist device says it is on the link: its Bluetooth UUID, name and
// operating-system version and build.
//
// The identity lives in Identity.plist in the device's state directory, so a restarted
// simulator comes back as the same device. Values given on the command line replace the
// stored ones (and are stored); what is missing is generated once. A damaged file is
// reported and set aside as "Identity.plist.damaged", and a fresh identity is made.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/base/Result.h"
#include "platform/base/Value.h"
#include "platform/messaging/RVXTypes.h"

namespace wristsim {

struct Identity {
  platform::Uuid bluetoothUUID;
  std::string name;
  std::string osVersion;  // "major.minor[.patch]"
  std::string osBuild;
  // A device whose system is older than any this phone pairs with: it announces a
  // compatibility range below the phone's until a software update is installed.
  bool needsUpdate = false;

  // The form announced to the link service.
  platform::messaging::RVXDevice::Fields fields() const;
  // The device's unique-ID override on the link, by which the phone's cloud service names
  // it: "wristsim-" and the Bluetooth UUID, so it lasts as long as the UUID does.
  std::string uniqueIDOverride() const;
  // The device's own identifier (its UDID), which it tells the phone among its properties
  // and by which services outside the registry know it: made from the Bluetooth UUID, so
  // it lasts as long as the UUID does, and never equal to the phone's pairing ID for it.
  std::string udid() const;
  platform::Dictionary toDictionary() const;
  // Nothing when a key holds the wrong type or the UUID does not parse.
  static std::optional<Identity> fromDictionary(const platform::Dictionary& dictionary);
  bool operator==(const Identity&) const = default;
};

struct IdentityOverrides {
  std::optional<platform::Uuid> bluetoothUUID;
  std::optional<std::string> name;
  std::optional<std::string> osVersion;
  std::optional<std::string> osBuild;
  std::optional<bool> needsUpdate;
};

inline constexpr const char* kIdentityFileName = "Identity.plist";
inline constexpr const char* kDefaultDeviceName = "Wrist Simulator";
inline constexpr const char* kDefaultOSVersion = "9.0";
inline constexpr const char* kDefaultOSBuild = "20R100";
// The versions the device announces on the link.
inline constexpr std::int64_t kPairingProtocolVersion = 9;
inline constexpr std::int64_t kMinCompatibilityVersion = 1;
inline constexpr std::int64_t kMaxCompatibilityVersion = 9;
// What a device that needs an update announces as its highest compatibility version.
inline constexpr std::int64_t kOutdatedMaxCompatibilityVersion = 7;

// Reads the stored identity, applies the overrides, fills what is missing and writes the
// result back when it changed. Fails only when the state directory cannot be written.
platform::Result<Identity> loadIdentity(const std::filesystem::path& stateDirectory, const IdentityOverrides& overrides);
platform::Status saveIdentity(const std::filesystem::path& stateDirectory, const Identity& identity);

// "9.2.1" -> 9, 2, 1; nothing for text that is not one to three dot-separated numbers.
struct OSVersion {
  std::int64_t major = 0, minor = 0, patch = 0;
};
std::optional<OSVersion> parseOSVersion(const std::string& text);

}  // namespace wristsim
