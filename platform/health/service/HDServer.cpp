/*
 * Serves the health store to other processes: it admits connections by their verified identity,
 * turns their calls into database work and tells observers what changed. One serial work queue
 * owns the writing connection, the observers and the authorization sessions, so these need no
 * lock. Queries that change nothing can go to a read lane, which has its own queue and query-only
 * connection. A handler checks its arguments, then hands its work to run() or read(), which apply
 * the configured faults and choose the queue. create() comes before start(), because the queued
 * work shares ownership of the server.
 */
#include "platform/health/service/HDServer.h"
#include "platform/health/service/HDServerRooms.h"
#include "platform/health/service/HDServerEntry.h"
#include "platform/health/service/HDSampleValidation.h"

#include <malloc.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/appcatalog/LSApplicationCatalog.h"
#include "platform/base/Files.h"
#include "platform/base/UserDefaults.h"
#include "platform/codesign/CodeSignature.h"
#include "platform/ipc/Holding.h"
#include "platform/log/Log.h"
#include "platform/notify/Notify.h"

namespace platform::health {

namespace {

log::Logger& serverLog() { return log::Logger::get("com.orvek.healthd", "server"); }

// Reads the settings as last synchronized; production() and cloudRestoreStatus() synchronize first
// because they want the present values.
Value setting(const std::string& key) { return UserDefaults::shared().copyAppValue(key, kSMHealthServiceName); }

Error healthError(std::int64_t code, const std::string& text) {
  return Error::withDescription(kSMHealthErrorDomain, code, text);
}

// A setting may hold its number as a real or as an integer: the real is tried first, and the
// integer reading is the fallback.
double seconds(const Value& v) {
  if (auto d = v.asDouble()) return *d;
  return static_cast<double>(v.int64Value());
}

// Requests told to stay silent are kept, unanswered, for the life of the process (from
// any connection's queue).
void keepSilenced(std::shared_ptr<void> request) {
  static std::mutex lock;
  static std::vector<std::shared_ptr<void>> kept;
  std::lock_guard guard(lock);
  kept.push_back(std::move(request));
}

// Used by the fallback handler in makeService(), where no sample could be decoded and so no UUID
// can be named, unlike the refusals of HDSampleRefusal.
Error unreadableSamples() {
  return healthError(kSMHealthErrorInvalidArgument, "A sample record does not read; nothing was saved");
}
Error badPredicate() { return healthError(kSMHealthErrorInvalidArgument, "The predicate does not read"); }
Error sessionError(const std::string& text) { return healthError(kSMHealthErrorInvalidArgument, text); }

}  // namespace

// Builds the fault table once from setting names made of a request kind and a suffix. "SaveDelay"
// set to 2 holds requests of kind "Save" back for two seconds, and "SaveError" set to a text fails
// them with that text. A setting changed later has no effect on an environment already built.
HDServer::Environment HDServer::Environment::production() {
  Environment environment;
  environment.databasePath = files::devicePath(kSMHealthDatabasePath);
  // The faults are the settings as they are now: a request never reads them.
  (void)UserDefaults::shared().synchronize(kSMHealthServiceName);
  // Shared because the lookup function made below keeps the table alive after this function
  // returns.
  auto named = std::make_shared<std::map<std::string, HDFault>>();
  auto ends = [](const std::string& key, std::string_view suffix) {
    // The size must exceed the suffix's, so a key that is just "Error" names no kind and is passed
    // over.
    return key.size() > suffix.size() && key.compare(key.size() - suffix.size(), suffix.size(), suffix) == 0;
  };
  // The keys may come in any order, so each suffix fills its own field of the kind's fault; how
  // the fields combine is settled after the loop.
  for (const std::string& key : UserDefaults::shared().copyKeyList(kSMHealthServiceName)) {
    const Value value = setting(key);
    if (ends(key, "Silent")) {
      // 6 is the length of "Silent": "SaveSilent" has 10 characters and leaves "Save". The other
      // two suffixes have 5. A changed suffix needs its number changed too.
      if (value.boolValue()) (*named)[key.substr(0, key.size() - 6)].silent = true;
    } else if (ends(key, "Error")) {
      // A value that is not text, or is empty, makes no entry, so the kind goes on being answered
      // normally.
      if (value.isString() && !value.stringValue().empty())
        (*named)[key.substr(0, key.size() - 5)].error = healthError(kSMHealthErrorConfigured, value.stringValue());
    } else if (ends(key, "Delay")) {
      // Zero, a negative number and NaN all fail this comparison and leave the kind without a
      // delay.
      if (const double delay = seconds(value); delay > 0) (*named)[key.substr(0, key.size() - 5)].delay = delay;
    }
  }
  // A silent kind is only that: never answered, neither failed nor held.
  for (auto& [kind, fault] : *named)
    if (fault.silent) {
      // The fault is reset before the flag is set again, which drops an error or delay that
      // another key gave the same kind.
      fault = HDFault{};
      fault.silent = true;
    }
  // With no faults set, the function stays empty and faultOf() answers a default fault without a
  // lookup.
  if (!named->empty())
    environment.faults.of = [named](const std::string& kind) {
      // find() rather than operator[], which would insert missing kinds: requests look here from
      // several connections' queues at once, and the table has no lock because nobody changes it
      // after this point.
      const auto found = named->find(kind);
      return found == named->end() ? HDFault{} : found->second;
    };
  return environment;
}

// make_shared matters: start(), the lanes' release and the connection handling call
// shared_from_this() or weak_from_this(), which need a server already owned by a shared pointer.
// Creating the server opens no database and accepts no connection; start() does both.
std::shared_ptr<HDServer> HDServer::create(Environment environment) {
  return std::make_shared<HDServer>(Private{}, std::move(environment));
}

// Makes the queues but starts nothing, since shared_from_this() cannot be used in a constructor.
// The lanes are half the hardware threads, held between 2 and 6: 8 threads give 4 lanes, 32 give
// 6, and 2 threads, or a count of 0 for unknown, give 2.
HDServer::HDServer(Private, Environment environment)
    : environment_(std::move(environment)),
      path_(environment_.databasePath),
      queue_(dispatch::Queue::serial("com.orvek.healthd.work")) {
  // A few lanes: enough that many readers are answered in time, few enough that only a
  // few large answers are ever being built at once.
  const unsigned lanes = std::clamp(std::thread::hardware_concurrency() / 2, 2u, 6u);
  // The lanes start without a database connection; readerOf() opens one when the first read
  // reaches the lane.
  for (unsigned i = 0; i < lanes; ++i) {
    auto lane = std::make_unique<ReadLane>();
    lane->queue = dispatch::Queue::serial("com.orvek.healthd.read." + std::to_string(i));
    lanes_.push_back(std::move(lane));
  }
}

// Queues the opening of the database before the listener exists, so on the serial work queue it
// comes ahead of requests from connections. A failed opening is logged and does not stop the
// service: database() tries again for the next request, whose caller then gets the error. The
// status answered tells whether the service name was taken.
Status HDServer::start() {
  serverLog().log("health-service launched");
  queue_->async([self = shared_from_this()] {
    if (auto opened = self->database(); !opened.ok())
      serverLog().error("The health database is not served: %{public}@", opened.error());
  });
  listener_ = ipc::Listener::create(kSMHealthServiceName);
  // The delegate is in place before the name is owned, so the first connection finds someone to
  // judge it. It is a weak reference because the server owns the listener.
  listener_->setDelegate(weak_from_this());
  return listener_->resumeOwningName();
}

// Called from connection queues as well as for work about to be queued, so the function it calls
// must bear being called from several threads at once.
HDFault HDServer::faultOf(const std::string& kind) const {
  return environment_.faults.of ? environment_.faults.of(kind) : HDFault{};
}

// Opens the writing connection on first use and keeps it. It belongs to the work queue: call it
// from there, as database_ has no lock. A failed opening leaves database_ empty, so the next call
// tries again rather than repeating an old error. The pointer stays the server's.
Result<HDDatabase*> HDServer::database() {
  if (database_) return database_.get();
  auto opened = HDDatabase::open(path_);
  if (!opened.ok()) return opened.error();
  database_ = std::move(*opened);
  if (files::testing::killPointsAvailable()) {
    // The tests of a write cut short stop the process inside it, after its Nth row.
    database_->sampleWritten = [](std::size_t n) { files::testing::killPoint("health-service:save:" + std::to_string(n)); };
    database_->sampleRemoved = [](std::size_t n) { files::testing::killPoint("health-service:delete:" + std::to_string(n)); };
    database_->sourceOrderWritten = [](std::size_t n) {
      files::testing::killPoint("health-service:source-order:" + std::to_string(n));
    };
  }
  // The path and the opening's number change together under the lock, so that readerOf() cannot
  // pair the path of one opening with the number of another. A path that is no longer empty is
  // also the sign for takeReadLane() that the writer has opened the store and readers may join.
  std::lock_guard guard(servedLock_);
  served_ = database_->path();
  ++openings_;
  return database_.get();
}

// Picks the lane with the fewest requests pending and counts the new read in. Pending counts of 2,
// 1 and 1 give the second lane, as the earlier one wins a tie. A null answer means that the store
// is not open yet, and read() then uses the work queue. Whoever gets a lane owes it one
// readDone(), on whatever path the request ends.
HDServer::ReadLane* HDServer::takeReadLane() {
  {
    std::lock_guard guard(servedLock_);
    if (served_.empty()) return nullptr;
  }
  ReadLane* least = lanes_.front().get();
  // Other connections may change the counts during this walk, so the choice is a good guess at the
  // shortest lane, not a guarantee. Order within a lane comes from its serial queue, not from
  // these numbers.
  for (const auto& lane : lanes_)
    if (lane->pending.load() < least->pending.load()) least = lane.get();
  // Counted before the work is queued, so that releaseIdleReaders() does not take a lane for idle
  // while a read is on its way to it.
  ++least->pending;
  ++readsInFlight_;
  // This count goes only up. It serves as a stamp by which a later moment can tell whether a read
  // has started since.
  ++readsStarted_;
  return least;
}

// Answers the lane's own connection, opening one if it has none or if the writer has opened the
// store anew since. Call it on the lane's queue, because the connection and its opening number
// have no lock.
Result<HDDatabase*> HDServer::readerOf(ReadLane& lane) {
  std::filesystem::path path;
  std::uint64_t opening = 0;
  {
    // The lock covers the copying alone. Opening a file under it would hold up the work queue and
    // the connections that are choosing a lane.
    std::lock_guard guard(servedLock_);
    path = served_;
    opening = openings_;
  }
  if (lane.database && lane.opening == opening) return lane.database.get();
  // The old connection is closed before the new one is tried, so a failed opening leaves the lane
  // empty and the next read on it tries afresh.
  lane.database.reset();
  auto opened = HDDatabase::openReader(path);
  if (!opened.ok()) return opened.error();
  lane.database = std::move(*opened);
  lane.opening = opening;
  return lane.database.get();
}

// Ends what takeReadLane() began. If other reads are still in flight there is nothing more to do;
// the one that brings the count to zero sets a timer of one second for letting the connections go.
void HDServer::readDone(ReadLane& lane) {
  --lane.pending;
  if (--readsInFlight_ > 0) return;
  // The last read of a burst: once none has started for a moment, the lanes let go.
  const std::uint64_t startedThen = readsStarted_.load();
  // The timer holds the server weakly, so waiting for it does not keep the server alive. A read
  // that starts within the second changes the stamp and makes this timer do nothing; the end of
  // that later burst sets its own.
  lanes_.front()->queue->after(1.0, [weak = weak_from_this(), startedThen] {
    if (auto self = weak.lock()) self->releaseIdleReaders(startedThen);
  });
}

// Both tests are needed. The stamp shows a burst that began and ended during the wait, when the
// count in flight is zero again; the count shows reads that have not finished.
void HDServer::releaseIdleReaders(std::uint64_t startedThen) {
  if (readsStarted_.load() != startedThen || readsInFlight_.load() != 0) return;
  // Each lane closes its own connection (its page cache and statements with it); the last
  // one to do so hands the freed heap back to the system.
  auto left = std::make_shared<std::atomic<std::size_t>>(lanes_.size());
  // A connection is used on its lane's queue without a lock, so it must be closed there too and
  // not from this one. The block's share in the server keeps the raw lane pointer valid.
  for (const auto& lane : lanes_) {
    lane->queue->async([lane = lane.get(), left, self = shared_from_this()] {
      // Looked at again here because a read may have taken this lane since the release was
      // decided. It then keeps its connection.
      if (lane->pending.load() == 0) lane->database.reset();
      // Lanes that kept their connection count down too. With 4 lanes the counter goes 4, 3, 2, 1,
      // 0, and whichever lane reaches 0 trims the heap after the others have had their turn.
      if (--*left == 0) {
        ::malloc_trim(0);
        serverLog().debug("The read lanes are idle; their memory was released");
      }
    });
  }
}

// Decides who is calling, once for the whole connection. The identity comes from the code
// signature and not from anything the caller sends, and a process without one is refused.
// Entitlements are read here into HDCaller, so the handlers later judge by these flags and do not
// ask the connection again.
bool HDServer::shouldAcceptNewConnection(ipc::Listener&, const std::shared_ptr<ipc::Connection>& connection) {
  auto identity = codesign::signingIdentifier(*connection);
  if (!identity || identity->empty()) {
    serverLog().error("Connection (pid %d) refused: no verified identity", static_cast<int>(connection->processIdentifier()));
    return false;
  }
  HDCaller caller;
  caller.identity = *identity;
  caller.allData = connection->hasEntitlement(kSMHealthAllDataEntitlement);
  caller.authorizationDelegate = connection->hasEntitlement(kSMHealthAuthorizationDelegateEntitlement);
  caller.admin = connection->hasEntitlement(kSMHealthAdminEntitlement);
  caller.callbacks = ipc::Client<SMHealthCallbacks>::weak(connection);
  std::uint64_t id = 0;
  // The counter belongs to the work queue, so the number is fetched there while this thread waits.
  // This method must therefore not run on the work queue itself, which would wait for its own end.
  // A session's delegate of 0 means that nobody shows it, so 0 must not be handed out as a
  // connection's number.
  queue_->sync([&] { id = nextConnection_++; });
  caller.connection = id;
  std::weak_ptr<HDServer> weak = weak_from_this();
  // The handler keeps a weak server and the bare number, so a connection does not keep the server
  // alive. The clean-up is queued because observers and sessions belong to the work queue.
  connection->setInvalidationHandler([weak, id] {
    if (auto self = weak.lock()) self->queue_->async([self, id] { self->forget(id); });
  });
  // The methods are in place before the connection is resumed, so its first message finds them.
  Service::exportOn(*connection, makeService(weak, std::move(caller)));
  connection->resume();
  return true;
}

// Runs on the work queue once a connection has ended. Sessions that nobody shows yet have a
// delegate of 0 and stay, even when the app that asked is the one that left;
// addAuthorizationSession() bounds their number.
void HDServer::forget(std::uint64_t connection) {
  observers_.erase(connection);
  // A sheet that went away without ending its transaction ends it so.
  std::erase_if(sessions_, [connection](const auto& entry) { return entry.second.delegate == connection; });
}

// Registers a request that waits for the privacy sheet and answers the random UUID by which the
// sheet will name it. Runs on the work queue. Requests already on show are neither counted nor
// dropped, so a new request cannot close a sheet the user is looking at.
Uuid HDServer::addAuthorizationSession(AuthorizationSession session) {
  // An app asking again and again keeps only its latest few requests.
  constexpr std::size_t kPendingPerApp = 8;
  // Pairs of order and UUID, so that sorting puts the oldest request first. The session map is
  // keyed by random UUIDs and says nothing about age.
  std::vector<std::pair<std::uint64_t, Uuid>> pending;
  for (const auto& [id, s] : sessions_)
    if (s.app == session.app && s.delegate == 0) pending.emplace_back(s.order, id);
  std::sort(pending.begin(), pending.end());
  // Makes room for the new one. With 8 waiting, i = 0 passes (0 + 8 <= 8) and the oldest goes,
  // then i = 1 fails, which leaves 7 and the new one. With 7 waiting nothing is dropped.
  for (std::size_t i = 0; i + kPendingPerApp <= pending.size(); ++i) sessions_.erase(pending[i].second);
  session.order = nextSession_++;
  const Uuid id = Uuid::random();
  sessions_[id] = std::move(session);
  return id;
}

// True while this connection shows a request of the app, that is, between the begin and the end of
// its transaction. It looks at the sessions and so belongs on the work queue.
bool HDServer::isDelegateForApp(std::uint64_t connection, const std::string& app) const {
  return std::any_of(sessions_.begin(), sessions_.end(), [&](const auto& entry) {
    return entry.second.delegate == connection && entry.second.app == app;
  });
}

// Repeated calls add types to those already observed and replace the callbacks; the entry goes
// when forget() drops the connection. The type "*" stands for every type, as changed() reads it.
void HDServer::observe(const HDCaller& caller, const std::vector<std::string>& types) {
  Observer& o = observers_[caller.connection];
  o.callbacks = caller.callbacks;
  o.types.insert(types.begin(), types.end());
}

// Tells each observer about those changed types it asked for, and sends nothing to one that asked
// for none of them. The span, when there is one, covers the whole change and not just the types
// the observer gets. Call it on the work queue after the write has succeeded, with the anchor the
// store has then.
void HDServer::changed(const std::set<std::string>& types, std::int64_t anchor,
                       const std::optional<SMDateRange>& span) {
  if (types.empty()) return;
  for (auto& [id, observer] : observers_) {
    std::vector<std::string> theirs;
    for (const std::string& t : types)
      if (observer.types.count(t) || observer.types.count("*")) theirs.push_back(t);
    if (!theirs.empty()) observer.callbacks.send(SMHealthCallbacks::kSamplesChanged, theirs, anchor, span);
  }
}

// One connection's handlers: who calls, how its requests are run (on the work queue or a
// read lane, as the device settings of their kind say), and a named member per method.
class HDServer::ConnectionHandlers : public std::enable_shared_from_this<HDServer::ConnectionHandlers> {
 public:
  using I = SMHealthServiceInterface;
  // The server is held weakly and locked afresh for each request, so a connection's handlers do
  // not keep it alive. The caller is shared with the diagnostics and entry methods of the same
  // connection.
  ConnectionHandlers(std::weak_ptr<HDServer> server, std::shared_ptr<HDCaller> caller)
      : server_(std::move(server)), caller_(std::move(caller)) {}

