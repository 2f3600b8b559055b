// The runner's verbs of the workouts tab:
//   workouts | months | awaitworkouts N [SECONDS] | filter NAME | openworkout TEXT [SECONDS]
//   | openlast | detail | awaitdetail [SECONDS] | swimsplits 100|50|25 | deleteworkout TEXT
//   | workoutsharepng NAME | workoutshare | detailscroll SECTION | mark PATH | weatherlogo | routemap
//   | detailexpand 3|4|5 | heartratenodata [link] | rowicons [SECONDS]
// "openworkout" taps the first row of the full list whose text holds TEXT and waits until
// its detail has every answer; "rowicons" waits until each shown row of the full list has its
// icon and names them; "deleteworkout" swipes a row's delete, which asks first (the
// runner's "alert TITLE" answers).
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "apps/Fitness/run/FitnessScriptVerbs.h"
#include "apps/Fitness/app/FitnessAppDelegate.h"
#include "apps/Fitness/workouts/FWNoHeartRateDataViewController.h"
#include "apps/Fitness/workouts/FWWorkoutDetail.h"
#include "platform/healthui/SMRouteMapGenerator.h"
#include "platform/ui/Application.h"
#include "platform/ui/testing/Runner.h"

namespace fitness {

namespace ui = platform::ui;
using ui::testing::StepResult;

namespace {

// Adds " | " before a line only once out holds text, so {"a", "b"} gives "a | b" and an empty
// vector gives "". A leading empty string leaves out empty, so {"", "a"} gives just "a".
std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += (out.empty() ? "" : " | ") + l;
  return out;
}

// Follows the chain from the app delegate through the month list to the full list, and a null at
// any link makes the result null. Callers thus test one pointer, but a non-null list may still
// have no loaded view, which is why the verbs test isViewLoaded() as well.
std::shared_ptr<FWWorkoutsListViewController> fullList() {
  auto app = FitnessAppDelegate::shared();
  auto months = app ? app->workoutsMonthListViewController() : nullptr;
  return months ? months->workoutsListViewController() : nullptr;
}

// The detail on top of whichever tab shows one.
FWWorkoutDetailViewController* topDetail() {
  auto app = FitnessAppDelegate::shared();
  // The navigation controllers are asked for only once the delegate reports that it is set up.
  if (!app || !app->isSetUp()) return nullptr;
  // The workouts tab comes first, so it wins when both tabs have a detail on top. Only the top
  // controller counts: a detail with another screen pushed over it is not found. The result is a
  // plain pointer that does not keep the detail alive, so look it up again after the app has run
  // rather than storing it.
  for (ui::UINavigationController* nav :
       {static_cast<ui::UINavigationController*>(app->workoutsNavigationController().get()),
        static_cast<ui::UINavigationController*>(app->historyNavigationController().get())})
    if (nav)
      if (auto d = dynamic_cast<FWWorkoutDetailViewController*>(nav->topViewController())) return d;
  return nullptr;
}

// Adds up the rows of all sections, so sections of 3, 0 and 2 rows give 5. A list without a table
// counts as 0.
std::size_t shownWorkouts(const FWWorkoutsListViewController& list) {
  std::size_t n = 0;
  if (!list.tableView()) return 0;
  for (long s = 0; s < list.tableView()->numberOfSections(); ++s) n += static_cast<std::size_t>(list.tableView()->numberOfRowsInSection(s));
  return n;
}

// Searches the data source and not the cells, so rows scrolled out of sight are found too. It goes
// by section, then by row, and stops at the first hit. The list must have its table and the app
// delegate must exist; callers get both by taking the list from fullList() and testing
// isViewLoaded() first.
std::optional<ui::NSIndexPath> rowWithText(const FWWorkoutsListViewController& list, const std::string& text) {
  auto app = FitnessAppDelegate::shared();
  for (long s = 0; s < list.tableView()->numberOfSections(); ++s)
    for (long r = 0; r < list.tableView()->numberOfRowsInSection(s); ++r) {
      auto w = list.dataSource()->workoutForIndexPath({s, r});
      // An index path without a workout is passed over, because the lines below dereference w.
      if (!w) continue;
      const auto& f = *app->services()->formatting;
      // The searched line is the activity name, then the distance or, only when there is none, the
      // duration, then the UUID. A workout with a distance can therefore not be found by its
      // duration. A UUID singles out one workout, while a bare activity name takes the first of
      // its kind.
      const std::string line = f.activityName(*w) + " " + f.distanceText(*w).value_or(f.durationText(*w)) + " " + w->uuid.string();
      // This is a case-sensitive substring match, and an empty text matches the first row that has
      // a workout.
      if (line.find(text) != std::string::npos) return ui::NSIndexPath{s, r};
    }
  return std::nullopt;
}

// The route-and-weather row of the shown detail, scrolled into view.
std::shared_ptr<FWWorkoutDetailMapAndWeatherTableViewCell> shownMapAndWeatherRow(ui::testing::AppDriver& driver) {
  auto d = topDetail();
  // Section 7 holds the route and weather; when it is empty there is no row 0 to scroll to.
  if (!d || d->itemsOfSection(7).empty()) return nullptr;
  // The scroll, the layout and the idle run come before mapAndWeatherCell(), so that the row is on
  // screen when its cell is asked for.
  d->tableView()->scrollToRowAtIndexPath({7, 0}, ui::UITableViewScrollPosition::Top, false);
  d->tableView()->layoutIfNeeded();
  driver.runUntilIdle();
  return d->mapAndWeatherCell();
}

}  // namespace

