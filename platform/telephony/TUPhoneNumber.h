// Telephone numbers as the telephony service reads them: the dialable characters of a
// typed or pasted text, as-you-type formatting for a country, validity and the number to
// dial.
//
// Contract:
// - Dialable characters are the ASCII digits, "*", "#", "+", "," and ";"; decimal digits of
//   other scripts (full-width, Arabic-Indic, ...) count as their ASCII digit, keypad letters
//   as their key's digit when `lettersToDigits` is set; everything else is dropped.
// - Formatting never changes the dialable characters of the text: a text the formatter
//   cannot place (codes with "*" or "#", pauses, too many digits) is shown as typed.
// - Countries are two-letter region codes ("US", "GB"); an unknown one formats nothing.
// - The number library's formatter is shared and not safe from two threads at once: every
//   use goes through one lock here, so callers on any queue may use these functions.
#pragma once

#include <cstddef>
#include <string>

namespace platform::telephony {

inline constexpr std::size_t kTUMaximumNumberLength = 128;

std::string TUDialableCharacters(const std::string& text, bool lettersToDigits = false);
// The text formatted as the user types it; `cursor`, when given, is an index into the
// dialable characters and comes back as the index into the formatted text.
std::string TUFormatAsYouType(const std::string& dialable, const std::string& country, std::size_t* cursor = nullptr);
// The formatted form of a complete number (national format for the country's own numbers,
// international otherwise); the dialable text itself when it does not parse.
std::string TUFormatPhoneNumber(const std::string& number, const std::string& country);
bool TUPhoneNumberIsValid(const std::string& number, const std::string& country);
// The number as the network is given it: E.164 for a number that parses, the dialable
// characters otherwise (service codes, short numbers).
std::string TUNumberToDial(const std::string& number, const std::string& country);
// Dial assistance for a number met in another country: a number of the history, read in
// the country the call was made in (`numberCountry`), dialled now from `currentCountry`.
// A national number of another country comes back in its international form (E.164), with
// `*dialAssisted` set; a number already international, one that is not a valid number of
// its country, a code or a number with pauses, and every number when the two countries
// are the same (or the first unknown) come back as their dialable characters, unassisted.
// Nothing is added to a local number (no area code): that is the local assistance this
// leaves out.
std::string TUNumberToDialWithAssistance(const std::string& number, const std::string& numberCountry,
                                         const std::string& currentCountry, bool* dialAssisted);
// The dialling prefix of a complete number: "+", its country code and its area (national
// destination) code, as "+1201" of "+1 201-555-0142"; empty for a number that is not a
// valid one of the country or has no area code.
std::string TUPhonePrefixOfNumber(const std::string& number, const std::string& country);
// Two texts name the same number (the same E.164 number, or the same dialable characters).
bool TUPhoneNumbersMatch(const std::string& a, const std::string& b, const std::string& country);

}  // namespace platform::telephony
