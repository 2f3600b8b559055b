// A sync service for the coordinator's integration tests:
//   fake-sync-service <bus name> finish|hang|hang-once|vanish
// It serves the activity interface under the name; each begin request is counted in
// $DEVICE_ROOT/<bus name>.begins. finish reports progress and answers success, hang never
// answers, hang-once never answers its first request and finishes the later ones (a
// service that is stuck until its client starts over, without swapping processes under a
// client that may already be asking), vanish ends the process at once, step reports half
// its progress and finishes once $DEVICE_ROOT/<bus name>.go exists (a sync whose middle
// a test can look at), client-step does what step does through the sync services' own
// client library, and records each session the coordinator drops in <bus name>.drops.
// Prints "ready" once the name is served.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/base/Files.h"
#include "platform/dispatch/Queue.h"
#include "platform/ipc/Client.h"
#include "platform/ipc/Listener.h"
#include "platform/ipc/Service.h"
#include "platform/paired-sync/PSYSyncCoordinator.h"
#include "platform/paired-sync/PairedSync.h"

namespace {

class Service : public platform::ipc::ListenerDelegate {
 public:
  Service(std::string name, std::string mode) : name_(std::move(name)), mode_(std::move(mode)) {}

  bool shouldAcceptNewConnection(platform::ipc::Listener&, const std::shared_ptr<platform::ipc::Connection>& connection) override {
    using A = platform::pairedsync::PSYActivityHLN;
    using P = platform::pairedsync::PSYActivityProgressHLN;
    namespace ipc = platform::ipc;
    auto progress = ipc::Client<P>::weak(connection);
    auto service = std::make_shared<ipc::Service<A>>();
    service->on(A::kBeginSyncWithOptions, [this, progress](ipc::RequestFor<A::kBeginSyncWithOptions> request,
                                                           platform::Dictionary) {
      std::ofstream(platform::files::deviceRoot() / (name_ + ".begins"), std::ios::app) << "begin\n";
      if (mode_ == "vanish") ::_exit(3);
      if (mode_ == "hang" || (mode_ == "hang-once" && !hungOnce_)) {
        hungOnce_ = true;
        held_.push_back(request.answer());  // never answered
        return;
      }
      progress.send(P::kActivityDidUpdateProgress, 0.5);
      if (mode_ == "step") {
        finishOnGo(progress, request);
        return;
      }
      progress.send(P::kActivityDidCompleteSending);
      request.reply(true, std::nullopt);
    });
    service->on(A::kAbortSync, [](ipc::RequestFor<A::kAbortSync> request) { request.reply(true, std::nullopt); });
    ipc::Service<A>::exportOn(*connection, service);
    connection->resume();
    return true;
  }

 private:
  using Begin = platform::ipc::RequestFor<platform::pairedsync::PSYActivityHLN::kBeginSyncWithOptions>;
  void finishOnGo(platform::ipc::Client<platform::pairedsync::PSYActivityProgressHLN> progress, Begin request) {
    const auto go = platform::files::deviceRoot() / (name_ + ".go");
    if (!std::filesystem::exists(go)) {
      queue_->after(0.05, [this, progress, request] { finishOnGo(progress, request); });
      return;
    }
    progress.send(platform::pairedsync::PSYActivityProgressHLN::kActivityDidCompleteSending);
    request.reply(true, std::nullopt);
  }

  std::shared_ptr<platform::dispatch::Queue> queue_ = platform::dispatch::Queue::serial("fake-sync-service.step");
  std::string name_;
  std::string mode_;
  std::vector<platform::ipc::Answer> held_;
  bool hungOnce_ = false;
};

// A sync service as the daemons are: through the client library, which serves the name.
class ClientService : public platform::pairedsync::PSYSyncCoordinatorDelegate,
                      public std::enable_shared_from_this<ClientService> {
 public:
  explicit ClientService(std::string name) : name_(std::move(name)) {}
  void syncCoordinatorBeginSyncSession(const std::shared_ptr<platform::pairedsync::PSYSyncCoordinator>&,
                                       const std::shared_ptr<platform::pairedsync::PSYServiceSyncSession>& session) override {
    std::ofstream(platform::files::deviceRoot() / (name_ + ".begins"), std::ios::app) << "begin\n";
    session->reportProgress(0.5);
    finishOnGo(session);
  }
  void syncCoordinatorDidInvalidateSyncSession(
      const std::shared_ptr<platform::pairedsync::PSYSyncCoordinator>&,
      const std::shared_ptr<platform::pairedsync::PSYServiceSyncSession>&) override {
    std::ofstream(platform::files::deviceRoot() / (name_ + ".drops"), std::ios::app) << "dropped\n";
  }

 private:
  void finishOnGo(std::shared_ptr<platform::pairedsync::PSYServiceSyncSession> session) {
    if (session->isFinished()) return;
    if (!std::filesystem::exists(platform::files::deviceRoot() / (name_ + ".go"))) {
      std::weak_ptr<ClientService> weak = weak_from_this();
      queue_->after(0.05, [weak, session] {
        if (auto self = weak.lock()) self->finishOnGo(session);
      });
      return;
    }
    session->syncDidComplete();
  }

  std::shared_ptr<platform::dispatch::Queue> queue_ = platform::dispatch::Queue::serial("fake-sync-service.client");
  std::string name_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: fake-sync-service <bus name> finish|hang|hang-once|vanish|step|client-step\n");
    return 2;
  }
  if (std::string(argv[2]) == "client-step") {
    platform::pairedsync::PSYActivityInfo info;
    info.label = std::string(argv[1]).substr(std::string("com.example.sync.").size());
    info.machServiceName = argv[1];
    auto client = std::make_shared<ClientService>(argv[1]);
    auto coordinator = platform::pairedsync::PSYSyncCoordinator::syncCoordinatorWithActivityInfo(info);
    coordinator->setDelegate(client);
    std::printf("ready\n");
    std::fflush(stdout);
    platform::dispatch::runMain();
    return 0;
  }
  auto service = std::make_shared<Service>(argv[1], argv[2]);
  auto listener = platform::ipc::Listener::create(argv[1]);
  listener->setDelegate(service);
  listener->resume();
  std::printf("ready\n");
  std::fflush(stdout);
  platform::dispatch::runMain();
  return 0;
}
