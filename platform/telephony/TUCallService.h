// telephonyd's named service "com.orvek.telephonyd" (the bus starts it on demand), the call
// service of the phone: dial requests by their "tel:" URL, the calls in progress, service
// codes for the SIM, the network's registration and the call history. TUCallCenter
// (TUCallCenter.h) is the client.
//
// Contract:
// - A dial is answered once telephonyd accepted it (a call identifier, a positive integer),
//   before the network answers; the call's later states go out as
//   kCTCallStatusChangeNotification (CTCallCenter.h) and, once it ended and its history
//   row is on disk, kCHRecentCallsChangedNotification (CHCallHistory.h); so, once on disk,
//   does each read mark and deletion a client asks of the history.
// - Calls travel as TUCall records (TUCall.h), as their dictionaries: "callID", "uniqueID",
//   "handle", "provider", "status" (TUCallStatus), "originated", "disconnectReason",
//   "conference" (the call identifier that names the conference the call was merged into; 0
//   for a call on its own), and the rest TUCall.h lists; the network's registration as a
//   TUNetworkStatus.
// - Two or more calls: an incoming call rings beside the call in progress; answering it
//   holds the active calls first, and so does a dial. Held and active calls swap, merge into one conference
//   (every member active), and end one at a time; a conference left with one member is
//   that call alone again. One member split from a conference talks on alone while the
//   rest are held. Each change is told to the network before it is answered.
// - The microphone's mute is the phone's, over every call: each call's dictionary carries
//   it as "muted"; it ends with the last call.
// - A ringing incoming call may be declined with a text to its caller (one line of at most
//   160 characters, no control characters) or sent to voicemail; either ends it here once
//   the network was told.
// - Service codes (the SIM's PIN change and unblocking codes) go to the SIM, never into a
//   log or the history.
// - Errors are of kTUCallServiceErrorDomain (TUCallServiceError).
// - Every method is entitled: a caller without the method's entitlement is answered
//   NotEntitled (platform/ipc/Errors.h) before anything of the request is read. Placing,
//   answering, changing and ending calls, and reading the calls in progress and the
//   network's registration, take kTUCallServiceCallsEntitlement; the history's methods
//   kTUCallServiceHistoryEntitlement; the SIM's service codes
//   kTUCallServiceSIMCodesEntitlement.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/base/Value.h"
#include "platform/ipc/Service.h"
#include "platform/telephony/CHCallHistory.h"
#include "platform/telephony/TUCall.h"
#include "platform/telephony/TUDialRequest.h"

namespace platform::ipc {
// A dial request crosses the bus as its tel: URL, a given one as it was given. Any text
// reaches telephonyd: one that does not read as a request arrives carrying the text, so
// that telephonyd refuses it with its own error and says so in its log.
template <>
struct Codec<telephony::TUDialRequest> {
  static ArgumentSpec spec() { return ArgumentSpec{ValueType::String}; }
  static Value encode(const telephony::TUDialRequest& request) {
    return Value(request.givenURL ? *request.givenURL : request.URL());
  }
  static std::optional<telephony::TUDialRequest> decode(const Value& v) {
    const auto* url = v.asString();
    if (!url) return std::nullopt;
    auto request = telephony::TUDialRequest::fromURL(*url);
    if (request.ok()) return std::move(*request);
    return telephony::TUDialRequest::withGivenURL(*url);
  }
};
}  // namespace platform::ipc

