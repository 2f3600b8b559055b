// The records of the languages and region exchange as both ends read them: what one end
// writes the other reads back whole, and an answer that says nothing of its status, or
// a status a 16-bit code cannot hold, is not read as one.
#include <gtest/gtest.h>

#include "platform/base/PropertyList.h"
#include "platform/setupchannel/SetupChannel.h"

namespace platform::setupchannel {
namespace {

Data plistOf(Value value) {
  auto bytes = plist::encode(value, plist::Format::Binary);
  return bytes.ok() ? *bytes : Data{};
}

TEST(SetupChannelRecordsTest, LanguagesAndTheirAnswerReadBackAsWritten) {
  const LanguagesAndLocaleRecord cases[] = {
      {{"en-AU", "fr-CA", "sr-Latn-RS"}, "en_AU"},
      {{}, ""},
      {{"de"}, "de_CH@calendar=buddhist"},
  };
  for (const auto& record : cases) {
    SCOPED_TRACE(record.locale);
    EXPECT_EQ(decodeLanguagesAndLocaleRecord(encodeRecord(record)), record);
  }
  for (std::uint16_t status : {std::uint16_t{0}, std::uint16_t{7}, std::uint16_t{0xFFFF}}) {
    EXPECT_EQ(decodeLanguagesAndLocaleAnswerRecord(encodeRecord(LanguagesAndLocaleAnswerRecord{status})),
              LanguagesAndLocaleAnswerRecord{status});
  }
}

TEST(SetupChannelRecordsTest, RecordsOfTheWrongShapeDoNotRead) {
  const struct {
    const char* name;
    Data bytes;
  } answers[] = {
      {"not a property list", Data{0x62, 0x6f, 0x67, 0x75, 0x73}},
      {"empty", Data{}},
      {"no status", plistOf(Value(Dictionary{}))},
      {"a status too large for 16 bits", plistOf(Value(Dictionary{{"status", Value(std::uint64_t{0x10000})}}))},
      {"a negative status", plistOf(Value(Dictionary{{"status", Value(std::int64_t{-1})}}))},
      {"a status in text", plistOf(Value(Dictionary{{"status", Value("0")}}))},
      {"a list, not a record", plistOf(Value(Array{Value(std::uint64_t{0})}))},
  };
  for (const auto& c : answers) {
    EXPECT_FALSE(decodeLanguagesAndLocaleAnswerRecord(c.bytes)) << c.name;
  }
  const struct {
    const char* name;
    Data bytes;
  } records[] = {
      {"languages that are not a list", plistOf(Value(Dictionary{{"languages", Value("en")}}))},
      {"a language that is not text", plistOf(Value(Dictionary{{"languages", Value(Array{Value(true)})}}))},
      {"a locale that is not text", plistOf(Value(Dictionary{{"locale", Value(std::int64_t{3})}}))},
  };
  for (const auto& c : records) {
    EXPECT_FALSE(decodeLanguagesAndLocaleRecord(c.bytes)) << c.name;
  }
}

}  // namespace
}  // namespace platform::setupchannel
