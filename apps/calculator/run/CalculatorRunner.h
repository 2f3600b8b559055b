// The calculator application as its runner drives it:
//
//   calculator <device-root> [--script FILE] [--snapshots DIR] [--window] [--screen WxH@S]
//
// The options are the runner's (platform/ui/testing/Runner.h). Every text the display
// shows is printed as "display: TEXT", and every key click heard as "click".
//
// Besides the runner's verbs a script may say "sounds on|off|TEXT": what the system's sound
// settings would do, it writes "keyboard-audio" of the sound settings domain (true, false,
// or the text as a string) and posts the settings' change notice.
#pragma once

namespace calculator {

// Runs the delegate class registered before it (AppDelegate::registerClass) as the options
// say; the process's exit status.
int runCalculator(int argc, char** argv);

}  // namespace calculator
