/*
 * Finds an app's icon by trying memory, then the platform, then a disk cache backed by store
 * downloads. A request that misses memory moves to a worker thread, where a platform source may
 * block; if that yields no decodable image, the request passes to the store lookup. The lookup
 * keeps its bookkeeping on one serial queue, does the network work on a global queue, and returns
 * to the serial queue to write files and answer the waiters. Answers come back through the cache's
 * wrapper, which remembers the image before handing it to the delivery queue. Memory is guarded by
 * a mutex instead, since callers and workers both touch it.
 */
#include "apps/Fitness/core/FWIconCache.h"

#include <cairo.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <future>
#include <thread>
#include <utility>

#include "platform/appcatalog/LSIcons.h"
#include "platform/appcatalog/ZRGIconService.h"
#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"
#include "platform/base/UserDefaults.h"
#include "platform/log/Log.h"
#include "platform/reachability/URLTransport.h"
#include "platform/ui/DrawnImage.h"

namespace fitness {

namespace {

using platform::dispatch::QoS;
using platform::dispatch::Queue;

platform::log::Logger& iconLog() { return platform::log::Logger::get("com.orvek.healthd", "workouts"); }

constexpr const char* kIconErrorDomain = "com.orvek.Fitness.icons";
// Store icons are small; a larger picture is refused before cairo allocates for it.
constexpr std::uint32_t kMaxIconPixels = 1024;

// Reads the width and height of a PNG's header without decoding it.
bool pngDimensionsFit(const Data& png) {
  static const std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  // 24 bytes are the 8-byte signature, the 4-byte length and 4-byte type of the first chunk, then
  // the width at 16 and the height at 20. Anything shorter would make the reads below run past the
  // end.
  if (png.size() < 24) return false;
  for (int i = 0; i < 8; ++i)
    if (png[i] != kSignature[i]) return false;
  // PNG stores its integers with the high byte first: bytes 0, 0, 0, 87 give 87, and 0, 0, 4, 1
  // give 1025, which is over the limit. The bytes are widened before shifting so that a high bit
  // in the first one cannot overflow a signed int.
  auto be32 = [&](std::size_t at) {
    return (std::uint32_t{png[at]} << 24) | (std::uint32_t{png[at + 1]} << 16) | (std::uint32_t{png[at + 2]} << 8) |
           std::uint32_t{png[at + 3]};
  };
  const std::uint32_t width = be32(16), height = be32(20);
  return width > 0 && height > 0 && width <= kMaxIconPixels && height <= kMaxIconPixels;
}

FWIconImage decodeIcon(const Data& png, double scale) {
  // The byte cap is tested again here because the bytes may come from a platform source or a
  // supplied download function, neither of which has to respect the cap. Null means "no icon" to
  // the callers.
  if (png.empty() || png.size() > kFWStoreIconMaxBytes || !pngDimensionsFit(png)) return nullptr;
  return platform::ui::UIImage::imageWithPNGData(std::string(png.begin(), png.end()), scale);
}

// The icon cut to the oval inscribed in its size, corners transparent.
FWIconImage circular(const FWIconImage& image) {
  // Dereferences the image, so the caller must have checked it for null; startLookup calls this
  // only after a successful decode.
  cairo_surface_t* source = image->surface();
  const int w = cairo_image_surface_get_width(source), h = cairo_image_surface_get_height(source);
  auto result = platform::ui::drawnImage(w, h, image->scale(), [&](cairo_t* cr) {
    // The unit circle is drawn under a scaled matrix: for an 87 by 87 icon it is centred at 43.5,
    // 43.5 with radius 43.5. Restoring the matrix before the clip keeps the path but lets the
    // source be painted at its own pixel size; without the restore the picture would be moved and
    // stretched too.
    cairo_save(cr);
    cairo_translate(cr, w / 2.0, h / 2.0);
    cairo_scale(cr, w / 2.0, h / 2.0);
    cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
    cairo_restore(cr);
    cairo_clip(cr);
    cairo_set_source_surface(cr, source, 0, 0);
    cairo_paint(cr);
  });
  return result;
}

bool isHttps(const std::string& url) {
  if (url.size() < 9) return false;
  std::string scheme = url.substr(0, 8);
  for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return scheme == "https://";
}

// Hands the image over asynchronously, so the completion runs after the current block has let go
// of any queue. A failure shows only as a null image; the error argument is left empty.
void answer(const std::shared_ptr<Queue>& delivery, const FWIconCompletion& completion, FWIconImage image) {
  delivery->async([completion, image = std::move(image)] { completion(image, std::nullopt); });
}

}  // namespace

std::string FWIconCacheIDForParameters(const FWIconParameters& p) {
  char width[64];
  // Two decimals make nearly equal widths share an entry: 29.5 and 29.501 both end in "_29.50".
  // snprintf cuts the text to the buffer, so an enormous width cannot overrun it.
  std::snprintf(width, sizeof width, "%.2f", p.preferredAppStoreIconWidth);
  return p.bundleID + "_" + (p.needsWatchIcon ? "watch" : "phone") + "_" + width;
}

// The identifier becomes part of a file name, so a slash must not get through, nor a leading dot
// or "..". "com.example.pacer" passes; "../x", "a/b" and "com..x" do not.
bool FWIsPlainBundleID(const std::string& id) {
  if (id.empty() || id.size() > 255 || id.front() == '.' || id.find("..") != std::string::npos) return false;
  // The unsigned type matters: std::isalnum is undefined for negative values, which a plain char
  // can give for bytes above 127.
  for (unsigned char c : id)
    if (!std::isalnum(c) && c != '.' && c != '-' && c != '_') return false;
  return true;
}

Result<Data> FWDownloadIcon(const std::string& url, std::size_t maxBytes, const std::filesystem::path& trustAnchor) {
  if (!isHttps(url)) return platform::Error::withDescription(kIconErrorDomain, 1, "not an https URL: " + url);
  platform::reachability::URLTransferPolicy policy;
  policy.httpsOnly = true;
  policy.maxRedirects = 3;
  policy.transferTimeout = kFWIconPlatformWait;
  policy.bodyLimit = maxBytes;
  policy.anchorsFile = trustAnchor.string();
  // Made on the first call and shared by later ones; the language makes this initialisation run
  // once even when several workers arrive together.
  static const auto transport = platform::reachability::makeSystemURLTransport();
  const auto result = platform::reachability::performTransfer(*transport, {url}, policy);
  // Tested before the general failure so that an oversized body is reported with its own code 3
  // and not as a code 4 load error.
  if (result.failure == platform::reachability::URLTransferFailure::TooLong)
    return platform::Error::withDescription(kIconErrorDomain, 3, "icon larger than the cap: " + url);
  if (!result.ok()) return platform::Error::withDescription(kIconErrorDomain, 4, "cannot load " + url + ": " + result.message);
  // A completed transfer can still carry an error page: a 404 with a body ends here with code 5
  // instead of being passed on as icon bytes.
  if (result.status < 200 || result.status > 299)
    return platform::Error::withDescription(kIconErrorDomain, 5, "cannot load " + url + ": status " + std::to_string(result.status));
  return Data(result.body.begin(), result.body.end());
}

// ---- store lookup with the disk cache ----

struct FWIconCacheStoreLookup::State {
  // An entry maps a cache identifier to everyone waiting for it, and exists exactly while a store
  // lookup for that identifier is under way.
  std::map<std::string, std::vector<FWIconCompletion>> pending;  // only on the lookup queue
  bool directoryMade = false;
  int lookupsStarted = 0;
};

FWIconCacheStoreLookup::FWIconCacheStoreLookup(std::filesystem::path cachesDirectory, FWIconSources sources,
                                               std::shared_ptr<Queue> delivery)
    : directory_(std::move(cachesDirectory) / "FitnessWorkoutIconCache"),
      sources_(std::move(sources)),
      delivery_(std::move(delivery)),
      queue_(Queue::serial("FWIconCacheStoreLookup.icon_queue")),
      state_(std::make_shared<State>()) {}

// The queued blocks hold a bare pointer to this object, so it must not go away while a lookup is
// pending.
FWIconCacheStoreLookup::~FWIconCacheStoreLookup() { waitForIdle(); }

std::filesystem::path FWIconCacheStoreLookup::iconPath(const std::string& cacheID) const {
  return directory_ / (cacheID + ".png");
}

std::filesystem::path FWIconCacheStoreLookup::ttlPath() const { return directory_ / "IconTTL.plist"; }

int FWIconCacheStoreLookup::lookupsStarted() const {
  int count = 0;
  // Read through the queue because startLookup changes the counter there without a lock.
  queue_->sync([&] { count = state_->lookupsStarted; });
  return count;
}

void FWIconCacheStoreLookup::waitForIdle() const {
  // A lookup in flight finishes with a block on the lookup queue; wait for those too.
  for (;;) {
    bool idle = false;
    // finish() erases the entry and answers its waiters within one block of this serial queue, so
    // an empty map seen here means that block has ended. Answers may still wait on the delivery
    // queue, but they hold copies and do not need this object.
    queue_->sync([&] { idle = state_->pending.empty(); });
    if (idle) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void FWIconCacheStoreLookup::fetchIconWithFWIconParameters(const FWIconParameters& parameters,
                                                           FWIconCompletion completion) {
  if (!completion) return;
  if (!FWIsPlainBundleID(parameters.bundleID)) {
    answer(delivery_, completion, nullptr);
    return;
  }
  queue_->async([this, parameters, completion = std::move(completion)] {
    const std::string cacheID = FWIconCacheIDForParameters(parameters);
    // A missing or undecodable file gives no first answer and falls through to the store, like an
    // icon never seen before.
    if (auto bytes = platform::files::readFile(iconPath(cacheID))) {
      if (auto image = decodeIcon(*bytes, sources_.screenScale)) {
        answer(delivery_, completion, image);
        std::optional<platform::Date> stamp;
        if (auto record = platform::files::readFile(ttlPath()))
          if (auto value = platform::plist::decode(*record); value && value->asDictionary())
            stamp = value->asDictionary()->get(cacheID).asDate();
        // A stamp 10 days old is 864000 s, below 1296000, so the disk answer is final. At 16 days,
        // 1382400 s, or with no stamp, the request goes on and its completion is queued for a
        // second answer.
        if (stamp && platform::Date::now().secondsSince(*stamp) < kFWIconTimeToLive) return;
      }
    }
    auto& waiting = state_->pending[cacheID];
    waiting.push_back(completion);
    // Only the request that creates the entry starts a lookup. Three requests for one identifier
    // in quick succession see sizes 1, 2 and 3, cause one download, and are all answered by it.
    if (waiting.size() > 1) return;
    startLookup(parameters, cacheID);
  });
}

// Must be called on the lookup queue, where the counter lives. The blocking work moves to a global
// queue so that disk hits for other icons are not held up meanwhile. Each outcome below has to
// reach the finish() call at the end: a path that returned early would leave the pending entry in
// place, its waiters unanswered and waitForIdle() looping.
void FWIconCacheStoreLookup::startLookup(FWIconParameters parameters, std::string cacheID) {
  ++state_->lookupsStarted;
  Queue::global(QoS::Default)->async([this, parameters = std::move(parameters), cacheID = std::move(cacheID)] {
    FWIconImage image;
    Data png;
    // Without a lookup function the result is a success holding no URL, which takes the "could not
    // find" branch and not the error branch.
    auto url = sources_.storeIconURL
                   ? sources_.storeIconURL(parameters.bundleID, parameters.preferredAppStoreIconWidth,
                                           parameters.needsWatchIcon)
                   : Result<std::optional<std::string>>(std::optional<std::string>());
    // Two layers are unwrapped in turn: the result may be an error, then the optional inside it
    // may be empty; only after both checks is **url a string.
    if (!url) {
      iconLog().error("Fetching icon for bundleID:%{public}@ failed with error %{public}@", parameters.bundleID,
                      url.error().description());
    } else if (!*url) {
      iconLog().info("Could not find URL for appicon");
    } else if (!isHttps(**url)) {
      iconLog().error("Refusing store icon that is not https: %{public}@", **url);
    } else {
      iconLog().info("Fetching appIcon from store for URL: %{public}@", **url);
      // The https check above comes first because a supplied download function need not make it,
      // whereas FWDownloadIcon does.
      auto bytes = sources_.download ? sources_.download(**url, kFWStoreIconMaxBytes)
                                     : FWDownloadIcon(**url, kFWStoreIconMaxBytes, sources_.trustAnchor);
      if (!bytes) {
        iconLog().info("Could not fetch icon from store for URL: %{public}@ because of error: %{public}@", **url,
                       bytes.error().description());
      } else if (!(image = decodeIcon(*bytes, sources_.screenScale))) {
        iconLog().info("Could not fetch icon from store for URL: %{public}@ because of error: %{public}@", **url,
                       "not a PNG icon within the size cap");
      } else {
        iconLog().info("Fetched icon from store for URL: %{public}@", **url);
        if (parameters.needsWatchIcon) image = circular(image);
        // The file is encoded from the final image, not copied from the download, so a watch icon
        // is stored already cut. A later disk hit can then be decoded and used as it is.
        const std::string encoded = image->pngData();
        png.assign(encoded.begin(), encoded.end());
      }
    }
    queue_->async([this, cacheID, image, png] { finish(cacheID, image, png); });
  });
}

// Runs on the lookup queue. With a null image it leaves the disk alone, so an older icon and its
// date stay and are offered again to the next request.
void FWIconCacheStoreLookup::finish(const std::string& cacheID, FWIconImage image, const Data& png) {
  if (image) {
    if (!state_->directoryMade) {
      // The app's caches directory itself may not be there yet on a fresh device.
      auto made = platform::files::createDirectory(directory_, platform::files::Intermediates::Create);
      // A failure to create is logged only if the directory is not there afterwards.
      if (!made && !std::filesystem::is_directory(directory_))
        iconLog().error("Failed to create (%{public}@) dir: %{public}@", directory_.string(), made.error().description());
      state_->directoryMade = true;
    }
    // The icon goes to disk before its date does: a process killed between the two
    // leaves a file that counts as stale, never a date for a file that is not there.
    auto wrote = platform::files::writeAtomically(iconPath(cacheID), png, platform::files::DataProtection::None);
    if (wrote) {
      // The record is read, changed and written back whole; running on the serial queue keeps two
      // finishing icons from losing each other's dates. An unreadable record starts again empty,
      // holding just this entry.
      platform::Dictionary record;
      if (auto bytes = platform::files::readFile(ttlPath()))
        if (auto value = platform::plist::decode(*bytes); value && value->asDictionary()) record = *value->asDictionary();
      record.set(cacheID, platform::Date::now());
      auto encoded = platform::plist::encode(platform::Value(record), platform::plist::Format::Xml);
      if (!encoded || !platform::files::writeAtomically(ttlPath(), *encoded, platform::files::DataProtection::None))
        iconLog().error("Failed to write %{public}@", ttlPath().string());
    } else {
      iconLog().error("Failed to write icon %{public}@: %{public}@", cacheID, wrote.error().description());
    }
  }
  // Success or not, every waiter is answered and the entry cleared, so a later request
  // asks the store again instead of waiting for ever.
  auto found = state_->pending.find(cacheID);
  if (found == state_->pending.end()) return;
  // The list is moved out before the erase, which destroys the map's entry and would take the
  // completions with it.
  std::vector<FWIconCompletion> waiting = std::move(found->second);
  state_->pending.erase(found);
  for (auto& completion : waiting) answer(delivery_, completion, image);
}

// ---- the icon cache ----

FWIconCache::FWIconCache(std::filesystem::path cachesDirectory, FWIconSources sources, std::shared_ptr<Queue> delivery)
    : sources_(sources),
      delivery_(delivery),
      store_(std::make_shared<FWIconCacheStoreLookup>(std::move(cachesDirectory), std::move(sources), delivery)) {}

FWIconCache& FWIconCache::shared() {
  // Released on purpose from its owner, so it is never destroyed and blocks holding its pointer
  // stay valid during process exit.
  static FWIconCache* cache = makeDeviceCache().release();
  return *cache;
}

std::unique_ptr<FWIconCache> FWIconCache::makeDeviceCache() {
  FWIconSources sources;
  sources.roundIcon = [](const std::string& bundleID, std::int32_t variant, double timeout) -> std::optional<Data> {
    platform::appcatalog::ZRGWristAppIconClient client;
    auto png = client.iconForBundleID(bundleID, variant, timeout);
    // A failed service call and an answer without an icon both become "none".
    return png ? *png : std::nullopt;
  };
  sources.phoneIcon = [](const std::string& bundleID, std::int32_t format, double) -> std::optional<Data> {
    auto application = platform::appcatalog::LSApplicationCatalog::applicationProxyForIdentifier(bundleID);
    if (!application) return std::nullopt;
    return platform::appcatalog::LSIconData(*application, format);
  };
  // The store's item lookup answers from the device's store settings: a dictionary from
  // bundle identifier to the icon URL of its lockup, and a switch that makes it fail.
  sources.storeIconURL = [](const std::string& bundleID, double, bool) -> Result<std::optional<std::string>> {
    auto& defaults = platform::UserDefaults::shared();
    if (defaults.getAppBooleanValue(kFWStoreLookupFailsKey, kFWStoreDefaultsDomain))
      return platform::Error::withDescription(kIconErrorDomain, 6, "the store lookup failed");
    const platform::Value urls = defaults.copyAppValue(kFWStoreLookupIconURLsKey, kFWStoreDefaultsDomain);
    const platform::Dictionary* found = urls.asDictionary();
    const platform::Value* url = found ? found->find(bundleID) : nullptr;
    // A missing or empty entry counts as an app without an icon, which is a success with no URL
    // and not a failed lookup.
    if (!url || url->stringValue().empty()) return std::optional<std::string>();
    return std::optional<std::string>(url->stringValue());
  };
  if (auto anchor = platform::files::devicePath(kFWStoreIconAnchorPath); std::filesystem::exists(anchor))
    sources.trustAnchor = anchor;
  return std::make_unique<FWIconCache>(platform::files::devicePath(kFWIconCachesPath), std::move(sources));
}

std::size_t FWIconCache::memoryCount() const {
  std::lock_guard lock(memoryLock_);
  return memory_.size();
}

void FWIconCache::remember(const std::string& cacheID, FWIconImage image) {
  std::lock_guard lock(memoryLock_);
  // Any old entry is dropped first, so a fresh download replaces the stale icon remembered moments
  // before and moves to the recent end. An eleventh identifier then pushes out the front one.
  std::erase_if(memory_, [&](const auto& entry) { return entry.first == cacheID; });
  memory_.emplace_back(cacheID, std::move(image));
  if (memory_.size() > kFWIconMemoryLimit) memory_.erase(memory_.begin());
}

void FWIconCache::fetch(const FWIconParameters& parameters, std::function<void(FWIconCompletion)> fetcher,
                        FWIconCompletion completion) {
  if (!completion) return;
  if (!FWIsPlainBundleID(parameters.bundleID)) {
    answer(delivery_, completion, nullptr);
    return;
  }
  const std::string cacheID = FWIconCacheIDForParameters(parameters);
  {
    std::unique_lock lock(memoryLock_);
    for (auto it = memory_.begin(); it != memory_.end(); ++it) {
      if (it->first != cacheID) continue;
      // The image is copied before the rotation, after which the iterator points at a different
      // entry. With A, B, C in memory, a hit on A leaves B, C, A.
      auto image = it->second;
      std::rotate(it, it + 1, memory_.end());
      // The mutex is not recursive: a completion that asks for another icon would block on it if
      // it were still held.
      lock.unlock();
      iconLog().info("Source icon for cacheID: %{public}@ is available in-memory.", cacheID);
      completion(image, std::nullopt);
      return;
    }
  }
  Queue::global(QoS::UserInitiated)->async([this, cacheID, fetcher = std::move(fetcher), completion] {
    // This wrapper can run twice for one request, with a stale icon and then a fresh one, and both
    // times it updates memory and answers. A null image is not remembered, so the next request
    // searches again.
    fetcher([this, cacheID, completion](FWIconImage image, std::optional<platform::Error>) {
      if (image) {
        remember(cacheID, image);
        iconLog().info("Source icon for cacheID: %{public}@ is available.", cacheID);
      } else {
        iconLog().info("Source icon for cacheID: %{public}@ not available.", cacheID);
      }
      answer(delivery_, completion, image);
    });
  });
}

void FWIconCache::fetchWatchIconWithParameters(FWWatchIconParameters parameters, FWIconCompletion completion) {
  // Set before fetch() builds the cache identifier, so the caller's own value has no effect and
  // watch and phone icons never share an entry.
  parameters.needsWatchIcon = true;
  fetch(parameters, [this, parameters](FWIconCompletion done) { fetchRound(parameters, std::move(done)); },
        std::move(completion));
}

void FWIconCache::fetchPhoneIconWithParameters(FWPhoneIconParameters parameters, FWIconCompletion completion) {
  parameters.needsWatchIcon = false;
  fetch(parameters, [this, parameters](FWIconCompletion done) { fetchChiclet(parameters, std::move(done)); },
        std::move(completion));
}

// Runs on a worker thread: the install service and the icon service may each take up to
// their 20 s, and an answer after that lands in a promise nobody reads.
void FWIconCache::fetchRound(const FWWatchIconParameters& parameters, FWIconCompletion completion) {
  std::optional<std::string> wristID;
  if (sources_.wristBundleID) {
    auto promise = std::make_shared<std::promise<std::optional<std::string>>>();
    auto asked = promise->get_future();
    // The thread owns copies of the function and the identifier and shares the promise, so it
    // needs nothing from this call once the wait has run out.
    std::thread([ask = sources_.wristBundleID, id = parameters.bundleID, promise] { promise->set_value(ask(id)); })
        .detach();
    if (asked.wait_for(std::chrono::duration<double>(kFWIconPlatformWait)) == std::future_status::ready)
      wristID = asked.get();
  }
  FWIconImage image;
  if (wristID && FWIsPlainBundleID(*wristID) && sources_.roundIcon) {
    // A scale of 3 picks the 3x variant; 2 or less picks the 2x one.
    const std::int32_t variant = sources_.screenScale > 2.0 ? parameters.iconVariant3x : parameters.iconVariant2x;
    if (auto png = sources_.roundIcon(*wristID, variant, kFWIconPlatformWait)) image = decodeIcon(*png, sources_.screenScale);
  }
  if (image) {
    iconLog().info("Round icon for bundleID: %{public}@ is available from ZRG.", parameters.bundleID);
    completion(image, std::nullopt);
    return;
  }
  iconLog().info("Round icon for bundleID: %{public}@ not available from ZRG. Trying store.", parameters.bundleID);
  // The store is asked with the phone app's identifier, not the wrist one, which also keeps the
  // disk entry under the same identifier as the memory entry.
  store_->fetchIconWithFWIconParameters(parameters, std::move(completion));
}

void FWIconCache::fetchChiclet(const FWPhoneIconParameters& parameters, FWIconCompletion completion) {
  FWIconImage image;
  if (sources_.phoneIcon)
    if (auto png = sources_.phoneIcon(parameters.bundleID, parameters.appIconFormat, sources_.screenScale))
      image = decodeIcon(*png, sources_.screenScale);
  // No source, no bytes and bytes that do not decode all leave the image null and lead to the
  // store.
  if (image) {
    iconLog().info("Chiclet icon for bundleID: %{public}@ is available from Tesmarin.", parameters.bundleID);
    completion(image, std::nullopt);
    return;
  }
  iconLog().info("Chiclet icon for bundleID: %{public}@ is not available from Tesmarin. Trying store.",
                 parameters.bundleID);
  store_->fetchIconWithFWIconParameters(parameters, std::move(completion));
}

}  // namespace fitness
