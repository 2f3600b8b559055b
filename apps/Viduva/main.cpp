// The health application:
//
//   Viduva <device-root> [--script FILE] [--snapshots DIR] [--window] [--screen WxH@S]
//
// It reads and writes the phone's health store through health-service (started on demand
// on the bus). The options are the runner's (platform/ui/testing/Runner.h).
#include "apps/Viduva/app/QMAppDelegate.h"
#include "platform/dispatch/Queue.h"
#include "platform/ui/testing/Runner.h"

int main(int argc, char** argv) {
  viduva::QMAppDelegate::registerClass();
  const int status = platform::ui::testing::runApplication(argc, argv, [] {
    static char name[] = "Viduva";
    char* launchArguments[] = {name, nullptr};
    platform::ui::UIApplicationMain(1, launchArguments, viduva::kQMAppDelegateClass, viduva::kQMAppDelegateClass);
  });
  platform::dispatch::endWorkBeforeExit();
  return status;
}
