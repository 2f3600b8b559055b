// Page 1 of the compass: a spirit level. On an edge a black ground keeps its upper edge
// level with two tick marks at the screen's edges; lying flat two pairs of rings merge
// when the surface is level. The number in the middle is the deviation in whole degrees;
// after 30 frames within the zero range everything turns green and one detent plays. A tap
// holds the attitude of the moment: on an edge the held horizon stays and the difference
// shows; flat, the rings read relative to the held attitude.
//
// Threads: main queue only; driven by updateDisplay once a frame while it shows. Motion
// runs only while the page is on screen.
#pragma once

#include <cfloat>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "apps/compass/pages/CompassPage.h"
#include "platform/motion/CMMotionManager.h"
#include "platform/ui/CAShapeLayer.h"
#include "platform/ui/Controllers.h"
#include "platform/ui/UIFeedbackGenerator.h"
#include "platform/ui/UILabel.h"

namespace compass {

class LevelPageViewController : public platform::ui::UIViewController, public CompassPage {
 public:
  LevelPageViewController();
  ~LevelPageViewController() override;
  std::string className() const override { return "LevelPageViewController"; }
  static void initializeClass();

  void viewDidLoad() override;
  void viewWillLayoutSubviews() override;
  void viewWillAppear(bool animated) override;
  void viewDidDisappear(bool animated) override;
  bool prefersStatusBarHidden() const override { return true; }

  void updateDisplay(platform::ui::CADisplayLink* link) override;
  void toggleHold();

  // For tests and the transcript.
  platform::motion::CMMotionManager& motionManager() { return _manager; }
  bool isLevel() const { return _isLevel; }
  bool isHeld() const { return _isHeld; }
  std::int64_t orientation() const { return _orientation; }
  std::int64_t framesLevel() const { return _framesLevel; }
  double zeroRange() const { return _zeroRange; }
  double deviation() const { return _deviation; }
  platform::ui::UILabel* degreesLabel() const { return _degreesLabel.get(); }
  bool ticksShown() const { return !_leftLevelTic->hidden; }
  bool ringsShown() const { return !_topOuterCircle->hidden; }
  const platform::ui::UIColor& ringColor() const { return *_topOuterCircle->fillColor; }

 private:
  bool updateForRotation(double rotation, double shift);
  void updateColors();
  void updateOffsetLabel(double degrees);
  void updateTicsForOrientation(std::int64_t orientation);
  void enableIdleTimer();
  void userDefaultsChanged();
  void playDetent();
  void tellFrame();
  std::shared_ptr<platform::ui::CATransformedLayer> groundLayer(const platform::ui::UIColor& color, bool hidden, bool exclusive);
  std::shared_ptr<platform::ui::CAShapeLayer> ring(double diameter);

  std::shared_ptr<platform::ui::CATransformedLayer> _levelBottom, _heldLevelBottom, _divergenceLevelBottom, _heldLevelBottomBacking;
  std::shared_ptr<platform::ui::UIView> _filterContainer, _levelContainer, _levelHoldContainer, _bubbleContainer, _ticContainer, _ringContainer;
  std::shared_ptr<platform::ui::UILabel> _degreesLabel;
  platform::motion::CMMotionManager _manager;
  std::shared_ptr<platform::ui::CAShapeLayer> _bottomOuterCircle, _bottomInnerCircle, _topOuterCircle, _topInnerCircle;
  std::shared_ptr<platform::ui::CATransformedLayer> _leftLevelTic, _rightLevelTic;
  double _currentShift = 0, _currentRotation = 0;
  double _previousShift = DBL_MAX, _previousRotation = DBL_MAX;
  bool _isLevel = false;
  double _lastLevelChange = DBL_MAX;
  std::int64_t _orientation = 1, _rotationOrientation = 1, _heldOrientation = 1;
  std::optional<platform::motion::CMAttitude> _holdAttitude;
  bool _isHeld = false;
  double _holdAngle = 0, _holdShift = 0;
  std::int64_t _lastDisplayDegrees = INT64_MAX;
  std::int64_t _framesLevel = 0;
  double _zeroRange = 0.5;
  double _deviation = 0;
  std::uint64_t _levelIdleTimer = 0, _idleGeneration = 0;
  std::shared_ptr<platform::ui::UIImpactFeedbackGenerator> _impactGenerator;
  std::optional<platform::ui::UIImpactFeedbackGeneratorConfiguration> _impactConfig;
  std::uint64_t _observer = 0;
  std::string _lastTold;
};

}  // namespace compass
