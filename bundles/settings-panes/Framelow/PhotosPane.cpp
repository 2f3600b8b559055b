/*
 * Lets the user choose which photo album is synced to the watch and how many photos of it. The
 * pane shows both choices and leads to one chooser for each. The pane and the choosers share no
 * state directly: a chooser writes a preference, and the pane reads it again when it appears. A
 * change of the album made elsewhere reaches the pane and the album chooser through observers that
 * live only while their page is shown. Two C functions at the end count an album's images and
 * estimate the space they take.
 */
#include "bundles/settings-panes/Framelow/PhotosPane.h"

#include "platform/bundle/Bundle.h"
#include "platform/bundle/ClassRegistry.h"
#include "platform/dispatch/Queue.h"
#include "platform/log/Log.h"
#include "platform/settings/list/PSTableCell.h"

namespace framelow {

namespace ps = platform::settings;
namespace ph = platform::photos;
using platform::Value;

std::string text(const std::string& key) {
  auto bundle = platform::bundle::Bundle::bundleWithIdentifier("com.orvek.Framelow");
  return bundle ? bundle->localizedString(key, "", "Framelow") : key;
}

namespace {

platform::log::Logger& paneLog() { return platform::log::Logger::get("com.orvek.Imagora", "vazuda"); }

// Replaces the first %lu, so a pattern of "%lu Photos" with 25 gives "25 Photos". A pattern
// without it comes back unchanged, as does the bare key when there is no bundle.
std::string amountText(std::uint64_t amount) {
  std::string pattern = text("AMOUNT_COUNT");
  if (auto at = pattern.find("%lu"); at != std::string::npos) pattern.replace(at, 3, std::to_string(amount));
  return pattern;
}

}  // namespace

// The pane.

ps::PSSpecifierArray ZPTOVazudaSettingsController::applicationGroupSpecifiers() {
  // The same rows are returned until reloadSpecifiers clears the flag. It is set before the mode
  // is checked, so the empty list of mode 1 is kept too.
  if (built_) return extraRows_;
  built_ = true;
  extraRows_.clear();
  if (settingsMode() == 1) return extraRows_;
  auto self = std::dynamic_pointer_cast<ZPTOVazudaSettingsController>(shared_from_this());
  // The pane holds the rows and the rows hold their getters. A strong pointer in a getter would
  // close that circle and the pane would never be freed.
  std::weak_ptr<ZPTOVazudaSettingsController> weak = self;
  auto albumGroup = ps::PSSpecifier::groupSpecifierWithName(text("ALBUM_SECTION_TITLE"));
  albumGroup->setIdentifier(text("APP_SECTION_TITLE"));
  albumGroup->setProperty(ps::PSFooterTextGroupKey, text("ALBUM_SPECIFIER_FOOTER"));
  // The chooser is named by a string, which has to match the name it is registered under in
  // PlatformBundleMain.
  auto album = ps::PSSpecifier::preferenceSpecifierNamed(text("ALBUM_SPECIFIER_TITLE"), self, "", "",
                                                         "ZPTOVazudaAlbumChooser", ps::PSLinkListCell);
  album->setIdentifier("ALBUM");
  album->setGetter([weak](const ps::PSSpecifier&) {
    auto pane = weak.lock();
    return pane ? pane->albumTitle() : Value();
  });
  amountGroup_ = ps::PSSpecifier::groupSpecifierWithName(text("AMOUNT_SECTION_TITLE"));
  amountGroup_->setIdentifier("2");
  auto amount = ps::PSSpecifier::preferenceSpecifierNamed(text("AMOUNT_SPECIFIER_TITLE"), self, "", "",
                                                          "ZPTOVazudaAmountChooser", ps::PSLinkListCell);
  amount->setIdentifier("AMOUNT");
  amount->setGetter([weak](const ps::PSSpecifier&) {
    auto pane = weak.lock();
    return pane ? pane->amount() : Value();
  });
  extraRows_ = {albumGroup, album, amountGroup_, amount};
  return extraRows_;
}

void ZPTOVazudaSettingsController::reloadSpecifiers() {
  // Cleared before the base class reloads; the other way round, a rebuild during that call would
  // get the old rows.
  built_ = false;
  BPSNotificationAppController::reloadSpecifiers();
}

void ZPTOVazudaSettingsController::viewWillAppear(bool animated) {
  BPSNotificationAppController::viewWillAppear(animated);
  // Coming back from a chooser ends up here, which is how the new album title or amount gets
  // shown.
  reloadSpecifiers();
  // Appearing twice without disappearing in between must not add a second observer.
  if (albumObserver_) return;
  std::weak_ptr<ZPTOVazudaSettingsController> weak =
      std::dynamic_pointer_cast<ZPTOVazudaSettingsController>(shared_from_this());
  albumObserver_ = ph::ZPTOPreference::syncedAlbumIdentifierPreference().changeObserverInQueue(
      platform::dispatch::Queue::main(), [weak] {
        if (auto pane = weak.lock()) pane->syncedAlbumChanged();
      });
}

void ZPTOVazudaSettingsController::viewDidDisappear(bool animated) {
  BPSNotificationAppController::viewDidDisappear(animated);
  // Dropping the observer also lets the next viewWillAppear make a new one.
  albumObserver_.reset();
}

// Without a synced album the title is an empty string, not a null value.
Value ZPTOVazudaSettingsController::albumTitle() {
  auto album = ph::ZPTOPrefsSyncedAlbum(*ph::PHPhotoLibrary::sharedPhotoLibrary());
  const std::string title = album ? album->title : std::string();
  paneLog().log("title is %{public}@", title);
  return Value(title);
}

Value ZPTOVazudaSettingsController::amount() {
  const std::string shown = amountText(ph::ZPTOPrefsSyncCount());
  paneLog().log("selectedAmount is \"%{public}@\"", shown);
  return Value(shown);
}

// False without section info. If there are subsections, one that shows is enough and the section's
// own flags are not looked at. Allowed with alert type 0 still counts when it shows on the lock
// screen; not allowed never counts.
bool ZPTOVazudaSettingsController::companionShowsAlerts() {
  const auto& section = bbSectionInfo();
  if (!section) return false;
  auto shows = [](const ps::BPSBulletinSection& s) {
    return s.allowsNotifications && (s.alertType != 0 || s.showsOnLockScreen);
  };
  if (section->subsections.empty()) return shows(*section);
  for (const auto& subsection : section->subsections) {
    if (shows(subsection)) return true;
  }
  return false;
}

std::string ZPTOVazudaSettingsController::localizedMirroringDetailFooter() {
  if (!mirrorSettings()) return {};
  return text(showAlerts() ? "ALERTS_ENABLED" : "ALERTS_DISABLED");
}

// The album chooser.

ZPTOVazudaAlbumChooser::ZPTOVazudaAlbumChooser() : library_(ph::PHPhotoLibrary::sharedPhotoLibrary()) {}

ZPTOVazudaAlbumChooser::~ZPTOVazudaAlbumChooser() {
  // Needed only if viewDidLoad ran. The plain pointer is passed because shared_from_this no longer
  // works in a destructor.
  if (registered_) library_->unregisterChangeObserver(this);
}

void ZPTOVazudaAlbumChooser::viewDidLoad() {
  setTitle(text("ALBUM_SPECIFIER_TITLE"));
  if (!registered_) {
    registered_ = true;
    library_->registerChangeObserver(std::dynamic_pointer_cast<ph::PHPhotoLibraryChangeObserver>(shared_from_this()),
                                     platform::dispatch::Queue::main());
  }
  PSListController::viewDidLoad();
}

ps::PSSpecifierArray ZPTOVazudaAlbumChooser::loadSpecifiers() {
  // Runs again on each reload, so without clearing the albums would pile up twice.
  albums_.clear();
  // First album of the given subtype, or nothing when the library has none; a missing one simply
  // gets no row.
  auto smart = [&](std::int64_t subtype) -> std::optional<ph::PHAssetCollection> {
    auto found = library_->fetchAssetCollections(ph::PHAssetCollectionType::SmartAlbum,
                                                 static_cast<ph::PHAssetCollectionSubtype>(subtype));
    if (found.empty()) return std::nullopt;
    return found.front();
  };
  if (auto favorites = smart(203)) {
    paneLog().log("Added favorites: %{public}@", favorites->localIdentifier());
    albums_.push_back(*favorites);
  } else {
    paneLog().log("Could not find favorites");
  }
  // Favorites come first, then these two in this order, then the albums of the ordinary type as
  // the library returns them.
  for (std::int64_t subtype : {209, 206}) {
    if (auto album = smart(subtype)) albums_.push_back(*album);
  }
  for (auto& album : library_->fetchAssetCollections(ph::PHAssetCollectionType::Album, ph::PHAssetCollectionSubtype::Any)) {
    albums_.push_back(std::move(album));
  }
  ps::PSSpecifierArray rows{ps::PSSpecifier::groupSpecifierWithName("Albums")};
  for (const auto& album : albums_) {
    auto row = ps::PSSpecifier::preferenceSpecifierNamed(album.title, {}, "", "", "", ps::PSListItemCell);
    // The identifier ties everything together: it is stored as the preference on selection and
    // compared with the stored one to place the check mark.
    row->setIdentifier(album.localIdentifier());
    rows.push_back(row);
  }
  return rows;
}

void ZPTOVazudaAlbumChooser::viewWillAppear(bool animated) {
  PSListController::viewWillAppear(animated);
  reloadSpecifiers();
  if (albumObserver_) return;
  std::weak_ptr<ZPTOVazudaAlbumChooser> weak = std::dynamic_pointer_cast<ZPTOVazudaAlbumChooser>(shared_from_this());
  albumObserver_ = ph::ZPTOPreference::syncedAlbumIdentifierPreference().changeObserverInQueue(
      platform::dispatch::Queue::main(), [weak] {
        if (auto chooser = weak.lock()) chooser->syncedAlbumIdentifierPreferenceChanged();
      });
}

void ZPTOVazudaAlbumChooser::viewDidDisappear(bool animated) {
  PSListController::viewDidDisappear(animated);
  albumObserver_.reset();
}

std::shared_ptr<platform::ui::UITableViewCell> ZPTOVazudaAlbumChooser::tableViewCellForRowAtIndexPath(
    platform::ui::UITableView& table, platform::ui::NSIndexPath path) {
  auto cell = PSListController::tableViewCellForRowAtIndexPath(table, path);
  auto row = specifierAtIndexPath(path);
  if (auto list = std::dynamic_pointer_cast<ps::PSTableCell>(cell); list && row) {
    // Sets the mark as a cell is handed out, for rows that scroll into view later. markVisibleRows
    // reaches only the cells already on screen.
    list->setChecked(row->identifier() == ph::ZPTOPrefsIdentifierForSyncedAlbum(*library_));
  }
  return cell;
}

// Checks the one matching row and unchecks the others on screen. An empty optional equals no
// identifier, so it clears every visible mark.
void ZPTOVazudaAlbumChooser::markVisibleRows(const std::optional<std::string>& identifier) {
  if (!table()) return;
  for (const auto& cell : table()->visibleCells()) {
    auto list = std::dynamic_pointer_cast<ps::PSTableCell>(cell);
    if (list && list->specifier()) list->setChecked(list->specifier()->identifier() == identifier);
  }
}

void ZPTOVazudaAlbumChooser::tableViewDidSelectRowAtIndexPath(platform::ui::UITableView& table, platform::ui::NSIndexPath path) {
  table.deselectRowAtIndexPath(path, true);
  auto row = specifierAtIndexPath(path);
  if (!row || row->isGroup()) return;
  // The mark moves at once, without waiting for the observer; if that calls in afterwards, it sets
  // the same mark again.
  markVisibleRows(row->identifier());
  ph::ZPTOPreference::syncedAlbumIdentifierPreference().setValue(Value(row->identifier()));
}

void ZPTOVazudaAlbumChooser::syncedAlbumIdentifierPreferenceChanged() {
  markVisibleRows(ph::ZPTOPrefsIdentifierForSyncedAlbum(*library_));
}

// What changed is not examined; the whole list is fetched again. Before the view is loaded there
// is nothing to refresh.
void ZPTOVazudaAlbumChooser::photoLibraryDidChange(const ph::PHChange&) {
  // Delivered on the main queue.
  if (isViewLoaded()) reloadSpecifiers();
}

// The amount chooser.

ps::PSSpecifierArray ZPTOVazudaAmountChooser::loadSpecifiers() {
  setTitle(text("AMOUNT_SPECIFIER_TITLE"));
  ps::PSSpecifierArray rows{ps::PSSpecifier::emptyGroupSpecifier()};
  for (auto amount : kAmounts) {
    auto row = ps::PSSpecifier::preferenceSpecifierNamed(amountText(amount), {}, "", "", "", ps::PSListItemCell);
    // The amount travels as decimal text: compared with the stored count for the check mark and
    // turned back into a number on selection.
    row->setIdentifier(std::to_string(amount));
    rows.push_back(row);
  }
  return rows;
}

std::shared_ptr<platform::ui::UITableViewCell> ZPTOVazudaAmountChooser::tableViewCellForRowAtIndexPath(
    platform::ui::UITableView& table, platform::ui::NSIndexPath path) {
  auto cell = PSListController::tableViewCellForRowAtIndexPath(table, path);
  auto row = specifierAtIndexPath(path);
  if (auto list = std::dynamic_pointer_cast<ps::PSTableCell>(cell); list && row) {
    // A stored count that is not among the offered amounts leaves every row unchecked.
    list->setChecked(row->identifier() == std::to_string(ph::ZPTOPrefsSyncCount()));
  }
  return cell;
}

void ZPTOVazudaAmountChooser::tableViewDidSelectRowAtIndexPath(platform::ui::UITableView& table, platform::ui::NSIndexPath path) {
  auto row = specifierAtIndexPath(path);
  if (row && !row->isGroup()) {
    for (const auto& cell : table.visibleCells()) {
      auto list = std::dynamic_pointer_cast<ps::PSTableCell>(cell);
      // Compares the row objects themselves, so exactly the tapped row ends up checked.
      if (list && list->specifier()) list->setChecked(list->specifier() == row);
    }
    // stoull throws on text that is not a number. That holds here because group rows are excluded
    // above and the other identifiers come from to_string.
    ph::ZPTOPreference::syncedPhotosLimitPreference().setValue(Value(static_cast<std::uint64_t>(std::stoull(row->identifier()))));
  }
  table.deselectRowAtIndexPath(path, true);
}

}  // namespace framelow