  // Runs `work` on the work queue with the database, as the device settings of `kind` say.
  template <class Request, class Work>
  void run(const char* kind, Request request, Work work);
  // The same for a query that changes nothing: on a read lane with a connection of its own,
  // inside one read transaction; on the work queue, after them, while this connection
  // still has requests there, and while the store is not served.
  template <class Request, class Work>
  void read(const char* kind, Request request, Work work);

  // Looks the grant up in the database it is given, so during a read lane's query the grant and
  // the data come from the same committed state.
  bool mayRead(HDDatabase& db, const std::string& type) const;
  // Ask this before a write, in the same block on the work queue, so that no change of the grant
  // can come between the question and the write.
  bool mayWrite(HDDatabase& db, const std::string& type) const;
  // Logs the refusal as well as making the error, so call it only when the request is then failed
  // with it.
  Error notAuthorized(const std::string& type) const;

  void saveSamples(ipc::RequestFor<I::kSaveSamples> request, const std::vector<SMSample>& samples);
  void deleteSamples(ipc::RequestFor<I::kDeleteSamples> request, const std::vector<Uuid>& uuids);
  void deleteSamplesOfTypes(ipc::RequestFor<I::kDeleteSamplesOfTypes> request,
                            const std::vector<std::string>& sampleTypes, const SMPredicate& predicate);
  void cloudRestoreStatus(ipc::RequestFor<I::kCloudRestoreStatus> request);
  void forceSyncWithPairedDevice(ipc::RequestFor<I::kForceSyncWithPairedDevice> request);
  void latestSamples(ipc::RequestFor<I::kLatestSamples> request, double start, double end);
  void samples(ipc::RequestFor<I::kSamples> request, const std::string& type, const SMPredicate& predicate,
               std::int64_t limit, std::int64_t sort);
  void samplesAfter(ipc::RequestFor<I::kSamplesAfter> request, const std::string& type, const SMPredicate& predicate,
                    std::int64_t limit, std::int64_t sort, double afterDate, std::int64_t afterAnchor);
  void anchoredSamples(ipc::RequestFor<I::kAnchoredSamples> request, const std::string& type,
                       const SMPredicate& predicate, std::int64_t anchor, std::int64_t limit);
  void statistics(ipc::RequestFor<I::kStatistics> request, const std::string& type, const SMPredicate& predicate,
                  std::int64_t options);
  void statisticsInUnit(ipc::RequestFor<I::kStatisticsInUnit> request, const std::string& type,
                        const SMPredicate& predicate, std::int64_t options, const std::string& unit);
  void statisticsCollection(ipc::RequestFor<I::kStatisticsCollection> request, const std::string& type,
                            const SMPredicate& predicate, std::int64_t options, double anchorDate, std::int64_t unit,
                            std::int64_t count, const std::string& timeZone, double start, double end);
  void dateRanges(ipc::RequestFor<I::kDateRanges> request);
  void activitySummaries(ipc::RequestFor<I::kActivitySummaries> request, std::int64_t first, std::int64_t last,
                         const std::string& timeZone);
  void allActivitySummaries(ipc::RequestFor<I::kAllActivitySummaries> request, const std::string& timeZone);
  void setDefaultValue(ipc::RequestFor<I::kSetDefaultValue> request, const std::string& key, const Value& value);
  void defaultValue(ipc::RequestFor<I::kDefaultValue> request, const std::string& key);
  void setBadgeCount(ipc::RequestFor<I::kSetBadgeCount> request, std::int64_t domain, std::int64_t count);
  void badgeCount(ipc::RequestFor<I::kBadgeCount> request, std::int64_t domain);
  void setCharacteristics(ipc::RequestFor<I::kSetCharacteristics> request, const SMCharacteristics& characteristics);
  void characteristics(ipc::RequestFor<I::kCharacteristics> request);
  void setAuthorization(ipc::RequestFor<I::kSetAuthorization> request, const std::string& app, const std::string& type,
                        bool read, bool write);
  void observe(ipc::RequestFor<I::kObserve> request, const std::vector<std::string>& types);
  void medicalID(ipc::RequestFor<I::kMedicalID> request);
  void saveMedicalID(ipc::RequestFor<I::kSaveMedicalID> request, const std::optional<SMMedicalIDData>& record);
  // A record that does not read reaches no handler, and is never stored: a caller that
  // may use the Medical ID hears why, any other that it may not.
  void refuseUnreadableMedicalID(ipc::RequestFor<I::kSaveMedicalID> request) const;
  void deleteMedicalID(ipc::RequestFor<I::kDeleteMedicalID> request);
  void authorizationRecords(ipc::RequestFor<I::kAuthorizationRecords> request, const std::string& type);
  void directorySize(ipc::RequestFor<I::kDirectorySize> request);
  void obliterate(ipc::RequestFor<I::kObliterate> request, std::int64_t options);
  void sampleSources(ipc::RequestFor<I::kSampleSources> request);
  void setAuthorizationStatuses(ipc::RequestFor<I::kSetAuthorizationStatuses> request, const std::string& app,
                                const SMTypeStatuses& statuses);
  void authorizationSources(ipc::RequestFor<I::kAuthorizationSources> request);
  void requestAuthorization(ipc::RequestFor<I::kRequestAuthorization> request, const std::vector<std::string>& share,
                            const std::vector<std::string>& read);
  void requestDocumentAuthorization(ipc::RequestFor<I::kRequestDocumentAuthorization> request, const std::string& type);
  void beginAuthorizationDelegateTransaction(ipc::RequestFor<I::kBeginAuthorizationDelegateTransaction> request,
                                             const Uuid& id);
  void endAuthorizationDelegateTransaction(ipc::RequestFor<I::kEndAuthorizationDelegateTransaction> request,
                                           const Uuid& id, const std::optional<Error>& error);
  void setObjectAuthorizationStatuses(ipc::RequestFor<I::kSetObjectAuthorizationStatuses> request,
                                      const SMDocumentStatuses& statuses, const std::string& app);
  void objectAuthorizationStatuses(ipc::RequestFor<I::kObjectAuthorizationStatuses> request,
                                   const std::vector<Uuid>& uuids);

