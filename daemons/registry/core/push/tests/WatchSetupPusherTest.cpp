// The watch set-up push, the ping and the time conversions, with the pairing entry points,
// the history and the readiness tracker of a daemon context, and the phone on the
// in-process radio.
#include "daemons/registry/core/push/ZRWatchSetupPusher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "daemons/registry/core/pairing/ZRPairingEntryPoints.h"
#include "daemons/registry/core/push/tests/PushRadio.h"
#include "daemons/registry/core/readiness/tests/QuietReadiness.h"
#include "platform/launch/Transaction.h"
#include "platform/registry-client/ZRRegistryServiceProtocol.h"
#include "platform/registry/Support.h"

namespace quellind::testing {
namespace watch_setup_pusher_test {
namespace {

using platform::Array;
using platform::Value;

// The class-D link of the messaging service, as the readiness tracker holds it. A ping is
// answered after `answerAfter` seconds, or reported failed at the time-out when the peer
// stays silent.
class FakeClassDLink final : public ZRRVXClassDLink {
 public:
  explicit FakeClassDLink(std::shared_ptr<platform::dispatch::Queue> queue) : queue_(std::move(queue)) {}

  std::shared_ptr<ZRImmutableRVXDevice> defaultPairedDevice() const override { return nullptr; }
  void setDisconnected(bool) override {}
  void invalidate() override {}
  const void* identity() const override { return this; }
  void updateTrafficClassesWithClasses(std::shared_ptr<ZRRemoteObjectTrafficClasses>) override {}
  void sendPairingModeRequest(ZRCompatibilityState, const platform::Uuid&) override {}
  void sendPingRequestType(std::int32_t type, std::int64_t priority, std::uint64_t size, double timeout,
                           const platform::Uuid& to, ZRRemoteObjectClassD::PingResponseBlock response) override {
    pings.push_back({type, priority, size, timeout, to});
    auto done = std::make_shared<bool>(false);
    auto finish = [done, response](bool answered, double there, double back) {
      if (*done) return;
      *done = true;
      response(answered, there, back);
    };
    if (answerAfter) queue_->after(*answerAfter, [finish] { finish(true, 0.25, 0.5); });
    queue_->after(timeout, [finish] { finish(false, 0.0, 0.0); });
  }

  struct Ping {
    std::int32_t type;
    std::int64_t priority;
    std::uint64_t size;
    double timeout;
    platform::Uuid to;
  };
  std::optional<double> answerAfter;
  std::vector<Ping> pings;

 private:
  std::shared_ptr<platform::dispatch::Queue> queue_;
};

std::size_t liveTransactions(const std::string& name) {
  auto names = platform::launch::liveTransactionNames();
  return static_cast<std::size_t>(std::count(names.begin(), names.end(), name));
}

class WatchSetupPusherTest : public PushRadioTest {
 protected:
  void TearDown() override {
    // The engine's objects go on its queue before the factory does.
    pusher.reset();
    context.reset();
    run();
    PushRadioTest::TearDown();
  }
  void SetUp() override {
    PushRadioTest::SetUp();
    context->queue = queue;
    context->history = platform::registry::ZRDeviceCollectionHistory::create();
    // A signal would restart this system's own radio service: recorded instead.
    ZRPairingPlatform platform;
    platform.signalProcessNamed = [this](const std::string& name, int) {
      restarted.push_back(name);
      return true;
    };
    pairingEntryPoints = ZRPairingEntryPoints::create(context, delayed, {}, &defaults, platform);
    setActiveDevice(platform::Uuid::random());
    pusher = makePusher(1, 1);
    pusher->registerRequests(table);
  }

