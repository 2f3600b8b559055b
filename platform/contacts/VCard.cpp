/*
 * Converts contacts to vCard 3.0 text and back. The writer escapes each field and passes every
 * finished line through one folding helper. The reader first joins folded lines, then cuts each at
 * its first unquoted colon into a head with name and parameters and a value, and fills the contact
 * that is open between BEGIN and END. Both directions share the label table, and the order of the
 * parts in N, ORG and ADR must agree between them. Property names the reader does not know are
 * skipped, while a broken card structure fails the whole read.
 */
#include "platform/contacts/VCard.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "platform/contacts/ContactStore.h"

namespace platform::contacts {
namespace {

// Used both ways: the writer looks up the type for a label, the reader the label for a type. A row
// added here changes both.
const std::pair<const char*, const char*> kTypes[] = {
    {CNLabelHome, "HOME"}, {CNLabelWork, "WORK"}, {CNLabelPhoneNumberMobile, "CELL"},
    {CNLabelPhoneNumberMain, "MAIN"}, {CNLabelOther, "OTHER"}};

// Must run on each field before the fields are joined, because the bare semicolons between them
// are separators. "a;b" becomes "a\;b". Carriage returns are dropped, so a CRLF inside a note
// becomes one "\n".
std::string escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case ',': out += "\\,"; break;
      case ';': out += "\\;"; break;
      case '\n': out += "\\n"; break;
      case '\r': break;
      default: out += c;
    }
  }
  return out;
}

std::string unescape(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A backslash before n or N gives a newline, and before another character that character
    // itself. One at the very end has nothing to escape and is kept.
    if (text[i] == '\\' && i + 1 < text.size()) {
      char n = text[++i];
      out += (n == 'n' || n == 'N') ? '\n' : n;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Splits at unescaped separators.
std::vector<std::string> split(const std::string& text, char separator) {
  // Starts with one part, so the result is never empty and the reader may take head[0] unchecked.
  // Escapes stay in the parts: "a\;b;c" gives "a\;b" and "c", and each part is still to be
  // unescaped, once.
  std::vector<std::string> parts(1);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      parts.back() += text[i];
      parts.back() += text[++i];
    } else if (text[i] == separator) {
      parts.emplace_back();
    } else {
      parts.back() += text[i];
    }
  }
  return parts;
}

std::string upper(std::string s) {
  // The unsigned char parameter matters: toupper is undefined for the negative values that bytes
  // above 127 can have as plain char.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
  return s;
}

std::string labelParameter(const std::optional<std::string>& label) {
  if (!label) return "";
  for (const auto& [text, type] : kTypes) {
    if (*label == text) return std::string(";TYPE=") + type;
  }
  // A label outside the table travels as its own text, which the reader takes back from X-LABEL.
  return ";X-LABEL=" + escape(*label);
}

void line(std::string& out, const std::string& content) {
  // Folded at 75 octets, never inside a UTF-8 sequence.
  std::size_t at = 0;
  bool first = true;
  while (at < content.size()) {
    // Later lines begin with a space that counts toward the 75, leaving 74 for content. 200 ASCII
    // octets are cut into 75, 74 and 51.
    std::size_t room = first ? 75 : 74;
    // The end then steps back while it points at a UTF-8 continuation byte, so a character moves
    // whole to the next line. It stays past at, so each round makes progress.
    std::size_t end = std::min(content.size(), at + room);
    while (end < content.size() && end > at + 1 && (static_cast<unsigned char>(content[end]) & 0xC0) == 0x80) --end;
    out += (first ? "" : " ") + content.substr(at, end - at) + "\r\n";
    at = end;
    first = false;
  }
  if (content.empty()) out += "\r\n";
}

std::string dateText(const DateComponents& d) {
  char buffer[32];
  // A date without a year starts with two hyphens: 5 March gives "--03-05". A missing month or day
  // is written as 1.
  if (d.year) {
    std::snprintf(buffer, sizeof buffer, "%04lld-%02lld-%02lld", static_cast<long long>(*d.year),
                  static_cast<long long>(d.month.value_or(1)), static_cast<long long>(d.day.value_or(1)));
  } else {
    std::snprintf(buffer, sizeof buffer, "--%02lld-%02lld", static_cast<long long>(d.month.value_or(1)),
                  static_cast<long long>(d.day.value_or(1)));
  }
  return buffer;
}

