#include "platform/reachability/URLTransport.h"

#include <curl/curl.h>

#include <cctype>
#include <chrono>

namespace platform::reachability {

namespace {

bool sameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && sameText(text.substr(0, prefix.size()), prefix);
}

// "host:port" of a URL, user information left out, for telling whether a redirect leaves
// the server.
std::string authority(std::string_view url) {
  const auto scheme = url.find("://");
  if (scheme == std::string_view::npos) return {};
  std::string_view rest = url.substr(scheme + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const auto at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  std::string out;
  for (char c : rest) out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

struct Received {
  std::string body;
  std::size_t limit = 0;
  bool tooLong = false;
  bool discard = false;
  std::vector<std::string> headerLines;
  std::uint64_t expected = 0;
  const std::function<void(std::uint64_t, std::uint64_t)>* onBody = nullptr;
};

std::size_t keepBody(char* data, std::size_t size, std::size_t count, void* context) {
  auto* received = static_cast<Received*>(context);
  const std::size_t length = size * count;
  if (received->discard) return length;
  if (received->body.size() + length > received->limit) {
    received->tooLong = true;
    return 0;
  }
  received->body.append(data, length);
  if (*received->onBody) (*received->onBody)(received->body.size(), received->expected);
  return length;
}

std::size_t keepHeader(char* data, std::size_t size, std::size_t count, void* context) {
  auto* received = static_cast<Received*>(context);
  const std::size_t length = size * count;
  std::string line(data, length);
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  // An interim answer's headers (100 Continue) are not the answer's.
  if (startsWith(line, "HTTP/")) received->headerLines.clear();
  constexpr std::string_view kLength = "content-length:";
  if (startsWith(line, kLength)) {
    try {
      received->expected = std::stoull(line.substr(kLength.size()));
    } catch (...) {
      received->expected = 0;
    }
  }
  if (!line.empty()) received->headerLines.push_back(std::move(line));
  return length;
}

int keepGoing(void* flag, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* stop = static_cast<const URLTransferStop*>(flag);
  return *stop && (*stop)() ? 1 : 0;
}

CURLcode callPrepareTLS(CURL*, void* tlsContext, void* context) {
  const auto* prepare = static_cast<const std::function<int(void*)>*>(context);
  return (*prepare)(tlsContext) == 0 ? CURLE_OK : CURLE_SSL_CERTPROBLEM;
}

URLTransferFailure failureFor(CURLcode code) {
  switch (code) {
    case CURLE_OK: return URLTransferFailure::None;
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL: return URLTransferFailure::BadURL;
    case CURLE_OPERATION_TIMEDOUT: return URLTransferFailure::TimedOut;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return URLTransferFailure::CannotResolve;
    case CURLE_PEER_FAILED_VERIFICATION: return URLTransferFailure::Untrusted;
    case CURLE_ABORTED_BY_CALLBACK: return URLTransferFailure::Stopped;
    case CURLE_TOO_MANY_REDIRECTS: return URLTransferFailure::TooManyRedirects;
    default: return URLTransferFailure::CannotConnect;
  }
}

URLTransferResult exchangeOn(CURL* h, const URLTransferRequest& request, const URLTransferPolicy& policy,
                             const URLTransferStop& stop) {
  char message[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, policy.httpsOnly ? "https" : "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!policy.anchorsFile.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, policy.anchorsFile.c_str());
  if (policy.prepareTLS) {
    curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, callPrepareTLS);
    curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, &policy.prepareTLS);
  }
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // A request goes out in more than one write (the handshake's last flight, the head, the
  // body): none may wait for the server to acknowledge the one before.
  curl_easy_setopt(h, CURLOPT_TCP_NODELAY, 1L);
  if (policy.freshConnection) {
    curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
  }
  if (policy.connectTimeout > 0) curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(policy.connectTimeout * 1000));
  if (policy.transferTimeout > 0) curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(policy.transferTimeout * 1000));
  Received received;
  received.limit = policy.bodyLimit;
  received.discard = policy.discardBody;
  received.onBody = &request.onBody;
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, keepBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &received);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, keepHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &received);
  curl_slist* headers = nullptr;
  for (const auto& [name, value] : request.headers) headers = curl_slist_append(headers, (name + ": " + value).c_str());
  if (headers) curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  const std::string method = request.method.empty() ? std::string("GET") : request.method;
  if (request.body || (!request.methodAsGiven && method == "POST")) {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(request.body ? request.body->size() : 0));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body ? request.body->data() : "");
  }
  if (request.methodAsGiven || (method != "GET" && method != "POST")) {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, keepGoing);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &stop);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, message);
  const CURLcode code = curl_easy_perform(h);
  URLTransferResult result;
  char* effective = nullptr;
  char* redirect = nullptr;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &result.status);
  curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &effective);
  curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &redirect);
  result.url = effective ? effective : request.url;
  if (redirect) result.redirectURL = redirect;
  curl_slist_free_all(headers);
  // Nothing of this exchange's may stay behind in a kept handle.
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
  if (code == CURLE_WRITE_ERROR && received.tooLong) {
    result.failure = URLTransferFailure::TooLong;
    result.message = "the answer is too long";
  } else if (code != CURLE_OK) {
    result.failure = failureFor(code);
    result.message = message[0] ? message : curl_easy_strerror(code);
  }
  result.body = std::move(received.body);
  result.headerLines = std::move(received.headerLines);
  return result;
}

