// kelvad's service "com.orvek.kelvad" for the companion app's software update pane: it
// relays the pane's requests to the wrist device, returns the wrist device's answers to the
// asker, and broadcasts the wrist device's status messages to every registered pane.
//
// Contract:
// - Only connections granted kSUBKelvaEntitlement are accepted; the others are refused
//   when they connect and are never listed.
// - A request's "MessageType" must be one of the seven request types exactly; any other
//   type is not relayed (a request waiting for a reply is answered with "Error", code 1).
// - "AddClient" registers the connection (twice registered, it hears everything twice)
//   and is relayed. While the installation monitor says the wrist device installs, scans,
//   downloads, installs, state queries and purges are answered here (code 21, or manager
//   state 10) and the wrist device hears nothing; accepting terms is dropped.
// - A relay that cannot be delivered turns into the failure result of its type ("ScanResult",
//   "DownloadProgress" with an empty download when the request had none, "InstallResult")
//   with "Error", sent to the asker only; a request with reply gets "Error" in its reply.
// - Answers pass through the incoming-message serializer, so they are ordered with the
//   wrist device's status messages; state-query and purge answers get documentation.
// - Values crossing to the panes are strings, data and 64-bit integers: other numbers are
//   truncated to integers, other types left out.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "daemons/relays/update-relay/daemon/SUBInstallationMonitor.h"
#include "daemons/relays/update-relay/daemon/SUBMessageEndpoint.h"
#include "daemons/relays/update-relay/daemon/SUBTaskSerializer.h"
#include "platform/ipc/Listener.h"
#include "platform/softwareupdate/SUBCompanionUpdateService.h"

namespace updaterelay {

platform::Dictionary SUBDictionaryFromHLNDictionary(const platform::Dictionary& message);
platform::Dictionary SUBHLNDictionaryFromDictionary(const platform::Dictionary& message);
// The message type a failed relay of this request type answers, or none.
std::optional<std::string> SUBResultMessageTypeForRequestType(const std::string& type);

class SUBVazudaServer : public platform::ipc::ListenerDelegate, public std::enable_shared_from_this<SUBVazudaServer> {
 public:
  using AttachDocumentation =
      std::function<void(const platform::Dictionary& message, std::function<void(platform::Dictionary)> continuation)>;
  using Interface = platform::softwareupdate::SUBKelvaServiceInterface;
  using Service = platform::ipc::Service<Interface>;
  using ReplyRequest = platform::ipc::RequestFor<Interface::kSendWithReply>;

  // One registered pane.
  struct ClientConnection {
    std::uint64_t id = 0;
    platform::ipc::Client<platform::softwareupdate::SUBKelvaClientInterface> peer;
    std::function<void(const platform::Dictionary&)> deliver;  // in-process panes (tests)
    void send(const platform::Dictionary& message) const;
  };

  static std::shared_ptr<SUBVazudaServer> create(std::shared_ptr<SUBMessageEndpoint> endpoint,
                                                 std::shared_ptr<SUBTaskSerializer> serializer,
                                                 std::shared_ptr<SUBInstallationMonitor> monitor,
                                                 AttachDocumentation attachDocumentation);

  bool shouldAcceptNewConnection(platform::ipc::Listener& listener,
                                 const std::shared_ptr<platform::ipc::Connection>& connection) override;
  static std::shared_ptr<Service> makeService(std::weak_ptr<SUBVazudaServer> server,
                                              std::shared_ptr<ClientConnection> client);

  // A request of a client; `reply` when the client waits for an answer.
  void handleClientMessage(const std::shared_ptr<ClientConnection>& client, const platform::Dictionary& message,
                           std::optional<ReplyRequest> reply);
  void addClient(const std::shared_ptr<ClientConnection>& client);
  void removeClient(std::uint64_t id);
  // The wrist device's status message to every registered client, in registration order.
  void forwardRVXMessage(const platform::Dictionary& message);
  std::size_t clientCount() const;
  // An in-process client, for tests: what the relay sends it goes to `deliver`.
  std::shared_ptr<ClientConnection> makeLocalClient(std::function<void(const platform::Dictionary&)> deliver);

  struct Private {};
  SUBVazudaServer(Private, std::shared_ptr<SUBMessageEndpoint> endpoint, std::shared_ptr<SUBTaskSerializer> serializer,
                  std::shared_ptr<SUBInstallationMonitor> monitor, AttachDocumentation attachDocumentation);

 private:
  void forwardHLNMessage(const platform::Dictionary& message, const std::shared_ptr<ClientConnection>& client);
  void answer(const std::shared_ptr<ClientConnection>& client, const std::optional<ReplyRequest>& reply,
              const platform::Dictionary& values);
  void handleWhileInstalling(const std::string& type, const std::shared_ptr<SUBDescriptor>& installing,
                             const platform::Dictionary& message, const std::shared_ptr<ClientConnection>& client,
                             const std::optional<ReplyRequest>& reply);

  std::shared_ptr<SUBMessageEndpoint> endpoint_;
  std::shared_ptr<SUBTaskSerializer> serializer_;
  std::shared_ptr<SUBInstallationMonitor> monitor_;
  AttachDocumentation attachDocumentation_;
  std::shared_ptr<platform::dispatch::Queue> queue_;  // the only place clients_ is touched
  std::vector<std::shared_ptr<ClientConnection>> clients_;
  std::atomic<std::uint64_t> nextID_{1};
};

}  // namespace updaterelay
