// Icons of the apps that recorded workouts: a round wrist icon or a phone icon, answered
// from a small in-memory cache, else from the platform, else from the app store, whose
// downloads stay on disk for 15 days.
//
//   FWPhoneIconParameters p;
//   p.bundleID = "com.example.pacer";
//   p.preferredAppStoreIconWidth = 29.5;
//   FWIconCache::shared().fetchPhoneIconWithParameters(p, [](auto image, auto) { ... });
//
// Contract:
// - The cache identifier is "<bundle id>_<watch|phone>_<width with two decimals>"; it keys
//   the memory cache, the disk files and IconTTL.plist.
// - A memory hit answers synchronously; anything else answers on the delivery queue (the
//   main queue unless a test names another). A request can be answered twice: first with a
//   stale icon from disk, then with the fresh download.
// - Every request is answered at least once, with no image when nothing has one. A failed
//   store lookup answers each of its waiters with no image and clears its pending entry, so
//   the next request for that identifier asks the store again.
// - Bundle identifiers come from whatever app wrote the workout: only a plain dotted name
//   (letters, digits, '.', '-', '_', not starting with '.') is looked up; anything else gets
//   no icon and touches no file. Store icons come only over https, at most
//   kFWStoreIconMaxBytes, and only when they decode as a PNG.
// - IconTTL.plist is rewritten whole, atomically; a record that cannot be read counts every
//   file as stale and is replaced by a new one at the next download. An icon file is also
//   written atomically, so a killed process never leaves half an icon to be read back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Error.h"
#include "platform/base/Result.h"
#include "platform/base/Value.h"
#include "platform/dispatch/Queue.h"
#include "platform/ui/Graphics.h"

namespace fitness {

using platform::Data;
using platform::Result;

inline constexpr double kFWIconTimeToLive = 1296000;  // seconds: 15 days
inline constexpr std::size_t kFWIconMemoryLimit = 10;
inline constexpr std::size_t kFWStoreIconMaxBytes = 2 * 1024 * 1024;
inline constexpr double kFWIconPlatformWait = 20;  // seconds

// Where the process's cache finds the store's lockup icons (a dictionary from bundle
// identifier to URL) and the switch that makes the lookup fail; its downloads trust
// kFWStoreIconAnchorPath in place of the system's anchors when that file exists.
inline constexpr const char* kFWStoreDefaultsDomain = "com.orvek.storeclient";
inline constexpr const char* kFWStoreLookupIconURLsKey = "LookupIconURLs";
inline constexpr const char* kFWStoreLookupFailsKey = "LookupFails";
inline constexpr const char* kFWStoreIconAnchorPath = "/var/anchors/store-icons.pem";
inline constexpr const char* kFWIconCachesPath = "/var/mobile/Library/Caches/com.orvek.Fitness";

struct FWIconParameters {
  std::string bundleID;
  double preferredAppStoreIconWidth = 0;
  bool needsWatchIcon = false;
};

struct FWWatchIconParameters : FWIconParameters {
  std::int32_t iconVariant2x = 0;
  std::int32_t iconVariant3x = 0;
};

struct FWPhoneIconParameters : FWIconParameters {
  std::int32_t appIconFormat = 0;
};

std::string FWIconCacheIDForParameters(const FWIconParameters& parameters);
// A bundle identifier that may name a file inside the icon cache.
bool FWIsPlainBundleID(const std::string& bundleID);

using FWIconImage = std::shared_ptr<platform::ui::UIImage>;
using FWIconCompletion = std::function<void(FWIconImage, std::optional<platform::Error>)>;

// What the cache asks of the platform and the store. Each may block (the cache calls them
// off the main thread) and each may be left empty, which counts as "none".
struct FWIconSources {
  // The wrist app of a phone app, waited for at most kFWIconPlatformWait.
  std::function<std::optional<std::string>(const std::string& phoneBundleID)> wristBundleID;
  // A wrist app's icon of a variant, as PNG bytes.
  std::function<std::optional<Data>(const std::string& wristBundleID, std::int32_t variant, double timeout)> roundIcon;
  // An installed (or built-in) phone app's icon, as PNG bytes.
  std::function<std::optional<Data>(const std::string& bundleID, std::int32_t format, double scale)> phoneIcon;
  // The store's best icon URL for a width (circular for a watch icon); none when the
  // store has the app but no icon for it, an error when the lookup failed.
  std::function<Result<std::optional<std::string>>(const std::string& bundleID, double width, bool circular)> storeIconURL;
  // Downloads a URL (the cache has already checked it is https) of at most maxBytes.
  std::function<Result<Data>(const std::string& url, std::size_t maxBytes)> download;
  double screenScale = 3;
  // A PEM file of the certificates the default download trusts instead of the system's.
  std::filesystem::path trustAnchor;
};

// An https GET through libcurl that stops once more than maxBytes arrived; redirects are
// followed only to https.
Result<Data> FWDownloadIcon(const std::string& url, std::size_t maxBytes, const std::filesystem::path& trustAnchor = {});

class FWIconCacheStoreLookup {
 public:
  FWIconCacheStoreLookup(std::filesystem::path cachesDirectory, FWIconSources sources,
                         std::shared_ptr<platform::dispatch::Queue> delivery);
  ~FWIconCacheStoreLookup();

