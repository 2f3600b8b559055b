// telephonyd's central object: the calls in progress, the link to the carrier's network
// (a line protocol on a loopback socket, tools/carrier-sim plays the other side), the call
// history written as each call ends, and the named service on every accepted connection.
//
// Contract:
// - Everything runs on one serial work queue; the network's lines are read on a thread of
//   their own and handed to it.
// - A dial is answered once the call is recorded as in progress (on disk) and asked of the
//   network, before the network answers. A dial the network leaves unanswered (neither
//   answered nor ended) for kTDDialTimeout is given up: the network is told "END", and the
//   call ends with kTUDisconnectFailed and is recorded in the history. The time-out runs on
//   the work queue's clock.
// - The calls in progress are kept in kTUCallsInProgressPath, rewritten atomically at each
//   change. At start, every call a killed telephonyd left there is ended once: its history
//   row is written (a row already there is kept, so the call is recorded once), the network
//   is told "END" for it (unless the call had ended already), and the file is removed.
// - An ended call stays in that file, as ended, until its history row is on disk: when the
//   history cannot be opened or does not take the row (a full disk, another connection
//   holding the write lock past the busy time-out), the row is written, once and as it was
//   at the end, at the next open of the history that succeeds, or at the next start. Such
//   an open is tried again kTDHistoryRetryInterval after the failure, twice as long after
//   each failure after it, at most kTDHistoryRetryLongest.
// - A line from the network that does not read (unknown verb, a call it does not know, a
//   line over kTDMaximumLineLength, bytes that are no text) is logged with its reason and
//   dropped; nothing is written for it and the link serves on.
// - With more than one call, the network hears "ANSWER UID", "HOLD UID", "RESUME UID" and
//   "MERGE UID UID..." as the user answers, holds, resumes, swaps and merges, and
//   "SPLIT UID" as one member leaves a conference (the network holds the others); the state is
//   kept only once the line is sent (a link that is down refuses the change).
// - Numbers, URLs and service codes are private in the log; a service code never leaves
//   the SIM exchange.
// - The voicemail mailbox is cubrand's (VMVoicemailService.h), over a link of its own:
//   telephonyd keeps no voicemail store. The network's message-waiting indicator ("MWI
//   COUNT"), or a message it hands the call link, becomes kCTIndicatorsVoiceMailNotification,
//   which has cubrand fetch what is new. Each registration posts
//   kCTRegistrationStatusChangedNotification; one with another carrier or number than the
//   one before kCTNewCarrierChangeNotification or kCTSettingPhoneNumberChangedNotification;
//   the first to bring the phone's own number kCTSettingPhoneNumberAvailableNotification;
//   the first on a link, and the link's end, kCTDataServiceAvailabilityNotification.
//   "OPERATOR NAME" of another operator than the one serving before posts
//   kCTNewOperatorChangeNotification; "SMSREADY 0|1", "SETTINGOK TYPE" (TYPE "smsc" the
//   SMS service centre's address), "VMRESET" and "BUNDLE VERSION" post the SMS-ready,
//   setting-success, voicemail-database-reset and carrier-bundle notifications, the first
//   two with their state set (CTTelephonyCenter.h). "SIM absent" leaves the phone
//   unregistered, with no number, and posts the SIM-status notice (state not inserted) and
//   the registration status; "SIM inserted" posts the SIM-status notice (state ready) and
//   the new-insertion notice, and the registration that follows tells the number.
// - Device settings of kCTSettingsDomain: kTUNetworkAddressKey names the network.
// - The network's lines that start with "BB" are the modem's metric side, served by the
//   baseband manager (TDBaseband.h) under kCTBasebandServiceName.
#pragma once

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/dispatch/Queue.h"
#include "platform/ipc/Listener.h"
#include "platform/telephony/CHCallHistory.h"
#include "platform/telephony/CarrierLine.h"
#include "platform/telephony/CarrierLink.h"
#include "platform/telephony/TUCallService.h"
#include "platform/telephony/service/TDBaseband.h"

