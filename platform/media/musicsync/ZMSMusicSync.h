// The music-sync service: which music the phone copies to the wrist device (pinned
// playlists and albums, suggestions, the older single sync playlist with its storage
// limit) and how far the copy has come. musicsyncd keeps it; the bus starts it on the
// first call.
//
// Contract:
// - musicsyncd keeps everything in one file (kStateFile under the device root), written
//   atomically after each change and read once when it starts; a damaged file is set
//   aside and the service starts empty.
// - The state answer is a dictionary of the keys below (kPinnedPlaylistsKey ...). Calls
//   that change it check every value first: an unknown kind, an identifier of 0 or below,
//   a limit type other than 0 or 1, or a key the defaults do not have is refused with
//   kErrorInvalidRequest and nothing is kept.
// - Device settings of musicsyncd's own domain (kDefaultsDomain) make it misbehave for
//   tests: "MusicSyncFailure" (an error code every call answers), "MusicSyncAnswerDelay"
//   (seconds before each answer), "MusicSyncSilent" (no answer at all).
// - ZMSMusicSync is the client, one per process. It keeps the last state it was told and
//   answers its getters from it, so nothing waits on the main thread; refresh() asks
//   again (a state answer asked for before a change made in the client is not taken: it
//   asks once more). A change is kept in the client at once and sent to the service; the client
//   then posts the in-process notification of what changed on the main queue, marked
//   kIsInProcessNotificationKey true.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "platform/base/Result.h"
#include "platform/base/Value.h"
#include "platform/dispatch/Queue.h"
#include "platform/ipc/Client.h"
#include "platform/ipc/Connection.h"
#include "platform/ipc/Service.h"

