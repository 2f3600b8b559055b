// health-service as its clients reach it: on a private bus, started by the bus on first
// use (or by the test, to kill it), with the health tool as a second writer.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <limits>
#include <mutex>
#include <thread>

#include "platform/appcatalog/LSApplicationCatalog.h"
#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"
#include "platform/base/UserDefaults.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/health/SMHealthService.h"
#include "platform/health/SMHealthStore.h"
#include "platform/health/SMMedicalIDData.h"
#include "platform/health/service/HDServer.h"
#include "platform/health/tests/StoreDamage.h"
#include "platform/ipc/testing/PrivateBus.h"
#include "platform/testing/ChildProcess.h"

using namespace platform;
using namespace platform::health;

namespace {

// Waits (real time: the other side is another process) until `done` holds.
class Waiter {
 public:
  // Runs `change` while holding the mutex that `wait` holds when it evaluates its condition, so a
  // waiting test sees a callback's counters and lists change together, not half done. `change`
  // must not call `notify` or `wait` on the same object: the mutex is not recursive and the thread
  // would block on itself.
  void notify(std::function<void()> change) {
    std::lock_guard lock(mutex_);
    change();
    changed_.notify_all();
  }
  // Gives the last value of `done`: true once it holds, false when 60 seconds pass without it.
  // `wait_for` tests the condition before it sleeps, so a callback that came before this call is
  // not missed. `done` runs under the mutex and should only read what `notify` changes.
  bool wait(const std::function<bool()>& done) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(60), done);
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
};

// The tool's output comes back with its final newline, and the tests count on that: a printed UUID
// is 36 characters and reads here as 37, so callers check for 37 and cut with `substr(0, 36)`.
std::string run(const std::string& command) { return platform::testing::commandOutput(command); }

// A device setting of health-service. Its faults ("<Kind>Error", ...) are read as it
// starts: a running one is ended, and the next request starts it with them.
void setting(const std::string& key, Value value, bool fault = true) {
  // Stored in the service's own defaults domain, not the test's. A failed ASSERT in a helper
  // leaves only the helper, so a test calling it goes on and shows the failure at its end as well.
  ASSERT_TRUE(UserDefaults::shared().setAppValue(key, std::move(value), kSMHealthServiceName).ok());
  // With `fault` false the value is written and a running service is left alone. That serves
  // values that need no restart, and lets a test write several settings before it ends the service
  // itself, so that the next start finds them all.
  if (fault) {
    ASSERT_TRUE(platform::ipc::testing::stopServiceOwning(kSMHealthServiceName));
  }
}

// Builds `n` heart rates one minute apart, each starting and ending at the same moment, with
// values that go from 60 to 99 and begin again. For n = 3 and from = 1000 that is 60 at 1000, 61
// at 1060 and 62 at 1120. Tests work out dates and spans from this spacing, so a change to it
// changes what they expect.
std::vector<SMSample> heartBatch(int n, double from) {
  std::vector<SMSample> out;
  for (int i = 0; i < n; ++i) out.push_back(SMSample::quantity("HeartRate", 60 + i % 40, "count/min", from + i * 60, from + i * 60));
  return out;
}

class HealthServiceTest : public platform::ipc::testing::PrivateBusTest {};

TEST_F(HealthServiceTest, WritesOfAnotherProcessReachAnchoredAndDateRangeQueriesByPush) {
  auto store = SMHealthStore::create();
  Waiter w;
  // Two counters, because the first answer and the later pushes come through different handlers.
  // The test can then say which of the two a sample arrived by, though both add to the same list.
  int results = 0, updates = 0;
  std::vector<SMSample> added;
  std::vector<Uuid> deleted;
  auto query = std::make_shared<SMAnchoredObjectQuery>(
      "HeartRate", SMPredicate{}, 0, 0,
      [&](SMAnchoredObjectQuery&, std::vector<SMSample> a, std::vector<Uuid>, std::int64_t, std::optional<Error> e) {
        w.notify([&] {
          EXPECT_FALSE(e) << e->description();
          ++results;
          added.insert(added.end(), a.begin(), a.end());
        });
      });
  query->setUpdateHandler([&](SMAnchoredObjectQuery&, std::vector<SMSample> a, std::vector<Uuid> d, std::int64_t,
                              std::optional<Error>) {
    w.notify([&] {
      ++updates;
      added.insert(added.end(), a.begin(), a.end());
      deleted.insert(deleted.end(), d.begin(), d.end());
    });
  });
  std::map<std::string, SMDateRange> ranges;
  // The map is replaced whole at each answer, not merged. Merging would keep a type whose last
  // sample was deleted, and the wait for `ranges.empty()` below would never end well.
  auto rangeQuery = std::make_shared<SMDateRangeQuery>(
      [&](SMDateRangeQuery&, std::map<std::string, SMDateRange> r, std::optional<Error>) { w.notify([&] { ranges = r; }); });
  store->executeQuery(query);
  store->executeQuery(rangeQuery);
  // The first answer has to be in before the tool writes. A sample written earlier could come in
  // that first answer instead of as an update, and the wait for `updates == 1` would run out.
  ASSERT_TRUE(w.wait([&] { return results == 1; }));
  EXPECT_TRUE(added.empty());

  const std::string tool = HEALTH_TOOL_PATH;
  const std::string uuid = run(tool + " add HeartRate 71 count/min --start 1800000000");
  ASSERT_EQ(uuid.size(), 37u) << uuid;
  // The two queries are told of the same write separately and in no order the test may rely on, so
  // the wait asks for both before either is looked at.
  ASSERT_TRUE(w.wait([&] { return updates == 1 && ranges.count("HeartRate"); }));
  ASSERT_EQ(added.size(), 1u);
  EXPECT_EQ(added[0].uuid.string(), uuid.substr(0, 36));
  // The source is not on the command line: the stored sample carries the identity of the process
  // that wrote it, which is the tool's and not this test's.
  EXPECT_EQ(added[0].source, "com.orvek.health-tool");
  EXPECT_DOUBLE_EQ(ranges["HeartRate"].startDate, 1800000000);

  EXPECT_EQ(run(tool + " delete " + uuid.substr(0, 36)), "deleted 1\n");
  // The deleted sample was the only one in the store, so the type leaves the date ranges
  // altogether instead of staying with an empty range.
  ASSERT_TRUE(w.wait([&] { return updates == 2 && ranges.empty(); }));
  ASSERT_EQ(deleted.size(), 1u);
  EXPECT_EQ(deleted[0], added[0].uuid);

  // A stopped query hears nothing more.
  store->stopQuery(query);
  run(tool + " add HeartRate 72 count/min --start 1800000100");
  // Silence cannot be waited for, so the date-range query, which is still running, serves as the
  // witness. Once it has heard of the new sample the write has been announced, and an `updates`
  // still at 2 then means the stopped query was passed over.
  ASSERT_TRUE(w.wait([&] { return ranges.count("HeartRate") == 1; }));
  EXPECT_EQ(updates, 2);
}

// What a change notice says of each kind of write: the types it changed among those
// observed, and the span of the samples' dates where the write knows it.
TEST_F(HealthServiceTest, ChangeNoticesSayTheTypesAndTheSpanOfWhatWasSavedOrDeleted) {
  auto store = SMHealthStore::create();
  Waiter w;
  struct Notice {
    std::vector<std::string> types;
    std::optional<SMDateRange> span;
  };
  std::vector<Notice> notices;
  auto query = std::make_shared<SMObserverQuery>(
      std::vector<std::string>{"HeartRate", "StepCount"},
      [&](SMObserverQuery&, const std::vector<std::string>& types, const std::optional<SMDateRange>& span) {
        w.notify([&] { notices.push_back({types, span}); });
      });
  store->executeQuery(query);
  // A query run after it has its observation asked for first, on the same line.
  bool listed = false;
  // Acts as a barrier: its answer shows that the observation sent before it has been taken in.
  // Without it the first save could run before anything is observed, and `write` below would wait
  // 60 seconds for a notice that never comes. What the query finds does not matter, hence the
  // limit of 1.
  store->executeQuery(std::make_shared<SMSampleQuery>(
      "HeartRate", SMPredicate{}, 1, SMSampleQuery::StartAscending,
      [&](SMSampleQuery&, std::vector<SMSample>, std::optional<Error>) { w.notify([&] { listed = true; }); }));
  ASSERT_TRUE(w.wait([&] { return listed; }));
  // Rounds the present down to midnight UTC. For example 1,800,000,000 / 86,400 is 20,833.3, which
  // floors to day 20,833 and gives 1,799,971,200.
  const double from = std::floor(Date::now().unixTime() / 86400) * 86400;
  // The heart rates fall at `from` + 3600, + 3660 and + 3720. With steps from + 600 to + 900 and
  // the body mass at `from` itself, the batch runs from `from` to `from` + 3720, which is the span
  // expected below.
  std::vector<SMSample> batch = heartBatch(3, from + 3600);
  batch.push_back(SMSample::quantity("StepCount", 40, "count", from + 600, from + 900));
  batch.push_back(SMSample::quantity("BodyMass", 70, "kg", from, from));
  // Runs one write and hands back the one notice it brings. The count is taken before the call,
  // because the notice may arrive before the call returns. If none comes, an empty `Notice` is
  // returned, so that the comparisons after it fail instead of `back()` being read from an empty
  // list.
  auto write = [&](auto call) {
    const std::size_t before = notices.size();
    call();
    EXPECT_TRUE(w.wait([&] { return notices.size() == before + 1; }));
    return notices.size() == before + 1 ? notices.back() : Notice{};
  };
  // BodyMass is missing from the types told, since the query does not observe it, yet its date
  // still sets the start of the span. The span describes the batch as written, not the part of it
  // an observer asked about.
  auto saved = write([&] { ASSERT_TRUE(store->client().call(SMHealthServiceInterface::kSaveSamples, batch).ok()); });
  EXPECT_EQ(saved.types, (std::vector<std::string>{"HeartRate", "StepCount"})) << "an unobserved type is not told";
  // The span is the whole batch's, from its earliest start to its latest end.
  EXPECT_EQ(saved.span, (SMDateRange{from, from + 3600 + 120}));
  // `batch[1]` is the second heart rate, at `from` + 3600 + 60. A deletion by UUID finds the
  // sample it removes, so its notice can give that one moment as both ends of the span.
  auto deleted = write([&] {
    ASSERT_EQ(*store->client().call(SMHealthServiceInterface::kDeleteSamples, std::vector<Uuid>{batch[1].uuid}), 1);
  });
  EXPECT_EQ(deleted.types, std::vector<std::string>{"HeartRate"});
  EXPECT_EQ(deleted.span, (SMDateRange{from + 3660, from + 3660}));
  // The empty predicate matches every StepCount sample, and the batch held one, so the count is 1.
  // The two heart rates left are of another type and must not show up in the notice.
  auto byPredicate = write([&] {
    ASSERT_EQ(*store->client().call(SMHealthServiceInterface::kDeleteSamplesOfTypes, std::vector<std::string>{"StepCount"},
                                    SMPredicate{}),
              1);
  });
  EXPECT_EQ(byPredicate.types, std::vector<std::string>{"StepCount"});
  EXPECT_FALSE(byPredicate.span) << "a deletion by predicate names no span: anything of the type may have changed";
  store->stopQuery(query);
}

