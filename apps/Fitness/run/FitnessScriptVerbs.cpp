/*
 * Gives the runner a set of named commands that read or drive the app, reached through
 * FitnessAppDelegate::shared() when a step runs. Each command answers with a StepResult, a success
 * flag and one line of text, for which joinLines flattens lists of lines; the sharing verbs use
 * the same helper. The day verbs that wait look up the app, pager and day again at every poll, so
 * they follow the app as its screens change. The only state kept here between steps is the summary
 * that markday stores and awaitdaychange compares with.
 */
#include "apps/Fitness/run/FitnessScriptVerbs.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "apps/Fitness/app/FitnessAppDelegate.h"
#include "apps/Fitness/core/FitnessConstants.h"
#include "platform/base/UserDefaults.h"
#include "platform/ui/testing/Runner.h"

namespace fitness {

namespace ui = platform::ui;
using ui::testing::StepResult;

namespace {


// Turns YYYY-MM-DD into the day index that the calendar and the palette use. All three numbers
// must be read: "2024-03-05" gives 2024, 3 and 5, while "2024-03" fills only two and gives
// nullopt.
std::optional<std::int64_t> dayOf(const std::string& text) {
  int y = 0, m = 0, d = 0;
  if (std::sscanf(text.c_str(), "%4d-%2d-%2d", &y, &m, &d) != 3) return std::nullopt;
  return FitnessDateCache::indexOfCivil(y, m, d);
}

}  // namespace

// The callbacks run later, when a script reaches their step, so they must not hold references to
// this call's locals or parameters. The outer lambdas capture nothing, except sharepng's, which
// copies the folder. The inner lambdas may capture by reference, because the wait is over before
// the verb returns.
void registerFitnessScriptVerbs(const std::string& snapshotDirectory) {
  ui::testing::addScriptVerb("awaitsetup", [](ui::testing::AppDriver& driver, const std::vector<std::string>& args) {
    // Without an argument the limit is 60 seconds. atof doesn't report errors: text that doesn't
    // start with a number becomes 0.
    const double seconds = args.empty() ? 60 : std::atof(args[0].c_str());
    const bool ok = ui::testing::awaitUntil(driver,
        [] {
          auto app = FitnessAppDelegate::shared();
          // The delegate is tested first because a script step may run before there is one; until
          // then the wait simply goes on.
          return app && app->isSetUp();
        },
        seconds);
    return StepResult{ok, ok ? "awaitsetup: the tabs are up" : "awaitsetup: the app stayed on its intro"};
  });
  // Until the consent's key is with the sync service (its pending mark gone): what is stored.
  ui::testing::addScriptVerb("awaitconsent", [](ui::testing::AppDriver& driver, const std::vector<std::string>& args) {
    const double seconds = args.empty() ? 60 : std::atof(args[0].c_str());
    auto& defaults = platform::UserDefaults::shared();
    // The domain is synchronized at every poll, before the key is read, because the mark is
    // cleared by the sync service and not by this code. A null value means that the mark is gone.
    const bool ok = ui::testing::awaitUntil(driver,
        [&] {
          (void)defaults.synchronize(kFitnessDefaultsDomain);
          return defaults.copyAppValue(kFWDataCollectionSyncPendingKey, kFitnessDefaultsDomain).isNull();
        },
        seconds);
    (void)defaults.synchronize(kFWVeskLifestyleDomain);
    // The consent itself is stored in a different domain from its pending mark, so that domain is
    // synchronized separately before this read.
    const platform::Value stored = defaults.copyAppValue(kFWDataCollectionEnabledKey, kFWVeskLifestyleDomain);
    // Null is kept apart from false: "none" means that no answer was ever found in the domain,
    // "false" that one was stored and it was a refusal.
    const std::string value = stored.isNull() ? "none" : (stored.boolValue() ? "true" : "false");
    return StepResult{ok, ok ? "awaitconsent: " + std::string(kFWDataCollectionEnabledKey) + "=" + value + ", taken by the sync service"
                             : "awaitconsent: the sync service did not take the consent (" + value + " stored)"};
  });
  ui::testing::addScriptVerb("consent", [](ui::testing::AppDriver&, const std::vector<std::string>&) {
    auto app = FitnessAppDelegate::shared();
    if (!app || !app->isSetUp()) return StepResult{false, "consent: the app is not set up"};
    auto& defaults = platform::UserDefaults::shared();
    (void)defaults.synchronize(kFWVeskLifestyleDomain);
    (void)defaults.synchronize(kFitnessDefaultsDomain);
    const platform::Value stored = defaults.copyAppValue(kFWDataCollectionEnabledKey, kFWVeskLifestyleDomain);
    // What counts is that the key is there, not its value: a mark stored as false would still be
    // reported as pending.
    const bool pending = !defaults.copyAppValue(kFWDataCollectionSyncPendingKey, kFitnessDefaultsDomain).isNull();
    return StepResult{true, "consent: " + std::string(kFWDataCollectionEnabledKey) + "=" +
                                (stored.isNull() ? "none" : (stored.boolValue() ? "true" : "false")) + ", " +
                                (pending ? "pending" : "not pending") + ", asked " + std::to_string(app->consentPrompts()) + " time(s)"};
  });
  ui::testing::addScriptVerb("setup", [](ui::testing::AppDriver&, const std::vector<std::string>&) {
    auto app = FitnessAppDelegate::shared();
    if (!app || !app->isSetUp()) return StepResult{false, "setup: the app is not set up"};
    // Reporting the count as well as the path taken lets a script notice tabs that were set up
    // more than once.
    return StepResult{true, "setup: the tabs were set up " + std::to_string(app->setupCount()) + " time(s), " +
                                (app->startedOnIntro() ? "after the intro found a goal" : "at once from the skip flag")};
  });
  ui::testing::addScriptVerb("sharing", [](ui::testing::AppDriver&, const std::vector<std::string>&) {
    auto app = FitnessAppDelegate::shared();
    if (!app || !app->isSetUp()) return StepResult{false, "sharing: the app is not set up"};
    return StepResult{true, "sharing: " + joinLines(app->sharingDescription(), " | ")};
  });
  // Until the sharing tab (its badge and lines) shows TEXT.
  ui::testing::addScriptVerb("awaitsharing", [](ui::testing::AppDriver& driver, const std::vector<std::string>& args) {
    if (args.empty()) return StepResult{false, "awaitsharing TEXT [SECONDS]"};
    const std::string wanted = args[0];
    const double seconds = args.size() > 1 ? std::atof(args[1].c_str()) : 60;
    const bool ok = ui::testing::awaitUntil(
        driver,
        [&] {
          auto app = FitnessAppDelegate::shared();
          // The search runs over the joined text, so TEXT may reach across two lines if it
          // includes the " | " between them. The set-up test comes before the description is asked
          // for.
          return app && app->isSetUp() && joinLines(app->sharingDescription(), " | ").find(wanted) != std::string::npos;
        },
        seconds);
    return StepResult{ok, ok ? "awaitsharing: the sharing tab shows \"" + wanted + "\"" : "awaitsharing: no \"" + wanted + "\" came"};
  });
  // Until N refreshes of the friend list have ended; tells how the last one ended.
  ui::testing::addScriptVerb("awaitfriendrefresh", [](ui::testing::AppDriver& driver, const std::vector<std::string>& args) {
    // N is compared with the manager's own count and no starting value is taken here, so refreshes
    // that ended before this step count too. With no argument, one ended refresh is enough.
    const std::size_t wanted = args.empty() ? 1 : static_cast<std::size_t>(std::atoi(args[0].c_str()));
    const double seconds = args.size() > 1 ? std::atof(args[1].c_str()) : 60;
    const bool ok = ui::testing::awaitUntil(
        driver,
        [&] {
          auto app = FitnessAppDelegate::shared();
          return app && app->friendListManager() && app->friendListManager()->refreshesEnded() >= wanted;
        },
        seconds);
    if (!ok) return StepResult{false, "awaitfriendrefresh: the friend list's refresh did not end"};
    // The pointers need no new test here, since the wait succeeds only when the app and its
    // manager exist. A refresh that ended with an error still makes the step succeed; the script
    // tells the two apart by the text, "failed: ..." or "the friends came".
    const auto& error = FitnessAppDelegate::shared()->friendListManager()->lastError();
    return StepResult{true, "awaitfriendrefresh: " + (error ? "failed: " + error->description() : std::string("the friends came"))};
  });
  ui::testing::addScriptVerb("awaitday", [](ui::testing::AppDriver& driver, const std::vector<std::string>& args) {
    const double seconds = args.empty() ? 60 : std::atof(args[0].c_str());
    const bool ok = ui::testing::awaitUntil(driver,
        [] {
          auto app = FitnessAppDelegate::shared();
          auto pager = app ? app->dayPagingViewController() : nullptr;
          auto day = pager ? pager->currentDay() : nullptr;
          // A page change in progress keeps the wait going even if the day has loaded, so the next
          // step acts on a pager that has come to rest.
          return day && day->isViewLoaded() && day->isLoaded() && !pager->isChangingPage();
        },
        seconds);
    return StepResult{ok, ok ? "awaitday: the day shows its rings, charts, workouts and awards" : "awaitday: the day did not load"};
  });
  // The history tab's screens, the month at the bottom.
  ui::testing::addScriptVerb("history", [](ui::testing::AppDriver&, const std::vector<std::string>&) {
    auto app = FitnessAppDelegate::shared();
    auto nav = app ? app->historyNavigationController() : nullptr;
    if (!nav) return StepResult{false, "history: no history tab"};
    std::string line;
    for (const auto& vc : nav->viewControllers()) {
      // The casts are tried in order and the first match names the screen; a controller of any
      // other type appears under its class name. A month with a day pushed on it gives "month >
      // day".
      const std::string name = dynamic_cast<const MonthViewController*>(vc.get())       ? "month"
                               : dynamic_cast<const DayPagingViewController*>(vc.get()) ? "day"
                               : dynamic_cast<const FWWorkoutDetailScreen*>(vc.get())    ? "workout"
                                                                                          : vc->className();
      line += (line.empty() ? "" : " > ") + name;
    }
    return StepResult{true, "history: " + line};
  });
  ui::testing::addScriptVerb("day", [](ui::testing::AppDriver&, const std::vector<std::string>&) {
    auto app = FitnessAppDelegate::shared();
    auto pager = app ? app->dayPagingViewController() : nullptr;
    auto day = pager ? pager->currentDay() : nullptr;
    // Only a loaded view is asked for here, not loaded data, so a script that needs the finished
    // texts runs awaitday first.
    if (!day || !day->isViewLoaded()) return StepResult{false, "day: no day is shown"};
    return StepResult{true, "day: " + joinLines(day->description(), " | ")};
  });
  // The shown day's Move, Exercise and Stand cells: goal progress, values and page.
  ui::testing::addScriptVerb("daycharts", [](ui::testing::AppDriver&, const std::vector<std::string>&) {
    auto app = FitnessAppDelegate::shared();
    auto pager = app ? app->dayPagingViewController() : nullptr;
    auto day = pager ? pager->currentDay() : nullptr;
    if (!day || !day->isViewLoaded()) return StepResult{false, "daycharts: no day is shown"};
    return StepResult{true, "daycharts: " + joinLines(day->chartCellsDescription(), " | ")};
  });
  // chartpage move|exercise|stand 1|2: a swipe on that cell's pager to the page.
  ui::testing::addScriptVerb("chartpage", [](ui::testing::AppDriver& driver, const std::vector<std::string>& args) {
    auto app = FitnessAppDelegate::shared();
    auto pager = app ? app->dayPagingViewController() : nullptr;
    auto day = pager ? pager->currentDay() : nullptr;
    // Because the page can only be "1" or "2" after this test, the std::stol at the end of the
    // verb can't throw.
    if (args.size() != 2 || (args[1] != "1" && args[1] != "2")) return StepResult{false, "chartpage move|exercise|stand 1|2"};
    if (!day || !day->isViewLoaded()) return StepResult{false, "chartpage: no day is shown"};
    // The casts to the common base give the three branches one type, which the conditional needs.
    // An unknown name ends as nullptr, and so does a cell that doesn't exist; both are answered
    // below.
    ChartDetailCell* cell = args[0] == "move"       ? static_cast<ChartDetailCell*>(day->moveCell().get())
                            : args[0] == "exercise" ? static_cast<ChartDetailCell*>(day->exerciseCell().get())
                            : args[0] == "stand"    ? static_cast<ChartDetailCell*>(day->standCell().get())
                                                    : nullptr;
    if (!cell) return StepResult{false, "chartpage: no cell " + args[0]};
    // The cell's width decides how far to drag, so a pending layout must be done before the bounds
    // are read.
    cell->layoutIfNeeded();
    const double width = cell->bounds().width();
    const double target = args[1] == "2" ? width : 0;
    // The drag is the difference between the wanted and the current offset. In a cell 320 wide,
    // going from page 1 to page 2 drags by 320 - 0 = 320; if page 2 already shows, it drags by 0
    // and the page stays.
    cell->pager().dragBy(target - cell->pager().contentOffset().x, 0);
    driver.runUntilIdle();
    // currentPage counts from 0 and the script from 1. The step succeeds only if the page control
    // really arrived at the page asked for, not merely because the drag was made.
    const long page = cell->pageControl().currentPage() + 1;
    return StepResult{page == std::stol(args[1]), "chartpage: " + args[0] + " shows page " + std::to_string(page)};
  });
  // sidebar FRACTION | sidebar end: a finger held across the calendar's rows, a third of the
  // width times FRACTION from where it went down, then lifted; prints the rows shown.
  ui::testing::addScriptVerb("sidebar", [](ui::testing::AppDriver& driver, const std::vector<std::string>& args) {
    auto app = FitnessAppDelegate::shared();
    auto month = app ? app->monthViewController() : nullptr;
    if (!month || !month->calendarView()) return StepResult{false, "sidebar: the calendar is not shown"};
    if (args.size() != 1) return StepResult{false, "sidebar FRACTION|end"};
    // The drag spans two steps. The fraction form sends Began and Changed but no Ended, so the
    // rows stay as dragged while other steps look at them, until "sidebar end" lifts the finger.
    if (args[0] == "end") {
      month->handleMonthsViewPan(ui::UIGestureRecognizerState::Ended, 0);
    } else {
      char* end = nullptr;
      const double fraction = std::strtod(args[0].c_str(), &end);
      // Three kinds of bad input are refused: text with no number (end hasn't moved), text after
      // the number, such as "0.5x", and "inf" or "nan", which strtod accepts.
      if (end == args[0].c_str() || *end || !std::isfinite(fraction)) return StepResult{false, "sidebar FRACTION|end"};
      month->handleMonthsViewPan(ui::UIGestureRecognizerState::Began, 0);
      // With a view 390 wide and a fraction of 0.5, the finger has moved 0.5 * 390 / 3 = 65.
      month->handleMonthsViewPan(ui::UIGestureRecognizerState::Changed, fraction * month->view()->bounds().width() / 3);
    }
    driver.runUntilIdle();
    return StepResult{true, "sidebar: " + joinLines(month->calendarView()->visibleRowsDescription(), " | ")};
  });
  ui::testing::addScriptVerb("palette", [](ui::testing::AppDriver&, const std::vector<std::string>&) {
    auto app = FitnessAppDelegate::shared();
    auto nav = app ? app->historyNavigationController() : nullptr;
    if (!nav || !nav->paletteVC()) return StepResult{false, "palette: no palette is shown"};
    return StepResult{true, "palette: " + nav->paletteVC()->description()};
  });
  ui::testing::addScriptVerb("month", [](ui::testing::AppDriver&, const std::vector<std::string>&) {
    auto app = FitnessAppDelegate::shared();
    auto month = app ? app->monthViewController() : nullptr;
    if (!month || !month->calendarView()) return StepResult{false, "month: the calendar is not shown"};
    return StepResult{true, "month: " + joinLines(month->calendarView()->visibleRowsDescription(), " | ")};
  });
  ui::testing::addScriptVerb("tapday", [](ui::testing::AppDriver& driver, const std::vector<std::string>& args) {
    auto app = FitnessAppDelegate::shared();
    // An absent date and one that can't be parsed both give nullopt, so they share the usage
    // answer below. Past that test args[0] is sure to exist.
    auto index = args.empty() ? std::nullopt : dayOf(args[0]);
    if (!app || !app->isSetUp() || !index) return StepResult{false, "tapday YYYY-MM-DD"};
    auto nav = app->historyNavigationController();
    std::optional<ui::CGPoint> point;
    ui::UIView* view = nullptr;
    // Which view takes the tap depends on what is on top of the history tab: the calendar if the
    // month is, otherwise the week palette of the day pager.
    if (nav->topViewController() == app->monthViewController().get()) {
      view = app->monthViewController()->calendarView().get();
      point = app->monthViewController()->calendarView()->pointOfIndex(*index);
    } else if (auto pager = app->dayPagingViewController()) {
      view = pager->palette().get();
      // The palette holds one week, from weekStart up to but not including weekStart + 7. With a
      // weekStart of 100, days 100 to 106 can be tapped; for 107 the point stays empty and the
      // step fails.
      if (*index >= pager->palette()->weekStart() && *index < pager->palette()->weekStart() + 7)
        point = pager->palette()->pointOfIndex(*index);
    }
    if (!view || !point) return StepResult{false, "tapday: " + args[0] + " is not shown"};
    // The point is in the coordinates of the calendar or palette, while the driver taps in those
    // of the window; converting to a null view gives window coordinates.
    const bool ok = driver.tapAt(view->convertPointToView(*point, nullptr));
    return StepResult{ok, "tapday " + args[0]};
  });
  // Static storage lets both callbacks below use it without a capture and keeps it between steps.
  // It is empty until markday runs, and any summary differs from an empty one, so markday belongs
  // before awaitdaychange.
  static std::optional<platform::health::SMActivitySummary> marked;
  // Keeps the shown day's summary; with a path, creates that file to tell a waiting script.
  ui::testing::addScriptVerb("markday", [](ui::testing::AppDriver&, const std::vector<std::string>& args) {
    auto app = FitnessAppDelegate::shared();
    auto pager = app ? app->dayPagingViewController() : nullptr;
    auto day = pager ? pager->currentDay() : nullptr;
    if (!day) return StepResult{false, "markday: no day is shown"};
    marked = app->services()->summaryCache->summaryForIndex(day->index());
    // Opening the temporary stream creates the file, or empties an existing one, and closes it at
    // once. This comes after the summary is stored, so whoever waits for the file may change the
    // data as soon as it appears.
    if (!args.empty() && !std::ofstream(args[0])) return StepResult{false, "markday: " + args[0] + " cannot be made"};
    return StepResult{true, "markday"};
  });
  // Until the shown day's summary differs from the one markday saw, and the day has loaded again.
  ui::testing::addScriptVerb("awaitdaychange", [](ui::testing::AppDriver& driver, const std::vector<std::string>& args) {
    const double seconds = args.empty() ? 60 : std::atof(args[0].c_str());
    const bool ok = ui::testing::awaitUntil(driver,
        [] {
          auto app = FitnessAppDelegate::shared();
          auto pager = app ? app->dayPagingViewController() : nullptr;
          auto day = pager ? pager->currentDay() : nullptr;
          // The index is that of the day shown at the moment of the poll. The script must
          // therefore stay on the day that markday kept, or two different days are compared.
          return day && day->isLoaded() && app->services()->summaryCache->summaryForIndex(day->index()) != marked;
        },
        seconds);
    return StepResult{ok, ok ? "awaitdaychange: the day's rings changed" : "awaitdaychange: the day stayed as it was"};
  });
  // Until the shown day's texts hold TEXT (a workout or award that arrives by push).
  ui::testing::addScriptVerb("awaitdaytext", [](ui::testing::AppDriver& driver, const std::vector<std::string>& args) {
    if (args.empty()) return StepResult{false, "awaitdaytext TEXT [SECONDS]"};
    const std::string wanted = args[0];
    const double seconds = args.size() > 1 ? std::atof(args[1].c_str()) : 60;
    const bool ok = ui::testing::awaitUntil(
        driver,
        [&] {
          auto app = FitnessAppDelegate::shared();
          auto pager = app ? app->dayPagingViewController() : nullptr;
          auto day = pager ? pager->currentDay() : nullptr;
          // The texts are searched only once the day has loaded, so what an unfinished day shows
          // doesn't end the wait.
          return day && day->isLoaded() && joinLines(day->description(), " | ").find(wanted) != std::string::npos;
        },
        seconds);
    return StepResult{ok, ok ? "awaitdaytext: the day shows \"" + wanted + "\"" : "awaitdaytext: no \"" + wanted + "\" came"};
  });
  // The folder is captured by copy because the parameter is a reference and the verb runs long
  // after registration has returned.
  ui::testing::addScriptVerb("sharepng", [snapshotDirectory](ui::testing::AppDriver&, const std::vector<std::string>& args) {
    auto app = FitnessAppDelegate::shared();
    auto pager = app ? app->dayPagingViewController() : nullptr;
    auto day = pager ? pager->currentDay() : nullptr;
    if (args.empty() || !day) return StepResult{false, "sharepng NAME (with a day shown)"};
    // The picture is made from the cached summary and not from the views on screen, so it doesn't
    // depend on scrolling or on a chart's page.
    auto image = FWRingSharingImageForActivitySummary(app->services()->summaryCache->summaryForIndex(day->index()), day->index());
    const auto path = std::filesystem::path(snapshotDirectory) / (args[0] + ".png");
    const bool ok = image->writePNG(path);
    // Size and caption are reported even when the file couldn't be written; only the flag tells
    // whether it was.
    return StepResult{ok, "sharepng: " + std::to_string(image->pixelWidth()) + "x" + std::to_string(image->pixelHeight()) +
                              " picture, \"" + FWRingSharingTextForDate(day->index(), app->services()->lastIndex()) + "\""};
  });
  // A named performance scenario, as the harness runs it (options as KEY=NUMBER), until it
  // reports its end: its reports.
  ui::testing::addScriptVerb("scenario", [](ui::testing::AppDriver& driver, const std::vector<std::string>& args) {
    auto app = FitnessAppDelegate::shared();
    if (args.empty() || !app) return StepResult{false, "scenario NAME [KEY=NUMBER ...]"};
    platform::Dictionary options;
    for (std::size_t i = 1; i < args.size(); ++i) {
      const std::size_t eq = args[i].find('=');
      if (eq == std::string::npos) return StepResult{false, "scenario: the option " + args[i] + " is not KEY=NUMBER"};
      const std::string text = args[i].substr(eq + 1);
      // The spelling decides the type of the value: "5" has no '.', 'e' or 'E' and is stored as an
      // integer, while "0.5" and "1e3" are stored as floating-point numbers.
      if (text.find_first_of(".eE") == std::string::npos) options.set(args[i].substr(0, eq), platform::Value(std::atoll(text.c_str())));
      else options.set(args[i].substr(0, eq), platform::Value(std::atof(text.c_str())));
    }
    // The app's reports pile up over scenarios, so the count before the start marks where this
    // one's begin.
    const std::size_t before = app->testReports().size();
    if (!app->runTest(args[0], options)) {
      // A scenario that fails to start may have added a report with the reason; it is quoted only
      // if the list has grown, so that an older report isn't taken for it.
      const auto& r = app->testReports();
      return StepResult{false, "scenario: " + args[0] + " did not start" + (r.size() > before ? " (" + r.back() + ")" : "")};
    }
    const std::string ended = "finished " + args[0];
    const bool ok = ui::testing::awaitUntil(driver, [&] { return !app->testReports().empty() && app->testReports().back() == ended; }, 60);
    // Takes only what this scenario added: with 3 reports before and 7 now, the last 4. They are
    // returned after a timeout as well, which shows how far the scenario came.
    std::vector<std::string> reports(app->testReports().begin() + static_cast<long>(before), app->testReports().end());
    return StepResult{ok, "scenario: " + joinLines(reports, ", ")};
  });
}

// Puts the separator before a line only when the result already has text. {"a", "b"} gives "a | b"
// with the default separator and an empty list gives an empty string. Empty lines at the start
// leave no trace, while one in the middle still gets its separator.
std::string joinLines(const std::vector<std::string>& lines, const char* separator) {
  std::string out;
  for (const std::string& l : lines) out += (out.empty() ? "" : separator) + l;
  return out;
}

}  // namespace fitness
