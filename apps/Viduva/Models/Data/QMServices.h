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
//   emergency SOS); the application's icon badge is their sum. A notification carries its
//   domain in its user information (kQMNotificationsDomainKey); the delegate registered for
//   that domain answers for it, and a notification with no domain, no delegate or a
//   delegate that leaves the question shows with badge and sound only and has its
//   response acknowledged at once. Every answer reaches the centre on the main queue.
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
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/base/Error.h"
#include "platform/base/Value.h"
#include "platform/dispatch/Queue.h"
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

// The key of a notification's domain in its user information.
inline constexpr const char* kQMNotificationsDomainKey = "SMNotificationsDomain";

// What answers for the notifications of one domain. Each operation returns whether it took
// the question (and so calls the completion itself, once); one it leaves gets the
// manager's default answer.
class QMNotificationDomainDelegate {
 public:
  virtual ~QMNotificationDomainDelegate() = default;
  virtual bool willPresentNotification(const platform::ui::UNNotification&, const std::function<void(unsigned)>&) {
    return false;
  }
  virtual bool didReceiveNotificationResponse(const platform::ui::UNNotification&, const std::string& actionIdentifier,
                                              const std::function<void()>&) {
    (void)actionIdentifier;
    return false;
  }
};

// Also the user-notification centre's delegate, routing both of its questions to the
// domain's delegate.
class QMNotificationManager : public platform::ui::UNUserNotificationCenterDelegate,
                              public std::enable_shared_from_this<QMNotificationManager> {
 public:
  static constexpr std::int64_t kEmergencySOSDomain = 0;
  explicit QMNotificationManager(std::shared_ptr<SMHealthStore> store) : store_(std::move(store)) {}
  void setBadgeCount(std::int64_t count, std::int64_t domain);
  void setEmergencySOSBadgeCountToZero() { setBadgeCount(0, kEmergencySOSDomain); }
  // Reads the stored counts (at launch); `done` on the main queue with the domain 0 count.
  // An answer that comes once the manager is gone touches nothing.
  void refresh(std::function<void(std::int64_t)> done);
  std::int64_t badgeCount(std::int64_t domain) const;
  // Held weakly: a delegate that goes away stops answering without unregistering. A second
  // one for a domain replaces the first.
  void setDelegate(std::weak_ptr<QMNotificationDomainDelegate> delegate, std::int64_t domain);
  // A local notification for the centre to show (at once, or when the trigger fires); the
  // completion on the main queue with whether the centre took it. Posts are made one at a
  // time, in the order asked, off the caller's queue.
  void postNotificationWithIdentifier(const std::string& identifier, const platform::ui::UNNotificationContent& content,
                                      const std::optional<platform::ui::UNTimeIntervalNotificationTrigger>& trigger,
                                      std::function<void(bool, std::optional<platform::Error>)> completion);
  void willPresentNotification(const platform::ui::UNNotification&, std::function<void(unsigned)> completion) override;
  void didReceiveNotificationResponse(const platform::ui::UNNotification&, const std::string& actionIdentifier,
                                      std::function<void()> completion) override;
  std::function<void()> onChange;  // main queue

 private:
  void apply();
  std::shared_ptr<QMNotificationDomainDelegate> delegateFor(const platform::ui::UNNotification&) const;
  std::shared_ptr<SMHealthStore> store_;
  std::shared_ptr<platform::dispatch::Queue> resourceQueue_ = platform::dispatch::Queue::serial("QMNotificationManager.resource");
  std::map<std::int64_t, std::int64_t> counts_;
  mutable std::mutex delegatesMutex_;
  std::map<std::int64_t, std::weak_ptr<QMNotificationDomainDelegate>> delegates_;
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
  // Whether health-service found its store damaged and began a fresh one since the user was
  // last told: taken from the service at start, so it is told once.
  bool storeWasSetAside() const { return setAside_; }

 private:
  void notifyObservers();
  std::shared_ptr<SMHealthStore> store_;
  std::shared_ptr<platform::health::SMDateRangeQuery> query_;
  bool setAside_ = false;
  std::map<std::string, platform::health::SMDateRange> ranges_;
  std::vector<std::weak_ptr<QMDateRangeObserver>> observers_;
  bool loaded_ = false;
  std::optional<platform::Error> error_;
};

// One-shot queries many screens and providers need.
//
// Contract:
// - The most recent sample of a type is the latest-ending one that ends before the end of
//   today (now's rolling day), of two ending together the one stored later; with a
//   predicate it must satisfy both. A failed query is an error, never "no sample".
//   Its completion, and the average's, run on the store's queue.
// - The average reads every sample in the unit asked for, whatever unit it was stored in;
//   no sample answers none without an error.
// - The body mass index is the latest weight in kg over the square of the latest height in
//   metres; it is none when either is missing or cannot be read. Its completion runs once,
//   on the main queue.
using QMMostRecentSampleCompletion =
    std::function<void(std::optional<platform::health::SMSample>, std::optional<platform::Error>)>;
