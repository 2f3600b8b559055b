// The device records and their manager: how each new list of the messaging service moves
// records between new, removed, connected and no longer connected, which record is the
// active one, who hears of reachability, and what a record reads from the registry.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>

#include "daemons/app-install/Companion/Daemon/BXLCompanionSyncConnectionManager.h"
#include "daemons/app-install/Companion/Daemon/BXLDeviceManager.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/notify/Notify.h"
#include "platform/registry/RegistryNames.h"

namespace braxil::device_manager {
namespace {

namespace messaging = platform::messaging;
namespace registry = platform::registry;
using platform::Dictionary;
using platform::Value;

// One device of a list: its identifier on the messaging service and its flags.
struct Listed {
  // The only field without a default, so a bare Listed{"a"} stands for a connected, active,
  // locally paired device.
  std::string id;
  // The cases set these flags by position, so the order of the fields counts: {"a", true, false}
  // is connected but not active, and {"a", false} is away but still active. A field put in between
  // would change the meaning of every such case without a compile error.
  bool connected = true;
  bool active = true;
  bool paired = true;
};
using List = std::vector<Listed>;

// Joins the identifiers with commas in the order of the list, so an expectation such as "a,b" also
// checks the order of the devices. An empty list gives an empty text, which shows as "[]" in the
// reports.
std::string names(const BXLDeviceList& devices) {
  std::string text;
  for (const auto& device : devices) text += (text.empty() ? "" : ",") + device->rvxDeviceIdentifier();
  return text;
}

// Writes each delegate call down as one line of text. Comparing `lines` with the expected ones
// then checks which calls came, with which devices and in which order, and that no other call
// came.
class Reports : public BXLDeviceManagerDelegate {
 public:
  void newDevicesRemovedDevices(const BXLDeviceList& added, const BXLDeviceList& removed) override {
    lines.push_back("new [" + names(added) + "] removed [" + names(removed) + "]");
  }
  void devicesAreNowConnected(const BXLDeviceList& devices) override { lines.push_back("connected [" + names(devices) + "]"); }
  void devicesAreNoLongerConnected(const BXLDeviceList& devices) override {
    lines.push_back("disconnected [" + names(devices) + "]");
  }
  std::vector<std::string> lines;  // on the manager's queue; read after a look-up
};

// Collects reachability reports that may come on another thread. A look-up on the manager is not
// relied on to wait for them, so the tests wait on the condition variable instead.
class Watcher : public BXLDeviceObserver {
 public:
  void reachabilityChangedForDevice(const std::shared_ptr<BXLDevice>& device) override {
    std::lock_guard lock(mutex_);
    // The state is read when the report arrives and not when the change was made. Two changes in
    // quick succession could both be written down with the second state, so a test has to await
    // one report before it causes the next.
    seen_.push_back(device->isReachable());
    changed_.notify_all();
  }
  // The reports so far, once there are at least `count` (or 30 s passed).
  std::vector<bool> awaitReports(std::size_t count) {
    std::unique_lock lock(mutex_);
    // The condition is checked before the first wait, so reports that came earlier count and the
    // call returns at once. When the time runs out the shorter list is returned all the same, and
    // the caller's comparison fails instead of the test hanging.
    changed_.wait_for(lock, std::chrono::seconds(30), [&] { return seen_.size() >= count; });
    // A copy made under the lock, so a later report cannot change what the test is comparing.
    return seen_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<bool> seen_;
};

// The daemon as a connection sees it: an empty catalogue, a state per device kept here,
// and every app sync message the connection sends written down.
class FakeDaemon : public BXLCompanionSyncConnectionDelegate {
 public:
  // The catalogue's path is built from root_ and not from the parameter, which has been moved from
  // by then. This needs root_ declared before catalogue_, since members are initialised in the
  // order of their declaration.
  explicit FakeDaemon(std::filesystem::path root) : root_(std::move(root)), catalogue_(root_ / "AvailableApps.plist") {}
  std::shared_ptr<BXLKivraState> stateForDevice(const std::shared_ptr<BXLDevice>& device) override {
    // The first request for a device inserts a null entry, which the next line fills; later
    // requests get the same object. The pairing ID is dereferenced unchecked, so the device must
    // have a registry record that carries one, as enroll() makes sure.
    auto& state = states_[device->rvxDeviceIdentifier()];
    if (!state) state = BXLKivraState::create(device->pairingID()->string(), root_ / device->rvxDeviceIdentifier(), nullptr);
    return state;
  }
  BXLAvailableApplicationManager& catalogue() override { return catalogue_; }
  std::shared_ptr<BXLQuilletInstallQueue> quillet() override { return quillet_; }
  std::shared_ptr<BXLPendingRemovals> removals() override { return removals_; }
  std::shared_ptr<BXLReunionRequests> reunions() override { return reunions_; }
  std::shared_ptr<messaging::RVXService> appSync() override { return nullptr; }
  std::shared_ptr<platform::messaging::peer::Endpoint<BXLAppSyncProtocol>> appSyncEndpoint() override { return nullptr; }
  std::shared_ptr<platform::dispatch::Queue> queue() override { return queue_; }
  bool isActiveDevice(const std::shared_ptr<BXLDevice>& device) override { return device->isActivePairedDevice(); }
  bool syncingIsRestricted(const std::shared_ptr<BXLKivraState>&, const std::string&) override { return false; }
  bool startHasEnded() override { return true; }
  // The reply handler is dropped and never called, so to the connection every request stays
  // unanswered.
  void sendAppSync(const Dictionary& message, std::int64_t, const char*, ReplyHandler) override { sent.push_back(message); }
  void respondAppSync(const Dictionary& answer, const messaging::RVXMessageContext&, const std::string&, std::int64_t,
                      const char*) override {
    // Answers go into the same list as the messages, so an empty `sent` shows that the connection
    // neither sent nor answered.
    sent.push_back(answer);
  }
  void showAlertForError(const platform::Error&, const std::string&, const std::string&, bool) override {}
  Dictionary preferencesForApplication(const std::string&, const std::string&) override { return {}; }
  bool takeSentinelResume() override { return false; }
  void refreshCatalogue() override {}
  void installStatusesChanged() override {}
  void connectionReachabilityChanged(const std::shared_ptr<BXLCompanionSyncConnection>&) override {}

