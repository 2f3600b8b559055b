// One wrist app's install record on one paired device, the install status values' meaning
// for clients, and the status-change items that callers hand over in batches.
//
// Contract:
// - Statuses 1 (install pending) and 4 (removal pending) are the pending ones.
// - setInstallStatus keeps the unique install identifier in step with the status: entering
//   1 or 2 from any other status makes one when there is none; reaching 5 drops it; every
//   other change keeps whatever there is. Setting the current status again does nothing.
// - The identifier is 32 lowercase hexadecimal digits, the MD5 digest of the wrist app's
//   identifier and the current time, so every install of an app differs.
// - toStored/fromStored: a dictionary with "watchAppBundleID" and "installStatus" always,
//   "companionAppBundleID" and "uniqueInstallID" only when present. Reading checks every
//   type (a wrong one counts as absent, and a record without identifier or status is no
//   record) and never makes or drops an identifier.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "daemons/app-install/client/BXLDeviceConnectionService.h"
#include "platform/base/Value.h"

namespace braxil {

bool BXLInstallStatusIsPending(std::uint64_t status);
// The install state a client sees for a status: none and not installed are 5, a failed
// install is 0 (the error state), 1 to 6 keep their number; 8 and above are 0 with an
// error line.
std::int64_t BXLExportedAppStateForStatus(std::uint64_t status);
std::string BXLMakeUniqueInstallID(const std::string& watchAppBundleID);

class BXLKivraAppState {
 public:
  BXLKivraAppState() = default;
  BXLKivraAppState(std::string watchAppBundleID, std::optional<std::string> companionAppBundleID)
      : watchAppBundleID_(std::move(watchAppBundleID)), companionAppBundleID_(std::move(companionAppBundleID)) {}

  const std::string& watchAppBundleID() const { return watchAppBundleID_; }
  const std::optional<std::string>& companionAppBundleID() const { return companionAppBundleID_; }
  void setCompanionAppBundleID(std::optional<std::string> id) { companionAppBundleID_ = std::move(id); }
  std::uint64_t installStatus() const { return installStatus_; }
  const std::optional<std::string>& uniqueInstallID() const { return uniqueInstallID_; }

  void setInstallStatus(std::uint64_t status);
  void regenerateUniqueInstallID();

  platform::Dictionary toStored() const;
  static std::optional<BXLKivraAppState> fromStored(const platform::Value& stored);
  std::string description() const;
  bool operator==(const BXLKivraAppState&) const = default;

 private:
  std::string watchAppBundleID_;
  std::optional<std::string> companionAppBundleID_;
  std::uint64_t installStatus_ = 0;
  std::optional<std::string> uniqueInstallID_;
};

// A proposed status for one app; batches map the wrist-app identifier to an item.
struct BXLKivraApplicationInstallStatusItem {
  std::uint64_t installStatus = 0;
  std::optional<std::string> companionBundleID;
};
using BXLStatusItems = std::map<std::string, BXLKivraApplicationInstallStatusItem>;

}  // namespace braxil
