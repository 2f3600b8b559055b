/*
 * Tests the path of a log entry from a Logger through level filtering and formatting to its
 * outputs: capture sinks, a log file and stderr. The minimum level, the show-private switch, the
 * stderr switch and the log file are set through free functions and outlive a single logger, so
 * the LogTest fixture sets them before each test and puts them back afterwards. Most tests create
 * a CaptureSink first, log, and then inspect its records. Those that use a file or stderr detach
 * the output before they read it back.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/log/CaptureSink.h"
#include "platform/log/Log.h"
#include "platform/log/tests/TempDirectory.h"

namespace platform::log {
namespace {

using testing::readFile;
using testing::TempDirectory;

// A test may change any of these settings without cleaning up, because TearDown also runs after a
// failed assertion has ended the test early.
class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setMinimumLevel(Level::Info);
    setShowPrivate(false);
    setStderrEnabled(false);
  }
  void TearDown() override {
    setLogFile(std::nullopt);
    setStderrEnabled(true);
    setShowPrivate(false);
    setMinimumLevel(Level::Info);
  }

  // A reference to a logger that Logger::get hands out; the fixture does not own it, and the next
  // test gets the same object again.
  Logger& log_ = Logger::get("com.orvek.VeskRegistry", "kxlibrary");
};

// Counts how often it is asked to describe itself.
struct Counted {
  // The count lives outside the object, since description() is const and must still be able to
  // raise it. The int must outlive every call.
  int* calls;
  std::string description() const {
    ++*calls;
    return "counted";
  }
};

// A final line break adds no empty element: "a\nb\n" and "a\nb" both give two lines. A test that
// cares about the last line break has to look at the text itself.
std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST_F(LogTest, LoggersAreMadeOncePerSubsystemAndCategory) {
  Logger& again = Logger::get("com.orvek.VeskRegistry", "kxlibrary");
  Logger& other = Logger::get("com.orvek.VeskRegistry", "client");
  // Compares addresses: asking again for the same pair must give the very same object, not an
  // equal one.
  EXPECT_EQ(&again, &log_);
  EXPECT_NE(&other, &log_);
  EXPECT_EQ(other.subsystem(), "com.orvek.VeskRegistry");
  EXPECT_EQ(other.category(), "client");
}

TEST_F(LogTest, CaptureRecordsEntryAndLine) {
  // Must exist before the entry is logged, as it collects what is logged during its lifetime.
  CaptureSink capture;
  log_.error("Missing state %@ in state table %{public}@", std::string("Paired"), std::string("main"));

  auto records = capture.records();
  // An ASSERT, because the next line indexes the first record.
  ASSERT_EQ(records.size(), 1u);
  const auto& record = records[0];
  EXPECT_EQ(record.level, Level::Error);
  EXPECT_EQ(record.subsystem, "com.orvek.VeskRegistry");
  EXPECT_EQ(record.category, "kxlibrary");
  // The record keeps the format as written, markers included, beside the finished message, so
  // tests can look for an entry without knowing its values.
  EXPECT_EQ(record.format, "Missing state %@ in state table %{public}@");
  EXPECT_EQ(record.message, "Missing state <private> in state table main");
  EXPECT_TRUE(capture.containsFormat("Missing state %@ in state table %{public}@"));
  // A part of the message is enough for a match here, which is what makes the negative check below
  // meaningful.
  EXPECT_TRUE(capture.containsMessage("state table main"));
  EXPECT_FALSE(capture.containsMessage("Paired"));

  // The shape is date, time with six fractional digits, UTC offset, program name, process id in
  // brackets, subsystem and category, level, message. regex_match must cover the whole line, so
  // extra text at either end fails.
  std::string pattern =
      R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{6}[+-]\d{4} )" + std::string(program_invocation_short_name) +
      R"(\[)" + std::to_string(getpid()) +
      R"(\] \[com\.orvek\.VeskRegistry:kxlibrary\] <Error> Missing state <private> in state table main)";
  EXPECT_TRUE(std::regex_match(record.line, std::regex(pattern))) << record.line;
}

TEST_F(LogTest, ShowPrivateRevealsPrivateValues) {
  CaptureSink capture;
  setShowPrivate(true);
  log_.log("Deleting %@", std::string("/var/mobile/x"));
  // Privacy is applied when an entry is logged: the first message stays readable after the switch
  // is turned off again.
  setShowPrivate(false);
  log_.log("Deleting %@", std::string("/var/mobile/x"));
  EXPECT_EQ(capture.messages(), (std::vector<std::string>{"Deleting /var/mobile/x", "Deleting <private>"}));
}

TEST_F(LogTest, LevelsBelowTheMinimumAreDroppedUnformatted) {
  CaptureSink capture;
  int calls = 0;
  Counted counted{&calls};
  // The fixture's minimum is Info, so this entry is dropped before description() is called and the
  // count stays at 0.
  log_.debug("debug %{public}@", counted);
  log_.info("info %{public}@", counted);
  log_.log("default");
  log_.error("error");
  log_.fault("fault");
  EXPECT_EQ(calls, 1);  // only the info entry was formatted
  EXPECT_FALSE(log_.enabled(Level::Debug));

  setMinimumLevel(Level::Debug);
  log_.debug("debug %{public}@", counted);
  // Default ranks below Error, so the next log() call is dropped and error() still passes.
  setMinimumLevel(Level::Error);
  log_.log("default, now hidden");
  log_.error("error again");

  std::vector<Level> levels;
  for (const auto& r : capture.records()) levels.push_back(r.level);
  EXPECT_EQ(levels, (std::vector<Level>{Level::Info, Level::Default, Level::Error, Level::Fault, Level::Debug,
                                        Level::Error}));
  EXPECT_EQ(calls, 2);
}

TEST(LevelNameTest, NamesRoundTrip) {
  for (Level level : {Level::Debug, Level::Info, Level::Default, Level::Error, Level::Fault}) {
    EXPECT_EQ(levelFromName(levelName(level)), level);
  }
  // Upper case is accepted here, while an unknown or empty name gives no level instead of a
  // default one.
  EXPECT_EQ(levelFromName("DEBUG"), Level::Debug);
  EXPECT_EQ(levelFromName("verbose"), std::nullopt);
  EXPECT_EQ(levelFromName(""), std::nullopt);
}

// A logged value holding line breaks must not start a forged entry of its own.
TEST_F(LogTest, ControlCharactersAreEscapedInTheLine) {
  TempDirectory dir;
  // The directory "nested" does not exist yet, so setLogFile has to create it.
  setLogFile(dir.path() / "nested" / "out.log");
  CaptureSink capture;
  log_.error("name %{public}@", std::string("Watch\n2026-01-01 00:00:00 fake[1] <Fault> x\r\x01"));
  setLogFile(std::nullopt);

  ASSERT_EQ(capture.records().size(), 1u);
  // The message in the record keeps the raw control characters; escaping applies to the line
  // alone, where a line break becomes a backslash and an n.
  EXPECT_EQ(capture.records()[0].message, "name Watch\n2026-01-01 00:00:00 fake[1] <Fault> x\r\x01");
  auto lines = splitLines(readFile(dir.path() / "nested" / "out.log"));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("name Watch\\n2026-01-01 00:00:00 fake[1] <Fault> x\\r\\x01"), std::string::npos)
      << lines[0];
  EXPECT_EQ(lines[0], capture.records()[0].line);
}

// Entries from many threads arrive whole: every line in the file is one complete entry,
// and each thread's entries keep their order.
TEST_F(LogTest, ConcurrentEntriesNeverInterleave) {
  TempDirectory dir;
  auto path = dir.path() / "threads.log";
  setLogFile(path);
  CaptureSink capture;
  constexpr int kThreads = 8;
  constexpr int kEntries = 200;
  // Makes every line more than 300 characters long, so an entry written in pieces would be likely
  // to show up as a mixed line.
  const std::string padding(300, 'x');
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while the threads run.
    threads.emplace_back([&, t] {
      // The thread number goes into both the category and the message, so the check below can tell
      // whether the head and the body of a line belong together.
      Logger& logger = Logger::get("com.orvek.test", "thread" + std::to_string(t));
      for (int i = 0; i < kEntries; ++i) logger.log("thread %d entry %d %{public}s end", t, i, padding);
    });
  }
  for (auto& thread : threads) thread.join();
  setLogFile(std::nullopt);

  EXPECT_EQ(capture.records().size(), static_cast<std::size_t>(kThreads * kEntries));
  auto lines = splitLines(readFile(path));
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kEntries));
  std::regex shape(R"(.* \[com\.orvek\.test:thread(\d)\] <Default> thread (\d) entry (\d+) x{300} end)");
  // The next entry number expected from each thread. Threads may alternate freely, as in thread 3
  // entry 0, thread 5 entry 0, thread 3 entry 1, but each one must count up from 0 without a gap.
  std::vector<int> nextEntry(kThreads, 0);
  for (const auto& line : lines) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(line, match, shape)) << line.substr(0, 120);
    int t = std::stoi(match[2]);
    EXPECT_EQ(match[1], match[2]);
    EXPECT_EQ(std::stoi(match[3]), nextEntry[t]++);
  }
}

TEST_F(LogTest, WritesOneLinePerEntryToStderr) {
  TempDirectory dir;
  auto path = dir.path() / "stderr.txt";
  // Keeps the real stderr, so it can be put back after descriptor 2 has been pointed at the file.
  int saved = dup(STDERR_FILENO);
  int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(file, 0);
  dup2(file, STDERR_FILENO);
  setStderrEnabled(true);
  log_.error("first %d", 1);
  log_.fault("second");
  setStderrEnabled(false);
  // Logged while descriptor 2 still points at the file, so a write despite the switch would appear
  // as a third line.
  log_.error("not written");
  dup2(saved, STDERR_FILENO);
  ::close(saved);
  ::close(file);

  auto text = readFile(path);
  auto lines = splitLines(text);
  ASSERT_EQ(lines.size(), 2u) << text;
  EXPECT_TRUE(lines[0].ends_with("[com.orvek.VeskRegistry:kxlibrary] <Error> first 1"));
  EXPECT_TRUE(lines[1].ends_with("<Fault> second"));
  // Checked on the raw text, because splitLines gives the same result with or without the last
  // line break.
  EXPECT_TRUE(text.ends_with("\n"));
}

// A wait on the capture returns once another thread has logged enough entries of the
// format, those logged before the wait counted; too few by the limit is false.
TEST_F(LogTest, CaptureWaitsForTheEntriesAnotherThreadLogs) {
  CaptureSink capture;
  log_.log("step %d", 1);
  std::thread writer([&] {
    log_.log("other %d", 2);
    log_.log("step %d", 2);
    log_.log("step %d", 3);
  });
  // Three entries match: the one logged above and two from the writer; "other %d" does not count.
  // The 20 seconds are an upper limit, not a delay.
  EXPECT_TRUE(capture.waitForFormat("step %d", std::chrono::seconds(20), 3));
  writer.join();
  EXPECT_FALSE(capture.waitForFormat("step %d", std::chrono::milliseconds(0), 4));
  // The wait compares formats, not messages, so the finished text "step 1" matches nothing.
  EXPECT_FALSE(capture.waitForFormat("step 1", std::chrono::milliseconds(0)));
  EXPECT_TRUE(capture.waitForFormat("other %d", std::chrono::milliseconds(0)));
}

TEST_F(LogTest, RemovedCaptureReceivesNothing) {
  auto outer = std::make_unique<CaptureSink>();
  {
    CaptureSink inner;
    log_.log("both");
    EXPECT_EQ(inner.messages(), std::vector<std::string>{"both"});
    // Empties the inner capture alone; the outer one still holds "both" at the end.
    inner.clear();
    EXPECT_TRUE(inner.records().empty());
  }
  log_.log("outer only");
  EXPECT_EQ(outer->messages(), (std::vector<std::string>{"both", "outer only"}));
  EXPECT_EQ(outer->countFormat("both"), 1u);
}

}  // namespace
}  // namespace platform::log
