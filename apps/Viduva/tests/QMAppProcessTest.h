// Viduva launched by the runner's driver against health-service on a private bus: the
// launch that waits for the store's date ranges, and a health-service setting written
// where the service reads it (the bus's device root).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "apps/Viduva/ViewControllers/RaveruRata/QMHeartRoomViewController.h"
#include "apps/Viduva/app/QMAppDelegate.h"
#include "platform/base/Files.h"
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
  // A setting of health-service written where the service reads it. The faults of its
  // requests ("<Kind>Error", "<Kind>Delay", "<Kind>Silent") are read as it starts: a
  // running one is ended, and the next request starts it with them.
  void setServiceSetting(const std::string& key, platform::Value value) { setServiceSettings({{key, std::move(value)}}); }
  void setServiceSettings(const std::vector<std::pair<std::string, platform::Value>>& values) {
    const std::string own = std::getenv("DEVICE_ROOT") ? std::getenv("DEVICE_ROOT") : "";
    ::setenv("DEVICE_ROOT", bus_.deviceRoot().c_str(), 1);
    const bool written = platform::UserDefaults::shared().setAppValues(values, platform::health::kSMHealthServiceName).ok();
    ::setenv("DEVICE_ROOT", own.c_str(), 1);
    ASSERT_TRUE(written);
    auto isFault = [](const std::string& key) {
      for (std::string_view kind : {"Error", "Delay", "Silent"})
        if (key.size() > kind.size() && key.compare(key.size() - kind.size(), kind.size(), kind) == 0) return true;
      return false;
    };
    for (const auto& [key, value] : values)
      if (isFault(key)) {
        ASSERT_TRUE(platform::ipc::testing::stopServiceOwning(platform::health::kSMHealthServiceName))
            << "health-service did not end";
        return;
      }
  }
  // health-service started from now on stops itself (SIGKILL) when it reaches `point`, the
  // first one to reach it only; the running one is ended first.
  void killServiceAt(const std::string& point) {
    namespace testing = platform::ipc::testing;
    const std::string once = bus_.deviceRoot() + "/kill-once-" + std::to_string(++kills_);
    ASSERT_TRUE(testing::setActivationEnvironment(platform::files::testing::kKillPointOnceVariable, once).ok());
    ASSERT_TRUE(testing::setActivationEnvironment(platform::files::testing::kKillPointVariable, point).ok());
    ASSERT_TRUE(testing::stopServiceOwning(platform::health::kSMHealthServiceName)) << "health-service did not end";
  }
  // health-service started from now on stops at no point.
  void killServiceNowhere() {
    ASSERT_TRUE(platform::ipc::testing::setActivationEnvironment(platform::files::testing::kKillPointVariable, "none").ok());
  }
  // health-service runs every request on one work queue, a held one once its delay has
  // passed: a query held as long and sent now is answered only after each request held
  // before it has run (or been dropped). The hold of the queries ("QueryDelay") is set with
  // the hold of the requests awaited. `healthTool` is the health tool's path.
  void awaitHeldRequests(const std::string& healthTool) {
    const int listed = std::system(("'" + healthTool + "' list StepCount >/dev/null 2>&1").c_str());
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

 private:
  int kills_ = 0;
};

}  // namespace viduva
