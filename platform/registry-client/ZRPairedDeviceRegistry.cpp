/*
 * Keeps a local copy of the registry daemon's device collection, with the change index it stands
 * at, and brings it up to date over IPC. Whole snapshots and diffs both write the copy under
 * `mutex_`, and the index decides whether an answer is new enough to be used. A restart flag, set
 * when the public connection is interrupted or reopened or when the restart notification comes,
 * makes the next fetch disregard the old index. Connections are reopened on demand once
 * invalidated, and startObservingChanges() lets notifications drive the catch-ups.
 */
#include "platform/registry-client/ZRPairedDeviceRegistry.h"

#include "platform/ipc/Errors.h"
#include "platform/registry-client/ZRRegistryServiceProtocol.h"
#include "platform/registry/SecurePropertyStore.h"

namespace platform::registry {

// Exported before the connection resumes, since a connection takes no exported object
// later; the callbacks it forwards to can change at any time.
class ZRPairedDeviceRegistry::ClientObject final : public ipc::Service<ZRPublicClient> {
 public:
  ClientObject() {
    // Both handlers fetch the callbacks anew for each message, so a change made after the export
    // takes effect, and a callback that is not set drops the message.
    on(ZRPublicClient::kDeviceIDNeedsPasscode, [this](std::optional<Uuid> pairingID, ZRShownPasskey passkey) {
      if (auto callback = callbacks().deviceNeedsPasscode) callback(pairingID, passkey.number());
    });
    on(ZRPublicClient::kHasNewOOBKey, [this](std::optional<Data> key) {
      if (auto callback = callbacks().hasNewOOBKey) callback(key);
    });
  }
  void set(ZRClientCallbacks callbacks) {
    std::lock_guard lock(mutex_);
    callbacks_ = std::move(callbacks);
  }

