/*
 * Adds the runner verbs that wait for, describe and operate the Today tab, its month calendar, the
 * all-data lists, and the workout route and sample detail screens. Each verb looks up the screen
 * through its class's current() and fails with a message where none is open, so a script must have
 * opened it first. The awaiting verbs poll until a screen has settled, the describing ones turn
 * its state into text, and the acting ones let transitions or pending work finish before they
 * judge the result.
 */
#include "apps/Viduva/run/QMTodayScriptVerbs.h"

#include <cstdlib>
#include <string>

#include "apps/Viduva/ViewControllers/Calendar/QMTodayMonthViewController.h"
#include "apps/Viduva/ViewControllers/Today/QMTodayViewController.h"
#include "apps/Viduva/all-data-lists/QMSampleListDataProviders.h"
#include "platform/healthui/SMDataMetadataViewController.h"
#include "platform/healthui/SMWorkoutRouteTableViewController.h"
#include "platform/ui/testing/Runner.h"

namespace viduva {

namespace ui = platform::ui;
using ui::testing::StepResult;

namespace {

// A missing argument gives the fallback, while one that is no number gives 0 through atof:
// "awaitlist 5" waits up to 5 seconds, "awaitlist" up to 60.
double secondsOf(const std::vector<std::string>& args, std::size_t at, double fallback) {
  return args.size() > at ? std::atof(args[at].c_str()) : fallback;
}

// Decides from the cheapest sign to the most specific: a list that has not reloaded yet or still
// spins is not settled, whatever its provider says.
bool listSettled(QMDataListViewController& list) {
  if (list.reloads() == 0 || list.isSpinning()) return false;
  // A sample provider loads page by page, so it is judged by whether a fetch is running and not by
  // whether its data is complete; a list with more pages to come still counts as settled.
  if (auto* paged = dynamic_cast<QMSampleListDataProvider*>(list.dataProvider().get())) return !paged->isFetching();
  // The condition tests whether the provider gives an answer at all, the return gives that answer:
  // a held false means not settled, while an empty optional falls through to true.
  if (auto complete = list.dataProvider()->hasCompleteDataSet()) return *complete;
  return true;
}

}  // namespace

void registerTodayScriptVerbs() {
  ui::testing::addScriptVerb("awaittoday", [](ui::testing::AppDriver& driver, const std::vector<std::string>& args) {
    const bool ok = ui::testing::awaitUntil(
        driver,
        [] {
          // Looked up on each poll, since the tab may first be shown while the wait is running.
          auto today = QMTodayViewController::current();
          return today && today->dayPage()->haveQueriesReturned();
        },
        secondsOf(args, 0, 60));
    return StepResult{ok, ok ? "awaittoday: the day page shows its rows" : "awaittoday: the day page did not load"};
  });
  ui::testing::addScriptVerb("today", [](ui::testing::AppDriver&, const std::vector<std::string>&) {
    auto today = QMTodayViewController::current();
    if (!today) return StepResult{false, "today: the Today tab has not been shown"};
    const auto& page = today->dayPage();
    std::string text = "today " + QMFormattedStringForDate(page->currentDate()).substr(0, 10) + ": " +
                       std::to_string(page->rowCount()) + " row(s)" + (page->isShowingNoContent() ? ", the empty-day view" : "");
    // The pager's three pages as they lie, left to right, the one shown in brackets.
    text += "\n  pages";
    // Goes over the addresses of the page pointers, so the shown page is recognised by identity
    // and not by its date. A side without a page is skipped.
    for (const auto* side : {&today->leftDayPage(), &page, &today->rightDayPage()}) {
      if (!*side) continue;
      const std::string day = QMFormattedStringForDate((*side)->currentDate()).substr(0, 10);
      text += " " + (side == &page ? "[" + day + "]" : day);
    }
    text += "\n  week";
    for (const auto& title : today->weekStripTitles()) text += " " + title;
    for (const auto& line : page->sectionLines()) text += "\n  section " + line;
    return StepResult{true, text};
  });
  // The Today icon tapped while the Today tab is shown, and what the tab shows after it.
  ui::testing::addScriptVerb("todaytab", [](ui::testing::AppDriver& driver, const std::vector<std::string>&) {
    auto today = QMTodayViewController::current();
    auto* nav = today ? today->navigationController() : nullptr;
    auto* tabs = nav ? nav->tabBarController() : nullptr;
    // The icon's second tap is what is under test, so the tab must already be selected; a tap from
    // another tab would merely switch to it. A missing controller anywhere in the chain ends here
    // too, as `tabs` is then null.
    if (!tabs || tabs->selectedViewController() != nav) return StepResult{false, "todaytab: the Today tab is not the one shown"};
    if (!driver.selectTab("Today")) return StepResult{false, "todaytab: the Today icon cannot be tapped"};
    driver.finishTransitions();
    // Either outcome passes the step: the text says whether the tap led back to the day pages or
    // left another screen on top.
    auto* top = nav->topViewController();
    const std::string day = QMFormattedStringForDate(today->currentDate()).substr(0, 10);
    return StepResult{true, "todaytab: the Today icon tapped again; " +
                                (top == today.get() ? "the day pages show " + day : "on top: " + (top ? top->className() : "nothing"))};
  });
  ui::testing::addScriptVerb("monthpick", [](ui::testing::AppDriver& driver, const std::vector<std::string>& args) {
    auto month = QMTodayMonthViewController::current();
    if (!month || args.empty()) return StepResult{false, "monthpick YYYY-MM-DD: no month calendar is open"};
    // Today's calendar stands under the palette collapsed to its weekday header, which comes
    // out again with the strip and the date once a day is picked.
    auto today = QMTodayViewController::current();
    // Settled before the tap and used again after it, because picking a day changes the palette. A
    // month calendar that is not Today's own skips both palette checks.
    const bool underPalette = today && month == today->monthViewController() && today->containingPalette();
    std::string palette;
    if (underPalette) {
      const auto& p = *today->containingPalette();
      // All three must hold before the tap: the palette attached, the strip collapsed, and the
      // height exactly that of the weekday header, so a half-collapsed palette fails.
      if (!p.isAttached() || today->paletteView()->expanded() || p.frame().size.height != QMWeekdayHeaderPaletteView::preferredHeight())
        return StepResult{false, "monthpick: the month calendar is not under the weekday header alone"};
      palette = " under the weekday header alone (" + today->paletteView()->weekdayHeaderPaletteView()->description() + ")";
    }
    const bool ok = driver.tap("id:month-day-" + args[0]);
    // Finished before the tap's result and the palette are checked, as the strip comes back in the
    // course of the transition.
    driver.finishTransitions();
    if (!ok) return StepResult{false, "monthpick: the calendar does not offer " + args[0]};
    if (underPalette) {
      if (!today->paletteView()->expanded() || !today->containingPalette()->isAttached())
        return StepResult{false, "monthpick: the week strip and the date did not come back"};
      palette += ", the strip and the date back";
    }
    return StepResult{true, "monthpick " + args[0] + palette};
  });
  ui::testing::addScriptVerb("awaitlist", [](ui::testing::AppDriver& driver, const std::vector<std::string>& args) {
    const bool ok = ui::testing::awaitUntil(
        driver,
        [] {
          auto list = QMDataListViewController::current();
          return list && listSettled(*list);
        },
        secondsOf(args, 0, 60));
    return StepResult{ok, ok ? "awaitlist: the list shows what it loaded" : "awaitlist: the list did not load"};
  });
  // The open workout route's screen, once its document has been read.
  ui::testing::addScriptVerb("routelines", [](ui::testing::AppDriver& driver, const std::vector<std::string>& args) {
    auto route = platform::healthui::SMWorkoutRouteTableViewController::current();
    if (!route) return StepResult{false, "routelines: no workout route is open"};
    const bool ok = driver.runUntil([&] { return !route->isLoading(); }, secondsOf(args, 0, 30));
    return StepResult{ok, ok ? "routelines: " + route->summary() : "routelines: the route did not load"};
  });
  ui::testing::addScriptVerb("sampledetails", [](ui::testing::AppDriver&, const std::vector<std::string>&) {
    auto details = platform::healthui::SMDataMetadataViewController::current();
    if (!details) return StepResult{false, "sampledetails: no sample's details are open"};
    std::string text = details->summary();
    // The indented breaks go first, taking their two spaces along: "A", an indented "B" and "C" on
    // three lines become "A; B; C". With the plain breaks replaced first, the indentation would
    // stay behind the semicolon. The search may resume at the same place, since the inserted text
    // holds no line break.
    for (std::size_t at = text.find("\n  "); at != std::string::npos; at = text.find("\n  ", at)) text.replace(at, 3, "; ");
    for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at)) text.replace(at, 1, "; ");
    return StepResult{true, "sampledetails: " + text};
  });
  ui::testing::addScriptVerb("list", [](ui::testing::AppDriver&, const std::vector<std::string>&) {
    auto list = QMDataListViewController::current();
    if (!list) return StepResult{false, "list: no all-data list is open"};
    // Line breaks at the end of the summary are cut, and the empty test keeps back() off an empty
    // string.
    std::string text = "list " + list->summary();
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return StepResult{true, text};
  });
  // A row chosen as a tap on it would choose it, wherever the list is scrolled.
  ui::testing::addScriptVerb("listopen", [](ui::testing::AppDriver& driver, const std::vector<std::string>& args) {
    auto list = QMDataListViewController::current();
    if (!list || args.size() < 2) return StepResult{false, "listopen SECTION ROW: no all-data list is open"};
    const ui::NSIndexPath path{std::atol(args[0].c_str()), std::atol(args[1].c_str())};
    auto* nav = list->navigationController();
    // Kept only to be compared: the row counts as opening something if another controller is on
    // top once transitions are done. Without a navigation controller the step fails.
    const auto* before = nav ? nav->topViewController() : nullptr;
    list->tableViewDidSelectRowAtIndexPath(list->tableView(), path);
    driver.finishTransitions();
    const bool ok = nav && nav->topViewController() != before;
    return StepResult{ok, ok ? "listopen: the row's screen is shown" : "listopen: the row opens nothing"};
  });
  ui::testing::addScriptVerb("listdelete", [](ui::testing::AppDriver& driver, const std::vector<std::string>& args) {
    auto list = QMDataListViewController::current();
    if (!list || args.size() < 2) return StepResult{false, "listdelete SECTION ROW: no all-data list is open"};
    const ui::NSIndexPath path{std::atol(args[0].c_str()), std::atol(args[1].c_str())};
    // Read before the deletion, because afterwards the same path names another row or none.
    const std::string text = list->dataProvider()->textForObject(path.section, path.row) + " | " +
                             list->dataProvider()->secondaryTextForObject(path.section, path.row).value_or("");
    list->tableView().userCommitEditing(path);
    driver.runUntilIdle();
    return StepResult{true, "listdelete " + text};
  });
  // Delete All of the open list, confirmed on its sheet.
  ui::testing::addScriptVerb("listdeleteall", [](ui::testing::AppDriver& driver, const std::vector<std::string>&) {
    auto list = QMDataListViewController::current();
    if (!list) return StepResult{false, "listdeleteall: no all-data list is open"};
    // Editing is switched on without animation before the button's handler is called, in the order
    // a user would go.
    list->setEditing(true, false);
    list->deleteAllButtonTapped();
    // The sheet has to be up before its action can be picked. A successful pick shows only that
    // the deletion was confirmed, not that the samples are gone.
    driver.finishTransitions();
    const bool ok = driver.pickAlertAction("Delete All");
    driver.finishTransitions();
    return StepResult{ok, ok ? "listdeleteall: asked the store to delete every sample of the list" : "listdeleteall: no Delete All sheet"};
  });
  ui::testing::addScriptVerb("listpage", [](ui::testing::AppDriver& driver, const std::vector<std::string>& args) {
    auto list = QMDataListViewController::current();
    if (!list) return StepResult{false, "listpage: no all-data list is open"};
    auto* paged = dynamic_cast<QMSampleListDataProvider*>(list->dataProvider().get());
    // Counted before scrolling; the list is still settled from its last page, so without a newer
    // query to look for the wait would end at once.
    const std::size_t before = paged ? paged->pageQueries() : 0;
    auto& table = list->tableView();
    // Laid out first so that the content height below is up to date.
    table.layoutIfNeeded();
    // The largest offset that still fills the frame: 1000 points of content in a frame of 600 give
    // 400, and content shorter than the frame gives 0 instead of a negative offset.
    const double end = std::max(0.0, table.contentSize().height - table.frame().size.height);
    table.setContentOffset({0, end});
    // The list's scroll handler is called directly, so the step does not depend on the offset
    // change reporting itself.
    list->scrollViewDidScroll(table);
    const bool ok = ui::testing::awaitUntil(
        driver, [&] { return (!paged || paged->pageQueries() > before) && listSettled(*list); }, secondsOf(args, 0, 60));
    return StepResult{ok, ok ? "listpage: the next page is listed" : "listpage: no next page came"};
  });
}

}  // namespace viduva
