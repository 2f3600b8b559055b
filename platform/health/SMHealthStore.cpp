/*
 * Client side of a health database kept by a separate service: plain calls become asynchronous
 * messages whose answer, a value or an error, goes to the caller's completion, while a few answers
 * come from shared preferences instead. Queries go from executeQuery to start, which calls the
 * query's run and waits for its done callback. Long-running queries stay listed in longRunning_
 * and start again when the service announces a change, when it comes back after ending, or after a
 * growing delay when a run fails. The list and the observed types are changed on the store's
 * serial queue. A store must be owned by a shared_ptr, since queued work and replies take their
 * references from it.
 */
#include "platform/health/SMHealthStore.h"

#include <algorithm>
#include <utility>

#include "platform/base/UserDefaults.h"
#include "platform/health/SMUnit.h"
#include "platform/ipc/Errors.h"
#include "platform/log/Log.h"

namespace platform::health {

namespace {

log::Logger& storeLog() { return log::Logger::get("com.orvek.healthd", "client"); }

using I = SMHealthServiceInterface;
// Delays before a failed long-running query is tried again: the first is 1 and each further
// failure doubles it, so 1, 2, 4, 8, 16, 32, 64, and then 64 for as long as it keeps failing.
constexpr double kFirstRetry = 1;
constexpr double kLastRetry = 64;
// How many samples one page of a list holds.
constexpr std::int64_t kPageSize = 1000;

}  // namespace

// The rule for a query over one type. Queries over several types override it, because
// serviceChanged restarts just those queries that answer true here.
bool SMQuery::concerns(const std::vector<std::string>& types) const {
  return std::find(types.begin(), types.end(), type_) != types.end();
}

// Decides when the handler hears of a failure. An interrupted connection or a missing reply may
// only mean that the service ended, which a long-running query survives by running again, so that
// failure is kept in heldFailure_. It is dropped if the service's end is confirmed, and told by
// start() before the next run if not.
void SMQuery::tellFailure(const Error& error, std::function<void()> tell) {
  const bool mayBeServiceEnd = ipc::isError(error, ipc::ErrorCode::ConnectionInterrupted) ||
                               ipc::isError(error, ipc::ErrorCode::NoReply);
  // A query that is not long-running has no later run that could deliver the held failure, so it
  // is told at once whatever the error.
  if (isLongRunning() && mayBeServiceEnd) heldFailure_ = std::move(tell);
  else tell();
}

// The callbacks need a weak pointer to the finished store, which a constructor cannot hand out, so
// the wiring is done here after make_shared. The pointer is weak because the store owns the
// connection and the connection keeps these handlers: a strong one would close a cycle and the
// destructor would not run.
std::shared_ptr<SMHealthStore> SMHealthStore::create() {
  auto store = std::make_shared<SMHealthStore>(Private{});
  std::weak_ptr<SMHealthStore> weak = store;
  ipc::Service<SMHealthCallbacks>::exportOn(*store->connection_, makeCallbacks(weak));
  store->connection_->setInterruptionHandler([weak] {
    if (auto self = weak.lock()) self->serviceReturned();
  });
  // Resumed last, when both the callbacks and the interruption handler are in place, so that no
  // early change or interruption finds nobody listening.
  store->connection_->resume();
  return store;
}

// Builds the receiving end for the service's announcements. The number between the types and the
// span is not used here, and a change that arrives after the store is gone is dropped when the
// lock fails.
std::shared_ptr<ipc::Service<SMHealthCallbacks>> SMHealthStore::makeCallbacks(std::weak_ptr<SMHealthStore> weak) {
  auto callbacks = std::make_shared<ipc::Service<SMHealthCallbacks>>();
  callbacks->on(SMHealthCallbacks::kSamplesChanged, [weak](const std::vector<std::string>& types, std::int64_t,
                                                           const std::optional<SMDateRange>& span) {
    if (auto self = weak.lock()) self->serviceChanged(types, span);
  });
  return callbacks;
}

// The connection is put on the store's own queue. That is why makeCallbacks may call
// serviceChanged directly, while SMHealthPushes has to move each change over first.
SMHealthStore::SMHealthStore(Private) : queue_(dispatch::Queue::serial("com.orvek.healthd.client")) {
  connection_ = ipc::Connection::create(kSMHealthServiceName);
  connection_->setQueue(queue_);
  client_ = ipc::Client<SMHealthServiceInterface>(connection_);
}

// One receiver shared by many stores, for stores that are built on a client handed to them. The
// handler captures the shared list and not this object, so it does not depend on the address of
// the SMHealthPushes.
SMHealthPushes::SMHealthPushes() : service_(std::make_shared<ipc::Service<SMHealthCallbacks>>()) {
  service_->on(SMHealthCallbacks::kSamplesChanged, [stores = stores_](const std::vector<std::string>& types, std::int64_t,
                                                                     const std::optional<SMDateRange>& span) {
    // Strong references are gathered under the lock and used after it is released, so the mutex is
    // not held while work is handed to the stores' queues.
    std::vector<std::shared_ptr<SMHealthStore>> live;
    {
      std::lock_guard lock(stores->mutex);
      // Stores do not sign off when they are destroyed; their expired entries stay in the list
      // until the next change clears them here.
      std::erase_if(stores->list, [](const auto& weak) { return weak.expired(); });
      for (const auto& weak : stores->list)
        if (auto store = weak.lock()) live.push_back(std::move(store));
    }
    // The line answers on its own queue, not the stores': each change moves over.
    for (const auto& store : live) {
      // Weak again for the trip through the queue: a change still waiting there does not prolong
      // the life of a store its owner has let go.
      std::weak_ptr<SMHealthStore> weak = store;
      store->queue_->async([weak, types, span] {
        if (auto self = weak.lock()) self->serviceChanged(types, span);
      });
    }
  });
}

// A store on an existing client. It opens no connection of its own and sets no interruption
// handler; changes reach it through pushes, and with a null pushes it is not registered for them.
std::shared_ptr<SMHealthStore> SMHealthStore::create(ipc::Client<SMHealthServiceInterface> client,
                                                     std::shared_ptr<SMHealthPushes> pushes) {
  auto store = std::make_shared<SMHealthStore>(Private{}, std::move(client));
  if (pushes) {
    std::lock_guard lock(pushes->stores_->mutex);
    pushes->stores_->list.push_back(store);
  }
  return store;
}

SMHealthStore::SMHealthStore(Private, ipc::Client<SMHealthServiceInterface> client)
    : queue_(dispatch::Queue::serial("com.orvek.healthd.client")), client_(std::move(client)) {}

// Only a store that made its own connection closes it. With a client handed in, connection_ is
// null and the line stays open for its other users.
SMHealthStore::~SMHealthStore() {
  if (connection_) connection_->invalidate();
}

// The number in the service's answer is not passed on; an empty optional means success. The
// completion runs wherever the client delivers the reply, without the extra hop to queue_ that
// other methods here make.
void SMHealthStore::saveSamples(const std::vector<SMSample>& samples, Done completion) {
  client_.call(I::kSaveSamples, samples, [completion](Result<std::int64_t> r) {
    if (completion) completion(r.ok() ? std::nullopt : std::optional<Error>(r.error()));
  });
}

void SMHealthStore::orderedSourcesForType(const std::string& type,
                                          std::function<void(std::vector<std::string>, std::optional<Error>)> completion) {
  // The closure captures the queue and not the store, so a pending request does not keep the store
  // alive, yet the answer still has a queue to be delivered on.
  client_.call(I::kOrderedSources, type, [completion, queue = queue_](Result<std::vector<std::string>> r) {
    queue->async([completion, r] {
      if (!completion) return;
      if (!r.ok()) return completion({}, r.error());
      completion(*r, std::nullopt);
    });
  });
}

void SMHealthStore::updateOrderedSources(const std::vector<std::string>& order, const std::string& type, Done completion) {
  // The message takes the type first and the order second, the reverse of this method's
  // parameters.
  client_.call(I::kSetOrderedSources, type, order, [completion, queue = queue_](Status r) {
    queue->async([completion, r] {
      if (completion) completion(r.ok() ? std::nullopt : std::optional<Error>(r.error()));
    });
  });
}

// Saves a workout and its samples in one message. The workout is a copy, and three of its fields
// are set here whatever the caller put in them: the kind, the value, which becomes the duration
// (start 1000 and end 2800 give 1800), and the list of member uuids.
void SMHealthStore::saveWorkout(SMSample workout, const std::vector<SMSample>& samples, Done completion) {
  workout.kind = SMSampleKind::Workout;
  workout.value = workout.endDate - workout.startDate;
  // Cleared first so that the list names exactly the samples saved along with the workout, not
  // leftovers from the caller's copy.
  workout.objects.clear();
  for (const SMSample& s : samples) workout.objects.push_back(s.uuid);
  // The workout goes first in the list, followed by the samples it refers to.
  std::vector<SMSample> all{workout};
  all.insert(all.end(), samples.begin(), samples.end());
  saveSamples(all, std::move(completion));
}

// A count of 0 comes both with a failure and with a request that deleted nothing, so callers must
// look at the error to tell the two apart.
void SMHealthStore::deleteSamples(const std::vector<Uuid>& uuids,
                                  std::function<void(std::int64_t, std::optional<Error>)> completion) {
  client_.call(I::kDeleteSamples, uuids, [completion](Result<std::int64_t> r) {
    if (completion) completion(r.ok() ? *r : 0, r.ok() ? std::nullopt : std::optional<Error>(r.error()));
  });
}

// Deletes by types and predicate in the service, without reading the samples into the client
// first. Failure is reported as a count of 0 together with the error.
void SMHealthStore::deleteSamplesOfTypes(const std::vector<std::string>& types, const SMPredicate& predicate,
                                         std::function<void(std::int64_t, std::optional<Error>)> completion) {
  client_.call(I::kDeleteSamplesOfTypes, types, predicate, [completion](Result<std::int64_t> r) {
    if (completion) completion(r.ok() ? *r : 0, r.ok() ? std::nullopt : std::optional<Error>(r.error()));
  });
}

// Asks for the restore status once. If progress is called at all, it is called a single time and
// before completion; on failure it is skipped and completion gets status 0 with the error.
void SMHealthStore::waitOnHealthCloudSync(std::function<void(double)> progress,
                                          std::function<void(std::int64_t, std::optional<Error>)> completion) {
  client_.call(I::kCloudRestoreStatus, [progress, completion](Result<std::tuple<std::int64_t, double>> r) {
    if (!r.ok()) {
      if (completion) completion(0, r.error());
      return;
    }
    const auto [status, fraction] = *r;
    // A negative fraction is not passed to progress as a share of the work done.
    if (fraction >= 0 && progress) progress(fraction);
    if (completion) completion(status, std::nullopt);
  });
}

void SMHealthStore::setDefaultValue(const std::string& key, const Value& value, Done completion) {
  client_.call(I::kSetDefaultValue, key, value, [completion](Status r) {
    if (completion) completion(r.ok() ? std::nullopt : std::optional<Error>(r.error()));
  });
}

// On failure the handler gets a default Value together with the error, so an empty value alone
// does not show that the call failed.
void SMHealthStore::getDefaultValue(const std::string& key, std::function<void(Value, std::optional<Error>)> handler) {
  client_.call(I::kDefaultValue, key, [handler](Result<Value> r) {
    if (handler) handler(r.ok() ? *r : Value(), r.ok() ? std::nullopt : std::optional<Error>(r.error()));
  });
}

void SMHealthStore::setBadgeCount(std::int64_t count, std::int64_t domain,
                                  std::function<void(bool, std::optional<Error>)> completion) {
  // The domain goes before the count, the reverse of the parameters. Both are 64-bit integers, so
  // the compiler would not notice a swap.
  client_.call(I::kSetBadgeCount, domain, count, [completion](Status r) {
    if (completion) completion(r.ok(), r.ok() ? std::nullopt : std::optional<Error>(r.error()));
  });
}

void SMHealthStore::badgeCount(std::int64_t domain, std::function<void(std::int64_t, std::optional<Error>)> handler) {
  client_.call(I::kBadgeCount, domain, [handler](Result<std::int64_t> r) {
    if (handler) handler(r.ok() ? *r : 0, r.ok() ? std::nullopt : std::optional<Error>(r.error()));
  });
}

// Callers work with a dictionary while the message carries the typed record. The conversion
// happens before sending, and characteristics() does the reverse on the answer.
void SMHealthStore::setCharacteristics(const Dictionary& characteristics, Done completion) {
  client_.call(I::kSetCharacteristics, SMCharacteristics::fromDictionary(characteristics), [completion](Status r) {
    if (completion) completion(r.ok() ? std::nullopt : std::optional<Error>(r.error()));
  });
}

void SMHealthStore::characteristics(std::function<void(Dictionary, std::optional<Error>)> handler) {
  client_.call(I::kCharacteristics, [handler](Result<SMCharacteristics> r) {
    if (handler) handler(r.ok() ? r->toDictionary() : Dictionary{}, r.ok() ? std::nullopt : std::optional<Error>(r.error()));
  });
}

void SMHealthStore::fetchMedicalIDData(MedicalIDHandler completion) {
  // Two cases give the completion no record: with an error the call failed, without one the
  // service answered that it has none.
  client_.call(I::kMedicalID, [completion, queue = queue_](Result<std::optional<SMMedicalIDData>> r) {
    queue->async([completion, r] {
      if (!completion) return;
      if (!r.ok()) return completion(std::nullopt, r.error());
      completion(*r, std::nullopt);
    });
  });
}

void SMHealthStore::updateMedicalIDData(const SMMedicalIDData& record, Done completion) {
  client_.call(I::kSaveMedicalID, record, [completion, queue = queue_](Status r) {
    queue->async([completion, r] {
      if (completion) completion(r.ok() ? std::nullopt : std::optional<Error>(r.error()));
    });
  });
}

void SMHealthStore::deleteMedicalIDData(Done completion) {
  // The bool in a successful answer is not passed on: whatever its value, the completion gets no
  // error.
  client_.call(I::kDeleteMedicalID, [completion, queue = queue_](Result<bool> r) {
    queue->async([completion, r] {
      if (completion) completion(r.ok() ? std::nullopt : std::optional<Error>(r.error()));
    });
  });
}

// Fills a new record in three steps, each started by the answer to the one before:
// characteristics, then height, then weight. A failure of the first ends the chain with the error,
// while a missing height or weight just leaves its field unset. The record is handed to the
// completion and not saved.
void SMHealthStore::createMedicalIDDataPrefilled(std::function<void(SMMedicalIDData, std::optional<Error>)> completion) {
  auto self = shared_from_this();
  characteristics([self, completion](Dictionary c, std::optional<Error> error) {
    if (error) {
      if (completion) completion({}, error);
      return;
    }
    // Shared because the steps run in separate callbacks, after this function has returned, and
    // they all write to the same record.
    auto record = std::make_shared<SMMedicalIDData>();
    record->birthday = c[kSMCharacteristicDateOfBirth].stringValue();
    record->bloodType = c[kSMCharacteristicBloodType].int64Value(0);
    // Reads at most one sample of a type and passes it on through the store's queue.
    auto latest = [self](const char* type, std::function<void(std::optional<SMSample>)> then) {
      self->client_.call(I::kSamples, std::string(type), SMPredicate{}, std::int64_t{1}, std::int64_t{2},
                         [self, then](Result<std::vector<SMSample>> r) {
                           std::optional<SMSample> found;
                           // A failed read and an empty list look the same to the next step, so an
                           // unreadable height does not stop the weight from being asked for.
                           if (r.ok() && !r->empty()) found = r->front();
                           self->queue_->async([then, found] { then(found); });
                         });
    };
    // The lambda takes its own copy of latest, because the local one is gone by the time the
    // height arrives. The value is multiplied by the factor from its unit to centimetres: 1.8 with
    // a factor of 100 is stored as 180.
    latest("Height", [self, record, completion, latest](std::optional<SMSample> height) {
      // A reading in a unit that does not convert is left out rather than misread.
      if (height)
        if (auto f = SMUnitFactor(height->unit, "cm")) record->heightCentimetres = height->value * *f;
      latest("BodyMass", [record, completion](std::optional<SMSample> weight) {
        if (weight)
          if (auto f = SMUnitFactor(weight->unit, "kg")) record->weightKilograms = weight->value * *f;
        if (completion) completion(*record, std::nullopt);
      });
    });
  });
}

namespace {

// An answer {app identity: status} handed to the completion on the store's queue.
std::function<void(Result<std::map<std::string, std::int64_t>>)> statusesByAppAnswer(
    std::shared_ptr<dispatch::Queue> queue,
    std::function<void(std::map<std::string, std::int64_t>, std::optional<Error>)> completion) {
  // On failure the completion gets an empty map with the error, so an empty map without one means
  // that the service listed no app.
  return [completion = std::move(completion), queue = std::move(queue)](Result<std::map<std::string, std::int64_t>> r) {
    queue->async([completion, r] {
      if (!completion) return;
      if (!r.ok()) return completion({}, r.error());
      completion(*r, std::nullopt);
    });
  };
}

}  // namespace

void SMHealthStore::allAuthorizationRecordsForType(
    const std::string& type, std::function<void(std::map<std::string, std::int64_t>, std::optional<Error>)> completion) {
  client_.call(I::kAuthorizationRecords, type, statusesByAppAnswer(queue_, std::move(completion)));
}

void SMHealthStore::setAuthorizationStatuses(const std::map<std::string, std::int64_t>& statuses,
                                             const std::string& bundleIdentifier, Done completion) {
  // The message takes the app first and the statuses second, unlike
  // setObjectAuthorizationStatuses, which sends its statuses first.
  client_.call(I::kSetAuthorizationStatuses, bundleIdentifier, SMTypeStatuses{statuses}, [completion, queue = queue_](Status r) {
    queue->async([completion, r] {
      if (completion) completion(r.ok() ? std::nullopt : std::optional<Error>(r.error()));
    });
  });
}

bool SMDevice::isConnectedGymDevice() const { return localIdentifier == kSMConnectedGymDeviceIdentifier; }

// Without a model there is no name, even when the manufacturer is known. Manufacturer "M" and
// model "T5" give "M T5"; model "T5" alone gives "T5".
std::optional<std::string> SMDevice::connectedGymDeviceFullName() const {
  if (model.empty()) return std::nullopt;
  return manufacturer.empty() ? model : manufacturer + " " + model;
}

// Turns the service's list of sample sources into one record per pair of device and source.
// Entries for the same pair are merged by adding their counts type by type: 10 and 5 samples of
// one type become 15.
void SMHealthStore::sampleDevices(std::function<void(std::vector<SMDeviceRecord>, std::optional<Error>)> completion) {
  client_.call(I::kSampleSources, [completion, queue = queue_](Result<std::vector<SMSampleSourceEntry>> r) {
    queue->async([completion, r] {
      if (!completion) return;
      if (!r.ok()) return completion({}, r.error());
      std::vector<SMDeviceRecord> out;
      for (const SMSampleSourceEntry& entry : *r) {
        SMDeviceRecord record;
        record.source = entry.source;
        record.device = SMDevice{entry.device, entry.manufacturer, entry.model, entry.localIdentifier};
        if (record.device == SMDevice{}) continue;  // written by no device
        record.samplesByType = entry.types;
        // The device alone is not enough to match, since one device can deliver through several
        // sources. The search is linear and the result keeps the order in which the pairs first
        // appear.
        auto same = std::find_if(out.begin(), out.end(), [&](const SMDeviceRecord& o) {
          return o.device == record.device && o.source == record.source;
        });
        if (same == out.end()) {
          out.push_back(std::move(record));
        } else {
          // A type that the existing record lacks starts at 0 through operator[], so new types are
          // added and known ones summed by the same line.
          for (const auto& [type, count] : record.samplesByType) same->samplesByType[type] += count;
        }
      }
      completion(std::move(out), std::nullopt);
    });
  });
}

// Filters the answer of sampleDevices, whose completion already runs on the store's queue. No
// match gives an empty list; an empty optional is kept for failure.
void SMHealthStore::fetchDevicesMatchingLocalIdentifiers(
    const std::set<std::string>& localIdentifiers,
    std::function<void(std::optional<std::vector<SMDevice>>, std::optional<Error>)> completion) {
  sampleDevices([localIdentifiers, completion](std::vector<SMDeviceRecord> records, std::optional<Error> e) {
    if (!completion) return;
    if (e) return completion(std::nullopt, e);
    std::vector<SMDevice> out;
    // A device with several sources has several records, so it is compared with those already
    // taken and listed once.
    for (const auto& r : records)
      if (localIdentifiers.count(r.device.localIdentifier) && std::find(out.begin(), out.end(), r.device) == out.end())
        out.push_back(r.device);
    completion(std::move(out), std::nullopt);
  });
}

// Answers from the shared preferences without asking the service. An unset preference gives an
// empty list; one of the wrong form gives an error.
void SMHealthStore::healthPeripheralsWithFilter(
    std::int64_t, std::function<void(std::optional<std::vector<SMHealthPeripheral>>, std::optional<Error>)> handler) {
  (void)UserDefaults::shared().synchronize(kSMHealthServiceName);
  const Value setting = UserDefaults::shared().copyAppValue("HealthPeripherals", kSMHealthServiceName);
  // Starts as an empty list, the answer for an unset preference. From here on, an empty optional
  // marks a setting that could not be read.
  std::optional<std::vector<SMHealthPeripheral>> found = std::vector<SMHealthPeripheral>{};
  if (!setting.isNull()) {
    const Array* list = setting.asArray();
    // This reset also protects the loop below, whose condition tests found before it touches list,
    // so a null list is not dereferenced.
    if (!list) found.reset();
    for (std::size_t i = 0; found && i < list->size(); ++i) {
      const Dictionary* entry = (*list)[i].asDictionary();
      const Value* identifier = entry ? entry->find("identifier") : nullptr;
      // One entry without a well-formed uuid as its identifier rejects the whole setting, so the
      // caller does not get a partial list that looks complete. Type and name may be absent.
      if (!identifier || !identifier->isString() || !Uuid::parse(identifier->stringValue())) {
        found.reset();
        break;
      }
      SMHealthPeripheral p;
      p.identifier = identifier->stringValue();
      if (const Value* type = entry->find("type")) p.type = type->int64Value(0);
      if (const Value* name = entry->find("name")) p.name = name->stringValue();
      found->push_back(std::move(p));
    }
  }
  // The setting has been read by now, but the answer still goes through the queue, so the handler
  // is called asynchronously here as it is for answers from the service.
  queue_->async([handler, found] {
    if (!handler) return;
    if (!found)
      return handler(std::nullopt, Error::withDescription(kSMHealthErrorDomain, kSMHealthErrorInvalidArgument,
                                                          "The health peripherals setting does not read as a list of peripherals"));
    handler(found, std::nullopt);
  });
}

// Unpaired entries are passed over, so an unpaired device does not hide a paired one further down
// with the same source. With several paired matches the first one wins.
std::optional<SMWristDeviceInfo> SMPairedDevicesSnapshot::deviceInfoForSourceBundleIdentifier(const std::string& source) const {
  for (const auto& d : devices)
    if (d.paired && d.source == source) return d;
  return std::nullopt;
}

namespace {
// The wrist devices of the "WristDevices" setting; none when it does not read as a list of
// devices each with its source.
std::optional<std::vector<SMWristDeviceInfo>> wristDevicesSetting() {
  (void)UserDefaults::shared().synchronize(kSMHealthServiceName);
  const Value setting = UserDefaults::shared().copyAppValue("WristDevices", kSMHealthServiceName);
  std::vector<SMWristDeviceInfo> out;
  // An unset preference means no devices, which is a valid answer and differs from the empty
  // optional for a malformed one.
  if (setting.isNull()) return out;
  const Array* list = setting.asArray();
  if (!list) return std::nullopt;
  for (const Value& item : *list) {
    const Dictionary* entry = item.asDictionary();
    const Value* source = entry ? entry->find("source") : nullptr;
    // A single entry without a usable source makes the whole setting unreadable, since the lookups
    // here go by source.
    if (!source || !source->isString() || source->stringValue().empty()) return std::nullopt;
    SMWristDeviceInfo info;
    info.source = source->stringValue();
    if (const Value* name = entry->find("name")) info.name = name->stringValue();
    // Without this key the entry keeps the default of SMWristDeviceInfo; true is the fallback for
    // a key whose value gives no bool.
    if (const Value* paired = entry->find("paired")) info.paired = paired->boolValue(true);
    out.push_back(std::move(info));
  }
  return out;
}
}  // namespace

void SMHealthStore::fetchSyncPairedDevicesWithCompletion(
    std::function<void(std::optional<SMPairedDevicesSnapshot>, std::optional<Error>)> handler) {
  // The preference is read on the caller's thread, and just the finished result is carried to the
  // queue.
  auto devices = wristDevicesSetting();
  queue_->async([handler, devices] {
    if (!handler) return;
    if (!devices)
      return handler(std::nullopt, Error::withDescription(kSMHealthErrorDomain, kSMHealthErrorInvalidArgument,
                                                          "The wrist devices setting does not read as a list of devices"));
    handler(SMPairedDevicesSnapshot{*devices}, std::nullopt);
  });
}

// Unlike deviceInfoForSourceBundleIdentifier, this also counts devices that are not paired. A
// setting that cannot be read gives false.
bool SMHealthStore::isWristDeviceSource(const std::string& source) {
  const auto devices = wristDevicesSetting();
  return devices && std::any_of(devices->begin(), devices->end(), [&](const SMWristDeviceInfo& d) { return d.source == source; });
}

bool SMHealthStore::isStepCountingAvailable() {
  (void)UserDefaults::shared().synchronize(kSMHealthServiceName);
  // Passing true as the fallback makes the feature count as available unless the preference says
  // otherwise.
  return UserDefaults::shared().copyAppValue("StepCountingAvailable", kSMHealthServiceName).boolValue(true);
}

bool SMHealthStore::isHealthDataAvailable() {
  (void)UserDefaults::shared().synchronize(kSMHealthServiceName);
  return UserDefaults::shared().copyAppValue("HealthDataAvailable", kSMHealthServiceName).boolValue(true);
}

void SMHealthStore::fetchAppSourcesRequiringAuthorization(
    std::function<void(std::optional<std::vector<SMSource>>, std::optional<Error>)> completion) {
  // An empty list without an error means that the service named no sources; failure gives no list
  // at all.
  client_.call(I::kAuthorizationSources, [completion, queue = queue_](Result<std::vector<SMSource>> r) {
    queue->async([completion, r] {
      if (!completion) return;
      if (!r.ok()) return completion(std::nullopt, r.error());
      completion(*r, std::nullopt);
    });
  });
}

void SMHealthStore::setAuthorization(const std::string& bundleIdentifier, const std::string& type, bool mayRead,
                                     bool mayWrite, Done completion) {
  client_.call(I::kSetAuthorization, bundleIdentifier, type, mayRead, mayWrite, [completion, queue = queue_](Status r) {
    queue->async([completion, r] {
      if (completion) completion(r.ok() ? std::nullopt : std::optional<Error>(r.error()));
    });
  });
}

// Failure gives an empty optional and not 0, so that a size of 0 bytes remains a real answer.
void SMHealthStore::getRaveruRirectorySizeInBytesWithCompletion(
    std::function<void(std::optional<std::int64_t>, std::optional<Error>)> completion) {
  client_.call(I::kDirectorySize, [completion, queue = queue_](Result<std::int64_t> r) {
    queue->async([completion, r] {
      if (!completion) return;
      if (!r.ok()) return completion(std::nullopt, r.error());
      completion(*r, std::nullopt);
    });
  });
}

// The options go to the service unchanged. The number it answers with is dropped, and the
// completion learns only whether the call succeeded.
void SMHealthStore::obliterateRaveruRataWithOptions(std::int64_t options, std::function<void(bool, std::optional<Error>)> completion) {
  client_.call(I::kObliterate, options, [completion, queue = queue_](Result<std::int64_t> r) {
    queue->async([completion, r] {
      if (completion) completion(r.ok(), r.ok() ? std::nullopt : std::optional<Error>(r.error()));
    });
  });
}

// Sends the same message as sampleDevices but makes one record per entry: nothing is merged, and
// entries written by no device are kept.
void SMHealthStore::sampleSources(std::function<void(std::vector<SMSourceRecord>, std::optional<Error>)> completion) {
  client_.call(I::kSampleSources, [completion, queue = queue_](Result<std::vector<SMSampleSourceEntry>> r) {
    queue->async([completion, r] {
      if (!completion) return;
      if (!r.ok()) return completion({}, r.error());
      std::vector<SMSourceRecord> out;
      for (const SMSampleSourceEntry& entry : *r) {
        SMSourceRecord record;
        record.source = entry.source;
        record.device = entry.device;
        record.samplesByType = entry.types;
        out.push_back(std::move(record));
      }
      completion(std::move(out), std::nullopt);
    });
  });
}

// Registration and start both happen on the store's queue, and the queued block holds the store
// until it has run. A query stopped before its turn comes is not started.
void SMHealthStore::executeQuery(const std::shared_ptr<SMQuery>& query) {
  if (!query) return;
  queue_->async([self = shared_from_this(), query] {
    if (query->stopped_) return;
    if (query->isLongRunning()) {
      // Executing a listed query again does not list it twice, or each change would reach it
      // twice; it does ask for another run.
      if (std::find(self->longRunning_.begin(), self->longRunning_.end(), query) == self->longRunning_.end())
        self->longRunning_.push_back(query);
      // The observation is requested before the first run, so that a change made just after the
      // data was read is announced and not missed.
      self->observeLongRunning();
    }
    self->start(query);
  });
}

// Works in two steps: the flag takes effect at once, even for a run whose answer is still on its
// way, while the removal from the list waits for its turn on the queue that owns the list.
void SMHealthStore::stopQuery(const std::shared_ptr<SMQuery>& query) {
  if (!query) return;
  query->stopped_ = true;  // no handler of it runs from now on
  queue_->async([self = shared_from_this(), query] {
    auto& list = self->longRunning_;
    list.erase(std::remove(list.begin(), list.end(), query), list.end());
  });
}

// Asks the service to announce changes of the types that the listed queries watch and that are not
// yet observed. With A observed and two queries watching A, B and B, the request names just B.
void SMHealthStore::observeLongRunning() {
  std::vector<std::string> types;
  for (const auto& q : longRunning_) {
    for (const std::string& t : q->observedTypes())
      if (!observed_.count(t) && std::find(types.begin(), types.end(), t) == types.end()) types.push_back(t);
  }
  if (types.empty()) return;
  // Date-range queries concern every type: they ask for every type the store knows of
  // through the catch-all observation below.
  client_.call(I::kObserve, types, [self = shared_from_this(), types](Status r) {
    // Types count as observed only once the service has agreed. After a failure they stay out of
    // the set, so the next call of this method asks for them again.
    if (r.ok()) {
      self->observed_.insert(types.begin(), types.end());
    } else {
      storeLog().error("Observing the health store failed: %{public}@", r.error());
    }
  });
}

// One run at a time per query: a change arriving meanwhile runs it once more afterwards.
void SMHealthStore::start(const std::shared_ptr<SMQuery>& query) {
  // Checked here as well as in executeQuery, because retries, changes and the service's return
  // lead here directly and the query may have been stopped in between.
  if (query->stopped_) return;
  if (query->running_) {
    // A flag and not a counter: three changes during one run lead to one further run, which reads
    // the state after all three.
    query->again_ = true;
    return;
  }
  // A failure that looked like the service's end, and the service has not ended since:
  // the query's own, told before it runs again.
  if (auto tell = std::exchange(query->heldFailure_, nullptr)) {
    tell();
    // The handler just called may have stopped the query.
    if (query->stopped_) return;
  }
  query->running_ = true;
  // Numbers the runs, so that a retry waiting from an earlier run can see that another has begun
  // since.
  ++query->starts_;
  std::weak_ptr<SMHealthStore> weak = shared_from_this();
  // run must call this once, whether it succeeded, failed or was stopped: running_ stays true
  // until then, and further starts only set again_. The closure keeps the query alive but not the
  // store.
  query->run(*this, [weak, query](bool ok) {
    auto self = weak.lock();
    query->running_ = false;
    // Read and cleared with every answer, so that the end of the service during one run is not
    // blamed for a failure of a later one.
    const bool serviceEnded = std::exchange(query->serviceEndedWhileRunning_, false);
    if (!self || query->stopped_) {
      query->heldFailure_ = nullptr;
      return;
    }
    if (!ok && query->isLongRunning()) {
      // The service's end was heard while the run was out: that end was the failure, and
      // the request now goes to the service the bus starts next.
      if (query->heldFailure_ && serviceEnded) {
        query->heldFailure_ = nullptr;
        query->again_ = false;
        return self->start(query);
      }
      // Otherwise tried again later, unless the service's return or a change has started
      // it again by then.
      query->retryDelay_ = query->retryDelay_ == 0 ? kFirstRetry : std::min(query->retryDelay_ * 2, kLastRetry);
      // The retry fires only if no run has begun since: one set after run 5 does nothing when
      // starts_ has reached 6.
      self->queue_->after(query->retryDelay_, [weak, query, starts = query->starts_] {
        auto again = weak.lock();
        if (again && query->starts_ == starts) again->start(query);
      });
      return;
    }
    // A success ends the series of failures, so the next one waits the shortest delay again.
    if (ok) query->retryDelay_ = 0;
    // Cleared before the new start, so that it records just the changes arriving during that run.
    if (query->again_) {
      query->again_ = false;
      self->start(query);
    }
  });
}

// Reaches the queries that watch one of the changed types. The query is told through changed()
// before start(), so it knows what changed when its run begins. The copied list holds a reference
// to each query for the whole loop.
void SMHealthStore::serviceChanged(const std::vector<std::string>& types, const std::optional<SMDateRange>& span) {
  auto copy = longRunning_;
  for (const auto& q : copy)
    if (q->concerns(types)) {
      if (!q->stopped_) q->changed(types, span);
      start(q);
    }
}

// One shared type is enough, however many others the change names.
bool SMObserverQuery::concerns(const std::vector<std::string>& types) const {
  for (const std::string& t : types)
    if (std::find(types_.begin(), types_.end(), t) != types_.end()) return true;
  return false;
}

// The handler hears of its own types only, in the order the change lists them: for a change of A,
// B, C, a query watching C and A is told A, C.
void SMObserverQuery::changed(const std::vector<std::string>& types, const std::optional<SMDateRange>& span) {
  if (!handler_) return;
  std::vector<std::string> mine;
  for (const std::string& t : types)
    if (std::find(types_.begin(), types_.end(), t) != types_.end()) mine.push_back(t);
  handler_(*this, mine, span);
}

void SMHealthStore::serviceReturned() {
  // The service ended: what it knew of our observations went with it.
  storeLog().log("health-service went away; %{public}d queries resume from their anchors",
                 static_cast<int>(longRunning_.size()));
  // Must come before observeLongRunning, which leaves out types already in the set and would
  // otherwise ask the new service for nothing.
  observed_.clear();
  if (longRunning_.empty()) return;
  observeLongRunning();
  auto copy = longRunning_;
  for (const auto& q : copy) {
    // What changed while it was away went unannounced: anything of the types may have.
    if (!q->stopped_) q->changed(q->observedTypes(), std::nullopt);
    q->heldFailure_ = nullptr;  // the service's end cut that run short
    // For a run still waiting, the start() below merely sets again_. This flag lets the answer,
    // when it fails, be recognised as cut off by the service and repeated at once; if the run
    // succeeds after all, again_ brings one more run.
    if (q->running_) q->serviceEndedWhileRunning_ = true;
    start(q);
  }
}

// Reads page by page like SMSampleQuery::run, but returns the list directly instead of calling a
// handler. A limit of 0 or less means no limit. If one page fails, the samples already read are
// discarded and only the error is returned.
Result<std::vector<SMSample>> SMHealthStore::readSamples(const std::string& type, const SMPredicate& predicate,
                                                        std::int64_t limit, std::int64_t sort) {
  std::vector<SMSample> all;
  for (;;) {
    // The last page is cut to what is still wanted: a limit of 2500 asks for 1000, 1000 and 500.
    // It cannot reach 0, because the loop returns as soon as the limit is met.
    const std::int64_t page = limit > 0 ? std::min(kPageSize, limit - static_cast<std::int64_t>(all.size())) : kPageSize;
    // The first page has nothing to go on from. Later ones pass the last sample's date, the end
    // date when sorted by EndDescending and the start date otherwise, along with its anchor, since
    // several samples can share one date.
    auto samples = all.empty() ? client_.call(I::kSamples, type, predicate, page, sort)
                               : client_.call(I::kSamplesAfter, type, predicate, page, sort,
                                              sort == SMSampleQuery::EndDescending ? all.back().endDate : all.back().startDate,
                                              all.back().anchor);
    if (!samples.ok()) return samples.error();
    // A page shorter than asked for is the end of the list. With no limit and exactly 2000
    // samples, a third request returns none and ends the loop; with a limit of 2000, the check
    // below ends it after two.
    const bool last = static_cast<std::int64_t>(samples->size()) < page;
    all.insert(all.end(), std::make_move_iterator(samples->begin()), std::make_move_iterator(samples->end()));
    if (last || (limit > 0 && static_cast<std::int64_t>(all.size()) >= limit)) return all;
  }
}

void SMSampleQuery::run(SMHealthStore& store, std::function<void(bool)> done) {
  // Captured by the callbacks, so the query lives until its answer is in, even if the caller drops
  // it.
  auto self = std::static_pointer_cast<SMSampleQuery>(shared_from_this());
  // A long list comes in pages, each going on after the last sample of the one before, so
  // that no one answer is large, and the service, answering many clients, answers each
  // page well within the client's time-out. The handler still gets the whole list once.
  auto all = std::make_shared<std::vector<SMSample>>();
  // The single way out of a run. The handler comes first and done second, so a repeat of the query
  // begins after the handler has returned. done is called for a stopped query too, or start()
  // would think it still running.
  auto finish = [self, done, all](std::optional<Error> error) {
    if (!self->stopped_ && self->handler_) {
      if (error) self->handler_(*self, {}, std::move(error));
      else self->handler_(*self, std::move(*all), std::nullopt);
    }
    done(!error);
  };
  auto page = std::make_shared<std::function<void()>>();
  // The function needs itself to ask for the next page. A strong pointer inside it would be a
  // cycle and leak the whole chain, so it keeps a weak one.
  std::weak_ptr<std::function<void()>> again = page;
  ipc::Client<SMHealthServiceInterface> client = store.client();
  *page = [self, all, finish, again, client] {
    // The call in flight holds the chain; nothing holds it once the last page is in.
    auto hold = again.lock();
    const std::int64_t left = self->limit_ > 0 ? self->limit_ - static_cast<std::int64_t>(all->size()) : kPageSize;
    const std::int64_t asked = std::min(left, kPageSize);
    auto answered = [self, all, finish, hold, asked](Result<std::vector<SMSample>> r) {
      if (!r.ok()) return finish(r.error());
      std::vector<SMSample>& samples = *r;
      // Computed before the page is appended, so the total is what was there plus what just came.
      // With a limit of 2500 and 2000 already read, a page of 500 is the last.
      const bool last = static_cast<std::int64_t>(samples.size()) < asked ||
                        (self->limit_ > 0 && static_cast<std::int64_t>(all->size() + samples.size()) >= self->limit_);
      if (all->empty()) *all = std::move(samples);
      else all->insert(all->end(), std::make_move_iterator(samples.begin()), std::make_move_iterator(samples.end()));
      // A query stopped between pages asks for no more; finish then skips the handler and still
      // reports to done.
      if (last || self->stopped_) return finish(std::nullopt);
      (*hold)();
    };
    const std::int64_t sort = static_cast<std::int64_t>(self->sort_);
    if (all->empty())
      return client.call(I::kSamples, self->type_, self->predicate_, asked, sort, std::move(answered));
    const SMSample& from = all->back();
    // Must be the date the list is sorted by, or the next page would begin at the wrong place and
    // repeat or skip samples.
    const double date = self->sort_ == EndDescending ? from.endDate : from.startDate;
    client.call(I::kSamplesAfter, self->type_, self->predicate_, asked, sort, date, from.anchor,
                 std::move(answered));
  };
  (*page)();
}

// Each run asks for what was added and deleted since anchor_, so a repeated run brings just the
// difference. A failed run leaves the anchor alone, and the next one asks again from the same
// place.
void SMAnchoredObjectQuery::run(SMHealthStore& store, std::function<void(bool)> done) {
  auto self = std::static_pointer_cast<SMAnchoredObjectQuery>(shared_from_this());
  store.client().call(
      I::kAnchoredSamples, type_, predicate_, anchor_, limit_,
      [self, done](Result<std::tuple<std::vector<SMSample>, std::vector<Uuid>, std::int64_t>> r) {
        // The anchor is not advanced here, since these changes are not delivered to anyone.
        if (self->stopped_) return done(r.ok());
        // Until the first successful answer results_ is called, for failures too. Afterwards
        // update_ takes over if there is one, and otherwise results_ goes on.
        Handler& handler = self->delivered_ && self->update_ ? self->update_ : self->results_;
        if (!r.ok()) {
          // The closure may be stored in the query itself, as heldFailure_. It therefore holds a
          // plain pointer, since a shared one would keep the query alive through its own member.
          // The handler is copied, not referred to.
          if (handler)
            self->tellFailure(r.error(), [q = self.get(), handler, e = r.error()] { handler(*q, {}, {}, q->anchor_, e); });
          // Comes after tellFailure, because the done callback in start() looks at heldFailure_ to
          // decide between an immediate repeat and a delayed one.
          return done(false);
        }
        auto& [added, deleted, anchor] = *r;
        // Stored before the handler is called, so the query already shows the new position while
        // the handler runs.
        self->anchor_ = anchor;
        self->delivered_ = true;
        if (handler) handler(*self, std::move(added), deleted, anchor, std::nullopt);
        done(true);
      });
}

// Failures go straight to the handler here, without tellFailure. A stopped query skips the handler
// but still reports to done.
void SMStatisticsQuery::run(SMHealthStore& store, std::function<void(bool)> done) {
  auto self = std::static_pointer_cast<SMStatisticsQuery>(shared_from_this());
  auto answer = [self, done](Result<SMStatistics> r) {
    if (!self->stopped_ && self->handler_) {
      if (!r.ok()) self->handler_(*self, std::nullopt, r.error());
      else self->handler_(*self, std::move(*r), std::nullopt);
    }
    done(r.ok());
  };
  // The service has separate messages for an answer in a given unit and for one without; both lead
  // to the same answer closure.
  if (unit_) store.client().call(I::kStatisticsInUnit, type_, predicate_, options_, *unit_, answer);
  else store.client().call(I::kStatistics, type_, predicate_, options_, answer);
}

void SMStatisticsCollectionQuery::run(SMHealthStore& store, std::function<void(bool)> done) {
  auto self = std::static_pointer_cast<SMStatisticsCollectionQuery>(shared_from_this());
  // The interval, its anchor date, the time zone and the range all go to the service, which
  // returns the finished list of statistics; no grouping is done on this side.
  store.client().call(I::kStatisticsCollection, type_, predicate_, options_, anchorDate_,
                      static_cast<std::int64_t>(interval_.unit), interval_.count, timeZone_, start_, end_,
                      [self, done](Result<std::vector<SMStatistics>> r) {
                        if (!self->stopped_ && self->handler_) {
                          if (!r.ok()) self->handler_(*self, {}, r.error());
                          else self->handler_(*self, std::move(*r), std::nullopt);
                        }
                        done(r.ok());
                      });
}

// Asks for the whole range on each run and delivers the full answer, unlike the anchored query,
// which delivers differences.
void SMLatestSummariesQuery::run(SMHealthStore& store, std::function<void(bool)> done) {
  auto self = std::static_pointer_cast<SMLatestSummariesQuery>(shared_from_this());
  store.client().call(I::kLatestSamples, start_, end_, [self, done](Result<std::vector<SMSample>> r) {
    if (!self->stopped_) {
      // The same switch as in the anchored query: results_ until something has been delivered,
      // then update_ if it is set.
      Handler& handler = self->delivered_ && self->update_ ? self->update_ : self->results_;
      if (handler) {
        if (!r.ok()) {
          self->tellFailure(r.error(), [q = self.get(), handler, e = r.error()] { handler(*q, {}, e); });
        } else {
          self->delivered_ = true;
          handler(*self, std::move(*r), std::nullopt);
        }
      }
    }
    done(r.ok());
  });
}

// Asks for the date ranges by type, with no argument to narrow them. One handler serves the first
// answer and later ones, so nothing is kept about what was delivered.
void SMDateRangeQuery::run(SMHealthStore& store, std::function<void(bool)> done) {
  auto self = std::static_pointer_cast<SMDateRangeQuery>(shared_from_this());
  store.client().call(I::kDateRanges, [self, done](Result<std::map<std::string, SMDateRange>> r) {
    if (!self->stopped_ && self->handler_) {
      if (!r.ok()) {
        // The plain pointer is enough: the closure is either called at once or kept inside the
        // query it points to.
        self->tellFailure(r.error(), [q = self.get(), e = r.error()] { q->handler_(*q, {}, e); });
      } else {
        self->handler_(*self, *r, std::nullopt);
      }
    }
    done(r.ok());
  });
}

namespace {
// The one list behind both concerns() and observedTypes() of the activity query. Were the two to
// differ, the query would observe changes it then ignores, or wait for changes nobody announces.
const std::vector<std::string>& activityTypes() {
  // Never destroyed: the store's queue may still ask for it while the process exits.
  static const auto* types = new std::vector<std::string>{kSMActiveEnergyType, kSMExerciseTimeType, kSMStandHourType,
                                                          kSMStepCountType, kSMMoveGoalType};
  return *types;
}
}  // namespace

// Overridden because a summary draws on several types: a change of any in the fixed list makes it
// run again.
bool SMActivitySummaryQuery::concerns(const std::vector<std::string>& types) const {
  for (const std::string& t : types)
    if (std::find(activityTypes().begin(), activityTypes().end(), t) != activityTypes().end()) return true;
  return false;
}

std::vector<std::string> SMActivitySummaryQuery::observedTypes() const { return activityTypes(); }

// Follows the pattern of the anchored query but keeps no anchor: each run fetches the summaries
// from first_ to last_ anew, so a failed run loses nothing that the next one does not fetch.
void SMActivitySummaryQuery::run(SMHealthStore& store, std::function<void(bool)> done) {
  auto self = std::static_pointer_cast<SMActivitySummaryQuery>(shared_from_this());
  store.client().call(I::kActivitySummaries, first_, last_, timeZone_,
                      [self, done](Result<std::vector<SMActivitySummary>> r) {
    if (self->stopped_) return done(r.ok());
    Handler& handler = self->delivered_ && self->update_ ? self->update_ : self->results_;
    if (!r.ok()) {
      if (handler) self->tellFailure(r.error(), [q = self.get(), handler, e = r.error()] { handler(*q, {}, e); });
      return done(false);
    }
    self->delivered_ = true;
    if (handler) handler(*self, std::move(*r), std::nullopt);
    done(true);
  });
}

void SMHealthStore::requestAuthorization(const std::vector<std::string>& typesToShare,
                                         const std::vector<std::string>& typesToRead,
                                         std::function<void(std::optional<Uuid>, std::optional<Error>)> completion) {
  // Success gives the completion a uuid and no error, failure an error and no uuid.
  client_.call(I::kRequestAuthorization, typesToShare, typesToRead, [completion, queue = queue_](Result<Uuid> r) {
    queue->async([completion, r] {
      if (!completion) return;
      if (!r.ok()) return completion(std::nullopt, r.error());
      completion(*r, std::nullopt);
    });
  });
}

void SMHealthStore::requestDocumentAuthorization(
    const std::string& documentType,
    std::function<void(std::optional<Uuid>, std::vector<Uuid>, std::optional<Error>)> completion) {
  // The service answers with a pair, which is split into separate arguments here. On failure the
  // list is empty and the uuid absent.
  client_.call(I::kRequestDocumentAuthorization, documentType,
               [completion, queue = queue_](Result<std::tuple<Uuid, std::vector<Uuid>>> r) {
                 queue->async([completion, r] {
                   if (!completion) return;
                   if (!r.ok()) return completion(std::nullopt, {}, r.error());
                   completion(std::get<0>(*r), std::get<1>(*r), std::nullopt);
                 });
               });
}

// One of the two handlers is called for an answer, not both, and each may be left empty, in which
// case its outcome is dropped.
void SMHealthStore::beginAuthorizationDelegateTransaction(
    const Uuid& session, std::function<void(Dictionary, std::vector<Dictionary>)> sourceHandler,
    std::function<void(Error)> errorHandler) {
  client_.call(I::kBeginAuthorizationDelegateTransaction, session,
               [sourceHandler, errorHandler, queue = queue_](
                   Result<std::tuple<SMAuthorizationRequester, std::vector<SMRequestedDocument>>> r) {
                 queue->async([sourceHandler, errorHandler, r] {
                   if (!r.ok()) {
                     if (errorHandler) errorHandler(r.error());
                     return;
                   }
                   // The sheet's face keeps the records' dictionary form.
                   std::vector<Dictionary> documents;
                   for (const SMRequestedDocument& d : std::get<1>(*r)) documents.push_back(d.toDictionary());
                   if (sourceHandler) sourceHandler(std::get<0>(*r).toDictionary(), std::move(documents));
                 });
               });
}

void SMHealthStore::endAuthorizationDelegateTransaction(const Uuid& session, const std::optional<Error>& error,
                                                        Done completion) {
  // The optional error is part of the message itself: it tells the service how the transaction
  // ended. The error given to the completion is a different one, namely whether this message got
  // through.
  client_.call(I::kEndAuthorizationDelegateTransaction, session, error, [completion, queue = queue_](Status r) {
    queue->async([completion, r] {
      if (completion) completion(r.ok() ? std::nullopt : std::optional<Error>(r.error()));
    });
  });
}

void SMHealthStore::setObjectAuthorizationStatuses(const std::map<Uuid, std::int64_t>& statuses,
                                                   const std::string& bundleIdentifier,
                                                   std::function<void(bool, std::optional<Error>)> completion) {
  // The statuses go before the app here, the opposite of setAuthorizationStatuses.
  client_.call(I::kSetObjectAuthorizationStatuses, SMDocumentStatuses{statuses}, bundleIdentifier,
               [completion, queue = queue_](Status r) {
    queue->async([completion, r] {
      if (completion) completion(r.ok(), r.ok() ? std::nullopt : std::optional<Error>(r.error()));
    });
  });
}

void SMHealthStore::objectAuthorizationStatuses(
    const std::vector<Uuid>& documents, std::function<void(std::map<Uuid, std::int64_t>, std::optional<Error>)> completion) {
  client_.call(I::kObjectAuthorizationStatuses, documents, [completion, queue = queue_](Result<SMDocumentDecisions> r) {
    queue->async([completion, r] {
      if (!completion) return;
      if (!r.ok()) return completion({}, r.error());
      // The decisions are copied into a std::map, so the caller gets one status per document,
      // ordered by uuid.
      completion(std::map<Uuid, std::int64_t>(r->decisions.begin(), r->decisions.end()), std::nullopt);
    });
  });
}

// Only the sample's uuid is sent, so its other fields have no effect. The answer has the same form
// as in allAuthorizationRecordsForType and shares its delivery.
void SMHealthStore::retrieveAllAuthorizationRecordsForSample(
    const SMSample& sample, std::function<void(std::map<std::string, std::int64_t>, std::optional<Error>)> completion) {
  client_.call(I::kObjectAuthorizationRecords, sample.uuid, statusesByAppAnswer(queue_, std::move(completion)));
}

// The objects are reduced to their uuids before sending. An empty list is sent as well, so the
// completion still gets its answer from the service.
void SMHealthStore::resetSelectedObjectAuthorizationStatuses(const std::vector<SMSample>& objects,
                                                             std::function<void(bool, std::optional<Error>)> completion) {
  std::vector<Uuid> uuids;
  for (const SMSample& s : objects) uuids.push_back(s.uuid);
  client_.call(I::kResetObjectAuthorizationStatuses, uuids, [completion, queue = queue_](Status r) {
    queue->async([completion, r] {
      if (completion) completion(r.ok(), r.ok() ? std::nullopt : std::optional<Error>(r.error()));
    });
  });
}

}  // namespace platform::health

