// A store made on a client given (health-service's own service, served in this process)
// hears the service's change pushes through the line back handed with it, as a store on the
// bus hears them on its connection.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/base/Value.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/health/SMHealthService.h"
#include "platform/health/SMHealthStore.h"
#include "platform/health/service/HDServer.h"
#include "platform/ipc/testing/FakeService.h"

using namespace platform;
using namespace platform::health;

namespace store_on_given_client {
namespace {

struct Seen {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<double> values;
  std::vector<Error> errors;
  int answers = 0;
  // Until `done` holds, with the lock held while it is asked; false after the bound.
  template <class Done>
  bool waitFor(Done done) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(30), [&] { return done(); });
  }
};

// A live heart-rate query on `store` whose first answer and updates go to `note`.
template <class Note>
std::shared_ptr<SMAnchoredObjectQuery> startLiveQuery(SMHealthStore& store, Note note) {
  auto query = std::make_shared<SMAnchoredObjectQuery>(kSMHeartRateType, SMPredicate{}, SMAnchoredObjectQuery::kNoAnchor, 0, note);
  query->setUpdateHandler(note);
  store.executeQuery(query);
  return query;
}

TEST(StoreOnGivenClientTest, ASampleSavedThroughTheServerReachesAnObserverOfAStoreOnAGivenClient) {
  platform::testing::TemporaryDeviceRoot root("health-given-client");
  auto server = HDServer::create({root.path() / "healthdb.sqlite", {}});
  auto pushes = std::make_shared<SMHealthPushes>();
  ipc::testing::FakeService<SMHealthCallbacks> line(pushes->service());
  HDCaller app;
  app.identity = "com.orvek.given-client-app";
  app.allData = true;
  app.connection = 1;
  app.callbacks = line.client();
  HDCaller tool;
  tool.identity = "com.orvek.given-client-tool";
  tool.allData = true;
  tool.connection = 2;
  ipc::testing::FakeService<SMHealthServiceInterface> appService(HDServer::makeService(server, app));
  ipc::testing::FakeService<SMHealthServiceInterface> toolService(HDServer::makeService(server, tool));

  auto store = SMHealthStore::create(appService.client(), pushes);
  auto seen = std::make_shared<Seen>();
  auto note = [seen](SMAnchoredObjectQuery&, std::vector<SMSample> added, std::vector<Uuid>, std::int64_t,
                     std::optional<Error> error) {
    EXPECT_FALSE(error);
    std::lock_guard lock(seen->mutex);
    for (const SMSample& s : added) seen->values.push_back(s.value);
    ++seen->answers;
    seen->changed.notify_all();
  };
  auto query = startLiveQuery(*store, note);
  ASSERT_TRUE(seen->waitFor([&] { return seen->answers >= 1; }));
  EXPECT_TRUE(seen->values.empty());

  // Once the first answer came, the store observes; a change before that would be read by
  // the first run anyway. Wait until the server has the observation before saving.
  ASSERT_TRUE(store->client().call(SMHealthServiceInterface::kObserve, std::vector<std::string>{kSMHeartRateType}).ok());
  const double now = platform::Date::now().unixTime();
  auto saved = toolService.client().call(SMHealthServiceInterface::kSaveSamples,
                                         encodeSamples({SMSample::quantity(kSMHeartRateType, 64, "count/min", now, now)}));
  ASSERT_TRUE(saved.ok()) << saved.error().description();
  ASSERT_TRUE(seen->waitFor([&] { return seen->values.size() == 1; })) << "the store heard no change";
  EXPECT_EQ(seen->values.front(), 64);
  store->stopQuery(query);
}

// A live query's run whose request the service dropped while it lives on (no end of it
// follows) tells that error once, as the store tries the query again, and the query runs on.
TEST(StoreOnGivenClientTest, ALiveQuerysRequestDroppedByALivingServiceIsToldOnceAndTheQueryRunsOn) {
  using I = SMHealthServiceInterface;
  auto pushes = std::make_shared<SMHealthPushes>();
  ipc::testing::FakeService<SMHealthCallbacks> line(pushes->service());
  ipc::testing::FakeService<I> service;
  std::atomic<int> runs{0};
  service.on(I::kAnchoredSamples, [&runs](ipc::RequestFor<I::kAnchoredSamples> request, const std::string&,
                                          const SMPredicate&, std::int64_t anchor, std::int64_t) {
    if (++runs == 2) return request.fail(ipc::makeError(ipc::ErrorCode::NoReply, "anchoredSamples dropped unanswered"));
    request.reply(std::vector<SMSample>{}, std::vector<Uuid>{}, anchor + 1);
  });
  service.on(I::kObserve, [](ipc::RequestFor<I::kObserve> request, const std::vector<std::string>&) { request.reply(); });

  auto store = SMHealthStore::create(service.client(), pushes);
  auto seen = std::make_shared<Seen>();
  auto note = [seen](SMAnchoredObjectQuery&, std::vector<SMSample>, std::vector<Uuid>, std::int64_t,
                     std::optional<Error> error) {
    std::lock_guard lock(seen->mutex);
    if (error) seen->errors.push_back(*error);
    else ++seen->answers;
    seen->changed.notify_all();
  };
  auto query = startLiveQuery(*store, note);
  ASSERT_TRUE(seen->waitFor([&] { return seen->answers == 1; }));

  line.client().send(SMHealthCallbacks::kSamplesChanged, std::vector<std::string>{kSMHeartRateType}, std::int64_t{1},
                     std::optional<SMDateRange>{});
  ASSERT_TRUE(seen->waitFor([&] { return seen->answers == 2; })) << "the query was not run again";
  store->stopQuery(query);
  std::lock_guard lock(seen->mutex);
  ASSERT_EQ(seen->errors.size(), 1u);
  EXPECT_TRUE(ipc::isError(seen->errors.front(), ipc::ErrorCode::NoReply)) << seen->errors.front().description();
  EXPECT_EQ(runs.load(), 3);
}

}  // namespace
}  // namespace store_on_given_client
