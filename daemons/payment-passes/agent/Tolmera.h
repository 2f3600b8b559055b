// Tolmera, the payment-pass companion agent: mirrors the passes of the phone's pass
// library that belong on the wrist device, under a library hash the wrist device checks
// its own collection against, and brings the wrist device back in step when it asks.
//
//   auto agent = Tolmera::create(Tolmera::Environment::production());   // registers with the
//                                                                      // sync coordinator at once
//   platform::dispatch::runMain();
//
// Contract:
// - Start-up registers under "com.orvek.pairedsync.ovari" and defers the full
//   initialization to the first unlock of the phone; the general messaging service is made
//   only once the phone was unlocked and paired sync is not restricted (or a session of the
//   coordinator with this agent runs, which restricts everyone else's pushes). Every send passes
//   that gate, in the order it was handed to it.
// - The mirror (ZQBKivraDatabase) changes before the message that reports the change is
//   built, and every message that carries a library hash carries the mirror's hash after
//   its change, for the hash version of the active wrist device.
// - Pass work runs one item at a time on the serial work queue "Tolmera-main"; an item ends
//   only once its message was handed to the gate, so changes reach the wrist device in the
//   order they were made (an update of a pass before its removal).
// - A change of the pass library (QBPassLibraryDidChangeNotification) runs an incremental
//   sync: the mirror is reconciled with the library and each difference is stored and sent.
// - A removal is sent only from a source read whole: a payment pass directory that does not
//   list reconciles nothing, and a pass its source lists but that does not read is set
//   aside (counted unknown) and holds back every removal of that reconciliation.
// - A pass without a complete hash is never synced to the wrist device.
// - The wrist device's resync request is answered with what it lacks or holds otherwise, in
//   one chunked transfer whose last message alone carries the hash; a full sync rebuilds the
//   mirror from the library and sends it all. A resync that a crash cut short is sent again
//   whole at the next start.
// - A session is completed at once by a sync that sent nothing, and otherwise only by the
//   wrist device's acknowledgement of that sync's ID; one of an earlier sync is ignored.
// - A pass the user added on the wrist device joins the phone's library (replacing one of the
//   same type and serial number), a payment card the store of the wrist's cards; a pass
//   deleted there leaves both (a payment card stays in the phone's own library), its
//   deletion is kept pending, and the payment service is told of a removed card.
// - The companion server listens from the start; until the set-up after the first unlock
//   it answers only the pending unpairing (at once when no payment-service registration
//   is kept, else once the phone was unlocked) and refuses the rest.
// - The wrist device's copy of the relevant passes is kept on the relevancy service (made at
//   the set-up after the first unlock, not held back for paired sync): the library's
//   relevant-passes notice, a bulletin on its way to the wrist device and the wrist
//   device's own request reach ZQDRelevantPasses on the main queue; every full sync and
//   resync checks again whether the library has candidate passes.
// - The wrist device's request to accept the peer-payment terms becomes a bulletin of the
//   companion app that opens its terms page (ZQDBulletinManager keeps it); so does an app's
//   request on the wrist device to set up payments.
// - Card-setup reminders (ZQDCardSetupReminderNotificationScheduler, made at the set-up after
//   the first unlock): a payment card of the phone's library that the wrist device lacks, and
//   a wrist card saved while it needs verification, get reminder tasks whose bulletins the
//   agent posts when they fire and are still due. The phone cards the reminders know of, with
//   their activation states, are kept under "CompanionPaymentPassStates" so an addition or an
//   activation is noted once, across restarts.
// - The wrist device's payments with its cards and its transit applets' states are kept in
//   the mirror by remote administration (ZQBRemoteAdminConnectionServiceAgent) and shown on
//   the phone's cards by the companion server; each payment newly kept, changed or removed
//   is told to the companion server's connected clients.
// - Everything read from the wrist device is checked: a record that does not decode or a
//   unique ID that could name a path is refused with an error in the log, and the agent
//   goes on serving.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "daemons/payment-passes/agent/ZQBCompanionCatalogManager.h"
#include "daemons/payment-passes/agent/ZQBWorkQueue.h"
#include "daemons/payment-passes/agent/ZQDCompanionPeerPaymentStatusObserver.h"
#include "daemons/payment-passes/agent/ZQDCompanionServer.h"
#include "daemons/payment-passes/agent/ZQDBulletinManager.h"
#include "daemons/payment-passes/agent/ZQDCardSetupReminderNotificationScheduler.h"
#include "daemons/payment-passes/agent/ZQDOutstandingPassDeletionStore.h"
#include "daemons/payment-passes/agent/ZQDRelevantPasses.h"
#include "platform/messaging/RVXService.h"
#include "platform/messaging/peer/Endpoint.h"
#include "platform/paired-sync/PSYSyncCoordinator.h"
#include "platform/passes/ZQBKivraPassPreparation.h"
#include "platform/passes/ZQBKivraDatabase.h"
#include "platform/passes/ZQBPassLibrary.h"
#include "platform/passes/ZQBGeneralProtocol.h"
#include "platform/passes/ZQBRelevancyProtocol.h"

