// The migration's Bluetooth pairing step against the simulated wrist device's migration
// side on an in-process radio, under the virtual clock: the sealed challenge exchange,
// the out-of-band pairing, and each way the wrist device can let it down.
#include "daemons/registry/migration-pairing/KXSagaTransactionPairing.h"

#include <gtest/gtest.h>

#include "daemons/registry/bluetooth/KXPeripheralConnector.h"
#include "daemons/registry/bluetooth/tests/EngineFixture.h"
#include "daemons/registry/migration/KXKeychain.h"
#include "daemons/registry/workflows/KXSagaTransactions.h"
#include "platform/base/KeyBag.h"
#include "platform/base/UserDefaults.h"
#include "platform/notify/Notify.h"
#include "tools/wrist-sim/control/ControlCommand.h"
#include "tools/wrist-sim/migration/MigrationSide.h"
#include "tools/wrist-sim/radio/RadioPresence.h"

namespace quellind::workflows {
namespace migration_pairing_test {
namespace {

using platform::Data;
using platform::Uuid;

// Names the keychain item shared by SetUp's store and the keymaster. KXKeychain derives label,
// service and account from it, so a different name on either side would leave the phone without a
// key.
constexpr const char* kKeyName = "com.orvek.veskregistry.migration";
// The same 32 bytes go into the phone's keychain and, as 64 hex digits, to the wrist device. The
// length equals kKXMigrationKeyLength.
const Data kMigrationKey(32, 0x5C);

// Records each call in order, so a test can check the whole sequence: true when messaging is
// disconnected for pairing, false when it is reconnected. A success leaves {true}, a failure that
// rolls back leaves {true, false}.
class Disconnections final : public KXServiceDisconnection {
 public:
  void setServiceDisconnectionWithBool(bool disconnect) override { calls.push_back(disconnect); }
  std::vector<bool> calls;
};

// Counts the clearing of pairing flags; the block registrations are accepted and dropped, so no
// notification ever comes from this fake.
class Notifier final : public KXRVXAccountPlusDeviceNotifier {
 public:
  void clearPairingFlags() override { ++cleared; }
  void notifyWhenRVXSuppliesAccountPlusDevice(Block) override {}
  void removeNotifyWhenRVXSuppliesAccountPlusDevice(const Block&) override {}
  int cleared = 0;
};

// Grants each archiving request at once and counts it, which lets the first test prove that the
// paired device's identifier was put up for saving.
class SlipOwner final : public KXRoutingSlipDelegate {
 public:
  bool routingSlipRequestsArchiving(KXRoutingSlip&) override {
    ++archives;
    return true;
  }
  void routingSlipEntryDidCompleteTransaction(KXRoutingSlip&, const KXRoutingSlipEntryPtr&) override {}
  void routingSlipEntryDidCompleteRollback(KXRoutingSlip&, const KXRoutingSlipEntryPtr&) override {}
  void routingSlipDidStop(KXRoutingSlip&) override {}
  int archives = 0;
};

// The count runs on across transactions of one test, because begin() hands this same object to
// each new instance. Tests use it both to see that a step ended and that it ended only once.
class Completions final : public KXTransactionDelegate {
 public:
  void transactionDidComplete(const KXTransactionPtr&) override { ++count; }
  int count = 0;
};

std::string hexOf(const Data& data) { return platform::hexString(data); }

class MigrationPairingTest : public quellind::testing::EngineTest {
 protected:
  // The order matters. The in-process notify center must stand before the unlock manager registers
  // for lock changes, and the key bag must be unlocked before the key is stored, since the item is
  // accessible only when unlocked.
  void SetUp() override {
    EngineTest::SetUp();
    center = platform::notify::useInProcess();
    ASSERT_TRUE(platform::keybag::setLockState(platform::keybag::LockState::Unlocked).ok());
    ASSERT_TRUE(migration::KXKeychain::storeKeyWithData(kMigrationKey, kKeyName));
    unlockManager = migration::KXUnlockAssertionManager::initWithQueue(queue);
    // With exporting off, KXKeymaster::createResource marks the key question as settled and
    // neither looks for a key nor makes one. That is why the key is stored beforehand and no
    // creation block is needed.
    keymaster = migration::KXKeymaster::initWithKeyName(kKeyName, false, unlockManager, nullptr, queue);

    wristsim::RadioPresence::Config config;
    config.radio = radio;
    config.hostName = "migrating-wrist";
    // The simulated radio side is built on the queue that also runs the phone's code, and the
    // migration side is attached before the presence starts.
    on([&] {
      presence = wristsim::RadioPresence::create(config, queue);
      side->radioAttached(presence);
      presence->setLocalName("Test Watch");
      presence->start([](const Uuid&) {}, [](const std::optional<platform::Error>&) {});
    });
    // rfind with position 0 can match only at the very start, so this reads as "the answer begins
    // with ok". The replies "error" and "none" from wristCommand therefore fail here too.
    ASSERT_EQ(wristCommand("migration key " + hexOf(kMigrationKey)).rfind("ok", 0), 0u);

    services->addService(factory, kKXServiceBluetoothFactory);
    services->addService(keymaster, kKXServiceMigrationKeymaster);
    // The template argument is spelled out so that the fake is registered as the interface and not
    // as its own concrete type; the same holds for the notifier below.
    services->addService<KXServiceDisconnection>(disconnections, kKXServiceSetServiceDisconnection);
    services->addService<KXRVXAccountPlusDeviceNotifier>(notifier, kKXServiceRVXAccountPlusDeviceNotifier);
  }

