// The remote camera's thumbnails: 100 JPEGs from the camera application's side of the bus
// through sanquid's central object and message center to a wrist device on the link,
// beside the bare work of the same road: the same JPEGs, one bare bus call and one bare
// link send each. Both run in one process on a private bus, against the link service on
// sockets with the wrist device dialled in; each counts its JPEGs at the wrist.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <vector>

#include "bench/common/LoopbackLink.h"
#include "daemons/companion-camera/daemon/ZCBusCamera.h"
#include "daemons/companion-camera/daemon/ZCCompanionCamera.h"
#include "platform/dispatch/Semaphore.h"
#include "platform/ipc/Client.h"
#include "platform/ipc/Connection.h"
#include "platform/ipc/Listener.h"
#include "platform/ipc/testing/PrivateBus.h"
#include "platform/messaging/LinkConnection.h"
#include "platform/messaging/RVXService.h"
#include "platform/photos/PHJpeg.h"

namespace {

using namespace companioncamera;
namespace fs = std::filesystem;
namespace msg = platform::messaging;
namespace ipc = platform::ipc;
using platform::Data;

constexpr int kThumbnails = 100;
constexpr const char* kBareService = "com.orvek.bench.camera.bare";
constexpr const char* kBareLinkService = "com.orvek.bench.camera.bare.link";

// What the wrist counts: JPEGs that arrived whole on either road.
struct WristCounter {
  std::atomic<int> remaining{0};
  platform::dispatch::Semaphore done;
  void arrived() {
    if (--remaining == 0) done.signal();
  }
};

struct World {
  bench::LoopbackLink link;
  std::vector<Data> jpegs;
  WristCounter counter;
  std::shared_ptr<ZCCompanionCamera> camera;
  std::shared_ptr<ZCBusCamera> bus;
  std::shared_ptr<ipc::Connection> cameraConnection;
  ipc::Client<CCCameraServerProtocol> cameraClient;
  std::shared_ptr<ipc::Listener> bareListener;
  std::shared_ptr<ipc::ListenerDelegate> bareDelegate;
  std::shared_ptr<msg::LinkConnection> bareLink;
  std::shared_ptr<msg::RVXService> bareService;

  std::shared_ptr<msg::LinkConnection> connect() const {
    auto phone = msg::connectSocketChannel(link.root / "phone.sock");
    return phone.ok() ? msg::LinkConnection::create(*phone) : nullptr;
  }