// Made, not executed: for providers that run their queries themselves.
std::shared_ptr<platform::health::SMSampleQuery> QMQueryForMostRecentSampleOfType(
    const std::string& type, const std::optional<platform::health::SMPredicate>& predicate,
    QMMostRecentSampleCompletion completion);
// The same with the end of today given (a provider's date cache).
std::shared_ptr<platform::health::SMSampleQuery> QMQueryForMostRecentSampleOfType(
    const std::string& type, const std::optional<platform::health::SMPredicate>& predicate,
    QMMostRecentSampleCompletion completion, double endOfToday);
void QMMostRecentSampleOfType(SMHealthStore& store, const std::string& type,
                              const std::optional<platform::health::SMPredicate>& predicate,
                              QMMostRecentSampleCompletion completion);
void QMAverageQuantityForType(SMHealthStore& store, const std::string& type, const std::string& unit,
                              const std::optional<platform::health::SMPredicate>& predicate,
                              std::function<void(std::optional<double>, std::optional<platform::Error>)> completion);
void QMCalculateBMI(SMHealthStore& store, std::function<void(std::optional<double>)> completion);

class QMFavoriteDisplayTypesController;

// Told on the main queue; every operation is optional.
class QMFavoriteDisplayTypesControllerObserver {
 public:
  virtual ~QMFavoriteDisplayTypesControllerObserver() = default;
  virtual void favoriteDisplayTypesControllerReady(QMFavoriteDisplayTypesController&) {}
  virtual void favoriteDisplayTypesControllerDidUpdate(QMFavoriteDisplayTypesController&) {}
  virtual void favoriteDisplayTypesControllerDidFail(QMFavoriteDisplayTypesController&) {}
  virtual void favoriteDisplayTypesControllerDidSuccessfullyPersist(QMFavoriteDisplayTypesController&) {}
  virtual void favoriteDisplayTypesControllerDidFailToPersist(QMFavoriteDisplayTypesController&, const platform::Error&) {}
};

// The favourite display types, kept in the store's user defaults under "FavoriteDataUnits"
// as {"FavoriteDataUnits": [display type identifiers]}.
//
// Contract:
// - Loaded once at creation (state Loading, then Loaded or Failed); a read after a failed
//   load tries again while shouldRecoverFromErrors is set. A stored value that is neither
//   that dictionary nor the bare list earlier builds stored is logged and read as no
//   favourites; identifiers no display type knows are skipped.
// - A change made before the load has finished is kept and applied on top of what the
//   store held, then written; every change is written at once, and a write the store
//   refuses is logged and told to the observers (never taken as stored).
// - The counter "com.orvek.Viduva.numberOfFavorites" holds the number of favourites,
//   at most 20, after the load and after every change.
class QMFavoriteDisplayTypesController {
 public:
  enum State : std::int64_t { NotLoaded = 0, Loading = 1, Loaded = 2, LoadFailed = 3 };
  explicit QMFavoriteDisplayTypesController(std::shared_ptr<QMUserDefaults> defaults);
  bool hasLoadedInitialState();
  State state() const { return state_; }
  // Identifiers in the order they were marked.
  const std::vector<long>& favorites() const { return favorites_; }
  bool displayTypeIsFavorited(long displayTypeIdentifier);
  void removeAllFavorites();
  void setIsFavorited(bool favorited, const std::vector<long>& displayTypes);
  void addObserver(const std::weak_ptr<QMFavoriteDisplayTypesControllerObserver>& observer);
  void removeObserver(const QMFavoriteDisplayTypesControllerObserver* observer);
  bool shouldRecoverFromErrors = true;
  std::function<void()> onChange;  // main queue, with every did-update
  // Expires with the controller, for holders that may outlive it.
  std::weak_ptr<bool> lifetime() const { return alive_; }

 private:
  struct Pending {
    bool favorited;
    std::vector<long> displayTypes;
    bool removeAll;
  };
  void load();
  void handleFetchSuccess(const platform::Value& value);
  void apply(bool favorited, const std::vector<long>& displayTypes);
  void store();
  void report();
  template <typename F>
  void tell(F&& f);
  std::shared_ptr<QMUserDefaults> defaults_;
  std::vector<long> favorites_;
  std::vector<Pending> pending_;
  State state_ = NotLoaded;
  std::vector<std::weak_ptr<QMFavoriteDisplayTypesControllerObserver>> observers_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace viduva
