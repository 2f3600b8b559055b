// The text rules of browsing: the user's locale's lowercase, names sorted as the locale
// sorts them without regard to case, and searches that ignore case and diacritical marks.
//
// Contract:
// - Texts are UTF-8; bytes that are not are taken as U+FFFD and never read past the end.
// - QMFindIgnoringDiacritics answers the byte range of the first match in the haystack as
//   given (a range that never reaches beyond it), or nothing; an empty needle matches
//   nothing.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace viduva {

std::string QMLowercase(const std::string& text);
// <0, 0 or >0 as a sorts before, with or after b.
int QMLocalizedCaseInsensitiveCompare(const std::string& a, const std::string& b);
std::optional<std::pair<std::size_t, std::size_t>> QMFindIgnoringDiacritics(const std::string& haystack,
                                                                           const std::string& needle);
// Whether the text holds at least one word (letters or digits).
bool QMHasWord(const std::string& text);
// The text split at every run of whitespace, empty pieces left out.
std::vector<std::string> QMSplitWords(const std::string& text);
std::string QMTrimWhitespace(const std::string& text);
// The text without its control characters (a name or title from another app).
std::string QMPrintableText(const std::string& text);

}  // namespace viduva
