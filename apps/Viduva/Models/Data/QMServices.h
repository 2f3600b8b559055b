// Viduva's services over the health store, held by the service container (QMProfile.h):
// the store-backed user defaults, the notification manager's badges, the sample-type
// update and date-range controllers, and the favourite display types.
//
// Contract:
// - Every observer callback runs on the main queue; observers are held weakly.
// - QMUserDefaults keeps each key as {key: value} among the store's default values of this
//   app. A value that is not a property list is refused with an error in every build, and
//   nothing is written.
// - QMNotificationManager keeps a badge count per domain in the store (domain 0:
//   emergency SOS); the application's icon badge is their sum.
// - QMSampleTypeUpdateController runs one anchored query per observed type and tells the
//   type's observers of each change; a query it replaces is stopped first. A failed query
//   tells the observers (sampleTypeUpdateControllerDidFail) and the store tries again,
//   waiting longer each time.
// - QMSampleTypeDateRangeController keeps the date range of every type, from one
//   long-running query (a replaced one is stopped), and tells its observers of changes.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/base/Error.h"
#include "platform/base/Value.h"
#include "platform/health/SMHealthStore.h"
#include "platform/ui/UNUserNotificationCenter.h"

namespace viduva {

using platform::health::SMHealthStore;

class QMUserDefaults {
 public:
  explicit QMUserDefaults(std::shared_ptr<SMHealthStore> store) : store_(std::move(store)) {}
  // The completion runs on the main queue.
  void setValue(const platform::Value& value, const std::string& key, std::function<void(std::optional<platform::Error>)> completion);
  void valueForKey(const std::string& key, std::function<void(platform::Value, std::optional<platform::Error>)> handler);

 private:
  std::shared_ptr<SMHealthStore> store_;
};

// Also the user-notification centre's delegate: a notification that arrives in front shows
// with its badge, sound and alert.
class QMNotificationManager : public platform::ui::UNUserNotificationCenterDelegate {
 public:
  static constexpr std::int64_t kEmergencySOSDomain = 0;
  explicit QMNotificationManager(std::shared_ptr<SMHealthStore> store) : store_(std::move(store)) {}
  void setBadgeCount(std::int64_t count, std::int64_t domain);
  void setEmergencySOSBadgeCountToZero() { setBadgeCount(0, kEmergencySOSDomain); }
  // Reads the stored counts (at launch); `done` on the main queue with the domain 0 count.
  void refresh(std::function<void(std::int64_t)> done);
  std::int64_t badgeCount(std::int64_t domain) const;
  void willPresentNotification(const platform::ui::UNNotification&, std::function<void(unsigned)> completion) override {
    completion(platform::ui::UNNotificationPresentationOptionBadge | platform::ui::UNNotificationPresentationOptionSound |
               platform::ui::UNNotificationPresentationOptionAlert);
  }
  std::function<void()> onChange;  // main queue

 private:
  void apply();
  std::shared_ptr<SMHealthStore> store_;
  std::map<std::int64_t, std::int64_t> counts_;
};

class QMSampleTypeObserver {
 public:
  virtual ~QMSampleTypeObserver() = default;
  virtual void updateControllerDidReceiveUpdateForType(const std::string& type,
                                                       const std::vector<platform::health::SMSample>& added,
                                                       const std::vector<platform::Uuid>& deleted) = 0;
  virtual void sampleTypeUpdateControllerDidFail(const std::string&, const platform::Error&) {}
};

class QMSampleTypeUpdateController : public std::enable_shared_from_this<QMSampleTypeUpdateController> {
 public:
  explicit QMSampleTypeUpdateController(std::shared_ptr<SMHealthStore> store) : store_(std::move(store)) {}
  void addObserver(const std::weak_ptr<QMSampleTypeObserver>& observer, const std::string& type);
  void removeObserver(const QMSampleTypeObserver* observer, const std::string& type);
  // The query of the type is made anew (the old one stopped).
  void restartQuery(const std::string& type);
  std::size_t runningQueries() const { return queries_.size(); }
  // Whether the type's query has answered once (changes after that are updates).
  bool isReady(const std::string& type) const { return ready_.count(type) != 0; }

 private:
  void startQuery(const std::string& type);
  std::shared_ptr<SMHealthStore> store_;
  std::map<std::string, std::vector<std::weak_ptr<QMSampleTypeObserver>>> observers_;
  std::map<std::string, std::shared_ptr<platform::health::SMAnchoredObjectQuery>> queries_;
  std::set<std::string> ready_;
};

class QMDateRangeObserver {
 public:
  virtual ~QMDateRangeObserver() = default;
  virtual void dateRangeControllerDidUpdate() = 0;
};

class QMSampleTypeDateRangeController : public std::enable_shared_from_this<QMSampleTypeDateRangeController> {
 public:
  explicit QMSampleTypeDateRangeController(std::shared_ptr<SMHealthStore> store) : store_(std::move(store)) {}
  void start();
  void addObserver(std::weak_ptr<QMDateRangeObserver> observer) { observers_.push_back(std::move(observer)); }
  const std::map<std::string, platform::health::SMDateRange>& ranges() const { return ranges_; }
  bool hasLoaded() const { return loaded_; }
  const std::optional<platform::Error>& lastError() const { return error_; }

 private:
  std::shared_ptr<SMHealthStore> store_;
  std::shared_ptr<platform::health::SMDateRangeQuery> query_;
  std::map<std::string, platform::health::SMDateRange> ranges_;
  std::vector<std::weak_ptr<QMDateRangeObserver>> observers_;
  bool loaded_ = false;
  std::optional<platform::Error> error_;
};

// Query helpers over the store. The handler runs on the main queue; a failed query is an
// error, never "no sample".
void QMFetchMostRecentSample(SMHealthStore& store, const std::string& type,
                             std::function<void(std::optional<platform::health::SMSample>, std::optional<platform::Error>)> handler);

// The favourite display types, kept under "FavoriteDataUnits".
class QMFavoriteDisplayTypesController {
 public:
  explicit QMFavoriteDisplayTypesController(std::shared_ptr<QMUserDefaults> defaults);
  bool hasLoadedInitialState();
  const std::vector<long>& favorites() const { return favorites_; }
  void removeAllFavorites();
  void setIsFavorited(bool favorited, const std::vector<long>& displayTypes);
  std::function<void()> onChange;  // main queue

 private:
  void load();
  void store();
  std::shared_ptr<QMUserDefaults> defaults_;
  std::vector<long> favorites_;
  bool loaded_ = false, failed_ = false;
};

}  // namespace viduva
