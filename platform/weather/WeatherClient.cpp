#include "platform/weather/WeatherClient.h"

#include <curl/curl.h>

#include <future>

#include "platform/base/Files.h"
#include "platform/dispatch/Clock.h"
#include "platform/base/UserDefaults.h"
#include "platform/weather/WeatherNames.h"

namespace platform::weather {

namespace {

constexpr std::size_t kMaxBody = 2 * 1024 * 1024;

Error failure(std::int64_t code, const std::string& why) { return Error::withDescription(kWeatherErrorDomain, code, why); }

std::string setting(const std::string& key) {
  auto& defaults = UserDefaults::shared();
  (void)defaults.synchronize(kWeatherServiceDomain);
  return defaults.copyAppValue(key, kWeatherServiceDomain).stringValue();
}

struct Body {
  std::string bytes;
  bool overflow = false;
};

std::size_t append(char* data, std::size_t size, std::size_t count, void* context) {
  auto* body = static_cast<Body*>(context);
  const std::size_t n = size * count;
  if (body->bytes.size() + n > kMaxBody) {
    body->overflow = true;
    return 0;
  }
  body->bytes.append(data, n);
  return n;
}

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

}  // namespace

std::string faultSetting(const std::string& kind, const char* what) { return setting(kind + what); }

WeatherClient& WeatherClient::shared() {
  static WeatherClient* client = new WeatherClient();  // outlives the queues that use it
  return *client;
}

WeatherClient::WeatherClient() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  worker_ = std::thread([this] { work(); });
  worker_.detach();
}

void WeatherClient::work() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(jobsMutex_);
      jobsChanged_.wait(lock, [this] { return !jobs_.empty(); });
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job();
  }
}

WeatherClient::~WeatherClient() {
  if (handle_) curl_easy_cleanup(static_cast<CURL*>(handle_));
}

std::size_t WeatherClient::requestsMade() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

Result<nlohmann::json> WeatherClient::perform(const std::string& url) {
  if (url.rfind("https://", 0) != 0) return failure(kWeatherErrorNetwork, "the weather server is not set up");
  {
    std::lock_guard lock(mutex_);
    ++requests_;
  }
  if (!handle_) handle_ = curl_easy_init();
  CURL* h = static_cast<CURL*>(handle_);
  if (!h) return failure(kWeatherErrorNetwork, "no transfer handle");
  curl_easy_reset(h);
  char message[CURL_ERROR_SIZE] = {0};
  Body body;
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  const std::string anchor = setting(kWeatherServerAnchorKey);
  const std::string anchorPath = anchor.empty() ? std::string() : files::devicePath(anchor).string();
  if (!anchorPath.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, anchorPath.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 10L);
  const double timeout = UserDefaults::shared().getAppDoubleValue("RequestTimeout", kWeatherServiceDomain);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>((timeout > 0 ? timeout : 15.0) * 1000));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, append);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, message);
  const CURLcode result = curl_easy_perform(h);
  if (body.overflow) return failure(kWeatherErrorBadAnswer, "the weather server's answer is too large");
  if (result != CURLE_OK) {
    return failure(kWeatherErrorNetwork,
                   std::string("the weather server cannot be reached: ") + (message[0] ? message : curl_easy_strerror(result)));
  }
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (status != 200) return failure(kWeatherErrorNetwork, "the weather server answered " + std::to_string(status));
  auto json = nlohmann::json::parse(body.bytes, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return failure(kWeatherErrorBadAnswer, "the weather server's answer is unreadable");
  return json;
}

Result<nlohmann::json> WeatherClient::getNow(const std::string& path, const std::map<std::string, std::string>& query) {
  const std::string url = urlFor(setting(kWeatherServerURLKey), path, query);
  std::promise<Result<nlohmann::json>> promise;
  auto answer = promise.get_future();
  {
    std::lock_guard lock(jobsMutex_);
    jobs_.push_back([&] { promise.set_value(perform(url)); });
  }
  jobsChanged_.notify_one();
  return answer.get();
}

void WeatherClient::get(const std::string& kind, const std::string& path, const std::map<std::string, std::string>& query,
                      Completion completion) {
  if (setting(kind + "Silent") == "1" || UserDefaults::shared().getAppBooleanValue(kind + "Silent", kWeatherServiceDomain)) {
    return;
  }
  const double delay = UserDefaults::shared().getAppDoubleValue(kind + "Delay", kWeatherServiceDomain);
  const std::string injected = setting(kind + "Error");
  ++inFlight_;
  // The delay counts from the request, so that the answer is due at one time on the
  // dispatch clock however long the transfer took.
  const std::int64_t asked = dispatch::nowNanoseconds();
  auto deliver = [this, completion, delay, asked](Result<nlohmann::json> result) {
    auto shared = std::make_shared<Result<nlohmann::json>>(std::move(result));
    auto main = dispatch::Queue::main();
    auto call = [this, completion, shared] {
      completion(std::move(*shared));
      --inFlight_;
    };
    const double left = delay - static_cast<double>(dispatch::nowNanoseconds() - asked) / 1e9;
    if (left > 0) main->after(left, call);
    else main->async(call);
  };
  if (!injected.empty()) {
    deliver(failure(kWeatherErrorNetwork, injected));
    return;
  }
  const std::string url = urlFor(setting(kWeatherServerURLKey), path, query);
  {
    std::lock_guard lock(jobsMutex_);
    jobs_.push_back([this, url, deliver] { deliver(perform(url)); });
  }
  jobsChanged_.notify_one();
}

}  // namespace platform::weather
