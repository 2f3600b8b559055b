// No screen shows a text key in place of its text: every key the app's code looks up
// has an English text in the table it is looked up in, and a walk over the screens a
// user meets (tabs, pairing pages, the wrist choice, the last set-up page, My Watch, the
// device screens and the unpair question) finds no label, button, bar or alert that
// still reads like a key.
#include <gtest/gtest.h>

#include "apps/Vazuda/tests/SetupAnswers.h"
#include "apps/Vazuda/tests/ScreenTexts.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>

#include "apps/Vazuda/devices/TRVPairingController.h"
#include "apps/Vazuda/pairing/TRVKivraCaptureViewController.h"
#include "apps/Vazuda/pairing/TRVPasskeyEntryViewController.h"
#include "apps/Vazuda/setup/TRVGuidrelFlowTable.h"
#include "apps/Vazuda/registry/TRVSyncedChoices.h"
#include "apps/Vazuda/common/TRVAppHelpers.h"
#include "apps/Vazuda/support/MGBVazudaSupport.h"
#include "apps/Vazuda/tests/VazudaAppFixture.h"
#include "platform/ui/Views.h"

namespace vazuda {
namespace {

using namespace platform::ui;
namespace fs = std::filesystem;

using testing::looksLikeRawKey;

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
  static const std::regex wrapper(
      R"re(std::string\s+([a-z][A-Za-z0-9_]*)\(const std::string& key\)\s*\{\s*return TRVLocalizedString\(key,\s*(?:"([^"]+)"|([A-Za-z_][A-Za-z0-9_]*))\);)re");
  std::set<std::pair<std::string, std::string>> keys;
  for (const auto& entry : fs::recursive_directory_iterator(VAZUDA_SOURCE_DIR)) {
    const auto& path = entry.path();
    if ((path.extension() != ".cpp" && path.extension() != ".h") || path.string().find("/tests/") != std::string::npos) continue;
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
    // A file's own one-line wrapper of a table (`health("HEALTH_TITLE")`): its calls are
    // look-ups in that table as much as the literal ones.
    for (std::sregex_iterator it(text.begin(), text.end(), wrapper), end; it != end; ++it) {
      std::string table = (*it)[2].matched ? (*it)[2].str() : (*it)[3].str();
      if (!(*it)[2].matched) {
        auto found = constants.find(table);
        if (found == constants.end()) continue;
        table = found->second;
      }
      const std::regex call("\\b" + (*it)[1].str() + R"re(\(\s*"([^"]+)")re");
      for (std::sregex_iterator c(text.begin(), text.end(), call), cend; c != cend; ++c) keys.emplace((*c)[1].str(), table);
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
  for (const char* key : {"ACTIVITY_LEVEL_LIGHTLY", "ACTIVITY_LEVEL_MODERATELY", "ACTIVITY_LEVEL_HIGHLY",
                          "HEALTH_PROFILE_NOT_SAVED", "MOVE_GOAL_NOT_SAVED"}) {
    keys.emplace(key, "HealthLocalizable");
  }
  // Keys picked by the page's state or made of parts.
  for (const char* key : {"UNLOCK_OPTION_TEXT", "UNLOCK_OPTION_MANDATORY_TEXT", "UNLOCK_MANDATORY_TEXT", "VOCCA_DETAIL",
                          "WHAT_IS_VOCCA", "VOCCA_FYI_NOT_SUPPORTED_TITLE", "VOCCA_FYI_NOT_SUPPORTED_BODY",
                          "UNIFIED_FYI_DETAIL-v4_WIFI", "UNIFIED_FYI_DETAIL_DICTATION_ONLY-v4_WIFI",
                          "UNIFIED_FYI_DETAIL-v4_WIFI-VD", "UNIFIED_FYI_DETAIL_DICTATION_ONLY-v4_WIFI-VD"}) {
    keys.emplace(key, "Localizable");
  }
  for (const char* key : {"TESSALY_TITLE", "TESSALY_TITLE_COMPLETE"}) keys.emplace(key, "Tessaly");
  for (const char* key : {"KORVANE_INSTALL", "KORVANE_UPDATE", "KORVANE_CONTINUE"}) keys.emplace(key, "ArdellaLocalizable-korvane");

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

  // Fails, naming the screen, the view and the key, for every shown text that reads like
  // a key: every view of the window that shows, and every alert up. Each text is named
  // once, not again for the label inside its button.
  // Fails for a label or button that shows nothing where its page means one: a button
  // with neither title nor picture, a page title left empty.
  static void collectBlank(const UIView& view, const std::string& screen, std::vector<std::string>& out) {
    if (view.isHidden() || view.alpha() <= 0.01) return;
    if (const auto* button = dynamic_cast<const UIButton*>(&view)) {
      if (button->currentTitle().empty() && !button->imageForState(UIControlStateNormal) &&
          !button->backgroundImageForState(UIControlStateNormal) && view.bounds().size.width > 1) {
        out.push_back(screen + ": button " + view.className() + " #" + view.accessibilityIdentifier() + " shows no title");
      }
      return;
    }
    for (const auto& sub : view.subviews()) collectBlank(*sub, screen, out);
  }

  // A page's screen, as the set-up engine shows it.
  static std::shared_ptr<UIViewController> pageController(const std::shared_ptr<platform::settings::BPSGuidrelController>& page) {
    if (auto controller = std::dynamic_pointer_cast<UIViewController>(page)) return controller;
    return page ? page->viewController() : nullptr;
  }

  void expectNoRawKeys(const std::string& screen) {
    ASSERT_TRUE(driver_->window());
    EXPECT_FALSE(testing::shownTexts(*driver_).empty()) << screen << " shows no text at all";
    for (const auto& line : testing::rawKeysShown(*driver_)) ADD_FAILURE() << screen << ": " << line;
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

  auto passkey = std::make_shared<TRVSecurePairingPasskeyEntryViewController>(nullptr, app_->services());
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

// Every page the flow table names (and the pages they hand over to), shown as the set-up
// shows it, reads as text: a page that the road of one run skips is the road of another.
TEST_F(ScreenTextsTest, EveryPageOfTheSetUpFlowTable) {
  launchAndStartPairing();
  ASSERT_FALSE(HasFatalFailure());
  record(watch_, "Wren 4F2A", true);
  settle();
  auto navigation = app_->setupController()->navigationController();
  ASSERT_TRUE(navigation);
  std::set<std::string> names = {"TRVHealthStatsViewController", "TRVHealthGoalViewController",
                                 "TRVPasscodeCreateViewController", "TRVPasscodeCreateComplexViewController"};
  for (const auto& [current, next] : TRVGuidrelFlowMappingBuild()) {
    names.insert(current);
    names.insert(next);
  }
  std::size_t shown = 0;
  for (const auto& name : names) {
    auto controller = pageController(TRVGuidrelMakePage(name));
    // The pairing's own pages are the camera's and the wrist choice's, walked above.
    if (!controller || name == "TRVKivraCaptureViewController") continue;
    navigation->pushViewController(controller, false);
    settle();
    expectNoRawKeys("set-up page " + name);
    std::vector<std::string> blank;
    collectBlank(*controller->view(), name, blank);
    for (const auto& line : blank) ADD_FAILURE() << line;
    for (const auto& alert : driver_->alerts()) {
      (void)alert;
      driver_->pickAlertAction("Cancel");
    }
    navigation->popViewControllerAnimated(false);
    settle();
    ++shown;
  }
  // A table that made next to no page has lost its classes, not proved them right.
  EXPECT_GE(shown, 20u);
}

// The opt-in pages ask once more before they turn a feature on: the question is a sentence.
TEST_F(ScreenTextsTest, TheOptinConfirmations) {
  launchAndStartPairing();
  ASSERT_FALSE(HasFatalFailure());
  auto navigation = app_->setupController()->navigationController();
  // (The voice assistant's page only informs here: it does not speak the test's language.)
  for (const char* name : {"TRVLocationOptinViewController", "TRVDictationOptinViewController",
                           "TRVDiagnosticsOptinViewController", "TRVSKWPOptinViewController"}) {
    auto controller = pageController(TRVGuidrelMakePage(name));
    ASSERT_TRUE(controller) << name;
    navigation->pushViewController(controller, false);
    settle();
    ASSERT_TRUE(driver_->tap("id:suggested")) << name << driver_->dumpTree();
    settle();
    ASSERT_EQ(driver_->alerts().size(), 1u) << name;
    expectNoRawKeys(std::string("confirmation of ") + name);
    ASSERT_TRUE(driver_->pickAlertAction("Cancel"));
    navigation->popViewControllerAnimated(false);
    settle();
  }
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
