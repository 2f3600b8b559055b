// hostrand's one connection to the companion sync framework's face sync service and to
// the paired-sync coordinator: it turns coordinator sessions and the sync controller's
// requests into reset or delta requests (with a failure count and a back-off), runs the
// framework's sessions for the controller, and carries out-of-band messages.
//
// A reset asked for and never run (the framework lost it) would refuse every later reset
// and validation; it lapses after the reset time-out ("ZTKSyncResetTimeoutInSeconds" of
// the face preferences, 600 s by default).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/companion-sync/SYService.h"
#include "platform/dispatch/Queue.h"
#include "platform/paired-sync/PSYSyncCoordinator.h"
#include "platform/registry/Device.h"
#include "platform/watchface/ZTKSyncMessage.h"
#include "platform/messaging/peer/Endpoint.h"
#include "platform/watchface/ZTKFaceSyncProtocol.h"

namespace hostrand {

using platform::watchface::ZTKDSyncMessage;

inline constexpr const char* kZTKDSyncErrorDomain = "com.orvek.pairedsync.faces";
inline constexpr std::int64_t kZTKDSyncErrorNoActiveDevice = 302;
inline constexpr std::int64_t kZTKDSyncErrorValidationRefused = 303;
// What a session changed could not be written to disk (a full disk, say).
inline constexpr std::int64_t kZTKDSyncErrorNotWritten = 304;
// The paired device's capability of face sync.
inline constexpr const char* kZTKDFaceSyncCapability = "46526F47-0B4B-41FF-A959-AC358550958C";

class ZTKDSyncDelegate {
 public:
  virtual ~ZTKDSyncDelegate() = default;
  virtual void outgoingSyncSessionDidStart(bool reset) = 0;
  virtual std::shared_ptr<ZTKDSyncMessage> outgoingSyncSessionGetNextMessage() = 0;
  virtual void outgoingSyncSessionDidEnd(bool success, const std::optional<platform::Error>& error) = 0;
  virtual void incomingSyncSessionDidStart(bool reset) = 0;
  virtual bool incomingSyncSessionApplyMessage(const ZTKDSyncMessage& message) = 0;
  virtual bool incomingSyncSessionResetDataStore() = 0;
  virtual void incomingSyncSessionDidEnd(bool success, const std::optional<platform::Error>& error) = 0;
  virtual void incomingLibraryValidationMessage(const std::string& hash) = 0;
  // Whether everything the sync side recorded is on disk: a session whose writes failed
  // does not end in success.
  virtual bool writesKept() { return true; }
};

// The change the framework carries: one message, archived whole.
class ZTKDSyncChange final : public platform::companionsync::SYChange {
 public:
  explicit ZTKDSyncChange(std::shared_ptr<ZTKDSyncMessage> message) : message_(std::move(message)) {}
  std::string objectIdentifier() const override { return message_->objectIdentifier(); }
  std::string sequencer() const override { return ""; }
  platform::companionsync::SYChangeType changeType() const override {
    return static_cast<platform::companionsync::SYChangeType>(message_->changeType());
  }
  const std::shared_ptr<ZTKDSyncMessage>& message() const { return message_; }

