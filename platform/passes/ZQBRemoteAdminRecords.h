// The records of the companion target device: the phone's way to the wrist device's secure
// element, on the remote-administration service "com.orvek.private.velmet.ovari.remoteadmin".
//
// Each record is a binary property list (a dictionary); both ends build from this file.
// Message types (the messaging envelope's type number):
//   1 perform request, 2 availability request (no longer served)
//   to the wrist:   20 secure element cards, 22 remove applets, 24 a card's preferred
//                   applet (one applet: its ID and its card), 26 re-register after the
//                   phone's migration
//   from the wrist: 21 the cards, 23 the removal's result, 25 the preferred applet's result
//                   (success, and the applet the wrist device now prefers for the card),
//                   27 the re-registration's result (success, and the device ID the payment
//                   service now knows the wrist device by, when it gave one), 28 an app on
//                   the watch asks to set up payments (the app's name, when it gave one),
//                   29 the payment service says cards changed: download them (the pass
//                   type it named, when it named one), 31 payments made with the wrist's
//                   cards and the transit applets' states, 33 one applet's new state,
//                   34 transactions the wrist removed, 35 may the wrist device's secure
//                   element take a new authorization random, 38 the user chose on the watch
//                   which applet of a card pays (one applet: its ID and its card), 43 is
//                   the phone registered for peer payments (no fields), 45 the secure
//                   element's conditions no longer hold for these cards (passUniqueIDs,
//                   and shouldUnregister: whether the phone should also unregister), 46
//                   the wrist device's web service context (its deviceID, registrationDate
//                   while it is registered, and pushToken; no answer), 47 the wrist asks
//                   for the phone's web service context (no fields)
//   to the wrist:   49 connect to the trusted service manager for a push topic, answered
//                   with 50 (success)
//   to the wrist:   48 the phone's web service context, as in 46 (a context the phone does
//                   not hold or cannot read goes as none: no fields)
//   to the wrist:   32 the transactions of a type-31 message the phone now keeps on disk
//                   (the answer repeats its request ID; the wrist sends the rest again),
//                   36 the answer to 35 (success), 37 the user deleted these payments on the
//                   phone (transactionIDs; no answer), 44 the phone is registered for peer
//                   payments and the wrist is not (no fields, no answer)
// Every request carries a request ID that its answer repeats. Decoding checks every field:
// an applet ID is 10 to 32 hexadecimal digits, a pass unique ID follows ZQBIsValidUniqueID;
// anything else fails the whole record with a clear error.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Result.h"
#include "platform/base/Value.h"

