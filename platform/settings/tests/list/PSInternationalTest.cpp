/*
 * Tests the language and region pages together with the selectors that store their choices. The
 * fixture stores a list of preferred languages, and the tests then tap rows or call a selector and
 * read back the stored languages or the locale identifier. A tapped language stays pending until
 * commit, while a tapped region is stored at once. The last test counts posted notifications to
 * tell stored changes from refused ones.
 */
#include "platform/settings/list/PSInternationalControllers.h"

#include <gtest/gtest.h>

#include "platform/base/UserDefaults.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/bundle/Localization.h"
#include "platform/notify/InProcessCenter.h"
#include "platform/ui/Application.h"

namespace platform::settings {
namespace {

// Starts at 1 because index 0 holds the group. An array with nothing but the group, or an empty
// one, gives an empty result.
std::vector<std::string> ids(const PSSpecifierArray& rows) {
  std::vector<std::string> out;
  for (std::size_t i = 1; i < rows.size(); ++i) out.push_back(rows[i]->identifier());
  return out;
}

class InternationalTest : public ::testing::Test {
 protected:
  // root_ is a member and so exists before this runs. French comes first, which is why later tests
  // expect French names and a locale beginning with "fr".
  void SetUp() override {
    ASSERT_TRUE(UserDefaults::shared().setAppValue(bundle::kLanguagesKey, Array{"fr", "xx", "en"},
                                                   bundle::kGlobalPreferencesDomain));
    window_ = std::make_shared<ui::UIWindow>(ui::CGRect{0, 0, 375, 812});
  }
  void TearDown() override { ui::UIViewAnimator::shared().reset(); }
  void show(std::shared_ptr<ui::UIViewController> page) {
    navigation_ = std::make_shared<ui::UINavigationController>(std::move(page));
    window_->setRootViewController(navigation_);
    window_->makeKeyAndVisible();
    window_->layoutIfNeeded();
  }
  // Scrolls the row into view and lays out again before tapping, as the region list is far longer
  // than the window. The id must exist, because both lookups are dereferenced unchecked.
  bool tap(PSListController& list, std::string_view id) {
    list.table()->layoutIfNeeded();
    auto path = list.indexPathForSpecifier(*list.specifierForID(id));
    list.table()->scrollToRowAtIndexPath(*path, ui::UITableViewScrollPosition::Middle, false);
    list.table()->layoutIfNeeded();
    return list.table()->userTappedRow(*path);
  }

  // Declared first so that it is destroyed last, after the window and the pages.
  platform::testing::TemporaryDeviceRoot root_;
  std::shared_ptr<ui::UIWindow> window_;
  std::shared_ptr<ui::UINavigationController> navigation_;
};

TEST_F(InternationalTest, LanguagesPreferredFirstThenByNameAndAChoiceWaitsForCommit) {
  PSLanguageSelector selector;
  // "de" is given twice and must still produce one row.
  selector.setSystemLanguages({"de", "en", "fr", "es", "de"});
  auto list = std::make_shared<PSInternationalLanguageController>(selector);
  show(list);
  // "xx" is preferred but not offered; the rest by their own names: Deutsch, español.
  EXPECT_EQ(ids(list->specifiers()), (std::vector<std::string>{"fr", "en", "de", "es"}));
  EXPECT_EQ(list->specifierForID("fr")->name(), "français");
  EXPECT_EQ(PSCheckedRadioItem(list->specifiers(), *list->specifiers()[0]), list->specifierForID("fr"));

  EXPECT_TRUE(tap(*list, "de"));
  EXPECT_EQ(list->pendingLanguage(), "de");
  EXPECT_EQ(bundle::preferredLanguages().front(), "fr");  // not before commit
  ASSERT_TRUE(list->commit());
  // The choice moves to the front and the old entries keep their order behind it, even "xx", which
  // is not on offer.
  EXPECT_EQ(bundle::preferredLanguages(), (std::vector<std::string>{"de", "fr", "xx", "en"}));
  EXPECT_FALSE(list->pendingLanguage());

  EXPECT_FALSE(selector.setLanguage("tlh"));  // not offered
  EXPECT_EQ(bundle::preferredLanguages().front(), "de");
}

TEST_F(InternationalTest, RegionsByNameAndAChoiceKeepsTheLanguage) {
  PSLocaleSelector selector;
  // The language part comes from the first preferred language. No region has been stored yet, and
  // the result then has US.
  EXPECT_EQ(selector.currentLocaleIdentifier(), "fr_US");
  auto list = std::make_shared<PSLocaleController>(selector);
  show(list);
  const PSSpecifierArray& rows = list->specifiers();
  ASSERT_GT(rows.size(), 200u);
  // Starts at 2 because rows[0] is the group, so the first pair compared is rows 1 and 2. Folding
  // keeps upper and lower case from affecting the order.
  for (std::size_t i = 2; i < rows.size(); ++i) {
    EXPECT_LE(bundle::foldCase(rows[i - 1]->name()), bundle::foldCase(rows[i]->name())) << i;
  }
  EXPECT_EQ(list->specifierForID("DE")->name(), "Allemagne");  // in the device's language
  EXPECT_EQ(PSCheckedRadioItem(rows, *rows[0]), list->specifierForID("US"));

  EXPECT_TRUE(tap(*list, "CA"));
  EXPECT_EQ(selector.currentLocaleIdentifier(), "fr_CA");
  EXPECT_EQ(selector.currentRegionCode(), "CA");

  // Empty, unknown, lower-case, path-like and too short codes are all refused, and the check after
  // the loop shows that CA survived them.
  for (const char* bad : {"", "ZZZ", "ca", "../x", "C"}) EXPECT_FALSE(selector.setLocaleFromRegionCode(bad)) << bad;
  EXPECT_EQ(selector.currentLocaleIdentifier(), "fr_CA");
}

// Readers of the locale settings (the registry's property monitor) hear of each stored
// change, and of nothing that was refused.
TEST_F(InternationalTest, EachStoredChangeIsAnnouncedAndARefusedOneIsNot) {
  // Installed ahead of the first change, because the lambda below reads its counts.
  auto center = notify::useInProcess();
  auto posts = [&] { return center->postCount(bundle::kCurrentLocaleDidChangeNotification); };
  PSLanguageSelector languages;
  languages.setSystemLanguages({"en", "fr", "de"});
  PSLocaleSelector locales;
  struct Step {
    const char* what;
    std::function<Status()> change;
    bool stored;
  };
  const std::vector<Step> steps = {
      {"offered language", [&] { return languages.setLanguage("de"); }, true},
      {"language not offered", [&] { return languages.setLanguage("tlh"); }, false},
      {"known region", [&] { return locales.setLocaleFromRegionCode("CA"); }, true},
      {"unknown region", [&] { return locales.setLocaleFromRegionCode("ZZZ"); }, false},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    // Taken anew for every step, so the comparison measures that step alone: one more post when it
    // stored something, none when it was refused.
    const auto before = posts();
    EXPECT_EQ(static_cast<bool>(step.change()), step.stored);
    EXPECT_EQ(posts(), before + (step.stored ? 1u : 0u));
  }
  // "de" comes from the first step and "CA" from the third, so the refused steps changed neither
  // part.
  EXPECT_EQ(locales.currentLocaleIdentifier(), "de_CA");
  // Takes the test's centre out again so that later tests do not post to it.
  notify::setCenter(nullptr);
}

}  // namespace
}  // namespace platform::settings
