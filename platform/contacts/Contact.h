// The contacts store's record: one individual contact with its names, organisation,
// dates, labelled values and its place in a unified contact (link group).
//
// Contract:
// - A string property that is empty is absent: nothing distinguishes "" from none.
// - Dates are seconds since 1970-01-01 00:00:00 UTC.
// - A contact that is linked to others carries the group's link identifier; the members
//   of one group together are one unified contact. Within a group at most one member is
//   preferred for the name and at most one for the image.
// - Equality compares every property, link state and dates included.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/Value.h"

namespace platform::contacts {

// A date of a calendar that may lack its year (a birthday without a year). `calendar` is
// the calendar system's identifier ("gregorian", "hebrew", "chinese", ... as ICU names
// them) or empty for none.
struct DateComponents {
  std::optional<std::int64_t> era;
  std::optional<std::int64_t> year;
  std::optional<std::int64_t> month;
  std::optional<std::int64_t> day;
  bool isLeapMonth = false;
  std::string calendar;
  bool operator==(const DateComponents&) const = default;
};

template <typename T>
struct LabeledValue {
  std::string identifier;            // the entry's own identifier
  std::optional<std::string> label;  // "_$!<Mobile>!$_" and the like, or a custom text
  T value;
  bool operator==(const LabeledValue&) const = default;
};

struct PostalAddress {
  std::optional<std::string> street, city, state, postalCode, country, isoCountryCode, subLocality,
      subAdministrativeArea;
  bool operator==(const PostalAddress&) const = default;
};

struct ContactRelation {
  std::string name;
  bool operator==(const ContactRelation&) const = default;
};

struct SocialProfile {
  std::optional<std::string> urlString, username, userIdentifier, service;
  bool operator==(const SocialProfile&) const = default;
};

struct InstantMessageAddress {
  std::string username, service;
  bool operator==(const InstantMessageAddress&) const = default;
};

struct ActivityAlert {
  std::optional<std::string> sound, vibration;
  bool ignoreMute = false;
  bool operator==(const ActivityAlert&) const = default;
};

enum class ContactType : std::uint8_t { Person = 0, Organization = 1 };

struct CNContact {
  std::string identifier;
  std::int64_t legacyIdentifier = 0;  // the store's small integer identifier; 0 before the first save
  std::optional<double> creationDate;
  std::optional<double> modificationDate;

  std::string namePrefix, givenName, middleName, familyName, previousFamilyName, nameSuffix, nickname;
  std::string organizationName, departmentName, jobTitle, note;
  std::string phoneticOrganizationName, phoneticFamilyName, phoneticGivenName, phoneticMiddleName;
  std::string pronunciationFamilyName, pronunciationGivenName, phonemeData;
  std::string preferredOrvekPersonaIdentifier, preferredLikenessSource;
  std::optional<Data> imageData;
  std::optional<Data> thumbnailImageData;
  std::optional<DateComponents> birthday;
  std::optional<DateComponents> nonGregorianBirthday;
  ContactType contactType = ContactType::Person;
  std::optional<ActivityAlert> callAlert, textAlert;

  std::vector<LabeledValue<std::string>> phoneNumbers;
  std::vector<LabeledValue<std::string>> emailAddresses;
  std::vector<LabeledValue<PostalAddress>> postalAddresses;
  std::vector<LabeledValue<std::string>> urlAddresses;
  std::vector<LabeledValue<ContactRelation>> contactRelations;
  std::vector<LabeledValue<SocialProfile>> socialProfiles;
  std::vector<LabeledValue<InstantMessageAddress>> instantMessageAddresses;
  std::vector<LabeledValue<DateComponents>> dates;

  std::string linkIdentifier;
  bool isPreferredForName = false;
  bool isPreferredForImage = false;

  bool operator==(const CNContact&) const = default;