std::optional<DateComponents> parseDate(const std::string& text) {
  DateComponents d;
  int y = 0, m = 0, day = 0;
  // The form without a year leaves d.year unset, which is how dateText knows to write it that way
  // again. Text after the day, such as a time, is ignored in both forms.
  if (std::sscanf(text.c_str(), "--%2d-%2d", &m, &day) == 2) {
    d.month = m;
    d.day = day;
  } else if (std::sscanf(text.c_str(), "%4d-%2d-%2d", &y, &m, &day) == 3) {
    d.year = y;
    d.month = m;
    d.day = day;
  } else {
    return std::nullopt;
  }
  d.calendar = "gregorian";
  return d;
}

}  // namespace

Data vCardDataWithContacts(const std::vector<CNContact>& contacts) {
  std::string out;
  for (const auto& c : contacts) {
    line(out, "BEGIN:VCARD");
    line(out, "VERSION:3.0");
    line(out, "N:" + escape(c.familyName) + ";" + escape(c.givenName) + ";" + escape(c.middleName) + ";" +
                  escape(c.namePrefix) + ";" + escape(c.nameSuffix));
    std::string full = c.displayName();
    // The reader does not take FN back; it fills the name fields from N.
    line(out, "FN:" + escape(full));
    if (!c.nickname.empty()) line(out, "NICKNAME:" + escape(c.nickname));
    if (!c.organizationName.empty() || !c.departmentName.empty()) {
      // The semicolon is written even when one side is empty, so a department alone still lands in
      // part 1 on reading.
      line(out, "ORG:" + escape(c.organizationName) + ";" + escape(c.departmentName));
    }
    if (!c.jobTitle.empty()) line(out, "TITLE:" + escape(c.jobTitle));
    if (!c.note.empty()) line(out, "NOTE:" + escape(c.note));
    if (!c.phoneticGivenName.empty()) line(out, "X-PHONETIC-FIRST-NAME:" + escape(c.phoneticGivenName));
    if (!c.phoneticMiddleName.empty()) line(out, "X-PHONETIC-MIDDLE-NAME:" + escape(c.phoneticMiddleName));
    if (!c.phoneticFamilyName.empty()) line(out, "X-PHONETIC-LAST-NAME:" + escape(c.phoneticFamilyName));
    for (const auto& v : c.phoneNumbers) line(out, "TEL" + labelParameter(v.label) + ":" + escape(v.value));
    for (const auto& v : c.emailAddresses) line(out, "EMAIL" + labelParameter(v.label) + ":" + escape(v.value));
    for (const auto& v : c.urlAddresses) line(out, "URL" + labelParameter(v.label) + ":" + escape(v.value));
    for (const auto& v : c.postalAddresses) {
      const PostalAddress& a = v.value;
      // The two empty parts hold the places of the post office box and extended address, putting
      // the street at part 2, where the reader looks for it.
      line(out, "ADR" + labelParameter(v.label) + ":;;" + escape(a.street.value_or("")) + ";" +
                    escape(a.city.value_or("")) + ";" + escape(a.state.value_or("")) + ";" +
                    escape(a.postalCode.value_or("")) + ";" + escape(a.country.value_or("")));
    }
    if (c.birthday) line(out, "BDAY:" + dateText(*c.birthday));
    if (!c.identifier.empty()) line(out, "UID:" + escape(c.identifier));
    line(out, "END:VCARD");
  }
  return dataFromString(out);
}

