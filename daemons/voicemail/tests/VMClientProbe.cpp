// A voicemail client as another program would be: asks cubrand for its initial state and
// prints "state N voicemails", or "refused: <error>" when cubrand will not serve it.
//   cubrand-probe [garbage]   garbage: a request whose values are not the method's first
#include <cstdio>

#include "platform/ipc/Client.h"
#include "platform/ipc/Connection.h"
#include "platform/telephony/VMServerHLN.h"

int main(int argc, char** argv) {
  namespace tel = platform::telephony;
  auto connection = platform::ipc::Connection::create(tel::kVMServiceName);
  platform::ipc::Client<tel::VMServerHLNInterface> client(connection);
  connection->resume();
  if (argc > 1 && std::string(argv[1]) == "garbage") {
    // A greeting that is no greeting: a path that is no file, and a type out of range.
    auto saved = client.call(tel::VMServerHLNInterface::kSetVoicemailGreeting,
                             platform::Dictionary{{"type", platform::Value(2)}, {"url", platform::Value("/../../etc/passwd")}});
    std::printf("garbage: %s\n", saved.ok() ? "accepted" : saved.error().description().c_str());
  }
  auto state = client.call(tel::VMServerHLNInterface::kRequestInitialState);
  if (!state.ok()) {
    std::printf("refused: %s\n", state.error().description().c_str());
    return 1;
  }
  std::printf("state %zu voicemails\n", std::get<1>(*state).size());
  return 0;
}
