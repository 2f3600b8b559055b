// The lifecycle service with real application processes: a sample application installed
// under a fresh device root is opened, suspended, held by assertions and terminated, and
// the device settings make its launch fail or lag.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <thread>
#include <mutex>

#include "platform/apps/RHVApplicationStateMonitor.h"
#include "platform/apps/RHVProcessAssertion.h"
#include "platform/apps/RHVSystemService.h"
#include "platform/apps/RHVOpenUnlocking.h"
#include "platform/apps/RHVPendingURLs.h"
#include "platform/homescreen/HomeScreenControl.h"
#include "platform/homescreen/HomeScreenServices.h"
#include "platform/base/UserDefaults.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/testing/ChildProcess.h"
#include "platform/base/testing/WaitUntil.h"

namespace platform::apps {
namespace {

namespace fs = std::filesystem;
constexpr const char* kNotes = "com.example.notes";
constexpr auto kGuard = std::chrono::seconds(30);

// Waits on what the service reports, never on the clock.
template <class T>
class Inbox {
 public:
  // Notifies under the lock: a waiter that wakes may end the inbox's life at once.
  void put(T value) {
    std::lock_guard lock(mutex_);
    items_.push_back(std::move(value));
    changed_.notify_all();
  }
  // The next item, or none after the guard.
  std::optional<T> take() {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, kGuard, [&] { return taken_ < items_.size(); })) return std::nullopt;
    return items_[taken_++];
  }
  std::size_t size() {
    std::lock_guard lock(mutex_);
    return items_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<T> items_;
  std::size_t taken_ = 0;
};

class SystemServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto installed = RHVApplications::install(kNotes, SAMPLE_APP_PATH);
    ASSERT_TRUE(installed.ok()) << installed.error().description();
    service_ = RHVSystemService::create();
    monitor_ = RHVApplicationStateMonitor::create({kNotes}, service_);
    monitor_->setHandler([this](const Dictionary& information) {
      states_.put(information.get(kRHVApplicationStateKey).int64Value());
    });
  }
  void TearDown() override {
    monitor_.reset();
    service_.reset();
  }
  std::optional<Error> open(const std::string& id, Dictionary options = {}) {
    Inbox<std::optional<Error>> answer;
    service_->openApplication(id, options, [&](const std::optional<Error>& error) { answer.put(error); });
    auto got = answer.take();
    EXPECT_TRUE(got.has_value()) << "no answer";
    return got ? *got : std::nullopt;
  }
  static Dictionary suspended() {
    Dictionary options;
    options.set(RHVOpenApplicationOptionKeyActivateSuspended, Value(true));
    return options;
  }
  fs::path container() const { return *RHVApplications::dataContainerForBundleIdentifier(kNotes); }
  // Whether the running application wrote its launch file: it exists once the process ran.
  bool ran() const { return fs::exists(container() / "launched"); }
  bool waitUntilRan() const {
    // The application's own process writes it; there is nothing of ours to wait on.
    return platform::testing::waitUntil([this] { return ran(); }, std::chrono::duration<double>(kGuard).count());
  }

  testing::TemporaryDeviceRoot root_{"apps-test"};
  std::shared_ptr<RHVSystemService> service_;
  std::shared_ptr<RHVApplicationStateMonitor> monitor_;
  Inbox<std::int64_t> states_;
};

