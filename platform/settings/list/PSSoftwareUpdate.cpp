/*
 * Provides the views of a software update page: a table with a status block over it, a gear icon
 * built from layers, a title cell with progress and a summary, and a read-only text page for
 * release notes. Setters store a value, update the subviews and, where sizes may change, ask for a
 * new layout; the frames themselves are computed in layoutSubviews(). The title cell creates its
 * icon on first use and computes its height separately from its layout, so the spacing in those
 * two methods has to be changed together.
 */
#include "platform/settings/list/PSSoftwareUpdate.h"

#include <algorithm>

#include "platform/settings/PSHost.h"

namespace platform::settings {
namespace {

// The icon's side and the margin around it enter both the height and the layout of the title cell.
constexpr double kIconSide = 60;
constexpr double kInset = 15;

std::string updateText(std::string_view key, std::string_view english) {
  return PSHostLocalizedString(key, english, kSoftwareUpdateTable);
}

}  // namespace

// PSSoftwareUpdateTableView

PSSoftwareUpdateTableView::PSSoftwareUpdateTableView(ui::CGRect frame, ui::UITableViewStyle style)
    : ui::UITableView(frame, style),
      status_(std::make_shared<ui::UIView>()),
      checkingLabel_(std::make_shared<ui::UILabel>()),
      subtitleLabel_(std::make_shared<ui::UILabel>()),
      spinner_(std::make_shared<ui::UIActivityIndicatorView>(ui::UIActivityIndicatorViewStyle::Gray)) {
  checkingLabel_->setTextAlignment(ui::NSTextAlignment::Center);
  subtitleLabel_->setTextAlignment(ui::NSTextAlignment::Center);
  subtitleLabel_->setNumberOfLines(0);
  subtitleLabel_->setTextColor(ui::UIColor::grayColor());
  checkingLabel_->setAccessibilityIdentifier("SoftwareUpdateChecking");
  subtitleLabel_->setAccessibilityIdentifier("SoftwareUpdateSubtitle");
  status_->addSubview(spinner_);
  status_->addSubview(checkingLabel_);
  status_->addSubview(subtitleLabel_);
  // The block stays hidden until applyState() runs with a state other than Content.
  status_->setHidden(true);
  addSubview(status_);
}

void PSSoftwareUpdateTableView::setState(long state) {
  // Takes a plain number, and anything other than UpToDate or Checking becomes Content, so an
  // unknown value hides the block.
  state_ = (state == UpToDate || state == Checking) ? state : Content;
  applyState();
}

void PSSoftwareUpdateTableView::setCurrentVersion(std::string version) {
  currentVersion_ = std::move(version);
  // A version that arrives while the block already says the software is up to date appears at
  // once; in the other states it is kept until that one is set.
  applyState();
}

void PSSoftwareUpdateTableView::applyState() {
  status_->setHidden(state_ == Content);
  if (state_ == Checking) {
    spinner_->setHidden(false);
    spinner_->startAnimating();
    checkingLabel_->setText(updateText("CHECKING_FOR_UPDATES", "Checking for Update…"));
    subtitleLabel_->setText("");
  } else {
    spinner_->stopAnimating();
    spinner_->setHidden(true);
    // The same label serves two states: the progress text while checking, the current version when
    // up to date.
    checkingLabel_->setText(state_ == UpToDate ? currentVersion_ : "");
    subtitleLabel_->setText(state_ == UpToDate ? updateText("UP_TO_DATE", "Your software is up to date.") : "");
  }
  // The subtitle's height follows its text, so a new text needs new frames.
  setNeedsLayout();
}

void PSSoftwareUpdateTableView::layoutSubviews() {
  ui::UITableView::layoutSubviews();
  const ui::CGRect b = bounds();
  const double width = std::max(0.0, b.size.width - 2 * kInset);
  // The block is a subview of the scrolling table, so the bounds origin is added to hold it in
  // place on screen. With a height of 600 scrolled by 100, top is 100 + 300 - 60 = 340, which
  // centres the 120 high block in the visible part. A table lower than 120 puts it at the visible
  // top.
  const double top = b.origin.y + std::max(0.0, b.size.height / 2 - 60);
  status_->setFrame({b.origin.x, top, b.size.width, 120});
  spinner_->setFrame({b.size.width / 2 - 10, 0, 20, 20});
  checkingLabel_->setFrame({kInset, 28, width, 24});
  // A height of 0 is passed in as the subtitle may wrap over several lines; the label answers the
  // height it needs at this width.
  subtitleLabel_->setFrame({kInset, 56, width, subtitleLabel_->sizeThatFits({width, 0}).height});
}

// PSSoftwareUpdateAnimatedIcon

PSSoftwareUpdateAnimatedIcon::PSSoftwareUpdateAnimatedIcon(ui::CGRect frame) : ui::UIView(frame) {}

// Call once per icon: each call makes three views and adds them, without removing earlier ones.
void PSSoftwareUpdateAnimatedIcon::setUp() {
  shadow_ = outerGearShadowView();
  outer_ = outerGearView();
  inner_ = innerGearView();
  // Later subviews are drawn over earlier ones, so this order puts the shadow at the back and the
  // inner gear in front. A part may be null and is then left out, here and in the layout.
  for (const auto& part : {shadow_, outer_, inner_}) {
    if (part) addSubview(part);
  }
  setNeedsLayout();
}

std::shared_ptr<ui::UIImageView> PSSoftwareUpdateAnimatedIcon::innerGearView() {
  return std::make_shared<ui::UIImageView>();
}
std::shared_ptr<ui::UIImageView> PSSoftwareUpdateAnimatedIcon::outerGearView() {
  return std::make_shared<ui::UIImageView>();
}
std::shared_ptr<ui::UIImageView> PSSoftwareUpdateAnimatedIcon::outerGearShadowView() {
  return std::make_shared<ui::UIImageView>();
}

void PSSoftwareUpdateAnimatedIcon::layoutSubviews() {
  ui::UIView::layoutSubviews();
  const ui::CGRect b = bounds();
  if (shadow_) shadow_->setFrame(b);
  if (outer_) outer_->setFrame(b);
  // Half the size and centred: in a 60 by 60 icon the inner gear is 30 by 30 at 15, 15.
  if (inner_) inner_->setFrame({b.size.width / 4, b.size.height / 4, b.size.width / 2, b.size.height / 2});
}

// PSSoftwareUpdateTitleCell

PSSoftwareUpdateTitleCell::PSSoftwareUpdateTitleCell(ui::UITableViewCellStyle style, std::string reuseIdentifier,
                                                     std::shared_ptr<PSSpecifier> specifier)
    : PSTableCell(style, std::move(reuseIdentifier), std::move(specifier)),
      gearBackground_(std::make_shared<ui::UIImageView>()),
      progress_(std::make_shared<ui::UIProgressView>(ui::UIProgressViewStyle::Bar)),
      status_(std::make_shared<ui::UILabel>()),
      summary_(std::make_shared<ui::UILabel>()) {
  summary_->setNumberOfLines(0);
  status_->setTextColor(ui::UIColor::grayColor());
  progress_->setHidden(true);
  status_->setHidden(true);
  // The element type is spelled out because the four pointers have different classes and a bare
  // braced list would not compile. The gear background goes in here, before the icon exists, and
  // so lies behind it.
  for (const auto& view : std::initializer_list<std::shared_ptr<ui::UIView>>{gearBackground_, progress_, status_, summary_}) {
    contentView().addSubview(view);
  }
}

std::shared_ptr<PSSoftwareUpdateAnimatedIcon> PSSoftwareUpdateTitleCell::newSoftwareUpdateAnimatedIconWithFrame(
    ui::CGRect frame) {
  return std::make_shared<PSSoftwareUpdateAnimatedIcon>(frame);
}

PSSoftwareUpdateAnimatedIcon& PSSoftwareUpdateTitleCell::animatedIcon() {
  // The icon is made on the first call and kept. If the factory method answers null a plain icon
  // takes its place, so the returned reference is always valid.
  if (!icon_) {
    gearBackground_->setImage(gearBackgroundImage());
    icon_ = newSoftwareUpdateAnimatedIconWithFrame({0, 0, kIconSide, kIconSide});
    if (!icon_) icon_ = std::make_shared<PSSoftwareUpdateAnimatedIcon>(ui::CGRect{0, 0, kIconSide, kIconSide});
    icon_->setUp();
    contentView().addSubview(icon_);
  }
  return *icon_;
}

void PSSoftwareUpdateTitleCell::setProgressDisplayStyle(PSSoftwareUpdateProgressStyle style) {
  progressStyle_ = style;
  // The bar shows for every style but None, the status label only for BarWithStatus. Layout and
  // height reserve room by the same two conditions.
  progress_->setHidden(style == PSSoftwareUpdateProgressStyle::None);
  status_->setHidden(style != PSSoftwareUpdateProgressStyle::BarWithStatus);
  progress_->progressTintColor = updateProgressTintColor();
  setNeedsLayout();
}

void PSSoftwareUpdateTitleCell::setProgress(float progress) {
  // Values outside 0 to 1 are cut to the nearest end, so 1.2 shows as a full bar.
  progress_->setProgress(std::clamp(progress, 0.0f, 1.0f));
}

void PSSoftwareUpdateTitleCell::setReleaseNotesSummary(std::string summary, std::string userStyleSheet,
                                                       std::string script) {
  summary_->setText(summary);
  // The style sheet and the script are only stored here; the label shows the summary as plain
  // text.
  styleSheet_ = std::move(userStyleSheet);
  script_ = std::move(script);
  setNeedsLayout();
}

double PSSoftwareUpdateTitleCell::preferredHeightForTable(const ui::UITableView& table) {
  // Icon and margins give 15 + 60 + 15 = 90. A bar with status adds 12 and 20 for 122, and a
  // summary 40 high adds 40 + 15 for 177. An empty summary adds nothing, not even its margin.
  double height = kInset + kIconSide + kInset;
  if (progressStyle_ != PSSoftwareUpdateProgressStyle::None) height += 12;
  if (progressStyle_ == PSSoftwareUpdateProgressStyle::BarWithStatus) height += 20;
  if (!summary_->text().empty()) height += summary_->sizeThatFits({table.bounds().size.width - 2 * kInset, 0}).height + kInset;
  return height;
}

void PSSoftwareUpdateTitleCell::layoutSubviews() {
  PSTableCell::layoutSubviews();
  const double width = contentView().bounds().size.width;
  // Called for its side effect: it makes sure the icon exists before its frame is set below.
  animatedIcon();
  gearBackground_->setFrame({kInset, kInset, kIconSide, kIconSide});
  icon_->setFrame({kInset, kInset, kIconSide, kIconSide});
  // Text starts right of the icon with a margin on both sides of it, at 2 * 15 + 60 = 90. A
  // content width of 320 leaves 320 - 90 - 15 = 215 for it.
  const double textX = 2 * kInset + kIconSide;
  const double textWidth = std::max(0.0, width - textX - kInset);
  if (ui::UILabel* title = titleLabel()) title->setFrame({textX, kInset, textWidth, 22});
  if (ui::UILabel* detail = valueLabel()) detail->setFrame({textX, kInset + 24, textWidth, 18});
  // From here y moves down only past the parts that are visible. It starts at 79; with bar and
  // status it reaches 111, and the summary begins at 115. The steps of 12 and 20 match those in
  // preferredHeightForTable().
  double y = kInset + kIconSide + 4;
  if (!progress_->isHidden()) {
    progress_->setFrame({kInset, y, std::max(0.0, width - 2 * kInset), 2});
    y += 12;
  }
  if (!status_->isHidden()) {
    status_->setFrame({kInset, y, std::max(0.0, width - 2 * kInset), 18});
    y += 20;
  }
  const double summaryWidth = std::max(0.0, width - 2 * kInset);
  summary_->setFrame({kInset, y + 4, summaryWidth, summary_->sizeThatFits({summaryWidth, 0}).height});
}

// PSSoftwareUpdateReleaseNotesDetail

PSSoftwareUpdateReleaseNotesDetail::PSSoftwareUpdateReleaseNotesDetail() {
  setTitle(updateText("ABOUT_THIS_UPDATE", "About This Update"));
}

void PSSoftwareUpdateReleaseNotesDetail::setReleaseNotes(std::string notes) {
  notes_ = std::move(notes);
  // The text view exists only once loadView() has run. Notes set earlier wait in notes_ and are
  // put in there, so either order works.
  if (textView_) textView_->setText(notes_);
}

void PSSoftwareUpdateReleaseNotesDetail::loadView() {
  textView_ = std::make_shared<ui::UITextView>();
  textView_->editable = false;
  textView_->setText(notes_);
  // The text view itself is the page's whole view.
  setView(textView_);
}

}  // namespace platform::settings
