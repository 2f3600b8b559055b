/*
 * Provides a blur view with a colour layer kept at its back and sized to its bounds on layout, and
 * free functions that size a label for a width or move it by its baseline. The label functions
 * change the label passed in and keep no state.
 */
#include "apps/Viduva/ViewControllers/Common/QMSmallViews.h"

#include <limits>

namespace viduva {

namespace ui = platform::ui;

QMVisualEffectView::QMVisualEffectView(long blurStyle) : ui::UIVisualEffectView(blurStyle) {
  // Gives the view a tint from the start, which the factory below relies on when it sets the
  // colour.
  setTintView(std::make_shared<ui::UIView>());
}

std::shared_ptr<QMVisualEffectView> QMVisualEffectView::ultraLightTintView() {
  return tintViewWithBlurEffectStyle(kLightBlurStyle, ui::UIColor::colorWithWhite(1.0, 0.82));
}

std::shared_ptr<QMVisualEffectView> QMVisualEffectView::tintViewWithBlurEffectStyle(long blurStyle,
                                                                                    const ui::UIColor& color) {
  auto view = std::make_shared<QMVisualEffectView>(blurStyle);
  view->tintView()->setBackgroundColor(color);
  return view;
}

// Replaces the old tint; null removes it and leaves none. The tint takes no touches and goes in at
// index 0, so content added later lies above it.
void QMVisualEffectView::setTintView(std::shared_ptr<ui::UIView> view) {
  if (tintView_) tintView_->removeFromSuperview();
  tintView_ = std::move(view);
  if (!tintView_) return;
  tintView_->setUserInteractionEnabled(false);
  insertSubviewAtIndex(tintView_, 0);
  setNeedsLayout();
}

void QMVisualEffectView::layoutSubviews() {
  ui::UIVisualEffectView::layoutSubviews();
  if (tintView_) tintView_->setFrame(bounds());
}

void QMLabelSizeToFitWidth(ui::UILabel& label, double width) {
  const ui::CGSize size = label.sizeThatFits({width, std::numeric_limits<double>::max()});
  label.setBounds({label.bounds().origin, size});
}

void QMLabelSizeToStrictlyFitWidth(ui::UILabel& label, double width) {
  QMLabelSizeToFitWidth(label, width);
  if (label.bounds().size.width > width) label.setBounds({label.bounds().origin, {width, label.bounds().size.height}});
}

void QMLabelMoveToXBaselineOffset(ui::UILabel& label, double x, double baseline) {
  const ui::CGSize size = label.frame().size;
  // The last baseline, counted up from the label's bottom.
  const double fromBottom = size.height - label.lastBaselineFromTop();
  // Works out to baseline minus the last baseline's distance from the top: a label 20 high with
  // its baseline at 16, moved to 100, gets y 84.
  label.setFrame({{x, baseline - (size.height - fromBottom)}, size});
}

void QMLabelMoveToOriginOf(ui::UILabel& label, const ui::UIView& view) {
  label.setFrame({view.frame().origin, label.frame().size});
}

}  // namespace viduva
