// The day page's three chart cells under the rings: Move, Exercise and Stand. Each is a
// two-page pager: page one the day's chart with its scale, page two up to three key-and-value
// rows; the title, the goal progress and a one-ring icon stand above, two dots below.
//
// Contract:
// - The day page pushes values in; a cell never asks the store for anything.
// - Values show "-" until given; a chart whose largest value is 0 keeps its scale text.
// - The page dots follow the pager only once paging stopped (and when the app comes back).
//   In a right-to-left layout page one is the right half of the pager.
// - The Move cell counts today's basal energy up by one kilocalorie each time one was burned
//   at the given rate; its timer holds the cell weakly, so a tick after the cell went does
//   nothing. A rate that is not a positive finite number counts nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/Source.h"
#include "platform/fitnessui/FIUIChartView.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UIPageControl.h"
#include "platform/ui/UIScrollView.h"

namespace fitness {

// A workout the quantity charts mark: its time and the name of the app that recorded it.
struct FWActivityChartWorkout {
  double startDate = 0, endDate = 0;
  std::string sourceName;
};

// A day's quarter-hour bars: one bin per 900 seconds of the chart's own day; a value goes to
// the bin of its start, grey (the second series) when it meets a workout, where the first
// value of each new app's workouts carries that app's name in capitals; a later value of the
// same bin replaces an earlier one. `maximum` is the largest value rounded half away from
// zero, also of one that falls in no bin.
struct FWQuantityChartPoints {
  std::vector<double> primary, secondary;
  std::vector<std::string> labels;
  double maximum = 0;
};
FWQuantityChartPoints FWQuantityChartPointsForDay(double dayStart, double dayEnd,
                                                  const std::vector<platform::health::FIUIQuantityInfo>& values,
                                                  const std::vector<FWActivityChartWorkout>& workouts);

// One key-and-value row of page two. Its frame spans page one; its labels stand on page two.
class FWPairedLabels : public platform::ui::UIView {
 public:
  FWPairedLabels();
  std::string className() const override { return "FWPairedLabels"; }
  platform::ui::UILabel& keyLabel() { return *keyLabel_; }
  platform::ui::UILabel& valueLabel() { return *valueLabel_; }
  const platform::ui::UILabel& keyLabel() const { return *keyLabel_; }
  const platform::ui::UILabel& valueLabel() const { return *valueLabel_; }
  platform::ui::UIView& topDivider() { return *topDivider_; }
  // Set by the cell: in a right-to-left layout page two is the left half.
  void setRightToLeft(bool rightToLeft);
  void layoutSubviews() override;

 private:
  bool rightToLeft_ = false;
  std::shared_ptr<platform::ui::UILabel> keyLabel_, valueLabel_;
  std::shared_ptr<platform::ui::UIView> topDivider_;
};

class ChartDetailCell : public platform::ui::UIView, public platform::ui::UIScrollViewDelegate {
 public:
  // The day shown, from its start to the next day's start; `ring`: 0 move, 1 exercise,
  // 2 stand (the colours).
  ChartDetailCell(double dayStart, double dayEnd, int ring);
  ~ChartDetailCell() override;
  std::string className() const override { return "ChartDetailCell"; }
  double date() const { return date_; }
  double dayEnd() const { return dayEnd_; }
  void addChart(std::shared_ptr<platform::ui::UIView> chart);
  void addChartLabelWithUnit(const std::string& unit);
  void setTitle(const std::string& title, const std::vector<std::string>& keys);
  void setTitleForValueRow(const std::string& key, std::size_t row);
  void setSubtitle(const std::string& subtitle);
  void setValueText(const std::string& value, std::size_t row);
  void setPercentageOfRingIcon(double percent);
  double percentageOfRingIcon() const { return ringPercent_; }
  platform::ui::CGSize sizeThatFits(platform::ui::CGSize size) const override;
  void layoutSubviews() override;
  void scrollViewDidEndDecelerating(platform::ui::UIScrollView&) override { updatePageControl(); }
  void updatePageControl();
  // The layout direction of the interface (the cell's own, when forced).
  bool isRightToLeft() const;

