/*
 * Keeps the main queue's picture of the paired device, its wrist apps, the complications and the
 * application states, and tells weakly held observers when it changes. Device and app retrievals
 * run on one serial queue, where the sources may block and be retried; results are posted to the
 * main queue, which compares them with the stored state, replaces it and then calls the observers.
 * Until a full retrieval has been delivered, and again during a switch started by the link,
 * initialSetUpComplete_ is false and changes of the paired list are held back. The counts of
 * monitored bundle identifiers have a mutex of their own.
 */
#include "daemons/app-connectivity/daemon/ZelmodSystemMonitor.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <sstream>
#include <thread>

#include "daemons/app-install/client/BXLDeviceConnectionService.h"
#include "platform/apps/RHVApplicationStateMonitor.h"
#include "platform/prognel/PGComplicationBudget.h"
#include "platform/apps/RHVApplications.h"
#include "platform/apps/RHVSystemService.h"
#include "platform/base/UserDefaults.h"
#include "platform/ipc/Client.h"
#include "platform/ipc/Connection.h"
#include "platform/log/Log.h"
#include "platform/notify/Notify.h"
#include "platform/registry-client/ZRPairedDeviceRegistry.h"
#include "platform/registry/RegistryNames.h"

namespace zelmod {
namespace {

auto& monitorLog() { return platform::log::Logger::get("com.orvek.zelmod", "monitor"); }

// Both forms end up as the text that a parsed UUID gives. pairingIDForBTUUID() puts its argument
// through the same parse, so its lookup matches the keys made with this function.
std::optional<std::string> uuidText(const platform::Value& value) {
  if (auto uuid = value.asUuid()) return uuid->string();
  if (auto* text = value.asString()) {
    if (auto uuid = platform::Uuid::parse(*text)) return uuid->string();
  }
  return std::nullopt;
}

std::string joined(const std::set<std::string>& names) {
  std::string out;
  for (const auto& name : names) out += (out.empty() ? "" : ", ") + name;
  return "(" + out + ")";
}

}  // namespace

// Works on a copy, since an observer may add or remove observers while it is called, which would
// invalidate the iteration. One removed meanwhile is still called in this round if something keeps
// it alive; one added waits for the next. Expired entries are skipped here and swept out by
// removeObserver().
template <class F>
void ZelmodSystemMonitor::forEachObserver(F f) {
  auto copy = observers_;
  for (const auto& weak : copy) {
    if (auto observer = weak.lock()) f(*observer);
  }
}

std::int64_t ZelmodInstalledApps::frameworkMajorVersion(const platform::Value& version) {
  if (auto number = version.asInt64()) return *number;
  const std::string* text = version.asString();
  if (!text) return 0;
  // The install daemon writes versions as text ("2.0"): the part before the first dot.
  std::int64_t major = 0;
  const char* begin = text->data();
  const char* end = begin + text->size();
  auto [stop, error] = std::from_chars(begin, end, major);
  // The number must run to the end or to a dot: "2.0" gives 2 and "10" gives 10, while "2b", an
  // empty text and a number too large for 64 bits give 0. derive() leaves out what is below 2, so
  // an unreadable version counts as too old.
  if (error != std::errc() || stop == begin || (stop != end && *stop != '.')) return 0;
  return major;
}

// Goes from entries keyed by the wrist app to sets and maps keyed by the phone app. An entry
// passes in stages: a version of at least 2 and a valid phone app identifier put it in
// containingWatchApp, and one of the two installed statuses with a unique ID puts it in
// withWatchAppInstalled as well. With any other status it is in the first set alone. If two
// entries name the same phone app, the one visited later overwrites the map values.
ZelmodInstalledApps ZelmodInstalledApps::derive(const platform::Dictionary& information) {
  ZelmodInstalledApps apps;
  apps.information = information;
  for (const auto& [watchAppID, value] : information) {
    const platform::Dictionary* entry = value.asDictionary();
    if (!entry) continue;
    if (ZelmodInstalledApps::frameworkMajorVersion((*entry)["TVTivolenVersion"]) < 2) continue;
    const std::string* phoneApp = (*entry)["MNContainerAppBundleId"].asString();
    if (!phoneApp) phoneApp = (*entry)[braxil::kBXLCompanionAppKey].asString();
    // The phone app's identifier names its traffic on the link and its container folder:
    // nothing but a plain bundle identifier is taken.
    if (!phoneApp || !platform::apps::RHVApplications::isValidBundleIdentifier(*phoneApp)) {
      monitorLog().error("error getting Tavrix app bundle ID for watch app bundle ID %{public}@", watchAppID);
      continue;
    }
    if (const std::string* extension = (*entry)["MNPluginBundleIdKey"].asString(); extension && !extension->empty()) {
      apps.extensionBundleIDByApp[*phoneApp] = *extension;
    } else {
      // A missing extension is logged but does not drop the app, which merely gets no entry in the
      // extension map.
      monitorLog().error("error getting extension bundle ID for Tavrix app bundle ID %{public}@", *phoneApp);
    }
    apps.containingWatchApp.insert(*phoneApp);
    apps.watchAppBundleIDByApp[*phoneApp] = watchAppID;
    const std::uint64_t status = (*entry)[braxil::kBXLInstallStatusKey].uint64Value(0);
    if (status != braxil::kBXLInstallStatusInstalled && status != braxil::kBXLInstallStatusAlwaysInstalled) continue;
    const std::string* uniqueID = (*entry)["MNApplicationUniqueID"].asString();
    if (!uniqueID || uniqueID->empty()) continue;
    std::string upper = *uniqueID;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    apps.withWatchAppInstalled.insert(*phoneApp);
    apps.uniqueInstallIDByApp[*phoneApp] = upper;
    monitorLog().log("unique ID %{public}@, for bundle id %{public}@", upper, *phoneApp);
  }
  return apps;
}

std::shared_ptr<ZelmodSystemMonitor> ZelmodSystemMonitor::create(PairedListSource source, Sleeper sleeper,
                                                                 InstalledAppsSource installed) {
  return std::make_shared<ZelmodSystemMonitor>(Private{}, std::move(source), std::move(sleeper), std::move(installed));
}

// The queue is serial, so retrievals do not overlap and their results reach the main queue in the
// order they ran.
ZelmodSystemMonitor::ZelmodSystemMonitor(Private, PairedListSource source, Sleeper sleeper, InstalledAppsSource installed)
    : source_(std::move(source)),
      sleeper_(std::move(sleeper)),
      operationQueue_(platform::dispatch::Queue::serial("com.orvek.zelmod.retrieval", platform::dispatch::QoS::Utility)),
      installedSource_(std::move(installed)),
      budget_(platform::prognel::PGComplicationBudget::createForAdmissionChecking()) {
  if (!sleeper_) {
    sleeper_ = [](double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); };
  }
}

