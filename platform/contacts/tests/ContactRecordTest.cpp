/*
 * Holds the in-place record reader to the general one, which decodes a whole property list and
 * then builds a contact from its dictionary. Contacts are turned into dictionaries, encoded as
 * binary property lists and given to both readers. The in-place reader may refuse a body, but
 * whatever it does read has to equal the general result. The tests cover bodies as the writer
 * makes them, bodies it does not make, and bodies damaged or cut at every byte.
 */
#include <gtest/gtest.h>

#include "platform/base/PropertyList.h"
#include "platform/contacts/Contact.h"

namespace platform::contacts {
namespace {

// A failed encoding is recorded as a test failure and gives an empty body, so the calling test
// goes on without touching a missing value.
Data bodyOf(const Dictionary& dictionary) {
  auto encoded = plist::encode(Value(dictionary), plist::Format::Binary);
  EXPECT_TRUE(encoded.ok());
  return encoded.ok() ? encoded.value() : Data{};
}

// What the general road reads from a body, or nothing.
std::optional<CNContact> generalRead(const Data& body) {
  auto decoded = plist::decode(body);
  // A list that decodes but has something other than a dictionary at its top counts as unreadable
  // too.
  if (!decoded.ok() || !decoded.value().asDictionary()) return std::nullopt;
  return contactFromDictionary(*decoded.value().asDictionary());
}

// One contact that fills the properties with awkward values: accents and an emoji, line breaks and
// tabs, dates with parts missing, entries without labels. A property added to the contact belongs
// here too, or the comparisons and the damage sweep will not exercise it.
CNContact everyProperty() {
  CNContact c;
  c.identifier = "C-EVERY";
  c.namePrefix = "Dr";
  c.givenName = "Élise";
  c.middleName = "Mårta";
  c.familyName = "Quillon-Ødegård";
  c.previousFamilyName = "Brask";
  c.nameSuffix = "III";
  c.nickname = "Lis 🐚";
  c.organizationName = "Tidewater Looms";
  c.departmentName = "Weaving";
  c.jobTitle = "Lead";
  c.note = "first line\nsecond line\twith a tab";
  c.phoneticOrganizationName = "tide water";
  c.phoneticFamilyName = "kee-yon";
  c.phoneticGivenName = "ay-leez";
  c.phoneticMiddleName = "mor-ta";
  c.pronunciationFamilyName = "kiyon";
  c.pronunciationGivenName = "eliz";
  c.phonemeData = "e.l.i.z";
  c.preferredOrvekPersonaIdentifier = "persona-7";
  c.preferredLikenessSource = "likeness-2";
  c.imageData = Data{0, 1, 2, 250, 255};
  c.thumbnailImageData = Data{};
  c.birthday = DateComponents{std::nullopt, std::nullopt, 2, 29, false, "gregorian"};
  c.nonGregorianBirthday = DateComponents{1, 5785, 6, 14, true, "hebrew"};
  c.contactType = ContactType::Organization;
  c.callAlert = ActivityAlert{"bell", "pulse", true};
  c.textAlert = ActivityAlert{std::nullopt, std::nullopt, false};
  c.phoneNumbers = {{"p1", CNLabelPhoneNumberMobile, "+1 555 0142"}, {"p2", std::nullopt, "0142"}};
  c.emailAddresses = {{"e1", CNLabelWork, "elise@tidewater.example"}};
  c.urlAddresses = {{"u1", "blog", "https://tidewater.example/elise"}};
  // The second address has no field set. It must still come back as an entry with its id, not
  // vanish for being empty.
  c.postalAddresses = {{"a1", CNLabelHome,
                        PostalAddress{"7 Rope Walk", "Saltmere", "North", "SM1", "Nowhere", "nw", "Dockside", "Shore"}},
                       {"a2", std::nullopt, PostalAddress{}}};
  c.contactRelations = {{"r1", "_$!<Sister>!$_", ContactRelation{"Ines"}}};
  c.socialProfiles = {{"s1", std::nullopt, SocialProfile{"https://pics.example/lis", "lis", "9", "Flickr"}}};
  c.instantMessageAddresses = {{"i1", CNLabelOther, InstantMessageAddress{"lis.q", "Jabber"}}};
  // The second date has a negative first number and the year 1,099,511,627,776 (2 to the 40th), so
  // a reader that narrows integers to 32 bits fails the comparison.
  c.dates = {{"d1", "_$!<Anniversary>!$_", DateComponents{std::nullopt, 2003, 11, 2, false, "gregorian"}},
             {"d2", std::nullopt, DateComponents{-1, std::int64_t{1} << 40, 1, 1, false, ""}}};
  return c;
}

TEST(ContactRecordTest, ReadsInPlaceWhatTheGeneralRoadReads) {
  CNContact bare;
  bare.identifier = "C-BARE";
  CNContact longText;
  longText.identifier = "C-LONG";
  // The final letter is not ASCII, so a binary property list holds the whole note as UTF-16:
  // 70,001 units, a count that does not fit in 16 bits.
  longText.note = std::string(70000, 'n') + "ü";
  longText.imageData = Data(300, 7);
  // Forty entries, like the 300 image bytes above, are more than the 14 a marker byte can count by
  // itself, so the length follows as a separate integer.
  for (int i = 0; i < 40; ++i) longText.phoneNumbers.push_back({"p" + std::to_string(i), std::nullopt, std::to_string(i)});
  const struct {
    const char* name;
    CNContact contact;
  } cases[] = {{"every property", everyProperty()}, {"identifier only", bare}, {"long and many", longText}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Data body = bodyOf(contactToDictionary(c.contact));
    auto read = contactFromRecordInPlace(body.data(), body.size());
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, c.contact);
    EXPECT_EQ(read, generalRead(body));
  }
}

TEST(ContactRecordTest, LeavesToTheGeneralRoadWhatTheWriterDoesNotMake) {
  Dictionary unknownKey = contactToDictionary(everyProperty());
  // The in-place reader gives up on a key it does not know instead of dropping it silently; the
  // general reader still yields a contact.
  unknownKey.set("futureProperty", Value("kept for later"));
  Dictionary otherType = contactToDictionary(everyProperty());
  otherType.set("contactType", Value(1.0));
  Dictionary noIdentifier = contactToDictionary(everyProperty());
  noIdentifier.erase("identifier");
  Dictionary entryWithoutValue = contactToDictionary(everyProperty());
  // An entry with an id but no value makes the whole contact unreadable on both roads; it is not
  // skipped.
  entryWithoutValue.set("emailAddresses", Value(Array{Value(Dictionary{{"id", Value("e1")}})}));
  const struct {
    const char* name;
    Dictionary body;
    bool generalReads;
  } cases[] = {{"an unknown key", unknownKey, true},
               {"a number of another type", otherType, true},
               {"no identifier", noIdentifier, false},
               {"an entry without its value", entryWithoutValue, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Data body = bodyOf(c.body);
    // Nothing from the in-place reader does not mean the body is bad: the first two cases are
    // refused here and still read by the general road.
    EXPECT_FALSE(contactFromRecordInPlace(body.data(), body.size()));
    EXPECT_EQ(generalRead(body).has_value(), c.generalReads);
  }
  // An empty vector may or may not hand out a null pointer, so null with length zero is tried
  // separately as well.
  const Data empty;
  EXPECT_FALSE(contactFromRecordInPlace(empty.data(), empty.size()));
  EXPECT_FALSE(contactFromRecordInPlace(nullptr, 0));
}

// Damage anywhere in a body: the in-place reader never reads past it and never reads
// anything the general road would not.
TEST(ContactRecordTest, ADamagedBodyIsReadAsTheGeneralRoadReadsItOrNotAtAll) {
  const Data body = bodyOf(contactToDictionary(everyProperty()));
  int readInPlace = 0;
  for (std::size_t at = 0; at < body.size(); ++at) {
    // In a binary property list the upper half of a marker byte is the type and the lower half a
    // count. For 0x51, one ASCII character, 0x01 gives 0x50, an empty string, and 0x10 gives 0x41,
    // one byte of data. 0x80 and 0xFF make larger jumps.
    for (std::uint8_t flip : {0x01, 0x10, 0x80, 0xFF}) {
      Data damaged = body;
      damaged[at] ^= flip;
      auto read = contactFromRecordInPlace(damaged.data(), damaged.size());
      // Refusing a damaged body is always allowed; only a successful read has something to prove.
      if (!read) continue;
      ++readInPlace;
      auto general = generalRead(damaged);
      ASSERT_TRUE(general) << "byte " << at << " ^ " << int(flip);
      ASSERT_EQ(*read, *general) << "byte " << at << " ^ " << int(flip);
    }
  }
  // Most flips land in text and still read; the sweep is not vacuous.
  EXPECT_GT(readInPlace, 0);
  for (std::size_t cut = 0; cut < body.size(); ++cut) {
    // The prefix is copied rather than passed as a smaller size over the full body, so a read past
    // the cut leaves the buffer instead of finding the real bytes there. The format keeps its
    // trailer at the end, so each cut also makes other bytes stand in its place.
    Data shorter(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(cut));
    auto read = contactFromRecordInPlace(shorter.data(), shorter.size());
    if (read) {
      EXPECT_EQ(read, generalRead(shorter)) << "cut at " << cut;
    }
  }
}

}  // namespace
}  // namespace platform::contacts
