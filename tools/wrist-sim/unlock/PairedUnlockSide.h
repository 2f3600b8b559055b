// The wrist device's paired-unlock daemon on "com.orvek.private.velmet.morrin": it keeps
// a passcode state of its own, answers the phone's state queries (201 with a 202 response),
// remote actions (100) and lockout removals (102) with a result (203), and takes the
// phone's notices (1, 101, 200, 202). On command it asks the phone for a state or an
// action, announces its state, and answers in ways a phone must survive.
//
// Commands (the words after `unlock`):
// A remote action the phone asks for ends as the user would finish it on the wrist: 1
// creates the passcode, 2 changes it, 3 removes it, 5 and 6 turn wrist detection off and on.
//
//   state                       ok passcode=0|1 locked=0|1 unlock-only=0|1 wrist=0|1 notify=N
//                                  unlocked-notices=N disable-requests=N phone-unlock-only=0|1
//                                  lockout=0|1 actions=A,B,... then results: TYPE:ok|fail,...
//   set KEY 0|1                 passcode, locked, unlock-only, wrist, lockout, and
//                               wrist-field (0: its state leaves the wrist setting out)
//   ask-state                   sends a 201 to the phone; its answer shows in `state` (phone=...)
//   ask-action N [TYPE]         asks the phone for remote action N (type 100)
//   ask-remove-lockout          asks the phone to remove its lockout (type 102)
//   ask-notify                  asks to hear of the phone's next unlock (type 1)
//   ask-leave-only-remote-unlock  asks the phone to leave only-remote-unlock mode (type 101)
//   announce                    sends its state to the phone as a 202 request
//   state passcode=yes|no wrist=on|off  sets either or both
//   fail CODE                   the next remote action fails with this error code (domain
//                               "com.orvek.paired-unlock") and changes nothing
//   fault KIND                  how the next answers go: none, out-of-order (a 203 that
//                               names another request), stale (a 203 for another type),
//                               silent (no answer)
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "daemons/pairing-helpers/morrind/wire/PUPeerProtocol.h"
#include "tools/wrist-sim/PeerSide.h"
#include "tools/wrist-sim/ServiceHandler.h"

namespace wristsim {

inline constexpr const char* kPairedUnlockService = morrind::PUPeerProtocol::kServiceName;
inline constexpr const char* kPairedUnlockErrorDomain = "com.orvek.paired-unlock";

// The device's end of PUPeerProtocol: every message bound, as the phone binds it. A record
// that does not decode reaches no handler; the device stays lenient and meets it as it
// would the record (a request of no fields is still served, a result or state is noted as
// "garbage").
class PairedUnlockHandler : public ServiceHandler {
 public:
  PairedUnlockHandler();
  void handleMessage(const Message& message, const std::shared_ptr<Outbox>& outbox) override;
  std::optional<std::string> control(const ControlCommand& command, const std::shared_ptr<Outbox>& outbox) override;

  peer::Endpoint<morrind::PUPeerProtocol>& endpoint() { return side_.endpoint(); }

 private:
  using P = morrind::PUPeerProtocol;

  void bind();
  morrind::PUProtoPasscodeState stateRecord() const;
  morrind::PUProtoRequestCompleted result(std::uint32_t type, bool success,
                                          std::optional<std::int64_t> code = std::nullopt) const;
  void notePhoneState(const morrind::PUProtoPasscodeState& state);
  // The faults that leave a request of this type unanswered; true when one does.
  bool withholds(std::uint16_t type);
  // A remote action the phone asked for (none when it did not decode), answered with its result.
  template <class Asked>
  void answerAction(const Asked& request, const morrind::PUProtoStartRemoteAction* action);
  template <class Asked>
  void answerLockoutRemoval(const Asked& request);
  // The text a send ends a command with.
  static std::string sent(const platform::Result<std::string>& identifier);

  PeerSide<morrind::PUPeerProtocol> side_;
  std::mutex mutex_;
  bool passcode_ = true, locked_ = false, unlockOnly_ = false, wrist_ = true, lockout_ = false;
  bool wristField_ = true;
  std::int64_t notifyRequests_ = 0, unlockedNotices_ = 0, disableRequests_ = 0;
  bool phoneUnlockOnly_ = false;
  std::string fault_ = "none";
  // Requests the silent fault left unanswered, so a test knows one reached the wrist.
  std::int64_t unanswered_ = 0;
  std::optional<std::int64_t> failNext_;
  std::vector<std::string> actions_;   // remote actions the phone asked for, in order
  std::vector<std::string> results_;   // results the phone sent: TYPE:ok|fail
  std::string phoneState_ = "none";    // the phone's last state: passcode,locked,unlock-only,wrist
};

}  // namespace wristsim
