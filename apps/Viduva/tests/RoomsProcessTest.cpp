// The heart and sleep rooms as the user reaches them: Viduva driven by the runner's driver
// against health-service on a private bus, over samples the health tool wrote.
#include <gtest/gtest.h>

#include <fstream>

#include "apps/Viduva/ViewControllers/RaveruRata/QMHeartRateSessionListViewController.h"
#include "apps/Viduva/ViewControllers/RaveruRata/QMHeartRoomViewController.h"
#include "apps/Viduva/ViewControllers/RaveruRata/QMSleepRoomViewController.h"
#include "apps/Viduva/app/QMAppDelegate.h"
#include "platform/base/UserDefaults.h"
#include "platform/health/SMHealthService.h"
#include "platform/ipc/testing/PrivateBus.h"
#include "platform/testing/ChildProcess.h"
#include "platform/ui/testing/Driver.h"

using namespace platform;
using namespace viduva;
namespace ui = platform::ui;

namespace {

constexpr long kToday = 1799971200;  // the runner's day: 2027-01-15, its clock at 08:00 UTC
const std::string kTool = HEALTH_TOOL_PATH;

class RoomsProcessTest : public platform::ipc::testing::PrivateBusTest {
 protected:
  void SetUp() override {
    PrivateBusTest::SetUp();
    QMAppDelegate::registerClass();
    const std::string fixture = bus_.deviceRoot() + "/rooms.json";
    std::ofstream out(fixture);
    auto at = [](long offset) { return std::to_string(kToday + offset); };
    out << "{\"samples\": ["
        << "{\"type\": \"Workout\", \"kind\": \"workout\", \"value\": 1800, \"start\": " << at(6 * 3600) << ", \"end\": "
        << at(6 * 3600 + 1800) << ", \"device\": \"Wrist1,1\", \"metadata\": {\"_ActivityType\": \"37\"}},"
        << "{\"type\": \"Workout\", \"kind\": \"workout\", \"value\": 300, \"start\": " << at(3 * 3600) << ", \"end\": "
        << at(3 * 3600 + 300) << ", \"device\": \"Wrist1,1\", \"metadata\": {\"_ActivityType\": \"52\"}},"
        << "{\"type\": \"HeartRate\", \"value\": 122, \"unit\": \"count/min\", \"start\": " << at(6 * 3600 + 60) << "},"
        << "{\"type\": \"HeartRate\", \"value\": 151, \"unit\": \"count/min\", \"start\": " << at(6 * 3600 + 900) << "},"
        << "{\"type\": \"HeartRate\", \"value\": 58, \"unit\": \"count/min\", \"start\": " << at(5 * 3600) << "},"
        << "{\"type\": \"SleepAnalysis\", \"kind\": \"category\", \"categoryValue\": 0, \"value\": 0, \"start\": " << at(-3600)
        << ", \"end\": " << at(7 * 3600) << "},"
        << "{\"type\": \"SleepAnalysis\", \"kind\": \"category\", \"categoryValue\": 1, \"value\": 0, \"start\": " << at(-1800)
        << ", \"end\": " << at(6 * 3600) << "}]}";
    out.close();
    ASSERT_NE(platform::testing::commandOutput(kTool + " load " + fixture).find("stored 7"), std::string::npos);
  }
  std::shared_ptr<QMAppDelegate> launch(ui::testing::AppDriver& driver) {
    driver.launch(kQMAppDelegateClass, kQMAppDelegateClass);
    auto app = QMAppDelegate::shared();
    EXPECT_TRUE(app);
    driver.runUntil([&] { return app->profile()->sampleTypeDateRangeController().hasLoaded(); });
    return app;
  }
  void setServiceSetting(const std::string& key, Value value) {
    const std::string own = std::getenv("DEVICE_ROOT") ? std::getenv("DEVICE_ROOT") : "";
    ::setenv("DEVICE_ROOT", bus_.deviceRoot().c_str(), 1);
    const bool written = UserDefaults::shared().setAppValue(key, std::move(value), health::kSMHealthServiceName).ok();
    ::setenv("DEVICE_ROOT", own.c_str(), 1);
    ASSERT_TRUE(written);
  }
};

TEST_F(RoomsProcessTest, TheHeartRoomShowsEachContextsRangeListsItsSessionsAndKeepsItemsOnAFailedQuery) {
  ui::testing::AppDriver driver;
  auto app = launch(driver);
  ASSERT_TRUE(driver.selectTab("Health Data"));
  ASSERT_TRUE(driver.tap("id:category-tile-11"));
  driver.finishTransitions();
  auto room = QMHeartRoomViewController::currentRoom();
  ASSERT_TRUE(room);
  ASSERT_TRUE(driver.runUntil([&] { return room->queriesAnswered() >= 1 && !room->queryRunning(); }, 60));
  EXPECT_EQ(room->currentHeartChartTimeScope(), 3);
  const std::vector<std::string> day{"Heart Rate 58–151 BPM (overlaid)", "Breathe No Data", "Workout 122–151 BPM",
                                     "Walking Heart Rate Average No Data", "Resting Heart Rate No Data",
                                     "Stationary Discordance No Data"};
  EXPECT_EQ(room->contextLines(), day);

  room->contextViewDidSelectItemAtIndex(2);
  ASSERT_TRUE(driver.runUntil([&] { return !room->overlayPending(); }, 30));
  EXPECT_EQ(room->chart()->overlayContext(), 2);
  EXPECT_EQ(room->chart()->overlayPeriods().size(), 2u);  // both of the day's workouts

  auto list = std::dynamic_pointer_cast<QMHeartRateSessionListViewController>(room->contextViewDidTapOnInfoButtonAtIndex(2));
  ASSERT_TRUE(list);
  ASSERT_TRUE(driver.runUntil([&] { return list->sessionsReturned() && list->activeDataQueries() == 0; }, 60));
  ASSERT_EQ(list->sessions().size(), 2u);
  EXPECT_EQ(list->sessions()[0].heartRateRange(), "No Data");  // the short walk had no readings
  EXPECT_EQ(list->sessions()[1].heartRateRange(), "122–151 BPM");
  EXPECT_EQ(list->sessions()[1].sessionDetail(), "Running");
  if (auto* nav = room->navigationController()) nav->popViewControllerAnimated(false);
  driver.finishTransitions();

  // A query that fails leaves what the room showed.
  setServiceSetting("HeartContextsError", Value("the store is busy"));
  const std::size_t answered = room->queriesAnswered();
  room->didUpdateVisibleValueRange({static_cast<double>(kToday) - 86400, static_cast<double>(kToday)}, 2);
  ASSERT_TRUE(driver.runUntil([&] { return room->queriesAnswered() > answered; }, 30));
  EXPECT_EQ(room->heartRateContextItems().size(), 6u);
  EXPECT_EQ(room->heartRateContextItems()[2].value, "122–151");
  // A scroll that has not settled asks for nothing.
  room->didUpdateVisibleValueRange({static_cast<double>(kToday) - 172800, static_cast<double>(kToday)}, 1);
  EXPECT_EQ(room->queriesStarted(), room->queriesAnswered());
}

TEST_F(RoomsProcessTest, TheSleepRoomShowsTheNightsDetailOnlyAtTheDay) {
  ui::testing::AppDriver driver;
  auto app = launch(driver);
  ASSERT_TRUE(driver.selectTab("Health Data"));
  ASSERT_TRUE(driver.tap("id:category-tile-5"));
  driver.finishTransitions();
  ASSERT_TRUE(driver.runUntil([&] { return driver.find("id:category-row-58") != nullptr; }, 60));
  ASSERT_TRUE(driver.tap("id:category-row-58"));
  driver.finishTransitions();
  auto room = QMSleepRoomViewController::current();
  ASSERT_TRUE(room);
  EXPECT_EQ(room->tableView().numberOfSections(), 3);
  EXPECT_EQ(room->tableView().numberOfRowsInSection(1), 3);
  EXPECT_FALSE(room->detailView());
  room->chart()->selectTimeScope(3);
  ASSERT_TRUE(driver.runUntil([&] { return room->state().timeScope() == 3 && room->detailSettled() && room->detailView(); }, 60));
  EXPECT_EQ(room->detailView()->summary().substr(0, 19), "TIME ASLEEP 6h 30m ");
  room->chart()->selectTimeScope(2);
  driver.finishTransitions();
  EXPECT_FALSE(room->detailView());
}

}  // namespace
