// A 60-second voicemail played, unpaced, through VMPlayerController into the sound stand-in:
// the AMR-NB file read and decoded, the whole minute played and the heard samples written
// as a WAV file. Beside it the baseline does the same essential work plainly: libavformat
// opens the same file, libavcodec decodes it, libswresample gives the same 16-bit mono
// samples at 8 kHz, and they are written as a WAV file the same way. BM_PairedRounds runs
// both in each round and reports ratio_to_bare; the goal is at most 1.3.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "apps/Dralven/voicemail/message/VMPlayerController.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/telephony/VMAudio.h"
#include "platform/voicememos/RCAudio.h"

namespace {

namespace fs = std::filesystem;
constexpr double kSeconds = 60;

fs::path writeMessage(const fs::path& folder) {
  const fs::path file = folder / "message.amr";
  auto amr = platform::telephony::VMEncodeAMR(platform::telephony::VMTone(440, kSeconds));
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(amr->data()), static_cast<std::streamsize>(amr->size()));
  return file;
}

// The player's road; false when the minute was not heard whole.
bool playThroughController(const fs::path& message) {
  auto player = dralven::vm::VMPlayerController::create();
  player->setPaced(false);
  player->playURL(message);
  return !player->isPlaying() && !player->lastHeard().empty() && player->currentTime() >= kSeconds - 0.05;
}

// The bare road; the number of samples written, 0 on failure.
std::size_t bareDecode(const fs::path& message, const fs::path& out) {
  AVFormatContext* format = nullptr;
  if (avformat_open_input(&format, message.c_str(), nullptr, nullptr) < 0) return 0;
  avformat_find_stream_info(format, nullptr);
  const int index = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  const AVCodec* codec = index >= 0 ? avcodec_find_decoder(format->streams[index]->codecpar->codec_id) : nullptr;
  AVCodecContext* c = codec ? avcodec_alloc_context3(codec) : nullptr;
  std::vector<std::int16_t> samples;
  if (c && avcodec_parameters_to_context(c, format->streams[index]->codecpar) >= 0 && avcodec_open2(c, codec, nullptr) >= 0) {
    SwrContext* swr = nullptr;
    AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
    swr_alloc_set_opts2(&swr, &mono, AV_SAMPLE_FMT_S16, 8000, &c->ch_layout, c->sample_fmt, c->sample_rate, 0, nullptr);
    swr_init(swr);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    auto drain = [&] {
      while (avcodec_receive_frame(c, frame) >= 0) {
        const std::size_t at = samples.size();
        samples.resize(at + static_cast<std::size_t>(frame->nb_samples) + 64);
        auto* dst = reinterpret_cast<std::uint8_t*>(samples.data() + at);
        const int n = swr_convert(swr, &dst, frame->nb_samples + 64, const_cast<const std::uint8_t**>(frame->extended_data), frame->nb_samples);
        samples.resize(at + static_cast<std::size_t>(std::max(n, 0)));
      }
    };
    while (av_read_frame(format, packet) >= 0) {
      if (packet->stream_index == index && avcodec_send_packet(c, packet) >= 0) drain();
      av_packet_unref(packet);
    }
    avcodec_send_packet(c, nullptr);
    drain();
    av_frame_free(&frame);
    av_packet_free(&packet);
    swr_free(&swr);
  }
  avcodec_free_context(&c);
  avformat_close_input(&format);
  if (samples.empty() || !platform::voicememos::RCWriteWAV(out, samples, 8000)) return 0;
  return samples.size();
}

void BM_PlayerControllerIntoSoundStandIn(benchmark::State& state) {
  platform::testing::TemporaryDeviceRoot root("voicemail-bench");
  const fs::path message = writeMessage(root.path());
  for (auto _ : state) {
    if (!playThroughController(message)) {
      state.SkipWithError("the player did not hear the whole minute");
      break;
    }
  }
}
BENCHMARK(BM_PlayerControllerIntoSoundStandIn)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_BareDecodeResampleAndWrite(benchmark::State& state) {
  platform::testing::TemporaryDeviceRoot root("voicemail-bare");
  const fs::path message = writeMessage(root.path());
  int round = 0;
  for (auto _ : state) {
    if (bareDecode(message, root.path() / ("bare-" + std::to_string(++round) + ".wav")) < 8000 * (kSeconds - 1)) {
      state.SkipWithError("the bare decode did not give the minute");
      break;
    }
  }
}
BENCHMARK(BM_BareDecodeResampleAndWrite)->UseRealTime()->Unit(benchmark::kMillisecond);

// Both in each round, in alternating order, so that the machine's load falls on both.
void BM_PairedRounds(benchmark::State& state) {
  platform::testing::TemporaryDeviceRoot root("voicemail-paired");
  const fs::path message = writeMessage(root.path());
  double player = 0, bare = 0;
  int round = 0;
  for (auto _ : state) {
    auto time = [](auto&& work) {
      const auto start = std::chrono::steady_clock::now();
      const bool ok = work();
      return ok ? std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() : -1.0;
    };
    auto viaPlayer = [&] { return playThroughController(message); };
    auto viaBare = [&] { return bareDecode(message, root.path() / ("paired-" + std::to_string(round) + ".wav")) > 0; };
    const bool playerFirst = (++round % 2) == 1;
    const double a = playerFirst ? time(viaPlayer) : time(viaBare);
    const double b = playerFirst ? time(viaBare) : time(viaPlayer);
    const double p = playerFirst ? a : b, q = playerFirst ? b : a;
    if (p < 0 || q < 0) {
      state.SkipWithError("a round did not finish");
      break;
    }
    player += p;
    bare += q;
  }
  state.counters["player_ms"] = round ? 1000 * player / round : 0;
  state.counters["bare_ms"] = round ? 1000 * bare / round : 0;
  state.counters["ratio_to_bare"] = bare > 0 ? player / bare : 0;
}
BENCHMARK(BM_PairedRounds)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
