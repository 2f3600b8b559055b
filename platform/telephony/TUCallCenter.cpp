#include "platform/telephony/TUCallCenter.h"

#include <cstdlib>
#include <mutex>

#include "platform/log/Log.h"
#include "platform/ui/Application.h"

namespace platform::telephony {

namespace {
using I = TUCallServiceInterface;
log::Logger& centerLog() { return log::Logger::get("com.orvek.telephony", "callcenter"); }
}  // namespace

bool TUIsSIMServiceCode(const std::string& s) {
  const std::size_t n = s.size();
  if (n < 6 || s.rfind("**0", 0) != 0 || s.back() != '#') return false;
  if (s[3] != '4' && s[3] != '5') return false;
  std::size_t i = 4;
  if (s[4] == '2') i = 5;
  if (s[i] != '*' || i + 2 >= n) return false;
  for (std::size_t k = i; k + 1 < n; ++k)
    if (s[k] != '*' && (s[k] < '0' || s[k] > '9')) return false;
  return true;
}

std::shared_ptr<TUCallCenter> TUCallCenter::sharedInstance() {
  // One per bus: a process that moves to another session bus (a test's private one) gets
  // a center connected to it.
  static std::mutex lock;
  static std::shared_ptr<TUCallCenter> center;
  static std::string bus;
  const char* now = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const std::string address = now ? now : "";
  std::lock_guard guard(lock);
  if (!center || bus != address) {
    center = create();
    bus = address;
  }
  return center;
}

std::shared_ptr<TUCallCenter> TUCallCenter::create() { return std::make_shared<TUCallCenter>(Private{}); }

TUCallCenter::TUCallCenter(Private) : queue_(dispatch::Queue::serial("com.orvek.telephony.callcenter")) {
  connection_ = ipc::Connection::create(kTUCallServiceName);
  connection_->setQueue(queue_);
  client_ = ipc::Client<TUCallServiceInterface>(connection_);
  connection_->resume();
}

std::shared_ptr<TUCallCenter> TUCallCenter::create(ipc::Client<TUCallServiceInterface> client) {
  return std::make_shared<TUCallCenter>(Private{}, std::move(client));
}

TUCallCenter::TUCallCenter(Private, ipc::Client<TUCallServiceInterface> client)
    : queue_(dispatch::Queue::serial("com.orvek.telephony.callcenter")), client_(std::move(client)) {}

TUCallCenter::~TUCallCenter() {
  if (connection_) connection_->invalidate();
}

void TUCallCenter::dial(const TUDialRequest& request, std::function<void(Result<std::int64_t>)> done) {
  client_.call(I::kDial, request, [done](Result<std::int64_t> r) {
    if (done) done(std::move(r));
  });
}

// telephonyd is the one judge of a URL handed over, whoever opened it.
void TUCallCenter::dialURL(const std::string& url, std::function<void(Result<std::int64_t>)> done) {
  dial(TUDialRequest::withGivenURL(url), std::move(done));
}

void TUCallCenter::endCall(std::int64_t callID, std::function<void(Status)> done) {
  client_.call(I::kEndCall, callID, [done](Status r) {
    if (done) done(std::move(r));
  });
}

void TUCallCenter::answerCall(std::int64_t callID, std::function<void(Status)> done) {
  client_.call(I::kAnswerCall, callID, [done](Status r) {
    if (done) done(std::move(r));
  });
}

void TUCallCenter::setCallHeld(std::int64_t callID, bool held, std::function<void(Status)> done) {
  client_.call(I::kSetCallHeld, callID, held, [done](Status r) {
    if (done) done(std::move(r));
  });
}

void TUCallCenter::swapCalls(std::function<void(Status)> done) {
  client_.call(I::kSwapCalls, [done](Status r) {
    if (done) done(std::move(r));
  });
}

void TUCallCenter::mergeCalls(std::function<void(Status)> done) {
  client_.call(I::kMergeCalls, [done](Status r) {
    if (done) done(std::move(r));
  });
}

void TUCallCenter::splitCall(std::int64_t callID, std::function<void(Status)> done) {
  client_.call(I::kSplitCall, callID, [done](Status r) {
    if (done) done(std::move(r));
  });
}

void TUCallCenter::setMuted(bool muted, std::function<void(Status)> done) {
  client_.call(I::kSetMuted, muted, [done](Status r) {
    if (done) done(std::move(r));
  });
}

void TUCallCenter::declineCallWithMessage(std::int64_t callID, const std::string& message, std::function<void(Status)> done) {
  client_.call(I::kDeclineCallWithMessage, callID, message, [done](Status r) {
    if (done) done(std::move(r));
  });
}

void TUCallCenter::sendCallToVoicemail(std::int64_t callID, std::function<void(Status)> done) {
  client_.call(I::kSendCallToVoicemail, callID, [done](Status r) {
    if (done) done(std::move(r));
  });
}

void TUCallCenter::sendDTMF(std::int64_t callID, const std::string& digits, std::function<void(Status)> done) {
  client_.call(I::kSendDTMF, callID, digits, [done](Status r) {
    if (done) done(std::move(r));
  });
}

void TUCallCenter::sendServiceCode(const std::string& code, std::function<void(Result<std::string>)> done) {
  client_.call(I::kSendServiceCode, code, [done](Result<std::string> r) {
    if (done) done(std::move(r));
  });
}

void TUCallCenter::currentCalls(std::function<void(Result<std::vector<Dictionary>>)> done) {
  client_.call(I::kCurrentCalls, [done](Result<std::vector<TUCall>> r) {
    if (!done) return;
    if (!r.ok()) return done(r.error());
    std::vector<Dictionary> out;
    out.reserve(r->size());
    for (const TUCall& c : *r) out.push_back(c.dictionary());
    done(std::move(out));
  });
}

void TUCallCenter::currentCallRecords(std::function<void(Result<std::vector<TUCall>>)> done) {
  client_.call(I::kCurrentCalls, [done](Result<std::vector<TUCall>> r) {
    if (done) done(std::move(r));
  });
}

void TUCallCenter::recentCalls(std::int64_t limit, std::function<void(Result<std::vector<Dictionary>>)> done) {
  client_.call(I::kRecentCalls, limit, [done](Result<std::vector<CHRecentCall>> r) {
    if (!done) return;
    if (!r.ok()) return done(r.error());
    std::vector<Dictionary> out;
    out.reserve(r->size());
    for (const CHRecentCall& c : *r) out.push_back(c.dictionary());
    done(std::move(out));
  });
}

void TUCallCenter::recentCallRecords(std::int64_t limit, std::function<void(Result<std::vector<CHRecentCall>>)> done) {
  client_.call(I::kRecentCalls, limit, [done](Result<std::vector<CHRecentCall>> r) {
    if (done) done(std::move(r));
  });
}

void TUCallCenter::markRecentCallsRead(std::function<void(Status)> done) {
  client_.call(I::kMarkRecentCallsRead, [done](Status r) {
    if (done) done(std::move(r));
  });
}

void TUCallCenter::markRecentAudioCallsRead(std::function<void(Status)> done) {
  client_.call(I::kMarkRecentAudioCallsRead, [done](Status r) {
    if (done) done(std::move(r));
  });
}

void TUCallCenter::deleteRecentCalls(const std::vector<std::string>& uniqueIDs, std::function<void(Result<std::int64_t>)> done) {
  client_.call(I::kDeleteRecentCalls, uniqueIDs, [done](Result<std::int64_t> r) {
    if (done) done(std::move(r));
  });
}

void TUCallCenter::deleteAllRecentCalls(std::function<void(Result<std::int64_t>)> done) {
  client_.call(I::kDeleteAllRecentCalls, [done](Result<std::int64_t> r) {
    if (done) done(std::move(r));
  });
}

void TUCallCenter::networkStatus(std::function<void(Result<Dictionary>)> done) {
  client_.call(I::kNetworkStatus, [done](Result<TUNetworkStatus> r) {
    if (!done) return;
    if (!r.ok()) return done(r.error());
    done(r->dictionary());
  });
}

void TUCallCenter::networkStatusRecord(std::function<void(Result<TUNetworkStatus>)> done) {
  client_.call(I::kNetworkStatus, [done](Result<TUNetworkStatus> r) {
    if (done) done(std::move(r));
  });
}

void TUCallCenter::registerTelURLHandler() { registerTelURLHandler(nullptr); }

void TUCallCenter::registerTelURLHandler(std::shared_ptr<TUCallCenter> given) {
  ui::UIApplication::registerURLSchemeHandler("tel", [given](const std::string& url, std::function<void(bool)> completion) {
    const auto center = given ? given : sharedInstance();
    center->dialURL(url, [completion](Result<std::int64_t> r) {
      if (!r.ok()) centerLog().error("telephonyd refused the dial: %{public}@", r.error().description());
      else centerLog().log("telephonyd accepted the dial as call %lld", static_cast<long long>(*r));
      const bool ok = r.ok();
      if (completion) dispatch::Queue::main()->async([completion, ok] { completion(ok); });
    });
  });
}

}  // namespace platform::telephony
