/*
 * Adds the runner's verbs for entering data by hand, for a type's detail chart and for the order
 * of its data sources. Most verbs look their screen up through current(), but the entry verbs also
 * share shownEntry(): awaitentry stores the screen there, and workoutstart and awaitsaved work on
 * that stored one. A script therefore runs awaitentry before those two, and awaitsaved can still
 * ask the screen about its saved objects after it has closed. The data source verbs wait for
 * loading and saving to finish, print the list or move a row in it.
 */
#include "apps/Viduva/run/QMEntryScriptVerbs.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "apps/Viduva/ViewControllers/ManualEntry/QMAddDataViewController.h"
#include "apps/Viduva/ViewControllers/RaveruRata/QMRaveruRataViewController.h"
#include "apps/Viduva/app/QMAppDelegate.h"
#include "apps/Viduva/ViewControllers/RaveruRata/QMDisplayTypeDataSourcesTableViewController.h"
#include "apps/Viduva/ViewControllers/RaveruRata/QMDisplayTypeDetailViewController.h"
#include "platform/ui/testing/Runner.h"

namespace viduva {

namespace ui = platform::ui;
using ui::testing::StepResult;

namespace {

// Gives the fallback when there is no argument at index `at`. The index is 1 for verbs that take a
// value or a title first, so "awaitentryvalue Body-Mass-Index 10" waits up to 10 seconds.
double entrySeconds(const std::vector<std::string>& args, std::size_t at, double fallback) {
  return args.size() > at ? std::atof(args[at].c_str()) : fallback;
}

// The add-data screen the script waits on: held here, since once it has closed nothing
// else keeps it.
std::shared_ptr<QMAddDataViewController>& shownEntry() {
  // Never destroyed: the app's objects it reaches may be gone at exit.
  static auto* entry = new std::shared_ptr<QMAddDataViewController>();
  // Handed out by reference, so awaitentry can replace or clear the screen held here and the other
  // verbs see the change.
  return *entry;
}

// Puts " | " between lines and nothing before the first, so an empty list gives an empty string.
std::string entryJoined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += (out.empty() ? "" : " | ") + l;
  return out;
}

}  // namespace

