// The health application:
//
//   Viduva <device-root> [-QMViewDemo] [--script FILE] [--snapshots DIR] [--window] [--screen WxH@S]
//
// It reads and writes the phone's health store through health-service (started on demand
// on the bus). "-QMViewDemo" starts the demo catalogue of views instead of the tabs; the
// other options are the runner's (platform/ui/testing/Runner.h); the runner's verbs of
// this app are in run/.
#include <string>

#include <vector>

#include "apps/Viduva/app/QMAppDelegate.h"
#include "apps/Viduva/app/QMViewDemo.h"
#include "apps/Viduva/run/QMRunnerVerbs.h"
#include "platform/dispatch/Queue.h"
#include "platform/ui/testing/Runner.h"

int main(int argc, char** argv) {
  viduva::QMAppDelegate::registerClass();
  viduva::QMViewDemoAppDelegate::registerClass();
  // "-QMViewDemo", the whole argument in its exact case, chooses the demo mode once; the
  // runner never sees it.
  bool demo = false;
  std::vector<char*> arguments;
  for (int i = 0; i < argc; ++i) {
    if (i > 0 && std::string(argv[i]) == viduva::kQMViewDemoLaunchArgument) demo = true;
    else arguments.push_back(argv[i]);
  }
  arguments.push_back(nullptr);
  viduva::registerRunnerVerbs(argc, argv);
  const int status = platform::ui::testing::runApplication(static_cast<int>(arguments.size()) - 1, arguments.data(), [demo] {
    static char name[] = "Viduva";
    static char demoArgument[] = "-QMViewDemo";
    char* launchArguments[] = {name, demo ? demoArgument : nullptr, nullptr};
    const char* delegate = demo ? viduva::kQMViewDemoAppDelegateClass : viduva::kQMAppDelegateClass;
    platform::ui::UIApplicationMain(demo ? 2 : 1, launchArguments, delegate, delegate);
  });
  platform::dispatch::endWorkBeforeExit();
  return status;
}
