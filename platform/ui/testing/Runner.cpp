#include "platform/ui/testing/Runner.h"

// Before the window system's headers, whose macros would clash with their names.
#include "platform/ui/Accessibility.h"
#include "platform/ui/Extras.h"
#include "platform/ui/KeyInput.h"
#include "platform/ui/UIMenuController.h"
#include "platform/ui/UndoManager.h"
#include "platform/homescreen/DMSStatusBarOverrides.h"
#include "platform/ui/CarScreen.h"
#include "platform/ui/testing/CarVerbs.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <cairo.h>
#include <stdlib.h>

#include <csignal>

#include <algorithm>
#include <optional>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <sstream>

#include "platform/apps/RHVApplications.h"
#include "platform/base/Value.h"
#include "platform/apps/RHVPendingURLs.h"
#include "platform/notify/Notify.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/dispatch/Queue.h"
#include "platform/ui/BackgroundFetch.h"
#include "platform/dispatch/Source.h"
#include "platform/ui/UITextField.h"

namespace platform::ui::testing {

platform::Result<std::vector<ScriptStep>> parseScript(const std::string& text) {
  std::vector<ScriptStep> steps;
  std::istringstream in(text);
  std::string line;
  std::size_t n = 0;
  while (std::getline(in, line)) {
    ++n;
    std::vector<std::string> words;
    std::string cur;
    bool quoted = false, have = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
      char c = line[i];
      if (quoted) {
        if (c == '\\' && i + 1 < line.size()) cur += line[++i];
        else if (c == '"') quoted = false;
        else cur += c;
      } else if (c == '"') {
        quoted = true;
        have = true;
      } else if (c == ' ' || c == '\t' || c == '\r') {
        if (have) words.push_back(cur), cur.clear(), have = false;
      } else if (c == '#' && !have) {
        break;
      } else {
        cur += c;
        have = true;
      }
    }
    if (quoted) return Error::withDescription("platform.ui.script", 1, "line " + std::to_string(n) + ": open quote");
    if (have) words.push_back(cur);
    if (words.empty()) continue;
    ScriptStep s{n, words.front(), {words.begin() + 1, words.end()}};
    steps.push_back(std::move(s));
  }
  return steps;
}

namespace {

std::string joined(const std::vector<std::string>& args, std::size_t from) {
  std::string s;
  for (std::size_t i = from; i < args.size(); ++i) s += (i > from ? " " : "") + args[i];
  return s;
}

double argNumber(const std::vector<std::string>& a, std::size_t i, double fallback) {
  if (i >= a.size()) return fallback;
  try {
    return std::stod(a[i]);
  } catch (...) {
    return fallback;
  }
}

// Headless, the steps run on the virtual clock: a signal only leaves its number here,
// which the steps look at between turns.
volatile std::sig_atomic_t gEndSignal = 0;
extern "C" void noteEndSignal(int number) { gEndSignal = number; }

// The cause the application gave up its script for, once it did.
std::optional<std::string>& abandonedCause() {
  static std::optional<std::string> cause;
  return cause;
}

constexpr double kAwaitSeconds = 30;
// How long the application waits for another process's answer before its clock moves on,
// and the most its clock moves at once, so that a slow turn (a camera frame decoded under
// a sanitizer) does not make its timers jump.
constexpr double kAwaitTurn = 1.0 / 30;
constexpr double kAwaitLongestStep = 0.1;

// A match that shows and, when it is a control or a table cell, takes touches: what a
// user waits for before tapping it (a cell of a disabled row ignores them).
bool showsReady(const AppDriver& d, const std::string& query) {
  for (UIView* view : d.findAll(query)) {
    auto* control = dynamic_cast<UIControl*>(view);
    if (control && !control->isEnabled()) continue;
    if (dynamic_cast<UITableViewCell*>(view) && !view->isUserInteractionEnabled()) continue;
    return true;
  }
  return false;
}

// Whether the steps run in a window, on the real clock (runWindow).
bool gWindowed = false;

// Runs the application on a clock that keeps pace with real time until `done` holds or
// the seconds are up.
// With `ahead`, a turn that brought nothing moves the clock on to the application's next
// timer instead: a screen that shows another process's news only at its own next reload
// then waits at the other process's pace, not at the reload's.
// In a window the application runs on the real clock, served by the window's main loop:
// the step's block serves that loop's queue itself while it waits.
bool awaitCondition(AppDriver& d, const std::function<bool()>& done, double seconds, bool ahead = false) {
  using Clock = std::chrono::steady_clock;
  if (gWindowed) {
    // Its transitions play out on that clock too; a signal that ends the run ends the wait.
    bool met = false;
    dispatch::runMainUntil(
        [&] {
          if (gEndSignal || abandonedCause()) return true;
          met = done();
          return met;
        },
        seconds);
    return met;
  }
  const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  auto last = Clock::now();
  auto shows = [&] {
    d.finishTransitions();
    return done();
  };
  while (!shows()) {
    if (Clock::now() >= deadline || gEndSignal || abandonedCause()) return false;
    if (d.clock().runUntil(shows, kAwaitTurn)) return true;
    const auto now = Clock::now();
    const double passed = std::min(kAwaitLongestStep, std::chrono::duration<double>(now - last).count());
    const std::optional<double> next = ahead ? d.clock().nextTimerIn() : std::nullopt;
    d.advance(next ? std::max(passed, *next) : passed);
    last = now;
  }
  return true;
}

bool awaitView(AppDriver& d, const std::string& query, double seconds, bool ahead = false) {
  return awaitCondition(d, [&] { return showsReady(d, query); }, seconds, ahead);
}

// A test that must act on other processes at a point of the script (kill one, say) says
// it is done by making a file.
bool awaitFile(AppDriver& d, const std::string& path, double seconds) {
  if (path.empty()) return false;
  return awaitCondition(
      d, [&] {
        std::error_code error;
        return std::filesystem::exists(path, error);
      },
      seconds);
}

std::map<std::string, ScriptVerb>& appVerbs() {
  static std::map<std::string, ScriptVerb> verbs;
  return verbs;
}

// The view a hardware keyboard types into.
UIKeyInput* keyInputTarget(AppDriver& d) {
  if (auto* r = dynamic_cast<UIKeyInput*>(UIKeyboardImpl::sharedInstance().delegate())) return r;
  if (auto* r = dynamic_cast<UIKeyInput*>(UIResponder::currentFirstResponder())) return r;
  UIWindow* w = d.window();
  if (!w) return nullptr;
  std::function<UIView*(UIView&)> search = [&](UIView& v) -> UIView* {
    if (v.isHidden()) return nullptr;
    if (dynamic_cast<UIKeyInput*>(&v) && v.canBecomeFirstResponder()) return &v;
    for (auto& s : v.subviews())
      if (UIView* found = search(*s)) return found;
    return nullptr;
  };
  UIView* view = search(*w);
  if (!view) return nullptr;
  view->becomeFirstResponder();
  return dynamic_cast<UIKeyInput*>(view);
}

bool typeKeys(AppDriver& d, const std::vector<std::string>& words) {
  UIKeyInput* target = keyInputTarget(d);
  if (!target) return false;
  for (const auto& word : words) {
    if (word == "RET") target->insertText("\n");
    else if (word == "DEL") target->deleteBackward();
    else
      for (const auto& c : utf8Characters(word)) target->insertText(c);
    d.runUntilIdle();
  }
  return true;
}

// A background fetch the system starts: the application reports its result, once; the
// step waits for it (the application talks to servers) and past the fetch's time-out.
StepResult fetchStep(AppDriver& d, const ScriptStep& s) {
  auto* fetcher = dynamic_cast<UIBackgroundFetchDelegate*>(d.application().delegate().get());
  if (!fetcher) return StepResult{false, "fetch -> FAILED (the application takes no background fetch)"};
  auto reports = std::make_shared<std::vector<UIBackgroundFetchResult>>();
  fetcher->applicationPerformFetchWithCompletionHandler(d.application(),
                                                        [reports](UIBackgroundFetchResult r) { reports->push_back(r); });
  const bool reported = awaitCondition(d, [&] { return !reports->empty(); }, argNumber(s.args, 0, kAwaitSeconds));
  d.advance(15);
  d.runUntilIdle();
  if (!reported) return StepResult{false, "fetch -> FAILED (no result reported)"};
  const bool once = reports->size() == 1;
  return StepResult{once, std::string("fetch -> ") + backgroundFetchResultName(reports->front()) +
                              (once ? "" : " (reported " + std::to_string(reports->size()) + " times)")};
}

}  // namespace

