/*
 * Runs a device switcher against recording fakes and checks the order of its steps, its retries,
 * its refusals and who gets answered with what. A request enters on the registry queue, passes the
 * gates for assertions, automatic switches and the last-chance sync, then goes through the
 * messaging fake, the slots and the activation of the record. The fakes write these steps to one
 * shared journal, so most order checks are plain vector comparisons. Later fixtures add a waiting
 * last-chance sync and a service table on top of the same set-up.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "daemons/registry/core/compat/ZRCompatibilityStateKeeper.h"
#include "daemons/registry/core/switching/ZRDeviceSwitcher.h"
#include "daemons/registry/core/switching/tests/SwitchingFakes.h"
#include "platform/dispatch/ManualClock.h"
#include "platform/log/CaptureSink.h"
#include "platform/notify/InProcessCenter.h"
#include "platform/registry-client/ZRRegistryServiceProtocol.h"
#include "platform/registry/Support.h"

namespace quellind::testing {
namespace {

// The fakes print an ID as its first character, so these need different first letters. Their
// Bluetooth IDs start with 55, 44 and 33, the first byte with all bits flipped.
const Uuid kA = *Uuid::parse("AAAAAAAA-AAAA-4AAA-8AAA-AAAAAAAAAAAA");
const Uuid kB = *Uuid::parse("BBBBBBBB-BBBB-4BBB-8BBB-BBBBBBBBBBBB");
const Uuid kC = *Uuid::parse("CCCCCCCC-CCCC-4CCC-8CCC-CCCCCCCCCCCC");

const Error kRVXError("com.orvek.rvx", 7, {});
// Searched for as a raw format with its %lld placeholders, so the spacing has to match exactly.
constexpr const char* kOverriddenVersions =
    "Local compatibility versions have been overridden via defaults at com.orvek.VeskRegistry. min: %lld->%lld  "
    "max: %lld->%lld  qsMin: %lld->%lld";

// Both domain and code have to match; an error with the same number from another domain doesn't
// count.
bool isPairingError(const std::optional<Error>& error, std::int64_t code) {
  return error && error->is(reg::zrGetPairingError(code).domain(), code);
}

// What one completion received, and how often.
struct Answer {
  int calls = 0;
  std::optional<Error> error;
  // The returned completion writes through this, so the Answer has to outlive the last call. Give
  // an order list to record the sequence in which several completions arrive.
  ZRSwitchCompletion completion(std::vector<std::string>* order = nullptr, std::string label = {}) {
    return [this, order, label](const std::optional<Error>& e) {
      ++calls;
      error = e;
      if (order) order->push_back(label);
    };
  }
};

class DeviceSwitcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    center_ = platform::notify::useInProcess();
    delegate_->assertions =
        ZRActiveDeviceAssertionManager::create(queue_, [](const std::string&) { return std::make_shared<int>(0); });
    // The messaging fake writes into the delegate's journal, so its calls appear in sequence with
    // the slot and daemon steps.
    rvx_->journal = &delegate_->journal;
    switcher_ = ZRDeviceSwitcher::create(delegate_->context, completionQueue_, delegate_, rvx_, delegate_->lastChance);
    // The switcher takes the delegate on creation, so the link back can be set only afterwards.
    // wire() needs that link: without it, it does nothing and the switcher gets no records or
    // assertions.
    delegate_->switcher = switcher_;
    delegate_->wire();
  }
  void TearDown() override { platform::notify::setCenter(nullptr); }

  // Runs on the registry queue, then lets everything settle.
  void run(const std::function<void()>& block) {
    // Blocks may capture locals of the caller by reference, because the queue is drained before
    // run returns. Completions held by a fake stay pending beyond that.
    queue_->async(block);
    clock_.runUntilIdle();
  }
  void request(const std::optional<Uuid>& target, bool force, Answer& answer, std::uint64_t type = 1) {
    run([&, target, force, type] { switcher_->switchActiveDevice(target, force, type, answer.completion()); });
  }
  // Returns nothing both when the request is refused and when it isn't answered by the time the
  // queues are idle; in the second case *error keeps its old value.
  std::optional<std::string> takeAssertion(const std::optional<Uuid>& id, std::optional<Error>* error = nullptr) {
    std::optional<std::string> identifier;
    run([&] {
      switcher_->hlnSwitchActiveDeviceWithDeviceIDRequestorPID(
          id, 0, [&](const std::optional<Error>& e, const std::optional<std::string>& i) {
            if (error) *error = e;
            identifier = i;
          });
    });
    return identifier;
  }
  bool journalHas(const std::string& entry) const {
    return std::find(delegate_->journal.begin(), delegate_->journal.end(), entry) != delegate_->journal.end();
  }
  // Two paired devices, A active with its own slot installed.
  void twoPairedWithAActive() {
    delegate_->addRecord(kA, {.active = true});
    delegate_->addRecord(kB);
  }

  platform::dispatch::testing::ManualClock clock_;
  // Declared before delegate_, whose initializer passes it on: members are built in declaration
  // order. Tests that rebuild their fakes keep using this same queue.
  std::shared_ptr<platform::dispatch::Queue> queue_ = platform::dispatch::Queue::serial("registry");
  std::shared_ptr<platform::dispatch::Queue> completionQueue_ =
      platform::dispatch::Queue::serial("com.orvek.veskregistry.switchCompletionBlocks");
  std::shared_ptr<platform::notify::InProcessCenter> center_;
  std::shared_ptr<FakeSwitchingDelegate> delegate_ = std::make_shared<FakeSwitchingDelegate>(queue_);
  std::shared_ptr<FakeRVX> rvx_ = std::make_shared<FakeRVX>();
  std::shared_ptr<ZRDeviceSwitcher> switcher_;
};

// ---- A whole switch ----------------------------------------------------------------------

TEST_F(DeviceSwitcherTest, SwitchMovesEverythingToTheTargetInOrder) {
  twoPairedWithAActive();
  // With hold set the messaging fake keeps the completion, which freezes the switch halfway so
  // that its intermediate state can be checked.
  rvx_->hold = true;
  Answer answer;
  request(kB, false, answer);

  // Initiated: vote 3 and the transaction held, daemons off, the messaging service asked.
  EXPECT_TRUE(switcher_->isSwitchingDevices());
  EXPECT_EQ(delegate_->statusCode(), 3u);
  EXPECT_EQ(delegate_->heldTransactions("switching"), 1);
  ASSERT_EQ(rvx_->calls, std::vector<Uuid>{bluetoothIDOf(kB)});
  EXPECT_EQ(answer.calls, 0);

  rvx_->finish();
  clock_.runUntilIdle();
  // The outgoing record is deactivated before the slots change, and the daemons come back only
  // once slot B is loaded. "rvx 44" is the start of B's Bluetooth ID: 0xBB ^ 0xFF = 0x44. The
  // status returns to 2 last, after everything else is in place.
  EXPECT_EQ(delegate_->journal,
            (Journal{"status 3", "daemons off", "rvx 44", "active none", "slots B", "daemons on", "redeliver",
                     "kill kelvad", "active B", "peer links on", "enableStateMachine", "status 2"}));
  // A request entry holds the requested device, the target already pending and the request type;
  // here none was pending and the type is 1.
  EXPECT_EQ(delegate_->tracker, (std::vector<std::string>{"request B none 1", "calledRVX B", "rvxCompletion"}));
  EXPECT_EQ(delegate_->cloudDisconnected, false);
  EXPECT_FALSE(switcher_->isSwitchingDevices());
  EXPECT_EQ(delegate_->heldTransactions("switching"), 0);
  EXPECT_EQ(answer.calls, 1);
  EXPECT_EQ(answer.error, std::nullopt);
}

TEST_F(DeviceSwitcherTest, TheDefaultPairedDeviceAlreadyOnTheTargetIsReportedToTheTracker) {
  twoPairedWithAActive();
  // Makes the readiness tracker and hands it to the switcher, so this has to come before the
  // request.
  delegate_->setDefaultPairedDevice(bluetoothIDOf(kB), true, clock_);
  Answer answer;
  platform::log::CaptureSink capture;
  request(kB, false, answer);
  EXPECT_TRUE(capture.containsFormat("RVX Early Connection (may have been a null switch"));
  EXPECT_EQ(delegate_->tracker.back(), "connected B");
  // The device change is reported ahead of the connection, so it is the entry before the last.
  EXPECT_EQ(delegate_->tracker[delegate_->tracker.size() - 2], "devicesChanged B");
}

TEST_F(DeviceSwitcherTest, SwitchToNoDeviceKeepsTheDaemonsDisabledAndThePeerLinksDown) {
  twoPairedWithAActive();
  Answer answer;
  request(std::nullopt, false, answer);
  EXPECT_TRUE(rvx_->calls.empty());
  // Without this check the loop below would also pass if the daemons had never been asked at all.
  EXPECT_FALSE(delegate_->daemonRequests.empty());
  for (bool enable : delegate_->daemonRequests) EXPECT_FALSE(enable);
  // Having no target still goes through the slots, as one load of an empty slot.
  EXPECT_EQ(delegate_->slotLoads, (std::vector<std::optional<Uuid>>{std::nullopt}));
  EXPECT_EQ(delegate_->activeDevice(), std::nullopt);
  EXPECT_EQ(delegate_->peerLinksDisconnected, true);
  EXPECT_EQ(delegate_->cloudDisconnected, false);
  EXPECT_FALSE(journalHas("redeliver"));
  EXPECT_EQ(answer.calls, 1);
  EXPECT_EQ(answer.error, std::nullopt);
}

// ---- Requests that need no messaging switch -----------------------------------------------

TEST_F(DeviceSwitcherTest, TheActiveDeviceWithItsOwnSlotIsAnsweredAtOnce) {
  twoPairedWithAActive();
  Answer answer;
  bool calledInline = false;
  run([&] {
    switcher_->switchActiveDevice(kA, false, 1, answer.completion());
    // Recorded inside the block: a completion posted to a queue would arrive after it and leave
    // this false.
    calledInline = answer.calls == 1;
  });
  EXPECT_TRUE(calledInline);
  EXPECT_EQ(answer.error, std::nullopt);
  EXPECT_TRUE(delegate_->journal.empty());
}

// Reloads happen outside a switch: for the active device whose slot is not installed, and
// for an archived device. Only the slots change; the completion gets the reload's outcome.
TEST_F(DeviceSwitcherTest, ReloadsOnlyLoadTheSlotAndAnswerWithItsOutcome) {
  struct Case {
    const char* name;
    Uuid target;
    bool slotsSucceed;
    bool expectError;
  };
  for (const Case& c : {Case{"active device, other slot installed", kA, true, false},
                        Case{"archived device", kC, true, false}, Case{"archived device, load fails", kC, false, true}}) {
    SCOPED_TRACE(c.name);
    // Each case needs a fresh switcher. SetUp reads delegate_ and rvx_, so both are replaced
    // before it is called again.
    TearDown();
    delegate_ = std::make_shared<FakeSwitchingDelegate>(queue_);
    rvx_ = std::make_shared<FakeRVX>();
    SetUp();
    twoPairedWithAActive();
    delegate_->addRecord(kC, {.paired = false, .archived = true});
    delegate_->machineDevice = kB;  // the active record's slot is not the installed one
    delegate_->slotsSucceed = c.slotsSucceed;
    Answer answer;
    request(c.target, false, answer);

    EXPECT_TRUE(rvx_->calls.empty());
    // Without a status 3 entry no switching vote was cast, which tells a reload from a real
    // switch.
    EXPECT_FALSE(journalHas("status 3"));
    EXPECT_EQ(delegate_->slotLoads, (std::vector<std::optional<Uuid>>{c.target}));
    EXPECT_FALSE(journalHas("kill kelvad"));
    EXPECT_FALSE(journalHas("active none"));
    EXPECT_FALSE(journalHas("daemons off"));
    EXPECT_EQ(answer.calls, 1);
    if (c.expectError) {
      ASSERT_TRUE(answer.error);
      // A failed load surfaces as the general switching error, the same one a failed switch ends
      // with.
      EXPECT_EQ(*answer.error, ZRSwitchingFailureError());
    } else {
      EXPECT_EQ(answer.error, std::nullopt);
    }
  }
}

TEST_F(DeviceSwitcherTest, ATargetWithoutBluetoothIDOnlySwitchesTheSlots) {
  delegate_->addRecord(kA, {.active = true});
  // The record carries no Bluetooth identifier, so there is nothing to name the device by in a
  // messaging request and that step is skipped.
  delegate_->addRecord(kB, {.withBluetoothID = false});
  Answer answer;
  request(kB, false, answer);
  EXPECT_TRUE(rvx_->calls.empty());
  EXPECT_EQ(delegate_->slotLoads, (std::vector<std::optional<Uuid>>{kB}));
  EXPECT_FALSE(journalHas("kill kelvad"));
  EXPECT_EQ(delegate_->activeDevice(), kB);
  EXPECT_EQ(answer.calls, 1);
}

// ---- Failures ----------------------------------------------------------------------------

TEST_F(DeviceSwitcherTest, MessagingFailuresAreRetriedThreeTimes) {
  struct Case {
    const char* name;
    int failures;
    bool expectError;
  };
  for (const Case& c : {Case{"three failures then success", 3, false}, Case{"four failures", 4, true}}) {
    SCOPED_TRACE(c.name);
    TearDown();
    delegate_ = std::make_shared<FakeSwitchingDelegate>(queue_);
    rvx_ = std::make_shared<FakeRVX>();
    SetUp();
    twoPairedWithAActive();
    // Each messaging call uses up one entry. After three failures the fourth call finds the script
    // empty and succeeds; after four failures the last allowed call fails too. Both cases
    // therefore make 4 calls, one first attempt and three retries.
    for (int i = 0; i < c.failures; ++i) rvx_->script.push_back(kRVXError);
    Answer answer;
    request(kB, false, answer);
    EXPECT_EQ(rvx_->calls.size(), 4u);
    EXPECT_EQ(answer.calls, 1);
    EXPECT_EQ(answer.error, c.expectError ? std::optional<Error>(kRVXError) : std::nullopt);
    // The slots are loaded once in both cases: a messaging failure doesn't stop the switch, it
    // just becomes the error given to the completion.
    EXPECT_EQ(delegate_->slotLoads.size(), 1u);
    EXPECT_FALSE(switcher_->isSwitchingDevices());
  }
}

TEST_F(DeviceSwitcherTest, ASlotFailureEndsWithTheSwitchingErrorAndKeepsTheOutgoingDeviceActive) {
  twoPairedWithAActive();
  // The messaging switch itself succeeds here, so the failure comes after the daemons were turned
  // off and the request to the service was made.
  delegate_->slotsSucceed = false;
  Answer answer;
  request(kB, false, answer);
  ASSERT_TRUE(answer.error);
  EXPECT_EQ(answer.error->domain(), "com.orvek.VeskRegistry");
  EXPECT_EQ(answer.error->code(), 12345);
  EXPECT_EQ(answer.error->userInfo().get("englishMessage").stringValue(), "switching failure in VeskRegistry");
  EXPECT_EQ(delegate_->activeDevice(), kA);
  // The daemons have to be back on for A, or a failed switch would leave the still active device
  // without them.
  EXPECT_EQ(delegate_->daemonRequests.back(), true);
  EXPECT_EQ(delegate_->peerLinksDisconnected, false);
  EXPECT_FALSE(switcher_->isSwitchingDevices());
  EXPECT_EQ(delegate_->statusCode(), 2u);
}

// ---- Requests during a switch and completion order ----------------------------------------

TEST_F(DeviceSwitcherTest, ANewerTargetRestartsTheSwitchAndAllCompletionsGetTheFinalError) {
  twoPairedWithAActive();
  delegate_->addRecord(kC);
  rvx_->hold = true;
  std::vector<std::string> order;
  Answer first, second;
  run([&] { switcher_->switchActiveDevice(kB, false, 1, first.completion(&order, "first")); });
  // Arrives while the call for B is held, so it replaces the target without starting a second
  // messaging call yet.
  run([&] { switcher_->switchActiveDevice(kC, false, 1, second.completion(&order, "second")); });
  EXPECT_EQ(switcher_->switchTargetDevice(), kC);
  EXPECT_EQ(delegate_->statusCode(), 3u);

  // The messaging switch to B ends; the slots notice the newer target and start over.
  delegate_->slotsSucceed = false;
  rvx_->finish();
  clock_.runUntilIdle();
  // The end of the messaging switch to B answers nobody, not even the request that asked for B.
  EXPECT_EQ(first.calls + second.calls, 0);
  ASSERT_EQ(rvx_->calls.size(), 2u);
  EXPECT_EQ(rvx_->calls[1], bluetoothIDOf(kC));

  rvx_->finish();
  clock_.runUntilIdle();
  // Completions run in the order of the requests, whichever target each one asked for.
  EXPECT_EQ(order, (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(first.calls, 1);
  EXPECT_EQ(second.calls, 1);
  EXPECT_EQ(first.error, ZRSwitchingFailureError());
  // The request for B gets the outcome of the switch to C, since both wait for the same end.
  EXPECT_EQ(second.error, first.error);
  EXPECT_EQ(delegate_->tracker[0], "request B none 1");
  // Entry 1 is the messaging call for B, made before this request came in. The middle field is B
  // because that was the pending target when C was asked for.
  EXPECT_EQ(delegate_->tracker[2], "request C B 1");
  EXPECT_EQ(delegate_->heldTransactions("switching"), 0);
  EXPECT_EQ(delegate_->statusCode(), 2u) << "one vote, withdrawn at the end";
}

// A completion handed out at the end of one switch is not held back by a switch that
// starts in the same turn; the new switch's completion waits for its own end.
TEST_F(DeviceSwitcherTest, CompletionsQueuedBeforeASwitchStartsDoNotWaitForIt) {
  twoPairedWithAActive();
  delegate_->addRecord(kC);
  rvx_->hold = true;
  std::vector<std::string> order;
  Answer first, second;
  run([&] { switcher_->switchActiveDevice(kB, false, 1, first.completion(&order, "first")); });
  // Activating B starts a switch to C from inside the end of the first switch.
  delegate_->onActivate = [&] { switcher_->switchActiveDevice(kC, true, 2, second.completion(&order, "second")); };
  // Finishing B's call activates B, which runs onActivate and issues the call for C. As hold is
  // still set, that call is kept and the second switch stays open for the checks below.
  rvx_->finish();
  clock_.runUntilIdle();

  // The first switch's completion gets through while the second switch is in progress.
  EXPECT_EQ(first.calls, 1);
  EXPECT_EQ(second.calls, 0);
  EXPECT_TRUE(switcher_->isSwitchingDevices());
  // The second switch kept its own vote and transaction.
  EXPECT_EQ(delegate_->statusCode(), 3u);
  // Exactly one: the first switch has let its transaction go, and that must not take the second
  // one's with it.
  EXPECT_EQ(delegate_->heldTransactions("switching"), 1);

  rvx_->finish();
  clock_.runUntilIdle();
  EXPECT_EQ(order, (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(second.calls, 1);
  EXPECT_EQ(delegate_->heldTransactions("switching"), 0);
  EXPECT_EQ(delegate_->statusCode(), 2u);
}

// ---- Automatic switches ------------------------------------------------------------------

TEST_F(DeviceSwitcherTest, TheAutomaticGateRefusesWithError39) {
  struct Case {
    const char* reason;
    std::function<void(FakeSwitchingDelegate&)> setUp;
  };
  // Each entry breaks a condition of the gate and names the reason expected in the log. The fifth
  // has a single device that also lacks the capability and still expects the reason about the
  // count, so the gate has to check the number of devices before their capabilities.
  const std::vector<Case> cases = {
      {"No active device", [](FakeSwitchingDelegate& d) { d.addRecord(kA); d.addRecord(kB); }},
      {"Active device not in Normal compatibility state",
       [](FakeSwitchingDelegate& d) {
         d.addRecord(kA, {.active = true, .compatibilityState = reg::ZRCompatibilityStateUpdate});
         d.addRecord(kB);
       }},
      {"Active device has started remote unpairing",
       [](FakeSwitchingDelegate& d) {
         d.addRecord(kA, {.active = true, .remoteUnpairingStarted = true});
         d.addRecord(kB);
       }},
      {"Less then two paired devices",
       [](FakeSwitchingDelegate& d) {
         d.addRecord(kA, {.active = true});
         d.addRecord(kB, {.paired = false});
       }},
      {"Less then two paired devices",
       [](FakeSwitchingDelegate& d) { d.addRecord(kA, {.active = true, .hopvaneCapable = false}); }},
      {"Not all paired watches have capability",
       [](FakeSwitchingDelegate& d) {
         d.addRecord(kA, {.active = true});
         d.addRecord(kB, {.hopvaneCapable = false});
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    TearDown();
    delegate_ = std::make_shared<FakeSwitchingDelegate>(queue_);
    rvx_ = std::make_shared<FakeRVX>();
    SetUp();
    c.setUp(*delegate_);
    // The full message is compared below, reason included, so private values have to be readable
    // in the capture. The setting is switched back before the checks so that it doesn't carry
    // over.
    platform::log::setShowPrivate(true);
    platform::log::CaptureSink capture;
    Answer answer;
    run([&] { switcher_->hlnSwitchActiveDeviceWithDeviceIDIsHopvane(kB, true, answer.completion()); });
    platform::log::setShowPrivate(false);
    EXPECT_EQ(answer.calls, 1);
    EXPECT_TRUE(isPairingError(answer.error, 39));
    auto messages = capture.messages();
    EXPECT_NE(std::find(messages.begin(), messages.end(), std::string("Denying Hopvane for reason: (") + c.reason + ")"),
              messages.end());
    // A refusal leaves no trace: no vote, no daemon request and no slot load.
    EXPECT_TRUE(delegate_->journal.empty());
    EXPECT_EQ(switcher_->switchTargetDevice(), std::nullopt);
  }
}

TEST_F(DeviceSwitcherTest, AnAutomaticSwitchThatPassesTheGateSwitches) {
  twoPairedWithAActive();
  Answer answer;
  run([&] { switcher_->hlnSwitchActiveDeviceWithDeviceIDIsHopvane(kB, true, answer.completion()); });
  EXPECT_EQ(rvx_->calls.size(), 1u);
  // Automatic switches are reported with type 1, like the plain requests in the tests above.
  EXPECT_EQ(delegate_->tracker.front(), "request B none 1");
  EXPECT_EQ(answer.calls, 1);
  EXPECT_EQ(answer.error, std::nullopt);
}

// ---- Assertions --------------------------------------------------------------------------

TEST_F(DeviceSwitcherTest, AssertionsPinTheirDeviceAgainstOtherRequests) {
  twoPairedWithAActive();
  delegate_->compatibilityKeeper = std::make_shared<ZRCompatibilityStateKeeper>(
      delegate_->context, std::make_shared<reg::ZRPairingCompatibilityVersionInfo>(9, 8, 6, true),
      std::weak_ptr<ZRCompatibilityDelegate>{});
  // A replaced component reaches the switcher through wire(); until then it keeps working with the
  // peers it was given before.
  delegate_->wire();
  platform::log::CaptureSink capture;
  std::optional<Error> error;
  auto first = takeAssertion(kA, &error);
  ASSERT_TRUE(first);
  EXPECT_EQ(error, std::nullopt);
  EXPECT_TRUE(delegate_->journal.empty());  // already active: no switch
  EXPECT_EQ(capture.countFormat(kOverriddenVersions), 1u) << "the keeper logs the overridden versions";

  auto second = takeAssertion(kA, &error);
  ASSERT_TRUE(second);
  // Asking again for the pinned device is granted with an identifier of its own.
  EXPECT_NE(*first, *second);

  // A is pinned by the two assertions above, so an assertion for B is refused with code 34, and so
  // is the unforced switch that follows.
  EXPECT_EQ(takeAssertion(kB, &error), std::nullopt);
  EXPECT_TRUE(isPairingError(error, 34));

  Answer blocked;
  request(kB, false, blocked);
  EXPECT_TRUE(isPairingError(blocked.error, 34));
  EXPECT_TRUE(rvx_->calls.empty());

  Answer forced;
  // Force overrides the assertions: the switch goes ahead and both of A's are dropped.
  request(kB, true, forced, 5);
  EXPECT_EQ(forced.error, std::nullopt);
  EXPECT_EQ(rvx_->calls.size(), 1u);
  queue_->sync([&] { EXPECT_FALSE(delegate_->assertions->hasActiveAssertion()); });
}

TEST_F(DeviceSwitcherTest, AnAssertionForAnotherDeviceSwitchesFirst) {
  twoPairedWithAActive();
  std::optional<Error> error;
  auto identifier = takeAssertion(kB, &error);
  ASSERT_TRUE(identifier);
  // Type 4 marks a switch brought about by an assertion.
  EXPECT_EQ(delegate_->tracker.front(), "request B none 4");
  EXPECT_EQ(delegate_->activeDevice(), kB);
  queue_->sync([&] { EXPECT_EQ(delegate_->assertions->activeAssertions(), std::vector<std::string>{*identifier}); });
}

TEST_F(DeviceSwitcherTest, AFailedAssertionSwitchReleasesTheAssertion) {
  twoPairedWithAActive();
  // Four failures use up the first attempt and its three retries, so the switch ends with this
  // error.
  for (int i = 0; i < 4; ++i) rvx_->script.push_back(kRVXError);
  std::optional<Error> error;
  EXPECT_EQ(takeAssertion(kB, &error), std::nullopt);
  EXPECT_EQ(error, kRVXError);
  // The assertion is taken before the switch is known to work. If it stayed after a failure, it
  // would pin a device whose caller never got an identifier to release.
  queue_->sync([&] { EXPECT_FALSE(delegate_->assertions->hasActiveAssertion()); });
}

// ---- Last-chance sync --------------------------------------------------------------------

class LastChanceSyncTest : public DeviceSwitcherTest {
 protected:
  void SetUp() override {
    DeviceSwitcherTest::SetUp();
    twoPairedWithAActive();
    delegate_->addRecord(kC);
    // The outgoing device A is connected, which makes an unforced switch away from it wait for a
    // last-chance sync first. The fake keeps that sync's completion until a test calls it.
    delegate_->setDefaultPairedDevice(bluetoothIDOf(kA), true, clock_);
  }
};

TEST_F(LastChanceSyncTest, ARequestDuringTheSyncIsAnsweredByTheSwitchItStarts) {
  std::vector<std::string> order;
  Answer first, second;
  run([&] { switcher_->switchActiveDevice(kB, false, 1, first.completion(&order, "first")); });
  // The sync is for the outgoing device, with a timeout of 10. Nothing else has happened yet: no
  // vote, no daemon change, no messaging call.
  EXPECT_EQ(delegate_->journal, (Journal{"lastChanceSync A 10"}));
  EXPECT_TRUE(switcher_->lastChanceSyncInProgress());
  EXPECT_FALSE(switcher_->isSwitchingDevices());

  run([&] { switcher_->switchActiveDevice(kC, false, 1, second.completion(&order, "second")); });
  // The second request waits along with the first and starts no second sync.
  EXPECT_EQ(first.calls + second.calls, 0);

  for (int i = 0; i < 4; ++i) rvx_->script.push_back(kRVXError);
  // The stored completion is taken out before it is called, so anything stored again during the
  // call isn't lost and a test can't run the same one twice.
  run([&] { std::exchange(delegate_->lastChanceSync, nullptr)(false, std::nullopt); });
  // The newest target wins: C is asked for straight away and B never gets a messaging call.
  EXPECT_EQ(rvx_->calls.front(), bluetoothIDOf(kC));
  EXPECT_EQ(order, (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(first.error, kRVXError);
  EXPECT_EQ(second.error, kRVXError);
}

TEST_F(LastChanceSyncTest, ASyncEndingDuringARecoveryAnswersEveryWaitingRequestWithBusy) {
  Answer first, second;
  request(kB, false, first);
  request(kC, false, second);
  // Set after both requests are waiting, so the recovery is noticed when the sync ends and not
  // when the requests come in.
  delegate_->recoveryActive = true;
  platform::log::CaptureSink capture;
  run([&] { std::exchange(delegate_->lastChanceSync, nullptr)(true, std::nullopt); });
  EXPECT_TRUE(capture.containsFormat(
      "Somatra last chance sync completed, but we're unpairing now. Ignoring previous switch request."));
  EXPECT_EQ(first.calls, 1);
  EXPECT_EQ(second.calls, 1);
  // Both waiting requests get code 21, and neither is left without an answer.
  EXPECT_TRUE(isPairingError(first.error, 21));
  EXPECT_TRUE(isPairingError(second.error, 21));
  EXPECT_TRUE(rvx_->calls.empty());
  EXPECT_FALSE(switcher_->isSwitchingDevices());
  EXPECT_FALSE(switcher_->lastChanceSyncInProgress());
}

TEST_F(LastChanceSyncTest, AForcedRequestDoesNotWaitForTheSync) {
  Answer answer;
  request(kB, true, answer, 2);
  // The fake stores a completion as soon as a sync is asked for, so an empty one shows that none
  // was.
  EXPECT_EQ(delegate_->lastChanceSync, nullptr);
  EXPECT_EQ(answer.calls, 1);
  EXPECT_EQ(rvx_->calls.size(), 1u);
}

// ---- The service requests ----------------------------------------------------------------

class SwitchRequestsTest : public DeviceSwitcherTest {
 protected:
  void SetUp() override {
    DeviceSwitcherTest::SetUp();
    switcher_->registerRequests(table_);
  }
  // Sends one request as caller_ and returns the values of its reply. A missing reply fails the
  // test here, under the method's name, instead of showing up as an odd empty array.
  platform::Array serve(const std::string& method, platform::Array arguments) {
    platform::Array answer;
    bool replied = false;
    run([&] {
      table_.serve(method, arguments, caller_, [&](platform::Array values) {
        answer = std::move(values);
        replied = true;
      });
    });
    EXPECT_TRUE(replied) << method;
    return answer;
  }
  ZRServiceTable table_;
  // The assertion's process is the caller's, as the connection tells it.
  std::shared_ptr<ZRCaller> caller_ = std::make_shared<ZRCaller>("/bin/tool", ::getpid(), std::set<std::string>{});
};

TEST_F(SwitchRequestsTest, AssertionRequestsOnTheWire) {
  twoPairedWithAActive();
  auto none = serve("hlnActiveDeviceAssertions", {});
  // The reply keeps its two places, device and identifiers, even when nothing is held.
  EXPECT_EQ(none, (platform::Array{Value::null(), Value::null()}));

  // The pid is the caller's; the process name comes from its executable.
  auto taken = serve("hlnSwitchActiveDeviceWithDeviceIDWithAssertionHandler", {Value(kA)});
  ASSERT_EQ(taken.size(), 2u);
  EXPECT_TRUE(taken[0].isNull());
  ASSERT_TRUE(taken[1].isString());
  std::string self = std::filesystem::read_symlink("/proc/self/exe").filename().string();
  // The identifier ends in "-<pid>-<name>"; both come from the caller's process, since the request
  // itself carries just the device.
  EXPECT_TRUE(taken[1].stringValue().ends_with("-" + std::to_string(::getpid()) + "-" + self));

  auto listed = serve("hlnActiveDeviceAssertions", {});
  EXPECT_EQ(listed, (platform::Array{Value(kA), Value(platform::Array{taken[1]})}));

  // The caller keeps the identifiers it was given, which is how a later release can be matched to
  // its owner.
  EXPECT_EQ(caller_->activeDeviceAssertions(), (std::set<std::string>{taken[1].stringValue()}));
  auto refused = serve("hlnSwitchActiveDeviceWithDeviceIDWithAssertionHandler", {Value(kB)});
  EXPECT_TRUE(isPairingError(reg::decodeError(refused[0]), 34));
  EXPECT_TRUE(refused[1].isNull());

  // Another client cannot release it; its owner can.
  run([&] { table_.serve("hlnInvalidateSwitchAssertionWithIdentifier", {taken[1]}, [](platform::Array) {}); });
  queue_->sync([&] { EXPECT_TRUE(delegate_->assertions->hasActiveAssertion()); });
  run([&] { table_.serve("hlnInvalidateSwitchAssertionWithIdentifier", {taken[1]}, caller_, [](platform::Array) {}); });
  queue_->sync([&] { EXPECT_FALSE(delegate_->assertions->hasActiveAssertion()); });
  EXPECT_TRUE(caller_->activeDeviceAssertions().empty());
}

TEST_F(SwitchRequestsTest, SwitchRequestsOnTheWire) {
  // With A as the single record the automatic request fails the gate, hence code 39 below.
  delegate_->addRecord(kA, {.active = true});
  auto refused = serve("hlnSwitchActiveDeviceWithDeviceIDIsHopvaneOperationHasCompleted", {Value(kB), Value(true)});
  EXPECT_TRUE(isPairingError(reg::decodeError(refused.at(0)), 39));

  // A device argument that is not a UUID never becomes a switch to no device.
  auto malformed =
      serve("hlnSwitchActiveDeviceWithDeviceIDIsHopvaneOperationHasCompleted", {Value("not a uuid"), Value(false)});
  // Rejected with code 5 while the argument is read. A null is the valid way to ask for no device,
  // so unreadable text must not be turned into one.
  EXPECT_TRUE(isPairingError(reg::decodeError(malformed.at(0)), 5));
  EXPECT_TRUE(delegate_->journal.empty());

  auto done = serve("hlnSwitchActiveDeviceWithDeviceIDIsHopvaneOperationHasCompleted", {Value::null(), Value(false)});
  EXPECT_EQ(done, (platform::Array{Value::null()}));
  EXPECT_EQ(delegate_->activeDevice(), std::nullopt);
}

// The history counts a switch for every record made active.
TEST_F(SwitchRequestsTest, SwitchIndexQueries) {
  EXPECT_EQ(serve("hlnSwitchIndex", {}), (platform::Array{Value(std::uint64_t{0})}));
  delegate_->addRecord(kA, {.active = true});
  delegate_->addRecord(kB, {.active = true});
  platform::Date switched{};
  // Adding A as active is switch 1 and adding B is switch 2. The date is fetched here to compare
  // with the one in the reply.
  ASSERT_EQ(delegate_->context->history->deviceIDAtSwitchIndex(2, &switched), kB);
  EXPECT_EQ(serve("hlnSwitchIndex", {}), (platform::Array{Value(std::uint64_t{2})}));
  EXPECT_EQ(serve("hlnDeviceIDAtSwitchIndexWithBlock", {Value(std::uint64_t{2})}),
            (platform::Array{Value(kB), Value(switched)}));
  // Index 3 is past the last switch, so both places of the reply are null.
  EXPECT_EQ(serve("hlnDeviceIDAtSwitchIndexWithBlock", {Value(std::uint64_t{3})}),
            (platform::Array{Value::null(), Value::null()}));
}

TEST(ProcessNameTest, ReadsTheExecutableOrAnswersUnknown) {
  EXPECT_EQ(ZRProcessNameForPID(::getpid()), std::filesystem::read_symlink("/proc/self/exe").filename().string());
  // Values that name no process: zero, a negative one, and 1 << 40, which doesn't fit a 32-bit
  // pid_t and must not be cut down to some other pid.
  for (std::int64_t pid : {std::int64_t{0}, std::int64_t{-1}, std::int64_t{1} << 40}) {
    EXPECT_EQ(ZRProcessNameForPID(pid), "(unknown)") << pid;
  }
}

}  // namespace
}  // namespace quellind::testing
