// A store made on a client given (health-service's own service, served in this process)
// hears the service's change pushes through the line back handed with it, as a store on the
// bus hears them on its connection.
#include <gtest/gtest.h>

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
  int answers = 0;
};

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
  auto query = std::make_shared<SMAnchoredObjectQuery>(kSMHeartRateType, SMPredicate{}, SMAnchoredObjectQuery::kNoAnchor, 0, note);
  query->setUpdateHandler(note);
  store->executeQuery(query);
  auto waitFor = [&](auto done) {
    std::unique_lock lock(seen->mutex);
    return seen->changed.wait_for(lock, std::chrono::seconds(30), [&] { return done(); });
  };
  ASSERT_TRUE(waitFor([&] { return seen->answers >= 1; }));
  EXPECT_TRUE(seen->values.empty());

  // Once the first answer came, the store observes; a change before that would be read by
  // the first run anyway. Wait until the server has the observation before saving.
  ASSERT_TRUE(store->client().call(SMHealthServiceInterface::kObserve, std::vector<std::string>{kSMHeartRateType}).ok());
  const double now = platform::Date::now().unixTime();
  auto saved = toolService.client().call(SMHealthServiceInterface::kSaveSamples,
                                         encodeSamples({SMSample::quantity(kSMHeartRateType, 64, "count/min", now, now)}));
  ASSERT_TRUE(saved.ok()) << saved.error().description();
  ASSERT_TRUE(waitFor([&] { return seen->values.size() == 1; })) << "the store heard no change";
  EXPECT_EQ(seen->values.front(), 64);
  store->stopQuery(query);
}

}  // namespace
}  // namespace store_on_given_client
