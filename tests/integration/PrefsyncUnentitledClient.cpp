// Asks veskprefsyncd for a keyed sync as a process the manifest grants nothing, and prints
// the answer as its ready line: "ready code=ok", or "ready code=<error domain>:<code>".
//   prefsync-unentitled-client PAIRING-ID DOMAIN KEY
#include <cstdio>
#include <string>

#include "platform/dispatch/Semaphore.h"
#include "platform/prefsync/ZPSSyncService.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s PAIRING-ID DOMAIN KEY\n", argv[0]);
    return 2;
  }
  platform::Dictionary values;
  values.set(argv[3], platform::Value(true));
  platform::dispatch::Semaphore answered;
  std::string code;
  platform::prefsync::ZPSSyncClient::shared().synchronizeValues(
      argv[1], argv[2], std::move(values), {}, [&](platform::Status status) {
        code = status ? "ok" : status.error().domain() + ":" + std::to_string(status.error().code());
        answered.signal();
      });
  if (!answered.wait(30.0)) code = "none";
  std::printf("ready code=%s\n", code.c_str());
  std::fflush(stdout);
  return 0;
}
