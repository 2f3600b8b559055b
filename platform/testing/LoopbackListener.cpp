/*
 * Lets the system pick a free port by binding to port 0, then reads it back for url(). One thread
 * accepts and runs the handler in turn, so a slow handler delays the next connection.
 */
#include "platform/testing/LoopbackListener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform::testing {

LoopbackListener::LoopbackListener(Handler handler) : handler_(std::move(handler)) {
  fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // On failure no thread starts and port() stays 0.
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd_, 8) != 0) return;
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] {
    for (;;) {
      const int connection = ::accept(fd_, nullptr, nullptr);
      if (connection < 0) return;
      handler_(connection);
    }
  });
}

LoopbackListener::~LoopbackListener() { stop(); }

void LoopbackListener::stop() {
  if (fd_ >= 0) {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    fd_ = -1;
  }
  // The joinable check lets the destructor follow an explicit stop(). The handler must not call
  // stop(), as its thread would join itself.
  if (thread_.joinable()) thread_.join();
}

std::string LoopbackListener::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

}  // namespace platform::testing
