// telephonyd: the phone's call service. The bus starts it when a client looks up
// "com.orvek.telephonyd"; it serves until SIGTERM.
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "platform/launch/Daemon.h"
#include "platform/telephony/service/TDServer.h"

int main() {
  using namespace platform::telephony;
  platform::launch::DaemonSpec spec;
  spec.name = "telephonyd";
  // SIGTERM stops the main queue once no work transaction lives (the server takes none);
  // the server then closes its link to the carrier's network.
  std::shared_ptr<TDServer> server;
  spec.start = [&](platform::launch::DaemonContext&) {
    server = TDServer::create(TDServer::Environment::production());
    if (auto started = server->start(); !started) {
      std::fprintf(stderr, "telephonyd: %s\n", started.error().description().c_str());
      return 1;
    }
    return 0;
  };
  spec.readinessLine = [] { return "ready pid=" + std::to_string(::getpid()); };
  spec.stop = [&] {
    server->stop();
    return 0;
  };
  return platform::launch::runDaemon(std::move(spec));
}
