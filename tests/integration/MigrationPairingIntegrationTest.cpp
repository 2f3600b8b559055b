// The migration's Bluetooth pairing step in this process against wrist-sim as its own
// process, on the radio service and the messaging link service of a private bus: the
// migration key pushed to the wrist device by the key pusher over the class-A link, then the sealed
// challenge exchange and the out-of-band pairing, with the wrist device consenting or
// letting the phone down on command.
#include <gtest/gtest.h>

#include "daemons/registry/links/ZRRemoteObjectClassA.h"
#include "daemons/registry/migration-pairing/KXSagaTransactionPairing.h"
#include "daemons/registry/migration/KXKeychain.h"
#include "daemons/registry/migration/KXMigrationKeyPusher.h"
#include "platform/keychain/Circle.h"
#include "platform/registry/RegistryNames.h"
#include "platform/crypto/Digest.h"
#include "platform/crypto/Random.h"
#include "platform/dispatch/Semaphore.h"
#include "platform/notify/Notify.h"
#include "tests/integration/IntegrationHelpers.h"

namespace quellind::testing {
namespace {

using namespace quellind::workflows;
using platform::Data;
using platform::Error;
using platform::Uuid;
namespace bt = platform::bluetooth;

// SetUp stores the key under this name and gives the keymaster the same one; if the two differed,
// the keymaster would look for a key that was never stored.
constexpr const char* kKeyName = "com.orvek.veskregistry.migration";
// Short enough for a test that waits for a silent wrist device, long enough for sanitized
// processes to finish a healthy exchange.
const KXSagaPairingTimeouts kTimeouts{12.0, 12.0, 14.0, 14.0};

// Lets the test thread sleep in runPairing until the step reports its end, whether it paired or
// failed.
class Completion final : public KXTransactionDelegate {
 public:
  void transactionDidComplete(const KXTransactionPtr&) override { done.signal(); }
  platform::dispatch::Semaphore done;
};

// Agrees to every archiving request and ignores the rest: runPairing begins the transaction
// itself, so nothing here has to move the slip along.
class SlipOwner final : public KXRoutingSlipDelegate {
 public:
  bool routingSlipRequestsArchiving(KXRoutingSlip&) override { return true; }
  void routingSlipEntryDidCompleteTransaction(KXRoutingSlip&, const KXRoutingSlipEntryPtr&) override {}
  void routingSlipEntryDidCompleteRollback(KXRoutingSlip&, const KXRoutingSlipEntryPtr&) override {}
  void routingSlipDidStop(KXRoutingSlip&) override {}
};

class ClassADelegate final : public ZRRemoteObjectClassADelegate {};

// Records each requested link state instead of acting on it, so the order can be checked: true
// alone after a pairing, true then false after a failure.
class Disconnections final : public KXServiceDisconnection {
 public:
  void setServiceDisconnectionWithBool(bool disconnect) override { calls.push_back(disconnect); }
  std::vector<bool> calls;  // on the engine's queue only
};

// A copy taken on the engine's queue, which the test thread can read without racing the engine.
struct Outcome {
  bool paired = false;
  std::vector<Error> errors;
  std::vector<bool> disconnections;
};

// The engine's objects are built, used and released inside queue_->sync, while the test thread
// does its waiting outside it. A test calls pushKey first and runPairing after it, since the
// challenge exchange needs the key on both sides.
class MigrationPairingIntegrationTest : public LinkServiceBusTest {
 protected:
  void SetUp() override {
    LinkServiceBusTest::SetUp();
    // A failed ASSERT in the base SetUp only returns from that function, so without this check the
    // setup would go on without its bus.
    if (HasFatalFailure()) return;
    platform::notify::useInProcess();
    ASSERT_TRUE(wrist_.startPaired({WRIST_SIM_PATH, "--host-name", "wrist", "--name", "Test Watch"}))
        << wrist_.process.readyLine();
    // A new key for each test, so the digest the wrist reports can only come from this test's
    // push.
    key_ = platform::crypto::randomBytes(32).value();
    phone_ = bt::Host::create(bt::BusRadio::create(), "phone");
    ASSERT_TRUE(phone_);
    // The assertion manager comes before the keymaster, which takes it as an argument.
    queue_->sync([&] {
      factory_ = KXFactory::sharedFactoryWithQueue(queue_, phone_);
      unlockManager_ = migration::KXUnlockAssertionManager::initWithQueue(queue_);
      keymaster_ = migration::KXKeymaster::initWithKeyName(kKeyName, false, unlockManager_, nullptr, queue_);
    });
    factory_->discovererManager()->setPowerFragmentSource([](const std::string&) { return std::make_shared<int>(0); });
    // The key has to be in the keychain before pushKey builds the pusher: the pusher is given only
    // the keymaster, not the bytes.
    ASSERT_TRUE(migration::KXKeychain::storeKeyWithData(key_, kKeyName));
  }