  // An active record with that Bluetooth identifier.
  void setActiveDevice(const std::optional<platform::Uuid>& bluetoothID) {
    namespace reg = platform::registry;
    activeBluetoothID = bluetoothID;
    reg::ZRDevicePropertyDiffs properties;
    properties.emplace(reg::ZRDevicePropertyIsActive, reg::ZRDevicePropertyDiffType::set(Value(true)));
    properties.emplace(reg::ZRDevicePropertyBluetoothIdentifier,
                       bluetoothID ? reg::ZRDevicePropertyDiffType::set(Value(*bluetoothID))
                                   : reg::ZRDevicePropertyDiffType::remove());
    reg::ZRDeviceDiffs devices;
    devices.emplace(kWatch, reg::ZRDeviceDiffType::set(std::move(properties)));
    context->history->applyDiff(reg::ZRDeviceCollectionDiff::initWithDeviceCollectionDiffDeviceDiffs(std::move(devices)));
  }
  // The readiness tracker with its four links made and stored.
  void makeLinks() {
    readiness = makeQuietReadiness(queue, classD, context);
    queue->async([this] { readiness->initRVXAsyncWithBlock(nullptr); });
    run();
    ASSERT_EQ(readiness->links().classD, classD);
    pusher->setPeers(peers());
  }
  // Whether the Bluetooth stack's stand-alone switch is still set.
  bool standAlone() {
    auto magnet = defaults.copyAppValue(kZRBluetoothMagnetPreference, kZRBluetoothDebugDefaultsDomain);
    auto* settings = magnet.asDictionary();
    return settings && settings->contains(kZRBluetoothDisableWatchConnectionKey);
  }
  void setStandAlone() {
    platform::Dictionary settings;
    settings.set(kZRBluetoothDisableWatchConnectionKey, Value(true));
    ASSERT_TRUE(defaults.setAppValue(kZRBluetoothMagnetPreference, Value(settings), kZRBluetoothDebugDefaultsDomain).ok());
  }

  std::shared_ptr<ZRWatchSetupPusher> makePusher(std::uint32_t numer, std::uint32_t denom,
                                                 std::function<std::uint64_t()> now = nullptr) {
    ZRWatchSetupPusherEnvironment env;
    env.queue = queue;
    env.delayPairingRequestQueue = delayed;
    env.host = phone;
    env.defaults = &defaults;
    env.timebaseNumer = numer;
    env.timebaseDenom = denom;
    env.absoluteTime = std::move(now);
    auto made = ZRWatchSetupPusher::create(env, context);
    made->setPeers(peers());
    return made;
  }
  // As the daemon wires the pusher: the pairing entry points' stand-alone check and readiness.
  ZRWatchSetupPusher::Peers peers() {
    std::weak_ptr<ZRPairingEntryPoints> points = pairingEntryPoints;
    return {[points] {
              if (auto entryPoints = points.lock()) entryPoints->checkAndDisableStandAloneMode();
            },
            readiness};
  }

  // Serves a request as the private proxy hands it over; the reply's values.
  Array serve(const std::string& method, Array arguments = {}, std::shared_ptr<ZRCaller> caller = nullptr) {
    std::optional<Array> answer;
    // Requests are served on the registry daemon queue, as the proxies hand them over.
    queue->sync([&] {
      table.serve(method, arguments, std::move(caller), [&answer](Array values) { answer = std::move(values); });
    });
    run();
    EXPECT_TRUE(answer) << method << " was not answered";
    return answer.value_or(Array{});
  }
  // Each start comes from a client of its own; a stop from the latest client that started
  // (or one that says it is pushing).
  void start() {
    clients.push_back(std::make_shared<ZRCaller>());
    EXPECT_EQ(serve("hlnStartWatchSetupPushWithBlock", {}, clients.back()), Array{});
  }
  void stop() {
    auto client = std::make_shared<ZRCaller>();
    client->setPushing(true);
    if (!clients.empty()) {
      client = clients.back();
      clients.pop_back();
    }
    EXPECT_EQ(serve("hlnStopWatchSetupPushWithBlock", {}, client), Array{});
  }
  std::vector<std::shared_ptr<ZRCaller>> clients;
  bool active() { return serve("hlnIsWatchSetupPushActiveWithBlock").at(0).boolValue(); }

  // Inactive in every respect the daemon can see.
  void expectInactive() {
    EXPECT_FALSE(active());
    EXPECT_EQ(pusher->watchPusherReferenceCounter(), 0u);
    EXPECT_EQ(liveTransactions("watchPusher"), 0u);
    EXPECT_EQ(pusher->watchPusher(), nullptr);
  }

