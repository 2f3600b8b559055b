// The browser's pages, a stack inside the root navigation controller: the launch list
// (FTMViewController), a section's menu (FirstLevelViewController), a metric page
// (SecondLevelViewController) and the list page (ThirdLevelViewController).
//
// A tap on a row moves on through a segue: the page makes the destination, hands it the
// selection in prepareForSegue (only when the sender is a table cell and the destination
// of the kind it expects), and pushes it.
//
// Contract of the metric page:
// - It reloads its table every 5 seconds on the main queue, from the store at that
//   moment; its timer stops when the page leaves the stack or goes away, so a page the
//   user left reloads no more.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "apps/Morquist/browser/FTMViewItems.h"
#include "apps/Morquist/metrics/MetricValidator.h"
#include "platform/dispatch/Source.h"
#include "platform/ui/Table.h"

namespace morquist {

// A transition from one page to the next.
struct FTMSegue {
  std::shared_ptr<platform::ui::UIViewController> destination;
};

inline constexpr double kMetricPageReloadInterval = 5.0;

class FirstLevelViewController;
class SecondLevelViewController;

class FTMViewController : public platform::ui::UITableViewController {
 public:
  explicit FTMViewController(std::shared_ptr<MetricValidator> store);
  std::string className() const override { return "Morquist_4.FTMViewController"; }
  void viewDidLoad() override;
  long numberOfSectionsInTableView(platform::ui::UITableView&) override { return 1; }
  long tableViewNumberOfRowsInSection(platform::ui::UITableView&, long) override;
  std::shared_ptr<platform::ui::UITableViewCell> tableViewCellForRowAtIndexPath(platform::ui::UITableView& table,
                                                                               platform::ui::NSIndexPath p) override;
  void tableViewDidSelectRowAtIndexPath(platform::ui::UITableView& table, platform::ui::NSIndexPath p) override;
  void prepareForSegue(FTMSegue& segue, const std::shared_ptr<platform::ui::UIView>& sender);
  const FTMViewItems tableViewFields;

 private:
  std::shared_ptr<MetricValidator> store_;
};

class FirstLevelViewController : public platform::ui::UITableViewController {
 public:
  explicit FirstLevelViewController(std::shared_ptr<MetricValidator> store);
  std::string className() const override { return "Morquist_4.FirstLevelViewController"; }
  std::optional<std::string> seguedThroughRow;
  const FTMViewItems tableViewFields;
  const std::shared_ptr<MetricValidator>& myMetricValidator() const { return store_; }

  void viewDidLoad() override;
  long numberOfSectionsInTableView(platform::ui::UITableView&) override { return 1; }
  long tableViewNumberOfRowsInSection(platform::ui::UITableView&, long) override;
  std::shared_ptr<platform::ui::UITableViewCell> tableViewCellForRowAtIndexPath(platform::ui::UITableView& table,
                                                                               platform::ui::NSIndexPath p) override;
  void tableViewDidSelectRowAtIndexPath(platform::ui::UITableView& table, platform::ui::NSIndexPath p) override;
  void prepareForSegue(FTMSegue& segue, const std::shared_ptr<platform::ui::UIView>& sender);

 private:
  std::shared_ptr<MetricValidator> store_;
};

class SecondLevelViewController : public platform::ui::UITableViewController {
 public:
  explicit SecondLevelViewController(std::shared_ptr<MetricValidator> store);
  ~SecondLevelViewController() override;
  std::string className() const override { return "Morquist_4.SecondLevelViewController"; }
  const FTMViewItems tableViewFields;
  std::optional<std::string> firstSelection;
  std::optional<std::string> seguedThroughRow;
  std::shared_ptr<platform::ui::UITableViewCell> currentCell;
  const std::shared_ptr<MetricValidator>& myMetricValidator() const { return store_; }

  void viewDidLoad() override;
  void viewDidDisappear(bool animated) override;
  // The timer's action: a reload of the whole table on the main queue.
  void update();
  bool isReloading() const { return timer_ != nullptr; }
  int reloads() const { return reloads_; }

  long numberOfSectionsInTableView(platform::ui::UITableView&) override;
  std::optional<std::string> tableViewTitleForHeaderInSection(platform::ui::UITableView&, long section) override;
  long tableViewNumberOfRowsInSection(platform::ui::UITableView&, long section) override;
  std::shared_ptr<platform::ui::UITableViewCell> tableViewCellForRowAtIndexPath(platform::ui::UITableView& table,
                                                                               platform::ui::NSIndexPath p) override;
  std::optional<double> tableViewHeightForRowAtIndexPath(platform::ui::UITableView&, platform::ui::NSIndexPath) override;
  void tableViewDidSelectRowAtIndexPath(platform::ui::UITableView& table, platform::ui::NSIndexPath p) override;

 private:
  void stopTimer();
  std::shared_ptr<MetricValidator> store_;
  std::shared_ptr<platform::dispatch::TimerSource> timer_;
  int reloads_ = 0;
};

class ThirdLevelViewController : public platform::ui::UITableViewController {
 public:
  ThirdLevelViewController();
  std::string className() const override { return "Morquist_4.ThirdLevelViewController"; }
  std::optional<std::string> firstSelection, secondSelection, seguedThroughRow;
  const FTMViewItems tableViewFields;
  void viewDidLoad() override;
  long numberOfSectionsInTableView(platform::ui::UITableView&) override { return 1; }
  long tableViewNumberOfRowsInSection(platform::ui::UITableView&, long) override { return 1; }
  std::shared_ptr<platform::ui::UITableViewCell> tableViewCellForRowAtIndexPath(platform::ui::UITableView& table,
                                                                               platform::ui::NSIndexPath p) override;
};

}  // namespace morquist
