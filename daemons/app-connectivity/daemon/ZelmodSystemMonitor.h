// zelmod's one view of the platform: the pairing of the active wrist device and the
// phone's applications, fetched by retrieval operations on a serial queue of the monitor's
// own and handed to its observers on the main queue.
//
// Contract:
// - The facts are read and the observers called on the main queue only.
// - The initial retrieval reads the paired-device list; a failed attempt is made again
//   after 1, 2, 3 and 4 seconds (the sleeps are the sleeper's, so tests pass none), and a
//   retrieval that failed all five attempts is started anew after kRetryInitialSeconds, so
//   the daemon never stays without its initial set-up for want of one answer.
// - A registry change reads the list again; when the active pairing changed, observers
//   hear of a switch first, then of the changed list.
// - Containers are given only for applications installed on the phone, whose identifiers
//   are plain names.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/base/Result.h"
#include "platform/dispatch/Queue.h"

namespace platform::registry {
class ZRPairedDeviceRegistry;
}

namespace zelmod {

class ZelmodSystemObserver {
 public:
  virtual ~ZelmodSystemObserver() = default;
  virtual void systemObserverInitialSetUpComplete() {}
  virtual void systemObserverActiveDeviceSwitchStarted() {}
  virtual void systemObserverPairedListChanged() {}
  virtual void systemObserverActiveDeviceConnectedChanged() {}
  virtual void systemObserverRemoteFirstUnlockedChanged() {}
  virtual void systemObserverComplicationsInstalledChanged() {}
  virtual void systemObserverActiveComplicationsChanged() {}
};

// Which phone applications' wrist apps have complications installed, and which of those are
// on the active device's faces: the wrist-app SDK's settings, re-read when it posts
// kZelmodComplicationsChangedNotification.
inline constexpr const char* kZelmodComplicationsDomain = "com.orvek.tivolen";
inline constexpr const char* kZelmodInstalledComplicationsKey = "ComplicationApps";
inline constexpr const char* kZelmodActiveComplicationsKey = "ActiveComplicationApps";
inline constexpr const char* kZelmodComplicationsChangedNotification = "com.orvek.tivolen.complications-changed";

struct ZelmodPairedList {
  bool paired = false;
  std::optional<std::string> pairingID;
  std::set<std::string> pairedDevicesPairingIDs;
  // Bluetooth UUID text (canonical) to pairing ID, for the devices of the messaging link.
  std::map<std::string, std::string> pairingIDByBluetoothUUID;
};

class ZelmodSystemMonitor : public std::enable_shared_from_this<ZelmodSystemMonitor> {
 public:
  static constexpr double kRetryInitialSeconds = 10.0;
  // The registry's answer: the list, or an error to retry (a list without its active device).
  using PairedListSource = std::function<platform::Result<ZelmodPairedList>()>;
  using Sleeper = std::function<void(double seconds)>;

  // With no source the registry client is asked.
  static std::shared_ptr<ZelmodSystemMonitor> create(PairedListSource source = nullptr, Sleeper sleeper = nullptr);
  ~ZelmodSystemMonitor();

  void start();
  void addObserver(const std::shared_ptr<ZelmodSystemObserver>& observer);
  void removeObserver(const ZelmodSystemObserver* observer);

  bool initialSetUpComplete() const { return initialSetUpComplete_; }
  bool isPaired() const { return list_.paired; }
  const std::optional<std::string>& pairingID() const { return list_.pairingID; }
  const std::set<std::string>& pairedDevicesPairingIDs() const { return list_.pairedDevicesPairingIDs; }
  bool tethrixServiceAvailable() const { return initialSetUpComplete_ && list_.paired && list_.pairingID.has_value(); }
  bool activeDeviceConnected() const { return activeDeviceConnected_; }
  void setActiveDeviceConnected(bool connected);
  // The wrist device's word that it was unlocked since it booted.
  bool remoteFirstUnlocked() const { return remoteFirstUnlocked_; }
  void setRemoteFirstUnlocked(bool unlocked);
  const std::set<std::string>& tavrixApplicationsContainingComplications() const { return complicationApps_; }
  const std::set<std::string>& tavrixApplicationsContainingActiveComplications() const { return activeComplicationApps_; }
  // Reads the complication settings again; observers hear of what changed.
  void retrieveComplications();

  // 0 unknown, 1 terminated, 2 suspended, 4 background, 8 foreground (platform/apps).
  std::int64_t applicationStateForBundleID(const std::string& bundleID) const;
  // The application's data container, ending in "/"; nothing for an identifier that is no
  // installed application.
  std::optional<std::filesystem::path> dataContainerURLForBundleID(const std::string& bundleID) const;
  // The registry's pairing ID for a device of the messaging link, by its Bluetooth UUID.
  std::optional<std::string> pairingIDForBTUUID(const std::string& bluetoothUUID) const;

  std::string state() const;

  struct Private {};
  ZelmodSystemMonitor(Private, PairedListSource source, Sleeper sleeper);

 private:
  void retrieveInitialState();
  void retrievePairedList(bool initial);
  // Five attempts with the back-off; nothing when they all failed.
  std::optional<ZelmodPairedList> fetchWithRetries(const char* reason);
  void deliver(const ZelmodPairedList& list, bool initial);
  template <class F>
  void forEachObserver(F f);

  PairedListSource source_;
  Sleeper sleeper_;
  std::shared_ptr<platform::registry::ZRPairedDeviceRegistry> registry_;  // the default source's
  std::shared_ptr<platform::dispatch::Queue> operationQueue_;
  std::vector<std::weak_ptr<ZelmodSystemObserver>> observers_;
  ZelmodPairedList list_;
  bool initialSetUpComplete_ = false;
  bool activeDeviceConnected_ = false;
  bool remoteFirstUnlocked_ = false;
  std::set<std::string> complicationApps_, activeComplicationApps_;
  int complicationsToken_ = -1;
};

}  // namespace zelmod
