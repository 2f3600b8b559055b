// The wire form of everything that crosses a messaging socket: between a phone process
// and the link service (phone socket), and between the link service and the paired
// wrist device (peer socket). Both sockets use the same frames.
//
// A frame is a 4-byte little-endian body length followed by the body. The body starts
// with a version byte (kVersion) and a kind byte; the rest depends on the kind:
//
//   Message (1)   u16 flags, u8 payload kind, u16 message type, i64 priority,
//                 u8 expiry kind, f64 expiry, then the strings service, identifier,
//                 peer, and (only when their flag is set) in-reply-to and queue-one
//                 identifier, then u32 payload length and the payload bytes.
//                 Strings are a u16 length and the bytes.
//   Ack (2)       service, identifier (strings), i64 status (0 = delivered), description
//                 (string). Sent by whoever took a message in; the link service also
//                 uses it to report the fate of a send back to the phone process.
//   Hello (3), Control (4), Reply (5), Event (6)
//                 u32 request number, name (string), u32 length and a binary property
//                 list holding the body (a dictionary).
//   Stream (16), Resource (17)
//                 reserved for byte streams and file transfers; a reader reports them as
//                 Reserved frames so that a receiver can skip them.
//
// A frame of an unknown kind, or of a version other than kVersion, is an error. Every
// length is checked against what is left: a truncated or over-long field, trailing
// bytes, or a body above kMaxBodyLength gives an error, never a read out of bounds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "platform/base/Result.h"
#include "platform/base/Value.h"

namespace platform::messaging::wire {

inline constexpr std::uint8_t kVersion = 1;
// Large enough for a 16 MiB payload and its header.
inline constexpr std::size_t kMaxBodyLength = (16u << 20) + 4096;
inline constexpr std::size_t kMaxPayloadLength = 16u << 20;

inline constexpr const char* kErrorDomain = "platform.messaging.wire";
enum ErrorCode : std::int64_t { kErrorTruncated = 1, kErrorMalformed = 2, kErrorTooLarge = 3, kErrorVersion = 4 };

enum class FrameKind : std::uint8_t {
  Message = 1,
  Ack = 2,
  Hello = 3,
  Control = 4,
  Reply = 5,
  Event = 6,
  Stream = 16,
  Resource = 17,
};

enum class PayloadKind : std::uint8_t { Protobuf = 0, Data = 1, Message = 2 };

enum class ExpiryKind : std::uint8_t {
  None = 0,
  Relative = 1,  // seconds from when the receiver takes the frame in
  Absolute = 2,  // Unix time in seconds
};

// Bits of the Message flags word.
enum MessageFlag : std::uint16_t {
  kFlagResponse = 1 << 0,
  kFlagExpectsResponse = 1 << 1,
  kFlagFireAndForget = 1 << 2,
  kFlagQueueOne = 1 << 3,
  kFlagEnforceRemoteTimeout = 1 << 4,
};

struct MessageFrame {
  std::string service;
  std::uint16_t type = 0;
  PayloadKind payloadKind = PayloadKind::Protobuf;
  bool isResponse = false;
  bool expectsResponse = false;
  bool fireAndForget = false;
  bool enforceRemoteTimeout = false;
  std::int64_t priority = 0;
  ExpiryKind expiryKind = ExpiryKind::None;
  double expiry = 0.0;
  std::string identifier;
  // Phone process -> link service: the destination identifier. Link service -> phone
  // process: the sender's identifier. Unused on the peer socket.
  std::string peer;
  std::string inReplyTo;           // present exactly when isResponse
  std::string queueOneIdentifier;  // present exactly when non-empty
  Data payload;

  bool operator==(const MessageFrame&) const = default;
};

struct AckFrame {
  std::string service;
  std::string identifier;
  std::int64_t status = 0;
  std::string description;

  bool operator==(const AckFrame&) const = default;
};

struct ControlFrame {
  FrameKind kind = FrameKind::Control;  // Hello, Control, Reply or Event
  std::uint32_t request = 0;
  std::string name;
  Dictionary body;

  bool operator==(const ControlFrame&) const = default;
};

struct ReservedFrame {
  FrameKind kind = FrameKind::Stream;
  Data body;  // everything after the kind byte

  bool operator==(const ReservedFrame&) const = default;
};

using Frame = std::variant<MessageFrame, AckFrame, ControlFrame, ReservedFrame>;

// The whole frame, length prefix included. Fails only when a field is too long for its
// length field or the body cannot be written as a property list.
Result<Data> encodeFrame(const Frame& frame);
void appendMessageFrame(const MessageFrame& frame, Data& out);  // fields must fit (checked by callers)

// One body (without the length prefix); the whole buffer must be exactly one body.
Result<Frame> decodeBody(const std::uint8_t* bytes, std::size_t length);

// Cuts a byte stream into frame bodies. Feed what the socket gave; take frames until
// next() yields nothing. After an error the stream is unusable (the caller drops it).
class FrameReader {
 public:
  void append(const std::uint8_t* bytes, std::size_t length);
  // Nothing when no whole frame is buffered yet.
  std::optional<Result<Frame>> next();
  bool failed() const { return failed_; }

 private:
  Data buffer_;
  std::size_t offset_ = 0;
  bool failed_ = false;
};

}  // namespace platform::messaging::wire
