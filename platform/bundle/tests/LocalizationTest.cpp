/*
 * Tests how a bundle turns a key into text for the user's languages, and tests formatString and
 * bestLocalization on their own. The fixture writes a bundle with English, French and Polish
 * tables under a temporary device root. Its tests change the language preference and ask the same
 * bundle object again, so the look-ups have to follow the preference as it changes.
 */
#include "platform/bundle/Localization.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"
#include "platform/base/UserDefaults.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/bundle/testing/BundleFiles.h"
#include "platform/bundle/Bundle.h"

namespace platform::bundle {
namespace {

void writeBinaryPlist(const std::filesystem::path& path, const Value& value) {
  testing::writePropertyList(path, value, plist::Format::Binary);
}

// The ASSERT returns from this helper alone: a failed write marks the test as failed but lets the
// caller go on.
void setLanguages(Array languages) {
  ASSERT_TRUE(UserDefaults::shared().setAppValue(kLanguagesKey, Value(std::move(languages)), kGlobalPreferencesDomain).ok());
}

class LocalizationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::path bundle = files::devicePath(kPath);
    writeBinaryPlist(bundle / "Info.plist", Dictionary{{kIdentifierKey, "com.example.strings"},
                                                 {kDevelopmentRegionKey, "en"}});
    writeBinaryPlist(bundle / "en.lproj" / "Localizable.strings",
               Dictionary{{"TITLE", "Dock"}, {"ONLY_EN", "Only in English"}, {"GREETING", "Hello %@, you are %d"}});
    writeBinaryPlist(bundle / "fr.lproj" / "Localizable.strings", Dictionary{{"TITLE", "Dock (fr)"}});
    writeBinaryPlist(bundle / "pl.lproj" / "Localizable.strings", Dictionary{{"TITLE", "Dok"}});
    // English plural rules have no zero category, so this entry is an extra form for the count 0.
    // The Polish table lacks one, and 0 follows the plural rules there.
    Dictionary songs{{"one", "%d song"}, {"other", "%d songs"}, {"zero", "no songs"}};
    // In FOOTER, items names a nested set of plural forms. It takes the first argument as its
    // count and %@ takes the next.
    writeBinaryPlist(bundle / "en.lproj" / "LocalizableDict.strings",
               Dictionary{{"SONGS", Value(songs)},
                          {"FOOTER", Dictionary{{"Format", "%#@items@ use %@"},
                                                {"items", Dictionary{{"one", "%d item"}, {"other", "%d items"}}}}}});
    // The star marks the other form, so it would show up in the text if it were chosen for one of
    // the whole counts tested.
    writeBinaryPlist(bundle / "pl.lproj" / "LocalizableDict.strings",
               Dictionary{{"SONGS", Dictionary{{"one", "%d piosenka"},
                                               {"few", "%d piosenki"},
                                               {"many", "%d piosenek"},
                                               {"other", "%d piosenki*"}}}});
  }

  std::shared_ptr<Bundle> bundle() { return Bundle::bundleWithPath(kPath); }

  static constexpr const char* kPath = "/System/Library/Strings.bundle";
  platform::testing::TemporaryDeviceRoot root_;
};

TEST_F(LocalizationTest, FallsBackFromTheLanguageToTheDevelopmentLanguageToTheKey) {
  auto b = bundle();
  ASSERT_TRUE(b);
  // Has to run before the first setLanguages call, while the fresh root holds no preference.
  EXPECT_EQ(preferredLanguages(), std::vector<std::string>{"en"}) << "no preference: English";
  setLanguages({"fr-CA", "en"});
  EXPECT_EQ(b->preferredLocalization(), "fr");
  EXPECT_EQ(b->localizedString("TITLE"), "Dock (fr)");
  // The French table lacks this key, so the development language supplies it. When that fails too,
  // the given default is used, and without one the key itself.
  EXPECT_EQ(b->localizedString("ONLY_EN"), "Only in English");
  EXPECT_EQ(b->localizedString("MISSING", "Default"), "Default");
  EXPECT_EQ(b->localizedString("MISSING"), "MISSING");
  EXPECT_EQ(b->localizedString("TITLE", "", "NoSuchTable"), "TITLE");
  EXPECT_EQ(b->localizedFormat("GREETING", {"Ana", 7}), "Hello Ana, you are 7");
  setLanguages({"de"});
  EXPECT_EQ(b->localizedString("TITLE"), "Dock") << "no German: the development language";
}

