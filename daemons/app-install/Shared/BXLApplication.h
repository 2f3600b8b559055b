// The daemon's description of one wrist app that a phone app carries, made from the phone
// catalogue's record of the phone app and the wrist-app bundle inside it.
//
// Contract:
// - fromAppProxy answers no record (with one error line) for a placeholder, an app no
//   longer installed, a built-in app whose wrist-app identifier is missing or not among
//   its counterparts, a user app without a wrist-app bundle in its "Watch" folder (a
//   debug line: that is no error) or one whose wrist-app Info.plist cannot be read or
//   names no identifier, an app that does not run on this phone, or one the catalogue does
//   not look at (BXLShouldBeTrackedByBraxil).
// - A built-in app is trusted and reads its extension identifier from its phone app's
//   "TVPluginBundleIdKey"; naming one makes it a "2.0" app with an empty team.
// - applicationName: the wrist app's "CFBundleDisplayName", else "CFBundleName", else the
//   phone app's name, else "Unknown Name". requiredCapabilities: an array of strings maps
//   each to true; a dictionary of strings to numbers is taken as it is; anything else is
//   dropped.
// - A user app's wrist bundle is the first "<name>.app" of its "Watch" folder (framework
//   "2.0"), else the first one inside a plug-in of the phone app whose protocol is
//   kBXLTivolenExtensionPoint ("1.0"). A "2.0" wrist app must hold plug-ins in its "PlugIns"
//   folder (none: no record); its wrist-app extension (kBXLTivolenExtensionPoint, with the
//   extensions nested one level inside it) gives the extension identifier and complication,
//   clock-face plug-ins their paths, intents plug-ins the union of their intents in
//   first-seen order. A "1.0" app's extension identifier is its extension plug-in's.
// - teamID: the phone app's team, the empty string when it has none or "0000000000". A
//   user app is trusted when it is not profile-validated; a profile-validated one when the
//   catalogue's settings do not list it as untrusted (LSApplicationCatalog::isTrusted) and
//   its phone app's code signature is valid, the user's trust of profiles honoured
//   (BXLSystemTrustsApplication).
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
// - externalComplicationDictionary: what clients get for an app with a complication: its
//   identifier, the phone app's name, the complication's class and families and, with a
//   device state, the exported install state.
// - BXLArchivedApplication: the keyed-archive form in which records travel to the wrist
//   device. Every key is written, an absent value as an empty entry; reading admits only
//   strings, arrays of strings and a dictionary of numbers where those belong, and refuses
//   a record whose identifiers, names, framework version, team or URLs are not there.
//   BXLArchiveApplications / BXLUnarchiveApplications carry a whole table of records
//   (extension identifier -> record) as one archive.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/appcatalog/LSApplicationCatalog.h"
#include "platform/base/Archive.h"

namespace braxil {

inline constexpr const char* kBXLSkipWristInstallKey = "TivolenSkipWristInstall";
inline constexpr const char* kBXLTivolenExtensionPoint = "com.orvek.tivolen";
inline constexpr const char* kBXLClockFaceExtensionPoint = "com.orvek.clockface";
inline constexpr const char* kBXLIntentsExtensionPoint = "com.orvek.intents-service";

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
  std::optional<std::string> TivolenAppExtensionBundleID;
  std::optional<std::string> teamID;
  bool isBetaApp = false;
  bool isProfileValidated = false;
  bool isPurchasedReDownload = false;
  std::optional<std::string> complicationPrincipalClass;
  std::optional<std::vector<std::string>> supportedComplicationFamilies;
  std::optional<std::vector<std::string>> clockFaceExtensionPaths;
  std::optional<std::vector<std::string>> intentsSupported;
  std::optional<std::vector<std::string>> intentsRestrictedWhileLocked;

  bool hasComplication() const { return complicationPrincipalClass && supportedComplicationFamilies; }
  bool hasClockfaces() const { return clockFaceExtensionPaths && !clockFaceExtensionPaths->empty(); }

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
  platform::Dictionary externalComplicationDictionary(std::optional<std::int64_t> exportedState = std::nullopt) const;
};

class BXLArchivedApplication : public platform::archive::Codable {
 public:
  static constexpr const char* kClassName = "BXLApplication";
  explicit BXLArchivedApplication(BXLApplication app) : application(std::move(app)) {}
  std::string_view className() const override { return kClassName; }
  void encodeWithCoder(platform::archive::KeyedArchiver& coder) const override;
  static std::shared_ptr<BXLArchivedApplication> initWithCoder(platform::archive::KeyedUnarchiver& coder);

  BXLApplication application;
};

// The archive's root: a table of records under string keys.
class BXLArchivedApplicationTable : public platform::archive::Codable {
 public:
  static constexpr const char* kClassName = "BXLApplicationTable";
  std::string_view className() const override { return kClassName; }
  void encodeWithCoder(platform::archive::KeyedArchiver& coder) const override;
  static std::shared_ptr<BXLArchivedApplicationTable> initWithCoder(platform::archive::KeyedUnarchiver& coder);

  platform::archive::ObjectDictionary<BXLArchivedApplication> entries;
};

platform::Result<platform::Data> BXLArchiveApplications(const std::map<std::string, BXLApplication>& apps);
platform::Result<std::map<std::string, BXLApplication>> BXLUnarchiveApplications(const platform::Data& data);

// Whether the catalogue looks at a phone app at all: any app the user may delete, and an
// undeletable one only when its Info.plist names a wrist-app extension.
bool BXLShouldBeTrackedByBraxil(const platform::appcatalog::LSApplicationProxy& proxy);
// Whether the code signature of the phone app's bundle is valid, validated for the
// signature only and with the user's trust of provisioning profiles honoured.
bool BXLSystemTrustsApplication(const std::filesystem::path& companionAppURL);
// The trust of a profile-validated app: its settings entry and its code signature.
bool BXLProfileValidatedAppIsTrusted(const std::string& companionAppBundleID, const std::filesystem::path& companionAppURL);

// Negative, zero or positive as a is below, equal to or above b, runs of digits compared
// as numbers.
int BXLCompareVersions(const std::string& a, const std::string& b);
// A list of strings as property lists carry it: none when it is not an array of strings.
std::optional<std::vector<std::string>> BXLStringsOf(const platform::Value& value);

}  // namespace braxil
