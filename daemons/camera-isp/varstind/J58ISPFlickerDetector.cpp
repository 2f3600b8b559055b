/*
 * Collects light sensor samples through an audio-style input unit and judges, block by block,
 * whether the light flickers and at what frequency. The input callback renders slices into an
 * accumulator; an exactly filled block is searched for spectral peaks at a low rate, tested at a
 * higher rate for how well it repeats at those frequencies, and weighed against recent blocks. The
 * context owns the unit, the buffer and the history, and the unit's callback holds a bare pointer
 * to it. Results go to the registered callback, or are deleted when there is none.
 */
#include "daemons/camera-isp/varstind/J58ISPFlickerDetector.h"

#include <kiss_fftr.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "platform/log/Log.h"
#include "platform/media/LightSensor.h"

namespace J58ISP {

namespace {

namespace media = platform::media;
namespace isp = platform::ispdriver;

// At 48 kHz a block lasts about 341 ms. It splits evenly into 16384 / 16 = 1024 samples for the
// spectrum and 16384 / 4 = 4096 for the wave matching, so these sizes and kFftSize have to change
// together.
constexpr std::size_t kBlockSamples = 16384;
constexpr std::size_t kLowRateSamples = 1024;
constexpr std::size_t kMidRateSamples = 4096;
constexpr int kFftSize = 1024;
// Ordered from the smallest: analyze stops at the first fraction that fits, so the lowest
// plausible fundamental wins.
constexpr float kSmallHarmonics[] = {0.2f, 0.25f, 1.0f / 3.0f, 0.5f};

const platform::log::Logger& flickerLog() { return platform::log::Logger::get("com.orvek.isp", "flicker"); }

int windowSize(int length) {
  switch (length) {
    case 3: return 3;
    case 7: return 7;
    default: return 5;
  }
}

// Allocated on the first call and kept for the life of the process.
kiss_fftr_cfg fftSetup() {
  static kiss_fftr_cfg setup = kiss_fftr_alloc(kFftSize, 0, nullptr, nullptr);
  return setup;
}

// Places a peak between bins by weighting it with its larger neighbour: 2, 6 and 1 in bins 49, 50
// and 51 give (49·2 + 50·6) / 8 = 49.75. The clamp keeps k - 1 valid, and the 1e-7 makes an
// all-zero spectrum give 0 where it would otherwise divide by zero.
float refine(const std::vector<float>& x, std::size_t index, std::size_t half) {
  const std::size_t k = std::clamp<std::size_t>(index, 1, half);
  const float a = x[k - 1];
  const float b = k + 1 < x.size() ? x[k + 1] : 0.0f;
  if (a > b) {
    const float sum = a + x[k];
    return static_cast<float>(((k - 1) * a + k * x[k]) / (sum + 1e-7));
  }
  const float sum = b + x[k];
  return static_cast<float>(((k + 1) * b + k * x[k]) / (sum + 1e-7));
}

}  // namespace

namespace flicker {

// x is both input and workspace: 1024 samples go in, and it comes back as 513 magnitudes with the
// low bins and the harmonics zeroed. Slot 0 receives the fundamental; slots 1 and 2 both receive
// the strongest line left after its harmonics are removed.
void analyze(std::vector<float>& x, float rate, float frequency[3], float prominence[3]) {
  const std::size_t n = kFftSize;
  const std::size_t half = n / 2;
  std::vector<kiss_fft_cpx> spectrum(half + 1);
  kiss_fftr(fftSetup(), x.data(), spectrum.data());
  x.assign(half + 1, 0.0f);
  for (std::size_t i = 0; i <= half; ++i) x[i] = std::sqrt(spectrum[i].r * spectrum[i].r + spectrum[i].i * spectrum[i].i);
  // Removes the steady level and what lies below roughly 90 Hz: at rate 3000, 513·90 / 1500 =
  // 30.78, so bins 0 to 29 are cleared.
  const std::size_t low = std::min<std::size_t>(static_cast<std::size_t>((half + 1) * 90 / (rate / 2)), half);
  std::fill(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(low), 0.0f);

  const auto peak = std::max_element(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(half));
  const float max1 = *peak;
  const float refined = refine(x, static_cast<std::size_t>(peak - x.begin()), half);
  float fundamental = refined;
  // The strongest line may itself be a harmonic. A 600 Hz peak sits at bin 204.8; a fifth of that
  // is 40.96, so bins 39 to 41 are searched, and if one exceeds a tenth of the peak the
  // fundamental becomes 40.96, which is 120 Hz.
  for (const float h : kSmallHarmonics) {
    const float c = refined * h;
    const auto s = static_cast<std::size_t>(std::floor(std::max(c - 1.0f, 0.0f)));
    float lm = 0;
    for (std::size_t i = s; i < s + 3 && i <= half; ++i) lm = std::max(lm, x[i]);
    if (max1 > 0 && lm / max1 > 0.1f) {
      fundamental = c;
      break;
    }
  }
  // Counts the bins outside the harmonic windows. For a fundamental at 40.96, 12 multiples lie
  // below bin 512 and each clears 15 bins, leaving 513 - 180 = 333.
  std::size_t remaining = half + 1;
  for (int j = 1; j <= 15 && fundamental * j < half; ++j) {
    const auto from = static_cast<std::size_t>(std::floor(std::max(fundamental * j - 7.0f, 0.0f)));
    const float to = std::min(static_cast<float>(half), fundamental * j + 7.0f);
    for (std::size_t i = from; static_cast<float>(i) < to; ++i) {
      x[i] = 0.0f;
      if (remaining > 0) --remaining;
    }
  }
  const auto residual = std::max_element(x.begin(), x.end());
  const float max2 = *residual;
  double sum = 0;
  for (const float v : x) sum += v;
  const double mean = sum / static_cast<double>(half + 1);
  const float refinedResidual = refine(x, static_cast<std::size_t>(residual - x.begin()), half);
  // Averages the residue over the remaining bins only; counting the zeroed harmonics too would
  // lower the noise floor and inflate both prominences.
  const double meanR = mean * static_cast<double>(half + 1) / static_cast<double>(std::max<std::size_t>(remaining, 1));
  frequency[0] = (rate / 2) * fundamental / half;
  prominence[0] = meanR == 0 ? 0.0f : static_cast<float>(max1 / meanR);
  frequency[1] = (rate / 2) * refinedResidual / half;
  prominence[1] = meanR == 0 ? 0.0f : static_cast<float>(max2 / meanR);
  frequency[2] = frequency[1];
  prominence[2] = prominence[1];
}

// Correlates five consecutive segments, each a whole number of periods long, with their
// neighbours; the mean of the four results runs from 0 to about 1 for a signal that repeats
// exactly. For 120 Hz at 12000 with 4096 samples, a period is 100 samples, 8 periods fit in a
// fifth, and a segment is 800.
void waveMatching(const float* signal, std::size_t length, float rate, const float* frequencies, float* scores,
                  int count) {
  const auto dot = [](const float* a, const float* b, std::size_t n) {
    double sum = 0;
    for (std::size_t i = 0; i < n; ++i) sum += static_cast<double>(a[i]) * b[i];
    return sum;
  };
  for (int i = 0; i < count; ++i) {
    scores[i] = 0;
    // Written as a negation so that NaN is skipped along with zero and negative frequencies.
    if (!(frequencies[i] > 0)) continue;
    const double period = rate / frequencies[i];
    const double periods = std::floor(static_cast<double>(length) / period / 5);
    const auto segment = static_cast<std::size_t>(std::floor(period * periods + 0.5));
    if (segment == 0 || segment * 5 > length) continue;
    double eA = dot(signal, signal, segment);
    double total = 0;
    for (int k = 1; k <= 4; ++k) {
      const float* previous = signal + segment * (k - 1);
      const float* current = signal + segment * k;
      const double d = dot(previous, current, segment);
      const double eB = dot(current, current, segment);
      // A nearly silent pair adds nothing, which avoids dividing by zero, but it still counts in
      // the division by 4 and so lowers the score.
      if (std::fabs(eA) > 0.001 && std::fabs(eB) > 0.001) total += std::fabs(d) / std::sqrt(eA) / std::sqrt(eB);
      eA = eB;
    }
    scores[i] = static_cast<float>(total / 4);
  }
}

// Counts 4 and 6 use only the first 3 or 5 values, so a single middle element exists. A count
// outside 1 to 7 gives 0.
float median(const float* values, int count) {
  // On a copy: the caller's history keeps its order.
  std::vector<float> copy;
  switch (count) {
    case 1: return values[0];
    case 2: return (values[0] + values[1]) / 2;
    case 3: case 4: copy.assign(values, values + 3); break;
    case 5: case 6: copy.assign(values, values + 5); break;
    case 7: copy.assign(values, values + 7); break;
    default: return 0;
  }
  std::nth_element(copy.begin(), copy.begin() + static_cast<std::ptrdiff_t>(copy.size() / 2), copy.end());
  return copy[copy.size() / 2];
}

// Returns 1 when every measurement in the window has a prominence above 15 and lies within 2 Hz of
// the new one, 3 when all are below 6, and otherwise 0. With 119.5, 120 and a new 120.8, all at
// prominence 20, the verdict is 1 and filtered is 120. One outlier withholds verdict 1 until the
// ring overwrites it.
int temporalFilter(CPastFlickerHistory& history, float frequency, float prominence, float periodicity, float* filtered) {
  const int w = windowSize(history.length);
  history.frequency[history.position] = frequency;
  history.prominence[history.position] = prominence;
  history.count = std::min(history.count + 1, w);
  bool close = true;
  bool weak = true;
  for (int k = 0; k < history.count; ++k) {
    const int slot = (w + history.position - k) % w;
    if (!(std::fabs(frequency - history.frequency[slot]) < 2.0f && history.prominence[slot] > 15.0f)) close = false;
    if (!(history.prominence[slot] < 6.0f)) weak = false;
  }
  int verdict = 0;
  *filtered = 0;
  if (close) {
    *filtered = median(history.frequency, history.count);
    verdict = 1;
  } else if (weak) {
    verdict = 3;
  }
  if (history.count > 1) {
    // The previous value is already smoothed, so older blocks fade out gradually: 0.5 before and
    // 1.0 now give 0.618 + 0.191 = 0.809.
    history.periodicity[history.position] =
        0.618f * periodicity + 0.382f * history.periodicity[(w + history.position - 1) % w];
  } else {
    history.periodicity[history.position] = periodicity;
  }
  history.position = (history.position + 1) % w;
  return verdict;
}

photometer_flicker_result analyzeBlock(const float* block, CPastFlickerHistory& history) {
  float frequencies[3] = {std::nanf(""), std::nanf(""), std::nanf("")};
  float prominences[3] = {std::nanf(""), std::nanf(""), std::nanf("")};
  float scores[3] = {};
  std::vector<float> low(kLowRateSamples, 0.0f);
  // Summing 16 neighbours brings 48000 Hz down to the 3000 Hz passed to analyze and damps faster
  // changes that would otherwise fold into the spectrum.
  for (std::size_t i = 0; i < kLowRateSamples; ++i) {
    for (std::size_t k = 0; k < 16; ++k) low[i] += block[16 * i + k];
  }
  analyze(low, 3000.0f, frequencies, prominences);
  std::vector<float> mid(kMidRateSamples, 0.0f);
  for (std::size_t i = 0; i < kMidRateSamples; ++i) {
    for (std::size_t k = 0; k < 4; ++k) mid[i] += block[4 * i + k];
  }
  waveMatching(mid.data(), mid.size(), 12000.0f, frequencies, scores, 3);
  float filtered = std::nanf("");
  const int verdict = temporalFilter(history, frequencies[0], prominences[0], scores[0], &filtered);
  // temporalFilter has already advanced position, so the value just stored is one step back: with
  // length 5 and position 0 that is slot 4.
  const float p = history.periodicity[(history.position + history.length - 1) % history.length];
  photometer_flicker_result result;
  result.word0 = static_cast<std::uint32_t>(verdict);
  // A steady frequency yields 1 only if the signal also repeats well; steady but poorly repeating
  // blocks share 2 with the undecided ones.
  result.word1 = verdict == 3 ? 3 : (verdict == 1 && p > 0.4f ? 1 : 2);
  // Frequencies are reported halved, 120 Hz as 60. Without verdict 1 filtered is 0, so this value
  // is 0 too.
  result.values[0] = filtered * 0.5;
  result.values[1] = frequencies[1] * 0.5;
  result.values[2] = std::min(static_cast<double>(prominences[0]), 65535.0);
  result.values[3] = std::min(static_cast<double>(prominences[1]), 65535.0);
  result.values[4] = std::min(static_cast<double>(p), 65535.0);
  result.values[5] = std::min(static_cast<double>(scores[1]), 65535.0);
  result.word2 = 2;
  return result;
}

}  // namespace flicker

struct J58ISPFlickerDetectorContext {
  std::unique_ptr<media::LightSensorInput> ioUnit;
  media::AudioStreamFormat streamFormat;
  std::uint32_t maxFramesPerSlice = 4096;
  std::uint32_t accumulatorSizeBytes = kBlockSamples * 4;
  std::vector<float> accumulator = std::vector<float>(kBlockSamples, 0.0f);
  // Counted in bytes, while the accumulator is indexed in floats; hence the division by 4 where a
  // slice is rendered.
  std::uint64_t accumulatedSize = 0;
  // A slice of the block failed to render: the block is not analysed.
  bool blockDamaged = false;
  CPastFlickerHistory history;
  J58ISPFlickerDataCallback callback = nullptr;
  void* userData = nullptr;
};

namespace {

std::int32_t inputCallback(J58ISPFlickerDetectorContext* context, std::uint32_t frames) {
  const std::uint64_t bytes = static_cast<std::uint64_t>(context->streamFormat.bitsPerChannel / 8) * frames;
  // The slice that does not fit is not rendered, and collection restarts with an empty block.
  // Slices of 4096 frames take 16384 bytes, so four fill the 65536 exactly; 4000-frame slices
  // reach 64000 and the fifth lands here.
  if (context->accumulatedSize + bytes > context->accumulatorSizeBytes) {
    flickerLog().error("Slice would overflow the block: accumulated %llu, slice %llu bytes",
                static_cast<unsigned long long>(context->accumulatedSize), static_cast<unsigned long long>(bytes));
    context->accumulatedSize = 0;
    context->blockDamaged = false;
    return 0;
  }
  const std::int32_t status =
      context->ioUnit->render(context->accumulator.data() + context->accumulatedSize / 4, frames);
  if (status != 0) {
    flickerLog().error("Render returned 0x%08x", static_cast<std::uint32_t>(status));
    context->blockDamaged = true;
  }
  // A failed slice still advances the position, so the block ends where it would have and is then
  // dropped as a whole.
  context->accumulatedSize += bytes;
  if (context->accumulatedSize == context->accumulatorSizeBytes) {
    const bool damaged = context->blockDamaged;
    context->accumulatedSize = 0;
    context->blockDamaged = false;
    if (damaged) return status;
    auto* result = new (std::nothrow) photometer_flicker_result(flicker::analyzeBlock(context->accumulator.data(), context->history));
    if (!result) return status;
    if (context->callback) {
      // The result now belongs to the callback; nothing here deletes it afterwards.
      context->callback(context, context->userData, result);
    } else {
      delete result;
    }
  }
  return status;
}

}  // namespace

// Returns a context the caller must pass to J58ISPFlickerDetectorDispose, or null. On the early
// returns the unique_ptr frees the context together with its unit.
J58ISPFlickerDetectorContext* J58ISPFlickerDetectorCreate() {
  auto context = std::make_unique<J58ISPFlickerDetectorContext>();
  context->ioUnit = std::make_unique<media::LightSensorInput>();
  media::AudioStreamFormat wanted{48000.0, media::kAudioFormatLinearPCM,
                                  media::kAudioFormatFlagIsFloat | media::kAudioFormatFlagIsPacked, 4, 1, 4, 1, 32, 0};
  context->ioUnit->setStreamFormat(wanted);
  context->ioUnit->setMaximumFramesPerSlice(context->maxFramesPerSlice);
  context->maxFramesPerSlice = context->ioUnit->maximumFramesPerSlice();
  J58ISPFlickerDetectorContext* raw = context.get();
  context->ioUnit->setInputCallback([raw](std::uint32_t frames) { return inputCallback(raw, frames); });
  // Only missing hardware ends creation here; other errors are logged and the format comparison
  // below decides.
  if (const std::int32_t rc = context->ioUnit->initialize(); rc != 0) {
    flickerLog().error("AudioUnitInitialize returned 0x%08lx", static_cast<unsigned long>(static_cast<std::uint32_t>(rc)));
    if (rc == media::kAudioNoHardware) {
      flickerLog().error("PrepareAudioCaptureSession returned 0x%08x", isp::kIOReturnError);
      return nullptr;
    }
  }
  context->streamFormat = context->ioUnit->streamFormat();
  // An exact match is required because analyzeBlock has the 48 kHz rate built into its 3000 and
  // 12000, and the accumulator holds one 4-byte float per frame.
  if (!(context->streamFormat == wanted)) {
    flickerLog().error("Retrieved format mismatches desired data format! ");
    flickerLog().error("PrepareAudioCaptureSession returned 0x%08x", isp::kIOReturnError);
    return nullptr;
  }
  return context.release();
}

IOReturn J58ISPFlickerDetectorDispose(J58ISPFlickerDetectorContext* context) {
  if (!context) return isp::kIOReturnBadArgument;
  // Stopped before the delete because the input callback works on this context through a bare
  // pointer.
  context->ioUnit->stop();
  delete context;
  return 0;
}

IOReturn J58ISPFlickerDetectorStartDataCollection(J58ISPFlickerDetectorContext* context) {
  if (!context) {
    flickerLog().error("StartAudioCaptureSession: invalid context ");
    return isp::kIOReturnBadArgument;
  }
  if (const std::int32_t rc = context->ioUnit->start(); rc != 0) {
    flickerLog().error("AudioOutputUnitStart returned 0x%08lx", static_cast<unsigned long>(static_cast<std::uint32_t>(rc)));
    return isp::kIOReturnError;
  }
  return 0;
}

// Only the unit stops; the context, its registered callback and its history remain until Dispose.
IOReturn J58ISPFlickerDetectorStopDataCollection(J58ISPFlickerDetectorContext* context) {
  if (!context) {
    flickerLog().error("StopAudioCaptureSession: invalid context ");
    return isp::kIOReturnBadArgument;
  }
  context->ioUnit->stop();
  return 0;
}

IOReturn J58ISPFlickerDetectorSetGain(J58ISPFlickerDetectorContext* context, float gain) {
  if (!context) return isp::kIOReturnBadArgument;
  if (const std::int32_t rc = context->ioUnit->setVolume(gain); rc != 0) {
    flickerLog().error("Set Volume Scalar returned 0x%08lx", static_cast<unsigned long>(static_cast<std::uint32_t>(rc)));
    return 0xE00002C9;
  }
  return 0;
}

IOReturn J58ISPFlickerDetectorGetGain(J58ISPFlickerDetectorContext* context, float* gain) {
  if (!context || !gain) return isp::kIOReturnBadArgument;
  if (const std::int32_t rc = context->ioUnit->getVolume(gain); rc != 0) {
    flickerLog().error("Get Volume Scalar returned 0x%08lx", static_cast<unsigned long>(static_cast<std::uint32_t>(rc)));
    return 0xE00002C9;
  }
  return 0;
}

// A null context is accepted and answered with 0, unlike in the other calls. Until a callback is
// set, finished blocks still feed the history, but their results are deleted.
IOReturn J58ISPFlickerDetectorRegisterDataCollectionCallback(J58ISPFlickerDetectorContext* context, void* userData,
                                                             J58ISPFlickerDataCallback callback) {
  if (!context) return 0;
  context->callback = callback;
  context->userData = userData;
  return 0;
}

}  // namespace J58ISP
