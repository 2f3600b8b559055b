#include "platform/testing/HttpsServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstdio>
#include <openssl/x509v3.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/base/Error.h"
#include "platform/base/Files.h"
#include "platform/base/UserDefaults.h"

namespace platform::testing {

namespace {

std::string bioString(BIO* bio) {
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(length));
}

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(what);
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return std::string(text);
}

std::string reasonFor(int status) {
  switch (status) {
    case 200: return "OK";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Sample";
  }
}

std::string serialize(const HttpsServer::Response& response) {
  std::string out = "HTTP/1.1 " + std::to_string(response.status) + " " + reasonFor(response.status) + "\r\n";
  bool hasLength = false;
  for (const auto& [name, value] : response.headers) {
    out += name + ": " + value + "\r\n";
    hasLength = hasLength || lower(name) == "content-length";
  }
  if (!hasLength) out += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
  out += "Connection: close\r\n\r\n";
  return out + response.body;
}

std::optional<std::string> readWholeFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The request's head: "METHOD target HTTP/1.1", then header lines.
std::optional<HttpsServer::Request> parseHead(const std::string& head) {
  HttpsServer::Request request;
  std::istringstream lines(head);
  std::string line;
  if (!std::getline(lines, line)) return std::nullopt;
  const auto first = line.find(' ');
  const auto second = first == std::string::npos ? std::string::npos : line.find(' ', first + 1);
  if (second == std::string::npos) return std::nullopt;
  request.method = line.substr(0, first);
  std::string target = line.substr(first + 1, second - first - 1);
  if (auto q = target.find('?'); q != std::string::npos) {
    request.query = target.substr(q + 1);
    target.resize(q);
  }
  request.path = target;
  while (std::getline(lines, line)) {
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    request.headers.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
  }
  return request;
}

}  // namespace

TestCertificate TestCertificate::selfSigned(const std::string& subjectAltName, bool rsa,
                                            const std::string& certificatePolicies) {
  EVP_PKEY* key = rsa ? EVP_RSA_gen(2048) : EVP_EC_gen("P-256");
  check(key != nullptr, "key");
  X509* certificate = X509_new();
  X509_set_version(certificate, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(certificate), 4242);
  X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
  X509_gmtime_adj(X509_getm_notAfter(certificate), 86400);
  X509_set_pubkey(certificate, key);
  X509_NAME* name = X509_get_subject_name(certificate);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Sample Test Server"),
                             -1, -1, 0);
  X509_set_issuer_name(certificate, name);
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
  if (!certificatePolicies.empty()) {
    CERTIFICATEPOLICIES* policies = sk_POLICYINFO_new_null();
    std::stringstream list(certificatePolicies);
    for (std::string oid; std::getline(list, oid, ',');) {
      POLICYINFO* info = POLICYINFO_new();
      check(info != nullptr, "policy");
      ASN1_OBJECT_free(info->policyid);
      info->policyid = OBJ_txt2obj(oid.c_str(), 1);
      check(info->policyid != nullptr && sk_POLICYINFO_push(policies, info) > 0, "policy");
    }
    check(X509_add1_ext_i2d(certificate, NID_certificate_policies, policies, 0, X509V3_ADD_DEFAULT) == 1, "policies");
    CERTIFICATEPOLICIES_free(policies);
  }
  for (const auto& [extension, value] :
       {std::pair<int, std::string>{NID_subject_alt_name, subjectAltName},
        {NID_basic_constraints, "critical,CA:TRUE"},
        {NID_key_usage, "critical,digitalSignature,keyCertSign"}}) {
    X509_EXTENSION* made = X509V3_EXT_conf_nid(nullptr, &context, extension, value.c_str());
    check(made != nullptr, "extension");
    X509_add_ext(certificate, made, -1);
    X509_EXTENSION_free(made);
  }
  check(X509_sign(certificate, key, EVP_sha256()) > 0, "sign");

  TestCertificate out;
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, certificate);
  out.certificatePem = bioString(bio);
  BIO_free(bio);
  bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  out.privateKeyPem = bioString(bio);
  BIO_free(bio);
  X509_free(certificate);
  EVP_PKEY_free(key);
  return out;
}

Status TestCertificate::writeAnchor(const std::filesystem::path& path) const {
  std::error_code error;
  std::filesystem::create_directories(path.parent_path(), error);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << certificatePem;
  out.close();
  if (!out) return Error::withDescription("platform.testing", 1, "cannot write the anchor " + path.string());
  return ok();
}

std::optional<std::string> HttpsServer::Request::header(std::string_view name) const {
  const std::string wanted = lower(name);
  for (const auto& [key, value] : headers) {
    if (lower(key) == wanted) return value;
  }
  return std::nullopt;
}