namespace platform::registry {
class ZRPairedDeviceRegistry;
}

namespace tolmera {

inline constexpr const char* kTolmeraPairedSyncServiceName = "com.orvek.pairedsync.ovari";
inline constexpr const char* kTolmeraPreferencesDomain = "com.orvek.Tolmera";
inline constexpr const char* kSyncAllPassesFromCompanionPassLibraryKey = "SyncAllPassesFromCompanionPassLibrary";
// Set while a resync's messages are being handed over (the first byte of a file of that
// name in the agent's home; earlier a preference); found set at start, a crash cut it short.
inline constexpr const char* kResyncInProgressKey = "ResyncInProgress";
inline constexpr const char* ZQDCompanionAgentStartedKarstNotificationName = "com.orvek.Tolmera.started";
// Posted once the agent is up, before the phone's first unlock lets it initialize fully.
inline constexpr const char* QBCompanionAgentServiceListenerResumedNotification = "com.orvek.Tolmera.listener-resumed";
// Posted by the companion app once the watch's set-up has ended.
inline constexpr const char* kZQBWatchSetupCompleteNotification = "com.orvek.veskovari.setupcomplete";
// For testing: every card the phone keeps for the watch counts as offered to the user.
inline constexpr const char* kZQBOffersDisplayedTestNotification = "halverntest";
// The phone's payment settings the wrist device follows: each set is copied to it when its
// notification says it changed.
inline constexpr const char* QBMarnisDomain = "com.orvek.passd.marnis";
inline constexpr const char* QBMarnisPreferencesChangedNotification = "com.orvek.passd.marnis-preferences-changed";
inline constexpr const char* kZQBGlobalPreferencesDomain = ".GlobalPreferences";
inline constexpr const char* QBGlobalPreferencesChangedNotification = "com.orvek.passd.global-preferences-changed";
inline constexpr const char* kQBPassDaemonDomain = "com.orvek.passd";
inline constexpr const char* QBManagedPreferencesDomain = "com.orvek.passd.managed";
inline constexpr const char* QBCPLogLevelKey = "QBCPLogLevel";
inline constexpr const char* kQBLoggingDefaultsChangedNotification = "com.orvek.Tessary.loggingDefaultsChanged";
// The phone shows its screens only (a ".GlobalPreferences" boolean), or runs as a store's
// demonstration phone (the registry's demo switch): the mirror is kept, the wrist device is
// sent nothing about passes.
inline constexpr const char* QBUIOnlyDemoModeEnabledKey = "QBUIOnlyDemoModeEnabled";
// The active paired wrist device's secure element identifiers, its primary one first, as
// its registry properties give them (ZRDevicePropertySecureElementIdentifier and
// ZRDevicePropertyAdditionalSecureElementIdentifiers); none when it reports none.
std::optional<std::vector<std::string>> ZQBPairedDeviceSecureElementIdentifiers(
    platform::registry::ZRPairedDeviceRegistry& registry);
// The phone's own secure element identifiers (the device property
// kPropertySecureElementIdentifiers); empty when it has none.
std::vector<std::string> ZQBCompanionSecureElementIdentifiers();
// Logs the active pairing, and on internal builds every wrist device's secure element
// identifiers and the phone's own, for the logs a payment fault is read from.
void ZQBLogDebugInformation(platform::registry::ZRPairedDeviceRegistry& registry);
bool ZQBIsRunningInUIOnlyDemoMode();
bool ZQBIsRunningInStoreDemoMode();
inline constexpr std::int64_t kZQBDropTrafficErrorCode = 32;
// Posted by the bulletin distributor just before it sends a bulletin to the wrist device.
// The companion app's pass settings page that accepts the peer-payment terms.
inline constexpr const char* kZQBAcceptPeerPaymentTermsURL =
    "vazuda:root=com.orvek.VeskOvariVazudaSettings&path=ACCEPT_PP_TC";
// How long a lost-mode exit request waits for its send's outcome before it is reported failed.
inline constexpr double kLostModeSendWait = 45.0;
inline constexpr const char* kBLTWillSendBulletinToKivraNotificationName = "BLTWillSendBulletinToKivraNotification";

class Tolmera : public platform::messaging::RVXServiceDelegate,
                public platform::pairedsync::PSYSyncCoordinatorDelegate,
                public ZQDCardSetupReminderNotificationSchedulerDelegate,
                public std::enable_shared_from_this<Tolmera> {
 public:
  using Block = std::function<void()>;
  using IDSet = std::set<std::string>;

  // What the agent works with beside the bus and the link.
  struct Environment {
    // Which wrist devices are paired, and the active one's pairing.
    std::shared_ptr<platform::registry::ZRPairedDeviceRegistry> registry;
    // Makes the store of unsettled pass deletions, at the set-up after the first unlock
    // (it reads the agent's preferences, kept shut before).
    std::function<std::shared_ptr<ZQDOutstandingPassDeletionStore>()> makeOutstandingDeletionStore =
        ZQDOutstandingPassDeletionStore::create;
    static Environment production();
  };
  static std::shared_ptr<Tolmera> create(Environment environment);
  void start() {}

  using RelevancyEndpoint = platform::messaging::peer::Endpoint<platform::passes::ZQBRelevancyProtocol>;
  using GeneralEndpoint = platform::messaging::peer::Endpoint<platform::passes::ZQBGeneralProtocol>;
  // The phone's end of the general service, bound to the agent (held weakly).
  static std::shared_ptr<GeneralEndpoint> makeGeneralEndpoint(std::weak_ptr<Tolmera> agent,
                                                              std::shared_ptr<platform::dispatch::Queue> queue);
  // The phone's end of the relevancy service, bound to the agent (held weakly).
  static std::shared_ptr<RelevancyEndpoint> makeRelevancyEndpoint(std::weak_ptr<Tolmera> agent,
                                                                  std::shared_ptr<platform::dispatch::Queue> queue);

  // The gate: runs the block on the main thread once the phone was unlocked since boot
  // and paired sync is not restricted, after every block handed to it before.
  void performAfterFirstDeviceUnlockAndPairedSyncAllowed(Block block);
  void performAfterFirstDeviceUnlock(Block block);
  void doPostUnlockPairedSyncAllowedWork();

  std::uint32_t versionForCompleteHash() const;
  // The wrist device's screen as the registry's paired devices report it, read on each
  // use (a new watch may have been paired since).
  static platform::passes::ZQBKivraDisplay kivraDisplay(platform::registry::ZRPairedDeviceRegistry& registry);
  // A copy of the pass with its images and barcode prepared for the wrist's screen (read
  // now from the environment's registry, or the one a whole sync read once for all its
  // passes).
  std::shared_ptr<platform::passes::ZQBPass> preparedForKivra(const std::shared_ptr<platform::passes::ZQBPass>& pass) const;
  static std::shared_ptr<platform::passes::ZQBPass> preparedForKivra(const std::shared_ptr<platform::passes::ZQBPass>& pass,
                                                                     const platform::passes::ZQBKivraDisplay& display);
  std::optional<platform::Data> libraryHash() const;
  std::optional<platform::Data> libraryHash(std::uint32_t version) const;
  bool shouldSyncPassFromCompanionPassLibrary(const std::shared_ptr<platform::passes::ZQBPass>& pass) const;

  // The hash version a resync's sets were computed for, and the mirror's hash under it.
  struct KnownHash {
    std::uint32_t version;
    std::optional<platform::Data> hash;
  };
  // Syncs (each runs as one item of the work queue).
  void doSync();
  void doFullSyncWithResyncID(std::optional<std::uint32_t> resyncID);
  void resyncPassUniqueIDUpdates(const IDSet& updates, const IDSet& removals, std::optional<std::uint32_t> resyncID,
                                 Block completion, std::optional<KnownHash> known = std::nullopt);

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
  // The device list returns once a restarted link service is back.
  void serviceDevicesChanged(const std::shared_ptr<platform::messaging::RVXService>& service,
                             const platform::messaging::RVXDeviceList& devices) override;
  // A wrist device back while the latest sync's acknowledgement is outstanding is given the
  // library hash again.
  void serviceConnectedDevicesChanged(const std::shared_ptr<platform::messaging::RVXService>& service,
                                      const platform::messaging::RVXDeviceList& devices) override;
  // PSYSyncCoordinatorDelegate
  void syncCoordinatorBeginSyncSession(const std::shared_ptr<platform::pairedsync::PSYSyncCoordinator>& coordinator,
                                       const std::shared_ptr<platform::pairedsync::PSYServiceSyncSession>& session) override;
  void syncCoordinatorDidChangeSyncRestriction(
      const std::shared_ptr<platform::pairedsync::PSYSyncCoordinator>& coordinator) override;

  // ZQDCardSetupReminderNotificationSchedulerDelegate (main queue)
  bool hasWatchPaymentPassWithUniqueID(const std::string& uniqueID) override;
  bool hasWatchPaymentPassRequiringVerificationWithUniqueID(const std::string& uniqueID) override;
  bool hasCompanionPaymentPassWithUniqueID(const std::string& uniqueID) override;
  void postAddReminderNotificationForPassWithUniqueID(const std::string& uniqueID) override;
  void postVerifyReminderNotificationForPassWithUniqueID(const std::string& uniqueID) override;
  void removeReminderNotificationForPassWithUniqueID(const std::string& uniqueID) override;
  // An app on the wrist device asks to set up payments: a bulletin of the companion app.
  void didReceivePaymentSetupRequestForApplicationName(const std::optional<std::string>& applicationName);

  struct Private {};
  Tolmera(Private, Environment environment);

 private:
  using PassHandler = std::function<void(std::shared_ptr<platform::passes::ZQBPass>, Block done)>;
  using RemovedHandler = std::function<void(std::string, Block done)>;

  void init();
  void doFullInitialization();
  // The preference mirrors: the keys of each set as the phone has them now go to the wrist
  // device (a key the phone lacks is removed there). Before the full initialization, and
  // with no paired device, nothing is copied.
  void handleMarnisPreferencesChanged();
  void handleOvariGlobalPreferencesChanged();
  void handleTessaryLoggingPreferencesChanged();
  void mirrorPreferences(const std::string& domain, const std::vector<std::string>& keys);
  // Internal builds: the logging keys of earlier releases go, and the settings are mirrored.
  void migrateLoggingDefaults();
  bool conditionsHold(bool needsPairedSync) const;
  void registerForFirstDeviceUnlockNotifications();
  void createGeneralService();

  // Incoming requests of the general service.
  template <const auto& M>
  using GeneralRequest = platform::messaging::peer::RequestFor<M>;
  using G = platform::passes::ZQBGeneralProtocol;
  void resyncNeededRequest(GeneralRequest<G::kResyncNeeded>, const platform::passes::ZQBProtoResyncNeededRequest& request);
  void handleKivraReceivedNewLibraryHashRequest(GeneralRequest<G::kKivraReceivedNewLibraryHash>,
                                                const platform::passes::ZQBProtoKivraReceivedNewLibraryHashRequest& request);
  void handleKivraInitiatedDeletePassRequest(GeneralRequest<G::kKivraInitiatedDeletePass>,
                                             const platform::passes::ZQBProtoKivraInitiatedDeletePassRequest& request);
  void handleKivraInitiatedAddPassRequest(GeneralRequest<G::kKivraInitiatedAddPass>,
                                          const platform::passes::ZQBProtoKivraInitiatedAddPassRequest& request);
  void stopDroppingRVXMessages();
  void handleKivraTermsAndConditionsAcceptanceRequest(GeneralRequest<G::kTermsAccepted>,
                                                      const platform::passes::ZQBProtoTermsAcceptedRequest& request);
  void handleRelevantPassesNeededRequest(
      platform::messaging::peer::RequestFor<platform::passes::ZQBRelevancyProtocol::kRelevantPassesNeeded> request,
      const platform::passes::ZQBProtoRelevantPassesNeededRequest& record);

  // The catalog check: the library's catalog when it differs from the one last accepted for
  // the wrist device (which it then becomes), else none. Any queue.
  std::optional<platform::passes::ZQBCatalog> fetchCatalogIfChanged();
  std::optional<platform::Data> changedCatalogArchive();
  // The library's catalog changed (main queue): sent as a catalog message when it differs.
  void handleCompanionPassLibraryCatalogChanged();

  // Relevant passes (main queue).
  void createRelevancyService();
  void noteRelevancySend(std::uint16_t type, const platform::Result<std::string>& sent);
  // From any queue: the check runs on the main queue.
  void checkHasCandidateRelevantPasses();

  // Transmission.
  struct Outgoing {
    std::uint16_t type;
    std::function<platform::Result<std::string>(GeneralEndpoint&)> send;
    std::function<void(const std::string&)> sent;
  };
  template <class M>
  static Outgoing outgoing(const M& message, typename M::Request record,
                           std::function<void(const std::string&)> sent = nullptr) {
    return Outgoing{message.type,
                    [message, record = std::move(record)](GeneralEndpoint& end) { return end.send(message, record); },
                    std::move(sent)};
  }
  void sendToKivra(Outgoing message);
  // The messages pass the gate as one block and go out in their order.
  void sendBatchToKivra(std::vector<Outgoing> batch);
  void sendNow(Outgoing& message);
  void sendInOrder(Outgoing message, std::uint64_t sequence);
  // Sends what waited for a restarted link service, in its order.
  void sendAwaitingLink();
  void handleAddAndSendToKivraForPass(const std::shared_ptr<platform::passes::ZQBPass>& pass,
                                      std::optional<std::uint32_t> syncID, bool isUpdate, Block completion);
  void handleRemovalAndSendToKivraForPassWithUniqueID(const std::string& uniqueID,
                                                      std::optional<std::uint32_t> syncID, Block completion);
  platform::passes::ZQBProtoPassChange passChangeRecord(platform::Data archive, const std::optional<platform::Data>& previous,
                                                       const std::optional<platform::Data>& hash, bool omitHash,
                                                       std::optional<std::uint32_t> syncID,
                                                       std::optional<std::uint32_t> resyncID,
                                                       std::optional<platform::Data> catalog = std::nullopt) const;
  platform::passes::ZQBProtoRemovePassRequest removePassRecord(const std::string& uniqueID,
                                                               const std::optional<platform::Data>& hash, bool omitHash,
                                                               std::optional<std::uint32_t> syncID,
                                                               std::optional<std::uint32_t> resyncID,
                                                               std::optional<platform::Data> catalog = std::nullopt) const;

  // Reconciliation of the mirror with a source of passes: the passes of the mirror for
  // which the test holds are compared with the source's by complete hash; each difference
  // goes to its handler, one after the other (adds, then updates, then removals).
  using PassTest = std::function<bool(const std::shared_ptr<platform::passes::ZQBPass>&)>;
  using PassAccessor = std::function<std::shared_ptr<platform::passes::ZQBPass>(const std::string&)>;
  void reconcilePassesInDatabase(const std::string& source, PassTest test, const IDSet& newIDs, PassAccessor accessor,
                                 PassHandler added, PassHandler updated, RemovedHandler removed, Block completion);
  // With the phone's pass library (the passes that belong on the wrist device).
  void reconcileDatabaseWithCompanionPassLibrary(PassHandler added, PassHandler updated, RemovedHandler removed,
                                                 Block completion);
  // With the payment pass directory: the wrist device's own payment passes.
  void reconcileDatabaseWithPaymentPassDirectory(PassHandler added, PassHandler updated, RemovedHandler removed,
                                                 Block completion);
  bool paymentPassDirectoryHolds(const std::string& uniqueID);
  // The directory lists and each of its cards reads.
  bool paymentPassDirectoryReadsWhole();
  // A change of the current pairing's payment pass database (main queue): the mirror takes
  // it and the wrist device hears of it. Broadcast or not, local clients are told when
  // something changed.
  void handleCompanionPaymentPassDatabaseChanged();
  void handleCompanionPaymentPassDatabaseChangedBroadcastUnconditionally(bool broadcast);
  void setResyncInProgress(bool inProgress);
  static std::filesystem::path resyncMarkerPath();
  std::atomic<bool> resyncMarkerFolderMade_{false};
  static bool resyncWasCutShort();

  const Environment environment_;
  std::shared_ptr<platform::dispatch::Queue> main_;
  std::shared_ptr<ZQBWorkQueue> workQueue_;
  std::shared_ptr<platform::pairedsync::PSYSyncCoordinator> pairedSyncCoordinator_;
  std::atomic<bool> wasLimitPush_{false};
  std::atomic<bool> shouldDropRVXMessages_{false};
  std::uint64_t dropWindowGeneration_ = 0;  // main queue

  // Main queue only.
  std::optional<std::vector<Block>> performAfterDatabaseUnlocks_;
  std::optional<std::vector<Block>> performAfterDatabaseUnlocksAndPairedSyncAllowed_;
  bool registeredForUnlock_ = false;
  int unlockToken_ = -1;
  int libraryToken_ = -1;
  bool fullyInitialized_ = false;
  mutable std::atomic<bool> unlockedSinceBoot_{false};

  std::shared_ptr<platform::messaging::RVXService> generalService_;  // set on main, read on main
  std::shared_ptr<GeneralEndpoint> generalEndpoint_;                 // set on main, read on main
  std::shared_ptr<platform::messaging::RVXService> relevancyService_;  // main queue
  std::shared_ptr<RelevancyEndpoint> relevancyEndpoint_;                // main queue
  std::unique_ptr<ZQDRelevantPasses> relevantPasses_;  // main queue
  std::shared_ptr<ZQDBulletinManager> bulletinManager_;  // main queue
  std::shared_ptr<ZQDCardSetupReminderNotificationScheduler> reminderScheduler_;  // main queue
  // Tells the reminders of the phone library's payment cards that came, were activated or left.
  void noteCompanionPaymentPassChanges();
  void notePaymentPassDatabaseChange(const std::string& pairingID, ZQDPaymentPassChange change,
                                     const std::shared_ptr<platform::passes::ZQBPass>& pass);
  int relevantToken_ = -1;
  int catalogToken_ = -1;
  std::shared_ptr<ZQBCompanionCatalogManager> catalogManager_;  // made at the set-up, then only read
  int bulletinToken_ = -1;
  int setupCompleteToken_ = -1;
  int offersDisplayedToken_ = -1;
  std::vector<int> preferenceTokens_;
  int paymentOptionsToken_ = -1;
  int peerPaymentToken_ = -1;
  std::shared_ptr<ZQDCompanionPeerPaymentStatusObserver> peerPaymentObserver_;  // made at the set-up, then only read
  int keybagStatusToken_ = -1;
  std::shared_ptr<platform::passes::ZQBKivraDatabase> kivraDatabase_;
  std::shared_ptr<platform::passes::ZQBPassLibrary> passLibrary_;
  std::shared_ptr<ZQDOutstandingPassDeletionStore> outstandingDeletionStore_;
  void createCompanionServer();
  void finishCompanionServer();
  void handlePendingUnpairing(std::function<void(std::optional<platform::Error>)> completion);
  // Sends the lost-mode exit request; the completion gets its send's outcome, or an error
  // once kLostModeSendWait passed without one.
  void initiateLostModeExitAuth(std::function<void(std::optional<platform::Error>)> completion);
  std::map<std::string, std::function<void(std::optional<platform::Error>)>> lostModeSends_;  // main queue
  // A restarted link service has none of what it had not yet delivered, and the wrist
  // device answers no sync it never got: the general service's messages the link service
  // refused or lost for being gone wait here (by send order) for its return, and what
  // awaits its report is kept until then. Main queue.
  std::uint64_t nextSendSequence_ = 0;
  std::map<std::uint64_t, Outgoing> awaitingLink_;
  std::map<std::string, std::pair<std::uint64_t, Outgoing>> unreported_;
  std::shared_ptr<ZQDCompanionPaymentPassDatabase> paymentPassDatabaseFor(const std::string& pairingID);
  std::shared_ptr<ZQDCompanionPaymentPassDatabase> currentPaymentPassDatabase();
  std::shared_ptr<ZQBRemoteAdminConnectionServiceAgent> remoteAdmin_;
  std::shared_ptr<ZQDCompanionServer> companionServer_;
  std::map<std::string, std::shared_ptr<ZQDCompanionPaymentPassDatabase>> paymentPassDatabases_;  // under mutex_
  mutable std::mutex mutex_;
  std::optional<std::uint32_t> lastKnownResyncID_;  // under mutex_
  // The sync whose last message the wrist device is to acknowledge; only its
  // acknowledgement completes the session. Under mutex_.
  std::optional<std::uint32_t> awaitedSyncID_;
  // Until the wrist device acknowledges the awaited sync.
  bool acknowledgementOutstanding_ = false;
  // The active device's hash version as the registry gave it, kept while the registry's
  // update counter stays where it was then. Under hashVersionMutex_.
  struct CachedHashVersion {
    std::uint64_t counter;
    std::uint32_t version;
  };
  mutable std::mutex hashVersionMutex_;
  mutable std::optional<CachedHashVersion> cachedHashVersion_;
  int registryCounterToken_ = -1;
};

// The updates and removals that bring the wrist device's collection (IDs with their
// manifest hashes) in line with the mirror's: removals are what the wrist holds and the
// mirror does not, updates what the mirror holds and the wrist lacks or holds otherwise.
// A pass for which isKeptCard holds (a card the phone keeps for the wrist device) is never
// a removal.
void ZQBComputeResyncSets(const std::map<std::string, platform::Data>& mirror,
                          const std::map<std::string, platform::Data>& wrist, std::set<std::string>& updates,
                          std::set<std::string>& removals,
                          const std::function<bool(const std::string&)>& isKeptCard = nullptr);

}  // namespace tolmera
