// The socket manager over the in-process messaging service and a scripted wrist device: the
// handshake, reuse of the idle socket, the device the socket goes to (the one the daemon's
// records hold to be the active paired device), and the wrist device's own set-up
// requests, which may neither replace a holder's socket nor come from a device that is not
// the active one.
#include <gtest/gtest.h>

#include <unistd.h>

#include <condition_variable>
#include <mutex>

#include "daemons/app-install/Shared/BXLError.h"
#include "daemons/app-install/Shared/BXLRVXSocketManager.h"
#include "platform/base/PropertyList.h"
#include "platform/messaging/Loopback.h"

namespace braxil {
namespace {

namespace messaging = platform::messaging;
using platform::Dictionary;
using platform::Value;

struct Holder : BXLRVXSocketManagerDelegate {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Value> received;
  std::vector<platform::Error> closed;
  void receivedDictionaryOrData(const Value& object) override {
    std::lock_guard lock(mutex);
    received.push_back(object);
    changed.notify_all();
  }
  void socketDidCloseWithError(const platform::Error& error) override {
    std::lock_guard lock(mutex);
    closed.push_back(error);
    changed.notify_all();
  }
};

// The daemon's word on the active paired device: by default the device the service lists
// as active, else none or a device of the test's choosing.
struct ActiveDevice : BXLActivePairedDeviceSource {
  std::shared_ptr<messaging::RVXService> service;
  std::mutex mutex;
  std::optional<std::optional<std::string>> chosen;  // none: the service's active device
  std::optional<std::string> activePairedRVXDeviceIdentifier() override {
    std::lock_guard lock(mutex);
    if (chosen) return *chosen;
    for (const auto& device : service->devices()) {
      if (device && device->isActive()) return device->uniqueID();
    }
    return std::nullopt;
  }
  void choose(std::optional<std::string> identifier) {
    std::lock_guard lock(mutex);
    chosen = std::move(identifier);
  }
  void followTheService() {
    std::lock_guard lock(mutex);
    chosen.reset();
  }
};

class SocketManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    watch = link.pairPeer(messaging::LoopbackLink::identity("Watch"));
    watch->setDefaultHandler([this](const messaging::PeerEndpoint::Incoming& message) {
      if (message.service != kBXLSocketService) return;
      auto request = platform::plist::decode(message.payload);
      ASSERT_TRUE(request.ok());
      std::string uuid = (*request)["UUID"].stringValue();
      {
        std::lock_guard lock(mutex);
        ++setups;
      }
      watch->openStream(uuid, 10, [this](int fd, const std::optional<platform::Error>& error) {
        std::lock_guard lock(mutex);
        if (!error) fds.push_back(fd);
        ++opensEnded;
        changed.notify_all();
      });
    });
    active->service = std::make_shared<messaging::RVXService>(kBXLSocketService);
    manager = BXLRVXSocketManager::create(active->service);
    manager->setActivePairedDeviceSource(active);
  }
  void TearDown() override {
    manager.reset();
    for (int fd : fds) ::close(fd);
  }

  std::optional<platform::Error> take() {
    std::mutex m;
    std::condition_variable done;
    std::optional<std::optional<platform::Error>> result;
    manager->beginUsingSocketAsDelegate(holder, queue, false, [&](const std::optional<platform::Error>& error) {
      std::lock_guard lock(m);
      result = error;
      done.notify_all();
    });
    std::unique_lock lock(m);
    EXPECT_TRUE(done.wait_for(lock, std::chrono::seconds(20), [&] { return result.has_value(); }));
    return result ? *result : BXL_ERROR(kBXLErrorGeneral, "no completion");
  }
  int wristFd() {
    std::unique_lock lock(mutex);
    EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return !fds.empty(); }));
    return fds.empty() ? -1 : fds.back();
  }
  // The wrist device asks for a socket of its own and opens its end: whether the phone
  // joined that end (none when neither came in time).
  std::optional<bool> wristAsksForItsOwnSocket() {
    auto request = platform::plist::encode(Value(Dictionary{{"type", Value(1)}, {"UUID", Value("wrist-own-stream")}}),
                                           platform::plist::Format::Binary);
    EXPECT_TRUE(request.ok());
    if (!request.ok()) return std::nullopt;
    messaging::PeerEndpoint::SendParameters parameters;
    parameters.payloadKind = messaging::wire::PayloadKind::Data;
    struct Outcome {
      std::mutex mutex;
      std::condition_variable ended;
      std::optional<bool> joined;
    };
    auto outcome = std::make_shared<Outcome>();
    watch->openStream("wrist-own-stream", 2, [outcome](int ownFd, const std::optional<platform::Error>& error) {
      if (!error) ::close(ownFd);
      std::lock_guard lock(outcome->mutex);
      outcome->joined = !error;
      outcome->ended.notify_all();
    });
    watch->send(kBXLSocketService, 0, *request, parameters);
    std::unique_lock lock(outcome->mutex);
    outcome->ended.wait_for(lock, std::chrono::seconds(20), [&] { return outcome->joined.has_value(); });
    return outcome->joined;
  }
  bool holderGot(std::size_t n) {
    std::unique_lock lock(holder->mutex);
    return holder->changed.wait_for(lock, std::chrono::seconds(20), [&] { return holder->received.size() >= n; });
  }

  messaging::LoopbackLink link;
  std::shared_ptr<messaging::PeerEndpoint> watch;
  std::shared_ptr<BXLRVXSocketManager> manager;
  std::shared_ptr<ActiveDevice> active = std::make_shared<ActiveDevice>();
  std::shared_ptr<Holder> holder = std::make_shared<Holder>();
  std::shared_ptr<platform::dispatch::Queue> queue = platform::dispatch::Queue::serial("test.holder");
  std::mutex mutex;
  std::condition_variable changed;
  int setups = 0;
  int opensEnded = 0;  // the wrist's ends of set-ups, joined or not
  std::vector<int> fds;
};

