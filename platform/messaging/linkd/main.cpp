// messaging-linkd: owns the link to the paired wrist device and carries each named
// service's traffic between it and the phone processes. Prints "ready" on stdout once
// both sockets listen, and ends cleanly on SIGTERM or SIGINT.
#include <csignal>
#include <memory>
#include <string>

#include "platform/dispatch/Queue.h"
#include "platform/dispatch/Source.h"
#include "platform/launch/Daemon.h"
#include "platform/log/Log.h"
#include "platform/messaging/linkd/LinkServer.h"

int main() {
  using namespace platform;
  static auto& log = log::Logger::get("com.orvek.rvx", "linkd");
  auto paths = messaging::LinkServer::Paths::standard();
  launch::DaemonSpec spec;
  spec.name = "link service";
  spec.log = &log;
  // One link service per device root: a second one would take the sockets over from the
  // first and serve its store beside it. Taken before a socket or the store is touched,
  // and held for the life of the process.
  spec.stateFolder = paths.phoneSocket.parent_path();
  std::unique_ptr<messaging::LinkServer> server;
  std::shared_ptr<dispatch::SignalSource> interrupt;
  spec.start = [&](launch::DaemonContext&) {
    auto started = messaging::LinkServer::start(paths);
    if (!started.ok()) {
      log.error("Cannot start the link service: %@", started.error());
      return 1;
    }
    server = std::move(started.value());
    interrupt = dispatch::SignalSource::create(SIGINT, dispatch::Queue::main());
    interrupt->setEventHandler([] { dispatch::stopMain(); });
    interrupt->start();
    log.log("Link service listening on %{public}@ and %{public}@", paths.phoneSocket.string(), paths.peerSocket.string());
    return 0;
  };
  spec.readinessLine = [] { return std::string("ready"); };
  spec.stop = [&] {
    interrupt->cancel();
    server.reset();
    return 0;
  };
  return launch::runDaemon(std::move(spec));
}
