/*
 * Times an operation and condenses the stored times into minimum, maximum, mean, median and
 * spread. StopTimer feeds the interval begun by StartTimer through AddSample, which callers can
 * also use directly with two readings of now(). A summary works on a sorted copy, so taking one
 * leaves the ring as it was.
 */
#include "daemons/camera-isp/varstind/J58ISPMetrics.h"

#include <time.h>

#include <cmath>

#include "platform/log/Log.h"

namespace J58ISP {

namespace {
const platform::log::Logger& metricsLog() { return platform::log::Logger::get("com.orvek.isp", "varstind"); }
}  // namespace

J58ISPMetrics::J58ISPMetrics(std::uint32_t capacity) : samples_(capacity), capacity_(capacity) {}

std::uint64_t J58ISPMetrics::now() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<std::uint64_t>(t.tv_sec) * 1000000000ull + static_cast<std::uint64_t>(t.tv_nsec);
}

void J58ISPMetrics::StartTimer() {
  // A started_ of 0 means no measurement is running, so a second start before a stop keeps the
  // earlier start time.
  if (capacity_ != 0 && started_ == 0) started_ = now();
}

double J58ISPMetrics::StopTimer() {
  if (started_ == 0) return 0.0;
  const double ms = AddSample(started_, now());
  started_ = 0;
  return ms;
}

double J58ISPMetrics::AddSample(std::uint64_t start, std::uint64_t end) {
  if (capacity_ == 0 || start == 0 || start > end) return 0.0;
  samples_[next_] = end - start;
  // With a capacity of 3, the fourth sample goes to slot 0 over the oldest one while count_ stays
  // at 3.
  next_ = (next_ + 1) % capacity_;
  if (count_ < capacity_) ++count_;
  return static_cast<double>((end - start) * numerator_ / denominator_) / 1000000.0;
}

void J58ISPMetrics::GetMetricsSummary(_J58ISPMetricsSummary* summary) const {
  if (!summary) return;
  *summary = _J58ISPMetricsSummary{};
  summary->count = count_;
  summary->capacity = capacity_;
  summary->next = next_;
  if (count_ == 0) return;
  // Slots fill from 0 upwards, so the first count_ entries are the stored ones even before the
  // ring has wrapped.
  std::vector<std::uint64_t> sorted(samples_.begin(), samples_.begin() + count_);
  for (std::size_t i = 1; i < sorted.size(); ++i)  // insertion sort
    for (std::size_t j = i; j > 0 && sorted[j - 1] > sorted[j]; --j) std::swap(sorted[j - 1], sorted[j]);
  std::uint64_t sum = 0;
  for (auto v : sorted) sum += v;
  const std::uint64_t mean = sum / count_;
  std::uint64_t variance = 0;
  for (auto v : sorted) {
    const std::int64_t d = static_cast<std::int64_t>(v) - static_cast<std::int64_t>(mean);
    variance += static_cast<std::uint64_t>(d * d);
  }
  variance /= count_;
  const auto ms = [this](std::uint64_t ticks) {
    return static_cast<double>(ticks * numerator_ / denominator_) / 1000000.0;
  };
  summary->minimum = ms(sorted.front());
  summary->maximum = ms(sorted.back());
  summary->average = ms(mean);
  // An even count takes the upper of the two middle values: 2,000,000 and 4,000,000 ns give a
  // median of 4.0 ms, an average of 3.0 ms and a deviation of 1.0 ms.
  summary->median = ms(sorted[count_ / 2]);
  summary->standardDeviation = std::sqrt(static_cast<double>(variance)) * numerator_ / denominator_ / 1000000.0;
}

void J58ISPMetrics::PrintMetricsSummary() const {
  _J58ISPMetricsSummary s;
  GetMetricsSummary(&s);
  metricsLog().log(" Number of samples: %d", s.count);
  metricsLog().log(" Maximum samples:   %d", s.capacity);
  metricsLog().log(" Minimum time (ms): %.3f", s.minimum);
  metricsLog().log(" Maximum time (ms): %.3f", s.maximum);
  metricsLog().log(" Average time (ms): %.3f", s.average);
  metricsLog().log(" Median time (ms): %.3f", s.median);
  metricsLog().log(" Standard deviation (ms): %.3f", s.standardDeviation);
}

}  // namespace J58ISP
