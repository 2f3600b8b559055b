// One client connection's greeting requests: the fetch of the mailbox's greeting and the
// save of a new one, through the voicemail service (VMVoicemailService.h), each guarded by
// a one-shot time-out on the queue the controller runs on (cubrand's main queue).
//
// Contract:
// - Every request gets exactly one answer: the service's task end, or the time-out's
//   error. A second request of a kind while the first waits is answered together with it.
// - A fetch that ends with the service's "greeting not on the server" answers no greeting
//   and no error; any other failure answers kVMErrorGreetingFetchFailed, a time-out too.
// - A save answers kVMErrorGreetingSaveFailed on failure or time-out; a custom greeting
//   whose file cannot be read (or is not a regular file of at most kVMGreetingFileLimit
//   bytes) fails at once, and the service is asked nothing.
// - Task notifications that say they will be retried keep the request waiting.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/base/Error.h"
#include "platform/base/Value.h"
#include "platform/telephony/VMGreeting.h"
#include "platform/telephony/VMVoicemailService.h"

namespace cubrand {

inline constexpr double kVMGreetingFetchTimeout = 60;
inline constexpr double kVMGreetingSaveTimeout = 240;
inline constexpr std::size_t kVMGreetingFileLimit = 1024 * 1024;

class VMVoicemailGreetingController : public std::enable_shared_from_this<VMVoicemailGreetingController> {
 public:
  // The greeting {"type", "url", "duration"} or none, and the error or none.
  using RetrieveReply = std::function<void(std::optional<platform::Dictionary>, std::optional<platform::Error>)>;
  using SaveReply = std::function<void(std::optional<platform::Error>)>;

  explicit VMVoicemailGreetingController(std::shared_ptr<platform::telephony::VMVoicemailService> service);
  ~VMVoicemailGreetingController();

  void retrieveGreetingWithReply(RetrieveReply reply);
  void setVoicemailGreeting(const platform::telephony::VMGreeting& greeting, SaveReply reply);

  bool isFetchPending() const { return !fetchReplies_.empty(); }
  bool isSavePending() const { return !saveReplies_.empty(); }

 private:
  void taskNotification(const std::string& name, const platform::Dictionary& userInfo);
  void fetchEnded(const platform::Dictionary& userInfo);
  void saveCompleted(const platform::Dictionary& userInfo);
  void fetchTimedOut(std::uint64_t generation);
  void saveTimedOut(std::uint64_t generation);
  void answerFetch(std::optional<platform::Dictionary> greeting, std::optional<platform::Error> error);
  void answerSave(std::optional<platform::Error> error);

  std::shared_ptr<platform::telephony::VMVoicemailService> service_;
  std::uint64_t observer_ = 0;
  std::vector<RetrieveReply> fetchReplies_;
  std::vector<SaveReply> saveReplies_;
  // A timer is one generation: a later request or an end makes the earlier one's firing void.
  std::uint64_t fetchTimer_ = 0, saveTimer_ = 0;
};

}  // namespace cubrand
