/*
 * Keeps a stack of blocks in a cell's content view and opens or closes them with an animated
 * change of the row's height. Push and pop mark the change in layouts_ and removing_, then run
 * through transition, which rebuilds two sets of constraints: one hangs each guide under the one
 * before, the other ties the content's bottom to the last block that stays. The rest serves the
 * table: a shared cache of estimated heights by cell class, and updates that animate rows to new
 * heights.
 */
#include "apps/Recordel/views/RCViewLayoutTableViewCell.h"

#include <algorithm>

#include "apps/Recordel/common/RCShared.h"
#include "platform/ui/Application.h"
#include "platform/ui/InteractionIgnoring.h"

namespace recordel {

namespace {

// Each class's estimate with the text size it was measured at: one of another text size
// is no estimate at all.
struct Estimate {
  ui::UIContentSizeCategory category;
  double height;
};
std::map<std::type_index, Estimate>& EstimateCache() {
  static std::map<std::type_index, Estimate> cache;
  return cache;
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
  // Goes in before any constraint names its guide, and after the margin is set, since inserting
  // runs the loaders, which may read it.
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

// The main block stays first and pop never marks it as leaving, so the result is not empty;
// transition depends on that when it takes the last entry.
std::vector<std::shared_ptr<RCViewLayout>> RCViewLayoutTableViewCell::visibleContentViewLayouts() const {
  std::vector<std::shared_ptr<RCViewLayout>> out;
  for (auto& l : layouts_)
    if (std::find(removing_.begin(), removing_.end(), l) == removing_.end()) out.push_back(l);
  return out;
}

// Blocks on their way out are included, so a closing one keeps its place until it is gone. A lone
// main block yields no constraints; with one more open, the single pass i = 1 yields three: its
// top to the main block's bottom, its sides to the main block's sides.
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

// A priority of 999 is one short of required, so a row height that disagrees for a moment breaks
// this constraint instead of conflicting with a required one. During a change transition passes
// 51, and the pin gives way more readily still.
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
  // Added before the call, because transition takes the last entry as its target. Alpha runs from
  // 1 to 1: the block does not fade in but is uncovered as the row grows.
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
  // Blocks already leaving do not count: with the main block and one other, a second pop during
  // the first finds one visible block and is refused. The completion still runs, so a caller
  // waiting on it carries on.
  if (visible.size() < 2) {
    RCLogDefault().fault("Illegal operation: can not remove mainContentViewLayout");
    if (completion) completion();
    return;
  }
  auto layout = visible.back();
  removing_.push_back(layout);
  // Alpha drops by only 0.01, say from 1 to 0.99, so the block goes by being clipped as the row
  // closes, not by fading; pushing it again sets 1.
  transition(layout->alpha(), layout->alpha() - 0.01, {}, [this, layout, completion = std::move(completion)] {
    layout->removeFromHostView();
    layouts_.erase(std::find(layouts_.begin(), layouts_.end(), layout));
    removing_.erase(std::find(removing_.begin(), removing_.end(), layout));
    if (completion) completion();
  });
}

// Works in three stages: the starting state is laid out at once, outside the animation; the
// changes then set the alpha and move the bottom pin; finish restores clipping and touches and
// pins at 999. Without animation all of it, the completion included, is done before push or pop
// returns.
void RCViewLayoutTableViewCell::transition(double fromAlpha, double toAlpha, const std::function<void()>& setup,
                                           std::function<void()> completion) {
  auto target = layouts_.back();
  const bool animated = canAnimate();
  const bool clipped = clipsToBounds();
  // While the row is shorter than its blocks, the lowest would otherwise draw past the row's edge.
  setClipsToBounds(true);
  // Touches wait for the change; should its end never come (the cell torn down with its
  // animation), the time-out gives them back all the same.
  const auto ignoring = animated ? ui::beginTemporaryInteractionEventIgnoringWithTimeout(kRCViewLayoutTransitionDuration + 0.5, {}) : 0;
  target->setAlpha(fromAlpha);
  if (setup) setup();
  setConstraintsForStackingViews(stackingConstraints());
  updateConstraintsAndLayoutSubtree();
  auto finish = [this, target, toAlpha, clipped, ignoring, completion = std::move(completion)] {
    setClipsToBounds(clipped);
    if (ignoring) ui::endTemporaryInteractionEventIgnoringForToken(ignoring);
    target->setAlpha(toAlpha);
    // Runs before the constraints are rebuilt: after a pop it drops the block from layouts_, so
    // the new stacking no longer names its guide.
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
  std::weak_ptr<ui::UIView> weak = weak_from_this();
  ui::UIView::animateWithDuration(kRCViewLayoutTransitionDuration, changes, [weak, ignoring, finish = std::move(finish)](bool) {
    // finish uses the bare this, so it runs only while the cell lives. With the cell gone the
    // touches are still given back, but the caller's completion is not called.
    if (weak.lock()) finish();
    else ui::endTemporaryInteractionEventIgnoringForToken(ignoring);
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

// Answers from the cache when the class was measured at the present text size. Otherwise it
// returns -1 unless measure is set, so a caller can ask without paying for a cell. The fallback is
// cached too, so a make that yields no cell is not tried again until the text size changes.
double RCViewLayoutTableViewCell::estimatedTableRowHeightLoadingIfNecessary(
    std::type_index cls, const std::function<std::shared_ptr<RCViewLayoutTableViewCell>()>& make, bool measure) {
  auto& cache = EstimateCache();
  const auto category = ui::currentContentSizeCategory();
  auto it = cache.find(cls);
  if (it != cache.end() && it->second.category == category && it->second.height > 0) return it->second.height;
  if (!measure) return -1;
  auto cell = make ? make() : nullptr;
  if (!cell) {
    cache.insert_or_assign(cls, Estimate{category, kRCFallbackEstimatedRowHeight});
    return kRCFallbackEstimatedRowHeight;
  }
  double height = 0;
  ui::UIView::performWithoutAnimation([&] {
    cell->prepareForEstimatingRowHeight();
    cell->setFrame({0, 0, 1000, 0});
    height = cell->contentView().systemLayoutSizeFittingSize({1000, 0}).height;
  });
  if (height <= 0) height = kRCFallbackEstimatedRowHeight;
  cache.insert_or_assign(cls, Estimate{category, height});
  return height;
}

void RCRecordingsTableView::installInController(ui::UITableViewController& controller) {
  auto table = std::make_shared<RCRecordingsTableView>(ui::UIScreen::mainScreen().bounds(), ui::UITableViewStyle::Plain);
  table->setAutoresizingMask(ui::UIViewAutoresizingFlexibleWidth | ui::UIViewAutoresizingFlexibleHeight);
  controller.setTableView(table);
  auto self = controller.shared_from_this();
  table->setDataSource(std::dynamic_pointer_cast<ui::UITableViewDataSource>(self));
  table->setDelegate(std::dynamic_pointer_cast<ui::UITableViewDelegate>(self));
}

void RCRecordingsTableView::scrollToRowAtIndexPath(ui::NSIndexPath path, ui::UITableViewScrollPosition position, bool animated) {
  auto* cell = dynamic_cast<RCViewLayoutTableViewCell*>(cellForRowAtIndexPath(path).get());
  // A row with no cell at hand, or with a cell of another class, cannot choose: None replaces the
  // position asked for.
  const auto chosen = cell ? cell->tableViewScrollPositionForScrollPosition(position) : ui::UITableViewScrollPosition::None;
  ui::UITableView::scrollToRowAtIndexPath(path, chosen, animated);
}

void RCPerformAnimatedTableUpdates(ui::UITableView& table, const std::function<void()>& block) {
  // Captures by reference, so it has to run before this function returns; animateWithDuration is
  // counted on to call its changes at once.
  auto update = [&table, &block] {
    if (block) block();
    // The rows re-measure the cells they show, none loaded again, so a row that opens keeps
    // its cell (and its running change) while its height follows.
    table.invalidateRowHeights();
    table.layoutIfNeeded();
    for (auto& cell : table.visibleCells()) {
      cell->contentView().setNeedsLayout();
      cell->setNeedsLayout();
    }
  };
  if (table.window() && ui::UIView::areAnimationsEnabled()) ui::UIView::animateWithDuration(kRCTableUpdateAnimationDuration, update);
  else update();
}

void RCAnimateTableChanges(ui::UITableView& table) { RCPerformAnimatedTableUpdates(table, {}); }

}  // namespace recordel
