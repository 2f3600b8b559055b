// The store's record body read in place. A walk of the store decodes every record, and the
// general road (a property-list tree of values, then a lookup per property) spends most of
// its time making and freeing the tree. This reader follows the record's known shape
// instead, checks every offset and size it uses, and gives up (answering nothing) at
// anything the writer does not make: an unknown key, a duplicate, another type, sixteen-byte
// integers, a key that is not plain text. The caller then takes the general road, so what
// is read is always what that road reads.
#include <cstring>
#include <string_view>

#include "platform/base/Utf8.h"
#include "platform/contacts/Contact.h"

namespace platform::contacts {
namespace {

// A body must open with these eight bytes, and no object may start before offset 8, which header()
// enforces for each offset it reads from the table.
constexpr std::string_view kMagic = "bplist00";
// The last 32 bytes are fixed fields, read before anything else because they say where the offset
// table lies and how wide its entries are.
constexpr std::size_t kTrailer = 32;

// Serves one read() call: that method checks the trailer and sets the widths and limits, and the
// private methods depend on those checks having passed. Each of them answers false at the first
// surprise, which unwinds the whole read.
class RecordReader {
 public:
  RecordReader(const std::uint8_t* b, std::size_t length) : b_(b), length_(length) {}

  std::optional<CNContact> read() {
    // The shortest length let through is 8 + 1 + 32 = 41 bytes. The null and length tests come
    // first because memcmp reads eight bytes.
    if (!b_ || length_ < kMagic.size() + 1 + kTrailer || std::memcmp(b_, kMagic.data(), kMagic.size()) != 0) return {};
    end_ = length_ - kTrailer;
    const std::uint8_t* trailer = b_ + end_;
    offsetSize_ = trailer[6];
    refSize_ = trailer[7];
    // Widths above 8 would not fit the 64-bit result of big(), and a width of 0 would divide by
    // zero in the checks below and in header().
    if (offsetSize_ < 1 || offsetSize_ > 8 || refSize_ < 1 || refSize_ > 8) return {};
    objects_ = big(trailer + 8, 8);
    const std::uint64_t top = big(trailer + 16, 8);
    table_ = big(trailer + 24, 8);
    // The order matters: table_ is known to be at most end_ before it is subtracted. Dividing the
    // room instead of multiplying the count avoids overflow. With table_ 100, end_ 130 and
    // two-byte offsets, at most 15 objects pass.
    if (objects_ == 0 || top >= objects_ || table_ < kMagic.size() || table_ > end_ ||
        objects_ > (end_ - table_) / offsetSize_) {
      return {};
    }
    CNContact c;
    // A failed walk can leave c half filled, so it is dropped here and never returned.
    if (!contact(top, c)) return {};
    return c;
  }

 private:
  struct Header {
    std::uint8_t type = 0;
    std::uint64_t count = 0;
    std::uint64_t payload = 0;
  };

  // Joins size bytes, highest first: 01 2C gives 300. It checks nothing itself, so the caller must
  // have proved that the bytes exist and that size is at most 8.
  static std::uint64_t big(const std::uint8_t* p, std::size_t size) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < size; ++i) v = (v << 8) | p[i];
    return v;
  }

  // The header of object `index`, its payload inside the object area.
  bool header(std::uint64_t index, Header& h) const {
    // read() proved that the whole table fits, so an index below objects_ is enough to make the
    // table read valid.
    if (index >= objects_) return false;
    const std::uint64_t offset = big(b_ + table_ + index * offsetSize_, offsetSize_);
    if (offset < kMagic.size() || offset >= end_) return false;
    h.type = static_cast<std::uint8_t>(b_[offset] >> 4);
    h.count = b_[offset] & 0x0F;
    h.payload = offset + 1;
    // For these types a low half-byte of 15 means that the real count follows as an integer
    // object. The bytes 5F 10 14 are a string of 20: marker 10 announces one byte, 14 is the
    // count, and the payload starts three bytes after the object.
    const bool sized = h.type == 0x4 || h.type == 0x5 || h.type == 0x6 || h.type == 0xA || h.type == 0xD;
    if (sized && h.count == 0x0F) {
      if (h.payload >= end_) return false;
      const std::uint8_t marker = b_[h.payload];
      if ((marker >> 4) != 0x1 || (marker & 0x0F) > 3) return false;
      const std::size_t size = std::size_t{1} << (marker & 0x0F);
      if (end_ - h.payload - 1 < size) return false;
      h.count = big(b_ + h.payload + 1, size);
      h.payload += 1 + size;
    }
    // The payload is at most end_ here, so this cannot wrap below zero. The cases divide the room
    // rather than multiply the count, which may be any 64-bit number; a dictionary needs two
    // references per entry, hence its second division.
    const std::uint64_t available = end_ - h.payload;
    switch (h.type) {
      case 0x0: return true;
      case 0x1: return h.count <= 3 && (std::uint64_t{1} << h.count) <= available;
      case 0x4:
      case 0x5: return h.count <= available;
      case 0x6: return h.count <= available / 2;
      case 0xA: return h.count <= available / refSize_;
      case 0xD: return h.count <= available / refSize_ / 2;
      default: return false;
    }
  }
  // A dictionary stores all its key references before its value references, so entry i has its key
  // at i and its value at count + i. For a dictionary, i may therefore run up to twice the count.
  std::uint64_t ref(const Header& h, std::uint64_t i) const { return big(b_ + h.payload + i * refSize_, refSize_); }

