/*
 * Lists the runs of calls a history search finds and keeps the table in step with the history. A
 * change notification or a first appearance leads to fetchCalls, whose answer is moved to the main
 * queue, stored in results_ and shown by refreshView. Deleting goes the other way: the rows leave
 * results_ first, then the table, and last their call ids go to the call center. Queued work holds
 * a weak_ptr to alive_, which expires with the controller, and checks it before touching a member.
 */
#include "apps/Dralven/recents/PHCallsTableViewController.h"

#include <algorithm>

#include "apps/Dralven/common/PHPreferences.h"
#include "platform/dispatch/Queue.h"
#include "platform/notify/Notify.h"
#include "platform/telephony/CHCallHistory.h"
#include "platform/ui/Notifications.h"

namespace dralven {

namespace ui = platform::ui;
namespace tel = platform::telephony;

// Erases the first match and leaves its group in place even when that becomes empty, so the
// section count stays the same and the table only has to delete rows.
bool TUSearchResults::removeSearchItem(const TUSearchItem& item) {
  for (auto& group : groups) {
    auto found = std::find_if(group.results.begin(), group.results.end(), [&](const TUSearchItem& i) {
      // Two items with calls match by the ids of their calls, whatever their titles. If only one
      // of them has a call, the line below yields false.
      if (item.recentCall && i.recentCall) return i.recentCall->uniqueIDs() == item.recentCall->uniqueIDs();
      return !item.recentCall && !i.recentCall && i.title == item.title;
    });
    if (found != group.results.end()) {
      group.results.erase(found);
      return true;
    }
  }
  return false;
}

void TUSearchRecentsWithCompletion(const std::shared_ptr<tel::TUCallCenter>& center,
                                   std::function<void(bool, TUSearchResults)> completion) {
  // Without a center the completion runs before this function returns, so callers must be ready
  // for an answer inside their own call.
  if (!center) return completion(false, {});
  center->recentCallRecords(0, [completion = std::move(completion)](platform::Result<std::vector<tel::CHRecentCall>> calls) {
    if (!calls.ok()) return completion(false, {});
    TUSearchResults results;
    // The group is there even for an empty history: the table then has one section with no rows,
    // which differs from having no results at all.
    results.groups.push_back({"Recents", {}});
    for (auto& row : PHCoalesceRecentCalls(std::move(*calls))) {
      TUSearchItem item;
      // The title is taken before the row is moved into the item on the next line.
      item.title = row.callerID();
      item.recentCall = std::move(row);
      results.groups[0].results.push_back(std::move(item));
    }
    completion(true, std::move(results));
  });
}

PHCallsTableViewController::PHCallsTableViewController() : PHCallsTableViewController(nullptr) {}

PHCallsTableViewController::PHCallsTableViewController(std::shared_ptr<tel::TUCallCenter> center)
    : UITableViewController(ui::UITableViewStyle::Grouped), center_(std::move(center)) {
  std::weak_ptr<bool> alive = alive_;
  auto history = platform::notify::registerDispatch(tel::kCHRecentCallsChangedNotification, platform::dispatch::Queue::main(),
                                                    [this, alive](int) {
                                                      if (alive.expired()) return;
                                                      PHDefaultLog().log("%@", tel::kCHRecentCallsChangedNotification);
                                                      fetchCalls();
                                                    });
  // The token stays -1 when registration fails, and the destructor then has nothing to cancel.
  if (history.ok()) historyToken_ = history.token;
  // New metadata changes how callers are shown, not which calls there are, so the stored results
  // are redrawn without a search. The block captures this without a check on alive_, so the
  // destructor has to remove the observer.
  metadataObserver_ = ui::NSNotificationCenter::defaultCenter().addObserverForName(
      tel::kTUMetadataCacheDidFinishUpdatingNotification, nullptr, [this](const ui::NSNotification& n) {
        PHDefaultLog().log("%@", n.name);
        refreshView();
      });
}

std::shared_ptr<tel::TUCallCenter> PHCallsTableViewController::callCenter() const {
  return center_ ? center_ : PHRecentsController::defaultCallCenter();
}

PHCallsTableViewController::~PHCallsTableViewController() {
  if (historyToken_ != -1) (void)platform::notify::cancel(historyToken_);
  ui::NSNotificationCenter::defaultCenter().removeObserver(metadataObserver_);
}

void PHCallsTableViewController::fetchCalls() {
  // Counted at the start, so a search that fails is included.
  ++searches_;
  std::weak_ptr<bool> alive = alive_;
  TUSearchRecentsWithCompletion(callCenter(), [this, alive](bool success, TUSearchResults results) {
    if (!success) {
      PHDefaultLog().error("Recent calls search failed to complete successfully");
      return;
    }
    PHDefaultLog().log("Recent calls search completed successfully");
    // The lambda is mutable because it moves the results out of its own capture. Checking alive_
    // here, in the main queue's turn, covers a controller that went away while the search ran.
    platform::dispatch::Queue::main()->async([this, alive, results = std::move(results)]() mutable {
      if (!alive.expired()) reloadTableDataWithResults(std::move(results));
    });
  });
}

void PHCallsTableViewController::reloadTableDataWithResults(TUSearchResults results) {
  results_ = std::move(results);
  refreshView();
}

void PHCallsTableViewController::refreshView() {
  // Results that arrive before the view is loaded are kept without drawing; viewDidLoad shows
  // them. The delegate hears only of refreshes that reached the table.
  if (!isViewLoaded() || !results_) return;
  tableView().reloadData();
  if (controllerDelegate_) controllerDelegate_->callsTableViewControllerDidRefresh(*this);
}

void PHCallsTableViewController::viewDidLoad() {
  UITableViewController::viewDidLoad();
  if (results_) refreshView();
}

void PHCallsTableViewController::viewWillAppear(bool animated) {
  UITableViewController::viewWillAppear(animated);
  // Once there are results, appearing again starts no search; the change notification keeps them
  // current.
  if (results_) return;
  std::weak_ptr<bool> alive = alive_;
  platform::dispatch::Queue::main()->async([this, alive] {
    if (!alive.expired()) fetchCalls();
  });
}

void PHCallsTableViewController::viewDidDisappear(bool animated) {
  UITableViewController::viewDidDisappear(animated);
  if (auto selected = tableView().indexPathForSelectedRow()) tableView().deselectRowAtIndexPath(*selected, animated);
  setEditing(false, false);
}

// The pointer leads into results_ and is good only until the results are replaced or an item is
// erased. Null stands for an index out of range or no results yet.
const TUSearchItem* PHCallsTableViewController::searchResultAtIndexPath(ui::NSIndexPath p) const {
  if (!results_ || p.section < 0 || p.section >= results_->numberOfSections() || p.row < 0) return nullptr;
  const auto& group = results_->groups[static_cast<std::size_t>(p.section)];
  if (static_cast<std::size_t>(p.row) >= group.results.size()) return nullptr;
  return &group.results[static_cast<std::size_t>(p.row)];
}

// Works in two passes, because erasing while the paths are still being read would shift the rows
// they name. Section 0 with rows 2, 2 and 4, each holding calls, gives two items to delete and
// returns {2, 4}.
std::set<long> PHCallsTableViewController::removeRecentCallsAtIndexPaths(const std::vector<ui::NSIndexPath>& paths) {
  std::set<long> removed;
  std::vector<ui::NSIndexPath> doomedPaths;
  std::vector<TUSearchItem> doomed;
  for (const auto& p : paths) {
    removed.insert(p.row);
    const TUSearchItem* item = searchResultAtIndexPath(p);
    if (!item || !item->recentCall) continue;
    const bool pathTaken = std::find(doomedPaths.begin(), doomedPaths.end(), p) != doomedPaths.end();
    const bool itemTaken = std::any_of(doomed.begin(), doomed.end(), [&](const TUSearchItem& d) {
      return d.recentCall->uniqueIDs() == item->recentCall->uniqueIDs();
    });
    if (pathTaken || itemTaken) continue;
    // Copied, since the erasing below invalidates the pointer.
    doomed.push_back(*item);
    doomedPaths.push_back(p);
    // The rows above and below stay as they are, even when the history would join them
    // into one run now: only what was chosen leaves.
  }
  // Items are found by their calls, not by index: once row 2 is gone, the former row 4 sits at 3.
  // The paths given to the table keep the positions from before the update, as a batch update
  // expects, and results_ must already be shorter when that batch ends.
  for (const auto& item : doomed) results_->removeSearchItem(item);
  if (!doomedPaths.empty() && isViewLoaded()) {
    tableView().beginUpdates();
    tableView().deleteRowsAtIndexPaths(doomedPaths, ui::UITableViewRowAnimation::Automatic);
    tableView().endUpdates();
  }
  std::vector<PHRecentCall> calls;
  for (auto& item : doomed) calls.push_back(std::move(*item.recentCall));
  deleteRecentCalls(calls);
  return removed;
}

void PHCallsTableViewController::deleteRecentCalls(const std::vector<PHRecentCall>& calls) {
  if (calls.empty()) return;
  std::vector<std::string> ids;
  // A row may stand for several calls, so the ids of all chosen runs go into one flat list for a
  // single request.
  for (const auto& c : calls)
    for (auto& id : c.uniqueIDs()) ids.push_back(std::move(id));
  // Raised before the center is looked at, because answered lowers it on every path, the one
  // without a center included. An empty list has returned by now and is not counted.
  ++pendingDeletions_;
  std::weak_ptr<bool> alive = alive_;
  auto center = callCenter();
  auto answered = [this, alive](platform::Status status) {
    // telephonyd announces a deletion it made; every screen of the history searches again.
    if (!status) PHDefaultLog().error("A deletion did not reach the call history: %{public}@", status.error().description());
    platform::dispatch::Queue::main()->async([this, alive] {
      if (!alive.expired()) --pendingDeletions_;
    });
  };
  if (!center) return answered(platform::Error::withDescription(tel::kCHErrorDomain, tel::kCHErrorDatabase, "No call center"));
  center->deleteRecentCalls(ids, [answered](platform::Result<std::int64_t> deleted) {
    answered(deleted.ok() ? platform::ok() : platform::Status(deleted.error()));
  });
}

long PHCallsTableViewController::numberOfSectionsInTableView(ui::UITableView&) {
  return results_ ? results_->numberOfSections() : 0;
}

long PHCallsTableViewController::tableViewNumberOfRowsInSection(ui::UITableView&, long section) {
  if (!results_ || section < 0 || section >= results_->numberOfSections()) return 0;
  return static_cast<long>(results_->groups[static_cast<std::size_t>(section)].results.size());
}

std::shared_ptr<ui::UITableViewCell> PHCallsTableViewController::tableViewCellForRowAtIndexPath(ui::UITableView&, ui::NSIndexPath) {
  PHDefaultLog().error("** TUAssertion failure: %@",
                       std::string("-[PHCallsTableViewController tableView:cellForRowAtIndexPath:] must be overridden by subclass"));
  return std::make_shared<ui::UITableViewCell>();
}

void PHCallsTableViewController::tableViewCommitEditingStyle(ui::UITableView&, ui::UITableViewCellEditingStyle style, ui::NSIndexPath p) {
  // The returned rows are dropped: the table has already been updated by the call.
  if (style == ui::UITableViewCellEditingStyle::Delete) (void)removeRecentCallsAtIndexPaths({p});
}

}  // namespace dralven
