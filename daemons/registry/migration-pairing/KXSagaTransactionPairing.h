// The routing-slip step that pairs this phone over Bluetooth LE with the wrist device
// being moved to it, out of band.
//
// The wrist device offers on the pairing service a record sealed with the migration key
// that carries an out-of-band key and a challenge; the phone opens it, writes the
// challenge back (with its own device name) sealed with the same key, and pairs,
// answering the stack's out-of-band prompt with that key. The step then publishes the
// wrist device's Bluetooth UUID as the operand "newlyPairedSindralID"; its rollback
// unpairs that device and removes the operand.
//
// Contract:
// - Runs in the companion role (operand "iAmACompanionDevice" YES, as the migration slip
//   gives it) or the advertiser role (NO): the phone then advertises, makes its own
//   out-of-band key, offers it on the read characteristic sealed with the migration key
//   in the record the wrist device offers in the other role (the one road by which the
//   wrist device can learn it), and pairs the device that asks, answering the stack's
//   out-of-band prompt with that key.
// - Collaborators come from the slip's service registry: the Bluetooth factory under
//   kKXServiceBluetoothFactory, the migration keymaster (a migration::KXKeymaster) under
//   kKXServiceMigrationKeymaster, the service disconnection and the migrator's
//   notifier. Everything, timers included, runs on the factory queue, which is the
//   slip's queue.
// - With "discoverableSindralID" given, only the device of that UUID is read: a stranger
//   advertising the migration name cannot end the step. Without it, devices advertising
//   the migration name (when naming is enabled) are read, and one whose record does not
//   open is passed over for the rest of the run while the search goes on.
// - Every failure is one error of kKXSagaTransactionPairingErrorDomain (or the pairer's
//   or writer's error) on the entry, persisted at once; the step then undoes its own
//   pairing, reconnects the messaging services it disconnected and completes, so that
//   the slip rolls back the steps before it.
// - Key material (the migration key, the out-of-band key) is never logged.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "daemons/registry/bluetooth/KXAdvertiser.h"
#include "daemons/registry/bluetooth/KXCharacteristicReader.h"
#include "daemons/registry/bluetooth/KXCharacteristicWriter.h"
#include "daemons/registry/bluetooth/KXDevice.h"
#include "daemons/registry/bluetooth/KXDiscoverer.h"
#include "daemons/registry/bluetooth/KXFactory.h"
#include "daemons/registry/bluetooth/KXMassUnpairer.h"
#include "daemons/registry/bluetooth/KXOOBKeyGenerator.h"
#include "daemons/registry/bluetooth/KXPeripheralConnector.h"
#include "daemons/registry/migration/KXKeymaster.h"
#include "daemons/registry/protocol/ZRPBBTMigration.h"
#include "daemons/registry/workflows/KXWorkflowServices.h"
#include "platform/dispatch/Source.h"

