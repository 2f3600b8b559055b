/*
 * Checks how a host's name, locale, languages and version are gathered from a host name lookup,
 * environment variables, an os-release file and user defaults, and which of them wins. The fixture
 * keeps the first three inputs as members, and read() builds a new provider around their present
 * state, so a test changes an input and simply reads again. Stored locale settings outrank the
 * environment, and overrides of the right type replace what the host gave. Input that cannot be
 * used ends in a fallback value or in a missing key, depending on the property.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>

#include "daemons/registry/core/monitor/ZRLocalPropertyProvider.h"
#include "platform/base/UserDefaults.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/registry/RegistryNames.h"
#include "platform/registry/Support.h"

namespace quellind::testing {
namespace {

namespace reg = platform::registry;
using platform::Value;
using registry::protocol::ZRPropertyNumber;

// Builds the array form in which preferred languages are compared, keeping the order given.
ZRPropertyValue strings(std::initializer_list<const char*> list) {
  ZRPropertyValue::Elements elements;
  for (const char* s : list) elements.emplace_back(s);
  return ZRPropertyValue::array(std::move(elements));
}

class HostPropertyProviderTest : public ::testing::Test {
 protected:
  // The body runs after the member initializers, so the root and the path under it already exist
  // when the file is written.
  HostPropertyProviderTest() { writeOsRelease("NAME=\"Tessel Host\"\nVERSION_ID=\"12.4\"\n"); }

  void writeOsRelease(const std::string& text) { std::ofstream(osRelease) << text; }
  // The lambdas hold a pointer to the fixture, which is sound because the provider is a temporary
  // that ends inside this call. A variable that is not in the map answers nullopt, so the
  // environment of the machine running the tests does not leak in.
  ZRPropertyDictionary read() {
    ZRHostPropertySources sources;
    sources.hostName = [this] { return hostName; };
    sources.environment = [this](const char* name) -> std::optional<std::string> {
      auto found = environment.find(name);
      if (found == environment.end()) return std::nullopt;
      return found->second;
    };
    sources.osReleasePath = osRelease;
    return ZRHostPropertyProvider(sources).readProperties();
  }
  // The default domain is the one that holds overrides; locale settings and the internal install
  // flag need theirs named. A failed assertion here ends only this helper, not the test that
  // called it.
  void setDefault(const char* key, Value value, const char* domain = kZRLocalPropertiesDefaultsDomain) {
    ASSERT_TRUE(platform::UserDefaults::shared().setAppValue(key, std::move(value), domain).ok());
  }

  // Has to stay ahead of osRelease, whose initializer uses its path: members are initialized in
  // the order they are declared.
  platform::testing::TemporaryDeviceRoot root{"monitor-provider"};
  std::filesystem::path osRelease = std::filesystem::path(root.path()) / "os-release";
  std::optional<std::string> hostName = "kitchen-phone";
  std::map<std::string, std::string> environment = {{"LANG", "de_DE.UTF-8"}};
};

TEST_F(HostPropertyProviderTest, ReadsTheHostIntoPackableValues) {
  // The whole dictionary is compared, so an unexpected extra key fails as well. The one variable
  // de_DE.UTF-8 accounts for three entries: locale de_DE, region DE and language de.
  const ZRPropertyDictionary expected = {
      {reg::ZRDevicePropertyName, "kitchen-phone"},
      {ZRDevicePropertyProductType, "Unknown"},
      {ZRDevicePropertyCurrentUserLocale, "de_DE"},
      {ZRDevicePropertyRegionCode, "DE"},
      {ZRDevicePropertyPreferredLanguages, strings({"de"})},
      {reg::ZRDevicePropertyMarketingVersion, "12.4"},
      {reg::ZRDevicePropertyIsInternalInstall, ZRPropertyNumber::boolean(false)},
  };
  EXPECT_EQ(read(), expected);

  setDefault(reg::ZRInternalInstallDefaultsKey, true, reg::ZRDiagnosticsDefaultsDomain);
  EXPECT_EQ(read().at(reg::ZRDevicePropertyIsInternalInstall), ZRPropertyValue(ZRPropertyNumber::boolean(true)));
}

TEST_F(HostPropertyProviderTest, LocaleRegionAndLanguagesFollowTheEnvironment) {
  struct Case {
    std::map<std::string, std::string> environment;
    const char* locale;
    const char* region;
    ZRPropertyValue languages;
  };
  // LC_ALL beats LANG, and a codeset or an @ modifier is dropped, so sr_RS@latin gives sr_RS.
  // LANGUAGE is split at colons with underscores turned into hyphens: es_419:en_GB:en becomes
  // es-419, en-GB, en. C and an empty environment both fall back to en_US_POSIX, while eo is kept
  // as a locale and only its region is "Unknown".
  const Case cases[] = {
      {{{"LC_ALL", "fr_CA.UTF-8"}, {"LANG", "de_DE.UTF-8"}}, "fr_CA", "CA", strings({"fr"})},
      {{{"LANG", "sr_RS@latin"}}, "sr_RS", "RS", strings({"sr"})},
      {{{"LANG", "es_419.UTF-8"}, {"LANGUAGE", "es_419:en_GB:en"}}, "es_419", "419", strings({"es-419", "en-GB", "en"})},
      {{{"LANG", "C.UTF-8"}}, "en_US_POSIX", "US", strings({"en"})},
      {{}, "en_US_POSIX", "US", strings({"en"})},
      {{{"LANG", "eo"}}, "eo", "Unknown", strings({"eo"})},
      // Not a locale name: the value is not passed on.
      {{{"LANG", "../../etc/passwd"}}, "en_US_POSIX", "US", strings({"en"})},
  };
  for (const auto& c : cases) {
    // Replaces the whole map, so no variable from the row before is left to influence this one.
    environment = c.environment;
    auto properties = read();
    // Labels a failure with the value of the variable whose name sorts first; the empty row needs
    // its own label because it has no first entry to read.
    const std::string where = c.environment.empty() ? "(empty)" : c.environment.begin()->second;
    EXPECT_EQ(properties.at(ZRDevicePropertyCurrentUserLocale), ZRPropertyValue(c.locale)) << where;
    EXPECT_EQ(properties.at(ZRDevicePropertyRegionCode), ZRPropertyValue(c.region)) << where;
    EXPECT_EQ(properties.at(ZRDevicePropertyPreferredLanguages), c.languages) << where;
  }
}

// Read where the platform's locale settings store them.
TEST_F(HostPropertyProviderTest, PlatformLocaleSettingsWinOverTheEnvironment) {
  // LANG still says de_DE here, so any German value below would mean the environment had won.
  // Unlike the @latin modifier from the environment, the @calendar part of a stored locale is
  // kept, and the region JP is still found in front of it.
  setDefault(platform::bundle::kLocaleKey, "ja_JP@calendar=japanese", platform::bundle::kGlobalPreferencesDomain);
  setDefault(platform::bundle::kLanguagesKey, platform::Array{Value("ja"), Value("en")},
             platform::bundle::kGlobalPreferencesDomain);
  auto properties = read();
  EXPECT_EQ(properties.at(ZRDevicePropertyCurrentUserLocale), ZRPropertyValue("ja_JP@calendar=japanese"));
  EXPECT_EQ(properties.at(ZRDevicePropertyRegionCode), ZRPropertyValue("JP"));
  EXPECT_EQ(properties.at(ZRDevicePropertyPreferredLanguages), strings({"ja", "en"}));

  // A languages entry that is not a list of strings is not used.
  setDefault(kZRPlatformLanguagesKey, "ja", kZRPlatformPreferencesDomain);
  // The stored locale is still ja_JP, so its language remains as the only entry and en is gone.
  EXPECT_EQ(read().at(ZRDevicePropertyPreferredLanguages), strings({"ja"}));
}

TEST_F(HostPropertyProviderTest, HostTextThatCannotBeTrustedIsNotPassedOn) {
  struct Case {
    std::optional<std::string> hostName;
    std::string osRelease;
    const char* name;
    std::optional<std::string> version;
  };
  // No host name and one with a line break both read as "Unknown". VERSION_ID is accepted bare, in
  // quotes, after a comment line and with blanks around it, but a value with an escaped quote and
  // more text is refused. A version that is refused or not there leaves the key out; it does not
  // become "Unknown".
  const Case cases[] = {
      {std::nullopt, "VERSION_ID=12\n", "Unknown", "12"},
      {"bad\nname", "# comment\n  VERSION_ID='7.1'  \n", "Unknown", "7.1"},
      {"phone", "VERSION_ID=\"1\\\"; rm\"\n", "phone", std::nullopt},
      {"phone", "NAME=x\n", "phone", std::nullopt},
      {"phone", "", "phone", std::nullopt},
  };
  for (const auto& c : cases) {
    hostName = c.hostName;
    writeOsRelease(c.osRelease);
    auto properties = read();
    EXPECT_EQ(properties.at(reg::ZRDevicePropertyName), ZRPropertyValue(c.name)) << c.osRelease;
    auto version = properties.find(reg::ZRDevicePropertyMarketingVersion);
    if (c.version) {
      // Has to stop the test here, since the next line dereferences the iterator.
      ASSERT_NE(version, properties.end()) << c.osRelease;
      EXPECT_EQ(version->second, ZRPropertyValue(*c.version));
    } else {
      EXPECT_EQ(version, properties.end()) << c.osRelease;
    }
  }
  // An absent file gives the same result as an empty one: no version and no failure of the read.
  std::filesystem::remove(osRelease);
  EXPECT_EQ(read().count(reg::ZRDevicePropertyMarketingVersion), 0u);
}

TEST_F(HostPropertyProviderTest, OverridesOfTheRightTypeReplaceHostValues) {
  setDefault(reg::ZRDevicePropertyName, "Demo Phone");
  setDefault(ZRDevicePropertyProductType, "Phone1,1");
  setDefault(ZRDevicePropertyPreferredLanguages, platform::Array{Value("nl")});
  setDefault(reg::ZRDevicePropertyIsInternalInstall, true);
  // Wrong types are ignored, and keys that are not the phone's properties are not added.
  setDefault(ZRDevicePropertyRegionCode, 42);
  setDefault(reg::ZRDevicePropertyMarketingVersion, platform::Array{Value(1)});
  setDefault(reg::ZRDevicePropertyPairingCompatibilityVersion, 99);

  // The refused overrides leave the host's values standing: 42 for the region still gives DE from
  // LANG, and an array for the version still gives 12.4 from os-release.
  auto properties = read();
  EXPECT_EQ(properties.at(reg::ZRDevicePropertyName), ZRPropertyValue("Demo Phone"));
  EXPECT_EQ(properties.at(ZRDevicePropertyProductType), ZRPropertyValue("Phone1,1"));
  EXPECT_EQ(properties.at(ZRDevicePropertyPreferredLanguages), strings({"nl"}));
  EXPECT_EQ(properties.at(reg::ZRDevicePropertyIsInternalInstall), ZRPropertyValue(ZRPropertyNumber::boolean(true)));
  EXPECT_EQ(properties.at(ZRDevicePropertyRegionCode), ZRPropertyValue("DE"));
  EXPECT_EQ(properties.at(reg::ZRDevicePropertyMarketingVersion), ZRPropertyValue("12.4"));
  EXPECT_EQ(properties.count(reg::ZRDevicePropertyPairingCompatibilityVersion), 0u);
}

}  // namespace
}  // namespace quellind::testing
