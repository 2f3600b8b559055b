/*
 * Adds two runner verbs: one runs a named test of the app, the other drives the chart experiments
 * list, its activity query tool and the single experiment screens. Each acts on the shared app
 * delegate, lets the driver run the app until the outcome can be read, and returns a StepResult
 * whose text carries what was found. The list is remembered between steps by a weak pointer, so
 * the activity and update forms need an earlier step that showed it. Events and logged lines pile
 * up over a run, so a step looks only past the length it noted before acting.
 */
#include "apps/Viduva/run/QMTestingScriptVerbs.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "apps/Viduva/InteractiveCharts/QMInteractiveGraphView.h"
#include "apps/Viduva/Models/QMDataProviderValue.h"
#include "apps/Viduva/app/QMAppDelegate.h"
#include "apps/Viduva/app/QMChartExperimentRecordings.h"
#include "apps/Viduva/app/QMChartExperimentScreens.h"
#include "apps/Viduva/app/QMChartExperiments.h"
#include "platform/healthui/SMDateCache.h"
#include "platform/ui/testing/Runner.h"

namespace viduva {

namespace ui = platform::ui;
using ui::testing::StepResult;

namespace {

// A recording's beats as (seconds, beats per minute), its sections run together.
std::vector<std::pair<double, double>> recordingPairs(const char* text) {
  std::vector<std::pair<double, double>> out;
  const auto data = QMBuildHeartSequenceDataFromString(text);
  // The times are copied as each section holds them, with no offset added from one section to the
  // next.
  for (const auto& section : data.sections())
    for (const auto& p : section) out.emplace_back(p.timeInterval, p.beatsPerMinute);
  return out;
}

}  // namespace

void registerTestingScriptVerbs() {
  ui::testing::addScriptVerb("runtest", [](ui::testing::AppDriver& driver, const std::vector<std::string>& args) {
    auto app = QMAppDelegate::shared();
    if (args.empty() || !app) return StepResult{false, "runtest -> NAME [KEY=VALUE...]"};
    platform::Dictionary options;
    for (std::size_t i = 1; i < args.size(); ++i) {
      // Only the first equals sign splits, so note=a=b sets the key note to the text a=b.
      const auto eq = args[i].find('=');
      if (eq == std::string::npos) return StepResult{false, "runtest -> " + args[i] + " is no KEY=VALUE"};
      const std::string value = args[i].substr(eq + 1);
      // Only a value made up wholly of digits becomes an integer: 250 is a number, while -3, 1.5
      // and an empty value stay texts. The unsigned char parameter matters, since isdigit is
      // undefined for negative char values.
      const bool digits = !value.empty() && std::all_of(value.begin(), value.end(), [](unsigned char c) { return std::isdigit(c); });
      options.set(args[i].substr(0, eq),
                  digits ? platform::Value(static_cast<std::int64_t>(std::atoll(value.c_str()))) : platform::Value(value));
    }
    // Noted before the test is scheduled, so that the events of an earlier run of the same test
    // cannot pass for this one's.
    const std::size_t before = app->testEvents().size();
    if (!app->runTest(args[0], options)) return StepResult{false, "runtest -> " + args[0] + " was not scheduled"};
    // Looks for the exact text "EVENT NAME" among the events added since the count was taken. The
    // list is fetched again on each call because it grows while the driver runs.
    auto happened = [&](const std::string& event) {
      const auto& events = app->testEvents();
      return std::find(events.begin() + static_cast<long>(before), events.end(), event + " " + args[0]) != events.end();
    };
    // A test starts once the app has let its tabs settle, seconds of its own clock with
    // nothing to wait for: its clock goes on to that moment instead of waiting it out. (A
    // test that never starts is then waited for as any other.)
    ui::testing::awaitUntil(driver, [&] { return happened("started"); }, 10, true);
    // This wait alone decides the step; the result of the one for the start is dropped.
    const bool done = ui::testing::awaitUntil(driver, [&] { return happened("finished"); }, 40);
    return StepResult{done, "runtest -> " + (done ? "finished " + args[0] : args[0] + " did not finish")};
  });
  ui::testing::addScriptVerb("experiments", [](ui::testing::AppDriver& driver, const std::vector<std::string>& args) {
    // Outlives the single call so that later steps find the list, yet does not own it: once the
    // screen is released, lock() gives null and those steps report that the list is not shown.
    static std::weak_ptr<QMChartExperimentsViewController> shown;
    auto app = QMAppDelegate::shared();
    if (!app) return StepResult{false, "experiments -> no app"};
    if (!args.empty() && args[0] == "activity") {
      auto screen = shown.lock();
      auto* section = screen ? screen->chartSection() : nullptr;
      if (!section) return StepResult{false, "experiments -> the list is not shown"};
      // The tool is made on first use and then stays with the section, so its logged lines carry
      // over from one activity step to the next.
      if (!section->activityQueryTestController)
        section->activityQueryTestController = std::make_shared<QMActivityQueryTestController>(app->profile());
      auto& tool = *section->activityQueryTestController;
      const std::size_t before = tool.loggedLines().size();
      if (args.size() > 1 && args[1] == "scopes") {
        // The provider loads the scopes on the first ask: asked again until all answer.
        const char* titles[] = {"year", "month", "week", "day"};
        // Declared outside the predicate because the check after the wait reads it: it holds the
        // outcome of the last round asked.
        bool all = false;
        ui::testing::awaitUntil(driver, [&] {
          all = true;
          // The call stands left of && on purpose: with `all` first, one scope that has not loaded
          // would short-circuit the rest, and they would not be asked in that round.
          for (std::int64_t scope = 0; scope < 4; ++scope) all = tool.logDataFromTimeScope(scope, titles[scope]) && all;
          return (all = tool.logDataFromAllTimeScopes() && all);
        }, 20);
        if (!all) return StepResult{false, "experiments -> the activity query's time scopes did not load"};
        std::vector<std::string> counts;
        const auto& lines = tool.loggedLines();
        // Walks from the newest line back to the first one of this step: with `before` at 3 and 8
        // lines, i runs from 7 down to 3. Rounds that did not fully load may have logged counts
        // too, so the five newest are the ones taken.
        for (std::size_t i = lines.size(); i-- > before && counts.size() < 5;) {
          const auto has = lines[i].find(" has ");
          // Inserting at the front restores the logged order while walking backwards, which puts
          // year, month, week and day at 0 to 3 and the all-scopes line at 4. From "activityQuery:
          // year has 12 entries", " has " is found at 19 and " entries" at 26, so two characters
          // from 24 are kept: "12".
          if (has != std::string::npos && lines[i].rfind("activityQuery: ", 0) == 0 && lines[i].find(" entries") != std::string::npos)
            counts.insert(counts.begin(), lines[i].substr(has + 5, lines[i].find(" entries") - has - 5));
        }
        if (counts.size() < 5) return StepResult{false, "experiments -> the activity query's time scopes logged no counts"};
        return StepResult{true, "experiments -> the activity query's scopes hold year " + counts[0] + ", month " + counts[1] +
                                    ", week " + counts[2] + ", day " + counts[3] + " entries, the weeks of 102 to 75 days ago " +
                                    counts[4]};
      }
      if (args.size() > 1 && args[1] == "hours") {
        // Yesterday by hour, built from the raw hourly statistics rather than the provider.
        const double today = platform::healthui::SMCalendar::startOfDay(platform::Date::now().unixTime());
        // The outer optional tells whether the callback has run, the inner one whether it brought
        // a count. The wait needs only the outer one, so an answer without a count ends it at once
        // and is reported as a failure below.
        std::optional<std::optional<std::size_t>> built;
        // The span runs from the start of yesterday to the start of today. The calendar steps back
        // the day, rather than a subtraction of 86400 seconds, because a day with a clock change
        // is not that long.
        tool.logHourlyActivityData(platform::healthui::SMCalendar::addDays(today, -1), today,
                                   [&built](std::optional<std::size_t> n) { built = n; });
        ui::testing::awaitUntil(driver, [&] { return built.has_value(); }, 20);
        if (!built || !*built) return StepResult{false, "experiments -> yesterday's hourly statistics did not answer"};
        return StepResult{true, "experiments -> " + std::to_string(**built) + " hourly summaries built from yesterday's raw statistics"};
      }
      section->activityQueryTest();
      // The provider answers from the store: the first run may log "still loading", its
      // update then logs the hours.
      ui::testing::awaitUntil(driver, [&] {
        // Requires a new line as well as a last line free of "still loading"; without the first
        // condition, the end of an earlier step's log would satisfy the wait at once.
        const auto& lines = tool.loggedLines();
        return lines.size() > before && lines.back().find("still loading") == std::string::npos;
      }, 20);
      std::size_t summaries = 0;
      // Starts at `before` so that summaries logged by earlier steps are not counted again.
      for (std::size_t i = before; i < tool.loggedLines().size(); ++i)
        if (tool.loggedLines()[i].rfind("activityQuery: summary for", 0) == 0) ++summaries;
      return StepResult{true, "experiments -> the activity query logged " + std::to_string(summaries) + " hourly summaries of the day before yesterday"};
    }
    if (!args.empty() && args[0] == "screen") {
      // A chart experiment screen, shown as a caller would: over the tabs.
      const std::string which = args.size() > 1 ? args[1] : "";
      // Whatever is presented over the tabs goes first, and its transition is finished, before
      // another screen is presented from the same controller. That may be the experiments list
      // itself, in which case the activity and update forms need it shown anew.
      if (auto presented = app->tabBarController()->presentedViewController()) app->tabBarController()->dismissViewControllerAnimated(false);
      driver.finishTransitions();
      if (which == "stacked") {
        // A date graph screen of its own, not an interactive chart: its stacks and what
        // each draws over its plot.
        auto stacked = std::make_shared<QMStackedSeriesExperiment>(app->profile());
        app->tabBarController()->presentViewController(stacked, false);
        driver.finishTransitions();
        const auto& graph = stacked->graphView();
        // The null test comes first, so a missing graph skips the wait and gets its own message
        // below. A graph that does not load in time still has its stacks described, but the step
        // fails.
        const bool loaded = graph && ui::testing::awaitUntil(driver, [&] { return graph->seriesLoaded(); }, 20);
        if (!graph) return StepResult{false, "experiments -> the stacked experiment has no graph"};
        std::string stacks, offsets;
        std::size_t points = 0;
        // Builds two comma-separated lists: the series in each stack, and the reference line
        // offsets, which only series of the testing kind have. Two stacks of three series would
        // read "3, 3".
        for (const auto& stack : graph->stacks()) {
          stacks += (stacks.empty() ? "" : ", ") + std::to_string(stack.size());
          for (const auto& s : stack) {
            points += s->visiblePoints().size();
            if (auto testing = std::dynamic_pointer_cast<QMTestingLineSeries>(s))
              offsets += (offsets.empty() ? "" : ", ") + QMValueFormatter::formatNumber(testing->referenceLineOffset, 0);
          }
        }
        return StepResult{loaded, "experiments -> the stacked experiment charts " + std::to_string(graph->stacks().size()) +
                                      " stacks of " + stacks + " sine waves with " + std::to_string(points) +
                                      " points in the last week, reference lines " + offsets + " points in"};
      }
      // Each branch fills the same base pointer, so presenting, settling and reporting are shared
      // below; an unknown name returns before anything new is presented.
      std::shared_ptr<QMChartExperimentChartViewController> chart;
      if (which == "medication")
        chart = std::make_shared<QMChartExperimentsMedicationDosage>(
            "Cetrazine", std::vector<std::string>{"14|10|50", "10|5|100", "5|0|75"}, app->profile(),
            ui::UIColor::systemGreenColor());
      else if (which == "appointments")
        chart = std::make_shared<QMChartExperimentsDoctorAppointments>(
            std::vector<std::string>{"12:9|Dr. Ansel Kerrow", "6:14|Dr. Maive Tollan", "1:11:30|Dr. Ansel Kerrow"}, app->profile(),
            ui::UIColor::systemOrangeColor());
      else if (which == "lines")
        chart = std::make_shared<QMChartExperimentsGoalLineController>(app->profile());
      else if (which == "bars")
        chart = std::make_shared<QMChartExperimentsScalarBarChart>(
            "Sprint Times", "s", std::vector<std::pair<double, double>>{{1, 14.2}, {2, 13.8}, {3, 15.1}, {4, 12.9}, {5, 13.4},
                                                                         {6, 12.6}, {7, 14.8}, {8, 12.1}, {9, 13.0}, {10, 11.8}},
            QMChartExperimentRange{0, 11}, QMChartExperimentRange{0, 6}, QMChartExperimentRange{0, 20},
            ui::UIColor::systemBlueColor(), app->profile());
      else if (which == "tachogram")
        chart = std::make_shared<QMChartExperimentsTachogram>(recordingPairs(kQMIrregularRecordings[0]),
                                                              recordingPairs(kQMRegularRecordings[0]),
                                                              QMChartExperimentRange{0, 30}, app->profile());
      else
        return StepResult{false, "experiments screen -> medication, appointments, lines, bars, tachogram or stacked"};
      app->tabBarController()->presentViewController(chart, false);
      driver.finishTransitions();
      // Scope 1 is the month, by the same numbering as the titles of the activity form. It is
      // chosen once the screen is up and before the wait, so that dataSettled is asked about the
      // month's data.
      chart->selectTimeScope(1);
      driver.finishTransitions();
      const bool settled = ui::testing::awaitUntil(driver, [&] { return chart->dataSettled(); }, 20);
      std::string names;
      for (const auto& s : chart->experimentSeries()) names += (names.empty() ? "" : " and ") + s.displayType->displayName();
      const auto& graph = chart->graphView();
      if (graph && graph->numericXAxis()) {
        // Plain numbers: the range in view and the axis's labels say more than a month would.
        std::string ticks;
        for (const auto& tick : graph->xAxisTicks()) ticks += (ticks.empty() ? "" : " ") + tick.second;
        // Inside this block `shown` is the visible range and hides the weak pointer of the same
        // name.
        const auto& shown = graph->effectiveVisibleRangeActive();
        return StepResult{settled, "experiments -> the " + which + " experiment charts " + names + " with " +
                                       std::to_string(chart->visiblePointCount()) + " points from x " +
                                       QMValueFormatter::formatNumber(shown.start, 0) + " to " +
                                       QMValueFormatter::formatNumber(shown.end, 0) + " (labels " + ticks + ")"};
      }
      return StepResult{settled, "experiments -> the " + which + " experiment charts " + names + " with " +
                                     std::to_string(chart->visiblePointCount()) + " points this month"};
    }
    if (!args.empty() && args[0] == "update") {
      auto screen = shown.lock();
      if (!screen || !screen->chartSection()) return StepResult{false, "experiments -> the list is not shown"};
      // One press without a number; atoi turns a text that is no number into 0, which presses
      // nothing and only reports the present count.
      const int times = args.size() > 1 ? std::atoi(args[1].c_str()) : 1;
      for (int i = 0; i < times; ++i) screen->chartSection()->updateTachogram();
      // One reload serves all the presses, and the driver runs until idle before the sequences are
      // counted.
      screen->tableView().reloadData();
      driver.runUntilIdle();
      return StepResult{true, "experiments -> " + std::to_string(screen->chartSection()->heartbeatSequenceForUpdate()->sequences().size()) +
                                  " sequences on the tachogram"};
    }
    // Reached without arguments, and also with a first argument that none of the forms above took.
    auto screen = std::make_shared<QMChartExperimentsViewController>(app->profile());
    // Only the weak pointer is kept here; after the return the presented navigation controller is
    // what holds the screen.
    shown = screen;
    app->tabBarController()->presentViewController(std::make_shared<ui::UINavigationController>(screen), false);
    driver.finishTransitions();
    return StepResult{true, "experiments -> \"" + screen->title() + "\" with " +
                                std::to_string(screen->chartSection() ? screen->chartSection()->heartbeatSequenceForUpdate()->sequences().size() : 0) +
                                " sequences"};
  });
}

}  // namespace viduva
