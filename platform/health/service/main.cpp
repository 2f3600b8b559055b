// health-service: the phone's health store. The bus starts it when a client looks up
// "com.orvek.healthd"; it serves until SIGTERM.
#include <unistd.h>

#include <cstdio>

#include "platform/base/Files.h"
#include "platform/health/service/HDServer.h"
#include "platform/launch/Daemon.h"

int main() {
  platform::launch::DaemonSpec spec;
  spec.name = "health-service";
  std::shared_ptr<platform::health::HDServer> server;
  spec.start = [&](platform::launch::DaemonContext&) {
    server = platform::health::HDServer::create(platform::files::devicePath(platform::health::kSMHealthDatabasePath));
    if (auto started = server->start(); !started) {
      std::fprintf(stderr, "health-service: %s\n", started.error().description().c_str());
      return 1;
    }
    return 0;
  };
  // For the programs that start it themselves (tests) rather than through the bus.
  spec.readinessLine = [] { return "ready pid=" + std::to_string(::getpid()); };
  return platform::launch::runDaemon(std::move(spec));
}
