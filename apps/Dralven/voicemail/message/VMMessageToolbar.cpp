#include "apps/Dralven/voicemail/message/VMMessageToolbar.h"

#include <algorithm>

#include "platform/ui/Application.h"

namespace dralven::vm {

namespace ui = platform::ui;

namespace {

constexpr double kButtonHeight = 34;
constexpr double kActivityGap = 24;

std::shared_ptr<ui::UIButton> textButton(const char* title, const char* identifier) {
  auto b = std::make_shared<ui::UIButton>(ui::UIButtonType::System);
  b->setTitle(title, ui::UIControlStateNormal);
  b->setAccessibilityIdentifier(identifier);
  b->titleLabel().setFont(ui::UIFont::systemFontOfSize(15));
  return b;
}

double widthOf(const ui::UIButton& b) { return b.isHidden() ? 0 : std::max(34.0, std::ceil(b.sizeThatFits({1000, kButtonHeight}).width)); }

}  // namespace

VMMessageToolbar::VMMessageToolbar() {
  audioRouteButton = textButton("Speaker", "voicemail.audio");
  dialRequestButton = textButton("Call Back", "voicemail.callback");
  trashButton = textButton("Delete", "voicemail.trash");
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
  actionButton = textButton("Share", "voicemail.share");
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
