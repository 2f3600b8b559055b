#include "tools/sync-check/PhoneHoldings.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <set>

#include "daemons/calendar-sync/engine/ZCQSyncWindow.h"
#include "platform/appcatalog/LSApplicationCatalog.h"
#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"
#include "platform/base/UserDefaults.h"
#include "platform/calendar/CalendarDatabase.h"
#include "platform/contacts/ContactStore.h"
#include "platform/passes/ZQBPassLibrary.h"
#include "platform/photos/PHPhotoLibrary.h"
#include "shared/toolkit/ZDTSQFile.h"
#include "tools/sync-check/FaceLibrary.h"
#include "shared/toolkit/ZDTSQKeyValueStore.h"

namespace syncholdings {

namespace fs = std::filesystem;
namespace cal = platform::calendar;
namespace ph = platform::photos;

namespace {

constexpr const char* kSpeedDial = "/var/mobile/Library/Preferences/com.orvek.dralven.speeddial.plist";
// The photos daemon's sizes for the watch (daemons/photos-sync/daemon/ZPTOSupport.h).
constexpr int kWatchPixelSize = 768;
constexpr int kWatchPanoramaPixelSize = 1536;
constexpr std::size_t kSyncedPhotosLimit = 100;

void addPhoneFavorites(Holdings& held) {
  std::vector<std::array<std::string, 3>> entries;
  auto data = platform::files::readFile(platform::files::devicePath(kSpeedDial));
  if (data.ok()) {
    auto value = platform::plist::decode(*data);
    if (!value.ok() || !value.value().asArray()) return;
    for (const auto& e : *value.value().asArray()) {
      entries.push_back({e["Name"].stringValue(), e["Value"].stringValue(), e["Label"].stringValue()});
    }
  }
  addFavorites(entries, held);
}

void addPhoneCalendar(const std::optional<fs::path>& pairingStore, Holdings& held) {
  auto db = cal::CalendarDatabase::openDefault();
  if (!db) return;
  // The window the calendar sync last took is in its tiny store beside the record map.
  auto tiny = std::make_shared<toolkit::ZDTSQKeyValueStore>("tiny");
  std::shared_ptr<toolkit::ZDTSQFile> file;
  bool stored = false;
  std::error_code ec;
  const fs::path map = pairingStore ? *pairingStore / "CalendarSync" / "RecordMap.db" : fs::path();
  if (pairingStore && fs::exists(map, ec)) {
    try {
      file = toolkit::ZDTSQFile::open(map.string());
      file->addSchema(tiny);
      stored = true;
    } catch (const std::exception&) {
      return;  // a window that cannot be read: the kinds stay out, and the check says so
    }
  }
  fs::path scratch;
  // Every read of the window may fail as the toolkit does, by raising: the kinds then stay
  // out, and the check says they could not be read.
  try {
    if (!stored) {
      // No sync has stored a window: the one a sync would take now, on a store of no values.
      std::string pattern = (fs::temp_directory_path() / "sync-check-XXXXXX").string();
      if (!::mkdtemp(pattern.data())) return;
      scratch = pattern;
      file = toolkit::ZDTSQFile::open((scratch / "tiny.db").string());
      file->addSchema(tiny);
    }
    Holdings read;
    calendarsync::ZCQSyncWindow window(!stored, tiny);
    if (addCalendarItems(**db, read, [&](const cal::Item& item) { return window.eventInWindow(**db, item); }).ok()) {
      held["events"] = std::move(read["events"]);
      held["reminders"] = std::move(read["reminders"]);
    }
  } catch (const std::exception&) {
  }
  tiny.reset();
  file.reset();
  if (!scratch.empty()) fs::remove_all(scratch, ec);
}

void addPhonePhotos(Holdings& held) {
  auto library = ph::PHPhotoLibrary::openAt(ph::PHPhotoLibrary::defaultFolder());
  if (!library->isReadable()) return;
  held["photos"];
  // The synced album as the photos daemon fetches it: the favorites, newest first, hidden
  // ones too, at most its default limit.
  auto favorites = library->fetchAssetCollections(ph::PHAssetCollectionType::SmartAlbum,
                                                  ph::PHAssetCollectionSubtype::SmartAlbumFavorites);
  if (favorites.empty()) return;
  ph::PHFetchOptions options;
  options.stillAndMovingImagesOnly = true;
  options.sortByCreationDate = true;
  options.newestFirst = true;
  options.includeHiddenAssets = true;
  options.fetchLimit = kSyncedPhotosLimit;
  const auto album = library->fetchAssetsInAssetCollection(favorites.front(), options);
  for (const auto& asset : album->assets()) {
    const auto [w, h] = wristPhotoSize(asset->pixelWidth, asset->pixelHeight,
                                       (asset->mediaSubtypes & ph::PHAssetMediaSubtypePhotoPanorama) != 0);
    addPhoto(asset->uuid.string(), w, h, held);
  }
}

void addPhoneFaces(const std::optional<platform::Uuid>& pairingID, Holdings& held) {
  if (!pairingID) return;
  auto client = FaceLibraryClient::open(*pairingID);
  if (!client.ok()) return;
  auto library = (*client)->flush();
  if (!library.ok()) return;
  addFaces(library->order, library->selected, library->faces, held);
}

// The wrist apps of the phone's apps that the install daemon keeps due on the pairing's
// watch: whether the user chose them all or some, its records say which belong there. No
// pairing store, or records that do not read, leave the kind out.
void addPhoneApps(const std::optional<platform::Uuid>& pairingID, const std::optional<fs::path>& pairingStore,
                  Holdings& held) {
  if (!pairingStore) return;
  auto domain = platform::SyncedDomainAccessor::make("com.orvek.braxild.kivrastate",
                                                     pairingID ? pairingID->string() : std::string(), *pairingStore);
  if (!domain) return;
  const platform::Value states = domain->copyValue("ApplicationStates");
  if (!states.isNull() && !states.asDictionary()) return;
  const std::set<std::string> due = states.asDictionary() ? wristAppsDue(*states.asDictionary()) : std::set<std::string>();
  held["apps"];
  for (const auto& app : platform::appcatalog::LSApplicationCatalog::enumerateApplications()) {
    if (app.isPlaceholder || app.counterpartIdentifiers.empty()) continue;
    if (!due.count(app.counterpartIdentifiers.front())) continue;
    // The first "<name>.app" of its "Watch" folder, in name order, as the catalogue reads it.
    std::vector<fs::path> wrist;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(app.bundleURL / "Watch", ec)) {
      if (entry.path().extension() == ".app" && entry.is_directory(ec)) wrist.push_back(entry.path());
    }
    std::sort(wrist.begin(), wrist.end());
    if (wrist.empty() || !addWristApp(app.counterpartIdentifiers.front(), wrist.front(), held).ok()) {
      held["apps"][app.counterpartIdentifiers.front()] = "unreadable on the phone";
    }
  }
}

// What the phone keeps for itself in a pairing's synced domains, which no keyed sync
// carries: gorvand's record of the pairing's completed initial sync, the app's own state of
// the pairing (an update under way, the badge) and the install daemon's choices for it.
bool keptOnThePhone(const std::string& domain, const std::string& key) {
  static const std::set<std::string> domains = {"com.orvek.Vazuda", "com.orvek.braxild.kivrastate"};
  static const std::set<std::pair<std::string, std::string>> keys = {
      {"com.orvek.pairedsync", "hasCompletedInitialSync"},
      {"com.orvek.pairedsync", "syncSwitchIndex"},
      {"com.orvek.pairedsync", "migrationCount"},
  };
  return domains.count(domain) > 0 || keys.count({domain, key}) > 0;
}

// The pairing's synced settings domains as the phone keeps them, one file a domain; a file
// that does not read leaves the kind out, so the check says it could not be read rather
// than taking the domain as empty.
void addPhoneSettings(const std::optional<fs::path>& pairingStore, Holdings& held) {
  Holdings read;
  read["settings"];
  std::error_code ec;
  const fs::path folder = pairingStore ? *pairingStore / "SyncedPrefs" : fs::path();
  if (pairingStore && fs::exists(folder, ec)) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
      if (entry.path().extension() == ".plist" && entry.is_regular_file(ec)) files.push_back(entry.path());
    }
    if (ec) return;
    for (const auto& path : files) {
      auto bytes = platform::files::readFile(path);
      if (!bytes.ok()) return;
      auto value = platform::plist::decode(*bytes);
      if (!value.ok() || !value.value().asDictionary()) return;
      const std::string domain = path.stem().string();
      platform::Dictionary synced;
      for (const auto& [key, held] : *value.value().asDictionary()) {
        if (!keptOnThePhone(domain, key)) synced.set(key, held);
      }
      addSettings(domain, synced, read);
    }
  }
  held["settings"] = std::move(read["settings"]);
}

}  // namespace

