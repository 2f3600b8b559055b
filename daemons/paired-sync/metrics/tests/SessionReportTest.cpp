/*
 * Checks the reports made for a session's activities, for the session itself and for services that
 * belong to no activity. The fixture plays back prepared delivery counters, one snapshot per
 * query, and collects the submitted reports by name. Whole sessions go through run, while the
 * tests about interrupted ones call the observer directly and then build a second logger on the
 * same file.
 */
#include <gtest/gtest.h>

#include "daemons/paired-sync/metrics/PSDSchedulerOWDLogger.h"
#include "daemons/paired-sync/metrics/PSDSchedulerTlmdLogger.h"
#include "daemons/paired-sync/metrics/tests/Sessions.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/dispatch/ManualClock.h"

namespace gorvand {
namespace {

using platform::Dictionary;
using platform::Value;
using platform::pairedsync::ActivityState;
using platform::pairedsync::SyncSessionState;

// Builds one service's counters in the order queued bytes, delivered bytes, delivered messages.
Value service(std::int64_t queuedBytes, std::int64_t deliveredBytes, std::int64_t delivered) {
  return Value(Dictionary{{"localDeliveryQueueStatBytes", Value(queuedBytes)},
                          {"localDeliveryQueueStatDeliveredBytes", Value(deliveredBytes)},
                          {"localDeliveryQueueStatDeliveredMessageCount", Value(delivered)}});
}

using testing::sessionOf;
using testing::with;

// Reports are stored by activity name, so a second report with the same name replaces the first
// and the size counts distinct names.
class SessionReportTest : public ::testing::Test {
 protected:
  std::shared_ptr<PSDSchedulerOWDLogger> make() {
    PSDOWDEnvironment env;
    env.deliveryStatistics = [this](std::function<void(Dictionary)> done) {
      // Each query takes the next snapshot, but the last one stays and answers all further
      // queries. With no snapshots the answer is empty, which suits the tests that look only at
      // durations.
      done(counters.empty() ? Dictionary() : counters.front());
      if (counters.size() > 1) counters.erase(counters.begin());
    };
    env.submit = [this](const PSDSyncReport& r) { reports[r.activityName] = r; };
    // Ties each activity to its services. One that is missing here, such as "svcX", gets a report
    // of its own.
    env.activityServiceMap = [] {
      return std::map<std::string, std::vector<std::string>>{{"a", {"svcA"}}, {"b", {"svcB"}}};
    };
    // The path is the same for every call, so a second make() in a test acts as a restart. The
    // callbacks hold the fixture's pointer, so a logger must not outlive it.
    return std::make_shared<PSDSchedulerOWDLogger>(root.path() / "OWDLogger.dat", env);
  }
  // Runs a session through its activities, `seconds` each.
  void run(PSDSchedulerOWDLogger& logger, PSYSyncSession s, double seconds) {
    logger.schedulerWillStartSyncSession(*scheduler, s);
    clock.runUntilIdle();
    // Loops over a copy, because s is replaced inside the loop and its own list would change
    // underneath.
    for (const auto& a : std::vector<PSYSyncSessionActivity>(s.activities)) {
      auto running = with(s, a.label(), {ActivityState::Running});
      logger.schedulerDidUpdateSyncSession(*scheduler, {s, running});
      clock.advance(seconds);
      auto ended = with(s, a.label(), {ActivityState::Ended});
      logger.schedulerDidUpdateSyncSession(*scheduler, {running, ended});
      // Lets the statistics query for the ended activity finish before the next one starts, so
      // each snapshot falls to the right segment.
      clock.runUntilIdle();
      // Carries the ended state forward; otherwise the next update would show this activity as not
      // ended again.
      s = ended;
    }
    logger.schedulerDidUpdateSyncSession(*scheduler, {s, s.syncSessionByUpdatingSyncSessionState(SyncSessionState::Complete)});
    clock.runUntilIdle();
  }

