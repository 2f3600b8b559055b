/*
 * Frames, sends and receives packets on a stream socket, and ties reading to a dispatch source.
 * The free functions do blocking I/O on a bare descriptor, built on two loops that move an exact
 * number of bytes; BXLSocket's write methods pass its descriptor to them. Its read source handles
 * one packet per event on a serial queue that starts suspended, so the owner must call
 * resumeReadSource before the handler hears of a packet. invalidate ends traffic both ways, but
 * the close itself waits for the source's cancel handler.
 */
#include "daemons/app-install/Shared/BXLSocket.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstring>

#include "daemons/app-install/Shared/BXLError.h"
#include "platform/base/PropertyList.h"

namespace braxil {

using platform::Data;
using platform::Error;
using platform::Result;
using platform::Status;
using platform::Value;

namespace {

// send may accept only part of the buffer, so the loop advances by what was taken until n reaches
// 0. MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error here instead of a SIGPIPE,
// which by default ends the process.
Status writeExactly(int fd, const std::uint8_t* bytes, std::size_t n) {
  while (n > 0) {
    ssize_t sent = ::send(fd, bytes, n, MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      // Copied at once, since the calls that build the message may change errno.
      int saved = errno;
      return BXLCreateErrnoError(kBXLErrorSendFailed, saved, __func__, __LINE__,
                                 BXLFormat("Failed to send %zu bytes: %s", n, std::strerror(saved)));
    }
    if (sent == 0) {
      BXLLog().error("send sent 0 bytes!?");
      continue;
    }
    bytes += sent;
    n -= static_cast<std::size_t>(sent);
  }
  return platform::ok();
}

Status writeHeader(int fd, BXLPacketType type, std::uint32_t length) {
  // Shifting fixes the byte order whatever the host's: a data packet of 524288 bytes (0x00080000)
  // gets the header 02 00 00 08 00.
  std::uint8_t header[5] = {static_cast<std::uint8_t>(type), static_cast<std::uint8_t>(length),
                            static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length >> 16),
                            static_cast<std::uint8_t>(length >> 24)};
  return writeExactly(fd, header, sizeof header);
}

// With n of 0 this returns without calling recv, which empty payloads rely on: a zero-byte recv
// would return 0 and look like a closed stream. A close counts as an error even between packets,
// when all 5 header bytes are outstanding.
Status readExactly(int fd, std::uint8_t* into, std::size_t n) {
  while (n > 0) {
    ssize_t got = ::recv(fd, into, n, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      int saved = errno;
      return BXLCreateErrnoError(kBXLErrorReceiveFailed, saved, __func__, __LINE__,
                                 BXLFormat("recv returned an error when reading %zu bytes: %s", n,
                                           std::strerror(saved)));
    }
    if (got == 0) {
      return BXL_ERROR(kBXLErrorStreamClosed, BXLFormat("Socket closed with %zu bytes remaining to read", n));
    }
    into += got;
    n -= static_cast<std::size_t>(got);
  }
  return platform::ok();
}

bool isBinaryPropertyList(const Data& payload) {
  // The array also holds a terminating zero, so the comparison is limited to 8 bytes; the size
  // test comes first to keep memcmp inside a short payload.
  static const char kMagic[] = "bplist00";
  return payload.size() >= 8 && std::memcmp(payload.data(), kMagic, 8) == 0;
}

}  // namespace

// Splits at the packet limit: 1300000 bytes go out as 524288, 524288 and 251424, and the reader
// gets three separate values. A length of 0 sends no packet at all. On failure, earlier packets
// have already gone out.
Status BXLWriteBytes(int fd, const std::uint8_t* bytes, std::uint64_t length) {
  while (length > 0) {
    auto chunk = static_cast<std::uint32_t>(std::min<std::uint64_t>(length, kBXLMaxPacketPayload));
    if (Status header = writeHeader(fd, BXLPacketType::Data, chunk); !header) return header;
    if (Status body = writeExactly(fd, bytes, chunk); !body) return body;
    bytes += chunk;
    length -= chunk;
  }
  return platform::ok();
}

