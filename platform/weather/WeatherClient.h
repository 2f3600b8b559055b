// The weather service's connection to its server: GETs of JSON over HTTPS with libcurl, to
// the server the setting WeatherServerURL names (only https), trusting the anchor the
// setting WeatherServerAnchor names besides the system's.
//
// Contract:
// - Requests run one at a time on the client's own thread over one kept handle (the
//   connection stays open between requests when the server allows); the answer comes to
//   the completion on the main queue, always exactly once, unless the setting
//   "<Kind>Silent" says it never comes.
// - A request fails with a clear error (kWeatherErrorNetwork, kWeatherErrorBadAnswer) for no
//   server setting, a transport failure or time-out (15 s), a status other than 200, a
//   body over 2 MiB, or a body that is no JSON object; the caller gets no partial data.
// - "<Kind>Error" fails the request without asking the server; "<Kind>Delay" holds its
//   answer that many seconds on the dispatch clock, from the request.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <thread>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/base/Result.h"
#include "platform/dispatch/Queue.h"

namespace platform::weather {

class WeatherClient {
 public:
  using Completion = std::function<void(Result<nlohmann::json>)>;
  static WeatherClient& shared();
  WeatherClient();
  ~WeatherClient();

  // `kind` names the operation for the fault settings ("City", "Location", "Search"); the query's
  // values are escaped here.
  void get(const std::string& kind, const std::string& path, const std::map<std::string, std::string>& query,
           Completion completion);
  // The same, at once on the calling thread (the benchmark's path), without fault settings.
  Result<nlohmann::json> getNow(const std::string& path, const std::map<std::string, std::string>& query);

  std::size_t requestsMade() const;
  // Requests whose completion has not run yet (silenced ones not counted).
  std::size_t inFlight() const { return inFlight_.load(); }

 private:
  Result<nlohmann::json> perform(const std::string& url);
  void work();
  // The transfers run on a thread of their own, outside the dispatch clock, so that a slow
  // server holds up nothing else.
  std::mutex jobsMutex_;
  std::condition_variable jobsChanged_;
  std::deque<std::function<void()>> jobs_;
  std::thread worker_;
  mutable std::mutex mutex_;
  void* handle_ = nullptr;  // CURL*, used on queue_ (or by getNow) only
  std::size_t requests_ = 0;
  std::atomic<std::size_t> inFlight_{0};
};

// The setting of a fault for an operation kind.
std::string faultSetting(const std::string& kind, const char* what);

}  // namespace platform::weather
