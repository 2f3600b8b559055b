#include "daemons/contacts-sync/Source/CTVSyncSession.h"

#include "daemons/contacts-sync/Source/CTVSyncLog.h"
#include "platform/contacts/ContactStore.h"

#include "daemons/contacts-sync/Source/CTVDatabaseFileManager.h"

#include <chrono>
#include <condition_variable>
#include <thread>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "platform/base/UserDefaults.h"
#include "platform/companion-sync/SYDevice.h"
#include "platform/log/Log.h"
#include "shared/toolkit/ZDTLog.h"

namespace contactssync {
namespace {

namespace sy = platform::companionsync;
constexpr std::size_t kBatchSize = 50;
// Batches the worker may have found ahead of the framework.
constexpr std::size_t kBatchesAhead = 40;
constexpr double kWaitSlice = 1.0;

double nowSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

// ---- CTVProgressReporter ----

CTVProgressReporter::CTVProgressReporter(std::shared_ptr<platform::pairedsync::PSYServiceSyncSession> session)
    : session_(std::move(session)), start_(nowSeconds()) {}

std::shared_ptr<platform::pairedsync::PSYServiceSyncSession> CTVProgressReporter::session() const {
  std::lock_guard lock(mutex_);
  return session_;
}

bool CTVProgressReporter::bind(std::shared_ptr<platform::pairedsync::PSYServiceSyncSession> session) {
  std::lock_guard lock(mutex_);
  if (session_ || calledDidComplete_) return false;
  session_ = std::move(session);
  return true;
}

void CTVProgressReporter::doneForRealNotifyingPairedSync(bool notify, const std::optional<platform::Error>& error) {
  if (!notify || calledDidComplete_.exchange(true)) return;
  auto coordinatorSession = session();
  if (!coordinatorSession) return;
  if (error) {
    // A session that failed on a full disk says so, for the phone to tell its user.
    std::vector<std::filesystem::path> state;
    if (auto store = CTVDatabaseFileManager::pairingStorePath()) state.push_back(*store / "Namefold");
    const platform::Error reported = platform::pairedsync::PSYErrorNotingDiskFull(*error, state);
    syncLog().log("Declaring sync failed to PSYServiceSyncSession: %{public}@", reported);
    coordinatorSession->syncDidFailWithError(reported);
  } else {
    syncLog().log("Declaring sync done to PSYServiceSyncSession.");
    coordinatorSession->syncDidComplete();
  }
}

void CTVProgressReporter::bearWitness(double p) {
  if (calledDidComplete_) return;
  // The end is the completion's to declare.
  if (p > 0.99) p = 0.99;
  {
    // Each report is a message to the coordinator: one per percent is enough to show.
    std::lock_guard lock(mutex_);
    if (p >= lastReported_ && p - lastReported_ < 0.01) return;
    lastReported_ = p;
  }
  if (auto coordinatorSession = session()) coordinatorSession->reportProgress(p);
  std::lock_guard lock(mutex_);
  if (p < lastProgress_) {
    syncLog().debug("Progress went backwards (%.4f => %.4f). It's no big deal but I thought you might want to know.",
                    lastProgress_, p);
  } else if (p - lastProgress_ >= 0.02) {
    syncLog().info("Progress: %.4f", p);
    lastProgress_ = p;
  }
}

// ---- CTVProgressLiar ----

CTVProgressLiar::CTVProgressLiar(std::shared_ptr<platform::pairedsync::PSYServiceSyncSession> session,
                                 std::shared_ptr<platform::dispatch::Queue> queue)
    : CTVProgressReporter(std::move(session)), queue_(std::move(queue)) {}

CTVProgressLiar::~CTVProgressLiar() { stop(); }

void CTVProgressLiar::setCount(double c) {
  count_ = c;
  const double s = std::min(c / 7.0, 300.0);
  deltaComplete_ = s == 0 ? 0.2 : 1.0 / s;
}

void CTVProgressLiar::start() {
  std::lock_guard lock(timerMutex_);
  if (timeToLie_) timeToLie_->cancel();
  complete_ = 0;
  timeToLie_ = platform::dispatch::TimerSource::create(queue_);
  std::weak_ptr<CTVProgressLiar> weak = weak_from_this();
  timeToLie_->setEventHandler([weak] {
    if (auto self = weak.lock()) (void)self->tick();
  });
  timeToLie_->scheduleRepeating(0, 1.0, 0.5);
  timeToLie_->start();
}

std::optional<double> CTVProgressLiar::tick() {
  if (isPaused_ || calledDidComplete()) return std::nullopt;
  // Short of the end: the session's real end declares completion, never the estimate.
  const double shown = std::min(complete_, 0.99);
  syncLog().log("Lying about progress: %f%%", shown * 100);
  if (auto coordinatorSession = session()) coordinatorSession->reportProgress(shown);
  complete_ += deltaComplete_;
  if (complete_ > 1) {
    count_ = 0;
    std::lock_guard lock(timerMutex_);
    if (timeToLie_) timeToLie_->cancel();
  }
  return shown;
}

void CTVProgressLiar::stop() {
  std::shared_ptr<platform::dispatch::TimerSource> timer;
  {
    std::lock_guard lock(timerMutex_);
    timer = std::move(timeToLie_);
  }
  if (timer) timer->cancel();
}

void CTVProgressLiar::doneForRealNotifyingPairedSync(bool notify, const std::optional<platform::Error>& error) {
  stop();
  CTVProgressReporter::doneForRealNotifyingPairedSync(notify, error);
}

// ---- CTVSyncSession ----

CTVSyncSession::CTVSyncSession(std::shared_ptr<CTVSyncController> controller)
    : keepAliveTransaction_(platform::launch::createTransaction("com.orvek.contavar.session")),
      syncController_(std::move(controller)) {}

std::shared_ptr<CTVProgressReporter> CTVSyncSession::progressReporter() const {
  std::lock_guard lock(reporterMutex_);
  return progressReporter_;
}

void CTVSyncSession::setProgressReporter(std::shared_ptr<CTVProgressReporter> reporter) {
  std::lock_guard lock(reporterMutex_);
  progressReporter_ = std::move(reporter);
}

void CTVSyncSession::lateSetupForSession(const std::shared_ptr<sy::SYSession>& session) {
  platform::Dictionary options;
  auto device = sy::SYDevice::targetableDevice();
  options.set(kCTVOptionRemote, platform::Value(device ? device->systemBuildVersion() : std::string()));
  std::string encoding = platform::UserDefaults::shared().getAppStringValue("internal_forceEncoding", kCTVSubsystem);
  if (encoding.empty()) {
    const platform::Value& chosen = session->sessionMetadata().get(sy::SYSessionMetadataEncodingKey);
    encoding = chosen.asString() ? *chosen.asString() : "vCard";
  }
  if (encoding == "vCard") {
    syncLog().log("Using vCard encoder.");
  } else if (encoding == "fast") {
    syncLog().log("Using fast encoder.");
  } else if (encoding == "archiver") {
    syncLog().error("Using archiver encoding.");
  } else {
    syncLog().error("Unable to figure out what encoder to use. Flailing back to vCard.");
    encoding = "vCard";
  }
  encoding_ = encoding;
  options.set(kCTVOptionEncoding, platform::Value(encoding));
  session->setSerializer(std::make_shared<CTVSerializer>(options));
}

sy::SYChangeEnqueueResult CTVSyncSession::syncSessionEnqueueChanges(const std::shared_ptr<sy::SYSession>& session,
                                                                    const EnqueueBlock&, std::optional<platform::Error>*) {
  if (isFirstEnqueue_) {
    isFirstEnqueue_ = false;
    lateSetupForSession(session);
  }
  return sy::SYChangeEnqueueResult::AllEnqueued;
}

void CTVSyncSession::resetDataStoreForSyncSession(const std::shared_ptr<sy::SYSession>&, ResetCompletion completion) {
  auto transaction = platform::launch::createTransaction("com.orvek.contavar.reset");
  syncLog().log("Deleting...");
  syncController_->deleteEverything();
  syncLog().log("...delete complete.");
  completion(true, std::nullopt);
}

void CTVSyncSession::syncSessionApplyChanges(const std::shared_ptr<sy::SYSession>&,
                                             const std::vector<std::shared_ptr<sy::SYChange>>& changes,
                                             ApplyCompletion completion) {
  // Contacts flow from the phone only; saying the wrist device's records were taken would be untrue.
  for (const auto& change : changes) {
    if (auto* container = dynamic_cast<const CTVSyContainer*>(change.get())) {
      switch (container->changeType()) {
        case sy::SYChangeType::Add: (void)syncController_->addSyChange(*container); break;
        case sy::SYChangeType::Update: (void)syncController_->updateSyChange(*container); break;
        case sy::SYChangeType::Delete: (void)syncController_->deleteSyChange(*container); break;
      }
    }
  }
  syncLog().error("The wrist device sent %zu records; they are not applied", changes.size());
  completion(false, sy::SYError(sy::SYErrorApplyFailed, "records of the wrist device are not applied"));
}

void CTVSyncSession::syncSessionDidEndWithError(const std::shared_ptr<sy::SYSession>&,
                                                const std::optional<platform::Error>& error) {
  if (error) {
    syncLog().error("Sync complete with error: %{public}@", *error);
  } else {
    syncLog().log("Sync complete with no error.");
  }
  if (declaresEndItself_) declareEnd(error);
}

void CTVSyncSession::declareEnd(const std::optional<platform::Error>& error) {
  const bool collision = error && error->is(sy::SYErrorDomain, sy::SYErrorCollisionLost);
  if (auto reporter = progressReporter()) reporter->doneForRealNotifyingPairedSync(!collision, error);
}

// ---- CTVFileSession ----

void CTVFileSession::lateSetupForSession(const std::shared_ptr<sy::SYSession>& session) {
  CTVSyncSession::lateSetupForSession(session);
  if (!changeSet_) return;
  count_ = changeSet_->count();
  loadChanges(*changeSet_);
  changeSet_.reset();
}

void CTVFileSession::loadChanges(CTVChangeSet& changes) {
  // Moved, not copied: each list is taken from its end, so its order comes out reversed.
  for (auto* list : {&changes.added, &changes.modified, &changes.deleted}) {
    while (!list->empty()) {
      changes_.push_back(std::move(list->back()));
      list->pop_back();
    }
    list->shrink_to_fit();
  }
}

sy::SYChangeEnqueueResult CTVFileSession::syncSessionEnqueueChanges(const std::shared_ptr<sy::SYSession>& session,
                                                                    const EnqueueBlock& enqueue, std::optional<platform::Error>*) {
  if (isFirstEnqueue_) {
    isFirstEnqueue_ = false;
    lateSetupForSession(session);
  }
  CTVContactsSyncObject::GenerationScope scope;
  for (int i = 0; i < 10 && !changes_.empty(); ++i) {
    // A refused object stays first and is offered again at the next call.
    if (!enqueue(changes_.front())) break;
    changes_.pop_front();
  }
  return changes_.empty() ? sy::SYChangeEnqueueResult::AllEnqueued : sy::SYChangeEnqueueResult::More;
}

// ---- CTVVorlaskSession ----

struct CTVVorlaskSession::Exchange {
  std::mutex mutex;
  std::condition_variable changed;
  // Batches found and encoded, waiting for the framework; at most kBatchesAhead of them.
  std::deque<std::vector<std::shared_ptr<CTVDiffableObject>>> ready;
  bool finished = false;  // the walk is over: after `ready`, the end of the contacts
  // The walk did not read the whole store: what it sent stands, yet the session fails, so
  // that nobody takes it for a sync that left the wrist device equal to the phone.
  std::atomic<bool> unread{false};
  std::atomic<bool> exitNow{false};
  std::atomic<bool> workerDone{false};
  std::mutex updateControl;
  std::unordered_map<std::string, std::shared_ptr<CTVDiffableObject>> updateMap;
  platform::Dictionary options;

