// Remote administration: the agent's link between the payment service's web service and
// the secure element of the paired wrist device, reached through the companion target
// device on "com.orvek.private.velmet.ovari.remoteadmin".
//
// Contract:
// - The web service's registration context is a property list at
//   <agent home>/PaymentWebServiceContext.plist ({"deviceID", "registrationDate"}), written
//   whole; local clients replace and read it. A push token the wrist device sends is kept
//   in it ("pushToken"); a new one re-registers a registered device with the payment
//   service, and every registration sends it.
// - Unregistering (before an unpair) asks the payment service to forget a registered
//   device; only once it answered yes is the context removed. A failed call keeps the
//   context, so the registration can be undone later, and its error is reported. An
//   unregistered device needs no call.
// - The target device asks the wrist device's secure element for its cards or to remove
//   applets; each request waits at most kSecureElementTimeout for its answer (matched by
//   request ID; an answer nobody waits for, or one that does not decode, is logged and
//   dropped), and ends with an error when none comes.
// - Re-downloading fetches, for every applet on the secure element whose card the phone
//   does not hold, that card from the payment service and stores it.
// - The consistency check (QBSecureElementConsistencyChecker.h) needs the phone's cards read
//   whole: a card directory that does not list, or a web service context that does not
//   read, stops it with an error before anything changes. An applet whose card the phone
//   lacks is looked for with the trusted service manager (the secure element connects for
//   every push topic of the context's "TSMPushTopics", then the applet list is read again)
//   and with the payment service, which may keep the card: then it is downloaded, with its
//   images, and stored. Only an applet whose card neither knows, or whose card the user
//   deleted, is removed. Stored cards that have no applet there are reported and kept (one
//   listing is not enough to throw a card away).
// - A card's preferred applet is asked of the wrist device, which answers with the applet
//   it now prefers for that card; a refusal, or an answer naming another card or no
//   applet, is an error.
// - The consistency check also runs on its own, as the background task "ConsistencyCheck"
//   of the client "ZQBRmoteAdminConnectionServiceAgent": 10 minutes after the start when
//   cards are kept and no check is scheduled, 3 minutes after each change of the cards, and
//   a day after each check, whose task is added before the check runs, so the daily check
//   never stops. A check needs the wrist device's secure element identifiers: without
//   them (or when its applets do not list) it does not start and changes nothing. A check
//   that could not start, or failed, comes again after the checker's backoff (an hour,
//   doubled at each failure in a row, at most a day; the level is the preference
//   "ConsistencyCheckBackoffLevel" of ZQBDefaultsDomain, set back to 0 by every other
//   scheduling and by a check that ends well). Every task here
//   waits for a network (cellular will do); the daily check and the re-registrations also
//   for the phone being on power 5 seconds.
// - A wrist device registered with the payment service registers again once
//   ("FernduskReregister", a background task added at the start while the preference
//   "PerformedFernduskRegistrationIfNeeded" of ZQBDefaultsDomain is not set); the service's
//   result 1 sets it, anything else tries again a day later. An unregistered device needs
//   none and is marked done at once.
// - After the phone's migration (a paired-sync session of that type) the wrist device
//   re-registers with the payment service through the target device: the need is kept
//   ("CompanionMigrationNeeded" of ZQBDefaultsDomain) and the task "MigrationReregister"
//   runs it; a success clears the need, keeps the device ID the wrist answered with as
//   the registration and downloads the cards again; a failure tries again a day later.
//   Each start repairs the task: none, one in the past or more than a day ahead while the
//   need stands is replaced by one for now; without the need any task goes.
// - When the payment service says, through the wrist device, that cards changed, the cards
//   are downloaded in the background: the request is kept as the background task
//   "BackgroundDownload" (waiting for a network), so it outlives the agent; it fetches
//   every card the service keeps for the registered device, with its images at the
//   phone's scale (no suffix) and at the wrist's (ZQBWatchSpecificAssetSuffix), and
//   stores each whole. What a download still has to fetch is the web service's background
//   context ({"sessionIdentifier", "pendingPassUniqueIDs", "lastDownloadDate" once one
//   fetched everything}), written whole at ZQBPaymentWebServiceBackgroundContextPath after
//   the listing and after each card, so that a download cut short by the agent's end is
//   taken up again at its next start (connect()). A context that does not read is set
//   aside ("<path>.damaged") and a whole download runs in its place; unregistering
//   removes it. A card whose deletion is still pending and that the phone no longer
//   holds is not brought back. A failure (the service silent, refusing or answering
//   garbage) keeps the stored cards and tries again an hour later.
// - The wrist device's payments and transit applet states are kept in the phone's mirror
//   (ZQBKivraDatabase): a payment reported again as it is stored is neither saved nor
//   reported again, a changed one replaces it; one of a card the phone does not keep is
//   neither kept nor acknowledged. Only once a message's payments are all on
//   disk does the wrist device hear which it may forget (type 32); one that does not read
//   is refused whole and answered with nothing, so the wrist device sends it again.
// - The wrist device's secure element may take a new authorization random only while the
//   phone's data is readable (unlocked since boot) and no payment card is kept for it: a
//   new random would leave those cards unusable. The agent itself changes nothing.
// - The phone's payment option defaults go to the wrist device when they change, never
//   while the phone is locked: then the need is kept ("ZQBNeedsPaymentOptionsDefault" of
//   ZQBDefaultsDomain) and the next lock-status change, unlocked, sends them. A card's
//   payments listed on the phone ask the wrist device for its newer ones.
// - Requests 1 and 2 of the service are no longer served: logged and dropped unanswered.
// - Long work (network, waits for the wrist device) runs on the agent's own queues, never on
//   the main queue; completions run there.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "daemons/payment-passes/agent/ZQDCompanionPaymentPassDatabase.h"
#include "platform/dispatch/Queue.h"
#include "platform/messaging/RVXService.h"
#include "platform/messaging/peer/Endpoint.h"
#include "platform/passes/QBSecureElementConsistencyChecker.h"
#include "platform/passes/ZQBKivraDatabase.h"
#include "platform/passes/ZQBPaymentWebService.h"
#include "platform/passes/ZQBRemoteAdminProtocol.h"
#include "platform/passes/ZQBRemoteAdminRecords.h"

