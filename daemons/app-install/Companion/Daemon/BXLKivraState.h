// The install status of every wrist app on one paired wrist device, kept in the device's
// synced preference domain kBXLKivraStateDomain.
//
// Contract: reads and changes run on the state's own serial queue; a change is written and
// synchronized before it is announced: the system notification
// "com.orvek.marionel.applications.updated" is posted and the observer callback gets the
// changed apps (wrist-app identifier -> status). A write that fails is logged and the
// status stays as it was in memory and on disk, so no false status is announced.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/base/UserDefaults.h"
#include "platform/base/Value.h"
#include "platform/dispatch/Queue.h"

namespace braxil {

inline constexpr const char* kBXLKivraStateDomain = "com.orvek.braxild.kivrastate";
inline constexpr const char* kBXLAppsUpdatedNotification = "com.orvek.marionel.applications.updated";

struct BXLKivraApp {
  std::string watchAppBundleID;
  std::string companionAppBundleID;
  std::uint64_t status = 0;
};

class BXLKivraState {
 public:
  using Observer = std::function<void(const platform::Dictionary& changed)>;

  static std::shared_ptr<BXLKivraState> create(std::string pairingID, const std::filesystem::path& pairingStorePath,
                                               Observer observer);
  const std::string& pairingID() const { return pairingID_; }

  std::map<std::string, BXLKivraApp> apps();
  std::optional<BXLKivraApp> app(const std::string& watchAppBundleID);
  // False when the change could not be written.
  bool setStatus(const std::string& watchAppBundleID, const std::string& companionAppBundleID, std::uint64_t status);

  BXLKivraState(std::string pairingID, platform::SyncedDomainAccessor domain, Observer observer);

 private:
  void load();

  std::string pairingID_;
  platform::SyncedDomainAccessor domain_;
  Observer observer_;
  std::shared_ptr<platform::dispatch::Queue> queue_;
  std::map<std::string, BXLKivraApp> apps_;
};

}  // namespace braxil
