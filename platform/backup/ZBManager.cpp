#include "platform/backup/ZBManager.h"

#include <algorithm>
#include <filesystem>
#include <mutex>

#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"
#include "platform/base/UserDefaults.h"
#include "platform/log/Log.h"

namespace platform::backup {

namespace {

log::Logger& backupLog() {
  return log::Logger::get("com.orvek.VeskBackup", "client");
}

std::mutex& restoresMutex() {
  static std::mutex mutex;
  return mutex;
}

std::optional<ZBBackup> readBackup(const std::filesystem::path& path) {
  auto bytes = files::readFile(path);
  if (!bytes.ok()) return std::nullopt;
  auto value = plist::decode(*bytes);
  if (!value.ok() || !value->isDictionary()) return std::nullopt;
  const Value& v = *value;
  ZBBackup backup;
  backup.identifier = v["identifier"].stringValue();
  backup.name = v["name"].stringValue();
  backup.systemVersion = v["systemVersion"].stringValue();
  if (v["productName"].isString()) backup.productName = v["productName"].stringValue();
  if (auto date = v["lastModificationDate"].asDate()) backup.lastModificationDate = *date;
  backup.deviceClass = v["deviceClass"].stringValue();
  backup.filePath = path.string();
  if (backup.identifier.empty() || backup.systemVersion.empty()) return std::nullopt;
  return backup;
}

}  // namespace

std::shared_ptr<ZBManager> ZBManager::initWithQueue(std::shared_ptr<dispatch::Queue> queue) {
  return std::make_shared<ZBManager>(Private{}, std::move(queue));
}

void ZBManager::answer(const char* behaviorKey, std::function<void(bool fail)> body) {
  auto& defaults = UserDefaults::shared();
  (void)defaults.synchronize(kZBSettingsDomain);
  const std::string behavior = defaults.getAppStringValue(behaviorKey, kZBSettingsDomain);
  const double lag = defaults.getAppDoubleValue("LagSeconds", kZBSettingsDomain);
  if (behavior == "silent") {
    backupLog().log("The backup service does not answer (%@)", behaviorKey);
    return;
  }
  const bool fail = behavior == "fail";
  auto self = shared_from_this();
  if (lag > 0) {
    queue_->after(lag, [self, body, fail] { body(fail); });
  } else {
    queue_->async([self, body, fail] { body(fail); });
  }
}

void ZBManager::listBackupsWithCompletionHandler(ListCompletion completion) {
  answer("ListBehavior", [completion](bool fail) {
    if (fail) {
      completion({}, Error::withDescription(kZBErrorDomain, kZBErrorServiceFailed, "The backup service failed."));
      return;
    }
    std::vector<ZBBackup> backups;
    std::error_code error;
    const auto folder = files::devicePath(kZBBackupsDirectory);
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
      if (entry.path().extension() != ".plist" || entry.path().filename() == "Restores.plist") continue;
      if (auto backup = readBackup(entry.path())) {
        backups.push_back(std::move(*backup));
      } else {
        backupLog().log(log::Level::Error, "Skipping damaged backup %@", entry.path().filename().string());
      }
    }
    completion(std::move(backups), std::nullopt);
  });
}

void ZBManager::recordRestore(const std::string& source, const std::string& target) {
  std::lock_guard lock(restoresMutex());
  const auto path = files::devicePath(kZBBackupsDirectory) / "Restores.plist";
  Array restores;
  if (auto bytes = files::readFile(path); bytes.ok()) {
    if (auto value = plist::decode(*bytes); value.ok() && value->asArray()) restores = *value->asArray();
  }
  restores.push_back(Value(Dictionary{{"source", Value(source)}, {"target", Value(target)}}));
  std::error_code error;
  std::filesystem::create_directories(path.parent_path(), error);
  if (auto bytes = plist::encode(Value(restores), plist::Format::Binary); bytes.ok()) {
    (void)files::writeAtomically(path, *bytes, files::DataProtection::None);
  }
}

void ZBManager::restoreFromBackup(const ZBBackup& backup, const std::string& targetPairingID,
                                  RestoreCompletion completion) {
  auto self = shared_from_this();
  answer("RestoreBehavior", [self, backup, targetPairingID, completion](bool fail) {
    if (fail || !readBackup(backup.filePath)) {
      if (completion) {
        completion(fail ? Error::withDescription(kZBErrorDomain, kZBErrorServiceFailed, "The backup service failed.")
                        : Error::withDescription(kZBErrorDomain, kZBErrorNoSuchBackup, "The backup is gone."));
      }
      return;
    }
    self->recordRestore("backup:" + backup.identifier, targetPairingID);
    if (completion) completion(std::nullopt);
  });
}

void ZBManager::restoreFromDevice(const std::string& sourcePairingID, const std::string& targetPairingID,
                                  RestoreCompletion completion) {
  auto self = shared_from_this();
  answer("RestoreBehavior", [self, sourcePairingID, targetPairingID, completion](bool fail) {
    if (fail) {
      if (completion) completion(Error::withDescription(kZBErrorDomain, kZBErrorServiceFailed, "The backup service failed."));
      return;
    }
    self->recordRestore("device:" + sourcePairingID, targetPairingID);
    if (completion) completion(std::nullopt);
  });
}

}  // namespace platform::backup
