/*
 * Turns 16-bit samples into AMR-NB file bytes and back with libavcodec, and converts bytes to and
 * from base64. Encoding and decoding share one pattern: send a frame or packet, drain whatever
 * output is ready, and at the end send null to flush what the codec still holds. framesOf checks
 * the framing of a whole file first, for both decoding and duration, so neither works on a partly
 * valid one. Failures come back as errors in one domain with one code, told apart by their text.
 */
#include "platform/telephony/VMAudio.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
}

#include <cmath>
#include <cstring>
#include <memory>

namespace platform::telephony {

namespace {

constexpr int kFrameSamples = 160;
// Bytes of a frame with its table-of-contents byte, by frame type; 0: no such type.
constexpr int kFrameBytes[16] = {13, 14, 16, 18, 20, 21, 27, 32, 6, 0, 0, 0, 0, 0, 0, 1};
constexpr const char kHeader[] = "#!AMR\n";

Error audioError(const std::string& why) { return Error::withDescription(kVMAudioErrorDomain, 1, why); }

// The codecs' own complaints about a damaged stream come back as errors here, not on stderr.
void quietCodecs() {
  // Runs once, at the first encode or decode. The log level belongs to the whole process, so it
  // also quietens other users of FFmpeg in it.
  static const bool quiet = [] {
    av_log_set_level(AV_LOG_FATAL);
    return true;
  }();
  (void)quiet;
}

// This and the two holders below free their object on every early return. They must not be copied,
// as two copies would free the same pointer.
struct CodecContext {
  AVCodecContext* c = nullptr;
  ~CodecContext() { avcodec_free_context(&c); }
};
struct Frame {
  AVFrame* f = av_frame_alloc();
  ~Frame() { av_frame_free(&f); }
};
struct Packet {
  AVPacket* p = av_packet_alloc();
  ~Packet() { av_packet_free(&p); }
};

// The frames of a file, checked: their offsets and sizes.
Result<std::vector<std::pair<std::size_t, int>>> framesOf(const Data& file) {
  // The array's size counts the terminating null, which is not part of the file: 7 - 1 = 6 bytes.
  const std::size_t header = sizeof kHeader - 1;
  if (file.size() < header || std::memcmp(file.data(), kHeader, header) != 0) return audioError("It is not an AMR-NB file (no header)");
  std::vector<std::pair<std::size_t, int>> frames;
  for (std::size_t at = header; at < file.size();) {
    // The type is the four bits above the lowest three: 0x3C is 00111100, which gives type 7, a
    // frame of 32 bytes including this one.
    const int type = (file[at] >> 3) & 0x0F;
    const int size = kFrameBytes[type];
    // Also what keeps the loop finite, as a size of 0 would never move `at` forward.
    if (size == 0) return audioError("The AMR-NB file holds a frame of a type that does not exist");
    if (at + static_cast<std::size_t>(size) > file.size()) return audioError("The AMR-NB file's last frame is cut short");
    frames.emplace_back(at, size);
    at += static_cast<std::size_t>(size);
  }
  if (frames.empty()) return audioError("The AMR-NB file holds no frame");
  return frames;
}

}  // namespace

std::vector<std::int16_t> VMTone(double hz, double seconds) {
  // A negative length gives no samples; half a second gives 4000.
  const auto count = static_cast<std::size_t>(std::max(0.0, seconds) * kVMSampleRate);
  std::vector<std::int16_t> out(count);
  for (std::size_t i = 0; i < count; ++i)
    out[i] = static_cast<std::int16_t>(8191 * std::sin(2 * M_PI * hz * static_cast<double>(i) / kVMSampleRate));
  return out;
}

Result<Data> VMEncodeAMR(const std::vector<std::int16_t>& samples) {
  quietCodecs();
  // Looked up by name since FFmpeg has no AMR-NB encoder of its own; this one is present only in
  // builds that include the external library.
  const AVCodec* codec = avcodec_find_encoder_by_name("libopencore_amrnb");
  if (!codec) return audioError("No AMR-NB encoder is installed (libavcodec-extra)");
  CodecContext ctx;
  ctx.c = avcodec_alloc_context3(codec);
  ctx.c->sample_rate = kVMSampleRate;
  ctx.c->sample_fmt = AV_SAMPLE_FMT_S16;
  ctx.c->bit_rate = 12200;
  av_channel_layout_default(&ctx.c->ch_layout, 1);
  if (avcodec_open2(ctx.c, codec, nullptr) < 0) return audioError("The AMR-NB encoder does not open");
  Data out(reinterpret_cast<const std::uint8_t*>(kHeader), reinterpret_cast<const std::uint8_t*>(kHeader) + sizeof kHeader - 1);
  Frame frame;
  Packet packet;
  // Takes packets until the encoder wants more input (EAGAIN) or is fully flushed (EOF). Both are
  // normal ends; any other negative code is a failure.
  auto drain = [&]() -> bool {
    for (;;) {
      const int rc = avcodec_receive_packet(ctx.c, packet.p);
      if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return true;
      if (rc < 0) return false;
      out.insert(out.end(), packet.p->data, packet.p->data + packet.p->size);
      av_packet_unref(packet.p);
    }
  };
  for (std::size_t at = 0; at < samples.size(); at += kFrameSamples) {
    // Set again on each round because av_frame_unref() below resets them, and
    // av_frame_get_buffer() needs format, sample count and layout to size the buffer.
    frame.f->nb_samples = kFrameSamples;
    frame.f->format = AV_SAMPLE_FMT_S16;
    frame.f->sample_rate = kVMSampleRate;
    av_channel_layout_default(&frame.f->ch_layout, 1);
    if (av_frame_get_buffer(frame.f, 0) < 0) return audioError("No frame buffer for the encoder");
    auto* dst = reinterpret_cast<std::int16_t*>(frame.f->data[0]);
    const std::size_t n = std::min<std::size_t>(kFrameSamples, samples.size() - at);
    std::memcpy(dst, samples.data() + at, n * sizeof(std::int16_t));
    // The new buffer is not cleared, so the rest of a short last frame must be zeroed: 400 samples
    // make frames of 160, 160 and 80, the last with 80 zeros.
    std::memset(dst + n, 0, (kFrameSamples - n) * sizeof(std::int16_t));
    if (avcodec_send_frame(ctx.c, frame.f) < 0 || !drain()) return audioError("The AMR-NB encoder failed");
    av_frame_unref(frame.f);
  }
  // A null frame marks the end of input. Without it, packets the encoder still holds back would be
  // missing from the file.
  if (avcodec_send_frame(ctx.c, nullptr) < 0 || !drain()) return audioError("The AMR-NB encoder failed at the end");
  return out;
}

Result<double> VMAMRDuration(const Data& file) {
  auto frames = framesOf(file);
  if (!frames.ok()) return frames.error();
  // The cast comes first so that the division is not an integer one: a single frame gives 0.02 s,
  // not 0.
  return static_cast<double>(frames->size()) * kFrameSamples / kVMSampleRate;
}

Result<std::vector<std::int16_t>> VMDecodeAMR(const Data& file) {
  quietCodecs();
  // Done before looking for a decoder, so a malformed file is reported as such even where no
  // decoder is installed.
  auto frames = framesOf(file);
  if (!frames.ok()) return frames.error();
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_AMR_NB);
  if (!codec) return audioError("No AMR-NB decoder is installed");
  CodecContext ctx;
  ctx.c = avcodec_alloc_context3(codec);
  ctx.c->sample_rate = kVMSampleRate;
  av_channel_layout_default(&ctx.c->ch_layout, 1);
  if (avcodec_open2(ctx.c, codec, nullptr) < 0) return audioError("The AMR-NB decoder does not open");
  std::vector<std::int16_t> out;
  Frame frame;
  Packet packet;
  auto drain = [&]() -> bool {
    for (;;) {
      const int rc = avcodec_receive_frame(ctx.c, frame.f);
      if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return true;
      if (rc < 0) return false;
      for (int i = 0; i < frame.f->nb_samples; ++i) {
        double v = 0;
        // With one channel, planar and interleaved samples lie alike in data[0], so both variants
        // are read the same way.
        if (frame.f->format == AV_SAMPLE_FMT_FLT || frame.f->format == AV_SAMPLE_FMT_FLTP)
          v = reinterpret_cast<const float*>(frame.f->data[0])[i] * 32767.0;
        else if (frame.f->format == AV_SAMPLE_FMT_S16 || frame.f->format == AV_SAMPLE_FMT_S16P)
          v = reinterpret_cast<const std::int16_t*>(frame.f->data[0])[i];
        // Decoded floats may exceed full scale, and converting an out-of-range double to an
        // integer is undefined: 1.2 becomes about 39320 and is clamped to 32767.
        out.push_back(static_cast<std::int16_t>(std::clamp(v, -32768.0, 32767.0)));
      }
      av_frame_unref(frame.f);
    }
  };
  for (const auto& [at, size] : *frames) {
    // The bytes are copied because decoders may read past the end of a packet; av_new_packet()
    // adds the zeroed padding for that, which a pointer into `file` would lack.
    if (av_new_packet(packet.p, size) < 0) return audioError("No packet for the decoder");
    std::memcpy(packet.p->data, file.data() + at, static_cast<std::size_t>(size));
    const int sent = avcodec_send_packet(ctx.c, packet.p);
    // Released before the result is checked, so the packet is empty for the next round; the
    // decoder keeps its own reference to what it still needs.
    av_packet_unref(packet.p);
    if (sent < 0 || !drain()) return audioError("The AMR-NB file does not decode");
  }
  if (avcodec_send_packet(ctx.c, nullptr) < 0 || !drain()) return audioError("The AMR-NB file does not decode at its end");
  return out;
}

