// The calculator program run as a process with a script: the display texts it prints, the
// clicks it plays and the screens it keeps.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "apps/calculator/tests/ProgramTranscript.h"
#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"
#include "platform/ui/Application.h"
#include "platform/ui/Graphics.h"
#include "platform/base/testing/WaitUntil.h"

namespace {

namespace fs = std::filesystem;

// What one finished process left behind: its exit status, its standard output and error in one
// text, and the directory of its pictures. The queries read the transcript anew on each call. A
// status of -1 means no normal exit was seen.
struct ProgramRun {
  int status = -1;
  std::string transcript;
  fs::path snapshots;

  std::vector<std::string> displays() const {
    std::vector<std::string> out;
    std::istringstream in(transcript);
    for (std::string line; std::getline(in, line);)
      if (line.rfind("display: ", 0) == 0) out.push_back(line.substr(9));
    return out;
  }
  // What the display shows after each step (the last text before the step's line).
  std::vector<std::string> afterEachStep() const {
    return calculator::testing::displayAfterEachStep(transcript);
  }
  std::size_t clicks() const {
    std::size_t n = 0;
    std::istringstream in(transcript);
    // Counts whole lines equal to "click", so a line that merely contains the word does not add to
    // the sum.
    for (std::string line; std::getline(in, line);) n += line == "click";
    return n;
  }
  // Searches the whole transcript and not line by line. A caller that cares where the line ends
  // puts "\n" into the text, as otherwise a longer number would match too.
  bool has(const std::string& line) const { return transcript.find(line) != std::string::npos; }
};

// Gives each test its own work directory with a device root in it. Runs within one test share that
// root, so a second run is a relaunch on the state the first one saved; the run's name keeps
// scripts, transcripts and pictures apart.
class CalculatorProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    work_ = fs::temp_directory_path() / ("calculator-program-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Process numbers come round again, so a directory of an earlier run may still be there; its
    // saved state would be restored by the first launch.
    fs::remove_all(work_);
    fs::create_directories(work_);
  }
  void TearDown() override { fs::remove_all(work_); }

  fs::path root() const { return work_ / "root"; }

  // Writes the script, runs the program through the shell and waits for its end. `environment` is
  // placed among the arguments of env, so it takes the form NAME=value. Using a name again
  // overwrites the script and transcript of the run before.
  ProgramRun run(const std::string& script, const std::string& locale = "en_US", const std::string& name = "run",
                 const std::string& environment = "") {
    ProgramRun r;
    const fs::path scriptPath = work_ / (name + ".txt");
    // The temporary stream closes at the end of the statement, so the script is on disk before the
    // program starts.
    std::ofstream(scriptPath) << script;
    r.snapshots = work_ / (name + "-snapshots");
    const fs::path out = work_ / (name + "-transcript.txt");
    // Without the session bus address the program keeps its notices to itself, so runs do not
    // reach each other. Standard error is joined after the redirection, so it lands in the same
    // file.
    const std::string command = "env -u DBUS_SESSION_BUS_ADDRESS " + environment + " CALCULATOR_LOCALE=" + locale +
                                " CALCULATOR_EVALUATOR_PATH=" + CALCULATOR_EVALUATOR_PATH + " " + CALCULATOR_APP_PATH +
                                " " + root().string() + " --script " + scriptPath.string() + " --snapshots " +
                                r.snapshots.string() + " > " + out.string() + " 2>&1";
    const int status = std::system(command.c_str());
    // This is the status of the shell that system() started. A program ended by a signal shows up
    // as a nonzero shell status or as -1, in either case not as 0.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream in(out);
    r.transcript.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return r;
  }

  fs::path work_;
};

// The colour at a point of the screen (in points, at the runner's scale of 2).
platform::ui::UIColor colourAt(const fs::path& png, double x, double y) {
  auto image = platform::ui::UIImage::imageWithContentsOfFile(png);
  // A picture that cannot be read gives a default colour, so the test goes on to its expectations
  // and does not follow an empty pointer.
  if (!image) return {};
  return image->pixelAt(static_cast<int>(x * 2), static_cast<int>(y * 2));
}

