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
inline constexpr const char* kZSSUsageAppsKey = "ZSSUsageApps";
// The watch settings bundle: its purgeable data is the downloaded software update.
inline constexpr const char* kZSSWatchSettingsBundleID = "com.orvek.VeskSettings";
// Each app and bundle record of the usage (dictionaries): name, bundle identifier, total size
// in bytes (u64); a bundle also its purgeable flag and its categories, each a name and a size.
inline constexpr const char* kZSSUsageRecordNameKey = "ZSSUsageName";
inline constexpr const char* kZSSUsageRecordBundleIdentifierKey = "ZSSUsageBundleIdentifier";
inline constexpr const char* kZSSUsageRecordTotalSizeKey = "ZSSUsageTotalSize";
inline constexpr const char* kZSSUsageRecordPurgeableKey = "ZSSUsagePurgeable";
inline constexpr const char* kZSSUsageRecordCategoriesKey = "ZSSUsageCategories";
inline constexpr const char* kZSSUsageCategoryNameKey = "ZSSUsageCategoryName";
inline constexpr const char* kZSSUsageCategorySizeKey = "ZSSUsageCategorySize";
// Media byte counts (u64).
inline constexpr const char* kZSSUsageMoviesKey = "ZSSUsageMovies";
inline constexpr const char* kZSSUsageMovieRentalsKey = "ZSSUsageMovieRentals";
inline constexpr const char* kZSSUsageTvShowsKey = "ZSSUsageTvShows";
inline constexpr const char* kZSSUsageAudioCoursesKey = "ZSSUsageAudioCourses";
inline constexpr const char* kZSSUsageVideoCoursesKey = "ZSSUsageVideoCourses";
inline constexpr const char* kZSSUsageMusicVideosKey = "ZSSUsageMusicVideos";
inline constexpr const char* kZSSUsageAudioPodcastsKey = "ZSSUsageAudioPodcasts";
inline constexpr const char* kZSSUsageVideoPodcastsKey = "ZSSUsageVideoPodcasts";
inline constexpr const char* kZSSUsageSongsKey = "ZSSUsageSongs";
inline constexpr const char* kZSSUsageAudiobooksKey = "ZSSUsageAudiobooks";
inline constexpr const char* kZSSUsageHomeVideosKey = "ZSSUsageHomeVideos";
inline constexpr const char* kZSSUsageMediaKeys[] = {
    kZSSUsageMoviesKey,      kZSSUsageMovieRentalsKey,  kZSSUsageTvShowsKey,     kZSSUsageAudioCoursesKey,
    kZSSUsageVideoCoursesKey, kZSSUsageMusicVideosKey,  kZSSUsageAudioPodcastsKey, kZSSUsageVideoPodcastsKey,
    kZSSUsageSongsKey,       kZSSUsageAudiobooksKey,    kZSSUsageHomeVideosKey};
// Photo byte counts (numbers, each may be missing) and the watch's music and photos apps.
inline constexpr const char* kZSSUsageCameraRollKey = "ZSSUsageCameraRoll";
inline constexpr const char* kZSSUsagePhotoLibraryKey = "ZSSUsagePhotoLibrary";
inline constexpr const char* kZSSUsagePhotoStreamKey = "ZSSUsagePhotoStream";
inline constexpr const char* kZSSUsageMusicBundleIdKey = "ZSSUsageMusicBundleId";
inline constexpr const char* kZSSUsagePhotosBundleIdKey = "ZSSUsagePhotosBundleId";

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
