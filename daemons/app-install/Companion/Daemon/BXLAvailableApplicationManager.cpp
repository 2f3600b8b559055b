/*
 * Keeps the wrist apps in a map from watch app identifier to record, filled from the stored file
 * at construction and replaced whole by each rescan. A rescan builds a second map from the phone's
 * application catalogue, sorts the differences into change lists, then swaps the maps and writes
 * the file if something differed. The lookups read only that map, so they answer as of the last
 * rescan, or as of the stored file before the first one. No lock guards the map, so a rescan and a
 * lookup must not overlap.
 */
#include "daemons/app-install/Companion/Daemon/BXLAvailableApplicationManager.h"

#include "daemons/app-install/Shared/BXLError.h"
#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"

namespace braxil {

namespace appcatalog = platform::appcatalog;
using platform::Dictionary;
using platform::Value;

namespace {
constexpr const char* kUUIDKey = "LSUUID";
constexpr const char* kAppsKey = "AppList";
}  // namespace

BXLAvailableApplicationManager::BXLAvailableApplicationManager(std::filesystem::path file) : file_(std::move(file)) {
  load();
}

// The UUID is taken over last, so each early return leaves it unset, and an unset UUID is what
// makes the next rescan a rebuild.
void BXLAvailableApplicationManager::load() {
  auto bytes = platform::files::readFile(file_);
  if (!bytes) return;
  auto value = platform::plist::decode(*bytes);
  const Dictionary* top = value ? value->asDictionary() : nullptr;
  const Dictionary* apps = top ? (*top)[kAppsKey].asDictionary() : nullptr;
  if (!apps) {
    BXLLog().error("The app list %@ cannot be read; starting over", file_.string());
    return;
  }
  for (const auto& [watch, stored] : *apps) {
    const Dictionary* fields = stored.asDictionary();
    auto app = fields ? BXLApplication::fromSerialized(*fields) : std::nullopt;
    // The key has to equal the identifier inside the record, because rescan finds old records by
    // the key alone.
    if (!app || app->bundleIdentifier != watch) {
      // A damaged list is no list: the next rescan is a rebuild.
      BXLLog().error("The app list %@ holds a damaged record for %@; starting over", file_.string(), watch);
      appList_.clear();
      return;
    }
    appList_.emplace(watch, std::move(*app));
  }
  if (const std::string* uuid = (*top)[kUUIDKey].asString()) lastLSUUID_ = *uuid;
}

void BXLAvailableApplicationManager::write() const {
  Dictionary apps;
  // Derived from the list at each write and not read back by load. Two wrist apps a and b of the
  // phone app c give c with the array [a, b].
  std::map<std::string, platform::Array> reverse;
  for (const auto& [watch, app] : appList_) {
    apps.set(watch, Value(app.serialize()));
    reverse[app.companionAppBundleID].push_back(Value(watch));
  }
  Dictionary map;
  for (auto& [companion, watches] : reverse) map.set(companion, Value(std::move(watches)));
  Dictionary top{{"Version", Value(std::uint64_t{3})}, {kAppsKey, Value(std::move(apps))},
                 {"CompanionToTVBundleIDMap", Value(std::move(map))}};
  if (lastLSUUID_) top.set(kUUIDKey, Value(*lastLSUUID_));
  auto bytes = platform::plist::encode(Value(std::move(top)), platform::plist::Format::Binary);
  // An encoding error is turned into a Status so that one log line covers both failures; the list
  // in memory is kept either way.
  platform::Status written =
      bytes ? platform::files::writeAtomically(file_, *bytes, platform::files::DataProtection::None) : platform::Status(bytes.error());
  if (!written) BXLLog().error("Could not write the app list %@: %@", file_.string(), written.error());
}

BXLAvailableApplicationManager::Changes BXLAvailableApplicationManager::rescan() {
  Changes changes;
  std::string uuid = appcatalog::LSApplicationCatalog::knowledge().uuid.string();
  if (!lastLSUUID_) {
    BXLLog().debug("No record of previous UUID found - likely first time starting.");
    changes.rebuild = true;
  } else if (*lastLSUUID_ != uuid) {
    BXLLog().debug("Recorded LS UUID %@ does not match current UUID %@", *lastLSUUID_, uuid);
    changes.rebuild = true;
  }
  std::map<std::string, BXLApplication> found;
  for (const auto& proxy : appcatalog::LSApplicationCatalog::enumerateApplications()) {
    // Whatever is skipped here does not reach found, so an app that was listed before comes out as
    // removed further down.
    if (proxy.counterpartIdentifiers.empty() || proxy.isPlaceholder || !BXLShouldBeTrackedByBraxil(proxy)) continue;
    auto records = BXLApplication::applicationsFromAppProxy(proxy);
    if (!records) continue;
    for (auto& record : *records) {
      std::string watch = record.bundleIdentifier;
      // A record lands in at most one list, and the first difference wins. An app whose sequence
      // number goes from 7 to 8 while it also loses trust is reported as updated only.
      auto old = appList_.find(watch);
      if (old == appList_.end()) {
        BXLLog().log("Adding app %@", watch);
        changes.added.push_back(record);
      } else if (old->second.lsSequenceNumber != record.lsSequenceNumber) {
        BXLLog().log("Sequence number mismatch for app %@", record.companionAppBundleID);
        changes.updated.push_back(record);
      } else if (old->second.isTrusted && !record.isTrusted) {
        BXLLog().log("App %@ is no longer trusted", record.companionAppBundleID);
        changes.trustRemoved.push_back(record);
      } else if (!old->second.isTrusted && record.isTrusted) {
        BXLLog().log("App %@ is now trusted", record.companionAppBundleID);
        changes.trustAdded.push_back(record);
      }
      // The lists above took copies because the record is moved away here. When two phone apps
      // carry the same identifier, the later one stays.
      found.insert_or_assign(watch, std::move(record));
    }
  }
  for (const auto& [watch, app] : appList_) {
    if (!found.count(watch)) {
      BXLLog().log("Removing app %@", watch);
      changes.removed.push_back(app);
    }
  }
  // Worked out before the lists are cleared, and with rebuild counted in, so that a new UUID
  // reaches the file even when no app differs.
  bool changed = changes.rebuild || changes.appsChanged() || changes.trustChanged();
  appList_ = std::move(found);
  lastLSUUID_ = uuid;
  if (changes.rebuild) {
    // A rebuilt database says nothing app by app; the reunion with the wrist finds out.
    changes.added.clear();
    changes.updated.clear();
    changes.removed.clear();
    changes.trustAdded.clear();
    changes.trustRemoved.clear();
  }
  if (changed) write();
  return changes;
}

std::optional<BXLApplication> BXLAvailableApplicationManager::kivraAppWithBundleID(const std::string& watchAppBundleID) const {
  if (auto it = appList_.find(watchAppBundleID); it != appList_.end()) return it->second;
  return std::nullopt;
}

// The map is ordered by watch app identifier, so a phone app with several wrist apps yields the
// one whose identifier sorts first.
std::optional<BXLApplication> BXLAvailableApplicationManager::kivraAppForCompanionAppBundleID(
    const std::string& companionAppBundleID) const {
  for (const auto& [watch, app] : appList_) {
    if (app.companionAppBundleID == companionAppBundleID) return app;
  }
  return std::nullopt;
}

// Walks the phone's catalogue on each call, since rescan leaves placeholders out of the list; a
// caller that needs the set repeatedly should keep it.
std::set<std::string> BXLAvailableApplicationManager::allAvailablePlaceholders() {
  std::set<std::string> placeholders;
  for (const auto& proxy : platform::appcatalog::LSApplicationCatalog::enumerateApplications()) {
    if (proxy.isPlaceholder) placeholders.insert(proxy.bundleIdentifier);
  }
  return placeholders;
}

}  // namespace braxil
