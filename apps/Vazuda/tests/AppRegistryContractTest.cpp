// The app's registry keeps one contract whichever answers it: the same changes bring the
// same notifications in the same order from the real registry daemon and from the
// in-process fake, and a request's completion comes on the main queue after the call. Then
// what only the fake does: the failures a test sets up and the daemon's passcode call.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "apps/Vazuda/tests/VazudaAppFixture.h"
#include "platform/ipc/Errors.h"
#include "platform/ui/Notifications.h"

namespace vazuda {
namespace {

using platform::Uuid;
using platform::Value;
using platform::ui::NSNotification;
using platform::ui::NSNotificationCenter;
namespace reg = platform::registry;

// The registry's notifications as "name device [status]", with each device by its label.
// Entered-compatibility-state is left out: the daemon's keeper moves the active record's
// state on by itself, in its own time, which the fake (without a keeper) leaves to the test.
class NotificationLog {
 public:
  explicit NotificationLog(std::map<std::string, std::string> labels) : labels_(std::move(labels)) {
    const std::pair<const char*, const char*> names[] = {
        {ZRPairedDeviceRegistryDevicesDidUpdateNotification, "updated"},
        {ZRPairedDeviceRegistryDeviceDidPairNotification, "paired"},
        {ZRPairedDeviceRegistryDeviceDidUnpairNotification, "unpaired"},
        {ZRPairedDeviceRegistryDeviceDidFailToPairNotification, "failed"},
        {ZRPairedDeviceRegistryDeviceDidBecomeActive, "active"},
        {ZRPairedDeviceRegistryDeviceDidBecomeInactive, "inactive"},
        {ZRPairedDeviceRegistryStatusDidChange, "status"},
    };
    auto& center = NSNotificationCenter::defaultCenter();
    for (const auto& [name, shortName] : names) {
      tokens_.push_back(center.addObserverForName(name, nullptr, [this, shortName = std::string(shortName)](
                                                                     const NSNotification& note) {
        std::string line = shortName;
        if (auto* device = note.userInfo.find(ZRPairedDeviceRegistryDeviceKey)) line += " " + labels_[device->stringValue()];
        if (auto* status = note.userInfo.find(ZRPairedDeviceRegistryStatusKey)) line += " " + std::to_string(status->int64Value());
        lines_.push_back(std::move(line));
      }));
    }
  }
  ~NotificationLog() {
    for (auto token : tokens_) NSNotificationCenter::defaultCenter().removeObserver(token);
  }
  std::vector<std::string> takeAll() { return std::exchange(lines_, {}); }
  // What was told since the last take, devices-did-update left out: each change ends with
  // it, and the daemon may announce one change more than once (a second look at an
  // unchanged collection tells nothing but the update).
  std::vector<std::string> take() {
    auto lines = std::exchange(lines_, {});
    if (!lines.empty()) {
      EXPECT_EQ(lines.back(), "updated") << "devices-did-update is told last";
    }
    std::erase(lines, "updated");
    return lines;
  }

 private:
  std::map<std::string, std::string> labels_;
  std::vector<NSNotificationCenter::Token> tokens_;
  std::vector<std::string> lines_;
};

class AppRegistryContractTest : public testing::VazudaAppTest, public ::testing::WithParamInterface<testing::AppRegistry> {
 protected:
  AppRegistryContractTest() : VazudaAppTest(GetParam()) {}

