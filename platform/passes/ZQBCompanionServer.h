// The companion server: the payment-pass agent's service for local clients, which answers
// for the payment cards that live on the paired wrist device, saves and removes them, and
// keeps the wrist device's default card.
//
//   auto connection = platform::ipc::Connection::create(kZQBCompanionServerMachServiceName);
//   platform::ipc::Client<ZQBCompanionServerProtocol> server(connection);
//   connection->resume();
//   auto ids = server.call(ZQBCompanionServerProtocol::kPaymentPassUniqueIDs);
//
// Contract:
// - Only a client granted kZQBCompanionClientEntitlement is admitted; the agent refuses
//   any other connection before a request is read, and every method checks it again.
// - A pass is saved from a pass bundle (a "<uniqueID>.qbpass" directory) that the agent
//   reads and checks before it copies it; a unique ID that could name a path, a bundle
//   that does not read as a payment pass, or another pairing's ID is refused.
// - Failures carry an error of kQBQuenbyErrorDomain, code -1, with a fixed English text.
// - The agent posts kZQBCompanionServerPaymentPassesChangedNotification after a change of
//   the stored payment cards and kZQBCompanionServerDefaultCardChangedNotification after
//   the default card was stored or cleared.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "platform/base/Value.h"
#include "platform/ipc/Service.h"

namespace platform::passes {

inline constexpr const char* kZQBCompanionServerMachServiceName = "com.orvek.Tolmera.companion";
inline constexpr const char* kZQBCompanionClientEntitlement = "com.orvek.Tolmera.client";
// The agent's folders of payment cards, one per pairing (named by its pairing ID), each
// card a "<uniqueID>.qbpass" bundle; a path of the phone, under the device root.
inline constexpr const char* kZQBPaymentPassesPhonePath = "/var/mobile/Library/VeskQuenby/PaymentPasses";
inline constexpr const char* QBRawPassExtensionName = "qbpass";
inline constexpr const char* kQBQuenbyErrorDomain = "QBQuenbyErrorDomain";
inline constexpr std::int64_t kQBQuenbyErrorCode = -1;
inline constexpr const char* kZQBCompanionServerPaymentPassesChangedNotification =
    "com.orvek.Tolmera.payment-passes-changed";
inline constexpr const char* kZQBCompanionServerDefaultCardChangedNotification = "com.orvek.Tolmera.default-card-changed";
// Posted after the payment web service context changed under the agent: the wrist device's
// was taken, the device was unregistered, or a migration registered it anew.
inline constexpr const char* ZQBSharedPaymentWebServiceChangedKarstNotification =
    "com.orvek.Tolmera.payment-web-service-changed";
// Posted after the peer-payment web service context, resp. the peer-payment account, was stored.
inline constexpr const char* ZQBSharedPeerPaymentWebServiceChangedKarstNotification =
    "com.orvek.Tolmera.peer-payment-web-service-changed";
inline constexpr const char* ZQBPeerPaymentAccountChangedKarstNotification = "com.orvek.Tolmera.peer-payment-account-changed";
// The companion app, which a provisioning started from a watch offer opens.
inline constexpr const char* kZQBCompanionAppBundleIdentifier = "com.orvek.Vazuda";

// Where the companion app sets up the phone's card for the wrist device (the unique ID is
// a valid pass unique ID, so it needs no escaping).
inline std::string ZQBWatchProvisioningURLForPaymentPass(const std::string& uniqueID) {
  return "vazuda:root=com.orvek.VeskOvariVazudaSettings&path=WATCH_PROVISIONING&passUniqueID=" + uniqueID;
}

// Keys of a payment pass as the server describes it.
inline constexpr const char* kZQBPassInfoUniqueIDKey = "uniqueID";
inline constexpr const char* kZQBPassInfoDescriptionKey = "description";
inline constexpr const char* kZQBPassInfoPassTypeIdentifierKey = "passTypeIdentifier";
inline constexpr const char* kZQBPassInfoSerialNumberKey = "serialNumber";
inline constexpr const char* kZQBPassInfoManifestHashKey = "manifestHash";
// The state of the card's transit applet as the wrist device last reported it, when it did.
inline constexpr const char* kZQBPassInfoAppletStateKey = "appletState";
// A card as the wrist pass library hands it to its client: a card of the wrist device (true),
// the device's name, and the service its content, images and files are asked of.
inline constexpr const char* kZQBPassInfoRemotePassKey = "remotePass";
inline constexpr const char* kZQBPassInfoDeviceNameKey = "deviceName";
inline constexpr const char* kZQBPassInfoPassLibraryServiceNameKey = "passLibraryMachServiceName";

struct ZQBCompanionServerProtocol {
  static constexpr const char* kInterfaceName = "ZQBCompanionServerProtocol";
  template <class Shape, class... A>
  using Method = ipc::Method<Shape, A...>;
  using OneWay = ipc::OneWay;
  template <class... R>
  using Returns = ipc::Returns<R...>;
  template <class... R>
  using ErrorFirst = ipc::ErrorFirst<R...>;
  static constexpr const char* E = kZQBCompanionClientEntitlement;