HttpsServer::HttpsServer(const TestCertificate& certificate, int defaultStatus) : defaultStatus_(defaultStatus) {
  // A client that refuses the server closes the connection while the handshake still
  // writes to it; that must end the connection, not the test.
  ::signal(SIGPIPE, SIG_IGN);
  SSL_CTX* context = SSL_CTX_new(TLS_server_method());
  check(context != nullptr, "context");
  context_ = context;
  BIO* bio = BIO_new_mem_buf(certificate.certificatePem.data(), static_cast<int>(certificate.certificatePem.size()));
  X509* x509 = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  bio = BIO_new_mem_buf(certificate.privateKeyPem.data(), static_cast<int>(certificate.privateKeyPem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  check(SSL_CTX_use_certificate(context, x509) == 1 && SSL_CTX_use_PrivateKey(context, key) == 1, "identity");
  X509_free(x509);
  EVP_PKEY_free(key);

  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  check(listener_ >= 0, "socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  check(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0, "bind");
  check(::listen(listener_, 16) == 0, "listen");
  socklen_t length = sizeof address;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  check(::pipe2(stopPipe_, O_CLOEXEC) == 0, "pipe");
  thread_ = std::thread([this] { serve(); });
}

HttpsServer::~HttpsServer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  // Never read: it stays readable for every thread that polls it.
  const char stop = 1;
  [[maybe_unused]] auto written = ::write(stopPipe_[1], &stop, 1);
  thread_.join();
  std::vector<Connection> connections;
  {
    std::lock_guard lock(mutex_);
    connections.swap(connections_);
  }
  for (auto& connection : connections) connection.thread.join();
  ::close(listener_);
  ::close(stopPipe_[0]);
  ::close(stopPipe_[1]);
  SSL_CTX_free(static_cast<SSL_CTX*>(context_));
}

std::string HttpsServer::url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + path;
}

void HttpsServer::route(const std::string& path, Route route) {
  std::lock_guard lock(mutex_);
  routes_[path] = std::move(route);
}

void HttpsServer::answer(const std::string& path, int status, std::string body, Headers headers) {
  route(path, [response = Response{status, std::move(headers), std::move(body)}](const Request&) { return response; });
}

void HttpsServer::serveFile(const std::string& path, std::filesystem::path file, std::string contentType) {
  route(path, [file = std::move(file), contentType = std::move(contentType)](const Request&) {
    auto bytes = readWholeFile(file);
    if (!bytes) return Response{404, {}, {}};
    return Response{200, {{"Content-Type", contentType}}, std::move(*bytes)};
  });
}

void HttpsServer::serveDirectory(const std::string& prefix, std::filesystem::path directory) {
  std::lock_guard lock(mutex_);
  directories_.emplace_back(prefix, std::move(directory));
}

void HttpsServer::setBehaviour(Behaviour behaviour, const std::string& path) {
  std::lock_guard lock(mutex_);
  if (path.empty()) behaviour_ = behaviour;
  else behaviours_[path] = behaviour;
}

void HttpsServer::setSlowPause(std::chrono::milliseconds pause) {
  std::lock_guard lock(mutex_);
  slowPause_ = pause;
}

std::vector<HttpsServer::Request> HttpsServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

bool HttpsServer::waitForRequests(std::size_t count, double seconds) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return requests_.size() >= count; });
}

HttpsServer::Behaviour HttpsServer::behaviourFor(const std::string& path) const {
  std::lock_guard lock(mutex_);
  auto it = behaviours_.find(path);
  return it != behaviours_.end() ? it->second : behaviour_;
}

HttpsServer::Response HttpsServer::respond(const Request& request) const {
  Route route;
  std::optional<std::filesystem::path> file;
  {
    std::lock_guard lock(mutex_);
    if (auto it = routes_.find(request.path); it != routes_.end()) route = it->second;
    for (const auto& [prefix, directory] : directories_) {
      if (route || request.path.rfind(prefix, 0) != 0) continue;
      const std::filesystem::path relative = std::filesystem::path(request.path.substr(prefix.size())).relative_path();
      const bool climbs = std::any_of(relative.begin(), relative.end(), [](const auto& part) { return part == ".."; });
      if (climbs || relative.empty()) return Response{404, {}, {}};
      file = directory / relative;
      break;
    }
  }
  if (route) return route(request);
  if (file) {
    if (auto bytes = readWholeFile(*file)) return Response{200, {{"Content-Type", "application/octet-stream"}}, *bytes};
    return Response{404, {}, {}};
  }
  return Response{defaultStatus_, {}, {}};
}

bool HttpsServer::pauseUnlessStopping(std::chrono::milliseconds pause) const {
  std::unique_lock lock(mutex_);
  return !changed_.wait_for(lock, pause, [&] { return stopping_.load(); });
}

