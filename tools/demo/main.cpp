// The system's main job as far as it is built: the phone pairs its simulated wrist
// device. Run on a private bus with a fresh device root (scripts/run does both): starts
// the link service and the wrist simulator, asks the registry (started on demand on the
// bus) to pair the wrist device it finds by its advertised name with an out-of-band key,
// follows the pairing through the radio (discovery, bond), the link and the state machine
// to "paired", pings the device, follows the two exchanging their properties, then has the
// registry unpair the device again (its recovery steps run to the end), prints what
// happened and shuts everything down.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "platform/base/Files.h"
#include "platform/base/UserDefaults.h"
#include "platform/notify/Notify.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/Semaphore.h"
#include "platform/log/Log.h"
#include "platform/messaging/LinkConnection.h"
#include "platform/messaging/RVXLocalPairing.h"
#include "platform/messaging/RVXService.h"
#include "platform/registry-client/ZRConnectivitySubscriber.h"
#include "platform/registry-client/ZRPairedDeviceRegistry.h"
#include "platform/registry-client/ZRRegistryServiceProtocol.h"
#include "daemons/registry/pairing/ZRState.h"
#include "daemons/registry/pairing/ZRStateMachine.h"
#include "platform/registry/RegistryNames.h"
#include "tools/demo/RegistrySide.h"
#include "tools/wrist-sim/EchoHandler.h"
#include "tools/wrist-sim/control/ControlSocket.h"
#include "platform/testing/ChildProcess.h"

namespace {

using namespace platform;
using namespace platform::messaging;

constexpr double kStepTimeout = 20.0;
constexpr std::uint16_t kPingType = 1;
// Ends in the advertising version: 1 pairs with the link set up alongside Bluetooth.
constexpr const char* kAdvertisedName = "Kivra-v1";

void say(const char* who, const std::string& text) {
  std::printf("  [%-5s] %s\n", who, text.c_str());
  std::fflush(stdout);
}

int fail(const std::string& why) {
  std::printf("  [fail ] %s\n", why.c_str());
  std::fflush(stdout);
  return 1;
}

std::string printable(const Data& data) {
  std::string text;
  for (auto byte : data) text += (byte >= 0x20 && byte < 0x7F) ? static_cast<char>(byte) : '.';
  return text;
}

std::optional<Error> await(const std::function<void(RVXCompletion)>& call) {
  dispatch::Semaphore done;
  auto result = std::make_shared<std::optional<Error>>(makeRVXError(kRVXErrorTimedOut, "no answer"));
  call([result, done](const std::optional<Error>& error) mutable {
    *result = error;
    done.signal();
  });
  if (!done.wait(kStepTimeout)) return makeRVXError(kRVXErrorTimedOut, "no answer in time");
  return *result;
}

// The phone's ping service: the send report and the response of one request.
class Pinger : public RVXServiceDelegate {
 public:
  void serviceAccountIdentifierDidSendWithSuccess(const std::shared_ptr<RVXService>&, const std::shared_ptr<RVXAccount>&,
                                                  const std::string& identifier, bool success,
                                                  const std::optional<Error>& error) override {
    std::lock_guard lock(mutex_);
    reports_.push_back({identifier, success, error});
    changed_.signal();
  }
  void serviceConnectedDevicesChanged(const std::shared_ptr<RVXService>&, const RVXDeviceList&) override {
    changed_.signal();
  }
  void response(const std::shared_ptr<RVXProtobuf>& protobuf) {
    std::lock_guard lock(mutex_);
    responses_.push_back(protobuf);
    changed_.signal();
  }

  struct Report {
    std::string identifier;
    bool success;
    std::optional<Error> error;
  };
  std::optional<Report> reportFor(const std::string& identifier) {
    std::lock_guard lock(mutex_);
    for (const auto& r : reports_)
      if (r.identifier == identifier) return r;
    return std::nullopt;
  }
  std::shared_ptr<RVXProtobuf> responseTo(const std::string& identifier) {
    std::lock_guard lock(mutex_);
    for (const auto& r : responses_)
      if (r->context().incomingResponseIdentifier == identifier) return r;
    return nullptr;
  }
  bool wait() { return changed_.wait(kStepTimeout); }

