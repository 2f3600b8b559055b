/*
 * Adds script verbs that drive and read the interactive chart of the detail on screen. A verb
 * finds the chart afresh through openChart, so a chart opened or replaced between steps is picked
 * up and no pointer outlives its step. Verbs that act go through the driver, finish the
 * transitions and report as a StepResult whether the action took effect. The printing verb only
 * reads the present state, so a script waits with awaitichart before it relies on the printed
 * points.
 */
#include "apps/Viduva/run/QMInteractiveChartScriptVerbs.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "apps/Viduva/InteractiveCharts/QMInteractiveChartActivityController.h"
#include "apps/Viduva/InteractiveCharts/QMInteractiveChartSpecialCharts.h"
#include "apps/Viduva/Models/QMChartDataCacheController.h"
#include "apps/Viduva/ViewControllers/Calendar/QMTodayMonthViewController.h"
#include "platform/base/Value.h"
#include "apps/Viduva/ViewControllers/Today/QMTodayViewController.h"
#include "apps/Viduva/app/QMScreens.h"
#include "platform/ui/UIFeedbackGenerator.h"
#include "platform/ui/testing/Runner.h"

namespace viduva {

namespace ui = platform::ui;
using ui::testing::StepResult;

namespace {

// The position is the chart's scope number, 0 for year up to 4 for hour. Both the printing and the
// lookup by name index this array, so its order must match timeScope(); the month cache below is
// asked for with the same 1.
const char* const kScopeNames[] = {"year", "month", "week", "day", "hour"};

// Null when no detail is current or the detail has no chart, so callers test the result before
// use.
std::shared_ptr<QMInteractiveChartViewController> openChart() {
  auto detail = QMDisplayTypeDetailStandIn::current();
  return detail ? detail->chart() : nullptr;
}

// Builds one line with " | " between its parts. Optional parts are left out rather than printed
// empty, so a script should look for their labels ("y:", "strip:", "legend:", "rings:") and not
// count separators.
std::string describe(QMInteractiveChartViewController& chart) {
  const auto& graph = chart.graphView();
  std::size_t points = 0;
  // Sums the visible points over the series of all stacks. Before the graph exists the count stays
  // 0 and the axis part is dropped.
  if (graph)
    for (const auto& stack : graph->stacks())
      for (const auto& s : stack) points += s->visiblePoints().size();
  const auto scope = chart.timeScope();
  std::string text = chart.selectedSeriesText() + " | " + (scope >= 0 && scope < 5 ? kScopeNames[scope] : "?") + " | " +
                     chart.currentTimeView()->currentTimeString() + " | previous " +
                     (chart.currentTimeView()->previousEnabled() ? "on" : "off") + ", next " +
                     (chart.currentTimeView()->nextEnabled() ? "on" : "off") + " | " + std::to_string(points) + " points";
  if (graph && !graph->stacks().empty()) {
    std::string axis;
    // Only the first stack's labels are printed, even when the chart has several stacks.
    for (const auto& label : graph->yAxisLabelsForStack(0)) axis += (axis.empty() ? "" : " · ") + label;
    text += " | y: " + axis;
  }
  if (!chart.currentValueView()->isHidden()) text += " | strip: " + chart.currentValueView()->text();
  // The cast gives null for other chart kinds, which then print neither legend nor rings.
  if (auto* activity = dynamic_cast<QMInteractiveChartActivityController*>(&chart)) {
    std::string legend;
    // An empty legend line becomes "-", so the later lines keep their place in the list.
    for (const auto& line : activity->legendTexts()) legend += (legend.empty() ? "" : " · ") + (line.empty() ? "-" : line);
    text += " | legend: " + legend;
    std::string rings;
    for (const auto& ring : activity->dayRings()) {
      if (ring->isHidden()) continue;
      static const char* const kBands[] = {"move", "exercise", "stand"};
      const auto p = ring->percentage();
      char value[32];
      // The percentage is a fraction: 0.756 prints as "76%" and 1.5 as "150%". A ring without a
      // value is printed as "empty" further down, which keeps it apart from a real 0%.
      std::snprintf(value, sizeof value, "%.0f%%", p ? *p * 100 : 0.0);
      // Ring types count from 1 and repeat in threes: type 2 gives index 1, "exercise", and type 4
      // gives index 0, "move" again.
      rings += std::string(rings.empty() ? "" : " · ") + kBands[(ring->type() - 1) % 3] + " " +
               (p ? value : "empty") + " " + std::to_string(static_cast<int>(ring->frame().size.width)) + "x" +
               std::to_string(static_cast<int>(ring->frame().size.height));
    }
    if (!rings.empty()) text += " | rings: " + rings;
  }
  return text;
}

}  // namespace

void registerInteractiveChartScriptVerbs() {
  ui::testing::addScriptVerb("awaitichart", [](ui::testing::AppDriver& driver, const std::vector<std::string>& args) {
    const double seconds = args.empty() ? 60 : std::atof(args[0].c_str());
    // A fling carries on frame by frame: its frames come as the clock moves.
    for (int frame = 0; frame < 60 * 30; ++frame) {
      // At most 1800 frames of 1/60 s, so a fling gets up to 30 s of the driver's clock, on top of
      // the seconds allowed for the data below. The loop ends at once when nothing is
      // decelerating.
      auto chart = openChart();
      if (!chart || !chart->graphView() || !chart->graphView()->isScrollViewDecelerating()) break;
      driver.advance(1.0 / 60);
    }
    const bool ok = driver.runUntil(
        [] {
          // Looked up on every poll, so a chart that opens during the wait still counts.
          auto chart = openChart();
          return chart && chart->dataSettled();
        },
        seconds);
    driver.finishTransitions();
    return StepResult{ok, ok ? "awaitichart: the chart shows its range" : "awaitichart: the chart did not settle"};
  });
  ui::testing::addScriptVerb("ichart", [](ui::testing::AppDriver&, const std::vector<std::string>&) {
    auto chart = openChart();
    if (!chart) return StepResult{false, "ichart: no chart is open"};
    return StepResult{true, "ichart " + describe(*chart)};
  });
  ui::testing::addScriptVerb("ichartscope", [](ui::testing::AppDriver& driver, const std::vector<std::string>& args) {
    auto chart = openChart();
    if (!chart || args.empty()) return StepResult{false, "ichartscope NAME: no chart is open"};
    // An unknown name leaves -1, which is then searched for among the scopes this chart offers,
    // like a known scope that the chart lacks.
    std::int64_t scope = -1;
    for (std::int64_t i = 0; i < 5; ++i)
      if (args[0] == kScopeNames[i]) scope = i;
    const auto& scopes = chart->availableTimeScopes();
    auto found = std::find(scopes.begin(), scopes.end(), scope);
    auto bar = std::dynamic_pointer_cast<QMTimeScopeControlBar>(chart->timeScopeControl());
    if (found == scopes.end() || !bar) return StepResult{false, "ichartscope: the chart offers no " + args[0]};
    // A touch on that segment, as the user's finger.
    const auto& segments = bar->segments();
    // The segments share the width equally. With 5 scopes over 300 points w is 60, and the third
    // scope (index 2) is tapped at x = 60 * 2 + 30 = 150, its middle.
    const double w = segments->bounds().size.width / static_cast<double>(scopes.size());
    const auto index = static_cast<double>(found - scopes.begin());
    const CGPoint at = segments->convertPointToView({w * index + w / 2, segments->bounds().size.height / 2}, nullptr);
    const bool ok = driver.tapAt(at);
    driver.finishTransitions();
    // A delivered tap is not enough: the chart must also report the scope asked for.
    return StepResult{ok && chart->timeScope() == scope, "ichartscope " + args[0] + (chart->timeScope() == scope ? "" : ": not taken")};
  });
  ui::testing::addScriptVerb("ichartpress", [](ui::testing::AppDriver& driver, const std::vector<std::string>& args) {
    auto chart = openChart();
    if (!chart || !chart->graphView() || args.empty()) return StepResult{false, "ichartpress FX [FX2]: no chart is open"};
    auto& graph = *chart->graphView();
    std::size_t stack = 0;
    const auto at = args[0].find('@');
    // "0.25@1" means a quarter across stack 1: atoi reads what follows the "@", while atof below
    // stops at it and yields 0.25.
    if (at != std::string::npos) stack = static_cast<std::size_t>(std::atoi(args[0].c_str() + at + 1));
    const CGRect plot = graph.plotRectForStack(stack);
    // Maps a fraction of the plot's width to a point at half its height. A plot starting at x = 40
    // and 300 wide puts 0.5 at x = 190.
    auto point = [&](double fx) {
      return graph.convertPointToView({plot.origin.x + plot.size.width * fx, plot.origin.y + plot.size.height / 2}, nullptr);
    };
    const CGPoint from = point(std::atof(args[0].c_str()));
    const CGPoint to = args.size() > 1 ? point(std::atof(args[1].c_str())) : from;
    // The record keeps growing across steps, so the count before the press is subtracted to report
    // only this press's haptics.
    const std::size_t hapticsBefore = ui::UIFeedbackRecord::impacts().size();
    // Static, so time stamps keep rising from one press to the next. A press spans 0.9 s and
    // starts 10 s after the previous one, so two presses never overlap in time.
    static double touchTime = 1e6;
    touchTime += 10;
    std::vector<ui::UITouch> touches{{ui::UITouchPhase::Began, from, 1, touchTime, nullptr}};
    driver.advance(0.6);  // the finger rests before it moves
    touches.push_back({ui::UITouchPhase::Moved, from, 1, touchTime + 0.6, nullptr});
    // Four even steps, taken only when a second position is given. From x = 100 to 200 they land
    // on 125, 150, 175 and 200, at 0.65 to 0.8 s after the touch began and so before the lift at
    // 0.9 s.
    for (int i = 1; i <= 4 && args.size() > 1; ++i)
      touches.push_back({ui::UITouchPhase::Moved, {from.x + (to.x - from.x) * i / 4, from.y}, 1, touchTime + 0.6 + 0.05 * i, nullptr});
    touches.push_back({ui::UITouchPhase::Ended, to, 1, touchTime + 0.9, nullptr});
    // The touches are gathered first and delivered in one call, so the pace of the gesture lies in
    // their time stamps.
    driver.window()->sendTouchSequence(touches);
    driver.runUntilIdle();
    driver.finishTransitions();
    if (!chart->annotationShown())
      return StepResult{false, std::string("ichartpress: nothing was selected there (") +
                                   (graph.selection() ? "a selection without items" : "no point there") + ")"};
    std::string text = "ichartpress: " + chart->annotationView()->summary() + " | " +
                       std::to_string(chart->annotationExtensions().size()) + " extension line(s), " +
                       std::to_string(ui::UIFeedbackRecord::impacts().size() - hapticsBefore) + " haptic(s)";
    return StepResult{true, text};
  });
  // The Health Data row of a type, scrolled into view and tapped.
  ui::testing::addScriptVerb("datarow", [](ui::testing::AppDriver& driver, const std::vector<std::string>& args) {
    auto screen = QMStoredTypesViewController::current();
    if (!screen || args.empty()) return StepResult{false, "datarow ID: the Health Data tab has not been shown"};
    auto& table = screen->tableView();
    const std::string id = "data-row-" + args[0];
    // A table holds cells only for rows near the visible area, so each row is scrolled in and laid
    // out before its cell's identifier is compared.
    for (long row = 0; row < table.numberOfRowsInSection(0); ++row) {
      table.scrollToRowAtIndexPath({0, row}, ui::UITableViewScrollPosition::Top, false);
      table.layoutIfNeeded();
      if (auto cell = table.cellForRowAtIndexPath({0, row}); cell && cell->accessibilityIdentifier() == id) {
        // The row's selection, as the table makes it from a tap.
        screen->tableViewDidSelectRowAtIndexPath(table, {0, row});
        driver.finishTransitions();
        return StepResult{true, "datarow " + args[0]};
      }
    }
    return StepResult{false, "datarow: no row " + id};
  });
  ui::testing::addScriptVerb("ichartcalendar", [](ui::testing::AppDriver& driver, const std::vector<std::string>&) {
    auto chart = openChart();
    if (!chart) return StepResult{false, "ichartcalendar: no chart is open"};
    if (!driver.tap("id:chart-date")) return StepResult{false, "ichartcalendar: the date text cannot be tapped"};
    driver.finishTransitions();
    // The calendar's marks read the month-scope cache; let its blocks arrive, then draw again.
    if (auto type = chart->calendarQueryDisplayType()) {
      auto cache = chart->profile()->dataCacheController().interactiveChartsCacheForDisplayType(*type, 1);
      const double t = platform::Date::now().unixTime();
      // Waits until the blocks of the last 62 days are complete. The result is not checked: after
      // 30 s the verb goes on and counts the marks that are there.
      driver.runUntil([&] { return cache->pointsInRange(t - 62 * 86400, t, 1).complete; }, 30);
    }
    auto month = QMTodayMonthViewController::current();
    if (!month) return StepResult{false, "ichartcalendar: no calendar opened"};
    month->view()->layoutIfNeeded();
    // The rows were asked when the calendar appeared, maybe before the cache held the
    // blocks: ask the rows in view again now.
    for (const auto& row : month->calendarScrollViewController().weekViews()) row->accessoryContentsFetched = false;
    month->calendarScrollViewController().updateVisibleAccessoryViews();
    const std::size_t marks = month->markedDays();
    return StepResult{true, "ichartcalendar: the calendar marks " + std::to_string(marks) + " day(s) with samples in the weeks shown"};
  });
}

}  // namespace viduva
