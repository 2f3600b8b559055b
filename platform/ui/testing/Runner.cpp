#include "platform/ui/testing/Runner.h"

#include <SDL.h>
#include <cairo.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

#include "platform/dispatch/Queue.h"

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

double number(const std::vector<std::string>& a, std::size_t i, double fallback) {
  if (i >= a.size()) return fallback;
  try {
    return std::stod(a[i]);
  } catch (...) {
    return fallback;
  }
}

constexpr double kAwaitSeconds = 30;
// How long the application waits for another process's answer before its clock moves on,
// and the most its clock moves at once, so that a slow turn (a camera frame decoded under
// a sanitizer) does not make its timers jump.
constexpr double kAwaitTurn = 1.0 / 30;
constexpr double kAwaitLongestStep = 0.1;

// A match that shows and, when it is a control, takes touches: what a user waits for
// before tapping it.
bool showsReady(const AppDriver& d, const std::string& query) {
  for (UIView* view : d.findAll(query)) {
    auto* control = dynamic_cast<UIControl*>(view);
    if (!control || control->isEnabled()) return true;
  }
  return false;
}

bool awaitView(AppDriver& d, const std::string& query, double seconds) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  auto last = Clock::now();
  auto shows = [&] {
    d.finishTransitions();
    return showsReady(d, query);
  };
  while (!shows()) {
    if (Clock::now() >= deadline) return false;
    if (d.clock().runUntil(shows, kAwaitTurn)) return true;
    const auto now = Clock::now();
    d.advance(std::min(kAwaitLongestStep, std::chrono::duration<double>(now - last).count()));
    last = now;
  }
  return true;
}

}  // namespace

StepResult runStep(AppDriver& d, const ScriptStep& s, const std::string& snapshotDir) {
  const auto& a = s.args;
  std::string q = a.empty() ? "" : a[0];
  auto result = [&](bool ok) { return StepResult{ok, s.verb + (a.empty() ? "" : " " + joined(a, 0)) + (ok ? " -> ok" : " -> FAILED")}; };
  if (s.verb == "tap") return result(d.tap(q));
  if (s.verb == "doubletap") return result(d.tap(q, 2));
  if (s.verb == "longpress") return result(d.longPress(q, number(a, 1, 0.8)));
  if (s.verb == "swipe") {
    std::string dir = a.size() > 1 ? a[1] : "left";
    SwipeDirection sd = dir == "right" ? SwipeDirection::Right : dir == "up" ? SwipeDirection::Up
                        : dir == "down" ? SwipeDirection::Down : SwipeDirection::Left;
    return result(d.swipe(q, sd));
  }
  if (s.verb == "scroll") return result(d.scroll(q, number(a, 1, 100)));
  if (s.verb == "type") return result(d.typeText(q, joined(a, 1)) > 0 || (a.size() > 1 && a[1].empty()));
  if (s.verb == "return") return result(d.pressReturn(q));
  if (s.verb == "row") return result(d.pickRow(joined(a, 0)));
  if (s.verb == "alert") return result(d.pickAlertAction(joined(a, 0)));
  if (s.verb == "back") return result(d.tapBack());
  if (s.verb == "tab") return result(d.selectTab(joined(a, 0)));
  if (s.verb == "switch") return result(d.toggleSwitch(q));
  if (s.verb == "slider") return result(d.setSliderValue(q, static_cast<float>(number(a, 1, 0))));
  if (s.verb == "finish") {
    d.finishTransitions();
    return result(true);
  }
  if (s.verb == "wait") {
    d.advance(number(a, 0, 1));
    return result(true);
  }
  if (s.verb == "idle") {
    d.runUntilIdle();
    return result(true);
  }
  if (s.verb == "expect") return result(d.find(joined(a, 0)) != nullptr);
  if (s.verb == "await") return result(awaitView(d, q, number(a, 1, kAwaitSeconds)));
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
  if (s.verb == "url") {
    bool ok = d.application().deliverURL(q);
    d.runUntilIdle();
    return result(ok);
  }
  return StepResult{false, "line " + std::to_string(s.line) + ": unknown verb \"" + s.verb + "\""};
}

