/*
 * Turns a workout sample's text metadata, and the samples recorded with it, into the numbers,
 * periods, splits and averages used for workouts. Metadata is read through modelMeta and
 * parseNumber, so a missing or malformed text becomes an absent value or a skipped entry instead
 * of an error. FWWorkoutEvents parses the event text once per call; active periods, segments, pool
 * distances and swimming sets are built from its result. Dates and durations are in seconds. The
 * functions keep no state between calls, apart from a constant list of types; FWMonthCalendar
 * alone holds a resource, an ICU calendar it reuses from date to date.
 */
#include "apps/Fitness/core/FWWorkoutModel.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>

#include <unicode/ucal.h>

#include "apps/Fitness/core/FitnessDateCache.h"
#include "platform/base/PropertyList.h"

namespace fitness {

using platform::health::SMSample;

namespace {

// Double's machine epsilon, used as the threshold above which a distance, a length of time or an
// overlap counts as more than nothing.
constexpr double kEpsilon = 2.220446049250313e-16;

// A missing key and an empty value both give an empty text, so callers cannot tell them apart.
std::string modelMeta(const SMSample& w, const char* key) {
  auto found = w.metadata.find(key);
  return found == w.metadata.end() ? std::string() : found->second;
}

// The whole text must be a number: "12" parses, "12 km" does not. strtod also accepts "nan" and
// "inf", which the finite check turns away, so callers never get either.
std::optional<double> parseNumber(const std::string& text) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (end == text.c_str() || *end || !std::isfinite(v)) return std::nullopt;
  return v;
}

double finiteOrZero(double v) { return std::isfinite(v) ? v : 0; }

// The range is checked before the cast because converting an out-of-range double to int is
// undefined. A fraction is cut off, so "2.7" gives 2.
std::optional<int> strokeStyleOf(const SMSample& s) {
  auto v = parseNumber(modelMeta(s, kFWStrokeStyleKey));
  if (!v || *v < 0 || *v > 100) return std::nullopt;
  return static_cast<int>(*v);
}

// Negative when the two intervals lie apart, its size then being the gap. Callers compare it with
// a positive threshold, so it needs no clamping.
double overlap(double aStart, double aEnd, double bStart, double bEnd) {
  return std::min(aEnd, bEnd) - std::max(aStart, bStart);
}

}  // namespace

const std::vector<std::string>& FWWorkoutAssociatedTypes() {
  static const std::vector<std::string> types{kFWHeartRateType, kFWDistanceWalkingRunningType, kFWDistanceCyclingType,
                                              kFWDistanceSwimmingType, kFWSwimmingStrokeCountType, kFWWorkoutRouteType,
                                              platform::health::kSMActiveEnergyType};
  return types;
}

// A workout without an activity type is keyed as "Other", so a key made from a workout always
// carries a type name.
FWWorkoutTypeKey FWWorkoutTypeKey::forWorkout(const SMSample& w) {
  FWWorkoutTypeKey key;
  key.activityType = modelMeta(w, "activityType");
  if (key.activityType.empty()) key.activityType = "Other";
  key.indoor = modelMeta(w, "indoor") == "1";
  return key;
}

// An empty key is a wildcard and matches every workout.
bool FWWorkoutTypeKey::matches(const SMSample& w) const { return isEmpty() || forWorkout(w) == *this; }

// Gives for example "Running/outdoor". Whatever is not marked indoor "1" counts as outdoor, also
// when the workout says nothing about it.
std::string FWWorkoutTypeKey::identifier() const {
  return isEmpty() ? std::string() : activityType + (indoor ? "/indoor" : "/outdoor");
}

