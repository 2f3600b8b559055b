// The telephone application:
//
//   Dralven <device-root> [--script FILE] [--snapshots DIR] [--window] [--screen WxH@S]
//
// It places its calls through telephonyd (started on demand on the bus). The options are
// the runner's (platform/ui/testing/Runner.h). Besides the runner's verbs a script may say
// "paste TEXT" (a paste onto the keypad's display) and "awaitcall [SECONDS]" (until
// telephonyd answered the last dial). Every text the display shows is
// printed as "display: TEXT", every name as "name: TEXT".
#include "apps/Dralven/app/DralvenApplication.h"
#include "apps/Dralven/keypad/DialerController.h"
#include "platform/dispatch/Queue.h"
#include "platform/ui/testing/Runner.h"

#include <cstdlib>

int main(int argc, char** argv) {
  dralven::DralvenApplication::registerClass();
  platform::ui::testing::addScriptVerb("paste", [](platform::ui::testing::AppDriver& driver, const std::vector<std::string>& args) {
    auto app = dralven::DralvenApplication::shared();
    if (!app || !app->rootViewController()) return platform::ui::testing::StepResult{false, "paste -> no keypad"};
    app->rootViewController()->baseViewController()->keypad()->paste(args.empty() ? std::string() : args[0]);
    driver.runUntilIdle();
    return platform::ui::testing::StepResult{true, "paste -> " + app->rootViewController()->baseViewController()->keypad()->text()};
  });
  // "awaitcall [SECONDS]": until telephonyd has answered the keypad's last dial (placed or
  // refused), so that a script does not end the app while its dial is on the bus.
  platform::ui::testing::addScriptVerb("awaitcall", [](platform::ui::testing::AppDriver& driver, const std::vector<std::string>& args) {
    const double seconds = args.empty() ? 30 : std::atof(args[0].c_str());
    const bool answered = platform::ui::testing::awaitUntil(
        driver, [] { return dralven::DialerController::lastCallOutcome().has_value(); }, seconds);
    const auto outcome = dralven::DialerController::lastCallOutcome();
    return platform::ui::testing::StepResult{answered && *outcome,
                                             std::string("awaitcall -> ") + (!answered ? "no answer" : *outcome ? "placed" : "refused")};
  });
  const int status = platform::ui::testing::runApplication(argc, argv, [] {
    static char name[] = "Dralven";
    char* launchArguments[] = {name, nullptr};
    platform::ui::UIApplicationMain(1, launchArguments, dralven::kDralvenApplicationClass, dralven::kDralvenApplicationClass);
  });
  platform::dispatch::endWorkBeforeExit();
  return status;
}