  platform::ui::UIScrollView& pager() { return *scrollview_; }
  const platform::ui::UIPageControl& pageControl() const { return *pageControl_; }
  const platform::ui::UILabel& titleLabel() const { return *title_; }
  const platform::ui::UILabel& subtitleLabel() const { return *value_; }
  const platform::ui::UILabel* chartLabel() const { return chartLabel_.get(); }
  const FWPairedLabels& row(std::size_t i) const { return *rowLabels_.at(i); }
  // "Move 250/400 kcal; Active Calories 250 kcal, Total Calories 1,950 kcal; scale 80 kcal; page 1"
  std::string description() const;

 protected:
  void setChartLabelText(const std::string& text);
  static std::string formatNumber(double value, int decimals);

 private:
  class RingIcon;
  double date_, dayEnd_;
  std::shared_ptr<platform::ui::UILabel> title_, value_, chartLabel_;
  std::vector<std::shared_ptr<FWPairedLabels>> rowLabels_;
  std::shared_ptr<RingIcon> ringIconView_;
  std::shared_ptr<platform::ui::UIScrollView> scrollview_;
  std::shared_ptr<platform::ui::UIPageControl> pageControl_;
  std::shared_ptr<platform::ui::UIView> chart_;
  bool shouldScrollToFirstPage_ = true;
  double ringPercent_ = 0;
  std::uint64_t foregroundToken_ = 0;
};

class MoveChartDetailCell : public ChartDetailCell {
 public:
  MoveChartDetailCell(double dayStart, double dayEnd);
  ~MoveChartDetailCell() override;
  std::string className() const override { return "MoveChartDetailCell"; }
  // Kilocalories; the completion as a fraction of the goal.
  void setActiveEnergy(double active, double goal, double percent);
  void setBmrkCalPerSecond(double rate);
  std::optional<double> bmrkCalPerSecond() const { return rate_; }
  void setBasalEnergy(double kcal);
  std::optional<double> basalEnergy() const { return basal_; }
  void invalidateBMRTimer();
  bool isCountingBasalEnergy() const { return timer_ != nullptr; }
  void onTick();
  void setChartData(const std::vector<platform::health::FIUIQuantityInfo>& values, const std::vector<FWActivityChartWorkout>& workouts);
  const std::shared_ptr<platform::fitnessui::FIUIChartView>& chart() const { return chart_; }

 private:
  void createTimerAndSetBasalEnergyIfToday();
  void updateTotalEnergy();
  bool isToday() const;
  std::shared_ptr<platform::fitnessui::FIUIChartView> chart_;
  std::optional<double> active_, basal_, rate_;
  std::shared_ptr<platform::dispatch::TimerSource> timer_;
  std::uint64_t timeChangeToken_ = 0;
};

class ExerciseChartDetailCell : public ChartDetailCell {
 public:
  ExerciseChartDetailCell(double dayStart, double dayEnd);
  std::string className() const override { return "ExerciseChartDetailCell"; }
  void setBriskMinutes(double minutes, double goal, double percent);
  void setActiveMinutes(std::int64_t minutes);
  void setChartData(const std::vector<platform::health::FIUIQuantityInfo>& values, const std::vector<FWActivityChartWorkout>& workouts);
  const std::shared_ptr<platform::fitnessui::FIUIChartView>& chart() const { return chart_; }

 private:
  std::shared_ptr<platform::fitnessui::FIUIChartView> chart_;
};

class StandChartDetailCell : public ChartDetailCell {
 public:
  StandChartDetailCell(double dayStart, double dayEnd, bool wheelchairUser);
  std::string className() const override { return "StandChartDetailCell"; }
  void setWheelchairUser(bool wheelchairUser);
  void setActive(double hours, double goal, double percent);
  // The hours of the day: 1 stood, 0 idle, below 0 nothing recorded.
  void setTotalIdleHours(std::int64_t idle, const std::vector<int>& stand);
  void layoutSubviews() override;
  const std::shared_ptr<platform::fitnessui::FIUIChartView>& chart() const { return chart_; }

 private:
  std::shared_ptr<platform::fitnessui::FIUIChartView> chart_;
};

// The texts of the day page's cells.
std::string FWDayLocalized(const std::string& key);

}  // namespace fitness