  void TearDown() override {
    // Released on the queue they work on, users before what they use: the transaction and slip
    // first, the pusher before its link, the keymaster before its assertion manager, the factory
    // last.
    queue_->sync([&] {
      transaction_.reset();
      slip_.reset();
      pusher_.reset();
      syncManager_.reset();
      // Null when the test ended before pushKey made the link.
      if (classA_) classA_->invalidate();
      classA_.reset();
      keymaster_.reset();
      unlockManager_.reset();
      factory_.reset();
    });
    // The shared factory outlives the fixture's own pointer, and it was made with this test's
    // queue and radio host; the next test brings its own of both.
    KXFactory::resetSharedFactoryForTesting();
    stopAll({&wrist_});
    phone_.reset();
    platform::notify::setCenter(nullptr);
    LinkServiceBusTest::TearDown();
  }

  // The key pusher sends the key over the class-A link once the link has the wrist
  // device connected; true once the wrist device holds it.
  bool pushKey() {
    namespace reg = platform::registry;
    // Written before the sync status manager is created below, so the account is already in the
    // circle when that manager starts.
    platform::keychain::CircleState circle;
    circle.primaryAccountPersonID = "person-1";
    circle.circleStatus = platform::keychain::kCircleInCircle;
    if (!platform::keychain::writeCircleState(circle).ok()) return false;
    // One diff marks the wrist as paired and active, and the two entries added next give it its
    // Bluetooth identifier and the migration key capability.
    auto properties = reg::ZRMutableDevice::diffsToPair(true, platform::Date::now());
    properties.merge(reg::ZRMutableDevice::diffsToActivate(true, platform::Date::now()));
    properties[reg::ZRDevicePropertyBluetoothIdentifier] = reg::ZRDevicePropertyDiffType::set(platform::Value(wrist_.bluetoothID));
    properties[reg::ZRDevicePropertyCapabilities] = reg::ZRDevicePropertyDiffType::set(
        platform::Value(platform::Array{platform::Value(*Uuid::parse(migration::kKXMigrationKeyCapability))}));
    // The device enters the collection before the pusher is built on it, and the link is told it
    // is not disconnected before the loop below asks for its state.
    queue_->sync([&] {
      collection_->applyDiff(reg::ZRDeviceCollectionDiff::initWithDeviceCollectionDiffDeviceDiffs(
          {{wrist_.pairingID, reg::ZRDeviceDiffType::set(std::move(properties))}}));
      classA_ = ZRRemoteObjectClassA::create(classADelegate_, queue_);
      classA_->setDisconnected(false);
      syncManager_ = ZRKeychainSyncStatusManager::initWithQueue(queue_);
    });
    bool connected = false;
    // Up to 200 checks 0.05 seconds apart, about ten seconds. The pause is a wait on a semaphore
    // nobody signals, and it is taken outside the queue so that the link's own work can run there.
    for (int attempt = 0; attempt < 200 && !connected; ++attempt) {
      queue_->sync([&] { connected = std::make_shared<migration::ZRClassAKeyChannel>(classA_)->defaultPairedDeviceIsConnected(); });
      if (!connected) (void)platform::dispatch::Semaphore().wait(0.05);
    }
    if (!connected) return false;
    queue_->sync([&] {
      pusher_ = migration::KXMigrationKeyPusher::initWithDeviceCollection(collection_, keymaster_, syncManager_, queue_);
      pusher_->setKeyChannel(std::make_shared<migration::ZRClassAKeyChannel>(classA_));
    });
    // wristStatusWith returns its last status even when the field never came, so the result has to
    // be searched again.
    return wristStatusWith("key=" + keyDigest()).find("key=" + keyDigest()) != std::string::npos;
  }

