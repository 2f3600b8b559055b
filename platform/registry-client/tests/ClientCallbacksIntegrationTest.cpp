// The registry client against a real quellind on a private bus, with the messaging link
// service and a simulated wrist device: quellind's one-way callbacks reach the client
// that asked for them, and clients that want none keep working alongside.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>

#include "platform/base/Files.h"
#include "platform/ipc/Connection.h"
#include "platform/ipc/testing/PrivateBus.h"
#include "platform/registry-client/ZRPairedDeviceRegistry.h"
#include "platform/registry-client/ZRRegistryServiceProtocol.h"
#include "tests/integration/IntegrationHelpers.h"

namespace {

using namespace platform::registry;
using platform::Uuid;
using platform::Value;
namespace fs = std::filesystem;
using quellind::testing::eventually;

constexpr const char* kName = "Ptarmigan-v1";

struct PasscodeNotice {
  std::optional<Uuid> pairingID;
  std::optional<std::int64_t> passcode;
};

class ClientCallbacksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("registry-client-callbacks-" + Uuid::random().string());
    fs::create_directories(root_);
    setenv("LOG_FILE", "1", 1);
    bus_.emplace(root_.string());
    ASSERT_TRUE(bus_->start().ok());
    platform::messaging::LinkConnection::setCurrent(nullptr);
    ASSERT_TRUE(linkd_.start({MESSAGING_LINKD_PATH}));
    ASSERT_TRUE(wrist_.start({WRIST_SIM_PATH, "--host-name", "ptarmigan", "--name", "Ptarmigan", "--advertise-name", kName}));
  }
  void TearDown() override {
    if (wrist_.running()) wrist_.stop();
    platform::messaging::LinkConnection::setCurrent(nullptr);
    if (linkd_.running()) linkd_.stop();
    if (bus_) bus_->stopAndWaitForServices();
    bus_.reset();
    unsetenv("LOG_FILE");
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  std::string log() const {
    auto data = platform::files::readFile(root_ / "var/log/quellind.log");
    return data.ok() ? std::string(data->begin(), data->end()) : std::string();
  }
  fs::path root_;
  std::optional<platform::ipc::testing::PrivateBus> bus_;
  platform::testing::ChildProcess linkd_;
  platform::testing::ChildProcess wrist_;
};

TEST_F(ClientCallbacksTest, TheNeedsPasscodeCallbackReachesTheClientAndClientsWithoutCallbacksKeepWorking) {
  auto pairing = ZRPairedDeviceRegistry::create();
  std::mutex mutex;
  std::vector<PasscodeNotice> notices;
  std::optional<std::string> ranOn;
  pairing->setClientCallbacks({.deviceNeedsPasscode =
                                   [&](const std::optional<Uuid>& id, std::optional<std::int64_t> passcode) {
                                     std::lock_guard lock(mutex);
                                     notices.push_back({id, passcode});
                                     auto* queue = platform::dispatch::Queue::current();
                                     ranOn = queue ? queue->label() : std::string();
                                   },
                               .hasNewOOBKey = {}});
  // A registry client that set no callbacks, and a bare connection that exports nothing
  // at all, as clients did before: quellind tells them too.
  auto silent = ZRPairedDeviceRegistry::create();
  ASSERT_TRUE(silent->getDeviceCollection().ok());
  auto bare = platform::ipc::Connection::create(kZRPublicServiceName);
  bare->setRemoteObjectInterface(ZRPublicServiceInterface());
  bare->resume();

  auto requested = quellind::testing::requestPasscodePairingNamed(*pairing, *pairing, kName, [&] { return log(); });
  ASSERT_TRUE(requested.ok()) << requested.error().description() << "\n" << log();
  const std::optional<Uuid> id = requested.value();
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(mutex);
    return !notices.empty();
  })) << log();
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(notices.front().pairingID, id);
    // The wrist device shows the code and the user types it: the phone has none of its own.
    EXPECT_FALSE(notices.front().passcode);
    // Callbacks arrive on the client's own queue, never on the caller's thread.
    ASSERT_TRUE(ranOn);
    EXPECT_EQ(*ranOn, "com.orvek.veskregistry.client");
  }
  EXPECT_EQ(log().find("Client callback hlnDeviceIDNeedsPasscode failed"), std::string::npos) << log();

  // The others still get their answers once the callback has gone out to them.
  auto collection = silent->getDeviceCollection();
  ASSERT_TRUE(collection.ok()) << collection.error().description();
  EXPECT_TRUE((*collection.value().collection)[*id]);
  EXPECT_TRUE(silent->catchUp().ok());
  std::optional<platform::Result<platform::Array>> answer;
  bare->synchronousRemoteObjectProxyWithErrorHandler(
          [&](const platform::Error& error) { answer = platform::Result<platform::Array>(error); },
          std::chrono::seconds(10))
      .call(method::kGetDeviceCollection, {},
            [&](const platform::Array& values) { answer = platform::Result<platform::Array>(values); });
  ASSERT_TRUE(answer && answer->ok());
  EXPECT_EQ(answer->value().size(), 4u);
  bare->invalidate();
}

}  // namespace
