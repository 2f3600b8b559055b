/*
 * Holds the stack's shared pairing agent on behalf of its handles and relays its events to their
 * owners. The first handle makes the manager take a central or peripheral manager handle, and
 * changes in that handle's availability run update(), which takes or drops the agent to match. An
 * agent callback enters the manager, goes to each KXPairingAgent handle and from there to the
 * handle's owner. destroyResource() undoes all of it, the agent first.
 */
#include "daemons/registry/bluetooth/KXPairingAgent.h"

#include "daemons/registry/bluetooth/KXFactory.h"
#include "daemons/registry/foundation/process/ZRLog.h"

namespace quellind {

using namespace platform::bluetooth;
using platform::Error;

KXPairingAgentManager::KXPairingAgentManager(std::shared_ptr<platform::dispatch::Queue> queue)
    : KXResourceManager(std::move(queue)) {}

std::optional<std::string> KXPairingAgentManager::stringFromSJManagerState(std::int64_t state) {
  return stringFromManagerState(state);
}

std::shared_ptr<KXResource> KXPairingAgentManager::makeResource(std::weak_ptr<KXResourceOwnerDelegate> owner) {
  return std::make_shared<KXPairingAgent>(shared_from_this(), std::move(owner));
}

std::shared_ptr<KXPairingAgent> KXPairingAgentManager::newAgentWithDelegate(std::weak_ptr<KXResourceOwnerDelegate> owner,
                                                                            bool fromCentral) {
  // Stored before the handle is made, because making the first one runs createResource(), which
  // reads it. If the first call passes false and a second passes true while that handle lives, the
  // peripheral side stays in use.
  fromCentral_ = fromCentral;
  return std::static_pointer_cast<KXPairingAgent>(newResourceWithDelegate(std::move(owner)));
}

std::shared_ptr<KXCentralManager> KXPairingAgentManager::newCentralManagerWithDelegate(
    std::weak_ptr<KXResourceOwnerDelegate> owner) {
  return KXFactory::sharedFactory()->newCentralManagerWithDelegate(std::move(owner));
}

std::shared_ptr<KXPeripheralManager> KXPairingAgentManager::newPeripheralManagerWithDelegate(
    std::weak_ptr<KXResourceOwnerDelegate> owner) {
  return KXFactory::sharedFactory()->newPeripheralManagerWithDelegate(std::move(owner));
}

void KXPairingAgentManager::createResource() {
  KXResourceManager::createResource();
  // At most one side is held, and one already taken is kept whatever fromCentral_ says now.
  // destroyResource() empties both, which lets the next first handle choose again.
  if (peripheralManagerForAgent_ || centralManagerForAgent_) return;
  auto self = kxSelf<KXResourceOwnerDelegate>(this);
  if (fromCentral_) {
    centralManagerForAgent_ = newCentralManagerWithDelegate(self);
  } else {
    peripheralManagerForAgent_ = newPeripheralManagerWithDelegate(self);
  }
}

void KXPairingAgentManager::destroyResource() {
  KXResourceManager::destroyResource();
  // The agent goes before the manager handle it was taken from, so its delegate is cleared while
  // that handle is still held.
  dropAgent();
  peripheralManagerForAgent_.reset();
  centralManagerForAgent_.reset();
}

void KXPairingAgentManager::dropAgent() {
  if (!agent_) return;
  KXLibraryLog().debug("Dellocating sharedPairingAgent");
  // The agent is shared and can outlive this reference, so it must stop pointing at this manager
  // before the reference is given up.
  agent_->setDelegate({});
  agent_.reset();
}

void KXPairingAgentManager::resourceAvailabilityDidChange(const std::shared_ptr<KXResource>&) { update(); }

// Brings agent_ in line with the manager handle. Repeated calls do no harm: with no handle, or
// with an available one whose agent is already held, nothing changes.
void KXPairingAgentManager::update() {
  std::shared_ptr<KXResource> handle = peripheralManagerForAgent_;
  if (!handle) handle = centralManagerForAgent_;
  if (!handle) return;
  if (!handle->isAvailable()) {
    // A side that will not come up passes on its final state together with its error; other
    // unavailability is reported as temporary, with no error.
    if (handle->availability() == kKXWillNotBecomeAvailable) {
      setAvailability(kKXWillNotBecomeAvailable, handle->error());
    } else {
      setAvailability(kKXBecomingAvailable, std::nullopt);
    }
    dropAgent();
    return;
  }
  if (agent_) return;
  std::shared_ptr<SJPairingAgent> agent;
  // The peripheral side is tried first, in the same order as the choice of handle above. A handle
  // without a manager() yields no agent.
  if (peripheralManagerForAgent_ && peripheralManagerForAgent_->manager()) {
    agent = peripheralManagerForAgent_->manager()->sharedPairingAgent();
  } else if (centralManagerForAgent_ && centralManagerForAgent_->manager()) {
    agent = centralManagerForAgent_->manager()->sharedPairingAgent();
  }
  // Availability is left as it was, and as agent_ stays empty the next pass tries again.
  if (!agent) return;
  KXLibraryLog().debug("Retrieving sharedPairingAgent");
  agent_ = std::move(agent);
  // The delegate is in place before availability is announced, so events that follow the
  // announcement already reach the handles.
  agent_->setDelegate(kxSelf<SJPairingAgentDelegate>(this));
  setAvailability(kKXAvailable, std::nullopt);
}

// Like the three callbacks after it, this logs the event once for the manager and then repeats it
// to each handle with the arguments unchanged.
void KXPairingAgentManager::pairingAgentPeerDidUnpair(SJPairingAgent& agent, const std::shared_ptr<SJPeer>& peer) {
  KXLibraryLog().info("pairingAgent:peerDidUnpair: %@", peer->identifier());
  enumerateResourcesAs<KXPairingAgent>(
      [&](const std::shared_ptr<KXPairingAgent>& h) { h->pairingAgentPeerDidUnpair(agent, peer); });
}

void KXPairingAgentManager::pairingAgentPeerDidCompletePairing(SJPairingAgent& agent,
                                                               const std::shared_ptr<SJPeer>& peer) {
  KXLibraryLog().info("pairingAgent:peerDidCompletePairing: %@", peer->identifier());
  enumerateResourcesAs<KXPairingAgent>(
      [&](const std::shared_ptr<KXPairingAgent>& h) { h->pairingAgentPeerDidCompletePairing(agent, peer); });
}

void KXPairingAgentManager::pairingAgentPeerDidFailToCompletePairing(SJPairingAgent& agent,
                                                                     const std::shared_ptr<SJPeer>& peer,
                                                                     const std::optional<Error>& error) {
  KXLibraryLog().info("pairingAgent:peerDidFailToCompletePairing: %@ %@", peer->identifier(), error);
  enumerateResourcesAs<KXPairingAgent>(
      [&](const std::shared_ptr<KXPairingAgent>& h) { h->pairingAgentPeerDidFailToCompletePairing(agent, peer, error); });
}

// The passkey is passed on to each handle, but the log line names only the peer and the pairing
// type.
void KXPairingAgentManager::pairingAgentPeerDidRequestPairing(SJPairingAgent& agent,
                                                              const std::shared_ptr<SJPeer>& peer, std::int64_t type,
                                                              std::optional<std::int64_t> passkey) {
  KXLibraryLog().info("pairingAgent:peerDidRequestPairing: %@ type=%@", peer->identifier(),
                      stringFromPairingType(type));
  enumerateResourcesAs<KXPairingAgent>([&](const std::shared_ptr<KXPairingAgent>& h) {
    h->pairingAgentPeerDidRequestPairing(agent, peer, type, passkey);
  });
}

std::shared_ptr<KXPairingAgentManager> KXPairingAgent::manager() const {
  return std::static_pointer_cast<KXPairingAgentManager>(resourceManager());
}

// Asks the manager on each call instead of keeping a copy, so a handle sees the agent come and go
// at once. The caller gets its own reference, which stays valid even if the manager drops the
// agent afterwards.
std::shared_ptr<SJPairingAgent> KXPairingAgent::agent() const { return manager()->agent(); }

void KXPairingAgent::pairingAgentPeerDidUnpair(SJPairingAgent& agent, const std::shared_ptr<SJPeer>& peer) {
  // An owner that is gone or does not implement the delegate protocol gives null here, and the
  // event ends at this handle without a log line.
  auto owner = ownerAs<SJPairingAgentDelegate>();
  if (!owner) return;
  KXLibraryLog().debug("Calling pairingAgent:peerDidUnpair: on %@[%p] with peer %@", "owner",
                       static_cast<const void*>(owner.get()), peer->identifier());
  owner->pairingAgentPeerDidUnpair(agent, peer);
}

void KXPairingAgent::pairingAgentPeerDidCompletePairing(SJPairingAgent& agent, const std::shared_ptr<SJPeer>& peer) {
  auto owner = ownerAs<SJPairingAgentDelegate>();
  if (!owner) return;
  KXLibraryLog().debug("Calling pairingAgent:peerDidCompletePairing: on %@[%p] with peer %@", "owner",
                       static_cast<const void*>(owner.get()), peer->identifier());
  owner->pairingAgentPeerDidCompletePairing(agent, peer);
}

void KXPairingAgent::pairingAgentPeerDidFailToCompletePairing(SJPairingAgent& agent,
                                                              const std::shared_ptr<SJPeer>& peer,
                                                              const std::optional<Error>& error) {
  auto owner = ownerAs<SJPairingAgentDelegate>();
  if (!owner) return;
  // Logged as an error, unlike the other relays, and before the owner is called, so the failure is
  // on record whatever the owner then does.
  KXLibraryLog().error("Calling pairingAgent:peerDidFailToCompletePairing: on %@[%p] with peer %@ error %@", "owner",
                       static_cast<const void*>(owner.get()), peer->identifier(), error);
  owner->pairingAgentPeerDidFailToCompletePairing(agent, peer, error);
}

void KXPairingAgent::pairingAgentPeerDidRequestPairing(SJPairingAgent& agent, const std::shared_ptr<SJPeer>& peer,
                                                       std::int64_t type, std::optional<std::int64_t> passkey) {
  auto owner = ownerAs<SJPairingAgentDelegate>();
  if (!owner) return;
  // The passkey is a secret of the pairing: only whether one came is logged.
  KXLibraryLog().debug("Calling pairingAgent:peerDidRequestPairing:type:passkey: on %@[%p] with peer %@ type=%@ "
                       "passkey=%@",
                       "owner", static_cast<const void*>(owner.get()), peer->identifier(), stringFromPairingType(type),
                       passkey ? "present" : "nil");
  owner->pairingAgentPeerDidRequestPairing(agent, peer, type, passkey);
}

}  // namespace quellind
