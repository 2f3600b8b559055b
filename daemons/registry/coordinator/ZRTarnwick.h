// The registry daemon's pairing coordinator: it turns a client's pairing request into a
// Bluetooth discovery or advertisement, pairs the wrist device, adds it to the messaging
// service's local pairing and hands the state machine back once the pairing finalizes.
//
// Contract:
// - Everything runs on the Bluetooth factory's queue, which is the registry daemon queue.
// - What survives a restart (device ID, advertised name, keys, readiness flags, the
//   pairing error) lives in the bound state machine's record, never in the coordinator.
// - Every pairing ends in finalize: the device is activated only when the pairing has a
//   pairing ID, is ready and carries no error; otherwise recovery starts, so the bond,
//   the messaging link and the store of a failed pairing are undone by its steps.
// - The pairing timer is a persistent wake timer (80 s from the first pairing request,
//   120 s from Bluetooth pairing): it runs on while the phone sleeps and never fires early.
// - A failed attempt leaves undo steps for whatever it set up, the messaging-service add of
//   a simultaneous pairing included.
// - Out-of-band keys and passcodes are handed on, never written to the log.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "daemons/registry/bluetooth/KXAdvertiser.h"
#include "daemons/registry/bluetooth/KXDevice.h"
#include "daemons/registry/bluetooth/KXDiscoverer.h"
#include "daemons/registry/bluetooth/KXFactory.h"
#include "daemons/registry/bluetooth/KXMassUnpairer.h"
#include "daemons/registry/bluetooth/KXOOBKeyGenerator.h"
#include "daemons/registry/bluetooth/KXScalablePipe.h"
#include "daemons/registry/core/discovery/ZRStateMachineDelegate.h"
#include "daemons/registry/core/records/ZRRecordsInterfaces.h"
#include "daemons/registry/seams/ZRDaemonSeams.h"
#include "daemons/registry/pairing/ZRStateMachine.h"
#include "daemons/registry/pairing/ZRStateMachineState.h"
#include "platform/alerts/Alert.h"
#include "platform/bluetooth/ScalablePipeManager.h"
#include "platform/dispatch/PersistentTimer.h"

