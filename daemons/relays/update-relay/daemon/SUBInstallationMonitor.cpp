#include "daemons/relays/update-relay/daemon/SUBInstallationMonitor.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>

#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"
#include "platform/base/UserDefaults.h"
#include "platform/log/Log.h"
#include "platform/notify/Notify.h"
#include "platform/registry-client/ZRPairedDeviceRegistry.h"
#include "platform/registry/RegistryNames.h"

namespace updaterelay {

using platform::Data;
using platform::Date;
using platform::Dictionary;
using platform::Value;
namespace files = platform::files;

namespace {
auto& monitorLog() { return platform::log::Logger::get("com.orvek.kelva", "Logging"); }
}  // namespace

std::optional<SUBPairedDeviceInfo> SUBActivePairedDevice() {
  namespace reg = platform::registry;
  auto registry = reg::ZRPairedDeviceRegistry::sharedInstance();
  auto devices = registry->getAllDevices();
  if (!devices.ok()) return std::nullopt;
  // A watch updated inside its set-up is the registry's active device before it counts as
  // paired.
  if (std::none_of(devices->begin(), devices->end(), [](const auto& d) { return d && d->isActive(); })) {
    if (auto active = registry->getActiveDevice(); active.ok() && active.value()) devices->push_back(active.value());
  }
  for (const auto& device : devices.value()) {
    if (!device || !device->isActive()) continue;
    SUBPairedDeviceInfo info;
    if (auto id = device->pairingID()) info.pairingID = id->string();
    // Each property is held while its value is read: the lookup answers a copy.
    const auto path = device->property(reg::ZRDevicePropertyLocalPairingDataStorePath);
    if (const std::string* text = path.valueOrNull().asString()) info.pairingDataStorePath = *text;
    const auto name = device->property(reg::ZRDevicePropertyName);
    if (const std::string* text = name.valueOrNull().asString()) info.name = *text;
    const auto bluetooth = device->property(reg::ZRDevicePropertyBluetoothIdentifier);
    info.bluetoothID = bluetooth.valueOrNull().asUuid();
    if (!info.bluetoothID) {
      if (const std::string* text = bluetooth.valueOrNull().asString()) info.bluetoothID = platform::Uuid::parse(*text);
    }
    return info;
  }
  return std::nullopt;
}

namespace {

// Counts the registry's change notices, so that a served record read since the last one
// can be answered again without asking the registry: every relayed request asks for the
// served device, and the registry's round trip would otherwise be most of a scan's time.
// Zero when the notices cannot be followed: the record is then read at every call.
std::atomic<std::uint64_t> gRegistryChanges{0};

bool followRegistryChanges() {
  static const bool following = [] {
    auto registry = platform::registry::ZRPairedDeviceRegistry::sharedInstance();
    return registry->startObservingChanges([](const std::string&) { gRegistryChanges.fetch_add(1); }).ok();
  }();
  return following;
}

}  // namespace

std::optional<SUBPairedDeviceInfo> SUBServedPairedDevice() {
  static std::mutex mutex;
  static std::optional<SUBPairedDeviceInfo> served;
  // The registry's change count when `served` was last read whole (name and pairing store
  // known); none while it must be read afresh.
  static std::optional<std::uint64_t> servedAt;
  const bool following = followRegistryChanges();
  // Read before the registry is asked: a notice arriving meanwhile makes the next call ask again.
  const std::uint64_t changes = gRegistryChanges.load();
  {
    std::lock_guard lock(mutex);
    if (following && served && servedAt == changes) return served;
  }
  auto found = SUBActivePairedDevice();
  std::lock_guard lock(mutex);
  if (found && (!served || found->pairingID == served->pairingID) && found->pairingDataStorePath &&
      !found->pairingDataStorePath->empty() && found->name) {
    servedAt = changes;
  } else {
    servedAt.reset();
  }
  // The device stays the one first served; what the registry says of it is read afresh:
  // a watch set up while it is served gets its own name and pairing store only then.
  if (!served || (found && found->pairingID == served->pairingID)) {
    if (found) served = std::move(found);
  }
  return served;
}

SUBInstallationMonitor::SUBInstallationMonitor(SUBActiveDeviceSource activeDevice)
    : activeDevice_(std::move(activeDevice)), queue_(platform::dispatch::Queue::serial("com.orvek.SUBInstallationMonitor")) {}

const std::shared_ptr<SUBInstallationMonitor>& SUBInstallationMonitor::sharedInstallationMonitor() {
  static const auto shared = std::make_shared<SUBInstallationMonitor>();
  return shared;
}

std::optional<std::string> SUBInstallationMonitor::installMarkerPath() const {
  auto device = activeDevice_ ? activeDevice_() : std::nullopt;
  if (!device) {
    monitorLog().log("no active device exists");
    return std::nullopt;
  }
  if (!device->pairingDataStorePath || device->pairingDataStorePath->empty()) {
    monitorLog().log("paired device exists, but no pairing path exists");
    return std::nullopt;
  }
  return (std::filesystem::path(*device->pairingDataStorePath) / kSUBInstallMarkerName).string();
}

bool SUBInstallationMonitor::installIntervalHasPassedSinceDate(const std::optional<Date>& date) const {
  if (!date) return true;
  return Date::now().secondsSinceReferenceDate >= date->secondsSinceReferenceDate + installTimeout_;
}

void SUBInstallationMonitor::kivraDidBeginInstallingDescriptor(const std::shared_ptr<SUBDescriptor>& descriptor) {
  queue_->sync([&] {
    auto path = installMarkerPath();
    if (!path) {
      monitorLog().log("no install marker path");
      return;
    }
    if (files::fileExists(*path)) {
      monitorLog().log("received kivra did begin installing message but install marker already exists");
      return;
    }
    const Date now = Date::now();
    Dictionary marker{{"Date", Value(now)}};
    if (Value archived = SUBArchiveObject(descriptor); !archived.isNull()) marker.set("Descriptor", std::move(archived));
    auto bytes = platform::plist::encode(Value(marker), platform::plist::Format::Binary);
    if (!bytes.ok()) {
      monitorLog().log("failed to serialize install marker: %@", bytes.error());
      return;
    }
    if (auto written = files::writeAtomically(*path, *bytes, files::DataProtection::None); !written.ok()) {
      monitorLog().log("failed to create install marker at %@: %@", *path, written.error());
      return;
    }
    didCheckInstallMarker_ = true;
    descriptor_ = descriptor;
    markerCreationDate_ = now;
  });
}

void SUBInstallationMonitor::kivraUpdateCompleted() {
  queue_->sync([&] {
    auto path = installMarkerPath();
    if (!path) {
      monitorLog().log("no install marker path");
      return;
    }
    if (!files::fileExists(*path)) {
      monitorLog().log("received kivra OS version change message but install marker does not exist");
      return;
    }
    std::error_code error;
    if (std::filesystem::remove(*path, error) || !error) {
      didCheckInstallMarker_ = true;
      descriptor_.reset();
      markerCreationDate_.reset();
    } else {
      monitorLog().log("failed to remove install marker at %@: %@", *path, error.message());
    }
  });
}

std::shared_ptr<SUBDescriptor> SUBInstallationMonitor::descriptorBeingInstalled() {
  std::shared_ptr<SUBDescriptor> answer;
  queue_->sync([&] {
    auto path = installMarkerPath();
    if (!path) {
      monitorLog().log("no install marker path");
      return;
    }
    if (!didCheckInstallMarker_) {
      if (!files::fileExists(*path)) return;  // read again next time
      auto data = files::readFile(*path);
      if (!data.ok()) {
        monitorLog().log("failed to read install marker at %@: %@", *path, data.error());
        return;
      }
      didCheckInstallMarker_ = true;
      auto parsed = platform::plist::decode(*data);
      const Dictionary* marker = parsed.ok() ? parsed->asDictionary() : nullptr;
      if (!marker) {
        monitorLog().log("failed to deserialize install marker: %@", parsed.ok() ? std::string("not a dictionary")
                                                                              : parsed.error().description());
        // Kept aside rather than left in place: a fresh installation can then be recorded.
        (void)files::setAsideDamagedFile(*path);
        return;
      }
      markerCreationDate_ = marker->get("Date").asDate();
      descriptor_ = SUBUnarchiveObjectForKey<SUBDescriptor>(*marker, "Descriptor");
    }
    if (installIntervalHasPassedSinceDate(markerCreationDate_)) {
      const bool had = descriptor_ || markerCreationDate_;
      descriptor_.reset();
      markerCreationDate_.reset();
      std::error_code error;
      std::filesystem::remove(*path, error);
      if (error) monitorLog().log("failed to remove install marker at %@: %@", *path, error.message());
      (void)had;
      return;
    }
    answer = descriptor_;
  });
  return answer;
}

std::int64_t SUBIconBadgeNumber(const std::string& bundleID) {
  auto& defaults = platform::UserDefaults::shared();
  (void)defaults.synchronize(kSUBIconBadgesDomain);
  return defaults.copyAppValue(kSUBIconBadgesKey, kSUBIconBadgesDomain)[bundleID].asInt64().value_or(0);
}

void SUBBadgeVazudaApp(std::int32_t count, const SUBActiveDeviceSource& activeDevice) {
  auto& defaults = platform::UserDefaults::shared();
  (void)defaults.synchronize(kSUBIconBadgesDomain);
  Value badges = defaults.copyAppValue(kSUBIconBadgesKey, kSUBIconBadgesDomain);
  Dictionary numbers = badges.asDictionary() ? *badges.asDictionary() : Dictionary{};
  numbers.set(kSUBVazudaBundleID, Value(static_cast<std::int64_t>(count)));
  if (auto set = defaults.setAppValue(kSUBIconBadgesKey, Value(numbers), kSUBIconBadgesDomain);
      !set.ok() || !defaults.synchronize(kSUBIconBadgesDomain).ok()) {
    monitorLog().log("failed to badge vazuda app: %d", 1);
  }
  auto device = activeDevice ? activeDevice() : std::nullopt;
  if (!device || !device->pairingID || !device->pairingDataStorePath) {
    monitorLog().log("failed to get pairingID and pairingDataStorePath. Skipping badging.");
    return;
  }
  auto domain = platform::SyncedDomainAccessor::make(kSUBVazudaDomain, *device->pairingID, *device->pairingDataStorePath);
  if (!domain) {
    monitorLog().log("failed to instantiate domain accessor; paired device info: %@", *device->pairingID);
  } else {
    (void)domain->setValue(kSUBBadgedForSoftwareUpdateKey, Value(count > 0));
    (void)domain->synchronize();
  }
  (void)platform::notify::post(kSUBBadgeUpdateNotification);
}

}  // namespace updaterelay
