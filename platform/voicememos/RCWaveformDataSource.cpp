/*
 * Loads waveform peaks off the main queue and hands them back on it. A source either starts out
 * loaded with stored peaks or holds a generator that beginLoading runs on a shared serial queue,
 * one waveform at a time; the peaks or error, the flags and the handler call then follow on the
 * main queue.
 */
#include "platform/voicememos/RCWaveformDataSource.h"

#include "platform/dispatch/Queue.h"
#include "platform/voicememos/RCAudio.h"
#include "platform/voicememos/RCSavedRecordingsModel.h"

namespace platform::voicememos {

namespace {
std::shared_ptr<dispatch::Queue> WaveformQueue() {
  static const auto queue = dispatch::Queue::serial("com.orvek.voicememos.waveform");
  return queue;
}
}  // namespace

RCWaveformDataSource::RCWaveformDataSource(Generator waveformGenerator, std::filesystem::path generatedWaveformOutputURL, double duration)
    : generator_(std::move(waveformGenerator)), output_(std::move(generatedWaveformOutputURL)), duration_(duration) {}

std::shared_ptr<RCWaveformDataSource> RCWaveformDataSource::loaded(std::vector<float> peaks, std::filesystem::path output, double duration) {
  auto source = std::make_shared<RCWaveformDataSource>(Generator{}, std::move(output), duration);
  source->peaks_ = std::move(peaks);
  source->loaded_ = true;
  return source;
}

void RCWaveformDataSource::beginLoading() {
  // Failure sets loaded_ too, so a failed source isn't generated again.
  if (loading_ || loaded_ || !generator_) return;
  loading_ = true;
  // The work holds only a weak reference and its own copy of the generator: a source released
  // meanwhile is not kept alive, and its result is dropped. The source must be owned by a
  // shared_ptr.
  std::weak_ptr<RCWaveformDataSource> weak = weak_from_this();
  auto work = [weak, generator = generator_] {
    auto made = generator();
    dispatch::Queue::main()->async([weak, made = std::move(made)] {
      auto self = weak.lock();
      if (!self) return;
      self->loading_ = false;
      self->loaded_ = true;
      if (made.ok()) self->peaks_ = *made;
      else self->error_ = made.error();
      if (auto handler = std::move(self->loadedHandler_)) handler();
    });
  };
  if (const double lag = RCSettingSeconds("WaveformLagSeconds"); lag > 0) WaveformQueue()->after(lag, work);
  else WaveformQueue()->async(work);
}

std::shared_ptr<RCWaveformDataSource> RCWaveformDataSourceForAudioFile(const std::filesystem::path& audioFile, double duration) {
  const std::filesystem::path output = audioFile.string() + ".peaks";
  // A positive lag setting bypasses stored peaks, so that the delay in beginLoading takes effect.
  if (auto stored = RCStoredWaveformPeaks(audioFile); stored && RCSettingSeconds("WaveformLagSeconds") <= 0) {
    return RCWaveformDataSource::loaded(std::move(*stored), output, duration);
  }
  return std::make_shared<RCWaveformDataSource>([audioFile] { return RCCachedWaveformPeaks(audioFile); }, output, duration);
}

}  // namespace platform::voicememos
