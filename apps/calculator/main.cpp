// The calculator application:
//
//   calculator <device-root> [--script FILE] [--snapshots DIR] [--window] [--screen WxH@S]
//
// The options are the runner's (platform/ui/testing/Runner.h). Every text the display
// shows is printed as "display: TEXT", and every key click heard as "click".
#include "apps/calculator/interface/AppDelegate.h"
#include "platform/dispatch/Queue.h"
#include "platform/notify/Notify.h"
#include "platform/ui/testing/Runner.h"

#include <cstdlib>

int main(int argc, char** argv) {
  calculator::AppDelegate::registerClass();
  // Standing alone, without a session bus, the system-wide notices stay in this process.
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!bus || !*bus) platform::notify::useInProcess();
  const int status = platform::ui::testing::runApplication(argc, argv, [] {
    static char name[] = "calculator";
    char* launchArguments[] = {name, nullptr};
    platform::ui::UIApplicationMain(1, launchArguments, "", calculator::kCalculatorAppDelegateClass);
  });
  platform::dispatch::endWorkBeforeExit();
  return status;
}
