// The install daemon's device-connection service, as its clients and braxild see it: which
// wrist apps exist and their install state on a paired device, installs and removals, and
// install-state and progress updates for observers.
//
//   auto connection = platform::ipc::Connection::create(braxil::kBXLDeviceConnectionServiceName);
//   platform::ipc::Service<braxil::BXLDeviceConnectionDelegate>::exportOn(*connection, observer);
//   platform::ipc::Client<braxil::BXLDeviceConnectionService> client(connection);
//   connection->resume();
//   client.send(braxil::BXLDeviceConnectionService::kEnableObservers);
//
// Contract:
// - A connection needs kBXLConnectEntitlement; removals need kBXLManageEntitlement as well,
//   since any connected client could otherwise remove every wrist app.
// - A pairing identifier "" names the active paired device.
// - Installed applications: every wrist app the phone's catalogue or the device's state
//   knows. Wrist-app bundle identifier -> the catalogue's client form of the app when the
//   phone has it ("i" identifier, "n" name, "MNContainerAppBundleId" phone app,
//   "AppShipsWithOS", "TVTivolenVersion", "s" exported install state, "saw" 1 when it is
//   install pending or installed, "MNApplicationUniqueID" the install's identifier), and
//   always {"companionAppBundleIdentifier":
//   the phone app's, "installState": the exported install state, "installStatus": the
//   status (0 none, 1 install pending, 2 installed, 3 always installed, 4 removal pending,
//   5 not installed, 6 not installed in the older stored format, 7 install failed)}.
// - Observers get every change to a status that is not pending (wrist-app identifier ->
//   exported install state: 0 failed, 2 installed, 3 always installed, 5 not installed) and
//   the progress of each running install (identifier, fraction 0 to 1, phase 0 preparation,
//   1 transfer, 2 install on the wrist device).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "platform/base/Value.h"
#include "platform/ipc/Service.h"