// The text holds entries parted by ';', each "type:start:end" with an optional stroke style:
// "1:10:20:2" is an event of type 1 from 10 to 20 with style 2. A malformed entry is skipped and
// the rest are kept, in the order of the text and not sorted by time.
std::vector<FWWorkoutEvent> FWWorkoutEvents(const SMSample& w) {
  std::vector<FWWorkoutEvent> out;
  std::stringstream all(modelMeta(w, "events"));
  std::string entry;
  while (std::getline(all, entry, ';')) {
    std::vector<std::string> parts;
    std::stringstream fields(entry);
    std::string f;
    while (std::getline(fields, f, ':')) parts.push_back(f);
    if (parts.size() < 3 || parts.size() > 4) continue;
    auto type = parseNumber(parts[0]);
    auto start = parseNumber(parts[1]);
    auto end = parseNumber(parts[2]);
    if (!type || !start || !end || *end < *start) continue;
    FWWorkoutEvent e;
    e.type = static_cast<int>(*type);
    e.start = *start;
    e.end = *end;
    // A stroke style that is unreadable or out of range costs the event only its style, not its
    // place in the list.
    if (parts.size() == 4)
      if (auto s = parseNumber(parts[3]); s && *s >= 0 && *s <= 100) e.strokeStyle = static_cast<int>(*s);
    out.push_back(e);
  }
  return out;
}

// Walks through the pauses and resumes, with the workout running from its start. A workout from 0
// to 100, paused at 30 and resumed at 50, gives 0 to 30 and 50 to 100. A pause while paused or a
// resume while running changes nothing.
std::vector<std::pair<double, double>> FWWorkoutActivePeriods(const SMSample& w) {
  std::vector<FWWorkoutEvent> changes;
  for (const FWWorkoutEvent& e : FWWorkoutEvents(w))
    if (e.type == static_cast<int>(FWWorkoutEventType::Pause) || e.type == static_cast<int>(FWWorkoutEventType::Resume))
      changes.push_back(e);
  // The sort must be stable: a pause and a resume at the same moment keep the order of the text,
  // which decides whether the workout goes on running.
  std::stable_sort(changes.begin(), changes.end(), [](const FWWorkoutEvent& a, const FWWorkoutEvent& b) { return a.start < b.start; });
  std::vector<std::pair<double, double>> out;
  std::optional<double> runningSince = w.startDate;
  for (const FWWorkoutEvent& e : changes) {
    // Events outside the workout are moved to its nearest edge. The inner max keeps the upper
    // bound from falling below the lower one when the end precedes the start, which std::clamp
    // does not allow.
    const double at = std::clamp(e.start, w.startDate, std::max(w.startDate, w.endDate));
    if (e.type == static_cast<int>(FWWorkoutEventType::Pause) && runningSince) {
      if (at > *runningSince) out.push_back({*runningSince, at});
      runningSince.reset();
    } else if (e.type == static_cast<int>(FWWorkoutEventType::Resume) && !runningSince) {
      runningSince = at;
    }
  }
  // Closes the period still open at the end; a workout that ends while paused adds nothing here.
  if (runningSince && w.endDate > *runningSince) out.push_back({*runningSince, w.endDate});
  return out;
}

