#include "apps/Vazuda/devices/TRVPhoneView.h"

#include <array>
#include <cmath>
#include <map>

#include "apps/Vazuda/common/TRVAppHelpers.h"
#include "apps/Vazuda/support/MGBVazudaSupport.h"
#include "platform/base/UserDefaults.h"
#include "platform/bundle/ClassRegistry.h"
#include "platform/settings/BPSDevice.h"
#include "platform/ui/Application.h"

namespace vazuda {

using namespace platform::ui;

namespace {

struct ModelCodes {
  const char* model;
  std::array<std::uint32_t, 2> codes;  // a second code of 0: the model has one
};

// The phone models in order, earliest first; their codes are this phone family's own.
constexpr ModelCodes kModels[] = {
    {"m1", {0x3A1C0E01, 0x3A1C0E02}},     {"m1c", {0x5B20F311, 0x5B20F312}}, {"m1s", {0x61D4A021, 0x61D4A022}},
    {"m1x", {0x72E81B31, 0x72E81B32}},    {"m2", {0x8405C741, 0}},           {"m2-b", {0x91A6D851, 0x91A6D852}},
    {"m2-big", {0xA2B7E961, 0}},          {"m2-big-b", {0xB3C8FA71, 0xB3C8FA72}},
    {"m3", {0xC4D90B81, 0xC4D90B82}},     {"m3-big", {0xD5EA1C91, 0xD5EA1C92}},
    {"m4-a", {0xE6FB2DA1, 0xE6FB2DA2}},   {"m4-b", {0xF70C3EB1, 0xF70C3EB2}}, {"m4-c", {0x081D4FC1, 0x081D4FC2}},
};
// Models from here on name their colour by the housing-colour number.
constexpr std::size_t kFirstHousingColorModel = 8;  // "m3"

std::size_t modelIndex(const std::string& model) {
  for (std::size_t i = 0; i < std::size(kModels); ++i) {
    if (model == kModels[i].model) return i;
  }
  return std::size(kModels);
}

const std::map<std::string, std::string>& enclosureColors() {
  static const std::map<std::string, std::string> colors = {
      {"d7d9d8", "silver"},   {"99989b", "ash-gray"}, {"f5f4f7", "white"},      {"d4c5b3", "gold"},
      {"e1ccb5", "gold"},     {"fe767a", "pink"},     {"faf189", "yellow"},     {"a1e877", "green"},
      {"46abe0", "blue"},     {"d6c8b9", "gold"},     {"e2ceb9", "tavelle"},    {"efc0b9", "copperpink"},
      {"b7b7bb", "dunmoss"},  {"e1ccb7", "tavelle"},  {"e4c1b9", "copperpink"}, {"dadcdb", "silver"},
      {"b9b7ba", "dunmoss"},  {"dcdede", "silver"},   {"aeb1b8", "ash-gray"},   {"e5bdb5", "copperpink"},
  };
  return colors;
}

// The colours the plain drawn picture uses for each colour part.
UIColor drawnColor(const std::string& color) {
  static const std::map<std::string, UIColor> colors = {
      {"silver", {0.84, 0.85, 0.85, 1}},     {"ash-gray", {0.6, 0.6, 0.61, 1}}, {"white", {0.96, 0.96, 0.97, 1}},
      {"gold", {0.83, 0.77, 0.7, 1}},        {"pink", {1.0, 0.46, 0.48, 1}},    {"yellow", {0.98, 0.95, 0.54, 1}},
      {"green", {0.63, 0.91, 0.47, 1}},      {"blue", {0.27, 0.67, 0.88, 1}},   {"tavelle", {0.89, 0.81, 0.73, 1}},
      {"copperpink", {0.94, 0.75, 0.73, 1}}, {"dunmoss", {0.72, 0.72, 0.73, 1}}, {"piano-black", {0.08, 0.08, 0.09, 1}},
      {"nda-qel", {0.3, 0.32, 0.36, 1}},
  };
  auto it = colors.find(color);
  return it == colors.end() ? UIColor::lightGrayColor() : it->second;
}

// A plain phone for a picture the app has no asset of: the body in the colour, the screen
// black, the unlock style a little larger.
std::shared_ptr<UIImage> drawnPhone(std::int64_t style, const std::string& color) {
  const CGSize size = style == TRVPhoneViewStyleUnlock ? CGSize{150, 306} : CGSize{120, 246};
  UIGraphicsBeginImageContextWithOptions(size, false, 0);
  CGContext* ctx = UIGraphicsGetCurrentContext();
  const CGRect body{0, 0, size.width, size.height};
  ctx->setFillColor(drawnColor(color));
  UIBezierPath::bezierPathWithRoundedRect(body, size.width * 0.16).fillInContext(*ctx);
  ctx->setFillColor(UIColor::blackColor());
  UIBezierPath::bezierPathWithRoundedRect(body.insetBy(size.width * 0.06, size.width * 0.06), size.width * 0.11)
      .fillInContext(*ctx);
  auto image = UIGraphicsGetImageFromCurrentImageContext();
  UIGraphicsEndImageContext();
  return image;
}

platform::Value supportValue(const char* key) {
  return platform::UserDefaults::shared().copyAppValue(key, kMGBSupportDomain);
}

struct ProductTypeCache {
  std::optional<std::uint32_t> code;
  bool read = false;
};

ProductTypeCache& productTypeCache() {
  static ProductTypeCache cache;
  return cache;
}

std::optional<std::uint32_t> phoneProductType() {
  auto& cache = productTypeCache();
  if (!cache.read) {
    cache.read = true;
    if (auto code = supportValue(kTRVPhoneProductTypeKey).asInt64()) cache.code = static_cast<std::uint32_t>(*code);
  }
  return cache.code;
}

std::string hexText(std::uint32_t code) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", code);
  return text;
}

}  // namespace

