// 60 s recorded from the microphone, unpaced, to its saved memo: the memo's row, the
// camera session's microphone delivering the tone block by block to the capture session,
// which encodes each block into the memo's fragmented M4A and keeps the waveform's peaks,
// then the finish (the plain M4A put in place and flushed) and the row's commit. Beside it
// the baseline does the same essential work plainly in the same run: libavcodec's AAC
// encoder on the same samples, libavformat's M4A muxer, the file flushed to disk, and one
// SQLite transaction in WAL with synchronous=FULL. The goal: the memo's road costs at
// most 1.3 times the baseline's (compare the medians; run with
// --benchmark_repetitions=10 --benchmark_enable_random_interleaving=true for paired rounds).
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/camera/Capture.h"
#include "platform/dispatch/Queue.h"
#include "platform/voicememos/RCCapture.h"
#include "platform/voicememos/RCSavedRecordingsModel.h"

namespace {

namespace fs = std::filesystem;
namespace vm = platform::voicememos;
constexpr double kSeconds = 60;

std::vector<std::int16_t> Tone() {
  std::vector<std::int16_t> out(static_cast<std::size_t>(kSeconds * vm::kRCSampleRate));
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<std::int16_t>(8191 * std::sin(2 * M_PI * 440 * static_cast<double>(i) / vm::kRCSampleRate));
  return out;
}

// Waits on the encoding queue for the capture to have heard the whole tone.
class UntilAll : public vm::RCCaptureSessionObserver {
 public:
  void captureSessionDestinationDurationDidChange(vm::RCCaptureSession& s, double) override {
    if (s.capturedDuration() + 1e-9 < kSeconds) return;
    std::lock_guard lock(mutex);
    done = true;
    cv.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return done; });
  }
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
};

void BM_MicrophoneToSavedMemo(benchmark::State& state) {
  platform::testing::TemporaryDeviceRoot root("voicememos-bench");
  auto queue = platform::dispatch::Queue::serial("bench.capture");
  // The microphone hears a file of the same samples as the baseline encodes.
  const fs::path samples = root.path() / "tone.raw";
  {
    const auto tone = Tone();
    std::FILE* f = std::fopen(samples.c_str(), "wb");
    std::fwrite(tone.data(), sizeof(std::int16_t), tone.size(), f);
    std::fclose(f);
  }
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path folder = root.path() / ("store-" + std::to_string(++round));
    auto model = vm::RCSavedRecordingsModel::open(folder);
    if (!model.ok()) {
      state.SkipWithError(model.error().description().c_str());
      break;
    }
    auto source = platform::camera::FileAudioSource::open(samples.string(), vm::kRCSampleRate);
    if (!source.ok()) {
      state.SkipWithError(source.error().description().c_str());
      break;
    }
    platform::camera::AudioCaptureDevice::setDefaultAudioDevice(std::make_shared<platform::camera::AudioCaptureDevice>(
        std::shared_ptr<platform::camera::AudioSampleSource>(std::move(*source))));
    state.ResumeTiming();
    auto row = (*model)->beginNewRecording("New Recording", 1'800'000'000.0 + round);
    if (!row.ok()) {
      state.SkipWithError(row.error().description().c_str());
      break;
    }
    vm::RCCaptureSession::Options options;
    options.destination = row->path;
    options.recordingURI = row->URIRepresentation;
    options.queue = queue;
    options.paced = false;
    auto session = vm::RCCaptureSession::start(options);
    if (!session.ok()) {
      state.SkipWithError(session.error().description().c_str());
      break;
    }
    UntilAll until;
    queue->sync([&] { (*session)->addCaptureSessionObserver(&until); });
    until.wait();
    platform::Result<double> seconds = 0.0;
    std::size_t peaks = 0;
    queue->sync([&] {
      (*session)->removeCaptureSessionObserver(&until);
      (*session)->finishCapturing([&](platform::Result<double> r) { seconds = r; });
      peaks = (*session)->capturedPeaks().size();
    });
    if (!seconds.ok() || *seconds < kSeconds - 0.01 || peaks == 0) {
      state.SkipWithError("the memo did not hold the whole minute");
      break;
    }
    if (auto ok = (*model)->finishModifying(row->URIRepresentation, *seconds); !ok) {
      state.SkipWithError(ok.error().description().c_str());
      break;
    }
  }
}
BENCHMARK(BM_MicrophoneToSavedMemo)->UseRealTime()->Unit(benchmark::kMillisecond);

