// The health details pane with a health store that cannot be reached: the rows show not
// set, open their choices only while editing, and Done writes nothing over a store it
// could not read.
#include <gtest/gtest.h>

#include "platform/dispatch/ManualClock.h"
#include "platform/settings/testing/PaneTestHost.h"

namespace vitrello_pane_test {
namespace {

namespace ps = platform::settings;
using platform::Value;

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
  ASSERT_TRUE(host.tap(*pane, "WEIGHT_ID"));
  auto* weights = host.top();
  ASSERT_TRUE(weights && weights != pane.get());
  EXPECT_EQ(weights->specifiers().size(), 456u);  // the group and 0 to 454 kg
  ASSERT_TRUE(host.tap(*weights, "CHOICE_75"));
  EXPECT_EQ(pane->specifierForID("WEIGHT_ID")->performGetter(), Value("75 kg"));
  host.navigation->popViewControllerAnimated(false);
  host.settle();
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