namespace platform::telephony {

inline constexpr const char* kTUCallServiceName = "com.orvek.telephonyd";
inline constexpr const char* kTUCallServiceErrorDomain = "com.orvek.telephonyd";
inline constexpr const char* kTUCallServiceCallsEntitlement = "com.orvek.telephonyd.calls";
inline constexpr const char* kTUCallServiceHistoryEntitlement = "com.orvek.telephonyd.call-history";
inline constexpr const char* kTUCallServiceSIMCodesEntitlement = "com.orvek.telephonyd.sim-codes";
// The device setting (domain kCTSettingsDomain) naming the network's address, "HOST:PORT".
inline constexpr const char* kTUNetworkAddressKey = "NetworkAddress";
// The device setting (domain kCTSettingsDomain) of airplane mode: yes, and only emergency
// calls are placed.
inline constexpr const char* kTUAirplaneModeKey = "AirplaneMode";
// The calls telephonyd has in progress, so that a restart ends what it left.
inline constexpr const char* kTUCallsInProgressPath = "/var/mobile/Library/Telephony/calls-in-progress.plist";

enum TUCallServiceError : std::int64_t {
  kTUErrorInvalidRequest = 1,  // the URL, code or call identifier is refused
  kTUErrorNoNetwork = 2,       // the network cannot be reached
  kTUErrorUnknownCall = 3,
  kTUErrorHistory = 4,         // the call history cannot be read or written
  kTUErrorSIM = 5,             // the SIM refused the code
};

// Why a call ended.
enum TUDisconnectReason : std::int64_t {
  kTUDisconnectLocalHangup = 1,
  kTUDisconnectRemoteHangup = 2,
  kTUDisconnectBusy = 3,
  kTUDisconnectFailed = 4,
  kTUDisconnectNoAnswer = 5,
  kTUDisconnectServiceRestart = 6,  // telephonyd ended a call it had left in progress
  kTUDisconnectAnsweredElsewhere = 7,  // an incoming call another of the user's devices took
};

struct TUCallServiceInterface {
  static constexpr const char* kInterfaceName = "com.orvek.telephonyd.TUCallService";
  // (dial request, as its tel: URL) -> (error or none, call identifier)
  static constexpr ipc::Method<ipc::ErrorFirst<std::int64_t>, TUDialRequest> kDial{"dial", kTUCallServiceCallsEntitlement};
  // (call identifier) -> (error or none)
  static constexpr ipc::Method<ipc::ErrorFirst<>, std::int64_t> kEndCall{"endCall", kTUCallServiceCallsEntitlement};
  // (call identifier, digits) -> (error or none)
  static constexpr ipc::Method<ipc::ErrorFirst<>, std::int64_t, std::string> kSendDTMF{"sendDTMF", kTUCallServiceCallsEntitlement};
  // (service code) -> (error or none, what the SIM answered)
  static constexpr ipc::Method<ipc::ErrorFirst<std::string>, std::string> kSendServiceCode{"sendServiceCode", kTUCallServiceSIMCodesEntitlement};
  // (identifier of a ringing incoming call) -> (error or none); the active calls are held first.
  static constexpr ipc::Method<ipc::ErrorFirst<>, std::int64_t> kAnswerCall{"answerCall", kTUCallServiceCallsEntitlement};
  // (call identifier, held) -> (error or none). Holding takes the call's whole conference;
  // resuming holds whatever else is active.
  static constexpr ipc::Method<ipc::ErrorFirst<>, std::int64_t, bool> kSetCallHeld{"setCallHeld", kTUCallServiceCallsEntitlement};
  // () -> (error or none): the active calls go on hold and the held ones become active.
  static constexpr ipc::Method<ipc::ErrorFirst<>> kSwapCalls{"swapCalls", kTUCallServiceCallsEntitlement};
  // () -> (error or none): the active and the held calls become one active conference.
  static constexpr ipc::Method<ipc::ErrorFirst<>> kMergeCalls{"mergeCalls", kTUCallServiceCallsEntitlement};
  // (identifier of an active conference member) -> (error or none): that call leaves the
  // conference and stays active, the other members are held.
  static constexpr ipc::Method<ipc::ErrorFirst<>, std::int64_t> kSplitCall{"splitCall", kTUCallServiceCallsEntitlement};
  // () -> (error or none, calls in progress)
  static constexpr ipc::Method<ipc::ErrorFirst<std::vector<TUCall>>> kCurrentCalls{"currentCalls", kTUCallServiceCallsEntitlement};
  // () -> (error or none, {"registered", "number", "carrier", "voicemailNumber"}, and
  // "voicemailWaiting": the unread count of the network's last message-waiting indicator)
  static constexpr ipc::Method<ipc::ErrorFirst<TUNetworkStatus>> kNetworkStatus{"networkStatus", kTUCallServiceCallsEntitlement};
  // (limit, 0 all) -> (error or none, recent calls newest first)
  static constexpr ipc::Method<ipc::ErrorFirst<std::vector<CHRecentCall>>, std::int64_t> kRecentCalls{"recentCalls",
                                                                                                      kTUCallServiceHistoryEntitlement};
  // () -> (error or none)
  static constexpr ipc::Method<ipc::ErrorFirst<>> kMarkRecentCallsRead{"markRecentCallsRead", kTUCallServiceHistoryEntitlement};
  // () -> (error or none): the audio calls only; a video call keeps its unread mark.
  static constexpr ipc::Method<ipc::ErrorFirst<>> kMarkRecentAudioCallsRead{"markRecentAudioCallsRead", kTUCallServiceHistoryEntitlement};
  // (unique identifiers) -> (error or none, how many were deleted): exactly the calls
  // named, in one transaction.
  static constexpr ipc::Method<ipc::ErrorFirst<std::int64_t>, std::vector<std::string>> kDeleteRecentCalls{
      "deleteRecentCalls", kTUCallServiceHistoryEntitlement};
  // () -> (error or none, how many were deleted): every call, in one transaction.
  static constexpr ipc::Method<ipc::ErrorFirst<std::int64_t>> kDeleteAllRecentCalls{"deleteAllRecentCalls", kTUCallServiceHistoryEntitlement};
  // (muted) -> (error or none): refused without a call in progress.
  static constexpr ipc::Method<ipc::ErrorFirst<>, bool> kSetMuted{"setMuted", kTUCallServiceCallsEntitlement};
  // (identifier of a ringing incoming call, text to its caller) -> (error or none)
  static constexpr ipc::Method<ipc::ErrorFirst<>, std::int64_t, std::string> kDeclineCallWithMessage{"declineCallWithMessage",
                                                                                                     kTUCallServiceCallsEntitlement};
  // (identifier of a ringing incoming call) -> (error or none): the caller reaches the mailbox.
  static constexpr ipc::Method<ipc::ErrorFirst<>, std::int64_t> kSendCallToVoicemail{"sendCallToVoicemail", kTUCallServiceCallsEntitlement};
  static constexpr auto kMethods = std::tuple(kDial, kEndCall, kSendDTMF, kSendServiceCode, kCurrentCalls, kNetworkStatus,
                                              kRecentCalls, kMarkRecentCallsRead, kAnswerCall, kSetCallHeld, kSwapCalls, kMergeCalls,
                                              kSetMuted, kDeclineCallWithMessage, kSendCallToVoicemail, kSplitCall,
                                              kMarkRecentAudioCallsRead, kDeleteRecentCalls, kDeleteAllRecentCalls);
};

// Whether a typed text is one of the SIM's service codes: "**04*", "**042*", "**05*" or
// "**052*", then digits and stars, then "#".
bool TUIsSIMServiceCode(const std::string& text);

}  // namespace platform::telephony

