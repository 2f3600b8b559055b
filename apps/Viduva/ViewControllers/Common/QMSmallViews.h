// Small views shared by Viduva's screens: a blur with a tint over it, and the label
// helpers the summary rows size and place their texts with.
//
// Contract:
// - QMVisualEffectView's tint view always covers the whole view, under anything added later.
// - QMLabelSizeToFitWidth keeps the bounds' origin and takes the label's best size for the
//   width at any height; QMLabelSizeToStrictlyFitWidth never leaves it wider than the width.
// - QMLabelMoveToXBaselineOffset keeps the size and puts the label's last baseline at the
//   given y; QMLabelMoveToOriginOf gives it another view's origin.
#pragma once

#include <memory>

#include "platform/ui/UILabel.h"
#include "platform/ui/View.h"

namespace viduva {

class QMVisualEffectView : public platform::ui::UIVisualEffectView {
 public:
  static constexpr long kLightBlurStyle = 1;
  explicit QMVisualEffectView(long blurStyle);
  std::string className() const override { return "QMVisualEffectView"; }
  // A light blur under white at 82 %.
  static std::shared_ptr<QMVisualEffectView> ultraLightTintView();
  static std::shared_ptr<QMVisualEffectView> tintViewWithBlurEffectStyle(long blurStyle,
                                                                         const platform::ui::UIColor& color);
  const std::shared_ptr<platform::ui::UIView>& tintView() const { return tintView_; }
  void setTintView(std::shared_ptr<platform::ui::UIView> view);
  void layoutSubviews() override;

 private:
  std::shared_ptr<platform::ui::UIView> tintView_;
};

void QMLabelSizeToFitWidth(platform::ui::UILabel& label, double width);
void QMLabelSizeToStrictlyFitWidth(platform::ui::UILabel& label, double width);
void QMLabelMoveToXBaselineOffset(platform::ui::UILabel& label, double x, double baseline);
void QMLabelMoveToOriginOf(platform::ui::UILabel& label, const platform::ui::UIView& view);

}  // namespace viduva
