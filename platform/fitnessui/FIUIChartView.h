// The fitness UI library's day views: a chart of hourly bars in a metric's colour over a time
// axis (12 AM, 6 AM, 12 PM, 6 PM), drawn by the chart engine, and a row of award badges drawn
// with cairo by their shape (circle, hexagon, octagon, shield) with their titles.
//
// Contract:
// - A chart's bars scale to its largest value, of either series; a value that is not a
//   positive number draws no bar. A stand chart draws a bar of one height for every hour
//   stood. The axis marks the day's quarters whatever the number of bars.
// - Drawing keeps no state and never changes the context's state for the caller.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/health/FIUIModel.h"
#include "platform/ui/View.h"

namespace platform::fitnessui {

namespace ui = platform::ui;
namespace health = platform::health;

class FIUIChartView : public ui::UIView {
 public:
  enum class Kind { Move, Exercise, Stand };
  explicit FIUIChartView(Kind kind) : kind_(kind) {}
  std::string className() const override { return "FIUIChartView"; }
  void setValues(std::vector<double> values) { values_ = std::move(values); }
  const std::vector<double>& values() const { return values_; }
  // Bars of a second series, drawn grey (the time inside workouts), with a label above the
  // bar of the same index where one is given; as many as the first series.
  void setSecondaryValues(std::vector<double> values, std::vector<std::string> labels) {
    secondary_ = std::move(values);
    labels_ = std::move(labels);
  }
  const std::vector<double>& secondaryValues() const { return secondary_; }
  const std::vector<std::string>& labels() const { return labels_; }
  void drawRect(ui::CGContext& ctx, const ui::CGRect& rect) override;

 private:
  Kind kind_;
  std::vector<double> values_, secondary_;
  std::vector<std::string> labels_;
};

class FIUIBadgesView : public ui::UIView {
 public:
  std::string className() const override { return "FIUIBadgesView"; }
  void setBadges(std::vector<health::FIUIBadge> badges) { badges_ = std::move(badges); }
  const std::vector<health::FIUIBadge>& badges() const { return badges_; }
  // Where a badge is drawn, and the badge at a point of the view.
  static ui::CGRect frameOfBadgeAt(std::size_t index);
  std::optional<std::size_t> indexOfBadgeAtPoint(ui::CGPoint p) const;
  void drawRect(ui::CGContext& ctx, const ui::CGRect& rect) override;
  std::string visibleText() const override;

 private:
  std::vector<health::FIUIBadge> badges_;
};

}  // namespace platform::fitnessui
