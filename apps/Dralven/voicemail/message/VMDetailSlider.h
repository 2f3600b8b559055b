// A slider whose position is a time: the elapsed and the maximum time in seconds, shown as
// their ratio. A drag starts only on or near the thumb (a tap elsewhere on the track does
// nothing), and while the finger holds it the player's own updates are dropped, so its
// ticks never move the thumb under the finger.
#pragma once

#include "platform/ui/UISlider.h"

namespace dralven::vm {

class VMDetailSlider;

class VMDetailSliderDelegate {
 public:
  virtual ~VMDetailSliderDelegate() = default;
  virtual void detailSliderTrackingDidBegin(VMDetailSlider&) {}
  virtual void detailSliderTrackingDidCancel(VMDetailSlider&) {}
  virtual void detailSliderTrackingDidEnd(VMDetailSlider&) {}
  virtual void detailSliderDidChangeElapsedTime(VMDetailSlider&, double) {}
};

class VMDetailSlider : public platform::ui::UISlider {
 public:
  // How far around the thumb a touch still takes it.
  static constexpr double kThumbHitOutset = 15;
  static constexpr double kThumbSide = 6;

  VMDetailSlider();
  std::string className() const override { return "VMDetailSlider"; }

  double minimumTime() const { return 0; }
  double maximumTime() const { return maximumTime_; }
  double elapsedTime() const { return elapsedTime_; }
  // Dropped while the finger holds the thumb; not a number is 0.
  void setMaximumTime(double seconds);
  // Dropped while the finger holds the thumb unless forced; held between 0 and the maximum.
  void setElapsedTime(double seconds, bool animated = false, bool force = false);
  bool isTracking() const { return tracking_; }
  platform::ui::CGRect thumbHitRect() const;

  void touchesBegan(const platform::ui::UITouch& t) override;
  void touchesMoved(const platform::ui::UITouch& t) override;
  void touchesEnded(const platform::ui::UITouch& t) override;
  void touchesCancelled(const platform::ui::UITouch& t) override;

  VMDetailSliderDelegate* delegate = nullptr;

 private:
  void scrubTo(double x);
  double maximumTime_ = 0, elapsedTime_ = 0;
  bool tracking_ = false;
};

}  // namespace dralven::vm