Result<std::vector<CNContact>> contactsWithVCardData(const Data& data) {
  auto bad = [](const std::string& why) { return Error::withDescription(kErrorDomain, kErrorBadVCard, why); };
  // Unfold.
  std::vector<std::string> lines;
  std::string text = stringFromData(data);
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string l = text.substr(at, end - at);
    // Lines are cut at "\n" and a trailing "\r" is removed, so both LF and CRLF endings read
    // alike.
    if (!l.empty() && l.back() == '\r') l.pop_back();
    // Only the one leading space or tab is removed, as the fold added just one; further spaces
    // belong to the content. Blank lines are skipped.
    if (!l.empty() && (l[0] == ' ' || l[0] == '\t') && !lines.empty()) {
      lines.back() += l.substr(1);
    } else if (!l.empty()) {
      lines.push_back(l);
    }
    at = end + 1;
  }
  std::vector<CNContact> out;
  std::optional<CNContact> current;
  for (const auto& l : lines) {
    std::size_t colon = std::string::npos;
    bool quoted = false;
    for (std::size_t i = 0; i < l.size(); ++i) {
      // A colon inside quotes belongs to a parameter value: in TEL;X="a:b":123 the value is 123.
      if (l[i] == '"') quoted = !quoted;
      if (l[i] == ':' && !quoted) {
        colon = i;
        break;
      }
    }
    if (colon == std::string::npos) return bad("A vCard line without a value");
    std::vector<std::string> head = split(l.substr(0, colon), ';');
    std::string name = upper(head[0]);
    if (auto dot = name.find('.'); dot != std::string::npos) name = name.substr(dot + 1);  // a group prefix
    const std::string value = l.substr(colon + 1);
    if (name == "BEGIN") {
      if (upper(value) != "VCARD" || current) return bad("A vCard begins inside another");
      current.emplace();
      continue;
    }
    if (!current) return bad("Text outside a vCard");
    if (name == "END") {
      out.push_back(std::move(*current));
      current.reset();
      continue;
    }
    std::optional<std::string> label;
    for (std::size_t i = 1; i < head.size(); ++i) {
      std::string parameter = head[i];
      auto eq = parameter.find('=');
      std::string key = upper(parameter.substr(0, eq));
      // A parameter without "=" is taken as a type itself, so TEL;HOME:123 reads like
      // TEL;TYPE=HOME:123.
      std::string v = eq == std::string::npos ? parameter : parameter.substr(eq + 1);
      if (key == "X-LABEL") {
        label = unescape(v);
      } else if (key == "TYPE" || eq == std::string::npos) {
        for (const auto& type : split(v, ',')) {
          for (const auto& [labelText, typeName] : kTypes) {
            // The first known type wins and unknown ones are passed over, so TYPE=VOICE,CELL gives
            // the mobile label. A label already set by X-LABEL is not replaced, while a later
            // X-LABEL does replace one found here.
            if (upper(type) == typeName && !label) label = labelText;
          }
        }
      }
    }
    CNContact& c = *current;
    // Split comes before unescape, so an escaped semicolon stays inside its part. Single-text
    // properties such as NOTE use the whole value instead and keep even a bare semicolon.
    auto parts = split(value, ';');
    // Missing trailing parts read as empty, so a short N or ADR is accepted.
    auto part = [&](std::size_t i) { return i < parts.size() ? unescape(parts[i]) : std::string(); };
    auto optionalPart = [&](std::size_t i) {
      std::string p = part(i);
      // An empty address part becomes no value, the reverse of the writer's value_or("").
      return p.empty() ? std::optional<std::string>() : std::optional<std::string>(p);
    };
    if (name == "N") {
      c.familyName = part(0);
      c.givenName = part(1);
      c.middleName = part(2);
      c.namePrefix = part(3);
      c.nameSuffix = part(4);
    } else if (name == "NICKNAME") {
      c.nickname = unescape(value);
    } else if (name == "ORG") {
      c.organizationName = part(0);
      c.departmentName = part(1);
    } else if (name == "TITLE") {
      c.jobTitle = unescape(value);
    } else if (name == "NOTE") {
      c.note = unescape(value);
    } else if (name == "X-PHONETIC-FIRST-NAME") {
      c.phoneticGivenName = unescape(value);
    } else if (name == "X-PHONETIC-MIDDLE-NAME") {
      c.phoneticMiddleName = unescape(value);
    } else if (name == "X-PHONETIC-LAST-NAME") {
      c.phoneticFamilyName = unescape(value);
    } else if (name == "TEL") {
      c.phoneNumbers.push_back({"", label, unescape(value)});
    } else if (name == "EMAIL") {
      c.emailAddresses.push_back({"", label, unescape(value)});
    } else if (name == "URL") {
      c.urlAddresses.push_back({"", label, unescape(value)});
    } else if (name == "ADR") {
      PostalAddress a;
      a.street = optionalPart(2);
      a.city = optionalPart(3);
      a.state = optionalPart(4);
      a.postalCode = optionalPart(5);
      a.country = optionalPart(6);
      c.postalAddresses.push_back({"", label, a});
    } else if (name == "BDAY") {
      // A date in neither known form leaves the birthday unset and does not fail the card.
      c.birthday = parseDate(value);
    } else if (name == "UID") {
      c.identifier = unescape(value);
    }
  }
  // Text that ends inside a card fails the read, and the cards completed before it are not
  // returned either.
  if (current) return bad("A vCard without its end");
  return out;
}

}  // namespace platform::contacts
