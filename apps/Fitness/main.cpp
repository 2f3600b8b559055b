// The activity application:
//
//   Fitness <device-root> [--script FILE] [--snapshots DIR] [--window] [--screen WxH@S]
//
// It reads the user's rings, workouts and awards from health-service (started on demand on
// the bus). The options are the runner's (platform/ui/testing/Runner.h).
#include <string>

#include "apps/Fitness/FitnessScriptVerbs.h"
#include "apps/Fitness/app/FitnessAppDelegate.h"
#include "platform/dispatch/Queue.h"
#include "platform/ui/testing/Runner.h"

int main(int argc, char** argv) {
  fitness::FitnessAppDelegate::registerClass();
  std::string snapshots = ".";
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string(argv[i]) == "--snapshots") snapshots = argv[i + 1];
  fitness::registerFitnessScriptVerbs(snapshots);
  fitness::registerWorkoutScriptVerbs(snapshots);
  fitness::registerAchievementScriptVerbs(snapshots);
  fitness::registerSharingScriptVerbs();
  const int status = platform::ui::testing::runApplication(argc, argv, [] {
    static char name[] = "Fitness";
    char* launchArguments[] = {name, nullptr};
    platform::ui::UIApplicationMain(1, launchArguments, fitness::kFitnessAppDelegateClass, fitness::kFitnessAppDelegateClass);
  });
  platform::dispatch::endWorkBeforeExit();
  return status;
}
