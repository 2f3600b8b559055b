/*
 * Drives the watchdog through simulated time and checks what it leaves behind: log lines, report
 * files on disk and alert requests. The fixture gives each test a temporary device root, a manual
 * clock, a log capture and a serial queue that stands for the monitored one. Suspending that queue
 * makes it look blocked, because pings stay queued behind the suspension, and resuming it lets
 * them run. Tests then advance the clock by exact amounts, so the number of log lines and reports
 * at each moment pins down the schedule. Reports are read back from their file headers, not from
 * the watchdog's own state.
 */
#include "daemons/registry/watchdog/ZRWatchdog.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/alerts/Alert.h"
#include "platform/base/UserDefaults.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/diagnostics/Stackshot.h"
#include "platform/dispatch/ManualClock.h"
#include "platform/dispatch/Queue.h"
#include "platform/log/CaptureSink.h"
#include "platform/registry/RegistryNames.h"
#include "platform/registry/Support.h"

namespace quellind {
namespace watchdog_test {
namespace {

using platform::dispatch::Queue;
using platform::dispatch::testing::ManualClock;
namespace fs = std::filesystem;

// The unexpanded format string. Counting by format finds the line whichever queue name was filled
// in; the rendered text is checked separately with containsMessage.
constexpr const char* kBlockedFormat = "quellind: Queue %{public}s blocked!";

// One report file reduced to what the tests compare. Both strings are empty when the header is not
// valid JSON or lacks the key.
struct Report {
  fs::path path;
  std::string reason;
  std::string exception;
};

using platform::testing::TemporaryDeviceRoot;

class WatchdogTest : public ::testing::Test {
 protected:
  // The handler captures this and stores into alerts_, so the destructor has to uninstall it
  // before the members go away. It answers with the default button, so no test takes the alert's
  // alternate choice.
  WatchdogTest() {
    platform::log::setStderrEnabled(false);
    platform::alerts::setAlertHandler([this](const platform::alerts::AlertRequest& request) {
      std::lock_guard lock(alertsMutex_);
      alerts_.push_back(request);
      return platform::alerts::AlertResponse::DefaultButton;
    });
  }
  ~WatchdogTest() override {
    platform::alerts::setAlertHandler({});
    platform::log::setStderrEnabled(true);
  }

  // Writes to the diagnostics defaults domain. A failed ASSERT returns from this helper only, so
  // the calling test goes on after the failure is recorded.
  static void setDiagnosticsValue(const char* key, platform::Value value) {
    ASSERT_TRUE(platform::UserDefaults::shared()
                    .setAppValue(key, std::move(value), platform::registry::ZRDiagnosticsDefaultsDomain)
                    .ok());
  }
  static void setInternalInstall(bool internal) {
    setDiagnosticsValue(platform::registry::ZRInternalInstallDefaultsKey, internal);
  }

  // Every stack-shot report on disk, oldest name first.
  static std::vector<Report> reports() {
    std::vector<Report> found;
    std::error_code ec;
    // With an error code passed in, a directory that does not exist gives an empty range instead
    // of an exception. Tests that expect no reports rely on this, since nothing may have created
    // the directory yet.
    for (const auto& entry : fs::directory_iterator(platform::diagnostics::stackshotReportDirectory(), ec)) {
      const std::string name = entry.path().filename().string();
      // rfind with position 0 can match only at the start, so this is a prefix test. Both the
      // prefix and the extension must fit, which keeps bystander files out of the counts.
      if (name.rfind("stacks", 0) != 0 || !name.ends_with(".ips")) continue;
      std::ifstream in(entry.path());
      std::string header;
      // Only the first line is parsed; it holds the JSON header with the reason and the exception.
      std::getline(in, header);
      const auto json = nlohmann::json::parse(header, nullptr, /*allow_exceptions=*/false);
      if (json.is_discarded()) {
        // An unparsable file still counts as a report, so size checks notice it; only its reason
        // and exception are blank.
        found.push_back({entry.path(), "", ""});
      } else {
        found.push_back({entry.path(), json.value("reason", ""), json.value("exception", "")});
      }
    }
    // Directory iteration has no defined order. Tests that use written.back() or compare
    // written[0] with written[1] depend on this sort, and on later reports having later names.
    std::sort(found.begin(), found.end(), [](const Report& a, const Report& b) { return a.path < b.path; });
    return found;
  }
  static std::vector<std::string> reasons() {
    std::vector<std::string> out;
    for (const auto& r : reports()) out.push_back(r.reason);
    return out;
  }

