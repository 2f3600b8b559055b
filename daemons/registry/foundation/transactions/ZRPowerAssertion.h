// The registry daemon's one power assertion against idle sleep, shared by named fragments.
//
//   ZRPowerAssertionFragment::addFragmentSetWithNames({"KXDiscoverer"}, std::nullopt);
//   auto fragment = ZRPowerAssertionFragment::fragmentWithName("KXDiscoverer");
//   ...                      // holding the object is holding the fragment
//   fragment.reset();
//
// Contract:
// - The assertion ("PreventUserIdleSystemSleep", released by the platform itself after
//   1200 s) is held while every name of at least one registered fragment set is held by a
//   live fragment; the OS transaction "powerAssertion" is held with it.
// - A lock-out timer of 1140 s, armed with the first assertion of a stretch, releases the
//   assertion when it fires while a set is still complete; no assertion is taken again
//   until no fragment that blocks the reset is alive (names registered as non-blocking
//   do not block it).
// - All bookkeeping runs on the assertion's serial queue. Booking a fragment waits for the
//   queue, so it must not be done from a block running on it; ending a fragment, registering
//   a set and the timer's callback are queued and return at once.
// - A failure to create the assertion is logged; the lock-out timer is armed all the same.
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "daemons/registry/foundation/transactions/ZROSTransaction.h"
#include "platform/base/Result.h"
#include "platform/base/Value.h"
#include "platform/dispatch/PersistentTimer.h"
#include "platform/dispatch/Queue.h"
#include "platform/launch/PowerAssertion.h"

namespace quellind {

// The power-management service, so tests can make creation fail.
class ZRPowerManagement {
 public:
  virtual ~ZRPowerManagement() = default;
  virtual platform::Result<platform::launch::PowerAssertionId> createAssertion(
      const platform::Dictionary& properties) = 0;
  virtual platform::Status releaseAssertion(platform::launch::PowerAssertionId assertion) = 0;

  // platform::launch's assertions.
  static std::shared_ptr<ZRPowerManagement> system();
};

struct ZRPowerAssertionFragmentInfo {
  platform::Uuid uuid;
  std::string name;
};

class ZRPowerAssertion : public std::enable_shared_from_this<ZRPowerAssertion> {
 public:
  static constexpr double kAssertionTimeoutSeconds = 1200;
  static constexpr double kLockoutIntervalSeconds = 1140;
  static constexpr const char* kLockoutTimerServiceIdentifier =
      "com.orvek.veskregistry.ZRPowerAssertionFragment.assertionLockoutTimer";

  static std::shared_ptr<ZRPowerAssertion> sharedInstance();
  // A separate assertion on its own queue (the shared one is made with the system's
  // power management).
  static std::shared_ptr<ZRPowerAssertion> create(std::shared_ptr<ZRPowerManagement> powerManagement);

  std::optional<platform::Uuid> addFragmentWithName(const std::string& name);
  void removeFragmentWithUUID(const std::optional<platform::Uuid>& uuid);
  void addFragmentSetWithNames(std::set<std::string> names,
                                                       std::optional<std::set<std::string>> nonBlockingNames);
  void _powerAssertionLockoutTimeout(const std::shared_ptr<platform::dispatch::PersistentTimer>& timer);

  // What the fields say, read on the queue; for diagnostics and tests.
  struct Snapshot {
    std::vector<std::string> liveFragmentNames;
    bool setComplete = false;
    platform::launch::PowerAssertionId assertion = platform::launch::kNoPowerAssertion;
    bool holdsTransaction = false;
    bool hasLockoutTimer = false;
    bool lockoutTimerDidTimeOut = false;
    std::size_t fragmentSetCount = 0;
  };
  Snapshot snapshot();

  const std::shared_ptr<platform::dispatch::Queue>& queue() const { return queue_; }

  struct Private {};
  ZRPowerAssertion(Private, std::shared_ptr<ZRPowerManagement> powerManagement);

 private:
  bool containsFragmentSet() const;
  bool containsResetBlockingFragments() const;
  void takeAssertion();
  void releaseAssertion();
  void dumpFragments(const platform::Uuid& uuid, ZRTransactionChange change) const;

  const std::shared_ptr<ZRPowerManagement> powerManagement_;
  const std::shared_ptr<platform::dispatch::Queue> queue_;
  // In booking order, so the dump lists the oldest first.
  std::vector<ZRPowerAssertionFragmentInfo> outstandingFragments_;
  std::multiset<std::string> fragmentNames_;
  std::vector<std::set<std::string>> fragmentSets_;
  std::set<std::string> nonBlockingFragments_;
  std::shared_ptr<ZROSTransaction> transaction_;
  platform::launch::PowerAssertionId assertion_ = platform::launch::kNoPowerAssertion;
  std::shared_ptr<platform::dispatch::PersistentTimer> assertionLockoutTimer_;
  bool assertionLockoutTimerDidTimeOut_ = false;
};

class ZRPowerAssertionFragment {
 public:
  // Empty when booking gave no UUID. Books with the shared assertion unless told otherwise.
  static std::shared_ptr<ZRPowerAssertionFragment> fragmentWithName(
      const std::string& name, std::shared_ptr<ZRPowerAssertion> assertion = ZRPowerAssertion::sharedInstance());
  static void addFragmentSetWithNames(std::set<std::string> names,
                                                              std::optional<std::set<std::string>> nonBlockingNames);
  ~ZRPowerAssertionFragment();
  ZRPowerAssertionFragment(const ZRPowerAssertionFragment&) = delete;
  ZRPowerAssertionFragment& operator=(const ZRPowerAssertionFragment&) = delete;

  const platform::Uuid& uuid() const { return uuid_; }

  struct Private {};
  ZRPowerAssertionFragment(Private, std::shared_ptr<ZRPowerAssertion> assertion, platform::Uuid uuid);

 private:
  const std::shared_ptr<ZRPowerAssertion> assertion_;
  const platform::Uuid uuid_;
};

}  // namespace quellind
