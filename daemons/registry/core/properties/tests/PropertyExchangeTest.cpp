/*
 * Runs a ZRPropertyExchange in both directions against fakes. Outward, a refresh waits until the
 * phone is unlocked and an active device is connected, asks the monitor for one full report, and
 * after that only polls; the link's outcome for a full send feeds the state machine. Inward,
 * received properties are journaled, queued until first unlock, filtered and written to a record,
 * and the journal and a transaction are held until the change is saved. Queues move only when a
 * test runs the manual clock, so the states in between can be checked. A process restart is played
 * by creating a second exchange over the same files.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "daemons/registry/core/properties/ZRPeerPropertyKeys.h"
#include "daemons/registry/core/properties/ZRPropertyExchange.h"
#include "daemons/registry/core/properties/tests/PropertyFakes.h"
#include "platform/base/Files.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/dispatch/ManualClock.h"
#include "platform/launch/Transaction.h"
#include "platform/log/CaptureSink.h"

namespace quellind::testing {
namespace {

using platform::Uuid;
using platform::Value;
using registry::protocol::ZRPropertyNumber;

// Records are looked up by pairing ID, while sends and requests on the link are addressed to the
// Bluetooth UUID.
const Uuid kActive = *Uuid::parse("11111111-1111-4111-8111-111111111111");
const Uuid kOther = *Uuid::parse("22222222-2222-4222-8222-222222222222");
const Uuid kActiveBT = *Uuid::parse("AAAAAAAA-AAAA-4AAA-8AAA-AAAAAAAAAAAA");
const Uuid kOtherBT = *Uuid::parse("BBBBBBBB-BBBB-4BBB-8BBB-BBBBBBBBBBBB");

// The two records differ only in their identifiers and in which one is active, so tests can move
// the active flag from one to the other.
class PropertyExchangeTest : public ::testing::Test {
 protected:
  PropertyExchangeTest() {
    daemon->addRecord(kActive, kActiveBT, /*active=*/true);
    daemon->addRecord(kOther, kOtherBT, /*active=*/false);
  }

  // Moves the exchange to streaming.
  void startStreaming() {
    // Works only while the fakes report an unlocked phone and a connected device. The flag turning
    // false marks the change: until then local changes are dropped, afterwards they are sent.
    exchange->refreshPropertyCache();
    ASSERT_FALSE(exchange->initRemoteProperties());
  }
  // Opens the queue that received properties wait on. It is separate from daemon->unlocked, the
  // flag that holds back the outgoing full send, so a test may need to set both.
  void unlock() {
    if (firstUnlockQueue->isSuspended()) firstUnlockQueue->resume();
    clock.runUntilIdle();
  }

  // Nothing queued runs until a test runs this clock, which makes the moment before a write
  // observable.
  platform::dispatch::testing::ManualClock clock;
  std::shared_ptr<platform::dispatch::Queue> firstUnlockQueue = platform::dispatch::Queue::serial(
      "firstUnlock", platform::dispatch::QoS::Default, nullptr, platform::dispatch::InitialState::Suspended);
  std::shared_ptr<FakeMonitor> monitor = std::make_shared<FakeMonitor>();
  std::shared_ptr<FakeLink> link = std::make_shared<FakeLink>();
  std::shared_ptr<FakeDaemon> daemon = std::make_shared<FakeDaemon>();
  // The daemon fake is passed in twice: its context supplies the records and the secure store, and
  // the fake itself is the delegate for the unlock flag and the saves.
  std::shared_ptr<ZRPropertyExchange> exchange =
      ZRPropertyExchange::create(firstUnlockQueue, monitor, link, daemon->context, daemon);
};

TEST_F(PropertyExchangeTest, FullSendWaitsForFirstUnlockAndAConnectedDeviceThenHappensOnce) {
  struct Case {
    bool unlocked, connected;
  };
  // Each case lacks the unlock, the connection or both. The flag must stay true so that a later
  // refresh tries again.
  for (Case c : {Case{false, true}, Case{true, false}, Case{false, false}}) {
    daemon->unlocked = c.unlocked;
    link->connected = c.connected;
    exchange->refreshPropertyCache();
    EXPECT_TRUE(exchange->initRemoteProperties()) << c.unlocked << c.connected;
  }
  // While waiting, the monitor is not even registered with, let alone refreshed or polled.
  EXPECT_EQ(monitor->refreshes + monitor->registrations + monitor->polls, 0);

  daemon->unlocked = true;
  link->connected = true;
  exchange->refreshPropertyCache();
  EXPECT_FALSE(exchange->initRemoteProperties());
  EXPECT_EQ(monitor->registrations, 1);
  EXPECT_EQ(monitor->refreshes, 1);

  // Streaming: later refreshes only poll.
  exchange->refreshPropertyCache();
  // Counted with the refresh just before it, this makes two polls: while streaming, a refresh is
  // only a poll.
  exchange->pollProperties();
  EXPECT_EQ(monitor->refreshes, 1);
  EXPECT_EQ(monitor->polls, 2);

  // A new connection starts over with one full send.
  exchange->setInitRemoteProperties(true);
  exchange->refreshPropertyCache();
  EXPECT_EQ(monitor->refreshes, 2);
}