void HttpsServer::serve() {
  for (;;) {
    pollfd fds[2] = {{listener_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents != 0) return;
    if (fds[0].revents & POLLIN) {
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      // The handshake ends in two session tickets written one after the other, and an
      // answer follows them: with Nagle's algorithm the answer would wait for the client
      // to acknowledge the tickets, and a client that delays its acknowledgements holds
      // every request some 40 ms. Slow answers, too, must leave in the pieces written.
      const int on = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      std::lock_guard lock(mutex_);
      // A server that runs for long (the demo's) would otherwise keep every ended
      // connection's thread, and its stack, until it stops.
      std::erase_if(connections_, [](Connection& connection) {
        if (!*connection.done) return false;
        connection.thread.join();
        return true;
      });
      auto done = std::make_shared<std::atomic<bool>>(false);
      connections_.push_back({std::thread([this, fd, done] {
                                handle(fd);
                                *done = true;
                              }),
                              done});
    }
  }
}

void HttpsServer::handle(int fd) {
  // A client that stalls must not hang the test: reads give up after a while.
  timeval timeout{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  SSL* ssl = SSL_new(static_cast<SSL_CTX*>(context_));
  SSL_set_fd(ssl, fd);
  auto finish = [&] {
    SSL_shutdown(ssl);
    SSL_free(ssl);
    ::close(fd);
  };
  if (SSL_accept(ssl) != 1) {
    ++failedHandshakes_;
    ERR_clear_error();
    SSL_free(ssl);
    ::close(fd);
    return;
  }
  std::string received;
  std::optional<Request> request;
  std::size_t bodyStart = 0;
  std::size_t contentLength = 0;
  bool continued = false;
  char buffer[16384];
  for (;;) {
    if (request && received.size() >= bodyStart + contentLength) break;
    if (request && !continued && lower(request->header("Expect").value_or("")) == "100-continue") {
      // A client that waits for leave to send its body gets it at once.
      static const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
      SSL_write(ssl, kContinue, static_cast<int>(sizeof kContinue - 1));
      continued = true;
    }
    const int n = SSL_read(ssl, buffer, sizeof buffer);
    if (n <= 0) break;
    received.append(buffer, static_cast<std::size_t>(n));
    if (!request) {
      const auto headEnd = received.find("\r\n\r\n");
      if (headEnd == std::string::npos) continue;
      request = parseHead(received.substr(0, headEnd));
      if (!request) break;
      bodyStart = headEnd + 4;
      const auto length = request->header("Content-Length");
      contentLength = length ? std::strtoull(length->c_str(), nullptr, 10) : 0;
    }
  }
  if (!request) return finish();
  request->body = received.substr(bodyStart, contentLength);
  const Behaviour behaviour = behaviourFor(request->path);
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(*request);
  }
  changed_.notify_all();

  switch (behaviour) {
    case Behaviour::Answer: {
      const std::string reply = serialize(respond(*request));
      SSL_write(ssl, reply.data(), static_cast<int>(reply.size()));
      break;
    }
    case Behaviour::Garbage: {
      static const char kGarbage[] = "\x7f\x01NOT-HTTP \xfe\xff garbage\r\n\r\n\x00\x13";
      SSL_write(ssl, kGarbage, static_cast<int>(sizeof kGarbage - 1));
      break;
    }
    case Behaviour::Slowly: {
      const std::string reply = serialize(respond(*request));
      std::chrono::milliseconds pause;
      {
        std::lock_guard lock(mutex_);
        pause = slowPause_;
      }
      constexpr std::size_t kPiece = 16;
      for (std::size_t at = 0; at < reply.size(); at += kPiece) {
        const std::size_t size = std::min(kPiece, reply.size() - at);
        if (SSL_write(ssl, reply.data() + at, static_cast<int>(size)) <= 0) break;
        if (!pauseUnlessStopping(pause)) break;
      }
      break;
    }
    case Behaviour::Never: {
      // Held until the client gives up (its end closes) or the server stops.
      for (;;) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) continue;
        if (fds[1].revents != 0) break;
        if (fds[0].revents != 0 && SSL_read(ssl, buffer, sizeof buffer) <= 0) break;
      }
      break;
    }
  }
  finish();
}

sigset_t blockEndingSignals() {
  sigset_t ending;
  sigemptyset(&ending);
  sigaddset(&ending, SIGTERM);
  sigaddset(&ending, SIGINT);
  pthread_sigmask(SIG_BLOCK, &ending, nullptr);
  return ending;
}

Status configureClient(const TestCertificate& certificate, const std::string& url, const char* anchor,
                       std::string_view domain, std::string_view urlKey, std::string_view anchorKey) {
  if (auto written = certificate.writeAnchor(files::devicePath(anchor)); !written.ok()) return written;
  auto& defaults = UserDefaults::shared();
  if (auto set = defaults.setAppValue(urlKey, Value(url), domain); !set.ok()) return set;
  if (auto set = defaults.setAppValue(anchorKey, Value(anchor), domain); !set.ok()) return set;
  return defaults.synchronize(domain);
}

void serveUntilEnded(const std::string& url, const sigset_t& ending) {
  std::printf("ready %s\n", url.c_str());
  std::fflush(stdout);
  int signal = 0;
  sigwait(&ending, &signal);
}

}  // namespace platform::testing