TEST_F(SystemServiceTest, AnOpenedApplicationRunsInItsContainerUntilTerminated) {
  EXPECT_EQ(service_->pidForApplication(kNotes), 0);
  Dictionary options;
  options.set(RHVOpenApplicationOptionKeyPayloadURL, Value("notes-action://?open=42"));
  ASSERT_FALSE(open(kNotes, options));
  EXPECT_EQ(states_.take(), RHVApplicationStateForegroundRunning);
  const int pid = service_->pidForApplication(kNotes);
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(waitUntilRan());
  std::ifstream launched(container() / "launched");
  int writtenPid = 0;
  std::string payload;
  launched >> writtenPid >> payload;
  EXPECT_EQ(writtenPid, pid);
  EXPECT_EQ(payload, "notes-action://?open=42");
  EXPECT_EQ(monitor_->mostElevatedApplicationStateForPID(pid), RHVApplicationStateForegroundRunning);

  // Opening it again starts no second process; another process's service sees it run.
  ASSERT_FALSE(open(kNotes));
  EXPECT_EQ(service_->pidForApplication(kNotes), pid);
  auto other = RHVSystemService::create();
  EXPECT_EQ(other->pidForApplication(kNotes), pid);
  EXPECT_EQ(other->applicationState(kNotes), RHVApplicationStateForegroundRunning);
  // Opened with a URL while it runs, by this service or another process's, it is handed
  // the URL (in order, each once) instead of having it dropped.
  Dictionary first, second;
  first.set(RHVOpenApplicationOptionKeyPayloadURL, Value("notes-action://?open=43"));
  second.set(RHVOpenApplicationOptionKeyPayloadURL, Value("notes-action://?open=44"));
  ASSERT_FALSE(open(kNotes, first));
  Inbox<std::optional<Error>> answer;
  other->openApplication(kNotes, second, [&](const std::optional<Error>& error) { answer.put(error); });
  auto answered = answer.take();
  ASSERT_TRUE(answered.has_value());
  EXPECT_FALSE(answered->has_value());
  EXPECT_EQ(service_->pidForApplication(kNotes), pid);
  EXPECT_EQ(RHVPendingURLs::take(kNotes), (std::vector<std::string>{"notes-action://?open=43", "notes-action://?open=44"}));
  EXPECT_TRUE(RHVPendingURLs::take(kNotes).empty());
  // One that cannot be handed over is refused, not answered as opened.
  Dictionary broken;
  broken.set(RHVOpenApplicationOptionKeyPayloadURL, Value("notes-action://?open=45\nnotes-action://?open=46"));
  auto refused = open(kNotes, broken);
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->code(), kRHVErrorLaunchFailed);
  EXPECT_TRUE(RHVPendingURLs::take(kNotes).empty());

  ASSERT_TRUE(service_->terminateApplication(kNotes).ok());
  EXPECT_EQ(states_.take(), RHVApplicationStateTerminated);
  EXPECT_TRUE(fs::exists(container() / "terminated")) << "it was asked to end, not killed";
  EXPECT_EQ(service_->pidForApplication(kNotes), 0);
  EXPECT_EQ(other->pidForApplication(kNotes), 0);
  EXPECT_EQ(service_->openRequests().size(), 4u);
}

TEST_F(SystemServiceTest, ASuspendedApplicationRunsOnlyWhileAnAssertionHoldsIt) {
  ASSERT_FALSE(open(kNotes, suspended()));
  EXPECT_EQ(states_.take(), RHVApplicationStateBackgroundTaskSuspended);
  ASSERT_GT(service_->pidForApplication(kNotes), 0);
  // Stopped before any of its code ran.
  EXPECT_FALSE(ran());

  Inbox<bool> acquired;
  auto assertion = RHVProcessAssertion::create(kNotes, 1, 10004, "Reset timeout",
                                               [&](bool got) { acquired.put(got); }, service_);
  EXPECT_EQ(acquired.take(), true);
  EXPECT_EQ(states_.take(), RHVApplicationStateBackgroundRunning);
  EXPECT_TRUE(waitUntilRan());
  auto second = RHVProcessAssertion::create(kNotes, 1, 16, "Background Launch", nullptr, service_);
  assertion->invalidate();
  EXPECT_EQ(service_->applicationState(kNotes), RHVApplicationStateBackgroundRunning) << "the other still holds it";
  Inbox<bool> invalidated;
  second->setInvalidationHandler([&] { invalidated.put(true); });
  second->invalidate();
  EXPECT_EQ(states_.take(), RHVApplicationStateBackgroundTaskSuspended);

  // An open without the option brings it to the front for good; a new assertion's end
  // then leaves it running.
  ASSERT_FALSE(open(kNotes));
  EXPECT_EQ(states_.take(), RHVApplicationStateForegroundRunning);
  auto third = RHVProcessAssertion::create(kNotes, 1, 16, "Background Launch", nullptr, service_);
  third->setInvalidationHandler([&] { invalidated.put(true); });
  ASSERT_TRUE(third->valid());
  ASSERT_TRUE(service_->terminateApplication(kNotes).ok());
  EXPECT_EQ(states_.take(), RHVApplicationStateTerminated);
  EXPECT_EQ(invalidated.take(), true) << "the holding assertion is told the application ended";
  EXPECT_FALSE(third->valid());

  // Nothing runs: an assertion holds nothing.
  Inbox<bool> none;
  auto late = RHVProcessAssertion::create(kNotes, 1, 16, "Background Launch", [&](bool got) { none.put(got); },
                                          service_);
  EXPECT_EQ(none.take(), false);
  EXPECT_FALSE(late->valid());
}

