/*
 * Checks the text that formatMessage produces for a format and its arguments, in both privacy
 * modes. The tests build tables of rows whose actual texts come from shown or redacted, which
 * differ just in the privacy they pass on, and expectRows compares them with the expected texts.
 * The tables go from privacy through integers, floating values, strings and objects to formats
 * that do not match their arguments. The tests share no state, so a row can be added without
 * regard to the others.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/base/Error.h"
#include "platform/base/Value.h"
#include "platform/log/Log.h"

namespace platform::log {
namespace {

// An object that describes itself. The tests pass it directly, through a shared_ptr and through a
// raw pointer, and expect the same text each time.
struct Described {
  std::string description() const { return "<Described 7>"; }
};

// Has no text of its own, so %@ is expected to print its number, 2, just as %ld does.
enum class Color { Red = 2 };

// Owns both texts, so a whole table has been formatted before its first row is compared.
struct Row {
  std::string actual;
  std::string expected;
};

// Arguments travel as const references, so a char array arrives here as an array with its length,
// not as a bare pointer.
template <typename... Args>
std::string shown(std::string_view format, const Args&... args) {
  return formatMessage(Privacy::Show, format, args...);
}
template <typename... Args>
std::string redacted(std::string_view format, const Args&... args) {
  return formatMessage(Privacy::Redact, format, args...);
}

// Uses EXPECT_EQ, so a wrong row is reported by its index, counted from 0, and the rows after it
// are still checked.
void expectRows(const std::vector<Row>& rows) {
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].actual, rows[i].expected) << "row " << i;
  }
}

// Strings and objects are private unless marked public; numbers, bools and addresses are
// public unless marked private.
TEST(FormatTest, PrivacyByKindAndAnnotation) {
  const std::string name = "Ada's Watch";
  const Value table = Dictionary{{"state", 1}};
  // Just a number to print; it is never dereferenced, so it need not point at anything.
  int* address = reinterpret_cast<int*>(0x1234);
  expectRows({
      {redacted("Missing state %@ in state table %{public}@", name, table),
       "Missing state <private> in state table {\"state\" = 1}"},
      {redacted("%s / %{public}s / %{private}s", "a", "b", "c"), "<private> / b / <private>"},
      {redacted("%d %ld %{private}d %{public}d", 1, 2L, 3, 4), "1 2 <private> 4"},
      {redacted("%f %{private}.1f", 0.5, 0.25), "0.500000 <private>"},
      {redacted("hasKey=%s connected=%@", true, false), "hasKey=YES connected=NO"},
      {redacted("%p %{private}p", address, address), "0x1234 <private>"},
      {redacted("%@ %{public}@", Uuid(), Uuid()), "<private> 00000000-0000-0000-0000-000000000000"},
      {redacted("%{ public , name=x }@ %{name=y}@", name, name), "Ada's Watch <private>"},
      {shown("Missing state %@ in state table %{private}@", name, std::string("t")),
       "Missing state Ada's Watch in state table t"},
  });
}

// The value's own type decides the result, not the conversion alone: 4000000000 does not fit a
// signed 32-bit int and would print as -294967296 if it were squeezed into one. %C takes a code
// point and writes UTF-8, so 0x00E9 becomes the two bytes C3 A9.
TEST(FormatTest, Integers) {
  // The largest 64-bit unsigned value; it would print as -1 if it passed through a signed type.
  const std::uint64_t big = 18446744073709551615ull;
  expectRows({
      {shown("%d|%i|%ld|%lld", -1, 2, -3L, 4LL), "-1|2|-3|4"},
      {shown("%u|%lu|%llu|%zu", 1u, 2UL, big, std::size_t{7}), "1|2|18446744073709551615|7"},
      {shown("%x|%X|%08x|%#x|%o", 255, 255, 255, 255, 8), "ff|FF|000000ff|0xff|10"},
      // Negative values under unsigned conversions keep the caller's width, as in C.
      {shown("%x|%x|%llx|%u", -1, std::int16_t{-1}, -1LL, -1), "ffffffff|ffff|ffffffffffffffff|4294967295"},
      // An unsigned value under %d is the number it is, not a negative one.
      {shown("%d", 4000000000u), "4000000000"},
      {shown("[%5d][%-5d][%05d][%+d][% d]", 42, 42, 42, 42, 42), "[   42][42   ][00042][+42][ 42]"},
      {shown("%c%c|%C", 'o', 107, 0x00E9), "ok|\xC3\xA9"},
      {shown("%hhu %hu %qu %jd %td", 1, 2, 3, 4, 5), "1 2 3 4 5"},
      {shown("%d %u", true, false), "1 0"},
      {shown("%ld %@", Color::Red, Color::Red), "2 2"},
      {shown("%@ %s", 12, -3), "12 -3"},
  });
}

TEST(FormatTest, FloatingValues) {
  expectRows({
      {shown("%f|%1.3f|%.0f|%1.1f|%.2f", 1.5, 2.34567, 2.5, 0.05, -1.0), "1.500000|2.346|2|0.1|-1.00"},
      {shown("%e|%g|%G|%.3lf", 12345.678, 0.0001, 1e20, 3.14159), "1.234568e+04|0.0001|1E+20|3.142"},
      {shown("%6.2f|%-6.1f|%+.1f", 3.14159, 2.0, 1.0), "  3.14|2.0   |+1.0"},
      {shown("%f seconds", 3), "3.000000 seconds"},
      // Doubles under %@ and under integer conversions print their shortest exact text.
      {shown("%@ %d %s", 2.5, 0.1, 1e300), "2.5 0.1 1e+300"},
      {shown("%f", 1.0f), "1.000000"},
  });
}

TEST(FormatTest, StringsAndPadding) {
  // Has no terminating zero, so the formatter must stop at the array's length of 4.
  const char unterminated[4] = {'a', 'b', 'c', 'd'};
  const char* none = nullptr;
  // The literal goes on after these five characters, so printing must go by the view's length and
  // not look for a terminator.
  std::string_view view = std::string_view("hello world").substr(0, 5);
  expectRows({
      {shown("%s %@ %s", std::string("std"), view, unterminated), "std hello abcd"},
      {shown("%s|%@", none, nullptr), "(null)|(null)"},
      {shown("[%5s][%-5s][%.2s][%.10s]", "ab", "ab", "abc", "abc"), "[   ab][ab   ][ab][abc]"},
      // Precision never cuts a UTF-8 sequence in half.
      {shown("[%.2s]", "a\xC3\xA9z"), "[a]"},
      {shown("%s", std::string("a\0b", 3)), std::string("a\0b", 3)},
  });
}

TEST(FormatTest, ObjectsAndContainers) {
  auto object = std::make_shared<Described>();
  std::shared_ptr<Described> noObject;
  // Borrowed from object, which must stay alive while the rows and the %p check below use it.
  const Described* raw = object.get();
  std::optional<int> noNumber;
  Error error = Error::withDescription("platform.test", 5, "broken");
  expectRows({
      {shown("%@", *object), "<Described 7>"},
      {shown("%@ %@ %@", object, noObject, raw), "<Described 7> (null) <Described 7>"},
      {shown("%@ %@", std::optional<int>(3), noNumber), "3 (null)"},
      {shown("%@", std::vector<int>{1, 2, 3}), "(1, 2, 3)"},
      {shown("%@", std::vector<std::string>{"a", "b"}), "(a, b)"},
      {shown("%@", Data{0x01, 0xab}), "<01ab>"},
      {shown("%@", Uuid::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f").value()),
       "E621E1F8-C36C-495A-93FC-0C247A3E6E5F"},
      {shown("%@", error), error.description()},
      {shown("%@", std::runtime_error("disk full")), "disk full"},
      {shown("%@", Value(Array{1, "x"})), Value(Array{1, "x"}).description()},
      {shown("%@", std::filesystem::path("/var/mobile")), "/var/mobile"},
      {shown("%@", Dictionary{{"a", 1}}), Value(Dictionary{{"a", 1}}).description()},
  });
  // %p prints the object's address, not its description.
  char expected[32];
  // The address changes from run to run, so the expected text is built here; 32 bytes hold "0x",
  // up to 16 digits and the terminator.
  std::snprintf(expected, sizeof expected, "0x%llx",
                static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(raw)));
  EXPECT_EQ(redacted("%p", object), expected);
}

// A format that asks for more or fewer arguments than the call gives, or one that is not
// well formed, prints markers and text as written; it never reads past the arguments.
TEST(FormatTest, MismatchedAndMalformedFormats) {
  // A star takes an argument of its own: with just 7 given, "%*d" uses it as the width and has no
  // value left, and a width of -3 means left-aligned in 3 columns. Unknown conversions such as %K
  // take no argument, so the 1 is counted as unused. The last row checks a length limit instead of
  // the text.
  expectRows({
      {shown("%@ and %@", "x"), "x and <missing argument>"},
      {shown("%d", 1, 2, "three"), "1 <2 unused arguments>"},
      {shown("no specifiers", 1), "no specifiers <1 unused argument>"},
      {shown("%s%s%s%n"), "<missing argument><missing argument><missing argument>%n"},
      {shown("100%%, 50%"), "100%, 50%"},
      {shown("%{public"), "%{public"},
      {shown("%K and %y", 1), "%K and %y <1 unused argument>"},
      {shown("%5"), "%5"},
      {shown("[%*d][%-*d][%.*s]", 4, 7, 3, 7, 2, "abc"), "[   7][7  ][ab]"},
      {shown("[%*d]", -3, 7), "[7  ]"},
      {shown("[%*d]", 7), "[<missing argument>]"},
      {shown("%999999d", 1).size() <= 1024 ? "clamped" : "huge", "clamped"},
  });
}

}  // namespace
}  // namespace platform::log
