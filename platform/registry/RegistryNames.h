// Names shared by the registry daemon and every registry client: device property keys,
// notification names, option keys and the small enumerations that travel with them.
//
// The strings are part of the contract between processes (they are archived in the device
// history, carried in peer property dictionaries and posted on the notification
// broadcast), so a value here never changes once shipped.
#pragma once

#include <cstdint>

namespace platform::registry {

// ---- Device property keys -------------------------------------------------------------
// Identity.
inline constexpr const char* ZRDevicePropertyPairingID = "pairingID";  // UUID, also the record's key
inline constexpr const char* ZRDevicePropertyAdvertisedName = "advertisedName";
inline constexpr const char* ZRDevicePropertyName = "name";
inline constexpr const char* ZRDevicePropertyBluetoothIdentifier = "bluetoothIdentifier";  // UUID
inline constexpr const char* ZRDevicePropertyBluetoothMACAddress = "bluetoothMACAddress";
inline constexpr const char* ZRDevicePropertyRSSI = "rssi";
// Store and pairing status.
inline constexpr const char* ZRDevicePropertyLocalPairingDataStorePath = "localPairingDataStorePath";
inline constexpr const char* ZRDevicePropertyPairingStatusBluetoothPaired = "pairingStatusBluetoothPaired";
inline constexpr const char* ZRDevicePropertyIsPaired = "isPaired";
inline constexpr const char* ZRDevicePropertyIsActive = "isActive";
inline constexpr const char* ZRDevicePropertyIsArchived = "isArchived";
inline constexpr const char* ZRDevicePropertyCapabilities = "capabilities";  // array of UUIDs
// Migration and keychain.
inline constexpr const char* ZRDevicePropertyMigrationKeyRevision = "migrationKeyRevision";
inline constexpr const char* ZRDevicePropertyKeychainTurnedOff = "keychainTurnedOff";
inline constexpr const char* ZRDevicePropertyMigrationConsent = "migrationConsent";
inline constexpr const char* ZRDevicePropertyMigrationConsentDate = "migrationConsentDate";
inline constexpr const char* ZRDevicePropertyMigrationCount = "migrationCount";
inline constexpr const char* ZRDevicePropertyMigrationRVXCloudIdentifier = "migrationRVXCloudIdentifier";
// The capability of a wrist device that takes the migration key, and so can move to
// another phone of the same account.
inline constexpr const char* ZRDeviceCapabilityMigrationKey = "119C9267-C24D-4FC3-8FE9-2D394943F2E6";
// Dates and errors.
inline constexpr const char* ZRDevicePropertyLastInactiveDate = "lastInactiveDate";
inline constexpr const char* ZRDevicePropertyLastActiveDate = "lastActiveDate";
inline constexpr const char* ZRDevicePropertyPairedDate = "pairedDate";
// The watch's secure element: its primary identifier (a text), and any others (a list of
// texts, or one text of comma-separated identifiers).
inline constexpr const char* ZRDevicePropertySecureElementIdentifier = "secureElementIdentifier";
inline constexpr const char* ZRDevicePropertyAdditionalSecureElementIdentifiers = "additionalSecureElementIdentifiers";
inline constexpr const char* ZRDevicePropertyLastPairingError = "lastPairingError";
// State and versions.
inline constexpr const char* ZRDevicePropertyStatusCode = "statusCode";
inline constexpr const char* ZRDevicePropertyCompatibilityState = "compatibilityState";
inline constexpr const char* ZRDevicePropertyRemoteUnpairingStarted = "remoteUnpairingStarted";
inline constexpr const char* ZRDevicePropertyPairingCompatibilityVersion = "pairingCompatibilityVersion";
inline constexpr const char* ZRDevicePropertyMaxPairingCompatibilityVersion = "maxPairingCompatibilityVersion";
inline constexpr const char* ZRDevicePropertyMinPairingCompatibilityVersion = "minPairingCompatibilityVersion";
inline constexpr const char* ZRDevicePropertyMarketingVersion = "marketingVersion";
// Description of the wrist device.
inline constexpr const char* ZRDevicePropertySystemName = "systemName";
inline constexpr const char* ZRDevicePropertySystemVersion = "systemVersion";
inline constexpr const char* ZRDevicePropertySystemBuildVersion = "systemBuildVersion";
inline constexpr const char* ZRDevicePropertyColor = "color";
inline constexpr const char* ZRDevicePropertyEnclosureColor = "enclosureColor";
inline constexpr const char* ZRDevicePropertyHWModelString = "hwModelString";
inline constexpr const char* ZRDevicePropertySerialNumber = "serialNumber";
inline constexpr const char* ZRDevicePropertyProductType = "productType";
inline constexpr const char* ZRDevicePropertyModelNumber = "modelNumber";
inline constexpr const char* ZRDevicePropertyRegionInfo = "regionInfo";
inline constexpr const char* ZRDevicePropertyUDID = "udid";
inline constexpr const char* ZRDevicePropertyBuildType = "buildType";
inline constexpr const char* ZRDevicePropertyEnclosureMaterial = "enclosureMaterial";
inline constexpr const char* ZRDevicePropertyIsInternalInstall = "isInternalInstall";

// ---- Compatibility state ----------------------------------------------------------------
// Combining two states takes the lower.
using ZRCompatibilityState = std::uint16_t;
inline constexpr ZRCompatibilityState ZRCompatibilityStateInvalid = 0;
inline constexpr ZRCompatibilityState ZRCompatibilityStateCheck = 1;
inline constexpr ZRCompatibilityState ZRCompatibilityStateUpdate = 2;
inline constexpr ZRCompatibilityState ZRCompatibilityStateConfigure = 3;
inline constexpr ZRCompatibilityState ZRCompatibilityStateNormal = 4;

// ---- System notification names ----------------------------------------------------------
// With a notify state.
inline constexpr const char* ZRDevicesUpdateCounterNotifyNotification = "com.orvek.veskregistry.devicesupdatecounter";
inline constexpr const char* ZRIdleNotification = "com.orvek.veskregistry.idle";
inline constexpr const char* ZRSecurePropertiesUnlockedNotifyNotification =
    "com.orvek.veskregistry.securepropertiesunlocked";
// Posted by name only.
inline constexpr const char* ZRRestartedKarstNotification = "com.orvek.veskregistry.restarted";
inline constexpr const char* ZRPairedDeviceRegistryDeviceDidPairKarstNotification =
    "com.orvek.veskregistry.paireddeviceregistry.devicedidpair";
inline constexpr const char* ZRPairedDeviceRegistryDeviceDidUnpairKarstNotification =
    "com.orvek.veskregistry.paireddeviceregistry.devicedidunpair";
inline constexpr const char* ZRPairedDeviceRegistryPairedDeviceDidChangeVersionKarstNotification =
    "com.orvek.veskregistry.paireddeviceregistry.paireddevicedidchangeversion";
inline constexpr const char* ZRPairedDeviceRegistryPairedDeviceDidChangeCapabilitiesKarstNotification =
    "com.orvek.veskregistry.paireddeviceregistry.paireddevicedidchangecapabilities";
inline constexpr const char* ZRPairedDeviceRegistryDeviceIsPairingLinkIsUpKarstNotification =
    "com.orvek.veskregistry.paireddeviceregistry.deviceispairinglinkisup";
inline constexpr const char* ZRPairedDeviceRegistryRemoteUnpairingBeginningKarstNotification =
    "com.orvek.veskregistry.paireddeviceregistry.remoteunpairingbeginning";
inline constexpr const char* ZRPairedDeviceRegistryWatchDidBecomeActiveKarstNotification =
    "com.orvek.veskregistry.paireddeviceregistry.watchdidbecomeactive";

// ---- Request options and reasons --------------------------------------------------------
inline constexpr const char* ZRUnpairOptionObliterate = "obliterate";  // number: boolean
inline constexpr const char* ZRUnpairOptionBrick = "brick";            // number: boolean
inline constexpr const char* ZRPairOptionKivraPairingVersion = "kivraPairingVersion";  // number
inline constexpr const char* ZRPairedDeviceRegistryAbortPairingUserRequested =
    "com.orvek.veskregistry.abortpairing.userrequested";

// ---- Domains ----------------------------------------------------------------------------
inline constexpr const char* ZRPairingErrorDomain = "com.orvek.veskregistry.pairingerror";
inline constexpr const char* ZRLogSubsystem = "com.orvek.VeskRegistry";
// Test and diagnostic switches (internal install, demo mode, compatibility overrides).
inline constexpr const char* ZRDiagnosticsDefaultsDomain = "com.orvek.VeskRegistry";
inline constexpr const char* ZRLocalizationBundle = "com.orvek.private.VeskRegistry";
inline constexpr const char* ZRLocalizationTable = "Localizable";

}  // namespace platform::registry
