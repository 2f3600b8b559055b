/*
 * Adds the runner's verbs for the Data tab's summary rows and the activity row: choosing scopes
 * and units, waiting for charts to settle, and printing rows or writing them as PNG files. The
 * verbs reach the app through QMAppDelegate::shared() or a screen's current(), and fail with a
 * message when it is missing. Two of them share state: markcharts records how often each chart has
 * been drawn, and awaitrender later compares against that record, so they have to run in that
 * order around the change under test.
 */
#include "apps/Viduva/run/QMChartScriptVerbs.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <filesystem>

#include "apps/Viduva/app/QMAppDelegate.h"
#include "apps/Viduva/app/QMScreens.h"
#include "platform/healthui/SMBehavior.h"
#include "platform/ui/testing/Runner.h"

namespace viduva {

namespace ui = platform::ui;
using ui::testing::StepResult;

namespace {

// Turns a display name into a form fit for file names and single-word output: letters and digits
// are kept in lower case, and every other character becomes a hyphen, so "Heart Rate" gives
// "heart-rate". The string is taken by value and changed in place. The lambda takes an unsigned
// char because isalnum and tolower are undefined for negative values.
std::string fileNameOf(std::string name) {
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) {
    return std::isalnum(c) ? static_cast<char>(std::tolower(c)) : '-';
  });
  return name;
}

}  // namespace

