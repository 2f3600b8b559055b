/*
 * Turns UTF-8 into ICU's UTF-16 strings, works there by whole code points, and turns the result
 * back. Search folds haystack and needle with the same fold(), so case and accents drop out on
 * both sides, and a side table leads from a match back to the caller's bytes. Comparison goes
 * through a collator kept per thread and falls back to lowercased text when ICU gives none. The
 * functions keep no other state, so they can be called in any order.
 */
#include "apps/Viduva/Models/Data/QMTextMatching.h"

#include <memory>

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace viduva {

namespace {

icu::UnicodeString fromUTF8(const std::string& s) { return icu::UnicodeString::fromUTF8(s); }

std::string toUTF8(const icu::UnicodeString& u) {
  std::string out;
  u.toUTF8String(out);
  return out;
}

// One code point at a time: decomposed, without its marks, case-folded.
icu::UnicodeString fold(UChar32 c) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  icu::UnicodeString decomposed;
  // If the normalizer is missing or fails, the code point goes on undecomposed: an accented letter
  // then keeps its accent, but still folds by case.
  if (U_SUCCESS(status)) decomposed = nfd->normalize(icu::UnicodeString(c), status);
  if (U_FAILURE(status)) decomposed = icu::UnicodeString(c);
  icu::UnicodeString out;
  for (int32_t i = 0; i < decomposed.length();) {
    const UChar32 d = decomposed.char32At(i);
    // "É" decomposes to "E" plus a combining acute; the acute is dropped here and "e" is what
    // comes out. A mark standing alone folds to an empty string.
    if (u_charType(d) != U_NON_SPACING_MARK) out.append(d);
    i += U16_LENGTH(d);
  }
  // Folding can lengthen the text: "ß" becomes "ss". Callers must not count on one unit per code
  // point.
  return out.foldCase();
}

}  // namespace

std::string QMLowercase(const std::string& text) { return toUTF8(fromUTF8(text).toLower(icu::Locale::getDefault())); }

int QMLocalizedCaseInsensitiveCompare(const std::string& a, const std::string& b) {
  UErrorCode status = U_ZERO_ERROR;
  // Built on a thread's first call and kept for that thread, so a later change of the default
  // locale does not reach it. A failed creation is kept as well, as null.
  static thread_local std::unique_ptr<icu::Collator> collator = [] {
    UErrorCode s = U_ZERO_ERROR;
    // The POSIX locale's collation orders by code point (capitals first); names sort as
    // the root collation does there.
    icu::Locale locale = icu::Locale::getDefault();
    if (std::string(locale.getVariant()) == "POSIX" || std::string(locale.getName()) == "c") locale = icu::Locale::getRoot();
    std::unique_ptr<icu::Collator> c(icu::Collator::createInstance(locale, s));
    if (U_FAILURE(s)) c.reset();
    else c->setStrength(icu::Collator::SECONDARY);  // case-blind, accents still count
    return c;
  }();
  if (!collator) return QMLowercase(a).compare(QMLowercase(b));
  const UCollationResult r = collator->compareUTF8(a, b, status);
  if (U_FAILURE(status)) return QMLowercase(a).compare(QMLowercase(b));
  return r == UCOL_LESS ? -1 : r == UCOL_GREATER ? 1 : 0;
}

std::optional<std::pair<std::size_t, std::size_t>> QMFindIgnoringDiacritics(const std::string& haystack,
                                                                           const std::string& needle) {
  // The haystack folded code point by code point, each folded unit remembering the byte
  // range of the code point it came from, so a match maps back to the text as given.
  icu::UnicodeString folded;
  // Holds one entry per UTF-16 unit of folded; the index arithmetic after the search depends on
  // the two growing together.
  std::vector<std::pair<std::size_t, std::size_t>> origin;
  const auto* bytes = reinterpret_cast<const uint8_t*>(haystack.data());
  const int32_t length = static_cast<int32_t>(haystack.size());
  for (int32_t i = 0; i < length;) {
    const int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    // U8_NEXT reports malformed bytes as a negative value but still moves i on, so the loop ends
    // and the byte range stays true.
    if (c < 0) c = 0xFFFD;
    const icu::UnicodeString f = fold(c);
    for (int32_t k = 0; k < f.length(); ++k) origin.emplace_back(static_cast<std::size_t>(start), static_cast<std::size_t>(i));
    folded.append(f);
  }
  icu::UnicodeString target;
  const icu::UnicodeString n = fromUTF8(needle);
  for (int32_t i = 0; i < n.length();) {
    const UChar32 c = n.char32At(i);
    target.append(fold(c));
    i += U16_LENGTH(c);
  }
  // A needle made of nothing but marks also folds to empty and matches nothing. Past this point
  // target.length() - 1 is at least 0.
  if (target.isEmpty()) return std::nullopt;
  const int32_t at = folded.indexOf(target);
  if (at < 0) return std::nullopt;
  // Searching "Café" for "FE" finds folded unit 2 with length 2. Unit 2 starts at byte 2 and unit
  // 3, the two-byte "é", ends at byte 5, so the answer is offset 2, length 3.
  const std::size_t first = origin[static_cast<std::size_t>(at)].first;
  const std::size_t last = origin[static_cast<std::size_t>(at + target.length() - 1)].second;
  return std::make_pair(first, last - first);
}

bool QMHasWord(const std::string& text) {
  const icu::UnicodeString u = fromUTF8(text);
  for (int32_t i = 0; i < u.length();) {
    const UChar32 c = u.char32At(i);
    if (u_isalnum(c)) return true;
    i += U16_LENGTH(c);
  }
  return false;
}

std::vector<std::string> QMSplitWords(const std::string& text) {
  std::vector<std::string> out;
  const icu::UnicodeString u = fromUTF8(text);
  icu::UnicodeString word;
  // Runs one step past the end, where a made-up space flushes the last word; without it "a b"
  // would give just "a".
  for (int32_t i = 0; i <= u.length();) {
    const UChar32 c = i < u.length() ? u.char32At(i) : 0x20;
    if (u_isUWhiteSpace(c)) {
      if (!word.isEmpty()) out.push_back(toUTF8(word));
      word.remove();
    } else {
      word.append(c);
    }
    i += i < u.length() ? U16_LENGTH(c) : 1;
  }
  return out;
}

std::string QMTrimWhitespace(const std::string& text) {
  const icu::UnicodeString u = fromUTF8(text);
  int32_t start = 0, end = u.length();
  while (start < end && u_isUWhiteSpace(u.char32At(start))) start += U16_LENGTH(u.char32At(start));
  while (end > start) {
    // Steps back over a whole code point, so a surrogate pair at the end is not cut in half.
    const int32_t prev = u.moveIndex32(end, -1);
    if (!u_isUWhiteSpace(u.char32At(prev))) break;
    end = prev;
  }
  return toUTF8(u.tempSubStringBetween(start, end));
}

std::string QMPrintableText(const std::string& text) {
  std::string out;
  // Works on bytes: those from 0x80 up pass, which keeps multi-byte characters whole. Tabs and
  // newlines vanish without a space in their place, so "a\tb" becomes "ab".
  for (unsigned char c : text)
    if (c >= 0x20 && c != 0x7f) out.push_back(static_cast<char>(c));
  return out;
}

}  // namespace viduva
