// An application's session with its wrist application, through zelmod.
//
//   auto session = TXSession::create(container, queue);
//   session->handlers.request = [](const TXMessageRequest& r) { ... };
//   session->activate();
//   session->sendMessage(bytes, true);  // its reply comes to handlers.response
//
// Contract:
// - The daemon knows the application by the identity the build's manifest gives its
//   executable, never by anything the session says; the session only names its own
//   container, where zelmod leaves what arrives for it.
// - Every handler runs on the session's queue. Handlers are set before activate().
// - What arrives waits in the container until taken: the take* calls read the records the
//   index lists, and acknowledge each one to the daemon, which then drops it from the index.
// - Outgoing files must lie inside the container; user infos are written there before they
//   go. Both are checked by the daemon against the application's container.
// - Interactive messages are pipelined: sendMessage() hands the message to the daemon and
//   returns without waiting for its answer. At most kMaxOutstandingMessages wait for their
//   send result at once (the daemon's own window); at that many sendMessage() refuses and
//   says so in `allowMore`, and handlers.messageSendingAllowed runs once the count is down
//   to kResumeOutstandingMessages. Every accepted message gets exactly one sentMessage:
//   its result, the daemon's refusal, or an error when the connection to the daemon ends
//   first.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/connectivity/TXConnectivity.h"
#include "platform/dispatch/Queue.h"
#include "platform/ipc/Client.h"
#include "platform/ipc/Connection.h"
#include "platform/ipc/Service.h"

namespace platform::connectivity {

struct TXSessionHandlers {
  std::function<void(const TXSessionState&)> sessionState;
  std::function<void()> activeDeviceSwitchStarted;
  std::function<void()> messageSendingAllowed;
  std::function<void(const TXMessageRequest&)> request;
  std::function<void(const TXMessageResponse&)> response;
  std::function<void(const std::string& identifier, const std::optional<Error>& error)> sentMessage;
  // Content of that kind waits in the container for the pairing.
  std::function<void(const std::string& pairingID)> applicationContext, incomingUserInfo, incomingFile, fileResult,
      userInfoResult;
};

struct TXTransferResult {
  std::string identifier;
  std::optional<Error> error;
};

class TXSession : public std::enable_shared_from_this<TXSession> {
 public:
  static constexpr std::size_t kMaxOutstandingMessages = 10;
  static constexpr std::size_t kResumeOutstandingMessages = 6;

  static std::shared_ptr<TXSession> create(std::filesystem::path container, std::shared_ptr<dispatch::Queue> queue);
  ~TXSession();

  TXSessionHandlers handlers;

  // Connects and tells the daemon the session is ready; the state follows to the handler.
  Status activate(std::optional<std::string> pairingID = std::nullopt, bool supportsActiveDeviceSwitch = true);
  void invalidate();
  // The last state the daemon pushed.
  std::optional<TXSessionState> sessionState() const;
  // The pairing the session's content belongs to: the state's active pairing.
  std::optional<std::string> pairingID() const;

  // The message's identifier once it is on its way; whether another may follow at once in
  // `allowMore`. Its result comes to handlers.sentMessage.
  Result<std::string> sendMessage(const Data& data, bool expectsResponse, bool* allowMore = nullptr);
  // Messages sent whose result has not come yet.
  std::size_t outstandingMessageCount() const;
  Status sendResponse(const TXMessageRequest& request, const Data& data);
  Status updateApplicationContext(const Data& context);
  // The transfer's identifier.
  Result<std::string> transferFile(const std::filesystem::path& file, std::optional<Dictionary> userInfo = std::nullopt);
  Result<std::string> transferUserInfo(const Dictionary& userInfo);
  // The same, as the application's current complication content: the daemon also pushes
  // it to the wrist device at once while the day's budget allows (the state's
  // remainingComplicationUserInfoTransfers).
  Result<std::string> transferCurrentComplicationUserInfo(const Dictionary& userInfo);
  void cancelAllOutstandingMessages();

  std::optional<Data> receivedApplicationContext() const;
  std::vector<TXSessionUserInfoTransfer> takeReceivedUserInfos();
  std::vector<TXSessionFile> takeReceivedFiles();
  std::vector<TXTransferResult> takeFileResults();
  std::vector<TXTransferResult> takeUserInfoResults();

  const std::filesystem::path& container() const { return container_; }
  // What the daemon calls on the session's connection, bound to the handlers.
  std::shared_ptr<ipc::Service<TXHLNManagerClientProtocol>> makeCallbacksService();

  struct Private {};
  TXSession(Private, std::filesystem::path container, std::shared_ptr<dispatch::Queue> queue);

 private:
  std::vector<TXTransferResult> takeResults(const std::filesystem::path& folder,
                                            const ipc::Method<ipc::OneWay, std::string, std::optional<std::string>>& ack);

  // Takes a place in the window for the message, or answers false (and marks the session
  // as waiting for room).
  bool reserveSend(const std::string& identifier, bool* allowMore);
  // The message's result, once: the handler hears of it, then its place is freed.
  void finishSend(const std::string& identifier, const std::optional<Error>& error);
  void failAllOutstanding(const Error& error);
  void sendingAllowedByDaemon();

  Result<std::string> startUserInfoTransfer(const Dictionary& userInfo, bool currentComplication);

  // True when the item was handed out before (and marks it so otherwise).
  bool alreadyTaken(const std::filesystem::path& folder, const std::string& identifier);

  std::filesystem::path container_;
  std::shared_ptr<dispatch::Queue> queue_;
  std::shared_ptr<ipc::Connection> connection_;
  ipc::Client<TXHLNManagerDaemonProtocol> daemon_;
  mutable std::mutex mutex_;
  std::optional<TXSessionState> state_;
  std::set<std::string> taken_;  // folder/identifier of every item handed out
  std::set<std::string> outstanding_;  // sent, result not heard yet
  bool waitingForRoom_ = false;
  bool invalidated_ = false;  // the connection ended for good: nothing more is sent
};

}  // namespace platform::connectivity
