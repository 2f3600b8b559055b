// A page of the Today tab for one calendar day: the latest value of every type recorded
// on the day, each a summary row, grouped into sections (the user's favourites first,
// then one per category), and the day's activity card with its rings. A spinner shows
// until both the latest values and the activity summary have answered and the favourites
// are known; a day without data shows the empty-day view.
//
// Contract:
// - Both queries stay open while the page shows the day: a sample added or removed
//   elsewhere reaches the rows through the latest-values query's updates.
// - Moving to another date stops the old queries and drops every answer of the old date
//   still on its way (a load generation each handler carries).
// - Blood pressure is one row made of a systolic and a diastolic value; a half that comes
//   alone is kept until its partner comes.
// - Health values reach the log only as private values.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "apps/Viduva/ViewControllers/Today/QMCurrentValueTableViewCell.h"
#include "apps/Viduva/Models/QMChartDataCacheController.h"
#include "apps/Viduva/Models/QMInteractiveChartPointData.h"
#include "apps/Viduva/Models/QMProfileServices.h"
#include "apps/Viduva/Models/Data/QMSourceOrderController.h"
#include "apps/Viduva/Models/QMUserActivityManager.h"
#include "platform/health/SMHealthStore.h"
#include "platform/healthui/SMActivityRingsView.h"
#include "platform/healthui/SMBehavior.h"
#include "platform/ui/Table.h"
#include "platform/ui/UIActivityIndicatorView.h"
#include "platform/ui/UILabel.h"

namespace viduva {

// One summary row's content: a display type with its latest sample(s) of the day.
struct QMDashboardSummaryItem {
  platform::healthui::SMDisplayType displayType;
  std::vector<platform::health::SMSample> samples;  // blood pressure: systolic, diastolic
  double lastUpdated = 0;
  std::string valueText() const;
};

// A day page row's source: the item's type, its category's tint, its value and the time
// it was updated.
class QMDashboardSummaryItemSource : public QMDashboardCellPrimaryValueSource {
 public:
  explicit QMDashboardSummaryItemSource(QMDashboardSummaryItem item) : item_(std::move(item)) {}
  platform::healthui::SMDisplayType displayType() const override { return item_.displayType; }
  platform::healthui::SMDisplayCategory displayCategory() const override;
  std::string mostRecentValue() const override { return item_.valueText(); }
  std::optional<std::string> primaryValueContextualText() const override;
  double lastUpdated() const override { return item_.lastUpdated; }
  const QMDashboardSummaryItem& item() const { return item_; }

 private:
  QMDashboardSummaryItem item_;
};

// Section identifiers of the day page, in the order they show.
enum QMTodaySection : long {
  kQMTodaySectionFavorites = 0, kQMTodaySectionFitness = 1, kQMTodaySectionMindfulness = 2, kQMTodaySectionSleep = 3,
  kQMTodaySectionNutrition = 4, kQMTodaySectionHeart = 5, kQMTodaySectionBody = 6, kQMTodaySectionDocuments = 7,
  kQMTodaySectionReproductive = 8, kQMTodaySectionResults = 9, kQMTodaySectionVitals = 10,
};
long QMTodaySectionForCategory(long category);
std::string QMTodaySectionTitle(long section);
// The display type's category: 0 heart, 1 vital signs, 2 fitness, 5 sleep, 6 body, 10 mindfulness.
long QMCategoryOfDisplayType(const platform::healthui::SMDisplayType& type);

// The day's items from the store's latest samples: each known type a row, blood pressure
// one row once both halves are there (a lone half waits in `pendingPressure`).
void QMMergeLatestSamples(std::map<long, QMDashboardSummaryItem>& items,
                          std::map<std::string, platform::health::SMSample>& pendingPressure,
                          const std::vector<platform::health::SMSample>& samples);

// What a day without data shows: a title and an explanation, or, while the user's health
// data are still being restored from the cloud, the restoring title with its progress.
// A store that keeps answering "still restoring" is asked again later each time (1 s,
// doubling up to 64 s), never in a tight loop.
class QMTodayDayNoContentView : public platform::ui::UIView {
 public:
  QMTodayDayNoContentView(platform::ui::CGRect frame, std::shared_ptr<SMHealthStore> store);
  ~QMTodayDayNoContentView() override;
  std::string className() const override { return "QMTodayDayNoContentView"; }
  void beginListeningForCloudStatusUpdates();
  bool isShowingRestore() const { return progress_ != nullptr; }
  float restoreProgress() const;
  std::string titleText() const { return title_->text(); }
  double retryDelay() const { return retryDelay_; }

