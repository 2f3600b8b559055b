// A sync service for the coordinator's integration tests:
//   fake-sync-service <bus name> finish|hang|hang-once|vanish
// It serves the activity interface under the name; each begin request is counted in
// $DEVICE_ROOT/<bus name>.begins. finish reports progress and answers success, hang never
// answers, hang-once never answers its first request and finishes the later ones (a
// service that is stuck until its client starts over, without swapping processes under a
// client that may already be asking), vanish ends the process at once. Prints "ready" once
// the name is served.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "platform/base/Files.h"
#include "platform/dispatch/Queue.h"
#include "platform/ipc/Listener.h"
#include "platform/paired-sync/PairedSync.h"

namespace {

class Service : public platform::ipc::ListenerDelegate {
 public:
  Service(std::string name, std::string mode) : name_(std::move(name)), mode_(std::move(mode)) {}

  bool shouldAcceptNewConnection(platform::ipc::Listener&, const std::shared_ptr<platform::ipc::Connection>& connection) override {
    auto methods = std::make_shared<platform::ipc::MethodTable>();
    std::weak_ptr<platform::ipc::Connection> weak = connection;
    methods->on("beginSyncWithOptions", [this, weak](const platform::Array&, platform::ipc::Reply reply) {
      std::ofstream(platform::files::deviceRoot() / (name_ + ".begins"), std::ios::app) << "begin\n";
      if (mode_ == "vanish") ::_exit(3);
      if (mode_ == "hang" || (mode_ == "hang-once" && !hungOnce_)) {
        hungOnce_ = true;
        held_.push_back(reply);  // never answered
        return;
      }
      if (auto c = weak.lock()) {
        auto proxy = c->remoteObjectProxyWithErrorHandler([](const platform::Error&) {});
        proxy.send("activityDidUpdateProgress", {platform::Value(0.5)});
        proxy.send("activityDidCompleteSending", {});
      }
      reply({platform::Value(true), platform::Value()});
    });
    methods->on("abortSync", [](const platform::Array&, platform::ipc::Reply reply) {
      reply({platform::Value(true), platform::Value()});
    });
    connection->setExportedInterface(platform::pairedsync::PSYActivityHLNInterface());
    connection->setRemoteObjectInterface(platform::pairedsync::PSYActivityProgressHLNInterface());
    connection->setExportedObject(methods);
    connection->resume();
    return true;
  }

 private:
  std::string name_;
  std::string mode_;
  std::vector<platform::ipc::Reply> held_;
  bool hungOnce_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: fake-sync-service <bus name> finish|hang|hang-once|vanish\n");
    return 2;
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
