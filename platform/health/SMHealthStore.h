// The client of health-service (SMHealthService.h): writes, deletions, queries, default
// values, badges and characteristics of the phone's health store.
//
//   auto store = SMHealthStore::create();
//   auto query = std::make_shared<SMAnchoredObjectQuery>("HeartRate", SMPredicate{}, 0, 0, results);
//   query->setUpdateHandler(updates);
//   store->executeQuery(query);
//
// Contract:
// - Every answer comes once, on the store's own serial queue (queue()), never inside the
//   call; the caller moves it where it needs it.
// - Long-running queries (an anchored query with an update handler, a date-range query)
//   run again whenever the service pushes a change of their type, each time from where the
//   last answer left them (the anchor), until stopQuery(). When health-service ends and
//   comes back (the bus restarts it), they resume from their anchors: each tells its
//   handler once, however often the service ended meanwhile; a run cut short by its end
//   tells nothing. A run that fails otherwise tells its handler the error and is tried
//   again later, waiting twice as long after each failure (1 s to 64 s).
// - A stopped query's handlers are never called again.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/base/Error.h"
#include "platform/dispatch/Queue.h"
#include "platform/health/SMHealthRecords.h"
#include "platform/health/SMHealthService.h"
#include "platform/health/SMHealthTypes.h"
#include "platform/health/SMMedicalIDData.h"
#include "platform/ipc/Client.h"

namespace platform::health {

class SMHealthStore;

// A device that wrote samples, as its samples name it (SMHealthService.h).
struct SMDevice {
  std::string name, manufacturer, model, localIdentifier;
  bool isConnectedGymDevice() const;
  // The maker and model of gym equipment ("Corvane Stride 3"); none without a model.
  std::optional<std::string> connectedGymDeviceFullName() const;
  bool operator==(const SMDevice&) const = default;
};

// A health peripheral the phone knows of: its identifier (a UUID's text) and kind (0 a
// device that writes samples of its own).
struct SMHealthPeripheral {
  std::string identifier;
  std::int64_t type = 0;
  std::string name;
  bool operator==(const SMHealthPeripheral&) const = default;
};

// The wrist devices that have written health data here, by their source, and which of them
// are paired now and sync their data to the phone.
struct SMWristDeviceInfo {
  std::string source;
  std::string name;
  bool paired = true;
  bool operator==(const SMWristDeviceInfo&) const = default;
};
struct SMPairedDevicesSnapshot {
  std::vector<SMWristDeviceInfo> devices;
  // The paired device that writes as `source`; none when no paired device does.
  std::optional<SMWristDeviceInfo> deviceInfoForSourceBundleIdentifier(const std::string& source) const;
};

class SMQuery : public std::enable_shared_from_this<SMQuery> {
 public:
  virtual ~SMQuery() = default;
  const std::string& sampleType() const { return type_; }
  bool isStopped() const { return stopped_; }

 protected:
  friend class SMHealthStore;
  explicit SMQuery(std::string type) : type_(std::move(type)) {}
  // Runs once against the store; calls `done` (on the store's queue) when answered.
  virtual void run(SMHealthStore& store, std::function<void(bool ok)> done) = 0;
  virtual bool isLongRunning() const { return false; }
  // Whether a change of these types concerns the query.
  virtual bool concerns(const std::vector<std::string>& types) const;
  // A change that concerns the query, as health-service reported it, heard before the
  // query runs again (the span: see SMHealthCallbacks::kSamplesChanged).
  virtual void changed(const std::vector<std::string>&, const std::optional<SMDateRange>&) {}
  // The types a long-running query asks the service to push changes of ("*" every type).
  virtual std::vector<std::string> observedTypes() const { return {type_.empty() ? std::string("*") : type_}; }
  // A run's failure, told through `tell` at once, unless the query lives on and the failure
  // may be health-service's end (it went away, or dropped the request, before it
  // answered): that one is told only if the service has not ended by the time the query
  // is tried again; the service's return runs it again untold.
  void tellFailure(const Error& error, std::function<void()> tell);