Status BXLWriteDictionary(int fd, const platform::Dictionary& dictionary) {
  auto encoded = platform::plist::encode(Value(dictionary), platform::plist::Format::Binary);
  if (!encoded) return encoded.error();
  // A dictionary must fit one packet, because the reader parses each payload by itself. Testing
  // before the header is written leaves the stream untouched when the dictionary is refused.
  if (encoded->size() > kBXLMaxPacketPayload) {
    return BXL_ERROR(kBXLErrorDictionaryTooBig,
                     BXLFormat("Dictionary was too big to send (was %lu bytes)", static_cast<unsigned long>(encoded->size())));
  }
  if (Status header = writeHeader(fd, BXLPacketType::Dictionary, static_cast<std::uint32_t>(encoded->size())); !header) {
    return header;
  }
  return writeExactly(fd, encoded->data(), encoded->size());
}

Status BXLWritePing(int fd) { return writeHeader(fd, BXLPacketType::Ping, 0); }
Status BXLWriteShutdown(int fd) { return writeHeader(fd, BXLPacketType::Shutdown, 0); }

Result<Value> BXLReadDataOrDictionary(int fd) {
  for (;;) {
    std::uint8_t header[5];
    if (Status read = readExactly(fd, header, sizeof header); !read) return read.error();
    std::uint8_t type = header[0];
    // Each byte is widened before its shift; a plain uint8_t would be promoted to signed int,
    // where a high byte of 0x80 or more does not fit after a shift by 24.
    std::uint32_t length = static_cast<std::uint32_t>(header[1]) | (static_cast<std::uint32_t>(header[2]) << 8) |
                           (static_cast<std::uint32_t>(header[3]) << 16) | (static_cast<std::uint32_t>(header[4]) << 24);
    if (type == static_cast<std::uint8_t>(BXLPacketType::Ping)) {
      if (length != 0) return BXL_ERROR(kBXLErrorMalformed, BXLFormat("Got ping packet with non-zero (%u) length", length));
      continue;
    }
    if (type == static_cast<std::uint8_t>(BXLPacketType::Shutdown)) {
      if (length == 0) return BXL_ERROR(kBXLErrorStreamClosed, "Got shutdown packet");
      return BXL_ERROR(kBXLErrorMalformed, BXLFormat("Got shutdown packet with non-zero (%u) length", length));
    }
    // Checked before anything is allocated: no sender of this framing sends more.
    if (length > kBXLMaxPacketPayload) {
      return BXL_ERROR(kBXLErrorMalformed, BXLFormat("Packet of type %u announces %u bytes, above the limit of %u", type,
                                                     length, kBXLMaxPacketPayload));
    }
    Data payload;
    try {
      payload.resize(length);
    } catch (const std::bad_alloc&) {
      return BXLCreateErrnoError(kBXLErrorGeneral, ENOMEM, __func__, __LINE__,
                                 BXLFormat("Could not allocate memory: %s", std::strerror(ENOMEM)));
    }
    // The payload is consumed before the type is judged, so after an unknown type or an unreadable
    // dictionary the stream still stands at the next header.
    if (Status read = readExactly(fd, payload.data(), payload.size()); !read) return read.error();
    if (type == static_cast<std::uint8_t>(BXLPacketType::Data)) return Value(std::move(payload));
    if (type == static_cast<std::uint8_t>(BXLPacketType::Dictionary)) {
      // Only the binary form is read: it is all a sender writes, and the text forms'
      // parsers are a far larger surface for what comes off the wire.
      if (!isBinaryPropertyList(payload)) {
        return BXL_ERROR(kBXLErrorMalformed, BXLFormat("Failed to deserialize dictionary from data: %s",
                                                       Value(payload).description().c_str()));
      }
      auto parsed = platform::plist::decode(payload);
      if (!parsed) {
        return BXL_ERROR(kBXLErrorMalformed,
                         BXLFormat("Failed to deserialize dictionary from data: %s", Value(payload).description().c_str()),
                         parsed.error());
      }
      return std::move(parsed).value();
    }
    return BXL_ERROR(kBXLErrorUnexpectedType, BXLFormat("Got unknown message type %hhu (length %u)", type, length));
  }
}