std::optional<std::string> readIntegerOptions(const std::vector<std::string>& args, std::size_t first,
                                              platform::Dictionary& options) {
  for (std::size_t i = first; i < args.size(); ++i) {
    const std::string& word = args[i];
    const auto eq = word.find('=');
    char* end = nullptr;
    errno = 0;
    const long long value = eq == std::string::npos ? 0 : std::strtoll(word.c_str() + eq + 1, &end, 10);
    if (eq == std::string::npos || eq == 0 || !end || *end != '\0' || end == word.c_str() + eq + 1 || errno == ERANGE)
      return word;
    options.set(word.substr(0, eq), platform::Value(static_cast<std::int64_t>(value)));
  }
  return std::nullopt;
}

bool awaitUntil(AppDriver& driver, const std::function<bool()>& done, double seconds, bool ahead) {
  return awaitCondition(driver, done, seconds, ahead);
}

void addScriptVerb(const std::string& verb, ScriptVerb handler) { appVerbs()[verb] = std::move(handler); }

void abandonScript(const std::string& cause) {
  if (!abandonedCause()) abandonedCause() = cause;
}

StepResult runStep(AppDriver& d, const ScriptStep& s, const std::string& snapshotDir) {
  const auto& a = s.args;
  std::string q = a.empty() ? "" : a[0];
  auto result = [&](bool ok) { return StepResult{ok, s.verb + (a.empty() ? "" : " " + joined(a, 0)) + (ok ? " -> ok" : " -> FAILED")}; };
  if (s.verb == "tap") return result(d.tap(q));
  if (s.verb == "doubletap") return result(d.tap(q, 2));
  if (s.verb == "fingertap") {
    // fingertap N Q: N fingers tap Q together.
    const double fingers = argNumber(a, 0, 0);
    if (fingers < 1 || fingers > 5 || a.size() < 2) return result(false);
    return result(d.tap(joined(a, 1), 1, static_cast<std::size_t>(fingers)));
  }
  if (s.verb == "longpress") return result(d.longPress(q, argNumber(a, 1, 0.8)));
  if (s.verb == "swipe") {
    std::string dir = a.size() > 1 ? a[1] : "left";
    SwipeDirection sd = dir == "right" ? SwipeDirection::Right : dir == "up" ? SwipeDirection::Up
                        : dir == "down" ? SwipeDirection::Down : SwipeDirection::Left;
    return result(d.swipe(q, sd));
  }
  if (s.verb == "scroll") return result(d.scroll(q, argNumber(a, 1, 100)));
  if (s.verb == "type") {
    // What goes into a secure field (a password) never reaches the transcript.
    const UIView* target = d.find(q);
    const auto* field = dynamic_cast<const UITextField*>(target);
    // A field not found gets nothing, and its text stays out of the transcript too.
    const bool secret = !target || (field && field->secureTextEntry);
    const bool ok = d.typeText(q, joined(a, 1)) > 0 || (a.size() > 1 && a[1].empty());
    if (secret) return StepResult{ok, "type " + q + " (secure text)" + (ok ? " -> ok" : " -> FAILED")};
    return result(ok);
  }
  if (s.verb == "return") return result(d.pressReturn(q));
  if (s.verb == "row") return result(d.pickRow(joined(a, 0)));
  if (s.verb == "alert") return result(d.pickAlertAction(joined(a, 0)));
  if (s.verb == "wheel") return result(d.pickInPicker(q, joined(a, 1)));
  if (s.verb == "back") return result(d.tapBack());
  if (s.verb == "tab") return result(d.selectTab(joined(a, 0)));
  if (s.verb == "switch") return result(d.toggleSwitch(q));
  if (s.verb == "slider") return result(d.setSliderValue(q, static_cast<float>(argNumber(a, 1, 0))));
  if (s.verb == "finish") {
    d.finishTransitions();
    return result(true);
  }
  if (s.verb == "wait") {
    d.advance(argNumber(a, 0, 1));
    return result(true);
  }
  if (s.verb == "idle") {
    d.runUntilIdle();
    return result(true);
  }
  if (s.verb == "expect") return result(d.find(joined(a, 0)) != nullptr);
  if (s.verb == "await") return result(awaitView(d, q, argNumber(a, 1, kAwaitSeconds)));
  if (s.verb == "awaitahead") return result(awaitView(d, q, argNumber(a, 1, kAwaitSeconds), true));
  if (s.verb == "awaitfile") return result(awaitFile(d, q, argNumber(a, 1, kAwaitSeconds)));
  if (s.verb == "during" && a.size() >= 2 && argNumber(a, 0, -1) >= 0 && a[1] != "during") {
    const ScriptStep inner{s.line, a[1], std::vector<std::string>(a.begin() + 2, a.end())};
    StepResult r = runStep(d, inner, snapshotDir);
    d.advance(argNumber(a, 0, 0));
    r.text = "during " + a[0] + " " + r.text + "\n" + d.dumpTree();
    return r;
  }
  if (s.verb == "dump") {
    StepResult r = result(true);
    r.text += "\n" + d.dumpTree();
    return r;
  }
  if (s.verb == "snapshot") {
    if (snapshotDir.empty()) return result(false);
    return result(d.writePNG(std::filesystem::path(snapshotDir) / (q.empty() ? "snapshot.png" : q + ".png")));
  }
  if (s.verb == "background") {
    d.application().enterBackground();
    d.runUntilIdle();
    return result(true);
  }
  if (s.verb == "foreground") {
    d.application().enterForeground();
    d.runUntilIdle();
    return result(true);
  }
  if (s.verb == "memorywarning") {
    d.application().receiveMemoryWarning();
    d.runUntilIdle();
    return result(true);
  }
  if (s.verb == "shortcut") {
    // The home screen's quick action of that type, as the application published it (with
    // its title and user info), through the application delegate. The delegate may answer
    // later than the step: the answer is kept apart from it.
    if (q.empty()) return result(false);
    UIApplicationShortcutItem item{q, q, std::nullopt, std::nullopt, {}};
    for (const auto& published : d.application().shortcutItems)
      if (published.type == q) item = published;
    auto answer = std::make_shared<std::optional<bool>>();
    d.application().deliverShortcutItem(item, [answer](bool handled) { *answer = handled; });
    d.runUntilIdle();
    return result(answer->value_or(true));
  }
  if (s.verb == "rotate") {
    // The window turns: its size class follows, and its controllers hear the transition.
    // Without a side it turns a quarter from where it is.
    UIWindow* w = d.window();
    if (!w) return result(false);
    const CGSize size = w->bounds().size;
    if (!q.empty() && q != "landscape" && q != "portrait") return result(false);
    const bool landscape = q.empty() ? size.height >= size.width : q == "landscape";
    const double longer = std::max(size.width, size.height), shorter = std::min(size.width, size.height);
    const CGSize target = landscape ? CGSize{longer, shorter} : CGSize{shorter, longer};
    UIDevice::currentDevice().setOrientation(landscape ? UIDeviceOrientation::LandscapeLeft : UIDeviceOrientation::Portrait);
    if (target == size) return result(true);
    if (w->rootViewController() && !w->rootViewController()->shouldAutorotate()) {
      StepResult kept = result(true);
      kept.text += " (the window stays: the application does not turn now)";
      return kept;
    }
    const UITraitCollection before = w->traitCollection();
    UIScreen::mainScreen().configure(target, UIScreen::mainScreen().scale());
    w->transitionToSize(target);
    w->traitsDidChange(before);
    d.runUntilIdle();
    d.finishTransitions();
    return result(true);
  }
  if (s.verb == "fetch") return fetchStep(d, s);
  if (s.verb == "url") {
    bool ok = d.application().deliverURL(q);
    d.runUntilIdle();
    return result(ok);
  }
  if (s.verb == "keys") return result(typeKeys(d, a));
  if (s.verb == "menu") {
    const bool ok = UIMenuController::sharedMenuController().performItem(joined(a, 0));
    d.runUntilIdle();
    return result(ok);
  }
  if (s.verb == "pasteboard") {
    auto& board = UIPasteboard::generalPasteboard();
    if (!a.empty()) {
      board.setString(joined(a, 0));
      return result(true);
    }
    StepResult r = result(true);
    r.text = "pasteboard: " + board.string().value_or("(nothing)") + " -> ok";
    return r;
  }
  if (s.verb == "carsnapshot") {
    if (snapshotDir.empty() || q.empty()) return result(false);
    auto screen = CarScreen::current();
    return result(screen && screen->shownWindow() && writeCarSnapshot(std::filesystem::path(snapshotDir) / (q + ".png")));
  }
  if (auto it = appVerbs().find(s.verb); it != appVerbs().end()) {
    StepResult r = it->second(d, a);
    d.runUntilIdle();
    return r;
  }
  // After the application's own verbs, which may give these words a meaning of their own.
  if (s.verb == "shake") {
    // The user shakes the phone: the first responder's last action is offered for undo.
    UIWindow* w = d.window();
    const bool shown = w && UIApplicationHandleShake(*w) != nullptr;
    d.runUntilIdle();
    d.finishTransitions();
    return result(shown);
  }
  if (s.verb == "lock") {
    // The side button: the application goes to the background and the secure screen
    // shows over the locked phone.
    d.application().enterBackground();
    homescreen::connectSecureScreen();
    d.runUntilIdle();
    d.finishTransitions();
    return result(true);
  }
  if (s.verb == "unlock") {
    homescreen::disconnectSecureScreen();
    d.application().enterForeground();
    d.runUntilIdle();
    d.finishTransitions();
    return result(true);
  }
  if (s.verb == "edgedrag") {
    // "edgedrag DX [SECONDS] [hold]": a finger from the screen's left edge, moved right by DX.
    const bool hold = !a.empty() && a.back() == "hold";
    const bool ok = !a.empty() && d.edgeDrag(argNumber(a, 0, 0), a.size() > 1 && a[1] != "hold" ? argNumber(a, 1, 0.5) : 0.5, !hold);
    return result(ok);
  }
  if (s.verb == "drag") {
    // "drag Q DX DY": a finger from the middle of Q, moved by DX, DY points.
    const UIView* view = d.find(q);
    UIWindow* w = d.window();
    if (!view || !w || a.size() < 3) return result(false);
    const CGRect frame = view->convertRectToView(view->bounds(), nullptr);
    const CGPoint from{frame.origin.x + frame.size.width / 2, frame.origin.y + frame.size.height / 2};
    const CGPoint to{from.x + argNumber(a, 1, 0), from.y + argNumber(a, 2, 0)};
    const bool ok = d.drag(from, to, 8) != nullptr;
    d.runUntilIdle();
    return result(ok);
  }
  return StepResult{false, "line " + std::to_string(s.line) + ": unknown verb \"" + s.verb + "\""};
}

