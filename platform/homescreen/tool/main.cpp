// homescreen: what the user does with the phone's screen, as the home screen would see it,
// under DEVICE_ROOT and on the caller's bus: lock it, unlock it to the home screen, open an
// application, or print what the main display shows. Each change is posted to the display
// layout monitors.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/homescreen/DMSDisplayLayoutMonitor.h"
#include "platform/homescreen/DMSScreenLock.h"
#include "platform/homescreen/HomeScreenServices.h"

namespace hs = platform::homescreen;

namespace {

int usage() {
  std::fprintf(stderr, "usage: homescreen lock | unlock | open BUNDLE-ID | layout\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return usage();
  const std::string& verb = args[0];
  if (verb == "layout" && args.size() == 1) {
    std::printf("%s\n", hs::DMSCurrentDisplayLayout().description().c_str());
    return 0;
  }
  if (verb == "lock" && args.size() == 1) {
    hs::DMSLockDevice();
  } else if (verb == "unlock" && args.size() == 1) {
    hs::setFrontmostApplication("");
    hs::setScreenLocked(false);
  } else if (verb == "open" && args.size() == 2 && !args[1].empty()) {
    hs::setFrontmostApplication(args[1]);
  } else {
    return usage();
  }
  hs::DMSPostDisplayLayoutChange();
  std::printf("%s\n", hs::DMSCurrentDisplayLayout().description().c_str());
  return 0;
}
