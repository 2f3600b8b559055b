// Decides when the messaging service has paired the wrist device, seen from the daemon's
// messaging links (one per protection class): once every link knows a default paired
// device with a known maximum compatibility version, the observers are told, once. The
// check can be switched off, which holds the links disconnected.
//
// Contract: no queue of its own; it runs on the links' delegate queue, where its owner
// calls it too. A link without a default paired device has not paired, and an agent
// watching no links never reports a pairing.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "daemons/registry/links/ZRRemoteObject.h"
#include "daemons/registry/links/ZRRemoteObjectDelegate.h"

namespace quellind {

// The compatibility version a device reports while it does not know it.
inline constexpr std::uint64_t kKXUnknownCompatibilityVersion = 0x7fffffffffffffffULL;

// One messaging link as the agent uses it.
class KXRVXPairingLink {
 public:
  virtual ~KXRVXPairingLink() = default;
  // The default paired device's maximum compatibility version; none without a device.
  virtual std::optional<std::uint64_t> defaultPairedDeviceMaxCompatibilityVersion() const = 0;
  virtual void setDisconnected(bool disconnected) = 0;
  virtual void addConnectivityObserver(std::weak_ptr<ZRRemoteObjectConnectivityObserver> observer) = 0;
};

// A daemon link as a pairing link.
class KXRemoteObjectPairingLink final : public KXRVXPairingLink {
 public:
  explicit KXRemoteObjectPairingLink(std::shared_ptr<ZRRemoteObject> link) : link_(std::move(link)) {}
  std::optional<std::uint64_t> defaultPairedDeviceMaxCompatibilityVersion() const override;
  void setDisconnected(bool disconnected) override { link_->setDisconnected(disconnected); }
  void addConnectivityObserver(std::weak_ptr<ZRRemoteObjectConnectivityObserver> observer) override {
    link_->addConnectivityObserver(std::move(observer));
  }

 private:
  std::shared_ptr<ZRRemoteObject> link_;
};

class KXRVXDevicePairingAgent;

class KXRVXDevicePairingAgentObserver {
 public:
  virtual ~KXRVXDevicePairingAgentObserver() = default;
  virtual void rvxPairingAgentRVXDidPair(KXRVXDevicePairingAgent& agent) = 0;
};

class KXRVXDevicePairingAgent final : public ZRRemoteObjectConnectivityObserver,
                                      public std::enable_shared_from_this<KXRVXDevicePairingAgent> {
 public:
  // Registers the agent as connectivity observer of every link.
  static std::shared_ptr<KXRVXDevicePairingAgent> initWithRemoteObjects(
      std::vector<std::shared_ptr<KXRVXPairingLink>> remoteObjects);

  // Observers are held weakly and told in the order they were added.
  void addRVXPairingAgentObserver(const std::shared_ptr<KXRVXDevicePairingAgentObserver>& observer);
  void removeRVXPairingAgentObserver(const KXRVXDevicePairingAgentObserver* observer);
  // Switching the check off forgets that the observers were told, so that switching it on
  // again watches anew.
  void disablePairingCheck(bool disable);

  void remoteObjectRVXServiceAvailable(const std::shared_ptr<ZRRemoteObject>& link,
                                       const std::shared_ptr<ZRImmutableRVXDevice>& device) override;
  void update();

  bool isPaired() const { return isPaired_; }
  bool isDisabled() const { return isDisabled_; }

  struct Private {};
  KXRVXDevicePairingAgent(Private, std::vector<std::shared_ptr<KXRVXPairingLink>> remoteObjects)
      : remoteObjects_(std::move(remoteObjects)) {}

 private:
  std::vector<std::shared_ptr<KXRVXPairingLink>> remoteObjects_;
  bool isPaired_ = false;
  bool isDisabled_ = false;
  std::vector<std::weak_ptr<KXRVXDevicePairingAgentObserver>> observers_;
};

}  // namespace quellind
