// The workouts tab: the month list (years of months with their totals and averages), the
// full list of workouts by month with its type filter and deletion, their cells and the
// filter picker. Everything reads the one shared workouts provider and runs on the main
// queue.
//
// Contract:
// - A filter picked on either list becomes the provider's filter and comes back to both
//   lists through the provider's filter handlers.
// - The full list diffs its months and rows by identity (month, workout UUID) against the
//   snapshot it showed; a batch the table does not accept rebuilds table and data source.
// - Deleting asks first: cancel, the workout with its samples, or the workout only. A
//   failed deletion shows an alert and the row stays; the row leaves only when the
//   provider reports the deletion.
// - A reused cell shows only its new item: every label, bar and icon is set again, and an
//   icon arriving late lands only on the row of its own workout.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "apps/Fitness/core/FWWorkoutDataCalculator.h"
#include "apps/Fitness/core/FWWorkoutFormattingManager.h"
#include "apps/Fitness/core/FWWorkoutsListDataProvider.h"
#include "apps/Fitness/history/FitnessHistory.h"
#include "platform/health/FIUIModel.h"
#include "platform/ui/Table.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/UILabel.h"

namespace fitness {

// The texts of the workouts screens by key.
std::string FWLocalized(const std::string& key);
platform::ui::UIColor FitnessCellGrayColor();
double WorkoutCellTitleTabStopWidth();
double WorkoutCellTabStopWidth();

// What every workouts screen shares.
struct FWWorkoutsContext {
  std::shared_ptr<FWWorkoutsListDataProvider> provider;
  std::shared_ptr<platform::health::SMHealthStore> healthStore;
  std::shared_ptr<platform::health::FIUIModel> model;
  std::shared_ptr<FWWorkoutFormattingManager> formatting;
  std::shared_ptr<FWWorkoutDataCalculator> calculator;
  // Told of each share of a workout: completed, the activity chosen.
  std::function<void(bool, const std::string&)> workoutShared;
  // The app's services, for its tracker (none: the screens report no visit).
  std::shared_ptr<const FitnessServices> services;
};

// ---- cells

// One workout of the full list: its icon, type name (wrapping), goal line, date and a chevron,
// on the list's styled texts.
class FWWorkoutTableViewCell : public platform::ui::UITableViewCell {
 public:
  FWWorkoutTableViewCell(platform::ui::UITableViewCellStyle style, std::string reuseIdentifier);
  std::string className() const override { return "FWWorkoutTableViewCell"; }
  // 86 points, and a line more for each line the type name wraps onto.
  static double preferredHeightForWorkout(const platform::health::SMSample& workout, const FWWorkoutFormattingManager& formatting);
  void setWorkout(const platform::health::SMSample& workout, bool useFullWidthSeparator, const FWWorkoutFormattingManager& formatting);
  void prepareForReuse() override;
  void layoutSubviews() override;
  const std::optional<platform::Uuid>& workoutUUID() const { return uuid_; }
  // Type, goal and date as shown.
  std::string line() const;
  bool hasIcon() const;
  // The activity-type glyph on the row's ring ("run", "swim"...); empty when the row shows
  // an app's icon instead.
  std::string typeGlyph() const { return glyphName_; }
  const platform::ui::UIImageView& typeGlyphView() const { return *glyph_; }
  const platform::ui::UILabel& dateLabel() const { return *date_; }
  const platform::ui::UILabel& typeLabel() const { return *type_; }
  const platform::ui::UILabel& goalLabel() const { return *goal_; }
  const platform::ui::UIView& chevron() const { return *chevron_; }
  const platform::ui::UIView& separator() const { return *separator_; }
  const platform::ui::UIView& icon() const { return *icon_; }