void registerChartScriptVerbs(const std::string& snapshotDirectory) {
  // Render counts by display name, written by markcharts and read by awaitrender. It is static
  // because the verbs run long after this function has returned, and for the same reason the
  // lambdas can use it without capturing it.
  static std::map<std::string, std::size_t> marked;
  // The summary rows of every stored type, over the Health Data tab.
  ui::testing::addScriptVerb("storedtypes", [](ui::testing::AppDriver& driver, const std::vector<std::string>&) {
    auto app = QMAppDelegate::shared();
    // With no app the call is skipped and the verb reports a missing tab; the transitions are
    // finished in either case.
    const bool ok = app && app->showStoredTypes();
    driver.finishTransitions();
    return StepResult{ok, ok ? "storedtypes: the summary rows of the stored types" : "storedtypes: no Health Data tab"};
  });
  // The profile's open picker takes the row of that title.
  ui::testing::addScriptVerb("pick", [](ui::testing::AppDriver& driver, const std::vector<std::string>& args) {
    auto screen = QMProfileTableViewController::current();
    const std::string title = args.empty() ? "" : args[0];
    const bool ok = screen && screen->pickTitle(title);
    driver.finishTransitions();
    return StepResult{ok, ok ? "pick " + title : "pick: no open picker has " + title};
  });
  ui::testing::addScriptVerb("awaitcharts", [](ui::testing::AppDriver& driver, const std::vector<std::string>& args) {
    const double seconds = args.empty() ? 60 : std::atof(args[0].c_str());
    const bool ok = driver.runUntil(
        [] {
          auto screen = QMStoredTypesViewController::current();
          // Every row has to be settled, not just the ones a script is interested in, so one slow
          // chart holds this wait up to its limit.
          return screen && screen->chartsSettled();
        },
        seconds);
    return StepResult{ok, ok ? "awaitcharts: every row shows its chart and values" : "awaitcharts: the rows did not settle"};
  });
  ui::testing::addScriptVerb("markcharts", [](ui::testing::AppDriver&, const std::vector<std::string>&) {
    auto screen = QMStoredTypesViewController::current();
    if (!screen) return StepResult{false, "markcharts: the Data tab has not been shown"};
    // Starts a fresh record, so that counts from an earlier markcharts cannot leak into this
    // comparison.
    marked.clear();
    // A row that has no chart yet is recorded as 0, so its very first picture already counts as a
    // new one.
    for (const auto& cell : screen->summaryCells())
      marked[cell->item()->displayType().displayName] = cell->chart() ? cell->chart()->renderCount() : 0;
    return StepResult{true, "markcharts"};
  });
  // Until the row shows a new picture after markcharts, and every row is settled.
  ui::testing::addScriptVerb("awaitrender", [](ui::testing::AppDriver& driver, const std::vector<std::string>& args) {
    if (args.empty()) return StepResult{false, "awaitrender TYPE [SECONDS]"};
    const std::string name = args[0];
    const double seconds = args.size() > 1 ? std::atof(args[1].c_str()) : 60;
    // Capturing by reference is fine here, as runUntil gives its answer before `name` goes out of
    // scope.
    const bool ok = driver.runUntil(
        [&] {
          auto screen = QMStoredTypesViewController::current();
          if (!screen) return false;
          // Worked out afresh on each check: with 3 recorded, a render count of 3 leaves it false
          // and 4 makes it true. A name missing from the record reads as 0, so without markcharts
          // any picture drawn so far is enough.
          bool changed = false;
          for (const auto& cell : screen->summaryCells())
            if (cell->item()->displayType().displayName == name && cell->chart())
              changed = cell->chart()->renderCount() > marked[name];
          // The new picture alone does not end the wait; the other rows must have settled too, so
          // that a following charts or chartpngs reads a screen at rest.
          return changed && screen->chartsSettled();
        },
        seconds);
    return StepResult{ok, ok ? "awaitrender: " + name + " cross-faded to its new picture" : "awaitrender: " + name + " showed no new picture"};
  });
  ui::testing::addScriptVerb("scope", [](ui::testing::AppDriver&, const std::vector<std::string>& args) {
    auto app = QMAppDelegate::shared();
    if (!app || args.empty()) return StepResult{false, "scope: week, month or year"};
    const std::string& name = args[0];
    // These numbers are the ones the scope controller takes, and they match the table in
    // activityring. The word "day" is not accepted here: it falls through to -1 and the verb
    // answers "no scope day".
    const std::int64_t scope = name == "year" ? 0 : name == "month" ? 1 : name == "week" ? 2 : -1;
    if (scope < 0) return StepResult{false, "scope: no scope " + name};
    // Sets the profile's shared choice and returns at once. The rows reload afterwards, so a
    // script awaits the charts before it reads them.
    app->profile()->selectedTimeScopeController().setSelectedTimeScope(scope);
    return StepResult{true, "scope " + name};
  });
  ui::testing::addScriptVerb("charts", [](ui::testing::AppDriver&, const std::vector<std::string>&) {
    auto screen = QMStoredTypesViewController::current();
    if (!screen) return StepResult{false, "charts: the Data tab has not been shown"};
    std::string text = "charts";
    for (const auto& cell : screen->summaryCells()) text += "\n  row " + cell->summaryLine();
    return StepResult{true, text};
  });
  // The folder is captured as a copy, because the parameter is a reference and may no longer be
  // valid when a script finally runs the verb.
  ui::testing::addScriptVerb("chartpngs", [snapshotDirectory](ui::testing::AppDriver&, const std::vector<std::string>& args) {
    auto screen = QMStoredTypesViewController::current();
    if (!screen || args.empty()) return StepResult{false, "chartpngs NAME: the Data tab has not been shown"};
    std::size_t written = 0;
    for (const auto& cell : screen->summaryCells()) {
      auto picture = cell->chartPicture();
      // Rows without a picture are passed over and not counted. If that leaves no file written at
      // all, the verb fails at the end with "0 pictures".
      if (!picture) continue;
      const auto path = std::filesystem::path(snapshotDirectory) /
                        (args[0] + "-" + fileNameOf(cell->item()->displayType().displayName) + ".png");
      // The first file that cannot be written ends the verb; pictures written before it stay in
      // the folder. With the argument "before", the row "Heart Rate" goes to
      // "before-heart-rate.png".
      if (!picture->writePNG(path)) return StepResult{false, "chartpngs: cannot write " + path.string()};
      ++written;
    }
    return StepResult{written > 0, "chartpngs " + args[0] + ": " + std::to_string(written) + " pictures"};
  });
  ui::testing::addScriptVerb("unit", [](ui::testing::AppDriver&, const std::vector<std::string>& args) {
    auto app = QMAppDelegate::shared();
    if (!app || args.size() < 2) return StepResult{false, "unit TYPE UNIT"};
    for (const auto& t : platform::healthui::SMDisplayTypeController::shared().allDisplayTypes())
      if (t.displayName == args[0]) {
        // The type is matched by its exact display name, and the search stops at the first match.
        // The controller's answer decides the result, so a unit it turns down gives a failed step
        // and not a silent no-op.
        const bool ok = app->profile()->unitController().setUnitForDisplayType(args[1], t);
        return StepResult{ok, "unit " + args[0] + " " + args[1] + (ok ? "" : ": not a unit of the type")};
      }
    return StepResult{false, "unit: no display type " + args[0]};
  });
  // The activity row below the stored types: until it settles at the screen's scope (or
  // at the one given, "day" included), then its bands, bars and goal lines, and its PNG.
  ui::testing::addScriptVerb("activityring", [snapshotDirectory](ui::testing::AppDriver& driver,
                                                                 const std::vector<std::string>& args) {
    auto screen = QMStoredTypesViewController::current();
    if (!screen || !screen->activityRingCell()) return StepResult{false, "activityring: the Data tab has not been shown"};
    auto cell = screen->activityRingCell();
    // The arguments go by position: scope, seconds, picture name. To name a picture, the first two
    // must be filled in as well.
    const std::string name = args.empty() ? "" : args[0];
    static const std::map<std::string, std::int64_t> kScopes = {{"year", 0}, {"month", 1}, {"week", 2}, {"day", 3}};
    // A word that is not in the table leaves the row's scope as it is. So "activityring - 60 ring"
    // keeps the current scope, waits up to 60 seconds and writes ring.png.
    if (auto found = kScopes.find(name); found != kScopes.end()) cell->setTimeScope(found->second);
    const double seconds = args.size() > 1 ? std::atof(args[1].c_str()) : 60;
    const bool ok = driver.runUntil([&] { return cell->isSettled(); }, seconds);
    // The row's summary goes into the failure text, to show what state it was in when the time ran
    // out.
    if (!ok) return StepResult{false, "activityring: the activity row did not settle: " + cell->summaryLine()};
    if (args.size() > 2) {
      auto image = cell->snapshotImage();
      const auto path = std::filesystem::path(snapshotDirectory) / (args[2] + ".png");
      // A row that gives no image and a file that cannot be written are reported in the same way.
      if (!image || !image->writePNG(path)) return StepResult{false, "activityring: cannot write " + path.string()};
    }
    return StepResult{true, "activityring " + cell->summaryLine()};
  });
  ui::testing::addScriptVerb("fetches", [](ui::testing::AppDriver&, const std::vector<std::string>&) {
    auto screen = QMStoredTypesViewController::current();
    if (!screen) return StepResult{false, "fetches: the Data tab has not been shown"};
    std::string text = "fetches";
    for (const auto& cell : screen->summaryCells()) {
      std::size_t n = 0;
      const auto& item = cell->item();
      if (item->chartProvider()) n += item->chartProvider()->fetchesStarted();
      if (item->currentValueProvider()) n += item->currentValueProvider()->fetchesStarted();
      // A row may use one provider for both its chart and its secondary value. Comparing the two
      // keeps that provider from being added twice: 2 fetches by a shared provider and 1 by the
      // current value's give 3, not 5.
      if (item->secondaryValueProvider() && item->secondaryValueProvider() != item->chartProvider())
        n += item->secondaryValueProvider()->fetchesStarted();
      // The name goes through fileNameOf so that it holds no spaces, and each row is one word of
      // the output, such as "heart-rate=3".
      text += " " + fileNameOf(item->displayType().displayName) + "=" + std::to_string(n);
    }
    return StepResult{true, text};
  });
}

}  // namespace viduva
