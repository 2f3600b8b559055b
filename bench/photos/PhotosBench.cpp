// Exporting and sending 100 album photos to a wrist device, beside the bare work in the
// same run.
//
// - BM_ExportAndSendAlbum: what fennild does for each photo the wrist device lacks: the
//   export (the library's bytes read, scaled to the wrist's size and re-encoded, face
//   regions added, the file written with its metadata) and the send through the photos
//   message center (its pending context in SQLite, the file over the link to the device,
//   the delivery report, the file removed), one export at a time and two sends in flight.
// - BM_BareScaleEncodeAndTransfer: libjpeg-turbo alone on the same photos, in memory: a
//   decode at its own scale nearest the wrist's size (3/8 here, 756x567) and an encode at
//   quality 80; then the output bytes, written plainly once, sent with the link service's
//   own file send until each is reported delivered.
// The first should cost at most 1.5 times the second.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>

extern "C" {
#include <jpeglib.h>
}

#include "bench/common/BareJpeg.h"
#include "bench/common/LoopbackLink.h"
#include "daemons/photos-sync/daemon/ZPTOSupport.h"
#include "daemons/photos-sync/messagecenter/ZMSMessageCenter.h"
#include "daemons/photos-sync/wire/ZPTOWire.h"
#include "platform/base/Files.h"
#include "platform/dispatch/Semaphore.h"
#include "platform/messaging/LinkConnection.h"
#include "platform/messaging/PeerEndpoint.h"
#include "platform/messaging/RVXService.h"
#include "platform/messaging/linkd/LinkServer.h"
#include "platform/notify/Notify.h"
#include "platform/photos/PHJpeg.h"
#include "platform/photos/PHPhotoLibrary.h"

namespace {

namespace fs = std::filesystem;
namespace ph = platform::photos;
using namespace platform;
using namespace platform::messaging;

constexpr int kPhotos = 100;

class Counter : public RVXServiceDelegate {
 public:
  std::atomic<int> remaining{0};
  std::atomic<int> failures{0};
  dispatch::Semaphore done;
  void serviceAccountIdentifierDidSendWithSuccess(const std::shared_ptr<RVXService>&, const std::shared_ptr<RVXAccount>&,
                                                  const std::string&, bool success,
                                                  const std::optional<Error>&) override {
    if (!success) ++failures;
    if (--remaining == 0) done.signal();
  }
};

// The link service in this process with a wrist device on its peer socket, and a photo
// library of 100 photos of 2016x1512 with a face each.
struct World {
  bench::LoopbackLink link;
  fs::path& root = link.root;
  std::shared_ptr<PeerEndpoint>& peer = link.peer;
  std::shared_ptr<ph::PHPhotoLibrary> library;
  std::vector<ph::PHAsset> assets;

