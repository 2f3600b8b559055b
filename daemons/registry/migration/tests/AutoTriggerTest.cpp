// The migration auto-trigger with the Bluetooth engine on an in-process radio under the
// virtual clock (a wrist device advertising there), the real keymaster and keychain, a
// registry collection, and the daemon's other parts as recorders.
#include "daemons/registry/migration/KXMigrationAutoTrigger.h"

#include <gtest/gtest.h>

#include "daemons/registry/bluetooth/tests/EngineFixture.h"
#include "daemons/registry/migration/KXLockStateWatch.h"
#include "daemons/registry/migration/KXKeychain.h"
#include "platform/base/KeyBag.h"
#include "platform/base/UserDefaults.h"
#include "platform/notify/Notify.h"
#include "platform/registry/RegistryNames.h"

namespace quellind::migration::auto_trigger {
namespace {

using platform::Data;
using platform::Date;
using platform::Error;
using platform::Uuid;
using platform::Value;
using platform::keybag::LockState;
namespace reg = platform::registry;

constexpr const char* kKeyName = "com.orvek.veskregistry.migration";
const Uuid kWatch = *Uuid::parse("6A1B2C3D-4E5F-4071-8293-A4B5C6D7E8F9");
const Uuid kOtherWatch = *Uuid::parse("7B2C3D4E-5F60-4182-93A4-B5C6D7E8F90A");

// Records each request. With `answers` set the response comes inside the send, without error and
// with code 0; otherwise it waits in `pending` until a test calls it, which keeps an answer from
// forcing another attempt.
class Cloud final : public KXMigrationCloud {
 public:
  bool hasAccounts() const override { return accounts; }
  // A set limits who can be asked: a device whose cloud identifier is not in it counts as
  // unreachable.
  std::optional<std::set<std::string>> deviceUniqueIdentifiers() const override { return known; }
  void sendMigrationRequest(const std::set<std::string>& destinations,
                            std::function<void(const std::optional<Error>&, std::int32_t)> response) override {
    requests.push_back(destinations);
    if (answers) {
      response(std::nullopt, 0);
    } else {
      pending.push_back(std::move(response));
    }
  }
  std::vector<std::function<void(const std::optional<Error>&, std::int32_t)>> pending;
  bool accounts = true;
  bool answers = true;
  std::optional<std::set<std::string>> known = std::set<std::string>{"cloud-watch", "cloud-other"};
  std::vector<std::set<std::string>> requests;
};

class AutoTriggerTest : public quellind::testing::EngineTest {
 public:
  // Sets up one wrist device that can be migrated: unlocked phone, stored migration key, a wrist
  // on the air, and a registry entry with that wrist's Bluetooth identifier and the cloud
  // identifier "cloud-watch".
  void SetUp() override {
    EngineTest::SetUp();
    platform::notify::useInProcess();
    ASSERT_TRUE(platform::keybag::setLockState(LockState::Unlocked).ok());
    // Stored under the name the keymaster is given just below; the two must match.
    ASSERT_TRUE(KXKeychain::storeKeyWithData(Data(32, 0x11), kKeyName));
    on([&] {
      unlockManager = KXUnlockAssertionManager::initWithQueue(queue);
      keymaster = KXKeymaster::initWithKeyName(kKeyName, false, unlockManager, nullptr, queue);
    });
    publishOnWrist("Test Watch");
    // The identifier comes from the advertising wrist itself, which is what lets a scan result be
    // matched to this registry entry. The watch was paired an hour ago.
    addWatch(kWatch, wrist->identifier(), "cloud-watch", -3600);
  }
  void TearDown() override {
    // Released on the queue they were made on, users before what they use: the trigger, then the
    // keymaster, then the unlock manager the keymaster was given.
    on([&] {
      trigger.reset();
      keymaster.reset();
      unlockManager.reset();
    });
    EngineTest::TearDown();
    platform::notify::setCenter(nullptr);
  }

