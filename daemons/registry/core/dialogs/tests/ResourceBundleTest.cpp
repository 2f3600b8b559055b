/*
 * Tests how localized text is found, from the order of localizations down to the bundle that
 * supplies them. The first two tests run tables of cases against plain functions; the others use
 * the DialogsTest fixture, whose languages_ stands for the user's preferred languages. Two kinds
 * of state outlive a single case, the process environment and the files under the device path, so
 * the order of steps within a test matters.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <string>
#include <vector>

#include "daemons/registry/core/dialogs/tests/DialogFakes.h"

namespace quellind::testing {
namespace {

using Strings = std::vector<std::string>;

// Matching ignores case and treats "-" and "_" alike, but the result keeps the spelling of the
// available list: "DE_at" finds "de-AT" first, then "de" and "de_CH" in list order. A language
// without any match gives an empty list, not "Base" or "en".
TEST(ResourceBundle, PreferredLocalizationsPutExactMatchesFirstThenTheSameLanguage) {
  const Strings available{"Base", "de", "de-AT", "de_CH", "en", "en-GB", "fr"};
  struct Case {
    const char* language;
    Strings expected;
  } cases[] = {
      {"de-CH", {"de_CH", "de", "de-AT"}},
      {"DE_at", {"de-AT", "de", "de_CH"}},
      {"de", {"de", "de-AT", "de_CH"}},
      {"en-US", {"en", "en-GB"}},
      {"ja", {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    EXPECT_EQ(ZRResourceBundle::preferredLocalizationsFromArray(available, c.language), c.expected);
  }
}

// An empty LANGUAGE counts as unset, so the third row goes on to LC_ALL, where "pt_BR.UTF-8@latin"
// loses its encoding and modifier and becomes "pt-BR".
TEST(ResourceBundle, PreferredLanguagesComeFromTheEnvironment) {
  struct Case {
    const char* language;  // LANGUAGE
    const char* lcAll;
    const char* lang;
    Strings expected;
  } cases[] = {
      {"de_CH:fr:C", nullptr, "en_US.UTF-8", {"de-CH", "fr"}},
      {nullptr, nullptr, "en_GB.UTF-8", {"en-GB"}},
      {"", "pt_BR.UTF-8@latin", "en_US", {"pt-BR"}},
      {nullptr, "C", "en_US", {}},  // the first locale variable set decides
      {nullptr, nullptr, "POSIX", {}},
  };
  const char* names[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
  // The optional tells an unset variable from an empty one, and the string copy is needed because
  // setenv may invalidate what getenv returned.
  std::vector<std::optional<std::string>> saved;
  for (const char* name : names) saved.push_back(getenv(name) ? std::optional<std::string>(getenv(name)) : std::nullopt);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language ? c.language : c.lang);
    auto put = [](const char* name, const char* value) { value ? setenv(name, value, 1) : unsetenv(name); };
    put("LANGUAGE", c.language);
    put("LC_ALL", c.lcAll);
    // Cleared in every case, so that a value inherited from the shell cannot decide the result.
    put("LC_MESSAGES", nullptr);
    put("LANG", c.lang);
    EXPECT_EQ(ZRPreferredLanguages(), c.expected);
  }
  // A failed EXPECT does not leave the test, so the environment is still restored here for later
  // tests.
  for (std::size_t i = 0; i < 4; ++i) saved[i] ? setenv(names[i], saved[i]->c_str(), 1) : unsetenv(names[i]);
}

TEST_F(DialogsTest, LocalizedTextsComeFromTheBestLocalizationThenTheBundlesOwnLookup) {
  auto bundle = writeBundle({
      {"en", {{"A", "en A"}, {"B", "en B"}, {"N", platform::Value(7)}}},
      {"de", {{"A", "de A"}, {"B", "de B"}}},
      {"de-CH", {{"A", "ch A"}}},
  });
  makeDialogs(bundle);
  struct Case {
    Strings languages;
    const char* key;
    const char* expected;
  } cases[] = {
      {{"de-CH"}, "A", "ch A"},
      {{"de-AT"}, "A", "de A"},
      {{"de-CH"}, "B", "en B"},  // not in the chosen table: the development localization
      {{"fr", "de"}, "A", "en A"},  // only the first preferred language counts
      {{}, "A", "en A"},
      {{"de"}, "missing", ""},
      {{"en"}, "N", ""},  // an entry that is no text
      {{"de"}, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.key << " for " << ::testing::PrintToString(c.languages));
    // One dialogs object serves every case, so each lookup has to take the languages as they are
    // at that moment.
    languages_ = c.languages;
    EXPECT_EQ(dialogs_->localizedString(c.key), c.expected);
  }
}

TEST_F(DialogsTest, ADamagedTableReadsAsNoTable) {
  auto bundle = writeBundle({{"en", {{"A", "en A"}}}, {"de", {{"A", "de A"}}}});
  // Replaces the good table. The temporary stream closes at the end of the statement, so the text
  // is on disk before the dialogs are made.
  std::ofstream(bundle->bundlePath() / "de.lproj" / "Localizable.strings") << "\"A\" = broken";
  makeDialogs(bundle);
  languages_ = {"de"};
  EXPECT_EQ(dialogs_->localizedString("A"), "en A");
}

TEST_F(DialogsTest, AnInstalledBundleWinsOverTheShippedOne) {
  const char* identifier = "com.orvek.private.VeskRegistry";
  auto shipped = ZRResourceBundle::bundleWithIdentifier(identifier);
  ASSERT_TRUE(shipped);
  EXPECT_EQ(shipped->localizations(), Strings{"en"});

  auto installed = platform::files::devicePath("/System/Library/Bundles/com.orvek.private.VeskRegistry/en.lproj");
  std::filesystem::create_directories(installed);
  // The same identifier now has to give the new directory, so the earlier answer must not be
  // remembered.
  auto bundle = ZRResourceBundle::bundleWithIdentifier(identifier);
  ASSERT_TRUE(bundle);
  EXPECT_EQ(bundle->bundlePath(), installed.parent_path());

  // None of these is a plain directory name, so each must give no bundle.
  for (const char* bad : {"", ".", "..", "../etc", "a/b"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ZRResourceBundle::bundleWithIdentifier(bad));
  }
  EXPECT_FALSE(ZRResourceBundle::bundleWithIdentifier("com.orvek.private.NoSuchBundle"));
}

}  // namespace
}  // namespace quellind::testing
