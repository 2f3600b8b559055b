// The client of telephonyd's call service (TUCallService.h), one connection per object,
// answering on a queue of its own.
//
// registerTelURLHandler() makes the application's openURL hand "tel:" URLs to telephonyd:
// the open succeeds once telephonyd accepted the dial.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/Result.h"
#include "platform/dispatch/Queue.h"
#include "platform/ipc/Client.h"
#include "platform/telephony/TUCallService.h"
#include "platform/telephony/TUDialRequest.h"

namespace platform::telephony {

class TUCallCenter {
 public:
  static std::shared_ptr<TUCallCenter> sharedInstance();
  static std::shared_ptr<TUCallCenter> create();
  // A center over a client the caller made (an in-process service's), with no connection of
  // its own.
  static std::shared_ptr<TUCallCenter> create(ipc::Client<TUCallServiceInterface> client);
  ~TUCallCenter();

  // Each answer comes once, on the center's queue.
  void dial(const TUDialRequest& request, std::function<void(Result<std::int64_t>)> done);
  void dialURL(const std::string& url, std::function<void(Result<std::int64_t>)> done);
  void endCall(std::int64_t callID, std::function<void(Status)> done);
  void answerCall(std::int64_t callID, std::function<void(Status)> done);
  void setCallHeld(std::int64_t callID, bool held, std::function<void(Status)> done);
  void swapCalls(std::function<void(Status)> done);
  void mergeCalls(std::function<void(Status)> done);
  void splitCall(std::int64_t callID, std::function<void(Status)> done);
  void setMuted(bool muted, std::function<void(Status)> done);
  void declineCallWithMessage(std::int64_t callID, const std::string& message, std::function<void(Status)> done);
  void sendCallToVoicemail(std::int64_t callID, std::function<void(Status)> done);
  void sendDTMF(std::int64_t callID, const std::string& digits, std::function<void(Status)> done);
  void sendServiceCode(const std::string& code, std::function<void(Result<std::string>)> done);
  void currentCalls(std::function<void(Result<std::vector<Dictionary>>)> done);
  void recentCalls(std::int64_t limit, std::function<void(Result<std::vector<Dictionary>>)> done);
  void networkStatus(std::function<void(Result<Dictionary>)> done);
  // The calls in progress and the network's registration as records.
  void currentCallRecords(std::function<void(Result<std::vector<TUCall>>)> done);
  void networkStatusRecord(std::function<void(Result<TUNetworkStatus>)> done);
  // The history's calls as records, newest first (limit 0: all).
  void recentCallRecords(std::int64_t limit, std::function<void(Result<std::vector<CHRecentCall>>)> done);
  void markRecentCallsRead(std::function<void(Status)> done);
  // The audio calls only; a video call keeps its unread mark.
  void markRecentAudioCallsRead(std::function<void(Status)> done);
  // Exactly the calls named, or every call; each answers how many went.
  void deleteRecentCalls(const std::vector<std::string>& uniqueIDs, std::function<void(Result<std::int64_t>)> done);
  void deleteAllRecentCalls(std::function<void(Result<std::int64_t>)> done);

  // "tel:" URLs opened by this process's application go to telephonyd: through the shared
  // center, or through the one given.
  static void registerTelURLHandler();
  static void registerTelURLHandler(std::shared_ptr<TUCallCenter> center);

  struct Private {};
  explicit TUCallCenter(Private);
  TUCallCenter(Private, ipc::Client<TUCallServiceInterface> client);

 private:
  std::shared_ptr<dispatch::Queue> queue_;
  std::shared_ptr<ipc::Connection> connection_;
  ipc::Client<TUCallServiceInterface> client_;
};

}  // namespace platform::telephony
