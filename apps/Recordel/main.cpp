// The voice-memo recorder:
//
//   Recordel <device-root> [--script FILE] [--snapshots DIR] [--window] [--screen WxH@S]
//            [--microphone FILE | --tone HZ]
//
// The microphone hears the raw 16-bit mono samples (16 kHz) of FILE, or a tone of HZ
// (440 by default). The other options are the runner's (platform/ui/testing/Runner.h).
// Besides the runner's verbs a script may say "waveform NAME" (the waveform on screen, the
// locked phone's recording view's or else the editor's, as NAME.png in the snapshot
// directory), "select TIME1 TIME2" (the editor's selected range,
// as the handles would be dragged), "seek TIME" (the editor's playhead, as a finger on the
// waveform puts it), "status" (prints the status bar's text) and "heard" (prints what the
// sound stand-in kept last, and on which route) and "textsize SIZE" (large, xxl or
// accessibility, as the user picks it while the app runs).
// On a session bus it serves its current-recording view ("com.orvek.Recordel.CurrentRecordingView")
// to the lock screen's shell (lockscreen-host) while it runs.
// The story is printed as lines: "status: ...", "recording: ...", "saved: ...", "heard: ...",
// "route: ...", "shared: ...".
#include <vector>

#include "apps/Recordel/app/RCLockScreen.h"
#include "apps/Recordel/app/RecorderAppDelegate.h"
#include "apps/Recordel/run/RecordelRunner.h"
#include "platform/dispatch/Queue.h"
#include "platform/ui/Application.h"
#include "platform/ui/testing/Runner.h"

int main(int argc, char** argv) {
  namespace ui = platform::ui;
  std::vector<char*> args;
  if (auto status = recordel::takeMicrophone(argc, argv, args)) return *status;
  recordel::RecorderAppDelegate::registerClass();
  // The lock screen's shell, a process of its own, finds the recording view on the bus.
  recordel::RCSetServesCurrentRecordingViewOnBus(true);
  recordel::addRecordelScriptVerbs();
  const int status = ui::testing::runApplication(static_cast<int>(args.size()), args.data(), [] {
    static char name[] = "Recordel";
    char* launchArguments[] = {name, nullptr};
    ui::UIApplicationMain(1, launchArguments, recordel::kRecorderAppClass, recordel::kRecorderAppClass);
  }, "[--microphone FILE | --tone HZ]");
  platform::dispatch::endWorkBeforeExit();
  return status;
}
