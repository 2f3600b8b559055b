// Values shared by every object of the Bluetooth LE stack stand-in: manager and
// connection states, pairing types, GATT properties and permissions, the keys of
// advertisement and pairing dictionaries, and the stack's error domains.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/base/Error.h"
#include "platform/base/Value.h"

namespace platform::bluetooth {

// The state of a central, peripheral or scalable-pipe manager. Managers report it once
// after creation (as soon as the radio is reached) and again on every change.
enum class SJManagerState : std::int64_t {
  Unknown = 0,
  Resetting = 1,
  Unsupported = 2,
  Unauthorized = 3,
  PoweredOff = 4,
  PoweredOn = 5,
};
// "Unknown", "Resetting", "Unsupported", "Unauthorized", "PoweredOff", "PoweredOn"; nothing
// for any other value.
std::optional<std::string> stringFromManagerState(std::int64_t state);

enum class SJPeripheralState : std::int64_t {
  Disconnected = 0,
  Connecting = 1,
  Connected = 2,
  Disconnecting = 3,
};

// The role a peer plays on the link that brought it: a peripheral we connected to, or a
// central that connected to us. Peers known only from the list of bonds are Unknown.
enum class SJPeerRole { Unknown, Peripheral, Central };

// Pairing types as the stack numbers them in pairing requests and answers.
enum class SJPairingType : std::int64_t {
  JustWorks = 0,
  PasskeyDisplay = 1,
  PasskeyEntry = 2,
  Reserved = 3,
  NumericComparison = 4,
  OutOfBand = 5,
};
// "JustWorks", "PasskeyDisplay", "PasskeyEntry", "Reserved", "NumericComparison",
// "OutOfBand"; nothing for any other value.
std::optional<std::string> stringFromPairingType(std::int64_t type);

// What a device can do for a passkey pairing, numbered as the stack numbers them. A side
// that can type enters the passkey the other side shows; when both can type, the side
// that started displays.
enum class SJIOCapability : std::int64_t {
  DisplayOnly = 0,
  KeyboardDisplay = 4,
};

// Keys of the data dictionary of a pairing answer.
inline constexpr const char* kSJPairingDataOOBTemporaryKey = "OOBTemporaryKey";  // Data
inline constexpr const char* kSJPairingDataPasskey = "Passkey";                  // integer

// GATT characteristic properties (bit flags, as the attribute protocol numbers them).
enum SJCharacteristicProperties : std::uint32_t {
  kSJPropertyBroadcast = 0x01,
  kSJPropertyRead = 0x02,
  kSJPropertyWriteWithoutResponse = 0x04,
  kSJPropertyWrite = 0x08,
  kSJPropertyNotify = 0x10,
  kSJPropertyIndicate = 0x20,
};

// Who may read and write a characteristic that a peripheral manager publishes.
enum SJAttributePermissions : std::uint32_t {
  kSJPermissionReadable = 0x01,
  kSJPermissionWriteable = 0x02,
  kSJPermissionReadEncryptionRequired = 0x04,
  kSJPermissionWriteEncryptionRequired = 0x08,
};

enum class SJWriteType { WithResponse = 0, WithoutResponse = 1 };

// How a central cancels a connection: plainly (the link stays while another central
// manager of this device still wants it) or forced (the link goes at once).
enum class SJCancelMode { Plain, Force };

// Advertisement data, both what a peripheral manager starts advertising with and what a
// central manager's discovery reports.
inline constexpr const char* kSJAdvertisementDataLocalNameKey = "LocalName";        // string
inline constexpr const char* kSJAdvertisementDataServiceUUIDsKey = "ServiceUUIDs";  // array of Uuid
inline constexpr const char* kSJAdvertisementDataIsConnectable = "IsConnectable";   // bool (reported)
// Interval in units of 0.625 ms (signed integer); absent: about one second.
inline constexpr const char* kSJAdvertisementDataIntervalKey = "AdvertisingInterval";

// Scan options of a central manager.
struct SJScanOptions {
  // Report every advertisement received (once per advertising interval), not only the
  // first of each peer during one scan.
  bool allowDuplicates = false;
  // Recorded; the simulated radio treats every caller alike.
  bool privilegedCaller = false;
  // When not empty, only these peers are reported.
  std::vector<Uuid> peers;
  // Recorded; nothing to reload in the simulated radio.
  bool reloadMigratableItems = false;
};

// ATT result codes with which a peripheral manager answers requests, and the codes of
// the attribute-protocol error domain.
enum SJATTResult : std::int64_t {
  kSJATTSuccess = 0x00,
  kSJATTInvalidHandle = 0x01,
  kSJATTReadNotPermitted = 0x02,
  kSJATTWriteNotPermitted = 0x03,
  kSJATTInsufficientAuthentication = 0x05,
  kSJATTRequestNotSupported = 0x06,
  kSJATTInvalidOffset = 0x07,
  kSJATTAttributeNotFound = 0x0A,
  kSJATTUnlikelyError = 0x0E,
  kSJATTInsufficientEncryption = 0x0F,
  // The peer's attribute database changed since the characteristic was discovered: the
  // caller should discover the services again.
  kSJATTDatabaseOutOfSync = 0xF1,
};

// The stack's three error domains.
inline constexpr const char* kSJErrorDomain = "platform.bluetooth";
inline constexpr const char* kSJATTErrorDomain = "platform.bluetooth.att";
inline constexpr const char* kSJInternalErrorDomain = "platform.bluetooth.internal";

enum SJErrorCode : std::int64_t {
  kSJErrorUnknown = 0,
  kSJErrorInvalidParameters = 1,
  kSJErrorNotPoweredOn = 2,
  kSJErrorNotConnected = 3,
  kSJErrorConnectionFailed = 4,
  kSJErrorOperationCancelled = 5,
  // The link went away without either side asking for it (the peer vanished, powered
  // off or its stack restarted).
  kSJErrorConnectionLost = 6,
  kSJErrorPoweredOff = 7,
  kSJErrorStackReset = 8,
  kSJErrorAlreadyAdvertising = 9,
  kSJErrorPairingFailed = 10,     // the two sides did not present the same key or passkey
  kSJErrorPairingRejected = 11,   // a side declined
  kSJErrorPairingTimedOut = 12,
  kSJErrorTransactionTimedOut = 13,
  kSJErrorEndpointInUse = 14,
  kSJErrorUnknownPeer = 15,
  // Another connection to the radio holds the device; it is free again once that one ends.
  kSJErrorDeviceInUse = 16,
  // The device belongs to another program: the one the entitlements manifest names.
  kSJErrorDeviceNotEntitled = 17,
};

enum SJInternalErrorCode : std::int64_t {
  // This device still holds a bond with the peer under the identifier the peer had
  // before; the details carry it under kSJPreviousPeerIdentifierKey.
  kSJInternalErrorAlreadyPaired = 1,
};
// UUID string of the peer's earlier identifier, in internal errors.
inline constexpr const char* kSJPreviousPeerIdentifierKey = "PreviousPeerIdentifier";

Error makeError(SJErrorCode code, std::string description);
Error makeATTError(std::int64_t code);

// The executable of the radio service, the stack's daemon process that the phone's
// software may restart.
inline constexpr const char* kStackDaemonProcessName = "radio-sim";
// The bus name of the radio service.
inline constexpr const char* kRadioServiceBusName = "platform.bluetooth.Radio";
// The entitlement that makes a device of the radio service a program's own: followed by
// the device's host name ("com.orvek.bluetooth.station.phone"). A device that no program
// of the manifest is granted is anyone's to attach.
inline constexpr const char* kRadioStationEntitlementPrefix = "com.orvek.bluetooth.station.";

}  // namespace platform::bluetooth