ZelmodSystemMonitor::~ZelmodSystemMonitor() = default;

// Without an injected source this wires up the real ones: registry observation, three
// notifications, the install daemon's connection and the registry reader. With one, all that is
// skipped and just the retrievals and the state monitor are started. The handlers need
// weak_from_this(), so the monitor must already be owned by a shared pointer, as create() sees to.
void ZelmodSystemMonitor::start() {
  if (!source_) {
    registry_ = platform::registry::ZRPairedDeviceRegistry::create(std::chrono::milliseconds(5000));
    std::weak_ptr<ZelmodSystemMonitor> weak = weak_from_this();
    auto observing = registry_->startObservingChanges([weak](const std::string& name) {
      monitorLog().log("registry change: %{public}@", name);
      // Hops to the main queue before looking at initialSetUpComplete_, which is written there.
      platform::dispatch::Queue::main()->async([weak, name] {
        auto self = weak.lock();
        if (!self) return;
        // Not set up (a switch under way, or a failed start): the change may be what it
        // waits for, so the whole state is read again.
        if (!self->initialSetUpComplete_) return self->retrieveInitialState();
        self->retrievePairedList(false);
      });
    });
    if (!observing.ok()) monitorLog().error("Cannot follow the registry's changes: %{public}@", observing.error());
    auto registration = platform::notify::registerDispatch(
        kZelmodComplicationsChangedNotification, platform::dispatch::Queue::main(), [weak](platform::notify::Token) {
          if (auto self = weak.lock()) self->retrieveComplications();
        });
    if (registration.ok()) complicationsToken_ = registration.token;
    auto installedRegistration = platform::notify::registerDispatch(
        kZelmodInstalledAppsChangedNotification, platform::dispatch::Queue::main(), [weak](platform::notify::Token) {
          if (auto self = weak.lock()) self->retrieveInstalledApps();
        });
    if (installedRegistration.ok()) installedAppsToken_ = installedRegistration.token;
    auto limitsRegistration = platform::notify::registerDispatch(
        platform::prognel::kPGComplicationLimitsResetNotification, platform::dispatch::Queue::main(),
        [weak](platform::notify::Token) {
          auto self = weak.lock();
          // A reset of the limits before the set-up is complete is not passed on, as observers
          // have not yet been told that the state is there.
          if (!self || !self->initialSetUpComplete_) return;
          self->forEachObserver([](ZelmodSystemObserver& o) { o.systemObserverRemainingComplicationUserInfoTransfersReset(); });
        });
    if (limitsRegistration.ok()) limitsResetToken_ = limitsRegistration.token;
    if (!installedSource_) {
      // One connection for the daemon's life: it reconnects when the install daemon restarts.
      auto connection = platform::ipc::Connection::create(braxil::kBXLDeviceConnectionServiceName);
      connection->setQueue(platform::dispatch::Queue::serial("com.orvek.zelmod.install-service"));
      connection->resume();
      installedSource_ = [connection]() -> platform::Result<platform::Dictionary> {
        // Bounded, so a silent install daemon holds up the retrieval queue only briefly.
        platform::ipc::Client<braxil::BXLDeviceConnectionService> client(connection, std::chrono::milliseconds(3000));
        return client.call(braxil::BXLDeviceConnectionService::kFetchInstalledApplications, std::string());
      };
    }
    retrieveComplications();
    auto registry = registry_;
    // Captures the registry and not the monitor, which stores this function and would otherwise
    // hold itself. No active device is a valid answer, an empty unpaired list; a failed read is an
    // error, which fetchWithRetries() tries again.
    source_ = [registry]() -> platform::Result<ZelmodPairedList> {
      ZelmodPairedList list;
      auto active = registry->getActivePairedDevice();
      auto all = registry->getAllDevices();
      if (!active) return active.error();
      if (!all) return all.error();
      if (!*active) return list;
      auto activeID = (*active)->pairingID();
      bool listed = false;
      for (const auto& device : *all) {
        if (!device || !device->isPaired()) continue;
        if (auto id = device->pairingID()) {
          list.pairedDevicesPairingIDs.insert(id->string());
          auto bt = uuidText(device->property(platform::registry::ZRDevicePropertyBluetoothIdentifier).valueOrNull());
          if (bt) list.pairingIDByBluetoothUUID[*bt] = id->string();
          if (activeID && *id == *activeID) listed = true;
        }
      }
      // An active device missing from the paired ones means that the two reads do not fit
      // together, for example because the registry changed between them. Returning an error makes
      // the caller read again instead of delivering a half-changed list.
      if (!activeID || !listed) {
        return platform::Error::withDescription("NSPOSIXErrorDomain", 35,
                                                "getPairedDevices does not contain getActivePairedDevice");
      }
      list.paired = true;
      list.pairingID = activeID->string();
      return list;
    };
  }
  if (!registry_) {
    retrieveComplications();  // a test's monitor reads the settings once
  }
  retrieveInitialState();
  // Starts from the identifiers counted so far: startMonitoringBundleID() may have run before
  // there was a state monitor to update.
  stateMonitor_ = platform::apps::RHVApplicationStateMonitor::create(monitoredKeys());
  std::weak_ptr<ZelmodSystemMonitor> weak = weak_from_this();
  stateMonitor_->setHandler([weak](const platform::Dictionary& information) {
    platform::dispatch::Queue::main()->async([weak, information] {
      if (auto self = weak.lock()) self->handleApplicationStateChange(information);
    });
  });
}

