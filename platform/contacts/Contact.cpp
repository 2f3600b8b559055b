/*
 * Converts a contact to a dictionary and back, and builds the name shown for it. Writing leaves
 * out unset optionals, empty strings and empty lists, and reading takes a missing key as that same
 * default, so the two directions mirror each other and must use the same keys. The small put and
 * take helpers carry this rule for single values and labelled lists. Reading is all or nothing: a
 * failed type check in any nested part travels up as false or nullopt and rejects the whole
 * contact.
 */
#include "platform/contacts/Contact.h"

namespace platform::contacts {
namespace {

void putOptional(Dictionary& d, const char* key, const std::optional<std::string>& value) {
  if (value) d.set(key, Value(*value));
}
// Returns false only for a value of the wrong type. A missing key is success and leaves out
// untouched, so callers can chain these calls with && and stop at the first malformed value.
bool takeOptional(const Dictionary& d, const char* key, std::optional<std::string>& out) {
  const Value* v = d.find(key);
  if (!v) return true;
  if (!v->asString()) return false;
  out = *v->asString();
  return true;
}
// Follows the rule of takeOptional: missing is fine, present but not an integer is a failure.
bool takeInt(const Dictionary& d, const char* key, std::optional<std::int64_t>& out) {
  const Value* v = d.find(key);
  if (!v) return true;
  if (!v->asInt64()) return false;
  out = *v->asInt64();
  return true;
}

// Only the parts that are set are written, so a birthday without a year stays without one after a
// round trip instead of gaining a zero.
Value dateValue(const DateComponents& c) {
  Dictionary d;
  if (c.era) d.set("era", Value(*c.era));
  if (c.year) d.set("year", Value(*c.year));
  if (c.month) d.set("month", Value(*c.month));
  if (c.day) d.set("day", Value(*c.day));
  if (c.isLeapMonth) d.set("leap", Value(true));
  if (!c.calendar.empty()) d.set("calendar", Value(c.calendar));
  return Value(std::move(d));
}
// The four numbers are type-checked, while the leap flag and the calendar are read without a
// check. An empty dictionary gives a date with no parts set, not a failure.
std::optional<DateComponents> dateFrom(const Value& v) {
  const Dictionary* d = v.asDictionary();
  if (!d) return std::nullopt;
  DateComponents c;
  if (!takeInt(*d, "era", c.era) || !takeInt(*d, "year", c.year) || !takeInt(*d, "month", c.month) ||
      !takeInt(*d, "day", c.day)) {
    return std::nullopt;
  }
  c.isLeapMonth = d->get("leap").boolValue();
  c.calendar = d->get("calendar").stringValue();
  return c;
}

Value alertValue(const ActivityAlert& a) {
  Dictionary d;
  putOptional(d, "sound", a.sound);
  putOptional(d, "vibration", a.vibration);
  // Written even when false, unlike the optional texts above.
  d.set("ignoreMute", Value(a.ignoreMute));
  return Value(std::move(d));
}
std::optional<ActivityAlert> alertFrom(const Value& v) {
  const Dictionary* d = v.asDictionary();
  if (!d) return std::nullopt;
  ActivityAlert a;
  if (!takeOptional(*d, "sound", a.sound) || !takeOptional(*d, "vibration", a.vibration)) return std::nullopt;
  a.ignoreMute = d->get("ignoreMute").boolValue();
  return a;
}

// Each entry becomes a dictionary of id, label and value, with encode supplying the value's form.
// An empty list writes no key at all, which takeList reads back as an empty list.
template <typename T, typename Encode>
void putList(Dictionary& d, const char* key, const std::vector<LabeledValue<T>>& list, Encode encode) {
  if (list.empty()) return;
  Array out;
  for (const auto& entry : list) {
    Dictionary e;
    e.set("id", Value(entry.identifier));
    // An unset label and an empty one are kept apart: only the unset one leaves out the key.
    if (entry.label) e.set("label", Value(*entry.label));
    e.set("value", encode(entry.value));
    out.push_back(Value(std::move(e)));
  }
  d.set(key, Value(std::move(out)));
}
// Reverses putList. Entries are appended in order, so after a failure the list may hold those read
// before the bad one; the caller must discard it, as contactFromDictionary does by returning
// nullopt.
template <typename T, typename Decode>
bool takeList(const Dictionary& d, const char* key, std::vector<LabeledValue<T>>& list, Decode decode) {
  const Value* v = d.find(key);
  if (!v) return true;
  const Array* entries = v->asArray();
  if (!entries) return false;
  for (const auto& item : *entries) {
    const Dictionary* e = item.asDictionary();
    if (!e) return false;
    LabeledValue<T> entry;
    entry.identifier = e->get("id").stringValue();
    if (!takeOptional(*e, "label", entry.label)) return false;
    // decode reports a malformed value as nullopt, and one such entry fails the whole list.
    std::optional<T> value = decode(e->get("value"));
    if (!value) return false;
    entry.value = std::move(*value);
    list.push_back(std::move(entry));
  }
  return true;
}

Value stringValueOf(const std::string& s) { return Value(s); }
std::optional<std::string> stringFrom(const Value& v) {
  return v.asString() ? std::optional<std::string>(*v.asString()) : std::nullopt;
}

}  // namespace

// Joins given and family name with a space only when both are there: "Ida" and "Brand" give "Ida
// Brand", a lone family name gives "Brand". The organization is used only when both are empty, and
// the result is empty when all three are.
std::string CNContact::displayName() const {
  std::string name = givenName;
  if (!familyName.empty()) name += (name.empty() ? "" : " ") + familyName;
  if (name.empty()) name = organizationName;
  return name;
}

Dictionary contactToDictionary(const CNContact& c) {
  Dictionary d;
  d.set("identifier", Value(c.identifier));
  // The table pairs each key with a pointer to a member, and contactFromDictionary walks the same
  // table, so a plain text field added there is both written and read.
  for (const auto& field : kCNContactStringFields) {
    if (!(c.*field.member).empty()) d.set(std::string(field.key), Value(c.*field.member));
  }
  // Presence decides here, not size: image data that is set but empty is still written.
  if (c.imageData) d.set("imageData", Value(*c.imageData));
  if (c.thumbnailImageData) d.set("thumbnailImageData", Value(*c.thumbnailImageData));
  if (c.birthday) d.set("birthday", dateValue(*c.birthday));
  if (c.nonGregorianBirthday) d.set("nonGregorianBirthday", dateValue(*c.nonGregorianBirthday));
  d.set("contactType", Value(static_cast<std::int64_t>(c.contactType)));
  if (c.callAlert) d.set("callAlert", alertValue(*c.callAlert));
  if (c.textAlert) d.set("textAlert", alertValue(*c.textAlert));
  putList(d, "phoneNumbers", c.phoneNumbers, stringValueOf);
  putList(d, "emailAddresses", c.emailAddresses, stringValueOf);
  putList(d, "urlAddresses", c.urlAddresses, stringValueOf);
  // An address with no parts set still yields an empty dictionary, so the entry keeps its id and
  // label, and the reader accepts it.
  putList(d, "postalAddresses", c.postalAddresses, [](const PostalAddress& a) {
    Dictionary p;
    putOptional(p, "street", a.street);
    putOptional(p, "city", a.city);
    putOptional(p, "state", a.state);
    putOptional(p, "postalCode", a.postalCode);
    putOptional(p, "country", a.country);
    putOptional(p, "isoCountryCode", a.isoCountryCode);
    putOptional(p, "subLocality", a.subLocality);
    putOptional(p, "subAdministrativeArea", a.subAdministrativeArea);
    return Value(std::move(p));
  });
  putList(d, "contactRelations", c.contactRelations, [](const ContactRelation& r) { return Value(r.name); });
  putList(d, "socialProfiles", c.socialProfiles, [](const SocialProfile& s) {
    Dictionary p;
    putOptional(p, "url", s.urlString);
    putOptional(p, "username", s.username);
    putOptional(p, "userIdentifier", s.userIdentifier);
    putOptional(p, "service", s.service);
    return Value(std::move(p));
  });
  putList(d, "instantMessageAddresses", c.instantMessageAddresses, [](const InstantMessageAddress& m) {
    return Value(Dictionary{{"username", Value(m.username)}, {"service", Value(m.service)}});
  });
  putList(d, "dates", c.dates, dateValue);
  return d;
}

// The identifier is the one key that must be present. Others may be missing, but nearly all are
// rejected when present with the wrong type.
std::optional<CNContact> contactFromDictionary(const Dictionary& d) {
  CNContact c;
  const std::string* identifier = d.get("identifier").asString();
  if (!identifier) return std::nullopt;
  c.identifier = *identifier;
  for (const auto& field : kCNContactStringFields) {
    const Value* v = d.find(field.key);
    if (!v) continue;
    if (!v->asString()) return std::nullopt;
    c.*field.member = *v->asString();
  }
  if (const Value* v = d.find("imageData")) {
    if (!v->asData()) return std::nullopt;
    c.imageData = *v->asData();
  }
  if (const Value* v = d.find("thumbnailImageData")) {
    if (!v->asData()) return std::nullopt;
    c.thumbnailImageData = *v->asData();
  }
  if (const Value* v = d.find("birthday")) {
    // Assigns and tests in one step: the key is present here, so an empty optional can only mean
    // that dateFrom refused the value.
    if (!(c.birthday = dateFrom(*v))) return std::nullopt;
  }
  if (const Value* v = d.find("nonGregorianBirthday")) {
    if (!(c.nonGregorianBirthday = dateFrom(*v))) return std::nullopt;
  }
  // Anything other than 1, including a missing key, is read as a person and does not reject the
  // contact.
  c.contactType = d.get("contactType").int64Value() == 1 ? ContactType::Organization : ContactType::Person;
  if (const Value* v = d.find("callAlert")) {
    if (!(c.callAlert = alertFrom(*v))) return std::nullopt;
  }
  if (const Value* v = d.find("textAlert")) {
    if (!(c.textAlert = alertFrom(*v))) return std::nullopt;
  }
  // The chain stops at the first list that fails, leaving later ones unread; this does no harm
  // because c is then dropped as a whole.
  bool ok = takeList(d, "phoneNumbers", c.phoneNumbers, stringFrom) &&
            takeList(d, "emailAddresses", c.emailAddresses, stringFrom) &&
            takeList(d, "urlAddresses", c.urlAddresses, stringFrom) &&
            takeList(d, "postalAddresses", c.postalAddresses,
                     [](const Value& v) -> std::optional<PostalAddress> {
                       const Dictionary* p = v.asDictionary();
                       if (!p) return std::nullopt;
                       PostalAddress a;
                       bool fine = takeOptional(*p, "street", a.street) && takeOptional(*p, "city", a.city) &&
                                   takeOptional(*p, "state", a.state) && takeOptional(*p, "postalCode", a.postalCode) &&
                                   takeOptional(*p, "country", a.country) &&
                                   takeOptional(*p, "isoCountryCode", a.isoCountryCode) &&
                                   takeOptional(*p, "subLocality", a.subLocality) &&
                                   takeOptional(*p, "subAdministrativeArea", a.subAdministrativeArea);
                       return fine ? std::optional<PostalAddress>(a) : std::nullopt;
                     }) &&
            takeList(d, "contactRelations", c.contactRelations,
                     [](const Value& v) -> std::optional<ContactRelation> {
                       if (!v.asString()) return std::nullopt;
                       return ContactRelation{*v.asString()};
                     }) &&
            takeList(d, "socialProfiles", c.socialProfiles,
                     [](const Value& v) -> std::optional<SocialProfile> {
                       const Dictionary* p = v.asDictionary();
                       if (!p) return std::nullopt;
                       SocialProfile s;
                       bool fine = takeOptional(*p, "url", s.urlString) && takeOptional(*p, "username", s.username) &&
                                   takeOptional(*p, "userIdentifier", s.userIdentifier) &&
                                   takeOptional(*p, "service", s.service);
                       return fine ? std::optional<SocialProfile>(s) : std::nullopt;
                     }) &&
            takeList(d, "instantMessageAddresses", c.instantMessageAddresses,
                     [](const Value& v) -> std::optional<InstantMessageAddress> {
                       const Dictionary* p = v.asDictionary();
                       if (!p) return std::nullopt;
                       // Both texts are read without a type check, so only a value that is not a
                       // dictionary rejects the entry.
                       return InstantMessageAddress{p->get("username").stringValue(), p->get("service").stringValue()};
                     }) &&
            takeList(d, "dates", c.dates, dateFrom);
  if (!ok) return std::nullopt;
  return c;
}

}  // namespace platform::contacts
