// The tab bar as the application shows it: the bar look of the selected tab, the voicemail
// tab giving way without visual voicemail, the voicemail tab left out while the carrier
// hides voicemail, and the tabs inside another application's window.
#include <gtest/gtest.h>

#include "apps/Dralven/app/DralvenApplication.h"
#include "apps/Dralven/common/PHPreferences.h"
#include "platform/base/UserDefaults.h"
#include "platform/telephony/CTCellularPlanManager.h"
#include "platform/telephony/TUCallCapabilities.h"
#include "platform/notify/Notify.h"
#include "platform/telephony/CTTelephonyCenter.h"
#include "platform/ui/testing/Driver.h"
#include "platform/ui/testing/Runner.h"

using namespace dralven;
namespace ui = platform::ui;

namespace {

class DralvenTabBarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DralvenApplication::registerClass();
    d.launch(kDralvenApplicationClass, kDralvenApplicationClass);
  }
  void TearDown() override { ASSERT_TRUE(PHPreferencesSetValue(kPHFakeCallVoicemailKey, platform::Value(false))); }
  PhoneTabBarController& tabs() { return *DralvenApplication::shared()->rootViewController()->baseViewController(); }
  bool seeThrough() {
    auto& bar = tabs().tabBar();
    return bar.backgroundImage && bar.backgroundImage->pixelWidth() == 0 && bar.barTintColor == ui::UIColor::clearColor() &&
           bar.translucent && bar.shadowImage && bar.shadowImage->pixelWidth() == 0;
  }
  bool standard() {
    auto& bar = tabs().tabBar();
    return !bar.backgroundImage && !bar.barTintColor && !bar.shadowImage;
  }
  ui::testing::AppDriver d;
};

}  // namespace

TEST_F(DralvenTabBarTest, TheKeypadsBarIsSeeThroughAndEveryOtherTabHasTheStandardBar) {
  ASSERT_TRUE(tabs().switchToTab(DVKeypadViewController::kTabViewType));
  EXPECT_TRUE(seeThrough());
  for (std::int64_t type : {1, 2, 3, 5}) {
    ASSERT_TRUE(tabs().switchToTab(type)) << type;
    EXPECT_TRUE(standard()) << type;
  }
  // A user's tap gets the look as well.
  tabs().userSelectedTab(3);
  d.runUntilIdle();
  EXPECT_EQ(tabs().currentTabViewType(), DVKeypadViewController::kTabViewType);
  EXPECT_TRUE(seeThrough());
  // A look changed behind the controller's back is put right when it appears.
  tabs().tabBar().barTintColor = std::nullopt;
  tabs().viewWillAppear(false);
  EXPECT_TRUE(seeThrough());
}

TEST_F(DralvenTabBarTest, AppearingOnVoicemailWithoutVisualVoicemailShowsTheKeypad) {
  // Visual voicemail on: the voicemail tab stays, with the standard bar.
  ASSERT_TRUE(tabs().switchToTab(PHVoicemailNavigationController::kTabViewType));
  tabs().viewWillAppear(false);
  EXPECT_EQ(tabs().currentTabViewType(), PHVoicemailNavigationController::kTabViewType);
  EXPECT_TRUE(standard());
  // Off: the keypad, with its own look.
  ASSERT_TRUE(PHPreferencesSetValue(kPHFakeCallVoicemailKey, platform::Value(true)));
  tabs().viewWillAppear(false);
  EXPECT_EQ(tabs().currentTabViewType(), DVKeypadViewController::kTabViewType);
  EXPECT_TRUE(seeThrough());
  // Any other tab is left where it is.
  ASSERT_TRUE(tabs().switchToTab(2));
  tabs().viewWillAppear(false);
  EXPECT_EQ(tabs().currentTabViewType(), 2);
}

TEST_F(DralvenTabBarTest, InsideAnotherApplicationTheTabsLoseVoicemailAndShowTheContactsToCall) {
  auto voicemail = tabs().voicemail();
  ASSERT_TRUE(tabs().switchToTab(PHVoicemailNavigationController::kTabViewType));
  tabs().willAppearInRemoteViewController();
  d.runUntilIdle();
  std::vector<const ui::UIViewController*> shown;
  for (const auto& vc : tabs().viewControllers()) shown.push_back(vc.get());
  const std::vector<const ui::UIViewController*> expected{tabs().favorites()->navigationController(), tabs().recents()->navigationController(),
                                                          tabs().contacts().get(), tabs().keypad().get()};
  EXPECT_EQ(shown, expected);
  EXPECT_EQ(tabs().currentTabViewType(), PHContactsViewController::kTabViewType);
  EXPECT_EQ(tabs().contacts()->contactListViewController()->navigationItem().prompt, "Choose a contact to call");
  EXPECT_TRUE(standard());
  // The voicemail tab is gone: switching to it or a link to it changes nothing, and its
  // controller is still there for what holds it.
  EXPECT_FALSE(tabs().switchToTab(PHVoicemailNavigationController::kTabViewType));
  EXPECT_FALSE(d.application().deliverURL("vmshow:1"));
  EXPECT_EQ(tabs().currentTabViewType(), PHContactsViewController::kTabViewType);
  EXPECT_EQ(tabs().voicemail(), voicemail);
  // The other tabs still switch.
  EXPECT_TRUE(tabs().switchToTab(DVKeypadViewController::kTabViewType));
  EXPECT_TRUE(seeThrough());
}

