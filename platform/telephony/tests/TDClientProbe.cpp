// A client of telephonyd as another program would be, with what its entitlements grant:
// calls every method of the call service and of the baseband manager once and prints a
// line for each, "METHOD refused-not-entitled", "METHOD refused CODE" (another error) or
// "METHOD answered".
#include <cstdio>
#include <string>
#include <vector>

#include "platform/ipc/Client.h"
#include "platform/ipc/Connection.h"
#include "platform/ipc/Errors.h"
#include "platform/telephony/CTBasebandService.h"
#include "platform/telephony/TUCallService.h"

namespace {

// A template because the methods answer with different types; it needs only ok() and error() from
// each. The entitlement check has to come before the general refusal, since a NotEntitled error
// has a code too and would otherwise print as a number. Some other error with code 5 on dial
// prints "dial refused 5".
template <class R>
void report(const char* method, const R& answer) {
  namespace ipc = platform::ipc;
  if (answer.ok()) std::printf("%s answered\n", method);
  else if (ipc::isError(answer.error(), ipc::ErrorCode::NotEntitled)) std::printf("%s refused-not-entitled\n", method);
  else std::printf("%s refused %lld\n", method, static_cast<long long>(answer.error().code()));
}

}  // namespace

// The exit status is 0 however the services answer, so whoever runs this has to read the printed
// lines. No answer feeds a later call, so a refusal does not stop the ones after it.
int main() {
  namespace tel = platform::telephony;
  using Calls = tel::TUCallServiceInterface;
  using Baseband = tel::CTBasebandServiceInterface;
  auto calls = platform::ipc::Connection::create(tel::kTUCallServiceName);
  platform::ipc::Client<Calls> c(calls);
  calls->resume();
  tel::TUDialRequest dial;
  dial.handle.value = "5550100177";
  report("dial", c.call(Calls::kDial, dial));
  // The same method as the dial above with another dialType, printed under its own name so that
  // the two outcomes can be told apart.
  tel::TUDialRequest emergency;
  emergency.handle.value = "5550100100";
  emergency.dialType = tel::TUDialType::Emergency;
  report("dial-emergency", c.call(Calls::kDial, emergency));
  // The call identifiers 1 and 2 are fixed, not taken from dial's answer, so an entitled client
  // may still get "refused CODE" here. Only "refused-not-entitled" tells of a missing entitlement.
  report("endCall", c.call(Calls::kEndCall, std::int64_t{1}));
  report("sendDTMF", c.call(Calls::kSendDTMF, std::int64_t{1}, std::string("1")));
  report("sendServiceCode", c.call(Calls::kSendServiceCode, std::string("**04*1234*4321*4321#")));
  report("answerCall", c.call(Calls::kAnswerCall, std::int64_t{1}));
  report("setCallHeld", c.call(Calls::kSetCallHeld, std::int64_t{1}, true));
  report("swapCalls", c.call(Calls::kSwapCalls));
  report("mergeCalls", c.call(Calls::kMergeCalls));
  report("splitCall", c.call(Calls::kSplitCall, std::int64_t{1}));
  report("setMuted", c.call(Calls::kSetMuted, true));
  report("declineCallWithMessage", c.call(Calls::kDeclineCallWithMessage, std::int64_t{2}, std::string("busy")));
  report("sendCallToVoicemail", c.call(Calls::kSendCallToVoicemail, std::int64_t{2}));
  report("currentCalls", c.call(Calls::kCurrentCalls));
  report("networkStatus", c.call(Calls::kNetworkStatus));
  report("recentCalls", c.call(Calls::kRecentCalls, std::int64_t{0}));
  report("markRecentCallsRead", c.call(Calls::kMarkRecentCallsRead));
  report("markRecentAudioCallsRead", c.call(Calls::kMarkRecentAudioCallsRead));
  // Recent calls are named by their unique identifier string, not by the integer identifiers the
  // live calls use above.
  report("deleteRecentCalls", c.call(Calls::kDeleteRecentCalls, std::vector<std::string>{"0C0FFEE0-0000-4000-8000-0000000000E1"}));
  report("deleteAllRecentCalls", c.call(Calls::kDeleteAllRecentCalls));

  auto baseband = platform::ipc::Connection::create(tel::kCTBasebandServiceName);
  // The baseband manager has a service name of its own, so it needs a second connection and
  // client, again resumed before the first call.
  platform::ipc::Client<Baseband> b(baseband);
  baseband->resume();
  report("open", b.call(Baseband::kOpen, std::string("fieldtest")));
  report("perform", b.call(Baseband::kPerform, std::string(tel::kCTBasebandCommandClearConfig),
                           platform::Dictionary{{tel::kCTBasebandKeyAppID, platform::Value(std::int64_t{2})}}));
  report("registerForEvent", b.call(Baseband::kRegisterForEvent, std::string(tel::kCTBasebandEventMetric)));
  report("setEventDelivery", b.call(Baseband::kSetEventDelivery, true));
  return 0;
}