void registerEntryScriptVerbs() {
  ui::testing::addScriptVerb("datatabroot", [](ui::testing::AppDriver& driver, const std::vector<std::string>&) {
    auto app = QMAppDelegate::shared();
    // The tab is selected as part of the test, and only once the app and its tab bar are known to
    // exist.
    if (!app || !app->tabBarController() || !driver.selectTab("Health Data")) return StepResult{false, "datatabroot: no Health Data tab"};
    // A relaunch may have restored a page over the tab's root: back to the tiles.
    for (const auto& vc : app->tabBarController()->viewControllers())
      if (auto* nav = dynamic_cast<ui::UINavigationController*>(vc.get()))
        if (!nav->viewControllers().empty() && dynamic_cast<QMRaveruRataViewController*>(nav->viewControllers().front().get()))
          nav->popToRootViewControllerAnimated(false);
    // The pop above is not animated, but the change of tab and its layout still have to come to
    // rest before the next verb looks for a tile.
    driver.finishTransitions();
    return StepResult{true, "datatabroot -> ok"};
  });
  ui::testing::addScriptVerb("awaitdetail", [](ui::testing::AppDriver& driver, const std::vector<std::string>& args) {
    const bool ok = driver.runUntil(
        [] {
          auto detail = QMDisplayTypeDetailViewController::current();
          // The chart may be missing on a detail that has just opened, so it is tested before it
          // is asked about its data.
          return detail && detail->chart() && detail->chart()->dataSettled();
        },
        entrySeconds(args, 0, 60));
    return StepResult{ok, ok ? "awaitdetail: the chart shows its data" : "awaitdetail: the detail's chart did not settle"};
  });
  ui::testing::addScriptVerb("detaillines", [](ui::testing::AppDriver&, const std::vector<std::string>&) {
    auto detail = QMDisplayTypeDetailViewController::current();
    if (!detail) return StepResult{false, "detaillines: no detail has been shown"};
    return StepResult{true, "detaillines " + detail->title() + ": " + entryJoined(detail->rowLines())};
  });
  ui::testing::addScriptVerb("awaitchartvalue", [](ui::testing::AppDriver& driver, const std::vector<std::string>& args) {
    // The wanted text is looked for anywhere in the shown value, so "72" is found in "72 bpm" and
    // in "172 bpm" alike. With no argument the text is empty and found in any value, and the verb
    // just waits for a settled chart that shows one.
    const std::string wanted = args.empty() ? "" : args[0];
    const bool ok = driver.runUntil(
        [&wanted] {
          auto detail = QMDisplayTypeDetailViewController::current();
          return detail && detail->chart() && detail->chart()->dataSettled() && detail->chart()->currentValueView() &&
                 detail->chart()->currentValueView()->text().find(wanted) != std::string::npos;
        },
        entrySeconds(args, 1, 60));
    // Fetched once more after the wait, so that the answer quotes what the chart reads now,
    // whether the wait succeeded or ran out.
    auto detail = QMDisplayTypeDetailViewController::current();
    const std::string shown = detail && detail->chart()->currentValueView() ? detail->chart()->currentValueView()->text() : "";
    return StepResult{ok, "awaitchartvalue: " + (ok ? "the chart's value now reads " + shown : "the value stayed " + shown)};
  });
  ui::testing::addScriptVerb("awaitentry", [](ui::testing::AppDriver& driver, const std::vector<std::string>& args) {
    // A screen that exists is not enough; its view must be in a window. isViewLoaded() comes
    // first, so view() is not asked for on a screen whose view has not been loaded.
    const bool ok = driver.runUntil([] { auto e = QMAddDataViewController::current(); return e && e->isViewLoaded() && e->view()->window(); },
                                    entrySeconds(args, 0, 30));
    // Cleared when the wait fails, so workoutstart and awaitsaved then report a missing screen and
    // do not act on one left over from an earlier entry.
    shownEntry() = ok ? QMAddDataViewController::current() : nullptr;
    return StepResult{ok, ok ? "awaitentry: the add-data screen is shown" : "awaitentry: no add-data screen"};
  });
  ui::testing::addScriptVerb("entrylines", [](ui::testing::AppDriver&, const std::vector<std::string>&) {
    auto entry = QMAddDataViewController::current();
    if (!entry) return StepResult{false, "entrylines: no add-data screen has been shown"};
    std::vector<std::string> rows;
    auto& table = entry->tableView();
    // Goes through the table's counts and asks the screen for each cell, in place of reading the
    // visible cells, so rows scrolled out of view are printed too.
    for (long s = 0; s < table.numberOfSections(); ++s)
      for (long r = 0; r < table.numberOfRowsInSection(s); ++r) {
        // Entry rows print as "name: value", with "-" for an empty value. Other cells are listed
        // only when they have a checkmark, as the chosen option; the rest are left out.
        auto cell = entry->tableViewCellForRowAtIndexPath(table, {s, r});
        if (auto* e = dynamic_cast<QMManualDataEntryTableViewCell*>(cell.get()))
          rows.push_back(e->displayName() + ": " + (e->value().empty() ? "-" : e->value()));
        else if (cell->textLabel() && cell->accessoryType == ui::UITableViewCellAccessoryType::Checkmark)
          rows.push_back(cell->textLabel()->text() + " (chosen)");
      }
    // Added last whatever the rows are, so the output ends with the state of the Add button even
    // on a table without rows.
    rows.push_back(entry->savingEnabled() ? "Add enabled" : "Add disabled");
    return StepResult{true, "entrylines " + entry->title() + ": " + entryJoined(rows)};
  });
  ui::testing::addScriptVerb("awaitentryvalue", [](ui::testing::AppDriver& driver, const std::vector<std::string>& args) {
    // awaitentryvalue Body-Mass-Index [entrySeconds]: until the item so titled shows a value the
    // screen filled in by itself.
    auto entry = QMAddDataViewController::current();
    if (!entry || args.empty()) return StepResult{false, "awaitentryvalue: no add-data screen, or no item"};
    // Titles are written in scripts with hyphens in place of spaces, so that a title stays one
    // argument: "Body-Mass-Index" is looked up as "Body Mass Index".
    std::string title = args[0];
    for (char& c : title)
      if (c == '-') c = ' ';
    auto item = entry->manualEntryItemTitled(title);
    // An unknown title fails at once and does not use up the wait.
    if (!item) return StepResult{false, "awaitentryvalue: no item " + title};
    const bool ok = driver.runUntil([&item] { return !item->displayedValue().empty(); }, entrySeconds(args, 1, 30));
    return StepResult{ok, "awaitentryvalue " + title + " -> " + (ok ? item->displayedValue() : "still empty")};
  });
  ui::testing::addScriptVerb("clearentry", [](ui::testing::AppDriver& driver, const std::vector<std::string>& args) {
    // The argument goes to the driver's lookup unchanged, so a script writes the whole selector,
    // prefix included. A view that is found but is no text field ends as null too and is refused.
    auto* field = args.empty() ? nullptr : dynamic_cast<ui::UITextField*>(driver.find(args[0]));
    if (!field) return StepResult{false, "clearentry: no such field"};
    // As the user deleting every character: the field tells its change.
    field->setText("");
    // Sent after the text has been emptied, so a handler that reads the field on this event finds
    // the new, empty value.
    field->sendActionsForControlEvents(ui::UIControlEventEditingChanged);
    return StepResult{true, "clearentry " + args[0] + " -> ok"};
  });
  ui::testing::addScriptVerb("entrypick", [](ui::testing::AppDriver& driver, const std::vector<std::string>& args) {
    // entrypick Meal-Time 1 [column]: a row chosen on the picker of the item so titled.
    auto entry = QMAddDataViewController::current();
    if (!entry || args.size() < 2) return StepResult{false, "entrypick: no add-data screen, or no item and row"};
    std::string title = args[0];
    for (char& c : title)
      if (c == '-') c = ' ';
    auto item = entry->manualEntryItemTitled(title);
    // An unknown title and an item without a picker both leave this null, and share one message.
    auto* picker = item ? item->pickerView() : nullptr;
    if (!picker) return StepResult{false, "entrypick: no item " + title + " with a picker"};
    // Rows and columns count from 0, and the column is 0 unless given. A row that is no number
    // reads as 0 and so picks the first one.
    const long row = std::atol(args[1].c_str()), column = args.size() > 2 ? std::atol(args[2].c_str()) : 0;
    // Checked before the picker is touched: one with 3 rows takes 0 to 2, and 3 or -1 is refused.
    if (row < 0 || row >= picker->numberOfRowsInComponent(column)) return StepResult{false, "entrypick: " + title + " has no row " + args[1]};
    picker->pickRow(row, column);
    driver.finishTransitions();
    // The value is read back from the item after the pick, so the script sees what the item made
    // of the chosen row and not just the row's number.
    return StepResult{true, "entrypick " + title + " -> " + item->displayedValue()};
  });
  ui::testing::addScriptVerb("workoutstart", [](ui::testing::AppDriver& driver, const std::vector<std::string>& args) {
    // Works on the screen that awaitentry stored. The cast gives null both when none is stored and
    // when the stored one is not a workout entry.
    auto* workout = dynamic_cast<QMWorkoutAddDataViewController*>(shownEntry().get());
    if (!workout || args.empty()) return StepResult{false, "workoutstart: no workout entry, or no minutes"};
    // As the user picking the start on the range's picker.
    auto& range = workout->dateRangeItem();
    // The argument is the workout's length in minutes, counted back from the range's end: 30 puts
    // the start 1800 seconds before it.
    range.setStart(range.end() - 60 * std::atof(args[0].c_str()));
    driver.finishTransitions();
    return StepResult{true, "workoutstart " + args[0] + " -> ok"};
  });
  ui::testing::addScriptVerb("awaitsaved", [](ui::testing::AppDriver& driver, const std::vector<std::string>& args) {
    // A copy of the shared pointer, so the screen stays alive for this whole verb, even once the
    // app has let go of it.
    auto e = shownEntry();
    if (!e) return StepResult{false, "awaitsaved: no add-data screen has been shown"};
    // Before saving has begun isSaving() is false as well, so the saved objects must be there too;
    // otherwise the wait would end before anything had been stored.
    bool ok = driver.runUntil([&e] { return !e->isSaving() && !e->savedObjects().empty(); }, entrySeconds(args, 0, 60));
    driver.finishTransitions();
    // Looked at only after the transitions have finished, since the view may stay in its window
    // while the screen closes. A screen that saved but did not close fails the step with the same
    // text as one that did not save.
    ok = ok && !e->view()->window();
    return StepResult{ok, ok ? "awaitsaved: " + std::to_string(e->savedObjects().size()) + " object(s) stored, the screen closed"
                             : "awaitsaved: the add-data screen did not save"};
  });
  ui::testing::addScriptVerb("awaitdatasources", [](ui::testing::AppDriver& driver, const std::vector<std::string>& args) {
    const bool ok = driver.runUntil(
        [] {
          auto s = QMDisplayTypeDataSourcesTableViewController::current();
          // Pending saves count as unsettled, so after a drag this verb also waits until the new
          // order has been written.
          return s && s->isLoaded() && s->pendingSaves() == 0;
        },
        entrySeconds(args, 0, 60));
    return StepResult{ok, ok ? "awaitdatasources: the sources show what the store holds" : "awaitdatasources: the sources did not load"};
  });
  ui::testing::addScriptVerb("datasourcelines", [](ui::testing::AppDriver&, const std::vector<std::string>&) {
    auto s = QMDisplayTypeDataSourcesTableViewController::current();
    if (!s) return StepResult{false, "datasourcelines: no data sources have been shown"};
    return StepResult{true, "datasourcelines: " + entryJoined(s->sectionLines())};
  });
  ui::testing::addScriptVerb("dragsource", [](ui::testing::AppDriver& driver, const std::vector<std::string>& args) {
    auto s = QMDisplayTypeDataSourcesTableViewController::current();
    if (!s || args.size() < 2) return StepResult{false, "dragsource: no data sources, or no rows named"};
    const long from = std::atol(args[0].c_str()), to = std::atol(args[1].c_str());
    // Tells the table of the move directly, without touches; both rows are in section 1, counted
    // from 0. The table's answer alone decides success, whereas pressdragsource performs the
    // gesture and checks the resulting order.
    const bool ok = s->tableView().userMovedRow({1, from}, {1, to});
    driver.finishTransitions();
    return StepResult{ok, "dragsource " + args[0] + " " + args[1] + (ok ? " -> ok" : " -> FAILED")};
  });
  ui::testing::addScriptVerb("pressdragsource", [](ui::testing::AppDriver& driver, const std::vector<std::string>& args) {
    auto s = QMDisplayTypeDataSourcesTableViewController::current();
    if (!s || args.size() < 2) return StepResult{false, "pressdragsource: no data sources, or no rows named"};
    const long from = std::atol(args[0].c_str()), to = std::atol(args[1].c_str());
    // A table without a section 1 counts as having no rows, so the range check below refuses any
    // request before a rectangle or the model is asked for such a row.
    const long rows = s->tableView().numberOfSections() > 1 ? s->tableView().numberOfRowsInSection(1) : 0;
    if (from < 0 || to < 0 || from >= rows || to >= rows) return StepResult{false, "pressdragsource: no such rows"};
    // The middle of a row, for pressing and dropping: a row at y 100 with a height of 44 gives y
    // 122. The null view asks for window coordinates, as in UIKit, since the touch is not made
    // relative to the table.
    auto middle = [&](long row) {
      const ui::CGRect r = s->tableView().rectForRowAtIndexPath({1, row});
      return s->tableView().convertPointToView({r.midX(), r.origin.y + r.height() / 2}, nullptr);
    };
    // Copied before the drag, because the drag is meant to change the order and this position may
    // hold another source afterwards.
    const std::string dragged = s->model().ordered[static_cast<std::size_t>(from)];
    driver.pressAndDrag(middle(from), middle(to), 0.8, 4);
    driver.advance(1);  // the drop's animations
    driver.finishTransitions();
    const auto& order = s->model().ordered;
    // The source has to be at its new place and the table no longer reordering. Dragging row 0 to
    // row 2 in A, B, C should give B, C, A, with A found at index 2. The size is compared first,
    // so the index is not used on a list that has become shorter.
    const bool ok = static_cast<long>(order.size()) > to && order[static_cast<std::size_t>(to)] == dragged &&
                    !s->isReordering();
    return StepResult{ok, "pressdragsource " + args[0] + " " + args[1] + " -> " + (ok ? dragged + " now at row " + args[1] : "FAILED")};
  });
}

}  // namespace viduva
