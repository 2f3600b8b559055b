// The data sources and access of one display type: the apps that read it, each with its
// switch, and the sources that write it in the user's order of precedence. In edit mode
// the user drags the sources into a new order (pressing and holding one, or by the table's
// own move controls) and taps one to turn its writing on or off.
//
// Contract:
// - The screen shows what the store holds: the order, who wrote the type and every app's
//   status are read together and shown once all three answered; data arriving after the
//   screen left its window are dropped.
// - Sources that may not write are listed after those that may, cannot be dragged, and no
//   source can be dropped among them.
// - Leaving edit mode saves the order only when it changed. Turning writing off stores 103
//   for an app that may read, else 104; on, 101 or 102. A switch stores the read access.
//   A save the store refuses puts the row back to the status the store holds.
// - Source names are shown without control characters.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "apps/Viduva/Models/QMChartDataCacheController.h"
#include "apps/Viduva/Models/QMInteractiveChartPointData.h"
#include "apps/Viduva/Models/QMProfileServices.h"
#include "apps/Viduva/Models/Data/QMSourceOrderController.h"
#include "apps/Viduva/Models/QMUserActivityManager.h"
#include "platform/health/SMHealthStore.h"
#include "apps/Viduva/ViewControllers/Common/QMReorderableTableViewController.h"
#include "platform/healthui/SMBehavior.h"
#include "platform/ui/Table.h"

namespace viduva {

// The screen's rules, apart from the table (tested alone).
struct QMDataSourcesModel {
  std::vector<std::string> ordered;           // section 1
  std::vector<std::string> providers;         // every source that writes or may write
  std::vector<std::string> sharing;           // section 0
  std::map<std::string, std::int64_t> status; // the apps' statuses for the type
  std::set<std::string> pendingOn, pendingOff;

  bool requiresAuthorization(const std::string& source) const { return status.count(source) > 0; }
  bool sourceIsEnabled(const std::string& source) const;
  // The store's answers: the user's order, the sources that wrote the type, the statuses.
  void apply(const std::vector<std::string>& order, const std::vector<std::string>& wrote,
             const std::map<std::string, std::int64_t>& statuses);
  // Drops from the order what no longer writes, appends what is missing, then moves the
  // sources that may not write to the end (keeping their order).
  void sortDataProviderSources();
  // Where a drag of row `from` to `proposed` lands (the row itself when refused).
  long targetRowForMove(long from, long proposed) const;
  void moveRow(long from, long to);
  // The status a tap in edit mode stores for the source.
  std::int64_t toggledStatus(const std::string& source) const;
};

std::string QMDisplayableSourceName(const std::string& name);

class QMDisplayTypeDataSourcesTableViewController : public QMReorderableTableViewController,
                                                    public QMReorderableTableViewControllerDelegate {
 public:
  QMDisplayTypeDataSourcesTableViewController(platform::healthui::SMDisplayType type, std::shared_ptr<QMScreenServices> profile);
  std::string className() const override { return "QMDisplayTypeDataSourcesTableViewController"; }
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void setEditing(bool editing, bool animated) override;

  bool isLoaded() const { return loaded_; }
  std::size_t pendingSaves() const { return pending_; }
  const QMDataSourcesModel& model() const { return model_; }
  // "ALLOW TO READ: a on | DATA SOURCES: x, y (off)" as shown.
  std::vector<std::string> sectionLines() const;
  void gatherDataAndRefreshUI();
  void switchChanged(long row, bool value);
  static std::shared_ptr<QMDisplayTypeDataSourcesTableViewController> current();

  long numberOfSectionsInTableView(platform::ui::UITableView&) override { return 2; }
  long tableViewNumberOfRowsInSection(platform::ui::UITableView&, long section) override;
  std::shared_ptr<platform::ui::UITableViewCell> tableViewCellForRowAtIndexPath(platform::ui::UITableView&,
                                                                                platform::ui::NSIndexPath p) override;
  std::optional<std::string> tableViewTitleForHeaderInSection(platform::ui::UITableView&, long section) override;
  std::optional<std::string> tableViewTitleForFooterInSection(platform::ui::UITableView&, long section) override;
  bool tableViewCanEditRowAtIndexPath(platform::ui::UITableView&, platform::ui::NSIndexPath p) override;
  bool tableViewCanMoveRowAtIndexPath(platform::ui::UITableView&, platform::ui::NSIndexPath p) override;
  void tableViewMoveRowAtIndexPath(platform::ui::UITableView&, platform::ui::NSIndexPath from, platform::ui::NSIndexPath to) override;
  // A press and drag moves the source it lifted; a place among the sources that may not
  // write is refused, and the drop shows the order the model keeps.
  void tableViewControllerReorderingDidBeginAtIndexPath(QMReorderableTableViewController&, platform::ui::NSIndexPath p) override;
  void tableViewControllerRowDidMove(QMReorderableTableViewController&, platform::ui::NSIndexPath from,
                                     platform::ui::NSIndexPath to) override;
  void reorderingDidFinishForTableViewController(QMReorderableTableViewController&) override;
  std::optional<platform::ui::UITableViewCellEditingStyle> tableViewEditingStyleForRowAtIndexPath(platform::ui::UITableView&,
                                                                                               platform::ui::NSIndexPath) override;
  bool tableViewShouldIndentWhileEditingRowAtIndexPath(platform::ui::UITableView&, platform::ui::NSIndexPath) override { return false; }
  std::optional<platform::ui::NSIndexPath> tableViewWillSelectRowAtIndexPath(platform::ui::UITableView&, platform::ui::NSIndexPath p) override;
  void tableViewDidSelectRowAtIndexPath(platform::ui::UITableView&, platform::ui::NSIndexPath p) override;

 private:
  void saveStatus(const std::string& app, std::int64_t status, std::int64_t before, bool writeToggle);
  platform::healthui::SMDisplayType type_;
  std::shared_ptr<QMScreenServices> profile_;
  QMDataSourcesModel model_;
  std::optional<std::vector<std::string>> preEdit_;
  std::optional<std::string> dragged_;
  bool loaded_ = false;
  std::size_t pending_ = 0;
  std::uint64_t generation_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace viduva
