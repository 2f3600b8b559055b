// The watch-face library's names and environment: service names, collection identifiers,
// preference domains and the folders the daemon and its clients share.
#pragma once

#include <filesystem>
#include <vector>
#include <optional>
#include <string>
#include <string_view>

namespace platform::watchface {

// Bus names of the daemon's services.
inline constexpr const char* ZTKCollectionMachService = "com.orvek.dialmere.collections";
inline constexpr const char* ZTKComplicationStoreMachService = "com.orvek.dialmere.complicationstore";
inline constexpr const char* ZTKFaceSnapshotMachService = "com.orvek.dialmere.facesnapshots";
inline constexpr const char* ZTKDaemonDidLaunchKarstNotification = "com.orvek.dialmere.daemon-did-launch";

// What a peer must hold to reach the services: the allow-list of callers.
inline constexpr const char* ZTKServiceClientEntitlement = "com.orvek.dialmere.client";

inline constexpr const char* ZTKFacePreferencesDomain = "com.orvek.dialmere.faces";
inline constexpr const char* ZTKDaemonPreferencesDomain = "com.orvek.dialmere.daemon";

inline constexpr const char* ZTKCollectionIdentifierLibraryFaces = "LibraryFaces";
inline constexpr const char* ZTKCollectionIdentifierSnapfaceFaces = "SnapfaceFaces";
inline constexpr const char* ZTKCollectionIdentifierOldAlbumFaces = "OldAlbumFaces";
inline constexpr const char* ZTKComplicationColletionIdentiferRemoteComplications = "RemoteComplications";
// The gallery collections, one store each per device.
inline constexpr const char* ZTKCollectionIdentifierFreshsetFaces = "FreshsetFaces";
inline constexpr const char* ZTKCollectionIdentifierKorvaneAnalogFaces = "KorvaneAnalogFaces";
inline constexpr const char* ZTKCollectionIdentifierKorvaneDigitalFaces = "KorvaneDigitalFaces";
inline constexpr const char* ZTKCollectionIdentifierPalloxFaces = "PalloxFaces";
inline constexpr const char* ZTKCollectionIdentifierRanvikFaces = "RanvikFaces";
inline constexpr const char* ZTKCollectionIdentifierExertionFaces = "ExertionFaces";
inline constexpr const char* ZTKCollectionIdentifierFigaretFaces = "FigaretFaces";
inline constexpr const char* ZTKCollectionIdentifierDigitfaceFaces = "DigitfaceFaces";
inline constexpr const char* ZTKCollectionIdentifierToolfaceFaces = "ToolfaceFaces";
inline constexpr const char* ZTKCollectionIdentifierTileworkFaces = "TileworkFaces";
inline constexpr const char* ZTKCollectionIdentifierPlainfaceFaces = "PlainfaceFaces";
inline constexpr const char* ZTKCollectionIdentifierDriftfaceFaces = "DriftfaceFaces";
inline constexpr const char* ZTKCollectionIdentifierOrreryFaces = "OrreryFaces";
inline constexpr const char* ZTKCollectionIdentifierTintfaceFaces = "TintfaceFaces";
inline constexpr const char* ZTKCollectionIdentifierSunpathFaces = "SunpathFaces";
inline constexpr const char* ZTKCollectionIdentifierDayreelFaces = "DayreelFaces";
inline constexpr const char* ZTKCollectionIdentifierStopdialFaces = "StopdialFaces";
inline constexpr const char* ZTKCollectionIdentifierBigfaceFaces = "BigfaceFaces";
inline constexpr const char* ZTKCollectionIdentifierPrismaticFaces = "PrismaticFaces";
inline constexpr const char* ZTKCollectionIdentifierAgendafaceFaces = "AgendafaceFaces";
inline constexpr const char* ZTKCollectionIdentifierEndlessFaces = "EndlessFaces";

// "<device root>/var/mobile/Library/Dialmere": the daemon's stores live below it.
std::filesystem::path ZTKHomeDirectory();
// Where the snapshot image cache shared with clients lives.
std::filesystem::path ZTKCacheDirectory();
// The folder a client hands resource directories over in: the daemon copies a face's
// resources only from below it.
std::filesystem::path ZTKResourceStagingDirectory();
// The clean-up after the companion app's removal: what the face daemon keeps for it (the
// face and complication stores, the sync state, staged resources under ZTKHomeDirectory,
// whose folder itself stays as the daemon's single-instance folder) and the snapshot
// cache. Answers what could not be removed (a path and the reason each), empty when all
// went; what is not there counts as removed.
std::vector<std::string> ZTKCleanupAfterCompanionAppRemoval();
// The running system's build ("ZTKBuildVersion" of the face preferences, else a fixed one).
std::string ZTKBuildVersion();
bool ZTKInternalBuild();

// The library's debug switches, booleans of the face preferences under these names.
inline constexpr const char* kZTKDebugDaemonRunningSnapshotTestingToolKey = "DebugDaemonRunningSnapshotTestingTool";
inline constexpr const char* kZTKDebugRegenerateAllSnapshotsKey = "DebugRegenerateAllSnapshots";
inline constexpr const char* kZTKDebugDisableSnapshottingKey = "DebugDisableSnapshotting";
inline constexpr const char* kZTKDebugWriteSnapshotsToDiskAsPNGsKey = "DebugWriteSnapshotsToDiskAsPNGs";
// A locale identifier that snapshot test runs draw in instead of the device's.
inline constexpr const char* kZTKDebugLocaleOverrideKey = "DebugLocaleOverride";
bool ZTKDebugDaemonRunningSnapshotTestingTool();
bool ZTKDebugRegenerateAllSnapshots();
bool ZTKDebugDisableSnapshotting();
bool ZTKDebugWriteSnapshotsToDiskAsPNGs();
// Takes the locale override, when one is set, for the rest of the process.
void ZTKDebugLoadLocaleOverride();
// The locale faces are drawn in: the override once loaded, else the device's.
std::string ZTKCurrentLocaleIdentifier();

// A name that is one safe path component: not empty, not "." or "..", no "/" or NUL.
bool ZTKIsSafePathComponent(std::string_view name);

// The canonical form of a path that lies below `root` (both resolved), or none.
std::optional<std::filesystem::path> ZTKPathInside(const std::filesystem::path& path, const std::filesystem::path& root);

}  // namespace platform::watchface

namespace platform::log {
class Logger;
}

namespace platform::watchface {
// The log object of a domain number: 1 start-up and utilities, 3 curators, 4 snapshots,
// 5 sync, 8 stores, 9 collection clients, 10 store files, 16 transactions, 17 migration.
log::Logger& ZTKLoggingObjectForDomain(int domain);
}  // namespace platform::watchface
