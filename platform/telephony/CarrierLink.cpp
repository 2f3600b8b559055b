#include "platform/telephony/CarrierLink.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/base/UserDefaults.h"
#include "platform/log/Log.h"
#include "platform/telephony/CTCellularPlanManager.h"
#include "platform/telephony/TUCallService.h"

namespace platform::telephony {

std::shared_ptr<CarrierLink> CarrierLink::connect(Options options, std::shared_ptr<dispatch::Queue> queue, LineHandler onLine,
                                                  ClosedHandler onClosed) {
  (void)UserDefaults::shared().synchronize(kCTSettingsDomain);
  const std::string address = UserDefaults::shared().copyAppValue(kTUNetworkAddressKey, kCTSettingsDomain).stringValue();
  const auto colon = address.rfind(':');
  if (address.empty() || colon == std::string::npos) return nullptr;
  sockaddr_in where{};
  where.sin_family = AF_INET;
  const std::string host = address.substr(0, colon), port = address.substr(colon + 1);
  if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) return nullptr;
  where.sin_port = htons(static_cast<std::uint16_t>(std::stoi(port)));
  // The network is on loopback only: a setting naming another host is not followed.
  if (::inet_pton(AF_INET, host.c_str(), &where.sin_addr) != 1 || host.rfind("127.", 0) != 0) {
    if (options.log) options.log->error("The network address %{public}@ is not a loopback address", address);
    return nullptr;
  }
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0) {
    ::close(fd);
    return nullptr;
  }
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  std::shared_ptr<CarrierLink> link(new CarrierLink(std::move(options), fd));
  link->reader_ = std::thread([raw = link.get(), queue = std::move(queue), onLine = std::move(onLine),
                               onClosed = std::move(onClosed)]() mutable {
    raw->read(std::move(queue), std::move(onLine), std::move(onClosed));
  });
  return link;
}

CarrierLink::CarrierLink(Options options, int fd) : options_(std::move(options)), fd_(fd) {}

CarrierLink::~CarrierLink() { stop(); }

void CarrierLink::hangUp() {
  std::lock_guard guard(writeLock_);
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

void CarrierLink::stop() {
  stopping_ = true;
  {
    std::lock_guard guard(writeLock_);
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
  }
  if (reader_.joinable()) {
    if (reader_.get_id() == std::this_thread::get_id()) reader_.detach();
    else reader_.join();
  }
  std::lock_guard guard(writeLock_);
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool CarrierLink::send(const std::string& line) {
  std::lock_guard guard(writeLock_);
  if (fd_ < 0) return false;
  const std::string out = line + "\n";
  std::size_t sent = 0;
  while (sent < out.size()) {
    const ssize_t n = ::send(fd_, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

void CarrierLink::read(std::shared_ptr<dispatch::Queue> queue, LineHandler onLine, ClosedHandler onClosed) {
  int fd;
  {
    std::lock_guard guard(writeLock_);
    fd = fd_;
  }
  const auto handler = std::make_shared<LineHandler>(std::move(onLine));
  const std::size_t limit = options_.lineLimit;
  std::string buffer;
  bool skipping = false;
  char chunk[8192];
  while (!stopping_) {
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) break;
    buffer.append(chunk, static_cast<std::size_t>(n));
    std::size_t newline;
    while ((newline = buffer.find('\n')) != std::string::npos) {
      std::string line = buffer.substr(0, newline);
      buffer.erase(0, newline + 1);
      if (skipping) {
        skipping = false;
        continue;
      }
      if (line.size() > limit) {
        if (options_.log)
          options_.log->error("A line of the %{public}@ of %{public}zu bytes is over %{public}zu and dropped", options_.name,
                              line.size(), limit);
        continue;
      }
      queue->async([handler, line = std::move(line)] { (*handler)(line); });
    }
    if (buffer.size() > limit) {
      if (options_.log) options_.log->error("A line of the %{public}@ is over %{public}zu bytes and dropped", options_.name, limit);
      buffer.clear();
      skipping = true;
    }
  }
  queue->async([onClosed = std::move(onClosed), self = this] { onClosed(self); });
}

}  // namespace platform::telephony
