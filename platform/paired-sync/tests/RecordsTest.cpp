/*
 * Checks the paired-sync records without any service or connection running. Two helpers make the
 * samples: activity() fills in one record for a label, and session() puts three of them, one ended
 * and two not started, into a migration session. The tests alter such a value, then either send it
 * through toValue and fromValue or ask it for derived facts such as progress, failure reason and
 * what changed between two sessions. The helpers build new values on every call, so tests share no
 * state, but several expected counts rest on the three activities of session().
 */
#include <gtest/gtest.h>

#include "platform/paired-sync/PairedSync.h"

namespace platform::pairedsync {
namespace {

// Sets both strings that a description must have, so a test that expects a refusal fails for its
// own reason and not for an empty name.
PSYSyncSessionActivity activity(std::string label, ActivityState state = ActivityState::NotStarted) {
  PSYSyncSessionActivity a;
  a.activityInfo.label = label;
  a.activityInfo.machServiceName = "com.example.sync." + label;
  a.activityState = state;
  return a;
}

// Changing the states here changes the results expected in ActivityWalksAndUpdates: one completed
// activity, two incomplete, and "beta" as the first of those.
PSYSyncSession session() {
  PSYSyncSession s;
  s.pairingIdentifier = "0F1E2D3C-0000-4000-8000-00000000AA01";
  s.sessionIdentifier = "5A5A5A5A-0000-4000-8000-00000000BB02";
  s.switchIndex = 7;
  s.syncSessionType = SyncSessionType::Migration;
  s.activities = {activity("alpha", ActivityState::Ended), activity("beta"), activity("gamma")};
  return s;
}

TEST(PairedSyncRecords, SessionSurvivesItsDictionaryForm) {
  PSYSyncSession s = session();
  s.activities[0].error = Error("com.orvek.pairedsync", 42);
  s.activities[1].activityInfo.timeoutSeconds = 12.5;
  s.activities[1].activityInfo.sessionTypes = std::vector<std::uint64_t>{0, 2};
  // The two counters get different values, so a dictionary form that swapped their keys would not
  // compare equal.
  s.activities[1].interruptionCount = 2;
  s.activities[1].startDropoutCount = 9;
  s.activities[1].sawADropout = true;
  s.activities[1].progress = 0.25f;
  // Larger than 32 bits can hold (4,294,967,295), so a narrowing on the way through the dictionary
  // would show.
  s.activities[2].toSend = 5'000'000'000ull;
  auto back = PSYSyncSession::fromValue(s.toValue());
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, s);
}

// Each service's share of the session's progress is its share of what the session sends; one
// that did not say what it sends weighs as the others that did on average.
TEST(PairedSyncRecords, TheSessionsProgressWeighsEachServiceByWhatItSends) {
  struct Service {
    ActivityState state;
    float progress;
    std::uint64_t toSend;
  };
  struct Case {
    const char* what;
    std::vector<Service> services;
    double expected;
  };
  const auto ended = ActivityState::Ended, running = ActivityState::Running;
  for (const Case& c : {
           // An ended activity counts as 1 whatever its progress field says. Unsaid sizes weigh
           // alike: (1 + 0.5 + 0) / 3 = 0.5. Stated sizes weigh by bytes: (100 + 0.5 * 900) / 1000
           // = 0.55. In the fourth case the unsaid one weighs (100 + 300) / 2 = 200, which gives
           // (100 + 0 + 200) / 600 = 0.5.
           Case{"none said: alike", {{ended, 0, 0}, {running, 0.5f, 0}, {running, 0, 0}}, 0.5},
           Case{"the large one half done", {{ended, 0, 100}, {running, 0.5f, 900}}, 0.55},
           Case{"the small one done, the large one not begun", {{ended, 0, 100}, {running, 0, 900}}, 0.1},
           Case{"one unsaid weighs as the mean", {{ended, 0, 100}, {running, 0, 300}, {running, 1.0f, 0}}, 0.5},
           Case{"all ended", {{ended, 0, 7}, {ended, 0, 0}}, 1.0},
       }) {
    PSYSyncSession s = session();
    s.activities.clear();
    for (const auto& service : c.services) {
      // The label comes from the current count (s0, s1, ...), which keeps the labels distinct
      // within the session.
      auto a = activity("s" + std::to_string(s.activities.size()), service.state);
      a.progress = service.progress;
      a.toSend = service.toSend;
      s.activities.push_back(a);
    }
    EXPECT_NEAR(s.sessionProgress(), c.expected, 1e-9) << c.what;
  }
}

// A session's failure reason, as it reaches a progress client in the session's dictionary
// form: a full disk anywhere in an activity's chain of errors wins over other failures.
TEST(PairedSyncRecords, TheFailureReasonComesFromTheActivitiesErrors) {
  // Takes the outer error by value, so the shared samples stay as they are. Nested calls build a
  // longer chain.
  auto under = [](Error outer, const Error& inner) {
    outer.userInfo().set(kUnderlyingErrorKey, inner.toValue());
    return outer;
  };
  const Error full = PSYErrorForCode(PSYErrorDiskFull);
  const Error own("com.example.sync", 3);
  struct Case {
    const char* name;
    std::vector<std::optional<Error>> errors;
    PSYSyncFailureReason reason;
  };
  // Each case lists three errors, one for each activity of session(), because the loop below
  // indexes them by activity. The fifth case puts the full disk two levels down and behind an
  // earlier time-out, so stopping at the first failure or at the first underlying error would give
  // the wrong reason. The last shows that the error's domain counts as well as its code.
  const std::vector<Case> cases = {
      {"no errors", {std::nullopt, std::nullopt, std::nullopt}, PSYSyncFailureReason::None},
      {"a time-out", {std::nullopt, PSYErrorForCode(PSYErrorTimedOut), std::nullopt}, PSYSyncFailureReason::Other},
      {"a full disk", {std::nullopt, std::nullopt, full}, PSYSyncFailureReason::DiskFull},
      {"a full disk under the service's error", {under(own, full), std::nullopt, std::nullopt},
       PSYSyncFailureReason::DiskFull},
      {"a time-out before a full disk", {PSYErrorForCode(PSYErrorTimedOut), under(own, under(own, full)), std::nullopt},
       PSYSyncFailureReason::DiskFull},
      {"the code in another domain", {Error("com.example.sync", PSYErrorDiskFull), std::nullopt, std::nullopt},
       PSYSyncFailureReason::Other},
  };
  for (const auto& c : cases) {
    PSYSyncSession s = session();
    for (std::size_t i = 0; i < s.activities.size(); ++i) s.activities[i].error = c.errors[i];
    auto back = PSYSyncSession::fromValue(s.toValue());
    ASSERT_TRUE(back) << c.name;
    EXPECT_EQ(back->failureReason(), c.reason) << c.name;
  }
}

// A failure is noted as a full disk only where the disk has no room: here it has.
TEST(PairedSyncRecords, AFailureWhereThereIsRoomKeepsItsOwnError) {
  const Error own = Error::withDescription("com.example.sync", 3, "could not be written");
  // The path does not exist, so the check falls back to its nearest existing folder. The test
  // therefore needs free room in the temporary directory.
  EXPECT_EQ(PSYErrorNotingDiskFull(own, {std::filesystem::temp_directory_path() / "no" / "such" / "file"}), own);
  // With no places to look at, there is nothing that could be full and the error comes back as it
  // was.
  EXPECT_EQ(PSYErrorNotingDiskFull(own, {}), own);
  EXPECT_FALSE(PSYFileSystemIsFull(std::filesystem::temp_directory_path()));
}

TEST(PairedSyncRecords, MalformedSessionsAreRefused) {
  // Copies the dictionary out while the temporary Value that owns it still exists, which is until
  // the end of this statement.
  Dictionary good = *session().toValue().asDictionary();
  // In turn: a number beyond the last session type (2), a string where a number belongs, an
  // activity that is not a dictionary, and two activities with one label, which would make lookup
  // by label ambiguous.
  std::vector<std::pair<const char*, Value>> bad = {
      {"syncSessionType", Value(5u)},
      {"syncSessionState", Value("running")},
      {"activities", Value(Array{Value(1)})},
      {"activities", Value(Array{activity("x").toValue(), activity("x").toValue()})},
  };
  for (auto& [key, value] : bad) {
    // Starts again from the good dictionary, so exactly one key is wrong in each pass.
    Dictionary d = good;
    d.set(key, value);
    EXPECT_FALSE(PSYSyncSession::fromValue(d)) << key;
  }
  EXPECT_FALSE(PSYSyncSession::fromValue(Value("not a session")));
}

TEST(PairedSyncRecords, ActivityWalksAndUpdates) {
  PSYSyncSession s = session();
  ASSERT_EQ(s.incompleteActivities().size(), 2u);
  EXPECT_EQ(s.firstIncompleteActivity()->label(), "beta");
  EXPECT_EQ(s.completedActivities().size(), 1u);

  auto running = activity("beta", ActivityState::Running);
  // The update makes a new session and leaves s alone, which is why s can serve as the original in
  // the comparison below.
  auto updated = s.syncSessionByUpdatingActivities({running});
  ASSERT_TRUE(updated);
  EXPECT_EQ(updated->activityForLabel("beta")->activityState, ActivityState::Running);
  EXPECT_FALSE(s.syncSessionByUpdatingActivities({activity("unknown")}));

  // Only "beta" differs, going from NotStarted to Running: one newly running, one changed, none
  // newly completed.
  PSYSyncSessionUpdate update{s, *updated};
  ASSERT_EQ(update.newlyRunningActivities().size(), 1u);
  EXPECT_EQ(update.changedActivities().size(), 1u);
  EXPECT_TRUE(update.newlyCompletedActivities().empty());
  EXPECT_FALSE(update.didUpdateCompleteSyncSession());
  // The activities are the same on both sides here, so completion is judged by the session's
  // state.
  PSYSyncSessionUpdate done{*updated, updated->syncSessionByUpdatingSyncSessionState(SyncSessionState::Complete)};
  EXPECT_TRUE(done.didUpdateCompleteSyncSession());
}

TEST(PairedSyncRecords, ActivityDescriptionsFromPropertyLists) {
  auto info = PSYActivityInfo::activityWithPlist(Dictionary{{"label", "alpha"},
                                                            {"machServiceName", "com.example.sync.alpha"},
                                                            {"timeoutSeconds", 30},
                                                            {"sessionTypes", Array{Value(1)}}});
  ASSERT_TRUE(info);
  // An integer in the property list is accepted for the time-out and read as a double.
  EXPECT_EQ(info->timeoutSeconds, 30.0);
  EXPECT_EQ(info->sessionTypes, std::vector<std::uint64_t>{1});
  EXPECT_FALSE(info->sessionTypes->empty());
  // Refused in turn: a missing service name, an empty label, and a value that is not a dictionary.
  EXPECT_FALSE(PSYActivityInfo::activityWithPlist(Dictionary{{"label", "alpha"}}));
  EXPECT_FALSE(PSYActivityInfo::activityWithPlist(Dictionary{{"label", ""}, {"machServiceName", "x"}}));
  EXPECT_FALSE(PSYActivityInfo::activityWithPlist(Value(3)));
}

}  // namespace
}  // namespace platform::pairedsync
