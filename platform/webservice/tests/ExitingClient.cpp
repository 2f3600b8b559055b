// A process that ends while its JSON clients' transfers are on their way, for the exit test:
//
//   webservice-exiting-client CLIENTS
//
// each of its clients queues many requests for "/probe" to the server the settings of
// DEVICE_ROOT name (domain "com.orvek.exitprobe", keys "ServerURL" and "ServerAnchor"), so
// that it keeps connecting; then it prints "ready", and on SIGTERM it returns from main, so
// that the exit handlers run while the clients are still at work.
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>

#include "platform/webservice/JsonServiceClient.h"

int main(int argc, char** argv) {
  if (argc != 2 || std::atoi(argv[1]) <= 0) return 2;
  const int clients = std::atoi(argv[1]);
  // Blocked before the clients' threads start, so that they inherit it and sigwait gets it.
  sigset_t ending;
  sigemptyset(&ending);
  sigaddset(&ending, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &ending, nullptr);
  constexpr int kRequestsEach = 500;
  for (int i = 0; i < clients; ++i) {
    // Never destroyed, as the services' shared clients are.
    auto* client = new platform::webservice::JsonServiceClient(
        {"com.orvek.exitprobe", "ServerURL", "ServerAnchor", "the probe server", "probe", 1, 2});
    for (int n = 0; n < kRequestsEach; ++n) client->get("Probe", "/probe", {}, [](platform::Result<nlohmann::json>) {});
  }
  std::printf("ready\n");
  std::fflush(stdout);
  int signal = 0;
  sigwait(&ending, &signal);
  return 0;
}
