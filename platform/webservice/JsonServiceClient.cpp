#include "platform/webservice/JsonServiceClient.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <future>
#include <vector>

#include "platform/base/Files.h"
#include "platform/base/UserDefaults.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Queue.h"
#include "platform/reachability/URLTransport.h"
#include "platform/webservice/URLCache.h"

namespace platform::webservice {

namespace {

constexpr std::size_t kMaxBody = 2 * 1024 * 1024;

std::string escape(const std::string& text) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string urlFor(const std::string& base, const std::string& path, const std::map<std::string, std::string>& query) {
  std::string url = base;
  while (!url.empty() && url.back() == '/') url.pop_back();
  url += path;
  char separator = '?';
  for (const auto& [key, value] : query) {
    url += separator + escape(key) + "=" + escape(value);
    separator = '&';
  }
  return url;
}

// The clients alive, for the exit handler.
std::mutex& clientsMutex() {
  static auto* mutex = new std::mutex;
  return *mutex;
}

std::vector<JsonServiceClient*>& clients() {
  static auto* all = new std::vector<JsonServiceClient*>;
  return *all;
}

}  // namespace

Error JsonServiceClient::failure(std::int64_t code, const std::string& why) const {
  return Error::withDescription(settings_.errorDomain, code, why);
}

std::string JsonServiceClient::setting(const std::string& key) const {
  auto& defaults = UserDefaults::shared();
  (void)defaults.synchronize(settings_.defaultsDomain);
  return defaults.copyAppValue(key, settings_.defaultsDomain).stringValue();
}

std::string JsonServiceClient::faultSetting(const std::string& kind, const char* what) const { return setting(kind + what); }

JsonServiceClient::JsonServiceClient(JsonServiceSettings settings) : settings_(std::move(settings)) {
  static std::once_flag once;
  std::call_once(once, [] {
    // The TLS library registers its exit handler when the transfer layer is set up, and the objects the
    // transfers use are made here too: the handler registered after all of them runs before
    // theirs, so that no client's thread is still inside the TLS library or using them when
    // they are torn down.
    (void)reachability::prepareSystemURLTransport();
    (void)UserDefaults::shared();
    (void)dispatch::Queue::main();
    std::atexit(stopEveryClient);
  });
  {
    std::lock_guard lock(clientsMutex());
    clients().push_back(this);
  }
  transport_ = reachability::makeSystemURLTransport(/*keepConnection=*/true);
  worker_ = std::thread([this] { work(); });
}

void JsonServiceClient::work() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(jobsMutex_);
      jobsChanged_.wait(lock, [this] { return !jobs_.empty() || stopping_; });
      // Once stopping, what is queued still gets its answer (a failure, without the server).
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job();
  }
}

void JsonServiceClient::stop() {
  {
    std::lock_guard lock(jobsMutex_);
    if (stopping_.exchange(true)) return;
  }
  jobsChanged_.notify_all();
  // exit() called from a job itself cannot wait for its own thread.
  if (worker_.joinable() && worker_.get_id() != std::this_thread::get_id()) {
    worker_.join();
    transport_.reset();
  } else if (worker_.joinable()) {
    worker_.detach();
  }
}

void JsonServiceClient::stopEveryClient() {
  // Held throughout, so that a client's destructor elsewhere waits until it is stopped.
  std::lock_guard lock(clientsMutex());
  for (auto* client : clients()) client->stop();
}

JsonServiceClient::~JsonServiceClient() {
  {
    std::lock_guard lock(clientsMutex());
    auto& all = clients();
    all.erase(std::remove(all.begin(), all.end(), this), all.end());
  }
  stop();
}

std::size_t JsonServiceClient::requestsMade() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

