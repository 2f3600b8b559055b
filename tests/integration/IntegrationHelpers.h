// Shared by the tests that run quellind, the messaging link service and wrist-sim as real
// processes on a private bus.
#pragma once

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/base/Files.h"
#include "platform/base/UserDefaults.h"
#include "platform/crypto/Random.h"
#include "platform/dispatch/Semaphore.h"
#include "platform/ipc/Errors.h"
#include "platform/ipc/testing/PrivateBus.h"
#include "platform/messaging/LinkConnection.h"
#include "platform/messaging/RVXLocalPairing.h"
#include "platform/messaging/RVXTypes.h"
#include "platform/registry/Device.h"
#include "platform/registry/Diffs.h"
#include "platform/registry/Registry.h"
#include "platform/registry-client/ZRPairedDeviceRegistry.h"
#include "platform/registry-client/ZRRegistryServiceProtocol.h"
#include "tools/wrist-sim/control/ControlSocket.h"
#include "platform/testing/ChildProcess.h"
#include "platform/base/testing/WaitUntil.h"

namespace quellind::testing {

inline constexpr double kIntegrationWait = 20.0;

// True once the process `pid` has ended (a zombie nobody reaped has) and the bus has let go
// of it, so that a request to one of its names starts its next instance rather than being
// handed to it and lost.
inline bool hasEndedAndLeftTheBus(pid_t pid) {
  return platform::testing::processHasEnded(pid) && !platform::ipc::testing::busHasConnectionOf(pid);
}

// Runs a tool to its end: its exit status (-1 when it did not exit) and what it wrote to its
// standard output and error. `environment` sets variables over this process's own.
inline std::pair<int, std::string> runTool(std::vector<std::string> arguments,
                                           const std::vector<std::pair<std::string, std::string>>& environment = {}) {
  std::vector<std::string> variables;
  for (char** entry = ::environ; *entry != nullptr; ++entry) {
    const std::string_view variable(*entry);
    bool replaced = false;
    for (const auto& [name, value] : environment) replaced = replaced || variable.rfind(name + "=", 0) == 0;
    if (!replaced) variables.emplace_back(variable);
  }
  for (const auto& [name, value] : environment) variables.push_back(name + "=" + value);
  std::vector<char*> argv, envp;
  for (auto& a : arguments) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& v : variables) envp.push_back(v.data());
  envp.push_back(nullptr);
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return {-1, "no pipe"};
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipeFds[1], 1);
    ::dup2(pipeFds[1], 2);
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(pipeFds[1]);
  std::string output;
  char buffer[4096];
  for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) output.append(buffer, static_cast<std::size_t>(n));
  ::close(pipeFds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

// The line quellind logs each time it has settled.
inline constexpr const char* kSettledLine = "Settled: handing the history to the badger";

// True once the test passes, checked until `seconds` have gone by.
template <typename Test>
bool eventually(Test test, double seconds = kIntegrationWait) {
  // Another process does the work; there is no clock of ours to drive.
  return platform::testing::waitUntil(test, seconds);
}

// Asks for a session with `start` until gorvand schedules one, asking again while gorvand
// refuses it because the last session has not yet been cleared; `gorvandLog` reads its log
// so far. True once gorvand scheduled one within `seconds`.
inline bool startWhenGorvandIsFree(const std::function<void()>& start,
                                   const std::function<std::string()>& gorvandLog, double seconds) {
  const auto answers = [&] {
    const std::string log = gorvandLog();
    const auto count = [&](const std::string& what) {
      std::size_t n = 0;
      for (auto at = log.find(what); at != std::string::npos; at = log.find(what, at + 1)) ++n;
      return n;
    };
    return std::pair(count("Scheduling syncSession "), count("Tried to schedule a sync session "));
  };
  return eventually(
      [&] {
        const auto before = answers();
        start();
        bool taken = false;
        eventually(
            [&] {
              const auto now = answers();
              taken = now.first > before.first;
              return taken || now.second > before.second;
            },
            seconds);
        return taken;
      },
      seconds);
}

// The number of a "field=N" word in a wrist-sim status line, when it is one.
// The record quellind's discovery made for the wrist device advertising `name`: `client`
// begins discovery, `registry` is asked for the collection. Discovery stays open: ending it
// clears the unpaired records it made, this one too.
template <typename Client>
std::optional<platform::Uuid> discoveredRecordNamed(Client& client, platform::registry::ZRPairedDeviceRegistry& registry,
                                                    const std::string& name) {
  if (!client.call(platform::registry::method::kBeginDiscovery, {}).ok()) return std::nullopt;
  std::optional<platform::Uuid> found;
  eventually([&] {
    auto collection = registry.getDeviceCollection();
    if (!collection.ok()) return false;
    const auto& devices = *collection.value().collection;
    for (const platform::Uuid& id : devices) {
      const platform::Value advertised =
          devices[id]->property(platform::registry::ZRDevicePropertyAdvertisedName).valueOrNull();
      if (advertised.asString() && *advertised.asString() == name) found = id;
    }
    return found.has_value();
  });
  return found;
}

// `client` asks for a passcode pairing of the wrist device advertising `name`, once
// quellind (its log read through `log`) has settled after start-up: it clears unpaired
// records then, so a record cleared under the request is looked up again. The record
// quellind took, or why there is none.
template <typename Client, typename Log>
platform::Result<platform::Uuid> requestPasscodePairingNamed(Client& client,
                                                             platform::registry::ZRPairedDeviceRegistry& registry,
                                                             const std::string& name, Log log) {
  auto failure = [](const std::string& why) {
    return platform::Result<platform::Uuid>(platform::Error::withDescription("test", 1, why));
  };
  (void)registry.getDeviceCollection();
  if (!eventually([&] { return log().find("State machine started up: Queued events processed") != std::string::npos; })) {
    return failure("quellind never settled");
  }
  std::optional<platform::Error> refused;
  for (int attempt = 0; attempt < 3; ++attempt) {
    auto id = discoveredRecordNamed(client, registry, name);
    if (!id) return failure("discovery found no record for " + name);
    auto answer = client.call(platform::registry::method::kCompanionPasscodePair, {platform::Value(*id), platform::Value()});
    if (!answer.ok()) return platform::Result<platform::Uuid>(answer.error());
    refused = answer.value().empty() ? std::nullopt : platform::registry::decodeError(answer.value().at(0));
    if (!refused) return platform::Result<platform::Uuid>(*id);
  }
  return platform::Result<platform::Uuid>(*refused);
}

inline std::optional<std::int64_t> statusNumber(const std::string& status, const std::string& field) {
  auto at = status.find(" " + field + "=");
  if (at == std::string::npos) return std::nullopt;
  std::string digits = status.substr(at + field.size() + 2);
  digits = digits.substr(0, digits.find(' '));
  if (digits.empty() || digits.size() > 18 || digits.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  return std::stoll(digits);
}

// Sets a variable of the environment the test's bus gives the services it starts from now
// on, so that one start of a daemon can run with a kill point and the next with none (a
// value that names no point: the bus takes no empty value), on the same bus and radio.
inline bool setBusActivationEnvironment(const std::string& name, const std::string& value) {
  const std::string command =
      "dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
      "org.freedesktop.DBus.UpdateActivationEnvironment 'dict:string:string:" + name + "," + value + "' >/dev/null";
  return std::system(command.c_str()) == 0;
}

// The switch request that answers once the switch has ended.
inline constexpr const char* kSwitch = "hlnSwitchActiveDeviceWithDeviceIDIsHopvaneOperationHasCompleted";

// Runs a call of the link service's client and waits (at most `seconds`) for its answer:
// none, or its error.
inline std::optional<platform::Error> awaitRVX(const std::function<void(platform::messaging::RVXCompletion)>& call,
                                               double seconds = kIntegrationWait) {
  namespace msg = platform::messaging;
  platform::dispatch::Semaphore done;
  auto result = std::make_shared<std::optional<platform::Error>>(msg::makeRVXError(msg::kRVXErrorTimedOut, "no answer"));
  call([result, done](const std::optional<platform::Error>& error) mutable {
    *result = error;
    done.signal();
  });
  if (!done.wait(seconds)) return msg::makeRVXError(msg::kRVXErrorTimedOut, "no answer in time");
  return *result;
}

inline std::optional<platform::Error> await(const std::function<void(platform::messaging::RVXCompletion)>& call) {
  return awaitRVX(call, kIntegrationWait);
}

// A record of a paired device as a pairing leaves it; `active` false leaves the active
// flag out, so a later settle picks the active device. `synced` gives it a pairing store in
// which its initial sync is recorded as done, so that the registry does not hold it active
// for a sync that no test runs.
inline std::shared_ptr<const platform::registry::ZRDeviceCollectionDiff> pairedRecord(
    const platform::Uuid& pairingID, const platform::Uuid& bluetoothID, const std::string& name, bool active = true,
    bool synced = false) {
  namespace reg = platform::registry;
  reg::ZRDevicePropertyDiffs properties = reg::ZRMutableDevice::diffsToPair(true, platform::Date::now());
  if (synced) {
    auto store = platform::files::deviceRoot() / "pairings" / pairingID.string();
    auto domain = platform::SyncedDomainAccessor::make("com.orvek.pairedsync", pairingID.string(), store);
    if (domain) {
      (void)domain->setValue("hasCompletedInitialSync", platform::Value(true));
      (void)domain->synchronize();
    }
    properties[reg::ZRDevicePropertyLocalPairingDataStorePath] = reg::ZRDevicePropertyDiffType::set(platform::Value(store.string()));
  }
  properties[reg::ZRDevicePropertyPairingID] = reg::ZRDevicePropertyDiffType::set(platform::Value(pairingID));
  properties[reg::ZRDevicePropertyBluetoothIdentifier] = reg::ZRDevicePropertyDiffType::set(platform::Value(bluetoothID));
  properties[reg::ZRDevicePropertyName] = reg::ZRDevicePropertyDiffType::set(platform::Value(name));
  if (!active) properties.erase(reg::ZRDevicePropertyIsActive);
  return reg::ZRDeviceCollectionDiff::initWithDeviceCollectionDiffDeviceDiffs(
      {{pairingID, reg::ZRDeviceDiffType::set(std::move(properties))}});
}

// Stores a collection diff through the private service, as a tool granted the diff key
// does: none, or why it was not stored.
inline platform::Status applyDiff(platform::registry::ZRPairedDeviceRegistry& registry,
                                  const std::shared_ptr<const platform::registry::ZRDeviceCollectionDiff>& diff) {
  namespace reg = platform::registry;
  const platform::Value archive = reg::encodeDiff(diff);
  if (!archive.asData()) {
    return platform::ipc::makeError(platform::ipc::ErrorCode::ArgumentsRefused, "the diff cannot be archived");
  }
  return registry.privateService().call(reg::ZRPrivateService::kApplyDiff, *archive.asData());
}

// Switches the active device and waits for the switch to end: none, or its error.
inline std::optional<platform::Error> switchActiveDevice(platform::registry::ZRPairedDeviceRegistry& registry,
                                                         const std::optional<platform::Uuid>& pairingID) {
  auto answer = registry.service().call(platform::registry::ZRPublicService::kSwitchActiveDevice, pairingID, false);
  if (answer.ok()) return std::nullopt;
  return answer.error();
}

// The running (not yet reaped) quellind whose device root is `root`, or 0.
inline pid_t quellindPidFor(const std::filesystem::path& root) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string comm;
    std::ifstream(entry.path() / "comm") >> comm;
    if (comm != "quellind") continue;
    std::ifstream environ(entry.path() / "environ", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(environ)), std::istreambuf_iterator<char>());
    if (all.find("DEVICE_ROOT=" + root.string() + '\0') == std::string::npos) continue;
    std::string stat;
    std::getline(std::ifstream(entry.path() / "stat"), stat);
    auto close = stat.rfind(')');
    if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z') continue;
    return static_cast<pid_t>(std::stol(name));
  }
  return 0;
}

