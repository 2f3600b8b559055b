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
//                 Strings are a u16 length and the bytes. On the phone socket only, a
//                 phone process may set kFlagPayloadInFile: the payload length is given
//                 but no payload bytes follow (the body ends there); they are the first
//                 bytes of a memory file that travels beside the frame (SCM_RIGHTS).
//                 With kFlagPayloadAtOffset too, a u64 offset follows the length and the
//                 payload is the bytes at that offset of the connection's payload area:
//                 the memory file that came beside the latest frame that also set
//                 kFlagPayloadArea (only such a frame brings a descriptor then), so that
//                 one file serves every large payload of a connection.
//                 The peer socket never carries these flags.
//   Ack (2)       service, identifier (strings), i64 status (0 = delivered), description
//                 (string). Sent by whoever took a message in; the link service also
//                 uses it to report the fate of a send back to the phone process.
//   Hello (3), Control (4), Reply (5), Event (6)
//                 u32 request number, name (string), u32 length and a binary property
//                 list holding the body (a dictionary).
//   Stream (16)   u8 step, u32 request, stream name (string), then by step:
//                 Open: service, peer (strings), f64 client time-out; Joined: nothing (the
//                 joined socket travels beside the bytes as an SCM_RIGHTS descriptor);
//                 Failed: i64 code, description (string); Cancel: nothing.
//   Resource (17) u8 step, then by step:
//                 Begin: the header of a Message frame without its payload (flags to
//                 sub-service, as above), the sender's file name (string), u64 total
//                 length, u32 count of metadata pairs and each pair as a key (string), u32
//                 length and a binary property list of the value, then u8 1 when the bytes
//                 come on a socket of their own (its descriptor beside the frame), else 0
//                 (from a wrist device, 1 without a descriptor: it waits for Go);
//                 Chunk: identifier (string), u64 offset, then the bytes to the body's end;
//                 End: identifier, u64 total length; Abort: identifier, reason (strings);
//                 Go: identifier, u8 as in Begin (the link service is ready for the bytes:
//                 on the socket that comes with it, else as chunks).
//
// A frame of an unknown kind, or of a version other than kVersion, is an error. Every
// length is checked against what is left: a truncated or over-long field, trailing
// bytes, or a body above kMaxBodyLength gives an error, never a read out of bounds. The
// flags of a Message frame not named below are ignored, so frames without the later
// flags are byte for byte what they always were.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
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
// Files travel in chunks of this size; the whole file may be up to kMaxResourceLength.
inline constexpr std::size_t kResourceChunkLength = 1u << 20;
inline constexpr std::uint64_t kMaxResourceLength = std::uint64_t{2} << 30;
inline constexpr std::size_t kMaxMetadataPairs = 256;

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
  kFlagWantsClientAck = 1 << 5,
  kFlagSubService = 1 << 6,  // a sub-service string follows the queue-one identifier
  kFlagForceLocal = 1 << 7,
  kFlagBypassPrediction = 1 << 8,
  kFlagEncryptPayload = 1 << 9,
  kFlagAllowCloud = 1 << 10,
  // Phone socket only, phone process -> link service: no payload bytes follow the header;
  // they lie in a sealed memory file beside the frame (MessageFrame::payloadInFile).
  kFlagPayloadInFile = 1 << 11,
  // With kFlagPayloadInFile only: the payload lies at an offset of the connection's
  // payload area; with kFlagPayloadArea as well, the file beside the frame becomes that
  // area. Without kFlagPayloadInFile both are ignored, as unknown flags are.
  kFlagPayloadAtOffset = 1 << 12,
  kFlagPayloadArea = 1 << 13,
};

class Descriptor;

