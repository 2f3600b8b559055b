/*
 * Checks the observers that report on sync sessions: delivery statistics per service, duration
 * counters with their saved dates, and power log events. The tests call the observer callbacks
 * themselves with hand-made sessions, passing the session before and after each change. Time moves
 * only when a test advances the manual clock, so exact durations can be expected. Results are read
 * from a capture sink, or from callbacks that a test puts into the observer's environment. A
 * restart is played by building a second logger on the same file.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "daemons/paired-sync/metrics/PSDRVXStatistics.h"
#include "daemons/paired-sync/metrics/PSDSchedulerTlmdLogger.h"
#include "daemons/paired-sync/metrics/tests/Sessions.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/dispatch/ManualClock.h"
#include "platform/metrics/CaptureSink.h"

namespace gorvand {
namespace {

using platform::Dictionary;
using platform::Value;
using platform::metrics::RecordKind;
using platform::pairedsync::ActivityState;
using platform::pairedsync::SyncSessionState;

// Builds the counters of one service as they appear inside a channel's dictionary, with bytes
// first and messages second.
Value perService(std::int64_t bytes, std::int64_t messages) {
  return Value(Dictionary{{"localDeliveryQueueStatDeliveredBytes", Value(bytes)},
                          {"localDeliveryQueueStatDeliveredMessageCount", Value(messages)}});
}

using testing::sessionOf;
using testing::with;

// Gives each test a fresh clock, directory, sink and scheduler, so no saved file or counter
// reaches another test. The scheduler serves as the callbacks' first argument; the tests play its
// part by calling the observers.
class MetricsObserversTest : public ::testing::Test {
 protected:
  platform::dispatch::testing::ManualClock clock{1.8e9};
  platform::testing::TemporaryDeviceRoot root{"gorvand-metrics"};
  platform::metrics::CaptureSink capture;
  std::shared_ptr<PSDScheduler> scheduler = PSDScheduler::create({});
};

// ---- delivery statistics -------------------------------------------------------------

TEST(DeliveryStatistics, BogusMeansMoreThanASessionCanCarry) {
  struct Case {
    PSDRVXServiceStatistics s;
    bool bogus;
  };
  // The first row holds the largest accepted numbers and must pass. The others go one above a
  // limit, or below zero, in a single field, which shows that one bad field is enough.
  std::vector<Case> cases = {
      {{"svc", 500000, 50000000, 500000, 50000000}, false},
      {{"svc", 0, 0, 0, 50000001}, true},
      {{"svc", 0, 0, 0, -1}, true},
      {{"svc", 500001, 0, 0, 0}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(c.s.statisticsAreBogus(), c.bogus) << c.s.deliveredBytes;
  // "bad" holds a number where a dictionary of counters belongs. It must be left out without
  // costing its neighbour "good".
  auto collection = PSDRVXServiceStatisticsCollection::statisticsCollectionWithChannelName(
      "syncMessagesStats", Value(Dictionary{{"good", perService(1, 1)}, {"bad", Value(3)}}));
  EXPECT_TRUE(collection.statisticsForServiceName("good"));
  EXPECT_FALSE(collection.statisticsForServiceName("bad"));
}

// Compares the counters at the start and the end of a session. Each service name stands for one
// case: unchanged, vanished, grown, fallen back, or seen only at the end.
TEST_F(MetricsObserversTest, AnInitialSessionReportsWhatEachServiceDelivered) {
  Dictionary start{{"syncMessagesStats", Value(Dictionary{{"steady", perService(10, 1)},
                                                          {"gone", perService(5, 5)},
                                                          {"grew", perService(100, 2)},
                                                          {"reset", perService(900, 9)}})}};
  // Against the start, "grew" gains 350 - 100 = 250 bytes and 7 - 2 = 5 messages. "new" has no
  // start value and counts from 0, giving 64 and 3. "reset" drops from 900 to 40 and must give 0,
  // not -860.
  Dictionary end{{"syncMessagesStats", Value(Dictionary{{"steady", perService(10, 1)},
                                                        {"grew", perService(350, 7)},
                                                        {"reset", perService(40, 1)},
                                                        {"new", perService(64, 3)}})},
                 {"otherStats", Value(Dictionary{{"ignored", perService(1, 1)}})}};
  std::vector<Dictionary> answers = {start, end};
  std::map<std::string, std::int64_t> counters;
  std::vector<std::string> notices;
  PSDRVXEnvironment env;
  // Hands out the prepared answers in order, the first query getting the start and the second the
  // end. A third query would find the list empty, so the test depends on exactly one query at each
  // side of the session.
  env.deliveryStatistics = [&](std::function<void(Dictionary)> done) {
    auto answer = answers.front();
    answers.erase(answers.begin());
    done(answer);
  };
  env.initialLocalSyncStarted = [&] { notices.push_back("initial started"); };
  env.initialLocalSyncCompleted = [&] { notices.push_back("initial completed"); };
  env.setCounter = [&](const std::string& key, std::int64_t v) { counters[key] = v; };
  auto observer = std::make_shared<PSDSchedulerRVXObserver>(env);
  auto s = sessionOf("S1", {"a"}, SyncSessionType::Initial);
  observer->schedulerWillStartSyncSession(*scheduler, s);
  // Lets queued work finish, so the start counters are in place before the session is cleared.
  clock.runUntilIdle();
  bool cleared = false;
  observer->schedulerDidClearSyncSession(*scheduler, s, [&] { cleared = true; });
  clock.runUntilIdle();
  EXPECT_TRUE(cleared);
  EXPECT_EQ(notices, (std::vector<std::string>{"initial started", "initial completed"}));
  const std::string p = "pairedsync.syncMessagesStats.";
  // Comparing the whole map also proves what is absent: nothing for "gone", which has no end
  // value, and nothing for the "otherStats" channel.
  EXPECT_EQ(counters, (std::map<std::string, std::int64_t>{
                          {p + "steady.deliveredBytes", 0},  {p + "steady.deliveredMessagesCount", 0},
                          {p + "grew.deliveredBytes", 250},  {p + "grew.deliveredMessagesCount", 5},
                          {p + "new.deliveredBytes", 64},    {p + "new.deliveredMessagesCount", 3},
                          {p + "reset.deliveredBytes", 0},   {p + "reset.deliveredMessagesCount", 0},
                      }));
}

// Covers two paths on one observer: a reunion, which sends notices and sets no counters, and an
// initial session whose final statistics never arrive.
TEST_F(MetricsObserversTest, ReunionsOnlyNotifyAndALostAnswerDoesNotHoldTheClear) {
  std::vector<std::string> notices;
  int counters = 0;
  std::function<void(Dictionary)> pending;
  PSDRVXEnvironment env;
  // The stored callback doubles as the flag for a first query. While it is empty the query is
  // answered at once with no counters; later queries are only kept, so their answer never comes.
  env.deliveryStatistics = [&](std::function<void(Dictionary)> done) {
    if (!pending) done(Dictionary());  // the start answers; the finish never does
    pending = done;
  };
  env.initialLocalSyncStarted = [] {};
  env.initialLocalSyncCompleted = [] {};
  // Both reunion notices confirm straight away by calling taken.
  env.localReunionSyncStarted = [&](std::function<void()> taken) { notices.push_back("reunion started"); taken(); };
  env.localReunionSyncCompleted = [&](std::function<void()> taken) { notices.push_back("reunion completed"); taken(); };
  env.setCounter = [&](const std::string&, std::int64_t) { ++counters; };
  auto observer = std::make_shared<PSDSchedulerRVXObserver>(env);

  auto reunion = sessionOf("R", {"a"}, SyncSessionType::Reunion);
  bool cleared = false;
  observer->schedulerWillStartSyncSession(*scheduler, reunion);
  observer->schedulerDidClearSyncSession(*scheduler, reunion, [&] { cleared = true; });
  // Already true without running the clock, since both notices were confirmed at once.
  EXPECT_TRUE(cleared);
  EXPECT_EQ(notices, (std::vector<std::string>{"reunion started", "reunion completed"}));

  auto initial = sessionOf("I", {"a"}, SyncSessionType::Initial);
  observer->schedulerWillStartSyncSession(*scheduler, initial);
  clock.runUntilIdle();
  cleared = false;
  observer->schedulerDidClearSyncSession(*scheduler, initial, [&] { cleared = true; });
  clock.runUntilIdle();
  EXPECT_FALSE(cleared) << "waiting for the final counters";
  // The wait for the lost answer ends after kStatisticsWait. The clear then goes through, and with
  // no final values no counter is set.
  clock.advance(PSDSchedulerRVXObserver::kStatisticsWait);
  EXPECT_TRUE(cleared);
  EXPECT_EQ(counters, 0);
}

// ---- counters and power log ----------------------------------------------------------

TEST(SyncTimeBuckets, EdgesStartTheirBucket) {
  // An edge belongs to the bucket it opens, so 2 is in "2-5" and not in "<2". The last edge opens
  // the unbounded bucket: 300 and 301 share ">300". In the session bins 7199 is still under 7200,
  // so its bucket starts at the edge before, 3600.
  const auto& a = PSDSchedulerTlmdLogger::activityBins();
  const auto& s = PSDSchedulerTlmdLogger::sessionBins();
  std::vector<std::pair<double, std::string>> activity = {{1.5, "<2"}, {2, "2-5"}, {7, "5-10"}, {300, ">300"}, {301, ">300"}};
  for (const auto& [d, name] : activity) EXPECT_EQ(PSDSchedulerTlmdLogger::binNameForDuration(d, a), name) << d;
  EXPECT_EQ(PSDSchedulerTlmdLogger::binNameForDuration(7199, s), "3600-7200");
  EXPECT_EQ(PSDSchedulerTlmdLogger::binNameForDuration(18000, s), ">18000");
}

// Follows one activity through start, end of sending and end, at 0, 3 and 7.2 seconds. The session
// starts and ends at the same moments as its activity, so both report a duration of 8.
TEST_F(MetricsObserversTest, ActivityAndSessionTimesBecomeCounters) {
  PSDSchedulerTlmdLogger logger(root.path() / "tlmdLogger.dat");
  auto s0 = sessionOf("S1", {"a"}, SyncSessionType::Initial);
  logger.schedulerWillStartSyncSession(*scheduler, s0);
  auto running = with(s0, "a", {ActivityState::Running});
  logger.schedulerDidUpdateSyncSession(*scheduler, {s0, running});
  clock.advance(3);
  // The second field marks sending as finished while the activity keeps running, which sets the
  // send date at 3 seconds.
  auto sent = with(s0, "a", {ActivityState::Running, true});
  logger.schedulerDidUpdateSyncSession(*scheduler, {running, sent});
  clock.advance(4.2);
  // Ends the activity and completes the session in one update, so a single call has to log both
  // before it clears the dates.
  auto ended = with(s0, "a", {ActivityState::Ended, true}).syncSessionByUpdatingSyncSessionState(SyncSessionState::Complete);
  logger.schedulerDidUpdateSyncSession(*scheduler, {sent, ended});
  EXPECT_EQ(capture.scalarSets("pairedsync.a.SyncTime.duration"), (std::vector<std::int64_t>{8})) << "7.2 s counts as 8";
  // The bucket comes from 7.2, not from the rounded 8.
  EXPECT_EQ(capture.scalarSets("pairedsync.a.SyncTime.distribution.5-10"), (std::vector<std::int64_t>{1}));
  EXPECT_EQ(capture.scalarSets("pairedsync.a.SendTime.duration"), (std::vector<std::int64_t>{3}));
  EXPECT_EQ(capture.scalarSets("pairedsync.initialSyncSession.SyncTime.duration"), (std::vector<std::int64_t>{8}));
  EXPECT_EQ(capture.scalarSets("pairedsync.initialSyncSession.SyncTime.distribution.<60"), (std::vector<std::int64_t>{1}));
  // The session entry has no send date, so it gets no SendTime counters.
  EXPECT_TRUE(capture.scalarSets("pairedsync.initialSyncSession.SendTime.duration").empty());
  // Completing the session removes the saved file, leaving nothing for a later logger to load.
  EXPECT_FALSE(std::filesystem::exists(root.path() / "tlmdLogger.dat"));
}

// Each block is one run of the daemon: the logger is destroyed at its end and the next one reads
// what was saved. The session start alone must therefore have written the file, because nothing
// else happens in the first block.
TEST_F(MetricsObserversTest, OnlyTheSameSessionInheritsSavedStartDates) {
  const auto file = root.path() / "tlmdLogger.dat";
  auto first = sessionOf("S1", {"a"}, SyncSessionType::Initial);
  {
    PSDSchedulerTlmdLogger logger(file);
    logger.schedulerWillStartSyncSession(*scheduler, first);
  }
  clock.advance(1000);
  // The daemon restarts and resumes S1: timed from its first start.
  {
    PSDSchedulerTlmdLogger logger(file);
    logger.schedulerWillStartSyncSession(*scheduler, first);
    // Resuming keeps the start date but adds no end date, and without both the duration is 0.
    EXPECT_DOUBLE_EQ(std::floor(logger.sessionState().durationForActivity(kSessionEntryName, PSDSchedulerTlmdSessionState::End)), 0);
    auto done = first.syncSessionByUpdatingSyncSessionState(SyncSessionState::Complete);
    logger.schedulerDidUpdateSyncSession(*scheduler, {first, done});
  }
  // The full 1000 seconds between the two runs count, although the second logger completed the
  // session at once.
  EXPECT_EQ(capture.scalarSets("pairedsync.initialSyncSession.SyncTime.duration"), (std::vector<std::int64_t>{1000}));
  // Drops the S1 counters, so the last expectation sees S3 alone.
  capture.clear();

  // S2 is cancelled; S3 must not be timed from S2's start.
  {
    PSDSchedulerTlmdLogger logger(file);
    logger.schedulerWillStartSyncSession(*scheduler, sessionOf("S2", {"a"}, SyncSessionType::Initial));
  }
  clock.advance(5000);
  // Loads the dates S2 left behind. They are dropped only when S3 starts and its identifier
  // doesn't match.
  PSDSchedulerTlmdLogger logger(file);
  auto third = sessionOf("S3", {"a"}, SyncSessionType::Initial);
  logger.schedulerWillStartSyncSession(*scheduler, third);
  clock.advance(10);
  logger.schedulerDidUpdateSyncSession(*scheduler, {third, third.syncSessionByUpdatingSyncSessionState(SyncSessionState::Complete)});
  // Had S2's start been kept, this would be 5010.
  EXPECT_EQ(capture.scalarSets("pairedsync.initialSyncSession.SyncTime.duration"), (std::vector<std::int64_t>{10}));
}

// Resumes a session with "a" ended, "b" running and "c" untouched, then lets "b" fail.
TEST_F(MetricsObserversTest, PowerLogEventsOfASession) {
  PSDSchedulerPowerLogger power;
  auto resumed = with(with(sessionOf("S", {"a", "b", "c"}, SyncSessionType::Initial), "a", {ActivityState::Ended}), "b",
                      {ActivityState::Running})
                     .syncSessionByUpdatingSyncSessionState(SyncSessionState::Running);
  power.schedulerWillStartSyncSession(*scheduler, resumed);
  auto failed = resumed;
  // Index 1 is "b", following the order of the names given to sessionOf.
  failed.activities[1].activityState = ActivityState::Ended;
  failed.activities[1].error = platform::Error("com.example", 7);  // no description
  power.schedulerDidUpdateSyncSession(*scheduler, {resumed, failed});
  auto events = capture.recordsFor(RecordKind::PowerLog, "InitialSync");
  // One event only, the start: the update doesn't complete the session, so no end is written.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].value, kPowerLogAgent);
  // Two activities, "b" and "c", have not ended. The expected value is unsigned like the count the
  // logger stores.
  EXPECT_EQ(events[0].payload.get("activityCount"), Value(std::uint64_t{2}));
  EXPECT_EQ(events[0].payload.get("resuming"), Value(true));
  auto activity = capture.recordsFor(RecordKind::PowerLog, "InitialSyncActivity");
  // Only the end of "b" is recorded, since it was already running before the update and so gets no
  // start event.
  ASSERT_EQ(activity.size(), 1u);
  EXPECT_EQ(activity[0].payload.get("success"), Value(false));
  // The failure shows in "success" alone; an error without a description adds no text.
  EXPECT_FALSE(activity[0].payload.contains("error"));
}

}  // namespace
}  // namespace gorvand
