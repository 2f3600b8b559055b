// Ovari, the pass application, as its runner drives it:
//
//   Ovari <device-root> [--script FILE] [--snapshots DIR] [--window] [--screen WxH@S]
//
// It shows the phone's passes and the payment cards the payment-pass agent keeps for the
// watch, and prints one line for each thing it does ("shows 3 passes", "opened URL ->
// pass ID", "didn't understand URL ..."). Besides the runner's verbs (platform/ui/testing/
// Runner.h) its scripts know "perftest NAME", the performance test runner's request, and
// "sidebutton", the home screen's double press of the side button.
#pragma once

namespace ovari {

// Runs the classes registered before it (OVRAppDelegate's and OVRApplication's) as the
// options say; the process's exit status.
int runOvari(int argc, char** argv);

}  // namespace ovari
