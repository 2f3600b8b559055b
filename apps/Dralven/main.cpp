// The telephone application:
//
//   Dralven <device-root> [--script FILE] [--snapshots DIR] [--window] [--screen WxH@S]
//
// It places its calls through telephonyd (started on demand on the bus). The options are
// the runner's (platform/ui/testing/Runner.h). Besides the runner's verbs a script may say
// "paste TEXT" (a paste onto the keypad's display). Every text the display shows is
// printed as "display: TEXT", every name as "name: TEXT".
#include "apps/Dralven/app/DralvenApplication.h"
#include "platform/dispatch/Queue.h"
#include "platform/ui/testing/Runner.h"

int main(int argc, char** argv) {
  dralven::DralvenApplication::registerClass();
  platform::ui::testing::addScriptVerb("paste", [](platform::ui::testing::AppDriver& driver, const std::vector<std::string>& args) {
    auto app = dralven::DralvenApplication::shared();
    if (!app || !app->rootViewController()) return platform::ui::testing::StepResult{false, "paste -> no keypad"};
    app->rootViewController()->baseViewController()->keypad()->paste(args.empty() ? std::string() : args[0]);
    driver.runUntilIdle();
    return platform::ui::testing::StepResult{true, "paste -> " + app->rootViewController()->baseViewController()->keypad()->text()};
  });
  const int status = platform::ui::testing::runApplication(argc, argv, [] {
    static char name[] = "Dralven";
    char* launchArguments[] = {name, nullptr};
    platform::ui::UIApplicationMain(1, launchArguments, dralven::kDralvenApplicationClass, dralven::kDralvenApplicationClass);
  });
  platform::dispatch::endWorkBeforeExit();
  return status;
}