// The bare work: the same samples through libavcodec's AAC encoder into libavformat's M4A,
// flushed, and one SQLite transaction with synchronous=FULL.
void BM_BareEncodeMuxAndTransaction(benchmark::State& state) {
  platform::testing::TemporaryDeviceRoot root("voicememos-bare");
  const auto tone = Tone();
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path folder = root.path() / ("bare-" + std::to_string(++round));
    fs::create_directories(folder);
    sqlite3* db = nullptr;
    sqlite3_open((folder / "bare.db").c_str(), &db);
    sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; CREATE TABLE r(title TEXT, date REAL, duration REAL, file TEXT)",
                 nullptr, nullptr, nullptr);
    state.ResumeTiming();
    const fs::path file = folder / "memo.m4a";
    AVFormatContext* format = nullptr;
    avformat_alloc_output_context2(&format, nullptr, "ipod", file.c_str());
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
    AVCodecContext* c = avcodec_alloc_context3(codec);
    c->sample_rate = vm::kRCSampleRate;
    av_channel_layout_default(&c->ch_layout, 1);
    c->sample_fmt = AV_SAMPLE_FMT_FLTP;
    c->bit_rate = 48000;
    c->time_base = AVRational{1, vm::kRCSampleRate};
    c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    avcodec_open2(c, codec, nullptr);
    AVStream* stream = avformat_new_stream(format, nullptr);
    avcodec_parameters_from_context(stream->codecpar, c);
    stream->time_base = c->time_base;
    avio_open(&format->pb, file.c_str(), AVIO_FLAG_WRITE);
    if (avformat_write_header(format, nullptr) < 0) {
      state.SkipWithError("the bare M4A header was not written");
      break;
    }
    AVFrame* frame = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    auto drain = [&] {
      while (avcodec_receive_packet(c, packet) >= 0) {
        av_packet_rescale_ts(packet, c->time_base, stream->time_base);
        packet->stream_index = 0;
        av_write_frame(format, packet);
      }
    };
    for (std::size_t at = 0; at < tone.size(); at += static_cast<std::size_t>(c->frame_size)) {
      const int n = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(c->frame_size), tone.size() - at));
      av_frame_unref(frame);
      frame->nb_samples = n;
      frame->format = c->sample_fmt;
      frame->sample_rate = c->sample_rate;
      av_channel_layout_copy(&frame->ch_layout, &c->ch_layout);
      av_frame_get_buffer(frame, 0);
      auto* out = reinterpret_cast<float*>(frame->data[0]);
      for (int i = 0; i < n; ++i) out[i] = static_cast<float>(tone[at + static_cast<std::size_t>(i)]) / 32768.0f;
      frame->pts = static_cast<std::int64_t>(at);
      avcodec_send_frame(c, frame);
      drain();
    }
    avcodec_send_frame(c, nullptr);
    drain();
    av_write_trailer(format);
    avio_closep(&format->pb);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&c);
    avformat_free_context(format);
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ::fsync(fd);
    ::close(fd);
    sqlite3_stmt* put = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO r VALUES('New Recording', ?, ?, 'memo.m4a')", -1, &put, nullptr);
    sqlite3_bind_double(put, 1, 1'800'000'000.0 + round);
    sqlite3_bind_double(put, 2, kSeconds);
    if (sqlite3_step(put) != SQLITE_DONE) state.SkipWithError("the bare insert failed");
    sqlite3_finalize(put);
    state.PauseTiming();
    sqlite3_close(db);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_BareEncodeMuxAndTransaction)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
