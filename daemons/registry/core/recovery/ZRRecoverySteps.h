// The recovery step classes, as pending ZRRecoveryStep records: one factory per class,
// with the initialiser's arguments, and the option keys of the remote-unpair step.
//
// Contract:
// - A factory returns a new step whose class name is the step class's name and whose
//   arguments are a dictionary of the initialiser's arguments under fixed keys (below).
//   Factories that need a device ID (or the obliterate step's path) return none without
//   it; an optional argument that is missing is left out of the dictionary, so two steps
//   made from the same arguments are equal.
// - The remote-unpair step's request options ("shouldObliterate", "shouldBrick",
//   "shouldPreserveESim" booleans, "remoteUnpairRequestID" UUID) are options of the step,
//   not part of its identity.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "daemons/registry/seams/ZRRecoveryStep.h"
#include "platform/base/Value.h"

namespace quellind::ZRRecoverySteps {

// Class names.
inline constexpr const char* kDisableDaemons = "ZRRecoveryStepDisableDaemons";
inline constexpr const char* kBackup = "ZRRecoveryStepBackup";
inline constexpr const char* kDeleteAccounts = "ZRRecoveryStepDeleteAccounts";
inline constexpr const char* kRVXUnpairStart = "ZRRecoveryStepRVXUnpairStart";
inline constexpr const char* kRVXUnpairStartQS = "ZRRecoveryStepRVXUnpairStartQS";
inline constexpr const char* kRemoteUnpair = kZRRecoveryStepRemoteUnpair;
inline constexpr const char* kDeletePairingStore = "ZRRecoveryStepDeletePairingStore";
inline constexpr const char* kUnpairBluetooth = "ZRRecoveryStepUnpairBluetooth";
inline constexpr const char* kRVXUnpair = "ZRRecoveryStepRVXUnpair";
inline constexpr const char* kMarnisReset = "ZRRecoveryStepMarnisReset";
inline constexpr const char* kNimbraDeletePaymentCards = "ZRRecoveryStepNimbraDeletePaymentCards";
inline constexpr const char* kResetNVRAM = "ZRRecoveryStepResetNVRAM";
inline constexpr const char* kObliterate = "ZRRecoveryStepObliterate";
inline constexpr const char* kRVXFinalize = "ZRRecoveryStepRVXFinalize";
inline constexpr const char* kRVXFinalizeQS = "ZRRecoveryStepRVXFinalizeQS";
// Made elsewhere; only ever removed by class here.
inline constexpr const char* kTriggerHealthSync = "ZRRecoveryStepTriggerHealthSync";

// Argument keys.
inline constexpr const char* kPairedZRDeviceIDKey = "pairedZRDeviceID";
inline constexpr const char* kPairedBluetoothDeviceIDKey = "pairedBluetoothDeviceID";
inline constexpr const char* kAdvertisedNameKey = "advertisedName";
inline constexpr const char* kDeviceRegistryStatePathKey = "deviceRegistryStatePath";

// Options of the remote-unpair step.
inline constexpr const char* kShouldObliterateOption = kZRRemoteUnpairShouldObliterateOption;
inline constexpr const char* kShouldBrickOption = kZRRemoteUnpairShouldBrickOption;
inline constexpr const char* kShouldPreserveESimOption = kZRRemoteUnpairShouldPreserveESimOption;
inline constexpr const char* kRemoteUnpairRequestIDOption = kZRRemoteUnpairRequestIDOption;

// The key of the parameter dictionary with which quick-switch steps migrate.
inline constexpr const char* kMigrationBluetoothUUIDKey = "bluetoothUUID";

using StepPtr = std::shared_ptr<ZRRecoveryStep>;
using OptionalID = std::optional<platform::Uuid>;

StepPtr disableDaemons();
StepPtr backup(const OptionalID& pairedZRDeviceID);
StepPtr deleteAccounts();
StepPtr rvxUnpairStart();
StepPtr rvxUnpairStartQS(const OptionalID& pairedBluetoothDeviceID);
StepPtr remoteUnpair(const std::optional<std::string>& advertisedName, const OptionalID& pairedBluetoothDeviceID);
StepPtr deletePairingStore(const OptionalID& pairedZRDeviceID);
StepPtr unpairBluetooth(const OptionalID& pairedBluetoothDeviceID);
StepPtr rvxUnpair(const OptionalID& pairedBluetoothDeviceID);
StepPtr marnisReset();
StepPtr nimbraDeletePaymentCards();
StepPtr resetNVRAM();
StepPtr obliterate(const std::optional<std::string>& deviceRegistryStatePath);
StepPtr rvxFinalize();
StepPtr rvxFinalizeQS(const OptionalID& pairedBluetoothDeviceID);

// The remote-unpair step's obliteration option (set true, or cleared to false).
void setObliterationEnabled(ZRRecoveryStep& step);
void clearObliterationEnabled(ZRRecoveryStep& step);

// One of the classes above (the health-sync step included).
bool isKnownStepClass(std::string_view className);
// The classes whose steps carry the paired Bluetooth device ID and can take a new one
// from a migration parameter dictionary.
bool canMigrateQS(std::string_view className);
// The step with its Bluetooth device ID replaced by the parameters' "bluetoothUUID"
// (options kept); none when the step cannot migrate or the parameters hold no UUID.
StepPtr migratedStep(const ZRRecoveryStep& step, const platform::Dictionary& parameters);

// "ZRRecoveryStepBackup {pairedZRDeviceID = ...}" for descriptions and logs.
std::string describe(const ZRRecoveryStep& step);

}  // namespace quellind::ZRRecoverySteps
