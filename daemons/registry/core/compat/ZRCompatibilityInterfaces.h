// What the compatibility-state keeper needs of the pairing state machine, of the class-D
// messaging link and of the registry daemon. The real state machine, the link adapter of
// ZRRVXLinks.h and the daemon implement these; tests use small fakes.
//
// All calls are made on the registry daemon queue.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "daemons/registry/links/ZRImmutableRVXDevice.h"
#include "daemons/registry/links/ZRRemoteObjectDelegate.h"
#include "daemons/registry/protocol/ZRPropertyValue.h"
#include "platform/base/Value.h"
#include "platform/registry/DeviceCollection.h"
#include "platform/registry/Diffs.h"
#include "platform/registry/RegistryNames.h"

namespace quellind {

using platform::registry::ZRCompatibilityState;

// The active pairing state machine and its state, as the keeper sees them.
class ZRCompatibilityMachine {
 public:
  virtual ~ZRCompatibilityMachine() = default;
  // Of the machine.
  virtual bool invalidated() const = 0;
  virtual bool isAlmostPaired() const = 0;
  // Of its state (persisted with the machine).
  virtual std::optional<platform::Uuid> deviceID() const = 0;
  virtual bool isPaired() const = 0;
  virtual bool shouldAllowConnectionDuringPairing() const = 0;
  virtual ZRCompatibilityState compatibilityState() const = 0;
  virtual std::int64_t remotePairingVersion() const = 0;
  // 0: nothing sent yet.
  virtual ZRCompatibilityState lastCompatibilityStateSentToKivra() const = 0;
  virtual void setLastCompatibilityStateSentToKivra(ZRCompatibilityState state) = 0;
  // Seconds since 1 January 2001; 0: never.
  virtual double lastCompatibilityStateDateSentToKivra() const = 0;
  virtual void setLastCompatibilityStateDateSentToKivra(double seconds) = 0;
};

// The class-D link as far as traffic classes and the pairing-mode request go.
class ZRClassDTrafficLink {
 public:
  virtual ~ZRClassDTrafficLink() = default;
  // Empty while the link has none (or is held disconnected).
  virtual std::shared_ptr<ZRImmutableRVXDevice> defaultPairedDevice() const = 0;
  virtual void updateTrafficClassesWithClasses(std::shared_ptr<ZRRemoteObjectTrafficClasses> classes) = 0;
  // No sent block: a lost request is repaired by the next one or by the resend timer.
  virtual void sendPairingModeRequest(ZRCompatibilityState mode, const platform::Uuid& toRVXBTUUID) = 0;
  // What the link's callbacks carry to name it (the ZRRemoteObject's address).
  virtual const void* identity() const = 0;
};

// What the keeper asks of the registry daemon.
class ZRCompatibilityDelegate {
 public:
  virtual ~ZRCompatibilityDelegate() = default;

  // The status-code election's outcome.
  virtual std::uint64_t statusCode() = 0;
  // Empty when no machine is installed.
  virtual std::shared_ptr<ZRCompatibilityMachine> activeMachine() = 0;
  // The active recovery manager reports a recovery under way.
  virtual bool isRecoveryActive() = 0;
  virtual std::shared_ptr<const platform::registry::ZRMutableDeviceCollection> deviceCollection() = 0;
  // Empty until the links exist.
  virtual std::shared_ptr<ZRClassDTrafficLink> classDLink() = 0;

  // Saves the device history and the active state machine.
  virtual void saveZRState() = 0;
  // Applied, saved and broadcast as every diff is.
  virtual void applyDiffToDeviceCollection(
      const std::shared_ptr<const platform::registry::ZRDeviceCollectionDiff>& diff) = 0;
  // The paired-sync advisor and the usage-prediction notifier live on the main queue; the
  // daemon hops there itself (the advisor synchronously, the refresh asynchronously).
  virtual void setSyncAdvisorCompatibilityState(ZRCompatibilityState state) = 0;
  virtual void refreshPrognelState() = 0;
  // A partial property update to the paired device over the class-C link.
  virtual void rvxSendProperties(const registry::protocol::ZRPropertyDictionary& properties,
                                 bool thisIsAllOfThem) = 0;

  // Idle settling: queued on the registry daemon queue, and the "notIdle" transaction,
  // taken unless already held (the settle releases it).
  virtual void queueOnIdleSettleState() = 0;
  virtual void holdNotIdleTransaction() = 0;
  // The recovery's vote for unpairing.
  virtual bool hasRecoveryStatusCodeVote() = 0;
  virtual void castRecoveryStatusCodeVote() = 0;
  // Drops the pairing vote and the "pairing" transaction.
  virtual void dropPairingStatusCodeVoteAndTransaction() = 0;
};

}  // namespace quellind
