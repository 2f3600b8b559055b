// The coordinator client of a sync service on a private bus, with the test speaking for
// the coordinator over the service's bus name.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"
#include "platform/ipc/Connection.h"
#include "platform/ipc/testing/PrivateBus.h"
#include "platform/notify/Notify.h"
#include "platform/paired-sync/PSYSyncCoordinator.h"
#include "platform/base/testing/WaitUntil.h"

namespace platform::pairedsync {
namespace {

// Returns false once the time is up, so callers wrap it in ASSERT_TRUE to stop the test there. A
// condition that reads fields guarded by a mutex has to take that mutex itself.
bool eventually(const std::function<bool()>& done, double seconds = 20) {
  return platform::testing::waitUntil(done, seconds);  // another thread does the work
}

// Records what the client tells its delegate. The callbacks arrive on the queue handed to
// setDelegate while the test thread reads the counts, so both sides take the mutex.
struct Delegate : PSYSyncCoordinatorDelegate {
  std::mutex mutex;
  std::vector<std::shared_ptr<PSYServiceSyncSession>> begun;
  int invalidated = 0;
  int restrictionChanges = 0;
  // Lets a test play the sync service: it is installed before the begin() whose session it should
  // handle.
  std::function<void(const std::shared_ptr<PSYServiceSyncSession>&)> onBegin;

  void syncCoordinatorBeginSyncSession(const std::shared_ptr<PSYSyncCoordinator>&,
                                       const std::shared_ptr<PSYServiceSyncSession>& session) override {
    {
      std::lock_guard lock(mutex);
      begun.push_back(session);
    }
    // Called after the lock is released. The mutex is not recursive, so a handler that took it, or
    // that led back into this delegate on the same thread, would deadlock.
    if (onBegin) onBegin(session);
  }
  void syncCoordinatorDidInvalidateSyncSession(const std::shared_ptr<PSYSyncCoordinator>&,
                                               const std::shared_ptr<PSYServiceSyncSession>&) override {
    std::lock_guard lock(mutex);
    ++invalidated;
  }
  void syncCoordinatorDidChangeSyncRestriction(const std::shared_ptr<PSYSyncCoordinator>&) override {
    std::lock_guard lock(mutex);
    ++restrictionChanges;
  }
};

// What the coordinator side of the connection hears.
struct Coordinator {
  // Guards the recorded results below, which the connection's callbacks write and the test thread
  // reads.
  std::mutex mutex;
  std::vector<double> progress;
  int completedSending = 0;
  // Holds the answers the service itself gave, including those that report success as false. A
  // call that ended without such an answer goes to failures instead.
  std::vector<std::tuple<bool, std::optional<Error>>> replies;
  std::vector<Error> failures;
  std::shared_ptr<ipc::Connection> connection;
  ipc::Client<PSYActivityHLN> activity;

