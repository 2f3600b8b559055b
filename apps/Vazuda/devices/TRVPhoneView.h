// The picture of this phone in its model and enclosure colour, with an optional screen
// image, and the thin fading line between blocks of set-up pages.
//
// Contract:
// - The picture is the app's "DeviceAssets/[PhoneUnlock]-<model>-<colour>" image. A phone
//   whose model is not known is drawn as the "m2-big-b" model in "silver"; a colour that
//   is not known, or a picture the app does not have, falls back to "white" for the
//   "m1c" model and "silver" for every other one. Where the app has no picture even then,
//   a plain phone is drawn in that colour.
// - On internal installs a picture that had to fall back carries a hint beside it.
// - The phone's model code and colours come from the device settings of the support
//   domain (keys below); the model code is read once per process.
// - Main queue only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/ui/Views.h"

namespace vazuda {

// Device settings of the support domain that describe this phone.
inline constexpr const char* kTRVPhoneProductTypeKey = "ProductType";          // integer model code
inline constexpr const char* kTRVDeviceEnclosureColorKey = "DeviceEnclosureColor";  // "#rrggbb"
inline constexpr const char* kTRVDeviceColorKey = "DeviceColor";
inline constexpr const char* kTRVDeviceEnclosureRGBColorKey = "DeviceEnclosureRGBColor";
inline constexpr const char* kTRVHousingColorKey = "HousingColor";             // integer colour number

inline constexpr std::int64_t TRVPhoneViewStyleUnlock = 1;

// What the picture of a phone is made from.
struct TRVPhoneModel {
  std::string model;                 // "m1" ... "m4-c"
  std::optional<std::string> color;  // "silver", ...; none when not known
};
// The model part of a phone's code; none for a code no model has.
std::optional<std::string> TRVPhoneModelPartForProductType(std::uint32_t code);
// The first code of a model part (the one the fallback picture stands for).
std::uint32_t TRVPhoneFirstProductTypeForModel(const std::string& model);
// The colour of a phone of the model: from the enclosure colour ("#rrggbb") for the
// earlier models, from the housing-colour number for the later ones.
std::optional<std::string> TRVPhoneColorPart(const std::string& model, const std::string& enclosureColor,
                                             std::optional<std::int64_t> housingColor);
// The picture's resource name for a style, model and colour.
std::string TRVPhoneImageName(std::int64_t style, const std::string& model, const std::string& color);

class TRVPhoneView : public platform::ui::UIView {
 public:
  explicit TRVPhoneView(std::int64_t style);
  std::string className() const override { return "TRVPhoneView"; }

  std::int64_t style() const { return style_; }
  platform::ui::UIImageView& deviceImageView() { return *deviceImageView_; }
  platform::ui::UIImageView& screenImageView() { return *screenImageView_; }
  platform::ui::UILabel* internalErrorLabel() { return internalErrorLabel_.get(); }
  // The resource name the picture was taken from (or drawn for).
  const std::string& deviceImageName() const { return deviceImageName_; }
  const std::string& screenImageName() const { return screenImageName_; }
  void setScreenImageName(const std::string& name);

  void layoutSubviews() override;
  platform::ui::CGSize sizeThatFits(platform::ui::CGSize size) const override;

  // Reads the phone's model code again (tests: another phone).
  static void resetForTesting();

 private:
  std::int64_t style_;
  std::shared_ptr<platform::ui::UIImageView> deviceImageView_;
  std::shared_ptr<platform::ui::UIImageView> screenImageView_;
  std::string screenImageName_;
  std::string deviceImageName_;
  std::shared_ptr<platform::ui::UILabel> internalErrorLabel_;
};

// The thin line between blocks of set-up pages: white at 0.44, fading in and out at both
// ends, as wide as the screen less 30 points and one pixel high.
class TRVSetupSeparatorView : public platform::ui::UIView {
 public:
  TRVSetupSeparatorView() : TRVSetupSeparatorView(platform::ui::CGRect{}) {}
  explicit TRVSetupSeparatorView(platform::ui::CGRect frame);
  std::string className() const override { return "TRVSetupSeparatorView"; }
  platform::ui::CAGradientLayer& gradientLayer() { return *gradient_; }
  platform::ui::CGSize sizeThatFits(platform::ui::CGSize size) const override;
  void layoutSubviews() override;
  // Layouts make the separator by this name.
  static void registerClass();

 private:
  std::shared_ptr<platform::ui::CAGradientLayer> gradient_;
};

}  // namespace vazuda
