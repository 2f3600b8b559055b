// The companion app in its window under a private Xvfb, on a bus of its own: the window
// stays open after the script until the user closes it, and the app must then end
// cleanly (status 0), whether its window manager closes the window or the app is asked
// to end with SIGTERM; either way the launch snapshot is there as in a headless run. In the
// main job (apps/Vazuda/run/pair-wrist with --window) the run goes on after the user closes it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/integration/RunProcess.h"

#ifdef RUN_HAVE_X11
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#endif

namespace {

namespace fs = std::filesystem;
using integration::RunProcess;

#ifdef RUN_HAVE_X11

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The end of a run's log, where a sanitizer's report or the reason for a status shows.
std::string tailOf(const fs::path& path) {
  const std::string text = readFile(path);
  constexpr std::size_t kTail = 12000;
  return text.size() > kTail ? "[...]\n" + text.substr(text.size() - kTail) : text;
}

bool onPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string p = path ? path : "/usr/bin:/bin";
  for (std::size_t start = 0; start <= p.size();) {
    const std::size_t end = p.find(':', start);
    const std::string dir = p.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!dir.empty() && ::access((dir + "/" + program).c_str(), X_OK) == 0) return true;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return false;
}

// A private X server, which names its display once it is ready.
struct Xvfb {
  RunProcess server;
  std::string display;
  // The server may write its display number again later (at a reset) and ends when it
  // cannot: the pipe's reading end stays open as long as the server runs.
  int readyFd = -1;

  Xvfb() = default;
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;
  ~Xvfb() {
    server = RunProcess();
    if (readyFd >= 0) ::close(readyFd);
  }

  bool start(const fs::path& errors) {
    int ready[2];
    if (::pipe(ready) != 0) return false;
    server = RunProcess::start({"Xvfb", "-displayfd", std::to_string(ready[1]), "-screen", "0", "800x1400x24", "-nolisten", "tcp"},
                               {{}, {}, errors, ready[1]});
    ::close(ready[1]);
    readyFd = ready[0];
    pollfd p{ready[0], POLLIN, 0};
    char buf[32] = {};
    const bool ok = ::poll(&p, 1, 20000) > 0 && ::read(ready[0], buf, sizeof buf - 1) > 0;
    if (!ok) return false;
    display = ":" + std::string(buf);
    while (!display.empty() && display.back() == '\n') display.pop_back();
    return true;
  }
};

// The top-level window of a process (its _NET_WM_PID) on the display; 0 when none.
Window windowOf(Display* dpy, pid_t* pid) {
  const Atom pidAtom = XInternAtom(dpy, "_NET_WM_PID", True);
  if (pidAtom == None) return 0;
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &children, &count)) return 0;
  Window found = 0;
  for (unsigned i = 0; i < count && !found; ++i) {
    Atom type;
    int format;
    unsigned long items, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(dpy, children[i], pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after, &data) ==
            Success &&
        data && items == 1) {
      found = children[i];
      *pid = static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data));
    }
    if (data) XFree(data);
  }
  if (children) XFree(children);
  return found;
}

// What a window manager sends when the user closes a window.
void closeAsTheWindowManagerDoes(Display* dpy, Window window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(dpy, window, False, NoEventMask, &event);
  XFlush(dpy);
}

enum class Ending { WindowManagerClose, Terminate };

class VazudaWindowIntegrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!onPath("Xvfb")) GTEST_SKIP() << "Xvfb is not installed (scripts/bootstrap installs it)";
    work_ = fs::temp_directory_path() / ("vazuda-window-" + std::to_string(::getpid()));
    fs::remove_all(work_);
    fs::create_directories(work_);
    ASSERT_TRUE(xvfb_.start(work_ / "xvfb.txt")) << "Xvfb did not start";
    // A loaded machine can keep a new server from taking its first client for a moment.
    for (int tries = 0; tries < 200 && !dpy_; ++tries) {
      dpy_ = XOpenDisplay(xvfb_.display.c_str());
      if (!dpy_) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_NE(dpy_, nullptr) << "no connection to display " << xvfb_.display;
  }
  void TearDown() override {
    if (dpy_) XCloseDisplay(dpy_);
    if (!HasFailure()) fs::remove_all(work_);
  }

  // Runs the command (under scripts/with-bus) with the display, waits for the window's
  // script to end, ends the app as `ending` says and returns the command's exit status.
  // With `thenInterruptAfter`, the run goes on until its transcript shows that line and is
  // then ended as Ctrl-C ends it: what follows the app (the phone's own apps) is the plain
  // run's to check, and takes minutes under the sanitizers. With `beforeEnding`, the app is
  // ended only once its transcript shows that line, as a user ends it after reading it.
  int runAndEnd(std::vector<std::string> command, Ending ending, RunProcess& child, const fs::path& log,
                const std::string& thenInterruptAfter = {}, const std::string& beforeEnding = {}) {
    std::vector<std::string> argv = {std::string(PROJECT_SOURCE_DIR) + "/scripts/with-bus", "--build", PROJECT_BINARY_DIR};
    argv.insert(argv.end(), command.begin(), command.end());
    child = RunProcess::start(argv, {{{"DISPLAY", xvfb_.display}, {"SDL_VIDEODRIVER", "x11"}}, {}, log});
    // Within the test's own time limit, so that a run that hangs shows its transcript.
    EXPECT_TRUE(child.waitFor("script done, ", 480)) << child.buffer << tailOf(log);
    EXPECT_NE(child.buffer.find("script done, 0 failed"), std::string::npos) << child.buffer << tailOf(log);
    pid_t app = 0;
    const Window window = windowOf(dpy_, &app);
    EXPECT_NE(window, 0u) << "no window with its process named";
    if (window == 0) return giveUp(child);
    if (!beforeEnding.empty()) {
      EXPECT_TRUE(child.waitFor(beforeEnding, 60)) << child.buffer << tailOf(log);
    }
    if (ending == Ending::WindowManagerClose) {
      closeAsTheWindowManagerDoes(dpy_, window);
    } else {
      ::kill(app, SIGTERM);
    }
    if (!thenInterruptAfter.empty()) {
      EXPECT_TRUE(child.waitFor(thenInterruptAfter, 300)) << child.buffer << tailOf(log);
      child.interrupt();
    }
    const int status = child.wait(300);
    return status == -1 ? giveUp(child) : status;
  }

  // A run given up on is ended as Ctrl-C ends it, so that scripts/with-bus ends the bus and
  // the services it started (in a session of their own, which killing the run's group
  // would leave behind for the next test to meet).
  static int giveUp(RunProcess& child) {
    child.interrupt();
    child.wait(60);
    return -1;
  }

  fs::path work_;
  Xvfb xvfb_;
  Display* dpy_ = nullptr;
};

