// health-requester with Guardane and health-service on a private bus: the sheet in the
// app's window, the statuses Allow stores, and a request for another app refused with
// nothing stored while everything serves on.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "platform/ipc/testing/PrivateBus.h"
#include "platform/testing/ChildProcess.h"

namespace {

class HealthRequesterTest : public platform::ipc::testing::PrivateBusTest {
 protected:
  std::string runRequester(const std::string& script) {
    const std::string path = bus_.deviceRoot() + "/requester-script.txt";
    std::ofstream(path) << script;
    return platform::testing::commandOutput(std::string("'") + HEALTH_REQUESTER_PATH + "' '" + bus_.deviceRoot() +
                                            "/requester' --script '" + path + "' 2>&1");
  }
  std::string authorizations(const std::string& type) {
    return platform::testing::commandOutput(std::string("'") + HEALTH_TOOL_PATH + "' authorizations " + type + " 2>&1");
  }
};

TEST_F(HealthRequesterTest, AllowStoresWhatTheSheetSwitchedOnAndAnotherAppsRequestWritesNothing) {
  const std::string out = runRequester(
      "tap \"Ask for Another App's Records\"\nawaitfinished\n"
      "tap \"Ask for Health Access\"\nawaitsheet\nsheet\nsheettap read-HeartRate\nsheettap share-StepCount\n"
      "sheettap Allow\nawaitfinished\n");
  // The other app's request: the sheet was shown and refused at once, nothing begun.
  EXPECT_NE(out.find("Finished with error: "), std::string::npos) << out;
  EXPECT_NE(out.find("com.example.other-app's"), std::string::npos) << out;
  // The app's own request, shown and allowed in its window.
  EXPECT_NE(out.find("com.example.health-requester would like to access your health data"), std::string::npos) << out;
  EXPECT_NE(out.find("awaitfinished: Finished\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("FAILED"), std::string::npos) << out;
  EXPECT_EQ(out.find("no sheet was shown"), std::string::npos) << out;
  EXPECT_EQ(authorizations("HeartRate"), "com.example.health-requester 103\n");
  EXPECT_EQ(authorizations("StepCount"), "com.example.health-requester 102\n");
}

TEST_F(HealthRequesterTest, DontAllowStoresNeitherForEveryTypeAsked) {
  const std::string out = runRequester(
      "tap \"Ask for Health Access\"\nawaitsheet\nsheettap read-HeartRate\nsheettap \"Don't Allow\"\nawaitfinished\n");
  EXPECT_NE(out.find("awaitfinished: Finished\n"), std::string::npos) << out;
  EXPECT_EQ(authorizations("HeartRate"), "com.example.health-requester 104\n");
  EXPECT_EQ(authorizations("StepCount"), "com.example.health-requester 104\n");
}

}  // namespace
