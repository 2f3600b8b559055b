/*
 * Turns the contents of a device's stores into sorted maps of text records, writes and reads those
 * maps as lines, and words the differences between two of them. Each adding function files its
 * records under a kind, and merely subscripting the map with that kind marks it as read, even with
 * no records. Values go through one-line text and digests, so two sides match only if both build
 * their records with the same rules here. Keys have to be free of spaces, because the reader
 * splits a line at its first two spaces and leaves the rest as the value.
 */
#include "tools/sync-check/SyncHoldings.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"
#include "platform/calendar/CalendarDatabase.h"
#include "platform/contacts/ContactStore.h"
#include "platform/passes/ZQBPassLibrary.h"

namespace syncholdings {

namespace cn = platform::contacts;
namespace cal = platform::calendar;

namespace {

platform::Error failure(const std::string& what) { return platform::Error::withDescription("sync-check", 1, what); }

// A record's parts joined so that no part can run into the next.
class Summary {
 public:
  // Each part is written as its byte count, a colon, the text and a semicolon: "ab" then "c" gives
  // "2:ab;1:c;", while "a" then "bc" gives "1:a;2:bc;". Plain joining would give "abc" for both.
  template <typename T>
  Summary& operator<<(const T& part) {
    std::ostringstream text;
    text << part;
    const std::string s = text.str();
    out_ += std::to_string(s.size()) + ":" + s + ";";
    return *this;
  }
  // Streams have no output for an optional, so this overload unwraps it first; as a non-template
  // it wins over the template above.
  Summary& operator<<(const std::optional<std::string>& part) { return *this << part.value_or("-"); }
  const std::string& text() const { return out_; }

 private:
  std::string out_;
};

// An absent component is written as -1, so a birthday of 3 May without era or year begins
// "-1--1-5-3/", followed by the calendar's name. Four 64-bit numbers with their separators, the
// leap mark and the terminator take at most 86 bytes of the buffer.
std::string date(const std::optional<cn::DateComponents>& d) {
  if (!d) return "-";
  char text[96];
  std::snprintf(text, sizeof text, "%" PRId64 "-%" PRId64 "-%" PRId64 "-%" PRId64 "%s/", d->era.value_or(-1),
                d->year.value_or(-1), d->month.value_or(-1), d->day.value_or(-1), d->isLeapMonth ? "L" : "");
  return text + d->calendar;
}

// Record values are names and digests: no spaces inside a value's name part would be
// needed to read it back, but a line keeps the value whole after the key.
std::string oneLine(std::string text) {
  // A line break left in a value would end its record early, and the reader would take the
  // remainder for a new kind.
  std::replace(text.begin(), text.end(), '\n', ' ');
  std::replace(text.begin(), text.end(), '\r', ' ');
  return text;
}

// A recurrence rule as its parts, in one order and without the default interval: either
// side may write the same rule its own way.
std::string recurrence(const std::string& rule) {
  if (rule.empty()) return "-";
  std::vector<std::string> parts;
  std::istringstream in(rule);
  std::string part;
  while (std::getline(in, part, ';')) {
    // "INTERVAL=1;FREQ=WEEKLY" and "FREQ=WEEKLY" both come out as "FREQ=WEEKLY". Only whole parts
    // are sorted; a list inside one part keeps its order.
    if (!part.empty() && part != "INTERVAL=1") parts.push_back(part);
  }
  std::sort(parts.begin(), parts.end());
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : ";") + p;
  return out;
}

}  // namespace

std::string digest(const std::string& text) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  // The bytes must be unsigned: a signed char above 127 would be sign-extended before the XOR and
  // give another digest on platforms where char is signed. The multiplication wraps modulo 2^64,
  // which unsigned arithmetic defines.
  for (unsigned char c : text) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  char out[17];
  std::snprintf(out, sizeof out, "%016" PRIx64, h);
  return out;
}

