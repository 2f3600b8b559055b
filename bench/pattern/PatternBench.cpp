// Decoding the pairing pattern from 1280 x 720 camera frames, frame by frame, against a
// QR code reader decoding the same 110-byte payload from a frame of the same size.
// Goal: the pattern decoder takes at most three times the QR reader's time per frame.
#define ZX_USE_UTF8 1
#include <benchmark/benchmark.h>

#include <ZXing/BitMatrix.h>
#include <ZXing/MultiFormatWriter.h>
#include <ZXing/ReadBarcode.h>

#include <random>
#include <string>
#include <vector>

#include "apps/Vazuda/decoder/HCImagePerspectiveReader.h"
#include "tools/wrist-sim/pattern/PatternRenderer.h"

namespace {

constexpr int kWidth = 1280, kHeight = 720;

wrist_sim::pattern::Payload BenchPayload() {
  wrist_sim::pattern::Payload p{};
  std::mt19937 random(42);
  // Printable, so the QR code carries the same bytes as text.
  for (auto& b : p) b = static_cast<uint8_t>('A' + random() % 26);
  return p;
}

// The chroma planes of a filmed sequence, two camera frames per screen block.
const std::vector<std::vector<uint8_t>>& Planes() {
  static const std::vector<std::vector<uint8_t>> planes = [] {
    const wrist_sim::pattern::RenderOptions options{.rotation = 12, .tiltX = 8, .noise = 3};
    wrist_sim::pattern::PatternRenderer renderer(wrist_sim::pattern::EncodePayload(BenchPayload()), options);
    std::vector<std::vector<uint8_t>> out;
    for (uint64_t i = 0; i < 32; ++i) {
      auto frame = renderer.Render(i);
      frame->lockBaseAddress();
      const uint8_t* base = frame->planeBaseAddress(1);
      out.emplace_back(base, base + static_cast<size_t>(frame->planeBytesPerRow(1)) * frame->planeHeight(1));
      frame->unlockBaseAddress();
    }
    return out;
  }();
  return planes;
}

void BM_PatternDecodeFrame(benchmark::State& state) {
  const auto& planes = Planes();
  vazuda::decoder::HCImagePerspectiveReader reader(kHeight / 2, kWidth / 2, kWidth, 1);
  if (reader.Initialize() != 0) {
    state.SkipWithError("reader did not initialise");
    return;
  }
  size_t i = 0, payloads = 0;
  for (auto _ : state) {
    reader.ProcessUVFrame(planes[i % planes.size()].data(), kHeight / 2, kWidth / 2, kWidth, nullptr);
    ++i;
    if (reader.IsPayloadReady()) {
      ++payloads;
      state.PauseTiming();
      reader.Reset();
      state.ResumeTiming();
    }
  }
  state.counters["frames_per_payload"] = payloads ? static_cast<double>(i) / payloads : 0.0;
}
BENCHMARK(BM_PatternDecodeFrame)->Unit(benchmark::kMillisecond);

void BM_QrDecodeFrame(benchmark::State& state) {
  const auto payload = BenchPayload();
  const std::string text(payload.begin(), payload.end());
  const ZXing::BitMatrix code =
      ZXing::MultiFormatWriter(ZXing::BarcodeFormat::QRCode).setMargin(4).encode(text, 600, 600);
  // The code in the middle of a grey frame.
  std::vector<uint8_t> frame(static_cast<size_t>(kWidth) * kHeight, 160);
  const int x0 = (kWidth - code.width()) / 2, y0 = (kHeight - code.height()) / 2;
  for (int y = 0; y < code.height(); ++y) {
    for (int x = 0; x < code.width(); ++x) frame[static_cast<size_t>(y0 + y) * kWidth + x0 + x] = code.get(x, y) ? 20 : 235;
  }
  const ZXing::DecodeHints hints = ZXing::DecodeHints().setFormats(ZXing::BarcodeFormat::QRCode);
  size_t decoded = 0;
  for (auto _ : state) {
    const ZXing::Result result = ZXing::ReadBarcode({frame.data(), kWidth, kHeight, ZXing::ImageFormat::Lum}, hints);
    decoded += result.isValid() && result.text() == text;
    benchmark::DoNotOptimize(result);
  }
  if (decoded != static_cast<size_t>(state.iterations())) state.SkipWithError("QR code did not decode");
}
BENCHMARK(BM_QrDecodeFrame)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
