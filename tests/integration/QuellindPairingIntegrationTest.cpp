// Real processes on a private bus: quellind, the messaging link service and a simulated
// wrist device on the radio service. A client asks quellind to pair the wrist device it
// finds by its advertised name, with an out-of-band key or by the passcode the wrist device
// shows and the client types. A good pairing ends
// with the state machine "paired", as quellind wrote it to its active slot; a spoiled one
// (one wrist-sim per case) in its pairing error and a recovery that leaves no bond, link or
// store. quellind logs to <root>/var/log/quellind.log.
#include <gtest/gtest.h>

#include <signal.h>

#include <cctype>
#include <filesystem>
#include <mutex>

#include "daemons/registry/coordinator/ZRTarnwick.h"
#include "platform/base/Files.h"
#include "platform/base/Json.h"
#include "platform/base/PropertyList.h"
#include "platform/base/UserDefaults.h"
#include "platform/ipc/Connection.h"
#include "platform/ipc/testing/PrivateBus.h"
#include "platform/dispatch/Semaphore.h"
#include "platform/messaging/LinkConnection.h"
#include "platform/messaging/RVXLocalPairing.h"
#include "platform/registry-client/ZRPairedDeviceRegistry.h"
#include "platform/registry-client/ZRRegistryServiceProtocol.h"
#include "tests/integration/IntegrationHelpers.h"
#include "tests/integration/PairedStateHelpers.h"

namespace quellind_pairing_test {
namespace {

using namespace platform::registry;
using platform::Uuid;
using platform::Value;
namespace fs = std::filesystem;
namespace msg = platform::messaging;
using quellind::testing::eventually;

constexpr const char* kName = "Kestrel-v1";
constexpr const char* kKeyHex = "00112233445566778899aabbccddeeff";
constexpr double kFirstRequestTimeout = 8.0;

// A pairing client on its own connection to the public service, so it hears what quellind
// tells pairing clients: that a passcode pairing wants the passcode, and the passcode when
// the phone is the side that shows it.
class PairingClient {
 public:
  PairingClient() : queue_(platform::dispatch::Queue::serial("test.pairing-client")) {
    connection_ = platform::ipc::Connection::create(kZRPublicServiceName);
    connection_->setQueue(queue_);
    connection_->setRemoteObjectInterface(ZRPublicServiceInterface());
    auto table = std::make_shared<platform::ipc::Service<ZRPublicClient>>();
    table->on(ZRPublicClient::kDeviceIDNeedsPasscode, [this](std::optional<platform::Uuid>, ZRShownPasskey passkey) {
      std::lock_guard lock(mutex_);
      ++passcodeRequests_;
      passcode_ = passkey.number();
    });
    table->on(ZRPublicClient::kHasNewOOBKey, [](std::optional<platform::Data>) {});
    platform::ipc::Service<ZRPublicClient>::exportOn(*connection_, table);
    connection_->resume();
  }
  ~PairingClient() { connection_->invalidate(); }
  platform::Result<platform::Array> call(const std::string& name, platform::Array arguments) {
    std::optional<platform::Result<platform::Array>> result;
    auto proxy = connection_->synchronousRemoteObjectProxyWithErrorHandler(
        [&](const platform::Error& error) { result = platform::Result<platform::Array>(error); },
        std::chrono::seconds(10));
    proxy.call(name, std::move(arguments), [&](const platform::Array& values) { result = platform::Result<platform::Array>(values); });
    return result ? *result : platform::Result<platform::Array>(platform::Error::withDescription("test", 1, "no answer"));
  }
  void send(const std::string& name, platform::Array arguments) {
    connection_->remoteObjectProxyWithErrorHandler([](const platform::Error&) {}).send(name, std::move(arguments));
  }
  std::optional<std::int64_t> passcode() const {
    std::lock_guard lock(mutex_);
    return passcode_;
  }
  int passcodeRequests() const {
    std::lock_guard lock(mutex_);
    return passcodeRequests_;
  }

