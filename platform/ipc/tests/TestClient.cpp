// A client process of the integration tests, with no entitlements of its own:
//   ipc_test_client <service> <method>
// calls the method with no arguments and prints "reply <values>" or "error <code>".
#include <cstdio>
#include <string>

#include "platform/ipc/Connection.h"

using namespace platform;
using namespace platform::ipc;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <service> <method>\n", argv[0]);
    return 2;
  }
  auto connection = Connection::create(argv[1]);
  connection->resume();
  std::string outcome = "nothing";
  connection->synchronousRemoteObjectProxyWithErrorHandler(
                [&](const Error& error) { outcome = "error " + std::to_string(error.code()); },
                std::chrono::seconds(20))
      .call(argv[2], {}, [&](const Array& values) { outcome = "reply " + Value(values).description(); });
  std::printf("%s\n", outcome.c_str());
  std::fflush(stdout);
  connection->invalidate();
  return 0;
}
