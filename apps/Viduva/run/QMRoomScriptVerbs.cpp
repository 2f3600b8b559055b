/*
 * Adds script verbs for the heart room, its session list and the sleep room. A verb takes the
 * current controller from its class, calls it directly and turns the outcome into a StepResult,
 * failing when that screen is absent. Waiting verbs poll through the driver until queries and
 * charts have settled, while printing verbs read the state as it is, so a script waits first and
 * prints afterwards. Verbs that change a scope or open a page finish the transitions before they
 * return.
 */
#include "apps/Viduva/run/QMRoomScriptVerbs.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "apps/Viduva/ViewControllers/RaveruRata/QMHeartRateSessionListViewController.h"
#include "apps/Viduva/ViewControllers/RaveruRata/QMHeartRoomViewController.h"
#include "apps/Viduva/app/QMAppDelegate.h"
#include "apps/Viduva/ViewControllers/RaveruRata/QMSleepRoomViewController.h"
#include "platform/ui/testing/Runner.h"

namespace viduva {

namespace ui = platform::ui;
using ui::testing::StepResult;

namespace {

// The position is the scope number that the charts take and report, so the order matters to
// scopeNamed and scopeName alike.
const char* const kScopes[] = {"year", "month", "week", "day", "hour"};

// Reads the argument at the given position, or takes the fallback when there are too few. Text
// that is no number reads as 0 through atof, not as the fallback.
double roomSeconds(const std::vector<std::string>& args, std::size_t at, double fallback) {
  return args.size() > at ? std::atof(args[at].c_str()) : fallback;
}

// Puts " | " between lines, so "a" and "b" give "a | b"; an empty list gives an empty string.
std::string roomJoined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += (out.empty() ? "" : " | ") + l;
  return out;
}

// The match is exact and case sensitive. An unknown name gives -1, which callers refuse before
// they touch the chart.
std::int64_t scopeNamed(const std::string& name) {
  for (std::int64_t i = 0; i < 5; ++i)
    if (name == kScopes[i]) return i;
  return -1;
}

// The reverse of scopeNamed; a number outside 0 to 4 prints as "?" instead of reading past the
// array.
std::string scopeName(std::int64_t s) { return s >= 0 && s < 5 ? kScopes[s] : "?"; }

// Prints start and end as whole numbers with the fraction cut off, so 1000.9 shows as 1000.
std::string span(const platform::healthui::SMDateSpan& s) {
  return std::to_string(static_cast<long long>(s.start)) + " " + std::to_string(static_cast<long long>(s.end));
}

}  // namespace

