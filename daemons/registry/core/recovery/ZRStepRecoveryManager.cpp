#include "daemons/registry/core/recovery/ZRStepRecoveryManager.h"

#include <algorithm>

#include "daemons/registry/core/recovery/ZRRecoverySteps.h"
#include "daemons/registry/foundation/process/ZRLog.h"
#include "daemons/registry/foundation/state/ZRDataFileHelpers.h"
#include "platform/base/Archive.h"
#include "platform/base/Files.h"

namespace quellind {

using platform::Array;
using platform::Dictionary;
using platform::Uuid;
using platform::Value;
namespace files = platform::files;

namespace {

std::string idText(const std::optional<Uuid>& id) { return id ? id->string() : std::string("(none)"); }

}  // namespace

ZRStepRecoveryManager::ZRStepRecoveryManager(Private, std::filesystem::path path,
                                             std::shared_ptr<ZRRecoveryStepRunner> runner)
    : path_(std::move(path)), runner_(std::move(runner)) {}

std::shared_ptr<ZRStepRecoveryManager> ZRStepRecoveryManager::getManagerWithStatePath(
    const std::filesystem::path& path, std::shared_ptr<ZRRecoveryStepRunner> runner) {
  auto manager = std::make_shared<ZRStepRecoveryManager>(Private{}, path, std::move(runner));
  auto data = files::readFile(path);
  if (!data.ok()) {
    if (data.error().code() != files::kErrorNotFound || data.error().domain() != files::kErrorDomain) {
      // Kept aside, or every write of this manager would fail on it (a directory in its
      // place) and the slot could never be loaded again.
      auto aside = ZRDataFileHelpers::setAsideDamagedFile(path);
      ZRDaemonLog().error("Cannot read recovery manager file %{public}@ (%@); set aside as %{public}@, starting empty",
                          path.string(), data.error(), aside ? aside->string() : std::string("(not moved)"));
    }
    return manager;
  }
  auto root = platform::archive::KeyedUnarchiver::unarchiveRootValue(*data);
  bool loaded = root.ok() && manager->loadFromRoot(*root);
  if (loaded) return manager;

  auto fresh = std::make_shared<ZRStepRecoveryManager>(Private{}, path, manager->runner_);
  // Set aside, so the next write of the empty manager does not overwrite the only copy.
  auto aside = ZRDataFileHelpers::setAsideDamagedFile(path);
  ZRDaemonLog().error("Recovery manager file %{public}@ is damaged (%@); set aside as %{public}@, starting empty",
                      path.string(), root.ok() ? std::string("unexpected content") : root.error().description(),
                      aside ? aside->string() : std::string("(not moved)"));
  return fresh;
}

bool ZRStepRecoveryManager::loadFromRoot(const Value& root) {
  const Dictionary* dictionary = root.asDictionary();
  if (!dictionary) return false;

  const Value& id = (*dictionary)[kDeviceIDKey];
  if (!id.isNull() && !id.isUuid()) return false;
  const Value& requested = (*dictionary)[kRequestedKey];
  if (!requested.isNull() && !requested.isBool()) return false;

  std::vector<std::shared_ptr<ZRRecoveryStep>> steps;
  const Value& stepsValue = (*dictionary)[kStepsKey];
  if (!stepsValue.isNull()) {
    const Array* array = stepsValue.asArray();
    if (!array) return false;
    for (const Value& entry : *array) {
      const std::string* className = entry[kStepClassNameKey].asString();
      const Dictionary* arguments = entry[kStepArgumentsKey].asDictionary();
      const Value& optionsValue = entry[kStepOptionsKey];
      const Dictionary* options = optionsValue.asDictionary();
      if (!entry.isDictionary() || !className || !ZRRecoverySteps::isKnownStepClass(*className) || !arguments ||
          (!optionsValue.isNull() && !options)) {
        return false;
      }
      auto step = std::make_shared<ZRRecoveryStep>(*className, *arguments);
      if (options) {
        for (const auto& [key, value] : *options) step->setOption(key, value);
      }
      steps.push_back(std::move(step));
    }
  }

  deviceID_ = id.asUuid();
  requested_ = requested.boolValue();
  steps_ = std::move(steps);
  return true;
}

Value ZRStepRecoveryManager::archiveRoot() const {
  Dictionary root;
  if (deviceID_) root.set(kDeviceIDKey, *deviceID_);
  root.set(kRequestedKey, requested_);
  Array steps;
  steps.reserve(steps_.size());
  for (const auto& step : steps_) {
    steps.emplace_back(Dictionary{{kStepClassNameKey, Value(step->className())},
                                  {kStepArgumentsKey, Value(step->arguments())},
                                  {kStepOptionsKey, Value(step->options())}});
  }
  root.set(kStepsKey, std::move(steps));
  return Value(std::move(root));
}

bool ZRStepRecoveryManager::writeTo(const std::filesystem::path& path) const {
  auto data = platform::archive::KeyedArchiver::archivedDataWithRootValue(archiveRoot());
  if (!data.ok()) {
    ZRDaemonLog().error("Cannot archive the recovery manager of %{public}@: %@", idText(deviceID_), data.error());
    return false;
  }
  auto directory = files::createDirectory(path.parent_path(), files::Intermediates::Create);
  if (!directory.ok()) {
    ZRDaemonLog().error("Cannot make the directory of %{public}@: %@", path.string(), directory.error());
    return false;
  }
  auto written = files::writeAtomically(path, *data, files::DataProtection::None);
  if (!written.ok()) {
    ZRDaemonLog().error("Cannot write %{public}@: %@", path.string(), written.error());
    return false;
  }
  return true;
}

bool ZRStepRecoveryManager::writeRecoveryDatabase() { return writeTo(path_); }

void ZRStepRecoveryManager::setRecoveryStepsPath(const std::filesystem::path& path) {
  if (path == path_) return;
  if (steps_.empty()) {
    path_ = path;
    return;
  }
  if (!writeTo(path)) {
    ZRDaemonLog().error("Cannot move the recovery steps of %{public}@ to %{public}@; keeping %{public}@",
                        idText(deviceID_), path.string(), path_.string());
    return;
  }
  auto removed = files::removeItem(path_);
  if (!removed.ok() && removed.error().code() != files::kErrorNotFound) {
    ZRDaemonLog().error("Cannot remove the old recovery file %{public}@: %@", path_.string(), removed.error());
  }
  path_ = path;
}

std::string ZRStepRecoveryManager::description() const {
  std::string text = "ZRRecoveryManager deviceID: " + idText(deviceID_) + ", path: " + path_.string() +
                     ", recovery requested: " + (requested_ ? "YES" : "NO") + ", active: " + (active_ ? "YES" : "NO");
  if (steps_.empty()) return text + ", steps: (none)";
  text += ", steps (" + std::to_string(steps_.size()) + "):";
  std::size_t index = 0;
  for (const auto& step : steps_) text += " " + std::to_string(++index) + ". " + ZRRecoverySteps::describe(*step) + ";";
  return text;
}

std::shared_ptr<ZRRecoveryStep> ZRStepRecoveryManager::stepOfClass(std::string_view className) {
  for (const auto& step : steps_) {
    if (step->className() == className) return step;
  }
  return nullptr;
}

void ZRStepRecoveryManager::addRecoveryStep(const std::shared_ptr<ZRRecoveryStep>& step) {
  if (!step) return;
  if (requested_) {
    ZRDaemonLog().log("Recovery already requested: not adding %@", ZRRecoverySteps::describe(*step));
    return;
  }
  bool pending = std::any_of(steps_.begin(), steps_.end(), [&](const auto& other) { return *other == *step; });
  if (pending) return;
  steps_.push_back(step);
  writeRecoveryDatabase();
}

void ZRStepRecoveryManager::removeRecoveryStep(const std::shared_ptr<ZRRecoveryStep>& step) {
  if (!step) return;
  if (requested_) {
    ZRDaemonLog().log("Recovery already requested: not removing %@", ZRRecoverySteps::describe(*step));
    return;
  }
  auto removed = std::remove_if(steps_.begin(), steps_.end(), [&](const auto& other) { return *other == *step; });
  if (removed == steps_.end()) return;
  steps_.erase(removed, steps_.end());
  writeRecoveryDatabase();
}

void ZRStepRecoveryManager::removeRecoveryStepClass(std::string_view className) {
  auto removed =
      std::remove_if(steps_.begin(), steps_.end(), [&](const auto& step) { return step->className() == className; });
  if (removed == steps_.end()) return;
  steps_.erase(removed, steps_.end());
  writeRecoveryDatabase();
}

bool ZRStepRecoveryManager::shouldMigrateRecoveryManagerQS() const {
  return std::any_of(steps_.begin(), steps_.end(),
                     [](const auto& step) { return ZRRecoverySteps::canMigrateQS(step->className()); });
}

void ZRStepRecoveryManager::migrateRecoveryManagerQSWithParameters(const Dictionary& parameters) {
  bool changed = false;
  for (auto& step : steps_) {
    if (auto migrated = ZRRecoverySteps::migratedStep(*step, parameters)) {
      step = std::move(migrated);
      changed = true;
    }
  }
  if (changed) writeRecoveryDatabase();
}

void ZRStepRecoveryManager::migrateRecoveryManagerQSWithBTUUID(const Uuid& bluetoothUUID) {
  migrateRecoveryManagerQSWithParameters(Dictionary{{ZRRecoverySteps::kMigrationBluetoothUUIDKey, Value(bluetoothUUID)}});
}

void ZRStepRecoveryManager::tellObserver(
    std::function<void(ZRRecoveryManagerObserver&, const std::shared_ptr<ZRStepRecoveryManager>&)> call) {
  auto run = [weakObserver = observer_, self = shared_from_this(), call = std::move(call)] {
    if (auto observer = weakObserver.lock()) call(*observer, self);
  };
  if (observerQueue_) {
    observerQueue_->async(std::move(run));
  } else {
    run();
  }
}

void ZRStepRecoveryManager::recover() {
  if (active_) {
    ZRDaemonLog().log("Recovery of %{public}@ already running", idText(deviceID_));
    return;
  }
  if (!runner_) {
    ZRDaemonLog().error("Recovery steps cannot run yet; %zu step(s) of %{public}@ stay pending", steps_.size(),
                        idText(deviceID_));
    return;
  }
  active_ = true;
  tellObserver([](ZRRecoveryManagerObserver& o, const auto& m) { o.recoveryManagerDidBeginRecovery(m); });
  tellObserver([](ZRRecoveryManagerObserver& o, const auto& m) { o.recoveryManagerActiveStateDidChange(m, true); });
  std::weak_ptr<ZRStepRecoveryManager> weakSelf = weak_from_this();
  // A copy: a runner that finishes at once changes steps_ while it still holds the list.
  auto pending = steps_;
  runner_->runRecoverySteps(deviceID_, pending, [weakSelf](std::vector<std::shared_ptr<ZRRecoveryStep>> finished) {
    if (auto self = weakSelf.lock()) self->finishRecovery(finished);
  });
}

void ZRStepRecoveryManager::finishRecovery(const std::vector<std::shared_ptr<ZRRecoveryStep>>& finished) {
  if (!active_) return;
  auto done = [&](const std::shared_ptr<ZRRecoveryStep>& step) {
    return std::find(finished.begin(), finished.end(), step) != finished.end();
  };
  steps_.erase(std::remove_if(steps_.begin(), steps_.end(), done), steps_.end());
  writeRecoveryDatabase();
  active_ = false;
  tellObserver([](ZRRecoveryManagerObserver& o, const auto& m) { o.recoveryManagerActiveStateDidChange(m, false); });
  tellObserver([](ZRRecoveryManagerObserver& o, const auto& m) { o.recoveryManagerDidEndRecovery(m); });
}

}  // namespace quellind