std::optional<std::string> TRVPhoneModelPartForProductType(std::uint32_t code) {
  for (const auto& model : kModels) {
    if (model.codes[0] == code || (model.codes[1] != 0 && model.codes[1] == code)) return model.model;
  }
  return std::nullopt;
}

std::uint32_t TRVPhoneFirstProductTypeForModel(const std::string& model) {
  const std::size_t i = modelIndex(model);
  return i < std::size(kModels) ? kModels[i].codes[0] : 0;
}

std::optional<std::string> TRVPhoneColorPart(const std::string& model, const std::string& enclosureColor,
                                             std::optional<std::int64_t> housingColor) {
  const std::size_t i = modelIndex(model);
  if (i >= std::size(kModels)) return std::nullopt;
  if (i >= kFirstHousingColorModel) {
    static constexpr const char* kHousing[] = {"dunmoss", "silver", "tavelle", "copperpink", "piano-black", "nda-qel"};
    if (housingColor && *housingColor >= 1 && *housingColor <= 6) return kHousing[*housingColor - 1];
    mgb_vazuda_log().log("Not a known product color! (housingColor: %@)",
                         housingColor ? std::to_string(*housingColor) : std::string("(null)"));
    return std::nullopt;
  }
  // The enclosure colour is "#rrggbb": the table is keyed without the leading mark.
  const std::string hex = enclosureColor.empty() ? std::string() : enclosureColor.substr(1);
  auto it = enclosureColors().find(hex);
  if (it != enclosureColors().end()) return it->second;
  mgb_vazuda_log().log("Not a known product color! (tbColor: %@)", enclosureColor);
  return std::nullopt;
}

std::string TRVPhoneImageName(std::int64_t style, const std::string& model, const std::string& color) {
  return std::string(style == TRVPhoneViewStyleUnlock ? "PhoneUnlock" : "") + "-" + model + "-" + color;
}

