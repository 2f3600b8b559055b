/*
 * Supplies the list screens with rows from the health store, either as samples paged newest first
 * or as one statistic per day. A page travels from requestNextPage through annotatePage to
 * handlePage, which merges it into samples_, lets a subclass regroup through samplesChanged and
 * then calls the update handler. Pushed changes join the same list through the same insertion.
 * Results are applied on the main queue, and a generation number discards those asked for before a
 * stop or a restart. The factory at the end picks the provider for a display type.
 */
#include "apps/Viduva/all-data-lists/QMSampleListDataProviders.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <stdexcept>

#include "apps/Viduva/Models/Categories/QMObjectDeletion.h"
#include "apps/Viduva/Models/QMDataProviderValue.h"
#include "apps/Viduva/all-data-lists/QMDocumentListDataProvider.h"
#include "apps/Viduva/all-data-lists/QMStationaryDiscordanceListDataProvider.h"
#include "platform/healthui/SMWorkoutRouteTableViewController.h"
#include "platform/base/Value.h"
#include "platform/dispatch/Queue.h"
#include "platform/healthui/SMDateCache.h"
#include "platform/healthui/SMHeartRateVariabilityUtilities.h"
#include "platform/log/Log.h"

namespace viduva {

namespace health = platform::health;
using health::SMPredicate;
using health::SMSample;
using platform::dispatch::Queue;
using platform::healthui::SMCalendar;

namespace {

platform::log::Logger& providerLog() { return platform::log::Logger::get("com.orvek.Viduva", "all-data"); }

// The list's one order: later end first, and for equal ends the higher anchor first. The paging
// cursor is made of the same two fields, and the binary search in insertSamples needs samples_
// sorted by exactly this.
bool newerFirst(const SMSample& a, const SMSample& b) {
  if (a.endDate != b.endDate) return a.endDate > b.endDate;
  return a.anchor > b.anchor;
}

// Whole values print without decimals and others with one: 72 gives "72" and 72.46 gives "72.5".
// The tolerance absorbs rounding noise from sums, and snprintf cuts an enormous value short rather
// than overrunning the buffer.
std::string number(double v) {
  char b[64];
  if (std::fabs(v - std::round(v)) < 1e-9 && std::fabs(v) < 1e15) std::snprintf(b, sizeof b, "%.0f", v);
  else std::snprintf(b, sizeof b, "%.1f", v);
  return b;
}

// Rounds to the nearest minute before splitting, so the minutes never read 60: 5430 seconds are
// 90.5 minutes, rounded to 91, "1 hr 31 min". A negative length, from an end before its start,
// counts as zero.
std::string duration(double seconds) {
  const long minutes = static_cast<long>(std::lround(std::max(0.0, seconds) / 60));
  const long h = minutes / 60, m = minutes % 60;
  if (h == 0) return std::to_string(m) + " min";
  return std::to_string(h) + " hr " + std::to_string(m) + " min";
}

std::string dayTitle(double t) {
  static const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const int month = SMCalendar::month(t);
  return std::to_string(SMCalendar::dayOfMonth(t)) + " " + (month >= 1 && month <= 12 ? kMonths[month - 1] : "?") + " " +
         std::to_string(SMCalendar::year(t));
}

}  // namespace

// An absent predicate means no restriction: with one present that one applies alone, and with
// neither the result is absent too.
std::optional<SMPredicate> QMPredicateMatchingPredicates(const std::optional<SMPredicate>& first,
                                                         const std::optional<SMPredicate>& second) {
  if (first && second) return first->matching(*second);
  return first ? first : second;
}

// Applies a predicate in memory to samples that are pushed rather than queried. The date range is
// tested by overlap: a sample ending exactly at the range's start is accepted, one starting
// exactly at its end is not. The paging fields afterEndDate and afterAnchor are not looked at.
bool QMPredicateAcceptsSample(const SMPredicate& p, const SMSample& s) {
  if (p.startDate && !(s.endDate >= *p.startDate)) return false;
  if (p.endDate && !(s.startDate < *p.endDate)) return false;
  if (p.categoryValue) {
    const bool equal = s.categoryValue == *p.categoryValue;
    // Refuses an equal value under NotEqual and a different value otherwise; every comparison
    // other than NotEqual is treated as equality.
    if ((p.categoryComparison == health::SMComparison::NotEqual) == equal) return false;
  }
  if (p.source && s.source != *p.source) return false;
  if (p.metadataKey) {
    auto found = s.metadata.find(*p.metadataKey);
    // With a key but no value in the predicate, having the key is enough.
    if (found == s.metadata.end() || (p.metadataValue && found->second != *p.metadataValue)) return false;
  }
  if (!p.uuids.empty() && std::find(p.uuids.begin(), p.uuids.end(), s.uuid) == p.uuids.end()) return false;
  return true;
}

std::string QMFormattedStringForDate(double t) {
  const double day = SMCalendar::startOfDay(t);
  // The upper bound is 25 hours because a day on which the clocks go back is that long.
  const int minutes = std::clamp(static_cast<int>((t - day) / 60), 0, 25 * 60);
  char b[64];
  // The date and the space after it take 11 characters. The sleep list cuts the text at that
  // offset to keep the time alone, so a change of this format must be made there too.
  std::snprintf(b, sizeof b, "%04d-%02d-%02d %02d:%02d", SMCalendar::year(t) % 10000, SMCalendar::month(t) % 100,
                SMCalendar::dayOfMonth(t) % 100, minutes / 60, minutes % 60);
  return b;
}

std::string QMValueTextForSample(const platform::healthui::SMDisplayType& type, const SMSample& s) {
  using K = platform::healthui::SMObjectKind;
  // A category counted in seconds reads as its label followed by its length, other categories as
  // the label alone. A value without a label shows its length or its bare number, so the row is
  // never blank.
  if (type.objectKind == K::Category) {
    if (type.unit == "s") {
      std::string text = duration(s.endDate - s.startDate);
      auto label = type.enumeratedValueLabels.find(s.categoryValue);
      return label == type.enumeratedValueLabels.end() ? text : label->second + " " + text;
    }
    auto label = type.enumeratedValueLabels.find(s.categoryValue);
    return label == type.enumeratedValueLabels.end() ? std::to_string(s.categoryValue) : label->second;
  }
  // A quantity counted in seconds (a workout) reads as the time it lasted, whatever unit,
  // if any, the writer gave its value.
  if (type.unit == "s") return duration(s.endDate > s.startDate ? s.endDate - s.startDate : s.value);
  // A sample stored without a unit for a type measured in one holds no quantity: its 0 is
  // no reading, and showing it would tell the user a value nobody measured.
  if (s.kind == platform::health::SMSampleKind::Quantity && s.unit.empty() && !type.unit.empty())
    return kSMLocalizedNoDataString;
  // The unit is the sample's own, not the display type's, since the value was stored in it.
  return number(s.value) + (s.unit.empty() ? "" : " " + s.unit);
}

// ---- every sample, paged

QMSampleListDataProvider::QMSampleListDataProvider(platform::healthui::SMDisplayType displayType,
                                                   std::shared_ptr<QMProfileServices> profile)
    : displayType_(std::move(displayType)), profile_(std::move(profile)) {}

// The query handlers hold only weak pointers, so a result that still arrives finds no provider;
// stopping the queries spares the store work nobody will read.
QMSampleListDataProvider::~QMSampleListDataProvider() {
  for (auto& [type, context] : contexts_)
    if (context.query) profile_->healthStore()->stopQuery(context.query);
}

std::vector<std::string> QMSampleListDataProvider::sampleTypes() { return {displayType_.sampleType}; }
std::optional<SMPredicate> QMSampleListDataProvider::predicateForType(const std::string&) { return std::nullopt; }
// Asks the virtual sampleTypes, so a subclass that lists other types has Delete All remove those
// same types.
std::vector<std::string> QMSampleListDataProvider::sampleTypesForDeleteAll() { return sampleTypes(); }

std::string QMSampleListDataProvider::titleForSection(long) { return samples_.empty() ? "" : displayType_.displayName; }

std::string QMSampleListDataProvider::textForObject(long, long row) {
  if (row < 0 || static_cast<std::size_t>(row) >= samples_.size()) return "";
  return QMValueTextForSample(displayType_, samples_[static_cast<std::size_t>(row)]);
}

std::optional<std::string> QMSampleListDataProvider::sourceForObject(long, long row) {
  if (row < 0 || static_cast<std::size_t>(row) >= samples_.size()) return std::nullopt;
  const auto& source = samples_[static_cast<std::size_t>(row)].source;
  return source.empty() ? std::nullopt : std::optional(source);
}

std::optional<std::string> QMSampleListDataProvider::secondaryTextForObject(long, long row) {
  if (row < 0 || static_cast<std::size_t>(row) >= samples_.size()) return std::nullopt;
  return QMFormattedStringForDate(samples_[static_cast<std::size_t>(row)].endDate);
}

// Needs the provider to be owned by a shared_ptr, because of shared_from_this. A second call
// replaces the handler without observing twice. After stopCollecting the contexts still hold their
// cursors, so collecting goes on from the last page reached.
void QMSampleListDataProvider::startCollecting(std::function<void()> update) {
  update_ = std::move(update);
  if (!observing_) {
    observing_ = true;
    for (const std::string& type : sampleTypes())
      profile_->sampleTypeUpdateController().addObserver(std::weak_ptr<QMSampleTypeObserver>(shared_from_this()), type);
  }
  requestNextPage();
}

void QMSampleListDataProvider::stopCollecting() {
  update_ = nullptr;
  // Stopping a query does not recall a result already waiting on the main queue; the new
  // generation makes that block return without touching the list.
  ++generation_;
  for (auto& [type, context] : contexts_) {
    if (context.query) profile_->healthStore()->stopQuery(context.query);
    context.query.reset();
    // Cleared because the discarded page will never reach handlePage; left set, it would block
    // every later request for this type.
    context.fetching = false;
  }
  if (observing_) {
    for (const std::string& type : sampleTypes()) profile_->sampleTypeUpdateController().removeObserver(this, type);
    observing_ = false;
  }
}

// The generation moves first, so no earlier page can land in the emptied list. Clearing the
// contexts drops the cursors, and clearing listed_ lets the same samples in again. samplesChanged
// must run before anything reads the rows, since subclasses hold groups built from the old
// samples. No update is sent here: the handler next runs when a page or a pushed change arrives.
void QMSampleListDataProvider::collectAgain() {
  ++generation_;
  for (auto& [type, context] : contexts_)
    if (context.query) profile_->healthStore()->stopQuery(context.query);
  contexts_.clear();
  samples_.clear();
  listed_.clear();
  samplesChanged();
  requestNextPage();
}

bool QMSampleListDataProvider::mayHaveMore() const {
  // Before the first request there are no contexts, and nothing is known to be complete.
  if (contexts_.empty()) return true;
  for (const auto& [type, context] : contexts_)
    if (context.requiresPaging) return true;
  return false;
}

bool QMSampleListDataProvider::isFetching() const {
  for (const auto& [type, context] : contexts_)
    if (context.fetching) return true;
  return false;
}

void QMSampleListDataProvider::requestNextPage() {
  for (const std::string& type : sampleTypes()) requestNextPage(type);
}

// One query at a time per type: a call while a page is on its way, or after the last page, does
// nothing, so scrolling may ask as often as it likes. The type's context is created by its first
// request.
void QMSampleListDataProvider::requestNextPage(const std::string& type) {
  PagingContext& context = contexts_[type];
  if (context.fetching || !context.requiresPaging) return;
  SMPredicate predicate = QMPredicateMatchingPredicates(predicateForType(type), defaultQueryPredicate).value_or(SMPredicate{});
  // The cursor is the last fetched sample's end date together with its anchor. Several samples may
  // end at the same moment, and the date alone could not tell which of them the previous page
  // already held.
  if (context.endDate) {
    predicate.afterEndDate = context.endDate;
    predicate.afterAnchor = context.anchor;
  }
  std::weak_ptr<QMSampleListDataProvider> weak = shared_from_this();
  const std::uint64_t generation = generation_;
  auto query = std::make_shared<health::SMSampleQuery>(
      type, predicate, kQMSampleListPageSize, health::SMSampleQuery::EndDescending,
      [weak, type, generation](health::SMSampleQuery&, std::vector<SMSample> results, std::optional<platform::Error> error) {
        // Both the plain and the annotated page come back through this function, from whatever
        // thread finished them. It moves to the main queue and checks the generation only there,
        // where the list is also stopped and restarted.
        auto deliver = [weak, type, generation, error](std::vector<SMSample> page) {
          Queue::main()->async([weak, type, generation, page = std::move(page), error]() mutable {
            auto self = weak.lock();
            if (!self || self->generation_ != generation) return;  // asked for before the list was collected again
            if (error)
              providerLog().error("Error fetching samples of type (%{public}@): %{public}@", type, error->description());
            // A failed page is handed on as an empty one, which ends paging for the type instead
            // of leaving it marked as fetching.
            self->handlePage(type, error ? std::vector<SMSample>{} : std::move(page));
          });
        };
        // A failed page goes on at once, with nothing to annotate.
        auto self = error ? nullptr : weak.lock();
        if (!self) return deliver({});
        // A subclass may answer later and from another thread, after further queries of its own;
        // the page counts as being fetched until deliver has run.
        self->annotatePage(std::move(results), std::move(deliver));
        // Let go of the provider on the main queue: the list may have closed meanwhile,
        // and the provider ends where it lives.
        Queue::main()->async([self = std::move(self)] {});
      });
  // Set before the query is executed, so a further request is turned away and stopCollecting
  // already has a query to stop.
  context.fetching = true;
  context.query = query;
  ++pageQueries_;
  profile_->healthStore()->executeQuery(query);
}

void QMSampleListDataProvider::handlePage(const std::string& type, std::vector<SMSample> results) {
  PagingContext& context = contexts_[type];
  context.query.reset();
  context.fetching = false;
  // A full page may have more behind it, a shorter one is the last. When the total is an exact
  // multiple of the page size, one extra empty page is fetched and settles it.
  context.requiresPaging = static_cast<std::int64_t>(results.size()) == kQMSampleListPageSize;
  if (!results.empty()) {
    // The cursor comes from the page and not from samples_, whose last element may be a pushed
    // sample. It has to be read before the results are moved away below.
    context.endDate = results.back().endDate;
    context.anchor = results.back().anchor;
  }
  insertSamples(std::move(results));
  // Called for an empty page too: no row changed, but whether more is to come may have, and the
  // screen shows that.
  callUpdateHandler();
}

// Merges samples into the sorted list and skips any whose identifier is listed already, which
// happens when a sample was pushed before its page arrived. samplesChanged runs once for the whole
// batch, and not at all if every sample was a duplicate.
void QMSampleListDataProvider::insertSamples(std::vector<SMSample> samples) {
  bool any = false;
  for (SMSample& s : samples) {
    if (!listed_.insert(s.uuid).second) continue;  // pushed already, or on a page before
    // A page goes on past the oldest listed: appended, without a search.
    if (samples_.empty() || newerFirst(samples_.back(), s)) {
      samples_.push_back(std::move(s));
    } else {
      // Finds the first listed sample that is not newer than this one, so the order holds wherever
      // a pushed sample belongs.
      auto at = std::lower_bound(samples_.begin(), samples_.end(), s, newerFirst);
      samples_.insert(at, std::move(s));
    }
    any = true;
  }
  if (any) samplesChanged();
}

// The identifiers are forgotten even when no row carried them, so such a sample can be listed if
// it arrives again. The result tells whether a row went; only then are the groups rebuilt.
bool QMSampleListDataProvider::removeSamplesWithUUIDs(const std::set<platform::Uuid>& uuids) {
  const auto before = samples_.size();
  std::erase_if(samples_, [&](const SMSample& s) { return uuids.count(s.uuid) != 0; });
  for (const auto& u : uuids) listed_.erase(u);
  if (samples_.size() == before) return false;
  samplesChanged();
  return true;
}

void QMSampleListDataProvider::callUpdateHandler() {
  // A copy: the handler may stop the collection, which lets go of the one held here.
  auto update = update_;
  if (update) update();
}

void QMSampleListDataProvider::updateControllerDidReceiveUpdateForType(const std::string& type,
                                                                       const std::vector<SMSample>& added,
                                                                       const std::vector<platform::Uuid>& deleted) {
  // Deletions go before additions, so a sample that appears in both lists of one update ends up
  // listed.
  bool changed = removeSamplesWithUUIDs(std::set<platform::Uuid>(deleted.begin(), deleted.end()));
  // The type's own predicate as well as the opener's: a list of one kind of value never
  // takes the others in by push.
  const auto predicate = QMPredicateMatchingPredicates(predicateForType(type), defaultQueryPredicate);
  std::vector<SMSample> taken;
  for (const SMSample& s : added)
    if (!predicate || QMPredicateAcceptsSample(*predicate, s)) taken.push_back(s);
  const auto before = samples_.size();
  insertSamples(std::move(taken));
  // Insertion can only lengthen the list, so comparing the sizes shows whether any pushed sample
  // was new. An update that changes nothing does not reach the screen.
  changed = changed || samples_.size() != before;
  if (changed) callUpdateHandler();
}

void QMSampleListDataProvider::deleteObjectsAt(platform::ui::NSIndexPath path, SMHealthStore& store,
                                               std::uint64_t options, Completion completion) {
  // A row beyond the list is answered with failure and no error, so the caller still gets its one
  // completion.
  if (path.row < 0 || static_cast<std::size_t>(path.row) >= samples_.size()) {
    if (completion) completion(false, std::nullopt);
    return;
  }
  // Only the store is asked here; the sample stays in samples_ until didRemoveObjectAt or a pushed
  // deletion takes it out.
  QMDeleteObjectWithHealthStore(samples_[static_cast<std::size_t>(path.row)], store, options, std::move(completion));
}

bool QMSampleListDataProvider::didRemoveObjectAt(platform::ui::NSIndexPath path) {
  if (path.row >= 0 && static_cast<std::size_t>(path.row) < samples_.size()) {
    // The identifier must be read before the sample is erased on the next line.
    listed_.erase(samples_[static_cast<std::size_t>(path.row)].uuid);
    samples_.erase(samples_.begin() + path.row);
    samplesChanged();
  }
  // The list has a single section, which stays even when its last row is gone.
  return false;
}

// ---- a statistic per day

QMSampleListStatisticsDataProvider::QMSampleListStatisticsDataProvider(platform::healthui::SMDisplayType displayType,
                                                           std::shared_ptr<QMProfileServices> profile)
    : displayType_(std::move(displayType)), profile_(std::move(profile)) {}

QMSampleListStatisticsDataProvider::~QMSampleListStatisticsDataProvider() {
  for (auto& q : queries_) profile_->healthStore()->stopQuery(q);
}

double QMSampleListStatisticsDataProvider::partialWindowStart(double now) {
  // Calendar subtraction that carries into the year: in January a month back is
  // December of the year before, never a December still to come.
  return SMCalendar::startOfDay(SMCalendar::addMonths(now, -1));
}

std::string QMSampleListStatisticsDataProvider::titleForSection(long) { return days_.empty() ? "" : displayType_.displayName; }

std::string QMSampleListStatisticsDataProvider::textForObject(long, long row) {
  if (row < 0 || static_cast<std::size_t>(row) >= days_.size()) return "";
  const auto& s = days_[static_cast<std::size_t>(row)];
  const std::string unit = displayType_.unit.empty() ? "" : " " + displayType_.unit;
  // A cumulative type shows the day's total, others the range when both ends are known, else the
  // average. A minimum of 58 and a maximum of 112 read "58-112" and the unit; equal ends still
  // read as a range, "60-60".
  if (displayType_.cumulative) return number(s.sum.value_or(0)) + unit;
  if (s.minimum && s.maximum) return number(*s.minimum) + "-" + number(*s.maximum) + unit;
  return number(s.average.value_or(0)) + unit;
}

std::optional<std::string> QMSampleListStatisticsDataProvider::secondaryTextForObject(long, long row) {
  if (row < 0 || static_cast<std::size_t>(row) >= days_.size()) return std::nullopt;
  return dayTitle(days_[static_cast<std::size_t>(row)].startDate);
}

void QMSampleListStatisticsDataProvider::startCollecting(std::function<void()> update) {
  update_ = std::move(update);
  if (!observing_) {
    observing_ = true;
    profile_->sampleTypeUpdateController().addObserver(std::weak_ptr<QMSampleTypeObserver>(shared_from_this()),
                                                       displayType_.sampleType);
  }
  // Unlike the sample list, which goes on from its cursor, each start reads all the days anew.
  collectAgain();
}

void QMSampleListStatisticsDataProvider::stopCollecting() {
  update_ = nullptr;
  ++generation_;
  for (auto& q : queries_) profile_->healthStore()->stopQuery(q);
  queries_.clear();
  if (observing_) profile_->sampleTypeUpdateController().removeObserver(this, displayType_.sampleType);
  observing_ = false;
}

// Both queries run under one generation, so the next restart or stop discards whichever is still
// unanswered. The days held so far stay in place until a result replaces them.
void QMSampleListStatisticsDataProvider::collectAgain() {
  ++generation_;
  for (auto& q : queries_) profile_->healthStore()->stopQuery(q);
  queries_.clear();
  complete_ = false;
  const double now = platform::Date::now().unixTime();
  // The range ends at the next midnight, so today's samples fall in a whole day of their own.
  const double end = SMCalendar::addDays(SMCalendar::startOfDay(now), 1);
  // The last month answers quickly; everything follows.
  query(partialWindowStart(now), end, false);
  query(SMCalendar::startOfDay(0), end, true);
}

void QMSampleListStatisticsDataProvider::query(double start, double end, bool complete) {
  // Only what the row shows is asked for: the sum, or the minimum and maximum.
  const std::int64_t options =
      displayType_.cumulative ? health::kSMStatisticsSum : (health::kSMStatisticsMin | health::kSMStatisticsMax);
  // The one-day intervals are anchored at a midnight in the calendar's time zone, so each
  // statistic covers a local day.
  auto q = std::make_shared<health::SMStatisticsCollectionQuery>(
      displayType_.sampleType, defaultQueryPredicate.value_or(SMPredicate{}), options, SMCalendar::startOfDay(end),
      health::SMIntervalComponents{health::SMCalendarUnit::Day, 1}, SMCalendar::timeZoneName(), start, end);
  std::weak_ptr<QMSampleListStatisticsDataProvider> weak = shared_from_this();
  const std::uint64_t generation = generation_;
  q->setInitialResultsHandler([weak, generation, complete](health::SMStatisticsCollectionQuery&,
                                                           std::vector<health::SMStatistics> results,
                                                           std::optional<platform::Error> error) {
    // Published on the main queue only: the table reads the days there.
    Queue::main()->async([weak, generation, complete, results = std::move(results), error]() mutable {
      auto self = weak.lock();
      // Results from before a stop or a restart are dropped here, so they cannot overwrite newer
      // days.
      if (!self || self->generation_ != generation) return;
      if (error) {
        providerLog().error("Error fetching daily statistics: %{public}@", error->description());
        // The list shows what it has and stops waiting, rather than spinning for ever.
        self->complete_ = true;
      } else if (complete || !self->complete_) {
        // Reversed because the rows run from the newest day back. Days without samples are then
        // dropped, so a gap in the data makes no row reading 0. The short result is taken only
        // while the list is incomplete, since arriving late it would cut the full list down to a
        // month; the full result is always taken, even after the short query failed.
        std::reverse(results.begin(), results.end());
        std::erase_if(results, [](const health::SMStatistics& s) { return s.count == 0; });
        self->days_ = std::move(results);
        if (complete) self->complete_ = true;
      }
      auto update = self->update_;  // the handler may stop the collection
      if (update) update();
    });
  });
  queries_.push_back(q);
  profile_->healthStore()->executeQuery(q);
}

void QMSampleListStatisticsDataProvider::deleteObjectsAt(platform::ui::NSIndexPath path, SMHealthStore& store,
                                                         std::uint64_t, Completion completion) {
  if (path.row < 0 || static_cast<std::size_t>(path.row) >= days_.size()) {
    if (completion) completion(false, std::nullopt);
    return;
  }
  // The base class deletes by the day's date range; a subclass whose samples need other handling
  // overrides deleteDay and keeps this range check.
  deleteDay(days_[static_cast<std::size_t>(path.row)], store, std::move(completion));
}

void QMSampleListStatisticsDataProvider::deleteDay(const health::SMStatistics& day, SMHealthStore& store,
                                                   Completion completion) {
  // Deletes what lies in the day and also matches the opener's predicate, so a list opened for
  // part of the data removes only that part. Success means that the store reported no error,
  // whatever number it deleted.
  SMPredicate predicate = SMPredicate::between(day.startDate, day.endDate);
  if (defaultQueryPredicate) predicate = defaultQueryPredicate->matching(predicate);
  store.deleteSamplesOfTypes({displayType_.sampleType}, predicate,
                             [completion](std::int64_t, std::optional<platform::Error> error) {
                               if (completion) completion(!error, error);
                             });
}

std::shared_ptr<platform::ui::UIViewController> QMSampleListStatisticsDataProvider::detailViewControllerForObject(
    long, long row) {
  if (row < 0 || static_cast<std::size_t>(row) >= days_.size()) return nullptr;
  const auto& day = days_[static_cast<std::size_t>(row)];
  SMPredicate predicate = SMPredicate::between(day.startDate, day.endDate);
  if (defaultQueryPredicate) predicate = predicate.matching(*defaultQueryPredicate);
  // Asks for the flat list explicitly. With the type's own setting, a hierarchical type would open
  // another list of days inside the day.
  auto provider = QMListDataProviderForDisplayType(displayType_, profile_, false);
  // Set before the screen is created, as the provider reads it when it builds its first query.
  provider->defaultQueryPredicate = predicate;
  return std::make_shared<QMDataListViewController>(displayType_, profile_, std::move(provider));
}

namespace {

// Called through a comma expression in the constructors' initializers, so a wrong type throws
// before the base class is built and no half-made provider is left.
void requireQuantity(const platform::healthui::SMDisplayType& type) {
  if (type.objectKind != platform::healthui::SMObjectKind::Quantity)
    throw std::invalid_argument("Attempt to create a quantity list provider with a non-quantity data group");
}

}  // namespace

QMQuantityListStatisticsDataProvider::QMQuantityListStatisticsDataProvider(platform::healthui::SMDisplayType displayType,
                                                                           std::shared_ptr<QMProfileServices> profile)
    : QMSampleListStatisticsDataProvider((requireQuantity(displayType), displayType), std::move(profile)) {}

// The day is removed by the platform's own heart rate variability routine instead of a plain
// delete by type; the opener's predicate goes along to keep its limits.
void QMHeartRateVariabilityListStatisticsDataProvider::deleteDay(const health::SMStatistics& day, SMHealthStore& store,
                                                                 Completion completion) {
  platform::healthui::SMHeartRateVariabilityUtilities::deleteHRVSamplesFromStartDate(
      day.startDate, day.endDate, defaultQueryPredicate, store, std::move(completion));
}

QMQuantityListDataProvider::QMQuantityListDataProvider(platform::healthui::SMDisplayType displayType,
                                                       std::shared_ptr<QMProfileServices> profile)
    : QMSampleListDataProvider((requireQuantity(displayType), displayType), std::move(profile)) {}

// The options are not used: how a heart rate variability sample is deleted is left to the
// platform's routine.
void QMHeartRateVariabilityDataProvider::deleteObjectsAt(platform::ui::NSIndexPath path, SMHealthStore& store,
                                                         std::uint64_t, Completion completion) {
  if (path.row < 0 || static_cast<std::size_t>(path.row) >= samples_.size()) {
    if (completion) completion(false, std::nullopt);
    return;
  }
  platform::healthui::SMHeartRateVariabilityUtilities::deleteHRVSample(samples_[static_cast<std::size_t>(path.row)],
                                                                      store, std::move(completion));
}

std::string QMCategoryListDataProvider::textForObject(long, long row) {
  if (row < 0 || static_cast<std::size_t>(row) >= samples_.size()) return "";
  const SMSample& s = samples_[static_cast<std::size_t>(row)];
  // The label is looked up first, so a category counted in seconds shows its label alone. The
  // shared text, which would add the length, serves only values without a label.
  auto label = displayType_.enumeratedValueLabels.find(s.categoryValue);
  return label == displayType_.enumeratedValueLabels.end() ? QMValueTextForSample(displayType_, s) : label->second;
}

std::string QMMindfulSessionListDataProvider::textForObject(long, long row) {
  if (row < 0 || static_cast<std::size_t>(row) >= samples_.size()) return "";
  const SMSample& s = samples_[static_cast<std::size_t>(row)];
  // Only the length is shown, without any label for the category value.
  return duration(s.endDate - s.startDate);
}

bool QMSampleListStatisticsDataProvider::didRemoveObjectAt(platform::ui::NSIndexPath path) {
  // Drops the day from the rows only; the samples behind it are the store's, removed by deleteDay.
  if (path.row >= 0 && static_cast<std::size_t>(path.row) < days_.size()) days_.erase(days_.begin() + path.row);
  return false;
}

// ---- sleep by night

void QMSleepListDataProvider::samplesChanged() {
  // Rebuilt from nothing after every change, because the nights hold indexes into samples_ and one
  // insertion or removal shifts those that follow.
  nights_.clear();
  for (std::size_t i = 0; i < samples_.size(); ++i) {
    // A night belongs to the day it ends on: sleep from 23:10 to 06:40 is listed under the
    // morning's date. As samples_ is sorted by end date, one day's samples lie together, and
    // comparing with the last night is enough.
    const double day = SMCalendar::startOfDay(samples_[i].endDate);
    if (nights_.empty() || nights_.back().day != day) nights_.push_back({day, {}});
    nights_.back().rows.push_back(i);
  }
}

// Turns a section and a row into a sample through the night's indexes. The pointer leads into
// samples_, so it must not be used after the list has changed.
const SMSample* QMSleepListDataProvider::sampleAt(long section, long row) const {
  if (section < 0 || static_cast<std::size_t>(section) >= nights_.size()) return nullptr;
  const auto& rows = nights_[static_cast<std::size_t>(section)].rows;
  if (row < 0 || static_cast<std::size_t>(row) >= rows.size()) return nullptr;
  return &samples_[rows[static_cast<std::size_t>(row)]];
}

std::string QMSleepListDataProvider::titleForSection(long section) {
  if (section < 0 || static_cast<std::size_t>(section) >= nights_.size()) return "";
  return "Night to " + dayTitle(nights_[static_cast<std::size_t>(section)].day);
}

long QMSleepListDataProvider::numberOfObjects(long section) {
  if (section < 0 || static_cast<std::size_t>(section) >= nights_.size()) return 0;
  return static_cast<long>(nights_[static_cast<std::size_t>(section)].rows.size());
}

std::shared_ptr<platform::ui::UIViewController> QMSleepListDataProvider::detailViewControllerForObject(long section, long row) {
  const SMSample* s = sampleAt(section, row);
  if (!s) return nullptr;
  return std::make_shared<platform::healthui::SMDataMetadataViewController>(
      *s, std::weak_ptr<platform::healthui::SMDataMetadataViewControllerDelegate>(shared_from_this()));
}

std::string QMSleepListDataProvider::metadataValueTextForSample(const SMSample& sample) {
  return QMValueTextForSample(displayType_, sample);
}

std::string QMSleepListDataProvider::textForObject(long section, long row) {
  const SMSample* s = sampleAt(section, row);
  return s ? QMValueTextForSample(displayType_, *s) : "";
}

std::optional<std::string> QMSleepListDataProvider::secondaryTextForObject(long section, long row) {
  const SMSample* s = sampleAt(section, row);
  if (!s) return std::nullopt;
  // The end drops its date by cutting the first 11 characters, so a row reads as the start's date,
  // then "23:10 to 06:40".
  return QMFormattedStringForDate(s->startDate) + " to " + QMFormattedStringForDate(s->endDate).substr(11);
}

void QMSleepListDataProvider::deleteObjectsAt(platform::ui::NSIndexPath path, SMHealthStore& store, std::uint64_t options,
                                              Completion completion) {
  const SMSample* s = sampleAt(path.section, path.row);
  if (!s) {
    if (completion) completion(false, std::nullopt);
    return;
  }
  QMDeleteObjectWithHealthStore(*s, store, options, std::move(completion));
}

bool QMSleepListDataProvider::didRemoveObjectAt(platform::ui::NSIndexPath path) {
  const SMSample* s = sampleAt(path.section, path.row);
  if (!s) return false;
  // Counted before the removal, which rebuilds the nights and leaves both the section number and s
  // stale. True tells the table to drop the whole section instead of a row.
  const bool last = numberOfObjects(path.section) == 1;
  removeSamplesWithUUIDs({s->uuid});
  return last;
}

void QMSleepListDataProvider::didDeleteAllData() {
  QMSampleListDataProvider::didDeleteAllData();
  // The nights index into samples_, so they may not outlive the samples.
  nights_.clear();
}

// ---- blood pressure readings

namespace {
// Where a page's reading keeps its members' values until it is shown (never stored).
const char* const kMemberValueKeys[] = {"QMListSystolicValue", "QMListDiastolicValue"};
}  // namespace

const std::vector<std::string>& QMBloodPressureListDataProvider::systolicAndDiastolicTypes() {
  static const std::vector<std::string> types = {"BloodPressureSystolic", "BloodPressureDiastolic"};
  return types;
}

// A whole reading gives "120/80 mmHg". With one half missing the no-data text takes its place and
// the unit is left out, so the row never passes for a complete measurement.
std::string QMBloodPressureListDataProvider::textForReading(const SMSample& correlation) {
  std::string text;
  bool whole = true;
  for (std::size_t i = 0; i < 2; ++i) {
    auto found = correlation.metadata.find(kMemberValueKeys[i]);
    if (i > 0) text += "/";
    if (found == correlation.metadata.end()) {
      text += kSMLocalizedNoDataString;
      whole = false;
    } else {
      text += found->second;
    }
  }
  return whole ? text + " mmHg" : text;
}

std::string QMBloodPressureListDataProvider::textForObject(long, long row) {
  if (row < 0 || static_cast<std::size_t>(row) >= samples_.size()) return "";
  return textForReading(samples_[static_cast<std::size_t>(row)]);
}

void QMBloodPressureListDataProvider::updateControllerDidReceiveUpdateForType(const std::string& type,
                                                                              const std::vector<SMSample>& added,
                                                                              const std::vector<platform::Uuid>& deleted) {
  // The added samples are held back from the base class, which would list them at once without
  // their two values; the deletions go through as usual.
  QMSampleListDataProvider::updateControllerDidReceiveUpdateForType(type, {}, deleted);
  // A pushed reading comes without its members' values: read from the first page again.
  if (!added.empty()) collectAgain();
}

// Fetches the two values of every reading on the page with one query per half, not one per
// reading, and passes the page on once both have answered. These queries are not kept in a paging
// context, so stopCollecting does not stop them; the generation check behind done discards their
// page instead.
void QMBloodPressureListDataProvider::annotatePage(std::vector<SMSample> page,
                                                   std::function<void(std::vector<SMSample>)> done) {
  std::vector<platform::Uuid> members;
  for (const SMSample& reading : page) members.insert(members.end(), reading.objects.begin(), reading.objects.end());
  // Without members there is nothing to look up, and a query with an empty identifier list would
  // not be limited to any sample.
  if (members.empty()) return done(std::move(page));
  // Shared by the two handlers, which may run on different threads: the mutex guards every field,
  // and the last handler to let go frees it.
  struct Join {
    std::mutex mutex;
    std::vector<SMSample> page;
    std::map<platform::Uuid, std::pair<std::size_t, double>> values;  // member: half, value
    std::size_t remaining = 2;
    std::function<void(std::vector<SMSample>)> done;
  };
  auto join = std::make_shared<Join>();
  join->page = std::move(page);
  join->done = std::move(done);
  const auto& types = systolicAndDiastolicTypes();
  for (std::size_t half = 0; half < types.size(); ++half) {
    SMPredicate only;
    only.uuids = members;
    auto query = std::make_shared<health::SMSampleQuery>(
        types[half], only, 0, health::SMSampleQuery::StartAscending,
        [join, half](health::SMSampleQuery&, std::vector<SMSample> found, std::optional<platform::Error> error) {
          std::function<void(std::vector<SMSample>)> finish;
          std::vector<SMSample> annotated;
          {
            std::lock_guard<std::mutex> lock(join->mutex);
            // A half that cannot be read shows as no data; the reading itself stays listed.
            if (error) providerLog().error("The blood pressure values could not be read: %{public}@", error->description());
            else
              for (const SMSample& m : found) join->values[m.uuid] = {half, m.value};
            // Counted down after an error too, so one failed half cannot hold the page back.
            if (--join->remaining == 0) {
              for (SMSample& reading : join->page)
                for (const platform::Uuid& member : reading.objects) {
                  // A member found by neither query leaves its key unset, which textForReading
                  // shows as no data.
                  auto v = join->values.find(member);
                  if (v != join->values.end()) reading.metadata[kMemberValueKeys[v->second.first]] = number(v->second.second);
                }
              // Moved out under the lock and called after it is released, so that done never runs
              // while the mutex is held.
              finish = std::move(join->done);
              annotated = std::move(join->page);
            }
          }
          if (finish) finish(std::move(annotated));
        });
    profile_->healthStore()->executeQuery(query);
  }
}

// ---- workouts

std::string QMWorkoutListDataProvider::textForObject(long, long row) {
  if (row < 0 || static_cast<std::size_t>(row) >= samples_.size()) return "";
  const SMSample& w = samples_[static_cast<std::size_t>(row)];
  // The stored value is used only when it can be a length in seconds: 1800 with unit "s" or none
  // reads "30 min". A value in another unit, or one that is zero or not finite, gives way to the
  // time between start and end.
  const bool hasDuration = std::isfinite(w.value) && w.value > 0 && (w.unit.empty() || w.unit == "s");
  return duration(hasDuration ? w.value : w.endDate - w.startDate);
}

// ---- sexual activity and insulin delivery

std::string QMSexualActivityListDataProvider::textForSample(const SMSample& sample) {
  auto used = sample.metadata.find("SexualActivityProtectionUsed");
  // Absence is shown as no data and not as "Protection Not Used", which would state something
  // nobody recorded.
  if (used == sample.metadata.end()) return kSMLocalizedNoDataString;
  if (used->second == "1" || used->second == "true") return "Protection Used";
  if (used->second == "0" || used->second == "false") return "Protection Not Used";
  return kSMLocalizedNoDataString;  // a value that says neither
}

std::string QMSexualActivityListDataProvider::textForObject(long, long row) {
  if (row < 0 || static_cast<std::size_t>(row) >= samples_.size()) return "";
  return textForSample(samples_[static_cast<std::size_t>(row)]);
}

std::string QMInsulinDeliveryListDataProvider::textForSample(const platform::healthui::SMDisplayType& type,
                                                             const SMSample& sample) {
  // The amount is written as for any quantity and the reason follows it: 2 with unit "IU" and
  // reason "1" reads "2 IU Basal". An unknown reason adds nothing.
  std::string text = QMValueTextForSample(type, sample);
  auto reason = sample.metadata.find("InsulinDeliveryReason");
  if (reason == sample.metadata.end()) return text;
  if (reason->second == "1") return text + " Basal";
  if (reason->second == "2") return text + " Bolus";
  return text;
}

std::string QMInsulinDeliveryListDataProvider::textForObject(long, long row) {
  if (row < 0 || static_cast<std::size_t>(row) >= samples_.size()) return "";
  return textForSample(displayType_, samples_[static_cast<std::size_t>(row)]);
}

// ---- workout routes

std::string QMWorkoutRouteListDataProvider::textForObject(long, long row) {
  if (row < 0 || static_cast<std::size_t>(row) >= samples_.size()) return "";
  return QMFormattedStringForDate(samples_[static_cast<std::size_t>(row)].endDate);
}

std::shared_ptr<platform::ui::UIViewController> QMSampleListDataProvider::detailViewControllerForObject(long, long row) {
  if (row < 0 || static_cast<std::size_t>(row) >= samples_.size()) return nullptr;
  // The sample as the store keeps it: the values a page kept on it for its row (a
  // reading's halves) are the list's, not metadata.
  SMSample shown = samples_[static_cast<std::size_t>(row)];
  // Erased on the copy only; the listed sample keeps these values for its row's text.
  std::erase_if(shown.metadata, [](const auto& entry) { return entry.first.starts_with(kQMListOwnKeyPrefix); });
  return std::make_shared<platform::healthui::SMDataMetadataViewController>(
      std::move(shown), std::weak_ptr<platform::healthui::SMDataMetadataViewControllerDelegate>(shared_from_this()));
}

std::shared_ptr<platform::ui::UIViewController> QMSampleListDataProvider::viewControllerForSampleType(
    const std::string& sampleType, const SMPredicate& subSamplePredicate, const std::string& title) {
  auto type = platform::healthui::SMDisplayTypeController::shared().displayTypeForSampleType(sampleType);
  // An unknown sample type opens nothing.
  if (!type) return nullptr;
  // A member type lists as a plain quantity of its own, whatever correlation it is part of.
  if (type->sampleType != sampleType) {
    type->sampleType = sampleType;
    type->displayName = title;
    type->objectKind = platform::healthui::SMObjectKind::Quantity;
    type->memberSampleTypes.clear();
  }
  // Made directly and not through the factory, which goes by the type's identifier first. That is
  // left unchanged above, so a member such as the systolic value could otherwise get the provider
  // of its whole correlation.
  auto provider = std::make_shared<QMSampleListDataProvider>(*type, profile_);
  provider->defaultQueryPredicate = QMPredicateMatchingPredicates(provider->defaultQueryPredicate, subSamplePredicate);
  auto list = std::make_shared<QMDataListViewController>(*type, profile_, std::move(provider));
  list->loadViewIfNeeded();
  // Set after the view has loaded, so a title given during loading cannot replace it.
  list->setTitle(title);
  return list;
}

std::shared_ptr<platform::ui::UIViewController> QMSampleListDataProvider::accessViewControllerForSample(
    const SMSample& sample) {
  return profile_->accessViewControllerForSample(sample);
}

// Looks the sample up by identifier because the one handed in may be the detail screen's copy,
// stripped of the values its row text needs. textForObject is virtual, so the text is the
// subclass's own. Once the row is gone, the general text for the sample has to do.
std::string QMSampleListDataProvider::metadataValueTextForSample(const SMSample& sample) {
  // The value as its row shows it (a reading's two halves, a document's title), while listed.
  for (std::size_t i = 0; i < samples_.size(); ++i)
    if (samples_[i].uuid == sample.uuid) return textForObject(0, static_cast<long>(i));
  return QMValueTextForSample(displayType_, sample);
}

std::shared_ptr<platform::ui::UIViewController> QMWorkoutRouteListDataProvider::detailViewControllerForObject(long,
                                                                                                         long row) {
  if (row < 0 || static_cast<std::size_t>(row) >= samples_.size()) return nullptr;
  return std::make_shared<platform::healthui::SMWorkoutRouteTableViewController>(
      samples_[static_cast<std::size_t>(row)], profile_->healthStore(), std::weak_ptr<platform::healthui::SMWorkoutRouteTableViewControllerDelegate>());
}

// ---- stand hours by day

std::optional<SMPredicate> QMOrvekStandHourStatisticsListDataProvider::predicateForType(const std::string&) {
  // Applied to fetched pages and pushed samples alike, so idle hours never enter samples_ and the
  // grouping below need not test for them.
  SMPredicate stood;
  stood.categoryValue = kStoodValue;
  return stood;
}

void QMOrvekStandHourStatisticsListDataProvider::samplesChanged() {
  // Grouped by the day an hour starts on: one from 23:00 to midnight counts for the day it began,
  // although it ends on the next. samples_ is ordered by end, so a map collects the days.
  std::map<double, Day> byDay;
  for (const SMSample& s : samples_) {
    const double start = SMCalendar::startOfDay(s.startDate);
    Day& day = byDay[start];
    day.start = start;
    // Calendar addition and not 86400 seconds, as a day on which the clocks change is 23 or 25
    // hours long.
    day.end = SMCalendar::addDays(start, 1);
    // An hour stored as 3600 seconds adds 1; a sample that ends before it starts adds nothing.
    day.hours += std::max(0.0, s.endDate - s.startDate) / 3600.0;
    day.samples.push_back(s.uuid);
  }
  days_.clear();
  // The map runs from the oldest day up, so it is read backwards to put the newest day first.
  for (auto it = byDay.rbegin(); it != byDay.rend(); ++it) days_.push_back(std::move(it->second));
}

std::string QMOrvekStandHourStatisticsListDataProvider::textForObject(long, long row) {
  if (row < 0 || static_cast<std::size_t>(row) >= days_.size()) return "";
  return number(days_[static_cast<std::size_t>(row)].hours) + " hr";
}

std::optional<std::string> QMOrvekStandHourStatisticsListDataProvider::secondaryTextForObject(long, long row) {
  if (row < 0 || static_cast<std::size_t>(row) >= days_.size()) return std::nullopt;
  return dayTitle(days_[static_cast<std::size_t>(row)].start);
}

void QMOrvekStandHourStatisticsListDataProvider::deleteObjectsAt(platform::ui::NSIndexPath path, SMHealthStore& store,
                                                                 std::uint64_t, Completion completion) {
  if (path.row < 0 || static_cast<std::size_t>(path.row) >= days_.size()) {
    if (completion) completion(false, std::nullopt);
    return;
  }
  const Day& day = days_[static_cast<std::size_t>(path.row)];
  // The row's own samples: a date range alone would also take the idle hours and the
  // stood hour of the day before that ends at this day's midnight.
  SMPredicate predicate = SMPredicate::between(day.start, day.end);
  predicate.categoryValue = kStoodValue;
  // Each row keeps its samples' identifiers for this purpose, so the store removes exactly what
  // the row counted.
  predicate.uuids = day.samples;
  if (defaultQueryPredicate) predicate = defaultQueryPredicate->matching(predicate);
  store.deleteSamplesOfTypes({displayType_.sampleType}, predicate,
                             [completion](std::int64_t, std::optional<platform::Error> error) {
                               if (completion) completion(!error, error);
                             });
}

bool QMOrvekStandHourStatisticsListDataProvider::didRemoveObjectAt(platform::ui::NSIndexPath path) {
  if (path.row < 0 || static_cast<std::size_t>(path.row) >= days_.size()) return false;
  // A copy, because the removal rebuilds days_ through samplesChanged and a reference into it
  // would dangle.
  const Day day = days_[static_cast<std::size_t>(path.row)];
  removeSamplesWithUUIDs(std::set<platform::Uuid>(day.samples.begin(), day.samples.end()));
  return false;
}

void QMOrvekStandHourStatisticsListDataProvider::didDeleteAllData() {
  QMSampleListDataProvider::didDeleteAllData();
  days_.clear();
}

std::shared_ptr<platform::ui::UIViewController> QMOrvekStandHourStatisticsListDataProvider::detailViewControllerForObject(
    long, long row) {
  if (row < 0 || static_cast<std::size_t>(row) >= days_.size()) return nullptr;
  const Day& day = days_[static_cast<std::size_t>(row)];
  // Every sample that overlaps the day. The store takes a sample that ends at a range's
  // start as in it; the hour of the day before that ends at this day's midnight is not
  // the day's (its row does not count it), so the range starts just after midnight.
  SMPredicate predicate = SMPredicate::between(std::nextafter(day.start, day.end), day.end);
  if (defaultQueryPredicate) predicate = predicate.matching(*defaultQueryPredicate);
  // A plain sample provider has no predicate for its type, so the day's idle hours are listed too,
  // which the stood-only provider would leave out.
  auto provider = std::make_shared<QMSampleListDataProvider>(displayType_, profile_);
  provider->defaultQueryPredicate = predicate;
  return std::make_shared<QMDataListViewController>(displayType_, profile_, std::move(provider));
}

std::shared_ptr<QMDataListDataProvider> QMListDataProviderForDisplayType(const platform::healthui::SMDisplayType& type,
                                                                         std::shared_ptr<QMProfileServices> profile) {
  // Without an explicit choice the display type decides between a list of days and a flat list.
  return QMListDataProviderForDisplayType(type, std::move(profile), type.showAllDataHierarchically);
}

// Identifiers with a provider of their own are tried first, and the object kind decides for the
// rest; the order matters, as a special type would also match its general kind. The profile is
// moved only in a statement that returns, so it is still whole when a case falls through.
std::shared_ptr<QMDataListDataProvider> QMListDataProviderForDisplayType(const platform::healthui::SMDisplayType& type,
                                                                         std::shared_ptr<QMProfileServices> profile,
                                                                         bool isHierarchical) {
  switch (type.identifier) {
    case 13: return std::make_shared<QMBloodPressureListDataProvider>(type, std::move(profile));
    case 58: return std::make_shared<QMSleepListDataProvider>(type, std::move(profile));
    case 72: return std::make_shared<QMWorkoutListDataProvider>(type, std::move(profile));
    case 79: return std::make_shared<QMSexualActivityListDataProvider>(type, std::move(profile));
    case kQMClinicalDocumentDisplayType: return std::make_shared<QMDocumentListDataProvider>(type, std::move(profile));
    case 90: return std::make_shared<QMMindfulSessionListDataProvider>(type, std::move(profile));
    case 96: return std::make_shared<QMInsulinDeliveryListDataProvider>(type, std::move(profile));
    case 100:
      if (isHierarchical) return std::make_shared<QMHeartRateVariabilityListStatisticsDataProvider>(type, std::move(profile));
      return std::make_shared<QMHeartRateVariabilityDataProvider>(type, std::move(profile));
    case kQMStationaryDiscordanceDisplayType:
      return std::make_shared<QMStationaryDiscordanceListDataProvider>(type, std::move(profile));
    case 75:
      if (isHierarchical) return std::make_shared<QMOrvekStandHourStatisticsListDataProvider>(type, std::move(profile));
      // Asked for flat, this type is treated like any other of its object kind below.
      break;
    default: break;
  }
  using K = platform::healthui::SMObjectKind;
  // Categories have no list of days here, so the hierarchical choice makes no difference to them.
  if (type.objectKind == K::Category) return std::make_shared<QMCategoryListDataProvider>(type, std::move(profile));
  if (type.objectKind == K::Quantity) {
    if (isHierarchical) return std::make_shared<QMQuantityListStatisticsDataProvider>(type, std::move(profile));
    return std::make_shared<QMQuantityListDataProvider>(type, std::move(profile));
  }
  // Whatever is neither a category nor a quantity gets the plain paged list, so the result is
  // never null.
  return std::make_shared<QMSampleListDataProvider>(type, std::move(profile));
}

}  // namespace viduva