  // Registers a paired device and makes it migratable. `pairedAgo` is added to the present, so a
  // pairing in the past needs a negative value: -3600 is an hour ago and -60 a minute ago, the
  // more recent of the two.
  void addWatch(const Uuid& pairingID, const Uuid& bluetoothID, const std::string& cloudID, double pairedAgo) {
    // The cloud identifier itself goes into the secure store, and the device's property holds just
    // the reference to it. The trigger must therefore be given this same store to find the
    // identifier.
    auto reference = secure->storeSecureProperty(Value(cloudID));
    auto properties = reg::ZRMutableDevice::diffsToPair(true, Date::now().addingSeconds(pairedAgo));
    properties[reg::ZRDevicePropertyBluetoothIdentifier] = reg::ZRDevicePropertyDiffType::set(Value(bluetoothID));
    properties[reg::ZRDevicePropertyMigrationRVXCloudIdentifier] = reg::ZRDevicePropertyDiffType::set(reference->value());
    change(pairingID, std::move(properties));
    // Added after the diff is applied, since services() looks each listed identifier up in the
    // collection.
    migratable.push_back(pairingID);
  }
  // Applies the properties as one diff on the queue. It leaves `migratable` alone, so a device
  // registered through this alone is known to the registry but is not offered for migration.
  void change(const Uuid& pairingID, reg::ZRDevicePropertyDiffs properties) {
    on([&] {
      collection->applyDiff(reg::ZRDeviceCollectionDiff::initWithDeviceCollectionDiffDeviceDiffs(
          {{pairingID, reg::ZRDeviceDiffType::set(std::move(properties))}}));
    });
  }
  // The closures read the fixture's fields at each call, so a test can change status, assertion or
  // outcome while the trigger lives. The keymaster is the exception: it is copied when this runs.
  KXAutoTriggerServices services() {
    KXAutoTriggerServices s;
    s.migratableDevices = [this] {
      std::vector<KXAutoTriggerServices::Device> devices;
      // std::as_const picks the const lookup on a collection that is otherwise mutable.
      for (const auto& id : migratable) devices.push_back(std::as_const(*collection)[id]);
      return devices;
    };
    s.migratorIsBusy = [] { return false; };
    s.keymaster = keymaster;
    s.setMigrationConsent = [this](bool consent, const std::optional<Uuid>& id) {
      consents.push_back({consent, id});
    };
    s.statusCode = [this] { return status; };
    s.hasActiveAssertion = [this] { return assertion; };
    // Records the request and chooses its answer under the mutex, then answers after releasing it.
    // Both the step and `done` can lead to another beginMigration, which would deadlock on a mutex
    // still held here.
    s.beginMigration = [this](const Uuid& id, std::function<void(const std::optional<Error>&)> done) {
      std::optional<Error> answer;
      {
        std::lock_guard lock(mutex);
        migrations.push_back(id);
        // Just the first request is kept open. heldRequest stays set even after a test has
        // answered it, so each later request in that test is told that a migration is in progress.
        if (holdFirstRequest && !heldRequest) {
          heldRequest = std::move(done);
          return;
        }
        // Fixed before the step below runs, so a step that changes `outcome` affects the next
        // request and not this one.
        answer = heldRequest ? kMigrationInProgress : outcome;
      }
      // Emptied before it is called: the step may bring in a further request, which must not run
      // it again.
      if (auto step = std::exchange(whileRequestIsOut, nullptr)) step();
      done(answer);
    };
    s.unpair = [this](const Uuid& id) {
      std::lock_guard lock(mutex);
      unpaired.push_back(id);
    };
    s.presentAlert = [this](const std::string& alert) { alerts.push_back(alert); };
    s.requestInitialSyncState = [this](const Uuid&, std::function<void(bool, const std::optional<Error>&)> done) {
      // Answers inside the call with whatever the field says at that moment.
      done(initialSyncDone, std::nullopt);
    };
    return s;
  }
  // Makes a new trigger on the queue and gives it the cloud, which is when accounts appear to it.
  // The six seconds of virtual time are enough for a first attempt to ask, scan and reach
  // beginMigration.
  void start() {
    on([&] {
      trigger = KXMigrationAutoTrigger::initWithDeviceCollection(collection, services(), secure, queue);
      trigger->setCloud(cloud);
    });
    advance(6);
  }
  void lock(LockState state) {
    ASSERT_TRUE(platform::keybag::setLockState(state).ok());
    // Changing the state alone tells nobody; the notification is what makes a watcher read it.
    platform::notify::post(platform::keybag::kLockStatusNotification);
    advance(6);
  }
  void uiLock(bool locked) {
    auto token = platform::notify::registerCheck(kKXHomeScreenLockStateNotification).token;
    // The state is set before the notification is posted, so a listener woken by the post already
    // reads the new value: 1 for locked, 0 for unlocked.
    platform::notify::setState(token, locked ? 1 : 0);
    platform::notify::cancel(token);
    platform::notify::post(kKXHomeScreenLockStateNotification);
    advance(6);
  }
  // One more wrist device on the air, advertising under its own host.
  std::shared_ptr<platform::bluetooth::SJPeripheralManager> advertiseAnother(const std::string& hostName) {
    // A host of its own gives this wrist its own Bluetooth identifier. Callers find it as
    // hosts.back(), so it is read before another wrist is added.
    auto host = platform::bluetooth::Host::create(radio, hostName);
    hosts.push_back(host);
    auto manager = platform::bluetooth::SJPeripheralManager::create(recorder, queue, host);
    // Lets the work queued by the manager's creation finish before a service is added to it.
    run();
    auto service = platform::bluetooth::SJService::create(platform::bluetooth::testing::kServiceUuid, true);
    manager->addService(service);
    manager->startAdvertising(
        {{platform::bluetooth::kSJAdvertisementDataLocalNameKey, Value(hostName)},
         {platform::bluetooth::kSJAdvertisementDataServiceUUIDsKey, Value(platform::Array{Value(platform::bluetooth::testing::kServiceUuid)})}});
    run();
    return manager;
  }
  // A second migratable wrist device on the air, paired after kWatch, and both in view
  // already when the scan starts, as after an earlier scan. Held for the test's length.
  class TwoWristsInView {
   public:
    // The wrist is on the air before addWatch, which needs its host's identifier. The extra
    // discoverer then runs for two seconds, so both wrists have been seen before the trigger
    // begins its own scan.
    explicit TwoWristsInView(AutoTriggerTest& test) : test_(test), another_(test.advertiseAnother("second-wrist")) {
      test.addWatch(kOtherWatch, test.hosts.back()->identifier(), "cloud-other", -60);
      test.on([&] { earlier_ = test.factory->newDiscovererWithDelegate(seen_); });
      test.advance(2);
    }
    // Not copyable, since the destructor stops the advertising and a copy would stop it a second
    // time.
    TwoWristsInView(const TwoWristsInView&) = delete;
    TwoWristsInView& operator=(const TwoWristsInView&) = delete;
    ~TwoWristsInView() {
      another_->stopAdvertising();
      // Dropped on the queue, after the advertising has stopped. A test holds this object as a
      // local, so it goes before TearDown takes the radio down.
      test_.on([&] {
        earlier_.reset();
        another_.reset();
      });
    }

