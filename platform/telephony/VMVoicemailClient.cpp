/*
 * Keeps one process in touch with the voicemail daemon: requests go out through client_, while
 * pushes and the initial state come in through a few setters. Each setter stores its value under
 * lock_, stops if nothing changed, and calls the observers once the lock is released. The
 * voicemail list is not stored, just passed on to whoever observes it. Handlers that outlive a
 * call hold the client weakly, so they neither keep it alive nor touch it once it is gone.
 */
#include "platform/telephony/VMVoicemailClient.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/base/Files.h"
#include "platform/log/Log.h"
#include "platform/notify/Notify.h"
#include "platform/telephony/VMAudio.h"
#include "platform/telephony/VMVoicemailStore.h"

namespace platform::telephony {

namespace {
using S = VMServerHLNInterface;
using C = VMClientHLNInterface;
log::Logger& clientLog() { return log::Logger::get("com.orvek.voicemail", "default"); }

// For requests that fail here, before the daemon is asked; the code is the same for each, so just
// the text tells them apart.
Error invalid(const std::string& text) { return Error::withDescription(kVMErrorDomain, 3, text); }

// The client's observers and callers take the voicemails as their dictionaries.
std::vector<Dictionary> dictionaries(const std::vector<VMVoicemail>& list) {
  std::vector<Dictionary> out;
  out.reserve(list.size());
  for (const VMVoicemail& m : list) out.push_back(m.dictionary());
  return out;
}
}  // namespace

std::shared_ptr<VMVoicemailClient> VMVoicemailClient::sharedInstance() {
  // One per bus, as the call center: a test's private bus gets a client of its own.
  static std::mutex lock;
  static std::shared_ptr<VMVoicemailClient> client;
  static std::string bus;
  const char* now = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const std::string address = now ? now : "";
  std::lock_guard guard(lock);
  // An unset address counts as an empty one, so the null check is what makes the first client in
  // that case. The lock stays held through create(), so nothing create() runs on this thread may
  // call sharedInstance() again. A replaced client lives on while others hold it.
  if (!client || bus != address) {
    client = create();
    bus = address;
  }
  return client;
}

std::shared_ptr<VMVoicemailClient> VMVoicemailClient::create() {
  auto client = std::make_shared<VMVoicemailClient>(Private{});
  // Start-up is a separate step because weak_from_this() yields an empty pointer until a
  // shared_ptr owns the object; run from the constructor, every handler would find no client and
  // do nothing.
  client->start();
  return client;
}

std::shared_ptr<VMVoicemailClient> VMVoicemailClient::create(ipc::Client<S> service) {
  auto client = std::make_shared<VMVoicemailClient>(Private{});
  // Must be set before startAsking(), which sends its first request through it. connection_ stays
  // null for such a client.
  client->client_ = std::move(service);
  client->startAsking();
  return client;
}

VMVoicemailClient::VMVoicemailClient(Private) : queue_(dispatch::Queue::serial("com.orvek.voicemail.client")) {}

VMVoicemailClient::~VMVoicemailClient() {
  // -1 means the registration failed or was not reached, so there is nothing to cancel.
  if (availableToken_ != -1 && availableCenter_) (void)availableCenter_->cancel(availableToken_);
  if (connection_) connection_->invalidate();
}

// The client owns this service through callbacks_, so a strong pointer captured here would form a
// cycle and the destructor would not run.
std::shared_ptr<ipc::Service<C>> VMVoicemailClient::makeCallbacks(std::weak_ptr<VMVoicemailClient> weak) {
  auto callbacks = std::make_shared<ipc::Service<C>>();
  callbacks->on(C::kSetCapabilities, [weak](const VMVoicemailCapabilities& capabilities) {
    if (auto self = weak.lock()) self->setCapabilities(capabilities);
  });
  callbacks->on(C::kVoicemailsUpdated, [weak](const std::vector<VMVoicemail>& list) {
    if (auto self = weak.lock()) self->deliver(dictionaries(list));
  });
  callbacks->on(C::kSetSubscribed, [weak](bool subscribed) {
    if (auto self = weak.lock()) self->setSubscribed(subscribed);
  });
  callbacks->on(C::kSetOnline, [weak](bool online) {
    if (auto self = weak.lock()) self->setOnline(online);
  });
  // The client keeps no sync state: the push is taken and dropped, as is the fifth value of the
  // initial state.
  callbacks->on(C::kSetSyncInProgress, [](bool) {});
  callbacks->on(C::kSetStorageUsage, [weak](std::uint64_t usage) {
    if (auto self = weak.lock()) self->setStorageUsage(usage);
  });
  return callbacks;
}

void VMVoicemailClient::start() {
  std::weak_ptr<VMVoicemailClient> weak = weak_from_this();
  connection_ = ipc::Connection::create(kVMServiceName);
  connection_->setQueue(queue_);
  client_ = ipc::Client<S>(connection_);
  callbacks_ = makeCallbacks(weak);
  ipc::Service<C>::exportOn(*connection_, callbacks_);
  // cubrand's process ended: the next request starts it again and makes this client known
  // to it, so the pushes resume.
  connection_->setInterruptionHandler([weak] {
    if (auto self = weak.lock()) self->requestInitialState();
  });
  // The queue, the exported callbacks and the interruption handler are set by now, so whatever
  // arrives first finds its handler.
  connection_->resume();
  startAsking();
}

void VMVoicemailClient::startAsking() {
  std::weak_ptr<VMVoicemailClient> weak = weak_from_this();
  availableCenter_ = notify::currentCenter();
  // Registered before the first request, so that a daemon announcing itself in between is still
  // heard. At worst the state is asked for twice: the setters drop the repeat, and the list is
  // delivered again.
  auto available = availableCenter_->registerDispatch(kVMConnectionAvailableNotification, queue_, [weak](int) {
    if (auto self = weak.lock()) self->requestInitialState();
  });
  if (available.ok()) availableToken_ = available.token;
  requestInitialState();
}

void VMVoicemailClient::requestInitialState() {
  std::weak_ptr<VMVoicemailClient> weak = weak_from_this();
  client_.call(S::kRequestInitialState, [weak](Result<std::tuple<VMVoicemailCapabilities, std::vector<VMVoicemail>, bool, bool, bool>> r) {
    auto self = weak.lock();
    if (!self) return;
    // What was stored before stays as it is. Nothing is retried here; the next interruption or
    // availability notice asks again.
    if (!r.ok()) {
      clientLog().error("The voicemail daemon gave no initial state: %{public}@", r.error().description());
      return;
    }
    // The list goes last, so its observers already find the new capabilities and states in the
    // getters. Fields 2 (subscribed) and 3 (online) are both bool, so a mix-up would compile.
    self->setCapabilities(std::get<0>(*r));
    self->setOnline(std::get<3>(*r));
    self->setSubscribed(std::get<2>(*r));
    self->deliver(dictionaries(std::get<1>(*r)));
  });
}

void VMVoicemailClient::setCapabilities(const VMVoicemailCapabilities& capabilities) {
  {
    std::lock_guard guard(lock_);
    // An empty optional equals no value, so the first record is announced even if it offers
    // nothing. The other setters work alike: a first "offline" is news too.
    if (capabilities_ == capabilities) return;
    capabilities_ = capabilities;
  }
  // What the mailbox offers (transcription among it) may come after the screens looked.
  tellMailboxObservers();
}

std::optional<VMVoicemailCapabilities> VMVoicemailClient::capabilities() const {
  std::lock_guard guard(lock_);
  return capabilities_;
}

void VMVoicemailClient::deliver(const std::vector<Dictionary>& list) {
  std::map<std::uint64_t, VoicemailsObserver> now;
  {
    std::lock_guard guard(lock_);
    // Observers are called from a copy, without the lock, so they may add or remove observers or
    // use the getters. One removed during the round is still called in it: if observer 1 removes
    // observer 2, observer 2 gets this list a last time.
    now = observers_;
  }
  for (auto& [token, observer] : now) observer(list);
}

void VMVoicemailClient::setOnline(bool online) {
  std::map<std::uint64_t, OnlineObserver> now;
  {
    std::lock_guard guard(lock_);
    if (online_ == online) return;
    online_ = online;
    now = onlineObservers_;
  }
  for (auto& [token, observer] : now) observer(online);
}

void VMVoicemailClient::setSubscribed(bool subscribed) {
  {
    std::lock_guard guard(lock_);
    if (subscribed_ == subscribed) return;
    subscribed_ = subscribed;
  }
  // Outside the block above, because tellMailboxObservers() takes lock_ itself and a std::mutex
  // must not be locked twice by one thread.
  tellMailboxObservers();
}

void VMVoicemailClient::setStorageUsage(std::uint64_t usage) {
  {
    std::lock_guard guard(lock_);
    if (storageUsage_ == usage) return;
    storageUsage_ = usage;
  }
  tellMailboxObservers();
}

void VMVoicemailClient::tellMailboxObservers() {
  std::map<std::uint64_t, MailboxObserver> now;
  {
    std::lock_guard guard(lock_);
    now = mailboxObservers_;
  }
  // Observers get no value and read the getters instead, which may already hold something newer
  // than the change that led here.
  for (auto& [token, observer] : now) observer();
}

std::optional<bool> VMVoicemailClient::isSubscribed() const {
  std::lock_guard guard(lock_);
  return subscribed_;
}

std::optional<std::uint64_t> VMVoicemailClient::storageUsage() const {
  std::lock_guard guard(lock_);
  return storageUsage_;
}

std::uint64_t VMVoicemailClient::addMailboxObserver(MailboxObserver observer) {
  std::lock_guard guard(lock_);
  // One counter serves all three observer maps, so a token handed to the wrong remove method
  // matches nothing there. Adding an observer does not call it; the current state has to be read
  // from the getters.
  const auto token = nextObserver_++;
  mailboxObservers_[token] = std::move(observer);
  return token;
}

void VMVoicemailClient::removeMailboxObserver(std::uint64_t token) {
  std::lock_guard guard(lock_);
  mailboxObservers_.erase(token);
}

std::optional<bool> VMVoicemailClient::isOnline() const {
  std::lock_guard guard(lock_);
  return online_;
}

std::uint64_t VMVoicemailClient::addOnlineObserver(OnlineObserver observer) {
  std::lock_guard guard(lock_);
  const auto token = nextObserver_++;
  onlineObservers_[token] = std::move(observer);
  return token;
}

void VMVoicemailClient::removeOnlineObserver(std::uint64_t token) {
  std::lock_guard guard(lock_);
  onlineObservers_.erase(token);
}

std::uint64_t VMVoicemailClient::addVoicemailsObserver(VoicemailsObserver observer) {
  std::lock_guard guard(lock_);
  const auto token = nextObserver_++;
  observers_[token] = std::move(observer);
  return token;
}

void VMVoicemailClient::removeVoicemailsObserver(std::uint64_t token) {
  std::lock_guard guard(lock_);
  observers_.erase(token);
}

void VMVoicemailClient::voicemails(std::function<void(Result<std::vector<Dictionary>>)> done) {
  client_.call(S::kAllVoicemails, [done](Result<std::vector<VMVoicemail>> r) {
    if (!r.ok()) return done(r.error());
    done(dictionaries(*r));
  });
}

void VMVoicemailClient::reportTranscriptionFeedback(std::int64_t identifier, std::optional<bool> accurate) {
  // Tests whether there is a rating, not what it says: false is sent as a rating, and nullopt
  // alone becomes a problem report.
  if (accurate) client_.send(S::kReportTranscriptionRatedAccurate, *accurate, identifier);
  else client_.send(S::kReportTranscriptionProblemForIdentifier, identifier);
}

void VMVoicemailClient::changeVoicemailFlags(const std::vector<std::int64_t>& ids, std::int64_t set, std::int64_t clear,
                                             std::function<void(Status)> done) {
  auto answer = [done](Status r) { done(std::move(r)); };
  // Each accepted change is a single flag and matches exactly; read and trashed set together fit
  // no branch and end in the error at the bottom.
  if (set == kVMFlagRead && clear == 0) return client_.call(S::kSetReadForIdentifiers, ids, answer);
  if (set == kVMFlagTrashed && clear == 0) return client_.call(S::kSetTrashedForIdentifiers, ids, answer);
  if (set == kVMFlagDeleted && clear == 0) return client_.call(S::kSetDeletedForIdentifiers, ids, answer);
  if (set == 0 && clear == kVMFlagTrashed) {
    // One request a message; answered once the last is, with the first error.
    struct Pending {
      std::size_t left;
      Status status = ok();
      std::function<void(Status)> done;
    };
    // With no identifiers no answer would ever bring the count to zero, so done is called here,
    // through the queue like the other answers.
    if (ids.empty()) return queue_->async([done] { done(ok()); });
    auto pending = std::make_shared<Pending>(Pending{ids.size(), ok(), done});
    for (std::int64_t id : ids)
      client_.call(S::kRemoveVoicemailFromTrashWithIdentifier, id, [pending](Status r) {
        // For three messages of which the second fails, left goes 3, 2, 1, 0 and done gets the
        // second's error, though the others may be back in the inbox. The count has no lock and
        // relies on answers coming one at a time.
        if (!r && pending->status) pending->status = r;
        if (--pending->left == 0) pending->done(pending->status);
      });
    return;
  }
  queue_->async([done] { done(invalid("Only read, trash, back to the inbox and delete change a message")); });
}

void VMVoicemailClient::greeting(std::function<void(Result<Data>)> done) {
  client_.call(S::kRetrieveVoicemailGreeting, [done](Result<VMMailboxGreeting> r) {
    if (!r.ok()) return done(r.error());
    // No greeting, a greeting without a file and an empty path all end as empty bytes, which
    // callers read as the default greeting.
    const std::string url = r->greeting ? r->greeting->url.value_or("") : std::string();
    if (url.empty()) return done(Data{});
    done(files::readFile(url));
  });
}

void VMVoicemailClient::saveGreeting(const Data& amr, std::function<void(Status)> done) {
  if (amr.empty()) {
    return client_.call(S::kSetVoicemailGreeting, VMGreeting{}, [done](Status r) { done(std::move(r)); });
  }
  // Measured before any file is made, so bytes whose length cannot be read leave nothing to clean
  // up.
  auto seconds = VMAMRDuration(amr);
  if (!seconds.ok()) return queue_->async([done, e = seconds.error()] { done(e); });
  // A file of our own, readable by cubrand (the same user), gone once it answered; inside
  // the voicemail store's folder, which is the user's alone whoever makes it first.
  const auto folder = files::devicePath("/var/mobile/Library/Voicemail/Outgoing");
  (void)files::createPrivateDirectory(folder.parent_path());
  (void)files::createPrivateDirectory(folder);
  // mkstemp replaces the six X's in place, so from then on pattern is the path of the new file.
  std::string pattern = (folder / "greeting-XXXXXX").string();
  const int fd = ::mkstemp(pattern.data());
  // Also catches a folder that could not be created, since the results of those two calls are
  // ignored.
  if (fd < 0) return queue_->async([done] { done(invalid("The greeting could not be handed over")); });
  ::close(fd);
  if (auto written = files::writeAtomically(pattern, amr, files::DataProtection::None); !written) {
    std::error_code ec;
    std::filesystem::remove(pattern, ec);
    return queue_->async([done, e = written.error()] { done(e); });
  }
  const VMGreeting greeting(kVMGreetingCustom, pattern, *seconds);
  // The path is captured by value because the file must outlast this method. It is removed on
  // success and failure alike, before done runs; the error_code form keeps a file already gone
  // from throwing.
  client_.call(S::kSetVoicemailGreeting, greeting, [done, pattern](Status r) {
    std::error_code ec;
    std::filesystem::remove(pattern, ec);
    done(std::move(r));
  });
}

void VMVoicemailClient::mailboxStatus(std::function<void(Result<Dictionary>)> done) {
  client_.call(S::kMailboxRequiresSetup, [done](Result<bool> r) {
    if (!r.ok()) return done(r.error());
    done(Dictionary{{"needsSetup", Value(*r)}});
  });
}

void VMVoicemailClient::setMailboxPassword(const std::string& password, std::function<void(Status)> done) {
  // The length is not checked here, so a refusal arrives through done. The password must stay out
  // of any log line added here.
  client_.call(S::kChangePassword, password, [done](Status r) { done(std::move(r)); });
}

}  // namespace platform::telephony
