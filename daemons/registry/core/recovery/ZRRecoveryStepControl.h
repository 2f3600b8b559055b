// The internal tools' control of the active pairing's recovery manager: its description,
// running it, switching obliteration of the wrist device on or off, adding and removing
// single steps, and migrating a quick-switch manager to a new Bluetooth UUID.
//
// Contract:
// - Made and used only on the registry daemon queue; every request acts on the daemon's
//   active recovery manager as it is when the request runs, and is answered once, also
//   when there is no manager or nothing changed.
// - A step request makes a fresh step from its arguments (ZRRecoverySteps) and adds or
//   removes it; the manager decides (equality, a requested recovery). A request whose
//   arguments give no step (a missing device ID) changes nothing.
// - The obliterate step is made only for the daemon's own registry state directory: a
//   request naming any other path (or none) changes nothing and is logged, so a tool
//   cannot point the step's erase at a path of its choice.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "daemons/registry/core/recovery/ZRRecoveryInterfaces.h"
#include "daemons/registry/seams/ZRDaemonContext.h"
#include "daemons/registry/seams/ZRServiceTable.h"

namespace quellind {

class ZRRecoveryStepControl : public std::enable_shared_from_this<ZRRecoveryStepControl> {
 public:
  // The context is held weakly: its active recovery manager is read at each request.
  // `stateDirectory` is the daemon's own, the only one an obliterate step may name.
  static std::shared_ptr<ZRRecoveryStepControl> create(std::weak_ptr<ZRDaemonContext> context,
                                                       std::filesystem::path stateDirectory);

  // None when there is no active recovery manager.
  void hlnRecoveryDescription(std::function<void(const std::optional<std::string>&)> reply);
  void hlnTriggerRecovery(std::function<void()> reply);
  void hlnSetObliterationEnabled(bool enabled, std::function<void()> reply);
  // Removes (true) or adds the step; none changes nothing.
  void addRemoveRecoveryStep(bool remove, const std::shared_ptr<ZRRecoveryStep>& step, std::function<void()> reply);
  void hlnQSRecoveryMigration(const std::optional<platform::Uuid>& bluetoothUUID, std::function<void()> reply);

  // The obliterate step for the given path: made with the daemon's own state path when
  // the given one names it, else none.
  std::shared_ptr<ZRRecoveryStep> obliterateStepForPath(const std::optional<std::string>& statePath);

  // Adds the requests above, the 15 step requests included, in the wire form.
  void registerRequests(ZRServiceTable& table);

  struct Private {};
  ZRRecoveryStepControl(Private, std::weak_ptr<ZRDaemonContext> context, std::filesystem::path stateDirectory);

 private:
  std::shared_ptr<ZRActiveRecoveryManager> manager() const;

  std::weak_ptr<ZRDaemonContext> context_;
  std::filesystem::path stateDirectory_;
};

}  // namespace quellind
