// The stack's shared pairing agent as a reference-counted resource.
//
// KXPairingAgentManager takes the agent from a central or a peripheral manager handle,
// becomes its only delegate and fans each agent callback out to every live handle, whose
// owner hears it when it implements the stack's pairing-agent delegate protocol. The side
// is chosen by the fromCentral value of the handle that brings the count from zero to one;
// values given while handles exist take effect only after the last one has gone.
//
// The agent is held exactly while the manager handle is available; while it is not,
// `agent()` of every handle is none and their availability follows the manager handle's.
// Passkeys are never written to the log.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "daemons/registry/bluetooth/KXStackManagers.h"
#include "platform/bluetooth/PairingAgent.h"

namespace quellind {

class KXPairingAgent;

class KXPairingAgentManager final : public KXResourceManager,
                                    public KXResourceOwnerDelegate,
                                    public platform::bluetooth::SJPairingAgentDelegate,
                                    public platform::bluetooth::SJCentralManagerDelegate,
                                    public platform::bluetooth::SJPeripheralManagerDelegate {
 public:
  explicit KXPairingAgentManager(std::shared_ptr<platform::dispatch::Queue> queue);
  const char* className() const override { return "KXPairingAgentManager"; }

  static std::optional<std::string> stringFromSJManagerState(std::int64_t state);

  std::shared_ptr<KXPairingAgent> newAgentWithDelegate(std::weak_ptr<KXResourceOwnerDelegate> owner, bool fromCentral);
  std::shared_ptr<KXCentralManager> newCentralManagerWithDelegate(std::weak_ptr<KXResourceOwnerDelegate> owner);
  std::shared_ptr<KXPeripheralManager> newPeripheralManagerWithDelegate(std::weak_ptr<KXResourceOwnerDelegate> owner);
  const std::shared_ptr<platform::bluetooth::SJPairingAgent>& agent() const { return agent_; }

  void resourceAvailabilityDidChange(const std::shared_ptr<KXResource>& resource) override;
  void centralManagerDidUpdateState(platform::bluetooth::SJCentralManager&) override {}
  void peripheralManagerDidUpdateState(platform::bluetooth::SJPeripheralManager&) override {}

  void pairingAgentPeerDidUnpair(platform::bluetooth::SJPairingAgent&,
                                 const std::shared_ptr<platform::bluetooth::SJPeer>&) override;
  void pairingAgentPeerDidCompletePairing(platform::bluetooth::SJPairingAgent&,
                                          const std::shared_ptr<platform::bluetooth::SJPeer>&) override;
  void pairingAgentPeerDidFailToCompletePairing(platform::bluetooth::SJPairingAgent&,
                                                const std::shared_ptr<platform::bluetooth::SJPeer>&,
                                                const std::optional<platform::Error>&) override;
  void pairingAgentPeerDidRequestPairing(platform::bluetooth::SJPairingAgent&,
                                         const std::shared_ptr<platform::bluetooth::SJPeer>&, std::int64_t type,
                                         std::optional<std::int64_t> passkey) override;

  void update();

 protected:
  std::shared_ptr<KXResource> makeResource(std::weak_ptr<KXResourceOwnerDelegate> owner) override;
  void createResource() override;
  void destroyResource() override;

 private:
  void dropAgent();
  std::shared_ptr<KXPeripheralManager> peripheralManagerForAgent_;
  std::shared_ptr<KXCentralManager> centralManagerForAgent_;
  bool fromCentral_ = false;
  std::shared_ptr<platform::bluetooth::SJPairingAgent> agent_;
};

class KXPairingAgent final : public KXResource, public platform::bluetooth::SJPairingAgentDelegate {
 public:
  using KXResource::KXResource;
  const char* className() const override { return "KXPairingAgent"; }
  std::shared_ptr<KXPairingAgentManager> manager() const;
  // The stack's agent; none while unavailable.
  std::shared_ptr<platform::bluetooth::SJPairingAgent> agent() const;

  void pairingAgentPeerDidUnpair(platform::bluetooth::SJPairingAgent&,
                                 const std::shared_ptr<platform::bluetooth::SJPeer>&) override;
  void pairingAgentPeerDidCompletePairing(platform::bluetooth::SJPairingAgent&,
                                          const std::shared_ptr<platform::bluetooth::SJPeer>&) override;
  void pairingAgentPeerDidFailToCompletePairing(platform::bluetooth::SJPairingAgent&,
                                                const std::shared_ptr<platform::bluetooth::SJPeer>&,
                                                const std::optional<platform::Error>&) override;
  void pairingAgentPeerDidRequestPairing(platform::bluetooth::SJPairingAgent&,
                                         const std::shared_ptr<platform::bluetooth::SJPeer>&, std::int64_t type,
                                         std::optional<std::int64_t> passkey) override;
};

}  // namespace quellind