namespace quellind::workflows {

inline constexpr const char* kKXSagaTransactionPairingErrorDomain = "com.orvek.veskregistry.saga.KXSagaTransactionPairing";
enum KXSagaTransactionPairingError : std::int64_t {
  kKXPairingErrorTimeout = 0,                       // "Timeout", in state 1
  kKXPairingErrorTimeoutOutsidePairing = 1,         // "Timeout", in another state
  kKXPairingErrorOOBKeyChanged = 2,                 // advertiser role
  kKXPairingErrorCouldNotUnpair = 4,                // "Bluetooth was not able to unpair device %@ during rollback"
  kKXPairingErrorWrongPairingType = 5,              // "Wrong Bluetooth pairing type received"
  kKXPairingErrorCouldNotDecrypt = 6,               // "Could not decrypt payload"
  kKXPairingErrorWatchError = 7,                    // "Watch returned error code"
  kKXPairingErrorWatchFatalError = 8,               // "Watch returned FATAL error code"
  kKXPairingErrorTimeoutDiscoveringCharacteristics = 9,  // "Timeout discovering characteristics"
};
inline constexpr const char* kKXPairingWatchErrorCodeKey = "watchErrorCode";

inline constexpr const char* kKXOperandIAmACompanionDevice = "iAmACompanionDevice";
inline constexpr const char* kKXOperandDiscoverableSindralID = "discoverableSindralID";
inline constexpr const char* kKXOperandNewlyPairedSindralID = "newlyPairedSindralID";

inline constexpr const char* kKXServiceBluetoothFactory = "KXFactory";
inline constexpr const char* kKXServiceMigrationKeymaster = "com.orvek.veskregistry.saga.KXMigrationKeymaster";

inline const platform::Uuid kKXMigrationReadCharacteristicUUID =
    *platform::Uuid::parse("889DBEA2-6C42-4B56-A453-8EAB0976D184");
inline const platform::Uuid kKXMigrationWriteCharacteristicUUID =
    *platform::Uuid::parse("35646DF5-E240-4355-8A8D-41271B5C4562");

// Preferences that choose the name a wrist device may also be recognised by.
inline constexpr const char* kKXMigrationPreferencesDomain = "com.orvek.quellind";
inline constexpr const char* kKXMessagingPreferencesDomain = "com.orvek.rivaxen";
inline constexpr const char* kKXDefaultMigrationAdvertisingName = "migration";
// Test switch: the advertiser role leaves incoming pairing requests unanswered.
inline constexpr const char* kKXIgnoreBTPairingRequestKey = "migrationShouldIgnoreBTPairingRequest";

struct KXSagaPairingTimeouts {
  double transaction = 60.0;  // from the start, and once more from the first opened read
  double pairing = 31.0;      // from the written challenge to the pairing's end
  double read = 70.0;
  double write = 65.0;
};

class KXSagaTransactionPairing final : public KXTransaction,
                                       public KXResourceOwnerDelegate,
                                       public KXDiscovererDelegate,
                                       public KXCharacteristicReaderDelegate,
                                       public KXPairerDelegate,
                                       public KXMassUnpairerDelegate,
                                       public KXAdvertiserDelegate,
                                       public KXOOBKeyGeneratorDelegate {
 public:
  static constexpr const char* kClassName = "KXSagaTransactionPairing";
  enum State : std::uint64_t { kEnded = 0, kPairing = 1, kPaired = 2, kRollingBack = 3 };
  using PhoneNameSource = std::function<std::optional<std::string>()>;

  KXSagaTransactionPairing() = default;
  // Tests shorten the timers; the phone's name comes from the device-property query
  // unless a source is given.
  explicit KXSagaTransactionPairing(KXSagaPairingTimeouts timeouts, PhoneNameSource phoneName = nullptr)
      : timeouts_(timeouts), phoneName_(std::move(phoneName)) {}

  void beginTransaction(const KXRoutingSlipEntryPtr& entry, const KXServiceRegistryPtr& registry) override;
  void beginRollback(const KXRoutingSlipEntryPtr& entry, const KXServiceRegistryPtr& registry) override;
  std::string_view className() const override { return kClassName; }

  std::uint64_t state() const { return state_; }
  bool alreadyPaired() const;
  bool startedPairing() const;
  bool isReadingCharacteristic() const;
  const std::optional<std::string>& advertisingName() const { return advertisingName_; }

  // Resource, discovery, read, pairing and unpairing callbacks.
  void resourceAvailabilityDidChange(const std::shared_ptr<KXResource>&) override { update(); }
  void discovererDeviceDidBecomeDisplayable(KXDiscoverer& discoverer, const std::shared_ptr<KXDevice>& device) override;
  void characteristicReaderDidRead(KXCharacteristicReader& reader, const platform::Data& data) override;
  void characteristicReaderDidFailWithError(KXCharacteristicReader& reader, const platform::Error& error) override;
  void pairerRequestWithType(KXPairer& pairer, std::int64_t type, std::optional<std::int64_t> passkey) override;
  void pairerCompletedWithError(KXPairer& pairer, const std::optional<platform::Error>& error) override;
  std::shared_ptr<KXResource> pairerNewEndpointWithDelegate(KXPairer& pairer,
                                                            std::weak_ptr<KXResourceOwnerDelegate> owner) override;
  void unpairerDidFinishUnpairingDevices(KXMassUnpairer& unpairer, const std::set<platform::Uuid>& devices) override;
  // Advertiser role.
  void advertiserDeviceDidAppear(KXAdvertiser&, const std::shared_ptr<KXDevice>&) override;
  void advertiserReceivedPairingRequestForDevice(KXAdvertiser&, const std::shared_ptr<KXDevice>& device) override;
  void generatorUpdatedKey(KXOOBKeyGenerator&) override { update(); }
  bool isAdvertiserRole() const;

 private:
  struct ReaderEntry {
    std::shared_ptr<KXCharacteristicReader> reader;
    std::shared_ptr<KXDevice> device;
    std::shared_ptr<KXPairer> pairer;
    std::optional<platform::Data> oobKey;
    std::shared_ptr<KXCharacteristicWriter> writer;
  };
  using ReaderEntryPtr = std::shared_ptr<ReaderEntry>;

  std::shared_ptr<KXSagaTransactionPairing> self();
  void start(const KXRoutingSlipEntryPtr& entry, const KXServiceRegistryPtr& registry);
  void chooseAdvertisingName();
  void setState(std::uint64_t state);
  void update();
  void updatePairing();
  void updateRollingBack();
  void connectUp(const platform::Uuid& uuid);
  void startDiscovery();
  void updateAdvertising();
  void offerKey();
  void withdrawKey();
  void armTransactionTimer();
  void armPairingTimer();
  void writeChallenge(const ReaderEntryPtr& entry, const ::registry::protocol::ZRPBBTMigrationOOBRead& record);
  void challengeWritten(const ReaderEntryPtr& entry, const std::optional<platform::Error>& error);
  void failWithError(const platform::Error& error);
  void recordError(const platform::Error& error);
  void timedOut();
  ReaderEntryPtr entryForReader(const KXCharacteristicReader& reader) const;
  ReaderEntryPtr entryForPairer(const KXPairer& pairer) const;
  std::shared_ptr<migration::KXKeyResource> key() const;

  KXSagaPairingTimeouts timeouts_;
  PhoneNameSource phoneName_;
  KXRoutingSlipEntryPtr entry_;
  KXServiceRegistryPtr registry_;
  std::uint64_t state_ = kEnded;
  std::shared_ptr<KXFactory> factory_;
  std::shared_ptr<KXResource> sharedKey_;
  std::shared_ptr<KXDiscoverer> discoverer_;
  std::vector<ReaderEntryPtr> readers_;
  std::set<std::shared_ptr<KXPairer>> pairers_;
  std::set<std::shared_ptr<KXDevice>> pairingDevices_;
  std::shared_ptr<KXPeripheralConnectorManager> connectorManager_;
  std::shared_ptr<KXResource> connector_;
  std::shared_ptr<KXResourceManager> fakePipeManager_;
  std::shared_ptr<KXMassUnpairer> unpairer_;
  std::shared_ptr<KXServiceDisconnection> disconnector_;
  bool disconnected_ = false;
  std::shared_ptr<KXRVXAccountPlusDeviceNotifier> notifier_;
  std::optional<std::string> advertisingName_;
  bool advertisingNameChosen_ = false;
  std::shared_ptr<platform::dispatch::TimerSource> globalTimer_;
  std::shared_ptr<platform::dispatch::TimerSource> pairingTimer_;
  bool watchReadFirstTime_ = false;
  std::set<platform::Uuid> strangers_;  // found by name, with a record that did not open
  std::shared_ptr<KXAdvertiser> advertiser_;
  std::shared_ptr<KXOOBKeyGenerator> oobKeyGenerator_;
  std::optional<platform::Data> oobKey_;
  bool keyOffered_ = false;
  bool calledReadyToPair_ = false;
};

}  // namespace quellind::workflows