namespace {

struct Args {
  std::string deviceRoot, script, snapshots;
  // The application's own resources (what imageNamed and the bundle's movies are read from).
  std::string resources;
  bool window = false;
  // Started by the application service (its environment names the bundle), and the URL
  // it was opened with.
  bool systemLaunch = false;
  std::string payloadURL;
  CGSize screen{375, 667};
  std::optional<CGSize> carScreen;
  double scale = 2;
  // Where the virtual clock starts: the run's clock (RUN_CLOCK) when the run gives one, so
  // that every application of a run and the fixtures dated from it agree on today.
  std::optional<double> startTime;
};

bool parseArgs(int argc, char** argv, Args& out, std::string& error) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](std::string& into) {
      if (i + 1 >= argc) {
        error = a + " needs a value";
        return false;
      }
      into = argv[++i];
      return true;
    };
    if (a == "--script") {
      if (!value(out.script)) return false;
    } else if (a == "--snapshots") {
      if (!value(out.snapshots)) return false;
    } else if (a == "--resources") {
      if (!value(out.resources)) return false;
    } else if (a == "--window") {
      out.window = true;
    } else if (a == "--screen") {
      std::string v;
      if (!value(v)) return false;
      double w, h, s = 2;
      if (std::sscanf(v.c_str(), "%lfx%lf@%lf", &w, &h, &s) < 2 || w <= 0 || h <= 0 || s <= 0) {
        error = "bad --screen " + v + " (WxH@S)";
        return false;
      }
      out.screen = {w, h};
      out.scale = s;
    } else if (a == "--car-screen") {
      std::string v;
      if (!value(v)) return false;
      out.carScreen = parseCarScreenSize(v);
      if (!out.carScreen) {
        error = "bad --car-screen " + v + " (WxH)";
        return false;
      }
    } else if (!a.empty() && a[0] == '-') {
      error = "unknown option " + a;
      return false;
    } else if (out.deviceRoot.empty()) {
      out.deviceRoot = a;
    } else {
      error = "unexpected argument " + a;
      return false;
    }
  }
  // Started by the system, an application is given no arguments: the device it runs on is
  // the one its environment names.
  if (out.deviceRoot.empty()) {
    if (const char* root = std::getenv("DEVICE_ROOT"); root && root[0] != '\0') out.deviceRoot = root;
  }
  if (out.deviceRoot.empty()) {
    error = "a device root is needed (an argument, or DEVICE_ROOT)";
    return false;
  }
  if (const char* clock = std::getenv(kRunClockEnvironment); clock && clock[0] != '\0') {
    char* end = nullptr;
    errno = 0;
    const double start = std::strtod(clock, &end);
    if (errno != 0 || end == clock || *end != '\0' || !std::isfinite(start) || start < 0) {
      error = std::string(kRunClockEnvironment) + " is not a moment in seconds since 1970: " + clock;
      return false;
    }
    out.startTime = start;
  }
  out.systemLaunch = std::getenv(platform::apps::kRHVBundleIdentifierEnvironment) != nullptr;
  if (const char* payload = std::getenv(platform::apps::kRHVPayloadURLEnvironment); payload && payload[0] != '\0') {
    out.payloadURL = payload;
  }
  return true;
}