 private:
  // Hands out a copy, so that the callback runs with `mutex_` released and may itself call
  // setClientCallbacks().
  ZRClientCallbacks callbacks() {
    std::lock_guard lock(mutex_);
    return callbacks_;
  }
  std::mutex mutex_;
  ZRClientCallbacks callbacks_;
};

// This object is separate from `clientObject_`: it starts with no callbacks, and
// setClientCallbacks() does not reach it.
std::shared_ptr<ipc::Service<ZRPublicClient>> ZRPairedDeviceRegistry::makeCallbackService() {
  return std::make_shared<ClientObject>();
}

ZRPairedDeviceRegistry::ZRPairedDeviceRegistry(Private, std::chrono::milliseconds timeout)
    : timeout_(timeout),
      queue_(dispatch::Queue::serial("com.orvek.veskregistry.client")),
      clientObject_(std::make_shared<ClientObject>()),
      local_(ZRMutableDeviceCollection::create()),
      observerQueue_(dispatch::Queue::serial("com.orvek.veskregistry.client.observers")) {
  // openPublicConnection() expects `mutex_` to be held by its caller.
  std::lock_guard lock(mutex_);
  openPublicConnection();
}

// The caller holds `mutex_`. The first opening finds no connection and leaves the restart flag
// alone; a reopening sets it, since the daemon behind the new connection may be another process
// with its own count of changes.
void ZRPairedDeviceRegistry::openPublicConnection() const {
  if (connection_) restarted_->store(true);
  connection_ = ipc::Connection::create(kZRPublicServiceName);
  connection_->setQueue(queue_);
  // Captures the pointer to the flag and not `this`, so an interruption never touches the registry
  // object itself.
  connection_->setInterruptionHandler([restarted = restarted_] { restarted->store(true); });
  service_ = ipc::Client<ZRPublicService>(connection_, timeout_);
  ipc::Service<ZRPublicClient>::exportOn(*connection_, clientObject_);
  connection_->resume();
}

// Null for an object made with createWith(), which opens no public connection; call() and send()
// check for that.
std::shared_ptr<ipc::Connection> ZRPairedDeviceRegistry::publicConnection() const {
  std::lock_guard lock(mutex_);
  if (connection_ && connection_->isInvalidated()) openPublicConnection();
  return connection_;
}

// Reopens an invalidated connection first, so the client handed out belongs to the current one. It
// is returned by value, so the call made on it runs without `mutex_`.
ipc::Client<ZRPublicService> ZRPairedDeviceRegistry::service() const {
  std::lock_guard lock(mutex_);
  if (connection_ && connection_->isInvalidated()) openPublicConnection();
  return service_;
}

// Works through the given client alone: the methods that go through service() use it, while call()
// answers ConnectionInvalid and send() does nothing. The private connection is still opened on
// demand.
ZRPairedDeviceRegistry::ZRPairedDeviceRegistry(Private, ipc::Client<ZRPublicService> service)
    : timeout_(kTimeout),
      queue_(dispatch::Queue::serial("com.orvek.veskregistry.client")),
      clientObject_(std::make_shared<ClientObject>()),
      service_(std::move(service)),
      local_(ZRMutableDeviceCollection::create()),
      observerQueue_(dispatch::Queue::serial("com.orvek.veskregistry.client.observers")) {}

// The object has to be owned by a shared_ptr, because startObservingChanges() takes a weak pointer
// to it.
std::shared_ptr<ZRPairedDeviceRegistry> ZRPairedDeviceRegistry::create(std::chrono::milliseconds timeout) {
  return std::make_shared<ZRPairedDeviceRegistry>(Private{}, timeout);
}

std::shared_ptr<ZRPairedDeviceRegistry> ZRPairedDeviceRegistry::createWith(ipc::Client<ZRPublicService> service) {
  return std::make_shared<ZRPairedDeviceRegistry>(Private{}, std::move(service));
}

// Notifications are cancelled before the connections go. A handler that still runs afterwards
// fails to lock its weak pointer and returns.
ZRPairedDeviceRegistry::~ZRPairedDeviceRegistry() {
  for (auto token : tokens_) notify::cancel(token);
  for (auto token : followTokens_) notify::cancel(token);
  if (connection_) connection_->invalidate();
  if (private_) private_->invalidate();
}

// Opened at the first use and again after an invalidation, with the connection and its client
// replaced together under the lock. Unlike the public connection it has no interruption handler,
// so it never sets the restart flag.
std::shared_ptr<ipc::Connection> ZRPairedDeviceRegistry::privateConnection() {
  std::lock_guard lock(mutex_);
  if (!private_ || private_->isInvalidated()) {
    private_ = ipc::Connection::create(kZRPrivateServiceName);
    private_->setQueue(queue_);
    privateService_ = ipc::Client<ZRPrivateService>(private_, timeout_);
    private_->resume();
  }
  return private_;
}

// privateConnection() takes `mutex_` itself, so it runs before the lock below. It is called for
// its effect: `privateService_` is set once it returns.
ipc::Client<ZRPrivateService> ZRPairedDeviceRegistry::privateService() {
  (void)privateConnection();
  std::lock_guard lock(mutex_);
  return privateService_;
}

Result<Array> ZRPairedDeviceRegistry::callOn(const std::shared_ptr<ipc::Connection>& connection,
                                             const std::string& method, Array arguments) {
  // The blocks write to this local by reference, which relies on the synchronous proxy running
  // them before call() returns. If neither has run, the answer is NoReply.
  std::optional<Result<Array>> result;
  auto proxy = connection->synchronousRemoteObjectProxyWithErrorHandler(
      [&result](const Error& error) { result = Result<Array>(error); }, timeout_);
  proxy.call(method, std::move(arguments), [&result](const Array& values) { result = Result<Array>(values); });
  if (!result) return ipc::makeError(ipc::ErrorCode::NoReply, "no answer to " + method);
  return *result;
}

void ZRPairedDeviceRegistry::setClientCallbacks(ZRClientCallbacks callbacks) { clientObject_->set(std::move(callbacks)); }

Result<Array> ZRPairedDeviceRegistry::call(const std::string& method, Array arguments) {
  auto connection = publicConnection();
  if (!connection) return ipc::makeError(ipc::ErrorCode::ConnectionInvalid, "no connection for " + method);
  return callOn(connection, method, std::move(arguments));
}

// One-way: errors on the connection are swallowed and a missing connection drops the message, so
// the caller learns of neither.
void ZRPairedDeviceRegistry::send(const std::string& method, Array arguments) {
  auto connection = publicConnection();
  if (!connection) return;
  connection->remoteObjectProxyWithErrorHandler([](const Error&) {}).send(method, std::move(arguments));
}

Result<Array> ZRPairedDeviceRegistry::callPrivate(const std::string& method, Array arguments) {
  return callOn(privateConnection(), method, std::move(arguments));
}

namespace {
// An absent archive becomes a null value, so the decoders are always handed a Value.
Value archiveValue(const std::optional<Data>& data) { return data ? Value(*data) : Value::null(); }
}  // namespace

Result<ZRCollectionSnapshot> ZRPairedDeviceRegistry::getDeviceCollection() {
  // Read before the call but not cleared, so a failed call or an archive that cannot be decoded
  // leaves the flag set for the next fetch.
  const bool afresh = restarted_->load();
  auto answer = service().call(ZRPublicService::kGetDeviceCollection);
  if (!answer.ok()) return answer.error();
  auto& [archive, nextIndex, entitled, secureProperties] = answer.value();
  auto collection = decodeCollection(archiveValue(archive));
  if (!collection.ok()) return collection.error();
  ZRCollectionSnapshot snapshot{collection.value(), nextIndex, entitled, secureProperties.has_value()};
  {
    std::lock_guard lock(mutex_);
    // An answer older than the copy (a catch-up overtook this call) does not replace it,
    // unless the copy may be of the registry's previous process.
    bool restarted = afresh;
    // Clears the flag only if it is still set. When a catch-up has cleared it meanwhile, the
    // exchange fails, `restarted` becomes false and the index check below applies again.
    if (restarted) restarted = restarted_->compare_exchange_strong(restarted, false);
    // With the copy at index 12, a snapshot with next index 10 goes to the caller but leaves the
    // copy alone; after a restart the same snapshot replaces it.
    if (!restarted && snapshot.nextIndex < localIndex_) return snapshot;
    // Copied so that later diffs applied to `local_` do not change the snapshot the caller holds.
    local_ = snapshot.collection->copy();
    localIndex_ = snapshot.nextIndex;
  }
  // Called once the block above has released `mutex_`.
  reportChanges();
  return snapshot;
}

// Only asks and decodes; the local copy and its index stay as they are, and catchUpCopy() decides
// whether the diff is applied.
Result<ZRDiffAnswer> ZRPairedDeviceRegistry::getDiffSinceIndex(std::uint64_t index) {
  auto answer = service().call(ZRPublicService::kGetDiffSinceIndex, ZRCount(index));
  if (!answer.ok()) return answer.error();
  auto& [archive, full, nextIndex, entitled, secureDataAvailable] = answer.value();
  auto diff = decodeDiff(archiveValue(archive));
  if (!diff.ok()) return diff.error();
  return ZRDiffAnswer{diff.value(), full, nextIndex, entitled, secureDataAvailable};
}

Result<std::shared_ptr<ZRDeviceCollectionHistory>> ZRPairedDeviceRegistry::getChangeHistory() {
  auto answer = service().call(ZRPublicService::kGetChangeHistory);
  if (!answer.ok()) return answer.error();
  return decodeHistory(archiveValue(answer.value()));
}

// A plain value is returned as it is, while a value that is a secure property ID is looked up at
// the daemon by its UUID. A missing property, or an ID the daemon returns no value for, gives an
// empty optional; only a failed call is an error.
Result<std::optional<Value>> ZRPairedDeviceRegistry::resolvedProperty(const ZRMutableDevice& device,
                                                                      std::string_view key) {
  auto property = device.property(key);
  if (!property.hasValue()) return std::optional<Value>();
  const Value& value = *property.value();
  auto secure = ZRSecureDevicePropertyID::fromValue(value);
  if (!secure) return std::optional<Value>(value);
  const std::string id = secure->uuid().string();
  auto answer = service().call(ZRPublicService::kRetrieveSecureProperties, std::vector<std::string>{id});
  if (!answer.ok()) return answer.error();
  const auto& values = answer.value();
  const Value* found = values ? values->find(id) : nullptr;
  return found ? std::optional<Value>(*found) : std::optional<Value>();
}

// Fetches the whole collection each time, which also refreshes the local copy on the way.
Result<std::shared_ptr<ZRMutableDevice>> ZRPairedDeviceRegistry::getActiveDevice() {
  auto snapshot = getDeviceCollection();
  if (!snapshot.ok()) return snapshot.error();
  return snapshot.value().collection->activeDevice();
}

// The changes are reported after catchUpCopy() has released `mutex_`, and also when the copy
// turned out to be current already.
Result<std::shared_ptr<ZRMutableDeviceCollection>> ZRPairedDeviceRegistry::catchUp() {
  auto caught = catchUpCopy();
  if (caught.ok()) reportChanges();
  return caught;
}

Result<std::shared_ptr<ZRMutableDeviceCollection>> ZRPairedDeviceRegistry::catchUpCopy() {
  // Catch-ups may overlap (a caller's and the notifications'), and answers may come back in
  // any order. The copy only moves forwards: an answer no newer than the copy is dropped,
  // and a partial diff applies only to the copy it was asked for; when the copy moved on
  // meanwhile, ask again from where it is now.
  for (;;) {
    // A registry that started again may count its changes from an index the previous
    // process had passed (what it counted and had not saved yet): its numbers say nothing
    // of this copy, and everything since the start replaces it.
    const bool afresh = restarted_->exchange(false);
    std::uint64_t since = afresh ? 0 : localIndex();
    auto answer = getDiffSinceIndex(since);
    if (!answer.ok()) {
      // The exchange above cleared the flag, so it is put back; otherwise the next catch-up would
      // trust an index from before the restart.
      if (afresh) restarted_->store(true);
      return answer.error();
    }
    const ZRDiffAnswer& a = answer.value();
    // Taken only now, so that waiting for the daemon does not block other users of the copy.
    std::lock_guard lock(mutex_);
    if (afresh) {
      // No index comparison here: after a restart the new index may be lower than the old one and
      // still be right.
      local_ = ZRMutableDeviceCollection::create();
      if (a.diff) local_->applyDiff(a.diff);
      localIndex_ = a.nextIndex;
      return local_;
    }
    // Say the diff was asked from 5 and ends at 8. If the copy has reached 9 meanwhile, the answer
    // is dropped; if it has reached 7, a partial diff does not fit and the loop asks again from 7.
    if (a.nextIndex <= localIndex_) return local_;
    if (!a.isFullDiff && since != localIndex_) continue;
    // A full answer (also what a client further behind than the daemon's kept history
    // gets) replaces the local collection, even when it brings no record at all.
    if (a.isFullDiff) local_ = ZRMutableDeviceCollection::create();
    if (a.diff) local_->applyDiff(a.diff);
    localIndex_ = a.nextIndex;
    return local_;
  }
}

std::shared_ptr<ZRMutableDeviceCollection> ZRPairedDeviceRegistry::localCollection() const {
  std::lock_guard lock(mutex_);
  return local_;
}

std::uint64_t ZRPairedDeviceRegistry::localIndex() const {
  std::lock_guard lock(mutex_);
  return localIndex_;
}

// All handlers share one serial queue, so the catch-ups made by notifications run one after
// another. If a registration fails, the earlier ones stay in `tokens_` until the destructor
// cancels them.
Status ZRPairedDeviceRegistry::startObservingChanges(std::function<void(const std::string& name)> handler) {
  const std::vector<std::string> names = {
      ZRDevicesUpdateCounterNotifyNotification,
      ZRPairedDeviceRegistryDeviceDidPairKarstNotification,
      ZRPairedDeviceRegistryDeviceDidUnpairKarstNotification,
      ZRPairedDeviceRegistryPairedDeviceDidChangeVersionKarstNotification,
      ZRPairedDeviceRegistryPairedDeviceDidChangeCapabilitiesKarstNotification,
      ZRPairedDeviceRegistryDeviceIsPairingLinkIsUpKarstNotification,
      ZRPairedDeviceRegistryRemoteUnpairingBeginningKarstNotification,
      ZRRestartedKarstNotification,
  };
  auto handlerQueue = dispatch::Queue::serial("com.orvek.veskregistry.client.notifications");
  std::weak_ptr<ZRPairedDeviceRegistry> weak = weak_from_this();
  for (const auto& name : names) {
    auto registration = notify::registerDispatch(name, handlerQueue, [weak, name, handler](notify::Token) {
      auto self = weak.lock();
      if (!self) return;
      // A catch-up that fails here is made again at the next change, or by the caller.
      if (name == ZRRestartedKarstNotification) self->restarted_->store(true);
      if (name == ZRDevicesUpdateCounterNotifyNotification || name == ZRRestartedKarstNotification) {
        (void)self->catchUp();
      }
      // Comes after the catch-up, so for the update counter and the restart the handler finds the
      // copy already refreshed if the catch-up succeeded. The other names reach it without one.
      if (handler) handler(name);
    });
    if (!registration.ok()) {
      return Error::withDescription("platform.notify", static_cast<std::int64_t>(registration.status),
                                    std::string("cannot register ") + name);
    }
    tokens_.push_back(registration.token);
  }
  return ok();
}

}  // namespace platform::registry
