// Real processes on a private bus for the backups of paired devices: the messaging link
// service, two simulated wrist devices, the registry daemon (whose unpair asks for a
// backup first) and vorlind, which the bus starts for the first backup request. The test
// reaches vorlind through the backup client, as the companion app does.
#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>
#include <set>

#include "platform/backup/ZBManager.h"
#include "platform/base/Files.h"
#include "platform/base/UserDefaults.h"
#include "platform/dispatch/Semaphore.h"
#include "platform/notify/MemoryPressure.h"
#include "platform/registry-client/ZRPairedDeviceRegistry.h"
#include "platform/registry-client/ZRRegistryServiceProtocol.h"
#include "tests/integration/IntegrationHelpers.h"
#include "tests/integration/PairedStateHelpers.h"

namespace backup_test {
namespace {

namespace fs = std::filesystem;
namespace bk = platform::backup;
namespace reg = platform::registry;
using platform::Uuid;
using platform::Value;
using quellind::testing::eventually;
using quellind::testing::Wrist;

// Seconds allowed for one answer, process start or polled condition. It is a limit, not a delay: a
// wait ends as soon as its condition holds.
constexpr double kWait = 60.0;
// Stands in for the watch-face picture. Its 11 bytes also serve as a lower bound, since a backup
// containing the picture must be larger than that.
const platform::Data kPicture = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 7, 7, 7};

// Drives the backup service from the outside: helpers prepare pairing stores on disk, turn the
// client's asynchronous calls into blocking ones, and read the daemons' logs. The tests own the
// wrists and the registry client, while vorlind belongs to the bus and is found by its process.
class BackupIntegrationTest : public quellind::testing::LinkServiceBusTest {
 protected:
  // The log variable is set before the base class starts its processes, because a process takes
  // its environment at its start and the tests later read those log files.
  void SetUp() override {
    setenv("LOG_FILE", "1", 1);
    LinkServiceBusTest::SetUp();
    // A fatal assertion in the base class ends only its own SetUp, so it is checked here before
    // the registry client is made on a bus that may not be up.
    if (HasFatalFailure()) return;
    registry_ = reg::ZRPairedDeviceRegistry::create();
  }
  // The second wrist is the target of restores; it is paired but not active.
  void pairSecondByRecord() {
    // Starts the simulated wrist without a radio and enters it in the registry by writing its
    // record, which skips the whole pairing exchange. The record carries the IDs the started
    // process reported, so the start must come first.
    ASSERT_TRUE(second_.startPaired({WRIST_SIM_PATH, "--no-radio", "--host-name", "Tavish", "--name", "Tavish"}, kWait))
        << second_.process.readyLine();
    auto applied = quellind::testing::applyDiff(
        *registry_, quellind::testing::pairedRecord(second_.pairingID, second_.bluetoothID, "Tavish", false, true));
    ASSERT_TRUE(applied.ok()) << applied.error().description();
  }
  // The first wrist paired by its record and made active, for the tests that back it up
  // directly.
  void pairFirstByRecord() {
    ASSERT_TRUE(first_.startPaired({WRIST_SIM_PATH, "--no-radio", "--host-name", "Orlem", "--name", "Orlem"}, kWait))
        << first_.process.readyLine();
    // Fatal assertions return from the helper alone; this wrapper passes the failure on so that
    // the rest does not run with a missing second device.
    ASSERT_NO_FATAL_FAILURE(pairSecondByRecord());
    auto applied = quellind::testing::applyDiff(
        *registry_, quellind::testing::pairedRecord(first_.pairingID, first_.bluetoothID, "Orlem", true, true));
    ASSERT_TRUE(applied.ok()) << applied.error().description();
    // The messaging service learns of the record a moment after the registry applied it; a
    // switch asked for before that is refused, and asked for again.
    std::optional<platform::Error> switched;
    // An empty optional means the switch was accepted. The error is kept outside the lambda so the
    // last refusal can be printed if the wait runs out, the one case in which it is read.
    ASSERT_TRUE(eventually(
        [&] {
          switched = quellind::testing::switchActiveDevice(*registry_, first_.pairingID);
          return !switched;
        },
        kWait))
        << switched->description();
  }
  // Stops vorlind first, since the bus started it and no ChildProcess here owns it. The registry
  // client is dropped before the base class takes down the bus it talks over.
  void TearDown() override {
    // The check for a positive ID matters: kill with 0 or -1 would signal a whole group of
    // processes, the test's own included.
    if (auto pid = vorlind(); pid > 0) ::kill(pid, SIGKILL);
    registry_.reset();
    stopAll({&first_, &second_});
    LinkServiceBusTest::TearDown();
    // The environment belongs to the whole test program, so the variable is removed again for
    // tests that run after this one.
    unsetenv("LOG_FILE");
  }

