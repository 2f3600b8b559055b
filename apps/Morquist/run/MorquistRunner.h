// The field-test application as its runner drives it:
//
//   Morquist <device-root> [--script FILE] [--snapshots DIR] [--window] [--screen WxH@S]
//   Morquist --install [--log DIR] [-- RUNNER-OPTIONS...]
//
// --install installs it under the device root as the application "com.orvek.Morquist"
// with its bundle's resource "vok_test_lte.deviceconfig"; launched by the phone (Dralven's
// field-test code opens it), it runs with the runner options given there, its output in
// DIR (morquist.out, morquist.err and, once it ends, morquist.status with its exit status).
// Besides the runner's verbs a script may say "page" (the step's line, then one line per
// row of the page shown: "section: TITLE", "row: KEY = VALUE").
#pragma once

namespace morquist {

// Runs the application class registered before it (MorquistApplication::registerClass)
// as the options say; the process's exit status.
int runMorquist(int argc, char** argv);

}  // namespace morquist