  std::vector<Dictionary> sent;

 private:
  std::filesystem::path root_;
  BXLAvailableApplicationManager catalogue_;
  // Has to stay above removals_ and reunions_: their initialisers take this queue, and declared
  // after them it would not exist yet.
  std::shared_ptr<platform::dispatch::Queue> queue_ = platform::dispatch::Queue::serial("fake-daemon");
  std::map<std::string, std::shared_ptr<BXLKivraState>> states_;
  std::shared_ptr<BXLPendingRemovals> removals_ = BXLPendingRemovals::create(queue_, nullptr);
  std::shared_ptr<BXLQuilletInstallQueue> quillet_ = BXLQuilletInstallQueue::create(platform::apps::RHVSystemService::create());
  std::shared_ptr<BXLReunionRequests> reunions_ =
      BXLReunionRequests::create(queue_, [](const std::string&, std::uint64_t) { return std::optional<std::string>(); });
};

// Plays both services a device record comes from: rvx() and deliver() stand for the messaging
// service's lists, enroll() for the registry. The two sides meet in the Bluetooth identifier,
// which the look-up given to the manager uses as its key.
class DeviceManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Comes before fresh(), so that the first manager is already created with notifications in
    // process.
    platform::notify::useInProcess();
    fresh();
  }
  // A manager of its own, with no records yet.
  void fresh() {
    BXLDevice::Sources sources;
    // Finds the registry's record by the Bluetooth identifier, as text. A device that was never
    // enrolled gets a null record, which is how the tests make a device the registry does not
    // know.
    sources.registryDevice = [this](const messaging::RVXDevice& device) -> BXLDevice::RegistryRecord {
      // The manager may ask from its own queue while the test's thread enrolls a device, so both
      // take this lock around records_.
      std::lock_guard lock(mutex_);
      auto it = records_.find(device.nsuuid().value_or(platform::Uuid()).string());
      return it == records_.end() ? nullptr : it->second;
    };
    manager_ = BXLDeviceManager::create(std::move(sources));
    manager_->setDelegate(reports_);
  }

