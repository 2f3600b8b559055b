/*
 * Turns motion samples into a spirit level made of a ground layer, two pairs of discs, side tics
 * and a number. In each frame updateDisplay takes rotation, shift and tilt from levelAngles, lets
 * updateForRotation settle the orientation, deviation and level state, and then places the layers
 * if something changed. The count of frames within the zero range drives both the colours and the
 * glide of the discs to the centre. toggleHold stores the reference that later frames are measured
 * against.
 */
#include "apps/compass/pages/LevelPageViewController.h"

#include <cfloat>
#include <cmath>
#include <cstdio>

#include "apps/compass/Misc/Extras.h"
#include "apps/compass/engine/CompassEngine.h"
#include "apps/compass/pages/CompassDefaults.h"
#include "apps/compass/views/CompassView.h"
#include "platform/dispatch/Queue.h"
#include "platform/ui/Application.h"
#include "platform/ui/Notifications.h"

namespace compass {
namespace {

using namespace platform::ui;
namespace pm = platform::motion;

constexpr double kLevelIdleSeconds = 60;
constexpr int kLevelFrames = 30;
const UIColor kGreen = UIColor::colorWithRGBA(0.204, 0.78, 0.349);
const UIColor kRed = UIColor::colorWithRGBA(1, 0.23, 0.19);

// "Rotation by a about (0, 0, −1)": on a screen whose y runs down, turning by −a.
CGAffineTransform turned(double a, double shift = 0) {
  // The shift comes first and the turn second, so a layer slides along its own turned axis.
  // Swapped, the shift would run straight down the screen whatever the angle.
  return CGAffineTransform::makeTranslation(0, shift).concat(CGAffineTransform::makeRotation(-a));
}

// The platform's ease-out curve: quick at first, slowing to its end.
double easeOut(double t) {
  const float x = static_cast<float>(std::clamp(t, 0.0, 1.0));
  return static_cast<double>(1.0f - (1.0f - x) * (1.0f - x));
}

}  // namespace

void LevelPageViewController::initializeClass() {
  static const bool done = [] {
    CompassDefaults::registerDefault(kLevelZeroRangeKey, platform::Value(0.5));
    return true;
  }();
  (void)done;
}

LevelPageViewController::LevelPageViewController() {
  initializeClass();
  _manager.showsDeviceMovementDisplay = true;
  _manager.deviceMotionUpdateInterval = 0.01;
  _zeroRange = clampZeroRange(CompassDefaults::doubleForKey(kLevelZeroRangeKey));
}

LevelPageViewController::~LevelPageViewController() {
  _levelIdleTimer = 0;
  if (_observer) NSNotificationCenter::defaultCenter().removeObserver(_observer);
}

std::shared_ptr<CATransformedLayer> LevelPageViewController::groundLayer(const UIColor& color, bool hidden, bool exclusive) {
  auto l = std::make_shared<CATransformedLayer>();
  l->backgroundColor = color;
  l->hidden = hidden;
  // The position now names the middle of the top edge, which makes that edge the horizon: turns
  // pivot on it and the body hangs below.
  l->anchorPoint = {0.5, 0};
  l->allowsEdgeAntialiasing = true;
  if (exclusive) l->compositingFilter = kCAFilterXor;
  return l;
}

std::shared_ptr<CAShapeLayer> LevelPageViewController::ring(double d) {
  auto s = std::make_shared<CAShapeLayer>();
  s->bounds = {0, 0, d, d};
  s->path = UIBezierPath::bezierPathWithOvalInRect({0, 0, d, d});
  s->fillColor = UIColor::blackColor();
  // Discs drawn with xor cancel where they overlap: when the 200 and 195 discs share a centre, a
  // ring 2.5 wide is left.
  s->compositingFilter = kCAFilterXor;
  return s;
}

void LevelPageViewController::viewDidLoad() {
  const CGRect b = view()->bounds();
  view()->setClipsToBounds(true);
  view()->setBackgroundColor(UIColor::whiteColor());
  auto container = [&] {
    auto v = std::make_shared<UIView>(b);
    v->setBackgroundColor(UIColor::clearColor());
    v->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    v->setUserInteractionEnabled(false);
    return v;
  };
  _filterContainer = container();
  _filterContainer->setClipsToBounds(true);
  _levelContainer = container();
  _levelHoldContainer = container();
  _bubbleContainer = container();
  _ticContainer = container();
  _ticContainer->layer().compositingFilter = kCAFilterXor;
  _ringContainer = container();
  _heldLevelBottomBacking = groundLayer(kRed, true, false);
  _heldLevelBottom = groundLayer(kRed, true, true);
  _divergenceLevelBottom = groundLayer(kRed, true, true);
  _levelBottom = groundLayer(UIColor::blackColor(), false, false);
  _levelContainer->layer().addSublayer(_heldLevelBottomBacking);
  _levelHoldContainer->layer().addSublayer(_heldLevelBottom);
  _levelHoldContainer->layer().addSublayer(_divergenceLevelBottom);
  _levelContainer->layer().addSublayer(_levelBottom);
  _filterContainer->addSubview(_levelContainer);
  _levelContainer->addSubview(_levelHoldContainer);
  // The rings go above the ground: their own view, so that they are drawn after it.
  _topOuterCircle = ring(200);
  _topInnerCircle = ring(195);
  _bottomOuterCircle = ring(200);
  _bottomInnerCircle = ring(195);
  for (auto& r : {_topOuterCircle, _topInnerCircle, _bottomOuterCircle, _bottomInnerCircle}) _ringContainer->layer().addSublayer(r);
  _filterContainer->addSubview(_ringContainer);
  _degreesLabel = std::make_shared<UILabel>(CGRect{0, 0, 100, 100});
  // A view without a width yet falls back on the screen's, so the font is not sized from zero. 320
  // gives 81 and 390 gives round(98.7) = 99, before the factor.
  const double w = b.width() > 0 ? b.width() : UIScreen::mainScreen().bounds().width();
  _degreesLabel->setFont(UIFont::systemFontOfSize(std::round(w * 81 / 320) * compassFontFactor(), UIFontWeight::Light));
  _degreesLabel->setTextColor(UIColor::blackColor());
  _degreesLabel->setBackgroundColor(UIColor::clearColor());
  _degreesLabel->layer().compositingFilter = kCAFilterXor;
  _degreesLabel->setAccessibilityIdentifier("level-degrees");
  _filterContainer->addSubview(_degreesLabel);
  auto tic = [] {
    auto t = std::make_shared<CATransformedLayer>();
    t->bounds = {0, 0, 40.5, 1.5};
    t->backgroundColor = UIColor::blackColor();
    t->allowsEdgeAntialiasing = true;
    return t;
  };
  _rightLevelTic = tic();
  _leftLevelTic = tic();
  _ticContainer->layer().addSublayer(_rightLevelTic);
  _ticContainer->layer().addSublayer(_leftLevelTic);
  _filterContainer->addSubview(_ticContainer);
  view()->addSubview(_filterContainer);
  view()->setAccessibilityIdentifier("level");
  std::weak_ptr<UIViewController> weak = weak_from_this();
  view()->addGestureRecognizer(std::make_shared<UITapGestureRecognizer>([weak](UIGestureRecognizer&) {
    if (auto self = std::dynamic_pointer_cast<LevelPageViewController>(weak.lock())) self->toggleHold();
  }));
  updateOffsetLabel(0);
}

void LevelPageViewController::viewWillLayoutSubviews() {
  const CGRect b = view()->bounds();
  const double w = b.width(), h = b.height();
  const CGPoint centre{b.midX(), b.midY()};
  for (auto* v : {_filterContainer.get(), _levelContainer.get(), _levelHoldContainer.get(), _ticContainer.get(), _ringContainer.get()}) {
    // The transform goes back to identity first: a frame set on a turned view does not give the
    // size asked for, and updateDisplay leaves _ticContainer turned.
    v->setTransform({});
    v->setFrame(b);
  }
  _degreesLabel->setCenter(centre);
  for (auto& r : {_topOuterCircle, _topInnerCircle, _bottomOuterCircle, _bottomInnerCircle}) r->position = centre;
  _leftLevelTic->position = {centre.x - w / 2 + 40.5 / 2, centre.y};
  _rightLevelTic->position = {centre.x + w / 2 - 40.5 / 2, centre.y};
  for (auto& g : {_heldLevelBottomBacking, _heldLevelBottom, _divergenceLevelBottom, _levelBottom}) {
    // Large enough that the sides and far end stay off screen when the layer is turned and
    // shifted: a 400 × 800 view gets 1200 × 2400.
    g->bounds = {0, 0, 3 * w, 3 * h};
    g->position = {centre.x, b.minY() + h / 2};
  }
  _previousRotation = DBL_MAX;  // the next frame places everything again
}

void LevelPageViewController::viewWillAppear(bool) {
  _manager.startDeviceMotionUpdatesUsingReferenceFrame(pm::CMAttitudeReferenceFrameXArbitraryZVertical);
  std::weak_ptr<UIViewController> weak = weak_from_this();
  if (!_observer)
    _observer = NSNotificationCenter::defaultCenter().addObserverForName(kUserDefaultsDidChangeNotification, nullptr, [weak](const NSNotification&) {
      if (auto self = std::dynamic_pointer_cast<LevelPageViewController>(weak.lock())) self->userDefaultsChanged();
    });
}

void LevelPageViewController::viewDidDisappear(bool) {
  if (_impactGenerator) _impactGenerator->deactivate();
  _impactGenerator.reset();
  if (_observer) NSNotificationCenter::defaultCenter().removeObserver(_observer);
  _observer = 0;
  // Generations start at 1, so 0 matches none of them and a countdown still waiting on the main
  // queue ends without effect.
  _levelIdleTimer = 0;
  UIApplication::sharedApplication().setIdleTimerDisabled(false);
  // The sensors cost power: nothing runs for a page off screen.
  _manager.stopDeviceMotionUpdates();
}

void LevelPageViewController::userDefaultsChanged() { _zeroRange = clampZeroRange(CompassDefaults::doubleForKey(kLevelZeroRangeKey)); }

void LevelPageViewController::updateDisplay(CADisplayLink*) {
  if (!isViewLoaded()) return;
  const auto motion = _manager.deviceMotion();
  Eigen::Matrix3d matrix = Eigen::Matrix3d::Zero();
  if (motion) {
    pm::CMAttitude attitude = motion->attitude;
    // Only a flat hold sets _holdAttitude. The angles are then relative to it: a phone unmoved
    // since the tap gives the identity rotation, whatever its real slope.
    if (_holdAttitude) attitude.multiplyByInverseOfAttitude(*_holdAttitude);
    matrix = attitude.rotationMatrix();
  }
  const LevelAngles angles = levelAngles(matrix);
  double rho = angles.rotation;
  const double sigma = angles.shift, f = angles.tilt;
  bool changed = updateForRotation(rho, sigma);
  double g = 0;
  if (f > 0.1) {
    _rotationOrientation = restOrientation(rho * 180 / kPi);
    g = restAngle(static_cast<int>(_rotationOrientation));
  } else {
    // Near flat the rotation is hardly defined, so the last rest orientation is kept and the
    // drawing eases towards its angle. Unwrapping picks the turn of that angle nearest rho, so the
    // ease takes the short way round.
    g = unwrapRadiansNear(restAngle(static_cast<int>(_rotationOrientation)), rho);
    // t grows from 0 at a tilt of 0.1 to 1 at 0.025. A tilt of 0.0625 gives 1 − 0.0375 / 0.075 =
    // 0.5, halfway between the measured angle and the rest angle.
    const double t = f < 0.025 ? 1 : 1 - (f - 0.025) / 0.075;
    rho = rho + (g - rho) * t;
  }
  // Compares with the eased rho of the last frame. Smaller moves leave the layers alone unless
  // updateForRotation reported a change, as it does while the level count grows, so the glide goes
  // on with a still phone.
  if (std::abs(sigma - _previousShift) > 0.0001 || std::abs(rho - _previousRotation) > 0.0001) changed = true;
  double m = sigma / (kPi / 2);
  if (_framesLevel >= 1) {
    // When flat and within range, the real shift gives way frame by frame to exactly 1 or −1. At
    // 15 frames k is 0.5, so m = 0.98 in orientation 5 becomes 0.5 + 0.49 = 0.99; at 30 it is 1.
    const double k = static_cast<double>(_framesLevel) / kLevelFrames;
    if (_orientation == 5) m = k + m * (1 - k);
    else if (_orientation == 6) m = m * (1 - k) - k;
  }
  if (changed) {
    CATransaction::begin();
    CATransaction::setDisableActions(true);
    const double H = view()->bounds().height();
    const double D = 1.3 * H, T = D * (0.4 * easeOut(f) + 0.6);
    _levelBottom->transform = turned(rho, -D * m);
    _divergenceLevelBottom->transform = turned(rho, -D * m);
    _heldLevelBottom->transform = turned(_holdAngle, -D * (_holdShift / (kPi / 2)));
    _heldLevelBottomBacking->transform = _heldLevelBottom->transform;
    _degreesLabel->setTransform(turned(rho));
    // Outer and inner disc get opposite shifts, so a pair drifts apart away from flat and meets at
    // the centre when m is 1 (bottom pair) or −1 (top pair).
    _bottomOuterCircle->transform = turned(rho, -(m - 1) * T);
    _bottomInnerCircle->transform = turned(rho, (m - 1) * T);
    _topOuterCircle->transform = turned(rho, -(m + 1) * T);
    _topInnerCircle->transform = turned(rho, (m + 1) * T);
    _ticContainer->setTransform(_isHeld ? turned(_holdAngle) : CGAffineTransform::makeRotation(g));
    CATransaction::commit();
  }
  _previousShift = sigma;
  _previousRotation = rho;
  tellFrame();
}

bool LevelPageViewController::updateForRotation(double rotation, double shift) {
  _currentRotation = rotation;
  _currentShift = shift;
  const double rho = rotation * 180 / kPi, sigma = shift * 180 / kPi;
  const std::int64_t code = levelOrientation(rho, sigma, static_cast<int>(_orientation));
  bool changed = false;
  CATransaction::begin();
  CATransaction::setDisableActions(true);
  if (code != _orientation) {
    updateTicsForOrientation(code);
    changed = true;
  }
  _orientation = code;
  CATransaction::commit();
  double delta = 0;
  const bool heldFlat = _isHeld && (_heldOrientation == 5 || _heldOrientation == 6);
  if (_isHeld && !heldFlat) {
    // Unwrapping keeps the ±180° seam out of the difference: held at 179° and now at −179°, the
    // rotation counts as 181° and delta is −2, not 358. A flat hold takes the other branch, since
    // updateDisplay has already made its angles relative.
    delta = (_holdAngle - unwrapRadiansNear(rotation, _holdAngle)) * 180 / kPi;
  } else {
    delta = levelDeviation(static_cast<int>(code), rho, sigma);
  }
  _deviation = delta;
  // The count stops at 30, and a frame outside the range puts it back to 0, so becoming level
  // takes 30 frames in a row.
  if (std::abs(delta) < _zeroRange) {
    if (_framesLevel <= kLevelFrames - 1) {
      ++_framesLevel;
      changed = true;
    }
  } else {
    _framesLevel = 0;
  }
  const bool levelNow = _framesLevel >= kLevelFrames;
  if (levelNow != _isLevel) {
    // Once level, the state holds while the deviation is within 0.75° of its value at the change.
    // Entered at 0.2, a deviation of 0.8 differs by 0.6 and stays level even with a range of 0.5;
    // 1.0 differs by 0.8 and ends it. The return leaves the label as it was.
    if (_isLevel && std::abs(_lastLevelChange - delta) <= 0.75) {
      _framesLevel = kLevelFrames;
      return false;
    }
    _isLevel = levelNow;
    if (_isLevel) playDetent();
    _lastLevelChange = delta;
    updateColors();
    changed = true;
  }
  updateOffsetLabel(_framesLevel >= kLevelFrames ? 0 : delta);
  return changed;
}

void LevelPageViewController::playDetent() {
  if (!_impactConfig) _impactConfig = UIImpactFeedbackGeneratorConfiguration::defaultConfiguration().tweakedCopyForUsage("levelDetent");
  if (_impactGenerator) _impactGenerator->deactivate();
  if (!_impactGenerator) _impactGenerator = std::make_shared<UIImpactFeedbackGenerator>(*_impactConfig, view());
  std::weak_ptr<UIImpactFeedbackGenerator> weak = _impactGenerator;
  // The impact waits for the activation to finish. The weak capture covers viewDidDisappear
  // dropping the generator in the meantime.
  _impactGenerator->activateWithCompletion([weak] {
    if (auto g = weak.lock()) g->impactOccurredWithIntensity(1.0);
  });
}

void LevelPageViewController::updateOffsetLabel(double x) {
  const std::int64_t n = levelDisplayDegrees(x, _zeroRange);
  if (n == _lastDisplayDegrees) {
    // An unchanged number starts one countdown, not one per frame. A changed number voids it and
    // keeps the screen awake, so the display may sleep only after 60 s on the same number.
    if (!_levelIdleTimer) {
      _levelIdleTimer = ++_idleGeneration;
      const std::uint64_t generation = _levelIdleTimer;
      std::weak_ptr<UIViewController> weak = weak_from_this();
      platform::dispatch::Queue::main()->after(kLevelIdleSeconds, [weak, generation] {
        auto self = std::dynamic_pointer_cast<LevelPageViewController>(weak.lock());
        // A queued countdown is not cancelled, so it checks its generation: if number 7 was voided
        // and 8 started since, the old one finds 8 and does nothing.
        if (!self || self->_levelIdleTimer != generation) return;
        self->_levelIdleTimer = 0;
        self->enableIdleTimer();
      });
    }
    return;
  }
  _levelIdleTimer = 0;
  UIApplication::sharedApplication().setIdleTimerDisabled(true);
  _lastDisplayDegrees = n;
  _degreesLabel->setText(FormatHeadingNumber(n) + "°");
  _degreesLabel->sizeToFit();
  const CGRect b = view()->bounds();
  _degreesLabel->setCenter({b.midX(), b.midY()});
}

void LevelPageViewController::enableIdleTimer() { UIApplication::sharedApplication().setIdleTimerDisabled(false); }

void LevelPageViewController::updateColors() {
  const bool flatHold = _isHeld && (_heldOrientation == 5 || _heldOrientation == 6);
  const UIColor other = flatHold ? kRed : UIColor::blackColor();
  _heldLevelBottom->backgroundColor = _isLevel ? kGreen : kRed;
  _heldLevelBottomBacking->backgroundColor = kGreen;
  _divergenceLevelBottom->backgroundColor = _isLevel ? kGreen : kRed;
  const bool edgeHold = _isHeld && !flatHold;
  // On a held edge the ground stays black even when level; the held layers turn green instead.
  // Without a hold, or with a flat one, the ground itself turns green.
  _levelBottom->backgroundColor = _isLevel ? (edgeHold ? UIColor::blackColor() : kGreen) : other;
  for (auto& r : {_topOuterCircle, _topInnerCircle, _bottomOuterCircle, _bottomInnerCircle}) r->fillColor = _isLevel ? kGreen : other;
  _degreesLabel->setTextColor(_isLevel ? kGreen : other);
  _leftLevelTic->backgroundColor = _isLevel ? kGreen : other;
  _rightLevelTic->backgroundColor = _isLevel ? kGreen : other;
}

void LevelPageViewController::toggleHold() {
  CATransaction::begin();
  CATransaction::setDisableActions(true);
  if (!_isHeld) {
    _isHeld = true;
    _heldOrientation = _orientation;
    if (_orientation != 5 && _orientation != 6) {
      _holdAngle = _currentRotation;
      _holdShift = _currentShift;
      for (auto& l : {_heldLevelBottom, _divergenceLevelBottom, _heldLevelBottomBacking}) l->hidden = false;
      for (auto& r : {_topOuterCircle, _topInnerCircle, _bottomOuterCircle, _bottomInnerCircle}) r->hidden = true;
    } else if (auto motion = _manager.deviceMotion()) {
      _holdAttitude = motion->attitude;
    }
  } else {
    _isHeld = false;
    for (auto& l : {_heldLevelBottom, _divergenceLevelBottom, _heldLevelBottomBacking}) l->hidden = true;
    for (auto& r : {_topOuterCircle, _topInnerCircle, _bottomOuterCircle, _bottomInnerCircle}) r->hidden = false;
    _holdAttitude.reset();
    updateTicsForOrientation(_orientation);
  }
  CATransaction::commit();
  // The frame comes first because it can change _isLevel against the new reference. updateColors
  // still has to follow: updateForRotation calls it only when the level state changes, and a hold
  // alters the colours without that.
  updateDisplay(nullptr);
  updateColors();
  CompassTranscript::tell(_isHeld ? "level: holds the reference" : "level: lets the reference go");
}

void LevelPageViewController::updateTicsForOrientation(std::int64_t code) {
  const bool shown = code >= 1 && code <= 4;
  _leftLevelTic->hidden = !shown;
  _rightLevelTic->hidden = !shown;
}

void LevelPageViewController::tellFrame() {
  std::string line = "level: " + _degreesLabel->text() + (_isLevel ? " green" : "") +
                     (_orientation == 5 || _orientation == 6 ? " (flat)" : " (on an edge)");
  if (CompassTranscript::isVerbose()) {
    char d[32];
    std::snprintf(d, sizeof d, " deviation %.2f", _deviation);
    line += d;
  }
  // This runs once a frame, so a repeated line is dropped. In verbose mode the deviation is part
  // of the line, and a change of 0.01 is enough for a new one.
  if (line == _lastTold) return;
  _lastTold = line;
  CompassTranscript::tell(line);
}

}  // namespace compass
