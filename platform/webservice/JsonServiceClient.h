// A service's connection to its loopback server: GETs of JSON over HTTPS, to
// the server a setting of the service's defaults domain names (only https), trusting the
// anchor another setting names besides the system's. The stocks and weather data services
// each keep one.
//
// Contract:
// - Requests run one at a time on the client's own thread over one kept handle (the
//   connection stays open between requests when the server allows); the answer comes to
//   the completion on the main queue, always exactly once, unless the setting
//   "<Kind>Silent" says it never comes.
// - The process may end while a transfer is on its way: before the TLS library's own exit
//   handlers run, the client's transfer is cut short, its thread ends and its handle is
//   closed; a request made after that fails at once without asking the server.
// - A request fails with a clear error (the service's network or bad-answer code) for no
//   server setting, a transport failure or time-out (15 s, or the setting "RequestTimeout"),
//   a status other than 200, a body over 2 MiB, or a body that is no JSON object; the
//   caller gets no partial data.
// - "<Kind>Error" fails the request without asking the server; "<Kind>Delay" holds its
//   answer that many seconds on the dispatch clock, from the request.
// - cancel() takes a request back: its completion never runs, a request still queued does
//   not ask the server, and a transfer on its way is cut short, so that the requests
//   behind it are not held up until its time-out.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/base/Result.h"

namespace platform::reachability {
class URLTransport;
}

namespace platform::webservice {

struct JsonServiceSettings {
  std::string defaultsDomain;  // the server, its anchor, the time-out and the fault settings
  std::string serverURLKey;
  std::string serverAnchorKey;
  std::string serverName;      // in error texts: "the quote server"
  std::string errorDomain;
  std::int64_t networkErrorCode = 0;
  std::int64_t badAnswerErrorCode = 0;
};

class JsonServiceClient {
 public:
  using Completion = std::function<void(Result<nlohmann::json>)>;
  // Names one request for cancel(); 0 names none (a silenced request).
  using RequestId = std::uint64_t;
  explicit JsonServiceClient(JsonServiceSettings settings);
  ~JsonServiceClient();
  JsonServiceClient(const JsonServiceClient&) = delete;
  JsonServiceClient& operator=(const JsonServiceClient&) = delete;

  // `kind` names the operation for the fault settings ("Quote", "City", ...); the query's
  // values are escaped here.
  RequestId get(const std::string& kind, const std::string& path, const std::map<std::string, std::string>& query,
                Completion completion);
  // Any thread; a request already answered, or 0, is left alone.
  void cancel(RequestId request);
  // The same, at once on the calling thread (the benchmarks' path), without fault settings.
  Result<nlohmann::json> getNow(const std::string& path, const std::map<std::string, std::string>& query);

  std::size_t requestsMade() const;
  // Requests whose completion has not run yet (silenced ones not counted).
  std::size_t inFlight() const { return inFlight_.load(); }
  // The setting of a fault for an operation kind ("<kind><what>").
  std::string faultSetting(const std::string& kind, const char* what) const;

 private:
  std::string setting(const std::string& key) const;
  Error failure(std::int64_t code, const std::string& why) const;
  // `cancelled`, when given, cuts the transfer short once it holds.
  Result<nlohmann::json> perform(const std::string& url, const std::atomic<bool>* cancelled = nullptr);
  void work();
  // Cuts the transfer on its way short, lets the thread finish its queue without asking the
  // server and waits for it. From the exit handler and the destructor.
  void stop();
  static void stopEveryClient();
  const JsonServiceSettings settings_;
  // The transfers run on a thread of their own, outside the dispatch clock, so that a slow
  // server holds up nothing else.
  std::mutex jobsMutex_;
  std::condition_variable jobsChanged_;
  std::deque<std::function<void()>> jobs_;
  std::thread worker_;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  // One kept connection, used by the worker only.
  std::shared_ptr<reachability::URLTransport> transport_;
  std::size_t requests_ = 0;
  std::atomic<std::size_t> inFlight_{0};
  // The requests not answered yet, each with its cancelled flag (under jobsMutex_); the
  // flag is also read by the progress check of the request's transfer.
  RequestId lastRequest_ = 0;
  std::map<RequestId, std::shared_ptr<std::atomic<bool>>> open_;
};

}  // namespace platform::webservice
