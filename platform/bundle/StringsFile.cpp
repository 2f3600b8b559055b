/*
 * Reads a string table from a file or from bytes in memory and gives back a dictionary.
 * readStringsTable looks at the first bytes and sends property lists to plist::decode and
 * everything else to parseStringsText, which brings the text to UTF-8 before a recursive-descent
 * Parser walks it once. Decoding must come first, because the parser assumes valid UTF-8 without
 * NUL characters. Errors found in the text carry a line number, and the first syntax error ends
 * the parse with no partial table.
 */
#include "platform/bundle/StringsFile.h"

#include <string>
#include <string_view>

#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"

namespace platform::bundle {
namespace {

// Expects a whole code point, with surrogate pairs already joined, as both callers do. The lead
// byte carries the length and each later byte six bits: U+20AC becomes E2 82 AC.
void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

Error failure(StringsErrorCode code, std::size_t line, std::string what) {
  return Error::withDescription(kStringsErrorDomain, code, "line " + std::to_string(line) + ": " + std::move(what));
}

// Beyond the bit patterns this refuses overlong forms, surrogates and values past U+10FFFF, so
// that each character has one spelling.
bool validUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t extra;
    char32_t value;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1, value = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2, value = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3, value = c & 0x07;
    } else {
      return false;
    }
    // The last continuation byte sits at i + extra, so that index must lie inside the text before
    // the loop reads it.
    if (i + extra >= text.size()) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      const auto cc = static_cast<unsigned char>(text[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      value = (value << 6) | (cc & 0x3F);
    }
    // The smallest value that needs each number of extra bytes. C0 80 decodes to 0, which is below
    // 0x80, and is refused as overlong.
    static constexpr char32_t kMinimum[] = {0, 0x80, 0x800, 0x10000};
    if (value < kMinimum[extra] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

// UTF-16 with a byte-order mark to UTF-8.
Result<std::string> fromUtf16(const std::uint8_t* bytes, std::size_t length, bool bigEndian) {
  if (length % 2 != 0) return failure(kStringsErrorEncoding, 1, "UTF-16 text of an odd number of bytes");
  std::string out;
  std::size_t line = 1;
  // Starts after the two bytes of the byte-order mark. The length is known to be even here, so
  // bytes[i + 1] is always in range.
  for (std::size_t i = 2; i < length; i += 2) {
    char32_t unit = bigEndian ? (bytes[i] << 8 | bytes[i + 1]) : (bytes[i + 1] << 8 | bytes[i]);
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (i + 3 >= length) return failure(kStringsErrorEncoding, line, "unpaired UTF-16 surrogate");
      char32_t low = bigEndian ? (bytes[i + 2] << 8 | bytes[i + 3]) : (bytes[i + 3] << 8 | bytes[i + 2]);
      if (low < 0xDC00 || low > 0xDFFF) return failure(kStringsErrorEncoding, line, "unpaired UTF-16 surrogate");
      // Each half gives ten bits: D83D DE00 becomes 0x10000 + (0x3D << 10) + 0x200 = U+1F600. The
      // extra step of i then passes over the low half.
      unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
      i += 2;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      return failure(kStringsErrorEncoding, line, "unpaired UTF-16 surrogate");
    }
    if (unit == '\n') ++line;
    appendUtf8(out, unit);
  }
  return out;
}

// Recursive descent over one text with a single cursor. Methods that read a token or container
// expect pos_ on its first character and leave it just past the end, and callers run skip()
// between tokens. Failure is sticky: fail() records it, ok_ turns false, and the methods unwind by
// returning nullopt or error_. The text is only viewed, so it must outlive the parser.
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  // Without outer braces the entries run to the end of the text, so an empty text gives an empty
  // table. With braces, only whitespace and comments may follow the closing one.
  Result<Dictionary> table() {
    skip();
    if (!ok_) return error_;
    // The whole table may stand in braces.
    if (peek() == '{') {
      auto nested = dictionary(0);
      if (!nested) return nested.error();
      skip();
      if (!ok_) return error_;
      if (pos_ != text_.size()) return failure(kStringsErrorSyntax, line_, "text after the table");
      return std::move(*nested);
    }
    Dictionary out;
    if (Status done = entries(out, 0, false); !done) return done.error();
    return out;
  }

 private:
  // '\0' can stand for the end because parseStringsText refuses any text that contains a NUL.
  char peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }
  bool atEnd() const { return pos_ >= text_.size(); }

