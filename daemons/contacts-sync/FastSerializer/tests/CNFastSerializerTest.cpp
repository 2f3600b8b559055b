/*
 * Pins down the byte format of the contact serializer and how its reader answers bad input. One
 * test sends a filled contact out and back, another spells out archives byte by byte, and a third
 * appends fields to a valid archive to see which are skipped and which are refused, and with what
 * message. The last checks sample codes of the label and calendar tables. The helpers build the
 * expected bytes by hand, with low bytes first and strings led by a four-byte length.
 */
#include "daemons/contacts-sync/FastSerializer/CNFastSerializer.h"

#include <gtest/gtest.h>

namespace contactssync {
namespace {

namespace cn = platform::contacts;
using platform::Data;

Data bytes(std::initializer_list<int> list) {
  Data d;
  for (int b : list) d.push_back(static_cast<std::uint8_t>(b));
  return d;
}
void append(Data& d, const Data& more) { d.insert(d.end(), more.begin(), more.end()); }
// The first length byte alone is filled from the size, so a test string must stay below 256 bytes;
// "Mine" becomes 4 0 0 0 and its four letters.
Data str(const std::string& s) {
  Data d = bytes({static_cast<int>(s.size()), 0, 0, 0});
  d.insert(d.end(), s.begin(), s.end());
  return d;
}

cn::CNContact full() {
  cn::CNContact c;
  c.identifier = "C-1";
  c.namePrefix = "Dr";
  c.givenName = "Ilse";
  c.middleName = "M";
  c.familyName = "Tarn";
  c.previousFamilyName = "Orr";
  c.nameSuffix = "III";
  c.nickname = "Il";
  c.organizationName = "Saltmarsh Co";
  c.departmentName = "Nets";
  c.jobTitle = "Keeper";
  // The check mark takes three bytes in UTF-8, so this text is 8 bytes for 6 characters, and a
  // length counted in characters would cut it short on the way back.
  c.note = "note \xE2\x9C\x93";
  c.phoneticOrganizationName = "salt";
  c.phoneticFamilyName = "tarn";
  c.phoneticGivenName = "ilsa";
  c.phoneticMiddleName = "em";
  c.pronunciationFamilyName = "TARN";
  c.pronunciationGivenName = "IL-seh";
  c.phonemeData = "ph";
  c.preferredOrvekPersonaIdentifier = "persona-1";
  c.preferredLikenessSource = "likeness";
  c.birthday = cn::DateComponents{std::nullopt, std::nullopt, 3, 14, false, "gregorian"};
  c.nonGregorianBirthday = cn::DateComponents{std::nullopt, 5784, 7, 15, true, "hebrew"};
  c.contactType = cn::ContactType::Organization;
  c.callAlert = cn::ActivityAlert{"bell", "buzz", true};
  c.textAlert = cn::ActivityAlert{std::nullopt, "tap", false};
  c.phoneNumbers = {{"", cn::CNLabelPhoneNumberMobile, "+1 555 0110"}, {"", "Boat", "+1 555 0111"}, {"", std::nullopt, "0"}};
  c.emailAddresses = {{"", cn::CNLabelWork, "ilse@example.org"}};
  c.postalAddresses = {{"", cn::CNLabelHome, cn::PostalAddress{"3 Dyke Ln", "Marsh", "MS", "0300", "Nowhere", "nw",
                                                                "Lowtown", "Fens"}}};
  c.urlAddresses = {{"", "_$!<HomePage>!$_", "https://example.org/ilse"}};
  c.contactRelations = {{"", "_$!<Sister>!$_", cn::ContactRelation{"Ada Tarn"}}};
  c.socialProfiles = {{"", std::nullopt, cn::SocialProfile{"https://example.org/u/il", "il", "42", "Flickr"}},
                      {"", std::nullopt, cn::SocialProfile{std::nullopt, "il2", std::nullopt, "Otherbook"}}};
  c.instantMessageAddresses = {{"", cn::CNLabelHome, cn::InstantMessageAddress{"ilse.t", "Jabber"}}};
  c.dates = {{"", "_$!<Anniversary>!$_", cn::DateComponents{1, 2010, 6, 1, false, ""}}};
  return c;
}

TEST(CNFastSerializerTest, EveryCarriedPropertyComesBack) {
  cn::CNContact c = full();
  auto back = CNFSDeserialize(CNFSSerialize(c));
  ASSERT_TRUE(back) << back.error().description();
  EXPECT_EQ(*back, c);
}

TEST(CNFastSerializerTest, TheLayoutOfSmallContactsAndCannedLabels) {
  cn::CNContact c;
  c.identifier = "ID";
  // Three two-byte numbers: version 1, archive type 1 and tag 1, the identifier, which has to be
  // the first field. The 17, 0 and 0 after its text are a tag and a one-byte value, written
  // although this contact sets nothing but its identifier.
  Data expected = bytes({1, 0, 1, 0, 1, 0});
  append(expected, str("ID"));
  append(expected, bytes({17, 0, 0}));
  EXPECT_EQ(CNFSSerialize(c), expected);

  // The mobile label is code 52; a custom one goes as 255 and its text.
  c.phoneNumbers = {{"", cn::CNLabelPhoneNumberMobile, "1"}, {"", "Mine", "2"}};
  Data labelled = expected;
  // Each number is an entry of its own under tag 0x8001, so two numbers repeat the tag instead of
  // sharing a count.
  append(labelled, bytes({0x01, 0x80, 52}));
  append(labelled, str("1"));
  append(labelled, bytes({0x01, 0x80, 255}));
  append(labelled, str("Mine"));
  append(labelled, str("2"));
  EXPECT_EQ(CNFSSerialize(c), labelled);

  // A birthday without a year: the year's bytes are 00 00 00 80, and it stays unset.
  cn::CNContact b;
  b.identifier = "B";
  b.birthday = cn::DateComponents{std::nullopt, std::nullopt, 2, 29, false, "gregorian"};
  Data archive = CNFSSerialize(b);
  // Tag 15, then era and year in four bytes each, then month 2 and day 29. Era and year are both
  // unset, so both hold the lowest 32-bit integer.
  Data birthday = bytes({15, 0, 0, 0, 0, 0, 0x80, 0, 0, 0, 0x80, 2, 29});
  EXPECT_NE(std::search(archive.begin(), archive.end(), birthday.begin(), birthday.end()), archive.end());
  EXPECT_EQ(CNFSDeserialize(archive)->birthday, b.birthday);

  // A calendar outside the list comes back without one; an empty name is not written.
  b.nonGregorianBirthday = cn::DateComponents{std::nullopt, 12, 1, 1, false, "martian"};
  b.givenName = "";
  auto back = CNFSDeserialize(CNFSSerialize(b));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->nonGregorianBirthday->calendar, "");
  EXPECT_TRUE(back->givenName.empty());
}

TEST(CNFastSerializerTest, ReadersSkipReservedFieldsAndRefuseFaults) {
  cn::CNContact c;
  c.identifier = "ID";
  const Data good = CNFSSerialize(c);
  Data extraBlob = good;
  append(extraBlob, bytes({0x2C, 0x01}));  // tag 300
  append(extraBlob, str("zz"));
  Data extraEntry = good;
  append(extraEntry, bytes({0x20, 0x80, 52}));  // tag 0x8020: canned, string, ..., end
  append(extraEntry, str("x"));
  append(extraEntry, bytes({0xFE}));
  for (const Data& d : {extraBlob, extraEntry}) {
    auto back = CNFSDeserialize(d);
    ASSERT_TRUE(back) << back.error().description();
    EXPECT_EQ(*back, c);
  }

  // The writer accepts a contact without an identifier; the refusal comes from the reader, in the
  // first case of the table.
  cn::CNContact unnamed;
  Data secondId = good;
  append(secondId, bytes({1, 0}));
  append(secondId, str("X"));
  Data badCanned = good;
  append(badCanned, bytes({0x01, 0x80, 104}));
  Data truncated = good;
  append(truncated, bytes({3, 0, 9, 0, 0, 0, 'a'}));
  Data huge = good;
  // The length reads 0x7FFFFFF0, almost 2 GiB, with nothing behind it, so the reader has to hold
  // it against the bytes that remain.
  append(huge, bytes({3, 0, 0xF0, 0xFF, 0xFF, 0x7F}));
  Data badLength = good;
  append(badLength, bytes({26, 0, 11, 0, 0, 0}));
  Data badCalendar = good;
  // The length 12 is accepted here, unlike the 11 above, and the last byte is the calendar: 17
  // lies one past 16, the highest code the table test checks.
  append(badCalendar, bytes({26, 0, 12, 0, 0, 0, 0, 0, 0, 0, 0x80, 0, 0, 0, 0x80, 1, 1, 17}));
  struct Case {
    Data archive;
    const char* reason;
  } cases[] = {
      {CNFSSerialize(unnamed), "Archive must start with identifier"},
      {bytes({2, 0, 1, 0}), "Archive version not supported"},
      {bytes({1, 0, 2, 0}), "Archive type not supported"},
      {bytes({1}), "Unable to read tag"},
      {[&] { Data d = good; append(d, bytes({0x58, 0x02})); return d; }(), "Unrecognized tag value"},  // 600
      {[&] { Data d = good; append(d, bytes({0, 0})); return d; }(), "Uninitialized tag value"},
      {secondId, "Tagged identifier in wrong location."},
      {badCanned, "Invalid byte in canned string."},
      {truncated, "Unable to read string contents"},
      {huge, "Unable to read string contents"},
      {badLength, "Unable to read non gregorian date length"},
      {badCalendar, "Unrecognized tag value"},
      {[&] { Data d = good; append(d, bytes({15, 0, 0, 0})); return d; }(), "Unable to read era"},
  };
  for (const auto& test : cases) {
    auto read = CNFSDeserialize(test.archive);
    ASSERT_FALSE(read) << test.reason;
    EXPECT_EQ(read.error().localizedDescription(), test.reason);
  }
}

// These codes are stored in archives, so moving a table entry changes what existing data means. A
// label without a code gets 255 and travels with its text, while a calendar without one gets 0 and
// loses its name.
TEST(CNFastSerializerTest, CannedAndCalendarTables) {
  EXPECT_EQ(CNFSCannedCode("_$!<Anniversary>!$_"), 1);
  EXPECT_EQ(CNFSCannedCode("_$!<Mobile>!$_"), 52);
  EXPECT_EQ(CNFSCannedCode("Handra"), 73);
  EXPECT_EQ(CNFSCannedCode(cn::CNPostalAddressSubAdministrativeAreaKey), 103);
  EXPECT_EQ(CNFSCannedCode("Twitter"), 90);
  EXPECT_EQ(CNFSCannedCode("Skype"), 100);
  EXPECT_EQ(CNFSCannedCode("not canned"), 255);
  EXPECT_EQ(CNFSCalendarCode("hebrew"), 7);
  EXPECT_EQ(CNFSCalendarCode("islamic-umalqura"), 16);
  EXPECT_EQ(CNFSCalendarCode("martian"), 0);
  EXPECT_EQ(CNFSCalendarIdentifier(13), "persian");
}

}  // namespace
}  // namespace contactssync
