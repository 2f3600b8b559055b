// The cost of one pairing payload read from the camera: the pairing pattern decoded from
// the frames the wrist device's screen gives a 1280 x 720 camera, against a QR code reader
// decoding the same 110-byte payload from the same screen filmed by the same camera.
//
// The pattern needs several frames (one slice of the payload per block read), so its
// figure is the time for a whole payload: the frames the decoder is given, fed as the
// scanner feeds them (30 frames a second, two camera frames per screen block, the
// scanner's pause after a block that moved the progress and its two scaled copies of a
// frame in which level 0 read no block), times what each costs. The QR code is read from
// one frame. Goal: a payload in at most three times the QR reader's time.
//
// The scaled copies are made before timing: on the phone they come from the image scaler,
// not from the decoder.
//
// BM_PatternPairedWithQr is the goal's figure: 21 paired rounds of 5 payloads each way (the
// side that goes first alternating), the median ratio (goal: at most 2.5) printed with its
// spread.
#define ZX_USE_UTF8 1
#include <benchmark/benchmark.h>

#include <ZXing/BitMatrix.h>
#include <ZXing/MultiFormatWriter.h>
#include <ZXing/ReadBarcode.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "../common/PairedRounds.h"
#include "apps/Vazuda/decoder/HCImagePerspectiveReader.h"
#include "platform/camera/PixelBuffer.h"
#include "tools/wrist-sim/pattern/PatternRenderer.h"
#include "tools/wrist-sim/pattern/ScannerLevels.h"

namespace {

namespace pattern = wrist_sim::pattern;
namespace camera = platform::camera;
using vazuda::decoder::HCImagePerspectiveReader;

constexpr int kWidth = 1280, kHeight = 720;
constexpr double kFrameInterval = 1.0 / 30;
// The filmed screen: turned, tilted a little, with sensor noise.
const pattern::RenderOptions kCamera{.rotation = 12, .tiltX = 8, .noise = 3};

pattern::Payload BenchPayload() {
  pattern::Payload p{};
  std::mt19937 random(42);
  // Printable, so the QR code carries the same bytes as text.
  for (auto& b : p) b = static_cast<uint8_t>('A' + random() % 26);
  return p;
}

// One camera frame as the scanner holds it: the frame and its scaled copies, each with the
// frame's full extent and the scaled picture in its top-left corner.
struct FilmedFrame {
  std::vector<std::shared_ptr<camera::PixelBuffer>> levels;
};

// One whole cycle of the screen's 32 blocks.
const std::vector<FilmedFrame>& Film() {
  static const std::vector<FilmedFrame> film = [] {
    const pattern::PatternRenderer renderer(pattern::EncodePayload(BenchPayload()), kCamera);
    std::vector<FilmedFrame> out;
    for (uint64_t i = 0; i < 64; ++i) {
      FilmedFrame f;
      f.levels.push_back(renderer.Render(i));
      for (auto& level : pattern::ScannerLevels(kWidth, kHeight)) {
        camera::scalePixelBuffer(*f.levels.back(), *level);
        f.levels.push_back(level);
      }
      out.push_back(std::move(f));
    }
    return out;
  }();
  return film;
}

// The scanner's frame handler, minus the camera and the page: true when the frame gave the
// payload. `decoded` counts the frames the decoder was given, `calls` its ProcessUVFrame
// calls (one per level tried).
struct ScannerFeed {
  HCImagePerspectiveReader& reader;
  double nextFrameTime = 0;
  float lastProgress = 0;
  uint32_t misses = 0;
  size_t decoded = 0, calls = 0;