  // A dictionary's entries: the key's text (plain, without NUL) and the value's index.
  template <typename Each>
  bool entries(std::uint64_t index, Each each) const {
    // How deep the walk goes is set by the callers' fixed shape and not by the data, so an object
    // that refers back to itself cannot make it go round for ever.
    Header h;
    if (!header(index, h) || h.type != 0xD) return false;
    for (std::uint64_t i = 0; i < h.count; ++i) {
      Header k;
      if (!header(ref(h, i), k) || k.type != 0x5) return false;
      // The view points into the record's bytes and is compared at once; nothing keeps it after
      // the callback returns.
      const std::string_view key(reinterpret_cast<const char*>(b_ + k.payload), k.count);
      if (key.find('\0') != std::string_view::npos) return false;
      if (!each(key, ref(h, h.count + i))) return false;
    }
    return true;
  }

  // Both stored forms end as UTF-8: type 5 bytes are taken as they are and then validated, type 6
  // is big-endian UTF-16 and is converted unit by unit.
  bool text(std::uint64_t index, std::string& out) const {
    Header h;
    if (!header(index, h)) return false;
    const std::uint8_t* p = b_ + h.payload;
    if (h.type == 0x5) {
      out.assign(reinterpret_cast<const char*>(p), h.count);
      return isValidUtf8(out);
    }
    if (h.type != 0x6) return false;
    out.clear();
    // The header has already limited the count to the bytes present, so a false count cannot ask
    // for a huge reservation.
    out.reserve(h.count);
    for (std::uint64_t i = 0; i < h.count; ++i) {
      std::uint32_t unit = static_cast<std::uint32_t>(p[2 * i] << 8 | p[2 * i + 1]);
      if (unit >= 0xDC00 && unit <= 0xDFFF) return false;
      if (unit >= 0xD800 && unit <= 0xDBFF) {
        // Steps on to the second half of a pair; a high half that ends the string has no partner
        // and is refused.
        if (++i == h.count) return false;
        const std::uint32_t low = static_cast<std::uint32_t>(p[2 * i] << 8 | p[2 * i + 1]);
        if (low < 0xDC00 || low > 0xDFFF) return false;
        // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
      }
      appendUtf8(out, unit);
    }
    return true;
  }
  // Sets out only on success. A string that is present but empty becomes a set, empty value, which
  // stays distinct from an absent key.
  bool text(std::uint64_t index, std::optional<std::string>& out) const {
    std::string s;
    if (!text(index, s)) return false;
    out = std::move(s);
    return true;
  }
  bool integer(std::uint64_t index, std::optional<std::int64_t>& out) const {
    Header h;
    if (!header(index, h) || h.type != 0x1) return false;
    // Shorter integers are not sign-extended: a single byte FF reads as 255, and only the
    // eight-byte form can give a negative number, eight FF bytes being -1.
    out = static_cast<std::int64_t>(big(b_ + h.payload, std::size_t{1} << h.count));
    return true;
  }
  bool boolean(std::uint64_t index, bool& out) const {
    Header h;
    // Type 0 also covers other markers, such as null; only 8 (false) and 9 (true) are booleans.
    if (!header(index, h) || h.type != 0x0 || (h.count != 0x8 && h.count != 0x9)) return false;
    out = h.count == 0x9;
    return true;
  }
  bool data(std::uint64_t index, std::optional<Data>& out) const {
    Header h;
    if (!header(index, h) || h.type != 0x4) return false;
    out = Data(b_ + h.payload, b_ + h.payload + h.count);
    return true;
  }

