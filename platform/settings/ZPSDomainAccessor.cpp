#include "platform/settings/ZPSDomainAccessor.h"

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <set>

#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"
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

// Earlier releases kept a device's copy of a domain in the user-defaults domain
// "<domain>@<PAIRING-ID>", where the synced-preferences service never looked. Its values
// move into the synced file once per process and file; a key the synced file holds (the
// device's own value, or one written since) wins, and the old domain goes only after
// the synced file took every value, so a kill in between repeats the carry-over alone.
void carryOverFormerCopy(const SyncedDomainAccessor& synced) {
  static std::mutex mutex;
  static std::set<std::string> done;
  std::lock_guard lock(mutex);
  if (!done.insert(synced.path().string()).second) return;
  const std::string former = synced.domain() + "@" + synced.pairingID();
  const std::filesystem::path path = UserDefaults::pathForDomain(former);
  std::error_code error;
  if (path.empty() || !std::filesystem::exists(path, error)) return;
  UserDefaults& defaults = UserDefaults::shared();
  (void)defaults.synchronize(former);
  Dictionary values;
  for (const std::string& key : defaults.copyKeyList(former)) values.set(key, defaults.copyAppValue(key, former));
  // One key at a time, each only where the synced file has none; a kill between two
  // leaves the earlier domain in place, and the next carry-over sets the rest.
  (void)synced.synchronize();
  for (const auto& [key, value] : values) {
    if (!synced.copyValue(key).isNull()) continue;
    if (Status added = synced.setValue(key, value); !added) {
      logger().error("The earlier copy of %{public}@ was not carried over: %{public}@", synced.domain(),
                     added.error().localizedDescription());
      done.erase(synced.path().string());
      return;
    }
  }
  std::filesystem::remove(path, error);
  logger().log("Carried %{public}@ over to its synced file (%{public}@ keys)", synced.domain(),
               std::to_string(values.keys().size()));
}

// A key written to a device's copy stays marked unsent, with the value written, until the
// synced-preferences service has taken a keyed sync of that value: a process killed
// between the write and the request (or a request the service never took) leaves the mark,
// and the next start sends the key then, unless the copy no longer holds the marked value
// (the write never landed, or the device changed the key since). The marks of a domain
// are <pairing data store>/SyncedPrefsUnsent/<domain>.unsent, beside the synced files and
// not among them; a mark is [value], or [] for a removal.
std::mutex unsentMutex;
constexpr const char* kUnsentExtension = ".unsent";

std::filesystem::path unsentFolder(const ZPSDevice& device) {
  return std::filesystem::path(device.pairingDataStorePath) / "SyncedPrefsUnsent";
}

Value unsentMark(const Value& value) { return value.isNull() ? Value(Array{}) : Value(Array{value}); }

Dictionary readUnsent(const std::filesystem::path& path) {
  std::error_code error;
  if (!std::filesystem::exists(path, error)) return {};
  auto bytes = files::readFile(path);
  auto decoded = bytes.ok() ? plist::decode(*bytes) : Result<Value>(bytes.error());
  if (decoded.ok()) {
    if (const Dictionary* marks = decoded->asDictionary()) return *marks;
  }
  // Marks that do not read are dropped: the keys they named are as the copy holds them.
  logger().error("The unsent keys of %{public}@ do not read; they are dropped", path.filename().string());
  std::filesystem::remove(path, error);
  return {};
}

void writeUnsent(const std::filesystem::path& path, const Dictionary& marks) {
  std::error_code error;
  if (marks.empty()) {
    std::filesystem::remove(path, error);
    std::filesystem::remove(path.parent_path(), error);  // only when no other domain has marks
    return;
  }
  std::filesystem::create_directories(path.parent_path(), error);
  auto bytes = plist::encode(Value(marks), plist::Format::Binary);
  Status written = bytes.ok() ? files::writeAtomically(path, *bytes, files::DataProtection::None) : Status(bytes.error());
  if (!written) {
    logger().error("The unsent keys of %{public}@ were not kept: %{public}@", path.filename().string(),
                   written.error().localizedDescription());
  }
}

