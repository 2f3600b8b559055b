// Real processes on a private bus: quellind, the messaging link service and a simulated
// wrist device on the radio service. A client asks quellind to pair the wrist device it
// finds by its advertised name with an out-of-band key; the wrist device answers with the
// same key or another. A good pairing ends with the state machine "paired", as quellind
// wrote it to its active slot. quellind logs to <root>/var/log/quellind.log.
#include <gtest/gtest.h>

#include <filesystem>

#include "daemons/registry/pairing/ZRState.h"
#include "daemons/registry/pairing/ZRStateMachine.h"
#include "platform/base/Files.h"
#include "platform/ipc/testing/PrivateBus.h"
#include "platform/messaging/LinkConnection.h"
#include "platform/registry-client/ZRPairedDeviceRegistry.h"
#include "platform/registry-client/ZRRegistryServiceProtocol.h"
#include "tests/integration/IntegrationHelpers.h"

namespace {

using namespace platform::registry;
using platform::Uuid;
using platform::Value;
namespace fs = std::filesystem;
namespace msg = platform::messaging;
using quellind::testing::eventually;

constexpr const char* kName = "Kestrel-v1";
constexpr const char* kKeyHex = "00112233445566778899aabbccddeeff";

class QuellindPairingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("quellind-pairing-" + Uuid::random().string());
    fs::create_directories(root_);
    setenv("LOG_FILE", "1", 1);
    bus_.emplace(root_.string());
    ASSERT_TRUE(bus_->start().ok());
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
  fs::path stateDirectory() const { return root_ / "var/mobile/Library/DeviceRegistry.state"; }
  // The pairing state machine of the active slot as quellind last wrote it.
  std::string stateOnDisk() const {
    auto data = platform::files::readFile(stateDirectory() / "activeStateMachine.plist");
    if (!data.ok()) return "(no slot)";
    auto machine = platform::archive::KeyedUnarchiver::unarchiveObjectOfClass<quellind::pairing::ZRStateMachine>(*data);
    return machine.ok() && *machine ? (*machine)->stateName() : "(unreadable)";
  }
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
  // Once the wrist device is in configure, the pairing client asks for normal mode, which
  // lets the pairing run on to "paired".
  void finishAsThePairingClient() {
    using namespace quellind::pairing::states;
    ASSERT_TRUE(eventually([&] { return stateOnDisk() == kConfigure; })) << stateOnDisk() << "\n" << log();
    auto active = activeDevice();
    ASSERT_TRUE(active && active->pairingID());
    registry_->send(method::kEnterCompatibilityState, {Value(std::uint64_t{4}), Value(*active->pairingID())});
    EXPECT_TRUE(eventually([&] { return stateOnDisk() == kPaired; })) << stateOnDisk() << "\n" << log();
  }
  std::optional<platform::Error> requestOOBPairing() {
    platform::Data key;
    for (std::size_t i = 0; i + 1 < std::string(kKeyHex).size(); i += 2) {
      key.push_back(static_cast<std::uint8_t>(std::stoi(std::string(kKeyHex).substr(i, 2), nullptr, 16)));
    }
    auto answer = registry_->call(method::kCompanionOOBPair, {Value(kName), Value(key), Value()});
    if (!answer.ok()) return answer.error();
    return answer.value().empty() ? std::nullopt : decodeError(answer.value().at(0));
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
  // What the wrist device sent of itself reached its record.
  EXPECT_EQ(stringProperty(*active, platform::registry::ZRDevicePropertyAdvertisedName), std::optional<std::string>(kName));
  EXPECT_TRUE(wristHas("radio-status", "bonds=1")) << command("radio-status");
  EXPECT_TRUE(wristHas("status", "link=up")) << command("status");
}

// How the wrist device spoils the pairing: each ends when the pairing timer runs out.
struct Spoiler {
  const char* name;
  const char* command;
};

class QuellindPairingFailureTest : public QuellindPairingTest, public ::testing::WithParamInterface<Spoiler> {};

TEST_P(QuellindPairingFailureTest, ASpoiledPairingLeavesNoBondAndEndsInRecovery) {
  ASSERT_NE(command(std::string("oob-key ") + kKeyHex).rfind("error", 0), 0u);
  ASSERT_NE(command(GetParam().command).rfind("error", 0), 0u);
  auto error = requestOOBPairing();
  ASSERT_FALSE(error) << error->description();
  EXPECT_TRUE(eventually([&] { return log().find("Not activating because") != std::string::npos; }, 110)) << log();
  EXPECT_EQ(log().find("Tarnwick: Paired to BT device"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Quellind, QuellindPairingFailureTest,
                         ::testing::Values(Spoiler{"AnotherKey", "oob-key ffeeddccbbaa99887766554433221100"},
                                           Spoiler{"Refuses", "pairing refuse"},
                                           Spoiler{"Disconnects", "pairing disconnect"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