  // The registry's record of a listed device; its Bluetooth identifier is made from `id`.
  void enroll(const std::string& id, registry::ZRDeviceProperties properties = {}) {
    // Written over whatever the caller passed, so the record's pairing ID is the one pairingOf()
    // gives the test for comparison.
    properties[registry::ZRDevicePropertyPairingID] = Value(pairingOf(id));
    std::lock_guard lock(mutex_);
    // Enrolling an id again puts a new record object under the same key. Whoever holds the old one
    // goes on seeing the old properties, so a test calls registryDidChange() to have the manager
    // look again.
    records_[bluetoothOf(id).string()] = std::make_shared<registry::ZRMutableDevice>(std::move(properties));
  }
  platform::Uuid pairingOf(const std::string& id) {
    // The first request for an id inserts a null identifier and replaces it with a random one;
    // from then on the same one is returned. A device enrolled twice therefore keeps its pairing
    // ID.
    auto& uuid = pairings_[id];
    if (uuid.isNull()) uuid = platform::Uuid::random();
    return uuid;
  }
  platform::Uuid bluetoothOf(const std::string& id) {
    // Kept apart from the pairing IDs, so the two identifiers of a device differ and a look-up
    // that takes one for the other finds nothing.
    auto& uuid = bluetooth_[id];
    if (uuid.isNull()) uuid = platform::Uuid::random();
    return uuid;
  }
  std::shared_ptr<messaging::RVXDevice> rvx(const Listed& listed) {
    messaging::RVXDevice::Fields fields;
    fields.uniqueID = listed.id;
    // Set for devices that are not enrolled too: the registry look-up then has a real key to ask
    // for and comes back empty because there is no record.
    fields.nsuuid = bluetoothOf(listed.id);
    fields.name = "Testwrist " + listed.id;
    fields.isConnected = listed.connected;
    fields.isActive = listed.active;
    fields.isLocallyPaired = listed.paired;
    return std::make_shared<messaging::RVXDevice>(fields);
  }
  // Merges the list and waits for the merge (a look-up queues behind it).
  void deliver(const List& list) {
    messaging::RVXDeviceList devices;
    // The order is kept, since of several active devices the last one listed becomes the active
    // one.
    for (const auto& listed : list) devices.push_back(rvx(listed));
    manager_->updatedRVXDevices(devices);
    (void)manager_->allDevices();
  }
  std::string active() {
    auto device = manager_->currentActivePairedDevice();
    return device ? device->rvxDeviceIdentifier() : "none";
  }
  std::string tombstones() {
    // Goes through allDevices(), which still holds the devices that left the list; the look-up
    // also waits for a merge that is under way.
    BXLDeviceList dead;
    for (const auto& device : manager_->allDevices()) {
      if (device->isTombstone()) dead.push_back(device);
    }
    return names(dead);
  }

