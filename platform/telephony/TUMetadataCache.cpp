/*
 * Fetches what the device settings say of callers' numbers and keeps it for quick reading. An
 * update runs on the cache's serial queue: it reads the settings afresh, looks the numbers up
 * without holding the mutex, stores the results under it, counts the fetch and then posts the
 * notice on the main queue. The mutex guards the entries and the count, which readers on other
 * threads share with that queue. Queued work holds the cache weakly, so pending fetches do not
 * keep it alive. TUMapItemForDestinationID bypasses the cache and has a queue of its own.
 */
#include "platform/telephony/TUMetadataCache.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "platform/base/UserDefaults.h"
#include "platform/log/Log.h"
#include "platform/ui/Notifications.h"

namespace platform::telephony {

namespace {

log::Logger& metadataLog() { return log::Logger::get("com.orvek.telephony", "metadata"); }

// Drops the plus sign, spaces and punctuation, so "+1 (555) 010-2000" becomes "15550102000". The
// cast matters because isdigit is undefined for negative char values.
std::string digitsOf(const std::string& text) {
  std::string out;
  for (char c : text)
    if (std::isdigit(static_cast<unsigned char>(c))) out += c;
  return out;
}

// The same number written with or without its country's prefix.
bool sameDigits(const std::string& a, const std::string& b) {
  if (a.empty() || b.empty()) return false;
  if (a == b) return true;
  const std::string& longer = a.size() > b.size() ? a : b;
  const std::string& shorter = a.size() > b.size() ? b : a;
  // The shorter must be the tail of the longer: "5550102000" matches "15550102000", which is one
  // digit longer. Under seven digits only equality counts, so "112" does not match "49112".
  return shorter.size() >= 7 && longer.size() - shorter.size() <= 3 && longer.compare(longer.size() - shorter.size(), shorter.size(), shorter) == 0;
}

struct Settings {
  bool fails = false;
  bool silent = false;
  double lag = 0;
};

Settings readSettings() {
  auto& defaults = UserDefaults::shared();
  (void)defaults.synchronize(kTUMetadataSettingsDomain);
  Settings s;
  s.fails = defaults.getAppBooleanValue(kTUCallerMetadataFailsKey, kTUMetadataSettingsDomain);
  s.silent = defaults.getAppBooleanValue(kTUCallerMetadataSilentKey, kTUMetadataSettingsDomain);
  const double lag = defaults.getAppDoubleValue(kTUCallerMetadataLagSecondsKey, kTUMetadataSettingsDomain);
  // clamp would let NaN through, so a value that is not finite becomes no delay. Otherwise -5
  // becomes 0 and 90 becomes 60.
  s.lag = std::isfinite(lag) ? std::clamp(lag, 0.0, 60.0) : 0;
  return s;
}

// What the stand-in sources know of the number.
TUMetadata lookUp(const TUMetadataDestinationID& id) {
  TUMetadata out;
  const Value all = UserDefaults::shared().copyAppValue(kTUCallerMetadataKey, kTUMetadataSettingsDomain);
  const Dictionary* numbers = all.asDictionary();
  if (!numbers) return out;
  const std::string wanted = digitsOf(id.destinationID);
  // The first entry whose digits match is the answer, even if it holds no usable text. The country
  // code is not consulted.
  for (const auto& [number, entry] : *numbers) {
    const Dictionary* d = entry.asDictionary();
    if (!d || !sameDigits(digitsOf(number), wanted)) continue;
    auto text = [d](const char* key) -> std::optional<std::string> {
      const Value& v = d->get(key);
      if (!v.isString() || v.stringValue().empty()) return std::nullopt;
      // A source's text is a short label: a long one is cut rather than let swamp a row.
      return v.stringValue().substr(0, 200);
    };
    if (auto v = text("CallDirectory")) out.values[TUMetadataProvider::CallDirectory] = *v;
    // The place hangs on the "Maps" name: without it, category and address are ignored. Its phone
    // number keeps the spelling of the settings' key.
    if (auto v = text("Maps")) {
      out.values[TUMetadataProvider::Maps] = *v;
      out.mapItem = TUMapItem{*v, text("MapsCategory").value_or(""), text("MapsAddress").value_or(""), number};
    }
    if (auto v = text("Suggestions")) out.values[TUMetadataProvider::Suggestions] = *v;
    if (auto v = text("GeoLocation")) out.values[TUMetadataProvider::GeoLocation] = *v;
    break;
  }
  return out;
}

std::shared_ptr<dispatch::Queue> lookUpQueue() {
  static auto queue = dispatch::Queue::serial("com.orvek.telephony.metadata.lookup");
  return queue;
}

}  // namespace

const char* TUMetadataProviderClassName(TUMetadataProvider provider) {
  // There is no default case, so a compiler can warn when a new provider is not named here.
  switch (provider) {
    case TUMetadataProvider::CallDirectory: return "TUCallDirectoryMetadataCacheDataProvider";
    case TUMetadataProvider::Maps: return "TUMapsMetadataCacheDataProvider";
    case TUMetadataProvider::Suggestions: return "TUSuggestionsMetadataCacheDataProvider";
    case TUMetadataProvider::GeoLocation: return "TUGeoLocationMetadataCacheDataProvider";
  }
  return "";
}

TUMetadataDestinationID TUMetadataDestinationID::destinationIDWithDestinationID(const std::string& destination,
                                                                                const std::string& countryCode) {
  // Lower case makes "US" and "us" one key. A destination without digits gives an empty
  // identifier, which updateCacheWithDestinationIDs drops.
  std::string lower;
  for (char c : countryCode) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return {digitsOf(destination), lower};
}

std::optional<std::string> TUMetadata::metadataForProvider(TUMetadataProvider provider) const {
  auto found = values.find(provider);
  if (found == values.end()) return std::nullopt;
  return found->second;
}

TUMetadataCache::TUMetadataCache(Private) : queue_(dispatch::Queue::serial("com.orvek.telephony.metadata")) {}

std::shared_ptr<TUMetadataCache> TUMetadataCache::create() { return std::make_shared<TUMetadataCache>(Private{}); }

std::shared_ptr<TUMetadataCache> TUMetadataCache::createWithDataProviders(std::vector<TUMetadataProvider> providers) {
  auto cache = create();
  // Set before the cache is handed out, because updates later read the list without the mutex.
  cache->providers_ = std::move(providers);
  return cache;
}

std::optional<TUMetadata> TUMetadataCache::metadataForDestinationID(const TUMetadataDestinationID& id) const {
  std::lock_guard lock(mutex_);
  auto found = entries_.find(id);
  // Nothing means that no fetch has stored this number yet; a fetched number that no source knows
  // has an entry with empty values.
  if (found == entries_.end()) return std::nullopt;
  return found->second;
}

std::size_t TUMetadataCache::finishedUpdates() const {
  std::lock_guard lock(mutex_);
  return finished_;
}

void TUMetadataCache::updateCacheWithDestinationIDs(std::vector<TUMetadataDestinationID> ids) {
  // If this leaves no numbers, the update still runs and posts its notice.
  ids.erase(std::remove_if(ids.begin(), ids.end(), [](const auto& id) { return id.destinationID.empty(); }), ids.end());
  std::weak_ptr<TUMetadataCache> weak = weak_from_this();
  const auto providers = providers_;
  queue_->async([weak, ids, providers] {
    const Settings settings = readSettings();
    if (settings.silent) {
      metadataLog().log("The caller metadata sources stay silent (device setting)");
      return;
    }
    auto work = [weak, ids, settings, providers] {
      auto self = weak.lock();
      if (!self) return;
      if (settings.fails) {
        metadataLog().error("The caller metadata of %zu numbers could not be fetched (device setting); the cache keeps what it had",
                            ids.size());
      } else {
        std::map<TUMetadataDestinationID, TUMetadata> found;
        for (const auto& id : ids) {
          TUMetadata metadata = lookUp(id);
          // What a provider the cache does not ask would know stays unknown.
          std::erase_if(metadata.values, [&](const auto& entry) {
            return std::find(providers.begin(), providers.end(), entry.first) == providers.end();
          });
          if (std::find(providers.begin(), providers.end(), TUMetadataProvider::Maps) == providers.end()) metadata.mapItem.reset();
          found[id] = std::move(metadata);
        }
        std::lock_guard lock(self->mutex_);
        // Replaces the whole entry, so a label gone from the settings goes from the cache too.
        // Numbers outside this update keep theirs.
        for (auto& [id, metadata] : found) self->entries_[id] = std::move(metadata);
      }
      {
        // Failed fetches count too. The count rises before the notice is queued, so an observer of
        // the notice already sees it.
        std::lock_guard lock(self->mutex_);
        ++self->finished_;
      }
      // The cache is locked again on the main queue because it may be gone by then, in which case
      // no notice is posted.
      dispatch::Queue::main()->async([weak] {
        if (auto cache = weak.lock())
          ui::NSNotificationCenter::defaultCenter().postNotificationName(kTUMetadataCacheDidFinishUpdatingNotification, cache.get());
      });
    };
    // A delayed fetch leaves the queue free for other updates meanwhile. It keeps the settings
    // read before the delay but looks the numbers up after it.
    if (settings.lag <= 0) return work();
    if (auto self = weak.lock()) self->queue_->after(settings.lag, work);
  });
}

void TUMapItemForDestinationID(const TUMetadataDestinationID& id, std::function<void(std::optional<TUMapItem>)> completion) {
  lookUpQueue()->async([id, completion = std::move(completion)] {
    const Settings settings = readSettings();
    if (settings.silent) {
      metadataLog().log("The place look-up stays silent (device setting)");
      return;
    }
    auto answer = [id, completion, settings] {
      // A failed look-up and an unknown number both hand completion an empty item; only the log
      // tells them apart.
      std::optional<TUMapItem> item;
      if (settings.fails) metadataLog().error("The place of %{private}@ could not be looked up (device setting)", id.destinationID);
      else item = lookUp(id).mapItem;
      dispatch::Queue::main()->async([completion, item] { completion(item); });
    };
    if (settings.lag > 0) lookUpQueue()->after(settings.lag, answer);
    else answer();
  });
}

}  // namespace platform::telephony
