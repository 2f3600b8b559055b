// Packets over one connected stream socket to the paired wrist device: dictionaries (binary
// property lists), raw data, pings and an orderly shutdown. The wrist device's app daemon
// speaks the same framing on the other end.
//
// Every packet is a 5-byte header (type: 1 byte; payload length: 4 bytes, little-endian,
// unaligned) followed by the payload:
//   1 dictionary   a binary property list, at most kBXLMaxPacketPayload bytes, one packet
//   2 data         raw bytes, at most kBXLMaxPacketPayload per packet; longer writes split
//   3 ping         no payload; skipped by the reader
//   4 shutdown     no payload; ends the read with code 4
//
// Contract:
// - Reading is event-driven: while resumed, each time the descriptor is readable the socket
//   reads one packet on its own queue and hands the handler the packet's value (Data for a
//   data packet, the parsed property list for a dictionary packet) or an error. Pings never
//   reach the handler. After invalidate() nothing more reaches it.
// - A payload length above what any sender may send (kBXLMaxPacketPayload) fails the read
//   with code 15 before anything is allocated, whatever the type: such a stream is not one
//   this framing produces and cannot be kept in step. A dictionary payload that is not a
//   binary property list fails with code 15.
// - Writes are synchronous on the caller's thread; the owner makes every write from one
//   serial queue, so packets never interleave.
// - invalidate() shuts the descriptor down, stops reading and closes it (through the
//   device connection that owns it, when there is one); a second call does nothing.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "platform/base/Result.h"
#include "platform/base/Value.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/Source.h"
#include "platform/messaging/RVXDeviceConnection.h"

namespace braxil {

inline constexpr std::uint32_t kBXLMaxPacketPayload = 524288;

enum class BXLPacketType : std::uint8_t { Dictionary = 1, Data = 2, Ping = 3, Shutdown = 4 };

// Blocking packet I/O on a descriptor, shared by the socket and the wrist device's side.
platform::Status BXLWriteBytes(int fd, const std::uint8_t* bytes, std::uint64_t length);
platform::Status BXLWriteDictionary(int fd, const platform::Dictionary& dictionary);
platform::Status BXLWritePing(int fd);
platform::Status BXLWriteShutdown(int fd);
platform::Result<platform::Value> BXLReadDataOrDictionary(int fd);

class BXLSocket : public std::enable_shared_from_this<BXLSocket> {
 public:
  using EventHandler = std::function<void(const std::optional<platform::Value>& object,
                                          const std::optional<platform::Error>& error)>;

  static std::shared_ptr<BXLSocket> initWithSocket(int fd, EventHandler handler);
  static std::shared_ptr<BXLSocket> initWithRVXDeviceConnection(
      std::shared_ptr<platform::messaging::RVXDeviceConnection> connection, EventHandler handler);
  ~BXLSocket();

  int socketFD() const { return fd_.load(); }
  bool readSourceIsRunning() const { return running_; }
  bool invalidated() const { return invalidated_.load(); }

  void resumeReadSource();
  void suspendReadSource();
  void invalidate();

  platform::Status writeBytes(const std::uint8_t* bytes, std::uint64_t length);
  platform::Status writeData(const platform::Data& data) { return writeBytes(data.data(), data.size()); }
  platform::Status writeDictionary(const platform::Dictionary& dictionary);
  platform::Status writePing();
  platform::Status writeShutdownMessage();

  struct Private {};
  BXLSocket(Private, int fd, std::shared_ptr<platform::messaging::RVXDeviceConnection> connection,
            EventHandler handler);

 private:
  void setUpReadSource();

  std::atomic<int> fd_;
  std::shared_ptr<platform::messaging::RVXDeviceConnection> connection_;
  EventHandler handler_;
  std::shared_ptr<platform::dispatch::Queue> queue_;
  std::shared_ptr<platform::dispatch::ReadSource> source_;
  bool running_ = false;
  std::atomic<bool> invalidated_{false};
};

}  // namespace braxil
