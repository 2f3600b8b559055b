#include "apps/Dralven/recents/PHRecentsController.h"

#include <sys/stat.h>

#include <cctype>
#include <mutex>
#include <set>

#include "apps/Dralven/common/PHPreferences.h"
#include "apps/Dralven/voicemail/message/DVStringTables.h"
#include "platform/base/Files.h"
#include "platform/contacts/ContactStore.h"
#include "platform/notify/Notify.h"
#include "platform/telephony/TUDialRequest.h"
#include "platform/telephony/TUPhoneNumber.h"
#include "platform/ui/Notifications.h"

namespace dralven {

namespace tel = platform::telephony;
namespace contacts = platform::contacts;
using platform::Status;

namespace {

// The digits a number ends with, enough to tell numbers apart before the exact match.
std::string matchKey(const std::string& number) {
  std::string digits;
  for (char c : number) {
    if (std::isdigit(static_cast<unsigned char>(c))) digits += c;
  }
  return digits.size() > 7 ? digits.substr(digits.size() - 7) : digits;
}

std::string plainLabel(std::string label) {
  if (label.rfind("_$!<", 0) == 0 && label.size() > 8) label = label.substr(4, label.size() - 8);
  for (char& ch : label) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return label;
}

std::string fullName(const contacts::CNContact& c) {
  std::string name = c.givenName;
  if (!c.familyName.empty()) name += (name.empty() ? "" : " ") + c.familyName;
  if (name.empty()) name = c.organizationName;
  return name;
}

std::atomic<std::size_t> gPendingStoreChanges{0};

}  // namespace

std::size_t PHRecentsController::pendingStoreChanges() { return gPendingStoreChanges.load(); }

namespace {
std::mutex gDefaultCallCenterMutex;
std::shared_ptr<tel::TUCallCenter> gDefaultCallCenter;
}  // namespace

void PHRecentsController::setDefaultCallCenter(std::shared_ptr<tel::TUCallCenter> center) {
  std::lock_guard lock(gDefaultCallCenterMutex);
  gDefaultCallCenter = std::move(center);
}

std::shared_ptr<tel::TUCallCenter> PHRecentsController::defaultCallCenter() {
  {
    std::lock_guard lock(gDefaultCallCenterMutex);
    if (gDefaultCallCenter) return gDefaultCallCenter;
  }
  return tel::TUCallCenter::sharedInstance();
}

bool PHRecentCall::isUnread() const {
  for (const auto& c : occurrences) {
    if (!c.read) return true;
  }
  return false;
}

std::vector<std::string> PHRecentCall::uniqueIDs() const {
  std::vector<std::string> ids;
  for (const auto& c : occurrences) ids.push_back(c.uniqueID);
  return ids;
}

namespace {

// One run: the same caller (a withheld caller's calls stay apart), all missed or none.
bool sameRun(const PHRecentCall& row, const tel::CHRecentCall& call) {
  return !row.occurrences.empty() && !call.callerID.empty() && row.callerID() == call.callerID &&
         row.isMissed() == (call.status == tel::CHCallStatus::Missed);
}

}  // namespace

std::vector<PHRecentCall> PHCoalesceRecentCalls(std::vector<tel::CHRecentCall> calls) {
  std::vector<PHRecentCall> rows;
  rows.reserve(calls.size());
  for (auto& call : calls) {
    if (!rows.empty() && sameRun(rows.back(), call)) {
      rows.back().occurrences.push_back(std::move(call));
      continue;
    }
    rows.emplace_back();
    rows.back().occurrences.push_back(std::move(call));
  }
  return rows;
}

// ---- The item ------------------------------------------------------------------------------

void PHRecentsItem::encodeWithCoder(platform::archive::KeyedArchiver& coder) const {
  coder.encodeString("localizedTitle", localizedTitle);
  coder.encodeString("localizedSubtitle", localizedSubtitle);
  if (localizedCount) coder.encodeString("localizedCount", *localizedCount);
  coder.encodeDouble("date", date);
  coder.encodeString("glyph", glyph);
}

std::shared_ptr<PHRecentsItem> PHRecentsItem::initWithCoder(platform::archive::KeyedUnarchiver& coder) {
  auto item = std::make_shared<PHRecentsItem>();
  auto title = coder.decodeStringForKey("localizedTitle");
  if (!title) return nullptr;
  item->localizedTitle = *title;
  item->localizedSubtitle = coder.decodeStringForKey("localizedSubtitle").value_or("");
  item->localizedCount = coder.decodeStringForKey("localizedCount");
  item->date = coder.decodeDoubleForKey("date");
  item->glyph = coder.decodeStringForKey("glyph").value_or("");
  return item;
}

platform::Result<std::shared_ptr<PHRecentsItem>> PHRecentsItem::fromArchive(const platform::Data& data) {
  return platform::archive::KeyedUnarchiver::unarchiveObjectOfClass<PHRecentsItem>(data);
}

// ---- The model -----------------------------------------------------------------------------

std::shared_ptr<PHRecentsController> PHRecentsController::create() {
  auto model = std::make_shared<PHRecentsController>(Private{});
  model->start();
  return model;
}

PHRecentsController::PHRecentsController(Private)
    : queue_(platform::dispatch::Queue::serial("com.orvek.dralven.DVRecentsController.concurrentDispatchQueue",
                                               platform::dispatch::QoS::Background)) {}

PHRecentsController::~PHRecentsController() {
  if (metadataObserver_) platform::ui::NSNotificationCenter::defaultCenter().removeObserver(metadataObserver_);
  if (historyToken_ != -1) (void)platform::notify::cancel(historyToken_);
  if (contactsToken_ != -1) (void)platform::notify::cancel(contactsToken_);
}

// The contacts as one generation of the store held them, with their numbers by the digits
// they end with (enough to tell numbers apart before the exact match).
struct PHRecentsContactsIndex {
  std::string store;  // the store file's path, device and inode
  std::int64_t generation = -1;
  std::vector<contacts::CNContact> contacts;
  std::multimap<std::string, std::size_t> byNumber;
};

namespace {

std::mutex gContactsIndexMutex;
std::shared_ptr<const PHRecentsContactsIndex> gContactsIndex;

// The process's connection to the contacts store, for the generation that tells whether the
// index still holds: opening one runs the store's schema statements, which cost a warm model
// more than the rest of its contacts' work. It serves one reader at a time, and the file it
// was opened on (path, device and inode); another file at the path gets a connection of its
// own. Never destroyed: a worker may still read through it while the process exits.
struct PHRecentsContactsConnection {
  std::mutex mutex;
  std::unique_ptr<contacts::ContactStore> store;
  std::string file;
};

PHRecentsContactsConnection& contactsConnection() {
  static auto* connection = new PHRecentsContactsConnection();
  return *connection;
}

void dropSharedContactsIndex() {
  std::lock_guard lock(gContactsIndexMutex);
  gContactsIndex.reset();
}

std::string fileIdentity(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? path + "|" + std::to_string(st.st_dev) + "|" + std::to_string(st.st_ino) : path;
}

// The process's index when the store is still at its generation, else a new read of every
// contact. The generation is read first: a save landing between the two reads leaves contacts
// newer than their generation, which the next model reads again, never older ones kept.
platform::Result<std::shared_ptr<const PHRecentsContactsIndex>> readContacts() {
  auto& kept = contactsConnection();
  std::lock_guard storeLock(kept.mutex);
  std::string key = fileIdentity(platform::files::devicePath(contacts::kDefaultStorePhonePath).string());
  if (!kept.store || kept.file != key) {
    kept.store.reset();
    auto store = contacts::ContactStore::openDefault();
    if (!store.ok()) return store.error();
    kept.store = std::move(*store);
    // The open may have made the file: it is known by what it is now.
    key = fileIdentity(kept.store->path().string());
    kept.file = key;
  }
  // A connection that failed is not trusted with the next read.
  auto generation = kept.store->generation();
  if (!generation.ok()) {
    kept.store.reset();
    return generation.error();
  }
  {
    std::lock_guard lock(gContactsIndexMutex);
    if (gContactsIndex && gContactsIndex->store == key && gContactsIndex->generation == *generation) return gContactsIndex;
  }
  auto all = kept.store->allContacts();
  if (!all.ok()) {
    kept.store.reset();
    return all.error();
  }
  auto index = std::make_shared<PHRecentsContactsIndex>();
  index->store = key;
  index->generation = *generation;
  index->contacts = std::move(*all);
  for (std::size_t i = 0; i < index->contacts.size(); ++i) {
    for (const auto& phone : index->contacts[i].phoneNumbers) index->byNumber.emplace(matchKey(phone.value), i);
  }
  std::shared_ptr<const PHRecentsContactsIndex> shared = std::move(index);
  std::lock_guard lock(gContactsIndexMutex);
  gContactsIndex = shared;
  return shared;
}

}  // namespace

// One read of the contacts that either a worker or the first reader runs; the other one
// takes its result.
struct PHRecentsContactsReadAhead {
  std::atomic<bool> claimed{false};
  std::promise<platform::Result<std::shared_ptr<const PHRecentsContactsIndex>>> promise;
  std::shared_future<platform::Result<std::shared_ptr<const PHRecentsContactsIndex>>> result = promise.get_future().share();
  void runIfUnclaimed() {
    if (!claimed.exchange(true)) promise.set_value(readContacts());
  }
  platform::Result<std::shared_ptr<const PHRecentsContactsIndex>> get() {
    runIfUnclaimed();
    return result.get();
  }
};

void PHRecentsController::start() {
  std::weak_ptr<PHRecentsController> weak = weak_from_this();
  {
    // Read beside the first list, on the application's contact-store queue, while the
    // process holds no index yet; with one, the first reader's check of the store's
    // generation costs less than handing the read to a worker.
    auto ahead = std::make_shared<PHRecentsContactsReadAhead>();
    contactsAhead_ = ahead;
    ++contactFetches_;
    bool indexed = false;
    {
      std::lock_guard lock(gContactsIndexMutex);
      indexed = gContactsIndex != nullptr;
    }
    if (!indexed) platform::dispatch::Queue::global(platform::dispatch::QoS::Background)->async([ahead] { ahead->runIfUnclaimed(); });
  }
  // The first list is telephonyd's answer: nothing waits for it, the model shows it (and
  // tells its observers) when it arrives.
  queue_->async([weak] {
    if (auto self = weak.lock()) self->ensureFirstFetch();
  });
  auto history = platform::notify::registerDispatch(tel::kCHRecentCallsChangedNotification, queue_, [weak](int) {
    auto self = weak.lock();
    if (!self) return;
    PHDefaultLog().log("%@ is handling <%@>", "DVRecentsController", tel::kCHRecentCallsChangedNotification);
    self->fetchRecentCalls();
  });
  if (history.ok()) historyToken_ = history.token;
  auto changed = platform::notify::registerDispatch(contacts::kContactsChangedNotification, queue_, [weak](int) {
    auto self = weak.lock();
    if (!self) return;
    PHDefaultLog().log("%@ is handling <%@>", "DVRecentsController", contacts::kContactsChangedNotification);
    dropSharedContactsIndex();
    self->contactCache_.clear();
    self->contacts_.reset();
    self->contactsAhead_.reset();
    self->itemCache_.clear();
    self->postOnMain(kPHRecentsControllerRecentCallsDidChangeNotification);
  });
  if (changed.ok()) contactsToken_ = changed.token;
}

bool PHRecentsController::refuseOnQueue(const char* what) const {
  if (!queue_->isCurrent()) return false;
  PHDefaultLog().error("** TUAssertion failure: %@", std::string(what) + " was asked from inside the recents model's own queue");
  return true;
}

void PHRecentsController::postOnMain(const char* name) {
  std::weak_ptr<PHRecentsController> weak = weak_from_this();
  platform::dispatch::Queue::main()->async([weak, name] {
    auto self = weak.lock();
    if (self) platform::ui::NSNotificationCenter::defaultCenter().postNotificationName(name, self.get());
  });
}

void PHRecentsController::ensureFirstFetch() {
  if (!fetched_) fetchRecentCalls();
}

void PHRecentsController::fetchRecentCalls(std::function<void()> then) {
  fetched_ = true;
  const std::uint64_t asked = ++fetchesAsked_;
  auto center = defaultCallCenter();
  if (!center) {
    PHDefaultLog().error("The recent calls do not read: %{public}@", "No call center reaches telephonyd");
    if (then) then();
    return;
  }
  std::weak_ptr<PHRecentsController> weak = weak_from_this();
  // The answer comes on the client's queue; the list changes on the model's own.
  center->recentCallRecords(0, [weak, asked, then = std::move(then)](platform::Result<std::vector<tel::CHRecentCall>> calls) mutable {
    auto self = weak.lock();
    if (!self) {
      if (then) then();
      return;
    }
    self->queue_->async([weak, asked, calls = std::move(calls), then = std::move(then)]() mutable {
      auto model = weak.lock();
      if (!model) {
        if (then) then();
        return;
      }
      model->applyRecentCalls(asked, std::move(calls));
      if (then) then();
    });
  });
}

void PHRecentsController::applyRecentCalls(std::uint64_t asked, platform::Result<std::vector<tel::CHRecentCall>> calls) {
  // A history that did not answer is no empty list: what the model showed stays.
  if (!calls.ok()) {
    PHDefaultLog().error("The recent calls do not read: %{public}@", calls.error().description());
    return;
  }
  // An answer overtaken by a later one's would put an older list back.
  if (asked <= fetchApplied_) return;
  fetchApplied_ = asked;
  const std::uint64_t options = options_.load();
  std::erase_if(*calls, [options](const tel::CHRecentCall& c) { return !(options & callHistoryOptionOfCall(c)); });
  std::uint64_t unread = 0;
  for (const auto& c : *calls) {
    if (!c.read && c.status == tel::CHCallStatus::Missed) ++unread;
  }
  // Read after telephonyd's answer, whose open of the history is what sets a damaged one aside.
  auto notice = tel::CHCallHistorySetAsideNotice();
  const bool noticeChanged = notice.has_value() != setAside_.has_value();
  setAside_ = std::move(notice);
  auto rows = PHCoalesceRecentCalls(std::move(*calls));
  // The same rows in the same state: nothing to announce, and the items stay.
  auto sameRows = [&] {
    if (rows.size() != recentCalls_->size()) return false;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const auto& a = rows[i];
      const auto& b = (*recentCalls_)[i];
      if (a.uniqueIDs() != b.uniqueIDs() || a.isUnread() != b.isUnread()) return false;
    }
    return true;
  };
  const bool changed = !sameRows();
  recentCalls_ = std::make_shared<const std::vector<PHRecentCall>>(std::move(rows));
  if (changed) itemCache_.clear();
  const bool unreadChanged = unread != unreadCallCount_;
  unreadCallCount_ = unread;
  if (changed) requestMetadata();
  if (changed || noticeChanged) postOnMain(kPHRecentsControllerRecentCallsDidChangeNotification);
  if (unreadChanged) postOnMain(kPHRecentsControllerUnreadCallCountDidChangeNotification);
}

