/*
 * Turns sessions begun by the paired-sync coordinator into entries of a map keyed by session
 * identifier, and has the injected send function tell the counterpart. An entry then waits for one
 * of two handlers, the one for an acknowledgement or the one for a failed send. Both take the
 * entry out of the map before they finish the session, so whichever comes first decides the
 * outcome. The map has no lock and relies on staying on the main queue.
 */
#include "daemons/app-connectivity/daemon/ZelmodPairedSyncManager.h"

#include <sstream>

#include "platform/dispatch/Queue.h"
#include "platform/log/Log.h"

namespace zelmod {
namespace {

namespace ps = platform::pairedsync;

auto& syncLog() { return platform::log::Logger::get("com.orvek.zelmod", "pairedsync"); }

class CoordinatorSession final : public ZelmodSyncSession {
 public:
  explicit CoordinatorSession(std::shared_ptr<ps::PSYServiceSyncSession> session) : session_(std::move(session)) {}
  std::string sessionIdentifier() const override { return session_->sessionIdentifier(); }
  void syncDidComplete() override { session_->syncDidComplete(); }
  void syncDidFailWithError(const platform::Error& error) override { session_->syncDidFailWithError(error); }

 private:
  std::shared_ptr<ps::PSYServiceSyncSession> session_;
};

}  // namespace

std::shared_ptr<ZelmodPairedSyncManager> ZelmodPairedSyncManager::create(SendStarted sendStarted,
                                                                         bool registerWithCoordinator) {
  auto manager = std::make_shared<ZelmodPairedSyncManager>(Private{}, std::move(sendStarted));
  if (registerWithCoordinator) {
    manager->coordinator_ = ps::PSYSyncCoordinator::syncCoordinatorWithServiceName(kZelmodPairedSyncServiceName);
    // The delegate is set here and not in the constructor, as the shared pointer it needs exists
    // only once make_shared has returned. Callbacks are asked for on the main queue, the one the
    // map relies on.
    if (manager->coordinator_) manager->coordinator_->setDelegate(manager, platform::dispatch::Queue::main());
  }
  return manager;
}

ZelmodPairedSyncManager::ZelmodPairedSyncManager(Private, SendStarted sendStarted)
    : sendStarted_(std::move(sendStarted)) {}

void ZelmodPairedSyncManager::syncCoordinatorBeginSyncSession(const std::shared_ptr<ps::PSYSyncCoordinator>&,
                                                              const std::shared_ptr<ps::PSYServiceSyncSession>& session) {
  if (session) beginSyncSession(std::make_shared<CoordinatorSession>(session));
}

void ZelmodPairedSyncManager::beginSyncSession(std::shared_ptr<ZelmodSyncSession> session) {
  const std::string identifier = session->sessionIdentifier();
  syncLog().log("begin sync session %{public}@", identifier);
  // The entry goes in before the send below, so a send that fails at once and reports it
  // synchronously already finds the session to fail. The identifier in the transaction's name
  // tells apart the transactions of sessions open together.
  identifiersToSyncSessions_[identifier] =
      Open{std::move(session), platform::launch::createTransaction(std::string(kZelmodPairedSyncServiceName) + "-" +
                                                                    identifier)};
  if (sendStarted_) sendStarted_(identifier);
}

void ZelmodPairedSyncManager::handlePairedSyncForComplicationsAckWithIdentifier(const std::string& identifier,
                                                                                bool success) {
  auto it = identifiersToSyncSessions_.find(identifier);
  if (it == identifiersToSyncSessions_.end()) {
    syncLog().log("unknown sync session identifier %{public}@", identifier);
    return;
  }
  // Moved out and erased before the session hears the result: a call that comes back in from the
  // session finds it ended, and the iterator is not used after other code has run. The local keeps
  // the session and its transaction alive until the function returns.
  Open open = std::move(it->second);
  identifiersToSyncSessions_.erase(it);
  if (success) {
    syncLog().log("%{public}@ sync completed", identifier);
    open.session->syncDidComplete();
  } else {
    syncLog().log("%{public}@ sync failed or got cancelled", identifier);
    open.session->syncDidFailWithError(
        platform::Error::withDescription("com.orvek.zelmod", 1, "The wrist device did not take the complications' sync"));
  }
}

bool ZelmodPairedSyncManager::handlePotentialPairedSyncForComplicationsFailedWithIdentifier(
    const std::string& identifier, const platform::Error& error) {
  auto it = identifiersToSyncSessions_.find(identifier);
  // Nothing is logged here, unlike in the acknowledgement's handler: false leaves it to the caller
  // what an identifier without an open session means.
  if (it == identifiersToSyncSessions_.end()) return false;
  Open open = std::move(it->second);
  identifiersToSyncSessions_.erase(it);
  syncLog().log("%{public}@ sync failed or got cancelled", identifier);
  open.session->syncDidFailWithError(error);
  return true;
}

std::string ZelmodPairedSyncManager::state() const {
  std::ostringstream out;
  out << "ZelmodPairedSyncManager\n-------------\n";
  out << "Coordinator: " << (coordinator_ ? coordinator_->serviceName() : std::string("(null)")) << "\n";
  out << "Sync Session Identifiers To Sync Sessions: {";
  const char* separator = "";
  for (const auto& [id, open] : identifiersToSyncSessions_) {
    out << separator << id;
    separator = ", ";
  }
  out << "}\n";
  return out.str();
}

}  // namespace zelmod
