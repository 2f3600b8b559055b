// The conversation with the paired-unlock daemon of the paired wrist device, over the
// messaging service "com.orvek.private.velmet.morrin": the message table, how requests
// are sent and answered, and the operations (unlock pairing, only-remote-unlock mode,
// remote actions, lockout removal, state exchange).
//
// Contract:
// - Every incoming message, send report and operation runs on the peer's serial queue
//   ("com.orvek.morrin.ids"), which runs on the link connection's queue; the server hands
//   each operation to it, except the state query, which may be sent from any thread.
//   Nothing blocks it: an operation that waits for another goes on in the other's
//   completion, and nothing on it waits for the link.
// - The messages are those of PUPeerProtocol (wire/PUPeerProtocol.h), bound by the peer's
//   endpoint (makeEndpoint). A result (type 203) or a state answer (type 202 response)
//   closes the request whose identifier it answers; a result that names another type than
//   that request's fails it. One that answers no open request is logged and dropped. A
//   request whose send fails or times out is closed with that error. So every request is
//   closed exactly once.
// - Requests that change this phone's security (leave only-remote-unlock mode, remove the
//   lockout, run a remote action) are carried out only when they come from the active
//   paired device; from any other sender they are refused and logged.
// - A record that does not decode is logged and answered as a failure where the answer is
//   a result; it never reaches the operations (a state query that does not decode goes
//   unanswered).
// - The only-remote-unlock passcode is never logged; passcodes given by clients neither.
// - Every check of a client's passcode is an attempt of the failed-attempt journal: while
//   the lockout is in force it is refused untested (kPUErrorBlocked), and a wrong one is
//   charged. A lockout removal asked for by the paired device clears that lockout, or
//   answers failure. A wipe the journal makes due is carried out by the device layer.
// - In only-remote-unlock mode the phone's unlock screen is unlock-only, so its state
//   reports unlock-only; leaving the mode (or finding it was never finished) ends that.
// - A state without the wrist-detection field from a wrist device older than 4.0 takes
//   the setting from that device's synced preferences.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "daemons/pairing-helpers/morrind/keys/PUKeyStore.h"
#include "daemons/pairing-helpers/morrind/lockout/PUDeviceWipe.h"
#include "daemons/pairing-helpers/morrind/lockout/PUUserAuthenticationJournal.h"
#include "daemons/pairing-helpers/morrind/state/PUActiveDevice.h"
#include "daemons/pairing-helpers/morrind/wire/PUPeerProtocol.h"
#include "daemons/pairing-helpers/morrind/wire/PUProtoMessages.h"
#include "platform/base/Error.h"
#include "platform/dispatch/Queue.h"
#include "platform/messaging/RVXService.h"
#include "platform/messaging/peer/Endpoint.h"
#include "platform/pairedunlock/PUDefinitions.h"

namespace morrind {

namespace pu = platform::pairedunlock;
using ErrorOrNone = std::optional<platform::Error>;

inline constexpr const char* kPUDefaultsDomain = "com.orvek.paired-unlock";
inline constexpr const char* kPUShouldNotifyNextUnlockKey = "ShouldNotifyNextUnlock";
inline constexpr const char* kPUIsUnlockOnlyKey = "IsUnlockOnly";
inline constexpr const char* kPUShouldDisableOnlyRemoteUnlockKey = "ShouldDisableOnlyRemoteUnlock";
// Set once unlock pairing and the peer follow the stored only-remote-unlock passcode.
inline constexpr const char* kPUReconciledKey = "OnlyRemoteUnlockComplete";

// Remote action numbers.
enum PURemoteAction : std::int64_t {
  kPUActionAbandon = 0,
  kPUActionPasscodeOn = 1,
  kPUActionChangePasscode = 2,
  kPUActionPasscodeOff = 3,
  kPUActionEnableUnlockPairing = 4,
  kPUActionDisableWristDetection = 5,
  kPUActionEnableWristDetection = 6,
};

class PUPeer;

class PUPeerDelegate {
 public:
  using ActionCompletion = std::function<void(const pu::StateOrNone&, const ErrorOrNone&)>;
  virtual ~PUPeerDelegate() = default;
  virtual void peerDidPairForUnlock(bool success, const ErrorOrNone& error) = 0;
  virtual void peerRemoteDeviceDidUnlock() = 0;
  virtual void peerDidNotifyRemoteState(const pu::StateOrNone& state, const ErrorOrNone& error) = 0;
  virtual void peerRemoteDeviceRequestsRemoteAction(std::int64_t action, std::int64_t passcodeType,
                                                    const std::optional<std::string>& existingPasscode,
                                                    ActionCompletion completion) = 0;
  virtual void peerWantsNotificationOfNextUnlock(bool flag) = 0;
};

class PUPeer : public platform::messaging::RVXServiceDelegate, public std::enable_shared_from_this<PUPeer> {
 public:
  using Completion = std::function<void(bool success, const ErrorOrNone& error)>;
  using StateCompletion = std::function<void(const pu::StateOrNone& state, const ErrorOrNone& error)>;
  using ErrorCompletion = std::function<void(const ErrorOrNone& error)>;