TEST_F(HealthServiceTest, AKilledServiceKeepsAllOrNoneOfABatchAndQueriesResumeFromTheirAnchors) {
  if (!files::testing::killPointsAvailable()) GTEST_SKIP() << "no kill points in this build";
  // The service stops itself (SIGKILL) inside the write, after half the batch; the one the
  // bus starts next runs on.
  ::setenv(files::testing::kKillPointVariable, "health-service:save:5000", 1);
  platform::testing::ChildProcess service;
  // The child takes the environment as it is at this moment. The result is kept and asserted only
  // after the variable is gone, so that a failed start does not leave the kill point set for
  // processes started later in this run.
  const bool started = service.start({HEALTH_SERVICE_PATH});
  ::unsetenv(files::testing::kKillPointVariable);
  ASSERT_TRUE(started);
  auto store = SMHealthStore::create();
  Waiter w;
  int results = 0, updates = 0;
  // Sums the samples heard through both handlers. It is the measure of "all or none": 0 after the
  // killed write and exactly 10000 after the one that goes through, where a half-kept batch would
  // show as some 5000.
  std::size_t total = 0;
  auto query = std::make_shared<SMAnchoredObjectQuery>(
      "HeartRate", SMPredicate{}, 0, 0,
      [&](SMAnchoredObjectQuery&, std::vector<SMSample> a, std::vector<Uuid>, std::int64_t, std::optional<Error>) {
        w.notify([&] {
          ++results;
          total += a.size();
        });
      });
  query->setUpdateHandler([&](SMAnchoredObjectQuery&, std::vector<SMSample> a, std::vector<Uuid>, std::int64_t,
                              std::optional<Error> e) {
    w.notify([&] {
      // Only answers without an error count as updates, so an error told while the service is away
      // cannot be taken for the query having run again.
      if (!e) ++updates;
      total += a.size();
    });
  });
  store->executeQuery(query);
  // The query must have its first answer, and so an anchor, before the service dies. Otherwise
  // what comes after the restart would be that first answer and not a resumption.
  ASSERT_TRUE(w.wait([&] { return results == 1; }));

  std::optional<Error> saveError;
  bool saved = false;
  store->saveSamples(heartBatch(10000, 1'800'000'000), [&](std::optional<Error> e) {
    w.notify([&] {
      saved = true;
      saveError = e;
    });
  });
  ASSERT_TRUE(w.wait([&] { return saved; }));
  // The save is told the failure when its service dies in the middle of it. It is not sent again
  // on the caller's behalf, which is why the test saves a second time below.
  ASSERT_TRUE(saveError.has_value());
  EXPECT_EQ(service.wait(), -1);  // killed, not ended

  // The bus starts it again; the query runs once from its anchor and finds nothing.
  ASSERT_TRUE(w.wait([&] { return updates == 1; }));
  EXPECT_EQ(total, 0u);
  // A second view of the same fact through a fresh process: the query could have missed samples
  // that were in fact stored, a plain listing would show them. Only the first 200 characters are
  // printed on failure, as half a batch would be thousands of lines.
  auto listed = run(std::string(HEALTH_TOOL_PATH) + " list HeartRate");
  EXPECT_TRUE(listed.empty()) << listed.substr(0, 200);

  // Must go back to false first, or the wait below could pass on the outcome of the first save.
  // `saveError` needs no reset, because the callback overwrites it, with nothing when the save
  // succeeds.
  saved = false;
  store->saveSamples(heartBatch(10000, 1'800'000'000), [&](std::optional<Error> e) {
    w.notify([&] {
      saved = true;
      saveError = e;
    });
  });
  // The whole batch is expected as one further update, so the count goes from 1 to 2. Both
  // conditions are needed: the save's own answer and the push to the query may arrive in either
  // order.
  ASSERT_TRUE(w.wait([&] { return saved && updates == 2; }));
  EXPECT_FALSE(saveError.has_value());
  EXPECT_EQ(total, 10000u);
}

// What a long-running anchored query of heart rates heard: its answers (the first one's
// and its updates) without an error, the errors, and the samples added.
struct HeardQuery {
  int answers = 0;
  std::vector<Error> errors;
  std::vector<SMSample> added;
  bool heard(const std::string& uuid) const {
    // Looks by UUID, not by count, because a query that runs again after a restart can answer more
    // often than the test can foresee. It reads `added` without a lock of its own, so a test whose
    // query is still live calls it inside `Waiter::wait`.
    return std::any_of(added.begin(), added.end(), [&](const SMSample& s) { return s.uuid.string() == uuid; });
  }
};

std::shared_ptr<SMAnchoredObjectQuery> heartRateQuery(Waiter& w, HeardQuery& heard) {
  // One handler serves the first answer and the updates, so `answers` counts both alike. It holds
  // `w` and `heard` by reference: both must outlive the last callback of the query.
  auto record = [&w, &heard](SMAnchoredObjectQuery&, std::vector<SMSample> a, std::vector<Uuid>, std::int64_t,
                             std::optional<Error> e) {
    w.notify([&] {
      // An answer that carries an error is recorded as that and nothing else: it neither raises
      // `answers` nor adds samples. Tests can therefore wait on `answers` as a count of successes.
      if (e) return heard.errors.push_back(*e);
      ++heard.answers;
      heard.added.insert(heard.added.end(), a.begin(), a.end());
    });
  };
  auto query = std::make_shared<SMAnchoredObjectQuery>("HeartRate", SMPredicate{}, 0, 0, record);
  query->setUpdateHandler(record);
  return query;
}

// Waits until a process owns health-service's name again (the bus starts it on a request).
void awaitServiceOwner() {
  // Looks every 50 ms up to 1200 times, about 60 seconds, the same patience as `Waiter`. It only
  // watches and sends the service no request, so it does not itself cause the start it is waiting
  // for.
  for (int i = 0; i < 1200 && platform::ipc::testing::busNameOwner(kSMHealthServiceName) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_NE(platform::ipc::testing::busNameOwner(kSMHealthServiceName), 0);
}

// health-service ends again while the store is re-running its queries after it ended once
// (the service in between holds the re-runs unanswered): the live queries tell no error of
// it, run again once a service stays and hear what is written next; one stopped meanwhile
// is never run again.
TEST_F(HealthServiceTest, LiveQueriesRunAgainUntoldAfterTheServiceEndsTwiceInARow) {
  auto store = SMHealthStore::create();
  Waiter w;
  HeardQuery live, stopped;
  auto query = heartRateQuery(w, live);
  auto stoppedQuery = heartRateQuery(w, stopped);
  int ranges = 0;
  std::vector<Error> rangeErrors;
  std::map<std::string, SMDateRange> lastRanges;
  auto rangeQuery = std::make_shared<SMDateRangeQuery>(
      [&](SMDateRangeQuery&, std::map<std::string, SMDateRange> r, std::optional<Error> e) {
        w.notify([&] {
          if (e) return rangeErrors.push_back(*e);
          ++ranges;
          lastRanges = std::move(r);
        });
      });
  // The three run through their common base type. The anchored pair are alike, so a difference
  // between them at the end can only come from one having been stopped.
  for (const auto& q : std::vector<std::shared_ptr<SMQuery>>{query, stoppedQuery, rangeQuery}) store->executeQuery(q);
  // All three need their first answer from a service that works. After this point any rise in the
  // counts comes from a re-run or a push.
  ASSERT_TRUE(w.wait([&] { return live.answers == 1 && stopped.answers == 1 && ranges == 1; }));

  // The service the store's re-runs start next answers none of them.
  setting("AnchoredSilent", Value(true), false);
  setting("DateRangeSilent", Value(true), false);
  // Ended once, after both silent settings were written with `fault` false. Had the first call
  // ended the service, it could have come back with one setting and not the other, and one kind of
  // query would have been answered.
  ASSERT_TRUE(platform::ipc::testing::stopServiceOwning(kSMHealthServiceName));
  // Nothing in the test makes a request here, so a new owner of the name means the store's own
  // re-runs started it. The second ending has to strike that service; sent too soon it would find
  // nobody to end.
  awaitServiceOwner();
  // Stopped while its re-run is still out and unanswered, which is the difficult moment: the next
  // restart must not bring it back from the list of queries to run again.
  store->stopQuery(stoppedQuery);
  // Both silences are lifted before the service is ended, so the third one answers. Again the
  // service is left running between the two writes, and one stop follows them.
  setting("AnchoredSilent", Value(), false);
  setting("DateRangeSilent", Value(), false);
  ASSERT_TRUE(platform::ipc::testing::stopServiceOwning(kSMHealthServiceName));

  // At least 2, not exactly 2: the test fixes how often the service ends, not how many answers the
  // re-runs and pushes add up to.
  ASSERT_TRUE(w.wait([&] { return live.answers >= 2 && ranges >= 2; }));
  const std::string uuid = run(std::string(HEALTH_TOOL_PATH) + " add HeartRate 64 count/min --start 1800000200");
  ASSERT_EQ(uuid.size(), 37u) << uuid;
  // New data is the real proof that the queries live. An answer count alone could rise from a
  // re-run that was not followed by any further push, so the wait is for this very sample and for
  // its type in the ranges.
  ASSERT_TRUE(w.wait([&] { return live.heard(uuid.substr(0, 36)) && lastRanges.count("HeartRate"); }));
  // Errors are gathered during the test and reported here, each with its text, so that a failure
  // says what the caller was told and not just that something was.
  for (const Error& e : live.errors) ADD_FAILURE() << "told the anchored query: " << e.description();
  for (const Error& e : rangeErrors) ADD_FAILURE() << "told the date-range query: " << e.description();
  // Still the one answer from before the first restart: neither a re-run nor the sample just
  // written reached the stopped query.
  EXPECT_EQ(stopped.answers, 1);
  EXPECT_TRUE(stopped.errors.empty());
}

// A live query whose re-run after a restart the service refuses for a reason of its own
// tells that error, and runs on once the service serves it again.
TEST_F(HealthServiceTest, ALiveQueryRefusedAfterARestartTellsTheRefusalAndRunsOnOnceServed) {
  auto store = SMHealthStore::create();
  Waiter w;
  HeardQuery live;
  auto query = heartRateQuery(w, live);
  store->executeQuery(query);
  ASSERT_TRUE(w.wait([&] { return live.answers == 1; }));

  // Writes the setting and ends the running service, so the live query's re-run is the request
  // that meets the refusal. The test asks for nothing itself.
  setting("AnchoredError", Value("The heart rates are resting"));
  ASSERT_TRUE(w.wait([&] { return !live.errors.empty(); }));
  EXPECT_EQ(live.errors.front().code(), kSMHealthErrorConfigured) << live.errors.front().description();
  // The refusal is told as an error only, not also as an empty answer, which a caller could read
  // as "no new samples".
  EXPECT_EQ(live.answers, 1);

  // Clearing the setting ends the service again, since its faults are read at its start. The
  // sample added next must reach the query without the test running it a second time.
  setting("AnchoredError", Value());
  const std::string uuid = run(std::string(HEALTH_TOOL_PATH) + " add HeartRate 66 count/min --start 1800000300");
  ASSERT_EQ(uuid.size(), 37u) << uuid;
  ASSERT_TRUE(w.wait([&] { return live.heard(uuid.substr(0, 36)); }));
}

// A list longer than a page comes in pages; read whole it is the list one call answers,
// in every sort order, with many samples sharing a date (ties go by anchor), with a limit
// past a page, and with a predicate.
TEST_F(HealthServiceTest, ALongListReadInPagesIsTheListOneCallAnswersInEverySortOrder) {
  using I = SMHealthServiceInterface;
  auto store = SMHealthStore::create();
  const double from = platform::Date::now().unixTime() - 86400;
  std::vector<SMSample> samples;
  // Ten start times shared by 250 samples each, with lengths of 0 to 12 minutes, so starts and
  // ends both tie often but in different patterns. For i = 23 the start is 3 minutes after `from`,
  // the length is 161 mod 13 = 5 minutes and the value 62. Ties that straddle a page break are
  // where a sample could be lost or given twice.
  for (int i = 0; i < 2500; ++i)
    samples.push_back(SMSample::quantity("HeartRate", 60 + i % 7, "count/min", from + (i % 10) * 60, from + (i % 10) * 60 + ((i * 7) % 13) * 60));
  ASSERT_TRUE(store->client().call(I::kSaveSamples, encodeSamples(samples)).ok());
  // Reads the list the way clients do, through a query, and reduces it to UUIDs in the order
  // received. The waiter and the result are local to each call, so one round cannot be satisfied
  // by the answer of another.
  auto paged = [&](SMSampleQuery::Sort sort, std::int64_t limit, SMPredicate predicate) {
    Waiter w;
    std::optional<std::vector<SMSample>> got;
    auto query = std::make_shared<SMSampleQuery>("HeartRate", predicate, limit, sort,
                                                 [&](SMSampleQuery&, std::vector<SMSample> found, std::optional<Error> e) {
                                                   w.notify([&] {
                                                     EXPECT_FALSE(e) << e->description();
                                                     got = std::move(found);
                                                   });
                                                 });
    store->executeQuery(query);
    EXPECT_TRUE(w.wait([&] { return got.has_value(); }));
    std::vector<Uuid> out;
    if (got)
      for (const SMSample& sample : *got) out.push_back(sample.uuid);
    return out;
  };
  // Asks the service once for the entire list, as the yardstick for `paged`. A failed call gives
  // an empty list, so it shows up as a mismatch against the pages, whose full length is checked
  // separately.
  auto whole = [&](SMSampleQuery::Sort sort, std::int64_t limit, SMPredicate predicate) {
    auto answer = store->client().call(I::kSamples, std::string("HeartRate"), predicate.toDictionary(), limit,
                                       static_cast<std::int64_t>(sort));
    std::vector<Uuid> out;
    if (!answer.ok()) return out;
    for (const SMSample& sample : *answer) out.push_back(sample.uuid);
    return out;
  };
  const SMPredicate some = SMPredicate::between(from + 120, from + 420);
  for (auto sort : {SMSampleQuery::StartAscending, SMSampleQuery::StartDescending, SMSampleQuery::EndDescending,
                    SMSampleQuery::AnchorAscending}) {
    // Adds the number of the sort order to failure messages, as the same five checks run for each
    // of the four.
    SCOPED_TRACE(static_cast<int>(sort));
    EXPECT_EQ(paged(sort, 0, {}).size(), 2500u);
    // Compares UUIDs in sequence, so a wrong order among samples of one date fails as surely as a
    // missing one. The size check before it keeps two empty lists from passing as equal.
    EXPECT_EQ(paged(sort, 0, {}), whole(sort, 0, {}));
    EXPECT_EQ(paged(sort, 1500, {}), whole(sort, 1500, {}));
    EXPECT_EQ(paged(sort, 2000, {}).size(), 2000u);
    EXPECT_EQ(paged(sort, 0, some), whole(sort, 0, some));
  }
  // A page from a date that is no number is refused.
  EXPECT_FALSE(store->client()
                   .call(I::kSamplesAfter, std::string("HeartRate"), Dictionary{}, std::int64_t{10}, std::int64_t{0},
                         std::nan(""), std::int64_t{1})
                   .ok());
}

TEST_F(HealthServiceTest, DeviceSettingsMakeAnOperationFailAndBadRecordsOrPredicatesAreRefused) {
  auto store = SMHealthStore::create();
  setting("SaveError", Value("The store is full"));
  // One sound sample, so the only thing that can refuse it is the setting. The text of the setting
  // has to come through to the caller inside the error's description.
  auto r = store->client().call(SMHealthServiceInterface::kSaveSamples, encodeSamples(heartBatch(1, 1)));
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().description().find("The store is full"), std::string::npos);
  setting("SaveError", Value());
  // A record that does not read is refused whole.
  Dictionary bad = heartBatch(1, 1)[0].toDictionary();
  // The record starts at 1, so an end of -5 lies before its own start. The rest of the record is
  // left as a sound one has it.
  bad.set("endDate", Value(-5.0));
  // The sound record comes first on purpose. A service that stored records as it read them would
  // have kept it before reaching the bad one, and the empty list below shows that it did not.
  auto records = plist::encode(Value(Array{Value(heartBatch(1, 1)[0].toDictionary()), Value(bad)}), plist::Format::Binary);
  auto refused = store->client().call(SMHealthServiceInterface::kSaveSamples, *records);
  ASSERT_FALSE(refused.ok());
  auto none = store->client().call(SMHealthServiceInterface::kSamples, std::string("HeartRate"), Dictionary{},
                                   std::int64_t{0}, std::int64_t{0});
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
  // A predicate key the store does not know is an error, not a wider answer.
  auto unknown = store->client().call(SMHealthServiceInterface::kSamples, std::string("HeartRate"),
                                      Dictionary{{"sql", Value("1=1")}}, std::int64_t{0}, std::int64_t{0});
  EXPECT_FALSE(unknown.ok());

}

