/*
 * Turns a long press on a table row into a drag that reorders the section. The recogniser's states
 * lead to beginReorderingAt, dragTo and endReordering, which share the snapshot, the row's current
 * index path and the last finger position. While the finger is near the top or bottom edge a
 * display link scrolls the table and runs dragTo again with that same finger position. The
 * delegate must change its data inside the move call, because the table's rows are updated right
 * after it.
 */
#include "apps/Viduva/ViewControllers/Common/QMReorderableTableViewController.h"

#include <algorithm>

#include "platform/dispatch/Queue.h"
#include "platform/ui/Graphics.h"

namespace viduva {

namespace ui = platform::ui;
using platform::dispatch::Queue;

QMReorderableTableViewController::QMReorderableTableViewController(ui::UITableViewStyle style)
    : ui::UITableViewController(style) {}

void QMReorderableTableViewController::loadView() {
  ui::UITableViewController::loadView();
  std::weak_ptr<bool> alive = alive_;
  // The callback holds `this` raw, so it first checks the weak alive token, which expires with the
  // controller. The scroll timer and the drop animation use the same guard.
  longPress_ = std::make_shared<ui::UILongPressGestureRecognizer>([this, alive](ui::UIGestureRecognizer& r) {
    if (alive.lock()) longPressFired(r);
  });
  longPress_->reportsMovement = true;
  tableView().addGestureRecognizer(longPress_);
}

void QMReorderableTableViewController::setReordering(bool reordering) {
  // The flag changes before the hook runs, so a subclass that asks isReordering() inside the hook
  // gets the new state.
  reordering_ = reordering;
  if (reordering) willBeginReordering();
  else didEndReordering();
}

long QMReorderableTableViewController::numberOfRows() {
  long rows = 0;
  for (long s = 0; s < tableView().numberOfSections(); ++s) rows += tableView().numberOfRowsInSection(s);
  return rows;
}

double QMReorderableTableViewController::heightForRowAtIndexPath(ui::NSIndexPath p) {
  // A height from the table's delegate method wins; no answer or a negative one falls back to the
  // height the row has in the table's layout.
  if (auto asked = tableViewHeightForRowAtIndexPath(tableView(), p); asked && *asked >= 0) return *asked;
  return tableView().rectForRowAtIndexPath(p).height();
}

void QMReorderableTableViewController::cancelLongPress() {
  // Disabled, the recogniser hears no more of this gesture; enabled again for the next.
  longPress_->enabled = false;
  std::weak_ptr<ui::UILongPressGestureRecognizer> weak = longPress_;
  // Enabling waits for a later turn of the main queue, so the recogniser stays off while the
  // current callback unwinds. The weak pointer covers a controller that is gone by then.
  Queue::main()->async([weak] {
    if (auto r = weak.lock()) r->enabled = true;
  });
}

void QMReorderableTableViewController::longPressFired(ui::UIGestureRecognizer& recognizer) {
  if (numberOfRows() == 0) return cancelLongPress();
  switch (recognizer.state()) {
    case ui::UIGestureRecognizerState::Began: return beginReorderingAt(recognizer.locationInView(nullptr));
    case ui::UIGestureRecognizerState::Changed: return dragTo(recognizer.locationInView(nullptr));
    case ui::UIGestureRecognizerState::Ended:
    case ui::UIGestureRecognizerState::Cancelled: return endReordering();
    default: return;
  }
}

void QMReorderableTableViewController::beginReorderingAt(ui::CGPoint windowPoint) {
  // draggingView_ stays set until the drop animation has finished, so a new press during the drop
  // starts nothing.
  if (draggingView_ || numberOfRows() == 0) return;
  ui::UITableView& table = tableView();
  finger_ = windowPoint;
  const ui::CGPoint point = table.convertPointFromView(windowPoint, nullptr);
  auto path = table.indexPathForRowAtPoint(point);
  if (!path || !tableViewCanMoveRowAtIndexPath(table, *path)) return cancelLongPress();
  auto cell = table.cellForRowAtIndexPath(*path);
  if (!cell) return cancelLongPress();
  // Comes after the last check that can cancel, so willBeginReordering is not called for a press
  // that lifts no row.
  setReordering(true);

  // The snapshot: the row's content as it shows now.
  const ui::CGRect rect = table.rectForRowAtIndexPath(*path);
  // The picture has to be taken before the row is reloaded below, since the reload may replace the
  // content with the empty slot.
  ui::UIView& content = cell->contentView();
  // The image is not opaque, so clear parts of the row stay clear; a scale of 0 takes the screen's
  // own.
  ui::UIGraphicsBeginImageContextWithOptions(content.bounds().size, false, 0);
  if (ui::CGContext* ctx = ui::UIGraphicsGetCurrentContext()) content.layer().renderInContext(*ctx);
  auto image = ui::UIGraphicsGetImageFromCurrentImageContext();
  ui::UIGraphicsEndImageContext();
  draggingView_ = std::make_shared<ui::UIImageView>(image);
  draggingView_->setFrame(rect);
  draggingView_->setAlpha(1.0);
  table.addSubview(draggingView_);
  auto snapshot = draggingView_;
  const double opacity = draggingViewOpacity;
  // The snapshot is centred across the table and its middle jumps to the finger's height; from
  // then on dragTo changes the height alone.
  const ui::CGPoint centre{table.bounds().midX(), point.y};
  ui::UIView::animateWithDuration(kLiftDuration, [snapshot, opacity, centre] {
    snapshot->setAlpha(opacity);
    snapshot->setTransform(ui::CGAffineTransform::makeScale(kLiftScale, kLiftScale));
    snapshot->setCenter(centre);
  });

  // The row stays in place as an empty slot under the snapshot.
  table.beginUpdates();
  table.reloadRowsAtIndexPaths({*path}, ui::UITableViewRowAnimation::None);
  if (auto d = delegate_.lock()) d->tableViewControllerReorderingDidBeginAtIndexPath(*this, *path);
  // Set before the batch closes, so a data source that is asked for the row as the updates are
  // applied can tell from currentIndexPath() which one to show empty.
  currentIndexPath_ = *path;
  table.endUpdates();
}

// Walks down the section and takes the first row whose top plus the smaller of its own and the
// dragged height reaches y. The smaller height keeps unequal rows from swapping back and forth: a
// 44 point row dragged to y 60 over a 100 point row moves below it, and then the tall row's 0 + 44
// does not reach 60, so the dragged row stays in place. A y below the last row gives the last row.
ui::NSIndexPath QMReorderableTableViewController::targetIndexPath(double height, double y, long section) {
  ui::UITableView& table = tableView();
  const long rows = section < table.numberOfSections() ? table.numberOfRowsInSection(section) : 0;
  // An empty or unknown section still gets an answer, row 0, though no such row exists.
  if (rows < 1) return {section, 0};
  double total = table.rectForRowAtIndexPath({section, 0}).minY();
  for (long r = 0; r < rows; ++r) {
    const double rowHeight = heightForRowAtIndexPath({section, r});
    if (total + std::min(rowHeight, height) >= y) return {section, r};
    total += rowHeight;
  }
  return {section, rows - 1};
}

void QMReorderableTableViewController::updateCurrentIndexIfNecessary(ui::CGPoint point) {
  ui::UITableView& table = tableView();
  std::optional<ui::NSIndexPath> target;
  if (currentIndexPath_) {
    target = targetIndexPath(heightForRowAtIndexPath(*currentIndexPath_), point.y, currentIndexPath_->section);
  } else {
    target = table.indexPathForRowAtPoint(point);
  }
  if (!target || (currentIndexPath_ && *target == *currentIndexPath_)) return;
  if (!currentIndexPath_) return;
  const ui::NSIndexPath from = *currentIndexPath_;
  // The delegate moves its data first, so the delete and insert that follow match what the data
  // source reports when the batch closes.
  if (auto d = delegate_.lock()) d->tableViewControllerRowDidMove(*this, from, *target);
  table.beginUpdates();
  table.deleteRowsAtIndexPaths({from}, ui::UITableViewRowAnimation::Automatic);
  table.insertRowsAtIndexPaths({*target}, ui::UITableViewRowAnimation::Automatic);
  // From here the next comparison starts at the new place; `from` and the target are both
  // positions in the same section.
  currentIndexPath_ = *target;
  table.endUpdates();
}

void QMReorderableTableViewController::dragTo(ui::CGPoint windowPoint) {
  if (!reordering_ || !draggingView_ || !currentIndexPath_) return;
  ui::UITableView& table = tableView();
  // Kept in window coordinates because the same finger position means another table position once
  // the table has scrolled.
  finger_ = windowPoint;
  const ui::CGPoint point = table.convertPointFromView(windowPoint, nullptr);
  const double y = point.y;
  // Outside this range the snapshot stays where it was, but the target row and the scrolling are
  // still worked out from the finger.
  if (y >= 0 && y <= table.contentSize().height + kDragOvershoot)
    draggingView_->setCenter({draggingView_->center().x, y});
  updateCurrentIndexIfNecessary(point);

  const double zone = table.bounds().height() * kScrollZone;
  const double offset = table.contentOffset().y;
  const double lower = offset + table.bounds().height() - zone;
  const double upper = offset + zone;
  if (zone > 0 && y >= lower) {
    // With 500 points visible at offset 200, the zone is 100 and the lower band starts at 600. A
    // finger at 650 gives 50 / 100 * 20 = 10 points per frame; at 690 the 18 is capped to 15.
    scrollSpeed_ = std::min((y - lower) / zone * kScrollSpeedFactor, kMaximumScrollSpeed);
    activateScrollTimer();
  } else if (zone > 0 && y <= upper) {
    // Negative, so the table scrolls up: with the upper band ending at 300, a finger at 270 gives
    // -6 points per frame.
    scrollSpeed_ = std::max((y - upper) / zone * kScrollSpeedFactor, -kMaximumScrollSpeed);
    activateScrollTimer();
  } else {
    deactivateScrollTimer();
  }
}

void QMReorderableTableViewController::endReordering() {
  // Only a drag that lifted a row, and has not dropped it yet, has one to drop.
  if (!draggingView_ || !currentIndexPath_ || !reordering_) return;
  // Cleared before the drop is animated, so late dragTo calls return at once and a second end does
  // nothing.
  setReordering(false);
  deactivateScrollTimer();
  ui::UITableView& table = tableView();
  auto snapshot = draggingView_;
  const ui::CGRect slot = table.rectForRowAtIndexPath(*currentIndexPath_);
  std::weak_ptr<bool> alive = alive_;
  ui::UIView::animateWithDuration(
      kDropDuration,
      [snapshot, slot] {
        // The enlargement is undone before the frame is set, because a view's frame is not
        // meaningful under a scaling transform. The bounds still hold the unscaled size.
        snapshot->setTransform(ui::CGAffineTransform::identity());
        const ui::CGRect b = snapshot->bounds();
        snapshot->setFrame({slot.origin.x, slot.origin.y, b.width(), b.height()});
        snapshot->setAlpha(1.0);
      },
      [this, alive, snapshot](bool) {
        if (!alive.lock()) return;
        // Told before the state is cleared, so the delegate can still read currentIndexPath() as
        // the row's final place. Clearing draggingView_ then allows the next drag; the captured
        // snapshot keeps the view alive until it is removed.
        if (auto d = delegate_.lock()) d->reorderingDidFinishForTableViewController(*this);
        currentIndexPath_.reset();
        draggingView_.reset();
        ui::UIView::animateWithDuration(
            kRemoveDuration, [snapshot] { snapshot->setAlpha(1.0); }, [snapshot](bool) { snapshot->removeFromSuperview(); });
      });
}

void QMReorderableTableViewController::activateScrollTimer() {
  // One display link serves the whole stay in a zone; further moves of the finger only change
  // scrollSpeed_.
  if (scrollTimer_) return;
  std::weak_ptr<bool> alive = alive_;
  scrollTimer_ = ui::CADisplayLink::displayLinkWithTarget([this, alive](ui::CADisplayLink&) {
    if (alive.lock()) scrollTimerFired();
  });
  scrollTimer_->addToRunLoop();
}

void QMReorderableTableViewController::deactivateScrollTimer() {
  if (scrollTimer_) scrollTimer_->invalidate();
  scrollTimer_.reset();
  scrollSpeed_ = 0;
}

void QMReorderableTableViewController::scrollTimerFired() {
  if (scrollSpeed_ == 0) return;
  ui::UITableView& table = tableView();
  const ui::CGPoint offset = table.contentOffset();
  const ui::UIEdgeInsets inset = table.contentInset();
  // Moves the offset by one frame's speed and clamps it. With a top inset of 64, offset -60 and
  // speed -10, the proposed -70 becomes -64.
  const double proposed = offset.y + scrollSpeed_;
  double y;
  if (proposed < -inset.top) {
    y = -inset.top;
  } else {
    const double content = table.contentSize().height + inset.bottom;
    // Content of 1000 plus a bottom inset of 50 in a 600 point table stops at 450; content shorter
    // than the table leaves the offset alone.
    y = content < table.bounds().height() ? offset.y : std::min(proposed, content - table.bounds().height());
  }
  table.setContentOffset({offset.x, y});
  // The finger has not moved, but the rows under it have.
  dragTo(finger_);
}

}  // namespace viduva
