// A slider whose position is a time: the elapsed and the maximum time in seconds, shown as
// their ratio. A drag starts only on or near the thumb (a tap elsewhere on the track does
// nothing), and while the finger holds it the player's own updates are dropped, so its
// ticks never move the thumb under the finger.
//
// Contract:
// - The thumb (a grey disc) and the tracks (a faint rounded square stretched along the
//   track) are drawn by the slider itself, twice as large at an accessibility text size,
//   and drawn again when the text size crosses into or out of those sizes.
// - A finger's movement is turned into a time by the scrub controller, which reports
//   positions between 0 and the duration it was given; the slider stores the position
//   (held to its own range) and tells its delegate.
#pragma once

#include <memory>

#include "platform/ui/UISlider.h"

namespace dralven::vm {

class VMDetailSlider;
class MPDetailScrubController;

class MPDetailScrubControllerDelegate {
 public:
  virtual ~MPDetailScrubControllerDelegate() = default;
  virtual void detailScrubControllerDidChangeValue(MPDetailScrubController& controller, float seconds) = 0;
};

// Follows one touch over a slider's track and turns its position into seconds of the
// duration it was given.
class MPDetailScrubController {
 public:
  explicit MPDetailScrubController(platform::ui::UISlider& slider) : slider_(slider) {}
  MPDetailScrubControllerDelegate* delegate = nullptr;
  bool detailedScrubbingEnabled = false;
  double duration = 0;
  bool isTracking() const { return tracking_; }
  bool beginTrackingWithTouch(const platform::ui::UITouch& touch);
  bool continueTrackingWithTouch(const platform::ui::UITouch& touch);
  void endTrackingWithTouch(const platform::ui::UITouch& touch);
  void cancelTracking();

 private:
  void report(const platform::ui::UITouch& touch);
  platform::ui::UISlider& slider_;
  bool tracking_ = false;
};

class VMDetailSliderDelegate {
 public:
  virtual ~VMDetailSliderDelegate() = default;
  virtual void detailSliderTrackingDidBegin(VMDetailSlider&) {}
  virtual void detailSliderTrackingDidCancel(VMDetailSlider&) {}
  virtual void detailSliderTrackingDidEnd(VMDetailSlider&) {}
  virtual void detailSliderDidChangeElapsedTime(VMDetailSlider&, double) {}
};

class VMDetailSlider : public platform::ui::UISlider, public MPDetailScrubControllerDelegate {
 public:
  // How far around the thumb a touch still takes it.
  static constexpr double kThumbHitOutset = 15;

  VMDetailSlider();
  std::string className() const override { return "VMDetailSlider"; }
  // Its baseline is its bottom; before its first layout, where its own height puts it, so
  // that the times hung from it are placed right at once (and a fitting size is right).
  double lastBaselineFromTop() const override {
    return bounds().height() > 0 ? bounds().height() : intrinsicContentSize().height;
  }

  double minimumTime() const { return 0; }
  double maximumTime() const { return maximumTime_; }
  double elapsedTime() const { return elapsedTime_; }
  // Dropped while the finger holds the thumb; not a number is 0.
  void setMaximumTime(double seconds);
  // Dropped while the finger holds the thumb unless forced; held between 0 and the maximum.
  void setElapsedTime(double seconds, bool animated = false, bool force = false);
  bool isTracking() const { return scrubController_.isTracking(); }
  platform::ui::CGRect thumbHitRect() const;
  MPDetailScrubController& detailScrubController() { return scrubController_; }
  // A position from the scrub controller: stored even while tracking, then told.
  void detailScrubControllerDidChangeValue(MPDetailScrubController& controller, float seconds) override;

  bool isAccessibilityConstraintsEnabled() const { return accessibilityConstraintsEnabled_; }
  double thumbSide() const { return accessibilityConstraintsEnabled_ ? 12 : 6; }
  const std::shared_ptr<platform::ui::UIImage>& thumbImage() const { return thumbImage_; }
  const std::shared_ptr<platform::ui::UIImage>& minimumTrackImage() const { return minimumTrackImage_; }
  const std::shared_ptr<platform::ui::UIImage>& maximumTrackImage() const { return maximumTrackImage_; }
  void updateThumbImage();
  void updateTrackImages();

  void touchesBegan(const platform::ui::UITouch& t) override;
  void touchesMoved(const platform::ui::UITouch& t) override;
  void touchesEnded(const platform::ui::UITouch& t) override;
  void touchesCancelled(const platform::ui::UITouch& t) override;
  void traitCollectionDidChange(const platform::ui::UITraitCollection& previous) override;
  void drawRect(platform::ui::CGContext& ctx, const platform::ui::CGRect& rect) override;

  VMDetailSliderDelegate* delegate = nullptr;

 private:
  double maximumTime_ = 0, elapsedTime_ = 0;
  bool accessibilityConstraintsEnabled_ = false;
  MPDetailScrubController scrubController_{*this};
  std::shared_ptr<platform::ui::UIImage> thumbImage_, minimumTrackImage_, maximumTrackImage_;
};

}  // namespace dralven::vm
