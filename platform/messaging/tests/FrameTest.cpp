/*
 * Checks the frame encoding from both ends: sample frames are encoded, then their bytes, whole,
 * cut or damaged, go to decodeBody or through a FrameReader. On the wire a frame is a 4-byte
 * little-endian length followed by that many body bytes, so the tests strip or skip 4 bytes to
 * reach the body. A reader is filled by append, or by prepare and commit, and then next() is
 * called until it returns nothing. A damaged body costs one frame and reading goes on, while an
 * impossible length ends the reader for good.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "platform/messaging/Frame.h"

namespace platform::messaging::wire {
namespace {

// The fields differ from those of a bare MessageFrame, so one that the encoder or decoder drops
// shows up as an inequality. The payload holds 0x00 and 0xFF, which code that stops at a zero byte
// or treats bytes as signed would spoil. Several tests patch the encoding of this message at fixed
// body offsets.
MessageFrame sampleMessage() {
  MessageFrame m;
  m.service = "com.orvek.private.velmet.bluetoothregistry";
  m.type = 5;
  m.payloadKind = PayloadKind::Protobuf;
  m.isResponse = true;
  m.expectsResponse = true;
  m.fireAndForget = true;
  m.enforceRemoteTimeout = true;
  // Negative and too large for one byte, so losing the sign or the upper bytes on the way changes
  // the value.
  m.priority = -300;
  m.expiryKind = ExpiryKind::Absolute;
  m.expiry = 1.7e9;
  m.identifier = "ID-1";
  m.peer = "device:A,device:B";
  m.inReplyTo = "ID-0";
  m.queueOneIdentifier = "compatibilityState";
  m.payload = {0x08, 0x04, 0x00, 0xFF};
  return m;
}

// A Begin carries a message as its header but none of the resource's bytes, which travel in
// chunks; hence the cleared payload. It also sets the header fields that sampleMessage leaves
// alone.
ResourceFrame sampleBegin() {
  ResourceFrame begin;
  begin.step = ResourceStep::Begin;
  begin.header = sampleMessage();
  begin.header.payload.clear();
  begin.header.subService = "com.example.app";
  begin.header.wantsClientAck = true;
  begin.header.allowCloud = true;
  begin.name = "notes.txt";
  begin.length = 3u << 20;
  begin.metadata = Dictionary{{"kind", Value("notes")}, {"count", Value(std::int64_t{3})}};
  return begin;
}

// makeChunkFrame returns the frame already encoded, with room for the 5 bytes, and reports through
// its last argument where that room starts. The bytes must be copied in afterwards, at
// payloadOffset.
ResourceFrame sampleChunk() {
  ResourceFrame chunk;
  chunk.step = ResourceStep::Chunk;
  chunk.identifier = "ID-1";
  chunk.offset = 1u << 20;
  chunk.encoded = makeChunkFrame(chunk.identifier, chunk.offset, 5, chunk.payloadOffset);
  std::memcpy(chunk.encoded.data() + chunk.payloadOffset, "abcde", 5);
  return chunk;
}

// A frame added here is at once covered by the round trip, truncation and reassembly tests. The
// truncation test needs an exception for any kind whose body may validly end early, as it has for
// chunks.
std::vector<Frame> sampleFrames() {
  MessageFrame bare;
  bare.service = "s";
  ControlFrame control{FrameKind::Event, 7, "devices", Dictionary{{"devices", Value(Array{Value("x")})}}};
  StreamFrame open;
  open.request = 4;
  open.name = "8B1F0C2E-stream";
  open.service = "s";
  open.peer = "device:A";
  open.timeout = 60;
  StreamFrame failed;
  failed.step = StreamStep::Failed;
  failed.request = 4;
  failed.name = "8B1F0C2E-stream";
  failed.code = 3;
  failed.description = "not in time";
  ResourceFrame end;
  end.step = ResourceStep::End;
  end.identifier = "ID-1";
  end.length = 3u << 20;
  ResourceFrame abort;
  abort.step = ResourceStep::Abort;
  abort.identifier = "ID-1";
  abort.reason = "gone";
  ResourceFrame go;
  go.step = ResourceStep::Go;
  go.identifier = "ID-1";
  return {sampleMessage(), bare, AckFrame{"s", "ID-1", 3, "timed out"}, control, open, failed,
          sampleBegin(), sampleChunk(), end, abort, go};
}

// next() has two layers: an empty optional means that no whole frame is there yet, and a filled
// one holds either a frame or the error that refused it. Both failures come out of here as an
// error Result, so callers check only ok().
Result<Frame> decodeWhole(const Data& bytes) {
  FrameReader reader;
  reader.append(bytes.data(), bytes.size());
  auto frame = reader.next();
  if (!frame) return Error("test", 0);
  return *frame;
}

TEST(FrameTest, EveryKindRoundTrips) {
  for (const auto& frame : sampleFrames()) {
    auto bytes = encodeFrame(frame);
    ASSERT_TRUE(bytes.ok());
    auto decoded = decodeWhole(*bytes);
    ASSERT_TRUE(decoded.ok()) << decoded.error().description();
    EXPECT_EQ(*decoded, frame);
  }
}

// A control frame's body is a binary property list; above 64 KiB it has 3-byte offsets.
TEST(FrameTest, ControlFramesLargerThan64KiBRoundTrip) {
  // 70,000 lies just past 65,535, the largest offset two bytes can hold, and 1,048,576 is still
  // far below the 16,777,216 at which three bytes run out.
  for (std::size_t size : {std::size_t{70'000}, std::size_t{1} << 20}) {
    ControlFrame control{FrameKind::Event, 9, "devices",
                         Dictionary{{"name", Value(std::string(size, 'w'))}, {"after", Value("the large one")}}};
    auto bytes = encodeFrame(control);
    ASSERT_TRUE(bytes.ok()) << size;
    auto decoded = decodeWhole(*bytes);
    ASSERT_TRUE(decoded.ok()) << size << ": " << decoded.error().description();
    EXPECT_EQ(*decoded, Frame(control)) << size;
  }
}

TEST(FrameTest, EveryTruncationIsAnErrorNeverACrash) {
  for (const auto& frame : sampleFrames()) {
    // A chunk's bytes run to the body's end: a shorter body is a shorter chunk.
    if (auto* r = std::get_if<ResourceFrame>(&frame); r && r->step == ResourceStep::Chunk) continue;
    Data bytes = *encodeFrame(frame);
    // The length prefix is left out and decodeBody is told the shorter size, so the decoder itself
    // must notice the missing bytes. The first cut, 4, gives an empty body and the last one lacks
    // a single byte.
    for (std::size_t cut = 4; cut < bytes.size(); ++cut) {
      auto decoded = decodeBody(bytes.data() + 4, cut - 4);
      EXPECT_FALSE(decoded.ok()) << "frame kind " << frame.index() << " cut at " << cut;
    }
  }
}

TEST(FrameTest, DamagedHeadersAreRefused) {
  Data body = *encodeFrame(sampleMessage());
  body.erase(body.begin(), body.begin() + 4);
  struct Case {
    const char* what;
    std::size_t offset;
    std::uint8_t value;
  };
  // Offsets in the body: 0 version, 1 kind, 2-3 flags, 4 payload kind, 15 expiry kind.
  for (const Case& c : {Case{"version", 0, 2}, Case{"kind", 1, 99}, Case{"payload kind", 4, 7},
                        Case{"expiry kind", 15, 9}}) {
    // Each case starts from a fresh copy, so exactly one byte is wrong and a refusal can only be
    // due to that byte.
    Data damaged = body;
    damaged[c.offset] = c.value;
    EXPECT_FALSE(decodeBody(damaged.data(), damaged.size()).ok()) << c.what;
  }
  // A message body must be used up exactly: bytes left over after the payload are an error, not
  // ignored.
  Data trailing = body;
  trailing.push_back(0);
  EXPECT_FALSE(decodeBody(trailing.data(), trailing.size()).ok()) << "trailing byte";
}

TEST(FrameTest, PayloadLengthBeyondTheBufferIsRefused) {
  MessageFrame m;
  m.service = "s";
  m.payload = {1, 2, 3};
  Data bytes = *encodeFrame(m);
  // The payload length sits just before the three payload bytes.
  std::size_t at = bytes.size() - 3 - 4;
  // The length is little-endian, so 03 00 00 00 becomes FF FF 00 00: 65,535 bytes claimed where 3
  // remain. The decoder has to compare the claim with what is left before it reads or copies.
  bytes[at] = 0xFF;
  bytes[at + 1] = 0xFF;
  EXPECT_FALSE(decodeBody(bytes.data() + 4, bytes.size() - 4).ok());
}

TEST(FrameTest, ReaderReassemblesFramesSplitAnywhereAndStopsAtGarbage) {
  Data stream;
  for (const auto& frame : sampleFrames()) {
    Data bytes = *encodeFrame(frame);
    stream.insert(stream.end(), bytes.begin(), bytes.end());
  }
  // With pieces of 1 and 3 bytes even the 4-byte length arrives in parts. With 1000, one append
  // can complete several frames, which is why next() is called until it returns nothing.
  for (std::size_t chunk : {1u, 3u, 17u, 1000u}) {
    FrameReader reader;
    std::vector<Frame> out;
    for (std::size_t at = 0; at < stream.size(); at += chunk) {
      reader.append(stream.data() + at, std::min(chunk, stream.size() - at));
      while (auto f = reader.next()) {
        ASSERT_TRUE(f->ok());
        out.push_back(f->value());
      }
    }
    EXPECT_EQ(out, sampleFrames()) << "chunk " << chunk;
  }

  FrameReader reader;
  // Read as little-endian, the length is 2,147,483,647. The error is reported once; after that
  // failed() stays set and next() returns nothing, because without a believable length the start
  // of the next frame is unknown.
  const std::uint8_t huge[] = {0xFF, 0xFF, 0xFF, 0x7F, 1, 1};
  reader.append(huge, sizeof huge);
  auto f = reader.next();
  ASSERT_TRUE(f.has_value());
  EXPECT_FALSE(f->ok());
  EXPECT_TRUE(reader.failed());
  EXPECT_FALSE(reader.next().has_value());
}

// What quellind and gorvand exchange today: a message without the later flags is byte for
// byte the frame it always was.
TEST(FrameTest, AMessageWithoutTheLaterFlagsKeepsItsBytes) {
  MessageFrame m;
  m.service = "s";
  m.identifier = "i";
  m.type = 5;
  m.priority = 200;
  m.payload = {7};
  // The length 0x25 is 37: 24 bytes of fixed fields, 3 for the service (a 2-byte length and 's'),
  // 3 for the identifier, 2 zero bytes, 4 for the payload length and 1 of payload. The optional
  // strings left unset add nothing more, so a new field must take no bytes while it is unset or
  // this test fails.
  const Data expected = {0x25, 0, 0, 0, 1, 1, 0, 0, 0, 5, 0, 0xC8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                         0,    0, 1, 0, 's', 1, 0, 'i', 0, 0, 1, 0, 0, 0, 7};
  EXPECT_EQ(*encodeFrame(m), expected);
}

TEST(FrameTest, ADamagedBodyIsSkippedAndTheNextFrameIsRead) {
  Data damaged = *encodeFrame(sampleMessage());
  // Index 5 is the 4-byte length plus body offset 1. The length itself stays right, so the reader
  // knows where the next frame begins and can go on.
  damaged[5] = 99;  // the kind
  Data good = *encodeFrame(AckFrame{"s", "ID-2", 0, {}});
  FrameReader reader;
  reader.append(damaged.data(), damaged.size());
  reader.append(good.data(), good.size());
  auto first = reader.next();
  ASSERT_TRUE(first.has_value());
  EXPECT_FALSE(first->ok());
  EXPECT_FALSE(reader.failed());
  auto second = reader.next();
  ASSERT_TRUE(second.has_value());
  ASSERT_TRUE(second->ok());
  EXPECT_EQ(second->value(), Frame(AckFrame{"s", "ID-2", 0, {}}));
}

TEST(FrameTest, A4GiBLengthFailsBeforeAnythingIsAllocated) {
  FrameReader reader;
  const std::uint8_t header[] = {0xFF, 0xFF, 0xFF, 0xFF, 1, 17};
  reader.append(header, sizeof header);
  // Asked before next() has had a chance to refuse the length, so wanted() must limit its answer
  // by itself.
  EXPECT_LE(reader.wanted(), std::size_t{256 * 1024});  // the socket is not asked for 4 GiB
  auto f = reader.next();
  ASSERT_TRUE(f.has_value());
  EXPECT_FALSE(f->ok());
  EXPECT_TRUE(reader.failed());
}

// Begins that a receiver must refuse: each field cut or out of its bounds.
TEST(FrameTest, DamagedFileHeadersAreRefused) {
  Data whole = *encodeFrame(sampleBegin());
  Data body(whole.begin() + 4, whole.end());
  ASSERT_TRUE(decodeBody(body.data(), body.size()).ok());

  // A second metadata pair announced but only its key present: a key without a value.
  ResourceFrame oneKey = sampleBegin();
  oneKey.metadata = Dictionary{{"kind", Value("notes")}};
  Data bytes = *encodeFrame(oneKey);
  Data keyOnly(bytes.begin() + 4, bytes.end());
  // The pair count is the u32 before the first key ("kind": 04 00 'k').
  const std::string kind = "kind";
  // Steps back from the key's first letter over its 2-byte length and then over the 4-byte count.
  // The count is little-endian, so changing its first byte turns 1 into 2.
  auto at = std::search(keyOnly.begin(), keyOnly.end(), kind.begin(), kind.end()) - keyOnly.begin() - 2 - 4;
  keyOnly[static_cast<std::size_t>(at)] = 2;
  for (char ch : std::string("\x04\x00last")) keyOnly.push_back(static_cast<std::uint8_t>(ch));
  auto decoded = decodeBody(keyOnly.data(), keyOnly.size());
  ASSERT_FALSE(decoded.ok());
  EXPECT_NE(decoded.error().localizedDescription().find("without a whole value"), std::string::npos);

  ResourceFrame huge = sampleBegin();
  // The cast comes first because 4 << 30 does not fit an int. The encoder writes this length
  // without complaint; the bound is kept by the decoder, which must answer with kErrorTooLarge.
  huge.length = std::uint64_t{4} << 30;
  Data hugeBytes = *encodeFrame(huge);
  decoded = decodeBody(hugeBytes.data() + 4, hugeBytes.size() - 4);
  ASSERT_FALSE(decoded.ok());
  EXPECT_EQ(decoded.error().code(), kErrorTooLarge);
}

TEST(FrameTest, FileNamesAReceiverMayShow) {
  // "..hidden" is allowed because only the whole names "." and ".." are special, not names that
  // begin with dots.
  for (const char* name : {"notes.txt", "a", "..hidden", "photo 1.jpg"}) EXPECT_TRUE(isSafeResourceName(name)) << name;
  for (const std::string& name : {std::string(), std::string("."), std::string(".."), std::string("../x"),
                                 std::string("a/b"), std::string("/etc"), std::string("a\0b", 3),
                                 std::string(256, 'n')})
    EXPECT_FALSE(isSafeResourceName(name)) << name;
}

// A socket reads a large chunk straight into its own buffer, which the frame then keeps.
TEST(FrameTest, ALargeChunkReadAsASocketReadsItArrivesWhole) {
  std::size_t offset = 0;
  Data chunk = makeChunkFrame("ID-9", 0, kResourceChunkLength, offset);
  for (std::size_t i = 0; i < kResourceChunkLength; ++i) chunk[offset + i] = static_cast<std::uint8_t>(i * 7);
  Data stream = *encodeFrame(AckFrame{"s", "before", 0, {}});
  stream.insert(stream.end(), chunk.begin(), chunk.end());
  FrameReader reader;
  std::vector<Frame> frames;
  for (std::size_t at = 0; at < stream.size();) {
    // Each read is limited by what the reader asks for, so wanted() must be above zero while a
    // frame is incomplete, or this loop would never advance. The small frame in front makes the
    // chunk start in the middle of the stream.
    std::size_t n = std::min({reader.wanted(), stream.size() - at, std::size_t{100'000}});
    std::memcpy(reader.prepare(n), stream.data() + at, n);
    reader.commit(n);
    at += n;
    while (auto f = reader.next()) {
      ASSERT_TRUE(f->ok()) << f->error().description();
      frames.push_back(std::move(f->value()));
    }
  }
  ASSERT_EQ(frames.size(), 2u);
  const auto& got = std::get<ResourceFrame>(frames[1]);
  ASSERT_EQ(got.chunkLength(), kResourceChunkLength);
  EXPECT_EQ(0, std::memcmp(got.chunkBytes(), chunk.data() + offset, kResourceChunkLength));
}

TEST(FrameTest, OverlongFieldsAreRefusedOnEncoding) {
  MessageFrame m;
  // A string's length takes two bytes, at most 65,535. Cut to two bytes, 70,000 would become 4,464
  // and the rest of the text would be read as other fields, so the encoder must refuse it.
  m.service = std::string(70000, 'x');
  EXPECT_FALSE(encodeFrame(m).ok());
  AckFrame a{"s", std::string(70000, 'y'), 0, {}};
  EXPECT_FALSE(encodeFrame(a).ok());
}

}  // namespace
}  // namespace platform::messaging::wire

namespace platform::messaging::wire {
namespace {

// The payload pattern depends on position and seed, so bytes that move by a few places, or come
// from a message with another seed, make the comparison fail. Example: byte 9 with seed 1 is 280,
// stored as 24.
MessageFrame largeMessage(std::size_t size, std::uint8_t seed) {
  MessageFrame m = sampleMessage();
  m.subService = "com.example.app";
  m.payload.resize(size);
  for (std::size_t i = 0; i < size; ++i) m.payload[i] = static_cast<std::uint8_t>(i * 31 + seed);
  return m;
}

// Feeds `stream` as a socket would: each read at most what the reader wants, and at most
// `cut` bytes.
std::vector<Frame> readAsASocket(const Data& stream, std::size_t cut) {
  FrameReader reader;
  std::vector<Frame> frames;
  for (std::size_t at = 0; at < stream.size();) {
    std::size_t n = std::min({reader.wanted(), stream.size() - at, cut});
    std::memcpy(reader.prepare(n), stream.data() + at, n);
    reader.commit(n);
    at += n;
    while (auto f = reader.next()) {
      // EXPECT rather than ASSERT, since ASSERT can only be used in a function returning void. A
      // refused frame is left out, so the caller's comparison fails too.
      EXPECT_TRUE(f->ok()) << f->error().description();
      if (f->ok()) frames.push_back(std::move(f->value()));
    }
  }
  return frames;
}

// Large messages have their payload read into a buffer of their own once the header is
// in; cut anywhere, between small frames, they come out whole and in order.
TEST(FrameTest, LargeMessagesBetweenSmallFramesArriveWholeHoweverTheyAreCut) {
  const std::vector<Frame> sent = {largeMessage(64 * 1024, 1), Frame(AckFrame{"s", "ID-2", 0, {}}),
                                   largeMessage(16 * 1024 + 3, 2), largeMessage(700 * 1024, 3),
                                   Frame(sampleMessage()), largeMessage(64 * 1024, 4)};
  Data stream;
  for (const auto& frame : sent) {
    Data bytes = *encodeFrame(frame);
    stream.insert(stream.end(), bytes.begin(), bytes.end());
  }
  // 4093 does not divide the frame sizes evenly, so the cuts keep falling at new places. 1 << 22
  // is more than the whole stream, which leaves wanted() as the only limit on a read.
  for (std::size_t cut : {std::size_t{1000}, std::size_t{4093}, std::size_t{65536}, std::size_t{1} << 22})
    EXPECT_EQ(readAsASocket(stream, cut), sent) << "cut " << cut;
  // append hands over bytes without asking wanted(). The first 100,000 hold the first three frames
  // whole and the start of the 700 KiB message, so bytes already taken in must be moved to that
  // message's buffer.
  for (std::size_t chunk : {std::size_t{7}, std::size_t{100'000}}) {
    FrameReader reader;
    std::vector<Frame> out;
    for (std::size_t at = 0; at < stream.size(); at += chunk) {
      reader.append(stream.data() + at, std::min(chunk, stream.size() - at));
      while (auto f = reader.next()) {
        ASSERT_TRUE(f->ok());
        out.push_back(f->value());
      }
    }
    EXPECT_EQ(out, sent) << "chunk " << chunk;
  }
}

// A large message whose header does not agree with its length is skipped whole, like any
// damaged frame, and the next frame is read.
TEST(FrameTest, ALargeMessageWithADamagedHeaderIsSkipped) {
  struct Case {
    const char* what;
    std::size_t offset;  // in the body
    std::uint8_t value;
  };
  Data good = *encodeFrame(AckFrame{"s", "after", 0, {}});
  for (const Case& c : {Case{"payload kind", 4, 7}, Case{"expiry kind", 15, 9}, Case{"version", 0, 2}}) {
    Data damaged = *encodeFrame(largeMessage(64 * 1024, 5));
    damaged[4 + c.offset] = c.value;
    damaged.insert(damaged.end(), good.begin(), good.end());
    FrameReader reader;
    std::vector<bool> results;
    for (std::size_t at = 0; at < damaged.size();) {
      std::size_t n = std::min({reader.wanted(), damaged.size() - at, std::size_t{4096}});
      std::memcpy(reader.prepare(n), damaged.data() + at, n);
      reader.commit(n);
      at += n;
      while (auto f = reader.next()) results.push_back(f->ok());
    }
    // Exactly one error, then the small frame. A reader that resumed too early would take payload
    // bytes for frames and add more results.
    EXPECT_EQ(results, (std::vector<bool>{false, true})) << c.what;
    EXPECT_FALSE(reader.failed()) << c.what;
  }
  // The payload length one byte short of what the frame's length says.
  MessageFrame m = largeMessage(64 * 1024, 6);
  Data bytes = *encodeFrame(m);
  std::size_t at = bytes.size() - m.payload.size() - 4;
  bytes[at] = static_cast<std::uint8_t>(bytes[at] - 1);
  bytes.insert(bytes.end(), good.begin(), good.end());
  FrameReader reader;
  std::vector<bool> results;
  // Everything arrives in one append here, so the header is checked with the payload and the next
  // frame already in hand, unlike the 4096-byte reads above.
  reader.append(bytes.data(), bytes.size());
  while (auto f = reader.next()) results.push_back(f->ok());
  EXPECT_EQ(results, (std::vector<bool>{false, true}));
}

// A socket writes a message as its header and then its payload from where it lies: the
// two together are the frame's encoding, byte for byte.
TEST(FrameTest, AMessageHeaderAndItsPayloadAreTheWholeFrame) {
  for (const MessageFrame& m : {sampleMessage(), largeMessage(64 * 1024, 7), MessageFrame{}}) {
    Data split;
    // The length written at the front must already count the payload that is not there yet. The
    // empty MessageFrame shows that the header ends with a payload length even when no payload
    // follows.
    appendMessageHeader(m, split);
    split.insert(split.end(), m.payload.begin(), m.payload.end());
    EXPECT_EQ(split, *encodeFrame(m));
  }
}

}  // namespace
}  // namespace platform::messaging::wire
