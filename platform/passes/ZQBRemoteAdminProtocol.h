// The remote-administration service's messages, as the phone's pass agent and the wrist
// device bind them (the numbers and the record in ZQBRemoteAdminRecords.h). Every message
// carries one ZQBSecureElementMessage; none is answered at the link's level: an answer is a
// message of its own type that repeats its request's ID, matched by that ID. The phone's
// messages go first, past the link's throttle, and are dropped after
// kZQBSecureElementTimeout, the time its requests wait for their answers.
#pragma once

#include <tuple>

#include "platform/messaging/peer/Definition.h"
#include "platform/passes/ZQBRemoteAdminRecords.h"

namespace platform::passes {

namespace peer = platform::messaging::peer;

// In seconds. The one shared delivery below uses it for every phone message, so raising it also
// keeps those that get no answer, such as 37 and 44, waiting longer in the link.
inline constexpr double kZQBSecureElementTimeout = 30.0;

// Starts from the default delivery and changes three fields. Unlike the relevancy messages, these
// name no queueOne: two messages of one type can carry different request IDs, so a newer one must
// not replace an older one. It is constexpr because the constants below are built from its result
// at compile time.
constexpr peer::Delivery ZQBSecureElementDelivery() {
  peer::Delivery delivery;
  delivery.priority = 300;
  // The drop time equals the wait for the answer. A remove-applets message still queued after 30 s
  // is dropped instead of being carried out when its asker has stopped waiting.
  delivery.requestTimeout = kZQBSecureElementTimeout;
  delivery.bypassPrognel = true;
  return delivery;
}

// Holds only static constants, so no instance is needed. All messages share one record type, and
// the compiler therefore cannot tell a wrong set of fields from a right one: the type number alone
// says which fields count. A new message needs a number in the enum, a constant here and an entry
// in kMessages.
struct ZQBRemoteAdminProtocol {
  using M = peer::Message<ZQBSecureElementMessage>;
  static constexpr const char* kServiceName = kZQBRemoteAdminServiceName;
  static constexpr peer::Sender kWrist = peer::Sender::Device;
  static constexpr peer::Sender kPhone = peer::Sender::Phone;

  // From the wrist device. 1 and 2 are no longer served; they are logged.
  static constexpr M kPerformRequest{kZQBRemoteAdminPerformRequest, "performRequest", kWrist};
  static constexpr M kAvailabilityRequest{kZQBRemoteAdminAvailabilityRequest, "availabilityRequest", kWrist};
  // An answer's number is its request's plus one: 20 is answered by 21, 22 by 23, 24 by 25, 26 by
  // 27, 41 by 42 and 49 by 50. The number tells only the kind; two removals under way at once are
  // told apart by requestID.
  static constexpr M kSecureElementCardsAnswer{kZQBRemoteAdminSecureElementCardsAnswer, "secureElementCardsAnswer",
                                               kWrist};
  static constexpr M kRemoveAppletsAnswer{kZQBRemoteAdminRemoveAppletsAnswer, "removeAppletsAnswer", kWrist};
  static constexpr M kPreferredAppletAnswer{kZQBRemoteAdminPreferredAppletAnswer, "preferredAppletAnswer", kWrist};
  static constexpr M kCompanionMigrationAnswer{kZQBRemoteAdminCompanionMigrationAnswer, "companionMigrationAnswer",
                                               kWrist};
  static constexpr M kPaymentSetupRequest{kZQBRemoteAdminPaymentSetupRequest, "paymentSetupRequest", kWrist};
  static constexpr M kDownloadPaymentPasses{kZQBRemoteAdminDownloadPaymentPasses, "downloadPaymentPasses", kWrist};
  static constexpr M kPushToken{kZQBRemoteAdminPushToken, "pushToken", kWrist};
  // Comes both unasked, after payments, and as the reply to kRetrieveTransactions (39), so its
  // receiver cannot take it for one or the other by type.
  static constexpr M kPaymentTransactions{kZQBRemoteAdminPaymentTransactions, "paymentTransactions", kWrist};
  static constexpr M kAppletState{kZQBRemoteAdminAppletState, "appletState", kWrist};
  static constexpr M kRemoveTransactions{kZQBRemoteAdminRemoveTransactions, "removeTransactions", kWrist};
  // Here the roles turn round: the wrist device asks with 35 and the phone answers with 36.
  static constexpr M kNewAuthRandom{kZQBRemoteAdminNewAuthRandom, "newAuthRandom", kWrist};
  // Reports a choice already made on the watch, where kPreferredApplet (24) asks for one to be
  // made. It has no answer type.
  static constexpr M kPreferredAIDChanged{kZQBRemoteAdminPreferredAIDChanged, "preferredAIDChanged", kWrist};
  static constexpr M kSetExpressPassAnswer{kZQBRemoteAdminSetExpressPassAnswer, "setExpressPassAnswer", kWrist};
  // Silence is a normal outcome: 44 comes back only when the phone is registered and the wrist
  // device is not, so a missing reply must not be read as a failure.
  static constexpr M kCheckPeerPaymentRegistrationState{kZQBRemoteAdminCheckPeerPaymentRegistrationState,
                                                        "checkPeerPaymentRegistrationState", kWrist};
  static constexpr M kPreconditionNotMet{kZQBRemoteAdminPreconditionNotMet, "preconditionNotMet", kWrist};
  static constexpr M kWebServiceContext{kZQBRemoteAdminWebServiceContext, "webServiceContext", kWrist};
  static constexpr M kConnectToTrustedServiceManagerAnswer{kZQBRemoteAdminConnectToTrustedServiceManagerAnswer,
                                                          "connectToTrustedServiceManagerAnswer", kWrist};
  static constexpr M kWebServiceContextRequest{kZQBRemoteAdminWebServiceContextRequest, "webServiceContextRequest",
                                               kWrist};

