// The screens of the tabs and the profile as this app has them today: stand-ins that keep
// the other screens' calls (the Today summary, the Viduva Data list of stored types with
// their date ranges, Sources, Medical ID, the profile with the export of all data).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "apps/Viduva/app/QMProfile.h"
#include "apps/Viduva/app/QMSummaryCells.h"
#include "apps/Viduva/app/QMTableViews.h"
#include "platform/ui/Table.h"
#include "platform/ui/UISegmentedControl.h"

namespace viduva {

class QMAppDelegate;

class QMTodayViewController : public platform::ui::UIViewController,
                              public QMUserActivityResponder,
                              public QMSampleTypeObserver {
 public:
  explicit QMTodayViewController(std::shared_ptr<QMProfile> profile);
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  std::function<void()> onProfileTapped;
  void updateControllerDidReceiveUpdateForType(const std::string&, const std::vector<platform::health::SMSample>&,
                                               const std::vector<platform::Uuid>&) override;
  void sampleTypeUpdateControllerDidFail(const std::string&, const platform::Error& error) override;

 private:
  void refresh();
  void fetchLatest();
  std::shared_ptr<QMProfile> profile_;
  std::shared_ptr<platform::ui::UILabel> summary_, latest_;
};

// The Viduva Data tab's first screen: a summary row for every stored type (its chart, its
// current and secondary values, the first and last date of its samples), following the
// store by push, at the time scope chosen above the rows (week, month or year).
class QMRaveruRataViewController : public platform::ui::UITableViewController,
                                   public QMUserActivityResponder,
                                   public QMDateRangeObserver,
                                   public QMSelectedTimeScopeObserver {
 public:
  explicit QMRaveruRataViewController(std::shared_ptr<QMProfile> profile);
  void viewDidLoad() override;
  long tableViewNumberOfRowsInSection(platform::ui::UITableView&, long) override;
  std::shared_ptr<platform::ui::UITableViewCell> tableViewCellForRowAtIndexPath(platform::ui::UITableView&,
                                                                                platform::ui::NSIndexPath p) override;
  std::optional<double> tableViewHeightForRowAtIndexPath(platform::ui::UITableView&, platform::ui::NSIndexPath) override {
    return QMDashboardTableViewCell_Harrel::kHeight;
  }
  std::optional<std::string> tableViewTitleForFooterInSection(platform::ui::UITableView&, long) override;
  void dateRangeControllerDidUpdate() override;
  void selectedTimeScopeDidChange(std::int64_t timeScope) override;
  // The rows of the current scope, in order (made as they are first shown).
  std::vector<std::shared_ptr<QMDashboardTableViewCell_Harrel>> summaryCells();
  // Whether every row of the scope has its values and its picture.
  bool chartsSettled();
  static std::shared_ptr<QMRaveruRataViewController> current();

 private:
  struct Row {
    platform::healthui::SMDisplayType displayType;
    std::string rangeText;
  };
  std::vector<Row> rows() const;
  std::shared_ptr<QMDashboardTableViewCell_Harrel> cellFor(const Row& row);
  void rowsChanged();
  std::shared_ptr<QMProfile> profile_;
  std::shared_ptr<platform::ui::UISegmentedControl> scopes_;
  std::shared_ptr<platform::ui::UILabel> ready_;
  std::map<std::pair<long, std::int64_t>, std::shared_ptr<QMDashboardTableViewCell_Harrel>> cells_;
};

class QMSourcesViewController : public platform::ui::UITableViewController, public QMUserActivityResponder {
 public:
  explicit QMSourcesViewController(std::shared_ptr<QMProfile> profile);
  long tableViewNumberOfRowsInSection(platform::ui::UITableView&, long) override { return 1; }
  std::shared_ptr<platform::ui::UITableViewCell> tableViewCellForRowAtIndexPath(platform::ui::UITableView&,
                                                                                platform::ui::NSIndexPath p) override;

 private:
  std::shared_ptr<QMProfile> profile_;
};

// The Medical ID tab: the viewer of the stored record, or the invitation to create one
// (prefilled from the store), following every change by kSMMedicalIDDidChangeNotification.
// A change during a fetch fetches again; a fetch that fails says so and is never taken
// for "no Medical ID".
class QMMedicalIDViewController : public platform::ui::UIViewController, public QMUserActivityResponder {
 public:
  explicit QMMedicalIDViewController(std::shared_ptr<QMProfile> profile);
  ~QMMedicalIDViewController() override;
  void viewDidLoad() override;
  void viewDidAppear(bool animated) override;
  enum class State { Loading, Viewer, Invitation, Failed };
  State state() const { return state_; }

 private:
  void fetch();
  void show(const std::optional<platform::health::SMMedicalIDData>& record, const std::optional<platform::Error>& error);
  std::shared_ptr<QMProfile> profile_;
  std::vector<std::shared_ptr<platform::ui::UIView>> shown_;
  State state_ = State::Loading;
  bool fetching_ = false, again_ = false;
  int token_ = -1;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

class QMProfileTableViewController : public QMTableViewController {
 public:
  explicit QMProfileTableViewController(std::shared_ptr<QMProfile> profile);
  std::vector<Factory> tableViewSectionFactories() override;
  std::function<void(const std::shared_ptr<platform::ui::UIViewController>&)> onExport;

 private:
  std::shared_ptr<QMProfile> profile_;
};

}  // namespace viduva
