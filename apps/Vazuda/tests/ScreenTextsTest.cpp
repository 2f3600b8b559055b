// No screen shows a text key in place of its text: every key the app's code looks up
// has an English text in the table it is looked up in, and a walk over the screens a
// user meets (tabs, pairing pages, the wrist choice, the last set-up page, My Watch, the
// device screens and the unpair question) finds no label, button, bar or alert that
// still reads like a key.
#include <gtest/gtest.h>

#include "apps/Vazuda/tests/SetupAnswers.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>

#include "apps/Vazuda/devices/TRVPairingController.h"
#include "apps/Vazuda/pairing/TRVKivraCaptureViewController.h"
#include "apps/Vazuda/pairing/TRVPasskeyEntryViewController.h"
#include "apps/Vazuda/setup/TRVSyncedChoices.h"
#include "apps/Vazuda/shell/TRVAppHelpers.h"
#include "apps/Vazuda/support/MGBVazudaSupport.h"
#include "apps/Vazuda/tests/VazudaAppFixture.h"
#include "platform/ui/Views.h"

namespace vazuda {
namespace {

using namespace platform::ui;
namespace fs = std::filesystem;

// A key shown as it stands ("BACK", "PAIR_MANUALLY_%@"), a key inside a filled format
// ("PAIR_MANUALLY_Watch"), or a format place nobody filled.
bool looksLikeRawKey(const std::string& text) {
  static const std::regex whole("^[A-Z0-9_%@]{4,}$");
  static const std::regex keyWord("(^|[^A-Za-z0-9])[A-Z][A-Z0-9]*_");
  return std::regex_match(text, whole) || std::regex_search(text, keyWord) || text.find("%@") != std::string::npos;
}

TEST(RawKeyCheckTest, TellsKeysFromTexts) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"BACK", true},         {"PAIR_MANUALLY_%@", true},   {"PAIR_MANUALLY_ORVEK_WATCH_ALL_STRING", true},
      {"Pair PAIR_X", true},  {"Unpair %@?", true},         {"Pair Watch Manually", false},
      {"OK", false},          {"Wren 4F2A", false},         {"", false},
      {"Start Over?", false}, {"Disable Standalone [Internal-Only]", false},
  };
  for (const auto& [text, raw] : cases) EXPECT_EQ(looksLikeRawKey(text), raw) << '"' << text << '"';
}

