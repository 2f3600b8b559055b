// A stack of arranged views along one axis, and the fitting size it lays them out by.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/View.h"

namespace platform::ui {

enum class UIStackViewDistribution { Fill, FillEqually, FillProportionally, EqualSpacing, EqualCentering };
enum class UIStackViewAlignment { Fill, Leading, Top = Leading, FirstBaseline, Center, Trailing, Bottom = Trailing, LastBaseline };

// Lays its arranged views along the axis directly from their fitting sizes: extra room
// goes to the view with the lowest hugging priority, a shortfall is taken from the one
// with the lowest compression resistance; hidden arranged views take no room.
class UIStackView : public UIView {
 public:
  explicit UIStackView(std::vector<std::shared_ptr<UIView>> arranged = {});
  std::string className() const override { return "UIStackView"; }
  UILayoutConstraintAxis axis() const { return axis_; }
  void setAxis(UILayoutConstraintAxis a) { axis_ = a; setNeedsLayout(); invalidateIntrinsicContentSize(); }
  UIStackViewDistribution distribution() const { return distribution_; }
  void setDistribution(UIStackViewDistribution d) { distribution_ = d; setNeedsLayout(); }
  UIStackViewAlignment alignment() const { return alignment_; }
  void setAlignment(UIStackViewAlignment a) { alignment_ = a; setNeedsLayout(); }
  double spacing() const { return spacing_; }
  void setSpacing(double s) { spacing_ = s; setNeedsLayout(); invalidateIntrinsicContentSize(); }
  void setCustomSpacingAfterView(double spacing, const UIView* view);
  double customSpacingAfterView(const UIView* view) const;
  bool baselineRelativeArrangement = false;
  bool layoutMarginsRelativeArrangement = false;

  const std::vector<std::shared_ptr<UIView>>& arrangedSubviews() const { return arranged_; }
  void addArrangedSubview(std::shared_ptr<UIView> v);
  void insertArrangedSubviewAtIndex(std::shared_ptr<UIView> v, std::size_t index);
  void removeArrangedSubview(const UIView* v);
  void willRemoveSubview(UIView* v) override;

  void layoutSubviews() override;
  CGSize sizeThatFits(CGSize size) const override;
  CGSize intrinsicContentSize() const override { return sizeThatFits({}); }
  double firstBaselineFromTop() const override;
  double lastBaselineFromTop() const override;

 private:
  std::vector<const UIView*> visibleArranged() const;
  double gapAfter(const UIView* v) const;
  UILayoutConstraintAxis axis_ = UILayoutConstraintAxis::Horizontal;
  UIStackViewDistribution distribution_ = UIStackViewDistribution::Fill;
  UIStackViewAlignment alignment_ = UIStackViewAlignment::Fill;
  double spacing_ = 0;
  std::vector<std::shared_ptr<UIView>> arranged_;
  std::vector<std::pair<const UIView*, double>> customSpacing_;
};

// Fitting size of a view for layout: its intrinsic size where it has one, else what
// sizeThatFits gives (for a given width, where one is given).
CGSize fittingSize(const UIView& v, CGSize limit);

}  // namespace platform::ui