void deliverURL(const std::string& url) {
  if (!UIApplication::sharedApplication().deliverURL(url)) std::cerr << "the application did not open " << url << std::endl;
}

// What the application was opened for (a widget's row, a link) comes after the launch, as
// an opened URL does. Started by the system, it also gets the URLs it is opened with while
// it runs, as the system hands them over: those that came before it listened first.
void deliverPayloadAfterLaunch(const Args& args) {
  if (!args.payloadURL.empty()) dispatch::Queue::main()->async([url = args.payloadURL] { deliverURL(url); });
  const char* identifier = std::getenv(platform::apps::kRHVBundleIdentifierEnvironment);
  if (!identifier || identifier[0] == '\0') return;
  const std::string bundleIdentifier = identifier;
  auto takeAll = [bundleIdentifier] {
    for (const auto& url : platform::apps::RHVPendingURLs::take(bundleIdentifier)) deliverURL(url);
  };
  auto registration = notify::registerDispatch(platform::apps::RHVPendingURLs::notificationName(bundleIdentifier),
                                               dispatch::Queue::main(), [takeAll](notify::Token) { takeAll(); });
  if (!registration.ok()) std::cerr << "URLs opened while the application runs will wait for its next start" << std::endl;
  dispatch::Queue::main()->async(takeAll);
}

void pointDevice(const std::string& root) {
  std::error_code ec;
  std::filesystem::create_directories(root, ec);
  ::setenv("DEVICE_ROOT", root.c_str(), 1);
}

// The folder of snapshots, made and tried before anything runs: a run that cannot keep
// its pictures says so at once instead of naming screens it never saved.
bool prepareSnapshots(const std::string& dir) {
  if (dir.empty()) return true;
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (!ec) {
    const auto probe = std::filesystem::path(dir) / ".write-test";
    if (std::FILE* file = std::fopen(probe.c_str(), "wb")) {
      std::fclose(file);
      std::filesystem::remove(probe, ec);
      return true;
    }
    ec = std::error_code(errno, std::generic_category());
  }
  std::cerr << "cannot write snapshots to " << dir << ": " << ec.message() << std::endl;
  return false;
}

// Writes the PNG of the screen after a step; false, with a transcript line, when it could
// not be written (the step then counts as failed).
bool writeStepSnapshot(const AppDriver& d, const std::string& dir, const std::string& name) {
  if (dir.empty()) return true;
  if (d.writePNG(std::filesystem::path(dir) / name)) return true;
  std::cout << "snapshot " << name << " could not be written to " << dir << std::endl;
  return false;
}

// Named by what the screen shows once the step ran (its number keeps the road's order);
// by the step's verb when the screen has no name.
std::string stepSnapshotName(const AppDriver& d, std::size_t index, const std::string& verb) {
  const std::string screen = d.screenName();
  char name[96];
  std::snprintf(name, sizeof name, "%03zu-%s.png", index, screen.empty() ? verb.c_str() : screen.c_str());
  return name;
}