  // Opens the connection in both directions: the progress interface is exported for the service to
  // call, and the activity client calls the service. The handlers are installed and exported
  // before resume(), so they are in place when messages start to flow. They capture this, so the
  // object has to outlive the connection's use of it.
  void connect(const std::string& name) {
    using P = PSYActivityProgressHLN;
    auto service = std::make_shared<ipc::Service<P>>();
    service->on(P::kActivityDidUpdateProgress, [this](ipc::RequestFor<P::kActivityDidUpdateProgress>, double value) {
      std::lock_guard lock(mutex);
      progress.push_back(value);
    });
    service->on(P::kActivityDidCompleteSending, [this](ipc::RequestFor<P::kActivityDidCompleteSending>) {
      std::lock_guard lock(mutex);
      ++completedSending;
    });
    connection = ipc::Connection::create(name);
    ipc::Service<P>::exportOn(*connection, service);
    activity = ipc::Client<PSYActivityHLN>(connection);
    connection->resume();
  }
  void begin(SyncSessionType type, const std::string& id) {
    PSYSyncOptions options;
    options.sessionIdentifier = id;
    options.pairingIdentifier = "P";
    options.syncSessionType = type;
    const Value encoded = options.toValue();
    // Points into encoded, which is a named variable so that the dictionary is still there when
    // the call below reads it.
    const Dictionary* values = encoded.asDictionary();
    // The outcome comes later through the callback, when the service finishes the session and not
    // when it accepts it. Tests wait on answers() for it.
    activity.call(PSYActivityHLN::kBeginSyncWithOptions, values ? *values : Dictionary{},
                  [this](Result<std::tuple<bool, std::optional<Error>>> answer) {
                    std::lock_guard lock(mutex);
                    if (answer) {
                      replies.push_back(*answer);
                    } else {
                      failures.push_back(answer.error());
                    }
                  });
  }
  void abort() {
    // The answer is ignored, so that answers() counts begun sessions only and an abort does not
    // disturb the numbers the tests wait for.
    activity.call(PSYActivityHLN::kAbortSync, [](Result<std::tuple<bool, std::optional<Error>>>) {});
  }
  // Counts both outcomes, so a wait ends however the session ended. The test then checks replies
  // to see which it was.
  std::size_t answers() {
    std::lock_guard lock(mutex);
    return replies.size() + failures.size();
  }
};

class SyncCoordinatorClientTest : public ipc::testing::PrivateBusTest {};

TEST_F(SyncCoordinatorClientTest, EachSessionCompletesOnceAndTheRestrictionFollowsTheCoordinator) {
  const std::string name = "com.example.pairedsync.client-test";
  auto delegate = std::make_shared<Delegate>();
  auto client = PSYSyncCoordinator::syncCoordinatorWithServiceName(name);
  client->setDelegate(delegate, dispatch::Queue::serial("delegate"));
  EXPECT_EQ(client->serviceName(), name);
  // Asking again for the same name gives the same client object, not a second one competing for
  // the name.
  EXPECT_EQ(PSYSyncCoordinator::syncCoordinatorWithServiceName(name), client);

  // Registered in the client-list directory under its name.
  auto file = files::readFile(PSYGetClientListDirectory() / (name + ".plist"));
  ASSERT_TRUE(file.ok());
  auto info = PSYActivityInfo::activityWithPlist(plist::decode(file.value()).value());
  ASSERT_TRUE(info);
  EXPECT_EQ(info->machServiceName, name);

  Coordinator coordinator;
  coordinator.connect(name);

  // Completed twice, failed after, progress after: the coordinator hears one success.
  delegate->onBegin = [](const std::shared_ptr<PSYServiceSyncSession>& s) {
    s->reportProgress(0.5);
    s->syncDidComplete();
    s->syncDidComplete();
    s->syncDidFailWithError(Error(PSYErrorDomain, 9));
    s->reportProgress(0.9);
  };
  coordinator.begin(SyncSessionType::Initial, "S1");
  ASSERT_TRUE(eventually([&] { return coordinator.answers() == 1; }));
  {
    std::lock_guard lock(coordinator.mutex);
    ASSERT_EQ(coordinator.replies.size(), 1u);
    EXPECT_TRUE(std::get<0>(coordinator.replies[0]));
    EXPECT_FALSE(std::get<1>(coordinator.replies[0]));
    // The 0.9 reported after the completion must not arrive, so the list holds the first value
    // alone.
    EXPECT_EQ(coordinator.progress, std::vector<double>{0.5});
    EXPECT_EQ(coordinator.completedSending, 1);  // the completion said it, once
  }
  // A finished session is no longer the active one, which leaves room for the next begin.
  EXPECT_FALSE(client->activeSyncSession());

  // A failure first: the coordinator hears the failure, not the later success.
  delegate->onBegin = [](const std::shared_ptr<PSYServiceSyncSession>& s) {
    EXPECT_EQ(s->syncSessionType(), SyncSessionType::Reunion);
    s->syncDidFailWithError(Error(PSYErrorDomain, 7));
    s->syncDidComplete();
  };
  coordinator.begin(SyncSessionType::Reunion, "S2");
  ASSERT_TRUE(eventually([&] { return coordinator.answers() == 2; }));
  {
    std::lock_guard lock(coordinator.mutex);
    ASSERT_EQ(coordinator.replies.size(), 2u);
    EXPECT_FALSE(std::get<0>(coordinator.replies[1]));
    auto error = std::get<1>(coordinator.replies[1]);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), 7);
    // Still 1 from the first session: a failure does not announce that sending is complete, and
    // neither does the late syncDidComplete.
    EXPECT_EQ(coordinator.completedSending, 1);
  }