platform::Status addContacts(cn::ContactStore& store, Holdings& into) {
  auto all = store.allContacts();
  // Returning before the map is touched leaves the contacts kind absent, which the comparison
  // reports as unreadable rather than empty.
  if (!all) return all.error();
  // The link groups by their members' identifiers: each side names its groups its own way.
  std::map<std::string, std::vector<std::string>> groups;
  // Groups are gathered in a pass of their own, since a contact's summary needs the complete
  // member list, including contacts that come later.
  for (const auto& c : *all) {
    if (!c.linkIdentifier.empty()) groups[c.linkIdentifier].push_back(c.identifier);
  }
  auto& held = into["contacts"];
  for (const auto& c : *all) {
    Summary s;
    for (const auto& field : cn::kCNContactStringFields) s << field.key << c.*field.member;
    s << static_cast<int>(c.contactType) << date(c.birthday) << date(c.nonGregorianBirthday);
    s << (c.thumbnailImageData ? digest(std::string(c.thumbnailImageData->begin(), c.thumbnailImageData->end())) : "-");
    // The word before each entry keeps the lists apart, so a value moved from one list to another
    // changes the digest. Entries count in the order the store gives them.
    for (const auto& p : c.phoneNumbers) s << "tel" << p.label << p.value;
    for (const auto& e : c.emailAddresses) s << "email" << e.label << e.value;
    for (const auto& u : c.urlAddresses) s << "url" << u.label << u.value;
    for (const auto& a : c.postalAddresses) {
      s << "adr" << a.label << a.value.street << a.value.city << a.value.state << a.value.postalCode << a.value.country;
    }
    for (const auto& r : c.contactRelations) s << "rel" << r.label << r.value.name;
    for (const auto& d : c.dates) s << "date" << d.label << date(d.value);
    if (!c.linkIdentifier.empty()) {
      // Sorting a copy of the member list makes the digest independent of the order in which the
      // store returned the contacts. The link identifier itself never enters the summary.
      auto members = groups[c.linkIdentifier];
      std::sort(members.begin(), members.end());
      for (const auto& m : members) s << "linked" << m;
      s << c.isPreferredForName << c.isPreferredForImage;
    }
    held[c.identifier] = oneLine(c.displayName()) + " " + digest(s.text());
  }
  return platform::ok();
}

void addFavorites(const std::vector<std::array<std::string, 3>>& entries, Holdings& into) {
  auto& held = into["favorites"];
  for (std::size_t i = 0; i < entries.size(); ++i) {
    char key[24];
    // The key is the position, from "001", padded so that the map's text order is the list's order
    // up to 999. An entry inserted at the front therefore shifts every later record to a new key.
    std::snprintf(key, sizeof key, "%03zu", i + 1);
    held[key] = oneLine(entries[i][0] + " | " + entries[i][1] + " | " + entries[i][2]);
  }
}

platform::Status addCalendarItems(cal::CalendarDatabase& db, Holdings& into,
                                  const std::function<bool(const cal::Item&)>& keep) {
  // Both kinds are created before anything is read, so a database without reminders still yields
  // an empty reminders kind.
  auto& events = into["events"];
  auto& reminders = into["reminders"];
  for (const auto& calendar : db.calendars()) {
    for (const auto& item : db.items(calendar.rowID)) {
      if (item.isDetached()) continue;  // an occurrence goes with its series
      if (keep && !keep(item)) continue;
      // Readable parts, so that a difference shows which part differs; the free texts and
      // the attendees as a digest.
      std::ostringstream v;
      Summary texts;
      texts << item.location << item.notes;
      v << oneLine(item.summary) << " | calendar=" << oneLine(calendar.title);
      if (item.entityType == cal::kTask) {
        // Casting drops fractions of a second, here and for the start, end and alarm offsets
        // below, so times that differ only in the fraction compare equal.
        v << " due=" << (item.dueDate ? std::to_string(static_cast<long long>(*item.dueDate)) : "-")
          << " completed=" << (item.completionDate ? std::to_string(static_cast<long long>(*item.completionDate)) : "-");
      } else {
        // The organizer travels as the organizer alone: its own answer is not part of the
        // event's record, so it is not compared.
        std::string attendees;
        // Attendees keep their stored order. An organizer gives "EMAIL:organizer", another
        // attendee with status 2 who is the owner gives "EMAIL:2:self".
        for (const auto& a : item.attendees) {
          attendees += (attendees.empty() ? "" : ",") + a.email +
                       (a.isOrganizer ? std::string(":organizer") : ":" + std::to_string(a.status)) + (a.isSelf ? ":self" : "");
        }
        v << " start=" << static_cast<long long>(item.start) << " end=" << static_cast<long long>(item.end)
          << " all-day=" << item.allDay << " repeats=" << recurrence(item.recurrenceRule)
          << " attendees=" << (attendees.empty() ? "-" : attendees);
      }
      v << " alarms=";
      for (std::size_t i = 0; i < item.alarms.size(); ++i) {
        v << (i ? "," : "") << static_cast<long long>(item.alarms[i].triggerOffset);
      }
      if (item.alarms.empty()) v << "-";
      v << " texts=" << digest(texts.text());
      auto& kind = item.entityType == cal::kTask ? reminders : events;
      kind[item.uniqueIdentifier] = v.str();
    }
  }
  return platform::ok();
}

