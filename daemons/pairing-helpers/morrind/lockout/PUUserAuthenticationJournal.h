// Failed passcode attempts and what they lead to: back-off, a permanent block or a pending
// wipe. The counters live in the security defaults (domain "com.orvek.morrin") and are
// mirrored into a journal file, so that after a loss of the defaults the journal brings
// back the latest counters, never older ones.
//
// Contract:
// - A failure is charged as soon as entry begins (durably: defaults synchronized, journal
//   written and flushed) and taken back when the attempt succeeds or is abandoned. A second
//   begin without an outcome charges nothing more; a failure without a begin is charged.
// - Counts 1 to 5 never block; 6, 7, 8, 9 and 10 block for 60, 300, 900, 3600 and 3600
//   seconds; more block permanently. A count reaching the policy's maximum (or 10 when the
//   user's erase-data switch is on and the policy does not forbid erasing) sets a pending
//   wipe instead. The switch is read from the active wrist device's synced copy of
//   "com.orvek.vesksystemsettings", where the passcode pane writes it.
// - Every change, successes and clearing included, raises the generation and is written to
//   the journal; at creation the newer of defaults and journal wins by generation. A
//   journal with a value of the wrong type is ignored as a whole.
// - The unblock time is stored with the counters, so a restart never extends a block.
// - Every read and change runs on the journal's serial queue.
// - A pending wipe is asked of the delegate, on the delegate queue (the main queue unless
//   given), when the failure that makes it due is recorded, whenever another delegate is
//   set, and at each later failure; it stays pending until the device is wiped. After a
//   success, a failure and a clearing the delegate hears that the lock state may have
//   changed, on the caller's thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/base/Result.h"
#include "platform/base/Value.h"
#include "platform/dispatch/Queue.h"

namespace morrind {

inline constexpr const char* kPUSecurityDefaultsDomain = "com.orvek.morrin";
inline constexpr const char* PUDefaultKeyDeviceLockPendingWipe = "PUDefaultKeyDeviceLockPendingWipe";
inline constexpr const char* PUDefaultKeyBlockedForPasscode = "PUDefaultKeyBlockedForPasscode";
inline constexpr const char* PUDefaultKeyNumberOfFailedPasscodeAttempts = "PUDefaultKeyNumberOfFailedPasscodeAttempts";
inline constexpr const char* PUDefaultKeyUnblockTimeIntervalSinceReferenceDate =
    "PUDefaultKeyUnblockTimeIntervalSinceReferenceDate";
inline constexpr const char* PUDefaultKeyDeviceLockBlockStateGeneration = "PUDefaultKeyDeviceLockBlockStateGeneration";
inline constexpr const char* PUDeviceLockSettingsDomain = "com.orvek.vesksystemsettings";
inline constexpr const char* PUDeviceLockEraseDataEnabledKey = "erase-data-enabled";

inline constexpr const char* kPULockoutJournalPhonePath = "/var/mobile/Library/Morrin/LockoutStateJournal.plist";
inline constexpr const char* kPULegacyLockoutJournalPhonePath = "/var/mobile/Library/Wendril/LockoutStateJournal.plist";

// Seconds of block for a count of 6 or more; -1: permanent.
std::int64_t PUSecondsToBlockForNumberOfFailedAttempts(std::int64_t count);

class PUUserAuthenticationJournal;

// The owner of a journal: it carries out a wipe that is due and refreshes what it shows.
class PUUserAuthenticationModelDelegate {
 public:
  virtual ~PUUserAuthenticationModelDelegate() = default;
  virtual void deviceLockStateMayHaveChangedForModel(PUUserAuthenticationJournal& model) = 0;
  virtual void deviceLockModelRequestsDeviceWipe(PUUserAuthenticationJournal& model) = 0;
};

class PUUserAuthenticationJournal : public std::enable_shared_from_this<PUUserAuthenticationJournal> {
 public:
  // The journal of the device root in force now.
  static std::shared_ptr<PUUserAuthenticationJournal> create();
  PUUserAuthenticationJournal(std::filesystem::path journalPath, std::filesystem::path legacyJournalPath,
                              std::shared_ptr<platform::dispatch::Queue> delegateQueue = nullptr);

  // Held weakly. Setting a different delegate asks it for a pending wipe.
  void setDelegate(std::weak_ptr<PUUserAuthenticationModelDelegate> delegate);

  void notePasscodeEntryBegan();
  void notePasscodeEntryCancelled();
  void notePasscodeUnlockSucceeded();
  void notePasscodeUnlockFailed();
  // Back to no failures and not blocked (the pending wipe stays).
  platform::Status clearBlockedState();

  bool isPermanentlyBlocked() const;
  bool isTemporarilyBlocked() const;
  bool isWipePending() const;
  // Absolute, in seconds since the reference date; the distant past when not blocked.
  double timeUntilUnblockedSinceReferenceDate() const;
  std::int64_t numberOfFailedPasscodeAttempts() const;
  std::int64_t generation() const;

  // Waits until the queued work is done (for callers that read the files next).
  void drain() const;

 private:
  platform::Value get(const char* key) const;
  void set(const char* key, platform::Value value);
  platform::Dictionary snapshot() const;
  void update(const std::function<void()>& block);
  void writeJournal();
  void loadJournalIfNecessary();
  bool loadDefaults(const platform::Dictionary& values);
  void importLegacyJournal();
  void updateBlockTimeAndPendingWipe();
  // The count at which a failure makes a wipe due, as far as it matters for `count`.
  std::optional<std::int64_t> maxFailureCount(std::int64_t count) const;
  // Wipe, or block seconds (0: none; -1: permanent) for a count.
  std::pair<bool, std::int64_t> decide(std::int64_t count) const;
  void applyBlockSeconds(std::int64_t seconds);
  void beginCharge();
  void cancelCharge();
  void loadLockState();
  // On the queue: asks the delegate for the wipe when one is pending.
  void evaluatePendingWipe();
  void tellStateMayHaveChanged();

  const std::filesystem::path journalPath_;
  const std::filesystem::path legacyJournalPath_;
  const std::shared_ptr<platform::dispatch::Queue> queue_;
  bool chargeOutstanding_ = false;
  std::optional<platform::Dictionary> originalDefaultsForRollback_;
  bool pendingWipe_ = false;
  bool permanentlyBlocked_ = false;
  const std::shared_ptr<platform::dispatch::Queue> delegateQueue_;
  std::mutex delegateMutex_;
  std::weak_ptr<PUUserAuthenticationModelDelegate> delegate_;
};

}  // namespace morrind