  void fail(std::string what) {
    // Only the first failure is kept, as it is the one nearest the cause.
    if (ok_) error_ = failure(kStringsErrorSyntax, line_, std::move(what));
    ok_ = false;
  }

  // Whitespace and comments.
  void skip() {
    while (ok_ && !atEnd()) {
      char c = text_[pos_];
      if (c == '\n') {
        ++line_;
        ++pos_;
      } else if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
        ++pos_;
      } else if (c == '/' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '*') {
        const std::size_t startLine = line_;
        pos_ += 2;
        bool closed = false;
        while (!atEnd()) {
          if (text_[pos_] == '*' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '/') {
            pos_ += 2;
            closed = true;
            break;
          }
          if (text_[pos_] == '\n') ++line_;
          ++pos_;
        }
        if (!closed) {
          // The scan has run to the end of the text, so the line is set back to where the comment
          // opened.
          line_ = startLine;
          fail("comment not closed");
        }
      } else if (c == '/' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '/') {
        while (!atEnd() && text_[pos_] != '\n') ++pos_;
      } else {
        return;
      }
    }
  }

  // Since '/' is a word character, "//" inside a bare word does not open a comment: a//b is one
  // word. Comments are seen only where skip() runs, between tokens.
  static bool wordChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
           c == '$' || c == ':' || c == '/' || c == '-';
  }

  static int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  std::optional<char32_t> unicodeEscape() {
    // After "\U": up to four hex digits.
    char32_t unit = 0;
    int digits = 0;
    // Stops after four digits even if more follow, so \U0041B is "A" and then a plain "B".
    while (digits < 4 && !atEnd() && hex(text_[pos_]) >= 0) {
      unit = unit * 16 + static_cast<char32_t>(hex(text_[pos_++]));
      ++digits;
    }
    if (digits == 0) {
      fail("\\U without hex digits");
      return std::nullopt;
    }
    return unit;
  }

  // Line breaks may stand inside a string; they are kept and counted. Output is always UTF-8,
  // whichever escapes are used, and never holds a NUL.
  std::optional<std::string> quoted() {
    const std::size_t startLine = line_;
    ++pos_;  // the opening quote
    std::string out;
    // The high half of a surrogate pair waiting for its low half; 0 when none is.
    char32_t pendingHigh = 0;
    // Called before anything other than a low half is accepted, so the two halves of a pair must
    // be adjacent escapes.
    auto flushHigh = [&]() -> bool {
      if (pendingHigh) {
        fail("unpaired surrogate in a \\U escape");
        return false;
      }
      return true;
    };
    while (true) {
      if (atEnd()) {
        line_ = startLine;
        fail("string not closed");
        return std::nullopt;
      }
      char c = text_[pos_++];
      if (c == '"') break;
      if (c == '\0') {
        fail("NUL character in a string");
        return std::nullopt;
      }
      if (c != '\\') {
        if (!flushHigh()) return std::nullopt;
        if (c == '\n') ++line_;
        out += c;
        continue;
      }
      if (atEnd()) continue;  // reported as an unclosed string on the next turn
      char e = text_[pos_++];
      if (e == 'U' || e == 'u') {
        auto unit = unicodeEscape();
        if (!unit) return std::nullopt;
        if (*unit >= 0xD800 && *unit <= 0xDBFF) {
          if (!flushHigh()) return std::nullopt;
          // Nothing is written yet: the half is no character alone, and the next escape must
          // complete it.
          pendingHigh = *unit;
          continue;
        }
        char32_t code = *unit;
        if (code >= 0xDC00 && code <= 0xDFFF) {
          if (!pendingHigh) {
            fail("unpaired surrogate in a \\U escape");
            return std::nullopt;
          }
          code = 0x10000 + ((pendingHigh - 0xD800) << 10) + (code - 0xDC00);
          pendingHigh = 0;
        } else if (!flushHigh()) {
          return std::nullopt;
        }
        if (code == 0) {
          fail("NUL character in a string");
          return std::nullopt;
        }
        appendUtf8(out, code);
        continue;
      }
      if (!flushHigh()) return std::nullopt;
      if (e >= '0' && e <= '7') {
        unsigned value = static_cast<unsigned>(e - '0');
        for (int k = 0; k < 2 && !atEnd() && text_[pos_] >= '0' && text_[pos_] <= '7'; ++k) {
          value = value * 8 + static_cast<unsigned>(text_[pos_++] - '0');
        }
        // Three digits reach past a byte (\400 is 256): only the byte is kept, so that is
        // what must not be NUL.
        value &= 0xFF;
        if (value == 0) {
          fail("NUL character in a string");
          return std::nullopt;
        }
        // The value is taken as a code point, not as a raw byte, which keeps the result valid
        // UTF-8: \351 is 233 and is written as C3 A9.
        appendUtf8(out, value);
        continue;
      }
      switch (e) {
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case 'a': out += '\a'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'v': out += '\v'; break;
        case '\n': ++line_; out += '\n'; break;
        default: out += e; break;  // \" \\ \' and any other character stand for themselves
      }
    }
    // Catches a high half that stood right before the closing quote.
    if (!flushHigh()) return std::nullopt;
    return out;
  }

  // A quoted string or a bare word, both given back as text, so an unquoted 42 is the string "42".
  // A bare word cannot be empty, which ensures that a caller's loop moves forward or fails.
  std::optional<std::string> scalar() {
    if (peek() == '"') return quoted();
    const std::size_t start = pos_;
    while (!atEnd() && wordChar(text_[pos_])) ++pos_;
    if (pos_ == start) {
      fail(atEnd() ? std::string("unexpected end of text") : "unexpected character '" + std::string(1, peek()) + "'");
      return std::nullopt;
    }
    return std::string(text_.substr(start, pos_ - start));
  }

  std::optional<Value> value(std::size_t depth) {
    // value, dictionary, entries and array call one another, so this limit is what bounds the
    // recursion on deeply nested input.
    if (depth >= plist::kMaxNestingDepth) {
      fail("nested too deeply");
      return std::nullopt;
    }
    if (peek() == '{') {
      auto nested = dictionary(depth + 1);
      // The error itself can be dropped, because the failure is already recorded in error_, which
      // the callers return.
      if (!nested) return std::nullopt;
      return Value(std::move(*nested));
    }
    if (peek() == '(') return array(depth + 1);
    auto text = scalar();
    if (!text) return std::nullopt;
    return Value(std::move(*text));
  }

  Result<Dictionary> dictionary(std::size_t depth) {
    ++pos_;  // '{'
    Dictionary out;
    if (Status done = entries(out, depth, true); !done) return done.error();
    // With braced set, entries succeeds only when it stands on the '}', so this step needs no
    // check.
    ++pos_;  // '}'
    return out;
  }

  std::optional<Value> array(std::size_t depth) {
    ++pos_;  // '('
    Array out;
    skip();
    // A comma may stand before the closing parenthesis, so (a, b,) has two items. At the end of
    // the text peek() is not ')', and value() then fails, which ends the loop.
    while (ok_ && peek() != ')') {
      auto item = value(depth);
      if (!item) return std::nullopt;
      out.push_back(std::move(*item));
      skip();
      if (!ok_) return std::nullopt;
      if (peek() == ',') {
        ++pos_;
        skip();
      } else if (peek() != ')') {
        fail("expected ',' or ')' in an array");
      }
    }
    if (!ok_) return std::nullopt;
    ++pos_;
    return Value(std::move(out));
  }

  // "key" = value; ... up to the end of text (or a closing brace when `braced`).
  Status entries(Dictionary& out, std::size_t depth, bool braced) {
    while (true) {
      skip();
      if (!ok_) return error_;
      if (atEnd()) {
        if (braced) {
          fail("dictionary not closed");
          return error_;
        }
        return platform::ok();
      }
      // The brace is left unread for dictionary() to step over.
      if (peek() == '}') {
        if (braced) return platform::ok();
        fail("unexpected '}'");
        return error_;
      }
      auto key = scalar();
      if (!key) return error_;
      skip();
      if (!ok_) return error_;
      if (peek() == ';') {  // a key alone is its own value
        ++pos_;
        out.set(*key, Value(*key));
        continue;
      }
      if (peek() != '=') {
        fail("expected '=' after the key \"" + *key + "\"");
        return error_;
      }
      ++pos_;
      skip();
      if (!ok_) return error_;
      auto entry = value(depth);
      if (!entry) return error_;
      skip();
      if (!ok_) return error_;
      // The ';' is required after the last entry too, and after a nested dictionary. As skip() has
      // already run, the error names the line of the next token, which may be below the entry
      // itself.
      if (peek() != ';') {
        fail("expected ';' after the value of \"" + *key + "\"");
        return error_;
      }
      ++pos_;
      out.set(*key, std::move(*entry));
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t line_ = 1;
  bool ok_ = true;
  // The starting value is never returned: error_ is read only after fail() has replaced it.
  Error error_ = failure(kStringsErrorSyntax, 1, "");
};

}  // namespace

