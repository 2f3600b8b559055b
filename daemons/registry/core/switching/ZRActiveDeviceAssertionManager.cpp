/*
 * Grants and releases the assertions that pin one pairing ID as the active device. Both work on
 * the list outstandingAssertions_, and its change from empty to held or back drives the rest: the
 * asserted pairing ID, the OS transaction, the published notification state and the calls to
 * observers. Further grants for the same pairing ID just lengthen the list. The members have no
 * lock; the operations on them rely on running on queue_, and observers are called from within
 * those operations. The notification has to be registered before the first publish, because
 * publishState() does nothing without a token.
 */
#include "daemons/registry/core/switching/ZRActiveDeviceAssertionManager.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>

#include "daemons/registry/foundation/transactions/ZROSTransaction.h"
#include "platform/registry/Support.h"

namespace quellind {

namespace notify = platform::notify;
using platform::registry::ZRDaemonLog;

namespace {

// Process-wide, so identifiers stay unique across every manager of the process's life.
std::uint64_t startStamp() {
  // The clock is read once, at the first grant, and every later grant reuses that stamp. call_once
  // keeps this true even if managers on different queues grant at the same moment.
  static std::once_flag once;
  static std::uint64_t stamp = 0;
  std::call_once(once, [] {
    stamp = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  });
  return stamp;
}

// Atomic because managers may run on different queues. With stamp 1000, pid 42, process app and
// pairing ID U, the first two grants become 1000-0-U-42-app and 1000-1-U-42-app, so equal requests
// still get distinct identifiers.
std::atomic<std::uint64_t> grantCounter{0};

}  // namespace

ZRActiveDeviceAssertionManager::ZRActiveDeviceAssertionManager(Private, std::shared_ptr<platform::dispatch::Queue> queue,
                                                               TransactionMaker makeTransaction, std::string notifyName)
    : queue_(std::move(queue)), makeTransaction_(std::move(makeTransaction)), notifyName_(std::move(notifyName)) {}

std::shared_ptr<ZRActiveDeviceAssertionManager> ZRActiveDeviceAssertionManager::create(
    std::shared_ptr<platform::dispatch::Queue> queue, TransactionMaker makeTransaction, std::string notifyName) {
  auto manager =
      std::make_shared<ZRActiveDeviceAssertionManager>(Private{}, std::move(queue), std::move(makeTransaction),
                                                       std::move(notifyName));
  manager->center_ = notify::currentCenter();
  auto registration = manager->center_->registerCheck(manager->notifyName_);
  if (registration.ok()) {
    manager->notifyToken_ = registration.token;
  } else {
    // A failed registration leaves notifyToken_ at kInvalidToken, which turns publishState() and
    // the cancel in the destructor into no-ops.
    ZRDaemonLog().error("Failed to register short lived token with status: (%u)",
                        static_cast<std::uint32_t>(registration.status));
  }
  // Readers see 0 after every start, whatever an earlier process left.
  manager->publishState();
  return manager;
}

std::shared_ptr<ZRActiveDeviceAssertionManager> ZRActiveDeviceAssertionManager::sharedInstance() {
  // The holder is allocated and not freed, so static destruction at process exit does not tear the
  // manager down under code that still uses it.
  static const auto* manager = new std::shared_ptr<ZRActiveDeviceAssertionManager>(
      create(platform::dispatch::Queue::main(),
             // Held as long as a client holds its assertion: keeps the daemon up, defers no SIGTERM.
             [](const std::string& name) -> std::shared_ptr<void> {
               return ZROSTransaction::keepAliveTransactionWithName(name);
             }));
  return *manager;
}

ZRActiveDeviceAssertionManager::~ZRActiveDeviceAssertionManager() {
  if (center_ && notifyToken_ != notify::kInvalidToken) center_->cancel(notifyToken_);
}

std::optional<std::string> ZRActiveDeviceAssertionManager::takeAssertion(const std::optional<platform::Uuid>& pairingID,
                                                                         std::int64_t requestorPID,
                                                                         const std::string& processName) {
  queue_->assertCurrent();
  // Two empty optionals compare equal, and an empty one differs from any UUID. While A is held,
  // requests for B or for none are refused and another for A is granted. The test comes before the
  // counter, so a refusal uses up no number.
  if (hasActiveAssertion() && pairingID != assertedPairingID_) return std::nullopt;

  std::string identifier = std::to_string(startStamp()) + "-" + std::to_string(grantCounter.fetch_add(1)) + "-" +
                           (pairingID ? pairingID->string() : std::string("(null)")) + "-" +
                           std::to_string(requestorPID) + "-" + processName;
  ZRDaemonLog().log("Created switch assertion: (%{public}@)", identifier);
  outstandingAssertions_.push_back(identifier);
  // Size 1 right after the push means the list was empty before. The pairing ID and the
  // transaction are set before the state is published and observers are told, so an observer that
  // asks back finds both in place.
  if (outstandingAssertions_.size() == 1) {
    assertedPairingID_ = pairingID;
    if (makeTransaction_) assertionTransaction_ = makeTransaction_(kZRActiveDeviceAssertionTransactionName);
    publishState();
    tellObservers();
  }
  return identifier;
}

bool ZRActiveDeviceAssertionManager::hasActiveAssertion() const {
  queue_->assertCurrent();
  return !outstandingAssertions_.empty();
}

std::string ZRActiveDeviceAssertionManager::takeAssertionForPairingID(const platform::Uuid& pairingID,
                                                                      std::int64_t requestorPID,
                                                                      const std::string& processName) {
  return takeAssertion(pairingID, requestorPID, processName).value_or(std::string());
}

void ZRActiveDeviceAssertionManager::releaseAssertionWithIdentifier(const std::string& identifier) {
  queue_->assertCurrent();
  auto it = std::find(outstandingAssertions_.begin(), outstandingAssertions_.end(), identifier);
  if (it == outstandingAssertions_.end()) return;
  outstandingAssertions_.erase(it);
  // With two identifiers held, the first release just shortens the list and the second one frees
  // the device.
  if (outstandingAssertions_.empty()) becameFree();
}

void ZRActiveDeviceAssertionManager::releaseAllAssertions() {
  queue_->assertCurrent();
  // Without this test a call on an idle manager would post a change and tell observers although
  // nothing changed.
  if (outstandingAssertions_.empty()) return;
  outstandingAssertions_.clear();
  becameFree();
}

void ZRActiveDeviceAssertionManager::becameFree() {
  // Cleared before observers are told, so that they see the list and the pairing ID empty
  // together.
  assertedPairingID_.reset();
  publishState();
  tellObservers();
  // Last, so the process is kept alive until everyone has heard of the change.
  assertionTransaction_.reset();
}

const std::optional<platform::Uuid>& ZRActiveDeviceAssertionManager::assertedPairingID() const {
  queue_->assertCurrent();
  return assertedPairingID_;
}

std::vector<std::string> ZRActiveDeviceAssertionManager::activeAssertions() const {
  queue_->assertCurrent();
  return outstandingAssertions_;
}

void ZRActiveDeviceAssertionManager::addObserver(const std::shared_ptr<ZRActiveDeviceAssertionManagerObserver>& observer) {
  queue_->assertCurrent();
  if (!observer) return;
  // An observer that dies without removeObserver() leaves an expired entry behind; pruning here
  // keeps such entries from piling up.
  std::erase_if(observers_, [](const auto& weak) { return weak.expired(); });
  for (const auto& weak : observers_) {
    if (weak.lock() == observer) return;
  }
  observers_.push_back(observer);
}

void ZRActiveDeviceAssertionManager::removeObserver(const ZRActiveDeviceAssertionManagerObserver* observer) {
  queue_->assertCurrent();
  std::erase_if(observers_, [observer](const auto& weak) {
    auto strong = weak.lock();
    return !strong || strong.get() == observer;
  });
}

void ZRActiveDeviceAssertionManager::publishState() {
  if (!center_ || notifyToken_ == notify::kInvalidToken) return;
  // The state goes in before the post, so that a process woken by the notification reads the new
  // value. If it cannot be set there is no post, since that would announce a value that was not
  // stored.
  auto status = center_->setState(notifyToken_, outstandingAssertions_.empty() ? 0 : 1);
  if (status != notify::StatusCode::Ok) {
    ZRDaemonLog().error("Failed to set token state with status: (%u)", static_cast<std::uint32_t>(status));
    return;
  }
  status = center_->post(notifyName_);
  if (status != notify::StatusCode::Ok) {
    ZRDaemonLog().error("Failed to post notification with status: (%u)", static_cast<std::uint32_t>(status));
  }
}

void ZRActiveDeviceAssertionManager::tellObservers() {
  // A snapshot: an observer may add or remove observers while it is told.
  auto snapshot = observers_;
  for (const auto& weak : snapshot) {
    // The lock keeps the observer alive for the length of its call. One that was removed earlier
    // in this round is still told, as long as it is alive, because the snapshot lists it.
    if (auto observer = weak.lock()) observer->activeDeviceAssertionManagerChangedState();
  }
}

}  // namespace quellind
