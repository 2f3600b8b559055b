// Synced preferences: a preference domain kept per paired wrist device, whose changes
// the sync service copies to that device.
//
// An accessor opens one domain for one device, the device named at creation or the
// active paired device (from the provider the application installs). The device's copy
// is the pairing's synced domain file, <pairing data store>/SyncedPrefs/<domain>.plist
// (platform/base/UserDefaults.h: SyncedDomainAccessor), the same file the
// synced-preferences service writes what the device sends. So a value written and
// synchronised is read back by any later accessor for that device and domain, in this
// process or another, and a value the device changed is read here. Every getter takes in
// other processes' writes first.
//
// Copies kept by earlier releases in the user-defaults domain "<domain>@<PAIRING-ID>" are
// carried into the synced file at the first use of the domain in a process (a key the
// synced file already holds keeps its value) and the old domain is then removed.
//
// Without a device (between an unpair and a new active device) reads give defaults and
// writes are dropped and reported.
//
// Every write and every keyed sync request is recorded in the sync journal, which tests
// read and the demo prints; keys are sent one set at a time, never the whole domain.
// A keyed sync request with a device goes to the synced-preferences service
// (platform/prefsync), which copies the keys' values as they are at the request to the
// device; the caller needs that service's entitlement.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/Result.h"
#include "platform/base/UserDefaults.h"
#include "platform/base/Value.h"
#include "platform/registry/Device.h"

namespace platform::settings {

inline constexpr const char* kZPSErrorDomain = "platform.settings.synced";
enum ZPSErrorCode : std::int64_t { kZPSErrorNoDevice = 1, kZPSErrorInvalidDomain = 2 };

struct ZPSDevice {
  Uuid pairingID;
  std::string pairingDataStorePath;
};
// The active paired device, or nothing; installed by the application at start.
void ZPSSetActiveDeviceProvider(std::function<std::optional<ZPSDevice>()> provider);
// What the installed provider answers now.
std::optional<ZPSDevice> ZPSActiveDevice();

// Writes values of the device's synced copy of a domain (a null value removes its key) and
// hands exactly them to the sync service, under one identifier. The values and their unsent
// mark are kept in one flushed step before the copy is written; the mark clears on the
// service's answer, and a process that ends before it has them sent at its next start
// (ZPSResendUnsentKeys). The journal records the writes and the request. An error when the
// domain cannot name a file, the device has no pairing data store, or nothing was kept.
[[nodiscard]] Status ZPSWriteSyncedValues(const ZPSDevice& device, std::string_view domain,
                                          const std::vector<std::pair<std::string, Value>>& values);
// The same for the active device (kZPSErrorNoDevice, with nothing written, without one).
[[nodiscard]] Status ZPSWriteSyncedValues(std::string_view domain,
                                          const std::vector<std::pair<std::string, Value>>& values);

struct ZPSJournalEntry {
  enum class Kind { Write, SyncRequest } kind;
  std::string pairingID;  // empty for a request with no device
  std::string domain;
  std::vector<std::string> keys;  // one for a write
  Value value;                    // a write's value; null for a removal
  enum class Source { SyncedCopy, PhoneDefaults } source = Source::SyncedCopy;
};

class ZPSSyncJournal {
 public:
  static ZPSSyncJournal& shared();
  void record(ZPSJournalEntry entry);
  std::vector<ZPSJournalEntry> entries() const;
  void clear();
  // One line per entry, for a transcript.
  std::string description() const;

 private:
  mutable std::mutex mutex_;
  std::vector<ZPSJournalEntry> entries_;
};

class ZPSDomainAccessor {
 public:
  // The active device's copy of the domain (none when there is no active device).
  explicit ZPSDomainAccessor(std::string domain);
  ZPSDomainAccessor(std::string domain, ZPSDevice device);
  // For a registry device; nothing when it has no pairing ID or no pairing data store.
  static std::unique_ptr<ZPSDomainAccessor> forDevice(std::string domain, const registry::ZRMutableDevice& device);

  const std::string& domain() const { return domain_; }
  const std::optional<ZPSDevice>& device() const { return device_; }
  // The file that holds the device's copy; empty without a device or a pairing data store.
  std::filesystem::path storagePath() const;

  Status synchronize();
  Value objectForKey(std::string_view key);
  std::optional<Array> arrayForKey(std::string_view key);
  std::optional<Dictionary> dictionaryForKey(std::string_view key);
  std::string stringForKey(std::string_view key);
  std::int64_t integerForKey(std::string_view key);
  double doubleForKey(std::string_view key);
  // `exists` tells whether the key holds a valid boolean (a boolean or a number).
  bool boolForKey(std::string_view key, bool* exists = nullptr);
  // Every key with its value.
  Dictionary dictionaryRepresentation();

  // A null value removes the key.
  Status setObject(std::string_view key, Value value);
  Status setBool(std::string_view key, bool value) { return setObject(key, Value(value)); }
  Status removeObjectForKey(std::string_view key) { return setObject(key, Value()); }
  // Writes the values as settings of the device (ZPSWriteSyncedValues): kept with their unsent
  // mark, written in one write, and exactly they are sent. kZPSErrorNoDevice without a device.
  Status setSyncedValues(const std::vector<std::pair<std::string, Value>>& values);

 private:
  // The device's synced copy, with any copy of an earlier release carried over first.
  std::optional<SyncedDomainAccessor> storage() const;

  std::string domain_;
  std::optional<ZPSDevice> device_;
};

// Sends the keys written to the device's copy, or to a phone domain through
// ZPSManager::setUserDefaultsValues, that no keyed sync has carried yet (the process that
// wrote them ended first, or the service did not take the request), each only while the
// domain still holds the value written, and under the identifier of a request asked before
// (so the device applies it once). Once per device and process: the application calls it
// when it learns its active device.
void ZPSResendUnsentKeys(const ZPSDevice& device);

// Asks the sync service to send named keys of a domain to the active device: from the
// device's synced copy, or the phone's own values of the same-named user-defaults domain.
// Returns at once; a request the service refuses or cannot take is logged, and the
// journal keeps it either way.
class ZPSManager {
 public:
  void synchronizeVeskDomain(std::string_view domain, const std::vector<std::string>& keys);
  void synchronizeUserDefaultsDomain(std::string_view domain, const std::vector<std::string>& keys);
  // Writes values of a phone domain whose keys are synced (a null value removes its key)
  // in one write and flushes them, marked unsent for the active device first: a process
  // that ends before the keyed sync of them was taken has them sent at its next start.
  Status setUserDefaultsValues(std::string_view domain, const std::vector<std::pair<std::string, Value>>& values);
};

// Tests: takes `boot` for the machine's boot identifier from now on, so that what follows
// runs as the first launch after a reboot would.
// Nothing: the machine's own again.
void ZPSSetBootIdentifierForTesting(std::optional<std::string> boot);

}  // namespace platform::settings