  bool start() {
    notify::useInProcess();
    if (!link.start("photos-bench", false)) return false;
    if (!peer->setResourceDirectory(root / "incoming").ok()) return false;

    library = ph::PHPhotoLibrary::openAt(root / "library");
    fs::create_directories(library->folder() / "Photos");
    const int w = 2016, h = 1512;
    for (int i = 0; i < kPhotos; ++i) {
      Data rgb(static_cast<std::size_t>(w) * h * 3);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          std::uint8_t* p = rgb.data() + (static_cast<std::size_t>(y) * w + x) * 3;
          p[0] = static_cast<std::uint8_t>(x / 8 + i * 3);
          p[1] = static_cast<std::uint8_t>(y / 6 + i * 5);
          p[2] = static_cast<std::uint8_t>(((x / 24) ^ (y / 24)) * 9 + i);
        }
      auto jpeg = ph::encodeJpeg(rgb.data(), w, h, 90);
      if (!jpeg.ok()) return false;
      ph::PHAsset a;
      a.uuid = Uuid::random();
      a.creationDate = Date::now();
      a.pixelWidth = w;
      a.pixelHeight = h;
      a.faces = {{0.4, 0.45, 0.12, 0.16}};
      a.imageFile = "Photos/" + a.uuid.string() + ".jpg";
      if (!files::writeAtomically(library->folder() / a.imageFile, *jpeg, files::DataProtection::None).ok()) return false;
      assets.push_back(a);
    }
    return true;
  }
  std::shared_ptr<LinkConnection> connect() const {
    auto phone = connectSocketChannel(root / "phone.sock");
    return phone.ok() ? LinkConnection::create(*phone) : nullptr;
  }
  ~World() {
    if (peer) peer->disconnect();
    link.server.reset();
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

World* world() {
  static World* w = [] {
    auto* made = new World;
    if (!made->start()) {
      delete made;
      return static_cast<World*>(nullptr);
    }
    return made;
  }();
  return w;
}

void BM_ExportAndSendAlbum(benchmark::State& state) {
  if (!world()) {
    state.SkipWithError("cannot set up the link and the library");
    return;
  }
  World& w = *world();
  auto connection = w.connect();
  auto center = std::make_shared<photossync::ZMSMessageCenter>(photossync::kZPTOMessagingService, "",
                                                              w.root / "caches", connection);
  center->resume();
  std::atomic<int> failures{0};
  for (auto _ : state) {
    dispatch::Semaphore slots(2), done(0);
    std::atomic<int> remaining{kPhotos};
    for (const auto& asset : w.assets) {
      auto exported = photossync::zptoExportAsset(*w.library, asset, w.root / "export");
      if (!exported.ok()) {
        ++failures;
        if (--remaining == 0) done.signal();
        continue;
      }
      (void)slots.wait(60.0);
      photossync::ZMSOutgoingFile file;
      file.messageID = photossync::kZPTOAssetFileMessageID;
      file.url = exported->url;
      file.metadata = exported->metadata;
      file.unlinkWhenSent = true;
      center->sendFile(std::move(file), [&](const std::string&, const std::optional<Error>& error) {
        if (error) ++failures;
        slots.signal();
        if (--remaining == 0) done.signal();
      });
    }
    if (!done.wait(120.0)) {
      state.SkipWithError("the photos were not reported in time");
      break;
    }
  }
  if (failures > 0) state.SkipWithError("some photos failed");
  state.SetItemsProcessed(state.iterations() * kPhotos);
  center.reset();
  connection->close();
}
BENCHMARK(BM_ExportAndSendAlbum)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_BareScaleEncodeAndTransfer(benchmark::State& state) {
  if (!world()) {
    state.SkipWithError("cannot set up the link and the library");
    return;
  }
  World& w = *world();
  std::vector<Data> sources;
  for (const auto& asset : w.assets) sources.push_back(*files::readFile(w.library->folder() / asset.imageFile));
  auto connection = w.connect();
  auto service = std::make_shared<RVXService>("com.orvek.bench.photos", connection);
  auto counter = std::make_shared<Counter>();
  service->addDelegate(counter, dispatch::Queue::serial("bench.photos.client"));
  fs::create_directories(w.root / "bare");
  for (auto _ : state) {
    counter->remaining = kPhotos;
    for (int i = 0; i < kPhotos; ++i) {
      const auto& source = sources[static_cast<std::size_t>(i)];
      const Data small =
          bench::bareScaleAndEncode(source.data(), source.size(), 768, bench::JpegScale::Nearest, ph::kWatchJpegQuality);
      const fs::path out = w.root / "bare" / (std::to_string(i) + ".jpg");
      std::ofstream(out, std::ios::binary).write(reinterpret_cast<const char*>(small.data()),
                                                 static_cast<std::streamsize>(small.size()));
      (void)service->sendResourceAtURL(out, {}, {RVXDefaultPairedDevice}, 100, {});
    }
    if (!counter->done.wait(120.0)) {
      state.SkipWithError("the files were not reported in time");
      break;
    }
  }
  if (counter->failures > 0) state.SkipWithError("some files failed");
  state.SetItemsProcessed(state.iterations() * kPhotos);
  service.reset();
  connection->close();
}
BENCHMARK(BM_BareScaleEncodeAndTransfer)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