  Uuid kestrel_ = Uuid::random(), plover_ = Uuid::random();
};

TEST_P(AppRegistryContractTest, EachChangeIsToldInTheSameOrderAndACompletionComesAfterTheCall) {
  // Manual switching, so the registry takes a switch the app asks for.
  ASSERT_TRUE(platform::UserDefaults::shared().setAppValue("EnableHopvane", Value(false), "com.orvek.VeskRegistry").ok());
  NotificationLog log({{kestrel_.string(), "Kestrel"}, {plover_.string(), "Plover"}});
  auto registry = ZRAppRegistry::sharedInstance();
  // The first collection is where the app starts from.
  EXPECT_EQ(log.takeAll(), (std::vector<std::string>{"updated", "status 2"}));

  record(kestrel_, "Kestrel", true, 1'700'000'000);
  EXPECT_EQ(log.take(), (std::vector<std::string>{"paired Kestrel", "active Kestrel"}));
  record(plover_, "Plover", false, 1'700'100'000);
  EXPECT_EQ(log.take(), (std::vector<std::string>{"paired Plover"}));
  rename(plover_, "Plover II");
  EXPECT_TRUE(log.take().empty());
  // A device handed out before a change stays as it was.
  auto before = registry->deviceForPairingID(plover_);
  rename(plover_, "Plover III");
  log.take();
  EXPECT_EQ(ZRDeviceName(before), "Plover II");
  EXPECT_EQ(ZRDeviceName(registry->deviceForPairingID(plover_)), "Plover III");

  // The switch answers once it has ended: the copy has the new active device before the
  // completion, which runs on the main queue after the call returned.
  bool inCall = true, completed = false;
  std::optional<platform::Error> answer;
  registry->setActivePairedDevice(registry->deviceForPairingID(plover_), [&](const std::optional<platform::Error>& error) {
    EXPECT_FALSE(inCall) << "the completion ran inside the call";
    completed = true;
    answer = error;
  });
  inCall = false;
  EXPECT_FALSE(completed);
  EXPECT_EQ(ZRDeviceName(registry->getActivePairedDevice()), "Plover III");
  ASSERT_TRUE(driver_->clock().runUntil([&] { return completed; }, 20));
  EXPECT_FALSE(answer) << answer->description();
  EXPECT_EQ(log.take(), (std::vector<std::string>{"inactive Kestrel", "active Plover"}));

  // An unpair that ended, then the record leaving: nothing more than the unpair is told.
  {
    reg::ZRDevicePropertyDiffs properties = reg::ZRMutableDevice::diffsToPair(false, platform::Date::fromUnixTime(1'700'200'000));
    apply(reg::ZRDeviceCollectionDiff::initWithDeviceCollectionDiffDeviceDiffs(
        {{kestrel_, reg::ZRDeviceDiffType::set(std::move(properties), reg::ZRChangeTypeUpdate)}}));
  }
  EXPECT_EQ(log.take(), (std::vector<std::string>{"unpaired Kestrel"}));
  remove(kestrel_);
  EXPECT_TRUE(log.take().empty());
  EXPECT_EQ(registry->getPairedDevices().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Registry, AppRegistryContractTest,
                         ::testing::Values(testing::AppRegistry::Fake, testing::AppRegistry::Daemon),
                         [](const auto& info) { return info.param == testing::AppRegistry::Fake ? "Fake" : "Daemon"; });

// What the fake does for a test: refuse requests, go away, ask for a passcode.
class FakeAppRegistryTest : public testing::VazudaAppTest {
 protected:
  const Uuid& plover() const { return plover_; }
  Uuid plover_ = Uuid::random();
};

TEST_F(FakeAppRegistryTest, RefusedAndUnansweredRequestsFailAsTheDaemonsDo) {
  registry().addDevice(plover(), "Plover");
  registry().pair(plover());
  auto app = ZRAppRegistry::sharedInstance();
  driver_->runUntilIdle();
  ASSERT_EQ(app->status(), ZRRegistryStatusReady);
  auto device = app->deviceForPairingID(plover());
  ASSERT_TRUE(device);

  auto answerOf = [&](auto call) {
    std::optional<std::optional<platform::Error>> answer;
    call([&](const std::optional<platform::Error>& error) { answer = error; });
    EXPECT_FALSE(answer) << "the completion ran inside the call";
    driver_->runUntilIdle();
    EXPECT_TRUE(answer) << "no completion";
    return answer.value_or(std::nullopt);
  };
  auto unpair = [&](ZRCompletion done) { app->unpairWithDevice(device, {}, std::move(done)); };

  EXPECT_FALSE(answerOf(unpair));
  const auto refusal = platform::ipc::makeError(platform::ipc::ErrorCode::RequestRefused, "not now");
  registry().failRequests(testing::ZRFakeRequest::Unpair, refusal);
  auto refused = answerOf(unpair);
  ASSERT_TRUE(refused);
  EXPECT_TRUE(platform::ipc::isError(*refused, platform::ipc::ErrorCode::RequestRefused));
  EXPECT_EQ(registry().count(testing::ZRFakeRequest::Unpair), 2u) << "a refused request was still taken";
  registry().failRequests(testing::ZRFakeRequest::Unpair, std::nullopt);
  EXPECT_FALSE(answerOf(unpair));

  // Gone: requests fail before they are taken, a read puts the status to 0 and tells so,
  // and a change is announced to nobody.
  registry().setReachable(false);
  const auto statusPosts = NSNotificationCenter::defaultCenter().postCount(ZRPairedDeviceRegistryStatusDidChange);
  auto gone = answerOf(unpair);
  ASSERT_TRUE(gone);
  EXPECT_TRUE(platform::ipc::isError(*gone, platform::ipc::ErrorCode::ConnectionInvalid));
  EXPECT_EQ(registry().count(testing::ZRFakeRequest::Unpair), 3u);
  app->refresh();
  EXPECT_EQ(app->status(), ZRRegistryStatusInvalid);
  EXPECT_EQ(NSNotificationCenter::defaultCenter().postCount(ZRPairedDeviceRegistryStatusDidChange), statusPosts + 1);
  const auto generation = app->generation();
  registry().removeDevice(plover());
  driver_->runUntilIdle();
  EXPECT_EQ(app->generation(), generation);
  EXPECT_TRUE(app->deviceForPairingID(plover())) << "the copy stays as the registry last told it";

  // Back: the next read takes in what changed meanwhile.
  registry().setReachable(true);
  app->refresh();
  EXPECT_EQ(app->status(), ZRRegistryStatusReady);
  EXPECT_FALSE(app->deviceForPairingID(plover()));
}

TEST_F(FakeAppRegistryTest, ThePasscodeCallIsPostedOnTheMainQueue) {
  auto app = ZRAppRegistry::sharedInstance();
  std::vector<std::optional<Uuid>> asked;
  auto token = NSNotificationCenter::defaultCenter().addObserverForName(
      kZRPairedDeviceRegistryDeviceNeedsPasscode, nullptr, [&](const NSNotification& note) {
        auto* id = note.userInfo.find(kZRPairedDeviceRegistryDevice);
        asked.push_back(id ? id->asUuid() : std::nullopt);
      });
  registry().askForPasscode(plover());
  registry().askForPasscode(std::nullopt);
  EXPECT_TRUE(asked.empty());
  driver_->runUntilIdle();
  EXPECT_EQ(asked, (std::vector<std::optional<Uuid>>{plover(), std::nullopt}));
  NSNotificationCenter::defaultCenter().removeObserver(token);
}

}  // namespace
}  // namespace vazuda