void markUnsent(const ZPSDevice& device, const std::string& domain, std::string_view key, const Value& value) {
  std::lock_guard lock(unsentMutex);
  const auto path = unsentFolder(device) / (domain + kUnsentExtension);
  Dictionary marks = readUnsent(path);
  marks.set(std::string(key), unsentMark(value));
  writeUnsent(path, marks);
}

// The service took these values: their marks go, unless a later write marked another value.
void clearSent(const ZPSDevice& device, const std::string& domain, const Dictionary& values,
               const std::vector<std::string>& removed) {
  std::lock_guard lock(unsentMutex);
  const auto path = unsentFolder(device) / (domain + kUnsentExtension);
  Dictionary marks = readUnsent(path);
  bool changed = false;
  auto clear = [&](const std::string& key, const Value& sent) {
    if (const Value* mark = marks.find(key); mark && *mark == unsentMark(sent)) changed = marks.erase(key) || changed;
  };
  for (const auto& [key, value] : values) clear(key, value);
  for (const auto& key : removed) clear(key, Value());
  if (changed) writeUnsent(path, marks);
}

void requestSyncFor(const ZPSDevice& device, std::string_view domain, const std::vector<std::string>& keys,
                    ZPSJournalEntry::Source source) {
  // The values as they are now, other processes' writes taken in first.
  Dictionary values;
  std::vector<std::string> removed;
  if (source == ZPSJournalEntry::Source::SyncedCopy) {
    ZPSDomainAccessor accessor{std::string(domain), device};
    if (accessor.storagePath().empty()) return;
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
  std::function<void()> sent;
  if (source == ZPSJournalEntry::Source::SyncedCopy) {
    sent = [device, domain = std::string(domain), values, removed] { clearSent(device, domain, values, removed); };
  }
  prefsync::ZPSSyncClient::shared().synchronizeValues(
      device.pairingID.string(), std::string(domain), std::move(values), std::move(removed),
      [domain = std::string(domain), sent = std::move(sent)](Status status) {
        if (!status) {
          logger().error("The keyed sync of %{public}@ was not taken: %{public}@", domain,
                         status.error().localizedDescription());
          return;
        }
        if (sent) sent();
      });
}

void requestSync(std::string_view domain, const std::vector<std::string>& keys, ZPSJournalEntry::Source source) {
  if (keys.empty()) return;
  auto device = activeDevice();
  ZPSSyncJournal::shared().record({ZPSJournalEntry::Kind::SyncRequest, device ? device->pairingID.string() : "",
                                   std::string(domain), keys, Value(), source});
  if (!device) return;
  requestSyncFor(*device, domain, keys, source);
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

std::filesystem::path ZPSDomainAccessor::storagePath() const {
  auto synced = storage();
  return synced ? synced->path() : std::filesystem::path();
}

std::optional<SyncedDomainAccessor> ZPSDomainAccessor::storage() const {
  if (!device_ || device_->pairingDataStorePath.empty()) return std::nullopt;
  auto synced = SyncedDomainAccessor::make(domain_, device_->pairingID.string(), device_->pairingDataStorePath);
  if (synced) carryOverFormerCopy(*synced);
  return synced;
}

Status ZPSDomainAccessor::synchronize() {
  auto synced = storage();
  if (!synced) return Error::withDescription(kZPSErrorDomain, kZPSErrorNoDevice, "no paired device for " + domain_);
  return synced->synchronize();
}

Value ZPSDomainAccessor::objectForKey(std::string_view key) {
  auto synced = storage();
  if (!synced) return Value();
  (void)synced->synchronize();
  return synced->copyValue(key);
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

std::int64_t ZPSDomainAccessor::integerForKey(std::string_view key) { return objectForKey(key).asInt64().value_or(0); }

double ZPSDomainAccessor::doubleForKey(std::string_view key) { return objectForKey(key).asDouble().value_or(0.0); }

bool ZPSDomainAccessor::boolForKey(std::string_view key, bool* exists) {
  auto value = objectForKey(key).asBool();
  if (exists) *exists = value.has_value();
  return value.value_or(false);
}

Dictionary ZPSDomainAccessor::dictionaryRepresentation() {
  auto synced = storage();
  if (!synced) return {};
  (void)synced->synchronize();
  // The keys are those of the file, brought up to date by the synchronize; each value is
  // read through the store, as every other read is.
  Dictionary out;
  auto bytes = files::readFile(synced->path());
  if (!bytes) return out;
  auto decoded = plist::decode(*bytes);
  const Dictionary* onDisk = decoded ? decoded->asDictionary() : nullptr;
  if (!onDisk) return out;
  for (const std::string& key : onDisk->keys()) {
    Value value = synced->copyValue(key);
    if (!value.isNull()) out.set(key, std::move(value));
  }
  return out;
}

Status ZPSDomainAccessor::setObject(std::string_view key, Value value) {
  auto synced = storage();
  if (!synced) {
    std::fprintf(stderr, "synced preferences: no paired device; %s of %s dropped\n", std::string(key).c_str(),
                 domain_.c_str());
    return Error::withDescription(kZPSErrorDomain, kZPSErrorNoDevice, "no paired device for " + domain_);
  }
  Value recorded = value;
  // Marked before the copy takes the value, so that no kill leaves it written and unsent.
  markUnsent(*device_, domain_, key, recorded);
  if (Status set = synced->setValue(key, std::move(value)); !set) return set;
  ZPSSyncJournal::shared().record({ZPSJournalEntry::Kind::Write, device_->pairingID.string(), domain_,
                                   {std::string(key)}, std::move(recorded), ZPSJournalEntry::Source::SyncedCopy});
  return platform::ok();
}

void ZPSResendUnsentKeys(const ZPSDevice& device) {
  static std::mutex mutex;
  static std::set<std::string> done;
  {
    std::lock_guard lock(mutex);
    if (!done.insert(device.pairingID.string()).second) return;
  }
  if (device.pairingDataStorePath.empty()) return;
  std::vector<std::pair<std::string, std::vector<std::string>>> resend;
  {
    std::lock_guard lock(unsentMutex);
    std::error_code error;
    std::filesystem::directory_iterator entries(unsentFolder(device), error);
    if (error) return;
    std::vector<std::filesystem::path> files;
    for (const auto& entry : entries) {
      if (entry.path().extension() == kUnsentExtension && entry.is_regular_file(error)) files.push_back(entry.path());
    }
    for (const auto& path : files) {
      const std::string domain = path.stem().string();
      Dictionary marks = readUnsent(path);
      ZPSDomainAccessor accessor{domain, device};
      if (accessor.storagePath().empty()) {
        writeUnsent(path, {});
        continue;
      }
      (void)accessor.synchronize();
      Dictionary kept;
      std::vector<std::string> keys;
      for (const auto& [key, mark] : marks) {
        if (mark != unsentMark(accessor.objectForKey(key))) continue;
        kept.set(key, mark);
        keys.push_back(key);
      }
      writeUnsent(path, kept);
      if (!keys.empty()) resend.emplace_back(domain, std::move(keys));
    }
  }
  for (const auto& [domain, keys] : resend) {
    logger().log("Sending %{public}@ keys of %{public}@ that were written but never sent", std::to_string(keys.size()),
                 domain);
    ZPSSyncJournal::shared().record({ZPSJournalEntry::Kind::SyncRequest, device.pairingID.string(), domain, keys,
                                     Value(), ZPSJournalEntry::Source::SyncedCopy});
    requestSyncFor(device, domain, keys, ZPSJournalEntry::Source::SyncedCopy);
  }
}

void ZPSManager::synchronizeVeskDomain(std::string_view domain, const std::vector<std::string>& keys) {
  requestSync(domain, keys, ZPSJournalEntry::Source::SyncedCopy);
}

void ZPSManager::synchronizeUserDefaultsDomain(std::string_view domain, const std::vector<std::string>& keys) {
  requestSync(domain, keys, ZPSJournalEntry::Source::PhoneDefaults);
}

}  // namespace platform::settings
