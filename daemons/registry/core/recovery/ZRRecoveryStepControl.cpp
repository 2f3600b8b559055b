#include "daemons/registry/core/recovery/ZRRecoveryStepControl.h"

#include <filesystem>
#include <utility>
#include <vector>

#include "daemons/registry/core/recovery/ZRRecoverySteps.h"
#include "daemons/registry/foundation/process/ZRLog.h"

namespace quellind {

using platform::Uuid;
using platform::Value;
namespace steps = ZRRecoverySteps;

namespace {

// "/a/b/" and "/a/./b" name "/a/b".
std::filesystem::path normalized(const std::string& path) {
  auto normal = std::filesystem::path(path).lexically_normal();
  if (!normal.has_filename() && normal.has_parent_path()) normal = normal.parent_path();
  return normal;
}

}  // namespace

std::shared_ptr<ZRRecoveryStepControl> ZRRecoveryStepControl::create(std::weak_ptr<ZRDaemonContext> context,
                                                                     std::filesystem::path stateDirectory) {
  return std::make_shared<ZRRecoveryStepControl>(Private{}, std::move(context), std::move(stateDirectory));
}

ZRRecoveryStepControl::ZRRecoveryStepControl(Private, std::weak_ptr<ZRDaemonContext> context,
                                             std::filesystem::path stateDirectory)
    : context_(std::move(context)), stateDirectory_(std::move(stateDirectory)) {}

std::shared_ptr<ZRActiveRecoveryManager> ZRRecoveryStepControl::manager() const {
  auto context = context_.lock();
  return context ? context->activeRecoveryManager() : nullptr;
}

void ZRRecoveryStepControl::hlnRecoveryDescription(std::function<void(const std::optional<std::string>&)> reply) {
  auto active = manager();
  std::optional<std::string> text = active ? std::optional<std::string>(active->description()) : std::nullopt;
  if (reply) reply(text);
}

void ZRRecoveryStepControl::hlnTriggerRecovery(std::function<void()> reply) {
  ZRDaemonLog().log("Enhanced recovery triggered by a tool");
  if (auto active = manager()) {
    active->recover();
  } else {
    ZRDaemonLog().error("No active recovery manager to run");
  }
  if (reply) reply();
}

void ZRRecoveryStepControl::hlnSetObliterationEnabled(bool enabled, std::function<void()> reply) {
  if (auto active = manager()) {
    if (auto step = active->stepOfClass(steps::kRemoteUnpair)) {
      if (enabled) {
        steps::setObliterationEnabled(*step);
      } else {
        steps::clearObliterationEnabled(*step);
      }
    }
    active->writeRecoveryDatabase();
  }
  if (reply) reply();
}

void ZRRecoveryStepControl::addRemoveRecoveryStep(bool remove, const std::shared_ptr<ZRRecoveryStep>& step,
                                                  std::function<void()> reply) {
  auto active = manager();
  if (active && step) {
    if (remove) {
      active->removeRecoveryStep(step);
    } else {
      active->addRecoveryStep(step);
    }
  }
  if (reply) reply();
}

void ZRRecoveryStepControl::hlnQSRecoveryMigration(const std::optional<Uuid>& bluetoothUUID,
                                                   std::function<void()> reply) {
  ZRDaemonLog().log("Quick-switch recovery migration to %{public}@", bluetoothUUID);
  auto active = manager();
  if (active && bluetoothUUID) active->migrateRecoveryManagerQSWithBTUUID(*bluetoothUUID);
  if (reply) reply();
}

std::shared_ptr<ZRRecoveryStep> ZRRecoveryStepControl::obliterateStepForPath(const std::optional<std::string>& statePath) {
  if (context_.expired()) return nullptr;
  std::string own = stateDirectory_.string();
  if (!statePath || normalized(*statePath) != normalized(own)) {
    ZRDaemonLog().error("Obliterate step refused: %@ is not the registry state directory", statePath);
    return nullptr;
  }
  return steps::obliterate(own);
}

void ZRRecoveryStepControl::registerRequests(ZRServiceTable& table) {
  using P = platform::registry::ZRPublicService;
  std::weak_ptr<ZRRecoveryStepControl> weakSelf = weak_from_this();
  auto done = [](const auto& request) { return [request] { request.reply(); }; };

  table.on(P::kRecoveryDescription, [weakSelf](const ZRRequestFor<P::kRecoveryDescription>& request) {
    auto self = weakSelf.lock();
    if (!self) return request.unavailable();
    self->hlnRecoveryDescription([request](const std::optional<std::string>& text) { request.reply(text); });
  });
  table.on(P::kTriggerRecovery, [weakSelf, done](const ZRRequestFor<P::kTriggerRecovery>& request) {
    auto self = weakSelf.lock();
    if (!self) return request.unavailable();
    self->hlnTriggerRecovery(done(request));
  });
  table.on(P::kSetObliterationEnabled,
           [weakSelf, done](const ZRRequestFor<P::kSetObliterationEnabled>& request, bool enabled) {
             auto self = weakSelf.lock();
             if (!self) return request.unavailable();
             self->hlnSetObliterationEnabled(enabled, done(request));
           });
  table.on(P::kQSRecoveryMigration,
           [weakSelf, done](const ZRRequestFor<P::kQSRecoveryMigration>& request, std::optional<Uuid> bluetoothID) {
             auto self = weakSelf.lock();
             if (!self) return request.unavailable();
             self->hlnQSRecoveryMigration(bluetoothID, done(request));
           });

  // The step requests: the first argument is the remove flag, the rest the initialiser's.
  auto addRemove = [weakSelf, done](const auto& request, bool remove,
                                    const std::function<std::shared_ptr<ZRRecoveryStep>(ZRRecoveryStepControl&)>& make) {
    auto self = weakSelf.lock();
    if (!self) return request.unavailable();
    self->addRemoveRecoveryStep(remove, make(*self), done(request));
  };
  using Plain = std::shared_ptr<ZRRecoveryStep> (*)();
  using WithID = std::shared_ptr<ZRRecoveryStep> (*)(const std::optional<Uuid>&);
  using StepRequest = platform::ipc::ContextRequest<P::Step, ZRCaller>;
  using StepWithDeviceRequest = platform::ipc::ContextRequest<P::StepWithDevice, ZRCaller>;
  const std::pair<const P::Step*, Plain> plainSteps[] = {
      {&P::kStepDisableDaemons, &steps::disableDaemons},
      {&P::kStepDeleteAccounts, &steps::deleteAccounts},
      {&P::kStepRVXUnpairStart, &steps::rvxUnpairStart},
      {&P::kStepMarnisReset, &steps::marnisReset},
      {&P::kStepNimbraDeletePaymentCards, &steps::nimbraDeletePaymentCards},
      {&P::kStepResetNVRAM, &steps::resetNVRAM},
      {&P::kStepRVXFinalize, &steps::rvxFinalize},
  };
  for (const auto& [method, factory] : plainSteps) {
    table.on(*method, [addRemove, factory = factory](const StepRequest& request, bool remove) {
      addRemove(request, remove, [factory](ZRRecoveryStepControl&) { return factory(); });
    });
  }
  const std::pair<const P::StepWithDevice*, WithID> identifiedSteps[] = {
      {&P::kStepBackup, &steps::backup},
      {&P::kStepRVXUnpairStartQS, &steps::rvxUnpairStartQS},
      {&P::kStepDeletePairingStore, &steps::deletePairingStore},
      // The pairing device ID is passed on unchanged as the step's Bluetooth device ID.
      {&P::kStepUnpairBluetooth, &steps::unpairBluetooth},
      {&P::kStepRVXUnpair, &steps::rvxUnpair},
      {&P::kStepRVXFinalizeQS, &steps::rvxFinalizeQS},
  };
  for (const auto& [method, factory] : identifiedSteps) {
    table.on(*method,
             [addRemove, factory = factory](const StepWithDeviceRequest& request, bool remove, std::optional<Uuid> id) {
               addRemove(request, remove, [factory, id](ZRRecoveryStepControl&) { return factory(id); });
             });
  }
  table.on(P::kStepRemoteUnpair, [addRemove](const ZRRequestFor<P::kStepRemoteUnpair>& request, bool remove,
                                             std::optional<std::string> name, std::optional<Uuid> id) {
    addRemove(request, remove, [name, id](ZRRecoveryStepControl&) { return steps::remoteUnpair(name, id); });
  });
  table.on(P::kStepObliterate, [addRemove](const ZRRequestFor<P::kStepObliterate>& request, bool remove,
                                           std::optional<std::string> path) {
    addRemove(request, remove, [path](ZRRecoveryStepControl& self) { return self.obliterateStepForPath(path); });
  });
}

}  // namespace quellind