namespace platform::ipc {
// A call of the history crosses the bus as its dictionary (CHRecentCall::dictionary); one
// that does not read as a call refuses the whole answer.
template <>
struct Codec<telephony::CHRecentCall> {
  static ArgumentSpec spec() { return ArgumentSpec{ValueType::Dictionary}; }
  static Value encode(const telephony::CHRecentCall& call) { return Value(call.dictionary()); }
  static std::optional<telephony::CHRecentCall> decode(const Value& v) {
    const auto* d = v.asDictionary();
    if (!d) return std::nullopt;
    return telephony::CHRecentCall::fromDictionary(*d);
  }
};
}  // namespace platform::ipc

namespace platform::ipc {
// A call in progress and the network's registration cross the bus as their dictionaries;
// one that does not read refuses the whole answer.
template <>
struct Codec<telephony::TUCall> {
  static ArgumentSpec spec() { return ArgumentSpec{ValueType::Dictionary}; }
  static Value encode(const telephony::TUCall& call) { return Value(call.dictionary()); }
  static std::optional<telephony::TUCall> decode(const Value& v) {
    const auto* d = v.asDictionary();
    if (!d) return std::nullopt;
    return telephony::TUCall::fromDictionary(*d);
  }
};

template <>
struct Codec<telephony::TUNetworkStatus> {
  static ArgumentSpec spec() { return ArgumentSpec{ValueType::Dictionary}; }
  static Value encode(const telephony::TUNetworkStatus& status) { return Value(status.dictionary()); }
  // A failed answer carries an empty dictionary, as it always has.
  static Value emptyForm() { return Value(Dictionary{}); }
  static std::optional<telephony::TUNetworkStatus> decode(const Value& v) {
    const auto* d = v.asDictionary();
    if (!d) return std::nullopt;
    return telephony::TUNetworkStatus::fromDictionary(*d);
  }
};
}  // namespace platform::ipc
