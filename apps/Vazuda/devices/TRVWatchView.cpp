#include "apps/Vazuda/devices/TRVWatchView.h"

#include <algorithm>
#include <system_error>

#include "apps/Vazuda/support/MGBVazudaSupport.h"
#include "platform/registry/RegistryNames.h"
#include "platform/settings/BPSDevice.h"
#include "platform/settings/companion/BPSCompanionExtras.h"
#include "platform/settings/companion/BPSCompanionPages.h"
#include "platform/ui/Application.h"

namespace vazuda {

using namespace platform::ui;
namespace reg = platform::registry;
namespace fs = std::filesystem;

namespace {

// The first face file of the watch's pairing data folder, by name so that the choice does
// not depend on the order the file system lists the folder in.
std::optional<fs::path> activeFaceFile(const ZRDevice& device) {
  if (!device) return std::nullopt;
  const platform::Value folder = device->property(reg::ZRDevicePropertyLocalPairingDataStorePath).valueOrNull();
  if (!folder.isString() || folder.stringValue().empty()) return std::nullopt;
  std::error_code error;
  std::optional<fs::path> first;
  for (const auto& entry : fs::directory_iterator(folder.stringValue(), error)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(kTRVActiveWatchFacePrefix, 0) != 0) continue;
    if (!first || name < first->filename().string()) first = fs::path(folder.stringValue()) / name;
  }
  return first;
}

}  // namespace

std::shared_ptr<UIImage> TRVWatchScreenCache::objectForKey(const std::string& key) const {
  for (const auto& [k, image] : entries_) {
    if (k == key) return image;
  }
  return nullptr;
}

void TRVWatchScreenCache::setObject(const std::string& key, std::shared_ptr<UIImage> image) {
  std::erase_if(entries_, [&](const auto& entry) { return entry.first == key; });
  if (!image) return;
  entries_.emplace_back(key, std::move(image));
  while (entries_.size() > countLimit()) entries_.erase(entries_.begin());
}

bool TRVDeviceHasFaceCustomization(const ZRDevice& device) {
  return device && platform::settings::BPSDeviceHasCapabilityForString(platform::settings::BPSHasZTKCustomizationCapabilityKey,
                                                                       device.get());
}

std::int64_t TRVDeviceBrand(const ZRDevice& device) {
  return device ? device->property(kTRVDevicePropertyDeviceBrand).valueOrNull().int64Value() : 0;
}

namespace {

// Whether the attribute controller's word is about this device: the one it was told of
// advertises the same name.
bool toldOf(const ZRDevice& device) {
  const auto& told = MGBVazudaWatchAttributeController::sharedDeviceController();
  if (!device || told.advertisedName().empty()) return false;
  return device->property(reg::ZRDevicePropertyAdvertisedName).valueOrNull().stringValue() == told.advertisedName();
}

}  // namespace

std::int64_t TRVMaterialFromDevice(const ZRDevice& device) {
  return MGBVazudaWatchAttributeController::materialFromDevice(device);
}

long TRVVariantSizeFromDevice(const ZRDevice& device) {
  if (!device) return platform::settings::BPSVariantSizeUnknown;
  const long own = platform::settings::BPSVariantSizeForProductType(TRVProductTypeOfDevice(device));
  if (own != platform::settings::BPSVariantSizeUnknown || !toldOf(device)) return own;
  const std::int64_t size = MGBVazudaWatchAttributeController::sharedDeviceController().size();
  if (size <= 0) return platform::settings::BPSVariantSizeUnknown;
  return size >= kTRVRegularCaseMillimetres ? platform::settings::BPSVariantSizeRegular
                                            : platform::settings::BPSVariantSizeCompact;
}

std::string TRVProductTypeOfDevice(const ZRDevice& device) {
  return device ? device->property(reg::ZRDevicePropertyHWModelString).valueOrNull().stringValue() : std::string();
}

