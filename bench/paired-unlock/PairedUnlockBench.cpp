// A passcode-state query through morrind beside what it is made of, in the same run.
//
// - BM_PasscodeStateQuery: the passcode pane's client asks morrind for the wrist device's
//   passcode state and waits for the answer: bus, morrind, the link to wrist-sim's
//   paired-unlock peer and back.
// - BM_IpcRoundTrip: one typed call and its reply through the same bus (the echo server).
// - BM_BareLinkRoundTrip: one record that expects a response, straight on the link to
//   wrist-sim's echo service, and its response.
//
// The goal: the query at most 1.5 times the sum of the other two. morrind is started by the
// bus as a client starts it; the link service and wrist-sim run as processes of their own.
#include <benchmark/benchmark.h>

#include <signal.h>

#include <memory>
#include <optional>
#include <string>

#include "../ipc/EchoRoundTrip.h"
#include "platform/crypto/Random.h"
#include "platform/dispatch/Semaphore.h"
#include "platform/ipc/testing/PrivateBus.h"
#include "platform/messaging/LinkConnection.h"
#include "platform/messaging/RVXLocalPairing.h"
#include "platform/messaging/RVXService.h"
#include "platform/pairedunlock/PUConnection.h"
#include "platform/testing/ChildProcess.h"
#include "tools/wrist-sim/EchoHandler.h"
#include "tools/wrist-sim/control/ControlSocket.h"

namespace {

namespace msg = platform::messaging;
namespace pu = platform::pairedunlock;

class Answers : public msg::RVXServiceDelegate {
 public:
  platform::dispatch::Semaphore answered;
  void serviceAccountIncomingUnhandledProtobuf(const std::shared_ptr<msg::RVXService>&,
                                               const std::shared_ptr<msg::RVXAccount>&,
                                               const std::shared_ptr<msg::RVXProtobuf>&, const std::string&,
                                               const msg::RVXMessageContext&) override {
    answered.signal();
  }
};

struct World {
  platform::testing::ChildProcess linkd, wrist;
  std::shared_ptr<msg::RVXService> bare;
  std::shared_ptr<Answers> answers = std::make_shared<Answers>();
  std::shared_ptr<pu::PUConnection> pane;
  std::string failure;

  static std::optional<platform::Error> await(const std::function<void(msg::RVXCompletion)>& call) {
    platform::dispatch::Semaphore done;
    auto result = std::make_shared<std::optional<platform::Error>>(
        platform::Error::withDescription("bench", 1, "no answer"));
    call([result, done](const std::optional<platform::Error>& error) mutable {
      *result = error;
      done.signal();
    });
    if (!done.wait(30.0)) return platform::Error::withDescription("bench", 1, "no answer in time");
    return *result;
  }

  bool start() {
    if (!linkd.start({MESSAGING_LINKD_PATH})) return fail("the link service did not start");
    if (!wrist.start({WRIST_SIM_PATH, "--no-radio", "--host-name", "wrist", "--name", "Benchwrist", "--os-version",
                      "9.0"})) {
      return fail("wrist-sim did not start");
    }
    auto uuid = platform::Uuid::parse(wrist.readyField("uuid"));
    auto key = platform::crypto::randomBytes(32);
    if (!uuid || !key.ok()) return fail("no wrist identity");
    auto set = wristsim::sendControlCommand(wrist.readyField("control"), "link-key " + platform::hexString(*key));
    if (!set.ok()) return fail("wrist-sim took no link key");
    if (await([&](auto done) { msg::RVXLocalPairingAddPairedDevice(*uuid, *key, done, nullptr); }) ||
        await([&](auto done) { msg::RVXLocalPairingSetupCompletedForPairedDevice(*uuid, done, nullptr); })) {
      return fail("the link service did not take the wrist device");
    }
    bare = std::make_shared<msg::RVXService>(wristsim::kPingService);
    bare->addDelegate(answers, platform::dispatch::Queue::serial("bench.bare"));
    pane = pu::PUConnection::create({});
    return true;
  }
  bool fail(std::string why) {
    failure = std::move(why);
    return false;
  }
  void stop() {
    pane.reset();
    bare.reset();
    if (wrist.running()) wrist.stop();
    if (linkd.running()) linkd.stop();
  }
};

World* gWorld = nullptr;

void BM_PasscodeStateQuery(benchmark::State& state) {
  // The first query starts morrind and waits for the peer; it is not timed.
  auto first = gWorld->pane->queryRemoteDeviceState();
  if (!first.ok() || !std::get<0>(*first)) {
    state.SkipWithError("morrind answered no state");
    return;
  }
  for (auto _ : state) {
    auto answer = gWorld->pane->queryRemoteDeviceState();
    if (!answer.ok() || !std::get<0>(*answer)) {
      state.SkipWithError("a query failed");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PasscodeStateQuery)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_IpcRoundTrip(benchmark::State& state) { bench::timeEchoRoundTrips(state); }
BENCHMARK(BM_IpcRoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_BareLinkRoundTrip(benchmark::State& state) {
  platform::Dictionary options;
  options.set(msg::RVXSendMessageOptionExpectsPeerResponseKey, platform::Value(true));
  options.set(msg::RVXSendMessageOptionTimeoutKey, platform::Value(15.0));
  // The same size as the query's record: a few bytes.
  const msg::RVXProtobuf record(platform::Data{0x08, 0x01}, 201, false);
  for (auto _ : state) {
    auto sent = gWorld->bare->sendProtobuf(record, {msg::RVXDefaultPairedDevice}, 200, options);
    if (!sent.ok() || !gWorld->answers->answered.wait(15.0)) {
      state.SkipWithError("the echo did not come back");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareLinkRoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  return platform::ipc::testing::runOnPrivateBus([] {
    World world;
    if (!world.start()) {
      std::fprintf(stderr, "paired_unlock_bench: %s\n", world.failure.c_str());
      world.stop();
      return 1;
    }
    gWorld = &world;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    gWorld = nullptr;
    world.stop();
    return 0;
  });
}
