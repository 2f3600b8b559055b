// Helpers of the registry client library: install-type tests, the secure-property test,
// pairing errors, the daemon's log object, the local pairing compatibility versions, the
// client record and the secure archiving entry points.
//
// Switches. ZRIsInternalInstall() and ZRIsDemoModeEnabled() read the booleans
// "internalInstall" and "demoModeEnabled" of the preference domain
// "com.orvek.VeskRegistry" (ZRDiagnosticsDefaultsDomain) under the device root, on every
// call, so a test can flip them with UserDefaults. Absent means false.
//
// Compatibility versions. ZRPairingCompatibilityVersionInfo::systemVersions() gives the
// built-in range (minimum 8, maximum 9, quick-switch minimum 6) unless the same domain
// holds an integer under "minPairingCompatibilityVersion", "maxPairingCompatibilityVersion"
// or "minFlitoverCompatibilityVersion"; any such override sets isOverrideActive().
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/Archive.h"
#include "platform/base/Error.h"
#include "platform/base/Files.h"
#include "platform/base/Result.h"
#include "platform/base/Value.h"
#include "platform/log/Log.h"

namespace platform::registry {

inline constexpr const char* ZRInternalInstallDefaultsKey = "internalInstall";
inline constexpr const char* ZRDemoModeEnabledDefaultsKey = "demoModeEnabled";
inline constexpr const char* ZRMinPairingCompatibilityVersionDefaultsKey = "minPairingCompatibilityVersion";
inline constexpr const char* ZRMaxPairingCompatibilityVersionDefaultsKey = "maxPairingCompatibilityVersion";
inline constexpr const char* ZRMinFlitoverCompatibilityVersionDefaultsKey = "minFlitoverCompatibilityVersion";

bool ZRIsInternalInstall();
bool ZRIsDemoModeEnabled();

// Whether a device property is kept in the record in clear. Only the properties this
// system knows and reads directly are; every other key (a serial number, a cloud
// identifier, whatever a wrist device may send) goes to the secure property store.
bool ZRIsInsecureProperty(std::string_view key);

// An error of ZRPairingErrorDomain with the code and a short description.
Error zrGetPairingError(std::int64_t code);

// The log object for the registry daemon's general messages.
log::Logger& ZRDaemonLog();

class ZRPairingCompatibilityVersionInfo {
 public:
  static constexpr std::int64_t kDefaultMaxPairingCompatibilityVersion = 9;
  static constexpr std::int64_t kDefaultMinPairingCompatibilityVersion = 8;
  static constexpr std::int64_t kDefaultMinFlitoverCompatibilityVersion = 6;
  // The legacy version a peer of version 4 is told while its workaround is not in force.
  static constexpr std::int64_t kDefaultPairingCompatibilityVersion = 4;

  // Read from the defaults now; a new object on every call.
  static std::shared_ptr<ZRPairingCompatibilityVersionInfo> systemVersions();

  ZRPairingCompatibilityVersionInfo(std::int64_t maxVersion, std::int64_t minVersion, std::int64_t minFlitoverVersion,
                                    bool overrideActive)
      : max_(maxVersion), min_(minVersion), minFlitover_(minFlitoverVersion), overrideActive_(overrideActive) {}

  std::int64_t maxPairingCompatibilityVersion() const { return max_; }
  std::int64_t minPairingCompatibilityVersion() const { return min_; }
  std::int64_t minFlitoverCompatibilityVersion() const { return minFlitover_; }
  bool isOverrideActive() const { return overrideActive_; }

  std::int64_t pairingCompatibilityVersion() const { return pairingCompatibilityVersion_; }
  void setPairingCompatibilityVersion(std::int64_t version) { pairingCompatibilityVersion_ = version; }

 private:
  std::int64_t max_;
  std::int64_t min_;
  std::int64_t minFlitover_;
  bool overrideActive_;
  std::int64_t pairingCompatibilityVersion_ = kDefaultPairingCompatibilityVersion;
};

// What the daemon knows of one connected client.
class ZRClientInfo final : public archive::Codable {
 public:
  static constexpr const char* kClassName = "ZRClientInfo";

  ZRClientInfo(std::string processName, std::vector<std::string> entitlements)
      : processName_(std::move(processName)), entitlements_(std::move(entitlements)) {}

  const std::string& processName() const { return processName_; }
  const std::vector<std::string>& entitlements() const { return entitlements_; }
  // The history's next index as last given to the client.
  std::uint64_t lastIndexCheckin() const { return lastIndexCheckin_; }
  void setLastIndexCheckin(std::uint64_t index) { lastIndexCheckin_ = index; }

  bool operator==(const ZRClientInfo& other) const {
    return processName_ == other.processName_ && entitlements_ == other.entitlements_ &&
           lastIndexCheckin_ == other.lastIndexCheckin_;
  }
  std::string description() const;

  std::string_view className() const override { return kClassName; }
  void encodeWithCoder(archive::KeyedArchiver& coder) const override;
  static std::shared_ptr<ZRClientInfo> initWithCoder(archive::KeyedUnarchiver& coder);

 private:
  std::string processName_;
  std::vector<std::string> entitlements_;
  std::uint64_t lastIndexCheckin_ = 0;
};

// Every class of the device model, for readers of archives that may hold any of them.
archive::ClassSet ZRRegistryClasses();

// Secure archiving of one root object, over platform/base/Archive.h. Nothing throws.
class ZRKeyedArchiver {
 public:
  static Result<Data> secureArchivedDataWithRootObject(const archive::Codable& root);
  // Written atomically (platform/base/Files.h); the directory must exist.
  static Status secureArchiveRootObject(const archive::Codable& root, const std::filesystem::path& file,
                                        files::DataProtection protection = files::DataProtection::None);
};

class ZRKeyedUnarchiver {
 public:
  template <typename T = archive::Codable>
  static Result<std::shared_ptr<T>> secureUnarchiveObjectOfClasses(const archive::ClassSet& classes, const Data& data) {
    return archive::KeyedUnarchiver::unarchiveObject<T>(data, classes);
  }
  // A missing file gives the files error kErrorNotFound.
  template <typename T = archive::Codable>
  static Result<std::shared_ptr<T>> secureUnarchiveObjectOfClassesWithFile(const archive::ClassSet& classes,
                                                                          const std::filesystem::path& file) {
    auto data = files::readFile(file);
    if (!data.ok()) return data.error();
    return secureUnarchiveObjectOfClasses<T>(classes, data.value());
  }
};

}  // namespace platform::registry
