// The SDL2 window under a private Xvfb: what it shows matches the headless snapshot, and
// a mouse click made at the X level (XTest) reaches a button's action.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cairo.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <string>

#include "platform/ui/testing/Driver.h"
#include "platform/ui/tests/sample/SampleApp.h"

#ifdef UI_HAVE_XTEST
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#endif

namespace platform::ui {
namespace {

#ifdef UI_HAVE_XTEST

bool onPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string p = path ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= p.size()) {
    std::size_t end = p.find(':', start);
    std::string dir = p.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!dir.empty() && ::access((dir + "/" + program).c_str(), X_OK) == 0) return true;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return false;
}

// A child process whose standard output the test reads line by line.
struct Child {
  pid_t pid = -1;
  int out = -1;
  std::string buffer;

  Child() = default;
  Child(Child&& o) noexcept : pid(std::exchange(o.pid, -1)), out(std::exchange(o.out, -1)), buffer(std::move(o.buffer)) {}
  Child& operator=(Child&&) = delete;

  static Child start(std::vector<std::string> argv, std::vector<std::pair<std::string, std::string>> env, int extraFd = -1) {
    int pipefd[2];
    if (::pipe(pipefd) != 0) return {};
    pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(pipefd[1], 1);
      ::close(pipefd[0]);
      if (extraFd >= 0) ::fcntl(extraFd, F_SETFD, 0);
      for (auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
      std::vector<char*> args;
      for (auto& a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      ::execvp(args[0], args.data());
      ::_exit(127);
    }
    ::close(pipefd[1]);
    Child c;
    c.pid = pid;
    c.out = pipefd[0];
    return c;
  }

  // Reads until a line containing `what` arrives, for at most `seconds` of real time.
  bool waitFor(const std::string& what, double seconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (buffer.find(what) == std::string::npos) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0) return false;
      pollfd p{out, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left)) <= 0) return false;
      char chunk[512];
      ssize_t n = ::read(out, chunk, sizeof chunk);
      if (n <= 0) return false;
      buffer.append(chunk, static_cast<std::size_t>(n));
    }
    return true;
  }

  void stop() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      int status;
      ::waitpid(pid, &status, 0);
      pid = -1;
    }
    if (out >= 0) ::close(out), out = -1;
  }
  ~Child() { stop(); }
};

// The X root window's top-left area as an image.
std::shared_ptr<UIImage> capture(Display* dpy, int w, int h) {
  XImage* x = XGetImage(dpy, DefaultRootWindow(dpy), 0, 0, static_cast<unsigned>(w), static_cast<unsigned>(h), AllPlanes, ZPixmap);
  if (!x) return nullptr;
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
  unsigned char* data = cairo_image_surface_get_data(s);
  int stride = cairo_image_surface_get_stride(s);
  for (int y = 0; y < h; ++y) {
    auto* row = reinterpret_cast<std::uint32_t*>(data + y * stride);
    for (int i = 0; i < w; ++i) row[i] = static_cast<std::uint32_t>(XGetPixel(x, i, y)) & 0xFFFFFF;
  }
  cairo_surface_mark_dirty(s);
  XDestroyImage(x);
  auto img = std::make_shared<UIImage>(s, 1);
  cairo_surface_destroy(s);
  return img;
}

