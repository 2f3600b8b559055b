// The companion server: local clients' view of the payment cards on the paired wrist
// device, with its default card (platform/passes/ZQBCompanionServer.h says what each
// method answers).
//
// Contract:
// - Connections without kZQBCompanionClientEntitlement are refused with an error in the log
//   naming the caller's process; the service stays up for others.
// - Saves for the current pairing go to the agent's store; for another still-paired device
//   to that device's store (which never moves the default card); for a device no longer
//   paired nowhere (false). The first card saved into an empty store of the current
//   pairing becomes the default card, and the save answers that result.
// - A removal for another pairing is refused ("Pairing ID doesn't match"). Removing the
//   default card chooses the earliest saved remaining card as the new default, or clears
//   it when none is left; a removal that failed keeps the default card as it was.
// - The new default card after a removal is the earliest saved remaining card that is not
//   private label; the user is told of it with an alert (also when storing it failed).
//   With no such card left the default card is cleared, so it never names a removed card.
// - A card's preferred payment application is one of its own applets; a change is asked
//   of the wrist device first and kept only once the wrist device took it (the applet it
//   answers with is what is kept). A card not stored, an applet not its own, a wrist
//   device away or refusing keep the old choice and show the user an alert. The answer
//   is the card's description either way.
// - The default card is one of the stored cards, or none (a client may set none only while
//   none is stored; a removal leaves none when only private-label cards remain); it is
//   kept in the pairing's synced domain "com.orvek.VeskQuenby" and copied to the wrist
//   device on every change, and each change posts the default-card notification.
// - A removal with the wrist device's confirmation needs the wrist device connected ("Watch
//   not connected" otherwise): the card's applets leave its secure element first, the
//   payment service is told (a refusal there is logged, the card is gone from the wrist
//   already), then the card leaves the phone's store. If the wrist device refuses, the card
//   stays everywhere.
// - A removal that fails shows the user an alert naming the card (the wrist device not
//   nearby when it could not be asked); a refused pairing shows none.
// - A provisioning begun from a watch offer opens the companion app suspended with the
//   card's provisioning URL and waits, with every other such request, for the app's next
//   preflight report, which answers them all in order; a missing card or an app that does
//   not open is answered at once with an error.
// - The peer-payment web service context and account are kept for the current pairing
//   only, each a property list in the agent's home written whole; another pairing's are
//   refused ("Pairing ID doesn't match"), never stored over the current one's, and read
//   back as none. Each store posts its notification.
// - A card's payments are answered from the mirror at once; then the wrist device is asked
//   for the card's payments, and newer ones reach the clients as the wrist device's do.
// - The wrist pass library (platform/passes/QDPassLibraryService.h) is served by the same
//   object on its own listener, for clients granted its entitlement only. Its clients are
//   told of each change to the current pairing's store (notePaymentPassChange), in the
//   order the store reports them; another pairing's changes are not theirs.
// - Handlers run on the connection's queue; what waits for the wrist device or the payment
//   service answers later from remote administration's queue.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <vector>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "daemons/payment-passes/agent/ZQBRemoteAdminConnectionServiceAgent.h"
#include "daemons/payment-passes/agent/ZQDCompanionPaymentPassDatabase.h"
#include "platform/base/UserDefaults.h"
#include "platform/ipc/Client.h"
#include "platform/ipc/Listener.h"
#include "platform/ipc/Service.h"
#include "platform/passes/QDPassLibraryService.h"
#include "platform/passes/ZQBCompanionServer.h"

