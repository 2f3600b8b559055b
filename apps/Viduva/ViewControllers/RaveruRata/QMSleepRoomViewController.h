// The sleep room: the bedtime chart of sleep analysis, a favourite switch, links to all
// sleep data and to the type's sources, and the room's description. At the day scope the
// chart shows under it the detail of the visible nights: time asleep (or in bed when
// nothing asleep was recorded) and when the night's sleep began and ended.
//
// Contract:
// - The state (context, time scope, visible range) is replaced, never changed in place, by
//   each zoom, settled scroll and arrival of data; each replacement updates the detail.
//   Two states are equal when their three parts are, two absent ranges included.
// - The nights come from health-service's sleep analysis of the visible range; an answer
//   for a range no longer shown is dropped, and a failure leaves the detail as it was.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "apps/Viduva/InteractiveCharts/QMInteractiveChartSpecialCharts.h"
#include "apps/Viduva/Models/QMChartDataCacheController.h"
#include "apps/Viduva/Models/QMInteractiveChartPointData.h"
#include "apps/Viduva/Models/QMProfileServices.h"
#include "apps/Viduva/Models/Data/QMSourceOrderController.h"
#include "platform/health/SMHealthStore.h"
#include "apps/Viduva/Models/QMUserActivityManager.h"
#include "platform/healthui/SMDisplayCategory.h"
#include "platform/healthui/SMHeartRooms.h"
#include "platform/ui/Table.h"
#include "platform/ui/UILabel.h"

namespace viduva {

// A time of day ("22:40") in the zone the charts are cut in.
std::string QMSleepTimeOfDay(double t);

// A titled value of the sleep detail.
struct QMSleepDetailSection {
  std::string title;
  std::optional<std::string> value;
};

// Where a sleep detail view's sections come from: a headline, then rows of columns. Every
// row and column within the counts has a section.
class QMChartDetailViewDataSource {
 public:
  virtual ~QMChartDetailViewDataSource() = default;
  virtual QMSleepDetailSection mainSection() const = 0;
  virtual long numberOfRows() const = 0;
  virtual long numberOfColumnsForRow(long row) const = 0;
  virtual std::optional<QMSleepDetailSection> detailSectionForRow(long row, long column) const = 0;
};

class QMSleepDetailViewSummaryDataSource : public QMChartDetailViewDataSource {
 public:
  explicit QMSleepDetailViewSummaryDataSource(platform::healthui::SMSleepAnalysis analysis);
  QMSleepDetailSection mainSection() const override;
  long numberOfRows() const override { return 2; }
  long numberOfColumnsForRow(long row) const override { return row == 0 || row == 1 ? 1 : 0; }
  std::optional<QMSleepDetailSection> detailSectionForRow(long row, long column) const override;

 private:
  platform::healthui::SMSleepAnalysis analysis_;
  std::optional<platform::healthui::SMSleepDay> day_;
};

class QMSleepDetailView : public platform::ui::UIView {
 public:
  QMSleepDetailView(QMSleepDetailSection main, std::vector<std::vector<QMSleepDetailSection>> detail);
  std::string className() const override { return "QMSleepDetailView"; }
  void layoutSubviews() override;
  static constexpr double kPreferredHeight = 96;
  // "TIME ASLEEP 7 hr 30 min | FROM 23:10 | TO 06:40"
  std::string summary() const;

 private:
  QMSleepDetailSection main_;
  std::vector<std::vector<QMSleepDetailSection>> detail_;
  std::vector<std::shared_ptr<platform::ui::UILabel>> labels_;
};

class QMSleepRoomDataSource {
 public:
  explicit QMSleepRoomDataSource(std::shared_ptr<QMScreenServices> profile);
  std::uint64_t selectedContext() const { return selectedContext_; }
  // The chart's display types of a context (1, bedtime consistency, is the room's one).
  std::vector<platform::healthui::SMDisplayType> displayTypesForContext(std::uint64_t context) const;
  std::vector<platform::healthui::SMDisplayType> displayTypesForSelectedContext() const {
    return displayTypesForContext(selectedContext_);
  }
  // What a selected night's annotation lists: titles (upper case) and values, in bed first.
  static std::pair<std::vector<std::string>, std::vector<std::string>> titlesAndValuesWithSleepDay(
      const platform::healthui::SMSleepDay& day);
  static std::shared_ptr<QMSleepDetailView> detailViewForSleepAnalysis(const platform::healthui::SMSleepAnalysis& analysis);
  // The colour with half its saturation (the highlighted fills).
  static platform::ui::UIColor lessSaturatedColor(const platform::ui::UIColor& color);
  const platform::healthui::SMSleepAnalysis& sleepAnalysis() const { return analysis_; }

