#include "daemons/registry/foundation/transactions/ZROSTransaction.h"

#include <algorithm>

#include "daemons/registry/foundation/process/ZRLog.h"
#include "daemons/registry/foundation/state/ZRDataFilePaths.h"
#include "platform/base/Files.h"

namespace quellind {

using platform::Uuid;
namespace files = platform::files;

std::shared_ptr<ZROSTransaction> ZROSTransaction::transactionWithName(const std::string& name) {
  auto uuid = ZROSTransactionLogger::sharedInstance().addTransactionWithName(name);
  if (!uuid) return nullptr;
  return std::make_shared<ZROSTransaction>(Private{}, *uuid);
}

std::shared_ptr<ZROSTransaction> ZROSTransaction::keepAliveTransactionWithName(const std::string& name) {
  auto uuid = ZROSTransactionLogger::sharedInstance().addTransactionWithName(name, /*keepAlive=*/true);
  if (!uuid) return nullptr;
  return std::make_shared<ZROSTransaction>(Private{}, *uuid);
}

ZROSTransaction::~ZROSTransaction() { ZROSTransactionLogger::sharedInstance().removeTransactionWithUUID(uuid_); }

ZROSTransactionLogger::ZROSTransactionLogger()
    : queue_(platform::dispatch::Queue::serial("com.orvek.quellind.ZROSTransaction")) {}

ZROSTransactionLogger& ZROSTransactionLogger::sharedInstance() {
  // Never destroyed: transactions held by static objects still end during exit.
  static ZROSTransactionLogger* logger = new ZROSTransactionLogger();
  return *logger;
}

void ZROSTransactionLogger::holdPlatformTransactions() {
  bool work = false;
  bool keepAlive = false;
  for (const auto& info : outstandingTransactions_) (info.keepAlive ? keepAlive : work) = true;
  if (work && !masterTransaction_) {
    masterTransaction_ = platform::launch::createTransaction("com.orvek.quellind");
    ZRDaemonLog().log("ZROSTransaction master os_transaction created");
  } else if (!work && masterTransaction_) {
    ZRDaemonLog().log("ZROSTransaction master os_transaction dropped");
    masterTransaction_.reset();
  }
  if (keepAlive && !keepAliveTransaction_) {
    keepAliveTransaction_ = platform::launch::createKeepAliveTransaction("com.orvek.quellind.keepAlive");
  } else if (!keepAlive) {
    keepAliveTransaction_.reset();
  }
}

std::optional<Uuid> ZROSTransactionLogger::addTransactionWithName(const std::string& name, bool keepAlive) {
  std::optional<Uuid> result;
  queue_->sync([&] {
    if (outstandingTransactions_.empty()) createKeepAliveFile();
    Uuid uuid = Uuid::random();
    outstandingTransactions_.push_back({uuid, name, keepAlive});
    holdPlatformTransactions();
    dumpTransactions(uuid, ZRTransactionChange::Added);
    result = uuid;
  });
  return result;
}

void ZROSTransactionLogger::removeTransactionWithUUID(const std::optional<Uuid>& uuid) {
  if (!uuid) return;
  queue_->async([this, uuid = *uuid] {
    auto found = std::find_if(outstandingTransactions_.begin(), outstandingTransactions_.end(),
                              [&](const ZROSTransactionInfo& info) { return info.uuid == uuid; });
    if (found == outstandingTransactions_.end()) return;
    dumpTransactions(uuid, ZRTransactionChange::Removed);
    outstandingTransactions_.erase(found);
    if (outstandingTransactions_.empty()) deleteKeepAliveFile();
    holdPlatformTransactions();
  });
}

void ZROSTransactionLogger::dumpTransactions(const std::optional<Uuid>& uuid, ZRTransactionChange change) const {
  std::string line = "ZROSTransaction transactions: ";
  bool first = true;
  for (const auto& info : outstandingTransactions_) {
    if (!first) line += ", ";
    first = false;
    if (uuid && info.uuid == *uuid) line += change == ZRTransactionChange::Added ? "+" : "-";
    line += info.name;
  }
  ZRDaemonLog().log("%{public}@", line);
}

std::filesystem::path ZROSTransactionLogger::keepAliveFilePath() { return ZRDataFilePaths::pathToKeepAliveFile(); }

void ZROSTransactionLogger::createKeepAliveFile() {
  auto path = keepAliveFilePath();
  if (files::fileExists(path)) return;
  auto directory = ZRDataFilePaths::pathToVeskRegistryStateDirectory();
  auto created = files::createDirectory(directory, files::Intermediates::Create);
  if (!created) {
    ZRDaemonLog().error("Can't create path %{public}@! error=%{public}@", directory.string(), created.error());
    return;
  }
  auto written = files::writeAtomically(path, {}, files::DataProtection::None);
  if (!written) ZRDaemonLog().error("Failed to create KeepAlive file with error: %{public}@", written.error());
}

void ZROSTransactionLogger::deleteKeepAliveFile() {
  auto path = keepAliveFilePath();
  if (!files::fileExists(path)) return;
  auto removed = files::removeItem(path);
  if (!removed && !removed.error().is(files::kErrorDomain, files::kErrorNotFound)) {
    ZRDaemonLog().error("Failed to delete KeepAlive file with error: %{public}@", removed.error());
  }
}

std::vector<std::string> ZROSTransactionLogger::outstandingTransactionNames() {
  std::vector<std::string> names;
  queue_->sync([&] {
    for (const auto& info : outstandingTransactions_) names.push_back(info.name);
  });
  return names;
}

bool ZROSTransactionLogger::holdsMasterTransaction() {
  bool holds = false;
  queue_->sync([&] { holds = masterTransaction_ != nullptr; });
  return holds;
}

}  // namespace quellind