std::uint64_t PHRecentsController::callHistoryOptionOfProvider(const std::string& provider) {
  if (provider.empty() || provider == tel::kTUTelephonyProviderIdentifier || provider == tel::kTUVoicemailProviderIdentifier) return 4;
  // The history keeps no media kind of its own: a video-call provider's calls are the
  // video calls, as the recents glyph takes them.
  if (provider.find("video") != std::string::npos) return 2;
  return 8;
}

bool PHRecentsController::isVideoCallProvider(const std::string& provider) {
  return provider == tel::kTUVideoCallProviderIdentifier || provider.find("video") != std::string::npos;
}

std::uint64_t PHRecentsController::callHistoryOptionOfCall(const tel::CHRecentCall& call) {
  // The video-call service's calls are its audio calls or its video calls, by their media.
  if (isVideoCallProvider(call.provider)) return call.mediaType == tel::kCHMediaTypeVideo ? 2 : 1;
  return callHistoryOptionOfProvider(call.provider);
}

void PHRecentsController::setCallHistoryOptions(std::uint64_t options) {
  if (options_.exchange(options) == options) return;
  std::weak_ptr<PHRecentsController> weak = weak_from_this();
  queue_->async([weak] {
    if (auto self = weak.lock()) self->fetchRecentCalls();
  });
}

