// The flicker detector: the light sensor's 48 kHz stream cut into blocks of 16,384
// samples; for each full block the dominant flicker frequency, how far it stands out of
// the spectrum, how periodic the light is at it, and a verdict smoothed over the last
// three blocks, handed as a result record to one registered callback.
//
// Contract:
// - Every buffer is made at creation; per block only the result record is allocated,
//   and the callback owns it.
// - A block is analysed only when every slice of it rendered: a slice that fails to
//   render, or one that would overflow the block, drops the partial block.
// - The history's frequencies are never reordered by taking their median.
// - StartDataCollection answers the unit's failure to start.
// - Everything but the input callback runs on one queue; the callback runs on the
//   light sensor's real-time thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "daemons/camera-isp/device/J58ISPDevice.h"

namespace platform::media {
class LightSensorInput;
}

namespace J58ISP {

struct CPastFlickerHistory {
  std::int32_t length = 3;
  std::int32_t count = 0;
  std::int32_t position = 0;
  float frequency[16] = {};
  float prominence[16] = {};
  float periodicity[16] = {};
};

struct J58ISPFlickerDetectorContext;
using J58ISPFlickerDataCallback = int (*)(J58ISPFlickerDetectorContext* context, void* userData,
                                           photometer_flicker_result* result);

// Null when the light sensor cannot be prepared (no audio hardware, a format it will not
// deliver).
J58ISPFlickerDetectorContext* J58ISPFlickerDetectorCreate();
IOReturn J58ISPFlickerDetectorDispose(J58ISPFlickerDetectorContext* context);
IOReturn J58ISPFlickerDetectorStartDataCollection(J58ISPFlickerDetectorContext* context);
IOReturn J58ISPFlickerDetectorStopDataCollection(J58ISPFlickerDetectorContext* context);
IOReturn J58ISPFlickerDetectorSetGain(J58ISPFlickerDetectorContext* context, float gain);
IOReturn J58ISPFlickerDetectorGetGain(J58ISPFlickerDetectorContext* context, float* gain);
IOReturn J58ISPFlickerDetectorRegisterDataCollectionCallback(J58ISPFlickerDetectorContext* context, void* userData,
                                                             J58ISPFlickerDataCallback callback);

// The analysis, for the detector and its tests.
namespace flicker {
// Spectrum of 1,024 samples at `rate`: frequency and prominence of the fundamental [0]
// and of the strongest residual peak [1] (repeated in [2]). Overwrites `samples`.
void analyze(std::vector<float>& samples, float rate, float frequency[3], float prominence[3]);
// Mean correlation of five consecutive whole-period segments at each frequency.
void waveMatching(const float* signal, std::size_t length, float rate, const float* frequencies,
                  float* scores, int count);
// Returns the verdict (1 flicker, 3 steady, 0 undecided) and the filtered frequency.
int temporalFilter(CPastFlickerHistory& history, float frequency, float prominence, float periodicity,
                   float* filtered);
float median(const float* values, int count);
// One block of 16,384 samples at 48 kHz into a result record (the history advances).
photometer_flicker_result analyzeBlock(const float* block, CPastFlickerHistory& history);
}  // namespace flicker

}  // namespace J58ISP
