// The keychain: small secrets kept as items, found by service, account and access group.
//
// Items of this phone live in its local store; synchronizable items live in the sync
// store, which stands in for the copy that the phones of one account share, so every
// phone whose keychain names the same sync store sees them. Both stores are files under
// the device root.
//
// Contract:
// - An item is identified by its class, service, account, access group and synchronizable
//   flag; adding a second item with the same identity is kErrorDuplicateItem.
// - Every operation on an item is gated by the key bag (platform/base/KeyBag.h) and the
//   item's accessibility: WhenUnlocked items are out of reach while the phone is locked,
//   AfterFirstUnlock items until the first unlock after boot. Out of reach is
//   kErrorInteractionNotAllowed, and nothing is read, written or removed.
// - A query matches every item whose set fields all equal the query's.
// - A store that cannot be read as one (damaged) is kErrorCorrupt and is never overwritten,
//   so the other items in it are not lost.
// - Every change posts kKeychainChangedNotification; change observers are told, after the store was written, of every item added or
//   deleted by any keychain of this process; they are called on the thread that made the
//   change and must not call back into the keychain from there.
// - Thread-safe within a process; stores are replaced atomically.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Result.h"
#include "platform/base/Value.h"

namespace platform::keychain {

inline constexpr const char* kErrorDomain = "platform.keychain";
enum ErrorCode : std::int64_t {
  kErrorNotFound = 1,
  kErrorDuplicateItem = 2,
  kErrorInteractionNotAllowed = 3,  // the key bag keeps the item shut now
  kErrorIO = 4,
  kErrorCorrupt = 5,
};

enum class ItemClass { GenericPassword };
enum class Accessibility { WhenUnlocked, AfterFirstUnlock, Always };

struct Item {
  ItemClass itemClass = ItemClass::GenericPassword;
  std::string service;
  std::string account;
  std::string accessGroup;
  std::string label;
  bool synchronizable = false;
  std::string viewHint;
  Accessibility accessibility = Accessibility::WhenUnlocked;
  Data value;
};

struct Query {
  ItemClass itemClass = ItemClass::GenericPassword;
  std::optional<std::string> service;
  std::optional<std::string> account;
  std::optional<std::string> accessGroup;
  std::optional<std::string> label;
  std::optional<bool> synchronizable;  // none: items of both stores
};

struct Change {
  enum class Kind { Added, Deleted };
  Kind kind;
  std::string service;
  std::string account;
  std::string accessGroup;
  bool synchronizable;
};

// Posted through platform/notify after every change of any item.
inline constexpr const char* kKeychainChangedNotification = "com.orvek.security.keychainchanged";

// Phone paths of the stores, mapped with files::devicePath.
inline constexpr const char* kLocalStorePhonePath = "/var/Keychains/keychain.archive";
inline constexpr const char* kSyncStorePhonePath = "/var/Keychains/sync-store.archive";

class Keychain {
 public:
  Keychain(std::filesystem::path localStore, std::filesystem::path syncStore);
  // The keychain of the device root in force now.
  static Keychain forDeviceRoot();

  Status add(const Item& item);
  // The first matching item.
  Result<Item> copyMatching(const Query& query) const;
  // The number of items deleted; kErrorNotFound when none matched.
  Result<std::size_t> deleteMatching(const Query& query);

  using ObserverToken = std::uint64_t;
  static ObserverToken addChangeObserver(std::function<void(const Change&)> observer);
  static void removeChangeObserver(ObserverToken token);

 private:
  std::filesystem::path localStore_;
  std::filesystem::path syncStore_;
};

}  // namespace platform::keychain
