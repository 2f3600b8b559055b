// The health application:
//
//   Viduva <device-root> [--script FILE] [--snapshots DIR] [--window] [--screen WxH@S]
//
// It reads and writes the phone's health store through health-service (started on demand
// on the bus). The options are the runner's (platform/ui/testing/Runner.h).
#include <string>

#include "apps/Viduva/app/QMAppDelegate.h"
#include "apps/Viduva/QMChartScriptVerbs.h"
#include "platform/dispatch/Queue.h"
#include "platform/ui/testing/Runner.h"

int main(int argc, char** argv) {
  viduva::QMAppDelegate::registerClass();
  std::string snapshots = ".";
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string(argv[i]) == "--snapshots") snapshots = argv[i + 1];
  viduva::registerChartScriptVerbs(snapshots);
  const int status = platform::ui::testing::runApplication(argc, argv, [] {
    static char name[] = "Viduva";
    char* launchArguments[] = {name, nullptr};
    platform::ui::UIApplicationMain(1, launchArguments, viduva::kQMAppDelegateClass, viduva::kQMAppDelegateClass);
  });
  platform::dispatch::endWorkBeforeExit();
  return status;
}
