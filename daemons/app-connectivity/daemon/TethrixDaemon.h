// zelmod's central object: the public listener and the sessions of the phone's
// applications, the two messaging services to the counterpart daemon on the wrist device,
// and the routing between them: interactive messages and replies, application context,
// user info and files stored in the receiving application's data container, and the
// delivery results of what the applications sent.
//
// Contract:
// - Everything runs on the main queue: both listeners' connections and both messaging
//   services deliver there.
// - A connection's communication identifier is the bundle identifier the build's manifest
//   gives its executable (TXApplicationIdentifierEntitlement); a peer without one, or one
//   that is no plain bundle identifier, is refused. An application extension is accepted,
//   told to invalidate its session and given none.
// - Both services' messages are bound by message from their definitions
//   (TethrixPeerProtocol.h): a record that does not decode, a type the service does not
//   carry this way, or an answer under a type no request of the phone's is answered with
//   is logged and dropped.
// - What the wrist device sends names its application by the sub-service. Requests,
//   application context, user info and files are taken only for an application whose
//   wrist app the install daemon lists (the system monitor's latest list) and that is
//   installed on the phone; they are stored in that application's container, under folders
//   named by UUIDs only; anything else is logged and dropped, and nothing of it is written.
//   Replies go to the session that asked, whatever the list says. Until the first set-up
//   has read the list (or given up on the install daemon), the main service keeps what
//   the link hands over, in order and unacknowledged, so nothing is decided on a list not
//   yet known and a daemon that dies meanwhile gets it again.
// - Received content is written whole before the index lists it, so the application
//   never finds a listed item half there, and a duplicate delivery (same send identifier)
//   is stored once and announced once.
// - The private service takes only peers whose manifest grants the test tool's or the
//   complications manager's entitlement; their payloads take the incoming path above.
// - Incoming requests for an application without a connected session of the current
//   pairing wait (at most kMaxPendingRequests per application, the oldest dropped first)
//   and the application is opened suspended; they are handed over when its session asks.
#pragma once

#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "daemons/app-connectivity/daemon/ZelmodClient.h"
#include "daemons/app-connectivity/daemon/ZelmodFirstUnlockManager.h"
#include "daemons/app-connectivity/daemon/ZelmodPairedSyncManager.h"
#include "daemons/app-connectivity/daemon/ZelmodPrivateClient.h"
#include "daemons/app-connectivity/daemon/ZelmodSystemMonitor.h"
#include "daemons/app-connectivity/wire/TethrixPeerProtocol.h"
#include "platform/apps/RHVLocationInUseAssertion.h"
#include "platform/apps/RHVProcessAssertion.h"
#include "platform/connectivity/TXConnectivity.h"
#include "platform/ipc/Listener.h"
#include "platform/messaging/RVXService.h"
#include "platform/messaging/wake/RVXWake.h"
#include "platform/messaging/peer/Endpoint.h"

