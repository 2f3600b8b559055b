#include "daemons/app-install/Companion/Daemon/BXLKivraState.h"

#include "daemons/app-install/Shared/BXLError.h"
#include "platform/base/PropertyList.h"
#include "platform/metrics/Metrics.h"
#include "platform/notify/Notify.h"

namespace braxil {

using platform::Dictionary;
using platform::Value;

namespace {
constexpr const char* kVersionKey = "AppStateVersion";
constexpr const char* kStatesKey = "ApplicationStates";
constexpr const char* kNeedsReunionKey = "NeedsReunionSync";
constexpr const char* kOlderStatesKey = "ApplicationState";
// What the first releases of this daemon wrote: identifier -> {"companion", "status"}.
constexpr const char* kFirstReleaseStatesKey = "installStates";
constexpr std::uint64_t kStoredVersion = 2;
// Apps installed through the wrist's own app store are installed whatever the user chose.
constexpr const char* kWatchAppStoreSource = "com.orvek.AppStore.VazudaStoreExtension";

void runCompletion(std::function<void()> completion) {
  if (!completion) return;
  BXLDispatchAsyncInTransaction(platform::dispatch::Queue::global(platform::dispatch::QoS::Default), std::move(completion));
}
}  // namespace

std::shared_ptr<BXLKivraState> BXLKivraState::create(std::string pairingID, const std::filesystem::path& pairingStorePath,
                                                     Observer observer, Device device) {
  auto domain = platform::SyncedDomainAccessor::make(kBXLKivraStateDomain, pairingID, pairingStorePath);
  if (!domain) return nullptr;
  auto state =
      std::make_shared<BXLKivraState>(std::move(pairingID), std::move(*domain), std::move(observer), std::move(device));
  state->pairingStorePath_ = pairingStorePath;
  state->queue_->sync([&] { state->load(); });
  return state;
}

BXLKivraState::BXLKivraState(std::string pairingID, platform::SyncedDomainAccessor domain, Observer observer, Device device)
    : pairingID_(std::move(pairingID)), domain_(std::move(domain)), observer_(std::move(observer)),
      device_(std::move(device)), queue_(platform::dispatch::Queue::serial("com.orvek.braxil.KivraStateQueue")) {}

void BXLKivraState::load() {
  (void)domain_.synchronize();
  Value version = domain_.copyValue(kVersionKey);
  needsReunionSync_ = domain_.copyValue(kNeedsReunionKey).boolValue();
  table_.clear();
  const Value storedStates = domain_.copyValue(kStatesKey);
  const Value storedOlder = domain_.copyValue(kOlderStatesKey);
  const Value storedFirstRelease = domain_.copyValue(kFirstReleaseStatesKey);
  if (const Dictionary* states = storedStates.asDictionary()) {
    for (const auto& [watch, archive] : *states) {
      std::optional<BXLKivraAppState> record;
      if (const platform::Data* bytes = archive.asData()) {
        // Only what this state wrote is read: binary property lists.
        static const char kBinary[] = "bplist00";
        if (bytes->size() >= 8 && std::equal(kBinary, kBinary + 8, bytes->begin())) {
          if (auto decoded = platform::plist::decode(*bytes)) record = BXLKivraAppState::fromStored(*decoded);
        }
      }
      if (!record || record->watchAppBundleID() != watch || record->installStatus() > 7) {
        BXLLog().error("Unable to decode state for %@; skipping", watch);
        continue;
      }
      table_.emplace(watch, std::move(*record));
    }
    return;
  }
  const Dictionary* older = storedOlder.asDictionary();
  const Dictionary* firstRelease = storedFirstRelease.asDictionary();
  if (older || firstRelease) {
    BXLLog().log("Migrating old format app state");
    bool belowVersion2 = !version.asUInt64() || *version.asUInt64() < kStoredVersion;
    if (older) {
      for (const auto& [watch, number] : *older) {
        auto status = number.asUInt64();
        if (!status || *status > 7) continue;
        if (*status == 6 && belowVersion2) {
          BXLLog().debug("%@ => %lu", watch, 5ul);
          status = 5;
        }
        BXLKivraAppState record(watch, std::nullopt);
        record.setInstallStatus(*status);
        table_.insert_or_assign(watch, std::move(record));
      }
    }
    if (firstRelease) {
      for (const auto& [watch, fields] : *firstRelease) {
        const std::string* companion = fields["companion"].asString();
        auto status = fields["status"].asUInt64();
        if (!companion || !status || *status > 7) continue;
        BXLKivraAppState record(watch, *companion);
        record.setInstallStatus(*status);
        table_.insert_or_assign(watch, std::move(record));
      }
    }
    (void)domain_.setValue(kOlderStatesKey, Value());
    (void)domain_.setValue(kFirstReleaseStatesKey, Value());
    (void)saveOnQueue(table_, needsReunionSync_);
    return;
  }
  if (!migrateFormerSettings()) isNewWatch_ = true;
}

bool BXLKivraState::migrateFormerSettings() {
  auto former = platform::SyncedDomainAccessor::make(kBXLFormerDomain, pairingID_, pairingStorePath_);
  if (!former) {
    BXLLog().error("Failed to get ZPSDomainAccessor for com.orvek.palvend domain");
    return false;
  }
  (void)former->synchronize();
  const Value apps = former->copyValue("MNApplicationsDomain");
  if (!apps.asDictionary()) {
    BXLLog().log("No Marionel app info found to migrate");
    return false;
  }
  bool migrated = false;
  const Value always = former->copyValue("MNAlwaysInstallKey");
  bool alwaysOn = (always.asBool() && *always.asBool()) || (always.asInt64() && *always.asInt64() != 0);
  if (alwaysOn) {
    migrated = true;
    BXLLog().log("Migrated AlwaysInstall -> YES");
  }
  (void)domain_.setValue(kBXLAlwaysInstallKey, Value(alwaysOn));
  BXLLog().log("Migrating state for apps from Marionel");
  for (const auto& [watch, entry] : *apps.asDictionary()) {
    const Dictionary* fields = entry.asDictionary();
    if (!fields) {
      BXLLog().error("Got non-dictionary value for Marionel app domain key %@", watch);
      continue;
    }
    std::int64_t status = (*fields)["s"].asInt64().value_or(0);
    BXLLog().debug("Migrating state for %@ (%lld)", watch, static_cast<long long>(status));
    std::uint64_t now = status == 1 || status == 2 ? kBXLInstallStatusInstalled
                        : status == 4 || status == 5 ? kBXLInstallStatusNotInstalled
                                                     : kBXLInstallStatusNone;
    if (now != kBXLInstallStatusNone) {
      BXLKivraAppState record(watch, std::nullopt);
      record.setInstallStatus(now);
      table_.insert_or_assign(watch, std::move(record));
      BXLLog().log("Migrated %@ => %lu", watch, static_cast<unsigned long>(now));
    }
    migrated = true;
  }
  if (migrated) {
    needsReunionSync_ = true;
    (void)saveOnQueue(table_, needsReunionSync_);
  }
  BXLLog().log("Clearing old Marionel settings");
  for (const char* key : {"MNApplicationsDomain", "MNAlwaysInstallKey", "appStateOwnedBySystem"}) {
    (void)former->setValue(key, Value());
  }
  (void)former->synchronize();
  return migrated;
}

bool BXLKivraState::markInstalledAsPending() {
  bool changed = false;
  queue_->sync([&] {
    BXLStatusItems items;
    for (const auto& [watch, record] : table_) {
      if (record.installStatus() != kBXLInstallStatusInstalled) continue;
      BXLLog().log("Marking %@ as install pending", watch);
      items[watch] = {kBXLInstallStatusInstallPending, record.companionAppBundleID()};
    }
    auto next = table_;
    Dictionary updates;
    if (!batchOnQueue(next, items, nullptr, updates)) return;
    (void)saveOnQueue(next, needsReunionSync_);
    table_ = std::move(next);
    changed = true;
  });
  return changed;
}

void BXLKivraState::purgeInstallStatusForApps(const std::vector<std::string>& watchAppBundleIDs) {
  if (watchAppBundleIDs.empty()) return;
  queue_->sync([&] {
    auto next = table_;
    for (const auto& watch : watchAppBundleIDs) next.erase(watch);
    (void)saveOnQueue(next, needsReunionSync_);
    table_ = std::move(next);
  });
}

void BXLKivraState::regenerateAllUniqueInstallIDs() {
  queue_->sync([&] {
    for (auto& [watch, record] : table_) record.regenerateUniqueInstallID();
  });
}

bool BXLKivraState::iterateInstallStatusAndClearNeedsReunionSync(const Iterator& iterator,
                                                                 const std::function<BXLStatusItems()>& completion) {
  bool active = isActive();
  bool changed = false;
  queue_->sync([&] {
    bool wasNeeded = needsReunionSync_;
    BXLStatusItems items;
    for (const auto& [watch, record] : table_) {
      std::uint64_t due = iterator(watch, record.companionAppBundleID(), record.installStatus());
      if (due != record.installStatus()) items[watch] = {due, record.companionAppBundleID()};
    }
    for (auto& [watch, item] : completion()) items[watch] = item;
    auto next = table_;
    Dictionary updates;
    changed = batchOnQueue(next, items, nullptr, updates);
    needsReunionSync_ = false;
    if (wasNeeded || changed) (void)saveOnQueue(next, needsReunionSync_);
    table_ = std::move(next);
    if (changed && active) announce(updates, true, "status changed for one or more apps.");
  });
  return changed;
}

bool BXLKivraState::saveOnQueue(const std::map<std::string, BXLKivraAppState>& table, bool needsReunionSync) {
  isNewWatch_ = false;
  Dictionary states;
  for (const auto& [watch, record] : table) {
    auto bytes = platform::plist::encode(Value(record.toStored()), platform::plist::Format::Binary);
    if (!bytes) {
      BXLLog().error("Failed to write app state to ZPSDomain: %@", bytes.error());
      return false;
    }
    states.set(watch, Value(std::move(*bytes)));
  }
  platform::Status set = domain_.setValue(kVersionKey, Value(kStoredVersion));
  if (set) set = domain_.setValue(kStatesKey, Value(std::move(states)));
  if (set) set = domain_.setValue(kNeedsReunionKey, Value(needsReunionSync));
  if (set) set = domain_.synchronize();
  if (!set) {
    BXLLog().error("Failed to write app state to ZPSDomain: %@", set.error());
    return false;
  }
  return true;
}

bool BXLKivraState::isActive() const { return !device_.isActive || device_.isActive(); }

bool BXLKivraState::alwaysInstallApps() const {
  (void)domain_.synchronize();
  return domain_.copyValue(kBXLAlwaysInstallKey).boolValue();
}

bool BXLKivraState::initiallyInstallAllApps() const {
  (void)domain_.synchronize();
  return domain_.copyValue(kBXLInitiallyInstallAllKey).boolValue();
}

bool BXLKivraState::needsReunionSync() {
  bool needed = false;
  queue_->sync([&] { needed = needsReunionSync_; });
  return needed;
}

void BXLKivraState::setNeedsReunionSync(bool needed) {
  queue_->sync([&] {
    needsReunionSync_ = needed;
    platform::Status set = domain_.setValue(kNeedsReunionKey, Value(needed));
    if (set) set = domain_.synchronize();
    if (!set) BXLLog().error("Failed to save needsReunionSync to ZPSDomain: %@", set.error());
  });
}

bool BXLKivraState::isNewWatch() {
  bool isNew = false;
  queue_->sync([&] { isNew = isNewWatch_; });
  return isNew;
}

void BXLKivraState::dumpCurrentStateToLog() {
  bool always = alwaysInstallApps();
  queue_->sync([&] {
    BXLLog().log("InstallAllApps: %{public}s", always ? "Yes" : "No");
    BXLLog().log("NeedsReunionSync: %{public}s", needsReunionSync_ ? "Yes" : "No");
    for (const auto& [watch, record] : table_) {
      BXLLog().log("     %@ : %lu", watch, static_cast<unsigned long>(record.installStatus()));
    }
  });
}

std::map<std::string, BXLKivraAppState> BXLKivraState::appStates() {
  std::map<std::string, BXLKivraAppState> copy;
  queue_->sync([&] { copy = table_; });
  return copy;
}

std::map<std::string, BXLKivraAppState> BXLKivraState::pendingApps() {
  std::map<std::string, BXLKivraAppState> pending;
  queue_->sync([&] {
    for (const auto& [watch, record] : table_) {
      if (BXLInstallStatusIsPending(record.installStatus())) pending.emplace(watch, record);
    }
  });
  return pending;
}

std::map<std::string, BXLKivraApp> BXLKivraState::apps() {
  std::map<std::string, BXLKivraApp> view;
  for (const auto& [watch, record] : appStates()) {
    view[watch] = BXLKivraApp{watch, record.companionAppBundleID().value_or(""), record.installStatus()};
  }
  return view;
}

std::optional<BXLKivraApp> BXLKivraState::app(const std::string& watchAppBundleID) {
  std::optional<BXLKivraApp> found;
  queue_->sync([&] {
    if (auto it = table_.find(watchAppBundleID); it != table_.end()) {
      found = BXLKivraApp{watchAppBundleID, it->second.companionAppBundleID().value_or(""), it->second.installStatus()};
    }
  });
  return found;
}

std::uint64_t BXLKivraState::installStatusForApp(const std::string& watchAppBundleID) {
  auto found = app(watchAppBundleID);
  return found ? found->status : 0;
}

std::optional<std::string> BXLKivraState::uniqueInstallIDForApp(const std::string& watchAppBundleID) {
  std::optional<std::string> id;
  queue_->sync([&] {
    if (auto it = table_.find(watchAppBundleID); it != table_.end()) id = it->second.uniqueInstallID();
  });
  return id;
}

void BXLKivraState::announce(const Dictionary& updates, bool post, const char* why) {
  if (updates.empty()) return;
  if (observer_) observer_(updates);
  if (post) {
    BXLLog().log("Posting BXLApplicationsUpdatedKarstNotification because %@", std::string(why));
    (void)platform::notify::post(kBXLAppsUpdatedNotification);
  }
}

bool BXLKivraState::setStatus(const std::string& watchAppBundleID, const std::string& companionAppBundleID,
                              std::uint64_t status) {
  bool active = isActive();
  bool written = false;
  queue_->sync([&] {
    auto next = table_;
    auto it = next.find(watchAppBundleID);
    if (it != next.end() && it->second.installStatus() == status) {
      written = true;
      return;
    }
    if (it == next.end()) {
      it = next.emplace(watchAppBundleID, BXLKivraAppState(watchAppBundleID, std::nullopt)).first;
    }
    it->second.setInstallStatus(status);
    if (!companionAppBundleID.empty()) it->second.setCompanionAppBundleID(companionAppBundleID);
    BXLLog().debug("%@ => %lu", watchAppBundleID, static_cast<unsigned long>(status));
    written = saveOnQueue(next, needsReunionSync_);
    table_ = std::move(next);
    BXLLog().log("%@ on %@ is now %llu", watchAppBundleID, pairingID_, static_cast<unsigned long long>(status));
    if (active && !BXLInstallStatusIsPending(status)) {
      announce(Dictionary{{watchAppBundleID, Value(BXLExportedAppStateForStatus(status))}}, true,
               ("status changed for " + watchAppBundleID).c_str());
    }
  });
  return written;
}

bool BXLKivraState::batchOnQueue(std::map<std::string, BXLKivraAppState>& table, const BXLStatusItems& items,
                                 const Predicate& predicate, Dictionary& updates) {
  bool changed = false;
  for (const auto& [watch, item] : items) {
    auto it = table.find(watch);
    std::uint64_t current = it == table.end() ? 0 : it->second.installStatus();
    std::uint64_t proposed = predicate ? predicate(watch, current, item.installStatus) : item.installStatus;
    if (proposed == current) continue;
    if (proposed != 0) {
      BXLLog().debug("%@ => %lu", watch, static_cast<unsigned long>(proposed));
      if (it == table.end()) it = table.emplace(watch, BXLKivraAppState(watch, item.companionBundleID)).first;
      it->second.setInstallStatus(proposed);
      if (item.companionBundleID) it->second.setCompanionAppBundleID(item.companionBundleID);
    } else {
      BXLLog().debug("Purging state for %@", watch);
      table.erase(it);
    }
    changed = true;
    if (!BXLInstallStatusIsPending(proposed)) updates.set(watch, Value(BXLExportedAppStateForStatus(proposed)));
  }
  return changed;
}

bool BXLKivraState::setInstallStatusForApps(const BXLStatusItems& items, bool sendNotification, Predicate predicate) {
  if (items.empty()) return false;
  bool active = isActive();
  bool changed = false;
  queue_->sync([&] {
    auto next = table_;
    Dictionary updates;
    if (!batchOnQueue(next, items, predicate, updates)) return;
    (void)saveOnQueue(next, needsReunionSync_);
    table_ = std::move(next);
    changed = true;
    if (active) announce(updates, sendNotification, "status changed for one or more apps.");
  });
  return changed;
}

bool BXLKivraState::clearPendingInstallations() {
  BXLStatusItems items;
  for (const auto& [watch, record] : appStates()) {
    if (record.installStatus() != kBXLInstallStatusInstallPending) continue;
    BXLLog().debug("Marking %@ as removed", watch);
    items[watch] = {kBXLInstallStatusNotInstalled, record.companionAppBundleID()};
  }
  return setInstallStatusForApps(items);
}

// The decisions. A device that is not the active one only hears of updated apps, which it
// will be brought up to date with when it is active again (a reunion is marked).
void BXLKivraState::noteNewApps(const std::vector<BXLApplication>& newApps, const std::vector<BXLApplication>& updatedApps,
                                const std::vector<BXLApplication>& removedApps, std::function<void()> completion) {
  bool alwaysInstall = alwaysInstallApps();
  bool active = isActive();
  std::optional<std::string> osVersion = device_.osVersion ? device_.osVersion() : std::nullopt;
  BXLLog().log("Evaluating for %@ (isActive = %c)", pairingID_, active ? 'Y' : 'N');
  BXLStatusItems added, updated, removed;
  auto put = [](BXLStatusItems& set, const BXLApplication& app, std::uint64_t status) {
    set[app.bundleIdentifier] = BXLKivraApplicationInstallStatusItem{status, app.companionAppBundleID};
  };
  if (!active) {
    for (const auto& app : updatedApps) {
      if (app.isBuiltIn) {
        BXLLog().debug("Ignoring built in app %@", app.bundleIdentifier);
        continue;
      }
      BXLLog().log("%@: updated so possibly installing.", app.bundleIdentifier);
      put(updated, app, kBXLInstallStatusInstallPending);
    }
  } else {
    for (const auto& app : newApps) {
      const std::string& id = app.bundleIdentifier;
      if (app.isBuiltIn) {
        BXLLog().log("%@: new and system app so installing", id);
        put(added, app, kBXLInstallStatusInstallPending);
        recordApplicationInstallationMetrics(app, true, false);
      } else if (!app.isCompatibleWithOSVersion(osVersion)) {
        BXLLog().log("%@: is not compatible with this device.", id);
        put(added, app, kBXLInstallStatusNotInstalled);
      } else if (!app.isTrusted) {
        BXLLog().log("%@: new but untrusted so not installing", id);
        put(added, app, kBXLInstallStatusNotInstalled);
      } else if (app.sourceAppIdentifier == kWatchAppStoreSource) {
        BXLLog().log("%@: new and installed by watch app store so installing", id);
        put(added, app, kBXLInstallStatusInstallPending);
        recordApplicationInstallationMetrics(app, false, false);
      } else if (!alwaysInstall) {
        BXLLog().log("%@: new but user says to not install all apps", id);
        put(added, app, kBXLInstallStatusNotInstalled);
      } else if (app.skipsWristInstall) {
        BXLLog().log("%@: new but marked to skip watch install so skipping", id);
        put(added, app, kBXLInstallStatusNotInstalled);
      } else {
        BXLLog().log("%@: new and user says install all apps so installing", id);
        put(added, app, kBXLInstallStatusInstallPending);
        recordApplicationInstallationMetrics(app, true, false);
      }
    }
    for (const auto& app : updatedApps) {
      const std::string& id = app.bundleIdentifier;
      if (app.isBuiltIn) {
        // Updated built-in apps go with the new ones, so one not installed is installed.
        BXLLog().log("%@: updated and system app so possibly installing", id);
        put(added, app, kBXLInstallStatusInstallPending);
        recordApplicationInstallationMetrics(app, true, true);
      } else if (!app.isCompatibleWithOSVersion(osVersion)) {
        BXLLog().log("%@: Updated app is no longer compatible with this device.", id);
        put(updated, app, kBXLInstallStatusRemovalPending);
      } else if (!app.isTrusted) {
        BXLLog().log("%@: updated but untrusted so uninstalling.", id);
        put(updated, app, kBXLInstallStatusRemovalPending);
      } else if (app.skipsWristInstall) {
        BXLLog().log("%@: updated but marked to skip watch install so skipping.", id);
      } else {
        BXLLog().log("%@: updated and trusted so possibly installing.", id);
        put(updated, app, kBXLInstallStatusInstallPending);
        recordApplicationInstallationMetrics(app, true, true);
      }
    }
    for (const auto& app : removedApps) put(removed, app, kBXLInstallStatusRemovalPending);
  }
  if (added.empty() && updated.empty() && removed.empty()) return;

  BXLDispatchAsyncInTransaction(queue_, [this, self = shared_from_this(), active, added = std::move(added), updated = std::move(updated),
                                         removed = std::move(removed), completion = std::move(completion)]() mutable {
    bool reunion = false;
    auto next = table_;
    Dictionary updates;
    bool changed = batchOnQueue(next, added,
                                [&reunion](const std::string& id, std::uint64_t current, std::uint64_t proposed) {
                                  if (current != 0 && proposed == kBXLInstallStatusNotInstalled) {
                                    BXLLog().log("%@: Trying to mark as removed but we have state for this app; "
                                                 "triggering reunion sync to sort out state.",
                                                 id);
                                    reunion = true;
                                    return current;
                                  }
                                  return proposed;
                                },
                                updates);
    changed |= batchOnQueue(next, updated,
                            [](const std::string& id, std::uint64_t current, std::uint64_t proposed) {
                              if (current != kBXLInstallStatusInstalled && proposed == kBXLInstallStatusInstallPending) {
                                BXLLog().log("Skipping planned update of %@ because it's not currently installed.", id);
                                return current;
                              }
                              return proposed;
                            },
                            updates);
    changed |= batchOnQueue(next, removed, {}, updates);
    bool needsReunion = needsReunionSync_ || reunion || (changed && !active);
    if (reunion || changed) {
      (void)saveOnQueue(next, needsReunion);
      table_ = std::move(next);
      needsReunionSync_ = needsReunion;
      if (active) announce(updates, false, "");
    }
    if (active) {
      BXLLog().log("Posting BXLApplicationsUpdatedKarstNotification because one or more apps were added, updated, or "
                   "removed.");
      (void)platform::notify::post(kBXLAppsUpdatedNotification);
    }
    runCompletion(std::move(completion));
  });
}

void BXLKivraState::noteTrustChanged(const std::vector<BXLApplication>& trustAdded,
                                     const std::vector<BXLApplication>& trustRemoved, std::function<void()> completion) {
  bool alwaysInstall = alwaysInstallApps();
  bool active = isActive();
  BXLLog().log("Evaluating for %@ (isActive = %c)", pairingID_, active ? 'Y' : 'N');
  BXLStatusItems changes;
  for (const auto& app : trustAdded) {
    if (alwaysInstall) {
      BXLLog().log("%@: now trusted and auto install apps is enabled so installing", app.bundleIdentifier);
      changes[app.bundleIdentifier] = {kBXLInstallStatusInstallPending, app.companionAppBundleID};
      recordApplicationInstallationMetrics(app, true, false);
    } else {
      BXLLog().log("%@: now trusted but auto install apps is disabled so not installing", app.bundleIdentifier);
      changes[app.bundleIdentifier] = {kBXLInstallStatusNotInstalled, app.companionAppBundleID};
    }
  }
  // After the others: an app in both lists ends up to be removed.
  for (const auto& app : trustRemoved) {
    BXLLog().log("%@: app is no longer trusted so removing from watch", app.bundleIdentifier);
    changes[app.bundleIdentifier] = {kBXLInstallStatusRemovalPending, app.companionAppBundleID};
  }
  if (changes.empty()) return;
  BXLDispatchAsyncInTransaction(queue_, [this, self = shared_from_this(), active, changes = std::move(changes), completion = std::move(completion)]() mutable {
    auto next = table_;
    Dictionary updates;
    bool changed = batchOnQueue(next, changes,
                                [](const std::string& id, std::uint64_t current, std::uint64_t proposed) {
                                  if (proposed == kBXLInstallStatusNotInstalled &&
                                      (current == 1 || current == 2 || current == 4)) {
                                    BXLLog().log("Not updating state for %@ because it's pending (%lu)", id,
                                                 static_cast<unsigned long>(current));
                                    return current;
                                  }
                                  return proposed;
                                },
                                updates);
    if (changed) {
      (void)saveOnQueue(next, needsReunionSync_);
      table_ = std::move(next);
      if (active) announce(updates, false, "");
    }
    BXLLog().log("Posting BXLApplicationsUpdatedKarstNotification because trust state changed for one or more apps.");
    (void)platform::notify::post(kBXLAppsUpdatedNotification);
    runCompletion(std::move(completion));
  });
}

void BXLKivraState::recordApplicationInstallationMetrics(const BXLApplication& app, bool automaticInstall, bool isUpdate) {
  if (!isActive()) return;
  Dictionary event{{"eventType", Value(std::int64_t{1})},
                   {"installType", Value(std::int64_t{automaticInstall ? 1 : 2})},
                   {"downloadVarietyIdentifier", Value(isUpdate ? "1" : "0")},
                   {"bundleIdentifier", Value(app.companionAppBundleID)},
                   {"versionString", Value(app.bundleVersion.value_or(""))}};
  Dictionary about = device_.metricsInfo ? device_.metricsInfo() : Dictionary{};
  for (const char* key : {"osVersion", "watchSerial", "watchGUID", "model", "watchSize"}) {
    const std::string* text = about[key].asString();
    event.set(key, Value(text ? *text : std::string()));
  }
  static auto queue = platform::dispatch::Queue::serial("com.orvek.braxil.KivraState.metrics");
  BXLDispatchAsyncInTransaction(queue, [event = std::move(event)]() mutable {
    if (!platform::metrics::submitEvent(kBXLInstallMetricsEvent, std::move(event))) {
      BXLLog().error("Failed to enqueue installation metrics event: %@", std::string(kBXLInstallMetricsEvent));
    }
  });
}

}  // namespace braxil
