// A table view controller base whose rows the user reorders by pressing and holding one:
// the row's content lifts off as a slightly enlarged snapshot that follows the finger, the
// rows open and close under it, the table scrolls by itself near its top and bottom edges,
// and the delegate hears when the drag begins, each time the row moves one place, and when
// it ends. The delegate owns the data and applies the moves; this only animates and reports.
//
// Contract:
// - A press on an empty table, outside every row, or on a row the data source says cannot
//   move (tableViewCanMoveRowAtIndexPath) is cancelled at once and nothing is reported.
// - Per drag the delegate hears begin once, move zero or more times (from the row's
//   current place to its new one), finish once, after the drop's animation. isReordering()
//   is true from the lift until the drop starts; willBeginReordering and didEndReordering
//   are each called once per drag.
// - The target row is found among the rows of the pressed row's section, by walking their
//   heights from the section's first row; a row never leaves its section.
// - Auto-scroll: within 20 % of the visible height of an edge, 20 points per frame at the
//   outer edge, capped at 15; it stops at the top inset and the bottom of the content, and
//   a table shorter than its bounds never scrolls. Each frame evaluates the drag again.
// - The snapshot follows the finger only between 0 and the content height plus 50 points.
// - Main thread only; the scroll timer is a display link.
#pragma once

#include <memory>
#include <optional>

#include "platform/ui/DisplayLink.h"
#include "platform/ui/Table.h"
#include "platform/ui/UIImageView.h"

namespace viduva {

class QMReorderableTableViewController;

class QMReorderableTableViewControllerDelegate {
 public:
  virtual ~QMReorderableTableViewControllerDelegate() = default;
  virtual void tableViewControllerReorderingDidBeginAtIndexPath(QMReorderableTableViewController&,
                                                                platform::ui::NSIndexPath) = 0;
  virtual void tableViewControllerRowDidMove(QMReorderableTableViewController&, platform::ui::NSIndexPath from,
                                             platform::ui::NSIndexPath to) = 0;
  virtual void reorderingDidFinishForTableViewController(QMReorderableTableViewController&) = 0;
};

class QMReorderableTableViewController : public platform::ui::UITableViewController {
 public:
  static constexpr double kLiftDuration = 0.25, kLiftScale = 1.05, kDropDuration = 0.3, kRemoveDuration = 0.15;
  static constexpr double kScrollZone = 0.2, kScrollSpeedFactor = 20, kMaximumScrollSpeed = 15, kDragOvershoot = 50;

  explicit QMReorderableTableViewController(platform::ui::UITableViewStyle style = platform::ui::UITableViewStyle::Plain);
  std::string className() const override { return "QMReorderableTableViewController"; }
  void loadView() override;

  // Hooks for subclasses.
  virtual void willBeginReordering() {}
  virtual void didEndReordering() {}
  void setReordering(bool reordering);
  bool isReordering() const { return reordering_; }
  void setDelegate(std::weak_ptr<QMReorderableTableViewControllerDelegate> delegate) { delegate_ = std::move(delegate); }
  double draggingViewOpacity = 1.0;

  // Rows move only as the drag moves them, unless a subclass says otherwise.
  bool tableViewCanMoveRowAtIndexPath(platform::ui::UITableView&, platform::ui::NSIndexPath) override { return true; }

  // The recogniser's steps, in window coordinates; public for callers that drive a drag a
  // step at a time (the whole touch sequence of a gesture arrives at once).
  void beginReorderingAt(platform::ui::CGPoint windowPoint);
  void dragTo(platform::ui::CGPoint windowPoint);
  void endReordering();

  // What the drag looks like now (tests and the runner).
  const std::shared_ptr<platform::ui::UILongPressGestureRecognizer>& longPressRecognizer() const { return longPress_; }
  platform::ui::UIImageView* draggingView() const { return draggingView_.get(); }
  const std::optional<platform::ui::NSIndexPath>& currentIndexPath() const { return currentIndexPath_; }
  double scrollSpeed() const { return scrollSpeed_; }
  bool isAutoScrolling() const { return scrollTimer_ != nullptr; }
  // One display frame of the auto-scroll.
  void scrollTimerFired();
  // Where a row of height `height` dragged to `y` (table coordinates) lands in `section`.
  platform::ui::NSIndexPath targetIndexPath(double height, double y, long section);

 private:
  void longPressFired(platform::ui::UIGestureRecognizer& recognizer);
  void cancelLongPress();
  void activateScrollTimer();
  void deactivateScrollTimer();
  long numberOfRows();
  double heightForRowAtIndexPath(platform::ui::NSIndexPath p);
  void updateCurrentIndexIfNecessary(platform::ui::CGPoint point);

  std::shared_ptr<platform::ui::UILongPressGestureRecognizer> longPress_;
  std::shared_ptr<platform::ui::CADisplayLink> scrollTimer_;
  std::shared_ptr<platform::ui::UIImageView> draggingView_;
  double scrollSpeed_ = 0;
  std::optional<platform::ui::NSIndexPath> currentIndexPath_;
  platform::ui::CGPoint finger_;  // window coordinates
  bool reordering_ = false;
  std::weak_ptr<QMReorderableTableViewControllerDelegate> delegate_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace viduva
