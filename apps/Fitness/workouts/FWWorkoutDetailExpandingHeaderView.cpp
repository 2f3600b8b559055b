/*
 * Draws a section header whose round trip runs from a tap through the stored state to the chevron
 * and the delegate. The constructor builds the views once; configuring, restoring and tapping then
 * change only the state and the text. Both ways of setting the state share one animated flip, and
 * they differ in whether the delegate hears of it. Layout hangs the title and the button on one
 * scaled baseline, so they move together when the text size changes.
 */
#include "apps/Fitness/workouts/FWWorkoutDetailExpandingHeaderView.h"

#include <cairo.h>

#include <algorithm>

#include "apps/Fitness/workouts/FWWorkoutsScreens.h"
#include "platform/ui/Application.h"
#include "platform/ui/DrawnImage.h"

namespace fitness {

namespace ui = platform::ui;

namespace {

// A downward chevron in black; drawn as a template, so the button's tint colours it.
std::shared_ptr<ui::UIImage> splitsChevronImage() {
  // Drawn once on first use and then shared by the headers; 28 by 16 pixels at scale 2 make a
  // chevron of 14 by 8 points.
  static const std::shared_ptr<ui::UIImage> image = [] {
    auto drawn = ui::drawnImage(28, 16, 2, [](cairo_t* cr) {
      cairo_set_source_rgb(cr, 0, 0, 0);
      cairo_set_line_width(cr, 3);
      cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
      cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
      cairo_move_to(cr, 3, 3);
      cairo_line_to(cr, 14, 13);
      cairo_line_to(cr, 25, 3);
      cairo_stroke(cr);
    });
    return drawn ? drawn->imageWithRenderingMode(ui::UIImageRenderingMode::AlwaysTemplate) : nullptr;
  }();
  return image;
}

}  // namespace

FWWorkoutDetailExpandingHeaderView::FWWorkoutDetailExpandingHeaderView(std::string reuseIdentifier)
    : ui::UITableViewHeaderFooterView(std::move(reuseIdentifier)) {
  contentView().setBackgroundColor(ui::UIColor::blackColor());
  setTintColor(ui::UIColor::whiteColor());
  titleLabel_ = std::make_shared<ui::UILabel>();
  titleLabel_->setFont(ui::UIFont::preferredFontForTextStyle(ui::UIFontTextStyle::Body));
  titleLabel_->setTextColor(ui::UIColor::whiteColor());
  titleLabel_->setBackgroundColor(ui::UIColor::blackColor());
  contentView().addSubview(titleLabel_);
  expandButton_ = ui::UIButton::buttonWithType(ui::UIButtonType::System);
  expandButton_->setImage(splitsChevronImage(), ui::UIControlStateNormal);
  expandButton_->setAccessibilityIdentifier("detail.expand");
  expandButton_->addTarget(this, [this](ui::UIControl&) { buttonTapped(); }, ui::UIControlEventTouchUpInside);
  addSubview(expandButton_);
  separatorView_ = std::make_shared<ui::UIView>();
  separatorView_->setBackgroundColor(FitnessCellGrayColor());
  contentView().addSubview(separatorView_);
}

double FWWorkoutDetailExpandingHeaderView::preferredHeight() {
  return ui::UIFontMetrics(ui::UIFontTextStyle::Callout).scaledValueForValue(25) + 14;
}

void FWWorkoutDetailExpandingHeaderView::prepareForReuse() {
  // The expanded flag and the chevron keep their old state here, and the delegate hears nothing;
  // the next configure or restore sets them.
  ui::UITableViewHeaderFooterView::prepareForReuse();
  setTitle("");
  section_ = kNoSection;
}

void FWWorkoutDetailExpandingHeaderView::configureWithTitle(const std::string& title, long section, bool expanded) {
  // The section goes first: a reused header would otherwise report this state for the
  // section it showed before, and fold or open that one.
  section_ = section;
  // The delegate is called from here, before the new title is set, so title() still gives the
  // earlier text during that call.
  setExpanded(expanded);
  setTitle(title);
}

void FWWorkoutDetailExpandingHeaderView::setTitle(const std::string& title) {
  title_ = title;
  titleLabel_->setText(title_);
  setNeedsLayout();
}

void FWWorkoutDetailExpandingHeaderView::setExpanded(bool expanded) {
  // Stored before the delegate is called, so a delegate that asks the header for expanded() gets
  // the new value.
  expanded_ = expanded;
  transformButtonForExpandedState(expanded_);
  if (auto d = delegate.lock()) d->expandingHeaderViewDidChangeExpanded(*this, expanded_);
}

void FWWorkoutDetailExpandingHeaderView::restoreExpandedState(bool expanded) {
  expanded_ = expanded;
  transformButtonForExpandedState(expanded_);
}

void FWWorkoutDetailExpandingHeaderView::buttonTapped() { setExpanded(!expanded_); }

void FWWorkoutDetailExpandingHeaderView::transformButtonForExpandedState(bool expanded) {
  // The block holds the button itself and not the header, so it does not depend on the header's
  // lifetime.
  auto button = expandButton_;
  ui::UIView::animateWithDuration(0.15, [button, expanded] {
    // A vertical scale of -1 mirrors the downward chevron into an upward one.
    button->setTransform(expanded ? ui::CGAffineTransform::makeScale(1, -1) : ui::CGAffineTransform::identity());
  });
}

void FWWorkoutDetailExpandingHeaderView::layoutSubviews() {
  ui::UITableViewHeaderFooterView::layoutSubviews();
  const double w = bounds().width();
  const ui::UIFont font = titleLabel_->font();
  const double baseline = ui::UIFontMetrics(ui::UIFontTextStyle::Body).scaledValueForValue(25);
  const double lineHeight = font.lineHeight();
  // The 52 points kept free are the button's 44 and its 8-point margin: at width 320 the title
  // ends at 268, just where the button starts.
  titleLabel_->setFrame({15, baseline - font.ascender(), std::max(0.0, w - 15 - 52), lineHeight});
  expandButton_->setFrame({w - 8 - 44, baseline - 6 - 22, 44, 44});
  const double pixel = 1.0 / std::max(1.0, ui::UIScreen::mainScreen().scale());
  separatorView_->setFrame({15, 0, std::max(0.0, w - 15), pixel});
}

}  // namespace fitness