// ---- Application states ----

std::vector<std::string> ZelmodSystemMonitor::monitoredKeys() const {
  std::lock_guard lock(monitoredMutex_);
  std::vector<std::string> keys;
  for (const auto& [bundleID, count] : monitoredBundleIDs_) keys.push_back(bundleID);
  return keys;
}

std::map<std::string, int> ZelmodSystemMonitor::monitoredBundleIDs() const {
  std::lock_guard lock(monitoredMutex_);
  return monitoredBundleIDs_;
}

// Counts the requests for each identifier, so that several users can share one. Two starts and one
// stop leave a count of 1 and the identifier monitored; just the step from 0 to 1 changes the
// state monitor's list.
void ZelmodSystemMonitor::startMonitoringBundleID(const std::optional<std::string>& bundleID) {
  if (!bundleID) return monitorLog().error("nil bundle ID");
  int count = 0;
  bool added = false;
  {
    std::lock_guard lock(monitoredMutex_);
    count = ++monitoredBundleIDs_[*bundleID];
    added = count == 1;
  }
  // Outside the block above, because monitoredKeys() locks monitoredMutex_ itself.
  if (added && stateMonitor_) stateMonitor_->updateInterestedBundleIDs(monitoredKeys());
  monitorLog().log("%{public}@, numMonitored: %ld", *bundleID, static_cast<long>(count));
}

