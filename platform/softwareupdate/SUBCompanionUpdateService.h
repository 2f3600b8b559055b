// The update relay kelvad's service "com.orvek.kelvad", and the companion software-update
// manager through which the companion app's update pane reaches it.
//
//   auto manager = SUBCompanionUpdateManager::create([](const Dictionary& status) { ... });
//   manager->send({{"MessageType", Value("AddClient")}});
//   manager->send({{"MessageType", Value("ScanForUpdates")}});
//   auto state = manager->sendWithReply({{"MessageType", Value("QueryManagerState")}});
//
// Contract:
// - A request is a dictionary naming its type under "MessageType"; values are strings,
//   data (archived objects) and 64-bit integers. The relay hands it on to the wrist device
//   and answers with the wrist device's reply (kSendWithReply) or not at all (kSend).
// - Only callers granted kSUBKelvaEntitlement are served: the relay refuses the others'
//   connections, and the connection answers their requests NotEntitled.
// - The wrist device's status messages (scan, download and install results, progress)
//   reach every connection that sent "AddClient", through the callbacks the manager
//   exports (SUBKelvaClientInterface::kMessage), on the manager's queue, in the order the
//   wrist device sent them.
// - A relay that cannot reach the wrist device answers the failure result of the request
//   ("ScanResult", "DownloadProgress", "InstallResult") with "Error" to the asker, or
//   "Error" in the reply.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <tuple>

#include "platform/base/Result.h"
#include "platform/base/Value.h"
#include "platform/dispatch/Queue.h"
#include "platform/ipc/Client.h"
#include "platform/ipc/Connection.h"
#include "platform/ipc/Service.h"

namespace platform::softwareupdate {

inline constexpr const char* kSUBKelvaServiceName = "com.orvek.kelvad";
inline constexpr const char* kSUBKelvaEntitlement = "com.orvek.private.allow-kelva";

struct SUBKelvaServiceInterface {
  static constexpr const char* kInterfaceName = "com.orvek.kelva.SUBVazudaServer";
  // (request) one way
  static constexpr ipc::Method<ipc::OneWay, Dictionary> kSend{"sendMessage", kSUBKelvaEntitlement};
  // (request) -> (reply)
  static constexpr ipc::Method<ipc::Returns<Dictionary>, Dictionary> kSendWithReply{"sendMessageWithReply",
                                                                                   kSUBKelvaEntitlement};
  static constexpr auto kMethods = std::tuple(kSend, kSendWithReply);
};

// What the relay calls on each registered client.
struct SUBKelvaClientInterface {
  static constexpr const char* kInterfaceName = "com.orvek.kelva.SUBVazudaClient";
  // (status message)
  static constexpr ipc::Method<ipc::OneWay, Dictionary> kMessage{"message"};
  static constexpr auto kMethods = std::tuple(kMessage);
};

class SUBCompanionUpdateManager {
 public:
  using StatusHandler = std::function<void(const Dictionary& message)>;
  // Waits this long for a reply the wrist device gives (its messaging time-out is 90 s).
  static constexpr std::chrono::seconds kReplyWait{100};

  static std::shared_ptr<SUBCompanionUpdateManager> create(StatusHandler handler);
  ~SUBCompanionUpdateManager();

  using Callbacks = ipc::Service<SUBKelvaClientInterface>;
  // Reaches a relay other than the one on the bus (a test's, in process): it is handed the
  // callbacks the relay's status messages go to, and returns the client of the relay's
  // service for this manager.
  using Connector = std::function<ipc::Client<SUBKelvaServiceInterface>(std::shared_ptr<Callbacks>)>;
  // A manager on the relay `connect` reaches; it has no connection of its own.
  static std::shared_ptr<SUBCompanionUpdateManager> create(StatusHandler handler, const Connector& connect);

  void send(const Dictionary& message);
  Result<Dictionary> sendWithReply(const Dictionary& message);
  // Returns at once; the reply (or the failure) reaches `done` once, on the connection's
  // queue. For callers that must not wait, such as a pane on the main thread.
  void sendWithReply(const Dictionary& message, std::function<void(Result<Dictionary>)> done);
  // The client's view of its connection, for callers that wait for it to go (none on a
  // connector's relay).
  const std::shared_ptr<ipc::Connection>& connection() const { return connection_; }

  static std::shared_ptr<Callbacks> makeCallbacks(StatusHandler handler);

  struct Private {};
  SUBCompanionUpdateManager(Private, StatusHandler handler);
  SUBCompanionUpdateManager(Private, StatusHandler handler, const Connector& connect);

 private:
  StatusHandler handler_;
  std::shared_ptr<ipc::Connection> connection_;
  ipc::Client<SUBKelvaServiceInterface> client_;
};

}  // namespace platform::softwareupdate