// The picture the runner kept after step `n` (named by the screen it shows).
fs::path stepPicture(const fs::path& snapshots, int n) {
  char prefix[8];
  // Step 3 becomes "003-", the form in which the picture names begin.
  std::snprintf(prefix, sizeof prefix, "%03d-", n);
  for (const auto& entry : fs::directory_iterator(snapshots)) {
    const std::string name = entry.path().filename().string();
    // The step number alone does not settle the picture: names with "-car" are passed over, as
    // directory order would otherwise decide which is returned.
    if (name.rfind(prefix, 0) == 0 && name.find("-car") == std::string::npos) return entry.path();
  }
  // A name that no picture has, so a check for existence fails and the path tells which step was
  // wanted.
  return snapshots / (std::string(prefix) + "missing.png");
}

// Runs 12 + 7 in portrait, then rotates and presses two scientific keys, with one picture kept per
// step.
TEST_F(CalculatorProgramTest, PortraitSumWithItsOperatorLitThenTheScientificKeypad) {
  const ProgramRun r = run(
      "tap id:key.1\ntap id:key.2\ntap id:key.add\ntap id:key.7\ntap id:key.=\n"
      "rotate\ntap id:key.2nd\ntap id:key.rad\n");
  ASSERT_EQ(r.status, 0) << r.transcript;
  auto steps = r.afterEachStep();
  // Only the five portrait steps are compared. The third is "+", which leaves 12 on the display.
  steps.resize(5);
  EXPECT_EQ(steps, (std::vector<std::string>{"1", "12", "12", "7", "19"})) << r.transcript;
  // Five taps in portrait and two in landscape; the rotation makes no click.
  EXPECT_EQ(r.clicks(), 7u);
  // "+" pending: its pill is white, its title orange; after "=" it is orange again.
  const auto lit = colourAt(stepPicture(r.snapshots, 3), 290, 524.5);
  EXPECT_GT(lit.red, 0.95);
  EXPECT_GT(lit.blue, 0.95);
  const auto unlit = colourAt(stepPicture(r.snapshots, 5), 290, 524.5);
  EXPECT_GT(unlit.red, 0.95);
  EXPECT_LT(unlit.blue, 0.1);
  EXPECT_TRUE(fs::exists(r.snapshots / "000-launch.png"));
  for (int n : {6, 7, 8}) EXPECT_TRUE(fs::exists(stepPicture(r.snapshots, n))) << n;
  // Landscape: the second faces and the mode label.
  EXPECT_TRUE(r.has("step 7: tap id:key.2nd -> ok")) << r.transcript;
  EXPECT_TRUE(r.has("step 8: tap id:key.rad -> ok")) << r.transcript;
}

// Step numbers matter below: step 12 is the dump after the radians key and step 14 the dump after
// the degrees key, so a step added before them moves both.
TEST_F(CalculatorProgramTest, SixteenDigitsInLandscapeAndACopyOfThem) {
  const ProgramRun r = run(
      "rotate\ntap id:key.1\ntap id:key.divide\ntap id:key.7\ntap id:key.=\n"
      "doubletap id:display\nmenu Copy\npasteboard\ntap id:key.2nd\nexpect id:key.asin\ntap id:key.rad\ndump\n"
      "tap id:key.deg\ndump\nrotate\n");
  ASSERT_EQ(r.status, 0) << r.transcript;
  // Sixteen digits: the leading zero and fifteen after the point.
  EXPECT_TRUE(r.has("display: 0.142857142857143\n")) << r.transcript;
  EXPECT_TRUE(r.has("pasteboard: 0.142857142857143 -> ok")) << r.transcript;
  // The inverse sine key is looked for after "2nd" was tapped, so finding it shows that the second
  // faces are on.
  EXPECT_TRUE(r.has("expect id:key.asin -> ok")) << r.transcript;
  const auto first = r.transcript.find("step 12: dump");
  const auto second = r.transcript.find("step 14: dump");
  ASSERT_NE(second, std::string::npos);
  // The transcript is cut at the second dump, so a "Rad" from the first cannot be found in the
  // part checked for degrees.
  const std::string inRadians = r.transcript.substr(first, second - first);
  const std::string inDegrees = r.transcript.substr(second);
  EXPECT_NE(inRadians.find("\"Rad\" [no-interaction] #display.mode"), std::string::npos) << inRadians;
  EXPECT_EQ(inDegrees.find("\"Rad\" [no-interaction] #display.mode"), std::string::npos) << inDegrees;
}