TRVWatchView::TRVWatchView(long style) : BPSWatchView(style) {
  case_ = std::make_shared<UIImageView>(platform::settings::BPSWatchImageForStyle(this->style()));
  case_->setAccessibilityIdentifier("watchCase");
  insertSubviewAtIndex(case_, 0);
}

namespace {

// The colour a case of the material shows in; none for a material not known.
std::optional<UIColor> caseColour(long material) {
  switch (material) {
    case platform::settings::BPSMaterialAluminum: return UIColor::colorWithWhite(0.78);
    case platform::settings::BPSMaterialSteel: return UIColor::colorWithWhite(0.58);
    case platform::settings::BPSMaterialGold: return UIColor::colorWithRGBA(0.85, 0.72, 0.48);
    case platform::settings::BPSMaterialCeramic: return UIColor::colorWithWhite(0.95);
    case platform::settings::BPSMaterialTitanium: return UIColor::colorWithRGBA(0.64, 0.62, 0.58);
    default: return std::nullopt;
  }
}

// A watch around its screen: the band through the whole height behind the case, the case
// a little wider than the screen with its crown and button on the right, the screen black.
// The case is in the material's colour, a plain grey that shows on a dark page without one.
std::shared_ptr<UIImage> watchAroundScreen(CGSize size, CGRect screen, std::optional<UIColor> colour) {
  UIGraphicsBeginImageContextWithOptions(size, false, 0);
  CGContext* ctx = UIGraphicsGetCurrentContext();
  const double w = screen.width();
  const double bandWidth = w * 0.8;
  ctx->setFillColor(UIColor::colorWithWhite(0.24));
  UIBezierPath::bezierPathWithRoundedRect({screen.midX() - bandWidth / 2, 0, bandWidth, size.height}, w * 0.12).fillInContext(*ctx);
  const CGRect body = screen.insetBy(-w * 0.1, -w * 0.1);
  ctx->setFillColor(colour.value_or(UIColor::colorWithWhite(0.55)));
  ctx->fillRect({body.maxX() - 2, body.minY() + body.height() * 0.24, w * 0.07 + 2, body.height() * 0.16});
  ctx->fillRect({body.maxX() - 2, body.minY() + body.height() * 0.5, w * 0.04 + 2, body.height() * 0.22});
  UIBezierPath::bezierPathWithRoundedRect(body, w * 0.26).fillInContext(*ctx);
  ctx->setFillColor(UIColor::blackColor());
  UIBezierPath::bezierPathWithRoundedRect(screen, w * 0.18).fillInContext(*ctx);
  auto image = UIGraphicsGetImageFromCurrentImageContext();
  UIGraphicsEndImageContext();
  return image;
}

}  // namespace

void TRVWatchView::setScreenFrame(std::optional<CGRect> frame) {
  screenFrame_ = frame;
  drawnCaseSize_.reset();
  caseMaterial_ = -1;
  setNeedsLayout();
}

CGSize TRVWatchView::sizeThatFits(CGSize size) const {
  if (!screenFrame_) return BPSWatchView::sizeThatFits(size);
  return {2 * screenFrame_->minX() + screenFrame_->width(), 2 * screenFrame_->minY() + screenFrame_->height()};
}