struct MessageFrame {
  std::string service;
  std::uint16_t type = 0;
  PayloadKind payloadKind = PayloadKind::Protobuf;
  bool isResponse = false;
  bool expectsResponse = false;
  bool fireAndForget = false;
  bool enforceRemoteTimeout = false;
  bool wantsClientAck = false;
  bool forceLocal = false;
  bool bypassPrediction = false;
  bool encryptPayload = false;
  bool allowCloud = false;
  std::int64_t priority = 0;
  ExpiryKind expiryKind = ExpiryKind::None;
  double expiry = 0.0;
  std::string identifier;
  // Phone process -> link service: the destination identifier. Link service -> phone
  // process: the sender's identifier. Unused on the peer socket.
  std::string peer;
  std::string inReplyTo;           // present exactly when isResponse
  std::string queueOneIdentifier;  // present exactly when non-empty
  std::string subService;          // present exactly when non-empty
  Data payload;
  // Instead of `payload`: the first payloadFileLength bytes of a memory file sealed
  // against shrinking (payloadFile). A phone process hands a large payload to the link
  // service this way, and the link service writes it to the device's socket from the
  // file's pages without copying it. Read into `payload` wherever else such a frame goes.
  bool payloadInFile = false;
  std::uint32_t payloadFileLength = 0;
  std::shared_ptr<Descriptor> payloadFile;
  // Where in payloadFile the payload starts. On the phone socket: set when the frame
  // named the connection's payload area (kFlagPayloadAtOffset), and whether it brought
  // that area (kFlagPayloadArea).
  std::uint64_t payloadFileOffset = 0;
  bool payloadInArea = false;
  bool bringsPayloadArea = false;

  std::size_t payloadLength() const { return payloadInFile ? payloadFileLength : payload.size(); }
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

// A descriptor that travels with a frame: in process the object itself, between
// processes as SCM_RIGHTS beside the frame's bytes. Closed when the last holder goes,
// unless released.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor();
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int fd() const { return fd_; }
  // Hands the descriptor over: the caller closes it.
  int release();

 private:
  int fd_;
};

enum class StreamStep : std::uint8_t { Open = 1, Joined = 2, Failed = 3, Cancel = 4 };

struct StreamFrame {
  StreamStep step = StreamStep::Open;
  std::uint32_t request = 0;
  std::string name;     // the stream name both ends opened
  std::string service;  // Open
  std::string peer;     // Open from a phone process: the destination
  double timeout = 0;   // Open: seconds the link waits for the other end
  std::int64_t code = 0;        // Failed
  std::string description;      // Failed
  std::shared_ptr<Descriptor> descriptor;  // Joined; not compared

  bool operator==(const StreamFrame& o) const {
    return step == o.step && request == o.request && name == o.name && service == o.service && peer == o.peer &&
           timeout == o.timeout && code == o.code && description == o.description;
  }
};

enum class ResourceStep : std::uint8_t { Begin = 1, Chunk = 2, End = 3, Abort = 4, Go = 5 };

struct ResourceFrame {
  ResourceStep step = ResourceStep::Begin;
  // Begin: the transfer's header (its payload unused); the other steps name the transfer
  // by `identifier` alone.
  MessageFrame header;
  std::string identifier;
  std::string name;        // Begin: the sender's name for the file; a label only
  std::uint64_t length = 0;  // Begin, End: the file's length
  std::uint64_t offset = 0;  // Chunk
  Dictionary metadata;       // Begin
  std::string reason;        // Abort
  // Chunk: the whole encoded frame (length prefix included) and where its bytes start,
  // so that a chunk moves on without being copied.
  Data encoded;
  std::size_t payloadOffset = 0;
  // Begin, Go: the file's bytes go on a socket of their own, joined by the link service
  // between sender and receiver (the descriptor travels beside the frame; not compared).
  bool viaSocket = false;
  std::shared_ptr<Descriptor> descriptor;

  const std::uint8_t* chunkBytes() const { return encoded.data() + payloadOffset; }
  std::size_t chunkLength() const { return encoded.size() - payloadOffset; }
  const std::string& transfer() const { return step == ResourceStep::Begin ? header.identifier : identifier; }
  bool operator==(const ResourceFrame& o) const;
};

using Frame = std::variant<MessageFrame, AckFrame, ControlFrame, StreamFrame, ResourceFrame>;

// A file name a receiver may show: not empty, at most 255 bytes, no "/" or NUL, and
// neither "." nor "..". A receiver never stores a file under it all the same.
bool isSafeResourceName(const std::string& name);

// A whole encoded Chunk frame with room for `length` bytes at the returned offset; the
// caller writes them there (reading a file straight into the frame).
Data makeChunkFrame(const std::string& identifier, std::uint64_t offset, std::size_t length,
                    std::size_t& payloadOffset);