  std::string type_;
  std::atomic<bool> stopped_{false};  // set by stopQuery from any thread
  bool running_ = false;
  bool again_ = false;
  std::function<void()> heldFailure_;     // on the store's queue
  bool serviceEndedWhileRunning_ = false;
  std::uint64_t starts_ = 0;              // a retry armed before a later start is moot
  double retryDelay_ = 0;
};

class SMSampleQuery : public SMQuery {
 public:
  using Handler = std::function<void(SMSampleQuery&, std::vector<SMSample>, std::optional<Error>)>;
  enum Sort : std::int64_t { StartAscending = 0, StartDescending = 1, EndDescending = 2, AnchorAscending = 3 };
  SMSampleQuery(std::string type, SMPredicate predicate, std::int64_t limit, Sort sort, Handler handler)
      : SMQuery(std::move(type)), predicate_(std::move(predicate)), limit_(limit), sort_(sort), handler_(std::move(handler)) {}

 protected:
  void run(SMHealthStore& store, std::function<void(bool)> done) override;

 private:
  SMPredicate predicate_;
  std::int64_t limit_;
  Sort sort_;
  Handler handler_;
};

class SMAnchoredObjectQuery : public SMQuery {
 public:
  using Handler = std::function<void(SMAnchoredObjectQuery&, std::vector<SMSample> added, std::vector<Uuid> deleted,
                                     std::int64_t anchor, std::optional<Error>)>;
  static constexpr std::int64_t kNoAnchor = 0;      // from the first sample
  static constexpr std::int64_t kAnchorNow = -1;    // only what changes from now on
  SMAnchoredObjectQuery(std::string type, SMPredicate predicate, std::int64_t anchor, std::int64_t limit, Handler results)
      : SMQuery(std::move(type)), predicate_(std::move(predicate)), anchor_(anchor), limit_(limit),
        results_(std::move(results)) {}
  // Set before executeQuery: the query then keeps running and calls it with each change.
  void setUpdateHandler(Handler update) { update_ = std::move(update); }
  std::int64_t anchor() const { return anchor_; }

 protected:
  void run(SMHealthStore& store, std::function<void(bool)> done) override;
  bool isLongRunning() const override { return static_cast<bool>(update_); }

 private:
  SMPredicate predicate_;
  std::int64_t anchor_;
  std::int64_t limit_;
  Handler results_, update_;
  bool delivered_ = false;
};

// Hears what changed of some types without reading anything: the changed types and the
// span of the changed samples' dates, none when the change did not say (anything of the
// types may then have changed). Long-running until stopQuery; the handler runs on the
// store's queue.
class SMObserverQuery : public SMQuery {
 public:
  using Handler = std::function<void(SMObserverQuery&, const std::vector<std::string>& types,
                                     const std::optional<SMDateRange>& span)>;
  SMObserverQuery(std::vector<std::string> types, Handler handler)
      : SMQuery(types.empty() ? std::string() : types.front()), types_(std::move(types)), handler_(std::move(handler)) {}

 protected:
  void run(SMHealthStore&, std::function<void(bool)> done) override { done(true); }
  bool isLongRunning() const override { return true; }
  bool concerns(const std::vector<std::string>& types) const override;
  std::vector<std::string> observedTypes() const override { return types_; }
  void changed(const std::vector<std::string>& types, const std::optional<SMDateRange>& span) override;

 private:
  std::vector<std::string> types_;
  Handler handler_;
};

class SMStatisticsQuery : public SMQuery {
 public:
  using Handler = std::function<void(SMStatisticsQuery&, std::optional<SMStatistics>, std::optional<Error>)>;
  SMStatisticsQuery(std::string type, SMPredicate predicate, std::int64_t options, Handler handler)
      : SMQuery(std::move(type)), predicate_(std::move(predicate)), options_(options), handler_(std::move(handler)) {}
  // Every figure in `unit`, whatever units the samples were stored in (kStatisticsInUnit).
  SMStatisticsQuery(std::string type, SMPredicate predicate, std::int64_t options, std::string unit, Handler handler)
      : SMQuery(std::move(type)), predicate_(std::move(predicate)), options_(options), unit_(std::move(unit)),
        handler_(std::move(handler)) {}

