/*
 * Builds the music settings panes: one where playlists, albums and suggestions are picked for the
 * watch, and an older one with a single playlist and a storage limit, each chosen in its own list.
 * The lasting state sits in the shared ZMSMusicSync service. Taps write to it, its notifications
 * make the panes read it again, and rows are rebuilt from what it holds. Library lookups answer
 * later, so a pane first shows the rows it has and reloads when the answers arrive. The free
 * functions at the top turn service values into texts, keys and numbers without touching a pane.
 */
#include "bundles/settings-panes/Cantelo/MusicPane.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "platform/bundle/Bundle.h"
#include "platform/bundle/ClassRegistry.h"
#include "platform/dispatch/Queue.h"
#include "platform/log/Log.h"
#include "platform/settings/PSHost.h"
#include "platform/settings/companion/BPSActiveWatch.h"
#include "platform/settings/list/PSTableCell.h"

namespace cantelo {

namespace ps = platform::settings;
namespace ui = platform::ui;
namespace media = platform::media;
using platform::Value;

namespace {

platform::log::Logger& musicLog() { return platform::log::Logger::get("com.orvek.amp.musicsync", "Cantelo"); }
media::ZMSMusicSync& sync() { return media::ZMSMusicSync::shared(); }

constexpr const char* kAddMusicImage = "AddMusic";
constexpr const char* kPlaceholderImage = "MissingArtworkMusicNote";

// These identifiers are more than labels: deletion compares against them to tell a playlist from
// an album with the same number, and the playlist chooser cuts off "playlist." to get the ID back.
// Change the prefix in all those places together.
std::string playlistID(std::int64_t id) { return "playlist." + std::to_string(id); }
std::string albumID(std::int64_t id) { return "album." + std::to_string(id); }

std::shared_ptr<ui::UIAlertController> okAlert(const std::string& title, const std::string& message, const std::string& ok,
                                               ui::UIAlertAction::Handler handler = {}) {
  auto alert = ui::UIAlertController::alertControllerWithTitle(title, message, ui::UIAlertControllerStyle::Alert);
  alert->addAction(ui::UIAlertAction::actionWithTitle(ok, ui::UIAlertActionStyle::Default, std::move(handler)));
  return alert;
}

}  // namespace

// Without the bundle the key itself comes back, so a label shows its key rather than nothing.
std::string text(const std::string& key) {
  auto bundle = platform::bundle::Bundle::bundleWithIdentifier("com.orvek.cantelo");
  return bundle ? bundle->localizedString(key, "", "Cantelo") : key;
}

// Fills %@, %tu and %ld, each also in a numbered form with one digit such as %2$@, from ready-made
// strings. "%2$@ by %1$@" with {"A", "B"} gives "B by A". A placeholder with no matching argument
// becomes empty text, and %% becomes a single percent sign.
std::string format(std::string pattern, const std::vector<std::string>& arguments) {
  std::size_t next = 0;
  for (std::size_t i = 0; i < pattern.size();) {
    if (pattern[i] != '%' || i + 1 >= pattern.size()) {
      ++i;
      continue;
    }
    if (pattern[i + 1] == '%') {
      pattern.erase(i, 1);
      ++i;
      continue;
    }
    std::size_t end = i + 1;
    // Plain placeholders take the arguments in turn through next; a numbered one picks its own and
    // leaves next where it was.
    std::size_t index = next;
    if (std::isdigit(static_cast<unsigned char>(pattern[end])) && end + 1 < pattern.size() && pattern[end + 1] == '$') {
      index = static_cast<std::size_t>(pattern[end] - '1');
      end += 2;
    } else {
      ++next;
    }
    if (pattern.compare(end, 1, "@") == 0) {
      end += 1;
    } else if (pattern.compare(end, 2, "tu") == 0 || pattern.compare(end, 2, "ld") == 0) {
      end += 2;
    } else {
      // An unknown placeholder stays in the text as it is, but an unnumbered one has still used up
      // its turn in next.
      i = end;
      continue;
    }
    const std::string value = index < arguments.size() ? arguments[index] : std::string();
    pattern.replace(i, end - i, value);
    // Jumps over the inserted text, so a percent sign within a playlist name or an already
    // formatted footer is not read as a placeholder.
    i += value.size();
  }
  return pattern;
}

// Swaps each space for a no-break space, so that number and unit stay on one line. The result is
// built anew because the replacement takes two bytes in UTF-8 where the space took one.
std::string sizeText(std::uint64_t bytes) {
  std::string out = ps::PSFileSizeString(bytes);
  std::string spaced;
  for (char c : out) spaced += c == ' ' ? std::string("\u00a0") : std::string(1, c);
  return spaced;
}

// Lists the containers that had tracks left out for quota, or nothing when there are none or all
// of them have quotaBehavior 2. One container with another behaviour is enough to bring in every
// omitted one: with omitted 10 and 11, of which 11 has behaviour 2, the result is {10, 11}. A list
// that is returned is therefore not empty.
std::optional<std::vector<std::int64_t>> ZMOverQuotaReferences(const std::vector<media::ZMSMediaContainer>& containers) {
  std::vector<std::size_t> omitted, tolerated;
  for (std::size_t i = 0; i < containers.size(); ++i) {
    if (containers[i].incrementalTracksOmittedForQuota == 0) continue;
    omitted.push_back(i);
    if (containers[i].quotaBehavior == 2) tolerated.push_back(i);
  }
  if (omitted.size() == tolerated.size()) return std::nullopt;
  std::vector<std::int64_t> out;
  for (auto i : omitted) out.push_back(containers[i].persistentID);
  return out;
}

// The first property in this order that the collection has a predicate for decides, so a
// collection with both album and genre counts as grouping 1. With no match the result is
// default-made, and the picker callback then finds no persistentID and pins nothing.
ZMGrouping ZMRepresentativeGrouping(const media::MPMediaItemCollection& collection) {
  const std::pair<const char*, int> order[] = {
      {media::MPMediaItemPropertyAlbumPersistentID, 1}, {media::MPMediaItemPropertyArtist, 2},
      {media::MPMediaItemPropertyAlbumArtist, 3},       {media::MPMediaItemPropertyComposer, 4},
      {media::MPMediaItemPropertyGenre, 5},             {media::MPMediaPlaylistPropertyPersistentID, 6}};
  for (const auto& [property, grouping] : order) {
    if (auto at = collection.predicates.find(property); at != collection.predicates.end()) return {grouping, at->second};
  }
  return {};
}

ZMTrackProgress ZMTrackProgressFor(const media::ZMSProgressInfo& progress) {
  ZMTrackProgress out;
  out.totalSongs = progress.numberOfAssetItems;
  // Names the song in progress, not the number done: 4 of 12 synced gives 5, and 12 of 12 stays at
  // 12 through the minimum.
  out.currentSong = std::min(progress.numberOfAssetItems, progress.numberOfAssetItemsSynced + 1);
  const double p = progress.estimatedSyncProgress;
  // The estimate can be NaN, and converting that or a negative number to an unsigned integer is
  // undefined, so both become 0 first. The fraction is cut, not rounded: 0.505 gives 50.
  out.percent = std::isnan(p) || p <= 0 ? 0 : static_cast<std::uint64_t>(p * 100);
  // The taller row goes with the progress display: 70 in state 3 with a known estimate, 44
  // otherwise.
  out.showProgress = progress.syncState == 3 && !std::isnan(p);
  out.rowHeight = out.showProgress ? 70 : 44;
  return out;
}

// State 1 is pending and 0 is synced; any other value counts as syncing. The stale suffix selects
// a text that is filled without the remaining space, so the key and the argument list in
// updateLimitsSectionFooter have to agree.
std::string ZMLimitsFooterKey(std::int64_t syncState, bool stale) {
  std::string key = syncState == 1   ? "SYNC_SETTINGS_FOOTER_SYNC_PENDING"
                    : syncState == 0 ? "SYNC_SETTINGS_FOOTER_SYNCED"
                                     : "SYNC_SETTINGS_FOOTER_SYNCING";
  return stale ? key + "_UNKNOWN_SPACE_REMAINING" : key;
}

// Measures the distance in either direction, so a clock set back by an hour makes the value stale
// instead of fresh for an hour more. Exactly 480 seconds still counts as current; a value that was
// never received does not.
bool ZMFreeSpaceOutOfDate(std::optional<std::chrono::system_clock::time_point> received,
                          std::chrono::system_clock::time_point now) {
  if (!received) return true;
  const auto apart = now > *received ? now - *received : *received - now;
  return apart > std::chrono::seconds(480);
}

// Decides which of the two panes the bundle's entry creates. No active watch, or a capability
// string that does not parse, leads to the legacy pane.
bool ZMVazudaSettingsController::activeWatchSyncsMusic() {
  auto watch = ps::BPSActiveWatch();
  auto capability = platform::Uuid::parse(kSyncedMusicCapability);
  return watch && capability && watch->supportsCapability(*capability);
}

// The synced-music pane.

ZMVazudaSyncedMusicController::ZMVazudaSyncedMusicController() {
  auto& center = ui::NSNotificationCenter::defaultCenter();
  auto weakCall = [this](void (ZMVazudaSyncedMusicController::*step)()) {
    return [this, step](const ui::NSNotification&) {
      // Observers go in the destructor, on the main queue where posts are delivered.
      (this->*step)();
    };
  };
  observers_.push_back(center.addObserverForName(media::ZMSMusicRecommendationsDidUpdateNotification, nullptr,
                                                 weakCall(&ZMVazudaSyncedMusicController::requestRecommendations)));
  observers_.push_back(center.addObserverForName(
      media::ZMSyncDefaultsPinningSelectionsDidChangeNotification, nullptr, [this](const ui::NSNotification& note) {
        // Changes made within this process are skipped, since the pane follows them up itself:
        // deletion edits the row lists directly and dismissPicker reloads.
        if (note.userInfo[media::kIsInProcessNotificationKey].boolValue()) return;
        reloadContents();
      }));
  observers_.push_back(center.addObserverForName(media::ZMSSyncManagerSyncStateDidChangeNotification, nullptr,
                                                 weakCall(&ZMVazudaSyncedMusicController::updateSyncProgress)));
  observers_.push_back(center.addObserverForName(media::ZMSSubscriptionStatusDidChangeNotification, nullptr,
                                                 weakCall(&ZMVazudaSyncedMusicController::reloadContents)));
}

ZMVazudaSyncedMusicController::~ZMVazudaSyncedMusicController() {
  for (auto token : observers_) ui::NSNotificationCenter::defaultCenter().removeObserver(token);
}

// The first load waits until here because the requests call shared_from_this, which throws while
// the constructor is still running and no shared_ptr owns the pane.
void ZMVazudaSyncedMusicController::viewDidLoad() {
  PSEditableListController::viewDidLoad();
  setEditable(true);
  setAllowsSelectionDuringEditing(true);
  reloadContents();
  updateSyncProgress();
  // What the pane shows comes from the service: ask it now; its answer posts what changed.
  sync().refresh();
}

// Puts together the rows held at the moment; it requests nothing itself. The playlist and album
// group must stay the last section, as tableViewCanEditRowAtIndexPath allows editing in the last
// section alone.
ps::PSSpecifierArray ZMVazudaSyncedMusicController::loadSpecifiers() {
  auto footer = ps::PSSpecifier::emptyGroupSpecifier();
  footer->setIdentifier("SYNC_SETTINGS_FOOTER");
  footer->setProperty(ps::PSFooterTextGroupKey, text("SYNC_SETTINGS_FOOTER_DESCRIPTION"));
  ps::PSSpecifierArray rows{footer};
  for (auto& row : recommendationsGroup()) rows.push_back(row);
  auto group = ps::PSSpecifier::groupSpecifierWithName(text("PLAYLIST_ALBUM_SECTION_TITLE"));
  group->setIdentifier("PLAYLIST_ALBUM_SECTION_TITLE");
  rows.push_back(group);
  rows.push_back(addMusicSpecifier());
  for (auto& row : playlistSpecifiers_) rows.push_back(row);
  for (auto& row : albumSpecifiers_) rows.push_back(row);
  return rows;
}

ps::PSSpecifierArray ZMVazudaSyncedMusicController::recommendationsGroup() {
  const auto state = sync().state();
  // The spinner stands for suggestions that may still come: it shows while the status is not 2 and
  // nothing is cached. With neither rows nor spinner the whole group is dropped, so no heading
  // stands over an empty section.
  const bool spinner = state.subscriptionStatus != 2 && !state.hasCachedRecommendations;
  ps::PSSpecifierArray rows;
  if (recommendationSpecifiers_.empty() && !spinner) return rows;
  auto group = ps::PSSpecifier::groupSpecifierWithName(text("SUGGESTIONS_SECTION_TITLE"));
  group->setIdentifier("SUGGESTIONS_SECTION_TITLE");
  rows.push_back(group);
  for (auto& row : recommendationSpecifiers_) rows.push_back(row);
  if (spinner) {
    auto spin = ps::PSSpecifier::preferenceSpecifierNamed("", {}, "", "", "", ps::PSSpinnerCell);
    spin->setIdentifier("SUGGESTIONS_SPINNER");
    rows.push_back(spin);
  }
  return rows;
}

// Shared builder for suggestions, playlists and albums. The model value matters beyond display: an
// integer there makes the row editable and is the ID that deletion unpins, so suggestions pass an
// empty one.
std::shared_ptr<ps::PSSpecifier> ZMVazudaSyncedMusicController::mediaRow(const std::string& identifier,
                                                                         const std::string& title,
                                                                         const std::string& subtitle,
                                                                         const std::string& artwork, Value model,
                                                                         bool showSwitch, Value quotaReference) {
  auto self = std::dynamic_pointer_cast<ZMVazudaSyncedMusicController>(shared_from_this());
  auto row = ps::PSSpecifier::preferenceSpecifierNamed(title, self, "", "", "", ps::PSTitleValueCell);
  row->setIdentifier(identifier);
  row->setProperty(ZMBUISpecifierTitleKey, Value(title));
  if (!subtitle.empty()) row->setProperty(ZMBUISpecifierSubtitleKey, Value(subtitle));
  row->setProperty(ZMBUISpecifierArtworkCatalogKey, Value(artwork));
  row->setProperty(ZMBUISpecifierPlaceholderImageKey, Value(kPlaceholderImage));
  row->setProperty(ZMBUISpecifierModelObjectKey, std::move(model));
  row->setProperty(ZMBUISpecifierShouldShowSwitchKey, Value(showSwitch));
  row->setProperty(ps::PSTableCellHeightKey, Value(64));
  bool over = false;
  // Reads the list fetchQuotaInfo left behind, so the mark is fixed when the row is built and a
  // later quota change needs new rows. Suggestions pass an empty reference and so are not marked.
  if (overQuota_ && quotaReference.asInt64()) {
    over = std::find(overQuota_->begin(), overQuota_->end(), *quotaReference.asInt64()) != overQuota_->end();
  }
  row->setProperty(ZMBUISpecifierShouldShowExclamationIconKey, Value(over));
  if (over) row->setProperty(ZMBUISpecifierIconActionStringKey, Value("_showSyncStorageWarning"));
  return row;
}

std::shared_ptr<ps::PSSpecifier> ZMVazudaSyncedMusicController::addMusicSpecifier() {
  // Made once and kept, because other methods recognise this row by comparing pointers with
  // addMusic_. A fresh row on each load would break those checks for any older row still in the
  // table.
  if (addMusic_) return addMusic_;
  std::weak_ptr<ZMVazudaSyncedMusicController> weak =
      std::dynamic_pointer_cast<ZMVazudaSyncedMusicController>(shared_from_this());
  addMusic_ = ps::PSSpecifier::preferenceSpecifierNamed(text("ADD_MUSIC_TITLE"), weak, "", "", "", ps::PSButtonCell);
  // The localized title doubles as identifier; the picker callback uses the same text as its
  // default scroll target.
  addMusic_->setIdentifier(text("ADD_MUSIC_TITLE"));
  addMusic_->setProperty(ZMBUISpecifierTitleKey, Value(text("ADD_MUSIC_TITLE")));
  addMusic_->setProperty(ZMBUISpecifierPlaceholderImageKey, Value(kAddMusicImage));
  addMusic_->setProperty(ZMBUISpecifierShouldShowSwitchKey, Value(false));
  addMusic_->setProperty(ps::PSTableCellHeightKey, Value(64));
  // The pane owns this row through addMusic_, so a strong pointer in the action would tie the two
  // in a cycle and neither would be freed.
  addMusic_->setButtonAction([weak](ps::PSSpecifier&) {
    if (auto pane = weak.lock()) pane->addMusicAction();
  });
  return addMusic_;
}

// The quota list comes first because mediaRow reads it for each row the later answers build. The
// edit button goes by the service's pins, so it is right before those rows arrive.
void ZMVazudaSyncedMusicController::reloadContents() {
  fetchQuotaInfo();
  requestRecommendations();
  requestPlaylists();
  requestAlbums();
  showEditButton(hasAlbumsOrPlaylists(), false);
}

void ZMVazudaSyncedMusicController::fetchQuotaInfo() {
  const auto state = sync().state();
  overQuota_ = ZMOverQuotaReferences(state.musicContainers);
  musicLog().log("Over quota list has %zu items; want %llu, selected %lld, syncLimit %llu",
                 overQuota_ ? overQuota_->size() : 0, static_cast<unsigned long long>(state.nominatedSongsSize),
                 static_cast<long long>(state.addedSongsSize),
                 static_cast<unsigned long long>(state.musicStorageLimitInBytes));
}

// Replaces the suggestions as a whole when the answer arrives on the main queue. The pane is held
// weakly, so an answer for a closed pane is dropped.
void ZMVazudaSyncedMusicController::requestRecommendations() {
  std::weak_ptr<ZMVazudaSyncedMusicController> weak =
      std::dynamic_pointer_cast<ZMVazudaSyncedMusicController>(shared_from_this());
  sync().fetchRecommendations(platform::dispatch::Queue::main(), [weak](std::vector<media::ZMSRecommendation> found) {
    auto pane = weak.lock();
    if (!pane) return;
    pane->recommendations_.clear();
    pane->recommendationSpecifiers_.clear();
    for (auto& recommendation : found) {
      // One shared object stands behind the stored list, the getter and the setter, so a flipped
      // switch reads back its new value at once. The setter saves just this one suggestion.
      auto kept = std::make_shared<media::ZMSRecommendation>(std::move(recommendation));
      pane->recommendations_.push_back(kept);
      auto row = pane->mediaRow("suggestion." + kept->identifier, kept->title, kept->subtitle,
                                "suggestion:" + kept->identifier, Value(), true, Value());
      row->setProperty(ZMBSpecifierRecommendationKey, Value(kept->identifier));
      row->setCellType(ps::PSSwitchCell);
      row->setGetter([kept](const ps::PSSpecifier&) { return Value(kept->selected); });
      row->setSetter([kept](const Value& value, ps::PSSpecifier&) {
        kept->selected = value.boolValue();
        sync().persistRecommendationsSelections({*kept});
      });
      pane->recommendationSpecifiers_.push_back(row);
    }
    pane->reloadSpecifiers();
  });
}

void ZMVazudaSyncedMusicController::requestPlaylists() {
  std::vector<std::int64_t> ids = sync().pinnedPlaylists();
  if (const auto workout = sync().workoutPlaylistID(); workout != 0) {
    // Taken out before it is put in front, so that a workout playlist that is also pinned appears
    // once: pins {7, 9} with workout 9 give {9, 7}.
    ids.erase(std::remove(ids.begin(), ids.end(), workout), ids.end());
    ids.insert(ids.begin(), workout);
  }
  if (ids.empty()) return;
  auto self = std::dynamic_pointer_cast<ZMVazudaSyncedMusicController>(shared_from_this());
  media::ZMMediaLibrary::shared().requestPlaylists(ids, [self](platform::Result<std::vector<media::MPModelPlaylist>> found) {
    // On failure the rows from the last good answer stay as they are.
    if (!found) {
      musicLog().error("Requesting playlists failed with error: %{public}@", found.error().description());
      return;
    }
    auto playlists = *found;
    // Row building and the swap of playlistSpecifiers_ happen on the main queue, where the table
    // reads them, whichever queue the library answers on. The captured self keeps the pane alive
    // until then.
    platform::dispatch::Queue::main()->async([self, playlists] {
      ps::PSSpecifierArray rows;
      for (const auto& p : playlists) {
        const std::string subtitle = p.curatorName.empty() ? std::string() : format(text("PLAYLIST_SUBTITLE"), {p.curatorName});
        // A playlist without artwork of its own gets a 2x2 tiled catalog name instead. The ID is
        // passed twice, as the model for editing and as the quota reference.
        rows.push_back(self->mediaRow(playlistID(p.persistentID), p.name, subtitle,
                                      (p.hasArtwork ? "playlist:" : "tiled:2x2:") + std::to_string(p.persistentID),
                                      Value(p.persistentID), false, Value(p.persistentID)));
      }
      self->playlistSpecifiers_ = rows;
      self->reloadSpecifiers();
    });
  });
}

// Works as requestPlaylists does, without the workout step. The two answers may come in either
// order, since each fills its own list and reloads on its own.
void ZMVazudaSyncedMusicController::requestAlbums() {
  std::vector<std::int64_t> ids = sync().pinnedAlbums();
  if (ids.empty()) return;
  auto self = std::dynamic_pointer_cast<ZMVazudaSyncedMusicController>(shared_from_this());
  media::ZMMediaLibrary::shared().requestAlbums(ids, [self](platform::Result<std::vector<media::MPModelAlbum>> found) {
    if (!found) {
      musicLog().error("Requesting albums failed with error: %{public}@", found.error().description());
      return;
    }
    auto albums = *found;
    platform::dispatch::Queue::main()->async([self, albums] {
      ps::PSSpecifierArray rows;
      for (const auto& a : albums) {
        const std::string subtitle = a.artistName.empty() ? std::string() : format(text("ALBUM_SUBTITLE"), {a.artistName});
        rows.push_back(self->mediaRow(albumID(a.persistentID), a.title, subtitle, "album:" + std::to_string(a.persistentID),
                                      Value(a.persistentID), false, Value(a.persistentID)));
      }
      self->albumSpecifiers_ = rows;
      self->reloadSpecifiers();
    });
  });
}

// Asks the service rather than the row lists, which may still be waiting for the library. The
// workout playlist counts too, even when it is not among the pins.
bool ZMVazudaSyncedMusicController::hasAlbumsOrPlaylists() const {
  return !sync().pinnedAlbums().empty() || !sync().pinnedPlaylists().empty() || sync().workoutPlaylistID() != 0;
}

// Any state but 0 gives the banner its text and full opacity; the bar is added in state 3 alone.
void ZMVazudaSyncedMusicController::updateSyncProgress() {
  const auto progress = sync().state().progress;
  const bool busy = progress.syncState != 0;
  bannerText_ = busy ? text("SYNC_STATUS_PROGRESS_TITLE") : std::string();
  bannerBar_ = progress.syncState == 3;
  bannerAlpha_ = busy ? 1 : 0;
}

void ZMVazudaSyncedMusicController::setEditing(bool editing, bool animated) {
  // Stops repeated calls, so the scroll below happens when editing really starts and not on each
  // call.
  if (editing == isEditing()) return;
  PSEditableListController::setEditing(editing, animated);
  if (editing) scrollToSpecifierWithID("PLAYLIST_ALBUM_SECTION_TITLE", animated);
}

std::optional<ui::NSIndexPath> ZMVazudaSyncedMusicController::tableViewWillSelectRowAtIndexPath(ui::UITableView& table,
                                                                                               ui::NSIndexPath path) {
  auto row = specifierAtIndexPath(path);
  // A tap on the add row during editing ends the editing first, and then the selection goes on as
  // usual.
  if (isEditing() && row && row == addMusic_) setEditing(false, true);
  return PSEditableListController::tableViewWillSelectRowAtIndexPath(table, path);
}

// The last section also holds the group row and the add row, so those are refused by themselves.
// The final check wants an integer model, the ID without which performDeletionActionForSpecifier
// can do nothing.
bool ZMVazudaSyncedMusicController::tableViewCanEditRowAtIndexPath(ui::UITableView& table, ui::NSIndexPath path) {
  auto row = specifierAtIndexPath(path);
  if (!row || row == addMusic_ || row->isGroup()) return false;
  if (path.section != numberOfSectionsInTableView(table) - 1) return false;
  return row->property(ZMBUISpecifierModelObjectKey).asInt64().has_value();
}

void ZMVazudaSyncedMusicController::removeRow(const std::shared_ptr<ps::PSSpecifier>& row) {
  removeSpecifier(row, true);
  disableEditableAndButtonIfNothingLeftToEdit();
}

// Returns true when the item was unpinned at once, and false when there is no ID or when the
// workout playlist still awaits an answer in the sheet.
bool ZMVazudaSyncedMusicController::performDeletionActionForSpecifier(const std::shared_ptr<ps::PSSpecifier>& row) {
  const auto id = row->property(ZMBUISpecifierModelObjectKey).asInt64();
  if (!id) return false;
  // Playlists and albums both carry a bare number as model, so the identifier settles it: 42 is a
  // playlist if the row is "playlist.42" and an album otherwise.
  const bool playlist = row->identifier() == playlistID(*id);
  if (playlist) {
    playlistSpecifiers_.erase(std::remove(playlistSpecifiers_.begin(), playlistSpecifiers_.end(), row),
                              playlistSpecifiers_.end());
    if (*id == sync().workoutPlaylistID()) {
      std::weak_ptr<ZMVazudaSyncedMusicController> weak =
          std::dynamic_pointer_cast<ZMVazudaSyncedMusicController>(shared_from_this());
      auto sheet = ui::UIAlertController::alertControllerWithTitle(text("SYNC_SETTINGS_WORKOUT_PLAYLIST_DESCRIPTION"),
                                                                   std::nullopt, ui::UIAlertControllerStyle::ActionSheet);
      const std::int64_t workout = *id;
      sheet->addAction(ui::UIAlertAction::actionWithTitle(
          text("SYNC_SETTINGS_WORKOUT_PLAYLIST_REMOVE_ACTION"), ui::UIAlertActionStyle::Destructive,
          [weak, row, workout](ui::UIAlertAction&) {
            auto pane = weak.lock();
            if (!pane) return;
            // Both service calls come before removeRow, whose check for anything left to edit
            // counts the workout ID as well as the pins. The other way round, the last playlist
            // would leave the edit button standing.
            sync().setWorkoutPlaylistID(0);
            sync().unpinPlaylist(workout);
            pane->removeRow(row);
          }));
      sheet->addAction(ui::UIAlertAction::actionWithTitle(text("SYNC_SETTINGS_WORKOUT_PLAYLIST_CANCEL_ACTION"),
                                                          ui::UIAlertActionStyle::Cancel, [weak, row](ui::UIAlertAction&) {
                                                            // The row stays: put it back among the playlists.
                                                            if (auto pane = weak.lock()) {
                                                              // Goes back to the front because requestPlaylists
                                                              // places the workout playlist first.
                                                              pane->playlistSpecifiers_.insert(
                                                                  pane->playlistSpecifiers_.begin(), row);
                                                            }
                                                          }));
      presentViewController(sheet, true);
      return false;
    }
    sync().unpinPlaylist(*id);
  } else {
    albumSpecifiers_.erase(std::remove(albumSpecifiers_.begin(), albumSpecifiers_.end(), row), albumSpecifiers_.end());
    sync().unpinAlbum(*id);
  }
  // Queued, so the check runs after this method has returned true and not in the middle of the
  // deletion. The workout path does not reach this point; removeRow makes the check there.
  platform::dispatch::Queue::main()->async(
      [weak = std::weak_ptr<ZMVazudaSyncedMusicController>(
           std::dynamic_pointer_cast<ZMVazudaSyncedMusicController>(shared_from_this()))] {
        if (auto pane = weak.lock()) pane->disableEditableAndButtonIfNothingLeftToEdit();
      });
  return true;
}

void ZMVazudaSyncedMusicController::disableEditableAndButtonIfNothingLeftToEdit() {
  if (hasAlbumsOrPlaylists()) return;
  setEditing(false, true);
  showEditButton(false, true);
}

// Lets the storage warning appear on top of whatever the pane is presenting already; UIKit does
// not let a controller present a second one beside the first.
std::shared_ptr<ui::UIViewController> ZMVazudaSyncedMusicController::selfOrPresentedViewController() {
  if (auto presented = presentedViewController()) return presented;
  return shared_from_this();
}

void ZMVazudaSyncedMusicController::showSyncStorageWarning() {
  const auto state = sync().state();
  musicLog().log("Showing the storage warning; want %llu, selected %lld, syncLimit %llu",
                 static_cast<unsigned long long>(state.nominatedSongsSize), static_cast<long long>(state.addedSongsSize),
                 static_cast<unsigned long long>(state.musicStorageLimitInBytes));
  selfOrPresentedViewController()->presentViewController(
      okAlert(text("SYNC_SETTINGS_SYNC_STORAGE_LIMIT_TOO_LOW_TITLE"), text("SYNC_SETTINGS_SYNC_STORAGE_LIMIT_TOO_LOW_MESSAGE"),
              text("SYNC_SETTINGS_SYNC_STORAGE_LIMIT_TOO_LOW_OK_ACTION")),
      true);
}

void ZMVazudaSyncedMusicController::addMusicAction() {
  // Goes by the quota list of the last fetchQuotaInfo. While some container is over quota, the
  // warning takes the place of the picker and nothing can be added.
  if (overQuota_ && !overQuota_->empty()) {
    showSyncStorageWarning();
    return;
  }
  picker_ = std::make_shared<media::MPMediaPickerController>(media::MPMediaTypeAnyAudio);
  picker_->setDelegate(std::dynamic_pointer_cast<media::MPMediaPickerControllerDelegate>(shared_from_this()));
  // One whole collection per visit: the callback reads a single grouping from the pick and pins a
  // single album or playlist.
  picker_->picksWholeCollection = true;
  picker_->allowsPickingMultipleItems = false;
  if (auto watch = ps::BPSActiveWatch()) {
    picker_->watchCompatibilityVersion = watch->property(platform::registry::ZRDevicePropertySystemVersion).valueOrNull().stringValue();
  }
  presentViewController(picker_, true);
}

// Used after a pick; a cancel closes the picker without reloading, as nothing has changed. The
// scroll target is set after reloadContents.
void ZMVazudaSyncedMusicController::dismissPicker(const std::string& scrollTarget) {
  dismissViewControllerAnimated(true);
  picker_.reset();
  reloadContents();
  setDesiredVerticalContentOffsetItemNamed(scrollTarget);
}

void ZMVazudaSyncedMusicController::mediaPickerDidPickMediaItems(media::MPMediaPickerController&,
                                                                 const media::MPMediaItemCollection& collection) {
  // Falls back to the add row, so the pane still has a place to scroll to if the pick has no ID,
  // is of an unexpected grouping or its playlist is not found.
  std::string target = text("ADD_MUSIC_TITLE");
  const ZMGrouping grouping = ZMRepresentativeGrouping(collection);
  if (grouping.persistentID) {
    const std::int64_t id = *grouping.persistentID;
    if (grouping.grouping == 1) {
      // Something already pinned is not pinned again, but it still becomes the scroll target, so
      // the user is taken to the existing row.
      if (!sync().isAlbumPinned(id)) sync().pinAlbum(id);
      target = collection.representativeAlbumTitle;
    } else if (grouping.grouping == 6) {
      if (!sync().isPlaylistPinned(id)) sync().pinPlaylist(id);
      if (auto playlist = media::ZMMediaLibrary::shared().playlistWithPersistentID(id)) target = playlist->name;
    } else {
      musicLog().error("Unexpected picked music grouping: %ld", static_cast<long>(grouping.grouping));
    }
  }
  musicLog().log("Picked grouping %ld, persistent ID %lld; dismissing", static_cast<long>(grouping.grouping),
                 static_cast<long long>(grouping.persistentID.value_or(0)));
  dismissPicker(target);
}

void ZMVazudaSyncedMusicController::mediaPickerDidCancel(media::MPMediaPickerController&) {
  dismissViewControllerAnimated(true);
  picker_.reset();
}

// The legacy pane.

ZMVazudaLegacySettingsController::ZMVazudaLegacySettingsController() {
  setTitle(text("SYNC_SETTINGS_ROOT_TITLE"));
  observers_.push_back(ui::NSNotificationCenter::defaultCenter().addObserverForName(
      media::ZMSSyncManagerSyncStateDidChangeNotification, nullptr,
      [this](const ui::NSNotification&) { updateSpecifiersForCurrentSyncState(); }));
  observers_.push_back(ui::NSNotificationCenter::defaultCenter().addObserverForName(
      media::ZMSyncDefaultsSyncSettingsDidChangeNotification, nullptr,
      [this](const ui::NSNotification&) { updateSpecifiersForCurrentSyncState(); }));
}

ZMVazudaLegacySettingsController::~ZMVazudaLegacySettingsController() {
  for (auto token : observers_) ui::NSNotificationCenter::defaultCenter().removeObserver(token);
}

ps::PSSpecifierArray ZMVazudaLegacySettingsController::loadSpecifiers() {
  auto self = std::dynamic_pointer_cast<ZMVazudaLegacySettingsController>(shared_from_this());
  std::weak_ptr<ZMVazudaLegacySettingsController> weak = self;
  playlistGroup_ = ps::PSSpecifier::emptyGroupSpecifier();
  playlistGroup_->setIdentifier("PLAYLIST_GROUP");
  // The detail name has to match the name under which the bundle's entry registers the chooser
  // class; the same holds for the limit row below.
  playlistRow_ = ps::PSSpecifier::preferenceSpecifierNamed("", self, "", "", "ZMVazudaPlaylistChooser", ps::PSLinkListCell);
  playlistRow_->setIdentifier("SYNC_PLAYLIST");
  // The pane keeps this row as a member, hence the weak pointer. The getter asks for the text at
  // each read, so no value has to be stored in the row when the service changes.
  playlistRow_->setGetter([weak](const ps::PSSpecifier&) {
    auto pane = weak.lock();
    return pane ? Value(pane->valueLabelTextForPlaylistSpecifier()) : Value();
  });
  limitGroup_ = ps::PSSpecifier::emptyGroupSpecifier();
  limitGroup_->setIdentifier("LIMIT_GROUP");
  limitRow_ = ps::PSSpecifier::preferenceSpecifierNamed(text("SYNC_SETTINGS_USAGE_LIMIT_CELL_LABEL"), self, "", "",
                                                        "ZMVazudaLimitChooser", ps::PSLinkListCell);
  limitRow_->setIdentifier("STORAGE_LIMIT");
  limitRow_->setGetter([weak](const ps::PSSpecifier&) {
    auto pane = weak.lock();
    return pane ? Value(pane->valueLabelTextForLimitSpecifier()) : Value();
  });
  // These three return early while their group or row is null, so they have to follow the
  // assignments above.
  updatePlaylistSectionFooter();
  updateLimitsSectionFooter();
  updatePlaylistSpecifier();
  return {playlistGroup_, playlistRow_, limitGroup_, limitRow_};
}

// Shows what the service holds now and then asks it to refresh; later changes come in through the
// two observers.
void ZMVazudaLegacySettingsController::viewWillAppear(bool animated) {
  PSListController::viewWillAppear(animated);
  updateSpecifiersForCurrentSyncState();
  sync().refresh();
}

std::string ZMVazudaLegacySettingsController::valueLabelTextForPlaylistSpecifier() {
  const auto state = sync().state();
  // A playlist name needs three things: music in the library, a sync type other than 0, and a
  // playlist that is found and has a name. If one is missing, for instance after the playlist was
  // deleted, the text for no playlist is shown.
  if (media::ZMMediaLibrary::shared().hasMediaOfTypes(media::MPMediaTypeMusic | media::MPMediaTypeMusicVideo) &&
      state.defaults.assetSyncType != 0) {
    if (auto playlist = media::ZMMediaLibrary::shared().playlistWithPersistentID(state.defaults.assetSyncPlaylistPersistentID);
        playlist && !playlist->name.empty()) {
      return playlist->name;
    }
  }
  return text("SYNC_SETTINGS_PLAYLIST_CELL_VALUE_TEXT_NO_PLAYLIST");
}

std::string ZMVazudaLegacySettingsController::titleLabelTextForPlaylistSpecifier() {
  const auto state = sync().state();
  // With sync type 0 the title stays the synced one, even while the service is busy.
  if (state.progress.syncState != 0 && state.defaults.assetSyncType != 0) {
    return text(state.progress.syncState == 1 ? "SYNC_SETTINGS_PLAYLIST_CELL_TITLE_TEXT_SYNC_PENDING"
                                              : "SYNC_SETTINGS_PLAYLIST_CELL_TITLE_TEXT_SYNCING");
  }
  return text("SYNC_SETTINGS_PLAYLIST_CELL_TITLE_TEXT_SYNCED");
}

std::string ZMVazudaLegacySettingsController::valueLabelTextForLimitSpecifier() {
  const auto defaults = sync().state().defaults;
  // Type 1 makes the limit a number of songs; otherwise it is in megabytes and the shift turns it
  // into bytes, so 2048 becomes 2147483648.
  if (defaults.assetSyncLimitType == 1) {
    return format(text("SYNC_SETTINGS_USAGE_LIMIT_TYPE_N_SONGS"), {std::to_string(defaults.assetSyncLimit)});
  }
  return sizeText(defaults.assetSyncLimit << 20);
}

void ZMVazudaLegacySettingsController::updatePlaylistSectionFooter() {
  if (!playlistGroup_) return;
  const auto state = sync().state();
  std::string footer = text("SYNC_SETTINGS_FOOTER_DESCRIPTION");
  if (state.progress.numberOfAssetItemsNeedingDownload > 0 && state.progress.syncState != 0) {
    footer += "\n\n" + text("SYNC_SETTINGS_FOOTER_DESCRIPTION_CLOUD_TRACKS_SUFFIX");
  }
  playlistGroup_->setProperty(ps::PSFooterTextGroupKey, Value(footer));
}

bool ZMVazudaLegacySettingsController::isAvailableDeviceBytesOutOfDate() const {
  return ZMFreeSpaceOutOfDate(bytesRemainingDate_, std::chrono::system_clock::now());
}

void ZMVazudaLegacySettingsController::updateLimitsSectionFooter() {
  if (!limitGroup_) return;
  const auto state = sync().state();
  std::string footer;
  if (state.defaults.assetSyncType == 0) {
    footer = text("SYNC_SETTINGS_FOOTER_NO_PLAYLIST");
  } else {
    // Also true when no size was ever stored, which is what makes the dereference below valid: it
    // is reached only if stale is false.
    const bool stale = isAvailableDeviceBytesOutOfDate() || !bytesRemaining_;
    // A negative figure is raised to 0 before the cast, since an unsigned type would turn it into
    // a huge size or, from a double, into an undefined value.
    const std::string remaining = stale ? "?" : sizeText(static_cast<std::uint64_t>(std::max(0.0, *bytesRemaining_)));
    const std::string used = sizeText(static_cast<std::uint64_t>(std::max<std::int64_t>(0, state.addedSongsSize)));
    const std::string count = std::to_string(state.progress.numberOfAssetItems);
    const std::string key = ZMLimitsFooterKey(state.progress.syncState, stale);
    footer = stale ? format(text(key), {count, used}) : format(text(key), {count, used, remaining});
    if (state.progress.numberOfAssetItemsNeedingDownload > 0) {
      const std::string downloading = format(text("SYNC_SETTINGS_FOOTER_DOWNLOADING"),
                                             {std::to_string(state.progress.numberOfAssetItemsNeedingDownload)});
      // Wraps the finished footer as the second argument. That works because format does not scan
      // inserted text again.
      footer = format(text("SYNC_SETTINGS_FOOTER_DOWNLOADING_SYNCING_COMBINED_%@_%@"), {downloading, footer});
    }
  }
  limitGroup_->setProperty(ps::PSFooterTextGroupKey, Value(footer));
}

// Hands the cell ready texts and numbers as row properties; the table has to reload before they
// show. With 12 songs and 4 synced, the track text gets 5 and 12.
void ZMVazudaLegacySettingsController::updatePlaylistSpecifier() {
  if (!playlistRow_) return;
  const auto progress = sync().state().progress;
  const ZMTrackProgress shown = ZMTrackProgressFor(progress);
  playlistRow_->setProperty(kCellProgressKey, Value(progress.estimatedSyncProgress));
  playlistRow_->setProperty(kCellTrackTextKey, Value(format(text("SYNC_SETTINGS_PLAYLIST_CELL_VALUE_TEXT_SYNC_TRACK_PROGRESS"),
                                                            {std::to_string(shown.currentSong), std::to_string(shown.totalSongs)})));
  playlistRow_->setProperty(kCellPercentageTextKey,
                            Value(format(text("SYNC_SETTINGS_PLAYLIST_CELL_VALUE_TEXT_SYNC_PERCENT"), {std::to_string(shown.percent)})));
  playlistRow_->setProperty(kCellShouldShowProgressKey, Value(shown.showProgress));
  playlistRow_->setProperty(ps::PSTableCellHeightKey, Value(shown.rowHeight));
  playlistRow_->setName(titleLabelTextForPlaylistSpecifier());
}

// Asks the watch for its free space unless a value no older than 480 seconds is at hand or the
// caller wants it anyway. An answer without a usable number changes nothing, so the old value
// simply ages.
void ZMVazudaLegacySettingsController::fetchAvailableDeviceBytesIgnoringCache(bool ignoreCache) {
  if (!ignoreCache && !isAvailableDeviceBytesOutOfDate()) return;
  ++usageRequests_;
  std::weak_ptr<ZMVazudaLegacySettingsController> weak =
      std::dynamic_pointer_cast<ZMVazudaLegacySettingsController>(shared_from_this());
  sync().fetchDeviceUsage(platform::dispatch::Queue::main(), [weak](std::optional<platform::Dictionary> usage) {
    auto pane = weak.lock();
    if (!pane || !usage) return;
    const Value* available = usage->find(media::kAvailableStorageKey);
    if (!available || !available->asDouble()) return;
    pane->bytesRemaining_ = *available->asDouble();
    // Set before the update below, which comes back to this fetch: with a fresh date it returns at
    // once, and the two methods do not call each other forever.
    pane->bytesRemainingDate_ = std::chrono::system_clock::now();
    pane->updateSpecifiersForCurrentSyncState();
  });
}

void ZMVazudaLegacySettingsController::updateSpecifiersForCurrentSyncState() {
  // Called for its effect: the rows must have been loaded, or the updaters below find null members
  // and do nothing.
  specifiers();
  updatePlaylistSectionFooter();
  updateLimitsSectionFooter();
  // Comes after the footer update, so the footer may show the text for unknown space at first; the
  // answer runs this whole method again.
  fetchAvailableDeviceBytesIgnoringCache(false);
  updatePlaylistSpecifier();
  if (table()) table()->reloadData();
}

// The limit chooser.

ZMVazudaLimitChooser::ZMVazudaLimitChooser() : memoryLimitInMB_(sync().state().defaults.assetSyncLimit) {
  setTitle(text("SYNC_SETTINGS_USAGE_LIMIT_TITLE"));
  observers_.push_back(ui::NSNotificationCenter::defaultCenter().addObserverForName(
      media::ZMSyncDefaultsSyncSettingsDidChangeNotification, nullptr, [this](const ui::NSNotification&) {
        // Takes over the service's limit before rebuilding, because loadSpecifiers picks the
        // checked row by comparing with this member.
        memoryLimitInMB_ = sync().state().defaults.assetSyncLimit;
        reloadSpecifiers();
      }));
}

ZMVazudaLimitChooser::~ZMVazudaLimitChooser() {
  for (auto token : observers_) ui::NSNotificationCenter::defaultCenter().removeObserver(token);
}

ps::PSSpecifierArray ZMVazudaLimitChooser::loadSpecifiers() {
  auto group = ps::PSSpecifier::emptyGroupSpecifier();
  group->setIdentifier("MemoryLimitGroupID");
  group->setProperty(ps::PSIsRadioGroupKey, Value(true));
  ps::PSSpecifierArray rows{group};
  for (const auto& limit : kLimitRows) {
    auto row = ps::PSSpecifier::preferenceSpecifierNamed(
        ps::PSFileSizeString(limit.megabytes << 20) + " " +
            format(text("SYNC_SETTINGS_ESTIMATED_SONGS"), {std::to_string(limit.songs)}),
        {}, "", "", "", ps::PSListItemCell);
    // The size in megabytes is the identifier, and tableViewDidSelectRowAtIndexPath parses it back
    // with std::stoull, which throws on text that is not a number. A limit that matches no row
    // leaves the group without a checked one.
    row->setIdentifier(std::to_string(limit.megabytes));
    if (limit.megabytes == memoryLimitInMB_) group->setProperty(ps::PSRadioGroupCheckedSpecifierKey, Value(row->identifier()));
    rows.push_back(row);
  }
  return rows;
}

void ZMVazudaLimitChooser::tableViewDidSelectRowAtIndexPath(ui::UITableView& table, ui::NSIndexPath path) {
  table.deselectRowAtIndexPath(path, false);
  auto row = specifierAtIndexPath(path);
  if (!row || row->isGroup()) return;
  const std::uint64_t megabytes = std::stoull(row->identifier());
  const std::uint64_t bytes = megabytes << 20;
  const auto state = sync().state();
  musicLog().log("Cantelo: Trying to set storage limit to <%llu>, addedSongsSize is <%lli>, nominatedSongsSize is <%llu>",
                 static_cast<unsigned long long>(bytes), static_cast<long long>(state.addedSongsSize),
                 static_cast<unsigned long long>(state.nominatedSongsSize));
  // A limit below what has already been added is refused with an alert, and both the member and
  // the service keep the old one. Choosing 1024 gives 1073741824 bytes, too little if 2 GB are
  // added; an exact fit is accepted.
  if (bytes < static_cast<std::uint64_t>(state.addedSongsSize)) {
    std::weak_ptr<ZMVazudaLimitChooser> weak = std::dynamic_pointer_cast<ZMVazudaLimitChooser>(shared_from_this());
    presentViewController(okAlert(text("SYNC_SETTINGS_NEW_LIMIT_TOO_LOW_TITLE"), text("SYNC_SETTINGS_NEW_LIMIT_TOO_LOW_MESSAGE"),
                                  text("SYNC_SETTINGS_NEW_LIMIT_TOO_LOW_ACTION"),
                                  [weak](ui::UIAlertAction&) {
                                    if (auto chooser = weak.lock()) chooser->dismissViewControllerAnimated(true);
                                  }),
                          true);
    return;
  }
  memoryLimitInMB_ = megabytes;
  sync().setAssetSyncLimit(megabytes, 0);
}

// The playlist chooser.

ZMVazudaPlaylistChooser::ZMVazudaPlaylistChooser() : lastSession_(sync().state().progress.activeSyncSessionIdentifier) {
  setTitle(text("SYNC_SETTINGS_PLAYLIST_PICKER_TITLE"));
  observers_.push_back(ui::NSNotificationCenter::defaultCenter().addObserverForName(
      media::ZMSSyncManagerSyncStateDidChangeNotification, nullptr,
      [this](const ui::NSNotification&) { syncStateDidChange(); }));
}

ZMVazudaPlaylistChooser::~ZMVazudaPlaylistChooser() {
  for (auto token : observers_) ui::NSNotificationCenter::defaultCenter().removeObserver(token);
}

ps::PSSpecifierArray ZMVazudaPlaylistChooser::loadSpecifiers() {
  // Emptied first, since this runs again on each reload and would otherwise append the same
  // playlists twice.
  playlists_.clear();
  auto& library = media::ZMMediaLibrary::shared();
  constexpr std::int64_t kMusicTypes = media::MPMediaTypeMusic | media::MPMediaTypeMusicVideo;
  if (library.hasMediaOfTypes(kMusicTypes)) {
    for (auto& p : library.playlists()) {
      if (p.isFolder || p.isMix || p.isSmartPlaylist || p.isHidden || p.mediaTypes != kMusicTypes) continue;
      playlists_.push_back(std::move(p));
    }
  }
  ps::PSSpecifierArray rows;
  if (!playlists_.empty()) {
    auto group = ps::PSSpecifier::emptyGroupSpecifier();
    group->setIdentifier("PLAYLISTS");
    rows.push_back(group);
    for (const auto& p : playlists_) {
      auto row = ps::PSSpecifier::preferenceSpecifierNamed(p.name, {}, "", "", "", ps::PSListItemCell);
      row->setIdentifier(playlistID(p.persistentID));
      rows.push_back(row);
    }
  }
  // The row for no playlist gets its own group and is added in any case, so syncing can be turned
  // off even when the library offers nothing.
  auto none = ps::PSSpecifier::emptyGroupSpecifier();
  none->setIdentifier("NONE_GROUP");
  rows.push_back(none);
  auto noneRow = ps::PSSpecifier::preferenceSpecifierNamed(text("SYNC_SETTINGS_PLAYLIST_PICKER_NONE"), {}, "", "", "",
                                                           ps::PSListItemCell);
  noneRow->setIdentifier("NONE");
  rows.push_back(noneRow);
  return rows;
}

void ZMVazudaPlaylistChooser::viewWillAppear(bool animated) {
  PSListController::viewWillAppear(animated);
  // Rebuilds on each appearance to pick up library changes; the one observer here listens to the
  // sync state.
  reloadSpecifiers();
}

std::string ZMVazudaPlaylistChooser::syncStatusText() const {
  const auto progress = sync().state().progress;
  // waiting_ is checked before state 0 for the moment right after a tap: the service may still
  // report the old sync as done, and the new playlist would be shown as synced.
  if (progress.syncState == 1 || waiting_) return text("SYNC_SETTINGS_PLAYLIST_SYNC_STATUS_SYNC_PENDING");
  if (progress.syncState == 0) return text("SYNC_SETTINGS_PLAYLIST_SYNC_STATUS_SYNCED");
  // State 2 or an unknown estimate gives the text without a number, which also keeps NaN away from
  // the cast below.
  if (progress.syncState == 2 || std::isnan(progress.estimatedSyncProgress)) {
    return text("SYNC_SETTINGS_PLAYLIST_SYNC_STATUS_INDETERMINATE_SYNCING");
  }
  const double p = std::max(0.0, progress.estimatedSyncProgress);
  return format(text("SYNC_SETTINGS_PLAYLIST_SYNC_STATUS_SYNCING"), {std::to_string(static_cast<std::uint64_t>(p * 100))});
}

// The base class makes the cell; the check mark and the status are then set from the service. Both
// are set on unchecked rows too, as a reused cell may still carry them from another row.
std::shared_ptr<ui::UITableViewCell> ZMVazudaPlaylistChooser::tableViewCellForRowAtIndexPath(ui::UITableView& table,
                                                                                            ui::NSIndexPath path) {
  auto cell = PSListController::tableViewCellForRowAtIndexPath(table, path);
  auto row = specifierAtIndexPath(path);
  auto list = std::dynamic_pointer_cast<ps::PSTableCell>(cell);
  if (!list || !row) return cell;
  const auto defaults = sync().state().defaults;
  bool checked = false;
  if (row->identifier() == "NONE") {
    checked = defaults.assetSyncType == 0;
  } else {
    checked = defaults.assetSyncType == 1 && row->identifier() == playlistID(defaults.assetSyncPlaylistPersistentID);
  }
  list->setChecked(checked);
  if (auto* detail = list->valueLabel()) detail->setText(checked && row->identifier() != "NONE" ? syncStatusText() : "");
  return cell;
}

void ZMVazudaPlaylistChooser::tableViewDidSelectRowAtIndexPath(ui::UITableView& table, ui::NSIndexPath path) {
  auto row = specifierAtIndexPath(path);
  if (!row || row->isGroup()) return;
  const auto defaults = sync().state().defaults;
  bool wrote = false;
  if (row->identifier() == "NONE") {
    sync().setAssetSyncType(0);
    sync().setAssetSyncPlaylistPersistentID(0);
    wrote = true;
  } else {
    const std::int64_t id = std::stoll(row->identifier().substr(std::string("playlist.").size()));
    // Tapping the playlist that is already chosen writes nothing and does not start a new wait.
    if (!(defaults.assetSyncType == 1 && defaults.assetSyncPlaylistPersistentID == id)) {
      // Set before the loop over the cells, so that syncStatusText gives the pending text for the
      // tapped row right away.
      waiting_ = true;
      sync().setAssetSyncType(1);
      sync().setAssetSyncPlaylistPersistentID(id);
      wrote = true;
    }
  }
  // Moves the check mark on the visible cells without waiting for the service. Rows off screen get
  // theirs from tableViewCellForRowAtIndexPath when they scroll in.
  for (const auto& cell : table.visibleCells()) {
    auto list = std::dynamic_pointer_cast<ps::PSTableCell>(cell);
    if (!list || !list->specifier()) continue;
    const bool tapped = list->specifier() == row;
    list->setChecked(tapped);
    if (auto* detail = list->valueLabel()) detail->setText(tapped && row->identifier() != "NONE" ? syncStatusText() : "");
  }
  table.deselectRowAtIndexPath(path, true);
  if (wrote) sync().invalidateCache();
}

void ZMVazudaPlaylistChooser::syncStateDidChange() {
  const std::string session = sync().state().progress.activeSyncSessionIdentifier;
  // A new session identifier shows that the service has moved on from the sync that ran at the
  // tap, so the wait ends. Progress within the same session, say from 0.4 to 0.5 of the old
  // playlist, leaves the pending text in place.
  if (!lastSession_ || *lastSession_ != session) waiting_ = false;
  lastSession_ = session;
  reloadSpecifiers();
}

}  // namespace cantelo
