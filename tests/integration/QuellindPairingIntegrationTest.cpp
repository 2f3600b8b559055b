// Real processes on a private bus: quellind, the messaging link service and a simulated
// wrist device on the radio service. A client asks quellind to pair the wrist device it
// finds by its advertised name with an out-of-band key; the wrist device answers with the
// same key or another. quellind logs to <root>/var/log/quellind.log.
#include <gtest/gtest.h>

#include <filesystem>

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

TEST_F(QuellindPairingTest, AnOutOfBandRequestBondsTheWristOverTheRadio) {
  ASSERT_NE(command(std::string("oob-key ") + kKeyHex).rfind("error", 0), 0u);
  auto error = requestOOBPairing();
  ASSERT_FALSE(error) << error->description();
  EXPECT_TRUE(eventually([&] { return log().find("Tarnwick: Paired to BT device") != std::string::npos; }))
      << log();
  EXPECT_TRUE(eventually([&] { return log().find("Tarnwick calling connectRVXDuringPairing") != std::string::npos; }));
  EXPECT_TRUE(eventually([&] { return log().find("Tarnwick: accountAndDeviceReady") != std::string::npos; }));
  auto collection = registry_->getDeviceCollection();
  ASSERT_TRUE(collection.ok());
  auto active = collection.value().collection->activeDevice();
  ASSERT_TRUE(active) << "the new record is made active once Bluetooth paired";
  EXPECT_EQ(log().find("Not activating because"), std::string::npos);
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