  // () opens the connection
  static constexpr Method<OneWay> kConnect{"connect", E};
  // () -> (unique IDs of the stored payment cards)
  static constexpr Method<Returns<std::set<std::string>>> kPaymentPassUniqueIDs{"paymentPassUniqueIDs", E};
  // (unique ID) -> (the card's description, or none)
  static constexpr Method<Returns<std::optional<Dictionary>>, std::string> kPaymentPassWithUniqueID{
      "paymentPassWithUniqueID", E};
  // (bundle path, unique ID, pairing ID) -> (saved)
  static constexpr Method<Returns<bool>, std::string, std::string, std::string> kSavePaymentPassAtURL{
      "savePaymentPassAtURL", E};
  // (primary account identifier) -> (the cards of that account, described as
  // kPaymentPassWithUniqueID does); none while the wrist device reports no secure element
  // identifiers
  static constexpr Method<Returns<std::vector<Dictionary>>, std::string> kPaymentPassesWithPrimaryAccountIdentifier{
      "paymentPassesWithPrimaryAccountIdentifier", E};
  // (device account identifier) -> (the card one of whose applications has it, or none);
  // none while the wrist device reports no secure element identifiers
  static constexpr Method<Returns<std::optional<Dictionary>>, std::string> kPaymentPassWithDeviceAccountIdentifier{
      "paymentPassWithDeviceAccountIdentifier", E};
  // (unique ID, pairing ID, require remote confirmation) -> (error or none, removed)
  static constexpr Method<ErrorFirst<bool>, std::string, std::string, bool> kRemovePaymentPass{"removePaymentPass", E};
  // (unique ID or none) -> (stored)
  static constexpr Method<Returns<bool>, std::optional<std::string>> kSetDefaultCard{"setDefaultCard", E};
  // () -> (unique ID or none)
  static constexpr Method<Returns<std::optional<std::string>>> kDefaultCard{"defaultCard", E};
  // (unique ID) -> (the applet ID of the card's preferred payment application, or none)
  static constexpr Method<Returns<std::optional<std::string>>, std::string> kDefaultPaymentApplication{
      "defaultPaymentApplicationForPassWithUniqueID", E};
  // (applet ID, unique ID) -> (the card's description afterwards, or none): the wrist device
  // is asked to pay with that application of the card; a refusal keeps the old choice and
  // is shown to the user
  static constexpr Method<Returns<std::optional<Dictionary>>, std::string, std::string> kSetDefaultPaymentApplication{
      "setDefaultPaymentApplicationForPassWithUniqueID", E};
  // () -> (error or none, cards with their applet, cards without, applets removed): the
  // wrist device's secure element checked against the stored cards
  static constexpr Method<ErrorFirst<std::vector<std::string>, std::vector<std::string>, std::vector<std::string>>>
      kInitiateConsistencyCheck{"initiateConsistencyCheck", E};
  // () -> (error or none, cards downloaded): the cards the secure element holds and the
  // phone lacks, fetched from the payment service
  static constexpr Method<ErrorFirst<std::vector<std::string>>> kRedownloadAllPaymentPasses{
      "redownloadAllPaymentPasses", E};
  // () -> (error or none): the payment service forgets the wrist device before it is unpaired
  static constexpr Method<ErrorFirst<>> kHandlePendingUnpairing{"handlePendingUnpairing", E};
  // () -> (): the phone's cloud account is being signed out: every stored payment card is
  // removed (and so leaves the wrist device) and the payment service registration is
  // undone; answered once all of it has finished, with no error
  static constexpr Method<Returns<>> kHandlePendingNimbraSignout{"handlePendingNimbraSignout", E};
  // (context, pairing ID) -> (error or none); another pairing's context is not stored
  static constexpr Method<ErrorFirst<>, Dictionary, std::string> kSetSharedPaymentWebServiceContext{
      "setSharedPaymentWebServiceContext", E};
  // (pairing ID) -> (context or none); none for another pairing
  static constexpr Method<Returns<std::optional<Dictionary>>, std::string> kSharedPaymentWebServiceContext{
      "sharedPaymentWebServiceContext", E};