std::vector<PHRecentCall> PHRecentsController::recentCalls() {
  auto shared = sharedRecentCalls();
  return shared ? *shared : std::vector<PHRecentCall>{};
}

std::shared_ptr<const std::vector<PHRecentCall>> PHRecentsController::sharedRecentCalls() {
  if (refuseOnQueue("recentCalls")) return nullptr;
  std::shared_ptr<const std::vector<PHRecentCall>> out;
  queue_->sync([&] {
    ensureFirstFetch();
    out = recentCalls_;
  });
  return out;
}

std::optional<platform::files::DamagedDatabaseNotice> PHRecentsController::historySetAside() {
  if (refuseOnQueue("historySetAside")) return std::nullopt;
  std::optional<platform::files::DamagedDatabaseNotice> out;
  queue_->sync([&] {
    ensureFirstFetch();
    out = setAside_;
  });
  return out;
}

void PHRecentsController::historySetAsideWasTold() {
  if (refuseOnQueue("historySetAsideWasTold")) return;
  queue_->sync([&] {
    if (!setAside_) return;
    setAside_.reset();
    (void)tel::CHTakeCallHistorySetAsideNotice();
  });
}

std::uint64_t PHRecentsController::unreadCallCount() {
  if (refuseOnQueue("unreadCallCount")) return 0;
  std::uint64_t out = 0;
  queue_->sync([&] {
    ensureFirstFetch();
    out = unreadCallCount_;
  });
  return out;
}

