// The compatibility state: how much the phone and the active wrist device may say to each
// other. It is derived from the status code, the active state machine, the recovery
// manager and the versions the messaging service reports for the peer, and from it the
// keeper limits the class-D link's traffic classes, writes it (with the status code) into
// the active device record, hands it to the paired-sync advisor and tells the wrist
// device which state to enter.
//
//   state  traffic class of the class-D link                   drop unmatching
//   0      none (an empty set)                                 no
//   1      "com.orvek.rvx.trafficclass.veskregistry.check"     no
//   2      "com.orvek.rvx.trafficclass.veskregistry.update"    yes
//   3      "com.orvek.rvx.trafficclass.veskregistry.configure" no
//   4      "com.orvek.rvx.trafficclass.all"                    no
// Any other value behaves as 0. Combining two states takes the lower.
//
// Contract:
// - Made and used only on the registry daemon queue (the context's queue); the link's
//   traffic-class question arrives there too, as its client queue is that queue.
// - Reads the status code, the active machine, the active recovery manager, the device
//   collection and the sync advisor from the daemon's context when it acts, and calls the
//   property exchange and the sync notifier it is given; it holds all of them weakly.
// - The wrist device is told a state at once unless it was told the same state at most
//   2.0 seconds ago; then one resend is scheduled instead. At most one resend timer exists
//   ("com.orvek.quellind.timer.compatibilitystateresend", 2.0 s, never early, queued on the
//   registry daemon queue); it resends the last state told, without changing its date.
//   The last state and its date live in the state machine's state and survive restarts.
// - State 0 is never sent. Without the active device's Bluetooth identifier or without the
//   class-D link the request is recorded but cannot go out; the log says so.
// - Without a default paired device on the class-D link the traffic mode is left as it is.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "daemons/registry/core/compat/ZRCompatibilityInterfaces.h"
#include "daemons/registry/seams/ZRDaemonContext.h"
#include "daemons/registry/seams/ZRServiceTable.h"
#include "platform/dispatch/PersistentTimer.h"
#include "platform/dispatch/Queue.h"
#include "platform/registry/Device.h"
#include "platform/registry/Support.h"