// One phone's disk across restarts of its daemons: a device root that outlives each
// private bus it is started on, with the link service and a registry client on the bus of
// the moment. quellind logs to <root>/var/log/quellind.log (LOG_FILE is set while it lives).
class QuellindPhone {
 public:
  explicit QuellindPhone(const std::string& prefix)
      : root_(std::filesystem::temp_directory_path() / (prefix + "-" + platform::Uuid::random().string())) {
    std::filesystem::create_directories(root_);
    setenv("LOG_FILE", "1", 1);
  }
  ~QuellindPhone() {
    stop();
    unsetenv("LOG_FILE");
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  QuellindPhone(const QuellindPhone&) = delete;
  QuellindPhone& operator=(const QuellindPhone&) = delete;

  // A bus with the link service; quellind starts at the client's first request.
  bool start() {
    bus_.emplace(root_.string());
    if (!bus_->start().ok()) return false;
    platform::messaging::LinkConnection::setCurrent(nullptr);
    if (!linkd_.start({MESSAGING_LINKD_PATH})) return false;
    registry_ = platform::registry::ZRPairedDeviceRegistry::create();
    return true;
  }
  // Ends the bus and waits until its services (and their last saves) are over.
  void stop() {
    registry_.reset();
    platform::messaging::LinkConnection::setCurrent(nullptr);
    if (linkd_.running()) linkd_.stop();
    if (bus_) bus_->stopAndWaitForServices();
    bus_.reset();
  }

  std::size_t logCount(const std::string& text) const {
    auto data = platform::files::readFile(root_ / "var/log/quellind.log");
    std::string all = data.ok() ? std::string(data->begin(), data->end()) : std::string();
    std::size_t count = 0;
    for (auto at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++count;
    return count;
  }
  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path stateDirectory() const { return root_ / "var/mobile/Library/DeviceRegistry.state"; }
  // The running quellind of this device root, or 0.
  pid_t quellindPid() const { return quellindPidFor(root_); }
  const std::shared_ptr<platform::registry::ZRPairedDeviceRegistry>& registry() const { return registry_; }

 private:
  std::filesystem::path root_;
  std::optional<platform::ipc::testing::PrivateBus> bus_;
  platform::testing::ChildProcess linkd_;
  std::shared_ptr<platform::registry::ZRPairedDeviceRegistry> registry_;
};

// Adds the running wrist-sim of control socket `control` to the link service as a pairing
// without the radio does: a fresh link key goes to the device (its `link-key`) and, with
// the add, to the link service, to which the device then proves it.
inline std::optional<platform::Error> addWristToLinkService(const std::string& control, const platform::Uuid& bluetoothID,
                                                            double seconds = kIntegrationWait) {
  auto key = platform::crypto::randomBytes(32);
  if (!key.ok()) return key.error();
  auto answer = wristsim::sendControlCommand(control, "link-key " + platform::hexString(*key));
  if (!answer.ok() || answer->rfind("ok", 0) != 0) {
    return platform::Error::withDescription("test", 1, "link-key: " + (answer.ok() ? *answer : answer.error().description()));
  }
  namespace msg = platform::messaging;
  return awaitRVX([&](auto done) { msg::RVXLocalPairingAddPairedDevice(bluetoothID, *key, done, nullptr); }, seconds);
}

// One simulated wrist device and what the tests need of it.
struct Wrist {
  platform::testing::ChildProcess process;
  platform::Uuid bluetoothID;
  platform::Uuid pairingID = platform::Uuid::random();
  std::string control;

  // Starts it without a radio and pairs it with the link service (set-up completed).
  bool startPaired(std::vector<std::string> arguments, double seconds = kIntegrationWait) {
    if (!process.start(std::move(arguments))) return false;
    auto uuid = platform::Uuid::parse(process.readyField("uuid"));
    if (!uuid) return false;
    bluetoothID = *uuid;
    control = process.readyField("control");
    return pairWithLinkService(seconds);
  }
  // Pairs the running device with the link service (set-up completed), with a fresh key: also
  // after a registry that held no record of it purged it from there.
  bool pairWithLinkService(double seconds = kIntegrationWait) {
    namespace msg = platform::messaging;
    return !addToLinkService(seconds) &&
           !awaitRVX([&](auto done) { msg::RVXLocalPairingSetupCompletedForPairedDevice(bluetoothID, done, nullptr); },
                     seconds);
  }
  std::optional<platform::Error> addToLinkService(double seconds = kIntegrationWait) {
    return addWristToLinkService(control, bluetoothID, seconds);
  }
  std::string command(const std::string& line) const {
    auto answer = wristsim::sendControlCommand(control, line);
    return answer.ok() ? *answer : "error " + answer.error().description();
  }
};

// A private bus with the messaging link service running (MESSAGING_LINKD_PATH). A test
// stops its wrist devices and its clients before this TearDown runs.
class LinkServiceBusTest : public platform::ipc::testing::PrivateBusTest {
 protected:
  void SetUp() override {
    PrivateBusTest::SetUp();
    if (HasFatalFailure()) return;
    platform::messaging::LinkConnection::setCurrent(nullptr);
    ASSERT_TRUE(linkd_.start({MESSAGING_LINKD_PATH}));
  }
  void TearDown() override {
    platform::messaging::LinkConnection::setCurrent(nullptr);
    if (linkd_.running()) linkd_.stop();
    PrivateBusTest::TearDown();
  }
  // Stops each wrist device still running; a clean exit is expected of it.
  static void stopAll(std::initializer_list<Wrist*> wrists) {
    for (auto* wrist : wrists) {
      if (wrist->process.running()) {
        EXPECT_EQ(wrist->process.stop(), 0);
      }
    }
  }

  platform::testing::ChildProcess linkd_;
};

}  // namespace quellind::testing