void registerRoomScriptVerbs() {
  ui::testing::addScriptVerb("datatabroot", [](ui::testing::AppDriver& driver, const std::vector<std::string>&) {
    // A relaunch may have restored a page deep in the tab; the rooms start from its tiles.
    auto app = QMAppDelegate::shared();
    auto tabs = app ? app->tabBarController() : nullptr;
    // The cast also gives null when the selected tab is not a navigation controller, and the step
    // then fails instead of popping.
    auto* nav = tabs ? dynamic_cast<ui::UINavigationController*>(tabs->selectedViewController()) : nullptr;
    if (!nav) return StepResult{false, "datatabroot: no tab with pages is shown"};
    // Popped without animation.
    nav->popToRootViewControllerAnimated(false);
    driver.finishTransitions();
    return StepResult{true, "datatabroot"};
  });
  ui::testing::addScriptVerb("awaitheartroom", [](ui::testing::AppDriver& driver, const std::vector<std::string>& args) {
    const bool ok = driver.runUntil(
        [] {
          auto room = QMHeartRoomViewController::currentRoom();
          // Before the first query both counts are 0 and therefore equal, so the test for more
          // than 0 keeps the wait from ending too early. After that, the answers must have caught
          // up with the queries started, no overlay may be pending, and the chart's own data must
          // have settled.
          return room && room->queriesAnswered() > 0 && room->queriesAnswered() == room->queriesStarted() &&
                 !room->overlayPending() &&
                 room->chart() && room->chart()->dataSettled();
        },
        roomSeconds(args, 0, 60));
    driver.finishTransitions();
    return StepResult{ok, ok ? "awaitheartroom: the contexts show their ranges" : "awaitheartroom: the room did not settle"};
  });
  ui::testing::addScriptVerb("heartroom", [](ui::testing::AppDriver&, const std::vector<std::string>&) {
    auto room = QMHeartRoomViewController::currentRoom();
    if (!room) return StepResult{false, "heartroom: the heart room has not been shown"};
    return StepResult{true, "heartroom " + scopeName(room->currentHeartChartTimeScope()) + " " +
                                span(room->currentHeartChartDateInterval()) + ": " + roomJoined(room->contextLines())};
  });
  ui::testing::addScriptVerb("heartscope", [](ui::testing::AppDriver& driver, const std::vector<std::string>& args) {
    auto room = QMHeartRoomViewController::currentRoom();
    // A missing argument becomes -1 as well, so it takes the same refusal as an unknown name.
    const std::int64_t scope = args.empty() ? -1 : scopeNamed(args[0]);
    if (!room || !room->chart() || scope < 0) return StepResult{false, "heartscope: no heart room, or no such scope"};
    // Set on the chart itself, without a touch on the scope control. The step's text repeats the
    // scope asked for; heartroom prints the one the room reports.
    room->chart()->selectTimeScope(scope);
    driver.finishTransitions();
    return StepResult{true, "heartscope " + args[0]};
  });
  ui::testing::addScriptVerb("heartcontext", [](ui::testing::AppDriver& driver, const std::vector<std::string>& args) {
    auto room = QMHeartRoomViewController::currentRoom();
    if (!room || args.empty()) return StepResult{false, "heartcontext: no heart room"};
    // Calls the room's selection handler directly, in place of a tap on the context. The index is
    // the number as written, with no offset applied.
    room->contextViewDidSelectItemAtIndex(static_cast<std::size_t>(std::atol(args[0].c_str())));
    driver.finishTransitions();
    return StepResult{true, "heartcontext " + args[0] + ": the chart overlays context " +
                                std::to_string(room->chart()->overlayContext())};
  });
  ui::testing::addScriptVerb("heartoverlay", [](ui::testing::AppDriver&, const std::vector<std::string>&) {
    auto room = QMHeartRoomViewController::currentRoom();
    if (!room || !room->chart()) return StepResult{false, "heartoverlay: no heart room"};
    auto chart = room->chart();
    // Stays empty unless the overlay is a distribution with a display type and the graph exists;
    // the session bands are reported either way.
    std::string drawn;
    // The context's own ranges: their number and span over what is in view.
    if (chart->overlayIsDistribution() && chart->overlayDisplayType() && chart->graphView()) {
      std::size_t count = 0;
      double low = 0, high = 0;
      for (const auto& stack : chart->graphView()->stacks())
        for (const auto& series : stack) {
          // The graph may hold other series too, so only those of the overlay's own type are
          // measured.
          if (series->displayType().identifier != chart->overlayDisplayType()->identifier) continue;
          for (const auto& p : series->visiblePoints()) {
            // A point lacking either bound is no range: it is neither measured nor counted.
            if (!p.minY || !p.maxY) continue;
            // While count is 0 the first range seeds both bounds, since starting from 0 would pin
            // the low end there. This is why count is raised only after both lines. Ranges 60–80
            // and 55–70 end as low 55, high 80, count 2.
            low = count ? std::min(low, *p.minY) : *p.minY;
            high = count ? std::max(high, *p.maxY) : *p.maxY;
            ++count;
          }
        }
      // With no range found it says "0 range(s)" and leaves out the span. The bounds lose their
      // fraction, so 61.8 prints as 61.
      drawn = ", drawn as " + std::to_string(count) + " range(s)" +
              (count ? " " + std::to_string(static_cast<int>(low)) + "–" + std::to_string(static_cast<int>(high)) + " BPM" : "");
    }
    return StepResult{true, "heartoverlay: context " + std::to_string(chart->overlayContext()) + " with " +
                                std::to_string(chart->overlayPeriods().size()) + " session band(s) on the chart" + drawn};
  });
  ui::testing::addScriptVerb("heartinfo", [](ui::testing::AppDriver& driver, const std::vector<std::string>& args) {
    auto room = QMHeartRoomViewController::currentRoom();
    if (!room || args.empty()) return StepResult{false, "heartinfo: no heart room"};
    // The handler returns the page it opened; null means that nothing opened, and the step fails.
    auto pushed = room->contextViewDidTapOnInfoButtonAtIndex(static_cast<std::size_t>(std::atol(args[0].c_str())));
    driver.finishTransitions();
    return StepResult{pushed != nullptr, pushed ? "heartinfo: opened " + pushed->title() : "heartinfo: nothing opened"};
  });
  ui::testing::addScriptVerb("awaitsessions", [](ui::testing::AppDriver& driver, const std::vector<std::string>& args) {
    const bool ok = driver.runUntil(
        [] {
          auto list = QMHeartRateSessionListViewController::current();
          // No active queries is not enough by itself, as that can also hold before the sessions
          // have come back. Both conditions together mean that the list is known and its data has
          // been answered.
          return list && list->sessionsReturned() && list->activeDataQueries() == 0;
        },
        roomSeconds(args, 0, 60));
    driver.finishTransitions();
    return StepResult{ok, ok ? "awaitsessions: every session shows its range" : "awaitsessions: the list did not settle"};
  });
  ui::testing::addScriptVerb("sessionlines", [](ui::testing::AppDriver&, const std::vector<std::string>&) {
    auto list = QMHeartRateSessionListViewController::current();
    if (!list) return StepResult{false, "sessionlines: no session list has been shown"};
    // An empty list prints "none" and still succeeds; only a list that was never shown is a
    // failure.
    return StepResult{true, "sessionlines " + list->title() + " (" + span(list->dateInterval()) + "): " +
                                (list->sessions().empty() ? std::string("none") : roomJoined(list->sessionLines()))};
  });
  ui::testing::addScriptVerb("opensession", [](ui::testing::AppDriver& driver, const std::vector<std::string>& args) {
    auto list = QMHeartRateSessionListViewController::current();
    if (!list || args.empty()) return StepResult{false, "opensession: no session list"};
    // A null result is reported as "no such session" and fails the step.
    auto pushed = list->pushControllerForSession(static_cast<std::size_t>(std::atol(args[0].c_str())));
    driver.finishTransitions();
    return StepResult{pushed != nullptr, pushed ? "opensession: " + pushed->title() : "opensession: no such session"};
  });
  ui::testing::addScriptVerb("awaitsleeproom", [](ui::testing::AppDriver& driver, const std::vector<std::string>& args) {
    const bool ok = driver.runUntil(
        [] {
          auto room = QMSleepRoomViewController::current();
          // The chart and the night detail settle separately, so the wait needs both.
          return room && room->chart() && room->chart()->dataSettled() && room->detailSettled();
        },
        roomSeconds(args, 0, 60));
    driver.finishTransitions();
    return StepResult{ok, ok ? "awaitsleeproom: the chart and the nights have settled" : "awaitsleeproom: the room did not settle"};
  });
  ui::testing::addScriptVerb("sleeproom", [](ui::testing::AppDriver&, const std::vector<std::string>&) {
    auto room = QMSleepRoomViewController::current();
    if (!room) return StepResult{false, "sleeproom: the sleep room has not been shown"};
    const auto& state = room->state();
    // The scope and range come from the room's state, while the date text and series text come
    // from its chart. A range not yet set prints as "-".
    std::string text = "sleeproom " + scopeName(state.timeScope()) + " " +
                       (state.visibleRange() ? span(*state.visibleRange()) : std::string("-")) + ": " +
                       room->chart()->currentTimeView()->currentTimeString() + " | " + room->chart()->selectedSeriesText();
    if (!room->chart()->currentValueView()->isHidden()) text += " | strip: " + room->chart()->currentValueView()->text();
    // The night detail is optional, and its absence is spelled out so that the output tells it
    // from an empty summary.
    text += room->detailView() ? " | nights: " + room->detailView()->summary() : std::string(" | no night detail");
    return StepResult{true, text};
  });
  ui::testing::addScriptVerb("sleepscope", [](ui::testing::AppDriver& driver, const std::vector<std::string>& args) {
    auto room = QMSleepRoomViewController::current();
    // Same rule as in heartscope: a missing or unknown name ends as -1 and is refused before the
    // chart is changed.
    const std::int64_t scope = args.empty() ? -1 : scopeNamed(args[0]);
    if (!room || !room->chart() || scope < 0) return StepResult{false, "sleepscope: no sleep room, or no such scope"};
    room->chart()->selectTimeScope(scope);
    driver.finishTransitions();
    return StepResult{true, "sleepscope " + args[0]};
  });
}

}  // namespace viduva
