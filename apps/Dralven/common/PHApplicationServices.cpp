#include "apps/Dralven/common/PHApplicationServices.h"

#include <cstdlib>
#include <mutex>
#include <string>
#include <utility>

#include "apps/Dralven/common/PHPreferences.h"
#include "platform/base/Files.h"
#include "platform/telephony/TUDialRequest.h"
#include "platform/ui/Notifications.h"

namespace dralven {

namespace tel = platform::telephony;
namespace contacts = platform::contacts;

bool TUCallProvider::isTelephonyProvider() const { return identifier == tel::kTUTelephonyProviderIdentifier; }

TUCallProviderManager::TUCallProviderManager()
    : providers_{{tel::kTUTelephonyProviderIdentifier, "Phone", true, false}, {tel::kTUVideoCallProviderIdentifier, "Lorvi", true, true}} {}

const TUCallProvider* TUCallProviderManager::telephonyProvider() const { return providerWithIdentifier(tel::kTUTelephonyProviderIdentifier); }

const TUCallProvider* TUCallProviderManager::providerWithIdentifier(const std::string& identifier) const {
  for (const auto& p : providers_)
    if (p.identifier == identifier) return &p;
  return nullptr;
}

const TUCallProvider* TUCallProviderManager::providerForCallService(std::int64_t service, bool* video) const {
  if (video) *video = service == 3;
  switch (service) {
    case 1: return telephonyProvider();
    case 2:
    case 3: return providerWithIdentifier(tel::kTUVideoCallProviderIdentifier);
    default: return nullptr;
  }
}

// The platform gives the telephone application its contacts; the status is kept as the
// platform's number so that every reader asks the same question.
std::int64_t CNContactStoreRinglore::authorizationStatus() { return 3; }

// This platform makes no suggested contacts from mail and messages.
bool CNContactStoreRinglore::suggestionsEnabled() { return false; }

namespace {

std::shared_ptr<contacts::ContactStore> openStore(const char* which) {
  if (!CNContactStoreRinglore::authorized()) {
    PHDefaultLog().error("%@", std::string("The application is not authorized to access contact data."));
    return nullptr;
  }
  auto store = contacts::ContactStore::openDefault();
  if (!store.ok()) {
    PHDefaultLog().error("The %{public}@ does not open: %{public}@", std::string(which), store.error().description());
    return nullptr;
  }
  return std::shared_ptr<contacts::ContactStore>(std::move(*store));
}

}  // namespace

std::shared_ptr<contacts::ContactStore> CNContactStoreRinglore::contactStore() { return openStore("contacts store"); }

std::shared_ptr<contacts::ContactStore> CNContactStoreRinglore::suggestedContactStore() {
  // Options 7 and 1 name the same file here: the suggestions would be rows of their own.
  PHDefaultLog().debug("Opening the suggested contacts store with options %llu", static_cast<unsigned long long>(suggestedStoreOptions()));
  return openStore("suggested contacts store");
}

// ---- the base

PHApplicationServices::PHApplicationServices(const std::string& className)
    : queue_(platform::dispatch::Queue::serial(std::string(kPHApplicationDomain) + "." + className, platform::dispatch::QoS::Utility)) {}

PHApplicationServices::~PHApplicationServices() = default;

namespace {

// The device the services were made for, by its root and its session bus: the stores and
// the favorites are that root's files, the providers that bus's services.
std::string currentDevice() {
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  return platform::files::deviceRoot().string() + '\n' + (bus ? bus : "");
}

// The services of the device the process runs on now. A process that moves to another
// device root or bus (a test's own) gets services made for it, never the stores of before.
// Those made earlier go once their writes have run, as soon as nothing holds them.
template <typename Services, typename Make>
std::shared_ptr<Services> servicesForCurrentDevice(Make make) {
  static std::mutex lock;
  static std::shared_ptr<Services> services;
  static std::string device;
  const std::string now = currentDevice();
  std::shared_ptr<Services> retired;
  {
    std::lock_guard guard(lock);
    if (services && device == now) return services;
    retired = std::exchange(services, make());
    device = now;
  }
  // Its write blocks hold it by address.
  if (retired && !retired->dispatchQueue()->isCurrent()) retired->dispatchQueue()->sync([] {});
  std::lock_guard guard(lock);
  return services;
}

}  // namespace

std::shared_ptr<PHApplicationServices> PHApplicationServices::sharedInstance() {
  return servicesForCurrentDevice<PHApplicationServices>([] {
    std::shared_ptr<PHApplicationServices> made(new PHApplicationServices("PHApplicationServices"));
    made->start();
    return made;
  });
}

void PHApplicationServices::start() {
  performAsynchronousWriteBlock([this] {
    callProviderManager_ = std::make_shared<TUCallProviderManager>();
    contactStore_ = CNContactStoreRinglore::contactStore();
    metadataCache_ = tel::TUMetadataCache::createWithDataProviders(
        {tel::TUMetadataProvider::CallDirectory, tel::TUMetadataProvider::Maps, tel::TUMetadataProvider::Suggestions,
         tel::TUMetadataProvider::GeoLocation});
  });
}

void PHApplicationServices::performSynchronousReadBlock(const std::function<void()>& block) const {
  if (!block) return;
  // Inside a block of this queue (a write too): waiting would wait for that very block.
  if (queue_->isCurrent()) return block();
  // A write queued before this read has to run first; the queue runs it, then this.
  if (pending_.load() != 0) return queue_->sync(block);
  std::shared_lock lock(state_);
  block();
}

void PHApplicationServices::performAsynchronousWriteBlock(std::function<void()> block) {
  if (!block) return;
  ++pending_;
  queue_->async([this, block = std::move(block)] {
    std::unique_lock lock(state_);
    block();
    --pending_;
  });
}

template <typename T>
T PHApplicationServices::read(const T& field) const {
  T value{};
  performSynchronousReadBlock([&] { value = field; });
  return value;
}

std::shared_ptr<TUCallProviderManager> PHApplicationServices::callProviderManager() const { return read(callProviderManager_); }
std::shared_ptr<contacts::ContactStore> PHApplicationServices::contactStore() const { return read(contactStore_); }
std::shared_ptr<tel::TUMetadataCache> PHApplicationServices::metadataCache() const { return read(metadataCache_); }

// ---- the telephone application's

DVApplicationServices::DVApplicationServices() : PHApplicationServices("DVApplicationServices") {}

namespace {
struct GivenVoicemail {
  std::mutex lock;
  std::shared_ptr<tel::VMVoicemailClient> client;
  bool made = false;  // the shared services exist
};
GivenVoicemail& givenVoicemail() {
  static GivenVoicemail given;
  return given;
}
std::shared_ptr<tel::VMVoicemailClient> voicemailToHold() {
  auto& given = givenVoicemail();
  std::lock_guard guard(given.lock);
  return given.client ? given.client : tel::VMVoicemailClient::sharedInstance();
}
}  // namespace

std::shared_ptr<DVApplicationServices> DVApplicationServices::sharedInstance() {
  return servicesForCurrentDevice<DVApplicationServices>([] {
    auto made = std::make_shared<DVApplicationServices>();
    made->start();
    made->startSubclass();
    std::lock_guard guard(givenVoicemail().lock);
    givenVoicemail().made = true;
    return made;
  });
}

void DVApplicationServices::setVoicemailManager(std::shared_ptr<tel::VMVoicemailClient> client) {
  bool made = false;
  {
    auto& given = givenVoicemail();
    std::lock_guard guard(given.lock);
    given.client = std::move(client);
    made = given.made;
  }
  if (!made) return;
  auto services = sharedInstance();
  services->performAsynchronousWriteBlock([raw = services.get()] { raw->voicemailManager_ = voicemailToHold(); });
}

void DVApplicationServices::startSubclass() {
  performAsynchronousWriteBlock([this] {
    suggestedContactStore_ = CNContactStoreRinglore::suggestedContactStore();
    favoritesController_ = std::make_shared<contacts::TPFavoritesController>();
    std::weak_ptr<contacts::TPFavoritesController> weak = favoritesController_;
    favoritesController_->observeChanges(platform::dispatch::Queue::main(), [weak] {
      if (auto list = weak.lock())
        platform::ui::NSNotificationCenter::defaultCenter().postNotificationName(kDVFavoritesDidChangeNotification, list.get());
    });
    voicemailManager_ = voicemailToHold();
  });
}

std::shared_ptr<contacts::ContactStore> DVApplicationServices::suggestedContactStore() const { return read(suggestedContactStore_); }
std::shared_ptr<contacts::TPFavoritesController> DVApplicationServices::favoritesController() const { return read(favoritesController_); }
std::shared_ptr<tel::VMVoicemailClient> DVApplicationServices::voicemailManager() const { return read(voicemailManager_); }

}  // namespace dralven
