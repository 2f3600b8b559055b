#include "platform/reachability/NSURLSession.h"

#include <cctype>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/base/UserDefaults.h"
#include "platform/reachability/SCNetworkReachability.h"

namespace platform::reachability {

struct NSURLSessionDataTask::State {
  NSURLRequest request;
  NSURLSessionDataTaskCompletion completion;
  std::shared_ptr<dispatch::Queue> queue;
  std::shared_ptr<URLTransport> transport;
  std::mutex mutex;
  bool started = false;
  bool finished = false;
  // Read by the transfer: set once the task has ended another way, so the transfer stops.
  std::atomic<bool> abandoned{false};

  // Runs the completion on the session's queue unless the task has ended already.
  void finish(std::optional<NSURLResponse> response, std::optional<Error> error) {
    {
      std::lock_guard lock(mutex);
      if (finished) return;
      finished = true;
    }
    abandoned = true;
    auto done = std::move(completion);
    completion = nullptr;
    if (done) done(response, error);
  }
};

namespace {

Error urlError(std::int64_t code, const std::string& url, const std::string& why) {
  Dictionary details;
  details.set(NSURLErrorFailingURLStringErrorKey, Value(url));
  details.set("NSLocalizedDescription", Value(why));
  return Error(NSURLErrorDomain, code, std::move(details));
}

std::int64_t codeFor(URLTransferFailure failure) {
  switch (failure) {
    case URLTransferFailure::BadURL: return NSURLErrorBadURL;
    case URLTransferFailure::TimedOut: return NSURLErrorTimedOut;
    case URLTransferFailure::CannotResolve: return NSURLErrorNotConnectedToInternet;
    default: return NSURLErrorCannotConnectToHost;
  }
}

bool sameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// What every request of a session may do: five redirects, an https request kept on https,
// the request's own anchors.
URLTransferPolicy policyFor(const NSURLRequest& request) {
  URLTransferPolicy policy;
  policy.maxRedirects = 5;
  policy.anchorsFile = request.extraAnchorsFile;
  policy.bodyLimit = kNSURLSessionBodyLimit;
  policy.freshConnection = request.cachePolicy == NSURLRequestCachePolicy::ReloadIgnoringLocalCacheData;
  // The time-out proper runs on the dispatch clock; this bound only keeps a transfer that
  // nobody waits for from running on for ever.
  policy.transferTimeout = request.timeoutInterval + 30;
  return policy;
}

// One transfer on its own thread; what it learnt is handed to the session's queue.
void transfer(std::shared_ptr<NSURLSessionDataTask::State> state, bool initialised) {
  const std::string url = state->request.url;
  if (state->abandoned) return;  // ended before it began
  if (!initialised || !state->transport) {
    state->queue->async([state, url] { state->finish(std::nullopt, urlError(NSURLErrorCannotConnectToHost, url, "cannot start a transfer")); });
    return;
  }
  URLTransferRequest request{url, state->request.httpMethod, state->request.headers};
  if (!state->request.body.empty()) request.body.emplace(state->request.body.begin(), state->request.body.end());
  URLTransferResult result = performTransfer(*state->transport, std::move(request), policyFor(state->request),
                                             [state] { return state->abandoned.load(); });
  if (result.failure == URLTransferFailure::Stopped) return;  // the task ended already
  if (!result.ok()) {
    const std::int64_t code = codeFor(result.failure);
    const std::string why = result.message;
    state->queue->async([state, url, code, why] { state->finish(std::nullopt, urlError(code, url, why)); });
    return;
  }
  Data bytes(result.body.begin(), result.body.end());
  state->queue->async([state, finalURL = result.url, status = result.status, bytes = std::move(bytes)]() mutable {
    state->finish(NSURLResponse{finalURL, status, std::move(bytes)}, std::nullopt);
  });
}

// The transfers under way. Each runs on a thread of its own; a finished one is joined when
// the next starts, and whatever still runs when the process ends is told to stop and
// joined, so no transfer outlives the libraries it uses.
class Transfers {
 public:
  static Transfers& shared() {
    static Transfers transfers;
    return transfers;
  }
  // The libraries are set up before this object is complete, so the clean-up they
  // register at exit runs after this object's destructor has joined every transfer.
  Transfers() : initialised_(prepareSystemURLTransport()) {}
  void start(std::shared_ptr<NSURLSessionDataTask::State> state) {
    std::lock_guard lock(mutex_);
    reapLocked();
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread thread([state, done, initialised = initialised_] {
      transfer(state, initialised);
      *done = true;
    });
    running_.push_back({std::move(thread), std::move(state), std::move(done)});
  }
  ~Transfers() {
    std::vector<Entry> all;
    {
      std::lock_guard lock(mutex_);
      all = std::move(running_);
    }
    for (auto& entry : all) {
      entry.state->abandoned = true;
      if (entry.thread.joinable()) entry.thread.join();
    }
  }

