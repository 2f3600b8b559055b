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
  ASSERT_EQ(records.size(), 1u);
  const auto& record = records.front();
  EXPECT_EQ(record.subsystem, "platform.alerts");
  EXPECT_NE(record.message.find("Header"), std::string::npos);
  EXPECT_NE(record.message.find("Message"), std::string::npos);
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

  setAlertHandler({});
  log::setStderrEnabled(false);
  EXPECT_EQ(displayAlert(twoButtonRequest()), AlertResponse::DefaultButton);
  log::setStderrEnabled(true);
  EXPECT_EQ(seen.size(), 1u);
}

}  // namespace
}  // namespace platform::alerts
