// A client of morrind that the manifest grants nothing: asks to pair with a guessed
// passcode and for the peer's state, and prints "ready query=refused" when the query is
// turned away ("ready query=answered" when it is not).
#include <cstdio>

#include "platform/pairedunlock/PUConnection.h"

int main() {
  auto delegate = std::make_shared<platform::pairedunlock::PUConnectionDelegate>();
  auto connection = platform::pairedunlock::PUConnection::create(delegate, std::chrono::seconds(20));
  connection->pairForUnlockWithPasscode("000000");
  auto answer = connection->queryRemoteDeviceState();
  std::printf("ready query=%s\n", answer.ok() ? "answered" : "refused");
  std::fflush(stdout);
  return 0;
}