// Counts images only, hidden ones included, so videos do not add to it. Null gives 0.
extern "C" std::uint64_t _zpto_albumCount(const platform::photos::PHAssetCollection* album) {
  if (!album) return 0;
  platform::photos::PHFetchOptions options;
  options.includeHiddenAssets = true;
  auto assets = platform::photos::PHPhotoLibrary::sharedPhotoLibrary()->fetchAssetsInAssetCollection(*album, options);
  std::uint64_t images = 0;
  for (const auto& asset : assets->assets()) {
    if (asset && asset->mediaType == platform::photos::PHAssetMediaType::Image) ++images;
  }
  return images;
}

extern "C" void _estimateSpace(const platform::photos::PHAssetCollection* album, std::uint64_t limit, std::uint64_t* count,
                               std::uint64_t* bytes) {
  // The smaller of the album's images and the limit, at 153600 bytes each: 200 images with a limit
  // of 100 give 100 and 15360000 bytes. Without an album both are 0, and either result pointer may
  // be null.
  const std::uint64_t taken = album ? std::min(_zpto_albumCount(album), limit) : 0;
  if (count) *count = taken;
  if (bytes) *bytes = taken * 153600;
}

extern "C" const platform::bundle::Factory* PlatformBundleMain(platform::bundle::ClassRegistry* registry) {
  namespace ui = platform::ui;
  // The choosers are registered so that the pane's rows can find them by name; the factory
  // returned is that of the pane itself.
  registry->registerClass<framelow::ZPTOVazudaAlbumChooser, ui::UIViewController>("ZPTOVazudaAlbumChooser");
  registry->registerClass<framelow::ZPTOVazudaAmountChooser, ui::UIViewController>("ZPTOVazudaAmountChooser");
  return &registry->registerClass<framelow::ZPTOVazudaSettingsController, ui::UIViewController>(
      "ZPTOVazudaSettingsController");
}
