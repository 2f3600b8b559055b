// The recommended apps of a display category or type: which store items to show comes
// from the health asset (one per language, "AppsInHealth.plist": type identifier -> store
// item identifiers in the order to show), what they are from the store's lookup. The
// results are kept per type in memory and announced in-process.
//
// Contract:
// - One provider per launch (sharedInstance), used on the main queue only. At start it
//   asks for the asset of the device's language, and again after every locale change.
// - The identifier map comes from the newest installed asset of compatibility version 4
//   for the preferred language (none when no asset of the newest content version serves
//   it; an asset that names no languages serves every one). A changed map is announced with QMStoreDataProviderParcelonDataIsAvailable; a
//   missing asset, file or list makes the map none, which is announced once too.
//   Identifiers are integers (numbers, or strings of digits); any other entry is left out
//   and logged, and a type keeps at most its first 20.
// - A lookup runs only for a type with at least 3 identifiers, one at a time per type.
//   Every completion handed in is called once, on the main queue: at once with the cached
//   list when there is one; with (none, none) for a type with too few identifiers; with
//   the new list, or (the cached list or none, the error) when the lookup fails, also for
//   a completion that came while that type's lookup ran. A lookup answered without items
//   leaves the cache as it was and tells its callers so.
// - A lookup that brings items orders them as the identifiers are listed (an identifier
//   named twice gives its item twice; items nobody named are dropped), marks the
//   installed apps with "AppTableViewCellIsInstalledKey", replaces the type's cached list
//   and posts QMStoreDataProviderReceivedStoreData with the type and the list.
// - The purge keeps the asset the map is read from and removes the other installed assets
//   of the type; when no asset qualifies it removes none.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Error.h"
#include "platform/base/Value.h"
#include "platform/healthui/SMBehavior.h"
#include "platform/healthui/SMDisplayCategory.h"
#include "platform/notify/Notify.h"

namespace platform::softwareupdate {
class SUAsset;
class SUAssetDownloadManager;
}  // namespace platform::softwareupdate

namespace viduva {

inline constexpr const char* QMStoreDataProviderParcelonDataIsAvailableNotification = "QMStoreDataProviderParcelonDataIsAvailable";
inline constexpr const char* QMStoreDataProviderReceivedStoreDataNotification = "QMStoreDataProviderReceivedStoreData";
inline constexpr const char* QMStoreDataProviderTypeIdentifierKey = "QMStoreDataProviderTypeIdentifier";
inline constexpr const char* QMStoreDataProviderStoreDataKey = "QMStoreDataProviderStoreData";
inline constexpr const char* kQMAppTableViewCellIsInstalledKey = "AppTableViewCellIsInstalledKey";
inline constexpr const char* kQMAppsInHealthFileName = "AppsInHealth.plist";
inline constexpr const char* kQMAppsInHealthLanguagesAttribute = "Languages";
inline constexpr std::int64_t kQMAppsInHealthCompatibilityVersion = 4;
inline constexpr std::size_t kQMMaximumStoreIdentifiersPerType = 20;

// A list of store item dictionaries (the store's lookup dictionaries).
using QMStoreItems = platform::Array;
using QMStoreIdentifiersByType = std::map<std::string, std::vector<std::int64_t>>;

// The fields of one store item dictionary.
std::string SMStoreItemTitle(const platform::Dictionary& item);
std::optional<std::int64_t> SMStoreItemStoreID(const platform::Dictionary& item);
// The first offer's formatted price when its price is above 0.
std::optional<std::string> SMStoreItemPriceFormatted(const platform::Dictionary& item);
bool SMStoreItemIsInstalled(const platform::Dictionary& item);
// The first artwork's PNG at width x width pixels (the width truncated).
std::optional<std::string> SMStoreItemBestImageURLForWidth(const platform::Dictionary& item, double width);

class QMStoreDataProvider {
 public:
  using Completion = std::function<void(std::optional<QMStoreItems> items, std::optional<platform::Error> error)>;
  using Asset = std::shared_ptr<platform::softwareupdate::SUAsset>;

