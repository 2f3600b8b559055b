// The root list's wrist-app rows: which wrist apps get a row, the rows of the installed and
// available sections, the copies that tell whether a new answer changes anything, the
// install progress the rows are told of, and the sports edition's partner app.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/base/Value.h"
#include "platform/settings/PSSpecifier.h"

namespace vazuda {

inline constexpr const char* kTRVMarionelInstallationStateKey = "TRVMarionelInstallationState";
inline constexpr const char* kTRVMarionelAppBundleIDKey = "TRVMarionelAppBundleIDKey";
inline constexpr const char* kTRVMarionelAppTeamIDKey = "TRVMarionelAppTeamIDKey";
inline constexpr const char* kTRVMarionelTivolenVersionKey = "TRVMarionelTivolenVersionKey";
inline constexpr const char* kTRVMarionelAppSectionKey = "TRVMarionelAppSectionKey";
inline constexpr const char* kTRVApplicationIsBetaKey = "TRVApplicationIsBeta";
inline constexpr const char* kTRVNotificationAppBBSectionInfoKey = "TRVNotificationAppBBSectionInfo";
inline constexpr const char* kTRVMarionelCurrentStateKey = "TRVMarionelCurrentState";
inline constexpr const char* kTRVMarionelStateChangingKey = "TRVMarionelStateChanging";
inline constexpr const char* kTRVInstallProgressNotificationName = "TRVInstallProgressNotificationName";
inline constexpr const char* kTRVApplicationLinkCellClass = "TRVApplicationLinkCell";
inline constexpr const char* kTRVOrvekAppGroupID = "ORVEK_APP_GROUP_ID";
inline constexpr const char* kTRVKorvaneRowID = "KORVANE_ROW_ID";
inline constexpr const char* kTRVKorvaneOverrideDomain = "com.orvek.Vazuda-KorvaneOverride";

// The notification section a row names: the app it is for.
struct TRVSectionInfo {
  std::string sectionID;
};

// The partner's phone app, its store item, its wrist app and the lowest version accepted;
// an internal install may override each in kTRVKorvaneOverrideDomain.
std::string TRVKorvanePartnerBundleID();
std::int64_t TRVKorvanePartnerStoreID();
std::string TRVKorvanePartnerWatchAppBundleID();
std::string TRVKorvanePartnerMinimumAppVersion();

// Wrist apps that never get a row of their own.
bool TRVIsExcludedMarionelApp(const std::string& appID);

// The apps that get rows: not excluded, not shipping with the watch's system, and not the
// partner app `partnerID` (which fills the partner row when `partnerRow` is given).
platform::Dictionary TRVFilterMarionelApps(const platform::Dictionary& apps, const std::optional<std::string>& partnerID,
                                           platform::settings::PSSpecifier* partnerRow);

// The installed section, then the available one, each sorted by title under its group;
// `pending` tells whether any row waits for its install. Available rows are enabled only
// when app installation is allowed.
platform::settings::PSSpecifierArray TRVMarionelAppRows(const platform::Dictionary& apps, bool installAllowed,
                                                       bool* pending = nullptr);

// For each row a bare row of its type and identifier with its install state.
platform::settings::PSSpecifierArray TRVFreezeDryAppStates(const platform::settings::PSSpecifierArray& rows);
// Whether two lists of rows show the same apps in the same states, position by position.
bool TRVSameAppRowStates(const platform::settings::PSSpecifierArray* a, const platform::settings::PSSpecifierArray* b,
                         bool matchIdentifiers);

// What a progress report of the install service tells the rows: nothing outside the two
// phases, else percent of the whole installation.
std::optional<platform::Dictionary> TRVInstallProgressPayload(const std::string& appID, double percent, std::int64_t phase);

// The device-management setting: installs allowed unless explicitly off.
bool TRVAppInstallationAllowed();

}  // namespace vazuda