std::string VMBase64Encode(const Data& bytes) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    // Three bytes make 24 bits, cut into four 6-bit indexes: "Man" gives 19, 22, 5, 46, that is
    // "TWFu".
    const unsigned v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // One or two bytes are left over, their missing bits taken as zero: "M" becomes "TQ==" and "Ma"
  // becomes "TWE=".
  if (i < bytes.size()) {
    const unsigned v = (bytes[i] << 16) | (i + 1 < bytes.size() ? bytes[i + 1] << 8 : 0);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

Result<Data> VMBase64Decode(const std::string& text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  // Line breaks and missing padding are refused too; an empty text passes and decodes to no bytes.
  if (text.size() % 4 != 0) return audioError("The text is not base64 (its length)");
  Data out;
  for (std::size_t i = 0; i < text.size(); i += 4) {
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = text[i + static_cast<std::size_t>(k)];
      // Padding may stand only in the last two places of the last group. Once one "=" is seen, the
      // branch below refuses any other character, so "TQ=A" is an error.
      if (c == '=' && i + 4 == text.size() && k >= 2) {
        v[k] = 0;
        ++pad;
      } else if (pad || (v[k] = value(c)) < 0) {
        return audioError("The text is not base64");
      }
    }
    const unsigned bits = (static_cast<unsigned>(v[0]) << 18) | (static_cast<unsigned>(v[1]) << 12) |
                          (static_cast<unsigned>(v[2]) << 6) | static_cast<unsigned>(v[3]);
    out.push_back(static_cast<std::uint8_t>(bits >> 16));
    // Each "=" stands for one byte less: "TQ==" yields just 77, which is "M".
    if (pad < 2) out.push_back(static_cast<std::uint8_t>(bits >> 8));
    if (pad < 1) out.push_back(static_cast<std::uint8_t>(bits));
  }
  return out;
}

}  // namespace platform::telephony
