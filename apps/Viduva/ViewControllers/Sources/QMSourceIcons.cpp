/*
 * Chooses and draws the pictures that stand for health data sources and devices. QMIconForSource
 * and QMIconForDevice pick a picture from flags, and the pictures come from two caches:
 * bundlePictures, rebuilt when the bundle or the screen scale changes, and the app icons, kept by
 * bundle identifier. Where a named picture is missing, the drawn placeholder takes its place. The
 * caches are plain statics without a lock, so calls must stay on one queue.
 */
#include "apps/Viduva/ViewControllers/Sources/QMSourceIcons.h"

#include <cairo.h>

#include <cmath>
#include <filesystem>
#include <map>

#include "platform/appcatalog/LSApplicationCatalog.h"
#include "platform/appcatalog/LSIcons.h"
#include "platform/healthui/SMBehavior.h"
#include "platform/log/Log.h"
#include "platform/ui/Application.h"
#include "platform/ui/DrawnImage.h"

namespace viduva {

namespace ui = platform::ui;

namespace {

platform::log::Logger& storeLog() { return platform::log::Logger::get("com.orvek.healthd", "default"); }

// The icon variant the lists show.
constexpr std::int32_t kListIconVariant = 0;

// A screen that reports no usable scale is treated as a 2x one, which keeps the pixel sizes below
// above zero.
double iconScreenScale() {
  const double scale = ui::UIScreen::mainScreen().scale();
  return scale > 0 ? scale : 2;
}

std::shared_ptr<ui::UIImage> tintedOr(const std::string& name, const std::shared_ptr<ui::UIImage>& otherwise) {
  if (auto image = ui::UIImage::imageNamed(name)) return image->imageWithTintColor(QMSharingBlueColor());
  return otherwise;
}

// The pictures a list draws for every row, read and tinted once for the bundle and the
// screen they were made for: an app pointed at another bundle, or drawing at another
// scale, gets that bundle's pictures at that scale, never those of before.
struct BundlePictures {
  std::filesystem::path bundle;
  double scale = 0;
  std::shared_ptr<ui::UIImage> placeholder;
  std::shared_ptr<ui::UIImage> phone;
  std::shared_ptr<ui::UIImage> wristDevice;
  std::map<std::string, std::shared_ptr<ui::UIImage>> byProductType;
};

const BundlePictures& bundlePictures() {
  static BundlePictures pictures;
  const std::filesystem::path bundle = ui::UIImage::mainBundleResourcePath();
  const double scale = iconScreenScale();
  // The placeholder doubles as the mark that the set was built once. On the first call it is null,
  // so the set is built whatever the bundle and scale are.
  if (pictures.placeholder && pictures.bundle == bundle && pictures.scale == scale) return pictures;
  BundlePictures fresh;
  fresh.bundle = bundle;
  fresh.scale = scale;
  // Drawn first because the other pictures fall back on it. The new set is completed before it
  // replaces the old one, and QMFallbackImage must not call back into this function.
  fresh.placeholder = QMFallbackImage(29, 29);
  fresh.phone = tintedOr("Handra", fresh.placeholder);
  fresh.wristDevice = tintedOr("watch", fresh.placeholder);
  const auto listedPhone = tintedOr("Y31", fresh.placeholder);
  fresh.byProductType = {
      {"Handra10,3", listedPhone},      {"Handra10,6", listedPhone},      {"Tunvo6,3", fresh.wristDevice},
      {"Tunvo6,4", fresh.wristDevice}, {"Tunvo1,1", fresh.wristDevice}, {"Tunvo1,2", fresh.wristDevice},
  };
  pictures = std::move(fresh);
  return pictures;
}

const std::shared_ptr<ui::UIImage>& placeholderIcon() { return bundlePictures().placeholder; }

const std::shared_ptr<ui::UIImage>& phoneIcon() { return bundlePictures().phone; }

const std::shared_ptr<ui::UIImage>& wristDeviceIcon() { return bundlePictures().wristDevice; }

// Null for a product type outside the table; QMIconForSource then falls back on the general phone
// or wrist device picture.
std::shared_ptr<ui::UIImage> deviceIconForProductType(const std::string& productType) {
  const auto& table = bundlePictures().byProductType;
  auto it = table.find(productType);
  return it == table.end() ? nullptr : it->second;
}

std::shared_ptr<ui::UIImage> applicationIcon(const std::string& bundleIdentifier) {
  // An icon never changes for the life of the process once found; one not found may be
  // installed later, so it is asked for again.
  static std::map<std::string, std::shared_ptr<ui::UIImage>> cache;
  if (auto it = cache.find(bundleIdentifier); it != cache.end()) return it->second;
  auto proxy = platform::appcatalog::LSApplicationCatalog::applicationProxyForIdentifier(bundleIdentifier);
  if (!proxy) return nullptr;
  auto data = platform::appcatalog::LSIconData(*proxy, kListIconVariant);
  if (!data) return nullptr;
  auto image = ui::UIImage::imageWithPNGData(std::string(data->begin(), data->end()), iconScreenScale());
  // Only a decoded image is cached. A missing app, missing icon data or unreadable data leaves no
  // entry, so the next call tries again.
  if (image) cache[bundleIdentifier] = image;
  return image;
}

}  // namespace

ui::UIColor QMSharingBlueColor() { return ui::UIColor::colorWithRGBA(0.11, 0.494, 0.984, 1); }

std::shared_ptr<ui::UIImage> QMFallbackImage(double width, double height) {
  const double scale = iconScreenScale();
  // Points become whole pixels, at least one each way: 29 points at scale 2 give 58 pixels, and a
  // width of 0 still gives 1.
  const int w = std::max(1, static_cast<int>(std::lround(width * scale)));
  const int h = std::max(1, static_cast<int>(std::lround(height * scale)));
  auto image = ui::drawnImage(w, h, scale, [&](cairo_t* cr) {
    // From here on the drawing is in points, so the shapes keep their proportions at any scale.
    cairo_scale(cr, scale, scale);
    if (platform::healthui::SMBehavior::isOrvekInternalInstall()) {
      cairo_set_source_rgb(cr, 0.8, 0.8, 0.8);
      cairo_paint(cr);
      cairo_set_source_rgb(cr, 0.9, 0.1, 0.1);
      cairo_move_to(cr, 0, 0);
      cairo_line_to(cr, width, height);
      cairo_move_to(cr, 0, height);
      cairo_line_to(cr, width, 0);
      cairo_stroke(cr);
    } else {
      cairo_set_source_rgb(cr, 1, 1, 1);
      cairo_paint(cr);
      const ui::UIColor blue = QMSharingBlueColor();
      cairo_set_source_rgb(cr, blue.red, blue.green, blue.blue);
      // For the 29-point placeholder the centre is 14.5, 14.5 and the radius 7.25.
      cairo_arc(cr, width / 2, height / 2, width / 4, 0, 2 * M_PI);
      cairo_fill(cr);
    }
  }, CAIRO_FORMAT_RGB24);
  return image;
}

std::shared_ptr<ui::UIImage> QMTintedIconNamed(const std::optional<std::string>& name) {
  // A missing name and an empty one are treated alike; QMIconForSource passes an empty string to
  // get the placeholder.
  if (!name || name->empty()) return placeholderIcon();
  return tintedOr(*name, placeholderIcon());
}

std::shared_ptr<ui::UIImage> QMIconForBluetooth() { return QMTintedIconNamed("bluetooth_sharing"); }

std::shared_ptr<ui::UIImage> QMIconForDevice(const platform::health::SMDevice& device) {
  return device.isConnectedGymDevice() ? wristDeviceIcon() : QMIconForBluetooth();
}

std::shared_ptr<ui::UIImage> QMIconForSource(const std::optional<QMSourceDescription>& source) {
  if (!source) return nullptr;
  // The order of these tests matters. isApplication is true by default, so gym equipment has to be
  // caught before it, and an app without an icon returns null here instead of going on to the
  // device pictures.
  if (source->isConnectedGym) {
    storeLog().error("Treadlo icons must be derived from the device");
    return QMTintedIconNamed(std::string());
  }
  if (source->isApplication) return applicationIcon(source->bundleIdentifier);
  if (source->isPreferredSource) {
    if (auto icon = deviceIconForProductType(source->productType)) return icon;
    return source->isWristDevice ? wristDeviceIcon() : phoneIcon();
  }
  return QMIconForBluetooth();
}

bool QMSourceIsInstalled(const QMSourceDescription& source) {
  return platform::appcatalog::LSApplicationCatalog::applicationIsInstalled(source.bundleIdentifier);
}

}  // namespace viduva
