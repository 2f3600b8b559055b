// Voice-memo audio: AAC in M4A through FFmpeg (libavcodec's own AAC encoder, libavformat's
// muxer and demuxer), 16-bit mono samples in and out, and the waveform's peaks.
//
// Contract:
// - RCAudioWriter writes a fragmented M4A: every append() that completes an AAC frame ends
//   a fragment in the file, so a file whose writer was killed plays up to the last block
//   appended. finish() writes the rest, flushes the file to disk and answers the length
//   in seconds. A writer given up without finish() leaves what it had written.
// - RCDecodeAudioFile refuses, with an error saying why, a file that is missing, is no
//   audio file or holds no decodable audio; it gives the samples (mono) otherwise.
// - RCWaveformPeaks: one peak (0..1, the largest magnitude) per 1/kRCPeaksPerSecond s.
//   RCCachedWaveformPeaks keeps them beside the file ("<file>.peaks") and uses the cache
//   while it was written for the file's size and modification time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Result.h"

namespace platform::voicememos {

inline constexpr const char* kRCAudioErrorDomain = "com.orvek.voicememos.audio";
inline constexpr int kRCSampleRate = 16000;
inline constexpr int kRCPeaksPerSecond = 50;

struct RCDecodedAudio {
  std::vector<std::int16_t> samples;
  int sampleRate = kRCSampleRate;
  double duration() const { return sampleRate > 0 ? static_cast<double>(samples.size()) / sampleRate : 0; }
};

class RCAudioWriter {
 public:
  static Result<std::unique_ptr<RCAudioWriter>> create(const std::filesystem::path& path, int sampleRate = kRCSampleRate);
  ~RCAudioWriter();
  RCAudioWriter(const RCAudioWriter&) = delete;
  RCAudioWriter& operator=(const RCAudioWriter&) = delete;

  Status append(const std::int16_t* samples, std::size_t count);
  Status append(const std::vector<std::int16_t>& samples) { return append(samples.data(), samples.size()); }
  Result<double> finish();
  double writtenSeconds() const { return static_cast<double>(written_) / rate_; }

  struct State;

 private:
  explicit RCAudioWriter(std::unique_ptr<State> state, int rate);
  Status encodeFrame(bool last);
  std::unique_ptr<State> state_;
  int rate_;
  std::vector<float> pending_;
  std::uint64_t written_ = 0;
  bool finished_ = false;
};

// The whole file at once, flushed to disk.
Result<double> RCWriteAudioFile(const std::filesystem::path& path, const std::vector<std::int16_t>& samples,
                                int sampleRate = kRCSampleRate);
Result<RCDecodedAudio> RCDecodeAudioFile(const std::filesystem::path& path);

std::vector<float> RCWaveformPeaks(const std::vector<std::int16_t>& samples, int sampleRate);
Result<std::vector<float>> RCCachedWaveformPeaks(const std::filesystem::path& audioFile);
// The kept peaks alone, when they are still those of the file; nothing is decoded.
std::optional<std::vector<float>> RCStoredWaveformPeaks(const std::filesystem::path& audioFile);

// A WAV file (16-bit PCM mono), for what the sound stand-in heard.
Status RCWriteWAV(const std::filesystem::path& path, const std::vector<std::int16_t>& samples, int sampleRate);

}  // namespace platform::voicememos
