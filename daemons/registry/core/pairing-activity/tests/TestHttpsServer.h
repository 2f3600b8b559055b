// An HTTPS server on loopback for tests: answers every request with one status code and
// keeps what it received. Certificates are made by the test: TestCertificate makes a
// self-signed one (usable as its own trust anchor) for a host name or address.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quellind::testing {

struct TestCertificate {
  std::string certificatePem;
  std::string privateKeyPem;
  // `subjectAltName` as OpenSSL writes it: "IP:127.0.0.1", "DNS:other.example". RSA keys
  // when `rsa`, else P-256.
  static TestCertificate selfSigned(const std::string& subjectAltName, bool rsa = false);
};

class TestHttpsServer {
 public:
  struct Request {
    std::string method;
    std::string path;
    std::string body;
  };

  TestHttpsServer(const TestCertificate& certificate, int statusCode);
  ~TestHttpsServer();
  TestHttpsServer(const TestHttpsServer&) = delete;
  TestHttpsServer& operator=(const TestHttpsServer&) = delete;

  int port() const { return port_; }
  std::vector<Request> requests() const;
  // Connections whose handshake failed (the client refused the server).
  int failedHandshakes() const { return failedHandshakes_; }

 private:
  void serve();
  void handle(int fd);

  void* context_ = nullptr;  // SSL_CTX
  int listener_ = -1;
  int stopPipe_[2] = {-1, -1};
  int port_ = 0;
  int statusCode_;
  std::atomic<int> failedHandshakes_{0};
  mutable std::mutex mutex_;
  std::vector<Request> requests_;
  std::thread thread_;
};

}  // namespace quellind::testing
