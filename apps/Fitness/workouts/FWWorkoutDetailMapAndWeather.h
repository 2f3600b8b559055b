// The route-and-weather row of a workout's detail: a small snapshot of the route beside the
// weather the workout recorded, in one 180 pt band.
//
// Contract:
// - The route part comes with the first readings that hold a location and stays; later
//   readings redraw its snapshot, dimmed under a running spinner while they are not yet
//   smoothed. Readings without a location change nothing.
// - The weather part is there exactly while the last workout given has a temperature;
//   humidity or a condition alone show none.
// - Layout: the route part from 15 pt, 153 pt wide (137 pt on screens of 320 pt or less);
//   the weather part from the second column (168/152 pt) to the right edge, or from 15 pt
//   without a route; with neither the separator is hidden.
// - The provider logo opens the weather of the workout's place, or the provider's
//   attribution page when the workout has no usable place.
// - Tapping the route pushes the full-screen route screen through the navigation delegate;
//   without one the tap does nothing.
// - A reused row drops both parts and its readings: it never shows another workout's route.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "apps/Fitness/core/FWWorkoutFormattingManager.h"
#include "platform/healthui/SMRouteMapGenerator.h"
#include "platform/ui/Table.h"
#include "platform/ui/UIActivityIndicatorView.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/UILabel.h"

namespace fitness {

class FWWorkoutDetailNavigationDelegate {
 public:
  virtual ~FWWorkoutDetailNavigationDelegate() = default;
  virtual void pushViewController(std::shared_ptr<platform::ui::UIViewController> vc) = 0;
  virtual void presentViewController(std::shared_ptr<platform::ui::UIViewController> vc) = 0;
};

double FWWorkoutDetailLeadingMargin();
// From the content's leading edge: 168 pt on screens wider than 320 pt, 152 pt otherwise.
double FWWorkoutDetailSecondColumnOffset(double screenWidth);

class FWWorkoutDetailMapView : public platform::ui::UIView {
 public:
  FWWorkoutDetailMapView();
  std::string className() const override { return "FWWorkoutDetailMapView"; }
  void updateMapButtonWithLocationReadings(std::shared_ptr<const platform::healthui::SMLocationReadings> readings);
  void setButtonWithImage(std::shared_ptr<platform::ui::UIImage> image, bool isProcessing);
  void layoutSubviews() override;
  const std::shared_ptr<platform::ui::UIButton>& mapImageButton() const { return mapImageButton_; }
  const platform::ui::UIActivityIndicatorView& spinner() const { return *spinner_; }

 private:
  std::shared_ptr<platform::ui::UILabel> titleLabel_;
  std::shared_ptr<platform::ui::UIActivityIndicatorView> spinner_;
  platform::healthui::SMRouteMapGenerator generator_;
  std::shared_ptr<platform::ui::UIButton> mapImageButton_;
};

class FWWorkoutDetailWeatherView : public platform::ui::UIView {
 public:
  FWWorkoutDetailWeatherView();
  std::string className() const override { return "FWWorkoutDetailWeatherView"; }
  void routeSetWorkout(const platform::health::SMSample& workout, const FWWorkoutFormattingManager& formattingManager);
  // Degrees Celsius and percent; the temperature shows in the user's weather unit.
  void setTemperature(std::optional<double> temperature, std::optional<double> humidity, int weatherCondition);
  void twcLogoTapped();
  void layoutSubviews() override;
  const std::optional<std::pair<double, double>>& weatherLocation() const { return weatherLocation_; }
  std::string temperatureText() const { return temperatureLabel_->text(); }
  std::string humidityText() const { return humidityLabel_->text(); }
  bool showsConditionImage() const { return weatherConditionImageView_->image() != nullptr; }
  const std::shared_ptr<platform::ui::UIButton>& twcButton() const { return twcButton_; }

 private:
  std::shared_ptr<platform::ui::UILabel> titleLabel_;
  std::shared_ptr<platform::ui::UIImageView> weatherConditionImageView_;
  std::shared_ptr<platform::ui::UILabel> temperatureLabel_;
  std::shared_ptr<platform::ui::UILabel> humidityLabel_;
  std::shared_ptr<platform::ui::UIButton> twcButton_;
  std::optional<std::pair<double, double>> weatherLocation_;
};

class FWWorkoutDetailMapAndWeatherTableViewCell : public platform::ui::UITableViewCell {
 public:
  FWWorkoutDetailMapAndWeatherTableViewCell(platform::ui::UITableViewCellStyle style, std::string reuseIdentifier);
  std::string className() const override { return "FWWorkoutDetailMapAndWeatherTableViewCell"; }
  static double preferredHeightForWorkout(const platform::health::SMSample&) { return 180; }

  void setLocationReadings(std::shared_ptr<const platform::healthui::SMLocationReadings> readings);
  void setWeatherForWorkout(const platform::health::SMSample& workout, std::shared_ptr<FWWorkoutFormattingManager> formattingManager);
  void routeViewTapped();
  void prepareForReuse() override;
  void layoutSubviews() override;

  std::weak_ptr<FWWorkoutDetailNavigationDelegate> navigationDelegate;
  const std::shared_ptr<FWWorkoutDetailMapView>& mapView() const { return mapView_; }
  const std::shared_ptr<FWWorkoutDetailWeatherView>& weatherView() const { return weatherView_; }
  const platform::ui::UIView& separatorView() const { return *separatorView_; }

 private:
  std::shared_ptr<platform::ui::UIView> separatorView_;
  std::shared_ptr<FWWorkoutDetailMapView> mapView_;
  std::shared_ptr<FWWorkoutDetailWeatherView> weatherView_;
  std::shared_ptr<const platform::healthui::SMLocationReadings> locationReadings_;
  platform::health::SMSample workout_;
  std::shared_ptr<FWWorkoutFormattingManager> formattingManager_;
};

}  // namespace fitness