  // Returns a copy made under the lock, so the caller can inspect it while the handler remains
  // installed.
  std::vector<platform::alerts::AlertRequest> alerts() {
    std::lock_guard lock(alertsMutex_);
    return alerts_;
  }

  // A watchdog watching `monitored`, with the first cycle's pings queued and its check armed.
  std::shared_ptr<ZRWatchdog> watching(const std::vector<std::shared_ptr<Queue>>& monitored) {
    auto watchdog = ZRWatchdog::create();
    for (const auto& q : monitored) watchdog->addMonitoredQueue(q);
    // Runs the work that is ready without moving time forward. The first check is then a full
    // check delay away, and tests count their seconds from this point.
    clock_.runUntilIdle();
    return watchdog;
  }

  // Declared first, so it is set up before the other members and removed after them; the defaults
  // and reports of one test do not reach the next.
  TemporaryDeviceRoot root_{"watchdog"};
  // Time moves only when a test advances this clock, which is why waits of minutes cost nothing
  // and second-exact expectations hold.
  ManualClock clock_{1'700'000'000.0};
  platform::log::CaptureSink logs_;
  // Guards alerts_, which the alert handler appends to and alerts() copies.
  std::mutex alertsMutex_;
  std::vector<platform::alerts::AlertRequest> alerts_;
  std::shared_ptr<Queue> registry_ = Queue::serial("com.orvek.quellind.test.registry");
};

// Uses no fixture, because it needs neither clock nor queue. The test's own pointer is the sole
// owner: the shared slot must refer to the watchdog without owning it.
TEST(WatchdogSharedTest, TheSharedWatchdogIsTheOneMainMadeWhileMainHoldsIt) {
  EXPECT_EQ(ZRWatchdog::sharedInstance(), nullptr) << "no watchdog is made behind main's back";
  auto made = ZRWatchdog::create();
  ZRWatchdog::setSharedInstance(made);
  auto other = ZRWatchdog::create();
  ZRWatchdog::setSharedInstance(other);
  EXPECT_EQ(ZRWatchdog::sharedInstance(), made) << "a second set must not replace the first";
  // Drops the last owner while the refused second watchdog is still alive. A null result therefore
  // also shows that the second one was not kept as a fallback.
  made.reset();
  EXPECT_EQ(ZRWatchdog::sharedInstance(), nullptr) << "the slot kept a dropped watchdog alive";
}

TEST_F(WatchdogTest, NothingIsArmedWhileNoQueueIsMonitored) {
  auto watchdog = ZRWatchdog::create();
  // Lets the new watchdog's start-up work run first; otherwise the missing timer could just mean
  // that it had not got that far.
  clock_.runUntilIdle();
  EXPECT_FALSE(clock_.nextTimerIn().has_value());

  watchdog->addMonitoredQueue(registry_);
  clock_.runUntilIdle();
  EXPECT_EQ(clock_.nextTimerIn(), ZRWatchdog::kCheckDelaySeconds);

  // Removing the last queue stops the cycle for good: the pending check is dropped.
  watchdog->removeMonitoredQueue(registry_);
  clock_.runUntilIdle();
  EXPECT_FALSE(clock_.nextTimerIn().has_value());
  // From here a ping would go unanswered. If a check had survived the removal, ten minutes of
  // blocked cycles would show up in the log count.
  registry_->suspend();
  clock_.advance(600);
  EXPECT_EQ(logs_.countFormat(kBlockedFormat), 0u);
  registry_->resume();
}

TEST_F(WatchdogTest, AHealthyQueueIsPingedEveryFifteenSecondsAndNeverReported) {
  auto watchdog = watching({registry_});
  // Each pass covers one whole cycle: the check delay, then the shorter rest after a healthy
  // answer. Looking at the next timer before each advance proves that the two intervals alternate,
  // not just that their sum is right.
  for (int cycle = 0; cycle < 20; ++cycle) {
    ASSERT_EQ(clock_.nextTimerIn(), ZRWatchdog::kCheckDelaySeconds) << "cycle " << cycle;
    clock_.advance(ZRWatchdog::kCheckDelaySeconds);
    ASSERT_EQ(clock_.nextTimerIn(), ZRWatchdog::kHealthyRestSeconds) << "cycle " << cycle;
    clock_.advance(ZRWatchdog::kHealthyRestSeconds);
  }
  EXPECT_EQ(logs_.countFormat(kBlockedFormat), 0u);
  EXPECT_TRUE(reports().empty());
}

TEST_F(WatchdogTest, AQueueBlockedForThreeChecksInARowGetsOneSavedBurstThenFiveMinutesRest) {
  setInternalInstall(true);
  auto healthy = Queue::serial("com.orvek.quellind.test.healthy");
  // Suspended before the watchdog starts, so even the first cycle's ping gets stuck and the first
  // check already fails.
  registry_->suspend();
  auto watchdog = watching({registry_, healthy});

  // Two blocked checks: logged, but no report yet.
  clock_.advance(10);
  EXPECT_EQ(logs_.countFormat(kBlockedFormat), 1u);
  EXPECT_TRUE(logs_.containsMessage("quellind: Queue com.orvek.quellind.test.registry blocked!"));
  clock_.advance(10);
  EXPECT_EQ(logs_.countFormat(kBlockedFormat), 2u);
  EXPECT_TRUE(reports().empty());

  // The third gives a burst: one report at once, the second two seconds later.
  clock_.advance(10);
  EXPECT_EQ(logs_.countFormat(kBlockedFormat), 3u);
  auto written = reports();
  ASSERT_EQ(written.size(), 1u);
  clock_.advance(ZRWatchdog::kReportIntervalSeconds);
  written = reports();
  ASSERT_EQ(written.size(), 2u);
  for (const auto& report : written) {
    // Only the blocked queue is listed, followed by the burst's UUID.
    const std::string prefix = "VeskRegistry blocked Queues: com.orvek.quellind.test.registry, ";
    // Has to be an ASSERT: the substr below would throw if the reason were shorter than the
    // prefix.
    ASSERT_EQ(report.reason.rfind(prefix, 0), 0u) << report.reason;
    EXPECT_TRUE(platform::Uuid::parse(report.reason.substr(prefix.size())).has_value()) << report.reason;
    EXPECT_EQ(report.exception, "0xABCD1234");
  }
  // Equal reasons mean an equal UUID, which ties both files to one burst.
  EXPECT_EQ(written[0].reason, written[1].reason);

  // The burst was saved: a later delete leaves it alone.
  watchdog->deleteStackshotBursts();
  clock_.runUntilIdle();
  EXPECT_EQ(reports().size(), 2u);

  // Five minutes of rest, then three more blocked checks before the next report.
  clock_.advance(ZRWatchdog::kReportRestSeconds - 2 - 1);
  EXPECT_EQ(logs_.countFormat(kBlockedFormat), 3u);
  // The first second ends the rest and the next 20 hold two blocked checks: 3 + 2 = 5 log lines,
  // still with the 2 old reports.
  clock_.advance(1 + 20);
  EXPECT_EQ(logs_.countFormat(kBlockedFormat), 5u);
  EXPECT_EQ(reports().size(), 2u);
  // Ten seconds bring the third blocked check and its first report, and the report interval brings
  // the second: 6 log lines and 2 + 2 = 4 reports.
  clock_.advance(10 + ZRWatchdog::kReportIntervalSeconds);
  EXPECT_EQ(logs_.countFormat(kBlockedFormat), 6u);
  EXPECT_EQ(reports().size(), 4u);
  registry_->resume();
}

TEST_F(WatchdogTest, AHealthyCheckResetsTheCountOfBlockedChecks) {
  registry_->suspend();
  auto watchdog = watching({registry_});
  clock_.advance(20);
  ASSERT_EQ(logs_.countFormat(kBlockedFormat), 2u);

  // The queue recovers: its late pings run, the current cycle's one answers in time.
  registry_->resume();
  // Both late pings and the third cycle's own ping run now, before that cycle's check at second
  // 30, which therefore finds the queue healthy.
  clock_.advance(10);
  EXPECT_EQ(logs_.countFormat(kBlockedFormat), 2u);

  // Blocked again: counting starts from zero, so two more blocked checks report nothing.
  registry_->suspend();
  // Five seconds finish the healthy rest, then two checks of ten seconds each fail: 2 + 2 = 4 log
  // lines. Without the reset, the first of them would have been the third blocked check and would
  // have written a report.
  clock_.advance(5 + 20);
  EXPECT_EQ(logs_.countFormat(kBlockedFormat), 4u);
  EXPECT_TRUE(reports().empty());
  clock_.advance(10);
  EXPECT_EQ(logs_.countFormat(kBlockedFormat), 5u);
  clock_.advance(ZRWatchdog::kReportIntervalSeconds);
  EXPECT_EQ(reports().size(), 2u);
  registry_->resume();
}

TEST_F(WatchdogTest, APingFromAnEarlierCycleDoesNotCountForTheCurrentOne) {
  registry_->suspend();
  auto watchdog = watching({registry_});
  clock_.advance(10);  // the first check fails; the second cycle's ping queues behind the first
  ASSERT_EQ(logs_.countFormat(kBlockedFormat), 1u);

  // Let only the first cycle's ping through.
  registry_->resume();
  // Runs a single piece of ready work, the oldest ping. Using runUntilIdle here would also release
  // the second cycle's ping and make the queue healthy.
  ASSERT_TRUE(clock_.runOne());
  registry_->suspend();
  // Lets whatever the late ping set off finish before time moves on, so that the next check has
  // had its chance to be misled by it.
  clock_.runUntilIdle();

  clock_.advance(10);
  EXPECT_EQ(logs_.countFormat(kBlockedFormat), 2u) << "the stale answer must not mark the queue healthy";
  clock_.advance(10);
  EXPECT_EQ(logs_.countFormat(kBlockedFormat), 3u);
  // A report at the third log line shows that the count ran 1, 2, 3 without a break.
  EXPECT_FALSE(reports().empty()) << "and it must not reset the count either";
  registry_->resume();
}

TEST_F(WatchdogTest, NothingPingsOnACustomerInstallButRequestedBurstsAreStillWritten) {
  setInternalInstall(false);
  auto watchdog = ZRWatchdog::create();
  EXPECT_FALSE(watchdog->addMonitoredQueueIfInternalInstall(registry_));
  // Blocks the queue on purpose: had it been added despite the false result, the 600 seconds below
  // would produce log lines and reports.
  registry_->suspend();
  clock_.runUntilIdle();
  EXPECT_FALSE(clock_.nextTimerIn().has_value());
  clock_.advance(600);
  EXPECT_EQ(logs_.countFormat(kBlockedFormat), 0u);
  EXPECT_TRUE(reports().empty());

  // Requested bursts do not depend on monitoring, so this one is written with no queue being
  // watched. The five seconds that follow cover the immediate report and the one two seconds
  // later.
  watchdog->takeStackshotBurstWithReason("missingPairingClient", ZRWatchdog::kPairingFailureExceptionNumber);
  clock_.advance(5);
  EXPECT_EQ(reports().size(), 2u);
  registry_->resume();
}

TEST_F(WatchdogTest, AnInternalInstallWatchesTheQueue) {
  setInternalInstall(true);
  auto watchdog = ZRWatchdog::create();
  EXPECT_TRUE(watchdog->addMonitoredQueueIfInternalInstall(registry_));
  clock_.runUntilIdle();
  EXPECT_EQ(clock_.nextTimerIn(), ZRWatchdog::kCheckDelaySeconds);
}

// One combination of install kind and stored setting, with the expected outcome. name becomes the
// suffix of the generated test's name.
struct HangAlertCase {
  const char* name;
  bool internalInstall;
  std::optional<platform::Value> disabledSetting;  // nothing: the key is missing
  bool shown;
};

class HangAlertTest : public WatchdogTest, public ::testing::WithParamInterface<HangAlertCase> {};

TEST_P(HangAlertTest, IsShownOnlyOnAnInternalInstallWhoseSwitchIsExactlyFalse) {
  const auto& param = GetParam();
  setInternalInstall(param.internalInstall);
  // An empty optional writes nothing, which leaves the key absent; that is a different case from
  // storing false.
  if (param.disabledSetting) setDiagnosticsValue("veskregistryHangAlertDisabled", *param.disabledSetting);
  registry_->suspend();
  auto watchdog = watching({registry_});
  // The third blocked check comes at second 30 and the second report one interval later. The
  // further interval leaves time for the alert to follow the burst.
  clock_.advance(30 + 2 * ZRWatchdog::kReportIntervalSeconds);

  EXPECT_EQ(reports().size(), 2u) << "the burst is written whether or not the alert shows";
  const auto shown = alerts();
  if (!param.shown) {
    EXPECT_TRUE(shown.empty());
  } else {
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].header, "quellind is blocked");
    // The text ends in a comma because the queue list puts one after each name, the last included.
    EXPECT_TRUE(shown[0].message.ends_with("Queues: com.orvek.quellind.test.registry,")) << shown[0].message;
    EXPECT_NE(shown[0].message.find("/var/mobile/Library/Logs/CrashReporter"), std::string::npos);
    EXPECT_EQ(shown[0].defaultButton, "OK");
    EXPECT_EQ(shown[0].alternateButton, "Kill quellind");
  }
  registry_->resume();
}

// Zero and the string NO are there because a loose conversion to bool could read them as false.
// Only a stored boolean false may show the alert, and only on an internal install.
INSTANTIATE_TEST_SUITE_P(
    Settings, HangAlertTest,
    ::testing::Values(HangAlertCase{"InternalFalse", true, platform::Value(false), true},
                      HangAlertCase{"InternalMissing", true, std::nullopt, false},
                      HangAlertCase{"InternalTrue", true, platform::Value(true), false},
                      HangAlertCase{"InternalZero", true, platform::Value(0), false},
                      HangAlertCase{"InternalString", true, platform::Value("NO"), false},
                      HangAlertCase{"CustomerFalse", false, platform::Value(false), false}),
    [](const ::testing::TestParamInfo<HangAlertCase>& info) { return std::string(info.param.name); });

TEST_F(WatchdogTest, ABurstIsTwoReportsTwoSecondsApartCarryingItsReasonAndUUID) {
  auto watchdog = ZRWatchdog::create();
  watchdog->takeStackshotBurstWithReason("HLNPasscodeResponse", ZRWatchdog::kStateMachineEventExceptionNumber);
  clock_.runUntilIdle();
  ASSERT_EQ(reports().size(), 1u);
  // Stops half a second short of the interval, so one report here and two after the next half
  // second place the second report exactly.
  clock_.advance(ZRWatchdog::kReportIntervalSeconds - 0.5);
  ASSERT_EQ(reports().size(), 1u);
  clock_.advance(0.5);
  const auto written = reports();
  ASSERT_EQ(written.size(), 2u);
  const std::string prefix = "HLNPasscodeResponse ";
  for (const auto& report : written) {
    ASSERT_EQ(report.reason.rfind(prefix, 0), 0u) << report.reason;
    EXPECT_TRUE(platform::Uuid::parse(report.reason.substr(prefix.size())).has_value());
    EXPECT_EQ(report.exception, "0x5551212");
  }
  EXPECT_EQ(written[0].reason, written[1].reason);
  // A further minute brings no third report, so a burst ends after two.
  clock_.advance(60);
  EXPECT_EQ(reports().size(), 2u);
}

TEST_F(WatchdogTest, DeleteRemovesOnlyTheListedBurstsReports) {
  auto watchdog = ZRWatchdog::create();
  watchdog->takeStackshotBurstWithReason("kept", ZRWatchdog::kSetupPhaseExceptionNumber);
  clock_.advance(5);
  // Saving takes the first burst off the list that a delete works through. Only the burst
  // requested after this is still listed when the delete comes.
  watchdog->saveStackshotBursts();
  watchdog->takeStackshotBurstWithReason("Pairing", ZRWatchdog::kSetupPhaseExceptionNumber);
  clock_.advance(5);
  const auto written = reports();
  ASSERT_EQ(written.size(), 4u);
  // The last report by name belongs to the newer burst; cutting off its reason text leaves the
  // bare UUID to plant in the other files.
  const std::string uuid = written.back().reason.substr(std::string("Pairing ").size());

  // Bystanders: files that hold the UUID but are not stack-shot reports by name, or hold it
  // only past the searched head, and a report of another burst.
  const auto dir = platform::diagnostics::stackshotReportDirectory();
  std::ofstream(dir / "crash-quellind.ips") << uuid;
  std::ofstream(dir / "stacks-quellind.txt") << uuid;
  // The spaces fill the searched head completely, so the UUID begins at the first byte after it.
  std::ofstream(dir / "stacks-late.ips") << std::string(ZRWatchdog::kStackshotSearchLength, ' ') << uuid;
  std::ofstream(dir / "stacks-other.ips") << "{\"reason\":\"other 00000000-0000-0000-0000-000000000000\"}";

  watchdog->deleteStackshotBursts();
  clock_.runUntilIdle();
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(dir)) left.push_back(entry.path().filename().string());
  std::sort(left.begin(), left.end());
  // The four planted files and the two saved reports remain, in name order; the two reports of the
  // later burst are gone.
  EXPECT_EQ(left, (std::vector<std::string>{"crash-quellind.ips", "stacks-late.ips", "stacks-other.ips",
                                            "stacks-quellind.txt", written[0].path.filename().string(),
                                            written[1].path.filename().string()}));
  for (const auto& reason : reasons()) EXPECT_NE(reason.rfind("Pairing ", 0), 0u) << reason;
}

TEST_F(WatchdogTest, ADeleteIssuedWhileABurstIsBeingWrittenTakesAllOfIt) {
  auto watchdog = ZRWatchdog::create();
  watchdog->takeStackshotBurstWithReason("pairingError", ZRWatchdog::kPairingFailureExceptionNumber);
  clock_.runUntilIdle();
  ASSERT_EQ(reports().size(), 1u);
  // One report is on disk and the second is still due. The delete must also cover the later one,
  // or it would turn up during the ten seconds below.
  watchdog->deleteStackshotBursts();
  clock_.advance(10);
  EXPECT_TRUE(reports().empty());
}

TEST_F(WatchdogTest, ABurstRequestedDuringAnotherLeavesTheEarlierBurstsReportsAlone) {
  auto watchdog = ZRWatchdog::create();
  watchdog->takeStackshotBurstWithReason("first", ZRWatchdog::kStateMachineEventExceptionNumber);
  clock_.runUntilIdle();
  ASSERT_EQ(reports().size(), 1u);
  // Saved while its second report is still to come, then a new burst is requested and
  // deleted: the saved burst keeps both its reports, both naming it.
  watchdog->saveStackshotBursts();
  watchdog->takeStackshotBurstWithReason("second", ZRWatchdog::kStateMachineEventExceptionNumber);
  // At this point only the second burst is unsaved, so the delete may take its reports alone.
  watchdog->deleteStackshotBursts();
  clock_.advance(20);
  const auto left = reasons();
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0].rfind("first ", 0), 0u) << left[0];
  // The second report of the first burst was written after the new request, so equal reasons show
  // that it kept its own reason and UUID.
  EXPECT_EQ(left[0], left[1]);
}

