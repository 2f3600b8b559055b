/*
 * Runs the heading page: each frame updateDisplay takes a reading, smooths it, turns the dial,
 * moves the crosshair and tells the transcript. Locations come in through setUserLocation, which
 * refreshes the coordinates and asks for a place name when the last look-up is too far or too old.
 * The text of the primary place label decides between the centred and the side-by-side
 * arrangement. Sensors, observers and the idle countdown live from viewWillAppear to
 * viewDidDisappear. Closures that can outlive a call hold the page weakly, and generation numbers
 * make late answers harmless.
 */
#include "apps/compass/pages/CompassPageViewController.h"

#include <cmath>

#include "apps/compass/engine/CompassEngine.h"
#include "apps/compass/pages/CompassDefaults.h"
#include "apps/compass/views/CompassDevice.h"
#include "platform/apps/RHVOpenedURLs.h"
#include "platform/dispatch/Queue.h"
#include "platform/log/Log.h"
#include "platform/ui/Application.h"
#include "platform/ui/Notifications.h"

namespace compass {
namespace {

using namespace platform::ui;
namespace pl = platform::location;
namespace pm = platform::motion;

constexpr const char* kCurrentLocaleDidChangeNotification = "NSCurrentLocaleDidChangeNotification";
// How long the dial must hold steady before the screen may sleep again.
constexpr double kIdleSeconds = 60;
constexpr double kLookupDistance = 1000;
constexpr double kLookupSeconds = 60;

const platform::log::Logger& compassLog() {
  static auto& log = platform::log::Logger::get("com.orvek.verdal", "Compass.app");
  return log;
}

// Shared by all pages and set once in initializeClass; a later change of the preference does not
// reach it.
bool displayAltitudeFlag = false;

double bodySize() { return UIFont::preferredFontForTextStyle(UIFontTextStyle::Body).pointSize(); }

UIFont degreeFace() {
  // Sizes are given for a width of 320 points and scaled: 375 points give 89 before the font
  // factor.
  const double w = UIScreen::mainScreen().bounds().width();
  return UIFont::systemFontOfSize(std::round(w * 76 / 320) * compassFontFactor(), UIFontWeight::Light);
}

UIFont boldFace() {
  const double w = UIScreen::mainScreen().bounds().width();
  // The cap at 26 keeps the largest body sizes from overflowing their rows; body 17 on a 375-point
  // width gives 20 before the font factor.
  return UIFont::boldSystemFontOfSize(std::round(std::min(bodySize(), 26.0) * w / 320) * compassFontFactor());
}

UIFont regularFace() {
  const double w = UIScreen::mainScreen().bounds().width();
  return UIFont::systemFontOfSize(std::round(std::min(bodySize(), 26.0) * w / 320) * compassFontFactor());
}

bool rightToLeft() { return UIApplication::sharedApplication().userInterfaceLayoutDirection() == UIUserInterfaceLayoutDirection::RightToLeft; }

// Metric unless the locale says otherwise: the regions that measure in feet.
bool usesMetricSystem() {
  const char* lang = std::getenv("LANG");
  // An unset LANG counts as metric; "en_US.UTF-8" selects feet.
  const std::string l = lang ? lang : "";
  return l.find("_US") == std::string::npos && l.find("_LR") == std::string::npos && l.find("_MM") == std::string::npos;
}

}  // namespace

void CompassPageViewController::initializeClass() {
  // A static initialiser runs this once, however many pages are made.
  static const bool done = [] {
    displayAltitudeFlag = CompassDevice::forcesElevation() || CompassDefaults::boolForKey(kDisplayAltitudeKey);
    CompassDefaults::registerDefault(kCompassHeadingFilterKey, platform::Value(0.85));
    return true;
  }();
  (void)done;
}

bool CompassPageViewController::displaysAltitude() { return displayAltitudeFlag; }

CompassPageViewController::CompassPageViewController() {
  // Must come first: it registers the filter default that the next line reads.
  initializeClass();
  _headingFilter = clampHeadingFilter(CompassDefaults::doubleForKey(kCompassHeadingFilterKey));
  _usesTrueNorth = CompassDefaults::boolForKey(kMagneticNorthKey);
  _manager.deviceMotionUpdateInterval = 1.0 / 60;
  makeImpacts();
}

CompassPageViewController::~CompassPageViewController() {
  // Covers a page destroyed without having disappeared, which would otherwise leave its sensors
  // and observers registered.
  cancelIdleCountdown();
  _manager.stopDeviceMotionUpdates();
  for (auto token : _observers) NSNotificationCenter::defaultCenter().removeObserver(token);
}

void CompassPageViewController::makeImpacts() {
  // Called by the constructor, after the page has gone, and from viewDidAppear when a
  // disappearance was broken off.
  _heavyImpact = std::make_shared<UIImpactFeedbackGenerator>(UIImpactFeedbackStyle::Heavy);
  _lightImpact = std::make_shared<UIImpactFeedbackGenerator>(UIImpactFeedbackStyle::Light);
}

std::shared_ptr<UILabel> CompassPageViewController::makeLabel(NSTextAlignment alignment, bool hidden) {
  auto label = std::make_shared<UILabel>();
  label->setTextColor(UIColor::whiteColor());
  label->setBackgroundColor(UIColor::blackColor());
  label->setOpaque(true);
  label->setTextAlignment(alignment);
  label->setHidden(hidden);
  // Labels join the view as they are made, so the order of the calls is also their stacking order.
  view()->addSubview(label);
  return label;
}

void CompassPageViewController::viewDidLoad() {
  const double w = UIScreen::mainScreen().bounds().width();
  view()->setBackgroundColor(UIColor::blackColor());
  _compassContainer = std::make_shared<UIView>();
  _compassContainer->setBackgroundColor(UIColor::blackColor());
  view()->addSubview(_compassContainer);
  _compassView = std::make_shared<CompassView>(CGRect{0, 0, w, w});
  _compassView->build();
  _compassContainer->addSubview(_compassView);
  const NSTextAlignment leading = rightToLeft() ? NSTextAlignment::Right : NSTextAlignment::Left;
  const NSTextAlignment trailing = rightToLeft() ? NSTextAlignment::Left : NSTextAlignment::Right;
  // Two labels carry the same degrees text: this one sits beside a known place, the centred one
  // stands alone when there is none. updatePlaceLabelLayout shows one and hides the other.
  _degreesLabel = makeLabel(trailing, true);
  _centeredDegreesLabel = makeLabel(NSTextAlignment::Center, false);
  for (auto* l : {_degreesLabel.get(), _centeredDegreesLabel.get()}) {
    l->setFont(degreeFace());
    l->setLineBreakMode(NSLineBreakMode::ByClipping);
  }
  // The direction is doubled in the same way, beside the place or below the centred degrees.
  _directionLabel = makeLabel(leading, true);
  _lowDirectionLabel = makeLabel(NSTextAlignment::Center, true);
  _primaryPlaceLabel = makeLabel(leading, true);
  _secondaryPlaceLabel = makeLabel(leading, true);
  // Made by hand because makeLabel builds plain labels; it needs its own class for the copy menu
  // and the tap.
  _coordinatesLabel = std::make_shared<CompassCopyableLabel>(CGRect{0, 0, w, regularFace().lineHeight()});
  _coordinatesLabel->setTextColor(UIColor::whiteColor());
  _coordinatesLabel->setBackgroundColor(UIColor::blackColor());
  _coordinatesLabel->setTextAlignment(NSTextAlignment::Center);
  _coordinatesLabel->setHidden(true);
  _coordinatesLabel->setUserInteractionEnabled(true);
  _coordinatesLabel->setAccessibilityIdentifier("coordinates");
  _coordinatesLabel->attachGestures();
  // The label belongs to the page, so a strong pointer in its tap action would keep the page alive
  // for good.
  std::weak_ptr<UIViewController> weak = weak_from_this();
  _coordinatesLabel->setTapAction([weak] {
    if (auto self = std::dynamic_pointer_cast<CompassPageViewController>(weak.lock())) self->openMaps();
  });
  view()->addSubview(_coordinatesLabel);
  // Without elevation the label stays null, which is why every use of it is tested.
  if (displaysAltitude()) {
    _altitudeLabel = makeLabel(NSTextAlignment::Center, true);
    _altitudeLabel->setAccessibilityIdentifier("elevation");
  }
  _centeredDegreesLabel->setAccessibilityIdentifier("degrees");
  _lowDirectionLabel->setAccessibilityIdentifier("direction");
  _primaryPlaceLabel->setAccessibilityIdentifier("locality");
  _secondaryPlaceLabel->setAccessibilityIdentifier("region");
  for (auto* l : {_directionLabel.get(), _lowDirectionLabel.get()}) l->setFont(boldFace());
  for (auto* l : {_primaryPlaceLabel.get(), _secondaryPlaceLabel.get(), static_cast<UILabel*>(_coordinatesLabel.get())}) l->setFont(regularFace());
  if (_altitudeLabel) _altitudeLabel->setFont(regularFace());
  // Needs both an internal install and the preference, read only when the view loads.
  if (CompassDevice::isInternalInstall() && CompassDefaults::boolForKey(kCalibrationGestureEnabledKey)) {
    auto press = std::make_shared<UILongPressGestureRecognizer>([weak](UIGestureRecognizer& g) {
      if (g.state() != UIGestureRecognizerState::Began) return;
      if (auto self = std::dynamic_pointer_cast<CompassPageViewController>(weak.lock())) self->forceCalibration();
    });
    _compassView->addGestureRecognizer(press);
  }
  if (CompassDefaults::boolForKey(kConsoleEnabledKey)) {
    _consoleLabel = std::make_shared<UILabel>(CGRect{0, 20, w, 20});
    _consoleLabel->setTextColor(UIColor::colorWithRGBA(1, 0.58, 0));
    _consoleLabel->setFont(UIFont::systemFontOfSize(10));
    view()->addSubview(_consoleLabel);
  }
  // Forced, because an unchanged heading would leave the labels without a text.
  updateHeadingLabels(true);
}

// Two arrangements: the normal one beside the dial's centre line, and, above a body text
// size of 21 points, everything stacked and centred.
void CompassPageViewController::viewDidLayoutSubviews() {
  // Layout may be asked for before the subviews exist.
  if (!_compassView) return;
  const CGRect b = view()->bounds();
  const double w = b.width(), h = b.height();
  _largeText = bodySize() > 21;
  const double dial = UIScreen::mainScreen().bounds().width();
  // The dial is a square as wide as the screen, centred in the view and 20 points below its top.
  _compassContainer->setFrame({0, 20, w, dial});
  _compassView->setFrame({(w - dial) / 2, 0, dial, dial});
  const double top = 20 + dial;
  const double degreeHeight = degreeFace().lineHeight(), regular = regularFace().lineHeight(), bold = boldFace().lineHeight();
  const double spacing = 2.5, distance = std::round(w * 5 / 320);
  const double ratio = h > 0 ? w / h : 0;
  // Narrow, tall views get more room at the bottom: 375 by 812 is 0.46 and uses 75, 375 by 667 is
  // 0.56 and uses 40.
  const double altitudeBaseline = ratio > 0.47 ? 40 : 75;
  _centeredDegreesLabel->setFrame({0, top, w, degreeHeight});
  _lowDirectionLabel->sizeToFit();
  _lowDirectionLabel->setFrame({0, top + degreeHeight + 10, w, bold});
  // The bottom rows: the coordinates, and the elevation below them when it shows.
  double coordinatesBottom = h - 40;
  if (_altitudeLabel) {
    // With large text on a less tall view there is no room for this row, and the coordinates move
    // down into its place.
    const bool altitudeRow = !_largeText || ratio <= 0.47;
    _altitudeLabel->setFrame({0, h - altitudeBaseline - regular, w, regular});
    // Done with alpha because updateCoordinateLabel owns the hidden flag; using that flag here
    // would let the two undo each other.
    _altitudeLabel->setAlpha(altitudeRow ? 1 : 0);
    coordinatesBottom = altitudeRow ? h - altitudeBaseline - regular - 8 : h - altitudeBaseline;
  }
  _coordinatesLabel->setFrame({0, coordinatesBottom - regular, w, regular});
  const NSTextAlignment placeAlignment = _largeText ? NSTextAlignment::Center : (rightToLeft() ? NSTextAlignment::Left : NSTextAlignment::Right);
  for (auto* l : {_directionLabel.get(), _primaryPlaceLabel.get(), _secondaryPlaceLabel.get()}) l->setTextAlignment(placeAlignment);
  if (_largeText) {
    _degreesLabel->setFrame({0, top, w, degreeHeight});
    _degreesLabel->setTextAlignment(NSTextAlignment::Center);
    _directionLabel->setFrame({0, top + degreeHeight + spacing, w, bold});
    _primaryPlaceLabel->setFrame({20, top + degreeHeight + bold + 2 * spacing, w - 40, regular});
    _secondaryPlaceLabel->setFrame({20, top + degreeHeight + bold + regular + 3 * spacing, w - 40, regular});
  } else {
    const double half = w / 2;
    _degreesLabel->setTextAlignment(rightToLeft() ? NSTextAlignment::Left : NSTextAlignment::Right);
    // Degrees and place swap halves when the layout runs right to left.
    _degreesLabel->setFrame(rightToLeft() ? CGRect{half, top, half, degreeHeight} : CGRect{0, top, half, degreeHeight});
    const double x = rightToLeft() ? 20 : half + distance;
    const double width = half - distance - 20;
    // Chosen so that the three rows end level with the degrees row: bold, two regular rows and two
    // spacings add up to what is subtracted here.
    const double placeTop = top + degreeHeight - 2 * regular - 2 * spacing - bold;
    _directionLabel->setFrame({x, placeTop, width, bold});
    _primaryPlaceLabel->setFrame({x, placeTop + bold + spacing, width, regular});
    _secondaryPlaceLabel->setFrame({x, placeTop + bold + regular + 2 * spacing, width, regular});
    for (auto* l : {_directionLabel.get(), _primaryPlaceLabel.get(), _secondaryPlaceLabel.get()})
      l->setTextAlignment(rightToLeft() ? NSTextAlignment::Right : NSTextAlignment::Left);
  }
}

void CompassPageViewController::viewWillAppear(bool) {
  // The motion updates start before the location's permission is looked at; startMotionManager
  // picks a frame that fits the present status.
  startMotionManager();
  if (_sharedLocationManager) _sharedLocationManager->startUpdatingHeading();
  auto& center = NSNotificationCenter::defaultCenter();
  std::weak_ptr<UIViewController> weak = weak_from_this();
  // Wraps a method as an observer that does nothing once the page is gone.
  auto on = [weak](void (CompassPageViewController::*method)()) {
    return [weak, method](const NSNotification&) {
      if (auto self = std::dynamic_pointer_cast<CompassPageViewController>(weak.lock())) (self.get()->*method)();
    };
  };
  // The page can appear again without having disappeared, after a swipe that was broken off;
  // without this, each method would then run twice per notification.
  for (auto token : _observers) center.removeObserver(token);
  _observers = {center.addObserverForName(kUserDefaultsDidChangeNotification, nullptr, on(&CompassPageViewController::userDefaultsChanged)),
                center.addObserverForName(kCurrentLocaleDidChangeNotification, nullptr, on(&CompassPageViewController::localeDidChange)),
                center.addObserverForName(UIContentSizeCategoryDidChangeNotification, nullptr,
                                          on(&CompassPageViewController::preferredFontSizeDidChange))};
  const int status = pl::CLLocationManager::authorizationStatus();
  if (status == pl::kCLAuthorizationStatusNotDetermined) {
    // Only asks here; the location and the labels stay as they are.
    if (_sharedLocationManager) _sharedLocationManager->requestWhenInUseAuthorization();
  } else if (status == pl::kCLAuthorizationStatusAuthorizedAlways || status == pl::kCLAuthorizationStatusAuthorizedWhenInUse) {
    if (_sharedLocationManager) _sharedLocationManager->startUpdatingLocation();
    // Looks up again even for an unchanged location, since the place name may have aged while the
    // page was away.
    updatePlaceLabels();
  } else {
    // With access refused, an old position must not stay on screen.
    setUserLocation(std::nullopt);
  }
}

void CompassPageViewController::viewDidAppear(bool) {
  // Present already after a full disappearance; missing when viewWillDisappear dropped them and
  // the page came back.
  if (!_heavyImpact) makeImpacts();
  _enableHaptics = true;
}

void CompassPageViewController::viewWillDisappear(bool) {
  // Stops the ticks while the page slides away, although frames may still turn the dial.
  _enableHaptics = false;
  _heavyImpact.reset();
  _lightImpact.reset();
}

void CompassPageViewController::viewDidDisappear(bool) {
  for (auto token : _observers) NSNotificationCenter::defaultCenter().removeObserver(token);
  _observers.clear();
  cancelIdleCountdown();
  // Needed besides the cancel, which only forgets the countdown and would leave the screen kept
  // awake.
  UIApplication::sharedApplication().setIdleTimerDisabled(false);
  if (_sharedLocationManager) {
    _sharedLocationManager->stopUpdatingHeading();
    _sharedLocationManager->stopUpdatingLocation();
  }
  // The sensors cost power: nothing runs for a page off screen.
  _manager.stopDeviceMotionUpdates();
  makeImpacts();
}

void CompassPageViewController::setSharedLocationManager(std::shared_ptr<pl::CLLocationManager> manager) {
  if (manager != _sharedLocationManager) _sharedLocationManager = std::move(manager);
}

void CompassPageViewController::startMotionManager() {
  const int status = pl::CLLocationManager::authorizationStatus();
  // True north depends on the location, so without access to it the frame falls back to magnetic
  // north.
  const bool trueNorth = _usesTrueNorth && status != pl::kCLAuthorizationStatusRestricted && status != pl::kCLAuthorizationStatusDenied;
  _manager.startDeviceMotionUpdatesUsingReferenceFrame(trueNorth ? pm::CMAttitudeReferenceFrameXTrueNorthZVertical
                                                                 : pm::CMAttitudeReferenceFrameXMagneticNorthZVertical);
}

void CompassPageViewController::userDefaultsChanged() {
  _usesTrueNorth = CompassDefaults::boolForKey(kMagneticNorthKey);
  // Restarted only when already running, so a change made while the page is off screen does not
  // wake the sensors. The flag above must be set first, as startMotionManager reads it.
  if (_manager.isDeviceMotionActive()) startMotionManager();
  _headingFilter = clampHeadingFilter(CompassDefaults::doubleForKey(kCompassHeadingFilterKey));
}

void CompassPageViewController::updateDisplay(CADisplayLink*) {
  // The labels and the dial used below are made in viewDidLoad.
  if (!isViewLoaded()) return;
  const std::optional<pm::CMDeviceMotion> motion = _manager.deviceMotion();
  pm::CMAcceleration gravity;
  if (motion) gravity = motion->gravity;
  std::optional<pl::CLHeading> heading;
  // The location manager's heading is preferred; the azimuth worked out from the magnetometer
  // serves only when there is none.
  if (_sharedLocationManager && pl::CLLocationManager::headingAvailable()) heading = _sharedLocationManager->heading();
  bool force = false;
  if (motion) {
    const bool calibrated = motion->magneticField.accuracy != pm::CMMagneticFieldCalibrationAccuracyLow;
    // Only a change of calibration costs a new arrangement. It forces the labels, because the text
    // switches between a number and "--°" even when the dial stands still.
    if (calibrated != _hasCalibration) {
      _hasCalibration = calibrated;
      updatePlaceLabelLayout();
      force = true;
    }
  }
  std::optional<double> angle;
  if (heading) {
    const double a = _usesTrueNorth ? heading->trueHeading : heading->magneticHeading;
    // A heading that is not finite does not fall back to the magnetometer; the dial just waits for
    // the next frame.
    if (std::isfinite(a)) angle = a;
  } else if (motion) {
    const auto& f = motion->magneticField.field;
    angle = magnetometerAzimuth({f.x, f.y, f.z}, {gravity.x, gravity.y, gravity.z});
  }
  // A reading that gives no direction (NaN, a zero field) leaves the dial where it is.
  if (angle) setCompassToAngle(*angle, force);
  else if (force) updateHeadingLabels(true);
  setCrosshairLevelForData(gravity);
  _compassView->updateDisplayIfNeeded();
  tellFrame();
}

void CompassPageViewController::setCompassToAngle(double angle, bool force) {
  const HeadingStep step = smoothHeading(_currentCompassAngle, angle, _headingFilter, force, _enableHaptics);
  // Handled before the return below, as a phone lying still mostly gives steps that move nothing,
  // and those are the ones that must start the countdown.
  if (step.steady) {
    startIdleCountdown();
  } else {
    cancelIdleCountdown();
    UIApplication::sharedApplication().setIdleTimerDisabled(true);
  }
  if (!step.moved) return;
  _previousCompassAngle = step.previous;
  _currentCompassAngle = step.current;
  // The generators may be gone while the page is leaving, hence the tests.
  if (step.impact == Impact::Heavy && _heavyImpact) _heavyImpact->impactOccurred();
  if (step.impact == Impact::Light && _lightImpact) _lightImpact->impactOccurred();
  _compassView->setCompassHeading(_currentCompassAngle);
  updateHeadingLabels(force);
}

void CompassPageViewController::startIdleCountdown() {
  // Zero means no countdown is running. Steady frames come many times a second, and restarting on
  // each would push the end away for ever.
  if (_compassIdleTimer) return;
  _compassIdleTimer = ++_idleGeneration;
  // If a countdown numbered 4 is cancelled and another starts as 5, the block of the first still
  // fires, sees 5 and leaves the second alone.
  const std::uint64_t generation = _compassIdleTimer;
  std::weak_ptr<UIViewController> weak = weak_from_this();
  platform::dispatch::Queue::main()->after(kIdleSeconds, [weak, generation] {
    auto self = std::dynamic_pointer_cast<CompassPageViewController>(weak.lock());
    if (!self || self->_compassIdleTimer != generation) return;
    self->_compassIdleTimer = 0;
    UIApplication::sharedApplication().setIdleTimerDisabled(false);
  });
}

// The queued block is not removed; it finds a number other than its own and returns.
void CompassPageViewController::cancelIdleCountdown() { _compassIdleTimer = 0; }

void CompassPageViewController::setCrosshairLevelForData(const pm::CMAcceleration& g) {
  // Gravity is held within ±1 on each axis, so a shake cannot throw the crosshair further than
  // that; a non-finite axis counts as level.
  const double x = std::isfinite(g.x) ? std::clamp(g.x, -1.0, 1.0) : 0, y = std::isfinite(g.y) ? std::clamp(g.y, -1.0, 1.0) : 0;
  _compassView->setCrosshairOffset({-x, y});
}

void CompassPageViewController::updateHeadingLabels(bool force) {
  updateDegreesLabel(force);
  updateDirectionLabel();
}

void CompassPageViewController::updateDegreesLabel(bool force) {
  // Rounded down, so 359.9 shows 359 and never 360.
  const auto h = static_cast<std::int64_t>(std::floor(_currentCompassAngle));
  if (h == _currentDisplayHeading && !force) return;
  std::string text;
  if (_hasCalibration) {
    // Left alone while uncalibrated, as the dashes stand for no heading.
    _currentDisplayHeading = h;
    const std::string key = std::to_string(h);
    // Frames repeat the same few texts, so each is formatted once; the map holds at most the whole
    // degrees and the dashes.
    auto it = _formattedDegreeText.find(key);
    if (it == _formattedDegreeText.end()) it = _formattedDegreeText.emplace(key, FormatHeadingNumber(h) + "°").first;
    text = it->second;
  } else {
    auto it = _formattedDegreeText.find("uncalibrated");
    if (it == _formattedDegreeText.end()) it = _formattedDegreeText.emplace("uncalibrated", "--°").first;
    text = it->second;
  }
  _degreesLabel->setText(text);
  _centeredDegreesLabel->setText(text);
}

void CompassPageViewController::updateDirectionLabel() {
  // Uses the smoothed angle with its fraction, so at 22.6 the degrees read 22 and the point is
  // already NE.
  const std::string point = StringWithLocationDirection(_currentCompassAngle);
  _directionLabel->setText(point);
  _lowDirectionLabel->setText(point);
}

void CompassPageViewController::localeDidChange() {
  // Cleared before the labels are refreshed, or they would take the old texts from the cache. The
  // refresh is forced because the heading itself has not changed.
  _formattedDegreeText.clear();
  updateCoordinateLabel();
  updateHeadingLabels(true);
  _compassView->backgroundView()->generateNumberAtlas();
}

void CompassPageViewController::preferredFontSizeDidChange() {
  _compassView->backgroundView()->generateNumberAtlas();
  // The two degrees labels are left out, as their size follows the screen width and not the body
  // text.
  for (auto* l : {_primaryPlaceLabel.get(), _secondaryPlaceLabel.get(), static_cast<UILabel*>(_coordinatesLabel.get())}) l->setFont(regularFace());
  if (_altitudeLabel) _altitudeLabel->setFont(regularFace());
  for (auto* l : {_directionLabel.get(), _lowDirectionLabel.get()}) l->setFont(boldFace());
  updatePlaceLabelLayout();
  // The row heights and the switch to the stacked arrangement both depend on the new size.
  view()->setNeedsLayout();
  _compassView->setNeedsLayout();
}

void CompassPageViewController::updatePlaceLabelLayout() {
  if (!_primaryPlaceLabel) return;
  // A place counts as known only by its locality: an answer with a region but no locality keeps
  // the centred arrangement.
  if (!_primaryPlaceLabel->text().empty()) {
    _centeredDegreesLabel->setHidden(true);
    _lowDirectionLabel->setHidden(true);
    _degreesLabel->setHidden(false);
    _primaryPlaceLabel->setHidden(false);
    _secondaryPlaceLabel->setHidden(false);
    // Without calibration the point of the compass means nothing, so it is hidden in both
    // arrangements.
    _directionLabel->setHidden(!_hasCalibration);
  } else {
    _centeredDegreesLabel->setHidden(false);
    _lowDirectionLabel->setHidden(!_hasCalibration);
    _directionLabel->setHidden(true);
    _primaryPlaceLabel->setHidden(true);
    _secondaryPlaceLabel->setHidden(true);
    _degreesLabel->setHidden(true);
  }
}

void CompassPageViewController::setUserLocation(std::optional<pl::CLLocation> location) {
  // A repeated location costs neither a look-up nor new texts.
  if (location == _userLocation) return;
  _userLocation = std::move(location);
  if (!_userLocation) {
    // Forgotten so that the next location is looked up at once, however near it lies.
    _lastLookup.reset();
    updatePlaceLabels();
    return;
  }
  geocodeIfNecessary(*_userLocation);
  updateCoordinateLabel();
}

// Measured from where the last look-up was asked, so many small steps add up.
void CompassPageViewController::geocodeIfNecessary(const pl::CLLocation& location) {
  // Three steps of 400 m make 1200 m from the last request and trigger a look-up, although none
  // does alone. The absolute value lets a timestamp that jumps back count too.
  if (!_lastLookup || location.distanceFromLocation(*_lastLookup) > kLookupDistance ||
      std::abs(location.timestamp() - _lastLookup->timestamp()) > kLookupSeconds)
    updatePlaceLabels();
}

void CompassPageViewController::updatePlaceLabels() {
  // Returns before _lastLookup is set, so a location that arrives ahead of the view does not use
  // up its look-up.
  if (!isViewLoaded()) return;
  if (!_userLocation) {
    ++_lookupGeneration;  // an answer still on its way is for a place no longer shown
    _primaryPlaceLabel->setText("");
    _secondaryPlaceLabel->setText("");
    updatePlaceLabelLayout();
    updateCoordinateLabel();
    return;
  }
  compassLog().info("Compass.app is sending user location for locality lookup.");
  // Recorded when asking, not when answered, so a failed look-up waits for the distance or the
  // time instead of being repeated with each location.
  _lastLookup = _userLocation;
  ++_lookups;
  const std::uint64_t generation = ++_lookupGeneration;
  if (!_geocoder) _geocoder = std::make_shared<pl::CLGeocoder>();
  std::weak_ptr<UIViewController> weak = weak_from_this();
  _geocoder->reverseGeocodeLocation(*_userLocation, [weak, generation](const std::vector<pl::CLPlacemark>& marks,
                                                                       const std::optional<platform::Error>& error) {
    auto self = std::dynamic_pointer_cast<CompassPageViewController>(weak.lock());
    if (!self) return;
    // Counts every answer that finds the page, outdated ones included.
    ++self->_answers;
    // An answer to an older request never overwrites a newer place.
    if (generation != self->_lookupGeneration) return;
    // An error or an empty answer leaves the last known place on screen.
    if (!error && !marks.empty()) {
      const pl::CLPlacemark& m = marks.front();
      self->_primaryPlaceLabel->setText(m.locality.value_or(""));
      // The most precise name available wins: area, then country, then the country's code.
      self->_secondaryPlaceLabel->setText(m.administrativeArea ? *m.administrativeArea
                                          : m.country          ? *m.country
                                                               : m.ISOcountryCode.value_or(""));
      // Follows the texts, because the arrangement is chosen by whether the primary one is empty.
      self->updatePlaceLabelLayout();
    }
    self->updateCoordinateLabel();
  });
  // Shows the coordinates now, without waiting for the answer.
  updateCoordinateLabel();
}

void CompassPageViewController::updateCoordinateLabel() {
  // A location may arrive before the view has loaded.
  if (!_coordinatesLabel) return;
  if (!_userLocation) {
    _coordinatesLabel->setHidden(true);
    if (_altitudeLabel) _altitudeLabel->setHidden(true);
    return;
  }
  const auto c = _userLocation->coordinate();
  _coordinatesLabel->setText(CreateCoordinateComponentString(CoordinateComponentLatitude, c.latitude, c.longitude) + "  " +
                             CreateCoordinateComponentString(CoordinateComponentLongitude, c.latitude, c.longitude));
  _coordinatesLabel->setHidden(false);
  if (!_altitudeLabel) return;
  _altitudeLabel->setHidden(false);
  // An accuracy of zero or less marks the altitude as unusable; the label then stays visible but
  // empty.
  if (_userLocation->verticalAccuracy() > 0 && std::isfinite(_userLocation->altitude())) {
    const bool metric = usesMetricSystem();
    // 1234 metres read "1230 m Elevation", or "4050 ft Elevation" where feet are used.
    _altitudeLabel->setText(std::to_string(elevationNumber(_userLocation->altitude(), metric)) + (metric ? " m Elevation" : " ft Elevation"));
  } else {
    _altitudeLabel->setText("");
  }
}

void CompassPageViewController::openMaps() {
  if (!_userLocation) return;
  const auto c = _userLocation->coordinate();
  // Written with a point whatever the process's locale, or the link would break.
  const std::string url = "maps:ll=" + pl::coordinateText(c.latitude) + "," + pl::coordinateText(c.longitude) + "&trackingMode=2";
  UIApplication::sharedApplication().openURL(url);
  platform::apps::RHVOpenedURLs::record(url);
  // The line leaves out the link, and with it the coordinates.
  CompassTranscript::tell("opened the maps link");
}

void CompassPageViewController::forceCalibration() {
  // Asked again here, so the alert depends on the install whoever calls this.
  if (CompassDevice::isInternalInstall()) platform::compassui::CompassCalibration::showCalibrationAlert();
}

void CompassPageViewController::updateConsole() {
  if (!_consoleLabel) return;
  // Stays as the text when there is no fix; otherwise it is replaced by the accuracy in metres and
  // the age in seconds.
  char location[64] = "No Location";
  if (_userLocation) {
    const double age = platform::Date::now().unixTime() - _userLocation->timestamp();
    std::snprintf(location, sizeof location, "± %.2fm %.0fs", _userLocation->horizontalAccuracy(), age);
  }
  // The location manager's heading comes first, then the raw field from the motion sensor, and
  // this text when neither exists.
  std::string heading = "No Heading";
  std::optional<pl::CLHeading> h;
  if (_sharedLocationManager) h = _sharedLocationManager->heading();
  if (h) {
    heading = h->description();
  } else if (auto m = _manager.deviceMotion(); m && m->magneticField.accuracy != -1) {
    char text[96];
    std::snprintf(text, sizeof text, "%d, (%.2f, %.2f, %.2f)µT", m->magneticField.accuracy, m->magneticField.field.x,
                  m->magneticField.field.y, m->magneticField.field.z);
    heading = text;
  }
  _consoleLabel->setText(heading + " : " + location);
}

void CompassPageViewController::tellFrame() {
  // The centred label has the current degrees even while hidden, since both labels are set
  // together. A line may read "compass: 353° N | 37°46′30″ N  122°25′0″ W".
  std::string line = "compass: " + _centeredDegreesLabel->text();
  const bool place = !_primaryPlaceLabel->text().empty();
  // Takes the direction label of the arrangement in use; the other one is hidden.
  UILabel* point = place ? _directionLabel.get() : _lowDirectionLabel.get();
  if (!point->isHidden()) line += " " + point->text();
  if (place) line += " | " + _primaryPlaceLabel->text() + ", " + _secondaryPlaceLabel->text();
  if (!_coordinatesLabel->isHidden()) line += " | " + _coordinatesLabel->text();
  if (_altitudeLabel && !_altitudeLabel->isHidden() && !_altitudeLabel->text().empty()) line += " | " + _altitudeLabel->text();
  if (CompassTranscript::isVerbose()) {
    char dial[32];
    std::snprintf(dial, sizeof dial, " (dial %.2f)", _currentCompassAngle);
    line += dial;
  }
  // The cast drops the fraction, so a bearing moving within one degree adds no lines.
  if (_compassView->hasBearing()) line += " | bearing " + std::to_string(static_cast<long long>(_compassView->bearingView()->bearing()));
  // Called every frame, so equal lines are dropped here; the verbose angle above makes nearly
  // every movement a new line.
  if (line == _lastTold) return;
  _lastTold = line;
  CompassTranscript::tell(line);
}

}  // namespace compass
