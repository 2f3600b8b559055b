// A flooding wrist device against the real daemon: quellind, the messaging link service
// and wrist-sim on a private bus. The active device sends 2,000 property updates at once;
// meanwhile a client asks for the device list again and again.
//
// Reported: the worst and the mean time of a list call while the flood is taken in (the
// goal is under 100 ms throughout), whether the last update landed, the bytes written to
// the history files (every version of history.plist and of the secure properties, seen
// through inotify as each lands), the size of the final history.plist and their ratio
// (the goal is at most 10).
#include <benchmark/benchmark.h>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/dispatch/Semaphore.h"
#include "platform/ipc/testing/PrivateBus.h"
#include "platform/messaging/LinkConnection.h"
#include "platform/messaging/RVXLocalPairing.h"
#include "platform/registry-client/ZRPairedDeviceRegistry.h"
#include "platform/registry-client/ZRRegistryServiceProtocol.h"
#include "tools/wrist-sim/control/ControlSocket.h"
#include "platform/testing/ChildProcess.h"

namespace {

using namespace platform::registry;
using platform::Uuid;
using platform::Value;
namespace msg = platform::messaging;
using Clock = std::chrono::steady_clock;

// Goes into the command sent to the wrist device and into the name the client waits for, so the
// two cannot drift apart.
constexpr int kUpdates = 2000;

// Turns a call that reports through a completion into one that blocks. It is true only if the
// completion came within 30 seconds and carried no error.
bool await(const std::function<void(msg::RVXCompletion)>& call) {
  platform::dispatch::Semaphore done;
  // Shared with the completion, so one that arrives after the wait has given up still writes to
  // live memory.
  auto failed = std::make_shared<std::atomic<bool>>(true);
  call([failed, done](const std::optional<platform::Error>& error) mutable {
    *failed = error.has_value();
    done.signal();
  });
  // The wait comes first, so the flag is looked at only after the completion has stored it and
  // signalled.
  return done.wait(30.0) && !*failed;
}

// Sums the size of every version of the history files as it lands in the directory.
class WriteCounter {
 public:
  // The directory must exist before it can be watched, and the thread starts last, once the
  // descriptor it polls is ready. Creating the counter before the first change is recorded lets it
  // see the first version too.
  explicit WriteCounter(std::filesystem::path directory) : directory_(std::move(directory)) {
    std::filesystem::create_directories(directory_);
    // Non-blocking, so a read cannot hold the thread and delay its stop; close-on-exec keeps the
    // descriptor out of child processes.
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    // The watch is on the directory because a rename puts a new file under the old name, and a
    // watch on the file would stay with the replaced one.
    inotify_add_watch(fd_, directory_.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE);
    thread_ = std::thread([this] { run(); });
  }
  ~WriteCounter() {
    // The flag, the join and then the close: the thread uses the descriptor until it ends, which
    // takes about one poll timeout at most when it is idle.
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  // May be read while the thread is still counting, since the totals are atomic.
  std::uint64_t bytes() const { return bytes_; }
  std::uint64_t versions() const { return versions_; }

 private:
  void run() {
    // The kernel packs records of varying length into the buffer, and the alignment lets them be
    // read in place as inotify_event.
    alignas(inotify_event) char buffer[8192];
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      // The 20 ms limit is what lets the loop notice the stop flag when no file changes. A timeout
      // and an error both go round again.
      if (::poll(&p, 1, 20) <= 0) continue;
      ssize_t n = ::read(fd_, buffer, sizeof buffer);
      for (ssize_t at = 0; at < n;) {
        auto* event = reinterpret_cast<inotify_event*>(buffer + at);
        // A record is its header and a padded name: for history.plist, 16 bytes and 13 characters
        // padded to 16, so 32 in all. The step is taken before the tests below, since a skipped
        // record would otherwise be read again forever.
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        // A version counts when it is renamed into place under its final name. Close events also
        // wake the thread but add nothing.
        if (!(event->mask & IN_MOVED_TO) || event->len == 0) continue;
        std::string name = event->name;
        if (name != "history.plist" && name != "historySecureProperties.plist") continue;
        struct stat info {};
        // A file that is gone by now adds neither bytes nor a version.
        if (::stat((directory_ / name).c_str(), &info) == 0) {
          bytes_ += static_cast<std::uint64_t>(info.st_size);
          ++versions_;
        }
      }
    }
  }

