/*
 * Feeds texts to the strings parser and compares the resulting dictionaries or errors, then reads
 * table files through a bundle. The first test covers well-formed input in UTF-8 and UTF-16, the
 * second damaged input and the line an error names. The last one writes tables in both forms under
 * a temporary device root and shows that a damaged or unsuitable table leaves a look-up with its
 * default or key.
 */
#include "platform/bundle/StringsFile.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/base/Files.h"
#include "platform/base/UserDefaults.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/bundle/Bundle.h"
#include "platform/bundle/Localization.h"
#include "platform/bundle/testing/BundleFiles.h"

namespace platform::bundle {
namespace {

// Passes the length along, so a text may contain a NUL character.
Result<Dictionary> parse(std::string_view text) {
  return parseStringsText(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

TEST(StringsFileTest, ReadsTheTextForm) {
  // The compiler takes one layer of escapes: a doubled backslash reaches the parser as a single
  // one, while the MULTI value holds a real line break.
  auto table = parse(
      "\xEF\xBB\xBF/* Settings texts */\n"
      "\"TITLE\" = \"Dock\";\n"
      "// a line comment with \"quotes\" and = ;\n"
      "\"QUOTE\" = \"Say \\\"hi\\\"\\n\\tthen \\\\ go\";\n"
      "PLAIN_KEY = plain.word-1;\n"
      "\"ALONE\";\n"
      "\"UNICODE\" = \"caf\\U00e9 \\UD83D\\UDE00 \\101\";\n"
      "\"MULTI\" = \"two\nlines\"; \"SAME_LINE\" = \"x\";\n"
      "\"SONGS\" = { one = \"%d song\"; other = \"%d songs\"; };\n"
      "\"LIST\" = ( a, \"b c\" );\n"
      "\"TITLE\" = \"Dock again\";\n"
      "\"EMPTY\" = \"\";\n"
      "\"\xE6\x97\xA5\xE6\x9C\xAC\" = \"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\"; /* trailing */");
  ASSERT_TRUE(table) << table.error().description();
  const Dictionary& d = *table;
  EXPECT_EQ(d.get("TITLE"), Value("Dock again"));  // a later entry wins
  EXPECT_EQ(d.get("QUOTE"), Value("Say \"hi\"\n\tthen \\ go"));
  EXPECT_EQ(d.get("PLAIN_KEY"), Value("plain.word-1"));
  EXPECT_EQ(d.get("ALONE"), Value("ALONE"));
  // The escape 00e9 becomes the bytes C3 A9. D83D and DE00 join into U+1F600, from 0x10000 + (0x3D
  // << 10) + 0x200, which takes four bytes in UTF-8. Octal 101 is 65, the letter A.
  EXPECT_EQ(d.get("UNICODE"), Value("caf\xC3\xA9 \xF0\x9F\x98\x80 A"));
  EXPECT_EQ(d.get("MULTI"), Value("two\nlines"));
  EXPECT_EQ(d.get("SAME_LINE"), Value("x"));
  EXPECT_EQ(d.get("SONGS"), Value(Dictionary{{"one", "%d song"}, {"other", "%d songs"}}));
  EXPECT_EQ(d.get("LIST"), Value(Array{"a", "b c"}));
  EXPECT_EQ(d.get("EMPTY"), Value(""));
  EXPECT_EQ(d.get("\xE6\x97\xA5\xE6\x9C\xAC"), Value("\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"));

  // Text without entries is an empty table, not an error.
  EXPECT_TRUE(parse("")->empty());
  EXPECT_TRUE(parse("  /* only a comment */ // and another")->empty());
  EXPECT_EQ(parse("{ \"A\" = \"1\"; }")->get("A"), Value("1"));  // the table in braces

  // UTF-16 in both byte orders, with a byte-order mark.
  const std::u16string text = u"\"K\" = \"\u00e9t\u00e9\";";
  for (bool big : {false, true}) {
    std::vector<std::uint8_t> bytes = big ? std::vector<std::uint8_t>{0xFE, 0xFF} : std::vector<std::uint8_t>{0xFF, 0xFE};
    for (char16_t unit : text) {
      // Units are split by hand, so the result does not depend on the machine's byte order. U+00E9
      // goes out as 00 E9 when big is true, else as E9 00.
      std::uint8_t hi = static_cast<std::uint8_t>(unit >> 8), lo = static_cast<std::uint8_t>(unit & 0xFF);
      bytes.push_back(big ? hi : lo);
      bytes.push_back(big ? lo : hi);
    }
    auto utf16 = parseStringsText(bytes.data(), bytes.size());
    ASSERT_TRUE(utf16) << utf16.error().description();
    EXPECT_EQ(utf16->get("K"), Value("\xC3\xA9t\xC3\xA9"));
  }
}

TEST(StringsFileTest, DamageIsAnErrorNamingTheLine) {
  struct Case {
    std::string text;
    std::string line;  // the line the error names
  };
  const std::vector<Case> cases = {
      {"\"A\" = \"1\";\n\"B\" = \"never closed;\n", "line 2"},
      {"\"A\" = \"1\"\n\"B\" = \"2\";", "line 2"},     // missing ';' (found on the next line)
      {"\"A\" \"1\";", "line 1"},                      // missing '='
      {"\"A\" = ;", "line 1"},
      {"\n\n/* never closed", "line 3"},
      {"\"A\" = \"\\U\";", "line 1"},                  // \U without digits
      {"\"A\" = \"\\UD83D\";", "line 1"},              // a lone high surrogate
      {"\"A\" = \"\\UDE00\";", "line 1"},              // a lone low surrogate
      {"\"A\" = \"\\0\";", "line 1"},                  // NUL
      {"\"A\" = \"\\400\";", "line 1"},                // 256: its byte is NUL
      {"\"A\" = \"\\U0000\";", "line 1"},
      {std::string("\"A\" = \"x\0y\";", 11), "line 1"},
      {"\"A\" = \"\xC3\";", "line 1"},                 // invalid UTF-8
      {"\"A\" = \"\xED\xA0\x80\";", "line 1"},         // an encoded surrogate
      {"\"A\" = { b = c; ", "line 1"},
      {"\"A\" = ( b c );", "line 1"},
      {"}", "line 1"},
      {"\"A\" = \"1\"; @", "line 1"},
      {"{ \"A\" = \"1\"; } \"B\" = \"2\";", "line 1"},
      {"\"A\" = \"1\\", "line 1"},                     // a backslash at the very end
  };
  for (const Case& c : cases) {
    auto table = parse(c.text);
    ASSERT_FALSE(table) << c.text;
    EXPECT_NE(table.error().description().find("\"" + c.line + ": "), std::string::npos)
        << c.text << ": " << table.error().description();
  }
  // Ten thousand open lists, none of them closed: the parser must come back with an error and not
  // run out of stack on the way.
  std::string deep = "\"A\" = ";
  for (int i = 0; i < 10000; ++i) deep += "(";
  EXPECT_FALSE(parse(deep));
  // One byte is left after the byte-order mark, half a UTF-16 unit.
  const std::uint8_t odd[] = {0xFF, 0xFE, 0x22};
  EXPECT_FALSE(parseStringsText(odd, sizeof odd));
  // In little-endian order the last two bytes are the unit 0xD83D, which needs a low surrogate
  // after it.
  const std::uint8_t lone[] = {0xFF, 0xFE, 0x3D, 0xD8};  // a high surrogate at the end
  EXPECT_FALSE(parseStringsText(lone, sizeof lone));
}

TEST(StringsFileTest, BundlesReadBothFormsAndReportADamagedTable) {
  platform::testing::TemporaryDeviceRoot root;
  ASSERT_TRUE(UserDefaults::shared().setAppValue(kLanguagesKey, Array{"en"}, kGlobalPreferencesDomain));
  std::filesystem::path dir = files::devicePath("/System/Library/Text.bundle");
  testing::writePropertyList(dir / "Info.plist", Dictionary{{kIdentifierKey, "com.example.text"},
                                                            {kDevelopmentRegionKey, "en"}});
  // The output streams below do not make folders, unlike writePropertyList.
  std::filesystem::create_directories(dir / "en.lproj");
  std::ofstream(dir / "en.lproj" / "Localizable.strings") << "/* text form */\n\"TITLE\" = \"Tide \\\"Pro\\\"\";\n";
  std::ofstream(dir / "en.lproj" / "Broken.strings") << "\"TITLE\" = \"unterminated;\n";
  testing::writePropertyList(dir / "en.lproj" / "Xml.strings", Dictionary{{"TITLE", "From XML"}});
  // A readable property list, but its top is an array and not a dictionary.
  testing::writePropertyList(dir / "en.lproj" / "Array.strings", Array{"not", "a", "table"});
  std::ofstream(dir / "en.lproj" / "Plural.strings")
      << "\"SONGS\" = { one = \"%d song\"; other = \"%d songs\"; };\n";

  auto bundle = Bundle::bundleWithPath("/System/Library/Text.bundle");
  ASSERT_TRUE(bundle);
  EXPECT_EQ(bundle->localizedString("TITLE"), "Tide \"Pro\"");
  EXPECT_EQ(bundle->localizedString("TITLE", "", "Xml"), "From XML");
  // The unterminated string makes the table unusable, and the look-up goes on as if the key were
  // missing. The caller's default comes back, or the key where that default is empty, as for
  // Array.
  EXPECT_EQ(bundle->localizedString("TITLE", "fallback", "Broken"), "fallback");
  EXPECT_EQ(bundle->localizedString("TITLE", "", "Array"), "TITLE");
  // A nested dictionary from the text form serves as plural forms just as one from a property list
  // does.
  EXPECT_EQ(bundle->localizedFormat("SONGS", {Value(3)}, "", "Plural"), "3 songs");
}

}  // namespace
}  // namespace platform::bundle
