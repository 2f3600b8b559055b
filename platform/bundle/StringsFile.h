// String tables in the older text form as well as property lists:
//
//   /* A comment */
//   "GREETING" = "Hello, \"%@\"!\n";   // a line comment
//   SIMPLE_KEY = word;
//   "ALONE";                            (the key is its own value)
//   "SONGS" = { one = "%d song"; other = "%d songs"; };
//
// Strings take the escapes \" \\ \n \t \r \a \b \f \v, \UXXXX (UTF-16 code units,
// surrogate pairs joined) and octal \ooo; any other escaped character stands for itself.
// Unquoted words are letters, digits and _ . $ : / -. Values may also be dictionaries
// { k = v; ... } and arrays ( a, b ). The text is UTF-8, or UTF-16 with a byte-order mark.
// A later entry for a key replaces an earlier one.
//
// Damaged input (an unterminated string or comment, a missing "=" or ";", a bad escape,
// an unpaired surrogate, a NUL character, invalid UTF-8, nesting deeper than
// plist::kMaxNestingDepth) is an error naming the line, never a crash.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "platform/base/Result.h"
#include "platform/base/Value.h"

namespace platform::bundle {

inline constexpr const char* kStringsErrorDomain = "platform.bundle.strings";
enum StringsErrorCode : std::int64_t { kStringsErrorSyntax = 1, kStringsErrorEncoding = 2, kStringsErrorNotTable = 3 };

Result<Dictionary> parseStringsText(const std::uint8_t* bytes, std::size_t length);
// A table file in either form: a property list (XML or binary) whose top is a
// dictionary, else the text form.
Result<Dictionary> readStringsTable(const std::filesystem::path& path);

}  // namespace platform::bundle
