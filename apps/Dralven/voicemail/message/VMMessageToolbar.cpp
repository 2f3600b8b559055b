#include "apps/Dralven/voicemail/message/VMMessageToolbar.h"

#include <algorithm>
#include <cmath>

#include "apps/Dralven/voicemail/message/DVStringTables.h"
#include "apps/Dralven/voicemail/message/VMFormatting.h"
#include "platform/ui/Application.h"

namespace dralven::vm {

namespace ui = platform::ui;

namespace {

constexpr double kButtonHeight = 34;
constexpr double kActivityGap = 24;

std::string tapelore(const char* key) { return DVLocalizedString(key, "Tapelore", ""); }

std::shared_ptr<ui::UIButton> textButton(const std::string& title, const char* identifier) {
  auto b = std::make_shared<ui::UIButton>(ui::UIButtonType::System);
  b->setTitle(title, ui::UIControlStateNormal);
  b->setAccessibilityIdentifier(identifier);
  b->titleLabel().setFont(ui::UIFont::systemFontOfSize(15));
  return b;
}

double widthOf(const ui::UIButton& b) { return b.isHidden() ? 0 : std::max(34.0, std::ceil(b.sizeThatFits({1000, kButtonHeight}).width)); }

}  // namespace

VMMessageToolbar::VMMessageToolbar() {
  audioRouteButton = textButton(tapelore("TAPELORE_MESSAGE_TOOLBAR_BUTTON_TITLE_SPEAKER"), "voicemail.audio");
  dialRequestButton = textButton(tapelore("TAPELORE_MESSAGE_TOOLBAR_BUTTON_TITLE_CALL_BACK"), "voicemail.callback");
  trashButton = textButton(tapelore("TAPELORE_MESSAGE_TOOLBAR_BUTTON_TITLE_TRASH"), "voicemail.trash");
  const unsigned types[] = {kVMToolbarAudioRoute, kVMToolbarDialRequest, kVMToolbarTrash};
  std::size_t i = 0;
  for (auto& b : {audioRouteButton, dialRequestButton, trashButton}) {
    const unsigned type = types[i++];
    b->addTarget(this, [this, type](ui::UIControl&) {
      if (onAction) onAction(*this, type);
    }, ui::UIControlEventTouchUpInside);
    addSubview(b);
  }
  // The layout is chosen once, for the toolbar's life, by the text size it was made at.
  stacked_ = ui::UIApplication::sharedApplication().preferredContentSizeCategory() >= ui::UIContentSizeCategory::AccessibilityMedium;
}

void VMMessageToolbar::setButtonTypeEnabled(unsigned type, bool enabled) {
  if (type == kVMToolbarAudioRoute) audioRouteButton->setHidden(!enabled);
  if (type == kVMToolbarDialRequest) dialRequestButton->setHidden(!enabled);
  if (type == kVMToolbarTrash) trashButton->setHidden(!enabled);
  setNeedsLayout();
}

void VMMessageToolbar::layoutSubviews() {
  const double w = bounds().size.width;
  auto natural = [](const ui::UIButton& b) { return std::max(34.0, std::ceil(b.sizeThatFits({1000, kButtonHeight}).width)); };
  if (stacked_) {
    double y = 0;
    for (auto& b : {audioRouteButton, dialRequestButton, trashButton}) {
      b->setFrame({{0, y}, {std::min(w, natural(*b)), kButtonHeight}});
      y += kButtonHeight;
    }
    return;
  }
  const double dial = natural(*dialRequestButton), trash = natural(*trashButton);
  audioRouteButton->setFrame({{0, 0}, {std::min(natural(*audioRouteButton), (w - dial) / 2), kButtonHeight}});
  dialRequestButton->setFrame({{(w - dial) / 2, 0}, {dial, kButtonHeight}});
  trashButton->setFrame({{w - trash, 0}, {trash, kButtonHeight}});
}

VMActivityButtonsView::VMActivityButtonsView() {
  actionButton = textButton(tapelore("TAPELORE_MESSAGE_TOOLBAR_BUTTON_TITLE_SHARE"), "voicemail.share");
  infoButton = std::make_shared<ui::UIButton>(ui::UIButtonType::InfoDark);
  infoButton->setAccessibilityIdentifier("voicemail.info");
  actionButton->addTarget(this, [this](ui::UIControl&) {
    if (onAction) onAction(*this, kVMActivityAction);
  }, ui::UIControlEventTouchUpInside);
  infoButton->addTarget(this, [this](ui::UIControl&) {
    if (onAction) onAction(*this, kVMActivityInfo);
  }, ui::UIControlEventTouchUpInside);
  addSubview(actionButton);
  addSubview(infoButton);
}

void VMActivityButtonsView::setButtonTypeEnabled(unsigned type, bool enabled) {
  if (type == kVMActivityAction) actionButton->setHidden(!enabled);
  if (type == kVMActivityInfo) infoButton->setHidden(!enabled);
  setNeedsLayout();
}

double VMActivityButtonsView::preferredWidth() const {
  const double a = widthOf(*actionButton), i = widthOf(*infoButton);
  return a + i + (a > 0 && i > 0 ? kActivityGap : 0);
}

void VMActivityButtonsView::layoutSubviews() {
  const double w = bounds().size.width, h = bounds().size.height;
  const double info = widthOf(*infoButton), action = widthOf(*actionButton);
  infoButton->setFrame({{w - info, (h - kButtonHeight) / 2}, {info, kButtonHeight}});
  const double gap = action > 0 && info > 0 ? kActivityGap : 0;
  actionButton->setFrame({{w - info - gap - action, (h - kButtonHeight) / 2}, {action, kButtonHeight}});
}

}  // namespace dralven::vm

