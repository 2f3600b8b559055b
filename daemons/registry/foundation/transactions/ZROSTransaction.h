// Named OS transactions of the registry daemon.
//
//   auto transaction = ZROSTransaction::transactionWithName("pairing");
//   ...                       // work that must not be cut short
//   transaction.reset();      // ends it
//
// Contract:
// - A transaction lasts exactly as long as its object; there is no time-out.
// - The shared logger books every transaction on its own serial queue. While any is
//   outstanding it holds one platform transaction, "com.orvek.quellind", and keeps the empty
//   marker file "KeepAlive" in the state directory; on every change it logs the list of
//   outstanding transactions.
// - Booking waits for the logger's queue; ending is queued and returns at once, so a
//   transaction's end is booked shortly after its object has gone, in the order in which
//   bookings and ends reach the queue.
// - A marker left behind by a killed process is kept at the next first booking and deleted
//   at the next return to idle. Failures to create or delete it are logged only.
// - A keep-alive (keepAliveTransactionWithName) is booked, listed and kept in the marker
//   the same way, but stands for a state that lasts (a device to keep in sync, an
//   assertion a client holds), not for work that must not be cut short: it holds the
//   platform keep-alive "com.orvek.quellind.keepAlive", which never defers SIGTERM. A
//   SIGTERM waits only for the others, the pending saves among them.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/Value.h"
#include "platform/dispatch/Queue.h"
#include "platform/launch/Transaction.h"

namespace quellind {

class ZROSTransaction {
 public:
  // Empty when the logger could not book it.
  static std::shared_ptr<ZROSTransaction> transactionWithName(const std::string& name);
  static std::shared_ptr<ZROSTransaction> keepAliveTransactionWithName(const std::string& name);
  ~ZROSTransaction();
  ZROSTransaction(const ZROSTransaction&) = delete;
  ZROSTransaction& operator=(const ZROSTransaction&) = delete;

  const platform::Uuid& uuid() const { return uuid_; }

  struct Private {};
  ZROSTransaction(Private, platform::Uuid uuid) : uuid_(uuid) {}

 private:
  const platform::Uuid uuid_;
};

struct ZROSTransactionInfo {
  platform::Uuid uuid;
  std::string name;
  bool keepAlive = false;
};

enum class ZRTransactionChange { Added, Removed };

class ZROSTransactionLogger {
 public:
  static ZROSTransactionLogger& sharedInstance();

  // Books a transaction and gives its new UUID. Waits for the logger's queue.
  std::optional<platform::Uuid> addTransactionWithName(const std::string& name, bool keepAlive = false);
  // Empty: nothing. Otherwise queued; an unknown UUID is ignored.
  void removeTransactionWithUUID(const std::optional<platform::Uuid>& uuid);
  // The dump line for a change of this UUID. Only on the logger's queue.
  void dumpTransactions(const std::optional<platform::Uuid>& uuid, ZRTransactionChange change) const;

  static std::filesystem::path keepAliveFilePath();
  static void createKeepAliveFile();
  static void deleteKeepAliveFile();

  // For diagnostics and tests; each waits for the logger's queue.
  std::vector<std::string> outstandingTransactionNames();
  bool holdsMasterTransaction();

  const std::shared_ptr<platform::dispatch::Queue>& queue() const { return queue_; }

 private:
  ZROSTransactionLogger();

  const std::shared_ptr<platform::dispatch::Queue> queue_;
  // In booking order, so the dump lists the oldest first.
  std::vector<ZROSTransactionInfo> outstandingTransactions_;
  std::shared_ptr<platform::launch::Transaction> masterTransaction_;
  std::shared_ptr<platform::launch::Transaction> keepAliveTransaction_;
  // Held by the platform transactions that match what is outstanding.
  void holdPlatformTransactions();
};

}  // namespace quellind
