// A voicemail client as another program would be: asks cubrand for its initial state and
// prints "state N voicemails", or "refused: <error>" when cubrand will not serve it.
#include <cstdio>

#include "platform/ipc/Client.h"
#include "platform/ipc/Connection.h"
#include "platform/telephony/VMServerHLN.h"

int main() {
  namespace tel = platform::telephony;
  auto connection = platform::ipc::Connection::create(tel::kVMServiceName);
  platform::ipc::Client<tel::VMServerHLNInterface> client(connection);
  connection->resume();
  auto state = client.call(tel::VMServerHLNInterface::kRequestInitialState);
  if (!state.ok()) {
    std::printf("refused: %s\n", state.error().description().c_str());
    return 1;
  }
  std::printf("state %zu voicemails\n", std::get<1>(*state).size());
  return 0;
}
