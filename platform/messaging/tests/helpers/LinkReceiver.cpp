// A phone process that opens a service at the link service (of the device root in its
// environment) and prints each incoming request's payload on a line of its own, as
// "got PAYLOAD", once its handler has it. With "stall" as the second argument, the handler
// of a payload that starts with "stall" prints it and then never returns, as a process
// that is killed in the middle of handling a message would.
// Arguments: the service name, then optionally "stall".
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "platform/messaging/RVXService.h"

namespace msg = platform::messaging;

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const bool stalls = argc > 2 && std::strcmp(argv[2], "stall") == 0;
  auto service = std::make_shared<msg::RVXService>(argv[1]);
  class Delegate : public msg::RVXServiceDelegate {};
  auto delegate = std::make_shared<Delegate>();
  service->setProtobufActionForIncomingRequestsOfType(
      [stalls](const std::shared_ptr<msg::RVXProtobuf>& request) {
        const std::string payload(request->data().begin(), request->data().end());
        std::printf("got %s\n", payload.c_str());
        std::fflush(stdout);
        if (stalls && payload.rfind("stall", 0) == 0) {
          for (;;) ::pause();
        }
      },
      1);
  service->addDelegate(delegate, platform::dispatch::Queue::serial("receiver"));
  // The queues do the work; this thread only waits to be killed.
  for (;;) ::pause();
}