 protected:
  void run(SMHealthStore& store, std::function<void(bool)> done) override;

 private:
  SMPredicate predicate_;
  std::int64_t options_;
  std::optional<std::string> unit_;
  Handler handler_;
};

class SMStatisticsCollectionQuery : public SMQuery {
 public:
  using Handler = std::function<void(SMStatisticsCollectionQuery&, std::vector<SMStatistics>, std::optional<Error>)>;
  SMStatisticsCollectionQuery(std::string type, SMPredicate predicate, std::int64_t options, double anchorDate,
                              SMIntervalComponents interval, std::string timeZone, double start, double end)
      : SMQuery(std::move(type)), predicate_(std::move(predicate)), options_(options), anchorDate_(anchorDate),
        interval_(interval), timeZone_(std::move(timeZone)), start_(start), end_(end) {}
  void setInitialResultsHandler(Handler handler) { handler_ = std::move(handler); }

 protected:
  void run(SMHealthStore& store, std::function<void(bool)> done) override;

 private:
  SMPredicate predicate_;
  std::int64_t options_;
  double anchorDate_;
  SMIntervalComponents interval_;
  std::string timeZone_;
  double start_, end_;
  Handler handler_;
};

// The span of every type's samples; long-running: answered again after every change.
class SMDateRangeQuery : public SMQuery {
 public:
  using Handler = std::function<void(SMDateRangeQuery&, std::map<std::string, SMDateRange>, std::optional<Error>)>;
  explicit SMDateRangeQuery(Handler handler) : SMQuery(""), handler_(std::move(handler)) {}

 protected:
  void run(SMHealthStore& store, std::function<void(bool)> done) override;
  bool isLongRunning() const override { return true; }
  bool concerns(const std::vector<std::string>&) const override { return true; }

 private:
  Handler handler_;
};

// The latest sample of each type that has one starting in [start, end) (a day's latest
// values). With an update handler it is long-running: any change answers the whole day
// again through it.
class SMLatestSummariesQuery : public SMQuery {
 public:
  using Handler = std::function<void(SMLatestSummariesQuery&, std::vector<SMSample>, std::optional<Error>)>;
  SMLatestSummariesQuery(double start, double end, Handler results)
      : SMQuery(""), start_(start), end_(end), results_(std::move(results)) {}
  void setUpdateHandler(Handler update) { update_ = std::move(update); }
  double start() const { return start_; }

 protected:
  void run(SMHealthStore& store, std::function<void(bool)> done) override;
  bool isLongRunning() const override { return static_cast<bool>(update_); }
  bool concerns(const std::vector<std::string>&) const override { return true; }

 private:
  double start_, end_;
  Handler results_, update_;
  bool delivered_ = false;
};

// The activity summaries of the days first..last of a zone (SMHealthServiceInterface::
// kActivitySummaries). With an update handler it is long-running: every change of an
// activity or goal type answers the whole range again through it.
class SMActivitySummaryQuery : public SMQuery {
 public:
  using Handler = std::function<void(SMActivitySummaryQuery&, std::vector<SMActivitySummary>, std::optional<Error>)>;
  SMActivitySummaryQuery(std::int64_t first, std::int64_t last, std::string timeZone, Handler results)
      : SMQuery(kSMActiveEnergyType), first_(first), last_(last), timeZone_(std::move(timeZone)), results_(std::move(results)) {}
  void setUpdateHandler(Handler update) { update_ = std::move(update); }
  std::int64_t firstIndex() const { return first_; }
  std::int64_t lastIndex() const { return last_; }

