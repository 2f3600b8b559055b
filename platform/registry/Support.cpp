#include "platform/registry/Support.h"

#include <array>
#include <utility>

#include "platform/base/UserDefaults.h"
#include "platform/registry/Diffs.h"
#include "platform/registry/History.h"
#include "platform/registry/RegistryNames.h"
#include "platform/registry/SecurePropertyStore.h"

namespace platform::registry {

namespace {

constexpr const char* kProcessNameKey = "processName";
constexpr const char* kEntitlementsKey = "entitlements";
constexpr const char* kLastIndexCheckinKey = "lastIndexCheckin";

bool diagnosticsSwitch(const char* key) {
  return UserDefaults::shared().getAppBooleanValue(key, ZRDiagnosticsDefaultsDomain);
}

}  // namespace

bool ZRIsInternalInstall() { return diagnosticsSwitch(ZRInternalInstallDefaultsKey); }
bool ZRIsDemoModeEnabled() { return diagnosticsSwitch(ZRDemoModeEnabledDefaultsKey); }

bool ZRIsInsecureProperty(std::string_view key) {
  static constexpr std::array kInClear = {
      ZRDevicePropertyPairingID,
      ZRDevicePropertyAdvertisedName,
      ZRDevicePropertyName,
      ZRDevicePropertyBluetoothIdentifier,
      ZRDevicePropertyBluetoothMACAddress,
      ZRDevicePropertyRSSI,
      ZRDevicePropertyLocalPairingDataStorePath,
      ZRDevicePropertyPairingStatusBluetoothPaired,
      ZRDevicePropertyIsPaired,
      ZRDevicePropertyIsActive,
      ZRDevicePropertyIsArchived,
      ZRDevicePropertyCapabilities,
      ZRDevicePropertyMigrationKeyRevision,
      ZRDevicePropertyKeychainTurnedOff,
      ZRDevicePropertyMigrationConsent,
      ZRDevicePropertyMigrationConsentDate,
      ZRDevicePropertyMigrationCount,
      ZRDevicePropertyLastInactiveDate,
      ZRDevicePropertyLastActiveDate,
      ZRDevicePropertyPairedDate,
      ZRDevicePropertyLastPairingError,
      ZRDevicePropertyStatusCode,
      ZRDevicePropertyCompatibilityState,
      ZRDevicePropertyRemoteUnpairingStarted,
      ZRDevicePropertyPairingCompatibilityVersion,
      ZRDevicePropertyMaxPairingCompatibilityVersion,
      ZRDevicePropertyMinPairingCompatibilityVersion,
      ZRDevicePropertyMarketingVersion,
      ZRDevicePropertySystemName,
      ZRDevicePropertySystemVersion,
      ZRDevicePropertySystemBuildVersion,
      ZRDevicePropertyColor,
      ZRDevicePropertyEnclosureColor,
      ZRDevicePropertyHWModelString,
      ZRDevicePropertyBuildType,
      ZRDevicePropertyEnclosureMaterial,
      ZRDevicePropertyIsInternalInstall,
  };
  for (const char* name : kInClear) {
    if (key == name) return true;
  }
  return false;
}

Error zrGetPairingError(std::int64_t code) {
  static constexpr std::pair<std::int64_t, const char*> kDescriptions[] = {
      {3, "The device is already paired."},
      {4, "Unknown device."},
      {5, "Internal error."},
      {9, "Bluetooth is not ready."},
      {11, "Pairing was interrupted."},
      {15, "The wrist device asked to unpair before pairing finished."},
      {19, "Pairing was aborted."},
      {20, "The client lacks the required entitlement."},
      {21, "The registry is busy pairing or unpairing."},
      {29, "Pairing was aborted at the user's request."},
      {30, "Pairing is restricted by device management."},
      {34, "An active-device assertion for another device is held."},
      {39, "The automatic switch was refused."},
  };
  std::string description = "Pairing error " + std::to_string(code) + ".";
  for (const auto& [known, text] : kDescriptions) {
    if (known == code) description = text;
  }
  return Error::withDescription(ZRPairingErrorDomain, code, std::move(description));
}

log::Logger& ZRDaemonLog() {
  static log::Logger& logger = log::Logger::get(ZRLogSubsystem, "daemon");
  return logger;
}

std::shared_ptr<ZRPairingCompatibilityVersionInfo> ZRPairingCompatibilityVersionInfo::systemVersions() {
  bool overridden = false;
  auto read = [&](const char* key, std::int64_t fallback) {
    bool found = false;
    std::int64_t value = UserDefaults::shared().getAppIntegerValue(key, ZRDiagnosticsDefaultsDomain, &found);
    if (!found) return fallback;
    overridden = true;
    return value;
  };
  std::int64_t maxVersion = read(ZRMaxPairingCompatibilityVersionDefaultsKey, kDefaultMaxPairingCompatibilityVersion);
  std::int64_t minVersion = read(ZRMinPairingCompatibilityVersionDefaultsKey, kDefaultMinPairingCompatibilityVersion);
  std::int64_t minFlitover =
      read(ZRMinFlitoverCompatibilityVersionDefaultsKey, kDefaultMinFlitoverCompatibilityVersion);
  return std::make_shared<ZRPairingCompatibilityVersionInfo>(maxVersion, minVersion, minFlitover, overridden);
}

// ---- ZRClientInfo -----------------------------------------------------------------------

std::string ZRClientInfo::description() const {
  std::string out = "<ZRClientInfo " + processName_ + " entitlements=(";
  for (std::size_t i = 0; i < entitlements_.size(); ++i) out += (i ? ", " : "") + entitlements_[i];
  return out + ") lastIndexCheckin=" + std::to_string(lastIndexCheckin_) + ">";
}

void ZRClientInfo::encodeWithCoder(archive::KeyedArchiver& coder) const {
  coder.encodeString(kProcessNameKey, processName_);
  Array entitlements;
  for (const auto& entitlement : entitlements_) entitlements.emplace_back(entitlement);
  coder.encodeValue(kEntitlementsKey, Value(std::move(entitlements)));
  coder.encodeUInt64(kLastIndexCheckinKey, lastIndexCheckin_);
}

std::shared_ptr<ZRClientInfo> ZRClientInfo::initWithCoder(archive::KeyedUnarchiver& coder) {
  auto processName = coder.decodeStringForKey(kProcessNameKey);
  Value stored = coder.decodeValueForKey(kEntitlementsKey);
  std::uint64_t lastIndex = coder.decodeUInt64ForKey(kLastIndexCheckinKey);
  if (coder.hasFailed()) return nullptr;
  std::vector<std::string> entitlements;
  if (!stored.isNull()) {
    const Array* array = stored.asArray();
    if (!array) return nullptr;
    for (const Value& element : *array) {
      const std::string* text = element.asString();
      if (!text) return nullptr;
      entitlements.push_back(*text);
    }
  }
  auto info = std::make_shared<ZRClientInfo>(processName.value_or(""), std::move(entitlements));
  info->setLastIndexCheckin(lastIndex);
  return info;
}

PLATFORM_REGISTER_CODABLE(ZRClientInfo);

archive::ClassSet ZRRegistryClasses() {
  archive::ClassSet classes = ZRDiffClasses();
  classes.addClass<ZRMutableDevice>()
      .addClass<ZRMutableDeviceCollection>()
      .addClass<ZRDeviceCollectionHistoryEntry>()
      .addClass<ZRDeviceCollectionHistory>()
      .addClass<ZRSecureDevicePropertyStore>()
      .addClass<ZRClientInfo>();
  return classes;
}

// ---- Archiving --------------------------------------------------------------------------

Result<Data> ZRKeyedArchiver::secureArchivedDataWithRootObject(const archive::Codable& root) {
  return archive::KeyedArchiver::archivedData(root);
}

Status ZRKeyedArchiver::secureArchiveRootObject(const archive::Codable& root, const std::filesystem::path& file,
                                                files::DataProtection protection) {
  auto data = secureArchivedDataWithRootObject(root);
  if (!data.ok()) return data.error();
  return files::writeAtomically(file, data.value(), protection);
}

}  // namespace platform::registry