void TRVWatchView::layoutSubviews() {
  BPSWatchView::layoutSubviews();
  const long material = overriddenMaterial().value_or(platform::settings::BPSMaterialUnknown);
  if (screenFrame_) {
    const CGSize size = sizeThatFits({});
    if (!drawnCaseSize_ || drawnCaseSize_->width != size.width || drawnCaseSize_->height != size.height ||
        material != caseMaterial_) {
      caseMaterial_ = material;
      drawnCaseSize_ = size;
      case_->setImage(watchAroundScreen(size, *screenFrame_, caseColour(material)));
    }
    case_->setFrame({0, 0, size.width, size.height});
    watchScreenImageView().setFrame(*screenFrame_);
    return;
  }
  // A watch whose material is known shows its case in that material, its screen dark
  // over it; any other keeps the settings host's plain case.
  if (material != caseMaterial_) {
    caseMaterial_ = material;
    auto plain = platform::settings::BPSWatchImageForStyle(style());
    const auto colour = caseColour(material);
    case_->setImage(colour && plain ? plain->imageWithTintColor(*colour) : plain);
    watchScreenImageView().setBackgroundColor(colour ? std::optional<UIColor>(UIColor::blackColor()) : std::nullopt);
    watchScreenImageView().layer().cornerRadius = colour ? screenImageSize().width * 0.16 : 0;
    watchScreenImageView().layer().masksToBounds = colour.has_value();
  }
  const CGSize size = deviceSize();
  const CGRect& b = bounds();
  case_->setFrame({b.midX() - size.width / 2, b.midY() - size.height / 2, size.width, size.height});
}

TRVWatchScreenCache& TRVWatchView::_screenCache() {
  static TRVWatchScreenCache* cache = new TRVWatchScreenCache;
  return *cache;
}

void TRVWatchView::setAssociatedDevice(ZRDevice device) {
  associatedDevice_ = std::move(device);
  snapshotProvider_.reset();
  if (TRVDeviceHasFaceCustomization(associatedDevice_)) {
    if (auto id = associatedDevice_->pairingID()) {
      snapshotProvider_ = std::make_unique<ZTKLibrarySelectedFaceSnapshotProvider>(*id, this);
    }
  }
  updateWatchFace();
}

void TRVWatchView::setWatchFaceFilePath(std::optional<fs::path> path) {
  watchFaceFilePath_ = std::move(path);
  updateWatchFace();
}

void TRVWatchView::setScreenStyle(std::uint64_t style) {
  if (style == screenStyle_) return;
  screenStyle_ = style;
  applyScreenStyle();
}

void TRVWatchView::applyScreenStyle() {
  watchScreenImageView().layer().compositingFilter = screenStyle_ == TRVWatchScreenStyleMultiply ? "multiply" : "";
}

long TRVWatchView::deviceVariantSize() const {
  if (associatedDevice_) return TRVVariantSizeFromDevice(associatedDevice_);
  return overriddenSize().value_or(platform::settings::BPSVariantSizeUnknown);
}

std::optional<std::string> TRVWatchView::cacheKey() const {
  auto id = associatedDevice_ ? associatedDevice_->pairingID() : std::nullopt;
  if (!id) return std::nullopt;
  return id->string() + "." + std::to_string(style());
}

void TRVWatchView::updateWatchFace() {
  std::shared_ptr<UIImage> image;
  if (TRVDeviceHasFaceCustomization(associatedDevice_)) {
    const auto key = cacheKey();
    auto snapshot = snapshotProvider_ ? snapshotProvider_->snapshotImage() : nullptr;
    if (snapshot) {
      image = platform::settings::BPSThumbnailGenerator::scaledImageForImage(snapshot, screenImageSize(),
                                                                            UIScreen::mainScreen().scale());
      if (key) _screenCache().setObject(*key, image);
    } else if (key) {
      image = _screenCache().objectForKey(*key);
    }
  } else {
    auto file = watchFaceFilePath_ ? watchFaceFilePath_ : activeFaceFile(associatedDevice_);
    std::error_code error;
    if (file && fs::exists(*file, error)) {
      image = platform::settings::BPSThumbnailGenerator::scaledImageForImage(UIImage::imageWithContentsOfFile(*file),
                                                                            screenImageSize(), UIScreen::mainScreen().scale());
    }
  }
  watchScreenImageView().setImage(std::move(image));
  setNeedsLayout();
  applyScreenStyle();
}

void TRVWatchView::snapshotImageUpdated(ZTKLibrarySelectedFaceSnapshotProvider&) { updateWatchFace(); }

}  // namespace vazuda