 private:
  std::shared_ptr<platform::ui::UIImageView> icon_, chevron_, glyph_;
  std::string glyphName_;
  std::shared_ptr<platform::ui::UILabel> date_, type_, goal_;
  std::shared_ptr<platform::ui::UIView> separator_;
  bool fullWidthSeparator_ = false;
  std::optional<platform::Uuid> uuid_;
};

// One value row of a month: a title, a total and an average in three columns.
class FWWorkoutSummaryTabbedLabelContainer : public platform::ui::UIView {
 public:
  FWWorkoutSummaryTabbedLabelContainer();
  std::string className() const override { return "_FWWorkoutSummaryTabbedLabelContainer"; }
  // An empty or absent text is centred in its column, any other follows the natural alignment.
  void setTitleText(const std::optional<std::string>& text);
  void setTotalText(const std::optional<std::string>& text);
  void setAverageText(const std::optional<std::string>& text);
  // The colour of the total and average; the title stays white.
  void setTextColor(const platform::ui::UIColor& color);
  // One text in all three columns (the texts given before are kept); none clears the row.
  void setText(const std::optional<std::string>& text);
  platform::ui::CGSize intrinsicContentSize() const override;
  platform::ui::CGSize sizeThatFits(platform::ui::CGSize) const override { return intrinsicContentSize(); }
  double firstBaselineFromTop() const override;
  void layoutSubviews() override;
  const platform::ui::UILabel& titleLabel() const { return *title_; }
  const platform::ui::UILabel& totalLabel() const { return *total_; }
  const platform::ui::UILabel& averageLabel() const { return *average_; }
  // "title total average" as shown, or nothing for a hidden row.
  std::string line() const;

 private:
  std::shared_ptr<platform::ui::UILabel> title_, total_, average_;
};

// One month of the month list: its name and up to five value rows (workouts, time, active
// energy, distance, pace or speed), each with a total and an average.
class FWWorkoutSummaryTableViewCell : public platform::ui::UITableViewCell {
 public:
  FWWorkoutSummaryTableViewCell(platform::ui::UITableViewCellStyle style, std::string reuseIdentifier);
  std::string className() const override { return "FWWorkoutSummaryTableViewCell"; }
  // 168 points for runs, walks and outdoor rides (which show distance and pace or speed),
  // 124 for anything else.
  static double heightForWorkoutActivityTypeKey(const FWWorkoutTypeKey& key);
  // units: the user's, for the energy and the filtered type's distance (metric without).
  void setWorkoutStatistics(const FIUIWorkoutStatistics& statistics, FWMonthKey month, const FWWorkoutTypeKey& key,
                            bool isLastCellInSection, const FIUIUnitManager* units = nullptr);
  void prepareForReuse() override;
  void layoutSubviews() override;
  std::string line() const;
  // The month and the five rows: workouts, active energy, duration, distance, pace.
  std::vector<platform::ui::UIView*> stackedLabels() const;
  const FWWorkoutSummaryTabbedLabelContainer& row(std::size_t index) const { return *rows_[index]; }
  const platform::ui::UIView& chevron() const { return *chevron_; }
  const platform::ui::UIView& separator() const { return *separator_; }

 private:
  void updateLabels();
  std::string distanceUnit_ = "km", energyUnit_ = "kcal";
  std::shared_ptr<platform::ui::UILabel> month_;
  std::shared_ptr<platform::ui::UIImageView> chevron_;
  // Workouts, active energy, duration, distance, pace.
  std::shared_ptr<FWWorkoutSummaryTabbedLabelContainer> rows_[5];
  std::shared_ptr<platform::ui::UIView> separator_;
  FIUIWorkoutStatistics statistics_;
  FWMonthKey monthKey_;
  FWWorkoutTypeKey key_;
  bool last_ = false;
};

// The section header of both lists: a year with the total and average column titles (type
// 1) in the month list, a month with its workout count (type 0) in the full list.
class FWWorkoutListTableHeaderView : public platform::ui::UITableViewHeaderFooterView {
 public:
  explicit FWWorkoutListTableHeaderView(std::string reuseIdentifier);
  std::string className() const override { return "FWWorkoutListTableHeaderView"; }
  static double preferredHeight() { return 44; }
  void setDate(FWMonthKey date, int type, const std::optional<std::string>& detailText);
  void prepareForReuse() override;
  void layoutSubviews() override;
  std::string line() const;
  const platform::ui::UILabel& dateLabel() const { return *title_; }
  const platform::ui::UILabel& totalHeaderLabel() const { return *total_; }
  const platform::ui::UILabel& averageHeaderLabel() const { return *average_; }
  const platform::ui::UILabel& detailLabel() const { return *detail_; }

