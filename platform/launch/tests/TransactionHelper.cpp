// A process that holds a transaction on command, for the SIGTERM tests. It reads one
// command per line on stdin and answers each on stdout:
//   hold      -> "held"       takes a transaction named "helper"
//   keepalive -> "kept"       takes a keep-alive transaction named "keepalive"
//   status    -> "deferred" or "running"
//   release   -> "released"   ends the transaction; a deferred SIGTERM ends the process
//   drop-keepalive -> "dropped"  ends the keep-alive transaction
//   clean     -> "asked"      asks to exit when clean (the process may end instead)
// End of input ends it normally.
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

#include "platform/launch/Transaction.h"

int main() {
  std::shared_ptr<platform::launch::Transaction> transaction;
  std::shared_ptr<platform::launch::Transaction> keepAlive;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line == "hold") {
      transaction = platform::launch::createTransaction("helper");
      std::cout << "held" << std::endl;
    } else if (line == "keepalive") {
      keepAlive = platform::launch::createKeepAliveTransaction("keepalive");
      std::cout << "kept" << std::endl;
    } else if (line == "status") {
      std::cout << (platform::launch::isTerminationDeferred() ? "deferred" : "running") << std::endl;
    } else if (line == "release") {
      transaction.reset();
      std::cout << "released" << std::endl;
    } else if (line == "drop-keepalive") {
      keepAlive.reset();
      std::cout << "dropped" << std::endl;
    } else if (line == "clean") {
      platform::launch::exitWhenClean();
      std::cout << "asked" << std::endl;
    }
  }
  return 0;
}