 private:
  void showCloudStatusWithProgress(double fraction);
  void completeCloudRestore();
  std::shared_ptr<SMHealthStore> store_;
  std::shared_ptr<platform::ui::UILabel> title_, explanation_;
  std::shared_ptr<platform::ui::UIView> progress_;
  bool shouldCheckCloudStatus_ = true;
  double retryDelay_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

class QMActivitySummaryProvider;
class QMTodayDayViewController;
class QMTodayDayViewControllerDelegate {
 public:
  virtual ~QMTodayDayViewControllerDelegate() = default;
  virtual void dayViewControllerDidSelectDisplayType(QMTodayDayViewController&, const platform::healthui::SMDisplayType&) = 0;
};

// The day's activity card: a dark rounded card with a header (the title, and the day the
// summary is of, "Today" for today) above a hair line, and below it the rings with the
// move, exercise and stand values over their goals.
class QMActivityTodayWidgetTableViewCell : public platform::ui::UITableViewCell {
 public:
  static constexpr double kWidgetHeight = 120, kHeaderHeight = 34;
  static constexpr double kPreferredHeight = kWidgetHeight + kHeaderHeight;
  QMActivityTodayWidgetTableViewCell();
  std::string className() const override { return "QMActivityTodayWidgetTableViewCell"; }
  platform::ui::CGSize sizeThatFits(platform::ui::CGSize size) const override { return {size.width, kPreferredHeight}; }
  // Nothing clears the date and shows empty rings.
  void setActivitySummary(const std::optional<platform::health::SMActivitySummary>& summary);
  std::string summaryText() const;
  std::string dateText() const { return date_->text(); }
  // 0: flush with the top, 4 above the bottom, 8 at the sides; 1 and 2: 4 below the top,
  // 20 or 4 at the sides; any other mode leaves the card where it is.
  void setMarginMode(unsigned mode) { marginMode_ = mode; setNeedsLayout(); }
  unsigned marginMode() const { return marginMode_; }
  const std::shared_ptr<platform::ui::UIView>& card() const { return card_; }
  void layoutSubviews() override;

 private:
  unsigned marginMode_ = 0;
  std::shared_ptr<platform::ui::UIView> card_, separator_;
  std::shared_ptr<platform::ui::UILabel> title_, date_;
  std::shared_ptr<platform::healthui::SMActivityRingsView> rings_;
  std::shared_ptr<platform::ui::UILabel> move_, exercise_, stand_;
};

class QMTodayDayViewController : public platform::ui::UITableViewController, public QMCurrentValueTableViewCellDelegate {
 public:
  QMTodayDayViewController(std::shared_ptr<QMScreenServices> profile, double date);
  ~QMTodayDayViewController() override;
  std::string className() const override { return "QMTodayDayViewController"; }
  void viewDidLoad() override;
  void setCurrentDate(double date);
  double currentDate() const { return date_; }
  std::weak_ptr<QMTodayDayViewControllerDelegate> delegate;
  // Favourites changed (the Today screen forwards the controller's change).
  void favoritesDidChange();

  long numberOfSectionsInTableView(platform::ui::UITableView&) override { return static_cast<long>(sections_.size()); }
  long tableViewNumberOfRowsInSection(platform::ui::UITableView&, long section) override;
  std::shared_ptr<platform::ui::UITableViewCell> tableViewCellForRowAtIndexPath(platform::ui::UITableView&,
                                                                                platform::ui::NSIndexPath p) override;
  std::optional<std::string> tableViewTitleForHeaderInSection(platform::ui::UITableView&, long section) override;
  std::shared_ptr<platform::ui::UIView> tableViewViewForHeaderInSection(platform::ui::UITableView& table, long section) override;
  std::optional<double> tableViewHeightForHeaderInSection(platform::ui::UITableView& table, long section) override;
  std::optional<double> tableViewHeightForRowAtIndexPath(platform::ui::UITableView&, platform::ui::NSIndexPath p) override;
  void tableViewDidSelectRowAtIndexPath(platform::ui::UITableView&, platform::ui::NSIndexPath p) override;
  // A card whose stacked texts need another height gets it, that row alone.
  void updateHeightForCell(double height, QMCurrentValueTableViewCell& cell) override;

  bool haveQueriesReturned() const { return returned_; }
  bool isShowingNoContent() const { return noContent_ && !noContent_->isHidden(); }
  const std::shared_ptr<QMTodayDayNoContentView>& noContentView() const { return noContent_; }
  bool isSpinning() const { return spinner_ && spinner_->isAnimating(); }
  // Sections with their rows: "FAVORITES: Heart Rate 72 count/min; ..." one line each.
  std::vector<std::string> sectionLines() const;
  std::size_t rowCount() const;
  std::uint64_t loadGeneration() const { return generation_; }
  // The profile's shared activity provider, while this page's day is read from it.
  const std::shared_ptr<QMActivitySummaryProvider>& sharedActivityProvider() const { return activityProvider_; }
  // Where a row's display type is, if shown.
  std::optional<platform::ui::NSIndexPath> indexPathForDisplayType(long identifier) const;

 private:
  struct Row {
    bool activity = false;
    long displayType = 0;
  };
  void loadData();
  void rebuild();
  void updateVisibility();
  std::shared_ptr<QMScreenServices> profile_;
  double date_;
  std::uint64_t generation_ = 0;
  std::shared_ptr<platform::health::SMLatestSummariesQuery> latestQuery_;
  std::shared_ptr<platform::health::SMActivitySummaryQuery> activityQuery_;
  // While this load reads its day from the profile's shared activity provider: its
  // handler lives as long as this token, which the next load replaces.
  std::shared_ptr<int> activityToken_;
  std::shared_ptr<QMActivitySummaryProvider> activityProvider_;
  bool latestReturned_ = false, activityReturned_ = false, returned_ = false;
  std::map<long, QMDashboardSummaryItem> items_;
  std::map<long, double> rowHeights_;  // by display type, where a card asked for its own
  std::map<std::string, platform::health::SMSample> pendingPressure_;
  std::optional<platform::health::SMActivitySummary> activity_;
  std::vector<std::pair<long, std::vector<Row>>> sections_;
  std::shared_ptr<platform::ui::UIActivityIndicatorView> spinner_;
  std::shared_ptr<QMTodayDayNoContentView> noContent_;
};

}  // namespace viduva
