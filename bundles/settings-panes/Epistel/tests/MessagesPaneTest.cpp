// The messages pane as the host loads it: the alert counts' texts, the alert rows that
// exist only while the watch does not mirror the phone, the mirroring switch's transfers,
// the summary by settings mode, and dictation sent as its one key.
#include <gtest/gtest.h>

#include "platform/base/UserDefaults.h"
#include "platform/settings/companion/BPSNotificationAppController.h"
#include "platform/settings/testing/PaneTestHost.h"

namespace messages_pane_test {
namespace {

namespace ps = platform::settings;
using platform::Value;
using Lines = std::vector<std::string>;

// Comparing rfind from position 0 with 0 tests for a prefix, so only lines that begin with the
// section domain are dropped; the order of the rest is kept.
Lines withoutSectionState(const Lines& lines) {
  Lines out;
  for (const auto& line : lines) {
    if (line.rfind("com.orvek.bulletinboard.apps:", 0) != 0) out.push_back(line);
  }
  return out;
}

// Walks one pane from mirrored to unmirrored and back, so the later steps rely on the state the
// earlier ones leave.
TEST(MessagesPaneTest, AlertRowsOnlyWithoutMirroringAndStoredCountsShowTheirValidatedText) {
  ps::testing::PaneTestHost host;
  auto pane = host.open<ps::BPSNotificationAppController>("Epistel");
  ASSERT_TRUE(pane);
  host.show(pane);
  EXPECT_FALSE(pane->specifierForID("PLAY_ALERT_TONE"));
  EXPECT_TRUE(pane->specifierForID("DICTATION_MODE"));
  EXPECT_TRUE(pane->specifierForID("MIRRORED_NOTE"));

  pane->specifierForID("mirror")->performSetter(Value(false));
  host.settle();
  auto alert = pane->specifierForID("PLAY_ALERT_TONE");
  ASSERT_TRUE(alert);
  EXPECT_FALSE(pane->specifierForID("MIRRORED_NOTE"));
  struct Case {
    std::int64_t stored;
    const char* shown;
  };
  // Traced through the validation table: 5 becomes 6 and shows five repeats, 10 becomes 11 and
  // shows ten, 0 becomes 1 and shows none. 7 and -3 both fall back to 2, one repeat.
  for (const Case& c : std::vector<Case>{{5, "5 Times"}, {10, "10 Times"}, {7, "Once (1)"}, {0, "Never"}, {-3, "Once (1)"}}) {
    SCOPED_TRACE(c.stored);
    // Written past the row, straight into the watch's domain, so that counts the row would not
    // offer get stored. The same row object is asked each time, which shows that its getter reads
    // anew.
    ps::ZPSDomainAccessor accessor("com.orvek.Textaro");
    ASSERT_TRUE(accessor.setObject("IncomingMessageAlertCount", Value(c.stored)).ok());
    ASSERT_TRUE(accessor.synchronize().ok());
    EXPECT_EQ(alert->titleForValue(alert->performGetter()), c.shown);
  }
  host.clearJournal();
  // From here on the row's own setter is used: one write and one sync of exactly this key.
  alert->performSetter(Value(std::int64_t{3}));
  EXPECT_EQ(host.writes(), Lines{"com.orvek.Textaro:IncomingMessageAlertCount"});
  EXPECT_EQ(host.syncs(), Lines{"com.orvek.Textaro:IncomingMessageAlertCount"});
  host.clearJournal();
  auto receipts = pane->specifierForID("READ_RECEIPTS");
  EXPECT_EQ(receipts->performGetter(), Value(false));
  receipts->performSetter(Value(true));
  EXPECT_EQ(host.syncs(), Lines{"com.orvek.tarreg:ReadReceiptsEnabled"});
  EXPECT_EQ(host.stored("com.orvek.tarreg", "ReadReceiptsEnabled"), Value(true));
  EXPECT_EQ(receipts->performGetter(), Value(true));
  host.clearJournal();
  // Transcripts until the watch is told otherwise.
  EXPECT_EQ(pane->specifierForID("DICTATION_MODE")->performGetter(), Value(std::int64_t{0}));
  pane->specifierForID("DICTATION_MODE")->performSetter(Value(std::int64_t{1}));
  EXPECT_EQ(host.writes(), Lines{"com.orvek.Textaro:PRVeskDictationMode"});
  EXPECT_EQ(host.syncs(), Lines{"com.orvek.Textaro:PRVeskDictationMode"});
  EXPECT_EQ(pane->specifierForID("DICTATION_MODE")->performGetter(), Value(std::int64_t{1}));

  // Back to mirroring: the phone's own two values go to the watch.
  host.clearJournal();
  pane->specifierForID("mirror")->performSetter(Value(true));
  // Flipping the switch also syncs the section's state, which is filtered out. The phone prefix
  // marks values taken from the phone rather than the watch, and the order is the one in which
  // mirrorSettingsChanged goes through its keys.
  EXPECT_EQ(withoutSectionState(host.syncs()),
            (Lines{"phone:com.orvek.Textaro:IncomingMessageAlertCount", "phone:com.orvek.tarreg:ReadReceiptsEnabled"}));
  host.settle();
  EXPECT_FALSE(pane->specifierForID("PLAY_ALERT_TONE"));
}

TEST(MessagesPaneTest, TheSummaryAndRowsFollowTheSettingsMode) {
  auto& defaults = platform::UserDefaults::shared();
  struct Case {
    long mode;
    bool receipts;
    std::string summary;
    bool appRows;
  };
  // The last case has receipts on, yet mode 1 must show neither their line nor the application
  // rows, so the missing line comes from the mode and not from the value.
  const std::vector<Case> cases = {
      {0, true, "- Repeat Alerts: 5 Times\n- Send Read Receipts", true},
      {0, false, "- Repeat Alerts: 5 Times\n- Don't Send Read Receipts", true},
      {1, true, "- Repeat Alerts: 5 Times", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.summary);
    // A new host for each case, with the phone's values stored before the pane opens.
    ps::testing::PaneTestHost host;
    ASSERT_TRUE(defaults.setAppValue("IncomingMessageAlertCount", Value(std::int64_t{5}), "com.orvek.Textaro").ok());
    ASSERT_TRUE(defaults.setAppValue("ReadReceiptsEnabled", Value(c.receipts), "com.orvek.tarreg").ok());
    ASSERT_TRUE(defaults.synchronize("com.orvek.Textaro").ok());
    ASSERT_TRUE(defaults.synchronize("com.orvek.tarreg").ok());
    auto pane = host.open<ps::BPSNotificationAppController>("Epistel");
    ASSERT_TRUE(pane);
    // Set after the pane was opened, so the footer and rows must follow a later change of mode as
    // well.
    pane->setSettingsMode(c.mode);
    EXPECT_EQ(pane->specifierForID("mirrorGroup")->property(ps::PSFooterTextGroupKey), Value(c.summary));
    EXPECT_EQ(pane->specifierForID("DICTATION_MODE") != nullptr, c.appRows);
    EXPECT_EQ(pane->specifierForID("MIRRORED_NOTE") != nullptr, c.appRows);
  }
}

}  // namespace

}  // namespace messages_pane_test
