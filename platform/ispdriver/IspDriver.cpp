/*
 * Carries calls to a driver process over Unix stream sockets, as frames of a 32-bit length and a
 * body. On the client's side, a service is found by its socket file, a request body is built and
 * roundTrip() sends it and parses the one reply. The functions in wire do the reverse for the
 * driver and share the same framing and Reader. Frames carry no request number, so a reply belongs
 * to a request only by order: one reply must be read for each request before the next is sent.
 */
#include "platform/ispdriver/IspDriver.h"

#include <poll.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/base/Files.h"

namespace platform::ispdriver {

namespace {

// send() may take only part of the bytes, so the loop continues from where it stopped.
// MSG_NOSIGNAL turns a vanished peer into an error return; without it SIGPIPE would by default end
// the process.
bool writeAll(int fd, const std::uint8_t* bytes, std::size_t length) {
  while (length > 0) {
    const ssize_t n = ::send(fd, bytes, length, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    length -= static_cast<std::size_t>(n);
  }
  return true;
}

bool readAll(int fd, std::uint8_t* bytes, std::size_t length) {
  while (length > 0) {
    const ssize_t n = ::recv(fd, bytes, length, 0);
    if (n < 0 && errno == EINTR) continue;
    // Zero means the peer closed the stream. Ending in the middle of a field is a failure just
    // like an error.
    if (n <= 0) return false;
    bytes += n;
    length -= static_cast<std::size_t>(n);
  }
  return true;
}

void put32(Data& out, std::uint32_t value) {
  // Lowest byte first whatever the host's byte order: 0x01020304 goes out as 04 03 02 01.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}
void put64(Data& out, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Reads fields from a frame, failing (and staying failed) at the first field that runs past it.
class Reader {
 public:
  explicit Reader(const Data& data) : data_(data) {}
  bool ok() const { return ok_; }
  // Besides every read having succeeded, the frame must be used up, so extra bytes at its end make
  // it invalid.
  bool done() const { return ok_ && at_ == data_.size(); }
  // The readers answer zero or empty after a failure, so callers can read a whole message and
  // check once at the end.
  std::uint8_t u8() {
    if (!need(1)) return 0;
    return data_[at_++];
  }
  std::uint32_t u32() {
    if (!need(4)) return 0;
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(data_[at_ + i]) << (8 * i);
    at_ += 4;
    return v;
  }
  std::uint64_t u64() {
    if (!need(8)) return 0;
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= static_cast<std::uint64_t>(data_[at_ + i]) << (8 * i);
    at_ += 8;
    return v;
  }
  Data bytes(std::uint32_t count) {
    if (!need(count)) return {};
    Data out(data_.begin() + static_cast<std::ptrdiff_t>(at_), data_.begin() + static_cast<std::ptrdiff_t>(at_ + count));
    at_ += count;
    return out;
  }
  // A count of 8-byte items, refused when the frame cannot hold them.
  std::uint32_t count64() {
    const std::uint32_t n = u32();
    // Dividing the bytes left avoids a 32-bit product that could wrap: 0x20000000 * 8 would come
    // to 0 and pass. Answering 0 on failure also keeps the caller's loop from appending up to four
    // billion zeros from a short frame.
    if (ok_ && n > (data_.size() - at_) / 8) ok_ = false;
    return ok_ ? n : 0;
  }

 private:
  bool need(std::size_t n) {
    // at_ never passes the end of the data, so the subtraction cannot wrap, whereas at_ + n might
    // for a huge n.
    if (!ok_ || data_.size() - at_ < n) ok_ = false;
    return ok_;
  }
  // Borrowed, not copied: the frame must outlive its reader.
  const Data& data_;
  std::size_t at_ = 0;
  bool ok_ = true;
};

bool sendFrame(int fd, const Data& body) {
  // The limit counts the body alone, without the four length bytes, and receiveFrame() applies it
  // the same way.
  if (body.size() > kMaxFrame) return false;
  Data frame;
  frame.reserve(body.size() + 4);
  put32(frame, static_cast<std::uint32_t>(body.size()));
  frame.insert(frame.end(), body.begin(), body.end());
  return writeAll(fd, frame.data(), frame.size());
}

std::optional<Data> receiveFrame(int fd) {
  std::uint8_t header[4];
  if (!readAll(fd, header, 4)) return std::nullopt;
  const std::uint32_t length = static_cast<std::uint32_t>(header[0]) | static_cast<std::uint32_t>(header[1]) << 8 |
                               static_cast<std::uint32_t>(header[2]) << 16 | static_cast<std::uint32_t>(header[3]) << 24;
  // Checked before the buffer is made, so a peer's length field cannot ask for more than kMaxFrame
  // bytes of memory.
  if (length > kMaxFrame) return std::nullopt;
  Data body(length);
  if (length > 0 && !readAll(fd, body.data(), length)) return std::nullopt;
  return body;
}

int connectTo(const std::filesystem::path& socket) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = socket.string();
  // A path as long as sun_path is refused as well, because the terminating zero copied below needs
  // a byte of its own.
  if (path.size() >= sizeof(address.sun_path)) return -1;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Nothing means the exchange itself failed: sending, receiving or parsing. A driver that refuses
// still yields a result, with its status inside, and callers treat the two differently.
std::optional<CallResult> roundTrip(int fd, const Data& body) {
  if (!sendFrame(fd, body)) return std::nullopt;
  auto frame = receiveFrame(fd);
  if (!frame) return std::nullopt;
  Reader reader(*frame);
  CallResult result;
  result.status = reader.u32();
  const std::uint32_t n = reader.count64();
  for (std::uint32_t i = 0; i < n; ++i) result.scalars.push_back(reader.u64());
  const std::uint32_t m = reader.u32();
  result.structure = reader.bytes(m);
  if (!reader.done()) return std::nullopt;
  return result;
}

}  // namespace

std::filesystem::path servicePath(const std::string& className) {
  return files::devicePath(kServiceFolder) / (className + ".sock");
}

std::vector<Service> matchServices(const std::string& className) {
  std::vector<Service> services;
  std::error_code error;
  const auto socket = servicePath(className);
  // A class has one socket path, so the answer holds at most one service. A missing file is simply
  // no match, and finding the socket does not prove that a driver is listening on it.
  if (std::filesystem::is_socket(socket, error)) services.push_back(Service{className, socket});
  return services;
}

MatchingNotification::MatchingNotification(std::string className) : className_(std::move(className)) {
  const auto folder = servicePath(className_).parent_path();
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  // IN_CREATE reports a socket being bound in the folder, IN_MOVED_TO one renamed into it, and
  // IN_ATTRIB a change such as its permissions. Removals are not watched for.
  if (fd_ >= 0 && ::inotify_add_watch(fd_, folder.c_str(), IN_CREATE | IN_MOVED_TO | IN_ATTRIB) < 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

MatchingNotification::~MatchingNotification() {
  if (fd_ >= 0) ::close(fd_);
}

std::vector<Service> MatchingNotification::matched() {
  if (fd_ >= 0) {
    alignas(struct inotify_event) char events[4096];
    // Emptied before the folder is looked at. A socket that appears after this makes the
    // descriptor readable again, while draining last could swallow its event unseen. The
    // descriptor is non-blocking, so the loop ends once no events are left.
    while (::read(fd_, events, sizeof(events)) > 0) {
    }
  }
  return matchServices(className_);
}

std::optional<Data> Service::property(const std::string& name, bool searchParents) const {
  // Each query uses a connection of its own, so it needs no open UserClient and does not disturb
  // one.
  const int fd = connectTo(socket);
  if (fd < 0) return std::nullopt;
  Data body;
  body.push_back(static_cast<std::uint8_t>(wire::Kind::Property));
  body.push_back(searchParents ? 1 : 0);
  put32(body, static_cast<std::uint32_t>(name.size()));
  body.insert(body.end(), name.begin(), name.end());
  auto reply = roundTrip(fd, body);
  ::close(fd);
  if (!reply || reply->status != kIOReturnSuccess) return std::nullopt;
  return reply->structure;
}

std::optional<Data> Service::entryProperty(const std::string& entry, const std::string& name) const {
  // The slash separates entry from property on the wire, so an entry that contained one would make
  // the name ambiguous.
  if (entry.empty() || entry.find('/') != std::string::npos) return std::nullopt;
  return property(entry + "/" + name, true);
}

UserClient::~UserClient() { close(); }

void UserClient::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::uint32_t UserClient::open(const Service& service, std::uint32_t type) {
  // A second open is refused here without reaching the driver, and the existing connection stays
  // as it was.
  if (fd_ >= 0) return kIOReturnExclusiveAccess;
  const int fd = connectTo(service.socket);
  if (fd < 0) return kIOReturnError;
  Data body;
  body.push_back(static_cast<std::uint8_t>(wire::Kind::Open));
  put32(body, type);
  auto reply = roundTrip(fd, body);
  if (!reply || reply->status != kIOReturnSuccess) {
    // A refused open keeps no connection to the driver behind it.
    ::close(fd);
    return reply ? reply->status : kIOReturnError;
  }
  // Kept only once the driver has accepted, so isOpen() is never true for a refused or half-made
  // connection.
  fd_ = fd;
  return kIOReturnSuccess;
}

CallResult UserClient::call(std::uint32_t selector, std::span<const std::uint64_t> scalars, const Data& input,
                            std::uint32_t scalarOutMax, std::uint32_t structOutMax) {
  // Its status starts as kIOReturnError, so returning it untouched reports failure with no output.
  CallResult failed;
  if (fd_ < 0) return failed;
  Data body;
  body.push_back(static_cast<std::uint8_t>(wire::Kind::Call));
  put32(body, selector);
  put32(body, static_cast<std::uint32_t>(scalars.size()));
  for (auto s : scalars) put64(body, s);
  put32(body, static_cast<std::uint32_t>(input.size()));
  body.insert(body.end(), input.begin(), input.end());
  put32(body, scalarOutMax);
  put32(body, structOutMax);
  auto reply = roundTrip(fd_, body);
  if (!reply) {
    // A driver that went away or spoke garbage leaves the stream unusable.
    close();
    return failed;
  }
  // The reply was read to its end, so the stream is still in step. Only this result is dropped,
  // and the client stays open for further calls.
  if (reply->scalars.size() > scalarOutMax || reply->structure.size() > structOutMax) return failed;
  return std::move(*reply);
}

namespace wire {

std::optional<Request> readRequest(int fd) {
  auto frame = receiveFrame(fd);
  if (!frame) return std::nullopt;
  Reader reader(*frame);
  Request request;
  // The byte may match no Kind; the default case below turns that into a refused request.
  request.kind = static_cast<Kind>(reader.u8());
  switch (request.kind) {
    case Kind::Open:
      request.type = reader.u32();
      break;
    case Kind::Call: {
      request.selector = reader.u32();
      const std::uint32_t n = reader.count64();
      for (std::uint32_t i = 0; i < n; ++i) request.scalars.push_back(reader.u64());
      // The length is read first and then checked against what is left of the frame before
      // anything is copied.
      request.input = reader.bytes(reader.u32());
      request.scalarOutMax = reader.u32();
      request.structOutMax = reader.u32();
      break;
    }
    case Kind::Property: {
      request.searchParents = reader.u8() != 0;
      Data name = reader.bytes(reader.u32());
      request.name.assign(name.begin(), name.end());
      break;
    }
    default:
      return std::nullopt;
  }
  // Catches both a field that ran short and bytes left over, so a caller never sees a partly
  // filled request.
  if (!reader.done()) return std::nullopt;
  return request;
}

bool writeReply(int fd, const CallResult& reply) {
  Data body;
  put32(body, reply.status);
  put32(body, static_cast<std::uint32_t>(reply.scalars.size()));
  for (auto s : reply.scalars) put64(body, s);
  put32(body, static_cast<std::uint32_t>(reply.structure.size()));
  body.insert(body.end(), reply.structure.begin(), reply.structure.end());
  return sendFrame(fd, body);
}

int listenOn(const std::filesystem::path& socket) {
  std::error_code error;
  std::filesystem::create_directories(socket.parent_path(), error);
  // bind() fails when the path already exists, and a socket file outlives the process that made
  // it. A missing file is no error here.
  std::filesystem::remove(socket, error);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = socket.string();
  if (path.size() >= sizeof(address.sun_path)) return -1;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 || ::listen(fd, 8) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace wire

}  // namespace platform::ispdriver