TEST_F(CalculatorProgramTest, SwipeDeletesAndTypedKeysCalculate) {
  // The tapped keys leave 45, the swipe leaves 4, and the typed line clears, enters 12*3 and ends
  // with Return for 36.
  const ProgramRun r = run("tap id:key.4\ntap id:key.5\nswipe id:display left\nkeys c \"12*3\" RET\n");
  ASSERT_EQ(r.status, 0) << r.transcript;
  const auto shown = r.displays();
  ASSERT_FALSE(shown.empty());
  EXPECT_NE(std::find(shown.begin(), shown.end(), "45"), shown.end());
  EXPECT_EQ(shown.back(), "36") << r.transcript;
  // The swipe took the 5 away: 4 was shown again after 45.
  auto at45 = std::find(shown.begin(), shown.end(), "45");
  // The search starts at 45, as the 4 shown while typing would otherwise satisfy it.
  EXPECT_NE(std::find(at45, shown.end(), "4"), shown.end()) << r.transcript;
  // Typed keys click not.
  EXPECT_EQ(r.clicks(), 2u);
}

TEST_F(CalculatorProgramTest, PastesTakeTheLocalesNumbersAndRefuseTheRest) {
  const ProgramRun us = run("pasteboard \"1,234.5\"\ndoubletap id:display\nmenu Paste\n", "en_US", "us");
  ASSERT_EQ(us.status, 0) << us.transcript;
  EXPECT_EQ(us.displays().back(), "1,234.5") << us.transcript;
  // The same number with the separators' roles exchanged: in de_DE the point groups and the comma
  // is the decimal sign.
  const ProgramRun de = run("pasteboard \"1.234,5\"\ndoubletap id:display\nmenu Paste\ndoubletap id:display\nmenu Copy\npasteboard\n",
                     "de_DE", "de");
  ASSERT_EQ(de.status, 0) << de.transcript;
  EXPECT_EQ(de.displays().back(), "1.234,5") << de.transcript;
  // 1e999 and the long run of sevens exceed a double, "inf" and "nan" have no digits, and "0x10"
  // is hexadecimal.
  for (const std::string& hostile : std::vector<std::string>{"1e999", "inf", "nan", "0x10", std::string(100 * 1024, '7')}) {
    const ProgramRun r = run("tap id:key.8\npasteboard \"" + hostile + "\"\ndoubletap id:display\nmenu Paste\n", "en_US", "hostile");
    // A failed step makes the exit status 1. The 8 typed first must still be shown, so a refused
    // paste changes nothing.
    EXPECT_EQ(r.status, 1) << hostile.substr(0, 10);
    // Step 4 is the menu command; the message is cut, since a transcript can carry the whole
    // pasted text.
    EXPECT_TRUE(r.has("step 4: menu Paste -> FAILED")) << r.transcript.substr(0, 2000);
    EXPECT_EQ(r.displays().back(), "8");
  }
}

TEST_F(CalculatorProgramTest, LinksPutOnlyANumberOnTheDisplay) {
  const ProgramRun r = run("tap id:key.3\nurl calc://abc\nurl \"calc://1)*0+(7\"\nurl calc://12.5\n");
  // The refused link sets the exit status to 1, yet the steps after it are still carried out.
  EXPECT_EQ(r.status, 1) << r.transcript;
  EXPECT_TRUE(r.has("url calc://abc -> FAILED")) << r.transcript;
  EXPECT_TRUE(r.has("url calc://1)*0+(7 -> ok")) << r.transcript;
  std::vector<std::string> shown;
  for (const auto& s : r.displays())
    if (s != "0") shown.push_back(s);
  EXPECT_EQ(shown, (std::vector<std::string>{"3", "1", "12.5"})) << r.transcript;
}

