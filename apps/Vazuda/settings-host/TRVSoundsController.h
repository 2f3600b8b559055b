// My Watch > Sounds & Haptics: the watch's alert volume, silent mode, haptic strength and
// prominent haptic, read and set through the paired watch's remote volume controller
// (which sends each change to the watch as its one key), and the watch's tap-to-speak
// switch, shown only when the watch's language has a voice for it.
//
// The sliders move the watch's values only while the controller says volume control is
// available; the volume slider is disabled otherwise. Each slider's left glyph shows as
// loaded when its value is above its threshold (and, for the volume, control is
// available), else in the accessory colour.
#pragma once

#include <memory>
#include <string>

#include "apps/Vazuda/common/TRVDarkListController.h"
#include "platform/media/ZACVolumeController.h"
#include "platform/settings/ZPSDomainAccessor.h"
#include "platform/settings/list/PSTableCell.h"
#include "platform/ui/UISlider.h"

namespace vazuda {

inline constexpr const char* kTRVSoundsSpecifierID = "SOUNDS_ID";
inline constexpr const char* kTRVSoundsAudioSliderID = "audio_slider";
inline constexpr const char* kTRVSoundsAudioMuteSwitchID = "audio_mute_switch";
inline constexpr const char* kTRVSoundsHapticSliderID = "haptic_slider";
inline constexpr const char* kTRVSoundsProminentHapticSwitchID = "prominent_haptic_switch";
inline constexpr const char* kTRVSoundsTapToSpeakGroupID = "tap_to_speak_group";
inline constexpr const char* kTRVSoundsTapToSpeakSwitchID = "tap_to_speak_switch";
inline constexpr const char* kTRVTapToSpeakKey = "TapToSpeakTimeEnabled";
// The images at the ends of a slider row (UIImage objects of the row).
inline constexpr const char* kTRVSliderLeftImageKey = "TRVSliderLeftImage";
inline constexpr const char* kTRVSliderRightImageKey = "TRVSliderRightImage";
inline constexpr const char* kTRVSliderCellClass = "TRVSliderCell";

// Whether a slider's left glyph shows as loaded.
bool TRVVolumeGlyphHighlighted(bool volumeControlAvailable, float volume);
bool TRVHapticGlyphHighlighted(float intensity);

// A slider row: the slider across the row with the row's end images, its value from the
// row's getter, each move to the row's setter.
class TRVSliderCell : public platform::settings::PSTableCell {
 public:
  TRVSliderCell(platform::ui::UITableViewCellStyle style, std::string reuseIdentifier,
                std::shared_ptr<platform::settings::PSSpecifier> specifier);
  std::string className() const override { return kTRVSliderCellClass; }
  static void registerClass();
  void refreshCellContentsWithSpecifier(const std::shared_ptr<platform::settings::PSSpecifier>& specifier) override;
  void layoutSubviews() override;
  platform::ui::UISlider& slider() { return *slider_; }

 private:
  std::shared_ptr<platform::ui::UISlider> slider_;
};

class TRVSoundsController : public TRVDarkListController {
 public:
  TRVSoundsController();
  ~TRVSoundsController() override;
  std::string className() const override { return "TRVSoundsController"; }
  static void registerClass();
  bool shouldReloadSpecifiersOnResume() const override { return false; }

  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;

  platform::Value audioVolume();
  void setAudioVolume(const platform::Value& value);
  platform::Value isAudioMuted();
  void setAudioMuted(const platform::Value& value);
  platform::Value hapticIntensity();
  void setHapticIntensity(const platform::Value& value);
  platform::Value prominentHapticsEnabled();
  void setProminentHapticsEnabled(const platform::Value& value);
  platform::Value tapToSpeakEnabled();
  void setTapToSpeakEnabled(const platform::Value& value);

  void updateTapToSpeakVisibility();
  void updateAudioVolumeSlider();
  void updateHapticIntensitySlider();

  platform::media::ZACVolumeController& volumeController() { return *volumeController_; }
  // The left glyphs: as loaded, and in the accessory colour.
  const std::shared_ptr<platform::ui::UIImage>& volumeSliderDownEnabled() const { return volumeSliderDownEnabled_; }
  const std::shared_ptr<platform::ui::UIImage>& volumeSliderDownDisabled() const { return volumeSliderDownDisabled_; }
  const std::shared_ptr<platform::ui::UIImage>& hapticSliderDownEnabled() const { return hapticSliderDownEnabled_; }
  const std::shared_ptr<platform::ui::UIImage>& hapticSliderDownDisabled() const { return hapticSliderDownDisabled_; }

 protected:
  platform::settings::PSSpecifierArray loadSpecifiers() override;

 private:
  class Delegate;
  void setLeftGlyph(const std::shared_ptr<platform::settings::PSSpecifier>& row, const std::shared_ptr<platform::ui::UIImage>& image);
  void reloadRowID(const char* identifier);
  void applyAudioVolumeState();
  void applyHapticIntensityState();

  // First: the delegate made next holds it.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::shared_ptr<Delegate> delegate_;
  std::shared_ptr<platform::media::ZACVolumeController> volumeController_;
  std::shared_ptr<platform::settings::PSSpecifier> audioSlider_, audioMuteSwitch_, hapticSlider_, prominentHapticSwitch_;
  std::shared_ptr<platform::ui::UIImage> volumeSliderDownEnabled_, volumeSliderDownDisabled_;
  std::shared_ptr<platform::ui::UIImage> hapticSliderDownEnabled_, hapticSliderDownDisabled_;
  platform::settings::ZPSDomainAccessor kivraGlobalDomain_;
  platform::settings::ZPSDomainAccessor accessibility_;
};

}  // namespace vazuda