void ZelmodSystemMonitor::stopMonitoringBundleID(const std::optional<std::string>& bundleID) {
  if (!bundleID) return monitorLog().error("nil bundle ID");
  bool removed = false;
  {
    std::lock_guard lock(monitoredMutex_);
    auto it = monitoredBundleIDs_.find(*bundleID);
    // A stop without a matching start changes nothing, so the count cannot go below zero.
    if (it == monitoredBundleIDs_.end() || it->second < 1) return;
    monitorLog().log("%{public}@, numMonitored: %ld", *bundleID, static_cast<long>(it->second - 1));
    if (it->second > 1) {
      --it->second;
    } else {
      // The last stop erases the entry rather than leaving a 0, as monitoredKeys() returns every
      // key in the map whatever its count.
      monitoredBundleIDs_.erase(it);
      removed = true;
    }
  }
  if (!removed) return;
  if (stateMonitor_) stateMonitor_->updateInterestedBundleIDs(monitoredKeys());
  monitorLog().log("removed %{public}@", *bundleID);
}

void ZelmodSystemMonitor::handleApplicationStateChange(const platform::Dictionary& information) {
  const std::string* bundleID = information[platform::apps::kRHVApplicationStateDisplayIDKey].asString();
  if (!bundleID) return;
  const std::int64_t state = information[platform::apps::kRHVApplicationStateKey].int64Value(0);
  const char* name = "unexpected state";
  // The name serves the log alone: a value outside this list is logged as unexpected and still
  // announced to the observers.
  switch (state) {
    case 0: name = "Unknown"; break;
    case 1: name = "Terminated"; break;
    case 2: name = "Background Task Suspended"; break;
    case 4: name = "Background Running"; break;
    case 8: name = "Foreground Running"; break;
    case 16: name = "Process Server"; break;
    case 32: name = "Foreground Running Obscured"; break;
    default: break;
  }
  monitorLog().log("%s for bundleID: %{public}@", name, *bundleID);
  const std::string id = *bundleID;
  // Termination and suspension have calls of their own, which come before the general one that is
  // made for every state.
  forEachObserver([&](ZelmodSystemObserver& o) {
    if (state == 1) {
      o.systemObserverAppDidTerminateForBundleID(id);
    } else if (state == 2) {
      o.systemObserverAppDidSuspendForBundleID(id);
    }
    o.systemObserverProcessStateChangedForBundleID(id);
  });
}

// ---- Active-device switch ----

void ZelmodSystemMonitor::reset() {
  // With the flag down, deliver() stores a list that is not an initial one without announcing it.
  // As the set of containing apps is emptied below, the next non-empty one counts as a change even
  // if the new device has the same apps.
  initialSetUpComplete_ = false;
  const auto bluetooth = list_.pairingIDByBluetoothUUID;
  list_ = ZelmodPairedList{};
  list_.pairingIDByBluetoothUUID = bluetooth;  // the link's devices stay known while it switches
  installed_.information = {};
  installed_.containingWatchApp.clear();
  installed_.extensionBundleIDByApp.clear();
}

