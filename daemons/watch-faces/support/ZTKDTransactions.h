// Named process transactions: while one is open the platform does not stop the daemon.
// Begins and ends of a name are counted; each begin holds a platform transaction of that
// name, and an end lets the oldest of them go, leaving the process kept alive 30 s more
// (an extension named "<name>--30s-extension", which defers no SIGTERM). An end without a
// begin is logged and still leaves the extension.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace hostrand {

void ZTKDBeginTransaction(const std::string& name);
void ZTKDEndTransaction(const std::string& name);
// How many begins of the name are still open.
std::size_t ZTKDOpenTransactionCount(const std::string& name);

// A block that runs inside a transaction of the name, begun now and ended once the block
// has run (or is destroyed unrun, so that no transaction stays open for work that is gone).
std::function<void()> ZTKDInTransaction(const std::string& name, std::function<void()> block);

// Held while a peer is connected: the daemon does not exit when clean under it (it defers
// no SIGTERM). Dropping the result lets it go.
std::shared_ptr<void> ZTKDPeerConnectedTransaction(const std::string& name);

// After work the daemon need not stay for: it ends once no transaction is open, and the
// bus starts it again at the next request.
void ZTKDExitWhenClean();

}  // namespace hostrand