void addPhoto(const std::string& uuid, int width, int height, Holdings& into) {
  // The size is written as passed, with no scaling here, so both sides must pass the size the
  // wrist keeps: 768 by 576 becomes "768x576".
  into["photos"][uuid] = std::to_string(width) + "x" + std::to_string(height);
}

void addFaces(const std::vector<platform::Uuid>& order, const std::optional<platform::Uuid>& selected,
              const std::map<platform::Uuid, platform::watchface::ZTKFace>& faces, Holdings& into) {
  namespace wf = platform::watchface;
  auto& held = into["faces"];
  int place = 0;
  for (const auto& uuid : order) {
    // The place advances even for a face the library lacks: with the second of three missing, the
    // records carry #1, #2 and #3, so later faces do not appear to have moved.
    ++place;
    auto face = faces.find(uuid);
    std::string value = "#" + std::to_string(place);
    if (face == faces.end()) {
      value += " (no such face)";
    } else {
      // The validation text is taken over a library of this one face, so a changed face alters its
      // own record and no other.
      value += " " + oneLine(wf::ZTKFaceStyleDescription(face->second.faceStyle())) + " " +
               digest(wf::ZTKLibraryValidationText({face->second}, std::nullopt));
    }
    // An empty selection equals no UUID, so then no record is marked.
    if (selected == uuid) value += " selected";
    held[uuid.string()] = value;
  }
  for (const auto& [uuid, face] : faces) {
    if (std::find(order.begin(), order.end(), uuid) != order.end()) continue;
    held[uuid.string()] = "unordered " + oneLine(wf::ZTKFaceStyleDescription(face.faceStyle())) + " " +
                          digest(wf::ZTKLibraryValidationText({face}, std::nullopt));
  }
}

platform::Status addWristApp(const std::string& identifier, const std::filesystem::path& bundle, Holdings& into) {
  namespace fs = std::filesystem;
  // The map sorts by path, which makes the tree digest independent of the order in which the file
  // system lists the folder.
  std::map<std::string, std::string> files;  // relative path -> digest of its bytes
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(bundle, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    auto bytes = platform::files::readFile(it->path());
    // One unreadable file fails the whole app, before any record is written for it.
    if (!bytes.ok()) return bytes.error();
    // Paths are relative to the bundle and use forward slashes, so where the bundle lies on either
    // side does not matter.
    files[fs::relative(it->path(), bundle).generic_string()] = digest(std::string(bytes->begin(), bytes->end()));
  }
  // A listing error ends the loop just as the last entry does; this check tells a partial listing
  // from a complete one.
  if (ec) return platform::Error::withDescription("sync-holdings", 2, "cannot list " + bundle.string() + ": " + ec.message());
  std::string tree;
  for (const auto& [path, bytes] : files) tree += path + "\n" + bytes + "\n";
  std::string icon = "none";
  if (auto info = platform::files::readFile(bundle / "Info.plist"); info.ok()) {
    auto value = platform::plist::decode(*info);
    const std::string name = value.ok() ? value.value()["CFBundleIconFile"].stringValue() : std::string();
    // The icon stays "none" if the property list cannot be read or names no icon; a name that
    // matches no relative path in the bundle gives "missing".
    if (!name.empty()) {
      auto found = files.find(name);
      icon = found == files.end() ? std::string("missing") : found->second;
    }
  }
  into["apps"][identifier] = "files=" + std::to_string(files.size()) + " tree=" + digest(tree) + " icon=" + icon;
  return platform::ok();
}

