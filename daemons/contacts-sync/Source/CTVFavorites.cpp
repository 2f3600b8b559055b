/*
 * Compares the phone's speed-dial list with the list recorded for the pairing and packs the
 * current one into a message. A sync object reads the speed-dial file when constructed, a diff
 * object reads the pairing's previous list, and matches() compares the two whole. The shadow's
 * replaceObject writes the current list over the previous one, which makes later comparisons equal
 * until the speed-dial file changes.
 */
#include "daemons/contacts-sync/Source/CTVFavorites.h"

#include "daemons/contacts-sync/FastSerializer/CNFastSerializer.h"
#include "daemons/contacts-sync/Source/CTVContactsInterface.h"
#include "daemons/contacts-sync/Source/CTVDatabaseFileManager.h"
#include "daemons/contacts-sync/Source/CTVSyncLog.h"
#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"
#include "platform/log/Log.h"

namespace contactssync {
namespace {

// No path, an unreadable file, undecodable data and a value that is not an array end alike in
// nullopt. An empty array stays a list, so "no favorites" and "nothing readable" remain distinct
// for matches().
std::optional<platform::Array> readList(const std::optional<std::filesystem::path>& path) {
  if (!path) return std::nullopt;
  auto data = platform::files::readFile(*path);
  if (!data.ok()) return std::nullopt;
  auto value = platform::plist::decode(*data);
  if (!value.ok() || !value.value().asArray()) return std::nullopt;
  return *value.value().asArray();
}

std::optional<std::string> stringOf(const platform::Dictionary& d, const char* key) {
  const std::string* s = d.get(key).asString();
  return s ? std::optional<std::string>(*s) : std::nullopt;
}

}  // namespace

bool CTVFavoritesReplaceEnabled() { return false; }

CTVFavoritesSyncObject::CTVFavoritesSyncObject()
    : favoritesList_(readList(platform::files::devicePath(kCTVSpeedDialPhonePath))) {}

std::string CTVFavoritesSyncObject::description() const {
  std::string out = "<FavoritesSyncObject [";
  if (favoritesList_) {
    for (const auto& entry : *favoritesList_) {
      out += entry.asDictionary() ? entry.asDictionary()->get("DQUid").description() : std::string("?");
      out += ", ";
    }
  }
  return out + "-]>";
}

std::optional<platform::Data> CTVFavoritesSyncObject::createProtobufWithOptions(const platform::Dictionary& options) {
  CTVPBSyncObject envelope;
  auto list = std::make_shared<CTVPBFavoritesSyncObject>();
  envelope.setFavoritesSyncObject(list);
  const std::string remote = options.get(kCTVOptionRemote).stringValue();
  for (const auto& item : favoritesList_.value_or(platform::Array{})) {
    const platform::Dictionary* d = item.asDictionary();
    if (!d) continue;
    std::optional<std::string> guid;
    const std::int64_t uid = d->get("DQUid").int64Value(-1);
    // The call waits for the block, so guid, captured by reference, is settled before the entry is
    // built. It stays empty when the store is absent, the fetch fails or no contact has this
    // identifier.
    CTVContactsInterface::sharedAccessSync([&](platform::contacts::ContactStore* store) {
      if (!store) return;
      auto found = store->contactWithLegacyIdentifier(uid);
      if (!found) {
        syncLog().error("Error fetching favorite guid: %{public}@", found.error());
      } else if (*found) {
        guid = (*found)->identifier;
      }
    });
    auto entry = std::make_shared<CTVPBFavoritesEntry>();
    entry->setDqIdentifier(static_cast<std::int32_t>(d->get("DQIdentifier").int64Value()));
    const auto entryType = static_cast<std::int32_t>(d->get("EntryType").int64Value());
    // rfind with position 0 is a prefix test: "13V5" passes, "113V" does not. For such a remote an
    // entry of type -1 is left out, while other remotes still get it.
    if (remote.rfind("13V", 0) == 0 && entryType == -1) continue;
    entry->setEntryType(entryType);
    entry->setProperty(static_cast<std::int32_t>(d->get("Property").int64Value()));
    entry->setValue(stringOf(*d, "Value"));
    entry->setName(stringOf(*d, "Name"));
    entry->setLabel(stringOf(*d, "Label"));
    entry->setActionType(stringOf(*d, "ActionType"));
    entry->setBundleIdentifier(stringOf(*d, "BundleIdentifier"));
    if (!guid) continue;
    entry->setGuid(guid);
    list->addEntry(entry);
  }
  return CTVSyncObject::stamp(envelope);
}

CTVFavoritesDiffObject::CTVFavoritesDiffObject() : favoritesList_(readList(statePath())) {}

// With a current list but no previous file, an empty optional is compared with a filled one, which
// is unequal, so the list counts as changed. Entry order counts too, since whole arrays are
// compared.
bool CTVFavoritesDiffObject::matches(const std::shared_ptr<CTVDiffableObject>& other) const {
  auto* current = dynamic_cast<const CTVFavoritesSyncObject*>(other.get());
  if (!current || !current->favoritesList()) return false;
  return favoritesList_ == current->favoritesList();
}

std::optional<std::filesystem::path> CTVFavoritesDiffObject::statePath() {
  return CTVDatabaseFileManager::syncStateDBPathFor("Favorites.previous");
}

bool CTVFavoritesDiffObject::writeOutList(const platform::Array& list) {
  auto path = statePath();
  return path && ZDTWriteToBinaryFile(platform::Value(list), *path);
}

void CTVFavoritesDiffObject::deleteList() {
  if (auto path = statePath()) (void)platform::files::removeItem(*path);
}

// Records the list as read from the file, including favorites left out of the message. An object
// of another class or without a list leaves the previous file as it was.
void CTVFavoritesShadow::replaceObject(const std::shared_ptr<CTVDiffableObject>& object) {
  auto* current = dynamic_cast<const CTVFavoritesSyncObject*>(object.get());
  if (current && current->favoritesList()) CTVFavoritesDiffObject::writeOutList(*current->favoritesList());
}

// One shadow can serve across a pairing switch because it holds no list: each object request
// constructs a new diff object, which looks up the path and reads the file again.
std::shared_ptr<CTVSyncStateMutable> CTVFavoritesSyncManager::oldDb() {
  std::lock_guard lock(mutex_);
  if (!shadow_) shadow_ = std::make_shared<CTVFavoritesShadow>();
  return shadow_;
}

std::shared_ptr<CTVSyncStateDiffable> CTVFavoritesSyncManager::currentDb() {
  std::lock_guard lock(mutex_);
  if (!reality_) reality_ = std::make_shared<CTVFavoritesReality>();
  return reality_;
}

void CTVFavoritesSyncManager::replace(const CTVPBFavoritesSyncObject& received) {
  if (!CTVFavoritesReplaceEnabled()) {
    syncLog().log("Favorites from the wrist device (%zu) are not applied", received.entrys().size());
    return;
  }
}

}  // namespace contactssync