// The car window's picture of a step, beside the phone's.
std::string carSnapshotName(std::size_t index, const std::string& verb) {
  char name[64];
  std::snprintf(name, sizeof name, "%03zu-%s-car.png", index, verb.c_str());
  return name;
}

constexpr int kEndSignals[] = {SIGINT, SIGTERM};

const char* signalName(int number) { return number == SIGINT ? "SIGINT" : number == SIGTERM ? "SIGTERM" : "a signal"; }

// A live application (in a window, or started by the system) runs on the real clock's pace;
// in a run that gives its clock its wall time starts at RUN_CLOCK as a headless one's does,
// so that what it dates and shows agrees with the run's other applications.
struct LiveWallClock {
  explicit LiveWallClock(std::optional<double> start) : active(start.has_value()) {
    if (!active) return;
    const auto began = std::chrono::steady_clock::now();
    platform::Date::setNowSource([at = *start, began] {
      return at + std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    });
  }
  ~LiveWallClock() {
    if (active) platform::Date::setNowSource({});
  }
  LiveWallClock(const LiveWallClock&) = delete;
  LiveWallClock& operator=(const LiveWallClock&) = delete;
  bool active;
};

struct HeadlessSignals {
  struct sigaction previous[std::size(kEndSignals)];
  HeadlessSignals() {
    gEndSignal = 0;
    struct sigaction action {};
    action.sa_handler = noteEndSignal;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < std::size(kEndSignals); ++i) ::sigaction(kEndSignals[i], &action, &previous[i]);
  }
  ~HeadlessSignals() {
    for (std::size_t i = 0; i < std::size(kEndSignals); ++i) ::sigaction(kEndSignals[i], &previous[i], nullptr);
  }
};

int runHeadless(const Args& args, const std::vector<ScriptStep>& steps, const Launcher& launch) {
  if (!prepareSnapshots(args.snapshots)) return 73;
  HeadlessSignals signals;
  AppDriver::Options o;
  o.screen = args.screen;
  o.scale = args.scale;
  o.resources = args.resources;
  if (args.startTime) o.startTime = args.startTime;
  AppDriver driver(o);
  pointDevice(args.deviceRoot);
  if (args.carScreen) CarScreen::connect(*args.carScreen);
  launch();
  deliverPayloadAfterLaunch(args);
  driver.runUntilIdle();
  driver.finishTransitions();
  int failures = 0;
  if (!writeStepSnapshot(driver, args.snapshots, "000-launch.png")) ++failures;
  if (!args.snapshots.empty() && !writeCarSnapshot(std::filesystem::path(args.snapshots) / "000-launch-car.png")) ++failures;
  for (std::size_t i = 0; i < steps.size() && !gEndSignal; ++i) {
    StepResult r = runStep(driver, steps[i], args.snapshots);
    if (gEndSignal) break;
    if (const auto& cause = abandonedCause()) {
      // The step in progress is the one that met the cause, whatever it reported.
      if (r.ok && r.text.ends_with(" -> ok")) r.text.replace(r.text.size() - 2, 2, "FAILED");
      r.ok = false;
      r.text += " (" + *cause + ")";
    }
    std::cout << "step " << (i + 1) << ": " << r.text << std::endl;
    if (!r.ok) ++failures;
    // A user acts once the screen is still: the step's push, pop or fade ends before its
    // picture is taken and before the next step looks for what it touches.
    driver.finishTransitions();
    if (!writeStepSnapshot(driver, args.snapshots, stepSnapshotName(driver, i + 1, steps[i].verb))) ++failures;
    if (!args.snapshots.empty() && !writeCarSnapshot(std::filesystem::path(args.snapshots) / carSnapshotName(i + 1, steps[i].verb))) ++failures;
    if (abandonedCause()) break;
  }
  if (gEndSignal) {
    const int number = gEndSignal;
    std::cout << "stopped by " << signalName(number) << std::endl;
    return 128 + number;
  }
  return failures == 0 ? 0 : 1;
}

// The window: the tree drawn into a streaming texture when the application has done
// something, and the mouse as a finger. The main queue sleeps while nothing happens: the
// X connection wakes it when the window has events, the application's own blocks when
// it has work, and a drawing follows each burst of work (at most kFrameInterval apart).
constexpr double kFrameInterval = 1.0 / 60;

struct WindowLoop : std::enable_shared_from_this<WindowLoop> {
  SDL_Window* window = nullptr;
  SDL_Renderer* renderer = nullptr;
  SDL_Texture* texture = nullptr;
  // The screen's picture in pixels, and the window that shows it: smaller by `fit` when
  // the picture would not fit the display the window opens on.
  int width = 0, height = 0;
  int shownWidth = 0, shownHeight = 0;
  double scale = 1;
  double fit = 1;
  bool down = false;
  std::vector<UITouch> touches;
  bool announced = false;
  bool closed = false;
  std::chrono::steady_clock::time_point lastPresent{};
  bool presentPending = false;
  std::shared_ptr<dispatch::ReadSource> events;
  // The car screen's own window, while a car window shows: its picture and its touches.
  SDL_Window* carWindow = nullptr;
  SDL_Renderer* carRenderer = nullptr;
  SDL_Texture* carTexture = nullptr;
  int carWidth = 0, carHeight = 0;
  bool carDown = false;
  std::vector<UITouch> carTouches;
  const void* carClosedFor = nullptr;  // the car window whose SDL window the user closed

  void closeCarWindow() {
    if (carTexture) SDL_DestroyTexture(carTexture);
    if (carRenderer) SDL_DestroyRenderer(carRenderer);
    if (carWindow) SDL_DestroyWindow(carWindow);
    carWindow = nullptr;
    carRenderer = nullptr;
    carTexture = nullptr;
  }