// Segment events take precedence, and markers are used only without them. Markers at 30 and 60 in
// a workout from 0 to 90 give three segments: 0 to 30, 30 to 60 and 60 to 90. Fewer than two
// segments means the workout is not divided, and the result is empty.
std::vector<FWWorkoutSegment> FWWorkoutSegmentBounds(const SMSample& w, bool fakeMarkers) {
  std::vector<FWWorkoutEvent> markers, segmentEvents;
  for (const FWWorkoutEvent& e : FWWorkoutEvents(w)) {
    if (e.type == static_cast<int>(FWWorkoutEventType::Marker)) markers.push_back(e);
    if (e.type == static_cast<int>(FWWorkoutEventType::Segment)) segmentEvents.push_back(e);
  }
  // Replaces the recorded markers by two at the thirds of the workout; recorded segment events
  // still win over them.
  if (fakeMarkers) {
    const double d = w.endDate - w.startDate;
    markers = {FWWorkoutEvent{static_cast<int>(FWWorkoutEventType::Marker), w.startDate + d / 3, w.startDate + d / 3, {}},
               FWWorkoutEvent{static_cast<int>(FWWorkoutEventType::Marker), w.startDate + 2 * d / 3, w.startDate + 2 * d / 3, {}}};
  }
  std::vector<FWWorkoutSegment> out;
  if (!segmentEvents.empty()) {
    for (const FWWorkoutEvent& e : segmentEvents) out.push_back({e.start, e.end, 0, {}, {}});
  } else if (!markers.empty()) {
    double boundary = w.startDate;
    // With the boundary at 100, a marker at 100.4 rounds to 0 and is skipped, while one at 100.5
    // rounds to 1 and cuts.
    for (const FWWorkoutEvent& m : markers) {
      // Whole seconds, halves away from zero: a marker within half a second of the boundary
      // starts no segment.
      // starts no segment; nor does one before the boundary or past the end.
      if (std::round(m.start - boundary) <= 0 || m.start >= w.endDate) continue;
      out.push_back({boundary, m.start, 0, {}, {}});
      boundary = m.start;
    }
    // The stretch after the last accepted marker. If no marker was accepted, this is the whole
    // workout, which the size check below then drops.
    out.push_back({boundary, w.endDate, 0, {}, {}});
  }
  if (out.size() < 2) return {};
  const auto periods = FWWorkoutActivePeriods(w);
  // Elapsed time leaves out pauses: a segment from 0 to 50 with a pause from 30 to 40 gets 40
  // seconds.
  for (FWWorkoutSegment& s : out)
    for (const auto& [from, to] : periods) s.elapsedTime += std::max(0.0, std::min(to, s.endDate) - std::max(from, s.startDate));
  return out;
}

// A sample partly inside the interval counts in proportion to its time there, as if covered at
// constant speed: 100 m over 10 seconds, 4 of them inside, adds 40 m.
double FWDistanceOverInterval(const std::vector<SMSample>& distances, double start, double end) {
  double meters = 0;
  for (const SMSample& d : distances) {
    if (!std::isfinite(d.value) || d.value <= 0) continue;
    const double length = d.endDate - d.startDate;
    // A sample without length counts whole or not at all. The end is exclusive, so a sample on the
    // border of two adjoining intervals is counted once; this branch also avoids dividing by zero.
    if (length <= 0) {
      if (d.startDate >= start && d.startDate < end) meters += d.value;
      continue;
    }
    const double inside = std::min(d.endDate, end) - std::max(d.startDate, start);
    if (inside > 0) meters += d.value * inside / length;
  }
  return meters;
}

// A negative number is treated like a missing one; zero is a valid value.
std::optional<double> FWWorkoutNumber(const SMSample& w, const char* key) {
  auto v = parseNumber(modelMeta(w, key));
  if (!v || *v < 0) return std::nullopt;
  return v;
}

// The metadata holds kilometres. A recorded zero is returned as 0, so callers that need a real
// distance must test for more than zero.
std::optional<double> FWWorkoutDistanceMeters(const SMSample& w) {
  auto km = FWWorkoutNumber(w, "distance");
  if (!km) return std::nullopt;
  return *km * 1000;
}

bool FWWorkoutIsSwim(const SMSample& w) { return modelMeta(w, "activityType") == "Swimming"; }
// Without a stated location, a swim counts as open water unless it is marked indoor. Any location
// other than "2" makes it a pool swim.
bool FWWorkoutIsOpenWaterSwim(const SMSample& w) {
  return FWWorkoutIsSwim(w) && (modelMeta(w, "swimLocation") == "2" || (modelMeta(w, "swimLocation").empty() && modelMeta(w, "indoor") != "1"));
}
bool FWWorkoutIsPoolSwim(const SMSample& w) { return FWWorkoutIsSwim(w) && !FWWorkoutIsOpenWaterSwim(w); }
// A sample without a source counts as first party. Searching from position 0 makes rfind a plain
// prefix test, so the prefix further inside an identifier does not match.
bool FWWorkoutIsFirstParty(const SMSample& w) { return w.source.empty() || w.source.rfind("com.orvek.", 0) == 0; }

