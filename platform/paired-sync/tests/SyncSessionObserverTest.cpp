// The progress client of the sync coordinator on a private bus, with the test serving the
// coordinator's progress service under a name of its own.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "platform/ipc/Listener.h"
#include "platform/ipc/testing/PrivateBus.h"
#include "platform/log/CaptureSink.h"
#include "platform/paired-sync/PSYSyncSessionObserver.h"
#include "platform/base/testing/WaitUntil.h"

namespace platform::pairedsync {
namespace {

bool eventually(const std::function<bool()>& done, double seconds = 20) {
  return platform::testing::waitUntil(done, seconds);  // another thread does the work
}

PSYSyncSession session(const std::string& id, SyncSessionState state, std::size_t ended, std::size_t activities) {
  PSYSyncSession s;
  s.pairingIdentifier = "P";
  s.sessionIdentifier = id;
  s.syncSessionState = state;
  s.activities.resize(activities);
  for (std::size_t i = 0; i < activities; ++i) {
    s.activities[i].activityInfo.label = s.activities[i].activityInfo.machServiceName = "com.example.sync" + std::to_string(i);
    if (i < ended) s.activities[i].activityState = ActivityState::Ended;
  }
  return s;
}
Dictionary dictionaryOf(const PSYSyncSession& s) { return *s.toValue().asDictionary(); }

// The coordinator's side: answers the check-in as told, reports the current session and
// feeds the connected client.
struct Coordinator : ipc::ListenerDelegate {
  using Provider = PSYSyncSessionProviderHLN;
  using Feed = PSYSyncSessionObserverHLN;
  bool entitled = true;
  std::optional<PSYSyncSession> current;
  std::mutex mutex;
  ipc::Client<Feed> feed;