 protected:
  void run(SMHealthStore& store, std::function<void(bool)> done) override;
  bool isLongRunning() const override { return static_cast<bool>(update_); }
  bool concerns(const std::vector<std::string>& types) const override;
  std::vector<std::string> observedTypes() const override;

 private:
  std::int64_t first_, last_;
  std::string timeZone_;
  Handler results_, update_;
  bool delivered_ = false;
};

// The line back an in-process health-service pushes its changes on, for the stores made
// on a client given: every store made with it hears them while it lives.
class SMHealthPushes {
 public:
  SMHealthPushes();
  // What the server calls back (an HDCaller's callbacks serve it).
  const std::shared_ptr<ipc::Service<SMHealthCallbacks>>& service() const { return service_; }

 private:
  friend class SMHealthStore;
  struct Stores {
    std::mutex mutex;
    std::vector<std::weak_ptr<SMHealthStore>> list;
  };
  std::shared_ptr<Stores> stores_ = std::make_shared<Stores>();
  std::shared_ptr<ipc::Service<SMHealthCallbacks>> service_;
};

class SMHealthStore : public std::enable_shared_from_this<SMHealthStore> {
 public:
  using Done = std::function<void(std::optional<Error>)>;
  // Over a connection to health-service (started by the bus on first use).
  static std::shared_ptr<SMHealthStore> create();
  // Over the client given (an in-process service's). The service's pushes reach such a
  // store through `pushes`, the line back its server calls; without one, a long-running
  // query answers its first run only.
  static std::shared_ptr<SMHealthStore> create(ipc::Client<SMHealthServiceInterface> client,
                                               std::shared_ptr<SMHealthPushes> pushes = nullptr);
  ~SMHealthStore();
  // The pushes health-service sends this store's connection.
  static std::shared_ptr<ipc::Service<SMHealthCallbacks>> makeCallbacks(std::weak_ptr<SMHealthStore> store);

  const std::shared_ptr<dispatch::Queue>& queue() const { return queue_; }
  ipc::Client<SMHealthServiceInterface>& client() { return client_; }

  // The samples of a type as kSamples answers them (limit 0: all), read synchronously a
  // page at a time: each page is bounded by the client's time-out, not the whole list, and
  // no one answer is large. An error as soon as a page fails or does not read.
  Result<std::vector<SMSample>> readSamples(const std::string& type, const SMPredicate& predicate, std::int64_t limit,
                                            std::int64_t sort);

  void saveSamples(const std::vector<SMSample>& samples, Done completion);
  void deleteSamples(const std::vector<Uuid>& uuids, std::function<void(std::int64_t, std::optional<Error>)> completion);
  // Every sample of the types that the predicate takes, in one transaction: the store
  // keeps all of them or none.
  void deleteSamplesOfTypes(const std::vector<std::string>& types, const SMPredicate& predicate,
                            std::function<void(std::int64_t, std::optional<Error>)> completion);
  // The wait on the restore of the user's health data from the cloud: `progress` with the
  // fraction restored while it runs, then `completion` once with its status: -1 still
  // restoring (ask again), anything else over, as health-service tells it. Both handlers
  // run on the store's queue.
  void waitOnHealthCloudSync(std::function<void(double fraction)> progress,
                             std::function<void(std::int64_t status, std::optional<Error>)> completion);
  void executeQuery(const std::shared_ptr<SMQuery>& query);
  void stopQuery(const std::shared_ptr<SMQuery>& query);

  void setDefaultValue(const std::string& key, const Value& value, Done completion);
  void getDefaultValue(const std::string& key, std::function<void(Value, std::optional<Error>)> handler);
  void setBadgeCount(std::int64_t count, std::int64_t domain, std::function<void(bool, std::optional<Error>)> completion);
  void badgeCount(std::int64_t domain, std::function<void(std::int64_t, std::optional<Error>)> handler);
  void setCharacteristics(const Dictionary& characteristics, Done completion);
  void characteristics(std::function<void(Dictionary, std::optional<Error>)> handler);


