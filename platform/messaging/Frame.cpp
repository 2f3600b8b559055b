#include "platform/messaging/Frame.h"

#include <cstring>
#include <limits>

#include "platform/base/PropertyList.h"

namespace platform::messaging::wire {
namespace {

Error wireError(std::int64_t code, std::string description) {
  return Error::withDescription(kErrorDomain, code, std::move(description));
}

class Writer {
 public:
  explicit Writer(Data& out) : out_(out) {}
  void u8(std::uint8_t v) { out_.push_back(v); }
  void u16(std::uint16_t v) { le(v, 2); }
  void u32(std::uint32_t v) { le(v, 4); }
  void u64(std::uint64_t v) { le(v, 8); }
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
  void le(std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) out_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  Data& out_;
};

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
  std::string str() {
    std::size_t len = u16();
    if (!take(len)) return {};
    return std::string(reinterpret_cast<const char*>(p_ + pos_ - len), len);
  }
  Data bytes(std::size_t limit) {
    std::size_t len = u32();
    if (len > limit) {
      ok_ = false;
      return {};
    }
    if (!take(len)) return {};
    return Data(p_ + pos_ - len, p_ + pos_);
  }
  Data rest() {
    Data d(p_ + pos_, p_ + n_);
    pos_ = n_;
    return d;
  }