std::shared_ptr<const PHRecentsItem> PHRecentsController::itemForRecentCall(const PHRecentCall& call) {
  if (refuseOnQueue("itemForRecentCall")) return nullptr;
  std::shared_ptr<const PHRecentsItem> item;
  queue_->sync([&] { item = buildItem(call); });
  return item;
}

std::optional<contacts::CNContact> PHRecentsController::contactForRecentCall(const PHRecentCall& call) {
  if (refuseOnQueue("contactForRecentCall")) return std::nullopt;
  std::optional<contacts::CNContact> contact;
  queue_->sync([&] { contact = contactFor(call.callerID()); });
  return contact;
}

std::optional<contacts::CNContact> PHRecentsController::contactFor(const std::string& callerID) {
  if (callerID.empty()) return std::nullopt;
  // Every caller here is a phone number (handle type 2); the type is part of the key so
  // that an address of another kind never takes a number's contact.
  const std::string key = "2|" + callerID;
  if (auto hit = contactCache_.find(key); hit != contactCache_.end()) return hit->second;
  if (!contacts_) {
    const bool ahead = contactsAhead_ != nullptr;
    if (!ahead) ++contactFetches_;
    platform::Result<std::shared_ptr<const PHRecentsContactsIndex>> all = ahead ? contactsAhead_->get() : readContacts();
    contactsAhead_.reset();
    if (!all.ok()) {
      PHDefaultLog().error("The contacts are not read: %{public}@", all.error().description());
      return std::nullopt;  // not cached: the next request asks again
    }
    contacts_ = std::move(*all);
  }
  std::optional<contacts::CNContact> found;
  const auto [from, to] = contacts_->byNumber.equal_range(matchKey(callerID));
  for (auto it = from; it != to && !found; ++it) {
    const auto& c = contacts_->contacts[it->second];
    for (const auto& phone : c.phoneNumbers) {
      if (tel::TUPhoneNumbersMatch(phone.value, callerID, kPHRecentsCountry)) {
        found = c;
        break;
      }
    }
  }
  contactCache_[key] = found;
  return found;
}

