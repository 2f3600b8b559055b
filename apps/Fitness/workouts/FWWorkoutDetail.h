// One workout's detail: eight fixed sections (summary, values two to a row, pace, swim
// sets, splits, segments, heart rate with its recovery, route and weather), each filled
// when its fetch from the workout data calculator arrives.
//
// Contract:
// - Sections are built once; each arrival replaces its section's items and reloads that
//   one section, and a fetch that fails leaves its section empty. Arrivals after the
//   screen is gone do nothing.
// - A pool swim picks its split length (100, 50 or 25) per screen: the pace row and the
//   splits follow it, an empty list included.
// - FitnessWorkoutWasDeletedNotification pops the screen only when it names this workout.
// - Weather: the stored condition becomes a glyph's code through the formatting manager;
//   a code without a glyph (none, or a stored condition outside the known ones) draws none,
//   and a workout without a recorded temperature, humidity or known condition has no
//   weather line.
// - Values: besides energy, distance, time, heart rate and laps, the metrics the workout
//   recorded (elevation gain, a zero one included, cadence, power, steps, flights) in the
//   detail context's styled texts.
// - Route and weather: one 180 pt row once the workout has a route or any weather; the
//   route comes from the calculator whole, so its readings are smoothed.
// - Sharing: the formatting manager's text and 1200-pixel picture.
// - Swim sets, splits and segments start folded under their expanding headers; sets and
//   segments open and fold together, splits on their own.
// - Heart rate: a workout with samples has the chart row; when the samples are too sparse
//   to chart, an overlay says so and its info button presents the no-heart-rate screen.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "apps/Fitness/workouts/FWWorkoutDetailExpandingHeaderView.h"
#include "apps/Fitness/workouts/FWWorkoutDetailMapAndWeather.h"
#include "apps/Fitness/workouts/FWWorkoutsScreens.h"

namespace fitness {

// The weather condition glyphs the detail draws, by condition index (0..47).
bool FWWeatherConditionIsKnown(int condition);
std::string FWWeatherConditionName(int condition);
// A small glyph of the condition on a clear ground; nothing for an unknown index.
std::shared_ptr<platform::ui::UIImage> FWWeatherConditionGlyph(int condition, double size);

struct FWWorkoutDetailItem {
  enum Kind { Summary, Values, Pace, SwimSet, Split, Segment, HeartRate, RouteWeather } kind = Summary;
  std::vector<std::pair<std::string, std::string>> pairs;  // titles and values
  int index = 0;                                           // splits from 0, segments and sets from 1
};

// The heart-rate chart: the workout's 96 buckets as floating bars over a time axis, the
// recovery after it in grey.
class FWWorkoutHeartRateChartView : public platform::ui::UIView {
 public:
  std::string className() const override { return "FWWorkoutHeartRateChartView"; }
  void setData(std::vector<std::optional<double>> buckets, std::vector<std::optional<double>> recovery, double duration);
  void drawRect(platform::ui::CGContext& ctx, const platform::ui::CGRect& rect) override;
  std::size_t barCount() const;

 private:
  std::vector<std::optional<double>> buckets_, recovery_;
  double duration_ = 0;
};

// The chart row; the overlay over the chart tells of too sparse samples and its info button
// calls onNoDataInfo.
class FWWorkoutDetailHeartRateChartTableViewCell : public platform::ui::UITableViewCell {
 public:
  FWWorkoutDetailHeartRateChartTableViewCell(platform::ui::UITableViewCellStyle style, std::string reuseIdentifier);
  std::string className() const override { return "FWWorkoutDetailHeartRateChartTableViewCell"; }
  // The overlay shows until the samples prove adequate.
  void setHeartRate(const std::vector<platform::health::SMSample>& samples, const std::vector<platform::health::SMSample>& recovery,
                    double start, double end);
  FWWorkoutHeartRateChartView& chart() const { return *chart_; }
  bool showsNoDataOverlay() const { return !noDataOverlay_->isHidden(); }
  platform::ui::UIButton& noDataInfoButton() const { return *infoButton_; }
  std::function<void()> onNoDataInfo;
  void layoutSubviews() override;

