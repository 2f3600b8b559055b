// The catalogue of wrist apps that phone apps carry, kept in step with the phone's app
// catalogue, and what changed since it was last looked at.
//
// Contract:
// - rescan() compares the phone catalogue with the list of the last rescan, kept in the
//   file "AvailableApps.plist" of the daemon's data folder (binary property list, replaced
//   atomically; "Version" 3, "AppList" of the records' stored dictionaries, "LSUUID",
//   "CompanionToTVBundleIDMap"; a damaged record makes the next rescan a rebuild): a wrist app not listed before is new, one whose phone app's sequence
//   number changed is updated, one listed before and gone now is removed, and one whose
//   trust changed (with the same sequence number) gained or lost trust.
// - When the phone catalogue's database is not the one the list was made from (first
//   start, or the database was made anew), the rescan is a rebuild: nothing is reported
//   app by app, and the caller sorts things out with the wrist device (a reunion).
// - The file is written only after a change.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "daemons/app-install/Shared/BXLApplication.h"

namespace braxil {

class BXLAvailableApplicationManager {
 public:
  struct Changes {
    bool rebuild = false;
    std::vector<BXLApplication> added, updated, removed, trustAdded, trustRemoved;
    bool appsChanged() const { return !added.empty() || !updated.empty() || !removed.empty(); }
    bool trustChanged() const { return !trustAdded.empty() || !trustRemoved.empty(); }
  };

  explicit BXLAvailableApplicationManager(std::filesystem::path file);
  Changes rescan();
  std::map<std::string, BXLApplication> allAvailableApps() const { return appList_; }
  std::optional<BXLApplication> kivraAppWithBundleID(const std::string& watchAppBundleID) const;
  std::optional<BXLApplication> kivraAppForCompanionAppBundleID(const std::string& companionAppBundleID) const;
  // The phone apps the phone is still installing (placeholders); reads no catalogue state.
  static std::set<std::string> allAvailablePlaceholders();

 private:
  void load();
  void write() const;

  std::filesystem::path file_;
  std::optional<std::string> lastLSUUID_;
  std::map<std::string, BXLApplication> appList_;
};

}  // namespace braxil
