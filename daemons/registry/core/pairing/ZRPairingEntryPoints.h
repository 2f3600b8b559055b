// The registry daemon's pairing entry points and the operations that follow a pairing
// client: the four requests that start the pairing of a new wrist device, the answers the
// client gives during pairing (passcode, go-ahead, compatibility state), the aborts of a
// pairing, the unpair request of a client and the version tests that decide whether
// another device may be paired.
//
// Contract:
// - Made and used only on the registry daemon queue. The checks of the four pairing
//   requests run later, on the delayed-pairing-request queue, which targets the registry
//   daemon queue and is held suspended until the daemon has settled after start-up and
//   again while a recovery runs: a request made meanwhile waits there, in order, and is
//   checked against the state of the moment it runs.
// - Checks run in a fixed order and the first that refuses answers the reply with its
//   pairing error (ZRPairingErrorDomain) and changes nothing else:
//     phone side, out of band:  36 cannot pair another, 9 Bluetooth off,
//                               3 busy (and the running pairing is aborted), 30 restricted
//     phone side, passcode:     36, 9, 4 unknown device, 3 (and abort), 30
//     wrist side, out of band:  9, 3 the coordinator is pairing (and abort)
//     wrist side, passcode:     9, 3 the coordinator is pairing (no abort)
//   The aborts that follow a busy refusal are queued on the registry daemon queue behind
//   the current work.
// - A request that passes replaces the daemon's "pairing" transaction and pairing vote.
//   The phone side then switches to no active device (forced, switch type 2) and, when
//   the switch completes whatever its outcome, records the request in the state, hands it
//   to the pairing coordinator, stops the watch set-up push and answers none. The wrist
//   side answers none when the coordinator reports that the pairing has got started.
// - Every reply is answered at most once; an empty reply is skipped. A second call of a
//   coordinator's get-started block is ignored.
// - The stand-alone mode check reads the dictionary "Magnet" of the Bluetooth stack's
//   debug preference domain "com.orvek.bluetooth.debug"; when it holds
//   "DisableWatchConnection" the key is removed and written back, the "StandAloneMode"
//   alert is re-armed and presented, and the stack's daemon (process "radio-sim") gets
//   signal 9 so that it starts again without the setting.
// - An unpair request marks the unpair as requested in the device's recovery manager
//   (the remote-unpair step's options "shouldObliterate", "shouldBrick" and
//   "shouldPreserveESim" carry the client's flags) and lets the daemon settle; while the
//   election says pairing, recovery starts at once. The reply means requested, not done.
// - A client's abort sets the remote-unpair step's "abortReason" option (and
//   "shouldPreserveESim"), records the client in the pairing report and, when there are
//   steps to run, the pairing error 29 (user request) or 19.
// - The pairing error of the state is set at most once per pairing here: only when none
//   is set, so the first cause wins.
// - No kernel trace facility exists here: the pairing milestones are debug-level log
//   lines "kdebug trace 0x%X".
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "daemons/registry/core/pairing/ZRPairingInterfaces.h"
#include "daemons/registry/seams/ZRDaemonContext.h"
#include "daemons/registry/seams/ZRServiceTable.h"
#include "platform/base/UserDefaults.h"
#include "platform/base/Value.h"
#include "platform/dispatch/Queue.h"

