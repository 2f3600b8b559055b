// The wrist device's secure element, simulated: the payment applets it holds, each for one
// payment card, kept in <device root>/wrist-sim/secure-element.plist. It answers the phone's
// companion target device on "com.orvek.private.velmet.ovari.remoteadmin" (by default, and
// `--handle SERVICE=secure-element`): the cards it holds (type 20, answered with 21) and the
// removal of applets (22, answered with 23) and the choice of a card's preferred applet
// (24, answered with 25: taken only when the applet is there for that card) and the
// re-registration after the phone's migration (26, answered with 27 and a fresh device ID
// "DEV-MIGRATED-N", or refused on command). Applets arrive as the payment service would
// put them there, by command.
//
// Commands (the words after `passes se`):
//   (none) | list      ok applets=N rejected=N migrations=N |AID=PASSID|... |preferred:PASSID=AID|...
//   migration-fails on|off  refuse the re-registrations after a migration
//   tsm-fails TOPIC on|off  refuse the phone's connections to the trusted service manager
//                       for the push topic (49, answered with 50); the listing's
//                       tsm=TOPIC[:failed],... shows every connection asked for this run
//   express-refuses on|off  refuse to make a card the express card of a mode (41, answered
//                       with 42; taken otherwise when the applet is there for the card,
//                       listed as |express:MODE=PASSID)
//   setup-request [NAME]    an app on the watch (named or not) asks to set up payments (28)
//   add AID PASSID      install an applet for the card PASSID
//   remove AID          take an applet away without telling the phone
//   silent on|off       take the phone's requests without answering them
//   bad-id on|off       answer with a card ID that could name a path
//   garbage             send the phone an answer that does not decode
//   stale               answer a request the phone never made
//   pay PASSID TXID AMOUNT CURRENCY MERCHANT...
//                       a payment with the card (AMOUNT in minor units): sent to the phone
//                       with every payment it has not yet said it keeps (31), until it
//                       does (32)
//   pay-offline PASSID TXID AMOUNT CURRENCY MERCHANT...
//                       a payment the phone does not hear of until it asks for the card's
//                       payments (39): then every payment held for the card goes again (31)
//   applet-state PASSID STATE   the card's transit applet changed its state (33)
//   resend              sends the payments the phone has not yet said it keeps again
//   forget-payment TXID the watch removed a payment (34)
//   bad-payment         sends the phone a payment whose card ID could name a path
//   prefer AID PASSID   the user chose on the watch which applet of a card pays (38)
//   auth-random         asks whether its secure element may take a new authorization random
//                       (35); the answer (36) shows in the listing as auth-random=yes|no
//   peer-check          asks whether the phone is registered for peer payments (43); each
//                       word that it is and the watch may register (44) counts in the
//                       listing's peer-registrations=N
//   conditions-lost [--unregister] PASSID...
//                       its secure element no longer meets the conditions of these cards
//                       (45), and with --unregister asks the phone to unregister as well
//   web-context DEVICEID registered|unregistered [TOKEN]
//                       hands the phone its own web service context (46): registered now
//                       or not, with its push token when one is given
//   web-context-garbage a context of its whose registration date does not read
//   web-context-ask     asks for the phone's web service context (47); the answer (48) shows
//                       in the listing as phone-context=DEVICEID,registered|unregistered
//                       (none when the phone holds none)
// The listing shows unacknowledged=N (payments not yet kept), kept=N (the phone's
// acknowledgements), deleted=TXID,... (payments the user deleted on the phone, 37),
// payment-defaults=N (the phone's payment option defaults taken, 40) and retrievals=N (the
// phone's requests for a card's payments, 39).
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "platform/passes/ZQBRemoteAdminProtocol.h"
#include "platform/passes/ZQBRemoteAdminRecords.h"
#include "tools/wrist-sim/PeerSide.h"
#include "tools/wrist-sim/ServiceHandler.h"

namespace wristsim {

class SecureElementHandler : public ServiceHandler {
 public:
  // The one secure element of the device, also read by the pass agent's listing.
  static std::shared_ptr<SecureElementHandler> shared();
  SecureElementHandler();

  void handleMessage(const Message& message, const std::shared_ptr<Outbox>& outbox) override;
  std::optional<std::string> control(const ControlCommand& command, const std::shared_ptr<Outbox>& outbox) override;
  // "card-1,card-2", or "none".
  std::string cardList();
  // The card left the watch: its payments go, sent or not.
  void forgetPaymentsOfCard(const std::string& uniqueID);
  // The device's end of the remote-administration service.
  peer::Endpoint<platform::passes::ZQBRemoteAdminProtocol>& endpoint() { return side_.endpoint(); }

 private:
  using P = platform::passes::ZQBRemoteAdminProtocol;
  using Record = platform::passes::ZQBSecureElementMessage;
  // With mutex_ held; what they send leaves through the outbox of the message or command
  // at hand.
  void load();
  void save();
  void sendPayments();
  void send(const P::M& message, const Record& record);
  // A request of the phone's target device, answered with `answer`.
  void answerRequest(const P::M& request, const Record& record, const P::M& answer);
  std::map<std::string, platform::passes::ZQBPaymentTransaction> unacknowledged_;  // by transaction ID
  // Every payment made on the watch this run, also those the phone never heard of.
  std::map<std::string, platform::passes::ZQBPaymentTransaction> history_;  // by transaction ID
  std::size_t paymentDefaults_ = 0;
  std::map<std::string, std::string> express_;  // express mode -> pass unique ID, for this run
  bool expressRefuses_ = false;
  std::size_t retrievals_ = 0;
  std::size_t peerRegistrations_ = 0;
  // What the phone last said of its web service context (48): "DEVICEID,registered", "none"...
  std::string phoneContext_ = "unasked";
  std::uint64_t nextPaymentMessage_ = 1;
  std::size_t acknowledgements_ = 0;
  // The messages of payments the phone must refuse ("bad-payment"), and how many times the
  // phone acknowledged one of them anyway.
  std::set<std::uint64_t> badPaymentMessages_;
  std::size_t badPaymentsAcknowledged_ = 0;
  std::string authRandom_ = "none";
  std::string deleted_;
  std::mutex mutex_;
  std::map<std::string, std::string> applets_;  // AID -> pass unique ID
  std::map<std::string, std::string> preferred_;  // pass unique ID -> AID, for this run
  bool loaded_ = false;
  bool silent_ = false;
  bool badID_ = false;
  std::size_t rejected_ = 0;
  std::size_t migrations_ = 0;
  bool migrationFails_ = false;
  std::set<std::string> failingTopics_;
  std::string tsmConnections_;  // the topics asked for, in order, for this run
  PeerSide<P> side_;
  std::weak_ptr<Outbox> outbox_;  // of the message at hand
};

}  // namespace wristsim
