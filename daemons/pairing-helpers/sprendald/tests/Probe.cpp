// Calls the helper once and prints how it went: "reply" or "error <code>".
#include <cstdio>
#include <memory>

#include "daemons/pairing-helpers/protocol/ZRRootHelperContract.h"
#include "platform/ipc/Client.h"
#include "platform/ipc/Connection.h"

int main() {
  using namespace platform;
  using RootHelper = roothelper::ZRLaunchDaemonHLNDaemonDelegate;
  auto connection = ipc::Connection::create(roothelper::kServiceName, ipc::ConnectionOptions::Privileged);
  ipc::Client<RootHelper> helper(connection, std::chrono::seconds(30));
  connection->resume();
  auto answer = helper.call(RootHelper::kGetBackupHash);
  std::printf("%s\n", answer ? "reply" : ("error " + std::to_string(answer.error().code())).c_str());
  connection->invalidate();
  return 0;
}
