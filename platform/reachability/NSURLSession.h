// One-shot HTTP(S) requests for probing whether servers answer: a session makes data
// tasks, each task sends one request and reports its response or error once.
//
// Contract:
// - A task's completion runs exactly once, on the session's own serial queue (never the
//   main queue): with the response (its final URL after redirects, its status) and no
//   error, or with no response and an error of NSURLErrorDomain whose details carry the
//   failing URL under NSURLErrorFailingURLStringErrorKey.
// - A request that has not finished when its time-out passes ends with
//   NSURLErrorTimedOut; the time-out follows the dispatch clock, so tests move it with
//   the virtual clock. cancel() before the end ends it with NSURLErrorCancelled.
// - Requests ignore local caches: every task opens a fresh connection.
// - The device setting "ServerAnswers" (a dictionary from URL text to a boolean) of the
//   domain "com.orvek.Reachability" answers the URLs it lists without any request: true
//   as a response of status 200 for that URL, false as NSURLErrorNotConnectedToInternet.
//   Tests and the demo use it to make servers answer otherwise.
// - Redirects are followed to http(s) only, at most five.
// - A request may carry a method, headers (sent in their order, a name may repeat) and a
//   body; the response carries the body, at most kNSURLSessionBodyLimit bytes (a longer
//   one ends as NSURLErrorCannotConnectToHost). An https request with `extraAnchorsFile`
//   trusts the PEM anchors of that file besides the system's.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/Error.h"
#include "platform/base/Value.h"
#include "platform/dispatch/Queue.h"
#include "platform/reachability/URLTransport.h"

namespace platform::reachability {

inline constexpr const char* NSURLErrorDomain = "NSURLErrorDomain";
inline constexpr const char* NSURLErrorFailingURLStringErrorKey = "NSErrorFailingURLStringKey";
inline constexpr std::int64_t NSURLErrorCancelled = -999;
inline constexpr std::int64_t NSURLErrorBadURL = -1000;
inline constexpr std::int64_t NSURLErrorTimedOut = -1001;
inline constexpr std::int64_t NSURLErrorCannotConnectToHost = -1004;
inline constexpr std::int64_t NSURLErrorNotConnectedToInternet = -1009;
inline constexpr const char* kNSURLSessionAnswersKey = "ServerAnswers";
inline constexpr std::size_t kNSURLSessionBodyLimit = 8 * 1024 * 1024;

enum class NSURLRequestCachePolicy { UseProtocolCachePolicy, ReloadIgnoringLocalCacheData };

struct NSURLRequest {
  std::string url;
  NSURLRequestCachePolicy cachePolicy = NSURLRequestCachePolicy::UseProtocolCachePolicy;
  double timeoutInterval = 60;
  std::string httpMethod = "GET";
  std::vector<std::pair<std::string, std::string>> headers = {};
  Data body = {};
  std::string extraAnchorsFile = {};  // a file path; empty: the system's anchors only

  // The first value of the header (names without regard to case), or none.
  std::optional<std::string> valueForHTTPHeaderField(std::string_view name) const;
  // Appends a value (a second one of the same name is sent as well).
  void addValueForHTTPHeaderField(std::string value, std::string name);
  // Replaces every value of the name by this one.
  void setValueForHTTPHeaderField(std::string value, std::string name);
};

struct NSURLResponse {
  std::string url;  // the final URL, after redirects
  long statusCode = 0;
  Data body = {};
};

using NSURLSessionDataTaskCompletion =
    std::function<void(const std::optional<NSURLResponse>& response, const std::optional<Error>& error)>;

class NSURLSessionDataTask {
 public:
  ~NSURLSessionDataTask();
  // Starts the request; a second call does nothing.
  void resume();
  void cancel();
  const NSURLRequest& originalRequest() const;

  struct State;
  explicit NSURLSessionDataTask(std::shared_ptr<State> state) : state_(std::move(state)) {}

 private:
  std::shared_ptr<State> state_;
};

struct NSURLSessionConfiguration {
  static NSURLSessionConfiguration defaultSessionConfiguration() { return {}; }
  // What carries the exchanges; none: the system's, a connection per request. Tests give a
  // FakeURLTransport.
  std::shared_ptr<URLTransport> transport = {};
};

class NSURLSession {
 public:
  static std::shared_ptr<NSURLSession> sessionWithConfiguration(
      NSURLSessionConfiguration configuration = NSURLSessionConfiguration::defaultSessionConfiguration());
  std::shared_ptr<NSURLSessionDataTask> dataTaskWithRequest(NSURLRequest request, NSURLSessionDataTaskCompletion completion);
  const std::shared_ptr<dispatch::Queue>& delegateQueue() const { return queue_; }

  explicit NSURLSession(std::shared_ptr<dispatch::Queue> queue, std::shared_ptr<URLTransport> transport = {});

 private:
  std::shared_ptr<dispatch::Queue> queue_;
  std::shared_ptr<URLTransport> transport_;
};

}  // namespace platform::reachability