  void presentCar() {
    auto screen = CarScreen::current();
    CarWindow* w = screen ? screen->shownWindow() : nullptr;
    if (!w || w->isHidden()) return closeCarWindow();
    if (w == carClosedFor) return;
    auto img = w->snapshot();
    if (!img) return;
    if (carWindow && (img->pixelWidth() != carWidth || img->pixelHeight() != carHeight)) closeCarWindow();
    if (!carWindow) {
      carWidth = img->pixelWidth();
      carHeight = img->pixelHeight();
      carWindow = SDL_CreateWindow("car", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, carWidth, carHeight, SDL_WINDOW_SHOWN);
      carRenderer = carWindow ? SDL_CreateRenderer(carWindow, -1, SDL_RENDERER_SOFTWARE) : nullptr;
      carTexture = carRenderer ? SDL_CreateTexture(carRenderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, carWidth, carHeight)
                               : nullptr;
      if (!carTexture) {
        std::cerr << "SDL car window: " << SDL_GetError() << std::endl;
        return closeCarWindow();
      }
      std::cout << "car window ready " << carWidth << "x" << carHeight << std::endl;
    }
    cairo_surface_t* s = img->surface();
    SDL_UpdateTexture(carTexture, nullptr, cairo_image_surface_get_data(s), cairo_image_surface_get_stride(s));
    SDL_RenderClear(carRenderer);
    SDL_RenderCopy(carRenderer, carTexture, nullptr, nullptr);
    SDL_RenderPresent(carRenderer);
  }

  bool isCarEvent(Uint32 windowID) const { return carWindow && windowID == SDL_GetWindowID(carWindow); }

  // A click in the car's window: a touch on the car window (its picture is at the scale of
  // the phone's screen, unshrunk).
  void carMouse(const SDL_Event& e) {
    auto screen = CarScreen::current();
    CarWindow* w = screen ? screen->shownWindow() : nullptr;
    const double carScale = UIScreen::mainScreen().scale();
    if (e.type == SDL_MOUSEBUTTONDOWN && e.button.button == SDL_BUTTON_LEFT) {
      carDown = true;
      carTouches = {{UITouchPhase::Began, {e.button.x / carScale, e.button.y / carScale}, e.button.clicks, e.button.timestamp / 1000.0, nullptr}};
    } else if (e.type == SDL_MOUSEMOTION && carDown) {
      carTouches.push_back({UITouchPhase::Moved, {e.motion.x / carScale, e.motion.y / carScale}, 1, e.motion.timestamp / 1000.0, nullptr});
    } else if (e.type == SDL_MOUSEBUTTONUP && e.button.button == SDL_BUTTON_LEFT && carDown) {
      carDown = false;
      carTouches.push_back({UITouchPhase::Ended, {e.button.x / carScale, e.button.y / carScale}, e.button.clicks, e.button.timestamp / 1000.0, nullptr});
      if (w) w->sendTouchSequence(carTouches);
      carTouches.clear();
    }
  }

  void present() {
    lastPresent = std::chrono::steady_clock::now();
    UIWindow* w = UIApplication::sharedApplication().keyWindow();
    if (!w) return;
    auto img = w->snapshot();
    if (!img || img->pixelWidth() != width || img->pixelHeight() != height) return;
    cairo_surface_t* s = img->surface();
    SDL_UpdateTexture(texture, nullptr, cairo_image_surface_get_data(s), cairo_image_surface_get_stride(s));
    SDL_RenderClear(renderer);
    SDL_RenderCopy(renderer, texture, nullptr, nullptr);
    SDL_RenderPresent(renderer);
    presentCar();
    if (!announced) {
      announced = true;
      std::cout << "window ready " << shownWidth << "x" << shownHeight;
      if (fit < 1) std::cout << " (the screen's " << width << "x" << height << " scaled to fit the display)";
      std::cout << std::endl;
    }
  }

  CGPoint point(int x, int y) const { return {x / (scale * fit), y / (scale * fit)}; }

  // Takes every event the window has; true when one of them may have changed the picture.
  bool drain() {
    SDL_Event e;
    bool changed = false;
    while (!closed && SDL_PollEvent(&e)) {
      const bool car = ((e.type == SDL_MOUSEBUTTONDOWN || e.type == SDL_MOUSEBUTTONUP) && isCarEvent(e.button.windowID)) ||
                       (e.type == SDL_MOUSEMOTION && isCarEvent(e.motion.windowID));
      if (car) {
        carMouse(e);
        changed = true;
        continue;
      }
      // With the car's window open too, closing the phone's window ends the run; closing the
      // car's keeps it closed until another car window shows.
      if (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_CLOSE && carWindow) {
        if (isCarEvent(e.window.windowID)) {
          auto screen = CarScreen::current();
          carClosedFor = screen ? screen->shownWindow() : nullptr;
          closeCarWindow();
        } else {
          close();
        }
        if (closed) return false;
        continue;
      }
      switch (e.type) {
        case SDL_QUIT: close(); return false;
        case SDL_MOUSEBUTTONDOWN:
          if (e.button.button != SDL_BUTTON_LEFT) break;
          down = true;
          touches = {{UITouchPhase::Began, point(e.button.x, e.button.y), e.button.clicks, e.button.timestamp / 1000.0, nullptr}};
          break;
        case SDL_MOUSEMOTION:
          if (down) touches.push_back({UITouchPhase::Moved, point(e.motion.x, e.motion.y), 1, e.motion.timestamp / 1000.0, nullptr});
          break;
        case SDL_MOUSEBUTTONUP:
          if (e.button.button != SDL_BUTTON_LEFT || !down) break;
          down = false;
          touches.push_back({UITouchPhase::Ended, point(e.button.x, e.button.y), e.button.clicks, e.button.timestamp / 1000.0, nullptr});
          if (auto* w = UIApplication::sharedApplication().keyWindow()) w->sendTouchSequence(touches);
          touches.clear();
          changed = true;
          break;
        case SDL_WINDOWEVENT: changed = true; break;
        default: break;
      }
    }
    return changed;
  }

  // After a burst of work on the main queue (the window's events among it): draw, unless
  // the last drawing is too recent, when a later turn draws.
  void idle() {
    if (closed) return;
    drain();
    if (closed) return;
    const auto now = std::chrono::steady_clock::now();
    const double since = std::chrono::duration<double>(now - lastPresent).count();
    if (since < kFrameInterval) {
      if (presentPending) return;
      presentPending = true;
      std::weak_ptr<WindowLoop> weak = weak_from_this();
      dispatch::Queue::main()->after(kFrameInterval - since, [weak] {
        if (auto self = weak.lock()) self->presentPending = false;
      });
      return;
    }
    present();
    // Views on their way somewhere are drawn again a frame later, with nothing else to do.
    if (UIViewAnimator::shared().isMovingViews() && !presentPending) {
      presentPending = true;
      std::weak_ptr<WindowLoop> weak = weak_from_this();
      dispatch::Queue::main()->after(kFrameInterval, [weak] {
        if (auto self = weak.lock()) self->presentPending = false;
      });
    }
    // Drawing talks to the X server, which may hand over events without the connection
    // becoming readable again: take them now; a touch among them needs another turn.
    if (drain()) dispatch::Queue::main()->async([] {});
  }

