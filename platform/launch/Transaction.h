// OS transactions: while a process holds one, it is busy and SIGTERM does not stop it.
//
//   auto transaction = platform::launch::createTransaction("pairing");
//   ...                                  // the work that must not be cut short
//   transaction.reset();                 // or let it go out of scope
//
// Contract:
// - Transactions are named (names need not be unique) and counted: the process is busy
//   while at least one is alive. Dropping the last reference ends a transaction.
// - The first transaction installs this library's SIGTERM handler for the rest of the
//   process's life. A SIGTERM that arrives while a transaction is alive is deferred:
//   when the last transaction ends, the process ends as the signal would have ended it
//   (default disposition, killed by SIGTERM). A SIGTERM while none is alive ends the
//   process at once, as without the handler. A process that also starts a dispatch
//   SignalSource for SIGTERM takes the signal away from transactions while that source
//   lives.
// - A keep-alive transaction (createKeepAliveTransaction) marks the process busy too, for
//   the life of a state rather than a piece of work (a device to keep in sync, an
//   assertion a client holds): it keeps an idle process from being taken for done, but
//   never defers SIGTERM, which waits only for the work transactions.
// - Creating and ending transactions is thread-safe and never waits for a queue.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform::launch {

class Transaction {
 public:
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  const std::string& name() const { return name_; }

  bool defersTermination() const { return defersTermination_; }

  struct Private {};
  Transaction(Private, std::string name, std::uint64_t id, bool defersTermination = true);

 private:
  const std::string name_;
  const std::uint64_t id_;
  const bool defersTermination_;
};

// Installs the SIGTERM handler of the transactions now rather than at the first one, so
// that a dispatch SignalSource for SIGTERM started after this keeps the signal for the
// whole life of the process.
void installTerminationHandler();

std::shared_ptr<Transaction> createTransaction(std::string name);
std::shared_ptr<Transaction> createKeepAliveTransaction(std::string name);

// The names of the live transactions (keep-alives too), oldest first.
std::vector<std::string> liveTransactionNames();
std::size_t liveTransactionCount();
// True while a SIGTERM waits for the last transaction to end.
bool isTerminationDeferred();

// Asks the process to end once it is clean: as soon as no transaction (work or keep-alive)
// lives, at once when none does. It ends as a SIGTERM ends it (under the daemon runner, its
// stop runs and main returns). For daemons the bus starts on demand: the next request
// starts the process again. The request stays for the rest of the process's life.
void exitWhenClean();
bool isExitWhenCleanRequested();

// The live work transactions (those that defer SIGTERM; keep-alives are not counted).
std::size_t liveWorkTransactionCount();
// Called, on the thread that ended it, each time the last live work transaction ends; an
// empty function removes it. For the daemon runner (platform/launch/Daemon.h), whose own
// SIGTERM source waits for the work.
void setWorkTransactionsEndedHandler(std::function<void()> handler);

}  // namespace platform::launch