  // Runs the pairing step alone and returns what it left in its slip entry. Call it once per test:
  // the recorded disconnections and the completion semaphore are not reset between runs.
  Outcome runPairing() {
    auto services = std::make_shared<KXStaticServiceRegistry>();
    services->addService(factory_, kKXServiceBluetoothFactory);
    services->addService(keymaster_, kKXServiceMigrationKeymaster);
    services->addService<KXServiceDisconnection>(disconnections_, kKXServiceSetServiceDisconnection);
    KXRoutingSlipEntry::Operands operands{
        {kKXOperandIAmACompanionDevice, std::make_shared<KXSagaOperandNumber>(platform::Value(true))},
        {kKXOperandDiscoverableSindralID, std::make_shared<KXSagaOperandUUID>(wrist_.bluetoothID)}};
    KXTransactionClassTable table{{KXSagaTransactionPairing::kClassName, true, nullptr}};
    Outcome outcome;
    // The slip and transaction are members because the step goes on after this block returns;
    // locals would be destroyed under it.
    queue_->sync([&] {
      slip_ = KXRoutingSlip::create(
          {std::make_shared<KXRoutingSlipEntry>("pairWatch", KXSagaTransactionPairing::kClassName, operands)}, table);
      slip_->setQueue(queue_);
      slip_->setDelegate(owner_);
      transaction_ = std::make_shared<KXSagaTransactionPairing>(kTimeouts, [] { return std::optional<std::string>("Test Phone"); });
      transaction_->setDelegate(completion_);
      transaction_->beginTransaction((*slip_)["pairWatch"], services);
    });
    // Waiting inside the queue would block the step itself. The four limits in kTimeouts add up to
    // 52 seconds, so a step that used them all one after another would still end within these 60.
    // EXPECT is used because gtest's ASSERT cannot stand in a function that returns a value.
    EXPECT_TRUE(completion_->done.wait(60.0)) << "the step never completed";
    queue_->sync([&] {
      auto step = (*slip_)["pairWatch"];
      // The final state alone is not enough: the entry must also name this wrist as the newly
      // paired device.
      outcome.paired = transaction_->state() == KXSagaTransactionPairing::kPaired &&
                       step->uuidOperand(kKXOperandNewlyPairedSindralID) == wrist_.bluetoothID;
      outcome.errors = step->errors();
      outcome.disconnections = disconnections_->calls;
    });
    return outcome;
  }

  // The wrist's migration status once it holds `field` (its process hears the end of a
  // pairing a little after this one does).
  std::string wristStatusWith(const std::string& field) {
    std::string status;
    // At most 100 tries 0.05 seconds apart, about five seconds plus the time of the commands.
    for (int attempt = 0; attempt < 100; ++attempt) {
      status = wrist_.command("migration status");
      if (status.find(field) != std::string::npos) break;
      (void)platform::dispatch::Semaphore().wait(0.05);
    }
    return status;
  }

  // The first three bytes of the key's SHA-256 as six hex digits, the form the wrist prints after
  // "key=".
  std::string keyDigest() const {
    auto digest = platform::crypto::sha256(key_);
    return platform::hexString(Data(digest.begin(), digest.begin() + 3));
  }