  // An aborted session is dropped: the delegate hears of it and its completion goes nowhere.
  std::shared_ptr<PSYServiceSyncSession> held;
  // Keeps the session without finishing it, so that it is still running when the abort arrives.
  delegate->onBegin = [&](const std::shared_ptr<PSYServiceSyncSession>& s) { held = s; };
  coordinator.begin(SyncSessionType::Initial, "S3");
  // Waits until the client has taken the session in. An abort sent earlier could find nothing to
  // drop.
  ASSERT_TRUE(eventually([&] { return client->activeSyncSession() != nullptr; }));
  coordinator.abort();
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(delegate->mutex);
    return delegate->invalidated == 1;
  }));
  EXPECT_FALSE(client->activeSyncSession());
  ASSERT_TRUE(eventually([&] { return held != nullptr; }));
  // The abort alone marks the session finished, before the service has said anything about it.
  EXPECT_TRUE(held->isFinished());
  held->syncDidComplete();
  // The third answer lands in failures: two replies plus one failure make 3, while replies stays
  // at two.
  ASSERT_TRUE(eventually([&] { return coordinator.answers() == 3; }));
  {
    std::lock_guard lock(coordinator.mutex);
    EXPECT_EQ(coordinator.replies.size(), 2u);  // the dropped request ended without an answer of ours
  }

  // The restriction: limited while a coordinator session runs.
  EXPECT_EQ(client->syncRestriction(), PSYSyncRestriction::None);
  auto token = notify::registerCheck(PSYLastSyncSwitchIDNotification);
  ASSERT_TRUE(token.ok());
  // The state is set before the post because a notification carries no value of its own: whoever
  // it wakes reads the state afterwards. Posting first could let the client read the old one.
  notify::setState(token.token, ~std::uint64_t{0});
  notify::post(PSYLastSyncSwitchIDNotification);
  ASSERT_TRUE(eventually([&] { return client->syncRestriction() == PSYSyncRestriction::LimitPush; }));
  notify::setState(token.token, 3);
  notify::post(PSYLastSyncSwitchIDNotification);
  ASSERT_TRUE(eventually([&] { return client->syncRestriction() == PSYSyncRestriction::None; }));
  // Two changes, None to LimitPush and back to None. The delegate hears of them on its own queue,
  // possibly after syncRestriction() already shows the new value, so this needs a wait of its own.
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(delegate->mutex);
    return delegate->restrictionChanges == 2;
  }));
  // Ends the connection while the coordinator that its handlers point to still exists.
  coordinator.connection->invalidate();
}

// The client holds a session that arrives with no delegate set and hands it over from setDelegate,
// so a service that starts slowly does not lose its first session.
TEST_F(SyncCoordinatorClientTest, ASessionBegunBeforeTheDelegateIsSetReachesItOnceSet) {
  const std::string name = "com.example.pairedsync.late-delegate";
  auto client = PSYSyncCoordinator::syncCoordinatorWithServiceName(name);
  Coordinator coordinator;
  coordinator.connect(name);
  coordinator.begin(SyncSessionType::Initial, "L1");
  // This wait makes the order certain. Without it the delegate could be set before the session
  // arrives, and the test would pass without trying the late case.
  ASSERT_TRUE(eventually([&] { return client->activeSyncSession() != nullptr; }));

  auto delegate = std::make_shared<Delegate>();
  // Installed before setDelegate, since the waiting session may be delivered as soon as the
  // delegate is known.
  delegate->onBegin = [](const std::shared_ptr<PSYServiceSyncSession>& s) { s->syncDidComplete(); };
  client->setDelegate(delegate, dispatch::Queue::serial("late delegate"));
  ASSERT_TRUE(eventually([&] { return coordinator.answers() == 1; }));
  {
    std::lock_guard lock(delegate->mutex);
    // Exactly one: the held session is handed over once, and its identifier shows that it is the
    // one begun earlier.
    ASSERT_EQ(delegate->begun.size(), 1u);
    EXPECT_EQ(delegate->begun[0]->sessionIdentifier(), "L1");
  }
  std::lock_guard lock(coordinator.mutex);
  ASSERT_EQ(coordinator.replies.size(), 1u);
  EXPECT_TRUE(std::get<0>(coordinator.replies[0]));
  coordinator.connection->invalidate();
}

}  // namespace
}  // namespace platform::pairedsync
