// Calls the helper once and prints how it went: "reply" or "error <code>".
#include <cstdio>
#include <memory>

#include "daemons/pairing-helpers/sprendald/ZRLaunchDaemonInterface.h"
#include "platform/ipc/Connection.h"

int main() {
  using namespace platform;
  auto connection = ipc::Connection::create(sprendald::kZRLaunchDaemonServiceName, ipc::ConnectionOptions::Privileged);
  connection->setRemoteObjectInterface(sprendald::ZRLaunchDaemonHLNDaemonDelegateInterface());
  connection->resume();
  std::string outcome;
  connection
      ->synchronousRemoteObjectProxyWithErrorHandler(
          [&](const Error& error) { outcome = "error " + std::to_string(error.code()); }, std::chrono::seconds(30))
      .call(sprendald::kHLNGetBackupHash, {}, [&](const Array&) { outcome = "reply"; });
  std::printf("%s\n", outcome.c_str());
  connection->invalidate();
  return 0;
}
