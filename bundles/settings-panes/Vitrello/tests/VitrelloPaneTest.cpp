// The health details pane with a health store that cannot be reached: the rows show not
// set, open their pickers (in the locale's units, at the defaults) only while editing, and
// Done writes nothing over a store it could not read; the units each locale takes.
#include <gtest/gtest.h>

#include "platform/dispatch/ManualClock.h"
#include "platform/settings/PSInternational.h"
#include "platform/ui/UIDatePicker.h"
#include "platform/ui/UIPickerView.h"
#include "platform/settings/testing/PaneTestHost.h"

namespace vitrello_pane_test {
namespace {

namespace ps = platform::settings;
namespace ui = platform::ui;
using platform::Value;

// The view of that accessibility identifier in the pane's window, none when it is not shown.
ui::UIView* shown(ui::UIView* root, const std::string& id) {
  if (!root) return nullptr;
  if (root->accessibilityIdentifier() == id) return root;
  for (const auto& sub : root->subviews())
    if (auto* found = shown(sub.get(), id)) return found;
  return nullptr;
}

TEST(VitrelloPaneTest, AnUnreadableStoreShowsNotSetAndIsNeverWrittenOver) {
  platform::dispatch::testing::ManualClock clock;
  ps::testing::PaneTestHost host;
  auto pane = host.open("Vitrello");
  ASSERT_TRUE(pane);
  EXPECT_EQ(pane->className(), "HPRFVitrelloController");
  EXPECT_EQ(pane->specifierForID("WEIGHT_ID")->performGetter(), Value("Loading…"));
  host.show(pane);
  // The store's refusal comes from the connection, as another process's answer would.
  ASSERT_TRUE(clock.runUntil([&] {
    host.settle();
    return pane->specifierForID("WEIGHT_ID")->performGetter() != Value("Loading…");
  }));
  for (const char* id : {"BIRTHDATE_ID", "BIOLOGICAL_SEX_ID", "HEIGHT_ID", "WEIGHT_ID"}) {
    auto row = pane->specifierForID(id);
    ASSERT_TRUE(row) << id;
    EXPECT_EQ(row->performGetter(), Value("Not Set")) << id;
    EXPECT_FALSE(row->isEnabled()) << id;
  }
  // Without the capability there is no wheelchair row and no footer.
  EXPECT_FALSE(pane->specifierForID("WHEELCHAIR_USE_ID"));
  EXPECT_FALSE(pane->specifierForID("WHEELCHAIR_USE_DESCRIPTION_FOOTER_ID"));
  EXPECT_FALSE(host.tap(*pane, "WEIGHT_ID") && host.top() != pane.get());

  auto edit = pane->navigationItem().rightBarButtonItem();
  ASSERT_TRUE(edit);
  edit->press();
  host.settle();
  ASSERT_TRUE(pane->specifierForID("WEIGHT_ID")->isEnabled());
  // The test's device has no locale of its own: the first language's with region US.
  ASSERT_TRUE(host.tap(*pane, "WEIGHT_ID"));
  auto* weights = dynamic_cast<ui::UIPickerView*>(shown(host.window.get(), "vitrello.picker.weight"));
  ASSERT_TRUE(weights);
  EXPECT_EQ(host.top(), pane.get());  // in place, nothing pushed
  EXPECT_EQ(weights->numberOfRowsInComponent(0), 1000);  // 1 lb to 1000 lb
  EXPECT_EQ(weights->visibleText(), "159 lb");           // opened without a weight: not picked
  EXPECT_EQ(pane->specifierForID("WEIGHT_ID")->performGetter(), Value("Not Set"));
  weights->pickRow(164, 0);
  EXPECT_EQ(pane->specifierForID("WEIGHT_ID")->performGetter(), Value("165 lb"));
  // Heights in feet and inches, opened at 5 ft 4 in; 5 ft and 11 in is 71 inches.
  ASSERT_TRUE(host.tap(*pane, "HEIGHT_ID"));
  auto* heights = dynamic_cast<ui::UIPickerView*>(shown(host.window.get(), "vitrello.picker.height"));
  ASSERT_TRUE(heights);
  EXPECT_FALSE(shown(host.window.get(), "vitrello.picker.weight"));
  EXPECT_EQ(heights->numberOfComponents(), 2);
  EXPECT_EQ(heights->numberOfRowsInComponent(0), 9);
  EXPECT_EQ(heights->numberOfRowsInComponent(1), 12);
  EXPECT_EQ(heights->visibleText(), "5 ft|4 in");
  heights->pickRow(11, 1);
  heights->pickRow(4, 0);
  EXPECT_EQ(pane->specifierForID("HEIGHT_ID")->performGetter(), Value("5 ft 11 in"));
  // The date of birth opens 30 years back, within the last 150 years.
  ASSERT_TRUE(host.tap(*pane, "BIRTHDATE_ID"));
  auto* birthdate = dynamic_cast<ui::UIDatePicker*>(shown(host.window.get(), "vitrello.picker.birthdate"));
  ASSERT_TRUE(birthdate);
  const auto today = ui::UIDatePickerDay::today();
  EXPECT_EQ(birthdate->date(), today.addingYears(-30));
  EXPECT_EQ(birthdate->minimumDate(), (ui::UIDatePickerDay{today.year - 150, 1, 1}));
  birthdate->pickDate(today.addingYears(1));  // the future is not a birth date
  EXPECT_EQ(birthdate->date(), today);
  // A second tap closes it.
  ASSERT_TRUE(host.tap(*pane, "BIRTHDATE_ID"));
  EXPECT_FALSE(shown(host.window.get(), "vitrello.picker.birthdate"));
  // Done: the store still cannot be read, so the pick is dropped and nothing written.
  pane->navigationItem().rightBarButtonItem()->press();
  ASSERT_TRUE(clock.runUntil([&] {
    host.settle();
    return pane->specifierForID("WEIGHT_ID")->performGetter() == Value("Not Set");
  }));
  EXPECT_EQ(pane->specifierForID("WEIGHT_ID")->performGetter(), Value("Not Set"));
  EXPECT_FALSE(pane->specifierForID("WEIGHT_ID")->isEnabled());
  EXPECT_TRUE(host.syncs().empty());
}

TEST(VitrelloPaneTest, HeightAndWeightPickersFollowTheLocaleEachApart) {
  struct Case {
    const char* region;
    long heightComponents, heightRows;
    const char* defaultHeight;  // 162 cm
    long weightRows;
    const char* firstWeight;    // 1 lb, rounded to the unit
    const char* defaultWeight;  // 159 lb
    const char* lastWeight;     // 1000 lb
  };
  for (const Case& c : {Case{"US", 2, 9, "5 ft|4 in", 1000, "1 lb", "159 lb", "1000 lb"},
                        Case{"GB", 1, 246, "162 cm", 72, "0 st", "11 st", "71 st"},
                        Case{"DE", 1, 246, "162 cm", 455, "0 kg", "72 kg", "454 kg"}}) {
    SCOPED_TRACE(c.region);
    platform::dispatch::testing::ManualClock clock;
    ps::testing::PaneTestHost host;
    ASSERT_TRUE(ps::PSLocaleSelector::shared().setLocaleFromRegionCode(c.region).ok());
    auto pane = host.open("Vitrello");
    ASSERT_TRUE(pane);
    host.show(pane);
    pane->navigationItem().rightBarButtonItem()->press();
    host.settle();
    ASSERT_TRUE(host.tap(*pane, "HEIGHT_ID"));
    auto* heights = dynamic_cast<ui::UIPickerView*>(shown(host.window.get(), "vitrello.picker.height"));
    ASSERT_TRUE(heights);
    EXPECT_EQ(heights->numberOfComponents(), c.heightComponents);
    EXPECT_EQ(heights->numberOfRowsInComponent(0), c.heightRows);
    EXPECT_EQ(heights->visibleText(), c.defaultHeight);
    ASSERT_TRUE(host.tap(*pane, "WEIGHT_ID"));
    auto* weights = dynamic_cast<ui::UIPickerView*>(shown(host.window.get(), "vitrello.picker.weight"));
    ASSERT_TRUE(weights);
    EXPECT_EQ(weights->numberOfRowsInComponent(0), c.weightRows);
    EXPECT_EQ(weights->titleForRow(0, 0), c.firstWeight);
    EXPECT_EQ(weights->visibleText(), c.defaultWeight);
    EXPECT_EQ(weights->titleForRow(c.weightRows - 1, 0), c.lastWeight);
  }
}

TEST(VitrelloPaneTest, AWheelchairCapableWatchShowsTheWheelchairRowAndItsFooter) {
  platform::dispatch::testing::ManualClock clock;
  ps::testing::PaneTestHost host;
  host.setWatch("6.0", {"E5E86144-6C47-4545-8F52-A5D468C1DA85"});
  auto pane = host.open("Vitrello");
  ASSERT_TRUE(pane);
  (void)pane->specifiers();
  ASSERT_TRUE(clock.runUntil([&] {
    host.settle();
    return pane->specifierForID("WHEELCHAIR_USE_ID")->performGetter() != Value("Loading…");
  }));
  ASSERT_TRUE(pane->specifierForID("WHEELCHAIR_USE_ID"));
  EXPECT_EQ(pane->specifierForID("WHEELCHAIR_USE_ID")->performGetter(), Value("Not Set"));
  EXPECT_NE(pane->specifierForID("WHEELCHAIR_USE_DESCRIPTION_FOOTER_ID")->property(ps::PSFooterTextGroupKey).stringValue(), "");
}

}  // namespace

}  // namespace vitrello_pane_test
