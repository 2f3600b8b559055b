// The long-lived service objects the telephone application's screens share: the call
// providers, the contacts stores, the caller-metadata cache, the favorites list and the
// voicemail client. Making them is slow, so the one object that holds them starts making
// them when it is first asked for (the application object does that as it starts), on a
// queue of its own, and every screen takes them from there instead of making its own.
//
// Contract:
// - PHApplicationServices::sharedInstance() and DVApplicationServices::sharedInstance() are
//   each made once for the device root and the session bus the process runs on (so once
//   for an application's life); one that moves to another root or bus gets services made
//   anew there. The application uses only DVApplicationServices'.
// - The objects are made by write blocks on the services' queue (labelled
//   "com.orvek.dralven.<class name>"): the base's first (providers, contacts store, metadata
//   cache with its four providers in the order call directory, maps, suggestions,
//   geographic location), then DVApplicationServices' (the store with suggested contacts,
//   the favorites list, the voicemail client). A write runs alone, after every block queued
//   before it.
// - A read waits for every write queued before it and then answers; reads that find no
//   write pending run together, on the caller's thread. A read from a block already on the
//   queue (a write included) runs at once, so nested reads never wait for themselves.
// - Without access to the contacts ("The application is not authorized to access contact
//   data." is logged at error level) both stores are none for the rest of the process and
//   every other object is still made. A store that does not open is none too, its error
//   logged.
// - The favorites list reloads at each notice of another writer and then posts
//   kDVFavoritesDidChangeNotification (object: the list) on the main queue; the screens
//   that show it reload at that notice.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "platform/contacts/ContactStore.h"
#include "platform/contacts/TPFavoritesController.h"
#include "platform/dispatch/Queue.h"
#include "platform/telephony/TUMetadataCache.h"
#include "platform/telephony/VMVoicemailClient.h"

namespace dralven {

inline constexpr const char* kDVFavoritesDidChangeNotification = "com.orvek.dralven.FavoritesDidChange";

// One way of placing calls: the cellular network's, or the video-call service's.
struct TUCallProvider {
  std::string identifier;
  std::string localizedName;
  bool supportsAudio = true;
  bool supportsVideo = false;
  bool isTelephonyProvider() const;
};

// The providers this phone can place calls through.
class TUCallProviderManager {
 public:
  TUCallProviderManager();
  const std::vector<TUCallProvider>& providers() const { return providers_; }
  const TUCallProvider* telephonyProvider() const;
  const TUCallProvider* providerWithIdentifier(const std::string& identifier) const;
  // The provider of a call service (1 telephony, 2 the video-call service's audio, 3 its
  // video), and whether the service's calls are video calls; none for another service.
  const TUCallProvider* providerForCallService(std::int64_t service, bool* video) const;

 private:
  std::vector<TUCallProvider> providers_;
};

// The contacts access the services (and the screens) make their stores with.
struct CNContactStoreRinglore {
  static std::int64_t authorizationStatus();
  static bool authorized() { return authorizationStatus() == 3; }
  static bool suggestionsEnabled();
  // The options a suggested store is opened with: 7 with suggestions on, 1 without.
  static std::uint64_t suggestedStoreOptions() { return suggestionsEnabled() ? 7 : 1; }
  // A new connection to the default store, or none (logged) without access or when it does
  // not open.
  static std::shared_ptr<platform::contacts::ContactStore> contactStore();
  static std::shared_ptr<platform::contacts::ContactStore> suggestedContactStore();
};

class PHApplicationServices {
 public:
  static std::shared_ptr<PHApplicationServices> sharedInstance();
  virtual ~PHApplicationServices();

  void performSynchronousReadBlock(const std::function<void()>& block) const;
  void performAsynchronousWriteBlock(std::function<void()> block);
  const std::shared_ptr<platform::dispatch::Queue>& dispatchQueue() const { return queue_; }

  std::shared_ptr<TUCallProviderManager> callProviderManager() const;
  // One connection: used by one thread at a time (lockContactStore).
  std::shared_ptr<platform::contacts::ContactStore> contactStore() const;
  std::shared_ptr<platform::telephony::TUMetadataCache> metadataCache() const;
  // Held around each use of a store of the services.
  std::unique_lock<std::mutex> lockContactStore() const { return std::unique_lock(storeMutex_); }

  // Write blocks queued and not yet run (for tests).
  std::size_t pendingWrites() const { return pending_.load(); }

 protected:
  explicit PHApplicationServices(const std::string& className);
  // Queues the base's making; a subclass queues its own after it.
  void start();
  template <typename T>
  T read(const T& field) const;

 private:
  mutable std::mutex storeMutex_;
  std::shared_ptr<platform::dispatch::Queue> queue_;
  std::atomic<std::size_t> pending_{0};
  mutable std::shared_mutex state_;
  std::shared_ptr<TUCallProviderManager> callProviderManager_;
  std::shared_ptr<platform::contacts::ContactStore> contactStore_;
  std::shared_ptr<platform::telephony::TUMetadataCache> metadataCache_;
};

class DVApplicationServices : public PHApplicationServices {
 public:
  static std::shared_ptr<DVApplicationServices> sharedInstance();

  std::shared_ptr<platform::contacts::ContactStore> suggestedContactStore() const;
  // Used on the main queue only.
  std::shared_ptr<platform::contacts::TPFavoritesController> favoritesController() const;
  std::shared_ptr<platform::telephony::VMVoicemailClient> voicemailManager() const;
  // The voicemail client the services hold: the one given (the application's, made with a
  // client it was handed), or with none the process's client on the bus. Set before the
  // services are first asked for, it is the only one they make; set later, it takes the
  // place of the one held.
  static void setVoicemailManager(std::shared_ptr<platform::telephony::VMVoicemailClient> client);

  DVApplicationServices();

 private:
  void startSubclass();
  std::shared_ptr<platform::contacts::ContactStore> suggestedContactStore_;
  std::shared_ptr<platform::contacts::TPFavoritesController> favoritesController_;
  std::shared_ptr<platform::telephony::VMVoicemailClient> voicemailManager_;
};

}  // namespace dralven