namespace dralven::vm {

namespace {

double scaled(double v) { return std::ceil(ui::UIFontMetrics(ui::UIFontTextStyle::Subheadline).scaledValueForValue(v)); }
double scaledTitle(double v) { return std::ceil(ui::UIFontMetrics(ui::UIFontTextStyle::Body).scaledValueForValue(v)); }

void placeOnBaseline(ui::UILabel& label, double x, double baseline, double width) {
  label.setFrame({{x, baseline - label.font().ascender()}, {std::max(0.0, width), label.font().lineHeight()}});
}

}  // namespace

VMMessageMetadataView::VMMessageMetadataView() {
  activityButtonsView = std::make_shared<VMActivityButtonsView>();
  activityButtonsView->setButtonTypeEnabled(kVMActivityAction, false);
  addSubview(activityButtonsView);
  dateLabel = std::make_shared<ui::UIDateLabel>();
  dateLabel->setFormatter([](double date, double now) { return VMDateText(date, now); });
  dateLabel->setTextAlignment(ui::NSTextAlignment::Right);
  durationLabel = std::make_shared<ui::UILabel>();
  durationLabel->setTextAlignment(ui::NSTextAlignment::Right);
  durationLabel->setTextColor(ui::UIColor::systemGrayColor());
  dateTimeLabel = std::make_shared<ui::UILabel>();
  dateTimeLabel->setTextColor(ui::UIColor::systemGrayColor());
  dateTimeLabel->setAccessibilityIdentifier("voicemail.datetime");
  titleLabel = std::make_shared<ui::UILabel>();
  titleLabel->setFont(ui::UIFont::systemFontOfSize(17, ui::UIFontWeight::Semibold));
  subtitleLabel = std::make_shared<ui::UILabel>();
  subtitleLabel->setTextColor(ui::UIColor::systemGrayColor());
  for (auto& l : std::vector<std::shared_ptr<ui::UILabel>>{dateLabel, durationLabel, dateTimeLabel, subtitleLabel}) l->setFont(ui::UIFont::systemFontOfSize(15));
  for (auto& l : std::vector<std::shared_ptr<ui::UILabel>>{dateLabel, durationLabel, dateTimeLabel, titleLabel, subtitleLabel}) addSubview(l);
  dateTimeLabel->setHidden(true);
  updateLabels();
}

bool VMMessageMetadataView::usesAccessibilityLayout() const {
  return ui::UIApplication::sharedApplication().preferredContentSizeCategory() >= ui::UIContentSizeCategory::AccessibilityMedium;
}

void VMMessageMetadataView::updateLabels() {
  const bool accessible = usesAccessibilityLayout();
  for (auto& l : std::vector<std::shared_ptr<ui::UILabel>>{dateLabel, durationLabel}) l->setTextAlignment(accessible ? ui::NSTextAlignment::Left : ui::NSTextAlignment::Right);
  for (auto& l : std::vector<std::shared_ptr<ui::UILabel>>{dateLabel, durationLabel, dateTimeLabel, titleLabel, subtitleLabel}) l->setNumberOfLines(accessible ? 0 : 1);
}

void VMMessageMetadataView::setExpanded(bool expanded, std::function<void(bool)> completion) {
  if (expanded == expanded_) return;
  expanded_ = expanded;
  activityButtonsView->setButtonTypeEnabled(kVMActivityAction, expanded);
  dateLabel->setAlpha(expanded ? 0 : 1);
  durationLabel->setAlpha(expanded ? 0 : 1);
  dateTimeLabel->setHidden(!expanded);
  setNeedsLayout();
  layoutIfNeeded();
  if (completion) completion(true);
}

void VMMessageMetadataView::setLocalizedTitle(const std::string& text) {
  if (titleLabel->text() != text) titleLabel->setText(text);
}
void VMMessageMetadataView::setLocalizedSubtitle(const std::string& text) {
  if (subtitleLabel->text() != text) subtitleLabel->setText(text);
}
void VMMessageMetadataView::setLocalizedDate(const std::string& text) {
  if (dateTimeLabel->text() != text) dateTimeLabel->setText(text);
}
void VMMessageMetadataView::setLocalizedDuration(const std::string& text) {
  if (durationLabel->text() != text) durationLabel->setText(text);
}

double VMMessageMetadataView::activityButtonsCenterY() const { return std::ceil((scaledTitle(27) + scaled(20) + scaled(13)) * 0.5); }

double VMMessageMetadataView::preferredHeight() const {
  const double line = scaled(20);
  double bottom = scaledTitle(27) + line;  // the subtitle's baseline
  if (usesAccessibilityLayout()) bottom += 2 * line;  // the date line, then the length
  else if (expanded_) bottom += line;  // the date-time line
  return bottom + scaled(13);
}

void VMMessageMetadataView::layoutSubviews() {
  updateLabels();
  const double w = bounds().size.width;
  const double buttons = activityButtonsView->preferredWidth();
  activityButtonsView->setFrame({{w - buttons, activityButtonsCenterY() - 22}, {buttons, 44}});
  activityButtonsView->layoutSubviews();
  const double textEnd = w - buttons - 8;
  const double title = scaledTitle(27), line = scaled(20);
  const double subtitle = title + line;
  if (usesAccessibilityLayout()) {
    placeOnBaseline(*titleLabel, 0, title, textEnd);
    placeOnBaseline(*subtitleLabel, 0, subtitle, textEnd);
    placeOnBaseline(*dateLabel, 0, subtitle + line, textEnd);
    placeOnBaseline(*dateTimeLabel, 0, subtitle + line, textEnd);
    placeOnBaseline(*durationLabel, 0, subtitle + 2 * line, textEnd);
    return;
  }
  // Open, the date and length take no width: the title and subtitle run to the buttons.
  const double column = expanded_ ? 0 : std::max(std::ceil(dateLabel->sizeThatFits({200, 30}).width),
                                                  std::ceil(durationLabel->sizeThatFits({200, 30}).width));
  placeOnBaseline(*titleLabel, 0, title, textEnd - column);
  placeOnBaseline(*dateLabel, textEnd - column, title, column);
  placeOnBaseline(*subtitleLabel, 0, subtitle, textEnd - column);
  placeOnBaseline(*durationLabel, textEnd - column, subtitle, column);
  if (expanded_) placeOnBaseline(*dateTimeLabel, 0, subtitle + line, w);
  else dateTimeLabel->setFrame({{0, subtitle}, {w, 0}});
}

}  // namespace dralven::vm