// The whole frame, length prefix included. Fails only when a field is too long for its
// length field or the body cannot be written as a property list.
Result<Data> encodeFrame(const Frame& frame);
void appendMessageFrame(const MessageFrame& frame, Data& out);  // fields must fit (checked by callers)
// Everything of the frame up to its payload, the length prefix counting the payload too:
// these bytes and then the payload's are the frame appendMessageFrame makes. `reserve`
// is extra room to leave behind them.
void appendMessageHeader(const MessageFrame& frame, Data& out, std::size_t reserve = 0);
// The same for a payload of `payloadLength` bytes that lies apart from the frame (the
// frame's own payload is not looked at): left in its memory file when `payloadInFile`.
void appendMessageHeaderFor(const MessageFrame& frame, std::size_t payloadLength, bool payloadInFile, Data& out);
// Whether every field fits its length field.
bool messageFits(const MessageFrame& frame);
// The same header in the form that leaves the payload in its memory file (the flag set,
// the length prefix counting the header alone).
void appendMessageHeaderForFile(const MessageFrame& frame, Data& out);
// The same for a payload of `payloadLength` bytes at `offset` of the connection's payload
// area; `bringsArea` when the area's descriptor goes beside this frame.
void appendMessageHeaderForArea(const MessageFrame& frame, std::size_t payloadLength, std::uint64_t offset,
                                bool bringsArea, Data& out);
// Whether `fd` is a memory file of at least `length` bytes that cannot shrink: only then
// are its first `length` bytes handed on as a payload (no write can cut them short).
bool isSealedPayloadFile(int fd, std::size_t length);
// Whether `fd` is a memory file that cannot shrink; its size in `size`.
bool isSealedPayloadArea(int fd, std::uint64_t& size);
// Reads a frame's memory file into its payload (nothing to do for other frames); false
// when the file cannot be read whole.
bool loadPayloadFromFile(MessageFrame& frame);
// Memory files held as payloads in this process now, and the most it holds before it
// reads further ones into memory (each is a descriptor).
std::size_t payloadFilesHeld();
std::shared_ptr<Descriptor> adoptPayloadFile(int fd);  // counted by payloadFilesHeld()
inline constexpr std::size_t kMaxHeldPayloadFiles = 512;

// Buffers for the payloads of large messages, kept for the next message once one is
// done with: a fresh buffer costs page faults and a clearing pass on each message. A
// taken buffer holds `length` bytes of no particular value; a small one is simply made.
Data takePayloadBuffer(std::size_t length);
// A copy of `bytes` in a taken buffer.
Data copyPayload(const Data& bytes);
// Gives a payload buffer back (any Data; those of no use to the pool are freed).
void recyclePayloadBuffer(Data&& buffer);

// One body (without the length prefix); the whole buffer must be exactly one body.
Result<Frame> decodeBody(const std::uint8_t* bytes, std::size_t length);

// Cuts a byte stream into frame bodies. Feed what the socket gave; take frames until
// next() yields nothing. A body that does not decode is reported as an error and
// skipped: its length said where the next frame starts. A length above kMaxBodyLength
// is refused before anything is allocated for it; the stream is then unusable (failed())
// and the caller drops it.
class FrameReader {
 public:
  void append(const std::uint8_t* bytes, std::size_t length);
  // For a socket: room for up to `wanted()` bytes (never more) to read straight into the
  // buffer, then commit() with what was read. A large frame is read whole into a buffer
  // of its own and handed on without a copy; so is a large message's payload, into the
  // payload of the frame handed on.
  std::size_t wanted() const;
  std::uint8_t* prepare(std::size_t length);
  void commit(std::size_t length);
  // Nothing when no whole frame is buffered yet.
  std::optional<Result<Frame>> next();
  bool failed() const { return failed_; }

 private:
  std::optional<std::size_t> pendingLength() const;
  bool inPayload() const;
  void takePayloadOf(std::size_t length);
  Data buffer_;  // [offset_, end_) holds what is not yet taken; the rest is room
  std::size_t offset_ = 0;
  std::size_t end_ = 0;
  // A large message whose header is in: its payload is read into the frame itself, and
  // the frame is handed on once payloadFilled_ reaches the payload's length.
  std::optional<MessageFrame> message_;
  std::size_t payloadFilled_ = 0;
  bool preparedPayload_ = false;
  bool afterLarge_ = false;
  std::size_t committed_ = 0;
  bool failed_ = false;
};

}  // namespace platform::messaging::wire
