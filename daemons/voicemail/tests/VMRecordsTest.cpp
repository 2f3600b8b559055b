// The records that cross between cubrand and its clients: the forms a greeting takes, how a
// greeting given in any dictionary reads, the archive the capabilities travel as, and a
// voicemail read back into the same dictionary.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

#include "platform/telephony/VMServerHLN.h"

namespace {

namespace tel = platform::telephony;
namespace ipc = platform::ipc;
using platform::Data;
using platform::Dictionary;
using platform::Value;

// The expected dictionaries are written out by hand. A round trip alone would miss a key renamed
// in both encode and decode, which would still break a client built earlier.
TEST(VMGreetingRecordTest, EachFormOfAGreetingCrossesAsItsDictionary) {
  const tel::VMGreeting custom(tel::kVMGreetingCustom, "/var/mobile/greeting-1.amr", 2.5);
  const Dictionary customWire{{"type", Value(std::int64_t{2})},
                              {"url", Value("/var/mobile/greeting-1.amr")},
                              {"duration", Value(2.5)}};
  const struct {
    const char* what;
    Value encoded;
    Value wire;
  } cases[] = {
      {"the default greeting asked for", ipc::Codec<tel::VMGreeting>::encode(tel::VMGreeting{}),
       Value(Dictionary{{"type", Value(std::int64_t{0})}})},
      {"a greeting of its own", ipc::Codec<tel::VMGreeting>::encode(custom), Value(customWire)},
      {"the mailbox has none", ipc::Codec<tel::VMMailboxGreeting>::encode(tel::VMMailboxGreeting{}), Value(Dictionary{})},
      {"the mailbox's greeting", ipc::Codec<tel::VMMailboxGreeting>::encode(tel::VMMailboxGreeting{custom}), Value(customWire)},
  };
  // The default greeting sends its type alone, without url or duration. A mailbox with no greeting
  // sends an empty dictionary, so a client can tell it from a default greeting, which is type 0.
  for (const auto& c : cases) EXPECT_EQ(c.encoded, c.wire) << c.what << ": " << c.encoded.description();

  EXPECT_EQ(ipc::Codec<tel::VMGreeting>::decode(Value(customWire)), custom);
  // The same empty dictionary means different things to the two codecs: no greeting here, but the
  // default greeting when read as a VMGreeting, as the next test shows.
  EXPECT_EQ(ipc::Codec<tel::VMMailboxGreeting>::decode(Value(Dictionary{})), tel::VMMailboxGreeting{});
  EXPECT_EQ(ipc::Codec<tel::VMMailboxGreeting>::decode(Value(customWire)), tel::VMMailboxGreeting{custom});
  // A failed answer carries no greeting.
  EXPECT_EQ(ipc::internal::emptyForm<tel::VMMailboxGreeting>(), Value(Dictionary{}));
}

// Each field falls back by itself when its value has the wrong type. A type given as the text "2"
// reads as the default kind, 0, yet the url beside it is kept.
TEST(VMGreetingRecordTest, AnyDictionaryReadsAsAGreetingAndNothingElseDoes) {
  const struct {
    const char* what;
    Dictionary given;
    tel::VMGreeting read;
  } cases[] = {
      {"nothing said", Dictionary{}, tel::VMGreeting{}},
      {"a kind as text", Dictionary{{"type", Value("2")}, {"url", Value("/tmp/g.amr")}},
       tel::VMGreeting(tel::kVMGreetingDefault, "/tmp/g.amr", 0)},
      {"a file as a number", Dictionary{{"type", Value(std::int64_t{2})}, {"url", Value(std::int64_t{7})}},
       tel::VMGreeting(tel::kVMGreetingCustom, "", 0)},
      {"a length as text", Dictionary{{"type", Value(std::int64_t{2})}, {"url", Value("/tmp/g.amr")}, {"duration", Value("long")}},
       tel::VMGreeting(tel::kVMGreetingCustom, "/tmp/g.amr", 0)},
  };
  for (const auto& c : cases) {
    auto read = ipc::Codec<tel::VMGreeting>::decode(Value(c.given));
    // Stops here if nothing was read, since the next line dereferences the optional.
    ASSERT_TRUE(read.has_value()) << c.what;
    EXPECT_EQ(*read, c.read) << c.what << ": " << Value(read->dictionary()).description();
  }
  // A bare 0 is not taken for the default type, nor an empty Value for no greeting: only a
  // dictionary is read at all.
  for (const Value& other : {Value("default"), Value(std::int64_t{0}), Value()}) {
    EXPECT_FALSE(ipc::Codec<tel::VMGreeting>::decode(other).has_value()) << other.description();
    EXPECT_FALSE(ipc::Codec<tel::VMMailboxGreeting>::decode(other).has_value()) << other.description();
  }
}

TEST(VMGreetingRecordTest, CapabilitiesCrossAsTheirArchiveAndBytesThatDoNotReadAreRefused) {
  const tel::VMVoicemailCapabilities capabilities(true, false, true, 2, 120, 4, 12, true);
  const Value encoded = ipc::Codec<tel::VMVoicemailCapabilities>::encode(capabilities);
  auto archived = capabilities.archived();
  ASSERT_TRUE(archived.ok());
  // The archive's bytes are the encoded value itself, with no dictionary around them.
  EXPECT_EQ(encoded, Value(*archived));
  EXPECT_EQ(ipc::Codec<tel::VMVoicemailCapabilities>::decode(encoded), capabilities);
  // Covers empty data, data that is no archive, and two values that are not data; each must give
  // an empty optional and not a record with default fields.
  for (const Value& other : {Value(Data{}), Value(Data{1, 2, 3}), Value(Dictionary{}), Value("YES")})
    EXPECT_FALSE(ipc::Codec<tel::VMVoicemailCapabilities>::decode(other).has_value()) << other.description();
}

TEST(VMVoicemailRecordTest, AVoicemailReadsBackIntoTheSameDictionary) {
  tel::VMVoicemail scored;
  scored.identifier = 4;
  scored.remoteUID = "vm-4";
  scored.sender = "5550100144";
  scored.date = 1000.25;
  scored.duration = 1.02;
  scored.flags = tel::kVMFlagRead;
  scored.transcript = "meet me";
  scored.audioPath = "/var/mobile/Library/Voicemail/vm-4.amr";
  // Within "meet me", 0 and 4 frame "meet" and 5 and 2 frame "me". The long confidence shows up
  // any rounding to fewer digits on the way.
  scored.setTranscriptDetails({0.123456789012, 2, {{0, 4, 0.1, 0}, {5, 2, 0.95, 1}}});
  scored.transcriptionRated = true;
  tel::VMVoicemail unscored = scored;
  unscored.identifier = 5;
  // NaN is how a message says it has no confidence. The key is then left out of the dictionary,
  // which is checked after the loop.
  unscored.setTranscriptDetails({std::nan(""), 0, {}});
  for (const tel::VMVoicemail& m : {scored, unscored}) {
    const Value encoded = ipc::Codec<tel::VMVoicemail>::encode(m);
    auto back = ipc::Codec<tel::VMVoicemail>::decode(encoded);
    ASSERT_TRUE(back.has_value()) << encoded.description();
    // The dictionaries are compared, not the records: the unscored message holds a NaN, and NaN
    // never equals itself.
    EXPECT_EQ(Value(back->dictionary()), encoded);
    // Compares the segments as parsed back, not only the form they travel in.
    EXPECT_EQ(back->transcriptSegments, m.transcriptSegments);
  }
  EXPECT_FALSE(Value(ipc::Codec<tel::VMVoicemail>::encode(unscored)).asDictionary()->contains("transcriptConfidence"));

  const Dictionary whole = scored.dictionary();
  // Copies the good dictionary and replaces one key, so each refused row has a single thing wrong
  // and the refusal can be put down to it.
  auto with = [&](const char* key, Value value) {
    Dictionary d = whole;
    d.set(key, std::move(value));
    return Value(std::move(d));
  };
  Dictionary withoutSender = whole;
  withoutSender.erase("sender");
  // Stricter than a greeting: one missing or mistyped field refuses the whole voicemail instead of
  // falling back to a default.
  const struct {
    const char* what;
    Value value;
  } refused[] = {
      {"not a dictionary", Value("vm-4")},
      {"no sender", Value(withoutSender)},
      {"an identifier as text", with("identifier", Value("4"))},
      {"a date as text", with("date", Value("today"))},
      {"a rated mark as a number", with("transcriptionRated", Value(std::int64_t{1}))},
      {"a confidence as text", with("transcriptConfidence", Value("high"))},
      {"segments that do not read", with("transcriptSegments", Value("0.5,9;x"))},
  };
  for (const auto& c : refused) EXPECT_FALSE(ipc::Codec<tel::VMVoicemail>::decode(c.value).has_value()) << c.what;
}

}  // namespace