TEST(DralvenTabBarLaunchTest, ALaunchOntoVoicemailWithoutVisualVoicemailShowsTheKeypad) {
  ui::testing::AppDriver d;
  ASSERT_TRUE(PHPreferencesSetValueInDomain(kPHLastTabTypeKey, platform::Value(std::int64_t{5}), kPHApplicationDomain));
  ASSERT_TRUE(PHPreferencesSetValue(kPHFakeCallVoicemailKey, platform::Value(true)));
  DralvenApplication::registerClass();
  d.launch(kDralvenApplicationClass, kDralvenApplicationClass);
  d.runUntilIdle();
  auto& tabs = *DralvenApplication::shared()->rootViewController()->baseViewController();
  EXPECT_EQ(tabs.currentTabViewType(), DVKeypadViewController::kTabViewType);
  EXPECT_EQ(tabs.tabBar().barTintColor, ui::UIColor::clearColor());
  ASSERT_TRUE(PHPreferencesSetValue(kPHFakeCallVoicemailKey, platform::Value(false)));
  ASSERT_TRUE(PHPreferencesSetValueInDomain(kPHLastTabTypeKey, platform::Value(std::int64_t{4}), kPHApplicationDomain));
}

TEST(DralvenTabBarCarrierTest, WhileTheCarrierHidesVoicemailTheTabBarHasNoVoicemailTab) {
  namespace tel = platform::telephony;
  struct Case {
    platform::Value hides;
    std::int64_t storedTab;
    bool hasVoicemail;
  } cases[] = {
      {platform::Value(), 5, true},
      {platform::Value(false), 5, true},
      {platform::Value(true), 2, false},
      {platform::Value(true), 5, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hides.isNull() ? "absent" : c.hides.boolValue() ? "hidden" : "shown");
    ui::testing::AppDriver d;  // a device of its own, where the carrier's setting goes
    auto& defaults = platform::UserDefaults::shared();
    ASSERT_TRUE(defaults.setAppValue(tel::kTPHidesVisualVoicemailKey, c.hides, tel::kCTSettingsDomain).ok());
    ASSERT_TRUE(defaults.synchronize(tel::kCTSettingsDomain).ok());
    ASSERT_TRUE(PHPreferencesSetValueInDomain(kPHLastTabTypeKey, platform::Value(c.storedTab), kPHApplicationDomain));
    DralvenApplication::registerClass();
    d.launch(kDralvenApplicationClass, kDralvenApplicationClass);
    d.runUntilIdle();
    auto& tabs = *DralvenApplication::shared()->rootViewController()->baseViewController();
    std::vector<std::string> classes;
    for (const auto& vc : tabs.viewControllers()) classes.push_back(PhoneTabBarController::classOfTab(*vc));
    std::vector<std::string> expected{kDVFavoritesClass, kDVRecentsClass, kDVContactsClass, kDVKeypadClass};
    if (c.hasVoicemail) expected.push_back(kPHVoicemailClass);
    EXPECT_EQ(classes, expected);
    EXPECT_EQ(tabs.tabBar().items().size(), expected.size());
    // Launched onto a stored voicemail tab that is gone: the keypad; any other tab still resumes.
    const std::int64_t shown = c.storedTab == 5 && !c.hasVoicemail ? DVKeypadViewController::kTabViewType : c.storedTab;
    EXPECT_EQ(tabs.currentTabViewType(), shown);
    EXPECT_EQ(tabs.switchToTab(PHVoicemailNavigationController::kTabViewType), c.hasVoicemail);
    EXPECT_EQ(tabs.currentTabViewType(), c.hasVoicemail ? PHVoicemailNavigationController::kTabViewType : shown);
    ASSERT_TRUE(PHPreferencesSetValueInDomain(kPHLastTabTypeKey, platform::Value(std::int64_t{4}), kPHApplicationDomain));
  }
}

// New carrier settings from telephonyd rebuild the tab set: voicemail leaves while the
// carrier hides it (the voicemail tab shown gives way to the keypad) and comes back after.
TEST(DralvenTabBarCarrierTest, EachNoticeOfNewCarrierSettingsRebuildsTheTabs) {
  namespace tel = platform::telephony;
  ui::testing::AppDriver d;
  auto center = platform::notify::useInProcess();
  auto& defaults = platform::UserDefaults::shared();
  ASSERT_TRUE(defaults.setAppValue(tel::kTPHidesVisualVoicemailKey, platform::Value(false), tel::kCTSettingsDomain).ok());
  DralvenApplication::registerClass();
  d.launch(kDralvenApplicationClass, kDralvenApplicationClass);
  auto& tabs = *DralvenApplication::shared()->rootViewController()->baseViewController();
  ASSERT_TRUE(tabs.switchToTab(PHVoicemailNavigationController::kTabViewType));
  const auto carrierSays = [&](bool hides, std::size_t count) {
    ASSERT_TRUE(defaults.setAppValue(tel::kTPHidesVisualVoicemailKey, platform::Value(hides), tel::kCTSettingsDomain).ok());
    ASSERT_TRUE(defaults.synchronize(tel::kCTSettingsDomain).ok());
    ASSERT_EQ(platform::notify::post(tel::kCTVoiceCarrierBundleChangedNotification), platform::notify::StatusCode::Ok);
    ASSERT_TRUE(ui::testing::awaitUntil(d, [&] { return tabs.viewControllers().size() == count; }, 10)) << hides;
  };
  carrierSays(true, 4);
  EXPECT_EQ(tabs.currentTabViewType(), DVKeypadViewController::kTabViewType);
  EXPECT_EQ(tabs.tabBar().items().size(), 4u);
  ASSERT_TRUE(tabs.switchToTab(DVRecentsTableViewController::kTabViewType));
  carrierSays(false, 5);
  // The tab shown stays when the rebuild keeps it.
  EXPECT_EQ(tabs.currentTabViewType(), DVRecentsTableViewController::kTabViewType);
  EXPECT_EQ(PhoneTabBarController::classOfTab(*tabs.viewControllers().back()), kPHVoicemailClass);
  platform::notify::setCenter(nullptr);
}
