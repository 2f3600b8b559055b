// The screen of one display type: its interactive chart, then the favourite switch, the
// row to all its data, its data sources and access, and its unit, then its description;
// an add button opens the type's entry screen when the type takes typed values.
//
// Contract:
// - The rows are fixed when the view loads, from the type: no all-data row for the
//   activity summary, no unit row without a unit name, no description without a text.
// - The unit row opens the unit choice only when the type offers more than one unit.
// - A unit or source order change elsewhere redraws the screen; the chart follows the
//   store through its own providers (nothing is refetched by this screen).
// - The time scope is a breadcrumb ("_DetailChangeTimescopeActivityKey"); a breadcrumb
//   without it changes nothing.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "apps/Viduva/InteractiveCharts/QMInteractiveChartViewController.h"
#include "apps/Viduva/ViewControllers/RaveruRata/QMAppSwooshTableViewCell.h"
#include "apps/Viduva/Models/QMChartDataCacheController.h"
#include "apps/Viduva/Models/QMInteractiveChartPointData.h"
#include "apps/Viduva/Models/QMProfileServices.h"
#include "apps/Viduva/Models/Data/QMSourceOrderController.h"
#include "apps/Viduva/Models/QMUserActivityManager.h"
#include "platform/health/SMHealthStore.h"
#include "platform/storeclient/SSLookupRequest.h"
#include "platform/healthui/SMUnitPreferenceController.h"
#include "platform/ui/Controllers.h"
#include "platform/ui/Notifications.h"
#include "platform/ui/Table.h"