// Three cases: the target is already the delivered active device, so nothing is left to do; a
// switch announced earlier is still unfinished, so the state is read again without a second
// announcement; otherwise the state is cleared, the observers are told and a full retrieval
// begins. The last case also covers a switch that comes while the first set-up is still running.
void ZelmodSystemMonitor::handleSwitchStartedByRVX(const std::optional<std::string>& newPairingID) {
  if (initialSetUpComplete_ && newPairingID && newPairingID == list_.pairingID) {
    // The registry's change came first and was announced then.
    monitorLog().log("the link switched to %{public}@, already the active device", *newPairingID);
    return;
  }
  if (!initialSetUpComplete_ && switchStartedByRVX_) {
    monitorLog().log("the link switched again while a switch is under way");
    return retrieveInitialState();
  }
  monitorLog().log("active device switch started by the link");
  switchStartedByRVX_ = true;
  // Cleared before the announcement, so an observer that looks at the paired state then does not
  // find the old device.
  reset();
  forEachObserver([](ZelmodSystemObserver& o) { o.systemObserverActiveDeviceSwitchStarted(); });
  // The registry may have finished its part already: read it now; a later registry change
  // reads it again.
  retrieveInitialState();
}

void ZelmodSystemMonitor::addObserver(const std::shared_ptr<ZelmodSystemObserver>& observer) {
  observers_.push_back(observer);
}

void ZelmodSystemMonitor::removeObserver(const ZelmodSystemObserver* observer) {
  // Sweeps out expired entries together with the one asked for; a null argument removes the
  // expired ones alone.
  std::erase_if(observers_, [observer](const std::weak_ptr<ZelmodSystemObserver>& weak) {
    auto strong = weak.lock();
    return !strong || strong.get() == observer;
  });
}


void ZelmodSystemMonitor::setActiveDeviceConnected(bool connected) {
  // A repeated value is no change and calls nobody. The field is set before the observers are
  // called, so they read the new value.
  if (connected == activeDeviceConnected_) return;
  activeDeviceConnected_ = connected;
  forEachObserver([](ZelmodSystemObserver& o) { o.systemObserverActiveDeviceConnectedChanged(); });
}

void ZelmodSystemMonitor::retrieveComplications() {
  auto& defaults = platform::UserDefaults::shared();
  (void)defaults.synchronize(kZelmodComplicationsDomain);
  // A missing key or a value that is no array gives an empty set, and entries that are no valid
  // bundle identifier are left out.
  auto read = [&](const char* key) {
    std::set<std::string> out;
    const platform::Value value = defaults.copyAppValue(key, kZelmodComplicationsDomain);
    if (const auto* list = value.asArray()) {
      for (const auto& v : *list) {
        if (const auto* id = v.asString(); id && platform::apps::RHVApplications::isValidBundleIdentifier(*id)) out.insert(*id);
      }
    }
    return out;
  };
  auto installed = read(kZelmodInstalledComplicationsKey);
  auto active = read(kZelmodActiveComplicationsKey);
  // Only a complication that is installed can be on a face.
  std::erase_if(active, [&](const std::string& id) { return !installed.count(id); });
  // Compared before the moves below and announced after both, so the first call already finds the
  // two sets matching. With a and b installed and b and c listed as active, the active set is b
  // alone.
  const bool installedChanged = installed != complicationApps_;
  const bool activeChanged = active != activeComplicationApps_;
  complicationApps_ = std::move(installed);
  activeComplicationApps_ = std::move(active);
  if (installedChanged) forEachObserver([](ZelmodSystemObserver& o) { o.systemObserverComplicationsInstalledChanged(); });
  if (activeChanged) forEachObserver([](ZelmodSystemObserver& o) { o.systemObserverActiveComplicationsChanged(); });
}

void ZelmodSystemMonitor::setRemoteFirstUnlocked(bool unlocked) {
  if (unlocked == remoteFirstUnlocked_) return;
  remoteFirstUnlocked_ = unlocked;
  forEachObserver([](ZelmodSystemObserver& o) { o.systemObserverRemoteFirstUnlockedChanged(); });
}

// Runs on the retrieval queue and blocks it, so other retrievals wait behind it. Five attempts are
// made with pauses of 1, 2, 3 and 4 seconds between them, which makes 10 seconds of waiting, plus
// the reads themselves, before it gives up.
std::optional<ZelmodPairedList> ZelmodSystemMonitor::fetchWithRetries(const char* reason) {
  for (std::uint64_t retryCount = 0;; ++retryCount) {
    auto list = source_();
    if (list) return *list;
    monitorLog().error("%{public}@ due to %{public}@", reason, list.error());
    if (retryCount == 4) {
      monitorLog().error("error %{public}@. Already retried max times", reason);
      return std::nullopt;
    }
    sleeper_(static_cast<double>(retryCount + 1));
  }
}

