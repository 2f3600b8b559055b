// The phone's application catalogue: the installed apps (bundles under the device root),
// the database that lists them, and the install snapshot of a wrist app inside one.
//
//   auto apps = LSApplicationCatalog::enumerateApplications();
//   auto info = LSApplicationCatalog::installSnapshot("com.example.Tallyo", staging / "Transfer", false);
//
// Contract:
// - An app is a folder "<name>.app" under kLSBundleRoot with an Info.plist naming its
//   bundle identifier (CFBundleIdentifier). A wrist app it carries is the first folder
//   "<name>.app" in its "Watch" folder (in name order) with an Info.plist of its own; its
//   identifier is the app's counterpart.
// - The database (kLSDatabasePath) lists the registered apps, each with its bundle folder
//   and a sequence number that grows with every registration, and holds the database's
//   knowledge UUID; a database made anew (none was there, or it was damaged) has a new
//   UUID. Readers read it afresh on every call; registration replaces it atomically.
// - registerBundle (the `appcatalog` tool) copies a bundle in, lists it and posts
//   kLSApplicationRegisteredNotification; unregister removes it and posts
//   kLSApplicationUnregisteredNotification. Notifications carry no payload: a listener
//   compares sequence numbers to learn what changed. An app registered as a system app
//   (one that ships with the phone) has the application type kLSSystemApplicationType,
//   every other kLSUserApplicationType.
// - What the platform knows of an app beyond its bundle comes from the phone app's own
//   Info.plist: its team (kLSTeamIdentifierKey), the beta flag (kLSBetaAppKey, an app from the
//   beta-app distribution service), the profile flag (kLSProfileValidatedKey, installed under a
//   provisioning profile), the purchased re-download flag (kLSPurchasedReDownloadKey) and the
//   SDK it was built with (kLSSDKVersionKey); absent or of another type they read as empty or
//   false. Its plug-ins are the folders of its "PlugIns" folder (in name order, hidden entries
//   and links skipped) with an Info.plist whose "YSExtension" dictionary names a string
//   "YSExtensionPointIdentifier" (the plug-in's protocol).
// - Trust: an app is trusted unless the setting kLSUntrustedAppsKey (an array of bundle
//   identifiers) of kLSSettingsDomain lists it, read on every call.
// - A bundle identifier names folders here and on the wrist device, so only identifiers of
//   letters, digits, ".", "-" and "_", not starting with ".", are accepted anywhere
//   (isSafeBundleIdentifier); an app whose identifier or wrist-app identifier is not one is
//   never registered nor snapshot.
// - installSnapshot copies the wrist app (or, for a placeholder, its Info.plist only) into
//   the destination, made when missing. Links are never followed nor copied, so nothing
//   from outside the bundle is taken. It answers {kLSSnapshotDiskUsageKey: bytes copied,
//   kLSBundleIdentifierKey: the wrist app's identifier} or why it could not.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/Result.h"
#include "platform/base/Value.h"

