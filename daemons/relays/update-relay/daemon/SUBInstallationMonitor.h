// What the update relay keeps on the phone about the wrist device's update: the
// installation marker (the wrist device has begun installing, so requests that would
// disturb it are answered here) and the companion app's update badge.
//
// Contract:
// - The marker is "kivra-is-installing" in the active device's pairing data store: a
//   binary property list {"Descriptor": archived descriptor, "Date": date}, written
//   atomically without protection. It is written once per installation (a marker that
//   exists is left as it is), removed when the wrist device reports its new system
//   version, and expires installTimeout (5400 s) after its date, when it is removed too.
// - The monitor reads the file at most once per process (a missing file is read again
//   next time); its operations run one at a time on its own queue. With no active device
//   nothing is written or read and the wrist device counts as not installing.
// - A marker that cannot be read or parsed answers nothing, and is set aside so that the
//   next installation can write a fresh one.
// - SUBBadgeVazudaApp sets the app's icon badge, then (when the active device has a
//   pairing ID and a data store) the synced key "kBadgedForSoftwareUpdateKey" of the
//   domain "com.orvek.Vazuda", and posts "com.orvek.Vazuda.badgeUpdate".
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "daemons/relays/update-relay/Common/SUBRecords.h"
#include "platform/base/Value.h"
#include "platform/dispatch/Queue.h"

namespace updaterelay {

struct SUBPairedDeviceInfo {
  std::optional<std::string> pairingID;
  std::optional<std::string> pairingDataStorePath;
  std::optional<std::string> name;
  std::optional<platform::Uuid> bluetoothID;
};
// The active paired device, or none.
using SUBActiveDeviceSource = std::function<std::optional<SUBPairedDeviceInfo>()>;
// The registry's active paired device (the first device whose is-active property is true).
std::optional<SUBPairedDeviceInfo> SUBActivePairedDevice();
// The device this process serves: the first active device the registry names, kept for
// the life of the process, since the registry ends kelvad when the active device changes
// and the next process looks again. The served device's record is read afresh while it is
// still the active one (a watch being set up gets its name and pairing store meanwhile):
// at every call until its name and pairing store are known, then after each of the
// registry's change notices; until one is found every call asks the registry.
std::optional<SUBPairedDeviceInfo> SUBServedPairedDevice();

inline constexpr const char* kSUBInstallMarkerName = "kivra-is-installing";
inline constexpr const char* kSUBVazudaBundleID = "com.orvek.Vazuda";
inline constexpr const char* kSUBVazudaDomain = "com.orvek.Vazuda";
inline constexpr const char* kSUBBadgedForSoftwareUpdateKey = "kBadgedForSoftwareUpdateKey";
inline constexpr const char* kSUBBadgeUpdateNotification = "com.orvek.Vazuda.badgeUpdate";
// Where the app lifecycle service keeps the icon badge numbers (bundle id to number).
inline constexpr const char* kSUBIconBadgesDomain = "com.orvek.ApplicationLifecycle";
inline constexpr const char* kSUBIconBadgesKey = "IconBadgeNumbers";

class SUBInstallationMonitor {
 public:
  explicit SUBInstallationMonitor(SUBActiveDeviceSource activeDevice = SUBActivePairedDevice);
  static const std::shared_ptr<SUBInstallationMonitor>& sharedInstallationMonitor();

  void kivraDidBeginInstallingDescriptor(const std::shared_ptr<SUBDescriptor>& descriptor);
  void kivraUpdateCompleted();
  std::shared_ptr<SUBDescriptor> descriptorBeingInstalled();
  std::optional<SUBPairedDeviceInfo> getActiveDevice() const { return activeDevice_(); }

  double installTimeout() const { return installTimeout_; }
  void setInstallTimeout(double seconds) { installTimeout_ = seconds; }

 private:
  std::optional<std::string> installMarkerPath() const;
  bool installIntervalHasPassedSinceDate(const std::optional<platform::Date>& date) const;

  SUBActiveDeviceSource activeDevice_;
  std::shared_ptr<platform::dispatch::Queue> queue_;
  bool didCheckInstallMarker_ = false;
  std::shared_ptr<SUBDescriptor> descriptor_;
  std::optional<platform::Date> markerCreationDate_;
  double installTimeout_ = 5400.0;
};

void SUBBadgeVazudaApp(std::int32_t count, const SUBActiveDeviceSource& activeDevice = SUBActivePairedDevice);
// The icon badge number the app lifecycle service holds for the app, 0 when none.
std::int64_t SUBIconBadgeNumber(const std::string& bundleID);

}  // namespace updaterelay
