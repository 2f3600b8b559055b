// The routing slip of one phone migration: its entries, their order and operands, the two
// test steps that the daemon's preferences can add, and the table of transaction classes
// a migration slip may hold.
//
// The entry names, class names and operand keys are the stored format of the slip's
// archive: an interrupted migration is read back from them at the next start, so none may
// change. The slip engine runs the steps that cannot be undone (the quarantine's deletion,
// the recovery manager's move and the paired-sync update) after every step that can still
// fail, so a failing "enableDaemons" rolls back with the quarantined data still there.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "daemons/registry/workflows/KXRoutingSlip.h"
#include "daemons/registry/workflows/KXSagaTransactions.h"
#include "platform/base/Value.h"
#include "platform/registry/DeviceCollection.h"

namespace quellind::migrator {

using workflows::KXRoutingSlipEntryPtr;
using workflows::KXTransactionClass;
using workflows::KXTransactionClassTable;

// The preference domain of the test switches, and the switches.
inline constexpr const char* kKXMigrationTestSwitchDomain = "com.orvek.quellind";
inline constexpr const char* kKXAlwaysFailMigrationKey = "AlwaysFailMigration";
inline constexpr const char* kKXSleepAfterRVXKey = "SleepAfterRVX";
// The phone takes the Bluetooth pairing's other role: it advertises and the wrist device
// pairs with it.
inline constexpr const char* kKXMigrationPhoneAdvertisesKey = "MigrationPhoneAdvertises";

inline constexpr const char* kKXFakeErrorDomain = "com.orvek.veskregistry.saga.KXSagaTransactionFakeError";
// How long the metric-observation step waits.
inline constexpr double kKXSleepAfterRVXSeconds = 300.0;

// What a slip is built from.
struct KXMigrationSlipInputs {
  platform::Uuid pairingID;
  std::optional<platform::Uuid> bluetoothID;
  std::optional<std::string> messagingIdentifier;
  workflows::KXDiffPtr finalDiff;
  bool alwaysFail = false;
  bool sleepAfterRVX = false;
  bool phoneAdvertises = false;
};

// The entries in the order they are listed (before the engine moves the steps that cannot
// roll back to the end).
std::vector<KXRoutingSlipEntryPtr> KXMigrationSlipEntries(const KXMigrationSlipInputs& inputs);

// The diff that ends a migration: the device paired, no longer archived, its migration
// count one more than `collection` holds now (a missing count counts as 0).
workflows::KXDiffPtr KXFinalMigrationDiff(const platform::registry::ZRMutableDeviceCollection& collection,
                                          const platform::Uuid& pairingID);

// Fails at once, so that every migration rolls back after its request.
class KXSagaTransactionFakeError final : public workflows::KXNothingToUndoTransaction {
 public:
  static constexpr const char* kClassName = "KXSagaTransactionFakeError";
  void beginTransaction(const KXRoutingSlipEntryPtr& entry, const workflows::KXServiceRegistryPtr& registry) override;
  std::string_view className() const override { return kClassName; }
};

// Completes five minutes after it starts, so that metrics can be watched mid-migration.
class KXSagaTransactionSleepAfterRVX final : public workflows::KXNothingToUndoTransaction {
 public:
  static constexpr const char* kClassName = "KXSagaTransactionSleepAfterRVX";
  void beginTransaction(const KXRoutingSlipEntryPtr& entry, const workflows::KXServiceRegistryPtr& registry) override;
  std::string_view className() const override { return kClassName; }
};

// Every class a migration slip may hold: the saga transactions (the Bluetooth pairing step
// among them) and the two test steps.
const KXTransactionClassTable& KXMigrationTransactionClasses();
// Replaces the class of that name before the first migration is built or read back (a
// test puts a stand-in for a step that needs the radio).
void KXRegisterMigrationTransactionClass(KXTransactionClass transactionClass);

}  // namespace quellind::migrator
