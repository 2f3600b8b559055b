#include "apps/Vazuda/settings-host/TRVSoundsController.h"

#include <cairo.h>

#include <algorithm>
#include <functional>

#include "apps/Vazuda/common/TRVAppHelpers.h"
#include "apps/Vazuda/settings-host/TRVDisplayAndBrightnessController.h"
#include "apps/Vazuda/support/MGBVazudaSupport.h"
#include "platform/bundle/ClassRegistry.h"
#include "platform/dispatch/Queue.h"
#include "platform/settings/companion/BPSStyle.h"
#include "platform/ui/Application.h"
#include "platform/ui/Extras.h"

namespace vazuda {

namespace ps = platform::settings;
namespace ui = platform::ui;
using platform::Value;

namespace {

constexpr const char* kSoundsTable = "Sounds";
constexpr float kVolumeGlyphThreshold = 0.0635f;
constexpr float kHapticGlyphThreshold = 0.001f;

// The glyph of the app's resources, else one drawn here in white (a speaker, with waves
// for the loud end; a watch body, with more buzz lines for the strong end).
std::shared_ptr<ui::UIImage> glyph(const std::string& name) {
  if (auto image = ui::UIImage::imageNamed(name)) return image;
  constexpr double kScale = 2, kSide = 22;
  ui::UIGraphicsBeginImageContextWithOptions({kSide, kSide}, false, kScale);
  cairo_t* cr = ui::UIGraphicsGetCurrentContext()->cairo();
  cairo_set_source_rgba(cr, 1, 1, 1, 1);
  cairo_set_line_width(cr, 1.6);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  const bool loud = name == "Volume-Max" || name == "Haptic_up";
  if (name.rfind("Volume", 0) == 0) {
    cairo_move_to(cr, 2, 8);
    cairo_line_to(cr, 6, 8);
    cairo_line_to(cr, 11, 4);
    cairo_line_to(cr, 11, 18);
    cairo_line_to(cr, 6, 14);
    cairo_line_to(cr, 2, 14);
    cairo_close_path(cr);
    cairo_fill(cr);
    if (loud) {
      for (double radius : {4.0, 7.5}) {
        cairo_new_sub_path(cr);
        cairo_arc(cr, 11, 11, radius, -0.8, 0.8);
        cairo_stroke(cr);
      }
    }
  } else {
    cairo_rectangle(cr, 8, 5, 6, 12);
    cairo_fill(cr);
    const int lines = loud ? 2 : 1;
    for (int i = 1; i <= lines; ++i) {
      const double dx = 2.5 * i + 0.5;
      for (double x : {8 - dx, 14 + dx}) {
        cairo_move_to(cr, x, 8);
        cairo_line_to(cr, x, 14);
      }
    }
    cairo_stroke(cr);
  }
  auto image = ui::UIGraphicsGetImageFromCurrentImageContext();
  ui::UIGraphicsEndImageContext();
  return image;
}

std::shared_ptr<ui::UIImage> mirrored(const std::shared_ptr<ui::UIImage>& image) {
  return image ? image->imageFlippedForRightToLeftLayoutDirection() : nullptr;
}

std::shared_ptr<ui::UIImage> tinted(const std::shared_ptr<ui::UIImage>& image, const ui::UIColor& colour) {
  return image ? image->imageWithTintColor(colour) : nullptr;
}

}  // namespace

bool TRVVolumeGlyphHighlighted(bool volumeControlAvailable, float volume) {
  return volumeControlAvailable && volume > kVolumeGlyphThreshold;
}

bool TRVHapticGlyphHighlighted(float intensity) { return intensity > kHapticGlyphThreshold; }

TRVSliderCell::TRVSliderCell(ui::UITableViewCellStyle style, std::string reuseIdentifier, std::shared_ptr<ps::PSSpecifier> specifier)
    : PSTableCell(style, std::move(reuseIdentifier), std::move(specifier)), slider_(std::make_shared<ui::UISlider>()) {
  contentView().addSubview(slider_);
  selectionStyle = ui::UITableViewCellSelectionStyle::None;
  slider_->addTarget(
      this,
      [this](ui::UIControl&) {
        if (const auto& row = this->specifier()) row->performSetter(Value(static_cast<double>(slider_->value())));
      },
      ui::UIControlEventValueChanged);
}

void TRVSliderCell::registerClass() { ps::PSRegisterCellClass<TRVSliderCell>(kTRVSliderCellClass); }

void TRVSliderCell::refreshCellContentsWithSpecifier(const std::shared_ptr<ps::PSSpecifier>& specifier) {
  PSTableCell::refreshCellContentsWithSpecifier(specifier);
  if (!specifier) return;
  const auto image = [&](const char* key) {
    const auto* held = specifier->object<std::shared_ptr<ui::UIImage>>(key);
    return held ? *held : nullptr;
  };
  slider_->minimumValueImage = image(kTRVSliderLeftImageKey);
  slider_->maximumValueImage = image(kTRVSliderRightImageKey);
  slider_->setValue(static_cast<float>(specifier->performGetter().doubleValue(0)));
  slider_->setEnabled(specifier->isEnabled());
  slider_->setAccessibilityIdentifier(specifier->identifier() + ".slider");
  slider_->setNeedsDisplay();
}

void TRVSliderCell::layoutSubviews() {
  PSTableCell::layoutSubviews();
  const ui::CGRect& content = contentView().bounds();
  slider_->setFrame(ui::CGRect(15, 0, std::max(0.0, content.width() - 30), content.height()));
}

// The volume controller's news, taken on the main queue while the pane is there.
class TRVSoundsController::Delegate : public platform::media::ZACVolumeControllerDelegate {
 public:
  Delegate(TRVSoundsController* pane, std::weak_ptr<bool> alive) : pane_(pane), alive_(std::move(alive)) {}
  void volumeValueDidChange(float) override { onMain(&TRVSoundsController::updateAudioVolumeSlider); }
  void volumeControlAvailabilityDidChange(bool) override { onMain(&TRVSoundsController::updateAudioVolumeSlider); }
  void hapticIntensityDidChange(float) override { onMain(&TRVSoundsController::updateHapticIntensitySlider); }
  void systemMutedStateDidChange(bool) override {
    onMain([](TRVSoundsController& pane) { pane.reloadRowID(kTRVSoundsAudioMuteSwitchID); });
  }
  void prominentHapticStateDidChange(bool) override {
    onMain([](TRVSoundsController& pane) { pane.reloadRowID(kTRVSoundsProminentHapticSwitchID); });
  }