// Fetches list and apps before anything is posted, so that both arrive in one step on the main
// queue. retrievePairedList() does it the other way round and delivers the list first.
void ZelmodSystemMonitor::retrieveInitialState() {
  std::weak_ptr<ZelmodSystemMonitor> weak = weak_from_this();
  operationQueue_->async([weak] {
    auto self = weak.lock();
    if (!self) return;
    monitorLog().log("ZelmodRetrieveInitialStateOperation");
    auto list = self->fetchWithRetries("ZelmodRetrievePairedListOperation");
    // The later try is a whole new retrieval with five attempts of its own, and this repeats until
    // one succeeds or the monitor is gone.
    if (!list) {
      // Without its initial state the daemon could serve no session: try again later.
      platform::dispatch::Queue::main()->after(kRetryInitialSeconds, [weak] {
        if (auto again = weak.lock()) again->retrieveInitialState();
      });
      return;
    }
    // With a paired device the set-up includes its wrist apps, so that content for them is
    // known to have a home once the daemon says it started; a read that gives up leaves the
    // last sets and still completes the set-up.
    std::optional<ZelmodInstalledApps> apps;
    if (list->paired) apps = self->fetchInstalledAppsWithRetries();
    platform::dispatch::Queue::main()->async([weak, list = *list, apps = std::move(apps)]() mutable {
      auto self = weak.lock();
      if (!self) return;
      InstalledAppsChanges changes;
      // The order matters: the apps are stored before deliver() announces the completed set-up, so
      // observers can ask about them during that call, and the change of the apps is announced
      // only after it.
      if (apps) changes = self->applyInstalledApps(std::move(*apps));
      self->deliver(list, true);
      self->announceInstalledApps(changes);
    });
  });
}

void ZelmodSystemMonitor::retrieveInstalledApps() {
  std::weak_ptr<ZelmodSystemMonitor> weak = weak_from_this();
  operationQueue_->async([weak] {
    if (auto self = weak.lock()) self->fetchInstalledAppsOnQueue();
  });
}

// No source means no attempt, so a monitor given a paired-list source but none for the apps keeps
// the sets it has. The pauses are those of fetchWithRetries().
std::optional<ZelmodInstalledApps> ZelmodSystemMonitor::fetchInstalledAppsWithRetries() {
  if (!installedSource_) return std::nullopt;
  monitorLog().log("ZelmodRetrieveInstalledAppsListOperation");
  for (std::uint64_t retryCount = 0;; ++retryCount) {
    auto information = installedSource_();
    if (information) return ZelmodInstalledApps::derive(*information);
    monitorLog().error("%{public}@ due to %{public}@", "fetchInstalledApplicationsWithErrorCompletion", information.error());
    if (retryCount == 4) {
      monitorLog().error("error %{public}@. Already retried max times", "fetchInstalledApplicationsWithErrorCompletion");
      return std::nullopt;
    }
    sleeper_(static_cast<double>(retryCount + 1));
  }
}

void ZelmodSystemMonitor::fetchInstalledAppsOnQueue() {
  auto apps = fetchInstalledAppsWithRetries();
  // Giving up posts nothing, so the last known apps stay in place.
  if (!apps) return;
  std::weak_ptr<ZelmodSystemMonitor> weak = weak_from_this();
  platform::dispatch::Queue::main()->async([weak, apps = std::move(*apps)]() mutable {
    auto self = weak.lock();
    if (!self) return;
    self->announceInstalledApps(self->applyInstalledApps(std::move(apps)));
  });
}

// Storing is separate from announcing so that retrieveInitialState() can put deliver() between the
// two. The comparison needs the old sets and so comes before the move.
ZelmodSystemMonitor::InstalledAppsChanges ZelmodSystemMonitor::applyInstalledApps(ZelmodInstalledApps apps) {
  InstalledAppsChanges changes;
  changes.containing = apps.containingWatchApp != installed_.containingWatchApp;
  changes.installed = apps.withWatchAppInstalled != installed_.withWatchAppInstalled;
  installed_ = std::move(apps);
  monitorLog().log("apps with a wrist app: %{public}@, installed: %{public}@", joined(installed_.containingWatchApp),
                   joined(installed_.withWatchAppInstalled));
  return changes;
}