class SystemURLTransport : public URLTransport {
 public:
  explicit SystemURLTransport(bool keepConnection) : keep_(keepConnection) {}
  ~SystemURLTransport() override {
    if (handle_) curl_easy_cleanup(handle_);
  }
  URLTransferResult exchange(const URLTransferRequest& request, const URLTransferPolicy& policy,
                             const URLTransferStop& stop) override {
    if (!prepareSystemURLTransport()) return cannotStart();
    if (!keep_) {
      CURL* h = curl_easy_init();
      if (!h) return cannotStart();
      auto result = exchangeOn(h, request, policy, stop);
      curl_easy_cleanup(h);
      return result;
    }
    std::lock_guard lock(mutex_);
    if (!handle_) handle_ = curl_easy_init();
    if (!handle_) return cannotStart();
    curl_easy_reset(handle_);
    return exchangeOn(handle_, request, policy, stop);
  }

 private:
  static URLTransferResult cannotStart() {
    URLTransferResult result;
    result.failure = URLTransferFailure::CannotConnect;
    result.message = "cannot start a transfer";
    return result;
  }
  const bool keep_;
  std::mutex mutex_;
  CURL* handle_ = nullptr;
};

}  // namespace

std::string URLTransferResult::header(std::string_view name) const {
  std::string found;
  for (const auto& line : headerLines) {
    const auto colon = line.find(':');
    if (colon == std::string::npos || !sameText(std::string_view(line).substr(0, colon), name)) continue;
    std::string value = line.substr(colon + 1);
    found = value;
  }
  return found;
}

std::string escapeURLComponent(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

bool prepareSystemURLTransport() {
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ready;
}

std::shared_ptr<URLTransport> makeSystemURLTransport(bool keepConnection) {
  (void)prepareSystemURLTransport();
  return std::make_shared<SystemURLTransport>(keepConnection);
}

URLTransferResult performTransfer(URLTransport& transport, URLTransferRequest request, const URLTransferPolicy& policy,
                                  const URLTransferStop& stop) {
  using Clock = std::chrono::steady_clock;
  const auto started = Clock::now();
  // A request made over https stays on https: a redirect to plain http would carry its
  // headers and its answer unprotected.
  const bool secure = startsWith(request.url, "https://");
  URLTransferPolicy hop = policy;
  for (int redirects = 0;; ++redirects) {
    // The first exchange has the whole time; each redirect what is left of it.
    if (policy.transferTimeout > 0 && redirects > 0) {
      const double spent = std::chrono::duration<double>(Clock::now() - started).count();
      hop.transferTimeout = policy.transferTimeout - spent;
      if (hop.transferTimeout <= 0) {
        URLTransferResult late;
        late.failure = URLTransferFailure::TimedOut;
        late.message = "the transfer took too long";
        late.url = request.url;
        return late;
      }
    }
    URLTransferResult result = transport.exchange(request, hop, stop);
    if (!result.ok() || policy.maxRedirects <= 0 || result.redirectURL.empty() || result.status < 300 ||
        result.status > 399 || result.status == 304) {
      return result;
    }
    if (redirects >= policy.maxRedirects) {
      result.failure = URLTransferFailure::TooManyRedirects;
      result.message = "Maximum (" + std::to_string(policy.maxRedirects) + ") redirects followed";
      return result;
    }
    const std::string next = result.redirectURL;
    const bool nextSecure = startsWith(next, "https://");
    if (!nextSecure && ((policy.httpsOnly || secure) || !startsWith(next, "http://"))) {
      result.failure = URLTransferFailure::BadURL;
      result.message = "Protocol \"" + next.substr(0, next.find(':')) + "\" disabled";
      return result;
    }
    // What leaves for another server, or this one in another scheme, carries no
    // credentials meant for this one.
    if (authority(next) != authority(request.url) || nextSecure != startsWith(request.url, "https://")) {
      std::erase_if(request.headers, [](const auto& header) {
        return sameText(header.first, "Authorization") || sameText(header.first, "Cookie");
      });
    }
    // A 303, and a 301 or 302 to what was posted, is followed with a GET without the body;
    // a method given by name stays what it is.
    const bool custom = request.methodAsGiven || (request.method != "GET" && request.method != "POST");
    const bool posted = request.body || (!request.methodAsGiven && request.method == "POST");
    const bool toGet = result.status == 303 ? request.method != "HEAD"
                                            : (result.status == 301 || result.status == 302) && posted;
    if (toGet) {
      if (!custom) request.method = "GET";
      request.body.reset();
    }
    request.url = next;
  }
}

URLTransferResult FakeURLTransport::exchange(const URLTransferRequest& request, const URLTransferPolicy& policy,
                                             const URLTransferStop& stop) {
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
  }
  URLTransferResult result = handler_(request, policy, stop);
  if (result.url.empty()) result.url = request.url;
  return result;
}

std::vector<URLTransferRequest> FakeURLTransport::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

}  // namespace platform::reachability
