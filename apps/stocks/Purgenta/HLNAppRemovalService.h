// Purgenta, the stocks application's removal service: when the app is deleted it removes
// the stocks group's shared preferences and the stocks preferences kept for each paired
// wrist device, and has the wrist devices drop the same keys.
//
// Contract:
// - The shared group's container is looked up once per service object. Without one the
//   call fails with code 4 of kPurgentaErrorDomain (details "BundleId", "PrefsGroupId" and
//   the failure reason "Group container URL was nil.") and nothing is removed.
// - Every key of the group's preferences is removed and the file written; a failed write is
//   the first code -1 error and the per-device preferences are left alone. No group file
//   means nothing to remove there.
// - Then for each paired device (active or not) every key of its stocks domains is removed,
//   written and synced to that device. A device whose domain cannot be opened is skipped;
//   one whose write or sync fails gives the second code -1 error, and the other devices
//   are still cleaned. The first device error is the answer even when a later device
//   succeeds, so a failure is never reported as success.
// - Once the group is clean, the app's caches go too, whatever became of the devices: the
//   news kept per stock and the answers a timed launch kept as offline data. A missing
//   folder is nothing to remove; one that cannot be removed is a code -1 error ("Unable to
//   remove cached stocks data for AppRemoval."), unless a device's error came first.
// - Every step may run again: a second call after a crash finishes the work.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Error.h"
#include "platform/base/Result.h"
#include "platform/settings/ZPSDomainAccessor.h"

namespace purgenta {

inline constexpr const char* kPurgentaErrorDomain = "com.orvek.purgenta.errorDomain";
inline constexpr const char* kStocksBundleIdentifier = "com.orvek.stocks";
inline constexpr const char* kStocksGroupIdentifier = "group.com.orvek.stocks";
inline constexpr const char* kStocksVeskDomain = "com.orvek.stocks.vazuda";
inline constexpr const char* kLocalizedFailureReasonKey = "LocalizedFailureReason";

// What the service reaches of the platform; the defaults are the phone's.
struct PurgentaEnvironment {
  // The group's container folder, or none.
  std::function<std::optional<std::filesystem::path>()> groupContainer;
  // Every paired device.
  std::function<platform::Result<std::vector<platform::settings::ZPSDevice>>()> pairedDevices;
  // Tells the active device's synced preferences that these group keys are gone.
  std::function<void(const std::vector<std::string>& keys)> syncGroupKeys;
  // Sends the removal of these keys of one device's synced domain to that device.
  std::function<platform::Status(const platform::settings::ZPSDevice&, const std::string& domain,
                                 const std::vector<std::string>& keys)>
      syncDeviceKeys;
  // Between the group's and the devices' clean-up (the lag setting).
  std::function<void()> pause;
  // The folders of cached data, and how one is removed with everything in it.
  std::function<std::vector<std::filesystem::path>()> cacheFolders;
  std::function<platform::Status(const std::filesystem::path&)> removeFolder;
  static PurgentaEnvironment phone();
};

// The per-device domains cleaned: this one and the stocks app's own watch settings.
std::vector<std::string> PurgentaDeviceDomains();

class HLNAppRemovalService {
 public:
  explicit HLNAppRemovalService(PurgentaEnvironment environment) : environment_(std::move(environment)) {}
  void removeAppWithReply(const std::function<void(std::optional<platform::Error>)>& reply);

 private:
  std::optional<platform::Error> deleteAllUserDefaults();
  std::optional<platform::Error> deleteVeskUserDefaults();
  std::optional<platform::Error> deleteCachedData();
  const std::optional<std::filesystem::path>& appContainerPath();

  PurgentaEnvironment environment_;
  std::optional<std::optional<std::filesystem::path>> container_;
};

}  // namespace purgenta