std::shared_ptr<const PHRecentsItem> PHRecentsController::buildItem(const PHRecentCall& call) {
  // Keyed by the run's newest call and its size: a run that grew is built again.
  const std::string key = call.uniqueID() + "#" + std::to_string(call.numberOfOccurrences());
  if (auto hit = itemCache_.find(key); hit != itemCache_.end()) return hit->second;
  auto item = std::make_shared<PHRecentsItem>();
  const auto& latest = call.latest();
  const auto contact = contactFor(latest.callerID);
  if (contact) {
    item->localizedTitle = fullName(*contact);
    for (const auto& phone : contact->phoneNumbers) {
      if (tel::TUPhoneNumbersMatch(phone.value, latest.callerID, kPHRecentsCountry)) {
        item->localizedSubtitle = plainLabel(phone.label.value_or(""));
        break;
      }
    }
  }
  std::optional<tel::TUMetadata> metadata;
  if (!contact && metadataCache_ && !latest.callerID.empty())
    metadata = metadataCache_->metadataForDestinationID(
        tel::TUMetadataDestinationID::destinationIDWithDestinationID(latest.callerID, kPHRecentsCountry));
  if (item->localizedTitle.empty() && metadata && !latest.callerIdIsBlocked)
    item->localizedTitle = metadata->metadataForProvider(tel::TUMetadataProvider::Maps).value_or("");
  if (item->localizedTitle.empty()) item->localizedTitle = latest.callerNetworkName;
  if (item->localizedTitle.empty() && !latest.callerID.empty())
    item->localizedTitle = tel::TUFormatPhoneNumber(latest.callerID, kPHRecentsCountry);
  if (item->localizedTitle.empty())
    item->localizedTitle = latest.callerIdIsBlocked ? DVLocalizedString("NO_CALLER_ID", "PHRecents", "No Caller ID")
                                                    : DVLocalizedString("UNKNOWN_CALLER", "PHRecents", "Unknown Caller");
  if (item->localizedSubtitle.empty() && metadata) {
    item->localizedSubtitle = metadata->metadataForProvider(tel::TUMetadataProvider::CallDirectory)
                                  .value_or(metadata->metadataForProvider(tel::TUMetadataProvider::GeoLocation).value_or(""));
  }
  // The video-call service's calls name their kind instead of a label.
  if (isVideoCallProvider(latest.provider))
    item->localizedSubtitle = latest.mediaType == tel::kCHMediaTypeVideo ? DVLocalizedString("RECENTS_LORVI_VIDEO", "PHRecents", "Video")
                                                                         : DVLocalizedString("RECENTS_LORVI_AUDIO", "PHRecents", "Audio");
  if (item->localizedSubtitle.empty())
    item->localizedSubtitle = latest.callerID.empty() ? "" : DVLocalizedString("UNKNOWN_LABEL", "PHRecents", "unknown");
  if (call.numberOfOccurrences() >= 2) item->localizedCount = "(" + std::to_string(call.numberOfOccurrences()) + ")";
  item->date = latest.date;
  const bool outgoing = latest.originated && latest.status != tel::CHCallStatus::Missed;
  if (latest.ttyType == tel::kCHTTYTypeRelay) item->glyph = "tty-relay";
  else if (latest.ttyType == tel::kCHTTYTypeDirect) item->glyph = "tty-direct";
  else if (outgoing) item->glyph = latest.mediaType == tel::kCHMediaTypeVideo ? "outgoing-video" : "outgoing-audio";
  itemCache_[key] = item;
  return item;
}