std::shared_ptr<BXLSocket> BXLSocket::initWithSocket(int fd, EventHandler handler) {
  auto socket = std::make_shared<BXLSocket>(Private{}, fd, nullptr, std::move(handler));
  // Done after make_shared because setUpReadSource needs weak_from_this, which yields an empty
  // pointer while the constructor runs.
  socket->setUpReadSource();
  return socket;
}

std::shared_ptr<BXLSocket> BXLSocket::initWithRVXDeviceConnection(
    std::shared_ptr<platform::messaging::RVXDeviceConnection> connection, EventHandler handler) {
  // Fetched before the connection is moved from on the next line.
  int fd = connection->socket();
  auto socket = std::make_shared<BXLSocket>(Private{}, fd, std::move(connection), std::move(handler));
  socket->setUpReadSource();
  return socket;
}

BXLSocket::BXLSocket(Private, int fd, std::shared_ptr<platform::messaging::RVXDeviceConnection> connection,
                     EventHandler handler)
    : fd_(fd), connection_(std::move(connection)), handler_(std::move(handler)),
      queue_(platform::dispatch::Queue::serial("com.orvek.Braxil.SocketReadQ")) {}

BXLSocket::~BXLSocket() { invalidate(); }

void BXLSocket::setUpReadSource() {
  // Suspended until the owner resumes reading: events wait on the suspended queue.
  queue_->suspend();
  source_ = platform::dispatch::ReadSource::create(fd_.load(), queue_);
  // A weak reference, as the socket owns the source and a strong one in its handler would keep
  // both alive for good.
  std::weak_ptr<BXLSocket> weak = weak_from_this();
  int fd = fd_.load();
  source_->setEventHandler([weak, fd] {
    auto self = weak.lock();
    if (!self || self->invalidated_) return;
    auto object = BXLReadDataOrDictionary(fd);
    // Checked again because invalidate may run during the read, and its shutdown makes a blocked
    // recv return; that outcome must not reach the handler.
    if (self->invalidated_) return;
    if (object) {
      self->handler_(std::move(object).value(), std::nullopt);
    } else {
      self->handler_(std::nullopt, object.error());
    }
  });
  // The cancel handler holds its own reference to the connection and a copy of the descriptor, so
  // it can close them after the BXLSocket is gone.
  auto connection = connection_;
  source_->setCancelHandler([connection, fd] {
    if (connection) {
      connection->close();
    } else {
      ::close(fd);
    }
  });
  source_->start();
}

// running_ mirrors the queue's suspension, so resumes and suspends must alternate; the asserts
// check this in debug builds.
void BXLSocket::resumeReadSource() {
  assert(!running_);
  running_ = true;
  queue_->resume();
}

void BXLSocket::suspendReadSource() {
  assert(running_);
  running_ = false;
  queue_->suspend();
}

void BXLSocket::invalidate() {
  // The flag is set before the shutdown, so a read woken by it finds the socket invalidated. The
  // exchange lets one caller through, and the destructor's call does nothing after an explicit
  // one.
  if (invalidated_.exchange(true)) return;
  int fd = fd_.load();
  if (fd >= 0 && ::shutdown(fd, SHUT_RDWR) != 0) {
    BXLLog().error("shutdown on socket %d returned %s", fd, std::strerror(errno));
  }
  // A suspended queue would never run the cancellation.
  if (!running_) {
    running_ = true;
    queue_->resume();
  }
  if (source_) source_->cancel();
  source_.reset();
  // Later writes pass -1, so send fails with EBADF instead of reaching an unrelated file that was
  // given the same number.
  fd_ = -1;
}

Status BXLSocket::writeBytes(const std::uint8_t* bytes, std::uint64_t length) {
  return BXLWriteBytes(fd_.load(), bytes, length);
}
Status BXLSocket::writeDictionary(const platform::Dictionary& dictionary) {
  return BXLWriteDictionary(fd_.load(), dictionary);
}
Status BXLSocket::writePing() { return BXLWritePing(fd_.load()); }
Status BXLSocket::writeShutdownMessage() { return BXLWriteShutdown(fd_.load()); }

}  // namespace braxil
