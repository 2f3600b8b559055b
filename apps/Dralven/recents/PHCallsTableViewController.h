// A base for table screens that list the calls of a search of the call history rather
// than the recents model's rows: the results in sections, searched again at each change of
// the history, shown again when the caller metadata was updated, and rows deleted with
// exactly their calls.
//
// Contract:
// - The search reads telephonyd's history through the call center and answers on the main
//   queue; a search that fails is logged and leaves the results as they were.
// - A search runs when the view is about to appear without results and at each change of
//   the history (also while the screen is hidden).
// - Deleting rows has telephonyd delete exactly the calls of the rows chosen, in one
//   transaction of the history's store (it then announces the change): a run next to them stays, whatever the history's rule of runs (rows
//   are what the user sees; taking a neighbour's calls with them would lose calls never
//   chosen). A row that stands for no call is counted as removed and touches nothing.
// - Subclasses give the cells; the base's cell is an assertion failure and an empty cell.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "apps/Dralven/recents/PHRecentsController.h"
#include "platform/base/Result.h"
#include "platform/telephony/TUCallCenter.h"
#include "platform/telephony/TUMetadataCache.h"
#include "platform/ui/Controllers.h"
#include "platform/ui/Table.h"

namespace dralven {

// One row of the results: a proxy of a recent call (a run of calls), or another item.
struct TUSearchItem {
  std::string title;
  std::optional<PHRecentCall> recentCall;
};

struct TUSearchResultGroup {
  std::string title;
  std::vector<TUSearchItem> results;
};

struct TUSearchResults {
  std::vector<TUSearchResultGroup> groups;
  long numberOfSections() const { return static_cast<long>(groups.size()); }
  // Removes the item standing for the same calls; false when none does.
  bool removeSearchItem(const TUSearchItem& item);
};

// The recents of the call history, as the search gives them: one group of runs.
void TUSearchRecentsWithCompletion(const std::shared_ptr<platform::telephony::TUCallCenter>& center,
                                   std::function<void(bool success, TUSearchResults results)> completion);

class PHCallsTableViewController;
class PHCallsTableViewControllerDelegate {
 public:
  virtual ~PHCallsTableViewControllerDelegate() = default;
  virtual void callsTableViewControllerDidRefresh(PHCallsTableViewController& controller) = 0;
};

class PHCallsTableViewController : public platform::ui::UITableViewController {
 public:
  // Through PHRecentsController::defaultCallCenter(), asked at each use.
  PHCallsTableViewController();
  explicit PHCallsTableViewController(std::shared_ptr<platform::telephony::TUCallCenter> center);
  ~PHCallsTableViewController() override;
  std::string className() const override { return "PHCallsTableViewController"; }

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewDidDisappear(bool animated) override;

  void fetchCalls();
  void reloadTableDataWithResults(TUSearchResults results);
  void refreshView();
  const std::optional<TUSearchResults>& searchResults() const { return results_; }
  const TUSearchItem* searchResultAtIndexPath(platform::ui::NSIndexPath p) const;
  // The rows removed; their calls leave the history once the table's update is done.
  std::set<long> removeRecentCallsAtIndexPaths(const std::vector<platform::ui::NSIndexPath>& paths);
  void deleteRecentCalls(const std::vector<PHRecentCall>& calls);

  void setControllerDelegate(PHCallsTableViewControllerDelegate* d) { controllerDelegate_ = d; }
  void setMetadataCache(std::shared_ptr<platform::telephony::TUMetadataCache> c) { metadataCache_ = std::move(c); }
  const std::shared_ptr<platform::telephony::TUMetadataCache>& metadataCache() const { return metadataCache_; }
  // Searches begun and deletions answered by the store (for tests).
  std::size_t searchesStarted() const { return searches_; }
  std::size_t pendingDeletions() const { return pendingDeletions_; }

  long numberOfSectionsInTableView(platform::ui::UITableView&) override;
  long tableViewNumberOfRowsInSection(platform::ui::UITableView&, long section) override;
  std::shared_ptr<platform::ui::UITableViewCell> tableViewCellForRowAtIndexPath(platform::ui::UITableView& table,
                                                                               platform::ui::NSIndexPath p) override;
  void tableViewCommitEditingStyle(platform::ui::UITableView& table, platform::ui::UITableViewCellEditingStyle style,
                                   platform::ui::NSIndexPath p) override;

 private:
  std::shared_ptr<platform::telephony::TUCallCenter> callCenter() const;
  std::shared_ptr<platform::telephony::TUCallCenter> center_;  // none: the default
  std::optional<TUSearchResults> results_;
  PHCallsTableViewControllerDelegate* controllerDelegate_ = nullptr;
  std::shared_ptr<platform::telephony::TUMetadataCache> metadataCache_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  int historyToken_ = -1;
  std::uint64_t metadataObserver_ = 0;
  std::size_t searches_ = 0;
  std::size_t pendingDeletions_ = 0;
};

}  // namespace dralven