 private:
  std::shared_ptr<platform::dispatch::Queue> queue_;
  std::shared_ptr<platform::ipc::Connection> connection_;
  mutable std::mutex mutex_;
  std::optional<std::int64_t> passcode_;
  int passcodeRequests_ = 0;
};

class QuellindPairingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("quellind-pairing-" + Uuid::random().string());
    fs::create_directories(root_);
    setenv("LOG_FILE", "1", 1);
    bus_.emplace(root_.string());
    ASSERT_TRUE(bus_->start().ok());
    // A failed attempt ends at the first-request time-out: shortened, so each case ends
    // in seconds instead of the built-in 80.
    ASSERT_TRUE(platform::UserDefaults::shared()
                    .setAppValue(quellind::kZRTarnwickFirstRequestTimeoutKey, Value(kFirstRequestTimeout),
                                 quellind::kZRTarnwickDefaultsDomain)
                    .ok());
    msg::LinkConnection::setCurrent(nullptr);
    ASSERT_TRUE(linkd_.start({MESSAGING_LINKD_PATH}));
    registry_ = ZRPairedDeviceRegistry::create();
    ASSERT_TRUE(wrist_.start({WRIST_SIM_PATH, "--host-name", "kestrel", "--name", "Kestrel", "--advertise-name", kName}));
    control_ = wrist_.readyField("control");
  }
  void TearDown() override {
    if (wrist_.running()) wrist_.stop();
    registry_.reset();
    msg::LinkConnection::setCurrent(nullptr);
    if (linkd_.running()) linkd_.stop();
    if (bus_) bus_->stopAndWaitForServices();
    bus_.reset();
    unsetenv("LOG_FILE");
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  std::string command(const std::string& line) const {
    auto answer = wristsim::sendControlCommand(control_, line);
    return answer.ok() ? *answer : "error " + answer.error().description();
  }
  std::string log() const {
    auto data = platform::files::readFile(root_ / "var/log/quellind.log");
    return data.ok() ? std::string(data->begin(), data->end()) : std::string();
  }
  // The pairing stores quellind made, one directory per pairing ID.
  std::vector<std::string> pairingStores() const {
    std::vector<std::string> stores;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(root_ / "var/mobile/Library/DeviceRegistry", ignored)) {
      if (Uuid::parse(entry.path().filename().string())) stores.push_back(entry.path().string());
    }
    return stores;
  }
  std::string stateOnDisk() const { return quellind::testing::stateMachineOnDisk(root_); }
  std::shared_ptr<ZRMutableDevice> activeDevice() const {
    auto collection = registry_->getDeviceCollection();
    return collection.ok() ? collection.value().collection->activeDevice() : nullptr;
  }
  static std::optional<std::string> stringProperty(const ZRMutableDevice& device, std::string_view key) {
    const Value value = device.property(key).valueOrNull();
    const std::string* text = value.asString();
    return text ? std::optional<std::string>(*text) : std::nullopt;
  }
  // The wrist device's own word on its link ("link=up ...") and its bonds ("bonds=1").
  bool wristHas(const std::string& statusCommand, const std::string& field) const {
    return command(statusCommand).find(field) != std::string::npos;
  }
  void finishAsThePairingClient() {
    quellind::testing::finishAsThePairingClient(*registry_, root_, [&] { return log(); });
  }
  // Pairs by passcode: the wrist device shows the code, quellind asks its client for it
  // (with no code of its own to show) and the client answers with the code shown plus
  // `offset`.
  void pairByPasscode(PairingClient& client, std::int64_t offset) {
    auto id = quellind::testing::requestPasscodePairingNamed(client, *registry_, kName, [&] { return log(); });
    ASSERT_TRUE(id.ok()) << id.error().description() << "\n" << log();
    ASSERT_TRUE(eventually([&] { return client.passcodeRequests() > 0; })) << log();
    EXPECT_FALSE(client.passcode()) << "the phone types the code; it has none to show";
    std::optional<std::int64_t> shown;
    ASSERT_TRUE(eventually([&] {
      return (shown = quellind::testing::statusNumber(command("radio-status"), "display-passkey")).has_value();
    })) << command("radio-status");
    client.send(method::kNotifyPasscode, {Value(*shown + offset), Value(*id)});
  }
  std::optional<platform::Error> requestOOBPairing(const std::string& name = kName) {
    platform::Data key;
    for (std::size_t i = 0; i + 1 < std::string(kKeyHex).size(); i += 2) {
      key.push_back(static_cast<std::uint8_t>(std::stoi(std::string(kKeyHex).substr(i, 2), nullptr, 16)));
    }
    auto answer = registry_->service().call(ZRPublicService::kCompanionOOBPair, name, key, ZROptions());
    if (answer.ok()) return std::nullopt;
    return answer.error();
  }