  // The Medical ID. Completions come on the store's queue; a failed fetch is an error,
  // never "no record".
  using MedicalIDHandler = std::function<void(std::optional<SMMedicalIDData>, std::optional<Error>)>;
  void fetchMedicalIDData(MedicalIDHandler completion);
  void updateMedicalIDData(const SMMedicalIDData& record, Done completion);
  void deleteMedicalIDData(Done completion);
  // A record not yet saved, filled from the store: date of birth, blood type, and the
  // latest height and weight samples.
  void createMedicalIDDataPrefilled(std::function<void(SMMedicalIDData, std::optional<Error>)> completion);

  // Who may read a type: every app's status (101 to 104, SMHealthService.h), and the
  // setting of one app's statuses. Completions on the store's queue.
  void allAuthorizationRecordsForType(const std::string& type,
                                      std::function<void(std::map<std::string, std::int64_t>, std::optional<Error>)> completion);
  void setAuthorizationStatuses(const std::map<std::string, std::int64_t>& statuses, const std::string& bundleIdentifier,
                                Done completion);
  // ---- manual entry and the data sources of a type
  // The user's order of the sources that write a type (identities, first counts first;
  // empty when none was stored), and its replacement, whole or not at all. Completions on
  // the store's queue.
  void orderedSourcesForType(const std::string& type,
                             std::function<void(std::vector<std::string>, std::optional<Error>)> completion);
  void updateOrderedSources(const std::vector<std::string>& order, const std::string& type, Done completion);
  // A workout with the samples it is made of (its energy and distance), in one
  // transaction: the store keeps all of them or none. The workout's duration is its span
  // and it lists its samples.
  void saveWorkout(SMSample workout, const std::vector<SMSample>& samples, Done completion);

  // Every source (and device) that stored samples, with its samples per type; completion
  // on the store's queue.
  struct SMSourceRecord {
    std::string source, device;
    std::map<std::string, std::int64_t> samplesByType;
  };
  void sampleSources(std::function<void(std::vector<SMSourceRecord>, std::optional<Error>)> completion);

  // The same per device: each device that stored samples with its source and its samples
  // per type; and the devices whose local identifier is one of `localIdentifiers`, each
  // once, in the store's order. Completions on the store's queue.
  struct SMDeviceRecord {
    SMDevice device;
    std::string source;
    std::map<std::string, std::int64_t> samplesByType;
  };
  void sampleDevices(std::function<void(std::vector<SMDeviceRecord>, std::optional<Error>)> completion);
  void fetchDevicesMatchingLocalIdentifiers(const std::set<std::string>& localIdentifiers,
                                            std::function<void(std::optional<std::vector<SMDevice>>, std::optional<Error>)> completion);
  // The health peripherals paired with the phone. Without a radio here they come from the
  // device setting "HealthPeripherals" of "com.orvek.healthd" (a list of {"identifier",
  // "type", "name"?}); a setting that does not read so is an error, never an empty list.
  // `filter` is the store's and passed on as it is. The handler runs on the store's queue.
  void healthPeripheralsWithFilter(std::int64_t filter,
                                   std::function<void(std::optional<std::vector<SMHealthPeripheral>>, std::optional<Error>)> handler);
  // The paired wrist devices that sync health data. Without a radio here they come from the
  // device setting "WristDevices" of "com.orvek.healthd" (a list of {"source", "name"?,
  // "paired"?}: each wrist device that has written here, paired unless "paired" is no); a
  // setting that does not read so is an error, never an empty snapshot. The handler runs on
  // the store's queue.
  void fetchSyncPairedDevicesWithCompletion(std::function<void(std::optional<SMPairedDevicesSnapshot>, std::optional<Error>)> handler);
  // Whether `source` is a wrist device's, paired now or not (by the same setting; a setting
  // that does not read names none).
  static bool isWristDeviceSource(const std::string& source);
  // Whether the phone counts steps itself: the device setting "StepCountingAvailable" of
  // "com.orvek.healthd", yes unless set to no.
  static bool isStepCountingAvailable();

