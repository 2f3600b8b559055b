// The app's registry keeps one contract whichever answers it: the same changes bring the
// same notifications in the same order from the real registry daemon and from the
// in-process fake, and a request's completion comes on the main queue after the call. Then
// what only the fake does: the failures a test sets up and the daemon's passcode call.
#include <gtest/gtest.h>
#include <signal.h>
#include <systemd/sd-bus.h>

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <string>
#include <utility>
#include <vector>

#include "apps/Vazuda/tests/VazudaAppFixture.h"
#include "platform/dispatch/Queue.h"
#include "platform/ipc/Errors.h"
#include "platform/registry-client/ZRRegistryServiceProtocol.h"
#include "platform/ui/Application.h"
#include "platform/ui/Notifications.h"
#include "platform/base/testing/WaitUntil.h"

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
  auto registry = appRegistry();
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
  std::string activeAtCompletion;
  registry->setActivePairedDevice(registry->deviceForPairingID(plover_), [&](const std::optional<platform::Error>& error) {
    EXPECT_FALSE(inCall) << "the completion ran inside the call";
    completed = true;
    answer = error;
    activeAtCompletion = ZRDeviceName(registry->getActivePairedDevice());
  });
  inCall = false;
  EXPECT_FALSE(completed);
  ASSERT_TRUE(driver_->clock().runUntil([&] { return completed; }, 20));
  EXPECT_FALSE(answer) << answer->description();
  EXPECT_EQ(activeAtCompletion, "Plover III");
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

// Serves the main queue on this thread until the condition holds, for 20 seconds at most
// (in real time: no testing driver).
bool runMainUntil(const std::function<bool()>& done) {
  namespace dispatch = platform::dispatch;
  return platform::testing::waitUntil([&] {
    dispatch::Queue::main()->async([] { dispatch::stopMain(); });
    dispatch::runMain();
    return done();
  }, 20);
}

// The registry daemon, stopped while the app asks it something: it answers late, once it
// goes on again.
class LateRegistryTest : public testing::VazudaAppTest {
 protected:
  LateRegistryTest() : VazudaAppTest(testing::AppRegistry::Daemon) {}
  void TearDown() override {
    resume();
    VazudaAppTest::TearDown();
  }
  // The process that owns the registry's name on the private bus, or 0.
  pid_t registryProcess() const {
    sd_bus* bus = nullptr;
    if (sd_bus_new(&bus) < 0) return 0;
    std::uint32_t pid = 0;
    if (sd_bus_set_address(bus, bus_.address().c_str()) >= 0 && sd_bus_set_bus_client(bus, 1) >= 0 &&
        sd_bus_start(bus) >= 0) {
      sd_bus_message* reply = nullptr;
      if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                             "GetConnectionUnixProcessID", nullptr, &reply, "s", reg::kZRPublicServiceName) >= 0) {
        (void)sd_bus_message_read(reply, "u", &pid);
      }
      sd_bus_message_unref(reply);
    }
    sd_bus_flush_close_unref(bus);
    return static_cast<pid_t>(pid);
  }
  void stop(pid_t pid) {
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    stopped_ = pid;
  }
  void resume() {
    if (stopped_ > 0) ::kill(stopped_, SIGCONT);
    stopped_ = 0;
  }
  pid_t stopped_ = 0;
  Uuid kestrel_ = Uuid::random(), plover_ = Uuid::random();
};