namespace platform::media {

inline constexpr const char* kMusicSyncServiceName = "com.orvek.musicsyncd";
inline constexpr const char* kStateFile = "/var/mobile/Library/MusicSync/SyncState.plist";
inline constexpr const char* kDefaultsDomain = "com.orvek.musicsyncd";
inline constexpr const char* kMusicSyncErrorDomain = "platform.media.musicsync";
enum MusicSyncErrorCode : std::int64_t {
  kErrorInvalidRequest = 1,
  kErrorStateUnwritable = 2,
  kErrorNoAnswer = 3,
};

// Keys of the state.
inline constexpr const char* kPinnedPlaylistsKey = "pinnedPlaylists";  // array of integers, in the user's order
inline constexpr const char* kPinnedAlbumsKey = "pinnedAlbums";
inline constexpr const char* kWorkoutPlaylistIDKey = "workoutPlaylistID";                // integer, 0 for none
inline constexpr const char* kContainersKey = "musicContainers";                          // array of dictionaries
inline constexpr const char* kContainerIDKey = "persistentID";                            // integer
inline constexpr const char* kContainerOmittedKey = "incrementalTracksOmittedForQuota";   // integer
inline constexpr const char* kContainerQuotaBehaviorKey = "quotaBehavior";                // integer
inline constexpr const char* kAddedSongsSizeKey = "addedSongsSize";                       // integer, bytes
inline constexpr const char* kNominatedSongsSizeKey = "nominatedSongsSize";
inline constexpr const char* kStorageLimitKey = "musicStorageLimitInBytes";
inline constexpr const char* kProgressKey = "musicProgressInfo";                          // dictionary
inline constexpr const char* kSyncStateKey = "syncState";
inline constexpr const char* kEstimatedProgressKey = "estimatedSyncProgress";            // double, may be NaN
inline constexpr const char* kAssetItemsKey = "numberOfAssetItems";
inline constexpr const char* kAssetItemsSyncedKey = "numberOfAssetItemsSynced";
inline constexpr const char* kAssetItemsNeedingDownloadKey = "numberOfAssetItemsNeedingDownload";
inline constexpr const char* kActiveSessionKey = "activeSyncSessionIdentifier";            // string
inline constexpr const char* kSubscriptionStatusKey = "subscriptionStatus";
inline constexpr const char* kRecommendationsKey = "recommendations";  // array of dictionaries
inline constexpr const char* kRecommendationIDKey = "identifier";
inline constexpr const char* kRecommendationTitleKey = "title";
inline constexpr const char* kRecommendationSubtitleKey = "subtitle";
inline constexpr const char* kRecommendationSelectedKey = "selected";
inline constexpr const char* kCachedRecommendationsKey = "cachedRecommendationsData";  // present once cached
inline constexpr const char* kAssetSyncTypeKey = "assetSyncType";
inline constexpr const char* kAssetSyncPlaylistIDKey = "assetSyncPlaylistPersistentID";
inline constexpr const char* kAssetSyncLimitKey = "assetSyncLimit";
inline constexpr const char* kAssetSyncLimitTypeKey = "assetSyncLimitType";
inline constexpr const char* kAvailableStorageKey = "kZSSUsageAvailableStorageKey";  // double, bytes

// What the wrist device is told: the pins, the workout playlist and the sync defaults, as
// keys of this synced domain of the active pairing, carried by the synced-preferences
// service. The state file keeps the keys not yet taken by that service
// (kPendingWristKeysKey, never part of the state answer), so a change a crash cut off
// is carried when musicsyncd starts again.
inline constexpr const char* kWristDomain = "com.orvek.VeskMusic";
inline constexpr const char* kPendingWristKeysKey = "pendingWristKeys";
inline constexpr const char* kWristKeys[] = {kPinnedPlaylistsKey,    kPinnedAlbumsKey,        kWorkoutPlaylistIDKey,
                                              kAssetSyncTypeKey,      kAssetSyncPlaylistIDKey, kAssetSyncLimitKey,
                                              kAssetSyncLimitTypeKey};

inline constexpr const char* kPinKindPlaylist = "playlist";
inline constexpr const char* kPinKindAlbum = "album";

// In-process notifications the client posts.
inline constexpr const char* ZMSMusicRecommendationsDidUpdateNotification = "ZMSMusicRecommendationsDidUpdateNotification";
inline constexpr const char* ZMSyncDefaultsPinningSelectionsDidChangeNotification =
    "ZMSyncDefaultsPinningSelectionsDidChangeNotification";
inline constexpr const char* ZMSSyncManagerSyncStateDidChangeNotification = "ZMSSyncManagerSyncStateDidChangeNotification";
inline constexpr const char* ZMSSubscriptionStatusDidChangeNotification = "ZMSSubscriptionStatusDidChangeNotification";
inline constexpr const char* ZMSyncDefaultsSyncSettingsDidChangeNotification =
    "ZMSyncDefaultsSyncSettingsDidChangeNotification";
inline constexpr const char* kIsInProcessNotificationKey = "ZMSNotificationUserInfoKeyIsInProcessNotification";

// What the user chooses for the watch's music is changed only by the processes that show
// those choices (the settings panes' hosts); any other caller is answered NotEntitled.
inline constexpr const char* kZMSMusicSyncClientEntitlement = "com.orvek.musicsyncd.client";
struct ZMSMusicSyncService {
  static constexpr const char* kInterfaceName = "com.orvek.musicsyncd.ZMSMusicSyncService";
  // () -> (error or none, state)
  static constexpr ipc::Method<ipc::ErrorFirst<Dictionary>> kState{"state"};
  // (kind, persistent ID, pinned) -> (error or none)
  static constexpr ipc::Method<ipc::ErrorFirst<>, std::string, std::int64_t, bool> kSetPinned{
      "setPinned", kZMSMusicSyncClientEntitlement};
  // (persistent ID, 0 for none) -> (error or none)
  static constexpr ipc::Method<ipc::ErrorFirst<>, std::int64_t> kSetWorkoutPlaylistID{"setWorkoutPlaylistID",
                                                                                       kZMSMusicSyncClientEntitlement};
  // (recommendation identifier -> selected) -> (error or none)
  static constexpr ipc::Method<ipc::ErrorFirst<>, Dictionary> kPersistRecommendationSelections{
      "persistRecommendationSelections", kZMSMusicSyncClientEntitlement};
  // (sync defaults to write: the kAssetSync… keys) -> (error or none)
  static constexpr ipc::Method<ipc::ErrorFirst<>, Dictionary> kSetSyncDefaults{"setSyncDefaults",
                                                                                kZMSMusicSyncClientEntitlement};
  // () -> (error or none, the wrist device's usage: kAvailableStorageKey)
  static constexpr ipc::Method<ipc::ErrorFirst<Dictionary>> kFetchDeviceUsage{"fetchDeviceUsage"};
  static constexpr auto kMethods = std::tuple(kState, kSetPinned, kSetWorkoutPlaylistID, kPersistRecommendationSelections,
                                              kSetSyncDefaults, kFetchDeviceUsage);
};

struct ZMSMediaContainer {
  std::int64_t persistentID = 0;
  std::int64_t incrementalTracksOmittedForQuota = 0;
  std::int64_t quotaBehavior = 0;
  // What rows are compared with: the container's persistent ID.
  Value quotaRefObj() const { return Value(persistentID); }
};

struct ZMSProgressInfo {
  std::int64_t syncState = 0;
  double estimatedSyncProgress = 0;
  std::int64_t numberOfAssetItems = 0;
  std::int64_t numberOfAssetItemsSynced = 0;
  std::int64_t numberOfAssetItemsNeedingDownload = 0;
  std::string activeSyncSessionIdentifier;
};

// A suggestion; the pane changes `selected` and then persists it.
struct ZMSRecommendation {
  std::string identifier;
  std::string title;
  std::string subtitle;
  bool selected = false;
};

struct ZMSSyncDefaultsValues {
  std::int64_t assetSyncType = 0;
  std::int64_t assetSyncPlaylistPersistentID = 0;
  std::uint64_t assetSyncLimit = 0;
  std::int64_t assetSyncLimitType = 0;
};

// The state as a client keeps it.
struct ZMSMusicSyncState {
  std::vector<std::int64_t> pinnedPlaylists;
  std::vector<std::int64_t> pinnedAlbums;
  std::int64_t workoutPlaylistID = 0;
  std::vector<ZMSMediaContainer> musicContainers;
  std::int64_t addedSongsSize = 0;
  std::uint64_t nominatedSongsSize = 0;
  std::uint64_t musicStorageLimitInBytes = 0;
  ZMSProgressInfo progress;
  std::int64_t subscriptionStatus = 0;
  std::vector<ZMSRecommendation> recommendations;
  bool hasCachedRecommendations = false;
  ZMSSyncDefaultsValues defaults;

