// The tasks of the step kinds (ZRRecoveryStepTask.h says what a task promises).
//
// What counts as undone: a step reports an error, and so stays pending, when the trace it
// undoes may still be there (the root helper failed, the messaging service kept the
// device, the Bluetooth bond could not be removed, the wrist device did not confirm the
// unpair). The backup, the health-data sync and the payment-card hand-over are last
// favours rather than undo work: their errors are logged and they count as done.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "daemons/registry/seams/ZRRecoveryStep.h"
#include "daemons/registry/recovery/ZRRecoveryServices.h"
#include "daemons/registry/recovery/ZRRecoveryStepTask.h"
#include "platform/dispatch/Queue.h"

namespace quellind {

// Steps whose work is the wrist device's or the account's: nothing to do on the phone.
class ZRLoggedStepTask final : public ZRRecoveryStepTask {
 public:
  explicit ZRLoggedStepTask(std::optional<std::string> line) : line_(std::move(line)) {}
  ZRStepStart start(std::shared_ptr<ZRRecoveryStepReporter> reporter) override;

 private:
  std::optional<std::string> line_;
};

class ZRBackupStepTask final : public ZRRecoveryStepTask {
 public:
  ZRBackupStepTask(platform::Uuid pairingID, std::shared_ptr<ZRRecoveryBackup> backup)
      : pairingID_(pairingID), backup_(std::move(backup)) {}
  ZRStepStart start(std::shared_ptr<ZRRecoveryStepReporter> reporter) override;
  void invalidate() override;

 private:
  platform::Uuid pairingID_;
  std::mutex mutex_;
  std::shared_ptr<ZRRecoveryBackup> backup_;
};

class ZRHealthSyncStepTask final : public ZRRecoveryStepTask {
 public:
  explicit ZRHealthSyncStepTask(std::shared_ptr<ZRRecoveryHealthSync> health) : health_(std::move(health)) {}
  ZRStepStart start(std::shared_ptr<ZRRecoveryStepReporter> reporter) override;

 private:
  std::shared_ptr<ZRRecoveryHealthSync> health_;
};

class ZRPaymentCardsStepTask final : public ZRRecoveryStepTask {
 public:
  ZRPaymentCardsStepTask(std::shared_ptr<ZRRecoveryPaymentAgent> agent, std::optional<platform::Uuid> pairingID)
      : agent_(std::move(agent)), pairingID_(std::move(pairingID)) {}
  ZRStepStart start(std::shared_ptr<ZRRecoveryStepReporter> reporter) override;

 private:
  std::shared_ptr<ZRRecoveryPaymentAgent> agent_;
  std::optional<platform::Uuid> pairingID_;
};

class ZRDisableDaemonsStepTask final : public ZRRecoveryStepTask {
 public:
  explicit ZRDisableDaemonsStepTask(std::shared_ptr<ZRRecoveryRootHelper> root) : root_(std::move(root)) {}
  ZRStepStart start(std::shared_ptr<ZRRecoveryStepReporter> reporter) override;

 private:
  std::shared_ptr<ZRRecoveryRootHelper> root_;
};

class ZRDeletePairingStoreStepTask final : public ZRRecoveryStepTask {
 public:
  ZRDeletePairingStoreStepTask(platform::Uuid pairingID, std::shared_ptr<ZRRecoveryRootHelper> root)
      : pairingID_(pairingID), root_(std::move(root)) {}
  ZRStepStart start(std::shared_ptr<ZRRecoveryStepReporter> reporter) override;

 private:
  platform::Uuid pairingID_;
  std::shared_ptr<ZRRecoveryRootHelper> root_;
};

class ZRUnpairBluetoothStepTask final : public ZRRecoveryStepTask {
 public:
  ZRUnpairBluetoothStepTask(platform::Uuid bluetoothID, std::shared_ptr<ZRRecoveryBluetoothBonds> bonds)
      : bluetoothID_(bluetoothID), bonds_(std::move(bonds)) {}
  ZRStepStart start(std::shared_ptr<ZRRecoveryStepReporter> reporter) override;
  void invalidate() override;