void ZelmodSystemMonitor::announceInstalledApps(InstalledAppsChanges changes) {
  if (changes.containing) forEachObserver([](ZelmodSystemObserver& o) { o.systemObserverInstalledApplicationsChanged(); });
  if (changes.installed) forEachObserver([](ZelmodSystemObserver& o) { o.systemObserverWatchAppsInstalledChanged(); });
}

std::optional<std::string> ZelmodSystemMonitor::appInstallationIDForBundleID(const std::string& bundleID) const {
  // derive() fills this set and the ID map together, so the lookup below is expected to succeed;
  // its error branch is for a state that breaks this rule.
  if (!installed_.withWatchAppInstalled.count(bundleID)) return std::nullopt;
  auto it = installed_.uniqueInstallIDByApp.find(bundleID);
  if (it == installed_.uniqueInstallIDByApp.end()) {
    monitorLog().error("no ID for bundleID %{public}@", bundleID);
    return std::nullopt;
  }
  return it->second;
}

std::optional<std::string> ZelmodSystemMonitor::watchAppBundleIDForCompanionAppBundleID(const std::string& bundleID) const {
  auto it = installed_.watchAppBundleIDByApp.find(bundleID);
  if (it == installed_.watchAppBundleIDByApp.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> ZelmodSystemMonitor::extensionBundleIDForCompanionAppID(const std::string& bundleID) const {
  auto it = installed_.extensionBundleIDByApp.find(bundleID);
  if (it == installed_.extensionBundleIDByApp.end()) return std::nullopt;
  return it->second;
}

bool ZelmodSystemMonitor::companionAppHasWatchApp(const std::string& bundleID) const {
  return installed_.watchAppBundleIDByApp.count(bundleID) > 0;
}

// Gives two or three identifiers: the phone app, its wrist app and, if known, the extension.
// Without a wrist app there is no result, while a missing extension merely makes the set smaller.
std::optional<std::set<std::string>> ZelmodSystemMonitor::usagePredictionIdentifiersForBundleID(
    const std::string& bundleID) const {
  auto watchApp = watchAppBundleIDForCompanionAppBundleID(bundleID);
  if (!watchApp) {
    monitorLog().error("error getting watch app bundle ID");
    return std::nullopt;
  }
  std::set<std::string> out{bundleID, *watchApp};
  if (auto extension = extensionBundleIDForCompanionAppID(bundleID)) {
    out.insert(*extension);
  } else {
    monitorLog().error("could not add extension bundle ID to prognel identifers for %{public}@", bundleID);
  }
  return out;
}

void ZelmodSystemMonitor::retrievePairedList(bool initial) {
  std::weak_ptr<ZelmodSystemMonitor> weak = weak_from_this();
  operationQueue_->async([weak, initial] {
    auto self = weak.lock();
    if (!self) return;
    auto list = self->fetchWithRetries("ZelmodRetrievePairedListOperation");
    // A retrieval that gave up leaves the last delivered list in place.
    if (!list) return;
    // Posted before the apps are fetched, so a slow install daemon does not delay news of the
    // paired list. The apps' result is posted later to the same queue and therefore comes after
    // it.
    platform::dispatch::Queue::main()->async([weak, list = *list, initial] {
      if (auto self = weak.lock()) self->deliver(list, initial);
    });
    if (list->paired) self->fetchInstalledAppsOnQueue();
  });
}

void ZelmodSystemMonitor::deliver(const ZelmodPairedList& list, bool initial) {
  if (initial) switchStartedByRVX_ = false;
  // Both comparisons need the old list and so come before it is replaced. From no device to A is a
  // change but no switch; from A to B is both. A difference in the Bluetooth map alone counts as
  // neither.
  const bool switched = initialSetUpComplete_ && list_.pairingID && list.pairingID != list_.pairingID;
  const bool changed = list.paired != list_.paired || list.pairingID != list_.pairingID ||
                       list.pairedDevicesPairingIDs != list_.pairedDevicesPairingIDs;
  list_ = list;
  monitorLog().log("paired: %s, pairingID: %{public}@", list.paired, list.pairingID);
  // The completed set-up has a single announcement, which stands for the whole state. An initial
  // delivery that finds the set-up already complete goes on as an ordinary update.
  if (initial && !initialSetUpComplete_) {
    initialSetUpComplete_ = true;
    forEachObserver([](ZelmodSystemObserver& o) { o.systemObserverInitialSetUpComplete(); });
    return;
  }
  if (!initialSetUpComplete_) return;  // the initial retrieval delivers the whole state
  if (switched) {
    monitorLog().log("active device switch started by the registry");
    forEachObserver([](ZelmodSystemObserver& o) { o.systemObserverActiveDeviceSwitchStarted(); });
  }
  if (changed) forEachObserver([](ZelmodSystemObserver& o) { o.systemObserverPairedListChanged(); });
}

std::int64_t ZelmodSystemMonitor::applicationStateForBundleID(const std::string& bundleID) const {
  // 0 is also the state that the change handler names Unknown, so an invalid identifier reads like
  // an application whose state is not known.
  if (!platform::apps::RHVApplications::isValidBundleIdentifier(bundleID)) return 0;
  return platform::apps::RHVSystemService::sharedService()->applicationState(bundleID);
}

std::optional<std::filesystem::path> ZelmodSystemMonitor::dataContainerURLForBundleID(const std::string& bundleID) const {
  namespace apps = platform::apps;
  // The form is tested first, so an invalid identifier does not reach the installation lookup.
  if (!apps::RHVApplications::isValidBundleIdentifier(bundleID) || !apps::RHVApplications::applicationIsInstalled(bundleID))
    return std::nullopt;
  auto container = apps::RHVApplications::dataContainerForBundleIdentifier(bundleID);
  if (!container) return std::nullopt;
  // Ends in "/": the folder functions append to it.
  return *container / "";
}

std::optional<std::string> ZelmodSystemMonitor::pairingIDForBTUUID(const std::string& bluetoothUUID) const {
  // Parsed and written out again to match the form of the map's keys; a text that is no UUID names
  // no device.
  auto wanted = platform::Uuid::parse(bluetoothUUID);
  if (!wanted) return std::nullopt;
  auto it = list_.pairingIDByBluetoothUUID.find(wanted->string());
  if (it == list_.pairingIDByBluetoothUUID.end()) return std::nullopt;
  return it->second;
}

std::string ZelmodSystemMonitor::state() const {
  std::ostringstream out;
  out << "ZelmodSystemMonitor\n-------------\n";
  out << "Initial Set Up Complete: " << (initialSetUpComplete_ ? "YES" : "NO") << "\n";
  out << "Paired: " << (list_.paired ? "YES" : "NO") << "\n";
  out << "Pairing ID: " << list_.pairingID.value_or("(null)") << "\n";
  out << "Active Device Connected: " << (activeDeviceConnected_ ? "YES" : "NO") << "\n";
  out << "Tavrix Applications Containing Watch App: " << joined(installed_.containingWatchApp) << "\n";
  std::string extensions;
  for (const auto& [app, extension] : installed_.extensionBundleIDByApp) {
    extensions += (extensions.empty() ? "" : ", ") + app + " = " + extension;
  }
  out << "Tavrix App Bundle ID To Extension Bundle ID: {" << extensions << "}\n";
  out << "Tavrix Applications With Watch AppInstalled: " << joined(installed_.withWatchAppInstalled) << "\n";
  out << "Tavrix Applications Containing Complications: " << complicationApps_.size() << "\n";
  out << "Tavrix Applications Containing Active Complications: " << activeComplicationApps_.size() << "\n";
  out << "Remote First Unlocked: " << (remoteFirstUnlocked_ ? "YES" : "NO") << "\n";
  std::string monitored;
  // Goes through the accessor, which copies the map under its mutex, so the formatting runs
  // without the lock.
  for (const auto& [bundleID, count] : monitoredBundleIDs()) {
    monitored += (monitored.empty() ? "" : ", ") + bundleID + " = " + std::to_string(count);
  }
  out << "Monitor, Monitored Bundle IDs: {" << monitored << "}\n";
  return out.str();
}

}  // namespace zelmod
