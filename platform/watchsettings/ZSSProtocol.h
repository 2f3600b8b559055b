// The wrist device's settings service on the messaging link, as both ends read it.
//
// Contract:
// - Every request is a binary property list holding a dictionary, sent with a peer
//   response expected; the device answers with the same type and a dictionary.
// - An answer holding kZSSErrorCodeKey (an integer) is the device's refusal; any other
//   answer is the requested information (the key lists below) or, for a command, its
//   success. Bytes that are no dictionary are no answer.
// - The about info is taken only when each count present is a non-negative integer and
//   the available storage an unsigned 64-bit integer; anything else reads as no answer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/base/Value.h"

namespace platform::watchsettings {

inline constexpr const char* kZSSMessagingService = "com.orvek.private.velmet.kivrasettings";

enum ZSSMessageType : std::uint16_t {
  kZSSTypeAboutInfo = 1,
  kZSSTypeSetDeviceName = 2,
  kZSSTypeUsage = 3,
  kZSSTypePurgeUsageBundle = 4,
  kZSSTypeLocalesInfo = 5,
  kZSSTypeLegalDocuments = 6,
  kZSSTypeObliterate = 7,
};

// Request fields.
inline constexpr const char* kZSSDeviceNameKey = "ZSSDeviceName";              // string
inline constexpr const char* kZSSBundleIdentifierKey = "ZSSBundleIdentifier";  // string
inline constexpr const char* kZSSPreserveESIMKey = "ZSSPreserveESIM";          // bool
// The device's refusal of a request (integer).
inline constexpr const char* kZSSErrorCodeKey = "ZSSErrorCode";

// About info.
inline constexpr const char* kZSSAboutAppsKey = "ZSSAboutApps";
inline constexpr const char* kZSSAboutSongsKey = "ZSSAboutSongs";
inline constexpr const char* kZSSAboutPhotosKey = "ZSSAboutPhotos";
inline constexpr const char* kZSSAboutAvailableStorageKey = "ZSSAboutAvailableStorage";  // bytes, u64

// Usage.
inline constexpr const char* kZSSUsageUsedStorageKey = "ZSSUsageUsedStorage";
inline constexpr const char* kZSSUsageAvailableStorageKey = "ZSSUsageAvailableStorage";
inline constexpr const char* kZSSUsageBundlesKey = "ZSSUsageBundles";
inline constexpr const char* kZSSUsageUsageKey = "ZSSUsageUsage";
inline constexpr const char* kZSSUsageStandbyKey = "ZSSUsageStandby";
inline constexpr const char* kZSSUsageBatteryTrustedKey = "ZSSUsageBatteryTrusted";
inline constexpr const char* kZSSUsagePartiallyChargedKey = "ZSSUsagePartiallyCharged";

// Locales info.
inline constexpr const char* kZSSLocalesInfoSystemLanguagesKey = "ZSSLocalesInfoSystemLanguages";
inline constexpr const char* kZSSLocalesInfoAvailableLocaleIdentifiers = "ZSSLocalesInfoAvailableLocaleIdentifiers";
inline constexpr const char* kZSSLocalesInfoDefaultNumberingSystems = "ZSSLocalesInfoDefaultNumberingSystems";
inline constexpr const char* kZSSLocalesInfoSupportedCalendars = "ZSSLocalesInfoSupportedCalendars";
inline constexpr const char* kZSSLocalesInfoDefaultCalendars = "ZSSLocalesInfoDefaultCalendars";

// Legal documents.
inline constexpr const char* kZSSLegalDocumentsLegalNoticesKey = "ZSSLegalDocumentsLegalNotices";
inline constexpr const char* kZSSLegalDocumentsLicenseKey = "ZSSLegalDocumentsLicense";
inline constexpr const char* kZSSLegalDocumentsSarStatementKey = "ZSSLegalDocumentsSarStatement";
inline constexpr const char* kZSSLegalDocumentsSarUrlAddedKey = "ZSSLegalDocumentsSarUrlAdded";
inline constexpr const char* kZSSLegalDocumentsBuiltinAppsKey = "ZSSLegalDocumentsBuiltinApps";

inline constexpr const char* kZSSErrorDomain = "ZSSErrorDomain";
enum ZSSErrorCode : std::int64_t {
  kZSSErrorUnreachable = 1,  // not sent, not delivered, or no answer in time
  kZSSErrorBadAnswer = 2,    // an answer that does not read
  kZSSErrorRefused = 3,      // the device said no (its code under kZSSErrorCodeKey)
};

Data ZSSEncodeDictionary(const Dictionary& dictionary);
std::optional<Dictionary> ZSSDecodeDictionary(const Data& payload);

// The about info when it reads as the contract says.
bool ZSSIsValidAboutInfo(const Dictionary& info);

}  // namespace platform::watchsettings
