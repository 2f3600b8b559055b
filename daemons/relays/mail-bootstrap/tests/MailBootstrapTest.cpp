// postarnd's bootstrap in process: the launch check against the real application service
// with a sample mail application under a scratch device root, and the wake listeners on a
// private bus.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "daemons/relays/mail-bootstrap/daemon/PMBootstrap.h"
#include "platform/apps/RHVApplications.h"
#include "platform/base/UserDefaults.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/ipc/testing/PrivateBus.h"
#include "platform/log/CaptureSink.h"
#include "platform/base/testing/WaitUntil.h"

namespace postarnd {
namespace {

namespace apps = platform::apps;
using platform::Value;

constexpr auto kGuard = std::chrono::seconds(60);

bool eventually(const std::function<bool()>& condition) {
  // Other processes (the application, the bus) make the condition true.
  return platform::testing::waitUntil(condition, std::chrono::duration<double>(kGuard).count());
}

class MailBootstrapTest : public platform::ipc::testing::PrivateBusTest {
 protected:
  void SetUp() override {
    PrivateBusTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(apps::RHVApplications::install(kPMMailApplication, SAMPLE_APP_PATH).ok());
    applications_ = apps::RHVSystemService::create();
  }
  void TearDown() override {
    if (applications_->pidForApplication(kPMMailApplication) > 0) {
      (void)applications_->terminateApplication(kPMMailApplication);
    }
    bootstrap_.reset();
    applications_.reset();
    PrivateBusTest::TearDown();
  }
  std::shared_ptr<PMBootstrap> make(std::chrono::milliseconds wait = PMBootstrap::kLaunchWait) {
    bootstrap_ = PMBootstrap::create({queue_, applications_, [this](int status) { exits_.push_back(status); }, wait});
    return bootstrap_;
  }
  void check() {
    queue_->sync([&] { bootstrap_->launchCheck(); });
  }
  static void setSetting(const char* key, Value value) {
    auto& defaults = platform::UserDefaults::shared();
    ASSERT_TRUE(defaults.setAppValue(key, std::move(value), apps::kRHVSettingsDomain).ok());
    ASSERT_TRUE(defaults.synchronize(apps::kRHVSettingsDomain).ok());
  }

  platform::testing::TemporaryDeviceRoot root_{"postarnd-test"};
  std::shared_ptr<platform::dispatch::Queue> queue_ = platform::dispatch::Queue::serial(kPMQueueLabel);
  std::shared_ptr<apps::RHVSystemService> applications_;
  std::shared_ptr<PMBootstrap> bootstrap_;
  std::vector<int> exits_;  // touched on queue_ only, read after a sync
};

TEST_F(MailBootstrapTest, TheCheckOpensTheMailApplicationSuspendedOnlyWhenItDoesNotRun) {
  platform::log::CaptureSink capture;
  make();
  check();
  ASSERT_EQ(applications_->openRequests().size(), 1u);
  const auto request = applications_->openRequests()[0];
  EXPECT_EQ(request.bundleIdentifier, kPMMailApplication);
  EXPECT_EQ(request.options.get(apps::RHVOpenApplicationOptionKeyActivateSuspended), Value(true));
  EXPECT_GT(applications_->pidForApplication(kPMMailApplication), 0);
  EXPECT_TRUE(capture.containsFormat("Launching Lettrane..."));
  EXPECT_TRUE(capture.containsFormat("Lettrane launched."));

  // Running already: nothing is opened and nothing is logged.
  capture.clear();
  check();
  EXPECT_EQ(applications_->openRequests().size(), 1u);
  EXPECT_TRUE(capture.messages().empty()) << ::testing::PrintToString(capture.messages());
}

TEST_F(MailBootstrapTest, AFailedOrSilentLaunchIsLoggedAndTheNextCheckTriesAgain) {
  platform::log::CaptureSink capture;
  make(std::chrono::milliseconds(200));
  setSetting(apps::kRHVLaunchFailuresKey, Value(platform::Array{Value(kPMMailApplication)}));
  check();
  EXPECT_TRUE(capture.containsFormat("Error launching Lettrane (%{public}@)"));
  EXPECT_EQ(applications_->pidForApplication(kPMMailApplication), 0);
  setSetting(apps::kRHVLaunchFailuresKey, Value());

  // A launch that answers after the wait: the check gives up, the answer is still logged.
  platform::Dictionary delays;
  delays.set(kPMMailApplication, Value(2.0));
  setSetting(apps::kRHVLaunchDelaysKey, Value(delays));
  check();
  EXPECT_TRUE(capture.containsFormat("Launching Lettrane timed out."));
  EXPECT_EQ(applications_->openRequests().size(), 2u);
  EXPECT_TRUE(eventually([&] { return capture.containsFormat("Lettrane launched."); }));
  EXPECT_GT(applications_->pidForApplication(kPMMailApplication), 0);
}

TEST_F(MailBootstrapTest, AWakeOnAnyMailNameLaunchesTheApplication) {
  make();
  bool started = false;
  queue_->sync([&] { started = bootstrap_->start(); });
  ASSERT_TRUE(started);
  EXPECT_EQ(applications_->openRequests().size(), 1u) << "every start checks first";
  ASSERT_TRUE(applications_->terminateApplication(kPMMailApplication).ok());

  // The last of the six names, as the link service wakes it.
  auto connection = platform::ipc::Connection::create(
      platform::messaging::RVXWakeServiceName("com.orvek.private.velmet.mail.fetches"));
  platform::ipc::Client<platform::messaging::RVXWakeInterface> client(connection);
  connection->resume();
  auto answer = client.call(platform::messaging::RVXWakeInterface::kMessageWaiting, "com.orvek.private.velmet.mail.fetches");
  ASSERT_TRUE(answer.ok()) << answer.error().description();
  ASSERT_TRUE(eventually([&] { return applications_->pidForApplication(kPMMailApplication) > 0; }));
  EXPECT_EQ(applications_->openRequests().size(), 2u);

  // A peer that goes away ends the process (a unique name that vanishes, so another
  // process: the integration test stops the link service).
  connection->invalidate();
}

}  // namespace
}  // namespace postarnd