TEST_F(WatchdogTest, StackshotMatchesAnyStringInTheAsciiHeadOfAReadableFile) {
  const auto dir = platform::diagnostics::stackshotReportDirectory();
  // No burst has run in this test, so the directory may not exist yet.
  fs::create_directories(dir);
  struct Case {
    const char* name;
    std::optional<std::string> content;  // nothing: no file
    std::vector<std::string> strings;
    bool matches;
  };
  // Four bytes short of the search limit. Adding abcd ends exactly on the limit and matches;
  // adding xabcd pushes the d one byte past it, so only abc is inside and the search fails.
  const std::string head(ZRWatchdog::kStackshotSearchLength - 4, 'x');
  const std::vector<Case> cases = {
      {"missing", std::nullopt, {"abc"}, false},
      {"first string", "reason abc 123", {"abc", "zzz"}, true},
      {"second string", "reason abc 123", {"zzz", "123"}, true},
      {"none", "reason abc 123", {"zzz"}, false},
      {"no strings", "reason abc 123", {}, false},
      {"ends at the limit", head + "abcd", {"abcd"}, true},
      {"crosses the limit", head + "xabcd", {"abcd"}, false},
      {"not ascii", "r\xC3\xA9sum\xC3\xA9 abc", {"abc"}, false},
      {"non-ascii only past the head", head + "abcd" + "\xC3\xA9", {"abcd"}, true},
      {"empty file", "", {"abc"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = dir / "stacks-case.ips";
    // Clears the previous case's file, so that a case without content really finds none.
    fs::remove(path);
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is searched. Binary mode keeps the byte counts exact.
    if (c.content) std::ofstream(path, std::ios::binary) << *c.content;
    EXPECT_EQ(ZRWatchdog::stackshot(path, c.strings), c.matches);
  }
}

}  // namespace
}  // namespace watchdog_test
}  // namespace quellind
