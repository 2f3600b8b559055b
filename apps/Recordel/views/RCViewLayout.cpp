/*
 * Takes one block of views through its life in a host view: made on first need, placed, changed
 * together and taken out. Inserting loads the views, puts the guide and the views into the host,
 * then adds the constraints that tie them. State changes go through performWithLoadedViews, which
 * walks the same list that insertion and removal use.
 */
#include "apps/Recordel/views/RCViewLayout.h"

#include "apps/Recordel/common/RCShared.h"
#include "platform/ui/UIControl.h"

namespace recordel {

RCLayoutGuide::RCLayoutGuide(std::string identifier) : ui::UILayoutGuide(std::move(identifier)) { setHidden(false); }

RCAbstractViewLayout::RCAbstractViewLayout() : guide_(std::make_shared<RCLayoutGuide>("RCAbstractViewLayout")) {}

RCLayoutGuide& RCAbstractViewLayout::guide() const { return *guide_; }

void RCAbstractViewLayout::setGuideIdentifier(const std::string& identifier) {
  guide_->setIdentifier(identifier);
}

void RCAbstractViewLayout::setHidden(bool hidden) {
  if (hidden == hidden_) return;
  hidden_ = hidden;
  // A change made before the first insertion loads the views here, so the new value is already on
  // them when they enter the host.
  performWithLoadedViews(true, [hidden](ui::UIView& v) { v.setHidden(hidden); });
}

void RCAbstractViewLayout::setAlpha(double alpha) {
  if (alpha == alpha_) return;
  alpha_ = alpha;
  performWithLoadedViews(true, [alpha](ui::UIView& v) { v.setAlpha(alpha); });
}

void RCAbstractViewLayout::setEnabled(bool enabled) {
  if (enabled == enabled_) return;
  enabled_ = enabled;
  performWithLoadedViews(true, [enabled](ui::UIView& v) {
    if (auto* control = dynamic_cast<ui::UIControl*>(&v)) control->setEnabled(enabled);
  });
}

void RCAbstractViewLayout::loadViewsIfNecessary() {
  if (viewsLoaded_) return;
  // Raised before the loader runs, so a loader that comes back here, say through setHidden, does
  // not start a second load.
  viewsLoaded_ = true;
  views_ = loadViews();
  for (auto& v : views_) v->setTranslatesAutoresizingMaskIntoConstraints(false);
}

void RCAbstractViewLayout::loadGuideConstraintsIfNecessary() {
  if (constraintsLoaded_) return;
  constraintsLoaded_ = true;
  guideConstraints_ = loadGuideConstraints();
}

void RCAbstractViewLayout::insertIntoHostView(const std::shared_ptr<ui::UIView>& host) {
  loadViewsIfNecessary();
  host_ = host;
  host->addLayoutGuide(guide_);
  for (auto& v : views_) host->addSubview(v);
  loadGuideConstraintsIfNecessary();
  // Last, because a constraint can be added only once the guide and views it names are in the
  // host's tree.
  host->addConstraints(guideConstraints_);
}

void RCAbstractViewLayout::removeFromHostView() {
  // The view that holds the guide, not the remembered host: the guide may have moved.
  if (auto* owner = guide_->owningView()) {
    owner->removeConstraints(guideConstraints_);
    owner->removeLayoutGuide(guide_.get());
  }
  for (auto& v : views_)
    if (v->superview()) v->removeFromSuperview();
}

void RCAbstractViewLayout::performWithLoadedViews(bool load, const std::function<void(ui::UIView&)>& block) {
  if (load) loadViewsIfNecessary();
  if (!block) return;
  for (auto& v : views_) block(*v);
}

void RCViewLayout::prepareViewsForReuse() { RCLogDefault().fault("Subclass must implement -%@", "prepareViewsForReuse"); }

// An empty answer counts as loaded, so a layout lacking this logs once, not at every insertion.
RCViews RCViewLayout::loadViews() {
  RCLogDefault().fault("Subclass must implement -%@", "loadViews");
  return {};
}

RCConstraints RCViewLayout::loadGuideConstraints() {
  RCLogDefault().fault("Subclass must implement -%@", "loadGuideConstraints");
  return {};
}

}  // namespace recordel
