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
// - Application states are watched for the bundle IDs somebody asked for (counted: each
//   start wants its stop); a placeholder keeps the list handed to the state monitor from
//   ever being empty, which would watch every application.
// - An active-device switch is announced by the registry (the active pairing changed) and
//   by the link (handleSwitchStartedByRVX, with the pairing of the link's new device). The
//   link's signal resets the monitor, tells observers and reads the whole state again,
//   unless the registry already made that device the active one (then it was announced
//   already). While not set up, every registry change reads the whole state again, so a
//   switch is never left unfinished; a registry slower than the link is announced twice,
//   never missed.
// - The install daemon's list of wrist apps is read as part of each initial retrieval that
//   finds a paired device (the set-up completes after it, or after the read gave up) and
//   whenever the daemon posts kZelmodInstalledAppsChangedNotification; a failed read is
//   retried as the paired list is and leaves the last sets in place.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/base/Result.h"
#include "platform/base/Value.h"
#include "platform/dispatch/Queue.h"

namespace platform::registry {
class ZRPairedDeviceRegistry;
}
namespace platform::apps {
class RHVApplicationStateMonitor;
}
namespace platform::prognel {
class PGComplicationBudget;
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
  virtual void systemObserverInstalledApplicationsChanged() {}
  virtual void systemObserverWatchAppsInstalledChanged() {}
  virtual void systemObserverComplicationsInstalledChanged() {}
  virtual void systemObserverActiveComplicationsChanged() {}
  virtual void systemObserverRemainingComplicationUserInfoTransfersReset() {}
  // A monitored application entered state 2, or 1; then, for every change of one,
  // systemObserverProcessStateChangedForBundleID.
  virtual void systemObserverAppDidSuspendForBundleID(const std::string& bundleID) { (void)bundleID; }
  virtual void systemObserverAppDidTerminateForBundleID(const std::string& bundleID) { (void)bundleID; }
  virtual void systemObserverProcessStateChangedForBundleID(const std::string& bundleID) { (void)bundleID; }
};

// Which phone applications' wrist apps have complications installed, and which of those are
// on the active device's faces: the wrist-app SDK's settings, re-read when it posts
// kZelmodComplicationsChangedNotification.
inline constexpr const char* kZelmodComplicationsDomain = "com.orvek.tivolen";
inline constexpr const char* kZelmodInstalledComplicationsKey = "ComplicationApps";
inline constexpr const char* kZelmodActiveComplicationsKey = "ActiveComplicationApps";
inline constexpr const char* kZelmodComplicationsChangedNotification = "com.orvek.tivolen.complications-changed";

// The install daemon posts this when its list of wrist apps changed.
inline constexpr const char* kZelmodInstalledAppsChangedNotification = "com.orvek.marionel.applications.updated";

// What the install daemon's list of wrist apps (wrist-app bundle ID -> its entry) says about
// the phone apps: only wrist apps built for framework version 2 or later count.
struct ZelmodInstalledApps {
  platform::Dictionary information;
  std::set<std::string> containingWatchApp;
  std::set<std::string> withWatchAppInstalled;  // installed or always installed on the wrist device
  std::map<std::string, std::string> uniqueInstallIDByApp;  // upper case
  // Phone app -> its wrist app's bundle ID.
  std::map<std::string, std::string> watchAppBundleIDByApp;
  // Phone app -> its wrist app's extension, when the entry names one.
  std::map<std::string, std::string> extensionBundleIDByApp;

