// zelmod's record of one phone application's session: the exported side of the
// application's connection, its flow control of interactive messages, the pairing its
// session is bound to (persisted for an application that cannot follow a switch), and its
// session state.
//
// Contract:
// - Everything runs on the main queue: the connection delivers there.
// - At most kMaxOutstandingMessages interactive messages wait for their send result;
//   sending stops at that many and resumes at kResumeOutstandingMessages. Each waits at
//   most kOutstandingDeadlineSeconds: a result that never comes fails the message with
//   TXErrorMessageTimedOut, so a lost delivery report cannot block the application; a
//   result after that is dropped.
// - Session state is pushed only once the central object told the counterpart and
//   privilege flags and the monitor has its initial state; the first push of a session
//   hands over queued content, once.
// - The persisted record (<clients folder>/<communication ID>.plist: "pairingID",
//   "supportsActiveDeviceSwitch") is written whole, atomically.
#pragma once

#include <filesystem>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "daemons/app-connectivity/daemon/ZelmodSystemMonitor.h"
#include "platform/connectivity/TXConnectivity.h"
#include "platform/ipc/Client.h"
#include "platform/ipc/Connection.h"
#include "platform/ipc/Service.h"

namespace zelmod {

class ZelmodClient;
using ErrorHandler = std::function<void(const std::optional<platform::Error>& error)>;

class ZelmodClientDelegate {
 public:
  virtual ~ZelmodClientDelegate() = default;
  virtual void clientHLNConnectionDidDisconnect(ZelmodClient& client) = 0;
  virtual void clientReachabilityDidChange(ZelmodClient& client) = 0;
  virtual void dequeueContentForClient(ZelmodClient& client) = 0;
  virtual void sendMessage(const platform::Data& record, const std::string& identifier, bool isResponse,
                           const std::string& clientID, const std::optional<std::string>& clientPairingID,
                           ErrorHandler handler) = 0;
  virtual void updateApplicationContext(const platform::Data& record, const std::string& clientID,
                                        const std::optional<std::string>& clientPairingID, ErrorHandler handler) = 0;
  virtual void transferFile(const std::filesystem::path& file, const platform::Dictionary& metadata,
                            const std::string& identifier, ZelmodClient& client, ErrorHandler handler) = 0;
  virtual void transferUserInfo(const std::filesystem::path& file, const platform::Dictionary& metadata,
                                const std::string& identifier, const std::string& clientID,
                                const std::optional<std::string>& clientPairingID, ErrorHandler handler) = 0;
  // The application's current complication content pushed to the wrist device (type 9);
  // true when the push was admitted and handed to the link (the handler then hears only
  // of a refusal by the link).
  virtual bool sendComplicationUserInfo(const platform::Data& record, const std::string& clientID,
                                        const std::optional<std::string>& clientPairingID,
                                        const std::string& identifier, ErrorHandler handler) {
    (void)record, (void)clientID, (void)clientPairingID, (void)identifier, (void)handler;
    return false;
  }
  virtual void cancelSendWithIdentifier(const std::string& identifier) = 0;
  // The send of an interactive message is no longer waited for.
  virtual void forgetSendWithIdentifier(const std::string& identifier) = 0;
  // A content index of the application, for an acknowledgement.
  virtual void acknowledgeContent(const std::string& bundleID, const std::string& kind,
                                  const std::optional<std::string>& pairingID, const std::string& identifier) = 0;
};

class ZelmodClient : public std::enable_shared_from_this<ZelmodClient>, public ZelmodSystemObserver {
 public:
  static constexpr std::size_t kMaxOutstandingMessages = 10;
  static constexpr std::size_t kResumeOutstandingMessages = 6;
  static constexpr double kOutstandingDeadlineSeconds = 20.0;

  using Service = platform::ipc::Service<platform::connectivity::TXHLNManagerDaemonProtocol>;
  using Callbacks = platform::ipc::Client<platform::connectivity::TXHLNManagerClientProtocol>;

  // Registers with the monitor and loads the persisted record.
  static std::shared_ptr<ZelmodClient> create(std::string communicationID,
                                              std::shared_ptr<platform::ipc::Connection> connection,
                                              std::shared_ptr<ZelmodSystemMonitor> monitor,
                                              std::filesystem::path clientsFolder);
  ~ZelmodClient() override;

  void setDelegate(std::weak_ptr<ZelmodClientDelegate> delegate) { delegate_ = std::move(delegate); }
  void setConnection(std::shared_ptr<platform::ipc::Connection> connection);
  const std::shared_ptr<platform::ipc::Connection>& connection() const { return connection_; }
  const std::string& communicationID() const { return communicationID_; }
  const std::string& bundleID() const { return communicationID_; }
  const std::optional<std::string>& clientCurrentPairingID() const { return clientCurrentPairingID_; }
  bool hasIncreasedPriorityTraffic() const { return increasedPriorityTraffic_; }
  std::size_t outstandingMessageCount() const { return outstandingMessagesToSend_.size(); }
  bool allowMessageSending() const { return allowMessageSending_; }

  void setCounterpartCanEstablishHLNConnection(bool value);
  void setPrivileged(bool value);
  bool reachable();