TRVPhoneView::TRVPhoneView(std::int64_t style) : UIView(CGRect{}), style_(style) {
  const auto code = phoneProductType();
  std::optional<std::string> model = code ? TRVPhoneModelPartForProductType(*code) : std::nullopt;
  std::optional<std::string> color;
  if (!model) {
    mgb_vazuda_log().log("Not a known product type! (%@)", code ? hexText(*code) : std::string("(null)"));
    model = "m2-big-b";
    color = "silver";
  } else {
    const auto housing = supportValue(kTRVHousingColorKey).asInt64();
    color = TRVPhoneColorPart(*model, supportValue(kTRVDeviceEnclosureColorKey).stringValue(), housing);
  }
  std::shared_ptr<UIImage> image;
  bool fellBack = !color;
  if (color) {
    deviceImageName_ = TRVDeviceAssetPath(TRVPhoneImageName(style_, *model, *color));
    mgb_vazuda_log().log("TRVPhoneView: (%@)", deviceImageName_);
    image = UIImage::imageNamed(deviceImageName_);
    fellBack = !image;
  }
  if (fellBack) {
    color = *model == "m1c" ? "white" : "silver";
    deviceImageName_ = TRVDeviceAssetPath(TRVPhoneImageName(style_, *model, *color));
    image = UIImage::imageNamed(deviceImageName_);
    if (MGBIsInternalInstall()) {
      internalErrorLabel_ = std::make_shared<UILabel>();
      internalErrorLabel_->setFont(UIFont::systemFontOfSize(11));
      internalErrorLabel_->setTextColor(UIColor::lightGrayColor());
      internalErrorLabel_->setTextAlignment(NSTextAlignment::Center);
      internalErrorLabel_->setNumberOfLines(0);
      internalErrorLabel_->setAccessibilityIdentifier("phoneView.internalHint");
      internalErrorLabel_->setText(
          "\u00ABInternal-only interface: this picture of the phone may be wrong. Read the open problem report on "
          "phone pictures before filing a new one.\u00BB");
    }
  }
  if (!image) image = drawnPhone(style_, *color);
  deviceImageView_ = std::make_shared<UIImageView>(image);
  deviceImageView_->setAccessibilityIdentifier("phoneView.device");
  addSubview(deviceImageView_);
  screenImageView_ = std::make_shared<UIImageView>(CGRect{});
  screenImageView_->setAccessibilityIdentifier("phoneView.screen");
  deviceImageView_->addSubview(screenImageView_);
  mgb_vazuda_log().log("enclosure %@, color %@, rgb color %@", supportValue(kTRVDeviceEnclosureColorKey).stringValue(),
                       supportValue(kTRVDeviceColorKey).stringValue(),
                       supportValue(kTRVDeviceEnclosureRGBColorKey).stringValue());
  if (internalErrorLabel_) deviceImageView_->addSubview(internalErrorLabel_);
}

void TRVPhoneView::resetForTesting() { productTypeCache() = ProductTypeCache{}; }

void TRVPhoneView::setScreenImageName(const std::string& name) {
  screenImageName_ = name;
  if (name.empty()) {
    screenImageView_->setImage(nullptr);
    return;
  }
  screenImageView_->setImage(UIImage::imageNamed(TRVDeviceAssetPath(name)));
  setNeedsLayout();
}

CGSize TRVPhoneView::sizeThatFits(CGSize size) const { return deviceImageView_->sizeThatFits(size); }

void TRVPhoneView::layoutSubviews() {
  UIView::layoutSubviews();
  const double scale = UIScreen::mainScreen().scale();
  const CGSize phone = deviceImageView_->sizeThatFits({});
  const CGRect b = bounds();
  auto pixel = [scale](double v) { return std::round(v * scale) / scale; };
  deviceImageView_->setFrame({pixel(b.midX() - phone.width / 2), pixel(b.midY() - phone.height / 2), phone.width, phone.height});
  // The unlock pictures draw a frame around the screen whose inset depends on the screen
  // class the picture was made for.
  CGPoint offset{0, 0};
  if (style_ == TRVPhoneViewStyleUnlock) {
    static constexpr CGPoint kOffsets[] = {{26.5, 55.5}, {39.0, 43.0}, {30.0, 53.0}, {30.0, 53.0}};
    const int type = platform::settings::BPSCurrentScreenType();
    if (type >= 1 && type <= 4) offset = kOffsets[type - 1];
  }
  const CGSize screen = screenImageView_->sizeThatFits({});
  screenImageView_->setFrame({offset.x, offset.y, screen.width, screen.height});
  if (internalErrorLabel_) {
    const double height = internalErrorLabel_->sizeThatFits({140, 0}).height;
    internalErrorLabel_->setFrame({deviceImageView_->frame().maxX(), 10, 140, height});
  }
}

TRVSetupSeparatorView::TRVSetupSeparatorView(CGRect frame) : UIView(frame) {
  gradient_ = std::make_shared<CAGradientLayer>();
  const UIColor line = UIColor::colorWithWhite(0.44);
  gradient_->colors = {line.colorWithAlphaComponent(0), line, line, line.colorWithAlphaComponent(0)};
  gradient_->locations = {0, 0.07, 0.93, 1};
  gradient_->startPoint = {0, 0};
  gradient_->endPoint = {1, 0};
  layer().addSublayer(gradient_);
}

CGSize TRVSetupSeparatorView::sizeThatFits(CGSize) const {
  return {UIScreen::mainScreen().bounds().width() - 30, 1 / UIScreen::mainScreen().scale()};
}

void TRVSetupSeparatorView::layoutSubviews() {
  UIView::layoutSubviews();
  gradient_->frame = bounds();
}

void TRVSetupSeparatorView::registerClass() {
  platform::bundle::ClassRegistry::shared().registerClass<TRVSetupSeparatorView, UIView>("TRVSetupSeparatorView");
}

}  // namespace vazuda
