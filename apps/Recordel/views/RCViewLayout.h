// A view layout: one block of a cell's content that is not a view itself. It owns the
// block's views, a guide the views are pinned to, and the constraints that place the views
// on the guide; a host (the layout-stack cell) inserts it into a view, stacks it by its
// guide and removes it again. Hiding, fading and enabling act on every view of the block.
//
// Contract:
// - Views and guide constraints are loaded once, on first need, and kept: a layout inserted
//   again adds the same constraints, never rebuilt ones.
// - hidden, alpha and enabled are remembered; setting the value a layout already has does
//   not touch (or load) its views.
// - Removing a layout that was never inserted removes nothing.
// - A concrete layout supplies loadViews, loadGuideConstraints, prepareViewsForDisplay and
//   prepareViewsForReuse; the base's loaders log the omission and answer nothing.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/Layout.h"
#include "platform/ui/View.h"

namespace recordel {

namespace ui = platform::ui;

// The rectangle a layout's views are placed on: a layout guide of the host (no subview, so
// it draws nothing and takes no touches), named after the layout that owns it. Hiding is
// its layout's views' alone; the guide has nothing to hide.
class RCLayoutGuide : public ui::UILayoutGuide {
 public:
  explicit RCLayoutGuide(std::string identifier);
  std::string className() const override { return "RCLayoutGuide"; }
};

using RCConstraints = std::vector<std::shared_ptr<ui::NSLayoutConstraint>>;
using RCViews = std::vector<std::shared_ptr<ui::UIView>>;

class RCAbstractViewLayout {
 public:
  RCAbstractViewLayout();
  virtual ~RCAbstractViewLayout() = default;
  virtual std::string className() const { return "RCAbstractViewLayout"; }

  bool isEnabled() const { return enabled_; }
  void setEnabled(bool enabled);
  bool isHidden() const { return hidden_; }
  void setHidden(bool hidden);
  double alpha() const { return alpha_; }
  void setAlpha(double alpha);
  double horizontalContentMargin() const { return horizontalContentMargin_; }
  virtual void setHorizontalContentMargin(double margin) { horizontalContentMargin_ = margin; }

  RCLayoutGuide& guide() const;
  const RCViews& views() const { return views_; }
  bool viewsLoaded() const { return viewsLoaded_; }
  const RCConstraints& guideLayoutConstraints() const { return guideConstraints_; }
  ui::UIView* hostView() const { return host_.get(); }

  void loadViewsIfNecessary();
  void loadGuideConstraintsIfNecessary();
  void prepareForReuse() { prepareViewsForReuse(); }
  void insertIntoHostView(const std::shared_ptr<ui::UIView>& host);
  void removeFromHostView();

  virtual void prepareViewsForDisplay() = 0;
  virtual void prepareViewsForReuse() = 0;

 protected:
  virtual RCViews loadViews() = 0;
  virtual RCConstraints loadGuideConstraints() = 0;
  // Calls `block` once per view, in order, loading the views first when asked.
  void performWithLoadedViews(bool load, const std::function<void(ui::UIView&)>& block);
  void setGuideIdentifier(const std::string& identifier);

 private:
  bool enabled_ = false, hidden_ = false;
  double alpha_ = 1, horizontalContentMargin_ = 0;
  std::shared_ptr<RCLayoutGuide> guide_;
  RCViews views_;
  bool viewsLoaded_ = false, constraintsLoaded_ = false;
  RCConstraints guideConstraints_;
  std::shared_ptr<ui::UIView> host_;
};

// The base of concrete layouts: a subclass that leaves one of the loaders or the reuse step
// out is told so in the log, and the loaders answer nothing.
class RCViewLayout : public RCAbstractViewLayout {
 public:
  std::string className() const override { return "RCViewLayout"; }
  void prepareViewsForDisplay() override {}
  void prepareViewsForReuse() override;

 protected:
  RCViews loadViews() override;
  RCConstraints loadGuideConstraints() override;
  // Makes the guide carry the concrete class's name; called by subclass constructors.
  void nameGuideAfterClass() { setGuideIdentifier(className()); }
};

}  // namespace recordel
