// What the user sees when an install fails: notices worded from the daemon's strings
// table (the key itself when the table lacks it), and on internal builds a bug-report
// prompt that opens the tracker only when the user asks for it.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "daemons/app-install/Shared/BXLNotices.h"
#include "platform/alerts/SystemAlert.h"
#include "platform/appcatalog/LSApplicationWorkspace.h"
#include "platform/base/Files.h"
#include "platform/base/UserDefaults.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/bundle/Localization.h"

namespace braxil {
namespace {

using platform::alerts::alertsOnScreen;

void setting(const char* domain, const char* key, platform::Value value) {
  auto& defaults = platform::UserDefaults::shared();
  (void)defaults.setAppValue(key, std::move(value), domain);
  (void)defaults.synchronize(domain);
}

// Waits for the notices the daemon's own queue shows; a plain condition, not a timer.
bool waitFor(const std::function<bool()>& condition) {
  for (int i = 0; i < 1000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

void writeFile(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

TEST(NoticesTest, NoticesAreWordedFromTheStringsTableAndFallBackToTheirKeys) {
  platform::testing::TemporaryDeviceRoot root{"braxil-notices"};
  // No strings bundle on the phone: the table this build ships words the notice, and a
  // key no table has stands for itself.
  BXLShowInstallationUnavailableAlert();
  ASSERT_TRUE(waitFor([] { return alertsOnScreen().size() == 1; }));
  EXPECT_EQ(alertsOnScreen()[0][0], "Installation Unavailable");
  EXPECT_EQ(alertsOnScreen()[0][1], "Apps cannot be installed on your watch right now. Try again later.");
  EXPECT_EQ(BXLLocalizedString("BXLErrorNoSuchNotice"), "BXLErrorNoSuchNotice");

  auto bundle = platform::files::devicePath(kBXLStringsBundlePath);
  writeFile(bundle / "Info.plist",
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
            "<key>CFBundleIdentifier</key><string>com.orvek.BraxilServices</string></dict></plist>\n");
  writeFile(bundle / "en.lproj/Localizable.strings",
            "\"BXLErrorUntrustedAppTitle\" = \"%@ is not trusted\";\n"
            "\"BXLErrorUntrustedAppMessage\" = \"%@ cannot be installed until %@ is trusted. 100%% sure.\";\n");
  BXLShowUntrustedAppAlert("Tallyo");
  ASSERT_TRUE(waitFor([] { return alertsOnScreen().size() == 2; }));
  bool found = false;
  for (const auto& lines : alertsOnScreen()) {
    if (lines[0] != "Tallyo is not trusted") continue;
    found = true;
    EXPECT_EQ(lines[1], "Tallyo cannot be installed until Tallyo is trusted. 100% sure.");
    EXPECT_EQ(lines[2], "OK");
  }
  EXPECT_TRUE(found);
}

// Every notice has its own wording in the shipped table, and each takes the app's name
// where its format asks for it.
TEST(NoticesTest, EveryNoticeIsWordedByTheShippedTableWithTheAppsName) {
  struct Case {
    void (*show)(const std::string&);
    const char* titleKey;
    const char* messageKey;
    std::size_t namesInMessage;
  };
  const Case cases[] = {
      {BXLShowUntrustedAppAlert, "BXLErrorUntrustedAppTitle", "BXLErrorUntrustedAppMessage", 2},
      {BXLShowCannotDownloadAlert, "BXLErrorCannotDownloadTitle", "BXLErrorCannotDownloadMessage", 1},
      {BXLShowNotCompatibleAlert, "BXLErrorApplicationNotCompatibleTitle", "BXLErrorApplicationNotCompatibleMessage", 1},
      {BXLShowBlockedAppAlert, "BXLErrorApplicationBlacklistedTitle", "BXLErrorApplicationBlacklistedMessage", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.titleKey);
    platform::testing::TemporaryDeviceRoot root{"braxil-notice-words"};
    c.show("Quomble");
    ASSERT_TRUE(waitFor([] { return alertsOnScreen().size() == 1; }));
    auto lines = alertsOnScreen()[0];
    EXPECT_NE(lines[0], c.titleKey);
    EXPECT_NE(lines[0].find("Quomble"), std::string::npos) << lines[0];
    EXPECT_EQ(lines[0].find("%@"), std::string::npos) << lines[0];
    std::size_t names = 0;
    for (auto at = lines[1].find("Quomble"); at != std::string::npos; at = lines[1].find("Quomble", at + 1)) ++names;
    EXPECT_EQ(names, c.namesInMessage) << lines[1];
    EXPECT_EQ(lines[1].find("%@"), std::string::npos) << lines[1];
    EXPECT_NE(BXLLocalizedString(c.messageKey), c.messageKey);
  }
}

// The user's first language picks the table; a key that table lacks comes from English,
// then from the best table for the user's other languages.
TEST(NoticesTest, TheUsersFirstLanguagePicksTheTableAndMissingKeysFallBack) {
  platform::testing::TemporaryDeviceRoot root{"braxil-notice-languages"};
  auto bundle = platform::files::devicePath(kBXLStringsBundlePath);
  writeFile(bundle / "Info.plist",
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
            "<key>CFBundleIdentifier</key><string>com.orvek.BraxilServices</string></dict></plist>\n");
  writeFile(bundle / "en.lproj/Localizable.strings", "\"Alpha\" = \"alpha-en\";\n\"Beta\" = \"beta-en\";\n\"Gamma\" = \"gamma-en\";\n");
  writeFile(bundle / "fr.lproj/Localizable.strings", "\"Alpha\" = \"alpha-fr\";\n\"Beta\" = \"beta-fr\";\n");
  writeFile(bundle / "de.lproj/Localizable.strings", "\"Alpha\" = \"alpha-de\";\n");
  setting(platform::bundle::kGlobalPreferencesDomain, platform::bundle::kLanguagesKey,
          platform::Value(platform::Array{platform::Value("de-AT"), platform::Value("fr")}));
  EXPECT_EQ(BXLLocalizedString("Alpha"), "alpha-de");
  EXPECT_EQ(BXLLocalizedString("Gamma"), "gamma-en");
  // A first language the bundle does not speak gives English, and a key English lacks
  // comes from the best table for the user's other languages.
  setting(platform::bundle::kGlobalPreferencesDomain, platform::bundle::kLanguagesKey,
          platform::Value(platform::Array{platform::Value("pt-BR"), platform::Value("fr-CA")}));
  EXPECT_EQ(BXLLocalizedString("Alpha"), "alpha-en");
  writeFile(bundle / "fr.lproj/Localizable.strings", "\"Delta\" = \"delta-fr\";\n");
  EXPECT_EQ(BXLLocalizedString("Delta"), "delta-fr");
  // A key the phone's copy lacks is still worded by the shipped table.
  EXPECT_EQ(BXLLocalizedString("BXLErrorInstallationUnavailableTitle"), "Installation Unavailable");
}

TEST(NoticesTest, TheBugReportURLKeepsEveryValueInsideItsOwnQueryItem) {
  platform::testing::TemporaryDeviceRoot root{"braxil-bug-url"};
  EXPECT_EQ(BXLBugReportURL("", ""),
            "tap-to-trakle://new?ComponentName=Braxil&ComponentVersion=all&ComponentID=583104&Classification=Serious%20Bug"
            "&Reproducibility=I%20Didn%27t%20Try&AutoDiagnostics=phone%2Cwatch");
  setting(kBXLSettingsDomain, kBXLBugComponentIDKey, platform::Value("777"));
  std::string url = BXLBugReportURL("a+b&Title=forged", "line one\nC=1#x");
  EXPECT_NE(url.find("ComponentID=777&"), std::string::npos) << url;
  EXPECT_TRUE(url.ends_with("&Title=a%2Bb%26Title%3Dforged&Description=line%20one%0AC%3D1%23x")) << url;
}

TEST(NoticesTest, ThePromptOpensTheTrackerOnlyWhenTheUserAsksToFileABug) {
  auto& workspace = platform::appcatalog::LSApplicationWorkspace::defaultWorkspace();
  {
    platform::testing::TemporaryDeviceRoot root{"braxil-prompt-unanswered"};
    workspace.clearRequestedURLs();
    BXLPromptForBugReport("Title", "Message", "Report", "Details");
    ASSERT_TRUE(waitFor([] { return alertsOnScreen().size() == 1; }));
    EXPECT_EQ(alertsOnScreen()[0], (std::vector<std::string>{"Title", "Message", "File A Bug", "No Thanks"}));
    EXPECT_TRUE(workspace.requestedURLs().empty());
  }
  platform::testing::TemporaryDeviceRoot root{"braxil-prompt-answered"};
  workspace.clearRequestedURLs();
  setting(platform::alerts::kAlertSettingsDomain, "ScriptedAnswer", platform::Value("default"));
  BXLPromptForBugReport("Title", "Message", "Report", "Details");
  ASSERT_TRUE(waitFor([&] { return !workspace.requestedURLs().empty(); }));
  EXPECT_EQ(workspace.requestedURLs(), std::vector<std::string>{BXLBugReportURL("Report", "Details")});
}

}  // namespace
}  // namespace braxil
