// The transactions that set up or tear down the links to a wrist device outside the
// registry's records: the messaging service's local pairing and the Bluetooth bond.
#pragma once

#include <memory>
#include <optional>

#include "daemons/registry/workflows/KXSagaTransactions.h"
#include "daemons/registry/workflows/KXWorkflowServices.h"
#include "platform/dispatch/PersistentTimer.h"

namespace quellind::workflows {

inline constexpr const char* kKXPairRVXDeviceErrorDomain = "com.orvek.veskregistry.saga.KXSagaTransactionPairRVXDevice";
inline constexpr const char* kKXDeleteRVXDeviceErrorDomain = "com.orvek.veskregistry.saga.KXSagaTransactionDeleteRVXDevice";
inline constexpr const char* kKXUnpairBluetoothDeviceErrorDomain =
    "com.orvek.veskregistry.saga.KXSagaTransactionUnpairBluetoothDevice";

inline constexpr double kKXRVXMigrationPairingTimeout = 200.0;
inline constexpr const char* kKXRVXMigrationTimerIdentifier = "com.orvek.veskregistry.ep.rvxmigrationtimeout";

// Pairs the wrist device with the messaging service's local pairing and waits (at most
// 200 s, sleep included) until the service reports its account and device. Any failure
// unpairs it again and reconnects the messaging services before the one completion.
class KXSagaTransactionPairRVXDevice final : public KXTransaction {
 public:
  static constexpr const char* kClassName = "KXSagaTransactionPairRVXDevice";
  void beginTransaction(const KXRoutingSlipEntryPtr& entry, const KXServiceRegistryPtr& registry) override;
  void beginRollback(const KXRoutingSlipEntryPtr& entry, const KXServiceRegistryPtr& registry) override;
  std::string_view className() const override { return kClassName; }

 private:
  void update();
  void timedOut();
  void failForward(const platform::Error& error);
  void removeBlock();
  void invalidateTimer();
  // Forward-run completions that come after its end (a late failure once the time-out
  // rolled back) are dropped here.
  bool forwardRunIsLive() const { return transaction_ && !transactionHasCompleted_; }

  bool transaction_ = false;
  bool rvxIsPaired_ = false;
  bool rvxSPISHaveAllBeenCalled_ = false;
  bool transactionHasCompleted_ = false;
  bool settingUp_ = false;  // setup-completed asked, answer outstanding
  std::shared_ptr<platform::dispatch::PersistentTimer> rvxTimer_;
  KXRoutingSlipEntryPtr routingSlipEntry_;
  KXServiceRegistryPtr serviceRegistry_;
  platform::Uuid rvxDeviceIdentifier_;
  KXRVXAccountPlusDeviceNotifier::Block block_;
  std::shared_ptr<KXRVXAccountPlusDeviceNotifier> notifier_;
  std::shared_ptr<KXServiceDisconnection> disconnector_;
  std::shared_ptr<KXRVXLocalPairing> localPairing_;
};

// Makes the messaging service forget the device; the step fails when it refuses.
class KXSagaTransactionDeleteRVXDevice final : public KXCannotRollbackTransaction {
 public:
  static constexpr const char* kClassName = "KXSagaTransactionDeleteRVXDevice";
  void beginTransaction(const KXRoutingSlipEntryPtr& entry, const KXServiceRegistryPtr& registry) override;
  std::string_view className() const override { return kClassName; }

 protected:
  const char* rollbackErrorDomain() const override { return kKXDeleteRVXDeviceErrorDomain; }
};

// Removes the device's Bluetooth bond; the step fails when the unpairer did not see it go.
class KXSagaTransactionUnpairBluetoothDevice final : public KXCannotRollbackTransaction {
 public:
  static constexpr const char* kClassName = "KXSagaTransactionUnpairBluetoothDevice";
  void beginTransaction(const KXRoutingSlipEntryPtr& entry, const KXServiceRegistryPtr& registry) override;
  std::string_view className() const override { return kClassName; }

 protected:
  const char* rollbackErrorDomain() const override { return kKXUnpairBluetoothDeviceErrorDomain; }
};

}  // namespace quellind::workflows