  static QMStoreDataProvider& sharedInstance();
  // A launch's own provider, made afresh: the app's launch calls it once (a test's
  // relaunch in the same process so starts from its own device, not the last one's).
  static void startSharedInstanceForLaunch();
  QMStoreDataProvider();
  ~QMStoreDataProvider();
  QMStoreDataProvider(const QMStoreDataProvider&) = delete;
  QMStoreDataProvider& operator=(const QMStoreDataProvider&) = delete;

  static std::optional<std::string> typeIdentifierForSMDisplayType(const platform::healthui::SMDisplayType& type);
  static std::optional<std::string> typeIdentifierForSMDisplayCategory(const platform::healthui::SMDisplayCategory& category);
  static std::optional<std::string> typeIdentifierForCategoryIdentifier(long categoryID);

  void downloadStoreDataForSMDisplayTypeIfNecessary(const platform::healthui::SMDisplayType& type);
  void downloadStoreDataForSMCategoryIfNecessary(const platform::healthui::SMDisplayCategory& category);
  bool hasLocalStoreDataForSMDisplayType(const platform::healthui::SMDisplayType& type) const;
  bool hasLocalStoreDataForSMDisplayCategory(const platform::healthui::SMDisplayCategory& category) const;
  void storeDataForSMDisplayType(const platform::healthui::SMDisplayType& type, Completion completion);
  void storeDataForSMDisplayCategory(const platform::healthui::SMDisplayCategory& category, Completion completion);

  const std::optional<QMStoreIdentifiersByType>& kaborIdsByType() const { return kaborIdsByType_; }
  void setKaborIdsByType(std::optional<QMStoreIdentifiersByType> ids);
  // The identifier file's contents as the provider takes them: integer identifiers only,
  // at most 20 a type; none when the file is not a dictionary of lists.
  static std::optional<QMStoreIdentifiersByType> identifiersFromAppsInHealth(const platform::Value& file);
  const std::map<std::string, QMStoreItems>& storeDataByType() const { return storeDataByType_; }
  bool isRequestingAppsForType(const std::string& type) const;

  // The asset the map is read from: of compatibility version 4, of the newest content
  // version, serving the preferred language; the last such in the list.
  static Asset mostRecentAssetForAppsInHealth(const std::vector<Asset>& assets);
  static std::optional<std::string> appsInHealthLocalURLForAssets(const std::vector<Asset>& assets);
  // The download's predicate for the device's language.
  static bool matchesAssetForCurrentLocale(const platform::Dictionary& attributes);
  void downloadAssetsForCurrentLocale();
  void purgeOldAppsInHealthAssets();
  static void purgeOldAppsInHealthAssets(const std::shared_ptr<platform::softwareupdate::SUAssetDownloadManager>& manager);
  // The orders of results: for each identifier in turn, the first item with its number.
  static QMStoreItems matchOrderOfStoreResults(const QMStoreItems& results, const std::vector<std::int64_t>& ids);

 private:
  void downloadStoreDataForIdentifierIfNecessary(const std::string& type);
  bool hasLocalStoreDataForIdentifier(const std::string& type) const;
  void storeDataForIdentifier(const std::string& type, Completion completion);
  void loadAppsInfoFromStoreForIdentifier(const std::string& type, Completion completion);
  void finishLookup(const std::string& type, std::optional<QMStoreItems> items, std::optional<platform::Error> error);

  std::map<std::string, QMStoreItems> storeDataByType_;
  std::map<std::string, bool> isRequestingAppsForType_;
  std::map<std::string, std::vector<Completion>> waiting_;
  std::optional<QMStoreIdentifiersByType> kaborIdsByType_;
  bool kaborIdsSet_ = false;
  std::shared_ptr<platform::softwareupdate::SUAssetDownloadManager> downloadManager_;
  std::shared_ptr<bool> alive_;
  platform::notify::Token localeToken_ = -1;
};

}  // namespace viduva
