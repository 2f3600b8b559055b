// Calls Nearbell once with what this program's entitlements grant, and prints the outcome:
// "ok", or "error CODE".
#include <cstdio>

#include "platform/ipc/Client.h"
#include "platform/ipc/Connection.h"
#include "platform/pairingsupport/ZSKNearbell.h"

int main() {
  namespace ps = platform::pairingsupport;
  auto connection = platform::ipc::Connection::create(ps::kNearbellServiceName);
  platform::ipc::Client<ps::Nearbell> client(connection, std::chrono::seconds(20));
  connection->resume();
  platform::Status answer = client.call(ps::Nearbell::kNotifyOfNearbyDevice, platform::Dictionary{{"name", platform::Value("Probe")}});
  if (answer) {
    std::printf("ok\n");
  } else {
    std::printf("error %lld\n", static_cast<long long>(answer.error().code()));
  }
  return answer ? 0 : 1;
}
