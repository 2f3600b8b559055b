// The client's catch-up against a stand-in registry service on a private bus, which
// holds or answers each request as the test says.
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <thread>

#include "platform/dispatch/Semaphore.h"
#include "platform/ipc/Listener.h"
#include "platform/ipc/Service.h"
#include "platform/ipc/testing/PrivateBus.h"
#include "platform/registry-client/ZRPairedDeviceRegistry.h"
#include "platform/registry-client/ZRRegistryServiceProtocol.h"

namespace platform::registry {
namespace {

const Uuid kDevice = *Uuid::parse("6A0C5E1D-2F3B-4C7A-9D8E-1B2C3D4E5F60");

// Every request waits until the test answers it; requests are numbered in the order they
// arrive, from 0.
class StandInRegistry : public ipc::ListenerDelegate {
 public:
  bool shouldAcceptNewConnection(ipc::Listener&, const std::shared_ptr<ipc::Connection>& connection) override {
    // Holds every request of the two methods for the test to answer.
    auto service = std::make_shared<ipc::Service<ZRPublicService>>();
    service->on(ZRPublicService::kGetDiffSinceIndex,
                [this](ipc::RequestFor<ZRPublicService::kGetDiffSinceIndex> request, ZRCount) { hold(request.answer()); });
    service->on(ZRPublicService::kGetDeviceCollection,
                [this](ipc::RequestFor<ZRPublicService::kGetDeviceCollection> request) { hold(request.answer()); });
    ipc::Service<ZRPublicService>::exportOn(*connection, service);
    connection->setRemoteObjectInterface(ZRPublicClientInterface());
    connection->resume();
    return true;
  }

  // False after five seconds without a new request.
  bool waitForRequest() { return arrived_.wait(5.0); }

  // Answers a diff request with a full diff, as the history stood at `nextIndex` with the
  // device named `name`.
  void answerDiff(std::size_t request, const std::string& name, std::uint64_t nextIndex) {
    take(request)({encodeDiff(namedDevice(name)), Value(true), Value(nextIndex), Value(true), Value(false)});
  }

  void answerCollection(std::size_t request, const std::string& name, std::uint64_t nextIndex) {
    auto collection = ZRMutableDeviceCollection::create();
    collection->applyDiff(namedDevice(name));
    take(request)({encodeCollection(*collection), Value(nextIndex), Value(true), Value::null()});
  }

 private:
  void hold(ipc::Answer answer) {
    {
      std::lock_guard lock(mutex_);
      held_.push_back(std::move(answer));
    }
    arrived_.signal();
  }

  ipc::Answer take(std::size_t request) {
    std::lock_guard lock(mutex_);
    return std::exchange(held_.at(request), ipc::Answer());
  }

  static std::shared_ptr<const ZRDeviceCollectionDiff> namedDevice(const std::string& name) {
    return ZRDeviceCollectionDiff::initWithDeviceCollectionDiffDeviceDiffs(
        {{kDevice, ZRDeviceDiffType::set({{ZRDevicePropertyName, ZRDevicePropertyDiffType::set(Value(name))}})}});
  }

  std::mutex mutex_;
  std::vector<ipc::Answer> held_;
  dispatch::Semaphore arrived_;
};

class CatchUpTest : public ipc::testing::PrivateBusTest {
 protected:
  void SetUp() override {
    PrivateBusTest::SetUp();
    listener_ = ipc::Listener::create(kZRPublicServiceName);
    listener_->setDelegate(service_);
    listener_->resume();
    client_ = ZRPairedDeviceRegistry::create();
  }
  void TearDown() override {
    client_.reset();
    listener_->invalidate();
    PrivateBusTest::TearDown();
  }

  // Starts a call on a thread of its own and returns once the service holds its request,
  // so requests are numbered in the order they were started.
  std::thread start(std::function<bool()> call) {
    std::thread thread([call = std::move(call)] { EXPECT_TRUE(call()); });
    EXPECT_TRUE(service_->waitForRequest());
    return thread;
  }
  std::thread startCatchUp() {
    return start([this] { return client_->catchUp().ok(); });
  }

  std::string localName() {
    auto device = (*client_->localCollection())[kDevice];
    if (!device) return "";
    return device->property(ZRDevicePropertyName).valueOrNull().stringValue();
  }

  std::shared_ptr<StandInRegistry> service_ = std::make_shared<StandInRegistry>();
  std::shared_ptr<ipc::Listener> listener_;
  std::shared_ptr<ZRPairedDeviceRegistry> client_;
};

// Two catch-ups in flight at once (a caller's and the notification's), and the older
// answer comes back last: it must not undo the newer one.
TEST_F(CatchUpTest, AnOlderDiffArrivingLastIsNotApplied) {
  std::thread older = startCatchUp();
  std::thread newer = startCatchUp();
  service_->answerDiff(1, "fresh", 2);
  newer.join();
  ASSERT_EQ(client_->localIndex(), 2u);
  service_->answerDiff(0, "stale", 1);
  older.join();
  EXPECT_EQ(client_->localIndex(), 2u);
  EXPECT_EQ(localName(), "fresh");
}

// The same for a snapshot of the whole collection that was asked for before a catch-up
// and answered after it; a snapshot as recent as the copy still replaces it.
TEST_F(CatchUpTest, AnOlderSnapshotArrivingLastIsNotApplied) {
  std::thread snapshot = start([this] { return client_->getDeviceCollection().ok(); });
  std::thread catchUp = startCatchUp();
  service_->answerDiff(1, "fresh", 3);
  catchUp.join();
  service_->answerCollection(0, "stale", 1);
  snapshot.join();
  EXPECT_EQ(client_->localIndex(), 3u);
  EXPECT_EQ(localName(), "fresh");

  snapshot = start([this] { return client_->getDeviceCollection().ok(); });
  service_->answerCollection(2, "renamed", 3);
  snapshot.join();
  EXPECT_EQ(client_->localIndex(), 3u);
  EXPECT_EQ(localName(), "renamed");
}

}  // namespace
}  // namespace platform::registry
