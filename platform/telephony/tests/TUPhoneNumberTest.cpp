/*
 * Feeds number texts to the functions that strip, format, validate, compare and complete them, and
 * checks the text or verdict that comes back. Most tests are tables whose rows run in one loop
 * with non-fatal expectations, so a failing row does not hide the ones after it. The country
 * passed along decides how a number without a plus is read.
 */
#include <gtest/gtest.h>

#include "platform/telephony/TUCallService.h"
#include "platform/telephony/TUPhoneNumber.h"

using namespace platform::telephony;

TEST(TUPhoneNumberTest, DialableCharactersKeepDigitsCodesAndPausesOnly) {
  // With letters on, FLOWERS becomes its keypad digits 3569377; with letters off it is dropped and
  // 1800 remains. The broken UTF-8 row is split into two literals because a hex escape would
  // otherwise take in the digits 12.
  struct Case {
    const char* text;
    bool letters;
    const char* dialable;
  } cases[] = {
      {"(555) 010-0142", false, "5550100142"},
      {"1-800-FLOWERS", true, "18003569377"},
      {"1-800-FLOWERS", false, "1800"},
      {"\xEF\xBC\x95\xEF\xBC\x95\xEF\xBC\x95", false, "555"},  // full-width digits
      {"+44 20,123;4#*", false, "+4420,123;4#*"},
      {"\xFF\xFE" "12", false, "12"},  // broken UTF-8 is dropped
  };
  for (const Case& c : cases) EXPECT_EQ(TUDialableCharacters(c.text, c.letters), c.dialable) << c.text;
  // Overlong input is cut to the limit, not refused or emptied.
  EXPECT_EQ(TUDialableCharacters(std::string(100 * 1024, '7')).size(), kTUMaximumNumberLength);
}

TEST(TUPhoneNumberTest, FormatsAsTypedWithoutChangingWhatIsDialled) {
  EXPECT_EQ(TUFormatAsYouType("5", "US"), "5");
  EXPECT_EQ(TUFormatAsYouType("555010", "US"), "555-010");
  EXPECT_EQ(TUFormatAsYouType("5550100142", "US"), "(555) 010-0142");
  EXPECT_EQ(TUFormatAsYouType("+442071234567", "US"), "+44 20 7123 4567");
  // Codes and pauses are shown as typed.
  EXPECT_EQ(TUFormatAsYouType("*#06#", "US"), "*#06#");
  EXPECT_EQ(TUFormatAsYouType("555,12", "US"), "555,12");
  // Stripping the formatted text must give back what was typed, for unfinished and overlong
  // numbers too.
  for (const char* typed : {"1", "12", "123456789012345", "0044", "+1555"})
    EXPECT_EQ(TUDialableCharacters(TUFormatAsYouType(typed, "US")), typed);
  // The cursor goes in as an offset into the typed text and comes out as one into the shown text:
  // 4, after 5550, becomes 7, after "(555) 0".
  std::size_t cursor = 4;
  const std::string shown = TUFormatAsYouType("5550100142", "US", &cursor);
  EXPECT_EQ(shown.substr(0, cursor), "(555) 0");
}

TEST(TUPhoneNumberTest, ValidityAndTheNumberToDial) {
  EXPECT_TRUE(TUPhoneNumberIsValid("(201) 555-0123", "US"));
  EXPECT_FALSE(TUPhoneNumberIsValid("12", "US"));
  EXPECT_EQ(TUNumberToDial("(201) 555-0123", "US"), "+12015550123");
  EXPECT_EQ(TUNumberToDial("*#06#", "US"), "*#06#");
  EXPECT_TRUE(TUPhoneNumbersMatch("+1 201-555-0123", "(201) 555 0123", "US"));
  EXPECT_FALSE(TUPhoneNumbersMatch("2015550123", "2015550124", "US"));
  // Two empty texts are equal but are no number, so they do not match.
  EXPECT_FALSE(TUPhoneNumbersMatch("", "", "US"));
}

// A number of the history dialled from another country than the one it was met in.
TEST(TUPhoneNumberTest, DialAssistanceGivesANationalNumberOfAnotherCountryItsCountryCode) {
  // In the assisted French rows the leading 0 gives way to +33, so 01 23 45 67 89 is dialled as
  // +33123456789. A number that already has its plus only loses its spaces and does not count as
  // assisted.
  struct Case {
    const char* number;
    const char* numberCountry;
    const char* currentCountry;
    const char* dialled;
    bool assisted;
  } cases[] = {
      {"01 23 45 67 89", "FR", "US", "+33123456789", true},
      {"01 23 45 67 89", "fr", "US", "+33123456789", true},  // a country's case does not matter
      {"01 23 45 67 89", "FR", "FR", "0123456789", false},   // dialled where it was met
      {"01 23 45 67 89", "FR", "fr", "0123456789", false},
      {"01 23 45 67 89", "", "US", "0123456789", false},      // no country recorded
      {"+33 1 23 45 67 89", "FR", "US", "+33123456789", false},
      {"(201) 555-0123", "US", "FR", "+12015550123", true},
      {"12", "FR", "US", "12", false},                        // no valid number of its country
      {"*#06#", "FR", "US", "*#06#", false},
      {"0123456789,12", "FR", "US", "0123456789,12", false},  // a pause: dialled as it is
      {"", "FR", "US", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.number) + " met in " + c.numberCountry + ", dialled in " + c.currentCountry);
    // Starts as the opposite of what is expected, so a call that never writes the flag fails the
    // row.
    bool assisted = !c.assisted;
    EXPECT_EQ(TUNumberToDialWithAssistance(c.number, c.numberCountry, c.currentCountry, &assisted), c.dialled);
    EXPECT_EQ(assisted, c.assisted);
  }
}

TEST(TUPhoneNumberTest, ThePrefixOfANumberIsItsCountryAndAreaCode) {
  // The area code's length depends on the country: three digits after +1, one after +33. Short
  // codes and texts that are no full number give an empty prefix.
  struct Case {
    const char* number;
    const char* prefix;
  } cases[] = {
      {"+1 201-555-0142", "+1201"}, {"(415) 555-0142", "+1415"}, {"+33 1 23 45 67 89", "+331"},
      {"12", ""},                   {"*#06#", ""},               {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(TUPhonePrefixOfNumber(c.number, "US"), c.prefix) << c.number;
}

TEST(TUPhoneNumberTest, SIMServiceCodes) {
  // The accepted rows begin with **04, **042 or **05, carry three groups of digits parted by stars
  // and end in #. A bare or unfinished prefix is refused, and so is *#06#, which is a code but not
  // one for the SIM.
  struct Case {
    const char* text;
    bool code;
  } cases[] = {{"**04*1234*5678*5678#", true}, {"**042*1234*5678*5678#", true}, {"**05*12345678*1234*1234#", true},
               {"**04*#", false},              {"**04", false},                  {"**06*1234#", false},
               {"**04*12a4#", false},          {"*#06#", false},                  {"**042#", false}};
  for (const Case& c : cases) EXPECT_EQ(TUIsSIMServiceCode(c.text), c.code) << c.text;
}