Result<nlohmann::json> JsonServiceClient::perform(const std::string& url, const std::atomic<bool>* cancelled) {
  if (cancelled && *cancelled) return failure(settings_.networkErrorCode, "the request was cancelled");
  if (stopping_) return failure(settings_.networkErrorCode, settings_.serverName + " is not asked: the process is ending");
  if (url.rfind("https://", 0) != 0) return failure(settings_.networkErrorCode, settings_.serverName + " is not set up");
  const auto cache = URLCache::sharedURLCache();
  if (auto kept = cache->cachedBody(url)) {
    auto json = nlohmann::json::parse(*kept, nullptr, false);
    if (!json.is_discarded() && json.is_object()) return json;
  }
  {
    std::lock_guard lock(mutex_);
    ++requests_;
  }
  if (!transport_) return failure(settings_.networkErrorCode, "no transfer handle");
  reachability::URLTransferPolicy policy;
  policy.httpsOnly = true;
  policy.maxRedirects = 0;
  const std::string anchor = setting(settings_.serverAnchorKey);
  policy.anchorsFile = anchor.empty() ? std::string() : files::devicePath(anchor).string();
  policy.connectTimeout = 10;
  const double timeout = UserDefaults::shared().getAppDoubleValue("RequestTimeout", settings_.defaultsDomain);
  policy.transferTimeout = timeout > 0 ? timeout : 15.0;
  policy.bodyLimit = kMaxBody;
  // The exit handler or a cancel cuts the transfer short (the transport asks at least about
  // once a second).
  const auto result = reachability::performTransfer(*transport_, {url}, policy,
                                                    [this, cancelled] { return stopping_.load() || (cancelled && cancelled->load()); });
  if (cancelled && *cancelled) return failure(settings_.networkErrorCode, "the request was cancelled");
  if (result.failure == reachability::URLTransferFailure::TooLong) {
    return failure(settings_.badAnswerErrorCode, settings_.serverName + "'s answer is too large");
  }
  if (!result.ok()) return failure(settings_.networkErrorCode, settings_.serverName + " cannot be reached: " + result.message);
  if (result.status != 200) return failure(settings_.networkErrorCode, settings_.serverName + " answered " + std::to_string(result.status));
  auto json = nlohmann::json::parse(result.body, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return failure(settings_.badAnswerErrorCode, settings_.serverName + "'s answer is unreadable");
  cache->storeBody(url, result.body, result.header("Cache-Control"));
  return json;
}

Result<nlohmann::json> JsonServiceClient::getNow(const std::string& path, const std::map<std::string, std::string>& query) {
  const std::string url = urlFor(setting(settings_.serverURLKey), path, query);
  std::promise<Result<nlohmann::json>> promise;
  auto answer = promise.get_future();
  {
    std::lock_guard lock(jobsMutex_);
    if (stopping_) return failure(settings_.networkErrorCode, settings_.serverName + " is not asked: the process is ending");
    jobs_.push_back([&] { promise.set_value(perform(url)); });
  }
  jobsChanged_.notify_one();
  return answer.get();
}

JsonServiceClient::RequestId JsonServiceClient::get(const std::string& kind, const std::string& path,
                                                   const std::map<std::string, std::string>& query, Completion completion) {
  if (setting(kind + "Silent") == "1" || UserDefaults::shared().getAppBooleanValue(kind + "Silent", settings_.defaultsDomain)) {
    return 0;
  }
  const double delay = UserDefaults::shared().getAppDoubleValue(kind + "Delay", settings_.defaultsDomain);
  const std::string injected = setting(kind + "Error");
  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  RequestId id = 0;
  {
    std::lock_guard lock(jobsMutex_);
    id = ++lastRequest_;
    open_[id] = cancelled;
  }
  ++inFlight_;
  // The delay counts from the request, so that the answer is due at one time on the
  // dispatch clock however long the transfer took.
  const std::int64_t asked = dispatch::nowNanoseconds();
  auto deliver = [this, completion, delay, asked, id, cancelled](Result<nlohmann::json> result) {
    auto shared = std::make_shared<Result<nlohmann::json>>(std::move(result));
    auto main = dispatch::Queue::main();
    auto call = [this, completion, shared, id, cancelled] {
      {
        std::lock_guard lock(jobsMutex_);
        open_.erase(id);
      }
      // Read after the request left open_: a cancel from now on finds nothing to take back.
      if (!*cancelled) completion(std::move(*shared));
      --inFlight_;
    };
    // What is left of the delay is reckoned on the main queue: read on the transfer's
    // thread, the clock could move on (a test advancing it) before the timer is set, which
    // would put the answer that much later than due.
    main->async([main, call, delay, asked, cancelled] {
      const double left = delay - static_cast<double>(dispatch::nowNanoseconds() - asked) / 1e9;
      if (left > 0 && !*cancelled) main->after(left, call);
      else call();
    });
  };
  if (!injected.empty()) {
    deliver(failure(settings_.networkErrorCode, injected));
    return id;
  }
  const std::string url = urlFor(setting(settings_.serverURLKey), path, query);
  {
    std::lock_guard lock(jobsMutex_);
    if (!stopping_) {
      jobs_.push_back([this, url, deliver, cancelled] { deliver(perform(url, cancelled.get())); });
      jobsChanged_.notify_one();
      return id;
    }
  }
  deliver(failure(settings_.networkErrorCode, settings_.serverName + " is not asked: the process is ending"));
  return id;
}

void JsonServiceClient::cancel(RequestId request) {
  std::lock_guard lock(jobsMutex_);
  if (auto it = open_.find(request); it != open_.end()) *it->second = true;
}

}  // namespace platform::webservice