 private:
  template <typename F>
  void onMain(F f) {
    platform::dispatch::Queue::main()->async([pane = pane_, alive = alive_, f] {
      if (alive.lock()) std::invoke(f, *pane);
    });
  }
  TRVSoundsController* pane_;
  std::weak_ptr<bool> alive_;
};

TRVSoundsController::TRVSoundsController()
    : delegate_(std::make_shared<Delegate>(this, alive_)),
      volumeController_(platform::media::ZACVolumeController::create("RingtonePreview", delegate_)),
      kivraGlobalDomain_(".GlobalPreferences"),
      accessibility_(kTRVAccessibilityDomain) {
  setTitle(TRVLocalizedString("SOUNDS", kSoundsTable));
  TRVSliderCell::registerClass();
  const bool rightToLeft = ui::UIApplication::sharedApplication().userInterfaceLayoutDirection() ==
                           ui::UIUserInterfaceLayoutDirection::RightToLeft;
  volumeSliderDownEnabled_ = glyph("Volume-Min");
  if (rightToLeft) volumeSliderDownEnabled_ = mirrored(volumeSliderDownEnabled_);
  volumeSliderDownDisabled_ = tinted(volumeSliderDownEnabled_, ps::BPSAccessoryColor());
  hapticSliderDownEnabled_ = glyph("Haptic_down");
  hapticSliderDownDisabled_ = tinted(hapticSliderDownEnabled_, ps::BPSAccessoryColor());
}

TRVSoundsController::~TRVSoundsController() { volumeController_->endObservingVolume(); }

void TRVSoundsController::registerClass() {
  platform::bundle::ClassRegistry::shared().registerClass<ui::UIViewController>(
      "TRVSoundsController", [] { return std::make_shared<TRVSoundsController>(); });
}

void TRVSoundsController::viewWillAppear(bool animated) {
  TRVDarkListController::viewWillAppear(animated);
  volumeController_->beginObservingVolume();
  updateTapToSpeakVisibility();
}

void TRVSoundsController::viewWillDisappear(bool animated) {
  TRVDarkListController::viewWillDisappear(animated);
  volumeController_->endObservingVolume();
}

void TRVSoundsController::reloadRowID(const char* identifier) {
  if (auto row = specifierForID(identifier)) reloadSpecifier(row);
}

void TRVSoundsController::setLeftGlyph(const std::shared_ptr<ps::PSSpecifier>& row, const std::shared_ptr<ui::UIImage>& image) {
  if (row) row->setObject(kTRVSliderLeftImageKey, image);
}

Value TRVSoundsController::audioVolume() { return Value(static_cast<double>(volumeController_->volumeValue())); }

void TRVSoundsController::setAudioVolume(const Value& value) {
  if (volumeController_->volumeControlAvailable()) {
    const float volume = std::clamp(static_cast<float>(value.doubleValue(0)), 0.0f, 1.0f);
    volumeController_->setVolumeValue(volume);
    setLeftGlyph(audioSlider_, TRVVolumeGlyphHighlighted(true, volume) ? volumeSliderDownEnabled_ : volumeSliderDownDisabled_);
  }
  // Unavailable, the slider goes back to what the watch has.
  reloadRowID(kTRVSoundsAudioSliderID);
}

Value TRVSoundsController::isAudioMuted() { return Value(volumeController_->isMuted()); }
void TRVSoundsController::setAudioMuted(const Value& value) { volumeController_->setMuted(value.boolValue(false)); }

Value TRVSoundsController::hapticIntensity() { return Value(static_cast<double>(volumeController_->hapticIntensity())); }

void TRVSoundsController::setHapticIntensity(const Value& value) {
  if (volumeController_->volumeControlAvailable()) {
    const float intensity = std::clamp(static_cast<float>(value.doubleValue(0)), 0.0f, 1.0f);
    volumeController_->setHapticIntensity(intensity);
    setLeftGlyph(hapticSlider_, TRVHapticGlyphHighlighted(intensity) ? hapticSliderDownEnabled_ : hapticSliderDownDisabled_);
  }
  reloadRowID(kTRVSoundsHapticSliderID);
}

Value TRVSoundsController::prominentHapticsEnabled() { return Value(volumeController_->prominentHapticEnabled()); }
void TRVSoundsController::setProminentHapticsEnabled(const Value& value) {
  volumeController_->setProminentHapticEnabled(value.boolValue(false));
}

Value TRVSoundsController::tapToSpeakEnabled() {
  (void)accessibility_.synchronize();
  return Value(accessibility_.boolForKey(kTRVTapToSpeakKey));
}

void TRVSoundsController::setTapToSpeakEnabled(const Value& value) {
  if (!accessibility_.setSyncedValues({{kTRVTapToSpeakKey, Value(value.boolValue(false))}}).ok()) {
    mgb_vazuda_log().error("Could not store %@ in %@", kTRVTapToSpeakKey, accessibility_.domain());
    reloadRowID(kTRVSoundsTapToSpeakSwitchID);
  }
}

void TRVSoundsController::updateTapToSpeakVisibility() {
  (void)kivraGlobalDomain_.synchronize();
  std::string locale = kivraGlobalDomain_.stringForKey("OrvekLocale");
  if (locale.empty()) locale = "en_US";
  if (ui::UIAccessibilitySpeech::isCharacterVoiceSupportedForLocale(locale)) return;
  removeSpecifierID(kTRVSoundsTapToSpeakGroupID);
  removeSpecifierID(kTRVSoundsTapToSpeakSwitchID);
}

void TRVSoundsController::applyAudioVolumeState() {
  if (!audioSlider_) return;
  const bool available = volumeController_->volumeControlAvailable();
  const float volume = volumeController_->volumeValue();
  audioSlider_->setProperty(ps::PSEnabledKey, Value(available));
  setLeftGlyph(audioSlider_, TRVVolumeGlyphHighlighted(available, volume) ? volumeSliderDownEnabled_ : volumeSliderDownDisabled_);
}

void TRVSoundsController::applyHapticIntensityState() {
  if (!hapticSlider_) return;
  const float intensity = volumeController_->hapticIntensity();
  setLeftGlyph(hapticSlider_, TRVHapticGlyphHighlighted(intensity) ? hapticSliderDownEnabled_ : hapticSliderDownDisabled_);
}

void TRVSoundsController::updateAudioVolumeSlider() {
  (void)specifiers();
  applyAudioVolumeState();
  reloadRowID(kTRVSoundsAudioSliderID);
}

void TRVSoundsController::updateHapticIntensitySlider() {
  (void)specifiers();
  applyHapticIntensityState();
  reloadRowID(kTRVSoundsHapticSliderID);
}

ps::PSSpecifierArray TRVSoundsController::loadSpecifiers() {
  std::weak_ptr<bool> alive = alive_;
  auto bind = [&](std::shared_ptr<ps::PSSpecifier> row, Value (TRVSoundsController::*getter)(),
                  void (TRVSoundsController::*setter)(const Value&)) {
    row->setGetter([this, alive, getter](const ps::PSSpecifier&) { return alive.lock() ? (this->*getter)() : Value(); });
    row->setSetter([this, alive, setter](const Value& v, ps::PSSpecifier&) {
      if (alive.lock()) (this->*setter)(v);
    });
    return row;
  };
  auto row = [](const std::string& title, ps::PSCellType type, const char* identifier) {
    auto made = std::make_shared<ps::PSSpecifier>(title, type);
    made->setIdentifier(identifier);
    return made;
  };
  const ui::UIColor highlight = ps::BPSAccessoryHighlightColor();
  const bool rightToLeft = ui::UIApplication::sharedApplication().userInterfaceLayoutDirection() ==
                           ui::UIUserInterfaceLayoutDirection::RightToLeft;
  auto volumeMax = glyph("Volume-Max");
  if (rightToLeft) volumeMax = mirrored(volumeMax);

  auto volumeGroup = ps::PSSpecifier::groupSpecifierWithName(TRVLocalizedString("ALERT_VOLUME", kSoundsTable));
  volumeGroup->setIdentifier("audio_group");
  audioSlider_ = bind(row("", ps::PSSliderCell, kTRVSoundsAudioSliderID), &TRVSoundsController::audioVolume,
                      &TRVSoundsController::setAudioVolume);
  audioSlider_->setProperty(ps::PSCellClassKey, Value(kTRVSliderCellClass));
  setLeftGlyph(audioSlider_, volumeSliderDownDisabled_);
  audioSlider_->setObject(kTRVSliderRightImageKey, tinted(volumeMax, highlight));
  // Enabled once the controller says the watch's volume can be set.
  audioSlider_->setProperty(ps::PSEnabledKey, Value(false));
  audioMuteSwitch_ = bind(row(TRVLocalizedString("SILENT_MODE", kSoundsTable), ps::PSSwitchCell, kTRVSoundsAudioMuteSwitchID),
                          &TRVSoundsController::isAudioMuted, &TRVSoundsController::setAudioMuted);

  auto hapticGroup = ps::PSSpecifier::groupSpecifierWithName(TRVLocalizedString("HAPTIC_STRENGTH", kSoundsTable));
  hapticGroup->setIdentifier("haptic_group");
  hapticSlider_ = bind(row("", ps::PSSliderCell, kTRVSoundsHapticSliderID), &TRVSoundsController::hapticIntensity,
                       &TRVSoundsController::setHapticIntensity);
  hapticSlider_->setProperty(ps::PSCellClassKey, Value(kTRVSliderCellClass));
  setLeftGlyph(hapticSlider_, hapticSliderDownDisabled_);
  hapticSlider_->setObject(kTRVSliderRightImageKey, tinted(glyph("Haptic_up"), highlight));
  auto prominentGroup = ps::PSSpecifier::emptyGroupSpecifier();
  prominentGroup->setIdentifier("prominent_haptic_group");
  prominentGroup->setProperty(ps::PSFooterTextGroupKey, Value(TRVLocalizedString("PROMINENT_HAPTIC_FOOTER", kSoundsTable)));
  prominentHapticSwitch_ = bind(row(TRVLocalizedString("PROMINENT_HAPTIC", kSoundsTable), ps::PSSwitchCell, kTRVSoundsProminentHapticSwitchID),
                                &TRVSoundsController::prominentHapticsEnabled, &TRVSoundsController::setProminentHapticsEnabled);

  auto speakGroup = ps::PSSpecifier::emptyGroupSpecifier();
  speakGroup->setIdentifier(kTRVSoundsTapToSpeakGroupID);
  speakGroup->setProperty(ps::PSFooterTextGroupKey, Value(TRVLocalizedString("TAP_TO_SPEAK_FOOTER", kSoundsTable)));
  auto speak = bind(row(TRVLocalizedString("TAP_TO_SPEAK", kSoundsTable), ps::PSSwitchCell, kTRVSoundsTapToSpeakSwitchID),
                    &TRVSoundsController::tapToSpeakEnabled, &TRVSoundsController::setTapToSpeakEnabled);
  // Rows made again while observing show what the controller has already told.
  if (volumeController_->isObserving()) {
    applyAudioVolumeState();
    applyHapticIntensityState();
  }
  return {volumeGroup, audioSlider_, audioMuteSwitch_, hapticGroup, hapticSlider_, prominentGroup,
          prominentHapticSwitch_, speakGroup, speak};
}

}  // namespace vazuda
