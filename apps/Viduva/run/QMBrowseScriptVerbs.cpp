/*
 * Adds named verbs to the UI test runner, with which a script drives and reads the Sources, Health
 * Data and category screens. A verb is a lambda that takes the driver and the script's arguments
 * and answers a StepResult: a success flag and the text to print. No state is kept here between
 * verbs, as each finds its screen anew through current(). The await verbs block in runUntil until
 * a condition holds or time runs out; reading verbs such as sourcelines print what is there at
 * once, so a script awaits first. Verbs that tap first scroll the row into view and let the app go
 * idle.
 */
#include "apps/Viduva/run/QMBrowseScriptVerbs.h"

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "apps/Viduva/ViewControllers/RaveruRata/QMRaveruRataViewController.h"
#include "apps/Viduva/ViewControllers/Sources/QMSourcesViewController.h"
#include "platform/ui/testing/Runner.h"

namespace viduva {

namespace ui = platform::ui;
using ui::testing::StepResult;

namespace {

// Reads the time limit of a wait from the argument at index `at`. The index differs by verb:
// "awaitapps 5 10" reads index 1 and waits up to 10 seconds, while "awaitapps 5" has nothing there
// and takes the fallback of 60. Text that is no number becomes 0 through atof, not the fallback.
double seconds(const std::vector<std::string>& args, std::size_t at, double fallback) {
  return args.size() > at ? std::atof(args[at].c_str()) : fallback;
}

// The separator depends on whether anything has been written yet, not on the position in the list.
// So {"a", "b"} gives "a | b", an empty list gives an empty string, and empty lines at the front
// leave no separator behind.
std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += (out.empty() ? "" : " | ") + l;
  return out;
}

// Every row of a recency section has its value (its providers have answered).
bool valuesShown(QMRaveruRataCategoryViewController& page) { return page.valuesLoaded(); }

}  // namespace

