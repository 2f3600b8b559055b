// The engine's key sequences pressed in the calculator program by its runner, through the
// root controller: what the display shows after each key, the scientific keys, memory and
// constants, and what a relaunch restores.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "apps/calculator/tests/ProgramTranscript.h"

namespace engine_sequences_program {
namespace {

namespace fs = std::filesystem;

struct SequenceRun {
  int status = -1;
  std::string transcript;
  // The display text after each step of the script.
  std::vector<std::string> afterEachStep() const {
    return calculator::testing::displayAfterEachStep(transcript);
  }
  std::string last() const {
    auto steps = afterEachStep();
    return steps.empty() ? std::string() : steps.back();
  }
};

class EngineSequencesProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    work_ = fs::temp_directory_path() / ("calculator-engine-sequences-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(work_);
    fs::create_directories(work_);
  }
  void TearDown() override { fs::remove_all(work_); }

  // Each word a tap on the key of that identifier; "rotate" and "background" are verbs.
  SequenceRun run(const std::string& words, const std::string& name = "run", const std::string& environment = "") {
    std::ostringstream script;
    std::istringstream in(words);
    for (std::string word; in >> word;) {
      if (word == "rotate" || word == "background") script << word << "\n";
      else script << "tap id:key." << word << "\n";
    }
    const fs::path scriptPath = work_ / (name + ".txt");
    std::ofstream(scriptPath) << script.str();
    return runScript(scriptPath, name, environment);
  }

  SequenceRun runScript(const fs::path& scriptPath, const std::string& name, const std::string& environment = "") {
    const fs::path out = work_ / (name + "-transcript.txt");
    const std::string command = "env -u DBUS_SESSION_BUS_ADDRESS CALCULATOR_LOCALE=en_US CALCULATOR_EVALUATOR_PATH=" +
                                std::string(CALCULATOR_EVALUATOR_PATH) + " " + environment + " " + CALCULATOR_APP_PATH + " " +
                                (work_ / "root").string() + " --script " + scriptPath.string() + " --snapshots " +
                                (work_ / (name + "-snapshots")).string() + " > " + out.string() + " 2>&1";
    SequenceRun r;
    const int status = std::system(command.c_str());
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream transcript(out);
    r.transcript.assign(std::istreambuf_iterator<char>(transcript), std::istreambuf_iterator<char>());
    return r;
  }

