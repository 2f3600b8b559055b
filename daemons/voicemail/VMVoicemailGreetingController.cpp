/*
 * Carries one client's greeting fetches and saves to the voicemail service and answers them when
 * the service reports a task's end or a timer fires. Both kinds of request take the same path: the
 * reply is queued, the shared service observer is put in place if it is missing, a timer is
 * started, and only then is the service called, because an end that finds an empty queue is
 * dropped. Fetches and saves keep separate queues and timer counters, so the end of one leaves the
 * other waiting.
 */
#include "daemons/voicemail/VMVoicemailGreetingController.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

#include "daemons/voicemail/VMDaemonLog.h"
#include "platform/dispatch/Queue.h"
#include "platform/telephony/VMServerHLN.h"

namespace cubrand {

namespace tel = platform::telephony;
using platform::Dictionary;
using platform::Error;
using platform::Value;

namespace {

Error replyError(std::int64_t code) { return Error::withDescription(tel::kVMClientErrorDomain, code, ""); }

// The whole of a regular file of bounded size, never through a symbolic link: the path
// comes from the client.
std::optional<platform::Data> readGreetingFile(const std::string& path) {
  if (path.empty() || path.front() != '/') return std::nullopt;
  // Without O_NONBLOCK, opening a FIFO that has no writer would block the calling queue before the
  // file type could be checked.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  // The checks look at the opened descriptor, so the file that was measured is the file that is
  // read. An empty file is refused; 1048576 bytes pass and 1048577 do not.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 ||
      static_cast<std::size_t>(st.st_size) > kVMGreetingFileLimit) {
    ::close(fd);
    return std::nullopt;
  }
  platform::Data bytes(static_cast<std::size_t>(st.st_size));
  std::size_t got = 0;
  // A read may give fewer bytes than asked, so it goes on until the buffer is full. A file that
  // shrank since fstat ends the loop early and is refused below.
  while (got < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (got != bytes.size()) return std::nullopt;
  return bytes;
}

}  // namespace

VMVoicemailGreetingController::VMVoicemailGreetingController(std::shared_ptr<tel::VMVoicemailService> service)
    : service_(std::move(service)) {}

VMVoicemailGreetingController::~VMVoicemailGreetingController() {
  if (observer_) service_->removeObserver(observer_);
}

void VMVoicemailGreetingController::taskNotification(const std::string& name, const Dictionary& info) {
  if (name != tel::kVMServiceTaskEnded && name != tel::kVMServiceTaskCancelled) return;
  const std::int64_t type = info.contains(tel::kVMTaskTypeKey) ? info[tel::kVMTaskTypeKey].int64Value() : -1;
  if (type == tel::kVMTaskGreetingFetch && !fetchReplies_.empty()) fetchEnded(info);
  if ((type == tel::kVMTaskGreetingSaveCustom || type == tel::kVMTaskGreetingSaveDefault) && !saveReplies_.empty())
    saveCompleted(info);
}

void VMVoicemailGreetingController::retrieveGreetingWithReply(RetrieveReply reply) {
  fetchReplies_.push_back(std::move(reply));
  // One observer serves fetches and saves until the destructor removes it. It holds the controller
  // weakly, so it does not keep the controller alive.
  if (!observer_) {
    std::weak_ptr<VMVoicemailGreetingController> weak = weak_from_this();
    observer_ = service_->addObserver([weak](const std::string& name, const Dictionary& info) {
      if (auto self = weak.lock()) self->taskNotification(name, info);
    });
  }
  // With one fetch waiting under generation 1, a second raises the counter to 2: the first timer
  // then fires for nothing, and both replies wait out the second one's 60 seconds.
  const std::uint64_t generation = ++fetchTimer_;
  platform::dispatch::Queue::main()->after(kVMGreetingFetchTimeout, [weak = weak_from_this(), generation] {
    if (auto self = weak.lock()) self->fetchTimedOut(generation);
  });
  // A fetch already under way ends with a notification the observer hears, so it is shared rather
  // than started again.
  if (!service_->isGreetingFetchInProgress()) service_->retrieveGreeting();
}

void VMVoicemailGreetingController::fetchEnded(const Dictionary& info) {
  if (info.contains(tel::kVMTaskWillBeRetriedKey) && info[tel::kVMTaskWillBeRetriedKey].boolValue()) return;
  ++fetchTimer_;
  if (info.contains(tel::kVMTaskErrorKey)) {
    const auto& e = info[tel::kVMTaskErrorKey];
    const Dictionary* d = e.asDictionary();
    if (d && d->contains("domain") && (*d)["domain"].stringValue() == tel::kVMErrorDomain && d->contains("code") &&
        (*d)["code"].int64Value() == tel::kVMServiceErrorGreetingNotOnServer) {
      VMDaemonLog().log("Greeting did not exist on server, even though we expected custom greeting: %@",
                        d->contains("description") ? (*d)["description"].stringValue() : std::string());
      return answerFetch(std::nullopt, std::nullopt);
    }
    return answerFetch(std::nullopt, replyError(tel::kVMErrorGreetingFetchFailed));
  }
  // Types above 3 are answered as 3: a 5 becomes 3, a 2 stays 2.
  const std::int64_t type = std::min<std::int64_t>(service_->mailboxGreetingType(), 3);
  const auto path = service_->greetingPath();
  double duration = 0;
  Dictionary greeting{{"type", Value(type)}, {"url", Value(path.string())}, {"duration", Value(duration)}};
  answerFetch(greeting, std::nullopt);
}

void VMVoicemailGreetingController::fetchTimedOut(std::uint64_t generation) {
  if (generation != fetchTimer_ || fetchReplies_.empty()) return;
  ++fetchTimer_;
  VMDaemonLog().error("The greeting fetch timed out");
  answerFetch(std::nullopt, replyError(tel::kVMErrorGreetingFetchFailed));
}

void VMVoicemailGreetingController::answerFetch(std::optional<Dictionary> greeting, std::optional<Error> error) {
  // The queue is emptied before the replies run, so a reply that makes a new request joins a fresh
  // queue instead of changing the one being walked.
  auto replies = std::move(fetchReplies_);
  fetchReplies_.clear();
  for (auto& reply : replies)
    if (reply) reply(greeting, error);
}

void VMVoicemailGreetingController::setVoicemailGreeting(const tel::VMGreeting& greeting, SaveReply reply) {
  const std::int64_t type = greeting.type;
  std::optional<platform::Data> bytes;
  std::uint64_t seconds = 0;
  if (type == tel::kVMGreetingCustom) {
    bytes = readGreetingFile(greeting.url.value_or(""));
    if (!bytes) {
      // Known now: the service is asked nothing, and the client need not wait out the time-out.
      VMDaemonLog().error("The greeting's file does not read");
      // Answered from a later block, so the reply does not run inside the caller's own call. Saves
      // already waiting are left as they are.
      platform::dispatch::Queue::main()->async([reply] {
        if (reply) reply(replyError(tel::kVMErrorGreetingSaveFailed));
      });
      return;
    }
    const double d = greeting.duration;
    // NaN, infinity, zero and negatives become 0, and the cap keeps the conversion within the
    // integer's range; 12.9 gives 12.
    seconds = std::isfinite(d) && d > 0 ? static_cast<std::uint64_t>(std::min(d, 1e9)) : 0;
  }
  saveReplies_.push_back(std::move(reply));
  if (!observer_) {
    std::weak_ptr<VMVoicemailGreetingController> weak = weak_from_this();
    observer_ = service_->addObserver([weak](const std::string& name, const Dictionary& info) {
      if (auto self = weak.lock()) self->taskNotification(name, info);
    });
  }
  // The default greeting gets a time-out too: a server that never answers is no answer.
  const std::uint64_t generation = ++saveTimer_;
  platform::dispatch::Queue::main()->after(kVMGreetingSaveTimeout, [weak = weak_from_this(), generation] {
    if (auto self = weak.lock()) self->saveTimedOut(generation);
  });
  if (type == tel::kVMGreetingCustom) service_->setGreeting(2, *bytes, seconds);
  else service_->setGreeting(0, {}, 0);
}

void VMVoicemailGreetingController::saveCompleted(const Dictionary& info) {
  // The counter is left alone here, so the running time-out also covers the retries.
  if (info.contains(tel::kVMTaskWillBeRetriedKey) && info[tel::kVMTaskWillBeRetriedKey].boolValue()) return;
  ++saveTimer_;
  answerSave(info.contains(tel::kVMTaskErrorKey) ? std::optional<Error>(replyError(tel::kVMErrorGreetingSaveFailed)) : std::nullopt);
}

void VMVoicemailGreetingController::saveTimedOut(std::uint64_t generation) {
  if (generation != saveTimer_ || saveReplies_.empty()) return;
  ++saveTimer_;
  VMDaemonLog().error("The greeting save timed out");
  answerSave(replyError(tel::kVMErrorGreetingSaveFailed));
}

void VMVoicemailGreetingController::answerSave(std::optional<Error> error) {
  auto replies = std::move(saveReplies_);
  saveReplies_.clear();
  for (auto& reply : replies)
    if (reply) reply(error);
}

}  // namespace cubrand
