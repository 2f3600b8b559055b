#include "apps/Recordel/views/RCViewLayoutTableViewCell.h"

#include <algorithm>

#include "apps/Recordel/app/RCShared.h"
#include "platform/ui/Application.h"
#include "platform/ui/InteractionIgnoring.h"
#include "platform/ui/Notifications.h"

namespace recordel {

namespace {

std::map<std::type_index, double>& EstimateCache() {
  static std::map<std::type_index, double> cache;
  return cache;
}

void ObserveTextSizeOnce() {
  static bool observing = false;
  if (observing) return;
  observing = true;
  ui::NSNotificationCenter::defaultCenter().addObserverForName(ui::UIContentSizeCategoryDidChangeNotification, nullptr,
                                                               [](const ui::NSNotification&) { EstimateCache().clear(); });
}

}  // namespace

double RCViewLayoutTableViewCell::defaultHorizontalContentMargin() {
  return ui::UIScreen::mainScreen().bounds().height() == 812 ? 16 : 20;
}

RCViewLayoutTableViewCell::RCViewLayoutTableViewCell(std::shared_ptr<RCViewLayout> mainContentViewLayout, std::string reuseIdentifier)
    : ui::UITableViewCell(ui::UITableViewCellStyle::Default, std::move(reuseIdentifier)),
      main_(std::move(mainContentViewLayout)),
      margin_(defaultHorizontalContentMargin()) {
  separatorInset.left = margin_;
  main_->setHorizontalContentMargin(margin_);
  layouts_.push_back(main_);
  main_->setHidden(false);
  main_->setAlpha(1);
  main_->insertIntoHostView(contentViewPointer());
  auto& content = contentView();
  auto& guide = main_->guide();
  edges_ = {guide.leadingAnchor().constraintEqualToAnchor(content.leadingAnchor()),
            guide.trailingAnchor().constraintEqualToAnchor(content.trailingAnchor()),
            guide.topAnchor().constraintEqualToAnchor(content.topAnchor())};
  content.addConstraints(edges_);
  setConstraintsForStackingViews(stackingConstraints());
  setConstraintsForPinningContentBottom(pinningConstraints(*main_, 999));
}

RCViewLayoutTableViewCell::~RCViewLayoutTableViewCell() = default;

std::vector<std::shared_ptr<RCViewLayout>> RCViewLayoutTableViewCell::visibleContentViewLayouts() const {
  std::vector<std::shared_ptr<RCViewLayout>> out;
  for (auto& l : layouts_)
    if (std::find(removing_.begin(), removing_.end(), l) == removing_.end()) out.push_back(l);
  return out;
}

RCConstraints RCViewLayoutTableViewCell::stackingConstraints() const {
  RCConstraints out;
  auto& first = layouts_.front()->guide();
  for (std::size_t i = 1; i < layouts_.size(); ++i) {
    auto& g = layouts_[i]->guide();
    out.push_back(g.topAnchor().constraintEqualToAnchor(layouts_[i - 1]->guide().bottomAnchor()));
    out.push_back(g.leadingAnchor().constraintEqualToAnchor(first.leadingAnchor()));
    out.push_back(g.trailingAnchor().constraintEqualToAnchor(first.trailingAnchor()));
  }
  return out;
}

RCConstraints RCViewLayoutTableViewCell::pinningConstraints(RCViewLayout& layout, ui::UILayoutPriority priority) const {
  auto c = contentView().bottomAnchor().constraintEqualToAnchor(layout.guide().bottomAnchor());
  c->setPriority(priority);
  return {c};
}

void RCViewLayoutTableViewCell::setConstraintsForStackingViews(RCConstraints constraints) {
  contentView().removeConstraints(stacking_);
  stacking_ = std::move(constraints);
  contentView().addConstraints(stacking_);
}

void RCViewLayoutTableViewCell::setConstraintsForPinningContentBottom(RCConstraints constraints) {
  contentView().removeConstraints(pinning_);
  pinning_ = std::move(constraints);
  contentView().addConstraints(pinning_);
}

void RCViewLayoutTableViewCell::updateConstraintsAndLayoutSubtree() {
  contentView().setNeedsLayout();
  setNeedsLayout();
  layoutIfNeeded();
}

bool RCViewLayoutTableViewCell::canAnimate() const { return window() && ui::UIView::areAnimationsEnabled(); }

void RCViewLayoutTableViewCell::pushExpandedContentViewLayout(std::shared_ptr<RCViewLayout> layout, std::function<void()> completion) {
  layouts_.push_back(layout);
  transition(1, 1, [this, layout] {
    layout->setHidden(false);
    layout->setAlpha(1);
    layout->setHorizontalContentMargin(margin_);
    layout->insertIntoHostView(contentViewPointer());
  }, std::move(completion));
}

void RCViewLayoutTableViewCell::popExpandedContentViewLayoutWithCompletionBlock(std::function<void()> completion) {
  auto visible = visibleContentViewLayouts();
  if (visible.size() < 2) {
    RCLogDefault().fault("Illegal operation: can not remove mainContentViewLayout");
    if (completion) completion();
    return;
  }
  auto layout = visible.back();
  removing_.push_back(layout);
  transition(layout->alpha(), layout->alpha() - 0.01, {}, [this, layout, completion = std::move(completion)] {
    layout->removeFromHostView();
    layouts_.erase(std::find(layouts_.begin(), layouts_.end(), layout));
    removing_.erase(std::find(removing_.begin(), removing_.end(), layout));
    if (completion) completion();
  });
}

void RCViewLayoutTableViewCell::transition(double fromAlpha, double toAlpha, const std::function<void()>& setup,
                                           std::function<void()> completion) {
  auto target = layouts_.back();
  const bool animated = canAnimate();
  const bool clipped = clipsToBounds();
  setClipsToBounds(true);
  ui::beginIgnoringInteractionEvents();
  target->setAlpha(fromAlpha);
  if (setup) setup();
  setConstraintsForStackingViews(stackingConstraints());
  updateConstraintsAndLayoutSubtree();
  auto finish = [this, target, toAlpha, clipped, completion = std::move(completion)] {
    setClipsToBounds(clipped);
    ui::endIgnoringInteractionEvents();
    target->setAlpha(toAlpha);
    if (completion) completion();
    setConstraintsForStackingViews(stackingConstraints());
    setConstraintsForPinningContentBottom(pinningConstraints(*visibleContentViewLayouts().back(), 999));
    updateConstraintsAndLayoutSubtree();
  };
  auto changes = [this, target, toAlpha] {
    target->setAlpha(toAlpha);
    setConstraintsForPinningContentBottom(pinningConstraints(*visibleContentViewLayouts().back(), 51));
  };
  if (!animated) {
    ui::UIView::performWithoutAnimation(changes);
    finish();
    return;
  }
  // The cell may go while the change runs: its finishing step then only gives touches back.
  std::weak_ptr<ui::UIView> weak = weak_from_this();
  ui::UIView::animateWithDuration(kRCViewLayoutTransitionDuration, changes, [weak, finish = std::move(finish)](bool) {
    if (weak.lock()) finish();
    else ui::endIgnoringInteractionEvents();
  });
}

void RCViewLayoutTableViewCell::setHorizontalContentMargin(double margin) {
  if (margin == margin_) return;
  margin_ = margin;
  if (!endToEnd_) separatorInset.left = margin;
  setNeedsLayout();
}

void RCViewLayoutTableViewCell::setSeparatorInsetsDrawEndToEnd(bool endToEnd) {
  if (endToEnd == endToEnd_) return;
  endToEnd_ = endToEnd;
  separatorInset = endToEnd ? ui::UIEdgeInsets{0, 0, 0, 0} : ui::UIEdgeInsets{0, margin_, 0, 0};
  setNeedsLayout();
  setNeedsDisplay();
}

void RCViewLayoutTableViewCell::prepareForReuse() {
  ui::UITableViewCell::prepareForReuse();
  setSeparatorInsetsDrawEndToEnd(false);
}

double RCViewLayoutTableViewCell::estimatedTableRowHeightLoadingIfNecessary(
    std::type_index cls, const std::function<std::shared_ptr<RCViewLayoutTableViewCell>()>& make, bool measure) {
  ObserveTextSizeOnce();
  auto& cache = EstimateCache();
  auto it = cache.find(cls);
  if (it != cache.end() && it->second > 0) return it->second;
  if (!measure) return -1;
  auto cell = make ? make() : nullptr;
  if (!cell) return cache[cls] = kRCFallbackEstimatedRowHeight;
  double height = 0;
  ui::UIView::performWithoutAnimation([&] {
    cell->prepareForEstimatingRowHeight();
    cell->setFrame({0, 0, 1000, 0});
    height = cell->contentView().systemLayoutSizeFittingSize({1000, 0}).height;
  });
  return cache[cls] = height > 0 ? height : kRCFallbackEstimatedRowHeight;
}

}  // namespace recordel
