// The daemon's description of one wrist app that a phone app carries, made from the phone
// catalogue's record of the phone app and the wrist-app bundle inside it.
//
// Contract:
// - fromAppProxy answers no record (with one error line) for a placeholder, an app no
//   longer installed, a built-in app whose wrist-app identifier is missing or not among
//   its counterparts, a user app without a wrist-app bundle in its "Watch" folder (a
//   debug line: that is no error) or one whose wrist-app Info.plist cannot be read or
//   names no identifier.
// - A built-in app is trusted; a user app is trusted unless the catalogue withdrew its
//   trust (LSApplicationCatalog::isTrusted).
// - applicationName: the wrist app's "CFBundleDisplayName", else "CFBundleName", else the
//   phone app's name, else "Unknown Name". requiredCapabilities: an array of strings maps
//   each to true; a dictionary of strings to numbers is taken as it is; anything else is
//   dropped.
// - isCompatibleWithOSVersion: true without a minimum, with a minimum beginning "8.2" or
//   with no device version; otherwise false only when the device version is lower, runs of
//   digits compared as numbers (10.0 is above 9.3).
// - serialize / fromSerialized: the stored dictionary of the catalogue file; a required key
//   missing or of the wrong type gives no record (some may be missing for a built-in app),
//   optional keys of the wrong type are skipped.
// - externalDictionary: what clients of the device-connection service get for the app;
//   with the device's exported install state and unique install identifier when given.
// - skipsWristInstall: the phone app's Info.plist asks, with the boolean
//   kBXLSkipWristInstallKey, that its wrist app be installed only when somebody asks for it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/appcatalog/LSApplicationCatalog.h"

namespace braxil {

inline constexpr const char* kBXLSkipWristInstallKey = "TivolenSkipWristInstall";

struct BXLApplication {
  std::string bundleIdentifier;
  std::string companionAppBundleID;
  std::filesystem::path companionAppURL;
  std::string companionAppName;
  std::optional<std::string> applicationName;
  std::optional<std::string> TivolenVersion;
  std::filesystem::path TivolenAppURL;
  std::optional<std::string> bundleVersion;
  std::optional<std::string> bundleShortVersion;
  std::optional<std::string> minimumOSVersion;
  std::uint64_t lsSequenceNumber = 0;
  // What installed the phone app, when the catalogue knows.
  std::optional<std::string> sourceAppIdentifier;
  bool isBuiltIn = false;
  bool isTrusted = false;
  bool skipsWristInstall = false;
  std::optional<std::map<std::string, bool>> requiredCapabilities;

  static std::optional<BXLApplication> fromAppProxy(const platform::appcatalog::LSApplicationProxy& proxy,
                                                    const std::optional<std::string>& kivraBundleIdentifier);
  // One record per counterpart, or none at all when any one of them fails.
  static std::optional<std::vector<BXLApplication>> applicationsFromAppProxy(
      const platform::appcatalog::LSApplicationProxy& proxy);
  bool isCompatibleWithOSVersion(const std::optional<std::string>& osVersion) const;

  platform::Dictionary serialize() const;
  static std::optional<BXLApplication> fromSerialized(const platform::Dictionary& stored);
  platform::Dictionary externalDictionary(std::optional<std::int64_t> exportedState = std::nullopt,
                                          const std::optional<std::string>& uniqueInstallID = std::nullopt) const;
};

// Negative, zero or positive as a is below, equal to or above b, runs of digits compared
// as numbers.
int BXLCompareVersions(const std::string& a, const std::string& b);

}  // namespace braxil
