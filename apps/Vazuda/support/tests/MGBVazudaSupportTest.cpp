/*
 * Checks the support library's text conversions: pairing texts joined and split again, hexadecimal
 * keys read and written, and numbers read from text.
 */
#include <gtest/gtest.h>

#include "apps/Vazuda/support/MGBVazudaSupport.h"

namespace vazuda {
namespace {

TEST(MagicCodeTest, BuiltCodeSplitsBackIntoItsFieldsWhateverTheyHold) {
  // Covers a plain code, dividers inside a name, seven empty fields, and backslashes next to or
  // before a divider, where an escape could be misread.
  const std::vector<std::vector<std::string>> cases = {
      {"1", "2", "Wrist 4F2A", "00ff10", "3", "44", "9.1"},
      {"1", "2", "name|with|dividers", "ab", "0", "0"},
      {"", "", "", "", "", "", ""},
      {"back\\slash", "trailing\\", "|", "\\|", "x", "y", "z"},
  };
  for (const auto& fields : cases) {
    EXPECT_EQ(MGBVazudaMagicCodeDecoder(MGBVazudaMagicCodeJoin(fields)), fields);
  }
}

TEST(MagicCodeTest, TypedCodeIsASevenFieldCodeWithTheKeyAndNameInPlace) {
  auto fields = MGBVazudaMagicCodeDecoder(_MGBVazudaMagicCodeString("a1b2", "Wrist|7", "", "12"));
  ASSERT_EQ(fields.size(), MGBMagicCodePayloadCountCurrent);
  EXPECT_EQ(fields[2], "Wrist|7");
  EXPECT_EQ(fields[3], "a1b2");
  EXPECT_EQ(fields[4], "0");
  EXPECT_EQ(fields[5], "12");
  // The raw count sees the escaped divider; the splitter does not.
  EXPECT_EQ(MGBVazudaMagicCodeRawFieldCount(_MGBVazudaMagicCodeString("a1b2", "Wrist|7", "", "12")), 8u);
}

TEST(OOBKeyTest, HexPairsBecomeBytesAndAnythingElseGivesNoKey) {
  EXPECT_EQ(MGBOOBDataFromHexString("00Ff7a"), (platform::Data{0x00, 0xFF, 0x7A}));
  EXPECT_EQ(MGBOOBDataFromHexString(""), platform::Data{});
  // "0g" has an even count and a valid first digit, so it shows that a partly readable key is
  // refused whole.
  for (const char* bad : {"0", "abc", "zz", "0g", " 00", "00 "}) {
    EXPECT_FALSE(MGBOOBDataFromHexString(bad).has_value()) << bad;
  }
  const platform::Data key = {1, 0x23, 0xAB, 0xFF};
  EXPECT_EQ(MGBOOBDataFromHexString(MGBHexStringFromData(key)), key);
}

// Reading stops at the first character that does not fit, and a number too large for 64 bits stays
// at INT64_MAX instead of wrapping.
TEST(IntegerValueTest, ReadsLeadingDigitsAndDefaultsToZero) {
  const std::vector<std::pair<std::string, std::int64_t>> cases = {
      {"42", 42}, {"  7x", 7}, {"-3", -3}, {"+5", 5}, {"abc", 0}, {"", 0}, {"99999999999999999999999", INT64_MAX}};
  for (const auto& [text, value] : cases) EXPECT_EQ(MGBIntegerValue(text), value) << text;
}

}  // namespace
}  // namespace vazuda