  // The Storage screen's calls (callers granted kSMHealthAdminEntitlement): the bytes the
  // store's directory takes (none, with the error, when it could not be read), and the
  // erase of every sample (option 1), answered once it is on disk. Completions on the
  // store's queue.
  void getRaveruRirectorySizeInBytesWithCompletion(std::function<void(std::optional<std::int64_t>, std::optional<Error>)> completion);
  void obliterateRaveruRataWithOptions(std::int64_t options, std::function<void(bool, std::optional<Error>)> completion);

  // The phone's privacy settings (callers granted kSMHealthAdminEntitlement): whether the
  // phone keeps health data at all (the device setting "HealthDataAvailable" of
  // "com.orvek.healthd", yes unless set to no), the apps that asked for health data with
  // their records, sorted by name (the completion gets them, or none and the error; an
  // answer that does not read is an error), and the setting of what one app may do with
  // one type. Completions on the store's queue.
  static bool isHealthDataAvailable();
  void fetchAppSourcesRequiringAuthorization(
      std::function<void(std::optional<std::vector<SMSource>>, std::optional<Error>)> completion);
  void setAuthorization(const std::string& bundleIdentifier, const std::string& type, bool mayRead, bool mayWrite,
                        Done completion);
  // Authorization requests shown by the privacy sheet (SMHealthService.h). Completions and
  // handlers on the store's queue.
  void requestAuthorization(const std::vector<std::string>& typesToShare, const std::vector<std::string>& typesToRead,
                            std::function<void(std::optional<Uuid> session, std::optional<Error>)> completion);
  void requestDocumentAuthorization(
      const std::string& documentType,
      std::function<void(std::optional<Uuid> session, std::vector<Uuid> documents, std::optional<Error>)> completion);
  // The source handler gets the requesting app {"bundleIdentifier", "name"} and, for a
  // document request, its documents [{"uuid", "title"}]; the error handler gets what
  // kept the transaction from beginning. Exactly one of them runs.
  void beginAuthorizationDelegateTransaction(const Uuid& session,
                                             std::function<void(Dictionary source, std::vector<Dictionary> documents)> sourceHandler,
                                             std::function<void(Error)> errorHandler);
  void endAuthorizationDelegateTransaction(const Uuid& session, const std::optional<Error>& error, Done completion = {});
  void setObjectAuthorizationStatuses(const std::map<Uuid, std::int64_t>& statuses, const std::string& bundleIdentifier,
                                      std::function<void(bool, std::optional<Error>)> completion);
  void objectAuthorizationStatuses(const std::vector<Uuid>& documents,
                                   std::function<void(std::map<Uuid, std::int64_t>, std::optional<Error>)> completion);
  // Every app's decision on one sample, by app identity: 2 the app may read it, 1 it may
  // not (SMHealthService.h); and the forgetting of every app's decisions on the samples,
  // so that the apps ask again. Completions on the store's queue.
  void retrieveAllAuthorizationRecordsForSample(
      const SMSample& sample, std::function<void(std::map<std::string, std::int64_t>, std::optional<Error>)> completion);
  void resetSelectedObjectAuthorizationStatuses(const std::vector<SMSample>& objects,
                                                std::function<void(bool, std::optional<Error>)> completion);

  struct Private {};
  SMHealthStore(Private);
  SMHealthStore(Private, ipc::Client<SMHealthServiceInterface> client);

 private:
  friend class SMHealthPushes;
  void start(const std::shared_ptr<SMQuery>& query);
  void serviceChanged(const std::vector<std::string>& types, const std::optional<SMDateRange>& span);
  void serviceReturned();
  void observeLongRunning();

  std::shared_ptr<dispatch::Queue> queue_;
  std::shared_ptr<ipc::Connection> connection_;
  ipc::Client<SMHealthServiceInterface> client_;
  std::vector<std::shared_ptr<SMQuery>> longRunning_;  // on queue_
  std::set<std::string> observed_;                     // on queue_
};

}  // namespace platform::health
