// A sync service for the integration tests: a master store of records that it syncs with
// the wrist device over the companion sync framework, inside the coordinator's sessions.
// The bus starts it on demand under kBusName; it registers with the coordinator through
// the paired-sync client (initial and reunion sessions).
//
// It reads its plan from $DEVICE_ROOT/companion-sync-test.plan at each coordinator
// session, one "key value" a line:
//   records N        the store: records "r0" ... "r<N-1>" (default 100)
//   delta N          a reunion session sends updates of the first N records
//   cancel-after N   cancel the session once the peer applied N messages
//   per-message S    the per-message time-out in seconds (default 2)
// and appends what happened to $DEVICE_ROOT/companion-sync-test.events, one line each:
//   begin TYPE | start sending|receiving reset|delta SID [restarted] | end SID ok|CODE |
//   again reset|delta | applied N | reset | complete | fail CODE
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/base/Files.h"
#include "platform/companion-sync/SYService.h"
#include "platform/dispatch/Queue.h"
#include "platform/log/Log.h"
#include "platform/paired-sync/PSYSyncCoordinator.h"

namespace {

namespace sy = platform::companionsync;
namespace ps = platform::pairedsync;

constexpr const char* kBusName = "com.example.companionsync.test";
constexpr const char* kSyncServiceName = "com.orvek.private.velmet.companionsynctest";

auto& testLog() { return platform::log::Logger::get("com.example.companionsync", "test-service"); }

std::map<std::string, std::int64_t> readPlan() {
  std::map<std::string, std::int64_t> plan{{"records", 100}, {"delta", 10}, {"per-message", 2}};
  std::ifstream in(platform::files::deviceRoot() / "companion-sync-test.plan");
  std::string key;
  long long value = 0;
  while (in >> key >> value) plan[key] = value;
  return plan;
}

void note(const std::string& line) {
  // One write per line, appended: the test reads it while this process runs or after a kill.
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  int fd = ::open((platform::files::deviceRoot() / "companion-sync-test.events").c_str(),
                  O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  std::string text = line + "\n";
  (void)!::write(fd, text.data(), text.size());
  ::close(fd);
}

class TestService : public sy::SYServiceDelegate,
                    public sy::SYSessionDelegate,
                    public ps::PSYSyncCoordinatorDelegate,
                    public std::enable_shared_from_this<TestService> {
 public:
  void start() {
    queue_ = platform::dispatch::Queue::serial("com.example.companionsync.test");
    service_ = sy::SYService::initWithService(kSyncServiceName, 0, true, {{sy::SYServiceOptionDiskBufferProtectionClass, 3}});
    service_->setEngineType(2);
    service_->setDelegate(weak_from_this(), queue_);
    std::optional<platform::Error> error;
    if (!service_->resume(&error)) {
      testLog().error("Cannot resume the sync service: %{public}@", error ? error->description() : "?");
      ::_exit(1);
    }
    ps::PSYActivityInfo info;
    info.label = kBusName;
    info.machServiceName = kBusName;
    info.sessionTypes = std::vector<std::uint64_t>{0, 1};
    info.timeoutSeconds = 600;
    coordinator_ = ps::PSYSyncCoordinator::syncCoordinatorWithActivityInfo(info);
    coordinator_->setDelegate(weak_from_this(), queue_);
  }

  // ---- coordinator ----
  void syncCoordinatorBeginSyncSession(const std::shared_ptr<ps::PSYSyncCoordinator>&,
                                       const std::shared_ptr<ps::PSYServiceSyncSession>& session) override {
    plan_ = readPlan();
    note("begin " + std::to_string(static_cast<int>(session->syncSessionType())));
    coordinatorSession_ = session;
    bool reset = session->syncSessionType() == ps::SyncSessionType::Initial;
    if (session->syncSessionType() == ps::SyncSessionType::Migration) {
      session->syncDidComplete();
      return;
    }
    // A session the framework took up again after a restart already does the work.
    auto current = service_->currentSession();
    if (current && current->isSending() && (current->isResetSync() || !reset)) return;
    reset ? service_->setNeedsResetSync() : service_->setHasChangesAvailable();
  }
  void syncCoordinatorDidInvalidateSyncSession(const std::shared_ptr<ps::PSYSyncCoordinator>&,
                                               const std::shared_ptr<ps::PSYServiceSyncSession>& session) override {
    if (coordinatorSession_ == session) coordinatorSession_.reset();
  }

  // ---- framework ----
  bool serviceStartSession(const std::shared_ptr<sy::SYService>&, const std::shared_ptr<sy::SYSession>& session,
                           std::optional<platform::Error>*) override {
    if (plan_.empty()) plan_ = readPlan();
    note(std::string("start ") + (session->isSending() ? "sending " : "receiving ") +
         (session->isResetSync() ? "reset " : "delta ") + session->identifier() +
         (session->isRestarted() ? " restarted" : ""));
    session->setDelegate(weak_from_this());
    session->setPerMessageTimeout(static_cast<double>(plan_["per-message"]));
    session->setFullSessionTimeout(500);
    session->setMaxConcurrentMessages(4);
    session->setCanRestart(true);
    session->setCanRollback(true);
    if (session->isSending()) {
      outgoing_.clear();
      cursor_ = 0;
      acked_ = 0;
      synced_ = 0;
      std::int64_t count = session->isResetSync() ? plan_["records"] : plan_["delta"];
      std::string sequencer = session->isResetSync() ? "1" : "2";
      for (std::int64_t i = 0; i < count; ++i) {
        outgoing_.push_back(std::make_shared<sy::SYSimpleChange>("r" + std::to_string(i), sequencer,
                                                                 sy::SYChangeType::Update,
                                                                 platform::Data(24, static_cast<std::uint8_t>(i))));
      }
      session->setSessionMetadata(platform::Dictionary{{sy::SYSessionMetadataEncodingKey, platform::Array{"fast", "plain"}}});
      if (plan_["cancel-after"] > 0) cancelAfter_ = plan_["cancel-after"];
    } else {
      session->setSessionMetadata(platform::Dictionary{{sy::SYSessionMetadataEncodingKey, "plain"}});
    }
    return true;
  }
  std::shared_ptr<sy::SYSession> serviceWillPreferSessionOverSession(const std::shared_ptr<sy::SYService>&,
                                                                      const std::shared_ptr<sy::SYSession>& incoming,
                                                                      const std::shared_ptr<sy::SYSession>& current) override {
    // The wrist device's reset first: it replaces what a delta would send on top.
    return incoming->isResetSync() && !current->isResetSync() ? incoming : current;
  }
  void serviceSessionEnded(const std::shared_ptr<sy::SYService>& service, const std::shared_ptr<sy::SYSession>& session,
                           const std::optional<platform::Error>& error) override {
    note("end " + session->identifier() + " " + (error ? std::to_string(error->code()) : std::string("ok")));
    if (!session->isSending()) return;
    if (error && error->is(sy::SYErrorDomain, sy::SYErrorCollisionLost)) {
      note(std::string("again ") + (session->isResetSync() ? "reset" : "delta"));
      session->isResetSync() ? service->setNeedsResetSync() : service->setHasChangesAvailable();
      return;
    }
    auto coordinator = coordinatorSession_;
    if (!coordinator) return;
    coordinatorSession_.reset();
    if (error) {
      note("fail " + std::to_string(error->code()));
      coordinator->syncDidFailWithError(*error);
    } else {
      note("complete");
      coordinator->syncDidComplete();
    }
  }

  sy::SYChangeEnqueueResult syncSessionEnqueueChanges(const std::shared_ptr<sy::SYSession>&, const EnqueueBlock& enqueue,
                                                      std::optional<platform::Error>*) override {
    for (int handed = 0; cursor_ < outgoing_.size() && handed < 10; ++handed) {
      if (!enqueue(outgoing_[cursor_])) break;
      ++cursor_;
    }
    return cursor_ < outgoing_.size() ? sy::SYChangeEnqueueResult::More : sy::SYChangeEnqueueResult::AllEnqueued;
  }
  void syncSessionSuccessfullySynced(const std::shared_ptr<sy::SYSession>& session,
                                     const std::vector<std::shared_ptr<sy::SYChange>>& changes) override {
    synced_ += changes.size();
    ++acked_;
    if (coordinatorSession_ && !outgoing_.empty()) {
      coordinatorSession_->reportProgress(static_cast<double>(synced_) / static_cast<double>(outgoing_.size()));
    }
    if (cancelAfter_ > 0 && acked_ >= cancelAfter_) {
      cancelAfter_ = 0;
      session->cancel();
    }
  }
  void syncSessionApplyChanges(const std::shared_ptr<sy::SYSession>&, const std::vector<std::shared_ptr<sy::SYChange>>& changes,
                               ApplyCompletion completion) override {
    note("applied " + std::to_string(changes.size()));
    completion(true, std::nullopt);
  }
  bool syncSessionResetDataStoreWithError(const std::shared_ptr<sy::SYSession>&, std::optional<platform::Error>*) override {
    note("reset");
    return true;
  }

 private:
  std::shared_ptr<platform::dispatch::Queue> queue_;
  std::shared_ptr<sy::SYService> service_;
  std::shared_ptr<ps::PSYSyncCoordinator> coordinator_;
  std::shared_ptr<ps::PSYServiceSyncSession> coordinatorSession_;
  std::map<std::string, std::int64_t> plan_;
  std::vector<std::shared_ptr<sy::SYChange>> outgoing_;
  std::size_t cursor_ = 0;
  std::size_t synced_ = 0;
  std::int64_t acked_ = 0;
  std::int64_t cancelAfter_ = 0;
};

}  // namespace

int main() {
  auto service = std::make_shared<TestService>();
  service->start();
  platform::dispatch::runMain();
  return 0;
}
