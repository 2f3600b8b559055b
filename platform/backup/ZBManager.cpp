#include "platform/backup/ZBManager.h"

#include "platform/log/Log.h"

namespace platform::backup {

namespace {

log::Logger& backupLog() { return log::Logger::get("com.orvek.VeskBackup", "client"); }

std::optional<Uuid> parsedID(const std::string& text) { return Uuid::parse(text); }

template <class R>
std::optional<Error> errorOf(const R& result) {
  if (!result.ok()) return result.error();
  return std::nullopt;
}

}  // namespace

std::shared_ptr<ZBManager> ZBManager::initWithQueue(std::shared_ptr<dispatch::Queue> queue) {
  auto connection = ipc::Connection::create(kZBServiceName);
  ipc::Client<ZBServerInterface> client(connection, kZBClientWait);
  connection->resume();
  return std::make_shared<ZBManager>(Private{}, std::move(client), std::move(connection), std::move(queue));
}

std::shared_ptr<ZBManager> ZBManager::initWithClient(ipc::Client<ZBServerInterface> client,
                                                     std::shared_ptr<dispatch::Queue> queue) {
  return std::make_shared<ZBManager>(Private{}, std::move(client), nullptr, std::move(queue));
}

ZBManager::~ZBManager() {
  if (connection_) connection_->invalidate();
}

void ZBManager::deliver(std::function<void()> answer) { queue_->async(std::move(answer)); }

void ZBManager::listBackupsWithCompletionHandler(ListCompletion completion) {
  auto self = shared_from_this();
  client_.call(ZBServerInterface::kListBackups, [self, completion](Result<std::vector<Dictionary>> answer) {
    std::vector<ZBBackup> backups;
    if (answer.ok()) {
      for (const Dictionary& record : *answer) {
        if (auto backup = ZBBackup::fromDictionary(record)) {
          backups.push_back(std::move(*backup));
        } else {
          backupLog().log(log::Level::Error, "Skipping a damaged backup record");
        }
      }
    }
    std::optional<Error> error = errorOf(answer);
    self->deliver([completion, backups = std::move(backups), error]() mutable {
      if (completion) completion(std::move(backups), error);
    });
  });
}

void ZBManager::createBackupForPairingID(const Uuid& pairingID, CreateCompletion completion) {
  auto self = shared_from_this();
  client_.call(ZBServerInterface::kCreateBackup, std::optional<Uuid>(pairingID),
               [self, completion](Result<std::optional<Dictionary>> answer) {
                 std::optional<ZBBackup> backup;
                 std::optional<Error> error = errorOf(answer);
                 if (!error) {
                   if (*answer) backup = ZBBackup::fromDictionary(**answer);
                   if (!backup) error = ZBError(kZBErrorDamagedBackup, "The service answered no sound backup record");
                 }
                 self->deliver([completion, backup, error] {
                   if (completion) completion(backup, error);
                 });
               });
}

void ZBManager::restoreFromBackup(const ZBBackup& backup, const std::string& targetPairingID, Completion completion) {
  auto self = shared_from_this();
  client_.call(ZBServerInterface::kRestoreFromBackupID, std::optional<Uuid>(backup.uuid), parsedID(targetPairingID),
               [self, completion](Status answer) {
                 std::optional<Error> error = errorOf(answer);
                 self->deliver([completion, error] {
                   if (completion) completion(error);
                 });
               });
}

void ZBManager::restoreFromDevice(const std::string& sourcePairingID, const std::string& targetPairingID,
                                  Completion completion) {
  auto self = shared_from_this();
  client_.call(ZBServerInterface::kRestoreFromPairingID, parsedID(sourcePairingID), parsedID(targetPairingID),
               [self, completion](Status answer) {
                 std::optional<Error> error = errorOf(answer);
                 self->deliver([completion, error] {
                   if (completion) completion(error);
                 });
               });
}

void ZBManager::deleteBackupID(const Uuid& backupID, Completion completion) {
  auto self = shared_from_this();
  client_.call(ZBServerInterface::kDeleteBackup, std::optional<Uuid>(backupID), [self, completion](Status answer) {
    std::optional<Error> error = errorOf(answer);
    self->deliver([completion, error] {
      if (completion) completion(error);
    });
  });
}

}  // namespace platform::backup
