// The socket manager over the in-process messaging service and a scripted wrist device: the
// handshake, reuse of the idle socket, and the wrist device's own set-up requests, which
// may neither replace a holder's socket nor come from a device that is not the active one.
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
        changed.notify_all();
      });
    });
    manager = BXLRVXSocketManager::create(std::make_shared<messaging::RVXService>(kBXLSocketService));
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
  bool holderGot(std::size_t n) {
    std::unique_lock lock(holder->mutex);
    return holder->changed.wait_for(lock, std::chrono::seconds(20), [&] { return holder->received.size() >= n; });
  }

  messaging::LoopbackLink link;
  std::shared_ptr<messaging::PeerEndpoint> watch;
  std::shared_ptr<BXLRVXSocketManager> manager;
  std::shared_ptr<Holder> holder = std::make_shared<Holder>();
  std::shared_ptr<platform::dispatch::Queue> queue = platform::dispatch::Queue::serial("test.holder");
  std::mutex mutex;
  std::condition_variable changed;
  int setups = 0;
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
  auto request = platform::plist::encode(Value(Dictionary{{"type", Value(1)}, {"UUID", Value("wrist-own-stream")}}),
                                         platform::plist::Format::Binary);
  ASSERT_TRUE(request.ok());
  messaging::PeerEndpoint::SendParameters parameters;
  parameters.payloadKind = messaging::wire::PayloadKind::Data;
  std::mutex m;
  std::condition_variable ended;
  std::optional<bool> joined;
  // The wrist device opens its end: the phone would join it, were it to take the request.
  watch->openStream("wrist-own-stream", 2, [&](int ownFd, const std::optional<platform::Error>& error) {
    if (!error) ::close(ownFd);
    std::lock_guard lock(m);
    joined = !error;
    ended.notify_all();
  });
  watch->send(kBXLSocketService, 0, *request, parameters);
  {
    std::unique_lock lock(m);
    ASSERT_TRUE(ended.wait_for(lock, std::chrono::seconds(20), [&] { return joined.has_value(); }));
    EXPECT_FALSE(*joined) << "the phone joined the wrist's stream under a holder";
  }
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

}  // namespace
}  // namespace braxil
