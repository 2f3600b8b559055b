/*
 * Takes the two printing flags out of the command line, sends transcript lines and haptic impacts
 * to standard output if either was given, and hands the remaining arguments to the platform's
 * runner, whose callback launches the application.
 */
#include "apps/compass/run/CompassRunner.h"

#include <cstdio>
#include <string>
#include <vector>

#include "apps/compass/pages/CompassPage.h"
#include "apps/compass/shell/CompassController.h"
#include "platform/dispatch/Queue.h"
#include "platform/ui/UIFeedbackGenerator.h"
#include "platform/ui/testing/Runner.h"

namespace compass {
namespace {

// Starts at 1 so the program name is never matched, and removes one occurrence; a flag given twice
// leaves its second copy for the runner.
bool takeFlag(std::vector<char*>& arguments, const std::string& flag) {
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    if (flag != arguments[i]) continue;
    arguments.erase(arguments.begin() + static_cast<std::ptrdiff_t>(i));
    return true;
  }
  return false;
}

}  // namespace

int runCompass(int argc, char** argv) {
  std::vector<char*> arguments(argv, argv + argc);
  const bool frames = takeFlag(arguments, "--print-frames");
  const bool angles = takeFlag(arguments, "--print-angles");
  if (frames || angles) {
    // Either flag turns the lines on; --print-angles alone already implies them and makes them
    // verbose.
    CompassTranscript::setVerbose(angles);
    CompassTranscript::setListener([](const std::string& line) {
      std::printf("%s\n", line.c_str());
      // Flushed per line so that a reader on a pipe sees each one at once.
      std::fflush(stdout);
    });
    platform::ui::UIFeedbackRecord::setObserver([](const platform::ui::UIFeedbackImpact& impact) {
      std::printf("impact %s%s%s\n", platform::ui::UIImpactFeedbackStyleName(impact.style), impact.usage.empty() ? "" : " ",
                  impact.usage.c_str());
      std::fflush(stdout);
    });
  }
  const int status = platform::ui::testing::runApplication(static_cast<int>(arguments.size()), arguments.data(), [] {
    static char name[] = "compass";
    char* launchArguments[] = {name, nullptr};
    platform::ui::UIApplicationMain(1, launchArguments, "UIApplication", kCompassAppDelegateClass);
  }, "[--print-frames] [--print-angles]");
  // The status is kept first, as this must follow the run.
  platform::dispatch::endWorkBeforeExit();
  return status;
}

}  // namespace compass
