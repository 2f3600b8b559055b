// The compass application as its runner drives it:
//
//   compass <device-root> [--print-frames] [--print-angles] [--script FILE] [--snapshots DIR]
//           [--window] [--screen WxH@S]
//
// --print-frames prints a line whenever a page's shown texts change (the heading and its
// compass point, the place, coordinates and elevation; the level's number and colour) and
// one for each haptic impact; --print-angles adds the exact angles to those lines. The
// motion and location the phone feels come from the timelines its device settings name
// (platform/motion, platform/location). The other options are the runner's
// (platform/ui/testing/Runner.h).
#pragma once

namespace compass {

// Runs the classes registered before it (CompassAppDelegate::registerClasses) as the
// options say; the process's exit status.
int runCompass(int argc, char** argv);

}  // namespace compass