  fs::path root_;
  std::optional<platform::ipc::testing::PrivateBus> bus_;
  platform::testing::ChildProcess linkd_;
  platform::testing::ChildProcess wrist_;
  std::string control_;
  std::shared_ptr<ZRPairedDeviceRegistry> registry_;
};

TEST_F(QuellindPairingTest, AnOutOfBandRequestPairsTheWristThroughToThePairedState) {
  ASSERT_NE(command(std::string("oob-key ") + kKeyHex).rfind("error", 0), 0u);
  auto error = requestOOBPairing();
  ASSERT_FALSE(error) << error->description();
  finishAsThePairingClient();
  EXPECT_NE(log().find("Tarnwick: propertiesReceived- ready, finalizing BT/RVX pairing"), std::string::npos);
  EXPECT_EQ(log().find("Not activating because"), std::string::npos);

  auto active = activeDevice();
  ASSERT_TRUE(active);
  EXPECT_TRUE(active->isPaired());
  const auto store = stringProperty(*active, platform::registry::ZRDevicePropertyLocalPairingDataStorePath);
  ASSERT_TRUE(store) << "the pairing store is recorded on the device";
  EXPECT_TRUE(fs::is_directory(*store)) << *store;
  EXPECT_EQ(pairingStores(), std::vector<std::string>{*store});
  // What the wrist device sent of itself reached its record.
  EXPECT_EQ(stringProperty(*active, platform::registry::ZRDevicePropertyAdvertisedName), std::optional<std::string>(kName));
  EXPECT_TRUE(wristHas("radio-status", "bonds=1")) << command("radio-status");
  EXPECT_TRUE(wristHas("status", "link=up")) << command("status");
}

TEST_F(QuellindPairingTest, APasscodePairingTakesTheClientsCodeThroughToThePairedState) {
  PairingClient client;
  pairByPasscode(client, 0);
  if (HasFatalFailure()) return;
  finishAsThePairingClient();
  EXPECT_EQ(log().find("Not activating because"), std::string::npos);
  EXPECT_TRUE(wristHas("radio-status", "bonds=1")) << command("radio-status");
  EXPECT_TRUE(wristHas("status", "link=up")) << command("status");
}

TEST_F(QuellindPairingTest, TheWristDeviceAsksToUnpairAfterThePairingAndTheRecoveryAnswersAndUndoesIt) {
  ASSERT_NE(command(std::string("oob-key ") + kKeyHex).rfind("error", 0), 0u);
  auto error = requestOOBPairing();
  ASSERT_FALSE(error) << error->description();
  finishAsThePairingClient();
  auto paired = activeDevice();
  ASSERT_TRUE(paired && paired->isPaired());
  const auto pairingID = paired->pairingID();
  ASSERT_TRUE(pairingID);

  auto sent = command("will-unpair");
  ASSERT_EQ(sent.rfind("ok", 0), 0u) << sent;
  EXPECT_TRUE(eventually([&] {
    auto collection = registry_->getDeviceCollection();
    return collection.ok() && (*collection.value().collection)[*pairingID] == nullptr;
  }, 60)) << log();
  // The remote-unpair step answered the wrist device's request instead of asking anew.
  EXPECT_NE(log().find("The messaging unpair message triggered an enhanced recovery"), std::string::npos);
  EXPECT_TRUE(eventually([&] { return log().find("ZRRecovery: Unpair message response sent") != std::string::npos; }));
  EXPECT_EQ(command("unpair-requests").rfind("ok 0", 0), 0u) << command("unpair-requests");
  // The answer reached the wrist device as the answer to its request.
  EXPECT_TRUE(eventually([&] { return command("unpair-requests").find("answered=1") != std::string::npos; }))
      << command("unpair-requests");
  EXPECT_TRUE(pairingStores().empty());
}

