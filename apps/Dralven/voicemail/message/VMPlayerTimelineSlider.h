// A player's timeline: one detail slider with the elapsed time under its leading end and
// the time left under its trailing end. The slider's scrubbing goes on to the timeline's
// delegate; the labels follow each time set from outside.
//
// Contract:
// - The labels read "UNKNOWN_DURATION" (table "Voicemail") from creation until a time is
//   set, and whenever the time to show is not a number (a duration given as not a number
//   leaves the time left unknown).
// - setDuration with the slider's own maximum changes nothing; setElapsedTime always
//   refreshes both labels. Scrubbing reports do not refresh them.
// - With labels off the slider's bottom is the view's bottom; turning them on again puts
//   the labels and their constraints back.
// - The labels' baselines stand 16 points (scaled for the footnote text style, up to the
//   next whole point) below the slider's.
#pragma once

#include <memory>
#include <string>

#include "apps/Dralven/voicemail/message/VMDetailSlider.h"
#include "platform/ui/Layout.h"
#include "platform/ui/UILabel.h"

namespace dralven::vm {

// Times as the player shows them: style 1 elapsed ("0:04"), style 2 the time left ("-0:56").
class AVTimeFormatter {
 public:
  int style = 1;
  std::string stringFromSeconds(double seconds) const;
};

class VMPlayerTimelineSlider;

class VMPlayerTimelineSliderDelegate {
 public:
  virtual ~VMPlayerTimelineSliderDelegate() = default;
  virtual void playerTimelineSliderScrubbingDidBegin(VMPlayerTimelineSlider&) {}
  virtual void playerTimelineSliderScrubbingDidCancel(VMPlayerTimelineSlider&) {}
  virtual void playerTimelineSliderScrubbingDidEnd(VMPlayerTimelineSlider&) {}
  virtual void playerTimelineSliderDidChangeElapsedTime(VMPlayerTimelineSlider&, double) {}
};

class VMPlayerTimelineSlider : public platform::ui::UIView, public VMDetailSliderDelegate {
 public:
  VMPlayerTimelineSlider();
  std::string className() const override { return "VMPlayerTimelineSlider"; }

  const std::shared_ptr<VMDetailSlider>& slider() const { return slider_; }
  const std::shared_ptr<platform::ui::UILabel>& elapsedTimeLabel() const { return elapsedTimeLabel_; }
  const std::shared_ptr<platform::ui::UILabel>& remainingTimeLabel() const { return remainingTimeLabel_; }

  double duration() const { return slider_->maximumTime(); }
  void setDuration(double seconds);
  double elapsedTime() const { return slider_->elapsedTime(); }
  void setElapsedTime(double seconds, bool animated = false);
  double remainingTime() const;
  void setValue(float value, bool animated = false) { slider_->setValue(value, animated); }
  bool labelsEnabled() const { return labelsEnabled_; }
  void setLabelsEnabled(bool enabled);
  void setEnabled(bool enabled) { slider_->setEnabled(enabled); }

  AVTimeFormatter& timeFormatter() { return timeFormatter_; }
  static std::string localizedStringForTimeInterval(double seconds, const AVTimeFormatter& formatter);
  void updateElapsedTimeLabelText();
  void updateRemainingTimeLabelText();

  double elapsedTimeLabelFirstBaselineAnchorLayoutConstraintConstant() const;
  double remainingTimeLabelFirstBaselineAnchorLayoutConstraintConstant() const;
  void loadConstraints();
  void unloadConstraints();
  void updateFonts();
  void updateConstraintsConstants();
  // The labels' fonts and baselines follow the text size.
  void traitCollectionDidChange(const platform::ui::UITraitCollection& previous) override;
  // Both baselines are the elapsed label's.
  double firstBaselineFromTop() const override;
  double lastBaselineFromTop() const override;

  void detailSliderTrackingDidBegin(VMDetailSlider&) override;
  void detailSliderTrackingDidCancel(VMDetailSlider&) override;
  void detailSliderTrackingDidEnd(VMDetailSlider&) override;
  void detailSliderDidChangeElapsedTime(VMDetailSlider&, double seconds) override;

  VMPlayerTimelineSliderDelegate* delegate = nullptr;

  std::shared_ptr<platform::ui::NSLayoutConstraint> sliderLeadingAnchorLayoutConstraint, sliderTrailingAnchorLayoutConstraint,
      sliderTopAnchorLayoutConstraint, sliderBottomAnchorLayoutConstraint, elapsedTimeLabelLeadingAnchorLayoutConstraint,
      elapsedTimeLabelFirstBaselineAnchorLayoutConstraint, elapsedTimeLabelBottomAnchorLayoutConstraint,
      remainingTimeLabelLeadingAnchorLayoutConstraint, remainingTimeLabelTrailingAnchorLayoutConstraint,
      remainingTimeLabelFirstBaselineAnchorLayoutConstraint, remainingTimeLabelBottomAnchorLayoutConstraint, labelBaselinesLayoutConstraint;

 private:
  void loadView();
  void loadLabelConstraints();
  std::vector<std::shared_ptr<platform::ui::NSLayoutConstraint>> storedConstraints() const;

  std::shared_ptr<VMDetailSlider> slider_;
  std::shared_ptr<platform::ui::UILabel> elapsedTimeLabel_, remainingTimeLabel_;
  AVTimeFormatter timeFormatter_;
  bool labelsEnabled_ = true;
  bool durationKnown_ = true;
};

}  // namespace dralven::vm