  std::shared_ptr<platform::dispatch::Queue> delayed =
      platform::dispatch::Queue::serial("test.delayed", platform::dispatch::QoS::Default, queue);
  platform::UserDefaults defaults;
  const platform::Uuid kWatch = platform::Uuid::random();
  std::optional<platform::Uuid> activeBluetoothID;
  std::shared_ptr<ZRDaemonContext> context = std::make_shared<ZRDaemonContext>();
  std::shared_ptr<ZRPairingEntryPoints> pairingEntryPoints;
  std::shared_ptr<ZRRVXReadiness> readiness;
  std::vector<std::string> restarted;
  std::shared_ptr<FakeClassDLink> classD = std::make_shared<FakeClassDLink>(queue);
  ZRServiceTable table;
  std::shared_ptr<ZRWatchSetupPusher> pusher;
};

TEST_F(WatchSetupPusherTest, TwoClientsStartAndStopThePush) {
  start();
  ASSERT_NE(pusher->watchPusher(), nullptr);
  auto writer = pusher->watchPusher();
  auto pipeManager = pusher->pusherPipeManager();
  ASSERT_NE(pipeManager, nullptr);
  EXPECT_EQ(pipeManager->name(), "com.orvek.kx");
  EXPECT_EQ(pipeManager->type(), 1);
  EXPECT_EQ(pipeManager->priority(), 1);
  ASSERT_NE(pipeManager->manager(), nullptr);
  EXPECT_EQ(pipeManager->manager()->registeredEndpoints(), std::set<std::string>{"com.orvek.kx"});

  start();
  EXPECT_EQ(pusher->watchPusherReferenceCounter(), 2u);
  EXPECT_EQ(pusher->watchPusher(), writer);  // one writer for both
  EXPECT_EQ(liveTransactions("watchPusher"), 1u);

  stop();
  EXPECT_TRUE(active());
  EXPECT_EQ(liveTransactions("watchPusher"), 1u);
  EXPECT_FALSE(writer->isInvalidated());

  stop();
  expectInactive();
  EXPECT_TRUE(writer->isInvalidated());
  EXPECT_EQ(pusher->pusherPipe(), nullptr);
  EXPECT_EQ(pusher->pusherPipeManager(), nullptr);
  EXPECT_EQ(pipeManager->manager(), nullptr);  // the endpoint went with the last hold

  // A stop without a start does nothing.
  stop();
  expectInactive();
}

TEST_F(WatchSetupPusherTest, EveryStartLeavesStandAloneModeThroughThePairingEntryPoints) {
  setStandAlone();
  start();
  EXPECT_FALSE(standAlone());
  setStandAlone();
  start();  // counted, not the first: still checked
  EXPECT_FALSE(standAlone());
  EXPECT_EQ(restarted, (std::vector<std::string>{"radio-sim", "radio-sim"}));

  // Without the pairing entry points the push still counts, and leaves the setting alone.
  stop();
  stop();
  setStandAlone();
  pairingEntryPoints.reset();
  start();
  EXPECT_TRUE(standAlone());
  EXPECT_TRUE(active());
}

TEST_F(WatchSetupPusherTest, AnAbortEndsThePushAtOnceAndTheHoldersLaterStopsDoNothing) {
  start();
  start();
  auto writer = pusher->watchPusher();
  pusher->abortWatchPusher();
  EXPECT_EQ(pusher->watchPusherReferenceCounter(), 0u);
  EXPECT_EQ(liveTransactions("watchPusher"), 0u);
  EXPECT_NE(pusher->pusherPipe(), nullptr);  // stays until the next start replaces it
  run();
  EXPECT_TRUE(writer->isInvalidated());
  expectInactive();

  // A new requester's push survives the stale stops of the two that were cut off.
  start();
  EXPECT_NE(pusher->watchPusher(), nullptr);
  stop();
  stop();
  EXPECT_TRUE(active());
  stop();
  expectInactive();

  pusher->abortWatchPusher();  // nothing to abort
  start();
  EXPECT_TRUE(active());
}

TEST_F(WatchSetupPusherTest, StartsWhilePushIsDisabledAreNotCountedAndTheirStopsEndNoOtherPush) {
  ASSERT_TRUE(defaults.setAppValue("pushDisabled", Value(true), "com.orvek.VeskRegistry").ok());
  setStandAlone();
  start();
  EXPECT_FALSE(standAlone());  // left before the refusal
  expectInactive();
  EXPECT_EQ(pusher->pusherPipe(), nullptr);

  ASSERT_TRUE(defaults.setAppValue("pushDisabled", Value(false), "com.orvek.VeskRegistry").ok());
  start();
  stop();  // the refused requester leaves
  EXPECT_TRUE(active());
  stop();
  expectInactive();
}

TEST_F(WatchSetupPusherTest, ThePushIsActiveRightAfterTheStartBeforeTheWriterExists) {
  bool answer = false;
  queue->sync([&] {
    table.serve("hlnStartWatchSetupPushWithBlock", {}, [](Array) {});
    table.serve("hlnIsWatchSetupPushActiveWithBlock", {}, [&answer](Array values) { answer = values.at(0).boolValue(); });
  });
  EXPECT_TRUE(answer);
  EXPECT_EQ(pusher->watchPusher(), nullptr);
  EXPECT_EQ(liveTransactions("watchPusher"), 1u);
  run();
  EXPECT_NE(pusher->watchPusher(), nullptr);
}

TEST_F(WatchSetupPusherTest, WhileTheDelayedQueueIsSuspendedCreationAndDisposalStayInOrder) {
  delayed->suspend();
  start();
  EXPECT_TRUE(active());
  EXPECT_EQ(liveTransactions("watchPusher"), 1u);
  EXPECT_EQ(pusher->watchPusher(), nullptr);
  stop();
  EXPECT_EQ(liveTransactions("watchPusher"), 0u);
  delayed->resume();
  run();
  expectInactive();

  // Start, stop, start: the last creation wins.
  delayed->suspend();
  start();
  stop();
  start();
  delayed->resume();
  run();
  ASSERT_NE(pusher->watchPusher(), nullptr);
  EXPECT_FALSE(pusher->watchPusher()->isInvalidated());
}

TEST_F(WatchSetupPusherTest, ThePushReachesOnlyDevicesWaitingToBeSetUp) {
  addWrist("Wxyz1C78");
  addWrist("Wxyz1D78");
  start();
  clock.advance(5);
  EXPECT_EQ(written("Wxyz1C78"), std::vector<platform::Data>{bytes("push")});
  EXPECT_TRUE(written("Wxyz1D78").empty());

  stop();
  addWrist("Late1C78");
  clock.advance(5);
  EXPECT_TRUE(written("Late1C78").empty());
}

TEST(WatchSetupPushNameTest, EightCharactersWithCAsTheSixth) {
  struct Case {
    const char* name;
    bool pushed;
  };
  for (const Case& c : {
           Case{"ABCDECGH", true},
           Case{"ABCDECG", false},                // 7
           Case{"ABCDECGHI", false},              // 9
           Case{"ABCDEDGH", false},               // another sixth character
           Case{"ABCDEcGH", false},               // the test is case-sensitive
           Case{"ABCDCDGH", false},               // "C", but fifth
           Case{"", false},
           Case{"\xC3\x84" "BCDECGH", true},      // 8 characters in 9 bytes
           Case{"ABCD\xE2\x82\xAC" "CGH", true},  // the sixth character after a 3-byte one
           Case{"ABCDECG\xF0\x9F\x98\x80", false},  // a pair of code units makes it 9
           Case{"ABCDEC\xFFH", false},              // not UTF-8
           Case{"ABCDEC\xC3", false},               // cut off inside a character
       }) {
    EXPECT_EQ(ZRIsWatchSetupPushCandidateName(c.name), c.pushed) << c.name;
  }
}

TEST_F(WatchSetupPusherTest, APingGoesToTheActiveDeviceAndRepliesOnce) {
  makeLinks();
  classD->answerAfter = 0.5;
  std::optional<Array> answer;
  int replies = 0;
  auto ping = [&](Array arguments) {
    answer.reset();
    table.serve(platform::registry::method::kPingActiveKivra, std::move(arguments), [&](Array values) {
      ++replies;
      answer = std::move(values);
    });
  };

  ping({Value(std::int64_t{250}), Value(std::uint64_t{1000})});
  ASSERT_EQ(classD->pings.size(), 1u);
  const auto& sent = classD->pings[0];
  EXPECT_EQ(sent.type, 0);
  EXPECT_EQ(sent.priority, 250);
  EXPECT_EQ(sent.size, 1000u);
  EXPECT_EQ(sent.timeout, 120.0);
  EXPECT_EQ(sent.to, *activeBluetoothID);
  EXPECT_FALSE(answer);
  clock.advance(0.5);
  EXPECT_EQ(answer, (Array{Value(true), Value(0.25), Value(0.5)}));

  // A silent device: failure once the 120 seconds are up, not before.
  classD->answerAfter.reset();
  replies = 0;
  ping({Value(std::int64_t{300}), Value(std::uint64_t{0})});
  clock.advance(119.0);
  EXPECT_FALSE(answer);
  clock.advance(1.0);
  EXPECT_EQ(answer, (Array{Value(false), Value(0.0), Value(0.0)}));
  clock.advance(200.0);
  EXPECT_EQ(replies, 1);

  // No active device, or no link yet: failure at once, nothing sent.
  setActiveDevice(std::nullopt);
  ping({Value(std::int64_t{300}), Value(std::uint64_t{0})});
  EXPECT_EQ(answer, (Array{Value(false), Value(0.0), Value(0.0)}));
  setActiveDevice(platform::Uuid::random());
  readiness.reset();
  ping({Value(std::int64_t{300}), Value(std::uint64_t{0})});
  EXPECT_EQ(answer, (Array{Value(false), Value(0.0), Value(0.0)}));
  EXPECT_EQ(classD->pings.size(), 2u);
}

TEST_F(WatchSetupPusherTest, StackShotsAreCollectedOnlyOnInternalInstallsThatDoNotOptOut) {
  auto& shared = platform::UserDefaults::shared();
  struct Case {
    bool internal;
    std::optional<bool> optOut;
    bool collected;
  };
  for (const Case& c : {Case{false, std::nullopt, false}, Case{false, false, false}, Case{true, std::nullopt, true},
                        Case{true, false, true}, Case{true, true, false}}) {
    ASSERT_TRUE(shared.setAppValue(platform::registry::ZRInternalInstallDefaultsKey, Value(c.internal),
                                   "com.orvek.VeskRegistry")
                    .ok());
    ASSERT_TRUE(defaults
                    .setAppValue("shouldNotCollectPairingPerfStackshots",
                                 c.optOut ? Value(*c.optOut) : Value::null(), "com.orvek.VeskRegistry")
                    .ok());
    EXPECT_EQ(pusher->shouldCollectPairingPerfStackshots(), c.collected)
        << "internal " << c.internal << " opt-out " << c.optOut.value_or(false);
  }
}

TEST_F(WatchSetupPusherTest, AbsoluteTimeConvertsThroughTheTimebase) {
  struct Case {
    std::uint32_t numer, denom;
    std::uint64_t absolute, nanos;
  };
  for (const Case& c : {
           Case{1, 1, 123, 123},
           Case{125, 3, 3000, 125000},
           Case{125, 3, 1, 41},  // truncated
           Case{3, 125, 10'000'000'000'000'000'000u, 240'000'000'000'000'000u},  // the product would not fit
           Case{1, 0, 123, 0},
           Case{0, 1, 123, 0},
       }) {
    auto converter = makePusher(c.numer, c.denom);
    EXPECT_EQ(converter->abs_to_nanos(c.absolute), c.nanos) << c.numer << "/" << c.denom << " of " << c.absolute;
  }
  auto oneToOne = makePusher(1, 1, [] { return std::uint64_t{2'500'000'000}; });
  EXPECT_DOUBLE_EQ(oneToOne->abs_to_seconds(1'000'000'000), 1.0);
  EXPECT_DOUBLE_EQ(oneToOne->machTime(), 2.5);
  EXPECT_EQ(makePusher(1, 0, [] { return std::uint64_t{2'500'000'000}; })->machTime(), 0.0);
  // The production clock moves forward.
  auto production = makePusher(1, 1);
  double first = production->machTime();
  EXPECT_GT(first, 0.0);
  EXPECT_GE(production->machTime(), first);
}

}  // namespace
}  // namespace watch_setup_pusher_test
}  // namespace quellind::testing
