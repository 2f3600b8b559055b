#include "daemons/registry/core/recovery/ZRRecoveryStepControl.h"

#include <filesystem>
#include <utility>
#include <vector>

#include "daemons/registry/core/recovery/ZRRecoverySteps.h"
#include "daemons/registry/foundation/process/ZRLog.h"

namespace quellind {

using platform::Array;
using platform::Uuid;
using platform::Value;
namespace steps = ZRRecoverySteps;

namespace {

std::optional<Uuid> uuidAt(const Array& arguments, std::size_t index) {
  return index < arguments.size() ? arguments[index].asUuid() : std::nullopt;
}
std::optional<std::string> textAt(const Array& arguments, std::size_t index) {
  if (index >= arguments.size() || !arguments[index].asString()) return std::nullopt;
  return *arguments[index].asString();
}
bool flagAt(const Array& arguments, std::size_t index) {
  return index < arguments.size() && arguments[index].boolValue();
}

// "/a/b/" and "/a/./b" name "/a/b".
std::filesystem::path normalized(const std::string& path) {
  auto normal = std::filesystem::path(path).lexically_normal();
  if (!normal.has_filename() && normal.has_parent_path()) normal = normal.parent_path();
  return normal;
}

}  // namespace

std::shared_ptr<ZRRecoveryStepControl> ZRRecoveryStepControl::create(std::weak_ptr<ZRMigrationRecoveryDelegate> delegate) {
  return std::make_shared<ZRRecoveryStepControl>(Private{}, std::move(delegate));
}

ZRRecoveryStepControl::ZRRecoveryStepControl(Private, std::weak_ptr<ZRMigrationRecoveryDelegate> delegate)
    : delegate_(std::move(delegate)) {}

std::shared_ptr<ZRActiveRecoveryManager> ZRRecoveryStepControl::manager() const {
  auto delegate = delegate_.lock();
  return delegate ? delegate->activeRecoveryManager() : nullptr;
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
  auto delegate = delegate_.lock();
  if (!delegate) return nullptr;
  std::string own = delegate->deviceRegistryStatePath();
  if (!statePath || normalized(*statePath) != normalized(own)) {
    ZRDaemonLog().error("Obliterate step refused: %@ is not the registry state directory", statePath);
    return nullptr;
  }
  return steps::obliterate(own);
}

void ZRRecoveryStepControl::registerRequests(ZRRequestTable& table) {
  std::weak_ptr<ZRRecoveryStepControl> weakSelf = weak_from_this();
  auto empty = [](ZRRequestTable::Reply reply) {
    return [reply = std::move(reply)] {
      if (reply) reply(Array{});
    };
  };

  table.add("hlnRecoveryDescription", [weakSelf](const Array&, ZRRequestTable::Reply reply) {
    auto self = weakSelf.lock();
    if (!self) {
      if (reply) reply(Array{Value::null()});
      return;
    }
    self->hlnRecoveryDescription([reply](const std::optional<std::string>& text) {
      if (reply) reply(Array{text ? Value(*text) : Value::null()});
    });
  });
  table.add("hlnTriggerRecovery", [weakSelf, empty](const Array&, ZRRequestTable::Reply reply) {
    if (auto self = weakSelf.lock()) return self->hlnTriggerRecovery(empty(std::move(reply)));
    if (reply) reply(Array{});
  });
  table.add("hlnSetObliterationEnabledBlock", [weakSelf, empty](const Array& arguments, ZRRequestTable::Reply reply) {
    if (auto self = weakSelf.lock()) return self->hlnSetObliterationEnabled(flagAt(arguments, 0), empty(std::move(reply)));
    if (reply) reply(Array{});
  });
  table.add("hlnQSRecoveryMigrationBlock", [weakSelf, empty](const Array& arguments, ZRRequestTable::Reply reply) {
    if (auto self = weakSelf.lock()) return self->hlnQSRecoveryMigration(uuidAt(arguments, 0), empty(std::move(reply)));
    if (reply) reply(Array{});
  });

  // The step requests: the first argument is the remove flag, the rest the initialiser's.
  using MakeStep = std::function<std::shared_ptr<ZRRecoveryStep>(ZRRecoveryStepControl&, const Array&)>;
  auto plain = [](std::shared_ptr<ZRRecoveryStep> (*factory)()) -> MakeStep {
    return [factory](ZRRecoveryStepControl&, const Array&) { return factory(); };
  };
  auto withID = [](std::shared_ptr<ZRRecoveryStep> (*factory)(const std::optional<Uuid>&)) -> MakeStep {
    return [factory](ZRRecoveryStepControl&, const Array& arguments) { return factory(uuidAt(arguments, 1)); };
  };
  const std::vector<std::pair<const char*, MakeStep>> stepRequests = {
      {"hlnAddRemoveRecoveryStepDisableDaemonsBlock", plain(&steps::disableDaemons)},
      {"hlnAddRemoveRecoveryStepBackupWithPairingDeviceIDBlock", withID(&steps::backup)},
      {"hlnAddRemoveRecoveryStepDeleteAccountsBlock", plain(&steps::deleteAccounts)},
      {"hlnAddRemoveRecoveryStepRVXUnpairStartBlock", plain(&steps::rvxUnpairStart)},
      {"hlnAddRemoveRecoveryStepRVXUnpairStartQSWithPairedBTDeviceIDBlock", withID(&steps::rvxUnpairStartQS)},
      {"hlnAddRemoveRecoveryStepRemoteUnpairWithAdvertisedNameAndPairedDeviceIDBlock",
       [](ZRRecoveryStepControl&, const Array& arguments) {
         return steps::remoteUnpair(textAt(arguments, 1), uuidAt(arguments, 2));
       }},
      {"hlnAddRemoveRecoveryStepDeletePairingStoreWithPairingDeviceIDBlock", withID(&steps::deletePairingStore)},
      // The pairing device ID is passed on unchanged as the step's Bluetooth device ID.
      {"hlnAddRemoveRecoveryStepUnpairBluetoothWithPairingDeviceIDBlock", withID(&steps::unpairBluetooth)},
      {"hlnAddRemoveRecoveryStepRVXUnpairWithPairingDeviceIDBlock", withID(&steps::rvxUnpair)},
      {"hlnAddRemoveRecoveryStepMarnisResetBlock", plain(&steps::marnisReset)},
      {"hlnAddRemoveRecoveryStepNimbraDeletePaymentCardsBlock", plain(&steps::nimbraDeletePaymentCards)},
      {"hlnAddRemoveRecoveryStepResetNVRAMBlock", plain(&steps::resetNVRAM)},
      {"hlnAddRemoveRecoveryStepObliterateWithStatePathBlock",
       [](ZRRecoveryStepControl& self, const Array& arguments) {
         return self.obliterateStepForPath(textAt(arguments, 1));
       }},
      {"hlnAddRemoveRecoveryStepRVXFinalizeBlock", plain(&steps::rvxFinalize)},
      {"hlnAddRemoveRecoveryStepRVXFinalizeQSWithPairedBTDeviceIDBlock", withID(&steps::rvxFinalizeQS)},
  };
  for (const auto& [method, stepMaker] : stepRequests) {
    table.add(method, [weakSelf, empty, makeStep = stepMaker](const Array& arguments, ZRRequestTable::Reply reply) {
      auto self = weakSelf.lock();
      if (!self) {
        if (reply) reply(Array{});
        return;
      }
      self->addRemoveRecoveryStep(flagAt(arguments, 0), makeStep(*self, arguments), empty(std::move(reply)));
    });
  }
}

}  // namespace quellind