// Split from the public function below, which calls it, so these verbs are registered by the same
// single call.
static void registerSourcesScriptVerbs() {
  ui::testing::addScriptVerb("awaitsources", [](ui::testing::AppDriver& driver, const std::vector<std::string>& args) {
    const bool ok = driver.runUntil(
        [] {
          // Asked again on every check, so the wait may begin before the tab exists and still
          // succeed once it is shown and both lists are in.
          auto tab = QMSourcesViewController::current();
          return tab && tab->appsLoaded() && tab->sourcesLoaded();
        },
        seconds(args, 0, 60));
    return StepResult{ok, ok ? "awaitsources: both lists loaded" : "awaitsources: the Sources tab did not load"};
  });
  ui::testing::addScriptVerb("sourcelines", [](ui::testing::AppDriver&, const std::vector<std::string>&) {
    // Does not wait: run before awaitsources has succeeded, it prints whatever sections the tab
    // has at that moment.
    auto tab = QMSourcesViewController::current();
    if (!tab) return StepResult{false, "sourcelines: the Sources tab has not been shown"};
    return StepResult{true, "sourcelines: " + joined(tab->sectionLines())};
  });
  // The uninstalled apps' list, once it has its sources.
  ui::testing::addScriptVerb("uninstalledlines", [](ui::testing::AppDriver& driver, const std::vector<std::string>& args) {
    // Unlike the other line-printing verbs of this function, this one does its own waiting, so a
    // script needs no separate await step before it.
    const bool ok = driver.runUntil(
        [] {
          auto list = QMUninstalledAppSourcesViewController::current();
          return list && list->loaded();
        },
        seconds(args, 0, 60));
    // The list found by the condition was local to that lambda, so it is fetched again here and
    // checked for null along with the result of the wait.
    auto list = QMUninstalledAppSourcesViewController::current();
    if (!ok || !list) return StepResult{false, "uninstalledlines: the uninstalled apps did not load"};
    return StepResult{true, "uninstalledlines: " + joined(list->uninstalledSources())};
  });
  ui::testing::addScriptVerb("awaitaccess", [](ui::testing::AppDriver& driver, const std::vector<std::string>& args) {
    const bool ok = driver.runUntil(
        [] {
          // Loading alone is not enough: after a switch has been changed, loaded() may well hold
          // while a write is still out. Waiting for zero pending writes keeps a following
          // accesslines from printing in between.
          auto access = QMAuthorizationSettingsViewController::current();
          return access && access->loaded() && access->pendingWrites() == 0;
        },
        seconds(args, 0, 60));
    return StepResult{ok, ok ? "awaitaccess: the switches show what the store holds" : "awaitaccess: the access did not load"};
  });
  ui::testing::addScriptVerb("accesslines", [](ui::testing::AppDriver&, const std::vector<std::string>&) {
    auto access = QMAuthorizationSettingsViewController::current();
    if (!access) return StepResult{false, "accesslines: no app's access has been shown"};
    return StepResult{true, "accesslines " + access->title() + ": " + joined(access->sectionLines())};
  });
  ui::testing::addScriptVerb("awaitstored", [](ui::testing::AppDriver& driver, const std::vector<std::string>& args) {
    const bool ok = driver.runUntil(
        [] {
          // The check on deleting() lets the same verb serve after a deletion too: it holds the
          // script back until the deletion is over and not just until the first query has
          // returned.
          auto stored = QMStoredDataByCategoryViewController::current();
          return stored && stored->queryReturned() && !stored->deleting();
        },
        seconds(args, 0, 60));
    return StepResult{ok, ok ? "awaitstored: the stored data is listed" : "awaitstored: the stored data did not load"};
  });
  ui::testing::addScriptVerb("showdeleteall", [](ui::testing::AppDriver& driver, const std::vector<std::string>&) {
    auto stored = QMStoredDataByCategoryViewController::current();
    // A screen whose query has not returned is refused like a missing one, since the section count
    // read below depends on the table being filled. Scripts therefore run awaitstored first.
    if (!stored || !stored->queryReturned()) return StepResult{false, "showdeleteall: no stored data has been shown"};
    auto& table = stored->tableView();
    // The target is the first row of the last section: with 4 sections the path is {3, 0}. The row
    // is found by its position and not by its text, so a section added below it would change what
    // this verb shows.
    const long last = table.numberOfSections() - 1;
    table.scrollToRowAtIndexPath({last, 0}, ui::UITableViewScrollPosition::Bottom, false);
    driver.finishTransitions();
    return StepResult{true, "showdeleteall"};
  });
  ui::testing::addScriptVerb("storedlines", [](ui::testing::AppDriver&, const std::vector<std::string>&) {
    auto stored = QMStoredDataByCategoryViewController::current();
    if (!stored) return StepResult{false, "storedlines: no stored data has been shown"};
    return StepResult{true, "storedlines " + stored->title() + ": " + joined(stored->sectionLines())};
  });
}

