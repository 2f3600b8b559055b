// messaging-linkd: owns the link to the paired wrist device and carries each named
// service's traffic between it and the phone processes. Prints "ready" on stdout once
// both sockets listen, and ends cleanly on SIGTERM or SIGINT.
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "platform/base/Files.h"
#include "platform/base/instance/SingleInstance.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/Source.h"
#include "platform/log/Log.h"
#include "platform/messaging/linkd/LinkServer.h"

int main() {
  using namespace platform;
  static auto& log = log::Logger::get("com.orvek.rvx", "linkd");
  auto paths = messaging::LinkServer::Paths::standard();
  // One link service per device root: a second one would take the sockets over from the
  // first and serve its store beside it. Taken before a socket or the store is touched,
  // and held for the life of the process.
  files::holdStateFolderOrExit("link service", paths.phoneSocket.parent_path(), log);
  auto server = messaging::LinkServer::start(paths);
  if (!server.ok()) {
    log.error("Cannot start the link service: %@", server.error());
    return 1;
  }
  std::vector<std::shared_ptr<dispatch::SignalSource>> signals;
  for (int number : {SIGTERM, SIGINT}) {
    auto source = dispatch::SignalSource::create(number, dispatch::Queue::main());
    source->setEventHandler([] { dispatch::stopMain(); });
    source->start();
    signals.push_back(source);
  }
  log.log("Link service listening on %{public}@ and %{public}@", paths.phoneSocket.string(), paths.peerSocket.string());
  std::printf("ready\n");
  std::fflush(stdout);
  dispatch::runMain();
  for (auto& s : signals) s->cancel();
  server->reset();
  return 0;
}