TEST_F(LateRegistryTest, ARequestTheRegistryAnswersLateLeavesTheMainQueueFree) {
  // Manual switching, so the registry takes the switch the app asks for.
  ASSERT_TRUE(platform::UserDefaults::shared().setAppValue("EnableHopvane", Value(false), "com.orvek.VeskRegistry").ok());
  record(kestrel_, "Kestrel", true, 1'700'000'000);
  record(plover_, "Plover", false, 1'700'100'000);
  auto app = ZRAppRegistry::sharedInstance();
  ASSERT_EQ(app->status(), ZRRegistryStatusReady);
  const auto device = app->deviceForPairingID(plover_);
  ASSERT_TRUE(device);
  // From here on in real time, as the app runs: worker threads take the registry's calls
  // and this thread serves the main queue.
  driver_.reset();
  stop(registryProcess());
  if (HasFatalFailure()) return;

  int answers = 0;
  bool onMain = false;
  app->beginDiscovery();
  app->setActivePairedDevice(device, [&](const std::optional<platform::Error>& error) {
    EXPECT_FALSE(error) << error->description();
    onMain = platform::dispatch::Queue::main()->isCurrent();
    ++answers;
  });
  // The registry answers nothing now; the main queue goes on with other work.
  bool ranMeanwhile = false;
  platform::dispatch::Queue::main()->async([&] { ranMeanwhile = true; });
  ASSERT_TRUE(runMainUntil([&] { return ranMeanwhile; })) << "the main queue waited for the registry";
  EXPECT_EQ(answers, 0);
  EXPECT_EQ(ZRDeviceName(app->getActivePairedDevice()), "Kestrel");

  resume();
  ASSERT_TRUE(runMainUntil([&] { return answers == 1; })) << "no completion once the registry answered";
  EXPECT_TRUE(onMain) << "the completion ran off the main queue";
  // The switch's result is in the copy when its completion runs.
  EXPECT_EQ(ZRDeviceName(app->getActivePairedDevice()), "Plover");
}

// The app on the daemon's registry client, over a registry served in process that holds
// its answer to the first read until the test lets it go.
class HeldFirstReadTest : public testing::VazudaAppTest {
 protected:
  void SetUp() override {
    VazudaAppTest::SetUp();
    if (HasFatalFailure()) return;
    service_.on(reg::ZRPublicService::kGetDiffSinceIndex,
                [held = held_](platform::ipc::RequestFor<reg::ZRPublicService::kGetDiffSinceIndex> request, reg::ZRCount) {
                  std::lock_guard lock(held->mutex);
                  held->answers.push_back(request.answer());
                });
    ZRAppRegistryInterface::setSharedInstanceMaker([client = service_.client()] {
      return std::make_shared<ZRAppRegistry>(reg::ZRPairedDeviceRegistry::createWith(client));
    });
    // Handed no registry, as main hands none: the app makes the daemon's client.
    clients_.registry = nullptr;
  }
  void TearDown() override {
    // The app was launched without the driver, which would let it go: it would stay the
    // process's application into the next test.
    platform::ui::UIApplication::setSharedApplication(nullptr);
    VazudaAppTest::TearDown();
  }
  std::size_t heldReads() const {
    std::lock_guard lock(held_->mutex);
    return held_->answers.size();
  }
  // Answers the first read with the whole collection: one active paired watch.
  void answerWithWatch(const Uuid& id, const std::string& name) {
    reg::ZRDevicePropertyDiffs properties = reg::ZRMutableDevice::diffsToPair(true, platform::Date::fromUnixTime(1'700'000'000));
    properties[reg::ZRDevicePropertyPairingID] = reg::ZRDevicePropertyDiffType::set(Value(id));
    properties[reg::ZRDevicePropertyName] = reg::ZRDevicePropertyDiffType::set(Value(name));
    for (auto& [key, value] : reg::ZRMutableDevice::diffsToActivate(true, platform::Date::fromUnixTime(1'700'000'000))) {
      properties[key] = value;
    }
    const auto diff = reg::ZRDeviceCollectionDiff::initWithDeviceCollectionDiffDeviceDiffs(
        {{id, reg::ZRDeviceDiffType::set(std::move(properties))}});
    platform::ipc::Answer answer;
    {
      std::lock_guard lock(held_->mutex);
      ASSERT_FALSE(held_->answers.empty());
      answer = std::exchange(held_->answers.front(), platform::ipc::Answer());
    }
    answer({reg::encodeDiff(diff), Value(true), Value(std::uint64_t{1}), Value(false), Value(false)});
  }

  struct Held {
    mutable std::mutex mutex;
    std::vector<platform::ipc::Answer> answers;
  };
  std::shared_ptr<Held> held_ = std::make_shared<Held>();
  platform::ipc::testing::FakeService<reg::ZRPublicService> service_;
};

TEST_F(HeldFirstReadTest, LaunchLeavesTheMainQueueFreeUntilTheRegistryAnswersAndThenShowsTheWatch) {
  // In real time, as the app runs: worker threads take the registry's calls and this
  // thread serves the main queue. The launch runs before the main queue is first served.
  driver_.reset();
  TRVPreferencesAppController::registerClass(clients_);
  platform::dispatch::Queue::main()->async([] { platform::dispatch::stopMain(); });
  static char arg0[] = "app";
  char* argv[] = {arg0, nullptr};
  platform::ui::UIApplicationMain(1, argv, kTRVPreferencesAppControllerClass, kTRVPreferencesAppControllerClass);
  app_ = TRVPreferencesAppController::shared();
  ASSERT_TRUE(app_);
  ASSERT_TRUE(runMainUntil([&] { return heldReads() == 1; })) << "the launch never read the registry";
  // The launch returned and the main queue goes on with other work, while the registry
  // has answered nothing and nothing has been decided from it.
  bool ranMeanwhile = false;
  platform::dispatch::Queue::main()->async([&] { ranMeanwhile = true; });
  ASSERT_TRUE(runMainUntil([&] { return ranMeanwhile; })) << "the main queue waited for the registry";
  auto registry = ZRAppRegistry::sharedInstance();
  EXPECT_FALSE(registry->firstReadHasLanded());
  EXPECT_FALSE(app_->hasFinishedLaunching());
  EXPECT_FALSE(app_->activeWatch());

  const Uuid kestrel = Uuid::random();
  answerWithWatch(kestrel, "Kestrel");
  if (HasFatalFailure()) return;
  ASSERT_TRUE(runMainUntil([&] { return app_->hasFinishedLaunching(); })) << "the launch never ended";
  EXPECT_EQ(registry->status(), ZRRegistryStatusReady);
  // The screen is the one the registry's answer calls for: the watch's settings, not the
  // page that offers to pair one.
  EXPECT_EQ(ZRDeviceName(app_->activeWatch()), "Kestrel");
  EXPECT_FALSE(app_->getStartedViewController()) << "the app offered to pair a watch it has";
}

// What the fake does for a test: refuse requests, go away, ask for a passcode.
class FakeAppRegistryTest : public testing::VazudaAppTest {
 protected:
  const Uuid& plover() const { return plover_; }
  Uuid plover_ = Uuid::random();
};

TEST_F(FakeAppRegistryTest, RefusedAndUnansweredRequestsFailAsTheDaemonsDo) {
  registry().addDevice(plover(), "Plover");
  registry().pair(plover());
  auto app = appRegistry();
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

TEST_F(FakeAppRegistryTest, TheChangeHandlerIsHandedTheDiffOfEachChange) {
  auto app = appRegistry();
  driver_->runUntilIdle();
  // Each change as "device: key, key" or "device: removed", with the device by its label.
  std::vector<std::string> heard, late;
  auto describe = [this](const reg::ZRDeviceCollectionDiff& diff) {
    std::string text;
    for (const auto& [id, change] : diff.deviceDiffs()) {
      text += id == plover() ? "Plover:" : "other:";
      if (change->removesRecord()) {
        text += " removed";
        continue;
      }
      for (const auto& [key, property] : change->diff()->propertyDiffs()) text += " " + key;
    }
    return text;
  };
  const auto token = app->addChangeHandler([&](const reg::ZRDeviceCollectionDiff& diff) { heard.push_back(describe(diff)); });
  const auto other = app->addChangeHandler([&](const reg::ZRDeviceCollectionDiff& diff) { late.push_back(describe(diff)); });

  registry().addDevice(plover(), "Plover");
  driver_->runUntilIdle();
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0], std::string("Plover: ") + reg::ZRDevicePropertyName + " " + reg::ZRDevicePropertyPairingID);
  {
    reg::ZRDevicePropertyDiffs properties;
    properties[reg::ZRDevicePropertyName] = reg::ZRDevicePropertyDiffType::set(Value("Plover II"));
    registry().applyDiff(reg::ZRDeviceCollectionDiff::initWithDeviceCollectionDiffDeviceDiffs(
        {{plover(), reg::ZRDeviceDiffType::set(std::move(properties), reg::ZRChangeTypeUpdate)}}));
  }
  driver_->runUntilIdle();
  ASSERT_EQ(heard.size(), 2u);
  EXPECT_EQ(heard[1], std::string("Plover: ") + reg::ZRDevicePropertyName);
  // A read that finds nothing new hands nothing.
  app->refresh();
  driver_->runUntilIdle();
  EXPECT_EQ(heard.size(), 2u);

  app->removeChangeHandler(other);
  registry().removeDevice(plover());
  driver_->runUntilIdle();
  EXPECT_EQ(heard, (std::vector<std::string>{heard[0], heard[1], "Plover: removed"}));
  EXPECT_EQ(late.size(), 2u) << "a removed handler was still called";
  app->removeChangeHandler(token);
}

TEST_F(FakeAppRegistryTest, ThePasscodeCallIsPostedOnTheMainQueue) {
  auto app = appRegistry();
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

// On the fake there is no bus at all: a look on it fails, and is recorded for TearDown's
// check.
TEST_F(FakeAppRegistryTest, NoBusAnswersALookOnTheBus) {
  auto listener = platform::ipc::Listener::create("com.orvek.test.Stray");
  EXPECT_FALSE(listener->resumeOwningName().ok()) << "a bus answered";
  listener->invalidate();
  EXPECT_EQ(platform::ipc::takeSessionBusUse(), std::vector<std::string>{"com.orvek.test.Stray"});
}

}  // namespace
}  // namespace vazuda
