// Removes Bluetooth bonds of this system's wrist devices: those among a given set of
// UUIDs, or, with no set, every bonded peer that this system paired as a wrist device
// (tagged kKXWristDeviceTag when its pairing completed). Bonds of the phone's other
// accessories are never touched.
//
// Contract: it unpairs the matching peers at once, waits until the stack reports each one
// unpaired or 2 seconds pass, and then reports the UUIDs unpaired, once. It keeps itself
// alive while it works, so a caller may start one and forget it. Everything runs on the
// factory queue.
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "daemons/registry/bluetooth/KXPairingAgent.h"
#include "platform/dispatch/Source.h"

namespace quellind {

inline constexpr const char* kKXWristDeviceTag = "IsOrvekWatch";

class KXMassUnpairer;

class KXMassUnpairerDelegate {
 public:
  virtual ~KXMassUnpairerDelegate() = default;
  virtual void unpairerDidFinishUnpairingDevices(KXMassUnpairer& unpairer, const std::set<platform::Uuid>& devices) = 0;
  virtual void unpairerBluetoothMayHaveFailed(KXMassUnpairer&) {}
};

class KXMassUnpairer final : public KXResourceOwnerDelegate,
                             public platform::bluetooth::SJPairingAgentDelegate,
                             public std::enable_shared_from_this<KXMassUnpairer> {
 public:
  static constexpr double kTimeoutSeconds = 2.0;
  static std::shared_ptr<KXMassUnpairer> initWithDelegate(std::weak_ptr<KXMassUnpairerDelegate> delegate,
                                                          std::optional<std::set<platform::Uuid>> uuids);
  ~KXMassUnpairer() override;

  bool finished() const { return !agent_; }
  const std::optional<std::set<platform::Uuid>>& requestedUUIDs() const { return requestedUUIDs_; }
  void update();

  void resourceAvailabilityDidChange(const std::shared_ptr<KXResource>&) override { update(); }
  void pairingAgentPeerDidUnpair(platform::bluetooth::SJPairingAgent&,
                                 const std::shared_ptr<platform::bluetooth::SJPeer>& peer) override;

  struct Private {};
  explicit KXMassUnpairer(Private) {}

 private:
  bool isWanted(const std::shared_ptr<platform::bluetooth::SJPeer>& peer) const;
  void setTimer(double seconds, std::function<void()> block);

  std::shared_ptr<KXPairingAgent> agent_;
  std::set<platform::Uuid> devicesUnpaired_;
  std::vector<std::shared_ptr<platform::bluetooth::SJPeer>> peersToUnpair_;
  bool unpairing_ = false;
  bool finishedUnpairing_ = false;
  std::weak_ptr<KXMassUnpairerDelegate> delegate_;
  std::shared_ptr<platform::dispatch::TimerSource> currentTimer_;
  std::shared_ptr<KXMassUnpairer> me_;
  std::optional<std::set<platform::Uuid>> requestedUUIDs_;
};

}  // namespace quellind
