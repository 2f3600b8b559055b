/*
 * Builds the two sections of the achievements screen, challenges and achievements, from the
 * definitions known to the loader and the achievements in the health store. A reload fetches the
 * earned ones, build merges them with one unearned placeholder per definition into counted
 * entries, and the result is split, sorted and published on the main queue. Changes in the store,
 * the loader, the day or the display state do not reload by themselves: they reach the owner
 * through a handler, and it asks for the reload. mutex_ guards the unviewed identifiers and the
 * perfect-month range. Instances come from create, since the callbacks need a weak pointer to a
 * shared object.
 */
#include "apps/Fitness/achievements/AchievementsDataSource.h"

#include <algorithm>
#include <map>

#include "apps/Fitness/core/FitnessDateCache.h"
#include "platform/base/UserDefaults.h"
#include "platform/dispatch/Queue.h"
#include "platform/fitnessui/FIUIBadgeView.h"
#include "platform/health/SMHealthTypes.h"
#include "platform/log/Log.h"
#include "platform/notify/Notify.h"
#include "platform/ui/Notifications.h"

namespace fitness {

namespace ui = platform::ui;
namespace fiui = platform::fitnessui;
using platform::health::SMAchievementDefinition;

namespace {

platform::log::Logger& achievementsLog() { return platform::log::Logger::get("com.orvek.healthd", "achievements"); }

// Each achievement of this definition stands for one calendar month, so its placeholder value, its
// badge check and its sample dates have branches of their own below.
constexpr const char* kPerfectMonth = "SMAchievementTypeDailyGoalCompleteMonth";

// These are ranked by their value before their date, so the top of an entry is the best result and
// not the latest one.
bool isRecordType(const std::string& id) {
  static const std::set<std::string> records{"SMAchievementTypeDailyGoalLongestStreak", "SMAchievementTypeBestSessionCalories",
                                             "SMAchievementTypeBestDailyCalories", "SMAchievementTypeBestDailyBriskMinutes"};
  return records.count(id) > 0;
}

// Whether a sorts before b within an entry of this definition.
bool entryLess(const std::string& id, const SMAchievement& a, const SMAchievement& b) {
  // A missing date becomes a time far in the past, so an undated achievement sorts before a dated
  // one when the date decides. For a record, 300 earned yesterday still sorts after 250 earned
  // today.
  const double ad = a.completedDate.value_or(-1e18), bd = b.completedDate.value_or(-1e18);
  if (isRecordType(id)) {
    const double av = a.value.value_or(0), bv = b.value.value_or(0);
    if (av != bv) return av < bv;
  }
  return ad < bd;
}

}  // namespace

// ---- entries

CountedAchievement::CountedAchievement(SMAchievementPtr a) : definition_(a->definitionIdentifier), activityType_(a->workoutActivityType) {
  // definition_ is already set at this point, as it must be: the insertion picks its ordering by
  // that identifier.
  addAchievement(std::move(a));
}

// Keeps sorted_ in ascending order with the top at the back. upper_bound places an equal
// achievement after those already there, so of two equals the one added later becomes the top.
// Undated ones are stored but not counted as earned.
void CountedAchievement::addAchievement(SMAchievementPtr a) {
  if (a->completedDate) ++earned_;
  const std::string& id = definition_;
  auto at = std::upper_bound(sorted_.begin(), sorted_.end(), a, [&](const SMAchievementPtr& x, const SMAchievementPtr& y) {
    return entryLess(id, *x, *y);
  });
  sorted_.insert(at, std::move(a));
}

// Swaps the last element in place without sorting again, so the caller must pass one that still
// belongs at the end. sorted_ is never empty here because the constructor inserts the first
// achievement. The count follows the dates: an undated placeholder replaced by a dated achievement
// goes from 0 to 1, and a dated one replaced by its updated copy keeps its count.
void CountedAchievement::replaceTopAchievementWithAchievement(SMAchievementPtr a) {
  const bool had = sorted_.back()->completedDate.has_value();
  if (!had && a->completedDate) ++earned_;
  if (had && !a->completedDate && earned_ > 0) --earned_;
  sorted_.back() = std::move(a);
}

// ---- the data source

AchievementsViewControllerDataSource::AchievementsViewControllerDataSource(std::shared_ptr<SMExtendedHealthStore> store,
                                                                           Options options)
    : store_(std::move(store)),
      loader_(options.loader ? options.loader : SMAchievementDefinitionLoader::sharedLoader()),
      timeZone_(options.timeZone),
      displayState_(options.displayState) {
  // The preference is read through a function at each reload, so a changed display state takes
  // effect without a new data source.
  if (!displayState_)
    displayState_ = [] {
      return platform::UserDefaults::shared().getAppIntegerValue(fiui::kFIUIAchievementsDisplayStatePrefKey, "com.orvek.Fitness");
    };
}

// start needs shared_from_this, which works only once a shared_ptr owns the object, so it cannot
// be called from the constructor.
std::shared_ptr<AchievementsViewControllerDataSource> AchievementsViewControllerDataSource::create(
    std::shared_ptr<SMExtendedHealthStore> store, Options options) {
  std::shared_ptr<AchievementsViewControllerDataSource> ds(new AchievementsViewControllerDataSource(std::move(store), options));
  ds->start();
  return ds;
}

// Only these two kinds of registration are removed. The handlers given to the store and the loader
// hold weak pointers and do nothing once the object is gone.
AchievementsViewControllerDataSource::~AchievementsViewControllerDataSource() {
  for (auto t : tokens_) ui::NSNotificationCenter::defaultCenter().removeObserver(t);
  if (displayToken_ != platform::notify::kInvalidToken) platform::notify::cancel(displayToken_);
}

void AchievementsViewControllerDataSource::start() {
  std::weak_ptr<AchievementsViewControllerDataSource> weak = shared_from_this();
  // Wraps a member function into a handler that may be called on any thread: it hops to the main
  // queue and locks the weak pointer there, so a queued call does not keep the data source alive.
  auto onMain = [weak](void (AchievementsViewControllerDataSource::*what)()) {
    return [weak, what] {
      platform::dispatch::Queue::main()->async([weak, what] {
        if (auto self = weak.lock()) (self.get()->*what)();
      });
    };
  };
  store_->setUnviewedAchievementDefinitionsChangedHandler(onMain(&AchievementsViewControllerDataSource::reloadUnviewedAchievementDefinitions));
  store_->setAchievementsAddedOrRemovedHandler(onMain(&AchievementsViewControllerDataSource::reloadRequest));
  loader_->addChangeHandler(onMain(&AchievementsViewControllerDataSource::achievementDefinitionsChanged));
  tokens_.push_back(ui::NSNotificationCenter::defaultCenter().addObserverForName(
      ui::UIApplicationSignificantTimeChangeNotification, nullptr, [weak](const ui::NSNotification&) {
        if (auto self = weak.lock()) self->dayChanged();
      }));
  auto registration = platform::notify::registerDispatch(fiui::kFIUIAchievementsDisplayStateChangedNotification,
                                                         platform::dispatch::Queue::main(), [weak](platform::notify::Token) {
                                                           if (auto self = weak.lock()) self->achievementsDisplayStateChanged();
                                                         });
  // A failed registration leaves the token invalid, and the destructor then has nothing to cancel.
  if (registration.ok()) displayToken_ = registration.token;
  reloadUnviewedAchievementDefinitions();
}

// Loads nothing itself; the owner decides whether and when to call reloadAchievements.
void AchievementsViewControllerDataSource::reloadRequest() {
  if (achievementsChangedHandler) achievementsChangedHandler(*this);
}

void AchievementsViewControllerDataSource::dayChanged() {
  // Before the first load there is nothing on screen that a new day could make stale.
  if (achievements_) reloadRequest();
}

// Drops the cached range so that the next read computes it again. A range given through the setter
// is dropped as well.
void AchievementsViewControllerDataSource::timeZoneChanged() {
  std::lock_guard lock(mutex_);
  range_.reset();
}

// Fetches the unviewed identifiers and keeps those whose definition is loaded, so the unread count
// leaves out what cannot be shown: five identifiers with two not loaded give a count of 3. Set and
// count are stored before the reload request, because build reads the set to mark placeholders as
// viewed or not.
void AchievementsViewControllerDataSource::reloadUnviewedAchievementDefinitions() {
  std::weak_ptr<AchievementsViewControllerDataSource> weak = shared_from_this();
  auto loader = loader_;
  store_->fetchUnviewedAchievementDefinitionIdentifiers([weak, loader](std::vector<std::string> ids) {
    std::set<std::string> loaded;
    for (auto& id : ids)
      if (loader->isDefinitionWithIdentifierLoaded(id)) loaded.insert(id);
    platform::dispatch::Queue::main()->async([weak, loaded = std::move(loaded)] {
      auto self = weak.lock();
      if (!self) return;
      {
        std::lock_guard lock(self->mutex_);
        self->unviewed_ = loaded;
      }
      self->setUnreadCountNotifying(static_cast<std::int64_t>(loaded.size()));
      self->reloadRequest();
    });
  });
}

// The handler runs only when the number really changes, so repeated fetches with the same result
// stay silent.
void AchievementsViewControllerDataSource::setUnreadCountNotifying(std::int64_t count) {
  if (count == unreadCount_) return;
  unreadCount_ = count;
  if (unreadCountChangedHandler) unreadCountChangedHandler(*this);
}

std::set<std::string> AchievementsViewControllerDataSource::unviewedDefinitionIdentifiers() const {
  std::lock_guard lock(mutex_);
  return unviewed_;
}

// Computed on first use and cached, because the same civil dates fall on different instants in
// different time zones. It takes mutex_ itself, as do the methods that go through it.
std::pair<double, double> AchievementsViewControllerDataSource::perfectMonthBadgeAvailabilityRange() const {
  std::lock_guard lock(mutex_);
  if (!range_)
    range_ = std::pair{platform::health::SMStartOfCacheIndex(FitnessDateCache::indexOfCivil(2015, 5, 1), timeZone_),
                       platform::health::SMStartOfCacheIndex(FitnessDateCache::indexOfCivil(2018, 12, 31), timeZone_)};
  return *range_;
}

void AchievementsViewControllerDataSource::setPerfectMonthBadgeAvailabilityRange(std::pair<double, double> range) {
  std::lock_guard lock(mutex_);
  range_ = range;
}

// Both ends belong to the range.
bool AchievementsViewControllerDataSource::inPerfectMonthRange(double t) const {
  const auto [start, end] = perfectMonthBadgeAvailabilityRange();
  return t >= start && t <= end;
}

// Gives the value an unearned achievement is built with. For the perfect month it is a time, now,
// which typeKeyForAchievement later turns into a month; outside the range there is none. The
// milestone ending in 365 gets 365, and an identifier not in the table gets no value, which each
// caller handles in its own way.
std::optional<double> AchievementsViewControllerDataSource::valueForUnearnedDefinitionIdentifier(const std::string& id,
                                                                                                bool nowInRange, double now) {
  static const std::map<std::string, double> values{
      {"SMAchievementTypeDailyGoalComplete", 1},
      {"SMAchievementTypeDailyGoalCompleteWeek_SMDailyGoalTypeMove", 1},
      {"SMAchievementTypeDailyGoalCompleteWeek_SMDailyGoalTypeExercise", 2},
      {"SMAchievementTypeDailyGoalCompleteWeek_SMDailyGoalTypeStand", 3},
      {"SMAchievementTypeDailyGoalCompleteWeek_SMDailyGoalTypeAll", 4},
      {"SMAchievementTypeDailyGoalLifetimeMilestone_100", 100},
      {"SMAchievementTypeDailyGoalLifetimeMilestone_365", 365},
      {"SMAchievementTypeDailyGoalLifetimeMilestone_500", 500},
      {"SMAchievementTypeDailyGoalLifetimeMilestone_1000", 1000},
  };
  if (id == kPerfectMonth) return nowInRange ? std::optional<double>(now) : std::nullopt;
  auto it = values.find(id);
  return it == values.end() ? std::nullopt : std::optional<double>(it->second);
}

// Achievements with the same key share one entry and are counted together. A per-month achievement
// completed on 14 March 2017 gets its identifier followed by "-3-2017", so a second one from that
// month joins it while one from April opens another entry. A per-workout achievement of type 0
// keeps the bare identifier, which is the form its placeholder has.
std::string AchievementsViewControllerDataSource::typeKeyForAchievement(const SMAchievement& a) const {
  const std::string& id = a.definitionIdentifier;
  // A separator keeps "X1" of type 3 apart from "X" of type 13.
  if (a.workoutActivityType != 0 && SMAchievementDefinitionLoader::perWorkoutTypeDefinitionIdentifiers().count(id))
    return id + "#" + std::to_string(a.workoutActivityType);
  if (SMAchievementDefinitionLoader::perMonthDefinitionIdentifiers().count(id)) {
    // An undated achievement carries its month in its value, as the perfect-month placeholder
    // does. With neither date nor value, time 0 decides the month.
    const double t = a.completedDate ? *a.completedDate : a.value.value_or(0);
    int y = 0, m = 0, d = 0;
    FitnessDateCache::civilOfIndex(platform::health::SMCacheIndexForDate(t, timeZone_), y, m, d);
    return id + "-" + std::to_string(m) + "-" + std::to_string(y);
  }
  return id;
}

// The perfect month has a badge only for months in the availability range, so its date is tested
// before the image is looked up.
bool AchievementsViewControllerDataSource::hasBadgeAssetsForAchievementThumbnail(const SMAchievement& a) const {
  if (a.definitionIdentifier == kPerfectMonth) {
    double date = 0;
    if (a.completedDate) {
      date = *a.completedDate;
    } else {
      int y = 0, m = 0, d = 0;
      FitnessDateCache::civilOfIndex(platform::health::SMCacheIndexForDate(platform::Date::now().unixTime(), timeZone_), y, m, d);
      // Without a completion date the current month is meant, represented by its first day.
      date = platform::health::SMStartOfCacheIndex(FitnessDateCache::indexOfCivil(y, m, 1), timeZone_);
    }
    if (!inPerfectMonthRange(date)) return false;
  }
  return fiui::FIUIHasImageForSizeClass(a, 0);
}

bool AchievementsViewControllerDataSource::hasBadgeAssetsForAchievement(const SMAchievement& a) const {
  return hasBadgeAssetsForAchievementThumbnail(a) && loader_->isDefinitionWithIdentifierLoaded(a.definitionIdentifier);
}

// Makes up a dated achievement for each definition, which display state 2 shows in place of the
// earned ones. The perfect month gets one per month of the range: the default range gives 8 for
// 2015 and 12 for each of the next three years, 44 in all.
std::vector<SMAchievementPtr> AchievementsViewControllerDataSource::allPossibleAchievements() const {
  const double now = platform::Date::now().unixTime();
  std::vector<SMAchievementPtr> out;
  const auto [start, end] = perfectMonthBadgeAvailabilityRange();
  for (const auto& d : loader_->allAchievementDefinitions()) {
    const double value = valueForUnearnedDefinitionIdentifier(d.identifier, inPerfectMonthRange(now), now).value_or(1);
    std::vector<double> dates;
    if (d.identifier == kPerfectMonth) {
      if (start <= end) {
        int y = 0, m = 0, day = 0;
        FitnessDateCache::civilOfIndex(platform::health::SMCacheIndexForDate(start, timeZone_), y, m, day);
        // The guard ends the loop after 1200 months, a hundred years, should a range set from
        // outside reach very far.
        for (int guard = 0; guard < 1200; ++guard) {
          const double at = platform::health::SMStartOfCacheIndex(FitnessDateCache::indexOfCivil(y, m, 20), timeZone_);
          // A month counts as long as its first day is not after the end. The achievement itself
          // is dated the 20th, well inside the month in any time zone.
          if (platform::health::SMStartOfCacheIndex(FitnessDateCache::indexOfCivil(y, m, 1), timeZone_) > end) break;
          dates.push_back(at);
          if (++m > 12) m = 1, ++y;
        }
      }
    } else {
      dates.push_back(now);
    }
    for (double at : dates)
      if (auto a = SMAchievement::make(d.identifier, at, value, d.isWorkoutAchievement ? 13 : 0)) out.push_back(a);
  }
  return out;
}

// Merges in three steps: a placeholder for each definition, then the earned achievements over
// them, then removal of the unearned entries the store wants hidden. done receives the entries in
// key order, which the caller's stable sort keeps for ties.
void AchievementsViewControllerDataSource::build(std::vector<SMAchievementPtr> earned,
                                                 std::function<void(std::vector<CountedAchievementPtr>)> done) const {
  const auto definitions = loader_->allAchievementDefinitions();
  const auto unviewed = unviewedDefinitionIdentifiers();
  const double now = platform::Date::now().unixTime();
  const bool nowInRange = inPerfectMonthRange(now);
  const auto& perType = SMAchievementDefinitionLoader::perWorkoutTypeDefinitionIdentifiers();
  // Shared because finish is copied into a callback that may run after build has returned.
  auto keys = std::make_shared<std::map<std::string, CountedAchievementPtr>>();
  auto placeholderKeys = std::make_shared<std::map<std::string, std::string>>();
  for (const auto& d : definitions) {
    auto a = SMAchievement::make(d.identifier, std::nullopt, valueForUnearnedDefinitionIdentifier(d.identifier, nowInRange, now), 0);
    if (!a) continue;
    a->viewed = !unviewed.count(d.identifier);
    const std::string k = typeKeyForAchievement(*a);
    (*keys)[k] = std::make_shared<CountedAchievement>(a);
    // Remembered because an earned per-workout achievement gets a key with its type, so it never
    // meets the placeholder under the bare identifier.
    if (perType.count(d.identifier)) (*placeholderKeys)[d.identifier] = k;
  }
  for (const auto& a : earned) {
    if (SMAchievementDefinitionLoader::suppressedDefinitionIdentifiers().count(a->definitionIdentifier) ||
        !hasBadgeAssetsForAchievementThumbnail(*a))
      continue;
    const std::string k = typeKeyForAchievement(*a);
    // The first earned achievement replaces the placeholder and the next ones are added to it.
    // Three earned under one key thus give a count of 3, with no undated leftover in the entry.
    auto it = keys->find(k);
    if (it == keys->end()) {
      (*keys)[k] = std::make_shared<CountedAchievement>(a);
    } else if (it->second->numberOfTimesEarned() > 0) {
      it->second->addAchievement(a);
    } else {
      it->second->replaceTopAchievementWithAchievement(a);
    }
    // Once one workout type is earned, the general placeholder goes: "X#13" removes "X". An earned
    // achievement of type 0 sits under the placeholder's own key, and the comparison keeps it from
    // being erased here.
    if (perType.count(a->definitionIdentifier))
      if (auto p = placeholderKeys->find(a->definitionIdentifier); p != placeholderKeys->end() && p->second != k) keys->erase(p->second);
  }
  std::vector<std::string> withPredicate;
  for (const auto& d : definitions)
    if (d.hiddenWhileUnearned) withPredicate.push_back(d.identifier);
  auto finish = [keys, placeholderKeys, done](const std::vector<std::string>& hidden) {
    for (const auto& h : hidden) {
      auto p = placeholderKeys->find(h);
      // For a per-workout definition the remembered placeholder key is used; for others the
      // identifier itself is the key. Erasing a key that is no longer there does nothing.
      keys->erase(p != placeholderKeys->end() ? p->second : h);
    }
    std::vector<CountedAchievementPtr> out;
    for (auto& [k, e] : *keys) out.push_back(e);
    done(std::move(out));
  };
  // Nothing to ask the store, yet finish is still queued, so the caller does not get done called
  // from inside build.
  if (withPredicate.empty()) {
    platform::dispatch::Queue::global(platform::dispatch::QoS::Default)->async([finish] { finish({}); });
    return;
  }
  store_->fetchHiddenUnearnedAchievementDefinitionIdentifiersAmongIdentifiers(
      withPredicate, [finish](std::optional<std::vector<std::string>> hidden, std::optional<platform::Error> error) {
        if (error)
          achievementsLog().error("Error fetching visible unearned achievement definition identifiers: %@", error->description());
        // A failed query hides nothing, so the screen shows too many entries sooner than none.
        finish(hidden.value_or(std::vector<std::string>{}));
      });
}

// Fetches, merges, splits, sorts and publishes. completion and failure run on the main queue, and
// neither runs if the data source is gone by then. completion gets the list as the store returned
// it, even when the display state shows something else.
void AchievementsViewControllerDataSource::reloadAchievements(Preload preload,
                                                              std::function<void(const std::vector<SMAchievementPtr>&)> completion,
                                                              std::function<void()> failure) {
  std::weak_ptr<AchievementsViewControllerDataSource> weak = shared_from_this();
  // Read once at the start, so a change during the fetch does not affect this reload.
  const std::int64_t state = displayState_();
  store_->fetchAchievements([weak, state, preload, completion, failure](std::optional<std::vector<SMAchievementPtr>> fetched,
                                                                        std::optional<platform::Error> error) {
    if (error) achievementsLog().error("Error fetching achievements: %@", error->description());
    auto self = weak.lock();
    if (!self) return;
    if (!fetched) {
      // The sections stay; the owner hears of it so that it can stop waiting and ask again.
      if (failure) platform::dispatch::Queue::main()->async([failure] { failure(); });
      return;
    }
    std::vector<SMAchievementPtr> earned;
    // State 0 shows what was earned and state 2 the made-up full set; with any other value earned
    // stays empty and only placeholders appear.
    if (state == 0) earned = *fetched;
    else if (state == 2) earned = self->allPossibleAchievements();
    auto loader = self->loader_;
    self->build(std::move(earned), [weak, loader, fetched, preload, completion](std::vector<CountedAchievementPtr> entries) {
      std::vector<CountedAchievementPtr> challenges, achievements;
      // Only definitions that are loaded and not remotely defined count as achievements. An entry
      // whose definition is not loaded therefore lands among the challenges.
      for (auto& e : entries)
        (loader->isDefinitionWithIdentifierLoaded(e->definitionIdentifier()) &&
                 !loader->isDefinitionWithIdentifierRemotelyDefined(e->definitionIdentifier())
             ? achievements
             : challenges)
            .push_back(e);
      std::map<std::string, std::int64_t> order;
      for (const auto& d : loader->allAchievementDefinitions()) order[d.identifier] = d.displayOrder;
      // Display order decides first, with 0 for an entry without a definition, and the model's
      // comparison of the two top achievements settles equal orders.
      auto less = [&](const CountedAchievementPtr& a, const CountedAchievementPtr& b) {
        const auto ao = order.count(a->definitionIdentifier()) ? order[a->definitionIdentifier()] : 0;
        const auto bo = order.count(b->definitionIdentifier()) ? order[b->definitionIdentifier()] : 0;
        if (ao != bo) return ao < bo;
        return fiui::FIUIAchievementsModel::compareAchievement(*a->topAchievement(), *b->topAchievement()) < 0;
      };
      std::stable_sort(challenges.begin(), challenges.end(), less);
      std::stable_sort(achievements.begin(), achievements.end(), less);
      // Runs before the hop to the main queue, so preloading can begin before the sections appear.
      // Challenges are not preloaded.
      if (preload)
        for (const auto& e : achievements) preload(e->topAchievement(), static_cast<std::int64_t>(e->numberOfTimesEarned()));
      platform::dispatch::Queue::main()->async(
          [weak, fetched, completion, challenges = std::move(challenges), achievements = std::move(achievements)] {
            auto self = weak.lock();
            if (!self) return;
            // Both lists change together in one main-queue block, so code on that queue never sees
            // one new and one old section.
            self->challenges_ = challenges;
            self->achievements_ = achievements;
            self->loaded_ = true;
            if (completion) completion(*fetched);
          });
    });
  });
}

// The bounds check behind the index-path getters: another section, a row out of range or a list
// not yet loaded gives null. The pointer leads into the published list and must not be kept across
// a reload, which replaces that list.
const CountedAchievementPtr* AchievementsViewControllerDataSource::entryAt(NSIndexPath path) const {
  const auto* list = path.section == 0 ? &challenges_ : path.section == 1 ? &achievements_ : nullptr;
  if (!list || !*list || path.row < 0 || path.row >= static_cast<long>((*list)->size())) return nullptr;
  return &(**list)[static_cast<std::size_t>(path.row)];
}

long AchievementsViewControllerDataSource::numberOfAchievementsInSection(long section) const {
  const auto* list = section == 0 ? &challenges_ : section == 1 ? &achievements_ : nullptr;
  return list && *list ? static_cast<long>((*list)->size()) : 0;
}

SMAchievementPtr AchievementsViewControllerDataSource::achievementAtIndexPath(NSIndexPath path) const {
  auto e = entryAt(path);
  return e ? (*e)->topAchievement() : nullptr;
}

// 0 means either an unearned placeholder or a path with no entry.
std::uint64_t AchievementsViewControllerDataSource::numberOfTimesAchievementAtIndexPathWasEarned(NSIndexPath path) const {
  auto e = entryAt(path);
  return e ? (*e)->numberOfTimesEarned() : 0;
}

// Looks at every achievement inside the entries, not just the top ones, so an older completion is
// found too. The number returned with it is that of its whole entry. Undated placeholders are
// skipped.
std::pair<SMAchievementPtr, std::uint64_t> AchievementsViewControllerDataSource::earnedAchievementWithUUID(const platform::Uuid& uuid) const {
  for (const auto* list : {&challenges_, &achievements_}) {
    if (!*list) continue;
    for (const auto& counted : **list)
      for (const auto& a : counted->sortedAchievements())
        if (a && a->completedDate && a->uuid == uuid) return {a, counted->numberOfTimesEarned()};
  }
  return {nullptr, 0};
}

// Compares pointers and only with the top achievements, so an equal copy, or an object that has
// since been replaced, is not found.
std::optional<NSIndexPath> AchievementsViewControllerDataSource::indexPathOfAchievement(const SMAchievementPtr& a) const {
  for (long s = 0; s < 2; ++s) {
    const auto& list = s == 0 ? challenges_ : achievements_;
    if (!list) continue;
    for (std::size_t i = 0; i < list->size(); ++i)
      if ((*list)[i]->topAchievement() == a) return NSIndexPath::indexPathForItem(static_cast<long>(i), s);
  }
  return std::nullopt;
}

// Takes one of two routes. An earned achievement is marked in the store, which returns an updated
// copy to put in the entry; an unearned one has no record of its own, so its definition identifier
// is marked instead. Both finish on the main queue, and completion is called after a failure too,
// then without an index path.
void AchievementsViewControllerDataSource::markAchievementAsViewed(
    const SMAchievementPtr& achievement, std::function<void(SMAchievementPtr, std::optional<NSIndexPath>)> completion) {
  std::weak_ptr<AchievementsViewControllerDataSource> weak = shared_from_this();
  const std::string id = achievement->definitionIdentifier;
  if (achievement->completedDate) {
    store_->markAchievementAsViewed(achievement, [weak, id, completion](SMAchievementPtr updated, std::optional<platform::Error> error) {
      if (error)
        achievementsLog().error("Error marking achievement with identifier %{public}@ as viewed: %{public}@", id, error->description());
      platform::dispatch::Queue::main()->async([weak, updated, completion] {
        auto self = weak.lock();
        if (!self) return;
        std::optional<NSIndexPath> found;
        if (updated)
          for (long s = 0; s < 2 && !found; ++s) {
            const auto& list = s == 0 ? self->challenges_ : self->achievements_;
            if (!list) continue;
            // Matched by uuid and not by pointer, because the store hands back a new object. The
            // lists may also have been reloaded meanwhile, and then the path is the current one.
            for (std::size_t i = 0; i < list->size(); ++i)
              if ((*list)[i]->topAchievement()->uuid == updated->uuid) {
                (*list)[i]->replaceTopAchievementWithAchievement(updated);
                found = NSIndexPath::indexPathForItem(static_cast<long>(i), s);
                break;
              }
          }
        if (completion) completion(updated, found);
      });
    });
    return;
  }
  store_->markAchievementDefinitionIdentifierAlertViewed(id, [weak, id, completion](bool ok, std::optional<platform::Error> error) {
    if (error)
      achievementsLog().error("Error marking unearned achievement with identifier %{public}@ as viewed: %{public}@", id,
                              error->description());
    platform::dispatch::Queue::main()->async([weak, ok, id, completion] {
      auto self = weak.lock();
      if (!self) return;
      SMAchievementPtr top;
      std::optional<NSIndexPath> found;
      if (ok) {
        {
          std::lock_guard lock(self->mutex_);
          // Taken out of the set so that the next build creates the placeholder as viewed; setting
          // the flag below changes only the object now on screen.
          self->unviewed_.erase(id);
        }
        for (long s = 0; s < 2 && !found; ++s) {
          const auto& list = s == 0 ? self->challenges_ : self->achievements_;
          if (!list) continue;
          for (std::size_t i = 0; i < list->size(); ++i)
            if ((*list)[i]->definitionIdentifier() == id) {
              top = (*list)[i]->topAchievement();
              top->viewed = true;
              found = NSIndexPath::indexPathForItem(static_cast<long>(i), s);
              break;
            }
        }
        // Lowers the count at once without another fetch, and stops at 0.
        if (self->unreadCount_ > 0) self->setUnreadCountNotifying(self->unreadCount_ - 1);
      }
      if (completion) completion(top, found);
    });
  });
}

// Answers 0 and 0 when the store has no progress for the identifier, so the caller must expect a
// goal of 0 before dividing. The completion runs wherever the store calls back, with no hop to the
// main queue.
void AchievementsViewControllerDataSource::getProgressGoalValuesForAchievement(const SMAchievementPtr& achievement,
                                                                               std::function<void(double, double)> completion) {
  if (!completion) return;
  store_->progressAchievementWithIdentifier(achievement->definitionIdentifier, [completion](SMAchievementPtr a) {
    completion(a ? a->progressValue() : 0, a ? a->goalValue() : 0);
  });
}

}  // namespace fitness