std::shared_ptr<tel::TUMetadataCache> PHRecentsController::metadataCache() const {
  if (refuseOnQueue("the metadata cache")) return nullptr;
  std::shared_ptr<tel::TUMetadataCache> cache;
  queue_->sync([&] { cache = metadataCache_; });
  return cache;
}

void PHRecentsController::setMetadataCache(std::shared_ptr<tel::TUMetadataCache> cache) {
  std::weak_ptr<PHRecentsController> weak = weak_from_this();
  auto& center = platform::ui::NSNotificationCenter::defaultCenter();
  if (metadataObserver_) center.removeObserver(metadataObserver_);
  metadataObserver_ = 0;
  if (cache) {
    metadataObserver_ = center.addObserverForName(tel::kTUMetadataCacheDidFinishUpdatingNotification, cache.get(),
                                                  [weak](const platform::ui::NSNotification& n) {
                                                    PHDefaultLog().log("%@ is handling <%@>", "DVRecentsController", n.name);
                                                    auto self = weak.lock();
                                                    if (!self) return;
                                                    self->queue_->async([weak] {
                                                      auto model = weak.lock();
                                                      if (!model) return;
                                                      model->itemCache_.clear();
                                                      model->postOnMain(kPHRecentsControllerRecentCallsDidChangeNotification);
                                                    });
                                                  });
  }
  queue_->async([weak, cache] {
    auto self = weak.lock();
    if (!self) return;
    self->metadataCache_ = cache;
    self->itemCache_.clear();
    self->requestMetadata();
  });
}

void PHRecentsController::requestMetadata() {
  if (!metadataCache_) return;
  // The rows a screen shows first; a caller with a contact needs none.
  std::vector<tel::TUMetadataDestinationID> wanted;
  std::set<std::string> seen;
  for (std::size_t i = 0; i < recentCalls_->size() && i < 50; ++i) {
    const auto& latest = (*recentCalls_)[i].latest();
    if (latest.callerID.empty() || !seen.insert(latest.callerID).second || contactFor(latest.callerID)) continue;
    auto id = tel::TUMetadataDestinationID::destinationIDWithDestinationID(latest.callerID, kPHRecentsCountry);
    if (!metadataCache_->metadataForDestinationID(id)) wanted.push_back(std::move(id));
  }
  if (!wanted.empty()) metadataCache_->updateCacheWithDestinationIDs(std::move(wanted));
}