  platform::dispatch::testing::ManualClock clock{1.8e9};
  platform::testing::TemporaryDeviceRoot root{"gorvand-owd"};
  std::shared_ptr<PSDScheduler> scheduler = PSDScheduler::create({});
  std::vector<Dictionary> counters;
  std::map<std::string, PSDSyncReport> reports;
};

// With 4 seconds for each of two activities the session lasts 8. Its 16 records are 10 from
// "svcA", 5 from "svcB" and 1 from "svcX". The 7 urgent bytes are kept apart from the 150 sync
// bytes.
TEST_F(SessionReportTest, ActivitiesTheSessionAndUnlistedServicesAreReported) {
  Dictionary start{{"syncMessagesStats", Value(Dictionary{{"svcA", service(0, 0, 0)}})}};
  Dictionary afterA{{"syncMessagesStats", Value(Dictionary{{"svcA", service(0, 100, 10)}})}};
  Dictionary afterB{{"syncMessagesStats", Value(Dictionary{{"svcA", service(0, 100, 10)}, {"svcB", service(0, 50, 5)}})},
                    {"urgentMessagesStats", Value(Dictionary{{"svcX", service(7, 7, 1)}})}};
  counters = {start, afterA, afterB};
  auto logger = make();
  run(*logger, sessionOf("S1", {"a", "b"}), 4);
  // The four are "a", "b", the session and "service-svcX".
  ASSERT_EQ(reports.size(), 4u);
  EXPECT_EQ(reports["a"].recordCount, 10u);
  EXPECT_EQ(reports["a"].syncByteCount, 100u);
  EXPECT_DOUBLE_EQ(reports["a"].syncDuration, 4);
  EXPECT_EQ(reports["b"].recordCount, 5u);
  EXPECT_EQ(reports[kSessionEntryName].recordCount, 16u);
  EXPECT_EQ(reports[kSessionEntryName].syncByteCount, 150u);
  EXPECT_EQ(reports[kSessionEntryName].urgentByteCount, 7u);
  EXPECT_DOUBLE_EQ(reports[kSessionEntryName].syncDuration, 8);
  EXPECT_EQ(reports["service-svcX"].urgentByteCount, 7u);
  EXPECT_EQ(reports["service-svcX"].syncDuration, 0);
  EXPECT_FALSE(std::filesystem::exists(root.path() / "OWDLogger.dat"));
}

// S1 saves an ended activity and is then abandoned. S2 must show neither that activity nor S1's
// start, which would make its duration 5003 and not 3.
TEST_F(SessionReportTest, ACancelledSessionIsNotReportedWithTheNext) {
  {
    auto logger = make();
    auto s = sessionOf("S1", {"a"});
    logger->schedulerWillStartSyncSession(*scheduler, s);
    logger->schedulerDidUpdateSyncSession(*scheduler, {s, with(s, "a", {ActivityState::Ended, false, 2})});
    clock.runUntilIdle();
  }
  clock.advance(5000);
  auto logger = make();  // a restart; S1 is never resumed
  run(*logger, sessionOf("S2", {"b"}), 3);
  EXPECT_FALSE(reports.contains("a"));
  EXPECT_DOUBLE_EQ(reports[kSessionEntryName].syncDuration, 3);
  EXPECT_EQ(reports[kSessionEntryName].timeoutCount, 0u);
}

// The gap counts too: 100 seconds between the two runs and 2 for the activity make 102.
TEST_F(SessionReportTest, AResumedSessionIsMeasuredFromItsFirstStart) {
  {
    auto logger = make();
    logger->schedulerWillStartSyncSession(*scheduler, sessionOf("S1", {"a"}));
    clock.runUntilIdle();
  }
  clock.advance(100);
  auto logger = make();
  run(*logger, sessionOf("S1", {"a"}), 2);
  EXPECT_DOUBLE_EQ(reports[kSessionEntryName].syncDuration, 102);
}

TEST_F(SessionReportTest, CountersThatRunBackwardsAddNothingForTheirSegment) {
  Dictionary start{{"syncMessagesStats", Value(Dictionary{{"svcA", service(0, 500, 50)}})}};
  Dictionary backwards{{"syncMessagesStats", Value(Dictionary{{"svcA", service(0, 20, 2)}})}};
  Dictionary later{{"syncMessagesStats", Value(Dictionary{{"svcA", service(0, 30, 3)}})}};
  // The first segment falls from 500 to 20 bytes and adds nothing. The second grows from 20 to 30
  // bytes and from 2 to 3 messages, which gives 10 and 1. That growth happens while "b" runs, yet
  // it is credited to "a", the activity that "svcA" belongs to.
  counters = {start, backwards, later};
  auto logger = make();
  run(*logger, sessionOf("S1", {"a", "b"}), 1);
  EXPECT_EQ(reports["a"].recordCount, 1u) << "only the second segment counts, from the reset counters";
  EXPECT_EQ(reports["a"].syncByteCount, 10u);
}

}  // namespace
}  // namespace gorvand
