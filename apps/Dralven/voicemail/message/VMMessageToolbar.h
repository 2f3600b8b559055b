// The text block and the two button bars of a voicemail row: the toolbar under the player (speaker, call back,
// trash) and the activity buttons at the end of the row's text (the action button, only
// while the row is open, and the info button). Both only tell their delegate which button
// was pressed.
//
// Contract:
// - Toolbar: in a row (speaker at the leading edge, call back centred, trash at the trailing
//   edge), or stacked at the leading edge when the text size is an accessibility one as
//   the toolbar is made; a disabled button is hidden and keeps its place.
// - Activity buttons: a hidden button takes no width, so the other keeps to the trailing
//   edge; the gap between them is there only while both show.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/UIButton.h"
#include "platform/ui/Layout.h"
#include "platform/ui/UIDateLabel.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/View.h"

namespace dralven::vm {

enum VMMessageToolbarButtonType : unsigned { kVMToolbarAudioRoute = 1, kVMToolbarDialRequest = 2, kVMToolbarTrash = 3 };
enum VMActivityButtonType : unsigned { kVMActivityAction = 1, kVMActivityInfo = 2 };

class VMMessageToolbar : public platform::ui::UIView {
 public:
  VMMessageToolbar();
  std::string className() const override { return "VMMessageToolbar"; }
  void setButtonTypeEnabled(unsigned type, bool enabled);
  void layoutSubviews() override;
  double preferredHeight() const { return stacked_ ? 3 * 34.0 : 34.0; }
  // Placed by constraints, it is as tall as its buttons.
  platform::ui::CGSize intrinsicContentSize() const override { return {platform::ui::UIViewNoIntrinsicMetric, preferredHeight()}; }
  bool isStacked() const { return stacked_; }
  std::function<void(VMMessageToolbar&, unsigned type)> onAction;  // the delegate
  std::shared_ptr<platform::ui::UIButton> audioRouteButton, dialRequestButton, trashButton;

 private:
  bool stacked_ = false;
};

class VMActivityButtonsView : public platform::ui::UIView {
 public:
  VMActivityButtonsView();
  std::string className() const override { return "VMActivityButtonsView"; }
  void setButtonTypeEnabled(unsigned type, bool enabled);
  void layoutSubviews() override;
  // The width its shown buttons take, and its size for a layout by constraints.
  double preferredWidth() const;
  platform::ui::CGSize intrinsicContentSize() const override { return {preferredWidth(), 44}; }
  std::function<void(VMActivityButtonsView&, unsigned type)> onAction;  // the delegate
  std::shared_ptr<platform::ui::UIButton> actionButton, infoButton;
};

}  // namespace dralven::vm

namespace dralven::vm {

// The text block of a voicemail row: the caller (title) with the short date at the right,
// the label of the number (subtitle) with the length at the right, and the activity
// buttons at the trailing edge. Open, the date and length fade out and give up their width,
// and a line with the full date and time opens under the subtitle. At accessibility text
// sizes every line stands at the leading edge, the date and length under the subtitle,
// and lines wrap. Spacings are baseline to baseline, grown with the text size.
//
// Contract:
// - Laid out by constraints: the shared ones hold in both layouts; the regular set or the
//   accessibility set is chosen anew at each layout by the text size, so a change of size
//   swaps them at the next pass. Open and closed differ only by priorities (999 the state's,
//   1 the other's).
class VMMessageMetadataView : public platform::ui::UIView {
 public:
  using Constraint = std::shared_ptr<platform::ui::NSLayoutConstraint>;
  VMMessageMetadataView();
  std::string className() const override { return "VMMessageMetadataView"; }
  bool isExpanded() const { return expanded_; }
  // Nothing, and no completion, for the current state.
  void setExpanded(bool expanded, std::function<void(bool finished)> completion = {});
  void setLocalizedTitle(const std::string& text);
  void setLocalizedSubtitle(const std::string& text);
  void setLocalizedDate(const std::string& text);  // the full date and time
  void setLocalizedDuration(const std::string& text);
  void layoutSubviews() override;
  double preferredHeight() const;
  // The baseline of its last line of text: the subtitle's closed, the date and time's open
  // (the length's at accessibility sizes).
  double lastBaselineFromTop() const override;
  bool usesAccessibilityLayout() const;
  // From the top: the activity buttons' centre line.
  double activityButtonsCenterY() const;
  // The two swappable sets, 12 entries each (the regular one names two constraints twice).
  const std::vector<Constraint>& regularConstraints() const { return regularConstraints_; }
  const std::vector<Constraint>& accessibilityConstraints() const { return accessibilityConstraints_; }

  std::shared_ptr<VMActivityButtonsView> activityButtonsView;
  // The short date writes itself: the host gives it the date (VMFormatting.h's VMDateText).
  std::shared_ptr<platform::ui::UIDateLabel> dateLabel;
  std::shared_ptr<platform::ui::UILabel> durationLabel, dateTimeLabel, titleLabel, subtitleLabel;

  Constraint titleLabelLeadingLayoutConstraint, titleLabelFirstBaselineLayoutConstraint;
  // Also the title's trailing and the activity buttons' leading constraints.
  Constraint dateLabelLeadingLayoutConstraint, dateLabelFirstBaselineLayoutConstraint, dateLabelTrailingLayoutConstraint, dateLabelWidthLayoutConstraint;
  Constraint activityButtonsViewTrailingLayoutConstraint, activityButtonsViewCenterYLayoutConstraint;
  Constraint subtitleLabelLeadingLayoutConstraint, subtitleLabelFirstBaselineLayoutConstraint, subtitleLabelLastBaselineLayoutConstraint;
  // The leading one is also the subtitle's trailing.
  Constraint durationLabelLeadingLayoutConstraint, durationLabelTrailingLayoutConstraint, durationLabelFirstBaselineLayoutConstraint,
      durationLabelWidthLayoutConstraint;
  Constraint dateTimeLabelLeadingLayoutConstraint, dateTimeLabelTrailingLayoutConstraint, dateTimeLabelFirstBaselineLayoutConstraint,
      dateTimeLabelLastBaselineLayoutConstraint, dateTimeLabelHeightLayoutConstraint;
  Constraint accessibilityDateLabelFirstBaselineLayoutConstraint, accessibilityDateLabelLeadingLayoutConstraint,
      accessibilityDateLabelTrailingLayoutConstraint, accessibilityDateTimeLabelFirstBaselineLayoutConstraint,
      accessibilityDateTimeLabelLeadingLayoutConstraint, accessibilityDurationLabelFirstBaselineLayoutConstraint,
      accessibilityDurationLabelLeadingLayoutConstraint, accessibilityDurationLabelTrailingLayoutConstraint,
      accessibilitySubtitleLabelFirstBaselineLayoutConstraint, accessibilitySubtitleLabelTrailingLayoutConstraint,
      accessibilityTitleLabelTrailingLayoutConstraint, accessibilityDurationLabelLastBaselineLayoutConstraint;

 private:
  void loadConstraints();
  void updateConstraints();
  void updateConstraintsConstants();
  void updateLabels();
  bool expanded_ = false;
  bool accessibleSet_ = false;
  std::vector<Constraint> regularConstraints_, accessibilityConstraints_;
};

}  // namespace dralven::vm