  // From the phone.
  static constexpr M kSecureElementCards{kZQBRemoteAdminSecureElementCards, "secureElementCards", kPhone,
                                         ZQBSecureElementDelivery()};
  static constexpr M kRemoveApplets{kZQBRemoteAdminRemoveApplets, "removeApplets", kPhone, ZQBSecureElementDelivery()};
  static constexpr M kPreferredApplet{kZQBRemoteAdminPreferredApplet, "preferredApplet", kPhone,
                                      ZQBSecureElementDelivery()};
  static constexpr M kCompanionMigration{kZQBRemoteAdminCompanionMigration, "companionMigration", kPhone,
                                         ZQBSecureElementDelivery()};
  // Works as a receipt by transaction: if a type-31 message brought three payments and this one
  // lists two in transactionIDs, the wrist device sends the third again.
  static constexpr M kPaymentTransactionsStored{kZQBRemoteAdminPaymentTransactionsStored, "paymentTransactionsStored",
                                                kPhone, ZQBSecureElementDelivery()};
  static constexpr M kNewAuthRandomAnswer{kZQBRemoteAdminNewAuthRandomAnswer, "newAuthRandomAnswer", kPhone,
                                          ZQBSecureElementDelivery()};
  static constexpr M kDeleteTransactions{kZQBRemoteAdminDeleteTransactions, "deleteTransactions", kPhone,
                                         ZQBSecureElementDelivery()};
  static constexpr M kRetrieveTransactions{kZQBRemoteAdminRetrieveTransactions, "retrieveTransactions", kPhone,
                                           ZQBSecureElementDelivery()};
  static constexpr M kPaymentOptionsDefaults{kZQBRemoteAdminPaymentOptionsDefaults, "paymentOptionsDefaults", kPhone,
                                             ZQBSecureElementDelivery()};
  static constexpr M kSetExpressPass{kZQBRemoteAdminSetExpressPass, "setExpressPass", kPhone,
                                     ZQBSecureElementDelivery()};
  static constexpr M kCompanionPeerPaymentRegistration{kZQBRemoteAdminCompanionPeerPaymentRegistration,
                                                       "companionPeerPaymentRegistration", kPhone,
                                                       ZQBSecureElementDelivery()};
  // Carries the same fields as 46 the other way. With none of them set it still says something:
  // the phone has no context to give.
  static constexpr M kWebServiceContextToWatch{kZQBRemoteAdminWebServiceContextToWatch, "webServiceContextToWatch",
                                               kPhone, ZQBSecureElementDelivery()};

  static constexpr M kConnectToTrustedServiceManager{kZQBRemoteAdminConnectToTrustedServiceManager,
                                                    "connectToTrustedServiceManager", kPhone, ZQBSecureElementDelivery()};

  // Stands last because its initializer needs the constants above. The order is not that of the
  // type numbers. All 33 entries have the same type, so they can be reached by index or by
  // std::apply, but not by std::get with a type. A message left out here still compiles, yet code
  // that goes through the tuple will not see it.
  static constexpr auto kMessages =
      std::tuple(kPerformRequest, kAvailabilityRequest, kSecureElementCardsAnswer, kRemoveAppletsAnswer,
                 kPreferredAppletAnswer, kCompanionMigrationAnswer, kPaymentSetupRequest, kDownloadPaymentPasses,
                 kPushToken, kPaymentTransactions, kAppletState, kRemoveTransactions, kNewAuthRandom,
                 kPreferredAIDChanged, kSetExpressPassAnswer, kSecureElementCards, kRemoveApplets, kPreferredApplet,
                 kCompanionMigration, kPaymentTransactionsStored, kNewAuthRandomAnswer, kDeleteTransactions,
                 kRetrieveTransactions, kPaymentOptionsDefaults, kSetExpressPass, kCheckPeerPaymentRegistrationState,
                 kCompanionPeerPaymentRegistration, kPreconditionNotMet, kWebServiceContext, kWebServiceContextRequest,
                 kWebServiceContextToWatch, kConnectToTrustedServiceManager, kConnectToTrustedServiceManagerAnswer);
};

}  // namespace platform::passes