// How the wrist device or the client spoils the pairing. Each ends at the (shortened)
// first-request time-out in its pairing error and a recovery that leaves nothing behind.
struct Spoiler {
  const char* name;
  const char* command;  // to the wrist device before the request, or none
  bool byPasscode;      // else out of band
  std::int64_t passcodeOffset;
  std::int64_t error = 7;                  // Bluetooth pairing failed
  const char* advertisedName = nullptr;    // another than the fixture's, for its strategy
  const char* cause = nullptr;             // the radio's error the recorded one carries
};

constexpr const char* kKeyMismatch = "The two sides did not present the same key";

class QuellindPairingFailureTest : public QuellindPairingTest, public ::testing::WithParamInterface<Spoiler> {};

TEST_P(QuellindPairingFailureTest, ASpoiledPairingEndsInItsErrorAndLeavesNoBondLinkOrStore) {
  const auto& c = GetParam();
  const std::string name = c.advertisedName ? c.advertisedName : kName;
  if (c.advertisedName) {
    wrist_.stop();
    ASSERT_TRUE(wrist_.start({WRIST_SIM_PATH, "--host-name", "kestrel", "--name", "Kestrel", "--advertise-name", name}));
    control_ = wrist_.readyField("control");
  }
  ASSERT_NE(command(std::string("oob-key ") + kKeyHex).rfind("error", 0), 0u);
  if (c.command) {
    ASSERT_NE(command(c.command).rfind("error", 0), 0u);
  }
  PairingClient client;
  if (c.byPasscode) {
    pairByPasscode(client, c.passcodeOffset);
    if (HasFatalFailure()) return;
  } else {
    auto error = requestOOBPairing(name);
    ASSERT_FALSE(error) << error->description();
  }
  // An unanswered prompt ends only when the radio gives up on it, some 30 s on.
  EXPECT_TRUE(eventually([&] { return log().find("Not activating because") != std::string::npos; }, 60)) << log();
  EXPECT_EQ(log().find("Tarnwick: Paired to BT device"), std::string::npos);
  // The pairing report records the attempt's error, with the radio's reason for it.
  const std::string recorded =
      "Setting pairing error: Error Domain=com.orvek.veskregistry.pairingerror Code=" + std::to_string(c.error) + " ";
  EXPECT_TRUE(eventually([&] { return log().find(recorded) != std::string::npos; })) << log();
  if (c.cause) {
    const std::string text = log();
    const auto at = text.find(recorded);
    const std::string line = at == std::string::npos ? std::string() : text.substr(at, text.find('\n', at) - at);
    EXPECT_NE(line.find(c.cause), std::string::npos) << line;
  }
  EXPECT_TRUE(eventually([&] { return wristHas("radio-status", "bonds=0"); })) << command("radio-status");
  EXPECT_TRUE(eventually([&] { return wristHas("status", "paired=no"); })) << command("status");
  EXPECT_TRUE(eventually([&] { return stateOnDisk() == quellind::pairing::states::kUnpaired; })) << stateOnDisk();
  EXPECT_TRUE(eventually([&] { return pairingStores().empty(); })) << "a pairing store was left";
}

INSTANTIATE_TEST_SUITE_P(Quellind, QuellindPairingFailureTest,
                         ::testing::Values(Spoiler{"AnotherKey", "oob-key ffeeddccbbaa99887766554433221100", false, 0,
                                                   7, nullptr, kKeyMismatch},
                                           Spoiler{"Refuses", "pairing refuse", false, 0},
                                           Spoiler{"Disconnects", "pairing disconnect", false, 0},
                                           // A wrong passkey is its own error; the retries the failure
                                           // sets off must not bury its cause.
                                           Spoiler{"WrongPasscode", nullptr, true, 1, 28, nullptr, kKeyMismatch},
                                           // The prompt stays unanswered: the radio's own time-out fails
                                           // the attempt after the pairing timer ran out.
                                           Spoiler{"TimesOut", "pairing silent", false, 0},
                                           // A sequential pairing writes its strategy record first; the
                                           // wrist device answers the write as garbage, so no pairer
                                           // starts and the attempt ends while discovering.
                                           Spoiler{"GarbageWrite", "garbage-write on", false, 0, 32, "Kestrel-v2"}),
                         [](const auto& info) { return std::string(info.param.name); });

