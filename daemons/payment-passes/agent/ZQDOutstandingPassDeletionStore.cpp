#include "daemons/payment-passes/agent/ZQDOutstandingPassDeletionStore.h"

#include <chrono>

#include "platform/base/UserDefaults.h"
#include "platform/dispatch/Queue.h"
#include "platform/launch/SharedInstance.h"
#include "platform/log/Log.h"

namespace tolmera {

using platform::Array;
using platform::Dictionary;
using platform::Value;

namespace {
auto& storeLog() { return platform::log::Logger::get("com.orvek.Tolmera", "deletions"); }
constexpr double kReferenceDateUnix = 978307200.0;
}  // namespace

double ZQDSecondsSinceReferenceDate() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count() - kReferenceDateUnix;
}

namespace {
platform::launch::SharedInstance<ZQDOutstandingPassDeletionStore>& sharedSlot() {
  static platform::launch::SharedInstance<ZQDOutstandingPassDeletionStore> slot("ZQDOutstandingPassDeletionStore");
  return slot;
}

// Each run arms the next; the timer holds the store weakly, so a store its owner let go
// is cleaned no more.
void scheduleDailyCleanup(std::weak_ptr<ZQDOutstandingPassDeletionStore> weak) {
  platform::dispatch::Queue::main()->after(86400.0, [weak] {
    if (auto store = weak.lock()) {
      store->performCleanup();
      scheduleDailyCleanup(weak);
    }
  });
}
}  // namespace

std::shared_ptr<ZQDOutstandingPassDeletionStore> ZQDOutstandingPassDeletionStore::sharedOutstandingDeletionStore() {
  return sharedSlot().get();
}

void ZQDOutstandingPassDeletionStore::setSharedOutstandingDeletionStore(
    const std::shared_ptr<ZQDOutstandingPassDeletionStore>& made) {
  sharedSlot().set(made);
}

std::shared_ptr<ZQDOutstandingPassDeletionStore> ZQDOutstandingPassDeletionStore::create() {
  auto made = std::make_shared<ZQDOutstandingPassDeletionStore>(Private{}, ZQDSecondsSinceReferenceDate);
  made->performCleanup();
  scheduleDailyCleanup(made);
  return made;
}

std::shared_ptr<ZQDOutstandingPassDeletionStore> ZQDOutstandingPassDeletionStore::makeWithClock(std::function<double()> now) {
  return std::make_shared<ZQDOutstandingPassDeletionStore>(Private{}, std::move(now));
}

ZQDOutstandingPassDeletionStore::ZQDOutstandingPassDeletionStore(Private, std::function<double()> now)
    : now_(std::move(now)) {
  load();
}

void ZQDOutstandingPassDeletionStore::load() {
  auto& defaults = platform::UserDefaults::shared();
  Value outstanding = defaults.copyAppValue(kZQDOutstandingDeletionsKey, ZQBDefaultsDomain);
  Value pending = defaults.copyAppValue(kZQDPendingDeletionsKey, ZQBDefaultsDomain);
  std::lock_guard lock(mutex_);
  outstanding_ = outstanding.asDictionary() ? *outstanding.asDictionary() : Dictionary{};
  pending_ = pending.asArray() ? *pending.asArray() : Array{};
}

// With mutex_ held. Written through: a deletion noted and then lost to a crash could let
// the deleted pass come back.
void ZQDOutstandingPassDeletionStore::save() {
  auto& defaults = platform::UserDefaults::shared();
  auto a = defaults.setAppValue(kZQDOutstandingDeletionsKey, Value(outstanding_), ZQBDefaultsDomain);
  auto b = defaults.setAppValue(kZQDPendingDeletionsKey, Value(pending_), ZQBDefaultsDomain);
  auto c = defaults.synchronize(ZQBDefaultsDomain);
  if (!a.ok() || !b.ok() || !c.ok()) storeLog().error("Error: Pass deletion store could not be saved");
}

void ZQDOutstandingPassDeletionStore::noteDeletionPendingForUniqueID(const std::string& uniqueID) {
  std::lock_guard lock(mutex_);
  pending_.emplace_back(uniqueID);
  save();
}

void ZQDOutstandingPassDeletionStore::noteDeletionSentForUniqueID(const std::string& uniqueID,
                                                                  const std::string& messageID) {
  std::lock_guard lock(mutex_);
  outstanding_.set(messageID, Value(Dictionary{{"messageID", Value(messageID)},
                                               {"uniqueID", Value(uniqueID)},
                                               {"deletionDate", Value(now_())}}));
  save();
}

void ZQDOutstandingPassDeletionStore::noteDeliveryForMessageID(const std::string& messageID, bool delivered) {
  std::lock_guard lock(mutex_);
  if (!delivered) {
    if (outstanding_.contains(messageID)) {
      storeLog().log("Notice: Pass deletion %{public}@ was not delivered; it stays outstanding", messageID);
    }
    return;
  }
  // Most delivered messages are no deletion: only a change is written.
  if (outstanding_.erase(messageID) > 0) save();
}

void ZQDOutstandingPassDeletionStore::notePassDatabaseReconciled() {
  std::lock_guard lock(mutex_);
  pending_.clear();
  save();
}

bool ZQDOutstandingPassDeletionStore::isDeletionPendingForUniqueID(const std::string& uniqueID) const {
  std::lock_guard lock(mutex_);
  for (const auto& [key, record] : outstanding_) {
    const Dictionary* d = record.asDictionary();
    if (!d) continue;
    const std::string* id = d->get("uniqueID").asString();
    if (id && *id == uniqueID) return true;
  }
  for (const auto& v : pending_) {
    if (const std::string* id = v.asString(); id && *id == uniqueID) return true;
  }
  return false;
}

void ZQDOutstandingPassDeletionStore::clearStore() {
  std::lock_guard lock(mutex_);
  outstanding_ = Dictionary{};
  save();
}

void ZQDOutstandingPassDeletionStore::performCleanup() {
  std::lock_guard lock(mutex_);
  const double now = now_();
  std::vector<std::string> stale;
  for (const auto& [key, record] : outstanding_) {
    const Dictionary* d = record.asDictionary();
    std::optional<double> date = d ? d->get("deletionDate").asDouble() : std::nullopt;
    if (!date || *date - now > kZQDDeletionRecordMaximumAge || now - *date > kZQDDeletionRecordMaximumAge) {
      stale.push_back(key);
    }
  }
  storeLog().log("Notice: Pass deletion store: cleaning up %@", stale);
  for (const auto& key : stale) outstanding_.erase(key);
  save();
}

std::size_t ZQDOutstandingPassDeletionStore::outstandingCount() const {
  std::lock_guard lock(mutex_);
  return outstanding_.size();
}

}  // namespace tolmera