namespace tolmera {

inline constexpr double kSecureElementTimeout = platform::passes::kZQBSecureElementTimeout;
inline constexpr const char* kZQBRemoteAdminBackgroundTaskClient = "ZQBRmoteAdminConnectionServiceAgent";
inline constexpr const char* kZQBConsistencyCheckTaskName = "ConsistencyCheck";
inline constexpr double kZQBInitialConsistencyCheckDelay = 600;
inline constexpr double kZQBChangedCardsConsistencyCheckDelay = 180;
inline constexpr double kZQBConsistencyCheckInterval = 86'400;
inline constexpr const char* kZQBConsistencyCheckBackoffLevelKey = "ConsistencyCheckBackoffLevel";
inline constexpr const char* kZQBFernduskReregisterTaskName = "FernduskReregister";
inline constexpr const char* kZQBPerformedFernduskRegistrationIfNeededKey = "PerformedFernduskRegistrationIfNeeded";
inline constexpr double kZQBReregisterRetryDelay = 86'400;
inline constexpr const char* kZQBMigrationReregisterTaskName = "MigrationReregister";
inline constexpr const char* kZQBCompanionMigrationNeededKey = "CompanionMigrationNeeded";
inline constexpr const char* kZQBBackgroundDownloadTaskName = "BackgroundDownload";
inline constexpr const char* kZQBNeedsPaymentOptionsDefaultKey = "ZQBNeedsPaymentOptionsDefault";
// The paired device's capabilities: a secure element that takes contactless transit cards,
// and express access cards.
inline constexpr const char* kZQBFelicaCapability = "6C4614A2-1ECC-4405-9FEE-B5F0A5666961";
inline constexpr const char* kZQBExpressAccessPassCapability = "3D0F2A61-7C4B-4E59-9A8E-52C1B7D04F13";
// Posted when the phone's payment option defaults change.
inline constexpr const char* kZQBPaymentOptionsDefaultsChangedNotification = "com.orvek.quenby.paymentoptionsdefaultschanged";
inline constexpr double kZQBBackgroundDownloadRetryDelay = 3'600;
// The phone's screen scale, the images' scale without a suffix.
inline constexpr double kQBScreenScale = 3.0;
// Time on external power a plugged-in task waits for.
inline constexpr double kZQBPluggedInTime = 5.0;

struct ZQBConsistencyReport {
  std::vector<std::string> removedAIDs;          // applets without a stored card, removed
  std::vector<std::string> cardsWithoutApplet;  // stored cards the secure element lacks
  std::vector<std::string> inStep;              // stored cards with their applet
};

class ZQBRemoteAdminConnectionServiceAgent : public platform::messaging::RVXServiceDelegate,
                                             public platform::passes::QBSecureElementConsistencyCheckerDelegate,
                                             public std::enable_shared_from_this<ZQBRemoteAdminConnectionServiceAgent> {
 public:
  using Applets = std::vector<platform::passes::ZQBSecureElementApplet>;
  using ErrorCompletion = std::function<void(std::optional<platform::Error>)>;

  // The database of the current pairing, found anew for each request.
  static std::shared_ptr<ZQBRemoteAdminConnectionServiceAgent> create(
      std::function<std::shared_ptr<ZQDCompanionPaymentPassDatabase>()> database,
      std::shared_ptr<platform::messaging::RVXService> service = nullptr);

  static std::filesystem::path ZQBPaymentWebServiceContextPath();
  static std::filesystem::path ZQBPaymentWebServiceBackgroundContextPath();
  // The background context as it is kept now.
  platform::Dictionary paymentWebServiceBackgroundContext() const;
  std::optional<platform::Dictionary> sharedPaymentWebServiceContext() const;
  Status handleUpdatedSharedPaymentWebServiceContext(const platform::Dictionary& context);

  void handlePendingUnpairing(ErrorCompletion completion);
  // Hands a card's verification code to the payment service for the registered device; the
  // completion gets the service's result.
  void submitVerificationCode(const std::string& code, const platform::Dictionary& verificationData,
                              const std::string& uniqueID, std::function<void(platform::Result<std::int64_t>)> completion);
  // Makes the card the wrist device's express card when it can be one: the mode of its
  // primary application (transit, when the wrist device's secure element takes transit
  // cards) or of an access card (when the wrist device takes express access cards), and no
  // other card the wrist device holds supports that mode. The completion gets the modes
  // the wrist device took, or none (also when it refused or did not answer).
  using ExpressCompletion = std::function<void(std::optional<std::set<std::string>>)>;
  void handlePotentialExpressPass(const std::string& uniqueID, ExpressCompletion completion);
  // Whether the paired device has a capability (a UUID); none set: it has none.
  void setDeviceCapabilityCheck(std::function<bool(const std::string&)> check);
  // Asks the payment service whether devices register in the phone's region; the answer
  // is only logged. At the start of every paired-sync session.
  void updateRegionSupportIfNecessary();
  // Tells the payment service that a card left the wrist device (a refusal is logged).
  void deprovisionPass(const std::string& uniqueID);
  // Whether the wrist device is connected on the service now.
  bool isKivraConnected() const;
  // The card's applets leave the secure element, then the payment service is told.
  void handleDeletionForPaymentPassWithUniqueID(const std::string& uniqueID, ErrorCompletion completion);
  void secureElementCards(std::function<void(platform::Result<Applets>)> completion);
  void removeAIDsFromSecureElement(const std::vector<std::string>& aids, ErrorCompletion completion);
  // The completion gets the applet ID the wrist device took.
  void handlePreferredAID(const std::string& aid, const std::string& uniqueID,
                          std::function<void(platform::Result<std::string>)> completion);
  void redownloadAllPaymentPasses(std::function<void(platform::Result<std::vector<std::string>>)> completion);
  void performConsistencyCheck(std::function<void(platform::Result<ZQBConsistencyReport>)> completion);
  // Registers the background-task handler (once) and schedules the first check when cards
  // are kept and none is scheduled.
  void connect();
  // Also sets the checker's backoff level back to 0.
  void scheduleConsistencyCheck(double startDate, bool pluggedIn = false) override;
  // The wrist device's secure element identifiers, asked at each check (none set, or none
  // answered: the device reports none, and no check starts).
  void setSecureElementIdentifiersProvider(std::function<std::optional<std::vector<std::string>>()> provider);
  // The current pairing's cards changed: the next check comes 3 minutes from now.
  void handleCompanionPaymentPassDatabaseChanged();
  // The wrist device's push token: a new one is kept in the context, and a registered
  // device registers again with it.
  void handlePushToken(const std::optional<std::string>& token);
  // The wrist device's own web service context: taken (and announced) unless the phone is
  // registered and the offered one is not.
  void handlePaymentWebServiceContextFromWatch(const platform::passes::ZQBSecureElementMessage& offered);
  // The phone's web service context goes to the wrist device (none when it holds none).
  void sendWebServiceContextToWatch();
  // A paired-sync session of the migration type began.
  void handleCompanionMigration();
  // The payment service said cards changed (all of them, or those of one pass type).
  void handleDownloadAllPaymentPasses();
  void handleUpdatePaymentPassWithTypeIdentifier(const std::string& passTypeIdentifier);
  // A payment card the user added on the wrist device, stored as a downloaded one is.
  void handleKivraAddedPaymentPass(std::shared_ptr<platform::passes::ZQBPass> pass);
  // Called on the main queue with the cards a background download or the migration's
  // download stored, when it stored any.
  void setPassesDownloadedHandler(std::function<void(std::vector<std::string>)> handler);
  // The wrist device's screen scale, asked at each download (2 when none is set).
  void setKivraScreenScaleProvider(std::function<double()> provider);
  // Called on the main queue when an app on the wrist device asks to set up payments (with
  // the app's name when it gave one).
  void setPaymentSetupRequestHandler(std::function<void(std::optional<std::string>)> handler);

  // The wrist device's payment events, kept in the mirror.
  static constexpr std::int64_t kKivraTransactionCredentialType = 103;
  void setKivraDatabase(std::shared_ptr<platform::passes::ZQBKivraDatabase> database);
  std::shared_ptr<platform::passes::ZQBKivraDatabase> kivraDatabase();
  // Called on the main queue for each payment newly kept or changed, and each one removed
  // (pass unique ID, then the transaction or its identifier).
  void setTransactionHandlers(std::function<void(std::string, platform::passes::ZQBPaymentTransaction)> received,
                              std::function<void(std::string, std::string)> removed);
  // Stores the applet states, then each payment that differs from the stored one; the
  // identifiers of the payments now on disk (stored before or just now).
  std::vector<std::string> handlePaymentTransactions(const std::vector<platform::passes::ZQBPaymentTransaction>& transactions,
                                                     const std::map<std::string, std::string>& appletStates);
  void handleAppletState(const std::optional<std::string>& state, const std::optional<std::string>& uniqueID);
  void handleRemoveTransactionsWithIdentifiers(const std::vector<std::string>& identifiers);
  bool setNewAuthRandom();
  // The user chose on the wrist device which applet of a card pays: the card keeps that
  // payment application, or none when the applet is not one of its own. A card the phone
  // does not keep changes nothing.
  void handlePreferredAIDFromKivra(const std::string& aid, const std::string& uniqueID);
  // The user deleted a payment on the phone: the wrist device deletes it too.
  void handleDeletePaymentTransaction(const std::string& identifier, const std::string& uniqueID);
  // Asks the wrist device for the card's payments; what is newer arrives as its payments do.
  void retrieveTransactionsForPassWithUniqueID(const std::string& uniqueID);
  // The phone's payment option defaults go to the wrist device, unless the phone is locked:
  // then ZQBNeedsPaymentOptionsDefault is kept and the next lock-status change sends them.
  void sendPaymentOptionsDefaultsToWatch();
  void handlePaymentOptionsDefaultsChanged();
  void handleKeybagStatusChanged();
  // The phone is registered for peer payments and the wrist device is not: it is told so.
  void handleCompanionPeerPaymentRegistration();
  // Called on the main queue when the wrist device asks for the phone's peer payment
  // registration state (set on the main queue: a question is looked up there).
  void setCheckPeerPaymentStateHandler(std::function<void()> handler);
  // Called on the main queue when the wrist device's secure element no longer meets the
  // conditions of these cards (and whether the phone should unregister too).
  using PreconditionNotMetHandler = std::function<void(std::vector<std::string>, bool)>;
  void setPreconditionNotMetHandler(PreconditionNotMetHandler handler);

  // The consistency checker's delegate; called on the check's own queue, they block on the
  // wrist device's answers.
  Applets secureElementApplets() override;
  platform::Result<std::set<std::string>> paymentPassUniqueIDs() override;
  bool isDeletionPendingForUniqueID(const std::string& uniqueID) override;
  Status deleteCardsWithAIDs(const std::vector<std::string>& aids) override;
  // False when any push topic failed; the applet list is read again all the same.
  bool synchronizeWithTSM() override;
  Status didDownloadPaymentPass(const std::shared_ptr<platform::passes::ZQBPass>& pass) override;
  // The applets of the phone's payment cards for the running check's secure elements.
  std::vector<std::string> paymentApplications() override;
  int consistencyCheckBackoffLevel() override;
  void setConsistencyCheckBackoffLevel(int level) override;

  // RVXServiceDelegate
  void serviceAccountIncomingUnhandledProtobuf(const std::shared_ptr<platform::messaging::RVXService>& service,
                                               const std::shared_ptr<platform::messaging::RVXAccount>& account,
                                               const std::shared_ptr<platform::messaging::RVXProtobuf>& protobuf,
                                               const std::string& fromID,
                                               const platform::messaging::RVXMessageContext& context) override;

  struct Private {};
  ZQBRemoteAdminConnectionServiceAgent(Private, std::function<std::shared_ptr<ZQDCompanionPaymentPassDatabase>()> database);

  using P = platform::passes::ZQBRemoteAdminProtocol;
  using Endpoint = platform::messaging::peer::Endpoint<P>;
  // The phone's end of the remote-administration service, bound to the agent (held
  // weakly); its matcher holds the requests waiting for their answers.
  static std::shared_ptr<Endpoint> makeEndpoint(std::weak_ptr<ZQBRemoteAdminConnectionServiceAgent> agent,
                                                std::shared_ptr<platform::dispatch::Queue> queue);

 private:
  using Answer = std::function<void(platform::Result<platform::passes::ZQBSecureElementMessage>)>;
  void open(std::shared_ptr<platform::messaging::RVXService> service);
  // Sends `ask` and waits for its answer, a message of the type `answeredBy` that repeats
  // its request ID.
  void request(const P::M& ask, const P::M& answeredBy, platform::passes::ZQBSecureElementMessage message,
               Answer answer);
  void handleAnswer(const P::M& answeredBy, const platform::messaging::peer::Envelope& envelope,
                    const platform::passes::ZQBSecureElementMessage& message);
  // An answer that does not read: it ends its request at once when it names one.
  void handleUnreadableAnswer(const platform::messaging::peer::Envelope& envelope);
  std::optional<std::string> registeredDeviceID() const;
  // The context file: none when there is none, an error when it does not read.
  platform::Result<std::optional<platform::Dictionary>> readPaymentWebServiceContext() const;
  // Asks the wrist device's secure element to connect to the trusted service manager for
  // the push topic, waiting for its answer.
  Status connectToTrustedServiceManager(const std::string& pushTopic);
  std::optional<std::string> pushToken() const;
  void handleBackgroundTask(const std::string& name);
  void scheduleConsistencyCheck(double startDate, bool pluggedIn, bool resetBackoffLevel);
  // A check that did not start: the next after the checker's backoff.
  void rescheduleConsistencyCheckWithBackoff();
  void scheduleBackgroundDownload(double startDate);
  void handleBackgroundDownloadTask();
  // Reads the kept background context at the start (one that does not read is set aside
  // and a whole download scheduled); a download it left unfinished is scheduled again.
  void loadPaymentWebServiceBackgroundContext();
  // The cards a background download has still to fetch, kept at once.
  void setPendingBackgroundDownloads(const std::set<std::string>& pending, bool finished = false);
  Status _savePaymentWebServiceBackgroundContext();
  void removePaymentWebServiceBackgroundContext();
  std::vector<std::pair<std::string, double>> assetScales();
  Status downloadAssets(const std::string& deviceID, platform::passes::ZQBPass& pass,
                        const std::vector<std::pair<std::string, double>>& scales);
  platform::Result<std::shared_ptr<platform::passes::ZQBPass>> downloadCard(const std::string& deviceID, const std::string& uniqueID,
                                                                            const std::vector<std::pair<std::string, double>>& scales);
  // A card deleted on the phone whose deletion the wrist has not yet heard of.
  static bool isDeletedCard(const ZQDCompanionPaymentPassDatabase& database, const std::string& uniqueID);
  // Stores a card as a handed-over bundle, so the store reads and checks it whole.
  // The store checks the bundle holds the card of `uniqueID`.
  Status saveDownloadedPass(ZQDCompanionPaymentPassDatabase& database, const platform::passes::ZQBPass& pass,
                            const std::string& uniqueID);
  void checkFernduskReregistrationState();
  void scheduleFernduskReregister(double startDate);
  void handleFernduskReregisterTask();
  void markFernduskReregisterComplete();
  void checkCompanionMigrationReregistrationState();
  void scheduleMigrationReregister(double startDate);
  void handleMigrationReregisterTask();
  static bool needsPaymentOptionsDefault();
  static void setNeedsPaymentOptionsDefault(bool needed);
  static bool companionMigrationNeeded();
  static void setCompanionMigrationNeeded(bool needed);
  std::atomic<bool> connected_{false};
  std::function<void(std::optional<std::string>)> paymentSetupRequestHandler_;  // under mutex_
  std::vector<std::optional<std::string>> heldSetupRequests_;  // under mutex_: those before the handler
  std::function<void()> checkPeerPaymentStateHandler_;                          // under mutex_
  PreconditionNotMetHandler preconditionNotMetHandler_;                         // under mutex_
  // A copy of one of the handlers above, read under mutex_.
  template <typename Handler>
  Handler handlerUnderLock(const Handler& handler) {
    std::lock_guard lock(mutex_);
    return handler;
  }
  std::function<double()> kivraScreenScale_;                                    // under mutex_
  std::function<bool(const std::string&)> capabilityCheck_;                     // under mutex_
  std::function<std::optional<std::vector<std::string>>()> secureElementIdentifiers_;  // under mutex_
  std::function<void(std::vector<std::string>)> passesDownloaded_;              // under mutex_
  std::shared_ptr<platform::passes::ZQBKivraDatabase> kivraDatabase_;          // under mutex_
  std::function<void(std::string, platform::passes::ZQBPaymentTransaction)> transactionReceived_;  // under mutex_
  std::function<void(std::string, std::string)> transactionRemoved_;                               // under mutex_
  void answerPaymentTransactions(const platform::passes::ZQBSecureElementMessage& message);
  // Sends the wrist device a message that waits for no answer (an answer of its own requests too).
  void answerKivra(const P::M& message, const platform::passes::ZQBSecureElementMessage& answer);
  void notePassesDownloaded(std::vector<std::string> ids);

  std::function<std::shared_ptr<ZQDCompanionPaymentPassDatabase>()> database_;
  std::shared_ptr<platform::dispatch::Queue> queue_;
  // Downloads wait on the payment service; on a queue of their own they hold up no answer
  // of the wrist device.
  std::shared_ptr<platform::dispatch::Queue> downloadQueue_ =
      platform::dispatch::Queue::serial("com.orvek.Tolmera.BackgroundDownloads");
  // The check waits on the wrist device's answers, which come on queue_: it runs here.
  std::shared_ptr<platform::dispatch::Queue> checkQueue_ =
      platform::dispatch::Queue::serial("com.orvek.Tolmera.ConsistencyCheck");
  std::mutex appletsMutex_;
  Applets secureElementApplets_;  // of the running check, under appletsMutex_
  std::vector<std::string> secureElementIDs_;  // of the running check, under appletsMutex_
  std::shared_ptr<platform::messaging::RVXService> service_;
  std::shared_ptr<Endpoint> endpoint_;
  platform::passes::ZQBPaymentWebService webService_;
  std::mutex mutex_;
  std::uint64_t nextRequestID_ = 1;  // under mutex_
  mutable std::mutex contextMutex_;
  mutable std::mutex backgroundContextMutex_;
  platform::Dictionary backgroundContext_;
  bool backgroundContextWritable_ = true;
};

}  // namespace tolmera