  std::filesystem::path directory_;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> bytes_{0};
  std::atomic<std::uint64_t> versions_{0};
  std::thread thread_;
};

void BM_WristDeviceFloodsTheRegistry(benchmark::State& state) {
  for (auto _ : state) {
    platform::ipc::testing::PrivateBus bus;
    if (!bus.start().ok()) {
      state.SkipWithError("cannot start a private bus");
      return;
    }
    // Cleared here and again at the end, so a link connection from one run is not carried into
    // another bus.
    msg::LinkConnection::setCurrent(nullptr);
    platform::testing::ChildProcess linkd, wrist;
    if (!linkd.start({MESSAGING_LINKD_PATH}) ||
        !wrist.start({WRIST_SIM_PATH, "--no-radio", "--host-name", "flooder", "--name", "flooder"})) {
      state.SkipWithError("cannot start the link service or the wrist device");
      return;
    }
    auto bluetoothID = *Uuid::parse(wrist.readyField("uuid"));
    // The same key goes to both ends, to the wrist device over its control socket and to the link
    // service in the pairing call.
    const platform::Data key(32, 0x3c);
    // The steps run in order and stop at the first failure: the device gets its key, the link
    // service adds it as paired, then its setup is marked complete.
    auto keyed = wristsim::sendControlCommand(wrist.readyField("control"), "link-key " + platform::hexString(key));
    if (!keyed.ok() || *keyed != "ok link-key set" ||
        !await([&](auto done) { msg::RVXLocalPairingAddPairedDevice(bluetoothID, key, done, nullptr); }) ||
        !await([&](auto done) { msg::RVXLocalPairingSetupCompletedForPairedDevice(bluetoothID, done, nullptr); })) {
      state.SkipWithError("cannot pair the wrist device with the link service");
      return;
    }
    const std::filesystem::path stateDirectory =
        std::filesystem::path(bus.deviceRoot()) / "var/mobile/Library/DeviceRegistry.state";
    WriteCounter writes(stateDirectory);

    auto registry = ZRPairedDeviceRegistry::create();
    const Uuid pairingID = Uuid::random();
    ZRDevicePropertyDiffs properties = ZRMutableDevice::diffsToPair(true, platform::Date::now());
    properties[ZRDevicePropertyPairingID] = ZRDevicePropertyDiffType::set(Value(pairingID));
    // Ties the new record to the simulated device, whose identifier was read from its ready output
    // and paired above.
    properties[ZRDevicePropertyBluetoothIdentifier] = ZRDevicePropertyDiffType::set(Value(bluetoothID));
    // Differs from flood-2000, so the client cannot take the starting name for the last update.
    properties[ZRDevicePropertyName] = ZRDevicePropertyDiffType::set(Value("flooder"));
    auto record = ZRDeviceCollectionDiff::initWithDeviceCollectionDiffDeviceDiffs(
        {{pairingID, ZRDeviceDiffType::set(std::move(properties))}});
    const Value archive = encodeDiff(record);
    // The archive is tested before it is used, and the record is applied before the switch that
    // names it, since a device has to be recorded to become the active one.
    if (!archive.asData() ||
        !registry->privateService().call(ZRPrivateService::kApplyDiff, *archive.asData()).ok() ||
        !registry->service().call(ZRPublicService::kSwitchActiveDevice, pairingID, false).ok()) {
      state.SkipWithError("cannot make the wrist device the active one");
      return;
    }

    // The client: list calls back to back until the last update is in the record.
    const Value last("flood-" + std::to_string(kUpdates));
    std::atomic<bool> landed{false};
    // Plain variables are enough here: the client thread alone writes them, and this thread reads
    // them after the join.
    double worst = 0, worstAt = 0, total = 0;
    const auto floodStart = Clock::now();
    std::uint64_t calls = 0, failures = 0;
    // Started before the flood is sent, so the list calls cover it from its first update.
    std::thread client([&] {
      // Without a limit a lost last update would keep the client asking forever. After 300 seconds
      // it stops with landed still false, and the counter reports 0.
      auto deadline = Clock::now() + std::chrono::seconds(300);
      while (!landed && Clock::now() < deadline) {
        auto start = Clock::now();
        auto snapshot = registry->getDeviceCollection();
        double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (ms > worst) {
          worst = ms;
          // Measured from the start of the client, to show where in the flood the slowest call
          // began.
          worstAt = std::chrono::duration<double, std::milli>(start - floodStart).count();
        }
        // Added before the result is checked, so failed calls weigh in the mean and can be the
        // worst as well.
        total += ms;
        ++calls;
        if (!snapshot.ok()) {
          ++failures;
          continue;
        }
        auto device = (*snapshot.value().collection)[pairingID];
        if (device && device->property(ZRDevicePropertyName).valueOrNull() == last) landed = true;
      }
    });
    auto started = Clock::now();
    auto sent = wristsim::sendControlCommand(wrist.readyField("control"),
                                             "flood-property " + std::to_string(kUpdates) + " name flood");
    client.join();
    // Runs from sending the command until the client has seen the last name or given up, so it
    // includes the final list call.
    double tookMs = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    // Let the last save land, then read what is on disk.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    std::error_code ignored;
    auto finalSize = std::filesystem::file_size(stateDirectory / "history.plist", ignored);
    auto snapshot = registry->getDeviceCollection();

    // Manual time is given in seconds, hence the division.
    state.SetIterationTime(tookMs / 1000.0);
    state.counters["sent_ok"] = sent.ok() ? 1 : 0;
    state.counters["last_update_landed"] = landed ? 1 : 0;
    state.counters["list_calls"] = static_cast<double>(calls);
    state.counters["list_failures"] = static_cast<double>(failures);
    state.counters["worst_list_ms"] = worst;
    state.counters["worst_list_started_at_ms"] = worstAt;
    state.counters["mean_list_ms"] = calls ? total / static_cast<double>(calls) : 0;
    state.counters["history_entries"] = snapshot.ok() ? static_cast<double>(snapshot.value().nextIndex) : 0;
    state.counters["bytes_written"] = static_cast<double>(writes.bytes());
    state.counters["file_versions"] = static_cast<double>(writes.versions());
    state.counters["final_history_bytes"] = static_cast<double>(finalSize);
    state.counters["written_per_final"] =
        finalSize ? static_cast<double>(writes.bytes()) / static_cast<double>(finalSize) : 0;

    registry.reset();
    wrist.stop();
    msg::LinkConnection::setCurrent(nullptr);
    linkd.stop();
    bus.stop();
  }
}
// One iteration starts and stops the whole set of processes. Manual time leaves that setup and the
// two-second pause out of the reported figure.
BENCHMARK(BM_WristDeviceFloodsTheRegistry)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