 private:
  std::shared_ptr<platform::ui::UILabel> title_, total_, average_, detail_;
  std::shared_ptr<platform::ui::UIView> divider_;
  FWMonthKey date_;
  int type_ = 0;
};

// A view filled with the green workout gradient, top to bottom; with a mask image the
// gradient shows only through that image's shape.
class FWWorkoutColorsGradientView : public platform::ui::UIView {
 public:
  explicit FWWorkoutColorsGradientView(platform::ui::CGRect frame = {});
  std::string className() const override { return "FWWorkoutColorsGradientView"; }
  void setMaskImage(std::shared_ptr<platform::ui::UIImage> image);
  const std::shared_ptr<platform::ui::UIImage>& maskImage() const { return mask_; }
  void drawRect(platform::ui::CGContext& ctx, const platform::ui::CGRect& rect) override;

 private:
  std::shared_ptr<platform::ui::UIImage> mask_;
};

// What the full list shows while there are no workouts at all: the gradient glyph, the
// title with its baseline at 0.45 of the screen's height and the detail under it.
class FWWorkoutsEmptyStateView : public platform::ui::UIView {
 public:
  explicit FWWorkoutsEmptyStateView(platform::ui::CGRect frame);
  std::string className() const override { return "FWWorkoutsEmptyStateView"; }
  // From the view's top to the title's last baseline.
  void setTitleBaseline(double fromTop);
  void layoutSubviews() override;
  const platform::ui::UILabel& titleLabel() const { return *title_; }
  const platform::ui::UILabel& detailLabel() const { return *detail_; }
  const FWWorkoutColorsGradientView& icon() const { return *icon_; }

 private:
  std::shared_ptr<platform::ui::UILabel> title_, detail_;
  std::shared_ptr<FWWorkoutColorsGradientView> icon_;
  double titleBaseline_ = 0;
};

// "January 2027".
std::string FWMonthName(FWMonthKey month);

// ---- filter picker

struct FWFilterPickerItem {
  std::string title;
  FWWorkoutTypeKey associatedObject;
};
class FWFilterPickerViewController;
class FWFilterPickerDelegate {
 public:
  virtual ~FWFilterPickerDelegate() = default;
  virtual void filterPickerDidSelectFilterItem(FWFilterPickerViewController& picker, const FWFilterPickerItem& item, std::size_t index) = 0;
  virtual void filterPickerDidCancel(FWFilterPickerViewController& picker) = 0;
};

class FWFilterPickerViewController : public platform::ui::UITableViewController {
 public:
  // Nothing when the names and keys do not pair one to one (or there are none).
  static std::shared_ptr<FWFilterPickerViewController> createFilterViewControllerStackForWorkouts(
      const std::vector<std::string>& names, const std::vector<FWWorkoutTypeKey>& keys, const FWWorkoutTypeKey& current,
      std::weak_ptr<FWFilterPickerDelegate> delegate);
  FWFilterPickerViewController(std::vector<FWFilterPickerItem> items, std::size_t selected, std::weak_ptr<FWFilterPickerDelegate> delegate);
  std::string className() const override { return "FWFilterPickerViewController"; }
  void viewDidLoad() override;
  long tableViewNumberOfRowsInSection(platform::ui::UITableView&, long) override { return static_cast<long>(items_.size()); }
  std::shared_ptr<platform::ui::UITableViewCell> tableViewCellForRowAtIndexPath(platform::ui::UITableView& table,
                                                                               platform::ui::NSIndexPath p) override;
  void tableViewDidSelectRowAtIndexPath(platform::ui::UITableView& table, platform::ui::NSIndexPath p) override;
  void cancel();
  const std::vector<FWFilterPickerItem>& items() const { return items_; }
  std::size_t selectedIndex() const { return selected_; }

