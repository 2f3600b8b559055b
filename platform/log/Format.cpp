// The printf-like formatter of log messages. The format only says how to print; what is
// printed is decided by each argument's own kind, so no specifier can read an argument as
// something it is not.
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/base/Utf8.h"
#include "platform/log/Log.h"

namespace platform::log::detail {

namespace {

// Widths and precisions beyond this come only from a mistaken or hostile format; they
// are clamped rather than allowed to allocate megabytes per entry.
constexpr int kMaxWidth = 1024;

// A conversion letter outside this set is printed back as written and consumes no argument. The
// percent sign is absent because formatInto handles it on its own.
constexpr std::string_view kConversions = "diuoxXcCsS@fFeEgGaAp";
constexpr std::string_view kFlags = "-+ #0'";
constexpr std::string_view kLengthModifiers = "hlqjztL";

enum class Visibility { Default, Public, Private };

// Width and precision are -1 when the format gives none, which differs from 0: %.0f prints no
// decimals, while a plain %f gets C's default of six.
struct Spec {
  Visibility visibility = Visibility::Default;
  char flags[8] = {};
  std::size_t flagCount = 0;
  int width = -1;
  int precision = -1;
  char conversion = 0;

  bool leftJustify() const { return std::memchr(flags, '-', flagCount) != nullptr; }
  // Duplicates are dropped, so the six characters of kFlags fit in the array however often the
  // format repeats them. appendPrintf relies on this bound for the size of its rebuilt specifier.
  void addFlag(char flag) {
    if (std::memchr(flags, flag, flagCount) == nullptr && flagCount + 1 < sizeof flags)
      flags[flagCount++] = flag;
  }
};

bool isIntegerConversion(char c) { return std::string_view("diuoxXcC").find(c) != std::string_view::npos; }
bool isFloatConversion(char c) { return std::string_view("fFeEgGaA").find(c) != std::string_view::npos; }

// Tokens are read left to right and the last recognised one wins, so "public, private" gives
// Private. Unknown tokens are skipped, and an empty annotation leaves the default, where the
// argument's kind decides.
Visibility parseAnnotation(std::string_view annotation) {
  Visibility visibility = Visibility::Default;
  while (!annotation.empty()) {
    std::size_t comma = annotation.find(',');
    std::string_view token = annotation.substr(0, comma);
    while (!token.empty() && token.front() == ' ') token.remove_prefix(1);
    while (!token.empty() && token.back() == ' ') token.remove_suffix(1);
    if (token == "public") visibility = Visibility::Public;
    if (token == "private") visibility = Visibility::Private;
    if (comma == std::string_view::npos) break;
    annotation.remove_prefix(comma + 1);
  }
  return visibility;
}

// printf of one value through a specifier rebuilt from the parsed parts, so flags, width
// and precision behave exactly as in C.
template <typename T>
void appendPrintf(std::string& out, const Spec& spec, const char* length, char conversion, T value) {
  // At most "%" + 6 flags + 4 width digits + "." + 4 precision digits + "ll" + conversion.
  char format[32];
  std::size_t n = 0;
  format[n++] = '%';
  for (std::size_t i = 0; i < spec.flagCount; ++i) format[n++] = spec.flags[i];
  if (spec.width >= 0)
    n += static_cast<std::size_t>(std::snprintf(format + n, sizeof format - n, "%d", spec.width));
  if (spec.precision >= 0) {
    n += static_cast<std::size_t>(std::snprintf(format + n, sizeof format - n, ".%d", spec.precision));
  }
  // The length modifier has to match the type of value passed below: "ll" goes with long long or
  // unsigned long long, and the empty string with double.
  std::snprintf(format + n, sizeof format - n, "%s%c", length, conversion);

  char buffer[128];
  // snprintf returns the length the full text needs, not what it stored. A width of 1024 yields
  // 1024, which does not fit in 128 bytes, so the value is printed again into a string of the
  // right size.
  int written = std::snprintf(buffer, sizeof buffer, format, value);
  if (written < 0) return;
  if (static_cast<std::size_t>(written) < sizeof buffer) {
    out.append(buffer, static_cast<std::size_t>(written));
    return;
  }
  // One extra byte holds the terminating zero that snprintf writes; the resize afterwards takes it
  // off again.
  std::string large(static_cast<std::size_t>(written) + 1, '\0');
  std::snprintf(large.data(), large.size(), format, value);
  large.resize(static_cast<std::size_t>(written));
  out += large;
}

// Text with C's %s rules: precision caps the length (never splitting a UTF-8 sequence),
// width pads with spaces.
void appendPadded(std::string& out, const Spec& spec, std::string_view text) {
  // The cut backs up while it points at a UTF-8 continuation byte. With precision 2, "héllo" (68
  // C3 A9 ...) would be split at A9, so the cut moves to 1 and only "h" remains. Indexing at the
  // cut is valid because the text is longer than the precision.
  if (spec.precision >= 0 && text.size() > static_cast<std::size_t>(spec.precision)) {
    std::size_t cut = static_cast<std::size_t>(spec.precision);
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text = text.substr(0, cut);
  }
  // Padding counts bytes, not visible characters: "é" takes two bytes, so a width of 4 adds two
  // spaces.
  std::size_t pad = spec.width > 0 && text.size() < static_cast<std::size_t>(spec.width)
                        ? static_cast<std::size_t>(spec.width) - text.size()
                        : 0;
  if (!spec.leftJustify()) out.append(pad, ' ');
  out += text;
  if (spec.leftJustify()) out.append(pad, ' ');
}

void appendShortest(std::string& out, double value) {
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

// The text an argument gives for %@ and %s.
void appendNatural(std::string& out, const Arg& arg) {
  switch (arg.kind) {
    case Arg::Kind::None:
      out += "<missing argument>";
      break;
    case Arg::Kind::Signed:
      out += std::to_string(arg.i);
      break;
    case Arg::Kind::Unsigned:
      out += std::to_string(arg.u);
      break;
    case Arg::Kind::Double:
      appendShortest(out, arg.d);
      break;
    case Arg::Kind::Bool:
      out += arg.b ? "YES" : "NO";
      break;
    case Arg::Kind::Text:
      // A null data pointer is told apart from an empty string: the first prints "(null)", the
      // second prints nothing.
      if (arg.text.data == nullptr) {
        out += "(null)";
      } else {
        out.append(arg.text.data, arg.text.size);
      }
      break;
    case Arg::Kind::Pointer: {
      char buffer[32];
      std::snprintf(buffer, sizeof buffer, "0x%llx",
                    static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(arg.pointer)));
      out += buffer;
      break;
    }
    case Arg::Kind::Object:
      arg.object.describe(arg.object.object, out);
      break;
  }
}

// Call this for Signed, Unsigned and Bool arguments only, since any other kind would fall through
// to reading arg.i.
std::uint64_t asUnsigned(const Arg& arg) {
  if (arg.kind == Arg::Kind::Unsigned) return arg.u;
  if (arg.kind == Arg::Kind::Bool) return arg.b ? 1 : 0;
  // The mask keeps arg.size bytes: a 2-byte -1 becomes 0xffff. Eight-byte values skip it, because
  // shifting a 64-bit one by 64 is undefined.
  auto bits = static_cast<std::uint64_t>(arg.i);
  // Print a negative int as C would: in the caller's width, not sign-extended to 64 bits.
  if (arg.size > 0 && arg.size < 8) bits &= (std::uint64_t{1} << (arg.size * 8)) - 1;
  return bits;
}

// Only width and justification: for addresses and characters, which take no precision.
Spec paddingOf(const Spec& spec) {
  Spec padding;
  padding.width = spec.width;
  if (spec.leftJustify()) padding.addFlag('-');
  return padding;
}

// The address becomes text first and is padded as text, so 0x10 with width 8 gets four leading
// spaces and a null address prints as 0x0.
void appendAddress(std::string& out, const Spec& spec, std::uintptr_t address) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "0x%llx", static_cast<unsigned long long>(address));
  appendPadded(out, paddingOf(spec), buffer);
}