namespace viduva {

inline constexpr const char* kQMDetailChangeTimescopeActivityKey = "_DetailChangeTimescopeActivityKey";

// Workout routes have no display type of the health UI library: each call makes one.
platform::healthui::SMDisplayType QMWorkoutRouteDisplayType();

class QMAddDataViewController;

class QMDisplayTypeDetailViewController : public platform::ui::UITableViewController,
                                          public QMUserActivityResponder,
                                          public QMSourceOrderObserver,
                                          public platform::healthui::SMUnitPreferenceObserver,
                                          public QMAppSwooshTableViewCellDelegate,
                                          public platform::storeclient::SKStoreProductViewControllerDelegate {
 public:
  static constexpr const char* kChartRow = "QMInteractiveChartTableViewCell";
  static constexpr const char* kFavoriteRow = "SMFavoriteSwitchTableViewCell";
  static constexpr const char* kShowAllDataRow = "QMShowAllDataTableViewCell";
  static constexpr const char* kAccessRow = "QMAccessTableViewCell";
  static constexpr const char* kUnitRow = "QMUnitTableViewCell";
  static constexpr const char* kDescriptionRow = "QMDisplayTypeDescriptionTableViewCell";
  static constexpr const char* kAppsRow = "QMAppSwooshTableViewCell";
  // The workouts' own section: their routes and the routes' data sources.
  static constexpr const char* kRouteShowAllDataRow = "QMWorkoutRouteShowAllDataTableViewCell";
  static constexpr const char* kRouteAccessRow = "QMWorkoutRouteDataSourcesAndAccessShowAllDataTableViewCell";
  // The workouts' distance units, one row per distance type: this prefix and the type.
  static constexpr const char* kDistanceUnitRowPrefix = "QMDistanceUnitTableViewCell.";

  QMDisplayTypeDetailViewController(std::shared_ptr<QMScreenServices> profile, platform::healthui::SMDisplayType type, double date);
  ~QMDisplayTypeDetailViewController() override;
  std::string className() const override { return "QMDisplayTypeDetailViewController"; }
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewDidAppear(bool animated) override;

  const platform::healthui::SMDisplayType& displayType() const { return type_; }
  double date() const { return date_; }
  const std::shared_ptr<QMInteractiveChartViewController>& chart() const { return chart_; }
  const std::vector<std::vector<std::string>>& sections() const { return sections_; }
  // The rows as shown: "Favourite: off", "Show All Data", "Unit: Kilograms"...
  std::vector<std::string> rowLines();
  bool canSelectUnitsRow() const { return units_.size() > 1; }
  std::string selectedUnitCellText() const;
  void showAllData();
  void showDataSources();
  void showUnits();
  // The unit choice of a distance type the workouts are shown in.
  void showDistanceUnits(const std::string& distanceType);
  // The type's entry screen, presented in its own navigation controller (none when the
  // type takes no typed values).
  std::shared_ptr<QMAddDataViewController> showAddData();
  std::size_t reloads() const { return reloads_; }
  static std::shared_ptr<QMDisplayTypeDetailViewController> current();

  long numberOfSectionsInTableView(platform::ui::UITableView&) override { return static_cast<long>(sections_.size()); }
  long tableViewNumberOfRowsInSection(platform::ui::UITableView&, long section) override;
  std::optional<double> tableViewHeightForRowAtIndexPath(platform::ui::UITableView&, platform::ui::NSIndexPath p) override;
  std::shared_ptr<platform::ui::UITableViewCell> tableViewCellForRowAtIndexPath(platform::ui::UITableView&,
                                                                                platform::ui::NSIndexPath p) override;
  void tableViewDidSelectRowAtIndexPath(platform::ui::UITableView&, platform::ui::NSIndexPath p) override;
  std::optional<std::string> tableViewTitleForHeaderInSection(platform::ui::UITableView&, long section) override;
  // One device pixel above the chart; the others as the table makes them.
  std::optional<double> tableViewHeightForHeaderInSection(platform::ui::UITableView&, long section) override;

  // The rows' font: the body text style at the user's text size, made on first use and
  // dropped when the text size changes (the table is then drawn again).
  const platform::ui::UIFont& bodyFont();
  void traitCollectionDidChange(const platform::ui::UITraitCollection& previous) override;
  // What the description row needs at the table's width: it grows with the text size
  // instead of being cut off.
  double descriptionRowHeight();

  // The recommended apps: their section stands before the description, and comes and goes
  // as the store's data arrive and the device's policy allows installing apps.
  bool shouldShowAppsRow() const;
  long findAppsSectionLocation() const;
  void updateAppsSectionIfNecessary();
  const std::shared_ptr<QMAppSwooshTableViewCell>& appsCell() const { return appsCell_; }
  const std::shared_ptr<platform::storeclient::SKStoreProductViewController>& storePageViewController() const {
    return storePage_;
  }
  void appsCellShowStorePageWithStoreID(QMAppSwooshTableViewCell& cell, std::int64_t storeID) override;
  void productViewControllerDidFinish(platform::storeclient::SKStoreProductViewController& controller) override;

  void sourceOrderUpdatedWithOrder(const std::vector<std::string>& order, const std::string& dataType) override;
  void unitPreferencesDidChange(const std::set<std::string>& changed) override;
  void applyChangeActivity(const platform::Dictionary& change) override;
  QMUserActivityResponder* applyTransitionActivity(const platform::Dictionary&) override { return this; }

 private:
  void calculateSections();
  void reload();
  const std::string& rowAt(platform::ui::NSIndexPath p) const;
  std::shared_ptr<QMScreenServices> profile_;
  platform::healthui::SMDisplayType type_;
  double date_;
  std::vector<std::string> units_;
  std::vector<std::vector<std::string>> sections_;
  std::shared_ptr<QMInteractiveChartViewController> chart_;
  std::shared_ptr<platform::ui::UITableViewCell> favoriteCell_;
  std::shared_ptr<QMAppSwooshTableViewCell> appsCell_;
  std::shared_ptr<platform::storeclient::SKStoreProductViewController> storePage_;
  platform::ui::NSNotificationCenter::Token appsAvailableObserver_ = 0, appsReceivedObserver_ = 0, activeObserver_ = 0;
  std::size_t reloads_ = 0;
  std::optional<platform::ui::UIFont> bodyFont_;
  platform::ui::NSNotificationCenter::Token textSizeObserver_ = 0;
};

}  // namespace viduva