  // Each key at most once: `seen` holds a bit per known key of the dictionary.
  static bool once(std::uint64_t& seen, int bit) {
    // The bit must stay below 64. The largest user is contact(), with 20 string keys and 16
    // others, so bits 0 to 35.
    const std::uint64_t mask = std::uint64_t{1} << bit;
    if (seen & mask) return false;
    seen |= mask;
    return true;
  }

  // The keys may come in any order, and one that is missing leaves its field unset, so even an
  // empty dictionary is a valid date.
  bool date(std::uint64_t index, DateComponents& c) const {
    std::uint64_t seen = 0;
    return entries(index, [&](std::string_view key, std::uint64_t value) {
      if (key == "era") return once(seen, 0) && integer(value, c.era);
      if (key == "year") return once(seen, 1) && integer(value, c.year);
      if (key == "month") return once(seen, 2) && integer(value, c.month);
      if (key == "day") return once(seen, 3) && integer(value, c.day);
      if (key == "leap") return once(seen, 4) && boolean(value, c.isLeapMonth);
      if (key == "calendar") return once(seen, 5) && text(value, c.calendar);
      return false;
    });
  }
  bool date(std::uint64_t index, std::optional<DateComponents>& out) const {
    DateComponents c;
    if (!date(index, c)) return false;
    out = std::move(c);
    return true;
  }
  bool alert(std::uint64_t index, std::optional<ActivityAlert>& out) const {
    ActivityAlert a;
    std::uint64_t seen = 0;
    if (!entries(index, [&](std::string_view key, std::uint64_t value) {
          if (key == "sound") return once(seen, 0) && text(value, a.sound);
          if (key == "vibration") return once(seen, 1) && text(value, a.vibration);
          if (key == "ignoreMute") return once(seen, 2) && boolean(value, a.ignoreMute);
          return false;
        })) {
      return false;
    }
    out = std::move(a);
    return true;
  }
  bool postal(std::uint64_t index, PostalAddress& a) const {
    std::uint64_t seen = 0;
    return entries(index, [&](std::string_view key, std::uint64_t value) {
      if (key == "street") return once(seen, 0) && text(value, a.street);
      if (key == "city") return once(seen, 1) && text(value, a.city);
      if (key == "state") return once(seen, 2) && text(value, a.state);
      if (key == "postalCode") return once(seen, 3) && text(value, a.postalCode);
      if (key == "country") return once(seen, 4) && text(value, a.country);
      if (key == "isoCountryCode") return once(seen, 5) && text(value, a.isoCountryCode);
      if (key == "subLocality") return once(seen, 6) && text(value, a.subLocality);
      if (key == "subAdministrativeArea") return once(seen, 7) && text(value, a.subAdministrativeArea);
      return false;
    });
  }
  bool social(std::uint64_t index, SocialProfile& s) const {
    std::uint64_t seen = 0;
    return entries(index, [&](std::string_view key, std::uint64_t value) {
      if (key == "url") return once(seen, 0) && text(value, s.urlString);
      if (key == "username") return once(seen, 1) && text(value, s.username);
      if (key == "userIdentifier") return once(seen, 2) && text(value, s.userIdentifier);
      if (key == "service") return once(seen, 3) && text(value, s.service);
      return false;
    });
  }
  bool instant(std::uint64_t index, InstantMessageAddress& m) const {
    std::uint64_t seen = 0;
    return entries(index, [&](std::string_view key, std::uint64_t value) {
      if (key == "username") return once(seen, 0) && text(value, m.username);
      if (key == "service") return once(seen, 1) && text(value, m.service);
      return false;
    });
  }
  // A relation is stored as a bare string and not as a dictionary, unlike the other structured
  // values.
  bool relation(std::uint64_t index, ContactRelation& r) const { return text(index, r.name); }
  // Gives text() an unambiguous name: it is overloaded, so list() could not deduce its Value
  // parameter from a pointer to it.
  bool plain(std::uint64_t index, std::string& s) const { return text(index, s); }