// quellind dies at a point of an out-of-band pairing: as the bond is made, or as the first
// history holding the attempt's record reaches the disk. The next start, on the same bus
// and radio, takes the interrupted pairing back: no bond of the phone's, no record of the
// attempt and no pairing store are left.
class QuellindPairingKillTest : public QuellindPairingTest, public ::testing::WithParamInterface<const char*> {
 protected:
  void TearDown() override {
    quellind::testing::setBusActivationEnvironment(platform::files::testing::kKillPointVariable, "none");
    QuellindPairingTest::TearDown();
  }
  // The devices the link service holds, those still being added among them.
  std::vector<std::string> linkDevices() const {
    platform::dispatch::Semaphore listed;
    auto devices = std::make_shared<std::optional<std::vector<std::string>>>();
    msg::RVXGetPairedDevicesWithCompletionBlock(
        [devices, listed](const std::vector<std::string>& ids, const std::optional<platform::Error>& error) mutable {
          if (!error) *devices = ids;
          listed.signal();
        },
        nullptr);
    // An unanswered or failed listing is no proof of an empty one.
    if (!listed.wait(20.0) || !*devices) return {"(no answer)"};
    return **devices;
  }
  // The bonds the phone's radio host keeps on disk.
  std::string phoneBonds() const {
    std::string all;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(root_ / "var/mobile/Library/Bluetooth/Hosts", ignored)) {
      if (entry.path().filename().string().rfind("kestrel", 0) == 0) continue;
      auto data = platform::files::readFile(entry.path());
      if (!data.ok()) continue;
      auto decoded = platform::json::decode(std::string(data->begin(), data->end()));
      if (!decoded.ok()) continue;
      const auto* bonds = decoded.value()["pairedPeers"].asArray();
      if (bonds && !bonds->empty()) all += entry.path().filename().string() + " ";
    }
    return all;
  }
};

TEST_P(QuellindPairingKillTest, TheNextStartUndoesTheInterruptedPairing) {
  if (!platform::files::testing::killPointsAvailable()) GTEST_SKIP() << "this build has no kill points (release build)";
  ASSERT_NE(command(std::string("oob-key ") + kKeyHex).rfind("error", 0), 0u);
  // A first run settles the phone; the one after it, which alone has the kill point (the
  // bus starts any later one without), takes the pairing request.
  auto settledRuns = [&] {
    std::size_t count = 0;
    const std::string text = log();
    for (auto at = text.find(quellind::testing::kSettledLine); at != std::string::npos;
         at = text.find(quellind::testing::kSettledLine, at + 1)) {
      ++count;
    }
    return count;
  };
  (void)registry_->getDeviceCollection();
  ASSERT_TRUE(eventually([&] { return settledRuns() > 0; })) << log();
  const pid_t settled = quellind::testing::quellindPidFor(root_);
  ASSERT_GT(settled, 0);
  ASSERT_TRUE(quellind::testing::setBusActivationEnvironment(platform::files::testing::kKillPointVariable, GetParam()));
  ASSERT_EQ(::kill(settled, SIGKILL), 0);
  ASSERT_TRUE(eventually([&] { return quellind::testing::quellindPidFor(root_) != settled; }));
  // The bus may not have seen the end of the killed one yet: asked again until one runs.
  ASSERT_TRUE(eventually([&] {
    registry_ = ZRPairedDeviceRegistry::create();
    (void)registry_->getDeviceCollection();
    return quellind::testing::quellindPidFor(root_) > 0;
  }));
  const pid_t armed = quellind::testing::quellindPidFor(root_);
  ASSERT_TRUE(quellind::testing::setBusActivationEnvironment(platform::files::testing::kKillPointVariable, "none"));
  (void)requestOOBPairing();
  // The quellind that took the request stops there. (Under load the bus may already have
  // started the next one for a client's request by the time this looks, so "no quellind
  // running" is not the sign: the one that took it is gone.)
  ASSERT_TRUE(eventually([&] { return quellind::testing::quellindPidFor(root_) != armed; }, 60))
      << "the kill point was not reached\n" << log();

  // The next request starts quellind again.
  registry_ = ZRPairedDeviceRegistry::create();
  EXPECT_TRUE(eventually([&] {
    auto collection = registry_->getDeviceCollection();
    if (!collection.ok()) return false;
    for (const Uuid& id : *collection.value().collection) {
      (void)id;
      return false;
    }
    return true;
  }, 60)) << "a record of the interrupted pairing was left\n" << log();
  // The phone's side of the bond (the simulated wrist keeps its own, as a real one does
  // until it notices).
  EXPECT_TRUE(eventually([&] { return phoneBonds().empty(); }, 60)) << "the phone kept a bond: " << phoneBonds();
  EXPECT_TRUE(eventually([&] { return pairingStores().empty(); })) << "a pairing store was left";
  // Nor does the link service keep the device, paired or half-added.
  EXPECT_TRUE(eventually([&] { return linkDevices().empty(); }, 60))
      << "the link service kept " << (linkDevices().empty() ? std::string() : linkDevices().front());
}