 private:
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

constexpr std::size_t kMaxString = std::numeric_limits<std::uint16_t>::max();

bool fits(const MessageFrame& f) {
  return f.service.size() <= kMaxString && f.identifier.size() <= kMaxString && f.peer.size() <= kMaxString &&
         f.inReplyTo.size() <= kMaxString && f.queueOneIdentifier.size() <= kMaxString &&
         f.payload.size() <= kMaxPayloadLength;
}

std::uint16_t flagsOf(const MessageFrame& f) {
  std::uint16_t flags = 0;
  if (f.isResponse) flags |= kFlagResponse;
  if (f.expectsResponse) flags |= kFlagExpectsResponse;
  if (f.fireAndForget) flags |= kFlagFireAndForget;
  if (!f.queueOneIdentifier.empty()) flags |= kFlagQueueOne;
  if (f.enforceRemoteTimeout) flags |= kFlagEnforceRemoteTimeout;
  return flags;
}

// Writes the length prefix over the four bytes reserved at `start`.
void patchLength(Data& out, std::size_t start) {
  auto length = static_cast<std::uint32_t>(out.size() - start - 4);
  for (int i = 0; i < 4; ++i) out[start + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(length >> (8 * i));
}

Result<Frame> decodeMessage(Reader& r) {
  MessageFrame f;
  std::uint16_t flags = r.u16();
  std::uint8_t payloadKind = r.u8();
  f.type = r.u16();
  f.priority = static_cast<std::int64_t>(r.u64());
  std::uint8_t expiryKind = r.u8();
  f.expiry = r.f64();
  f.service = r.str();
  f.identifier = r.str();
  f.peer = r.str();
  if (flags & kFlagResponse) f.inReplyTo = r.str();
  if (flags & kFlagQueueOne) f.queueOneIdentifier = r.str();
  f.payload = r.bytes(kMaxPayloadLength);
  if (!r.ok()) return wireError(kErrorTruncated, "Truncated message frame");
  if (payloadKind > static_cast<std::uint8_t>(PayloadKind::Message))
    return wireError(kErrorMalformed, "Unknown payload kind");
  if (expiryKind > static_cast<std::uint8_t>(ExpiryKind::Absolute))
    return wireError(kErrorMalformed, "Unknown expiry kind");
  if (f.expiry != f.expiry) return wireError(kErrorMalformed, "Expiry is not a number");
  if ((flags & kFlagQueueOne) && f.queueOneIdentifier.empty())
    return wireError(kErrorMalformed, "Queue-one flag without identifier");
  f.payloadKind = static_cast<PayloadKind>(payloadKind);
  f.expiryKind = static_cast<ExpiryKind>(expiryKind);
  f.isResponse = flags & kFlagResponse;
  f.expectsResponse = flags & kFlagExpectsResponse;
  f.fireAndForget = flags & kFlagFireAndForget;
  f.enforceRemoteTimeout = flags & kFlagEnforceRemoteTimeout;
  return Frame(std::move(f));
}

}  // namespace

void appendMessageFrame(const MessageFrame& f, Data& out) {
  std::size_t start = out.size();
  out.reserve(start + 64 + f.service.size() + f.identifier.size() + f.peer.size() + f.inReplyTo.size() +
              f.queueOneIdentifier.size() + f.payload.size());
  Writer w(out);
  w.u32(0);
  w.u8(kVersion);
  w.u8(static_cast<std::uint8_t>(FrameKind::Message));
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
  w.bytes(f.payload);
  patchLength(out, start);
}

Result<Data> encodeFrame(const Frame& frame) {
  Data out;
  if (const auto* m = std::get_if<MessageFrame>(&frame)) {
    if (!fits(*m)) return wireError(kErrorTooLarge, "Message field too long");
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
    if (body->size() > kMaxPayloadLength) return wireError(kErrorTooLarge, "Control body too long");
    w.u8(static_cast<std::uint8_t>(c->kind));
    w.u32(c->request);
    w.str(c->name);
    w.bytes(*body);
  } else {
    const auto& r = std::get<ReservedFrame>(frame);
    if (r.body.size() > kMaxPayloadLength) return wireError(kErrorTooLarge, "Frame too long");
    w.u8(static_cast<std::uint8_t>(r.kind));
    out.insert(out.end(), r.body.begin(), r.body.end());
  }
  patchLength(out, 0);
  return out;
}

Result<Frame> decodeBody(const std::uint8_t* bytes, std::size_t length) {
  if (length > kMaxBodyLength) return wireError(kErrorTooLarge, "Frame too long");
  Reader r(bytes, length);
  std::uint8_t version = r.u8();
  std::uint8_t kind = r.u8();
  if (!r.ok()) return wireError(kErrorTruncated, "Truncated frame header");
  if (version != kVersion) return wireError(kErrorVersion, "Unsupported frame version " + std::to_string(version));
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
    case FrameKind::Resource:
      result = Frame(ReservedFrame{static_cast<FrameKind>(kind), r.rest()});
      break;
  }
  if (result.ok() && !r.atEnd()) return wireError(kErrorMalformed, "Trailing bytes after frame");
  return result;
}

void FrameReader::append(const std::uint8_t* bytes, std::size_t length) {
  if (failed_) return;
  // Compact once the consumed prefix dominates, so the buffer does not grow forever.
  if (offset_ > 0 && offset_ * 2 >= buffer_.size()) {
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(offset_));
    offset_ = 0;
  }
  buffer_.insert(buffer_.end(), bytes, bytes + length);
}

std::optional<Result<Frame>> FrameReader::next() {
  if (failed_) return std::nullopt;
  std::size_t available = buffer_.size() - offset_;
  if (available < 4) return std::nullopt;
  const std::uint8_t* p = buffer_.data() + offset_;
  std::size_t length = static_cast<std::size_t>(p[0]) | static_cast<std::size_t>(p[1]) << 8 |
                       static_cast<std::size_t>(p[2]) << 16 | static_cast<std::size_t>(p[3]) << 24;
  if (length > kMaxBodyLength) {
    failed_ = true;
    return Result<Frame>(wireError(kErrorTooLarge, "Frame too long"));
  }
  if (available - 4 < length) return std::nullopt;
  auto frame = decodeBody(p + 4, length);
  offset_ += 4 + length;
  if (!frame.ok()) failed_ = true;
  if (offset_ == buffer_.size()) {
    buffer_.clear();
    offset_ = 0;
  }
  return frame;
}

}  // namespace platform::messaging::wire
