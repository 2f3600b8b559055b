#include "platform/reachability/NSURLSession.h"

#include <curl/curl.h>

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

std::int64_t codeFor(CURLcode code) {
  switch (code) {
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL: return NSURLErrorBadURL;
    case CURLE_OPERATION_TIMEDOUT: return NSURLErrorTimedOut;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return NSURLErrorNotConnectedToInternet;
    default: return NSURLErrorCannotConnectToHost;
  }
}

struct Body {
  Data bytes;
  bool tooLong = false;
};

std::size_t keepBody(char* data, std::size_t size, std::size_t count, void* context) {
  auto* body = static_cast<Body*>(context);
  const std::size_t length = size * count;
  if (body->bytes.size() + length > kNSURLSessionBodyLimit) {
    body->tooLong = true;
    return 0;
  }
  body->bytes.insert(body->bytes.end(), data, data + length);
  return length;
}

bool sameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

int keepGoing(void* flag, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<std::atomic<bool>*>(flag)->load() ? 1 : 0;
}

// One transfer on its own thread; what it learnt is handed to the session's queue.
void transfer(std::shared_ptr<NSURLSessionDataTask::State> state, bool initialised) {
  const std::string url = state->request.url;
  if (state->abandoned) return;  // ended before it began
  CURL* h = initialised ? curl_easy_init() : nullptr;
  if (!h) {
    state->queue->async([state, url] { state->finish(std::nullopt, urlError(NSURLErrorCannotConnectToHost, url, "cannot start a transfer")); });
    return;
  }
  char message[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // A request made over https stays on https: a redirect to plain http would carry its
  // headers (the paired watch's among them) and its answer unprotected.
  const bool secure = url.size() >= 8 && sameName(std::string_view(url).substr(0, 8), "https://");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // A request goes out in more than one write (the handshake's last flight, the head, the
  // body): none may wait for the server to acknowledge the one before.
  curl_easy_setopt(h, CURLOPT_TCP_NODELAY, 1L);
  if (state->request.cachePolicy == NSURLRequestCachePolicy::ReloadIgnoringLocalCacheData) {
    curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
  }
  // The time-out proper runs on the dispatch clock; this bound only keeps a transfer that
  // nobody waits for from running on for ever.
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>((state->request.timeoutInterval + 30) * 1000));
  Body body;
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, keepBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
  curl_slist* headers = nullptr;
  for (const auto& [name, value] : state->request.headers) {
    headers = curl_slist_append(headers, (name + ": " + value).c_str());
  }
  if (headers) curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  const std::string method = state->request.httpMethod.empty() ? std::string("GET") : state->request.httpMethod;
  if (method == "POST" || !state->request.body.empty()) {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(state->request.body.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, reinterpret_cast<const char*>(state->request.body.data()));
  }
  if (method != "GET" && method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  if (!state->request.extraAnchorsFile.empty()) {
    curl_easy_setopt(h, CURLOPT_CAINFO, state->request.extraAnchorsFile.c_str());
  }
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, keepGoing);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &state->abandoned);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, message);
  const CURLcode code = curl_easy_perform(h);
  long status = 0;
  char* effective = nullptr;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &effective);
  const std::string finalURL = effective ? effective : url;
  curl_easy_cleanup(h);
  curl_slist_free_all(headers);
  if (code == CURLE_ABORTED_BY_CALLBACK) return;  // the task ended already
  if (code == CURLE_WRITE_ERROR && body.tooLong) {
    state->queue->async([state, url] { state->finish(std::nullopt, urlError(NSURLErrorCannotConnectToHost, url, "the answer is too long")); });
    return;
  }
  if (code != CURLE_OK) {
    const std::string why = message[0] ? message : curl_easy_strerror(code);
    state->queue->async([state, url, code, why] { state->finish(std::nullopt, urlError(codeFor(code), url, why)); });
    return;
  }
  state->queue->async([state, finalURL, status, bytes = std::move(body.bytes)]() mutable {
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
  Transfers() : initialised_(curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK) {}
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

std::shared_ptr<NSURLSession> NSURLSession::sessionWithConfiguration(NSURLSessionConfiguration) {
  return std::make_shared<NSURLSession>(dispatch::Queue::serial("com.orvek.NSURLSession"));
}

std::shared_ptr<NSURLSessionDataTask> NSURLSession::dataTaskWithRequest(NSURLRequest request,
                                                                       NSURLSessionDataTaskCompletion completion) {
  auto state = std::make_shared<NSURLSessionDataTask::State>();
  state->request = std::move(request);
  state->completion = std::move(completion);
  state->queue = queue_;
  return std::make_shared<NSURLSessionDataTask>(std::move(state));
}

}  // namespace platform::reachability
