/*
 * Answers whether a paired device's sync is complete, from a cache backed by that device's synced
 * domain, and records completions. Creation first takes in a legacy state file if a storage
 * directory is given, then fills the cache for the paired devices, and opens the service last.
 * Recording a completion updates the cache first, then the domain, then the shared table of
 * migration counts, and ends with a notice to the connected clients. The cache and the connection
 * list have no lock: they are touched on the serial queue, which the functions with the queue
 * prefix expect to be running on already.
 */
#include "daemons/paired-sync/state/PSDSyncStateManager.h"

#include <cstdlib>

#include "platform/ipc/Client.h"

#include "daemons/paired-sync/daemon/PSDResumeContext.h"
#include "platform/base/Archive.h"
#include "platform/base/Files.h"
#include "platform/launch/SharedInstance.h"
#include "platform/log/Log.h"

namespace gorvand {

namespace {

const platform::log::Logger& logger() { return platform::log::Logger::get("com.orvek.pairedsync", "syncstate"); }

constexpr const char* kDomain = platform::pairedsync::PSYRerovoRoroDomainName;

// The archived form of an entry in the state file of earlier releases.
class LegacyDeviceSyncState : public platform::archive::Codable {
 public:
  // Existing files carry this class name, so it must stay as it is although the C++ type is called
  // otherwise.
  static constexpr const char* kClassName = "PSDDeviceSyncState";
  std::string_view className() const override { return kClassName; }
  void encodeWithCoder(platform::archive::KeyedArchiver& coder) const override {
    coder.encodeString("pairingID", entry.pairingID);
    coder.encodeUInt64("initialSyncState", entry.initialSyncState);
    coder.encodeUInt64("syncSwitchIndex", entry.syncSwitchIndex);
    coder.encodeUInt64("migrationIndex", entry.migrationIndex);
  }
  static std::shared_ptr<LegacyDeviceSyncState> initWithCoder(platform::archive::KeyedUnarchiver& coder) {
    auto state = std::make_shared<LegacyDeviceSyncState>();
    // The identifier is accepted as a UUID or as text. Anything else leaves it empty, and
    // loadLegacySyncStateAndMigrateIfNeeded() then ignores the entry.
    platform::Value id = coder.decodeValueForKey("pairingID");
    if (id.isUuid()) state->entry.pairingID = id.asUuid()->string();
    else if (id.isString()) state->entry.pairingID = *id.asString();
    // A missing or unreadable state counts as not completed, so that a file without it does not
    // mark the device as synced.
    state->entry.initialSyncState = coder.decodeValueForKey("initialSyncState").asUInt64().value_or(PSYDeviceSyncStateEntry::kNotCompleted);
    state->entry.syncSwitchIndex = coder.decodeValueForKey("syncSwitchIndex").asUInt64().value_or(0);
    state->entry.migrationIndex = coder.decodeValueForKey("migrationIndex").asUInt64().value_or(0);
    return state;
  }
  PSYDeviceSyncStateEntry entry;
};

PLATFORM_REGISTER_CODABLE(LegacyDeviceSyncState);

}  // namespace

namespace {
platform::launch::SharedInstance<PSDSyncStateManager>& sharedSlot() {
  static platform::launch::SharedInstance<PSDSyncStateManager> slot("PSDSyncStateManager");
  return slot;
}
}  // namespace

std::shared_ptr<PSDSyncStateManager> PSDSyncStateManager::sharedSyncStateManager() { return sharedSlot().get(); }

void PSDSyncStateManager::setSharedSyncStateManager(const std::shared_ptr<PSDSyncStateManager>& made) {
  sharedSlot().set(made);
}

std::shared_ptr<PSDSyncStateManager> PSDSyncStateManager::create(Environment environment) {
  // The object must be owned by a shared_ptr before the steps below, since recording uses
  // shared_from_this() and the listener's delegate weak_from_this(); the constructor could not run
  // them.
  auto store = std::make_shared<PSDSyncStateManager>(Private{}, std::move(environment));
  if (!store->env_.storageDirectory.empty()) store->loadLegacySyncStateAndMigrateIfNeeded();
  // Called for its effect on the cache; the answer is dropped. The call waits on the serial queue,
  // so a legacy completion queued just above is recorded before the first read and is what the
  // cache then holds.
  for (const PSDDeviceInfo& device : store->env_.registry->pairedDevices()) store->isSyncCompleteForPairingID(device.pairingID);
  if (store->env_.listen) store->setupListener();
  return store;
}

PSDSyncStateManager::PSDSyncStateManager(Private, Environment environment)
    : env_(std::move(environment)), queue_(platform::dispatch::Queue::serial("com.orvek.gorvand.syncstatemanager")) {}

PSDSyncStateManager::~PSDSyncStateManager() {
  if (listener_) listener_->invalidate();
}

std::filesystem::path PSDSyncStateManager::syncStatePersistentURL() const {
  return env_.storageDirectory / kLegacySyncStateFileName;
}

// Uses the registry but neither the cache nor the connection list, so it needs no hop to the
// queue; the wrist-device observer calls it directly. The result is empty for a device the
// registry does not know and for one without a pairing store path.
std::optional<platform::SyncedDomainAccessor> PSDSyncStateManager::domainAccessorForPairingID(const std::string& pairingID) {
  auto device = env_.registry->deviceForPairingID(pairingID);
  if (!device || device->pairingStorePath.empty()) return std::nullopt;
  return platform::SyncedDomainAccessor::make(kDomain, pairingID, device->pairingStorePath);
}

PSYDeviceSyncStateEntry PSDSyncStateManager::queueEntry(const std::string& pairingID) {
  if (auto it = cache_.find(pairingID); it != cache_.end()) return it->second;
  auto accessor = domainAccessorForPairingID(pairingID);
  if (!accessor)
    logger().error("Failed to create ZPSDomainAccessor for pairingID %{public}@ while retrieving sync status", pairingID);
  PSYDeviceSyncStateEntry entry;
  entry.pairingID = pairingID;
  bool completed = accessor && accessor->copyValue(kHasCompletedInitialSyncKey).asBool().value_or(false);
  entry.initialSyncState = completed ? PSYDeviceSyncStateEntry::kCompleted : PSYDeviceSyncStateEntry::kNotCompleted;
  entry.migrationIndex = accessor ? accessor->copyValue(kMigrationCountKey).asUInt64().value_or(0) : 0;
  std::optional<std::uint64_t> switchIndex;
  if (accessor) {
    platform::Value stored = accessor->copyValue(kSyncSwitchIndexKey);
    if (stored.isInteger()) switchIndex = stored.asUInt64();
  }
  // A missing or non-integer index is replaced by the registry's current one: with nothing stored
  // and the registry at 7, the entry says 7. Once cached, it keeps that 7 until a completion is
  // recorded.
  entry.syncSwitchIndex = switchIndex ? *switchIndex : env_.registry->switchIndex();
  // Without its domain the answer is only a guess for now: the next question reads again.
  if (accessor) cache_[pairingID] = entry;
  return entry;
}

bool PSDSyncStateManager::isSyncCompleteForPairingID(const std::string& pairingID) {
  if (pairingID.empty()) return false;
  bool answer = false;
  queue_->sync([&] { answer = queueEntry(pairingID).hasCompletedSync(); });
  return answer;
}

bool PSDSyncStateManager::isInitialSyncCompleteForPairingID(const std::string& pairingID) {
  if (pairingID.empty()) return false;
  bool answer = false;
  queue_->sync([&] { answer = queueEntry(pairingID).hasCompletedInitialSync(); });
  return answer;
}

// The block runs even for an empty identifier, then at once on the caller's thread. Otherwise it
// runs on the store's queue after the completion is recorded, so it must not ask the store's
// waiting questions from there.
void PSDSyncStateManager::setSyncCompleteForPairingID(const std::string& pairingID, std::function<void()> block) {
  if (pairingID.empty()) {
    logger().error("Tried to set sync state for nil pairingID");
    if (block) block();
    return;
  }
  queue_->async([self = shared_from_this(), pairingID, block = std::move(block)] {
    self->queueRecordCompletion(pairingID);
    if (block) block();
  });
}

void PSDSyncStateManager::queueRecordCompletion(const std::string& pairingID) {
  auto device = env_.registry->deviceForPairingID(pairingID);
  PSYDeviceSyncStateEntry entry;
  entry.pairingID = pairingID;
  entry.initialSyncState = PSYDeviceSyncStateEntry::kCompleted;
  entry.syncSwitchIndex = env_.registry->switchIndex();
  // A device unknown to the registry gets 0, and a negative count is raised to 0 before the
  // conversion, which would otherwise turn -1 into a huge unsigned number.
  entry.migrationIndex = device ? static_cast<std::uint64_t>(std::max<std::int64_t>(device->migrationCount, 0)) : 0;
  // The cache is set before the domain is tried, so this process reports the completion even when
  // the domain cannot be opened; such a completion is then not stored for the next start.
  cache_[pairingID] = entry;

  auto accessor = domainAccessorForPairingID(pairingID);
  if (!accessor) {
    logger().error("Failed to create ZPSDomainAccessor for pairingID %{public}@ while setting initial sync status", pairingID);
  } else {
    (void)accessor->setValue(kHasCompletedInitialSyncKey, entry.initialSyncState == PSYDeviceSyncStateEntry::kCompleted);
    (void)accessor->setValue(kSyncSwitchIndexKey, entry.syncSwitchIndex);
    (void)accessor->setValue(kMigrationCountKey, entry.migrationIndex);
    (void)accessor->synchronize();
  }
  // The count recorded is that of the device whose sync completed, which need not be
  // the active one (a legacy record at start-up, a switch right before the completion).
  if (device) queueUpdateMigrationCounter(*device);

  using Observer = platform::pairedsync::PSYSyncStateObserverHLN;
  // Sent after the cache holds the new entry, so a client that asks back on hearing it gets the
  // completed state: its request is answered on this same queue, after this function ends.
  for (auto& connection : activeConnections_) {
    platform::ipc::Client<Observer>(platform::ipc::weakConnectionChannel(connection))
        .send(Observer::kDidUpdateSyncForPairingID, pairingID);
  }
}

// Changes one device's entry in a dictionary shared by the devices: the whole dictionary is read,
// altered and written back, so the other entries survive.
void PSDSyncStateManager::queueUpdateMigrationCounter(const PSDDeviceInfo& device) {
  logger().log("Updating last watch migration counter dictionary.");
  auto& defaults = platform::UserDefaults::shared();
  (void)defaults.synchronize(kDomain);
  platform::Value stored = defaults.copyAppValue(platform::pairedsync::PSYPairingIDMigrationCountDictionaryKey, kDomain);
  platform::Dictionary counts = stored.isDictionary() ? *stored.asDictionary() : platform::Dictionary();
  logger().log("_updateMigrationCounter: Reading pairingIDMigrationCountDictionary- Value is %@", stored);
  // Counts are kept as decimal text, so 3 is stored as "3" and compared in that form with the
  // earlier value; an equal one ends here without a write.
  platform::Value count(std::to_string(device.migrationCount));
  if (const platform::Value* old = counts.find(device.pairingID); old && *old == count) return;
  counts.set(device.pairingID, count);
  logger().log("_updateMigrationCounter: Updating pairingIDMigrationCountDictionary- Value is %@", platform::Value(counts));
  (void)defaults.setAppValue(platform::pairedsync::PSYPairingIDMigrationCountDictionaryKey, counts, kDomain);
  (void)defaults.synchronize(kDomain);
}

void PSDSyncStateManager::migrateLegacySyncState(const std::filesystem::path& storageDirectory) {
  queue_->sync([&] { env_.storageDirectory = storageDirectory; });
  loadLegacySyncStateAndMigrateIfNeeded();
}

// Takes over a completed entry by recording a fresh completion: the identifier comes from the
// file, the switch index and migration count from the registry. An entry that is not completed
// needs no record, since queueEntry() assumes that by default.
void PSDSyncStateManager::loadLegacySyncStateAndMigrateIfNeeded() {
  std::filesystem::path url = syncStatePersistentURL();
  auto data = platform::files::readFile(url);
  if (!data) return;
  auto decoded = platform::archive::KeyedUnarchiver::unarchiveObject<LegacyDeviceSyncState>(
      *data, platform::archive::ClassSet::of<LegacyDeviceSyncState>());
  if (!decoded) logger().log("Caught exception (%{public}@) unarchiving legacy sync state.", decoded.error().description());
  if (decoded && *decoded && !(*decoded)->entry.pairingID.empty() && (*decoded)->entry.hasCompletedInitialSync())
    setSyncCompleteForPairingID((*decoded)->entry.pairingID);
  // Removed whether or not it could be decoded, so an unreadable file is not tried again at the
  // next start. If the removal fails, a completed entry is merely recorded once more then.
  if (auto removed = platform::files::removeItem(url); !removed)
    logger().log("Found legacy sync state at URL %{public}@ but was unable remove with error %{public}@", url.string(),
                 removed.error().description());
}

// Empty identifiers are left out. One with neither a cached entry nor a domain still gets an
// entry, marked not completed, so its presence does not prove that the device is paired.
platform::Dictionary PSDSyncStateManager::deviceSyncStateEntries(const std::vector<std::string>& pairingIDs) {
  platform::Dictionary answer;
  queue_->sync([&] {
    for (const std::string& id : pairingIDs) {
      if (id.empty()) continue;
      PSYDeviceSyncStateEntry entry = queueEntry(id);
      answer.set(id, entry.toValue());
    }
  });
  return answer;
}

// ---- the initial-sync-state service --------------------------------------------------

void PSDSyncStateManager::setupListener() {
  listener_ = platform::ipc::Listener::create(env_.serviceName);
  listener_->setDelegate(weak_from_this());
  // The name held by another process means another gorvand serves this bus: this one
  // would answer no one, and ends like it does for its other names.
  if (auto owned = listener_->resumeOwningName(); !owned.ok()) {
    logger().error("gorvand cannot own the name %{public}@ (%{public}@): another gorvand serves this bus; exiting",
                   env_.serviceName, owned.error().description());
    std::_Exit(EXIT_FAILURE);
  }
}

bool PSDSyncStateManager::shouldAcceptNewConnection(platform::ipc::Listener&,
                                                    const std::shared_ptr<platform::ipc::Connection>& connection) {
  // Which devices completed their sync, and when, is for the system's own components.
  if (!connection->hasEntitlement(platform::pairedsync::kPSYSyncStateEntitlement)) {
    logger().error("Sync state connection from pid %d is missing entitlement", static_cast<int>(connection->processIdentifier()));
    return false;
  }
  // The store owns the accepted connections, so what they export refers back to it weakly; a
  // strong reference could close a cycle and keep the store alive after its last user.
  std::weak_ptr<PSDSyncStateManager> weak = weak_from_this();
  platform::ipc::Service<platform::pairedsync::PSYSyncStateProviderHLN>::exportOn(*connection, makeService(weak));
  // Its one-way callbacks are the observer's interface.
  connection->setRemoteObjectInterface(platform::ipc::Definition<platform::pairedsync::PSYSyncStateObserverHLN>::interface());
  std::weak_ptr<platform::ipc::Connection> weakConnection = connection;
  auto drop = [weak, weakConnection] {
    auto self = weak.lock();
    if (!self) return;
    self->queue_->async([self, weakConnection] {
      auto c = weakConnection.lock();
      std::erase_if(self->activeConnections_, [&](auto& held) { return !c || held == c; });
    });
  };
  connection->setInterruptionHandler(drop);
  // An invalidated connection never comes back: it leaves the list too.
  connection->setInvalidationHandler(drop);
  // Listed before resume(), so that a completion recorded after the client's first request is
  // served reaches this client too.
  queue_->sync([&] { activeConnections_.push_back(connection); });
  connection->resume();
  return true;
}

std::shared_ptr<platform::ipc::Service<platform::pairedsync::PSYSyncStateProviderHLN>> PSDSyncStateManager::makeService(
    std::weak_ptr<PSDSyncStateManager> manager) {
  using P = platform::pairedsync::PSYSyncStateProviderHLN;
  namespace ipc = platform::ipc;
  auto service = std::make_shared<ipc::Service<P>>();
  service->on(P::kRequestDeviceSyncStateEntriesForPairingIDs,
              [manager](ipc::RequestFor<P::kRequestDeviceSyncStateEntriesForPairingIDs> request,
                        std::vector<std::string> ids) {
                auto self = manager.lock();
                if (!self) return;
                // Answered from the store's queue, not the connection's.
                self->queue_->async([self, ids = std::move(ids), request] {
                  platform::Dictionary answer;
                  for (const std::string& id : ids) {
                    if (id.empty()) continue;
                    PSYDeviceSyncStateEntry entry = self->queueEntry(id);
                    logger().log("%s: %{public}@ %{public}@", "requestDeviceSyncStateEntriesForPairingIDs", id,
                                 entry.toValue());
                    answer.set(id, entry.toValue());
                  }
                  request.reply(std::move(answer));
                });
              });
  // Nothing to do: an accepted connection is in the list before it resumes, and the notices go to
  // the whole list.
  service->on(P::kRegisterSyncStateObserverIfNeeded, []() {});
  return service;
}

std::size_t PSDSyncStateManager::connectionCount() {
  std::size_t n = 0;
  queue_->sync([&] { n = activeConnections_.size(); });
  return n;
}

}  // namespace gorvand
