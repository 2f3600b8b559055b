// Viduva launched by the runner's driver with no bus: the app is made with health-service's
// own service, served in this process over a store of the test's; system notifications go
// round this process only; and the session bus address leads nowhere, so TearDown fails a
// test whose app looked for anything on the bus.
// The tests that need health-service as a process (killed, or started again with faults of
// its device settings) stay on QMAppProcessTest.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "apps/Viduva/app/QMAppDelegate.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/dispatch/Queue.h"
#include "platform/health/SMHealthService.h"
#include "platform/health/SMHealthStore.h"
#include "platform/health/SMHealthTypes.h"
#include "platform/health/service/HDServer.h"
#include "platform/ipc/BusUse.h"
#include "platform/ipc/testing/FakeService.h"
#include "platform/notify/InProcessCenter.h"
#include "platform/notify/Notify.h"
#include "platform/ui/testing/Driver.h"

namespace viduva {

// The identity the health tool writes as, and the fixture's addSample with it.
inline constexpr const char* kQMHealthToolIdentity = "com.orvek.health-tool";

class QMAppInProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_.emplace("viduva-app");
    // No bus listens there: a stray look on the bus fails at once, and is recorded.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (root_->path() / "no-bus").string()).c_str(), 1);
    ::unsetenv("DBUS_STARTER_ADDRESS");
    ::unsetenv("DBUS_STARTER_BUS_TYPE");
    (void)platform::ipc::takeSessionBusUse();
    notifications_ = platform::notify::useInProcess();
    namespace health = platform::health;
    server_ = health::HDServer::create({root_->path() / "healthdb.sqlite", {}});
    health::HDCaller viduva;
    viduva.identity = "com.orvek.Viduva";
    viduva.allData = true;
    // The app's line back: the server's pushes of changes reach the app's store on it.
    viduva.connection = 1;
    auto pushes = std::make_shared<health::SMHealthPushes>();
    pushes_ = std::make_unique<platform::ipc::testing::FakeService<health::SMHealthCallbacks>>(pushes->service());
    viduva.callbacks = pushes_->client();
    health_ = std::make_unique<platform::ipc::testing::FakeService<health::SMHealthServiceInterface>>(
        health::HDServer::makeService(server_, viduva));
    health::HDCaller tool;
    tool.identity = kQMHealthToolIdentity;
    tool.allData = true;
    tool.connection = 2;
    tool_ = std::make_unique<platform::ipc::testing::FakeService<health::SMHealthServiceInterface>>(
        health::HDServer::makeService(server_, tool));
    QMAppDelegate::registerClass(QMAppClients{health_->client(), pushes});
  }
  void TearDown() override {
    driver_ = nullptr;
    QMAppDelegate::registerClass();
    platform::notify::setCenter(nullptr);
    notifications_.reset();
    for (const auto& name : platform::ipc::takeSessionBusUse()) ADD_FAILURE() << "the app looked for " << name << " on the bus";
  }
  // Saves the sample as the health tool would: its identity is the sample's source. Once
  // the app runs, its main queue keeps turning meanwhile, as it does while another process
  // writes: the server's notices of the change reach the app there.
  void addSample(const platform::health::SMSample& sample) {
    namespace health = platform::health;
    if (!driver_) {
      const auto saved = tool_->client().call(health::SMHealthServiceInterface::kSaveSamples, health::encodeSamples({sample}));
      ASSERT_TRUE(saved.ok()) << saved.error().description();
      return;
    }
    auto answer = std::make_shared<std::optional<platform::Result<std::int64_t>>>();
    tool_->client().call(health::SMHealthServiceInterface::kSaveSamples, health::encodeSamples({sample}),
                         [answer, main = platform::dispatch::Queue::main()](platform::Result<std::int64_t> r) {
                           main->async([answer, r] { answer->emplace(r); });
                         });
    ASSERT_TRUE(driver_->runUntil([&] { return answer->has_value(); }, 60)) << "the sample was not saved";
    ASSERT_TRUE((*answer)->ok()) << (*answer)->error().description();
  }
  // The samples of a type the store holds, as the health tool lists them (every source);
  // once the app runs, its main queue keeps turning meanwhile, as in addSample.
  std::vector<platform::health::SMSample> storedSamples(const std::string& type) {
    namespace health = platform::health;
    using Answer = platform::Result<std::vector<platform::health::SMSample>>;
    auto answer = std::make_shared<std::optional<Answer>>();
    if (!driver_) {
      answer->emplace(tool_->client().call(health::SMHealthServiceInterface::kSamples, type, platform::Dictionary{},
                                           std::int64_t{0}, std::int64_t{0}));
    } else {
      tool_->client().call(health::SMHealthServiceInterface::kSamples, type, platform::Dictionary{}, std::int64_t{0},
                           std::int64_t{0}, [answer, main = platform::dispatch::Queue::main()](Answer r) {
                             main->async([answer, r] { answer->emplace(r); });
                           });
      EXPECT_TRUE(driver_->runUntil([&] { return answer->has_value(); }, 60)) << "the samples were not listed";
    }
    if (!answer->has_value() || !(*answer)->ok()) {
      ADD_FAILURE() << (answer->has_value() ? (*answer)->error().description() : "no answer");
      return {};
    }
    return std::move(***answer);
  }
  std::shared_ptr<QMAppDelegate> launch(platform::ui::testing::AppDriver& driver) {
    driver.launch(kQMAppDelegateClass, kQMAppDelegateClass);
    driver_ = &driver;
    auto app = QMAppDelegate::shared();
    EXPECT_TRUE(app);
    if (app) driver.runUntil([&] { return app->profile()->sampleTypeDateRangeController().hasLoaded(); });
    return app;
  }

 private:
  std::optional<platform::testing::TemporaryDeviceRoot> root_;
  platform::ui::testing::AppDriver* driver_ = nullptr;  // the launched app's, until TearDown
  std::shared_ptr<platform::notify::InProcessCenter> notifications_;
  std::shared_ptr<platform::health::HDServer> server_;
  std::unique_ptr<platform::ipc::testing::FakeService<platform::health::SMHealthCallbacks>> pushes_;
  std::unique_ptr<platform::ipc::testing::FakeService<platform::health::SMHealthServiceInterface>> health_, tool_;
};

}  // namespace viduva
