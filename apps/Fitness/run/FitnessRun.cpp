/*
 * Registers four groups of script verbs, then hands the process to the runner, whose launch
 * callback installs the shipped bundle, makes it the main bundle and enters UIApplicationMain. The
 * snapshot folder is read first, since three of the groups take it at registration. The runner's
 * status is held while dispatch work is ended and then returned.
 */
#include "apps/Fitness/run/FitnessRun.h"

#include <filesystem>
#include <string>

#include "apps/Fitness/app/FitnessAppDelegate.h"
#include "apps/Fitness/core/FWShippedBundle.h"
#include "apps/Fitness/run/FitnessScriptVerbs.h"
#include "platform/bundle/Bundle.h"
#include "platform/dispatch/Queue.h"
#include "platform/log/Log.h"
#include "platform/ui/testing/Runner.h"

namespace fitness {

int runFitness(int argc, char** argv) {
  std::string snapshots = ".";
  // The bound keeps argv[i + 1] in range, so a trailing "--snapshots" without a folder leaves ".";
  // if the option is repeated, the last one wins.
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string(argv[i]) == "--snapshots") snapshots = argv[i + 1];
  registerFitnessScriptVerbs(snapshots);
  registerWorkoutScriptVerbs(snapshots);
  registerAchievementScriptVerbs(snapshots);
  registerSharingScriptVerbs();
  const int status = platform::ui::testing::runApplication(argc, argv, [] {
    // The bundle is decoration (the set-up clip): without it the app runs on without one.
    std::error_code error;
    // When the link can't be read, the error overload gives an empty path instead of throwing, and
    // shipped becomes the relative path "Fitness.app".
    const auto shipped = std::filesystem::read_symlink("/proc/self/exe", error).parent_path() / "Fitness.app";
    if (auto installed = FWInstallShippedBundle(shipped); !installed)
      platform::log::Logger::get("com.orvek.Fitness", "app").error("The app's bundle is not on the device: %{public}@",
                                                                  installed.error().description());
    platform::bundle::Bundle::setMainBundle(platform::bundle::Bundle::bundleWithPath(kFitnessBundlePath));
    // A writable array, because argv holds char* and a string literal is const. The closing
    // nullptr isn't counted in the 1 passed below.
    static char name[] = "Fitness";
    char* launchArguments[] = {name, nullptr};
    platform::ui::UIApplicationMain(1, launchArguments, kFitnessAppDelegateClass, kFitnessAppDelegateClass);
  });
  platform::dispatch::endWorkBeforeExit();
  return status;
}

}  // namespace fitness
