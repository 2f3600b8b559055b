// An HTTPS server on loopback for tests of the programs that fetch from or upload to a
// server: it serves files and routes, keeps every request with its headers, and answers
// an error, garbage, slowly or never when the test asks for it.
//
//   const auto certificate = TestCertificate::selfSigned("IP:127.0.0.1");
//   HttpsServer server(certificate);
//   server.serveFile("/docs/readme.html", file, "text/html");
//   server.setBehaviour(HttpsServer::Behaviour::Never, "/slow");
//   certificate.writeAnchor(anchorsPath);  // the client's extra trust anchors
//   ... the program fetches server.url("/docs/readme.html") ...
//   ASSERT_TRUE(server.waitForRequests(1, 30.0));
//
// Contract:
// - It listens on 127.0.0.1 at a port of its own (port()); each connection carries one
//   request and is served on a thread of its own, so a request held slowly or never does
//   not hold up the others. The destructor ends every connection and joins the threads.
// - What a request gets, first match: its path's behaviour, or the behaviour for all; for
//   Answer, the route or static answer of its path (without the query), then a file served
//   under a directory prefix, else the default status with an empty body. A file path that
//   climbs out of its directory ("..") answers 404.
// - Every request whose head arrived is recorded before it is answered, with its headers
//   in the order sent (names as sent; header() looks them up without regard to case).
//   A connection whose handshake failed (the client refused the certificate) is counted.
// - The certificate is self-signed and is its own trust anchor: a client that takes the
//   PEM of writeAnchor() as an extra anchor trusts the server, any other refuses it.
#pragma once

#include <signal.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/base/Result.h"

namespace platform::testing {

struct TestCertificate {
  std::string certificatePem;
  std::string privateKeyPem;
  // `subjectAltName` as OpenSSL writes it: "IP:127.0.0.1", "DNS:other.example". RSA keys
  // when `rsa`, else P-256. `certificatePolicies`, when not empty, the policy OIDs the
  // certificate asserts, comma-separated ("2.23.140.1.1").
  static TestCertificate selfSigned(const std::string& subjectAltName, bool rsa = false,
                                    const std::string& certificatePolicies = {});
  // Writes the certificate as a PEM trust anchor (making the folders on the way).
  Status writeAnchor(const std::filesystem::path& path) const;
};

class HttpsServer {
 public:
  using Headers = std::vector<std::pair<std::string, std::string>>;
  struct Request {
    std::string method;
    std::string path;   // without the query
    std::string query;  // after "?", empty when none
    Headers headers;
    std::string body;
    std::optional<std::string> header(std::string_view name) const;
  };
  struct Response {
    int status = 200;
    Headers headers;
    std::string body;
  };
  using Route = std::function<Response(const Request&)>;

  enum class Behaviour {
    Answer,   // as routed
    Garbage,  // bytes that are no HTTP answer, then the connection closes
    Slowly,   // the routed answer a few bytes at a time, slowPause() apart
    Never,    // nothing at all; the connection stays open until the client or the server ends it
  };

  // Requests that match nothing are answered `defaultStatus` with an empty body.
  explicit HttpsServer(const TestCertificate& certificate, int defaultStatus = 404);
  ~HttpsServer();
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  int port() const { return port_; }
  // "https://127.0.0.1:<port><path>"
  std::string url(const std::string& path) const;

  void route(const std::string& path, Route route);
  // A fixed answer: an error status, or a body.
  void answer(const std::string& path, int status, std::string body = {}, Headers headers = {});
  void serveFile(const std::string& path, std::filesystem::path file,
                 std::string contentType = "application/octet-stream");
  // Every file below `directory` at `prefix` + its relative path.
  void serveDirectory(const std::string& prefix, std::filesystem::path directory);
  // For one path, or for every path without one of its own when `path` is empty.
  void setBehaviour(Behaviour behaviour, const std::string& path = {});
  void setSlowPause(std::chrono::milliseconds pause);

  std::vector<Request> requests() const;
  // Waits until at least `count` requests were recorded; false after `seconds`.
  bool waitForRequests(std::size_t count, double seconds) const;
  // Connections whose handshake failed (the client refused the server).
  int failedHandshakes() const { return failedHandshakes_; }

 private:
  void serve();
  void handle(int fd);
  Response respond(const Request& request) const;
  Behaviour behaviourFor(const std::string& path) const;
  // Waits `pause` unless the server stops first; false when it stops.
  bool pauseUnlessStopping(std::chrono::milliseconds pause) const;

  void* context_ = nullptr;  // SSL_CTX
  int listener_ = -1;
  int stopPipe_[2] = {-1, -1};
  int port_ = 0;
  int defaultStatus_;
  std::atomic<int> failedHandshakes_{0};
  std::atomic<bool> stopping_{false};

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Request> requests_;
  std::map<std::string, Route> routes_;
  std::vector<std::pair<std::string, std::filesystem::path>> directories_;
  std::map<std::string, Behaviour> behaviours_;
  Behaviour behaviour_ = Behaviour::Answer;
  std::chrono::milliseconds slowPause_{50};
  struct Connection {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;  // set as the thread's last act
  };
  std::vector<Connection> connections_;
  std::thread thread_;
};

// For a loopback server run as a program of its own (the demo's web services).
// Blocks SIGTERM and SIGINT in the calling thread and the threads it starts afterwards, so
// that serveUntilEnded can wait for them: call it before the server starts.
sigset_t blockEndingSignals();
// Writes the server's certificate as the trust anchor at `anchor` (a device path) and points
// a client's settings at the server: `urlKey` = `url`, `anchorKey` = `anchor`, in `domain`.
Status configureClient(const TestCertificate& certificate, const std::string& url, const char* anchor,
                       std::string_view domain, std::string_view urlKey, std::string_view anchorKey);
// Prints "ready URL" and returns once one of the blocked ending signals comes.
void serveUntilEnded(const std::string& url, const sigset_t& ending);

}  // namespace platform::testing
