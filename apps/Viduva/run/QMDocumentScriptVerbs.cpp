/*
 * Adds the runner's verbs for the clinical documents' page, its strip of recommended apps and a
 * sample's sharing list. The await verbs poll the screen's current() until it has settled, and the
 * lines verbs print what it holds at that moment, so a script calls them in that order. No state
 * is kept between the verbs.
 */
#include "apps/Viduva/run/QMDocumentScriptVerbs.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "apps/Viduva/ViewControllers/RaveruRata/QMAppAccessListViewController.h"
#include "apps/Viduva/ViewControllers/RaveruRata/QMDocumentOverviewViewController.h"
#include "platform/ui/testing/Runner.h"

namespace viduva {

namespace ui = platform::ui;
using ui::testing::StepResult;

namespace {

// Looks at the first argument only, so it suits verbs whose sole argument is the time limit.
// awaitdocumentapps, which takes a number of apps first, reads its limit itself.
double secondsOf(const std::vector<std::string>& args, double fallback) {
  return args.empty() ? fallback : std::atof(args[0].c_str());
}

}  // namespace

void registerDocumentScriptVerbs() {
  ui::testing::addScriptVerb("awaitdocuments", [](ui::testing::AppDriver& driver, const std::vector<std::string>& args) {
    const bool ok = driver.runUntil(
        [] {
          auto page = QMDocumentOverviewViewController::current();
          return page && page->settled();
        },
        secondsOf(args, 60));
    // Done after a wait that failed as well, so the next verb does not start in the middle of an
    // animation.
    driver.finishTransitions();
    return StepResult{ok, ok ? "awaitdocuments: the documents are listed and counted" : "awaitdocuments: the documents did not load"};
  });
  ui::testing::addScriptVerb("documentlines", [](ui::testing::AppDriver&, const std::vector<std::string>&) {
    auto page = QMDocumentOverviewViewController::current();
    if (!page) return StepResult{false, "documentlines: the documents' page has not been shown"};
    std::string text;
    // Lines are parted by " | ", with none before the first: two lines "a" and "b" print as "a |
    // b".
    for (const auto& line : page->documentLines()) text += (text.empty() ? "" : " | ") + line;
    return StepResult{true, "documentlines: " + text};
  });
  // The recommended apps of the documents' page: at least N of them (3 unless given).
  ui::testing::addScriptVerb("awaitdocumentapps", [](ui::testing::AppDriver& driver, const std::vector<std::string>& args) {
    // Number first, time limit second: "awaitdocumentapps 5 20" wants 5 apps within 20 seconds,
    // and with no arguments it is 3 apps within 60.
    const std::size_t wanted = args.empty() ? 3 : static_cast<std::size_t>(std::atol(args[0].c_str()));
    const bool ok = driver.runUntil(
        [wanted] {
          auto page = QMDocumentOverviewViewController::current();
          // The page may be there before its strip is, so the cell is tested before its items are
          // counted.
          return page && page->recommendedAppsCell() && page->recommendedAppsCell()->storeItems().size() >= wanted;
        },
        args.size() > 1 ? std::atof(args[1].c_str()) : 60);
    auto page = QMDocumentOverviewViewController::current();
    // The answer begins with "documentapps:" and not with the verb's full name, which matters to
    // anything that matches the printed text. The page is used only after a wait that succeeded,
    // and so found one.
    return StepResult{ok, ok ? "documentapps: " + page->recommendedAppsLine() : "documentapps: the page shows no recommended apps"};
  });
  // Taps the app of the documents' strip with that store identifier, prints the store page
  // it opens and closes that page with its Done button.
  ui::testing::addScriptVerb("documentstorepage", [](ui::testing::AppDriver& driver, const std::vector<std::string>& args) {
    auto page = QMDocumentOverviewViewController::current();
    if (args.empty() || !page || !page->recommendedAppsCell()) return StepResult{false, "documentstorepage: the page shows no apps row"};
    page->tableView().scrollToRowAtIndexPath(ui::NSIndexPath::indexPathForRow(0, QMDocumentSectionApps),
                                             ui::UITableViewScrollPosition::Middle, false);
    // The strip has to be laid out and the app idle before the tap below, which looks for the
    // app's identifier among the views.
    page->tableView().layoutIfNeeded();
    driver.runUntilIdle();
    if (!driver.tap("id:app-" + args[0])) return StepResult{false, "documentstorepage: no app " + args[0] + " in the strip"};
    // The store page is asked for only after its entrance has finished. The wait for its item then
    // has a fixed limit of 30 seconds, as the verb's one argument is the app's identifier.
    driver.finishTransitions();
    auto store = page->storePageViewController();
    if (!store || !driver.runUntil([store] { return store->loadedItem().has_value(); }, 30))
      return StepResult{false, "documentstorepage: no store page loaded an app"};
    // Built before done(), while the page is still open with its item loaded.
    const std::string line = "documentstorepage: " + store->loadedItem()->displayName();
    store->done();
    driver.finishTransitions();
    // The step succeeds if nothing is presented over the documents' page any more; the app's name
    // is printed either way.
    return StepResult{page->presentedViewController() == nullptr, line};
  });
  ui::testing::addScriptVerb("awaitappaccess", [](ui::testing::AppDriver& driver, const std::vector<std::string>& args) {
    const bool ok = driver.runUntil(
        [] {
          auto access = QMAppAccessListViewController::current();
          // A list that has not begun reading is not busy either, so the count of reads is needed
          // to tell "not started" from "finished".
          return access && access->reads() > 0 && !access->busy();
        },
        secondsOf(args, 60));
    driver.finishTransitions();
    return StepResult{ok, ok ? "awaitappaccess: the sharing list shows the store's decisions" : "awaitappaccess: the sharing list did not load"};
  });
  ui::testing::addScriptVerb("appaccesslines", [](ui::testing::AppDriver&, const std::vector<std::string>&) {
    auto access = QMAppAccessListViewController::current();
    if (!access) return StepResult{false, "appaccesslines: no sharing list has been shown"};
    // Prints the list as it stands, without waiting; after a change of a decision, awaitappaccess
    // comes first.
    return StepResult{true, "appaccesslines " + access->title() + ": " + access->summary()};
  });
}

}  // namespace viduva
