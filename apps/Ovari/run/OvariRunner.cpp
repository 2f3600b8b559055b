/*
 * Sets up the process around the application: transcript lines go to standard output, two extra
 * verbs are added for scripts, and the testing runner then starts the application through a
 * callback. The verbs must be registered before runApplication, which is given the command line.
 */
#include "apps/Ovari/run/OvariRunner.h"

#include <cstdio>
#include <string>
#include <vector>

#include "apps/Ovari/shell/OVRAppDelegate.h"
#include "apps/Ovari/shell/OVRApplication.h"
#include "platform/dispatch/Queue.h"
#include "platform/homescreen/HSHardwareButtons.h"
#include "platform/ui/testing/Runner.h"

namespace ovari {

int runOvari(int argc, char** argv) {
  OVRSetTranscript([](const std::string& line) {
    std::printf("ovari: %s\n", line.c_str());
    std::fflush(stdout);
  });
  platform::ui::testing::addScriptVerb("perftest", [](platform::ui::testing::AppDriver&,
                                                      const std::vector<std::string>& args) {
    // Anything but exactly one name fails the step with the usage text.
    if (args.size() != 1) return platform::ui::testing::StepResult{false, "perftest NAME"};
    auto& app = platform::ui::UIApplication::sharedApplication();
    app.runTest(args[0], {});
    auto* ovari = dynamic_cast<OVRApplication*>(&app);
    // The newest report is the answer; the step succeeds even when there is none.
    std::string last = ovari && !ovari->testReports().empty() ? ovari->testReports().back() : "nothing reported";
    return platform::ui::testing::StepResult{true, "perftest " + args[0] + ": " + last};
  });
  // The home screen's double press of the side button, for the application in front.
  platform::ui::testing::addScriptVerb("sidebutton", [](platform::ui::testing::AppDriver& driver, const std::vector<std::string>&) {
    const bool taken = platform::homescreen::HSDeliverDoublePressUp(platform::homescreen::HSHardwareButtonKindSide);
    driver.runUntilIdle();
    return platform::ui::testing::StepResult{true, taken ? "sidebutton: Ovari took the double press"
                                                         : "sidebutton: the double press was the system's"};
  });
  const int status = platform::ui::testing::runApplication(argc, argv, [] {
    // The application gets an argument list of its own, a writable name and a closing null, so the
    // runner's options do not reach it.
    static char name[] = "Ovari";
    char* launchArguments[] = {name, nullptr};
    platform::ui::UIApplicationMain(1, launchArguments, kOVRApplicationClass, kOVRAppDelegateClass);
  });
  // Queued work is ended before the status goes back to main.
  platform::dispatch::endWorkBeforeExit();
  return status;
}

}  // namespace ovari
