/*
 * Shows a radio list of the music library's playlists plus a "none" row, and stores the picked
 * playlist as the workout playlist of the music sync selections. The persisted choice lives in
 * ZMSMusicSync; selectedPlaylistId_ is this pane's copy, which loadSpecifiers uses to place the
 * tick. Three paths lead to a reload: the playlists arriving after viewDidLoad, a tap on a row,
 * and a preferences notification. Each updates its member first and reloads second, since the rows
 * are built from those members.
 */
#include "bundles/settings-panes/Moventa/MusicAutostartPane.h"

#include "bundles/settings-panes/Moventa/MoventaPane.h"
#include "platform/dispatch/Queue.h"
#include "platform/log/Log.h"
#include "platform/media/musicsync/ZMMediaLibrary.h"
#include "platform/media/musicsync/ZMSMusicSync.h"
#include "platform/notify/Notify.h"

namespace moventa {

namespace ps = platform::settings;
namespace media = platform::media;
using platform::Value;

namespace {

const platform::log::Logger& logger() { return platform::log::Logger::get("com.orvek.healthd", "workouts"); }

// Turns the stored number into an optional: ids of 0 or less mean no playlist, so 0 and -1 both
// give nullopt while 42 gives 42. The tap handler does the reverse by storing 0 for none.
std::optional<std::int64_t> chosenPlaylist() {
  const std::int64_t id = media::ZMSMusicSync::shared().workoutPlaylistID();
  return id > 0 ? std::optional(id) : std::nullopt;
}

std::string text(const std::optional<std::int64_t>& id) { return id ? std::to_string(*id) : std::string("(null)"); }

}  // namespace

std::string HPRFKestrowMusicViewController::selectedMusicViewString() {
  return moventa::text(chosenPlaylist() ? "MUSIC_ENABLED" : "MUSIC_NONE");
}

HPRFKestrowMusicViewController::HPRFKestrowMusicViewController() : selectedPlaylistId_(chosenPlaylist()) {
  setTitle(moventa::text("MUSIC_AUTOSTART_TITLE"));
  // The handler captures this, so the destructor cancels the registration. The token is kept only
  // on an Ok status; otherwise it stays -1 and the destructor has nothing to cancel.
  auto registration = platform::notify::registerDispatch(kKestrowPreferencesChangedNotification, platform::dispatch::Queue::main(),
                                                         [this](platform::notify::Token) { workoutPlaylistMayHaveChanged(); });
  if (registration.status == platform::notify::StatusCode::Ok) token_ = registration.token;
}

HPRFKestrowMusicViewController::~HPRFKestrowMusicViewController() {
  if (token_ >= 0) platform::notify::cancel(token_);
}

void HPRFKestrowMusicViewController::viewDidLoad() {
  PSListController::viewDidLoad();
  // Only a weak reference goes into the queued work, so a pane closed while the library is being
  // read is not kept alive by it.
  std::weak_ptr<HPRFKestrowMusicViewController> weak =
      std::dynamic_pointer_cast<HPRFKestrowMusicViewController>(shared_from_this());
  auto& library = media::ZMMediaLibrary::shared();
  // Playlists are read on the library's own queue, then moved to the main queue, where the pane's
  // members are changed.
  library.queue()->async([weak, &library] {
    // Newest added first: the library keeps its playlists in the order they were added.
    auto playlists = library.playlists();
    platform::dispatch::Queue::main()->async([weak, playlists = std::move(playlists)] {
      auto pane = weak.lock();
      if (!pane) return;
      ps::PSSpecifierArray rows;
      // Walking backwards turns the order added into newest first: playlists added as A, B, C are
      // listed C, B, A.
      for (auto it = playlists.rbegin(); it != playlists.rend(); ++it) {
        auto row = std::make_shared<ps::PSSpecifier>(it->name, ps::PSListItemCell);
        row->setIdentifier(std::to_string(it->persistentID));
        row->setProperty(kPlaylistPropertyID, Value(it->persistentID));
        rows.push_back(row);
      }
      // From here on the optional is set, even when the library has no playlists and the array is
      // empty.
      pane->userPlaylistSpecifiers_ = std::move(rows);
      pane->reloadSpecifiers();
    });
  });
}

ps::PSSpecifierArray HPRFKestrowMusicViewController::loadSpecifiers() {
  ps::PSSpecifierArray rows;
  auto autostart = ps::PSSpecifier::emptyGroupSpecifier();
  autostart->setIdentifier(HPRFMoventaMusicViewGroupID);
  autostart->setProperty(ps::PSIsRadioGroupKey, Value(true));
  auto none = std::make_shared<ps::PSSpecifier>(moventa::text("MUSIC_NONE"), ps::PSListItemCell);
  none->setIdentifier(HPRFMoventaMusicViewNoneAutostartID);
  auto playlists = ps::PSSpecifier::groupSpecifierWithName(moventa::text("PLAYLISTS"));
  playlists->setIdentifier(HPRFMoventaMusicViewPlaylistGroupID);
  playlists->setProperty(ps::PSIsRadioGroupKey, Value(true));
  rows = {autostart, none, playlists};
  if (userPlaylistSpecifiers_) rows.insert(rows.end(), userPlaylistSpecifiers_->begin(), userPlaylistSpecifiers_->end());
  std::shared_ptr<ps::PSSpecifier> ticked;
  if (selectedPlaylistId_) {
    // A playlist no longer in the library (or not listed yet) ticks nothing.
    for (const auto& row : rows) {
      // The id is compared as text because identifiers are strings. Requiring the playlist
      // property limits the match to rows built from the library, leaving out the two groups and
      // the none row.
      if (row->identifier() == std::to_string(*selectedPlaylistId_) && row->hasProperty(kPlaylistPropertyID)) ticked = row;
    }
    // Just one of the two radio groups is given a checked row. With no match the weak pointer is
    // empty.
    playlists->setObject(ps::PSRadioGroupCheckedSpecifierKey, std::weak_ptr<ps::PSSpecifier>(ticked));
  } else {
    autostart->setObject(ps::PSRadioGroupCheckedSpecifierKey, std::weak_ptr<ps::PSSpecifier>(none));
  }
  return rows;
}

void HPRFKestrowMusicViewController::tableViewDidSelectRowAtIndexPath(platform::ui::UITableView& table,
                                                                       platform::ui::NSIndexPath path) {
  auto row = specifierAtIndexPath(path);
  // Other rows go straight to the base class call below, which runs for the handled rows too.
  if (row && (row->identifier() == HPRFMoventaMusicViewNoneAutostartID || row->hasProperty(kPlaylistPropertyID))) {
    std::optional<std::int64_t> chosen;
    if (row->hasProperty(kPlaylistPropertyID)) chosen = row->property(kPlaylistPropertyID).int64Value();
    media::ZMSMusicSync::shared().setWorkoutPlaylistID(chosen.value_or(0));
    logger().log("[workoutmusic] Set playlist persistent ID %s to sync", text(chosen).c_str());
    // Updating the copy before the reload moves the tick at once, and a later notification
    // carrying the same id then finds nothing to change.
    selectedPlaylistId_ = chosen;
    reloadSpecifiers();
    // The parent list has a row for this pane, which is reloaded so that it can show the new
    // choice.
    if (auto parent = std::dynamic_pointer_cast<ps::PSListController>(parentController()); parent && specifier()) {
      parent->reloadSpecifier(specifier());
    }
  }
  PSListController::tableViewDidSelectRowAtIndexPath(table, path);
}

void HPRFKestrowMusicViewController::workoutPlaylistMayHaveChanged() {
  const auto before = selectedPlaylistId_;
  const auto now = chosenPlaylist();
  logger().log("[workoutmusic] Workout playlist may have changed. Old ID: %s, new ID: %s", text(before).c_str(),
               text(now).c_str());
  // Only two equal ids end here. Going from 7 to none, from none to 7 or from 7 to 9 takes the new
  // value and rebuilds the rows.
  if (before && now && *before == *now) return;
  selectedPlaylistId_ = now;
  reloadSpecifiers();
}

}  // namespace moventa
