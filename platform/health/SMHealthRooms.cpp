/*
 * Turns sleep samples into totals per night, and carries nights and heart-rate results to and from
 * dictionaries. SMSleepNightsFromSamples clips the samples to each pair of neighbouring bounds and
 * leaves the overlaps to SMUnionDuration. Reading back is all or nothing: one entry that does not
 * read rejects the record.
 */
#include "platform/health/SMHealthRooms.h"

#include <algorithm>
#include <cmath>

namespace platform::health {

namespace {

// Takes integers as well as doubles, and refuses NaN and infinity.
std::optional<double> finiteNumber(const Value& v) {
  if (!v.isNumber()) return std::nullopt;
  const double d = v.isInteger() ? static_cast<double>(v.int64Value()) : v.doubleValue();
  if (!std::isfinite(d)) return std::nullopt;
  return d;
}

}  // namespace

bool SMIsWristDevice(const std::string& device) { return device.rfind(kSMWristDeviceModelPrefix, 0) == 0; }

Dictionary SMHeartRateContextResult::toDictionary() const {
  return Dictionary{{"context", Value(context)}, {"statistics", Value(statistics.toDictionary())}};
}

std::optional<SMHeartRateContextResult> SMHeartRateContextResult::fromDictionary(const Dictionary& d) {
  const Value& context = d["context"];
  const Dictionary* statistics = d["statistics"].asDictionary();
  if (!context.isInteger() || !statistics) return std::nullopt;
  auto s = SMStatistics::fromDictionary(*statistics);
  if (!s) return std::nullopt;
  return SMHeartRateContextResult{context.int64Value(), *s};
}

Dictionary SMSleepNight::toDictionary() const {
  return Dictionary{{"start", Value(start)},           {"end", Value(end)},     {"firstStart", Value(firstStart)},
                    {"lastEnd", Value(lastEnd)},       {"inBed", Value(inBed)}, {"asleep", Value(asleep)}};
}

std::optional<SMSleepNight> SMSleepNight::fromDictionary(const Dictionary& d) {
  SMSleepNight n;
  // Fields and keys are paired by index, so both arrays must keep the same order.
  double* fields[] = {&n.start, &n.end, &n.firstStart, &n.lastEnd, &n.inBed, &n.asleep};
  const char* keys[] = {"start", "end", "firstStart", "lastEnd", "inBed", "asleep"};
  for (std::size_t i = 0; i < 6; ++i) {
    auto v = finiteNumber(d[keys[i]]);
    if (!v) return std::nullopt;
    *fields[i] = *v;
  }
  // NaN would slip through these comparisons; finiteNumber has already refused it.
  if (n.end < n.start || n.inBed < 0 || n.asleep < 0) return std::nullopt;
  return n;
}

double SMUnionDuration(std::vector<std::pair<double, double>> periods) {
  // Sorting by start lets one pass merge each period with the open one only.
  std::sort(periods.begin(), periods.end());
  double total = 0, from = 0, to = 0;
  bool open = false;
  for (const auto& [s, e] : periods) {
    if (!(e > s)) continue;
    // Touching periods merge too. With (0,10), (5,20), (30,40) the second stretches the open
    // period to 20, the third adds those 20 and opens its own, and the final step adds 10, giving
    // 30.
    if (open && s <= to) {
      to = std::max(to, e);
      continue;
    }
    if (open) total += to - from;
    from = s;
    to = e;
    open = true;
  }
  if (open) total += to - from;
  return total;
}

std::vector<SMSleepNight> SMSleepNightsFromSamples(const std::vector<SMSample>& samples,
                                                   const std::vector<double>& bounds) {
  std::vector<SMSleepNight> out;
  // Neighbouring nights share a bound, so n bounds give n - 1 nights; fewer than two give none.
  for (std::size_t i = 0; i + 1 < bounds.size(); ++i) {
    const double from = bounds[i], to = bounds[i + 1];
    std::vector<std::pair<double, double>> inBed, asleep;
    // firstStart begins at the night's end and lastEnd at its start, so the first period that
    // counts replaces both.
    SMSleepNight night{from, to, to, from, 0, 0};
    for (const SMSample& s : samples) {
      // A sample across a bound gives each night its own part: with bounds 0, 100 and 200, one
      // from 90 to 120 gives 10 seconds to the first and 20 to the second.
      const double a = std::max(s.startDate, from), b = std::min(s.endDate, to);
      if (!(b > a)) continue;
      if (s.categoryValue == kSMSleepInBed) inBed.emplace_back(a, b);
      else if (s.categoryValue == kSMSleepAsleep) asleep.emplace_back(a, b);
      else continue;
      night.firstStart = std::min(night.firstStart, a);
      night.lastEnd = std::max(night.lastEnd, b);
    }
    if (inBed.empty() && asleep.empty()) continue;
    night.inBed = SMUnionDuration(std::move(inBed));
    night.asleep = SMUnionDuration(std::move(asleep));
    out.push_back(night);
  }
  return out;
}

}  // namespace platform::health
