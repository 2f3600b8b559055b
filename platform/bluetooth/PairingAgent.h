// The pairing agent of one central or peripheral manager: bonds with peers, answers the
// stack's pairing prompts, lists and removes bonds.
//
// Contract:
// - Each manager has its own agent with its own single delegate (held weakly); callbacks
//   arrive on the manager's queue. The bonds are the device's: every agent of the device
//   hears every completion, failure, prompt and unpairing.
// - A pairing runs over a current link. When the side that starts it has enabled
//   out-of-band pairing for the peer, both sides are prompted with type OutOfBand and
//   must answer with the same key under kSJPairingDataOOBTemporaryKey; a side that
//   enabled out-of-band pairing with a key answers for itself. Otherwise one side is
//   prompted with PasskeyDisplay and a passkey, the other with PasskeyEntry, and the
//   pairing succeeds when the entering side answers with that passkey under
//   kSJPairingDataPasskey. Who enters follows the hosts' capabilities: a side that can
//   type enters what a display-only side shows; when both can type, the side that started
//   displays; when neither can, the pairing fails at once. A declined prompt, a wrong key
//   or passkey, a lost link or 30 seconds without an answer fail the pairing on both sides
//   with an error.
// - Bonds persist with the device (see Air.h); retrievePairedPeers reads them at once.
// - The peer objects handed out keep one object per identifier and agent: the
//   manager's peripheral or central object where it has one.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "platform/bluetooth/Gatt.h"
#include "platform/bluetooth/Radio.h"

namespace platform::bluetooth {

class SJPairingAgent;

class SJPairingAgentDelegate {
 public:
  virtual ~SJPairingAgentDelegate() = default;
  virtual void pairingAgentPeerDidUnpair(SJPairingAgent&, const std::shared_ptr<SJPeer>&) {}
  virtual void pairingAgentPeerDidCompletePairing(SJPairingAgent&, const std::shared_ptr<SJPeer>&) {}
  virtual void pairingAgentPeerDidFailToCompletePairing(SJPairingAgent&, const std::shared_ptr<SJPeer>&,
                                                        const std::optional<Error>&) {}
  // `type` is an SJPairingType; the passkey comes with PasskeyDisplay.
  virtual void pairingAgentPeerDidRequestPairing(SJPairingAgent&, const std::shared_ptr<SJPeer>&, std::int64_t /*type*/,
                                                 std::optional<std::int64_t> /*passkey*/) {}
};

class SJPairingAgent : public std::enable_shared_from_this<SJPairingAgent> {
 public:
  using PeerResolver = std::function<std::shared_ptr<SJPeer>(const Uuid&, SJPeerRole)>;

  std::shared_ptr<SJPairingAgentDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<SJPairingAgentDelegate> delegate) { delegate_ = std::move(delegate); }

  void pairPeer(const std::shared_ptr<SJPeer>& peer);
  // With a key this device answers its own out-of-band prompt for the peer with it.
  void setOOBPairingEnabled(const std::shared_ptr<SJPeer>& peer, bool enabled, std::optional<Data> key = std::nullopt);
  void respondToPairingRequest(const std::shared_ptr<SJPeer>& peer, std::int64_t type, bool accept,
                               const Dictionary& data);
  // This device's out-of-band data (the same for every peer); nothing before the radio
  // has answered.
  std::optional<Data> retrieveLocalOOBData(const std::shared_ptr<SJPeer>& peer = nullptr) const;
  std::vector<std::shared_ptr<SJPeer>> retrievePairedPeers();
  bool isPeerPaired(const std::shared_ptr<SJPeer>& peer) const;
  // Reported with pairingAgentPeerDidUnpair when a bond existed; nothing otherwise.
  void unpairPeer(const std::shared_ptr<SJPeer>& peer);

  // Internal, for the managers.
  struct Private {};
  SJPairingAgent(Private, std::shared_ptr<Host> host, std::shared_ptr<dispatch::Queue> queue, PeerResolver resolver)
      : host_(std::move(host)), queue_(std::move(queue)), resolver_(std::move(resolver)) {}
  // On the manager's queue.
  void handleRadioEvent(const std::string& name, const Array& args);

 private:
  std::shared_ptr<SJPeer> peerFor(const Uuid& identifier, SJPeerRole role);

  std::shared_ptr<Host> host_;
  std::shared_ptr<dispatch::Queue> queue_;
  PeerResolver resolver_;
  std::weak_ptr<SJPairingAgentDelegate> delegate_;
  std::map<Uuid, std::shared_ptr<SJPeer>> peers_;
};

}  // namespace platform::bluetooth
