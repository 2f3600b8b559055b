#include "daemons/contacts-sync/FastSerializer/CNFastSerializer.h"

#include <array>
#include <climits>
#include <cstring>
#include <map>
#include <variant>

#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"
#include "platform/base/Utf8.h"

namespace contactssync {
namespace {

namespace cn = platform::contacts;
using platform::Data;

constexpr std::uint8_t kEndOfBlock = 0xFE;
constexpr std::uint8_t kLiteral = 0xFF;
constexpr std::uint32_t kNone = 0xFFFFFFFFu;
constexpr std::int32_t kUnsetInt = INT32_MIN;
constexpr std::int8_t kUnsetByte = -128;

const char* const kCanned[104] = {
    nullptr,
    "_$!<Anniversary>!$_", "_$!<Assistant>!$_", "_$!<AssistantPhone>!$_", "_$!<Brother>!$_", "_$!<Callback>!$_",
    "_$!<Car>!$_", "_$!<Child>!$_", "_$!<CompanyMain>!$_", "_$!<EX-Anniversary>!$_", "_$!<EX-AssistantName>!$_",
    "_$!<EX-AssistantPhone>!$_", "_$!<EX-Birthday>!$_", "_$!<EX-Business>!$_", "_$!<EX-BusinessFax>!$_",
    "_$!<EX-BusinessHomePage>!$_", "_$!<EX-BusinessPhone2>!$_", "_$!<EX-BusinessPhone>!$_", "_$!<EX-Callback>!$_",
    "_$!<EX-CarPhone>!$_", "_$!<EX-CompanyMainPhone>!$_", "_$!<EX-EmailAddress1>!$_", "_$!<EX-EmailAddress2>!$_",
    "_$!<EX-EmailAddress3>!$_", "_$!<EX-Home>!$_", "_$!<EX-HomeFax>!$_", "_$!<EX-HomePhone2>!$_", "_$!<EX-HomePhone>!$_",
    "_$!<EX-ImAddress1>!$_", "_$!<EX-ImAddress2>!$_", "_$!<EX-ImAddress3>!$_", "_$!<EX-Isdn>!$_", "_$!<EX-Manager>!$_",
    "_$!<EX-Dralven>!$_", "_$!<EX-Other>!$_", "_$!<EX-OtherFax>!$_", "_$!<EX-OtherTelephone>!$_", "_$!<EX-Pager>!$_",
    "_$!<EX-PrimaryPhone>!$_", "_$!<EX-RadioPhone>!$_", "_$!<EX-SpouseName>!$_", "_$!<EX-Telex>!$_",
    "_$!<EX-TtyTddPhone>!$_", "_$!<Email>!$_", "_$!<Father>!$_", "_$!<Friend>!$_", "_$!<Home>!$_", "_$!<HomeFAX>!$_",
    "_$!<HomePage>!$_", "_$!<ISDN>!$_", "_$!<Main>!$_", "_$!<Manager>!$_", "_$!<Mobile>!$_", "_$!<Cirrane>!$_",
    "_$!<Mother>!$_", "_$!<Note>!$_", "_$!<Other>!$_", "_$!<OtherFAX>!$_", "_$!<Pager>!$_", "_$!<Parent>!$_",
    "_$!<Partner>!$_", "_$!<Radio>!$_", "_$!<Sister>!$_", "_$!<SocialProfile>!$_", "_$!<Spouse>!$_", "_$!<TTY>!$_",
    "_$!<Telex>!$_", "_$!<Work>!$_", "_$!<WorkFAX>!$_", "_$!<Nimbra>!$_", "_$!<Handra>!$_", "birthday", "Nimbra",
    "Handra",
    cn::CNPostalAddressStreetKey, cn::CNPostalAddressCityKey, cn::CNPostalAddressStateKey,
    cn::CNPostalAddressPostalCodeKey, cn::CNPostalAddressCountryKey, cn::CNPostalAddressISOCountryCodeKey,
    cn::CNSocialProfileURLStringKey, cn::CNSocialProfileUsernameKey, cn::CNSocialProfileUserIdentifierKey,
    cn::CNSocialProfileServiceKey,
    cn::kCNSocialProfileServices[0], cn::kCNSocialProfileServices[1], cn::kCNSocialProfileServices[2],
    cn::kCNSocialProfileServices[3], cn::kCNSocialProfileServices[4], cn::kCNSocialProfileServices[5],
    cn::kCNSocialProfileServices[6], cn::kCNSocialProfileServices[7], cn::kCNSocialProfileServices[8],
    cn::kCNInstantMessageServices[0], cn::kCNInstantMessageServices[1], cn::kCNInstantMessageServices[2],
    cn::kCNInstantMessageServices[3], cn::kCNInstantMessageServices[4], cn::kCNInstantMessageServices[5],
    cn::kCNInstantMessageServices[6], cn::kCNInstantMessageServices[7], cn::kCNInstantMessageServices[8],
    cn::CNPostalAddressSubLocalityKey, cn::CNPostalAddressSubAdministrativeAreaKey,
};

const char* const kCalendars[17] = {nullptr,    "gregorian",     "buddhist", "chinese",  "coptic",       "ethiopic",
                                    "ethiopic-amete-alem", "hebrew", "iso8601", "indian", "islamic",
                                    "islamic-civil", "japanese", "persian", "roc", "islamic-tbla",
                                    "islamic-umalqura"};

// Single-value string fields with their tags, in writer order within the strings.
struct StringTag {
  std::uint16_t tag;
  std::string cn::CNContact::*member;
};
constexpr StringTag kNameTags[] = {
    {2, &cn::CNContact::namePrefix},       {3, &cn::CNContact::givenName},     {4, &cn::CNContact::middleName},
    {5, &cn::CNContact::familyName},       {6, &cn::CNContact::previousFamilyName},
    {7, &cn::CNContact::nameSuffix},       {8, &cn::CNContact::nickname},      {9, &cn::CNContact::organizationName},
    {10, &cn::CNContact::departmentName},  {11, &cn::CNContact::jobTitle},     {12, &cn::CNContact::note},
};
constexpr StringTag kLaterTags[] = {
    {18, &cn::CNContact::phoneticOrganizationName}, {19, &cn::CNContact::phoneticFamilyName},
    {20, &cn::CNContact::phoneticGivenName},        {21, &cn::CNContact::phoneticMiddleName},
    {28, &cn::CNContact::pronunciationGivenName},   {27, &cn::CNContact::pronunciationFamilyName},
    {29, &cn::CNContact::phonemeData},              {24, &cn::CNContact::preferredOrvekPersonaIdentifier},
    {25, &cn::CNContact::preferredLikenessSource},
};

class Writer {
 public:
  // Most records are a few hundred bytes; a picture grows the buffer as it goes.
  Writer() { out_.reserve(256); }
  void u16(std::uint16_t v) { raw(&v, 2); }
  void u32(std::uint32_t v) { raw(&v, 4); }
  void i32(std::int32_t v) { raw(&v, 4); }
  void byte(std::uint8_t v) { out_.push_back(v); }
  void string(const std::optional<std::string>& s) {
    if (!s) {
      u32(kNone);
      return;
    }
    u32(static_cast<std::uint32_t>(s->size()));
    raw(s->data(), s->size());
  }
  void canned(const std::optional<std::string>& s) {
    int code = s ? CNFSCannedCode(*s) : kLiteral;
    byte(static_cast<std::uint8_t>(code));
    if (code == kLiteral) string(s);
  }
  void date(const cn::DateComponents& d) {
    auto cut = [](const std::optional<std::int64_t>& v) {
      return v ? static_cast<std::int32_t>(static_cast<std::uint32_t>(*v)) : kUnsetInt;
    };
    auto cutByte = [](const std::optional<std::int64_t>& v) {
      return v ? static_cast<std::int8_t>(static_cast<std::uint8_t>(*v)) : kUnsetByte;
    };
    byte(d.isLeapMonth ? 1 : 0);
    i32(cut(d.era));
    i32(cut(d.year));
    byte(static_cast<std::uint8_t>(cutByte(d.month)));
    byte(static_cast<std::uint8_t>(cutByte(d.day)));
  }
  Data take() { return std::move(out_); }

