// What a circular bottom-bar button shows for a bottom-bar action and a call state: its
// title, icon and circle colour, from one fixed table. The keypad's call button is action
// 1; the other actions are the call screen's vocabulary for any host of such buttons.
//
// Contract:
// - make() gives no configuration for the actions the table leaves unconfigured (6, 7, 8,
//   10, 11, 17, 22, 23); a value outside 1...23 gives one with no title, icon or colour.
// - The call state picks the voice-over-IP variants: 1 voice-over-IP calls, 2 telephony
//   only (the default), 3 telephony to end or hold with a voice-over-IP call to accept, 4
//   the reverse. A pair the table draws no icon for has none.
// - A configuration never changes once made.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/ui/Graphics.h"
#include "platform/ui/View.h"

namespace dralven {

// A view's bottom-bar action is its tag.
inline std::int64_t PHBottomBarAction(const platform::ui::UIView& view) { return view.tag(); }
inline void PHSetBottomBarAction(platform::ui::UIView& view, std::int64_t action) { view.setTag(static_cast<long>(action)); }

class PHBottomBarButtonConfiguration {
 public:
  static std::optional<PHBottomBarButtonConfiguration> make(std::int64_t action, double diameter, std::int64_t callState);
  static std::optional<PHBottomBarButtonConfiguration> make(std::int64_t action) { return make(action, defaultWidth(), 2); }

  std::int64_t action() const { return action_; }
  std::int64_t callState() const { return callState_; }
  double diameter() const { return diameter_; }
  const std::optional<std::string>& title() const { return title_; }
  // The image name the icon was made from ("" none), and the icon itself: nothing when
  // there is no name or no image of that name.
  const std::string& iconName() const { return iconName_; }
  std::shared_ptr<platform::ui::UIImage> icon() const { return icon_; }
  std::shared_ptr<platform::ui::UIImage> selectedIcon() const { return nullptr; }
  const std::optional<platform::ui::UIColor>& backgroundColor() const { return background_; }

  static double defaultHeight() { return 72; }
  static double defaultWidth() { return defaultHeight(); }
  static double smallHeight();
  static double smallWidth() { return smallHeight(); }
  static platform::ui::UIColor systemTintColor() { return platform::ui::UIColor::systemGreenColor(); }
  static platform::ui::UIColor voipTintColor() { return {52 / 255.0, 120 / 255.0, 246 / 255.0, 1}; }
  // White for the normal state, black for the selected one, nothing for any other.
  static std::optional<platform::ui::UIColor> imageColorForState(unsigned state);
  // The flat white glyph of the mute (15) and audio-route (16) actions and of ending a
  // voice-over-IP call (9 in call state 1); nothing for every other pair.
  static std::shared_ptr<platform::ui::UIImage> imageForAction(std::int64_t action, std::int64_t callState);
  static std::string imageNameForAction(std::int64_t action, std::int64_t callState);

 private:
  PHBottomBarButtonConfiguration() = default;
  std::int64_t action_ = 0, callState_ = 2;
  double diameter_ = 0;
  std::optional<std::string> title_;
  std::string iconName_;
  std::shared_ptr<platform::ui::UIImage> icon_;
  std::optional<platform::ui::UIColor> background_;
};

// The "BottomBar" table's text of a key.
std::string PHBottomBarLocalizedString(const std::string& key);

}  // namespace dralven
