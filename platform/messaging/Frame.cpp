/*
 * Turns message, ack, control, stream and file frames into bytes and back, and cuts an incoming
 * byte stream into frames. On the wire a frame is a four-byte little-endian body length, then a
 * version byte, a kind byte and the fields of that kind; the encoding and decoding halves agree on
 * field order only by being written alike, so a change to one needs the same change in the other.
 * A stream reader takes bytes through prepare() and commit(), or append(), and next() then hands
 * out what has become whole. Large payloads avoid copies: they are read straight into their own
 * buffer, keep the buffer they arrived in, or stay in a memory file that the header only names.
 * Payload buffers come from and go back to one pool shared by the whole process under a mutex.
 */
#include "platform/messaging/Frame.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <limits>
#include <mutex>

#include "platform/base/PropertyList.h"

namespace platform::messaging::wire {
namespace {

Error wireError(std::int64_t code, std::string description) {
  return Error::withDescription(kErrorDomain, code, std::move(description));
}

// Appends fields to the end of a buffer it does not own, so the buffer has to outlive it. It
// checks no lengths: str() casts the size to 16 bits but still appends all the bytes, so a string
// over 65535 bytes must be refused before it gets here, or the reader would take the surplus for
// the next fields.
class Writer {
 public:
  explicit Writer(Data& out) : out_(out) {}
  void u8(std::uint8_t v) { out_.push_back(v); }
  void u16(std::uint16_t v) { le(v, 2); }
  void u32(std::uint32_t v) { le(v, 4); }
  void u64(std::uint64_t v) { le(v, 8); }
  // The bit pattern is copied as it is and written like an integer, so the double comes back bit
  // for bit, whatever the byte order of the machine.
  void f64(double v) {
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    u64(bits);
  }
  void str(const std::string& s) {
    u16(static_cast<std::uint16_t>(s.size()));
    out_.insert(out_.end(), s.begin(), s.end());
  }
  void bytes(const Data& d) {
    u32(static_cast<std::uint32_t>(d.size()));
    out_.insert(out_.end(), d.begin(), d.end());
  }

 private:
  // Lowest byte first: le(0x0102, 2) appends 02, then 01.
  void le(std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) out_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  Data& out_;
};

// Reads fields from bytes it only borrows. The first read that does not fit sets ok_ to false for
// good, and later number and string reads give zero or empty without moving on. A decoder can
// therefore read a run of fields and ask ok() once, but must ask before it judges or keeps the
// values.
class Reader {
 public:
  Reader(const std::uint8_t* p, std::size_t n) : p_(p), n_(n) {}
  bool ok() const { return ok_; }
  bool atEnd() const { return pos_ == n_; }
  std::uint8_t u8() { return static_cast<std::uint8_t>(le(1)); }
  std::uint16_t u16() { return static_cast<std::uint16_t>(le(2)); }
  std::uint32_t u32() { return static_cast<std::uint32_t>(le(4)); }
  std::uint64_t u64() { return le(8); }
  double f64() {
    std::uint64_t bits = u64();
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
  }
  // take() has already moved pos_ past the string, hence the step back by len to reach its start.
  std::string str() {
    std::size_t len = u16();
    if (!take(len)) return {};
    return std::string(reinterpret_cast<const char*>(p_ + pos_ - len), len);
  }
  // The limit is compared before anything is allocated for the length the sender named. Exceeding
  // it fails the reader just as missing bytes do, so the caller sees a single kind of failure.
  Data bytes(std::size_t limit) {
    std::size_t len = u32();
    if (len > limit) {
      ok_ = false;
      return {};
    }
    if (!take(len)) return {};
    return Data(p_ + pos_ - len, p_ + pos_);
  }
  // Unlike the other reads this one does not look at ok_, so the caller checks it first.
  Data rest() {
    Data d(p_ + pos_, p_ + n_);
    pos_ = n_;
    return d;
  }
  std::size_t position() const { return pos_; }
  void skipRest() { pos_ = n_; }

