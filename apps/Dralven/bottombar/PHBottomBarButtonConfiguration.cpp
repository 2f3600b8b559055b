/*
 * Turns a bottom-bar action and a call state into the title, glyph and circle colour of a button.
 * make() fills a fresh configuration through one switch, whose rows go through a local helper that
 * localizes the title, keeps the icon name and loads the image from that same name. The glyph
 * names of actions 15 and 16 come from imageNameForAction(), which imageForAction() uses too. An
 * image that is not found leaves a null icon and the rest of the configuration intact.
 */
#include "apps/Dralven/bottombar/PHBottomBarButtonConfiguration.h"

#include <map>

#include "apps/Dralven/common/PHUIConfiguration.h"
#include "apps/Dralven/voicemail/message/DVStringTables.h"
#include "platform/ui/UIButton.h"

namespace dralven {

namespace ui = platform::ui;

namespace {

enum class IconColour { White, AsDrawn, Red };

// An empty name and a name without an image both give null, so the rows of make() can pass either
// without a check. AsDrawn skips the tint, which would replace the image's own colours with a
// single one.
std::shared_ptr<ui::UIImage> iconOf(const std::string& name, IconColour colour) {
  if (name.empty()) return nullptr;
  auto image = PHImageNamed(name);
  if (!image) return nullptr;
  switch (colour) {
    case IconColour::White: return image->imageWithTintColor(ui::UIColor::whiteColor());
    case IconColour::Red: return image->imageWithTintColor(ui::UIColor::systemRedColor());
    case IconColour::AsDrawn: break;
  }
  return image;
}

// The voice-over-IP variant of the accepting side (call states 1 and 3) or of the ending
// side (1 and 4).
bool acceptsVoip(std::int64_t callState) { return callState == 1 || callState == 3; }

// The 0.4 alpha lets what lies beneath the circle show through; actions 13 to 16 use it.
const ui::UIColor kTranslucentWhite{1, 1, 1, 0.4};

}  // namespace

std::string PHBottomBarLocalizedString(const std::string& key) {
  // The defaults, should the table lack a key; a key never shows in a button's place.
  static const std::map<std::string, std::string> defaults = {
      {"ACCEPT", "Accept"},
      {"END_+_ACCEPT", "End & Accept"},
      {"ENDHOLD_+_ACCEPT", "End Held & Accept"},
      {"HOLD_+_ACCEPT", "Hold & Accept"},
      {"DECLINE", "Decline"},
      {"CALL_BACK", "Call Back"},
      {"CANCEL", "Cancel"},
      {"SEND_TO_VOICEMAL", "Voicemail"},
      {"LEAVE_A_MESSAGE", "Leave a Message"},
  };
  // A key missing from the defaults as well falls back to an empty text, so a new title key in
  // make() needs its entry above.
  const auto it = defaults.find(key);
  return DVLocalizedString(key, "BottomBar", it == defaults.end() ? std::string() : it->second);
}

double PHBottomBarButtonConfiguration::smallHeight() {
  // The test is for a spacing of exactly 5; any other spacing, larger or smaller, gives 47.
  return PHUIConfiguration::metrics().inCallBottomBarSpacing == 5 ? 55 : 47;
}

std::optional<ui::UIColor> PHBottomBarButtonConfiguration::imageColorForState(unsigned state) {
  // The state is compared as a whole, not bit by bit, so selected combined with another flag gets
  // no colour.
  if (state == ui::UIControlStateNormal) return ui::UIColor::whiteColor();
  if (state == ui::UIControlStateSelected) return ui::UIColor::blackColor();
  return std::nullopt;
}

std::string PHBottomBarButtonConfiguration::imageNameForAction(std::int64_t action, std::int64_t callState) {
  // Action 9 has a name here in call state 1 only. In call state 2 imageForAction() therefore
  // gives null for it, while make() still shows "phone_end".
  if (action == 9 && callState == 1) return "end_call_voip";
  if (action == 15) return "icon-mute-small";
  // The route to display names no device model here, so the Bluetooth route's glyph stands.
  if (action == 16) return "audio-route-bluetooth";
  return "";
}

std::shared_ptr<ui::UIImage> PHBottomBarButtonConfiguration::imageForAction(std::int64_t action, std::int64_t callState) {
  return iconOf(imageNameForAction(action, callState), IconColour::White);
}

std::optional<PHBottomBarButtonConfiguration> PHBottomBarButtonConfiguration::make(std::int64_t action, double diameter, std::int64_t callState) {
  PHBottomBarButtonConfiguration c;
  c.action_ = action;
  c.diameter_ = diameter;
  c.callState_ = callState;
  // A null titleKey leaves the title unset, which is not the same as an empty title. The icon is
  // loaded from iconName_ because the parameter has been moved from by then.
  auto set = [&c](const char* titleKey, std::string icon, IconColour colour, std::optional<ui::UIColor> background) {
    if (titleKey) c.title_ = PHBottomBarLocalizedString(titleKey);
    c.iconName_ = std::move(icon);
    c.icon_ = iconOf(c.iconName_, colour);
    c.background_ = background;
  };
  const auto red = ui::UIColor::systemRedColor(), green = ui::UIColor::systemGreenColor();
  switch (action) {
    case 1:
      set("ACCEPT", callState == 1 ? "phone_dial_voip" : "phone_dial", IconColour::White, callState == 1 ? voipTintColor() : systemTintColor());
      break;
    case 2: {
      static const std::map<std::int64_t, std::string> icons = {
          {1, "end_voip_accept_voip"}, {2, "end_accept"}, {3, "end_accept_voip"}, {4, "end_voip_accept"}};
      // A call state outside the table, such as 0, gives an empty name and so no icon, but the
      // title and the clear circle are still set.
      const auto it = icons.find(callState);
      set("END_+_ACCEPT", it == icons.end() ? "" : it->second, IconColour::AsDrawn, ui::UIColor::clearColor());
      break;
    }
    case 3:
    case 4: {
      // Action 3 in call state 3 gives "end_hold_accept_voip" and action 4 in call state 2 gives
      // "hold_accept". Without this check an unlisted state such as 7 would get the plain
      // telephony name instead of none.
      const bool known = callState >= 1 && callState <= 4;
      const std::string base = action == 3 ? "end_hold_accept" : "hold_accept";
      set(action == 3 ? "ENDHOLD_+_ACCEPT" : "HOLD_+_ACCEPT", known ? base + (acceptsVoip(callState) ? "_voip" : "") : "",
          IconColour::AsDrawn, ui::UIColor::clearColor());
      break;
    }
    case 5: set("DECLINE", acceptsVoip(callState) ? "end_call_voip" : "phone_end", IconColour::White, red); break;
    case 9: set(nullptr, callState == 1 ? "end_call_voip" : "phone_end", IconColour::White, red); break;
    case 12: set("CALL_BACK", "phone_dial", IconColour::White, green); break;
    case 13: set("CANCEL", "cancel", IconColour::White, kTranslucentWhite); break;
    case 14: set(nullptr, "in-call-camera-flip", IconColour::White, kTranslucentWhite); break;
    case 15:
    case 16: set(nullptr, imageNameForAction(action, callState), IconColour::White, kTranslucentWhite); break;
    case 18: set("SEND_TO_VOICEMAL", "send_to_voicemail", IconColour::Red, ui::UIColor::whiteColor()); break;
    case 19: set(nullptr, "phone_dial", IconColour::White, green); break;
    case 20: set("LEAVE_A_MESSAGE", "leave-a-message", IconColour::White, green); break;
    // The empty name gives a null icon before the tint is looked at, so this is a plain white
    // circle.
    case 21: set(nullptr, "", IconColour::White, ui::UIColor::whiteColor()); break;
    case 6: case 7: case 8: case 10: case 11: case 17: case 22: case 23:
      // No configuration at all, so callers must test the result. A value such as 24 takes the
      // default branch instead and returns a configuration that still carries its action, diameter
      // and call state.
      return std::nullopt;
    default:
      break;  // not an action: an empty configuration
  }
  return c;
}

}  // namespace dralven
