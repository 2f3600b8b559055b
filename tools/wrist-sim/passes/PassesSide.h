// The wrist device's pass agent: the peer of Tolmera on "com.orvek.private.velmet.ovari.general"
// (by default, and `--handle SERVICE=passes`). It keeps the passes the phone sends as pass
// bundles in <device root>/wrist-sim/passes, checks each one against its manifest, and
// checks its collection against every library hash the phone sends: a match is answered
// with "newest hash received" (type 9), a mismatch with a resync request (type 4) listing
// the IDs it holds with their complete hashes. The hash version follows the device's own
// system (2 from system 2.0 on).
//
// Commands (the words after `passes`):
//   (none) | list   ok passes=N hash=HEX|none version=V rejected=N resyncs=N cards=ID,ID|none |ID|ID...
//                   (cards: the payment cards of the secure element, passes/SecureElementSide.h)
//   se ...          the secure element's commands
//   relevant ...    the relevant passes the phone sent (passes/RelevancySide.h)
//   log             ok EVENT EVENT ... (add:ID update:ID remove:ID catalog match mismatch)
//   catalog         ok GROUPS|none: the phone's catalog as it last arrived ("a,b|c"), in a
//                   catalog message (type 7) or on a pass message; kept across restarts
//   forget ID       drop a pass here without telling the phone (the next hash mismatches)
//   resync [full]   ask the phone for a resync of what it holds (or a full one)
//   bad-id          ask for a resync naming "../escape" among its passes, and send a
//                   deletion and an addition of passes with unsafe IDs
//   garbage         send a resync request, a deletion and an addition that do not decode
// The phone's lost-mode exit request (type 11) is logged ("lost-mode-exit").
//   silent on|off   take the phone's pass messages without applying or answering them
//   wrist-add ID SERIAL [payment [COUNTER]]
//                   the user added a pass on the watch (an event ticket of the type
//                   "pass.example.watch", or a payment card, perhaps with a sequence
//                   counter): kept in the collection here and sent to the phone
//   replay-add ID SERIAL COUNTER
//                   send the phone a copy of the card with that counter again, as a late
//                   or replayed addition would; the collection here keeps what it holds
//   counter ID      ok N|none: the sequence counter of the pass held here
//   wrist-delete ID the user deleted a pass on the watch: dropped here, the phone is told
//   terms           ask the phone to let the user accept the peer-payment terms
//   old-completion  tell the phone it holds the newest hash of a sync it never ran
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/passes/ZQBCatalog.h"
#include "platform/passes/ZQBGeneralProtocol.h"
#include "platform/passes/ZQBPass.h"
#include "tools/wrist-sim/PeerSide.h"
#include "tools/wrist-sim/ServiceHandler.h"

namespace wristsim {

class PassesHandler : public ServiceHandler {
 public:
  PassesHandler();
  void identitySettled(const Identity& identity, const std::string& advertisedName) override;
  void handleMessage(const Message& message, const std::shared_ptr<Outbox>& outbox) override;
  std::optional<std::string> control(const ControlCommand& command, const std::shared_ptr<Outbox>& outbox) override;
  // The device's end of the general service.
  peer::Endpoint<platform::passes::ZQBGeneralProtocol>& endpoint() { return side_.endpoint(); }

 private:
  using P = platform::passes::ZQBGeneralProtocol;
  // With mutex_ held; what they send leaves through the outbox of the message or command
  // at hand.
  std::optional<platform::Data> libraryHash() const;
  void checkHash(const std::optional<platform::Data>& hash, std::optional<std::uint32_t> syncID);
  void sendResync(bool full);
  template <class M>
  void send(const M& message, const typename M::Request& record);
  void takePass(const platform::passes::ZQBProtoPassChange& change, bool isUpdate);
  void reject(const std::string& why);
  void load();
  // A catalog archive from the phone: kept, or refused when it does not read.
  void takeCatalog(const platform::Data& archive);

  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<platform::passes::ZQBPass>> passes_;
  std::optional<platform::passes::ZQBCatalog> catalog_;
  std::vector<std::string> log_;
  std::uint32_t version_ = 2;
  std::uint32_t nextResyncID_ = 1;
  std::size_t rejected_ = 0;
  std::size_t resyncs_ = 0;
  bool silent_ = false;
  bool loaded_ = false;
  PeerSide<P> side_;
};

}  // namespace wristsim
