// telephonyd: the phone's call service. The bus starts it when a client looks up
// "com.orvek.telephonyd"; it serves until SIGTERM.
#include <signal.h>
#include <unistd.h>

#include <cstdio>

#include "platform/base/Files.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/Source.h"
#include "platform/telephony/service/TDServer.h"

int main() {
  using namespace platform::telephony;
  auto server = TDServer::create(platform::files::devicePath(kCHCallHistoryPath), platform::files::devicePath(kTUCallsInProgressPath));
  if (auto started = server->start(); !started) {
    std::fprintf(stderr, "telephonyd: %s\n", started.error().description().c_str());
    return 1;
  }
  std::printf("ready pid=%d\n", static_cast<int>(::getpid()));
  std::fflush(stdout);
  auto term = platform::dispatch::SignalSource::create(SIGTERM, platform::dispatch::Queue::main());
  term->setEventHandler([] { platform::dispatch::stopMain(); });
  term->start();
  platform::dispatch::runMain();
  server->stop();
  platform::dispatch::endWorkBeforeExit();
  return 0;
}
