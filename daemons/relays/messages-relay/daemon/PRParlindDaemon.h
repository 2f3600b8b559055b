// parlind: copies the phone's device salt and its canned replies to the paired wrist
// device, and passes on the request to remove the dynamic dictionaries.
//
// Contract:
// - Every sync session of "com.orvek.pairedsync.replume" (initial, reunion, migration)
//   sends the salt (or, while the phone is locked, waits for the unlock with one
//   keep-alive transaction, however many sessions find it locked) and then the canned
//   replies. The session completes once the wrist device took the archive (at once when
//   there are no replies) and fails when the archive cannot be made or its send fails or
//   is not reported in time; the salt's wait for the unlock does not hold it open.
// - The archive lies in a folder of its own under the daemon's temporary folder, which is
//   removed once its send is over, whichever way. A start removes whatever an earlier
//   process left there (a killed one could not).
// - The two background activities run the same steps; the removal request goes out when
//   the system posts kPRRemoveDictionariesNotification, and for no other event.
// - Everything runs on the environment's queue.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "daemons/relays/messages-relay/Common/PRMessagesRecords.h"
#include "daemons/relays/messages-relay/daemon/PRRVXService.h"
#include "daemons/relays/messages-relay/daemon/PRVeskCryptographer.h"
#include "platform/launch/BackgroundActivity.h"
#include "platform/launch/EventStream.h"
#include "platform/launch/Transaction.h"
#include "platform/paired-sync/PSYSyncCoordinator.h"

namespace messagesrelay {

inline constexpr const char* kPRSyncServiceName = "com.orvek.pairedsync.replume";
inline constexpr const char* kPRSaltActivity = "com.orvek.parlind.DeviceSaltSync";
inline constexpr const char* kPRQuipsterActivity = "com.orvek.parlind.QuipsterSync";
inline constexpr const char* kPRRemoveDictionariesNotification =
    "com.orvek.Scrivel.RemoveAllDynamicDictionariesNotification";
inline constexpr const char* kPRRepliesPhonePath = "/var/mobile/Library/Quipster";
inline constexpr const char* kPRTemporaryPhonePath = "/var/mobile/tmp/com.orvek.parlind";
// Reached with the archive written and not yet sent.
inline constexpr const char* kPRArchiveKillPoint = "quipster:archived";

class PRParlindDaemon : public platform::pairedsync::PSYSyncCoordinatorDelegate,
                        public std::enable_shared_from_this<PRParlindDaemon> {
 public:
  using Completion = std::function<void(const std::optional<platform::Error>& error)>;

  struct Environment {
    std::filesystem::path repliesDirectory;
    std::filesystem::path temporaryRoot;
    // Where everything of the daemon runs.
    std::shared_ptr<platform::dispatch::Queue> queue;
    // The link to the wrist device; none sends nothing (a step that needs it fails).
    std::shared_ptr<PRCompanionRVXService> service;
    // The device salt and the digests made with it.
    std::shared_ptr<PRVeskCryptographer> cryptographer;

    // The folders under the device root, a queue of the daemon's own, the link on it and
    // a cryptographer reading the phone's salt (parlind's main makes it the shared one).
    static Environment production();
  };

  static std::shared_ptr<PRParlindDaemon> create(Environment environment);

  // Clears the temporary folder, registers with the coordinator, checks the activities in
  // and listens for the removal notification. On the queue.
  platform::Status start();

  // True when a salt was read (and so sent), whatever became of the send.
  bool syncDeviceSalt();
  // On the queue; the completion runs on it too.
  void syncQuipsterData(Completion completion);
  void requestDynamicDictionariesRemoval();
  void handleNotificationEvent(const std::string& name);

  void syncCoordinatorBeginSyncSession(
      const std::shared_ptr<platform::pairedsync::PSYSyncCoordinator>& coordinator,
      const std::shared_ptr<platform::pairedsync::PSYServiceSyncSession>& session) override;
  void systemDidLeaveDataProtectionLock();

  bool waitingForUnlockToSyncDeviceSalt() const { return waitingForUnlock_; }

  struct Private {};
  PRParlindDaemon(Private, Environment environment);
  ~PRParlindDaemon() override;

 private:
  void activityFired(platform::launch::BackgroundActivity& activity, bool salt);
  void watchLockState(bool active);

  const Environment config_;
  std::shared_ptr<PRCompanionRVXService> service_;
  std::shared_ptr<PRVeskCryptographer> cryptographer_;
  std::shared_ptr<platform::dispatch::Queue> queue_;
  std::shared_ptr<platform::pairedsync::PSYSyncCoordinator> coordinator_;
  std::shared_ptr<platform::launch::BackgroundActivity> saltActivity_;
  std::shared_ptr<platform::launch::BackgroundActivity> quipsterActivity_;
  std::unique_ptr<platform::launch::EventSubscription> events_;
  bool waitingForUnlock_ = false;
  std::shared_ptr<platform::launch::Transaction> unlockTransaction_;
  int lockToken_ = -1;
};

}  // namespace messagesrelay
