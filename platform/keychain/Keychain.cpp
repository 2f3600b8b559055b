#include "platform/keychain/Keychain.h"

#include <map>
#include <memory>
#include <mutex>

#include "platform/base/Archive.h"
#include "platform/base/Error.h"
#include "platform/base/Files.h"
#include "platform/base/KeyBag.h"
#include "platform/notify/Notify.h"

namespace platform::keychain {

namespace {

std::mutex& storeMutex() {
  static std::mutex mutex;
  return mutex;
}

struct Observers {
  std::mutex mutex;
  Keychain::ObserverToken next = 1;
  std::map<Keychain::ObserverToken, std::shared_ptr<std::function<void(const Change&)>>> observers;
};
Observers& observers() {
  static Observers registry;
  return registry;
}

void notify(const std::vector<Change>& changes) {
  if (changes.empty()) return;
  // Other processes (and the observers of this one that listen on the notification
  // centre) learn of the change by name; no detail travels with it.
  (void)platform::notify::post(kKeychainChangedNotification);
  std::vector<std::shared_ptr<std::function<void(const Change&)>>> targets;
  {
    std::lock_guard lock(observers().mutex);
    for (const auto& [token, observer] : observers().observers) targets.push_back(observer);
  }
  for (const auto& change : changes) {
    for (const auto& observer : targets) (*observer)(change);
  }
}

Error makeError(ErrorCode code, std::string description) {
  return Error::withDescription(kErrorDomain, code, std::move(description));
}

const char* accessibilityName(Accessibility accessibility) {
  switch (accessibility) {
    case Accessibility::WhenUnlocked: return "whenUnlocked";
    case Accessibility::AfterFirstUnlock: return "afterFirstUnlock";
    case Accessibility::Always: return "always";
  }
  return "whenUnlocked";
}

Accessibility accessibilityFromName(const std::string& name) {
  if (name == "afterFirstUnlock") return Accessibility::AfterFirstUnlock;
  if (name == "always") return Accessibility::Always;
  return Accessibility::WhenUnlocked;  // the strictest for anything unknown
}

bool reachable(Accessibility accessibility) {
  switch (accessibility) {
    case Accessibility::WhenUnlocked: return !keybag::isLocked();
    case Accessibility::AfterFirstUnlock: return keybag::hasUnlockedSinceBoot();
    case Accessibility::Always: return true;
  }
  return false;
}

Value toValue(const Item& item) {
  return Dictionary{{"class", "genp"},
                    {"service", item.service},
                    {"account", item.account},
                    {"accessGroup", item.accessGroup},
                    {"label", item.label},
                    {"synchronizable", item.synchronizable},
                    {"viewHint", item.viewHint},
                    {"accessibility", accessibilityName(item.accessibility)},
                    {"value", item.value}};
}

std::optional<Item> fromValue(const Value& value) {
  const auto* fields = value.asDictionary();
  if (!fields) return std::nullopt;
  auto text = [&](const char* key) -> std::optional<std::string> {
    const auto* found = fields->find(key);
    if (!found || !found->isString()) return std::nullopt;
    return *found->asString();
  };
  const auto* data = fields->find("value");
  const auto* sync = fields->find("synchronizable");
  auto service = text("service");
  auto account = text("account");
  auto group = text("accessGroup");
  if (!data || !data->isData() || !sync || !sync->isBool() || !service || !account || !group) return std::nullopt;
  Item item;
  item.service = *service;
  item.account = *account;
  item.accessGroup = *group;
  item.label = text("label").value_or("");
  item.synchronizable = *sync->asBool();
  item.viewHint = text("viewHint").value_or("");
  item.accessibility = accessibilityFromName(text("accessibility").value_or(""));
  item.value = *data->asData();
  return item;
}

Result<std::vector<Item>> readStore(const std::filesystem::path& path) {
  if (!files::fileExists(path)) return std::vector<Item>{};
  auto bytes = files::readFile(path);
  if (!bytes.ok()) return makeError(kErrorIO, "cannot read " + path.string());
  auto root = archive::KeyedUnarchiver::unarchiveRootValue(bytes.value());
  const Array* list = root.ok() ? root.value().asArray() : nullptr;
  if (!list) return makeError(kErrorCorrupt, "damaged keychain store " + path.string());
  std::vector<Item> items;
  for (const auto& value : *list) {
    auto item = fromValue(value);
    if (!item) return makeError(kErrorCorrupt, "damaged item in keychain store " + path.string());
    items.push_back(std::move(*item));
  }
  return items;
}

Status writeStore(const std::filesystem::path& path, const std::vector<Item>& items) {
  Array list;
  for (const auto& item : items) list.push_back(toValue(item));
  auto data = archive::KeyedArchiver::archivedDataWithRootValue(Value(std::move(list)));
  if (!data.ok()) return makeError(kErrorIO, "cannot encode keychain store");
  if (auto made = files::createDirectory(path.parent_path(), files::Intermediates::Create); !made.ok()) {
    return makeError(kErrorIO, "cannot create " + path.parent_path().string());
  }
  auto written = files::writeAtomically(path, data.value(), files::DataProtection::None);
  if (!written.ok()) return makeError(kErrorIO, "cannot write " + path.string());
  return Success{};
}

bool sameIdentity(const Item& a, const Item& b) {
  return a.itemClass == b.itemClass && a.service == b.service && a.account == b.account &&
         a.accessGroup == b.accessGroup && a.synchronizable == b.synchronizable;
}

bool matches(const Query& query, const Item& item) {
  return query.itemClass == item.itemClass && (!query.service || *query.service == item.service) &&
         (!query.account || *query.account == item.account) &&
         (!query.accessGroup || *query.accessGroup == item.accessGroup) &&
         (!query.label || *query.label == item.label) &&
         (!query.synchronizable || *query.synchronizable == item.synchronizable);
}

}  // namespace

Keychain::Keychain(std::filesystem::path localStore, std::filesystem::path syncStore)
    : localStore_(std::move(localStore)), syncStore_(std::move(syncStore)) {}

Keychain Keychain::forDeviceRoot() {
  return Keychain(files::devicePath(kLocalStorePhonePath), files::devicePath(kSyncStorePhonePath));
}

Status Keychain::add(const Item& item) {
  if (!reachable(item.accessibility)) return makeError(kErrorInteractionNotAllowed, "the key bag is locked");
  const auto& path = item.synchronizable ? syncStore_ : localStore_;
  {
    std::lock_guard lock(storeMutex());
    auto items = readStore(path);
    if (!items.ok()) return items.error();
    for (const auto& existing : items.value()) {
      if (sameIdentity(existing, item)) return makeError(kErrorDuplicateItem, "the item exists");
    }
    auto updated = std::move(items).value();
    updated.push_back(item);
    if (auto written = writeStore(path, updated); !written.ok()) return written;
  }
  notify({{Change::Kind::Added, item.service, item.account, item.accessGroup, item.synchronizable}});
  return Success{};
}

Result<Item> Keychain::copyMatching(const Query& query) const {
  std::lock_guard lock(storeMutex());
  bool shut = false;
  for (bool synchronizable : {false, true}) {
    if (query.synchronizable && *query.synchronizable != synchronizable) continue;
    auto items = readStore(synchronizable ? syncStore_ : localStore_);
    if (!items.ok()) return items.error();
    for (const auto& item : items.value()) {
      if (!matches(query, item)) continue;
      if (!reachable(item.accessibility)) {
        shut = true;
        continue;
      }
      return item;
    }
  }
  if (shut) return makeError(kErrorInteractionNotAllowed, "the key bag is locked");
  return makeError(kErrorNotFound, "no such item");
}

Result<std::size_t> Keychain::deleteMatching(const Query& query) {
  std::vector<Change> changes;
  bool shut = false;
  {
    std::lock_guard lock(storeMutex());
    for (bool synchronizable : {false, true}) {
      if (query.synchronizable && *query.synchronizable != synchronizable) continue;
      const auto& path = synchronizable ? syncStore_ : localStore_;
      auto items = readStore(path);
      if (!items.ok()) return items.error();
      std::vector<Item> kept;
      std::size_t removed = 0;
      for (auto& item : items.value()) {
        if (!matches(query, item)) {
          kept.push_back(std::move(item));
        } else if (!reachable(item.accessibility)) {
          shut = true;
          kept.push_back(std::move(item));
        } else {
          changes.push_back({Change::Kind::Deleted, item.service, item.account, item.accessGroup, item.synchronizable});
          ++removed;
        }
      }
      if (removed == 0) continue;
      if (auto written = writeStore(path, kept); !written.ok()) return written.error();
    }
  }
  notify(changes);
  if (!changes.empty()) return changes.size();
  if (shut) return makeError(kErrorInteractionNotAllowed, "the key bag is locked");
  return makeError(kErrorNotFound, "no such item");
}

Keychain::ObserverToken Keychain::addChangeObserver(std::function<void(const Change&)> observer) {
  std::lock_guard lock(observers().mutex);
  auto token = observers().next++;
  observers().observers[token] = std::make_shared<std::function<void(const Change&)>>(std::move(observer));
  return token;
}

void Keychain::removeChangeObserver(ObserverToken token) {
  std::lock_guard lock(observers().mutex);
  observers().observers.erase(token);
}

}  // namespace platform::keychain