  // Everything tied to the queue is released on it while the fixture still runs, users before what
  // they use: the transaction before its slip, the keymaster before the unlock manager it holds.
  // The notify center goes last, because the managers cancel their registrations through
  // platform::notify.
  void TearDown() override {
    on([&] {
      transaction.reset();
      slip.reset();
      presence.reset();
      keymaster.reset();
      unlockManager.reset();
    });
    EngineTest::TearDown();
    platform::notify::setCenter(nullptr);
  }

  // Runs one text command on the wrist device and returns its answer. A line that does not parse
  // gives "error" without reaching the device, and a command without an answer gives "none". The
  // answer is filled in through a reference, which relies on `on` running its block before it
  // returns.
  std::string wristCommand(const std::string& line) {
    auto command = wristsim::parseControlCommand(line);
    if (!command.ok()) return "error";
    std::string answer;
    on([&] { answer = side->control(*command, nullptr).value_or("none"); });
    return answer;
  }

  // The step's entry, with the wrist device's UUID to discover unless told otherwise.
  void prepare(bool withIdentifier = true, KXRoutingSlipEntry::Operands extra = {}) {
    // The extra operands are taken first and the fixed ones written over them, so a companion flag
    // passed in `extra` has no effect. Tests for the other role change the operand on the step
    // afterwards.
    KXRoutingSlipEntry::Operands operands = std::move(extra);
    operands[kKXOperandIAmACompanionDevice] = std::make_shared<KXSagaOperandNumber>(platform::Value(true));
    if (withIdentifier) operands[kKXOperandDiscoverableSindralID] = std::make_shared<KXSagaOperandUUID>(wristID());
    KXTransactionClassTable table{{KXSagaTransactionPairing::kClassName, true, nullptr}};
    slip = KXRoutingSlip::create(
        {std::make_shared<KXRoutingSlipEntry>("pairWatch", KXSagaTransactionPairing::kClassName, operands)}, table);
    slip->setQueue(queue);
    slip->setDelegate(owner);
    // The slip is asked for its entry by name, so the string must match the one given at creation.
    // Tests then read operands and errors from this entry.
    step = (*slip)["pairWatch"];
  }

  // Starts a new transaction on the current entry, forwards or as a rollback. An existing step is
  // reused with its operands and errors, which is how a second begin(false) finds what the first
  // run paired.
  void begin(bool forward = true) {
    if (!step) prepare();
    // Default timeouts are used, and the block supplies the phone's name. The wrist device reports
    // it back as phone-name=Test Phone once the exchange has worked.
    transaction = std::make_shared<KXSagaTransactionPairing>(KXSagaPairingTimeouts{}, [] {
      return std::optional<std::string>("Test Phone");
    });
    transaction->setDelegate(completions);
    on([&] {
      if (forward) {
        transaction->beginTransaction(step, services);
      } else {
        transaction->beginRollback(step, services);
      }
    });
  }