INSTANTIATE_TEST_SUITE_P(Quellind, QuellindPairingKillTest,
                         ::testing::Values("quellind:messaging-pairing-added", "quellind:bluetooth-paired",
                                           "write:history.plist:synced-directory"),
                         [](const auto& info) {
                           std::string name;
                           for (char c : std::string(info.param)) {
                             if (std::isalnum(static_cast<unsigned char>(c))) name += c;
                           }
                           return name;
                         });

}  // namespace

namespace {

// A link store an earlier version wrote holds its devices without keys, and the link
// service takes no peer for such a device. quellind's next start hands the link service the
// bond's key of each device the registry holds paired, and the wrist device's link comes up
// again without a new pairing.
TEST_F(QuellindPairingTest, ALinkStoreWithoutKeysGetsTheBondsKeyAtTheNextStart) {
  ASSERT_NE(command(std::string("oob-key ") + kKeyHex).rfind("error", 0), 0u);
  auto error = requestOOBPairing();
  ASSERT_FALSE(error) << error->description();
  finishAsThePairingClient();
  ASSERT_TRUE(eventually([&] { return wristHas("status", "link=up"); })) << command("status");

  // Both daemons gone; the store rewritten as the earlier version wrote it.
  const pid_t quellind = quellind::testing::quellindPidFor(root_);
  ASSERT_GT(quellind, 0);
  registry_.reset();
  msg::LinkConnection::setCurrent(nullptr);
  linkd_.stop();
  ::kill(quellind, SIGKILL);
  ASSERT_TRUE(eventually([&] { return quellind::testing::quellindPidFor(root_) != quellind; }));
  const fs::path store = root_ / "var/mobile/Library/Messaging/PairedDevices.plist";
  auto bytes = platform::files::readFile(store);
  ASSERT_TRUE(bytes.ok()) << bytes.error().description();
  auto stored = platform::plist::decode(*bytes);
  ASSERT_TRUE(stored.ok());
  platform::Dictionary root = *stored->asDictionary();
  platform::Array devices = *root.get("devices").asArray();
  ASSERT_EQ(devices.size(), 1u);
  platform::Dictionary device = *devices[0].asDictionary();
  ASSERT_TRUE(device.find("linkKey")) << "the pairing handed the link service no key";
  device.erase("linkKey");
  devices[0] = Value(std::move(device));
  root.set("devices", Value(std::move(devices)));
  auto old = platform::plist::encode(Value(std::move(root)), platform::plist::Format::Binary);
  ASSERT_TRUE(old.ok());
  ASSERT_TRUE(platform::files::writeAtomically(store, *old, platform::files::DataProtection::None).ok());

  // The link service alone: the wrist device dials in and is refused.
  ASSERT_TRUE(linkd_.start({MESSAGING_LINKD_PATH}));
  ASSERT_TRUE(eventually([&] { return !wristHas("status", "link=up"); })) << command("status");

  // quellind starts (at a client's request) and settles.
  registry_ = ZRPairedDeviceRegistry::create();
  ASSERT_TRUE(eventually([&] { return registry_->getDeviceCollection().ok(); }));
  EXPECT_TRUE(eventually([&] { return log().find("without a link key; adding it again") != std::string::npos; }))
      << log();
  EXPECT_TRUE(eventually([&] { return wristHas("status", "link=up"); })) << command("status");
  auto active = activeDevice();
  ASSERT_TRUE(active);
  EXPECT_TRUE(active->isPaired());
  EXPECT_TRUE(wristHas("radio-status", "bonds=1")) << command("radio-status");
}

}  // namespace
}  // namespace quellind_pairing_test
