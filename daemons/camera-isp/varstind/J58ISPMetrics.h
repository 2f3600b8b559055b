// Durations of a repeated operation in a ring of the most recent samples, summarised in
// milliseconds. One thread uses an object; there is no lock.
#pragma once

#include <cstdint>
#include <vector>

namespace J58ISP {

struct _J58ISPMetricsSummary {
  std::uint32_t count = 0, capacity = 0, next = 0;
  double minimum = 0, maximum = 0, average = 0, median = 0, standardDeviation = 0;
};

class J58ISPMetrics {
 public:
  explicit J58ISPMetrics(std::uint32_t capacity);

  void StartTimer();
  // The measurement's milliseconds, or 0 when none runs.
  double StopTimer();
  // Ignored (0) when start is 0 or after end; else stores end − start (ticks, here ns).
  double AddSample(std::uint64_t start, std::uint64_t end);
  void ClearSamples() { count_ = next_ = 0; }
  void GetMetricsSummary(_J58ISPMetricsSummary* summary) const;
  void PrintMetricsSummary() const;

  static std::uint64_t now();

 private:
  std::vector<std::uint64_t> samples_;
  std::uint32_t capacity_;
  std::uint32_t count_ = 0, next_ = 0;
  std::uint64_t started_ = 0;
  // Ticks to nanoseconds: the monotonic clock counts nanoseconds already.
  std::uint32_t numerator_ = 1, denominator_ = 1;
};

}  // namespace J58ISP
