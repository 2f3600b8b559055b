// The activity application:
//
//   Fitness <device-root> [--script FILE] [--snapshots DIR] [--window] [--screen WxH@S]
//
// It reads the user's rings, workouts and awards from health-service (started on demand on
// the bus). The options are the runner's (platform/ui/testing/Runner.h). At its first start
// on a device it puts the bundle it ships (Fitness.app beside the executable) in the system
// app's folder.
#include <filesystem>
#include <string>

#include "apps/Fitness/FitnessScriptVerbs.h"
#include "apps/Fitness/app/FitnessAppDelegate.h"
#include "apps/Fitness/core/FWShippedBundle.h"
#include "platform/bundle/Bundle.h"
#include "platform/log/Log.h"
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
    // The bundle is decoration (the set-up clip): without it the app runs on without one.
    std::error_code error;
    const auto shipped = std::filesystem::read_symlink("/proc/self/exe", error).parent_path() / "Fitness.app";
    if (auto installed = fitness::FWInstallShippedBundle(shipped); !installed)
      platform::log::Logger::get("com.orvek.Fitness", "app").error("The app's bundle is not on the device: %{public}@",
                                                                  installed.error().description());
    platform::bundle::Bundle::setMainBundle(platform::bundle::Bundle::bundleWithPath(fitness::kFitnessBundlePath));
    static char name[] = "Fitness";
    char* launchArguments[] = {name, nullptr};
    platform::ui::UIApplicationMain(1, launchArguments, fitness::kFitnessAppDelegateClass, fitness::kFitnessAppDelegateClass);
  });
  platform::dispatch::endWorkBeforeExit();
  return status;
}
