/*
 * Holds the voicemail list, mailbox state and sender names for the app, and announces changes
 * through notifications. Answers and pushes from the voicemail client hop to the main queue before
 * they are applied, and a weak reference there drops them once the controller is gone. lock_
 * guards the list, the load error and the title and subtitle caches, and counters discard answers
 * that a newer request or push has overtaken. User actions travel the other way as flag changes
 * sent to the client: they leave the local list alone, which changes when a push or a reload
 * brings a new one.
 */
#include "apps/Dralven/voicemail/DVVoicemailController.h"

#include <atomic>
#include <cmath>
#include <system_error>

#include "apps/Dralven/common/PHPreferences.h"
#include "apps/Dralven/voicemail/message/DVStringTables.h"
#include "platform/base/Files.h"
#include "platform/contacts/ContactStore.h"
#include "platform/dispatch/Queue.h"
#include "platform/notify/Notify.h"
#include "platform/telephony/TUPhoneNumber.h"
#include "platform/ui/Notifications.h"

namespace dralven {

namespace tel = platform::telephony;
namespace ui = platform::ui;
using platform::Value;

namespace {

// Counts flag changes sent to a client whose answers the main queue has not handled yet, over all
// controllers. It is atomic because the caller's thread raises it and the main queue lowers it.
std::atomic<std::size_t> gPendingActions{0};

// Contact numbers and voicemail senders both pass through here, so differently written numbers
// compare equal: "+1 (415) 555-0123" has eleven digits and is cut to "4155550123". Ten digits or
// fewer are kept whole, and text without digits gives an empty key. Numbers that differ only
// before the last ten digits share a key.
std::string voicemailMatchKey(const std::string& number) {
  std::string digits;
  for (char c : number)
    if (c >= '0' && c <= '9') digits += c;
  return digits.size() > 10 ? digits.substr(digits.size() - 10) : digits;
}

// Unwraps the address book's built-in labels: "_$!<Mobile>!$_" is 14 characters long, so substr(4,
// 6) leaves "Mobile", which becomes "mobile". The length must exceed 8, the two wrappers together,
// so a wrapper around nothing is returned as it stands. Custom labels keep their spelling and
// case.
std::string labelText(const std::optional<std::string>& label) {
  if (!label) return {};
  std::string text = *label;
  if (text.rfind("_$!<", 0) == 0 && text.size() > 8 && text.compare(text.size() - 4, 4, ">!$_") == 0) {
    text = text.substr(4, text.size() - 8);
    // The cast to unsigned char keeps bytes above 127, as in UTF-8 text, inside the range tolower
    // accepts.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return text;
}

}  // namespace

// Looks at the disk on each call. The error_code overload turns a file system failure into false
// instead of an exception.
bool DVVoicemail::isDataAvailable() const {
  std::error_code ec;
  return !dataURL.empty() && std::filesystem::is_regular_file(dataURL, ec);
}

// Only a missing or non-integer identifier rejects the entry, since titles, lookups and actions
// all go by it. Callers skip a rejected entry and keep the rest of the list.
std::optional<DVVoicemail> DVVoicemail::fromDictionary(const platform::Dictionary& d) {
  // Stands in an empty Value for a missing key, so the reads below need no null checks.
  auto at = [&d](const char* key) {
    const Value* found = d.find(key);
    return found ? *found : Value();
  };
  if (!at("identifier").isInteger()) return std::nullopt;
  DVVoicemail m;
  m.identifier = at("identifier").int64Value();
  m.remoteUID = at("remoteUID").stringValue();
  m.senderDestinationID = at("sender").stringValue();
  m.date = at("date").doubleValue();
  m.duration = at("duration").doubleValue();
  m.flags = at("flags").int64Value();
  m.transcript = at("transcript").stringValue();
  // The confidence, rating and segments in the line's form; a store that sends none trusts
  // its transcripts, and one whose field does not read is not trusted.
  if (const Value field = at("transcriptSegments"); field.isString()) {
    auto details = tel::VMParseTranscriptDetails(field.stringValue());
    // NaN compares false with every number, so a test such as "confidence >= limit" fails whatever
    // the limit is.
    if (!details.ok()) details = tel::VMTranscriptDetails{std::nan(""), 0, {}};
    m.transcriptConfidence = details->confidence;
    m.transcriptConfidenceRating = details->confidenceRating;
    m.transcriptSegments = details->segments;
  }
  m.transcriptionRated = at("transcriptionRated").boolValue();
  m.dataURL = at("audioPath").stringValue();
  return m;
}

// Two steps, because weak_from_this() yields nothing until a shared_ptr owns the object; start()
// would hand out dead weak references if the constructor called it.
std::shared_ptr<DVVoicemailController> DVVoicemailController::create(std::shared_ptr<tel::VMVoicemailClient> center) {
  auto model = std::make_shared<DVVoicemailController>(Private{}, std::move(center));
  model->start();
  return model;
}

DVVoicemailController::DVVoicemailController(Private, std::shared_ptr<tel::VMVoicemailClient> center) : center_(std::move(center)) {}

bool DVVoicemailController::isTranscriptionEnabled() const { return transcriptionEnabled_; }

// An unchanged value returns early, so repeated mailbox notices post nothing. The new value is
// stored before the notification goes out, so an observer that asks at once reads it. The setters
// for online, subscription and storage follow the same order.
void DVVoicemailController::setTranscriptionEnabled(bool enabled) {
  if (enabled == transcriptionEnabled_) return;
  transcriptionEnabled_ = enabled;
  PHDefaultLog().log("The voicemail service %@ messages", enabled ? "transcribes" : "does not transcribe");
  ui::NSNotificationCenter::defaultCenter().postNotificationName(kDVVoicemailControllerTranscriptionAvailabilityDidChangeNotification, this);
}

// Token -1 and observer 0 mean not registered, which is the case for most of them when there is no
// client. Blocks already queued on the main queue may still run afterwards; their weak reference
// then fails to lock and they do nothing.
DVVoicemailController::~DVVoicemailController() {
  if (voicemailToken_ != -1) (void)platform::notify::cancel(voicemailToken_);
  if (center_ && pushObserver_) center_->removeVoicemailsObserver(pushObserver_);
  if (center_ && onlineObserver_) center_->removeOnlineObserver(onlineObserver_);
  if (center_ && mailboxObserver_) center_->removeMailboxObserver(mailboxObserver_);
  if (contactsToken_ != -1) (void)platform::notify::cancel(contactsToken_);
  if (localeObserver_) ui::NSNotificationCenter::defaultCenter().removeObserver(localeObserver_);
  if (metadataObserver_) ui::NSNotificationCenter::defaultCenter().removeObserver(metadataObserver_);
}

void DVVoicemailController::start() {
  // The callbacks hold the controller weakly. A strong reference would close a circle, since the
  // controller owns the client and the client keeps the callbacks, and the destructor would not
  // run.
  std::weak_ptr<DVVoicemailController> weak = weak_from_this();
  // The titles are the locale's texts (the unknown caller, the number's format): made again.
  localeObserver_ = ui::NSNotificationCenter::defaultCenter().addObserverForName(ui::NSCurrentLocaleDidChangeNotification, nullptr,
                                                                                 [weak](const ui::NSNotification&) {
                                                                                   if (auto self = weak.lock()) self->localeChanged();
                                                                                 });
  // Without a client only the locale observer is set up: no list is loaded and contact changes are
  // not followed.
  if (!center_) return;
  // cubrand pushes the list after every change of the store.
  pushObserver_ = center_->addVoicemailsObserver([weak](const std::vector<platform::Dictionary>& pushed) {
    // Entries are parsed where the push arrives, so the main queue only has to swap in the
    // finished list.
    std::vector<DVVoicemail> list;
    for (const auto& d : pushed)
      if (auto m = DVVoicemail::fromDictionary(d)) list.push_back(std::move(*m));
    platform::dispatch::Queue::main()->async([weak, list = std::move(list)]() mutable {
      auto self = weak.lock();
      if (!self) return;
      PHDefaultLog().log("%@ is handling <%@>", "DVVoicemailController", "voicemailsUpdated");
      // A reload asked before the push answers an older list: it no longer wins.
      ++self->reloads_;
      self->setMessages(std::move(list));
    });
  });
  onlineObserver_ = center_->addOnlineObserver([weak](bool online) {
    platform::dispatch::Queue::main()->async([weak, online] {
      if (auto self = weak.lock()) self->setOnline(online);
    });
  });
  // The starting state is stored without a notification; later changes go through setOnline. The
  // observer is registered first, so a change that falls between the two is not missed.
  if (auto online = center_->isOnline()) online_ = *online;
  // Reads the three mailbox answers where the observer is called and applies them on the main
  // queue. Each is optional by itself: one that is not known leaves the stored value as it was.
  // The client is held weakly because it keeps this callback itself.
  auto mailbox = [weak, center = std::weak_ptr<tel::VMVoicemailClient>(center_)] {
    auto client = center.lock();
    if (!client) return;
    const auto subscribed = client->isSubscribed();
    const auto usage = client->storageUsage();
    const auto capabilities = client->capabilities();
    platform::dispatch::Queue::main()->async([weak, subscribed, usage, capabilities] {
      auto self = weak.lock();
      if (!self) return;
      if (subscribed) self->setSubscribed(*subscribed);
      if (usage) self->setStorageUsage(*usage);
      if (capabilities) self->setTranscriptionEnabled(capabilities->isTranscriptionEnabled());
    });
  };
  mailboxObserver_ = center_->addMailboxObserver(mailbox);
  // Runs the observer once by hand if the client already knows any of the three, so the first
  // values need not wait for a change.
  if (center_->isSubscribed() || center_->storageUsage() || center_->capabilities()) mailbox();
  // Delivery on the main queue keeps the start of contact reads there, as the lazy start in
  // localizedTitleForMessage does.
  auto contacts = platform::notify::registerDispatch(platform::contacts::kContactsChangedNotification,
                                                     platform::dispatch::Queue::main(), [weak](int) {
                                                       if (auto self = weak.lock()) self->contactsChanged();
                                                     });
  if (contacts.ok()) contactsToken_ = contacts.token;
  // Comes last, after the push observer is in place, so a change during the first load still
  // arrives.
  reload();
}

// The old list stays readable until the answer comes. A call without a client does nothing, so
// loaded() stays as it was.
void DVVoicemailController::reload() {
  if (!center_) return;
  std::weak_ptr<DVVoicemailController> weak = weak_from_this();
  // With two reloads numbered 1 and 2, the answer to 1 finds reloads_ at 2 and is dropped, errors
  // included. A push raises the counter too, so it also overtakes a reload in flight.
  const std::uint64_t generation = ++reloads_;
  center_->voicemails([weak, generation](platform::Result<std::vector<platform::Dictionary>> answer) {
    platform::dispatch::Queue::main()->async([weak, generation, answer = std::move(answer)] {
      auto self = weak.lock();
      // A later reload's answer wins over an earlier one that comes after it.
      if (!self || generation != self->reloads_) return;
      if (!answer.ok()) {
        PHDefaultLog().error("The voicemail messages do not read: %{public}@", answer.error().description());
        self->setLoadError(answer.error());
        return;
      }
      std::vector<DVVoicemail> list;
      for (const auto& d : *answer)
        if (auto m = DVVoicemail::fromDictionary(d)) list.push_back(std::move(*m));
      self->setMessages(std::move(list));
    });
  });
}

void DVVoicemailController::setMessages(std::vector<DVVoicemail> messages) {
  // Collected before the list is moved into messages_, after which the parameter can no longer be
  // read.
  std::vector<tel::TUMetadataDestinationID> senders;
  for (const auto& m : messages)
    if (!m.senderDestinationID.empty()) senders.push_back(tel::TUMetadataDestinationID::destinationIDWithDestinationID(m.senderDestinationID, "US"));
  {
    std::lock_guard guard(lock_);
    messages_ = std::move(messages);
    // An empty list counts as loaded too, and a good list clears the error of an earlier failed
    // load.
    loaded_ = true;
    loadError_.reset();
  }
  // The cache answers on a queue of its own; its finish notice makes the subtitles again.
  if (metadataCache_ && !senders.empty()) metadataCache_->updateCacheWithDestinationIDs(std::move(senders));
  postChange();
}

// The old observer goes before the cache is replaced, and the new one is bound to the new cache
// object, so notices from other caches are not heard. A null cache only detaches. Messages already
// loaded are submitted at the end, because setMessages could not have given them to this cache.
void DVVoicemailController::setMetadataCache(std::shared_ptr<tel::TUMetadataCache> cache) {
  if (cache == metadataCache_) return;
  auto& center = ui::NSNotificationCenter::defaultCenter();
  if (metadataObserver_) center.removeObserver(metadataObserver_);
  metadataObserver_ = 0;
  metadataCache_ = std::move(cache);
  if (!metadataCache_) return;
  std::weak_ptr<DVVoicemailController> weak = weak_from_this();
  metadataObserver_ = center.addObserverForName(tel::kTUMetadataCacheDidFinishUpdatingNotification, metadataCache_.get(),
                                                [weak](const ui::NSNotification& n) {
                                                  auto self = weak.lock();
                                                  if (!self) return;
                                                  PHDefaultLog().log("%@ is handling <%@>", "DVVoicemailController", n.name);
                                                  {
                                                    std::lock_guard guard(self->lock_);
                                                    // Both maps must be cleared together:
                                                    // localizedTitleForMessage returns early on a stored
                                                    // title, so a title left behind would keep its
                                                    // subtitle from being made again.
                                                    self->titles_.clear();
                                                    self->subtitles_.clear();
                                                  }
                                                  self->postChange();
                                                });
  std::vector<tel::TUMetadataDestinationID> senders;
  for (const auto& m : messages())
    if (!m.senderDestinationID.empty()) senders.push_back(tel::TUMetadataDestinationID::destinationIDWithDestinationID(m.senderDestinationID, "US"));
  if (!senders.empty()) metadataCache_->updateCacheWithDestinationIDs(std::move(senders));
}

// Keeps the last good list beside the error and posts the same notification as a new list, so
// listeners should ask for loadError() as well as messages().
void DVVoicemailController::setLoadError(platform::Error error) {
  {
    std::lock_guard guard(lock_);
    loadError_ = std::move(error);
  }
  postChange();
}

void DVVoicemailController::setOnline(bool online) {
  if (online == online_) return;
  online_ = online;
  PHDefaultLog().log("The voicemail service is %@", online ? "online" : "offline");
  ui::NSNotificationCenter::defaultCenter().postNotificationName(kDVVoicemailControllerOnlineStatusDidChangeNotification, this);
}

void DVVoicemailController::setSubscribed(bool subscribed) {
  if (subscribed == subscribed_) return;
  subscribed_ = subscribed;
  PHDefaultLog().log("The mailbox is %@ to visual voicemail", subscribed ? "subscribed" : "not subscribed");
  ui::NSNotificationCenter::defaultCenter().postNotificationName(kDVVoicemailControllerSubscriptionStatusDidChangeNotification, this);
}

// The value is a percentage: 80 is logged as "80% full".
void DVVoicemailController::setStorageUsage(std::uint64_t usage) {
  if (usage == storageUsage_) return;
  storageUsage_ = usage;
  PHDefaultLog().log("The mailbox is %lu%% full", static_cast<unsigned long>(usage));
  ui::NSNotificationCenter::defaultCenter().postNotificationName(kDVVoicemailControllerStorageUsageDidChangeNotification, this);
}

// Queued rather than posted directly, so it may be called from any thread and observers run on the
// main queue. Calls are not merged: two changes give two notifications.
void DVVoicemailController::postChange() {
  std::weak_ptr<DVVoicemailController> weak = weak_from_this();
  platform::dispatch::Queue::main()->async([weak] {
    if (auto self = weak.lock())
      ui::NSNotificationCenter::defaultCenter().postNotificationName(kDVVoicemailControllerMessagesDidChangeNotification, self.get());
  });
}

// contacts_ is kept, so the next title request builds its texts without another read of the
// contact store.
void DVVoicemailController::localeChanged() {
  {
    std::lock_guard guard(lock_);
    titles_.clear();
    subtitles_.clear();
  }
  postChange();
}

void DVVoicemailController::contactsChanged() {
  PHDefaultLog().log("%@ is handling <%@>", "DVVoicemailController", platform::contacts::kContactsChangedNotification);
  // The names read before stay on screen until the new read answers.
  loadContacts();
}

// Reads the whole contact store on a background queue and swaps the finished map in on the main
// queue, where the counter is compared again.
void DVVoicemailController::loadContacts() {
  using Names = std::map<std::string, ContactName>;
  // A later change's read wins over an earlier one that answers after it.
  const std::uint64_t generation = ++contactsGeneration_;
  contactsLoading_ = true;
  std::weak_ptr<DVVoicemailController> weak = weak_from_this();
  // Static, so all controllers share one serial queue and their reads run one after another.
  static const auto queue = platform::dispatch::Queue::serial("com.orvek.dralven.DVVoicemailController.contacts", platform::dispatch::QoS::Background);
  queue->async([weak, generation] {
    auto store = platform::contacts::ContactStore::openDefault();
    auto all = store.ok() ? (*store)->allContacts() : platform::Result<std::vector<platform::contacts::CNContact>>(store.error());
    // Stays unset when the read fails, which tells a failure from an address book without numbers;
    // the latter gives an empty map that does replace the old names.
    std::optional<Names> names;
    if (all.ok()) {
      names.emplace();
      // emplace keeps the first entry for a key, so when two contacts share a number the one
      // listed first names the caller.
      for (const auto& c : *all)
        for (const auto& phone : c.phoneNumbers) names->emplace(voicemailMatchKey(phone.value), ContactName{c.displayName(), labelText(phone.label)});
    } else {
      PHDefaultLog().error("The contacts do not read for the voicemail senders: %{public}@", all.error().description());
    }
    platform::dispatch::Queue::main()->async([weak, generation, names = std::move(names)]() mutable {
      auto self = weak.lock();
      // An overtaken read leaves contactsLoading_ set, because the newer read is still running and
      // will clear it.
      if (!self || generation != self->contactsGeneration_) return;
      self->contactsLoading_ = false;
      // After a failed read the names from the last good one stay in use.
      if (!names) return;
      {
        std::lock_guard guard(self->lock_);
        self->contacts_ = std::move(*names);
        self->titles_.clear();
        self->subtitles_.clear();
      }
      self->postChange();
    });
  });
}

// Returns a copy, so callers can walk the list without holding lock_ while the main queue replaces
// it.
std::vector<DVVoicemail> DVVoicemailController::messages() const {
  std::lock_guard guard(lock_);
  return messages_;
}

// The test runs on a copy outside lock_, so it may call back into the controller, for example for
// a title.
std::vector<DVVoicemail> DVVoicemailController::messagesPassingTest(const std::function<bool(const DVVoicemail&)>& test) const {
  std::vector<DVVoicemail> out;
  for (const auto& m : messages())
    if (test(m)) out.push_back(m);
  return out;
}

std::optional<DVVoicemail> DVVoicemailController::messageForIdentifier(std::int64_t identifier) const {
  for (const auto& m : messages())
    if (m.identifier == identifier) return m;
  return std::nullopt;
}

bool DVVoicemailController::loaded() const {
  std::lock_guard guard(lock_);
  return loaded_;
}

std::optional<platform::Error> DVVoicemailController::loadError() const {
  std::lock_guard guard(lock_);
  return loadError_;
}

// Gives nothing, rather than the number, when no name is known. It does not start the contact
// read, so the answer is empty until a title request or a contacts change has led to one.
std::optional<std::string> DVVoicemailController::contactNameForMessage(const DVVoicemail& message) const {
  std::lock_guard guard(lock_);
  if (!contacts_ || message.senderDestinationID.empty()) return std::nullopt;
  const auto found = contacts_->find(voicemailMatchKey(message.senderDestinationID));
  if (found == contacts_->end() || found->second.name.empty()) return std::nullopt;
  return found->second.name;
}

// Asks for the region alone, while the subtitle prefers a directory label or a suggested name.
std::optional<std::string> DVVoicemailController::geoLocationForMessage(const DVVoicemail& message) const {
  if (!metadataCache_ || message.senderDestinationID.empty()) return std::nullopt;
  // The "US" region matches the one used when the senders were submitted, so both sides build the
  // same destination.
  auto metadata = metadataCache_->metadataForDestinationID(tel::TUMetadataDestinationID::destinationIDWithDestinationID(message.senderDestinationID, "US"));
  if (!metadata) return std::nullopt;
  auto value = metadata->metadataForProvider(tel::TUMetadataProvider::GeoLocation);
  if (!value || value->empty()) return std::nullopt;
  return value;
}

// Makes title and subtitle in one pass and stores both under the message's identifier. While the
// contacts are unread, a message with a sender gets its formatted number and nothing is stored, so
// the next call tries again. A message without a sender needs no contacts and is stored at once.
std::string DVVoicemailController::localizedTitleForMessage(const DVVoicemail& message) {
  const std::string key = std::to_string(message.identifier);
  std::lock_guard guard(lock_);
  if (auto found = titles_.find(key); found != titles_.end() && !found->second.empty()) return found->second;
  if (!contacts_) {
    // The first title asked starts the one read; the lists hear when it answers.
    platform::dispatch::Queue::main()->async([weak = weak_from_this()] {
      // Checked again when the block runs, since a list may queue one block per row before the
      // first runs: the first starts the read and the others find contactsLoading_ set. Generation
      // 0 means no read was ever started, so after a failed one it is contactsChanged that tries
      // again.
      if (auto self = weak.lock(); self && !self->contacts_ && !self->contactsLoading_ && self->contactsGeneration_ == 0) self->loadContacts();
    });
  }
  std::string text, subtitle;
  if (!message.senderDestinationID.empty()) {
    if (!contacts_) {
      // Not read yet: the number for now, made again once the names are there.
      return tel::TUFormatPhoneNumber(message.senderDestinationID, "US");
    }
    if (auto found = contacts_->find(voicemailMatchKey(message.senderDestinationID)); found != contacts_->end()) {
      text = found->second.name;
      subtitle = found->second.label;
    }
    // A contact without a name shows the number but keeps its phone label as subtitle.
    if (text.empty()) text = tel::TUFormatPhoneNumber(message.senderDestinationID, "US");
    // Only asked when the contact gave no label. The first provider with text wins: an empty
    // directory entry and no suggestion lead to the region.
    if (subtitle.empty() && metadataCache_) {
      // What the caller metadata knows: a directory's label, a suggested name, the region.
      if (auto metadata = metadataCache_->metadataForDestinationID(tel::TUMetadataDestinationID::destinationIDWithDestinationID(message.senderDestinationID, "US")))
        for (auto provider : {tel::TUMetadataProvider::CallDirectory, tel::TUMetadataProvider::Suggestions, tel::TUMetadataProvider::GeoLocation})
          if (auto value = metadata->metadataForProvider(provider); value && !value->empty()) {
            subtitle = *value;
            break;
          }
    }
  }
  if (text.empty()) text = DVLocalizedString("DVVOICEMAIL_TABLE_VIEW_CELL_TITLE_UNKNOWN", "DVVoicemail", "");
  if (subtitle.empty()) subtitle = DVLocalizedString("DVVOICEMAIL_TABLE_VIEW_CELL_SUBTITLE_UNKNOWN", "DVVoicemail", "");
  // Written as a pair, so a stored title always has its subtitle beside it.
  titles_[key] = text;
  subtitles_[key] = subtitle;
  return text;
}

// The title call fills subtitles_ and takes lock_ itself, so it comes before the lock here. The
// fallback text serves while the contacts are unread and nothing has been stored.
std::string DVVoicemailController::localizedSubtitleForMessage(const DVVoicemail& message) {
  (void)localizedTitleForMessage(message);
  std::lock_guard guard(lock_);
  if (auto found = subtitles_.find(std::to_string(message.identifier)); found != subtitles_.end()) return found->second;
  return DVLocalizedString("DVVOICEMAIL_TABLE_VIEW_CELL_SUBTITLE_UNKNOWN", "DVVoicemail", "");
}

// Common path of the flag actions; set and clear are bit masks. An installed actionHandler_ takes
// over the whole action, completion included, and such actions are not counted as pending. An
// empty selection does not reach it.
void DVVoicemailController::change(const std::vector<DVVoicemail>& messages, std::int64_t set, std::int64_t clear, Completion done) {
  std::vector<std::int64_t> ids;
  for (const auto& m : messages) ids.push_back(m.identifier);
  if (actionHandler_ && !ids.empty()) {
    actionHandler_(ids, set, clear, std::move(done));
    return;
  }
  if (ids.empty() || !center_) {
    // With nothing to send, the completion is still queued, so it arrives on the main queue as it
    // does after a real answer.
    if (done) platform::dispatch::Queue::main()->async([done] { done(platform::ok()); });
    return;
  }
  // Raised before the call, because the answer may be handled before the call returns, and an
  // unsigned count lowered first would wrap around.
  ++gPendingActions;
  center_->changeVoicemailFlags(ids, set, clear, [done](platform::Status status) {
    platform::dispatch::Queue::main()->async([done, status] {
      if (!status) PHDefaultLog().error("A voicemail action failed: %{public}@", status.error().description());
      // Lowered before done runs, so a completion that reads pendingStoreActions() no longer
      // counts its own action. The block does not need the controller, so the count falls even if
      // that is gone.
      --gPendingActions;
      if (done) done(status);
    });
  });
  // Crash tests stop here: a trash sent, its answer not yet heard.
  if (set & tel::kVMFlagTrashed) platform::files::testing::killPoint("voicemail:trash:sent");
}

void DVVoicemailController::markMessagesAsRead(const std::vector<DVVoicemail>& messages, Completion done) {
  change(messages, tel::kVMFlagRead, 0, std::move(done));
}
void DVVoicemailController::trashMessages(const std::vector<DVVoicemail>& messages, Completion done) {
  change(messages, tel::kVMFlagTrashed, 0, std::move(done));
}
// The reverse of trashMessages: the trashed flag goes in the clear mask and the set mask is empty.
void DVVoicemailController::moveMessagesToInbox(const std::vector<DVVoicemail>& messages, Completion done) {
  change(messages, 0, tel::kVMFlagTrashed, std::move(done));
}
// Feedback bypasses change(): it has no completion and is not counted as pending.
void DVVoicemailController::reportTranscriptionRatedAccurate(const DVVoicemail& message, bool accurate) {
  if (center_) center_->reportTranscriptionFeedback(message.identifier, accurate);
}

// The empty optional is a third answer, distinct from rated accurate and rated inaccurate.
void DVVoicemailController::reportTranscriptionProblem(const DVVoicemail& message) {
  if (center_) center_->reportTranscriptionFeedback(message.identifier, std::nullopt);
}

// Uses a flag of its own, separate from the trashed one. The message stays in messages() until a
// newer list arrives without it.
void DVVoicemailController::deleteMessages(const std::vector<DVVoicemail>& messages, Completion done) {
  change(messages, tel::kVMFlagDeleted, 0, std::move(done));
}

// A snapshot over all controllers; it still includes answers that have arrived but wait on the
// main queue.
std::size_t DVVoicemailController::pendingStoreActions() { return gPendingActions.load(); }

}  // namespace dralven
