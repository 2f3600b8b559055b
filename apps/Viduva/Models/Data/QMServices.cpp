/*
 * Connects the app to the health store: each service sends a request, then updates its own state
 * and tells its observers when the answer reaches the main queue. The delegate table has a mutex;
 * the badge counts, observer lists, ranges and favourites have none, so calls that touch them
 * belong on the main queue. Callbacks into the long-lived controllers hold a weak reference or a
 * lifetime token, and an answer that arrives after its controller is gone is dropped. The
 * favourites are built on the user defaults, and the body mass index on the most-recent-sample
 * query.
 */
#include "apps/Viduva/Models/Data/QMServices.h"

#include <algorithm>

#include "platform/base/PropertyList.h"
#include "platform/dispatch/Queue.h"
#include "platform/health/SMHealthService.h"
#include "platform/health/SMUnit.h"
#include "platform/healthui/SMBehavior.h"
#include "platform/healthui/SMDateCache.h"
#include "platform/log/Log.h"
#include "platform/metrics/Metrics.h"
#include "platform/ui/Application.h"

namespace viduva {

using platform::Error;
using platform::Value;
using platform::dispatch::Queue;
namespace health = platform::health;

namespace {

platform::log::Logger& servicesLog() { return platform::log::Logger::get("com.orvek.Viduva", "services"); }

}  // namespace

// The encoding serves only as a test and its bytes are discarded; the store receives the value
// itself. Both outcomes answer through the main queue, so a caller there never has its completion
// run before this call returns.
void QMUserDefaults::setValue(const Value& value, const std::string& key,
                              std::function<void(std::optional<Error>)> completion) {
  // Checked in every build: an assertion compiled out would let any value through.
  if (!platform::plist::encode(value, platform::plist::Format::Binary).ok()) {
    servicesLog().error("A value for %{public}@ is not a property list; nothing stored", key);
    Error error = Error::withDescription("com.orvek.Viduva", 1, "The value for " + key + " is not a property list");
    Queue::main()->async([completion, error] { if (completion) completion(error); });
    return;
  }
  // The value goes in under its own key, and valueForKey takes that one layer off again; a change
  // to the shape on one side needs the same change on the other.
  store_->setDefaultValue(key, Value(platform::Dictionary{{key, value}}), [completion](std::optional<Error> e) {
    Queue::main()->async([completion, e] { if (completion) completion(e); });
  });
}

void QMUserDefaults::valueForKey(const std::string& key, std::function<void(Value, std::optional<Error>)> handler) {
  store_->getDefaultValue(key, [key, handler](Value v, std::optional<Error> e) {
    Value inner = v[key];
    Queue::main()->async([handler, inner, e] { if (handler) handler(inner, e); });
  });
}

// The count in memory and the icon change at once, without waiting for the store. If the store
// refuses, the refusal is logged and the new count stays in memory. counts_ has no lock and
// refresh writes it on the main queue, so call this there too.
void QMNotificationManager::setBadgeCount(std::int64_t count, std::int64_t domain) {
  counts_[domain] = count;
  apply();
  store_->setBadgeCount(count, domain, [domain](bool ok, std::optional<Error> e) {
    if (!ok) servicesLog().error("The badge of domain %{public}lld was not stored: %{public}@", static_cast<long long>(domain), e ? e->description() : std::string());
  });
}

// Asks the store for domain 0 alone; counts of other domains stay as setBadgeCount left them. If
// the manager is gone when the answer comes, done is not called either.
void QMNotificationManager::refresh(std::function<void(std::int64_t)> done) {
  store_->badgeCount(kEmergencySOSDomain, [weak = weak_from_this(), done](std::int64_t count, std::optional<Error> e) {
    Queue::main()->async([weak, done, count, e] {
      auto self = weak.lock();
      if (!self) return;
      // After a failed read the count already held stands, and done receives that one, or 0 if the
      // domain never had a count.
      if (!e) self->counts_[kEmergencySOSDomain] = count;
      self->apply();
      if (done) done(self->counts_[kEmergencySOSDomain]);
    });
  });
}

void QMNotificationManager::setDelegate(std::weak_ptr<QMNotificationDomainDelegate> delegate, std::int64_t domain) {
  std::lock_guard lock(delegatesMutex_);
  delegates_[domain] = std::move(delegate);
}

// Gives back a strong pointer, so the delegate stays alive while it answers even if its owner lets
// go meanwhile. A missing or non-integer domain, an unregistered one and an expired delegate all
// come out as null, which sends the caller to the default answer.
std::shared_ptr<QMNotificationDomainDelegate> QMNotificationManager::delegateFor(
    const platform::ui::UNNotification& notification) const {
  const Value domain = notification.userInfo.get(kQMNotificationsDomainKey);
  if (!domain.isInteger()) return nullptr;
  // Held for the lookup only and released before the delegate is called, so a delegate may call
  // setDelegate from inside its answer without deadlock.
  std::lock_guard lock(delegatesMutex_);
  auto found = delegates_.find(domain.int64Value());
  return found == delegates_.end() ? nullptr : found->second.lock();
}

// The request is built from copies before the hop, so the caller may change or drop its arguments
// once this returns. The serial queue orders the handing over to the centre; the completions come
// as the centre answers.
void QMNotificationManager::postNotificationWithIdentifier(
    const std::string& identifier, const platform::ui::UNNotificationContent& content,
    const std::optional<platform::ui::UNTimeIntervalNotificationTrigger>& trigger,
    std::function<void(bool, std::optional<platform::Error>)> completion) {
  platform::ui::UNNotificationRequest request{identifier, content, trigger};
  resourceQueue_->async([request = std::move(request), completion = std::move(completion)] {
    platform::ui::UNUserNotificationCenter::current().addNotificationRequest(
        request, [completion](std::optional<platform::Error> error) {
          Queue::main()->async([completion, error] {
            if (completion) completion(!error, error);
          });
        });
  });
}

void QMNotificationManager::willPresentNotification(const platform::ui::UNNotification& notification,
                                                    std::function<void(unsigned)> completion) {
  // Whoever answers, the centre hears it on the main queue.
  auto onMain = [completion = std::move(completion)](unsigned options) {
    Queue::main()->async([completion, options] {
      if (completion) completion(options);
    });
  };
  // A delegate that returns true has taken over onMain and must call it; returning here keeps the
  // default below from answering a second time.
  if (auto delegate = delegateFor(notification); delegate && delegate->willPresentNotification(notification, onMain)) return;
  onMain(platform::ui::UNNotificationPresentationOptionBadge | platform::ui::UNNotificationPresentationOptionSound);
}

void QMNotificationManager::didReceiveNotificationResponse(const platform::ui::UNNotification& notification,
                                                           const std::string& actionIdentifier,
                                                           std::function<void()> completion) {
  auto onMain = [completion = std::move(completion)] {
    Queue::main()->async([completion] {
      if (completion) completion();
    });
  };
  // Same routing as in willPresentNotification: only a delegate that returns true prevents the
  // acknowledgement below.
  if (auto delegate = delegateFor(notification);
      delegate && delegate->didReceiveNotificationResponse(notification, actionIdentifier, onMain))
    return;
  onMain();
}

// Looks up with find, so asking about an unknown domain gives 0 without adding an entry.
std::int64_t QMNotificationManager::badgeCount(std::int64_t domain) const {
  auto found = counts_.find(domain);
  return found == counts_.end() ? 0 : found->second;
}

// Adds up the domains afresh each time: with 2 in domain 0 and 3 in another the icon shows 5, and
// setting domain 0 to zero leaves 3. onChange runs on every call, even when the sum is the same,
// and on the caller's thread.
void QMNotificationManager::apply() {
  long total = 0;
  for (const auto& [domain, count] : counts_) total += static_cast<long>(count);
  platform::ui::UIApplication::sharedApplication().applicationIconBadgeNumber = total;
  if (onChange) onChange();
}

// The first observer of a type starts its query and later ones share it. Entries are not compared,
// so an observer added twice is told twice; removeObserver takes out both.
void QMSampleTypeUpdateController::addObserver(const std::weak_ptr<QMSampleTypeObserver>& observer,
                                               const std::string& type) {
  observers_[type].push_back(observer);
  if (!queries_.count(type)) startQuery(type);
}

// Also clears out observers that have expired. One that goes away without calling this is skipped
// when changes are told, but the type's query keeps running until a later removal empties the
// list.
void QMSampleTypeUpdateController::removeObserver(const QMSampleTypeObserver* observer, const std::string& type) {
  auto& list = observers_[type];
  list.erase(std::remove_if(list.begin(), list.end(),
                            [&](const std::weak_ptr<QMSampleTypeObserver>& w) {
                              auto o = w.lock();
                              return !o || o.get() == observer;
                            }),
             list.end());
  // The last observer leaving ends the query and forgets readiness, so a later addObserver starts
  // from a new anchor. For a type never observed the query pointer is null and nothing is stopped.
  if (list.empty()) {
    if (auto q = queries_[type]) store_->stopQuery(q);
    queries_.erase(type);
    ready_.erase(type);
  }
}

// The observers stay registered, but isReady is false again until the new query has answered.
void QMSampleTypeUpdateController::restartQuery(const std::string& type) { startQuery(type); }

// Needs the controller to be owned by a shared_ptr: otherwise weak_from_this is empty and every
// answer is dropped. The first answer and the later updates both pass through tell, which sets
// them apart by its initial flag.
void QMSampleTypeUpdateController::startQuery(const std::string& type) {
  // A query replaced here would otherwise keep running and tell the observers twice.
  if (auto old = queries_[type]) store_->stopQuery(old);
  ready_.erase(type);
  std::weak_ptr<QMSampleTypeUpdateController> weak = weak_from_this();
  auto tell = [weak, type](std::vector<health::SMSample> added, std::vector<platform::Uuid> deleted, std::optional<Error> e,
                           bool initial) {
    Queue::main()->async([weak, type, added, deleted, e, initial] {
      auto self = weak.lock();
      if (!self) return;
      // A first answer without an error only marks the type ready: the loop below then tells
      // nobody, since neither of its branches applies. An error is told whether it came first or
      // later, and a failed first answer leaves the type not ready.
      if (initial && !e) self->ready_.insert(type);
      if (!e && !initial && added.empty() && deleted.empty()) return;  // nothing changed for them
      // Works on a copy because an observer may add or remove observers from its callback, which
      // would invalidate an iteration over the list itself.
      auto copy = self->observers_[type];
      for (const auto& w : copy) {
        auto o = w.lock();
        if (!o) continue;
        if (e) o->sampleTypeUpdateControllerDidFail(type, *e);
        else if (!initial) o->updateControllerDidReceiveUpdateForType(type, added, deleted);
      }
    });
  };
  // Only changes after now are updates: the first answer sets the anchor.
  auto query = std::make_shared<health::SMAnchoredObjectQuery>(
      type, health::SMPredicate{}, health::SMAnchoredObjectQuery::kAnchorNow, 0,
      [tell](health::SMAnchoredObjectQuery&, std::vector<health::SMSample>, std::vector<platform::Uuid>, std::int64_t,
             std::optional<Error> e) { tell({}, {}, e, true); });
  // Set before executeQuery, so no update can arrive without a handler to take it.
  query->setUpdateHandler([tell](health::SMAnchoredObjectQuery&, std::vector<health::SMSample> a,
                                 std::vector<platform::Uuid> d, std::int64_t, std::optional<Error> e) {
    tell(std::move(a), std::move(d), e, false);
  });
  queries_[type] = query;
  store_->executeQuery(query);
}

// Makes two independent requests, the long-running range query and the one-off notice, whose
// answers may come in either order. Like startQuery, it needs a controller owned by a shared_ptr.
void QMSampleTypeDateRangeController::start() {
  if (query_) store_->stopQuery(query_);  // the replaced query would keep answering
  std::weak_ptr<QMSampleTypeDateRangeController> weak = weak_from_this();
  query_ = std::make_shared<health::SMDateRangeQuery>(
      [weak](health::SMDateRangeQuery&, std::map<std::string, health::SMDateRange> ranges, std::optional<Error> e) {
        Queue::main()->async([weak, ranges, e] {
          auto self = weak.lock();
          if (!self) return;
          // Each answer overwrites the last error, so a success clears it. A failure keeps the
          // earlier ranges and loaded_, yet observers are still told, and must look at lastError
          // to tell the two apart.
          self->error_ = e;
          if (!e) {
            self->ranges_ = ranges;
            self->loaded_ = true;
          }
          self->notifyObservers();
        });
      });
  store_->executeQuery(query_);
  store_->client().call(health::SMHealthServiceInterface::kTakeDatabaseNotice,
                        [weak](platform::Result<std::optional<health::SMDatabaseNotice>> notice) {
    // A failed call and an answer without a notice both end here; ok() is tested first because the
    // result is read only on success. Once set, setAside_ stays set for the life of the
    // controller.
    if (!notice.ok() || !*notice) return;
    Queue::main()->async([weak] {
      auto self = weak.lock();
      if (!self) return;
      self->setAside_ = true;
      self->notifyObservers();
    });
  });
}

void QMSampleTypeDateRangeController::notifyObservers() {
  auto copy = observers_;
  for (const auto& w : copy)
    if (auto o = w.lock()) o->dateRangeControllerDidUpdate();
}

std::shared_ptr<health::SMSampleQuery> QMQueryForMostRecentSampleOfType(const std::string& type,
                                                                      const std::optional<health::SMPredicate>& predicate,
                                                                      QMMostRecentSampleCompletion completion) {
  using platform::healthui::SMCalendar;
  using platform::healthui::SMCalendarDateTransform;
  // Worked out once, when the query is made: a query built before the day turns and run after it
  // still uses the earlier day's end.
  const double endOfToday = SMCalendar::endOfRollingDayWithStart(
      SMCalendar::startOfRollingDayForDate(platform::Date::now().unixTime(), SMCalendarDateTransform::None));
  return QMQueryForMostRecentSampleOfType(type, predicate, std::move(completion), endOfToday);
}

std::shared_ptr<health::SMSampleQuery> QMQueryForMostRecentSampleOfType(const std::string& type,
                                                                      const std::optional<health::SMPredicate>& predicate,
                                                                      QMMostRecentSampleCompletion completion,
                                                                      double endOfToday) {
  // Only samples ending before the end of today: a reading dated tomorrow is not "latest".
  health::SMPredicate p = predicate.value_or(health::SMPredicate{});
  // Keeps the tighter of the two bounds. With the end of today at 1000, a caller's 500 stands
  // together with its anchor, while 2000, or no bound, becomes 1000. The anchor is cleared then
  // because it went with the date just replaced.
  if (!p.afterEndDate || *p.afterEndDate > endOfToday) {
    p.afterEndDate = endOfToday;
    p.afterAnchor.reset();
  }
  // End date newest first, then the higher anchor: of two ending together the later stored.
  return std::make_shared<health::SMSampleQuery>(
      type, p, 1, health::SMSampleQuery::EndDescending,
      [completion](health::SMSampleQuery&, std::vector<health::SMSample> samples, std::optional<Error> e) {
        if (!completion) return;
        std::optional<health::SMSample> latest;
        // On an error latest stays empty whatever samples came, so a caller has to check the error
        // before reading an empty result as no sample.
        if (!e && !samples.empty()) latest = samples.back();
        completion(std::move(latest), e);
      });
}

void QMMostRecentSampleOfType(SMHealthStore& store, const std::string& type,
                              const std::optional<health::SMPredicate>& predicate, QMMostRecentSampleCompletion completion) {
  store.executeQuery(QMQueryForMostRecentSampleOfType(type, predicate, std::move(completion)));
}

void QMAverageQuantityForType(SMHealthStore& store, const std::string& type, const std::string& unit,
                              const std::optional<health::SMPredicate>& predicate,
                              std::function<void(std::optional<double>, std::optional<Error>)> completion) {
  store.executeQuery(std::make_shared<health::SMStatisticsQuery>(
      type, predicate.value_or(health::SMPredicate{}), health::kSMStatisticsAverage, unit,
      [completion](health::SMStatisticsQuery&, std::optional<health::SMStatistics> s, std::optional<Error> e) {
        if (!completion) return;
        // Without an average the answer is empty rather than 0, so a caller can tell no data from
        // a true zero; an error, if there is one, is passed on in both cases.
        if (s && s->average) return completion(*s->average, e);
        completion(std::nullopt, e);
      }));
}

void QMCalculateBMI(SMHealthStore& store, std::function<void(std::optional<double>)> completion) {
  // Both answers meet on the main queue, so the shared figures need no lock.
  struct Join {
    int answers = 0;
    double heightMetres = 0, weightKilograms = 0;
  };
  // Shared by both callbacks, because this function returns before either query has answered.
  auto join = std::make_shared<Join>();
  auto combine = [join, completion] {
    // The first answer brings the count to 1 and stops here; the second, whichever query it comes
    // from, does the sum.
    if (++join->answers != 2) return;
    if (!completion) return;
    // Zero stands for a missing or unreadable figure, so this test also prevents a division by
    // zero. With 70 kg and 1.75 m the result is 70 / 3.0625, about 22.9.
    if (join->heightMetres > 0 && join->weightKilograms > 0)
      completion(join->weightKilograms / (join->heightMetres * join->heightMetres));
    else
      completion(std::nullopt);
  };
  // A failed query counts as no sample; a value in a unit that does not convert as none.
  auto inUnit = [](const std::optional<health::SMSample>& s, const char* unit) {
    if (!s) return 0.0;
    // The factor turns the stored unit into the wanted one: a height of 180 cm with a factor of
    // 0.01 gives 1.8 m.
    auto factor = health::SMUnitFactor(s->unit, unit);
    return factor ? s->value * *factor : 0.0;
  };
  QMMostRecentSampleOfType(store, "Height", std::nullopt,
                           [join, combine, inUnit](std::optional<health::SMSample> s, std::optional<Error>) {
                             Queue::main()->async([join, combine, inUnit, s] {
                               // The figure must be in place before combine runs, as this may be
                               // the second answer.
                               join->heightMetres = inUnit(s, "m");
                               combine();
                             });
                           });
  QMMostRecentSampleOfType(store, "BodyMass", std::nullopt,
                           [join, combine, inUnit](std::optional<health::SMSample> s, std::optional<Error>) {
                             Queue::main()->async([join, combine, inUnit, s] {
                               join->weightKilograms = inUnit(s, "kg");
                               combine();
                             });
                           });
}

QMFavoriteDisplayTypesController::QMFavoriteDisplayTypesController(std::shared_ptr<QMUserDefaults> defaults)
    : defaults_(std::move(defaults)) {
  // The answer always comes through a later main-queue block, so an observer added right after
  // construction on that queue still hears the first ready call.
  load();
}

namespace {
constexpr const char* kFavoriteDataUnitsKey = "FavoriteDataUnits";
constexpr const char* kNumberOfFavoritesKey = "com.orvek.Viduva.numberOfFavorites";
}  // namespace

template <typename F>
void QMFavoriteDisplayTypesController::tell(F&& f) {
  auto observers = observers_;  // an observer may come or go from inside its callback
  for (const auto& weak : observers)
    if (auto o = weak.lock()) f(*o);
}

// An observer already in the list is not added again, so it is told once. One that joins after the
// load gets no ready call of its own and should ask hasLoadedInitialState.
void QMFavoriteDisplayTypesController::addObserver(const std::weak_ptr<QMFavoriteDisplayTypesControllerObserver>& observer) {
  auto added = observer.lock();
  if (!added) return;
  observers_.erase(std::remove_if(observers_.begin(), observers_.end(), [](const auto& w) { return w.expired(); }),
                   observers_.end());
  for (const auto& w : observers_)
    if (w.lock() == added) return;
  observers_.push_back(observer);
}

void QMFavoriteDisplayTypesController::removeObserver(const QMFavoriteDisplayTypesControllerObserver* observer) {
  observers_.erase(std::remove_if(observers_.begin(), observers_.end(),
                                  [observer](const auto& w) {
                                    auto o = w.lock();
                                    return !o || o.get() == observer;
                                  }),
                   observers_.end());
}

// Goes ahead only from NotLoaded or LoadFailed, so readers can call it freely: while a load is
// running, or once one has succeeded, it returns at once.
void QMFavoriteDisplayTypesController::load() {
  if (state_ != NotLoaded && state_ != LoadFailed) return;
  servicesLog().debug("Fetching user defaults");
  state_ = Loading;
  // The callback captures a raw this, and the token expires with the controller. The check runs on
  // the main queue, so the controller has to be destroyed there for the check to hold through the
  // rest of the callback.
  std::weak_ptr<bool> alive = alive_;
  defaults_->valueForKey(kFavoriteDataUnitsKey, [this, alive](Value v, std::optional<Error> e) {
    if (!alive.lock()) return;
    if (e) {
      servicesLog().fault("Error fetching user defaults %{public}@", e->description());
      // Pending marks are kept through a failure and applied by the next load that succeeds. The
      // state changes before the observers are told, so a read from inside their callback can
      // already start that new load.
      state_ = LoadFailed;
      tell([this](auto& o) { o.favoriteDisplayTypesControllerDidFail(*this); });
      return;
    }
    handleFetchSuccess(v);
  });
}

void QMFavoriteDisplayTypesController::handleFetchSuccess(const Value& value) {
  // Set before anything else because store() below refuses to write in any other state, and
  // observers called from here must find the list loaded.
  state_ = Loaded;
  favorites_.clear();
  const platform::Array* list = nullptr;
  if (value.isNull()) {
    // Nothing stored: no favourites.
  } else if (const platform::Dictionary* d = value.asDictionary(); d && d->contains(kFavoriteDataUnitsKey)) {
    list = d->find(kFavoriteDataUnitsKey)->asArray();
  } else {
    list = value.asArray();  // what earlier builds stored
  }
  if (!value.isNull() && !list)
    servicesLog().error("The stored favourites are not a list of display types; none are shown");
  if (list)
    for (const Value& id : *list) {
      if (!id.isInteger()) continue;
      const long identifier = static_cast<long>(id.int64Value());
      if (!platform::healthui::SMDisplayTypeController::shared().displayTypeWithIdentifier(identifier)) continue;
      // A repeated identifier keeps its first place: a stored 3, 9, 3 loads as 3, 9 if both are
      // known.
      if (std::find(favorites_.begin(), favorites_.end(), identifier) == favorites_.end()) favorites_.push_back(identifier);
    }
  // Marks the user made while the load ran apply on top of what was stored.
  const bool changed = !pending_.empty();
  // Replayed in the order asked, which matters: removing all and then marking 7 leaves 7, while
  // marking 7 and then removing all leaves nothing.
  for (const Pending& p : pending_) {
    if (p.removeAll) favorites_.clear();
    else apply(p.favorited, p.displayTypes);
  }
  pending_.clear();
  // Needed here because a load with no pending changes never reaches store(), which reports as
  // well.
  report();
  tell([this](auto& o) { o.favoriteDisplayTypesControllerReady(*this); });
  tell([this](auto& o) { o.favoriteDisplayTypesControllerDidUpdate(*this); });
  if (onChange) onChange();
  if (changed) store();
}

// Not a plain getter: after a failed load it may start another one, and still returns false for
// this call because the answer comes later.
bool QMFavoriteDisplayTypesController::hasLoadedInitialState() {
  if (shouldRecoverFromErrors) load();
  return state_ == Loaded;
}

// Looks at the loaded list only. Until the load finishes the list is empty and this returns false,
// even for a type with a pending mark.
bool QMFavoriteDisplayTypesController::displayTypeIsFavorited(long displayTypeIdentifier) {
  if (shouldRecoverFromErrors) load();
  return std::find(favorites_.begin(), favorites_.end(), displayTypeIdentifier) != favorites_.end();
}

// The figure is capped, so 25 favourites are reported as 20. A failure to set it is ignored on
// purpose.
void QMFavoriteDisplayTypesController::report() {
  (void)platform::metrics::setScalar(kNumberOfFavoritesKey,
                                     static_cast<std::int64_t>(std::min<std::size_t>(favorites_.size(), 20)));
}

void QMFavoriteDisplayTypesController::store() {
  // Writing before the stored list is known would replace it with an incomplete one.
  if (!hasLoadedInitialState()) return;
  platform::Array list;
  for (long id : favorites_) list.push_back(Value(static_cast<std::int64_t>(id)));
  // This dictionary is the value, and setValue puts it under the same key once more, so the store
  // holds two layers. valueForKey removes the outer one and handleFetchSuccess the inner.
  Value value(platform::Dictionary{{kFavoriteDataUnitsKey, Value(std::move(list))}});
  std::weak_ptr<bool> alive = alive_;
  defaults_->setValue(value, kFavoriteDataUnitsKey, [this, alive](std::optional<Error> e) {
    if (!alive.lock()) return;
    // A refused write leaves the favourites in memory as they are. It is not repeated here, but
    // the next change writes the whole list again.
    if (e) {
      servicesLog().fault("Error persisting display types: %{public}@", e->description());
      tell([this, &e](auto& o) { o.favoriteDisplayTypesControllerDidFailToPersist(*this, *e); });
      return;
    }
    tell([this](auto& o) { o.favoriteDisplayTypesControllerDidSuccessfullyPersist(*this); });
  });
  report();
}

// Changes memory only; callers decide when to store. Marking a type already present keeps its
// place: 3, 9 with 9 and 4 marked becomes 3, 9, 4, and unmarking 3 then gives 9, 4. Unmarking an
// absent type does nothing.
void QMFavoriteDisplayTypesController::apply(bool favorited, const std::vector<long>& displayTypes) {
  for (long id : displayTypes) {
    auto at = std::find(favorites_.begin(), favorites_.end(), id);
    if (favorited && at == favorites_.end()) favorites_.push_back(id);
    if (!favorited && at != favorites_.end()) favorites_.erase(at);
  }
}

// Before the load is done the removal is queued as an entry of its own, so it also clears what the
// store turns out to hold.
void QMFavoriteDisplayTypesController::removeAllFavorites() {
  if (state_ != Loaded) {
    pending_.push_back({false, {}, true});
  } else {
    favorites_.clear();
    store();
  }
  tell([this](auto& o) { o.favoriteDisplayTypesControllerDidUpdate(*this); });
  if (onChange) onChange();
}

void QMFavoriteDisplayTypesController::setIsFavorited(bool favorited, const std::vector<long>& displayTypes) {
  if (state_ != Loaded) {
    // Kept until the stored favourites are known, so the mark is neither lost nor
    // written over what the store holds.
    pending_.push_back({favorited, displayTypes, false});
    // Nothing else restarts a failed load until someone reads, so the mark just queued would wait.
    // It is queued first so that the new load finds it.
    if (state_ == LoadFailed && shouldRecoverFromErrors) load();
  } else {
    apply(favorited, displayTypes);
    store();
  }
  // Told at once, before the store has answered the write. For a queued mark favorites() does not
  // show the change yet; a second did-update follows when the load has applied it.
  tell([this](auto& o) { o.favoriteDisplayTypesControllerDidUpdate(*this); });
  if (onChange) onChange();
}

}  // namespace viduva
