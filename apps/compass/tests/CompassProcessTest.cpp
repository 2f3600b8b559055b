// The compass as a program, driven by its runner against the timelines of its run folder,
// with the maps server as a process: the labels and impacts it prints, the PNGs, the maps
// link, the saved page across a start and a kill -9, and the SciPy check of its angles.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "apps/compass/pages/CompassDefaults.h"
#include "platform/apps/RHVLocationInUseAssertion.h"
#include "platform/apps/RHVOpenedURLs.h"
#include "platform/base/UserDefaults.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/location/CLLocationManager.h"
#include "platform/motion/CMMotionManager.h"
#include "platform/testing/ChildProcess.h"
#include "platform/ui/Application.h"

namespace compass::compass_process {
namespace {

namespace fs = std::filesystem;
namespace pm = platform::motion;
namespace pl = platform::location;

// A program started with a pipe on its stdout; killed (SIGKILL) and reaped on destruction.
class Program {
 public:
  explicit Program(std::vector<std::string> args) {
    int fds[2];
    // If the pipe can't be made, both members stay −1 and the destructor has nothing to do.
    // O_CLOEXEC closes the two original descriptors on exec, while the copy made by dup2 stays
    // open as the program's stdout.
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(fds[1], 1);
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 2);
      // The pointers lead into the strings of args, which live until execv replaces the process;
      // execv needs the null at the end.
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(fds[1]);
    // The parent has closed its copy of the writing end by now. If it kept one, read() would never
    // report the end of the output.
    out_ = fds[0];
  }
  ~Program() {
    // wait() and killNow() set pid_ to −1 once the child is reaped. The check matters because
    // kill() with −1 would signal every process it is allowed to reach.
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
  }
  // The next line of output, or none at the end.
  std::optional<std::string> line() {
    // A read may bring part of a line or several lines, so whole lines are cut from the buffer
    // before more is read. The call blocks until a line or the end arrives.
    while (true) {
      const auto nl = buffer_.find('\n');
      if (nl != std::string::npos) {
        std::string l = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return l;
      }
      char chunk[4096];
      const ssize_t n = ::read(out_, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }
  // Reads until the program closes its output. Call it before wait(): a program that fills the
  // pipe while nobody reads would block, and wait() would then never return.
  std::vector<std::string> all() {
    std::vector<std::string> lines;
    while (auto l = line()) lines.push_back(*l);
    return lines;
  }
  int wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    // A program ended by a signal gives −1, so it can't be mistaken for a clean exit.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  void killNow() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string buffer_;
};

// Finds the first line that begins with the prefix. A missing line gives lines.size(), so callers
// compare with the size before they use the index.
std::size_t indexOf(const std::vector<std::string>& lines, const std::string& prefix, std::size_t from = 0) {
  for (std::size_t i = from; i < lines.size(); ++i)
    if (lines[i].rfind(prefix, 0) == 0) return i;
  return lines.size();
}

// Compares whole lines, unlike indexOf, and covers from up to but not including to.
std::size_t countOf(const std::vector<std::string>& lines, const std::string& text, std::size_t from = 0, std::size_t to = SIZE_MAX) {
  std::size_t n = 0;
  for (std::size_t i = from; i < std::min(to, lines.size()); ++i) n += lines[i] == text;
  return n;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string s;
  for (const auto& l : lines) s += l + "\n";
  return s;
}

class CompassProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string run = COMPASS_RUN_DIR;
    set(pm::kCMSettingsDomain, pm::kCMTimelineKey, platform::Value(run + "/motion.json"));
    set(pl::kCLSettingsDomain, pl::kCLTimelineKey, platform::Value(run + "/location.json"));
    set("com.orvek.deviceproperties", "ForcesElevation", platform::Value(true));
  }
  void set(const char* domain, const char* key, platform::Value v) {
    ASSERT_TRUE(platform::UserDefaults::shared().setAppValue(key, std::move(v), domain).ok());
  }
  std::string script(const std::string& name, const std::string& text) {
    const auto path = root_.path() / name;
    std::ofstream(path) << text;
    return path.string();
  }
  // Runs the program to its end and returns what it printed. The output is drained before the exit
  // status is collected, and the status is written only if the caller asks for it.
  std::vector<std::string> runCompass(const std::string& scriptPath, const std::string& snapshots = {}, int* status = nullptr) {
    std::vector<std::string> args = {COMPASS_PATH, root_.path().string(), "--print-frames", "--script", scriptPath};
    if (!snapshots.empty()) args.insert(args.end(), {"--snapshots", snapshots});
    Program app(args);
    auto lines = app.all();
    const int s = app.wait();
    if (status) *status = s;
    return lines;
  }
  // The program gets this folder as its first argument, so successive runs in one test share it.
  // That is how a page saved by one run is there for the next.
  platform::testing::TemporaryDeviceRoot root_{"compass-process"};
};

TEST_F(CompassProcessTest, TheCompassAndTheLevelEndToEnd) {
  platform::testing::ChildProcess maps;
  ASSERT_TRUE(maps.start({MAPS_SERVER_PATH, "--configure"}));
  const std::string snapshots = (root_.path() / "snapshots").string();
  int status = -1;
  const auto lines = runCompass(std::string(COMPASS_RUN_DIR) + "/compass.txt", snapshots, &status);
  ASSERT_EQ(status, 0) << joined(lines);
  const std::string all = joined(lines);
  // 28° to 31°, with one light impact as the smoothed heading passes 30°.
  const std::size_t at28 = indexOf(lines, "compass: 28° NE"), at31 = indexOf(lines, "compass: 31° NE");
  // If the 28° line is missing, at28 equals lines.size() and can't be below at31, so this fails as
  // well.
  ASSERT_LT(at28, at31) << all;
  // Counting between the two labels keeps out light impacts from other turns, such as the one back
  // past 30.
  EXPECT_EQ(countOf(lines, "impact light", at28, at31), 1u) << all;
  // The turn back through north: one heavy impact, and the dial never swings the long way.
  EXPECT_EQ(countOf(lines, "impact heavy"), 1u) << all;
  // A dial that went the long way round to north would have shown 180° on its way.
  EXPECT_EQ(all.find("compass: 180°"), std::string::npos);
  // The place, coordinates and elevation, the locked bearing and the maps link.
  EXPECT_NE(all.find("| Lakeside, Westshire | 41°24′31″ N  136°52′31″ W | 310 m Elevation"), std::string::npos) << all;
  EXPECT_NE(all.find("| bearing 31"), std::string::npos) << all;
  EXPECT_NE(all.find("opened the maps link"), std::string::npos);
  ASSERT_FALSE(platform::apps::RHVOpenedURLs::openedURLs().empty());
  EXPECT_EQ(platform::apps::RHVOpenedURLs::openedURLs().back(), "maps:ll=41.408720,-136.875190&trackingMode=2");
  // The level: green with one detent lying flat, the reference held, then on an edge.
  const std::size_t green = indexOf(lines, "level: 0° green (flat)");
  ASSERT_LT(green, lines.size()) << all;
  EXPECT_EQ(countOf(lines, "impact medium levelDetent"), 1u) << all;
  EXPECT_LT(indexOf(lines, "level: holds the reference"), lines.size());
  EXPECT_LT(indexOf(lines, "level: 3° (on an edge)"), lines.size()) << all;
  EXPECT_EQ(all.find("nan"), std::string::npos);
  for (const char* png : {"compass.png", "compass-bearing.png", "level-flat.png", "level-edge.png"})
    EXPECT_TRUE(fs::exists(fs::path(snapshots) / png)) << png;
  // The quick action left the level page saved: a new start opens on it.
  const auto again = runCompass(script("again.txt", "wait 0.5\n"));
  // Whichever page prints first is the one the app opened on. A page that never printed gives the
  // size of the list, which the minimum then ignores.
  const std::size_t first = std::min(indexOf(again, "level:"), indexOf(again, "compass:"));
  ASSERT_LT(first, again.size()) << joined(again);
  EXPECT_EQ(again[first].rfind("level:", 0), 0u) << joined(again);
  // Nothing of the runs holds the screen or location once they have ended.
  EXPECT_TRUE(platform::ui::UIApplication::idleTimerHolders().empty());
  EXPECT_TRUE(platform::apps::RHVLocationInUseAssertion::applicationsWithLocationInUse().empty());
}

TEST_F(CompassProcessTest, AMapsServerThatFailsAnswersGarbageLagsOrSaysNothing) {
  platform::testing::ChildProcess maps;
  ASSERT_TRUE(maps.start({MAPS_SERVER_PATH, "--configure"}));
  // Each script waits long enough for its kind of trouble to show. The lagging server does answer
  // in the end, so that case waits for the text itself, up to its limit of 30, and is the one that
  // expects a place.
  struct Case {
    const char* kind;
    const char* steps;
    bool place;
  } cases[] = {
      {"fail", "wait 3\n", false},
      {"garbage", "wait 3\n", false},
      {"silent", "wait 20\n", false},
      {"lag", "await text:Lakeside 30\nwait 1\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    // Tells the server that is already running how to behave from now on; each case replaces the
    // kind set before it.
    ASSERT_EQ(std::system((std::string(MAPS_SERVER_PATH) + " ctl " + c.kind + " > /dev/null").c_str()), 0);
    int status = -1;
    const auto lines = runCompass(script(std::string(c.kind) + ".txt", c.steps), {}, &status);
    EXPECT_EQ(status, 0) << joined(lines);
    const std::string all = joined(lines);
    EXPECT_NE(all.find("41°24′31″ N  136°52′31″ W"), std::string::npos) << "the coordinates show whatever the server does";
    EXPECT_EQ(all.find("Lakeside") != std::string::npos, c.place) << all;
  }
}

TEST_F(CompassProcessTest, KilledWhileSavingItsPageTheNextStartOpensOnTheOldOrTheNew) {
  std::string flips;
  // Even turns open the level, page 1, and odd turns the compass, page 0, so the value being saved
  // changes at each turn.
  for (int i = 0; i < 150; ++i) flips += i % 2 ? "shortcut com.orvek.compass.other\nfinish\n" : "shortcut com.orvek.compass.level\nfinish\n";
  Program app({COMPASS_PATH, root_.path().string(), "--print-frames", "--script", script("flips.txt", flips)});
  // Killed in the middle of the flips: each of them saves the page.
  for (int steps = 0; steps < 121;) {
    auto l = app.line();
    ASSERT_TRUE(l) << "the app ended before it was killed";
    // The step lines show how far the script has come. Stopping at 121 of them, with 300 lines in
    // the script, leaves plenty of page changes still to come when the kill arrives.
    if (l->rfind("step ", 0) == 0) ++steps;
  }
  app.killNow();
  (void)platform::UserDefaults::shared().synchronize(kCompassDefaultsDomain);
  const auto saved = CompassDefaults::integerForKey(kCompassPageKey);
  ASSERT_TRUE(saved) << "the saved page is old or new, never lost";
  EXPECT_TRUE(*saved == 0 || *saved == 1);
  // With the error code a missing folder gives an empty loop instead of an exception.
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(root_.path() / "var/mobile/Library/Preferences", ec))
    EXPECT_EQ(entry.path().filename().string().find("damaged"), std::string::npos) << entry.path();
  // No hold of the killed process outlives it.
  EXPECT_TRUE(platform::ui::UIApplication::idleTimerHolders().empty());
  EXPECT_TRUE(platform::apps::RHVLocationInUseAssertion::applicationsWithLocationInUse().empty());
  const auto lines = runCompass(script("after.txt", "wait 0.5\n"));
  const std::size_t first = std::min(indexOf(lines, "level:"), indexOf(lines, "compass:"));
  ASSERT_LT(first, lines.size()) << joined(lines);
  // The page that opens has to agree with the value read after the kill, so the app and the test
  // must see the same saved state.
  EXPECT_EQ(lines[first].rfind(*saved == 1 ? "level:" : "compass:", 0), 0u) << joined(lines);
}

TEST_F(CompassProcessTest, TheShownAnglesMatchSciPysRotations) {
  // A failed import gives a status other than zero, and the test is then skipped rather than
  // failed.
  if (std::system("/usr/bin/python3 -c 'import scipy.spatial.transform' > /dev/null 2>&1") != 0)
    GTEST_SKIP() << "python3-scipy is not installed: the check of the angles against SciPy's rotations is skipped";
  const std::string command = std::string("/usr/bin/python3 ") + COMPASS_SCIPY_CHECK + " --compass " + COMPASS_PATH + " --root " +
                              root_.path().string() + " 2>&1";
  // The shell is there for the redirection: Program sends stderr to /dev/null, and 2>&1 puts the
  // script's errors into the output that is shown on failure.
  Program check({"/bin/sh", "-c", command});
  const auto lines = check.all();
  EXPECT_EQ(check.wait(), 0) << joined(lines);
}

}  // namespace
}  // namespace compass::compass_process
