/*
 * Registers four script verbs for the documents' page and the sharing list. Two run the app until
 * the screen's controller reports its content ready or the time is up; the other two read the
 * screen out as text without waiting, so a script awaits first and reads after. No state is kept
 * here: the controller is looked up through current() at each use.
 */
#include "apps/Viduva/QMDocumentScriptVerbs.h"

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

// Only the first argument counts: "90" gives 90, no argument gives the fallback, and text that
// atof cannot parse gives 0, not the fallback.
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
    driver.finishTransitions();
    return StepResult{ok, ok ? "awaitdocuments: the documents are listed and counted" : "awaitdocuments: the documents did not load"};
  });
  ui::testing::addScriptVerb("documentlines", [](ui::testing::AppDriver&, const std::vector<std::string>&) {
    auto page = QMDocumentOverviewViewController::current();
    if (!page) return StepResult{false, "documentlines: the documents' page has not been shown"};
    std::string text;
    // The bar goes in only once text has something in it, so "A" and "B" give "A | B"; a page
    // without lines still succeeds, with nothing after the colon.
    for (const auto& line : page->documentLines()) text += (text.empty() ? "" : " | ") + line;
    return StepResult{true, "documentlines: " + text};
  });
  ui::testing::addScriptVerb("awaitappaccess", [](ui::testing::AppDriver& driver, const std::vector<std::string>& args) {
    const bool ok = driver.runUntil(
        [] {
          auto access = QMAppAccessListViewController::current();
          // Being idle is not enough: at least one read must have been counted too.
          return access && access->reads() > 0 && !access->busy();
        },
        secondsOf(args, 60));
    driver.finishTransitions();
    return StepResult{ok, ok ? "awaitappaccess: the sharing list shows the store's decisions" : "awaitappaccess: the sharing list did not load"};
  });
  ui::testing::addScriptVerb("appaccesslines", [](ui::testing::AppDriver&, const std::vector<std::string>&) {
    auto access = QMAppAccessListViewController::current();
    if (!access) return StepResult{false, "appaccesslines: no sharing list has been shown"};
    return StepResult{true, "appaccesslines " + access->title() + ": " + access->summary()};
  });
}

}  // namespace viduva