namespace {

struct Args {
  std::string deviceRoot, script, snapshots;
  bool window = false;
  CGSize screen{375, 667};
  double scale = 2;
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
  if (out.deviceRoot.empty()) {
    error = "a device root is needed";
    return false;
  }
  return true;
}

void pointDevice(const std::string& root) {
  std::error_code ec;
  std::filesystem::create_directories(root, ec);
  ::setenv("DEVICE_ROOT", root.c_str(), 1);
}

int runHeadless(const Args& args, const std::vector<ScriptStep>& steps, const Launcher& launch) {
  AppDriver::Options o;
  o.screen = args.screen;
  o.scale = args.scale;
  AppDriver driver(o);
  pointDevice(args.deviceRoot);
  launch();
  driver.runUntilIdle();
  driver.finishTransitions();
  if (!args.snapshots.empty()) {
    std::filesystem::create_directories(args.snapshots);
    driver.writePNG(std::filesystem::path(args.snapshots) / "000-launch.png");
  }
  int failures = 0;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    StepResult r = runStep(driver, steps[i], args.snapshots);
    std::cout << "step " << (i + 1) << ": " << r.text << std::endl;
    if (!r.ok) ++failures;
    if (!args.snapshots.empty()) {
      char name[64];
      std::snprintf(name, sizeof name, "%03zu-%s.png", i + 1, steps[i].verb.c_str());
      driver.writePNG(std::filesystem::path(args.snapshots) / name);
    }
  }
  return failures == 0 ? 0 : 1;
}

// The window: the tree drawn into a streaming texture after each turn of the main queue,
// and the mouse as a finger.
struct WindowLoop {
  SDL_Window* window = nullptr;
  SDL_Renderer* renderer = nullptr;
  SDL_Texture* texture = nullptr;
  int width = 0, height = 0;
  double scale = 1;
  bool down = false;
  std::vector<UITouch> touches;
  bool announced = false;
  bool closed = false;

  void present() {
    UIWindow* w = UIApplication::sharedApplication().keyWindow();
    if (!w) return;
    auto img = w->snapshot();
    if (!img || img->pixelWidth() != width || img->pixelHeight() != height) return;
    cairo_surface_t* s = img->surface();
    SDL_UpdateTexture(texture, nullptr, cairo_image_surface_get_data(s), cairo_image_surface_get_stride(s));
    SDL_RenderClear(renderer);
    SDL_RenderCopy(renderer, texture, nullptr, nullptr);
    SDL_RenderPresent(renderer);
    if (!announced) {
      announced = true;
      std::cout << "window ready " << width << "x" << height << std::endl;
    }
  }

  CGPoint point(int x, int y) const { return {x / scale, y / scale}; }