namespace platform::telephony {

// A baseband metric's payload of up to a mebibyte travels on one line, in base64.
inline constexpr std::size_t kTDMaximumLineLength = 2 * 1024 * 1024;
// Seconds a dial waits for the network's first word on it.
inline constexpr double kTDDialTimeout = 30;
// Seconds before an ended call whose history row was not written is tried again, and the
// longest wait it grows to.
inline constexpr double kTDHistoryRetryInterval = 5;
inline constexpr double kTDHistoryRetryLongest = 60;

// A call in progress as telephonyd keeps it on disk: the clients' record, written without the
// phone's mute, which is the daemon's and not the call's.
struct TDCall : TUCall {
  // The serving network's country as the call began, which its history row keeps (kept in
  // the calls-in-progress file, not told to clients).
  std::string isoCountryCode;
  Dictionary dictionary() const;
  // The call as its clients see it, under the phone's mute.
  TUCall record(bool muted) const;
};

class TDServer : public std::enable_shared_from_this<TDServer>, public ipc::ListenerDelegate {
 public:
  using Service = ipc::Service<TUCallServiceInterface>;
  // What the server works with beside the bus and the network.
  struct Environment {
    std::filesystem::path historyPath;  // the call history's store
    std::filesystem::path callsPath;    // the calls in progress
    // The device root's call history and calls in progress.
    static Environment production();
  };
  static std::shared_ptr<TDServer> create(Environment environment);
  ~TDServer() override;
  Status start();
  void stop();
  static std::shared_ptr<Service> makeService(std::weak_ptr<TDServer> server);
  bool shouldAcceptNewConnection(ipc::Listener&, const std::shared_ptr<ipc::Connection>& connection) override;

  struct Private {};
  TDServer(Private, Environment environment);

  // The network's side, for tests: one line as it came.
  void networkLine(const std::string& line);
  // For tests: the network's call-link verbs with no handler here.
  std::vector<std::string> unboundCarrierVerbs();

 private:
  // The network's verbs on the call link, each with its handler.
  carrier::Binding bindNetwork();
  void networkLineDropped(const std::string& line);
  Result<CHCallHistoryStore*> history();
  // A request read from the bus; one that does not read is refused and logged here.
  void dial(const TUDialRequest& dialRequest, std::function<void(Result<std::int64_t>)> answer, int attempt = 0);
  Status endCall(std::int64_t callID, std::int64_t reason, bool tellNetwork);
  // Ends the call when it is still the one dialled and the network said nothing of it yet.
  void dialTimedOut(std::int64_t callID, const std::string& uniqueID);
  Status answerCall(std::int64_t callID);
  Status setCallHeld(std::int64_t callID, bool held);
  Status swapCalls();
  Status mergeCalls();
  Status splitCall(std::int64_t callID);
  Status setMuted(bool muted);
  // Ends a ringing incoming call after telling the network "VERB UID [TEXT]" (DECLINE with
  // the caller's text, DIVERT to voicemail).
  Status turnAwayCall(std::int64_t callID, const carrier::Verb& verb, const std::string& text);
  // Moves the calls to a status, telling the network each change; false when the link is down.
  bool moveCalls(const std::vector<TDCall*>& calls, TUCallStatus status);
  std::vector<TDCall*> callsWithStatus(TUCallStatus status);
  // The call and the other members of its conference.
  std::vector<TDCall*> conferenceOf(TDCall& call);
  void callsChanged();
  // Records the ended call in the history, or keeps it (in the calls-in-progress file) until
  // the history takes it.
  void finish(TDCall call, std::int64_t reason);
  // Writes the rows of the ended calls kept; the first failure stops it and sets a retry.
  Status recordEndedCalls();
  void retryHistoryLater();
  void endDanglingCalls();
  Status saveCalls();
  void postCallChange();
  // Rewrites the count of calls in progress when it is not what this run holds; true if it was not.
  bool saveCallCount();
  // The network link: connects on first use; false when it cannot.
  bool ensureNetwork();
  bool sendLine(const std::string& line);
  void networkClosed(const CarrierLink* closed);

  std::filesystem::path historyPath_, callsPath_;
  // The bytes the calls-in-progress file was last replaced with, while it holds them.
  std::optional<Data> savedCalls_;
  std::shared_ptr<dispatch::Queue> queue_;
  std::unique_ptr<CHCallHistoryStore> history_;
  std::shared_ptr<ipc::Listener> listener_;
  // The modem's metric side (CTBasebandService.h), on the same queue and network link.
  std::shared_ptr<TDBaseband> baseband_;
  std::map<std::int64_t, TDCall> calls_;
  bool muted_ = false;  // the microphone, over every call
  // Ended calls whose history row is not on disk yet, oldest first.
  std::vector<TDCall> unrecorded_;
  bool retryScheduled_ = false;
  double retryDelay_ = kTDHistoryRetryInterval;
  std::int64_t nextCallID_ = 1;
  TUNetworkStatus registration_;
  // The country the network serving the phone said it is in; empty until it says one, and
  // again once the SIM is out.
  std::string networkCountry_;
  bool linkRegistered_ = false;  // the network registered the phone on the link now open
  std::vector<std::function<void(Result<std::string>)>> pendingCodes_;
  std::unique_ptr<carrier::Binding> network_;

  std::mutex writeLock_;
  std::shared_ptr<CarrierLink> link_;
  std::atomic<bool> stopping_{false};
};

}  // namespace platform::telephony