namespace braxil {

inline constexpr const char* kBXLDeviceConnectionServiceName = "com.orvek.braxild.device-connection";
inline constexpr const char* kBXLConnectEntitlement = "com.orvek.palvend.connect.allow";
inline constexpr const char* kBXLManageEntitlement = "com.orvek.palvend.manage.allow";
inline constexpr const char* kBXLProfilesEntitlement = "com.orvek.palvend.profiles.allow";
inline constexpr const char* kBXLPreferencesEntitlement = "com.orvek.palvend.preferences.allow";
inline constexpr const char* kBXLCompanionAppKey = "companionAppBundleIdentifier";
inline constexpr const char* kBXLInstallStateKey = "installState";
inline constexpr const char* kBXLInstallStatusKey = "installStatus";
inline constexpr const char* kBXLActiveComplicationsDomain = "com.orvek.marionel.activeComplications";
inline constexpr const char* kBXLActiveComplicationsKey = "activeComplications";

enum BXLInstallStatus : std::uint64_t {
  kBXLInstallStatusNone = 0,
  kBXLInstallStatusInstallPending = 1,
  kBXLInstallStatusInstalled = 2,
  kBXLInstallStatusAlwaysInstalled = 3,
  kBXLInstallStatusRemovalPending = 4,
  kBXLInstallStatusNotInstalled = 5,
  kBXLInstallStatusNotInstalledOlderFormat = 6,
  kBXLInstallStatusInstallFailed = 7,
};

struct BXLDeviceConnectionService {
  static constexpr const char* kInterfaceName = "com.orvek.braxild.BXLDeviceConnectionProtocol";
  // (pairing ID) -> (error or none, installed applications)
  static constexpr platform::ipc::Method<platform::ipc::ErrorFirst<platform::Dictionary>, std::string>
      kFetchInstalledApplications{"fetchInstalledApplicationsForDeviceWithPairingID"};
  // (phone-app bundle ID) -> (error or none, wrist-app bundle ID -> install status; empty when none)
  static constexpr platform::ipc::Method<platform::ipc::ErrorFirst<platform::Dictionary>, std::string>
      kFetchApplicationWithContainingApplicationBundleID{"fetchApplicationWithContainingApplicationBundleID"};
  // (wrist-app bundle ID, provisioning profiles, pairing ID) -> (error or none, 1 done, 0 failed, 10 cancelled)
  static constexpr platform::ipc::Method<platform::ipc::ErrorFirst<std::uint64_t>, std::string, platform::Dictionary,
                                         std::string>
      kInstallApplication{"installApplication"};
  // (wrist-app bundle ID, pairing ID) -> (error or none, 4 removal under way, 10 its install
  // called off instead, 0 failed)
  static constexpr platform::ipc::Method<platform::ipc::ErrorFirst<std::uint64_t>, std::string, std::string>
      kRemoveApplication{"removeApplication", kBXLManageEntitlement};
  static constexpr platform::ipc::Method<platform::ipc::OneWay> kEnableObservers{"enableObservers"};
  static constexpr platform::ipc::Method<platform::ipc::OneWay> kDisableObservers{"disableObservers"};
  // (phone-app bundle ID) -> (error or none, the wrist app's bundle ID; code 19 when none)
  static constexpr platform::ipc::Method<platform::ipc::ErrorFirst<std::string>, std::string>
      kFetchWatchAppBundleIDForCompanionAppBundleID{"fetchWatchAppBundleIDForCompanionAppBundleID"};
  // (pairing ID) -> whether the user has every wrist app installed; false without state
  static constexpr platform::ipc::Method<platform::ipc::Returns<bool>, std::string> kGetAlwaysInstall{"getAlwaysInstallForDeviceWithPairingID"};
  // The active device: every trusted, compatible wrist app that is not built in is to be
  // installed (those installed stay).
  static constexpr platform::ipc::Method<platform::ipc::OneWay> kInstallAllApplications{"installAllApplications"};
  // The active device: installs waiting or under way are called off, and apps waiting for
  // theirs are not installed (5).
  static constexpr platform::ipc::Method<platform::ipc::OneWay> kCancelPendingInstallations{"cancelPendingInstallations"};
  // (pairing ID) a reunion with the device, when it is the active one
  static constexpr platform::ipc::Method<platform::ipc::OneWay, std::string> kRetryPendingAppInstallations{
      "retryPendingAppInstallationsOnDeviceWithPairingID"};
  // (pairing ID) -> (error or none, as kFetchInstalledApplications, only the catalogue's
  // apps the device's system can run; code 28 without state)
  static constexpr platform::ipc::Method<platform::ipc::ErrorFirst<platform::Dictionary>, std::string>
      kFetchInstalledCompatibleApplications{"fetchInstalledCompatibleApplicationsForDeviceWithPairingID"};
  // (wrist-app bundle ID, pairing ID) -> (error or none, the app's entry as in
  // kFetchInstalledApplications; code 19 when the catalogue lacks it, 28 without state)
  static constexpr platform::ipc::Method<platform::ipc::ErrorFirst<platform::Dictionary>, std::string, std::string>
      kFetchInfoForApplication{"fetchInfoForApplicationWithBundleIDForDeviceWithPairingID"};
  // (wrist-app bundle ID) -> (error or none, the path of the wrist-app bundle inside its
  // phone app; code 19 when none)
  static constexpr platform::ipc::Method<platform::ipc::ErrorFirst<std::string>, std::string>
      kFetchWatchAppBundleURL{"fetchWatchAppBundleURLWithinCompanionAppWithWatchAppIdentifier"};
  // (pairing ID) -> the device's active complications ("activeComplications" of its synced
  // domain kBXLActiveComplicationsDomain); empty when none
  static constexpr platform::ipc::Method<platform::ipc::Returns<platform::Array>, std::string> kActiveComplications{
      "activeComplicationsForDeviceWithPairingID"};
  // (wrist-app bundle ID, provisioning profiles, pairing ID) -> as kInstallApplication. The
  // beta-app distribution app's own request: a beta app is installed on the wrist device
  // here, where kInstallApplication hands it to the distribution app (and answers 1)
  // unless the client's code signature names it the distribution app ("com.orvek.Quillet").
  static constexpr platform::ipc::Method<platform::ipc::ErrorFirst<std::uint64_t>, std::string, platform::Dictionary,
                                         std::string>
      kInstallApplicationForQuillet{"installApplicationForQuillet", kBXLProfilesEntitlement};
  // (pairing ID) -> (error or none, wrist-app bundle ID -> {"CFBundleIdentifier", "CFBundleName"
  // the phone app's name, "HVNComplicationPrincipalClass", "HVNComplicationSupportedFamilies",
  // "s" exported install state}) for the apps with a complication; code 28 without state
  static constexpr platform::ipc::Method<platform::ipc::ErrorFirst<platform::Dictionary>, std::string>
      kFetchInstalledComplications{"fetchInstalledComplicationsForDeviceWithPairingID"};
  // Provisioning profiles and app preferences on a device, which must be the active one
  // (code 28 otherwise); the wrist device's own error codes are passed on, a reply of
  // another kind is code 1, no reply in time code 26.
  // (profile data, pairing ID) -> (error or none, true when installed)
  static constexpr platform::ipc::Method<platform::ipc::ErrorFirst<bool>, platform::Data, std::string>
      kInstallProvisioningProfile{"installProvisioningProfileWithData", kBXLProfilesEntitlement};
  // (profile ID, pairing ID) -> (error or none, true when removed)
  static constexpr platform::ipc::Method<platform::ipc::ErrorFirst<bool>, std::string, std::string>
      kRemoveProvisioningProfile{"removeProvisioningProfileWithID", kBXLProfilesEntitlement};
  // (pairing ID) -> (error or none, the device's profiles; none when it sent none)
  static constexpr platform::ipc::Method<platform::ipc::ErrorFirst<std::optional<platform::Dictionary>>, std::string>
      kFetchProvisioningProfiles{"fetchProvisioningProfilesForDeviceWithPairingID", kBXLProfilesEntitlement};
  // (wrist-app bundle ID, pairing ID) -> as kFetchProvisioningProfiles, that app's only
  static constexpr platform::ipc::Method<platform::ipc::ErrorFirst<std::optional<platform::Dictionary>>, std::string,
                                         std::string>
      kFetchProvisioningProfilesForApplication{"fetchProvisioningProfilesForApplicationWithBundleID"};
  // (wrist-app bundle ID, preferences, pairing ID) -> (error or none, true when applied)
  static constexpr platform::ipc::Method<platform::ipc::ErrorFirst<bool>, std::string, platform::Dictionary, std::string>
      kUpdatePreferences{"updatePreferencesForApplicationWithIdentifier", kBXLPreferencesEntitlement};
  // The companion app was removed from the phone: the daemon's own state for it (the
  // catalogue of wrist apps, the install queue's sentinel, staged bundles) goes, and the
  // daemon ends once it replied, so nothing it held writes that state back; the next
  // request starts it afresh. -> (error or none: what could not be removed)
  static constexpr platform::ipc::Method<platform::ipc::ErrorFirst<>> kPerformUninstallationCleanup{
      "performUninstallationCleanup", kBXLManageEntitlement};
  static constexpr auto kMethods = std::tuple(kFetchInstalledApplications, kFetchApplicationWithContainingApplicationBundleID,
                                              kInstallApplication, kRemoveApplication, kEnableObservers, kDisableObservers,
                                              kFetchWatchAppBundleIDForCompanionAppBundleID, kGetAlwaysInstall,
                                              kInstallAllApplications, kCancelPendingInstallations,
                                              kRetryPendingAppInstallations, kFetchInstalledCompatibleApplications,
                                              kFetchInfoForApplication, kFetchWatchAppBundleURL, kActiveComplications,
                                              kInstallApplicationForQuillet, kFetchInstalledComplications,
                                              kInstallProvisioningProfile, kRemoveProvisioningProfile,
                                              kFetchProvisioningProfiles, kFetchProvisioningProfilesForApplication,
                                              kUpdatePreferences, kPerformUninstallationCleanup);
};

// What the daemon sends its observers, one way.
struct BXLDeviceConnectionDelegate {
  static constexpr const char* kInterfaceName = "com.orvek.braxild.BXLDeviceConnectionDelegateProtocol";
  // (wrist-app bundle ID -> install status)
  static constexpr platform::ipc::Method<platform::ipc::OneWay, platform::Dictionary> kUpdatedInstallState{
      "updatedInstallStateForApplicationsWithInfo"};
  // (wrist-app bundle ID, fraction, phase)
  static constexpr platform::ipc::Method<platform::ipc::OneWay, std::string, double, std::uint64_t>
      kUpdateInstallProgress{"updateInstallProgressForApplication"};
  static constexpr auto kMethods = std::tuple(kUpdatedInstallState, kUpdateInstallProgress);
};

}  // namespace braxil
