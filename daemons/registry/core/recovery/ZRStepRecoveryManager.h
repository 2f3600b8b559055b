// The recovery manager of one pairing: the ordered, persisted list of steps that undo it,
// the persistent mark that its unpair is wanted, and the hand-over of the steps to
// whatever runs them.
//
// Contract:
// - Used only on the registry daemon queue. Where a manager with a queue of its own would
//   wait for that queue, this one does the work at once on the caller's queue, so every
//   call (the recovery-requested setter included) has taken effect when it returns.
// - Adding a step: none, or a recovery already requested, changes nothing; a step equal to
//   a pending one (same class, same arguments) is not added twice; otherwise it goes to
//   the end and the file is rewritten. Removing a step: unless a recovery is requested,
//   every pending step equal to it goes, and the file is rewritten. Removing a class
//   removes its steps whether or not a recovery is requested. Options switched on a
//   pending step (the remote unpair's flags) are kept in the file but are not part of a
//   step's identity.
// - The file is a keyed archive whose root is a dictionary: "deviceID" (UUID, when set),
//   "requested" (boolean) and "steps" (each {"className", "arguments", "options"}). It
//   is written atomically, without data protection, into its directory (made when
//   missing). A file without "steps" (as the daemon's earlier stand-in manager wrote it)
//   loads with no steps. A file that cannot be read as such (a wrong type, an unknown
//   step class) is set aside as damaged and logged, and the manager starts empty, bound
//   to the path.
// - Setting another path while steps are pending writes the archive at the new path and
//   removes the old file; the new path is adopted only when the write succeeds (a failure
//   is logged and the old path stays). Without steps the new path is adopted at once.
// - recover() hands the pending steps to the runner given at creation. Without a runner
//   it logs that the steps cannot run yet and leaves them pending: nothing is unpaired.
//   isRecoveryActive() is true from the hand-over until the runner's completion, which
//   drops the steps that finished and rewrites the file. The observer hears of the begin
//   (before the runner is called) and the end (after the completion), and of each change
//   of activity, on the delegate queue (asynchronously), or at once when no queue is set.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemons/registry/core/recovery/ZRRecoveryInterfaces.h"
#include "daemons/registry/seams/ZRDaemonSeams.h"
#include "daemons/registry/core/slots/ZRSlotInterfaces.h"
#include "platform/base/Value.h"
#include "platform/dispatch/Queue.h"

namespace quellind {

class ZRStepRecoveryManager final : public ZRActiveRecoveryManager,
                                    public std::enable_shared_from_this<ZRStepRecoveryManager> {
 public:
  static constexpr const char* kDeviceIDKey = "deviceID";
  static constexpr const char* kRequestedKey = "requested";
  static constexpr const char* kStepsKey = "steps";
  static constexpr const char* kStepClassNameKey = "className";
  static constexpr const char* kStepArgumentsKey = "arguments";
  static constexpr const char* kStepOptionsKey = "options";

  // The manager archived at the path, with its path set to it; when the file is missing
  // or damaged, a new empty manager bound to the path. Never empty.
  static std::shared_ptr<ZRStepRecoveryManager> getManagerWithStatePath(
      const std::filesystem::path& path, std::shared_ptr<ZRRecoveryStepRunner> runner = nullptr);

  void setDelegate(std::weak_ptr<ZRRecoveryManagerObserver> observer) { observer_ = std::move(observer); }
  void setDelegateQueue(std::shared_ptr<platform::dispatch::Queue> queue) { observerQueue_ = std::move(queue); }
  // Its runs go to its own observer above; the daemon's recovery-run delegate is not told.
  void setDelegate(std::weak_ptr<ZRRecoveryManagerDelegate>, std::shared_ptr<platform::dispatch::Queue>) override {}

  // Both interfaces.
  std::optional<platform::Uuid> deviceID() const override { return deviceID_; }
  bool containsSteps() const override { return !steps_.empty(); }
  bool isRecoveryRequested() const override { return requested_; }
  void setRecoveryRequested(bool requested) override { requested_ = requested; }
  bool isRecoveryActive() const override { return active_; }
  void recover() override;
  bool writeRecoveryDatabase() override;
  void removeRecoveryStepClass(std::string_view className) override;

  // ZRSlotRecoveryManager
  std::filesystem::path recoveryStepsPath() const override { return path_; }
  void setRecoveryStepsPath(const std::filesystem::path& path) override;

  // ZRActiveRecoveryManager
  void setDeviceID(const std::optional<platform::Uuid>& deviceID) override { deviceID_ = deviceID; }
  std::string description() const override;
  std::shared_ptr<ZRRecoveryStep> stepOfClass(std::string_view className) override;
  void addRecoveryStep(const std::shared_ptr<ZRRecoveryStep>& step) override;
  void removeRecoveryStep(const std::shared_ptr<ZRRecoveryStep>& step) override;
  void migrateRecoveryManagerQSWithBTUUID(const platform::Uuid& bluetoothUUID) override;

  // True when at least one pending step can take a new Bluetooth UUID.
  bool shouldMigrateRecoveryManagerQS() const;
  // Replaces the Bluetooth UUID of every step that can migrate with the parameters'
  // "bluetoothUUID", and rewrites the file when anything changed.
  void migrateRecoveryManagerQSWithParameters(const platform::Dictionary& parameters);

  // The pending steps, in order (the manager's own objects).
  const std::vector<std::shared_ptr<ZRRecoveryStep>>& steps() const { return steps_; }

  struct Private {};
  ZRStepRecoveryManager(Private, std::filesystem::path path, std::shared_ptr<ZRRecoveryStepRunner> runner);

 private:
  platform::Value archiveRoot() const;
  bool loadFromRoot(const platform::Value& root);
  bool writeTo(const std::filesystem::path& path) const;
  void finishRecovery(const std::vector<std::shared_ptr<ZRRecoveryStep>>& finished);
  void tellObserver(std::function<void(ZRRecoveryManagerObserver&, const std::shared_ptr<ZRStepRecoveryManager>&)> call);

  std::filesystem::path path_;
  std::shared_ptr<ZRRecoveryStepRunner> runner_;
  std::optional<platform::Uuid> deviceID_;
  bool requested_ = false;
  bool active_ = false;
  std::vector<std::shared_ptr<ZRRecoveryStep>> steps_;
  std::weak_ptr<ZRRecoveryManagerObserver> observer_;
  std::shared_ptr<platform::dispatch::Queue> observerQueue_;
};

}  // namespace quellind