TEST_F(SocketManagerTest, TheHandshakeSetsUpASocketThatCarriesBothWaysAndIsReusedAfterAPing) {
  ASSERT_EQ(take(), std::nullopt);
  int fd = wristFd();
  ASSERT_TRUE(manager->writeDictionary({{"T", Value(1)}}).ok());
  auto hello = BXLReadDataOrDictionary(fd);
  ASSERT_TRUE(hello.ok());
  EXPECT_EQ((*hello)["T"].int64Value(), 1);
  ASSERT_TRUE(BXLWriteDictionary(fd, {{"T", Value(2)}}).ok());
  ASSERT_TRUE(holderGot(1));
  manager->endUsingSocket();

  ASSERT_EQ(take(), std::nullopt);
  ASSERT_TRUE(manager->writeDictionary({{"T", Value(4)}}).ok());
  auto again = BXLReadDataOrDictionary(fd);  // the ping is skipped
  ASSERT_TRUE(again.ok());
  EXPECT_EQ((*again)["T"].int64Value(), 4);
  manager->endUsingSocket();
  std::lock_guard lock(mutex);
  EXPECT_EQ(setups, 1) << "the idle socket was reused";
}

TEST_F(SocketManagerTest, TheWristsOwnSetUpCannotReplaceTheSocketOfAHolder) {
  ASSERT_EQ(take(), std::nullopt);
  int fd = wristFd();
  // The wrist device asks for a socket of its own while the holder uses this one.
  const auto joined = wristAsksForItsOwnSocket();
  ASSERT_TRUE(joined.has_value());
  EXPECT_FALSE(*joined) << "the phone joined the wrist's stream under a holder";
  ASSERT_TRUE(BXLWriteDictionary(fd, {{"T", Value(5)}}).ok());
  ASSERT_TRUE(holderGot(1));
  ASSERT_TRUE(manager->writeDictionary({{"T", Value(6)}}).ok());
  auto still = BXLReadDataOrDictionary(fd);
  ASSERT_TRUE(still.ok());
  EXPECT_EQ((*still)["T"].int64Value(), 6);
  std::lock_guard lock(holder->mutex);
  EXPECT_TRUE(holder->closed.empty()) << holder->closed.front().description();
  manager->endUsingSocket();
}

TEST_F(SocketManagerTest, ASetUpGoesOnlyToTheActivePairedDeviceOfTheDaemonsRecords) {
  // The service lists the wrist as active throughout; the records decide.
  const std::optional<std::string> cases[] = {std::nullopt, std::string("wrist-not-listed")};
  for (const auto& chosen : cases) {
    SCOPED_TRACE(chosen.value_or("no active paired device"));
    active->choose(chosen);
    auto failed = take();
    ASSERT_TRUE(failed.has_value());
    EXPECT_TRUE(failed->is(kBXLErrorDomain, kBXLErrorNoSocket)) << failed->description();
    EXPECT_FALSE(manager->writeDictionary({{"T", Value(1)}}).ok()) << "no socket was kept";
  }
  {
    // The wrist's ends, which the phone did not join, give up before the next take.
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), [&] { return opensEnded >= 2; }));
    EXPECT_EQ(setups, 2) << "each set-up asked the wrist, which answered";
    EXPECT_TRUE(fds.empty());
  }
  // Once the records name the wrist, the next take sets the socket up with it.
  active->followTheService();
  ASSERT_EQ(take(), std::nullopt);
  ASSERT_TRUE(manager->writeDictionary({{"T", Value(3)}}).ok());
  auto written = BXLReadDataOrDictionary(wristFd());
  ASSERT_TRUE(written.ok());
  EXPECT_EQ((*written)["T"].int64Value(), 3);
  manager->endUsingSocket();
}

TEST_F(SocketManagerTest, TheWristsOwnSetUpIsNotJoinedWhileTheRecordsHoldAnotherDeviceActive) {
  active->choose(std::string("wrist-elsewhere"));
  const auto joined = wristAsksForItsOwnSocket();
  ASSERT_TRUE(joined.has_value());
  EXPECT_FALSE(*joined) << "the phone joined the stream of a device it does not hold active";
}

}  // namespace
}  // namespace braxil