 private:
  std::shared_ptr<ZTKDSyncMessage> message_;
};

class ZTKDSyncMessageSerializer final : public platform::companionsync::SYChangeSerializer {
 public:
  std::optional<platform::Data> dataFromChange(const platform::companionsync::SYChange& change) override;
  std::shared_ptr<platform::companionsync::SYChange> changeFromData(const platform::Data& data,
                                                                    platform::companionsync::SYChangeType type) override;
};

class ZTKDCompanionSyncWrapper : public platform::companionsync::SYServiceDelegate,
                                 public platform::companionsync::SYSessionDelegate,
                                 public platform::pairedsync::PSYSyncCoordinatorDelegate,
                                 public std::enable_shared_from_this<ZTKDCompanionSyncWrapper> {
 public:
  static std::shared_ptr<ZTKDCompanionSyncWrapper> create(bool asMaster);
  using OutOfBand = platform::messaging::peer::Endpoint<platform::watchface::ZTKFaceOutOfBandProtocol>;
  // The phone's end of the out-of-band messages, bound to the wrapper.
  static std::shared_ptr<OutOfBand> makeEndpoint(std::weak_ptr<ZTKDCompanionSyncWrapper> wrapper);
  void setDelegate(std::weak_ptr<ZTKDSyncDelegate> delegate);
  bool isMaster() const { return master_; }
  // The active paired device of the running framework session.
  std::shared_ptr<platform::registry::ZRMutableDevice> pairedDevice() const;

  void resume();
  void requestResetSync();
  void requestDeltaSync();
  void sendOutOfBandMessage(const std::string& message, std::int64_t type);
  bool resetSyncRequested();

  // Framework.
  bool serviceStartSession(const std::shared_ptr<platform::companionsync::SYService>& service,
                           const std::shared_ptr<platform::companionsync::SYSession>& session,
                           std::optional<platform::Error>* error) override;
  void serviceIncomingData(const std::shared_ptr<platform::companionsync::SYService>& service, const platform::Data& data,
                           std::function<void(bool, const std::optional<platform::Error>&)> completion) override;
  void serviceEncounteredError(const std::shared_ptr<platform::companionsync::SYService>& service,
                               const platform::Error& error, const platform::Dictionary& context) override;
  void serviceDidSwitchFromPairingID(const std::shared_ptr<platform::companionsync::SYService>& service,
                                     const std::string& from, const std::string& to) override;
  platform::companionsync::SYChangeEnqueueResult syncSessionEnqueueChanges(
      const std::shared_ptr<platform::companionsync::SYSession>& session, const EnqueueBlock& enqueue,
      std::optional<platform::Error>* error) override;
  void syncSessionApplyChanges(const std::shared_ptr<platform::companionsync::SYSession>& session,
                               const std::vector<std::shared_ptr<platform::companionsync::SYChange>>& changes,
                               ApplyCompletion completion) override;
  bool syncSessionResetDataStoreWithError(const std::shared_ptr<platform::companionsync::SYSession>& session,
                                          std::optional<platform::Error>* error) override;
  void syncSessionDidEndWithError(const std::shared_ptr<platform::companionsync::SYSession>& session,
                                  const std::optional<platform::Error>& error) override;

  // Coordinator.
  void syncCoordinatorBeginSyncSession(const std::shared_ptr<platform::pairedsync::PSYSyncCoordinator>& coordinator,
                                       const std::shared_ptr<platform::pairedsync::PSYServiceSyncSession>& session) override;
  void syncCoordinatorDidChangeSyncRestriction(
      const std::shared_ptr<platform::pairedsync::PSYSyncCoordinator>& coordinator) override;

  struct Private {};
  ZTKDCompanionSyncWrapper(Private, bool asMaster);

 private:
  void start();
  bool restricted() const;
  void queueRequest(int kind, std::function<void()> action);
  void resetStep();
  void deltaStep();
  void reportProgress(double progress, const std::shared_ptr<platform::companionsync::SYSession>& session);
  std::shared_ptr<ZTKDSyncDelegate> delegate() const;

  const bool master_;
  std::shared_ptr<platform::dispatch::Queue> serviceQueue_;
  std::shared_ptr<platform::dispatch::Queue> backoffQueue_;
  using OutOfBandMessage = platform::messaging::peer::Request<platform::watchface::ZTKFaceOutOfBandProtocol::Note>;
  void takeLibraryValidation(OutOfBandMessage message, const platform::watchface::ZTKOutOfBandMessage& record);
  void takePhotoMemoryViewed(OutOfBandMessage message, const platform::watchface::ZTKOutOfBandMessage& record);
  std::shared_ptr<OutOfBand> outOfBand_;
  // The answer of the out-of-band message at hand, while its handler runs.
  std::function<void(bool, const std::optional<platform::Error>&)> outOfBandAnswer_;
  std::shared_ptr<platform::companionsync::SYService> service_;
  std::shared_ptr<platform::pairedsync::PSYSyncCoordinator> coordinator_;
  std::shared_ptr<ZTKDSyncMessageSerializer> serializer_ = std::make_shared<ZTKDSyncMessageSerializer>();

  mutable std::mutex mutex_;  // the fields the coordinator's and the caller's threads share
  std::weak_ptr<ZTKDSyncDelegate> delegate_;
  std::shared_ptr<platform::registry::ZRMutableDevice> pairedDevice_;
  bool resumeWhenSyncRestrictionLifted_ = false;
  bool resetSyncRequestedDuringSyncRestriction_ = false;

  // On the service queue: a message the framework could not take yet, offered again.
  std::shared_ptr<ZTKDSyncMessage> pendingOutgoing_;

  // On the back-off queue.
  bool resetSyncRequested_ = false;
  std::uint64_t resetGeneration_ = 0;
  std::uint64_t syncFailureCount_ = 0;
  bool syncBackoffOngoing_ = false;
  bool deltaSyncRequiredAfterBackoff_ = false;
  bool resetSyncRequiredAfterBackoff_ = false;
};

}  // namespace hostrand
