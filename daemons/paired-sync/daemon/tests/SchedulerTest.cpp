/*
 * Drives a real scheduler through whole sessions with its surroundings replaced: fake activities,
 * a recording observer and a clock moved by hand. Work put on the queues runs when a test calls
 * runUntilIdle() or advance(), so each test acts, lets the clock run, and then looks at the
 * result. Results are read from the observer's events and updates, from the lists the
 * environment's functions fill, and from the live session. Once a session is cleared the scheduler
 * no longer has it, so later checks go by the updates the observer kept.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "daemons/paired-sync/daemon/PSDScheduler.h"
#include "platform/dispatch/ManualClock.h"

namespace gorvand {
namespace {

using platform::dispatch::testing::ManualClock;
using platform::pairedsync::ActivityState;
using platform::pairedsync::SyncSessionState;

// A sync service the test answers for: each begin is recorded and waits for the test.
class FakeActivity : public PSDActivity {
 public:
  using PSDActivity::PSDActivity;
  // Keeps the callbacks of the latest begin only. An activity started again after an interruption
  // is the same object, so `begins` counts its restarts and the older callbacks are replaced.
  void beginSyncWithOptions(const PSYSyncOptions& options, Completion completion,
                            InterruptionHandler interruption) override {
    ++begins;
    lastOptions = options;
    completion_ = std::move(completion);
    interruption_ = std::move(interruption);
  }
  // Answers later on the queue instead of inside the call, so the scheduler is not re-entered
  // while it is still aborting.
  void abortSyncWithCompletion(Completion completion, InterruptionHandler) override {
    ++aborts;
    queue()->async([completion] { completion(true, std::nullopt); });
  }
  // Runs the callback on the activity's queue, where the scheduler's state lives. The callback is
  // copied and kept, so a test can call it again after the activity is over. A begin must have
  // come first, or there is nothing to call.
  void finish(bool success = true, std::optional<Error> error = std::nullopt) {
    queue()->async([c = completion_, success, error] { c(success, error); });
  }
  void interrupt() {
    queue()->async([i = interruption_] { i(Error("platform.ipc", 4)); });
  }
  int begins = 0;
  int aborts = 0;
  PSYSyncOptions lastOptions;

 private:
  Completion completion_;
  InterruptionHandler interruption_;
};

// Turns each observer call into a short string, so one comparison checks both which calls came and
// their order. The updated sessions are kept whole beside them for checks on single activities.
struct Recorder : PSDSchedulerObserver {
  void schedulerWillStartSyncSession(PSDScheduler&, const PSYSyncSession& s) override { events.push_back("start:" + s.sessionIdentifier); }
  void schedulerDidUpdateSyncSession(PSDScheduler&, const PSYSyncSessionUpdate& u) override {
    updates.push_back(u.updatedSession);
    events.push_back("update:" + std::to_string(static_cast<int>(u.updatedSession.syncSessionState)));
  }
  void schedulerDidClearSyncSession(PSDScheduler&, const std::optional<PSYSyncSession>& s,
                                    std::function<void()> block) override {
    events.push_back(s ? "clear:" + s->sessionIdentifier : "clear:null");
    // With holdClear set the block is kept instead of called, which makes this an observer that is
    // still busy with the cleared session.
    if (holdClear)
      held.push_back(std::move(block));
    else
      block();
  }
  std::vector<std::string> events;
  std::vector<PSYSyncSession> updates;
  bool holdClear = false;
  std::vector<std::function<void()>> held;
};

class SchedulerTest : public ::testing::Test {
 protected:
  // Fills in every member of the environment, since one left empty would take the standard
  // function and reach the real system.
  void SetUp() override {
    PSDSchedulerEnvironment env;
    env.makeActivity = [this](const PSYActivityInfo& info, std::shared_ptr<platform::dispatch::Queue> queue) {
      auto a = std::make_shared<FakeActivity>(info, std::move(queue));
      // Kept by label, as the scheduler makes the activities itself and a test has no other way to
      // reach them.
      activities[info.label].push_back(a);
      return a;
    };
    env.readDropoutCounter = [this](std::uint64_t* d) {
      *d = dropouts;
      return linkDown;
    };
    env.activityTimeoutPreference = [this] { return timeoutPreference; };
    env.takeStackshots = [this](const std::string& reason) { stackshots.push_back(reason); };
    env.showTimeoutPrompt = [this](SyncSessionType) { ++prompts; };
    env.setShouldRelaunch = [this](bool v) { relaunchCalls.push_back(v); };
    env.postLocal = [this](const std::string& n) { posts.push_back(n); };
    env.postSystem = [this](const std::string& n) { posts.push_back("system:" + n); };
    scheduler = PSDScheduler::create(env);
    recorder = std::make_shared<Recorder>();
    scheduler->addSchedulerObserver(recorder);
    // Adding an observer only hops onto the queue; running it here has the recorder in place
    // before a test schedules anything.
    clock.runUntilIdle();
  }

  // Builds a session with one activity per label, in the given order. Without a timeout the
  // activities fall back to the preference and then to the default.
  static PSYSyncSession session(std::string id, std::vector<std::string> labels, std::optional<double> timeout = {}) {
    PSYSyncSession s;
    s.pairingIdentifier = "9D4C0000-1111-4222-8333-444455556666";
    s.sessionIdentifier = id;
    for (auto& label : labels) {
      PSYSyncSessionActivity a;
      a.activityInfo.label = label;
      a.activityInfo.machServiceName = "com.example.sync." + label;
      a.activityInfo.timeoutSeconds = timeout;
      s.activities.push_back(a);
    }
    return s;
  }

  // The latest activity made for the label; at() throws if the scheduler has made none yet.
  FakeActivity& activity(const std::string& label) { return *activities.at(label).back(); }
  // Reads the last update heard rather than syncSession(), which is empty once the session has
  // been cleared. At least one update must have come.
  PSYSyncSessionActivity lastRecord(const std::string& label) { return *recorder->updates.back().activityForLabel(label); }

  // Declared before the scheduler, so it exists when SetUp() makes the scheduler and is destroyed
  // after it.
  ManualClock clock{1.8e9};
  std::shared_ptr<PSDScheduler> scheduler;
  std::shared_ptr<Recorder> recorder;
  std::map<std::string, std::vector<std::shared_ptr<FakeActivity>>> activities;
  // Starts above zero, so a test shows that a change of the count matters and not the count
  // itself.
  std::uint64_t dropouts = 5;
  bool linkDown = false;
  double timeoutPreference = 0;
  std::vector<std::string> stackshots;
  int prompts = 0;
  std::vector<bool> relaunchCalls;
  std::vector<std::string> posts;
};

TEST_F(SchedulerTest, SchedulingIsRefusedWhileBusyOrForNothingOrForACompletedSession) {
  EXPECT_FALSE(scheduler->scheduleSyncSession(std::nullopt));
  EXPECT_FALSE(scheduler->scheduleSyncSession(
      session("done", {"a"}).syncSessionByUpdatingSyncSessionState(SyncSessionState::Complete)));
  // No clock run is needed before the next call: scheduling waits on the queue, so the session is
  // already in place when it returns.
  ASSERT_TRUE(scheduler->scheduleSyncSession(session("first", {"a"})));
  EXPECT_FALSE(scheduler->scheduleSyncSession(session("second", {"b"})));
  EXPECT_EQ(scheduler->syncSession()->sessionIdentifier, "first");
}

TEST_F(SchedulerTest, AnEmptySessionStartsCompletesAndClears) {
  ASSERT_TRUE(scheduler->scheduleSyncSession(session("empty", {})));
  clock.runUntilIdle();
  // The numbers are the session states, so the session changes state twice, even with nothing to
  // run, before it is cleared.
  EXPECT_EQ(recorder->events, (std::vector<std::string>{"start:empty", "update:1", "update:2", "clear:empty"}));
  EXPECT_EQ(posts, (std::vector<std::string>{"PSDSchedulerDidCompleteNotification",
                                             std::string("system:") + platform::pairedsync::PSYDeviceSyncDidCompleteKarstNotification}));
  // The stay-alive flag is lowered once, after the observer has called its clear block.
  EXPECT_EQ(relaunchCalls, std::vector<bool>{false});
  EXPECT_FALSE(scheduler->syncSession());
}

TEST_F(SchedulerTest, ActivitiesRunOneAfterAnotherInOrder) {
  ASSERT_TRUE(scheduler->scheduleSyncSession(session("s", {"a", "b"})));
  clock.runUntilIdle();
  EXPECT_EQ(activity("a").begins, 1);
  EXPECT_EQ(activity("b").begins, 0);
  EXPECT_EQ(activity("a").lastOptions.sessionIdentifier, "s");
  // Only the running activity has a timer; b gets its own when it starts.
  EXPECT_EQ(scheduler->armedTimerIdentifiers(), std::vector<std::string>{"com.orvek.pairedsync.activity.a"});
  activity("a").finish();
  clock.runUntilIdle();
  EXPECT_EQ(activity("b").begins, 1);
  EXPECT_EQ(lastRecord("a").activityState, ActivityState::Ended);
  // The fake reported no progress, so the 1.0 comes from finishing itself.
  EXPECT_EQ(lastRecord("a").progress, 1.0f);
  // A failure is kept in the activity's record, yet the session still ends as Complete.
  activity("b").finish(false, Error("com.example", 9));
  clock.runUntilIdle();
  EXPECT_EQ(recorder->updates.back().syncSessionState, SyncSessionState::Complete);
  EXPECT_EQ(recorder->updates.back().activityForLabel("b")->error, Error("com.example", 9));
  EXPECT_TRUE(scheduler->armedTimerIdentifiers().empty());
}

TEST_F(SchedulerTest, TimeOutValueFallsBackToPreferenceThenDefault) {
  PSYActivityInfo info;
  struct Case { std::optional<double> own; double preference; double expected; };
  // An own value of 12 beats the preference of 40. Zero and negative values count as unset: 0
  // falls to 40, and -3 with no preference falls to the default of 300.
  for (Case c : {Case{12, 40, 12}, Case{0, 40, 40}, Case{-3, 0, 300}, Case{std::nullopt, 0, 300}}) {
    info.timeoutSeconds = c.own;
    timeoutPreference = c.preference;
    EXPECT_EQ(scheduler->timeoutForActivity(info), c.expected);
  }
}

TEST_F(SchedulerTest, AHangingActivityTimesOutWithoutRetryAndTheSessionGoesOn) {
  ASSERT_TRUE(scheduler->scheduleSyncSession(session("s", {"hang", "next"}, 30)));
  clock.runUntilIdle();
  clock.advance(29);
  EXPECT_EQ(activity("next").begins, 0);
  // 29 s and 1 s make exactly the 30 s time-out, and the same step starts the next activity.
  clock.advance(1);
  EXPECT_EQ(activity("hang").begins, 1);
  EXPECT_EQ(activity("next").begins, 1);
  PSYSyncSessionActivity hung = *scheduler->syncSession()->activityForLabel("hang");
  ASSERT_TRUE(hung.error);
  EXPECT_EQ(hung.error->code(), platform::pairedsync::PSYErrorTimedOut);
  // One request per time-out; the environment's function is what makes a series of it.
  EXPECT_EQ(stackshots, std::vector<std::string>{"Sync client hang timed out"});
  activity("next").finish();
  clock.runUntilIdle();
  EXPECT_EQ(prompts, 1);  // a time-out without a dropout asks for a report
}

TEST_F(SchedulerTest, ATimeOutAfterALinkDropIsCode4WithoutStackshotsOrPrompt) {
  ASSERT_TRUE(scheduler->scheduleSyncSession(session("s", {"hang"}, 30)));
  clock.runUntilIdle();
  // The count goes from 5 at the start to 6 at the time-out while linkDown stays false, so a drop
  // that has already healed is still noticed.
  dropouts = 6;
  clock.advance(30);
  ASSERT_TRUE(lastRecord("hang").error);
  EXPECT_EQ(lastRecord("hang").error->code(), platform::pairedsync::PSYErrorTimedOutWithDropout);
  EXPECT_TRUE(lastRecord("hang").sawADropout);
  EXPECT_TRUE(stackshots.empty());
  EXPECT_EQ(prompts, 0);
}

TEST_F(SchedulerTest, InterruptionsAreRetriedUpToThreeTimes) {
  ASSERT_TRUE(scheduler->scheduleSyncSession(session("s", {"flaky", "gone", "after"})));
  clock.runUntilIdle();
  activity("flaky").interrupt();
  clock.runUntilIdle();
  activity("flaky").interrupt();
  clock.runUntilIdle();
  activity("flaky").finish();
  clock.runUntilIdle();
  // One first start and two restarts make 3 begins with 2 interruptions, below the limit, so the
  // activity can still succeed.
  EXPECT_EQ(activity("flaky").begins, 3);
  EXPECT_EQ(lastRecord("flaky").interruptionCount, 2u);
  EXPECT_FALSE(lastRecord("flaky").error);

  // The first two interruptions each lead to a restart. The third reaches
  // kMaximumInterruptionCount and ends the activity with an error, so it too has 3 begins.
  for (int i = 0; i < 3; ++i) {
    activity("gone").interrupt();
    clock.runUntilIdle();
  }
  EXPECT_EQ(activity("gone").begins, 3);
  ASSERT_TRUE(lastRecord("gone").error);
  EXPECT_TRUE(lastRecord("gone").error->is("com.orvek.pairedsync", 42));
  // Flaky is missing here: an interruption that leads to a restart takes no stackshots.
  EXPECT_EQ(stackshots, std::vector<std::string>{"Sync client gone interrupted"});
  EXPECT_EQ(activity("after").begins, 1);
}

TEST_F(SchedulerTest, ProgressOnlyRisesIsClampedAndIgnoresNaN) {
  ASSERT_TRUE(scheduler->scheduleSyncSession(session("s", {"a"})));
  clock.runUntilIdle();
  auto a = activities.at("a").back();
  // 0.5 is taken, 0.3 is lower and leaves 0.5, NaN is ignored, and 1.7 is cut to 1.0.
  for (float p : {0.5f, 0.3f, std::nanf(""), 1.7f}) {
    scheduler->activityDidUpdateProgress(a, p);
    clock.runUntilIdle();
    if (p == 0.5f || p == 0.3f) {
      EXPECT_EQ(scheduler->syncSession()->activityForLabel("a")->progress, 0.5f);
    }
  }
  EXPECT_EQ(scheduler->syncSession()->activityForLabel("a")->progress, 1.0f);
  // Having sent everything does not end the activity; the session is still there to be read below.
  scheduler->activityDidCompleteSending(a);
  clock.runUntilIdle();
  EXPECT_TRUE(scheduler->syncSession()->activityForLabel("a")->finishedSending);
}

// What a service has to send weighs its share of the session; said again after a restart
// within the session (only what is left), the larger figure stays.
TEST_F(SchedulerTest, WhatAnActivitySendsWeighsItsShareAndKeepsTheLargestSaid) {
  ASSERT_TRUE(scheduler->scheduleSyncSession(session("s", {"a", "b"})));
  clock.runUntilIdle();
  auto a = activities.at("a").back();
  scheduler->activityWillSend(a, 3000);
  // Half of a's 3000 is 1500; with b also weighed at 3000 the whole is 6000, which gives the 0.25
  // below.
  scheduler->activityDidUpdateProgress(a, 0.5f);
  clock.runUntilIdle();
  EXPECT_EQ(scheduler->syncSession()->activityForLabel("a")->toSend, 3000u);
  scheduler->activityWillSend(a, 1000);
  clock.runUntilIdle();
  EXPECT_EQ(scheduler->syncSession()->activityForLabel("a")->toSend, 3000u);
  // b said nothing: it weighs as a, and the session is a quarter done.
  EXPECT_DOUBLE_EQ(scheduler->syncSession()->sessionProgress(), 0.25);
}

TEST_F(SchedulerTest, CallbacksOfANonCurrentActivityChangeNothing) {
  ASSERT_TRUE(scheduler->scheduleSyncSession(session("s", {"a", "b"})));
  clock.runUntilIdle();
  activity("a").finish();
  clock.runUntilIdle();
  auto before = scheduler->syncSession();
  // The fake still holds a's callbacks, so these arrive as late answers while b is running. The
  // whole session is compared, so a change in either record would show.
  activity("a").finish(false, Error("com.example", 1));
  activity("a").interrupt();
  clock.runUntilIdle();
  EXPECT_EQ(scheduler->syncSession(), before);
  EXPECT_EQ(activity("b").begins, 1);
}

TEST_F(SchedulerTest, CancelAbortsClearsAtOnceAndWithoutSessionLeavesTheFlagAlone) {
  // Cancelling with no session still tells the observers, with a null session, and posts the local
  // notice, but leaves the stay-alive flag untouched.
  scheduler->cancelSyncSession();
  clock.runUntilIdle();
  EXPECT_EQ(recorder->events, std::vector<std::string>{"clear:null"});
  EXPECT_EQ(posts, std::vector<std::string>{"PSDSchedulerDidCancelNotification"});
  EXPECT_TRUE(relaunchCalls.empty());

  ASSERT_TRUE(scheduler->scheduleSyncSession(session("s", {"a", "b"})));
  clock.runUntilIdle();
  scheduler->cancelSyncSession();
  clock.runUntilIdle();
  EXPECT_EQ(activity("a").aborts, 1);
  // The activities still waiting are dropped with the session, so a's abort does not start b.
  EXPECT_EQ(activity("b").begins, 0);
  EXPECT_FALSE(scheduler->syncSession());
  EXPECT_EQ(relaunchCalls, std::vector<bool>{false});
  EXPECT_TRUE(scheduler->armedTimerIdentifiers().empty());
}

TEST_F(SchedulerTest, ALateClearOfOneSessionLeavesTheNextSessionAlive) {
  recorder->holdClear = true;
  ASSERT_TRUE(scheduler->scheduleSyncSession(session("one", {})));
  clock.runUntilIdle();
  ASSERT_EQ(recorder->held.size(), 1u);
  EXPECT_TRUE(relaunchCalls.empty());  // waits for the observer
  // Accepted although the clear of "one" is unanswered: the scheduler gives up a session before
  // its observers are done with it.
  ASSERT_TRUE(scheduler->scheduleSyncSession(session("two", {"a"})));
  clock.runUntilIdle();
  recorder->held[0]();
  recorder->held[0]();  // a second call is not counted again
  clock.runUntilIdle();
  // The answer for "one" arrives while "two" is running, and lowering the flag now could let the
  // daemon go in the middle of a session.
  EXPECT_TRUE(relaunchCalls.empty());
  EXPECT_EQ(scheduler->syncSession()->sessionIdentifier, "two");
}

TEST_F(SchedulerTest, ObserversThatAreGoneAreNotWaitedFor) {
  auto extra = std::make_shared<Recorder>();
  extra->holdClear = true;
  scheduler->addSchedulerObserver(extra);
  scheduler->addSchedulerObserver(extra);  // once only
  clock.runUntilIdle();
  ASSERT_TRUE(scheduler->scheduleSyncSession(session("s", {})));
  clock.runUntilIdle();
  // Start, two updates and the clear make 4 events; an observer registered twice would have heard
  // 8.
  EXPECT_EQ(extra->events.size(), 4u);
  EXPECT_TRUE(relaunchCalls.empty());
  extra->held[0]();
  clock.runUntilIdle();
  EXPECT_EQ(relaunchCalls, std::vector<bool>{false});

  // The scheduler holds observers weakly, so this one expires here and the next session's clear
  // waits only for the recorder, which answers at once.
  extra.reset();  // dropped without removing itself
  ASSERT_TRUE(scheduler->scheduleSyncSession(session("t", {})));
  clock.runUntilIdle();
  EXPECT_EQ(relaunchCalls, (std::vector<bool>{false, false}));
}

}  // namespace
}  // namespace gorvand
