// The update relay's end of the messaging service "com.orvek.private.velmet.otaupdate":
// dictionaries (binary property lists) to and from the default paired device. The messages
// kelvad takes are bound by message on its peer endpoint (SUBPeerProtocol, both ends'
// definition); this endpoint is their dictionary transport, keyed by "MessageType", and the
// face of the peer endpoint's matcher for the replies and delivery reports it waits for.
//
// Contract:
// - Null-marker values are dropped before sending. A critical message goes with priority
//   300 and a 90 s time-out, an ordinary one with 200 and 3600 s; remote time-outs are not
//   enforced; a reply is expected exactly when a reply block waits.
// - sendMessage and sendMessageWithReply have handed the message to the link (or failed)
//   when they return; they must not be called from a block on the endpoint's own queue.
// - Every handler, completion, reply and disconnection block runs on callbackQueue(), in
//   the order handed over. A reply block or completion runs once: with the reply, with the
//   reply's "Error" decoded, with a failed delivery (code 2, the service's time-out too), or
//   when no reply came within the message's time-out (code 2): none waits without bound.
// - A request from a device that is not the default paired one is refused: logged and
//   dropped, never handled nor answered (an answer would go to the paired device).
// - An incoming request that cannot be parsed, has no "MessageType" or whose type kelvad
//   does not take is answered with an error reply of code 1, critical. A reply nobody
//   waits for is logged and dropped.
// - The value of "Passcode" never reaches the log.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "daemons/relays/update-relay/Common/SUBPeerProtocol.h"
#include "platform/base/Error.h"
#include "platform/base/Value.h"
#include "platform/dispatch/Queue.h"
#include "platform/launch/Transaction.h"
#include "platform/messaging/RVXService.h"
#include "platform/messaging/peer/Endpoint.h"

namespace updaterelay {

inline constexpr const char* kSUBMessagingService = SUBPeerProtocol::kServiceName;
inline constexpr double kSUBCriticalTimeout = delivery::kCriticalTimeout;
inline constexpr double kSUBOrdinaryTimeout = delivery::kOrdinaryTimeout;

using SUBPeerEndpoint = platform::messaging::peer::Endpoint<SUBPeerProtocol>;

struct SUBIncomingInfo {
  std::string identifier;  // quoted by the reply
  std::string fromID;
  bool fromIsActiveDevice = false;
};

// A copy fit for the log: the passcode's value is replaced.
platform::Dictionary SUBRedactedForLog(const platform::Dictionary& message);

class SUBMessageEndpoint : public platform::messaging::RVXServiceDelegate,
                           public std::enable_shared_from_this<SUBMessageEndpoint> {
 public:
  using Completion = std::function<void(const std::optional<platform::Error>& error)>;
  using ReplyBlock = std::function<void(const std::optional<platform::Dictionary>& reply,
                                        const std::optional<platform::Error>& error)>;

  // Opens the messaging service unless one is given, and carries the given peer endpoint's
  // messages (an unbound one when none is given); nothing arrives before resume().
  static std::shared_ptr<SUBMessageEndpoint> create(std::shared_ptr<platform::messaging::RVXService> service = nullptr,
                                                    std::shared_ptr<SUBPeerEndpoint> peer = nullptr);

  void resume();
  void suspend();
  SUBPeerEndpoint& peer() const { return *peer_; }
  // The identifier a handler's answer quotes, and who sent the request.
  SUBIncomingInfo infoOf(const platform::messaging::peer::Envelope& request) const;
  void sendMessage(const platform::Dictionary& message, bool critical, Completion completion);
  void sendMessageWithReply(const platform::Dictionary& message, bool critical, ReplyBlock reply);
  // Sends at once and answers the link's identifier, or why nothing was sent: the peer
  // endpoint's way out (the same rule of queues holds).
  platform::Result<std::string> sendNow(const platform::Dictionary& message, const std::string& replyingTo,
                                        bool expectingResponse, bool critical);
  void sendReply(const platform::Dictionary& reply, const std::string& identifier, bool critical);
  void sendErrorReply(const platform::Error& error, const std::string& identifier, bool critical);
  void executeBlockWhenDisconnected(std::function<void()> block);
  // The default paired device's Bluetooth identifier, empty when the link names none.
  std::string defaultPairedDeviceID() const;
  bool isConnected() const;

  const std::shared_ptr<platform::dispatch::Queue>& callbackQueue() const { return callbackQueue_; }
  const std::shared_ptr<platform::messaging::RVXService>& service() const { return service_; }

  void serviceAccountIdentifierDidSendWithSuccess(const std::shared_ptr<platform::messaging::RVXService>& service,
                                                  const std::shared_ptr<platform::messaging::RVXAccount>& account,
                                                  const std::string& identifier, bool success,
                                                  const std::optional<platform::Error>& error) override;
  void serviceAccountIdentifierResponseDidTimeOut(const std::shared_ptr<platform::messaging::RVXService>& service,
                                                  const std::shared_ptr<platform::messaging::RVXAccount>& account,
                                                  const std::string& identifier, const platform::Error& error) override;
  void serviceAccountIncomingMessage(const std::shared_ptr<platform::messaging::RVXService>& service,
                                     const std::shared_ptr<platform::messaging::RVXAccount>& account,
                                     const platform::Dictionary& message, const std::string& fromID,
                                     const platform::messaging::RVXMessageContext& context) override;
  void serviceAccountIncomingData(const std::shared_ptr<platform::messaging::RVXService>& service,
                                  const std::shared_ptr<platform::messaging::RVXAccount>& account,
                                  const platform::Data& data, const std::string& fromID,
                                  const platform::messaging::RVXMessageContext& context) override;
  void serviceConnectedDevicesChanged(const std::shared_ptr<platform::messaging::RVXService>& service,
                                      const platform::messaging::RVXDeviceList& devices) override;

  struct Private {};
  SUBMessageEndpoint(Private, std::shared_ptr<platform::messaging::RVXService> service,
                     std::shared_ptr<SUBPeerEndpoint> peer);

 private:
  // On queue_: the identifier, or why nothing was sent.
  platform::Result<std::string> send(const platform::Dictionary& message, const std::string& replyingTo,
                                     bool expectingResponse, bool critical);
  void settleReply(const std::string& identifier, const platform::Dictionary& reply);
  bool fromActiveDevice(const std::string& fromID) const;
  void checkConnectivityForQueuedDisconnectedBlocks();
  void handleRequest(const std::optional<platform::Dictionary>& message,
                     const std::optional<platform::Error>& parseError, const std::string& fromID,
                     const platform::messaging::RVXMessageContext& context);

  std::shared_ptr<platform::messaging::RVXService> service_;
  std::shared_ptr<platform::dispatch::Queue> queue_;
  std::shared_ptr<platform::dispatch::Queue> callbackQueue_;
  // Binds the messages kelvad takes; its matcher holds the replies and delivery reports
  // waited for.
  std::shared_ptr<SUBPeerEndpoint> peer_;
  // On queue_ only.
  std::vector<std::function<void()>> queuedDisconnectionBlocks_;
  bool resumed_ = false;
};

}  // namespace updaterelay
