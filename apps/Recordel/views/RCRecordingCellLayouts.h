// The two blocks of a recording's row: the labels (title, date and length), always shown,
// and the actions (play/pause, scrubber, and a toolbar of Share, Edit and Delete), pushed
// below them while the row is open.
//
// Contract:
// - The date and the length share a line, the length at the trailing edge, while both fit
//   the width between the margins with 16 points between them; otherwise the length goes
//   on a line of its own under the date. A row whose date is empty keeps its placement.
// - The actions' views are the cell's own, made once with the cell, so a row opened again
//   acts on the same controls.
#pragma once

#include <memory>
#include <optional>

#include "apps/Recordel/views/RCViewLayout.h"
#include "platform/ui/UIActivityIndicatorView.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/Table.h"
#include "platform/ui/UISlider.h"
#include "platform/ui/Notifications.h"
#include "platform/ui/UITextView.h"

namespace recordel {

// What the title view tells beyond a text view's delegate: its height changed (the row
// grows or shrinks with it), and whether a change of its content height by more than 5
// points is to be told too.
class RCRecordingCellTextViewDelegate : public ui::UITextViewDelegate {
 public:
  virtual void textViewDidChangeContentHeight(ui::UITextView&) {}
  virtual bool textViewShouldSignalContentSizeChange(ui::UITextView&) { return false; }
};

// The title of a recording's row: the bold body font, at most two lines cut at the tail
// (any number while it is renamed), never scrolling. Its placeholder, the old title, lies
// over it in grey while the text is empty.
class RCRecordingCellTextView : public ui::UITextView {
 public:
  RCRecordingCellTextView();
  ~RCRecordingCellTextView() override;
  std::string className() const override { return "RCRecordingCellTextView"; }
  const std::string& placeholder() const { return placeholder_->text(); }
  void setPlaceholder(const std::string& text);
  ui::UILabel& placeholderLabel() const { return *placeholder_; }
  void setCellTextViewDelegate(std::weak_ptr<RCRecordingCellTextViewDelegate> delegate);
  // The text view follows the user's text size.
  void followTextSize();

  ui::CGSize intrinsicContentSize() const override;
  ui::CGSize sizeThatFits(ui::CGSize size) const override;
  void layoutSubviews() override;

 private:
  void updatePlaceholderVisibility();
  void signalHeight(ui::CGSize& previous, ui::CGSize now) const;
  std::shared_ptr<ui::UILabel> placeholder_;
  std::weak_ptr<RCRecordingCellTextViewDelegate> cellDelegate_;
  ui::NSNotificationCenter::Token textObserver_ = 0;
  mutable ui::CGSize previousIntrinsicContentSize_{-1, -1}, previousSizeThatFits_{-1, -1};
  double previousContentHeight_ = -1;
};

class RCRecordingCellLabelsViewLayout : public RCViewLayout {
 public:
  RCRecordingCellLabelsViewLayout();
  std::string className() const override { return "RCRecordingCellLabelsViewLayout"; }

  std::shared_ptr<RCRecordingCellTextView> titleView;
  std::shared_ptr<ui::UILabel> dateLabel, durationLabel;
  // "Exporting…" by the title while an export of the memo runs.
  std::shared_ptr<ui::UILabel> exportingLabel;

  double titleFieldBodyTopSpacing() const { return titleSpacing_; }
  // Stores the spacing less one hairline.
  void setTitleFieldBodyTopSpacing(double spacing);
  void setHorizontalContentMargin(double margin) override;
  // Sizes the labels and picks the date and length placement for the width between the margins.
  void prepareViewsForDisplay() override;
  // As above, for a guide of `width` (the table's width before the row is laid out).
  void prepareViewsForDisplayAtWidth(double width);
  void prepareViewsForReuse() override;
  bool durationOnItsOwnLine() const { return alternate_; }

 protected:
  RCViews loadViews() override;
  RCConstraints loadGuideConstraints() override;

