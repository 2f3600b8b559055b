// The calculator application:
//
//   calculator <device-root> [--script FILE] [--snapshots DIR] [--window] [--screen WxH@S]
//
// The options are the runner's (platform/ui/testing/Runner.h). Every text the display
// shows is printed as "display: TEXT", and every key click heard as "click".
//
// Besides the runner's verbs a script may say "sounds on|off|TEXT": what the system's sound
// settings would do, it writes "keyboard-audio" of the sound settings domain (true, false,
// or the text as a string) and posts the settings' change notice.
#include "apps/calculator/interface/AppDelegate.h"
#include "platform/dispatch/Queue.h"
#include "platform/notify/Notify.h"
#include "platform/base/UserDefaults.h"
#include "platform/ui/testing/Runner.h"

#include <cstdlib>

int main(int argc, char** argv) {
  calculator::AppDelegate::registerClass();
  // Standing alone, without a session bus, the system-wide notices stay in this process.
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!bus || !*bus) platform::notify::useInProcess();
  platform::ui::testing::addScriptVerb("sounds", [](platform::ui::testing::AppDriver&, const std::vector<std::string>& args) {
    const std::string value = args.empty() ? "on" : args[0];
    platform::Value stored = value == "on" ? platform::Value(true) : value == "off" ? platform::Value(false) : platform::Value(value);
    const bool ok = platform::UserDefaults::shared()
                        .setAppValue(calculator::kKeyboardAudioKey, std::move(stored), calculator::kSoundsPreferencesDomain)
                        .ok() &&
                    platform::notify::post(calculator::kSoundsChangedNotification) == platform::notify::StatusCode::Ok;
    return platform::ui::testing::StepResult{ok, "sounds " + value + (ok ? " -> ok" : " -> FAILED")};
  });
  const int status = platform::ui::testing::runApplication(argc, argv, [] {
    static char name[] = "calculator";
    char* launchArguments[] = {name, nullptr};
    platform::ui::UIApplicationMain(1, launchArguments, "", calculator::kCalculatorAppDelegateClass);
  });
  platform::dispatch::endWorkBeforeExit();
  return status;
}
