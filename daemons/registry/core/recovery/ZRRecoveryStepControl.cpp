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

std::shared_ptr<ZRRecoveryStepControl> ZRRecoveryStepControl::create(std::weak_ptr<ZRDaemonContext> context) {
  return std::make_shared<ZRRecoveryStepControl>(Private{}, std::move(context));
}

ZRRecoveryStepControl::ZRRecoveryStepControl(Private, std::weak_ptr<ZRDaemonContext> context)
    : context_(std::move(context)) {}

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
  auto context = context_.lock();
  if (!context) return nullptr;
  std::string own = context->stateDirectory.string();
  if (!statePath || normalized(*statePath) != normalized(own)) {
    ZRDaemonLog().error("Obliterate step refused: %@ is not the registry state directory", statePath);
    return nullptr;
  }
  return steps::obliterate(own);
}

void ZRRecoveryStepControl::registerRequests(ZRServiceTable& table) {
  namespace m = platform::registry::method;
  using platform::registry::ZRServiceMethod;
  std::weak_ptr<ZRRecoveryStepControl> weakSelf = weak_from_this();
  auto done = [](const ZRRequest& request) { return [request] { request.reply(); }; };

  table.on<>(m::kRecoveryDescription, [weakSelf](const ZRRequest& request) {
    auto self = weakSelf.lock();
    if (!self) return request.unavailable();
    self->hlnRecoveryDescription([request](const std::optional<std::string>& text) {
      request.reply({text ? Value(*text) : Value::null()});
    });
  });
  table.on<>(m::kTriggerRecovery, [weakSelf, done](const ZRRequest& request) {
    auto self = weakSelf.lock();
    if (!self) return request.unavailable();
    self->hlnTriggerRecovery(done(request));
  });
  table.on<bool>(m::kSetObliterationEnabled, [weakSelf, done](const ZRRequest& request, bool enabled) {
    auto self = weakSelf.lock();
    if (!self) return request.unavailable();
    self->hlnSetObliterationEnabled(enabled, done(request));
  });
  table.on<std::optional<Uuid>>(m::kQSRecoveryMigration,
                                [weakSelf, done](const ZRRequest& request, std::optional<Uuid> bluetoothID) {
                                  auto self = weakSelf.lock();
                                  if (!self) return request.unavailable();
                                  self->hlnQSRecoveryMigration(bluetoothID, done(request));
                                });

  // The step requests: the first argument is the remove flag, the rest the initialiser's.
  auto addRemove = [weakSelf, done](const ZRRequest& request, bool remove,
                                    const std::function<std::shared_ptr<ZRRecoveryStep>(ZRRecoveryStepControl&)>& make) {
    auto self = weakSelf.lock();
    if (!self) return request.unavailable();
    self->addRemoveRecoveryStep(remove, make(*self), done(request));
  };
  using Plain = std::shared_ptr<ZRRecoveryStep> (*)();
  using WithID = std::shared_ptr<ZRRecoveryStep> (*)(const std::optional<Uuid>&);
  const std::pair<const char*, Plain> plainSteps[] = {
      {m::kStepDisableDaemons, &steps::disableDaemons},
      {m::kStepDeleteAccounts, &steps::deleteAccounts},
      {m::kStepRVXUnpairStart, &steps::rvxUnpairStart},
      {m::kStepMarnisReset, &steps::marnisReset},
      {m::kStepNimbraDeletePaymentCards, &steps::nimbraDeletePaymentCards},
      {m::kStepResetNVRAM, &steps::resetNVRAM},
      {m::kStepRVXFinalize, &steps::rvxFinalize},
  };
  for (const auto& [method, factory] : plainSteps) {
    table.on<bool>(method, [addRemove, factory = factory](const ZRRequest& request, bool remove) {
      addRemove(request, remove, [factory](ZRRecoveryStepControl&) { return factory(); });
    });
  }
  const std::pair<const char*, WithID> identifiedSteps[] = {
      {m::kStepBackup, &steps::backup},
      {m::kStepRVXUnpairStartQS, &steps::rvxUnpairStartQS},
      {m::kStepDeletePairingStore, &steps::deletePairingStore},
      // The pairing device ID is passed on unchanged as the step's Bluetooth device ID.
      {m::kStepUnpairBluetooth, &steps::unpairBluetooth},
      {m::kStepRVXUnpair, &steps::rvxUnpair},
      {m::kStepRVXFinalizeQS, &steps::rvxFinalizeQS},
  };
  for (const auto& [method, factory] : identifiedSteps) {
    table.on<bool, std::optional<Uuid>>(
        method, [addRemove, factory = factory](const ZRRequest& request, bool remove, std::optional<Uuid> id) {
          addRemove(request, remove, [factory, id](ZRRecoveryStepControl&) { return factory(id); });
        });
  }
  table.on<bool, std::optional<std::string>, std::optional<Uuid>>(
      m::kStepRemoteUnpair,
      [addRemove](const ZRRequest& request, bool remove, std::optional<std::string> name, std::optional<Uuid> id) {
        addRemove(request, remove, [name, id](ZRRecoveryStepControl&) { return steps::remoteUnpair(name, id); });
      });
  table.on<bool, std::optional<std::string>>(
      m::kStepObliterate, [addRemove](const ZRRequest& request, bool remove, std::optional<std::string> path) {
        addRemove(request, remove, [path](ZRRecoveryStepControl& self) { return self.obliterateStepForPath(path); });
      });
}

}  // namespace quellind