  static pid_t vorlind() { return platform::testing::findProcessOnThisBus(VORLIND_PATH); }
  // For wrists paired by record, the store is "pairings/<pairing ID>" under the device root. A
  // wrist paired over the radio gets its path from the registry instead.
  static fs::path store(const Wrist& wrist) { return platform::files::deviceRoot() / "pairings" / wrist.pairingID.string(); }
  static fs::path folder(const Wrist& wrist) { return folderIn(store(wrist)); }
  // The part of a pairing store that a backup and a restore carry as a folder; the tests put
  // marker files under its "outbox".
  static fs::path folderIn(const fs::path& store) {
    return store / bk::kZPSPathComponentsToBackupFolderWithinPairingDataStore;
  }
  static void set(const Wrist& wrist, const std::string& domain, const std::string& key, Value value) {
    setIn(wrist.pairingID, store(wrist), domain, key, std::move(value));
  }
  // Takes the ID and the store path separately, because a device paired over the radio has no
  // Wrist object to derive them from.
  static void setIn(const Uuid& pairingID, const fs::path& store, const std::string& domain, const std::string& key,
                    Value value) {
    auto accessor = platform::SyncedDomainAccessor::make(domain, pairingID.string(), store);
    ASSERT_TRUE(accessor);
    ASSERT_TRUE(accessor->setValue(key, std::move(value)));
  }
  // Makes a new accessor and synchronizes it before reading, since the value may just have been
  // written by vorlind in another process.
  static Value get(const Wrist& wrist, const std::string& domain, const std::string& key) {
    auto accessor = platform::SyncedDomainAccessor::make(domain, wrist.pairingID.string(), store(wrist));
    (void)accessor->synchronize();
    return accessor->copyValue(key);
  }
  // Pairs a wrist-sim on the radio through quellind's own pairing (out of band), as the app
  // does, so that its unpair runs every step a pairing leaves; its pairing ID and store.
  std::pair<Uuid, fs::path> pairOnTheRadio(platform::testing::ChildProcess& wrist) {
    // The advertised name is what the pairing call asks for; it differs from the device's own name
    // "Kestrel", which the backup is later expected to carry.
    constexpr const char* kName = "Kestrel-v1";
    constexpr const char* kKeyHex = "00112233445566778899aabbccddeeff";
    EXPECT_TRUE(wrist.start({WRIST_SIM_PATH, "--host-name", "kestrel", "--name", "Kestrel", "--advertise-name", kName}));
    // The wrist is told the key through its control channel before the pairing starts, so both
    // sides hold the same key.
    auto answer = wristsim::sendControlCommand(wrist.readyField("control"), std::string("oob-key ") + kKeyHex);
    EXPECT_TRUE(answer.ok());
    platform::Data key;
    // Turns the hex text into bytes, two digits at a time: at i = 2 the pair "11" gives 17, and
    // the 32 digits give 16 bytes.
    for (std::size_t i = 0; i + 1 < std::string(kKeyHex).size(); i += 2) {
      key.push_back(static_cast<std::uint8_t>(std::stoi(std::string(kKeyHex).substr(i, 2), nullptr, 16)));
    }
    auto paired = registry_->service().call(reg::ZRPublicService::kCompanionOOBPair, std::string(kName), key, reg::ZROptions());
    EXPECT_TRUE(paired.ok()) << (paired.ok() ? "" : paired.error().description());
    quellind::testing::finishAsThePairingClient(*registry_, platform::files::deviceRoot(), [] { return logOf("quellind"); });
    auto collection = registry_->getDeviceCollection();
    auto active = collection.ok() ? collection.value().collection->activeDevice() : nullptr;
    // Fatal assertions cannot be used in a function that returns a value, so the failure is
    // recorded and an empty pair returned. The caller must check for an empty path before it goes
    // on.
    if (!active || !active->pairingID()) {
      ADD_FAILURE() << "no active device after the pairing";
      return {};
    }
    const Value path = active->property(reg::ZRDevicePropertyLocalPairingDataStorePath).valueOrNull();
    return {*active->pairingID(), fs::path(path.stringValue())};
  }
  // Makes the missing parent folders first and replaces a file that is already there.
  static void writeFile(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
  }
  // A file that cannot be opened reads as an empty string, so a missing file shows up as a failed
  // comparison.
  static std::string readText(const fs::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // A log that cannot be read yet counts as empty, which lets the tests poll for a line before the
  // process has written anything.
  static std::string logOf(const std::string& process) {
    auto data = platform::files::readFile(platform::files::deviceRoot() / "var/log" / (process + ".log"));
    return data.ok() ? std::string(data->begin(), data->end()) : std::string();
  }

  // The backup client's calls, waited for.
  std::shared_ptr<bk::ZBManager> client() {
    // Every helper call makes a new client, so no answer can come from state kept by an earlier
    // client object.
    return bk::ZBManager::initWithQueue(platform::dispatch::Queue::serial("backup-integration"));
  }
  // Blocks the test until the completion handler has run and returns both of its arguments. The
  // result is stored before the semaphore is signalled, so the waiting thread reads a finished
  // value.
  std::pair<std::vector<bk::ZBBackup>, std::optional<platform::Error>> list() {
    std::pair<std::vector<bk::ZBBackup>, std::optional<platform::Error>> out;
    platform::dispatch::Semaphore done;
    client()->listBackupsWithCompletionHandler([&](std::vector<bk::ZBBackup> backups, std::optional<platform::Error> error) {
      out = {std::move(backups), std::move(error)};
      done.signal();
    });
    EXPECT_TRUE(done.wait(kWait));
    return out;
  }
  // Waits like the list helper. A success fills the backup and a failure the error, so the tests
  // check the first optional and print the second.
  std::pair<std::optional<bk::ZBBackup>, std::optional<platform::Error>> create(const Uuid& pairingID) {
    std::pair<std::optional<bk::ZBBackup>, std::optional<platform::Error>> out;
    platform::dispatch::Semaphore done;
    client()->createBackupForPairingID(pairingID, [&](auto backup, auto error) {
      out = {std::move(backup), std::move(error)};
      done.signal();
    });
    EXPECT_TRUE(done.wait(kWait));
    return out;
  }
  // Serves the calls that report nothing but an error. The caller's lambda gets a client and the
  // completion handler and starts the call; an empty result means success.
  template <class F>
  std::optional<platform::Error> await(F start) {
    std::optional<platform::Error> out;
    platform::dispatch::Semaphore done;
    start(client(), [&](std::optional<platform::Error> error) {
      out = std::move(error);
      done.signal();
    });
    EXPECT_TRUE(done.wait(kWait));
    return out;
  }

  // Reset in TearDown before the bus goes away.
  std::shared_ptr<reg::ZRPairedDeviceRegistry> registry_;
  // The first wrist is the one backed up and the second the target of restores. TearDown hands
  // both to stopAll, also in a test that never started the first.
  Wrist first_, second_;
};

TEST_F(BackupIntegrationTest, TheUnpairBacksUpTheDeviceWhichIsRestoredOntoASecondWristAndDeleted) {
  platform::testing::ChildProcess radioWrist;
  auto [pairingID, pairingStore] = pairOnTheRadio(radioWrist);
  // The pairing helper returns an empty path when it failed, and the settings below would then be
  // written to the wrong place.
  ASSERT_FALSE(pairingStore.empty());
  ASSERT_NO_FATAL_FAILURE(pairSecondByRecord());
  setIn(pairingID, pairingStore, "com.example.clock", "style", Value("numerals"));
  setIn(pairingID, pairingStore, "com.example.alarms", "snooze", Value(9));
  // A file beside the settings, to show that the backup carries the folder as well as the domain
  // values.
  writeFile(folderIn(pairingStore) / "outbox" / "entry", "the first watch's synced-preferences state");
  ASSERT_TRUE(platform::files::writeAtomically(pairingStore / "ActiveWatchFace@2x.png", kPicture,
                                               platform::files::DataProtection::None));

  auto unpaired = registry_->service().call(reg::ZRPublicService::kUnpair, pairingID, reg::ZROptions());
  ASSERT_TRUE(unpaired.ok()) << unpaired.error().description();
  // The daemon's log is polled for the line about the backup, so the list below is not asked for
  // before the daemon has reported it.
  ASSERT_TRUE(eventually([&] { return logOf("quellind").find("made before the unpair") != std::string::npos; }, kWait))
      << logOf("quellind");

  auto [backups, listError] = list();
  EXPECT_FALSE(listError);
  ASSERT_EQ(backups.size(), 1u);
  const bk::ZBBackup backup = backups[0];
  // The name is the one the device was given, neither its advertised name nor its lower-case host
  // name.
  EXPECT_EQ(backup.name, "Kestrel");
  EXPECT_GT(backup.sizeInBytes, kPicture.size());
  // The picture was stored with an "@2x" suffix and is kept in the backup folder without it.
  EXPECT_TRUE(fs::exists(bk::ZBBackupDirectoryPath() / backup.identifier() / "ActiveWatchFace.png"));

  set(second_, "com.example.clock", "style", Value("plain"));
  // The target was just given the style "plain", so reading "numerals" afterwards proves an
  // overwrite; the alarm value did not exist there at all.
  auto restored = await([&](auto c, auto done) { c->restoreFromBackup(backup, second_.pairingID.string(), done); });
  EXPECT_FALSE(restored) << restored->description();
  EXPECT_EQ(get(second_, "com.example.clock", "style"), Value("numerals"));
  EXPECT_EQ(get(second_, "com.example.alarms", "snooze"), Value(9));
  EXPECT_EQ(readText(folder(second_) / "outbox" / "entry"), "the first watch's synced-preferences state");

  auto deleted = await([&](auto c, auto done) { c->deleteBackupID(backup.uuid, done); });
  EXPECT_FALSE(deleted) << deleted->description();
  EXPECT_TRUE(list().first.empty());
  EXPECT_FALSE(fs::exists(bk::ZBBackupDirectoryPath())) << "the last backup takes the folder with it";
  // The wrist may have ended by itself after the unpair, so it is stopped only if it still runs.
  if (radioWrist.running()) radioWrist.stop();
}

TEST_F(BackupIntegrationTest, TheSettingsOfOnePairedDeviceAreCopiedOntoAnother) {
  ASSERT_NO_FATAL_FAILURE(pairFirstByRecord());
  set(first_, "com.example.clock", "style", Value("numerals"));
  set(first_, "com.example.alarms", "snooze", Value(9));
  writeFile(folder(first_) / "outbox" / "entry", "the first watch's synced-preferences state");
  set(second_, "com.example.clock", "style", Value("plain"));
  // A file that exists only in the target shows whether the folder is replaced or merely added to.
  writeFile(folder(second_) / "outbox" / "stale", "the second watch's old state");

  auto copied = await([&](auto c, auto done) {
    c->restoreFromDevice(first_.pairingID.string(), second_.pairingID.string(), done);
  });
  EXPECT_FALSE(copied) << copied->description();
  EXPECT_EQ(get(second_, "com.example.clock", "style"), Value("numerals"));
  EXPECT_EQ(get(second_, "com.example.alarms", "snooze"), Value(9));
  EXPECT_EQ(readText(folder(second_) / "outbox" / "entry"), "the first watch's synced-preferences state");
  EXPECT_FALSE(fs::exists(folder(second_) / "outbox" / "stale")) << "the target's folder is replaced";
  EXPECT_EQ(get(first_, "com.example.clock", "style"), Value("numerals")) << "the source is left as it was";
  EXPECT_TRUE(list().first.empty()) << "a copy makes no backup";

  // From a device the registry does not pair: its code, and the target as it was.
  set(second_, "com.example.clock", "style", Value("plain"));
  auto unknown = await([&](auto c, auto done) {
    // A freshly made random ID names no paired device, while the target is a valid one, so the
    // error must come from the source.
    c->restoreFromDevice(Uuid::random().string(), second_.pairingID.string(), done);
  });
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->domain(), bk::kZBErrorDomain);
  EXPECT_EQ(unknown->code(), bk::kZBErrorNoSuchDevice);
  // The style was reset to "plain" before the call, so a partly done copy would show here as
  // "numerals".
  EXPECT_EQ(get(second_, "com.example.clock", "style"), Value("plain"));
}

TEST_F(BackupIntegrationTest, AMemoryWarningDropsTheCachedIndexWhichIsReadAgainFromDisk) {
  ASSERT_NO_FATAL_FAILURE(pairFirstByRecord());
  set(first_, "com.example.clock", "style", Value("numerals"));
  auto [kept, keptError] = create(first_.pairingID);
  ASSERT_TRUE(kept) << (keptError ? keptError->description() : "");
  const fs::path index = bk::ZBBackupDirectoryPath() / "index";
  // Saves the index while it names one backup, before the second is made, so the file can be put
  // back to that state.
  auto before = platform::files::readFile(index);
  ASSERT_TRUE(before.ok());
  auto [later, laterError] = create(first_.pairingID);
  ASSERT_TRUE(later) << (laterError ? laterError->description() : "");
  // The index on disk goes back to naming one backup; vorlind still serves what it holds.
  ASSERT_TRUE(platform::files::writeAtomically(index, *before, platform::files::DataProtection::None));
  // The file now names one backup but the answer has two, which shows that the list comes from
  // memory. Without this step the later answer of one would prove nothing.
  EXPECT_EQ(list().first.size(), 2u);

  // A level the daemon does not watch changes nothing; a warning drops the cache.
  ASSERT_EQ(platform::notify::postMemoryPressure(platform::notify::kMemoryPressureNormal), platform::notify::StatusCode::Ok);
  ASSERT_EQ(platform::notify::postMemoryPressure(platform::notify::kMemoryPressureWarning),
            platform::notify::StatusCode::Ok);
  // The notification is handled in the other process at its own time, so its log line is waited
  // for before the next list.
  ASSERT_TRUE(eventually([] { return logOf("vorlind").find("Received memory warning") != std::string::npos; }, kWait));
  const std::string log = logOf("vorlind");
  // The first and the last match are at the same place when the line occurs exactly once. The
  // normal level was posted first, so a line for it would be a second match.
  EXPECT_EQ(log.find("Received memory warning"), log.rfind("Received memory warning")) << "the normal level is not told";
  auto [after, afterError] = list();
  EXPECT_FALSE(afterError);
  ASSERT_EQ(after.size(), 1u);
  // The one left must be the backup named by the restored file, not the later one.
  EXPECT_EQ(after[0].uuid, kept->uuid);
}

TEST_F(BackupIntegrationTest, AKillInTheMiddleOfABackupLeavesAWholeIndexAndTheNextBackupCompletes) {
  ASSERT_NO_FATAL_FAILURE(pairFirstByRecord());
  set(first_, "com.example.clock", "style", Value("numerals"));
  auto [old, oldError] = create(first_.pairingID);
  ASSERT_TRUE(old) << (oldError ? oldError->description() : "");
  struct Case {
    const char* point;
    // Counted as if one backup existed before the cut: 1 means the cut backup is lost, 2 that it
    // survived.
    std::size_t listed;  // after the kill
  };
  // The points lie along the making of a backup: after the local files are captured, halfway
  // through writing the index, and after the new index has been renamed into place. From the
  // rename on, the backup counts as made.
  const Case cases[] = {{"vorlind:captured-local", 1}, {"write:index:wrote-half", 1}, {"write:index:renamed", 2}};
  std::size_t expected = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.point);
    // Each kill point has its own marker file, so a kill at one point does not use up the next
    // one's turn.
    const fs::path marker = platform::files::deviceRoot() / (std::string("kill-once-") + c.point);
    // This changes the environment of services the bus starts from now on; it does not reach a
    // vorlind that is already running.
    ASSERT_TRUE(quellind::testing::setBusActivationEnvironment(platform::files::testing::kKillPointVariable, c.point));
    ASSERT_TRUE(quellind::testing::setBusActivationEnvironment(platform::files::testing::kKillPointOnceVariable,
                                                               marker.string()));
    // The running vorlind took its environment at its start: the next one dies at the point.
    if (auto pid = vorlind(); pid > 0) ::kill(pid, SIGKILL);
    // The old process must be gone first, or the following list could still be answered by it
    // instead of starting one with the new environment.
    ASSERT_TRUE(eventually([] { return vorlind() <= 0; }, kWait));
    // A list starts the next vorlind (it writes nothing); its backup then reaches the point.
    ASSERT_TRUE(eventually([&] { return list().first.size() == expected; }, kWait));
    // The daemon dies during this call, so the caller has to get an error and no backup, even at
    // the last point where the backup did reach the index.
    auto [cut, cutError] = create(first_.pairingID);
    EXPECT_FALSE(cut);
    EXPECT_TRUE(cutError);
    EXPECT_TRUE(fs::exists(marker)) << "vorlind did not reach " << c.point;
    // Adds what the cut backup left behind. The count goes 1, 1 after the first cut and 2 after
    // its follow-up backup, then 2 and 3, then 4 and 5.
    expected += c.listed - 1;

