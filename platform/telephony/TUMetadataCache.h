// The cache of what is known about a caller's number besides the contacts: the label a
// call-directory application gives it, the place of a business the maps service knows at
// that number, a name suggested from the user's mail and messages, and the number's region.
//
// Contract:
// - metadataForDestinationID answers from what the cache holds now, at once, on any thread.
//   updateCacheWithDestinationIDs fetches on a queue of the cache's own, never the main
//   one; when the fetch is over it posts kTUMetadataCacheDidFinishUpdatingNotification on
//   the main queue with the cache as object (also when nothing was found).
// - The look-ups here are a stand-in answered from the device settings of
//   kTUMetadataSettingsDomain: "CallerMetadata" maps a number's digits to a dictionary of
//   "CallDirectory", "Maps", "MapsCategory", "MapsAddress", "Suggestions" and "GeoLocation"
//   texts. "CallerMetadataFails" makes every fetch fail (logged, the cache keeps what it
//   had), "CallerMetadataLagSeconds" delays each answer, "CallerMetadataSilent" leaves it
//   unanswered (no notice).
// - TUMapItemForDestinationID answers on the main queue, with the place or nothing, under
//   the same settings (a silent look-up never answers).
// - Numbers go to the log as private values.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/Queue.h"

namespace platform::telephony {

inline constexpr const char* kTUMetadataCacheDidFinishUpdatingNotification = "TUMetadataCacheDidFinishUpdatingNotification";
inline constexpr const char* kTUMetadataSettingsDomain = "com.orvek.Telephony";
inline constexpr const char* kTUCallerMetadataKey = "CallerMetadata";
inline constexpr const char* kTUCallerMetadataFailsKey = "CallerMetadataFails";
inline constexpr const char* kTUCallerMetadataLagSecondsKey = "CallerMetadataLagSeconds";
inline constexpr const char* kTUCallerMetadataSilentKey = "CallerMetadataSilent";

// The providers, in the order the cache asks them.
enum class TUMetadataProvider { CallDirectory, Maps, Suggestions, GeoLocation };
const char* TUMetadataProviderClassName(TUMetadataProvider provider);

// A number as the cache keys it: its dialable digits and the country it is read in.
struct TUMetadataDestinationID {
  std::string destinationID;
  std::string countryCode;
  static TUMetadataDestinationID destinationIDWithDestinationID(const std::string& destination, const std::string& countryCode);
  bool operator<(const TUMetadataDestinationID& o) const {
    return destinationID != o.destinationID ? destinationID < o.destinationID : countryCode < o.countryCode;
  }
  bool operator==(const TUMetadataDestinationID& o) const = default;
};

struct TUMapItem {
  std::string name;
  std::string category;
  std::string address;
  std::string phoneNumber;
};

struct TUMetadata {
  std::map<TUMetadataProvider, std::string> values;
  std::optional<TUMapItem> mapItem;
  // The provider's text, or nothing.
  std::optional<std::string> metadataForProvider(TUMetadataProvider provider) const;
};

class TUMetadataCache : public std::enable_shared_from_this<TUMetadataCache> {
 public:
  // A cache that asks every provider.
  static std::shared_ptr<TUMetadataCache> create();
  // A cache that asks only these providers (an empty list: none, and every fetch finds nothing).
  static std::shared_ptr<TUMetadataCache> createWithDataProviders(std::vector<TUMetadataProvider> providers);
  const std::vector<TUMetadataProvider>& dataProviders() const { return providers_; }
  std::optional<TUMetadata> metadataForDestinationID(const TUMetadataDestinationID& id) const;
  void updateCacheWithDestinationIDs(std::vector<TUMetadataDestinationID> ids);
  // Fetches finished, failed or not (for tests).
  std::size_t finishedUpdates() const;

  struct Private {};
  explicit TUMetadataCache(Private);

 private:
  std::vector<TUMetadataProvider> providers_{TUMetadataProvider::CallDirectory, TUMetadataProvider::Maps,
                                             TUMetadataProvider::Suggestions, TUMetadataProvider::GeoLocation};
  mutable std::mutex mutex_;
  std::map<TUMetadataDestinationID, TUMetadata> entries_;
  std::size_t finished_ = 0;
  std::shared_ptr<dispatch::Queue> queue_;
};

// The place of a business at the number, answered on the main queue.
void TUMapItemForDestinationID(const TUMetadataDestinationID& id, std::function<void(std::optional<TUMapItem>)> completion);

}  // namespace platform::telephony
