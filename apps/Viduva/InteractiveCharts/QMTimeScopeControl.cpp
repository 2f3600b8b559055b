/*
 * Names the time scopes, chooses which of them a chart offers, and builds the control that
 * switches between them in one of two styles. The base class holds the offered scopes and
 * translates between a scope and its position in that list; the bar and the pills deal only in
 * positions. A user's pick first updates the selection and then sends the value-changed event, so
 * a handler that reads selectedTimeScope gets the new scope.
 */
#include "apps/Viduva/InteractiveCharts/QMTimeScopeControl.h"

#include <algorithm>
#include <cmath>

#include "apps/Viduva/Charts/QMLocalizedStrings.h"

namespace viduva {

namespace ui = platform::ui;

// Both tables are ordered by scope number, so the scope is the index and must be checked first: 2
// gives "WEEK", or "SHORT_WEEK" in the short form.
std::optional<std::string> QMStringForSMTimeScope(std::int64_t timeScope, bool shortForm) {
  static const char* const kLong[] = {"YEAR", "MONTH", "WEEK", "DAY", "HOUR"};
  static const char* const kShort[] = {"SHORT_YEAR", "SHORT_MONTH", "SHORT_WEEK", "SHORT_DAY", "SHORT_HOUR"};
  if (timeScope < 0 || timeScope > 4) return std::nullopt;
  return QMLocalizedString((shortForm ? kShort : kLong)[timeScope]);
}

// The order matters, as timeScopeForTimeScope takes the last entry for the coarsest. Options 0x180
// give {4, 3, 2, 1}.
std::vector<std::int64_t> QMTimeScopes::timeScopesWithOptions(std::uint64_t options) {
  std::vector<std::int64_t> out;
  if (options & kQMChartOptionHourScope) out.push_back(4);
  out.insert(out.end(), {3, 2, 1});
  if (!(options & kQMChartOptionNoYearScope)) out.push_back(0);
  return out;
}

// A year asked of {3, 2, 1} becomes 1, the month. With nothing on offer the scope comes back
// unchanged.
std::int64_t QMTimeScopes::timeScopeForTimeScope(std::int64_t scope, const std::vector<std::int64_t>& available) {
  if (available.empty()) return scope;
  return std::find(available.begin(), available.end(), scope) != available.end() ? scope : available.back();
}

std::shared_ptr<QMTimeScopeControl> QMTimeScopeControl::controlWithFrame(CGRect frame, Style style,
                                                                        std::vector<std::int64_t> timeScopes,
                                                                        bool shortTextStyle) {
  if (style == Style::Pill) return std::make_shared<QMTimeScopeControlPill>(frame, std::move(timeScopes), shortTextStyle);
  return std::make_shared<QMTimeScopeControlBar>(frame, std::move(timeScopes), shortTextStyle);
}

// A position past the end falls back to the first scope, and an empty list to 0.
std::int64_t QMTimeScopeControl::timeScopeForIndex(std::size_t index) const {
  return index < scopes_.size() ? scopes_[index] : (scopes_.empty() ? 0 : scopes_.front());
}

std::size_t QMTimeScopeControl::indexForTimeScope(std::int64_t scope) const {
  auto found = std::find(scopes_.begin(), scopes_.end(), scope);
  return found == scopes_.end() ? 0 : static_cast<std::size_t>(found - scopes_.begin());
}

std::vector<std::string> QMTimeScopeControl::titles(bool shortTextStyle) const {
  std::vector<std::string> out;
  // A scope without a name still gets an empty title, so that titles and scopes keep the same
  // positions.
  for (auto scope : scopes_) out.push_back(QMStringForSMTimeScope(scope, shortTextStyle).value_or(""));
  return out;
}

// ---- bar

QMTimeScopeControlBar::QMTimeScopeControlBar(CGRect frame, std::vector<std::int64_t> scopes, bool shortTextStyle)
    : QMTimeScopeControl(frame, std::move(scopes)) {
  setAutoresizingMask(ui::UIViewAutoresizingFlexibleWidth);
  // The titles come from the base class's list, since the scopes argument has already been moved
  // from.
  segments_ = std::make_shared<ui::UISegmentedControl>(titles(shortTextStyle));
  segments_->setSelectedSegmentIndex(0);
  segments_->setAccessibilityIdentifier("chart-time-scope");
  // Passes the inner control's change on as this control's own event, so listeners need only
  // register here.
  segments_->addTarget(this, [this](ui::UIControl&) { sendActionsForControlEvents(ui::UIControlEventValueChanged); },
                       ui::UIControlEventValueChanged);
  addSubview(segments_);
}

void QMTimeScopeControlBar::layoutSubviews() {
  UIControl::layoutSubviews();
  const CGRect b = bounds();
  const double onePixel = 0.5;
  // At 320 by 44 this gives x 4, y 11, width 312 and height 31. The size is held at 0 or more for
  // bounds smaller than the margins.
  CGRect r{{b.origin.x + 4, b.origin.y + 10.5 + onePixel},
           {std::max(0.0, b.size.width - 8), std::max(0.0, b.size.height - 10.5 - onePixel - (2.5 - onePixel))}};
  r.origin.x = std::round(r.origin.x), r.origin.y = std::round(r.origin.y);
  r.size.width = std::round(r.size.width), r.size.height = std::round(r.size.height);
  segments_->setFrame(r);
}

std::int64_t QMTimeScopeControlBar::selectedTimeScope() const {
  // A negative index, meaning no selected segment, is read as the first choice.
  return timeScopeForIndex(static_cast<std::size_t>(std::max(0L, segments_->selectedSegmentIndex())));
}

void QMTimeScopeControlBar::setSelectedTimeScope(std::int64_t scope) {
  segments_->setSelectedSegmentIndex(static_cast<long>(indexForTimeScope(scope)));
}

void QMTimeScopeControlBar::userSelectIndex(std::size_t index) {
  // An index past the end changes nothing and sends no event.
  if (index >= timeScopes().size()) return;
  segments_->setSelectedSegmentIndex(static_cast<long>(index));
  sendActionsForControlEvents(ui::UIControlEventValueChanged);
}

// ---- pills

QMTimeScopeControlPill::QMTimeScopeControlPill(CGRect frame, std::vector<std::int64_t> scopes, bool shortTextStyle)
    : QMTimeScopeControl(frame, std::move(scopes)) {
  const auto names = titles(shortTextStyle);
  for (std::size_t i = 0; i < names.size(); ++i) {
    auto button = ui::UIButton::buttonWithType(ui::UIButtonType::Custom);
    button->setTitle(names[i], ui::UIControlStateNormal);
    button->setTitleColor(ui::UIColor::grayColor(), ui::UIControlStateNormal);
    button->setTitleColor(ui::UIColor::whiteColor(), ui::UIControlStateSelected);
    button->setBackgroundColor(ui::UIColor::clearColor());
    button->titleLabel().setFont(ui::UIFont::systemFontOfSize(12));
    button->layer().cornerRadius = 12;
    button->setTag(static_cast<long>(i));
    button->setAccessibilityIdentifier("chart-scope-" + std::to_string(i));
    // The index is captured by value, so each button keeps its own position after the loop has
    // moved on.
    button->addTarget(this, [this, i](ui::UIControl&) { userSelectIndex(i); }, ui::UIControlEventTouchUpInside);
    addSubview(button);
    buttons_.push_back(button);
  }
  selectButtonAtIndex(0);
}

void QMTimeScopeControlPill::layoutSubviews() {
  UIControl::layoutSubviews();
  if (buttons_.empty()) return;
  const CGRect b = bounds();
  // Each button is centred in an equal share of the width: four buttons in 320 points have centres
  // at 40, 120, 200 and 280.
  const double slot = b.size.width / static_cast<double>(buttons_.size());
  for (std::size_t i = 0; i < buttons_.size(); ++i) {
    const CGSize fitted = buttons_[i]->sizeThatFits({});
    // A title that fits in 40 points makes a pill 64 wide, while one of 20 is raised to the
    // minimum of 55. The height of 24 is twice the corner radius, which rounds the ends fully.
    const double w = std::max(fitted.width + 24, 55.0);
    const double cx = std::floor(static_cast<double>(i) * slot + slot / 2), cy = std::floor(b.size.height / 2);
    buttons_[i]->setFrame({{cx - w / 2, cy - 12}, {w, 24}});
  }
}

// Every button is reset before one is lit, so at most one looks selected. With an index past the
// end none is lit, and selectedTimeScope then falls back to the first scope. No event is sent from
// here, which lets code set the selection silently.
void QMTimeScopeControlPill::selectButtonAtIndex(std::size_t index) {
  selected_ = index;
  for (auto& button : buttons_) {
    button->setSelected(false);
    button->setBackgroundColor(ui::UIColor::clearColor());
  }
  if (index < buttons_.size()) {
    buttons_[index]->setSelected(true);
    buttons_[index]->setBackgroundColor(ui::UIColor::systemRedColor());
  }
}

std::int64_t QMTimeScopeControlPill::selectedTimeScope() const { return timeScopeForIndex(selected_); }
void QMTimeScopeControlPill::setSelectedTimeScope(std::int64_t scope) { selectButtonAtIndex(indexForTimeScope(scope)); }

void QMTimeScopeControlPill::userSelectIndex(std::size_t index) {
  if (index >= buttons_.size()) return;
  selectButtonAtIndex(index);
  sendActionsForControlEvents(ui::UIControlEventValueChanged);
}

}  // namespace viduva
