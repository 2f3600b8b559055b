/*
 * Turns pairing calls into host commands and the radio's pairing events into delegate callbacks. A
 * request only starts the work; its outcome comes back later through handleRadioEvent, and peerFor
 * turns the identifier in it into the peer object that the delegate sees. peers_ caches those
 * objects without a lock, so the methods that look up peers belong on the manager's queue.
 */
#include "platform/bluetooth/PairingAgent.h"

#include "platform/log/Log.h"

namespace platform::bluetooth {

namespace {
auto& agentLog() {
  static auto& log = log::Logger::get("platform.bluetooth", "pairing");
  return log;
}
}  // namespace

// Looks in the cache, then asks the manager's resolver, and last builds a plain object named from
// the host's records.
std::shared_ptr<SJPeer> SJPairingAgent::peerFor(const Uuid& identifier, SJPeerRole role) {
  // The current link supplies a missing role; without a link it stays Unknown.
  if (role == SJPeerRole::Unknown) role = host_->linkRole(identifier);
  auto& cached = peers_[identifier];
  // An unknown role accepts whatever is cached. A known one must match: if a Peripheral object is
  // cached and Central is asked for, a new object takes its place.
  if (cached && (role == SJPeerRole::Unknown || cached->role() == role)) return cached;
  std::shared_ptr<SJPeer> peer = resolver_ ? resolver_(identifier, role) : nullptr;
  if (!peer) {
    if (role == SJPeerRole::Central) peer = std::make_shared<SJCentral>(identifier, host_->nameOfPeer(identifier));
    else peer = std::make_shared<SJPeer>(identifier, host_->nameOfPeer(identifier), role);
  }
  cached = peer;
  return peer;
}

void SJPairingAgent::pairPeer(const std::shared_ptr<SJPeer>& peer) {
  if (!peer) return;
  std::weak_ptr<SJPairingAgent> weak = weak_from_this();
  auto id = peer->identifier();
  // Only a failure to start is reported from this reply; success here does not yet mean paired.
  host_->command("pair", {Value(id)}, queue_, [weak, id](Result<Array> result) {
    auto self = weak.lock();
    if (!self || result.ok()) return;
    agentLog().error("Pairing with %{public}@ could not start: %@", id.string(), result.error());
    auto p = self->peerFor(id, SJPeerRole::Unknown);
    if (auto d = self->delegate()) d->pairingAgentPeerDidFailToCompletePairing(*self, p, result.error());
  });
}

void SJPairingAgent::setOOBPairingEnabled(const std::shared_ptr<SJPeer>& peer, bool enabled, std::optional<Data> key) {
  if (!peer) return;
  // A missing key is sent as null, which keeps the argument count at three.
  host_->command("setOOB", {Value(peer->identifier()), Value(enabled), key ? Value(*key) : Value()});
}

void SJPairingAgent::respondToPairingRequest(const std::shared_ptr<SJPeer>& peer, std::int64_t type, bool accept,
                                             const Dictionary& data) {
  if (!peer) return;
  host_->command("answer", {Value(peer->identifier()), Value(type), Value(accept), Value(data)});
}

std::optional<Data> SJPairingAgent::retrieveLocalOOBData(const std::shared_ptr<SJPeer>&) const {
  return host_->localOOBData();
}

std::vector<std::shared_ptr<SJPeer>> SJPairingAgent::retrievePairedPeers() {
  std::vector<std::shared_ptr<SJPeer>> out;
  for (const BondRecord& bond : host_->bonds()) {
    auto peer = peerFor(bond.identifier, SJPeerRole::Unknown);
    // Covers a peer object that has no name of its own yet; an existing name is kept.
    if (peer->name().empty()) peer->setName(bond.name);
    out.push_back(std::move(peer));
  }
  return out;
}

bool SJPairingAgent::isPeerPaired(const std::shared_ptr<SJPeer>& peer) const {
  return peer && host_->isBondedWith(peer->identifier());
}

void SJPairingAgent::unpairPeer(const std::shared_ptr<SJPeer>& peer) {
  if (!peer) return;
  host_->command("unpair", {Value(peer->identifier())});
}

void SJPairingAgent::handleRadioEvent(const std::string& name, const Array& args) {
  // Events whose first argument is not a peer identifier are ignored.
  auto peerId = args.empty() ? std::nullopt : args[0].asUuid();
  if (!peerId) return;
  // Locked once, so the delegate stays alive through its callback.
  auto d = delegate();
  if (name == "pairingRequest") {
    // Any role text other than "central", or none, counts as peripheral.
    SJPeerRole role = args.size() > 1 && args[1].stringValue() == "central" ? SJPeerRole::Central
                                                                              : SJPeerRole::Peripheral;
    auto peer = peerFor(*peerId, role);
    std::int64_t type = args.size() > 2 ? args[2].int64Value() : 0;
    std::optional<std::int64_t> passkey;
    // Stays empty unless the radio sent an integer, so the delegate can tell no passkey from
    // passkey 0.
    if (args.size() > 3) passkey = args[3].asInt64();
    if (d) d->pairingAgentPeerDidRequestPairing(*this, peer, type, passkey);
  } else if (name == "pairingComplete") {
    auto peer = peerFor(*peerId, SJPeerRole::Unknown);
    if (d) d->pairingAgentPeerDidCompletePairing(*this, peer);
  } else if (name == "pairingFailed") {
    auto peer = peerFor(*peerId, SJPeerRole::Unknown);
    auto error = args.size() > 1 ? wire::errorFrom(args[1]) : std::nullopt;
    // Gives the delegate an error even when the event carries none.
    if (!error) error = makeError(kSJErrorPairingFailed, "The pairing failed");
    if (d) d->pairingAgentPeerDidFailToCompletePairing(*this, peer, error);
  } else if (name == "unpaired") {
    auto peer = peerFor(*peerId, SJPeerRole::Unknown);
    if (d) d->pairingAgentPeerDidUnpair(*this, peer);
  }
}

}  // namespace platform::bluetooth