namespace platform::passes {

inline constexpr const char* kZQBRemoteAdminServiceName = "com.orvek.private.velmet.ovari.remoteadmin";

enum ZQBRemoteAdminMessageType : std::uint16_t {
  kZQBRemoteAdminPerformRequest = 1,
  kZQBRemoteAdminAvailabilityRequest = 2,
  kZQBRemoteAdminSecureElementCards = 20,
  kZQBRemoteAdminSecureElementCardsAnswer = 21,
  kZQBRemoteAdminRemoveApplets = 22,
  kZQBRemoteAdminRemoveAppletsAnswer = 23,
  kZQBRemoteAdminPreferredApplet = 24,
  kZQBRemoteAdminPreferredAppletAnswer = 25,
  kZQBRemoteAdminCompanionMigration = 26,
  kZQBRemoteAdminCompanionMigrationAnswer = 27,
  kZQBRemoteAdminPaymentSetupRequest = 28,
  kZQBRemoteAdminDownloadPaymentPasses = 29,
  kZQBRemoteAdminPushToken = 30,
  kZQBRemoteAdminPaymentTransactions = 31,
  kZQBRemoteAdminPaymentTransactionsStored = 32,
  kZQBRemoteAdminAppletState = 33,
  kZQBRemoteAdminRemoveTransactions = 34,
  kZQBRemoteAdminNewAuthRandom = 35,
  kZQBRemoteAdminNewAuthRandomAnswer = 36,
  kZQBRemoteAdminDeleteTransactions = 37,
  kZQBRemoteAdminPreferredAIDChanged = 38,
  // The phone asks for the payments the wrist device holds for a card (passUniqueID); they
  // come back as kZQBRemoteAdminPaymentTransactions.
  kZQBRemoteAdminRetrieveTransactions = 39,
  // The phone's payment option defaults changed: the wrist device takes them anew.
  kZQBRemoteAdminPaymentOptionsDefaults = 40,
  // The phone asks the wrist device to make a card's applet (applets) the express one of
  // a mode (expressMode); the answer's success tells whether it did.
  kZQBRemoteAdminSetExpressPass = 41,
  kZQBRemoteAdminSetExpressPassAnswer = 42,
  // The wrist device asks whether the phone is registered for peer payments; the phone
  // answers only when it is and the wrist device is not, with 44.
  kZQBRemoteAdminCheckPeerPaymentRegistrationState = 43,
  // The phone is registered for peer payments and the wrist device is not: it may register.
  kZQBRemoteAdminCompanionPeerPaymentRegistration = 44,
  // The wrist device's secure element no longer meets the cards' conditions (a passcode
  // taken off, say): the phone forgets the cards named when they are all it holds.
  kZQBRemoteAdminPreconditionNotMet = 45,
  // The wrist device hands over its own web service context: the phone takes it unless the
  // phone is registered and the offered context is not.
  kZQBRemoteAdminWebServiceContext = 46,
  // The wrist device asks for the phone's web service context, which comes as 48.
  kZQBRemoteAdminWebServiceContextRequest = 47,
  kZQBRemoteAdminWebServiceContextToWatch = 48,
  // The phone asks the wrist device's secure element to connect to the trusted service
  // manager for one push topic (pushTopic); the answer's success tells whether it did.
  kZQBRemoteAdminConnectToTrustedServiceManager = 49,
  kZQBRemoteAdminConnectToTrustedServiceManagerAnswer = 50,
};

bool ZQBIsValidAID(std::string_view aid);

struct ZQBSecureElementApplet {
  std::string aid;
  std::string passUniqueID;
  bool operator==(const ZQBSecureElementApplet&) const = default;
};

// A payment made with one of the wrist's cards, as its secure element reports it.
// Keys: "identifier" (1 to 128 letters, digits, '.', '-' and '_'), "passUniqueID",
// "amount" (signed, in the currency's minor units), "currencyCode" (three capital letters),
// "merchantName" (shown text), "date" (seconds since 1970).
struct ZQBPaymentTransaction {
  std::string identifier;
  std::string passUniqueID;
  std::int64_t amount = 0;
  std::string currencyCode;
  std::string merchantName;
  double date = 0;
  bool operator==(const ZQBPaymentTransaction&) const = default;

  Dictionary dictionary() const;
  static Result<ZQBPaymentTransaction> fromDictionary(const Dictionary& record);
};
bool ZQBIsValidTransactionIdentifier(std::string_view identifier);
// An applet's state is one lower-case word of 1 to 32 letters ("activated", "suspended").
bool ZQBIsValidAppletState(std::string_view state);

// Keys: "requestID" (unsigned), "applets" (array of {"aid", "passUniqueID"}), "aids" (array
// of text), "success" (bool), "deviceID" (text, 1 to 128 letters, digits, '-' and '_'),
// "applicationName" (text of 1 to 128 bytes without control characters),
// "passTypeIdentifier" (text, 1 to 128 letters, digits, '.', '-' and '_'), "pushToken" (text,
// 1 to 256 letters and digits), "transactions" (array of transactions), "appletStates"
// (dictionary pass unique ID -> applet state), "transactionIDs" (array of identifiers),
// "passUniqueIDs" (array of pass unique IDs), "shouldUnregister" (bool), "registrationDate"
// (seconds since 1970, not negative), "pushTopic" (text, 1 to 128 letters, digits, '.', '-'
// and '_').
struct ZQBSecureElementMessage {
  std::uint64_t requestID = 0;
  std::vector<ZQBSecureElementApplet> applets;
  std::vector<std::string> aids;
  std::optional<bool> success;
  std::optional<std::string> deviceID;
  std::optional<std::string> applicationName;
  std::optional<std::string> passTypeIdentifier;
  std::optional<std::string> pushToken;
  std::optional<std::string> passUniqueID;
  std::optional<std::string> expressMode;
  std::optional<std::string> pushTopic;
  std::vector<ZQBPaymentTransaction> transactions;
  std::map<std::string, std::string> appletStates;
  std::vector<std::string> transactionIDs;
  std::vector<std::string> passUniqueIDs;
  std::optional<bool> shouldUnregister;
  std::optional<double> registrationDate;

  Data encode() const;
  static Result<ZQBSecureElementMessage> decode(const Data& bytes);
};

}  // namespace platform::passes