 private:
  std::vector<FWFilterPickerItem> items_;
  std::size_t selected_;
  std::weak_ptr<FWFilterPickerDelegate> delegate_;
};

// ---- the full list

class FWWorkoutsListDataSource;
class FWWorkoutsListDataSourceDelegate {
 public:
  virtual ~FWWorkoutsListDataSourceDelegate() = default;
  // With the first activity summary of the workout's day, when one was fetched.
  virtual void workoutsListDataSourceDidSelectWorkout(const platform::health::SMSample& workout,
                                                      const std::optional<platform::health::SMActivitySummary>& activitySummary) = 0;
  // completion(confirmed, with associated samples)
  virtual void workoutsListDataSourceRequestsDeleteConfirmation(const platform::health::SMSample& workout,
                                                                std::function<void(bool, bool)> completion) = 0;
  virtual void workoutsListDataSourceDeleteFailed(const platform::Error& error) = 0;
  virtual void workoutsListDataSourceDidScrollToSection(FWMonthKey month) = 0;
  virtual void workoutsListDataSourceDidEncounterReloadingException() = 0;
};

class FWWorkoutsListDataSource : public platform::ui::UITableViewDataSource,
                                 public platform::ui::UITableViewDelegate,
                                 public std::enable_shared_from_this<FWWorkoutsListDataSource> {
 public:
  static std::shared_ptr<FWWorkoutsListDataSource> create(std::shared_ptr<platform::ui::UITableView> table,
                                                          std::shared_ptr<FWWorkoutsListDataProvider> provider,
                                                          std::shared_ptr<FWWorkoutFormattingManager> formatting);
  // The new delegate hears the month the list shows at once.
  void setDelegate(std::weak_ptr<FWWorkoutsListDataSourceDelegate> d) {
    delegate_ = std::move(d);
    reportTopSection();
  }
  std::optional<platform::health::SMSample> workoutForIndexPath(platform::ui::NSIndexPath p) const;
  std::optional<platform::ui::NSIndexPath> indexPathOfWorkout(const platform::Uuid& uuid) const;
  // The index path of a month's first row in the full list, when it has one.
  std::optional<platform::ui::NSIndexPath> indexPathOfMonth(FWMonthKey month) const;
  void requestDelete(platform::ui::NSIndexPath p);
  const std::vector<FWMonthKey>& shownMonths() const { return months_; }
  std::size_t animatedBatches() const { return animatedBatches_; }

  long numberOfSectionsInTableView(platform::ui::UITableView&) override { return static_cast<long>(months_.size()); }
  long tableViewNumberOfRowsInSection(platform::ui::UITableView&, long section) override;
  std::shared_ptr<platform::ui::UITableViewCell> tableViewCellForRowAtIndexPath(platform::ui::UITableView& table,
                                                                               platform::ui::NSIndexPath p) override;
  bool tableViewCanEditRowAtIndexPath(platform::ui::UITableView&, platform::ui::NSIndexPath) override { return true; }
  void tableViewCommitEditingStyle(platform::ui::UITableView&, platform::ui::UITableViewCellEditingStyle style,
                                   platform::ui::NSIndexPath p) override;
  std::optional<double> tableViewHeightForRowAtIndexPath(platform::ui::UITableView&, platform::ui::NSIndexPath p) override;
  std::optional<double> tableViewHeightForHeaderInSection(platform::ui::UITableView&, long s) override;
  std::shared_ptr<platform::ui::UIView> tableViewViewForHeaderInSection(platform::ui::UITableView& table, long s) override;
  void tableViewDidSelectRowAtIndexPath(platform::ui::UITableView& table, platform::ui::NSIndexPath p) override;
  std::optional<platform::ui::UITableViewCellEditingStyle> tableViewEditingStyleForRowAtIndexPath(platform::ui::UITableView&,
                                                                                                  platform::ui::NSIndexPath) override {
    return platform::ui::UITableViewCellEditingStyle::Delete;
  }
  void scrollViewDidScroll(platform::ui::UIScrollView&) override;

 private:
  FWWorkoutsListDataSource(std::shared_ptr<platform::ui::UITableView> table, std::shared_ptr<FWWorkoutsListDataProvider> provider,
                           std::shared_ptr<FWWorkoutFormattingManager> formatting);
  void takeSnapshot();
  void reloadAnimated(bool animated);
  void reportTopSection();

  std::weak_ptr<platform::ui::UITableView> table_;
  std::shared_ptr<FWWorkoutsListDataProvider> provider_;
  std::shared_ptr<FWWorkoutFormattingManager> formatting_;
  std::weak_ptr<FWWorkoutsListDataSourceDelegate> delegate_;
  // The snapshot the table shows: months holding filtered workouts, their workouts.
  std::vector<FWMonthKey> months_;
  std::vector<std::vector<platform::health::SMSample>> rows_;
  std::optional<FWMonthKey> lastReported_;
  std::size_t animatedBatches_ = 0;
};

class FWWorkoutsListViewController : public platform::ui::UIViewController,
                                     public FWWorkoutsListDataSourceDelegate,
                                     public FWFilterPickerDelegate {
 public:
  explicit FWWorkoutsListViewController(FWWorkoutsContext context);
  std::string className() const override { return "FWWorkoutsListViewController"; }
  void loadView() override;
  void viewWillAppear(bool animated) override;
  void viewWillLayoutSubviews() override;
  std::function<void(FWMonthKey)> onScrollToMonth;
  void scrollToMonth(FWMonthKey month, bool animated);
  void showFiltersList();
  std::vector<std::string> description() const;
  const std::shared_ptr<platform::ui::UITableView>& tableView() const { return table_; }
  const std::shared_ptr<FWWorkoutsListDataSource>& dataSource() const { return dataSource_; }
  std::string filterTitle() const;
  bool showsEmptyState() const;
  std::size_t rebuilds() const { return rebuilds_; }

  void workoutsListDataSourceDidSelectWorkout(const platform::health::SMSample& workout,
                                              const std::optional<platform::health::SMActivitySummary>& activitySummary) override;
  // The summary the last selection came with.
  const std::optional<platform::health::SMActivitySummary>& selectedActivitySummary() const { return selectedSummary_; }
  void workoutsListDataSourceRequestsDeleteConfirmation(const platform::health::SMSample& workout,
                                                        std::function<void(bool, bool)> completion) override;
  void workoutsListDataSourceDeleteFailed(const platform::Error& error) override;
  void workoutsListDataSourceDidScrollToSection(FWMonthKey month) override;
  void workoutsListDataSourceDidEncounterReloadingException() override;
  void filterPickerDidSelectFilterItem(FWFilterPickerViewController& picker, const FWFilterPickerItem& item, std::size_t index) override;
  void filterPickerDidCancel(FWFilterPickerViewController& picker) override;

 private:
  void setupTableView();
  void setupDataSource();
  void updateFiltersList();
  FWWorkoutsContext context_;
  std::shared_ptr<platform::ui::UITableView> table_;
  std::shared_ptr<FWWorkoutsListDataSource> dataSource_;
  std::optional<platform::health::SMActivitySummary> selectedSummary_;
  std::shared_ptr<platform::ui::UIBarButtonItem> filterButton_;
  std::shared_ptr<FWWorkoutsEmptyStateView> emptyState_;
  std::vector<std::string> typeNames_;
  std::vector<FWWorkoutTypeKey> typeKeys_;
  std::size_t rebuilds_ = 0;
  std::optional<FWMonthKey> lastSeenMonth_;
};

// ---- the month list

class FWWorkoutsMonthListDataSource : public platform::ui::UITableViewDataSource,
                                      public platform::ui::UITableViewDelegate,
                                      public std::enable_shared_from_this<FWWorkoutsMonthListDataSource> {
 public:
  static std::shared_ptr<FWWorkoutsMonthListDataSource> create(std::shared_ptr<platform::ui::UITableView> table,
                                                               std::shared_ptr<FWWorkoutsListDataProvider> provider);
  std::function<void(FWMonthKey)> selectedCellBlock;
  void scrollToYear(FWMonthKey year);
  long numberOfSectionsInTableView(platform::ui::UITableView&) override;
  long tableViewNumberOfRowsInSection(platform::ui::UITableView&, long section) override;
  std::shared_ptr<platform::ui::UITableViewCell> tableViewCellForRowAtIndexPath(platform::ui::UITableView& table,
                                                                               platform::ui::NSIndexPath p) override;
  bool tableViewCanEditRowAtIndexPath(platform::ui::UITableView&, platform::ui::NSIndexPath) override { return false; }
  std::optional<double> tableViewHeightForRowAtIndexPath(platform::ui::UITableView&, platform::ui::NSIndexPath p) override;
  std::optional<double> tableViewHeightForHeaderInSection(platform::ui::UITableView&, long s) override;
  std::shared_ptr<platform::ui::UIView> tableViewViewForHeaderInSection(platform::ui::UITableView& table, long s) override;
  void tableViewDidSelectRowAtIndexPath(platform::ui::UITableView& table, platform::ui::NSIndexPath p) override;
  FWMonthKey monthAt(platform::ui::NSIndexPath p) const;
  // The units the rows' statistics are shown in.
  void setUnitManager(std::shared_ptr<FIUIUnitManager> units) { units_ = std::move(units); }

 private:
  std::shared_ptr<FIUIUnitManager> units_;
  FWWorkoutsMonthListDataSource(std::shared_ptr<platform::ui::UITableView> table, std::shared_ptr<FWWorkoutsListDataProvider> provider);
  void reloadAnimated(bool animated);
  std::weak_ptr<platform::ui::UITableView> table_;
  std::shared_ptr<FWWorkoutsListDataProvider> provider_;
  std::size_t lastYearCount_ = 0;
};

class FWWorkoutsMonthListViewController : public platform::ui::UIViewController,
                                          public FWFilterPickerDelegate {
 public:
  static std::shared_ptr<FWWorkoutsMonthListViewController> create(FWWorkoutsContext context);
  std::string className() const override { return "FWWorkoutsMonthListViewController"; }
  const std::shared_ptr<FWWorkoutsListViewController>& workoutsListViewController() const { return list_; }
  void loadView() override;
  void viewWillLayoutSubviews() override;
  void showFiltersList();
  std::vector<std::string> description() const;
  const std::shared_ptr<platform::ui::UITableView>& tableView() const { return table_; }
  std::string filterTitle() const;
  int currentYear() const { return currentYear_; }
  void filterPickerDidSelectFilterItem(FWFilterPickerViewController& picker, const FWFilterPickerItem& item, std::size_t index) override;
  void filterPickerDidCancel(FWFilterPickerViewController& picker) override;
  void workoutsListDidScrollToMonth(FWMonthKey month);

 private:
  explicit FWWorkoutsMonthListViewController(FWWorkoutsContext context);
  void updateFiltersList();
  void updateCurrentYear();
  void setCurrentYear(FWMonthKey year);
  void pushWorkoutListIfNecessary();
  FWWorkoutsContext context_;
  std::shared_ptr<FWWorkoutsListViewController> list_;
  std::shared_ptr<platform::ui::UITableView> table_;
  std::shared_ptr<FWWorkoutsMonthListDataSource> dataSource_;
  std::shared_ptr<platform::ui::UIBarButtonItem> filterButton_;
  std::vector<std::string> typeNames_;
  std::vector<FWWorkoutTypeKey> typeKeys_;
  int currentYear_ = 0;
};

}  // namespace fitness