namespace platform::appcatalog {

inline constexpr const char* kLSBundleRoot = "/var/containers/Bundle/Application";
inline constexpr const char* kLSDatabasePath = "/var/mobile/Library/AppCatalog/Database.plist";
inline constexpr const char* kLSApplicationRegisteredNotification = "com.orvek.LaunchServices.applicationRegistered";
inline constexpr const char* kLSApplicationUnregisteredNotification =
    "com.orvek.LaunchServices.applicationUnregistered";
inline constexpr const char* kLSUntrustedAppsKey = "UntrustedApps";
inline constexpr const char* kLSBundleIdentifierKey = "CFBundleIdentifier";
inline constexpr const char* kLSSnapshotDiskUsageKey = "DiskUsage";
inline constexpr const char* kLSUserApplicationType = "User";
inline constexpr const char* kLSTeamIdentifierKey = "LSTeamIdentifier";
inline constexpr const char* kLSBetaAppKey = "LSBetaApp";
inline constexpr const char* kLSProfileValidatedKey = "LSProfileValidated";
inline constexpr const char* kLSPurchasedReDownloadKey = "LSPurchasedReDownload";
inline constexpr const char* kLSSDKVersionKey = "LSSDKVersion";
inline constexpr const char* kLSSystemApplicationType = "System";
// The app's item in the store (a number, or its decimal text), when it came from there.
inline constexpr const char* kLSStoreItemIdentifierKey = "LSStoreItemIdentifier";
// Info.plist keys of what the installer knows of an app: whether the user may delete it
// (true unless it says otherwise; the phone's own removable apps are deletable too),
// whether it runs on this phone (0 it does) and which app installed it.
inline constexpr const char* kLSDeletableKey = "LSDeletable";
inline constexpr const char* kLSCompatibilityStateKey = "LSCompatibilityState";
inline constexpr const char* kLSSourceAppIdentifierKey = "LSSourceAppIdentifier";

inline constexpr const char* kLSErrorDomain = "platform.appcatalog";
enum LSErrorCode : std::int64_t {
  kLSErrorNoSuchApp = 1,
  kLSErrorNoWristApp = 2,
  kLSErrorBadBundle = 3,  // no Info.plist, no identifier, or an identifier that is not safe
  kLSErrorIO = 4,
};

// One plug-in of an app.
struct LSModulanProxy {
  std::string protocol;
  std::filesystem::path bundleURL;
  std::string bundleIdentifier;
};

struct LSApplicationProxy {
  std::string bundleIdentifier;
  std::filesystem::path bundleURL;
  std::string localizedName;
  std::uint64_t sequenceNumber = 0;
  // The UUID of the database the record was read from (its knowledge UUID): sequence
  // numbers start again in a database made anew, so only the two together name one
  // registration of the app.
  Uuid cacheGUID;
  std::string applicationType = kLSUserApplicationType;
  bool isPlaceholder = false;
  // The identifiers of the wrist apps the app carries (none or one).
  std::vector<std::string> counterpartIdentifiers;
  Dictionary infoDictionary;
  std::optional<std::string> teamID;
  std::optional<std::string> sdkVersion;
  bool isBetaApp = false;
  bool profileValidated = false;
  bool isPurchasedReDownload = false;
  bool isDeletable = true;
  std::int64_t compatibilityState = 0;
  std::optional<std::string> sourceAppIdentifier;
  std::vector<LSModulanProxy> modulanPlugins;
};

struct LSKnowledge {
  Uuid uuid;
  std::uint64_t sequenceNumber = 0;
};

bool isSafeBundleIdentifier(std::string_view identifier);

class LSApplicationCatalog {
 public:
  static LSKnowledge knowledge();
  // In bundle-identifier order.
  static std::vector<LSApplicationProxy> enumerateApplications();
  static std::optional<LSApplicationProxy> applicationProxyForIdentifier(std::string_view bundleIdentifier);
  static bool applicationIsInstalled(std::string_view bundleIdentifier);
  static bool isTrusted(std::string_view bundleIdentifier);

  static Result<LSApplicationProxy> registerBundle(const std::filesystem::path& bundle,
                                                  std::string_view applicationType = kLSUserApplicationType);
  static Status unregister(std::string_view bundleIdentifier);
  // A system daemon may forbid the removal of an installed app for a while (the companion
  // app while a watch is paired): its proxies are then not deletable, whatever its
  // Info.plist says; allowing it again gives the Info.plist's word back. It holds across a
  // reinstall of the app.
  static Status setRemovalAllowed(std::string_view bundleIdentifier, bool allowed);

  static Result<Dictionary> installSnapshot(std::string_view bundleIdentifier, const std::filesystem::path& destination,
                                            bool placeholder);
};

namespace detail {
// A bundle's Info.plist as a dictionary; none when it is missing, a link or not a dictionary.
std::optional<Dictionary> readBundleInfo(const std::filesystem::path& bundle);
}  // namespace detail

}  // namespace platform::appcatalog