// Nothing here syncs health data with a wrist device: a pull asked for before an unpair is
// refused with its own reason, never answered as done.
TEST_F(HealthServiceTest, APullSyncWithTheWatchIsRefusedAsNotExisting) {
  auto store = SMHealthStore::create();
  auto pulled = store->client().call(SMHealthServiceInterface::kForceSyncWithPairedDevice);
  ASSERT_FALSE(pulled.ok());
  EXPECT_EQ(pulled.error().domain(), kSMHealthErrorDomain);
  EXPECT_EQ(pulled.error().code(), kSMHealthErrorNoDeviceSync);
  // The service keeps serving after the refusal.
  EXPECT_TRUE(store->client().call(SMHealthServiceInterface::kDateRanges).ok());
}

TEST_F(HealthServiceTest, ActivitySummariesFollowGoalsAndSamplesByPushAndRefuseBadRangesAndZones) {
  auto store = SMHealthStore::create();
  using I = SMHealthServiceInterface;
  // A day counted from 1 January 1970. Day 20833 begins at 1,799,971,200 in UTC, so the goal set
  // below at 1,799,900,000 falls on the day before, and the energy added at 1,799,990,000 on this
  // day.
  const std::int64_t today = 20833;
  // The goal the set-up kept stands until the first move-goal sample.
  setting("MoveGoal", Value(300.0), false);
  Waiter w;
  std::vector<std::vector<SMActivitySummary>> answers;
  // Takes the first answer and the pushes alike, and keeps each one whole. The checks look at
  // `answers.back().back()`, the last day of the latest answer. Any error fails the test, which is
  // why the query is stopped before a setting makes summaries fail.
  auto deliver = [&](SMActivitySummaryQuery&, std::vector<SMActivitySummary> days, std::optional<Error> e) {
    w.notify([&] {
      EXPECT_FALSE(e) << e->description();
      answers.push_back(std::move(days));
    });
  };
  auto query = std::make_shared<SMActivitySummaryQuery>(today - 1, today, "UTC", deliver);
  query->setUpdateHandler(deliver);
  store->executeQuery(query);
  ASSERT_TRUE(w.wait([&] { return answers.size() == 1; }));
  ASSERT_EQ(answers[0].size(), 1u);
  EXPECT_DOUBLE_EQ(answers[0][0].activeEnergyGoal, 300);
  // Another process sets a goal and adds energy: the query answers again by push.
  const std::string tool = HEALTH_TOOL_PATH;
  // The tool's exit status is what `std::system` reports, 0 for success. The goal dates from the
  // day before `today` and is still the one in force on it, in place of the 300 from the setting.
  EXPECT_EQ(std::system((tool + " goal 450 --start 1799900000 >/dev/null").c_str()), 0);
  ASSERT_TRUE(w.wait([&] { return answers.size() >= 2 && answers.back().back().activeEnergyGoal == 450; }));
  EXPECT_EQ(std::system((tool + " add ActiveEnergyBurned 90 kcal --start 1799990000 >/dev/null").c_str()), 0);
  // A push may arrive for reasons other than this sample, so the wait is for the value itself and
  // not for a number of answers.
  ASSERT_TRUE(w.wait([&] { return !answers.empty() && answers.back().back().activeEnergy == 90; }));
  // 90 kcal burned against a goal of 450 is 90 / 450 = 0.2.
  EXPECT_DOUBLE_EQ(answers.back().back().moveFraction(), 0.2);
  // A goal that is not a positive number is refused by the tool and changes nothing.
  EXPECT_NE(std::system((tool + " goal nan 2>/dev/null").c_str()), 0);
  EXPECT_NE(std::system((tool + " goal -40 2>/dev/null").c_str()), 0);
  // Has to come before `SummaryError` is set: that restarts the service, and a query still live
  // would run again, be refused and fail the test in `deliver`.
  store->stopQuery(query);
  struct Case {
    std::int64_t first, last;
    const char* zone;
  };
  // In turn: a range whose last day precedes its first, a range of 100,001 days, a zone that does
  // not exist and a zone without a name. The service answers each with an invalid-argument error
  // instead of an empty list, which would look like days without activity.
  for (const Case& c : {Case{today, today - 1, "UTC"}, Case{0, 100000, "UTC"}, Case{today, today, "Nowhere/Atlantis"},
                        Case{today, today, ""}}) {
    auto r = store->client().call(I::kActivitySummaries, c.first, c.last, std::string(c.zone));
    ASSERT_FALSE(r.ok()) << c.first << ".." << c.last << " " << c.zone;
    EXPECT_EQ(r.error().code(), kSMHealthErrorInvalidArgument);
  }
  setting("SummaryError", Value("The rings are away"));
  auto failed = store->client().call(I::kActivitySummaries, today, today, std::string("UTC"));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().code(), kSMHealthErrorConfigured);
  setting("SummaryError", Value());
  // Removed too, so that the goal does not outlast the test in the settings. No restart is needed,
  // as nothing more is asked here.
  setting("MoveGoal", Value(), false);
}