  Uuid wristID() const { return presence->identifier(); }
  // Lets the step use the migration advertising name. Tests call it before begin(), and without it
  // a step that has no identifier matches no device.
  void enableNaming() {
    ASSERT_TRUE(platform::UserDefaults::shared()
                    .setAppValue("RVXAdvertiseMigrationWithNameEnabled", platform::Value(true), kKXMigrationPreferencesDomain)
                    .ok());
  }
  std::string wristStatus() { return wristCommand("migration status"); }
  // Searches all errors of the step, since a failed rollback can add a second one to the error
  // that caused it. Domain and code must both match.
  bool hasError(std::int64_t code) const {
    for (const auto& error : step->errors()) {
      if (error.is(kKXSagaTransactionPairingErrorDomain, code)) return true;
    }
    return false;
  }

  std::shared_ptr<platform::notify::InProcessCenter> center;
  std::shared_ptr<migration::KXUnlockAssertionManager> unlockManager;
  std::shared_ptr<migration::KXKeymaster> keymaster;
  // Created with the fixture, before SetUp attaches it to the presence, and kept by the test for
  // sending control commands.
  std::shared_ptr<wristsim::MigrationSide> side = std::make_shared<wristsim::MigrationSide>();
  std::shared_ptr<wristsim::RadioPresence> presence;
  std::shared_ptr<KXStaticServiceRegistry> services = std::make_shared<KXStaticServiceRegistry>();
  std::shared_ptr<Disconnections> disconnections = std::make_shared<Disconnections>();
  std::shared_ptr<Notifier> notifier = std::make_shared<Notifier>();
  std::shared_ptr<SlipOwner> owner = std::make_shared<SlipOwner>();
  std::shared_ptr<Completions> completions = std::make_shared<Completions>();
  KXRoutingSlipPtr slip;
  // Empty until prepare() runs; begin() takes that as the sign to prepare the default entry.
  KXRoutingSlipEntryPtr step;
  std::shared_ptr<KXSagaTransactionPairing> transaction;
};

TEST_F(MigrationPairingTest, TheChallengeExchangeLeadsToAnOutOfBandPairingAndPublishesTheWristDevice) {
  begin();
  advance(10);
  ASSERT_EQ(completions->count, 1);
  EXPECT_EQ(transaction->state(), KXSagaTransactionPairing::kPaired);
  EXPECT_TRUE(step->errors().empty());
  EXPECT_EQ(step->uuidOperand(kKXOperandNewlyPairedSindralID), wristID());
  EXPECT_GE(owner->archives, 1) << "the operand is archived before the step completes";
  EXPECT_TRUE(phone->isBondedWith(wristID()));
  // The fields are matched as one unbroken run of text, so their order and spacing in the status
  // line count as well. The last field ties the wrist device's new phone to this very engine.
  EXPECT_NE(wristStatus().find("challenge=verified phone-name=Test Phone former-phone=forgotten new-phone=" +
                               phone->identifier().string()),
            std::string::npos)
      << wristStatus();
  EXPECT_EQ(disconnections->calls, std::vector<bool>{true}) << "the next step reconnects after a success";
  EXPECT_EQ(notifier->cleared, 1);
  // Both timers are gone with the success.
  advance(120);
  EXPECT_EQ(completions->count, 1);
  EXPECT_TRUE(step->errors().empty());
}

// The other role: the phone advertises under the migration name, offers its own
// out-of-band key sealed with the migration key, and pairs the wrist device that opened it.
TEST_F(MigrationPairingTest, AsTheAdvertiserThePhoneOffersItsSealedKeyAndPairsTheWristThatOpensIt) {
  enableNaming();
  prepare(false);
  // prepare() always writes true, so the role is switched here, after it and before the step
  // begins.
  step->setOperand(kKXOperandIAmACompanionDevice, std::make_shared<KXSagaOperandNumber>(platform::Value(false)));
  begin();
  // In this role the wrist device is the one that connects, so it is told to look for the phone
  // only after the step has begun.
  ASSERT_EQ(wristCommand("migration pair-phone migration").rfind("ok", 0), 0u);
  advance(10);
  ASSERT_EQ(completions->count, 1) << wristStatus();
  EXPECT_EQ(transaction->state(), KXSagaTransactionPairing::kPaired);
  EXPECT_TRUE(step->errors().empty());
  EXPECT_EQ(step->uuidOperand(kKXOperandNewlyPairedSindralID), wristID());
  EXPECT_TRUE(phone->isBondedWith(wristID()));
  EXPECT_NE(wristStatus().find("former-phone=forgotten new-phone=" + phone->identifier().string()), std::string::npos)
      << wristStatus();
  EXPECT_NE(wristStatus().find("central=paired"), std::string::npos) << wristStatus();
}

// A device without the account's migration key cannot open the phone's record: it never
// learns the key, nothing pairs and the step times out and rolls back.
TEST_F(MigrationPairingTest, AsTheAdvertiserAWristWithAnotherKeyNeverPairsAndTheStepTimesOut) {
  enableNaming();
  prepare(false);
  step->setOperand(kKXOperandIAmACompanionDevice, std::make_shared<KXSagaOperandNumber>(platform::Value(false)));
  // Replaces the key given in SetUp on the wrist device alone. The phone still seals with the
  // bytes 0x5C, so the record cannot be opened with 0x11.
  ASSERT_EQ(wristCommand("migration key " + hexOf(Data(32, 0x11))).rfind("ok", 0), 0u);
  begin();
  ASSERT_EQ(wristCommand("migration pair-phone migration").rfind("ok", 0), 0u);
  // The step's timer fires between 59 and 61 seconds, as other tests show, so 75 covers the
  // timeout and leaves time for the rollback.
  advance(75);
  ASSERT_EQ(completions->count, 1) << wristStatus();
  EXPECT_EQ(transaction->state(), KXSagaTransactionPairing::kEnded);
  EXPECT_TRUE(hasError(kKXPairingErrorTimeout));
  EXPECT_FALSE(step->uuidOperand(kKXOperandNewlyPairedSindralID));
  EXPECT_FALSE(phone->isBondedWith(wristID()));
  EXPECT_NE(wristStatus().find("central=failed:the-migration-record-does-not-open"), std::string::npos) << wristStatus();
  EXPECT_EQ(disconnections->calls, (std::vector<bool>{true, false}));
}

// One way of failing: the command that sets it up and the error expected from it.
struct Misbehaviour {
  const char* command;
  std::int64_t code;  // of the step's own domain; -1: the Bluetooth engine's error
  const char* description;
};

// Joins the fixture with the parameter, so each row runs on its own freshly set up phone and wrist
// device.
class MisbehavingWrist : public MigrationPairingTest, public ::testing::WithParamInterface<Misbehaviour> {};

TEST_P(MisbehavingWrist, FailsTheStepRollsItBackAndReconnectsTheMessagingServices) {
  const auto& c = GetParam();
  // The fault is armed before the step begins, so it is in place from the first contact.
  ASSERT_EQ(wristCommand(c.command).rfind("ok", 0), 0u) << c.command;
  begin();
  advance(75);
  ASSERT_EQ(completions->count, 1) << c.description;
  EXPECT_EQ(transaction->state(), KXSagaTransactionPairing::kEnded);
  // Exactly one error is expected: the rollback that follows the failure has nothing paired to
  // undo and must not add its own.
  ASSERT_EQ(step->errors().size(), 1u) << c.description;
  // A code of zero or more is looked up in the step's own domain. With -1, as for a declined
  // pairing, the test checks only that the error comes from another domain.
  if (c.code >= 0) {
    EXPECT_TRUE(hasError(c.code)) << step->errors().front().localizedDescription();
  } else {
    EXPECT_NE(step->errors().front().domain(), kKXSagaTransactionPairingErrorDomain) << c.description;
  }
  EXPECT_FALSE(step->uuidOperand(kKXOperandNewlyPairedSindralID));
  EXPECT_EQ(disconnections->calls, (std::vector<bool>{true, false}));
  EXPECT_FALSE(phone->isBondedWith(wristID()));
  // The wrist device must give up its former phone only after a success, so a failed attempt
  // leaves the user with a working pairing.
  EXPECT_NE(wristStatus().find("former-phone=paired"), std::string::npos) << wristStatus();
}

// The rows follow the exchange: refusals, an unreadable or wrongly timed record, a failed
// challenge write, a declined pairing and a device that is gone. An offset of 900 counts as three
// windows, which makes one window 300.
INSTANTIATE_TEST_SUITE_P(
    Wrist, MisbehavingWrist,
    ::testing::Values(Misbehaviour{"migration refuse 3 fatal", kKXPairingErrorWatchFatalError, "fatal refusal"},
                      Misbehaviour{"migration refuse 4", kKXPairingErrorWatchError, "refusal"},
                      Misbehaviour{"migration fail read", kKXPairingErrorCouldNotDecrypt, "garbage read"},
                      Misbehaviour{"migration clock-offset 900", kKXPairingErrorCouldNotDecrypt, "clock 3 windows off"},
                      Misbehaviour{"migration fail challenge", -1, "challenge write refused"},
                      Misbehaviour{"migration fail pairing", -1, "pairing declined"},
                      Misbehaviour{"migration vanish", kKXPairingErrorTimeout, "gone before the scan"}));

TEST_F(MigrationPairingTest, AClockOneWindowOffStillPairs) {
  // With windows of 300, as the table above implies, -300 puts the wrist device exactly one window
  // behind the phone. Decryption must accept that neighbour, while three windows off is refused.
  ASSERT_EQ(wristCommand("migration clock-offset -300").rfind("ok", 0), 0u);
  begin();
  advance(10);
  EXPECT_EQ(transaction->state(), KXSagaTransactionPairing::kPaired);
}

TEST_F(MigrationPairingTest, AWristDeviceSeenButNeverReadTimesOutDiscoveringCharacteristics) {
  // It advertises but takes no connection, so its read waits until the step's timer.
  on([&] { presence->host()->setAcceptsConnections(false); });
  begin();
  // Stopping at 59 and again at 61 seconds pins the timer to one minute: nothing may end the step
  // earlier, and it must have ended just after. The error differs from the plain timeout because a
  // device had been seen.
  advance(59);
  EXPECT_EQ(completions->count, 0);
  advance(2);
  ASSERT_EQ(completions->count, 1);
  EXPECT_TRUE(hasError(kKXPairingErrorTimeoutDiscoveringCharacteristics)) << step->errors().front().localizedDescription();
}

TEST_F(MigrationPairingTest, AStrangerAdvertisingTheMigrationNameIsNotReadWhenTheIdentifierIsKnown) {
  enableNaming();
  publishOnWrist(kKXDefaultMigrationAdvertisingName);  // another device, with no migration record
  begin();
  advance(10);
  // Ten seconds suffice as in the undisturbed case, so the stranger neither ends the step nor
  // holds it up.
  EXPECT_EQ(transaction->state(), KXSagaTransactionPairing::kPaired);
  EXPECT_EQ(step->uuidOperand(kKXOperandNewlyPairedSindralID), wristID());
  // The name is still reported by the transaction although the identifier decided which device was
  // read.
  EXPECT_EQ(transaction->advertisingName(), std::optional<std::string>(kKXDefaultMigrationAdvertisingName));
}

TEST_F(MigrationPairingTest, WithoutTheIdentifierTheNameFindsTheDeviceAndAStrangerDoesNotEndTheStep) {
  enableNaming();
  // SetUp began advertising as "Test Watch". Advertising is stopped around the change of name so
  // that it starts again under the name the phone looks for.
  on([&] {
    presence->setAdvertising(false);
    presence->setLocalName(kKXDefaultMigrationAdvertisingName);
    presence->setAdvertising(true);
  });
  // Now two devices carry the same name and only one has a migration record, so the step must get
  // past the stranger to find it.
  publishOnWrist(kKXDefaultMigrationAdvertisingName);
  prepare(false);
  begin();
  advance(20);
  // The message checks for an empty list first, because calling front() on an empty vector is
  // undefined and the step may fall short of pairing without having recorded an error.
  EXPECT_EQ(transaction->state(), KXSagaTransactionPairing::kPaired) << (step->errors().empty() ? "" : step->errors().front().localizedDescription());
  EXPECT_EQ(step->uuidOperand(kKXOperandNewlyPairedSindralID), wristID());
}

TEST_F(MigrationPairingTest, NeitherIdentifierNorNameMatchesNothingAndTimesOut) {
  // Naming stays off and the identifier is left out, so the wrist device's advertisement gives the
  // step nothing to match.
  prepare(false);
  begin();
  advance(59);
  EXPECT_EQ(completions->count, 0);
  advance(2);
  ASSERT_EQ(completions->count, 1);
  EXPECT_TRUE(hasError(kKXPairingErrorTimeout));
}

TEST_F(MigrationPairingTest, AStepPairedBeforeOnlyKeepsTheLinkThenTimesOutAndTriesToUndoThePairing) {
  // A random identifier stands for a device paired in an earlier run, one that this phone's engine
  // has no bond with.
  prepare(true, {{kKXOperandNewlyPairedSindralID, std::make_shared<KXSagaOperandUUID>(Uuid::random())}});
  begin();
  advance(30);
  EXPECT_EQ(completions->count, 0);
  EXPECT_EQ(wristStatus().find("reads=0") != std::string::npos, true) << "nothing is read again";
  // 30 and 40 seconds add up to 70, past the one-minute timer, so the step has failed and its
  // rollback has been tried.
  advance(40);
  ASSERT_EQ(completions->count, 1);
  EXPECT_TRUE(hasError(kKXPairingErrorTimeout));
  // Nothing was bonded with that device, so the unpair cannot report it.
  EXPECT_TRUE(hasError(kKXPairingErrorCouldNotUnpair));
  // The operand stays because the unpairing failed; a rollback that succeeds removes it, as the
  // next test shows.
  EXPECT_TRUE(step->uuidOperand(kKXOperandNewlyPairedSindralID));
}

TEST_F(MigrationPairingTest, RollbackUnpairsThePairedDeviceAndRemovesTheOperand) {
  begin();
  advance(10);
  ASSERT_EQ(transaction->state(), KXSagaTransactionPairing::kPaired);
  ASSERT_TRUE(phone->isBondedWith(wristID()));
  // The entry still holds the newly paired identifier from the first run, and that operand is all
  // the new instance has to tell it what to unpair.
  begin(false);  // a fresh instance, as after a restart
  advance(10);
  // One completion comes from the pairing and one from the rollback, both counted by the same
  // delegate.
  EXPECT_EQ(completions->count, 2);
  EXPECT_EQ(transaction->state(), KXSagaTransactionPairing::kEnded);
  EXPECT_FALSE(step->uuidOperand(kKXOperandNewlyPairedSindralID));
  EXPECT_FALSE(phone->isBondedWith(wristID()));
  EXPECT_TRUE(step->errors().empty());
  EXPECT_EQ(disconnections->calls, (std::vector<bool>{true, false}));
}

TEST_F(MigrationPairingTest, RollbackWithNothingPairedCompletesAfterItsBeginReturned) {
  prepare();
  // begin() is not used here, because the count has to be read inside the same queue block that
  // calls beginRollback.
  transaction = std::make_shared<KXSagaTransactionPairing>();
  transaction->setDelegate(completions);
  // Starting at -1 tells a block that never ran from one that saw no completion.
  int inside = -1;
  on([&] {
    transaction->beginRollback(step, services);
    inside = completions->count;
  });
  // Zero inside the block and one after it show that the completion is put off to a later turn of
  // the queue, so a caller is never re-entered from its own beginRollback call.
  EXPECT_EQ(inside, 0);
  EXPECT_EQ(completions->count, 1);
  // No forward run disconnected anything in this test, yet the rollback still asks for
  // reconnection, hence a single false.
  EXPECT_EQ(disconnections->calls, std::vector<bool>{false});
}

}  // namespace
}  // namespace migration_pairing_test
}  // namespace quellind::workflows