Result<Dictionary> parseStringsText(const std::uint8_t* bytes, std::size_t length) {
  std::string text;
  // FF FE marks little-endian UTF-16 and FE FF big-endian; anything else is taken as UTF-8, with
  // its own mark dropped if present. Left in, that mark would reach the parser as an unexpected
  // character.
  if (length >= 2 && ((bytes[0] == 0xFF && bytes[1] == 0xFE) || (bytes[0] == 0xFE && bytes[1] == 0xFF))) {
    auto decoded = fromUtf16(bytes, length, bytes[0] == 0xFE);
    if (!decoded) return decoded.error();
    text = std::move(*decoded);
  } else {
    std::size_t skipBom = (length >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) ? 3 : 0;
    text.assign(reinterpret_cast<const char*>(bytes) + skipBom, length - skipBom);
    if (!validUtf8(text)) return failure(kStringsErrorEncoding, 1, "the text is not UTF-8");
  }
  // Checked after decoding, so that a NUL written as a UTF-16 unit is found while the zero bytes
  // of ordinary UTF-16 letters are not.
  if (text.find('\0') != std::string::npos) return failure(kStringsErrorEncoding, 1, "NUL character in the text");
  return Parser(text).table();
}

Result<Dictionary> readStringsTable(const std::filesystem::path& path) {
  Result<Data> bytes = files::readFile(path);
  if (!bytes) return bytes.error();
  const Data& data = *bytes;
  std::size_t first = 0;
  // Whitespace is passed over only for the '<' test; the binary signature must stand at the very
  // start.
  while (first < data.size() && (data[first] == ' ' || data[first] == '\n' || data[first] == '\r' || data[first] == '\t')) {
    ++first;
  }
  const bool binary = data.size() >= 6 && std::string_view(reinterpret_cast<const char*>(data.data()), 6) == "bplist";
  // No text table can begin with '<', since it opens neither a word, a string, a comment nor a
  // brace, so this test takes no valid table away from the text parser.
  const bool xml = first < data.size() && data[first] == '<';
  if (binary || xml) {
    Result<Value> decoded = plist::decode(data);
    if (!decoded) return decoded.error();
    if (!decoded->isDictionary()) {
      return Error::withDescription(kStringsErrorDomain, kStringsErrorNotTable, "the property list is not a dictionary");
    }
    return *decoded->asDictionary();
  }
  // The bytes go in whole, leading whitespace included, so line numbers in errors match the file.
  return parseStringsText(data.data(), data.size());
}

}  // namespace platform::bundle
