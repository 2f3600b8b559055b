/*
 * Supplies app pictures from three sources: a placeholder drawn in code, image files named by URL,
 * and icons from the installed app catalog. Both loaders look in a map first, do any reading and
 * decoding directly in the call, and only post the answer to the main queue. The maps, the
 * placeholder and the load counter have no lock, which is why callers must stay on the main queue.
 */
#include "platform/healthui/SMAppImageManager.h"

#include <cairo.h>

#include <cmath>

#include "platform/appcatalog/LSApplicationCatalog.h"
#include "platform/appcatalog/LSIcons.h"
#include "platform/base/Files.h"
#include "platform/dispatch/Queue.h"
#include "platform/ui/Application.h"
#include "platform/ui/DrawnImage.h"

namespace platform::healthui {
namespace {

constexpr double kDefaultIconPoints = 60;

// The bitmap is sized in pixels but drawn in points through cairo_scale: at scale 2 it is 120 by
// 120 pixels. A scale that is zero, negative or NaN is replaced by 2.
std::shared_ptr<ui::UIImage> drawDefaultIcon() {
  double scale = ui::UIScreen::mainScreen().scale();
  if (!(scale > 0)) scale = 2;
  const int pixels = static_cast<int>(std::lround(kDefaultIconPoints * scale));
  auto image = ui::drawnImage(pixels, pixels, scale, [&](cairo_t* cr) {
    cairo_scale(cr, scale, scale);
    ui::roundedRectPath(cr, {{0, 0}, {kDefaultIconPoints, kDefaultIconPoints}}, 13.5);
    cairo_set_source_rgb(cr, 0.82, 0.82, 0.84);
    cairo_fill(cr);
  });
  return image;
}

}  // namespace

SMAppImageManager& SMAppImageManager::sharedImageManager() {
  static SMAppImageManager manager;
  return manager;
}

// Returns a reference to the member, so callers share one image, drawn on the first call.
const std::shared_ptr<ui::UIImage>& SMAppImageManager::defaultAppIcon() {
  if (!defaultIcon_) defaultIcon_ = drawDefaultIcon();
  return defaultIcon_;
}

void SMAppImageManager::loadAppImageAtURL(const std::string& url, Handler handler) {
  // Counts every call, including those answered from the cache and those that fail.
  ++loads_;
  auto main = dispatch::Queue::main();
  if (auto cached = cache_.find(url); cached != cache_.end()) {
    // Even a cached picture is posted, so a handler never runs inside the caller's own stack.
    main->async([image = cached->second, handler = std::move(handler)] { handler(image, true, true, std::nullopt); });
    return;
  }
  constexpr std::string_view scheme = "file://";
  std::shared_ptr<ui::UIImage> image;
  if (url.rfind(scheme, 0) == 0) image = ui::UIImage::imageWithContentsOfFile(files::devicePath(url.substr(scheme.size())));
  if (!image) {
    main->async([url, handler = std::move(handler)] {
      handler(nullptr, false, false, Error::withDescription(kSMAppImageErrorDomain, 1, "no picture at " + url));
    });
    return;
  }
  // Nothing here evicts entries, so a file replaced later under the same URL still gives the
  // earlier picture.
  cache_[url] = image;
  main->async([image, handler = std::move(handler)] { handler(image, false, true, std::nullopt); });
}

// Icons are kept by bundle identifier in a map of their own, apart from the pictures kept by URL.
void SMAppImageManager::loadAppIconForIdentifier(const std::string& bundleIdentifier, IconHandler handler) {
  auto main = dispatch::Queue::main();
  std::shared_ptr<ui::UIImage> icon;
  if (auto cached = icons_.find(bundleIdentifier); cached != icons_.end()) {
    icon = cached->second;
  } else if (auto app = appcatalog::LSApplicationCatalog::applicationProxyForIdentifier(bundleIdentifier)) {
    constexpr std::int32_t kListIconVariant = 0;
    if (auto png = appcatalog::LSIconData(*app, kListIconVariant)) {
      double scale = ui::UIScreen::mainScreen().scale();
      if (!(scale > 0)) scale = 2;
      icon = ui::UIImage::imageWithPNGData(std::string(png->begin(), png->end()), scale);
    }
    // Only a decoded icon is stored; a missing app, missing data or a bad PNG all reach the error
    // branch uncached.
    if (icon) icons_[bundleIdentifier] = icon;
  }
  if (!icon) {
    main->async([bundleIdentifier, handler = std::move(handler)] {
      handler(nullptr, Error::withDescription(kSMAppImageErrorDomain, 2, "no icon for " + bundleIdentifier));
    });
    return;
  }
  main->async([icon, handler = std::move(handler)] { handler(icon, std::nullopt); });
}

}  // namespace platform::healthui