 private:
  using Plan = HDFault;
  // The fault of the kind, as the Environment says; a silenced request is kept.
  template <class Request>
  static Plan planFor(HDServer& server, const std::string& kind, const Request& request);
  // Runs `work` on the work queue with the database, after `delay`.
  template <class Request, class Work>
  void onWorkQueue(const std::shared_ptr<HDServer>& server, double delay, Request request, Work work);
  // On the work queue, as planned: the planned error after its delay, else `work`.
  template <class Request, class Work>
  void asPlanned(const std::shared_ptr<HDServer>& server, const Plan& plan, Request request, Work work);

  // A caller without the all-data grant changes other apps' decisions, never its own.
  std::optional<Error> ownDecision(const std::string& app) const;
  // Clinical documents are shared one by one: an app without all-data reads those it saved
  // and those the user turned on for it on the privacy sheet (status 2), whatever its grant
  // for the type says; it may ask, and learns of no other document.
  bool oneByOne(const std::string& type) const { return !caller_->allData && type == kSMClinicalDocumentType; }
  Status keepSharedDocuments(HDDatabase& db, std::vector<SMSample>& found) const;
  // A list of samples, whole or from just after one (a page of a long list).
  template <class Request>
  void sampleList(Request request, const std::string& type, const SMPredicate& predicate, std::int64_t limit,
                  std::int64_t sort, std::optional<HDDatabase::After> after);
  // The Medical ID: the user's own emergency record, for the health app and its tool only.
  bool mayUseMedicalID() const { return caller_->allData; }
  Error medicalIDRefused() const {
    return healthError(kSMHealthErrorNotAuthorized, caller_->identity + " may not use the Medical ID");
  }

