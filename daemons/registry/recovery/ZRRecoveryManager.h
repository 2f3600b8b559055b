// The recovery manager of one pairing: the persisted undo list of the pairing, and the
// recovery run that carries it out.
//
// Contract:
// - Its state lives on its own serial queue "com.orvek.veskregistry.recoverymanager". The
//   calls of ZRActiveRecoveryManager and the others below run there synchronously and
//   must not be made from it; recover() and setRecoveryRequested() are queued.
// - The pending steps keep the order they were added in and never hold two equal steps.
//   Once recovery is requested, adding and removing change nothing; only the end of a
//   step removes it. Every change is saved at once.
// - The file is a keyed archive whose root is of class "ZRRecoveryManager" with
//   "recoverySteps" (the steps, each an object of its step class with that class's keys),
//   "isRecovering" and "deviceID". Only the sixteen step classes are accepted. Files of
//   the earlier layout (a dictionary with "steps", "requested" and "deviceID") still
//   load. A file that does not load is set aside (its name gets a ".damaged" suffix) and
//   logged as an error, and the manager starts empty bound to the path; the damage stays
//   visible through damagedFileSetAside(). With no step pending a save removes the file
//   at the path saved to (never another). Files are written atomically with the platform's
//   until-first-unlock data protection.
// - A run (recover()) starts once per manager. Every pending step becomes an operation;
//   an operation starts only after every operation of the kinds it depends on has ended,
//   at most five run at once, newest step first among those ready. A step that is done
//   leaves the pending set and the file at once. A step that failed, timed out, or did
//   not get past start() within 20 seconds stays pending, and so do the steps that
//   depend on it (they do not start in this run). A step's report that comes after its
//   time-out is still taken: a late success removes the step. The delegate hears the
//   active change, then did-begin (before any step starts), then did-end; and, when the
//   services bring no alert of their own, that the wrist device did not reset.
// - After a restart the file holds exactly the steps not yet done and the requested mark,
//   so a new manager's run does what is left.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemons/registry/seams/ZRDaemonSeams.h"
#include "daemons/registry/recovery/ZRRecoveryServices.h"
#include "daemons/registry/recovery/ZRRecoveryStepTask.h"
#include "platform/base/Value.h"
#include "platform/dispatch/Queue.h"

namespace quellind {

class ZRRecoveryManager final : public ZRActiveRecoveryManager,
                                public std::enable_shared_from_this<ZRRecoveryManager> {
 public:
  static constexpr std::size_t kMaxConcurrentSteps = 5;
  static constexpr double kStartGuardSeconds = 20;

  // The manager archived at the path, or a new empty one bound to it. Never empty.
  static std::shared_ptr<ZRRecoveryManager> getManagerWithStatePath(const std::filesystem::path& path,
                                                                    ZRRecoveryServices services);

  // ---- ZRActiveRecoveryManager ----
  std::optional<platform::Uuid> deviceID() const override;
  void setDeviceID(const std::optional<platform::Uuid>& deviceID) override;
  // One line "%ld %@" per pending step, the oldest numbered with the count, the newest 1.
  std::string description() const override;
  std::filesystem::path recoveryStepsPath() const override;
  // With steps pending the file is moved; the path changes only when the move worked.
  void setRecoveryStepsPath(const std::filesystem::path& path) override;
  bool writeRecoveryDatabase() override;
  bool containsSteps() const override;
  // The most recently added pending step of the class: the very object that will run.
  std::shared_ptr<ZRRecoveryStep> stepOfClass(std::string_view className) override;
  void addRecoveryStep(const std::shared_ptr<ZRRecoveryStep>& step) override;
  void removeRecoveryStep(const std::shared_ptr<ZRRecoveryStep>& step) override;
  void removeRecoveryStepClass(std::string_view className) override;
  void migrateRecoveryManagerQSWithBTUUID(const platform::Uuid& bluetoothUUID) override;
  bool isRecoveryRequested() const override;
  void setRecoveryRequested(bool requested) override;
  bool isRecoveryActive() const override;
  void recover() override;
  void setDelegate(std::weak_ptr<ZRRecoveryManagerDelegate> delegate,
                   std::shared_ptr<platform::dispatch::Queue> delegateQueue) override;

  // ---- The rest of the manager ----
  bool writeRecoveryDatabaseToPath(const std::filesystem::path& path);
  // Removes every pending step equal to it, recovery requested or not.
  void markStepAsComplete(const std::shared_ptr<ZRRecoveryStep>& step);
  bool shouldMigrateRecoveryManagerQS() const;
  // Gives the steps that carry a Bluetooth identity the parameters' "bluetoothUUID";
  // deprecated steps become their successors. Saves once when anything changed.
  void migrateWithParameters(const platform::Dictionary& parameters);
  // The pending steps, oldest first (the manager's own objects).
  std::vector<std::shared_ptr<ZRRecoveryStep>> pendingSteps() const;
  // Where a file that did not load was moved, when the manager was made from one.
  std::optional<std::filesystem::path> damagedFileSetAside() const;
  // True once a run ended with steps still pending (they failed or were held back).
  bool lastRunLeftSteps() const;

  struct Private {};
  ZRRecoveryManager(Private, std::filesystem::path path, ZRRecoveryServices services);
  ~ZRRecoveryManager() override;

 private:
  struct Run;
  class Reporter;
  friend class Reporter;

  // Without an alert of its own, the alert goes to the delegate.
  void routeAlertToDelegate();
  bool save();
  bool writeTo(const std::filesystem::path& path);
  bool loadFrom(const platform::Data& data);
  void removeEqualSteps(const ZRRecoveryStep& step);
  void startRun();
  void schedule();
  void startOperation(std::size_t index);
  void startReturned(std::size_t index, std::uint64_t token, ZRStepStart result);
  void stepReported(std::size_t index, std::uint64_t token, std::optional<platform::Error> error);
  void endOperation(std::size_t index, std::optional<platform::Error> error);
  void finishRun();
  void toDelegate(std::function<void(ZRRecoveryManagerDelegate&, ZRActiveRecoveryManager&)> call);

  const std::shared_ptr<platform::dispatch::Queue> queue_;
  ZRRecoveryServices services_;
  std::filesystem::path path_;
  std::optional<platform::Uuid> deviceID_;
  std::vector<std::shared_ptr<ZRRecoveryStep>> steps_;
  bool requested_ = false;
  bool active_ = false;
  bool lastRunLeftSteps_ = false;
  std::optional<platform::Data> lastWriteHash_;
  std::optional<std::filesystem::path> lastWritePath_;
  std::optional<std::filesystem::path> damagedFileSetAside_;
  std::weak_ptr<ZRRecoveryManagerDelegate> delegate_;
  std::shared_ptr<platform::dispatch::Queue> delegateQueue_;
  std::unique_ptr<Run> run_;
};

}  // namespace quellind