namespace tolmera {

inline constexpr const char* ZQBDefaultPaymentPassDefault = "ZQBDefaultPaymentPassDefault";
inline constexpr const char* ZQBExpressFelicaTransitPaymentPassUniqueIDDefault =
    "ZQBExpressFelicaTransitPaymentPassUniqueIDDefault";

struct ZQDPairedDevice {
  std::string pairingID;
  std::optional<std::string> pairingStorePath;
  std::optional<std::string> name;
};

class ZQDCompanionServer : public platform::ipc::ListenerDelegate,
                           public std::enable_shared_from_this<ZQDCompanionServer> {
 public:
  using Service = platform::ipc::Service<platform::passes::ZQBCompanionServerProtocol>;
  struct Environment {
    // The paired-or-pairing device, and any paired device by pairing ID.
    std::function<std::optional<ZQDPairedDevice>()> currentDevice;
    std::function<std::optional<ZQDPairedDevice>(const std::string&)> deviceWithPairingID;
    // The active device while it is being set up (not paired yet), or none: the companion
    // app's set-up adds cards for it, with its web service context, before it is paired.
    std::function<std::optional<ZQDPairedDevice>()> deviceBeingSetUp;
    std::function<std::shared_ptr<ZQDCompanionPaymentPassDatabase>(const std::string& pairingID)> databaseFor;
    // Copies the default-card key to the wrist device; none in tests.
    std::function<void(const platform::SyncedDomainAccessor&)> copyToWrist;
    // The wrist device's secure element and the payment service; none in tests.
    std::shared_ptr<ZQBRemoteAdminConnectionServiceAgent> remoteAdmin;
    // Answers the pending unpairing in the server's place; none: the remote administration does.
    std::function<void(std::function<void(std::optional<platform::Error>)>)> pendingUnpairing;
    // Shows the user an alert; none: ZQBPresentUserNotification.
    std::function<void(const std::string& header, const std::string& message)> presentAlert;
    // Opens an application with options; none: the application-lifecycle service.
    std::function<void(const std::string& bundleIdentifier, const platform::Dictionary& options,
                       std::function<void(std::optional<platform::Error>)>)>
        openApplication;
    // Told when the user saw a watch offer for a card; none: only logged.
    std::function<void(const std::string& uniqueID)> noteOfferDisplayed;
    // Sends the wrist device the lost-mode exit request; the completion gets whether it
    // reached it. None: no wrist device to ask.
    std::function<void(std::function<void(std::optional<platform::Error>)>)> initiateLostModeExitAuth;
    // Whether the paired-or-pairing device has a capability (a UUID); none: it has none.
    std::function<bool(const std::string& capability)> deviceSupportsCapability;
    // Whether the registry lists any device; none: whether there is a current device.
    std::function<bool()> hasDevices;
    // Hands a verification code to the payment service; none: the remote administration.
    std::function<void(const std::string& code, const platform::Dictionary& data, const std::string& uniqueID,
                       std::function<void(platform::Result<std::int64_t>)>)>
        submitVerificationCode;
    // The mirror of the wrist device, which keeps its payments and applet states; none: none kept.
    std::function<std::shared_ptr<platform::passes::ZQBKivraDatabase>()> kivraDatabase;
    // The current wrist device's secure element identifiers (its primary one first), or
    // none when it reports none.
    std::function<std::optional<std::vector<std::string>>()> secureElementIdentifiers;
    // Where the peer-payment context and account are kept; none: the agent's home.
    std::optional<std::filesystem::path> peerPaymentDirectory;
    // Where a sign-out asked for before the set-up is kept; none: the agent's home.
    std::optional<std::filesystem::path> pendingSignoutPath;
    // False: the server starts held back, answering only the unpairing until finishSetUp().
    bool ready = true;
  };

  static std::shared_ptr<ZQDCompanionServer> create(Environment environment);
  // Listens on kZQBCompanionServerMachServiceName.
  void start();
  void stop();
  // Sets the remote administration and answers every request from then on; called once,
  // before any request can need it.
  void finishSetUp(std::shared_ptr<ZQBRemoteAdminConnectionServiceAgent> remoteAdmin);
  bool isReady() const { return ready_.load(std::memory_order_acquire); }
  // Whether a request may be served: once the phone has been unlocked since it started, a
  // request that comes while the agent still sets up (as the one that launched it does)
  // waits up to kReadyWait for the set-up instead of being refused. Called on a
  // connection's queue, never the main queue, which the set-up runs on.
  bool awaitReady() const;
  static constexpr std::chrono::seconds kReadyWait{20};

  static std::shared_ptr<Service> makeService(std::weak_ptr<ZQDCompanionServer> server);
  using LibraryService = platform::ipc::Service<platform::passes::QDPassLibraryExportedInterface>;
  // A client without all access gets no card's payment applications: no "paymentApplications"
  // in its content, no pass.json among its files.
  static std::shared_ptr<LibraryService> makeLibraryService(std::weak_ptr<ZQDCompanionServer> server,
                                                            bool allAccess = true);
  static void bindLibraryService(LibraryService& service, std::weak_ptr<ZQDCompanionServer> server,
                                 bool allAccess = true);

  // The operations, as the service's handlers call them.
  bool savePaymentPassAtURL(const std::string& path, const std::string& uniqueID, const std::string& pairingID);
  using ErrorCompletion = std::function<void(std::optional<platform::Error>)>;
  void removePaymentPass(const std::string& uniqueID, const std::string& pairingID, bool requireRemoteConfirmation,
                         ErrorCompletion completion);
  bool setDefaultCard(const std::optional<std::string>& uniqueID);
  // The phone's cloud account is signed out: removes every card of the current pairing and
  // undoes the payment service registration; `completion` runs once after both.
  void handlePendingNimbraSignout(std::function<void()> completion);
  // The wrist device's secure element no longer meets the conditions of these cards: when
  // they are every card the phone holds for it, they go (and with shouldUnregister the
  // payment service forgets the wrist device too); otherwise nothing changes.
  void handlePreconditionNotMet(const std::vector<std::string>& uniqueIDs, bool shouldUnregister);
  // A sign-out asked for before the set-up ended (before the phone's first unlock the cards
  // cannot be read): kept on disk, readable while locked, and carried out when the set-up
  // ends, in this run or, after a restart, the next. False when it could not be kept.
  bool keepPendingNimbraSignout();
  bool hasKeptNimbraSignout() const;
  std::optional<std::string> defaultCard() const;
  std::set<std::string> paymentPassUniqueIDs() const;
  std::optional<platform::Dictionary> paymentPassWithUniqueID(const std::string& uniqueID) const;
  std::optional<std::string> defaultPaymentApplicationForPass(const std::string& uniqueID) const;
  std::vector<platform::Dictionary> transactionsForPaymentPass(const std::string& uniqueID, std::int64_t limit) const;
  std::optional<std::string> felicaState(const std::string& uniqueID) const;
  // The cards of the current wrist device that match, each described with its applet state;
  // none while the wrist device reports no secure element identifiers.
  std::vector<platform::Dictionary> paymentPassesWithPrimaryAccountIdentifier(const std::string& identifier) const;
  std::optional<platform::Dictionary> paymentPassWithDeviceAccountIdentifier(const std::string& identifier) const;
  std::optional<platform::Error> deletePaymentTransaction(const std::string& identifier, const std::string& uniqueID,
                                                          const std::string& pairingID);
  void setDefaultPaymentApplication(const std::string& aid, const std::string& uniqueID,
                                    std::function<void(std::optional<platform::Dictionary>)> completion);

  // Provisioning from a watch offer; the completion gets (error or none, success).
  using ProvisioningCompletion = std::function<void(std::optional<platform::Error>, bool)>;
  void beginProvisioningFromWatchOffer(const std::optional<std::string>& uniqueID, ProvisioningCompletion completion);
  void noteProvisioningPreflightComplete(bool success, const std::optional<std::string>& error);
  void noteWatchOfferDisplayed(const std::string& uniqueID);

  // The peer-payment state of the pairing; setting another pairing's is an error.
  enum class PeerPaymentItem { WebServiceContext, Account };
  std::optional<platform::Error> setPeerPaymentItem(PeerPaymentItem item, const platform::Dictionary& value,
                                                    const std::string& pairingID);
  std::optional<platform::Dictionary> peerPaymentItem(PeerPaymentItem item, const std::string& pairingID) const;
  // Where the current pairing's peer-payment item is kept.
  std::filesystem::path peerPaymentPath(PeerPaymentItem item) const;

  // The wrist pass library's answers.
  std::vector<platform::Dictionary> libraryPasses() const;
  std::optional<platform::Dictionary> defaultPaymentPass() const;
  std::shared_ptr<platform::passes::ZQBPass> libraryPass(const std::string& uniqueID) const;
  // The stored card of that pass type and serial number, or none.
  std::shared_ptr<platform::passes::ZQBPass> libraryPassWithTypeAndSerial(const std::string& passTypeIdentifier,
                                                                          const std::string& serialNumber) const;
  // Saves the payment cards among the passes into the current pairing's store, in order;
  // other passes, and what is stored as it is, are left. Answers how many were written.
  std::size_t addLibraryPasses(const std::vector<std::shared_ptr<platform::passes::ZQBPass>>& passes);
  bool canAddFelicaPass() const;
  // The first card of the wrist device's mirror whose account identifier (or, with
  // `deviceAccount`, one of whose applications' device account identifiers) is the one
  // given, as the store holds it.
  std::optional<platform::Dictionary> libraryPassWithAccountIdentifier(const std::string& identifier,
                                                                       bool deviceAccount) const;
  // The card the pairing's defaults name as the express transit card, when it is stored.
  std::optional<platform::Dictionary> expressFelicaTransitPass() const;
  // The completion gets (error or none, verified).
  void submitVerificationCode(const std::string& code, const platform::Dictionary& verificationData,
                              const std::string& uniqueID,
                              std::function<void(std::optional<platform::Error>, bool)> completion);
  // A client to tell of the library's changes while `connected` says it is there.
  using LibraryClient = platform::ipc::Client<platform::passes::QDPassLibraryClientInterface>;
  void addLibraryClient(LibraryClient client, std::function<bool()> connected);
  // The store of `pairingID` made a change; the library's clients hear of the current pairing's.
  void notePaymentPassChange(const std::string& pairingID, ZQDPaymentPassChange change,
                             const std::shared_ptr<platform::passes::ZQBPass>& pass);
  static platform::Dictionary describe(const platform::passes::ZQBPass& pass);
  // A card as the wrist pass library hands it out: marked as the wrist device's, with the
  // device's name as the registry gives it now and the library's service name.
  platform::Dictionary preparedForLibraryClient(platform::Dictionary pass) const;
  std::optional<platform::Dictionary> preparedForLibraryClient(std::optional<platform::Dictionary> pass) const;
  std::vector<platform::Dictionary> preparedForLibraryClient(std::vector<platform::Dictionary> passes) const;
  // The wrist device made or removed a payment with a card: every connected client hears of it.
  void notePaymentTransaction(const std::string& uniqueID, const platform::Dictionary& transaction);
  void notePaymentTransactionRemoved(const std::string& uniqueID, const std::string& identifier);

  bool shouldAcceptNewConnection(platform::ipc::Listener& listener,
                                 const std::shared_ptr<platform::ipc::Connection>& connection) override;

  struct Private {};
  ZQDCompanionServer(Private, Environment environment);

 private:
  using Protocol = platform::passes::ZQBCompanionServerProtocol;
  using Library = platform::passes::QDPassLibraryExportedInterface;
  // The companion server's requests, as makeService binds them; until the set-up ends only
  // the unpairing (and a sign-out, kept for later) is answered.
  void onPaymentPassUniqueIDs(platform::ipc::RequestFor<Protocol::kPaymentPassUniqueIDs> request);
  void onPaymentPassesWithPrimaryAccountIdentifier(platform::ipc::RequestFor<Protocol::kPaymentPassesWithPrimaryAccountIdentifier> request,
                                                   const std::string& identifier);
  void onPaymentPassWithDeviceAccountIdentifier(platform::ipc::RequestFor<Protocol::kPaymentPassWithDeviceAccountIdentifier> request,
                                                const std::string& identifier);
  void onPaymentPassWithUniqueID(platform::ipc::RequestFor<Protocol::kPaymentPassWithUniqueID> request, const std::string& uniqueID);
  void onSavePaymentPassAtURL(platform::ipc::RequestFor<Protocol::kSavePaymentPassAtURL> request, const std::string& path, const std::string& uniqueID,
                              const std::string& pairingID);
  void onRemovePaymentPass(platform::ipc::RequestFor<Protocol::kRemovePaymentPass> request, const std::string& uniqueID, const std::string& pairingID,
                           bool requireRemoteConfirmation);
  void onSetDefaultCard(platform::ipc::RequestFor<Protocol::kSetDefaultCard> request, const std::optional<std::string>& uniqueID);
  void onDefaultCard(platform::ipc::RequestFor<Protocol::kDefaultCard> request);
  void onTransactionsForPaymentPass(platform::ipc::RequestFor<Protocol::kTransactionsForPaymentPass> request, const std::string& uniqueID,
                                    std::int64_t limit);
  void onDeletePaymentTransaction(platform::ipc::RequestFor<Protocol::kDeletePaymentTransaction> request, const std::string& identifier,
                                  const std::string& uniqueID, const std::string& pairingID);
  void onHandlePotentialExpressPass(platform::ipc::RequestFor<Protocol::kHandlePotentialExpressPass> request, const std::string& uniqueID);
  void onFelicaState(platform::ipc::RequestFor<Protocol::kFelicaState> request, const std::string& uniqueID);
  void onDefaultPaymentApplication(platform::ipc::RequestFor<Protocol::kDefaultPaymentApplication> request, const std::string& uniqueID);
  void onSetDefaultPaymentApplication(platform::ipc::RequestFor<Protocol::kSetDefaultPaymentApplication> request, const std::string& aid,
                                      const std::string& uniqueID);
  void onHandlePendingUnpairing(platform::ipc::RequestFor<Protocol::kHandlePendingUnpairing> request);
  void onHandlePendingNimbraSignout(platform::ipc::RequestFor<Protocol::kHandlePendingNimbraSignout> request);
  void onInitiateConsistencyCheck(platform::ipc::RequestFor<Protocol::kInitiateConsistencyCheck> request);
  void onRedownloadAllPaymentPasses(platform::ipc::RequestFor<Protocol::kRedownloadAllPaymentPasses> request);
  void onSetSharedPaymentWebServiceContext(platform::ipc::RequestFor<Protocol::kSetSharedPaymentWebServiceContext> request,
                                           const platform::Dictionary& context, const std::string& pairingID);
  void onSharedPaymentWebServiceContext(platform::ipc::RequestFor<Protocol::kSharedPaymentWebServiceContext> request, const std::string& pairingID);
  void onNoteWatchOfferDisplayed(const std::string& uniqueID);
  void onBeginProvisioningFromWatchOffer(platform::ipc::RequestFor<Protocol::kBeginProvisioningFromWatchOffer> request,
                                         const std::optional<std::string>& uniqueID);
  void onNoteProvisioningPreflightComplete(platform::ipc::RequestFor<Protocol::kNoteProvisioningPreflightComplete> request, bool success,
                                           const std::optional<std::string>& error);
  void onSetSharedPeerPaymentWebServiceContext(platform::ipc::RequestFor<Protocol::kSetSharedPeerPaymentWebServiceContext> request,
                                               const platform::Dictionary& value, const std::string& pairingID);
  void onSharedPeerPaymentWebServiceContext(platform::ipc::RequestFor<Protocol::kSharedPeerPaymentWebServiceContext> request,
                                            const std::string& pairingID);
  void onSetPeerPaymentAccount(platform::ipc::RequestFor<Protocol::kSetPeerPaymentAccount> request, const platform::Dictionary& value,
                               const std::string& pairingID);
  void onPeerPaymentAccount(platform::ipc::RequestFor<Protocol::kPeerPaymentAccount> request, const std::string& pairingID);
  void onInitiateLostModeExitAuth(platform::ipc::RequestFor<Protocol::kInitiateLostModeExitAuth> request);
  template <class SetRequest>
  void answerSetPeerPaymentItem(PeerPaymentItem item, SetRequest request, const platform::Dictionary& value, const std::string& pairingID);
  template <class GetRequest>
  void answerPeerPaymentItem(PeerPaymentItem item, GetRequest request, const std::string& pairingID);

  // The wrist pass library's requests, as bindLibraryService binds them; the Restricted ones
  // answer a client without all access.
  std::uint64_t libraryPassCount(std::uint64_t type);
  void onLibraryGetPasses(platform::ipc::RequestFor<Library::kGetPasses> request);
  void onLibraryGetPassWithUniqueID(platform::ipc::RequestFor<Library::kGetPassWithUniqueID> request, const std::string& uniqueID);
  void onLibraryHasPassesOfType(platform::ipc::RequestFor<Library::kHasPassesOfType> request, std::uint64_t type);
  void onLibraryCountPassesOfType(platform::ipc::RequestFor<Library::kCountPassesOfType> request, std::uint64_t type);
  void onLibraryDefaultPaymentPass(platform::ipc::RequestFor<Library::kDefaultPaymentPass> request);
  void onLibraryRemovePassWithUniqueID(platform::ipc::RequestFor<Library::kRemovePassWithUniqueID> request, const std::string& uniqueID,
                                       const std::string& reason);
  void answerContentForUniqueID(platform::ipc::RequestFor<Library::kGetContentForUniqueID> request, const std::string& uniqueID, bool allAccess);
  void onLibraryGetContentForUniqueID(platform::ipc::RequestFor<Library::kGetContentForUniqueID> request, const std::string& uniqueID);
  void onRestrictedGetContentForUniqueID(platform::ipc::RequestFor<Library::kGetContentForUniqueID> request, const std::string& uniqueID);
  void onLibraryGetImageSetForUniqueID(platform::ipc::RequestFor<Library::kGetImageSetForUniqueID> request, const std::string& uniqueID,
                                       std::int64_t type);
  void answerDataForBundleResource(platform::ipc::RequestFor<Library::kGetDataForBundleResource> request, const std::string& name,
                                   const std::string& extension, const std::string& uniqueID, bool allAccess);
  void onLibraryGetDataForBundleResource(platform::ipc::RequestFor<Library::kGetDataForBundleResource> request, const std::string& name,
                                         const std::string& extension, const std::string& uniqueID);
  void onRestrictedGetDataForBundleResource(platform::ipc::RequestFor<Library::kGetDataForBundleResource> request, const std::string& name,
                                            const std::string& extension, const std::string& uniqueID);
  void onLibrarySubmitVerificationCode(platform::ipc::RequestFor<Library::kSubmitVerificationCode> request, const std::string& code,
                                       const platform::Dictionary& data, const std::string& uniqueID);
  void onLibraryReplacePassWithPassData(platform::ipc::RequestFor<Library::kReplacePassWithPassData> request, const platform::Data& data);
  void onLibraryAddPassesWithData(platform::ipc::RequestFor<Library::kAddPassesWithData> request, const std::vector<platform::Data>& data);
  void onLibraryGetPassesAndCatalogOfPassTypes(platform::ipc::RequestFor<Library::kGetPassesAndCatalogOfPassTypes> request,
                                               std::uint64_t mask, bool withCatalog);
  void onLibraryGetPassesOfType(platform::ipc::RequestFor<Library::kGetPassesOfType> request, std::uint64_t type);
  void onLibraryGetPassWithPassTypeID(platform::ipc::RequestFor<Library::kGetPassWithPassTypeID> request, const std::string& type, const std::string& serial);
  void onLibraryGetManifestHashAndSettings(platform::ipc::RequestFor<Library::kGetManifestHashAndSettings> request, const std::string& type,
                                           const std::string& serial);
  void onLibraryCanAddFelicaPass(platform::ipc::RequestFor<Library::kCanAddFelicaPass> request);
  void onLibraryExpressFelicaTransitPass(platform::ipc::RequestFor<Library::kExpressFelicaTransitPass> request);
  void onLibraryPassWithFPANIdentifier(platform::ipc::RequestFor<Library::kPassWithFPANIdentifier> request, const std::string& fpan);
  void onLibraryPassWithDPANIdentifier(platform::ipc::RequestFor<Library::kPassWithDPANIdentifier> request, const std::string& dpan);
  void onRestrictedPassWithDPANIdentifier(platform::ipc::RequestFor<Library::kPassWithDPANIdentifier> request, const std::string& dpan);

  std::filesystem::path pendingSignoutPath() const;
  // Every card of the current pairing goes from the mirror (none is picked as the new default).
  void removeEveryCard(const char* why);
  // The payment service forgets the wrist device; a failure is logged as `why`'s.
  void unregisterWebService(const char* why, std::function<void()> completion);
  std::shared_ptr<ZQDCompanionPaymentPassDatabase> currentDatabase() const;
  std::optional<platform::SyncedDomainAccessor> defaultsDomain() const;
  void selectNewDefaultCardAfterDeletionOf(const std::string& removedID);
  bool storeDefaultCard(const std::optional<std::string>& uniqueID, bool checked);
  void presentAlert(const std::string& header, const std::string& message) const;
  std::optional<platform::Error> removeLocally(const std::string& uniqueID, const std::string& pairingID);
  // Answers a removal; a failure is shown to the user.
  void finishRemoval(const std::string& uniqueID, std::optional<platform::Error> error, bool attemptedOnWatch,
                     const ErrorCompletion& completion);
  bool isCurrentPairing(const std::string& pairingID) const;

  Environment environment_;
  std::atomic<bool> ready_;  // after environment_, which it starts from
  mutable std::mutex readyMutex_;
  mutable std::condition_variable readyChanged_;
  std::shared_ptr<Service> service_;
  std::shared_ptr<platform::ipc::Listener> listener_;
  std::shared_ptr<LibraryService> libraryService_;
  std::shared_ptr<LibraryService> restrictedLibraryService_;
  std::shared_ptr<platform::ipc::Listener> libraryListener_;
  // Provisionings begun from a watch offer, waiting for the next preflight report.
  std::mutex watchOfferMutex_;
  std::vector<ProvisioningCompletion> watchOfferProvisioningCompletionHandlers_;  // under watchOfferMutex_
  // Peer-payment files, one write or read at a time.
  mutable std::mutex peerPaymentMutex_;
  // Setting and choosing the default card, one at a time.
  mutable std::recursive_mutex defaultMutex_;
  // The library's clients; changes are told under the lock, one at a time, in order.
  struct ConnectedLibraryClient {
    LibraryClient client;
    std::function<bool()> connected;
  };
  std::mutex libraryClientsMutex_;
  std::vector<ConnectedLibraryClient> libraryClients_;  // under libraryClientsMutex_
  // The companion server's clients, told of the wrist device's payments.
  using ServerClient = platform::ipc::Client<platform::passes::ZQBCompanionServerClientInterface>;
  struct ConnectedServerClient {
    ServerClient client;
    std::function<bool()> connected;
  };
  std::mutex serverClientsMutex_;
  std::vector<ConnectedServerClient> activeConnections_;  // under serverClientsMutex_
  template <class Send>
  void tellServerClients(const Send& send);
};

}  // namespace tolmera
