// The music pane: which music the phone copies to the wrist device. A watch with synced
// music gets the pinned playlists and albums with suggestions; an older one (or none)
// the single sync playlist with its storage limit. Every choice goes to the music-sync
// service (platform/media/musicsync), which keeps it and carries it to the watch.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/media/musicsync/ZMMediaLibrary.h"
#include "platform/media/musicsync/ZMSMusicSync.h"
#include "platform/settings/list/PSListController.h"
#include "platform/settings/list/PSListFamily.h"
#include "platform/ui/Notifications.h"

namespace cantelo {

inline constexpr const char* kSyncedMusicCapability = "784ED593-AE41-4087-B276-8C42AA1B9C36";

// Row properties of the media rows.
inline constexpr const char* ZMBUISpecifierTitleKey = "ZMBUISpecifierTitleKey";
inline constexpr const char* ZMBUISpecifierSubtitleKey = "ZMBUISpecifierSubtitleKey";
inline constexpr const char* ZMBUISpecifierArtworkCatalogKey = "ZMBUISpecifierArtworkCatalogKey";
inline constexpr const char* ZMBUISpecifierPlaceholderImageKey = "ZMBUISpecifierPlaceholderImageKey";
inline constexpr const char* ZMBUISpecifierModelObjectKey = "ZMBUISpecifierModelObjectKey";
inline constexpr const char* ZMBUISpecifierShouldShowSwitchKey = "ZMBUISpecifierShouldShowSwitchKey";
inline constexpr const char* ZMBUISpecifierShouldShowExclamationIconKey = "ZMBUISpecifierShouldShowExclamationIconKey";
inline constexpr const char* ZMBUISpecifierIconActionStringKey = "ZMBUISpecifierIconActionStringKey";
inline constexpr const char* ZMBSpecifierRecommendationKey = "ZMBSpecifierRecommendationKey";
// The legacy pane's playlist row.
inline constexpr const char* kCellProgressKey = "_ZMSyncPlaylistTableviewCellProgress";
inline constexpr const char* kCellTrackTextKey = "_ZMSyncPlaylistTableviewCellTrackText";
inline constexpr const char* kCellPercentageTextKey = "_ZMSyncPlaylistTableviewCellPercentageText";
inline constexpr const char* kCellShouldShowProgressKey = "_ZMSyncPlaylistTableviewCellShouldShowProgress";

std::string text(const std::string& key);
// A text with its "%@" / "%1$@" / "%2$@" / "%tu" places filled in order.
std::string format(std::string pattern, const std::vector<std::string>& arguments);
// The file-size text with every space a no-break space.
std::string sizeText(std::uint64_t bytes);

// The quota references of the containers to mark, or none when every container that left
// tracks out tolerates it (quota behaviour 2), or none left any out.
std::optional<std::vector<std::int64_t>> ZMOverQuotaReferences(const std::vector<platform::media::ZMSMediaContainer>& containers);

// The grouping a picked collection stands for (1 album, 2 artist, 3 album artist,
// 4 composer, 5 genre, 6 playlist; 0 none) and its predicate's value.
struct ZMGrouping {
  int grouping = 0;
  std::optional<std::int64_t> persistentID;
};
ZMGrouping ZMRepresentativeGrouping(const platform::media::MPMediaItemCollection& collection);

// What the legacy playlist row shows of the progress.
struct ZMTrackProgress {
  std::int64_t currentSong = 0;
  std::int64_t totalSongs = 0;
  std::uint64_t percent = 0;
  bool showProgress = false;
  double rowHeight = 44;
};
ZMTrackProgress ZMTrackProgressFor(const platform::media::ZMSProgressInfo& progress);

// The limits footer's key for a sync state, with the unknown-space form when stale.
std::string ZMLimitsFooterKey(std::int64_t syncState, bool stale);

// Whether a free-space value received at `received` must be asked again at `now`.
bool ZMFreeSpaceOutOfDate(std::optional<std::chrono::system_clock::time_point> received,
                          std::chrono::system_clock::time_point now);

// The limit chooser's rows: MB and estimated songs.
struct ZMLimitRow {
  std::uint64_t megabytes;
  std::uint64_t songs;
};
inline constexpr ZMLimitRow kLimitRows[] = {{100, 20}, {500, 100}, {1024, 200}, {2048, 400}};

// The principal class: never made itself; the bundle's maker answers one of the two panes.
class ZMVazudaSettingsController : public platform::settings::PSListController {
 public:
  std::string className() const override { return "ZMVazudaSettingsController"; }
  static bool activeWatchSyncsMusic();
};

class ZMVazudaSyncedMusicController : public platform::settings::PSEditableListController,
                                      public platform::media::MPMediaPickerControllerDelegate {
 public:
  ZMVazudaSyncedMusicController();
  ~ZMVazudaSyncedMusicController() override;
  std::string className() const override { return "ZMVazudaSyncedMusicController"; }

  void viewDidLoad() override;
  void setEditing(bool editing, bool animated) override;
  std::optional<platform::ui::NSIndexPath> tableViewWillSelectRowAtIndexPath(platform::ui::UITableView& table,
                                                                             platform::ui::NSIndexPath path) override;
  bool tableViewCanEditRowAtIndexPath(platform::ui::UITableView& table, platform::ui::NSIndexPath path) override;
  platform::ui::UITableViewCellEditingStyle editingStyleForSpecifier(const platform::settings::PSSpecifier&) override {
    return platform::ui::UITableViewCellEditingStyle::Delete;
  }
  bool performDeletionActionForSpecifier(const std::shared_ptr<platform::settings::PSSpecifier>& row) override;

  void mediaPickerDidPickMediaItems(platform::media::MPMediaPickerController& picker,
                                    const platform::media::MPMediaItemCollection& collection) override;
  void mediaPickerDidCancel(platform::media::MPMediaPickerController& picker) override;

  void addMusicAction();
  void showSyncStorageWarning();
  void reloadContents();
  void fetchQuotaInfo();
  void requestRecommendations();
  void requestPlaylists();
  void requestAlbums();
  bool hasAlbumsOrPlaylists() const;
  void updateSyncProgress();

  const std::optional<std::vector<std::int64_t>>& overQuotaContainerRefObjList() const { return overQuota_; }
  // The banner: its text (empty when idle), whether it shows a bar, and its alpha.
  const std::string& syncProgressText() const { return bannerText_; }
  bool syncProgressShowsBar() const { return bannerBar_; }
  double syncProgressAlpha() const { return bannerAlpha_; }
  std::shared_ptr<platform::media::MPMediaPickerController> picker() const { return picker_; }

 protected:
  platform::settings::PSSpecifierArray loadSpecifiers() override;

 private:
  std::shared_ptr<platform::settings::PSSpecifier> mediaRow(const std::string& identifier, const std::string& title,
                                                            const std::string& subtitle, const std::string& artwork,
                                                            platform::Value model, bool showSwitch,
                                                            platform::Value quotaReference);
  std::shared_ptr<platform::settings::PSSpecifier> addMusicSpecifier();
  platform::settings::PSSpecifierArray recommendationsGroup();
  void disableEditableAndButtonIfNothingLeftToEdit();
  std::shared_ptr<platform::ui::UIViewController> selfOrPresentedViewController();
  void dismissPicker(const std::string& scrollTarget);
  void removeRow(const std::shared_ptr<platform::settings::PSSpecifier>& row);

  platform::settings::PSSpecifierArray recommendationSpecifiers_, playlistSpecifiers_, albumSpecifiers_;
  std::vector<std::shared_ptr<platform::media::ZMSRecommendation>> recommendations_;
  std::shared_ptr<platform::settings::PSSpecifier> addMusic_;
  std::optional<std::vector<std::int64_t>> overQuota_;
  std::shared_ptr<platform::media::MPMediaPickerController> picker_;
  std::vector<platform::ui::NSNotificationCenter::Token> observers_;
  std::string bannerText_;
  bool bannerBar_ = false;
  double bannerAlpha_ = 0;
};

class ZMVazudaLegacySettingsController : public platform::settings::PSListController {
 public:
  ZMVazudaLegacySettingsController();
  ~ZMVazudaLegacySettingsController() override;
  std::string className() const override { return "ZMVazudaLegacySettingsController"; }
  void viewWillAppear(bool animated) override;

