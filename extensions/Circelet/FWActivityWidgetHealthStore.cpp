/*
 * Implements the widget's health store on top of the platform's, shared by the whole process. A
 * summary query first fetches the activity summaries for today's index, then the user's
 * characteristics, and joins both into one update. Apart from that, the store asks for the
 * characteristics once when it is created and keeps the wheelchair answer for the localization key
 * suffix. Updates are passed on from the platform's callbacks as they come, so moving to another
 * queue is left to the receiver.
 */
#include "extensions/Circelet/FWActivityWidgetHealthStore.h"

#include <atomic>
#include <mutex>

#include "platform/base/Value.h"
#include "platform/health/SMHealthStore.h"
#include "platform/healthui/SMDateCache.h"

namespace circelet {

namespace ph = platform::health;

// The result is meant to be appended to a key: the empty suffix leaves the key as it is.
std::string FWActivityWidgetHealthStore::wheelchairLocalizationKeySuffix(bool wheelchairUser) const {
  return wheelchairUser ? "_WHEELCHAIR" : "";
}

namespace {

// A missing or non-integer entry gives 0, the same value used when the characteristics cannot be
// read.
std::int64_t wheelchairUseOf(const platform::Dictionary& characteristics) {
  const platform::Value& value = characteristics.get("wheelchairUse");
  return value.isInteger() ? value.int64Value() : 0;
}

// Today's summary: the activity summaries of today's cache index, then the characteristics
// for the wheelchair answer, each a round trip to health-service.
class StoreQuery : public FWActivitySummaryQuery {
 public:
  StoreQuery(std::shared_ptr<ph::SMHealthStore> store, FWActivityWidgetHealthStore::SummaryUpdate update)
      : store_(std::move(store)), update_(std::make_shared<FWActivityWidgetHealthStore::SummaryUpdate>(std::move(update))) {
    const std::string zone = platform::healthui::SMCalendar::timeZoneName();
    // Computed once, so the query's range and the handler's filter below use the same day index.
    const std::int64_t today = ph::SMCacheIndexForDate(platform::Date::now().unixTime(), zone);
    std::weak_ptr<ph::SMHealthStore> weakStore = store_;
    auto update_ptr = update_;
    // Captures no pointer to this object, only shared or weak ones, so a late call does not depend
    // on the StoreQuery still existing. The store is weak so that the handler does not keep it
    // alive.
    auto handler = [weakStore, update_ptr, today](ph::SMActivitySummaryQuery& query, std::vector<ph::SMActivitySummary> days,
                                                 std::optional<platform::Error> error) {
      if (query.isStopped()) return;
      auto store = weakStore.lock();
      // A vanished store without an error reaches the receiver as no summary and no error, just
      // like a day without data.
      if (!store || error) {
        (*update_ptr)(std::nullopt, error);
        return;
      }
      // Starts empty and takes the last match if several entries carry today's index.
      std::optional<ph::SMActivitySummary> found;
      for (const auto& day : days)
        if (day.cacheIndex == today) found = day;
      if (!found) {
        (*update_ptr)(std::nullopt, std::nullopt);
        return;
      }
      // Holds the query through the second round trip, so that the callback can still ask whether
      // it was stopped in the meantime.
      std::shared_ptr<ph::SMQuery> keep = query.shared_from_this();
      store->characteristics([update_ptr, keep, day = *found](platform::Dictionary characteristics,
                                                              std::optional<platform::Error> characteristicsError) {
        if (keep->isStopped()) return;
        // Without the characteristics the day still shows; the Stand title then says hours.
        FWActivitySummary summary{day, characteristicsError ? 0 : wheelchairUseOf(characteristics)};
        (*update_ptr)(summary, std::nullopt);
      });
    };
    // First and last index are equal, so the range is a single day. The same handler serves the
    // first result and later updates, and both copies share one update function through
    // update_ptr.
    query_ = std::make_shared<ph::SMActivitySummaryQuery>(today, today, zone, handler);
    query_->setUpdateHandler(handler);
  }
  std::string description() const override {
    return "<SMActivitySummaryQuery day " + std::to_string(query_->firstIndex()) + ">";
  }
  const std::shared_ptr<ph::SMActivitySummaryQuery>& query() const { return query_; }

 private:
  std::shared_ptr<ph::SMHealthStore> store_;
  std::shared_ptr<FWActivityWidgetHealthStore::SummaryUpdate> update_;
  std::shared_ptr<ph::SMActivitySummaryQuery> query_;
};

class ServiceStore : public FWActivityWidgetHealthStore {
 public:
  ServiceStore() : store_(ph::SMHealthStore::create()) {
    // The callback owns a share of the atomic rather than a pointer to this store, so a late reply
    // still has somewhere valid to write. On an error the value stays 0.
    store_->characteristics([answer = wheelchairUse_](platform::Dictionary characteristics, std::optional<platform::Error> error) {
      if (!error) *answer = wheelchairUseOf(characteristics);
    });
  }
  void syncHealthDataWithPairedDevice(std::int64_t, SyncCompletion completion) override {
    // The phone's health store here keeps no link of its own to the wrist device's store:
    // the request is answered, unsuccessfully, on the store's queue as the real one would.
    store_->queue()->async([completion] {
      completion(false, platform::Error::withDescription(ph::kSMHealthErrorDomain, ph::kSMHealthErrorInvalidArgument,
                                                         "this health store cannot sync with a paired device"));
    });
  }
  std::shared_ptr<FWActivitySummaryQuery> currentActivitySummaryQuery(SummaryUpdate update) override {
    return std::make_shared<StoreQuery>(store_, std::move(update));
  }
  void executeQuery(const std::shared_ptr<FWActivitySummaryQuery>& query) override {
    // A query of another type fails the cast and is ignored, here and in stopQuery.
    if (auto q = std::dynamic_pointer_cast<StoreQuery>(query)) store_->executeQuery(q->query());
  }
  void stopQuery(const std::shared_ptr<FWActivitySummaryQuery>& query) override {
    if (auto q = std::dynamic_pointer_cast<StoreQuery>(query)) store_->stopQuery(q->query());
  }
  // Until the reply to the constructor's request arrives the value is 0, so the suffix is empty;
  // only a stored 2 gives "_WHEELCHAIR". Summaries delivered later carry their own value and do
  // not update this one.
  std::string currentUserWheelchairLocalizationKeySuffix() const override {
    return wheelchairLocalizationKeySuffix(wheelchairUse_->load() == 2);
  }
  std::string description() const override { return "<SMHealthStore com.orvek.healthd>"; }

 private:
  std::shared_ptr<ph::SMHealthStore> store_;
  std::shared_ptr<std::atomic<std::int64_t>> wheelchairUse_ = std::make_shared<std::atomic<std::int64_t>>(0);
};

}  // namespace

// The store is created on the first call and kept in a static until the process ends. The lock
// covers both the check and the creation, so simultaneous first calls get the same store.
std::shared_ptr<FWActivityWidgetHealthStore> FWActivityWidgetHealthStore::shared() {
  static std::mutex lock;
  static std::shared_ptr<FWActivityWidgetHealthStore> store;
  std::lock_guard guard(lock);
  if (!store) store = std::make_shared<ServiceStore>();
  return store;
}

}  // namespace circelet
