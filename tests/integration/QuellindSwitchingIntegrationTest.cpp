// Real processes on a private bus: quellind, the messaging link service and two simulated
// wrist devices. A client switches the active device from one to the other; each switch
// answers once it has ended, and the active device's property updates reach its record.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "tests/integration/IntegrationHelpers.h"
#include "platform/ipc/testing/PrivateBus.h"
#include "platform/base/Files.h"
#include "platform/base/Json.h"
#include "platform/messaging/LinkConnection.h"
#include "platform/metrics/Metrics.h"
#include "platform/notify/Notify.h"
#include "platform/registry-client/ZRPairedDeviceRegistry.h"
#include "platform/registry-client/ZRRegistryServiceProtocol.h"

namespace quellind_switching_test {
namespace {

using namespace platform::registry;
using platform::Date;
using platform::Uuid;
using platform::Value;
namespace msg = platform::messaging;
using quellind::testing::await;
using quellind::testing::pairedRecord;

constexpr double kWait = 20.0;
using quellind::testing::applyDiff;
using quellind::testing::switchActiveDevice;

using quellind::testing::Wrist;

class QuellindSwitchingTest : public quellind::testing::LinkServiceBusTest {
 protected:
  void SetUp() override {
    // quellind, started by the bus, logs to <root>/var/log/quellind.log.
    setenv("LOG_FILE", "1", 1);
    LinkServiceBusTest::SetUp();
    if (HasFatalFailure()) return;
    for (auto* wrist : {&first_, &second_}) {
      const std::string name = wrist == &first_ ? "first" : "second";
      ASSERT_TRUE(wrist->startPaired({WRIST_SIM_PATH, "--no-radio", "--host-name", name, "--name", name}, kWait))
          << wrist->process.readyLine();
    }

    registry_ = ZRPairedDeviceRegistry::create();
    std::weak_ptr<ZRPairedDeviceRegistry> weak = registry_;
    auto observing = registry_->startObservingChanges([this, weak](const std::string& notification) {
      auto self = weak.lock();
      if (!self || notification != ZRDevicesUpdateCounterNotifyNotification) return;
      std::lock_guard lock(mutex_);
      collection_ = self->localCollection()->copy();
      changed_.notify_all();
    });
    ASSERT_TRUE(observing.ok()) << observing.error().description();
    for (auto* wrist : {&first_, &second_}) {
      auto name = wrist == &first_ ? "first" : "second";
      auto applied = applyDiff(*registry_, pairedRecord(wrist->pairingID, wrist->bluetoothID, name, true, recordsSynced()));
      ASSERT_TRUE(applied.ok()) << applied.error().description();
    }
    ASSERT_TRUE(waitForRecords([&](const ZRMutableDeviceCollection& c) {
      return c[first_.pairingID] && c[second_.pairingID];
    }));
  }

  void TearDown() override {
    registry_.reset();
    stopAll({&first_, &second_});
    LinkServiceBusTest::TearDown();
    unsetenv("LOG_FILE");
  }

  // Whether the records come with a pairing store that records their initial sync as done.
  virtual bool recordsSynced() const { return true; }

  // The switch progress quellind logged, switch by switch in the order they opened: the
  // names of the steps each switch went through.
  std::vector<std::pair<std::string, std::vector<std::string>>> loggedSwitchSteps() {
    std::vector<std::pair<std::string, std::vector<std::string>>> switches;
    std::ifstream in(platform::files::devicePath("/var/log/quellind.log"));
    const std::string marker = "ZRSwitchProgressTracker[";
    for (std::string line; std::getline(in, line);) {
      const auto at = line.find(marker);
      const auto close = at == std::string::npos ? at : line.find("].progress = ", at);
      if (close == std::string::npos) continue;
      const std::string id = line.substr(at + marker.size(), close - at - marker.size());
      const auto nameStart = close + std::string("].progress = ").size();
      const std::string step = line.substr(nameStart, line.find(' ', nameStart) - nameStart);
      if (switches.empty() || switches.back().first != id) switches.push_back({id, {}});
      switches.back().second.push_back(step);
    }
    return switches;
  }

  // The switch request's answer: none, or its error.
  std::optional<platform::Error> switchTo(const Uuid& pairingID) {
    return switchActiveDevice(*registry_, pairingID);
  }