  std::string valueLabelTextForPlaylistSpecifier();
  std::string titleLabelTextForPlaylistSpecifier();
  std::string valueLabelTextForLimitSpecifier();
  void updateSpecifiersForCurrentSyncState();
  void fetchAvailableDeviceBytesIgnoringCache(bool ignoreCache);
  bool isAvailableDeviceBytesOutOfDate() const;
  // Tests: when the free-space value was received.
  void setBytesRemainingForTesting(std::optional<double> bytes, std::optional<std::chrono::system_clock::time_point> at) {
    bytesRemaining_ = bytes;
    bytesRemainingDate_ = at;
  }
  int usageRequests() const { return usageRequests_; }

 protected:
  platform::settings::PSSpecifierArray loadSpecifiers() override;

 private:
  void updatePlaylistSectionFooter();
  void updateLimitsSectionFooter();
  void updatePlaylistSpecifier();

  std::shared_ptr<platform::settings::PSSpecifier> playlistGroup_, playlistRow_, limitGroup_, limitRow_;
  std::optional<double> bytesRemaining_;
  std::optional<std::chrono::system_clock::time_point> bytesRemainingDate_;
  std::vector<platform::ui::NSNotificationCenter::Token> observers_;
  int usageRequests_ = 0;
};

class ZMVazudaLimitChooser : public platform::settings::PSListController {
 public:
  ZMVazudaLimitChooser();
  ~ZMVazudaLimitChooser() override;
  std::string className() const override { return "ZMVazudaLimitChooser"; }
  void tableViewDidSelectRowAtIndexPath(platform::ui::UITableView& table, platform::ui::NSIndexPath path) override;
  std::uint64_t memoryLimitInMB() const { return memoryLimitInMB_; }

 protected:
  platform::settings::PSSpecifierArray loadSpecifiers() override;

 private:
  std::uint64_t memoryLimitInMB_ = 0;
  std::vector<platform::ui::NSNotificationCenter::Token> observers_;
};

class ZMVazudaPlaylistChooser : public platform::settings::PSListController {
 public:
  ZMVazudaPlaylistChooser();
  ~ZMVazudaPlaylistChooser() override;
  std::string className() const override { return "ZMVazudaPlaylistChooser"; }
  void viewWillAppear(bool animated) override;
  void willBecomeActive() override { reloadSpecifiers(); }
  std::shared_ptr<platform::ui::UITableViewCell> tableViewCellForRowAtIndexPath(platform::ui::UITableView& table,
                                                                                platform::ui::NSIndexPath path) override;
  void tableViewDidSelectRowAtIndexPath(platform::ui::UITableView& table, platform::ui::NSIndexPath path) override;
  bool waitingForActiveSyncSessionIdentifierChange() const { return waiting_; }
  std::string syncStatusText() const;

 protected:
  platform::settings::PSSpecifierArray loadSpecifiers() override;

 private:
  void syncStateDidChange();

  std::vector<platform::media::MPModelPlaylist> playlists_;
  bool waiting_ = false;
  std::optional<std::string> lastSession_;
  std::vector<platform::ui::NSNotificationCenter::Token> observers_;
};

}  // namespace cantelo
