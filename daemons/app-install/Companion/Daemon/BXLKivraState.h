// The install state of every wrist app on one paired wrist device, kept in the device's
// synced preference domain kBXLKivraStateDomain, and the decisions taken on it when phone
// apps come, change, go or gain or lose trust.
//
// Contract:
// - Stored form: "AppStateVersion" 2, "ApplicationStates" (wrist-app identifier -> a
//   binary property list of the app's record), "NeedsReunionSync". "AlwaysInstall" and
//   "InitiallyInstallAllExistingApps" are the user's choices, read here and written by the
//   companion app's set-up. An older "ApplicationState" (identifier -> status, 6 meaning 5
//   below version 2) and the first releases' "installStates" are converted on load and
//   removed. A record that cannot be read is skipped. With nothing stored, the former
//   daemon's settings (kBXLFormerDomain of the same pairing: "MNApplicationsDomain" of
//   {"s": status}, "MNAlwaysInstallKey") are taken over once (1 and 2 as installed, 4 and 5
//   as not installed, a reunion marked) and removed; with neither, it is a new watch
//   until its first save.
// - Every change is saved at once. A save that fails is logged; the change holds in memory
//   (and in the domain's own copy, which writes it again at its next change or
//   synchronize), since the wrist device is told of it all the same.
// - Announcing (active device only): a change to a status that is not pending gives the
//   observer {wrist-app identifier: exported install state}; the system notification
//   "com.orvek.marionel.applications.updated" follows. Pending statuses (1, 4) are for
//   the sync protocol, which reads them from pendingApps().
// - setInstallStatusForApps applies a batch: a predicate (identifier, current, proposed)
//   may change each proposal; 0 deletes a record. It answers whether anything changed.
// - noteNewApps / noteTrustChanged decide per app (the tables are in the .cpp), read the
//   device's flags and OS version on the caller's thread and apply on the state's queue;
//   the completion runs afterwards on a global queue, and not at all when nothing was
//   proposed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "daemons/app-install/Companion/Daemon/BXLKivraAppState.h"
#include "daemons/app-install/Shared/BXLApplication.h"
#include "platform/base/UserDefaults.h"
#include "platform/base/Value.h"
#include "platform/dispatch/Queue.h"

namespace braxil {

inline constexpr const char* kBXLKivraStateDomain = "com.orvek.braxild.kivrastate";
inline constexpr const char* kBXLAppsUpdatedNotification = "com.orvek.marionel.applications.updated";
inline constexpr const char* kBXLAlwaysInstallKey = "AlwaysInstall";
inline constexpr const char* kBXLFormerDomain = "com.orvek.palvend";
inline constexpr const char* kBXLInstallMetricsEvent = "com.orvek.braxil.watchAppInstall";
inline constexpr const char* kBXLInitiallyInstallAllKey = "InitiallyInstallAllExistingApps";

// A plain view of one record.
struct BXLKivraApp {
  std::string watchAppBundleID;
  std::string companionAppBundleID;
  std::uint64_t status = 0;
};

class BXLKivraState : public std::enable_shared_from_this<BXLKivraState> {
 public:
  using Observer = std::function<void(const platform::Dictionary& exportedStates)>;
  using Predicate = std::function<std::uint64_t(const std::string& watchAppBundleID, std::uint64_t current,
                                                std::uint64_t proposed)>;
  // What the state asks of its device: whether it is the active paired device now, and its
  // OS version.
  struct Device {
    std::function<bool()> isActive;
    std::function<std::optional<std::string>()> osVersion;
    // For install metrics: "osVersion", "watchSerial", "watchGUID", "model", "watchSize".
    std::function<platform::Dictionary()> metricsInfo;
  };

  static std::shared_ptr<BXLKivraState> create(std::string pairingID, const std::filesystem::path& pairingStorePath,
                                               Observer observer, Device device = {});
  const std::string& pairingID() const { return pairingID_; }

  std::map<std::string, BXLKivraApp> apps();
  std::optional<BXLKivraApp> app(const std::string& watchAppBundleID);
  std::map<std::string, BXLKivraAppState> appStates();
  std::map<std::string, BXLKivraAppState> pendingApps();
  std::uint64_t installStatusForApp(const std::string& watchAppBundleID);
  std::optional<std::string> uniqueInstallIDForApp(const std::string& watchAppBundleID);

  bool alwaysInstallApps() const;
  bool initiallyInstallAllApps() const;
  bool needsReunionSync();
  void setNeedsReunionSync(bool needed);
  bool isNewWatch();
  bool isActive() const;
  // The user's choice, the reunion mark and every record's status, to the log.
  void dumpCurrentStateToLog();

  // One app. False when the change could not be saved (it holds all the same).
  bool setStatus(const std::string& watchAppBundleID, const std::string& companionAppBundleID, std::uint64_t status);
  bool setInstallStatusForApps(const BXLStatusItems& items, bool sendNotification = true, Predicate predicate = {});
  // Every app waiting for its install (1) is not to be installed (5); removals stay.
  bool clearPendingInstallations();
  // Every installed app (2) is to be installed again (1), announcing nothing: a watch
  // restored from a backup holds none of them yet.
  bool markInstalledAsPending();
  // The records go, announcing nothing; an empty list does nothing.
  void purgeInstallStatusForApps(const std::vector<std::string>& watchAppBundleIDs);
  // New unique install identifiers for every record; saved with the next change.
  void regenerateAllUniqueInstallIDs();
  // The reunion's pass: the iterator answers each record's due status (watch app, phone
  // app, current); the completion's items are added (and win for the same app). The
  // reunion mark is cleared. Both run on the state's queue and must not call the state.
  using Iterator = std::function<std::uint64_t(const std::string& watchAppBundleID,
                                               const std::optional<std::string>& companionAppBundleID, std::uint64_t current)>;
  bool iterateInstallStatusAndClearNeedsReunionSync(const Iterator& iterator, const std::function<BXLStatusItems()>& completion);

  void noteNewApps(const std::vector<BXLApplication>& newApps, const std::vector<BXLApplication>& updatedApps,
                   const std::vector<BXLApplication>& removedApps, std::function<void()> completion);
  // One install event (kBXLInstallMetricsEvent of the metrics service) for the active
  // device: the phone app, its version, automatic or not, update or not, and the device.
  void recordApplicationInstallationMetrics(const BXLApplication& app, bool automaticInstall, bool isUpdate);
  void noteTrustChanged(const std::vector<BXLApplication>& trustAdded, const std::vector<BXLApplication>& trustRemoved,
                        std::function<void()> completion);

  BXLKivraState(std::string pairingID, platform::SyncedDomainAccessor domain, Observer observer, Device device);

 private:
  void load();
  bool migrateFormerSettings();
  bool saveOnQueue(const std::map<std::string, BXLKivraAppState>& table, bool needsReunionSync);
  // On the queue; applies to a copy of the table and reports the exported updates.
  bool batchOnQueue(std::map<std::string, BXLKivraAppState>& table, const BXLStatusItems& items, const Predicate& predicate,
                    platform::Dictionary& updates);
  void announce(const platform::Dictionary& updates, bool post, const char* why);

  std::string pairingID_;
  platform::SyncedDomainAccessor domain_;
  std::filesystem::path pairingStorePath_;
  Observer observer_;
  Device device_;
  std::shared_ptr<platform::dispatch::Queue> queue_;
  // On queue_.
  std::map<std::string, BXLKivraAppState> table_;
  bool needsReunionSync_ = false;
  bool isNewWatch_ = false;
};

}  // namespace braxil
