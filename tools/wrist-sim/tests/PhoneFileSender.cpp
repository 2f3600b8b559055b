// A phone process that sends one file to the paired wrist device on the ping service,
// through the link service of the device root it runs under, and then waits to be
// killed: a sender that dies in the middle of its file.
//
//   phone-file-sender FILE     prints "ready id=IDENTIFIER" once the send was made
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "platform/messaging/RVXService.h"
#include "tools/wrist-sim/EchoHandler.h"

int main(int argc, char** argv) {
  using namespace platform::messaging;
  if (argc != 2) {
    std::fprintf(stderr, "usage: phone-file-sender FILE\n");
    return 2;
  }
  auto service = std::make_shared<RVXService>(wristsim::kPingService);
  auto sent = service->sendResourceAtURL(argv[1], {}, {RVXDefaultPairedDevice}, 200, {});
  if (!sent.ok()) {
    std::fprintf(stderr, "cannot send %s: %s\n", argv[1], sent.error().description().c_str());
    return 1;
  }
  std::printf("ready id=%s\n", sent->c_str());
  std::fflush(stdout);
  for (;;) ::pause();
}
