// The greeting screen's second section: the slider cell (a red recording-progress bar, or
// the timeline slider of the greeting's playback, cross-faded) and the playback cell (the
// play/stop and record/stop buttons, side by side, or stacked at an accessibility text size).
//
// Contract:
// - The playback cell tells its delegate of each button's tap; setEnabled turns both
//   buttons on or off (a disabled title is system gray).
// - The slider cell starts with the bar shown; a drag of the slider seeks the player to
//   the whole second below the slider's time.
#pragma once

#include <memory>
#include <string>

#include "apps/Dralven/voicemail/PHVoicemailPlayerController.h"
#include "apps/Dralven/voicemail/message/VMPlayerTimelineSlider.h"
#include "platform/ui/Layout.h"
#include "platform/ui/Notifications.h"
#include "platform/ui/Table.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UIProgressView.h"

namespace dralven {

class PHVoicemailGreetingPlaybackCellDelegate {
 public:
  virtual ~PHVoicemailGreetingPlaybackCellDelegate() = default;
  virtual void playStopButtonTapped() = 0;
  virtual void recordStopButtonTapped() = 0;
};

class PHVoicemailGreetingPlaybackCell : public platform::ui::UITableViewCell {
 public:
  PHVoicemailGreetingPlaybackCell(platform::ui::UITableViewCellStyle style, std::string reuseIdentifier);
  ~PHVoicemailGreetingPlaybackCell() override;
  std::string className() const override { return "PHVoicemailGreetingPlaybackCell"; }
  static double rowHeight();
  void setEnabled(bool enabled);
  void handleContentSizeCategoryDidChangeNotification();

  std::shared_ptr<platform::ui::UIButton> playStopButton, recordStopButton;
  PHVoicemailGreetingPlaybackCellDelegate* delegate = nullptr;
  bool accessibilityConstraintsEnabled = false;
  std::shared_ptr<platform::ui::NSLayoutConstraint> playStopYConstraint, recordStopYConstraint, recordStopXConstraint;
  bool builtConstraints = false;

 private:
  void buildConstraints();
  void updateRecordStopXConstraints();
  void updateConstraintsConstants();
  void updateConstraints();
  void updateFonts();
  platform::ui::NSNotificationCenter::Token sizeToken_{};
};

class PHVoicemailGreetingSliderCell : public platform::ui::UITableViewCell, public vm::VMPlayerTimelineSliderDelegate {
 public:
  // Seeks `player` as the slider is dragged; none: the slider moves nothing.
  PHVoicemailGreetingSliderCell(platform::ui::UITableViewCellStyle style, std::string reuseIdentifier,
                                std::shared_ptr<PHVoicemailPlayerController> player = nullptr);
  std::string className() const override { return "PHVoicemailGreetingSliderCell"; }
  static std::string reuseIdentifier();
  static constexpr float kCrossFadeDuration = 0.3f;

  void showProgressView();
  void showTimelineSlider();
  void setEnabled(bool enabled);
  bool isEnabled() const { return enabled_; }
  double progressViewHeightAnchorConstraintConstant() const;
  bool isAccessiblityConstraintsEnabled() const;

  const std::shared_ptr<platform::ui::UIProgressView>& progressView() const { return progressView_; }
  const std::shared_ptr<vm::VMPlayerTimelineSlider>& timelineSlider() const { return timelineSlider_; }
  void playerTimelineSliderDidChangeElapsedTime(vm::VMPlayerTimelineSlider& slider, double elapsed) override;

  void loadConstraints();
  void unloadConstraints();
  void updateConstraintsConstants();

  std::shared_ptr<platform::ui::NSLayoutConstraint> progressViewLeadingAnchorConstraint, progressViewTrailingAnchorConstraint,
      progressViewCenterYAnchorConstraint, progressViewHeightAnchorConstraint, timelineSliderLeadingAnchorConstraint,
      timelineSliderTrailingAnchorConstraint, timelineSliderCenterYAnchorConstraint;

 private:
  void commonInit();
  void loadContentView();
  std::vector<std::shared_ptr<platform::ui::NSLayoutConstraint>> constraints() const;

  std::shared_ptr<platform::ui::UIProgressView> progressView_;
  std::shared_ptr<vm::VMPlayerTimelineSlider> timelineSlider_;
  std::shared_ptr<PHVoicemailPlayerController> player_;
  bool enabled_ = true;
};

}  // namespace dralven