 private:
  void raw(const void* p, std::size_t n) {
    const auto* b = static_cast<const std::uint8_t*>(p);
    out_.insert(out_.end(), b, b + n);  // the host is little-endian, as the format
  }
  Data out_;
};

struct Invalid {
  const char* reason;
};

struct EndOfBlock {};
using Canned = std::variant<std::optional<std::string>, EndOfBlock>;

class Reader {
 public:
  explicit Reader(const Data& data) : p_(data.data()), end_(data.data() + data.size()) {}
  bool atEnd() const { return p_ == end_; }
  std::uint16_t u16(const char* reason) {
    std::uint16_t v;
    take(&v, 2, reason);
    return v;
  }
  std::uint32_t u32(const char* reason) {
    std::uint32_t v;
    take(&v, 4, reason);
    return v;
  }
  std::int32_t i32(const char* reason) {
    std::int32_t v;
    take(&v, 4, reason);
    return v;
  }
  std::uint8_t byte(const char* reason) {
    std::uint8_t v;
    take(&v, 1, reason);
    return v;
  }
  std::optional<std::string> string() {
    std::uint32_t n = u32("Unable to read string length");
    if (n == kNone) return std::nullopt;
    if (static_cast<std::size_t>(end_ - p_) < n) throw Invalid{"Unable to read string contents"};
    std::string s(reinterpret_cast<const char*>(p_), n);
    p_ += n;
    if (!platform::isValidUtf8(s)) return std::nullopt;
    return s;
  }
  std::optional<Data> blob() {
    std::uint32_t n = u32("Unable to read blob length");
    if (n == kNone) return std::nullopt;
    if (static_cast<std::size_t>(end_ - p_) < n) throw Invalid{"Unable to read blob contents"};
    Data d(p_, p_ + n);
    p_ += n;
    return d;
  }
  Canned canned() {
    std::uint8_t code = byte("Unable to read canned string tag");
    if (code == kEndOfBlock) return EndOfBlock{};
    if (code == kLiteral) return string();
    if (code == 0 || code > 103) throw Invalid{"Invalid byte in canned string."};
    return std::optional<std::string>(kCanned[code]);
  }
  cn::DateComponents date() {
    cn::DateComponents d;
    d.isLeapMonth = byte("Unable to read isLeapMonth") != 0;
    std::int32_t era = i32("Unable to read era");
    std::int32_t year = i32("Unable to read year");
    auto month = static_cast<std::int8_t>(byte("Unable to read month"));
    auto day = static_cast<std::int8_t>(byte("Unable to read day"));
    if (era != kUnsetInt) d.era = era;
    if (year != kUnsetInt) d.year = year;
    if (month != kUnsetByte) d.month = month;
    if (day != kUnsetByte) d.day = day;
    return d;
  }

