// health-requester: a third-party app that asks the health store for access through the
// privacy sheet (Guardane) in its own window.
//
//   health-requester <device-root> [--script FILE] [--snapshots DIR] [--window]
//
// Besides the runner's verbs (platform/ui/testing/Runner.h):
//   awaitsheet [SECONDS]   until the vended sheet (Guardane's, Dispensa's) is pictured in the window
//   sheet                  prints what the sheet shows, line by line
//   sheettap TEXT          taps what shows TEXT (or has it as identifier) on the sheet
//   awaitsheettext TEXT [SECONDS] until the sheet shows TEXT (it changes on its own)
//   awaitfinished [SECONDS] until the sheet reported and the outcome is shown
//   share PATH             shares the file through the share sheet to the health app
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

#include "platform/dispatch/Queue.h"
#include "platform/ui/Application.h"
#include "platform/ui/testing/Runner.h"
#include "tools/health-requester/HRRequester.h"

namespace {

namespace ui = platform::ui;
using ui::testing::StepResult;
using healthrequester::HRRequesterViewController;

constexpr const char* kDelegateClass = "HRAppDelegate";

class HRAppDelegate : public ui::UIApplication, public ui::UIApplicationDelegate {
 public:
  std::string className() const override { return kDelegateClass; }
  bool applicationWillFinishLaunchingWithOptions(ui::UIApplication&, const platform::Dictionary&) override {
    window_ = std::make_shared<ui::UIWindow>(ui::UIScreen::mainScreen().bounds());
    window_->setRootViewController(std::make_shared<HRRequesterViewController>());
    window_->makeKeyAndVisible();
    return true;
  }

 private:
  std::shared_ptr<ui::UIWindow> window_;
};

double secondsOf(const std::vector<std::string>& args, double fallback) {
  return args.empty() ? fallback : std::atof(args[0].c_str());
}

void registerVerbs() {
  ui::testing::addScriptVerb("awaitsheet", [](ui::testing::AppDriver& driver, const std::vector<std::string>& args) {
    const bool ok = ui::testing::awaitUntil(
        driver,
        [] {
          auto* c = HRRequesterViewController::current();
          return c && c->sheet() && c->sheet()->hasPicture();
        },
        secondsOf(args, 60));
    return StepResult{ok, ok ? "awaitsheet: the sheet shows in the window" : "awaitsheet: no sheet was shown"};
  });
  ui::testing::addScriptVerb("sheet", [](ui::testing::AppDriver& driver, const std::vector<std::string>&) {
    auto* c = HRRequesterViewController::current();
    if (!c || !c->sheet()) return StepResult{false, "sheet: no sheet is shown"};
    std::optional<platform::Result<std::vector<std::string>>> answer;
    c->sheet()->describe([&answer](platform::Result<std::vector<std::string>> lines) { answer = lines; });
    if (!ui::testing::awaitUntil(driver, [&answer] { return answer.has_value(); }, 60) || !answer->ok())
      return StepResult{false, "sheet: the sheet did not say what it shows"};
    std::string text = "sheet shows:";
    for (const auto& line : **answer) text += "\n  " + line;
    return StepResult{true, text};
  });
  ui::testing::addScriptVerb("awaitsheettext", [](ui::testing::AppDriver& driver, const std::vector<std::string>& args) {
    auto* c = HRRequesterViewController::current();
    if (!c || !c->sheet() || args.empty()) return StepResult{false, "awaitsheettext TEXT: no sheet is shown"};
    const double limit = args.size() > 1 ? std::atof(args[1].c_str()) : 60;
    double waited = 0;
    while (waited <= limit && c->sheet()) {
      std::optional<platform::Result<std::vector<std::string>>> answer;
      c->sheet()->describe([&answer](platform::Result<std::vector<std::string>> lines) { answer = lines; });
      if (!ui::testing::awaitUntil(driver, [&answer] { return answer.has_value(); }, 30)) break;
      if (answer->ok() && std::find((*answer)->begin(), (*answer)->end(), args[0]) != (*answer)->end())
        return StepResult{true, "awaitsheettext: the sheet shows \"" + args[0] + "\""};
      // Until the sheet tells it changed (bounded: it may have changed already).
      const std::size_t pictures = c->sheet() ? c->sheet()->pictureCount() : 0;
      ui::testing::awaitUntil(driver, [c, pictures] { return !c->sheet() || c->sheet()->pictureCount() > pictures; }, 2);
      waited += 2;
    }
    return StepResult{false, "awaitsheettext: the sheet never showed \"" + args[0] + "\""};
  });
  ui::testing::addScriptVerb("sheettap", [](ui::testing::AppDriver& driver, const std::vector<std::string>& args) {
    auto* c = HRRequesterViewController::current();
    if (!c || !c->sheet() || args.empty()) return StepResult{false, "sheettap TEXT: no sheet is shown"};
    const std::size_t before = c->sheet()->pictureCount();
    std::optional<platform::Status> answer;
    c->sheet()->activate(args[0], [&answer](platform::Status s) { answer = s; });
    const bool answered = ui::testing::awaitUntil(driver, [&answer] { return answer.has_value(); }, 60);
    if (!answered || !answer->ok())
      return StepResult{false, "sheettap " + args[0] + ": " + (answered ? answer->error().description() : "no answer")};
    // The tap's consequences: a new picture, or the sheet gone once Guardane reported.
    ui::testing::awaitUntil(
        driver,
        [c, before] { return !c->sheet() || c->sheet()->pictureCount() > before || c->finishedCount() > 0; }, 60);
    return StepResult{true, "sheettap " + args[0]};
  });
  ui::testing::addScriptVerb("share", [](ui::testing::AppDriver& driver, const std::vector<std::string>& args) {
    auto* c = HRRequesterViewController::current();
    const bool ok = c && !args.empty() && c->shareDocument(args[0]);
    driver.finishTransitions();
    return StepResult{ok, ok ? "share: the share sheet hands " + args[0] + " to the health app" : "share PATH: nothing was shared"};
  });
  ui::testing::addScriptVerb("awaitfinished", [](ui::testing::AppDriver& driver, const std::vector<std::string>& args) {
    const bool ok = ui::testing::awaitUntil(
        driver,
        [] {
          auto* c = HRRequesterViewController::current();
          return c && !c->sheet() && c->status().rfind("Finished", 0) == 0 &&
                 (c->status().find("Finished with error") == 0 || c->status() == "Finished" ||
                  c->status().find("records may be read") != std::string::npos ||
                  c->status().find("do not read") != std::string::npos || c->status().find("Finished sharing") == 0);
        },
        secondsOf(args, 60));
    auto* c = HRRequesterViewController::current();
    return StepResult{ok, "awaitfinished: " + (c ? c->status() : std::string("no app"))};
  });
}

}  // namespace

int main(int argc, char** argv) {
  ui::UIClassRegistry::registerApplicationClass(kDelegateClass, [] {
    auto app = std::make_shared<HRAppDelegate>();
    app->setWeakDelegate(app);
    return app;
  });
  registerVerbs();
  const int status = ui::testing::runApplication(argc, argv, [] {
    static char name[] = "health-requester";
    char* launchArguments[] = {name, nullptr};
    ui::UIApplicationMain(1, launchArguments, kDelegateClass, kDelegateClass);
  });
  platform::dispatch::endWorkBeforeExit();
  return status;
}
