// Calls the helper once and prints how it went: "reply" or "error <code>".
#include <cstdio>
#include <memory>

#include "daemons/pairing-helpers/protocol/ZRRootHelperContract.h"
#include "platform/ipc/Connection.h"

int main() {
  using namespace platform;
  auto connection = ipc::Connection::create(roothelper::kServiceName, ipc::ConnectionOptions::Privileged);
  connection->setRemoteObjectInterface(roothelper::ZRLaunchDaemonHLNDaemonDelegateInterface());
  connection->resume();
  std::string outcome;
  connection
      ->synchronousRemoteObjectProxyWithErrorHandler(
          [&](const Error& error) { outcome = "error " + std::to_string(error.code()); }, std::chrono::seconds(30))
      .call(roothelper::kGetBackupHash, {}, [&](const Array&) { outcome = "reply"; });
  std::printf("%s\n", outcome.c_str());
  connection->invalidate();
  return 0;
}