TEST_F(VazudaWindowIntegrationTest, TheAppEndsCleanlyWhenItsWindowIsClosedOrItIsAskedToEnd) {
  const fs::path script = work_ / "steps.txt";
  // The start page comes up once the app has heard from the registry, which on a busy machine
  // can take a while: the script waits for it rather than looking once.
  std::ofstream(script) << "await id:getStarted.start\n";
  const std::pair<const char*, Ending> cases[] = {{"closed by the window manager", Ending::WindowManagerClose},
                                                  {"SIGTERM", Ending::Terminate}};
  for (const auto& [name, ending] : cases) {
    SCOPED_TRACE(name);
    const fs::path snapshots = work_ / "snapshots" / name;
    RunProcess child;
    const fs::path logFile = work_ / (std::string("log-") + (ending == Ending::Terminate ? "term" : "close") + ".txt");
    const int status = runAndEnd({VAZUDA_APP_PATH, (work_ / "root").string(), "--window", "--script", script.string(),
                                  "--snapshots", snapshots.string()},
                                 ending, child, logFile);
    const std::string log = tailOf(logFile);
    ASSERT_TRUE(WIFEXITED(status)) << status << "\n" << child.buffer << log;
    EXPECT_EQ(WEXITSTATUS(status), 0) << child.buffer << log;
    EXPECT_EQ(readFile(logFile).find("Aborted"), std::string::npos) << log;
    EXPECT_TRUE(fs::exists(snapshots / "000-launch.png")) << child.buffer;
    bool first = false;
    for (const auto& entry : fs::directory_iterator(snapshots)) first = first || entry.path().filename().string().rfind("001-", 0) == 0;
    EXPECT_TRUE(first) << "no picture of the first step\n" << child.buffer;
  }
}

// The main job in its window: the pairing runs, the story says the window waits for the user
// (with the initial sync the set-up showed), the user closes the window, and the run takes
// the app's end as a good one and goes on to the watch's story (it tells of My Watch only
// after the app ended with status 0), where a Ctrl-C ends it.
TEST_F(VazudaWindowIntegrationTest, TheMainJobInAWindowGoesOnWhenTheUserClosesIt) {
  const fs::path snapshots = work_ / "snapshots";
  RunProcess child;
  const int status = runAndEnd({std::string(PROJECT_SOURCE_DIR) + "/apps/Vazuda/run/pair-wrist", PROJECT_BINARY_DIR, snapshots.string(), "--window"},
                               Ending::WindowManagerClose, child, work_ / "log.txt", "My Watch shows the paired watch",
                               "its window stays open: close it and the run goes on");
  const std::string log = tailOf(work_ / "log.txt");
  ASSERT_TRUE(WIFEXITED(status)) << status << "\n" << child.buffer << log;
  EXPECT_EQ(WEXITSTATUS(status), 130) << child.buffer << log;
  EXPECT_EQ(child.buffer.find("[fail ]"), std::string::npos) << child.buffer << log;
  EXPECT_TRUE(fs::exists(snapshots / "launch.png")) << child.buffer;
  // The Featured tab's page came from the store's extension while the window's loop ran.
  EXPECT_TRUE(fs::exists(snapshots / "store-featured.png")) << child.buffer;
  // The sync's line is told once, while the window waits, and not again after it closed.
  const std::size_t waiting = child.buffer.find("its window stays open");
  const std::size_t sync = child.buffer.find("[sync ] the last set-up page");
  EXPECT_NE(sync, std::string::npos) << child.buffer;
  EXPECT_LT(waiting, sync) << child.buffer;
  EXPECT_EQ(child.buffer.find("[sync ] the last set-up page", sync + 1), std::string::npos) << child.buffer;
}

#else

TEST(VazudaWindowIntegrationTest, TheAppEndsCleanlyWhenItsWindowIsClosedOrItIsAskedToEnd) {
  GTEST_SKIP() << "built without the X11 development files (libx11-dev)";
}

#endif

}  // namespace