  // The paired device an older wrist device's synced preferences are read for.
  using ActivePairedDevice = std::function<std::shared_ptr<platform::registry::ZRMutableDevice>()>;
  static std::shared_ptr<PUPeer> create(std::weak_ptr<PUPeerDelegate> delegate,
                                        ActivePairedDevice activePairedDevice = PUActivePairedDevice);
  ~PUPeer() override;

  const std::shared_ptr<platform::dispatch::Queue>& queue() const { return queue_; }
  std::uint32_t pairedDeviceVersion() const { return pairedDeviceVersion_; }
  PUKeyStore& keyStore() { return keyStore_; }

  // ---- operations started by the server (call on queue()) ----
  void pairForUnlockWithPasscode(const std::string& passcode, Completion completion);
  void unpairForUnlockWithCompletionHandler(const Completion& completion);
  void enableOnlyRemoteUnlockWithPasscode(const std::string& passcode, Completion completion);
  void disableOnlyRemoteUnlockWithCompletionHandler(Completion completion);
  void requestRemoteDeviceRemoteAction(std::int64_t action, std::int64_t passcodeType, StateCompletion completion);
  void requestRemoteDeviceUnlockNotification();
  void notifyThisDeviceDidUnlock();
  void requestRemoteDeviceDisableOnlyRemoteUnlock();
  void requestRemoteDeviceRemoveLockout(Completion completion);
  // Safe from any thread: the request holds nothing of the queue's but the open requests,
  // which are locked; the answer comes on the queue.
  void queryRemoteDeviceState(StateCompletion completion);
  void notifyCurrentStateReliably();
  void requestDeviceSetWristDetectionDisabled(bool disabled, ErrorCompletion completion);
  void resetDeviceWristDetectionSetting(ErrorCompletion completion);
  // Brings a stored only-remote-unlock passcode and the passcode in force, unlock pairing
  // and the peer into agreement after a process died while entering the mode: a stored
  // passcode not in force is dropped, one in force is paired and announced. At start and
  // at each unlock.
  void reconcileOnlyRemoteUnlock();
  // The deferred leave of only-remote-unlock mode, run at the next unlock.
  void runDeferredDisableOnlyRemoteUnlock();

  // The failed-attempt journal every passcode check of this daemon is counted in.
  const std::shared_ptr<PUUserAuthenticationJournal>& journal() const { return journal_; }

  // How many requests wait for an answer (for tests).
  std::size_t openRequestCount() const;

  // ---- messaging callbacks ----
  void serviceAccountIdentifierDidSendWithSuccess(const std::shared_ptr<platform::messaging::RVXService>& service,
                                                  const std::shared_ptr<platform::messaging::RVXAccount>& account,
                                                  const std::string& identifier, bool success,
                                                  const std::optional<platform::Error>& error) override;
  void serviceAccountIdentifierResponseDidTimeOut(const std::shared_ptr<platform::messaging::RVXService>& service,
                                                  const std::shared_ptr<platform::messaging::RVXAccount>& account,
                                                  const std::string& identifier, const platform::Error& error) override;
  void serviceAccountIncomingUnhandledProtobuf(const std::shared_ptr<platform::messaging::RVXService>& service,
                                               const std::shared_ptr<platform::messaging::RVXAccount>& account,
                                               const std::shared_ptr<platform::messaging::RVXProtobuf>& protobuf,
                                               const std::string& fromID,
                                               const platform::messaging::RVXMessageContext& context) override;
  void serviceConnectedDevicesChanged(const std::shared_ptr<platform::messaging::RVXService>& service,
                                      const platform::messaging::RVXDeviceList& devices) override;

  using PeerEndpoint = platform::messaging::peer::Endpoint<PUPeerProtocol>;
  // The phone's end of the protocol, its handlers on the peer held weakly.
  static std::shared_ptr<PeerEndpoint> makeEndpoint(std::weak_ptr<PUPeer> peer,
                                                    std::shared_ptr<platform::dispatch::Queue> queue);

  struct Private {};
  PUPeer(Private, std::weak_ptr<PUPeerDelegate> delegate);

 private:
  template <const auto& M>
  using Request = platform::messaging::peer::RequestFor<M>;
  using P = PUPeerProtocol;