// Running, walking and swimming qualify even without a distance; a ride must be outdoors and have
// covered some.
bool FWWorkoutSupportsPace(const SMSample& w) {
  const std::string type = modelMeta(w, "activityType");
  if (type == "Running" || type == "Walking" || type == "Swimming") return true;
  if (type == "Cycling") return modelMeta(w, "indoor") != "1" && FWWorkoutDistanceMeters(w).value_or(0) > 0;
  return false;
}

std::string FWDistanceTypeForWorkout(const SMSample& w) {
  const std::string type = modelMeta(w, "activityType");
  if (type == "Running" || type == "Walking") return kFWDistanceWalkingRunningType;
  if (type == "Swimming") return kFWDistanceSwimmingType;
  return kFWDistanceCyclingType;
}

// Only distances above zero raise workoutsWithDistance, so it counts just the workouts behind
// totalDistanceMeters. The earliest month is kept, so the order of calls does not matter.
void FIUIWorkoutStatistics::add(const SMSample& w, FWMonthKey month) {
  ++workoutCount;
  totalDuration += finiteOrZero(std::max(0.0, w.value));
  if (auto m = FWWorkoutDistanceMeters(w); m && *m > 0) {
    totalDistanceMeters += *m;
    ++workoutsWithDistance;
  }
  totalEnergy += FWWorkoutNumber(w, "energy").value_or(0);
  if (!startOfMonth || month < *startOfMonth) startOfMonth = month;
}

FWMonthKey FWMonthOfDate(double date, const std::string& timeZone) {
  int y = 0, m = 0, d = 0;
  FitnessDateCache::civilOfIndex(platform::health::SMCacheIndexForDate(date, timeZone), y, m, d);
  return {y, m};
}

// Opens the ICU calendar once, to be reused for each date. If ICU reports a failure, calendar_
// stays null and monthOf falls back to FWMonthOfDate.
FWMonthCalendar::FWMonthCalendar(const std::string& timeZone) : zone_(timeZone) {
  // ICU takes UTF-16; widening character by character is enough for zone names, which are ASCII.
  std::u16string zone(timeZone.begin(), timeZone.end());
  UErrorCode status = U_ZERO_ERROR;
  UCalendar* cal = ucal_open(reinterpret_cast<const UChar*>(zone.c_str()), static_cast<int32_t>(zone.size()), "en_US_POSIX",
                             UCAL_GREGORIAN, &status);
  if (U_FAILURE(status)) {
    if (cal) ucal_close(cal);
    cal = nullptr;
  }
  calendar_ = cal;
}

FWMonthCalendar::~FWMonthCalendar() {
  if (calendar_) ucal_close(static_cast<UCalendar*>(calendar_));
}

// Although const, this moves the shared ICU calendar to the given date, so one object must not be
// used from two threads at once.
FWMonthKey FWMonthCalendar::monthOf(double date) const {
  if (!calendar_ || !std::isfinite(date)) return FWMonthOfDate(date, zone_);
  UCalendar* cal = static_cast<UCalendar*>(calendar_);
  UErrorCode e = U_ZERO_ERROR;
  // ICU counts in milliseconds, and its months start at 0. Its functions do nothing once the
  // status holds a failure, so one check after the last call covers all three.
  ucal_setMillis(cal, date * 1000.0, &e);
  const int year = ucal_get(cal, UCAL_EXTENDED_YEAR, &e);
  const int month = ucal_get(cal, UCAL_MONTH, &e) + 1;
  if (U_FAILURE(e)) return FWMonthOfDate(date, zone_);
  return {year, month};
}