platform::Status addPasses(const std::filesystem::path& folder, Holdings& into) {
  auto& held = into["passes"];
  std::error_code ec;
  // The kind already exists at this point, so a folder that is not there counts as a library with
  // no passes, not as an unread one.
  if (!std::filesystem::exists(folder, ec)) return platform::ok();
  for (const auto& pass : platform::passes::ZQBPassLibrary(folder).passes()) {
    if (pass->style() == platform::passes::ZQBPassStyle::Payment) continue;  // cards go their own way
    held[pass->uniqueID()] = oneLine(pass->serialNumber() + " " + pass->localizedDescription());
  }
  return platform::ok();
}

std::string settingText(const platform::Value& value) {
  using platform::ValueType;
  switch (value.type()) {
    case ValueType::Null:
      return "null";
    case ValueType::Bool:
      return value.boolValue() ? "true" : "false";
    case ValueType::Int:
    case ValueType::UInt:
    case ValueType::Double: {
      const double number = value.asDouble().value_or(0);
      char text[40];
      if (value.isInteger()) {
        // Integers are printed from their integer form, as a double would lose digits above 2^53;
        // the unsigned branch covers values beyond the signed range.
        if (value.type() == ValueType::UInt) std::snprintf(text, sizeof text, "%" PRIu64, *value.asUInt64());
        else std::snprintf(text, sizeof text, "%" PRId64, *value.asInt64());
      } else if (std::nearbyint(number) == number && std::fabs(number) < 1e15) {
        std::snprintf(text, sizeof text, "%.0f", number);
      } else {
        // Seventeen significant digits tell any two doubles apart: 0.1 gives 0.10000000000000001,
        // while a whole 1.0 takes the branch above and gives "1".
        std::snprintf(text, sizeof text, "%.17g", number);
      }
      return text;
    }
    case ValueType::String: {
      // The quotes keep the string "1" apart from the number 1. A newline is escaped here because
      // the later one-line step would turn it into a space.
      std::string out = "\"";
      for (char c : *value.asString()) {
        if (c == '"' || c == '\\') out += '\\';
        if (c == '\n') out += "\\n";
        else out += c;
      }
      return out + "\"";
    }
    case ValueType::Data: {
      const auto& data = *value.asData();
      return "data:" + std::to_string(data.size()) + ":" + digest(std::string(data.begin(), data.end()));
    }
    case ValueType::Date: {
      char text[40];
      std::snprintf(text, sizeof text, "date:%.3f", value.asDate()->secondsSinceReferenceDate);
      return text;
    }
    case ValueType::Uuid:
      return "uuid:" + value.asUuid()->string();
    case ValueType::Array: {
      std::string out = "[";
      // A length above 1 means an item has already followed the bracket, since no item's text is
      // empty.
      for (const auto& item : *value.asArray()) out += (out.size() > 1 ? "," : "") + settingText(item);
      return out + "]";
    }
    case ValueType::Dictionary: {
      // By key: a dictionary's order is how it was built, not what it holds.
      auto keys = value.asDictionary()->keys();
      std::sort(keys.begin(), keys.end());
      std::string out = "{";
      for (const auto& key : keys) {
        // Keys pass through the same function and so come out quoted and escaped, as in
        // {"a"=1,"b"=[true]}.
        out += (out.size() > 1 ? "," : "") + settingText(platform::Value(key)) + "=" +
               settingText(value.asDictionary()->get(key));
      }
      return out + "}";
    }
  }
  return "?";
}