// Each verb is a lambda that gets the driver and the step's arguments and returns a pass flag with
// a line of text. The lambdas keep no list or detail between steps but look them up on every run,
// so they follow whatever the app shows at that moment.
void registerWorkoutScriptVerbs(const std::string& snapshotDirectory) {
  ui::testing::addScriptVerb("workouts", [](ui::testing::AppDriver&, const std::vector<std::string>&) {
    auto list = fullList();
    if (!list || !list->isViewLoaded()) return StepResult{false, "workouts: the list is not shown"};
    return StepResult{true, "workouts: " + joined(list->description())};
  });
  ui::testing::addScriptVerb("rowicons", [](ui::testing::AppDriver& driver, const std::vector<std::string>& args) {
    // atof gives 0 for text that is not a number, so a mistyped time means a wait of 0 seconds and
    // not the default of 30.
    const double seconds = args.empty() ? 30 : std::atof(args[0].c_str());
    // Gathers the cells anew on each call, since the wait below polls it while the table may
    // change. The layout pass comes first so that the visible index paths are up to date. Without
    // a loaded list the result is empty.
    auto shownCells = [] {
      std::vector<std::shared_ptr<FWWorkoutTableViewCell>> cells;
      auto list = fullList();
      if (!list || !list->isViewLoaded() || !list->tableView()) return cells;
      list->tableView()->layoutIfNeeded();
      for (const auto& p : list->tableView()->indexPathsForVisibleRows())
        if (auto cell = std::dynamic_pointer_cast<FWWorkoutTableViewCell>(list->tableView()->cellForRowAtIndexPath(p)))
          cells.push_back(cell);
      return cells;
    };
    const bool ok = ui::testing::awaitUntil(driver, [&] {
      auto cells = shownCells();
      // all_of is true for an empty range, so without the first test the wait would end before a
      // single row had appeared.
      return !cells.empty() && std::all_of(cells.begin(), cells.end(), [](const auto& c) { return c->hasIcon(); });
    }, seconds);
    std::vector<std::string> lines;
    // The cells are read again after the wait, so a timeout still names every shown row and marks
    // the ones that have "no icon". A cell with an icon but an empty glyph is reported as "app
    // icon", any other as a ring with its glyph.
    for (const auto& cell : shownCells())
      lines.push_back(cell->typeLabel().text() + " " +
                      (!cell->hasIcon() ? std::string("no icon") : cell->typeGlyph().empty() ? std::string("app icon") : "ring with " + cell->typeGlyph() + " glyph"));
    return StepResult{ok, "rowicons: " + joined(lines)};
  });
  ui::testing::addScriptVerb("months", [](ui::testing::AppDriver&, const std::vector<std::string>&) {
    auto app = FitnessAppDelegate::shared();
    auto months = app ? app->workoutsMonthListViewController() : nullptr;
    if (!months || !months->isViewLoaded()) return StepResult{false, "months: the month list is not shown"};
    return StepResult{true, "months: " + joined(months->description())};
  });
  ui::testing::addScriptVerb("awaitworkouts", [](ui::testing::AppDriver& driver, const std::vector<std::string>& args) {
    if (args.empty()) return StepResult{false, "awaitworkouts N [SECONDS]"};
    // Text that is not a number becomes 0, which waits for an empty list.
    const std::size_t wanted = static_cast<std::size_t>(std::atol(args[0].c_str()));
    const double seconds = args.size() > 1 ? std::atof(args[1].c_str()) : 60;
    const bool ok = ui::testing::awaitUntil(driver, [&] {
      auto list = fullList();
      // The count must match exactly: with N = 12, a list of 11 rows and one of 13 both keep the
      // wait going.
      return list && list->isViewLoaded() && shownWorkouts(*list) == wanted;
    }, seconds);
    // The list is fetched again because the app ran during the wait. The text gives the count at
    // this moment, so a failed step shows how far the list got. The batch and refusal counts are
    // only reported; the pass flag rests on the row count.
    auto list = fullList();
    if (!list || !list->dataSource()) return StepResult{false, "awaitworkouts: no list"};
    return StepResult{ok, "awaitworkouts: the list shows " + std::to_string(shownWorkouts(*list)) + " workout(s), after " +
                              std::to_string(list->dataSource()->animatedBatches()) + " animated batch(es) and " +
                              std::to_string(list->tableView()->inconsistencyCount()) + " refused"};
  });
  ui::testing::addScriptVerb("filter", [](ui::testing::AppDriver& driver, const std::vector<std::string>& args) {
    auto app = FitnessAppDelegate::shared();
    auto nav = app ? app->workoutsNavigationController() : nullptr;
    if (args.empty() || !nav) return StepResult{false, "filter NAME (with the workouts tab shown)"};
    // The picker of whichever list is on top.
    if (auto months = dynamic_cast<FWWorkoutsMonthListViewController*>(nav->topViewController())) months->showFiltersList();
    else if (auto list = dynamic_cast<FWWorkoutsListViewController*>(nav->topViewController())) list->showFiltersList();
    else return StepResult{false, "filter: no list is on top"};
    // The presentation has to finish before the next line looks for the presented controller.
    driver.finishTransitions();
    // The picker comes wrapped in a navigation controller, as the first on its stack. If either
    // cast fails, picker is null and the step ends below.
    auto presented = std::dynamic_pointer_cast<ui::UINavigationController>(nav->topViewController()->presentedViewController());
    auto picker = presented ? std::dynamic_pointer_cast<FWFilterPickerViewController>(presented->viewControllers().front()) : nullptr;
    if (!picker) return StepResult{false, "filter: no picker came"};
    // Grows as the loop runs, so a hit lists the titles only up to the match: with All, Running,
    // Cycling on offer, "Running" reports "Running of All, Running". A miss lists them all.
    std::string offered;
    for (std::size_t i = 0; i < picker->items().size(); ++i) {
      offered += (i ? ", " : "") + picker->items()[i].title;
      // The whole title must be equal, unlike the substring search of "openworkout".
      if (picker->items()[i].title != args[0]) continue;
      // The index in items() serves as the row number in section 0, so the two must keep the same
      // order.
      picker->tableView().userTappedRow({0, static_cast<long>(i)});
      driver.finishTransitions();
      driver.runUntilIdle();
      return StepResult{true, "filter: " + args[0] + " of " + offered};
    }
    // Without a match the picker is closed again; otherwise it would stay over the list and be in
    // the way of the following steps.
    picker->cancel();
    driver.finishTransitions();
    return StepResult{false, "filter: no " + args[0] + " among " + offered};
  });
  ui::testing::addScriptVerb("openworkout", [](ui::testing::AppDriver& driver, const std::vector<std::string>& args) {
    auto list = fullList();
    if (args.empty() || !list || !list->isViewLoaded()) return StepResult{false, "openworkout TEXT [SECONDS]"};
    auto row = rowWithText(*list, args[0]);
    if (!row) return StepResult{false, "openworkout: no row shows " + args[0]};
    // The row may be far off screen, as the search does not depend on cells, so it is scrolled
    // into place and laid out before the tap.
    list->tableView()->scrollToRowAtIndexPath(*row, ui::UITableViewScrollPosition::Top, false);
    list->tableView()->layoutIfNeeded();
    list->tableView()->userTappedRow(*row);
    driver.finishTransitions();
    const double seconds = args.size() > 1 ? std::atof(args[1].c_str()) : 60;
    // topDetail() is asked anew on every poll, because the detail may not be on top yet when the
    // wait begins. The null test comes first and guards isComplete().
    const bool ok = ui::testing::awaitUntil(driver, [] { return topDetail() && topDetail()->isComplete(); }, seconds);
    // Rebuilds the rows once all answers are in, so that later steps see a table made from the
    // complete data.
    if (ok) topDetail()->tableView()->reloadData();
    return StepResult{ok, ok ? "openworkout: " + topDetail()->title() : "openworkout: the detail did not complete"};
  });
  ui::testing::addScriptVerb("awaitdetail", [](ui::testing::AppDriver& driver, const std::vector<std::string>& args) {
    const double seconds = args.empty() ? 60 : std::atof(args[0].c_str());
    // Taps nothing, so it works for a detail that was opened in any way and in either tab.
    const bool ok = ui::testing::awaitUntil(driver, [] { return topDetail() && topDetail()->isComplete(); }, seconds);
    return StepResult{ok, ok ? "awaitdetail: " + topDetail()->title() : "awaitdetail: no complete detail"};
  });
  ui::testing::addScriptVerb("detail", [](ui::testing::AppDriver&, const std::vector<std::string>&) {
    auto d = topDetail();
    // Reports at once without waiting for answers; a script that needs the complete detail runs
    // "awaitdetail" first.
    if (!d) return StepResult{false, "detail: no workout is shown"};
    return StepResult{true, "detail: " + d->title() + " | " + joined(d->description())};
  });
  ui::testing::addScriptVerb("swimsplits", [](ui::testing::AppDriver& driver, const std::vector<std::string>& args) {
    auto d = topDetail();
    // A missing argument and text that is not a number both give 0, which the next line refuses
    // along with every length but 100, 50 and 25.
    const int length = args.empty() ? 0 : std::atoi(args[0].c_str());
    if (!d || (length != 100 && length != 50 && length != 25)) return StepResult{false, "swimsplits 100|50|25 (with a swim shown)"};
    // The length is set and the app left to settle before the splits in section 4 are counted, so
    // that the count belongs to the new length.
    d->setSwimSplitLength(length);
    driver.runUntilIdle();
    return StepResult{true, "swimsplits: " + std::to_string(d->itemsOfSection(4).size()) + " splits of " + std::to_string(length)};
  });
  ui::testing::addScriptVerb("deleteworkout", [](ui::testing::AppDriver& driver, const std::vector<std::string>& args) {
    auto list = fullList();
    if (args.empty() || !list || !list->isViewLoaded()) return StepResult{false, "deleteworkout TEXT"};
    auto row = rowWithText(*list, args[0]);
    if (!row) return StepResult{false, "deleteworkout: no row shows " + args[0]};
    // Editing is switched on without animation before the delete is committed for the row.
    list->tableView()->setEditing(true, false);
    list->tableView()->userCommitEditing(*row);
    driver.finishTransitions();
    return StepResult{true, "deleteworkout: asked about " + args[0]};
  });
  // Scrolls the shown detail to the first row of a section (0..7) that has one.
  ui::testing::addScriptVerb("detailscroll", [](ui::testing::AppDriver& driver, const std::vector<std::string>& args) {
    auto d = topDetail();
    // A missing argument gives -1, which the range test refuses, while text that is not a number
    // gives 0 and so means the first section.
    const long section = args.empty() ? -1 : std::atol(args[0].c_str());
    if (!d || section < 0 || section >= FWWorkoutDetailViewController::kSectionCount) return StepResult{false, "detailscroll SECTION"};
    // An empty section counts as a pass, so a script can step through all sections of a workout
    // that lacks some of them. It has no row 0, so the scroll must not be reached.
    if (d->itemsOfSection(static_cast<int>(section)).empty()) return StepResult{true, "detailscroll: section " + args[0] + " is empty"};
    // A folded section shows only its header.
    if (!d->sectionIsExpanded(section)) {
      // With its rows hidden there is no row 0 to scroll to, so the header's rectangle is the
      // target.
      d->tableView()->scrollRectToVisible(d->tableView()->rectForHeaderInSection(section), false);
      driver.runUntilIdle();
      return StepResult{true, "detailscroll: section " + args[0] + " (folded)"};
    }
    d->tableView()->scrollToRowAtIndexPath({section, 0}, ui::UITableViewScrollPosition::Top, false);
    driver.runUntilIdle();
    return StepResult{true, "detailscroll: section " + args[0]};
  });
  // Taps the chevron of a folding section's header (3 sets, 4 splits, 5 segments) of the
  // shown detail and tells whether the section is now open.
  ui::testing::addScriptVerb("detailexpand", [](ui::testing::AppDriver& driver, const std::vector<std::string>& args) {
    auto d = topDetail();
    const long section = args.empty() ? -1 : std::atol(args[0].c_str());
    // Only sections 3 to 5 get past this test; the -1 of a missing argument and the 0 of text that
    // is not a number both fall outside.
    if (!d || section < 3 || section > 5) return StepResult{false, "detailexpand 3|4|5"};
    if (d->itemsOfSection(static_cast<int>(section)).empty()) return StepResult{true, "detailexpand: section " + args[0] + " is empty"};
    // The header is brought on screen and laid out before its view is asked for. If there is still
    // none, the step fails instead of tapping nothing.
    d->tableView()->scrollRectToVisible(d->tableView()->rectForHeaderInSection(section), false);
    d->tableView()->layoutIfNeeded();
    auto header = std::dynamic_pointer_cast<FWWorkoutDetailExpandingHeaderView>(d->tableView()->headerViewForSection(section));
    if (!header) return StepResult{false, "detailexpand: the header of section " + args[0] + " is not shown"};
    // Sends the button's own touch event, so the tap takes the same path as a finger's. The state
    // and row count are read after the idle run and thus show the result of the tap.
    header->expandButton().sendActionsForControlEvents(ui::UIControlEventTouchUpInside);
    driver.runUntilIdle();
    return StepResult{true, "detailexpand: " + header->title() + (d->sectionIsExpanded(section) ? " open, " : " folded, ") +
                                std::to_string(d->tableView()->numberOfRowsInSection(section)) + " rows"};
  });
  // Taps the info button over a too sparse heart-rate chart of the shown detail, tells the
  // screen that comes up and, with "link", taps its article link and tells the URLs opened.
  ui::testing::addScriptVerb("heartratenodata", [](ui::testing::AppDriver& driver, const std::vector<std::string>& args) {
    auto d = topDetail();
    // Section 6 is the heart rate, and its row 0 holds the chart.
    if (!d || d->itemsOfSection(6).empty()) return StepResult{false, "heartratenodata: the detail shows no heart rate"};
    d->tableView()->scrollToRowAtIndexPath({6, 0}, ui::UITableViewScrollPosition::Top, false);
    d->tableView()->layoutIfNeeded();
    driver.runUntilIdle();
    auto cell = d->heartRateCell();
    // A chart without the overlay fails the step, so the verb needs a workout whose heart-rate
    // data is too sparse.
    if (!cell || !cell->showsNoDataOverlay()) return StepResult{false, "heartratenodata: the chart shows no missing-data overlay"};
    cell->noDataInfoButton().sendActionsForControlEvents(ui::UIControlEventTouchUpInside);
    driver.finishTransitions();
    auto nav = std::dynamic_pointer_cast<ui::UINavigationController>(d->presentedViewController());
    auto screen = nav ? dynamic_cast<FWNoHeartRateDataViewController*>(nav->topViewController()) : nullptr;
    if (!screen) return StepResult{false, "heartratenodata: no screen came up"};
    // The view is loaded before its label and link button are read, since both belong to it.
    screen->loadViewIfNeeded();
    std::string line = "heartratenodata: " + screen->titleLabel().text();
    if (!args.empty() && args[0] == "link") {
      // openedURLs() may already hold entries from earlier steps, so its size is noted before the
      // tap and only later entries are told. With 2 before and 3 after, just opened[2] is added;
      // if nothing was opened, the line stays as it is.
      const std::size_t before = ui::UIApplication::sharedApplication().openedURLs().size();
      screen->linkButton().sendActionsForControlEvents(ui::UIControlEventTouchUpInside);
      driver.runUntilIdle();
      const auto& opened = ui::UIApplication::sharedApplication().openedURLs();
      for (std::size_t i = before; i < opened.size(); ++i) line += (i == before ? " | opened " : ", ") + opened[i];
    }
    return StepResult{true, line};
  });
  // Makes PATH, to tell a waiting script where the tour is.
  ui::testing::addScriptVerb("mark", [](ui::testing::AppDriver&, const std::vector<std::string>& args) {
    // The temporary stream creates the file, or empties an existing one, and closes it at once, so
    // the file's existence is the whole signal. A path that cannot be opened, such as one in a
    // missing directory, fails the step. The empty() test must come first, as it guards args[0].
    if (args.empty() || !std::ofstream(args[0])) return StepResult{false, "mark PATH"};
    return StepResult{true, "mark"};
  });
  // Opens the share sheet of the shown workout (the runner's "tap" then picks an activity).
  ui::testing::addScriptVerb("workoutshare", [](ui::testing::AppDriver& driver, const std::vector<std::string>&) {
    auto d = topDetail();
    if (!d) return StepResult{false, "workoutshare (with a workout shown)"};
    d->share();
    driver.finishTransitions();
    // The step passes only if the detail is presenting something once the transitions are over.
    return StepResult{d->presentedViewController() != nullptr, "workoutshare: the share sheet is up"};
  });
  // Taps the weather provider's logo of the shown detail and tells the URL it opened.
  ui::testing::addScriptVerb("weatherlogo", [](ui::testing::AppDriver& driver, const std::vector<std::string>&) {
    auto row = shownMapAndWeatherRow(driver);
    // The row can exist for a route alone, so the weather view needs its own test.
    if (!row || !row->weatherView()) return StepResult{false, "weatherlogo: the detail shows no weather"};
    auto& app = ui::UIApplication::sharedApplication();
    // The size before the tap shows whether the logo opened anything; the last entry alone would
    // not, as it could stem from an earlier step.
    const auto before = app.openedURLs().size();
    row->weatherView()->twcButton()->sendActionsForControlEvents(ui::UIControlEventTouchUpInside);
    driver.runUntilIdle();
    if (app.openedURLs().size() == before) return StepResult{false, "weatherlogo: the logo opened nothing"};
    return StepResult{true, "weatherlogo: " + row->weatherView()->temperatureText() + " " + row->weatherView()->humidityText() +
                                ", the logo opened " + app.openedURLs().back()};
  });
  // Taps the route snapshot of the shown detail; the route screen comes on top.
  ui::testing::addScriptVerb("routemap", [](ui::testing::AppDriver& driver, const std::vector<std::string>&) {
    auto row = shownMapAndWeatherRow(driver);
    // The row can also exist for weather alone, in which case it has no map view.
    if (!row || !row->mapView()) return StepResult{false, "routemap: the detail shows no route"};
    auto button = row->mapView()->mapImageButton();
    // Read before the tap, while the detail is still on top. A missing snapshot does not stop the
    // step: the route screen is opened and described all the same, and only the pass flag and the
    // word "missing" tell of it.
    const bool drawn = button->imageForState(ui::UIControlStateNormal) != nullptr;
    button->sendActionsForControlEvents(ui::UIControlEventTouchUpInside);
    driver.finishTransitions();
    driver.runUntilIdle();
    auto app = FitnessAppDelegate::shared();
    ui::UINavigationController* nav = app ? app->workoutsNavigationController().get() : nullptr;
    auto screen = nav ? dynamic_cast<platform::healthui::SMWorkoutRouteViewController*>(nav->topViewController()) : nullptr;
    if (!screen) return StepResult{false, "routemap: no route screen came"};
    return StepResult{drawn, "routemap: snapshot " + std::string(drawn ? "drawn" : "missing") + ", the route screen \"" + screen->title() +
                                 "\" of " + std::to_string(screen->locationReadings().count()) + " locations, sharing \"" +
                                 screen->shareText() + "\""};
  });
  // The directory is captured by value because the lambda runs after registerWorkoutScriptVerbs()
  // has returned, when the reference it was given may no longer be valid.
  ui::testing::addScriptVerb("workoutsharepng", [snapshotDirectory](ui::testing::AppDriver&, const std::vector<std::string>& args) {
    auto d = topDetail();
    if (args.empty() || !d) return StepResult{false, "workoutsharepng NAME (with a workout shown)"};
    auto image = d->sharePicture();
    // The null test keeps writePNG() from being called without a picture; the step then fails and
    // reports "0x0". NAME goes without its extension: "run" writes run.png in the snapshot
    // directory.
    const bool ok = image && image->writePNG(std::filesystem::path(snapshotDirectory) / (args[0] + ".png"));
    return StepResult{ok, "workoutsharepng: " + std::to_string(image ? image->pixelWidth() : 0) + "x" +
                              std::to_string(image ? image->pixelHeight() : 0) + " picture, \"" + d->shareText() + "\""};
  });
}

}  // namespace fitness
