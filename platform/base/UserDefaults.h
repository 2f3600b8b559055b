// The per-user preference store: named domains of keys and property-list values.
//
// Each domain is a binary property list, a dictionary at the top, at
// devicePath("/var/mobile/Library/Preferences/<domain>.plist"). Domain names are
// case-sensitive and must be usable as a file name: not empty, no "/" or NUL, not "." or
// "..", at most 237 bytes. The device root is looked up on every call, so a test may
// switch DEVICE_ROOT.
//
// Reads come from an in-memory copy of the domain, loaded on first use.
// Writes go to the file at once: each change is merged, under a lock shared by every
// process, with what other processes wrote since, and the result replaces the file
// atomically. synchronize() takes in changes that other processes wrote since this one last
// read or wrote the domain; a reader sees another process's write after that process's set
// returned and its own synchronize. Files this store writes are always new files, so every
// such write is noticed; a file rewritten in place by another program is noticed by its
// size or modification time. A write that fails stays in memory, is reported by the
// call that made it, and is tried again by the next change or synchronize of the domain.
//
// A damaged file (not a property list, or not a dictionary at the top) is reported on
// stderr as damaged, set aside (files::setAsideDamagedFile, so no later write replaces the
// only copy) and read as an empty domain.
//
// Beside each domain file lies the lock file ".<domain>.plist.lock".
//
// Every member is thread-safe. Two instances keep separate copies, as two processes would.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/Files.h"
#include "platform/base/Result.h"
#include "platform/base/Value.h"

namespace platform {

class UserDefaults {
 public:
  static constexpr const char* kErrorDomain = "platform.defaults";
  enum ErrorCode : std::int64_t {
    kErrorInvalidDomain = 1,     // the domain name cannot name a file
    kErrorUnsupportedValue = 2,  // a property list cannot hold the key or value (a null inside, a UUID, ...)
  };

  UserDefaults();
  ~UserDefaults();
  UserDefaults(const UserDefaults&) = delete;
  UserDefaults& operator=(const UserDefaults&) = delete;

  // The process's store.
  static UserDefaults& shared();

  static bool isValidDomainName(std::string_view domain);
  // Empty when the domain name is not valid.
  static std::filesystem::path pathForDomain(std::string_view domain);

  // The key's value, or a null value when the domain has no such key (or the name is invalid).
  Value copyAppValue(std::string_view key, std::string_view domain);
  // A null value removes the key.
  Status setAppValue(std::string_view key, Value value, std::string_view domain);
  // Several keys in one write of the file: a process that dies during it leaves the domain
  // as it was before or with all of them, never with a part. A null value removes its key.
  Status setAppValues(const std::vector<std::pair<std::string, Value>>& values, std::string_view domain);
  std::vector<std::string> copyKeyList(std::string_view domain);
  Status removeAllKeys(std::string_view domain);
  Status synchronize(std::string_view domain);

  // Typed reads. *keyExistsAndHasValidFormat (when given) says whether the key is present
  // with a value of a fitting type; otherwise the result is false, 0, 0.0 or "".
  // Numbers and booleans read as each other; a double reads as an integer truncated.
  bool getAppBooleanValue(std::string_view key, std::string_view domain, bool* keyExistsAndHasValidFormat = nullptr);
  std::int64_t getAppIntegerValue(std::string_view key, std::string_view domain,
                                  bool* keyExistsAndHasValidFormat = nullptr);
  double getAppDoubleValue(std::string_view key, std::string_view domain, bool* keyExistsAndHasValidFormat = nullptr);
  std::string getAppStringValue(std::string_view key, std::string_view domain,
                                bool* keyExistsAndHasValidFormat = nullptr);

 private:
  friend class SyncedDomainAccessor;
  Value copyValueAt(std::string_view key, const std::filesystem::path& path);
  Status setValueAt(std::string_view key, Value value, const std::filesystem::path& path);
  Status setValuesAt(const std::vector<std::pair<std::string, Value>>& values, const std::filesystem::path& path,
                     files::Durability durability);
  Status synchronizeAt(const std::filesystem::path& path);

  struct Store;
  std::unique_ptr<Store> store_;
};

// A synced domain: preferences of one pairing that are copied to its wrist device. It is
// kept at <pairing data store>/SyncedPrefs/<domain>.plist and read and written like a
// domain of UserDefaults::shared() (same merging, locking and damage handling). Named keys
// reach the wrist device through the synced-preferences service's client
// (platform/prefsync/ZPSSyncService.h: ZPSSyncClient::synchronizeKeys).
class SyncedDomainAccessor {
 public:
  // None when the domain name is not valid or there is no pairing data store.
  static std::optional<SyncedDomainAccessor> make(std::string_view domain, std::string pairingID,
                                                  const std::filesystem::path& pairingStorePath);

  const std::string& pairingID() const { return pairingID_; }
  const std::string& domain() const { return domain_; }
  const std::filesystem::path& path() const { return path_; }
  // A null value when the key is absent.
  Value copyValue(std::string_view key) const;
  // A null value removes the key.
  Status setValue(std::string_view key, Value value) const;
  // Several keys in one write (a null value removes its key). Deferred durability is for a
  // writer that keeps a flushed record of the values to restore them from, and flushes the
  // file itself later (files::flushFile).
  Status setValues(const std::vector<std::pair<std::string, Value>>& values,
                   files::Durability durability = files::Durability::Flushed) const;
  Status synchronize() const;

 private:
  SyncedDomainAccessor(std::string domain, std::string pairingID, std::filesystem::path path)
      : domain_(std::move(domain)), pairingID_(std::move(pairingID)), path_(std::move(path)) {}
  std::string domain_;
  std::string pairingID_;
  std::filesystem::path path_;
};

}  // namespace platform
