// Page 0 of the compass: the dial turning with the smoothed heading, the heading in whole
// degrees with its compass point, haptic ticks every 30° and a heavier one at north, the
// level crosshair moved by gravity, the coordinates (a tap opens the maps there, a long
// press copies them), the elevation and the place found by reverse geocoding.
//
// Threads: main queue only. Driven by updateDisplay once a frame while it shows; motion
// runs only while the page is on screen (viewWillAppear to viewDidDisappear).
// Place look-ups: the first location, then whenever the phone is more than 1000 m or 60 s
// from where the last look-up was asked; an answer to an older request than the newest is
// dropped, and a new place clears the texts it lacks.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "apps/compass/Misc/Extras.h"
#include "apps/compass/pages/CompassPage.h"
#include "apps/compass/views/CompassView.h"
#include "platform/location/CLGeocoder.h"
#include "platform/motion/CMMotionManager.h"
#include "platform/ui/Controllers.h"
#include "platform/ui/UIFeedbackGenerator.h"
#include "platform/ui/UILabel.h"

namespace compass {

class CompassPageViewController : public platform::ui::UIViewController, public CompassPage {
 public:
  CompassPageViewController();
  ~CompassPageViewController() override;
  std::string className() const override { return "CompassPageViewController"; }
  static void initializeClass();

  void viewDidLoad() override;
  void viewDidLayoutSubviews() override;
  void viewWillAppear(bool animated) override;
  void viewDidAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  void viewDidDisappear(bool animated) override;
  platform::ui::UIStatusBarStyle preferredStatusBarStyle() const override { return platform::ui::UIStatusBarStyle::LightContent; }

  void updateDisplay(platform::ui::CADisplayLink* link) override;
  void setSharedLocationManager(std::shared_ptr<platform::location::CLLocationManager> manager) override;
  void setUserLocation(std::optional<platform::location::CLLocation> location);
  const std::optional<platform::location::CLLocation>& userLocation() const { return _userLocation; }
  void updateConsole();

  // For tests and the transcript.
  CompassView* compassView() const { return _compassView.get(); }
  double currentCompassAngle() const { return _currentCompassAngle; }
  double headingFilter() const { return _headingFilter; }
  bool usesTrueNorth() const { return _usesTrueNorth; }
  bool hasCalibration() const { return _hasCalibration; }
  platform::motion::CMMotionManager& motionManager() { return _manager; }
  platform::ui::UILabel* degreesLabel() const { return _degreesLabel.get(); }
  platform::ui::UILabel* centeredDegreesLabel() const { return _centeredDegreesLabel.get(); }
  platform::ui::UILabel* directionLabel() const { return _directionLabel.get(); }
  platform::ui::UILabel* lowDirectionLabel() const { return _lowDirectionLabel.get(); }
  platform::ui::UILabel* primaryPlaceLabel() const { return _primaryPlaceLabel.get(); }
  platform::ui::UILabel* secondaryPlaceLabel() const { return _secondaryPlaceLabel.get(); }
  CompassCopyableLabel* coordinatesLabel() const { return _coordinatesLabel.get(); }
  platform::ui::UILabel* altitudeLabel() const { return _altitudeLabel.get(); }
  std::size_t placeLookups() const { return _lookups; }
  // Answers that came back, the dropped ones of superseded requests among them.
  std::size_t placeAnswers() const { return _answers; }
  bool usesLargeTextLayout() const { return _largeText; }
  void setCompassToAngle(double angle, bool force);
  void openMaps();
  static bool displaysAltitude();

 private:
  void startMotionManager();
  void userDefaultsChanged();
  void localeDidChange();
  void preferredFontSizeDidChange();
  void setCrosshairLevelForData(const platform::motion::CMAcceleration& gravity);
  void updateHeadingLabels(bool force);
  void updateDegreesLabel(bool force);
  void updateDirectionLabel();
  void updateCoordinateLabel();
  void updatePlaceLabels();
  void updatePlaceLabelLayout();
  void geocodeIfNecessary(const platform::location::CLLocation& location);
  void forceCalibration();
  void startIdleCountdown();
  void cancelIdleCountdown();
  void makeImpacts();
  void tellFrame();
  std::shared_ptr<platform::ui::UILabel> makeLabel(platform::ui::NSTextAlignment alignment, bool hidden);

  std::shared_ptr<CompassView> _compassView;
  std::shared_ptr<CompassCopyableLabel> _coordinatesLabel;
  std::shared_ptr<platform::ui::UILabel> _altitudeLabel, _directionLabel, _lowDirectionLabel, _degreesLabel,
      _centeredDegreesLabel, _primaryPlaceLabel, _secondaryPlaceLabel, _consoleLabel;
  std::optional<platform::location::CLLocation> _userLocation;
  std::shared_ptr<platform::ui::UIView> _compassContainer;
  double _currentCompassAngle = 0, _previousCompassAngle = 0;
  platform::motion::CMMotionManager _manager;
  std::int64_t _currentDisplayHeading = INT64_MIN;
  double _headingFilter = 0.85;
  std::map<std::string, std::string> _formattedDegreeText;
  std::uint64_t _compassIdleTimer = 0;  // the countdown's generation; 0: none
  std::uint64_t _idleGeneration = 0;
  bool _usesTrueNorth = false, _hasCalibration = false, _enableHaptics = false, _largeText = false;
  std::shared_ptr<platform::location::CLLocationManager> _sharedLocationManager;
  std::shared_ptr<platform::ui::UIImpactFeedbackGenerator> _heavyImpact, _lightImpact;
  std::vector<std::uint64_t> _observers;
  // Place look-ups: where and when the last was asked, and which request is the newest.
  std::optional<platform::location::CLLocation> _lastLookup;
  std::uint64_t _lookupGeneration = 0;
  std::size_t _lookups = 0, _answers = 0;
  std::shared_ptr<platform::location::CLGeocoder> _geocoder;
  std::string _lastTold;
};

}  // namespace compass
