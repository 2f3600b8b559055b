/*
 * Exercises ZRRVXPairedDeviceUpkeep, which keeps the messaging service's paired devices in step
 * with the registry's. The fake service answers after a delay set per listing, with an error, or
 * not at all, and the manual clock decides when those answers arrive. Calls with a completion are
 * followed by running the clock and reading an Answer, while the waiting calls run on the registry
 * queue and return only once the service has answered or their time is up.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <type_traits>
#include <optional>
#include <string>
#include <vector>

#include "daemons/registry/core/records/ZRRVXPairedDeviceUpkeep.h"
#include "daemons/registry/core/records/tests/RecordsFakes.h"
#include "platform/dispatch/ManualClock.h"
#include "platform/log/CaptureSink.h"
#include "platform/registry/RegistryNames.h"

namespace quellind::testing::paired_device_upkeep {
namespace {

using platform::dispatch::Queue;
using platform::dispatch::testing::ManualClock;

const Uuid kA = *Uuid::parse("11111111-1111-4111-8111-111111111111");
const Uuid kB = *Uuid::parse("22222222-2222-4222-8222-222222222222");
const Uuid kBtA = *Uuid::parse("A1A1A1A1-0000-4000-8000-000000000001");
const Uuid kBtB = *Uuid::parse("B2B2B2B2-0000-4000-8000-000000000002");
const Uuid kBtC = *Uuid::parse("C3C3C3C3-0000-4000-8000-000000000003");

class UpkeepTest : public ::testing::Test {
 protected:
  UpkeepTest() {
    // kA is paired and has a Bluetooth identifier, kB has neither. The tests use kB for the paths
    // where there is nothing to ask the service about.
    addRecord(*daemon_->historyObject, kA,
              {{reg::ZRDevicePropertyBluetoothIdentifier, Value(kBtA)}, {reg::ZRDevicePropertyIsPaired, Value(true)}});
    addRecord(*daemon_->historyObject, kB, {});
  }

  // Whether a completion ran, what it got and whether it ran off the registry queue.
  struct Answer {
    bool called = false;
    // Counted besides the flag, so that a completion run twice is noticed.
    int calls = 0;
    bool value = false;
    bool onRegistryQueue = false;
    bool onGivenQueue = false;
  };
  // The completion writes to the Answer by reference, so the Answer has to live until the clock
  // has run the callback.
  ZRBoolCompletion recordInto(Answer& answer, QueuePtr given = nullptr) {
    return [this, &answer, given](bool value) {
      answer.called = true;
      ++answer.calls;
      answer.value = value;
      answer.onRegistryQueue = queue_->isCurrent();
      // Stays false when no queue was given, as the null check comes first.
      answer.onGivenQueue = given && given->isCurrent();
    };
  }

  // Runs f synchronously on the registry queue, where the waiting calls block, and returns its
  // result by value.
  template <typename F>
  auto onQueue(F&& f) {
    using R = decltype(f());
    if constexpr (std::is_void_v<R>) {
      queue_->sync([&] { f(); });
    } else {
      std::optional<R> result;
      queue_->sync([&] { result.emplace(f()); });
      return std::move(*result);
    }
  }

  ManualClock clock_{1'700'000'000.0};
  QueuePtr queue_ = Queue::serial("com.orvek.quellind.registry");
  std::shared_ptr<FakeDaemon> daemon_ = std::make_shared<FakeDaemon>(queue_);
  std::shared_ptr<FakeRVXService> service_ = std::make_shared<FakeRVXService>();
  // Declared last because it is built from the daemon's context and the service above it.
  std::shared_ptr<ZRRVXPairedDeviceUpkeep> upkeep_ = ZRRVXPairedDeviceUpkeep::create(daemon_->context, service_);
};

// ---- Purges ----------------------------------------------------------------------------------------

TEST_F(UpkeepTest, KeepListHoldingEveryDeviceDeletesNothing) {
  // The service keeps two listings, paired and pairing, and the keep list applies to both. The
  // message is expected twice, once for each listing.
  service_->paired.devices = {kBtA, kBtB};
  service_->pairing.devices = {kBtC};
  platform::log::CaptureSink capture;
  Answer answer;
  auto other = Queue::serial("other");
  upkeep_->purgeRVXPairedDevicesExceptFor({kBtA, kBtB, kBtC}, other, recordInto(answer, other));
  clock_.runUntilIdle();
  EXPECT_TRUE(service_->deleted.empty());
  EXPECT_EQ(capture.countFormat("No %{public}s devices to delete"), 2u);
  EXPECT_EQ(answer.calls, 1);
  EXPECT_TRUE(answer.value);
  EXPECT_TRUE(answer.onGivenQueue);
}

// Each listing is purged on its own: paired leaves kBtB once kBtA is kept, and pairing leaves kBtB
// and kBtC, whose repeat within one listing is dropped. Together that makes kBtB twice and kBtC
// once.
TEST_F(UpkeepTest, DeviceInBothCategoriesIsDeletedOncePerCategory) {
  service_->paired.devices = {kBtA, kBtB};
  service_->pairing.devices = {kBtB, kBtC, kBtC};
  service_->deleteErrors.emplace(kBtC, fakeError("busy"));  // counts like a success
  Answer answer;
  upkeep_->purgeRVXPairedDevicesExceptFor({kBtA}, nullptr, recordInto(answer));
  clock_.runUntilIdle();
  std::vector<Uuid> deleted = service_->deleted;
  std::sort(deleted.begin(), deleted.end());
  EXPECT_EQ(deleted, (std::vector<Uuid>{kBtB, kBtB, kBtC}));
  EXPECT_EQ(answer.calls, 1);
  // True means that the purge has run its course, not that each deletion worked: the one for kBtC
  // failed.
  EXPECT_TRUE(answer.value);
  // Without a queue of its own, the completion runs somewhere other than the registry queue.
  EXPECT_FALSE(answer.onRegistryQueue);
}

TEST_F(UpkeepTest, BothListingsFailingStillCompletes) {
  service_->paired.error = fakeError("no link");
  service_->pairing.error = fakeError("no link");
  service_->paired.devices = {kBtB};  // ignored with the error
  Answer answer;
  // The registry queue may itself be the queue for the completion.
  upkeep_->purgeRVXPairedDevicesExceptFor({}, queue_, recordInto(answer, queue_));
  clock_.runUntilIdle();
  EXPECT_TRUE(service_->deleted.empty());
  EXPECT_EQ(answer.calls, 1);
  EXPECT_TRUE(answer.value);
  EXPECT_TRUE(answer.onGivenQueue);
}

// The listings do not wait for each other: kBtB is deleted at once, while the completion is held
// until the pairing listing answers after 3 seconds.
TEST_F(UpkeepTest, CompletionWaitsForTheSlowerCategory) {
  service_->paired.devices = {kBtB};
  service_->pairing.timing.delay = 3.0;
  Answer answer;
  upkeep_->purgeRVXPairedDevicesExceptFor({}, nullptr, recordInto(answer));
  clock_.runUntilIdle();
  EXPECT_EQ(service_->deleted, (std::vector<Uuid>{kBtB}));
  EXPECT_FALSE(answer.called);
  clock_.advance(3.0);
  EXPECT_TRUE(answer.called);
}

// The keep list is made from the paired records, which gives kBtA alone, so kBtB and kBtC are
// deleted.
TEST_F(UpkeepTest, DeleteUnexpectedDevicesKeepsPairedRecordsAndWaits) {
  service_->paired.devices = {kBtA, kBtB};
  service_->pairing.devices = {kBtC};
  service_->pairing.timing.delay = 2.0;
  // No clock run follows, because the call itself waits for both listings, including the one that
  // takes 2 seconds.
  onQueue([&] { upkeep_->deleteUnexpectedRVXPairedDevices(); });
  // The wait ran the answers while the registry queue was blocked.
  std::vector<Uuid> deleted = service_->deleted;
  std::sort(deleted.begin(), deleted.end());
  EXPECT_EQ(deleted, (std::vector<Uuid>{kBtB, kBtC}));
  EXPECT_GE(clock_.elapsed(), 2.0);
}

TEST_F(UpkeepTest, WaitingPurgeGivesUpOnASilentService) {
  service_->paired.timing.never = true;
  platform::log::CaptureSink capture;
  // This overload has no completion. It blocks and returns whether the purge finished in time, so
  // a silent service gives false.
  EXPECT_FALSE(onQueue([&] { return upkeep_->purgeRVXPairedDevicesExceptFor(std::vector<Uuid>{}); }));
  // Only the wait moves the clock here, so the elapsed time equals the limit exactly.
  EXPECT_DOUBLE_EQ(clock_.elapsed(), ZRRVXPairedDeviceUpkeep::kPurgeWaitTimeoutSeconds);
  EXPECT_TRUE(capture.containsFormat("Gave up waiting for the messaging service's purge after %g seconds"));
}

// ---- Paired-device list ------------------------------------------------------------------------------

TEST_F(UpkeepTest, PairedDeviceListIsWaitedForAtMostFiveSeconds) {
  service_->identifiers = {kBtA.string()};
  // 4.9 seconds is just inside the limit of 5, and the 6.0 used below is outside it.
  service_->identifiersTiming.delay = 4.9;
  EXPECT_EQ(onQueue([&] { return upkeep_->RVXGetPairedDevices(); }), std::vector<std::string>{kBtA.string()});

  service_->identifiersTiming.delay = 6.0;
  const double start = clock_.elapsed();
  // A timeout gives nullopt, not an empty list, so a caller can tell "no answer" from "no
  // devices".
  EXPECT_EQ(onQueue([&] { return upkeep_->RVXGetPairedDevices(); }), std::nullopt);
  EXPECT_DOUBLE_EQ(clock_.elapsed() - start, 5.0);
  // 5 seconds of waiting and these 2 pass the 6-second mark, so the answer comes in when nobody
  // waits for it any more.
  clock_.advance(2.0);  // the late answer arrives and is dropped

  service_->identifiersTiming = {};
  service_->identifiersError = fakeError("no link");
  EXPECT_EQ(onQueue([&] { return upkeep_->RVXGetPairedDevices(); }), std::nullopt);
}

// The answer is yes only if the service's list arrives in time and holds the record's Bluetooth
// identifier.
TEST_F(UpkeepTest, IsRVXPaired) {
  // No Bluetooth identifier (or no record): no, without asking.
  EXPECT_FALSE(onQueue([&] { return upkeep_->isRVXPaired(kB); }));
  EXPECT_FALSE(onQueue([&] { return upkeep_->isRVXPaired(*Uuid::parse("99999999-9999-4999-8999-999999999999")); }));
  EXPECT_EQ(service_->identifierListings, 0);

  service_->identifiers = {kBtC.string(), kBtA.string()};
  EXPECT_TRUE(onQueue([&] { return upkeep_->isRVXPaired(kA); }));
  service_->identifiers = {kBtC.string()};
  EXPECT_FALSE(onQueue([&] { return upkeep_->isRVXPaired(kA); }));
  service_->identifiers = {kBtA.string()};
  // The list would hold kA's identifier, but it does not arrive, and that counts as no.
  service_->identifiersTiming.never = true;
  EXPECT_FALSE(onQueue([&] { return upkeep_->isRVXPaired(kA); }));
  // Three questions reached the service, one for each call for kA. The two calls without an
  // identifier added none.
  EXPECT_EQ(service_->identifierListings, 3);
}

// ---- Local-pairing calls -----------------------------------------------------------------------------

TEST_F(UpkeepTest, AddPairedDevice) {
  // The completion gets true when the service reports no error and false when it refuses, in both
  // cases once the clock has run.
  Answer added;
  onQueue([&] { upkeep_->RVXAddPairedDevice(kA, recordInto(added)); });
  clock_.runUntilIdle();
  EXPECT_TRUE(added.value);
  EXPECT_FALSE(added.onRegistryQueue);
  ASSERT_EQ(service_->calls.size(), 1u);
  EXPECT_EQ(service_->calls[0], (std::pair<std::string, std::optional<Uuid>>{"add", kBtA}));

  service_->callError = fakeError("refused");
  Answer refused;
  onQueue([&] { upkeep_->RVXAddPairedDevice(kA, recordInto(refused)); });
  clock_.runUntilIdle();
  EXPECT_TRUE(refused.called);
  EXPECT_FALSE(refused.value);

  // Without a Bluetooth identifier the caller hears no, and the service is not asked.
  Answer missing;
  onQueue([&] { upkeep_->RVXAddPairedDevice(kB, recordInto(missing)); });
  clock_.runUntilIdle();
  EXPECT_EQ(missing.calls, 1);
  EXPECT_FALSE(missing.value);
  EXPECT_FALSE(missing.onRegistryQueue);
  // The accepted and the refused call make 2, so the one for kB did not reach the service.
  EXPECT_EQ(service_->calls.size(), 2u);
}

// What the registry holds paired goes back to the messaging service: a device it lost is
// added and set up again, and one it holds without a link key (a store of an earlier
// version) is added again, which hands it the bond's key. Devices the registry does not
// hold paired, and those that have a key, are left alone; a listing that fails adds nothing.
TEST_F(UpkeepTest, PairedDevicesLostOrWithoutAKeyAreAddedAgain) {
  using Calls = std::vector<std::pair<std::string, std::optional<Uuid>>>;
  // listed is what the service says it has, keyless the part it holds without a key, and expected
  // the calls made in answer, in order.
  struct Case {
    const char* name;
    std::vector<Uuid> listed;
    std::vector<Uuid> keyless;
    bool keylessFails;
    Calls expected;
  };
  // With kBtA and kBtB expected, a listing of only kBtB means that kBtA is lost: it is added and
  // then marked as set up. If kBtA is listed but keyless, the add alone is enough. kBtC is not
  // among the expected devices, so its missing key changes nothing.
  const std::vector<Case> cases = {
      {"all there with keys", {kBtA, kBtB}, {}, false, {}},
      {"one lost", {kBtB}, {}, false, {{"add", kBtA}, {"setupCompleted", kBtA}}},
      {"one without a key", {kBtA, kBtB, kBtC}, {kBtA}, false, {{"add", kBtA}}},
      {"a keyless one the registry does not hold paired", {kBtA, kBtB, kBtC}, {kBtC}, false, {}},
      {"the keyless listing fails", {kBtA, kBtB}, {kBtA}, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one service, so its calls are cleared and each listing is set anew,
    // including the error, which has to go back to nullopt.
    service_->calls.clear();
    service_->paired.devices = c.listed;
    service_->keyless.devices = c.keyless;
    service_->keyless.error = c.keylessFails ? std::optional<Error>(fakeError("unknown request")) : std::nullopt;
    // The devices to check come from the caller: kBtB takes part although no record in this
    // fixture carries it.
    onQueue([&] { upkeep_->addMissingRVXPairedDevices({kBtA, kBtB}); });
    clock_.runUntilIdle();
    EXPECT_EQ(service_->calls, c.expected);
  }
}

TEST_F(UpkeepTest, SetupCompletedAndConnectUseTheStateMachineDevice) {
  // Neither call below names a device. Both take it from the state machine's record and look up
  // its Bluetooth identifier.
  daemon_->machine->record.setDeviceID(kA);
  Answer setup;
  Answer connect;
  onQueue([&] {
    upkeep_->RVXLocalPairingSetupCompletedWithBlock(recordInto(setup));
    upkeep_->RVXLocalPairingConnectDeviceWithBlock(recordInto(connect));
  });
  clock_.runUntilIdle();
  EXPECT_TRUE(setup.value);
  EXPECT_TRUE(connect.value);
  EXPECT_FALSE(setup.onRegistryQueue);

  // A device without a Bluetooth identifier: the service gets none and decides.
  daemon_->machine->record.setDeviceID(kB);
  service_->callError = fakeError("invalid argument");
  Answer failed;
  onQueue([&] { upkeep_->RVXLocalPairingSetupCompletedWithBlock(recordInto(failed)); });
  onQueue([&] { upkeep_->RVXLocalPairingConnectDeviceWithBlock(nullptr); });  // the call is still made
  clock_.runUntilIdle();
  EXPECT_TRUE(failed.called);
  EXPECT_FALSE(failed.value);
  using Call = std::pair<std::string, std::optional<Uuid>>;
  // All four calls are there, in order, and the last two carry no identifier because kB has none.
  EXPECT_EQ(
      service_->calls,
      (std::vector<Call>{
          {"setupCompleted", kBtA}, {"connect", kBtA}, {"setupCompleted", std::nullopt}, {"connect", std::nullopt}}));
}

// ---- State-machine steps -----------------------------------------------------------------------------

TEST_F(UpkeepTest, EnableDaemonsPostsTheEventWhateverTheHelperAnswers) {
  // The event must follow whether the helper succeeds or fails, and it comes after a redelivery in
  // both cases.
  for (bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "helper failed" : "helper succeeded");
    daemon_->machine->events.clear();
    daemon_->root->enableError = fails ? std::optional<Error>(fakeError("launch call failed")) : std::nullopt;
    onQueue([&] { upkeep_->enableDaemons(); });
    clock_.runUntilIdle();
    EXPECT_EQ(daemon_->root->enables.back(), true);
    EXPECT_EQ(daemon_->machine->events, (std::vector<std::string>{"<redelivered>", "daemonsEnabled"}));
  }
  // With no helper to ask at all, the step still ends with the same two events.
  daemon_->context->seams.rootCommander = nullptr;
  daemon_->machine->events.clear();
  onQueue([&] { upkeep_->enableDaemons(); });
  clock_.runUntilIdle();
  EXPECT_EQ(daemon_->machine->events, (std::vector<std::string>{"<redelivered>", "daemonsEnabled"}));
}

TEST_F(UpkeepTest, DeleteAccountsPostsItsEventLater) {
  onQueue([&] {
    upkeep_->deleteAccounts();
    // Checked inside the queue block: the event must not be posted while the caller still runs,
    // only on a later turn.
    EXPECT_TRUE(daemon_->machine->events.empty());
  });
  clock_.runUntilIdle();
  EXPECT_EQ(daemon_->machine->events, (std::vector<std::string>{"accountsDeleted"}));
}

}  // namespace
}  // namespace quellind::testing::paired_device_upkeep