  void close() {
    if (closed) return;
    closed = true;
    UIApplication::sharedApplication().terminate();
    dispatch::stopMain();
  }
};

// How much smaller than the screen's picture the window must be to fit the display it
// opens on (the first one, where the window is placed): its usable area, less room for a
// window manager's frame. 1 when it fits or the display does not tell its size.
double windowFit(int width, int height) {
  SDL_Rect usable{};
  if (SDL_GetDisplayUsableBounds(0, &usable) != 0 || usable.w <= 0 || usable.h <= 0) {
    SDL_DisplayMode mode{};
    if (SDL_GetDesktopDisplayMode(0, &mode) != 0 || mode.w <= 0 || mode.h <= 0) return 1;
    usable = {0, 0, mode.w, mode.h};
  }
  constexpr int kFrameAllowance = 48;
  int roomHeight = usable.h;
  if (height > roomHeight) roomHeight = std::max(usable.h / 2, usable.h - kFrameAllowance);
  const double fit = std::min({1.0, static_cast<double>(usable.w) / width, static_cast<double>(roomHeight) / height});
  return fit > 0 ? fit : 1;
}

// The descriptor of the window's X connection, or -1 when the video driver has none.
int eventDescriptor(SDL_Window* window) {
#if defined(SDL_VIDEO_DRIVER_X11)
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(window, &info) && info.subsystem == SDL_SYSWM_X11) return ConnectionNumber(info.info.x11.display);
#else
  (void)window;
#endif
  return -1;
}

void watchEvents(const std::shared_ptr<WindowLoop>& loop) {
  std::weak_ptr<WindowLoop> weak = loop;
  const int fd = eventDescriptor(loop->window);
  if (fd >= 0) {
    loop->events = dispatch::ReadSource::create(fd, dispatch::Queue::main());
    loop->events->setEventHandler([weak] {
      if (auto self = weak.lock()) self->drain();
    });
    loop->events->start();
    return;
  }
  // Another video driver: its events are looked for a few times a second.
  struct Poll {
    static void next(std::weak_ptr<WindowLoop> weak) {
      dispatch::Queue::main()->after(kFrameInterval * 4, [weak] {
        auto self = weak.lock();
        if (!self || self->closed) return;
        self->drain();
        next(weak);
      });
    }
  };
  Poll::next(weak);
}

constexpr double kWindowStepPause = kTransitionDuration + 0.2;

struct WindowScript : std::enable_shared_from_this<WindowScript> {
  std::vector<ScriptStep> steps;
  std::string snapshots;
  std::shared_ptr<WindowLoop> loop;
  AppDriver* driver = nullptr;
  std::size_t index = 0;
  int failures = 0;
  bool awaitStarted = false;
  std::chrono::steady_clock::time_point awaitDeadline;
  static constexpr double kAwaitPoll = 0.1;

  void next() {
    if (loop->closed) return;
    if (index >= steps.size()) {
      std::cout << "script done, " << failures << " failed" << std::endl;
      return;
    }
    const ScriptStep& step = steps[index];
    double pause = kWindowStepPause;
    StepResult r;
    if (step.verb == "wait") {
      pause = step.args.empty() ? 1 : std::max(0.0, std::atof(step.args[0].c_str()));
      r = {true, "wait " + (step.args.empty() ? std::string("1") : step.args[0]) + " -> ok"};
    } else if (step.verb == "await" || step.verb == "awaitahead" || step.verb == "awaitfile") {
      // The main loop runs the application meanwhile; this only looks now and then.
      if (!awaitStarted) {
        awaitStarted = true;
        awaitDeadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<double>(argNumber(step.args, 1, kAwaitSeconds)));
      }
      std::error_code error;
      const bool shows = !step.args.empty() && (step.verb != "awaitfile" ? showsReady(*driver, step.args[0])
                                                                    : std::filesystem::exists(step.args[0], error));
      if (!shows && std::chrono::steady_clock::now() < awaitDeadline) {
        auto self = shared_from_this();
        dispatch::Queue::main()->after(kAwaitPoll, [self] { self->next(); });
        return;
      }
      awaitStarted = false;
      r = {shows, step.verb + " " + joined(step.args, 0) + (shows ? " -> ok" : " -> FAILED")};
    } else {
      r = runStep(*driver, step, snapshots);
    }
    ++index;
    std::cout << "step " << index << ": " << r.text << std::endl;
    if (!r.ok) ++failures;
    loop->present();
    if (!writeStepSnapshot(*driver, snapshots, stepSnapshotName(*driver, index, step.verb))) ++failures;
    auto self = shared_from_this();
    dispatch::Queue::main()->after(pause, [self] { self->next(); });
  }
};