 private:
  // pos_ stays at or below n_, so n_ - pos_ cannot wrap; comparing pos_ + len with n_ instead
  // could overflow for a huge len. On failure pos_ stays where it was.
  bool take(std::size_t len) {
    if (!ok_ || len > n_ - pos_) {
      ok_ = false;
      return false;
    }
    pos_ += len;
    return true;
  }
  std::uint64_t le(int n) {
    if (!take(static_cast<std::size_t>(n))) return 0;
    std::uint64_t v = 0;
    for (int i = 0; i < n; ++i) v |= static_cast<std::uint64_t>(p_[pos_ - n + i]) << (8 * i);
    return v;
  }
  const std::uint8_t* p_;
  std::size_t n_;
  std::size_t pos_ = 0;
  bool ok_ = true;
};

// The largest length that the two-byte count before a string can hold, 65535.
constexpr std::size_t kMaxString = std::numeric_limits<std::uint16_t>::max();

bool fits(const MessageFrame& f) {
  return f.service.size() <= kMaxString && f.identifier.size() <= kMaxString && f.peer.size() <= kMaxString &&
         f.inReplyTo.size() <= kMaxString && f.queueOneIdentifier.size() <= kMaxString &&
         f.subService.size() <= kMaxString && f.payloadLength() <= kMaxPayloadLength;
}

// The queue-one and sub-service flags follow from their strings being non-empty, the same test by
// which appendHeader() writes those strings. The two must stay in step: a flag without its string,
// or the reverse, would shift every later field for the reader.
std::uint16_t flagsOf(const MessageFrame& f) {
  std::uint16_t flags = 0;
  if (f.isResponse) flags |= kFlagResponse;
  if (f.expectsResponse) flags |= kFlagExpectsResponse;
  if (f.fireAndForget) flags |= kFlagFireAndForget;
  if (!f.queueOneIdentifier.empty()) flags |= kFlagQueueOne;
  if (f.enforceRemoteTimeout) flags |= kFlagEnforceRemoteTimeout;
  if (f.wantsClientAck) flags |= kFlagWantsClientAck;
  if (!f.subService.empty()) flags |= kFlagSubService;
  if (f.forceLocal) flags |= kFlagForceLocal;
  if (f.bypassPrediction) flags |= kFlagBypassPrediction;
  if (f.encryptPayload) flags |= kFlagEncryptPayload;
  if (f.allowCloud) flags |= kFlagAllowCloud;
  // kFlagPayloadInFile only where the header says so itself (appendMessageHeaderForFile).
  return flags;
}

// Writes the length prefix over the four bytes reserved at `start`.
void patchLength(Data& out, std::size_t start) {
  // The prefix does not count its own four bytes: a frame that starts at 0 and ends at 53 gets the
  // length 49.
  auto length = static_cast<std::uint32_t>(out.size() - start - 4);
  for (int i = 0; i < 4; ++i) out[start + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(length >> (8 * i));
}

// The fields every Message frame and every Begin of a file share, up to the payload.
// Nothing when a field is malformed (the reader says whether it was cut short).
std::optional<Error> decodeHeader(Reader& r, MessageFrame& f, std::uint8_t& payloadKind) {
  // The reads follow appendHeader() field by field. The payload kind goes back to the caller as a
  // raw byte, because its range is checked there and not here.
  std::uint16_t flags = r.u16();
  payloadKind = r.u8();
  f.type = r.u16();
  f.priority = static_cast<std::int64_t>(r.u64());
  std::uint8_t expiryKind = r.u8();
  f.expiry = r.f64();
  f.service = r.str();
  f.identifier = r.str();
  f.peer = r.str();
  if (flags & kFlagResponse) f.inReplyTo = r.str();
  if (flags & kFlagQueueOne) f.queueOneIdentifier = r.str();
  if (flags & kFlagSubService) f.subService = r.str();
  // This comes before the checks of the values: a string that was cut short reads as empty and
  // would otherwise be reported as a flag without its identifier.
  if (!r.ok()) return wireError(kErrorTruncated, "Truncated message header");
  if (expiryKind > static_cast<std::uint8_t>(ExpiryKind::Absolute))
    return wireError(kErrorMalformed, "Unknown expiry kind");
  // Only NaN differs from itself; infinities pass.
  if (f.expiry != f.expiry) return wireError(kErrorMalformed, "Expiry is not a number");
  if ((flags & kFlagQueueOne) && f.queueOneIdentifier.empty())
    return wireError(kErrorMalformed, "Queue-one flag without identifier");
  if ((flags & kFlagSubService) && f.subService.empty())
    return wireError(kErrorMalformed, "Sub-service flag without a name");
  f.expiryKind = static_cast<ExpiryKind>(expiryKind);
  f.isResponse = flags & kFlagResponse;
  f.expectsResponse = flags & kFlagExpectsResponse;
  f.fireAndForget = flags & kFlagFireAndForget;
  f.enforceRemoteTimeout = flags & kFlagEnforceRemoteTimeout;
  f.wantsClientAck = flags & kFlagWantsClientAck;
  f.forceLocal = flags & kFlagForceLocal;
  f.bypassPrediction = flags & kFlagBypassPrediction;
  f.encryptPayload = flags & kFlagEncryptPayload;
  f.allowCloud = flags & kFlagAllowCloud;
  f.payloadInFile = flags & kFlagPayloadInFile;
  // The area flags build on one another: the offset flag counts only together with the file flag,
  // and the flag that brings an area only together with the offset flag. On its own, either of
  // them is ignored.
  f.payloadInArea = f.payloadInFile && (flags & kFlagPayloadAtOffset);
  f.bringsPayloadArea = f.payloadInArea && (flags & kFlagPayloadArea);
  return std::nullopt;
}

// A response writes inReplyTo even when it is empty, since the response flag alone tells the
// reader to expect it; the other two optional strings are left out when empty.
void appendHeader(Writer& w, const MessageFrame& f) {
  w.u16(flagsOf(f));
  w.u8(static_cast<std::uint8_t>(f.payloadKind));
  w.u16(f.type);
  w.u64(static_cast<std::uint64_t>(f.priority));
  w.u8(static_cast<std::uint8_t>(f.expiryKind));
  w.f64(f.expiry);
  w.str(f.service);
  w.str(f.identifier);
  w.str(f.peer);
  if (f.isResponse) w.str(f.inReplyTo);
  if (!f.queueOneIdentifier.empty()) w.str(f.queueOneIdentifier);
  if (!f.subService.empty()) w.str(f.subService);
}

Result<Frame> decodeMessage(Reader& r) {
  MessageFrame f;
  std::uint8_t payloadKind = 0;
  if (auto error = decodeHeader(r, f, payloadKind)) return *error;
  if (f.payloadInFile) {
    // The bytes come in the memory file beside the frame, which the channel attaches.
    std::uint32_t length = r.u32();
    if (length > kMaxPayloadLength) return wireError(kErrorTooLarge, "Payload file too long");
    f.payloadFileLength = length;
    // The offset follows the length, in the order in which appendHeaderOf() writes them, and is
    // present only for the area form.
    if (f.payloadInArea) {
      f.payloadFileOffset = r.u64();
      if (f.payloadFileOffset > kMaxResourceLength) return wireError(kErrorTooLarge, "Payload offset too large");
    }
  } else {
    f.payload = r.bytes(kMaxPayloadLength);
  }
  if (!r.ok()) return wireError(kErrorTruncated, "Truncated message frame");
  if (payloadKind > static_cast<std::uint8_t>(PayloadKind::Message))
    return wireError(kErrorMalformed, "Unknown payload kind");
  f.payloadKind = static_cast<PayloadKind>(payloadKind);
  return Frame(std::move(f));
}

Result<Frame> decodeStream(Reader& r) {
  StreamFrame s;
  std::uint8_t step = r.u8();
  s.request = r.u32();
  s.name = r.str();
  switch (static_cast<StreamStep>(step)) {
    case StreamStep::Open:
      s.service = r.str();
      s.peer = r.str();
      s.timeout = r.f64();
      // NaN needs its own test because it compares false with everything, so the test for a
      // negative number would let it through.
      if (r.ok() && (s.timeout != s.timeout || s.timeout < 0))
        return wireError(kErrorMalformed, "Stream time-out is not a number of seconds");
      break;
    case StreamStep::Failed:
      s.code = static_cast<std::int64_t>(r.u64());
      s.description = r.str();
      break;
    case StreamStep::Joined:
    case StreamStep::Cancel:
      break;
    default:
      return wireError(kErrorMalformed, "Unknown stream step " + std::to_string(step));
  }
  if (!r.ok()) return wireError(kErrorTruncated, "Truncated stream frame");
  s.step = static_cast<StreamStep>(step);
  return Frame(std::move(s));
}

// `owned`, when given, is the whole encoded frame the body lies in: a Chunk keeps it.
Result<Frame> decodeResource(Reader& r, const std::uint8_t* body, Data* owned) {
  ResourceFrame f;
  std::uint8_t step = r.u8();
  f.step = static_cast<ResourceStep>(step);
  switch (static_cast<ResourceStep>(step)) {
    case ResourceStep::Begin: {
      std::uint8_t payloadKind = 0;
      if (auto error = decodeHeader(r, f.header, payloadKind)) return *error;
      if (f.header.payloadInFile) return wireError(kErrorMalformed, "A file's header cannot name a payload file");
      f.name = r.str();
      f.length = r.u64();
      std::uint32_t pairs = r.u32();
      if (!r.ok()) return wireError(kErrorTruncated, "Truncated file header");
      if (f.length > kMaxResourceLength) return wireError(kErrorTooLarge, "The file is too large");
      // The count comes from the sender, so it is bounded before the loop runs. Inside the loop a
      // cut pair returns at once, rather than going round for the remaining count on a failed
      // reader.
      if (pairs > kMaxMetadataPairs) return wireError(kErrorTooLarge, "Too many metadata pairs");
      for (std::uint32_t i = 0; i < pairs; ++i) {
        std::string key = r.str();
        Data value = r.bytes(kMaxPayloadLength);
        if (!r.ok()) return wireError(kErrorTruncated, "A metadata key without a whole value");
        if (key.empty()) return wireError(kErrorMalformed, "A metadata value without a key");
        auto decoded = plist::decode(value);
        if (!decoded.ok()) return wireError(kErrorMalformed, "The metadata value of \"" + key + "\" does not decode");
        // A repeated key is refused, since set() under the same key could not keep both values.
        if (f.metadata.contains(key)) return wireError(kErrorMalformed, "The metadata key \"" + key + "\" twice");
        f.metadata.set(std::move(key), std::move(*decoded));
      }
      f.viaSocket = r.u8() != 0;
      break;
    }
    case ResourceStep::Chunk: {
      f.identifier = r.str();
      f.offset = r.u64();
      if (!r.ok()) return wireError(kErrorTruncated, "Truncated file chunk");
      std::size_t start = r.position();
      Data rest = owned ? Data() : r.rest();
      if (owned) {
        // The data is not read here, only stepped over, so that decodeAny() finds the reader at
        // its end and reports no trailing bytes.
        r.skipRest();
        // The move hands over the storage without moving the bytes, so `body` still points into
        // it. The difference to data() is the four bytes of the length prefix, which turns a
        // position in the body into one in the whole frame.
        f.encoded = std::move(*owned);
        f.payloadOffset = static_cast<std::size_t>(body - f.encoded.data()) + start;
      } else {
        // A copy with a prefix of its own, so that the chunk looks the same either way.
        std::size_t offset = 0;
        f.encoded = makeChunkFrame(f.identifier, f.offset, rest.size(), offset);
        if (!rest.empty()) std::memcpy(f.encoded.data() + offset, rest.data(), rest.size());
        f.payloadOffset = offset;
      }
      break;
    }
    case ResourceStep::End:
      f.identifier = r.str();
      f.length = r.u64();
      break;
    case ResourceStep::Abort:
      f.identifier = r.str();
      f.reason = r.str();
      break;
    case ResourceStep::Go:
      f.identifier = r.str();
      f.viaSocket = r.u8() != 0;
      break;
    default:
      return wireError(kErrorMalformed, "Unknown file step " + std::to_string(step));
  }
  if (!r.ok()) return wireError(kErrorTruncated, "Truncated file frame");
  if (f.transfer().empty()) return wireError(kErrorMalformed, "A file frame without an identifier");
  f.step = static_cast<ResourceStep>(step);
  return Frame(std::move(f));
}

// Decodes a body, that is, a frame without its length prefix. `owned` is null when the bytes are
// only borrowed; otherwise a Chunk may move the buffer away, after which the caller's buffer no
// longer holds the frame.
Result<Frame> decodeAny(const std::uint8_t* bytes, std::size_t length, Data* owned) {
  if (length > kMaxBodyLength) return wireError(kErrorTooLarge, "Frame too long");
  Reader r(bytes, length);
  std::uint8_t version = r.u8();
  std::uint8_t kind = r.u8();
  if (!r.ok()) return wireError(kErrorTruncated, "Truncated frame header");
  if (version != kVersion) return wireError(kErrorVersion, "Unsupported frame version " + std::to_string(version));
  // The result starts out as the error for an unknown kind, so a kind that no case below takes
  // ends up with it.
  Result<Frame> result = wireError(kErrorMalformed, "Unknown frame kind " + std::to_string(kind));
  switch (static_cast<FrameKind>(kind)) {
    case FrameKind::Message:
      result = decodeMessage(r);
      break;
    case FrameKind::Ack: {
      AckFrame a;
      a.service = r.str();
      a.identifier = r.str();
      a.status = static_cast<std::int64_t>(r.u64());
      a.description = r.str();
      if (!r.ok()) return wireError(kErrorTruncated, "Truncated ack frame");
      result = Frame(std::move(a));
      break;
    }
    // These kinds share one layout, a request number, a name and a property list dictionary, and
    // differ only in the kind kept in the frame.
    case FrameKind::Hello:
    case FrameKind::Control:
    case FrameKind::Reply:
    case FrameKind::Event: {
      ControlFrame c;
      c.kind = static_cast<FrameKind>(kind);
      c.request = r.u32();
      c.name = r.str();
      Data body = r.bytes(kMaxPayloadLength);
      if (!r.ok()) return wireError(kErrorTruncated, "Truncated control frame");
      auto value = plist::decode(body);
      if (!value.ok()) return wireError(kErrorMalformed, "Control body: " + value.error().localizedDescription());
      const Dictionary* dict = value->asDictionary();
      if (!dict) return wireError(kErrorMalformed, "Control body is not a dictionary");
      c.body = *dict;
      result = Frame(std::move(c));
      break;
    }
    case FrameKind::Stream:
      result = decodeStream(r);
      break;
    case FrameKind::Resource:
      result = decodeResource(r, bytes, owned);
      break;
  }
  // Checked only after a success, so that the first error found is the one reported. A body longer
  // than its fields is refused rather than cut, which shows when the two ends disagree about the
  // layout.
  if (result.ok() && !r.atEnd()) return wireError(kErrorMalformed, "Trailing bytes after frame");
  return result;
}

}  // namespace

void appendMessageFrame(const MessageFrame& f, Data& out) {
  if (f.payloadInFile) {
    // Whole in memory; a file that cannot be read gives an empty payload, not a frame
    // whose length promises bytes that never follow.
    MessageFrame loaded = f;
    // Both outcomes leave payloadInFile false, one by loading and the other by the lines below, so
    // the call after this block takes the plain path and does not recurse again. encodeFrame()
    // returns an error for an unreadable file instead.
    if (!loadPayloadFromFile(loaded)) {
      loaded.payloadInFile = false;
      loaded.payloadFile.reset();
      loaded.payload.clear();
    }
    return appendMessageFrame(loaded, out);
  }
  appendMessageHeader(f, out, f.payload.size());
  out.insert(out.end(), f.payload.begin(), f.payload.end());
}

namespace {
// `area`: the payload lies at `areaOffset` of the connection's payload area (the file
// form), brought beside this frame when `bringsArea`.
void appendHeaderOf(const MessageFrame& f, Data& out, std::size_t reserve, bool payloadInFile,
                    std::optional<std::size_t> payloadLength = std::nullopt, bool area = false,
                    std::uint64_t areaOffset = 0, bool bringsArea = false) {
  std::size_t start = out.size();
  // The 64 bytes cover the parts of fixed size: 28 up to the end of the expiry with prefix,
  // version and kind, 12 for the counts of six strings, 4 for the payload length and 8 for an area
  // offset make 52. The buffer thus grows at most once.
  out.reserve(start + 64 + f.service.size() + f.identifier.size() + f.peer.size() + f.inReplyTo.size() +
              f.queueOneIdentifier.size() + f.subService.size() + reserve);
  Writer w(out);
  w.u32(0);
  w.u8(kVersion);
  w.u8(static_cast<std::uint8_t>(FrameKind::Message));
  // Kept as an index, not a pointer, because appending may move the buffer. The flags are first
  // written without the file bits and are overwritten below when the payload stays in its file.
  std::size_t flagsAt = out.size();
  appendHeader(w, f);
  // Tests whether a length was given, not whether it is zero, so an explicit 0 also overrides the
  // frame's own length.
  const std::size_t payload = payloadLength ? *payloadLength : f.payloadLength();
  w.u32(static_cast<std::uint32_t>(payload));
  if (area) w.u64(areaOffset);
  if (payloadInFile) {
    std::uint16_t flags = flagsOf(f) | kFlagPayloadInFile;
    if (area) flags |= kFlagPayloadAtOffset;
    if (area && bringsArea) flags |= kFlagPayloadArea;
    out[flagsAt] = static_cast<std::uint8_t>(flags);
    out[flagsAt + 1] = static_cast<std::uint8_t>(flags >> 8);
  }
  // The length prefix counts the payload that follows the header (none when it stays in
  // its file).
  auto length = static_cast<std::uint32_t>(out.size() - start - 4 + (payloadInFile ? 0 : payload));
  // patchLength() would not do here, as it counts only the bytes already present. With 60 bytes
  // after the prefix and a payload of 1000 still to follow, the length is 1060; with the payload
  // in a file it is 60.
  for (int i = 0; i < 4; ++i) out[start + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(length >> (8 * i));
}

std::atomic<std::size_t> gPayloadFilesHeld{0};
}  // namespace

// Whoever calls this must follow the header with exactly f.payloadLength() bytes, because the
// length prefix already promises them. `reserve` only makes room in the buffer and does not change
// what is written.
void appendMessageHeader(const MessageFrame& f, Data& out, std::size_t reserve) {
  appendHeaderOf(f, out, reserve, false);
}

void appendMessageHeaderForFile(const MessageFrame& f, Data& out) { appendHeaderOf(f, out, 0, true); }

// The length comes from the argument and the frame's own payload is not consulted, for a sender
// whose bytes lie elsewhere.
void appendMessageHeaderFor(const MessageFrame& f, std::size_t payloadLength, bool payloadInFile, Data& out) {
  appendHeaderOf(f, out, payloadInFile ? 0 : payloadLength, payloadInFile, payloadLength);
}

void appendMessageHeaderForArea(const MessageFrame& f, std::size_t payloadLength, std::uint64_t offset,
                                bool bringsArea, Data& out) {
  appendHeaderOf(f, out, 0, true, payloadLength, true, offset, bringsArea);
}

// The append functions write without checking lengths, unlike encodeFrame(), so a frame meant for
// them is to be tested here first.
bool messageFits(const MessageFrame& f) { return fits(f); }

// F_GET_SEALS fails on a file that does not support seals, which rules out ordinary files. The
// shrink seal is checked before the size is read: once it is set, the size can no longer fall, so
// the number handed back stays a valid lower bound. `size` is written only on success.
bool isSealedPayloadArea(int fd, std::uint64_t& size) {
  int seals = ::fcntl(fd, F_GET_SEALS);
  if (seals < 0 || (seals & F_SEAL_SHRINK) != F_SEAL_SHRINK) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) return false;
  size = static_cast<std::uint64_t>(st.st_size);
  return true;
}

// `length` counts from the start of the file: one of 4096 bytes passes for 4000 and for 4096, but
// not for 4097.
bool isSealedPayloadFile(int fd, std::size_t length) {
  constexpr int kNeeded = F_SEAL_SHRINK;
  int seals = ::fcntl(fd, F_GET_SEALS);
  if (seals < 0 || (seals & kNeeded) != kNeeded) return false;
  struct stat st {};
  return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) >= length;
}

// Brings a payload from its memory file into the frame, which afterwards looks like any other. A
// frame without a payload file is already done and gives true. On failure the frame is left as it
// was, so the caller decides what becomes of it.
bool loadPayloadFromFile(MessageFrame& f) {
  if (!f.payloadInFile) return true;
  if (!f.payloadFile) return false;
  Data payload = takePayloadBuffer(f.payloadFileLength);
  for (std::size_t done = 0; done < payload.size();) {
    // pread() leaves the descriptor's own position alone, so others who share it are not
    // disturbed. A short read goes round again from where it stopped; 0 means that the file ends
    // before the promised length, and the load fails.
    ssize_t n = ::pread(f.payloadFile->fd(), payload.data() + done, payload.size() - done,
                        static_cast<off_t>(f.payloadFileOffset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  f.payload = std::move(payload);
  f.payloadInFile = false;
  f.payloadFileLength = 0;
  f.payloadFile.reset();
  f.payloadFileOffset = 0;
  f.payloadInArea = false;
  f.bringsPayloadArea = false;
  return true;
}

std::size_t payloadFilesHeld() { return gPayloadFilesHeld.load(); }

// Takes ownership of fd and counts it until the last reference goes. The count is lowered in the
// deleter, after the descriptor is closed, so payloadFilesHeld() does not leave out a file that is
// still open.
std::shared_ptr<Descriptor> adoptPayloadFile(int fd) {
  ++gPayloadFilesHeld;
  return std::shared_ptr<Descriptor>(new Descriptor(fd), [](Descriptor* d) {
    delete d;
    --gPayloadFilesHeld;
  });
}

Descriptor::~Descriptor() {
  if (fd_ >= 0) ::close(fd_);
}

// Ownership passes to the caller, who must close the descriptor; the destructor then finds -1 and
// closes nothing.
int Descriptor::release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

bool ResourceFrame::operator==(const ResourceFrame& o) const {
  if (step != o.step || identifier != o.identifier || name != o.name || length != o.length || offset != o.offset ||
      !(metadata == o.metadata) || reason != o.reason || !(header == o.header) || viaSocket != o.viaSocket)
    return false;
  // Chunks are compared by their data, not by the buffers they lie in, so a chunk kept in its
  // received frame equals one that was built anew. The lengths are compared first, which keeps
  // memcmp() within both.
  return chunkLength() == o.chunkLength() &&
         (chunkLength() == 0 || std::memcmp(chunkBytes(), o.chunkBytes(), chunkLength()) == 0);
}

// Accepts only a single path component: "a/b" and ".." are refused, while "..." is an ordinary
// name. A zero byte is refused because a C path would end there and name something else.
bool isSafeResourceName(const std::string& name) {
  if (name.empty() || name.size() > 255 || name == "." || name == "..") return false;
  return name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

// Builds a whole chunk frame with zeroed room for the data, which the caller fills in at
// payloadOffset. With an identifier of 36 bytes and 1000 bytes of data, payloadOffset is 4 + 3 + 2
// + 36 + 8 = 53, the frame has 1053 bytes and its prefix says 1049.
Data makeChunkFrame(const std::string& identifier, std::uint64_t offset, std::size_t length,
                    std::size_t& payloadOffset) {
  Data out;
  out.reserve(4 + 3 + 2 + identifier.size() + 8 + length);
  Writer w(out);
  w.u32(0);
  w.u8(kVersion);
  w.u8(static_cast<std::uint8_t>(FrameKind::Resource));
  w.u8(static_cast<std::uint8_t>(ResourceStep::Chunk));
  w.str(identifier);
  w.u64(offset);
  payloadOffset = out.size();
  out.resize(out.size() + length);
  patchLength(out, 0);
  return out;
}

// Encodes a whole frame with its prefix. Messages and chunks are built by helpers that write their
// own prefix; the others reserve it here and have it filled in at the end, so an error on the way
// drops the unfinished buffer.
Result<Data> encodeFrame(const Frame& frame) {
  Data out;
  if (const auto* m = std::get_if<MessageFrame>(&frame)) {
    if (!fits(*m)) return wireError(kErrorTooLarge, "Message field too long");
    if (m->payloadInFile) {
      MessageFrame loaded = *m;
      if (!loadPayloadFromFile(loaded)) return wireError(kErrorTruncated, "The message's payload file cannot be read");
      appendMessageFrame(loaded, out);
      return out;
    }
    appendMessageFrame(*m, out);
    return out;
  }
  Writer w(out);
  w.u32(0);
  w.u8(kVersion);
  if (const auto* a = std::get_if<AckFrame>(&frame)) {
    if (a->service.size() > kMaxString || a->identifier.size() > kMaxString || a->description.size() > kMaxString)
      return wireError(kErrorTooLarge, "Ack field too long");
    w.u8(static_cast<std::uint8_t>(FrameKind::Ack));
    w.str(a->service);
    w.str(a->identifier);
    w.u64(static_cast<std::uint64_t>(a->status));
    w.str(a->description);
  } else if (const auto* c = std::get_if<ControlFrame>(&frame)) {
    if (c->name.size() > kMaxString) return wireError(kErrorTooLarge, "Control name too long");
    auto body = plist::encode(Value(c->body), plist::Format::Binary);
    if (!body.ok()) return body.error();
    // The same limit that decodeAny() passes to bytes(), so a body that is accepted here is not
    // refused for its length at the other end.
    if (body->size() > kMaxPayloadLength) return wireError(kErrorTooLarge, "Control body too long");
    w.u8(static_cast<std::uint8_t>(c->kind));
    w.u32(c->request);
    w.str(c->name);
    w.bytes(*body);
  } else if (const auto* s = std::get_if<StreamFrame>(&frame)) {
    if (s->name.size() > kMaxString || s->service.size() > kMaxString || s->peer.size() > kMaxString ||
        s->description.size() > kMaxString)
      return wireError(kErrorTooLarge, "Stream field too long");
    w.u8(static_cast<std::uint8_t>(FrameKind::Stream));
    w.u8(static_cast<std::uint8_t>(s->step));
    w.u32(s->request);
    w.str(s->name);
    if (s->step == StreamStep::Open) {
      w.str(s->service);
      w.str(s->peer);
      w.f64(s->timeout);
    } else if (s->step == StreamStep::Failed) {
      w.u64(static_cast<std::uint64_t>(s->code));
      w.str(s->description);
    }
  } else {
    const auto& f = std::get<ResourceFrame>(frame);
    if (f.step == ResourceStep::Chunk) {
      if (f.identifier.size() > kMaxString || f.chunkLength() > kMaxPayloadLength)
        return wireError(kErrorTooLarge, "File chunk too long");
      std::size_t offset = 0;
      Data chunk = makeChunkFrame(f.identifier, f.offset, f.chunkLength(), offset);
      if (f.chunkLength() > 0) std::memcpy(chunk.data() + offset, f.chunkBytes(), f.chunkLength());
      return chunk;
    }
    if (f.transfer().size() > kMaxString || f.name.size() > kMaxString || f.reason.size() > kMaxString)
      return wireError(kErrorTooLarge, "File field too long");
    w.u8(static_cast<std::uint8_t>(FrameKind::Resource));
    w.u8(static_cast<std::uint8_t>(f.step));
    switch (f.step) {
      case ResourceStep::Begin: {
        // Works on a copy with everything about a payload taken out, since a Begin carries only
        // the header and decodeResource() refuses one that names a payload file.
        MessageFrame header = f.header;
        header.payload.clear();
        header.payloadInFile = false;
        header.payloadFileLength = 0;
        header.payloadFile.reset();
        if (!fits(header)) return wireError(kErrorTooLarge, "File header field too long");
        if (f.metadata.size() > kMaxMetadataPairs) return wireError(kErrorTooLarge, "Too many metadata pairs");
        appendHeader(w, header);
        w.str(f.name);
        w.u64(f.length);
        w.u32(static_cast<std::uint32_t>(f.metadata.size()));
        for (const auto& [key, value] : f.metadata) {
          if (key.size() > kMaxString) return wireError(kErrorTooLarge, "Metadata key too long");
          auto encoded = plist::encode(value, plist::Format::Binary);
          if (!encoded.ok()) return encoded.error();
          if (encoded->size() > kMaxPayloadLength) return wireError(kErrorTooLarge, "Metadata value too long");
          w.str(key);
          w.bytes(*encoded);
        }
        w.u8(f.viaSocket ? 1 : 0);
        break;
      }
      case ResourceStep::End:
        w.str(f.identifier);
        w.u64(f.length);
        break;
      case ResourceStep::Abort:
        w.str(f.identifier);
        w.str(f.reason);
        break;
      case ResourceStep::Go:
        w.str(f.identifier);
        w.u8(f.viaSocket ? 1 : 0);
        break;
      // Chunks have returned above; the case only completes the switch.
      case ResourceStep::Chunk:
        break;
    }
    // Each metadata value is within its own limit, but their sum need not be, so the whole body is
    // measured once more.
    if (out.size() - 4 > kMaxBodyLength) return wireError(kErrorTooLarge, "Frame too long");
  }
  patchLength(out, 0);
  return out;
}

// The bytes start after the length prefix and stay the caller's; a Chunk among them is copied into
// a frame of its own.
Result<Frame> decodeBody(const std::uint8_t* bytes, std::size_t length) { return decodeAny(bytes, length, nullptr); }

namespace {
// Frames at least this long are read into a buffer of their own and handed on whole.
constexpr std::size_t kLargeFrame = 512 * 1024;
constexpr std::size_t kReadSize = 256 * 1024;
// A message at least this long has its payload read straight into the payload's own
// buffer once its header is in: the link forwards such a message without copying it.
constexpr std::size_t kSeparatePayloadFrame = 16 * 1024;
// After such a message the next read is this small, so that it takes little more than
// the next message's header.
constexpr std::size_t kHeaderProbe = 512;
}  // namespace

namespace {
// Payloads this long and longer come from the pool; the pool keeps at most
// kPooledBuffers buffers of at most kMaxPooledBuffer bytes.
constexpr std::size_t kMinPooledBuffer = 16 * 1024;
constexpr std::size_t kMaxPooledBuffer = 1 << 20;
constexpr std::size_t kPooledBuffers = 64;

// The mutex guards the list, which any thread may reach. By the limits above, the pool holds at
// most 64 buffers of 1 MiB, 64 MiB in all.
struct BufferPool {
  std::mutex mutex;
  std::vector<Data> buffers;  // the most recently returned last: its bytes are likely in cache
};

BufferPool& bufferPool() {
  static BufferPool* pool = new BufferPool;  // never destroyed: used until the process ends
  return *pool;
}
}  // namespace

// Gives a buffer of exactly this size, whose bytes may be those of an earlier payload, so the
// caller must overwrite all of them. The search runs from the newest and takes the first that is
// large enough, not the best fit: with 64, 256 and 32 KiB in the pool, the last one newest, a
// request for 40 KiB gets the 256 KiB buffer.
Data takePayloadBuffer(std::size_t length) {
  if (length >= kMinPooledBuffer && length <= kMaxPooledBuffer) {
    auto& pool = bufferPool();
    std::lock_guard lock(pool.mutex);
    for (std::size_t i = pool.buffers.size(); i-- > 0;) {
      if (pool.buffers[i].size() < length) continue;
      Data buffer = std::move(pool.buffers[i]);
      pool.buffers.erase(pool.buffers.begin() + static_cast<std::ptrdiff_t>(i));
      buffer.resize(length);  // shorter: nothing is written
      return buffer;
    }
  }
  return Data(length);
}

Data copyPayload(const Data& bytes) {
  Data copy = takePayloadBuffer(bytes.size());
  if (!bytes.empty()) std::memcpy(copy.data(), bytes.data(), bytes.size());
  return copy;
}

void recyclePayloadBuffer(Data&& buffer) {
  Data taken = std::move(buffer);
  buffer.clear();
  // Capacity decides, not size: a payload of 20 KiB that lay in a 256 KiB buffer returns it as 256
  // KiB. Buffers outside the pool's range are simply freed here.
  if (taken.capacity() < kMinPooledBuffer || taken.capacity() > kMaxPooledBuffer) return;
  // Kept at its whole capacity, so that a later take of any length up to it writes nothing.
  taken.resize(taken.capacity());
  auto& pool = bufferPool();
  std::lock_guard lock(pool.mutex);
  // A full pool gives up its oldest buffer for the new one.
  if (pool.buffers.size() >= kPooledBuffers) pool.buffers.erase(pool.buffers.begin());
  pool.buffers.push_back(std::move(taken));
}

// Gives the body length of the frame at offset_, or nothing until its four prefix bytes are in: 10
// 27 00 00 gives 10000. The value is as the sender wrote it; each caller compares it with
// kMaxBodyLength before relying on it.
std::optional<std::size_t> FrameReader::pendingLength() const {
  if (end_ - offset_ < 4) return std::nullopt;
  const std::uint8_t* p = buffer_.data() + offset_;
  return static_cast<std::size_t>(p[0]) | static_cast<std::size_t>(p[1]) << 8 |
         static_cast<std::size_t>(p[2]) << 16 | static_cast<std::size_t>(p[3]) << 24;
}

// Also false when the payload is complete but message_ is still set, the state in which next()
// hands the message out.
bool FrameReader::inPayload() const { return message_ && payloadFilled_ < message_->payload.size(); }

// Goes through prepare() and commit() as a direct read does, so both ways of feeding the reader
// leave the same state. After a failure the remaining bytes are dropped.
void FrameReader::append(const std::uint8_t* bytes, std::size_t length) {
  while (length > 0 && !failed_) {
    // A payload being filled takes what it still lacks; the rest goes to the buffer.
    std::size_t n = inPayload() ? std::min(length, message_->payload.size() - payloadFilled_) : length;
    std::memcpy(prepare(n), bytes, n);
    commit(n);
    bytes += n;
    length -= n;
  }
}

// Says how much to read next. Inside a payload it is exactly what is missing, so that nothing of
// the next frame lands there. For a large frame of 600000 bytes with 1000 already in, prefix
// included, it is 600004 - 1000 = 599004. A length beyond the limit is left for next() to refuse
// and does not determine the read.
std::size_t FrameReader::wanted() const {
  if (inPayload()) return message_->payload.size() - payloadFilled_;
  auto length = pendingLength();
  if (!length) return afterLarge_ && end_ == offset_ ? kHeaderProbe : kReadSize;
  if (*length > kMaxBodyLength) return kReadSize;
  std::size_t have = end_ - offset_;
  // A large frame is read to its end and no further, so that it fills its buffer alone.
  if (*length + 4 >= kLargeFrame) return *length + 4 - have;
  return kReadSize;
}

// Returns where the next bytes go; commit() must follow with the number that really arrived, which
// may be fewer. While a payload is being filled, `length` is not checked, so it must not exceed
// what the payload still lacks, the number wanted() gives.
std::uint8_t* FrameReader::prepare(std::size_t length) {
  preparedPayload_ = inPayload();
  if (preparedPayload_) {
    committed_ = payloadFilled_;
    return message_->payload.data() + payloadFilled_;
  }
  // Compact once the consumed prefix dominates, or before a large frame so that it starts
  // its buffer.
  auto pending = pendingLength();
  bool large = pending && *pending <= kMaxBodyLength && *pending + 4 >= kLargeFrame;
  // Waiting until at least half is consumed means that no more bytes are moved than were consumed:
  // at offset 600 of 1000, 400 move. Before a large frame the move may come earlier and the ranges
  // may overlap, hence memmove().
  if (offset_ > 0 && (large || offset_ * 2 >= end_)) {
    std::memmove(buffer_.data(), buffer_.data() + offset_, end_ - offset_);
    end_ -= offset_;
    offset_ = 0;
  }
  if (large && buffer_.capacity() < *pending + 4) buffer_.reserve(*pending + 4);
  // A fresh buffer starts large enough for a whole chunk, so that the first read of a
  // large frame does not have to move when its length becomes known.
  if (end_ == 0 && buffer_.capacity() < kResourceChunkLength + 4096) buffer_.reserve(kResourceChunkLength + 4096);
  // The buffer only grows: bytes behind end_ are room, cleared once and read into again.
  if (buffer_.size() < end_ + length) buffer_.resize(end_ + length);
  committed_ = end_;
  return buffer_.data() + end_;
}

// Sets the fill mark from the position prepare() noted, so committing 0 bytes changes nothing.
void FrameReader::commit(std::size_t length) {
  if (preparedPayload_) {
    payloadFilled_ = committed_ + length;
  } else {
    end_ = committed_ + length;
  }
  preparedPayload_ = false;
}

// Tries to switch an unfinished message to filling its own payload buffer; next() calls it only
// while the frame is not yet whole. When that is not possible it returns with the reader
// unchanged, and the frame goes on gathering in the buffer.
void FrameReader::takePayloadOf(std::size_t length) {
  std::size_t available = end_ - offset_ - 4;
  Reader r(buffer_.data() + offset_ + 4, available);
  std::uint8_t version = r.u8();
  std::uint8_t kind = r.u8();
  if (!r.ok() || version != kVersion || kind != static_cast<std::uint8_t>(FrameKind::Message)) return;
  MessageFrame f;
  std::uint8_t payloadKind = 0;
  // A header that is damaged (or not all in yet) waits for the whole frame, which the
  // usual decoding reports or takes.
  if (decodeHeader(r, f, payloadKind) || f.payloadInFile) return;
  std::size_t payloadLength = r.u32();
  // The payload must end exactly where the frame does; otherwise the frame is left to decodeAny(),
  // which reports it. For a length of 20000 and a header of 100 bytes the payload is 19900; with
  // 300 body bytes in, 200 are copied over and 19700 are still wanted.
  if (!r.ok() || payloadKind > static_cast<std::uint8_t>(PayloadKind::Message) ||
      payloadLength > kMaxPayloadLength || r.position() + payloadLength != length)
    return;
  f.payloadKind = static_cast<PayloadKind>(payloadKind);
  // Everything buffered after the header belongs to this payload: the frame is not whole.
  std::size_t have = available - r.position();
  f.payload = takePayloadBuffer(payloadLength);
  if (have > 0) std::memcpy(f.payload.data(), buffer_.data() + offset_ + 4 + r.position(), have);
  // The buffer can be emptied because the frame was unfinished, so nothing behind it can have
  // arrived.
  offset_ = end_ = 0;
  message_ = std::move(f);
  payloadFilled_ = have;
}

// Hands out one frame or one error per call, and nothing when more bytes are needed, so it is to
// be called until it gives nothing. An error from decoding a body concerns that frame alone and
// the next call goes on behind it; a length beyond the limit ends the reader.
std::optional<Result<Frame>> FrameReader::next() {
  if (failed_) return std::nullopt;
  if (message_) {
    if (inPayload()) return std::nullopt;
    Frame frame(std::move(*message_));
    message_.reset();
    payloadFilled_ = 0;
    afterLarge_ = true;
    return Result<Frame>(std::move(frame));
  }
  auto pending = pendingLength();
  if (!pending) return std::nullopt;
  std::size_t length = *pending;
  if (length > kMaxBodyLength) {
    // Without a usable length there is no telling where the next frame starts. The error is
    // returned once, and from then on next() gives nothing.
    failed_ = true;
    return Result<Frame>(wireError(kErrorTooLarge, "Frame too long: " + std::to_string(length) + " bytes"));
  }
  std::size_t available = end_ - offset_;
  if (available - 4 < length) {
    if (length >= kSeparatePayloadFrame) takePayloadOf(length);
    return std::nullopt;
  }
  afterLarge_ = false;
  // The buffer can be given away only when it holds this frame and nothing else, which wanted()
  // and prepare() work towards for large frames. A large frame that shares the buffer takes the
  // copying path below.
  if (offset_ == 0 && available == length + 4 && length + 4 >= kLargeFrame) {
    // The frame is the whole buffer: it goes on in it.
    Data whole;
    whole.swap(buffer_);
    // The buffer may be longer than what was read into it, so it is cut to the received bytes
    // before a Chunk keeps it.
    whole.resize(end_);
    end_ = 0;
    const std::uint8_t* body = whole.data() + 4;
    return decodeAny(body, length, &whole);
  }
  auto frame = decodeBody(buffer_.data() + offset_ + 4, length);
  // Moves on whether or not the body decoded, which is what lets a damaged frame be skipped.
  offset_ += 4 + length;
  // With everything consumed, both marks go back to the start, which spares prepare() from moving
  // any bytes.
  if (offset_ == end_) {
    end_ = 0;
    offset_ = 0;
  }
  return frame;
}

}  // namespace platform::messaging::wire
