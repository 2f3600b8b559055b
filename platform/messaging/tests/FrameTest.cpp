#include <gtest/gtest.h>

#include "platform/messaging/Frame.h"

namespace platform::messaging::wire {
namespace {

MessageFrame sampleMessage() {
  MessageFrame m;
  m.service = "com.orvek.private.velmet.bluetoothregistry";
  m.type = 5;
  m.payloadKind = PayloadKind::Protobuf;
  m.isResponse = true;
  m.expectsResponse = true;
  m.fireAndForget = true;
  m.enforceRemoteTimeout = true;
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

std::vector<Frame> sampleFrames() {
  MessageFrame bare;
  bare.service = "s";
  ControlFrame control{FrameKind::Event, 7, "devices", Dictionary{{"devices", Value(Array{Value("x")})}}};
  return {sampleMessage(), bare, AckFrame{"s", "ID-1", 3, "timed out"}, control,
          ReservedFrame{FrameKind::Resource, {1, 2, 3}}};
}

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
    if (std::holds_alternative<ReservedFrame>(frame)) continue;  // opaque: any length is a body
    Data bytes = *encodeFrame(frame);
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
    Data damaged = body;
    damaged[c.offset] = c.value;
    EXPECT_FALSE(decodeBody(damaged.data(), damaged.size()).ok()) << c.what;
  }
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
  const std::uint8_t huge[] = {0xFF, 0xFF, 0xFF, 0x7F, 1, 1};
  reader.append(huge, sizeof huge);
  auto f = reader.next();
  ASSERT_TRUE(f.has_value());
  EXPECT_FALSE(f->ok());
  EXPECT_TRUE(reader.failed());
  EXPECT_FALSE(reader.next().has_value());
}

TEST(FrameTest, OverlongFieldsAreRefusedOnEncoding) {
  MessageFrame m;
  m.service = std::string(70000, 'x');
  EXPECT_FALSE(encodeFrame(m).ok());
  AckFrame a{"s", std::string(70000, 'y'), 0, {}};
  EXPECT_FALSE(encodeFrame(a).ok());
}

}  // namespace
}  // namespace platform::messaging::wire
