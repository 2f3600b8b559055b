/*
 * Checks the timeout diagnostics with no real waiting and no real alerts. A manual clock supplies
 * the time, a replaced alert handler records what would be shown and picks the button, and
 * callbacks collect the reports and URLs. Prompts deliver their alerts through queued work, so the
 * fixture's tests drain the clock before they look at the results.
 */
#include <gtest/gtest.h>

#include "daemons/paired-sync/daemon/PSDTimeoutDiagnostics.h"
#include "platform/alerts/Alert.h"
#include "platform/dispatch/ManualClock.h"

namespace gorvand {
namespace {

using platform::alerts::AlertRequest;
using platform::alerts::AlertResponse;
using platform::pairedsync::SyncSessionType;

TEST(TimeoutDiagnostics, ThreeStackshotsOneSecondApart) {
  platform::dispatch::testing::ManualClock clock{1.8e9};
  auto queue = platform::dispatch::Queue::serial("scheduler-stand-in");
  std::vector<std::string> written;
  PSDTakeStackshotSequence("Sync client x timed out", queue, [&](const std::string& r) { written.push_back(r); });
  // The first report is there before the clock moves; the other two each need one more second.
  EXPECT_EQ(written, (std::vector<std::string>{"Sync client x timed out (1 of 3)"}));
  clock.advance(1);
  EXPECT_EQ(written.size(), 2u);
  clock.advance(1);
  EXPECT_EQ(written, (std::vector<std::string>{"Sync client x timed out (1 of 3)", "Sync client x timed out (2 of 3)",
                                               "Sync client x timed out (3 of 3)"}));
}

class TimeoutPromptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The handler reads answer when an alert arrives, not here, so a test can change the button
    // between two prompts.
    platform::alerts::setAlertHandler([this](const AlertRequest& r) {
      shown.push_back(r);
      return answer;
    });
  }
  // The handler is global and captures this fixture, so leaving it installed would let a later
  // alert reach a destroyed object.
  void TearDown() override { platform::alerts::setAlertHandler({}); }
  platform::dispatch::testing::ManualClock clock{1.8e9};
  std::vector<AlertRequest> shown;
  AlertResponse answer = AlertResponse::DefaultButton;
  std::vector<std::string> opened;
};

TEST_F(TimeoutPromptTest, TheWordingFollowsTheSessionAndOnlyTheDefaultButtonFilesAReport) {
  PSDTimeoutPrompt prompt(true, "1234", [&](const std::string& url) { opened.push_back(url); });
  prompt.popATimeoutAlert(SyncSessionType::Initial);
  // Finish the first alert before answer changes, or it too could get the alternate button.
  clock.runUntilIdle();
  answer = AlertResponse::AlternateButton;
  prompt.popATimeoutAlert(SyncSessionType::Migration);
  clock.runUntilIdle();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].header, "INTERNAL: Help Improve PairedSync Performance");
  // The escape is a no-break space; wording with an ordinary space would fail here.
  EXPECT_NE(shown[0].message.find("while pairing your Orvek\u00A0Watch."), std::string::npos);
  EXPECT_NE(shown[1].message.find("while switching your"), std::string::npos);
  EXPECT_EQ(shown[0].defaultButton, "File Trakle");
  EXPECT_EQ(shown[0].alternateButton, std::optional<std::string>("Ignore"));
  // Two alerts but one URL: the Initial prompt got the default button, the Migration prompt the
  // alternate one.
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0],
            "tap-to-trakle://new?Title=TTT:%20PairedSync%20Timeout%20for%20Triage&ComponentID=1234&ComponentName=Tamsel%20"
            "PairedSync&ComponentVersion=Timeout%20Triage&Classification=Performance&Reproducibility=I%20Didn't%20Try&"
            "Description=One%20or%20more%20PairedSync%20clients%20timed%20out%20during%20initial%20sync.&"
            "AutoDiagnostics=phone,watch");
  // The ignored migration prompt opened nothing, so its URL is built directly to check the
  // wording.
  EXPECT_NE(PSDTimeoutReportURL(SyncSessionType::Migration, "1").find("during%20reunion%20sync"), std::string::npos);
}

TEST_F(TimeoutPromptTest, ADisabledPromptShowsNothing) {
  PSDTimeoutPrompt prompt(false, "1", [&](const std::string& url) { opened.push_back(url); });
  EXPECT_FALSE(prompt.enabled());
  prompt.popATimeoutAlert(SyncSessionType::Initial);
  // Drained so that an alert queued by mistake would have been recorded by now.
  clock.runUntilIdle();
  EXPECT_TRUE(shown.empty());
}

}  // namespace
}  // namespace gorvand
