/*
 * Reduces a text to its dialable characters, then lets libphonenumber lay them out, check them or
 * turn them into the form to dial. TUFormatAsYouType expects text already reduced, because its
 * cursor counts those characters; the other public functions reduce their input themselves.
 * Wherever the library gives no usable answer, the formatting and dialling functions fall back to
 * the dialable characters. The functions that call the library hold one mutex while they do, and
 * the two that build on TUNumberToDial call it without holding that mutex.
 */
#include "platform/telephony/TUPhoneNumber.h"

#include <phonenumbers/asyoutypeformatter.h>
#include <phonenumbers/phonenumberutil.h>

#include <cctype>
#include <memory>
#include <mutex>

namespace platform::telephony {

namespace {

using i18n::phonenumbers::AsYouTypeFormatter;
using i18n::phonenumbers::PhoneNumber;
using i18n::phonenumbers::PhoneNumberUtil;

// The mutex is not recursive: a function holding it must not call another one here that takes it,
// such as TUNumberToDial, or the thread deadlocks. TUDialableCharacters takes no lock and may be
// called either way.
std::mutex& formatterLock() {
  static std::mutex lock;
  return lock;
}

// Decodes one UTF-8 code point at `i`, moving `i` past it; 0xFFFD for a broken sequence.
char32_t nextCodePoint(const std::string& s, std::size_t& i) {
  // The caller guarantees `i < s.size()`. The top bits of the lead byte tell how many bytes
  // follow: 0xD9 is 11011001, its top three bits are 6, so one follows.
  const auto c = static_cast<unsigned char>(s[i]);
  int extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
  if (extra < 0) {
    ++i;
    return 0xFFFD;
  }
  char32_t cp = extra == 0 ? c : extra == 1 ? (c & 0x1F) : extra == 2 ? (c & 0x0F) : (c & 0x07);
  ++i;
  for (int k = 0; k < extra; ++k, ++i) {
    // `i` stays on the byte that broke the sequence, so the next call reads it afresh: in 0xD9
    // followed by "5", the "5" is not lost.
    if (i >= s.size() || (static_cast<unsigned char>(s[i]) >> 6) != 2) return 0xFFFD;
    cp = (cp << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
  }
  return cp;
}

// The ASCII digit of a decimal digit of another script, or -1.
int digitValue(char32_t cp) {
  if (cp >= U'0' && cp <= U'9') return static_cast<int>(cp - U'0');
  static const char32_t kZeros[] = {0xFF10, 0x0660, 0x06F0, 0x0966, 0x09E6, 0x0E50, 0x1040};
  // The ten digits of a script are consecutive in Unicode, so the distance from its zero is the
  // value: 0x0665 - 0x0660 = 5.
  for (char32_t zero : kZeros)
    if (cp >= zero && cp <= zero + 9) return static_cast<int>(cp - zero);
  return -1;
}

char keypadDigit(char32_t cp) {
  if (cp >= U'a' && cp <= U'z') cp -= 32;
  if (cp < U'A' || cp > U'Z') return 0;
  // Indexed by the letter's place in the alphabet: "S" is 18, which gives '7'. Anything but a
  // Latin letter has returned the null character above, not '0', so the caller can test the result
  // as a condition.
  static const char kKeys[] = "22233344455566677778889999";
  return kKeys[cp - U'A'];
}

}  // namespace

std::string TUDialableCharacters(const std::string& text, bool lettersToDigits) {
  std::string out;
  // The limit counts characters kept, not bytes read, so separators use none of it. What follows
  // the last one that fits is dropped without notice.
  for (std::size_t i = 0; i < text.size() && out.size() < kTUMaximumNumberLength;) {
    const char32_t cp = nextCodePoint(text, i);
    if (int d = digitValue(cp); d >= 0) {
      out += static_cast<char>('0' + d);
    } else if (cp == U'*' || cp == U'#' || cp == U'+' || cp == U',' || cp == U';') {
      out += static_cast<char>(cp);
    } else if (cp == 0xFF0B) {  // full-width plus
      out += '+';
    } else if (lettersToDigits) {
      if (char k = keypadDigit(cp)) out += k;
    }
  }
  return out;
}

std::string TUFormatAsYouType(const std::string& dialable, const std::string& country, std::size_t* cursor) {
  // Codes, pauses and overlong texts are shown as typed.
  if (dialable.empty() || dialable.find_first_of("*#,;") != std::string::npos || dialable.size() > 17) return dialable;
  std::lock_guard guard(formatterLock());
  // The library hands over ownership of a new formatter, which starts with no digits; the whole
  // text is therefore fed again on every call.
  std::unique_ptr<AsYouTypeFormatter> formatter(PhoneNumberUtil::GetInstance()->GetAsYouTypeFormatter(country));
  std::string result;
  std::size_t wanted = cursor ? *cursor : dialable.size();
  for (std::size_t i = 0; i < dialable.size(); ++i) {
    // The character just before the cursor is the one to remember. With `*cursor` at 4 in
    // "2015550142" that is the first "5"; in a layout like "(201) 555-0142" the cursor comes back
    // as 7, right after it.
    if (cursor && i + 1 == wanted) {
      formatter->InputDigitAndRememberPosition(dialable[i], &result);
    } else {
      // `result` is replaced at each step by the whole text so far, so after the loop it holds the
      // complete formatted text.
      formatter->InputDigit(dialable[i], &result);
    }
  }
  // The formatter must keep every dialable character; when it does not, show the digits.
  if (TUDialableCharacters(result) != dialable) {
    return dialable;
  }
  // At 0 there is no character before the cursor, so no position was remembered and it stays at
  // the start.
  if (cursor) *cursor = wanted == 0 ? 0 : static_cast<std::size_t>(formatter->GetRememberedPosition());
  return result;
}

std::string TUFormatPhoneNumber(const std::string& number, const std::string& country) {
  const std::string dialable = TUDialableCharacters(number);
  if (dialable.find_first_of("*#,;") != std::string::npos) return dialable;
  std::lock_guard guard(formatterLock());
  const PhoneNumberUtil& util = *PhoneNumberUtil::GetInstance();
  PhoneNumber parsed;
  if (util.Parse(dialable, country, &parsed) != PhoneNumberUtil::NO_PARSING_ERROR) return dialable;
  std::string region;
  util.GetRegionCodeForNumber(parsed, &region);
  std::string out;
  // Countries sharing a calling code still differ by region: a Canadian number read in "US" gets
  // the international form. The comparison is case-sensitive, and the library's region codes are
  // upper case.
  util.Format(parsed, region == country ? PhoneNumberUtil::NATIONAL : PhoneNumberUtil::INTERNATIONAL, &out);
  return out;
}

bool TUPhoneNumberIsValid(const std::string& number, const std::string& country) {
  const std::string dialable = TUDialableCharacters(number);
  std::lock_guard guard(formatterLock());
  const PhoneNumberUtil& util = *PhoneNumberUtil::GetInstance();
  PhoneNumber parsed;
  return util.Parse(dialable, country, &parsed) == PhoneNumberUtil::NO_PARSING_ERROR && util.IsValidNumber(parsed);
}

std::string TUNumberToDial(const std::string& number, const std::string& country) {
  const std::string dialable = TUDialableCharacters(number);
  if (dialable.find_first_of("*#,;") != std::string::npos) return dialable;
  std::lock_guard guard(formatterLock());
  const PhoneNumberUtil& util = *PhoneNumberUtil::GetInstance();
  PhoneNumber parsed;
  // Parsing is not enough, the number must also be valid: "555-0142" in "US" parses but lacks its
  // area code, so it comes back as "5550142".
  if (util.Parse(dialable, country, &parsed) != PhoneNumberUtil::NO_PARSING_ERROR || !util.IsValidNumber(parsed))
    return dialable;
  std::string out;
  util.Format(parsed, PhoneNumberUtil::E164, &out);
  return out;
}

namespace {

std::string upperCountry(const std::string& country) {
  std::string out = country;
  // Going through unsigned char matters, since std::toupper is undefined for negative values other
  // than EOF.
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

std::string TUNumberToDialWithAssistance(const std::string& number, const std::string& numberCountry,
                                         const std::string& currentCountry, bool* dialAssisted) {
  // Cleared first, so that the early returns below all report an unassisted number.
  if (dialAssisted) *dialAssisted = false;
  const std::string dialable = TUDialableCharacters(number);
  const std::string from = upperCountry(numberCountry), here = upperCountry(currentCountry);
  // An empty current country counts as different from a known number country, so assistance still
  // applies then.
  if (from.empty() || from == here || dialable.empty() || dialable[0] == '+') return dialable;
  const std::string international = TUNumberToDial(dialable, from);
  // Only a valid number of its country is rewritten: TUNumberToDial answers anything else as
  // it was given.
  if (international.empty() || international[0] != '+' || international == dialable) return dialable;
  // Reached when a national number gained its "+": "(201) 555-0142" of "us", dialled from "GB",
  // becomes "2015550142" and then "+12015550142".
  if (dialAssisted) *dialAssisted = true;
  return international;
}

std::string TUPhonePrefixOfNumber(const std::string& number, const std::string& country) {
  const std::string dialable = TUDialableCharacters(number);
  if (dialable.empty() || dialable.find_first_of("*#,;") != std::string::npos) return {};
  std::lock_guard guard(formatterLock());
  const PhoneNumberUtil& util = *PhoneNumberUtil::GetInstance();
  PhoneNumber parsed;
  if (util.Parse(dialable, country, &parsed) != PhoneNumberUtil::NO_PARSING_ERROR || !util.IsValidNumber(parsed)) return {};
  const int areaLength = util.GetLengthOfNationalDestinationCode(parsed);
  if (areaLength <= 0) return {};
  std::string national;
  // Taken as text rather than from the numeric field, because some countries' numbers begin with a
  // zero that belongs to them and an integer would lose it.
  util.GetNationalSignificantNumber(parsed, &national);
  if (static_cast<std::size_t>(areaLength) > national.size()) return {};
  return "+" + std::to_string(parsed.country_code()) + national.substr(0, static_cast<std::size_t>(areaLength));
}

bool TUPhoneNumbersMatch(const std::string& a, const std::string& b, const std::string& country) {
  const std::string da = TUDialableCharacters(a), db = TUDialableCharacters(b);
  // Texts without dialable characters match nothing, not even each other.
  if (da.empty() || db.empty()) return false;
  // Equal characters settle it without the library, which also covers codes and invalid numbers.
  // Otherwise "+1 201-555-0142" and "(201) 555-0142" match in "US", as both become "+12015550142".
  return da == db || TUNumberToDial(da, country) == TUNumberToDial(db, country);
}

}  // namespace platform::telephony