TEST_F(CalculatorProgramTest, BackgroundSavesAndSetsTheQuickActionARelaunchRestores) {
  // The "-" on the pasteboard is a marker: the 42 printed last can only have come from the quick
  // action.
  const ProgramRun first = run("tap id:key.4\ntap id:key.2\nbackground\npasteboard \"-\"\nshortcut com.orvek.calculator.copy-result\npasteboard\n",
                        "en_US", "first");
  ASSERT_EQ(first.status, 0) << first.transcript;
  EXPECT_TRUE(first.has("pasteboard: 42 -> ok")) << first.transcript;
  const ProgramRun second = run("finish\n", "en_US", "second");
  ASSERT_EQ(second.status, 0) << second.transcript;
  ASSERT_FALSE(second.displays().empty());
  // The first text counts, not the last: the restored 42 must appear without a 0 shown before it.
  EXPECT_EQ(second.displays().front(), "42") << second.transcript;
}

TEST_F(CalculatorProgramTest, ClicksFollowTheSoundSettingAndItsNotice) {
  const ProgramRun r = run("sounds off\ntap id:key.1\nsounds on\ntap id:key.2\nsounds garbage\ntap id:key.3\n");
  ASSERT_EQ(r.status, 0) << r.transcript;
  // The tap on 1 is silent; those on 2 and 3 click. "garbage" is stored as a string, which does
  // not turn the clicks off.
  EXPECT_EQ(r.clicks(), 2u) << r.transcript;
  const auto off = r.transcript.find("sounds off -> ok");
  const auto firstClick = r.transcript.find("click");
  // A step's line is printed after what the step caused, so a click from the silent tap would
  // stand before "step 2:".
  EXPECT_GT(firstClick, r.transcript.find("step 2:")) << r.transcript;
  (void)off;
}

// Killed outright after it went to the background (saving), the next launch restores the
// display, the memory and the angle mode whole.
TEST_F(CalculatorProgramTest, AKillAfterTheBackgroundSaveLosesNothing) {
  const fs::path scriptPath = work_ / "killed.txt";
  // The awaited file is not created by anything here, so the program stays alive after the save
  // until it is killed.
  std::ofstream(scriptPath) << "rotate\ntap id:key.4\ntap id:key.2\ntap id:key.m+\ntap id:key.rad\nbackground\n"
                               "awaitfile "
                            << (work_ / "never").string() << " 60\n";
  const fs::path out = work_ / "killed-transcript.txt";
  // run() waits for the program's end, so a process that is to be killed halfway is started by
  // hand. The child sends both outputs to the transcript and becomes the program; _exit is reached
  // only if that fails, and skips the test program's own exit handlers.
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ::setenv("CALCULATOR_LOCALE", "en_US", 1);
    ::setenv("CALCULATOR_EVALUATOR_PATH", CALCULATOR_EVALUATOR_PATH, 1);
    ::execl(CALCULATOR_APP_PATH, CALCULATOR_APP_PATH, root().c_str(), "--script", scriptPath.c_str(), nullptr);
    ::_exit(127);
  }
  ASSERT_GT(pid, 0);
  // The transcript is read again and again until the line of step 6, the background step, appears;
  // only then is the save known to be done.
  const bool saved = platform::testing::waitUntil([&] {
    std::ifstream in(out);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return text.find("step 6: background -> ok") != std::string::npos;
  }, 60);
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Checked after the kill and waitpid, so even a save that did not come in time leaves no process
  // behind on the shared root.
  ASSERT_TRUE(saved);
  // The rotation is needed to see "Rad", which portrait does not show. Clearing before the memory
  // key makes the last 42 come from the memory and not from the restored display.
  const ProgramRun r = run("rotate\ndump\ntap id:key.ac\ntap id:key.mr\n", "en_US", "after");
  ASSERT_EQ(r.status, 0) << r.transcript;
  EXPECT_EQ(r.displays().front(), "42") << r.transcript;
  EXPECT_NE(r.transcript.find("\"Rad\" [no-interaction] #display.mode"), std::string::npos) << r.transcript;
  EXPECT_EQ(r.afterEachStep().back(), "42") << r.transcript;
}