  // The pairing ID the active-device assertions protect (none when none is held) and how
  // many are held.
  std::pair<std::optional<Uuid>, std::size_t> heldAssertions() {
    auto answer = registry_->service().call(ZRPublicService::kActiveDeviceAssertions);
    if (!answer.ok()) return {std::nullopt, 0};
    const auto& [asserted, identifiers] = answer.value();
    return {asserted, identifiers ? identifiers->size() : 0};
  }

  // Waits, change by change, until the client's copy of the collection passes the test.
  bool waitForRecords(const std::function<bool(const ZRMutableDeviceCollection&)>& test) {
    std::unique_lock lock(mutex_);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(kWait);
    return changed_.wait_until(lock, deadline, [&] { return collection_ && test(*collection_); });
  }

  // The record as the daemon has it now (not the client's copy).
  std::shared_ptr<ZRMutableDevice> recordNow(const Uuid& pairingID) {
    auto collection = registry_->getDeviceCollection();
    EXPECT_TRUE(collection.ok());
    return collection.ok() ? (*collection.value().collection)[pairingID] : nullptr;
  }

  Wrist first_, second_;
  std::shared_ptr<ZRPairedDeviceRegistry> registry_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::shared_ptr<ZRMutableDeviceCollection> collection_;
};

TEST_F(QuellindSwitchingTest, SwitchesBetweenTwoWristDevicesAndTakesTheActiveOnesProperties) {
  for (auto* wrist : {&first_, &second_}) {
    const Wrist& other = wrist == &first_ ? second_ : first_;
    auto error = switchTo(wrist->pairingID);
    ASSERT_FALSE(error) << error->description();
    // The answer comes when the switch has ended: the target is already the active record.
    auto active = recordNow(wrist->pairingID);
    ASSERT_NE(active, nullptr);
    EXPECT_TRUE(active->isActive());
    EXPECT_FALSE(recordNow(other.pairingID)->isActive());

    // The active device's own change reaches its record.
    const std::string renamed = (wrist == &first_ ? "first" : "second") + std::string(" renamed");
    EXPECT_EQ(wrist->command("set-property name " + renamed).rfind("ok", 0), 0u);
    EXPECT_TRUE(waitForRecords([&](const ZRMutableDeviceCollection& c) {
      auto record = c[wrist->pairingID];
      return record && record->property(ZRDevicePropertyName).valueOrNull() == Value(renamed);
    })) << "the active device's name never reached its record";
  }
}

// Each switch walks the tracker's steps for its own switch identifier: the request, the
// messaging service's switch, the link, up to the wait for the device's sync (which the
// coordinator may finish at once, the records being synced); the next switch closes the
// first (back to idle) before it opens its own.
TEST_F(QuellindSwitchingTest, EachSwitchWalksTheProgressStepsUnderItsOwnIdentifier) {
  auto reachedSyncing = [&](std::size_t count) {
    auto logged = loggedSwitchSteps();
    const auto& last = logged.empty() ? std::vector<std::string>{} : logged.back().second;
    return logged.size() >= count && std::find(last.begin(), last.end(), "ZRSwitchProgressSyncing") != last.end();
  };
  auto error = switchTo(first_.pairingID);
  ASSERT_FALSE(error) << error->description();
  // On a loaded machine the second request could close the first switch before its link
  // is up: the second waits until the first has reached the wait for its sync.
  ASSERT_TRUE(quellind::testing::eventually([&] { return reachedSyncing(1); }))
      << "the first switch never reached the wait for its sync";
  error = switchTo(second_.pairingID);
  ASSERT_FALSE(error) << error->description();
  std::vector<std::pair<std::string, std::vector<std::string>>> switches;
  EXPECT_TRUE(quellind::testing::eventually([&] {
    switches = loggedSwitchSteps();
    const auto& last = switches.empty() ? std::vector<std::string>{} : switches.back().second;
    return switches.size() >= 2 && std::find(last.begin(), last.end(), "ZRSwitchProgressSyncing") != last.end();
  })) << "the second switch never reached the wait for its sync";
  ASSERT_GE(switches.size(), 2u);
  const auto& first = switches[switches.size() - 2];
  const auto& second = switches.back();
  EXPECT_NE(first.first, second.first) << "both switches logged under one identifier";
  for (const auto* steps : {&first.second, &second.second}) {
    ASSERT_GE(steps->size(), 3u);
    EXPECT_EQ((*steps)[0], "ZRSwitchProgressStartingSwitch");
    EXPECT_EQ((*steps)[1], "ZRSwitchProgressSwitching");
    EXPECT_NE(std::find(steps->begin(), steps->end(), "ZRSwitchProgressSyncing"), steps->end());
  }
  EXPECT_EQ(first.second.back(), "ZRSwitchProgressIdle") << "the first switch was not closed by the second";
}

// The switches go through the switch progress tracker: a switch closed by the next one
// files its switch metric record, which lands in the records file the reading tool reads,
// naming the device that was left.
TEST_F(QuellindSwitchingTest, EachClosedSwitchFilesItsSwitchRecordInTheRecordsFile) {
  for (auto* wrist : {&first_, &second_, &first_}) {
    auto error = switchTo(wrist->pairingID);
    ASSERT_FALSE(error) << error->description();
  }
  const auto path = std::filesystem::path(bus_.deviceRoot()) / std::string(platform::metrics::kRecordsPhonePath).substr(1);
  auto switchRecords = [&] {
    std::vector<platform::Dictionary> found;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
      auto value = platform::json::decode(line);
      if (!value.ok()) continue;
      auto* record = value.value().asDictionary();
      if (record && record->get("key") == Value("OWDVeskRegistrySwitchReport")) found.push_back(*record);
    }
    return found;
  };
  EXPECT_TRUE(quellind::testing::eventually([&] { return !switchRecords().empty(); }));
  auto records = switchRecords();
  ASSERT_FALSE(records.empty()) << "no switch record in " << path;
  EXPECT_EQ(records.front().get("kind"), Value("metric"));
  EXPECT_EQ(records.front().get("value").int64Value(), 0x360001);
}

// The link's drops are published: the wrist device leaving the link service sets the
// disconnected bit of the dropout counter's state, and coming back clears it with the drop
// counted.
TEST_F(QuellindSwitchingTest, TheConnectivityStateFollowsTheWristDevicesLinkDrops) {
  ASSERT_FALSE(switchTo(first_.pairingID));
  auto registration = platform::notify::registerCheck("com.orvek.veskregistry.dropoutcounter");
  ASSERT_TRUE(registration.ok());
  constexpr std::uint64_t kDisconnected = 1ull << 63;
  auto waitForState = [&](const std::function<bool(std::uint64_t)>& test) {
    std::uint64_t state = 0;
    bool passed = quellind::testing::eventually([&] {
      auto read = platform::notify::getState(registration.token);
      if (read.ok()) state = read.state;
      return read.ok() && test(state);
    });
    if (!passed) ADD_FAILURE() << "the published state stayed " << state;
    return passed ? std::optional<std::uint64_t>(state) : std::nullopt;
  };
  // The published state starts as "connected, no drops" before quellind has heard of the
  // link, so a drop sent at once could come before quellind saw the link up, and a drop it
  // never saw up is not counted; on a loaded machine the link may not even be up yet, and
  // then wrist-sim's drop changes nothing. Drops and reconnections first, until quellind
  // has published one: once that reconnection is published, quellind has seen the link up.
  auto dropped = [&] {
    auto read = platform::notify::getState(registration.token);
    return read.ok() && (read.state & kDisconnected) != 0;
  };
  bool sawDrop = false;
  for (int attempt = 0; attempt < 5 && !sawDrop; ++attempt) {
    EXPECT_EQ(first_.command("disconnect").rfind("ok", 0), 0u);
    sawDrop = quellind::testing::eventually(dropped, 5);
    EXPECT_EQ(first_.command("connect").rfind("ok", 0), 0u);
  }
  ASSERT_TRUE(sawDrop) << "quellind never published a drop of the link";
  ASSERT_TRUE(waitForState([&](std::uint64_t state) { return (state & kDisconnected) == 0; }));
  const auto before = platform::notify::getState(registration.token).state;

  EXPECT_EQ(first_.command("disconnect").rfind("ok", 0), 0u);
  auto down = waitForState([&](std::uint64_t state) { return (state & kDisconnected) != 0; });
  ASSERT_TRUE(down);
  EXPECT_EQ(*down & ~kDisconnected, before + 1) << "the drop was not counted once";

  EXPECT_EQ(first_.command("connect").rfind("ok", 0), 0u);
  auto up = waitForState([&](std::uint64_t state) { return (state & kDisconnected) == 0; });
  ASSERT_TRUE(up);
  EXPECT_EQ(*up, before + 1);
  platform::notify::cancel(registration.token);
}

// A client's switch to a device the messaging service does not have is refused by it; the
// answer carries that error and nothing moved: the device active before is still active,
// its property changes still reach its record, and the next switch works.
TEST_F(QuellindSwitchingTest, ASwitchTheMessagingServiceRefusesIsNotCarriedOut) {
  ASSERT_FALSE(switchTo(first_.pairingID));
  // The answer may come while the switch still waits for the device's sync; the settling
  // that ends it hands the messaging service every paired record it lacks, and would hand
  // it the stranger too, had the stranger's record come first. The stranger comes once the
  // switch has closed.
  ASSERT_TRUE(quellind::testing::eventually([&] {
    auto logged = loggedSwitchSteps();
    return !logged.empty() && logged.back().second.back() == "ZRSwitchProgressIdle";
  })) << "the switch to the first device never closed";
  const Uuid stranger = Uuid::random();
  ASSERT_TRUE(applyDiff(*registry_, pairedRecord(stranger, Uuid::random(), "stranger", false, true)).ok());
  auto error = switchTo(stranger);
  ASSERT_TRUE(error) << "a switch the messaging service refused was answered as done";
  EXPECT_EQ(error->domain(), msg::kRVXErrorDomain);
  EXPECT_EQ(error->code(), msg::kRVXErrorNotPaired);
  EXPECT_FALSE(recordNow(stranger)->isActive()) << "the refused switch was carried out";
  EXPECT_TRUE(recordNow(first_.pairingID)->isActive());

  EXPECT_EQ(first_.command("set-property name first again").rfind("ok", 0), 0u);
  EXPECT_TRUE(waitForRecords([&](const ZRMutableDeviceCollection& c) {
    auto record = c[first_.pairingID];
    return record && record->property(ZRDevicePropertyName).valueOrNull() == Value("first again");
  })) << "the device left active no longer reaches its record";

  error = switchTo(second_.pairingID);
  ASSERT_FALSE(error) << error->description();
  EXPECT_TRUE(recordNow(second_.pairingID)->isActive());
}

// Records whose initial sync never completes: the sync coordinator finds no pairing store
// for them, so the sync the registry pins a new device for never comes.
class QuellindUnsyncedSwitchingTest : public QuellindSwitchingTest {
 protected:
  bool recordsSynced() const override { return false; }
};

// The registry pins the device it waits to sync; with that sync never coming, the user's
// switches still go through, there and back again. A client's own assertion (the sync
// coordinator's while its session runs) still refuses them until it is released.
TEST_F(QuellindUnsyncedSwitchingTest, TheInitialSyncAssertionNeverPinsTheDeviceForEver) {
  ASSERT_FALSE(switchTo(first_.pairingID));
  ASSERT_TRUE(quellind::testing::eventually([&] { return heldAssertions().first == first_.pairingID; }))
      << "the registry never pinned the device waiting for its initial sync";
  for (auto* wrist : {&second_, &first_}) {
    auto error = switchTo(wrist->pairingID);
    ASSERT_FALSE(error) << error->description();
    EXPECT_TRUE(recordNow(wrist->pairingID)->isActive());
  }

  auto taken = registry_->service().call(ZRPublicService::kSwitchActiveDeviceWithAssertion, first_.pairingID);
  ASSERT_TRUE(taken.ok()) << taken.error().description();
  const std::optional<std::string> identifier = taken.value();
  ASSERT_TRUE(identifier);
  auto refused = switchTo(second_.pairingID);
  ASSERT_TRUE(refused) << "a client's assertion no longer holds the device";
  EXPECT_EQ(refused->code(), 34);
  registry_->service().send(ZRPublicService::kInvalidateSwitchAssertion, *identifier);
  // At most the registry's own is left.
  ASSERT_TRUE(quellind::testing::eventually([&] { return heldAssertions().second <= 1; }));
  auto error = switchTo(second_.pairingID);
  ASSERT_FALSE(error) << error->description();
  EXPECT_TRUE(recordNow(second_.pairingID)->isActive());
}

}  // namespace
}  // namespace quellind_switching_test