  // Answers on the delivery queue: the disk icon at once when there is one, then the
  // download when the disk icon is missing or stale.
  void fetchIconWithFWIconParameters(const FWIconParameters& parameters, FWIconCompletion completion);

  std::filesystem::path directory() const { return directory_; }
  std::filesystem::path iconPath(const std::string& cacheID) const;
  std::filesystem::path ttlPath() const;
  // For tests: how many store lookups were started.
  int lookupsStarted() const;
  // Blocks until everything queued on the lookup queue so far has run.
  void waitForIdle() const;

 private:
  struct State;
  void startLookup(FWIconParameters parameters, std::string cacheID);
  void finish(const std::string& cacheID, FWIconImage image, const Data& png);

  std::filesystem::path directory_;
  FWIconSources sources_;
  std::shared_ptr<platform::dispatch::Queue> delivery_;
  std::shared_ptr<platform::dispatch::Queue> queue_;
  std::shared_ptr<State> state_;
};

class FWIconCache {
 public:
  FWIconCache(std::filesystem::path cachesDirectory, FWIconSources sources,
              std::shared_ptr<platform::dispatch::Queue> delivery = platform::dispatch::Queue::main());
  // The process's cache over the user caches directory and the platform's services, made
  // once, from the device root of the first call.
  static FWIconCache& shared();
  // A new cache like the shared one, over the current device root and its store settings:
  // for a caller (a test) whose device root is not the one the shared cache was made in.
  static std::unique_ptr<FWIconCache> makeDeviceCache();

  void fetchWatchIconWithParameters(FWWatchIconParameters parameters, FWIconCompletion completion);
  void fetchPhoneIconWithParameters(FWPhoneIconParameters parameters, FWIconCompletion completion);

  FWIconCacheStoreLookup& storeLookup() { return *store_; }
  std::size_t memoryCount() const;

 private:
  void fetch(const FWIconParameters& parameters, std::function<void(FWIconCompletion)> fetcher,
             FWIconCompletion completion);
  void fetchRound(const FWWatchIconParameters& parameters, FWIconCompletion completion);
  void fetchChiclet(const FWPhoneIconParameters& parameters, FWIconCompletion completion);
  void remember(const std::string& cacheID, FWIconImage image);

  FWIconSources sources_;
  std::shared_ptr<platform::dispatch::Queue> delivery_;
  std::shared_ptr<FWIconCacheStoreLookup> store_;
  mutable std::mutex memoryLock_;
  // Least recently used first.
  std::vector<std::pair<std::string, FWIconImage>> memory_;
};

}  // namespace fitness
