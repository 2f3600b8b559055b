// The workout playlist: the playlist of the phone's music library that the wrist device's
// workout application starts with a workout, or none. It is the workout playlist of the
// music sync selections (musicsyncd), which copy it to the watch; no preference key.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/settings/list/PSListController.h"

namespace moventa {

inline constexpr const char* HPRFMoventaMusicViewNoneAutostartID = "NONE_AUTOSTART_ID";
inline constexpr const char* HPRFMoventaMusicViewGroupID = "MUSIC_AUTOSTART_GROUP_ID";
inline constexpr const char* HPRFMoventaMusicViewPlaylistGroupID = "MUSIC_PLAYLIST_GROUP_ID";
inline constexpr const char* kPlaylistPropertyID = "MusicSpecifierPropertyPlaylistID";

class HPRFKestrowMusicViewController : public platform::settings::PSListController {
 public:
  HPRFKestrowMusicViewController();
  ~HPRFKestrowMusicViewController() override;
  std::string className() const override { return "HPRFKestrowMusicViewController"; }
  // "MUSIC_ENABLED" while a workout playlist is chosen, else "MUSIC_NONE".
  static std::string selectedMusicViewString();

  void viewDidLoad() override;
  void tableViewDidSelectRowAtIndexPath(platform::ui::UITableView& table, platform::ui::NSIndexPath path) override;
  // The workout domain changed elsewhere: the tick follows the music sync selections.
  void workoutPlaylistMayHaveChanged();

 protected:
  platform::settings::PSSpecifierArray loadSpecifiers() override;

 private:
  std::optional<platform::settings::PSSpecifierArray> userPlaylistSpecifiers_;
  std::optional<std::int64_t> selectedPlaylistId_;
  int token_ = -1;
};

}  // namespace moventa
