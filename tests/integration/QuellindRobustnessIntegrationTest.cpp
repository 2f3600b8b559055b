// Real processes on private buses: quellind killed at named points of its writes, stopped
// with SIGTERM, and started on state files damaged in every way a crash or a full disk
// leaves them. Each case keeps one device root across buses, as a phone keeps its disk
// across restarts of the daemon. quellind logs to <root>/var/log/quellind.log.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <latch>
#include <map>
#include <random>
#include <set>
#include <thread>
#include <tuple>

#include "daemons/registry/pairing/ZRStateMachine.h"
#include "platform/base/Files.h"
#include "tests/integration/IntegrationHelpers.h"
#include "platform/dispatch/Semaphore.h"
#include "platform/ipc/Listener.h"
#include "platform/ipc/testing/PrivateBus.h"
#include "platform/messaging/LinkConnection.h"
#include "platform/messaging/RVXLocalPairing.h"
#include "platform/registry-client/ZRPairedDeviceRegistry.h"
#include "platform/registry-client/ZRRegistryServiceProtocol.h"
#include "tools/wrist-sim/control/ControlSocket.h"
#include "platform/testing/ChildProcess.h"

namespace quellind_robustness_test {
namespace {

using namespace platform::registry;
using platform::Data;
using platform::Date;
using platform::Uuid;
using platform::Value;
namespace files = platform::files;
namespace fs = std::filesystem;
namespace msg = platform::messaging;
using quellind::testing::await;
using quellind::testing::pairedRecord;

constexpr double kWait = 20.0;
constexpr const char* kLaunchedLine = "onLaunchContinueUntilIdle: State machine loaded";

using quellind::testing::eventually;
using quellind::testing::kSettledLine;

std::set<Uuid> linkPairedDevices() {
  platform::dispatch::Semaphore done;
  auto result = std::make_shared<std::set<Uuid>>();
  msg::RVXLocalPairingGetPairedDevicesWithCompletionBlock(
      [result, done](const std::vector<Uuid>& devices, const std::optional<platform::Error>&) mutable {
        result->insert(devices.begin(), devices.end());
        done.signal();
      },
      nullptr);
  if (!done.wait(kWait)) return {};
  return *result;
}

// How a file is damaged.
enum class Damage { Truncated, RandomBytes, Emptied, Directory };
void PrintTo(Damage damage, std::ostream* out) {
  const char* names[] = {"truncated", "random bytes", "emptied", "a directory in its place"};
  *out << names[static_cast<int>(damage)];
}
const std::vector<Damage> kAllDamage = {Damage::Truncated, Damage::RandomBytes, Damage::Emptied, Damage::Directory};

void damage(const fs::path& path, Damage how) {
  Data old;
  if (auto read = files::readFile(path); read.ok()) old = *read;
  std::error_code ignored;
  fs::remove_all(path, ignored);
  fs::create_directories(path.parent_path(), ignored);
  Data bytes;
  switch (how) {
    case Damage::Truncated:
      bytes.assign(old.begin(), old.begin() + static_cast<std::ptrdiff_t>(old.size() / 2));
      if (bytes.empty()) bytes = {'b', 'p', 'l', 'i', 's', 't'};
      break;
    case Damage::RandomBytes: {
      std::mt19937 random(static_cast<unsigned>(path.string().size()));
      bytes.resize(std::max<std::size_t>(old.size(), 64));
      for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random());
      break;
    }
    case Damage::Emptied: break;
    case Damage::Directory: fs::create_directories(path); return;
  }
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                               static_cast<std::streamsize>(bytes.size()));
}

// A kill point for a case's device root that stops only the first process to reach it: any
// client of the bus (gorvand, the link service) starts quellind again the moment one is
// gone, and the next one would die at the same point, in a cycle no wait could see the end
// of. The marker the stopped process leaves is the event a case waits for.
fs::path killPointMarker(const fs::path& root) { return root / "kill-point-reached"; }
void setKillPointOnce(const fs::path& root, const std::string& point) {
  std::error_code ignored;
  fs::remove(killPointMarker(root), ignored);
  setenv(files::testing::kKillPointVariable, point.c_str(), 1);
  setenv(files::testing::kKillPointOnceVariable, killPointMarker(root).c_str(), 1);
}
void clearKillPoint() {
  unsetenv(files::testing::kKillPointVariable);
  unsetenv(files::testing::kKillPointOnceVariable);
}
bool killPointReached(const fs::path& root) { return fs::exists(killPointMarker(root)); }

class QuellindRobustnessTest : public ::testing::Test {
 protected:
  struct Wrist {
    Uuid bluetoothID = Uuid::random();
    Uuid pairingID = Uuid::random();
  };

  void SetUp() override {
    root_ = fs::temp_directory_path() / ("quellind-robust-" + Uuid::random().string());
    fs::create_directories(root_);
    setenv("LOG_FILE", "1", 1);
    clearKillPoint();
  }

