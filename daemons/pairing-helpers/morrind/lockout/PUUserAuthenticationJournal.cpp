#include "daemons/pairing-helpers/morrind/lockout/PUUserAuthenticationJournal.h"

#include "daemons/pairing-helpers/morrind/PUDaemonLog.h"
#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"
#include "platform/base/UserDefaults.h"
#include "platform/device/ProfileConnection.h"
#include "platform/settings/ZPSDomainAccessor.h"

namespace morrind {

using platform::Date;
using platform::Dictionary;
using platform::Value;
using platform::ValueType;

namespace {

constexpr double kDistantPast = -6.3e10;

struct Journaled {
  const char* key;
  bool (*fits)(const Value&);
};
const Journaled kJournaled[] = {
    {PUDefaultKeyBlockedForPasscode, [](const Value& v) { return v.isBool() || v.isInteger(); }},
    {PUDefaultKeyNumberOfFailedPasscodeAttempts, [](const Value& v) { return v.isInteger(); }},
    {PUDefaultKeyDeviceLockPendingWipe, [](const Value& v) { return v.isBool() || v.isInteger(); }},
    {PUDefaultKeyDeviceLockBlockStateGeneration, [](const Value& v) { return v.isInteger(); }},
    {PUDefaultKeyUnblockTimeIntervalSinceReferenceDate, [](const Value& v) { return v.isNumber(); }},
};

bool truthy(const Value& v) { return v.isBool() ? v.boolValue() : v.int64Value() != 0; }

}  // namespace

std::int64_t PUSecondsToBlockForNumberOfFailedAttempts(std::int64_t count) {
  switch (count) {
    case 6: return 60;
    case 7: return 300;
    case 8: return 900;
    case 9:
    case 10: return 3600;
    default: return -1;
  }
}

std::shared_ptr<PUUserAuthenticationJournal> PUUserAuthenticationJournal::create() {
  return std::make_shared<PUUserAuthenticationJournal>(platform::files::devicePath(kPULockoutJournalPhonePath),
                                                       platform::files::devicePath(kPULegacyLockoutJournalPhonePath));
}

PUUserAuthenticationJournal::PUUserAuthenticationJournal(std::filesystem::path journalPath,
                                                         std::filesystem::path legacyJournalPath,
                                                         std::shared_ptr<platform::dispatch::Queue> delegateQueue)
    : journalPath_(std::move(journalPath)),
      legacyJournalPath_(std::move(legacyJournalPath)),
      queue_(platform::dispatch::Queue::serial("com.orvek.morrin.lockjournal", platform::dispatch::QoS::UserInitiated)),
      delegateQueue_(delegateQueue ? std::move(delegateQueue) : platform::dispatch::Queue::main()) {
  queue_->sync([this] {
    loadJournalIfNecessary();
    updateBlockTimeAndPendingWipe();
    loadLockState();
  });
}

Value PUUserAuthenticationJournal::get(const char* key) const {
  return platform::UserDefaults::shared().copyAppValue(key, kPUSecurityDefaultsDomain);
}

void PUUserAuthenticationJournal::set(const char* key, Value value) {
  (void)platform::UserDefaults::shared().setAppValue(key, std::move(value), kPUSecurityDefaultsDomain);
}

Dictionary PUUserAuthenticationJournal::snapshot() const {
  Dictionary values;
  for (const auto& journaled : kJournaled) {
    Value v = get(journaled.key);
    if (!v.isNull()) values.set(journaled.key, std::move(v));
  }
  return values;
}

void PUUserAuthenticationJournal::update(const std::function<void()>& block) {
  const std::int64_t generation = get(PUDefaultKeyDeviceLockBlockStateGeneration).int64Value();
  block();
  set(PUDefaultKeyDeviceLockBlockStateGeneration, Value(generation + 1));
  (void)platform::UserDefaults::shared().synchronize(kPUSecurityDefaultsDomain);
  writeJournal();
}

void PUUserAuthenticationJournal::writeJournal() {
  namespace files = platform::files;
  if (auto made = files::createDirectory(journalPath_.parent_path(), files::Intermediates::Create); !made) {
    PUDaemonLog().error("Cannot make the lockout journal's directory: %{public}@", made.error().description());
    return;
  }
  auto bytes = platform::plist::encode(Value(snapshot()), platform::plist::Format::Xml);
  if (!bytes) return;
  if (auto written = files::writeAtomically(journalPath_, *bytes, files::DataProtection::None); !written) {
    PUDaemonLog().error("Cannot write the lockout journal: %{public}@", written.error().description());
  }
}

bool PUUserAuthenticationJournal::loadDefaults(const Dictionary& values) {
  for (const auto& journaled : kJournaled) {
    const Value& v = values.get(journaled.key);
    if (!v.isNull() && !journaled.fits(v)) {
      PUDaemonLog().error("Loading journal key %{public}@ found object of type %{public}@. Aborting journal loading.",
                          std::string(journaled.key), std::string(platform::valueTypeName(v.type())));
      return false;
    }
  }
  for (const auto& journaled : kJournaled) set(journaled.key, values.get(journaled.key));
  (void)platform::UserDefaults::shared().synchronize(kPUSecurityDefaultsDomain);
  return true;
}

void PUUserAuthenticationJournal::loadJournalIfNecessary() {
  const std::int64_t defaultsGeneration = get(PUDefaultKeyDeviceLockBlockStateGeneration).int64Value();
  auto bytes = platform::files::readFile(journalPath_);
  if (bytes) {
    auto decoded = platform::plist::decode(*bytes);
    const Dictionary* values = decoded ? decoded->asDictionary() : nullptr;
    if (!values) {
      PUDaemonLog().error("The lockout journal is unreadable; keeping the defaults");
      return;
    }
    const Value& generation = values->get(PUDefaultKeyDeviceLockBlockStateGeneration);
    if (generation.isInteger() && generation.int64Value() > defaultsGeneration) {
      PUDaemonLog().log("journalGeneration = %lld defaultsGeneration = %lld. Updating defaults from journal",
                        static_cast<long long>(generation.int64Value()), static_cast<long long>(defaultsGeneration));
      (void)loadDefaults(*values);
    }
    return;
  }
  if (defaultsGeneration == 0 && std::filesystem::exists(legacyJournalPath_)) importLegacyJournal();
}

void PUUserAuthenticationJournal::importLegacyJournal() {
  PUDaemonLog().log("Importing old journal");
  auto bytes = platform::files::readFile(legacyJournalPath_);
  auto decoded = bytes ? platform::plist::decode(*bytes) : platform::Result<Value>(bytes.error());
  const Dictionary* values = decoded ? decoded->asDictionary() : nullptr;
  Value attempts, lockout;
  if (values) {
    if (values->get("WNLDeviceLockFailedAttempts").isInteger()) attempts = values->get("WNLDeviceLockFailedAttempts");
    if (values->get("WNLDeviceLockInLockout").isNumber() || values->get("WNLDeviceLockInLockout").isBool()) {
      lockout = Value(truthy(values->get("WNLDeviceLockInLockout")));
    }
  }
  PUDaemonLog().log("failed attempts = %{public}@", attempts.isNull() ? "(null)" : std::to_string(attempts.int64Value()));
  PUDaemonLog().log("in lockout = %{public}@", lockout.isNull() ? "(null)" : (lockout.boolValue() ? "1" : "0"));
  update([&] {
    set(PUDefaultKeyNumberOfFailedPasscodeAttempts, attempts);
    set(PUDefaultKeyBlockedForPasscode, lockout);
  });
}

std::optional<std::int64_t> PUUserAuthenticationJournal::maxFailureCount(std::int64_t count) const {
  auto& policy = platform::device::ProfileConnection::sharedConnection();
  if (auto maximum = policy.maximumFailedPasscodeAttempts()) return maximum;
  if (policy.effectiveEraseAllContentValue() == platform::device::kEraseExplicitNo) return std::nullopt;
  // The switch decides nothing below its count, and reading it asks the registry for the
  // active wrist device: not done for every attempt.
  constexpr std::int64_t kEraseDataFailureCount = 10;
  if (count < kEraseDataFailureCount) return std::nullopt;
  // The passcode pane keeps the switch in the active wrist device's synced copy of the
  // domain (the phone's own domain of that name never holds it); every getter of the
  // accessor takes in the pane's latest write.
  platform::settings::ZPSDomainAccessor synced(PUDeviceLockSettingsDomain);
  if (synced.boolForKey(PUDeviceLockEraseDataEnabledKey)) return kEraseDataFailureCount;
  return std::nullopt;
}

std::pair<bool, std::int64_t> PUUserAuthenticationJournal::decide(std::int64_t count) const {
  if (auto maximum = maxFailureCount(count); maximum && count >= *maximum) return {true, 0};
  if (count >= 6) return {false, PUSecondsToBlockForNumberOfFailedAttempts(count)};
  return {false, 0};
}

void PUUserAuthenticationJournal::applyBlockSeconds(std::int64_t seconds) {
  if (seconds == 0) return;
  if (seconds < 0) {
    set(PUDefaultKeyUnblockTimeIntervalSinceReferenceDate, Value());
    set(PUDefaultKeyBlockedForPasscode, Value(true));
    return;
  }
  set(PUDefaultKeyUnblockTimeIntervalSinceReferenceDate,
      Value(Date::now().secondsSinceReferenceDate + static_cast<double>(seconds)));
}

void PUUserAuthenticationJournal::updateBlockTimeAndPendingWipe() {
  PUDaemonLog().log("Updating block time");
  const std::int64_t count = get(PUDefaultKeyNumberOfFailedPasscodeAttempts).int64Value();
  auto [wipe, seconds] = decide(count);
  const bool hasUnblockTime = get(PUDefaultKeyUnblockTimeIntervalSinceReferenceDate).isNumber();
  // A block already under way keeps its end: a restart does not start it again.
  const bool blockToStart = seconds > 0 && !hasUnblockTime;
  const bool permanent = seconds < 0 && !truthy(get(PUDefaultKeyBlockedForPasscode));
  const bool wipeToSet = wipe && !truthy(get(PUDefaultKeyDeviceLockPendingWipe));
  if (!blockToStart && !permanent && !wipeToSet) return;
  update([&] {
    if (wipeToSet) set(PUDefaultKeyDeviceLockPendingWipe, Value(true));
    if (blockToStart || permanent) applyBlockSeconds(seconds);
  });
}

void PUUserAuthenticationJournal::beginCharge() {
  PUDaemonLog().log("Beginning speculative charge. Has failure charge outstanding=%{public}@",
                    chargeOutstanding_ ? "YES" : "NO");
  if (chargeOutstanding_) return;
  chargeOutstanding_ = true;
  const std::int64_t count = get(PUDefaultKeyNumberOfFailedPasscodeAttempts).int64Value() + 1;
  auto [wipe, seconds] = decide(count);
  originalDefaultsForRollback_ = snapshot();
  update([&, wipe = wipe, seconds = seconds] {
    set(PUDefaultKeyNumberOfFailedPasscodeAttempts, Value(count));
    PUDaemonLog().log("set failed passcode attempts %d (secondsToBlock=%d)", static_cast<int>(count),
                      static_cast<int>(seconds));
    applyBlockSeconds(seconds);
    if (wipe) set(PUDefaultKeyDeviceLockPendingWipe, Value(true));
  });
}

void PUUserAuthenticationJournal::cancelCharge() {
  PUDaemonLog().log("Canceling speculative charge");
  if (!chargeOutstanding_) return;
  chargeOutstanding_ = false;
  auto original = std::move(originalDefaultsForRollback_);
  originalDefaultsForRollback_.reset();
  if (!original) return;
  update([&] {
    for (const auto& journaled : kJournaled) {
      if (std::string_view(journaled.key) == PUDefaultKeyDeviceLockBlockStateGeneration) continue;
      set(journaled.key, original->get(journaled.key));
    }
  });
}

void PUUserAuthenticationJournal::loadLockState() {
  pendingWipe_ = truthy(get(PUDefaultKeyDeviceLockPendingWipe));
  permanentlyBlocked_ = truthy(get(PUDefaultKeyBlockedForPasscode));
  PUDaemonLog().log("Loading lock state. pendingWipe=%{public}@ permanentlyBlocked=%{public}@",
                    pendingWipe_ ? "YES" : "NO", permanentlyBlocked_ ? "YES" : "NO");
}

void PUUserAuthenticationJournal::setDelegate(std::weak_ptr<PUUserAuthenticationModelDelegate> delegate) {
  bool changed;
  {
    std::lock_guard lock(delegateMutex_);
    changed = delegate.owner_before(delegate_) || delegate_.owner_before(delegate);
    delegate_ = std::move(delegate);
  }
  if (changed) queue_->sync([this] { evaluatePendingWipe(); });
}

void PUUserAuthenticationJournal::evaluatePendingWipe() {
  if (!pendingWipe_) return;
  std::weak_ptr<PUUserAuthenticationJournal> weak = weak_from_this();
  std::weak_ptr<PUUserAuthenticationModelDelegate> delegate;
  {
    std::lock_guard lock(delegateMutex_);
    delegate = delegate_;
  }
  delegateQueue_->async([weak, delegate] {
    auto self = weak.lock();
    auto owner = delegate.lock();
    if (!self || !owner) return;
    PUDaemonLog().log("Wiping device");
    owner->deviceLockModelRequestsDeviceWipe(*self);
  });
}

void PUUserAuthenticationJournal::tellStateMayHaveChanged() {
  std::shared_ptr<PUUserAuthenticationModelDelegate> owner;
  {
    std::lock_guard lock(delegateMutex_);
    owner = delegate_.lock();
  }
  if (owner) owner->deviceLockStateMayHaveChangedForModel(*this);
}

void PUUserAuthenticationJournal::notePasscodeEntryBegan() {
  // Durable before the passcode is tested: the caller waits for it.
  queue_->sync([this] {
    PUDaemonLog().log("PUUserAuthenticationJournal notePasscodeEntryBegan");
    beginCharge();
  });
}

void PUUserAuthenticationJournal::notePasscodeEntryCancelled() {
  queue_->sync([this] {
    PUDaemonLog().log("PUUserAuthenticationJournal notePasscodeEntryCancelled");
    cancelCharge();
  });
}

void PUUserAuthenticationJournal::notePasscodeUnlockSucceeded() {
  queue_->sync([this] {
    PUDaemonLog().log("PUUserAuthenticationJournal notePasscodeUnlockSucceeded");
    PUDaemonLog().log("Unlock succeeded. Reverting speculative charge");
    chargeOutstanding_ = false;
    originalDefaultsForRollback_.reset();
    update([&] {
      set(PUDefaultKeyNumberOfFailedPasscodeAttempts, Value(std::int64_t{0}));
      set(PUDefaultKeyBlockedForPasscode, Value(false));
      set(PUDefaultKeyUnblockTimeIntervalSinceReferenceDate, Value());
    });
    loadLockState();
  });
  tellStateMayHaveChanged();
}

void PUUserAuthenticationJournal::notePasscodeUnlockFailed() {
  queue_->sync([this] {
    PUDaemonLog().log("PUUserAuthenticationJournal notePasscodeUnlockFailedWithError");
    PUDaemonLog().log("Unlock failed.  Not reverting speculative charge");
    if (!chargeOutstanding_) {
      PUDaemonLog().log("A passcode attempt failed without a corresponding speculative failure charge. Callstack %{public}@",
                        "(not kept)");
      beginCharge();
    }
    chargeOutstanding_ = false;
    originalDefaultsForRollback_.reset();
    loadLockState();
    evaluatePendingWipe();
  });
  tellStateMayHaveChanged();
}

platform::Status PUUserAuthenticationJournal::clearBlockedState() {
  platform::Status result = platform::ok();
  queue_->sync([&] {
    PUDaemonLog().log("Clearing lock state.");
    chargeOutstanding_ = false;
    originalDefaultsForRollback_.reset();
    update([&] {
      set(PUDefaultKeyNumberOfFailedPasscodeAttempts, Value(std::int64_t{0}));
      set(PUDefaultKeyBlockedForPasscode, Value(false));
      set(PUDefaultKeyUnblockTimeIntervalSinceReferenceDate, Value());
    });
    loadLockState();
    if (get(PUDefaultKeyNumberOfFailedPasscodeAttempts).int64Value() != 0 || permanentlyBlocked_) {
      result = platform::Error::withDescription(kPUSecurityDefaultsDomain, 1, "The lockout could not be cleared");
    }
  });
  tellStateMayHaveChanged();
  return result;
}

bool PUUserAuthenticationJournal::isPermanentlyBlocked() const {
  bool blocked = false;
  queue_->sync([&] { blocked = permanentlyBlocked_; });
  return blocked;
}

bool PUUserAuthenticationJournal::isWipePending() const {
  bool pending = false;
  queue_->sync([&] { pending = pendingWipe_; });
  return pending;
}

double PUUserAuthenticationJournal::timeUntilUnblockedSinceReferenceDate() const {
  double time = kDistantPast;
  queue_->sync([&] {
    const Value v = get(PUDefaultKeyUnblockTimeIntervalSinceReferenceDate);
    if (v.isNumber()) time = *v.asDouble();
  });
  return time;
}

bool PUUserAuthenticationJournal::isTemporarilyBlocked() const {
  return Date::now().secondsSinceReferenceDate < timeUntilUnblockedSinceReferenceDate();
}

std::int64_t PUUserAuthenticationJournal::numberOfFailedPasscodeAttempts() const {
  std::int64_t count = 0;
  queue_->sync([&] { count = get(PUDefaultKeyNumberOfFailedPasscodeAttempts).int64Value(); });
  return count;
}

std::int64_t PUUserAuthenticationJournal::generation() const {
  std::int64_t generation = 0;
  queue_->sync([&] { generation = get(PUDefaultKeyDeviceLockBlockStateGeneration).int64Value(); });
  return generation;
}

void PUUserAuthenticationJournal::drain() const { queue_->sync([] {}); }

}  // namespace morrind