  platform::testing::TemporaryDeviceRoot root_;
  std::mutex mutex_;
  std::map<std::string, BXLDevice::RegistryRecord> records_;
  std::map<std::string, platform::Uuid> pairings_, bluetooth_;
  std::shared_ptr<Reports> reports_ = std::make_shared<Reports>();
  // Declared last and so released first: the look-up it was given reaches mutex_ and records_
  // through the fixture, and these must still exist as long as the manager may call it.
  std::shared_ptr<BXLDeviceManager> manager_;
};

// Each case merges the earlier lists into a manager of its own, forgets their reports, merges one
// more list, and compares the reports, the active device and the tombstones left behind.
TEST_F(DeviceManagerTest, EachListMovesRecordsBetweenTheReportsAndPicksTheActiveDevice) {
  struct Case {
    const char* name;
    std::vector<List> before;  // lists merged first, their reports not looked at
    List list;
    // The exact calls expected for `list` alone; an empty vector means that the delegate must hear
    // nothing.
    std::vector<std::string> reports;
    std::string active;
    std::string tombstones;
  };
  const Listed a{"a"}, b{"b"};
  // aAway is disconnected but still flagged active. The cases that use it expect "a" to stay the
  // active device, so being connected is not a condition for that.
  const Listed aAway{"a", false}, aInactive{"a", true, false}, bInactive{"b", true, false};
  // Take the last case: before it, a is connected and b is not. The list then has a away, b
  // connected and c for the first time, which gives three reports: new c, connected b,
  // disconnected a. All three are flagged active, so c, the last listed, becomes the active
  // device. In the switch case both devices stay connected, so the active one changes without a
  // report.
  const Case cases[] = {
      {"a first connected, active device is new only", {}, {a}, {"new [a] removed []"}, "a", ""},
      {"reported again disconnected", {{a}}, {aAway}, {"disconnected [a]"}, "a", ""},
      {"back again", {{aAway}}, {a}, {"connected [a]"}, "a", ""},
      {"nothing new", {{a}}, {a}, {}, "a", ""},
      {"an empty list removes every record", {{a, bInactive}}, {}, {"new [] removed [a,b]"}, "none", "a,b"},
      {"a tombstone that comes back connected is new", {{a}, {}}, {a}, {"new [a] removed []"}, "a", ""},
      {"new and removed in one report", {{a}}, {Listed{"b"}}, {"new [b] removed [a]"}, "b", "a"},
      {"active but not locally paired is not the active paired device", {}, {Listed{"a", true, true, false}},
       {"new [a] removed []"}, "none", ""},
      {"a switch makes the newly active device the active one", {{a, bInactive}}, {aInactive, b}, {}, "b", ""},
      {"still listed but no longer active stays active", {{a}}, {aInactive}, {}, "a", ""},
      {"of several active devices the last listed wins", {}, {a, b}, {"new [a,b] removed []"}, "b", ""},
      {"the active device leaving the list leaves none", {{a, bInactive}}, {bInactive}, {"new [] removed [a]"}, "none", "a"},
      {"a device the registry does not know is skipped", {}, {Listed{"stranger"}}, {}, "none", ""},
      {"a device without an identifier is skipped", {}, {Listed{""}}, {}, "none", ""},
      {"several changes of one list, in report order", {{a, Listed{"b", false}}}, {aAway, b, Listed{"c"}},
       {"new [c] removed []", "connected [b]", "disconnected [a]"}, "c", ""},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    // Without a new manager, the records and tombstones of the previous case would decide what
    // counts as new in this one.
    fresh();
    // "stranger" is left out on purpose, for the case of a device the registry does not know.
    for (const char* id : {"a", "b", "c", ""}) enroll(id);
    for (const auto& list : test.before) deliver(list);
    // deliver() has waited for each earlier merge, so no late line of theirs can arrive after
    // this.
    reports_->lines.clear();
    deliver(test.list);
    EXPECT_EQ(reports_->lines, test.reports);
    EXPECT_EQ(active(), test.active);
    EXPECT_EQ(tombstones(), test.tombstones);
  }
}

TEST_F(DeviceManagerTest, ASkippedDeviceGetsItsRecordOnceTheRegistryKnowsIt) {
  // Listed before it is enrolled, so the registry look-up gives nothing and no record is made.
  deliver({Listed{"late"}});
  EXPECT_TRUE(manager_->allDevices().empty());
  enroll("late", {{registry::ZRDevicePropertySystemVersion, Value(std::string("3.1"))}});
  // No list is delivered again. The manager has to make the record from the list it already had,
  // now that the look-up succeeds.
  manager_->registryDidChange();
  (void)manager_->allDevices();
  // One line in all: the merge that skipped the device reported nothing.
  EXPECT_EQ(reports_->lines, (std::vector<std::string>{"new [late] removed []"}));
  EXPECT_EQ(active(), "late");

  // The registry's newer word reaches the record too.
  enroll("late", {{registry::ZRDevicePropertySystemVersion, Value(std::string("3.2"))}});
  // The record exists by now, so this time it must take over the new registry record in place: the
  // version changes from 3.1 to 3.2 and the delegate hears nothing more.
  manager_->registryDidChange();
  (void)manager_->allDevices();
  EXPECT_EQ(manager_->deviceForRVXIdentifier("late")->osVersion(), "3.2");
  EXPECT_EQ(reports_->lines.size(), 1u) << "nothing else changed";
}

// Follows one record through away, back and gone. The awaited lists are compared whole, so a
// report too many shows up as well as a missing one.
TEST_F(DeviceManagerTest, ObserversHearEachChangeOfReachabilityOnce) {
  enroll("a");
  deliver({Listed{"a"}});
  auto device = manager_->deviceForRVXIdentifier("a");
  ASSERT_TRUE(device);
  EXPECT_TRUE(device->isReachable());
  auto watcher = std::make_shared<Watcher>();
  device->addObserver(watcher);
  // If the second registration counted, the first change would be reported twice and the lists
  // compared below would hold an extra false.
  device->addObserver(watcher);  // once is enough

  // Each change is awaited before the next, so that each report reads its own state.
  deliver({Listed{"a", false}});  // unreachable
  EXPECT_EQ(watcher->awaitReports(1), (std::vector<bool>{false}));
  // Only the active flag changes here and the device stays unreachable. There is nothing to await;
  // a wrong report would appear as a second false in the comparison after the next list.
  deliver({Listed{"a", false, false}});  // still unreachable: no report
  deliver({Listed{"a", true, true}});    // reachable again
  EXPECT_EQ(watcher->awaitReports(2), (std::vector<bool>{false, true}));
  deliver({});  // a tombstone: unreachable
  EXPECT_EQ(watcher->awaitReports(3), (std::vector<bool>{false, true, false}));

  // A device of another identifier changes nothing.
  messaging::RVXDevice::Fields other;
  other.uniqueID = "b";
  // Connected and active, so if the record took this update in spite of the other identifier, it
  // would turn reachable and stop being a tombstone.
  other.isConnected = other.isActive = true;
  device->updateRVXDevice(std::make_shared<messaging::RVXDevice>(other));
  EXPECT_TRUE(device->isTombstone());
  EXPECT_FALSE(device->isReachable());

  // Removal goes by the raw pointer, while adding took the shared one.
  device->removeObserver(watcher.get());
  deliver({Listed{"a"}});
  // The pointer held since the start sees the device come back: the manager revives the same
  // record and does not make a second one.
  EXPECT_TRUE(device->isReachable());
  // Asks for the three reports already there, so it returns at once; waiting for a fourth, which
  // must not come, would take the full 30 s.
  EXPECT_EQ(watcher->awaitReports(3).size(), 3u);
}

TEST_F(DeviceManagerTest, LookUpsFindTombstonesByPairingIDAndNothingWithoutOne) {
  enroll("a");
  deliver({Listed{"a"}});
  // Leaves "a" as a tombstone, so the look-ups below have to search more than the devices listed
  // now.
  deliver({});
  auto found = manager_->deviceForPairingID(pairingOf("a"));
  ASSERT_TRUE(found);
  EXPECT_TRUE(found->isTombstone());
  // A separate object that shares only the pairing ID with the enrolled record, so finding the
  // device shows that the match goes by that ID and not by the object.
  registry::ZRMutableDevice same({{registry::ZRDevicePropertyPairingID, Value(pairingOf("a"))}});
  EXPECT_EQ(manager_->deviceForZRDevice(same), found);
  // A registry record without a pairing ID must match no device.
  EXPECT_FALSE(manager_->deviceForZRDevice(registry::ZRMutableDevice()));
  EXPECT_FALSE(manager_->deviceForPairingID(platform::Uuid::random()));
  EXPECT_FALSE(manager_->deviceForRVXIdentifier("b"));
  // The tombstone can still be looked up, but it no longer counts as the active device.
  EXPECT_FALSE(manager_->currentActivePairedDevice());
}

// Each case enrolls a device with the given properties and reads the derived values back from its
// record.
TEST_F(DeviceManagerTest, ARecordReadsItsSizeModelAndAppSyncSupportFromTheRegistry) {
  struct Case {
    registry::ZRDeviceProperties properties;
    std::string watchSize, model;
    bool supportsBraxilSync;
  };
  auto text = [](const char* value) { return Value(std::string(value)); };
  // The model is the model number followed by the region, "MQ12" and "ZP/B" giving "MQ12ZP/B";
  // without a region the number stands alone, and without a number the answer is "N/A". App sync
  // starts between 2.1.9 and 2.2.0. The version is compared by number, since as text "10.0" would
  // sort before "2.2.0", and a record with no version counts as supporting it.
  const Case cases[] = {
      {{{registry::ZRDevicePropertyProductType, text("Wrist1,1")}, {registry::ZRDevicePropertySystemVersion, text("2.2.0")}},
       "38mm", "N/A", true},
      {{{registry::ZRDevicePropertyProductType, text("Wrist1,2")}, {registry::ZRDevicePropertySystemVersion, text("2.1.9")},
        {registry::ZRDevicePropertyModelNumber, text("MQ12")}, {registry::ZRDevicePropertyRegionInfo, text("ZP/B")}},
       "42mm", "MQ12ZP/B", false},
      // A size class newer than the daemon knows.
      {{{registry::ZRDevicePropertyProductType, text("Wrist3,1")}, {registry::ZRDevicePropertyModelNumber, text("MQ12")}},
       "Unhandled", "MQ12", true},
      {{{registry::ZRDevicePropertyProductType, text("Tablet9,9")}, {registry::ZRDevicePropertyModelNumber, text("")},
        {registry::ZRDevicePropertySystemVersion, text("10.0")}},
       "Unknown", "N/A", true},
  };
  int n = 0;
  for (const auto& test : cases) {
    // The manager is shared by all cases here, so each gets its own id, w0, w1 and so on; the
    // device of the case before leaves the list and becomes a tombstone.
    std::string id = "w" + std::to_string(n++);
    SCOPED_TRACE(id);
    enroll(id, test.properties);
    deliver({Listed{id}});
    auto device = manager_->deviceForRVXIdentifier(id);
    ASSERT_TRUE(device);
    EXPECT_EQ(device->watchSize(), test.watchSize);
    EXPECT_EQ(device->model(), test.model);
    EXPECT_EQ(device->supportsBraxilSync(), test.supportsBraxilSync);
    EXPECT_EQ(device->pairingID(), pairingOf(id));
  }
}

// The connection manager as the device manager's delegate: every new device with the app
// sync gets its one connection at once (its reachability is followed from then on), a
// device of an older wrist system gets none, and a device that left the list keeps its
// own; the daemon hears of new devices on its queue.
TEST_F(DeviceManagerTest, TheConnectionManagerKeepsOneConnectionPerAppSyncDeviceForTheRun) {
  auto version = [](const char* text) {
    return registry::ZRDeviceProperties{{registry::ZRDevicePropertySystemVersion, Value(std::string(text))}};
  };
  enroll("new", version("3.1"));
  enroll("old", version("2.1"));
  auto queue = platform::dispatch::Queue::serial("connection-manager-test");
  // Atomic because the callbacks that raise them may run on a queue's thread while the test reads
  // them here.
  std::atomic<int> made{0}, appeared{0};
  auto connections = BXLCompanionSyncConnectionManager::create(
      manager_, nullptr, queue,
      [&](const std::shared_ptr<BXLDevice>& device) {
        ++made;
        return BXLCompanionSyncConnection::create(device, {}, nullptr);
      },
      [&] { ++appeared; });
  // Takes the place of reports_, and has to come before the first list: a device merged earlier
  // would not be announced as new to this delegate.
  manager_->setDelegate(connections);
  // "old" is listed as not active; as the last active device listed wins, it would otherwise take
  // the place of "new" as the active one.
  deliver({Listed{"new"}, Listed{"old", true, false}});
  // The queue is serial, so this empty block runs after the work already put there. deliver() has
  // waited for the merge, so the count is settled when it is read.
  queue->sync([] {});
  // Two devices came in one list, and the daemon is told once.
  EXPECT_EQ(appeared.load(), 1);

  auto device = manager_->deviceForRVXIdentifier("new");
  ASSERT_TRUE(device);
  auto connection = connections->connectionForDevice(device);
  ASSERT_TRUE(connection) << "made when the device came";
  EXPECT_EQ(connection->device(), device);
  EXPECT_TRUE(connection->installQueue()) << "the connection owns the device's install queue";
  EXPECT_EQ(connections->connectionForActivePairedDevice(), connection);
  EXPECT_EQ(connections->connectionForPairingID(pairingOf("new").string()), connection);
  EXPECT_FALSE(connections->connectionForDevice(manager_->deviceForRVXIdentifier("old"))) << "no app sync on 2.1";
  EXPECT_FALSE(connections->connectionForPairingID(platform::Uuid::random().string()));
  EXPECT_FALSE(connections->connectionForSender("device:stranger")) << "a sender without a record";
  // Taken after the look-ups above, so the comparison below covers what happens once the devices
  // have left.
  int madeBefore = made.load();

  deliver({});  // both leave the list: tombstones
  EXPECT_EQ(connections->connectionForDevice(device), connection) << "kept for the run";
  EXPECT_EQ(connections->connectionForPairingID(pairingOf("new").string()), connection);
  EXPECT_EQ(made.load(), madeBefore) << "nothing made again for a known device";
  EXPECT_FALSE(connections->connectionForActivePairedDevice());
}

// A connection works off only its own device's pending state, and only while that device
// is reachable: the state of a wrist that is not the active one never goes out over the
// active wrist's link, and one that is unreachable waits.
TEST_F(DeviceManagerTest, AConnectionWorksOffItsPendingStateOnlyWhileItsOwnDeviceIsReachable) {
  enroll("a");
  enroll("b");
  // Both wrists are connected, but only "a" is active. The second flag alone keeps "b"
  // unreachable.
  deliver({Listed{"a"}, Listed{"b", true, false}});
  auto daemon = std::make_shared<FakeDaemon>(root_.path() / "daemon");
  auto a = BXLCompanionSyncConnection::create(manager_->deviceForRVXIdentifier("a"), daemon, nullptr);
  auto b = BXLCompanionSyncConnection::create(manager_->deviceForRVXIdentifier("b"), daemon, nullptr);
  ASSERT_TRUE(a && b);
  // An app neither catalogue knows, pending install on each: the processing removes it.
  ASSERT_TRUE(a->kivraState()->setStatus("com.example.Gone.a", "com.example.Gone", kBXLInstallStatusInstallPending));
  ASSERT_TRUE(b->kivraState()->setStatus("com.example.Gone.b", "com.example.Gone", kBXLInstallStatusInstallPending));
  // The one message expected in the end. It names a's app only; if b's pending app went out over
  // this link, the comparison would fail.
  const Dictionary removeA{{"T", Value(std::uint64_t{3})}, {"BL", Value(platform::Array{Value(std::string("com.example.Gone.a"))})}};

  b->processPendingState("test");
  EXPECT_TRUE(daemon->sent.empty()) << "b is not the active wrist: not reachable";
  // The connections hold the device records, so a new list changes what they see without their
  // being made again.
  deliver({Listed{"a", false}, Listed{"b", true, false}});
  a->processPendingState("test");
  EXPECT_TRUE(daemon->sent.empty()) << "a is away";
  deliver({Listed{"a"}, Listed{"b", true, false}});
  // The call made while "a" was away must not have used up the pending state: it is still there
  // and goes out now, in exactly one message.
  a->processPendingState("test");
  EXPECT_EQ(daemon->sent, std::vector<Dictionary>{removeA});
}

// The wrist's messages change the records of the connection they reach, by type; a
// malformed report or a type the phone does not act on changes nothing and answers nothing.
TEST_F(DeviceManagerTest, AConnectionTakesEachMessageTypeOnItsOwnRecords) {
  enroll("a");
  deliver({Listed{"a"}});
  const std::string kApp = "com.example.Kettle.wrist";
  auto text = [](const std::string& value) { return Value(value); };
  auto number = [](std::uint64_t value) { return Value(value); };
  struct Case {
    const char* name;
    Dictionary message;
    std::uint64_t status;  // of kApp afterwards; it starts install pending (1)
  };
  // Only two messages change the status: type 4, whose "IA" list holds a dictionary with the app
  // under "B", takes it from 1 to 2, and type 5, whose "BL" list holds the app as a string, takes
  // it to 0. The same types with a missing list or elements of the wrong kind leave it at 1.
  const Case cases[] = {
      {"installed", {{"T", number(4)}, {"IA", Value(platform::Array{Value(Dictionary{{"B", text(kApp)}})})}}, 2},
      {"installed, an element not a dictionary", {{"T", number(4)}, {"IA", Value(platform::Array{text(kApp)})}}, 1},
      {"installed without its list", {{"T", number(4)}}, 1},
      {"deleted, the catalogue lacks it: purged", {{"T", number(5)}, {"BL", Value(platform::Array{text(kApp)})}}, 0},
      {"deleted, a list of numbers", {{"T", number(5)}, {"BL", Value(platform::Array{number(7)})}}, 1},
      {"install request for an app the phone lacks", {{"T", number(15)}, {"BL", Value(platform::Array{text(kApp)})}}, 1},
      {"the phone's own answer type 16", {{"T", number(16)}, {"B", text(kApp)}}, 1},
      {"the phone's own answer type 18", {{"T", number(18)}}, 1},
      {"type 0", {{"T", number(0)}}, 1},
      {"type 22", {{"T", number(22)}, {"BL", Value(platform::Array{text(kApp)})}}, 1},
      {"no type", {{"BL", Value(platform::Array{text(kApp)})}}, 1},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    // A folder per case, named after it, so no state kept on disk by one case can reach the next.
    auto daemon = std::make_shared<FakeDaemon>(root_.path() / test.name);
    auto connection = BXLCompanionSyncConnection::create(manager_->deviceForRVXIdentifier("a"), daemon, nullptr);
    ASSERT_TRUE(connection);
    auto state = connection->kivraState();
    // Starts at 1, which differs from both possible outcomes, 2 and 0, so either change can be
    // seen.
    ASSERT_TRUE(state->setStatus(kApp, "com.example.Kettle", kBXLInstallStatusInstallPending));
    // The empty context carries no response identifier, so the message is taken as a report and
    // not as an answer.
    connection->handleIncomingMessage(test.message, {}, "device:a");
    EXPECT_EQ(state->installStatusForApp(kApp), test.status);
    EXPECT_TRUE(daemon->sent.empty());
  }
}

// An answer is no report: what the wrist sends in reply to a request the connection does
// not wait for changes nothing, whatever its "T" says.
TEST_F(DeviceManagerTest, AnAnswerThatNamesAReportTypeChangesNoRecord) {
  enroll("a");
  deliver({Listed{"a"}});
  const std::string kApp = "com.example.Kettle.wrist";
  auto daemon = std::make_shared<FakeDaemon>(root_.path() / "answer");
  auto connection = BXLCompanionSyncConnection::create(manager_->deviceForRVXIdentifier("a"), daemon, nullptr);
  ASSERT_TRUE(connection);
  auto state = connection->kivraState();
  ASSERT_TRUE(state->setStatus(kApp, "com.example.Kettle", kBXLInstallStatusInstallPending));
  messaging::RVXMessageContext answering;
  // This field is what marks the message as an answer. No request with this identifier was ever
  // made, so nothing is waiting for it.
  answering.incomingResponseIdentifier = "request-nobody-sent";
  // The same report that takes the app to installed in the test above, so only the context can
  // account for its being ignored.
  const Dictionary installed{{"T", Value(std::uint64_t{4})},
                             {"IA", Value(platform::Array{Value(Dictionary{{"B", Value(kApp)}})})}};
  connection->handleIncomingMessage(installed, answering, "device:a");
  EXPECT_EQ(state->installStatusForApp(kApp), kBXLInstallStatusInstallPending);
  connection->handleIncomingMessage(installed, {}, "device:a");
  EXPECT_EQ(state->installStatusForApp(kApp), kBXLInstallStatusInstalled) << "the same report, unasked, is taken";
  EXPECT_TRUE(daemon->sent.empty());
}

}  // namespace
}  // namespace braxil::device_manager