  void TearDown() override {
    stop();
    clearKillPoint();
    unsetenv("LOG_FILE");
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  // A bus (with the link service unless told otherwise); quellind starts on the first call.
  void start(bool withLink = true) {
    bus_.emplace(root_.string());
    ASSERT_TRUE(bus_->start().ok());
    msg::LinkConnection::setCurrent(nullptr);
    if (withLink) {
      ASSERT_TRUE(linkd_.start({MESSAGING_LINKD_PATH}));
    }
    registry_ = ZRPairedDeviceRegistry::create();
  }

  void stop() {
    registry_.reset();
    msg::LinkConnection::setCurrent(nullptr);
    if (linkd_.running()) linkd_.stop();
    // The next step damages or reads the daemon's files: its last save must be over.
    if (bus_) bus_->stopAndWaitForServices();
    bus_.reset();
  }

  // Starts quellind and waits until its launch has settled (the count-th settle of the log).
  std::shared_ptr<ZRMutableDeviceCollection> startQuellindAndSettle() {
    const auto before = logCount(kSettledLine);
    auto collection = registry_->getDeviceCollection();
    EXPECT_TRUE(collection.ok()) << collection.error().description();
    EXPECT_TRUE(eventually([&] { return logCount(kSettledLine) > before; })) << "quellind never settled";
    return collection.ok() ? collection.value().collection : nullptr;
  }

  // wrist-sim as device a (with `more` arguments), paired with the link service and as the
  // active record, once its first change ("name one") has come in: the property exchange
  // works. `control` is its control socket.
  void startExchangingWrist(platform::testing::ChildProcess& wrist, std::string& control,
                            const std::vector<std::string>& more = {}) {
    std::vector<std::string> arguments{WRIST_SIM_PATH, "--no-radio", "--host-name", "a", "--name", "a"};
    arguments.insert(arguments.end(), more.begin(), more.end());
    ASSERT_TRUE(wrist.start(arguments));
    a_.bluetoothID = *Uuid::parse(wrist.readyField("uuid"));
    control = wrist.readyField("control");
    // Settled first: the settle of a phone without records purges the link service's list.
    startQuellindAndSettle();
    ASSERT_FALSE(quellind::testing::addWristToLinkService(control, a_.bluetoothID));
    ASSERT_FALSE(await([&](auto done) { msg::RVXLocalPairingSetupCompletedForPairedDevice(a_.bluetoothID, done, nullptr); }));
    ASSERT_TRUE(quellind::testing::applyDiff(*registry_, pairedRecord(a_.pairingID, a_.bluetoothID, "a", false)).ok());
    auto switched = switchTo(a_.pairingID);
    ASSERT_FALSE(switched) << switched->description();
    EXPECT_EQ(command(control, "set-property name one").rfind("ok", 0), 0u);
    ASSERT_TRUE(nameIs("one")) << "the property exchange never worked";
  }
  // A control command to wrist-sim: its answer, or "error ..." when it was not reached.
  static std::string command(const std::string& control, const std::string& line) {
    auto answer = wristsim::sendControlCommand(control, line);
    return answer.ok() ? *answer : "error " + answer.error().description();
  }
  // True once the registry's record of device a carries `name`.
  bool nameIs(const std::string& name) {
    return eventually([&] {
      auto now = registry_->getDeviceCollection();
      auto record = now.ok() ? (*now.value().collection)[a_.pairingID] : nullptr;
      return record && record->property(ZRDevicePropertyName).valueOrNull() == Value(name);
    });
  }

  // Puts the device root on a 2 MiB tmpfs; why not, when it cannot (that needs root).
  std::optional<std::string> mountSmallRoot() {
    if (::mount("tmpfs", root_.c_str(), "tmpfs", 0, "size=2m,mode=0755") != 0) return std::string(std::strerror(errno));
    return std::nullopt;
  }
  // Takes the tmpfs off the device root as the test ends.
  struct Unmount {
    fs::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  };

  // A new bus on the same device root, the link service and the wrist device staying, and
  // a new quellind settled on it (the caller has stopped the old bus).
  void restartOnTheSameRoot() {
    bus_.emplace(root_.string());
    ASSERT_TRUE(bus_->start().ok());
    registry_ = ZRPairedDeviceRegistry::create();
    startQuellindAndSettle();
  }

  // Two wrist devices paired with the link service and as records (none active yet).
  void pairTwo() {
    for (auto* wrist : {&a_, &b_}) {
      ASSERT_FALSE(await([&](auto done) { msg::RVXLocalPairingAddPairedDevice(wrist->bluetoothID, done, nullptr); }));
      ASSERT_FALSE(await(
          [&](auto done) { msg::RVXLocalPairingSetupCompletedForPairedDevice(wrist->bluetoothID, done, nullptr); }));
      auto applied = quellind::testing::applyDiff(*registry_, pairedRecord(wrist->pairingID, wrist->bluetoothID, wrist == &a_ ? "a" : "b", false,
                                                    /*synced=*/true));
      ASSERT_TRUE(applied.ok()) << "the change was not saved: " << applied.error().description();
    }
  }

  // The phone after a healthy run: two paired devices, one of them active, slots written.
  void preparePairedPhone() {
    start();
    startQuellindAndSettle();
    pairTwo();
    stop();
    start();
    auto collection = startQuellindAndSettle();
    ASSERT_TRUE(collection);
    ASSERT_TRUE(eventually([&] {
      auto now = registry_->getDeviceCollection();
      if (!now.ok() || !now.value().collection->activeDevice() || !now.value().collection->activeDevice()->isPaired()) {
        return false;
      }
      active_ = *now.value().collection->activeDeviceID();
      return true;
    }));
    // Over and back, so both devices have slot files.
    const Uuid active = active_;
    auto over = switchTo(inactive().pairingID);
    ASSERT_FALSE(over) << over->description();
    auto back = switchTo(active);
    ASSERT_FALSE(back) << back->description();
    stop();
  }

  const Wrist& inactive() const { return active_ == a_.pairingID ? b_ : a_; }

  std::optional<platform::Error> switchTo(const Uuid& pairingID) {
    return quellind::testing::switchActiveDevice(*registry_, pairingID);
  }

  std::string log() const {
    auto data = files::readFile(root_ / "var/log/quellind.log");
    return data.ok() ? std::string(data->begin(), data->end()) : std::string();
  }
  std::size_t logCount(const std::string& text) const {
    std::string all = log();
    std::size_t count = 0;
    for (auto at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++count;
    return count;
  }

  fs::path stateDirectory() const { return root_ / "var/mobile/Library/DeviceRegistry.state"; }
  fs::path triggerFile() const { return root_ / "var/mobile/Library/DeviceRegistry.dontBackUp/deleteMeToUnpair2"; }
  fs::path linkStore() const { return root_ / "var/mobile/Library/Messaging/PairedDevices.plist"; }

  // The running quellind of this device root, or 0.
  pid_t quellindPid() const { return quellind::testing::quellindPidFor(root_); }

  bool hasSetAsideCopy(const fs::path& path) const {
    return files::fileExists(path.string() + ".damaged");
  }

  // The pairing state machine of the active slot as quellind last wrote it, or none.
  std::shared_ptr<quellind::pairing::ZRStateMachine> activeStateMachineOnDisk() const {
    auto data = files::readFile(stateDirectory() / "activeStateMachine.plist");
    if (!data.ok()) return nullptr;
    auto machine = platform::archive::KeyedUnarchiver::unarchiveObjectOfClass<quellind::pairing::ZRStateMachine>(*data);
    return machine.ok() ? *machine : nullptr;
  }

  // quellind started by hand on this bus and device root, as a second start would be; its
  // exit status, or -1 when it was still running after the wait (it is killed then).
  int runQuellindByHand() {
    pid_t pid = ::fork();
    if (pid == 0) {
      ::execl(QUELLIND_PATH, "quellind", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    int status = 0;
    bool ended = eventually([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 10.0);
    if (!ended) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // Every file and folder quellind and the link service keep, with its size and time of
  // last change.
  std::map<std::string, std::tuple<bool, std::uintmax_t, std::int64_t>> stateOnDisk() const {
    std::map<std::string, std::tuple<bool, std::uintmax_t, std::int64_t>> seen;
    for (const fs::path& top : {stateDirectory(), triggerFile().parent_path(), linkStore().parent_path()}) {
      std::error_code error;
      for (const auto& entry : fs::recursive_directory_iterator(top, error)) {
        struct stat info {};
        if (::lstat(entry.path().c_str(), &info) != 0) continue;
        seen[entry.path().string()] = {entry.is_directory(), entry.is_directory() ? 0 : entry.file_size(),
                                       info.st_mtim.tv_sec * 1'000'000'000LL + info.st_mtim.tv_nsec};
      }
    }
    return seen;
  }

  fs::path root_;
  std::optional<platform::ipc::testing::PrivateBus> bus_;
  platform::testing::ChildProcess linkd_;
  std::shared_ptr<ZRPairedDeviceRegistry> registry_;
  Wrist a_, b_;
  Uuid active_;
};

// ---- Kill points ------------------------------------------------------------------------------

TEST_F(QuellindRobustnessTest, AKillRightAfterTheFirstPairedHistoryIsSavedIsNotTakenForARestore) {
  if (!files::testing::killPointsAvailable()) GTEST_SKIP() << "this build has no kill points (release build)";
  start(false);
  startQuellindAndSettle();
  // quellind dies the moment the paired record is on disk.
  setKillPointOnce(root_, "write:history.plist:synced-directory");
  stop();
  start(false);
  auto killed = quellind::testing::applyDiff(*registry_, pairedRecord(a_.pairingID, a_.bluetoothID, "a", false));
  EXPECT_TRUE(eventually([&] { return killPointReached(root_); })) << "the kill point was not reached";
  (void)killed;
  // The trigger file went to disk before the paired record did.
  EXPECT_TRUE(files::fileExists(triggerFile()));
  clearKillPoint();
  stop();

  start(false);
  auto collection = startQuellindAndSettle();
  ASSERT_TRUE(collection);
  ASSERT_TRUE((*collection)[a_.pairingID]);
  EXPECT_TRUE((*collection)[a_.pairingID]->isPaired());
  EXPECT_GE(logCount(kLaunchedLine), 1u);
  EXPECT_EQ(logCount("Restored from backup with paired devices"), 0u);
  EXPECT_EQ(logCount("Recovering because reason"), 0u);
}

TEST_F(QuellindRobustnessTest, TemporariesOfAWriteCutShortAreRemovedAtTheNextStart) {
  if (!files::testing::killPointsAvailable()) GTEST_SKIP() << "this build has no kill points (release build)";
  // Only the first write is cut short; whichever quellind starts next is the next start.
  setKillPointOnce(root_, "write:history.plist:wrote-half");
  start(false);
  auto temporaries = [&] {
    std::size_t count = 0;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(stateDirectory(), error)) {
      if (entry.path().filename().string().rfind(".history.plist.tmp-", 0) == 0) ++count;
    }
    return count;
  };
  // The first request starts quellind. A loaded machine can start it too slowly to answer
  // that request: until the write is cut short, ask again.
  EXPECT_TRUE(eventually([&] {
    if (killPointReached(root_)) return true;
    (void)quellind::testing::applyDiff(*registry_, pairedRecord(a_.pairingID, a_.bluetoothID, "a", false));
    return killPointReached(root_);
  })) << "the kill point was not reached";
  clearKillPoint();
  stop();

  start(false);
  startQuellindAndSettle();
  EXPECT_EQ(temporaries(), 0u);
  // The one temporary the cut-short write left, removed by the first start after it.
  EXPECT_EQ(logCount("Removed 1 temporaries of interrupted writes in " + stateDirectory().string()), 1u);
  EXPECT_EQ(logCount("temporaries of interrupted writes in " + stateDirectory().string()), 1u);
}

// quellind dies the moment its active state machine is on disk; the next start resumes
// that machine in the same state with the same pairing facts.
TEST_F(QuellindRobustnessTest, TheStateMachineWrittenJustBeforeAKillIsTheOneResumed) {
  if (!files::testing::killPointsAvailable()) GTEST_SKIP() << "this build has no kill points (release build)";
  preparePairedPhone();
  auto before = activeStateMachineOnDisk();
  ASSERT_TRUE(before);
  ASSERT_EQ(before->stateName(), "paired");
  ASSERT_EQ(before->deviceID(), active_);

  setKillPointOnce(root_, "write:activeStateMachine.plist:synced-directory");
  start();
  (void)registry_->getDeviceCollection();
  EXPECT_TRUE(eventually([&] { return killPointReached(root_); })) << "the kill point was not reached";
  clearKillPoint();
  auto written = activeStateMachineOnDisk();
  ASSERT_TRUE(written) << "the file written before the kill is whole";
  EXPECT_EQ(written->stateName(), "paired");
  stop();

  start();
  startQuellindAndSettle();
  EXPECT_GE(logCount("State machine started up: Queued events processed, now at state"), 1u);
  stop();
  auto after = activeStateMachineOnDisk();
  ASSERT_TRUE(after);
  EXPECT_EQ(after->stateName(), "paired");
  EXPECT_EQ(after->deviceID(), before->deviceID());
  EXPECT_EQ(after->record()->advertisedName(), before->record()->advertisedName());
  EXPECT_EQ(after->record()->remotePairingVersion(), before->record()->remotePairingVersion());
  EXPECT_EQ(logCount("Recovering because reason"), 0u);
}

// ---- Received properties ------------------------------------------------------------------------

// The link service acknowledged the wrist device's change when it handed it over; quellind
// dies before saving it. The device never sends it again, so the next start asks for it.
TEST_F(QuellindRobustnessTest, AReceivedChangeLostToAKillIsAskedForAgainAtTheNextStart) {
  if (!files::testing::killPointsAvailable()) GTEST_SKIP() << "this build has no kill points (release build)";
  start();
  platform::testing::ChildProcess wrist;
  std::string control;
  ASSERT_NO_FATAL_FAILURE(startExchangingWrist(wrist, control));

  // A new quellind (the link service and the device stay) dies as the next change arrives.
  registry_.reset();
  bus_->stop();
  setKillPointOnce(root_, "quellind:received-properties");
  ASSERT_NO_FATAL_FAILURE(restartOnTheSameRoot());
  EXPECT_EQ(command(control, "set-property name two").rfind("ok", 0), 0u);
  EXPECT_TRUE(eventually([&] { return killPointReached(root_); })) << "the kill point was not reached";
  clearKillPoint();
  registry_.reset();
  bus_->stop();

  ASSERT_NO_FATAL_FAILURE(restartOnTheSameRoot());
  EXPECT_TRUE(nameIs("two")) << "the acknowledged change was lost";
  EXPECT_EQ(wrist.stop(), 0);
}

// A name given on the phone (a client's applied diff) to the active wrist device, and
// quellind killed once it has acknowledged it: as it was about to give the device the name
// (where the build has that point), or right after the answer. The next start asks the
// device for all its properties again, and the device's own older name must not replace
// the acknowledged one. The name reaches the device, and the device's own later rename
// comes in as before.
TEST_F(QuellindRobustnessTest, ANameGivenOnThePhoneWinsOverTheWristsOlderNameAndReachesTheWrist) {
  start();
  platform::testing::ChildProcess wrist;
  std::string control;
  ASSERT_NO_FATAL_FAILURE(startExchangingWrist(wrist, control));
  const auto wristName = [&] {
    const std::string state = command(control, "settings state");
    const auto at = state.find(" name=");
    return at == std::string::npos ? std::string() : state.substr(at + 6);
  };
  const auto rename = [&](const std::string& name) {
    return quellind::testing::applyDiff(
        *registry_, ZRDeviceCollectionDiff::initWithDeviceCollectionDiffDeviceDiffs(
                        {{a_.pairingID, ZRDeviceDiffType::set({{ZRDevicePropertyName, ZRDevicePropertyDiffType::set(Value(name))}})}}));
  };

  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string name = "phone-" + std::to_string(round);
    const auto askedBefore = logCount("Requesting the properties of");
    if (round == 0 && files::testing::killPointsAvailable()) {
      // A quellind that dies as it is about to give the device its new name.
      registry_.reset();
      bus_->stop();
      setKillPointOnce(root_, "watchsettings:rename:sending");
      ASSERT_NO_FATAL_FAILURE(restartOnTheSameRoot());
      auto renamed = rename(name);
      ASSERT_TRUE(renamed.ok()) << renamed.error().description();
      EXPECT_TRUE(eventually([&] { return killPointReached(root_); })) << "the kill point was not reached";
      clearKillPoint();
      registry_.reset();
      bus_->stop();
      EXPECT_NE(wristName(), name) << "the device had the name before the kill";
      ASSERT_NO_FATAL_FAILURE(restartOnTheSameRoot());
    } else {
      auto renamed = rename(name);
      ASSERT_TRUE(renamed.ok()) << renamed.error().description();
      const pid_t pid = quellindPid();
      ASSERT_GT(pid, 0);
      ASSERT_EQ(::kill(pid, SIGKILL), 0);
      ASSERT_TRUE(eventually([&] { return quellindPid() != pid; }));
      registry_ = ZRPairedDeviceRegistry::create();
      ASSERT_TRUE(eventually([&] { return registry_->getDeviceCollection().ok(); })) << "no quellind answered after the kill";
    }
    // The new process asked the device for everything again.
    EXPECT_TRUE(eventually([&] { return logCount("Requesting the properties of") > askedBefore; }, 60.0));
    EXPECT_TRUE(eventually([&] { return wristName() == name; }, 60.0)) << "the wrist device is named " << wristName();
    EXPECT_TRUE(nameIs(name)) << "the name given on the phone was lost";
    // The device reported the name: nothing is pending any more.
    EXPECT_TRUE(eventually([&] { return !fs::exists(stateDirectory() / "pendingNames.plist"); }))
        << "the name is still pending";
  }
  // No longer pending: the device's own rename is the record's again.
  EXPECT_EQ(command(control, "set-property name later").rfind("ok", 0), 0u);
  EXPECT_TRUE(nameIs("later")) << "the device's own rename did not come in";
  EXPECT_EQ(wrist.stop(), 0);
}

// ---- One process per device root ---------------------------------------------------------

// Clients of both names arriving while no quellind runs (first use, or after a crash)
// start one process, which answers both.
TEST_F(QuellindRobustnessTest, ConcurrentFirstCallsOnBothNamesStartOneProcess) {
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    start(false);
    const auto startsBefore = logCount("quellind restarted");
    std::latch go(2);
    bool publicAnswered = false;
    bool privateAnswered = false;
    std::thread publicCaller([&] {
      go.arrive_and_wait();
      publicAnswered = registry_->getDeviceCollection().ok();
    });
    std::thread privateCaller([&] {
      go.arrive_and_wait();
      privateAnswered = registry_->privateService().call(ZRPrivateService::kIsKeychainEnabled).ok();
    });
    publicCaller.join();
    privateCaller.join();
    EXPECT_TRUE(publicAnswered);
    EXPECT_TRUE(privateAnswered);
    EXPECT_EQ(logCount("quellind restarted"), startsBefore + 1) << "each name started a quellind of its own";
    stop();
  }
}

// A quellind started by hand while one serves the device root leaves at once, says why,
// and changes none of the files of the one that runs.
TEST_F(QuellindRobustnessTest, ASecondQuellindOnTheSameDeviceRootExitsAndTouchesNothing) {
  start();
  startQuellindAndSettle();
  pairTwo();
  const pid_t first = quellindPid();
  ASSERT_GT(first, 0);
  const auto before = stateOnDisk();
  ASSERT_FALSE(before.empty());

  EXPECT_EQ(runQuellindByHand(), EXIT_FAILURE);
  EXPECT_EQ(logCount("Another quellind serves this device root"), 1u);
  EXPECT_EQ(stateOnDisk(), before);
  EXPECT_EQ(quellindPid(), first);
  EXPECT_EQ(linkPairedDevices(), (std::set<Uuid>{a_.bluetoothID, b_.bluetoothID}));
}

// A quellind whose name another process owns leaves before it reads or writes a file.
TEST_F(QuellindRobustnessTest, AQuellindThatCannotOwnItsNamesExitsAndTouchesNothing) {
  start();
  startQuellindAndSettle();
  pairTwo();
  stop();
  const auto before = stateOnDisk();

  start();
  auto squatter = platform::ipc::Listener::create(kZRPublicServiceName);
  auto owned = squatter->resumeOwningName();
  ASSERT_TRUE(owned.ok()) << owned.error().description();
  EXPECT_EQ(runQuellindByHand(), EXIT_FAILURE);
  EXPECT_EQ(logCount("quellind cannot own the name " + std::string(kZRPublicServiceName)), 1u);
  EXPECT_EQ(stateOnDisk(), before);
  squatter->invalidate();
}

// ---- Stopping -------------------------------------------------------------------------------

TEST_F(QuellindRobustnessTest, SigtermEndsTheDaemonOnceTheLaunchHasSettledWithASwitch) {
  start();
  startQuellindAndSettle();
  pairTwo();
  stop();

  // The next launch finds paired records and none active: its first settle switches.
  start();
  startQuellindAndSettle();
  ASSERT_TRUE(eventually([&] {
    auto now = registry_->getDeviceCollection();
    return now.ok() && now.value().collection->activeDevice() && now.value().collection->activeDevice()->isPaired();
  }));
  pid_t pid = quellindPid();
  ASSERT_GT(pid, 0);
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  // The process that took the SIGTERM ends; another client (gorvand asking the registry)
  // may start a new one on the bus at once, which is no sign of a deferred SIGTERM.
  EXPECT_TRUE(eventually([&] { return quellindPid() != pid; }, 10.0)) << "SIGTERM was deferred and never carried out";
}

// A paired active device whose initial sync has not run keeps the sync advice, the
// active-device assertion and the power assertion held: they keep quellind up, but a
// SIGTERM still ends it within the platform's grace period, its last change on disk.
TEST_F(QuellindRobustnessTest, SigtermEndsTheDaemonWithAPairedActiveDeviceItsChangesOnDisk) {
  start();
  startQuellindAndSettle();
  ASSERT_FALSE(await([&](auto done) { msg::RVXLocalPairingAddPairedDevice(a_.bluetoothID, done, nullptr); }));
  auto paired =
      quellind::testing::applyDiff(*registry_, pairedRecord(a_.pairingID, a_.bluetoothID, "a", false));
  ASSERT_TRUE(paired.ok()) << "the change was not saved: " << paired.error().description();
  stop();
  // The next launch finds the paired record and none active: its first settle switches.
  start();
  startQuellindAndSettle();
  ASSERT_TRUE(eventually([&] {
    auto now = registry_->getDeviceCollection();
    return now.ok() && now.value().collection->activeDeviceID() == a_.pairingID &&
           now.value().collection->activeDevice()->isPaired();
  }));
  auto renamed = quellind::testing::applyDiff(*registry_, pairedRecord(a_.pairingID, a_.bluetoothID, "renamed", false));
  ASSERT_TRUE(renamed.ok());
  pid_t pid = quellindPid();
  ASSERT_GT(pid, 0);
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  // A SIGTERM deferred by a keep-alive would wait for ever (here nothing kills after a
  // grace period): the daemon ends by itself once its pending save is on disk, however long
  // a loaded machine takes for that.
  // (A new process another client starts on the bus is not the one that took the SIGTERM.)
  EXPECT_TRUE(eventually([&] { return quellindPid() != pid; })) << "SIGTERM was deferred by keep-alives";
  stop();

  start();
  auto collection = startQuellindAndSettle();
  ASSERT_TRUE(collection);
  auto record = (*collection)[a_.pairingID];
  ASSERT_TRUE(record);
  EXPECT_TRUE(record->isPaired());
  EXPECT_EQ(record->property(ZRDevicePropertyName).valueOrNull(), Value("renamed"));
}

// ---- The active slot across restarts ----------------------------------------------------------

TEST_F(QuellindRobustnessTest, TheSlotInstalledByASwitchIsTheOneLoadedAtTheNextStart) {
  preparePairedPhone();
  start();
  startQuellindAndSettle();
  auto error = switchTo(b_.pairingID);
  ASSERT_FALSE(error) << error->description();
  const auto failuresBefore = logCount("the active slot could not be loaded");
  stop();

  start();
  startQuellindAndSettle();
  EXPECT_EQ(logCount("the active slot could not be loaded"), failuresBefore);
  auto collection = registry_->getDeviceCollection();
  ASSERT_TRUE(collection.ok());
  EXPECT_EQ(collection.value().collection->activeDeviceID(), b_.pairingID);
}

// ---- A full disk ------------------------------------------------------------------------------

// The device root on a 2 MiB tmpfs, filled up: a change that cannot be saved is answered
// with an error, not with the empty answer of one that was taken.
TEST_F(QuellindRobustnessTest, AnApplyDiffThatCannotBeSavedIsAnsweredWithAnError) {
  if (auto refused = mountSmallRoot()) GTEST_SKIP() << "cannot mount a tmpfs here (" << *refused << "); needs root";
  Unmount unmount{root_};
  start(false);
  startQuellindAndSettle();
  auto applied = quellind::testing::applyDiff(*registry_, pairedRecord(a_.pairingID, a_.bluetoothID, "a", false));
  EXPECT_TRUE(applied.ok()) << "not saved while there was room: " << applied.error().description();

  // Fill what is left.
  {
    std::ofstream filler(root_ / "filler", std::ios::binary);
    std::string block(64 * 1024, 'x');
    while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) {
    }
  }
  auto refused = quellind::testing::applyDiff(*registry_, pairedRecord(b_.pairingID, b_.bluetoothID, "b", false));
  ASSERT_FALSE(refused.ok()) << "a change that is not on disk was answered as taken";
  // The file error, not the transport's: the request was served and refused.
  EXPECT_EQ(refused.error().domain(), files::kErrorDomain);
  stop();
}

// The wrist device's change arrives while the disk is full: the link service has already
// acknowledged it and the device never sends it again, and quellind cannot save it. It
// dies so; the next start, with room again, asks the device for its properties anew.
TEST_F(QuellindRobustnessTest, AWristChangeReceivedOnAFullDiskIsAskedForAgainAtTheNextStart) {
  if (auto refused = mountSmallRoot()) GTEST_SKIP() << "cannot mount a tmpfs here (" << *refused << "); needs root";
  Unmount unmount{root_};
  // The wrist device keeps its own files off the phone's disk.
  const fs::path wristState = fs::temp_directory_path() / ("wrist-full-disk-" + Uuid::random().string());
  struct RemoveAll {
    fs::path at;
    ~RemoveAll() {
      std::error_code ignored;
      fs::remove_all(at, ignored);
    }
  } removeWristState{wristState};
  start();
  platform::testing::ChildProcess wrist;
  std::string control;
  ASSERT_NO_FATAL_FAILURE(startExchangingWrist(wrist, control, {"--state-dir", wristState.string()}));
  const fs::path journal = stateDirectory() / "receivedPropertiesPending.plist";
  ASSERT_TRUE(eventually([&] { return !files::fileExists(journal); })) << "the first change was never saved";

  const fs::path filler = root_ / "filler";
  {
    std::ofstream out(filler, std::ios::binary);
    std::string block(16 * 1024, 'x');
    while (out.write(block.data(), static_cast<std::streamsize>(block.size()))) {
    }
  }
  EXPECT_EQ(command(control, "set-property name two").rfind("ok", 0), 0u);
  ASSERT_TRUE(nameIs("two")) << "quellind never took the change in";
  const pid_t pid = quellindPid();
  ASSERT_GT(pid, 0);
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  ASSERT_TRUE(eventually([&] { return quellindPid() == 0; }));
  std::error_code ignored;
  fs::remove(filler, ignored);
  registry_.reset();
  bus_->stop();

  ASSERT_NO_FATAL_FAILURE(restartOnTheSameRoot());
  EXPECT_TRUE(nameIs("two")) << "the change acknowledged on the full disk was lost";
  EXPECT_EQ(wrist.stop(), 0);
}

// The trigger file removed (by hand, or by a process that had no business with it) while
// this phone's own history says the devices are paired: no restore happened. The file
// comes back and nothing is unpaired.
TEST_F(QuellindRobustnessTest, AMissingTriggerFileWithThisPhonesHistoryUnpairsNothing) {
  preparePairedPhone();
  ASSERT_TRUE(files::fileExists(triggerFile()));
  std::error_code ignored;
  fs::remove_all(triggerFile().parent_path(), ignored);

  start();
  startQuellindAndSettle();
  EXPECT_TRUE(eventually([&] { return files::fileExists(triggerFile()); })) << "the trigger file was not written again";
  EXPECT_EQ(logCount("Restored from backup with paired devices"), 0u);
  EXPECT_EQ(logCount("Recovering because reason"), 0u);
  EXPECT_EQ(logCount("unpairTriggerFileMissing"), 0u);
  auto collection = registry_->getDeviceCollection();
  ASSERT_TRUE(collection.ok());
  for (auto* wrist : {&a_, &b_}) {
    auto record = (*collection.value().collection)[wrist->pairingID];
    ASSERT_TRUE(record);
    EXPECT_TRUE(record->isPaired());
  }
  EXPECT_EQ(linkPairedDevices(), (std::set<Uuid>{a_.bluetoothID, b_.bluetoothID}));
}

// ---- A soak of kills ----------------------------------------------------------------------

// Fifty kill -9 of quellind in two halves of twenty-five (each half a phone of its own, so
// that each runs in the suite's time), spread over diffs applied, the wrist device's
// property changes and start-up (and switches, in the second case): at the named points of its writes and of its
// property intake (where the build has them), and at moments chosen by a seeded count of
// the lines its log has grown by since the work began. After each kill the next start
// holds every change that was acknowledged (a change whose answer was lost may or may not
// be there), and at the end both devices are still paired, in the registry and in the
// link service, and no start took the phone for a restored one.
class QuellindKillSoakTest : public QuellindRobustnessTest, public ::testing::WithParamInterface<unsigned> {
 protected:
  void soak(bool withSwitches) {
    constexpr int kKills = 25;
    start();
    platform::testing::ChildProcess wrist;
    ASSERT_TRUE(wrist.start({WRIST_SIM_PATH, "--no-radio", "--host-name", "a", "--name", "a"}));
    a_.bluetoothID = *Uuid::parse(wrist.readyField("uuid"));
    const std::string control = wrist.readyField("control");
    // Settled first: the settle of a phone without records purges the link service's list.
    startQuellindAndSettle();
    ASSERT_FALSE(quellind::testing::addWristToLinkService(control, a_.bluetoothID));
    ASSERT_FALSE(await([&](auto done) { msg::RVXLocalPairingSetupCompletedForPairedDevice(a_.bluetoothID, done, nullptr); }));
    ASSERT_FALSE(await([&](auto done) { msg::RVXLocalPairingAddPairedDevice(b_.bluetoothID, Data(32, 0x0b), done, nullptr); }));
    ASSERT_FALSE(await([&](auto done) { msg::RVXLocalPairingSetupCompletedForPairedDevice(b_.bluetoothID, done, nullptr); }));
    for (auto* device : {&a_, &b_}) {
      auto paired = quellind::testing::applyDiff(
          *registry_, pairedRecord(device->pairingID, device->bluetoothID, device == &a_ ? "a" : "b", false, /*synced=*/true));
      ASSERT_TRUE(paired.ok()) << "the change was not saved: " << paired.error().description();
    }
    auto first = switchTo(a_.pairingID);
    ASSERT_FALSE(first) << first->description();
    ASSERT_EQ(command(control, "set-property name p0").rfind("ok", 0), 0u);
    ASSERT_TRUE(nameIs("p0")) << "the property exchange never worked";

    // What the registry must hold after the next start: what was acknowledged, or, for a
    // change whose answer the kill cut off, that change.
    Uuid active = a_.pairingID;
    std::optional<Uuid> activeMaybe;
    std::string bName = "b";
    std::optional<std::string> bNameMaybe;
    std::string aName = "p0";  // the wrist device's own: it is asked again at each start

    const fs::path logFile = root_ / "var/log/quellind.log";
    auto logSize = [&] {
      std::error_code error;
      auto size = fs::file_size(logFile, error);
      return error ? std::uintmax_t{0} : size;
    };
    auto linesSince = [&](std::uintmax_t offset) {
      std::ifstream in(logFile, std::ios::binary);
      in.seekg(static_cast<std::streamoff>(offset));
      std::size_t lines = 0;
      for (std::string line; std::getline(in, line);) ++lines;
      return lines;
    };
    // The quellind of the device root, started by a request when none runs (one armed with
    // a point may have reached it since the last check), or 0.
    auto runningQuellind = [&] {
      pid_t pid = 0;
      (void)eventually([&] {
        if ((pid = quellindPid()) > 0) return true;
        if (!registry_->getDeviceCollection().ok()) registry_ = ZRPairedDeviceRegistry::create();
        return (pid = quellindPid()) > 0;
      });
      return pid;
    };
    // Waits until the killed process is gone and a new client has its answer from a new one.
    auto restart = [&](pid_t killed) {
      EXPECT_TRUE(eventually([&] { return ::kill(killed, 0) != 0 || quellindPid() != killed; })) << "the kill was not carried out";
      registry_ = ZRPairedDeviceRegistry::create();
      std::shared_ptr<ZRMutableDeviceCollection> collection;
      EXPECT_TRUE(eventually([&] {
        auto now = registry_->getDeviceCollection();
        if (now.ok()) collection = now.value().collection;
        return collection != nullptr;
      })) << "no quellind answered after the kill";
      return collection;
    };
    auto check = [&](const std::shared_ptr<ZRMutableDeviceCollection>& collection) {
      ASSERT_TRUE(collection);
      auto a = (*collection)[a_.pairingID];
      auto b = (*collection)[b_.pairingID];
      ASSERT_TRUE(a && b) << "a record that was acknowledged paired is gone";
      EXPECT_TRUE(a->isPaired());
      EXPECT_TRUE(b->isPaired());
      const auto nowActive = collection->activeDeviceID();
      ASSERT_TRUE(nowActive);
      EXPECT_TRUE(*nowActive == active || (activeMaybe && *nowActive == *activeMaybe))
          << "the active device is " << nowActive->string() << ", not the one acknowledged";
      active = *nowActive;
      activeMaybe.reset();
      const Value name = b->property(ZRDevicePropertyName).valueOrNull();
      EXPECT_TRUE(name == Value(bName) || (bNameMaybe && name == Value(*bNameMaybe)))
          << "device b is named " << (name.asString() ? *name.asString() : "(none)") << ", not " << bName;
      if (name.asString()) bName = *name.asString();
      bNameMaybe.reset();
      // The wrist device's change, acknowledged by the link service on arrival, whether or
      // not quellind lived to save it.
      EXPECT_TRUE(nameIs(aName)) << "the wrist device's change to " << aName << " was lost";
    };

    enum Activity { PropertyChange, ApplyDiff, Switch, StartUp };
    const char* activityNames[] = {"property change", "apply-diff", "switch", "start-up"};
    // The named points each activity passes, where the build has them.
    const std::map<Activity, std::vector<std::string>> points = {
        {PropertyChange, {"quellind:received-properties", "write:history.plist:synced-directory"}},
        {ApplyDiff, {"write:history.plist:wrote-half", "write:history.plist:synced-directory", "write:history.plist:renamed"}},
        {Switch, {"write:activeStateMachine.plist:synced-directory", "write:history.plist:renamed"}},
        {StartUp, {}},
    };
    // The schedule, drawn once: each kill's named point (none: a count of log lines).
    std::mt19937 random(GetParam());
    struct Planned {
      Activity activity;
      std::string point;
      std::size_t lines;
    };
    std::vector<Planned> plan;
    for (int kill = 0; kill < kKills; ++kill) {
      // Without switches, the kill the turn would give a switch goes to start-up.
      auto activity = static_cast<Activity>((kill + GetParam()) % 4);
      if (activity == Switch && !withSwitches) activity = StartUp;
      const auto& named = points.at(activity);
      const bool atPoint = files::testing::killPointsAvailable() && !named.empty() && random() % 2 == 0;
      const std::string point = atPoint ? named[random() % named.size()] : std::string();
      plan.push_back({activity, point, random() % 24});
    }
    auto marker = [&](int kill) { return root_ / ("kill-point-" + std::to_string(kill)); };
    // The quellinds started from now on die at the kill's point, the first of them to reach
    // it; "none" names no point.
    auto arm = [&](int kill) {
      const bool named = kill < kKills && !plan[kill].point.empty();
      return quellind::testing::setBusActivationEnvironment(files::testing::kKillPointVariable,
                                                            named ? plan[kill].point : std::string("none")) &&
             (!named ||
              quellind::testing::setBusActivationEnvironment(files::testing::kKillPointOnceVariable, marker(kill).string()));
    };
    if (!plan[0].point.empty()) {
      // The quellind of the set-up knows no point: the next one does.
      ASSERT_TRUE(arm(0));
      const pid_t idle = runningQuellind();
      ASSERT_GT(idle, 0);
      ::kill(idle, SIGKILL);
      check(restart(idle));
      if (HasFatalFailure()) return;
    }
    int atPoints = 0;
    for (int kill = 0; kill < kKills; ++kill) {
      const Planned& planned = plan[kill];
      const Activity activity = planned.activity;
      const bool atPoint = !planned.point.empty();
      SCOPED_TRACE("kill " + std::to_string(kill) + " during a " + activityNames[activity] +
                   (atPoint ? " at " + planned.point : " after " + std::to_string(planned.lines) + " log lines"));
      // A property change goes to the active device's record: its device is switched to
      // first (that switch is not one of the soak's). Even when the registry holds it active
      // already: a kill between the link service's switch and the registry's save leaves the
      // link service on the other device until the next switch, and the exchange waits.
      // That switch passes the writes of the kill's point too: when it dies there first, the
      // next quellind (which the point kills no more) switches, and the change is made on it.
      if (activity == PropertyChange && withSwitches) {
        const pid_t before = runningQuellind();
        activeMaybe = a_.pairingID;
        auto back = switchTo(a_.pairingID);
        if (back && atPoint && fs::exists(marker(kill))) {
          check(restart(before));
          if (HasFatalFailure()) return;
          activeMaybe = a_.pairingID;
          back = switchTo(a_.pairingID);
        }
        ASSERT_FALSE(back) << back->description();
        active = a_.pairingID;
        activeMaybe.reset();
      }
      const pid_t pid = runningQuellind();
      ASSERT_GT(pid, 0);
      const auto offset = logSize();
      std::atomic<bool> answered{false};
      std::thread work;
      switch (activity) {
        case PropertyChange:
          aName = "p" + std::to_string(kill + 1);
          work = std::thread([&, value = aName] {
            (void)command(control, "set-property name " + value);
            answered = true;
          });
          break;
        case ApplyDiff: {
          const std::string value = "b" + std::to_string(kill + 1);
          bNameMaybe = value;
          work = std::thread([&, value, registry = registry_] {
            auto diff = ZRDeviceCollectionDiff::initWithDeviceCollectionDiffDeviceDiffs(
                {{b_.pairingID, ZRDeviceDiffType::set({{ZRDevicePropertyName, ZRDevicePropertyDiffType::set(Value(value))}})}});
            if (quellind::testing::applyDiff(*registry, diff).ok()) {
              bName = value;
              bNameMaybe.reset();
            }
            answered = true;
          });
          break;
        }
        case Switch: {
          const Uuid target = active == a_.pairingID ? b_.pairingID : a_.pairingID;
          activeMaybe = target;
          work = std::thread([&, target, registry = registry_] {
            if (!quellind::testing::switchActiveDevice(*registry, target)) {
              active = target;
              activeMaybe.reset();
            }
            answered = true;
          });
          break;
        }
        case StartUp:
          // Killed as it starts: the previous one leaves, and a request starts the next.
          ::kill(pid, SIGKILL);
          EXPECT_TRUE(eventually([&] { return quellindPid() != pid; }));
          work = std::thread([&, registry = ZRPairedDeviceRegistry::create()] {
            // The bus may hand the first call to the killed process before it has noticed
            // that process is gone; the call is made again then.
            (void)eventually([&] { return registry->getDeviceCollection().ok(); });
            answered = true;
          });
          break;
      }
      const pid_t victim = activity == StartUp ? runningQuellind() : pid;
      if (victim <= 0) work.join();
      ASSERT_GT(victim, 0) << "no quellind started";
      if (atPoint) {
        // Dies at the point (the start checked after the last kill may have reached it
        // already), or, when the work did not pass it, is killed once the work is done.
        EXPECT_TRUE(eventually([&] { return fs::exists(marker(kill)) || answered; }));
        if (fs::exists(marker(kill))) ++atPoints;
      } else {
        EXPECT_TRUE(eventually([&] { return answered || linesSince(offset) >= planned.lines; }));
      }
      // The next kill's point, for the quellinds started from now on.
      ASSERT_TRUE(arm(kill + 1));
      ::kill(victim, SIGKILL);
      work.join();
      check(restart(victim));
      if (HasFatalFailure()) return;
    }

    // The last start settles: a start that took the phone for a restored one, or a recovery,
    // would unpair now.
    ASSERT_TRUE(eventually([&] { return logCount(kSettledLine) >= 1; }));
    const auto settled = logCount(kSettledLine);
    const pid_t last = quellindPid();
    ASSERT_GT(last, 0);
    ::kill(last, SIGKILL);
    auto collection = restart(last);
    ASSERT_TRUE(eventually([&] { return logCount(kSettledLine) > settled; })) << "the last start never settled";
    check(collection);
    EXPECT_EQ(logCount("Restored from backup with paired devices"), 0u);
    EXPECT_EQ(logCount("Recovering because reason"), 0u);
    EXPECT_EQ(logCount("unpairTriggerFileMissing"), 0u);
    EXPECT_TRUE(files::fileExists(triggerFile()));
    EXPECT_EQ(linkPairedDevices(), (std::set<Uuid>{a_.bluetoothID, b_.bluetoothID}));
    if (files::testing::killPointsAvailable()) {
      EXPECT_GE(atPoints, 1) << "no kill landed at a named point";
    }
    RecordProperty("killsAtNamedPoints", atPoints);
    EXPECT_EQ(wrist.stop(), 0);
  }
};

TEST_P(QuellindKillSoakTest, KillsLoseNoAcknowledgedChangeAndUnpairNothingAcknowledgedPaired) { soak(false); }

// With kills during switches too: a kill between the link service's switch and the
// registry's save of it must not leave the link service on the other device after the next
// start, and a kill in the middle of a switch must not leave no device active.
TEST_P(QuellindKillSoakTest, KillsDuringSwitchesToo) { soak(true); }

INSTANTIATE_TEST_SUITE_P(TwoHalves, QuellindKillSoakTest, ::testing::Values(43u, 44u));

// ---- Damaged files ----------------------------------------------------------------------------

class QuellindDamagedFileTest : public QuellindRobustnessTest, public ::testing::WithParamInterface<Damage> {
 protected:
  // Prepares a paired phone, damages the file in this case's way, starts again and runs
  // the check.
  void runCase(const std::function<fs::path()>& path, const std::function<void()>& check) {
    preparePairedPhone();
    if (HasFatalFailure()) return;
    damage(path(), GetParam());
    // The log then tells only of the start on the damaged file.
    std::error_code ignored;
    fs::remove(root_ / "var/log/quellind.log", ignored);
    start();
    startQuellindAndSettle();
    check();
    stop();
  }

  void checkSwitchable() {
    auto error = switchTo(inactive().pairingID);
    EXPECT_FALSE(error) << error->description();
    auto collection = registry_->getDeviceCollection();
    ASSERT_TRUE(collection.ok());
    EXPECT_EQ(collection.value().collection->activeDeviceID(), inactive().pairingID);
    EXPECT_GE(logCount("giving it a fresh slot"), 1u);
  }

  // Whether both records read back as paired. A read the connection loses (the settled
  // daemon's notification service connection or its own may end under a busy machine) is no
  // answer: the records are read again, on a fresh client, until one read comes back.
  bool bothStillPaired() {
    std::shared_ptr<ZRMutableDeviceCollection> collection;
    const bool read = eventually([&] {
      auto now = registry_->getDeviceCollection();
      if (now.ok()) {
        collection = now.value().collection;
        return true;
      }
      registry_ = ZRPairedDeviceRegistry::create();
      return false;
    });
    EXPECT_TRUE(read) << "the records could not be read";
    if (!collection) return false;
    for (auto* wrist : {&a_, &b_}) {
      auto record = (*collection)[wrist->pairingID];
      if (!record || !record->isPaired()) return false;
    }
    return true;
  }
};

// A history that could not be read is no word on the devices: neither the link service's
// devices nor the trigger file go.
TEST_P(QuellindDamagedFileTest, History) {
  runCase([&] { return stateDirectory() / "history.plist"; }, [&] {
    EXPECT_TRUE(hasSetAsideCopy(stateDirectory() / "history.plist"));
    EXPECT_TRUE(files::fileExists(triggerFile()));
    EXPECT_EQ(linkPairedDevices(), (std::set<Uuid>{a_.bluetoothID, b_.bluetoothID}));
  });
}

// A damaged trigger file is no sign of a restore from backup: nothing is unpaired.
TEST_P(QuellindDamagedFileTest, UnpairTriggerFile) {
  runCase([&] { return triggerFile(); }, [&] {
    EXPECT_EQ(logCount("Restored from backup with paired devices"), 0u);
    EXPECT_EQ(logCount("Recovering because reason"), 0u);
    EXPECT_TRUE(bothStillPaired());
    EXPECT_TRUE(hasSetAsideCopy(triggerFile()));
    EXPECT_FALSE(files::isDirectory(triggerFile()));
  });
}

// The link service lost its list: the registry adds its paired devices back.
TEST_P(QuellindDamagedFileTest, LinkPairedDeviceList) {
  runCase([&] { return linkStore(); }, [&] {
    EXPECT_TRUE(eventually([&] { return linkPairedDevices() == std::set<Uuid>{a_.bluetoothID, b_.bluetoothID}; }))
        << "the link service never got its paired devices back";
  });
}

TEST_P(QuellindDamagedFileTest, SecureProperties) {
  const auto file = [&] { return stateDirectory() / "historySecureProperties.plist"; };
  runCase(file, [&] {
    EXPECT_TRUE(eventually([&] { return hasSetAsideCopy(file()); })) << "the damaged store was not set aside";
    // The report is logged after the file is set aside, and the log reaches the test in its
    // own time.
    EXPECT_TRUE(eventually([&] { return logCount("Secure properties") >= 1u; })) << "the damage was not reported";
  });
}

TEST_P(QuellindDamagedFileTest, Preferences) {
  const auto file = [&] { return root_ / "var/mobile/Library/Preferences/com.orvek.VeskRegistry.plist"; };
  runCase(file, [&] {
    // Reported on stderr (the preference store sits below the log); set aside here.
    EXPECT_TRUE(hasSetAsideCopy(file()));
  });
}

// A damaged slot file of a paired device is set aside; the device gets a fresh slot and can
// be switched to.
TEST_P(QuellindDamagedFileTest, StateMachineOfTheOtherDevice) {
  runCase([&] { return stateDirectory() / ("stateMachine-" + inactive().pairingID.string() + ".plist"); },
          [&] { checkSwitchable(); });
}

TEST_P(QuellindDamagedFileTest, RecoveryManagerOfTheOtherDevice) {
  runCase([&] { return stateDirectory() / ("recoveryManager-" + inactive().pairingID.string() + ".plist"); },
          [&] { checkSwitchable(); });
}

// The active slot files lost: the active device's own slot takes their place, so the
// daemon still talks to it rather than starting with no device.
TEST_P(QuellindDamagedFileTest, ActiveStateMachine) {
  runCase([&] { return stateDirectory() / "activeStateMachine.plist"; }, [&] {
             EXPECT_GE(logCount("the active slot could not be loaded; loading the slot of"), 1u);
             EXPECT_EQ(logCount("the active slot could not be loaded; clearing it"), 0u);
             EXPECT_TRUE(bothStillPaired());
             // Set aside, not overwritten: the machine now on disk is the active device's own.
             if (GetParam() == Damage::Directory) return;
             EXPECT_TRUE(hasSetAsideCopy(stateDirectory() / "activeStateMachine.plist"));
             EXPECT_GE(logCount("Damaged state file"), 1u);
             auto machine = activeStateMachineOnDisk();
             ASSERT_TRUE(machine);
             EXPECT_EQ(machine->stateName(), "paired");
             EXPECT_EQ(machine->deviceID(), active_);
           });
}

// A write in the run that found the history damaged saves the fresh history in its place;
// the start after that still takes it for no word on the devices.
TEST_F(QuellindRobustnessTest, AFreshHistorySavedAfterADamagedOneEmptiesNothingAtTheNextStart) {
  preparePairedPhone();
  damage(stateDirectory() / "history.plist", Damage::RandomBytes);
  start();
  startQuellindAndSettle();
  // A record that is not paired: the fresh history is saved, and still holds no device.
  const Uuid stray = Uuid::random();
  auto saved = quellind::testing::applyDiff(*registry_, ZRDeviceCollectionDiff::initWithDeviceCollectionDiffDeviceDiffs(
          {{stray, ZRDeviceDiffType::set({{ZRDevicePropertyName, ZRDevicePropertyDiffType::set(Value("stray"))}})}}));
  ASSERT_TRUE(saved.ok()) << "the change was not saved: " << saved.error().description();
  stop();
  ASSERT_TRUE(files::fileExists(stateDirectory() / "history.plist"));

  start();
  startQuellindAndSettle();
  EXPECT_TRUE(files::fileExists(triggerFile()));
  EXPECT_EQ(linkPairedDevices(), (std::set<Uuid>{a_.bluetoothID, b_.bluetoothID}));
  EXPECT_GE(logCount("history unreadable mark"), 1u);
}

INSTANTIATE_TEST_SUITE_P(EveryDamage, QuellindDamagedFileTest, ::testing::ValuesIn(kAllDamage),
                         [](const ::testing::TestParamInfo<Damage>& info) {
                           switch (info.param) {
                             case Damage::Truncated: return "Truncated";
                             case Damage::RandomBytes: return "RandomBytes";
                             case Damage::Emptied: return "Emptied";
                             case Damage::Directory: return "Directory";
                           }
                           return "Unknown";
                         });

}  // namespace
}  // namespace quellind_robustness_test
