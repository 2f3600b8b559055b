/*
 * Lists discordance events with a heart rate range that is worked out before the rows exist. The
 * base class fetches a page and hands it to annotatePage, which starts the heart rate queries and
 * holds the page in a shared join until the last has answered. The range text then travels in each
 * event's own metadata, so drawing a row is a plain lookup in samples_. Additions pushed by the
 * store are sent round the same path by collecting again, while deletions go straight to the base
 * class.
 */
#include "apps/Viduva/all-data-lists/QMStationaryDiscordanceListDataProvider.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <memory>
#include <mutex>

#include "apps/Viduva/Charts/QMLocalizedStrings.h"
#include "platform/health/SMHealthRooms.h"
#include "platform/healthui/SMHeartRooms.h"

namespace viduva {

namespace health = platform::health;
using health::SMSample;

std::vector<std::string> QMStationaryDiscordanceListDataProvider::sampleTypes() {
  return {health::kSMStationaryDiscordanceType};
}

std::string QMStationaryDiscordanceListDataProvider::titleForSection(long) {
  return samples_.empty() ? std::string() : QMLocalizedString("LONG_BEATS_PER_MINUTE");
}

std::string QMStationaryDiscordanceListDataProvider::textForObject(long, long row) {
  // A row outside the list answers an empty text instead of reading past samples_.
  if (row < 0 || static_cast<std::size_t>(row) >= samples_.size()) return "";
  return valueTextForEvent(samples_[static_cast<std::size_t>(row)]);
}

std::string QMStationaryDiscordanceListDataProvider::valueTextForEvent(const SMSample& event) {
  auto range = event.metadata.find(kQMDiscordanceMinMaxHeartRateKey);
  return range == event.metadata.end() ? QMLocalizedString("HEART_RATE_NO_VALUE") : range->second;
}

std::optional<std::string> QMStationaryDiscordanceListDataProvider::minMaxHeartStringForHeartRates(
    const std::vector<SMSample>& rates) {
  if (rates.empty()) return std::nullopt;
  // The seeds lie outside any real rate, so the first reading replaces both. Readings of 62
  // count/min and 1.5 count/s give 62 and 90.
  double lowest = DBL_MAX, highest = 0;
  for (const SMSample& r : rates) {
    // Readings are kept in beats per minute; one counted per second is scaled to it.
    const double bpm = r.unit == "count/s" ? r.value * 60 : r.value;
    lowest = std::min(lowest, bpm);
    highest = std::max(highest, bpm);
  }
  return QMFilledFormat(QMLocalizedString("SHOW_ALL_DATA_MIN_MAX"), platform::healthui::SMHeartRateNumberString(lowest),
                        platform::healthui::SMHeartRateNumberString(highest));
}

void QMStationaryDiscordanceListDataProvider::updateControllerDidReceiveUpdateForType(
    const std::string& type, const std::vector<SMSample>& added, const std::vector<platform::Uuid>& deleted) {
  // The base class gets the deletions but an empty list of additions: inserted directly, a new
  // event would skip annotatePage and have no range text.
  QMSampleListDataProvider::updateControllerDidReceiveUpdateForType(type, {}, deleted);
  if (!added.empty()) collectAgain();
}

void QMStationaryDiscordanceListDataProvider::annotatePage(std::vector<SMSample> page,
                                                           std::function<void(std::vector<SMSample>)> done) {
  // With no events there would be no answer to bring the count to zero, and `done` would never be
  // called.
  if (page.empty()) return done(std::move(page));
  // The join: each answer fills only its own event; the last one hands the page on.
  struct Join {
    std::mutex mutex;
    std::vector<SMSample> page;
    std::size_t remaining = 0;
    std::function<void(std::vector<SMSample>)> done;
  };
  auto join = std::make_shared<Join>();
  join->page = std::move(page);
  join->remaining = join->page.size();
  join->done = std::move(done);
  // The dates are copied out first because answers may change join->page under its lock while this
  // loop is still starting queries.
  std::vector<std::pair<double, double>> intervals;
  for (const SMSample& event : join->page) intervals.emplace_back(event.startDate, event.endDate);
  for (std::size_t i = 0; i < intervals.size(); ++i) {
    const auto [start, end] = intervals[i];
    auto query = std::make_shared<health::SMSampleQuery>(
        // The store's range leaves out what starts at its end: asked up to just past it.
        health::kSMHeartRateType, health::SMPredicate::between(start, std::nextafter(end, DBL_MAX)), 0,
        health::SMSampleQuery::StartAscending,
        [join, i, start, end](health::SMSampleQuery&, std::vector<SMSample> rates, std::optional<platform::Error> error) {
          // Only readings wholly inside the event count (strict start and end, the end
          // included); a failed query counts as none.
          std::vector<SMSample> inside;
          // For an event from 1000 to 1600, a reading from 990 to 1005 is dropped and one at
          // exactly 1600 is kept.
          if (!error)
            for (SMSample& r : rates)
              if (r.startDate >= start && r.endDate <= end) inside.push_back(std::move(r));
          auto text = minMaxHeartStringForHeartRates(inside);
          std::function<void(std::vector<SMSample>)> finish;
          std::vector<SMSample> annotated;
          {
            // One lock covers both the write and the countdown, so whoever reaches zero knows that
            // every other answer is already in the page and may move it out.
            std::lock_guard<std::mutex> lock(join->mutex);
            if (text) join->page[i].metadata[kQMDiscordanceMinMaxHeartRateKey] = *text;
            if (--join->remaining == 0) {
              finish = std::move(join->done);
              annotated = std::move(join->page);
            }
          }
          // Called after the lock is released, so the list's work never runs under it; `finish` is
          // empty for all answers but the last.
          if (finish) finish(std::move(annotated));
        });
    ++heartRateQueries_;
    profile_->healthStore()->executeQuery(query);
  }
}

}  // namespace viduva
