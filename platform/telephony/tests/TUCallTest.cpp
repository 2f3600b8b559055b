// The call and registration records as their dictionaries: each form the registration
// takes, a call with every field said, and the values a client refuses to read.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/telephony/TUCall.h"
#include "platform/telephony/TUCallService.h"

namespace {

using platform::Dictionary;
using platform::Value;
using namespace platform::telephony;

// The waiting count stays optional because "never told" and "told zero" are different states:
// nullopt leaves the key out of the dictionary, while 0 is written as 0.
TUNetworkStatus registeredStatus(std::optional<std::int64_t> waiting) {
  TUNetworkStatus s;
  s.registered = true;
  s.number = "+15550100142";
  s.voicemailNumber = "+15550100143";
  s.carrier = "Tessaline";
  s.operatorName = "Tessaline Roam";
  s.voicemailWaiting = waiting;
  return s;
}

TEST(TUCallRecordTest, EachFormOfTheRegistrationCrossesAsItsDictionaryAndReadsBack) {
  // Only the indicator is set, so the expected dictionary has no "registered" key at all, unlike
  // the default status, which says registered is false. Reading it back must still give registered
  // as false, or the comparison with this status fails.
  TUNetworkStatus waitingOnly;
  waitingOnly.voicemailWaiting = 3;
  const Dictionary registered{{"registered", Value(true)},
                              {"number", Value("+15550100142")},
                              {"voicemailNumber", Value("+15550100143")},
                              {"carrier", Value("Tessaline")},
                              {"operator", Value("Tessaline Roam")}};
  // Copied from the form without an indicator, so these two cases differ in the one key alone.
  Dictionary registeredWaiting = registered;
  registeredWaiting.set("voicemailWaiting", Value(std::int64_t{0}));
  const struct {
    const char* what;
    TUNetworkStatus status;
    Dictionary wire;
  } cases[] = {
      {"no registration", TUNetworkStatus{}, Dictionary{{"registered", Value(false)}}},
      {"an indicator before any registration", waitingOnly, Dictionary{{"voicemailWaiting", Value(std::int64_t{3})}}},
      {"registered", registeredStatus(std::nullopt), registered},
      {"registered, the indicator said none", registeredStatus(0), registeredWaiting},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Value encoded = platform::ipc::Codec<TUNetworkStatus>::encode(c.status);
    // Comparing whole dictionaries also catches a key too many, such as an empty carrier written
    // for a phone that is not registered.
    EXPECT_EQ(encoded, Value(c.wire)) << encoded.description();
    auto back = platform::ipc::Codec<TUNetworkStatus>::decode(encoded);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, c.status);
  }
  // A failed answer carries no made-up registration.
  EXPECT_EQ(platform::ipc::internal::emptyForm<TUNetworkStatus>(), Value(Dictionary{}));
}

// Encodes a filled-in call, checks the names and order of its keys, then decodes it and compares
// the whole record. A new field has to be added to the key list here as well as to the codec.
TEST(TUCallRecordTest, ACallReadsBackWithEveryFieldAndItsMute) {
  TUCall call;
  call.callID = 7;
  call.uniqueID = "0C0FFEE0-0000-4000-8000-0000000000E1";
  call.handle = "5550100177";
  call.provider = kTUVideoCallProviderIdentifier;
  call.status = TUCallStatus::Held;
  call.originated = false;
  call.date = 1000.5;
  call.connected = 1002;
  call.disconnectReason = kTUDisconnectRemoteHangup;
  call.blocked = true;
  call.networkName = "Quillon Bay";
  call.ttyType = 2;
  call.mediaType = 2;
  call.bytesOfDataUsed = 4096;
  call.conference = 5;
  call.muted = true;
  const Value encoded = platform::ipc::Codec<TUCall>::encode(call);
  // asDictionary answers with a pointer, null when the value is no dictionary, so the test must
  // stop there before the loop dereferences it.
  const auto* d = encoded.asDictionary();
  ASSERT_NE(d, nullptr);
  std::vector<std::string> keys;
  for (const auto& [key, value] : *d) keys.push_back(key);
  // The vectors compare in order, so moving a key in the encoder fails this as surely as dropping
  // one. "ended" is in the list although the test never sets it: the encoder writes it for this
  // call anyway.
  EXPECT_EQ(keys, (std::vector<std::string>{"callID", "uniqueID", "handle", "provider", "status", "originated", "date",
                                            "connected", "ended", "disconnectReason", "blocked", "networkName", "ttyType",
                                            "mediaType", "bytesOfDataUsed", "conference", "muted"}));
  auto back = platform::ipc::Codec<TUCall>::decode(encoded);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, call);
  // What a key left out reads as.
  auto bare = TUCall::fromDictionary(Dictionary{{"callID", Value(std::int64_t{2})}});
  ASSERT_TRUE(bare.has_value());
  // Missing keys are no error: with callID alone the record reads, its status falls back to
  // Sending and its mute to false. A key that is present with the wrong kind of value is refused
  // instead, as the next test shows.
  EXPECT_EQ(bare->callID, 2);
  EXPECT_EQ(bare->status, TUCallStatus::Sending);
  EXPECT_FALSE(bare->muted);
}

// One bad value refuses the whole record; nothing is converted or replaced by a default. A status
// of 1.5 is not cut to 1, and a mute of 1 is not taken as true.
TEST(TUCallRecordTest, AValueOfTheWrongKindIsNotRead) {
  const struct {
    const char* what;
    Value value;
  } calls[] = {
      {"not a dictionary", Value("callID=1")},
      {"an identifier as text", Value(Dictionary{{"callID", Value("1")}})},
      {"a status as a fraction", Value(Dictionary{{"status", Value(1.5)}})},
      {"a mute as a number", Value(Dictionary{{"muted", Value(std::int64_t{1})}})},
      {"a date as text", Value(Dictionary{{"date", Value("today")}})},
      {"a handle as a number", Value(Dictionary{{"handle", Value(std::int64_t{5550100})}})},
  };
  for (const auto& c : calls) EXPECT_FALSE(platform::ipc::Codec<TUCall>::decode(c.value).has_value()) << c.what;
  // In the last case a valid "registered" stands beside the bad number, so a good key does not
  // rescue the record.
  const struct {
    const char* what;
    Value value;
  } statuses[] = {
      {"not a dictionary", Value(true)},
      {"registered as text", Value(Dictionary{{"registered", Value("yes")}})},
      {"a count as text", Value(Dictionary{{"voicemailWaiting", Value("2")}})},
      {"the line's number as a number", Value(Dictionary{{"registered", Value(true)}, {"number", Value(std::int64_t{5550100})}})},
  };
  for (const auto& c : statuses)
    EXPECT_FALSE(platform::ipc::Codec<TUNetworkStatus>::decode(c.value).has_value()) << c.what;
}

}  // namespace