   private:
    AutoTriggerTest& test_;
    std::shared_ptr<platform::bluetooth::SJPeripheralManager> another_;
    std::shared_ptr<quellind::testing::DiscoveryOwner> seen_ = std::make_shared<quellind::testing::DiscoveryOwner>();
    std::shared_ptr<KXDiscoverer> earlier_;
  };
  std::unique_ptr<TwoWristsInView> twoWristsInView() { return std::make_unique<TwoWristsInView>(*this); }
  // Takes the mutex because beginMigration appends under it.
  std::size_t migrationCount() {
    std::lock_guard lock(mutex);
    return migrations.size();
  }
  // Writes the date of the last answer for one cloud identifier, under a key of its own. 36000
  // means answered ten hours ago, a negative number puts the date in the future, and nullopt
  // writes a null value that clears the entry.
  void setStoredDate(const std::string& cloudID, std::optional<double> secondsAgo) {
    ASSERT_TRUE(platform::UserDefaults::shared()
                    .setAppValue(std::string(kKXLastAdvertisingDateKey) + "." + cloudID,
                                 secondsAgo ? Value(Date::now().secondsSinceReferenceDate - *secondsAgo) : Value(),
                                 kKXAutoTriggerPreferencesDomain)
                    .ok());
  }

  std::shared_ptr<KXUnlockAssertionManager> unlockManager;
  std::shared_ptr<KXKeymaster> keymaster;
  std::shared_ptr<reg::ZRMutableDeviceCollection> collection = reg::ZRMutableDeviceCollection::create();
  std::shared_ptr<reg::ZRSecureDevicePropertyStore> secure = std::make_shared<reg::ZRSecureDevicePropertyStore>();
  std::shared_ptr<Cloud> cloud = std::make_shared<Cloud>();
  std::shared_ptr<KXMigrationAutoTrigger> trigger;
  std::vector<Uuid> migratable;
  // With 2 attempts may run; the case called "switching" uses 3, and nothing starts then.
  std::int64_t status = 2;
  bool assertion = false;
  bool initialSyncDone = true;
  // What beginMigration answers when no request is held open; empty means the migration succeeded.
  std::optional<Error> outcome;
  // The registry runs one migration at a time: while the first request is held open, the
  // others are answered as it answers them.
  bool holdFirstRequest = false;
  std::function<void(const std::optional<Error>&)> heldRequest;
  // Runs once, as the next request reaches the registry, after its answer is chosen and
  // before it is given.
  std::function<void()> whileRequestIsOut;
  const Error kMigrationInProgress =
      Error::withDescription("com.orvek.KXPhoneMigrator", 111, "Migration already in progress");
  // Guards `migrations`, `unpaired` and the choice of an answer in beginMigration.
  std::mutex mutex;
  std::vector<Uuid> migrations;
  std::vector<Uuid> unpaired;
  std::vector<std::pair<bool, std::optional<Uuid>>> consents;
  std::vector<std::string> alerts;
  std::vector<std::shared_ptr<platform::bluetooth::Host>> hosts;
  std::shared_ptr<platform::bluetooth::testing::PeripheralRecorder> recorder =
      std::make_shared<platform::bluetooth::testing::PeripheralRecorder>();
};

// Follows one attempt to its end: the cloud request, the scan, the migration of the watch found,
// and the withdrawal of its consent. The scan is over by then, while the transaction is still
// held.
TEST_F(AutoTriggerTest, AppearingAccountsStartAnAttemptThatAsksScansAndMigratesTheWristDeviceFound) {
  start();
  EXPECT_EQ(cloud->requests, (std::vector<std::set<std::string>>{{"cloud-watch"}}));
  ASSERT_EQ(migrationCount(), 1u);
  EXPECT_EQ(migrations[0], kWatch);
  EXPECT_EQ(consents, (std::vector<std::pair<bool, std::optional<Uuid>>>{{false, kWatch}}))
      << "a migration that succeeded withdraws the consent";
  EXPECT_TRUE(trigger->holdsTransaction());
  EXPECT_FALSE(trigger->isScanning());
}

TEST_F(AutoTriggerTest, WithoutAPasscodeUnlockingTheInterfaceStartsAttemptsUnderTheSameThrottle) {
  lock(LockState::NoPasscode);
  // With no answer from the wrist, no further attempt is forced by one, so the counts below come
  // from the interface lock alone.
  cloud->answers = false;
  start();
  ASSERT_EQ(migrationCount(), 1u) << "accounts appearing force the first attempt";
  // Goes past the one-minute throttle, so the next unlock may start an attempt.
  advance(61);
  uiLock(true);
  EXPECT_EQ(migrationCount(), 1u);
  uiLock(false);
  EXPECT_EQ(migrationCount(), 2u);
  // Locking and unlocking take six seconds each, so this unlock comes about twelve seconds after
  // the last attempt and falls inside the minute.
  uiLock(true);
  uiLock(false);
  EXPECT_EQ(migrationCount(), 2u) << "within a minute of the last attempt";
}

// kOtherWatch was paired a minute ago and kWatch an hour ago, so kOtherWatch comes first although
// it was registered second.
TEST_F(AutoTriggerTest, EveryDisplayableMigratableDeviceIsAskedForMostRecentlyPairedFirst) {
  auto inView = twoWristsInView();
  cloud->answers = false;
  start();
  ASSERT_EQ(migrationCount(), 2u);
  EXPECT_EQ(migrations, (std::vector<Uuid>{kOtherWatch, kWatch}));
}

// The request that finds another migration in flight is a plain failure of that device's
// attempt: its consent goes and the alert follows, nothing asks again, and the migration
// that runs still ends as its own.
TEST_F(AutoTriggerTest, ADeviceRefusedBecauseAnotherMigratesFailsAloneAndIsNotAskedAgain) {
  auto inView = twoWristsInView();
  cloud->answers = false;
  // The first request, for kOtherWatch, stays open, so the one for kWatch is refused with the
  // error for a migration in progress.
  holdFirstRequest = true;
  start();
  ASSERT_EQ(migrations, (std::vector<Uuid>{kOtherWatch, kWatch}));
  // At this point just the refused device has lost its consent; the open request has decided
  // nothing yet.
  EXPECT_EQ(consents, (std::vector<std::pair<bool, std::optional<Uuid>>>{{false, kWatch}}));

  // Two minutes is long enough for the delayed failure alert to appear, and for a repeated attempt
  // to show if the refusal had asked for one.
  advance(121);
  EXPECT_EQ(alerts, std::vector<std::string>{kKXMigrationFailedAlert});
  EXPECT_EQ(migrationCount(), 2u) << "the refusal asks for no other attempt";
  EXPECT_TRUE(unpaired.empty());

  // The open migration now succeeds. It withdraws the consent of its own device and adds neither
  // an alert nor a request.
  on([&] { heldRequest(std::nullopt); });
  advance(6);
  EXPECT_EQ(consents, (std::vector<std::pair<bool, std::optional<Uuid>>>{{false, kWatch}, {false, kOtherWatch}}));
  EXPECT_EQ(alerts.size(), 1u);
  EXPECT_EQ(migrationCount(), 2u);
}

TEST_F(AutoTriggerTest, UnlockingAgainWithinAMinuteStartsNothingUnlessForced) {
  start();
  ASSERT_EQ(migrationCount(), 1u);
  // The wrist device's answer forced one more attempt right away; then the throttle holds.
  const auto afterAnswer = migrationCount();
  // Lock and unlock pass within some twelve seconds of the start, inside the minute.
  lock(LockState::Locked);
  lock(LockState::Unlocked);
  EXPECT_EQ(migrationCount(), afterAnswer);
  advance(61);
  lock(LockState::Locked);
  lock(LockState::Unlocked);
  EXPECT_EQ(migrationCount(), afterAnswer + 1);
  // This comes seconds after the attempt above, so an attempt that kept to the throttle would not
  // have run.
  on([&] { trigger->checkIfShouldRetryMigrationWhenRVXDevicesChange(); });
  advance(6);
  EXPECT_EQ(migrationCount(), afterAnswer + 2) << "a forced attempt ignores the throttle";
}

// Each case raises one obstacle, starts a new trigger and expects no migration. The obstacles are
// then lifted so that the next case meets its own alone.
TEST_F(AutoTriggerTest, NothingStartsWhileBusyOrWithoutAccountsAndNothingIsHeldWithoutMigratableDevices) {
  struct Case {
    const char* what;
    std::function<void(AutoTriggerTest&)> arrange;
  };
  const Case cases[] = {
      {"switching", [](AutoTriggerTest& t) { t.status = 3; }},
      {"no accounts", [](AutoTriggerTest& t) { t.cloud->accounts = false; }},
      {"an active-device assertion",
       [](AutoTriggerTest& t) {
         // The assertion is tried with kWatch active. The activation is not undone and still
         // stands in the next case, which applies it again.
         t.assertion = true;
         t.change(kWatch, reg::ZRMutableDevice::diffsToActivate(true, Date::now()));
       }},
      {"the active device still needs its initial sync",
       [](AutoTriggerTest& t) {
         t.initialSyncDone = false;
         t.change(kWatch, reg::ZRMutableDevice::diffsToActivate(true, Date::now()));
       }},
  };
  for (const auto& c : cases) {
    c.arrange(*this);
    start();
    EXPECT_EQ(migrationCount(), 0u) << c.what;
    status = 2;
    cloud->accounts = true;
    assertion = false;
    initialSyncDone = true;
    // A new trigger for each case matters: accounts appearing to it force a first attempt, so a
    // count of zero shows that the obstacle held it back.
    on([&] { trigger.reset(); });
  }
  // With no migratable device left, the trigger takes no transaction, registers for no
  // notifications and asks nobody, although accounts and status would allow it.
  migratable.clear();
  cloud->requests.clear();
  start();
  EXPECT_FALSE(trigger->holdsTransaction());
  EXPECT_FALSE(trigger->registeredForNotifications());
  EXPECT_TRUE(cloud->requests.empty());
}

// Checks the four classes of outcome. Success withdraws the consent; type 1 keeps it and stays
// silent; type 2 withdraws it and alerts later; type 3 alerts at once and unpairs. The code counts
// as well as the domain: in the pairing step domain 9 gives type 1 and 0 gives type 2.
TEST_F(AutoTriggerTest, TheOutcomeDecidesConsentAlertsAndUnpair) {
  struct Case {
    std::optional<Error> error;
    int type;
    bool consentKept;
    std::vector<std::string> alertsAtOnce;
    std::vector<std::string> alertsLater;
    bool unpairs;
  };
  const Case cases[] = {
      {std::nullopt, 0, false, {}, {}, false},
      {Error::withDescription(kKXPairingStepErrorDomain, 9, "Timeout discovering characteristics"), 1, true, {}, {}, false},
      {Error::withDescription(kKXPairingStepErrorDomain, 0, "Timeout"), 2, false, {}, {kKXMigrationFailedAlert}, false},
      {Error::withDescription(kKXPairRVXStepErrorDomain, 2, "no account"), 3, false, {kKXMigrationFailedPermanentlyAlert}, {},
       true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(KXMigrationAutoTrigger::failureTypeWithError(c.error), c.type);
    outcome = c.error;
    consents.clear();
    alerts.clear();
    unpaired.clear();
    migrations.clear();
    cloud->answers = false;  // one attempt only
    start();
    ASSERT_EQ(migrationCount(), 1u) << c.type;
    // setMigrationConsent is called here to withdraw a consent, so an empty record means the
    // consent was left in place.
    EXPECT_EQ(consents.empty(), c.consentKept) << c.type;
    EXPECT_EQ(alerts, c.alertsAtOnce) << c.type;
    advance(121);
    // The full list is compared after two minutes, so an immediate alert that was shown a second
    // time would be caught too.
    auto all = c.alertsAtOnce;
    all.insert(all.end(), c.alertsLater.begin(), c.alertsLater.end());
    EXPECT_EQ(alerts, all) << c.type;
    EXPECT_EQ(unpaired.size(), c.unpairs ? 1u : 0u) << c.type;
    // The next case needs a new trigger, whose first sight of the accounts forces its attempt.
    on([&] { trigger.reset(); });
  }
}

// The registry refuses a request made before the user's consent arrived; the consent that
// arrives meanwhile is kept and forces an attempt of its own, which migrates the device.
TEST_F(AutoTriggerTest, AConsentGivenWhileARequestIsOutOutlivesThatRequestsRefusal) {
  outcome = Error::withDescription("com.orvek.VeskRegistry", 1100, "Migration consent not given");
  // Runs while the first request waits for a refusal already chosen. The outcome is set to success
  // before the consent is applied, because the consent may start the second attempt straight away.
  whileRequestIsOut = [&] {
    reg::ZRDevicePropertyDiffs properties;
    properties[reg::ZRDevicePropertyMigrationConsent] = reg::ZRDevicePropertyDiffType::set(Value(true));
    properties[reg::ZRDevicePropertyMigrationConsentDate] = reg::ZRDevicePropertyDiffType::set(Value(Date::now()));
    outcome = std::nullopt;
    change(kWatch, properties);
  };
  start();
  advance(6);
  EXPECT_EQ(migrationCount(), 2u) << "the consent forces an attempt of its own";
  // Two requests but one withdrawal: the refused request left the newer consent alone.
  EXPECT_EQ(consents, (std::vector<std::pair<bool, std::optional<Uuid>>>{{false, kWatch}}))
      << "only the attempt that migrated withdraws the consent it used";
  // Passes the time at which a failure of type 2 would have raised its alert.
  advance(121);
  EXPECT_TRUE(alerts.empty()) << "nothing failed";
}

// A consent given while the trigger is held back (another watch, paired and active here,
// under a switch assertion or short of its initial sync) waits for the hold to end: nothing
// scans or migrates meanwhile, and the update that finds the hold gone moves the watch at
// once, without a later unlock or retry.
TEST_F(AutoTriggerTest, AConsentGivenWhileHeldBackMovesTheWatchAsSoonAsTheHoldEnds) {
  struct Case {
    const char* what;
    std::function<void()> hold;
    std::function<void()> release;
  };
  // Registered through change() and not addWatch, so it is not migratable itself; it is there as
  // the active device that the hold concerns.
  const Uuid kPairedHere = *Uuid::parse("8C3D4E5F-6071-4293-A4B5-C6D7E8F90A1B");
  const Case cases[] = {
      {"an active-device assertion", [this] { assertion = true; },
       [this] {
         // Cleared before the trigger is told, since the trigger asks for the assertion again when
         // the notice comes.
         assertion = false;
         on([&] { trigger->activeDeviceAssertionManagerChangedState(); });
       }},
      {"the initial sync of the watch paired here", [this] { initialSyncDone = false; },
       [this, &kPairedHere] {
         // The same order as above: the answer changes first, then the notice makes the trigger
         // ask for it.
         initialSyncDone = true;
         on([&] { trigger->initialSyncDidCompleteForPairingIdentifier(kPairedHere); });
       }},
  };
  // Pairing and activation are merged into one diff, so the collection goes straight to a watch
  // that is both paired and active, with no state in between.
  auto pairedHere = reg::ZRMutableDevice::diffsToPair(true, Date::now().addingSeconds(-600));
  for (auto& [key, value] : reg::ZRMutableDevice::diffsToActivate(true, Date::now())) pairedHere[key] = value;
  change(kPairedHere, pairedHere);
  // An answer would force an attempt of its own and hide whether the end of the hold caused the
  // migration.
  cloud->answers = false;
  for (const auto& c : cases) {
    migrations.clear();
    cloud->requests.clear();
    c.hold();
    start();
    reg::ZRDevicePropertyDiffs consent;
    consent[reg::ZRDevicePropertyMigrationConsent] = reg::ZRDevicePropertyDiffType::set(Value(true));
    consent[reg::ZRDevicePropertyMigrationConsentDate] = reg::ZRDevicePropertyDiffType::set(Value(Date::now()));
    change(kWatch, consent);
    advance(6);
    EXPECT_EQ(migrationCount(), 0u) << c.what << ": moved while held back";
    EXPECT_FALSE(trigger->isScanning()) << c.what;
    // Requests made before the release are counted apart, so the check below asks for exactly one
    // more after it.
    const auto requestsHeld = cloud->requests.size();
    c.release();
    advance(6);
    EXPECT_EQ(migrations, std::vector<Uuid>{kWatch}) << c.what << ": the consent was spent while held back";
    ASSERT_EQ(cloud->requests.size(), requestsHeld + 1) << c.what << ": the wrist was not asked to advertise";
    EXPECT_EQ(cloud->requests.back(), std::set<std::string>{"cloud-watch"}) << c.what;
    on([&] { trigger.reset(); });
    // Clears any stored answer date, so the second case does not begin with kWatch locked out for
    // the day.
    ASSERT_TRUE(platform::UserDefaults::shared()
                    .setAppValue(std::string(kKXLastAdvertisingDateKey) + ".cloud-watch", Value(),
                                 kKXAutoTriggerPreferencesDomain)
                    .ok());
  }
}

TEST_F(AutoTriggerTest, ConsentHoldsForADayIncludingBothEnds) {
  start();
  struct Case {
    const char* what;
    std::optional<bool> consent;
    std::optional<double> age;  // none: no date
    bool valid;
  };
  // The day is 86400 seconds and includes both ends: an age of 0 and one of 86400 hold, 86401 does
  // not. A date ten seconds ahead is refused, and so is a consent without a date.
  const Case cases[] = {{"now", true, 0, true},         {"a day old", true, 86400, true},
                        {"older", true, 86401, false},  {"in the future", true, -10, false},
                        {"no date", true, std::nullopt, false}, {"refused", false, 0, false}};
  for (const auto& c : cases) {
    reg::ZRDevicePropertyDiffs properties;
    properties[reg::ZRDevicePropertyMigrationConsent] = reg::ZRDevicePropertyDiffType::set(Value(*c.consent));
    // A case without an age removes the date; otherwise the one left by the case before it would
    // still count.
    properties[reg::ZRDevicePropertyMigrationConsentDate] =
        c.age ? reg::ZRDevicePropertyDiffType::set(Value(Date::now().addingSeconds(-*c.age)))
              : reg::ZRDevicePropertyDiffType::remove();
    // kOtherWatch is not in `migratable` here, so giving it consent offers no further device for
    // migration while the cases run.
    change(kOtherWatch, properties);
    bool valid = false;
    on([&] { valid = trigger->hasMigrationConsent(kOtherWatch); });
    EXPECT_EQ(valid, c.valid) << c.what;
  }
}

// The first attempt was answered, so kWatch is locked out for a day. A further request seconds
// later is possible just because the new consent cleared that date.
TEST_F(AutoTriggerTest, GivenConsentForcesAnAttemptAndClearsTheAdvertisingLockouts) {
  start();
  const auto before = migrationCount();
  const auto requestsBefore = cloud->requests.size();
  reg::ZRDevicePropertyDiffs properties;
  properties[reg::ZRDevicePropertyMigrationConsent] = reg::ZRDevicePropertyDiffType::set(Value(true));
  properties[reg::ZRDevicePropertyMigrationConsentDate] = reg::ZRDevicePropertyDiffType::set(Value(Date::now()));
  change(kWatch, properties);
  advance(6);
  // Compared with greater-than because the answer to the new request can force an attempt beyond
  // the one the consent asked for.
  EXPECT_GT(migrationCount(), before);
  EXPECT_GT(cloud->requests.size(), requestsBefore) << "the lockout of the device answered a minute ago was cleared";
}

TEST_F(AutoTriggerTest, EachWristDeviceIsAskedAtMostOnceADayAndTheTimerWakesForTheNext) {
  // The random Bluetooth identifier belongs to no wrist on the air, so this device matters for the
  // cloud request and is not found by the scan.
  addWatch(kOtherWatch, Uuid::random(), "cloud-other", -7200);
  // Answered 10 hours ago, and never asked: only the second is asked, and one is due now.
  setStoredDate("cloud-watch", 36000);
  cloud->answers = false;
  start();
  ASSERT_EQ(cloud->requests.size(), 1u);
  EXPECT_EQ(cloud->requests[0], std::set<std::string>{"cloud-other"});
  // An interval of 0 means a request is due now, and no timer is armed for that.
  EXPECT_EQ(trigger->nextMessageSendInterval(), 0);
  EXPECT_FALSE(trigger->advertisingRequestTimer());
  on([&] { trigger.reset(); });

  // Both locked out: nobody is asked and the timer is armed for the earlier end.
  setStoredDate("cloud-other", 80000);
  cloud->requests.clear();
  start();
  EXPECT_TRUE(cloud->requests.empty());
  ASSERT_TRUE(trigger->advertisingRequestTimer());
  EXPECT_NEAR(trigger->advertisingRequestTimer()->interval(), 86400 - 80000, 10);
  on([&] { trigger.reset(); });

  // A stored time in the future counts as expired; unreachable devices count for nothing.
  setStoredDate("cloud-watch", -600);
  // Leaves out "cloud-other", whose remaining lockout must then play no part.
  cloud->known = std::set<std::string>{"cloud-watch"};
  start();
  ASSERT_FALSE(cloud->requests.empty());
  EXPECT_EQ(cloud->requests.back(), std::set<std::string>{"cloud-watch"});
  on([&] { trigger.reset(); });

  cloud->known = std::set<std::string>{};
  cloud->requests.clear();
  start();
  EXPECT_TRUE(cloud->requests.empty());
  // With no device to ask there is no next time either: the interval is -1, as opposed to the 0 of
  // a request that is due.
  EXPECT_EQ(trigger->nextMessageSendInterval(), -1);
  EXPECT_FALSE(trigger->advertisingRequestTimer());
}

TEST_F(AutoTriggerTest, AnAnswerRecordsTheDateWhateverItsCodeAndForcesAnotherAttempt) {
  cloud->answers = false;
  start();
  ASSERT_EQ(migrationCount(), 1u);
  // The request went out and is unanswered, so the checks that follow see the state between send
  // and answer.
  ASSERT_EQ(cloud->pending.size(), 1u);
  const auto key = std::string(kKXLastAdvertisingDateKey) + ".cloud-watch";
  EXPECT_TRUE(platform::UserDefaults::shared().copyAppValue(key, kKXAutoTriggerPreferencesDomain).isNull())
      << "nothing is stored before an answer";
  // The wrist device answers later, with an error code of its own.
  on([&] { cloud->pending.front()(std::nullopt, 5); });
  advance(6);
  auto stored = platform::UserDefaults::shared().copyAppValue(key, kKXAutoTriggerPreferencesDomain);
  ASSERT_TRUE(stored.isNumber());
  // The margin covers the virtual seconds that pass between the answer and this check.
  EXPECT_NEAR(*stored.asDouble(), Date::now().secondsSinceReferenceDate, 30);
  EXPECT_EQ(migrationCount(), 2u) << "the answer forced another attempt";
  EXPECT_EQ(cloud->requests.size(), 1u) << "that attempt finds the device locked out";
  // A failed send stores nothing.
  on([&] { trigger.reset(); });
  // Removes the date stored in the first half; otherwise the device would be locked out and no
  // second request would go out.
  ASSERT_TRUE(platform::UserDefaults::shared().setAppValue(key, Value(), kKXAutoTriggerPreferencesDomain).ok());
  cloud->pending.clear();
  start();
  ASSERT_EQ(cloud->pending.size(), 1u);
  // Here the error is set, which means the message did not arrive. No date is stored, so the
  // device is not locked out for a day by a request it did not get.
  on([&] { cloud->pending.front()(Error::withDescription("test.cloud", 1, "not delivered"), 0); });
  advance(6);
  EXPECT_TRUE(platform::UserDefaults::shared().copyAppValue(key, kKXAutoTriggerPreferencesDomain).isNull());
}

}  // namespace
}  // namespace quellind::migration::auto_trigger