  // A list of labelled values; every entry has its identifier and value (the label may be absent).
  template <typename T, typename Value>
  bool list(std::uint64_t index, std::vector<LabeledValue<T>>& out, Value value) const {
    Header h;
    if (!header(index, h) || h.type != 0xA) return false;
    out.reserve(h.count);
    for (std::uint64_t i = 0; i < h.count; ++i) {
      LabeledValue<T> entry;
      // Starts afresh for each entry. Identifier and value set bits 0 and 2, together 5; an entry
      // with only identifier and label has 3, and 3 & 5 is 1, so the list is refused.
      std::uint64_t seen = 0;
      if (!entries(ref(h, i), [&](std::string_view key, std::uint64_t at) {
            if (key == "id") return once(seen, 0) && text(at, entry.identifier);
            if (key == "label") return once(seen, 1) && text(at, entry.label);
            if (key == "value") return once(seen, 2) && (this->*value)(at, entry.value);
            return false;
          }) ||
          (seen & 5) != 5) {
        return false;
      }
      out.push_back(std::move(entry));
    }
    return true;
  }

  bool contact(std::uint64_t top, CNContact& c) const {
    const auto& kStrings = kCNContactStringFields;
    // String keys use their table index as their bit and the others follow from 20 on. A string
    // added to the table moves those bits up by itself, as long as the total stays within 64.
    constexpr int kFirstOther = static_cast<int>(std::size(kStrings));
    std::uint64_t seen = 0;
    const bool fine = entries(top, [&](std::string_view key, std::uint64_t value) {
      for (int i = 0; i < kFirstOther; ++i) {
        if (key == kStrings[i].key) return once(seen, i) && text(value, c.*kStrings[i].member);
      }
      int bit = kFirstOther;
      if (key == "identifier") return once(seen, bit) && text(value, c.identifier);
      if (key == "imageData") return once(seen, bit + 1) && data(value, c.imageData);
      if (key == "thumbnailImageData") return once(seen, bit + 2) && data(value, c.thumbnailImageData);
      if (key == "birthday") return once(seen, bit + 3) && date(value, c.birthday);
      if (key == "nonGregorianBirthday") return once(seen, bit + 4) && date(value, c.nonGregorianBirthday);
      if (key == "contactType") {
        std::optional<std::int64_t> type;
        if (!once(seen, bit + 5) || !integer(value, type)) return false;
        // Any integer other than 1 reads as a person; only a value that is not an integer makes
        // the read give up.
        c.contactType = *type == 1 ? ContactType::Organization : ContactType::Person;
        return true;
      }
      if (key == "callAlert") return once(seen, bit + 6) && alert(value, c.callAlert);
      if (key == "textAlert") return once(seen, bit + 7) && alert(value, c.textAlert);
      if (key == "phoneNumbers") return once(seen, bit + 8) && list(value, c.phoneNumbers, &RecordReader::plain);
      if (key == "emailAddresses") return once(seen, bit + 9) && list(value, c.emailAddresses, &RecordReader::plain);
      if (key == "urlAddresses") return once(seen, bit + 10) && list(value, c.urlAddresses, &RecordReader::plain);
      if (key == "postalAddresses") return once(seen, bit + 11) && list(value, c.postalAddresses, &RecordReader::postal);
      if (key == "contactRelations") return once(seen, bit + 12) && list(value, c.contactRelations, &RecordReader::relation);
      if (key == "socialProfiles") return once(seen, bit + 13) && list(value, c.socialProfiles, &RecordReader::social);
      if (key == "instantMessageAddresses") {
        return once(seen, bit + 14) && list(value, c.instantMessageAddresses, &RecordReader::instant);
      }
      if (key == "dates") return once(seen, bit + 15) && list(value, c.dates, &RecordReader::dateEntry);
      return false;
    });
    // The identifier is what makes a record a contact.
    return fine && (seen & (std::uint64_t{1} << kFirstOther)) != 0;
  }
  // Stands in for date() in list(), for the same reason as plain(): a pointer to an overloaded
  // method cannot be deduced.
  bool dateEntry(std::uint64_t index, DateComponents& c) const { return date(index, c); }

  // Borrowed, not owned: the bytes must outlive the read. The contact returned holds copies.
  const std::uint8_t* b_;
  std::size_t length_;
  // Where the trailer starts, and the limit that every payload is checked against.
  std::size_t end_ = 0;
  std::size_t offsetSize_ = 0, refSize_ = 0;
  std::uint64_t objects_ = 0, table_ = 0;
};

}  // namespace

std::optional<CNContact> contactFromRecordInPlace(const std::uint8_t* bytes, std::size_t length) {
  return RecordReader(bytes, length).read();
}

}  // namespace platform::contacts