  // The worker: waits while the framework has enough ahead; false once the session ended.
  bool push(std::vector<std::shared_ptr<CTVDiffableObject>> batch) {
    std::unique_lock lock(mutex);
    while (ready.size() >= kBatchesAhead && !exitNow) changed.wait_for(lock, std::chrono::duration<double>(kWaitSlice));
    if (exitNow) return false;
    ready.push_back(std::move(batch));
    changed.notify_all();
    return true;
  }
  void finish() {
    std::lock_guard lock(mutex);
    finished = true;
    changed.notify_all();
  }
  void stop() {
    exitNow = true;
    std::lock_guard lock(mutex);
    changed.notify_all();
  }
  // The framework: the next batch (waiting for one when `wait`), nothing at the end or when
  // none is ready; `end` tells the two apart. Gives up once the session ended.
  std::optional<std::vector<std::shared_ptr<CTVDiffableObject>>> take(bool wait, bool& end) {
    std::unique_lock lock(mutex);
    while (wait && ready.empty() && !finished && !exitNow) changed.wait_for(lock, std::chrono::duration<double>(kWaitSlice));
    end = ready.empty() && finished;
    if (ready.empty()) return std::nullopt;
    auto batch = std::move(ready.front());
    ready.pop_front();
    changed.notify_all();
    return batch;
  }
};

CTVVorlaskSession::~CTVVorlaskSession() {
  if (exchange_) exchange_->stop();
}

void CTVVorlaskSession::lateSetupForSession(const std::shared_ptr<sy::SYSession>& session) {
  CTVSyncSession::lateSetupForSession(session);
  exchange_ = std::make_shared<Exchange>();
  if (auto serializer = std::dynamic_pointer_cast<CTVSerializer>(session->serializer())) exchange_->options = serializer->options();
  CTVContactsSyncObject::clearMeCardSet();
  std::thread(batchSupplier, exchange_, syncController_, progressReporter()).detach();
}

void CTVVorlaskSession::batchSupplier(std::shared_ptr<Exchange> x, std::shared_ptr<CTVSyncController> controller,
                                      std::shared_ptr<CTVProgressReporter> reporter) {
  auto keepAlive = platform::launch::createTransaction("vorlaskWorker");
  auto reality = controller->dqSyncManager()->reality();
  auto shadow = controller->dqSyncManager()->shadow();
  // The walk's readers read the store's pages, decode them and turn each contact that
  // differs from the shadow straight into its record's bytes, a few pages at once; this
  // thread compares in the store's order, stamps the records with their packet numbers and
  // hands the batches to the framework, which sends what is ahead. The batches reach the
  // framework in the order they were found and stamped, so the numbers follow the sending.
  std::vector<std::shared_ptr<CTVDiffableObject>> accumulator;
  accumulator.reserve(kBatchSize);
  auto handOver = [&]() -> bool {
    if (accumulator.empty()) return !x->exitNow;
    std::vector<std::shared_ptr<CTVDiffableObject>> batch;
    batch.swap(accumulator);
    accumulator.reserve(kBatchSize);
    {
      CTVContactsSyncObject::GenerationScope scope;
      for (const auto& object : batch) {
        if (object->hasPrepared()) {
          if (!object->preparedIsStamped()) object->setPrepared(*object->takePrepared(), true);
        } else if (auto bytes = object->createProtobufWithOptions(x->options)) {
          object->setPrepared(std::move(*bytes), true);
        }
      }
    }
    {
      // Entered before the framework can send them, one lock a batch.
      std::lock_guard lock(x->updateControl);
      for (const auto& object : batch) x->updateMap[object->objectIdentifier()] = object;
    }
    return !x->exitNow && x->push(std::move(batch));
  };
  auto add = [&](const std::shared_ptr<CTVDiffableObject>& object, sy::SYChangeType type) -> bool {
    object->setChangeType(type);
    accumulator.push_back(object);
    return accumulator.size() < kBatchSize || handOver();
  };
  auto witness = [&](double p) {
    if (reporter) reporter->bearWitness(p);
  };
  const bool debugging = syncLog().enabled(platform::log::Level::Debug);

  // The store's name order is worked out while the shadow is read.
  reality->prepareOrder();
  // The shadow is read once and stays as read while the readers look into it: the walk then
  // compares without a queue hop per contact. What the walk met is noted beside it.
  const std::map<std::string, std::uint64_t> held = shadow->allRows();
  std::unordered_set<std::string_view> met;
  met.reserve(held.size());
  syncLog().log("Diffing against a shadow of %zu records", held.size());
  // What the walk has to send, before it is read: on a first sync every contact, at about a
  // kibibyte each with the thumbnails some carry; after that only what changed, which the
  // coordinator weighs as it weighs a service that does not say.
  // Counted on the store's own connection, from the order the walk then reuses.
  if (held.empty() && reporter) {
    if (auto session = reporter->session()) {
      if (auto count = reality->unifiedCount(); count && *count > 0) {
        session->reportToSend(static_cast<std::uint64_t>(*count) * 1024);
      }
    }
  }
  // On a reader: a contact the comparison will send is encoded there and then. Only a guess
  // made for speed: what the comparison decides otherwise is encoded when it is sent.
  auto prepare = [&held, x](CTVContactsSyncObject& object) {
    if (x->exitNow) return;
    auto old = held.find(object.portableKey().storedGuid());
    if (old != held.end() && old->second == object.hashVal()) return;
    if (auto bytes = object.createUnstampedWithOptions(x->options)) {
      object.setPrepared(std::move(*bytes), false);
      // What the record needs is in its bytes: the contact read is let go here, on its reader.
      object.setCarried(nullptr);
    }
  };
  bool going = true;
  const bool readWhole = reality->forEachObject(
      [&](const CTVContactsPortableKey& key, double fraction, std::shared_ptr<CTVDiffableObject> c) {
        if (x->exitNow) return going = false;
        witness(0.7 * fraction);
        auto old = held.find(key.storedGuid());
        // A second contact of the same identifier is new to the wrist device, as the first was not.
        if (old != held.end() && met.insert(old->first).second) {
          if (c && CTVContactsDiffObject(key, old->second).matches(c)) return true;
          if (debugging) syncLog().debug("Selecting mutant: %{public}@", toolkit::ZDTObfuscateForLog(c->objectIdentifier()));
          return going = add(c, sy::SYChangeType::Update);
        }
        if (debugging) syncLog().debug("Selecting newbie: %{public}@", toolkit::ZDTObfuscateForLog(c->objectIdentifier()));
        return going = add(c, sy::SYChangeType::Add);
      },
      prepare);
  // What is left of the shadow the store no longer has. A store not read whole may still hold
  // what the walk did not meet: deleting it would empty the wrist device of contacts the phone
  // still has, so the deletions wait for a walk that reads the whole store.
  if (!readWhole) {
    syncLog().error("The contacts store was not read whole: no deletions are sent this time, and the session fails");
    x->unread = true;
    met.clear();
    for (const auto& row : held) met.insert(row.first);
  }
  const double ghosts = static_cast<double>(held.size() - met.size());
  double done = 0;
  for (auto it = held.begin(); going && it != held.end(); ++it) {
    if (x->exitNow) break;
    if (met.count(it->first)) continue;
    witness(0.7 + 0.3 * (++done / std::max(ghosts, 1.0)));
    if (debugging) syncLog().debug("Selecting ghost: %{public}@", toolkit::ZDTObfuscateForLog(it->first));
    going = add(std::make_shared<CTVContactsDiffObject>(CTVContactsPortableKey(it->first), it->second), sy::SYChangeType::Delete);
  }
  if (going) going = handOver();
  if (going && !x->exitNow) x->finish();
  x->workerDone = true;
}

sy::SYChangeEnqueueResult CTVVorlaskSession::syncSessionEnqueueChanges(const std::shared_ptr<sy::SYSession>& session,
                                                                       const EnqueueBlock& enqueue,
                                                                       std::optional<platform::Error>* error) {
  if (isFirstEnqueue_) {
    isFirstEnqueue_ = false;
    lateSetupForSession(session);
  }
  auto offer = [&]() -> bool {
    CTVContactsSyncObject::GenerationScope scope;
    while (!leftover_.empty()) {
      if (!enqueue(leftover_.front())) return false;
      leftover_.pop_front();
      ++count_;
    }
    return true;
  };
  if (!offer()) return sy::SYChangeEnqueueResult::More;
  if (favoritesHanded_) return sy::SYChangeEnqueueResult::AllEnqueued;
  if (exchange_->exitNow) return sy::SYChangeEnqueueResult::Stop;
  // The log lines of what this call hands over are written behind the framework's queue,
  // all of them in one block, in the order of the batches: formatting and writing them is
  // most of a hand-over's own cost. A size of 0 stands for the favorites.
  struct Told {
    std::shared_ptr<platform::dispatch::Queue> queue;
    std::vector<int> sizes;
    ~Told() {
      if (sizes.empty()) return;
      queue->async([sizes = std::move(sizes)] {
        for (int size : sizes) {
          if (size == 0) {
            syncLog().log("Enqueuing favorites");
            continue;
          }
          syncLog().log("Enqueuing batch of %d", size);
          syncLog().info("Sending contacts");
        }
      });
    }
  } told{behind_, {}};
  // Whatever is ready fills the message; the first batch of a call is waited for.
  bool offered = false;
  bool end = false;
  while (true) {
    auto batch = exchange_->take(!offered, end);
    if (exchange_->exitNow) {
      if (error) *error = sy::SYError(sy::SYErrorEnqueueStopped, "the session ended while the contacts were read");
      return sy::SYChangeEnqueueResult::Stop;
    }
    if (!batch) break;
    told.sizes.push_back(static_cast<int>(batch->size()));
    for (auto& object : *batch) leftover_.push_back(std::move(object));
    offered = true;
    if (!offer()) return sy::SYChangeEnqueueResult::More;
  }
  if (!end) return sy::SYChangeEnqueueResult::More;
  if (exchange_->unread) {
    if (error) *error = sy::SYError(sy::SYErrorEnqueueStopped, "the contacts store was not read whole");
    return sy::SYChangeEnqueueResult::Stop;
  }
  told.sizes.push_back(0);
  auto favorites = std::make_shared<CTVFavoritesSyncObject>();
  favorites->setChangeType(sy::SYChangeType::Update);
  leftover_.push_back(favorites);
  favoritesHanded_ = true;
  // The favorites travel once at the end, counted with the rest.
  if (!offer()) return sy::SYChangeEnqueueResult::More;
  return sy::SYChangeEnqueueResult::AllEnqueued;
}

void CTVVorlaskSession::syncSessionSuccessfullySynced(const std::shared_ptr<sy::SYSession>&,
                                                      const std::vector<std::shared_ptr<sy::SYChange>>& changes) {
  if (!exchange_ || changes.empty()) return;
  // Looked up and written behind the framework's queue, in the order the acknowledgements
  // came; the process stays up until they are handed to the shadow.
  auto keepAlive = platform::launch::createTransaction("vorlaskAcknowledged");
  behind_->async([x = exchange_, shadow = syncController_->dqSyncManager()->shadow(), changes, keepAlive] {
    std::vector<std::shared_ptr<CTVDiffableObject>> written, deleted;
    {
      std::lock_guard lock(x->updateControl);
      for (const auto& change : changes) {
        auto found = x->updateMap.find(change->objectIdentifier());
        if (found == x->updateMap.end()) continue;
        (found->second->changeType() == sy::SYChangeType::Delete ? deleted : written).push_back(std::move(found->second));
        x->updateMap.erase(found);
      }
    }
    if (!written.empty() || !deleted.empty()) shadow->recordAcknowledged(std::move(written), std::move(deleted));
  });
}

void CTVVorlaskSession::syncSessionDidEndWithError(const std::shared_ptr<sy::SYSession>& session,
                                                   const std::optional<platform::Error>& error) {
  if (exchange_) {
    if (error) syncLog().log("There was a session ending error (%{public}@). Setting exitNow flag on session", *error);
    // Whatever the outcome, the worker stops waiting.
    exchange_->stop();
  }
  // What the wrist device acknowledged is on disk before anyone hears the session ended:
  // first what waits behind the framework's queue, then the shadow's own queue.
  behind_->sync([] {});
  auto shadow = syncController_->dqSyncManager()->shadow();
  shadow->flush();
  if (shadow->takeAcknowledgedLost() && !error) {
    endFailure_ = platform::Error::withDescription("CTVErrorDomain", 3,
                                                   "what the wrist device took could not be recorded (is the disk full?)");
    syncLog().error("The session counts as failed: %{public}@", *endFailure_);
  }
  CTVSyncSession::syncSessionDidEndWithError(session, outcome(error));
}

}  // namespace contactssync