 private:
  std::shared_ptr<QMScreenServices> profile_;
  std::uint64_t selectedContext_ = 1;
  platform::healthui::SMSleepAnalysis analysis_ = platform::healthui::SMSleepAnalysis::emptyAnalysis();
};

class QMSleepRoomViewControllerState {
 public:
  QMSleepRoomViewControllerState(std::uint64_t contextType, std::int64_t timeScope,
                                 std::optional<platform::healthui::SMDateSpan> visibleRange)
      : contextType_(contextType), timeScope_(timeScope), visibleRange_(visibleRange) {}
  std::uint64_t contextType() const { return contextType_; }
  std::int64_t timeScope() const { return timeScope_; }
  const std::optional<platform::healthui::SMDateSpan>& visibleRange() const { return visibleRange_; }
  bool operator==(const QMSleepRoomViewControllerState& other) const = default;
  std::size_t hash() const;

 private:
  std::uint64_t contextType_;
  std::int64_t timeScope_;
  std::optional<platform::healthui::SMDateSpan> visibleRange_;
};

enum QMSleepRoomRow : long {
  QMSleepRoomRowChart = 0, QMSleepRoomRowDescription = 1, QMSleepRoomRowShowAllData = 2,
  QMSleepRoomRowFavorite = 3, QMSleepRoomRowAccess = 4,
};

class QMSleepRoomViewController : public platform::ui::UITableViewController,
                                  public QMInteractiveChartViewObserver,
                                  public QMUserActivityResponder {
 public:
  QMSleepRoomViewController(std::vector<platform::healthui::SMDisplayType> displayTypes, std::shared_ptr<QMScreenServices> profile,
                            std::optional<double> displayDate, const std::string& title,
                            platform::healthui::SMDisplayCategory category);
  ~QMSleepRoomViewController() override;
  std::string className() const override { return "QMSleepRoomViewController"; }
  void viewDidLoad() override;

  long numberOfSectionsInTableView(platform::ui::UITableView&) override { return static_cast<long>(sectionTypes_.size()); }
  long tableViewNumberOfRowsInSection(platform::ui::UITableView&, long section) override;
  std::shared_ptr<platform::ui::UITableViewCell> tableViewCellForRowAtIndexPath(platform::ui::UITableView&,
                                                                                platform::ui::NSIndexPath p) override;
  std::optional<double> tableViewHeightForRowAtIndexPath(platform::ui::UITableView&, platform::ui::NSIndexPath p) override;
  bool tableViewShouldHighlightRowAtIndexPath(platform::ui::UITableView&, platform::ui::NSIndexPath p) override;
  void tableViewDidSelectRowAtIndexPath(platform::ui::UITableView&, platform::ui::NSIndexPath p) override;

  long sectionForTableViewSection(long section) const;
  std::optional<platform::ui::NSIndexPath> indexPathForRowType(long rowType) const;
  long rowTypeAt(platform::ui::NSIndexPath p) const;

  void didUpdateFromDateZoom(std::int64_t from, std::int64_t to, const platform::healthui::SMDateSpan& range) override;
  void didUpdateVisibleValueRange(const platform::healthui::SMDateSpan& range, int changeContext) override;
  void newDataArrivedWithValueRange(const platform::healthui::SMDateSpan& range) override;

  const QMSleepRoomViewControllerState& state() const { return state_; }
  const std::shared_ptr<QMInteractiveChartSleepViewController>& chart() const { return chart_; }
  const std::shared_ptr<QMSleepDetailView>& detailView() const { return detail_; }
  bool detailSettled() const { return nightsPending_ == 0; }
  std::string description() const;
  static std::shared_ptr<QMSleepRoomViewController> current();

 private:
  void setupRowsInUse();
  void updateContextualViews();
  void setDetailView(std::shared_ptr<QMSleepDetailView> view);

  std::shared_ptr<QMScreenServices> profile_;
  platform::healthui::SMDisplayType displayType_;
  platform::healthui::SMDisplayCategory category_;
  std::optional<double> displayDate_;
  QMSleepRoomDataSource dataSource_;
  std::shared_ptr<QMInteractiveChartSleepViewController> chart_;
  std::shared_ptr<platform::ui::UIView> chartHost_;
  std::shared_ptr<QMSleepDetailView> detail_;
  std::vector<long> sectionTypes_;
  std::map<long, std::vector<long>> rows_;
  QMSleepRoomViewControllerState state_;
  std::shared_ptr<platform::ui::UITableViewCell> favoriteCell_;
  std::size_t nightsPending_ = 0, generation_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The room a display type opens instead of its detail (sleep analysis: the sleep room), or none.
std::shared_ptr<platform::ui::UIViewController> QMRoomForDisplayType(const platform::healthui::SMDisplayType& type,
                                                                    std::shared_ptr<QMScreenServices> profile,
                                                                    std::optional<double> displayDate);

}  // namespace viduva