namespace zelmod {

inline constexpr const char* kZelmodRVXServiceIdentifier = TethrixPeerProtocol::kServiceName;
inline constexpr const char* kZelmodRVXInsecureServiceIdentifier = TethrixClassDPeerProtocol::kServiceName;

// The connectivity framework's code for a messaging-service error, looking down its chain
// of underlying errors; the error passed in becomes the result's underlying error.
std::optional<platform::Error> TXErrorForRVXError(const std::optional<platform::Error>& error);

class TethrixDaemon : public std::enable_shared_from_this<TethrixDaemon>,
                      public platform::ipc::ListenerDelegate,
                      public platform::messaging::RVXServiceDelegate,
                      public ZelmodClientDelegate,
                      public ZelmodPrivateClientDelegate,
                      public ZelmodSystemObserver {
 public:
  static constexpr std::size_t kMaxPendingRequests = 64;
  static constexpr double kBackgroundAssertionSeconds = 10.0;
  static constexpr double kAssertionAcquireSeconds = 3.0;
  static constexpr double kInUseAssertionSeconds = 40.0;

  struct Environment {
    // The pairing, the wrist apps and the applications' states the daemon routes by; whoever
    // made the daemon starts it after the daemon's start.
    std::shared_ptr<ZelmodSystemMonitor> monitor;
    // Whether the complications' sync service registers with the paired-sync coordinator.
    bool registerPairedSync = true;
    // The phone's first unlock since boot; the key bag's when none is given.
    ZelmodFirstUnlockManager::UnlockedSinceBoot unlockedSinceBoot;

    // A monitor of the registry and the install daemon, the coordinator's registration and
    // the key bag.
    static Environment production();
  };
  static std::shared_ptr<TethrixDaemon> create(Environment environment);
  // The daemon's ends of the main service and of its class D twin, their handlers bound to
  // the daemon (held weakly); start() attaches them to the services.
  static std::shared_ptr<peer::Endpoint<TethrixPeerProtocol>> makeEndpoint(std::weak_ptr<TethrixDaemon> daemon,
                                                                           std::shared_ptr<platform::dispatch::Queue> queue);
  static std::shared_ptr<peer::Endpoint<TethrixClassDPeerProtocol>> makeClassDEndpoint(
      std::weak_ptr<TethrixDaemon> daemon, std::shared_ptr<platform::dispatch::Queue> queue);
  ~TethrixDaemon() override;
  void start();
  std::string state() const;

  // The clients folder: <library>/Tethrix/Clients.
  static std::filesystem::path clientsStorageURL();

  // ListenerDelegate
  bool shouldAcceptNewConnection(platform::ipc::Listener& listener,
                                 const std::shared_ptr<platform::ipc::Connection>& connection) override;

  // RVXServiceDelegate
  void serviceAccountIdentifierDidSendWithSuccess(const std::shared_ptr<platform::messaging::RVXService>& service,
                                                  const std::shared_ptr<platform::messaging::RVXAccount>& account,
                                                  const std::string& identifier, bool success,
                                                  const std::optional<platform::Error>& error) override;
  void serviceAccountIncomingUnhandledProtobuf(const std::shared_ptr<platform::messaging::RVXService>& service,
                                               const std::shared_ptr<platform::messaging::RVXAccount>& account,
                                               const std::shared_ptr<platform::messaging::RVXProtobuf>& protobuf,
                                               const std::string& fromID,
                                               const platform::messaging::RVXMessageContext& context) override;
  void serviceAccountIncomingResourceAtURL(const std::shared_ptr<platform::messaging::RVXService>& service,
                                           const std::shared_ptr<platform::messaging::RVXAccount>& account,
                                           const std::filesystem::path& url, const platform::Dictionary& metadata,
                                           const std::string& fromID,
                                           const platform::messaging::RVXMessageContext& context) override;
  void serviceConnectedDevicesChanged(const std::shared_ptr<platform::messaging::RVXService>& service,
                                      const platform::messaging::RVXDeviceList& devices) override;
  void serviceDevicesChanged(const std::shared_ptr<platform::messaging::RVXService>& service,
                             const platform::messaging::RVXDeviceList& devices) override;

  // ZelmodClientDelegate
  void clientHLNConnectionDidDisconnect(ZelmodClient& client) override;
  void clientReachabilityDidChange(ZelmodClient& client) override;
  void dequeueContentForClient(ZelmodClient& client) override;
  void sendMessage(const platform::Data& record, const std::string& identifier, bool isResponse,
                   const std::string& clientID, const std::optional<std::string>& clientPairingID,
                   ErrorHandler handler) override;
  void updateApplicationContext(const platform::Data& record, const std::string& clientID,
                                const std::optional<std::string>& clientPairingID, ErrorHandler handler) override;
  void transferFile(const std::filesystem::path& file, const platform::Dictionary& metadata,
                    const std::string& identifier, ZelmodClient& client, ErrorHandler handler) override;
  void transferUserInfo(const std::filesystem::path& file, const platform::Dictionary& metadata,
                        const std::string& identifier, const std::string& clientID,
                        const std::optional<std::string>& clientPairingID, ErrorHandler handler) override;
  bool sendComplicationUserInfo(const platform::Data& record, const std::string& clientID,
                                const std::optional<std::string>& clientPairingID, const std::string& identifier,
                                ErrorHandler handler) override;
  void cancelSendWithIdentifier(const std::string& identifier) override;
  // The complication push service, whose assertion a sent complication user info ends.
  void setNudgeoManager(std::weak_ptr<class ZelmodNudgeoManager> manager) { nudgeo_ = std::move(manager); }
  void forgetSendWithIdentifier(const std::string& identifier) override;
  void acknowledgeContent(const std::string& bundleID, const std::string& kind,
                          const std::optional<std::string>& pairingID, const std::string& identifier) override;

  // ZelmodPrivateClientDelegate
  void privateClientDidDisconnect(ZelmodPrivateClient& client) override;
  void injectProtobuf(const std::string& subService, std::uint16_t type, const platform::Data& record,
                      const std::string& identifier) override;
  void injectResource(const std::string& subService, const std::filesystem::path& file,
                      const platform::Dictionary& metadata, const std::string& identifier) override;
  std::optional<std::filesystem::path> containerForSubService(const std::string& subService) override;

  // The daemon's own records on the class D service.
  void sendFirstUnlockState(const platform::Data& record);
  void sendFirstUnlockAck(const platform::Data& record);
  void sendPairedSyncForComplicationsStartedWithIdentifier(const std::string& identifier);
  const std::shared_ptr<ZelmodPairedSyncManager>& pairedSyncManager() const { return pairedSyncManager_; }
  const std::shared_ptr<ZelmodFirstUnlockManager>& firstUnlockManager() const { return firstUnlockManager_; }

  // ZelmodSystemObserver
  void systemObserverInitialSetUpComplete() override;
  void systemObserverActiveDeviceSwitchStarted() override;
  void systemObserverInstalledApplicationsChanged() override;
  void systemObserverAppDidTerminateForBundleID(const std::string& bundleID) override;
  void serviceDidSwitchActivePairedDevice(const std::shared_ptr<platform::messaging::RVXService>& service,
                                          const std::shared_ptr<platform::messaging::RVXDevice>& device,
                                          std::function<void()> acknowledgementBlock) override;

  struct Private {};
  TethrixDaemon(Private, Environment environment);

 private:
  struct Transfer {
    std::string communicationID;
    bool isFile = false;
  };

  bool privateListenerShouldAcceptNewConnection(const std::shared_ptr<platform::ipc::Connection>& connection);
  template <class M>
  void sendOnClassD(const M& message, const platform::Data& bytes);

  // What the wrist sends on the main service, by message; a record that does not decode
  // reaches none of these: refuseUnreadable says, for the application's content, why it is
  // dropped.
  void takeRequest(peer::RequestFor<TethrixPeerProtocol::kRequest> request, const ZelmodProtoMessageRequest& record);
  void takeResponse(const peer::Envelope& envelope, platform::Result<std::shared_ptr<ZelmodProtoMessageResponse>> record);
  void takeApplicationContext(peer::RequestFor<TethrixPeerProtocol::kApplicationContext> request,
                              const ZelmodProtoApplicationContext& record);
  void takeDaemonsClientsInformation(peer::RequestFor<TethrixPeerProtocol::kDaemonsClientsInformation> request,
                                     const ZelmodProtoDaemonClientsInformation& record);
  void takeComplicationUserInfo(peer::RequestFor<TethrixPeerProtocol::kUserInfoComplication> request,
                                const ZelmodProtoUserInfoTransfer& record);
  void refuseUnreadable(const std::string& communicationID, const char* kind, const char* dropped);
  // On the class D service.
  void takeFirstUnlockState(peer::RequestFor<TethrixClassDPeerProtocol::kFirstUnlockState> request,
                            const ZelmodProtoFirstUnlockState& record);
  void takeFirstUnlockRequest(peer::RequestFor<TethrixClassDPeerProtocol::kFirstUnlockRequest> request,
                              const ZelmodProtoFirstUnlockRequest& record);
  void takeFirstUnlockAck(peer::RequestFor<TethrixClassDPeerProtocol::kFirstUnlockAck> request,
                          const ZelmodProtoFirstUnlockAck& record);
  void takePairedSyncAck(const peer::Envelope& envelope,
                         platform::Result<std::shared_ptr<ZelmodProtoPairedSyncComplicationsStartedAck>> record);
  std::shared_ptr<ZelmodClient> createNewClientObjectWithCommunicationID(
      const std::string& communicationID, const std::shared_ptr<platform::ipc::Connection>& connection);
  void loadPersistedClients();
  void updateAllClientsWithValues();
  void updateClientWithValues(ZelmodClient& client);
  // Null: a list that does not read.
  void handleDaemonClientsInformation(const ZelmodProtoDaemonClientsInformation* record);
  void reportComplicationFromWrist(const ZelmodProtoUserInfoTransfer* record, const std::string& communicationID);
  void sendDaemonDidStart();
  // Once the first set-up has read the wrist apps: clears what stores cut short left and
  // lets the main service hand over what the wrist sent.
  void takeWristContent();
  std::optional<platform::Error> errorIfPreconditionsNotSatisfied(const std::optional<std::string>& clientPairingID) const;
  platform::Dictionary sendOptions(const std::string& clientID) const;
  // The application's usage-prediction identifiers for a send of `identifier`; none
  // (logged) for an app whose wrist app the install service does not name: its sends are
  // refused.
  std::optional<std::vector<std::string>> prognelIdentifiers(const std::string& clientID,
                                                             const std::string& identifier) const;
  static void setPrognelIdentifiers(platform::Dictionary& options, const std::vector<std::string>& identifiers);
  std::optional<std::string> pairingIDForFromID(const std::shared_ptr<platform::messaging::RVXService>& service,
                                                const std::string& fromID) const;
  std::shared_ptr<ZelmodClient> clientFor(const std::string& communicationID) const;

  // Whether content from the wrist for this application is taken at all (logged when not).
  bool acceptsContentFor(const std::string& communicationID, const char* kind) const;
  void handleIncomingRequest(const platform::connectivity::TXMessageRequest& request, const std::string& communicationID,
                             bool isInUse);
  void dequeuePendingMessagesForCommunicationID(const std::string& communicationID);
  void launchCompanionAppID(const std::string& bundleID, bool isInUse);
  void acquireBackgroundAssertionForIdentifier(const std::string& bundleID);
  void handleAquiredAssertion(const std::shared_ptr<platform::apps::RHVProcessAssertion>& assertion,
                              const std::string& bundleID);
  void cleanUpProcessAssertionForIdentifier(const std::string& bundleID);
  void acquireWQInUseAssertionForIdentifier(const std::string& bundleID);
  void releaseWQInUseAssertionForIdentifier(const std::string& bundleID);
  void persistAppContext(const platform::Data& context, const std::string& bundleID,
                         const std::optional<std::string>& pairingID);
  void handleIncomingFile(const std::filesystem::path& url, const std::filesystem::path& name,
                          const std::string& communicationID,
                          const std::optional<std::string>& pairingID, const std::string& sendID,
                          const platform::Dictionary& metadata);
  void handleIncomingUserInfo(const std::filesystem::path& url, const std::string& communicationID,
                              const std::optional<std::string>& pairingID, const std::string& sendID);
  bool notifyIfTransfer(const Transfer& transfer, const std::string& sendID, const std::optional<platform::Error>& error);
  platform::connectivity::TXContentIndex* contentIndex(const std::string& bundleID, const std::string& kind,
                                                       const std::string& pairingID);
  void clearCacheForBundleID(const std::string& bundleID);
  // The sender-side content reached its application's client: tell it, or hint the platform.
  template <class F>
  void tellClient(const std::string& communicationID, F f);

  std::shared_ptr<ZelmodSystemMonitor> monitor_;
  Environment options_;
  std::shared_ptr<platform::ipc::Listener> hlnPrivateListener_;
  std::shared_ptr<ZelmodPrivateClient> privateClient_;
  std::shared_ptr<ZelmodFirstUnlockManager> firstUnlockManager_;
  std::shared_ptr<ZelmodPairedSyncManager> pairedSyncManager_;
  std::shared_ptr<platform::ipc::Listener> hlnListener_;
  // The wake name of the wrist apps' messaging service: the bus starts zelmod for it when the
  // wrist device's traffic waits in the link service and no application runs.
  std::shared_ptr<platform::ipc::Listener> wakeListener_;
  std::vector<std::shared_ptr<platform::ipc::Connection>> wakeConnections_;
  std::shared_ptr<platform::messaging::RVXService> rvxService_;
  std::shared_ptr<platform::messaging::RVXService> insecureRVXService_;
  std::shared_ptr<peer::Endpoint<TethrixPeerProtocol>> endpoint_;
  std::shared_ptr<peer::Endpoint<TethrixClassDPeerProtocol>> classDEndpoint_;
  std::map<std::string, std::shared_ptr<ZelmodClient>> communicationIdentifierToClient_;
  std::map<std::string, ErrorHandler> sendIdentifierToHandler_;
  std::weak_ptr<class ZelmodNudgeoManager> nudgeo_;
  std::map<std::string, Transfer> sendIdentifierToTransfer_;
  std::map<std::string, std::deque<platform::connectivity::TXMessageRequest>> pendingMessageRequests_;
  // Each held assertion with the number its timer checks, so a timer of an assertion that
  // was replaced finds nothing of its own.
  struct HeldAssertion {
    std::shared_ptr<platform::apps::RHVProcessAssertion> assertion;
    std::uint64_t id = 0;
  };
  struct HeldInUse {
    std::shared_ptr<platform::apps::RHVLocationInUseAssertion> assertion;
    std::uint64_t id = 0;
  };
  std::map<std::string, HeldAssertion> companionAppAssertions_;
  std::map<std::uint64_t, std::shared_ptr<platform::apps::RHVProcessAssertion>> pendingBackgroundAssertions_;
  std::map<std::string, HeldInUse> inUseAssertions_;
  std::uint64_t nextAssertionID_ = 0;
  std::optional<std::set<std::string>> counterpartClientCommunicationIdentifiers_;
  // Per application: kind and pairing to the index.
  std::map<std::string, std::map<std::string, platform::connectivity::TXContentIndex>> indexCache_;
  bool sentDaemonDidStart_ = false;
  bool takingWristContent_ = false;
};

}  // namespace zelmod