void PHRecentsController::changeHistory(const char* what, std::function<void(tel::TUCallCenter&, std::function<void(Status)>)> change,
                                        std::function<void(Status)> done) {
  std::weak_ptr<PHRecentsController> weak = weak_from_this();
  ++gPendingStoreChanges;
  // The answer on the main queue, after the model has read the history the change left.
  auto answer = [done = std::move(done)](Status status) {
    platform::dispatch::Queue::main()->async([done, status] {
      if (done) done(status);
      --gPendingStoreChanges;
    });
  };
  auto center = defaultCallCenter();
  if (!center) {
    Status status = platform::Error::withDescription(tel::kCHErrorDomain, tel::kCHErrorDatabase, "No call center reaches telephonyd");
    PHDefaultLog().error("%{public}@ did not reach the call history: %{public}@", what, status.error().description());
    return answer(status);
  }
  change(*center, [weak, what, answer](Status status) {
    auto self = weak.lock();
    if (!self) return answer(status);
    self->queue_->async([weak, what, answer, status] {
      auto model = weak.lock();
      if (!model) return answer(status);
      if (!status) {
        PHDefaultLog().error("%{public}@ did not reach the call history: %{public}@", what, status.error().description());
        return answer(status);
      }
      // telephonyd tells every process of the change; this model reads it at once as well.
      model->fetchRecentCalls([answer, status] { answer(status); });
    });
  });
}

namespace {

// A deletion's answer as a change's: its count of calls is not the change's outcome.
std::function<void(platform::Result<std::int64_t>)> asStatus(std::function<void(Status)> done) {
  return [done = std::move(done)](platform::Result<std::int64_t> deleted) {
    if (!deleted.ok()) return done(deleted.error());
    done(platform::ok());
  };
}

}  // namespace

void PHRecentsController::deleteRecentCalls(const std::vector<PHRecentCall>& calls, std::function<void(Status)> done) {
  std::vector<std::string> ids;
  for (const auto& c : calls) {
    for (auto& id : c.uniqueIDs()) ids.push_back(std::move(id));
  }
  changeHistory("A deletion", [ids](tel::TUCallCenter& center, std::function<void(Status)> answer) {
    center.deleteRecentCalls(ids, asStatus(std::move(answer)));
  }, std::move(done));
}

void PHRecentsController::deleteAllRecentCalls(std::function<void(Status)> done) {
  changeHistory("Clear", [](tel::TUCallCenter& center, std::function<void(Status)> answer) {
    center.deleteAllRecentCalls(asStatus(std::move(answer)));
  }, std::move(done));
}

void PHRecentsController::markRecentCallsAsRead(std::function<void(Status)> done) {
  changeHistory("A read mark", [](tel::TUCallCenter& center, std::function<void(Status)> answer) {
    center.markRecentCallsRead(std::move(answer));
  }, std::move(done));
}

void PHRecentsController::markRecentAudioCallsAsRead(std::function<void(Status)> done) {
  changeHistory("A read mark of the audio calls", [](tel::TUCallCenter& center, std::function<void(Status)> answer) {
    center.markRecentAudioCallsRead(std::move(answer));
  }, std::move(done));
}

bool PHRecentsController::coalesceRecentCall(PHRecentCall& row, const PHRecentCall& next) {
  if (refuseOnQueue("coalesceRecentCall")) return false;
  bool merged = false;
  queue_->sync([&] {
    if (next.occurrences.empty()) return;
    for (const auto& c : next.occurrences) {
      if (!sameRun(row, c)) return;
    }
    // The row's item as built before the merge would show the old count and date.
    itemCache_.erase(row.uniqueID() + "#" + std::to_string(row.numberOfOccurrences()));
    row.occurrences.insert(row.occurrences.end(), next.occurrences.begin(), next.occurrences.end());
    merged = true;
  });
  return merged;
}

void PHRecentsController::reload() {
  std::weak_ptr<PHRecentsController> weak = weak_from_this();
  queue_->async([weak] {
    if (auto self = weak.lock()) self->fetchRecentCalls();
  });
}

}  // namespace dralven
