// The one road to HTTP(S) servers: a transport makes one exchange (one request, one
// answer, no redirect followed), and performTransfer() lays the policy over it: which
// schemes, which anchors, how long, how many redirects. NSURLSession and every service
// that talks to a server go through performTransfer(); tests hand it a FakeURLTransport.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/Value.h"

namespace platform::reachability {

struct URLTransferPolicy {
  // Only https, for the request and every redirect; otherwise http and https, and a
  // request made over https is redirected to https only.
  bool httpsOnly = false;
  // Redirects followed at most; 0 makes a redirect answer the answer.
  int maxRedirects = 0;
  std::string anchorsFile;      // PEM anchors trusted besides the system's; empty: none
  double connectTimeout = 0;    // seconds; 0: the transport's own
  double transferTimeout = 0;   // seconds for the whole transfer, redirects included; 0: none
  std::size_t bodyLimit = 8 * 1024 * 1024;
  bool freshConnection = false;  // neither reuse a connection nor keep this one
  bool discardBody = false;      // the answer's body is read and dropped (no limit then)
  // Called with the TLS library's context before the handshake (the pinning of a caller
  // that checks more than the anchors); non-zero refuses the connection.
  std::function<int(void* tlsContext)> prepareTLS = {};
};

struct URLTransferRequest {
  std::string url;
  std::string method = "GET";
  std::vector<std::pair<std::string, std::string>> headers = {};
  // Sent when present (a POST without one sends an empty body).
  std::optional<std::string> body = {};
  // The method goes out as given even where a body would make it a POST, and is kept
  // through redirects; the body only when present.
  bool methodAsGiven = false;
  // Told after each piece of the answer's body of the bytes so far and the whole its
  // Content-Length announced (0 when unknown).
  std::function<void(std::uint64_t received, std::uint64_t expected)> onBody = {};
};

enum class URLTransferFailure {
  None,
  BadURL,            // malformed, or a scheme the policy does not allow
  TimedOut,
  CannotResolve,     // no name service answer for the host (or its proxy)
  Untrusted,         // the server's certificate is not trusted by the anchors
  TooLong,           // the answer is longer than the policy's limit
  TooManyRedirects,
  Stopped,           // the caller's stop flag cut it short
  CannotConnect,     // any other failure of the exchange
};

struct URLTransferResult {
  URLTransferFailure failure = URLTransferFailure::None;
  std::string message;  // what went wrong, for error texts
  std::string url;      // the final URL, after redirects
  long status = 0;
  std::string body;
  // The answer's header lines as received ("Name: value"), of the last exchange.
  std::vector<std::string> headerLines;
  // Where a redirect answer points (absolute), or empty.
  std::string redirectURL;

  bool ok() const { return failure == URLTransferFailure::None; }
  // The last value of a header of the final answer (names without regard to case), as
  // sent after the colon, or empty.
  std::string header(std::string_view name) const;
};

// Asked now and then during a transfer: true cuts it short. Empty: never.
using URLTransferStop = std::function<bool()>;

class URLTransport {
 public:
  virtual ~URLTransport() = default;
  // One exchange, following no redirect, cut short once `stop` says so.
  // The policy's redirect fields are performTransfer()'s business; the time-outs given
  // here are what is left of them.
  virtual URLTransferResult exchange(const URLTransferRequest& request, const URLTransferPolicy& policy,
                                     const URLTransferStop& stop) = 0;
};

// The transport over the system's HTTP library. With `keepConnection` one handle is kept
// for every exchange (one at a time), so the connection stays open between requests when
// the server allows; otherwise each exchange opens its own.
std::shared_ptr<URLTransport> makeSystemURLTransport(bool keepConnection = false);
// Sets the system's HTTP library up once (its exit handlers registered now, so that a
// caller's own exit handler registered after this runs before them); false if it failed.
bool prepareSystemURLTransport();

// The request, with the policy, over the transport; redirects followed by the policy (a
// 301, 302 or 303 answer to a POST is followed with a GET, without the body).
URLTransferResult performTransfer(URLTransport& transport, URLTransferRequest request, const URLTransferPolicy& policy,
                                  const URLTransferStop& stop = {});

// Text for a URL's query or path: every byte but letters, digits and "-._~" as %XX.
std::string escapeURLComponent(std::string_view text);

// A transport for tests: each exchange is answered by the handler, which sees the request
// and the policy as performTransfer() hands them down.
class FakeURLTransport : public URLTransport {
 public:
  using Handler = std::function<URLTransferResult(const URLTransferRequest&, const URLTransferPolicy&,
                                                  const URLTransferStop& stop)>;
  explicit FakeURLTransport(Handler handler) : handler_(std::move(handler)) {}
  URLTransferResult exchange(const URLTransferRequest& request, const URLTransferPolicy& policy,
                             const URLTransferStop& stop) override;
  std::vector<URLTransferRequest> requests() const;

 private:
  Handler handler_;
  mutable std::mutex mutex_;
  std::vector<URLTransferRequest> requests_;
};

}  // namespace platform::reachability
