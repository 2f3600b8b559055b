// health-service: the phone's health store. The bus starts it when a client looks up
// "com.orvek.healthd"; it serves until SIGTERM.
#include <signal.h>
#include <unistd.h>

#include <cstdio>

#include "platform/base/Files.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/Source.h"
#include "platform/health/service/HDServer.h"

int main() {
  auto server = platform::health::HDServer::create(platform::files::devicePath(platform::health::kSMHealthDatabasePath));
  if (auto started = server->start(); !started) {
    std::fprintf(stderr, "health-service: %s\n", started.error().description().c_str());
    return 1;
  }
  // For the programs that start it themselves (tests) rather than through the bus.
  std::printf("ready pid=%d\n", static_cast<int>(::getpid()));
  std::fflush(stdout);
  auto term = platform::dispatch::SignalSource::create(SIGTERM, platform::dispatch::Queue::main());
  term->setEventHandler([] { platform::dispatch::stopMain(); });
  term->start();
  platform::dispatch::runMain();
  platform::dispatch::endWorkBeforeExit();
  return 0;
}