// A suspended application has not run its exec yet; it must not keep the launcher's
// descriptors (its bus connections, say) open while it waits.
TEST_F(SystemServiceTest, ASuspendedApplicationHoldsNoneOfTheLaunchersCloseOnExecDescriptors) {
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0);
  ASSERT_FALSE(open(kNotes, suspended()));
  ASSERT_GT(service_->pidForApplication(kNotes), 0);
  ::close(ends[1]);
  // With no other writer left, the read end sees the end at once.
  pollfd readable{ends[0], POLLIN, 0};
  EXPECT_EQ(::poll(&readable, 1, 30000), 1);
  char byte = 0;
  EXPECT_EQ(::read(ends[0], &byte, 1), 0) << "the stopped application still holds the write end";
  ::close(ends[0]);
  ASSERT_TRUE(service_->terminateApplication(kNotes).ok());
}

// An owner that lets its monitor go, or invalidates it, may free what the handler touches at
// once: a report being delivered at that moment must have ended first.
TEST_F(SystemServiceTest, NoHandlerRunsOnceTheMonitorIsDestroyedOrInvalidated) {
  const pid_t owner = testing::currentThreadId();
  for (const bool destroy : {true, false}) {
    SCOPED_TRACE(destroy ? "destroyed" : "invalidated");
    auto monitor = RHVApplicationStateMonitor::create({kNotes}, service_);
    Inbox<bool> entered;
    Inbox<bool> ending;
    std::atomic<bool> finished = false;
    // The handler lasts until its owner, ending the monitor, waits for it (or ends it
    // without waiting, the fault).
    monitor->setHandler([&](const Dictionary&) {
      entered.put(true);
      ending.take();
      testing::waitUntilThreadSleeps(owner, 0.2);
      finished = true;
    });
    monitor->report(kNotes, RHVApplicationStateForegroundRunning, 1);
    ASSERT_EQ(entered.take(), true);
    ending.put(true);
    if (destroy) monitor.reset();
    else monitor->invalidate();
    EXPECT_TRUE(finished) << "the handler still ran after its monitor ended";
    if (monitor) {
      monitor->report(kNotes, RHVApplicationStateTerminated, 0);
      EXPECT_EQ(entered.size(), 1u);
    }
  }
  // A handler may end its own monitor without waiting for itself.
  std::shared_ptr<RHVApplicationStateMonitor> self = RHVApplicationStateMonitor::create({kNotes}, service_);
  Inbox<bool> ended;
  self->setHandler([&](const Dictionary&) {
    self->invalidate();
    ended.put(true);
  });
  self->report(kNotes, RHVApplicationStateForegroundRunning, 1);
  EXPECT_EQ(ended.take(), true);
}

