/*
 * Lays out the voicemail list's banners by placing text baselines at scaled distances rather than
 * stacking frames. Each height is computed twice from the same spacings: once in
 * preferredHeight(), before the banner has a size, and once in layoutSubviews(), which sets the
 * frames. The spacing methods are virtual, so the connection banner shifts the shared title by
 * overriding one of them. A new text size needs updateFonts(), which refreshes the fonts and asks
 * for layout.
 */
#include "apps/Dralven/voicemail/DVVoicemailTableHeaderView.h"

#include <algorithm>
#include <cmath>

#include "apps/Dralven/voicemail/message/DVStringTables.h"
#include "platform/ui/Graphics.h"

namespace dralven {

namespace ui = platform::ui;

namespace {

// A spacing grown with the text style of the line it follows, up to a whole point. The
// title's emphasized font is the body style's, the message's the subheadline's.
double scaled(double value, ui::UIFontTextStyle style) { return std::ceil(ui::UIFontMetrics(style).scaledValueForValue(value)); }
constexpr ui::UIFontTextStyle kTitleStyle = ui::UIFontTextStyle::Body, kMessageStyle = ui::UIFontTextStyle::Subheadline;

// Takes the size from the preferred body font and changes just the weight, so the title still
// follows the user's text size.
ui::UIFont shortEmphasizedBodyFont() {
  const ui::UIFont body = ui::UIFont::preferredFontForTextStyle(ui::UIFontTextStyle::Body);
  return ui::UIFont(body.familyName(), body.pointSize(), ui::UIFontWeight::Semibold);
}
ui::UIFont shortSubheadlineFont() { return ui::UIFont::preferredFontForTextStyle(ui::UIFontTextStyle::Subheadline); }

std::shared_ptr<ui::UILabel> centeredLabel() {
  auto label = std::make_shared<ui::UILabel>();
  label->setTextAlignment(ui::NSTextAlignment::Center);
  // Zero lines means no limit: long or enlarged text wraps and makes the banner taller instead of
  // being cut off.
  label->setNumberOfLines(0);
  label->setLineBreakMode(ui::NSLineBreakMode::ByWordWrapping);
  return label;
}

}  // namespace

DVVoicemailTableHeaderView::DVVoicemailTableHeaderView() {
  setBackgroundColor(ui::UIColor::systemGrayColor().colorWithAlphaComponent(0.6));
  setClipsToBounds(true);
  titleLabel = centeredLabel();
  titleLabel->setAccessibilityIdentifier("voicemail.banner.title");
  messageLabel = centeredLabel();
  messageLabel->setAccessibilityIdentifier("voicemail.banner.message");
  addSubview(titleLabel);
  addSubview(messageLabel);
  // During construction this runs the base version even for a derived banner, so the connection
  // banner calls updateFonts() again once it has its button.
  updateFonts();
}

void DVVoicemailTableHeaderView::updateFonts() {
  titleLabel->setFont(shortEmphasizedBodyFont());
  messageLabel->setFont(shortSubheadlineFont());
  setNeedsLayout();
}

double DVVoicemailTableHeaderView::titleLabelFirstBaselineLayoutConstraintConstant() const { return scaled(27, kTitleStyle); }
double DVVoicemailTableHeaderView::messageLabelFirstBaselineLayoutConstraintConstant() const { return scaled(20, kMessageStyle); }
double DVVoicemailTableHeaderView::messageLabelLastBaselineLayoutConstraintConstant() const { return scaled(13, kTitleStyle); }

// An empty label takes no height, and a banner narrower than its two side insets is measured at
// width 0 rather than a negative one.
double DVVoicemailTableHeaderView::labelHeight(const ui::UILabel& label, double width) {
  if (label.text().empty()) return 0;
  return std::ceil(label.sizeThatFits({std::max(0.0, width), 0}).height);
}
double DVVoicemailTableHeaderView::firstBaselineOffset(const ui::UILabel& label) { return label.font().ascender(); }
// The font's descender is negative, so adding it to the height climbs from the label's bottom to
// its last baseline: height 41 and descender -4 give 37. The maximum covers the empty label, whose
// height of 0 would put the baseline above its own top; it counts as one line's ascender instead.
double DVVoicemailTableHeaderView::lastBaselineOffset(const ui::UILabel& label, double width) {
  return std::max(labelHeight(label, width) + label.font().descender(), firstBaselineOffset(label));
}

// For example, at spacings 27, 20 and 13, take a one-line title of ascender 16, height 21 and
// descender -4, and a one-line message of ascender 14, height 18 and descender -3. The title's top
// is 27 - 16 = 11 and its last baseline 11 + 17 = 28; the message's top is 28 + 20 - 14 = 34 and
// its last baseline 34 + 15 = 49; the height is 49 + 13 = 62.
double DVVoicemailTableHeaderView::preferredHeight(double width) const {
  const double inner = width - 2 * kSideInset;
  const double titleTop = titleLabelFirstBaselineLayoutConstraintConstant() - firstBaselineOffset(*titleLabel);
  const double titleLast = titleTop + lastBaselineOffset(*titleLabel, inner);
  const double messageTop = titleLast + messageLabelFirstBaselineLayoutConstraintConstant() - firstBaselineOffset(*messageLabel);
  return std::ceil(messageTop + lastBaselineOffset(*messageLabel, inner) + messageLabelLastBaselineLayoutConstraintConstant());
}

// Repeats the sums of preferredHeight(); a change to one has to be made in the other, or the
// labels no longer fit the height the list reserved.
void DVVoicemailTableHeaderView::layoutSubviews() {
  UIView::layoutSubviews();
  const double width = bounds().width(), inner = width - 2 * kSideInset;
  titleLabel->preferredMaxLayoutWidth = inner;
  messageLabel->preferredMaxLayoutWidth = inner;
  const double titleTop = titleLabelFirstBaselineLayoutConstraintConstant() - firstBaselineOffset(*titleLabel);
  titleLabel->setFrame({{kSideInset, titleTop}, {inner, labelHeight(*titleLabel, inner)}});
  const double messageTop = titleTop + lastBaselineOffset(*titleLabel, inner) + messageLabelFirstBaselineLayoutConstraintConstant() -
                            firstBaselineOffset(*messageLabel);
  messageLabel->setFrame({{kSideInset, messageTop}, {inner, labelHeight(*messageLabel, inner)}});
}

// ---- The connection banner ------------------------------------------------------------------

DVVoicemailConnectionUnavailableView::DVVoicemailConnectionUnavailableView() {
  // This banner has no message; its own preferredHeight() leaves the message's spacings out as
  // well.
  messageLabel->setHidden(true);
  titleLabel->setText(DVLocalizedString("VOICEMAIL_UNAVAILABLE", "Voicemail", ""));
  button = std::make_shared<ui::UIButton>(ui::UIButtonType::System);
  button->setTitle(DVLocalizedString("CALL_VOICEMAIL", "Voicemail", ""), ui::UIControlStateNormal);
  button->setAccessibilityIdentifier("voicemail.banner.call");
  addSubview(button);
  updateFonts();
}

void DVVoicemailConnectionUnavailableView::updateFonts() {
  // The base goes first because the button copies the font the title has just been given.
  DVVoicemailTableHeaderView::updateFonts();
  if (button) button->titleLabel().setFont(titleLabel->font());
}

// Read through the virtual call by the base layoutSubviews() as well as by preferredHeight(), so
// hiding the button moves the title in both.
double DVVoicemailConnectionUnavailableView::titleLabelFirstBaselineLayoutConstraintConstant() const {
  return button && button->isHidden() ? scaled(36, kTitleStyle) : DVVoicemailTableHeaderView::titleLabelFirstBaselineLayoutConstraintConstant();
}
double DVVoicemailConnectionUnavailableView::buttonTitleLabelFirstBaselineLayoutConstraintConstant() const { return scaled(24, kTitleStyle); }
double DVVoicemailConnectionUnavailableView::buttonTitleLabelLastBaselineLayoutConstraintConstant() const { return scaled(13, kTitleStyle); }
double DVVoicemailConnectionUnavailableView::titleBottomConstant() const { return scaled(24, kTitleStyle); }

double DVVoicemailConnectionUnavailableView::preferredHeight(double width) const {
  const double inner = width - 2 * kSideInset;
  const double titleLast = titleLabelFirstBaselineLayoutConstraintConstant() - firstBaselineOffset(*titleLabel) + lastBaselineOffset(*titleLabel, inner);
  if (button->isHidden()) return std::ceil(titleLast + titleBottomConstant());
  // Line height plus descender minus ascender is the distance from the button title's first
  // baseline to its last: 20 - 4 - 16 = 0 for a plain single line. With the title's last baseline
  // at 28, that gives 28 + 24 + 0 + 13 = 65.
  return std::ceil(titleLast + buttonTitleLabelFirstBaselineLayoutConstraintConstant() + button->titleLabel().font().lineHeight() +
                   button->titleLabel().font().descender() - button->titleLabel().font().ascender() +
                   buttonTitleLabelLastBaselineLayoutConstraintConstant());
}

void DVVoicemailConnectionUnavailableView::layoutSubviews() {
  // The base places the title first; its frame is read just below to find where the button goes.
  DVVoicemailTableHeaderView::layoutSubviews();
  const double width = bounds().width(), inner = width - 2 * kSideInset;
  const double titleLast = titleLabel->frame().origin.y + lastBaselineOffset(*titleLabel, inner);
  const ui::UIFont& font = button->titleLabel().font();
  const ui::CGSize size = button->sizeThatFits({inner, 0});
  const double w = std::min(width, size.width);
  // The button's title baseline sits where its spacing puts it.
  const double baseline = titleLast + buttonTitleLabelFirstBaselineLayoutConstraintConstant();
  const double h = std::max(size.height, font.lineHeight());
  // Works back from the baseline to the button's top, taking the title as centered in the button's
  // height. With baseline 52, height 34, line height 20 and ascender 16, the top is 52 - 7 - 16 =
  // 29.
  button->setFrame({{(width - w) / 2, baseline - (h - font.lineHeight()) / 2 - font.ascender()}, {w, h}});
}

void DVVoicemailConnectionUnavailableView::setButtonHidden(bool hidden, bool animated, std::function<void(bool)> completion) {
  if (hidden == button->isHidden()) return;
  // Settles any layout still waiting before the state changes, so the animation covers just the
  // move caused by the button. The layout requested after the change is then carried out inside
  // the animation block. The banner's own frame is not set here.
  layoutIfNeeded();
  button->setHidden(hidden);
  setNeedsLayout();
  ui::UIView::animateWithDuration(animated ? 0.3 : 0, [this] { layoutIfNeeded(); }, std::move(completion));
}

// ---- The transcription banner -----------------------------------------------------------------

DVVoicemailTranscriptionUnavailableView::DVVoicemailTranscriptionUnavailableView() {
  // Sets texts alone; spacing, height and layout are the base banner's.
  titleLabel->setText(DVLocalizedString("TAPELORE_TRANSCRIPTION_UNAVAILABLE_VIEW_TITLE", "Tapelore", ""));
  messageLabel->setText(DVLocalizedString("TAPELORE_TRANSCRIPTION_UNAVAILABLE_VIEW_MESSAGE", "Tapelore", ""));
}

}  // namespace dralven
