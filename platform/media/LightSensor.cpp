#include "platform/media/LightSensor.h"

#include <pthread.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <numbers>

#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"

namespace platform::media {

namespace {

std::uint32_t le32(const Data& bytes, std::size_t at) {
  return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
         static_cast<std::uint32_t>(bytes[at + 2]) << 16 | static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

// The first channel of a PCM WAV file as floats; empty when it is no WAV this reads.
std::vector<float> readWave(const std::filesystem::path& path) {
  auto bytes = files::readFile(path);
  if (!bytes.ok() || bytes->size() < 12 || std::memcmp(bytes->data(), "RIFF", 4) != 0 ||
      std::memcmp(bytes->data() + 8, "WAVE", 4) != 0) {
    return {};
  }
  std::uint32_t format = 0, channels = 0, bits = 0;
  std::vector<float> samples;
  for (std::size_t at = 12; at + 8 <= bytes->size();) {
    const std::uint32_t size = le32(*bytes, at + 4);
    const std::size_t body = at + 8;
    if (size > bytes->size() - body) break;
    if (std::memcmp(bytes->data() + at, "fmt ", 4) == 0 && size >= 16) {
      format = (*bytes)[body] | (*bytes)[body + 1] << 8;
      channels = (*bytes)[body + 2] | (*bytes)[body + 3] << 8;
      bits = (*bytes)[body + 14] | (*bytes)[body + 15] << 8;
    } else if (std::memcmp(bytes->data() + at, "data", 4) == 0 && channels > 0) {
      const std::size_t frameBytes = channels * (bits / 8);
      for (std::size_t f = body; frameBytes > 0 && f + frameBytes <= body + size; f += frameBytes) {
        if (format == 1 && bits == 16) {
          samples.push_back(static_cast<std::int16_t>((*bytes)[f] | (*bytes)[f + 1] << 8) / 32768.0f);
        } else if (format == 3 && bits == 32) {
          float value;
          std::memcpy(&value, bytes->data() + f, 4);
          samples.push_back(value);
        } else {
          return {};
        }
      }
    }
    at = body + size + (size & 1);
  }
  return samples;
}

}  // namespace

LightSensorInput::LightSensorInput() = default;

LightSensorInput::~LightSensorInput() { stop(); }

std::int32_t LightSensorInput::setStreamFormat(const AudioStreamFormat& format) {
  std::lock_guard lock(lock_);
  requested_ = format;
  return 0;
}

AudioStreamFormat LightSensorInput::streamFormat() const {
  std::lock_guard lock(lock_);
  AudioStreamFormat format = requested_;
  if (int16_) {
    format.formatFlags = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked;
    format.bitsPerChannel = 16;
    format.bytesPerFrame = format.bytesPerPacket = 2;
  }
  return format;
}

std::int32_t LightSensorInput::setMaximumFramesPerSlice(std::uint32_t frames) {
  if (frames == 0 || frames > 16384) return -50;
  maxFrames_ = frames;
  return 0;
}

void LightSensorInput::setInputCallback(InputCallback callback) {
  std::lock_guard lock(lock_);
  callback_ = std::move(callback);
}

void LightSensorInput::readSettings() {
  auto bytes = files::readFile(files::devicePath(kLightSensorSettings));
  Dictionary settings;
  if (bytes.ok()) {
    if (auto value = plist::decode(*bytes); value.ok() && value->isDictionary()) settings = *value->asDictionary();
  }
  std::lock_guard lock(lock_);
  const std::string source = settings.get("Source").stringValue("flicker");
  flickerHz_ = settings.get("FlickerHz").doubleValue(100.0);
  noHardware_ = settings.get("NoAudioHardware").boolValue();
  int16_ = settings.get("Format").stringValue() == "int16";
  failRender_ = settings.get("FailRender").boolValue();
  silent_ = settings.get("Silent").boolValue();
  if (source != "flicker") {
    if (wave_.empty()) wave_ = readWave(files::devicePath(source));
  } else {
    wave_.clear();
  }
}

std::int32_t LightSensorInput::initialize() {
  readSettings();
  std::lock_guard lock(lock_);
  if (noHardware_) return kAudioNoHardware;
  initialized_ = true;
  return 0;
}

std::int32_t LightSensorInput::start() {
  std::lock_guard lock(lock_);
  if (!initialized_) return kAudioNotInitialized;
  if (running_) return 0;
  running_ = true;
  thread_ = std::thread([this] { run(); });
  return 0;
}

std::int32_t LightSensorInput::stop() {
  running_ = false;
  if (thread_.joinable()) thread_.join();
  return 0;
}

float LightSensorInput::sample() {
  const double t = static_cast<double>(position_) / 48000.0;
  ++position_;
  if (silent_) return 0.0f;
  if (!wave_.empty()) return wave_[(position_ - 1) % wave_.size()];
  // A lamp's light: its level, its flicker and a little sensor noise.
  // xorshift: white noise, without the tones a plain multiplicative pattern would add.
  noise_ ^= noise_ << 13;
  noise_ ^= noise_ >> 7;
  noise_ ^= noise_ << 17;
  const double noise = static_cast<double>(noise_ % 1000) / 1000.0 - 0.5;
  return static_cast<float>(0.5 + 0.2 * std::sin(2 * std::numbers::pi * flickerHz_ * t) + 0.01 * noise);
}

void LightSensorInput::run() {
  sched_param priority{};
  priority.sched_priority = 47;
  // A real-time class when the process may have one; the pace is kept either way.
  (void)pthread_setschedparam(pthread_self(), SCHED_FIFO, &priority);
  const std::uint32_t frames = maxFrames_;
  const auto period = std::chrono::duration<double>(frames / 48000.0);
  auto next = std::chrono::steady_clock::now();
  std::uint32_t slices = 0;
  while (running_) {
    next += std::chrono::duration_cast<std::chrono::steady_clock::duration>(period);
    std::this_thread::sleep_until(next);
    if (++slices % 3 == 0) readSettings();
    InputCallback callback;
    {
      std::lock_guard lock(lock_);
      slice_.resize(frames);
      for (auto& value : slice_) value = sample();
      callback = callback_;
    }
    if (callback) callback(frames);
  }
}

std::int32_t LightSensorInput::render(float* destination, std::uint32_t frames) {
  std::lock_guard lock(lock_);
  if (failRender_) return kAudioRenderFailed;
  if (frames > slice_.size()) return -50;
  const float volume = volume_;
  for (std::uint32_t i = 0; i < frames; ++i) destination[i] = slice_[i] * volume;
  return 0;
}

std::int32_t LightSensorInput::setVolume(float volume) {
  if (!std::isfinite(volume) || volume < 0.0f || volume > 1.0f) return -50;
  volume_ = volume;
  return 0;
}

std::int32_t LightSensorInput::getVolume(float* volume) const {
  *volume = volume_;
  return 0;
}

}  // namespace platform::media