int runWindow(const Args& args, const std::vector<ScriptStep>& steps, const Launcher& launch) {
  if (!prepareSnapshots(args.snapshots)) return 73;
  gWindowed = true;
  LiveWallClock wallClock(args.startTime);
  pointDevice(args.deviceRoot);
  UIScreen::mainScreen().configure(args.screen, args.scale);
  // The car's screen gets a window of its own beside the phone's while a car window shows.
  if (args.carScreen) CarScreen::connect(*args.carScreen);
  // SIGINT and SIGTERM end the run through the main queue below, not through SDL's own
  // handlers, whose quit event would wait for the next look at the window's events.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    std::cerr << "SDL could not start: " << SDL_GetError() << std::endl;
    return 2;
  }
  auto loop = std::make_shared<WindowLoop>();
  loop->scale = args.scale;
  loop->width = static_cast<int>(std::lround(args.screen.width * args.scale));
  loop->height = static_cast<int>(std::lround(args.screen.height * args.scale));
  loop->fit = windowFit(loop->width, loop->height);
  loop->shownWidth = std::max(1, static_cast<int>(std::lround(loop->width * loop->fit)));
  loop->shownHeight = std::max(1, static_cast<int>(std::lround(loop->height * loop->fit)));
  // A picture drawn smaller is filtered, not sampled, so thin lines and text stay legible.
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "linear");
  loop->window = SDL_CreateWindow("app", 0, 0, loop->shownWidth, loop->shownHeight, SDL_WINDOW_SHOWN);
  if (!loop->window) {
    std::cerr << "SDL window: " << SDL_GetError() << std::endl;
    SDL_Quit();
    return 2;
  }
  loop->renderer = SDL_CreateRenderer(loop->window, -1, SDL_RENDERER_SOFTWARE);
  loop->texture = SDL_CreateTexture(loop->renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, loop->width, loop->height);

  int endSignal = 0;
  std::vector<std::shared_ptr<dispatch::SignalSource>> signals;
  for (int number : kEndSignals) {
    auto source = dispatch::SignalSource::create(number, dispatch::Queue::main());
    source->setEventHandler([loop, number, &endSignal] {
      if (!endSignal) endSignal = number;
      loop->close();
    });
    source->start();
    signals.push_back(std::move(source));
  }
  watchEvents(loop);
  dispatch::setMainIdleHandler([weak = std::weak_ptr<WindowLoop>(loop)] {
    if (auto self = weak.lock()) self->idle();
  });

  AppDriver::Options live;
  live.live = true;
  live.resources = args.resources;
  AppDriver driver(live);
  std::shared_ptr<WindowScript> script;
  if (!steps.empty()) {
    script = std::make_shared<WindowScript>();
    script->steps = steps;
    script->snapshots = args.snapshots;
    script->loop = loop;
    script->driver = &driver;
  }
  int failures = 0;
  // The frames are drawn from the main queue, which UIApplicationMain runs; a launcher
  // that does not run it gets it run here. Once the launch's transitions had time to play,
  // the launch snapshot is written and the script's steps run, each after the last one's
  // transitions ("wait N" waits N seconds of real time).
  // An app that decides its first screen from what a service answers has no window until
  // then: the launch picture waits for the window (as a user waits for the first screen),
  // up to an await's time, rather than finding none on a busy machine.
  dispatch::Queue::main()->async([loop] { loop->present(); });
  const auto launchDeadline = std::chrono::steady_clock::now() +
                              std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(kAwaitSeconds));
  std::function<void()> launchSnapshot = [&, loop, script, launchDeadline] {
    if (loop->closed) return;
    if (!driver.window() && std::chrono::steady_clock::now() < launchDeadline) {
      dispatch::Queue::main()->after(kWindowStepPause, launchSnapshot);
      return;
    }
    loop->present();
    if (!writeStepSnapshot(driver, args.snapshots, "000-launch.png")) ++failures;
    if (script) script->next();
  };
  dispatch::Queue::main()->after(kWindowStepPause, launchSnapshot);
  deliverPayloadAfterLaunch(args);
  launch();
  if (!loop->closed) dispatch::runMain();
  dispatch::setMainIdleHandler({});
  for (auto& source : signals) source->cancel();
  if (loop->events) loop->events->cancel();
  // The application ends here, while what it leaves as it goes (its observers, its
  // windows) is still there, not among the destructors run at process exit.
  UIApplication::setSharedApplication(nullptr);
  loop->closeCarWindow();
  SDL_DestroyTexture(loop->texture);
  SDL_DestroyRenderer(loop->renderer);
  SDL_DestroyWindow(loop->window);
  // No SDL_Quit: it would unload the X libraries SDL opened, and what those keep for the
  // process (caches, the display's locale data) would then show, nameless, as leaks in the
  // sanitizer builds. The process ends next; the X server closes the connection.
  if (endSignal == SIGINT) {
    std::cout << "stopped by " << signalName(endSignal) << std::endl;
    return 128 + endSignal;
  }
  // As headless: a step that failed, or one the window closed before, fails the run; a
  // window closed by the user (or asked to end with SIGTERM) after its script ends well.
  const bool scriptFailed = script && (script->failures > 0 || script->index < script->steps.size());
  return scriptFailed || failures > 0 ? 1 : 0;
}

}  // namespace

// Started by the system with nothing to play: the application runs on the real clock, as
// it would on the phone (from the run's clock when it gives one), taking the other
// processes' messages, until SIGTERM or SIGINT.
int runLaunchedBySystem(const Args& args, const Launcher& launch) {
  LiveWallClock wallClock(args.startTime);
  pointDevice(args.deviceRoot);
  UIScreen::mainScreen().configure(args.screen, args.scale);
  int endSignal = 0;
  std::vector<std::shared_ptr<dispatch::SignalSource>> signals;
  for (int number : kEndSignals) {
    auto source = dispatch::SignalSource::create(number, dispatch::Queue::main());
    source->setEventHandler([number, &endSignal] {
      if (endSignal) return;
      endSignal = number;
      UIApplication::sharedApplication().terminate();
      dispatch::stopMain();
    });
    source->start();
    signals.push_back(std::move(source));
  }
  AppDriver::Options live;
  live.live = true;
  live.resources = args.resources;
  AppDriver driver(live);
  deliverPayloadAfterLaunch(args);
  launch();
  for (auto& source : signals) source->cancel();
  UIApplication::setSharedApplication(nullptr);
  return endSignal == SIGINT ? 128 + endSignal : 0;
}

int runApplication(int argc, char** argv, const Launcher& launch, std::string_view appOptions) {
  Args args;
  std::string error;
  if (!parseArgs(argc, argv, args, error)) {
    std::cerr << error << "\nusage: " << (argc > 0 ? argv[0] : "app") << " <device-root>"
              << (appOptions.empty() ? "" : " ") << appOptions
              << " [--script FILE] [--snapshots DIR] [--window] [--screen WxH@S] [--car-screen WxH]" << std::endl;
    return 64;
  }
  registerCarVerbs([](const std::string& verb, ScriptVerb handler) {
    if (!appVerbs().count(verb)) appVerbs()[verb] = std::move(handler);
  });
  std::vector<ScriptStep> steps;
  if (!args.script.empty()) {
    std::ifstream in(args.script);
    if (!in) {
      std::cerr << "cannot read script " << args.script << std::endl;
      return 66;
    }
    std::string text((std::istreambuf_iterator<char>(in)), {});
    auto parsed = parseScript(text);
    if (!parsed) {
      std::cerr << parsed.error().localizedDescription() << std::endl;
      return 65;
    }
    steps = std::move(*parsed);
  }
  if (args.window) return runWindow(args, steps, launch);
  if (args.systemLaunch && steps.empty() && args.snapshots.empty()) return runLaunchedBySystem(args, launch);
  return runHeadless(args, steps, launch);
}

}  // namespace platform::ui::testing