  fs::path work_;
};

TEST_F(EngineSequencesProgramTest, TheDisplayAfterEachKey) {
  using Steps = std::vector<std::string>;
  const std::pair<const char*, Steps> cases[] = {
      {"2 add 3 multiply 4 =", {"2", "2", "3", "3", "4", "14"}},
      {"( 2 add 3 ) multiply 4 =", {"0", "2", "2", "3", "5", "5", "4", "20"}},
      {"2 xy 3 xy 2 =", {"2", "2", "3", "8", "2", "64"}},
      {"2 add 3 = = =", {"2", "2", "3", "5", "8", "11"}},
      {"2 multiply = =", {"2", "2", "4", "8"}},
      {"2 0 0 add 1 0 percent =", {"2", "20", "200", "200", "1", "10", "20", "220"}},
      {"5 0 multiply 1 0 percent =", {"5", "50", "50", "1", "10", "0.1", "5"}},
  };
  for (const auto& [words, expected] : cases) {
    // The power and the parentheses are keys of the scientific keypad: those runs turn first.
    const bool scientific = std::string(words).find_first_of("(x") != std::string::npos;
    SequenceRun r = run(std::string(scientific ? "rotate " : "") + words);
    ASSERT_EQ(r.status, 0) << words << "\n" << r.transcript;
    Steps steps = r.afterEachStep();
    if (scientific) steps.erase(steps.begin());
    EXPECT_EQ(steps, expected) << words << "\n" << r.transcript;
  }
}

// The script kept beside the main job's, for running the sequences by hand.
TEST_F(EngineSequencesProgramTest, TheSequencesScript) {
  // This file's path as the compiler was given it: relative to the build tree, which holds
  // the program at apps/calculator/calculator.
  fs::path source(__FILE__);
  if (source.is_relative()) source = fs::path(CALCULATOR_APP_PATH).parent_path().parent_path().parent_path() / source;
  const fs::path script = source.parent_path().parent_path() / "run" / "engine-sequences.txt";
  SequenceRun r = runScript(script, "script");
  ASSERT_EQ(r.status, 0) << r.transcript;
  const std::vector<std::string> expected = {"0", "2", "2", "3", "3", "4", "14", "14", "2", "2", "3", "5", "5", "4", "20",
                                             "2", "2", "3", "8", "2", "64", "2", "2", "3", "5", "8", "11", "2", "2",
                                             "4", "8", "2", "20", "200", "200", "1", "10", "20", "220", "5", "50",
                                             "50", "1", "10", "0.1", "5", "3", "30", "0.5"};
  EXPECT_EQ(r.afterEachStep(), expected) << r.transcript;
}

TEST_F(EngineSequencesProgramTest, ScientificKeysMemoryAndConstants) {
  EXPECT_EQ(run("rotate 3 0 sin").last(), "0.5");
  EXPECT_EQ(run("rotate 2nd 0 decimal 5 asin").last(), "30");
  EXPECT_EQ(run("rotate 2nd 2nd 4 5 tan").last(), "1");
  EXPECT_EQ(run("rotate 2 x2 = =").last(), "256");
  EXPECT_EQ(run("rotate 5 factorial").last(), "120");
  EXPECT_EQ(run("rotate rad 0 cos").last(), "1");
  EXPECT_EQ(run("rotate 6 m+ 7 mr").afterEachStep(), (std::vector<std::string>{"0", "6", "6", "7", "6"}));
  EXPECT_EQ(run("rotate 6 m+ mc mr").last(), "0");
  EXPECT_EQ(run("rotate pi").last().substr(0, 7), "3.14159");
  EXPECT_EQ(run("rotate e").last().substr(0, 7), "2.71828");
  const std::string random = run("rotate Random").last();
  char* end = nullptr;
  const double r = std::strtod(random.c_str(), &end);
  EXPECT_TRUE(*end == '\0' && r >= 0 && r < 1) << random;
}

TEST_F(EngineSequencesProgramTest, ARelaunchRestoresDisplayMemoryAndAngleMode) {
  SequenceRun first = run("rotate 6 m+ 2 0 rad background", "first");
  ASSERT_EQ(first.status, 0) << first.transcript;
  SequenceRun second = run("rotate mr 1 sin", "second");
  ASSERT_EQ(second.status, 0) << second.transcript;
  const auto steps = second.afterEachStep();
  ASSERT_EQ(steps.size(), 4u) << second.transcript;
  EXPECT_EQ(steps[0], "20");  // the display as it was saved, shown since the launch
  EXPECT_EQ(steps[1], "6");   // the memory
  EXPECT_EQ(steps[3].substr(0, 7), "0.84147");  // sin 1 in radians, the saved angle mode
}

TEST_F(EngineSequencesProgramTest, AFailingOrSlowEvaluatorAndAMissingOne) {
  // Every answer failing: the display shows the error text and the program serves on.
  SequenceRun failing = run("2 add 3 = 7", "failing", "CALCULATE_FAIL=1");
  ASSERT_EQ(failing.status, 0) << failing.transcript;
  auto steps = failing.afterEachStep();
  ASSERT_EQ(steps.size(), 5u);
  EXPECT_EQ(steps[3], "Error");
  EXPECT_EQ(steps[4], "7");
  SequenceRun slow = run("2 add 3 multiply 4 =", "slow", "CALCULATE_LAG_MS=20");
  ASSERT_EQ(slow.status, 0) << slow.transcript;
  EXPECT_EQ(slow.last(), "14");
  // No evaluator: the first evaluation ends the program with the loader's message.
  SequenceRun missing = run("2 add 3 =", "missing", "CALCULATOR_EVALUATOR_PATH=/nonexistent/Quorrel");
  EXPECT_NE(missing.status, 0);
  EXPECT_NE(missing.transcript.find("/nonexistent/Quorrel: cannot open shared object file"), std::string::npos)
      << missing.transcript;
}

}  // namespace
}  // namespace engine_sequences_program
