// A workout's route as a picture, and the full-screen route screen that shares it.
//
// Contract:
// - SMLocationReadings are the route's locations in time order with the workout they belong
//   to; isSmoothed tells the final route from the raw one that comes first.
// - The generator draws the route on a dark plate, scaled to fit with a margin and the
//   longitude corrected for the latitude; the pins mark the start (green) and end (red).
//   The completion always runs later on the main queue, with the picture, or with none for
//   a size that cannot be drawn; readings without two locations draw the plate alone.
// - The route screen shows the route filling its view under its title; its share button
//   hands the share text and the route's picture to the share sheet, leaving out the given
//   activity types, and only when sharing is on.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/health/SMHealthTypes.h"
#include "platform/ui/Controllers.h"
#include "platform/ui/Graphics.h"

namespace platform::healthui {

struct SMRouteCoordinate {
  double latitude = 0, longitude = 0;
};

struct SMLocationReadings {
  std::vector<SMRouteCoordinate> locations;
  health::SMSample workout;
  bool smoothed = true;
  std::size_t count() const { return locations.size(); }
  bool isSmoothed() const { return smoothed; }
};

// The route drawn into a bitmap of size × scale pixels.
std::shared_ptr<platform::ui::UIImage> SMDrawRoute(const std::vector<SMRouteCoordinate>& route, platform::ui::CGSize size,
                                                   double lineWidth, bool showPins, double scale = 2);

class SMRouteMapGenerator {
 public:
  void setLocationReadings(std::shared_ptr<const SMLocationReadings> readings) { readings_ = std::move(readings); }
  void snapshotWithSize(platform::ui::CGSize size, double lineWidth, bool showPins,
                        std::function<void(std::shared_ptr<platform::ui::UIImage>)> completion) const;

 private:
  std::shared_ptr<const SMLocationReadings> readings_;
};

class SMWorkoutRouteViewController : public platform::ui::UIViewController {
 public:
  SMWorkoutRouteViewController(std::shared_ptr<const SMLocationReadings> readings, std::string title, bool sharingEnabled,
                               std::string shareText, std::vector<std::string> excludedActivityTypes);
  std::string className() const override { return "SMWorkoutRouteViewController"; }
  void loadView() override;
  void viewWillLayoutSubviews() override;
  const SMLocationReadings& locationReadings() const { return *readings_; }
  const std::string& shareText() const { return shareText_; }
  // The route at the view's size, as the screen shows and shares it.
  std::shared_ptr<platform::ui::UIImage> routePicture() const;
  void share();

 private:
  std::shared_ptr<const SMLocationReadings> readings_;
  bool sharingEnabled_;
  std::string shareText_;
  std::vector<std::string> excluded_;
  std::shared_ptr<platform::ui::UIView> mapView_;
};

}  // namespace platform::healthui
