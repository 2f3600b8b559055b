/*
 * Builds and lays out the explanatory text of a display type. The texts are chosen first, then the
 * view's constructor makes subviews for those parts that have content, and a single layout walk
 * both measures and places them. The table cell and the footer wrap that view, subtract their side
 * margins and pass on the height it asks for. Fonts are set apart from the rest so that a change
 * of text size can renew them without rebuilding the subviews.
 */
#include "apps/Viduva/ViewControllers/RaveruRata/QMDisplayTypeDescriptionView.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "apps/Viduva/Charts/QMLocalizedStrings.h"
#include "apps/Viduva/Models/Data/QMManualEntry.h"
#include "platform/appcatalog/LSApplicationWorkspace.h"
#include "platform/base/UserDefaults.h"

namespace viduva {

namespace ui = platform::ui;
using platform::healthui::SMDisplayType;

namespace {
// Asks the preferences on each call and caches nothing. The view calls it once, while being built,
// so a later change of pairing shows only in a view made afterwards.
bool hasPairedWatch() {
  return platform::UserDefaults::shared().copyAppValue("HasPairedWatch", platform::healthui::kSMBehaviorDomain).boolValue(false);
}

ui::UIColor grey109() { return ui::UIColor::colorWithWhite(109 / 255.0); }

// Compares the part before the first colon without regard to case, so "VAZUDA:x" matches as
// "vazuda:x" does. Text without a colon has no scheme and does not match.
bool isVazudaLink(const std::string& url) {
  const auto colon = url.find(':');
  if (colon == std::string::npos) return false;
  std::string scheme = url.substr(0, colon);
  // The unsigned char parameter matters: std::tolower is undefined for negative values, which a
  // plain char can hold for non-ASCII bytes.
  std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return scheme == "vazuda";
}
}  // namespace

// Only identifier 6 gets more than a summary here. For other types the paired summary, attribution
// and caution stay empty, which makes the view leave those parts out. The picture is never set
// here, so one appears only through texts handed to the view's constructor.
QMDisplayTypeDescriptionTexts QMDisplayTypeDescriptionTextsFor(const SMDisplayType& type) {
  QMDisplayTypeDescriptionTexts texts;
  texts.summary = QMDisplayTypeSummary(type);
  if (type.identifier == 6) {
    texts.summaryForPairedWatch =
        "Heart rate is the number of times your heart beats per minute. Your wrist device measures it through the day "
        "and during workouts.";
    const std::string lead = "Heart rate readings of your wrist device are set up in the ";
    const std::string linked = "companion app";
    texts.attribution = ui::NSAttributedString(lead + linked + ".");
    ui::NSTextAttributes link;
    link.link = "vazuda:root=HEART_RATE";
    // The range is a start and a length: the lead is 59 characters and the linked words 13, so
    // {59, 13} leaves the final full stop outside the link. Taking both from the strings keeps the
    // range right when the wording changes.
    texts.attribution.addAttributes(link, {lead.size(), linked.size()});
    texts.attributionHasLink = true;
    texts.cautionaryText = "Heart rate readings are not meant for diagnosing any condition.";
  }
  return texts;
}

// The values follow the field order P, M, D, A, T. An unknown style gives nullopt, which the
// constructor turns into all-zero metrics.
std::optional<QMDisplayTypeDescriptionMetrics> QMDisplayTypeDescriptionView::metricsForStyle(unsigned style) {
  if (style == 0) return QMDisplayTypeDescriptionMetrics{16, 10, 28, 2, 0};
  if (style == 1) return QMDisplayTypeDescriptionMetrics{10, 10, 0, 2, 21};
  return std::nullopt;
}

double QMDisplayTypeDescriptionView::minimumHeightForStyle(unsigned style) {
  const auto m = metricsForStyle(style);
  if (!m) return 0;
  // Style 0 gives max(28, 20) + 4 + 10 = 42; style 1 gives 21 + max(0, 20) + 4 + 10 = 55.
  return (style == 1 ? m->T : 0) + std::max(m->D, 2 * m->M) + 2 * m->A + m->M;
}

ui::UIFont QMDisplayTypeDescriptionView::descriptionHeadingFontForStyle(unsigned) {
  const ui::UIFont footnote = ui::UIFont::preferredFontForTextStyle(ui::UIFontTextStyle::Footnote);
  // Takes only the size from the footnote style, so the heading is bold yet still follows the
  // user's text size.
  return ui::UIFont::boldSystemFontOfSize(footnote.pointSize());
}

ui::UIColor QMDisplayTypeDescriptionView::descriptionHeadingColorForStyle(unsigned style) {
  return style == 1 ? grey109() : ui::UIColor::blackColor();
}

ui::UIFont QMDisplayTypeDescriptionView::descriptionTextFontForStyle(unsigned style) {
  return ui::UIFont::preferredFontForTextStyle(style == 1 ? ui::UIFontTextStyle::Footnote : ui::UIFontTextStyle::Body);
}

ui::UIColor QMDisplayTypeDescriptionView::descriptionTextColorForStyle(unsigned style) {
  return style == 1 ? grey109() : ui::UIColor::blackColor();
}

ui::UIFont QMDisplayTypeDescriptionView::attributionTextFontForStyle(unsigned) {
  return ui::UIFont::preferredFontForTextStyle(ui::UIFontTextStyle::Footnote);
}

ui::UIFont QMDisplayTypeDescriptionView::cautionaryTextFontForStyle(unsigned) {
  return ui::UIFont::preferredFontForTextStyle(ui::UIFontTextStyle::Caption2);
}

ui::UIColor QMDisplayTypeDescriptionView::keyColor() { return ui::UIColor::colorWithRGBA(1, 45 / 255.0, 85 / 255.0); }

// Texts passed in replace the type's own entirely; the two are not merged. The description label
// is made in all cases, while the other parts may stay null, so later code must test those before
// use.
QMDisplayTypeDescriptionView::QMDisplayTypeDescriptionView(SMDisplayType type, unsigned style,
                                                           std::optional<QMDisplayTypeDescriptionTexts> given)
    : type_(std::move(type)), style_(style), metrics_(metricsForStyle(style).value_or(QMDisplayTypeDescriptionMetrics{})) {
  const QMDisplayTypeDescriptionTexts texts = given ? std::move(*given) : QMDisplayTypeDescriptionTextsFor(type_);
  auto makeLabel = [this](const std::string& text, const ui::UIColor& color, const char* id) {
    auto label = std::make_shared<ui::UILabel>();
    // Zero means no line limit, so long text wraps and the measured height covers all of it.
    label->setNumberOfLines(0);
    label->setText(text);
    label->setTextColor(color);
    label->setBackgroundColor(ui::UIColor::clearColor());
    label->setAccessibilityIdentifier(id);
    addSubview(label);
    return label;
  };
  if (style_ == 1) heading_ = makeLabel(QMLocalizedString("DESCRIPTION_HEADING"), descriptionHeadingColorForStyle(style_), "description-heading");
  const bool paired = !texts.summaryForPairedWatch.empty() && hasPairedWatch();
  description_ = makeLabel(paired ? texts.summaryForPairedWatch : texts.summary, descriptionTextColorForStyle(style_),
                           "description-text");
  if (texts.detailImage) {
    image_ = std::make_shared<ui::UIImageView>(texts.detailImage);
    // One device pixel: at a display scale of 2 the border is 0.5 points wide.
    image_->layer().borderWidth = 1.0 / traitCollection().displayScale;
    image_->layer().borderColor = ui::UIColor::colorWithWhite(178 / 255.0);
    addSubview(image_);
  }
  if (!texts.attribution.string().empty()) {
    attribution_ = std::make_shared<ui::UITextView>();
    attribution_->editable = false;
    attribution_->scrollEnabled = false;
    attribution_->textContainerInset = {0, 0, 0, 0};
    attribution_->setAttributedText(texts.attribution);
    attribution_->selectable = texts.attributionHasLink;
    attribution_->textColor = texts.attributionHasLink ? keyColor() : ui::UIColor::systemGrayColor();
    attribution_->setBackgroundColor(ui::UIColor::clearColor());
    attribution_->setAccessibilityIdentifier("description-attribution");
    addSubview(attribution_);
  }
  if (!texts.cautionaryText.empty())
    cautionary_ = makeLabel(texts.cautionaryText, ui::UIColor::blackColor(), "description-caution");
  // Must come last, since it sets fonts only on the subviews that exist by then.
  updateFont();
}

void QMDisplayTypeDescriptionView::updateFont() {
  if (heading_) heading_->setFont(descriptionHeadingFontForStyle(style_));
  description_->setFont(descriptionTextFontForStyle(style_));
  if (attribution_) attribution_->font = attributionTextFontForStyle(style_);
  if (cautionary_) cautionary_->setFont(cautionaryTextFontForStyle(style_));
}

void QMDisplayTypeDescriptionView::traitCollectionDidChange(const ui::UITraitCollection& previous) {
  ui::UIView::traitCollectionDidChange(previous);
  // Other trait changes do not affect the fonts, so they end here.
  if (previous.preferredContentSizeCategory == traitCollection().preferredContentSizeCategory) return;
  updateFont();
  setNeedsLayout();
}

// Measuring and placing share this walk so that the reported height cannot drift from the real
// layout. With apply false no frame is touched.
double QMDisplayTypeDescriptionView::layoutAtWidth(double width, bool apply) const {
  const auto& m = metrics_;
  double y = 0;
  auto place = [&](ui::UIView& view, double x, double w) {
    // Rounding up keeps a fractional text height from cutting off the last line, and lets the next
    // part start on a whole point.
    const double h = std::ceil(view.sizeThatFits({w, 10000}).height);
    if (apply) view.setFrame({{x, y}, {w, h}});
    y += h;
  };
  if (heading_) {
    y += m.T;
    place(*heading_, 0, width);
  }
  if (image_) {
    y += m.M;
    const double w = std::max(0.0, width - 2 * m.P);
    const ui::CGSize size = image_->image() ? image_->image()->size() : ui::CGSize{};
    // Example: in style 0 at width 320 the picture is 320 - 32 = 288 wide, so a 600 by 300 image
    // becomes 144 high. A missing or zero-width image gets height 0 rather than a division by
    // zero, though its spacing above and below remains.
    const double h = size.width > 0 ? w * size.height / size.width : 0;
    if (apply) image_->setFrame({{m.P, y}, {w, h}});
    y += h + m.M;
  } else {
    y += m.M;
  }
  place(*description_, 0, width);
  if (attribution_) {
    y += m.A;
    place(*attribution_, 0, width);
  }
  if (cautionary_) {
    y += m.A;
    place(*cautionary_, 0, width);
  }
  return y + m.M;
}

// The offered height is ignored, which is why the holders pass 0 for it.
ui::CGSize QMDisplayTypeDescriptionView::sizeThatFits(ui::CGSize size) const { return {size.width, layoutAtWidth(size.width, false)}; }

void QMDisplayTypeDescriptionView::layoutSubviews() {
  ui::UIView::layoutSubviews();
  layoutAtWidth(bounds().size.width, true);
}

bool QMDisplayTypeDescriptionView::textViewShouldInteractWithURL(ui::UITextView&, const std::string& url, ui::NSRange,
                                                                 ui::UITextItemInteraction interaction) {
  if (!isVazudaLink(url)) return true;
  // The companion app handles its own links; the text view must not open them a second time.
  if (interaction == ui::UITextItemInteraction::InvokeDefaultAction)
    platform::appcatalog::LSApplicationWorkspace::defaultWorkspace().openSensitiveURL(url);
  return false;
}

QMDisplayTypeDescriptionTableViewCell::QMDisplayTypeDescriptionTableViewCell(SMDisplayType type, std::string reuseIdentifier)
    : ui::UITableViewCell(ui::UITableViewCellStyle::Default, std::move(reuseIdentifier)) {
  selectionStyle = ui::UITableViewCellSelectionStyle::None;
  setAccessibilityIdentifier("display-type-description");
  setDisplayType(std::move(type));
}

// Builds a new view because the texts are fixed at construction. The old one is taken out first,
// or both would be shown; on the constructor's call there is none yet. References from
// descriptionView() do not carry over to the new view.
void QMDisplayTypeDescriptionTableViewCell::setDisplayType(SMDisplayType type) {
  type_ = std::move(type);
  if (view_) view_->removeFromSuperview();
  view_ = std::make_shared<QMDisplayTypeDescriptionView>(type_, 0);
  contentView().addSubview(view_);
  setNeedsLayout();
}

double QMDisplayTypeDescriptionTableViewCell::heightForWidth(double width) const {
  // A row 320 wide measures the text at 290. If the text needs only 35 points, the row still gets
  // 42.
  return std::max(minimumHeight(), view_->sizeThatFits({std::max(0.0, width - 2 * kMargin), 0}).height);
}

void QMDisplayTypeDescriptionTableViewCell::layoutSubviews() {
  ui::UITableViewCell::layoutSubviews();
  const ui::CGRect content = contentView().bounds();
  view_->setFrame({{kMargin, 0}, {std::max(0.0, content.size.width - 2 * kMargin), content.size.height}});
  // Places the inner parts at once for the frame just set, without waiting for a later layout
  // pass.
  view_->layoutIfNeeded();
}

QMDisplayTypeDescriptionTableFooterView::QMDisplayTypeDescriptionTableFooterView(SMDisplayType type)
    : view_(std::make_shared<QMDisplayTypeDescriptionView>(std::move(type), 1)) {
  addSubview(view_);
}

// Subtracts the margins for measuring but returns the full width: 320 offered means text measured
// at 288. Unlike the cell, the footer applies no minimum height.
ui::CGSize QMDisplayTypeDescriptionTableFooterView::sizeThatFits(ui::CGSize size) const {
  return {size.width, view_->sizeThatFits({std::max(0.0, size.width - 2 * kMargin), 0}).height};
}

void QMDisplayTypeDescriptionTableFooterView::layoutSubviews() {
  ui::UIView::layoutSubviews();
  view_->setFrame({{kMargin, 0}, {std::max(0.0, bounds().size.width - 2 * kMargin), bounds().size.height}});
  view_->layoutIfNeeded();
}

}  // namespace viduva