TEST(WindowTest, TheWindowShowsTheHeadlessPictureAndTakesClicks) {
  if (!onPath("Xvfb")) GTEST_SKIP() << "Xvfb is not installed (scripts/bootstrap installs it); the window test cannot run";
  // Xvfb names the display it chose on a descriptor once it is ready: no guessing, no sleep.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  Child xvfb = Child::start({"Xvfb", "-displayfd", std::to_string(ready[1]), "-screen", "0", "640x800x24", "-nolisten", "tcp"},
                            {}, ready[1]);
  ::close(ready[1]);
  std::string display;
  {
    pollfd p{ready[0], POLLIN, 0};
    ASSERT_GT(::poll(&p, 1, 20000), 0) << "Xvfb did not start";
    char buf[32] = {};
    ssize_t n = ::read(ready[0], buf, sizeof buf - 1);
    if (n <= 0) {
      int status = 0;
      ::waitpid(xvfb.pid, &status, 0);
      xvfb.pid = -1;
      FAIL() << "Xvfb ended before it was ready, status " << status;
    }
    display = ":" + std::string(buf, static_cast<std::size_t>(n));
    while (!display.empty() && (display.back() == '\n')) display.pop_back();
    ::close(ready[0]);
  }
  const int w = 320, h = 480;
  auto root = std::filesystem::temp_directory_path() / ("ui-window-" + std::to_string(::getpid()));
  std::filesystem::create_directories(root);

  // The headless picture, from the same executable.
  {
    Child headless = Child::start({UI_SAMPLE_APP, (root / "headless").string(), "--screen", "320x480@1", "--snapshots",
                                   (root / "shots").string()},
                                  {});
    headless.waitFor("never", 30);
  }
  auto expected = UIImage::imageWithContentsOfFile(root / "shots" / "000-launch.png");
  ASSERT_NE(expected, nullptr);

  Child app = Child::start({UI_SAMPLE_APP, (root / "window").string(), "--window", "--screen", "320x480@1"},
                           {{"DISPLAY", display}, {"SDL_VIDEODRIVER", "x11"}});
  ASSERT_TRUE(app.waitFor("window ready", 30)) << app.buffer;
  Display* dpy = XOpenDisplay(display.c_str());
  ASSERT_NE(dpy, nullptr);
  // The window repaints every frame; the first capture may come before the server showed it.
  double share = 1;
  for (int attempt = 0; attempt < 50 && share > 0.004; ++attempt) {
    XSync(dpy, False);
    auto shot = capture(dpy, w, h);
    ASSERT_NE(shot, nullptr);
    share = imageDifference(*shot, *expected, 24);
    if (share > 0.004) app.waitFor("never", 0.1);
    if (attempt == 49) shot->writePNG(root / "window.png");
  }
  EXPECT_LE(share, 0.004) << "window and headless pictures differ; see " << root;

  // Where the button is, from the same app laid out in-process.
  CGPoint target;
  {
    testing::AppDriver d(testing::AppDriver::Options{{320, 480}, 1, {}, 1'800'000'000});
    sample::registerSampleApp();
    d.launch("SampleApp", "SampleApp");
    d.finishTransitions();
    UIView* greet = d.find("greet");
    ASSERT_NE(greet, nullptr);
    target = greet->convertPointToView({greet->bounds().midX(), greet->bounds().midY()}, nullptr);
  }
  int eventBase, errorBase, major, minor;
  ASSERT_TRUE(XTestQueryExtension(dpy, &eventBase, &errorBase, &major, &minor));
  // The first click can come before the window takes pointer input; a button tapped
  // twice only greets twice.
  bool reached = false;
  for (int attempt = 0; attempt < 5 && !reached; ++attempt) {
    XTestFakeMotionEvent(dpy, -1, static_cast<int>(target.x), static_cast<int>(target.y), 0);
    XSync(dpy, False);
    XTestFakeButtonEvent(dpy, 1, True, 0);
    XTestFakeButtonEvent(dpy, 1, False, 0);
    XSync(dpy, False);
    reached = app.waitFor("action: greet", 4);
  }
  EXPECT_TRUE(reached) << app.buffer;
  app.stop();

  // A screen taller than the display opens smaller, to fit it, and a click still lands
  // where the picture shows the button: 320 x 480 at 2x is 960 pixels high on an
  // 800-pixel display, less room for a window frame.
  {
    Child tall = Child::start({UI_SAMPLE_APP, (root / "tall").string(), "--window", "--screen", "320x480@2"},
                              {{"DISPLAY", display}, {"SDL_VIDEODRIVER", "x11"}});
    ASSERT_TRUE(tall.waitFor("to fit the display)", 30)) << tall.buffer;
    const double fit = (800.0 - 48) / 960;
    const std::string size = std::to_string(std::lround(640 * fit)) + "x" + std::to_string(std::lround(960 * fit));
    EXPECT_NE(tall.buffer.find("window ready " + size + " (the screen's 640x960 scaled to fit the display)"),
              std::string::npos)
        << tall.buffer;
    bool greeted = false;
    for (int attempt = 0; attempt < 5 && !greeted; ++attempt) {
      XTestFakeMotionEvent(dpy, -1, static_cast<int>(target.x * 2 * fit), static_cast<int>(target.y * 2 * fit), 0);
      XSync(dpy, False);
      XTestFakeButtonEvent(dpy, 1, True, 0);
      XTestFakeButtonEvent(dpy, 1, False, 0);
      XSync(dpy, False);
      greeted = tall.waitFor("action: greet", 4);
    }
    EXPECT_TRUE(greeted) << tall.buffer;
  }

  // A script runs its verbs in the window too, on the real clock.
  {
    auto script = root / "steps.txt";
    std::ofstream(script) << "tap greet\nexpect hello\nwait 0.2\nrow \"Alpha watch\"\nexpect detail.label\ntap nothing-here\n";
    Child scripted = Child::start({UI_SAMPLE_APP, (root / "scripted").string(), "--window", "--screen", "320x480@1",
                                   "--script", script.string()},
                                  {{"DISPLAY", display}, {"SDL_VIDEODRIVER", "x11"}});
    ASSERT_TRUE(scripted.waitFor("script done, 1 failed", 60)) << scripted.buffer;
    for (const char* line : {"action: greet", "step 1: tap greet -> ok", "step 2: expect hello -> ok",
                             "step 5: expect detail.label -> ok", "step 6: tap nothing-here -> FAILED"}) {
      EXPECT_NE(scripted.buffer.find(line), std::string::npos) << line << "\n" << scripted.buffer;
    }
  }
  XCloseDisplay(dpy);
  xvfb.stop();
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
}

#else

TEST(WindowTest, TheWindowShowsTheHeadlessPictureAndTakesClicks) {
  GTEST_SKIP() << "built without X11/XTest development files (libx11-dev, libxtst-dev); the window test cannot run";
}

#endif

}  // namespace
}  // namespace platform::ui
