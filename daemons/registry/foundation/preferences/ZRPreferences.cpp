/*
 * Gives access to one preference domain through a serial queue per reader. The public methods move
 * the work onto that queue, where the underscore methods touch the domain and the store without
 * further locking. Reads block until their turn, while writes, domain changes and synchronizing
 * return at once and report store errors only to the log. The volatile variant hooks into the
 * domain change, so its check for a new boot runs ahead of any access queued after it.
 */
#include "daemons/registry/foundation/preferences/ZRPreferences.h"

#include <fstream>
#include <sstream>

#include "daemons/registry/foundation/process/ZRLog.h"

namespace quellind {

using platform::Value;

// The store is kept by reference and must outlive the reader. Each reader has its own queue, so
// two readers of the same domain are not ordered against each other.
ZRPreferences::ZRPreferences(Private, platform::UserDefaults& store)
    : store_(store), queue_(platform::dispatch::Queue::serial("com.orvek.VeskRegistry.ZRPreferences")) {}

ZRPreferences::~ZRPreferences() = default;

std::shared_ptr<ZRPreferences> ZRPreferences::init(platform::UserDefaults& store) {
  return std::make_shared<ZRPreferences>(Private{}, store);
}

std::shared_ptr<ZRPreferences> ZRPreferences::initWithDomain(std::string domain, platform::UserDefaults& store) {
  auto reader = init(store);
  // Done after construction because setDomain() calls shared_from_this(), which throws while no
  // shared pointer owns the object.
  reader->setDomain(std::move(domain));
  return reader;
}

void ZRPreferences::setDomain(std::string domain) {
  queue_->async([self = shared_from_this(), domain = std::move(domain)]() mutable { self->_setDomain(std::move(domain)); });
}

Value ZRPreferences::objectForKeyedSubscript(std::string_view key) {
  Value value;
  // Capturing by reference, and taking the key as a view, works because sync() returns only after
  // the block has run; the queued setters own their strings instead.
  queue_->sync([&] { value = _objectForKeyedSubscript(key); });
  return value;
}

void ZRPreferences::setObjectForKeyedSubscript(Value value, std::string key) {
  queue_->async([self = shared_from_this(), value = std::move(value), key = std::move(key)]() mutable {
    self->_setObjectForKeyedSubscript(std::move(value), key);
  });
}

void ZRPreferences::synchronize() {
  queue_->async([self = shared_from_this()] { self->_synchronize(); });
}

std::optional<std::string> ZRPreferences::domain() {
  std::optional<std::string> domain;
  queue_->sync([&] { domain = domain_; });
  return domain;
}

void ZRPreferences::_setDomain(std::string domain) { domain_ = std::move(domain); }

Value ZRPreferences::_objectForKeyedSubscript(std::string_view key) {
  if (!domain_) return Value();
  return store_.copyAppValue(key, *domain_);
}

void ZRPreferences::_setObjectForKeyedSubscript(Value value, std::string_view key) {
  // A write that runs before a domain is set is dropped without a log line and is not replayed
  // once one is set.
  if (!domain_) return;
  auto stored = store_.setAppValue(key, std::move(value), *domain_);
  if (!stored) {
    ZRDaemonLog().error("ZRPreferences: cannot set %{public}@ in %{public}@: %{public}@", std::string(key), *domain_,
                        stored.error());
  }
}

void ZRPreferences::_synchronize() {
  if (!domain_) return;
  auto synced = store_.synchronize(*domain_);
  if (!synced) ZRDaemonLog().error("ZRPreferences: cannot synchronize %{public}@: %{public}@", *domain_, synced.error());
}

void ZRPreferences::_clear() {
  if (!domain_) return;
  auto cleared = store_.removeAllKeys(*domain_);
  if (!cleared) ZRDaemonLog().error("ZRPreferences: cannot clear %{public}@: %{public}@", *domain_, cleared.error());
}

// An empty source is replaced here, so bootTime_ can be called without a check.
ZRVolatilePreferences::ZRVolatilePreferences(Private, platform::UserDefaults& store, ZRBootTimeSource bootTime)
    : ZRPreferences(Private{}, store), bootTime_(bootTime ? std::move(bootTime) : ZRBootTimeSource(&systemBootTime)) {}

std::shared_ptr<ZRVolatilePreferences> ZRVolatilePreferences::initWithDomain(std::string domain,
                                                                             platform::UserDefaults& store,
                                                                             ZRBootTimeSource bootTime) {
  auto reader = std::make_shared<ZRVolatilePreferences>(Private{}, store, std::move(bootTime));
  reader->setDomain(std::move(domain));
  return reader;
}

std::optional<ZRBootTime> ZRVolatilePreferences::systemBootTime() {
  // The kernel gives the boot time in whole seconds ("btime" of /proc/stat); it does not
  // move during a boot, unlike a boot time computed from the clocks.
  std::ifstream stat("/proc/stat");
  std::string line;
  while (std::getline(stat, line)) {
    std::istringstream fields(line);
    std::string name;
    long long seconds = 0;
    // A line "btime 1700000000" gives {1700000000, 0}; if the file cannot be opened the loop never
    // runs and the result is empty.
    if (fields >> name && name == "btime" && fields >> seconds) return ZRBootTime{seconds, 0};
  }
  return std::nullopt;
}

double ZRVolatilePreferences::bootTimeStamp(const std::optional<ZRBootTime>& bootTime) {
  if (!bootTime || bootTime->seconds == 0) return -1;
  // For example, {1700000000, 500000} gives 1700000000.5.
  return static_cast<double>(bootTime->seconds) + static_cast<double>(bootTime->microseconds) / 1'000'000.0;
}

void ZRVolatilePreferences::_setDomain(std::string domain) {
  // The domain must be set first, since the check below reads, clears and stamps through domain_.
  // Both steps run in one block on the queue, so no other operation of this reader comes between
  // them.
  ZRPreferences::_setDomain(std::move(domain));
  _clearIfFirstAccessSinceBoot();
}

void ZRVolatilePreferences::_clearIfFirstAccessSinceBoot() {
  Value stored = _objectForKeyedSubscript(kBootTimeKey);
  double stamp = bootTimeStamp(bootTime_());
  auto storedStamp = stored.isNumber() ? stored.asDouble() : std::nullopt;
  // Exact comparison of doubles works because whole seconds of this size are represented exactly.
  // A stored 1700000000 against a current 1700000500 leads to clearing, as does a missing or
  // non-numeric stamp.
  if (storedStamp && *storedStamp == stamp) return;
  ZRDaemonLog().log("ZRVolatilePreferences: first use of %{public}@ since boot, clearing", domain_.value_or(""));
  _clear();
  // Written after the clearing, which would otherwise remove the new stamp and make the next use
  // clear the domain again.
  _setObjectForKeyedSubscript(Value(stamp), kBootTimeKey);
  _synchronize();
}

}  // namespace quellind
