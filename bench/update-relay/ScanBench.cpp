// A scan relayed through kelvad beside what it is made of, in the same run.
//
// - BM_ScanThroughKelvad: the update pane's client asks kelvad to scan and waits for the
//   scan's result with its release notes: bus, kelvad, the link to wrist-sim's update side,
//   the wrist device's result back over the link, and kelvad's broadcast to the pane. The
//   documentation comes from the loopback asset server at the first (untimed) scan.
// - BM_IpcRoundTrip: one typed call and its reply through the same bus (the echo server).
// - BM_BareLinkRoundTrip: one record that expects a response, straight on the link to
//   wrist-sim's echo service, and its response.
//
// - BM_ScanPairedRounds: the goal's figure: the scan at most 1.5 times the sum of the other
//   two, as the median of 21 paired rounds (40 scans, then 40 of each round trip, the order
//   alternating), with the rounds' spread. On a busy machine the three drift apart between
//   runs; the pairs drift together.
//
// The bus starts quellind (holding the paired device) and kelvad as clients start them; the
// link service and wrist-sim run as processes of their own.
#include <benchmark/benchmark.h>

#include <signal.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "../common/PairedRounds.h"
#include "../ipc/EchoRoundTrip.h"
#include "daemons/relays/update-relay/Common/SUBRecords.h"
#include "platform/base/Files.h"
#include "platform/base/UserDefaults.h"
#include "platform/dispatch/Semaphore.h"
#include "platform/ipc/testing/PrivateBus.h"
#include "platform/messaging/LinkConnection.h"
#include "platform/messaging/RVXService.h"
#include "platform/registry-client/ZRPairedDeviceRegistry.h"
#include "platform/softwareupdate/SUAssetCatalogue.h"
#include "platform/softwareupdate/SUBCompanionUpdateService.h"
#include "platform/softwareupdate/testing/AssetServerFixture.h"
#include "platform/testing/HttpsServer.h"
#include "tests/integration/IntegrationHelpers.h"
#include "tools/wrist-sim/EchoHandler.h"

namespace {

namespace msg = platform::messaging;
namespace su = platform::softwareupdate;
namespace ur = updaterelay;
using platform::Dictionary;
using platform::Value;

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

// The pane: each scan result kelvad broadcasts signals once; the last one is kept.
class Pane {
 public:
  Pane()
      : manager_(su::SUBCompanionUpdateManager::create([this](const Dictionary& message) {
          if (message.get(ur::kSUBMessageTypeKey).stringValue() != "ScanResult") return;
          {
            std::lock_guard lock(mutex_);
            last_ = message;
          }
          results_.signal();
        })) {}
  void send(const std::string& type) { manager_->send({{ur::kSUBMessageTypeKey, Value(type)}}); }
  // One scan and its result; false when none came.
  bool scan(double seconds) {
    send("ScanForUpdates");
    return results_.wait(seconds);
  }
  // The release notes of the last result, empty when it had none or an error.
  std::string releaseNotes() {
    std::lock_guard lock(mutex_);
    if (!last_ || last_->contains("Error")) return {};
    auto offered = ur::SUBUnarchiveObjectForKey<ur::SUBDescriptor>(*last_, "Descriptor");
    if (!offered || !offered->documentation) return {};
    auto notes = offered->documentation->releaseNotes();
    return notes ? std::string(notes->begin(), notes->end()) : std::string();
  }

 private:
  std::mutex mutex_;
  std::optional<Dictionary> last_;
  platform::dispatch::Semaphore results_;
  std::shared_ptr<su::SUBCompanionUpdateManager> manager_;
};

constexpr const char* kNotes = "<p>Faster rings and calmer nights</p>";

struct World {
  platform::testing::ChildProcess linkd;
  quellind::testing::Wrist wrist;
  std::shared_ptr<platform::registry::ZRPairedDeviceRegistry> registry;
  platform::testing::TestCertificate certificate = platform::testing::TestCertificate::selfSigned("IP:127.0.0.1");
  std::optional<platform::testing::HttpsServer> server;
  std::optional<su::testing::AssetServerFixture> assets;
  std::shared_ptr<msg::RVXService> bare;
  std::shared_ptr<Answers> answers = std::make_shared<Answers>();
  std::optional<Pane> pane;
  std::string failure;

  static std::string logOf(const std::string& name) {
    auto data = platform::files::readFile(platform::files::devicePath("/var/log/" + name + ".log"));
    return data.ok() ? std::string(data->begin(), data->end()) : std::string();
  }