  bool shouldAcceptNewConnection(ipc::Listener&, const std::shared_ptr<ipc::Connection>& connection) override {
    auto service = std::make_shared<ipc::Service<Provider>>();
    service->on(Provider::kCheckin, [this](ipc::RequestFor<Provider::kCheckin> request) { request.reply(entitled); });
    service->on(Provider::kRequestActiveSyncSession, [this](ipc::RequestFor<Provider::kRequestActiveSyncSession> request) {
      request.reply(current ? std::optional<Dictionary>(dictionaryOf(*current)) : std::nullopt,
                    std::vector<std::string>{}, std::nullopt);
    });
    ipc::Service<Provider>::exportOn(*connection, service);
    {
      std::lock_guard lock(mutex);
      feed = ipc::Client<Feed>::weak(connection);
    }
    connection->resume();
    return true;
  }
  ipc::Client<Feed> client() {
    std::lock_guard lock(mutex);
    return feed;
  }
};

struct Heard : PSYSyncSessionObserverDelegate {
  std::mutex mutex;
  std::vector<std::string> events;
  std::vector<PSYSyncSessionUpdate> updates;
  std::optional<PSYSyncSession> ended;
  void syncSessionObserverReceivedSyncSession(const PSYSyncSession& s) override {
    std::lock_guard lock(mutex);
    events.push_back("start " + s.sessionIdentifier);
  }
  void syncSessionObserverDidReceiveUpdate(const PSYSyncSessionUpdate& u) override {
    std::lock_guard lock(mutex);
    events.push_back("update " + u.updatedSession.sessionIdentifier);
    updates.push_back(u);
  }
  void syncSessionObserverDidInvalidateSyncSession(const std::optional<PSYSyncSession>& s) override {
    std::lock_guard lock(mutex);
    events.push_back("end");
    ended = s;
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return events.size();
  }
};

class SyncSessionObserverTest : public ipc::testing::PrivateBusTest {
 protected:
  void serve(bool entitled) {
    coordinator_->entitled = entitled;
    listener_ = ipc::Listener::create(kName);
    listener_->setDelegate(coordinator_);
    listener_->resume();
  }
  // Starts observing and waits for the start's answer.
  std::pair<std::optional<PSYSyncSession>, std::optional<Error>> start(PSYSyncSessionObserver& observer) {
    std::mutex mutex;
    bool answered = false;
    std::pair<std::optional<PSYSyncSession>, std::optional<Error>> answer;
    observer.startObservingSyncSessionsWithCompletion([&](std::optional<PSYSyncSession> s, std::optional<Error> e) {
      std::lock_guard lock(mutex);
      answer = {std::move(s), std::move(e)};
      answered = true;
    });
    EXPECT_TRUE(eventually([&] {
      std::lock_guard lock(mutex);
      return answered;
    }));
    std::lock_guard lock(mutex);
    return answer;
  }
  static constexpr const char* kName = "com.example.pairedsync.progress-test";
  std::shared_ptr<Coordinator> coordinator_ = std::make_shared<Coordinator>();
  std::shared_ptr<ipc::Listener> listener_;
  std::shared_ptr<Heard> heard_ = std::make_shared<Heard>();
};

// The running session comes with the start; each update carries the session as it was
// before; an end without a session names the last one known.
TEST_F(SyncSessionObserverTest, TheStartHandsOverTheRunningSessionAndTheFeedFollowsIt) {
  coordinator_->current = session("S1", SyncSessionState::Running, 1, 2);
  serve(true);
  auto observer = PSYSyncSessionObserver::create(heard_, kName);
  auto [first, error] = start(*observer);
  EXPECT_FALSE(error);
  ASSERT_TRUE(first);
  EXPECT_DOUBLE_EQ(first->sessionProgress(), 0.5);

  using Feed = PSYSyncSessionObserverHLN;
  auto feed = coordinator_->client();
  feed.send(Feed::kUpdateSyncSession, std::optional<Dictionary>(dictionaryOf(session("S1", SyncSessionState::Running, 2, 2))));
  feed.send(Feed::kInvalidateSyncSession, std::optional<Dictionary>());
  feed.send(Feed::kSyncSessionWillStart, dictionaryOf(session("S2", SyncSessionState::Running, 0, 1)));
  ASSERT_TRUE(eventually([&] { return heard_->count() == 3; }));
  std::lock_guard lock(heard_->mutex);
  EXPECT_EQ(heard_->events, (std::vector<std::string>{"update S1", "end", "start S2"}));
  ASSERT_TRUE(heard_->updates[0].originalSession);
  EXPECT_DOUBLE_EQ(heard_->updates[0].originalSession->sessionProgress(), 0.5);
  EXPECT_DOUBLE_EQ(heard_->updates[0].updatedSession.sessionProgress(), 1.0);
  ASSERT_TRUE(heard_->ended);
  EXPECT_EQ(heard_->ended->sessionIdentifier, "S1");
}

// A coordinator that refuses the caller: the start says why, and nothing it sends is told.
TEST_F(SyncSessionObserverTest, ARefusedCheckInEndsTheStartWithTheEntitlementError) {
  coordinator_->current = session("S1", SyncSessionState::Running, 0, 1);
  serve(false);
  auto observer = PSYSyncSessionObserver::create(heard_, kName);
  auto [first, error] = start(*observer);
  EXPECT_FALSE(first);
  ASSERT_TRUE(error);
  EXPECT_TRUE(error->is(PSYErrorDomain, PSYErrorMissingEntitlement));

  log::CaptureSink capture;
  coordinator_->client().send(PSYSyncSessionObserverHLN::kSyncSessionWillStart,
                              dictionaryOf(session("S2", SyncSessionState::Running, 0, 1)));
  // The observer says so as it drops the session: the delegate would have been told by then.
  EXPECT_TRUE(capture.waitForFormat("Not observing: the coordinator's word on a sync session is dropped",
                                    std::chrono::seconds(20)));
  EXPECT_EQ(heard_->count(), 0u);
}

}  // namespace
}  // namespace platform::pairedsync
