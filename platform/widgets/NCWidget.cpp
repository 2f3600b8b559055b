/*
 * Supplies the look a widget shares with its host: two vibrancy effects, a readable name for an
 * update result, and an empty-state view. That view is a private UIView subclass holding one
 * label, which it stretches over itself whenever it is laid out, so callers only have to give the
 * view a frame.
 */
#include "platform/widgets/NCWidget.h"

#include "platform/ui/UILabel.h"

namespace platform::widgets {

const char* NCUpdateResultName(NCUpdateResult result) {
  switch (result) {
    case NCUpdateResultNewData: return "new data";
    case NCUpdateResultNoData: return "no data";
    case NCUpdateResultFailed: return "failed";
  }
  // Reached by a value outside the three enumerators, which the 64-bit enum can hold.
  return "unknown";
}

namespace {

class NCContentUnavailableView : public ui::UIView {
 public:
  std::string className() const override { return "NCContentUnavailableView"; }
  void layoutSubviews() override {
    UIView::layoutSubviews();
    // Children take the full bounds, so a second child would cover the title.
    for (const auto& child : subviews()) child->setFrame(bounds());
  }
};

}  // namespace

ui::UIVibrancyEffect widgetPrimaryVibrancyEffect() {
  return {"widgetPrimary", ui::UIColor::colorWithWhite(1, 0.92), std::nullopt};
}

ui::UIVibrancyEffect widgetTertiaryVibrancyEffect() {
  return {"widgetTertiary", std::nullopt, ui::UIColor::colorWithWhite(1, 0.18)};
}

std::shared_ptr<ui::UIView> widgetContentUnavailableViewWithTitle(const std::string& title) {
  auto view = std::make_shared<NCContentUnavailableView>();
  view->setBackgroundColor(ui::UIColor::clearColor());
  view->setAccessibilityIdentifier("widget.content-unavailable");
  auto label = std::make_shared<ui::UILabel>();
  label->setText(title);
  label->setTextColor(ui::UIColor::colorWithWhite(1, 0.6));
  label->setTextAlignment(ui::NSTextAlignment::Center);
  label->setNumberOfLines(0);
  view->addSubview(label);
  return view;
}

}  // namespace platform::widgets
