// The keeper of active-device assertions: claims that the wrist device with a given
// pairing ID must stay the active one while a client (or the daemon itself) works with it.
//
// Contract:
// - Made for one queue (the main queue in the daemon) and used only there; debug builds
//   check it. Observers are told synchronously on that queue.
// - Assertions for one pairing ID at a time: while any is held, a grant for another pairing
//   ID is refused (a request for none matches only assertions held for none).
// - From the first grant to the last release the manager holds the OS transaction
//   "ActiveDeviceAssertion", and the state of the notification kZRActiveDeviceAssertionTokenName
//   is 1 (0 otherwise); the state is set and posted at creation and at each of these two
//   changes. A further grant or a release that leaves assertions held changes neither and
//   tells no observer.
// - Identifiers are "<start stamp>-<counter>-<pairing UUID>-<pid>-<process name>", unique
//   for the life of the process. Nothing is persisted: a new process holds none.
// - Failures of the notification service are logged; the assertions are still kept and
//   observers still told.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "daemons/registry/seams/ZRDaemonSeams.h"
#include "platform/base/Value.h"
#include "platform/dispatch/Queue.h"
#include "platform/notify/Notify.h"

namespace quellind {

inline constexpr const char* kZRActiveDeviceAssertionTokenName = "com.orvek.veskregistry.activedeviceassertion";
inline constexpr const char* kZRActiveDeviceAssertionTransactionName = "ActiveDeviceAssertion";

class ZRActiveDeviceAssertionManagerObserver {
 public:
  virtual ~ZRActiveDeviceAssertionManagerObserver() = default;
  virtual void activeDeviceAssertionManagerChangedState() = 0;
};

class ZRActiveDeviceAssertionManager final : public ZRActiveDeviceAssertions,
                                             public std::enable_shared_from_this<ZRActiveDeviceAssertionManager> {
 public:
  // Makes the named OS transaction; the transaction lasts as long as the object.
  using TransactionMaker = std::function<std::shared_ptr<void>(const std::string& name)>;

  // Registers the notification on the current notify centre and publishes state 0.
  static std::shared_ptr<ZRActiveDeviceAssertionManager> create(
      std::shared_ptr<platform::dispatch::Queue> queue, TransactionMaker makeTransaction,
      std::string notifyName = kZRActiveDeviceAssertionTokenName);
  // The daemon's manager, on the main queue, with ZROSTransaction; made at the first call.
  static std::shared_ptr<ZRActiveDeviceAssertionManager> sharedInstance();

  ~ZRActiveDeviceAssertionManager() override;
  ZRActiveDeviceAssertionManager(const ZRActiveDeviceAssertionManager&) = delete;
  ZRActiveDeviceAssertionManager& operator=(const ZRActiveDeviceAssertionManager&) = delete;

  // The identifier of the new assertion, or none when assertions are held for another
  // pairing ID.
  std::optional<std::string> takeAssertion(const std::optional<platform::Uuid>& pairingID, std::int64_t requestorPID,
                                           const std::string& processName);

  // ---- ZRActiveDeviceAssertions ----
  bool hasActiveAssertion() const override;
  // The seam's form of takeAssertion(): an empty string when refused (releasing the empty
  // string releases nothing, so a caller that keeps it stays harmless).
  std::string takeAssertionForPairingID(const platform::Uuid& pairingID, std::int64_t requestorPID,
                                        const std::string& processName) override;
  // An identifier that is not held releases nothing.
  void releaseAssertionWithIdentifier(const std::string& identifier) override;
  void releaseAllAssertions() override;

  // None while no assertion is held, and also while the held ones were taken for none.
  const std::optional<platform::Uuid>& assertedPairingID() const;
  // The held identifiers, in the order they were granted.
  std::vector<std::string> activeAssertions() const;

  // Held weakly; adding the same observer twice keeps one entry.
  void addObserver(const std::shared_ptr<ZRActiveDeviceAssertionManagerObserver>& observer);
  void removeObserver(const ZRActiveDeviceAssertionManagerObserver* observer);

  const std::shared_ptr<platform::dispatch::Queue>& queue() const { return queue_; }

  struct Private {};
  ZRActiveDeviceAssertionManager(Private, std::shared_ptr<platform::dispatch::Queue> queue,
                                 TransactionMaker makeTransaction, std::string notifyName);

 private:
  void publishState();
  void tellObservers();
  // Common end of the last release.
  void becameFree();

  const std::shared_ptr<platform::dispatch::Queue> queue_;
  const TransactionMaker makeTransaction_;
  const std::string notifyName_;
  std::shared_ptr<platform::notify::Center> center_;
  platform::notify::Token notifyToken_ = platform::notify::kInvalidToken;
  std::optional<platform::Uuid> assertedPairingID_;
  std::vector<std::string> outstandingAssertions_;
  std::vector<std::weak_ptr<ZRActiveDeviceAssertionManagerObserver>> observers_;
  std::shared_ptr<void> assertionTransaction_;
};

}  // namespace quellind
