// The runner every application executable shares:
//
//   app <device-root> [--script FILE] [--snapshots DIR] [--window] [--screen WxH@S] [--car-screen WxH]
//       [--resources DIR]
//
// (--resources names the folder of the application's own resources, its images and movies.)
// Without a device-root argument the device is DEVICE_ROOT's (an argument wins). Started by
// the application service (APP_BUNDLE_IDENTIFIER set) with neither script nor snapshots nor
// window, the application runs on the real clock until SIGTERM or SIGINT, as on the phone
// (its wall time starting at RUN_CLOCK when the environment gives the run's clock);
// the URL it was opened with (APP_PAYLOAD_URL) reaches it after its launch, as an opened URL,
// in every mode.
//
// (--car-screen attaches a car screen before the launch; its verbs are in CarVerbs.h.)
// Headless (the default) it runs on the virtual clock, which starts at RUN_CLOCK (seconds
// since 1970) when the environment gives the run's clock, else at a fixed moment; it launches the application, runs
// the script's steps one a line, writes a PNG into the snapshot directory after launch
// and after each step ("000-launch.png", "001-tap.png", ...) and prints one transcript
// line per step. With --window it shows the application in an SDL2 window at the
// screen's size (made smaller, to scale, when that would not fit the display the window
// opens on; the snapshots keep the full size) on the real clock (its wall time from
// RUN_CLOCK, when given, as headless); mouse clicks and drags
// become touches; a script given
// as well runs first, after the launch snapshot; the window stays until it is closed (or
// the process gets SIGTERM). Either way the exit status is 1 when a step of the script
// failed, or a snapshot could not be written (or, in the window, a step had not run when
// the window closed); 73 when the snapshot directory cannot be written, before the launch.
// SIGINT (and headless, SIGTERM) ends the run at once with 128 + the signal's number.
//
// Script verbs (arguments are words or "quoted text"; queries as AppDriver::find):
//   tap Q | doubletap Q | longpress Q [SECONDS] | swipe Q left|right|up|down
//   scroll Q DY | type Q TEXT | return Q | row TEXT | alert TITLE | wheel Q TITLE-OR-DAY | back | tab TITLE
//   switch Q | slider Q VALUE | finish | wait SECONDS | idle | dump | snapshot NAME
//   background | foreground | url URL | expect Q | await Q [SECONDS] | awaitahead Q [SECONDS]
//   | awaitfile PATH [SECONDS]
//   | rotate [landscape|portrait] | fetch [SECONDS] | keys TEXT... | shortcut TYPE | menu TITLE
//   | pasteboard [TEXT] | shake | lock | unlock | drag Q DX DY | edgedrag DX [SECONDS] [hold]
//   | memorywarning | fingertap N Q | during SECONDS VERB...
//   | # comment
//
// "rotate" turns the screen a quarter (portrait to landscape and back), or to the side it
// names, through the window's size transition: the size class follows, and the controllers
// hear the transition. The device turns in any case; the window stays as it is while its
// root controller says it should not autorotate. "fetch" is a background fetch the system starts; it fails unless the
// application reports its result once (within SECONDS of real time). "keys" types on a hardware keyboard: each character of the words goes to
// the view that takes key input (the screen reader's keyboard delegate, else the first
// responder, else the first such view shown, made first responder); the word RET is a line
// feed, DEL the delete key. "shortcut TYPE" performs the application's quick action of that
// type through its delegate. "menu TITLE" chooses the command of the edit menu shown.
// "pasteboard TEXT" puts the text on the general pasteboard; without text the step's line
// shows what the pasteboard holds. "shake" offers the first responder's last action for undo
// (it fails when there is none); "lock" sends the application to the background and
// connects the secure screen over the locked phone, "unlock" the reverse; "drag Q DX DY"
// moves a finger from the middle of Q by DX, DY points; "edgedrag DX [SECONDS] [hold]" one
// from the screen's left edge, right by DX points over SECONDS (half a second by default),
// left down with "hold" for the next edgedrag to go on with. "memorywarning" is the system's
// notice that memory runs short (UIApplication::receiveMemoryWarning). "fingertap N Q" is a
// tap of N fingers (1 to 5) together on Q. "during SECONDS VERB..." runs the step VERB...,
// lets SECONDS of the clock pass with its animations still running, and shows the tree as
// "dump" does, each view on its way with where it is drawn then; the screen is still
// again before the next step, as after any step.
//
// An application adds verbs of its own with addScriptVerb before it runs; one named shake,
// lock, unlock or drag replaces the runner's.
//
// "await" is for an application that talks to other processes: until Q shows (a control
// also enabled, a table cell taking touches; at most SECONDS of real time, 30 by default) the application runs on a
// clock that keeps pace with real time, taking the other processes' answers as they come,
// its transitions finished as they start. "awaitahead" is "await" for a screen that shows
// what another process sent only at its own next reload: a turn that brought nothing moves
// the clock on to the application's next timer, so the step takes as long as the other
// process does, not as long as the reloads' interval. "awaitfile" runs it as "await" does
// until the file PATH exists: how a test holds the script while it acts on the other processes.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/Result.h"
#include "platform/ui/testing/Driver.h"

namespace platform::ui::testing {

struct ScriptStep {
  std::size_t line = 0;
  std::string verb;
  std::vector<std::string> args;
};

// Splits a script into steps; blank lines and "#" comments are skipped. A line that
// cannot be read (an open quote) gives an error naming it.
platform::Result<std::vector<ScriptStep>> parseScript(const std::string& text);

// Runs one step on the driver; the text says what happened, for the transcript.
struct StepResult {
  bool ok = true;
  std::string text;
};
StepResult runStep(AppDriver& driver, const ScriptStep& step, const std::string& snapshotDir);

// A verb of the application's own: the handler gets the driver and the step's words.
using ScriptVerb = std::function<StepResult(AppDriver&, const std::vector<std::string>& args)>;
void addScriptVerb(const std::string& verb, ScriptVerb handler);
// For a verb of an application that waits on other processes: runs the application as
// "await" does (with `ahead`, as "awaitahead" does) until `done` holds (true) or the
// seconds are up (false).
bool awaitUntil(AppDriver& driver, const std::function<bool()>& done, double seconds, bool ahead = false);

// A step's "KEY=N" words from `first` on (a performance run's options, say), each N a whole
// number, into `options`; the first word that is none is answered and nothing after it read.
std::optional<std::string> readIntegerOptions(const std::vector<std::string>& args, std::size_t first,
                                              platform::Dictionary& options);

// The application gives up its script for a cause no later step can overcome (the camera
// it was given cannot film its file, say): the step running fails at once, its transcript
// line ending in "(CAUSE)", and a headless run ends there with status 1. Call it on the
// main queue; the first cause holds.
void abandonScript(const std::string& cause);

// The application's launch: register its classes and call UIApplicationMain (or show a
// window), given the driver's device root.
using Launcher = std::function<void()>;

// The run's clock: the moment a headless application starts its virtual clock at.
inline constexpr char kRunClockEnvironment[] = "RUN_CLOCK";

// The whole runner; returns the process's exit status. `appOptions` are the options the
// application takes out of the arguments itself, for the usage message.
int runApplication(int argc, char** argv, const Launcher& launch, std::string_view appOptions = {});

}  // namespace platform::ui::testing
