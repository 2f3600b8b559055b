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
// - Creating and ending transactions is thread-safe and never waits for a queue.
#pragma once

#include <cstdint>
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

  struct Private {};
  Transaction(Private, std::string name, std::uint64_t id);

 private:
  const std::string name_;
  const std::uint64_t id_;
};

std::shared_ptr<Transaction> createTransaction(std::string name);

// The names of the live transactions, oldest first.
std::vector<std::string> liveTransactionNames();
std::size_t liveTransactionCount();
// True while a SIGTERM waits for the last transaction to end.
bool isTerminationDeferred();

}  // namespace platform::launch