 private:
  std::mutex mutex_;
  std::vector<Report> reports_;
  std::vector<std::shared_ptr<RVXProtobuf>> responses_;
  dispatch::Semaphore changed_;
};

void sayRecords(const platform::registry::ZRMutableDeviceCollection& collection) {
  auto lines = demo::describeRecords(collection);
  if (lines.empty()) say("reg", "   registry: no paired devices yet");
  for (const auto& line : lines) say("reg", " " + line);
}

// Asks until `done` accepts the answer; the wrist device and the daemon work on their own
// time, so the demo looks again every 50 ms up to the step's time-out.
template <typename Ask>
bool waitFor(Ask ask) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(kStepTimeout);
  while (std::chrono::steady_clock::now() < deadline) {
    if (ask()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

std::string wristSays(const std::string& control, const std::string& command) {
  auto answer = wristsim::sendControlCommand(control, command);
  return answer.ok() ? *answer : "error " + answer.error().description();
}

// The pairing state machine of the active slot as quellind last wrote it.
std::string stateMachineState() {
  auto data = files::readFile(files::devicePath("/var/mobile/Library/DeviceRegistry.state/activeStateMachine.plist"));
  if (!data.ok()) return {};
  auto machine = archive::KeyedUnarchiver::unarchiveObjectOfClass<quellind::pairing::ZRStateMachine>(*data);
  return machine.ok() && *machine ? (*machine)->stateName() : std::string();
}

// Follows the state machine until it reaches `wanted`, telling each state it passes; the
// recovery state ends the wait.
bool followStateMachine(const std::string& wanted, std::string& last) {
  namespace states = quellind::pairing::states;
  waitFor([&] {
    const std::string now = stateMachineState();
    if (!now.empty() && now != last) {
      last = now;
      say("reg", "   state machine: " + now);
    }
    return now == wanted || now == states::kTriggerRecoveryManager;
  });
  return last == wanted;
}

// The registry pairs the wrist device for real: the client hands quellind the advertised
// name and an out-of-band key (the wrist device holds the same key, as the pairing pattern
// would carry it); quellind discovers the device, bonds with it over the radio, adds it to
// the link service and, once the two have exchanged their properties, finalizes. As the
// pairing client the demo then asks for normal mode, and the state machine runs to
// "paired".
int pairThroughTheRegistry(const std::string& advertisedName, const std::string& control, Uuid& pairingID,
                           Uuid& bluetoothID) {
  using namespace platform::registry;
  namespace states = quellind::pairing::states;
  auto registry = ZRPairedDeviceRegistry::create();
  auto before = registry->getDeviceCollection();
  if (!before.ok()) return fail("registry: " + before.error().description());
  say("reg", "quellind answered: history index " + std::to_string(before.value().nextIndex) + ", " +
                 std::to_string(before.value().collection->count()) + " record(s)");
  sayRecords(*before.value().collection);

  // A fresh key from the secure random source; it is handed on, never printed.
  const auto random = Uuid::random().bytes();
  const Data key(random.begin(), random.end());
  std::string hex;
  for (auto byte : key) {
    static const char* digits = "0123456789abcdef";
    hex += digits[byte >> 4];
    hex += digits[byte & 0xF];
  }
  const std::string held = wristSays(control, "oob-key " + hex);
  if (held.rfind("ok", 0) != 0) return fail("wrist-sim took no key: " + held);
  say("wrist", "holds the pairing's out-of-band key (" + std::to_string(key.size()) + " bytes)");

  say("reg", "-> pair \"" + advertisedName + "\" out of band");
  auto asked = registry->service().call(ZRPublicService::kCompanionOOBPair, advertisedName, key, ZROptions());
  if (!asked.ok()) return fail("pairing request: " + asked.error().description());
  say("reg", "<- the pairing has begun");

  std::string state;
  if (!followStateMachine(states::kConfigure, state)) return fail("the pairing stopped in " + state);
  say("radio", "the wrist device: " + wristSays(control, "radio-status").substr(3));
  say("link", "the wrist device: " + wristSays(control, "status").substr(3));
  auto collection = registry->getDeviceCollection();
  if (!collection.ok()) return fail("registry: " + collection.error().description());
  auto active = collection.value().collection->activeDevice();
  if (!active || !active->pairingID()) return fail("the pairing made no active record");
  pairingID = *active->pairingID();
  auto bt = active->property(ZRDevicePropertyBluetoothIdentifier).valueOrNull().asUuid();
  if (!bt) return fail("the record holds no Bluetooth identifier");
  bluetoothID = *bt;
  sayRecords(*collection.value().collection);

  say("reg", "-> as the pairing client: normal mode for " + pairingID.string());
  registry->service().send(ZRPublicService::kEnterCompatibilityState, ZRCount(4), pairingID);
  if (!followStateMachine(states::kPaired, state)) return fail("the pairing stopped in " + state);
  auto after = registry->getDeviceCollection();
  if (!after.ok()) return fail("registry: " + after.error().description());
  say("reg", "<- paired");
  sayRecords(*after.value().collection);
  return 0;
}

// The wrist device's view of the phone's properties for the transcript: a set (the
// capabilities) is shown by its size, not its members.
std::string shortProperties(std::string text) {
  for (std::size_t at = text.find("=set("); at != std::string::npos; at = text.find("=set(", at + 1)) {
    auto end = text.find(')', at);
    if (end == std::string::npos) break;
    std::size_t members = 1 + static_cast<std::size_t>(std::count(text.begin() + static_cast<std::ptrdiff_t>(at),
                                                                  text.begin() + static_cast<std::ptrdiff_t>(end), ','));
    text.replace(at, end + 1 - at, "=set of " + std::to_string(members));
  }
  return text;
}

std::string recordName(platform::registry::ZRPairedDeviceRegistry& registry, const Uuid& pairingID) {
  auto collection = registry.getDeviceCollection();
  if (!collection.ok()) return {};
  auto record = (*collection.value().collection)[pairingID];
  return record ? record->property(platform::registry::ZRDevicePropertyName).valueOrNull().stringValue() : "";
}

// The paired device and the phone exchanged their properties in full while pairing; then
// each side's change reaches the other.
int exchangeProperties(const Uuid& pairingID, const std::string& control) {
  using namespace platform::registry;
  auto registry = ZRPairedDeviceRegistry::create();
  say("reg", "   the record as the wrist device described itself: \"" + recordName(*registry, pairingID) + "\"");
  std::string phoneProperties;
  if (!waitFor([&] {
        phoneProperties = wristSays(control, "properties phone");
        return phoneProperties.rfind("ok ", 0) == 0 && phoneProperties != "ok none";
      })) {
    return fail("the phone's properties never reached the wrist device (" + phoneProperties + ")");
  }
  say("wrist", "<- the phone's properties, all of them: " + shortProperties(phoneProperties.substr(3)));

  const std::string watchName = "Kivra Sport";
  say("wrist", "-> the wrist device renames itself \"" + watchName + "\": " +
                   wristSays(control, "set-property name " + watchName));
  if (!waitFor([&] { return recordName(*registry, pairingID) == watchName; })) {
    return fail("the wrist device's new name never reached its record");
  }
  say("reg", "<- the record's name is now \"" + watchName + "\"");

  const std::string phoneName = "Demo Phone";
  auto& defaults = UserDefaults::shared();
  (void)defaults.setAppValue("name", Value(phoneName), "com.orvek.VeskRegistry.localProperties");
  (void)defaults.synchronize("com.orvek.VeskRegistry.localProperties");
  (void)notify::post("com.orvek.veskregistry.localpropertieschanged");
  say("phone", "-> the phone is renamed \"" + phoneName + "\"");
  if (!waitFor([&] {
        phoneProperties = wristSays(control, "properties phone");
        return phoneProperties.find("name=\"" + phoneName + "\"") != std::string::npos ||
               phoneProperties.find("name=" + phoneName) != std::string::npos;
      })) {
    return fail("the phone's new name never reached the wrist device (" + phoneProperties + ")");
  }
  say("wrist", "<- the change arrived; the phone as the wrist device knows it: " +
                   shortProperties(phoneProperties.substr(3)));
  return 0;
}

// The registry unpairs the device: its recovery run tells the wrist device, removes the
// messaging service's pairing, the pairing store and the Bluetooth bond, and the record
// leaves the collection.
int unpairTheDevice(const Uuid& pairingID, const Uuid& bluetoothID, const std::string& control) {
  using namespace platform::registry;
  auto registry = ZRPairedDeviceRegistry::create();
  // The steps that undo the pairing, newest (numbered 1, the last to be added) last.
  auto steps = registry->service().call(ZRPublicService::kRecoveryDescription);
  if (steps.ok() && steps.value()) {
    if (const std::string* text = &*steps.value()) {
      std::size_t start = 0;
      while (start < text->size()) {
        auto end = text->find('\n', start);
        say("reg", "   recovery step " + text->substr(start, end == std::string::npos ? end : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
      }
    }
  }
  say("reg", "-> unpair " + pairingID.string());
  auto asked = registry->service().call(ZRPublicService::kUnpair, pairingID, ZROptions());
  if (!asked.ok()) return fail("unpair: " + asked.error().description());
  say("reg", "<- the unpair has begun");
  if (!waitFor([&] {
        auto now = registry->getDeviceCollection();
        return now.ok() && !(*now.value().collection)[pairingID];
      })) {
    return fail("the unpaired device's record never left the registry");
  }
  say("wrist", "<- will-unpair requests heard: " + wristSays(control, "unpair-requests").substr(3));
  std::vector<Uuid> paired;
  if (auto e = await([&](auto done) {
        RVXLocalPairingGetPairedDevicesWithCompletionBlock(
            [&paired, done](const std::vector<Uuid>& list, const std::optional<Error>& error) {
              paired = list;
              done(error);
            },
            nullptr);
      })) {
    return fail("link: " + e->localizedDescription());
  }
  if (std::find(paired.begin(), paired.end(), bluetoothID) != paired.end()) {
    return fail("the link service still pairs the unpaired device");
  }
  say("link", "the link service no longer pairs " + bluetoothID.string());
  auto after = registry->getDeviceCollection();
  if (!after.ok()) return fail("registry: " + after.error().description());
  say("reg", "<- the recovery ran to its end; the record is gone");
  sayRecords(*after.value().collection);
  return 0;
}

// The registry advises gorvand to sync the active device once it is connected, the phone
// was unlocked and the device is fully compatible (state 4); gorvand then runs one
// activity per registered sync service.
void reportSyncAdvice(const Uuid& pairingID) {
  using namespace platform::registry;
  std::size_t services = 0;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(files::devicePath("/System/Library/PairedSync/ClientList"), ec))
    if (entry.path().extension() == ".plist") ++services;
  say("sync", std::to_string(services) + " sync service(s) registered");
  auto advice = notify::registerCheck(ZRPairedDeviceRegistryPairedSyncIsOkayToSyncKarstNotification);
  // The advice follows the link and the settle at once; a few seconds tell.
  bool advised = false;
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
       !advised && std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(std::chrono::milliseconds(50)))
    advised = advice.ok() && notify::getState(advice.token).state == 1;
  auto registry = ZRPairedDeviceRegistry::create();
  auto collection = registry->getDeviceCollection();
  auto record = collection.ok() ? (*collection.value().collection)[pairingID] : nullptr;
  auto compatibility = record ? record->property(ZRDevicePropertyCompatibilityState).valueOrNull().uint64Value(0) : 0;
  if (advised) {
    say("sync", "<- quellind advises a sync of the active device; gorvand starts its initial sync session");
  } else {
    say("sync", "   quellind does not advise a sync yet: the device is in compatibility state " +
                    std::to_string(compatibility) + " (a sync is advised from state 4)");
  }
  if (advice.ok()) notify::cancel(advice.token);
}

std::shared_ptr<RVXDevice> connectedDevice(const RVXService& service, const Uuid& uuid) {
  for (const auto& device : service.devices()) {
    if (device->nsuuid() == uuid && device->isConnected()) return device;
  }
  return nullptr;
}

int run() {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS") || !std::getenv("DEVICE_ROOT")) {
    std::fprintf(stderr, "demo: run it through scripts/run (it needs a private bus and a device root)\n");
    return 2;
  }
  std::printf("The phone pairs its wrist device\n");
  say("setup", "private bus, fresh device root " + files::deviceRoot().string());

  platform::testing::ChildProcess linkd, wrist;
  if (!linkd.start({MESSAGING_LINKD_PATH}, kStepTimeout)) return fail("the link service did not start");
  say("link", "messaging-linkd is listening (pid " + std::to_string(linkd.pid()) + ")");
  if (!wrist.start({WRIST_SIM_PATH, "--name", "Kivra", "--os-version", "9.2", "--os-build", "KV204", "--advertise-name",
                    kAdvertisedName},
                   kStepTimeout)) {
    return fail("wrist-sim did not start");
  }
  auto wristUUID = Uuid::parse(wrist.readyField("uuid"));
  if (!wristUUID) return fail("wrist-sim printed no Bluetooth UUID: " + wrist.readyLine());
  say("wrist", "wrist-sim is up as " + wristUUID->string() + " (pid " + std::to_string(wrist.pid()) +
                   "), advertising \"" + kAdvertisedName + "\"");

  // 1. The registry pairs the wrist device: radio, bond, link, properties, state machine.
  Uuid pairingID, bluetoothID;
  if (int status = pairThroughTheRegistry(kAdvertisedName, wrist.readyField("control"), pairingID, bluetoothID)) {
    return status;
  }
  if (bluetoothID != *wristUUID) return fail("the paired device is not the one on the link");

  // 2. The link: the paired device shows up connected.
  auto pinger = std::make_shared<Pinger>();
  auto queue = dispatch::Queue::serial("demo.phone");
  auto service = std::make_shared<RVXService>(wristsim::kPingService);
  service->setProtobufActionForIncomingResponsesOfType(
      [weak = std::weak_ptr<Pinger>(pinger)](const std::shared_ptr<RVXProtobuf>& p) {
        if (auto s = weak.lock()) s->response(p);
      },
      kPingType);
  service->addDelegate(pinger, queue);
  std::shared_ptr<RVXDevice> device;
  while (!(device = connectedDevice(*service, bluetoothID))) {
    if (!pinger->wait()) return fail("the wrist device never showed up connected on the link");
  }
  say("link", "paired device on the link: \"" + device->name() + "\", OS " + device->productVersion() + " (" +
                  device->productBuildVersion() + "), " + (device->isConnected() ? "connected" : "away") +
                  (device->isDefaultPairedDevice() ? ", default paired device" : ""));

  // 3. A ping and its answer.
  Data payload{'h', 'e', 'l', 'l', 'o', ',', ' ', 'w', 'r', 'i', 's', 't'};
  Dictionary options{{RVXSendMessageOptionTimeoutKey, Value(kStepTimeout)},
                     {RVXSendMessageOptionExpectsPeerResponseKey, Value(true)}};
  auto sent = service->sendProtobuf(RVXProtobuf(payload, kPingType, false), {RVXDefaultPairedDevice}, 300, options);
  if (!sent.ok()) return fail("ping refused: " + sent.error().localizedDescription());
  say("ping", "-> request " + *sent + " \"" + printable(payload) + "\"");
  std::shared_ptr<RVXProtobuf> answer;
  std::optional<Pinger::Report> report;
  while (!(answer = pinger->responseTo(*sent)) || !(report = pinger->reportFor(*sent))) {
    if (!pinger->wait()) return fail("no answer to the ping in time");
  }
  say("ping", std::string("   send report: ") + (report->success ? "delivered" : "failed"));
  say("ping", "<- response to " + answer->context().incomingResponseIdentifier + " \"" + printable(answer->data()) +
                  "\" from " + (service->deviceForFromID(answer->context().fromID) ? "the paired device" : "?"));
  if (answer->data() != payload) return fail("the answer does not carry the ping's payload");

  // 4. The two exchange their properties.
  if (int status = exchangeProperties(pairingID, wrist.readyField("control"))) return status;

  // 5. The sync coordinator waits for the registry's advice about the active device.
  reportSyncAdvice(pairingID);

  // 6. The registry unpairs the device again.
  if (int status = unpairTheDevice(pairingID, bluetoothID, wrist.readyField("control"))) return status;

  // 7. Shut down; quellind goes with the private bus.
  device.reset();
  service.reset();
  auto quit = wristsim::sendControlCommand(wrist.readyField("control"), "quit");
  int wristStatus = quit.ok() ? wrist.wait() : wrist.stop();
  LinkConnection::setCurrent(nullptr);  // leave the link service before it goes
  int linkStatus = linkd.stop();
  say("end", "wrist-sim exited with " + std::to_string(wristStatus) + ", messaging-linkd with " +
                 std::to_string(linkStatus));
  return wristStatus == 0 && linkStatus == 0 ? 0 : 1;
}

}  // namespace

int main() {
  // The transcript on stdout is the demo's output; the log keeps to real trouble.
  if (!std::getenv("LOG_LEVEL")) platform::log::setMinimumLevel(platform::log::Level::Error);
  const int status = run();
  // No worker may run a block while the exit handlers destroy the statics it uses.
  platform::dispatch::endWorkBeforeExit();
  return status;
}