  Wrist wrist_;
  Data key_;
  std::shared_ptr<bt::Host> phone_;
  std::shared_ptr<platform::dispatch::Queue> queue_ = platform::dispatch::Queue::serial("test.migration");
  std::shared_ptr<KXFactory> factory_;
  std::shared_ptr<migration::KXUnlockAssertionManager> unlockManager_;
  std::shared_ptr<migration::KXKeymaster> keymaster_;
  std::shared_ptr<ClassADelegate> classADelegate_ = std::make_shared<ClassADelegate>();
  std::shared_ptr<ZRRemoteObjectClassA> classA_;
  std::shared_ptr<platform::registry::ZRMutableDeviceCollection> collection_ =
      platform::registry::ZRMutableDeviceCollection::create();
  std::shared_ptr<ZRKeychainSyncStatusManager> syncManager_;
  std::shared_ptr<migration::KXMigrationKeyPusher> pusher_;
  std::shared_ptr<Disconnections> disconnections_ = std::make_shared<Disconnections>();
  std::shared_ptr<SlipOwner> owner_ = std::make_shared<SlipOwner>();
  std::shared_ptr<Completion> completion_ = std::make_shared<Completion>();
  KXRoutingSlipPtr slip_;
  std::shared_ptr<KXSagaTransactionPairing> transaction_;
};

TEST_F(MigrationPairingIntegrationTest, ThePushedKeyCarriesTheChallengeExchangeToAPairingAndTheWristForgetsTheOtherPhone) {
  // The answer starts with "ok ", three characters, so position 3 means that key=none is the first
  // field.
  ASSERT_EQ(wrist_.command("migration status").find("key=none"), 3u) << "the wrist starts without a key";
  ASSERT_TRUE(pushKey()) << wrist_.command("migration status");
  // Five seconds after the push the pusher forces the keychain's backup.
  for (int attempt = 0; attempt < 200 && platform::keychain::secureBackupCount() == 0; ++attempt) {
    (void)platform::dispatch::Semaphore().wait(0.05);
  }
  // The loop above gives up after about ten seconds, so this fails both when no backup came and
  // when there was more than one.
  EXPECT_EQ(platform::keychain::secureBackupCount(), 1);

  auto outcome = runPairing();
  EXPECT_TRUE(outcome.paired);
  // gtest evaluates the streamed message only on failure, so front() is not called on an empty
  // list.
  EXPECT_TRUE(outcome.errors.empty()) << outcome.errors.front().localizedDescription();
  EXPECT_EQ(outcome.disconnections, std::vector<bool>{true});
  EXPECT_TRUE(phone_->isBondedWith(wrist_.bluetoothID));
  const auto status = wristStatusWith("former-phone=forgotten");
  // One search for the whole run of fields, so their order and spacing in the wrist's status
  // matter too.
  EXPECT_NE(status.find("challenge=verified phone-name=Test Phone former-phone=forgotten new-phone=" +
                        phone_->identifier().string()),
            std::string::npos)
      << status;
}

// One row of the table below: what the wrist is told to do and how the step must end. The code is
// not looked at when pairs is true.
struct Misbehaviour {
  const char* command;
  std::int64_t code;  // of the step's domain; -1: the Bluetooth engine's own error
  bool pairs;
};

class MisbehavingWristProcess : public MigrationPairingIntegrationTest,
                                public ::testing::WithParamInterface<Misbehaviour> {};

// Each row runs with its own SetUp, so it gets a new wrist process and an earlier row's command
// cannot linger.
TEST_P(MisbehavingWristProcess, TheStepEndsAsTheWristDeviceMakesItAndNeverLeavesTheLinksDown) {
  const auto& c = GetParam();
  ASSERT_TRUE(pushKey()) << wrist_.command("migration status");
  ASSERT_EQ(wrist_.command(c.command).rfind("ok", 0), 0u) << c.command;
  // The wrist answers before the air has taken its stop; a scan started in between would
  // still find it, and the step would end reading characteristics that never come.
  if (std::string(c.command) == "migration vanish") {
    ASSERT_NE(wristStatusWith("on-air=no").find("on-air=no"), std::string::npos) << "the wrist stays on the air";
  }
  auto outcome = runPairing();
  EXPECT_EQ(outcome.paired, c.pairs) << c.command;
  // A row that pairs is finished here; everything below describes a failed step.
  if (c.pairs) {
    EXPECT_TRUE(outcome.errors.empty());
    return;
  }
  // Must be an ASSERT, since front() is read right after it.
  ASSERT_EQ(outcome.errors.size(), 1u) << c.command;
  if (c.code >= 0) {
    EXPECT_TRUE(outcome.errors.front().is(kKXSagaTransactionPairingErrorDomain, c.code))
        << c.command << ": " << outcome.errors.front().localizedDescription();
  } else {
    // The engine's error is passed on under its own domain, so only the domain is compared and not
    // a code.
    EXPECT_NE(outcome.errors.front().domain(), kKXSagaTransactionPairingErrorDomain) << c.command;
  }
  EXPECT_EQ(outcome.disconnections, (std::vector<bool>{true, false})) << "a failed pairing reconnects the links";
  EXPECT_FALSE(phone_->isBondedWith(wrist_.bluetoothID));
  // The wrist must still hold its pairing with the former phone, as only a completed migration
  // makes it forget that one.
  EXPECT_NE(wrist_.command("migration status").find("former-phone=paired"), std::string::npos);
}

// The clock offsets are in seconds: 300 is one five-minute window and still pairs, while -900 is
// three windows back, so the sealed records no longer open and the step reports that it could not
// decrypt.
INSTANTIATE_TEST_SUITE_P(
    Commands, MisbehavingWristProcess,
    ::testing::Values(Misbehaviour{"migration refuse 3 fatal", kKXPairingErrorWatchFatalError, false},
                      Misbehaviour{"migration refuse 2", kKXPairingErrorWatchError, false},
                      Misbehaviour{"migration fail read", kKXPairingErrorCouldNotDecrypt, false},
                      Misbehaviour{"migration fail challenge", -1, false},
                      Misbehaviour{"migration fail pairing", -1, false},
                      Misbehaviour{"migration vanish", kKXPairingErrorTimeout, false},
                      // The sealed records hold within one five-minute window either side.
                      Misbehaviour{"migration clock-offset 300", 0, true},
                      Misbehaviour{"migration clock-offset -900", kKXPairingErrorCouldNotDecrypt, false}));

}  // namespace
}  // namespace quellind::testing