 private:
  platform::Uuid bluetoothID_;
  std::shared_ptr<ZRRecoveryBluetoothBonds> bonds_;
};

// The messaging service is told that the unpair starts; only logged when it fails.
class ZRRVXUnpairStartStepTask final : public ZRRecoveryStepTask {
 public:
  ZRRVXUnpairStartStepTask(platform::Uuid bluetoothID, std::shared_ptr<ZRRecoveryLocalPairing> pairing)
      : bluetoothID_(bluetoothID), pairing_(std::move(pairing)) {}
  ZRStepStart start(std::shared_ptr<ZRRecoveryStepReporter> reporter) override;

 private:
  platform::Uuid bluetoothID_;
  std::shared_ptr<ZRRecoveryLocalPairing> pairing_;
};

// Delete (waited for at most kDeleteWaitSeconds), then stop, then unpair; with
// `deleteFirst` false (the finalize step) only stop and unpair. The unpair's outcome is
// the step's.
class ZRRVXUnpairStepTask final : public ZRRecoveryStepTask,
                                  public std::enable_shared_from_this<ZRRVXUnpairStepTask> {
 public:
  static constexpr double kDeleteWaitSeconds = 120;
  ZRRVXUnpairStepTask(platform::Uuid bluetoothID, std::shared_ptr<ZRRecoveryLocalPairing> pairing, bool deleteFirst)
      : bluetoothID_(bluetoothID), pairing_(std::move(pairing)), deleteFirst_(deleteFirst) {}
  ZRStepStart start(std::shared_ptr<ZRRecoveryStepReporter> reporter) override;

 private:
  void stopAndUnpair(const std::shared_ptr<ZRRecoveryStepReporter>& reporter);

  platform::Uuid bluetoothID_;
  std::shared_ptr<ZRRecoveryLocalPairing> pairing_;
  bool deleteFirst_;
  std::shared_ptr<platform::dispatch::Queue> queue_;
};

// Tells the wrist device over the class-D service that it is being unpaired (or answers
// the device's own will-unpair request), and waits for its answer.
class ZRRemoteUnpairStepTask final : public ZRRecoveryStepTask,
                                     public std::enable_shared_from_this<ZRRemoteUnpairStepTask> {
 public:
  static constexpr double kTimeoutSeconds = 130;
  static constexpr double kResponseDeliveredGraceSeconds = 5;
  ZRRemoteUnpairStepTask(std::shared_ptr<ZRRecoveryStep> step, ZRRecoveryServices services)
      : step_(std::move(step)), services_(std::move(services)) {}
  ZRStepStart start(std::shared_ptr<ZRRecoveryStepReporter> reporter) override;
  void timeoutHandler() override;
  void invalidate() override;

  // The request the step sends for its options.
  static registry::protocol::ZRPBDeviceWillUnpairRequest requestRecord(const ZRRecoveryStep& step);

 private:
  void setUp();
  void send(const platform::Uuid& bluetoothID);
  void sent(const platform::Result<std::string>& identifier);
  void deliveryReport(const std::string& identifier, const std::optional<platform::Error>& error);
  void linkChanged(bool connected);
  void finish(const std::optional<platform::Error>& error);
  void failedToGetUnpairAcknowledgement();
  bool quiet() const;

  std::shared_ptr<ZRRecoveryStep> step_;
  ZRRecoveryServices services_;
  // All below on queue_.
  std::shared_ptr<platform::dispatch::Queue> queue_;
  std::shared_ptr<ZRRecoveryStepReporter> reporter_;
  std::shared_ptr<ZRWillUnpairLink> link_;
  std::optional<std::string> requestID_;
  std::optional<std::string> sentMessageID_;
  bool alreadySentMessage_ = false;
  bool finishedInit_ = false;
  bool delivered_ = false;
  bool finished_ = false;
};

}  // namespace quellind