namespace quellind {

class ZRStateMachineSlots;
class ZRDiscovery;
class ZRUnpairFlowRunner;
class ZRCompatibilityStateKeeper;
class ZRWatchSetupPusher;
class ZRRegistryDialogs;
class ZRDeviceRecords;

// Pairing error codes of these requests.
inline constexpr std::int64_t kZRPairingErrorNotIdle = 3;
inline constexpr std::int64_t kZRPairingErrorUnknownDevice = 4;
inline constexpr std::int64_t kZRPairingErrorInternalError = 5;
inline constexpr std::int64_t kZRPairingErrorPairingClientDied = 8;
inline constexpr std::int64_t kZRPairingErrorBluetoothNotOn = 9;
inline constexpr std::int64_t kZRPairingErrorAborted = 19;
inline constexpr std::int64_t kZRPairingErrorUserRequestedAbort = 29;
inline constexpr std::int64_t kZRPairingErrorRestricted = 30;
inline constexpr std::int64_t kZRPairingErrorDevicesNotCompatible = 35;
inline constexpr std::int64_t kZRPairingErrorCannotPairAnotherDevice = 36;

// The elected status code while a pairing runs.
inline constexpr std::uint64_t kZRStatusCodePairing = 1;
// The forced switch of the pairing entry points.
inline constexpr std::uint64_t kZRSwitchTypePairingEntry = 2;
// Pairing modes of the wrist-device-side requests.
inline constexpr std::int64_t kZRPairingModeOOBAdvertise = 3;
inline constexpr std::int64_t kZRPairingModePasscodeAdvertise = 4;

// The Bluetooth stack's debug switch that keeps the phone from connecting to a watch.
inline constexpr const char* kZRBluetoothDebugDefaultsDomain = "com.orvek.bluetooth.debug";
inline constexpr const char* kZRBluetoothMagnetPreference = "Magnet";
inline constexpr const char* kZRBluetoothDisableWatchConnectionKey = "DisableWatchConnection";
inline constexpr const char* kZRStandAloneModeAlertName = "StandAloneMode";
inline constexpr int kZRStandAloneRestartSignal = 9;

// Dead pairing client diagnostics.
inline constexpr const char* kZRMissingPairingClientStackshotReason = "missingPairingClient";
inline constexpr std::uint32_t kZRMissingPairingClientExceptionNumber = 0xBAAAAAAD;
// Trace codes.
inline constexpr std::uint32_t kZRTracePairingShouldContinue = 0x2BBA01C8;
inline constexpr std::uint32_t kZRTraceCompatibilityStateNormal = 0x2BBA01B8;
// The run-companion-application dialog telling that the watch was unpaired.
inline constexpr std::int64_t kZRDialogKindWatchWasUnpaired = 3;

class ZRPairingEntryPoints : public std::enable_shared_from_this<ZRPairingEntryPoints> {
 public:
  using Reply = std::function<void(const std::optional<platform::Error>&)>;

  // The context's queue is the registry daemon queue, which `delayPairingRequestQueue`
  // targets; the context is held weakly and read at each call. `defaults` is where the
  // Bluetooth stack's debug domain is read and written (the process's store unless given).
  static std::shared_ptr<ZRPairingEntryPoints> create(const std::shared_ptr<ZRDaemonContext>& context,
                                                      std::shared_ptr<platform::dispatch::Queue> delayPairingRequestQueue,
                                                      std::weak_ptr<ZRPairingDelegate> delegate,
                                                      platform::UserDefaults* defaults = nullptr,
                                                      ZRPairingPlatform platform = {});

  // The peers it calls, held weakly: the daemon owns them and it. One left empty is skipped
  // (each call below says what it does then).
  struct Peers {
    std::weak_ptr<ZRStateMachineSlots> stateMachineSlots;
    std::weak_ptr<ZRDiscovery> discovery;
    std::weak_ptr<ZRUnpairFlowRunner> unpairFlowRunner;
    std::weak_ptr<ZRCompatibilityStateKeeper> compatibilityKeeper;
    std::weak_ptr<ZRWatchSetupPusher> watchPusher;
    std::weak_ptr<ZRRegistryDialogs> dialogs;
    // Holds the device a waiting pairing request names against clean-ups.
    std::weak_ptr<ZRDeviceRecords> records;
  };
  void setPeers(Peers peers) { peers_ = std::move(peers); }

  // Binds the requests of the public service these operations serve.
  void registerRequests(ZRServiceTable& table);

  // ---- Pairing requests ----
  void hlnCompanionOOBDiscoverAndPairWithName(const std::string& advertisedName, const platform::Data& oobKey,
                                              const platform::Dictionary& options, Reply operationHasBegun);
  void hlnCompanionPasscodePairWithDeviceID(const platform::Uuid& pairingID, const platform::Dictionary& options,
                                            Reply operationHasBegun);
  void hlnKivraOOBAdvertiseAndPairWithName(const std::string& advertisedName, Reply operationHasBegun);
  void hlnKivraPasscodeAdvertiseAndPairWithName(const std::string& advertisedName, Reply operationHasBegun);

  void checkAndDisableStandAloneMode();
  void clearHopvaneAdvertisingIdentifierSeedIfNeeded();

  // ---- During pairing ----
  void decideWhetherToReportPairingAttempt();
  void handleDeadPairingClientWithName(const std::string& clientPath);
  void abortPairingUserRequested();
  void abortPairingDevicesNotCompatible();
  // A client's abort of the pairing under way: ignored when paired, unpaired or already
  // recovering; otherwise recorded (recordClientAbortWithReason) and the recovery starts,
  // or the machine is told when there are no steps to run.
  void hlnAbortPairingWithReason(const std::optional<std::string>& reason, ZRCaller& caller);
  // What a client's abort records: the pairing report, the remote-unpair step and the
  // pairing error.
  void recordClientAbortWithReason(const std::optional<std::string>& reason, const std::string& clientPath);
  void hlnNotifyPasscode(std::int64_t passcode, const std::optional<platform::Uuid>& deviceID);
  void hlnPairingShouldContinue();
  void hlnEnterCompatibilityState(std::uint16_t compatibilityState, const std::optional<platform::Uuid>& deviceID);