 private:
  std::shared_ptr<FWWorkoutHeartRateChartView> chart_;
  std::shared_ptr<platform::ui::UIView> noDataOverlay_;
  std::shared_ptr<platform::ui::UILabel> noDataLabel_;
  std::shared_ptr<platform::ui::UIButton> infoButton_;
};

class FWWorkoutDetailViewController : public platform::ui::UIViewController,
                                      public platform::ui::UITableViewDataSource,
                                      public platform::ui::UITableViewDelegate,
                                      public FWWorkoutDetailNavigationDelegate,
                                      public FWWorkoutDetailExpandingHeaderViewDelegate,
                                      public FWWorkoutDetailScreen {
 public:
  static std::shared_ptr<FWWorkoutDetailViewController> create(FWWorkoutsContext context, platform::health::SMSample workout);
  ~FWWorkoutDetailViewController() override;
  std::string className() const override { return "FWWorkoutDetailViewController"; }
  static constexpr int kSectionCount = 8;

  void loadView() override;
  // Over the day pages the week palette goes while the detail shows, and comes back expanded.
  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  void viewWillLayoutSubviews() override;
  const platform::health::SMSample& workout() const { return workout_; }
  const std::vector<FWWorkoutDetailItem>& itemsOfSection(int section) const { return sections_[static_cast<std::size_t>(section)]; }
  // Whether every fetch the workout asks for has answered.
  bool isComplete() const { return pending_ == 0; }
  int swimSplitLength() const { return swimSplitLength_; }
  void setSwimSplitLength(int length);
  std::vector<std::string> description() const;
  const std::shared_ptr<platform::ui::UITableView>& tableView() const { return table_; }
  // The text and 1200 px picture the share sheet gets.
  std::string shareText() const;
  std::shared_ptr<platform::ui::UIImage> sharePicture() const;
  void share();
  // completed, the activity chosen
  std::function<void(bool, const std::string&)> onShared;
  // Folding: sections 3 and 5 share one state, 4 has its own; other sections always show.
  bool sectionIsExpanded(long section) const;
  void setSectionExpanded(long section, bool expanded);
  void expandingHeaderViewDidChangeExpanded(FWWorkoutDetailExpandingHeaderView& header, bool expanded) override;
  // Presents the screen that explains missing heart-rate data.
  void presentNoHeartRateData();
  // The chart row, when the table shows it.
  std::shared_ptr<FWWorkoutDetailHeartRateChartTableViewCell> heartRateCell() const;
  // The route-and-weather row, when the table shows it.
  std::shared_ptr<FWWorkoutDetailMapAndWeatherTableViewCell> mapAndWeatherCell() const;

  // The rows' navigation: pushed onto this screen's stack, or presented from it, animated.
  using platform::ui::UIViewController::presentViewController;
  void pushViewController(std::shared_ptr<platform::ui::UIViewController> vc) override;
  void presentViewController(std::shared_ptr<platform::ui::UIViewController> vc) override;

  long numberOfSectionsInTableView(platform::ui::UITableView&) override { return kSectionCount; }
  long tableViewNumberOfRowsInSection(platform::ui::UITableView&, long section) override;
  std::shared_ptr<platform::ui::UITableViewCell> tableViewCellForRowAtIndexPath(platform::ui::UITableView& table,
                                                                               platform::ui::NSIndexPath p) override;
  bool tableViewCanEditRowAtIndexPath(platform::ui::UITableView&, platform::ui::NSIndexPath) override { return false; }
  std::optional<double> tableViewHeightForRowAtIndexPath(platform::ui::UITableView&, platform::ui::NSIndexPath p) override;
  std::optional<double> tableViewHeightForHeaderInSection(platform::ui::UITableView&, long s) override;
  std::optional<std::string> tableViewTitleForHeaderInSection(platform::ui::UITableView&, long s) override;
  std::shared_ptr<platform::ui::UIView> tableViewViewForHeaderInSection(platform::ui::UITableView& table, long s) override;
  bool tableViewShouldHighlightRowAtIndexPath(platform::ui::UITableView&, platform::ui::NSIndexPath) override { return false; }

 private:
  FWWorkoutDetailViewController(FWWorkoutsContext context, platform::health::SMSample workout);
  void createTableItems();
  void createValuesSection();
  void createPaceSection();
  void reloadSection(int section);
  void reloadSections(const std::vector<int>& sections);
  void fetched();
  long visibleRows(long section) const;
  std::vector<FWWorkoutSwimmingSplit> currentSwimSplits() const;
  std::string totalEnergyText() const;

  FWWorkoutsContext context_;
  platform::health::SMSample workout_;
  std::vector<std::vector<FWWorkoutDetailItem>> sections_;
  std::shared_ptr<platform::ui::UITableView> table_;
  std::optional<FWWorkoutDataCalculator::HeartRateData> heartRate_;
  std::vector<FWRouteLocation> route_;
  std::shared_ptr<const platform::healthui::SMLocationReadings> routeReadings_;
  std::map<int, std::vector<FWWorkoutSwimmingSplit>> swimSplits_;
  std::map<int, double> strokeDistances_;
  std::optional<double> basalEnergy_;
  std::vector<long> reported_ = std::vector<long>(kSectionCount, -1);  // rows the table was last given
  int swimSplitLength_ = 100;
  bool splitsExpanded_ = false, segmentsExpanded_ = false;
  int pending_ = 0;
  std::uint64_t deletedToken_ = 0;
};

}  // namespace fitness
