/*
 * Projects route coordinates onto a bitmap with cairo and delivers the picture either to a
 * callback or to a full-screen view controller that shows and shares it. Both go through
 * SMDrawRoute, which holds the size limits, the filtering of bad coordinates and the projection,
 * so a change there alters snapshot, screen and shared file alike. The screen keeps no source
 * picture: layout and sharing each ask routePicture for a fresh one.
 */
#include "platform/healthui/SMRouteMapGenerator.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "platform/base/Files.h"
#include "platform/dispatch/Queue.h"
#include "platform/ui/UIActivityViewController.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/DrawnImage.h"

namespace platform::healthui {

namespace ui = platform::ui;

namespace {

// Where the route screen leaves the picture the share sheet takes by URL.
constexpr const char* kRouteShareFolder = "/var/mobile/Library/Caches/com.orvek.healthui/RouteShare";

bool usable(const SMRouteCoordinate& c) {
  return std::isfinite(c.latitude) && std::isfinite(c.longitude) && std::fabs(c.latitude) <= 90 && std::fabs(c.longitude) <= 180;
}

}  // namespace

std::shared_ptr<ui::UIImage> SMDrawRoute(const std::vector<SMRouteCoordinate>& all, ui::CGSize size, double lineWidth, bool showPins,
                                         double scale) {
  // Written as negated comparisons so that a NaN size or scale is refused too. The limits bound
  // the bitmap: 4096 points at scale 4 make at most 16384 pixels a side.
  if (!(size.width >= 1) || !(size.height >= 1) || size.width > 4096 || size.height > 4096 || !(scale > 0) || scale > 4) return nullptr;
  const int w = static_cast<int>(std::ceil(size.width * scale)), h = static_cast<int>(std::ceil(size.height * scale));
  auto image = ui::drawnImage(w, h, scale, [&](cairo_t* cr) {
    cairo_scale(cr, scale, scale);
    cairo_set_source_rgb(cr, 0.1, 0.11, 0.13);
    cairo_paint(cr);
    std::vector<SMRouteCoordinate> route;
    std::copy_if(all.begin(), all.end(), std::back_inserter(route), usable);
    if (route.size() >= 2) {
      double minLat = 90, maxLat = -90, minLon = 180, maxLon = -180;
      for (const auto& l : route) {
        minLat = std::min(minLat, l.latitude), maxLat = std::max(maxLat, l.latitude);
        minLon = std::min(minLon, l.longitude), maxLon = std::max(maxLon, l.longitude);
      }
      // A degree of longitude shrinks with the cosine of the latitude: around 60° it is drawn half
      // as wide as a degree of latitude. The floor of 0.01 keeps the factor above zero at the
      // poles.
      const double lonScale = std::max(std::cos((minLat + maxLat) / 2 * M_PI / 180), 0.01);
      // Without the minimum, a route along one meridian or parallel would divide by zero below.
      const double spanX = std::max((maxLon - minLon) * lonScale, 1e-6), spanY = std::max(maxLat - minLat, 1e-6);
      const double inset = std::min(size.width, size.height) * 0.12;
      // The smaller ratio wins so that both directions fit. For 375 × 667 the inset is 45, leaving
      // 285 × 577; spans of 0.01 each give a fit of 28500, a 285-point square, and offsets ox 45
      // and oy 191.
      const double fit = std::min((size.width - 2 * inset) / spanX, (size.height - 2 * inset) / spanY);
      const double ox = (size.width - spanX * fit) / 2, oy = (size.height - spanY * fit) / 2;
      auto at = [&](const SMRouteCoordinate& l) {
        // Latitude grows northwards but y grows downwards, so y is measured from maxLat.
        return ui::CGPoint{ox + (l.longitude - minLon) * lonScale * fit, oy + (maxLat - l.latitude) * fit};
      };
      cairo_set_source_rgb(cr, 0.65, 1, 0.0);
      cairo_set_line_width(cr, lineWidth > 0 ? lineWidth : 1);
      cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
      cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
      for (std::size_t i = 0; i < route.size(); ++i) {
        const auto p = at(route[i]);
        if (i == 0) cairo_move_to(cr, p.x, p.y);
        else cairo_line_to(cr, p.x, p.y);
      }
      cairo_stroke(cr);
      if (showPins) {
        // A line of width 4 gives pins of radius 6. The end pin is filled last, so it covers the
        // start pin on a route that closes on itself.
        const double r = std::max(lineWidth, 1.0) * 1.5;
        const auto start = at(route.front()), end = at(route.back());
        cairo_set_source_rgb(cr, 0.2, 0.9, 0.3);
        cairo_arc(cr, start.x, start.y, r, 0, 2 * M_PI);
        cairo_fill(cr);
        cairo_set_source_rgb(cr, 1, 0.25, 0.25);
        cairo_arc(cr, end.x, end.y, r, 0, 2 * M_PI);
        cairo_fill(cr);
      }
    }
  });
  return image;
}

void SMRouteMapGenerator::snapshotWithSize(ui::CGSize size, double lineWidth, bool showPins,
                                           std::function<void(std::shared_ptr<ui::UIImage>)> completion) const {
  if (!completion) return;
  // Drawing happens here, on the caller's thread; only the callback waits for the main queue. The
  // block captures the finished image and not the generator, which may be gone by then.
  auto image = SMDrawRoute(readings_ ? readings_->locations : std::vector<SMRouteCoordinate>{}, size, lineWidth, showPins);
  dispatch::Queue::main()->async([completion = std::move(completion), image] { completion(image); });
}

// Null readings become an empty set, so locationReadings and routePicture can dereference
// readings_ unchecked.
SMWorkoutRouteViewController::SMWorkoutRouteViewController(std::shared_ptr<const SMLocationReadings> readings, std::string title,
                                                           bool sharingEnabled, std::string shareText,
                                                           std::vector<std::string> excludedActivityTypes)
    : readings_(readings ? std::move(readings) : std::make_shared<const SMLocationReadings>()),
      sharingEnabled_(sharingEnabled),
      shareText_(std::move(shareText)),
      excluded_(std::move(excludedActivityTypes)) {
  setTitle(std::move(title));
}

void SMWorkoutRouteViewController::loadView() {
  ui::UIViewController::loadView();
  view()->setBackgroundColor(ui::UIColor::blackColor());
  mapView_ = std::make_shared<ui::UIImageView>();
  mapView_->setAccessibilityIdentifier("route.map");
  view()->addSubview(mapView_);
  if (sharingEnabled_) {
    auto button = std::make_shared<ui::UIBarButtonItem>(ui::UIBarButtonSystemItem::Action, [this](ui::UIBarButtonItem&) { share(); });
    button->accessibilityIdentifier = "route.share";
    navigationItem().setRightBarButtonItem(button);
  }
}

void SMWorkoutRouteViewController::viewWillLayoutSubviews() {
  if (!mapView_) return;
  mapView_->setFrame(view()->bounds());
  // Redrawn on each layout pass, so the route is fitted to the new bounds instead of an old
  // picture being stretched.
  std::static_pointer_cast<ui::UIImageView>(mapView_)->setImage(routePicture());
}

std::shared_ptr<ui::UIImage> SMWorkoutRouteViewController::routePicture() const {
  auto shown = viewIfLoaded();
  const ui::CGSize size = shown && shown->bounds().width() >= 1 ? ui::CGSize{shown->bounds().width(), shown->bounds().height()} : ui::CGSize{375, 667};
  return SMDrawRoute(readings_->locations, size, 4, true);
}

void SMWorkoutRouteViewController::share() {
  if (!sharingEnabled_) return;
  std::vector<ui::UIActivityItem> items{{shareText_, nullptr}};
  // The sheet takes pictures by URL; without the file the text still goes.
  const auto folder = files::devicePath(kRouteShareFolder);
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  const auto file = folder / "Route.png";
  // The picture is added only if the folder exists, the route could be drawn and the file was
  // written. The name is fixed, so each share writes to the same path.
  if (auto picture = routePicture(); !ec && picture && picture->writePNG(file)) items.push_back({"file://" + file.string(), nullptr});
  auto sheet = std::make_shared<ui::UIActivityViewController>(std::move(items));
  sheet->excludedActivityTypes = excluded_;
  presentViewController(sheet, true);
}

}  // namespace platform::healthui
