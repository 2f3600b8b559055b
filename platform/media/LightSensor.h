// The light sensor, which the platform delivers as an audio input path: 48 kHz mono
// float slices rendered on a real-time thread. Here the signal comes from a WAV file or
// is generated (a steady light with a sinusoidal flicker), and settings make it misbehave.
//
// Settings: the property list "/var/mobile/Library/LightSensor/settings.plist" under the
// device root, read when the unit is initialized and again about four times a second:
//   "Source"          "flicker" (the default) or the path of a WAV file (PCM 16-bit or float)
//   "FlickerHz"       the generated flicker's frequency (100 by default; 0 is steady light)
//   "NoAudioHardware" true: initialize() answers kAudioNoHardware
//   "Format"          "int16": the unit reports 16-bit integer samples whatever was asked
//   "FailRender"      true: render() fails with kAudioRenderFailed
//   "Silent"          true: the slices are all zero
//
// Contract:
// - The input callback runs on the unit's own real-time thread once per slice of
//   maximumFramesPerSlice() frames, at the pace of the sample rate, from start() to stop().
// - render() is valid only inside the callback: it copies the slice being delivered,
//   multiplied by the input volume, into the caller's buffer of at most that many frames.
// - stop() returns when no callback runs any longer; the destructor stops the unit.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace platform::media {

struct AudioStreamFormat {
  double sampleRate = 0;
  std::uint32_t formatId = 0;
  std::uint32_t formatFlags = 0;
  std::uint32_t bytesPerPacket = 0;
  std::uint32_t framesPerPacket = 0;
  std::uint32_t bytesPerFrame = 0;
  std::uint32_t channelsPerFrame = 0;
  std::uint32_t bitsPerChannel = 0;
  std::uint32_t reserved = 0;
  bool operator==(const AudioStreamFormat&) const = default;
};

inline constexpr std::uint32_t kAudioFormatLinearPCM = 0x6C70636D;  // 'lpcm'
inline constexpr std::uint32_t kAudioFormatFlagIsFloat = 1;
inline constexpr std::uint32_t kAudioFormatFlagIsSignedInteger = 4;
inline constexpr std::uint32_t kAudioFormatFlagIsPacked = 8;
inline constexpr std::int32_t kAudioNoHardware = 0x21686477;     // '!hdw'
inline constexpr std::int32_t kAudioRenderFailed = -10863;
inline constexpr std::int32_t kAudioNotInitialized = -10867;
inline constexpr const char* kLightSensorSettings = "/var/mobile/Library/LightSensor/settings.plist";

class LightSensorInput {
 public:
  using InputCallback = std::function<std::int32_t(std::uint32_t frames)>;

  LightSensorInput();
  ~LightSensorInput();
  LightSensorInput(const LightSensorInput&) = delete;
  LightSensorInput& operator=(const LightSensorInput&) = delete;

  std::int32_t setStreamFormat(const AudioStreamFormat& format);
  AudioStreamFormat streamFormat() const;
  std::int32_t setMaximumFramesPerSlice(std::uint32_t frames);
  std::uint32_t maximumFramesPerSlice() const { return maxFrames_; }
  void setInputCallback(InputCallback callback);
  std::int32_t initialize();
  std::int32_t start();
  std::int32_t stop();
  std::int32_t render(float* destination, std::uint32_t frames);
  std::int32_t setVolume(float volume);
  std::int32_t getVolume(float* volume) const;

 private:
  void readSettings();
  void run();
  float sample();

  mutable std::mutex lock_;
  AudioStreamFormat requested_;
  std::uint32_t maxFrames_ = 1156;
  InputCallback callback_;
  bool initialized_ = false;
  std::atomic<bool> running_{false};
  std::thread thread_;
  std::atomic<float> volume_{1.0f};
  // Settings, as last read.
  double flickerHz_ = 100;
  bool noHardware_ = false;
  bool int16_ = false;
  bool failRender_ = false;
  bool silent_ = false;
  std::vector<float> wave_;
  // The slice being delivered.
  std::vector<float> slice_;
  std::uint64_t position_ = 0;
  std::uint64_t noise_ = 0x9E3779B97F4A7C15ull;
};

}  // namespace platform::media