// A switch connects the link before it makes its device the active one: the full set
// waits for the active device instead of being spent on nobody.
TEST_F(PropertyExchangeTest, FullSendWaitsForAnActiveDevice) {
  daemon->unlocked = true;
  link->connected = true;
  // Only the active flag is missing here; the phone is unlocked and the link connected, so the
  // wait can have no other cause.
  daemon->setActive(kActive, false);
  exchange->refreshPropertyCache();
  EXPECT_TRUE(exchange->initRemoteProperties());
  EXPECT_EQ(monitor->refreshes, 0);

  daemon->setActive(kActive, true);
  exchange->refreshPropertyCache();
  EXPECT_FALSE(exchange->initRemoteProperties());
  EXPECT_EQ(monitor->refreshes, 1);
}

TEST_F(PropertyExchangeTest, LocalChangesAreDroppedWhileWaitingAndStreamedAfterwards) {
  // This change is dropped, not kept for later: after streaming starts, the link sees exactly the
  // two changes reported then. Nothing is lost by it, because the full refresh makes the monitor
  // report every property.
  exchange->localMonitorPropertiesDidChange({{"name", "Phone"}}, false);
  EXPECT_TRUE(link->sends.empty());

  startStreaming();
  exchange->localMonitorPropertiesDidChange({{"name", "Phone"}}, true);
  exchange->localMonitorPropertiesDidChange({{"systemVersion", "9.1"}}, false);
  ASSERT_EQ(link->sends.size(), 2u);
  // The monitor's all-properties flag is passed on unchanged with each send.
  EXPECT_TRUE(link->sends[0].all);
  EXPECT_EQ(link->sends[0].to, kActiveBT);
  EXPECT_EQ(link->sends[0].properties, (ZRPropertyDictionary{{"name", "Phone"}}));
  EXPECT_FALSE(link->sends[1].all);
}

// Two updates cover both ways to version 9: the first does not mention the version and has it
// added, the second says 12 and has it replaced.
TEST_F(PropertyExchangeTest, Version4WorkaroundMakesEveryUpdateCarryVersion9) {
  startStreaming();
  // A paired peer that speaks pairing version 4.
  daemon->machineState().setRemotePairingVersion(kZRVersion4RemotePairingVersion);
  // The test sets both parts of the condition: the remote pairing version and the paired state of
  // the machine.
  daemon->machineState().setCurrentStateName(ZRStateMachineState::kPaired);
  const auto nine = ZRPropertyValue(ZRPropertyNumber::int64(9));
  exchange->localMonitorPropertiesDidChange({{"name", "Phone"}}, false);
  exchange->localMonitorPropertiesDidChange(
      {{reg::ZRDevicePropertyPairingCompatibilityVersion, ZRPropertyNumber::int64(12)}}, false);
  ASSERT_EQ(link->sends.size(), 2u);
  for (const auto& send : link->sends) {
    EXPECT_EQ(send.properties.at(reg::ZRDevicePropertyPairingCompatibilityVersion), nine);
  }
  EXPECT_EQ(link->sends[0].properties.at("name"), ZRPropertyValue("Phone"));

  // With a peer at version 12 the key is left out again, so an update carries only what changed.
  daemon->machineState().setRemotePairingVersion(12);
  exchange->localMonitorPropertiesDidChange({{"name", "Other"}}, false);
  EXPECT_EQ(link->sends.back().properties.count(reg::ZRDevicePropertyPairingCompatibilityVersion), 0u);
}

