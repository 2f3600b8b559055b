// The launch chain after the tabs, as the user meets it: the splash screen of what this
// version brings, then the emergency contact consolidation with its learn-more screen.
// Viduva is driven by the runner's driver with health-service in process and no bus.
#include <gtest/gtest.h>

#include <cmath>

#include "apps/Viduva/app/QMAppDelegate.h"
#include "apps/Viduva/app/QMGuidrelFlow.h"
#include "apps/Viduva/app/QMLaunchPrompts.h"
#include "apps/Viduva/tests/QMAppFixture.h"
#include "platform/base/UserDefaults.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/bundle/Localization.h"
#include "platform/healthui/SMBehavior.h"
#include "platform/healthui/SMMedicalIDViewController.h"
#include "platform/healthui/SMSimpleDataEntry.h"
#include "platform/healthui/SMSplashScreenViewController.h"
#include "platform/policy/MCProfileConnection.h"
#include "platform/sos/SOSService.h"
#include "platform/ui/UITextField.h"
#include "platform/ui/testing/Driver.h"

using namespace platform;
using namespace viduva;
namespace ui = platform::ui;
namespace health = platform::health;

namespace {

// Fixture for the tests that need a running app. A test that uses presented() must first put the
// launched delegate into app_, because presented() goes through it without a null check. Tests
// that don't need presented() keep the delegate in a local instead.
class LaunchPromptsTest : public QMAppInProcessTest {
 protected:
  // Writes one key of the behaviour domain. The ASSERT inside ends just this helper: a failed
  // write marks the test as failed, but the caller runs on with the old setting.
  static void behaviour(const char* key, Value v) {
    ASSERT_TRUE(UserDefaults::shared().setAppValue(key, std::move(v), healthui::kSMBehaviorDomain).ok());
  }
  // A phone with SOS, one legacy SOS contact and no permission yet: the consolidation asks.
  static void legacyContact() {
    // The lambda returns nothing, so ASSERT_TRUE can be used in it. As in behaviour(), a failure
    // leaves the lambda and not the test.
    auto set = [](const char* key, Value v) {
      ASSERT_TRUE(UserDefaults::shared().setAppValue(key, std::move(v), sos::kSOSSettingsDomain).ok());
    };
    set("LibraryPresent", Value(true));
    set("AllowedToMessageSOSContacts", Value(false));
    set("LegacyContacts", Value(Array{Value(Dictionary{{"name", Value("Ilse Varrow")}, {"phone", Value("+41 79 555 04 04")}})}));
  }
  // Gives a raw pointer, null when nothing is presented. The local shared_ptr is gone on return,
  // so the pointer is good only while the presenting side still holds the controller; fetch it
  // again after each dismissal instead of keeping it.
  ui::UIViewController* presented() {
    auto p = app_->tabBarController()->presentedViewController();
    return p.get();
  }
  std::shared_ptr<QMAppDelegate> app_;
};

// Follows one chain of prompts: splash, alert, learn-more page, the same alert again, and at last
// the answer. The permission is checked in the middle and at the end, so that reading the
// explanation is told apart from agreeing.
TEST_F(LaunchPromptsTest, TheSplashScreenComesOnceThenTheConsolidationWhoseLearnMoreLeadsBackToItsAlert) {
  ui::testing::AppDriver driver;
  behaviour("SplashScreenVersion", Value(std::int64_t{1}));
  legacyContact();
  // Both settings are written before the launch, so the prompts that follow it find them in place.
  app_ = launch(driver);
  ASSERT_TRUE(app_);
  driver.finishTransitions();
  // The cast gives null both when nothing is presented and when something else is, so the one
  // assert below covers both. The size is asserted before the item at index 1 is read.
  auto* splash = dynamic_cast<QMSplashScreenViewController*>(presented());
  ASSERT_TRUE(splash);
  ASSERT_EQ(splash->items().size(), 3u);
  EXPECT_EQ(splash->items()[1].iconName, "splash_screen_ostrel");
  EXPECT_TRUE(driver.find("What's New in Health"));
  EXPECT_TRUE(driver.alerts().empty());  // the consolidation waits for Continue
  // Seen once it showed: a process ended here would not show it again.
  EXPECT_FALSE(QMSplashScreenViewController::isSplashScreenDueAtVersion(1));

  ASSERT_TRUE(driver.tap("id:splash-continue"));
  // The alert may come some turns after the tap. Each poll finishes the transitions first, so a
  // presentation that starts during the wait is carried through before the condition is read.
  ASSERT_TRUE(driver.runUntil([&] {
    driver.finishTransitions();
    return app_->isPresentingConsolidationAlert();
  }, 30));
  ASSERT_TRUE(driver.pickAlertAction("Learn More"));
  ASSERT_TRUE(driver.runUntil([&] {
    driver.finishTransitions();
    return driver.find("id:consolidation-learn-more") != nullptr;
  }, 30));
  // Learn More takes the alert away without answering it: the permission is still the false that
  // legacyContact() wrote.
  EXPECT_FALSE(app_->isPresentingConsolidationAlert());
  EXPECT_FALSE(sos::SOSUtilities::isAllowedToMessageSOSContacts());
  auto* nav = dynamic_cast<ui::UINavigationController*>(presented());
  ASSERT_TRUE(nav);
  auto* more = dynamic_cast<QMContactConsolidationLearnMoreViewController*>(nav->topViewController());
  ASSERT_TRUE(more);
  EXPECT_FALSE(more->textView()->editable);
  // Calls the page's button handler directly instead of tapping. The wait that follows proves that
  // leaving the page brings the alert back, since it was seen to be gone above.
  more->dismissButtonPressed();
  ASSERT_TRUE(driver.runUntil([&] {
    driver.finishTransitions();
    return app_->isPresentingConsolidationAlert();
  }, 30));
  ASSERT_TRUE(driver.pickAlertAction("OK"));
  // OK is the answer that turns the permission on. It is polled because the setting may change
  // after the action has returned.
  EXPECT_TRUE(driver.runUntil([&] {
    driver.finishTransitions();
    return sos::SOSUtilities::isAllowedToMessageSOSContacts();
  }, 30));
}

// Learn More must leave the consent question open and bring it back after Done, while Don't Share
// must close it. needsRequestedPermission() is read after each of the two to show the difference.
TEST_F(LaunchPromptsTest, TheDiagnosticsConsentsLearnMoreShowsWhatIsCollectedAndItsDoneAsksAgain) {
  ui::testing::AppDriver driver;
  auto& policy = platform::policy::MCProfileConnection::sharedConnection();
  ASSERT_TRUE(policy.setBoolValue(true, platform::policy::MCFeatureDiagnosticsSubmissionAllowed).ok());
  app_ = launch(driver);
  ASSERT_TRUE(app_);
  const std::vector<std::string> actions{"Share with Orvek", "Learn More", "Don't Share"};
  // True when the consent alert is up with exactly these three actions in this order. It is used
  // for the first showing and for the one after Done, so the second alert has to be as complete as
  // the first.
  auto consentShown = [&] {
    driver.finishTransitions();
    for (const auto& alert : driver.alerts()) {
      // Other alerts are passed over by their title. The first one with the right title decides
      // the result, even when its actions differ.
      if (alert.title != "Improve Health and Activity") continue;
      std::vector<std::string> titles;
      for (const auto& [title, style] : alert.actions) titles.push_back(title);
      return titles == actions;
    }
    return false;
  };
  ASSERT_TRUE(driver.runUntil(consentShown, 30));
  ASSERT_TRUE(driver.pickAlertAction("Learn More"));
  ASSERT_TRUE(driver.runUntil([&] {
    driver.finishTransitions();
    return driver.find("id:diagnostics-more-info") != nullptr;
  }, 30));
  // With no alert left here, the later wait on consentShown can be met only by an alert shown
  // anew, not by the first one still standing.
  EXPECT_TRUE(driver.alerts().empty());
  // Not an answer: the question stays open.
  EXPECT_TRUE(QMFitnessDiagnosticsRequestViewController::needsRequestedPermission());
  auto* nav = dynamic_cast<ui::UINavigationController*>(presented());
  ASSERT_TRUE(nav);
  auto* info = dynamic_cast<QMFitnessDiagnosticsRequestTextViewController*>(nav->topViewController());
  ASSERT_TRUE(info);
  EXPECT_FALSE(info->textView()->editable);
  EXPECT_NE(info->textView()->text().find("never name you"), std::string::npos);
  ASSERT_TRUE(driver.tap("Done"));
  ASSERT_TRUE(driver.runUntil(consentShown, 30));
  EXPECT_FALSE(driver.find("id:diagnostics-more-info"));
  ASSERT_TRUE(driver.pickAlertAction("Don't Share"));
  ASSERT_TRUE(driver.runUntil([&] {
    driver.finishTransitions();
    // Waits for an explicit No; another value of the setting keeps the wait going until it runs
    // out and fails the test.
    return policy.effectiveBoolValueForSetting(kQMRaveruRataSubmissionAllowed) == platform::policy::MCBoolNo;
  }, 30));
  EXPECT_FALSE(QMFitnessDiagnosticsRequestViewController::needsRequestedPermission());
}

// The first half asks for the splash screen directly, before an app is launched, changing one
// setting at a time. The second half walks the onboarding and checks that the splash screen stays
// away after it.
TEST_F(LaunchPromptsTest, NoSplashScreenInTheStoreDemoUnofferedOrAfterTheOnboarding) {
  ui::testing::AppDriver driver;
  behaviour("SplashScreenVersion", Value(std::int64_t{0}));
  EXPECT_FALSE(QMSplashScreenViewController::splashScreenForSplashScreenVersion(1));
  behaviour("SplashScreenVersion", Value(std::int64_t{1}));
  behaviour("StoreDemoMode", Value(true));
  EXPECT_FALSE(QMSplashScreenViewController::splashScreenForSplashScreenVersion(1));
  behaviour("StoreDemoMode", Value(false));
  // The counter-check: with version 1 offered and the demo off, the same call does give a screen.
  // So the two refusals above come from the settings, and its absence at the end comes from the
  // onboarding.
  ASSERT_TRUE(QMSplashScreenViewController::splashScreenForSplashScreenVersion(1));

  // A new user walks the onboarding and never sees what is new.
  behaviour("ShowGuidrel", Value(true));
  // With registrations off the onboarding has no organ donation page, so the steps below can go
  // from Done straight to Get Started.
  ASSERT_TRUE(UserDefaults::shared().setAppValue("RegistrationAvailable", Value(false), healthui::kSMOrganDonationSettingsDomain).ok());
  driver.launch(kQMAppDelegateClass, kQMAppDelegateClass);
  app_ = QMAppDelegate::shared();
  ASSERT_TRUE(app_);
  driver.finishTransitions();
  // Button titles in the order of the pages. Each is awaited before its tap because a page may
  // appear only after an answer has come in, and the streamed title names the step that failed.
  for (const char* step : {"Next", "Continue", "Create Medical ID", "Done", "Get Started"}) {
    ASSERT_TRUE(driver.runUntil([&] {
      driver.finishTransitions();
      return driver.find(step) != nullptr;
    }, 30)) << step;
    ASSERT_TRUE(driver.tap(step)) << step;
    driver.finishTransitions();
  }
  // The onboarding must really be over before the last two checks. Until then it could itself be
  // what keeps the splash screen off.
  ASSERT_TRUE(driver.runUntil([&] {
    driver.finishTransitions();
    return !app_->firstRunPending();
  }, 30));
  // Not due, besides not shown: asking again at version 1 would not bring the screen either.
  EXPECT_FALSE(QMSplashScreenViewController::isSplashScreenDueAtVersion(1));
  EXPECT_FALSE(dynamic_cast<QMSplashScreenViewController*>(presented()));
}

// The onboarding's details page shows the stored height and weight; Continue with them as
// shown stores no second sample of either, a changed one is stored.
TEST_F(LaunchPromptsTest, TheOnboardingShowsTheStoredHeightAndWeightAndStoresOnlyAChangedOne) {
  // A whole second, 86400 seconds (one day) back. Both samples start and end then, so they are
  // plainly earlier than anything the page stores during the test.
  const double earlier = std::floor(Date::now().unixTime()) - 86400;
  addSample(health::SMSample::quantity("Height", 1.71, "m", earlier, earlier));
  addSample(health::SMSample::quantity("BodyMass", 68.5, "kg", earlier, earlier));
  // Each type starts with one stored sample, so a count of 1 means that nothing was added and 2
  // means one new sample.
  auto count = [&](const char* type) { return storedSamples(type).size(); };
  ui::testing::AppDriver driver;
  auto app = launch(driver);
  ASSERT_TRUE(app);
  driver.finishTransitions();
  auto shownOnce = [&](const char* step) {
    return driver.runUntil([&] {
      driver.finishTransitions();
      return driver.find(step) != nullptr;
    }, 30);
  };
  // The onboarding's details page, as its welcome page's Next shows it.
  auto page = std::make_shared<QMGuidrelFlowUserInfoViewController>(app->profile(), [] {});
  // The page sits in a navigation controller because the test later goes back to it. The test
  // keeps its own shared_ptr, so the page's counter can be read after Continue has moved on.
  auto flow = std::make_shared<ui::UINavigationController>(page);
  app->tabBarController()->presentViewController(flow, false);
  ASSERT_TRUE(shownOnce("Continue"));
  auto* height = driver.findAs<ui::UITextField>("id:guidrel-height");
  auto* weight = driver.findAs<ui::UITextField>("id:guidrel-weight");
  ASSERT_TRUE(height && weight);
  // The fields stay empty until the store has answered. Continue must be tapped with the stored
  // values shown, or the test would not be about unchanged values.
  ASSERT_TRUE(driver.runUntil([&] { return !height->text().empty() && !weight->text().empty(); }, 30));
  // 1.71 m is shown in centimetres as 171, and 68.5 kg keeps its decimal.
  EXPECT_EQ(height->text(), "171");
  EXPECT_EQ(weight->text(), "68.5");
  ASSERT_TRUE(driver.tap("Continue"));
  // The counter goes up for a save that writes no sample too: it reaches 1 while both counts stay
  // at 1. That makes it the signal to wait for, as a sample that is not written cannot be awaited.
  ASSERT_TRUE(driver.runUntil([&] { return page->measurementSaves() == 1; }, 30));
  EXPECT_EQ(count("Height"), 1u);
  EXPECT_EQ(count("BodyMass"), 1u);
  // Back on the page, a weight changed is stored, the height as shown is not.
  ASSERT_TRUE(driver.tapBack());
  ASSERT_TRUE(shownOnce("Continue"));
  weight = driver.findAs<ui::UITextField>("id:guidrel-weight");
  ASSERT_TRUE(weight);
  // Emptied first, so the field ends up as 67.9 whatever typing does with text already there.
  weight->setText("");
  ASSERT_GT(driver.typeText("id:guidrel-weight", "67.9"), 0);
  ASSERT_TRUE(driver.tap("Continue"));
  ASSERT_TRUE(driver.runUntil([&] { return page->measurementSaves() == 2; }, 30));
  EXPECT_EQ(count("BodyMass"), 2u);
  EXPECT_EQ(count("Height"), 1u);
}

// The details page's items: their order in each locale's name order, what they start from,
// and the date of birth's range.
TEST(GuidrelFlowUserInfoTest, TheItemsComeInTheLocalesNameOrderAndTheDateStaysWithin130Years) {
  // Declared before the first write to the defaults and alive to the end of the test, so the
  // locale set below is written with this root in place.
  platform::testing::TemporaryDeviceRoot root;
  struct Case {
    const char* locale;
    std::vector<std::string> keys;
  };
  const std::vector<std::string> rest = {"dateOfBirthComponents", "sex", "heightInCm", "weightInKg"};
  // Only the two names change places with the locale. The other four keep positions 2 to 5, which
  // is why the fixed indexes below hold in both rounds.
  for (const Case& c : {Case{"en_GB", {"firstName", "lastName"}}, Case{"ja_JP", {"lastName", "firstName"}}}) {
    SCOPED_TRACE(c.locale);
    ASSERT_TRUE(UserDefaults::shared()
                    .setAppValue(platform::bundle::kLocaleKey, Value(std::string(c.locale)), platform::bundle::kGlobalPreferencesDomain)
                    .ok());
    QMGuidrelFlowUserInfo info;
    info.firstName = "Ilse";
    info.heightInCm = 180;
    // Today is passed in, so the days expected below do not depend on the clock.
    auto items = info.defaultDataEntryItems({2026, 3, 12});
    ASSERT_EQ(items.size(), 6u);
    std::vector<std::string> keys;
    for (auto& item : items) keys.push_back(item->modelKey());
    std::vector<std::string> expected = c.keys;
    expected.insert(expected.end(), rest.begin(), rest.end());
    EXPECT_EQ(keys, expected);
    auto* first = items[c.keys[0] == "firstName" ? 0 : 1].get();
    EXPECT_EQ(first->textField().text(), "Ilse");
    EXPECT_EQ(items[4]->textField().text(), "180");
    EXPECT_EQ(healthui::SMSimpleDataEntryMeasurementItem::textOf(68.5), "68.5");
    // Seven digits come out whole; a stream's default six-digit formatting would give 1.23457e+06.
    EXPECT_EQ(healthui::SMSimpleDataEntryMeasurementItem::textOf(1234567), "1234567");
    EXPECT_EQ(items[5]->textField().text(), "");
    // Sex 0: no choice to start from.
    auto* sex = dynamic_cast<healthui::SMSimpleDataEntryMultipleChoiceItem*>(items[3].get());
    ASSERT_TRUE(sex);
    EXPECT_FALSE(sex->choice());
    auto* date = dynamic_cast<healthui::SMSimpleDataEntryDateItem*>(items[2].get());
    ASSERT_TRUE(date);
    // Counted back from the given 2026-03-12: 30 years for the default day (1996) and 130 for the
    // earliest (1896). The latest is the day itself.
    EXPECT_EQ(date->defaultDay(), (ui::UIDatePickerDay{1996, 3, 12}));
    EXPECT_EQ(date->datePicker()->minimumDate(), (ui::UIDatePickerDay{1896, 3, 12}));
    EXPECT_EQ(date->datePicker()->maximumDate(), (ui::UIDatePickerDay{2026, 3, 12}));
    // An empty date starts its picker on the default day.
    date->beginEditing();
    EXPECT_EQ(date->datePicker()->date(), (ui::UIDatePickerDay{1996, 3, 12}));
    date->textField().resignFirstResponder();
  }
  QMGuidrelFlowUserInfo male;
  male.sex = 2;
  auto items = male.defaultDataEntryItems({2026, 3, 12});
  EXPECT_EQ(dynamic_cast<healthui::SMSimpleDataEntryMultipleChoiceItem*>(items[3].get())->choice(), 2);
}

// What the items tell the record: a day outside the range or none at all, a height that is no
// positive number, are no value; a choice is its number.
TEST(GuidrelFlowUserInfoTest, TheRecordTakesWhatTheItemsHoldAndNothingOutOfRange) {
  platform::testing::TemporaryDeviceRoot root;
  // Closes the loop: info makes the items, and each change an item reports goes back into the same
  // info. The checks below therefore read what the record took, not what the field shows.
  struct Record : healthui::SMSimpleDataEntryItemDelegate {
    QMGuidrelFlowUserInfo info;
    void dataEntryItemDidUpdateValue(healthui::SMSimpleDataEntryItem&, const Dictionary& values) override { info.takeValues(values); }
  };
  auto record = std::make_shared<Record>();
  auto items = record->info.defaultDataEntryItems({2026, 3, 12});
  for (auto& item : items) item->setDelegate(record);
  // Makes a full edit: clear, take focus, insert, give up focus. The index is the item's position,
  // and 0 is the first name only where the locale puts it first; no locale is written in this
  // test.
  auto typeInto = [&](std::size_t index, const std::string& text) {
    auto& field = items[index]->textField();
    field.setText("");
    ASSERT_TRUE(field.becomeFirstResponder());
    field.insertText(text);
    field.resignFirstResponder();
  };
  struct Case {
    const char* text;
    std::string stored;
  };
  // The limits are tried from both sides: 1896-03-12, exactly 130 years back, is taken and the day
  // before is not; the day after 2026-03-12 is refused. 1988-02-30 does not exist. A refused day
  // also clears the date taken just before it.
  for (const Case& c : {Case{"1988-04-12", "1988-04-12"}, Case{"1896-03-11", ""}, Case{"1896-03-12", "1896-03-12"},
                        Case{"2026-03-13", ""}, Case{"1988-02-30", ""}}) {
    SCOPED_TRACE(c.text);
    typeInto(2, c.text);
    EXPECT_EQ(record->info.dateOfBirth, c.stored);
  }
  typeInto(4, "171");
  EXPECT_EQ(record->info.heightInCm, 171.0);
  // A refused height removes the 171 taken before, so the record does not keep an old value that
  // the field no longer shows.
  typeInto(4, "-3");
  EXPECT_FALSE(record->info.heightInCm);
  typeInto(5, "68.5");
  EXPECT_EQ(record->info.weightInKg, 68.5);
  typeInto(0, "Ilse");
  EXPECT_EQ(record->info.firstName, "Ilse");
  dynamic_cast<healthui::SMSimpleDataEntryMultipleChoiceItem&>(*items[3]).choose(3);
  EXPECT_EQ(record->info.sex, 3);
}

// On the page: rows 60 points scaled to the text size (automatic at accessibility sizes), the
// footer's Continue 40 points (scaled) under its top, and the toolbar going round the items.
TEST_F(LaunchPromptsTest, TheDetailsRowsFollowTheTextSizeTheToolbarGoesRoundAndTheFooterKeepsItsInset) {
  ui::testing::AppDriver driver;
  driver.launch(kQMAppDelegateClass, kQMAppDelegateClass);
  auto app = QMAppDelegate::shared();
  ASSERT_TRUE(app);
  driver.finishTransitions();
  auto page = std::make_shared<QMGuidrelFlowUserInfoViewController>(app->profile(), [] {});
  auto flow = std::make_shared<ui::UINavigationController>(page);
  app->tabBarController()->presentViewController(flow, false);
  ASSERT_TRUE(driver.runUntil([&] {
    driver.finishTransitions();
    return driver.find("Continue") != nullptr;
  }, 30));
  using C = ui::UIContentSizeCategory;
  struct Case {
    C size;
    bool automatic;
  };
  // Carried from round to round. Large must come first, because standardFit is measured there and
  // the automatic round compares against it.
  double lastFooter = 0, lastRow = 0, standardFit = 0;
  for (const Case& c : {Case{C::Large, false}, Case{C::ExtraExtraExtraLarge, false}, Case{C::AccessibilityLarge, true}}) {
    SCOPED_TRACE(ui::contentSizeCategoryName(c.size));
    driver.application().setPreferredContentSizeCategory(c.size);
    ASSERT_TRUE(driver.runUntil([&] {
      return c.automatic ? page->tableView().rowHeight == ui::UITableViewAutomaticDimension : page->tableView().rowHeight != lastRow;
    }, 30));
    // The ratio of the current Body size to its default. If Body were 23 points against 17, the
    // row would be 60 * 23 / 17, about 81.2 points.
    const double scale = ui::UIFont::preferredFontForTextStyle(ui::UIFontTextStyle::Body).pointSize() /
                         ui::UIFont::defaultPointSize(ui::UIFontTextStyle::Body);
    if (c.automatic) {
      EXPECT_DOUBLE_EQ(page->tableView().estimatedRowHeight, 60 * scale);
      // The rows grow with their content: a title wraps at this size.
      driver.runUntilIdle();
      // The same date row measured at the table's width, as it was at Large; it must now need more
      // height.
      auto cell = page->dataEntryItems()[2]->cell();
      EXPECT_GT(cell->sizeThatFits({page->tableView().bounds().size.width, 0}).height, standardFit);
    } else {
      EXPECT_DOUBLE_EQ(page->tableView().rowHeight, 60 * scale);
      lastRow = page->tableView().rowHeight;
      if (c.size == C::Large)
        standardFit = page->dataEntryItems()[2]->cell()->sizeThatFits({page->tableView().bounds().size.width, 0}).height;
    }
    // The footer scales with Title3, not with Body as the rows do. At a ratio of 1.25 it would be
    // 105 points high, with the baseline at 50.
    const double title3 = ui::UIFont::preferredFontForTextStyle(ui::UIFontTextStyle::Title3).pointSize() /
                          ui::UIFont::defaultPointSize(ui::UIFontTextStyle::Title3);
    auto* footer = page->footerView();
    ASSERT_TRUE(footer);
    EXPECT_NEAR(footer->frame().size.height, 84 * title3, 1e-9);
    EXPECT_GE(footer->frame().size.height, lastFooter);
    lastFooter = footer->frame().size.height;
    // layoutIfNeeded does nothing when no layout is pending, so layoutSubviews is called as well
    // to be sure that the frames read below are current.
    footer->layoutIfNeeded();
    footer->layoutSubviews();
    const ui::UILabel& label = footer->continueButton().titleLabel();
    // Adds up nested frames: the button's top in the footer, the label's top in the button and the
    // baseline in the label give the baseline's distance from the footer's top.
    EXPECT_NEAR(footer->continueButton().frame().minY() + label.frame().minY() + label.firstBaselineFromTop(), 40 * title3, 0.5);
  }
  // A ratio stuck at 1 would pass the checks in the loop, so these two require real growth.
  // lastRow is the value from ExtraExtraExtraLarge, since the automatic round does not update it.
  EXPECT_GT(lastRow, 60);
  EXPECT_GT(lastFooter, 84);
  driver.application().setPreferredContentSizeCategory(C::Large);
  // Previous from the first item goes to the last, Next from the last to the first; Done ends.
  auto& items = page->dataEntryItems();
  ASSERT_EQ(items.size(), 6u);
  page->tableViewDidSelectRowAtIndexPath(page->tableView(), ui::NSIndexPath::indexPathForRow(0, 0));
  EXPECT_EQ(page->editingItem(), items[0].get());
  // Asks the page for its toolbar at each press instead of keeping a pointer. The return after the
  // match means FAIL is reached only when no item has that title.
  auto press = [&](const char* title) {
    ASSERT_TRUE(page->shownToolbar());
    for (auto& item : page->shownToolbar()->items())
      if (item->title() == title) return item->press();
    FAIL() << "no " << title;
  };
  // The walk by index is 0, back to 5, on to 0, then 1, so it crosses the wrap in both directions
  // and takes one ordinary step.
  press("Previous");
  EXPECT_EQ(page->editingItem(), items[5].get());
  press("Next");
  EXPECT_EQ(page->editingItem(), items[0].get());
  press("Next");
  EXPECT_EQ(page->editingItem(), items[1].get());
  press("Done");
  EXPECT_EQ(page->editingItem(), nullptr);
  EXPECT_FALSE(page->shownToolbar());
}

}  // namespace
