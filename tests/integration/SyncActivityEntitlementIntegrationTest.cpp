// Who may begin and abort a sync service's session, wake a process for its waiting
// messages and change the watch's music choices: the sync coordinator, the link service
// and the settings panes' hosts, each as the build's manifest grants it. This test program
// holds those grants; sync-activity-stranger, which holds none, is everyone else. The sync
// services run here through the one client library every sync daemon serves its name with.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/dispatch/Queue.h"
#include "platform/ipc/Client.h"
#include "platform/ipc/Connection.h"
#include "platform/ipc/Errors.h"
#include "platform/ipc/Listener.h"
#include "platform/ipc/Service.h"
#include "platform/ipc/testing/PrivateBus.h"
#include "platform/media/musicsync/ZMSMusicSync.h"
#include "platform/messaging/wake/RVXWake.h"
#include "platform/paired-sync/PSYSyncCoordinator.h"
#include "platform/paired-sync/PairedSync.h"
#include "platform/testing/ChildProcess.h"

namespace {

namespace ipc = platform::ipc;
namespace ps = platform::pairedsync;
using A = ps::PSYActivityHLN;

// Every sync activity name a daemon of the project serves.
const std::vector<std::string> kSyncActivityNames = {
    "com.orvek.pairedsync.braxild",          "com.orvek.pairedsync.calendrosync",
    "com.orvek.pairedsync.clockface",        "com.orvek.pairedsync.fennild",
    "com.orvek.pairedsync.ovari",            "com.orvek.pairedsync.quivard",
    "com.orvek.pairedsync.tethrix.complications", "com.orvek.pairedsync.veskappregistry",
    "com.orvek.pairedsync.vesktrogan",       "com.orvek.pairedsync.vesktrogan.prelaunch",
    "com.orvek.pairedsync.replume",
};

// Every wake name a process of the project declares.
const std::vector<std::string> kWakeNames = {
    "com.orvek.private.veskprefsync-rvxwake",
    "com.orvek.private.velmet.mail.sync.messages-rvxwake",
    "com.orvek.private.velmet.mail.sync.content-rvxwake",
    "com.orvek.private.velmet.mail.sync.protected-rvxwake",
    "com.orvek.private.velmet.mail.sync.protected.content-rvxwake",
    "com.orvek.private.velmet.mail.sync.accounts-rvxwake",
    "com.orvek.private.velmet.mail.fetches-rvxwake",
    "com.orvek.private.velmet.mediaremote-rvxwake",
    "com.orvek.private.velmet.calendrosync-rvxwake",
    "com.orvek.private.velmet.calendromutation-rvxwake",
    "com.orvek.private.velmet.vistrel-rvxwake",
};

// Runs the stranger program once with these arguments and returns the `code` field it reports. A
// child that cannot be started gives "no answer", which equals no error code, so a check against
// kNotEntitled fails instead of passing on a request that was never made.
std::string stranger(const std::vector<std::string>& arguments) {
  platform::testing::ChildProcess child;
  std::vector<std::string> argv{SYNC_ACTIVITY_STRANGER_PATH};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  if (!child.start(argv, 60.0)) return "no answer";
  std::string code = child.readyField("code");
  child.wait();
  return code;
}
// In the form "domain:number", compared whole with what the stranger reports, so a request that
// failed for another reason, such as a timeout, does not count as a refusal.
const std::string kNotEntitled = std::string(ipc::kErrorDomain) + ":" + std::to_string(static_cast<int>(ipc::ErrorCode::NotEntitled));

// A sync service's part: it records the sessions handed to it and ends them when told.
class Recorder : public ps::PSYSyncCoordinatorDelegate {
 public:
  void syncCoordinatorBeginSyncSession(const std::shared_ptr<ps::PSYSyncCoordinator>&,
                                       const std::shared_ptr<ps::PSYServiceSyncSession>& session) override {
    std::lock_guard lock(mutex_);
    // Holding the session here keeps it alive after the service has dropped it, so a test can
    // still ask it whether it finished.
    begun_.push_back(session);
    changed_.notify_all();
  }
  void syncCoordinatorDidInvalidateSyncSession(const std::shared_ptr<ps::PSYSyncCoordinator>&,
                                               const std::shared_ptr<ps::PSYServiceSyncSession>&) override {
    std::lock_guard lock(mutex_);
    ++invalidated_;
    changed_.notify_all();
  }
  // Waits (in real time, for the listener's queue) until `count` sessions were handed over.
  std::shared_ptr<ps::PSYServiceSyncSession> waitForBegin(std::size_t count) {
    // `count` starts at 1 and counts every session since the recorder was made, ended ones
    // included: waitForBegin(2) returns begun_[1], the second one handed over. After 30 s without
    // it the result is null, which callers must check before using it.
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(30), [&] { return begun_.size() >= count; });
    return begun_.size() >= count ? begun_[count - 1] : nullptr;
  }
  std::size_t begun() {
    std::lock_guard lock(mutex_);
    return begun_.size();
  }
  int invalidated() {
    std::lock_guard lock(mutex_);
    return invalidated_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::shared_ptr<ps::PSYServiceSyncSession>> begun_;
  int invalidated_ = 0;
};

class SyncActivityEntitlementTest : public ipc::testing::PrivateBusTest {};

// The pairing is the same for every session; only the session identifier differs, and by it a test
// tells which begin reached the service.
ps::PSYSyncOptions optionsFor(const std::string& session) {
  ps::PSYSyncOptions options;
  options.pairingIdentifier = "5f0c8e1a-0000-4000-8000-0000000c0de1";
  options.sessionIdentifier = session;
  return options;
}

TEST_F(SyncActivityEntitlementTest, OnlyTheCoordinatorBeginsAbortsAndEndsEachServicesSession) {
  for (const auto& name : kSyncActivityNames) {
    SCOPED_TRACE(name);
    auto service = ps::PSYSyncCoordinator::syncCoordinatorWithServiceName(name);
    // A new recorder for each name, so its counts start again from zero and the waits below can
    // ask for session 1 and then 2.
    auto recorder = std::make_shared<Recorder>();
    service->setDelegate(recorder);

    // A stranger's begin is refused before the service hears of it.
    EXPECT_EQ(stranger({"begin", name}), kNotEntitled);
    EXPECT_EQ(recorder->begun(), 0u);
    EXPECT_EQ(service->activeSyncSession(), nullptr);

    auto connection = ipc::Connection::create(name);
    ipc::Client<A> coordinator(connection, std::chrono::seconds(30));
    connection->resume();
    // The coordinator's begin reaches the service; its answer is the session's end.
    std::optional<std::remove_cvref_t<decltype(A::kBeginSyncWithOptions)>::Result> ended;
    // Guards `ended`, which the reply handler fills in while the test's thread waits for it.
    std::mutex endedMutex;
    std::condition_variable endedChanged;
    // Returns without waiting for the reply, since that comes only once the session is over;
    // waiting here would leave the test no chance to end it. The handler writes to this
    // iteration's locals by reference.
    auto beginWith = [&](const std::string& session) {
      platform::Value value = optionsFor(session).toValue();
      coordinator.call(A::kBeginSyncWithOptions, *value.asDictionary(), [&](auto answer) {
        std::lock_guard lock(endedMutex);
        ended = std::move(answer);
        endedChanged.notify_all();
      });
    };
    auto waitForEnd = [&] {
      std::unique_lock lock(endedMutex);
      endedChanged.wait_for(lock, std::chrono::seconds(30), [&] { return ended.has_value(); });
      // Moving out of an optional leaves it engaged, so without the reset the next wait would
      // return at once with a spent answer. On a timeout the result is empty.
      auto answer = std::move(ended);
      ended.reset();
      return answer;
    };
    beginWith("first");
    // The session must have arrived before anyone aborts; otherwise the aborts below could find
    // nothing running and would prove nothing.
    auto first = recorder->waitForBegin(1);
    ASSERT_NE(first, nullptr) << "the coordinator's begin never reached the service";
    EXPECT_EQ(first->sessionIdentifier(), "first");

    // A stranger's abort changes nothing: the session runs on.
    EXPECT_EQ(stranger({"abort", name}), kNotEntitled);
    // The same session object, not merely some active session: a restart in its place would fail
    // here.
    EXPECT_EQ(service->activeSyncSession(), first);
    EXPECT_FALSE(first->isFinished());
    EXPECT_EQ(recorder->invalidated(), 0);

    // The coordinator's abort is answered and drops the session, whose begin is answered too.
    auto aborted = coordinator.call(A::kAbortSync);
    ASSERT_TRUE(aborted.ok()) << aborted.error().description();
    EXPECT_TRUE(std::get<0>(*aborted));
    // Read straight after the abort's reply with no wait, so the service must have let go of the
    // session by the time it answers.
    EXPECT_EQ(service->activeSyncSession(), nullptr);
    auto droppedEnd = waitForEnd();
    // Only that an answer came is checked, not whether it reports success or an error.
    ASSERT_TRUE(droppedEnd.has_value()) << "the aborted session's begin was never answered";
    EXPECT_TRUE(first->isFinished());

    // A session the service completes answers the coordinator's begin with its success.
    beginWith("second");
    // Two, because the recorder still holds the aborted session as its first.
    auto second = recorder->waitForBegin(2);
    ASSERT_NE(second, nullptr);
    second->syncDidComplete();
    auto end = waitForEnd();
    ASSERT_TRUE(end.has_value()) << "the completed session's begin was never answered";
    ASSERT_TRUE(end->ok()) << end->error().description();
    // The first star opens the optional, the second the call's result; the values of the reply lie
    // inside.
    EXPECT_TRUE(std::get<0>(**end));
    EXPECT_FALSE(std::get<1>(**end));
    // Done while the locals that the reply handlers refer to still exist.
    connection->invalidate();
  }
}

TEST_F(SyncActivityEntitlementTest, OnlyTheLinkServiceWakesAProcess) {
  using W = platform::messaging::RVXWakeInterface;
  // One serial queue for the listeners and their connections, so wake handlers run one at a time
  // and off the test's thread.
  auto queue = platform::dispatch::Queue::serial("wake-listeners");
  struct Listening : ipc::ListenerDelegate {
    std::shared_ptr<ipc::Service<W>> service = std::make_shared<ipc::Service<W>>();
    std::shared_ptr<platform::dispatch::Queue> queue;
    std::mutex mutex;
    std::vector<std::string> woken;
    // Accepts every connection, the stranger's too, so the refusal the test expects does not come
    // from here. The queue and the exported service are set before resume, since messages may
    // arrive from then on.
    bool shouldAcceptNewConnection(ipc::Listener&, const std::shared_ptr<ipc::Connection>& connection) override {
      connection->setQueue(queue);
      ipc::Service<W>::exportOn(*connection, service);
      connection->resume();
      return true;
    }
  };
  for (const auto& name : kWakeNames) {
    SCOPED_TRACE(name);
    auto listening = std::make_shared<Listening>();
    listening->queue = queue;
    // The handler is kept by the service that `listening` owns; a strong pointer here would form a
    // cycle and neither would be freed.
    listening->service->on(W::kMessageWaiting, [weak = std::weak_ptr<Listening>(listening)](
                                                   ipc::RequestFor<W::kMessageWaiting> request, const std::string& service) {
      if (auto self = weak.lock()) {
        std::lock_guard lock(self->mutex);
        self->woken.push_back(service);
      }
      // Sent after the name is recorded, so a caller that has its reply can rely on finding the
      // entry in `woken`.
      request.reply();
    });
    auto listener = ipc::Listener::create(name);
    listener->setDelegate(listening);
    listener->setQueue(queue);
    listener->resume();

    EXPECT_EQ(stranger({"wake", name}), kNotEntitled);
    {
      // The lock is held only for this block: the handler takes the same mutex, and keeping it
      // through the call below would block the reply the call waits for.
      std::lock_guard lock(listening->mutex);
      EXPECT_TRUE(listening->woken.empty());
    }
    auto connection = ipc::Connection::create(name);
    ipc::Client<W> link(connection, std::chrono::seconds(30));
    connection->resume();
    auto woken = link.call(W::kMessageWaiting, name);
    EXPECT_TRUE(woken.ok()) << woken.error().description();
    {
      std::lock_guard lock(listening->mutex);
      // Comparing the whole list also catches a wake delivered twice or one carrying another name.
      EXPECT_EQ(listening->woken, std::vector<std::string>{name});
    }
    connection->invalidate();
    listener->invalidate();
  }
}

TEST_F(SyncActivityEntitlementTest, OnlyThePanesHostsChangeTheWatchsMusicChoices) {
  using M = platform::media::ZMSMusicSyncService;
  // musicsyncd itself, started by the bus on the first request.
  auto connection = ipc::Connection::create(platform::media::kMusicSyncServiceName);
  ipc::Client<M> pane(connection, std::chrono::seconds(30));
  connection->resume();
  // The state to compare with, read before the stranger tries anything.
  auto before = pane.call(M::kState);
  ASSERT_TRUE(before.ok()) << before.error().description();

  // Both writes are tried before the state is read again, so the one comparison below covers them
  // both.
  EXPECT_EQ(stranger({"music-workout"}), kNotEntitled);
  EXPECT_EQ(stranger({"music-recommend"}), kNotEntitled);
  auto after = pane.call(M::kState);
  ASSERT_TRUE(after.ok()) << after.error().description();
  EXPECT_EQ(*after, *before) << "a refused write changed the state";

  // The same kind of client with the grant does change the state, which shows that the unchanged
  // state above came from the refusal and not from a service that ignores writes.
  auto set = pane.call(M::kSetWorkoutPlaylistID, std::int64_t{77});
  EXPECT_TRUE(set.ok()) << set.error().description();
  auto changed = pane.call(M::kState);
  ASSERT_TRUE(changed.ok());
  EXPECT_EQ(changed->get(platform::media::kWorkoutPlaylistIDKey).int64Value(), 77);
  connection->invalidate();
}

}  // namespace