// Cuts distance samples, which must be in time order, into splits of equal length, dividing a
// sample's time in proportion to distance. For 1000 m splits, 600 m in 200 s followed by 800 m in
// 240 s gives 1000 m in 320 s and a last, partial split of 400 m in 120 s. Time between samples is
// not counted.
std::vector<FIUIWorkoutSplit> FWSplitsFromDistanceSamples(const std::vector<SMSample>& samples, double metersPerSplit) {
  std::vector<FIUIWorkoutSplit> out;
  // The negated comparison also catches NaN. A split length of zero would keep the loop below from
  // ever ending.
  if (!(metersPerSplit > 0) || !std::isfinite(metersPerSplit)) return out;
  double carriedDistance = 0, carriedTime = 0;
  for (const SMSample& s : samples) {
    const double d = finiteOrZero(s.value);
    const double t = finiteOrZero(s.endDate - s.startDate);
    if (d <= 0) {
      carriedTime += std::max(0.0, t);  // a still moment belongs to the split it falls in
      continue;
    }
    double left = d;
    double leftTime = std::max(0.0, t);
    // Runs more than once when a single sample spans several splits; what was carried over goes
    // into the first of them.
    while (carriedDistance + left >= metersPerSplit) {
      const double need = metersPerSplit - carriedDistance;
      const double share = leftTime * (need / left);
      out.push_back({metersPerSplit, carriedTime + share});
      left -= need;
      leftTime -= share;
      carriedDistance = 0;
      carriedTime = 0;
    }
    carriedDistance += left;
    carriedTime += leftTime;
  }
  // The unfinished rest becomes a shorter last split; time carried without any distance is
  // dropped.
  if (carriedDistance > kEpsilon) out.push_back({carriedDistance, carriedTime});
  return out;
}

std::int64_t FWWorkoutSwimmingSplit::strokeCountScaledToFillSplit() const {
  return static_cast<std::int64_t>(std::llround(fractionToFill() * static_cast<double>(strokeCount)));
}

std::string FWStrokeStyleName(int style) {
  switch (style) {
    case kStrokeMixed: return "Mixed";
    case kStrokeFreestyle: return "Freestyle";
    case kStrokeBackstroke: return "Backstroke";
    case kStrokeBreaststroke: return "Breaststroke";
    case kStrokeButterfly: return "Butterfly";
    case kStrokeKickboard: return "Kickboard";
    default: return "Unknown";
  }
}

// Counts samples, not strokes. A style dominates when its share is above 0.9, otherwise the result
// is mixed; samples without a readable style are ignored.
int FWDominantStrokeStyle(const std::vector<SMSample>& strokes) {
  std::map<int, int> counts;
  for (const SMSample& s : strokes)
    if (auto style = strokeStyleOf(s)) ++counts[*style];
  if (counts.empty()) return kStrokeUnknown;
  if (counts.size() == 1) return counts.begin()->first;
  float total = 0;
  for (const auto& [style, n] : counts) total += static_cast<float>(n);
  // For totals of 3 to 10 the divisor is one less, which forgives a single stray sample: 9 of 10
  // gives 9/9 and dominates, 8 of 10 gives 8/9 and is mixed.
  const float denominator = total > 2.0f + 0x1p-23f && total < 11.0f - 0x1p-23f ? total - 1 : total;
  for (const auto& [style, n] : counts)
    if (static_cast<float>(n) / denominator > 0.9f) return style;
  return kStrokeMixed;
}

// Each lap event adds one lap length to its style. Laps without a style are left out, so the sum
// can be less than the distance swum.
std::map<int, double> FWPoolDistanceByStrokeStyle(const SMSample& w) {
  std::map<int, double> out;
  auto lapLength = FWWorkoutNumber(w, "lapLength");
  if (!lapLength || *lapLength <= 0) return out;
  for (const FWWorkoutEvent& e : FWWorkoutEvents(w))
    if (e.type == static_cast<int>(FWWorkoutEventType::Lap) && e.strokeStyle) out[*e.strokeStyle] += *lapLength;
  return out;
}