// Must run before a script uses these verbs, as they are unknown to the runner until then.
void registerBrowseScriptVerbs() {
  registerSourcesScriptVerbs();
  ui::testing::addScriptVerb("searchlines", [](ui::testing::AppDriver& driver, const std::vector<std::string>&) {
    auto root = QMRaveruRataViewController::current();
    if (!root) return StepResult{false, "searchlines: the Health Data tab has not been shown"};
    std::vector<std::string> names;
    // Walks the results themselves and not the table's cells, so matches that are scrolled off the
    // screen are still listed, in result order.
    for (const auto& t : root->currentSearchResults()) {
      // What the row shows of its icon, for the rows on screen.
      auto* row = dynamic_cast<ui::UITableViewCell*>(driver.find("id:search-result-" + std::to_string(t.identifier)));
      // A row that the driver does not find, or that is no table cell, leaves `row` null; the name
      // is then listed without the mark. A missing mark can thus mean either a row off screen or a
      // row without an image.
      names.push_back(t.displayName + (row && row->imageView()->image() ? " (with its icon)" : ""));
    }
    // An empty result is a successful step with the text "no match", so a script can check for it
    // like any other answer.
    return StepResult{true, "searchlines: " + (names.empty() ? std::string("no match") : joined(names))};
  });
  ui::testing::addScriptVerb("endsearch", [](ui::testing::AppDriver& driver, const std::vector<std::string>&) {
    auto root = QMRaveruRataViewController::current();
    if (!root) return StepResult{false, "endsearch: the Health Data tab has not been shown"};
    // Ends the search on the controller directly, without a tap; the transitions are then finished
    // so that the next verb meets the tab at rest.
    root->endSearch();
    driver.finishTransitions();
    return StepResult{true, "endsearch"};
  });
  ui::testing::addScriptVerb("categorylines", [](ui::testing::AppDriver&, const std::vector<std::string>&) {
    auto page = QMRaveruRataCategoryViewController::current();
    if (!page) return StepResult{false, "categorylines: no category page has been shown"};
    return StepResult{true, "categorylines " + page->title() + ": " + joined(page->sectionLines())};
  });
  ui::testing::addScriptVerb("awaitcategory", [](ui::testing::AppDriver& driver, const std::vector<std::string>& args) {
    const bool ok = driver.runUntil(
        [] {
          // Both conditions are needed: the first update says that the page has been filled once,
          // and valuesShown() that its rows have their values. After later changes the first stays
          // true, and the second alone decides.
          auto page = QMRaveruRataCategoryViewController::current();
          return page && page->hasHadFirstUpdate() && valuesShown(*page);
        },
        seconds(args, 0, 60));
    return StepResult{ok, ok ? "awaitcategory: every row shows its value" : "awaitcategory: the page did not settle"};
  });
  // The category page's recommended apps: the strip with at least N apps (3 unless given).
  ui::testing::addScriptVerb("awaitapps", [](ui::testing::AppDriver& driver, const std::vector<std::string>& args) {
    // The first argument is the number of apps and the second the time limit, so a limit can be
    // given only together with a number: "awaitapps 5 20" wants 5 apps within 20 seconds. A word
    // that is no number counts as 0, which any strip satisfies by its size.
    const std::size_t wanted = args.empty() ? 3 : static_cast<std::size_t>(std::atol(args[0].c_str()));
    const bool ok = driver.runUntil(
        [wanted] {
          // The strip's cell is checked before its items are counted, because a page may not have
          // one yet. The line that applines prints must be there as well, so applines can follow
          // directly.
          auto page = QMRaveruRataCategoryViewController::current();
          return page && page->swooshCell() && page->swooshCell()->storeItems().size() >= wanted &&
                 !page->recommendedAppsLine().empty();
        },
        seconds(args, 1, 60));
    return StepResult{ok, ok ? "awaitapps: the apps row shows its apps" : "awaitapps: no apps row came"};
  });
  ui::testing::addScriptVerb("applines", [](ui::testing::AppDriver&, const std::vector<std::string>&) {
    auto page = QMRaveruRataCategoryViewController::current();
    // A missing page and a page without apps both end as an empty line, so the one check below
    // covers them. It also guards the page->title() call after it, which is reached only with a
    // page.
    const std::string line = page ? page->recommendedAppsLine() : std::string();
    if (line.empty()) return StepResult{false, "applines: the page shows no recommended apps"};
    return StepResult{true, "applines " + page->title() + ": " + line};
  });
  // Taps the app of the strip with that store identifier, once its row is scrolled into view.
  ui::testing::addScriptVerb("tapapp", [](ui::testing::AppDriver& driver, const std::vector<std::string>& args) {
    auto page = QMRaveruRataCategoryViewController::current();
    // With no page the section becomes kQMNotFound, the same value that stands for a page without
    // an apps section, so the next line needs a single test before the page is used.
    const long section = page ? page->tableViewSectionForCategoryDetailSection(QMCategoryDetailSectionApps) : kQMNotFound;
    if (args.empty() || section == kQMNotFound) return StepResult{false, "tapapp: the page shows no apps row"};
    page->tableView().scrollToRowAtIndexPath(ui::NSIndexPath::indexPathForRow(1, section), ui::UITableViewScrollPosition::Middle,
                                             false);
    // The order matters: scrolling brings the row into view, layout gives it its cell, and going
    // idle lets pending work finish. The tap looks the app up by identifier, so it could miss a
    // strip that is not laid out yet.
    page->tableView().layoutIfNeeded();
    driver.runUntilIdle();
    const bool tapped = driver.tap("id:app-" + args[0]);
    driver.finishTransitions();
    return StepResult{tapped, tapped ? "tapapp: tapped app " + args[0] : "tapapp: no app " + args[0] + " in the strip"};
  });
  // The store page that an app of the strip opened: waits for its item, prints it and
  // closes it with its Done button.
  ui::testing::addScriptVerb("storepage", [](ui::testing::AppDriver& driver, const std::vector<std::string>& args) {
    auto page = QMRaveruRataCategoryViewController::current();
    // With no page, or no store page on it, `store` is null and the wait below is skipped at once,
    // so the verb fails without spending its 30 seconds.
    auto store = page ? page->storePageViewController() : nullptr;
    const bool ok = store && driver.runUntil([store] { return store->loadedItem().has_value(); }, seconds(args, 0, 30));
    if (!ok) return StepResult{false, "storepage: no store page loaded an app"};
    // The text is put together before done() is called, while the store page is still open with
    // its item loaded. An absent identifier prints as 0.
    const std::string line = "storepage: " + store->loadedItem()->displayName() + " (" +
                             std::to_string(store->requestedItemIdentifier().value_or(0)) + ")";
    store->done();
    driver.finishTransitions();
    // Success means that the store page has gone away. The line is printed in either case, so a
    // failure here still shows which app had been loaded.
    return StepResult{page->presentedViewController() == nullptr, line};
  });
  // The category video: its play button (the page scrolled to its top), the player it
  // presents once the address and the stream's length are known, and the end of playback.
  // The Data tab's video row at the tab's foot: tapped, it plays the introduction once its
  // address and length are known; "datatabvideodone" then checks the player closed itself.
  ui::testing::addScriptVerb("datatabvideo", [](ui::testing::AppDriver& driver, const std::vector<std::string>& args) {
    auto root = QMRaveruRataViewController::current();
    // The video row is row 0 of section 2, so the table needs at least 3 sections before that path
    // can be scrolled to.
    if (!root || root->tableView().numberOfSections() < 3) return StepResult{false, "datatabvideo: the Data tab has no video row"};
    root->tableView().scrollToRowAtIndexPath(ui::NSIndexPath::indexPathForRow(0, 2), ui::UITableViewScrollPosition::Middle, false);
    root->tableView().layoutIfNeeded();
    driver.runUntilIdle();
    if (!driver.tap("id:data-tab-video")) return StepResult{false, "datatabvideo: the video row could not be tapped"};
    bool ok = driver.runUntil([root] { return root->player() != nullptr; }, seconds(args, 0, 30));
    if (ok) {
      driver.finishTransitions();
      // A player that exists is not yet one that plays. After its entrance has finished, it must
      // have a rate above 0, be on screen and hold an item; that last check is also what allows
      // the item to be used for the length below.
      ok = root->player()->rate() > 0 && root->presentedViewController() != nullptr && root->player()->currentItem();
    }
    if (!ok) return StepResult{false, "datatabvideo: the introduction did not play"};
    // Rounds to the nearest whole second: a duration of 61.6 prints as 62.
    const long length = std::lround(root->player()->currentItem()->duration());
    return StepResult{true, "datatabvideo: the introduction plays, " + std::to_string(length) + " s"};
  });
  ui::testing::addScriptVerb("datatabvideodone", [](ui::testing::AppDriver& driver, const std::vector<std::string>&) {
    auto root = QMRaveruRataViewController::current();
    // Finishing the transitions first lets a closing animation that is under way end, so the
    // player is not reported as still up. There is no timed wait for the end of playback here: the
    // script has to let the video run out before this verb.
    driver.finishTransitions();
    const bool closed = root && !root->presentedViewController();
    // Whether the player closed or not, the tab is scrolled back to its first row, so later verbs
    // do not start from its foot.
    if (root) {
      root->tableView().scrollToRowAtIndexPath(ui::NSIndexPath::indexPathForRow(0, 0), ui::UITableViewScrollPosition::Top, false);
      root->tableView().layoutIfNeeded();
    }
    return StepResult{closed, closed ? "datatabvideodone: the player closed at the end" : "datatabvideodone: the player is still up"};
  });
  ui::testing::addScriptVerb("tapvideo", [](ui::testing::AppDriver& driver, const std::vector<std::string>&) {
    auto page = QMRaveruRataCategoryViewController::current();
    if (!page || page->tableView().numberOfSections() == 0) return StepResult{false, "tapvideo: no category page"};
    page->tableView().scrollToRowAtIndexPath(ui::NSIndexPath::indexPathForRow(0, 0), ui::UITableViewScrollPosition::Top, false);
    page->tableView().layoutIfNeeded();
    driver.runUntilIdle();
    // The verb ends with the tap itself. The player appears later, and awaitvideo is the verb that
    // waits for it.
    const bool tapped = driver.tap("id:video-play");
    return StepResult{tapped, tapped ? "tapvideo: tapped the video's play button" : "tapvideo: the page shows no video"};
  });
  ui::testing::addScriptVerb("awaitvideo", [](ui::testing::AppDriver& driver, const std::vector<std::string>& args) {
    auto page = QMRaveruRataCategoryViewController::current();
    // The address and the stream's length come over the network; the player's entrance
    // then takes its animation's time.
    bool ok = page && driver.runUntil([page] { return page->player() != nullptr; }, seconds(args, 0, 30));
    if (ok) {
      driver.finishTransitions();
      // Besides playing, the presented controller must be the category's own video player; some
      // other controller over the page does not count.
      ok = page->player()->rate() > 0 &&
           std::dynamic_pointer_cast<QMRaveruRataCategoryVideoPlayerViewController>(page->presentedViewController()) != nullptr;
    }
    // The page is used only when `ok` holds, and `ok` can hold only with a page.
    return StepResult{ok, ok ? "awaitvideo: " + page->videoLine() : "awaitvideo: no video played"};
  });
  ui::testing::addScriptVerb("videodone", [](ui::testing::AppDriver& driver, const std::vector<std::string>&) {
    auto page = QMRaveruRataCategoryViewController::current();
    driver.finishTransitions();
    const bool closed = page && !page->presentedViewController();
    const bool watched = page && page->firstTimeExperienceCompleted();
    // Both facts must hold for the step to succeed, but the text reports them separately: a player
    // that closed without the video being marked gives "the player closed at the end, and the
    // video does not count as watched" and a failure.
    return StepResult{closed && watched, std::string("videodone: ") + (closed ? "the player closed at the end" : "the player is still up") +
                                             (watched ? ", and the video counts as watched" : ", and the video does not count as watched")};
  });
  ui::testing::addScriptVerb("awaitbatch", [](ui::testing::AppDriver& driver, const std::vector<std::string>& args) {
    // The number is compared with the page's own total of animated batches, which nothing here
    // resets. To wait for a further batch once 2 have been applied, a script asks for 3.
    const std::size_t wanted = args.empty() ? 1 : static_cast<std::size_t>(std::atol(args[0].c_str()));
    const bool ok = driver.runUntil(
        [wanted] {
          auto page = QMRaveruRataCategoryViewController::current();
          return page && page->animatedBatches() >= wanted && valuesShown(*page);
        },
        seconds(args, 1, 60));
    auto page = QMRaveruRataCategoryViewController::current();
    if (!ok || !page) return StepResult{false, "awaitbatch: the page applied no batch"};
    // Reaching the number of batches is not enough: a single inconsistency counted by the table
    // fails the step, and the text then gives how many there were in place of the success wording.
    const std::size_t bad = page->tableView().inconsistencyCount();
    return StepResult{bad == 0, "awaitbatch: " + std::to_string(page->animatedBatches()) + " animated batch(es) applied, " +
                                    (bad == 0 ? std::string("each consistent with the table") : std::to_string(bad) + " refused by the table")};
  });
}

}  // namespace viduva