  // Returns false when the window closed.
  bool pump() {
    SDL_Event e;
    bool changed = false;
    while (SDL_PollEvent(&e)) {
      switch (e.type) {
        case SDL_QUIT: return false;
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
    (void)changed;
    present();
    return true;
  }
};

void scheduleFrames(std::shared_ptr<WindowLoop> loop) {
  dispatch::Queue::main()->after(1.0 / 30, [loop] {
    if (!loop->pump()) {
      loop->closed = true;
      UIApplication::sharedApplication().terminate();
      dispatch::stopMain();
      return;
    }
    scheduleFrames(loop);
  });
}

constexpr double kWindowStepPause = kTransitionDuration + 0.2;

struct WindowScript : std::enable_shared_from_this<WindowScript> {
  std::vector<ScriptStep> steps;
  std::string snapshots;
  std::shared_ptr<WindowLoop> loop;
  std::unique_ptr<AppDriver> driver;
  std::size_t index = 0;
  int failures = 0;
  bool awaitStarted = false;
  std::chrono::steady_clock::time_point awaitDeadline;
  static constexpr double kAwaitPoll = 0.1;

  void next() {
    if (loop->closed) return;
    if (!driver) {
      AppDriver::Options o;
      o.live = true;
      driver = std::make_unique<AppDriver>(o);
    }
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
    } else if (step.verb == "await") {
      // The main loop runs the application meanwhile; this only looks now and then.
      if (!awaitStarted) {
        awaitStarted = true;
        awaitDeadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<double>(number(step.args, 1, kAwaitSeconds)));
      }
      const bool shows = !step.args.empty() && showsReady(*driver, step.args[0]);
      if (!shows && std::chrono::steady_clock::now() < awaitDeadline) {
        auto self = shared_from_this();
        dispatch::Queue::main()->after(kAwaitPoll, [self] { self->next(); });
        return;
      }
      awaitStarted = false;
      r = {shows, "await " + joined(step.args, 0) + (shows ? " -> ok" : " -> FAILED")};
    } else {
      r = runStep(*driver, step, snapshots);
    }
    ++index;
    std::cout << "step " << index << ": " << r.text << std::endl;
    if (!r.ok) ++failures;
    loop->present();
    if (!snapshots.empty()) {
      char name[64];
      std::snprintf(name, sizeof name, "%03zu-%s.png", index, step.verb.c_str());
      driver->writePNG(std::filesystem::path(snapshots) / name);
    }
    auto self = shared_from_this();
    dispatch::Queue::main()->after(pause, [self] { self->next(); });
  }
};

int runWindow(const Args& args, const std::vector<ScriptStep>& steps, const Launcher& launch) {
  pointDevice(args.deviceRoot);
  UIScreen::mainScreen().configure(args.screen, args.scale);
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    std::cerr << "SDL could not start: " << SDL_GetError() << std::endl;
    return 2;
  }
  auto loop = std::make_shared<WindowLoop>();
  loop->scale = args.scale;
  loop->width = static_cast<int>(std::lround(args.screen.width * args.scale));
  loop->height = static_cast<int>(std::lround(args.screen.height * args.scale));
  loop->window = SDL_CreateWindow("app", 0, 0, loop->width, loop->height, SDL_WINDOW_SHOWN);
  if (!loop->window) {
    std::cerr << "SDL window: " << SDL_GetError() << std::endl;
    SDL_Quit();
    return 2;
  }
  loop->renderer = SDL_CreateRenderer(loop->window, -1, SDL_RENDERER_SOFTWARE);
  loop->texture = SDL_CreateTexture(loop->renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, loop->width, loop->height);
  // The frames are pumped from the main queue, which UIApplicationMain runs; a launcher
  // that does not run it gets it run here.
  dispatch::Queue::main()->async([loop] {
    loop->present();
    scheduleFrames(loop);
  });
  std::shared_ptr<WindowScript> script;
  if (!steps.empty()) {
    // The script's steps run on the main queue once the window shows, each after the
    // last one's transitions had time to play ("wait N" waits N seconds of real time).
    script = std::make_shared<WindowScript>();
    script->steps = steps;
    script->snapshots = args.snapshots;
    script->loop = loop;
    if (!script->snapshots.empty()) std::filesystem::create_directories(script->snapshots);
    dispatch::Queue::main()->after(kWindowStepPause, [script] { script->next(); });
  }
  launch();
  if (!loop->closed) dispatch::runMain();
  SDL_DestroyTexture(loop->texture);
  SDL_DestroyRenderer(loop->renderer);
  SDL_DestroyWindow(loop->window);
  SDL_Quit();
  // As headless: a step that failed, or one the window closed before, fails the run.
  return script && (script->failures > 0 || script->index < script->steps.size()) ? 1 : 0;
}

}  // namespace

int runApplication(int argc, char** argv, const Launcher& launch) {
  Args args;
  std::string error;
  if (!parseArgs(argc, argv, args, error)) {
    std::cerr << error << "\nusage: " << (argc > 0 ? argv[0] : "app")
              << " <device-root> [--script FILE] [--snapshots DIR] [--window] [--screen WxH@S]" << std::endl;
    return 64;
  }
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
  return args.window ? runWindow(args, steps, launch) : runHeadless(args, steps, launch);
}

}  // namespace platform::ui::testing
