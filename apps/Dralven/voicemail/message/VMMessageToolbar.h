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

#include "platform/ui/UIButton.h"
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
  // The width its shown buttons take.
  double preferredWidth() const;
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
class VMMessageMetadataView : public platform::ui::UIView {
 public:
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
  bool usesAccessibilityLayout() const;
  // From the top: the activity buttons' centre line.
  double activityButtonsCenterY() const;

  std::shared_ptr<VMActivityButtonsView> activityButtonsView;
  // The short date writes itself: the host gives it the date (VMFormatting.h's VMDateText).
  std::shared_ptr<platform::ui::UIDateLabel> dateLabel;
  std::shared_ptr<platform::ui::UILabel> durationLabel, dateTimeLabel, titleLabel, subtitleLabel;

 private:
  void updateLabels();
  bool expanded_ = false;
};

}  // namespace dralven::vm