// The order of the steps matters: privacy is settled before any value is turned into text, then
// %p, integers and floats are tried, and whatever remains prints its natural text.
void appendArgument(std::string& out, const Spec& spec, const Arg& arg, Privacy privacy) {
  const char c = spec.conversion;
  bool scalar = arg.kind == Arg::Kind::Signed || arg.kind == Arg::Kind::Unsigned ||
                arg.kind == Arg::Kind::Double || arg.kind == Arg::Kind::Bool ||
                arg.kind == Arg::Kind::Pointer;
  // Without an annotation the argument's kind decides, not the conversion letter, so a string
  // under %d is still redacted. %p is exempt because it shows only an address, but an explicit
  // private hides that too.
  bool isPrivate = spec.visibility == Visibility::Private ||
                   (spec.visibility == Visibility::Default && !scalar && c != 'p');
  // The marker ignores width and precision, so it is not cut or padded.
  if (isPrivate && privacy == Privacy::Redact) {
    out += "<private>";
    return;
  }

  if (c == 'p') {
    std::uintptr_t address = 0;
    // Text and objects give the address of their data, not their content. Integers pass through
    // asUnsigned, so a 4-byte -1 prints as 0xffffffff. Kinds with no address, such as Double,
    // print 0x0.
    switch (arg.kind) {
      case Arg::Kind::Pointer:
        address = reinterpret_cast<std::uintptr_t>(arg.pointer);
        break;
      case Arg::Kind::Object:
        address = reinterpret_cast<std::uintptr_t>(arg.object.object);
        break;
      case Arg::Kind::Text:
        address = reinterpret_cast<std::uintptr_t>(arg.text.data);
        break;
      case Arg::Kind::Signed:
      case Arg::Kind::Unsigned:
        address = static_cast<std::uintptr_t>(asUnsigned(arg));
        break;
      default:
        break;
    }
    appendAddress(out, spec, address);
    return;
  }

  bool integer =
      arg.kind == Arg::Kind::Signed || arg.kind == Arg::Kind::Unsigned || arg.kind == Arg::Kind::Bool;
  if (integer && isIntegerConversion(c)) {
    // %c keeps only the low byte, so 0x141 prints as "A" (0x41), while %C hands the whole code to
    // appendUtf8. Precision is dropped for both, so %.0c still prints its character.
    if (c == 'c' || c == 'C') {
      std::uint32_t code = static_cast<std::uint32_t>(asUnsigned(arg));
      std::string text;
      if (c == 'c') {
        text += static_cast<char>(code & 0xFF);
      } else {
        appendUtf8(text, code);
      }
      appendPadded(out, paddingOf(spec), text);
    } else if ((c == 'd' || c == 'i') && arg.kind == Arg::Kind::Signed) {
      appendPrintf(out, spec, "ll", c, static_cast<long long>(arg.i));
    } else {
      // An unsigned value under %d prints as the number it is, never as a negative.
      appendPrintf(out, spec, "ll", (c == 'd' || c == 'i') ? 'u' : c,
                   static_cast<unsigned long long>(asUnsigned(arg)));
    }
    return;
  }
  // Integers are converted rather than reinterpreted, so 3 under %f prints 3.000000.
  if (isFloatConversion(c) && (integer || arg.kind == Arg::Kind::Double)) {
    double value = arg.kind == Arg::Kind::Double   ? arg.d
                   : arg.kind == Arg::Kind::Signed ? static_cast<double>(arg.i)
                                                   : static_cast<double>(asUnsigned(arg));
    appendPrintf(out, spec, "", c, value);
    return;
  }

  // %@, %s, or a numeric conversion of something that is not a number: its natural text.
  std::string text;
  // A double under an integer conversion also ends here: 2.5 under %d prints 2.5 instead of being
  // truncated.
  appendNatural(text, arg);
  Spec textSpec = spec;
  if (c != 's' && c != 'S' && c != '@') textSpec.precision = -1;  // %.2d of a string must not cut it
  appendPadded(out, textSpec, text);
}