namespace quellind {

class ZRDiscovery;

enum ZRPairingStrategy : std::uint64_t {
  ZRPairingStrategyUnknown = 0,
  ZRPairingStrategySimultaneous = 1,
  ZRPairingStrategySequential = 2,
};
enum ZRPairingStyle : std::uint64_t { ZRPairingStyleNone = 0, ZRPairingStyleOOB = 1, ZRPairingStylePasscode = 2 };

inline constexpr const char* kZRBeginningToPairNotification = "com.orvek.veskregistry.isbeginningtopair";
inline constexpr const char* kZRWatchSetupPushNotification = "com.orvek.veskregistry.watchsetuppush";
inline constexpr const char* kZRTarnwickTimerIdentifier = "com.orvek.VeskRegistry.Tarnwick";
// Seconds that replace the pairing time-outs when set to a positive number (tests shorten
// them); the built-in lengths hold otherwise.
inline constexpr const char* kZRTarnwickDefaultsDomain = "com.orvek.VeskRegistry";
inline constexpr const char* kZRTarnwickFirstRequestTimeoutKey = "pairingFirstRequestTimeoutSeconds";
inline constexpr const char* kZRTarnwickAfterBluetoothTimeoutKey = "pairingAfterBluetoothTimeoutSeconds";

// The 6-byte strategy record the two sides exchange before pairing.
platform::Data ZRDataFromPairingStrategy(std::uint64_t strategy, std::uint64_t style);
// 0 for anything but a well-formed record; the style is written only for one.
std::uint64_t ZRPairingStrategyFromData(const platform::Data& data, std::uint64_t* style);
std::optional<std::string> ZRStringFromPairingStrategy(std::uint64_t strategy);
// The advertising version carried in a wrist device's advertised name ("...#v1"/"...#v2");
// none when the name carries no version.
std::optional<std::int64_t> ZRAdvertisingVersionFromAdvertisedName(const std::string& name);

// The coordinator's pairing modes: which side of a pairing the phone plays and how the
// two sides authenticate; the advertising two are the numbers the pairing entry points
// pass (kZRPairingModeOOBAdvertise, kZRPairingModePasscodeAdvertise).
inline constexpr std::uint64_t kZRTarnwickModeIdle = 0;               // no pairing yet
inline constexpr std::uint64_t kZRTarnwickModeOOBDiscover = 1;        // the phone scans; out-of-band key
inline constexpr std::uint64_t kZRTarnwickModePasscodeDiscover = 2;   // the phone scans; passcode
inline constexpr std::uint64_t kZRTarnwickModeOOBAdvertise = 3;       // the phone advertises; out-of-band key
inline constexpr std::uint64_t kZRTarnwickModePasscodeAdvertise = 4;  // the phone advertises; passcode
inline constexpr std::uint64_t kZRTarnwickModeEnded = 5;              // the pairing ended, well or not

// Posts a system notification by name.
using ZRNotificationPoster = std::function<void(const std::string& name)>;

class ZRTarnwick final : public ZRPairingCoordinator,
                         public KXAdvertiserDelegate,
                         public KXDiscovererDelegate,
                         public KXPairerDelegate,
                         public KXOOBKeyGeneratorDelegate,
                         public KXMassUnpairerDelegate,
                         public KXResourceOwnerDelegate,
                         public ZRStateMachinePuppetDelegate,
                         public ZRPairingMachineDriver,
                         public platform::bluetooth::SJScalablePipeManagerDelegate,
                         public std::enable_shared_from_this<ZRTarnwick> {
 public:
  static constexpr double kFirstRequestTimeoutSeconds = 80.0;
  static constexpr double kAfterBluetoothTimeoutSeconds = 120.0;
  static constexpr double kSimultaneousBluetoothTimeoutSeconds = 35.0;

  // The registry daemon is reached through the bound machine's context (its records, the
  // messaging upkeep, readiness) and delegate (its recovery start and Bluetooth map); the
  // messaging service's local pairing through `rvx`; notifications through `poster` (none:
  // the system's notification centre).
  static std::shared_ptr<ZRTarnwick> initWithFactory(std::shared_ptr<KXFactory> factory,
                                                     std::shared_ptr<ZRRVXLocalPairingService> rvx,
                                                     ZRNotificationPoster poster = nullptr);

  // ---- ZRPairingCoordinator ----
  // Only the pairing state machine is driven (it hands itself over); any other machine, or
  // none, leaves the coordinator driving none.
  void resetWithMachine(const std::shared_ptr<ZRActiveMachine>& machine) override;
  bool isPairing() const override { return !pairers_.empty(); }
  bool canStartPairing() const override { return true; }
  void discoverAndPairWithAdvertisedNameAndOOBKey(const std::string& name, const platform::Data& key) override;
  void discoverAndPairWithAdvertisedNameAndDeviceID(const std::string& name, const platform::Uuid& pairingID) override;
  void advertiseAndPairWithAdvertisedName(const std::string& name, std::int64_t pairingMode,
                                          std::function<void()> getStartedBlock) override;
  void respondWithPasscode(std::int64_t passcode) override;
  void accountAndDeviceReady() override;
  void propertiesReceived() override;

  void bluetoothPaired(const platform::Uuid& bluetoothID);
  bool hasStartedPairing() const;
  bool isReady() const;
  std::uint64_t pairingMode() const { return pairingMode_; }
  void setPairingMode(std::uint64_t mode);
  std::uint64_t pairingStrategy() const { return pairingStrategy_; }
  std::uint64_t pairingStyle() const { return pairingStyle_; }
  void setPairingStrategy(std::uint64_t strategy, std::uint64_t style);
  void setPairingError();
  void timeout();
  void pairWithDevice(const std::shared_ptr<KXDevice>& device);
  // The write handler of the push characteristic.
  void handlePushWrite(const platform::Data& data, const std::function<void(bool)>& completion);
  const std::vector<std::shared_ptr<KXPairer>>& pairers() const { return pairers_; }
  bool hasTimer() const { return timer_ != nullptr; }
  // The alert that Bluetooth was restarted, for internal installs only: shown on a queue
  // of its own (the system alert blocks until answered), gone after 4 s, on an answer or
  // once Bluetooth works again. A dismissed alert's late answer changes nothing.
  void presentBluetoothAlert();
  void dismissBluetoothAlert();
  bool isShowingBluetoothAlert() const { return alertShowing_; }

  // ---- Engine callbacks ----
  void resourceAvailabilityDidChange(const std::shared_ptr<KXResource>&) override { update(); }
  void advertiserDeviceDidAppear(KXAdvertiser&, const std::shared_ptr<KXDevice>&) override { update(); }
  void advertiserReceivedPairingRequestForDevice(KXAdvertiser&, const std::shared_ptr<KXDevice>& device) override;
  void advertiserReceivedData(KXAdvertiser&, const platform::Data& data) override;
  void discovererDeviceDidBecomeDisplayable(KXDiscoverer&, const std::shared_ptr<KXDevice>& device) override;
  void discovererBluetoothMayHaveFailed(KXDiscoverer&) override;
  void discovererBluetoothIsWorking(KXDiscoverer&) override;
  void pairerRequestWithType(KXPairer& pairer, std::int64_t type, std::optional<std::int64_t> passkey) override;
  void pairerCompletedWithError(KXPairer& pairer, const std::optional<platform::Error>& error) override;
  std::shared_ptr<KXResource> pairerNewEndpointWithDelegate(KXPairer& pairer,
                                                            std::weak_ptr<KXResourceOwnerDelegate> owner) override;
  void pairerDidBeginToPair(KXPairer&) override;
  void generatorUpdatedKey(KXOOBKeyGenerator& generator) override;
  void unpairerDidFinishUnpairingDevices(KXMassUnpairer& unpairer, const std::set<platform::Uuid>& devices) override;
  void unpairerBluetoothMayHaveFailed(KXMassUnpairer&) override { update(); }
  void stateMachineDidReceiveEvent(ZRActiveMachine& machine, const std::string& event) override;
  std::string className() const override { return "ZRTarnwick"; }
  void scalablePipeManagerDidUpdateState(platform::bluetooth::SJScalablePipeManager&) override {}

  struct Private {};
  ZRTarnwick(Private, std::shared_ptr<KXFactory> factory, std::shared_ptr<ZRRVXLocalPairingService> rvx,
             ZRNotificationPoster poster);

 private:
  // Private: a machine is driven only when resetWithMachine asks it to hand itself over,
  // which also starts the coordinator afresh.
  void drivePairingMachine(const std::shared_ptr<pairing::ZRStateMachine>& machine) override;
  pairing::ZRStateMachineState* state() const;
  std::shared_ptr<ZRStateMachineDelegate> delegate() const { return machine_ ? machine_->delegate() : nullptr; }
  // The daemon's context, as the bound machine was given it; none without a machine.
  std::shared_ptr<ZRDaemonContext> daemonContext() const {
    return machine_ ? machine_->record()->daemonContext() : nullptr;
  }
  // The daemon's components, as the bound machine was given them; none without a machine.
  ZRMachinePeers peers() const { return machine_ ? machine_->record()->peers() : ZRMachinePeers{}; }
  // The paired record with that Bluetooth identifier, or none.
  std::optional<platform::Uuid> pairedPairingIDForBluetoothID(const platform::Uuid& bluetoothID) const;
  // Has the unpair flows take the registry record of the device being paired (one the
  // registry already holds as paired under an earlier Bluetooth pairing) at their next run.
  void unpairDuplicateDevice(const platform::Uuid& pairingID);
  static constexpr std::uint64_t kUnpairReasonNone = 0;
  // Discovery, which tells the registry's clients of passcodes and out-of-band keys.
  std::shared_ptr<ZRDiscovery> discovery() const;
  // The device records the pairing makes, updates and activates; none without a context.
  std::shared_ptr<ZRDeviceRecords> records() const;
  // The registry state directory the obliterate step empties; empty without a context.
  std::string stateDirectory() const;
  std::optional<platform::Uuid> zrDeviceUUID() const;
  std::optional<std::string> advertisedName() const;
  std::optional<platform::Data> oobKey() const;
  void setAdvertisedName(const std::string& name);
  void setOobKey(std::optional<platform::Data> key);
  void setZrDeviceUUID(std::optional<platform::Uuid> id);
  void addRecoveryStep(const std::shared_ptr<ZRRecoveryStep>& step);
  void mapBluetoothID(const platform::Uuid& bluetoothID);
  void finalizeIfReady(const char* reporter);
  void update();
  void enterMode(std::uint64_t mode);
  void endPairing(std::uint64_t mode);
  void setUpBluetooth();
  void runStartupBlocks(const char* why);
  void setStateMachineStateTo(const std::string& name);
  void exitPuppetStateMachineMode();
  void sendBeginningToPairNotification();
  static double timeoutSetting(std::string_view key, double fallback);
  void alertResponse(std::uint64_t alert, platform::alerts::AlertResponse response);
  void startTimer(double seconds);
  void invalidateTimer();
  void requestStep(KXPairer& pairer);
  void removePairer(KXPairer& pairer);
  void continueAfterAdd(const std::optional<platform::Error>& error);
  void continueAfterConnect(const std::optional<platform::Error>& error);
  void failWithCode(std::int64_t code);
  void startUnpairer(std::set<platform::Uuid> uuids);
  // While the phone advertises, any central can answer: one whose bond failed ends its own
  // attempt only (its messaging pairing undone, the pipe free for the next central).
  void endFailedCentralsAttempt(const platform::Uuid& peer);

  const std::shared_ptr<KXFactory> factory_;
  const std::shared_ptr<ZRRVXLocalPairingService> rvx_;
  const ZRNotificationPoster poster_;
  std::shared_ptr<pairing::ZRStateMachine> machine_;
  std::uint64_t nextPairingMode_ = 0;
  std::uint64_t pairingMode_ = 0;
  bool pairingIsSetUp_ = false;
  bool firstPairingRequestSent_ = false;
  bool failure_ = false;
  bool alertShowing_ = false;
  std::uint64_t alertGeneration_ = 0;
  std::shared_ptr<platform::dispatch::TimerSource> alertTimer_;
  bool beginningToPairNotificationSent_ = false;
  bool pushCharacteristicAdded_ = false;
  std::optional<platform::Uuid> pairedBTDeviceUUID_;
  std::shared_ptr<platform::dispatch::PersistentTimer> timer_;
  std::vector<std::function<void()>> startupBlocks_;
  std::shared_ptr<ZRConcurrentPipeManager> concurrentPipeFactory_;
  bool concurrentEndpointHandedOut_ = false;
  std::set<platform::Uuid> didSetPairingStrategy_;
  std::optional<platform::Error> lastBluetoothPairingError_;
  std::shared_ptr<KXDiscoverer> discoverer_;
  std::shared_ptr<KXAdvertiser> advertiser_;
  std::shared_ptr<KXScalablePipeManager> pipe_;
  std::shared_ptr<KXOOBKeyGenerator> generator_;
  std::shared_ptr<KXMassUnpairer> unpairer_;
  std::vector<std::shared_ptr<KXPairer>> pairers_;
  std::vector<std::shared_ptr<KXDevice>> pairingDevices_;
  std::uint64_t pairingStrategy_ = ZRPairingStrategyUnknown;
  std::uint64_t pairingStyle_ = ZRPairingStyleNone;
};

}  // namespace quellind