  std::weak_ptr<HDServer> server_;
  std::shared_ptr<HDCaller> caller_;
  // Requests of this connection still waiting on the work queue: its reads wait behind them.
  std::shared_ptr<std::atomic<int>> queued_ = std::make_shared<std::atomic<int>>(0);
};

using Handlers = HDServer::ConnectionHandlers;

// Makes the method table of one connection. Its handlers share one ConnectionHandlers, which the
// registered functions keep alive, and with it one count of queued requests, on which the order of
// reads after writes depends.
std::shared_ptr<HDServer::Service> HDServer::makeService(std::weak_ptr<HDServer> weak, HDCaller caller) {
  using I = SMHealthServiceInterface;
  auto service = std::make_shared<Service>();
  auto shared = std::make_shared<HDCaller>(std::move(caller));
  auto h = std::make_shared<Handlers>(weak, shared);
  // Binds a method to a member function and lets the binding share ownership of the handlers. The
  // member's parameters after the request must match the method's declared arguments.
  auto on = [&service, &h](const auto& method, auto member) { service->on(method, ipc::holding(h, member)); };
  on(I::kSaveSamples, &Handlers::saveSamples);
  // A record or a predicate that does not read reaches no handler: it is answered with the
  // store's own error, as the method's failure.
  service->setFallbackHandler([h](const ipc::MethodInfo& info, const ipc::Answer& answer) {
    // The method is known here by its name alone, so it is compared with the ones that have an
    // error of their own. For those the typed request is rebuilt from the same answer, which lets
    // the error go out as that method's failure. A new method that takes a predicate needs its own
    // line here, or its callers get the general refusal at the end.
    const std::string_view name = info.name;
    if (name == I::kSaveSamples.name) return ipc::RequestFor<I::kSaveSamples>(info, answer).fail(unreadableSamples());
    // Goes through the handlers because the error depends on who is asking.
    if (name == I::kSaveMedicalID.name) return h->refuseUnreadableMedicalID(ipc::RequestFor<I::kSaveMedicalID>(info, answer));
    if (name == I::kDeleteSamplesOfTypes.name)
      return ipc::RequestFor<I::kDeleteSamplesOfTypes>(info, answer).fail(badPredicate());
    if (name == I::kSamples.name) return ipc::RequestFor<I::kSamples>(info, answer).fail(badPredicate());
    if (name == I::kSamplesAfter.name) return ipc::RequestFor<I::kSamplesAfter>(info, answer).fail(badPredicate());
    if (name == I::kAnchoredSamples.name) return ipc::RequestFor<I::kAnchoredSamples>(info, answer).fail(badPredicate());
    if (name == I::kStatistics.name) return ipc::RequestFor<I::kStatistics>(info, answer).fail(badPredicate());
    if (name == I::kStatisticsInUnit.name)
      return ipc::RequestFor<I::kStatisticsInUnit>(info, answer).fail(badPredicate());
    if (name == I::kStatisticsCollection.name)
      return ipc::RequestFor<I::kStatisticsCollection>(info, answer).fail(badPredicate());
    answer.refuse(std::string(info.name) + ": the values do not fit the method");
  });
  on(I::kDeleteSamples, &Handlers::deleteSamples);
  on(I::kDeleteSamplesOfTypes, &Handlers::deleteSamplesOfTypes);
  on(I::kCloudRestoreStatus, &Handlers::cloudRestoreStatus);
  on(I::kForceSyncWithPairedDevice, &Handlers::forceSyncWithPairedDevice);
  on(I::kLatestSamples, &Handlers::latestSamples);
  on(I::kSamples, &Handlers::samples);
  on(I::kSamplesAfter, &Handlers::samplesAfter);
  on(I::kAnchoredSamples, &Handlers::anchoredSamples);
  on(I::kStatistics, &Handlers::statistics);
  on(I::kStatisticsInUnit, &Handlers::statisticsInUnit);
  on(I::kStatisticsCollection, &Handlers::statisticsCollection);
  on(I::kDateRanges, &Handlers::dateRanges);
  on(I::kActivitySummaries, &Handlers::activitySummaries);
  on(I::kAllActivitySummaries, &Handlers::allActivitySummaries);
  on(I::kSetDefaultValue, &Handlers::setDefaultValue);
  on(I::kDefaultValue, &Handlers::defaultValue);
  on(I::kSetBadgeCount, &Handlers::setBadgeCount);
  on(I::kBadgeCount, &Handlers::badgeCount);
  on(I::kSetCharacteristics, &Handlers::setCharacteristics);
  on(I::kCharacteristics, &Handlers::characteristics);
  on(I::kSetAuthorization, &Handlers::setAuthorization);
  on(I::kObserve, &Handlers::observe);
  on(I::kMedicalID, &Handlers::medicalID);
  on(I::kSaveMedicalID, &Handlers::saveMedicalID);
  on(I::kDeleteMedicalID, &Handlers::deleteMedicalID);
  on(I::kAuthorizationRecords, &Handlers::authorizationRecords);
  on(I::kDirectorySize, &Handlers::directorySize);
  on(I::kObliterate, &Handlers::obliterate);
  on(I::kSampleSources, &Handlers::sampleSources);
  on(I::kSetAuthorizationStatuses, &Handlers::setAuthorizationStatuses);
  on(I::kAuthorizationSources, &Handlers::authorizationSources);
  on(I::kRequestAuthorization, &Handlers::requestAuthorization);
  on(I::kRequestDocumentAuthorization, &Handlers::requestDocumentAuthorization);
  on(I::kBeginAuthorizationDelegateTransaction, &Handlers::beginAuthorizationDelegateTransaction);
  on(I::kEndAuthorizationDelegateTransaction, &Handlers::endAuthorizationDelegateTransaction);
  on(I::kSetObjectAuthorizationStatuses, &Handlers::setObjectAuthorizationStatuses);
  on(I::kObjectAuthorizationStatuses, &Handlers::objectAuthorizationStatuses);
  // These three lend the handlers' ways to the methods added below, which are not members of the
  // class. Through `run` they get the same faults and the same count of queued requests, so a read
  // on this connection waits behind them too.
  auto run = [h](const char* kind, auto request, auto work) { h->run(kind, std::move(request), std::move(work)); };
  auto mayRead = [h](HDDatabase& db, const std::string& type) { return h->mayRead(db, type); };
  auto notAuthorized = [h](const std::string& type) { return h->notAuthorized(type); };
  bindDiagnostics(*service, weak, shared);
  HDInstallRoomHandlers(*service, run, mayRead, notAuthorized);
  entry::addEntryMethods(*service, run, shared);
  return service;
}

// ---- how requests run

template <class Request>
Handlers::Plan Handlers::planFor(HDServer& server, const std::string& k, const Request& request) {
  // Looks up the fault of the kind before anything is queued. When the plan is silent, the request
  // has been put away here and the caller must return without answering it; otherwise nothing has
  // been done yet.
  Plan plan = server.faultOf(k);
  if (plan.silent) {
    serverLog().log("%{public}@ left without an answer (device setting)", k);
    keepSilenced(std::make_shared<Request>(request));
  }
  return plan;
}

template <class Request, class Work>
void Handlers::onWorkQueue(const std::shared_ptr<HDServer>& self, double delay, Request request, Work work) {
  // Counted on the connection's side before the block is queued, so a query that arrives next on
  // this connection already sees it and lines up behind.
  ++*queued_;
  // The block holds the counter itself and not the handlers, so it can still count down when the
  // connection is gone. Its share in the server keeps the database alive until the work is done.
  self->queue_->after(delay, [self, request, work, queued = queued_] {
    // Opens the store if that has not succeeded yet, so each request is a new attempt and its
    // caller hears the present reason for a failure.
    auto db = self->database();
    if (!db.ok()) request.fail(db.error());
    else work(*self, **db, request);
    // Comes after the work and so after the reply. A client that answers the reply with a query at
    // once may still find the count above zero; the query then runs on the work queue, with the
    // same result.
    --*queued;
  });
}

template <class Request, class Work>
void Handlers::asPlanned(const std::shared_ptr<HDServer>& self, const Plan& plan, Request request, Work work) {
  // A planned error takes its turn on the work queue and is counted like real work, so later reads
  // of the connection do not overtake it. The database is not touched, and the error comes even
  // when the store would not open.
  if (plan.error) {
    ++*queued_;
    self->queue_->after(plan.delay, [request, error = *plan.error, queued = queued_] {
      request.fail(error);
      --*queued;
    });
    return;
  }
  onWorkQueue(self, plan.delay, request, work);
}

template <class Request, class Work>
void Handlers::run(const char* kind, Request request, Work work) {
  // The locked server is passed on into the queued block, so a request accepted here is carried
  // out even if the last other owner lets go meanwhile.
  auto self = server_.lock();
  if (!self) return request.fail(healthError(kSMHealthErrorDatabase, "health-service is ending"));
  const Plan plan = planFor(*self, kind, request);
  if (plan.silent) return;
  asPlanned(self, plan, request, work);
}

template <class Request, class Work>
void Handlers::read(const char* kind, Request request, Work work) {
  // The work must not write, as a lane's connection refuses it, and must use the database only
  // until it returns. The same work has to run unchanged on the work queue, which is where it goes
  // when no lane can take it.
  auto self = server_.lock();
  if (!self) return request.fail(healthError(kSMHealthErrorDatabase, "health-service is ending"));
  const Plan plan = planFor(*self, kind, request);
  if (plan.silent) return;
  // Keeps a caller's own order: a query sent right after a save finds the save counted and queues
  // behind it, so it sees the new samples. Taking a lane there could answer from the state before.
  // Writes of other connections are not waited for.
  HDServer::ReadLane* lane = queued_->load() > 0 ? nullptr : self->takeReadLane();
  if (!lane) return asPlanned(self, plan, request, work);
  // The planned delay runs on the lane, so other reads can pass only by way of other queues. The
  // lane is a raw pointer, valid because the block shares the server that owns it, and the
  // handlers are shared for the fallback below.
  lane->queue->after(plan.delay, [self, lane, request, work, error = plan.error, handlers = shared_from_this()] {
    // A planned failure has still taken a lane, so it owes readDone() like a read that ran.
    if (error) {
      request.fail(*error);
      return self->readDone(*lane);
    }
    auto db = self->readerOf(*lane);
    if (!db.ok()) {
      // The work queue answers what became of the store.
      serverLog().error("A query runs on the work queue: %{public}@", db.error());
      // The lane is given back before the request moves on, because from here the work queue
      // counts it. The delay is 0 since the planned one has already passed.
      self->readDone(*lane);
      return handlers->onWorkQueue(self, 0, request, work);
    }
    // Opens the transaction in which the whole query runs, so the grant, the rows and the anchor
    // belong to one committed state.
    if (auto begun = (*db)->beginRead(); !begun) {
      request.fail(begun.error());
      // A connection that could not begin is dropped, and the next read on this lane opens a new
      // one instead of meeting the same trouble.
      lane->database.reset();
      return self->readDone(*lane);
    }
    // The work answers the request itself, on success and on failure alike, then returns here.
    // That is why its result is not looked at and the transaction ends in both cases.
    work(*self, **db, request);
    (*db)->endRead();
    self->readDone(*lane);
  });
}

// ---- who may do what

bool Handlers::mayRead(HDDatabase& db, const std::string& type) const {
  // The all-data entitlement needs no record. A caller for which managesAuthorizations() holds
  // gets nothing by record, even where one grants reading: it decides about access and does not
  // gain data by it.
  if (caller_->allData) return true;
  return !caller_->managesAuthorizations() && db.authorization(caller_->identity, type).read;
}

bool Handlers::mayWrite(HDDatabase& db, const std::string& type) const {
  return caller_->allData || db.authorization(caller_->identity, type).write;
}

Error Handlers::notAuthorized(const std::string& type) const {
  serverLog().error("%{public}@ is not authorized for %{public}@", caller_->identity, type);
  return healthError(kSMHealthErrorNotAuthorized, caller_->identity + " is not authorized for " + type);
}

// Answers an error when a caller without all-data names itself, and nothing otherwise. Nothing
// means that this one rule does not stand in the way, so handlers have their other checks beside
// it.
std::optional<Error> Handlers::ownDecision(const std::string& app) const {
  if (caller_->allData || app != caller_->identity) return std::nullopt;
  serverLog().error("%{public}@ may not change its own authorizations", caller_->identity);
  return healthError(kSMHealthErrorNotAuthorized, caller_->identity + " may not change its own authorizations");
}

// Sifts the list in place down to what the caller may see: documents it saved itself, and those
// with a stored decision of 2. A decision of 1 and no decision both leave a document out. If the
// decisions do not read, the caller must fail the request, because the list is then still
// unsifted.
Status Handlers::keepSharedDocuments(HDDatabase& db, std::vector<SMSample>& found) const {
  if (found.empty()) return platform::ok();
  // Read once for the whole list, so sifting costs one query however many documents were found.
  auto decided = db.objectAuthorizations(caller_->identity);
  if (!decided.ok()) return decided.error();
  // With the decisions cleared, such a caller is left with the documents it saved itself, in line
  // with mayRead().
  if (caller_->managesAuthorizations()) decided->clear();
  std::erase_if(found, [&](const SMSample& s) {
    if (s.source == caller_->identity) return false;
    const auto status = decided->find(s.uuid);
    return status == decided->end() || status->second != 2;
  });
  return platform::ok();
}

// ---- samples

void Handlers::saveSamples(ipc::RequestFor<I::kSaveSamples> request, const std::vector<SMSample>& samples) {
  // The samples are judged on the connection's side, before anything is queued, so a bad one costs
  // the work queue nothing and a configured fault of "Save" does not hide the reason. The first
  // refusal ends the whole batch.
  for (const SMSample& s : samples)
    if (auto refusal = HDSampleRefusal(s)) {
      serverLog().error("A save of %{public}@ was refused: %{public}@", caller_->identity, refusal->description());
      return request.fail(*refusal);
    }
  // The grants need the database and so wait for the work queue, but every sample's type is still
  // checked before insert() writes the first one.
  run("Save", request, [samples, h = shared_from_this()](HDServer& self, HDDatabase& db, auto request) {
    std::set<std::string> types;
    std::optional<SMDateRange> span;
    for (const SMSample& s : samples) {
      if (!h->mayWrite(db, s.type)) return request.fail(h->notAuthorized(s.type));
      types.insert(s.type);
      // Grows to cover the whole batch: samples of 10 to 20 and 5 to 12 give 5 to 20. It stays
      // empty for an empty batch, whose empty set of types also makes changed() return at once.
      span = span ? SMDateRange{std::min(span->startDate, s.startDate), std::max(span->endDate, s.endDate)}
                  : SMDateRange{s.startDate, s.endDate};
    }
    // The source recorded is the caller's verified identity, whatever the samples say of
    // themselves. keepSharedDocuments() relies on this when it lets an app see its own documents.
    auto anchor = db.insert(samples, h->caller_->identity);
    if (!anchor.ok()) return request.fail(anchor.error());
    // The writer is answered before the observers are told, and both happen after the transaction
    // is on disk, so a client that reacts by querying finds the samples.
    request.reply(*anchor);
    self.changed(types, *anchor, span);
    // Asking also clears the mark, so one change is announced once. A write path that leaves this
    // out passes its news to whichever write asks next.
    if (db.takeSourceListChange()) notify::post(kSMSourceListDidChangeNotification);
  });
}

// The caller gets what remove() answers, while the observers get the store's anchor after the
// deletion, from which they can ask for what follows.
void Handlers::deleteSamples(ipc::RequestFor<I::kDeleteSamples> request, const std::vector<Uuid>& uuids) {
  run("Delete", request, [uuids, h = shared_from_this()](HDServer& self, HDDatabase& db, auto request) {
    if (!h->caller_->allData) {
      // Only samples of types the caller may write.
      SMPredicate only;
      only.uuids = uuids;
      auto ranges = db.dateRanges();
      if (ranges.ok()) {
        // A UUID does not tell its type, so each stored type is asked whether it holds one of
        // them. A match in one type the caller may not write fails the request before remove()
        // runs, so the samples it could have deleted stay as well. UUIDs that match nothing do not
        // count against the caller.
        for (const auto& [type, range] : *ranges) {
          auto theirs = db.samples(type, only, 0, HDDatabase::Sort::AnchorAscending);
          if (theirs.ok() && !theirs->empty() && !h->mayWrite(db, type)) return request.fail(h->notAuthorized(type));
        }
      }
    }
    std::set<std::string> types;
    std::optional<SMDateRange> span;
    auto removed = db.remove(uuids, types, &span);
    if (!removed.ok()) return request.fail(removed.error());
    request.reply(*removed);
    self.changed(types, db.currentAnchor(), span);
    if (db.takeSourceListChange()) notify::post(kSMSourceListDidChangeNotification);
  });
}

// One type without a write grant refuses the whole request before anything is deleted. `types`
// comes back with those that really lost samples, which may be fewer than were named, and only
// these are reported. No span is sent, as removeMatching() gives none.
void Handlers::deleteSamplesOfTypes(ipc::RequestFor<I::kDeleteSamplesOfTypes> request,
                                    const std::vector<std::string>& sampleTypes, const SMPredicate& predicate) {
  run("DeleteOfTypes", request, [sampleTypes, p = predicate, h = shared_from_this()](HDServer& self, HDDatabase& db, auto request) {
    for (const std::string& type : sampleTypes)
      if (!h->mayWrite(db, type)) return request.fail(h->notAuthorized(type));
    std::set<std::string> types;
    auto removed = db.removeMatching(sampleTypes, p, types);
    if (!removed.ok()) return request.fail(removed.error());
    request.reply(*removed);
    if (!types.empty()) self.changed(types, db.currentAnchor());
    if (db.takeSourceListChange()) notify::post(kSMSourceListDidChangeNotification);
  });
}

// Answers straight from the settings, without the database or a queue, so it works while the store
// does not open.
void Handlers::cloudRestoreStatus(ipc::RequestFor<I::kCloudRestoreStatus> request) {
  (void)UserDefaults::shared().synchronize(kSMHealthServiceName);
  // A status that is missing or not an integer counts as 0. The fraction is held to 0 through 1,
  // so 1.7 answers 1; a missing, non-numeric or non-finite one answers -1, which lies outside that
  // range and so cannot be taken for progress.
  const Value status = setting("CloudRestoreStatus"), fraction = setting("CloudRestoreProgress");
  request.reply(status.isInteger() ? status.int64Value() : std::int64_t{0},
                fraction.isNumber() && std::isfinite(fraction.doubleValue()) ? std::clamp(fraction.doubleValue(), 0.0, 1.0) : -1.0);
}

// Fails at once with an error code of its own, which lets a client tell this lasting state from a
// store in trouble.
void Handlers::forceSyncWithPairedDevice(ipc::RequestFor<I::kForceSyncWithPairedDevice> request) {
  serverLog().log("A pull sync with the paired wrist device was asked for; none exists here");
  request.fail(healthError(kSMHealthErrorNoDeviceSync, "No health data sync with a wrist device exists on this phone"));
}

// Types the caller may not read are left out of the answer without an error, since the caller
// named none. NaN and infinite bounds are refused before a lane is taken.
void Handlers::latestSamples(ipc::RequestFor<I::kLatestSamples> request, double start, double end) {
  if (!std::isfinite(start) || !std::isfinite(end))
    return request.fail(healthError(kSMHealthErrorInvalidArgument, "No such range"));
  read("Latest", request, [start, end, h = shared_from_this()](HDServer&, HDDatabase& db, auto request) {
    auto found = db.latestSamples(start, end);
    if (!found.ok()) return request.fail(found.error());
    std::vector<SMSample> readable;
    // The grant is looked up per sample, which stays cheap because latestSamples() gives at most
    // one sample of a type.
    for (SMSample& s : *found)
      if (h->mayRead(db, s.type)) readable.push_back(std::move(s));
    request.reply(std::move(readable));
  });
}

template <class Request>
void Handlers::sampleList(Request request, const std::string& type, const SMPredicate& predicate, std::int64_t limit,
                          std::int64_t sort, std::optional<HDDatabase::After> after) {
  // The range has to match the values of HDDatabase::Sort, 0 to 3, because the number is cast to
  // it below without another look. A new sort order needs this bound moved.
  if (sort < 0 || sort > 3) return request.fail(healthError(kSMHealthErrorInvalidArgument, "No such sort order"));
  if (after && !std::isfinite(after->date))
    return request.fail(healthError(kSMHealthErrorInvalidArgument, "A page goes on from a sample's date"));
  read("Query", request, [type, p = predicate, limit, sort, after, h = shared_from_this()](HDServer&, HDDatabase& db, auto request) {
    // For documents shared one by one the type's grant is not asked: the sifting afterwards
    // decides, and an app without any document to see gets an empty list instead of an error.
    const bool documents = h->oneByOne(type);
    if (!documents && !h->mayRead(db, type)) return request.fail(h->notAuthorized(type));
    // The limit counts what the caller may see, so documents are limited after the sifting.
    auto found = db.samples(type, p, documents ? 0 : limit, static_cast<HDDatabase::Sort>(sort), after);
    if (!found.ok()) return request.fail(found.error());
    if (documents) {
      if (auto kept = h->keepSharedDocuments(db, *found); !kept) return request.fail(kept.error());
      // The limit is applied by hand after the sifting. With a limit of 20, 30 visible documents
      // are cut to 20 and 12 are answered as they are. A limit of 0 or less cuts nothing.
      if (limit > 0 && found->size() > static_cast<std::size_t>(limit)) found->resize(static_cast<std::size_t>(limit));
    }
    request.reply(std::move(*found));
  });
}

void Handlers::samples(ipc::RequestFor<I::kSamples> request, const std::string& type, const SMPredicate& predicate,
                       std::int64_t limit, std::int64_t sort) {
  sampleList(request, type, predicate, limit, sort, std::nullopt);
}

void Handlers::samplesAfter(ipc::RequestFor<I::kSamplesAfter> request, const std::string& type,
                            const SMPredicate& predicate, std::int64_t limit, std::int64_t sort, double afterDate,
                            std::int64_t afterAnchor) {
  // The date and anchor are those of the last sample of the page before: its end date when the
  // sort goes by end, its start date when it goes by start. The anchor tells samples of equal
  // dates apart, so none is repeated or lost between pages.
  sampleList(request, type, predicate, limit, sort, HDDatabase::After{afterDate, afterAnchor});
}

void Handlers::anchoredSamples(ipc::RequestFor<I::kAnchoredSamples> request, const std::string& type,
                               const SMPredicate& predicate, std::int64_t anchor, std::int64_t limit) {
  // Here the limit goes to the store even for documents, before the sifting. A page may therefore
  // hold fewer than the limit, or nothing, while more follow; a client should go on from the
  // anchor answered and not judge the end by the number of samples.
  read("Anchored", request, [type, p = predicate, anchor, limit, h = shared_from_this()](HDServer&, HDDatabase& db, auto request) {
    const bool documents = h->oneByOne(type);
    if (!documents && !h->mayRead(db, type)) return request.fail(h->notAuthorized(type));
    auto found = db.anchored(type, p, anchor, limit);
    if (!found.ok()) return request.fail(found.error());
    // The anchor still moves past the documents left out: they are not the caller's to see.
    if (documents)
      if (auto kept = h->keepSharedDocuments(db, found->added); !kept) return request.fail(kept.error());
    request.reply(std::move(found->added), std::move(found->deleted), found->anchor);
  });
}

// ---- statistics and summaries

void Handlers::statistics(ipc::RequestFor<I::kStatistics> request, const std::string& type, const SMPredicate& predicate,
                          std::int64_t options) {
  // Figures are made from all matching samples and could not be sifted afterwards, so the grant
  // for the type is needed even for documents shared one by one.
  read("Statistics", request, [type, p = predicate, options, h = shared_from_this()](HDServer&, HDDatabase& db, auto request) {
    if (!h->mayRead(db, type)) return request.fail(h->notAuthorized(type));
    auto found = db.statistics(type, p, options);
    if (!found.ok()) return request.fail(found.error());
    request.reply(std::move(*found));
  });
}

// Shares the fault kind "Statistics" with statistics(), so one device setting covers both. A
// stored unit that does not convert comes back as the store's error, not as partial figures.
void Handlers::statisticsInUnit(ipc::RequestFor<I::kStatisticsInUnit> request, const std::string& type,
                                const SMPredicate& predicate, std::int64_t options, const std::string& unit) {
  read("Statistics", request, [type, p = predicate, options, unit, h = shared_from_this()](HDServer&, HDDatabase& db, auto request) {
    if (!h->mayRead(db, type)) return request.fail(h->notAuthorized(type));
    auto found = db.statistics(type, p, options, unit);
    if (!found.ok()) return request.fail(found.error());
    request.reply(std::move(*found));
  });
}

void Handlers::statisticsCollection(ipc::RequestFor<I::kStatisticsCollection> request, const std::string& type,
                                    const SMPredicate& predicate, std::int64_t options, double anchorDate,
                                    std::int64_t unit, std::int64_t count, const std::string& timeZone, double start,
                                    double end) {
  // Checked before the cast to SMCalendarUnit below, which would accept any number. The bound on
  // the count also keeps the product in the next check small.
  if (unit < 0 || unit > 4 || count < 1 || count > 10000)
    return request.fail(healthError(kSMHealthErrorInvalidArgument, "No such interval"));
  // At most about twenty years of hours: a range that would cut into more intervals than
  // that is refused rather than ground through.
  const SMIntervalComponents interval{static_cast<SMCalendarUnit>(unit), count};
  // Estimates how many intervals the range gives. Unit 0 is hours, so 6-hour steps divide by
  // 21600; the other units are taken as one day whatever their count, which overestimates weeks
  // and longer ones. Single hours reach the limit at 200000 hours, about 22.8 years. Writing !(end
  // > start) also refuses NaN, and an infinite bound gives an infinite quotient that is refused
  // too.
  if (!(end > start) || (end - start) / (unit == 0 ? 3600.0 * static_cast<double>(count) : 86400.0) > 200000)
    return request.fail(healthError(kSMHealthErrorInvalidArgument, "No such range"));
  read("Collection", request,
       [type, p = predicate, options, anchorDate, interval, timeZone, start, end, h = shared_from_this()](
           HDServer&, HDDatabase& db, auto request) {
         if (!h->mayRead(db, type)) return request.fail(h->notAuthorized(type));
         auto found = db.statisticsCollection(type, p, options, anchorDate, interval, timeZone, start, end);
         if (!found.ok()) return request.fail(found.error());
         request.reply(std::move(*found));
       });
}

// Types the caller may not read are dropped from the map without an error. The answer is made on
// the work queue, not on a lane, so it comes after the writes queued before it.
void Handlers::dateRanges(ipc::RequestFor<I::kDateRanges> request) {
  run("DateRange", request, [h = shared_from_this()](HDServer&, HDDatabase& db, auto request) {
    auto found = db.dateRanges();
    if (!found.ok()) return request.fail(found.error());
    std::map<std::string, SMDateRange> out;
    for (const auto& [type, range] : *found) {
      if (h->mayRead(db, type)) out.emplace(type, range);
    }
    request.reply(std::move(out));
  });
}

// A day's rings: the whole activity of each day against its goals, cut in the caller's
// zone. At most about a hundred years of days at once.
void Handlers::activitySummaries(ipc::RequestFor<I::kActivitySummaries> request, std::int64_t first, std::int64_t last,
                                 const std::string& timeZone) {
  // Both days are included, so first == last asks for one day. The check comes before the queue,
  // which a very long range would otherwise hold up for everyone.
  if (last < first || last - first > 36600)
    return request.fail(healthError(kSMHealthErrorInvalidArgument, "No such range of days"));
  if (!SMIsKnownTimeZone(timeZone)) return request.fail(healthError(kSMHealthErrorInvalidArgument, "No such time zone"));
  run("Summary", request, [first, last, timeZone, h = shared_from_this()](HDServer&, HDDatabase& db, auto request) {
    // A summary joins five types, so a missing grant for one of them refuses the whole request;
    // leaving that part out would show as a day without exercise or steps.
    for (const char* type : {kSMActiveEnergyType, kSMExerciseTimeType, kSMStandHourType, kSMStepCountType, kSMMoveGoalType})
      if (!h->mayRead(db, type)) return request.fail(h->notAuthorized(type));
    // The goal that holds before the first stored move-goal sample. Without the setting it is 0,
    // which activitySummaries() takes as no goal.
    const Value kept = UserDefaults::shared().copyAppValue("MoveGoal", kSMHealthServiceName);
    auto found = db.activitySummaries(first, last, timeZone, kept.isNull() ? 0 : seconds(kept));
    if (!found.ok()) return request.fail(found.error());
    request.reply(std::move(*found));
  });
}

// Every day's rings the store holds, for the export: the days with activity, however far apart.
void Handlers::allActivitySummaries(ipc::RequestFor<I::kAllActivitySummaries> request, const std::string& timeZone) {
  // Takes no range of days and so has no limit on them; the store reads span by span and passes
  // over the empty stretches. Grants and goal are treated as in activitySummaries().
  if (!SMIsKnownTimeZone(timeZone)) return request.fail(healthError(kSMHealthErrorInvalidArgument, "No such time zone"));
  run("Summary", request, [timeZone, h = shared_from_this()](HDServer&, HDDatabase& db, auto request) {
    for (const char* type : {kSMActiveEnergyType, kSMExerciseTimeType, kSMStandHourType, kSMStepCountType, kSMMoveGoalType})
      if (!h->mayRead(db, type)) return request.fail(h->notAuthorized(type));
    const Value kept = UserDefaults::shared().copyAppValue("MoveGoal", kSMHealthServiceName);
    auto found = db.allActivitySummaries(timeZone, kept.isNull() ? 0 : seconds(kept));
    if (!found.ok()) return request.fail(found.error());
    request.reply(std::move(*found));
  });
}

// ---- values kept per caller (default values, badges) and the user's characteristics

// Default values are kept per caller: one app never reads or overwrites another's.
void Handlers::setDefaultValue(ipc::RequestFor<I::kSetDefaultValue> request, const std::string& key, const Value& value) {
  // The verified identity goes in front of the key, so the key "theme" from two apps makes two
  // separate rows. The caller cannot choose that first part.
  run("DefaultValue", request, [key, value, caller = caller_](HDServer&, HDDatabase& db, auto request) {
    if (auto set = db.setValue("defaults", caller->identity + "/" + key, value); !set) return request.fail(set.error());
    request.reply();
  });
}

void Handlers::defaultValue(ipc::RequestFor<I::kDefaultValue> request, const std::string& key) {
  run("DefaultValue", request, [key, caller = caller_](HDServer&, HDDatabase& db, auto request) {
    auto value = db.value("defaults", caller->identity + "/" + key);
    if (!value.ok()) return request.fail(value.error());
    request.reply(*value);
  });
}

// Kept like the default values, under the caller's identity and the domain's number, so an app
// counts its own badges alone. badgeCount() has to build the same key to find them.
void Handlers::setBadgeCount(ipc::RequestFor<I::kSetBadgeCount> request, std::int64_t domain, std::int64_t count) {
  if (count < 0) return request.fail(healthError(kSMHealthErrorInvalidArgument, "A badge count is never negative"));
  run("Badge", request, [domain, count, caller = caller_](HDServer&, HDDatabase& db, auto request) {
    const std::string key = caller->identity + "/" + std::to_string(domain);
    if (auto set = db.setValue("badges", key, Value(count)); !set) return request.fail(set.error());
    request.reply();
  });
}

void Handlers::badgeCount(ipc::RequestFor<I::kBadgeCount> request, std::int64_t domain) {
  run("Badge", request, [domain, caller = caller_](HDServer&, HDDatabase& db, auto request) {
    auto value = db.value("badges", caller->identity + "/" + std::to_string(domain));
    if (!value.ok()) return request.fail(value.error());
    request.reply(value->int64Value());
  });
}

// The whole record is stored as one dictionary under one key, so a save replaces all fields at
// once. To change one field, a client must send the others along.
void Handlers::setCharacteristics(ipc::RequestFor<I::kSetCharacteristics> request, const SMCharacteristics& characteristics) {
  if (!caller_->allData)
    return request.fail(healthError(kSMHealthErrorNotAuthorized, caller_->identity + " may not set characteristics"));
  run("Characteristics", request, [characteristics](HDServer&, HDDatabase& db, auto request) {
    if (auto set = db.setValue("characteristics", "all", Value(characteristics.toDictionary())); !set)
      return request.fail(set.error());
    request.reply();
  });
}

void Handlers::characteristics(ipc::RequestFor<I::kCharacteristics> request) {
  if (!caller_->allData)
    return request.fail(healthError(kSMHealthErrorNotAuthorized, caller_->identity + " may not read characteristics"));
  run("Characteristics", request, [](HDServer&, HDDatabase& db, auto request) {
    auto value = db.value("characteristics", "all");
    if (!value.ok()) return request.fail(value.error());
    // When nothing is stored there is no dictionary, and an empty one is read in its place, so a
    // store without characteristics answers a record and not an error.
    const Dictionary* d = value->asDictionary();
    request.reply(SMCharacteristics::fromDictionary(d ? *d : Dictionary{}));
  });
}

// Registers on the work queue, where observers_ belongs. The reply comes after the registration,
// so changes made once the caller has its answer are reported to it.
void Handlers::observe(ipc::RequestFor<I::kObserve> request, const std::vector<std::string>& types) {
  run("Observe", request, [types, caller = caller_](HDServer& self, HDDatabase&, auto request) {
    self.observe(*caller, types);
    request.reply();
  });
}

// ---- the Medical ID

void Handlers::medicalID(ipc::RequestFor<I::kMedicalID> request) {
  // Three outcomes are kept apart: no record answers nothing, a sound one is answered, and one
  // that is there but does not read is an error, so that damage is not shown to the user as an
  // empty Medical ID.
  if (!mayUseMedicalID()) return request.fail(medicalIDRefused());
  run("MedicalID", request, [](HDServer&, HDDatabase& db, auto request) {
    auto value = db.value("characteristics", "medical-id");
    if (!value.ok()) return request.fail(value.error());
    const Dictionary* d = value->asDictionary();
    // A deleted record is stored as an empty value, which is not a dictionary, so it ends here
    // like one that was never saved.
    if (!d || d->empty()) return request.reply(std::nullopt);
    auto record = SMMedicalIDData::fromDictionary(*d);
    if (!record) return request.fail(healthError(kSMHealthErrorDatabaseDamaged, "The stored Medical ID does not read"));
    request.reply(std::move(record));
  });
}

// The caller's right is checked before the record, so one without it hears nothing about what it
// sent. An empty record is refused too: removing the Medical ID is deleteMedicalID()'s task.
void Handlers::saveMedicalID(ipc::RequestFor<I::kSaveMedicalID> request, const std::optional<SMMedicalIDData>& record) {
  if (!mayUseMedicalID()) return request.fail(medicalIDRefused());
  if (!record) return request.fail(healthError(kSMHealthErrorInvalidArgument, "A Medical ID holds at least one field"));
  run("MedicalID", request, [stored = record->toDictionary()](HDServer&, HDDatabase& db, auto request) {
    if (auto set = db.setValue("characteristics", "medical-id", Value(stored)); !set) return request.fail(set.error());
    request.reply();
    // Posted after the value is stored, so a listener that reads the Medical ID on this notice
    // finds the new one.
    notify::post(kSMMedicalIDDidChangeNotification);
  });
}

// Checks in the same order as saveMedicalID(), so both ways of sending a bad record give a caller
// without the right the same answer.
void Handlers::refuseUnreadableMedicalID(ipc::RequestFor<I::kSaveMedicalID> request) const {
  if (!mayUseMedicalID()) return request.fail(medicalIDRefused());
  request.fail(healthError(kSMHealthErrorInvalidArgument, "The Medical ID does not read"));
}

// Writes an empty value over the record instead of removing the row. The reply tells whether there
// was a record: a second delete answers false, and then no notice is posted because nothing
// changed.
void Handlers::deleteMedicalID(ipc::RequestFor<I::kDeleteMedicalID> request) {
  if (!mayUseMedicalID()) return request.fail(medicalIDRefused());
  run("MedicalID", request, [](HDServer&, HDDatabase& db, auto request) {
    auto value = db.value("characteristics", "medical-id");
    if (!value.ok()) return request.fail(value.error());
    // Must be read before the value is overwritten, or it would always be false.
    const bool had = value->asDictionary() != nullptr;
    if (auto set = db.setValue("characteristics", "medical-id", Value()); !set) return request.fail(set.error());
    request.reply(had);
    if (had) notify::post(kSMMedicalIDDidChangeNotification);
  });
}

// ---- the Storage screen: what the store's directory takes, and the erase of every sample

void Handlers::directorySize(ipc::RequestFor<I::kDirectorySize> request) {
  // Adds up the regular files below the folder that holds the database, subfolders included.
  // SQLite's log and index lie beside the database file and so are part of the sum.
  run("DirectorySize", request, [](HDServer&, HDDatabase& db, auto request) {
    std::error_code error;
    std::uintmax_t bytes = 0;
    const std::filesystem::path folder = db.path().parent_path();
    // The error_code forms keep file system trouble from throwing out of the queue's block. A
    // failure of the walk itself ends the loop and fails the request, as the sum would be too
    // small.
    for (std::filesystem::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
      // Separate from the walk's error: SQLite may remove a file between its listing and its
      // sizing, and such a file is passed over without failing the whole count.
      std::error_code sized;
      if (it->is_regular_file(sized) && !sized) {
        const auto size = it->file_size(sized);
        if (!sized) bytes += size;
      }
    }
    if (error) return request.fail(healthError(kSMHealthErrorDatabase, "The health directory does not read: " + error.message()));
    request.reply(static_cast<std::int64_t>(bytes));
  });
}

void Handlers::obliterate(ipc::RequestFor<I::kObliterate> request, std::int64_t options) {
  // The option is compared before anything is queued, so a call with a default of 0 or an
  // unfamiliar number erases nothing.
  if (options != 1)
    return request.fail(healthError(kSMHealthErrorInvalidArgument, "Only option 1 (every sample) erases health data"));
  run("Obliterate", request, [caller = caller_](HDServer& self, HDDatabase& db, auto request) {
    serverLog().log("%{public}@ erases every health sample", caller->identity);
    std::set<std::string> types;
    auto removed = db.obliterate(types);
    if (!removed.ok()) return request.fail(removed.error());
    request.reply(*removed);
    // A store that was already empty gives no types, and changed() then tells nobody.
    self.changed(types, db.currentAnchor());
    if (db.takeSourceListChange()) notify::post(kSMSourceListDidChangeNotification);
  });
}

void Handlers::sampleSources(ipc::RequestFor<I::kSampleSources> request) {
  if (!caller_->allData)
    return request.fail(healthError(kSMHealthErrorNotAuthorized, caller_->identity + " may not list sources"));
  run("SampleSources", request, [](HDServer&, HDDatabase& db, auto request) {
    auto found = db.sampleSources();
    if (!found.ok()) return request.fail(found.error());
    request.reply(std::move(*found));
  });
}

// ---- the apps' authorizations and the sharing lists of the health app

void Handlers::setAuthorization(ipc::RequestFor<I::kSetAuthorization> request, const std::string& app,
                                const std::string& type, bool read, bool write) {
  if (app.empty() || type.empty())
    return request.fail(healthError(kSMHealthErrorInvalidArgument, "An authorization names an app and a type"));
  if (auto own = ownDecision(app)) return request.fail(*own);
  run("Authorization", request, [app, type, read, write](HDServer&, HDDatabase& db, auto request) {
    if (auto set = db.setAuthorization(app, type, {read, write}); !set) return request.fail(set.error());
    request.reply();
    if (db.takeSourceListChange()) notify::post(kSMSourceListDidChangeNotification);
  });
}

// Who may read and write one type.
void Handlers::authorizationRecords(ipc::RequestFor<I::kAuthorizationRecords> request, const std::string& type) {
  if (!caller_->allData)
    return request.fail(healthError(kSMHealthErrorNotAuthorized, caller_->identity + " may not list authorizations"));
  run("Authorization", request, [type](HDServer&, HDDatabase& db, auto request) {
    auto found = db.authorizations(type);
    if (!found.ok()) return request.fail(found.error());
    std::map<std::string, std::int64_t> out;
    // Turns the two flags into the single status code that clients use; setAuthorizationStatuses()
    // does the reverse.
    for (const auto& [app, a] : *found) out[app] = SMAuthorizationRecord::statusFor(a.read, a.write);
    request.reply(std::move(out));
  });
}

// The work is split in two: the form of the request is checked at once, while the question whether
// this caller shows the app's request waits for the work queue, which owns the sessions. All
// decisions are then stored in one transaction.
void Handlers::setAuthorizationStatuses(ipc::RequestFor<I::kSetAuthorizationStatuses> request, const std::string& app,
                                        const SMTypeStatuses& statuses) {
  if (!caller_->allData && !caller_->authorizationDelegate)
    return request.fail(healthError(kSMHealthErrorNotAuthorized, caller_->identity + " may not set authorizations"));
  if (auto own = ownDecision(app)) return request.fail(*own);
  const Error badStatus = healthError(kSMHealthErrorInvalidArgument, "An authorization status is 101 to 104 for a named app and type");
  // A list that was not read completely is refused whole, so the user's decisions are not stored
  // with some of them missing.
  if (!statuses.allRead) return request.fail(badStatus);
  std::map<std::string, HDDatabase::Authorization> byType;
  for (const auto& [type, code] : statuses.statuses) {
    if (app.empty() || type.empty() || code < 101 || code > 104) return request.fail(badStatus);
    // The pair is read, then write: 101 grants both, 102 writing alone, 103 reading alone and 104
    // neither. So 103 gives {true, false}.
    byType[type] = {code == 101 || code == 103, code == 101 || code == 102};
  }
  run("Authorization", request, [app, byType, caller = caller_](HDServer& server, HDDatabase& db, auto request) {
    // The privacy sheet writes for the app whose request it shows, and for no other.
    if (!caller->allData && !server.isDelegateForApp(caller->connection, app)) {
      serverLog().error("%{public}@ may not set the authorizations of %{public}@: no transaction of it is begun",
                        caller->identity, app);
      return request.fail(healthError(kSMHealthErrorNotAuthorized, caller->identity + " may not set the authorizations of " + app));
    }
    if (auto set = db.setAuthorizations(app, byType); !set) return request.fail(set.error());
    request.reply();
    if (db.takeSourceListChange()) notify::post(kSMSourceListDidChangeNotification);
  });
}

// The privacy settings' list of the apps that asked, named as the phone shows them.
void Handlers::authorizationSources(ipc::RequestFor<I::kAuthorizationSources> request) {
  run("Authorization", request, [](HDServer&, HDDatabase& db, auto request) {
    auto found = db.authorizationsByApp();
    if (!found.ok()) return request.fail(found.error());
    std::vector<SMSource> sources;
    for (const auto& [app, byType] : *found) {
      SMSource source{SMSourceDisplayName(app), app, true, {}};
      // The status comes from what is granted now and the two flags from what was ever requested,
      // so an app whose grant was taken back stays in the list as one that asked.
      for (const auto& [type, r] : byType)
        source.authorizationRecords[type] = {SMAuthorizationRecord::statusFor(r.granted.read, r.granted.write),
                                             r.requested.write, r.requested.read};
      sources.push_back(std::move(source));
    }
    // tolower is undefined for negative values, hence the unsigned char. It works byte by byte, so
    // the folding serves plain letters and does not fold accented ones in UTF-8.
    auto folded = [](std::string text) {
      std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
      return text;
    };
    // Stable, so that apps whose folded names are equal keep the map's order by identifier and the
    // list does not change from one call to the next.
    std::stable_sort(sources.begin(), sources.end(),
                     [&](const SMSource& a, const SMSource& b) { return folded(a.name) < folded(b.name); });
    request.reply(std::move(sources));
  });
}

// ---- requests shown by the privacy sheet

void Handlers::requestAuthorization(ipc::RequestFor<I::kRequestAuthorization> request,
                                    const std::vector<std::string>& share, const std::vector<std::string>& read) {
  // Grants nothing by itself. It records what the app wants under its verified identity and
  // answers the session's UUID; access changes when the sheet showing that session sends the
  // user's decisions. One of the two lists may be empty, but not both.
  if (share.empty() && read.empty()) return request.fail(sessionError("An authorization request names at least one type"));
  for (const auto* list : {&share, &read})
    for (const std::string& type : *list)
      if (type.empty()) return request.fail(sessionError("An authorization request names its types"));
  run("Authorization", request, [caller = caller_, share, read](HDServer& server, HDDatabase&, auto request) {
    AuthorizationSession session;
    session.app = caller->identity;
    session.typesToShare = share;
    session.typesToRead = read;
    request.reply(server.addAuthorizationSession(std::move(session)));
  });
}

// Collects the documents on which this app has no decision yet. One already decided as 1 or 2 is
// not put to the user again. If none is left, the session is still made, with an empty list.
void Handlers::requestDocumentAuthorization(ipc::RequestFor<I::kRequestDocumentAuthorization> request,
                                            const std::string& type) {
  if (type.empty()) return request.fail(sessionError("A document request names its type"));
  run("Authorization", request, [caller = caller_, type](HDServer& server, HDDatabase& db, auto request) {
    auto decided = db.objectAuthorizations(caller->identity);
    if (!decided.ok()) return request.fail(decided.error());
    auto documents = db.samples(type, SMPredicate{}, 0, HDDatabase::Sort::AnchorAscending);
    if (!documents.ok()) return request.fail(documents.error());
    AuthorizationSession session;
    session.app = caller->identity;
    session.documents = true;
    // This list is also the limit for later: setObjectAuthorizationStatuses() takes decisions on
    // these documents and no others, so a document saved after this moment needs a new request.
    for (const SMSample& d : *documents)
      if (d.kind == SMSampleKind::Document && !decided->count(d.uuid)) session.documentIDs.push_back(d.uuid);
    // Copied first, because the session is moved into the server on the next line and its own list
    // is gone by then.
    std::vector<Uuid> ids = session.documentIDs;
    const Uuid id = server.addAuthorizationSession(std::move(session));
    request.reply(id, std::move(ids));
  });
}

// Ties a waiting request to the connection that shows it and answers what the sheet needs: the
// app's name and the documents' titles. Until the tie ends, this connection may send decisions for
// the app.
void Handlers::beginAuthorizationDelegateTransaction(ipc::RequestFor<I::kBeginAuthorizationDelegateTransaction> request,
                                                     const Uuid& id) {
  run("Authorization", request, [caller = caller_, id](HDServer& server, HDDatabase& db, auto request) {
    auto& sessions = server.authorizationSessions();
    auto found = sessions.find(id);
    if (found == sessions.end()) return request.fail(sessionError("No authorization request has this session"));
    AuthorizationSession& session = found->second;
    // One request is shown by one connection at a time. It becomes free again through neither end
    // nor forget(): both remove the session, and the app then has to ask anew.
    if (session.delegate != 0) return request.fail(sessionError("The authorization session is already being shown"));
    SMAuthorizationRequester source{session.app, SMSourceDisplayName(session.app)};
    std::vector<SMRequestedDocument> documents;
    // With no UUIDs the predicate would be like the one requestDocumentAuthorization() uses to get
    // every document, so an empty request skips the query.
    if (session.documents && !session.documentIDs.empty()) {
      SMPredicate only;
      only.uuids = session.documentIDs;
      auto stored = db.samples(kSMClinicalDocumentType, only, 0, HDDatabase::Sort::AnchorAscending);
      if (!stored.ok()) return request.fail(stored.error());
      // Goes through what the store holds now, so a document deleted since the request is not
      // shown. One without a title is shown as "Document".
      for (const SMSample& d : *stored) {
        auto title = d.metadata.find(kSMDocumentTitleKey);
        documents.push_back({d.uuid, title != d.metadata.end() ? title->second : std::string("Document")});
      }
    }
    // Set after the query has succeeded, so a failed begin leaves the session waiting and another
    // attempt can show it.
    session.delegate = caller->connection;
    serverLog().log("%{public}@ shows the authorization request of %{public}@", caller->identity, session.app);
    request.reply(std::move(source), std::move(documents));
  });
}

// Closes the session whether the user decided or not. The error is logged and nothing is undone:
// decisions stored before the end remain.
void Handlers::endAuthorizationDelegateTransaction(ipc::RequestFor<I::kEndAuthorizationDelegateTransaction> request,
                                                   const Uuid& id, const std::optional<Error>& error) {
  run("Authorization", request, [caller = caller_, id, error](HDServer& server, HDDatabase&, auto request) {
    auto& sessions = server.authorizationSessions();
    auto found = sessions.find(id);
    // An unknown session and one shown by another connection get the same answer, and a connection
    // cannot end a sheet it did not begin.
    if (found == sessions.end() || found->second.delegate != caller->connection)
      return request.fail(sessionError("No transaction of this session was begun here"));
    // Logged before the erase, as the app's name lives in the session.
    serverLog().log("The authorization request of %{public}@ ended%{public}@", found->second.app,
                    error ? std::string(" with an error: ") + error->description() : std::string());
    sessions.erase(found);
    request.reply();
  });
}

// Unlike setAuthorizationStatuses(), this needs a begun document session even from an all-data
// caller, because the session holds the list of documents the decisions may name.
void Handlers::setObjectAuthorizationStatuses(ipc::RequestFor<I::kSetObjectAuthorizationStatuses> request,
                                              const SMDocumentStatuses& statuses, const std::string& app) {
  if (auto own = ownDecision(app)) return request.fail(*own);
  const Error badStatus = sessionError("A document status is 1 or 2 for a document UUID");
  if (!statuses.allRead) return request.fail(badStatus);
  for (const auto& [uuid, code] : statuses.statuses)
    if (code != 1 && code != 2) return request.fail(badStatus);
  run("Authorization", request, [caller = caller_, app, byDocument = statuses.statuses](HDServer& server, HDDatabase& db,
                                                                                       auto request) {
    // Points into the server's map. It stays valid because nothing in this block adds or removes a
    // session and the block runs on the work queue alone.
    const AuthorizationSession* session = nullptr;
    for (const auto& [id, s] : server.authorizationSessions())
      if (s.delegate == caller->connection && s.app == app && s.documents) session = &s;
    if (!session) {
      serverLog().error("%{public}@ may not set the document statuses of %{public}@: no transaction of it is begun",
                        caller->identity, app);
      return request.fail(healthError(kSMHealthErrorNotAuthorized, caller->identity + " may not set the document statuses of " + app));
    }
    // Every document is compared with the request's list before the first decision is stored, so
    // one foreign UUID fails them all.
    for (const auto& [uuid, status] : byDocument)
      if (std::find(session->documentIDs.begin(), session->documentIDs.end(), uuid) == session->documentIDs.end())
        return request.fail(sessionError("A document status names a document the request did not ask for"));
    // The decisions outlast the session: from now on a 2 lets keepSharedDocuments() pass the
    // document, and either code keeps it out of the app's next request.
    if (auto set = db.setObjectAuthorizations(app, byDocument); !set) return request.fail(set.error());
    request.reply();
  });
}

// Answers the caller's own decisions, in the order asked. Documents without one are left out:
// asking for A, B and A again, with A decided as 2 and B undecided, answers the single pair (A,
// 2).
void Handlers::objectAuthorizationStatuses(ipc::RequestFor<I::kObjectAuthorizationStatuses> request,
                                           const std::vector<Uuid>& uuids) {
  run("Authorization", request, [caller = caller_, uuids](HDServer&, HDDatabase& db, auto request) {
    auto decided = db.objectAuthorizations(caller->identity);
    if (!decided.ok()) return request.fail(decided.error());
    SMDocumentDecisions out;
    for (const Uuid& uuid : uuids) {
      auto found = decided->find(uuid);
      if (found == decided->end()) continue;
      // A document asked for twice is answered once, where it was first asked.
      bool answered = std::any_of(out.decisions.begin(), out.decisions.end(),
                                  [&](const auto& decision) { return decision.first == uuid; });
      if (!answered) out.decisions.emplace_back(uuid, found->second);
    }
    request.reply(std::move(out));
  });
}

}  // namespace platform::health