 private:
  void take(void* out, std::size_t n, const char* reason) {
    if (static_cast<std::size_t>(end_ - p_) < n) throw Invalid{reason};
    std::memcpy(out, p_, n);
    p_ += n;
  }
  const std::uint8_t* p_;
  const std::uint8_t* end_;
};

std::optional<std::string> text(const Canned& c) {
  const auto* t = std::get_if<std::optional<std::string>>(&c);
  return t ? *t : std::nullopt;
}
bool isEnd(const Canned& c) { return std::holds_alternative<EndOfBlock>(c); }

cn::CNContact read(const Data& archive) {
  Reader r(archive);
  if (r.u16("Unable to read tag") != 1) throw Invalid{"Archive version not supported"};
  if (r.u16("Unable to read tag") != 1) throw Invalid{"Archive type not supported"};
  if (r.atEnd() || r.u16("Unable to read tag") != 1) throw Invalid{"Archive must start with identifier"};
  cn::CNContact c;
  c.identifier = r.string().value_or("");
  // The single-value strings by tag, made once: every record of a sync is read with it.
  static const auto strings = [] {
    std::array<std::string cn::CNContact::*, 32> byTag;
    byTag.fill(nullptr);  // said outright: a zeroed member pointer would name the first member
    for (const auto& t : kNameTags) byTag[t.tag] = t.member;
    for (const auto& t : kLaterTags) byTag[t.tag] = t.member;
    return byTag;
  }();

  while (!r.atEnd()) {
    std::uint16_t tag = r.u16("Unable to read tag");
    if (tag == 0) throw Invalid{"Uninitialized tag value"};
    if (tag == 1) throw Invalid{"Tagged identifier in wrong location."};
    if (tag < strings.size() && strings[tag]) {
      c.*(strings[tag]) = r.string().value_or("");
      continue;
    }
    switch (tag) {
      case 13: c.imageData = r.blob(); continue;
      case 14: (void)r.blob(); continue;
      case 15: {
        auto d = r.date();
        d.calendar = "gregorian";
        c.birthday = d;
        continue;
      }
      case 16: c.nonGregorianBirthday = r.date(); continue;
      case 17: c.contactType = r.byte("Unable to read byte") == 1 ? cn::ContactType::Organization : cn::ContactType::Person; continue;
      case 22:
      case 23: {
        cn::ActivityAlert a;
        a.sound = r.string();
        a.vibration = r.string();
        a.ignoreMute = r.byte("Unable to read byte") != 0;
        (tag == 22 ? c.callAlert : c.textAlert) = a;
        continue;
      }
      case 26: {
        // Any other length is an archive this reader cannot walk.
        if (r.i32("Unable to read non gregorian date length") != 12) throw Invalid{"Unable to read non gregorian date length"};
        auto d = r.date();
        std::uint8_t code = r.byte("Unable to read byte");
        if (code > 16) throw Invalid{"Unrecognized tag value"};
        d.calendar = CNFSCalendarIdentifier(code);
        c.nonGregorianBirthday = d;
        continue;
      }
      default: break;
    }
    if (tag >= 30 && tag <= 511) {
      (void)r.blob();
      continue;
    }
    if (tag >= 0x8001 && tag <= 0x8008) {
      Canned label = r.canned();
      if (isEnd(label) && (tag == 0x8001 || tag == 0x8002)) throw Invalid{"Invalid byte in canned string."};
      std::optional<std::string> l = text(label);
      switch (tag) {
        case 0x8001: c.phoneNumbers.push_back({"", l, r.string().value_or("")}); break;
        case 0x8002: c.emailAddresses.push_back({"", l, r.string().value_or("")}); break;
        case 0x8004: c.urlAddresses.push_back({"", l, r.string().value_or("")}); break;
        case 0x8003: {
          cn::PostalAddress a;
          const std::pair<const char*, std::optional<std::string> cn::PostalAddress::*> keys[] = {
              {cn::CNPostalAddressStreetKey, &cn::PostalAddress::street},
              {cn::CNPostalAddressCityKey, &cn::PostalAddress::city},
              {cn::CNPostalAddressStateKey, &cn::PostalAddress::state},
              {cn::CNPostalAddressPostalCodeKey, &cn::PostalAddress::postalCode},
              {cn::CNPostalAddressCountryKey, &cn::PostalAddress::country},
              {cn::CNPostalAddressISOCountryCodeKey, &cn::PostalAddress::isoCountryCode},
              {cn::CNPostalAddressSubLocalityKey, &cn::PostalAddress::subLocality},
              {cn::CNPostalAddressSubAdministrativeAreaKey, &cn::PostalAddress::subAdministrativeArea}};
          for (Canned key = r.canned(); !isEnd(key); key = r.canned()) {
            auto value = r.string();
            for (const auto& [name, member] : keys) {
              if (text(key) == std::optional<std::string>(name)) a.*member = value;
            }
          }
          c.postalAddresses.push_back({"", l, a});
          break;
        }
        case 0x8005: {
          (void)r.string();  // the entry's identifier is not restored
          c.contactRelations.push_back({"", l, cn::ContactRelation{r.string().value_or("")}});
          break;
        }
        case 0x8006: {
          cn::SocialProfile s;
          for (Canned key = r.canned(); !isEnd(key); key = r.canned()) {
            auto k = text(key).value_or("");
            if (k == cn::CNSocialProfileServiceKey) {
              s.service = text(r.canned());
            } else {
              auto value = r.string();
              if (k == cn::CNSocialProfileURLStringKey) s.urlString = value;
              if (k == cn::CNSocialProfileUsernameKey) s.username = value;
              if (k == cn::CNSocialProfileUserIdentifierKey) s.userIdentifier = value;
            }
          }
          c.socialProfiles.push_back({"", l, s});
          break;
        }
        case 0x8007: {
          cn::InstantMessageAddress m;
          for (Canned key = r.canned(); !isEnd(key); key = r.canned()) {
            auto k = text(key).value_or("");
            if (k == cn::CNInstantMessageAddressServiceKey) {
              m.service = text(r.canned()).value_or("");
            } else {
              auto value = r.string();
              if (k == cn::CNInstantMessageAddressUsernameKey) m.username = value.value_or("");
            }
          }
          c.instantMessageAddresses.push_back({"", l, m});
          break;
        }
        case 0x8008: c.dates.push_back({"", l, r.date()}); break;
        default: break;
      }
      continue;
    }
    if (tag >= 0x8010 && tag <= 0x80FF) {
      for (Canned key = r.canned(); !isEnd(key); key = r.canned()) (void)r.string();
      continue;
    }
    throw Invalid{"Unrecognized tag value"};
  }
  return c;
}

}  // namespace

int CNFSCannedCode(const std::string& text) {
  static const std::map<std::string, int> codes = [] {
    std::map<std::string, int> m;
    for (int i = 1; i <= 103; ++i) m.emplace(kCanned[i], i);  // the first code of a repeated text wins
    return m;
  }();
  auto found = codes.find(text);
  return found == codes.end() ? kLiteral : found->second;
}

const char* CNFSCannedText(int code) { return code >= 1 && code <= 103 ? kCanned[code] : nullptr; }

int CNFSCalendarCode(const std::string& calendar) {
  for (int i = 1; i <= 16; ++i) {
    if (calendar == kCalendars[i]) return i;
  }
  return 0;
}

std::string CNFSCalendarIdentifier(int code) { return code >= 1 && code <= 16 ? kCalendars[code] : ""; }

Data CNFSSerialize(const cn::CNContact& c) {
  Writer w;
  w.u16(1);
  w.u16(1);
  if (!c.identifier.empty()) {
    w.u16(1);
    w.string(c.identifier);
  }
  for (const auto& t : kNameTags) {
    if ((c.*t.member).empty()) continue;
    w.u16(t.tag);
    w.string(c.*t.member);
  }
  if (c.birthday) {
    w.u16(15);
    w.date(*c.birthday);
  }
  if (c.nonGregorianBirthday) {
    w.u16(26);
    w.i32(12);
    w.date(*c.nonGregorianBirthday);
    w.byte(static_cast<std::uint8_t>(CNFSCalendarCode(c.nonGregorianBirthday->calendar)));
  }
  w.u16(17);
  w.byte(static_cast<std::uint8_t>(c.contactType));
  for (const auto& t : kLaterTags) {
    if ((c.*t.member).empty()) continue;
    w.u16(t.tag);
    w.string(c.*t.member);
  }
  for (std::uint16_t tag : {std::uint16_t{22}, std::uint16_t{23}}) {
    const auto& alert = tag == 22 ? c.callAlert : c.textAlert;
    if (!alert) continue;
    w.u16(tag);
    w.string(alert->sound);
    w.string(alert->vibration);
    w.byte(alert->ignoreMute ? 1 : 0);
  }
  for (const auto& v : c.phoneNumbers) {
    w.u16(0x8001);
    w.canned(v.label);
    w.string(v.value);
  }
  for (const auto& v : c.emailAddresses) {
    w.u16(0x8002);
    w.canned(v.label);
    w.string(v.value);
  }
  for (const auto& v : c.postalAddresses) {
    w.u16(0x8003);
    w.canned(v.label);
    const cn::PostalAddress& a = v.value;
    const std::pair<const char*, const std::optional<std::string>*> parts[] = {
        {cn::CNPostalAddressStreetKey, &a.street},
        {cn::CNPostalAddressCityKey, &a.city},
        {cn::CNPostalAddressStateKey, &a.state},
        {cn::CNPostalAddressPostalCodeKey, &a.postalCode},
        {cn::CNPostalAddressCountryKey, &a.country},
        {cn::CNPostalAddressISOCountryCodeKey, &a.isoCountryCode},
        {cn::CNPostalAddressSubLocalityKey, &a.subLocality},
        {cn::CNPostalAddressSubAdministrativeAreaKey, &a.subAdministrativeArea}};
    for (const auto& [key, value] : parts) {
      if (!*value) continue;
      w.canned(std::string(key));
      w.string(*value);
    }
    w.byte(kEndOfBlock);
  }
  for (const auto& v : c.urlAddresses) {
    w.u16(0x8004);
    w.canned(v.label);
    w.string(v.value);
  }
  for (const auto& v : c.contactRelations) {
    w.u16(0x8005);
    w.canned(v.label);
    w.string(v.identifier);
    w.string(v.value.name);
  }
  for (const auto& v : c.socialProfiles) {
    w.u16(0x8006);
    w.canned(v.label);
    const cn::SocialProfile& s = v.value;
    const std::pair<const char*, const std::optional<std::string>*> parts[] = {
        {cn::CNSocialProfileURLStringKey, &s.urlString},
        {cn::CNSocialProfileUsernameKey, &s.username},
        {cn::CNSocialProfileUserIdentifierKey, &s.userIdentifier}};
    for (const auto& [key, value] : parts) {
      if (!*value) continue;
      w.canned(std::string(key));
      w.string(*value);
    }
    if (s.service) {
      w.canned(std::string(cn::CNSocialProfileServiceKey));
      w.canned(s.service);
    }
    w.byte(kEndOfBlock);
  }
  for (const auto& v : c.instantMessageAddresses) {
    w.u16(0x8007);
    w.canned(v.label);
    w.canned(std::string(cn::CNInstantMessageAddressUsernameKey));
    w.string(v.value.username);
    w.canned(std::string(cn::CNInstantMessageAddressServiceKey));
    w.canned(v.value.service);
    w.byte(kEndOfBlock);
  }
  for (const auto& v : c.dates) {
    w.u16(0x8008);
    w.canned(v.label);
    w.date(v.value);
  }
  return w.take();
}

platform::Result<cn::CNContact> CNFSDeserialize(const Data& archive) {
  try {
    return read(archive);
  } catch (const Invalid& invalid) {
    return platform::Error::withDescription(kCNFSErrorDomain, kCNFSErrorInvalidArchive, invalid.reason);
  }
}

bool ZDTWriteToBinaryFile(const platform::Value& value, const std::filesystem::path& path) {
  auto encoded = platform::plist::encode(value, platform::plist::Format::Binary);
  if (!encoded.ok()) return false;
  return platform::files::writeAtomically(path, *encoded, platform::files::DataProtection::CompleteUntilFirstUserAuthentication)
      .ok();
}

}  // namespace contactssync