TEST_F(SystemServiceTest, DeviceSettingsMakeALaunchFailOrLagAndUnknownApplicationsAreRefused) {
  auto& defaults = UserDefaults::shared();
  Array failing{Value(kNotes)};
  ASSERT_TRUE(defaults.setAppValue(kRHVLaunchFailuresKey, Value(failing), kRHVSettingsDomain).ok());
  auto failed = open(kNotes);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->code(), kRHVErrorLaunchFailed);
  EXPECT_EQ(service_->pidForApplication(kNotes), 0);
  ASSERT_TRUE(defaults.setAppValue(kRHVLaunchFailuresKey, Value(), kRHVSettingsDomain).ok());

  Dictionary delays;
  delays.set(kNotes, Value(0.3));
  ASSERT_TRUE(defaults.setAppValue(kRHVLaunchDelaysKey, Value(delays), kRHVSettingsDomain).ok());
  Inbox<std::optional<Error>> answer;
  service_->openApplication(kNotes, {}, [&](const std::optional<Error>& error) { answer.put(error); });
  EXPECT_EQ(service_->pidForApplication(kNotes), 0) << "a lagging launch has not happened when the call returns";
  auto lagged = answer.take();
  ASSERT_TRUE(lagged);
  EXPECT_FALSE(*lagged);
  EXPECT_GT(service_->pidForApplication(kNotes), 0) << "the answer comes after the launch";

  for (const char* id : {"com.example.absent", "../etc", "com/example", ""}) {
    auto refused = open(id);
    ASSERT_TRUE(refused) << id;
    EXPECT_EQ(refused->code(), kRHVErrorNoSuchApplication) << id;
    EXPECT_FALSE(RHVApplications::dataContainerForBundleIdentifier(id).ok()) << id;
  }
  Dictionary wrong;
  wrong.set(RHVOpenApplicationOptionKeyActivateSuspended, Value("yes"));
  auto invalid = open(kNotes, wrong);
  ASSERT_TRUE(invalid);
  EXPECT_EQ(invalid->code(), kRHVErrorInvalidOptions);
}

TEST(ApplicationsTest, OnlyWellFormedBundlesAreListed) {
  testing::TemporaryDeviceRoot root("apps-list");
  ASSERT_TRUE(RHVApplications::install("com.example.b", SAMPLE_APP_PATH).ok());
  ASSERT_TRUE(RHVApplications::install("com.example.a", SAMPLE_APP_PATH).ok());
  const fs::path apps = root.path() / "Applications";
  // An executable that climbs out of its bundle, and a bundle without an Info.plist.
  fs::create_directories(apps / "Bad.app");
  std::ofstream(apps / "Bad.app/Info.plist")
      << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleIdentifier</key><string>com.example.bad"
         "</string><key>CFBundleExecutable</key><string>../../bin/sh</string></dict></plist>";
  fs::create_directories(apps / "Empty.app");
  std::vector<std::string> ids;
  for (const auto& record : RHVApplications::installedApplications()) ids.push_back(record.bundleIdentifier);
  EXPECT_EQ(ids, (std::vector<std::string>{"com.example.a", "com.example.b"}));
  EXPECT_FALSE(RHVApplications::applicationIsInstalled("com.example.bad"));
}

// Opening with the unlock option unlocks the phone first and leaves the application in front.
TEST_F(SystemServiceTest, AnOpenAskingToUnlockUnlocksThePhoneFirst) {
  homescreen::lockDevice();
  Inbox<std::optional<Error>> answer;
  Dictionary options;
  options.set(kRHVOpenApplicationOptionKeyUnlockDevice, Value(true));
  openApplicationUnlockingIfAsked(*service_, kNotes, options, [&](const std::optional<Error>& error) { answer.put(error); });
  auto got = answer.take();
  ASSERT_TRUE(got.has_value());
  EXPECT_FALSE(got->has_value());
  EXPECT_FALSE(homescreen::isScreenLocked());
  EXPECT_EQ(homescreen::frontmostApplicationIdentifier(), kNotes);
  ASSERT_TRUE(service_->terminateApplication(kNotes).ok());
}

// Another process's service (a daemon started again, say) ends an application it did not
// launch by the state file; an application that does not run is refused.
TEST_F(SystemServiceTest, AnotherServiceEndsAnApplicationItDidNotLaunch) {
  auto other = RHVSystemService::create();
  auto refused = other->terminateApplication(kNotes);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code(), kRHVErrorNoSuchApplication);

  ASSERT_FALSE(open(kNotes, suspended()));
  EXPECT_EQ(states_.take(), RHVApplicationStateBackgroundTaskSuspended);
  ASSERT_GT(other->pidForApplication(kNotes), 0);
  ASSERT_TRUE(other->terminateApplication(kNotes).ok());
  EXPECT_EQ(states_.take(), RHVApplicationStateTerminated);
  EXPECT_EQ(service_->pidForApplication(kNotes), 0);
  EXPECT_EQ(other->pidForApplication(kNotes), 0);
}

}  // namespace
}  // namespace platform::apps