  bool Frame(const FilmedFrame& frame, double now) {
    if (now < nextFrameTime) return false;
    ++decoded;
    HCImagePerspectiveReader::SingleFrameDetectorResult result;
    for (const auto& level : frame.levels) {
      level->lockBaseAddress();
      ++calls;
      const uint32_t r = reader.ProcessUVFrame(level->planeBaseAddress(1), kHeight / 2, kWidth / 2,
                                               static_cast<uint32_t>(level->planeBytesPerRow(1)), &result);
      level->unlockBaseAddress();
      if (r != 0) return false;
      if (result.found) break;
    }
    if (result.found) {
      misses = 0;
      const float after = reader.GetDecoderProgress();
      if (after - lastProgress >= 0.13f) nextFrameTime = now + 0.09;
      lastProgress = after;
    } else if (++misses > 30) {
      nextFrameTime = now + std::min(0.033 * (misses - 30), 0.1);
    }
    return reader.IsPayloadReady() != 0;
  }
};

// One payload read by the scanner's feed from `start` on in the film; false when it did not
// decode to the bench payload. The reader is reset for the next.
bool ReadPayload(HCImagePerspectiveReader& reader, size_t start, size_t& frames, size_t& calls) {
  static const auto expected = BenchPayload();
  const auto& film = Film();
  ScannerFeed feed{reader};
  size_t i = start;
  bool ready = false;
  for (size_t n = 0; n < 200 && !ready; ++n, ++i) ready = feed.Frame(film[i % film.size()], (i - start) * kFrameInterval);
  const bool right = ready && std::memcmp(reader.GetPayloadBytePtr(), expected.data(), expected.size()) == 0;
  reader.Reset();
  frames += feed.decoded;
  calls += feed.calls;
  return right;
}

void BM_PatternPayload(benchmark::State& state) {
  const auto& film = Film();
  HCImagePerspectiveReader reader(kHeight / 2, kWidth / 2, kWidth, 1);
  if (reader.Initialize() != 0) {
    state.SkipWithError("reader did not initialise");
    return;
  }
  size_t payloads = 0, frames = 0, calls = 0, start = 0;
  for (auto _ : state) {
    // Each payload starts at another point of the screen's cycle.
    if (!ReadPayload(reader, start, frames, calls)) {
      state.SkipWithError("the payload did not decode");
      return;
    }
    ++payloads;
    start = (start + 7) % film.size();
  }
  state.counters["frames_per_payload"] = static_cast<double>(frames) / static_cast<double>(payloads);
  state.counters["calls_per_payload"] = static_cast<double>(calls) / static_cast<double>(payloads);
  // Seconds per frame given to the decoder.
  state.counters["frame_time"] =
      benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_PatternPayload)->Unit(benchmark::kMillisecond);

// The QR code drawn where the pattern's block is on the same screen and filmed by the same
// camera (the renderer's view of the screen), in the luma plane; the screen around it grey.
std::vector<uint8_t> FilmedQrCode(const std::string& text) {
  const pattern::PatternRenderer view({}, kCamera);
  const ZXing::BitMatrix code = ZXing::MultiFormatWriter(ZXing::BarcodeFormat::QRCode).setMargin(4).encode(text, 1, 1);
  std::vector<uint8_t> frame(static_cast<size_t>(kWidth) * kHeight);
  std::mt19937 random(kCamera.seed);
  std::normal_distribution<double> noise(0.0, kCamera.noise);
  const double half = pattern::kBlockPixels / 2.0;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      double sum = 0;
      for (double oy : {0.25, 0.75}) {
        for (double ox : {0.25, 0.75}) {
          double gx, gy;
          view.GridOf((x + ox) / 2, (y + oy) / 2, &gx, &gy);
          const int mx = static_cast<int>(std::floor((gx + half) / pattern::kBlockPixels * code.width()));
          const int my = static_cast<int>(std::floor((gy + half) / pattern::kBlockPixels * code.height()));
          const bool inside = mx >= 0 && my >= 0 && mx < code.width() && my < code.height();
          sum += !inside ? 160 : code.get(mx, my) ? 20 : 235;
        }
      }
      frame[static_cast<size_t>(y) * kWidth + x] =
          static_cast<uint8_t>(std::clamp(std::lround(sum / 4 + noise(random)), 0L, 255L));
    }
  }
  return frame;
}

void BM_QrPayload(benchmark::State& state) {
  const auto payload = BenchPayload();
  const std::string text(payload.begin(), payload.end());
  const std::vector<uint8_t> frame = FilmedQrCode(text);
  const ZXing::DecodeHints hints = ZXing::DecodeHints().setFormats(ZXing::BarcodeFormat::QRCode);
  size_t decoded = 0;
  for (auto _ : state) {
    const ZXing::Result result = ZXing::ReadBarcode({frame.data(), kWidth, kHeight, ZXing::ImageFormat::Lum}, hints);
    decoded += result.isValid() && result.text() == text;
    benchmark::DoNotOptimize(result);
  }
  if (decoded != static_cast<size_t>(state.iterations())) state.SkipWithError("QR code did not decode");
}
BENCHMARK(BM_QrPayload)->Unit(benchmark::kMillisecond);

void BM_PatternPairedWithQr(benchmark::State& state) {
  const auto& film = Film();
  HCImagePerspectiveReader reader(kHeight / 2, kWidth / 2, kWidth, 1);
  if (reader.Initialize() != 0) return state.SkipWithError("reader did not initialise");
  const auto payload = BenchPayload();
  const std::string text(payload.begin(), payload.end());
  const std::vector<uint8_t> frame = FilmedQrCode(text);
  const ZXing::DecodeHints hints = ZXing::DecodeHints().setFormats(ZXing::BarcodeFormat::QRCode);
  size_t start = 0, frames = 0, calls = 0;
  constexpr int kBatch = 5;
  for (auto _ : state) {
    auto figures = bench::runPairedRounds(
        21,
        [&] {
          return bench::timePerOperation(kBatch, [&] {
            const bool read = ReadPayload(reader, start, frames, calls);
            start = (start + 7) % film.size();
            return read;
          });
        },
        [&] {
          return bench::timePerOperation(kBatch, [&] {
            const ZXing::Result result =
                ZXing::ReadBarcode({frame.data(), kWidth, kHeight, ZXing::ImageFormat::Lum}, hints);
            return result.isValid() && result.text() == text;
          });
        });
    if (!figures) return state.SkipWithError("a payload did not decode");
    bench::reportPaired(state, "pattern payload against the QR reader's", *figures, 2.5);
  }
}

// Prints, after the usual table, the pattern's time per payload over the QR reader's
// (medians when repeated).
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (run.run_type == Run::RT_Aggregate && !median) continue;
      const std::string name = run.run_name.function_name;
      if (median || !medians_.count(name)) times_[name].push_back(run.GetAdjustedRealTime());
      if (median) medians_[name] = run.GetAdjustedRealTime();
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    const double pattern = Time("BM_PatternPayload"), qr = Time("BM_QrPayload");
    if (pattern > 0 && qr > 0) {
      std::printf("pattern payload / QR payload: %.2f (goal: at most 3)\n", pattern / qr);
    }
  }

 private:
  double Time(const std::string& name) const {
    if (auto m = medians_.find(name); m != medians_.end()) return m->second;
    auto t = times_.find(name);
    return t == times_.end() || t->second.empty() ? 0 : t->second.back();
  }
  std::map<std::string, std::vector<double>> times_;
  std::map<std::string, double> medians_;
};

BENCHMARK(BM_PatternPairedWithQr)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