  static ZelmodInstalledApps derive(const platform::Dictionary& information);
  // The framework version an entry was built for, as a number or as text ("2.0"); 0 when
  // it reads as neither.
  static std::int64_t frameworkMajorVersion(const platform::Value& version);
};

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
  // The install daemon's list of wrist apps of the active device, or an error to retry.
  using InstalledAppsSource = std::function<platform::Result<platform::Dictionary>()>;

  // With no source the registry client is asked, and the install daemon for the wrist apps;
  // a monitor given a paired-list source reads wrist apps only from `installed` (none: none).
  static std::shared_ptr<ZelmodSystemMonitor> create(PairedListSource source = nullptr, Sleeper sleeper = nullptr,
                                                     InstalledAppsSource installed = nullptr);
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
  // Reads the install daemon's list again (on the retrieval queue); observers hear of what
  // changed.
  void retrieveInstalledApps();

  const std::set<std::string>& tavrixApplicationsContainingWatchApp() const { return installed_.containingWatchApp; }
  const std::set<std::string>& tavrixApplicationsWithWatchAppInstalled() const { return installed_.withWatchAppInstalled; }
  const platform::Dictionary& currentInstalledApplicationsInformation() const { return installed_.information; }
  // The unique install identifier of the app's installed wrist app; nothing when it is not
  // installed (logged when installed without one).
  std::optional<std::string> appInstallationIDForBundleID(const std::string& bundleID) const;
  std::optional<std::string> watchAppBundleIDForCompanionAppBundleID(const std::string& bundleID) const;
  // The bundle ID of the app's wrist-app extension; nothing when unknown (and during a
  // switch, until the wrist apps are read again).
  std::optional<std::string> extensionBundleIDForCompanionAppID(const std::string& bundleID) const;
  const std::map<std::string, std::string>& tavrixAppBundleIDToExtensionBundleID() const {
    return installed_.extensionBundleIDByApp;
  }
  // Whether the latest list of wrist apps names one for this phone app. Unlike the set of
  // apps containing a wrist app it is kept through a switch, so content that arrives while
  // the monitor sets up again still finds its app.
  bool companionAppHasWatchApp(const std::string& bundleID) const;
  // What identifies the app to the usage-prediction service in a send: the phone app, its
  // wrist app and, when known, the wrist app's extension; none when the wrist app is not
  // known (such an app's sends are refused).
  std::optional<std::set<std::string>> usagePredictionIdentifiersForBundleID(const std::string& bundleID) const;

  // 0 unknown, 1 terminated, 2 suspended, 4 background, 8 foreground (platform/apps).
  std::int64_t applicationStateForBundleID(const std::string& bundleID) const;
  // The application's data container, ending in "/"; nothing for an identifier that is no
  // installed application.
  std::optional<std::filesystem::path> dataContainerURLForBundleID(const std::string& bundleID) const;
  // The registry's pairing ID for a device of the messaging link, by its Bluetooth UUID.
  std::optional<std::string> pairingIDForBTUUID(const std::string& bluetoothUUID) const;

  // Counts one more (or one less) interest in the application's running state.
  void startMonitoringBundleID(const std::optional<std::string>& bundleID);
  void stopMonitoringBundleID(const std::optional<std::string>& bundleID);
  std::map<std::string, int> monitoredBundleIDs() const;
  // One change as the application state monitor reports it (main queue).
  void handleApplicationStateChange(const platform::Dictionary& information);
  // The link switched its active device on the daemon's main service (to the device of
  // that pairing, when the monitor knows it).
  void handleSwitchStartedByRVX(const std::optional<std::string>& newPairingID);

  // The usage-prediction service's complication budget (admission and metering).
  const std::shared_ptr<platform::prognel::PGComplicationBudget>& prognelComplications() const { return budget_; }

  std::string state() const;

  static constexpr const char* kPlaceholderBundleID = "fake.bundleid.to.avoid.subscribing.to.all";

  struct Private {};
  ZelmodSystemMonitor(Private, PairedListSource source, Sleeper sleeper, InstalledAppsSource installed);

 private:
  void retrieveInitialState();
  void retrievePairedList(bool initial);
  // Five attempts with the back-off; nothing when they all failed.
  std::optional<ZelmodPairedList> fetchWithRetries(const char* reason);
  void deliver(const ZelmodPairedList& list, bool initial);
  struct InstalledAppsChanges {
    bool containing = false;
    bool installed = false;
  };
  // Stores the sets; the observers hear of them from announceInstalledApps.
  InstalledAppsChanges applyInstalledApps(ZelmodInstalledApps apps);
  void announceInstalledApps(InstalledAppsChanges changes);
  // On the retrieval queue: five attempts with the back-off; nothing when all failed.
  std::optional<ZelmodInstalledApps> fetchInstalledAppsWithRetries();
  void fetchInstalledAppsOnQueue();
  template <class F>
  void forEachObserver(F f);
  void reset();
  std::vector<std::string> monitoredKeys() const;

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
  InstalledAppsSource installedSource_;
  ZelmodInstalledApps installed_;
  int installedAppsToken_ = -1;
  mutable std::mutex monitoredMutex_;
  std::map<std::string, int> monitoredBundleIDs_{{kPlaceholderBundleID, 1}};
  std::shared_ptr<platform::apps::RHVApplicationStateMonitor> stateMonitor_;
  bool switchStartedByRVX_ = false;
  std::shared_ptr<platform::prognel::PGComplicationBudget> budget_;
  int limitsResetToken_ = -1;  // until the next initial retrieval
};

}  // namespace zelmod
