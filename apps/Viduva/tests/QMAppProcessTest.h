// Viduva launched by the runner's driver against health-service on a private bus: the
// launch that waits for the store's date ranges, and a health-service setting written
// where the service reads it (the bus's device root).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "apps/Viduva/ViewControllers/RaveruRata/QMHeartRoomViewController.h"
#include "apps/Viduva/app/QMAppDelegate.h"
#include "platform/base/UserDefaults.h"
#include "platform/health/SMHealthService.h"
#include "platform/ipc/testing/PrivateBus.h"
#include "platform/ui/testing/Driver.h"

namespace viduva {

class QMAppProcessTest : public platform::ipc::testing::PrivateBusTest {
 protected:
  void SetUp() override {
    PrivateBusTest::SetUp();
    QMAppDelegate::registerClass();
  }
  std::shared_ptr<QMAppDelegate> launch(platform::ui::testing::AppDriver& driver) {
    driver.launch(kQMAppDelegateClass, kQMAppDelegateClass);
    auto app = QMAppDelegate::shared();
    EXPECT_TRUE(app);
    if (app) driver.runUntil([&] { return app->profile()->sampleTypeDateRangeController().hasLoaded(); });
    return app;
  }
  void setServiceSetting(const std::string& key, platform::Value value) {
    const std::string own = std::getenv("DEVICE_ROOT") ? std::getenv("DEVICE_ROOT") : "";
    ::setenv("DEVICE_ROOT", bus_.deviceRoot().c_str(), 1);
    const bool written =
        platform::UserDefaults::shared().setAppValue(key, std::move(value), platform::health::kSMHealthServiceName).ok();
    ::setenv("DEVICE_ROOT", own.c_str(), 1);
    ASSERT_TRUE(written);
  }
  // health-service runs every request on one work queue, a held one once its delay has
  // passed: a query held as long and sent now is answered only after each request held
  // before it has run (or been dropped). `healthTool` is the health tool's path.
  void awaitHeldRequests(double delaySeconds, const std::string& healthTool) {
    setServiceSetting("QueryDelay", platform::Value(delaySeconds));
    const int listed = std::system(("'" + healthTool + "' list StepCount >/dev/null 2>&1").c_str());
    setServiceSetting("QueryDelay", platform::Value());
    ASSERT_EQ(listed, 0) << "health-service did not answer the query behind the held requests";
  }
  // The heart room opened from the Health Data tab, once its first queries have answered;
  // null if the user could not get there.
  std::shared_ptr<QMHeartRoomViewController> openHeartRoom(platform::ui::testing::AppDriver& driver) {
    if (!driver.selectTab("Health Data") || !driver.tap("id:category-tile-11")) return nullptr;
    driver.finishTransitions();
    auto room = QMHeartRoomViewController::currentRoom();
    if (!room || !driver.runUntil([&] { return room->queriesAnswered() >= 1 && !room->queryRunning(); }, 60)) return nullptr;
    return room;
  }
};

}  // namespace viduva