void addSettings(const std::string& domain, const platform::Dictionary& keys, Holdings& into) {
  // The percent sign is escaped too, or the keys "a b" and "a%20b" would collide; they become
  // "a%20b" and "a%2520b".
  auto escaped = [](const std::string& text) {
    std::string out;
    for (char c : text) {
      if (c == ' ') out += "%20";
      else if (c == '%') out += "%25";
      else if (c == '\n' || c == '\r') out += "%0A";
      else out += c;
    }
    return out;
  };
  auto& held = into["settings"];
  for (const auto& [key, value] : keys) held[escaped(domain) + "/" + escaped(key)] = oneLine(settingText(value));
}

std::string format(const Holdings& holdings) {
  std::string out;
  for (const auto& [kind, records] : holdings) {
    // Without the bare line an empty kind would vanish from the text and be read back as one that
    // was never read.
    if (records.empty()) out += kind + "\n";
    for (const auto& [key, value] : records) out += kind + " " + key + " " + value + "\n";
  }
  return out;
}

platform::Result<Holdings> parse(const std::string& text) {
  Holdings out;
  std::istringstream lines(text);
  std::string line;
  int number = 0;
  while (std::getline(lines, line)) {
    ++number;
    if (line.empty()) continue;
    const auto kindEnd = line.find(' ');
    const std::string kind = line.substr(0, kindEnd);
    // Creating the kind before looking for a key is what turns a bare "KIND" line into an empty
    // kind.
    auto& records = out[kind];
    if (kindEnd == std::string::npos) continue;
    const auto keyEnd = line.find(' ', kindEnd + 1);
    if (keyEnd == kindEnd + 1) return failure("line " + std::to_string(number) + " has no key");
    // In "photos A1 768x576" the spaces are at 6 and 9, so the key is the 2 characters from 7,
    // "A1", and the value is all that follows position 9, spaces included.
    const std::string key = line.substr(kindEnd + 1, keyEnd == std::string::npos ? std::string::npos : keyEnd - kindEnd - 1);
    // A repeated key is an error, because the map would silently keep just one of the two records.
    if (records.count(key)) return failure("line " + std::to_string(number) + " holds " + kind + " " + key + " twice");
    records[key] = keyEnd == std::string::npos ? std::string() : line.substr(keyEnd + 1);
  }
  return out;
}

std::vector<std::string> differences(const Holdings& phone, const Holdings& wrist) {
  std::vector<std::string> out;
  // The union of both sides' kinds is walked in sorted order. A kind absent from both is not in it
  // and yields no line.
  std::set<std::string> all;
  for (const auto& [kind, records] : phone) all.insert(kind);
  for (const auto& [kind, records] : wrist) all.insert(kind);
  for (const auto& kind : all) {
    auto p = phone.find(kind);
    auto w = wrist.find(kind);
    if (p == phone.end()) {
      out.push_back(kind + ": the phone's could not be read");
      // An unread kind gives one line and skips the record comparison, which would otherwise list
      // every record of the other side.
      continue;
    }
    if (w == wrist.end()) {
      out.push_back(kind + ": the wrist's could not be read");
      continue;
    }
    for (const auto& [key, value] : p->second) {
      auto held = w->second.find(key);
      if (held == w->second.end()) {
        out.push_back(kind + " " + key + " (" + value + "): missing on the wrist");
      } else if (held->second != value) {
        out.push_back(kind + " " + key + ": the phone has \"" + value + "\", the wrist \"" + held->second + "\"");
      }
    }
    for (const auto& [key, value] : w->second) {
      // Keys held by both were dealt with in the loop above, so this pass adds only the wrist's
      // extra ones and a differing record is reported once.
      if (!p->second.count(key)) out.push_back(kind + " " + key + " (" + value + "): only on the wrist");
    }
  }
  return out;
}

}  // namespace syncholdings
