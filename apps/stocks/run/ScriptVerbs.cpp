/*
 * Extends the script runner with four verbs that run a performance scenario, switch the network
 * state, press firmly on a news row or change the device's locale. A handler checks its words
 * before it changes anything, then acts on the running application's objects or on process-wide
 * services. It then lets the driver run the work this set off, and answers with a pass flag and a
 * line of text. The handlers can be reached only once they are registered, which main does before
 * it starts the runner.
 */
#include "apps/stocks/run/ScriptVerbs.h"

#include <cstdlib>

#include "apps/stocks/app/StocksApplication.h"
#include "apps/stocks/front/StocksViewController.h"
#include "platform/base/UserDefaults.h"
#include "platform/bundle/Localization.h"
#include "platform/notify/Notify.h"
#include "platform/reachability/SCNetworkReachability.h"
#include "platform/ui/testing/Runner.h"

namespace stocks {

namespace {

using platform::ui::testing::StepResult;
namespace reach = platform::reachability;

constexpr double kTestWait = 40;

StepResult runPerformanceTest(platform::ui::testing::AppDriver& driver, const std::vector<std::string>& args) {
  auto* app = dynamic_cast<StocksApplication*>(&driver.application());
  if (args.empty() || !app) return {false, "runtest -> NAME [KEY=N...]"};
  const std::string& name = args[0];
  platform::Dictionary options;
  if (auto bad = platform::ui::testing::readIntegerOptions(args, 1, options)) return {false, "runtest -> " + *bad + " is no KEY=N"};
  const bool wasLaunchedToTest = app->launchedToTest();
  // The scenario runs with the application marked as launched to test. The earlier mark is put
  // back once the wait is over, whether the scenario finished, failed, timed out or never started,
  // so later steps find it unchanged.
  app->setLaunchedToTest(true);
  // The event list may already hold results of earlier steps. Searching from here keeps an old
  // "finished NAME" from ending the wait at once when a script runs the same scenario twice.
  const std::size_t from = app->testEvents().size();
  auto reported = [&] {
    const auto& events = app->testEvents();
    for (std::size_t i = from; i < events.size(); ++i) {
      // The space after the name keeps longer names apart: while "scroll" is awaited, "failed
      // scrollNews ..." does not match.
      if (events[i] == "finished " + name || events[i].rfind("failed " + name + " ", 0) == 0) return true;
    }
    return false;
  };
  const bool started = app->runTest(name, options);
  const bool ended = started && platform::ui::testing::awaitUntil(driver, reported, kTestWait);
  app->setLaunchedToTest(wasLaunchedToTest);
  if (!started) return {false, "runtest " + name + " -> no such test"};
  const std::string last = app->testEvents().empty() ? std::string("nothing") : app->testEvents().back();
  // A "failed" event ends the wait too, but the comparison with "finished NAME" still fails the
  // step.
  return {ended && last == "finished " + name, "runtest " + name + " -> " + (ended ? last : "did not end")};
}

StepResult changeReachability(platform::ui::testing::AppDriver& driver, const std::vector<std::string>& args) {
  if (args.empty()) return {false, "reachability -> on|off..."};
  // All words are checked before the first is applied, so "off maybe" changes nothing.
  for (const auto& word : args) {
    if (word != "on" && word != "off") return {false, "reachability -> " + word + " is neither on nor off"};
  }
  std::string told;
  for (const auto& word : args) {
    reach::SCNetworkReachabilitySetFlags(word == "on" ? reach::kSCNetworkReachabilityFlagsReachable : 0u);
    told += " " + word;
  }
  // The queue runs only after the last word; running it inside the loop would spread the notices
  // over several turns.
  driver.runUntilIdle();
  return {true, "reachability" + told + " -> ok"};
}

StepResult firmPress(platform::ui::testing::AppDriver& driver, const std::vector<std::string>& args) {
  const auto& front = StocksMainController::sharedStocksController()->frontSideViewController();
  auto* news = front ? front->newsViewController() : nullptr;
  auto* context = news ? news->previewingContext() : nullptr;
  if (args.empty() || !context) return {false, "firmpress -> Q|commit|-"};
  const std::string what = args[0];
  if (what == "commit" || what == "-") {
    // Read before the commit or cancel, since the step passes only if there was a preview to act
    // on.
    const bool previewing = context->preview() != nullptr;
    if (what == "commit") context->commit();
    else context->cancel();
    driver.runUntilIdle();
    return {previewing, "firmpress " + what + (previewing ? " -> ok" : " -> FAILED (nothing previewed)")};
  }
  // The prefix is optional: "news:X" is looked up as "id:news:X", and "id:news:X" is taken as it
  // is.
  platform::ui::UIView* row = driver.find(what.rfind("id:", 0) == 0 ? what : "id:" + what);
  if (!row) return {false, "firmpress " + what + " -> FAILED (no such row)"};
  const auto& bounds = row->bounds();
  // The press lands on the row's middle, converted because the context takes points in its source
  // view's coordinates, not the row's.
  const auto location = row->convertPointToView({bounds.midX(), bounds.midY()}, context->sourceView());
  auto preview = context->press(location);
  driver.runUntilIdle();
  // A press that brings up no preview still passes; the text tells the two outcomes apart.
  return {true, "firmpress " + what + " -> " + (preview ? "previewed " + preview->title() : std::string("no preview"))};
}

// What the region page does: the device's locale stored (or removed), then announced.
StepResult changeLocale(platform::ui::testing::AppDriver& driver, const std::vector<std::string>& args) {
  if (args.size() != 1) return {false, "locale -> ID|-"};
  auto& defaults = platform::UserDefaults::shared();
  // An empty value stands for removal of the stored locale.
  const platform::Value value = args[0] == "-" ? platform::Value() : platform::Value(args[0]);
  // Stored and synchronized before the notice is posted, so that a listener reading the setting on
  // the notice finds the new one.
  if (!defaults.setAppValue(platform::bundle::kLocaleKey, value, platform::bundle::kGlobalPreferencesDomain) ||
      !defaults.synchronize(platform::bundle::kGlobalPreferencesDomain)) {
    return {false, "locale " + args[0] + " -> FAILED (not stored)"};
  }
  if (platform::notify::post(platform::bundle::kCurrentLocaleDidChangeNotification) != platform::notify::StatusCode::Ok) {
    return {false, "locale " + args[0] + " -> FAILED (not announced)"};
  }
  // The app hears of it through the notification service, a turn or more later: a step
  // that follows awaits what the change shows.
  driver.runUntilIdle();
  return {true, "locale " + args[0] + " -> ok"};
}

}  // namespace

void addStocksScriptVerbs() {
  platform::ui::testing::addScriptVerb("locale", changeLocale);
  platform::ui::testing::addScriptVerb("firmpress", firmPress);
  platform::ui::testing::addScriptVerb("runtest", runPerformanceTest);
  platform::ui::testing::addScriptVerb("reachability", changeReachability);
}

}  // namespace stocks