 private:
  void usePlacement(bool alternate);
  // Fonts and spacings for the text size now chosen.
  void followTextSize();
  std::optional<ui::UIContentSizeCategory> category_;
  double titleSpacing_ = 0;
  bool alternate_ = false;
  std::shared_ptr<ui::NSLayoutConstraint> titleTopCn_, durationBottomCn_, durationBottomLimitCn_, dateToTitleCn_;
  RCConstraints marginCns_, stdCns_, altCns_;
};

// What stands on the toolbar's Share while its memo is made ready: a white cover over the
// item and a grey spinner, each 5 points in from the item's top and bottom. It lives
// inside the item's button, found there by its tag; shown, its spinner runs.
inline constexpr long kRCBarButtonSpinnerViewTag = 8765309;

class RCBarButtonSpinnerView : public ui::UIView {
 public:
  RCBarButtonSpinnerView();
  std::string className() const override { return "RCBarButtonSpinnerView"; }
  void setHidden(bool hidden) override;
  void layoutSubviews() override;
  ui::UIView& coverView() const { return *cover_; }
  ui::UIActivityIndicatorView& activityView() const { return *activity_; }
  // Puts a hidden spinner view over `button`, covering its bounds.
  static std::shared_ptr<RCBarButtonSpinnerView> installOnButton(ui::UIView& button);
  // Shows or hides the spinner inside `button`; false when it holds none.
  static bool updateSpinnerInButton(ui::UIView& button, bool showing);

 private:
  std::shared_ptr<ui::UIView> cover_;
  std::shared_ptr<ui::UIActivityIndicatorView> activity_;
};

// The toolbar under an open row: white, with a hairline 3 points down that starts at the
// row's separator inset; Share on the left, Edit in the middle, Delete on the right.
class RCPlaybackToolbar : public ui::UIView {
 public:
  explicit RCPlaybackToolbar(std::weak_ptr<ui::UITableViewCell> containingCell);
  std::string className() const override { return "RCPlaybackToolbar"; }
  void setItems(std::shared_ptr<ui::UIView> share, std::shared_ptr<ui::UIView> center, std::shared_ptr<ui::UIView> trash);
  void layoutSubviews() override;
  void drawRect(ui::CGContext& ctx, const ui::CGRect& rect) override;
  ui::CGSize intrinsicContentSize() const override { return {ui::UIViewNoIntrinsicMetric, 50}; }

 private:
  std::weak_ptr<ui::UITableViewCell> cell_;
  std::shared_ptr<ui::UIView> share_, center_, trash_;
};

// The scrubber of an open row: the slider with the time played at its leading end and the
// time left at its trailing end, all on the slider's line, so the times never reach down
// to the toolbar whatever the text size.
class RCAudioScrubber : public ui::UIView {
 public:
  RCAudioScrubber(std::shared_ptr<ui::UISlider> slider, std::shared_ptr<ui::UILabel> elapsed, std::shared_ptr<ui::UILabel> remaining);
  std::string className() const override { return "RCAudioScrubber"; }
  ui::CGSize intrinsicContentSize() const override;
  void layoutSubviews() override;

 private:
  std::shared_ptr<ui::UISlider> slider_;
  std::shared_ptr<ui::UILabel> elapsed_, remaining_;
};

// The play and pause faces of an open row's 16-point button, drawn once and tinted.
std::shared_ptr<ui::UIImage> RCMiniPlayerImage(bool pause);

class RCRecordingCellActionsViewLayout : public RCViewLayout {
 public:
  struct Controls {
    std::shared_ptr<ui::UIButton> playPause;
    std::shared_ptr<ui::UIActivityIndicatorView> spinner;
    std::shared_ptr<ui::UISlider> scrubber;
    std::shared_ptr<ui::UILabel> elapsed, remaining;
    std::shared_ptr<RCAudioScrubber> scrubberView;
    std::shared_ptr<RCPlaybackToolbar> toolbar;
  };
  explicit RCRecordingCellActionsViewLayout(Controls controls);
  std::string className() const override { return "RCRecordingCellActionsViewLayout"; }
  const Controls& controls() const { return controls_; }
  void prepareViewsForDisplay() override {}
  void prepareViewsForReuse() override;

 protected:
  RCViews loadViews() override;
  RCConstraints loadGuideConstraints() override;

 private:
  Controls controls_;
};

}  // namespace recordel