    // The next vorlind finds the old backup (and the new one when its record was written).
    auto [after, afterError] = list();
    EXPECT_FALSE(afterError);
    EXPECT_EQ(after.size(), expected);
    // Looks for the very first backup by its ID, since a matching count alone would not show that
    // it survived.
    bool hasOld = false;
    for (const auto& b : after) hasOld |= b.uuid == old->uuid;
    EXPECT_TRUE(hasOld);
    // The environment still names the kill point, but the marker exists by now, so this backup
    // runs to its end.
    auto [next, nextError] = create(first_.pairingID);
    EXPECT_TRUE(next) << (nextError ? nextError->description() : "");
    ++expected;
    EXPECT_EQ(list().first.size(), expected);
    for (const auto& entry : fs::directory_iterator(bk::ZBBackupDirectoryPath())) {
      // Searching backwards from position 0 gives 0 only for a name that begins with the prefix,
      // so other names pass.
      EXPECT_NE(entry.path().filename().string().rfind(".incoming-", 0), 0u) << "a half-made backup was left";
    }
  }
}

TEST_F(BackupIntegrationTest, HostileInputGetsClearErrorsAndTheDaemonKeepsServing) {
  ASSERT_NO_FATAL_FAILURE(pairFirstByRecord());
  set(first_, "com.example.clock", "style", Value("numerals"));
  // Domain files whose names would leave the backup folder or hide in it.
  writeFile(store(first_) / "SyncedPrefs" / "...plist", "x");
  // Without the ".plist" ending the two names become ".." and ".hidden", which must not turn into
  // entries of the backup.
  writeFile(store(first_) / "SyncedPrefs" / ".hidden.plist", "x");
  auto [backup, error] = create(first_.pairingID);
  ASSERT_TRUE(backup) << (error ? error->description() : "");
  // Remembered so that the test can later tell whether the same process served all the bad
  // requests.
  const pid_t serving = vorlind();
  const fs::path path = bk::ZBBackupDirectoryPath() / backup->identifier();
  std::set<std::string> captured;
  for (const auto& entry : fs::directory_iterator(path / "Local")) captured.insert(entry.path().filename().string());
  EXPECT_TRUE(captured.count("com.example.clock"));
  EXPECT_FALSE(captured.count("..") || captured.count(".hidden")) << ::testing::PrintToString(captured);

  // Requests without their identifiers, straight through the service.
  {
    // Goes past the backup client and speaks to the service directly, which allows an absent
    // identifier to be sent.
    auto connection = platform::ipc::Connection::create(bk::kZBServiceName);
    platform::ipc::Client<bk::ZBServerInterface> raw(connection, std::chrono::seconds(30));
    connection->resume();
    auto created = raw.call(bk::ZBServerInterface::kCreateBackup, std::optional<Uuid>());
    ASSERT_FALSE(created.ok());
    EXPECT_EQ(created.error().domain(), bk::kZBErrorDomain);
    EXPECT_EQ(created.error().code(), bk::kZBErrorInvalidParameters);
    // The backup is a real one and just the target is absent, so the missing identifier alone
    // causes the refusal.
    auto restored = raw.call(bk::ZBServerInterface::kRestoreFromBackupID, std::optional<Uuid>(backup->uuid),
                             std::optional<Uuid>());
    ASSERT_FALSE(restored.ok());
    EXPECT_EQ(restored.error().code(), bk::kZBErrorInvalidParameters);
    connection->invalidate();
  }

  // A process without the service's entitlement is refused.
  platform::testing::ChildProcess unentitled;
  ASSERT_TRUE(unentitled.start({UNENTITLED_CLIENT_PATH}, kWait));
  EXPECT_EQ(unentitled.readyLine(), "ready backups=refused");
  EXPECT_TRUE(eventually([] { return logOf("vorlind").find("Missing entitlement (com.orvek.veskbackup)") != std::string::npos; },
                         kWait));
  // An unchanged process ID means the daemon neither crashed nor was restarted by the bus along
  // the way.
  EXPECT_EQ(vorlind(), serving);

  // A damaged domain file in the backup: a clear error, and the target as it was.
  writeFile(path / "Local" / "com.example.damaged", "not a property list");
  set(second_, "com.example.clock", "style", Value("plain"));
  auto refused = await([&](auto c, auto done) { c->restoreFromBackup(*backup, second_.pairingID.string(), done); });
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->domain(), bk::kZBErrorDomain);
  EXPECT_EQ(refused->code(), bk::kZBErrorDamagedBackup);
  EXPECT_EQ(get(second_, "com.example.clock", "style"), Value("plain"));

  // A damaged index: set aside, never taken for an empty one; new backups go on.
  auto bytes = platform::files::readFile(bk::ZBBackupDirectoryPath() / "index");
  ASSERT_TRUE(bytes.ok());
  // Cutting the index to a third of its length imitates a file that was only partly written.
  bytes->resize(bytes->size() / 3);
  ASSERT_TRUE(platform::files::writeAtomically(bk::ZBBackupDirectoryPath() / "index", *bytes,
                                               platform::files::DataProtection::None));
  ::kill(serving, SIGKILL);
  // A running vorlind may still hold the index in memory, so it has to be gone before a list can
  // show how the damaged file is read.
  ASSERT_TRUE(eventually([] { return vorlind() <= 0; }, kWait));
  // The next vorlind (the first answered list starts it) sets the index aside.
  ASSERT_TRUE(eventually(
      [&] {
        // A list that fails while the daemon restarts is retried. The wait ends when a list
        // succeeds, is empty, and the damaged index has been moved to its new name.
        auto [listed, listError] = list();
        return !listError && listed.empty() && fs::exists(bk::ZBBackupDirectoryPath() / "index.damaged");
      },
      kWait));
  EXPECT_NE(logOf("vorlind").find("is damaged"), std::string::npos);
  auto [fresh, freshError] = create(first_.pairingID);
  ASSERT_TRUE(fresh) << (freshError ? freshError->description() : "");
  auto deleted = await([&](auto c, auto done) { c->deleteBackupID(fresh->uuid, done); });
  EXPECT_FALSE(deleted);
  // The deleted backup was the only one in the new index, yet the folder must not go with it, as
  // it does after an ordinary last deletion, because older backups still lie in it.
  EXPECT_TRUE(fs::exists(path / "Local" / "com.example.clock")) << "the backup the damaged index named is still there";
  EXPECT_TRUE(fs::exists(bk::ZBBackupDirectoryPath() / "index.damaged"));
}

}  // namespace
}  // namespace backup_test
