#include "daemons/registry/foundation/transactions/ZRPowerAssertion.h"

#include <algorithm>

#include "daemons/registry/foundation/process/ZRLog.h"

namespace quellind {

using platform::Uuid;
using platform::dispatch::PersistentTimer;
namespace launch = platform::launch;

namespace {

class SystemPowerManagement final : public ZRPowerManagement {
 public:
  platform::Result<launch::PowerAssertionId> createAssertion(const platform::Dictionary& properties) override {
    return launch::createPowerAssertion(properties);
  }
  platform::Status releaseAssertion(launch::PowerAssertionId assertion) override {
    return launch::releasePowerAssertion(assertion);
  }
};

std::string joined(const std::set<std::string>& names) {
  std::string text = "{";
  for (const auto& name : names) {
    if (text.size() > 1) text += ", ";
    text += name;
  }
  return text + "}";
}

}  // namespace

std::shared_ptr<ZRPowerManagement> ZRPowerManagement::system() { return std::make_shared<SystemPowerManagement>(); }

ZRPowerAssertion::ZRPowerAssertion(Private, std::shared_ptr<ZRPowerManagement> powerManagement)
    : powerManagement_(std::move(powerManagement)),
      queue_(platform::dispatch::Queue::serial("com.orvek.quellind.ZRPowerAssertion")) {}

std::shared_ptr<ZRPowerAssertion> ZRPowerAssertion::create(std::shared_ptr<ZRPowerManagement> powerManagement) {
  return std::make_shared<ZRPowerAssertion>(Private{}, std::move(powerManagement));
}

std::shared_ptr<ZRPowerAssertion> ZRPowerAssertion::sharedInstance() {
  // Never destroyed, like the fragments that may outlive main.
  static const auto* shared = new std::shared_ptr<ZRPowerAssertion>(create(ZRPowerManagement::system()));
  return *shared;
}

bool ZRPowerAssertion::containsFragmentSet() const {
  return std::any_of(fragmentSets_.begin(), fragmentSets_.end(), [&](const std::set<std::string>& set) {
    return std::all_of(set.begin(), set.end(), [&](const std::string& name) { return fragmentNames_.count(name) > 0; });
  });
}

bool ZRPowerAssertion::containsResetBlockingFragments() const {
  for (auto it = fragmentNames_.begin(); it != fragmentNames_.end(); it = fragmentNames_.upper_bound(*it)) {
    if (!nonBlockingFragments_.count(*it)) return true;
  }
  return false;
}

void ZRPowerAssertion::takeAssertion() {
  if (assertionLockoutTimerDidTimeOut_) {
    ZRDaemonLog().log("ZRPowerAssertion: not creating the assertion, the lock-out timer has timed out");
    return;
  }
  platform::Dictionary properties{
      {launch::kAssertNameKey, "com.orvek.veskregistry"},
      {launch::kTimeoutSecondsKey, static_cast<std::int64_t>(kAssertionTimeoutSeconds)},
      {launch::kTimeoutActionKey, launch::kTimeoutActionRelease},
      {launch::kAssertTypeKey, launch::kPreventUserIdleSystemSleep},
  };
  auto created = powerManagement_->createAssertion(properties);
  if (created) {
    assertion_ = *created;
    ZRDaemonLog().log("ZRPowerAssertion: created assertion %u", assertion_);
  } else {
    assertion_ = launch::kNoPowerAssertion;
    ZRDaemonLog().error("ZRPowerAssertion: failed to create assertion: %{public}@", created.error());
  }
  if (!assertionLockoutTimer_) {
    std::weak_ptr<ZRPowerAssertion> weakSelf = weak_from_this();
    auto timer = std::make_shared<std::weak_ptr<PersistentTimer>>();
    assertionLockoutTimer_ = PersistentTimer::create(kLockoutIntervalSeconds, kLockoutTimerServiceIdentifier,
                                                     [weakSelf, timer] {
                                                       if (auto self = weakSelf.lock()) {
                                                         self->_powerAssertionLockoutTimeout(timer->lock());
                                                       }
                                                     });
    *timer = assertionLockoutTimer_;
    assertionLockoutTimer_->setMinimumEarlyFireProportion(1.0);
    assertionLockoutTimer_->schedule(queue_);
  }
}

void ZRPowerAssertion::releaseAssertion() {
  if (assertion_ == launch::kNoPowerAssertion) return;
  auto released = powerManagement_->releaseAssertion(assertion_);
  // An assertion the platform already let go after its own time-out is gone all the same.
  if (released) {
    ZRDaemonLog().log("ZRPowerAssertion: released assertion %u", assertion_);
  } else {
    ZRDaemonLog().log("ZRPowerAssertion: assertion %u was already released: %{public}@", assertion_,
                      released.error());
  }
  assertion_ = launch::kNoPowerAssertion;
}

std::optional<Uuid> ZRPowerAssertion::addFragmentWithName(const std::string& name) {
  std::optional<Uuid> result;
  auto self = shared_from_this();
  queue_->sync([&] {
    fragmentNames_.insert(name);
    Uuid uuid = Uuid::random();
    outstandingFragments_.push_back({uuid, name});
    if (containsFragmentSet()) {
      // For as long as the fragments last; the work under them holds transactions of its own.
      if (!transaction_) transaction_ = ZROSTransaction::keepAliveTransactionWithName("powerAssertion");
      if (assertion_ == launch::kNoPowerAssertion) takeAssertion();
    }
    dumpFragments(uuid, ZRTransactionChange::Added);
    result = uuid;
  });
  return result;
}

void ZRPowerAssertion::removeFragmentWithUUID(const std::optional<Uuid>& uuid) {
  if (!uuid) return;
  queue_->async([self = shared_from_this(), uuid = *uuid] {
    auto found = std::find_if(self->outstandingFragments_.begin(), self->outstandingFragments_.end(),
                              [&](const ZRPowerAssertionFragmentInfo& info) { return info.uuid == uuid; });
    if (found == self->outstandingFragments_.end()) return;
    self->fragmentNames_.erase(self->fragmentNames_.find(found->name));
    bool stillComplete = self->containsFragmentSet();
    self->dumpFragments(uuid, ZRTransactionChange::Removed);
    self->outstandingFragments_.erase(found);
    if (stillComplete) return;
    self->releaseAssertion();
    if (self->containsResetBlockingFragments()) return;
    if (self->assertionLockoutTimer_) {
      self->assertionLockoutTimer_->invalidate();
      self->assertionLockoutTimer_.reset();
      ZRDaemonLog().log("ZRPowerAssertion: lock-out timer invalidated");
    }
    if (self->assertionLockoutTimerDidTimeOut_) {
      self->assertionLockoutTimerDidTimeOut_ = false;
      ZRDaemonLog().log("ZRPowerAssertion: lock-out reset");
    }
    if (self->transaction_) {
      self->transaction_.reset();
      ZRDaemonLog().log("ZRPowerAssertion: transaction dropped");
    }
  });
}

void ZRPowerAssertion::addFragmentSetWithNames(
    std::set<std::string> names, std::optional<std::set<std::string>> nonBlockingNames) {
  queue_->async([self = shared_from_this(), names = std::move(names), nonBlockingNames = std::move(nonBlockingNames)] {
    ZRDaemonLog().log("ZRPowerAssertion: fragment set %{public}@ non-blocking %{public}@", joined(names),
                      nonBlockingNames ? joined(*nonBlockingNames) : std::string("(none)"));
    self->fragmentSets_.push_back(names);
    if (nonBlockingNames) self->nonBlockingFragments_.insert(nonBlockingNames->begin(), nonBlockingNames->end());
  });
}

void ZRPowerAssertion::_powerAssertionLockoutTimeout(const std::shared_ptr<PersistentTimer>& timer) {
  queue_->async([self = shared_from_this(), timer] {
    // A timer that was invalidated, or replaced, after its action was queued says nothing.
    if (!timer || timer != self->assertionLockoutTimer_) return;
    ZRDaemonLog().log("ZRPowerAssertion: lock-out timer fired");
    if (self->containsFragmentSet()) {
      if (!self->assertionLockoutTimerDidTimeOut_) {
        self->assertionLockoutTimerDidTimeOut_ = true;
        self->releaseAssertion();
      }
    } else if (!self->containsResetBlockingFragments() && self->transaction_) {
      ZRDaemonLog().log("ZRPowerAssertion: transaction dropped after the lock-out time-out");
      self->transaction_.reset();
    }
    self->assertionLockoutTimer_.reset();
  });
}

void ZRPowerAssertion::dumpFragments(const Uuid& uuid, ZRTransactionChange change) const {
  std::string line = "ZRPowerAssertion fragments: ";
  bool first = true;
  for (const auto& info : outstandingFragments_) {
    if (!first) line += ", ";
    first = false;
    if (info.uuid == uuid) line += change == ZRTransactionChange::Added ? "+" : "-";
    line += info.name;
  }
  ZRDaemonLog().log("%{public}@", line);
}

ZRPowerAssertion::Snapshot ZRPowerAssertion::snapshot() {
  Snapshot snapshot;
  queue_->sync([&] {
    for (const auto& info : outstandingFragments_) snapshot.liveFragmentNames.push_back(info.name);
    snapshot.setComplete = containsFragmentSet();
    snapshot.assertion = assertion_;
    snapshot.holdsTransaction = transaction_ != nullptr;
    snapshot.hasLockoutTimer = assertionLockoutTimer_ != nullptr;
    snapshot.lockoutTimerDidTimeOut = assertionLockoutTimerDidTimeOut_;
    snapshot.fragmentSetCount = fragmentSets_.size();
  });
  return snapshot;
}

ZRPowerAssertionFragment::ZRPowerAssertionFragment(Private, std::shared_ptr<ZRPowerAssertion> assertion, Uuid uuid)
    : assertion_(std::move(assertion)), uuid_(uuid) {}

std::shared_ptr<ZRPowerAssertionFragment> ZRPowerAssertionFragment::fragmentWithName(
    const std::string& name, std::shared_ptr<ZRPowerAssertion> assertion) {
  if (!assertion) return nullptr;
  auto uuid = assertion->addFragmentWithName(name);
  if (!uuid) return nullptr;
  return std::make_shared<ZRPowerAssertionFragment>(Private{}, std::move(assertion), *uuid);
}

void ZRPowerAssertionFragment::addFragmentSetWithNames(
    std::set<std::string> names, std::optional<std::set<std::string>> nonBlockingNames) {
  ZRPowerAssertion::sharedInstance()->addFragmentSetWithNames(std::move(names),
                                                                                     std::move(nonBlockingNames));
}

ZRPowerAssertionFragment::~ZRPowerAssertionFragment() { assertion_->removeFragmentWithUUID(uuid_); }

}  // namespace quellind