  static ZMSMusicSyncState fromDictionary(const Dictionary& state);
  Dictionary toDictionary() const;
};

class ZMSMusicSync {
 public:
  using Done = std::function<void(Status)>;

  static ZMSMusicSync& shared();
  ZMSMusicSync() = default;
  // A client over another channel (tests: a FakeService's client()).
  explicit ZMSMusicSync(ipc::Client<ZMSMusicSyncService> client);
  // Tests: the process's client over this channel, with an empty state.
  static void setSharedClientForTesting(std::optional<ipc::Client<ZMSMusicSyncService>> client);

  ZMSMusicSyncState state() const;
  bool hasState() const;
  // Asks the service again; what changed is posted on the main queue (not marked as made
  // in this process), then `done` runs there.
  void refresh(Done done = {});

  // Pinning manager.
  std::vector<std::int64_t> pinnedPlaylists() const { return state().pinnedPlaylists; }
  std::vector<std::int64_t> pinnedAlbums() const { return state().pinnedAlbums; }
  std::int64_t workoutPlaylistID() const { return state().workoutPlaylistID; }
  bool isPlaylistPinned(std::int64_t id) const;
  bool isAlbumPinned(std::int64_t id) const;
  void pinPlaylist(std::int64_t id) { setPinned(kPinKindPlaylist, id, true); }
  void pinAlbum(std::int64_t id) { setPinned(kPinKindAlbum, id, true); }
  void unpinPlaylist(std::int64_t id) { setPinned(kPinKindPlaylist, id, false); }
  void unpinAlbum(std::int64_t id) { setPinned(kPinKindAlbum, id, false); }
  void setWorkoutPlaylistID(std::int64_t id);
  // Drops what the client keeps of the pins and asks again.
  void invalidateCache() { refresh(); }

  // Recommendation manager: the suggestions, on `queue`.
  void fetchRecommendations(std::shared_ptr<dispatch::Queue> queue,
                            std::function<void(std::vector<ZMSRecommendation>)> completion);
  void persistRecommendationsSelections(const std::vector<ZMSRecommendation>& recommendations);

  // Sync defaults.
  void setAssetSyncType(std::int64_t type);
  void setAssetSyncPlaylistPersistentID(std::int64_t id);
  void setAssetSyncLimit(std::uint64_t limit, std::int64_t limitType);

  // The wrist device's usage, on `queue`; none when the service failed or did not answer.
  void fetchDeviceUsage(std::shared_ptr<dispatch::Queue> queue, std::function<void(std::optional<Dictionary>)> completion);

 private:
  void setPinned(const std::string& kind, std::int64_t id, bool pinned);
  void writeDefaults(Dictionary values);
  void post(const std::string& name, bool inProcess);
  ipc::Client<ZMSMusicSyncService> client();

  mutable std::mutex mutex_;
  ZMSMusicSyncState state_;
  bool hasState_ = false;
  // Changes made in this client, so that a state answer asked for before one is not taken.
  std::uint64_t changes_ = 0;
  std::shared_ptr<ipc::Connection> connection_;
  std::optional<ipc::Client<ZMSMusicSyncService>> client_;
};

}  // namespace platform::media