namespace quellind {

class ZRPrognelSyncNotifier;
class ZRPropertyExchange;

inline constexpr const char* kZRTrafficClassCheck = "com.orvek.rvx.trafficclass.veskregistry.check";
inline constexpr const char* kZRTrafficClassUpdate = "com.orvek.rvx.trafficclass.veskregistry.update";
inline constexpr const char* kZRTrafficClassConfigure = "com.orvek.rvx.trafficclass.veskregistry.configure";
inline constexpr const char* kZRTrafficClassAll = "com.orvek.rvx.trafficclass.all";
inline constexpr const char* kZRCompatibilityStateResendTimerIdentifier =
    "com.orvek.quellind.timer.compatibilitystateresend";
inline constexpr double kZRCompatibilityStateResendInterval = 2.0;

class ZRCompatibilityStateKeeper : public ZRCompatibilityPublisher,
                                   public std::enable_shared_from_this<ZRCompatibilityStateKeeper> {
 public:
  // `versions` is the daemon's version info: its minimum and maximum are the accepted range
  // of peer versions, and the keeper writes its legacy pairing compatibility version.
  ZRCompatibilityStateKeeper(const std::shared_ptr<ZRDaemonContext>& context,
                             std::shared_ptr<platform::registry::ZRPairingCompatibilityVersionInfo> versions,
                             std::weak_ptr<ZRCompatibilityDelegate> delegate);
  ~ZRCompatibilityStateKeeper();
  ZRCompatibilityStateKeeper(const ZRCompatibilityStateKeeper&) = delete;
  ZRCompatibilityStateKeeper& operator=(const ZRCompatibilityStateKeeper&) = delete;

  // The components it tells, held weakly: the daemon owns them and the keeper. One left
  // empty is skipped.
  struct Peers {
    std::weak_ptr<ZRPrognelSyncNotifier> syncNotifier;      // states the traffic classes again
    std::weak_ptr<ZRPropertyExchange> propertyExchange;     // sends the version workaround's property
  };
  void setPeers(Peers peers) { peers_ = std::move(peers); }

  const std::shared_ptr<platform::registry::ZRPairingCompatibilityVersionInfo>& versions() const { return versions_; }
  std::int64_t minPairingCompatibilityVersion() const { return versions_->minPairingCompatibilityVersion(); }
  std::int64_t maxPairingCompatibilityVersion() const override { return versions_->maxPairingCompatibilityVersion(); }
  // Logs, as errors, the local versions overridden through the preferences and the remote
  // ones the messaging preferences override (those read once per process).
  void logIfVersionsAreOverridden() const;

  // Whether the active machine's remote pairing version is refused: above the maximum,
  // below the minimum, or below the quick-switch minimum while more than one record is
  // paired or active and not archived (a peer that old may be the only device, never a
  // second one). Without a machine the remote version counts as 0.
  bool isVersionMismatched() const;
  // The same test of given versions, for a caller without a keeper.
  static bool isVersionMismatched(const platform::registry::ZRPairingCompatibilityVersionInfo& versions,
                                  const platform::registry::ZRMutableDeviceCollection* collection,
                                  std::int64_t remotePairingVersion);

  // ---- The states ------------------------------------------------------------------------
  // 0 while unpairing or switching, or without a live machine that names a device;
  // otherwise the machine's state, at least 1.
  ZRCompatibilityState compatibilityState();
  // The state the peer's versions allow: 1 when it is not the active device, 0 when it
  // reports no version, 2 outside the accepted range (bounds included), else 4.
  // `shouldForce` has no effect.
  ZRCompatibilityState compatibilityStateWithRVXDevice(const std::shared_ptr<ZRImmutableRVXDevice>& device,
                                                       bool shouldForce = false);
  // The lower of the machine's state (at least 1; 3 during a recovery) and the given one.
  ZRCompatibilityState combinedCompatibilityStateWithVersionCompatibilityState(ZRCompatibilityState versionState);

  // The traffic class of a state, or none.
  static std::optional<std::string> getCompatibilityStateString(std::uint64_t state);
  static std::shared_ptr<ZRRemoteObjectTrafficClasses> trafficClassesWithCompatibilityState(std::uint64_t state);

  // ---- Traffic classes of the class-D link -----------------------------------------------
  // The class-D link, once the messaging links are stored; without it nothing is sent.
  void setClassDLink(std::shared_ptr<ZRClassDTrafficLink> link) { classDLink_ = std::move(link); }
  void RVXSetTrafficMode();
  // A link's question; only the class-D link (by identity) gets an answer.
  std::shared_ptr<ZRRemoteObjectTrafficClasses> remoteObjectNeedsTrafficClasses(
      const void* link, const std::shared_ptr<ZRImmutableRVXDevice>& device);

  // ---- Publishing and the wrist device ---------------------------------------------------
  // Saves the daemon state, sets the traffic mode, writes status code and state into the
  // active device record, tells the sync advisor and updates the legacy version.
  void notifyStateChanged() override;
  void requestKivraTransitionToCompatibilityState(ZRCompatibilityState state) override;
  // With the machine's own state (not the combined one).
  void requestKivraTransitionToCompatibilityState();
  void scheduleSendCompatibilityState();
  void cancelSendCompatibilityState();
  void _resendCompatibilityState();
  bool hasResendTimer() const { return kivraSetCompatibilityStateTimer_ != nullptr; }

  // The active device record's Bluetooth identifier, or none.
  std::optional<platform::Uuid> _activeDeviceBTRVXUUID();
  static std::optional<platform::Uuid> _rvxBTUUIDForDevice(const platform::registry::ZRMutableDevice& device);

  // ---- Delegates of the election and the recovery manager --------------------------------
  void statusCodeManagerElectionOutcomeChanged(std::uint64_t statusCode);
  void recoveryManagerActiveStateDidChange(bool active);

  // ---- The version-4 workaround ----------------------------------------------------------
  bool shouldVersion4CompatibilityBeEnabled();
  bool version4CompatibilityWorkaround();
  // 0 while the workaround is in force, otherwise 4.
  std::int64_t version4CompatibilityWorkaroundVersion();
  void updateLegacyPairingCompatibilityVersion();
  void pushVersion4CompatibilityMessageIfNeeded() override;
  void hlnTriggerVersion4Workaround() { pushVersion4CompatibilityMessageIfNeeded(); }
  // Binds the version-4 workaround request (one way).
  void registerRequests(ZRServiceTable& table);

 private:
  void sendPairingMode(ZRCompatibilityState state, const char* why);
  // The keeper's view of the context's active machine; none without a machine or its state.
  std::shared_ptr<ZRCompatibilityMachine> activeMachine() const;
  std::shared_ptr<const platform::registry::ZRMutableDeviceCollection> deviceCollection() const;

  std::weak_ptr<ZRDaemonContext> context_;
  Peers peers_;
  std::shared_ptr<platform::dispatch::Queue> queue_;
  std::shared_ptr<ZRClassDTrafficLink> classDLink_;
  std::shared_ptr<platform::registry::ZRPairingCompatibilityVersionInfo> versions_;
  std::weak_ptr<ZRCompatibilityDelegate> delegate_;
  std::shared_ptr<platform::dispatch::PersistentTimer> kivraSetCompatibilityStateTimer_;
};

}  // namespace quellind
