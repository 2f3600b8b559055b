// A memo's waveform as the screens show it: its length at once, its peaks once loading has
// made them (off the main thread: a long memo's audio takes its time to decode).
//
// Contract:
// - beginLoading() runs the generator once, on the data source's own queue; the peaks, or
//   the failure, come back on the main queue, where the loaded handler is called once.
//   Without a generator there is nothing to load: the waveform stays empty.
// - A failed load leaves the peaks empty and says why (loadError); it is never taken for a
//   memo of silence that loaded.
// - The setting "WaveformLagSeconds" of the store's domain holds each load back that long
//   (so a script can see a waveform that is not ready yet).
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/base/Result.h"

namespace platform::voicememos {

class RCWaveformDataSource : public std::enable_shared_from_this<RCWaveformDataSource> {
 public:
  // What makes the peaks, and where it keeps them once made (nothing when empty).
  using Generator = std::function<Result<std::vector<float>>()>;
  RCWaveformDataSource(Generator waveformGenerator, std::filesystem::path generatedWaveformOutputURL, double duration = 0);
  virtual ~RCWaveformDataSource() = default;
  // A waveform whose peaks are at hand: loaded from the start.
  static std::shared_ptr<RCWaveformDataSource> loaded(std::vector<float> peaks, std::filesystem::path output, double duration);

  virtual double duration() const { return duration_; }
  virtual void beginLoading();
  bool isLoading() const { return loading_; }
  bool isLoaded() const { return loaded_; }
  const std::vector<float>& peaks() const { return peaks_; }
  const std::optional<Error>& loadError() const { return error_; }
  const std::filesystem::path& generatedWaveformOutputURL() const { return output_; }
  void setLoadedHandler(std::function<void()> handler) { loadedHandler_ = std::move(handler); }

 private:
  Generator generator_;
  std::filesystem::path output_;
  double duration_;
  bool loading_ = false, loaded_ = false;
  std::vector<float> peaks_;
  std::optional<Error> error_;
  std::function<void()> loadedHandler_;
};

// The waveform of a memo's audio file: the peaks kept beside it when they are still good
// (loaded at once), else decoded from the file when loading begins.
std::shared_ptr<RCWaveformDataSource> RCWaveformDataSourceForAudioFile(const std::filesystem::path& audioFile, double duration);

}  // namespace platform::voicememos