  bool start() {
    if (!link.start("camera-proxy-bench", false)) return false;
    for (int i = 0; i < kThumbnails; ++i) {
      const int w = 320, h = 240;
      Data rgb(static_cast<std::size_t>(w) * h * 3);
      for (std::size_t p = 0; p < rgb.size(); ++p) rgb[p] = static_cast<std::uint8_t>((p / 3 + i * 7) % 251);
      auto jpeg = platform::photos::encodeJpeg(rgb.data(), w, h, 80);
      if (!jpeg.ok()) return false;
      jpegs.push_back(*jpeg);
    }
    // The wrist: thumbnails on the camera service, bare JPEGs on the bare service.
    link.peer->setDefaultHandler([this](const msg::PeerEndpoint::Incoming& m) {
      if (m.isResponse) return;
      if (m.service == kZCCameraProxyService && m.payload.size() > 3 && m.payload[0] == kZCUpdateThumbnail) {
        counter.arrived();
      } else if (m.service == kBareLinkService) {
        counter.arrived();
      }
    });
    // The daemon, its remote opened by the wrist.
    ZCCompanionCamera::Environment env;
    env.center = ZMSMessageCenter::create(kZCCameraProxyService, connect());
    env.launchCamera = [](std::function<void(const std::optional<platform::Error>&)>) {};
    camera = ZCCompanionCamera::create(std::move(env));
    camera->start();
    bus = std::make_shared<ZCBusCamera>(camera, platform::dispatch::Queue::serial("bench.camera.listener"));
    if (!bus->start()) return false;
    msg::PeerEndpoint::SendParameters p;
    p.payloadKind = msg::wire::PayloadKind::Data;
    p.expectsResponse = true;
    link.peer->send(kZCCameraProxyService, 0, Data{kZCOpenCamera, 0, 0}, p);
    // This process plays the camera application on the bus (it is signed as it).
    cameraConnection = ipc::Connection::create(kCCCameraServiceName);
    cameraClient = ipc::Client<CCCameraServerProtocol>(cameraConnection);
    ipc::Service<CCCameraConnectionProtocol>::exportOn(*cameraConnection, std::make_shared<ipc::Service<CCCameraConnectionProtocol>>());
    cameraConnection->resume();
    if (!cameraClient.call(CCCameraServerProtocol::kCheckin).ok()) return false;
    for (int i = 0; i < 200; ++i) {
      std::uint64_t state = 0;
      camera->messageCenter()->actionQ()->sync([&] { state = camera->remoteCameraState(); });
      if (state == 1) break;
      ::usleep(10000);
    }
    // The bare road: a service that only answers, and a bare link service.
    struct BareDelegate : ipc::ListenerDelegate {
      bool shouldAcceptNewConnection(ipc::Listener&, const std::shared_ptr<ipc::Connection>& connection) override {
        auto service = std::make_shared<ipc::Service<CCCameraServerProtocol>>();
        service->on(CCCameraServerProtocol::kDidUpdateThumbnail,
                    [](ipc::RequestFor<CCCameraServerProtocol::kDidUpdateThumbnail> request, const Data&, bool) {
                      request.reply();
                    });
        ipc::Service<CCCameraServerProtocol>::exportOn(*connection, service);
        connection->resume();
        return true;
      }
    };
    bareDelegate = std::make_shared<BareDelegate>();
    bareListener = ipc::Listener::create(kBareService);
    bareListener->setDelegate(bareDelegate);
    if (!bareListener->resumeOwningName().ok()) return false;
    bareLink = connect();
    bareService = std::make_shared<msg::RVXService>(kBareLinkService, bareLink);
    return true;
  }
};

World* world() {
  static World* w = [] {
    auto* made = new World;
    if (!made->start()) return static_cast<World*>(nullptr);
    return made;
  }();
  return w;
}

// One road's 100 JPEGs, each handed over by `one`; seconds until the wrist had them all,
// or a negative value when they did not all come.
template <class One>
double timeRoad(World& w, One one) {
  w.counter.remaining = kThumbnails;
  const auto started = std::chrono::steady_clock::now();
  for (const auto& jpeg : w.jpegs) {
    if (!one(jpeg)) return -1;
  }
  if (!w.counter.done.wait(60.0)) return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

// Paired rounds: each iteration sends the 100 thumbnails through sanquid and then the same
// JPEGs the bare way; the iteration's time is sanquid's, and the counters compare the two.
void BM_ThumbnailsBesideBare(benchmark::State& state) {
  World* w = world();
  if (!w) return state.SkipWithError("cannot set up the link, the bus and the daemon");
  auto connection = ipc::Connection::create(kBareService);
  ipc::Client<CCCameraServerProtocol> bare(connection);
  connection->resume();
  const platform::Dictionary options{{msg::RVXSendMessageOptionTimeoutKey, platform::Value(30.0)},
                                     {msg::RVXSendMessageOptionFireAndForgetKey, platform::Value(true)}};
  double sanquidSeconds = 0, bareSeconds = 0;
  for (auto _ : state) {
    const double through = timeRoad(*w, [&](const Data& jpeg) {
      return w->cameraClient.call(CCCameraServerProtocol::kDidUpdateThumbnail, jpeg, false).ok();
    });
    const double plain = timeRoad(*w, [&](const Data& jpeg) {
      if (!bare.call(CCCameraServerProtocol::kDidUpdateThumbnail, jpeg, false).ok()) return false;
      return w->bareService->sendData(jpeg, {msg::RVXDefaultPairedDevice}, 200, options).ok();
    });
    if (through < 0 || plain < 0) return state.SkipWithError("the JPEGs did not all reach the wrist");
    state.SetIterationTime(through);
    sanquidSeconds += through;
    bareSeconds += plain;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["sanquid_ms"] = sanquidSeconds / n * 1e3;
  state.counters["bare_ms"] = bareSeconds / n * 1e3;
  state.counters["ratio_to_bare"] = sanquidSeconds / bareSeconds;
  state.SetItemsProcessed(state.iterations() * kThumbnails);
  connection->invalidate();
}
BENCHMARK(BM_ThumbnailsBesideBare)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  return platform::ipc::testing::runOnPrivateBus([] {
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
  });
}
