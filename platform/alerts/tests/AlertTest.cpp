/*
 * Checks both kinds of alert: the one answered by a replaceable handler, and the one that stays on
 * the screen record until something ends it. The handler is process-wide state, so the test that
 * installs one takes it off again. The screen tests each get a temporary device root, steer the
 * answer through the alert settings and read the record files back.
 */
#include "platform/alerts/Alert.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/log/CaptureSink.h"

namespace platform::alerts {
namespace {

AlertRequest twoButtonRequest() {
  AlertRequest request;
  request.header = "Header";
  request.message = "Message";
  request.defaultButton = "OK";
  request.alternateButton = "Other";
  return request;
}

TEST(AlertTest, DefaultHandlerLogsTheRequestAndAnswersTheDefaultButton) {
  log::setStderrEnabled(false);
  log::CaptureSink capture;
  EXPECT_EQ(displayAlert(twoButtonRequest()), AlertResponse::DefaultButton);
  const auto records = capture.records();
  // Exactly one record: a second log line for the same alert would fail here.
  ASSERT_EQ(records.size(), 1u);
  const auto& record = records.front();
  EXPECT_EQ(record.subsystem, "platform.alerts");
  EXPECT_NE(record.message.find("Header"), std::string::npos);
  EXPECT_NE(record.message.find("Message"), std::string::npos);
  // The fallback adds the bar only when there is an alternate button.
  EXPECT_NE(record.message.find("OK | Other"), std::string::npos);
  log::setStderrEnabled(true);
}

TEST(AlertTest, AnInstalledHandlerReceivesTheRequestAndChoosesTheAnswerUntilRemoved) {
  std::vector<AlertRequest> seen;
  setAlertHandler([&seen](const AlertRequest& request) {
    seen.push_back(request);
    return AlertResponse::AlternateButton;
  });
  EXPECT_EQ(displayAlert(twoButtonRequest()), AlertResponse::AlternateButton);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].header, "Header");
  EXPECT_EQ(seen[0].alternateButton, "Other");

  // Brings the default back, and must happen before seen goes out of scope because the handler
  // holds a reference to it.
  setAlertHandler({});
  log::setStderrEnabled(false);
  EXPECT_EQ(displayAlert(twoButtonRequest()), AlertResponse::DefaultButton);
  log::setStderrEnabled(true);
  // Still 1, so the second alert did not reach the removed handler.
  EXPECT_EQ(seen.size(), 1u);
}

}  // namespace
}  // namespace platform::alerts

#include <chrono>
#include <thread>

#include "platform/alerts/SystemAlert.h"
#include "platform/base/UserDefaults.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"

namespace {

using platform::alerts::SystemAlert;
using platform::alerts::SystemAlertRequest;
using platform::alerts::SystemAlertResponse;

class SystemAlertTest : public ::testing::Test {
 protected:
  // Stores the value and synchronizes the domain, so it is in place before the next create() reads
  // its settings.
  static void setting(const char* key, platform::Value value) {
    auto& defaults = platform::UserDefaults::shared();
    (void)defaults.setAppValue(key, std::move(value), platform::alerts::kAlertSettingsDomain);
    (void)defaults.synchronize(platform::alerts::kAlertSettingsDomain);
  }
  static SystemAlertRequest request() {
    SystemAlertRequest r;
    r.header = "Header";
    // The line break is deliberate: the record must show "Two lines" on one line, or the buttons
    // would shift.
    r.message = "Two\nlines";
    r.defaultButton = "Okay";
    r.alternateButton = "Yes";
    r.otherButton = "No";
    return r;
  }
  platform::testing::TemporaryDeviceRoot root_{"system-alert"};
};

TEST_F(SystemAlertTest, AShownAlertIsOnTheScreenUntilCancelledOnceWhoeverCancels) {
  // This test scripts no answer, so the alert stays up until a cancel ends it.
  auto alert = SystemAlert::create(request());
  ASSERT_TRUE(alert.ok());
  EXPECT_EQ(platform::alerts::alertsOnScreen(),
            (std::vector<std::vector<std::string>>{{"Header", "Two lines", "Okay", "Yes", "No"}}));
  std::thread waiter([&] { EXPECT_EQ((*alert)->waitForResponse(), SystemAlertResponse::Cancelled); });
  // The two cancels race. One sets the response and the other returns early, and the waiter gets
  // Cancelled whether it began to wait before or after them.
  std::thread a([&] { (*alert)->cancel(); });
  std::thread b([&] { (*alert)->cancel(); });
  a.join();
  b.join();
  waiter.join();
  EXPECT_FALSE((*alert)->isShown());
  EXPECT_TRUE(platform::alerts::alertsOnScreen().empty());
  // A later wait answers at once, the same.
  EXPECT_EQ((*alert)->waitForResponse(), SystemAlertResponse::Cancelled);
}

TEST_F(SystemAlertTest, TheScriptedAnswerComesAndAFailingCreateShowsNothing) {
  for (const auto& [answer, response] : {std::pair{"default", SystemAlertResponse::Default},
                                         std::pair{"alternate", SystemAlertResponse::Alternate},
                                         std::pair{"other", SystemAlertResponse::Other}}) {
    SCOPED_TRACE(answer);
    setting("ScriptedAnswer", platform::Value(answer));
    auto alert = SystemAlert::create(request());
    ASSERT_TRUE(alert.ok());
    // The wait returns only once the record file has been removed, so the screen can be checked
    // next without a pause.
    EXPECT_EQ((*alert)->waitForResponse(), response);
    EXPECT_TRUE(platform::alerts::alertsOnScreen().empty());
  }
  // "other" is still scripted from the last pass, but create() checks this setting before it
  // writes a record or queues an answer.
  setting("CreateFails", platform::Value(true));
  EXPECT_FALSE(SystemAlert::create(request()).ok());
  EXPECT_TRUE(platform::alerts::alertsOnScreen().empty());
}

TEST_F(SystemAlertTest, AnAlertThatGoesAwayUnansweredLeavesTheScreen) {
  {
    // The result holds the only reference, so the end of the block destroys the alert, and its
    // destructor removes the record.
    auto alert = SystemAlert::create(request());
    ASSERT_TRUE(alert.ok());
    EXPECT_EQ(platform::alerts::alertsOnScreen().size(), 1u);
  }
  EXPECT_TRUE(platform::alerts::alertsOnScreen().empty());
}

}  // namespace