  bool start() {
    msg::LinkConnection::setCurrent(nullptr);
    if (!linkd.start({MESSAGING_LINKD_PATH})) return fail("the link service did not start");
    if (!wrist.startPaired({WRIST_SIM_PATH, "--no-radio", "--host-name", "wrist", "--name", "Benchwrist"})) {
      return fail("wrist-sim did not start or pair with the link service");
    }
    registry = platform::registry::ZRPairedDeviceRegistry::create();
    if (!quellind::testing::applyDiff(
             *registry, quellind::testing::pairedRecord(wrist.pairingID, wrist.bluetoothID, "Benchwrist", true, true))
             .ok()) {
      return fail("the registry did not take the wrist device");
    }
    // Completing the switch to the new device ends any kelvad; the first scan starts one after it.
    if (!quellind::testing::eventually(
            [&] { return logOf("quellind").find("No process kelvad to kill") != std::string::npos; }, 60.0)) {
      return fail("the registry never made the wrist device active");
    }

    server.emplace(certificate);
    assets.emplace(platform::files::devicePath("/srv/assets"));
    if (!assets->addDocumentation("DOC-7", "Benchwrist", "Kivra 7.1", kNotes) || !assets->writeCatalogue()) {
      return fail("no documentation bundle");
    }
    server->serveDirectory("/", assets->root());
    if (!certificate.writeAnchor(platform::files::devicePath("/var/anchors/assets.pem")).ok()) {
      return fail("no anchor for the asset server");
    }
    auto& defaults = platform::UserDefaults::shared();
    if (!defaults.setAppValue(su::kSUAssetServerURLKey, Value(server->url("/")), su::kSUSettingsDomain).ok() ||
        !defaults.setAppValue(su::kSUAssetServerCAFileKey, Value("/var/anchors/assets.pem"), su::kSUSettingsDomain)
             .ok() ||
        !defaults.synchronize(su::kSUSettingsDomain).ok()) {
      return fail("the asset server's settings were not kept");
    }
    if (wrist.command("update offer 7.1 21S100 DOC-7") != "ok") return fail("wrist-sim offers no update");

    bare = std::make_shared<msg::RVXService>(wristsim::kPingService);
    bare->addDelegate(answers, platform::dispatch::Queue::serial("bench.bare"));
    pane.emplace();
    pane->send("AddClient");
    return true;
  }
  bool fail(std::string why) {
    failure = std::move(why);
    return false;
  }
  void stop() {
    pane.reset();
    bare.reset();
    if (pid_t kelvad = platform::testing::findProcessOnThisBus(KELVAD_PATH); kelvad > 0) ::kill(kelvad, SIGTERM);
    registry.reset();
    if (wrist.process.running()) wrist.process.stop();
    if (linkd.running()) linkd.stop();
    server.reset();
    msg::LinkConnection::setCurrent(nullptr);
  }
};

World* gWorld = nullptr;

void BM_ScanThroughKelvad(benchmark::State& state) {
  // The first scan starts kelvad and fetches the documentation; it is not timed.
  if (!gWorld->pane->scan(60.0) || gWorld->pane->releaseNotes() != kNotes) {
    state.SkipWithError("the first scan brought no release notes");
    return;
  }
  for (auto _ : state) {
    if (!gWorld->pane->scan(30.0)) {
      state.SkipWithError("a scan got no result");
      return;
    }
  }
  if (gWorld->pane->releaseNotes() != kNotes) state.SkipWithError("the last scan lost its release notes");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ScanThroughKelvad)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_IpcRoundTrip(benchmark::State& state) { bench::timeEchoRoundTrips(state); }
BENCHMARK(BM_IpcRoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_BareLinkRoundTrip(benchmark::State& state) {
  Dictionary options;
  options.set(msg::RVXSendMessageOptionExpectsPeerResponseKey, Value(true));
  options.set(msg::RVXSendMessageOptionTimeoutKey, Value(15.0));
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

bool bareLinkRoundTrip() {
  static const Dictionary options = [] {
    Dictionary o;
    o.set(msg::RVXSendMessageOptionExpectsPeerResponseKey, Value(true));
    o.set(msg::RVXSendMessageOptionTimeoutKey, Value(15.0));
    return o;
  }();
  static const msg::RVXProtobuf record(platform::Data{0x08, 0x01}, 201, false);
  auto sent = gWorld->bare->sendProtobuf(record, {msg::RVXDefaultPairedDevice}, 200, options);
  return sent.ok() && gWorld->answers->answered.wait(15.0);
}

void BM_ScanPairedRounds(benchmark::State& state) {
  if (!gWorld->pane->scan(60.0) || gWorld->pane->releaseNotes() != kNotes) {
    state.SkipWithError("the first scan brought no release notes");
    return;
  }
  auto echo = [] {
    auto c = platform::ipc::Connection::create(bench::kEchoServiceName);
    platform::ipc::Client<bench::EchoService> client(c);
    c->resume();
    return client;
  }();
  constexpr int kBatch = 40;
  for (auto _ : state) {
    auto figures = bench::runPairedRounds(
        21, [&] { return bench::timePerOperation(kBatch, [&] { return gWorld->pane->scan(30.0); }); },
        [&]() -> std::optional<double> {
          auto ipc = bench::timePerOperation(
              kBatch, [&] { return echo.call(bench::EchoService::kEchoInteger, std::int64_t{1}).ok(); });
          auto link = ipc ? bench::timePerOperation(kBatch, bareLinkRoundTrip) : std::nullopt;
          if (!link) return std::nullopt;
          return *ipc + *link;
        });
    if (!figures) {
      state.SkipWithError("a scan or a round trip got no answer");
      return;
    }
    bench::reportPaired(state, "scan through kelvad against an IPC plus a bare link round trip", *figures, 1.5);
  }
  if (gWorld->pane->releaseNotes() != kNotes) state.SkipWithError("the last scan lost its release notes");
}
BENCHMARK(BM_ScanPairedRounds)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // The daemons write their logs under the device root, where the set-up reads quellind's.
  setenv("LOG_FILE", "1", 1);
  return platform::ipc::testing::runOnPrivateBus([] {
    World world;
    if (!world.start()) {
      std::fprintf(stderr, "update_relay_bench: %s\n", world.failure.c_str());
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