// The key of every look-up with a literal key in the app's sources, with its table.
std::set<std::pair<std::string, std::string>> keysInSources() {
  // The table is a literal, a constant of the same file, or absent (the default table).
  static const std::regex lookup(R"re(TRVLocalizedString\(\s*"([^"]+)"(?:\s*,\s*(?:"([^"]+)"|([A-Za-z_][A-Za-z0-9_]*)))?)re");
  static const std::regex constant(R"re(\b(k[A-Za-z0-9_]*)\s*=\s*"([^"]+)")re");
  static const std::regex watchFormat(R"re(TRVWatchFormat\(\s*"([^"]+)")re");
  std::set<std::pair<std::string, std::string>> keys;
  for (const auto& entry : fs::recursive_directory_iterator(VAZUDA_SOURCE_DIR)) {
    const auto& path = entry.path();
    if (path.extension() != ".cpp" || path.string().find("/tests/") != std::string::npos) continue;
    std::ifstream in(path);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (text.find("TRVLocalizedString(") == std::string::npos && text.find("TRVWatchFormat(") == std::string::npos) continue;
    std::map<std::string, std::string> constants;
    for (std::sregex_iterator it(text.begin(), text.end(), constant), end; it != end; ++it) {
      constants.emplace((*it)[1].str(), (*it)[2].str());
    }
    for (std::sregex_iterator it(text.begin(), text.end(), lookup), end; it != end; ++it) {
      if ((*it)[3].matched) {
        // A table named by anything but a constant of this file cannot be told here.
        if (auto found = constants.find((*it)[3].str()); found != constants.end()) keys.emplace((*it)[1].str(), found->second);
        continue;
      }
      keys.emplace((*it)[1].str(), (*it)[2].matched ? (*it)[2].str() : "Localizable");
    }
    for (std::sregex_iterator it(text.begin(), text.end(), watchFormat), end; it != end; ++it) {
      keys.emplace((*it)[1].str(), "Localizable");
    }
  }
  return keys;
}

TEST(LocalizedStringsTest, EveryKeyTheAppLooksUpHasATextInItsTable) {
  auto keys = keysInSources();
  // A scan that found next to nothing has lost the sources, not proved them right.
  ASSERT_GE(keys.size(), 40u);
  // Keys chosen at run time, which no literal look-up names.
  for (const char* key : {"DIGIT_DASH", "EMPTY_DIGIT_DASH", "COMPACT_VARIANT_ACTIVE_DEVICE", "REGULAR_VARIANT_ACTIVE_DEVICE",
                          "ALUMINUM_ACTIVE_DEVICE", "STAINLESS_STEEL_ACTIVE_DEVICE", "GOLD_ACTIVE_DEVICE",
                          "CERAMIC_ACTIVE_DEVICE", "TITANIUM_ACTIVE_DEVICE"}) {
    keys.emplace(key, "Localizable");
  }
  for (const char* key : {"GENERIC_PAIRING_FAILURE_ALERT_BODY", "PIN_INCORRECT_PAIRING_FAILURE_ALERT_BODY"}) {
    keys.emplace(key, "Pairing");
  }
  for (const char* key : {"FEATURED_TAB_TITLE", "SEARCH_TAB_TITLE"}) keys.emplace(key, "TabBar");

  for (const auto& [key, table] : keys) {
    std::string text = TRVLocalizedString(key, table);
    // A format is shown filled, so its places are no fault here; a key left as it stands is.
    std::vector<std::string> parts;
    for (auto at = text.find("%@"); at != std::string::npos; at = text.find("%@", at + 2)) parts.emplace_back("Wren");
    text = TRVFormat(text, parts);
    EXPECT_FALSE(looksLikeRawKey(text)) << "\"" << key << "\" of table \"" << table << "\" shows \"" << text << "\"";
  }
}

TEST(LocalizedStringsTest, TheWatchsNameIsFilledIntoItsFormats) {
  EXPECT_EQ(TRVWatchFormat("PAIR_MANUALLY_%@"), "Pair Watch Manually");
  EXPECT_EQ(TRVWatchFormat("KIVRA_%@_%@", {"4F2A"}), "Watch 4F2A");
}

class ScreenTextsTest : public testing::VazudaCameraAppTest {
 protected:
  void settle() {
    driver_->runUntilIdle();
    driver_->finishTransitions();
  }

  static void collect(const UIView& view, std::vector<std::pair<std::string, std::string>>& out) {
    if (view.isHidden() || view.alpha() <= 0.01) return;
    const std::string text = view.visibleText();
    if (!text.empty()) {
      std::string where = view.className();
      if (!view.accessibilityIdentifier().empty()) where += " #" + view.accessibilityIdentifier();
      out.emplace_back(where, text);
    }
    for (const auto& sub : view.subviews()) collect(*sub, out);
  }

  // Fails, naming the screen, the view and the key, for every shown text that reads like
  // a key: every view of the window that shows, and every alert up. Each text is named
  // once, not again for the label inside its button.
  void expectNoRawKeys(const std::string& screen) {
    std::vector<std::pair<std::string, std::string>> texts;
    UIWindow* window = driver_->window();
    ASSERT_TRUE(window);
    // Lists make their rows and headers when laid out, as they are before they are drawn.
    window->layoutIfNeeded();
    collect(*window, texts);
    for (const auto& alert : driver_->alerts()) {
      if (alert.title) texts.emplace_back("alert title", *alert.title);
      if (alert.message) texts.emplace_back("alert message", *alert.message);
      for (const auto& action : alert.actions) texts.emplace_back("alert action", action.first);
    }
    EXPECT_FALSE(texts.empty()) << screen << " shows no text at all";
    std::set<std::string> named;
    for (const auto& [where, text] : texts) {
      if (!looksLikeRawKey(text) || !named.insert(text).second) continue;
      ADD_FAILURE() << screen << ": " << where << " shows the key \"" << text << "\"";
    }
  }

  platform::Uuid watch_ = platform::Uuid::random();
};

TEST_F(ScreenTextsTest, TheTabsAndTheGetStartedPage) {
  launch();
  expectNoRawKeys("get-started page");
  for (const char* tab : {"Face Gallery", "Featured", "Search", "My Watch"}) {
    ASSERT_TRUE(driver_->selectTab(tab));
    settle();
    expectNoRawKeys(std::string("tab ") + tab);
  }
}

TEST_F(ScreenTextsTest, ThePairingPagesUpToMyWatch) {
  launch();
  ASSERT_TRUE(driver_->tap("id:getStarted.start"));
  settle();
  ASSERT_TRUE(app_->setupController());
  auto page = app_->setupController()->pairingPage();
  ASSERT_TRUE(page);
  expectNoRawKeys("pairing start page");

  ASSERT_TRUE(driver_->tap("id:capture.trouble"));
  settle();
  ASSERT_TRUE(page->securePairingFlow());
  expectNoRawKeys("secure pairing list");
  ASSERT_TRUE(driver_->tap("text:" + TRVLocalizedString("CANCEL")));
  settle();

  auto passkey = std::make_shared<TRVSecurePairingPasskeyEntryViewController>(nullptr);
  app_->setupController()->navigationController()->pushViewController(passkey, false);
  settle();
  expectNoRawKeys("passkey page");
  passkey->passkeyField()->insertText("012");
  expectNoRawKeys("passkey page, half typed");
  app_->setupController()->navigationController()->popViewControllerAnimated(false);
  settle();

  page->receivedData(MGBVazudaMagicCodeJoin({"1", "2", "", "00a1b2c3", "3", "44", "4.2"}));
  settle();
  ASSERT_TRUE(page->pairingStarted());

  record(watch_, "Wren 4F2A", true);
  settle();
  // The wrist choice's back item asks before the flow starts again.
  ASSERT_TRUE(driver_->tap("text:" + TRVLocalizedString("BACK")));
  settle();
  ASSERT_EQ(driver_->alerts().size(), 1u);
  expectNoRawKeys("start-over question");
  ASSERT_TRUE(driver_->pickAlertAction(TRVLocalizedString("CANCEL_RESET_GUIDREL_ACTION")));
  settle();
  auto wrist = page->wristSelectionView();
  ASSERT_TRUE(wrist);
  ASSERT_EQ(wrist->mode(), TRVKivraSetupModeRestoreChoice);
  expectNoRawKeys("wrist choice, restore");
  for (unsigned mode : {TRVKivraSetupModeIndeterminate, TRVKivraSetupModeUpdate, TRVKivraSetupModeRestoreChoice}) {
    wrist->setMode(mode, false);
    expectNoRawKeys("wrist choice, " + TRVKivraSetupModeName(mode));
  }
  ASSERT_TRUE(driver_->tap("id:wristChoice.setUpAsNew"));
  expectNoRawKeys("wrist choice, which wrist");
  ASSERT_TRUE(driver_->tap("id:wristChoice.left"));
  settle();
  // The choice goes to the watch as a keyed sync of its pairing's domain.
  ASSERT_TRUE(driver_->runUntil(
      [&] {
        for (const auto& sync : syncedPreferences_->syncs()) {
          if (sync.pairingID == watch_.string() && sync.domain == kTRVWatchDomain &&
              sync.values.get(kTRVWornOnRightArmKey) == platform::Value(false)) {
            return true;
          }
        }
        return false;
      },
      30));
  // The exchange lasts past its grace period: the wait page.
  driver_->advance(5.5);
  settle();
  ASSERT_TRUE(driver_->find("id:setup.wait.label")) << driver_->dumpTree();
  expectNoRawKeys("wait page of the property exchange");
  setCompatibilityState(watch_, 3);
  settle();
  ASSERT_TRUE(vazuda::testing::answerSetupQuestions(*driver_)) << driver_->dumpTree();
  settle();
  expectNoRawKeys("last set-up page, syncing");
  ASSERT_TRUE(driver_->runUntil([&] { return driver_->find("id:setup.finished") != nullptr; })) << driver_->dumpTree();
  expectNoRawKeys("last set-up page");
  ASSERT_TRUE(driver_->tap("id:setup.continue"));
  settle();
  ASSERT_FALSE(app_->isInSetupFlow());
  expectNoRawKeys("My Watch with a watch");
}

TEST_F(ScreenTextsTest, TheDeviceScreensAndTheUnpairQuestion) {
  launchWithActiveWatch(watch_, "Kestrel");
  ASSERT_FALSE(HasFatalFailure());
  expectNoRawKeys("My Watch with a watch");
  ASSERT_TRUE(app_->applicationOpenURL(*app_, "vazuda:root=ActiveWatch", {}));
  settle();
  expectNoRawKeys("paired-device list");
  ASSERT_TRUE(driver_->tap("id:info.Kestrel"));
  settle();
  ASSERT_TRUE(dynamic_cast<TRVPairingController*>(app_->settingsController()->topViewController()));
  expectNoRawKeys("device screen");
  ASSERT_TRUE(driver_->pickRow(TRVLocalizedString("UNPAIR", "Pairing")));
  settle();
  ASSERT_EQ(driver_->alerts().size(), 1u);
  expectNoRawKeys("unpair question");
  ASSERT_TRUE(driver_->pickAlertAction(TRVLocalizedString("CANCEL", "Pairing")));
  settle();
}

}  // namespace
}  // namespace vazuda
