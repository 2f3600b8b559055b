/*
 * Turns a downloaded list of recommended store identifiers into store items that can be shown for
 * each health type or category. A finished asset download is parsed into the identifier map on the
 * main queue, and older assets are then purged in the background. Requests by display type or
 * category are reduced to a string key, answered from the cache or sent to a store lookup, and all
 * lookup outcomes end in finishLookup. The map, the cache, the waiting completions and the request
 * flags are changed on the main queue without a lock, so callbacks from elsewhere must hop there
 * first. Blocks that outlive the provider check a weak liveness token before they touch it.
 */
#include "apps/Viduva/Models/Data/QMStoreDataProvider.h"

#include <mutex>

#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"
#include "platform/bundle/Localization.h"
#include "platform/dispatch/Queue.h"
#include "platform/log/Log.h"
#include "platform/softwareupdate/SUAssetDownloadManager.h"
#include "platform/storeclient/SSLookupRequest.h"
#include "platform/appcatalog/LSApplicationCatalog.h"
#include "platform/ui/Notifications.h"

namespace viduva {
namespace {

namespace su = platform::softwareupdate;
namespace store = platform::storeclient;
using platform::Array;
using platform::Dictionary;
using platform::Value;

auto& appLog() { return platform::log::Logger::get("com.orvek.Viduva", "app"); }
auto& assetLog() { return platform::log::Logger::get("com.orvek.healthd", "assets"); }

// Used for version attributes as well as item identifiers, so both may come as a number or as
// digits in a string. Anything else gives none, and the caller picks the fallback.
std::optional<std::int64_t> integerOf(const Value& value) { return store::SSStoreItemIdentifierFromValue(value); }

// Takes the version as an integer or as text. Text must match exactly: "4" passes, "04" does not,
// and a missing attribute is not compatible.
bool isCompatible(const Dictionary& attributes) {
  const Value& version = attributes.get(su::kSUCompatibilityVersionAttribute);
  if (version.isInteger()) return version.asInt64() == kQMAppsInHealthCompatibilityVersion;
  const std::string* text = version.asString();
  return text && *text == std::to_string(kQMAppsInHealthCompatibilityVersion);
}

// A missing or unreadable version ranks as -1, below any real version from 0 up, yet such an asset
// can still be chosen when no compatible asset has a better one.
std::int64_t contentVersion(const Dictionary& attributes) {
  return integerOf(attributes.get(su::kSUContentVersionAttribute)).value_or(-1);
}

// Entries that are not strings are dropped, and a missing attribute gives the same empty list as
// an empty one. Callers that must tell these apart test the attribute itself for null.
std::vector<std::string> languagesOf(const Dictionary& attributes) {
  std::vector<std::string> languages;
  if (const Array* list = attributes.get(kQMAppsInHealthLanguagesAttribute).asArray()) {
    for (const Value& language : *list) {
      if (language.isString()) languages.push_back(language.stringValue());
    }
  }
  return languages;
}

std::string currentLanguageCode() {
  std::string language = platform::bundle::preferredLanguages().front();
  // Cuts the region or script off: "pt-BR" gives "pt". Without a separator find_first_of returns
  // npos, and substr then keeps the whole string.
  return language.substr(0, language.find_first_of("-_"));
}


}  // namespace

// ---- store item fields

std::string SMStoreItemTitle(const Dictionary& item) { return store::SSLookupItem(item).displayName(); }

std::optional<std::int64_t> SMStoreItemStoreID(const Dictionary& item) { return store::SSLookupItem(item).itemIdentifier(); }

std::optional<std::string> SMStoreItemPriceFormatted(const Dictionary& item) {
  const auto offers = store::SSLookupItem(item).offers();
  // A free item gives none rather than a formatted zero. The test is negated so that a price that
  // is not a number would also give none.
  if (offers.empty() || !(static_cast<float>(offers.front().price) > 0.0f)) return std::nullopt;
  return offers.front().formattedPrice;
}

// The mark is not part of the store's answer: loadAppsInfoFromStoreForIdentifier adds it, and just
// for installed apps, so a missing key means not installed.
bool SMStoreItemIsInstalled(const Dictionary& item) { return item.get(kQMAppTableViewCellIsInstalledKey).boolValue(); }

std::optional<std::string> SMStoreItemBestImageURLForWidth(const Dictionary& item, double width) {
  const auto artwork = store::SSLookupItem(item).artwork();
  if (artwork.empty()) return std::nullopt;
  // The cast drops the fraction, so a width of 57.9 asks for 57 x 57.
  const long side = static_cast<long>(width);
  return artwork.front().URLWithHeight(side, side, "png");
}

// ---- the provider

namespace {
// The one place that owns the shared provider. Both functions below go through it, so a relaunch
// replaces the same object that sharedInstance hands out.
std::unique_ptr<QMStoreDataProvider>& sharedSlot() {
  static std::unique_ptr<QMStoreDataProvider> provider;
  return provider;
}
}  // namespace

QMStoreDataProvider& QMStoreDataProvider::sharedInstance() {
  auto& provider = sharedSlot();
  if (!provider) provider = std::make_unique<QMStoreDataProvider>();
  return *provider;
}

// The new provider is built before the assignment destroys the old one, so for a moment both
// exist. References obtained from sharedInstance before this call must not be used afterwards.
void QMStoreDataProvider::startSharedInstanceForLaunch() { sharedSlot() = std::make_unique<QMStoreDataProvider>(); }

QMStoreDataProvider::QMStoreDataProvider() : alive_(std::make_shared<bool>(true)) {
  downloadManager_ = su::SUAssetDownloadManager::create(su::kSUHealthAssetType);
  std::weak_ptr<bool> alive = alive_;
  // The handler must be in place before the first download is requested below, or a quick
  // completion could go unheard. Choosing the folder uses static methods alone, so it needs no
  // live provider; the rest waits for the main queue and the liveness check.
  downloadManager_->setDownloadCompletionHandler([this, alive](std::vector<Asset> assets) {
    auto folder = appsInHealthLocalURLForAssets(assets);
    platform::dispatch::Queue::main()->async([this, alive, folder] {
      if (!alive.lock()) return;
      // Stays none when there is no folder, the file cannot be read or decoded, or its root is not
      // a dictionary. That none is passed on below, so an earlier map does not outlive the asset
      // it came from.
      std::optional<QMStoreIdentifiersByType> ids;
      if (folder) {
        if (auto bytes = platform::files::readFile(platform::files::devicePath(*folder + "/" + kQMAppsInHealthFileName));
            bytes.ok()) {
          if (auto file = platform::plist::decode(*bytes); file.ok()) ids = identifiersFromAppsInHealth(*file);
        }
        if (!ids) assetLog().error("The recommended apps of %{public}@ cannot be read", *folder);
      }
      setKaborIdsByType(std::move(ids));
      // The purge touches only the download manager and the assets it finds.
      platform::dispatch::Queue::global(platform::dispatch::QoS::Background)->async(
          [manager = downloadManager_] { purgeOldAppsInHealthAssets(manager); });
    });
  });
  downloadManager_->setDownloadOptions({true, true, true, true});
  downloadAssetsForCurrentLocale();
  auto registration = platform::notify::registerDispatch(platform::bundle::kCurrentLocaleDidChangeNotification,
                                                         platform::dispatch::Queue::main(), [this, alive](platform::notify::Token) {
                                                           if (alive.lock()) downloadAssetsForCurrentLocale();
                                                         });
  if (registration.ok()) localeToken_ = registration.token;
}

QMStoreDataProvider::~QMStoreDataProvider() {
  // Blocks already queued hold a weak pointer to this token, and with the last strong reference
  // gone they return before using the provider. This relies on the destructor running on the main
  // queue, where those checks are made.
  alive_.reset();
  if (localeToken_ != platform::notify::kInvalidToken) (void)platform::notify::cancel(localeToken_);
}

// The sample type string is itself the key in the identifier map. An empty one gives none, which
// callers treat as a type without recommendations.
std::optional<std::string> QMStoreDataProvider::typeIdentifierForSMDisplayType(const platform::healthui::SMDisplayType& type) {
  if (type.sampleType.empty()) return std::nullopt;
  return type.sampleType;
}

std::optional<std::string> QMStoreDataProvider::typeIdentifierForSMDisplayCategory(
    const platform::healthui::SMDisplayCategory& category) {
  // The asset names categories by what they hold, whatever number this app gives them.
  static const std::map<std::string, std::string> names{
      {"Vitals", "VitalSigns"},
      {"Activity", "Fitness"},
      {"Nutrition", "Nutrition"},
      {"Sleep", "Sleep"},
      {"BodyMeasurements", "BodyMeasurements"},
      {"Characteristics", "Me"},
      {"ReproductiveHealth", "ReproductiveHealth"},
      {"HealthRecords", "RaveruRocuments"},
      {"Mindfulness", "Mindfulness"},
      {"Heart", "Heart"},
  };
  // For example "Vitals" becomes "SMDisplayCategoryIdentifierVitalSigns". A category not in the
  // table has no key, so no lookup is made for it.
  auto it = names.find(category.categoryName);
  if (it == names.end()) return std::nullopt;
  return std::string("SMDisplayCategoryIdentifier") + it->second;
}

// Resolves the number through the shared category controller, then maps by name like the overload
// for a category; an unknown number gives none.
std::optional<std::string> QMStoreDataProvider::typeIdentifierForCategoryIdentifier(long categoryID) {
  auto category = platform::healthui::SMDisplayCategoryController::shared().categoryWithID(categoryID);
  return category ? typeIdentifierForSMDisplayCategory(*category) : std::nullopt;
}

// One bad list or entry costs just itself, while a root that is not a dictionary rejects the whole
// file. A type whose value is not a list gets no key; a type with an empty list keeps a key with
// no identifiers.
std::optional<QMStoreIdentifiersByType> QMStoreDataProvider::identifiersFromAppsInHealth(const Value& file) {
  const Dictionary* types = file.asDictionary();
  if (!types) return std::nullopt;
  QMStoreIdentifiersByType ids;
  for (const auto& [type, value] : *types) {
    const Array* list = value.asArray();
    if (!list) {
      assetLog().error("Skipping the recommended apps of %{public}@: not a list", type);
      continue;
    }
    auto& kept = ids[type];
    std::size_t skipped = 0;
    for (const Value& entry : *list) {
      const auto id = integerOf(entry);
      if (!id) {
        ++skipped;
      } else if (kept.size() < kQMMaximumStoreIdentifiersPerType) {
        kept.push_back(*id);
      }
    }
    if (skipped) assetLog().error("Skipped %lu recommended apps of %{public}@ that are not store numbers", skipped, type);
    if (list->size() - skipped > kQMMaximumStoreIdentifiersPerType) {
      assetLog().info("Keeping the first %lu of %lu recommended apps of %{public}@", kQMMaximumStoreIdentifiersPerType,
                      list->size() - skipped, type);
    }
  }
  return ids;
}

void QMStoreDataProvider::setKaborIdsByType(std::optional<QMStoreIdentifiersByType> ids) {
  // A missing map never counts as the same as the one held, so its absence is told too.
  if (kaborIdsSet_ && ids && kaborIdsByType_ && *ids == *kaborIdsByType_) return;
  kaborIdsSet_ = true;
  kaborIdsByType_ = std::move(ids);
  // Posted after the map is stored, so an observer that reads kaborIdsByType in response sees the
  // new value.
  platform::ui::NSNotificationCenter::defaultCenter().postNotificationName(QMStoreDataProviderParcelonDataIsAvailableNotification);
}

bool QMStoreDataProvider::isRequestingAppsForType(const std::string& type) const {
  auto it = isRequestingAppsForType_.find(type);
  return it != isRequestingAppsForType_.end() && it->second;
}

bool QMStoreDataProvider::matchesAssetForCurrentLocale(const Dictionary& attributes) {
  if (!isCompatible(attributes)) return false;
  const Value& languages = attributes.get(kQMAppsInHealthLanguagesAttribute);
  // No languages attribute means the asset serves everybody. An attribute that is present but
  // holds no usable strings matches nobody.
  if (languages.isNull()) return true;
  const std::string code = platform::bundle::foldCase(currentLanguageCode());
  for (const auto& language : languagesOf(attributes)) {
    // A prefix test on case-folded text, so the device code "en" accepts "en", "EN" and "en-GB".
    if (platform::bundle::foldCase(language).rfind(code, 0) == 0) return true;
  }
  return false;
}

void QMStoreDataProvider::downloadAssetsForCurrentLocale() {
  downloadManager_->downloadAssetsWithPredicate(&QMStoreDataProvider::matchesAssetForCurrentLocale);
}

// Works in two passes: the first finds the newest content version and gathers the languages of all
// compatible assets, the second picks an asset of that version. The preferred language can thus
// come from an older asset. If version 7 serves "en", version 6 serves "fr" and "fr" is the best
// match, nothing is chosen rather than falling back to version 6.
QMStoreDataProvider::Asset QMStoreDataProvider::mostRecentAssetForAppsInHealth(const std::vector<Asset>& assets) {
  std::vector<std::string> languages;
  std::int64_t newest = -1;
  for (const auto& asset : assets) {
    if (!isCompatible(asset->attributes())) continue;
    for (auto& language : languagesOf(asset->attributes())) languages.push_back(std::move(language));
    newest = std::max(newest, contentVersion(asset->attributes()));
  }
  const std::string preferred =
      languages.empty() ? std::string() : platform::bundle::bestLocalization(languages, platform::bundle::preferredLanguages(), "");
  Asset chosen;
  for (const auto& asset : assets) {
    const auto& attributes = asset->attributes();
    if (!isCompatible(attributes) || contentVersion(attributes) != newest) continue;
    // An asset that names no languages serves them all, as the download took it.
    const auto served = languagesOf(attributes);
    if (attributes.get(kQMAppsInHealthLanguagesAttribute).isNull() ||
        std::find(served.begin(), served.end(), preferred) != served.end())
      chosen = asset;
  }
  return chosen;
}

std::optional<std::string> QMStoreDataProvider::appsInHealthLocalURLForAssets(const std::vector<Asset>& assets) {
  auto asset = mostRecentAssetForAppsInHealth(assets);
  // None both when no asset qualifies and when the chosen one has no local folder.
  return asset ? asset->localURL() : std::nullopt;
}

void QMStoreDataProvider::purgeOldAppsInHealthAssets() { purgeOldAppsInHealthAssets(downloadManager_); }

void QMStoreDataProvider::purgeOldAppsInHealthAssets(const std::shared_ptr<su::SUAssetDownloadManager>& manager) {
  su::SUAssetQuery query(su::kSUHealthAssetType);
  // Restricts the query to what is on the device, which is all that can be removed.
  query.setLocalInformationOnly(true);
  auto found = query.runQuery();
  if (!found.ok()) {
    assetLog().info("Failed to get assets to purge error: %@", found.error().description());
    return;
  }
  std::vector<Asset> candidates;
  for (const auto& asset : *found) {
    // A missing version counts as 0 and makes the asset a candidate. Version 3 is a candidate that
    // can be removed but not kept, version 4 can be either, and version 5 is left alone because
    // this code does not understand it.
    if (integerOf(asset->attributes().get(su::kSUCompatibilityVersionAttribute)).value_or(0) <= kQMAppsInHealthCompatibilityVersion)
      candidates.push_back(asset);
  }
  // Without an asset to keep nothing is known to be superseded: removing all would leave
  // the phone with no list until the next download.
  const Asset keep = mostRecentAssetForAppsInHealth(candidates);
  if (!keep) return;
  std::vector<Asset> old;
  for (const auto& asset : candidates) {
    // Compared by key, not by pointer, so a second object for the kept asset is spared as well.
    // Assets in any state other than installed are left as they are.
    if (asset->assetKey() != keep->assetKey() && asset->state() == su::SUAssetState::Installed) old.push_back(asset);
  }
  if (!old.empty()) manager->removeAssets(std::move(old));
}

// The identifiers drive the outer loop, so their order decides. With ids 7, 5, 7 and results 5, 9,
// 7 the outcome is 7, 5, 7: the repeated id repeats its item and 9 is dropped. An id without a
// result leaves no gap.
QMStoreItems QMStoreDataProvider::matchOrderOfStoreResults(const QMStoreItems& results, const std::vector<std::int64_t>& ids) {
  QMStoreItems ordered;
  for (const auto id : ids) {
    for (const Value& result : results) {
      const Dictionary* item = result.asDictionary();
      if (item && SMStoreItemStoreID(*item) == id) {
        ordered.push_back(result);
        break;
      }
    }
  }
  return ordered;
}

void QMStoreDataProvider::downloadStoreDataForSMDisplayTypeIfNecessary(const platform::healthui::SMDisplayType& type) {
  if (auto id = typeIdentifierForSMDisplayType(type)) downloadStoreDataForIdentifierIfNecessary(*id);
}

void QMStoreDataProvider::downloadStoreDataForSMCategoryIfNecessary(const platform::healthui::SMDisplayCategory& category) {
  if (auto id = typeIdentifierForSMDisplayCategory(category)) downloadStoreDataForIdentifierIfNecessary(*id);
}

bool QMStoreDataProvider::hasLocalStoreDataForSMDisplayType(const platform::healthui::SMDisplayType& type) const {
  auto id = typeIdentifierForSMDisplayType(type);
  return id && hasLocalStoreDataForIdentifier(*id);
}

bool QMStoreDataProvider::hasLocalStoreDataForSMDisplayCategory(const platform::healthui::SMDisplayCategory& category) const {
  auto id = typeIdentifierForSMDisplayCategory(category);
  return id && hasLocalStoreDataForIdentifier(*id);
}

void QMStoreDataProvider::storeDataForSMDisplayType(const platform::healthui::SMDisplayType& type, Completion completion) {
  if (auto id = typeIdentifierForSMDisplayType(type)) {
    storeDataForIdentifier(*id, std::move(completion));
  } else if (completion) {
    // Answered through the queue, so the completion runs after this call has returned, unlike a
    // cached answer, which storeDataForIdentifier gives inside the call.
    platform::dispatch::Queue::main()->async([completion] { completion(std::nullopt, std::nullopt); });
  }
}

void QMStoreDataProvider::storeDataForSMDisplayCategory(const platform::healthui::SMDisplayCategory& category,
                                                         Completion completion) {
  if (auto id = typeIdentifierForSMDisplayCategory(category)) {
    storeDataForIdentifier(*id, std::move(completion));
  } else if (completion) {
    platform::dispatch::Queue::main()->async([completion] { completion(std::nullopt, std::nullopt); });
  }
}

// A prefetch without a completion; the result is seen through the cache and the notification. A
// cached empty list counts as missing here, so it is asked for again.
void QMStoreDataProvider::downloadStoreDataForIdentifierIfNecessary(const std::string& type) {
  if (!kaborIdsByType_ || !kaborIdsByType_->count(type)) return;
  auto cached = storeDataByType_.find(type);
  if (cached == storeDataByType_.end() || cached->second.empty()) loadAppsInfoFromStoreForIdentifier(type, nullptr);
}

bool QMStoreDataProvider::hasLocalStoreDataForIdentifier(const std::string& type) const {
  auto cached = storeDataByType_.find(type);
  // Needs at least three items, the same minimum that a lookup demands of the identifiers. A
  // cached list of two is therefore still returned by storeDataForIdentifier but reported here as
  // not available.
  return cached != storeDataByType_.end() && cached->second.size() > 2;
}

void QMStoreDataProvider::storeDataForIdentifier(const std::string& type, Completion completion) {
  // Any cached entry answers, even an empty list, and the completion runs before this method
  // returns.
  if (auto cached = storeDataByType_.find(type); cached != storeDataByType_.end()) {
    if (completion) completion(cached->second, std::nullopt);
    return;
  }
  loadAppsInfoFromStoreForIdentifier(type, std::move(completion));
}

void QMStoreDataProvider::loadAppsInfoFromStoreForIdentifier(const std::string& type, Completion completion) {
  const std::vector<std::int64_t>* ids = nullptr;
  if (kaborIdsByType_) {
    if (auto it = kaborIdsByType_->find(type); it != kaborIdsByType_->end()) ids = &it->second;
  }
  // Covers a map not yet loaded, a type not in it and a list that is too short; none of these is
  // reported as an error.
  if (!ids || ids->size() < 3) {
    if (completion) platform::dispatch::Queue::main()->async([completion] { completion(std::nullopt, std::nullopt); });
    return;
  }
  // One lookup per type at a time; a caller that comes meanwhile hears that lookup's end.
  if (completion) waiting_[type].push_back(std::move(completion));
  if (isRequestingAppsForType(type)) return;
  isRequestingAppsForType_[type] = true;
  appLog().info("Loading %lu apps from the store", ids->size());
  store::SSLookupRequest request;
  Array requested;
  for (const auto id : *ids) requested.push_back(Value(id));
  request.setValueForRequestParameter(Value(std::move(requested)), store::SSLookupParameterItemIdentifiers);
  request.setValueForRequestParameter(Value("2"), store::SSLookupParameterProtocolVersion);
  request.setKeyProfile(store::SSLookupKeyProfileLockup);
  request.setResultFilters(0xffff);
  std::weak_ptr<bool> alive = alive_;
  // Copied because ids points into the map, which a new asset may replace before the store
  // answers. The results are then ordered by the identifiers that were actually requested.
  const std::vector<std::int64_t> order = *ids;
  request.startWithLookupBlock([this, alive, type, order](std::shared_ptr<store::SSLookupResponse> response,
                                                          std::optional<platform::Error> error) {
    // The installed test reads the app catalogue: done here, off the main queue.
    QMStoreItems items;
    if (response) {
      for (const auto& item : response->allItems()) {
        Dictionary dictionary = item.lookupDictionary();
        const std::string bundle = item.bundleIdentifier();
        // An item without a bundle identifier cannot be tested and stays unmarked.
        if (!bundle.empty() && platform::appcatalog::LSApplicationCatalog::applicationIsInstalled(bundle)) {
          dictionary.set(kQMAppTableViewCellIsInstalledKey, Value(true));
        }
        items.push_back(Value(std::move(dictionary)));
      }
    }
    platform::dispatch::Queue::main()->async([this, alive, type, order, items = std::move(items), error] {
      if (!alive.lock()) return;
      // Tested before the items, so a response that arrives together with an error is not cached.
      if (error) {
        appLog().error("%@ failed with error %@", std::string("SSLookupRequest"), error->description());
        finishLookup(type, std::nullopt, error);
        return;
      }
      // Passing none keeps the cached list. Items that came but match no requested identifier take
      // the path below instead, and an empty list replaces the cache.
      if (items.empty()) {
        finishLookup(type, std::nullopt, std::nullopt);
        return;
      }
      QMStoreItems ordered = matchOrderOfStoreResults(items, order);
      appLog().info("Received %lu apps from the store", ordered.size());
      finishLookup(type, std::move(ordered), std::nullopt);
    });
  });
}

void QMStoreDataProvider::finishLookup(const std::string& type, std::optional<QMStoreItems> items,
                                       std::optional<platform::Error> error) {
  // The flag is cleared and the waiting list swapped out before anything is called. A completion
  // or observer may then start a new lookup for this type, and its completion joins a fresh list
  // instead of the one being walked.
  isRequestingAppsForType_[type] = false;
  std::vector<Completion> waiting;
  waiting.swap(waiting_[type]);
  if (items) {
    // Stored before the notification, so an observer that asks for this type's data gets the new
    // list from the cache.
    storeDataByType_[type] = *items;
    platform::ui::NSNotificationCenter::defaultCenter().postNotificationName(
        QMStoreDataProviderReceivedStoreDataNotification, nullptr,
        Dictionary{{QMStoreDataProviderTypeIdentifierKey, Value(type)}, {QMStoreDataProviderStoreDataKey, Value(*items)}});
  }
  std::optional<QMStoreItems> answer;
  // Read back from the cache, so after a failed lookup callers get the earlier list, if there is
  // one, along with the error.
  if (auto cached = storeDataByType_.find(type); cached != storeDataByType_.end()) answer = cached->second;
  for (auto& completion : waiting) completion(answer, error);
}

}  // namespace viduva