// Pairs the two lists by index, so they must run in the same order. It ends at the first stroke
// sample that has no style or no distance partner.
std::map<int, double> FWOpenWaterDistanceByStrokeStyle(const std::vector<SMSample>& strokes,
                                                       const std::vector<SMSample>& distances) {
  std::map<int, double> out;
  for (std::size_t i = 0; i < strokes.size(); ++i) {
    auto style = strokeStyleOf(strokes[i]);
    if (!style || i >= distances.size()) break;
    out[*style] += std::max(0.0, finiteOrZero(distances[i].value));
  }
  return out;
}

// The lists are taken by value because samples are removed from them as sets claim them: a sample
// overlapping two segments belongs to the earlier one in the list.
std::vector<FWWorkoutSwimmingSet> FWSwimmingSets(const SMSample& w, std::vector<SMSample> strokes,
                                                 std::vector<SMSample> distances) {
  std::vector<FWWorkoutEvent> segments;
  for (const FWWorkoutEvent& e : FWWorkoutEvents(w))
    if (e.type == static_cast<int>(FWWorkoutEventType::Segment)) segments.push_back(e);
  std::vector<FWWorkoutSwimmingSet> out;
  auto take = [](std::vector<SMSample>& pool, const FWWorkoutEvent& e) {
    std::vector<SMSample> mine;
    // Samples that do not overlap the segment move to the front, the segment's own to the back,
    // both in their old order. The tail must be copied before erase invalidates the iterator.
    auto keep = std::stable_partition(pool.begin(), pool.end(), [&](const SMSample& s) {
      return !(overlap(s.startDate, s.endDate, e.start, e.end) > kEpsilon);
    });
    mine.assign(keep, pool.end());
    pool.erase(keep, pool.end());
    return mine;
  };
  for (std::size_t k = 0; k < segments.size(); ++k) {
    const FWWorkoutEvent& e = segments[k];
    FWWorkoutSwimmingSet set;
    set.startDate = e.start;
    set.movementEndDate = e.end;
    // A set lasts until the next one starts, so the rest after it belongs to it. Segments 0 to 60
    // and 80 to 140 give a first set that stops moving at 60 and ends at 80.
    set.endDate = k + 1 < segments.size() ? segments[k + 1].start : e.end;
    auto mineStrokes = take(strokes, e);
    auto mineDistances = take(distances, e);
    for (const SMSample& s : mineStrokes) set.strokeCount += std::llround(finiteOrZero(s.value));
    for (const SMSample& d : mineDistances) set.distanceMeters += std::max(0.0, finiteOrZero(d.value));
    set.dominantStrokeStyle = FWDominantStrokeStyle(mineStrokes);
    out.push_back(set);
  }
  return out;
}

