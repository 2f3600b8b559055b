/*
 * Deletes heart rate variability readings and their heartbeat series through a chain of
 * asynchronous steps. A range deletion first queries the readings, while a single reading skips
 * that step; both then go through deleteWithSeries, which queries the series, picks those that
 * name a doomed reading and issues the deletion. The completion travels along the chain and may be
 * empty, so it is tested before each call.
 */
#include "platform/healthui/SMHeartRateVariabilityUtilities.h"

#include <algorithm>
#include <memory>
#include <set>
#include <utility>
#include <vector>

namespace platform::healthui {

using health::SMHealthStore;
using health::SMPredicate;
using health::SMSample;
using health::SMSampleQuery;

namespace {

// The readings' series, read over the readings' own span (the beats lie inside it), then
// one deletion of readings and series together. A failed read deletes nothing.
void deleteWithSeries(std::vector<SMSample> readings, SMHealthStore& store,
                      SMHeartRateVariabilityUtilities::Completion completion) {
  // Nothing to delete counts as success, and the lines below need a first element.
  if (readings.empty()) {
    if (completion) completion(true, std::nullopt);
    return;
  }
  double first = readings.front().startDate, last = readings.front().endDate;
  std::set<std::string> parents;
  std::vector<Uuid> doomed;
  for (const SMSample& r : readings) {
    first = std::min(first, r.startDate);
    // Ordering by start does not order the ends: an early long reading can end after a later short
    // one, so the widest span is collected over all readings.
    last = std::max(last, r.endDate);
    parents.insert(r.uuid.string());
    doomed.push_back(r.uuid);
  }
  const SMPredicate span = SMPredicate::between(first, last);
  // The callbacks hold a plain pointer, so the caller must keep the store alive until the
  // completion has run.
  SMHealthStore* target = &store;
  auto query = std::make_shared<SMSampleQuery>(
      SMHeartRateVariabilityUtilities::kBeatsType, span, 0, SMSampleQuery::StartAscending,
      [target, parents = std::move(parents), doomed = std::move(doomed), completion](
          SMSampleQuery&, std::vector<SMSample> series, std::optional<Error> error) mutable {
        if (error) {
          if (completion) completion(false, error);
          return;
        }
        for (const SMSample& s : series) {
          auto parent = s.metadata.find(SMHeartRateVariabilityUtilities::kParentKey);
          // The span can also hold series of readings that are not being deleted, so only a
          // matching parent identifier dooms a series; one without the key is left alone.
          if (parent != s.metadata.end() && parents.count(parent->second)) doomed.push_back(s.uuid);
        }
        // The deleted count is ignored: success means only that no error came back.
        target->deleteSamples(doomed, [completion](std::int64_t, std::optional<Error> error) {
          if (completion) completion(!error, error);
        });
      });
  store.executeQuery(query);
}

}  // namespace

void SMHeartRateVariabilityUtilities::deleteHRVSamplesFromStartDate(double start, double end,
                                                                     const std::optional<SMPredicate>& predicate,
                                                                     SMHealthStore& store, Completion completion) {
  SMPredicate range = SMPredicate::between(start, end);
  if (predicate) range = predicate->matching(range);
  SMHealthStore* target = &store;
  auto query = std::make_shared<SMSampleQuery>(
      kReadingType, range, 0, SMSampleQuery::StartAscending,
      [target, completion](SMSampleQuery&, std::vector<SMSample> readings, std::optional<Error> error) {
        if (error) {
          if (completion) completion(false, error);
          return;
        }
        deleteWithSeries(std::move(readings), *target, completion);
      });
  store.executeQuery(query);
}

void SMHeartRateVariabilityUtilities::deleteHRVSample(const SMSample& sample, SMHealthStore& store,
                                                      Completion completion) {
  deleteWithSeries({sample}, store, std::move(completion));
}

}  // namespace platform::healthui