// The background save writes the defaults, then the home screen's quick action. Killed
// between the two, the next launch restores the display, the memory and the angle mode
// whole, and the home screen still holds exactly one copy-result item, which copies the
// restored result.
TEST_F(CalculatorProgramTest, AKillBetweenTheSaveAndTheQuickActionUpdateLeavesOneItem) {
  if (!platform::files::testing::killPointsAvailable()) GTEST_SKIP() << "no kill points in this build";
  // Leaves an item file made with 12 on the display, which the killed run below is about to
  // replace.
  ASSERT_EQ(run("tap id:key.1\ntap id:key.2\nbackground\n", "en_US", "first").status, 0);
  const fs::path items = root() / "var/mobile/Library/HomeScreen/ShortcutItems-com.orvek.calculator.plist";
  ASSERT_TRUE(fs::exists(items));
  // Names the kill point by operation, file and stage: the write of the item file, at the moment
  // its temporary file exists. The item file itself has not been replaced by then.
  const std::string point = std::string(platform::files::testing::kKillPointVariable) + "=write:" +
                            items.filename().string() + ":created-temporary";
  const ProgramRun killed =
      run("tap id:key.ac\nrotate\ntap id:key.4\ntap id:key.2\ntap id:key.m+\ntap id:key.rad\nbackground\n", "en_US",
          "killed", point);
  ASSERT_NE(killed.status, 0) << killed.transcript;
  // The nonzero status alone could have another cause; this line shows that the run ended at the
  // chosen point.
  ASSERT_TRUE(killed.has("kill point write:" + items.filename().string())) << killed.transcript;

  // The file is read directly, before another launch could write it, and must still decode as a
  // whole list of one item.
  const auto bytes = platform::files::readFile(items);
  ASSERT_TRUE(bytes);
  const auto kept = platform::plist::decode(*bytes);
  ASSERT_TRUE(kept && kept->asArray());
  ASSERT_EQ(kept->asArray()->size(), 1u);
  EXPECT_EQ(*kept->asArray()->front().asDictionary()->get("type").asString(), "com.orvek.calculator.copy-result");

  const ProgramRun r = run("rotate\ndump\nshortcut com.orvek.calculator.copy-result\npasteboard\ntap id:key.ac\ntap id:key.mr\n",
                           "en_US", "after");
  ASSERT_EQ(r.status, 0) << r.transcript;
  EXPECT_EQ(r.displays().front(), "42") << r.transcript;
  EXPECT_NE(r.transcript.find("\"Rad\" [no-interaction] #display.mode"), std::string::npos) << r.transcript;
  // The item on disk dates from the run with 12, yet 42 is copied: the restored result counts, not
  // the one the item was made with.
  EXPECT_TRUE(r.has("pasteboard: 42 -> ok")) << r.transcript;
  EXPECT_EQ(r.afterEachStep().back(), "42") << r.transcript;
}

TEST_F(CalculatorProgramTest, ADamagedDefaultsFileStartsFromZero) {
  const fs::path prefs = root() / "var/mobile/Library/Preferences";
  // No launch has made the directories yet, so the damaged files are in place before the program
  // first reads them.
  fs::create_directories(prefs);
  std::ofstream(prefs / "com.orvek.calculator.plist") << "not a property list";
  std::ofstream(prefs / "com.orvek.preferences.sounds.plist") << "\x01\x02garbage";
  const ProgramRun r = run("tap id:key.5\n");
  ASSERT_EQ(r.status, 0) << r.transcript;
  EXPECT_EQ(r.displays().back(), "5");
  // The sound settings cannot be read either, and the key still clicks: without a usable setting,
  // clicks are on.
  EXPECT_EQ(r.clicks(), 1u);
}

}  // namespace