// Waits until the bus has dealt with the ended process's connection, so that the next
// service started owns the name.
void awaitGoneFromBus(pid_t pid) {
  // The process can have exited while the bus still holds its connection, and with it perhaps the
  // name. The loop looks every 50 ms for about 60 seconds.
  for (int i = 0; i < 1200 && platform::ipc::testing::busHasConnectionOf(pid); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_FALSE(platform::ipc::testing::busHasConnectionOf(pid));
}

// A damaged store, however damaged, is set aside once with its reason, which the health
// app is told once; the fresh store keeps what is written after it, across a restart.
// Writes no sound store takes, each refused with its reason before anything is stored.
TEST_F(HealthServiceTest, HostileWritesAreRefusedWithTheirReasonAndTheStoreIsUnchanged) {
  auto store = SMHealthStore::create();
  using I = SMHealthServiceInterface;
  // One sound sample goes in first, so that "unchanged" is measured against a store with something
  // in it: a list that is not empty and an anchor above 0.
  const SMSample kept = heartBatch(1, 1'800'000'000)[0];
  ASSERT_TRUE(store->client().call(I::kSaveSamples, encodeSamples({kept})).ok());
  const std::string tool = HEALTH_TOOL_PATH;
  const std::string before = run(tool + " list");
  // Reads the anchor out of the third part of an anchored answer. A failed call gives -1, which
  // can never match the starting value, since that one is asserted to be above 0.
  auto anchorNow = [&] {
    auto a = store->client().call(I::kAnchoredSamples, std::string("HeartRate"), Dictionary{}, std::int64_t{-1}, std::int64_t{0});
    return a.ok() ? std::get<2>(*a) : -1;
  };
  const std::int64_t anchor = anchorNow();
  ASSERT_GT(anchor, 0);

  auto heart = [](double value, double start) { return SMSample::quantity("HeartRate", value, "count/min", start, start); };
  // Builds the sample field by field so that the document may hold any bytes, including ones that
  // are no document. The type, kind and dates are in order, which leaves the content as the only
  // ground for a refusal.
  auto document = [](std::string bytes) {
    SMSample d;
    d.uuid = Uuid::random();
    d.type = kSMClinicalDocumentType;
    d.kind = SMSampleKind::Document;
    d.startDate = d.endDate = 1'800'000'000;
    d.document = Data(bytes.begin(), bytes.end());
    return d;
  };
  // The opposite mismatch: the type is the document's, but the sample is a quantity and carries no
  // document.
  SMSample quantityDocument = heart(1, 1'800'000'000);
  quantityDocument.type = kSMClinicalDocumentType;
  // Each case pairs a batch with a fragment of the reason expected for it, so that a refusal on
  // some other ground does not pass. Where value and date are both wrong, as with -1 at -1e18 s,
  // the date is the reason given. NaN and infinity fail as records that do not read, while 1e308
  // reads and fails on what the type can hold.
  const struct {
    const char* name;
    std::vector<SMSample> batch;
    const char* reason;
  } cases[] = {
      {"a type the store does not know", {SMSample::quantity("Glimmerance", 3, "count", 1e9, 1e9)}, "keeps no type"},
      {"a type name of 1 MiB", {SMSample::quantity(std::string(1 << 20, 'H'), 3, "count", 1e9, 1e9)}, "keeps no type"},
      {"a heart rate of 1e308", {heart(1e308, 1'800'000'000)}, "can hold"},
      {"a start of 1e300 s", {heart(70, 1e300)}, "outside the years 1 to 9999"},
      {"-1 at -1e18 s", {heart(-1, -1e18)}, "outside the years 1 to 9999"},
      {"a negative step count", {SMSample::quantity("StepCount", -5, "count", 1e9, 1e9)}, "can hold"},
      {"a date before the year 1", {heart(70, -62135596801.0)}, "outside the years 1 to 9999"},
      {"a date in the year 10000", {heart(70, 253402300800.0)}, "outside the years 1 to 9999"},
      {"a value that is not a number", {heart(std::numeric_limits<double>::quiet_NaN(), 1e9)}, "does not read"},
      {"an infinite value", {heart(std::numeric_limits<double>::infinity(), 1e9)}, "does not read"},
      {"16 MiB of no XML as a clinical document", {document(std::string(16 << 20, 'q'))}, "clinical document does not read"},
      {"a clinical document of no patient", {document("<ClinicalDocument><title>Lab</title></ClinicalDocument>")},
       "clinical document does not read"},
      {"a clinical document that is a quantity", {quantityDocument}, "is a document"},
      {"a sound sample with a hostile one", {heart(64, 1'800'000'100), heart(1e308, 1'800'000'200)}, "can hold"},
  };
  for (const auto& c : cases) {
    auto saved = store->client().call(I::kSaveSamples, encodeSamples(c.batch));
    ASSERT_FALSE(saved.ok()) << c.name;
    EXPECT_EQ(saved.error().code(), kSMHealthErrorInvalidArgument) << c.name;
    // The description is cut to 300 characters in the failure message, since some of these records
    // hold a megabyte or more and a wrong error might repeat them.
    EXPECT_NE(saved.error().description().find(c.reason), std::string::npos) << c.name << ": " << saved.error().description().substr(0, 300);
    // Keeps the error short whatever came in: the 1 MiB type name and the 16 MiB document must not
    // travel back to the caller inside the reason.
    EXPECT_LT(saved.error().description().size(), 1000u) << c.name << ": a reason, not the record";
  }
  // The anchor would move if any sample had gone in. The last case has a sound sample ahead of the
  // bad one, so this also shows that such a batch is refused as a whole.
  EXPECT_EQ(anchorNow(), anchor);
  EXPECT_EQ(run(tool + " list"), before);
  // The bounds themselves are taken.
  ASSERT_TRUE(store->client().call(I::kSaveSamples, encodeSamples({heart(0, -62135596800.0), heart(1e12, 253402300799.0)})).ok());
}

TEST(HealthServiceDamageTest, ADamagedStoreIsSetAsideAndTheFreshOneKeepsNewSamplesAcrossARestart) {
  platform::testing::TemporaryDeviceRoot root("health-damage");
  // Resolved below the temporary device root, so the root must exist first. The service and the
  // tool started later work on this same file.
  const auto db = files::devicePath(kSMHealthDatabasePath);
  {
    auto made = HDDatabase::open(db);
    ASSERT_TRUE(made.ok());
    // Old samples with a source of their own. They give the damages something to destroy, and any
    // of them turning up in a later listing would show that the damaged store was still in use.
    ASSERT_TRUE((*made)->insert(heartBatch(2000, 1'700'000'000), "com.example.older").ok());
  }
  // Brings what is still in the database's log into the main file, after the block above has let
  // go of the database. The copy made next takes one file only and would otherwise lack the
  // samples.
  platform::health::testing::foldLogIntoFile(db);
  const std::filesystem::path good = root.path() / "good.sqlite";
  // The pristine copy lies outside the database's own directory, because each round below removes
  // that directory entirely before copying the file back.
  std::filesystem::copy_file(db, good);
  // This suite does not use the bus fixture: the store has to be made and damaged before any
  // service opens it, so the test sets up its own bus afterwards.
  platform::ipc::testing::PrivateBus bus(root.path().string());
  ASSERT_TRUE(bus.start().ok());
  const std::string tool = HEALTH_TOOL_PATH;
  using I = SMHealthServiceInterface;
  for (const auto& d : platform::health::testing::storeDamages()) {
    // Clears away everything of the round before, including its `.damaged` file. With that left
    // behind, the checks for where the store is set aside would no longer start from the same
    // state.
    std::filesystem::remove_all(db.parent_path());
    std::filesystem::create_directories(db.parent_path());
    std::filesystem::copy_file(good, db);
    d.apply(db);
    platform::testing::ChildProcess service;
    // Started by the test and not by the bus, so that the test holds the process and can stop it,
    // know its exit and start it again on the same files.
    ASSERT_TRUE(service.start({HEALTH_SERVICE_PATH})) << d.name;
    const std::string uuid = run(tool + " add HeartRate 71 count/min --start 1800000000");
    ASSERT_EQ(uuid.size(), 37u) << d.name << ": " << uuid;
    const std::string listed = run(tool + " list HeartRate");
    // `rfind` with position 0 matches at the beginning only, so this asks that the listing starts
    // with the new sample's UUID.
    EXPECT_EQ(listed.rfind(uuid.substr(0, 36), 0), 0u) << d.name << ": " << listed.substr(0, 300);
    EXPECT_EQ(std::count(listed.begin(), listed.end(), '\n'), 1) << d.name << ": nothing of the damaged store is listed";
    {
      auto store = SMHealthStore::create();
      // Taking the notice also uses it up: the first call gives it and the second, just below,
      // gives none. A successful call with no value means there is nothing to tell, which is why
      // the result and its value are checked apart.
      auto notice = store->client().call(I::kTakeDatabaseNotice);
      ASSERT_TRUE(notice.ok()) << d.name << ": " << notice.error().description();
      ASSERT_TRUE(*notice) << d.name;
      EXPECT_EQ((*notice)->setAsideAt, db.string() + ".damaged") << d.name;
      EXPECT_NE((*notice)->reason.find("did not read"), std::string::npos) << d.name;
      auto again = store->client().call(I::kTakeDatabaseNotice);
      ASSERT_TRUE(again.ok()) << d.name;
      EXPECT_FALSE(*again) << d.name << ": told once";
    }
    EXPECT_TRUE(std::filesystem::exists(db.string() + ".damaged")) << d.name;

    // Read before the stop, as the wait on the bus needs the process id once the process is gone.
    const pid_t first = service.pid();
    EXPECT_EQ(service.stop(), 0) << d.name;
    awaitGoneFromBus(first);
    // The second start opens the fresh store, which is sound. The same listing as before and no
    // `.damaged-1` beside the first file show that it was neither replaced nor set aside in its
    // turn.
    ASSERT_TRUE(service.start({HEALTH_SERVICE_PATH})) << d.name;
    EXPECT_EQ(run(tool + " list HeartRate"), listed) << d.name << ": kept after a restart";
    EXPECT_FALSE(std::filesystem::exists(db.string() + ".damaged-1")) << d.name << ": set aside once";
    const pid_t second = service.pid();
    service.stop();
    awaitGoneFromBus(second);
  }
  bus.stopAndWaitForServices();
}

// The service's handlers in process, for a caller without the all-data grant.
class InProcessChannel final : public ipc::Channel {
 public:
  explicit InProcessChannel(std::shared_ptr<HDServer::Service> service) : service_(std::move(service)) {}
  // Turns the service's answer, which may come on another thread, into a call that returns when it
  // is there, so tests can use the result straight away. The timeout and flag of the caller are
  // not used; the channel has its own limit of 30 seconds. `done` runs on the calling thread.
  void request(const ipc::MethodInfo& method, Array arguments, bool, std::chrono::milliseconds, Done done) override {
    std::mutex m;
    std::condition_variable cv;
    std::optional<Result<Array>> answer;
    service_->serve(method.name, arguments, ipc::Answer([&](Result<Array> r) {
      std::lock_guard lock(m);
      answer = std::move(r);
      cv.notify_all();
    }));
    std::unique_lock lock(m);
    // The answer may already have been given inside `serve`. The condition is looked at before
    // sleeping, so that case returns at once.
    cv.wait_for(lock, std::chrono::seconds(30), [&] { return answer.has_value(); });
    if (done && answer) done(std::move(*answer));
  }

 private:
  std::shared_ptr<HDServer::Service> service_;
};

// One store seen by an app of its own identity and by the health tool, which holds the
// all-data grant.
struct AppAndTool {
  explicit AppAndTool(const platform::testing::TemporaryDeviceRoot& root)
      : server(HDServer::create({root.path() / "healthdb.sqlite", {}})),
        app(std::make_shared<InProcessChannel>(HDServer::makeService(server, caller("com.orvek.other-app", false)))),
        tool(std::make_shared<InProcessChannel>(HDServer::makeService(server, caller("com.orvek.admin", true)))) {}
  // Everything not named here keeps the default of `HDCaller`. The tests of the environment's
  // faults build their caller with it too.
  static HDCaller caller(std::string identity, bool allData) {
    HDCaller c;
    c.identity = std::move(identity);
    c.allData = allData;
    return c;
  }
  // Must stay ahead of the two clients: members are initialised in the order they are declared,
  // and both clients are built from `server`. Sharing it is also what makes a write by one visible
  // to the other.
  std::shared_ptr<HDServer> server;
  ipc::Client<SMHealthServiceInterface> app;
  ipc::Client<SMHealthServiceInterface> tool;
};

TEST(HealthAuthorizationTest, AnAppReadsAndWritesOnlyTheTypesAuthorizedForItsIdentity) {
  platform::testing::TemporaryDeviceRoot root("health-auth");
  AppAndTool callers(root);
  auto& app = callers.app;
  auto& tool = callers.tool;
  using I = SMHealthServiceInterface;
  // Encoded once and used for both attempts, so the app and the tool submit the very same sample
  // and its UUID is known for the deletion below.
  const Data batch = encodeSamples(heartBatch(1, 1));
  const Uuid uuid = decodeSamples(batch)->at(0).uuid;
  auto write = app.call(I::kSaveSamples, batch);
  ASSERT_FALSE(write.ok());
  EXPECT_EQ(write.error().code(), kSMHealthErrorNotAuthorized) << write.error().description();
  ASSERT_TRUE(tool.call(I::kSaveSamples, batch).ok());
  EXPECT_FALSE(app.call(I::kSamples, std::string("HeartRate"), Dictionary{}, std::int64_t{0}, std::int64_t{0}).ok());
  // Date ranges span all types, so a type the app may not read is left out and the call succeeds.
  // Asking for that type by name, as in the line before, is an error.
  EXPECT_TRUE(app.call(I::kDateRanges)->empty());
  // The first flag grants reading and the second writing. With true and false the app can list the
  // sample from here on, but its deletion is still refused.
  ASSERT_TRUE(tool.call(I::kSetAuthorization, std::string("com.orvek.other-app"), std::string("HeartRate"), true, false).ok());
  auto read = app.call(I::kSamples, std::string("HeartRate"), Dictionary{}, std::int64_t{0}, std::int64_t{0});
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read->size(), 1u);
  EXPECT_FALSE(app.call(I::kDeleteSamples, std::vector<Uuid>{uuid}).ok());
  // Default values and badges are each app's own.
  ASSERT_TRUE(app.call(I::kSetDefaultValue, std::string("FavoriteDataUnits"), Value(Array{Value(8)})).ok());
  // The tool holds the all-data grant and still finds nothing under this key, because the value
  // belongs to the identity that set it.
  EXPECT_TRUE(tool.call(I::kDefaultValue, std::string("FavoriteDataUnits"))->isNull());
  ASSERT_TRUE(app.call(I::kSetBadgeCount, std::int64_t{0}, std::int64_t{3}).ok());
  EXPECT_EQ(*app.call(I::kBadgeCount, std::int64_t{0}), 3);
  EXPECT_FALSE(app.call(I::kSetBadgeCount, std::int64_t{0}, std::int64_t{-1}).ok());
  EXPECT_FALSE(app.call(I::kCharacteristics).ok());
  const Dictionary characteristics{{"biologicalSex", Value(1)}, {"birthYear", Value(1990)}};
  ASSERT_TRUE(tool.call(I::kSetCharacteristics, characteristics).ok());
  EXPECT_EQ(tool.call(I::kCharacteristics)->toDictionary(), characteristics);
  EXPECT_FALSE(app.call(I::kSetCharacteristics, characteristics).ok());
}

// The privacy settings' list of the apps that asked: named as the phone shows an installed
// app (by its identity when it is not installed), sorted by name, with each type's status
// and what was asked for; an entry that does not read is refused, never half taken.
// The characteristics record reads any dictionary and gives it back as it came: the known
// characteristics as fields, a key it does not know (or a known one of the wrong kind) kept
// as it was, the order of the keys kept; what is set afterwards follows, the known first.
TEST(HealthCharacteristicsTest, TheRecordKeepsEveryKeyInItsOrderAndReadsTheKnownOnes) {
  // The known keys are out of their usual order, an unknown one stands first, and one known key
  // holds a string where a number belongs. Each of these would be lost by a record that kept only
  // its fields.
  const Dictionary given{{"birthYear", Value(std::int64_t{1984})},
                         {kSMCharacteristicBloodType, Value(std::int64_t{5})},
                         {kSMCharacteristicBiologicalSex, Value("two")},
                         {kSMCharacteristicDateOfBirth, Value("1984-07-12")}};
  SMCharacteristics read = SMCharacteristics::fromDictionary(given);
  EXPECT_EQ(read.dateOfBirth, "1984-07-12");
  EXPECT_EQ(read.bloodType, 5);
  EXPECT_FALSE(read.biologicalSex) << "a value of the wrong kind is no characteristic";
  EXPECT_EQ(read.others, (Dictionary{{"birthYear", Value(std::int64_t{1984})}, {kSMCharacteristicBiologicalSex, Value("two")}}));
  EXPECT_EQ(read.toDictionary(), given);

  // The blood type's key disappears with its value, and the keys that came with the record keep
  // their places. The two new characteristics follow in the record's own order, skin type before
  // wheelchair use although set after it, and the new unknown key comes last.
  read.bloodType.reset();
  read.wheelchairUse = 1;
  read.others.set("shoeSize", Value(42.5));
  read.skinType = 3;
  EXPECT_EQ(read.toDictionary(), (Dictionary{{"birthYear", Value(std::int64_t{1984})},
                                             {kSMCharacteristicBiologicalSex, Value("two")},
                                             {kSMCharacteristicDateOfBirth, Value("1984-07-12")},
                                             {kSMCharacteristicSkinType, Value(std::int64_t{3})},
                                             {kSMCharacteristicWheelchairUse, Value(std::int64_t{1})},
                                             {"shoeSize", Value(42.5)}}));
  EXPECT_TRUE(SMCharacteristics::fromDictionary(Dictionary{}).toDictionary().empty());
}

TEST(HealthAuthorizationTest, TheAppsThatAskedAreListedByNameWithWhatTheyMayDoAndAskedFor) {
  platform::testing::TemporaryDeviceRoot root("health-sources");
  const auto bundle = root.path() / "staging" / "Walker.app";
  std::filesystem::create_directories(bundle);
  // The stream is a temporary that closes at the end of this statement, so the property list is
  // fully written before the bundle is registered from it.
  std::ofstream(bundle / "Info.plist") << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
                                          "<key>CFBundleIdentifier</key><string>com.example.zwalker</string>"
                                          "<key>CFBundleDisplayName</key><string>Amble</string></dict></plist>";
  ASSERT_TRUE(appcatalog::LSApplicationCatalog::registerBundle(bundle).ok());
  auto server = HDServer::create({root.path() / "healthdb.sqlite", {}});
  HDCaller settings;
  settings.identity = "com.orvek.Preferences";
  ipc::Client<SMHealthServiceInterface> client(std::make_shared<InProcessChannel>(HDServer::makeService(server, settings)));
  using I = SMHealthServiceInterface;
  EXPECT_TRUE(client.call(I::kAuthorizationSources)->empty());
  // Chosen so that the two orders differ: by identifier Brisk would come before zwalker, but by
  // name "Amble" comes before "Brisk". Finding Amble first shows that the list goes by name.
  const std::string walker = "com.example.zwalker", brisk = "com.example.Brisk";
  ASSERT_TRUE(client.call(I::kSetAuthorization, walker, std::string("StepCount"), true, true).ok());
  // The second call takes reading away and leaves writing, which makes the status 102. The record
  // below still says that both were asked for, because withdrawing a permission does not undo the
  // request.
  ASSERT_TRUE(client.call(I::kSetAuthorization, walker, std::string("StepCount"), false, true).ok());
  ASSERT_TRUE(client.call(I::kSetAuthorization, brisk, std::string("HeartRate"), true, false).ok());
  auto listed = client.call(I::kAuthorizationSources);
  ASSERT_TRUE(listed.ok()) << listed.error().description();
  const std::vector<SMSource>& sources = *listed;
  ASSERT_EQ(sources.size(), 2u);
  EXPECT_EQ(sources[0].name, "Amble");
  EXPECT_EQ(sources[0].bundleIdentifier, walker);
  EXPECT_EQ(sources[0].authorizationRecords.at("StepCount"), (SMAuthorizationRecord{102, true, true}));
  // An app the catalogue does not hold is named by the words of its identifier.
  EXPECT_EQ(sources[1].name, "Brisk");
  EXPECT_EQ(sources[1].bundleIdentifier, brisk);
  // Granted for reading alone: status 103, with the writing flag false and the reading flag true.
  EXPECT_EQ(sources[1].authorizationRecords.at("HeartRate"), (SMAuthorizationRecord{103, false, true}));

  Dictionary good = (*listed)[1].toDictionary();
  // Each case replaces one key of an entry that reads, so what is refused is that one change. The
  // untouched entry is checked first, or the refusals would prove nothing.
  const struct {
    const char* what;
    const char* key;
    Value value;
  } broken[] = {
      {"no identifier", "bundleIdentifier", Value()},
      {"a name that is a number", "name", Value(3)},
      {"records that are a list", "records", Value(Array{})},
      {"a status out of range", "records", Value(Dictionary{{"StepCount", Value(Dictionary{{"status", Value(105)},
          {"requestedSharing", Value(true)}, {"requestedReading", Value(true)}})}})},
      {"a request flag missing", "records", Value(Dictionary{{"StepCount", Value(Dictionary{{"status", Value(101)}})}})},
  };
  ASSERT_TRUE(SMSource::fromDictionary(good));
  for (const auto& b : broken) {
    Dictionary entry = good;
    entry.set(b.key, b.value);
    EXPECT_FALSE(SMSource::fromDictionary(entry)) << b.what;
  }
}

// A store with an app, the privacy sheet's delegate on two connections and the health app.
struct SheetCallers {
  SheetCallers(const char* rootPrefix, const char* app)
      : root(rootPrefix), server(HDServer::create({root.path() / "healthdb.sqlite", {}})) {
    // The connection numbers mean nothing in themselves but must differ. The two sheets share
    // identity and rights and differ in the connection alone, which lets a test show that a
    // transaction belongs to the connection that began it.
    requester.identity = app;
    requester.connection = 11;
    sheet.identity = "com.example.privacy-sheet";
    sheet.authorizationDelegate = true;
    sheet.connection = 12;
    secondSheet = sheet;
    secondSheet.connection = 13;
    admin.identity = "com.orvek.admin";
    admin.allData = true;
    admin.connection = 14;
  }
  // Makes a new service for the caller on each use, all on the one server, so sessions, decisions
  // and samples are shared among the clients.
  ipc::Client<SMHealthServiceInterface> client(const HDCaller& c) const {
    return ipc::Client<SMHealthServiceInterface>(std::make_shared<InProcessChannel>(HDServer::makeService(server, c)));
  }
  // Declared before `server`, whose database lies in it: it is then created first and removed
  // last.
  platform::testing::TemporaryDeviceRoot root;
  std::shared_ptr<HDServer> server;
  HDCaller requester, sheet, secondSheet, admin;
};

// The smallest document the tests need: it names a patient, as one without is refused. The title
// goes into the XML as it is, so it must contain no markup characters, and into the metadata,
// where the tests read it back. Each call gives the document a new UUID.
SMSample clinicalDocument(const std::string& title, double at) {
  SMSample d;
  d.uuid = Uuid::random();
  d.type = kSMClinicalDocumentType;
  d.kind = SMSampleKind::Document;
  d.startDate = d.endDate = at;
  const std::string text = "<?xml version=\"1.0\"?><ClinicalDocument xmlns=\"urn:hl7-org:v3\"><title>" + title +
                           "</title><recordTarget><patientRole><patient><name><given>Ilsabet</given></name></patient>"
                           "</patientRole></recordTarget></ClinicalDocument>";
  d.document = Data(text.begin(), text.end());
  d.metadata[kSMDocumentTitleKey] = title;
  return d;
}

// The privacy sheet's transactions: a delegate writes only for the app of a session it has
// begun and not ended, and only the documents that session asked about.
TEST(HealthAuthorizationTest, TheSheetsDelegateWritesOnlyForTheAppOfATransactionItHasBegun) {
  SheetCallers callers("health-delegate", "com.example.steps-diary");
  const HDCaller& requester = callers.requester;
  auto app = callers.client(requester), delegate = callers.client(callers.sheet), other = callers.client(callers.secondSheet),
       tool = callers.client(callers.admin);
  using I = SMHealthServiceInterface;
  const Dictionary readOnly{{"HeartRate", Value(std::int64_t{103})}};

  // A request that asks for nothing in either list is an invalid argument, so no session comes of
  // it.
  EXPECT_EQ(app.call(I::kRequestAuthorization, std::vector<std::string>{}, std::vector<std::string>{}).error().code(),
            kSMHealthErrorInvalidArgument);
  auto session = app.call(I::kRequestAuthorization, std::vector<std::string>{}, std::vector<std::string>{"HeartRate"});
  ASSERT_TRUE(session.ok());
  EXPECT_EQ(delegate.call(I::kSetAuthorizationStatuses, requester.identity, readOnly).error().code(), kSMHealthErrorNotAuthorized)
      << "no transaction begun";
  auto begun = delegate.call(I::kBeginAuthorizationDelegateTransaction, *session);
  ASSERT_TRUE(begun.ok()) << begun.error().description();
  EXPECT_EQ(std::get<0>(*begun).bundleIdentifier, requester.identity);
  // The second sheet has the same identity and the same right to act as a delegate, but the
  // session is already held by the first one's connection.
  EXPECT_FALSE(other.call(I::kBeginAuthorizationDelegateTransaction, *session).ok()) << "one sheet per session";
  // The transaction covers the app that asked and no other, even for the same type and status and
  // while the transaction is open.
  EXPECT_EQ(delegate.call(I::kSetAuthorizationStatuses, std::string("com.example.other-app"), readOnly).error().code(),
            kSMHealthErrorNotAuthorized);
  EXPECT_EQ(other.call(I::kSetAuthorizationStatuses, requester.identity, readOnly).error().code(), kSMHealthErrorNotAuthorized);
  ASSERT_TRUE(delegate.call(I::kSetAuthorizationStatuses, requester.identity, readOnly).ok());
  // Read back by the tool, to show that the one accepted call stored the status under the app and
  // not under the sheet.
  EXPECT_EQ(tool.call(I::kAuthorizationRecords, std::string("HeartRate"))->at(requester.identity), 103);
  EXPECT_FALSE(other.call(I::kEndAuthorizationDelegateTransaction, *session, std::optional<Error>()).ok());
  ASSERT_TRUE(delegate.call(I::kEndAuthorizationDelegateTransaction, *session, std::optional<Error>()).ok());
  EXPECT_EQ(delegate.call(I::kSetAuthorizationStatuses, requester.identity, readOnly).error().code(), kSMHealthErrorNotAuthorized)
      << "the transaction has ended";

  // Documents: only those the session asked about, and asked about once decided.
  const SMSample document = clinicalDocument("Lab results", 100);
  // Saved by the tool, so the document is not the app's own and needs a decision before the app
  // can read it.
  ASSERT_TRUE(tool.call(I::kSaveSamples, encodeSamples({document})).ok());
  auto asked = app.call(I::kRequestDocumentAuthorization, std::string(kSMClinicalDocumentType));
  ASSERT_TRUE(asked.ok());
  EXPECT_EQ(std::get<1>(*asked), std::vector<Uuid>{document.uuid});
  auto shown = delegate.call(I::kBeginAuthorizationDelegateTransaction, std::get<0>(*asked));
  ASSERT_TRUE(shown.ok());
  ASSERT_EQ(std::get<1>(*shown).size(), 1u);
  EXPECT_EQ(std::get<1>(*shown)[0].title, "Lab results");
  // A document this session never asked about. The decision value 2, which turns a document on, is
  // fine in itself, so the UUID is what gets it refused.
  const Dictionary stranger{{Uuid::random().string(), Value(std::int64_t{2})}};
  EXPECT_FALSE(delegate.call(I::kSetObjectAuthorizationStatuses, stranger, requester.identity).ok());
  const Dictionary enabled{{document.uuid.string(), Value(std::int64_t{2})}};
  EXPECT_FALSE(delegate.call(I::kSetObjectAuthorizationStatuses, enabled, std::string("com.example.other-app")).ok());
  ASSERT_TRUE(delegate.call(I::kSetObjectAuthorizationStatuses, enabled, requester.identity).ok());
  EXPECT_EQ(app.call(I::kObjectAuthorizationStatuses, std::vector<Uuid>{document.uuid})->decisions,
            (std::vector<std::pair<Uuid, std::int64_t>>{{document.uuid, 2}}));
  // The one document is decided, so asking again brings an empty list and the app cannot press for
  // another decision. The reset further down is what reopens the question.
  EXPECT_TRUE(std::get<1>(*app.call(I::kRequestDocumentAuthorization, std::string(kSMClinicalDocumentType))).empty());

  // The health app's sharing list of the document: every app's decision, and their reset,
  // after which the app is asked again; an app reads and resets no one's decisions.
  const std::vector<Uuid> only{document.uuid};
  EXPECT_EQ(app.call(I::kObjectAuthorizationRecords, document.uuid).error().code(), kSMHealthErrorNotAuthorized);
  EXPECT_EQ(app.call(I::kResetObjectAuthorizationStatuses, only).error().code(), kSMHealthErrorNotAuthorized);
  // A decision is 1 for off or 2 for on; 3 is refused even for a caller with access to all data.
  // The call after it, with 1, is taken.
  EXPECT_FALSE(tool.call(I::kSetObjectAuthorization, std::string("com.example.other-app"), document.uuid, std::int64_t{3}).ok());
  ASSERT_TRUE(tool.call(I::kSetObjectAuthorization, std::string("com.example.other-app"), document.uuid, std::int64_t{1}).ok());
  auto records = tool.call(I::kObjectAuthorizationRecords, document.uuid);
  ASSERT_TRUE(records.ok());
  EXPECT_EQ(records->size(), 2u);
  EXPECT_EQ(records->at(requester.identity), 2);
  EXPECT_EQ(records->at("com.example.other-app"), 1);
  EXPECT_FALSE(tool.call(I::kResetObjectAuthorizationStatuses, std::vector<Uuid>{}).ok());
  ASSERT_TRUE(tool.call(I::kResetObjectAuthorizationStatuses, only).ok());
  EXPECT_TRUE(tool.call(I::kObjectAuthorizationRecords, document.uuid)->empty());
  // With the decision reset the document counts as undecided, so the request names it once more.
  EXPECT_EQ(std::get<1>(*app.call(I::kRequestDocumentAuthorization, std::string(kSMClinicalDocumentType))), only);
}

// Who asks is judged before what is asked: a caller that may not set statuses hears so even
// when its values do not read, and one that may hears of its values before any transaction
// is looked for. Nothing of a refused call is stored.
TEST(HealthAuthorizationTest, SettingStatusesJudgesTheCallerBeforeTheValues) {
  SheetCallers callers("health-status-order", "com.example.steps-diary");
  using I = SMHealthServiceInterface;
  const std::string requester = callers.requester.identity, sheet = callers.sheet.identity;
  const Dictionary readOnly{{"HeartRate", Value(std::int64_t{103})}};
  const Dictionary notAStatus{{"HeartRate", Value("103")}};
  const Dictionary outOfRange{{"HeartRate", Value(std::int64_t{105})}};
  const Dictionary enabled{{Uuid::random().string(), Value(std::int64_t{2})}};
  const Dictionary notAUuid{{"not-a-uuid", Value(std::int64_t{2})}};
  const Dictionary notADecision{{Uuid::random().string(), Value(std::int64_t{3})}};
  // One row is one call: who makes it, for which app, with which values, and the error code
  // expected. `ofObjects` chooses between the call for types and the one for single documents.
  struct Case {
    const char* what;
    const HDCaller* caller;
    std::string app;
    const Dictionary* statuses;
    bool ofObjects;
    std::int64_t code;
  };
  // The rows come in pairs that separate the two checks. The same unreadable values bring "not
  // authorized" to an app, or to the sheet acting for itself, and "invalid argument" to the sheet
  // acting for another app. Only with good values does the sheet learn that it has no transaction.
  const Case cases[] = {
      {"an app, values that do not read", &callers.requester, "com.example.other-app", &notAStatus, false,
       kSMHealthErrorNotAuthorized},
      {"the sheet for itself, values that do not read", &callers.sheet, sheet, &notAStatus, false,
       kSMHealthErrorNotAuthorized},
      {"the sheet, a status that is no number", &callers.sheet, requester, &notAStatus, false,
       kSMHealthErrorInvalidArgument},
      {"the sheet, a status out of range", &callers.sheet, requester, &outOfRange, false, kSMHealthErrorInvalidArgument},
      {"the sheet, good values, no transaction", &callers.sheet, requester, &readOnly, false, kSMHealthErrorNotAuthorized},
      {"all data, a status that is no number", &callers.admin, requester, &notAStatus, false,
       kSMHealthErrorInvalidArgument},
      {"the sheet for itself, documents that do not read", &callers.sheet, sheet, &notAUuid, true,
       kSMHealthErrorNotAuthorized},
      {"the sheet, a key that is no UUID", &callers.sheet, requester, &notAUuid, true, kSMHealthErrorInvalidArgument},
      {"the sheet, a decision that is neither", &callers.sheet, requester, &notADecision, true,
       kSMHealthErrorInvalidArgument},
      {"the sheet, good documents, no transaction", &callers.sheet, requester, &enabled, true,
       kSMHealthErrorNotAuthorized},
      {"all data, a key that is no UUID", &callers.admin, requester, &notAUuid, true, kSMHealthErrorInvalidArgument},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto client = callers.client(*c.caller);
    // The two calls take their arguments in opposite order: the statuses first for documents, the
    // app first for types.
    Status answer = c.ofObjects ? client.call(I::kSetObjectAuthorizationStatuses, *c.statuses, c.app)
                                : client.call(I::kSetAuthorizationStatuses, c.app, *c.statuses);
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error().domain(), kSMHealthErrorDomain);
    EXPECT_EQ(answer.error().code(), c.code) << answer.error().description();
  }
  auto tool = callers.client(callers.admin);
  EXPECT_TRUE(tool.call(I::kAuthorizationRecords, std::string("HeartRate"))->empty());
  EXPECT_TRUE(callers.client(callers.requester).call(I::kObjectAuthorizationStatuses, std::vector<Uuid>{})->decisions.empty());
}

// Clinical documents are read one by one: an app sees those turned on for it on the privacy
// sheet and those it saved itself, never one left off or undecided, even with the type's grant.
TEST(HealthAuthorizationTest, AnAppReadsOnlyTheDocumentsTurnedOnForItAndItsOwn) {
  SheetCallers callers("health-documents", "com.example.records-reader");
  const HDCaller& requester = callers.requester;
  auto app = callers.client(requester), delegate = callers.client(callers.sheet), tool = callers.client(callers.admin);
  using I = SMHealthServiceInterface;
  const SMSample on = clinicalDocument("Lab results", 100), off = clinicalDocument("Discharge summary", 200),
                 undecided = clinicalDocument("Referral", 300);
  // Just these two exist when the app asks. The third is saved after the decisions are made, so it
  // stays undecided without any call having to say so.
  ASSERT_TRUE(tool.call(I::kSaveSamples, encodeSamples({on, off})).ok());
  // Lists what the app sees, by title and in the order of the answer. The title is read with `at`,
  // which throws on a sample that has none, so the helper is for documents made by
  // `clinicalDocument`.
  auto titles = [&](std::int64_t limit) {
    std::vector<std::string> seen;
    auto read = app.call(I::kSamples, std::string(kSMClinicalDocumentType), Dictionary{}, limit, std::int64_t{0});
    EXPECT_TRUE(read.ok()) << (read.ok() ? "" : read.error().description());
    if (!read.ok()) return seen;
    for (const SMSample& d : *read) seen.push_back(d.metadata.at(kSMDocumentTitleKey));
    return seen;
  };
  EXPECT_TRUE(titles(0).empty()) << "nothing decided yet";

  auto asked = app.call(I::kRequestDocumentAuthorization, std::string(kSMClinicalDocumentType));
  ASSERT_TRUE(asked.ok());
  ASSERT_TRUE(delegate.call(I::kBeginAuthorizationDelegateTransaction, std::get<0>(*asked)).ok());
  // One document is turned on with 2 and the other off with 1, in one call of the open
  // transaction.
  const Dictionary decided{{on.uuid.string(), Value(std::int64_t{2})}, {off.uuid.string(), Value(std::int64_t{1})}};
  ASSERT_TRUE(delegate.call(I::kSetObjectAuthorizationStatuses, decided, requester.identity).ok());
  ASSERT_TRUE(tool.call(I::kSaveSamples, encodeSamples({undecided})).ok());
  // The type's grant opens no document; the app's own document it reads without one.
  ASSERT_TRUE(tool.call(I::kSetAuthorization, requester.identity, std::string(kSMClinicalDocumentType), true, true).ok());
  const SMSample own = clinicalDocument("Own upload", 400);
  ASSERT_TRUE(app.call(I::kSaveSamples, encodeSamples({own})).ok());
  EXPECT_EQ(titles(0), (std::vector<std::string>{"Lab results", "Own upload"}));
  EXPECT_EQ(titles(1), std::vector<std::string>{"Lab results"}) << "the limit counts what the app may see";
  auto anchored = app.call(I::kAnchoredSamples, std::string(kSMClinicalDocumentType), Dictionary{}, std::int64_t{0}, std::int64_t{0});
  ASSERT_TRUE(anchored.ok());
  std::vector<Uuid> added;
  for (const SMSample& d : std::get<0>(*anchored)) added.push_back(d.uuid);
  // The anchored query applies the same choice as the plain one: the document left off and the
  // undecided one are missing from what it reports as added.
  EXPECT_EQ(added, (std::vector<Uuid>{on.uuid, own.uuid}));
  // The health app itself sees them all.
  EXPECT_EQ(tool.call(I::kSamples, std::string(kSMClinicalDocumentType), Dictionary{}, std::int64_t{0}, std::int64_t{0})->size(), 4u);
  // Reset on the health app's sharing list: the document is closed to the app again.
  ASSERT_TRUE(tool.call(I::kResetObjectAuthorizationStatuses, std::vector<Uuid>{on.uuid}).ok());
  // The document the app saved itself does not depend on any decision, so it stays after the reset
  // of the other one.
  EXPECT_EQ(titles(0), std::vector<std::string>{"Own upload"});
}


// The administrator and the privacy sheet change other apps' decisions; neither reads
// through a decision of its own, even one already on record.
TEST(HealthAuthorizationTest, AnIdentityThatManagesAuthorizationsNeverReadsThroughItsOwn) {
  SheetCallers callers("health-managers", "com.example.steps-diary");
  HDCaller settings;
  settings.identity = "com.orvek.Preferences";
  settings.admin = true;
  settings.connection = 15;
  auto admin = callers.client(settings), delegate = callers.client(callers.sheet), tool = callers.client(callers.admin),
       app = callers.client(callers.requester);
  using I = SMHealthServiceInterface;
  const SMSample document = clinicalDocument("Lab results", 100);
  ASSERT_TRUE(tool.call(I::kSaveSamples, encodeSamples({heartBatch(1, 1000)[0], document})).ok());

  const std::string self = settings.identity, sheet = callers.sheet.identity;
  // For itself the administrator is refused, and two lines down the same grant for another app
  // succeeds. The difference is whose identity is named, not the type or the flags.
  EXPECT_EQ(admin.call(I::kSetAuthorization, self, std::string("HeartRate"), true, false).error().code(), kSMHealthErrorNotAuthorized);
  EXPECT_EQ(admin.call(I::kSetObjectAuthorization, self, document.uuid, std::int64_t{2}).error().code(), kSMHealthErrorNotAuthorized);
  ASSERT_TRUE(admin.call(I::kSetAuthorization, callers.requester.identity, std::string("HeartRate"), true, false).ok());
  EXPECT_EQ(app.call(I::kSamples, std::string("HeartRate"), Dictionary{}, std::int64_t{0}, std::int64_t{0})->size(), 1u)
      << "the app reads by the decision the administrator made for it";
  // The sheet asks for itself and shows its own request: it may not decide it.
  auto session = delegate.call(I::kRequestAuthorization, std::vector<std::string>{}, std::vector<std::string>{"HeartRate"});
  ASSERT_TRUE(session.ok());
  ASSERT_TRUE(delegate.call(I::kBeginAuthorizationDelegateTransaction, *session).ok());
  // Unlike in the test of the transactions, the session here is open and names this very identity.
  // The refusal therefore comes from the rule that no manager decides for itself, not from a
  // transaction that is lacking.
  EXPECT_EQ(delegate.call(I::kSetAuthorizationStatuses, sheet, Dictionary{{"HeartRate", Value(std::int64_t{103})}}).error().code(),
            kSMHealthErrorNotAuthorized);

  // Grants of their own already on record (an older store's) answer none of their reads.
  for (const std::string& who : {self, sheet}) {
    // The tool writes the grants that the two may not give themselves, which brings about the
    // state of a store that already holds them. The reads below must fail even so.
    ASSERT_TRUE(tool.call(I::kSetAuthorization, who, std::string("HeartRate"), true, false).ok());
    ASSERT_TRUE(tool.call(I::kSetObjectAuthorization, who, document.uuid, std::int64_t{2}).ok());
  }
  for (auto* reader : {&admin, &delegate}) {
    // Calls that name an ordinary type are refused, while calls over all types succeed with
    // nothing in them. A listing of documents is empty as well and not refused, because documents
    // are judged one at a time.
    EXPECT_EQ(reader->call(I::kSamples, std::string("HeartRate"), Dictionary{}, std::int64_t{0}, std::int64_t{0}).error().code(),
              kSMHealthErrorNotAuthorized);
    EXPECT_EQ(reader->call(I::kStatistics, std::string("HeartRate"), Dictionary{}, std::int64_t{kSMStatisticsAverage}).error().code(),
              kSMHealthErrorNotAuthorized);
    EXPECT_TRUE(reader->call(I::kDateRanges)->empty());
    EXPECT_TRUE(reader->call(I::kLatestSamples, 0.0, 1e10)->empty());
    EXPECT_TRUE(reader->call(I::kSamples, std::string(kSMClinicalDocumentType), Dictionary{}, std::int64_t{0},
                                            std::int64_t{0})->empty());
  }
}
}  // namespace

namespace {

// The faults of the tests come through the server's Environment: an operation of the kind
// it names fails with its error and writes nothing, on the work queue, on a read lane and
// in the methods bound beside the main table alike; the other kinds run.
TEST(HealthFaultsTest, AnOperationOfTheKindTheEnvironmentFaultsFailsWithItsErrorAndWritesNothing) {
  platform::testing::TemporaryDeviceRoot root("health-faults");
  // Shared between the test and the function below, which the server keeps. Changing the string
  // switches the fault of a running server without making a new one.
  auto faulty = std::make_shared<std::string>();
  HDServer::Environment environment{root.path() / "healthdb.sqlite", {}};
  environment.faults.of = [faulty](const std::string& kind) {
    HDFault fault;
    if (kind == *faulty) fault.error = Error::withDescription(kSMHealthErrorDomain, kSMHealthErrorConfigured, kind + " is unwell");
    return fault;
  };
  auto server = HDServer::create(std::move(environment));
  ipc::Client<SMHealthServiceInterface> tool(
      std::make_shared<InProcessChannel>(HDServer::makeService(server, AppAndTool::caller("com.orvek.admin", true))));
  using I = SMHealthServiceInterface;
  // Brings calls with different result types down to one form, an error or nothing, so that they
  // fit into one table.
  auto failure = [](const auto& result) { return result.ok() ? std::optional<Error>() : std::optional<Error>(result.error()); };
  // Reads samples, which is an operation of the kind "Query". It works only while that fault is
  // off, and it takes the size straight from the result.
  auto heartRates = [&] { return tool.call(I::kSamples, std::string("HeartRate"), Dictionary{}, std::int64_t{0}, std::int64_t{0})->size(); };
  const struct {
    const char* kind;
    std::function<std::optional<Error>()> attempt;
    std::function<bool()> unchanged;
  } cases[] = {
      {"Save", [&] { return failure(tool.call(I::kSaveSamples, encodeSamples(heartBatch(2, 1000)))); },
       [&] { return heartRates() == 0; }},
      {"Badge", [&] { return failure(tool.call(I::kSetBadgeCount, std::int64_t{0}, std::int64_t{4})); },
       [&] { return *tool.call(I::kBadgeCount, std::int64_t{0}) == 0; }},
      {"Query", [&] { return failure(tool.call(I::kSamples, std::string("HeartRate"), Dictionary{}, std::int64_t{0}, std::int64_t{0})); },
       [&] { return heartRates() == 0; }},
      {"SourceOrderSave",
       [&] { return failure(tool.call(I::kSetOrderedSources, std::string("HeartRate"), std::vector<std::string>{"com.example.a", "com.example.b"})); },
       [&] { return tool.call(I::kOrderedSources, std::string("HeartRate"))->empty(); }},
      {"Diagnostics", [&] { return failure(tool.call(I::kDiagnostics, std::vector<std::string>{"database"})); },
       [] { return true; }},
  };
  // The fault is on for the attempt and cleared before `unchanged`, which has to read from the
  // same server. An operation that wrote before it failed would be caught there.
  for (const auto& c : cases) {
    *faulty = c.kind;
    const auto error = c.attempt();
    ASSERT_TRUE(error) << c.kind;
    EXPECT_EQ(error->code(), kSMHealthErrorConfigured) << c.kind;
    EXPECT_NE(error->description().find(std::string(c.kind) + " is unwell"), std::string::npos) << error->description();
    faulty->clear();
    EXPECT_TRUE(c.unchanged()) << c.kind;
  }
  // The same attempts again with the fault off. That each of them now succeeds shows the errors
  // above came from the fault and not from arguments the server would refuse anyway.
  for (const auto& c : cases) EXPECT_FALSE(c.attempt()) << c.kind << " fails with no fault";
}

// The device settings name the faults of the server made from them, as they were then: a
// setting changed later is not read by its requests, only by the next server made.
TEST(HealthFaultsTest, TheProductionEnvironmentTakesTheDeviceSettingsFaultsOnceAsItIsMade) {
  platform::testing::TemporaryDeviceRoot root("health-faults-settings");
  auto& defaults = UserDefaults::shared();
  ASSERT_TRUE(defaults.setAppValues({{"SaveError", Value("The store is full")}, {"BadgeSilent", Value(true)},
                                     {"BadgeError", Value("never told")}, {"QueryError", Value("")}},
                                    kSMHealthServiceName)
                  .ok());
  const auto environment = HDServer::Environment::production();
  ASSERT_TRUE(environment.faults.of);
  struct Case {
    const char* kind;
    bool silent;
    std::optional<std::string> error;
  };
  for (const Case& c : {Case{"Save", false, "The store is full"}, Case{"Badge", true, std::nullopt},
                        Case{"Query", false, std::nullopt}, Case{"Delete", false, std::nullopt}}) {
    // For "Badge" both a silence and an error are set, and the silence wins: the fault carries no
    // error. "Delete" has no setting and so shows the plain defaults, no silence, no error and no
    // delay.
    const HDFault fault = environment.faults.of(c.kind);
    EXPECT_EQ(fault.silent, c.silent) << c.kind;
    EXPECT_EQ(fault.error ? std::optional(fault.error->localizedDescription()) : std::nullopt, c.error) << c.kind;
    EXPECT_EQ(fault.delay, 0) << c.kind;
  }
  auto server = HDServer::create(environment);
  ipc::Client<SMHealthServiceInterface> tool(
      std::make_shared<InProcessChannel>(HDServer::makeService(server, AppAndTool::caller("com.orvek.admin", true))));
  using I = SMHealthServiceInterface;
  auto save = [&](ipc::Client<SMHealthServiceInterface>& client) {
    return client.call(I::kSaveSamples, encodeSamples(heartBatch(1, 1000)));
  };
  ASSERT_FALSE(save(tool).ok());
  // Cleared since: the server made before still fails, one made now saves.
  ASSERT_TRUE(defaults.removeAllKeys(kSMHealthServiceName).ok());
  // Written after the old settings are gone, so that the environment made later has a fault to
  // carry. Its delay of 0.25 and its lack of an error show that it read the settings anew.
  ASSERT_TRUE(defaults.setAppValue("SaveDelay", Value(0.25), kSMHealthServiceName).ok());
  // The settings no longer hold the error, yet this server still gives it, as it works from the
  // environment taken when it was made.
  const auto again = save(tool);
  ASSERT_FALSE(again.ok());
  EXPECT_NE(again.error().description().find("The store is full"), std::string::npos);
  const auto later = HDServer::Environment::production();
  ASSERT_TRUE(later.faults.of);
  EXPECT_FALSE(later.faults.of("Save").error);
  EXPECT_DOUBLE_EQ(later.faults.of("Save").delay, 0.25);
  ASSERT_TRUE(defaults.removeAllKeys(kSMHealthServiceName).ok());
  // With the settings empty the function itself is absent, not merely a function that returns no
  // faults. Code that calls `of` has to check that it is there.
  EXPECT_FALSE(HDServer::Environment::production().faults.of) << "no setting, no faults";
}

TEST(HealthMedicalIDTest, TheMedicalIDIsSavedWholeReadBackDeletedAndKeptFromOtherApps) {
  platform::testing::TemporaryDeviceRoot root("health-medical-id");
  auto server = HDServer::create({root.path() / "healthdb.sqlite", {}});
  HDCaller other;
  other.identity = "com.orvek.other-app";
  HDCaller health;
  health.identity = "com.orvek.Viduva";
  health.allData = true;
  ipc::Client<SMHealthServiceInterface> app(std::make_shared<InProcessChannel>(HDServer::makeService(server, other)));
  ipc::Client<SMHealthServiceInterface> viduva(std::make_shared<InProcessChannel>(HDServer::makeService(server, health)));
  using I = SMHealthServiceInterface;
  // Two layers are read here: the call succeeds, and the value in it is empty because nothing has
  // been saved. The deletion after it likewise succeeds and answers false, for there was nothing
  // to delete.
  EXPECT_FALSE(*viduva.call(I::kMedicalID));
  EXPECT_FALSE(*viduva.call(I::kDeleteMedicalID));
  SMMedicalIDData record;
  record.name = "Liss Oranveld";
  record.birthday = "1979-11-30";
  record.heightCentimetres = 164.5;
  record.organDonor = 1;
  record.emergencyContacts = {{"Pem Oranveld", "Partner", "+41 79 555 01 99"}};
  ASSERT_TRUE(viduva.call(I::kSaveMedicalID, record.toDictionary()).ok());
  // Compares the whole record, contacts included, so a field lost on the way into the store or out
  // of it fails here.
  EXPECT_EQ(*viduva.call(I::kMedicalID), record);
  // Another app neither reads nor replaces nor deletes it; an empty record is refused.
  EXPECT_EQ(app.call(I::kMedicalID).error().code(), kSMHealthErrorNotAuthorized);
  EXPECT_FALSE(app.call(I::kSaveMedicalID, record.toDictionary()).ok());
  EXPECT_FALSE(app.call(I::kDeleteMedicalID).ok());
  EXPECT_FALSE(viduva.call(I::kSaveMedicalID, Dictionary{}).ok());
  // True this time, as a record was there to delete. It also shows that the refused calls just
  // before, the app's deletion among them, had left it in place.
  EXPECT_TRUE(*viduva.call(I::kDeleteMedicalID));
  EXPECT_FALSE(*viduva.call(I::kMedicalID));
  // A stored record that does not read is refused, never taken as a record of empty fields.
  EXPECT_FALSE(SMMedicalIDData::fromDictionary(Dictionary{{"name", Value(7)}}));
  EXPECT_FALSE(SMMedicalIDData::fromDictionary(Dictionary{{"organDonor", Value(9)}}));
}

}  // namespace

// The user's order of a type's sources: the health app's to read and replace whole; an
// order naming a source twice, or no type, is refused and the stored one stands.
TEST(HealthSourceOrderTest, AnOrderIsReplacedWholeAndOnlyTheHealthAppMayReadOrSetIt) {
  platform::testing::TemporaryDeviceRoot root("health-source-order");
  AppAndTool callers(root);
  auto& app = callers.app;
  auto& health = callers.tool;
  using I = SMHealthServiceInterface;
  using Order = std::vector<std::string>;
  EXPECT_EQ(*health.call(I::kOrderedSources, std::string("StepCount")), Order{});
  // Three sources are set and then two in another order. Were the second call merged with the
  // first, "com.example.c" would still be in the list that is read back.
  ASSERT_TRUE(health.call(I::kSetOrderedSources, std::string("StepCount"), Order{"com.example.b", "com.example.a", "com.example.c"}).ok());
  ASSERT_TRUE(health.call(I::kSetOrderedSources, std::string("StepCount"), Order{"com.example.a", "com.example.b"}).ok());
  ASSERT_TRUE(health.call(I::kSetOrderedSources, std::string("HeartRate"), Order{"com.example.c"}).ok());
  EXPECT_EQ(*health.call(I::kOrderedSources, std::string("StepCount")), (Order{"com.example.a", "com.example.b"}));
  // A source named twice and a source without a name. Each order begins with a sound entry, so a
  // store that took entries one by one would have changed before it refused.
  for (const Order& bad : {Order{"com.example.a", "com.example.a"}, Order{"com.example.a", ""}}) {
    auto refused = health.call(I::kSetOrderedSources, std::string("StepCount"), bad);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code(), kSMHealthErrorInvalidArgument);
  }
  EXPECT_EQ(health.call(I::kSetOrderedSources, std::string(""), Order{"com.example.a"}).error().code(), kSMHealthErrorInvalidArgument);
  EXPECT_EQ(app.call(I::kOrderedSources, std::string("StepCount")).error().code(), kSMHealthErrorNotAuthorized);
  EXPECT_EQ(app.call(I::kSetOrderedSources, std::string("StepCount"), Order{}).error().code(), kSMHealthErrorNotAuthorized);
  // After all the refusals, including the app's attempt to set an empty order, which would have
  // cleared the list had it been let through.
  EXPECT_EQ(*health.call(I::kOrderedSources, std::string("StepCount")), (Order{"com.example.a", "com.example.b"}));
  // An empty order clears it.
  ASSERT_TRUE(health.call(I::kSetOrderedSources, std::string("StepCount"), Order{}).ok());
  EXPECT_EQ(*health.call(I::kOrderedSources, std::string("StepCount")), Order{});
  // Clearing the order of one type leaves that of the other, so the orders are kept by type.
  EXPECT_EQ(*health.call(I::kOrderedSources, std::string("HeartRate")), Order{"com.example.c"});
}

// The Storage screen's calls: the size of the store's directory on disk, and the erase of
// every sample, which leaves the other records and gives the space back.
TEST(HealthStorageTest, TheDirectorySizeIsWhatItsFilesTakeAndTheEraseTakesEverySample) {
  platform::testing::TemporaryDeviceRoot root("health-storage");
  AppAndTool callers(root);
  auto& health = callers.tool;
  using I = SMHealthServiceInterface;
  // Measures the store from outside, by adding up the regular files under the root whose path
  // contains "healthdb". That takes in the database and any files beside it that share its name,
  // and leaves out whatever else the device root holds.
  const auto folderBytes = [&] {
    std::uintmax_t bytes = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root.path()))
      if (entry.is_regular_file() && entry.path().string().find("healthdb") != std::string::npos) bytes += entry.file_size();
    return static_cast<std::int64_t>(bytes);
  };
  ASSERT_TRUE(health.call(I::kSaveSamples, encodeSamples(heartBatch(400, 1'800'000'000))).ok());
  // A record that is no sample, put there to show later that the erase passes it by.
  ASSERT_TRUE(health.call(I::kSetCharacteristics, Dictionary{{"birthYear", Value(1990)}}).ok());
  auto full = health.call(I::kDirectorySize);
  ASSERT_TRUE(full.ok()) << full.error().description();
  EXPECT_GE(*full, folderBytes() - 1) << "every file of the folder counts";
  EXPECT_GT(*full, 4096);

  // The argument has to be a value the service knows: 2 is refused as invalid and 1 erases. All
  // 400 samples are counted afterwards, to show that the refused call removed none.
  auto refused = health.call(I::kObliterate, std::int64_t{2});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code(), kSMHealthErrorInvalidArgument);
  EXPECT_EQ(health.call(I::kSamples, std::string("HeartRate"), Dictionary{}, std::int64_t{0}, std::int64_t{0})->size(), 400u);

  auto erased = health.call(I::kObliterate, std::int64_t{1});
  ASSERT_TRUE(erased.ok()) << erased.error().description();
  // The erase answers with the number of samples it removed, here all 400. Run again at the end on
  // the emptied store it answers 0 and still succeeds.
  EXPECT_EQ(*erased, 400);
  EXPECT_TRUE(health.call(I::kSamples, std::string("HeartRate"), Dictionary{}, std::int64_t{0}, std::int64_t{0})->empty());
  EXPECT_TRUE(health.call(I::kDateRanges)->empty());
  EXPECT_EQ(health.call(I::kCharacteristics)->toDictionary(), (Dictionary{{"birthYear", Value(1990)}}));
  auto after = health.call(I::kDirectorySize);
  ASSERT_TRUE(after.ok());
  // Deleting rows alone need not make a database file smaller, so this asks for the erase to
  // return the space to the disk and not only to empty the tables.
  EXPECT_LT(*after, *full) << "the space is given back";
  EXPECT_EQ(*health.call(I::kObliterate, std::int64_t{1}), 0) << "nothing left to erase is no error";
}