  // (unique ID) the user was shown the offer to add the card to the wrist device
  static constexpr Method<OneWay, std::string> kNoteWatchOfferDisplayed{"noteWatchOfferDisplayedForPaymentPassWithUniqueID",
                                                                        E};
  // (unique ID of the phone's card, or none) -> (error or none, provisioned): the companion
  // app is opened to set the card up on the wrist device; the answer waits for its
  // preflight report
  static constexpr Method<ErrorFirst<bool>, std::optional<std::string>> kBeginProvisioningFromWatchOffer{
      "beginProvisioningFromWatchOfferForPaymentPass", E};
  // (success, error text or none) -> (): the companion app's preflight result, handed to
  // every provisioning begun from a watch offer and still waiting
  static constexpr Method<Returns<>, bool, std::optional<std::string>> kNoteProvisioningPreflightComplete{
      "noteProvisioningPreflightComplete", E};
  // (context, pairing ID) -> (error or none); another pairing's context is not stored
  static constexpr Method<ErrorFirst<>, Dictionary, std::string> kSetSharedPeerPaymentWebServiceContext{
      "setSharedPeerPaymentWebServiceContext", E};
  // (pairing ID) -> (context or none); none for another pairing
  static constexpr Method<Returns<std::optional<Dictionary>>, std::string> kSharedPeerPaymentWebServiceContext{
      "sharedPeerPaymentWebServiceContext", E};
  // (account, pairing ID) -> (error or none); another pairing's account is not stored
  static constexpr Method<ErrorFirst<>, Dictionary, std::string> kSetPeerPaymentAccount{"setPeerPaymentAccount", E};
  // (pairing ID) -> (account or none); none for another pairing
  static constexpr Method<Returns<std::optional<Dictionary>>, std::string> kPeerPaymentAccount{"peerPaymentAccount", E};

  // () -> (error or none): the wrist device is asked to let the phone leave lost mode; an
  // error when the request did not reach it
  static constexpr Method<ErrorFirst<>> kInitiateLostModeExitAuth{"initiateLostModeExitAuth", E};

  // (unique ID, limit; 0 for all) -> (the card's payments on the wrist device, the latest
  // first, each as ZQBPaymentTransaction::dictionary() gives it)
  static constexpr Method<Returns<std::vector<Dictionary>>, std::string, std::int64_t> kTransactionsForPaymentPass{
      "transactionsForPaymentPassWithUniqueIdentifier", E};
  // (transaction ID, unique ID, pairing ID) -> (error or none): the payment leaves the
  // phone's card and the wrist device is told; another pairing's is refused
  static constexpr Method<ErrorFirst<>, std::string, std::string, std::string> kDeletePaymentTransaction{
      "deletePaymentTransactionWithIdentifier", E};
  // (unique ID) -> (the state of the card's transit applet, or none)
  static constexpr Method<Returns<std::optional<std::string>>, std::string> kFelicaState{
      "felicaStateWithPassUniqueIdentifier", E};

  // (unique ID) -> (handled, the express modes the wrist device took for the card, or
  // none): the card becomes the wrist device's express card of its mode when the wrist
  // device can take one and no other card has that mode; always handled
  static constexpr Method<Returns<bool, std::optional<std::vector<std::string>>>, std::string>
      kHandlePotentialExpressPass{"handlePotentialExpressPass", E};

  static constexpr auto kMethods =
      std::tuple(kConnect, kPaymentPassUniqueIDs, kPaymentPassWithUniqueID, kSavePaymentPassAtURL, kRemovePaymentPass,
                 kSetDefaultCard, kDefaultCard, kInitiateConsistencyCheck, kRedownloadAllPaymentPasses,
                 kHandlePendingUnpairing, kHandlePendingNimbraSignout, kSetSharedPaymentWebServiceContext, kSharedPaymentWebServiceContext,
                 kDefaultPaymentApplication, kSetDefaultPaymentApplication, kNoteWatchOfferDisplayed,
                 kBeginProvisioningFromWatchOffer, kNoteProvisioningPreflightComplete,
                 kSetSharedPeerPaymentWebServiceContext, kSharedPeerPaymentWebServiceContext, kSetPeerPaymentAccount,
                 kPeerPaymentAccount, kInitiateLostModeExitAuth, kTransactionsForPaymentPass, kFelicaState,
                 kDeletePaymentTransaction, kHandlePotentialExpressPass, kPaymentPassesWithPrimaryAccountIdentifier,
                 kPaymentPassWithDeviceAccountIdentifier);
};

// What the agent tells every connected client of the companion server: a payment the wrist
// device made with a card (the card's unique ID, the payment as
// ZQBPaymentTransaction::dictionary() gives it), one it removed (the card's unique ID, the
// payment's identifier). A client exports it on its connection before it resumes it.
struct ZQBCompanionServerClientInterface {
  static constexpr const char* kInterfaceName = "ZQBCompanionServerClientInterface";
  static constexpr ipc::Method<ipc::OneWay, std::string, Dictionary> kDidReceiveTransaction{
      "paymentPassWithUniqueIdentifierDidReceiveTransaction"};
  static constexpr ipc::Method<ipc::OneWay, std::string, std::string> kDidRemoveTransaction{
      "paymentPassWithUniqueIdentifierDidRemoveTransactionWithIdentifier"};
  static constexpr auto kMethods = std::tuple(kDidReceiveTransaction, kDidRemoveTransaction);
};

}  // namespace platform::passes