TEST_F(LocalizationTest, ChoosesPluralFormsByTheLanguagesRules) {
  auto b = bundle();
  ASSERT_TRUE(b);
  struct Case {
    const char* language;
    int count;
    const char* text;
  };
  // In Polish, 22 takes the few form because it ends in 2 and is not 12, while 5 and 0 take many.
  const Case cases[] = {
      {"en", 0, "no songs"},      {"en", 1, "1 song"},       {"en", 5, "5 songs"},
      {"pl", 1, "1 piosenka"},    {"pl", 3, "3 piosenki"},   {"pl", 5, "5 piosenek"},
      {"pl", 22, "22 piosenki"},  {"pl", 0, "0 piosenek"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.language) + " " + std::to_string(c.count));
    setLanguages({c.language});
    EXPECT_EQ(b->localizedFormat("SONGS", {c.count}, "", "LocalizableDict"), c.text);
  }
  setLanguages({"en"});
  EXPECT_EQ(b->localizedFormat("FOOTER", {1, "2 GB"}, "", "LocalizableDict"), "1 item use 2 GB");
  EXPECT_EQ(b->localizedFormat("FOOTER", {3, "2 GB"}, "", "LocalizableDict"), "3 items use 2 GB");
  // The key is missing, so the default serves as the format and its numbered specifiers are filled
  // in.
  EXPECT_EQ(b->localizedFormat("MISSING_%@_%@", {"a", "b"}, "%1$@ %2$@", "LocalizableDict"), "a b");
}

TEST(FormatTest, FillsSpecifiersAndNeverReadsPastItsArguments) {
  struct Case {
    const char* format;
    std::vector<Value> arguments;
    const char* text;
  };
  // A specifier without a matching argument gives empty text, as %d does once x is used up. Copied
  // as they stand are %n, a lone % at the end and %#@ without its closing @.
  const Case cases[] = {
      {"%@ and %@", {"a", "b"}, "a and b"},
      {"%2$@ before %1$@", {"a", "b"}, "b before a"},
      {"%d%% of %lu", {50, 8u}, "50% of 8"},
      {"%.2f|%5d|%-3d|%x", {3.14159, 42, 7, 255}, "3.14|   42|7  |ff"},
      {"%@", {1.5}, "1.5"},
      {"%s %n %@ %d", {"x"}, "x %n  "},
      {"%9999$@ %0$@", {"x"}, " "},
      {"%d", {"not a number"}, ""},
      {"trailing %", {}, "trailing %"},
      {"%#@broken", {1}, "%#@broken"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    EXPECT_EQ(formatString(c.format, c.arguments), c.text);
  }
}

TEST(LocalizationChoiceTest, PicksTheBestLocalization) {
  std::vector<std::string> available{"en", "fr", "pt-BR", "zh_Hant"};
  struct Case {
    std::vector<std::string> preferred;
    const char* chosen;
  };
  // zh-Hant matches zh_Hant despite the separator, and the result keeps the spelling of the
  // available entry. With de alone, the development language en is chosen.
  const Case cases[] = {
      {{"fr"}, "fr"},          {{"fr-CA"}, "fr"},       {{"pt"}, "pt-BR"},   {{"zh-Hant"}, "zh_Hant"},
      {{"de", "fr"}, "fr"},    {{"de"}, "en"},
  };
  for (const Case& c : cases) EXPECT_EQ(bestLocalization(available, c.preferred, "en"), c.chosen);
  // Neither de nor en is available, so the one localization there is gets chosen.
  EXPECT_EQ(bestLocalization({"ja"}, {"de"}, "en"), "ja");
  EXPECT_EQ(bestLocalization({}, {"de"}, "en"), "");
}

}  // namespace
}  // namespace platform::bundle
