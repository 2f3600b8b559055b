#include "daemons/registry/core/recovery/ZRRecoverySteps.h"

#include <array>

namespace quellind::ZRRecoverySteps {

using platform::Dictionary;
using platform::Value;

namespace {

StepPtr make(const char* className, Dictionary arguments = {}) {
  return std::make_shared<ZRRecoveryStep>(className, std::move(arguments));
}

StepPtr withID(const char* className, const char* key, const OptionalID& id) {
  if (!id) return nullptr;
  return make(className, Dictionary{{key, Value(*id)}});
}

}  // namespace

StepPtr disableDaemons() { return make(kDisableDaemons); }
StepPtr backup(const OptionalID& id) { return withID(kBackup, kPairedZRDeviceIDKey, id); }
StepPtr deleteAccounts() { return make(kDeleteAccounts); }
StepPtr rvxUnpairStart() { return make(kRVXUnpairStart); }
StepPtr rvxUnpairStartQS(const OptionalID& id) { return withID(kRVXUnpairStartQS, kPairedBluetoothDeviceIDKey, id); }

StepPtr remoteUnpair(const std::optional<std::string>& advertisedName, const OptionalID& id) {
  if (!id) return nullptr;
  Dictionary arguments{{kPairedBluetoothDeviceIDKey, Value(*id)}};
  if (advertisedName) arguments.set(kAdvertisedNameKey, Value(*advertisedName));
  return make(kRemoteUnpair, std::move(arguments));
}

StepPtr deletePairingStore(const OptionalID& id) { return withID(kDeletePairingStore, kPairedZRDeviceIDKey, id); }
StepPtr unpairBluetooth(const OptionalID& id) { return withID(kUnpairBluetooth, kPairedBluetoothDeviceIDKey, id); }
StepPtr rvxUnpair(const OptionalID& id) { return withID(kRVXUnpair, kPairedBluetoothDeviceIDKey, id); }
StepPtr marnisReset() { return make(kMarnisReset); }
StepPtr nimbraDeletePaymentCards() { return make(kNimbraDeletePaymentCards); }
StepPtr resetNVRAM() { return make(kResetNVRAM); }

StepPtr obliterate(const std::optional<std::string>& path) {
  if (!path) return nullptr;
  return make(kObliterate, Dictionary{{kDeviceRegistryStatePathKey, Value(*path)}});
}

StepPtr rvxFinalize() { return make(kRVXFinalize); }
StepPtr rvxFinalizeQS(const OptionalID& id) { return withID(kRVXFinalizeQS, kPairedBluetoothDeviceIDKey, id); }

void setObliterationEnabled(ZRRecoveryStep& step) { step.setOption(kShouldObliterateOption, Value(true)); }
void clearObliterationEnabled(ZRRecoveryStep& step) { step.setOption(kShouldObliterateOption, Value(false)); }

bool isKnownStepClass(std::string_view className) {
  static constexpr std::array<const char*, 16> kAll = {
      kDisableDaemons, kBackup,      kDeleteAccounts, kRVXUnpairStart,           kRVXUnpairStartQS, kRemoteUnpair,
      kDeletePairingStore, kUnpairBluetooth, kRVXUnpair, kMarnisReset, kNimbraDeletePaymentCards, kResetNVRAM,
      kObliterate,     kRVXFinalize, kRVXFinalizeQS,  kTriggerHealthSync};
  for (const char* name : kAll) {
    if (className == name) return true;
  }
  return false;
}

bool canMigrateQS(std::string_view className) {
  return className == kRVXUnpairStartQS || className == kRemoteUnpair || className == kUnpairBluetooth ||
         className == kRVXUnpair || className == kRVXFinalizeQS;
}

StepPtr migratedStep(const ZRRecoveryStep& step, const Dictionary& parameters) {
  if (!canMigrateQS(step.className())) return nullptr;
  auto uuid = parameters[kMigrationBluetoothUUIDKey].asUuid();
  if (!uuid) return nullptr;
  Dictionary arguments = step.arguments();
  arguments.set(kPairedBluetoothDeviceIDKey, Value(*uuid));
  auto migrated = std::make_shared<ZRRecoveryStep>(step.className(), std::move(arguments));
  for (const auto& [key, value] : step.options()) migrated->setOption(key, value);
  return migrated;
}

std::string describe(const ZRRecoveryStep& step) {
  std::string text = step.className();
  if (!step.arguments().empty()) text += " " + Value(step.arguments()).description();
  if (!step.options().empty()) text += " options " + Value(step.options()).description();
  return text;
}

}  // namespace quellind::ZRRecoverySteps
