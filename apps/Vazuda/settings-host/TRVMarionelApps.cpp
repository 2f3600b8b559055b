/*
 * Turns a dictionary of wrist apps, keyed by app ID, into settings rows and supplies values those
 * rows depend on. TRVFilterMarionelApps picks out the partner app and TRVMarionelAppRows builds
 * the sorted sections; both fill rows through describe, so the partner's row and the ordinary ones
 * carry the same keys. TRVFreezeDryAppStates and TRVSameAppRowStates work as a pair: one takes a
 * bare snapshot of a list, the other compares two lists by position. The rest are small lookups of
 * overrides and management settings, plus the scaling of install progress.
 */
#include "apps/Vazuda/settings-host/TRVMarionelApps.h"

#include <algorithm>

#include "apps/Vazuda/common/TRVAppHelpers.h"
#include "apps/Vazuda/registry/TRVInstallService.h"
#include "apps/Vazuda/support/MGBVazudaSupport.h"
#include "platform/base/UserDefaults.h"
#include "platform/settings/list/PSListFamily.h"
#include "platform/settings/list/PSTableCell.h"

namespace vazuda {

namespace ps = platform::settings;
using platform::Dictionary;
using platform::Value;

namespace {

// The partner's phone app on this build.
constexpr const char* kKorvanePartnerBundleID = "com.example.korvane.stride";
// Where the phone's device-management settings are kept.
constexpr const char* kManagementDomain = "com.orvek.managedsettings";

// Outside an internal install the value is empty, so the callers below find no override and use
// their built-in defaults.
Value korvaneOverride(const char* key) {
  if (!MGBIsInternalInstall()) return Value();
  return platform::UserDefaults::shared().copyAppValue(key, kTRVKorvaneOverrideDomain);
}

// The install state of the host for the server status of the list (see TRVInstallService.h).
void describe(ps::PSSpecifier& row, const std::string& appID, const Dictionary& app) {
  // The row goes by the phone app that contains the wrist app, while the icon and bundle ID keys
  // hold the wrist app's own ID. TRVMarionelAppListController matches state reports against that
  // bundle ID key.
  const std::string container = app[kBXLContainerAppBundleIdKey].stringValue();
  row.setProperty(ps::PSIDKey, Value(container));
  row.setProperty(ps::PSAppSettingsBundleIDKey, Value(container));
  row.setProperty(ps::PSLazyIconAppID, Value(appID));
  row.setProperty(kTRVMarionelAppBundleIDKey, Value(appID));
  row.setProperty(ps::PSLazyIconLoading, Value(true));
  row.setObject(kTRVNotificationAppBBSectionInfoKey, TRVSectionInfo{app[kBXLApplicationBundleIdentiferKey].stringValue(appID)});
  // A missing status reads as 0, which TRVMarionelAppRows files under the available apps.
  row.setProperty(kTRVMarionelInstallationStateKey, Value(app[kBXLServerStatusKey].int64Value(0)));
  row.setProperty(kTRVApplicationIsBetaKey, Value(app[kBXLBetaAppKey].boolValue(false)));
  row.setProperty(ps::PSCellClassKey, Value(kTRVApplicationLinkCellClass));
  row.setProperty(kTRVMarionelTivolenVersionKey, Value(app[kBXLTivolenVersion].stringValue()));
  row.setProperty(kTRVMarionelAppTeamIDKey, Value(app[kBXLApplicationTeamID].stringValue()));
}

}  // namespace

std::string TRVKorvanePartnerBundleID() {
  const Value value = korvaneOverride("BundleID");
  if (const std::string* text = value.asString()) {
    mgb_vazuda_log().info("Overriding bundleID %@", *text);
    return *text;
  }
  return kKorvanePartnerBundleID;
}

std::int64_t TRVKorvanePartnerStoreID() {
  const Value value = korvaneOverride("StoreID");
  // A number is taken as it is; text is read up to the first character that is not part of a
  // number, so "12ab" gives 12. Text without a leading number leaves end at the start, and the
  // built-in ID is used.
  std::optional<std::int64_t> number = value.asInt64();
  if (!number) {
    if (const std::string* text = value.asString()) {
      char* end = nullptr;
      const long long parsed = std::strtoll(text->c_str(), &end, 10);
      if (end != text->c_str()) number = parsed;
    }
  }
  if (number) {
    mgb_vazuda_log().info("Overriding storeID %@", std::to_string(*number));
    return *number;
  }
  return 604118520;
}

std::string TRVKorvanePartnerWatchAppBundleID() {
  const Value value = korvaneOverride("BundleExtensionID");
  if (const std::string* text = value.asString()) {
    mgb_vazuda_log().info("Overriding bundleExtensionID %@", *text);
    return *text;
  }
  // Built from the fixed phone app ID and not from TRVKorvanePartnerBundleID, so overriding
  // BundleID alone does not change this one.
  return std::string(kKorvanePartnerBundleID) + ".tivolenapp";
}

std::string TRVKorvanePartnerMinimumAppVersion() {
  const Value value = korvaneOverride("MinimumAppVersion");
  if (const std::string* text = value.asString()) {
    mgb_vazuda_log().info("Overriding minimumAppVersion %@", *text);
    return *text;
  }
  return "5.1";
}

bool TRVIsExcludedMarionelApp(const std::string& appID) {
  return appID == "com.orvek.stocks.watchapp" || appID == "com.orvek.weather.watchapp" ||
         appID == "com.orvek.ProblemReporter.watchapp";
}

Dictionary TRVFilterMarionelApps(const Dictionary& apps, const std::optional<std::string>& partnerID,
                                 ps::PSSpecifier* partnerRow) {
  Dictionary out;
  for (const auto& [appID, description] : apps) {
    const Dictionary* app = description.asDictionary();
    if (!app || TRVIsExcludedMarionelApp(appID)) continue;
    // The partner app is left out of the result even when there is no partnerRow to fill. This
    // comes before the test for shipping with the system, so that flag does not keep the partner
    // row from being filled.
    if (partnerID && appID == *partnerID) {
      if (partnerRow) describe(*partnerRow, appID, *app);
      continue;
    }
    if (!(*app)[kBXLAppShipsWithOS].boolValue(false)) out.set(appID, description);
  }
  return out;
}

ps::PSSpecifierArray TRVMarionelAppRows(const Dictionary& apps, bool installAllowed, bool* pending) {
  ps::PSSpecifierArray installed, available;
  if (pending) *pending = false;
  for (const auto& [appID, description] : apps) {
    const Dictionary* app = description.asDictionary();
    // Repeats the filter's tests, so an unfiltered dictionary gives the same rows, except that a
    // partner app is not recognised here.
    if (!app || TRVIsExcludedMarionelApp(appID) || (*app)[kBXLAppShipsWithOS].boolValue(false)) continue;
    auto row = std::make_shared<ps::PSSpecifier>((*app)[kBXLApplicationNameKey].stringValue(appID), ps::PSTitleValueCell);
    row->setProperty(ps::PSPlistNameKey, Value("Root"));
    describe(*row, appID, *app);
    row->setGetter([](const ps::PSSpecifier& s) { return s.property(ps::PSValueKey); });
    const std::int64_t status = (*app)[kBXLServerStatusKey].int64Value(0);
    // State 4, a removal under way, stays with state 2 in the installed section and keeps its
    // detail page; all else, 0, 1 and 3 included, goes to the available one.
    if (status == 2 || status == 4) {
      row->setCellType(ps::PSLinkListCell);
      row->setDetailControllerClass("TRVMarionelAppListController");
      row->setProperty(kTRVMarionelAppSectionKey, Value(std::int64_t{2}));
      row->setProperty(ps::PSEnabledKey, Value(true));
      installed.push_back(row);
    } else {
      row->setProperty(kTRVMarionelAppSectionKey, Value(std::int64_t{3}));
      row->setProperty(ps::PSEnabledKey, Value(installAllowed));
      if (status == 1 && pending) *pending = true;
      available.push_back(row);
    }
  }
  ps::PSSpecifierArray out;
  for (auto [list, title] : {std::pair{&installed, "Installed_Apps_Section_Title"}, std::pair{&available, "Available_Apps_Section_Title"}}) {
    if (list->empty()) continue;
    // A stable sort keeps apps with equal titles in the dictionary's order, so they do not swap
    // places between two builds from the same data.
    std::stable_sort(list->begin(), list->end(), [](const auto& a, const auto& b) { return a->titleCompare(*b); });
    out.push_back(ps::PSSpecifier::groupSpecifierWithName(TRVLocalizedString(title, "Settings")));
    out.insert(out.end(), list->begin(), list->end());
  }
  return out;
}

ps::PSSpecifierArray TRVFreezeDryAppStates(const ps::PSSpecifierArray& rows) {
  // The copies are separate row objects, so a state set later on a live row does not reach the
  // snapshot.
  ps::PSSpecifierArray out;
  for (const auto& row : rows) {
    // The title too: a renamed app is shown anew.
    auto copy = std::make_shared<ps::PSSpecifier>(row->isGroup() ? std::string() : row->name(), row->cellType());
    if (!row->identifier().empty()) copy->setIdentifier(row->identifier());
    copy->setProperty(ps::PSCellClassKey, row->property(ps::PSCellClassKey));
    // A group's state is left unset and reads as 0 when lists are compared.
    if (!row->isGroup()) copy->setProperty(kTRVMarionelInstallationStateKey, row->property(kTRVMarionelInstallationStateKey));
    out.push_back(copy);
  }
  return out;
}

bool TRVSameAppRowStates(const ps::PSSpecifierArray* a, const ps::PSSpecifierArray* b, bool matchIdentifiers) {
  // A missing list differs from everything, even from another missing one, while two empty lists
  // count as the same.
  if (!a || !b || a->size() != b->size()) return false;
  for (std::size_t i = 0; i < a->size(); ++i) {
    const ps::PSSpecifier& x = *(*a)[i];
    const ps::PSSpecifier& y = *(*b)[i];
    const bool xLink = x.property(ps::PSCellClassKey).stringValue() == "TRVLinkCell";
    const bool yLink = y.property(ps::PSCellClassKey).stringValue() == "TRVLinkCell";
    if (xLink != yLink) return false;
    // The app rows carry their own class, so which app a row is decides for them too: a
    // list where one app took another's place, or an app was renamed, is not the same list.
    const bool appRow = x.property(ps::PSCellClassKey).stringValue() == kTRVApplicationLinkCellClass;
    // Rows of other classes, groups among them, have their identifiers compared only when
    // matchIdentifiers is set.
    if ((xLink || matchIdentifiers || appRow) && x.identifier() != y.identifier()) return false;
    if (appRow && x.name() != y.name()) return false;
    if (x.property(kTRVMarionelInstallationStateKey).int64Value(0) != y.property(kTRVMarionelInstallationStateKey).int64Value(0)) {
      return false;
    }
  }
  return true;
}

std::optional<Dictionary> TRVInstallProgressPayload(const std::string& appID, double percent, std::int64_t phase) {
  if (phase != 1 && phase != 2) return std::nullopt;
  // The first phase covers 0 to 54 and the second 54 to 100, so the progress does not jump where
  // they meet. Phase 1 at 50 percent gives 27; phase 2 at 50 percent gives 54 + 23 = 77. The input
  // is not clamped, so it has to lie between 0 and 100 already.
  const double whole = phase == 1 ? percent * 0.54 : 54.0 + percent * 0.46;
  return Dictionary{{"appid", Value(appID)}, {"progress", Value(whole)}, {"phase", Value(phase)}};
}

bool TRVAppInstallationAllowed() {
  // A missing setting reads as 0 and allows installs; 2 alone forbids them.
  return platform::UserDefaults::shared().copyAppValue("allowAppInstallation", kManagementDomain).int64Value(0) != 2;
}

}  // namespace vazuda