  // Into the application.
  void handleRequest(const platform::connectivity::TXMessageRequest& request);
  void handleResponse(const platform::connectivity::TXMessageResponse& response);
  void handleApplicationContextWithPairingID(const std::string& pairingID);
  void handleIncomingFileWithPairingID(const std::string& pairingID);
  void handleFileResultWithPairingID(const std::string& pairingID);
  void handleIncomingUserInfoWithPairingID(const std::string& pairingID);
  void handleUserInfoResultWithPairingID(const std::string& pairingID);

  // ZelmodSystemObserver
  void systemObserverInitialSetUpComplete() override;
  void systemObserverActiveDeviceSwitchStarted() override;
  void systemObserverPairedListChanged() override { updateClientWithSessionState(); }
  void systemObserverActiveDeviceConnectedChanged() override { updateClientWithSessionState(); }
  void systemObserverRemoteFirstUnlockedChanged() override { updateClientWithSessionState(); }
  void systemObserverWatchAppsInstalledChanged() override { updateClientWithSessionState(); }
  void systemObserverRemainingComplicationUserInfoTransfersReset() override { updateClientWithSessionState(); }
  void systemObserverActiveComplicationsChanged() override { updateClientWithSessionState(); }
  void systemObserverAppDidSuspendForBundleID(const std::string& bundleID) override;
  void systemObserverProcessStateChangedForBundleID(const std::string& bundleID) override;

  // An application bound to another pairing that cannot follow a switch is ended once it
  // runs in the background; true when it was asked to end.
  bool terminateApplicationDueToSwitchIfEligible();

  // The daemon-side protocol, bound to handlers that run on the main queue; the process
  // id and container checks of the sandbox go by the connection's peer.
  std::shared_ptr<Service> makeService();

  // Interactive messages (the daemon-side operation, public for the flow-control tests).
  void sendMessage(const platform::Dictionary& message, const std::optional<std::string>& clientPairingID,
                   std::function<void(bool accepted, bool allowMore)> reply);
  // The same without an answer: a refused message is told of as its result.
  void enqueueMessage(const platform::Dictionary& message, const std::optional<std::string>& clientPairingID);
  // The same for a message with empty data whose data is the sealed memory file's, of
  // that length; one whose file does not fit is refused as its result.
  void enqueueMessageWithBytes(platform::Dictionary message, const platform::ipc::FileDescriptor& file,
                               std::uint64_t length, const std::optional<std::string>& clientPairingID);
  void cancelAllOutstandingMessages();

  std::string state() const;

  struct Private {};
  ZelmodClient(Private, std::string communicationID, std::shared_ptr<ZelmodSystemMonitor> monitor,
               std::filesystem::path clientsFolder);

 private:
  void sessionReady(const std::optional<std::string>& pairingID, bool supportsSwitch);
  void transferFile(const platform::Dictionary& transfer, const std::string& token,
                    const std::optional<std::string>& pairingID, ErrorHandler reply);
  void transferUserInfo(const platform::Dictionary& transfer, const std::string& path, const std::string& token,
                        const std::optional<std::string>& pairingID, ErrorHandler reply);
  void updateClientWithSessionState();
  void dequeuePendingContent();
  void handleActiveDeviceSwitchStarted();
  bool removeOutstanding(const std::string& identifier);
  // Interactive calls into the application (a send's result, a response, sending allowed)
  // wait in the outbox until the main queue's current work is done, and go as one call;
  // every other call into the application sends what waits first, so the order holds.
  struct Interactive {
    enum Kind { Sent, Response, Allowed } kind;
    std::string identifier;
    std::optional<platform::Error> error;
    platform::Dictionary response;
  };
  void queueInteractive(Interactive entry);
  void flushInteractive();
  bool isOutstanding(const std::string& identifier) const;
  // The deadline timer: armed for the oldest message waiting, it fails those past theirs.
  void armDeadlineTimer();
  void expireOutstanding();
  void resumeSendingIfBelowThreshold();
  void setClientCurrentPairingID(const std::optional<std::string>& pairingID);
  void persistClientState();
  void clearPersistedClientState();
  void loadPersistedClientState();
  std::filesystem::path recordPath() const;
  std::optional<std::filesystem::path> container() const;

  std::string communicationID_;
  std::shared_ptr<ZelmodSystemMonitor> monitor_;
  std::filesystem::path clientsFolder_;
  std::weak_ptr<ZelmodClientDelegate> delegate_;
  std::shared_ptr<platform::ipc::Connection> connection_;
  Callbacks app_;
  bool increasedPriorityTraffic_ = false;
  bool alwaysReachable_ = false;
  bool counterpartCanEstablishHLNConnection_ = false;
  bool counterpartCanEstablishHLNConnectionCalled_ = false;
  bool privilegedCalled_ = false;
  bool previousReachable_ = false;
  bool clientSupportsActiveDeviceSwitch_ = false;
  bool pendingContentDequeued_ = false;
  bool allowMessageSending_ = true;
  bool isInUse_ = false;
  std::optional<std::string> clientCurrentPairingID_;
  std::vector<std::string> outstandingMessagesToSend_;
  struct Deadline {
    std::string identifier;
    std::int64_t at;  // on the dispatch clock (platform/dispatch/Clock.h)
  };
  std::deque<Deadline> deadlines_;  // in the order sent, so in the order they fall due
  bool deadlineTimerArmed_ = false;
  std::vector<Interactive> interactiveOutbox_;
  bool interactiveFlushQueued_ = false;
};

}  // namespace zelmod