// Builds the splits for each length from samples paired by index. Lists of equal size are taken as
// already paired; with unequal sizes a pool swim gives an empty map and an open water swim is
// paired by time. metersPerUnit converts metres to the user's unit, and one that is not positive
// counts as 1.
std::map<int, std::vector<FWWorkoutSwimmingSplit>> FWSwimmingSplits(const SMSample& w, std::vector<SMSample> strokes,
                                                                    const std::vector<SMSample>& distances,
                                                                    double metersPerUnit) {
  std::map<int, std::vector<FWWorkoutSwimmingSplit>> out;
  if (!(metersPerUnit > 0)) metersPerUnit = 1;
  if (strokes.size() != distances.size()) {
    if (!FWWorkoutIsOpenWaterSwim(w)) return out;
    // Open water: one stroke sample a distance sample, the first mostly overlapping it, or
    // an empty one.
    std::vector<SMSample> paired;
    for (const SMSample& d : distances) {
      const double length = d.endDate - d.startDate;
      const SMSample* found = nullptr;
      if (length > kEpsilon)
        for (const SMSample& s : strokes)
          if (overlap(s.startDate, s.endDate, d.startDate, d.endDate) > 0.9 * length) {
            found = &s;
            break;
          }
      if (found) {
        paired.push_back(*found);
      } else {
        SMSample none = SMSample::quantity(kFWSwimmingStrokeCountType, 0, "count", d.startDate, d.endDate);
        none.metadata[kFWStrokeStyleKey] = "0";
        paired.push_back(none);
      }
    }
    strokes = std::move(paired);
  }
  // Each length is worked out on its own from the full samples, with its own carried distance,
  // strokes and time.
  for (int length : {100, 50, 25}) {
    const double L = length;
    std::vector<FWWorkoutSwimmingSplit> splits;
    double cd = 0, cs = 0, ct = 0;
    // Splits without a whole stroke or without distance are not reported.
    auto keep = [&](const FWWorkoutSwimmingSplit& s) {
      if (s.strokeCount >= 1 && s.distanceInUserUnit > kEpsilon) splits.push_back(s);
    };
    for (std::size_t i = 0; i < distances.size(); ++i) {
      const double d = std::max(0.0, finiteOrZero(distances[i].value)) / metersPerUnit + cd;
      // Strokes are cut to a whole number after adding the carried part: 10 new and 2.4 carried
      // give 12.
      const double s = std::trunc(std::max(0.0, finiteOrZero(strokes[i].value)) + cs);
      const double t = std::max(0.0, finiteOrZero(distances[i].endDate - distances[i].startDate)) + ct;
      if (!(d > 0)) {
        // Nothing covered yet: the strokes and time wait for the distance they belong to.
        cs = s;
        ct = t;
        continue;
      }
      // The part filling whole splits takes its share of strokes and time, and the rest is carried
      // on. At length 50, a distance of 80 with 32 strokes in 64 s fills one split with 20 strokes
      // in 40 s and carries 30, 12 strokes and 24 s.
      const double n = std::floor(d / L);
      const double m = L * n;
      const double f = m / d;
      const double sw = s * f, tw = t * f;
      cd = d - m;
      cs = s - sw;
      ct = t - tw;
      if (n >= 1) {
        // The last split takes the rounding difference, so the strokes still add up: 40 strokes
        // over three splits give 13, 13 and 14.
        const double u = std::round(sw / n);
        const double r = sw - n * u;
        for (long k = 0; k < static_cast<long>(n); ++k) {
          FWWorkoutSwimmingSplit split;
          split.splitDistance = length;
          split.duration = tw / n;
          split.distanceInUserUnit = m / n;
          split.strokeCount = std::llround(k + 1 == static_cast<long>(n) ? u + r : u);
          keep(split);
        }
      }
    }
    // What is left after the last sample forms a shorter split, still filed under the full length.
    FWWorkoutSwimmingSplit last;
    last.splitDistance = length;
    last.duration = ct;
    last.distanceInUserUnit = cd;
    last.strokeCount = static_cast<std::int64_t>(std::trunc(cs));
    keep(last);
    out[length] = std::move(splits);
  }
  return out;
}

// At least one second, so the functions that divide by the interval's length never divide by zero.
bool FWHeartRateIntervalIsAdequate(double start, double end) {
  return std::isfinite(start) && std::isfinite(end) && end - start >= 1;
}

// An inadequate interval gives an empty list; otherwise the list has its full size, and a bucket
// without samples is null, not zero.
std::vector<std::optional<double>> FWHeartRateBuckets(const std::vector<SMSample>& samples, double start, double end) {
  std::vector<std::optional<double>> out;
  if (!FWHeartRateIntervalIsAdequate(start, end)) return out;
  std::vector<double> sum(kFWHeartRateBucketCount, 0);
  std::vector<int> count(kFWHeartRateBucketCount, 0);
  const double span = end - start;
  for (const SMSample& s : samples) {
    if (s.startDate < start || s.startDate > end || !std::isfinite(s.value)) continue;
    int bucket = static_cast<int>(std::floor((s.startDate - start) / span * kFWHeartRateBucketCount));
    // A sample exactly at the end computes to one past the last bucket and is put into the last.
    bucket = std::clamp(bucket, 0, kFWHeartRateBucketCount - 1);
    sum[bucket] += s.value;
    ++count[bucket];
  }
  out.resize(kFWHeartRateBucketCount);
  for (int i = 0; i < kFWHeartRateBucketCount; ++i)
    if (count[i]) out[i] = sum[i] / count[i];
  return out;
}