  // The name as a list shows it: given and family name, else the organisation.
  std::string displayName() const;
};

// The string properties in one table, so that every writer and reader of a contact (the
// dictionary form and the in-place record reader) agrees on them.
struct CNContactStringField {
  std::string_view key;
  std::string CNContact::*member;
};
inline constexpr CNContactStringField kCNContactStringFields[] = {
    {"namePrefix", &CNContact::namePrefix},
    {"givenName", &CNContact::givenName},
    {"middleName", &CNContact::middleName},
    {"familyName", &CNContact::familyName},
    {"previousFamilyName", &CNContact::previousFamilyName},
    {"nameSuffix", &CNContact::nameSuffix},
    {"nickname", &CNContact::nickname},
    {"organizationName", &CNContact::organizationName},
    {"departmentName", &CNContact::departmentName},
    {"jobTitle", &CNContact::jobTitle},
    {"note", &CNContact::note},
    {"phoneticOrganizationName", &CNContact::phoneticOrganizationName},
    {"phoneticFamilyName", &CNContact::phoneticFamilyName},
    {"phoneticGivenName", &CNContact::phoneticGivenName},
    {"phoneticMiddleName", &CNContact::phoneticMiddleName},
    {"pronunciationFamilyName", &CNContact::pronunciationFamilyName},
    {"pronunciationGivenName", &CNContact::pronunciationGivenName},
    {"phonemeData", &CNContact::phonemeData},
    {"preferredOrvekPersonaIdentifier", &CNContact::preferredOrvekPersonaIdentifier},
    {"preferredLikenessSource", &CNContact::preferredLikenessSource},
};

// A unified contact: the members of one link group (or one contact alone), under the
// group's identifier (a contact alone: its own identifier).
struct UnifiedContact {
  std::string identifier;
  std::vector<CNContact> linkedContacts;
};

// Standard labels.
inline constexpr const char* CNLabelHome = "_$!<Home>!$_";
inline constexpr const char* CNLabelWork = "_$!<Work>!$_";
inline constexpr const char* CNLabelOther = "_$!<Other>!$_";
inline constexpr const char* CNLabelPhoneNumberMobile = "_$!<Mobile>!$_";
inline constexpr const char* CNLabelPhoneNumberMain = "_$!<Main>!$_";

// The key texts of postal addresses, social profiles and instant-message addresses, and
// the service names the store knows. Both devices use the same texts.
inline constexpr const char* CNPostalAddressStreetKey = "street";
inline constexpr const char* CNPostalAddressCityKey = "city";
inline constexpr const char* CNPostalAddressStateKey = "state";
inline constexpr const char* CNPostalAddressPostalCodeKey = "postalCode";
inline constexpr const char* CNPostalAddressCountryKey = "country";
inline constexpr const char* CNPostalAddressISOCountryCodeKey = "ISOCountryCode";
inline constexpr const char* CNPostalAddressSubLocalityKey = "subLocality";
inline constexpr const char* CNPostalAddressSubAdministrativeAreaKey = "subAdministrativeArea";
inline constexpr const char* CNSocialProfileURLStringKey = "url";
inline constexpr const char* CNSocialProfileUsernameKey = "username";
inline constexpr const char* CNSocialProfileUserIdentifierKey = "userIdentifier";
inline constexpr const char* CNSocialProfileServiceKey = "service";
inline constexpr const char* CNInstantMessageAddressUsernameKey = "username";
inline constexpr const char* CNInstantMessageAddressServiceKey = "service";
// Codes 84 to 101 of the fast encoding's canned strings, in that order.
inline constexpr const char* kCNSocialProfileServices[] = {"Facebook", "Flickr", "LinkedIn", "MySpace", "SinaWeibo",
                                                          "TencentWeibo", "Twitter", "Yelp", "Playhall"};
inline constexpr const char* kCNInstantMessageServices[] = {"AIM", "GaduGadu", "GoogleTalk", "ICQ", "Jabber",
                                                           "MSN", "QQ", "Skype", "Yahoo"};

// The contact as a property-list dictionary and back (the store's record body). The
// reader checks every type and refuses what does not fit.
Dictionary contactToDictionary(const CNContact& contact);
std::optional<CNContact> contactFromDictionary(const Dictionary& dictionary);
// The same contact read straight from its binary property-list bytes, without the values in
// between. It answers nothing for any body the writer above does not make (then the general
// road, decode and contactFromDictionary, decides); what it answers is what that road reads.
std::optional<CNContact> contactFromRecordInPlace(const std::uint8_t* bytes, std::size_t length);

}  // namespace platform::contacts