 private:
  struct Entry {
    std::thread thread;
    std::shared_ptr<NSURLSessionDataTask::State> state;
    std::shared_ptr<std::atomic<bool>> done;
  };
  void reapLocked() {
    for (auto it = running_.begin(); it != running_.end();) {
      if (!*it->done) {
        ++it;
        continue;
      }
      it->thread.join();
      it = running_.erase(it);
    }
  }
  const bool initialised_;
  std::mutex mutex_;
  std::vector<Entry> running_;
};

}  // namespace

std::optional<std::string> NSURLRequest::valueForHTTPHeaderField(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (sameName(key, name)) return value;
  }
  return std::nullopt;
}

void NSURLRequest::addValueForHTTPHeaderField(std::string value, std::string name) {
  headers.emplace_back(std::move(name), std::move(value));
}

void NSURLRequest::setValueForHTTPHeaderField(std::string value, std::string name) {
  std::erase_if(headers, [&](const auto& header) { return sameName(header.first, name); });
  headers.emplace_back(std::move(name), std::move(value));
}

NSURLSessionDataTask::~NSURLSessionDataTask() = default;

const NSURLRequest& NSURLSessionDataTask::originalRequest() const { return state_->request; }

void NSURLSessionDataTask::resume() {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->started || state_->finished) return;
    state_->started = true;
  }
  auto state = state_;
  const std::string url = state->request.url;
  const Value answers = UserDefaults::shared().copyAppValue(kNSURLSessionAnswersKey, kSCReachabilitySettingsDomain);
  if (const Dictionary* listed = answers.asDictionary(); listed && listed->contains(url)) {
    const bool answered = listed->get(url).boolValue();
    state->queue->async([state, url, answered] {
      if (answered) state->finish(NSURLResponse{url, 200, {}}, std::nullopt);
      else state->finish(std::nullopt, urlError(NSURLErrorNotConnectedToInternet, url, "The settings say this server cannot be reached."));
    });
    return;
  }
  std::weak_ptr<State> weak = state;
  state->queue->after(state->request.timeoutInterval, [weak, url] {
    if (auto state = weak.lock()) state->finish(std::nullopt, urlError(NSURLErrorTimedOut, url, "The request timed out."));
  });
  Transfers::shared().start(std::move(state));
}

void NSURLSessionDataTask::cancel() {
  auto state = state_;
  const std::string url = state->request.url;
  state->abandoned = true;
  state->queue->async([state, url] { state->finish(std::nullopt, urlError(NSURLErrorCancelled, url, "cancelled")); });
}

NSURLSession::NSURLSession(std::shared_ptr<dispatch::Queue> queue, std::shared_ptr<URLTransport> transport)
    : queue_(std::move(queue)), transport_(transport ? std::move(transport) : makeSystemURLTransport()) {}

std::shared_ptr<NSURLSession> NSURLSession::sessionWithConfiguration(NSURLSessionConfiguration configuration) {
  return std::make_shared<NSURLSession>(dispatch::Queue::serial("com.orvek.NSURLSession"), std::move(configuration.transport));
}

std::shared_ptr<NSURLSessionDataTask> NSURLSession::dataTaskWithRequest(NSURLRequest request,
                                                                       NSURLSessionDataTaskCompletion completion) {
  auto state = std::make_shared<NSURLSessionDataTask::State>();
  state->request = std::move(request);
  state->completion = std::move(completion);
  state->queue = queue_;
  state->transport = transport_;
  return std::make_shared<NSURLSessionDataTask>(std::move(state));
}

}  // namespace platform::reachability
