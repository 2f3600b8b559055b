// The shared tests the screens make of the active watch and of the app's switches.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <mutex>

#include "apps/Vazuda/common/TRVAppHelpers.h"
#include "apps/Vazuda/devices/TRVDeviceHelpers.h"
#include "apps/Vazuda/tests/VazudaAppFixture.h"
#include "platform/appcatalog/LSApplicationCatalog.h"
#include "platform/bundle/Localization.h"
#include "platform/base/Files.h"
#include "platform/bundle/testing/BundleFiles.h"
#include "platform/passes/ZQBCompanionAgentConnection.h"
#include "platform/registry/RegistryNames.h"
#include "platform/settings/companion/BPSCompanionExtras.h"
#include "platform/settings/companion/BPSStyle.h"
#include "platform/ui/UIButton.h"

namespace vazuda {
namespace {

namespace reg = platform::registry;
using platform::Value;

class AppHelpersTest : public testing::VazudaAppTest {};

TEST_F(AppHelpersTest, CapabilityTestsReadTheirOwnCapabilityAndAnswerNoWithoutAWatch) {
  launch();
  // A null device has no capabilities and answers no; it must not be dereferenced.
  EXPECT_FALSE(TRVDeviceSupportsFindingLock(nullptr));
  EXPECT_FALSE(TRVDeviceSupportsLanguageLocaleExchange(nullptr));
  // The app runs but no watch is recorded yet, so the tests that look up the active one find none.
  EXPECT_FALSE(TRVActiveDeviceSupportsFindingLock(app_->services().registry())) << "no active watch";
  EXPECT_FALSE(TRVActiveDeviceSupportsInternalPing(appRegistry())) << "no active watch";

  const platform::Uuid watch = platform::Uuid::random();
  record(watch, "Kestrel", true);
  struct Case {
    const char* capability;
    bool findingLock, language, ping;
  };
  // Each case gives the watch a single capability, so a test that read another's key would answer
  // yes in the wrong row. The last capability belongs to none of the three tests, and all of them
  // must say no.
  const Case cases[] = {
      {kTRVFindingLockCapability, true, false, false},
      {kTRVLanguageLocaleExchangeCapability, false, true, false},
      {kTRVInternalPingCapability, false, false, true},
      {kTRVFlitoverPairingCapability, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.capability);
    reg::ZRDevicePropertyDiffs properties;
    // The list is set whole, so the capability of the case before does not linger.
    properties[reg::ZRDevicePropertyCapabilities] =
        reg::ZRDevicePropertyDiffType::set(Value(platform::Array{Value(c.capability)}));
    update(watch, std::move(properties));
    // Looked up again after the update, so the answers are checked on the device as it now stands.
    const ZRDevice active = TRVActivePairedDevice(appRegistry());
    ASSERT_TRUE(active);
    EXPECT_EQ(TRVDeviceSupportsFindingLock(active), c.findingLock);
    EXPECT_EQ(TRVActiveDeviceSupportsFindingLock(app_->services().registry()), c.findingLock);
    EXPECT_EQ(TRVDeviceSupportsLanguageLocaleExchange(active), c.language);
    EXPECT_EQ(TRVActiveDeviceSupportsInternalPing(appRegistry()), c.ping);
  }
}

// The simulator switches hold on every install; the internal ones only on internal installs.
TEST_F(AppHelpersTest, TheSimulatorSwitchHoldsOnACustomerInstallAndTheInternalOnesDoNot) {
  // All four switches are stored as on once and left alone; from here only the kind of install
  // changes, so any difference in the answers comes from that.
  for (const char* key : {"SuppressUIForSim", "SuppressInternalSettingsUI", "SkipSetupFlow", "TRVEnableInternalUI"}) {
    ASSERT_TRUE(platform::UserDefaults::shared().setAppValue(key, Value(true), kVazudaDomain).ok());
  }
  setInternal(false);
  EXPECT_TRUE(TRVSuppressUIForSim());
  EXPECT_TRUE(TRVSuppressInternalSettingsUI());
  EXPECT_FALSE(TRVShouldSkipSetupFlow());
  EXPECT_FALSE(TRVInternalUIEnabled());
  setInternal(true);
  EXPECT_TRUE(TRVShouldSkipSetupFlow());
  EXPECT_TRUE(TRVInternalUIEnabled());
}

// The learn-more link asks for the phone's country and language; an override that is a
// string replaces it whole, anything else is ignored; a text that is no URL gives none.
TEST_F(AppHelpersTest, TheLearnMoreLinkCarriesTheCountryAndLanguageUnlessOverridden) {
  auto& defaults = platform::UserDefaults::shared();
  const auto global = platform::bundle::kGlobalPreferencesDomain;
  // The first language, nl-BE, gives the link its language, and the region of the locale nl_BE
  // gives the country BE.
  ASSERT_TRUE(defaults.setAppValue(platform::bundle::kLanguagesKey, Value(platform::Array{Value("nl-BE"), Value("en")}), global).ok());
  ASSERT_TRUE(defaults.setAppValue(platform::bundle::kLocaleKey, Value("nl_BE"), global).ok());
  auto link = TRVWatchMarketingLinkURL();
  ASSERT_TRUE(link);
  EXPECT_EQ(link->substr(0, 8), "https://");
  const auto query = link->find("/?country=BE&lang=nl-BE");
  ASSERT_NE(query, std::string::npos) << *link;
  // The query must reach the end of the link, so nothing may follow the language.
  EXPECT_EQ(query + std::string("/?country=BE&lang=nl-BE").size(), link->size()) << *link;

  // No country: the base link alone.
  ASSERT_TRUE(defaults.setAppValue(platform::bundle::kLocaleKey, Value("nl"), global).ok());
  auto plain = TRVWatchMarketingLinkURL();
  ASSERT_TRUE(plain);
  // Without a region in the locale the language goes too, though it is still set: what remains is
  // the earlier link up to its query.
  EXPECT_EQ(*plain, link->substr(0, query));

  struct Case {
    Value override;
    std::optional<std::string> link;
  };
  // A string that is a URL is taken as it stands, with no country or language added. The number 7
  // falls back to the plain link, since the locale still has no region. A string that is no URL
  // gives no link rather than the fallback.
  const Case cases[] = {
      {Value("https://example.test/watch?x=1"), std::string("https://example.test/watch?x=1")},
      {Value(std::int64_t{7}), *plain},
      {Value("not a link"), std::nullopt},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(defaults.setAppValue("TRVOrvekWatchLinkURLOverride", c.override, kVazudaDomain).ok());
    EXPECT_EQ(TRVWatchMarketingLinkURL(), c.link);
  }
}

// Beta apps and the distribution app's links come from the catalogue's records.
TEST_F(AppHelpersTest, BetaAppsAndTheirDistributionLinksFollowTheCatalogue) {
  namespace cat = platform::appcatalog;
  // Writes the bundle's property list and then registers it; the list has to be on disk by the
  // time the catalogue is asked.
  auto install = [](const std::string& name, platform::Dictionary info) {
    const auto bundle = platform::files::deviceRoot() / "apps-source" / (name + ".app");
    platform::bundle::testing::writePropertyList(bundle / "Info.plist", Value(std::move(info)));
    ASSERT_TRUE(cat::LSApplicationCatalog::registerBundle(bundle).ok()) << name;
  };
  install("Tallyo", {{"CFBundleIdentifier", Value("com.example.tallyo")}, {cat::kLSBetaAppKey, Value(true)},
                     {cat::kLSStoreItemIdentifierKey, Value(std::int64_t{4242})}});
  install("Murmel", {{"CFBundleIdentifier", Value("com.example.murmel")}, {cat::kLSStoreItemIdentifierKey, Value("x/../1")}});
  install("Plain", {{"CFBundleIdentifier", Value("com.example.plain")}});

  struct Case {
    const char* app;
    bool beta;
    // The expected end of the link, or nothing when the app gets no link.
    std::optional<std::string> install;
  };
  const Case cases[] = {
      {"com.example.tallyo", true, "/v1/app/4242?action=installWatchApp"},
      {"com.example.murmel", false, std::nullopt},  // an item that is not a number makes no link
      {"com.example.plain", false, std::nullopt},
      {"com.example.unknown", false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.app);
    EXPECT_EQ(TRVIsBetaApp(c.app), c.beta);
    auto link = TRVTrialonInstallWatchAppURL(c.app);
    // Stops unless both are present or both absent, so the expected text can be dereferenced below
    // whenever there is a link.
    ASSERT_EQ(link.has_value(), c.install.has_value());
    if (link) {
      // A reverse search limited to position 0 finds the text there or not at all, which makes it
      // a test for how the link starts.
      EXPECT_EQ(link->rfind("srms-beta://", 0), 0u) << *link;
      EXPECT_EQ(link->substr(link->size() - c.install->size()), *c.install);
    }
  }
  EXPECT_EQ(TRVTrialonStoreURL().rfind("srms-apps://", 0), 0u);
  EXPECT_NE(TRVTrialonStoreURL().find("/app/id"), std::string::npos);
  // Asked before and after the registration, so the yes that follows comes from the record added
  // in between. The bundle identifier decides, not the app's name, which here is a different one.
  EXPECT_FALSE(TRVIsTrialonInstalled());
  install("Quillet", {{"CFBundleIdentifier", Value(kTRVTrialonBundleID)}});
  EXPECT_TRUE(TRVIsTrialonInstalled());
}

TEST_F(AppHelpersTest, PictureNamesPixelImagesAndTheColourScript) {
  EXPECT_EQ(TRVDeviceAssetsDirectory(), "DeviceAssets/");
  // The directory keeps its trailing slash, so a name is simply appended and an empty name gives
  // the directory itself.
  EXPECT_EQ(TRVDeviceAssetPath(""), "DeviceAssets/");
  EXPECT_EQ(TRVDeviceAssetPath("overlay"), "DeviceAssets/overlay");
  // Of the values 0 to 3 only 2 changes the name, by adding a suffix; the others return it
  // untouched.
  for (std::int64_t behaviour : {0, 1, 3}) EXPECT_EQ(TRVResourceNameForHardwareBehavior("overlay", behaviour), "overlay");
  EXPECT_EQ(TRVResourceNameForHardwareBehavior("OverlaySideBySide", 2), "OverlaySideBySide-korvane");

  EXPECT_EQ(TRVNavigationBarBackgroundImage(), TRVNavigationBarBackgroundImage()) << "made once";
  EXPECT_EQ(TRVSeparatorPixelImage(), TRVSeparatorPixelImage());
  auto pixel = TRVOnePixelImageWithColor(platform::ui::UIColor::redColor());
  ASSERT_TRUE(pixel);
  EXPECT_EQ(pixel->size().width, 1);
  EXPECT_EQ(pixel->size().height, 1);

  const std::string& script = TRVTextColorScript();
  // The same address twice shows that the script is built once and kept, so the reference stays
  // good between calls.
  EXPECT_EQ(&script, &TRVTextColorScript());
  // The colour is asked from the style functions instead of being written out, so the test follows
  // a change of that colour.
  const std::string colour = platform::settings::BPSStyleStringForColor(platform::settings::BPSTextColor());
  const auto spans = script.find("getElementsByTagName('SPAN')"), paragraphs = script.find("getElementsByTagName('P')");
  ASSERT_NE(spans, std::string::npos);
  ASSERT_NE(paragraphs, std::string::npos);
  EXPECT_LT(spans, paragraphs) << "the SPAN elements first";
  const auto first = script.find("style.color = '" + colour + "'");
  ASSERT_NE(first, std::string::npos) << script;
  // The search goes on behind the first match, since the colour has to be set twice, once for each
  // kind of element.
  EXPECT_NE(script.find("style.color = '" + colour + "'", first + 1), std::string::npos) << script;
  // A placeholder left in the text would mean that a colour was not filled in.
  EXPECT_EQ(script.find("%1$@"), std::string::npos);
}

TEST_F(AppHelpersTest, APillButtonTakesTheFacesSizeAndKeepsItsOrigin) {
  platform::ui::UIButton button(platform::ui::UIButtonType::Custom);
  // The 5 by 5 size is there to be replaced, while the origin 12, 34 has to survive.
  button.setFrame({12, 34, 5, 5});
  TRVSetPillButtonTitle(button, "Set Up as New", 270);
  // The expected size comes from the same image function with the same 270, not from fixed
  // numbers.
  const auto face = platform::settings::BPSPillButtonImage("", 0, 0, 270);
  ASSERT_TRUE(face);
  EXPECT_EQ(button.frame().origin.x, 12);
  EXPECT_EQ(button.frame().origin.y, 34);
  EXPECT_EQ(button.frame().size.width, face->size().width);
  EXPECT_EQ(button.frame().size.height, face->size().height);
  EXPECT_EQ(button.titleForState(platform::ui::UIControlStateNormal), std::optional<std::string>("Set Up as New"));
  EXPECT_TRUE(button.titleLabel().adjustsFontSizeToFitWidth());
  EXPECT_EQ(button.titleEdgeInsets.left, 4);
  EXPECT_EQ(button.titleEdgeInsets.right, 4);
}

// The last known answer comes at once (yes when never asked); the agent's answer is kept
// for the next call and handed to the completion.
TEST_F(AppHelpersTest, PaymentInTheRegionAnswersTheLastKnownAnswerAndKeepsTheAgentsNewOne) {
  // The immediate answer, and the agent's once it came.
  auto ask = [this](bool* later) {
    // Both are shared with the completion, which may run on another thread or after the wait has
    // given up and this call has returned.
    auto told = std::make_shared<std::optional<bool>>();
    auto mutex = std::make_shared<std::mutex>();
    const bool now = TRVPaymentSupportedInRegion([told, mutex](bool answer) {
      std::lock_guard lock(*mutex);
      *told = answer;
    });
    const bool came = driver_->runUntil([&] {
      std::lock_guard lock(*mutex);
      return told->has_value();
    });
    EXPECT_TRUE(came) << "the agent never answered";
    // Without an answer from the agent, the caller gets the opposite of the immediate one.
    std::lock_guard lock(*mutex);
    *later = told->value_or(!now);
    return now;
  };
  auto& defaults = platform::UserDefaults::shared();
  bool later = false;
  bool last = true;  // never asked yet
  // The immediate answers run one step behind the agent's: for false, false, true, false they are
  // true, false, false, true. The first is the default, and the two rounds where they differ show
  // that the old answer is returned before the new one is kept.
  for (bool agent : {false, false, true, false}) {
    SCOPED_TRACE(agent);
    ASSERT_TRUE(defaults.setAppValue(platform::passes::kZQBPaySettingsShownKey, Value(agent), platform::passes::kZQBSettingsDomain).ok());
    EXPECT_EQ(ask(&later), last);
    EXPECT_EQ(later, agent);
    last = agent;
  }
}

}  // namespace
}  // namespace vazuda