// Supplies the value of a '*' width or precision. An argument that is not an integer counts as 0
// but is still consumed, so the arguments after it stay matched to their specifiers.
int takeIntArgument(const Arg* args, std::size_t count, std::size_t& next) {
  if (next >= count) {
    ++next;
    return 0;
  }
  const Arg& arg = args[next++];
  // Large unsigned values are capped before the conversion to signed, which could otherwise turn
  // them into a negative width.
  long long value = arg.kind == Arg::Kind::Signed ? arg.i
                    : arg.kind == Arg::Kind::Unsigned
                        ? static_cast<long long>(arg.u > 0x7fffffff ? 0x7fffffff : arg.u)
                        : 0;
  // Clamping both ways keeps the number within four digits and lets the caller negate it without
  // overflow.
  if (value > kMaxWidth) value = kMaxWidth;
  if (value < -kMaxWidth) value = -kMaxWidth;
  return static_cast<int>(value);
}

}  // namespace

// Gives the bare text of one argument, with no redaction, width or precision applied.
void appendDefault(std::string& out, const Arg& arg) { appendNatural(out, arg); }

// Walks the format once from left to right and appends to whatever out already holds. Literal runs
// are copied whole, and each specifier is parsed into a Spec before its argument is taken.
void formatInto(std::string& out, std::string_view format, const Arg* args, std::size_t count,
                Privacy privacy) {
  out.reserve(out.size() + format.size() + 16 * count);
  // Counts the arguments asked for, not just those present, so it can pass count when specifiers
  // outnumber arguments.
  std::size_t next = 0;
  std::size_t i = 0;
  const std::size_t n = format.size();
  while (i < n) {
    if (format[i] != '%') {
      std::size_t percent = format.find('%', i);
      if (percent == std::string_view::npos) percent = n;
      out.append(format.substr(i, percent - i));
      i = percent;
      continue;
    }
    // Remembers where the specifier began, so that one that is cut short or unknown can be printed
    // as written.
    const std::size_t start = i++;
    if (i < n && format[i] == '%') {
      out += '%';
      ++i;
      continue;
    }

    Spec spec;
    if (i < n && format[i] == '{') {
      // Without a closing brace the rest of the format is copied as is and parsing stops.
      // "%{public@" with one argument therefore prints that text followed by the note of one
      // unused argument.
      std::size_t close = format.find('}', i);
      if (close == std::string_view::npos) {
        out.append(format.substr(start));
        break;
      }
      spec.visibility = parseAnnotation(format.substr(i + 1, close - i - 1));
      i = close + 1;
    }
    while (i < n && kFlags.find(format[i]) != std::string_view::npos) spec.addFlag(format[i++]);
    if (i < n && format[i] == '*') {
      ++i;
      int width = takeIntArgument(args, count, next);
      // As in C, a negative '*' width means left justification: -5 with the value 42 prints "42"
      // and three spaces.
      if (width < 0) {
        spec.addFlag('-');
        width = -width;
      }
      spec.width = width;
    } else {
      while (i < n && format[i] >= '0' && format[i] <= '9') {
        // Clamping after each digit keeps the product small, at most 1024 * 10 + 9, so a long run
        // of digits cannot overflow. A leading zero was already taken as a flag: %05d is flag 0
        // with width 5.
        spec.width = std::min(kMaxWidth, (spec.width < 0 ? 0 : spec.width) * 10 + (format[i++] - '0'));
      }
    }
    if (i < n && format[i] == '.') {
      ++i;
      // A dot with no digits means precision 0, as in C, so %.f of 2.7 prints 3.
      spec.precision = 0;
      if (i < n && format[i] == '*') {
        ++i;
        int precision = takeIntArgument(args, count, next);
        spec.precision = precision < 0 ? -1 : precision;  // negative: as if none was given
      } else {
        while (i < n && format[i] >= '0' && format[i] <= '9') {
          spec.precision = std::min(kMaxWidth, spec.precision * 10 + (format[i++] - '0'));
        }
      }
    }
    while (i < n && kLengthModifiers.find(format[i]) != std::string_view::npos) ++i;
    // The format ended inside a specifier. A lone percent sign at the end also arrives here, so
    // "100%" prints unchanged.
    if (i >= n) {
      out.append(format.substr(start));
      break;
    }
    char conversion = format[i++];
    // A percent sign after flags, width or annotation prints once, as in "%5%", and takes no
    // argument.
    if (conversion == '%') {
      out += '%';
      continue;
    }
    if (kConversions.find(conversion) == std::string_view::npos) {
      // Not a specifier we know (%n among them): print it as written, take no argument.
      out.append(format.substr(start, i - start));
      continue;
    }
    spec.conversion = conversion;
    if (next < count) {
      appendArgument(out, spec, args[next], privacy);
    } else {
      out += "<missing argument>";
    }
    ++next;
  }
  // The comparison comes before the subtraction because next may exceed count, and the unsigned
  // difference would then wrap to a huge number.
  if (next < count) {
    std::size_t unused = count - next;
    out += " <";
    out += std::to_string(unused);
    out += unused == 1 ? " unused argument>" : " unused arguments>";
  }
}

}  // namespace platform::log::detail