// Needs both density and spread: at least 4 samples a minute, so 40 for ten minutes, and more than
// 24 neighbouring pairs of buckets with data. The rate counts the whole list, so pass only the
// interval's samples.
bool FWHeartRateChartHasAdequateData(const std::vector<SMSample>& samples, double start, double end) {
  if (!FWHeartRateIntervalIsAdequate(start, end)) return false;
  const double perMinute = static_cast<double>(samples.size()) / (end - start) * 60;
  if (perMinute < 4.0) return false;
  const auto buckets = FWHeartRateBuckets(samples, start, end);
  int windows = 0;
  for (std::size_t k = 0; k + 1 < buckets.size(); k += 2)
    if (buckets[k] || buckets[k + 1]) ++windows;
  return windows > 24;
}

// Each rate weighs as long as it lasts, until the next sample or, for the last, the end: 100 at 0
// and 160 at 30 with the end at 40 give (100*30 + 160*10) / 40 = 115.
std::optional<double> FWWeightedAverageHeartRate(const std::vector<SMSample>& samples, double start, double end) {
  std::vector<const SMSample*> inside;
  for (const SMSample& s : samples)
    if (s.startDate >= start && s.startDate <= end && std::isfinite(s.value) && s.value > 0) inside.push_back(&s);
  if (inside.empty()) return std::nullopt;
  // Sorting pointers puts the samples in time order without copying them, so the input may come in
  // any order.
  std::sort(inside.begin(), inside.end(), [](const SMSample* a, const SMSample* b) { return a->startDate < b->startDate; });
  double weighted = 0, weights = 0, plain = 0;
  for (std::size_t i = 0; i < inside.size(); ++i) {
    const double next = i + 1 < inside.size() ? inside[i + 1]->startDate : end;
    const double w = std::max(0.0, next - inside[i]->startDate);
    weighted += inside[i]->value * w;
    weights += w;
    plain += inside[i]->value;
  }
  // When all the samples lie at the very end, the weights add up to zero, and the plain mean is
  // used.
  const double average = weights > 0 ? weighted / weights : plain / static_cast<double>(inside.size());
  return average > 0 ? std::optional<double>(average) : std::nullopt;
}

// The document is a property list holding an array of points, each an array that starts with
// latitude and longitude. An undecodable document gives no points; a malformed point or one
// outside the valid degrees is dropped alone.
std::vector<FWRouteLocation> FWRouteLocations(const SMSample& route) {
  std::vector<FWRouteLocation> out;
  auto decoded = platform::plist::decode(route.document);
  if (!decoded.ok()) return out;
  const platform::Array* list = decoded->asArray();
  if (!list) return out;
  for (const platform::Value& v : *list) {
    const platform::Array* p = v.asArray();
    if (!p || p->size() < 3) continue;
    // A property list may store a whole number as an integer, so both kinds are read as double.
    auto at = [&](std::size_t i) {
      return (*p)[i].isInteger() ? static_cast<double>((*p)[i].int64Value()) : (*p)[i].doubleValue();
    };
    FWRouteLocation l{at(0), at(1), at(2)};
    if (!std::isfinite(l.latitude) || !std::isfinite(l.longitude) || std::fabs(l.latitude) > 90 || std::fabs(l.longitude) > 180)
      continue;
    out.push_back(l);
  }
  return out;
}

}  // namespace fitness