TEST_F(PropertyExchangeTest, FullSendOutcomeFeedsTheStateMachineOnlyForTheSameActiveDevice) {
  struct Case {
    const char* name;
    bool all, sent, activeChanges;
    std::vector<std::string> calls;
  };
  // The rows cross full or partial with sent or failed. Partial sends never reach the state
  // machine, and a failed full send raises its event without telling the migrator.
  const std::vector<Case> cases = {
      // The event reaches the machine on the registry queue, after the migrator is told.
      {"full sent", true, true, false, {"migrator:sent", "event:initialPropertiesSent"}},
      {"full failed", true, false, false, {"event:initialPropertiesSendFailure"}},
      {"full sent, active changed", true, true, true, {}},
      {"full failed, active changed", true, false, true, {}},
      {"partial sent", false, true, false, {}},
      {"partial failed", false, false, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    daemon->calls.clear();
    // The previous case may have left the other device active, so both flags are set again.
    daemon->setActive(kActive, true);
    daemon->setActive(kOther, false);
    link->sends.clear();
    exchange->rvxSendProperties({{"name", "Phone"}}, c.all);
    ASSERT_EQ(link->sends.size(), 1u);
    // The switch happens between the send and its outcome. The result then concerns a device that
    // is no longer active, and must not move the state machine of the new one.
    if (c.activeChanges) {
      daemon->setActive(kActive, false);
      daemon->setActive(kOther, true);
    }
    link->sends[0].sent(c.sent);
    // The event is posted to the machine asynchronously, so it appears only after the clock has
    // run.
    clock.runUntilIdle();
    EXPECT_EQ(daemon->calls, c.calls);
  }
}

TEST_F(PropertyExchangeTest, NothingIsSentWithoutPropertiesOrWithoutAnActiveDevice) {
  platform::log::CaptureSink capture;
  // An empty dictionary is not sent even when flagged as the full set.
  exchange->rvxSendProperties({}, true);
  EXPECT_TRUE(link->sends.empty());

  daemon->setActive(kActive, false);
  exchange->rvxSendProperties({{"name", "Phone"}}, true);
  EXPECT_TRUE(link->sends.empty());
  EXPECT_TRUE(capture.containsFormat("Can't send property update because no active device"));
}

// The link service acknowledges a change to the wrist device before it is saved here, and
// the device never sends it again: the journal says it may be lost, and the next link
// connection asks the device for everything once more.
TEST_F(PropertyExchangeTest, ReceivedChangesAreJournaledUntilWrittenAndAskedForAgainAfterALoss) {
  // The journal is a real file, so each run needs its own directory, removed from any other test's
  // state.
  platform::testing::TemporaryDeviceRoot root("property-journal");
  const auto journal = root.path() / "receivedPropertiesPending.plist";
  exchange->setReceivedPropertiesJournal(journal);
  // The first-unlock queue is still suspended, so at this point the change exists only in memory
  // and in the journal.
  exchange->enqueueReceivedProperties(kActive, {{reg::ZRDevicePropertySystemVersion, "10.0"}});
  EXPECT_TRUE(platform::files::fileExists(journal)) << "a change in flight must be on disk";
  EXPECT_EQ(exchange->journaledPairingID(), kActive);
  unlock();
  // Once unlocked, the write and its save both finish, and the journal goes with them.
  EXPECT_FALSE(platform::files::fileExists(journal));

  // The process dies before the write (its queue never runs again): the next one finds
  // the journal.
  auto neverRuns = platform::dispatch::Queue::serial("dead", platform::dispatch::QoS::Default, nullptr,
                                                     platform::dispatch::InitialState::Suspended);
  auto dying = ZRPropertyExchange::create(neverRuns, monitor, link, daemon->context, daemon);
  dying->setReceivedPropertiesJournal(journal);
  dying->enqueueReceivedProperties(kActive, {{reg::ZRDevicePropertySystemVersion, "11.0"}});
  clock.runUntilIdle();
  ASSERT_TRUE(platform::files::fileExists(journal));
  auto next = ZRPropertyExchange::create(firstUnlockQueue, monitor, link, daemon->context, daemon);
  next->setReceivedPropertiesJournal(journal);
  daemon->unlocked = true;
  // Two connections in turn: the first request gets no answer and must leave the journal in place,
  // the second is answered, and the journal goes once that answer is written and saved.
  for (bool answered : {false, true}) {
    SCOPED_TRACE(answered ? "answered" : "not answered");
    link->requests.clear();
    next->setInitRemoteProperties(true);
    next->refreshPropertyCache();
    ASSERT_EQ(link->requests.size(), 1u);
    EXPECT_EQ(link->requests[0].to, kActiveBT);
    if (answered) {
      link->requests[0].response(ZRPropertyDictionary{{reg::ZRDevicePropertySystemVersion, "11.0"}});
    } else {
      link->requests[0].response(std::nullopt);
    }
    clock.runUntilIdle();
    // Without an answer the journal stays for the next connection.
    EXPECT_EQ(platform::files::fileExists(journal), !answered);
  }
  EXPECT_EQ(daemon->value(kActive, reg::ZRDevicePropertySystemVersion), Value("11.0"));
  link->requests.clear();
  // With the journal gone, another connection asks for nothing.
  next->setInitRemoteProperties(true);
  next->refreshPropertyCache();
  EXPECT_TRUE(link->requests.empty());
}

// Gives names as the device's settings service would, recording them.
struct RecordingNamer : ZRWristNamer {
  std::vector<std::string> names;
  bool takes = true;
  void rename(const std::string& name, std::function<void(bool)> done) override {
    names.push_back(name);
    done(takes);
  }
};

// Builds the smallest change that renames one record: a single device entry setting a single
// property.
std::shared_ptr<const reg::ZRDeviceCollectionDiff> renaming(const Uuid& pairingID, const std::string& name) {
  reg::ZRDeviceDiffs devices;
  devices.emplace(pairingID, reg::ZRDeviceDiffType::set({{reg::ZRDevicePropertyName,
                                                           reg::ZRDevicePropertyDiffType::set(Value(name))}}));
  return reg::ZRDeviceCollectionDiff::initWithDeviceCollectionDiffDeviceDiffs(std::move(devices));
}

// A paired record renamed on the phone: the name is on disk before the rename is applied,
// survives into the next process, wins over the name the device reports until the device
// reports the same one, and is given to the device at the full send. A rename that cannot
// be kept on disk is refused; a record not paired keeps nothing pending.
TEST_F(PropertyExchangeTest, ANameGivenOnThePhoneIsPendingOnDiskAndWinsUntilTheDeviceReportsIt) {
  platform::testing::TemporaryDeviceRoot root("pending-names");
  const auto file = root.path() / kPendingNamesFileName;
  auto namer = std::make_shared<RecordingNamer>();
  exchange->setPendingNamesFile(file);
  exchange->setWristNamer(namer);
  const Uuid unpaired = *Uuid::parse("33333333-3333-4333-8333-333333333333");
  daemon->addRecord(unpaired, *Uuid::parse("CCCCCCCC-CCCC-4CCC-8CCC-CCCCCCCCCCCC"), false, /*paired=*/false);

  // A false result means the rename was accepted; something is returned only on refusal, as at the
  // end of this test.
  EXPECT_FALSE(exchange->notePhoneSideNames(*renaming(unpaired, "Spare")));
  EXPECT_FALSE(platform::files::fileExists(file));
  EXPECT_FALSE(exchange->notePhoneSideNames(*renaming(kActive, "Desk")));
  ASSERT_TRUE(platform::files::fileExists(file)) << "an acknowledged rename must be on disk";
  // Noting a name does not change the record. Applying the change is a separate step, made here
  // after the name is on disk.
  daemon->collection->applyDiff(renaming(kActive, "Desk"));

  // A process started after a kill reads it, drops the device's older name and gives it
  // the new one at its full send.
  auto next = ZRPropertyExchange::create(firstUnlockQueue, monitor, link, daemon->context, daemon);
  next->setPendingNamesFile(file);
  next->setWristNamer(namer);
  EXPECT_EQ(next->pendingName(kActive), std::optional<std::string>("Desk"));
  // Old is an outdated name from the device and is left out, while the version in the same update
  // is still written.
  next->enqueueReceivedProperties(kActive, {{reg::ZRDevicePropertyName, "Old"}, {reg::ZRDevicePropertySystemVersion, "10.0"}});
  unlock();
  EXPECT_EQ(daemon->value(kActive, reg::ZRDevicePropertyName), Value("Desk"));
  EXPECT_EQ(daemon->value(kActive, reg::ZRDevicePropertySystemVersion), Value("10.0")) << "the rest is written";
  daemon->unlocked = true;
  link->connected = true;
  // The namer has not been called until now: neither noting the name nor loading it from the file
  // hands it to the device.
  next->refreshPropertyCache();
  EXPECT_EQ(namer->names, std::vector<std::string>{"Desk"});

  // The device reports the name: no longer pending, and its own later names come in.
  next->enqueueReceivedProperties(kActive, {{reg::ZRDevicePropertyName, "Desk"}});
  unlock();
  EXPECT_FALSE(next->pendingName(kActive));
  EXPECT_FALSE(platform::files::fileExists(file));
  next->enqueueReceivedProperties(kActive, {{reg::ZRDevicePropertyName, "Later"}});
  unlock();
  EXPECT_EQ(daemon->value(kActive, reg::ZRDevicePropertyName), Value("Later"));

  // No room for the file (its folder is a file here): the rename is refused.
  const auto blocked = root.path() / "blocked";
  // A one-byte file is placed where the folder would have to be, which makes the write below it
  // fail.
  ASSERT_TRUE(platform::files::writeAtomically(blocked, platform::Data{1}, platform::files::DataProtection::None).ok());
  auto refusing = ZRPropertyExchange::create(firstUnlockQueue, monitor, link, daemon->context, daemon);
  refusing->setPendingNamesFile(blocked / kPendingNamesFileName);
  EXPECT_TRUE(refusing->notePhoneSideNames(*renaming(kActive, "Shelf")));
  // A refused rename leaves nothing in memory either; otherwise it would win over the device's
  // name without being on disk.
  EXPECT_FALSE(refusing->pendingName(kActive));
}

// A change the link service handed over as the last run ended never reached this process,
// and no journal tells of it: the daemon's exchange asks the active device for everything
// at the first full send of each run (again at the next one when no answer came), and
// only then.
TEST_F(PropertyExchangeTest, EachRunAsksTheActiveDeviceAgainAtItsFirstFullSend) {
  platform::testing::TemporaryDeviceRoot root("property-each-run");
  exchange->setReceivedPropertiesJournal(root.path() / "receivedPropertiesPending.plist");
  // Has to be switched on. In the journal test above it is not, and there a connection without a
  // journal sends no request.
  exchange->setAsksAgainAtEachRun(true);
  daemon->unlocked = true;
  // The unanswered round comes first to show that a failed request does not use up the run's one
  // question.
  for (bool answered : {false, true}) {
    SCOPED_TRACE(answered ? "answered" : "not answered");
    link->requests.clear();
    exchange->setInitRemoteProperties(true);
    exchange->refreshPropertyCache();
    ASSERT_EQ(link->requests.size(), 1u);
    EXPECT_EQ(link->requests[0].to, kActiveBT);
    // Nothing of this run waits for the answer: a stop meanwhile is not held up by it.
    const auto live = platform::launch::liveTransactionNames();
    EXPECT_EQ(std::count(live.begin(), live.end(), kZRReceivedPropertiesTransactionName), 0);
    if (answered) {
      link->requests[0].response(ZRPropertyDictionary{{reg::ZRDevicePropertySystemVersion, "12.0"}});
    } else {
      link->requests[0].response(std::nullopt);
    }
    // The first round resumes the queue; in the second this only runs the clock, so the answer
    // gets written.
    unlock();
  }
  EXPECT_EQ(daemon->value(kActive, reg::ZRDevicePropertySystemVersion), Value("12.0"));
  link->requests.clear();
  exchange->setInitRemoteProperties(true);
  exchange->refreshPropertyCache();
  EXPECT_TRUE(link->requests.empty()) << "asked again in the same run after an answer";
}

// The records are saved a moment after a write: until the history holding it is on disk,
// a kill would lose the change, so the journal stays; a change that came meanwhile keeps
// it until that one is saved too.
TEST_F(PropertyExchangeTest, TheJournalStaysUntilTheWrittenChangeIsSaved) {
  platform::testing::TemporaryDeviceRoot root("property-journal-save");
  const auto journal = root.path() / "receivedPropertiesPending.plist";
  exchange->setReceivedPropertiesJournal(journal);
  // The fake now keeps the save callbacks instead of running them, which separates the moment of
  // writing from the moment of saving.
  daemon->holdSaves = true;
  unlock();
  exchange->enqueueReceivedProperties(kActive, {{reg::ZRDevicePropertySystemVersion, "10.0"}});
  clock.runUntilIdle();
  EXPECT_EQ(daemon->value(kActive, reg::ZRDevicePropertySystemVersion), Value("10.0"));
  EXPECT_TRUE(platform::files::fileExists(journal)) << "written but not yet saved";
  // The transaction lasts as long as the journal does: until the save, and not just until the
  // record has changed.
  EXPECT_TRUE(daemon->holdsTransaction()) << "a SIGTERM now would lose the change";

  // A second change before the first save: the first save does not remove its journal.
  exchange->enqueueReceivedProperties(kActive, {{reg::ZRDevicePropertySystemVersion, "11.0"}});
  // Taken out of the list before the second write runs, so it can be called on its own and
  // finishSaves does not call it again.
  auto firstSave = std::move(daemon->pendingSaves.front());
  daemon->pendingSaves.erase(daemon->pendingSaves.begin());
  clock.runUntilIdle();
  // This save covers only 10.0. The change to 11.0 has been written meanwhile but not saved, so
  // removing the journal now would leave nothing to tell of it after a kill.
  firstSave();
  clock.runUntilIdle();
  EXPECT_TRUE(platform::files::fileExists(journal)) << "the later change is not saved yet";

  // Saves the second change, after which both the journal and the transaction are released.
  daemon->finishSaves();
  clock.runUntilIdle();
  EXPECT_FALSE(platform::files::fileExists(journal));
  EXPECT_FALSE(daemon->holdsTransaction());
}

TEST_F(PropertyExchangeTest, PropertyValuesNeverReachTheLogEvenWithPrivateValuesShown) {
  // Private log values are normally masked, which would hide a leak. Showing them makes the test
  // look at the text actually passed to the log.
  platform::log::setShowPrivate(true);
  platform::log::CaptureSink capture;
  startStreaming();
  exchange->localMonitorPropertiesDidChange({{"serialNumber", "PHONE-SECRET-42"}}, true);
  // Reports a failed send, so that the failure path is among the messages examined.
  link->sends.at(0).sent(false);
  // One value is secure and the other belongs to a key the peer may not set, so both the accepting
  // and the refusing path are covered.
  exchange->enqueueReceivedProperties(kActive, {{reg::ZRDevicePropertySerialNumber, "WATCH-SECRET-17"},
                                                {reg::ZRDevicePropertyIsPaired, "WATCH-SECRET-18"}});
  unlock();
  // A process-wide setting, turned back before the first assertion that can leave the test early,
  // so other tests do not inherit it.
  platform::log::setShowPrivate(false);
  // Without this the loop would pass on an empty capture.
  ASSERT_FALSE(capture.messages().empty());
  for (const auto& message : capture.messages()) {
    EXPECT_EQ(message.find("SECRET"), std::string::npos) << message;
  }
}

TEST_F(PropertyExchangeTest, ReceivedPropertiesAreWrittenAfterFirstUnlockWithRemovalsDatesAndSecureReferences) {
  // Colour is there to be removed and the system name to be left alone, since the update does not
  // mention it.
  daemon->addRecord(kActive, kActiveBT, true, true,
                    {{reg::ZRDevicePropertyColor, Value("red")}, {reg::ZRDevicePropertySystemName, Value("OS")}});
  // One update with four kinds of value: a null, which removes the property; a number for a date
  // property; a value for the secure store; and a plain string.
  exchange->enqueueReceivedProperties(kActive, {
                                                   {reg::ZRDevicePropertyColor, nullptr},
                                                   {reg::ZRDevicePropertyPairedDate, ZRPropertyNumber::int64(500)},
                                                   {reg::ZRDevicePropertySerialNumber, "SN-123"},
                                                   {reg::ZRDevicePropertySystemVersion, "10.0"},
                                               });
  clock.runUntilIdle();
  EXPECT_EQ(daemon->value(kActive, reg::ZRDevicePropertyColor), Value("red")) << "written before first unlock";

  unlock();
  EXPECT_EQ(daemon->value(kActive, reg::ZRDevicePropertyColor), std::nullopt);
  EXPECT_EQ(daemon->value(kActive, reg::ZRDevicePropertySystemName), Value("OS"));
  // The peer sends a number, and the record holds a date made from it: 500 becomes Date{500}.
  EXPECT_EQ(daemon->value(kActive, reg::ZRDevicePropertyPairedDate), Value(platform::Date{500}));
  EXPECT_EQ(daemon->value(kActive, reg::ZRDevicePropertySystemVersion), Value("10.0"));

  auto serial = daemon->value(kActive, reg::ZRDevicePropertySerialNumber);
  ASSERT_TRUE(serial);
  // The record gets only a reference; the serial number itself sits in the secure store.
  ASSERT_TRUE(reg::ZRSecureDevicePropertyID::isSecurePropertyID(*serial)) << serial->description();
  EXPECT_EQ(daemon->store->securePropertyForValue(*serial), Value("SN-123"));
}

TEST_F(PropertyExchangeTest, PeerCannotSetIdentityStateOrStorePathKeys) {
  const Uuid forged = *Uuid::parse("CCCCCCCC-CCCC-4CCC-8CCC-CCCCCCCCCCCC");
  // Values of the right type are used for many of the keys, so a refusal has to come from the key.
  // The last entry shows that an unknown key is refused as well.
  const std::vector<std::pair<const char*, ZRPropertyValue>> refused = {
      {reg::ZRDevicePropertyPairingID, forged},
      {reg::ZRDevicePropertyBluetoothIdentifier, forged},
      {reg::ZRDevicePropertyBluetoothMACAddress, "00:11:22:33:44:55"},
      {reg::ZRDevicePropertyLocalPairingDataStorePath, "/var/mobile/../../etc"},
      {reg::ZRDevicePropertyIsPaired, ZRPropertyNumber::boolean(false)},
      {reg::ZRDevicePropertyIsActive, ZRPropertyNumber::boolean(false)},
      {reg::ZRDevicePropertyIsArchived, ZRPropertyNumber::boolean(true)},
      {reg::ZRDevicePropertyAdvertisedName, "FORGED"},
      {reg::ZRDevicePropertyStatusCode, ZRPropertyNumber::int64(5)},
      {reg::ZRDevicePropertyCompatibilityState, ZRPropertyNumber::int64(4)},
      {reg::ZRDevicePropertyLastPairingError, ZRPropertyNumber::int64(1)},
      {reg::ZRDevicePropertyMigrationRVXCloudIdentifier, "cloud"},
      {reg::ZRDevicePropertyRemoteUnpairingStarted, ZRPropertyNumber::boolean(true)},
      {"someKeyNobodyKnows", "x"},
  };
  // A copy of the whole record is compared at the end, so a change to some property not listed
  // here would be noticed too.
  const auto before = (*daemon->collection)[kActive]->copy();
  for (const auto& [key, value] : refused) {
    EXPECT_FALSE(ZRIsPeerSettableProperty(key)) << key;
    exchange->enqueueReceivedProperties(kActive, {{key, value}});
    // A removal must be refused just the same.
    exchange->enqueueReceivedProperties(kActive, {{key, nullptr}});
  }
  unlock();
  EXPECT_EQ(*(*daemon->collection)[kActive], *before);
  // The secure store must be empty as well: a refused secure value must not be stored even when
  // the record never points to it.
  EXPECT_EQ(daemon->store->count(), 0u);
  // Updates with nothing left to write still give back their count; otherwise the transaction
  // would never end.
  EXPECT_EQ(exchange->receivedPropertiesTransactionRefCounter(), 0);
}

TEST_F(PropertyExchangeTest, SecureValueIsDroppedWhileNoSecureStoreIsLoaded) {
  // With no store there is nowhere to put the serial number. It is left out of the record, not
  // written there in plain form, and the rest of the update goes on.
  daemon->context->secureProperties = nullptr;
  exchange->enqueueReceivedProperties(kActive, {{reg::ZRDevicePropertySerialNumber, "SN-123"},
                                                {reg::ZRDevicePropertySystemVersion, "10.0"}});
  unlock();
  EXPECT_EQ(daemon->value(kActive, reg::ZRDevicePropertySerialNumber), std::nullopt);
  EXPECT_EQ(daemon->value(kActive, reg::ZRDevicePropertySystemVersion), Value("10.0"));
}

TEST_F(PropertyExchangeTest, PendingWritesShareOneTransactionUntilTheLastIsDone) {
  exchange->enqueueReceivedProperties(kActive, {{reg::ZRDevicePropertySystemVersion, "10.0"}});
  exchange->enqueueReceivedProperties(kActive, {{reg::ZRDevicePropertySystemBuildVersion, "14A1"}});
  // The second write joins the transaction of the first; the counter, not the number of
  // transactions, tells how many writes are pending.
  EXPECT_EQ(daemon->transactionCount(), 1u);
  EXPECT_EQ(exchange->receivedPropertiesTransactionRefCounter(), 2);
  EXPECT_TRUE(daemon->holdsTransaction());

  ASSERT_TRUE(firstUnlockQueue->isSuspended());
  firstUnlockQueue->resume();
  // One step finishes one write: the counter goes from 2 to 1, and the transaction must outlast it
  // because the other write is still waiting.
  ASSERT_TRUE(clock.runOne());
  EXPECT_EQ(exchange->receivedPropertiesTransactionRefCounter(), 1);
  EXPECT_TRUE(daemon->holdsTransaction());
  clock.runUntilIdle();
  EXPECT_EQ(exchange->receivedPropertiesTransactionRefCounter(), 0);
  EXPECT_FALSE(daemon->holdsTransaction());
  EXPECT_EQ(daemon->value(kActive, reg::ZRDevicePropertySystemBuildVersion), Value("14A1"));

  // A later write takes a new transaction.
  exchange->enqueueReceivedProperties(kActive, {});
  EXPECT_EQ(daemon->transactionCount(), 1u);
  clock.runUntilIdle();
  EXPECT_FALSE(daemon->holdsTransaction());
}

// A flooding peer: every update lands (the last value of each key), but past the burst
// they are merged into a few writes, so the record's history grows by a bounded amount.
TEST_F(PropertyExchangeTest, AFloodOfUpdatesIsMergedIntoAFewWritesAndNothingIsLost) {
  // Unlocking first means that the updates are held back by the write limit and not by the
  // suspended queue.
  unlock();
  std::size_t writes = 0;
  // Counts the collection's change reports, which stand for writes that add to the history.
  daemon->collection->addObserverQueue(nullptr, [&](const auto&) { ++writes; });
  int afterWrites = 0;
  const int updates = 2000;
  for (int i = 0; i < updates; ++i) {
    ZRPropertyDictionary update{{reg::ZRDevicePropertySystemBuildVersion, "build-" + std::to_string(i)}};
    // Only every hundredth update has a colour, the last being number 1900. The 99 updates after
    // it do not mention the key, so merging must keep it and not replace the whole pending update.
    if (i % 100 == 0) update[reg::ZRDevicePropertyColor] = "colour-" + std::to_string(i);
    exchange->enqueueReceivedProperties(kActive, std::move(update), [&] { ++afterWrites; });
  }
  clock.runUntilIdle();
  // Time has not moved yet, so just the burst has been written and the remaining updates wait as
  // one, still under the transaction.
  EXPECT_EQ(writes, static_cast<std::size_t>(kZRReceivedPropertyWriteBurst));
  EXPECT_TRUE(daemon->holdsTransaction());
  clock.advance(1.0);
  EXPECT_LE(writes, static_cast<std::size_t>(kZRReceivedPropertyWriteBurst) + 1);
  // A merged update still has its own callback called, so a caller waiting for its write is never
  // left hanging.
  EXPECT_EQ(afterWrites, updates);
  // Of the 2000 updates, the burst is written directly and one more opens the waiting write; the
  // others are merged into that one.
  EXPECT_EQ(exchange->mergedReceivedUpdates(), static_cast<std::uint64_t>(updates - kZRReceivedPropertyWriteBurst - 1));
  EXPECT_EQ(daemon->value(kActive, reg::ZRDevicePropertySystemBuildVersion), Value("build-1999"));
  EXPECT_EQ(daemon->value(kActive, reg::ZRDevicePropertyColor), Value("colour-1900"));
  EXPECT_EQ(exchange->receivedPropertiesTransactionRefCounter(), 0);
  EXPECT_FALSE(daemon->holdsTransaction());

  // The budget comes back with time: a single later update is written at once.
  clock.advance(10.0);
  exchange->enqueueReceivedProperties(kActive, {{reg::ZRDevicePropertySystemBuildVersion, "later"}});
  clock.runUntilIdle();
  EXPECT_EQ(daemon->value(kActive, reg::ZRDevicePropertySystemBuildVersion), Value("later"));
}

TEST_F(PropertyExchangeTest, AValueTooLargeToKeepIsDroppedAndTheRestWritten) {
  unlock();
  // The name is 1 << 20 bytes, or 1,048,576 characters. It is dropped whole, not cut short, and
  // does not take the version beside it along.
  exchange->enqueueReceivedProperties(kActive, {
                                                   {reg::ZRDevicePropertyName, std::string(1 << 20, 'n')},
                                                   {reg::ZRDevicePropertySystemVersion, "10.0"},
                                               });
  // Exactly as long as the limit allows, so that the limit itself counts as acceptable.
  exchange->enqueueReceivedProperties(
      kActive, {{reg::ZRDevicePropertyColor, std::string(kZRMaxReceivedPropertyValueBytes, 'c')}});
  clock.runUntilIdle();
  EXPECT_EQ(daemon->value(kActive, reg::ZRDevicePropertyName), std::nullopt);
  EXPECT_EQ(daemon->value(kActive, reg::ZRDevicePropertySystemVersion), Value("10.0"));
  // At the limit is still kept.
  EXPECT_EQ(daemon->value(kActive, reg::ZRDevicePropertyColor), Value(std::string(kZRMaxReceivedPropertyValueBytes, 'c')));
}

TEST_F(PropertyExchangeTest, RecordRemovedBeforeTheWriteIsNotRecreated) {
  // Queued while the record still exists. The removal below takes effect before the queue is
  // resumed, so the write finds no record.
  exchange->enqueueReceivedProperties(kOther, {{reg::ZRDevicePropertySystemVersion, "10.0"}});
  reg::ZRDeviceDiffs removal;
  removal.emplace(kOther, reg::ZRDeviceDiffType::remove());
  daemon->collection->applyDiff(reg::ZRDeviceCollectionDiff::initWithDeviceCollectionDiffDeviceDiffs(removal));
  unlock();
  EXPECT_EQ((*daemon->collection)[kOther], nullptr);
  // A write that has nothing to go to must still release its transaction.
  EXPECT_FALSE(daemon->holdsTransaction());
}

TEST_F(PropertyExchangeTest, PullingPropertiesWritesTheAnswerOrReportsFailure) {
  std::vector<bool> outcomes;
  auto record = [&](bool received) { outcomes.push_back(received); };

  // The record asked for is not the active one: a pull may go to another known record, whose
  // pairing ID is turned into its Bluetooth UUID for the link.
  exchange->sendPropertyRequestWithTimeout(30.0, kOther, record);
  ASSERT_EQ(link->requests.size(), 1u);
  EXPECT_EQ(link->requests[0].to, kOtherBT);
  EXPECT_EQ(link->requests[0].timeout, 30.0);
  link->requests[0].response(ZRPropertyDictionary{{reg::ZRDevicePropertySystemVersion, "11.0"}});
  // An answer alone is not success. The caller hears only after the properties are in the record,
  // which has to wait for the unlock.
  EXPECT_TRUE(outcomes.empty()) << "completed before the write";
  unlock();
  EXPECT_EQ(outcomes, std::vector<bool>{true});
  EXPECT_EQ(daemon->value(kOther, reg::ZRDevicePropertySystemVersion), Value("11.0"));

  const auto before = (*daemon->collection)[kOther]->copy();
  exchange->sendPropertyRequestWithTimeout(30.0, kOther, record);
  // No properties means that the request failed: the caller is told false, the record is untouched
  // and no pending write is left behind.
  link->requests[1].response(std::nullopt);
  clock.runUntilIdle();
  EXPECT_EQ(outcomes, (std::vector<bool>{true, false}));
  EXPECT_EQ(*(*daemon->collection)[kOther], *before);
  EXPECT_EQ(exchange->receivedPropertiesTransactionRefCounter(), 0);

  // A record the registry does not know cannot be asked.
  exchange->sendPropertyRequestWithTimeout(30.0, *Uuid::parse("44444444-4444-4444-8444-444444444444"), record);
  // No request goes out, and the failure is reported without the clock having to run.
  EXPECT_EQ(link->requests.size(), 2u);
  EXPECT_EQ(outcomes, (std::vector<bool>{true, false, false}));
}

// The date is midnight in the local zone, so it is broken down with localtime_r; its UTC value
// differs between zones.
TEST(SunriseDate, IsTheFirstOfSeptember2014InTheLocalTimeZone) {
  std::time_t t = static_cast<std::time_t>(ZRPropertyExchange::sunriseDate().unixTime());
  std::tm local{};
  localtime_r(&t, &local);
  // std::tm counts years from 1900 and months from 0, so 114 is 2014 and month 8 is September,
  // while the day of the month starts at 1.
  EXPECT_EQ(local.tm_year, 114);
  EXPECT_EQ(local.tm_mon, 8);
  EXPECT_EQ(local.tm_mday, 1);
  EXPECT_EQ(local.tm_hour, 0);
  EXPECT_EQ(local.tm_min, 0);
}

}  // namespace
}  // namespace quellind::testing
