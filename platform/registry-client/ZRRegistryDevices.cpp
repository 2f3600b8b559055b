// What the sync daemons ask of the registry client: the active paired device and its
// pairing store, the device of a messaging-link device, and observers of changes.
#include <algorithm>

#include "platform/dispatch/Queue.h"
#include "platform/log/Log.h"
#include "platform/messaging/RVXTypes.h"
#include "platform/registry-client/ZRPairedDeviceRegistry.h"

namespace platform::registry {
namespace {

const log::Logger& logger() { return log::Logger::get(ZRLogSubsystem, "client"); }

// How long a wait for the pairing store looks again by itself when no notice came: a
// notice lost while the daemon restarted must not leave the caller waiting for ever.
constexpr std::chrono::seconds kWaitRecheck{5};

// No device reads as none, so a watch can begin before its device is in the registry; when the
// record turns up, each property with a value counts as changed from none.
std::optional<Value> propertyValue(const ZRMutableDevice* device, const std::string& key) {
  if (!device) return std::nullopt;
  return device->property(key).value();
}

}  // namespace

std::shared_ptr<ZRPairedDeviceRegistry> ZRPairedDeviceRegistry::sharedInstance() {
  static std::mutex mutex;
  static std::shared_ptr<ZRPairedDeviceRegistry> shared;
  // Held across the creation, so callers racing for the first use get the same client.
  std::lock_guard lock(mutex);
  if (!shared) shared = create();
  return shared;
}

Result<std::shared_ptr<ZRMutableDevice>> ZRPairedDeviceRegistry::getActivePairedDevice() {
  auto collection = catchUp();
  if (!collection.ok()) return collection.error();
  // Taken after the catch-up has returned, to read the copy. The caller gets its own copy of the
  // device, which it can read without this lock.
  std::lock_guard lock(mutex_);
  auto active = local_->activeDevice();
  if (!active || !active->isPaired()) return std::shared_ptr<ZRMutableDevice>();
  return active->copy();
}

Result<std::vector<std::shared_ptr<ZRMutableDevice>>> ZRPairedDeviceRegistry::getAllDevices() {
  auto collection = catchUp();
  if (!collection.ok()) return collection.error();
  std::vector<std::shared_ptr<ZRMutableDevice>> out;
  // Held for the whole walk, so the list shows one state of the collection even while other
  // threads catch up.
  std::lock_guard lock(mutex_);
  for (const Uuid& id : *local_) {
    auto device = (*local_)[id];
    if (device && device->isPaired()) out.push_back(device->copy());
  }
  return out;
}

// An error means the registry could not be asked. No active paired device, or one whose folder is
// absent or empty, is a successful answer of none.
Result<std::optional<std::string>> ZRPairedDeviceRegistry::pairingStorePath() {
  auto active = getActivePairedDevice();
  if (!active.ok()) return active.error();
  if (!active.value()) return std::optional<std::string>();
  const std::string path =
      active.value()->property(ZRDevicePropertyLocalPairingDataStorePath).valueOrNull().stringValue("");
  if (path.empty()) return std::optional<std::string>();
  return std::optional<std::string>(path);
}

void ZRPairedDeviceRegistry::waitForPairingStorePathPairingID(
    const std::function<void(const std::string& path, const Uuid& pairingID)>& found) {
  // The empty function makes the other overload count its one-time notice as already given.
  waitForPairingStorePathPairingID(found, {});
}

void ZRPairedDeviceRegistry::waitForPairingStorePathPairingID(
    const std::function<void(const std::string& path, const Uuid& pairingID)>& found,
    const std::function<void()>& notPairedYet) {
  bool told = !notPairedYet;
  // Not fatal: without notices the loop below still asks again after each kWaitRecheck.
  if (Status following = followChanges(); !following) {
    logger().error("The wait for the pairing store cannot follow the registry: %{public}@",
                   following.error().localizedDescription());
  }
  for (;;) {
    std::uint64_t seen;
    {
      std::lock_guard lock(watchMutex_);
      // Read before the registry is asked, so that a notice arriving meanwhile is not slept
      // through. If the count is 7 here and becomes 8 during the query, the wait below finds 8 !=
      // 7 and returns at once.
      seen = changes_;
    }
    auto active = getActivePairedDevice();
    if (active.ok() && active.value()) {
      const auto& device = active.value();
      const std::string path = device->property(ZRDevicePropertyLocalPairingDataStorePath).valueOrNull().stringValue("");
      const std::optional<Uuid> id = device->pairingID();
      if (!path.empty() && id) {
        // Runs on the waiting thread with no lock held, so it may call back into this client.
        found(path, *id);
        return;
      }
    }
    // A failed query proves nothing about pairing, so it leaves the notice for a later round. A
    // paired device still lacking its folder or identifier does count as not paired yet.
    if (active.ok() && !told) {
      told = true;
      notPairedYet();
    }
    // Until a watch is paired, which may be never: the daemon's end must not wait for it.
    platform::dispatch::OutsideWait outside;
    std::unique_lock lock(watchMutex_);
    // A notice and the time limit lead to the same thing: another round that asks the registry
    // afresh.
    changed_.wait_for(lock, kWaitRecheck, [&] { return changes_ != seen; });
  }
}

Result<std::shared_ptr<ZRMutableDevice>> ZRPairedDeviceRegistry::deviceForRVXDevice(const messaging::RVXDevice& device) {
  // Without an identifier nothing could match, so the registry is not asked.
  if (!device.nsuuid()) return std::shared_ptr<ZRMutableDevice>();
  auto collection = catchUp();
  if (!collection.ok()) return collection.error();
  std::lock_guard lock(mutex_);
  for (const Uuid& id : *local_) {
    auto record = (*local_)[id];
    if (!record) continue;
    const std::optional<Uuid> bluetooth = record->property(ZRDevicePropertyBluetoothIdentifier).valueOrNull().asUuid();
    // The first match in collection order wins, whether or not that device is paired.
    if (bluetooth && *bluetooth == *device.nsuuid()) return record->copy();
  }
  return std::shared_ptr<ZRMutableDevice>();
}

Status ZRPairedDeviceRegistry::addPropertyObserver(const Uuid& pairingID,
                                                   const std::shared_ptr<ZRDevicePropertyObserver>& observer,
                                                   std::vector<std::string> properties) {
  if (!observer) return ok();
  // Following starts before the starting values are read, so a change made after that reading
  // still brings a notice.
  if (Status following = followChanges(); !following) return following;
  // What the observer sees first is the registry's word now; changes count from there.
  auto collection = catchUp();
  if (!collection.ok()) return collection.error();
  PropertyWatch watch{observer, pairingID, {}};
  {
    std::lock_guard lock(mutex_);
    auto device = (*local_)[pairingID];
    // A property named twice is kept once, as the map has one entry per key.
    for (auto& key : properties) watch.seen[key] = propertyValue(device.get(), key);
  }
  // mutex_ is released before watchMutex_ is taken; the functions here do not hold both, so no
  // lock order between them can deadlock.
  std::lock_guard lock(watchMutex_);
  propertyWatches_.push_back(std::move(watch));
  return ok();
}

void ZRPairedDeviceRegistry::removePropertyObserver(const std::shared_ptr<ZRDevicePropertyObserver>& observer) {
  std::lock_guard lock(watchMutex_);
  std::erase_if(propertyWatches_, [&](const PropertyWatch& watch) {
    auto held = watch.observer.lock();
    // Drops every watch of this observer, and those whose observer is gone. A call already queued
    // still reaches the observer if it is alive.
    return !held || held == observer;
  });
}

Status ZRPairedDeviceRegistry::addPairingObserver(const std::shared_ptr<ZRPairingObserver>& observer) {
  if (!observer) return ok();
  if (Status following = followChanges(); !following) return following;
  auto collection = catchUp();
  if (!collection.ok()) return collection.error();
  PairingWatch watch{observer, {}};
  {
    std::lock_guard lock(mutex_);
    for (const Uuid& id : *local_) {
      auto device = (*local_)[id];
      // Devices paired at this point are the starting set, so they are not announced as newly
      // paired.
      if (device && device->isPaired()) watch.paired.insert(id);
    }
  }
  std::lock_guard lock(watchMutex_);
  pairingWatches_.push_back(std::move(watch));
  return ok();
}

void ZRPairedDeviceRegistry::removePairingObserver(const std::shared_ptr<ZRPairingObserver>& observer) {
  std::lock_guard lock(watchMutex_);
  std::erase_if(pairingWatches_, [&](const PairingWatch& watch) {
    auto held = watch.observer.lock();
    return !held || held == observer;
  });
}

Status ZRPairedDeviceRegistry::followChanges() {
  // Held through the registration, so concurrent first callers do not register twice.
  std::lock_guard lock(watchMutex_);
  if (following_) return ok();
  const std::vector<std::string> names = {ZRDevicesUpdateCounterNotifyNotification, ZRRestartedKarstNotification,
                                          ZRPairedDeviceRegistryDeviceDidPairKarstNotification,
                                          ZRPairedDeviceRegistryDeviceDidUnpairKarstNotification};
  auto queue = dispatch::Queue::serial("com.orvek.veskregistry.client.follow");
  // The handlers hold the client weakly; a strong reference would let its own registrations keep
  // it alive.
  std::weak_ptr<ZRPairedDeviceRegistry> weak = weak_from_this();
  for (const auto& name : names) {
    auto registration = notify::registerDispatch(name, queue, [weak](notify::Token) {
      if (auto self = weak.lock()) {
        // A catch-up that fails here is made again at the next notice.
        (void)self->catchUp();
        // Counted after the catch-up, even a failed one, so that a waiting thread wakes and asks
        // for itself.
        self->changeArrived();
      }
    });
    if (!registration.ok()) {
      return Error::withDescription("platform.notify", static_cast<std::int64_t>(registration.status),
                                    "cannot register " + name);
    }
    followTokens_.push_back(registration.token);
  }
  following_ = true;
  return ok();
}

void ZRPairedDeviceRegistry::changeArrived() {
  {
    std::lock_guard lock(watchMutex_);
    // Raised under the mutex the waits test it with, so a notice cannot slip in between a wait's
    // test and its sleep.
    ++changes_;
  }
  changed_.notify_all();
}

void ZRPairedDeviceRegistry::reportChanges() {
  {
    // Most clients watch nothing: their catch-ups copy nothing for it.
    std::lock_guard lock(watchMutex_);
    if (propertyWatches_.empty() && pairingWatches_.empty()) return;
  }
  std::shared_ptr<ZRMutableDeviceCollection> now;
  {
    std::lock_guard lock(mutex_);
    // Comparing against a private copy leaves mutex_ free while the watches are gone through.
    now = local_->copy();
  }
  // Compared and queued under one lock, so two catch-ups report in the order they looked.
  std::lock_guard lock(watchMutex_);
  std::erase_if(propertyWatches_, [](const PropertyWatch& watch) { return watch.observer.expired(); });
  std::erase_if(pairingWatches_, [](const PairingWatch& watch) { return watch.observer.expired(); });
  for (PropertyWatch& watch : propertyWatches_) {
    auto device = (*now)[watch.pairingID];
    for (auto& [key, seen] : watch.seen) {
      std::optional<Value> value = propertyValue(device.get(), key);
      if (value == seen) continue;
      // Records the new value and keeps the old one for the report. Going from A to B reports A as
      // the earlier value; the next look finds B equal to B and stays silent.
      std::optional<Value> from = std::exchange(seen, value);
      // The none is already recorded, so if the record returns, its values are reported as changes
      // from none.
      if (!device) continue;  // a record that went away has no properties to tell of
      // The device is copied now, not when the call runs, so the observer sees the record
      // belonging to this change. The observer is held weakly and skipped if it has gone by then.
      observerQueue_->async([observer = watch.observer, device = device->copy(), key = key, from = std::move(from)] {
        if (auto held = observer.lock()) held->devicePropertyDidChange(device, key, from);
      });
    }
  }
  for (PairingWatch& watch : pairingWatches_) {
    std::set<Uuid> paired;
    for (const Uuid& id : *now) {
      auto device = (*now)[id];
      if (device && device->isPaired()) paired.insert(id);
    }
    // Losses are queued before gains. With {A, B} recorded and {B, C} paired now, the observer
    // hears that A unpaired, then that C paired, and nothing of B. A device that left the registry
    // is missing from the new set and so counts as unpaired.
    for (const Uuid& id : watch.paired) {
      if (paired.contains(id)) continue;
      observerQueue_->async([observer = watch.observer, id] {
        if (auto held = observer.lock()) held->deviceDidUnpair(id);
      });
    }
    for (const Uuid& id : paired) {
      if (watch.paired.contains(id)) continue;
      // The lookup cannot give null: an identifier enters `paired` after its record was found in
      // this same copy.
      observerQueue_->async([observer = watch.observer, device = (*now)[id]->copy()] {
        if (auto held = observer.lock()) held->deviceDidPair(device);
      });
    }
    // Becomes the base of the next comparison, so each change is told once.
    watch.paired = std::move(paired);
  }
}

}  // namespace platform::registry
