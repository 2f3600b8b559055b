/*
 * Prepares the process for the application and hands control to the testing runner, which calls
 * back to start the delegate class by name. The "sounds" verb is added before the runner starts,
 * so a script can use it from its first step.
 */
#include "apps/calculator/run/CalculatorRunner.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "apps/calculator/interface/AppDelegate.h"
#include "platform/base/UserDefaults.h"
#include "platform/dispatch/Queue.h"
#include "platform/notify/Notify.h"
#include "platform/ui/testing/Runner.h"

namespace calculator {

int runCalculator(int argc, char** argv) {
  // Standing alone, without a session bus, the system-wide notices stay in this process.
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  // An empty address counts as none.
  if (!bus || !*bus) platform::notify::useInProcess();
  platform::ui::testing::addScriptVerb("sounds", [](platform::ui::testing::AppDriver&, const std::vector<std::string>& args) {
    const std::string value = args.empty() ? "on" : args[0];
    platform::Value stored = value == "on" ? platform::Value(true) : value == "off" ? platform::Value(false) : platform::Value(value);
    // The && keeps the order: the notice goes out only after the value was stored, so a listener
    // that reads on the notice finds the new one.
    const bool ok = platform::UserDefaults::shared()
                        .setAppValue(kKeyboardAudioKey, std::move(stored), kSoundsPreferencesDomain)
                        .ok() &&
                    platform::notify::post(kSoundsChangedNotification) == platform::notify::StatusCode::Ok;
    return platform::ui::testing::StepResult{ok, "sounds " + value + (ok ? " -> ok" : " -> FAILED")};
  });
  const int status = platform::ui::testing::runApplication(argc, argv, [] {
    // The launch arguments are char*, so the name is a writable array and not a literal.
    static char name[] = "calculator";
    char* launchArguments[] = {name, nullptr};
    platform::ui::UIApplicationMain(1, launchArguments, "", kCalculatorAppDelegateClass);
  });
  platform::dispatch::endWorkBeforeExit();
  return status;
}

}  // namespace calculator
