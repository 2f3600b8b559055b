#include "platform/settings/ZPSDomainAccessor.h"

#include <cstdio>

#include "platform/base/UserDefaults.h"
#include "platform/log/Log.h"
#include "platform/prefsync/ZPSSyncService.h"
#include "platform/registry/RegistryNames.h"

namespace platform::settings {
namespace {

std::mutex providerMutex;
std::function<std::optional<ZPSDevice>()>& providerSlot() {
  static std::function<std::optional<ZPSDevice>()> provider;
  return provider;
}

std::optional<ZPSDevice> activeDevice() {
  std::function<std::optional<ZPSDevice>()> provider;
  {
    std::lock_guard lock(providerMutex);
    provider = providerSlot();
  }
  return provider ? provider() : std::nullopt;
}

const log::Logger& logger() { return log::Logger::get("com.orvek.settings", "synced"); }

void requestSync(std::string_view domain, const std::vector<std::string>& keys, ZPSJournalEntry::Source source) {
  if (keys.empty()) return;
  auto device = activeDevice();
  ZPSSyncJournal::shared().record({ZPSJournalEntry::Kind::SyncRequest, device ? device->pairingID.string() : "",
                                   std::string(domain), keys, Value(), source});
  if (!device) return;
  // The values as they are now, other processes' writes taken in first.
  Dictionary values;
  std::vector<std::string> removed;
  if (source == ZPSJournalEntry::Source::SyncedCopy) {
    ZPSDomainAccessor accessor{std::string(domain), *device};
    if (accessor.storageDomain().empty()) return;
    (void)accessor.synchronize();
    for (const auto& key : keys) {
      Value value = accessor.objectForKey(key);
      if (value.isNull()) removed.push_back(key);
      else values.set(key, std::move(value));
    }
  } else {
    if (!UserDefaults::isValidDomainName(domain)) return;
    (void)UserDefaults::shared().synchronize(domain);
    for (const auto& key : keys) {
      Value value = UserDefaults::shared().copyAppValue(key, domain);
      if (value.isNull()) removed.push_back(key);
      else values.set(key, std::move(value));
    }
  }
  prefsync::ZPSSyncClient::shared().synchronizeValues(
      device->pairingID.string(), std::string(domain), std::move(values), std::move(removed),
      [domain = std::string(domain)](Status status) {
        if (!status) {
          logger().error("The keyed sync of %{public}@ was not taken: %{public}@", domain,
                         status.error().localizedDescription());
        }
      });
}

}  // namespace

void ZPSSetActiveDeviceProvider(std::function<std::optional<ZPSDevice>()> provider) {
  std::lock_guard lock(providerMutex);
  providerSlot() = std::move(provider);
}

ZPSSyncJournal& ZPSSyncJournal::shared() {
  static ZPSSyncJournal journal;
  return journal;
}

void ZPSSyncJournal::record(ZPSJournalEntry entry) {
  std::lock_guard lock(mutex_);
  entries_.push_back(std::move(entry));
}

std::vector<ZPSJournalEntry> ZPSSyncJournal::entries() const {
  std::lock_guard lock(mutex_);
  return entries_;
}

void ZPSSyncJournal::clear() {
  std::lock_guard lock(mutex_);
  entries_.clear();
}

std::string ZPSSyncJournal::description() const {
  std::string out;
  for (const ZPSJournalEntry& entry : entries()) {
    std::string keys;
    for (const std::string& key : entry.keys) keys += (keys.empty() ? "" : ",") + key;
    if (entry.kind == ZPSJournalEntry::Kind::Write) {
      out += "write " + entry.pairingID + " " + entry.domain + " " + keys + " = " +
             (entry.value.isNull() ? std::string("(removed)") : entry.value.description()) + "\n";
    } else {
      out += "sync " + (entry.pairingID.empty() ? std::string("(no device)") : entry.pairingID) + " " + entry.domain +
             " [" + keys + "] from " +
             (entry.source == ZPSJournalEntry::Source::SyncedCopy ? "synced copy" : "phone defaults") + "\n";
    }
  }
  return out;
}

ZPSDomainAccessor::ZPSDomainAccessor(std::string domain) : domain_(std::move(domain)), device_(activeDevice()) {}

ZPSDomainAccessor::ZPSDomainAccessor(std::string domain, ZPSDevice device)
    : domain_(std::move(domain)), device_(std::move(device)) {}

std::unique_ptr<ZPSDomainAccessor> ZPSDomainAccessor::forDevice(std::string domain,
                                                                const registry::ZRMutableDevice& device) {
  auto id = device.pairingID();
  const std::string path =
      device.property(registry::ZRDevicePropertyLocalPairingDataStorePath).valueOrNull().stringValue("");
  if (!id || path.empty()) return nullptr;
  return std::make_unique<ZPSDomainAccessor>(std::move(domain), ZPSDevice{*id, path});
}

std::string ZPSDomainAccessor::storageDomain() const {
  if (!device_ || !UserDefaults::isValidDomainName(domain_)) return {};
  std::string name = domain_ + "@" + device_->pairingID.string();
  return UserDefaults::isValidDomainName(name) ? name : std::string();
}

Status ZPSDomainAccessor::synchronize() {
  const std::string storage = storageDomain();
  if (storage.empty()) return Error::withDescription(kZPSErrorDomain, kZPSErrorNoDevice, "no paired device for " + domain_);
  return UserDefaults::shared().synchronize(storage);
}

Value ZPSDomainAccessor::objectForKey(std::string_view key) {
  const std::string storage = storageDomain();
  if (storage.empty()) return Value();
  (void)UserDefaults::shared().synchronize(storage);
  return UserDefaults::shared().copyAppValue(key, storage);
}

std::optional<Array> ZPSDomainAccessor::arrayForKey(std::string_view key) {
  Value value = objectForKey(key);
  if (const Array* array = value.asArray()) return *array;
  return std::nullopt;
}

std::optional<Dictionary> ZPSDomainAccessor::dictionaryForKey(std::string_view key) {
  Value value = objectForKey(key);
  if (const Dictionary* dictionary = value.asDictionary()) return *dictionary;
  return std::nullopt;
}

std::string ZPSDomainAccessor::stringForKey(std::string_view key) {
  Value value = objectForKey(key);
  const std::string* text = value.asString();
  return text ? *text : std::string();
}

std::int64_t ZPSDomainAccessor::integerForKey(std::string_view key) {
  const std::string storage = storageDomain();
  if (storage.empty()) return 0;
  (void)UserDefaults::shared().synchronize(storage);
  return UserDefaults::shared().getAppIntegerValue(key, storage);
}

double ZPSDomainAccessor::doubleForKey(std::string_view key) {
  const std::string storage = storageDomain();
  if (storage.empty()) return 0;
  (void)UserDefaults::shared().synchronize(storage);
  return UserDefaults::shared().getAppDoubleValue(key, storage);
}

bool ZPSDomainAccessor::boolForKey(std::string_view key, bool* exists) {
  if (exists) *exists = false;
  const std::string storage = storageDomain();
  if (storage.empty()) return false;
  (void)UserDefaults::shared().synchronize(storage);
  return UserDefaults::shared().getAppBooleanValue(key, storage, exists);
}

Dictionary ZPSDomainAccessor::dictionaryRepresentation() {
  Dictionary out;
  const std::string storage = storageDomain();
  if (storage.empty()) return out;
  UserDefaults& defaults = UserDefaults::shared();
  (void)defaults.synchronize(storage);
  for (const std::string& key : defaults.copyKeyList(storage)) out.set(key, defaults.copyAppValue(key, storage));
  return out;
}

Status ZPSDomainAccessor::setObject(std::string_view key, Value value) {
  const std::string storage = storageDomain();
  if (storage.empty()) {
    std::fprintf(stderr, "synced preferences: no paired device; %s of %s dropped\n", std::string(key).c_str(),
                 domain_.c_str());
    return Error::withDescription(kZPSErrorDomain, kZPSErrorNoDevice, "no paired device for " + domain_);
  }
  Value recorded = value;
  if (Status set = UserDefaults::shared().setAppValue(key, std::move(value), storage); !set) return set;
  ZPSSyncJournal::shared().record({ZPSJournalEntry::Kind::Write, device_->pairingID.string(), domain_,
                                   {std::string(key)}, std::move(recorded), ZPSJournalEntry::Source::SyncedCopy});
  return platform::ok();
}

void ZPSManager::synchronizeVeskDomain(std::string_view domain, const std::vector<std::string>& keys) {
  requestSync(domain, keys, ZPSJournalEntry::Source::SyncedCopy);
}

void ZPSManager::synchronizeUserDefaultsDomain(std::string_view domain, const std::vector<std::string>& keys) {
  requestSync(domain, keys, ZPSJournalEntry::Source::PhoneDefaults);
}

}  // namespace platform::settings