  void start();
  // How much a message costs the log: the state query is asked for again and again by the
  // pane, so its traffic is logged at the debug level only.
  enum class Chatter { Logged, Quiet };
  // The log of a send, whatever it sent.
  static platform::Result<std::string> logSent(std::uint16_t type, platform::Result<std::string> sent,
                                               Chatter chatter = Chatter::Logged);
  // A result of a request that asks for one (100, 102): its answer, or a request of its own
  // when the request left no way to answer it.
  template <class Received>
  void sendResultOfMessage(const Received& request, std::uint16_t type, bool success, const ErrorOrNone& error);
  // Why a request ended without an answer, as its caller reads it: an answer that does
  // not decode is the paired device's failure (logged).
  static platform::Error unanswered(const platform::Error& failure, const char* record, const char* answer);
  // The completion of a request answered by a result: the result's state and error when it
  // names the request's type.
  using ResultCompletion = std::function<void(platform::Result<std::shared_ptr<PUProtoRequestCompleted>>)>;
  ResultCompletion resultHandler(std::uint16_t type, StateCompletion completion);
  // Records the unlock-only flag a received state carries.
  void noteUnlockOnly(const pu::PURemoteDeviceState& state);

  bool fromActivePairedDevice(const platform::messaging::peer::Envelope& message) const;
  pu::PURemoteDeviceState convert(const PUProtoPasscodeState& state) const;
  std::optional<std::string> createAndStoreNewPasscodeWithCurrentPasscode(const std::string& current);
  std::optional<std::string> retrieveUnlockOnlyPasscode();
  // The Bluetooth identifier of the messaging service's default paired device, the one
  // unlock is enabled with; empty when there is none.
  std::string defaultPairedDeviceID() const;
  // The phone reports unlock-only while in only-remote-unlock mode.
  void setUnlockOnlyScreen(bool unlockOnly);
  void completeEnableOnlyRemoteUnlock(const std::string& passcode, Completion completion);
  void finishEnableOnlyRemoteUnlock(bool success, const ErrorOrNone& error, const std::string& userPasscode,
                                    const std::optional<std::string>& newPasscode, const Completion& completion);
  void notifyPairResult(bool success, const ErrorOrNone& error, const Completion& completion);
  static platform::Error error(std::int64_t code, std::string description);
  // Checks a passcode of this phone as one attempt of the journal: refused unblocked while
  // the lockout is in force, charged before it is tested.
  ErrorOrNone checkPasscode(const std::string& passcode);

  // Receivers.
  void setShouldNotifyNextUnlock(Request<P::kSetShouldNotifyNextUnlock> request,
                                 const PUProtoSetShouldNotifyNextUnlock& record);
  void startRemoteAction(Request<P::kStartRemoteAction> request, const PUProtoStartRemoteAction& record);
  void disableOnlyRemoteUnlock(Request<P::kRequestDisableOnlyRemoteUnlock> request,
                               const PUProtoRequestDisableOnlyRemoteUnlock& record);
  void removeLockout(Request<P::kRemoveLockout> request, const PUProtoRemoveLockout& record);
  void didUnlock(Request<P::kDidUnlock> request, const PUProtoDidUnlock& record);
  void getPasscodeState(Request<P::kGetPasscodeState> request, const PUProtoGetPasscodeState& record);
  void didGetPasscodeState(Request<P::kPasscodeState> request, const PUProtoPasscodeState& record);
  void didCompleteRequest(Request<P::kRequestCompleted> request, const PUProtoRequestCompleted& record);
  // Answers no request waits for.
  void didGetUnawaitedState(const platform::messaging::peer::Envelope& answer,
                            platform::Result<std::shared_ptr<PUProtoPasscodeState>> state);
  void didGetUnawaitedResult(const platform::messaging::peer::Envelope& answer,
                             platform::Result<std::shared_ptr<PUProtoRequestCompleted>> result);
  static void logProtobuf(const platform::messaging::peer::Envelope& message, Chatter chatter = Chatter::Logged);

  std::weak_ptr<PUPeerDelegate> delegate_;
  ActivePairedDevice activePairedDevice_;
  const std::shared_ptr<platform::dispatch::Queue> queue_;
  std::shared_ptr<platform::messaging::RVXService> service_;
  std::shared_ptr<PeerEndpoint> endpoint_;
  std::uint32_t pairedDeviceVersion_ = 0;
  PUKeyStore keyStore_;
  std::shared_ptr<PUUserAuthenticationJournal> journal_;
  std::shared_ptr<PUDeviceWipe> wipe_ = std::make_shared<PUDeviceWipe>();
  bool entering_ = false;  // on the queue
  // The unlock-only flag as this process last recorded it (on the queue): this daemon is the
  // only writer of the flag, so an answer that repeats it writes and re-reads nothing.
  std::optional<bool> recordedUnlockOnly_;
};

}  // namespace morrind
