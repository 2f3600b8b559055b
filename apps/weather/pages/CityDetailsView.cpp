/*
 * Lays out a grid of titled values whose shape depends on the widths of its texts. Setting a
 * detail fills its pair of labels and asks for layout, but does not decide the stacking again.
 * That happens in prepareLayoutForSubviews, so the owner gives the block its width, calls that,
 * and only then reads the intrinsic height, as CityView::layoutPage does. The row count, the
 * dividers and the label positions all build on the stacking flag, the last index shown and one
 * line height worked out at construction.
 */
#include "apps/weather/pages/CityDetailsView.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>

#include "apps/weather/pages/LabelImageCache.h"
#include "apps/weather/pages/Layout.h"
#include "platform/ui/Application.h"

namespace weather {

namespace {

double screenScale() { return std::max(1.0, ui::UIScreen::mainScreen().scale()); }

double scaled(const ui::UIFont& font, double v) {
  return ui::UIFontMetrics(font.textStyle().value_or(ui::UIFontTextStyle::Body)).scaledValueForValue(v);
}

// Casing follows the language's own rules: in Turkish "i" becomes a dotted capital. The result can
// differ in length from the input.
std::string uppercased(const std::string& text, const std::string& language) {
  icu::UnicodeString value = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  value.toUpper(icu::Locale(language.c_str()));
  std::string out;
  value.toUTF8String(out);
  return out;
}

// Measured in the label's full font on one line, so a text that would have to shrink to fit counts
// as too wide.
double singleLineWidth(const ui::UILabel& label) {
  ui::TextLayoutParams params;
  params.text = label.attributedText();
  params.font = label.font();
  params.numberOfLines = 1;
  return std::ceil(ui::measureText(params).size.width);
}

}  // namespace

// Codes are matched whole, so "th" is found but "th-TH" would not be.
const std::set<std::string>& WACityDetailsView::excessiveHeightLanguages() {
  static const std::set<std::string> languages = {"th", "hi"};
  return languages;
}

WACityDetailsView::WACityDetailsView()
    : titleFont_(ui::UIFont::preferredFontForTextStyle(ui::UIFontTextStyle::Caption1)),
      valueFont_(ui::UIFont::preferredFontForTextStyle(ui::UIFontTextStyle::Title1)) {
  lineHeight_ = defaultLineHeight();
}

// Also sets both insets, which layoutSubviews uses for its baselines, so the fonts must exist
// first. Without insets and before text scaling, a line is 19 + 29 + 12 = 60 points.
double WACityDetailsView::defaultLineHeight() {
  if (excessiveHeightLanguages().count(interfaceLanguageCode())) {
    titleInsets_ = LabelImageCache::outsetsForFont(titleFont_);
    valueInsets_ = LabelImageCache::outsetsForFont(valueFont_);
  } else {
    titleInsets_ = valueInsets_ = {};
  }
  return titleInsets_.top + scaled(titleFont_, 19) + titleInsets_.bottom + valueInsets_.top + scaled(valueFont_, 29) +
         valueInsets_.bottom + scaled(titleFont_, 12);
}

// Title and value are made together, so elsewhere a non-null title vouches for its value. Callers
// check the index first.
void WACityDetailsView::ensureLabels(std::size_t index) {
  if (titles_[index]) return;
  auto title = std::make_shared<ui::UILabel>();
  title->setFont(titleFont_);
  title->setAdjustsFontForContentSizeCategory(true);
  title->setTextColor(ui::UIColor::colorWithWhite(1, 0.6));
  title->setLineBreakMode(ui::NSLineBreakMode::ByTruncatingMiddle);
  title->setAdjustsFontSizeToFitWidth(true);
  title->setAccessibilityIdentifier("detail-title-" + std::to_string(index));
  auto value = std::make_shared<ui::UILabel>();
  value->setFont(valueFont_);
  value->setTextColor(ui::UIColor::whiteColor());
  value->setAdjustsFontForContentSizeCategory(true);
  value->setAdjustsFontSizeToFitWidth(true);
  value->setAccessibilityIdentifier("detail-" + std::to_string(index));
  addSubview(title);
  addSubview(value);
  titles_[index] = title;
  values_[index] = value;
}

void WACityDetailsView::setDetail(std::size_t index, const std::string& title, const std::string& value) {
  setDetail(index, title, ui::NSAttributedString(value));
}

void WACityDetailsView::setDetail(std::size_t index, const std::string& title, const ui::NSAttributedString& value) {
  if (index >= kCapacity) return;
  ensureLabels(index);
  // The label holds only the upper-cased form, so detailText needs this copy. An empty one marks
  // the detail as cleared.
  rawTitles_[index] = title;
  titles_[index]->setText(uppercased(title, interfaceLanguageCode()));
  values_[index]->setAttributedText(value);
  setNeedsLayout();
}

// The emptied labels stay in their slot, so the other details do not move up.
void WACityDetailsView::clearDetailsText(std::size_t index) {
  if (index >= kCapacity) return;
  ensureLabels(index);
  rawTitles_[index].clear();
  titles_[index]->setText("");
  values_[index]->setText("");
}

void WACityDetailsView::clearDetailsText() {
  for (std::size_t i = 0; i < kCapacity; ++i) clearDetailsText(i);
}

std::string WACityDetailsView::detailText(std::size_t index) const {
  if (index >= kCapacity || !values_[index] || rawTitles_[index].empty()) return {};
  return rawTitles_[index] + " " + values_[index]->text();
}

void WACityDetailsView::setLastDetailToShow(std::size_t last) {
  // Keeps the pair loops inside the arrays: the highest pair, 11 / 2 = 5, ends at index 11.
  last = std::min(last, kCapacity - 1);
  if (last == last_) return;
  last_ = last;
  // Must come before the size is invalidated, because the height depends on the stacking decided
  // here.
  prepareLayoutForSubviews();
  invalidateIntrinsicContentSize();
  setNeedsLayout();
}

void WACityDetailsView::prepareLayoutForSubviews() {
  for (const auto& d : dividers_) d->removeFromSuperview();
  dividers_.clear();
  // Starting from false lets a block that has grown wider return to two columns.
  stacked_ = false;
  // At a width of 300 a text may take 145 points. At zero width the limit is -5, which even an
  // empty text exceeds.
  const double limit = bounds().midX() - 5;
  for (std::size_t k = 0; k <= last_ / 2 && !stacked_; ++k) {
    for (std::size_t i : {2 * k, 2 * k + 1}) {
      // A detail never set measures as empty text.
      const double titleW = titles_[i] ? singleLineWidth(*titles_[i]) : 0;
      const double valueW = values_[i] ? singleLineWidth(*values_[i]) : 0;
      if (titleW > limit || valueW > limit) stacked_ = true;
    }
  }
  // With last_ at 9, four dividers part five rows, or nine part ten when stacked.
  const std::size_t count = last_ < 2 ? 0 : stacked_ ? last_ : last_ / 2;
  for (std::size_t i = 0; i < count; ++i) {
    auto d = std::make_shared<ui::UIView>();
    d->setBackgroundColor(ui::UIColor::colorWithWhite(247.0 / 255, 0.5));
    d->setAccessibilityIdentifier("detail-divider-" + std::to_string(i));
    addSubview(d);
    dividers_.push_back(d);
  }
}

// With last_ at 11 this gives 6 rows, or 12 when stacked.
std::size_t WACityDetailsView::rowCount() const { return (last_ / 2 + 1) * (stacked_ ? 2 : 1); }

ui::CGSize WACityDetailsView::intrinsicContentSize() const {
  return {ui::UIViewNoIntrinsicMetric, lineHeight_ * static_cast<double>(rowCount())};
}

void WACityDetailsView::layoutSubviews() {
  const double w = bounds().width(), middle = bounds().midX();
  for (std::size_t i = 0; i < dividers_.size(); ++i) {
    dividers_[i]->setFrame({0, static_cast<double>(i + 1) * lineHeight_, w, 1 / screenScale()});
  }
  // Unscaled and without insets, the first row's baselines lie at 19 and 48, the next row's at 79
  // and 108.
  const double titleBaseline = scaled(titleFont_, 19) + titleInsets_.top;
  const double valueBaseline = titleBaseline + scaled(valueFont_, 29) + titleInsets_.bottom + valueInsets_.top;
  const bool rtl = IsUIRTL();
  auto place = [&](ui::UILabel& label, std::size_t row, bool secondColumn, double baseline) {
    const auto fit = label.sizeThatFits({0, 0});
    const double width = std::min(fit.width, w);
    double x = 0;
    // The columns keep 10 points between them: at a width of 300 the second starts at 155 or,
    // right to left, ends at 145.
    if (secondColumn) x = rtl ? middle - 5 - width : middle + 5;
    else if (rtl) x = std::max(bounds().maxX() - width, 0.0);
    const double y = baseline + static_cast<double>(row) * lineHeight_;
    // The label gets its size first, so that its baseline is measured at the height it keeps; the
    // next line then moves it into place.
    label.setFrame({x, 0, width, fit.height});
    label.setFrame({x, y - label.firstBaselineFromTop(), width, fit.height});
  };
  for (std::size_t k = 0; k <= last_ / 2; ++k) {
    for (std::size_t i : {2 * k, 2 * k + 1}) {
      if (!titles_[i]) continue;
      const bool second = i % 2 == 1 && !stacked_;
      // Detail 3 stands in row 1, second column, or alone in row 3 when stacked.
      const std::size_t row = stacked_ ? i : k;
      place(*titles_[i], row, second, titleBaseline);
      place(*values_[i], row, second, valueBaseline);
    }
  }
  // Details past the last one shown stay out of sight.
  for (std::size_t i = last_ + 1; i < kCapacity; ++i) {
    if (titles_[i]) {
      titles_[i]->setHidden(true);
      values_[i]->setHidden(true);
    }
  }
  // Brings back details hidden by an earlier, lower last index, as when it goes from 9 to 11.
  for (std::size_t i = 0; i <= last_; ++i) {
    if (titles_[i]) {
      titles_[i]->setHidden(false);
      values_[i]->setHidden(false);
    }
  }
}

}  // namespace weather