std::set<std::string> wristAppsDue(const platform::Dictionary& applicationStates) {
  std::set<std::string> due;
  for (const auto& [identifier, stored] : applicationStates) {
    const platform::Data* bytes = stored.asData();
    if (!bytes) continue;
    auto record = platform::plist::decode(*bytes);
    if (!record.ok() || !record.value().asDictionary()) continue;
    const auto status = (*record.value().asDictionary()).get("installStatus").asUInt64();
    if (status == 1u || status == 2u || status == 3u) due.insert(identifier);
  }
  return due;
}

std::pair<int, int> wristPhotoSize(int width, int height, bool panorama) {
  const int limit = panorama ? kWatchPanoramaPixelSize : kWatchPixelSize;
  const int longSide = std::max(width, height);
  if (longSide <= limit) return {width, height};
  const double factor = static_cast<double>(limit) / longSide;
  return {std::max(1, static_cast<int>(std::lround(width * factor))),
          std::max(1, static_cast<int>(std::lround(height * factor)))};
}

Holdings phoneHoldings(const std::optional<fs::path>& pairingStore, const std::optional<platform::Uuid>& pairingID) {
  Holdings held;
  if (auto store = platform::contacts::ContactStore::openDefault(); store) {
    Holdings read;
    if (addContacts(**store, read).ok()) held["contacts"] = std::move(read["contacts"]);
  }
  addPhoneFavorites(held);
  addPhoneCalendar(pairingStore, held);
  addPhonePhotos(held);
  addPhoneFaces(pairingID, held);
  addPhoneApps(pairingID, pairingStore, held);
  platform::passes::ZQBPassLibrary library;
  if (addPasses(library.directory(), held).ok()) held["passes"];
  addPhoneSettings(pairingStore, held);
  return held;
}

}  // namespace syncholdings
