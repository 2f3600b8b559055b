/*
 * Pins the bytes that wire records write, what their readers accept, skip or refuse, and how link
 * errors become errors for applications. The record tests use the message request and response;
 * the last test calls TXErrorForRVXError with chains of underlying errors.
 */
#include <gtest/gtest.h>

#include "daemons/app-connectivity/daemon/TethrixDaemon.h"
#include "daemons/app-connectivity/wire/ZelmodProto.h"
#include "platform/connectivity/TXConnectivity.h"
#include "platform/messaging/RVXTypes.h"

namespace zelmod {
namespace {

using platform::Data;

// Takes ints so that the tables can use plain literals; a value above 0xFF would keep only its low
// eight bits.
Data bytes(std::initializer_list<int> list) {
  Data d;
  for (int b : list) d.push_back(static_cast<std::uint8_t>(b));
  return d;
}

TEST(ZelmodWireTest, RecordsWriteOnlyTheirPresentFields) {
  ZelmodProtoMessageRequest request;
  request.version.set(1);
  request.clientData = bytes({0x68, 0x69});
  // A tag is the field number times eight plus the wire type: 0x08 is field 1 as a varint, 0x12 is
  // field 2 as bytes, followed by its length of 2.
  EXPECT_EQ(request.data(), bytes({0x08, 0x01, 0x12, 0x02, 0x68, 0x69}));
  auto decoded = ZelmodProtoMessageRequest::decode(request.data());
  ASSERT_TRUE(decoded);
  EXPECT_FALSE(decoded->isInUse.has());
  EXPECT_TRUE(decoded->isEqual(request));

  ZelmodProtoMessageResponse response;
  response.version.set(1);
  response.clientData = bytes({0x01});
  response.dictionaryMessage.set(false);
  // A flag set to false is still written, as 0x20 0x00, because presence decides and not the
  // value.
  EXPECT_EQ(response.data(), bytes({0x08, 0x01, 0x12, 0x01, 0x01, 0x20, 0x00}));  // no tag 3
}

TEST(ZelmodWireTest, ReadingSkipsUnknownFieldsAndFieldsOfAnotherWireType) {
  struct Case {
    const char* what;
    Data encoded;
    bool reads;
    std::optional<bool> expectsResponse;
    std::optional<Data> clientData;
  };
  // The last case announces five bytes and carries one, which fails the whole read. Unknown or
  // mistyped fields are passed over, and the fields after them still count.
  const Case cases[] = {
      {"plain", bytes({0x08, 0x01, 0x18, 0x01}), true, true, std::nullopt},
      {"unknown varint field 9", bytes({0x48, 0x05, 0x18, 0x01}), true, true, std::nullopt},
      {"unknown bytes field 9", bytes({0x4A, 0x01, 0x00, 0x18, 0x00}), true, false, std::nullopt},
      // Field 3 sent length-delimited: not a bool, so it is skipped, not misread.
      {"field 3 as bytes", bytes({0x1A, 0x01, 0x01}), true, std::nullopt, std::nullopt},
      // Field 2 sent as a varint: skipped, the payload stays absent.
      {"field 2 as varint", bytes({0x10, 0x07}), true, std::nullopt, std::nullopt},
      {"cut short", bytes({0x12, 0x05, 0x01}), false, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto record = ZelmodProtoMessageRequest::decode(c.encoded);
    ASSERT_EQ(record != nullptr, c.reads);
    if (!record) continue;
    EXPECT_EQ(record->expectsResponse.has() ? std::optional<bool>(record->expectsResponse.value()) : std::nullopt,
              c.expectsResponse);
    EXPECT_EQ(record->clientData, c.clientData);
  }
}

TEST(ZelmodWireTest, ABoolPresentAsNoDiffersFromAnAbsentOne) {
  ZelmodProtoMessageRequest a, b, c;
  a.isInUse.set(false);
  c.isInUse.set(false);
  EXPECT_FALSE(a.isEqual(b));
  EXPECT_TRUE(a.isEqual(c));
  EXPECT_EQ(a.hash(), c.hash());
}

TEST(ZelmodWireTest, MessagingErrorsMapDownTheirChain) {
  namespace msg = platform::messaging;
  namespace tx = platform::connectivity;
  // outer is taken by value, so timedOut and invalid stay unchanged and can be used again.
  auto withUnderlying = [](platform::Error outer, const platform::Error& inner) {
    outer.userInfo().set(platform::kUnderlyingErrorKey, inner.toValue());
    return outer;
  };
  const platform::Error timedOut = msg::makeRVXError(msg::kRVXErrorTimedOut, "late");
  const platform::Error invalid = msg::makeRVXError(msg::kRVXErrorInvalidArgument, "bad");
  struct Case {
    const char* what;
    platform::Error error;
    std::int64_t code;
  };
  // Both outer errors in the second case are invalid arguments, yet the time-out beneath them
  // decides the code.
  const Case cases[] = {
      {"time-out", timedOut, tx::TXErrorMessageTimedOut},
      {"time-out two levels down", withUnderlying(invalid, withUnderlying(invalid, timedOut)), tx::TXErrorMessageTimedOut},
      {"no device", msg::makeRVXError(msg::kRVXErrorNoSuchDevice, "gone"), tx::TXErrorNotReachable},
      {"nothing known", withUnderlying(invalid, invalid), tx::TXErrorGeneric},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto mapped = TXErrorForRVXError(c.error);
    ASSERT_TRUE(mapped);
    EXPECT_EQ(mapped->domain(), tx::kTXErrorDomain);
    EXPECT_EQ(mapped->code(), c.code);
    // The original error, with its own chain, stays available under the mapped one.
    EXPECT_EQ(platform::Error::fromValue(mapped->userInfo().get(platform::kUnderlyingErrorKey)), c.error);
  }
  const platform::Error foreign("other.domain", 5);
  // Errors of another domain pass through unchanged, and no error stays no error.
  EXPECT_EQ(TXErrorForRVXError(foreign), foreign);
  EXPECT_FALSE(TXErrorForRVXError(std::nullopt));
}

}  // namespace
}  // namespace zelmod
