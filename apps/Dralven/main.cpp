// The telephone application:
//
//   Dralven <device-root> [--script FILE] [--snapshots DIR] [--window] [--screen WxH@S] [--car-screen WxH]
//
// It places its calls through telephonyd (started on demand on the bus). The options are
// the runner's (platform/ui/testing/Runner.h); the verbs a script may say besides the
// runner's are the application's own (run/DralvenRunVerbs.h).
#include "apps/Dralven/app/DralvenApplication.h"
#include "apps/Dralven/run/DralvenRunVerbs.h"
#include "platform/dispatch/Queue.h"
#include "platform/ui/Application.h"
#include "platform/ui/testing/Runner.h"

int main(int argc, char** argv) {
  dralven::run::useMicrophoneStandIn();
  dralven::DralvenApplication::registerClass();
  dralven::run::addScriptVerbs();
  const int status = platform::ui::testing::runApplication(argc, argv, [] {
    static char name[] = "Dralven";
    char* launchArguments[] = {name, nullptr};
    platform::ui::UIApplicationMain(1, launchArguments, dralven::kDralvenApplicationClass, dralven::kDralvenApplicationClass);
  });
  platform::dispatch::endWorkBeforeExit();
  return status;
}