  // ---- Unpair ----
  // `caller` is the client's name, for the log only.
  void unpairWithDeviceID(const std::optional<platform::Uuid>& deviceID, bool shouldObliterate, bool shouldBrick,
                          bool shouldPreserveESim, const std::string& caller, Reply operationHasBegun);
  void hlnRetriggerUnpairInfoDialog(std::function<void()> reply);

  // ---- Version tests ----
  bool canPairAnotherDevice();
  // The compatibility keeper's test of the active peer's version.
  bool isVersionMismatched() const;

  struct Private {};
  ZRPairingEntryPoints(Private, const std::shared_ptr<ZRDaemonContext>& context,
                       std::shared_ptr<platform::dispatch::Queue> delayPairingRequestQueue,
                       std::weak_ptr<ZRPairingDelegate> delegate, platform::UserDefaults& defaults,
                       ZRPairingPlatform platform);

 private:
  enum class AbortCause { UserRequested, DevicesNotCompatible };

  // The compatibility keeper's log of versions the preferences override.
  void logIfVersionsAreOverridden() const;

  void companionOOBChecks(const std::string& name, const platform::Data& key, const platform::Dictionary& options,
                          Reply reply);
  void companionPasscodeChecks(const platform::Uuid& pairingID, const platform::Dictionary& options, Reply reply);
  // The wrist-device-side requests (pairing mode out of band or passcode).
  void kivraAdvertiseAndPair(const std::string& advertisedName, std::int64_t pairingMode, Reply operationHasBegun);
  void kivraAdvertiseChecks(const std::string& name, std::int64_t pairingMode, Reply reply);
  // Runs the block on the delayed-pairing-request queue; a reply that cannot be served
  // any more (the daemon is gone) gets the internal error.
  void onDelayedQueue(Reply reply, std::function<void(Reply)> block);
  void queueAbortPairingUserRequested();
  void abortPairing(AbortCause cause);
  static void answer(const Reply& reply, const std::optional<platform::Error>& error);
  // False, with the reply answered (pairing error 5), when the coordinator cannot start a
  // pairing at all (no Bluetooth pairer behind it): the client is told now instead of
  // being told that a pairing began that never will.
  bool canStartPairing(const Reply& reply) const;

  // ---- What the context and the peers hold; each answers nothing (or does nothing) without it ----
  // The active machine's state record, used at once and never kept.
  ZRStateMachineState* activeState() const;
  std::shared_ptr<ZRActiveMachine> activeMachine() const;
  void processEvent(const std::string& event) const;
  std::shared_ptr<ZRActiveRecoveryManager> activeRecoveryManager() const;
  std::shared_ptr<ZRActiveRecoveryManager> recoveryManagerForDeviceID(const std::optional<platform::Uuid>& deviceID) const;
  // Removes the steps that make no sense for an archived device (discovery's rule).
  void lightenUnpairForArchivedDevices(const std::shared_ptr<ZRActiveRecoveryManager>& manager) const;
  // Lets the flow runner's next settle look for requested unpairs again.
  void clearNothingNeedsToBeUnpaired() const;
  std::shared_ptr<ZRPairingCoordinator> pairingCoordinator() const;
  std::uint64_t statusCode() const;
  std::shared_ptr<const platform::registry::ZRMutableDeviceCollection> deviceCollection() const;
  bool watchPairingRestricted() const;
  // The versions the compatibility keeper holds (read at start-up), else the system's of now.
  std::shared_ptr<const platform::registry::ZRPairingCompatibilityVersionInfo> pairingCompatibilityVersions() const;
  // Through the switcher; without one the completion still gets its answer (error 5).
  void switchActiveDevice(const std::optional<platform::Uuid>& pairingID, bool force, std::uint64_t switchType,
                          std::function<void(const std::optional<platform::Error>&)> completion) const;
  void abortWatchPusher() const;
  void displayRunVazudaDialog(std::int64_t kind) const;
  std::uint64_t lastUnpairReason() const;
  std::shared_ptr<ZRAlertEngine> alertEngine() const;
  // The reply, answering at most once; empty stays empty.
  static Reply once(Reply reply);

  std::weak_ptr<ZRDaemonContext> context_;
  Peers peers_;
  std::shared_ptr<platform::dispatch::Queue> registryQueue_;
  std::shared_ptr<platform::dispatch::Queue> delayPairingRequestQueue_;
  std::weak_ptr<ZRPairingDelegate> delegate_;
  platform::UserDefaults& defaults_;
  ZRPairingPlatform platform_;
};

}  // namespace quellind
