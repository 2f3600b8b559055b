/*
 * Makes a service a client of the sync coordinator: it writes a description file, listens for the
 * coordinator's connections and turns each begin request into a session for the delegate. The
 * request stays open inside the session until the service reports success or failure, which sends
 * the reply and clears the active session. An abort or a newer begin invalidates the session
 * instead, and the delegate is told. Connection messages and restriction notices arrive on the
 * client's own queue, while delegate calls go to the delegate's queue if one was given. The client
 * and each session have their own mutex, released before delegates are called or messages sent.
 */
#include "platform/paired-sync/PSYSyncCoordinator.h"

#include <map>
#include <system_error>

#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"
#include "platform/log/Log.h"
#include "platform/notify/Notify.h"
#include "platform/registry-client/ZRPairedDeviceRegistry.h"

namespace platform::pairedsync {
namespace {

auto& clientLog() { return log::Logger::get("com.orvek.pairedsync", "client"); }

std::mutex& clientsMutex() {
  // Allocated once and never deleted, like the map below, so both stay usable while other static
  // objects are being destroyed.
  static std::mutex* m = new std::mutex;
  return *m;
}
// Holds clients weakly by label: the table finds a living client but does not keep it alive. Read
// and change it only under clientsMutex().
std::map<std::string, std::weak_ptr<PSYSyncCoordinator>>& clients() {
  static auto* c = new std::map<std::string, std::weak_ptr<PSYSyncCoordinator>>;
  return *c;
}

// The description in the client-list directory, rewritten only when it changed.
void registerDescription(const PSYActivityInfo& info) {
  namespace fs = std::filesystem;
  fs::path dir = PSYGetClientListDirectory();
  std::error_code ec;
  fs::create_directories(dir, ec);
  fs::path file = dir / (info.label + ".plist");
  // A file that is missing, unreadable or different from info falls through to a rewrite; only an
  // equal description returns early.
  if (auto existing = files::readFile(file); existing.ok()) {
    auto value = plist::decode(existing.value());
    if (value.ok()) {
      auto known = PSYActivityInfo::activityWithPlist(value.value());
      if (known && *known == info) return;
    }
  }
  Dictionary d{{"label", info.label}, {"machServiceName", info.machServiceName}};
  // Optional fields are written only when they are set, so a reader can tell "not given" from a
  // value.
  if (info.timeoutSeconds) d.set("timeoutSeconds", *info.timeoutSeconds);
  if (info.sessionTypes) {
    Array types;
    for (auto t : *info.sessionTypes) types.push_back(Value(t));
    d.set("sessionTypes", std::move(types));
  }
  if (!info.rearholdPrelaunchBundleIdentifier.empty()) {
    d.set("rearholdPrelaunchBundleIdentifier", info.rearholdPrelaunchBundleIdentifier);
  }
  auto bytes = plist::encode(Value(std::move(d)), plist::Format::Xml);
  if (!bytes.ok()) return;
  auto written = files::writeAtomically(file, bytes.value(), files::DataProtection::None);
  // Failure is only logged, and the client goes on to start and listen without an updated
  // description.
  if (!written.ok()) clientLog().error("Cannot register %{public}@ with the coordinator: %@", info.label, written.error());
}

}  // namespace

std::string PSYSyncSessionTypeString(SyncSessionType type) {
  switch (type) {
    case SyncSessionType::Initial:
      return "initial";
    case SyncSessionType::Reunion:
      return "reunion";
    case SyncSessionType::Migration:
      return "migration";
  }
  // A value outside the cases above is given as its number, so a log line still shows what
  // arrived.
  return std::to_string(static_cast<std::uint64_t>(type));
}

// ---- session -------------------------------------------------------------------------

PSYServiceSyncSession::PSYServiceSyncSession(Private, std::weak_ptr<PSYSyncCoordinator> coordinator,
                                             PSYSyncOptions options, BeginRequest request, Progress progress)
    : coordinator_(std::move(coordinator)), options_(std::move(options)), request_(std::move(request)),
      progress_(std::move(progress)) {}

// Looks the active device up anew on each call. A failed lookup and no active device both come
// back as null, so callers have to check.
std::shared_ptr<registry::ZRMutableDevice> PSYServiceSyncSession::pairedDevice() const {
  auto registry = registry::ZRPairedDeviceRegistry::create();
  auto active = registry->getActiveDevice();
  if (!active.ok() || !active.value()) return nullptr;
  return active.value();
}

void PSYServiceSyncSession::reportProgress(double progress) {
  {
    // The lock covers just the flag and is released before sending, so a report racing with
    // completion may still go out after finished_ is set.
    std::lock_guard lock(mutex_);
    if (finished_) {
      clientLog().info("Progress for finished session %{public}@ ignored", options_.sessionIdentifier);
      return;
    }
  }
  progress_.send(PSYActivityProgressHLN::kActivityDidUpdateProgress, progress);
}

void PSYServiceSyncSession::reportToSend(std::uint64_t bytes) {
  {
    std::lock_guard lock(mutex_);
    if (finished_) return;
  }
  progress_.send(PSYActivityProgressHLN::kActivityWillSend, bytes);
}

void PSYServiceSyncSession::syncDidCompleteSending() {
  {
    std::lock_guard lock(mutex_);
    // sentSending_ makes the notice go out at most once, whether the service calls this itself or
    // leaves it to syncDidComplete().
    if (finished_ || sentSending_) return;
    sentSending_ = true;
  }
  progress_.send(PSYActivityProgressHLN::kActivityDidCompleteSending);
}

void PSYServiceSyncSession::syncDidComplete() {
  // Comes first because it does nothing once the session is finished: called after complete(), the
  // sending notice would be lost.
  syncDidCompleteSending();
  if (!complete(true, std::nullopt)) {
    clientLog().error("Session %{public}@ already completed; a second completion is ignored", options_.sessionIdentifier);
  }
}

void PSYServiceSyncSession::syncDidFailWithError(const Error& error) {
  if (!complete(false, error)) {
    clientLog().error("Session %{public}@ already completed; the failure %{public}@ is ignored",
                      options_.sessionIdentifier, error.description());
  }
}

bool PSYServiceSyncSession::isFinished() const {
  std::lock_guard lock(mutex_);
  return finished_;
}

// The single way to a reply. The first caller sets finished_ and takes the request out under the
// lock, so of two racing completions one replies and the other gets false.
bool PSYServiceSyncSession::complete(bool success, const std::optional<Error>& error) {
  std::optional<BeginRequest> request;
  {
    std::lock_guard lock(mutex_);
    if (finished_) return false;
    finished_ = true;
    request = std::exchange(request_, std::nullopt);
  }
  clientLog().log("Session %{public}@ of %{public}@: %{public}@", options_.sessionIdentifier,
                  PSYSyncSessionTypeString(options_.syncSessionType),
                  success ? std::string("complete") : "failed: " + (error ? error->description() : std::string("?")));
  // A success never carries an error, even if one was passed in.
  if (request) request->reply(success, success ? std::nullopt : error);
  // The session's mutex is already released, so the coordinator can take its own without the two
  // being held together.
  if (auto c = coordinator_.lock()) c->sessionFinished(this);
  return true;
}

// Ends the session without a reply. A later syncDidComplete() or syncDidFailWithError() finds
// finished_ set and is only logged, and a begin still waiting in the delegate's queue is skipped.
void PSYServiceSyncSession::invalidate() {
  std::lock_guard lock(mutex_);
  finished_ = true;
  request_.reset();  // the coordinator dropped it: nobody waits for the answer
}

// ---- client --------------------------------------------------------------------------

std::shared_ptr<PSYSyncCoordinator> PSYSyncCoordinator::syncCoordinatorWithServiceName(const std::string& serviceName) {
  PSYActivityInfo info;
  info.label = serviceName;
  // With no separate description, one string serves both as the label and as the name to listen
  // on.
  info.machServiceName = serviceName;
  return syncCoordinatorWithActivityInfo(info);
}

std::shared_ptr<PSYSyncCoordinator> PSYSyncCoordinator::syncCoordinatorWithActivityInfo(const PSYActivityInfo& info) {
  // Held through the lookup, creation and start, so two threads asking for the same label cannot
  // both create a client and listen on its name.
  std::lock_guard lock(clientsMutex());
  // The label alone decides: if a client with it is alive, it is returned as it is and the other
  // fields of info are ignored.
  if (auto existing = clients()[info.label].lock()) return existing;
  auto client = std::make_shared<PSYSyncCoordinator>(Private{}, info);
  clients()[info.label] = client;
  client->start();
  return client;
}

PSYSyncCoordinator::PSYSyncCoordinator(Private, PSYActivityInfo info)
    : info_(std::move(info)), queue_(dispatch::Queue::serial("com.orvek.pairedsync.client." + info_.label)) {}

PSYSyncCoordinator::~PSYSyncCoordinator() {
  if (listener_) listener_->invalidate();
  if (restrictionToken_ != notify::kInvalidToken) notify::cancel(restrictionToken_);
}

void PSYSyncCoordinator::start() {
  registerDescription(info_);
  std::weak_ptr<PSYSyncCoordinator> weak = weak_from_this();
  // Registered before the state is read, so a change made between the two still reaches
  // restrictionChanged() through the notification.
  auto registration = notify::registerDispatch(PSYLastSyncSwitchIDNotification, queue_, [weak](notify::Token) {
    if (auto self = weak.lock()) self->restrictionChanged();
  });
  if (registration.ok()) {
    restrictionToken_ = registration.token;
    auto state = notify::getState(restrictionToken_);
    if (state.ok() && state.state == ~std::uint64_t{0}) restriction_ = PSYSyncRestriction::LimitPush;
  } else {
    clientLog().error("Cannot follow %{public}@; the restriction stays none", PSYLastSyncSwitchIDNotification);
  }
  // The listener gets its delegate and queue before resume(), and comes last so that the starting
  // restriction is known before a connection is accepted.
  listener_ = ipc::Listener::create(info_.machServiceName);
  listener_->setDelegate(weak);
  listener_->setQueue(queue_);
  listener_->resume();
  clientLog().log("Sync coordinator client for %{public}@ ready", info_.label);
}

void PSYSyncCoordinator::setDelegate(std::weak_ptr<PSYSyncCoordinatorDelegate> delegate) {
  setDelegate(std::move(delegate), nullptr);
}

void PSYSyncCoordinator::setDelegate(std::weak_ptr<PSYSyncCoordinatorDelegate> delegate,
                                     std::shared_ptr<dispatch::Queue> queue) {
  std::lock_guard lock(mutex_);
  delegate_ = std::move(delegate);
  delegateQueue_ = std::move(queue);
  // Hands over a session that began before there was a delegate, but only if it is still the
  // active one; an abort or a newer begin may have replaced it meanwhile.
  if (auto held = std::move(undelivered_); held && held == active_ && !delegate_.expired()) queueBegin(held);
}

std::shared_ptr<dispatch::Queue> PSYSyncCoordinator::delegateQueue() const {
  std::lock_guard lock(mutex_);
  return delegateQueue_ ? delegateQueue_ : queue_;
}

PSYSyncRestriction PSYSyncCoordinator::syncRestriction() const {
  std::lock_guard lock(mutex_);
  return restriction_;
}

std::shared_ptr<PSYServiceSyncSession> PSYSyncCoordinator::activeSyncSession() const {
  std::lock_guard lock(mutex_);
  return active_;
}

void PSYSyncCoordinator::syncDidFailWithError(const Error& error) {
  clientLog().error("%{public}@ reports a failure outside a session: %{public}@", info_.label, error.description());
}

bool PSYSyncCoordinator::shouldAcceptNewConnection(ipc::Listener&, const std::shared_ptr<ipc::Connection>& connection) {
  using A = PSYActivityHLN;
  std::weak_ptr<PSYSyncCoordinator> weak = weak_from_this();
  // The session reports its progress over the same connection that asked it to begin.
  auto progress = PSYServiceSyncSession::Progress::weak(connection);
  auto service = std::make_shared<ipc::Service<A>>();
  // The handlers hold the client weakly, so an open connection does not keep it alive. A begin
  // that finds no client or cannot read its options is refused at once rather than left
  // unanswered.
  service->on(A::kBeginSyncWithOptions, [weak, progress](ipc::RequestFor<A::kBeginSyncWithOptions> request,
                                                         Dictionary values) {
    auto self = weak.lock();
    auto options = PSYSyncOptions::fromValue(Value(std::move(values)));
    if (!self || !options) {
      request.refuse("no session options");
      return;
    }
    self->begin(*options, std::move(request), progress);
  });
  service->on(A::kAbortSync, [weak](ipc::RequestFor<A::kAbortSync> request) {
    if (auto self = weak.lock()) self->abort(request);
  });
  connection->setQueue(queue_);
  ipc::Service<A>::exportOn(*connection, service);
  connection->resume();
  return true;
}

void PSYSyncCoordinator::begin(const PSYSyncOptions& options, PSYServiceSyncSession::BeginRequest request,
                               PSYServiceSyncSession::Progress progress) {
  // The request moves into the session unanswered; complete() replies to it later.
  auto session = std::make_shared<PSYServiceSyncSession>(PSYServiceSyncSession::Private{}, weak_from_this(), options,
                                                         std::move(request), std::move(progress));
  std::shared_ptr<PSYServiceSyncSession> dropped;
  {
    std::lock_guard lock(mutex_);
    // Swapped under one lock, so activeSyncSession() sees either the old session or the new one,
    // never a gap between them.
    dropped = std::move(active_);
    active_ = session;
  }
  clientLog().log("%{public}@ begins %{public}@ session %{public}@", info_.label,
                  PSYSyncSessionTypeString(options.syncSessionType), options.sessionIdentifier);
  auto self = shared_from_this();
  auto queue = delegateQueue();
  if (dropped) {
    // Asked to begin again: the coordinator gave the earlier request up.
    dropped->invalidate();
    // Queued ahead of deliverBegin() on the same queue, so on a serial queue the delegate hears
    // that the old session ended before the new one begins.
    queue->async([self, dropped] {
      std::shared_ptr<PSYSyncCoordinatorDelegate> d;
      {
        std::lock_guard lock(self->mutex_);
        d = self->delegate_.lock();
      }
      if (d) d->syncCoordinatorDidInvalidateSyncSession(self, dropped);
    });
  }
  deliverBegin(queue, session);
}

void PSYSyncCoordinator::queueBegin(const std::shared_ptr<PSYServiceSyncSession>& session) {
  // Called with mutex_ already held, so it reads delegateQueue_ directly; delegateQueue() would
  // lock the same mutex a second time.
  deliverBegin(delegateQueue_ ? delegateQueue_ : queue_, session);
}

void PSYSyncCoordinator::deliverBegin(const std::shared_ptr<dispatch::Queue>& queue,
                                      const std::shared_ptr<PSYServiceSyncSession>& session) {
  auto self = shared_from_this();
  queue->async([self, session] {
    // An abort or a newer begin may have ended the session while this block waited in the queue.
    if (session->isFinished()) return;
    std::shared_ptr<PSYSyncCoordinatorDelegate> d;
    {
      std::lock_guard lock(self->mutex_);
      d = self->delegate_.lock();
    }
    if (!d) {
      // A service the bus started may not have set its delegate yet: it gets the session then.
      std::lock_guard lock(self->mutex_);
      // Looked up again under the lock that guards undelivered_. A delegate set since the first
      // look found nothing held, so without this second look the session would wait with nobody to
      // start it.
      if (self->delegate_.lock()) {
        self->queueBegin(session);
      } else {
        clientLog().log("%{public}@ holds session %{public}@ until it has a delegate", self->info_.label,
                        session->sessionIdentifier());
        self->undelivered_ = session;
      }
      return;
    }
    d->syncCoordinatorBeginSyncSession(self, session);
  });
}

void PSYSyncCoordinator::abort(const ipc::RequestFor<PSYActivityHLN::kAbortSync>& request) {
  std::shared_ptr<PSYServiceSyncSession> dropped;
  {
    std::lock_guard lock(mutex_);
    dropped = std::move(active_);
  }
  // Answered with success even when no session is active, so an abort that crosses with a
  // completion is no error.
  request.reply(true, std::nullopt);
  if (!dropped) return;
  clientLog().log("%{public}@: the coordinator aborted session %{public}@", info_.label, dropped->sessionIdentifier());
  dropped->invalidate();
  auto self = shared_from_this();
  delegateQueue()->async([self, dropped] {
    std::shared_ptr<PSYSyncCoordinatorDelegate> d;
    {
      std::lock_guard lock(self->mutex_);
      d = self->delegate_.lock();
    }
    if (d) d->syncCoordinatorDidInvalidateSyncSession(self, dropped);
  });
}

void PSYSyncCoordinator::sessionFinished(const PSYServiceSyncSession* session) {
  std::lock_guard lock(mutex_);
  // Compares first because a newer session may already be active: if A finishes just as B replaces
  // it, A's late call must leave B in place.
  if (active_.get() == session) active_.reset();
}

void PSYSyncCoordinator::restrictionChanged() {
  // The notification itself carries no value, so the state is read here. All 64 bits set mean
  // LimitPush, and any other value means None.
  auto state = notify::getState(restrictionToken_);
  if (!state.ok()) return;
  PSYSyncRestriction now = state.state == ~std::uint64_t{0} ? PSYSyncRestriction::LimitPush : PSYSyncRestriction::None;
  {
    std::lock_guard lock(mutex_);
    // Posts that leave the restriction as it was stop here, so the delegate hears of changes only.
    if (now == restriction_) return;
    restriction_ = now;
  }
  auto self = shared_from_this();
  delegateQueue()->async([self] {
    std::shared_ptr<PSYSyncCoordinatorDelegate> d;
    {
      std::lock_guard lock(self->mutex_);
      d = self->delegate_.lock();
    }
    if (d) d->syncCoordinatorDidChangeSyncRestriction(self);
  });
}

}  // namespace platform::pairedsync
