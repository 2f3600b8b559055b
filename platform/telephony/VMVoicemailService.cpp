/*
 * Keeps the phone's copy of a carrier mailbox in step with the server by exchanging text lines
 * over one link. A sync sends a hello, network lines come back through a binding that hands each
 * verb to its handler, and the closing line sends local flags and any unsent greeting before
 * releasing the blocks that waited. Requests for greetings and passwords set a pending mark; the
 * server's answer, or in part the loss of the link, clears it and ends the task towards the
 * observers. The mutex guards the link pointer alone; the other state relies on running on the
 * service's queue.
 */
#include "platform/telephony/VMVoicemailService.h"

#include <algorithm>
#include <sstream>

#include "platform/base/Files.h"
#include "platform/base/RunClock.h"
#include "platform/base/UserDefaults.h"
#include "platform/log/Log.h"
#include "platform/notify/Notify.h"
#include "platform/telephony/CTCellularPlanManager.h"
#include "platform/telephony/CarrierLine.h"
#include "platform/telephony/CarrierLink.h"
#include "platform/telephony/TUCallService.h"
#include "platform/telephony/VMAudio.h"

namespace platform::telephony {

namespace {

auto& serviceLog() { return log::Logger::get("com.orvek.voicemail", "imap"); }

// A message's audio travels inside its line as base64, four characters for every three bytes, so
// 2097152 characters can carry at most 1572864 decoded bytes, less the other fields.
constexpr std::size_t kMaximumLineLength = 2 * 1024 * 1024;

Dictionary errorDictionary(const Error& e) {
  return Dictionary{{"domain", Value(e.domain())}, {"code", Value(e.code())}, {"description", Value(e.localizedDescription())}};
}

Error serviceError(std::int64_t code, const std::string& text) { return Error::withDescription(kVMErrorDomain, code, text); }

// Splits at whitespace, and a run of blanks counts as one separator, so no word is ever empty. A
// blank line gives an empty vector, on which front() must not be called.
std::vector<std::string> words(const std::string& line) {
  std::vector<std::string> out;
  std::istringstream in(line);
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

}  // namespace

// The service has to be owned by a shared_ptr: its timers and link callbacks hold
// weak_from_this(), which would be empty for an object built any other way, and they would then do
// nothing.
std::shared_ptr<VMVoicemailService> VMVoicemailService::create(std::shared_ptr<dispatch::Queue> queue, std::filesystem::path folder) {
  if (folder.empty()) folder = files::devicePath(kVMVoicemailFolder);
  return std::make_shared<VMVoicemailService>(Private{}, std::move(queue), std::move(folder));
}

VMVoicemailService::VMVoicemailService(Private, std::shared_ptr<dispatch::Queue> queue, std::filesystem::path folder)
    : queue_(std::move(queue)), folder_(std::move(folder)) {}

VMVoicemailService::~VMVoicemailService() { stop(); }

// stopping_ is never reset, so a stopped service makes no new link and schedules no reconnect. The
// link is moved out under the lock but stopped after it is released, because linkClosed() and
// sendLine() take the same lock. A second call finds no link and does nothing, which lets the
// destructor call this again.
void VMVoicemailService::stop() {
  stopping_ = true;
  std::shared_ptr<CarrierLink> link;
  {
    std::lock_guard guard(writeLock_);
    link = std::move(link_);
  }
  if (link) link->stop();
}

// Tokens count up from 1 and are not reused, so removing an old token cannot hit a later observer.
std::uint64_t VMVoicemailService::addObserver(Observer observer) {
  const auto token = nextObserver_++;
  observers_[token] = std::move(observer);
  return token;
}

void VMVoicemailService::removeObserver(std::uint64_t token) { observers_.erase(token); }

// Walks a copy, so a function that erases its own entry is not destroyed while it runs. The lookup
// in the live map skips observers removed during this round; one added during it hears the next
// notification first.
void VMVoicemailService::post(const std::string& name, const Dictionary& userInfo) {
  // An observer may remove itself (or another) while it is told.
  auto now = observers_;
  for (auto& [token, observer] : now)
    if (observers_.contains(token)) observer(name, userInfo);
}

// Success is told by the absence of kVMTaskErrorKey, so observers test for the key and not for a
// zero code.
void VMVoicemailService::endTask(std::int64_t type, std::optional<Error> error) {
  Dictionary info{{kVMTaskTypeKey, Value(type)}};
  if (error) info.set(kVMTaskErrorKey, Value(errorDictionary(*error)));
  post(kVMServiceTaskEnded, info);
}

// Opens the store at first use. A failure is not remembered, so the next call tries to open it
// again. The pointer stays owned by the service and must not outlive it.
Result<VMVoicemailStore*> VMVoicemailService::store() {
  if (store_) return store_.get();
  auto opened = VMVoicemailStore::open(folder_);
  if (!opened.ok()) return opened.error();
  store_ = std::move(*opened);
  return store_.get();
}

std::filesystem::path VMVoicemailService::greetingPath() const {
  const auto path = folder_ / kVMGreetingFile;
  return files::fileExists(path) ? path : std::filesystem::path();
}

// The file on disk decides: 2 for a custom greeting, 0 for the default. These are the same numbers
// setGreeting() takes as its type.
std::int64_t VMVoicemailService::mailboxGreetingType() const { return greetingPath().empty() ? 0 : 2; }

bool VMVoicemailService::isOnline() const {
  std::lock_guard guard(writeLock_);
  return sink_ || link_ != nullptr;
}

void VMVoicemailService::setLineSink(std::function<bool(const std::string&)> sink) { sink_ = std::move(sink); }

// True means a line can be tried, not that the server answered. The lock is free while connecting,
// and the callbacks hold weak pointers because the service owns the link: strong ones would form a
// cycle and neither would be destroyed.
bool VMVoicemailService::ensureLink() {
  if (sink_) return true;
  {
    std::lock_guard guard(writeLock_);
    if (link_) return true;
  }
  if (stopping_) return false;
  std::weak_ptr<VMVoicemailService> weak = weak_from_this();
  auto link = CarrierLink::connect(
      CarrierLink::Options{&serviceLog(), "mailbox", kMaximumLineLength}, queue_,
      [weak](const std::string& line) {
        if (auto self = weak.lock()) self->networkLine(line);
      },
      [weak](const CarrierLink* closed) {
        if (auto self = weak.lock()) self->linkClosed(closed);
      });
  if (!link) return false;
  {
    std::lock_guard guard(writeLock_);
    link_ = std::move(link);
  }
  // Posted after the lock is released: an observer that calls isOnline() takes writeLock_ too, and
  // the mutex is not recursive.
  post(kVMServiceOnlineStateChanged);
  return true;
}

bool VMVoicemailService::sendLine(const std::string& line) {
  if (sink_) return sink_(line);
  // Held through the send, so stop() or linkClosed() cannot move link_ away between the test and
  // the use.
  std::lock_guard guard(writeLock_);
  return link_ && link_->send(line);
}

void VMVoicemailService::linkClosed(const CarrierLink* closed) {
  std::shared_ptr<CarrierLink> ending;
  {
    std::lock_guard guard(writeLock_);
    // A late report from a link that was already replaced or taken by stop() does not match link_
    // and must not tear down the present one.
    if (link_.get() != closed) return;
    ending = std::move(link_);
  }
  ending->stop();
  if (stopping_) return;
  serviceLog().log("The mailbox link closed");
  const bool wasSyncing = syncing_;
  // Cleared before the observers and the waiting blocks run, so a block that calls whenSynced()
  // again runs at once and is not queued behind a sync that is over.
  syncing_ = false;
  if (wasSyncing) post(kVMServiceSyncStatusChanged);
  runAfterSync();
  // What waited on the server's answer fails now rather than at its time-out.
  if (fetching_) {
    fetching_ = false;
    endTask(kVMTaskGreetingFetch, serviceError(kVMServiceErrorNoLink, "The mailbox link closed"));
  }
  if (passwordPending_) {
    passwordPending_ = false;
    endTask(kVMTaskPasswordChange, serviceError(kVMServiceErrorNoLink, "The mailbox link closed"));
  }
  post(kVMServiceOnlineStateChanged);
  scheduleReconnect();
}

void VMVoicemailService::scheduleReconnect() {
  // One timer at a time: several failures before it fires lead to one retry and one doubling of
  // the delay.
  if (reconnectScheduled_ || stopping_) return;
  reconnectScheduled_ = true;
  // The delay is read before it is doubled, so a run of failures waits 2, 4, 8, 16 and then 16
  // seconds each time.
  const double delay = reconnectDelay_;
  reconnectDelay_ = std::min(reconnectDelay_ * 2, kVMReconnectIntervalLimit);
  queue_->after(delay, [weak = weak_from_this()] {
    auto self = weak.lock();
    if (!self) return;
    self->reconnectScheduled_ = false;
    self->synchronize(false);
  });
}

// Opens a sync, or restarts the one under way when the user asks. It returns once the hello is
// sent; the end comes through synced(), linkClosed() or the time-out.
void VMVoicemailService::synchronize(bool userInitiated) {
  if (!ensureLink()) {
    // The delay still has its starting value only before the first retry of a run is scheduled,
    // which keeps the later failures out of the log. After a lost link it is already 4, and
    // linkClosed() has written the log line.
    if (reconnectDelay_ == kVMReconnectInterval) serviceLog().error("The mailbox cannot be reached for a sync");
    scheduleReconnect();
    return;
  }
  reconnectDelay_ = kVMReconnectInterval;
  if (syncing_ && !userInitiated) return;
  syncing_ = true;
  post(kVMServiceSyncStatusChanged);
  if (!sendLine(carrier::compose(carrier::CarrierLine::kMailboxHello))) {
    syncing_ = false;
    post(kVMServiceSyncStatusChanged);
    runAfterSync();
    return;
  }
  // Ties the timer to its own sync. If sync 1 starts at 0 s and ends at 3 s, and sync 2 starts at
  // 10 s, the first timer fires at 15 s, sees 1 against 2 and leaves sync 2 running until its own
  // limit at 25 s.
  const std::uint64_t generation = ++syncGeneration_;
  queue_->after(kVMSyncTimeout, [weak = weak_from_this(), generation] {
    auto self = weak.lock();
    if (!self || !self->syncing_ || generation != self->syncGeneration_) return;
    serviceLog().error("The mailbox did not finish its sync in time");
    self->syncing_ = false;
    self->post(kVMServiceSyncStatusChanged);
    self->runAfterSync();
  });
}

void VMVoicemailService::whenSynced(std::function<void()> block) {
  if (!syncing_) return block();
  afterSync_.push_back(std::move(block));
}

void VMVoicemailService::runAfterSync() {
  // The list is taken out before any block runs, so a block that adds another through whenSynced()
  // does not change the vector being walked.
  auto blocks = std::move(afterSync_);
  afterSync_.clear();
  for (auto& block : blocks) block();
}

// The handlers capture a bare this, which holds because the service owns the binding and the
// binding goes with it.
const carrier::Binding& VMVoicemailService::binding() {
  if (binding_) return *binding_;
  using L = carrier::CarrierLine;
  binding_ = std::make_unique<carrier::Binding>(carrier::From::Network, carrier::Link::Mailbox,
                                                [](const std::string& line, const std::string&) {
                                                  if (words(line).front() == L::kVoicemail.name)
                                                    serviceLog().error("A voicemail line does not read and is dropped");
                                                  else
                                                    serviceLog().error("A line of the mailbox does not read and is dropped");
                                                });
  binding_->on(L::kVoicemail, [this](const std::vector<std::string>& a) {
    // The verb is put back in front so that the indexes in storeMessage() match the line as
    // written: 1 is the UID and 5 the audio.
    std::vector<std::string> fields{L::kVoicemail.name};
    fields.insert(fields.end(), a.begin(), a.end());
    storeMessage(fields);
  });
  binding_->on(L::kMailbox, [this](const std::vector<std::string>& a) {
    // Any word but "setup" counts as ready. Observers hear of a change alone, so a first "ready"
    // posts nothing, as the field starts out false.
    const bool setup = a[0] == "setup";
    if (setup != mailboxRequiresSetup_) {
      mailboxRequiresSetup_ = setup;
      post(kVMServiceNewService);
    }
  });
  // The length and digit tests come before std::stoul, which would throw on a word without digits
  // or on a number too large. "100" is taken, "007" reads as 7, and "101" or "5%" leaves the last
  // value in place.
  binding_->on(L::kUsage, [this](const std::vector<std::string>& a) {
    // The server's own count: how full the mailbox is lives there, not in what the phone keeps.
    if (a[0].empty() || a[0].size() > 3 || a[0].find_first_not_of("0123456789") != std::string::npos || std::stoul(a[0]) > 100) {
      serviceLog().error("The mailbox told a usage that does not read; the last one is kept");
      return;
    }
    const std::uint64_t usage = std::stoul(a[0]);
    if (mailboxUsage_ == usage) return;
    mailboxUsage_ = usage;
    post(kVMServiceMailboxUsageChanged, Dictionary{{kVMMailboxUsageKey, Value(usage)}});
  });
  binding_->on(L::kSynced, [this](const std::vector<std::string>&) { synced(); });
  binding_->on(L::kGreetingSaved, [this](const std::vector<std::string>& a) { greetingAnswer(a[0]); });
  binding_->on(L::kGreetingIs, [this](const std::vector<std::string>& a) { greetingIs(a[0]); });
  binding_->on(L::kPasswordAnswer, [this](const std::vector<std::string>& a) {
    if (!passwordPending_) {
      serviceLog().error("The mailbox answered a password nobody sent");
      return;
    }
    // Cleared before the task ends, so an observer that sends another password at once does not
    // have its new mark wiped here.
    passwordPending_ = false;
    if (a[0] == "ok") {
      mailboxRequiresSetup_ = false;
      endTask(kVMTaskPasswordChange, std::nullopt);
      post(kVMServiceNewService);
    } else {
      endTask(kVMTaskPasswordChange, serviceError(kVMServiceErrorPasswordInvalid, "The mailbox refused the password"));
    }
  });
  return *binding_;
}

std::vector<std::string> VMVoicemailService::unboundCarrierVerbs() { return binding().unbound(); }

void VMVoicemailService::networkLine(const std::string& line) {
  // A blank line must stop here: the binding's error handler takes the first word of the line
  // without checking that there is one.
  if (words(line).empty()) return;
  (void)binding().dispatch(line);
}

// Checks and decodes the fields before the store is opened, so a line refused for its flags,
// sender or base64 touches nothing on disk.
void VMVoicemailService::storeMessage(const std::vector<std::string>& f) {
  // VOICEMAIL UID SENDER FLAGS TRANSCRIPT AUDIO [CONFIDENCE]
  std::int64_t flags = 0;
  if (f[3].empty() || f[3].size() > 3 || f[3].find_first_not_of("0123456789") != std::string::npos) {
    serviceLog().error("A voicemail message with unreadable flags is refused");
    return;
  }
  // Three digits at most keep std::stoll far from overflow. The mask takes these four flags from
  // the server and drops every other bit, so a line cannot set the marks the phone keeps for
  // itself.
  flags = std::stoll(f[3]) & (kVMFlagRead | kVMFlagDeleted | kVMFlagTrashed | kVMFlagBlocked);
  // An empty sender passes, since neither test finds anything to object to.
  if (f[2].size() > 32 || f[2].find_first_not_of("+0123456789") != std::string::npos) {
    serviceLog().error("A voicemail message with an unreadable sender is refused");
    return;
  }
  // "-" stands for an empty transcript, because an empty field would vanish when the line is split
  // at blanks.
  auto transcript = VMBase64Decode(f[4] == "-" ? std::string() : f[4]);
  auto audio = VMBase64Decode(f[5]);
  if (!transcript.ok() || !audio.ok()) {
    serviceLog().error("A voicemail message that is not base64 is refused");
    return;
  }
  auto s = store();
  if (!s.ok()) {
    serviceLog().error("A voicemail message is not stored: %{public}@", s.error());
    return;
  }
  VMVoicemail message;
  message.remoteUID = f[1];
  message.sender = f[2];
  // The line carries no time, so the message is dated by its arrival here.
  message.date = platform::runClockNow();
  message.flags = flags;
  message.transcript.assign(transcript->begin(), transcript->end());
  // The confidence is optional, and one that does not read costs the message nothing but that
  // detail.
  if (f.size() > 6)
    if (auto read = message.readTranscriptField(f[6]); !read.ok())
      serviceLog().error("A voicemail message's transcript is kept without its confidence: %{public}@", read.error().description());
  auto added = (*s)->addMessage(std::move(message), *audio);
  if (!added.ok()) {
    serviceLog().error("A voicemail message is refused: %{public}@", added.error().description());
    return;
  }
  // A success can still carry false; then nothing is logged and no client is told to reload.
  if (*added) {
    serviceLog().log("A voicemail message is synced and stored with its audio");
    notify::post(kVMVoicemailChangedNotification);
  }
}

void VMVoicemailService::synced() {
  // The store's word wins: what changed here while the server did not hear it goes now.
  if (auto s = store(); s.ok()) {
    if (auto all = (*s)->messages(); all.ok()) {
      tellFlags(*all);
    }
  }
  // Flags and greeting go out before the waiting blocks run, so the requests those blocks send
  // follow them on the link.
  sendPendingGreeting();
  // True for the first finished sync since the start or since simChanged(), so later syncs do not
  // announce the subscription again.
  const bool first = !subscribed_;
  subscribed_ = true;
  syncing_ = false;
  post(kVMServiceSyncStatusChanged);
  if (first) post(kVMServiceSubscriptionStatusChanged);
  runAfterSync();
}

// The result of each send is ignored, as synced() tells all flags again at the next sync. A
// message with no server bit and no pending move is skipped; one with just the pending move goes
// out with flags 0.
void VMVoicemailService::tellFlags(const std::vector<VMVoicemail>& messages) {
  // A detached message is not the server's; the phone's own bits stay on the phone.
  for (const auto& m : messages) {
    if (m.flags & kVMFlagDetached) continue;
    // One the phone asked to move is told even with no bit left: it is back in the inbox.
    if ((m.flags & (kVMServerFlags | kVMFlagPendingMove)) != 0) {
      (void)sendLine(carrier::compose(carrier::CarrierLine::kFlags, {m.remoteUID, std::to_string(m.flags & kVMServerFlags)}));
    }
  }
}

void VMVoicemailService::retrieveGreeting() {
  if (!ensureLink() || !sendLine(carrier::compose(carrier::CarrierLine::kGetGreeting))) {
    // Ended on the queue, as an answer of the server would be, not inside the request.
    queue_->async([weak = weak_from_this()] {
      if (auto self = weak.lock()) self->endTask(kVMTaskGreetingFetch, serviceError(kVMServiceErrorNoLink, "The mailbox cannot be reached"));
    });
    return;
  }
  fetching_ = true;
}

// The word is "missing", "-" for the default greeting, or the audio in base64. An answer without a
// request is dropped, so it cannot overwrite the greeting on disk.
void VMVoicemailService::greetingIs(const std::string& word) {
  if (!fetching_) {
    serviceLog().error("The mailbox sent a greeting nobody asked for");
    return;
  }
  fetching_ = false;
  if (word == "missing") {
    endTask(kVMTaskGreetingFetch, serviceError(kVMServiceErrorGreetingNotOnServer, "The greeting is not on the server"));
    return;
  }
  const auto path = folder_ / kVMGreetingFile;
  if (word == "-") {
    std::error_code ec;
    // A file that is not there is no error: the mailbox had the default greeting already.
    std::filesystem::remove(path, ec);
    endTask(kVMTaskGreetingFetch, std::nullopt);
    return;
  }
  auto audio = VMBase64Decode(word);
  // A decoding error is passed on as the duration's error, so one test covers bad base64 and bad
  // audio. It comes before the write, and a refused download leaves the present greeting as it
  // was.
  auto seconds = audio.ok() ? VMAMRDuration(*audio) : Result<double>(audio.error());
  if (!seconds.ok()) {
    endTask(kVMTaskGreetingFetch, serviceError(kVMServiceErrorRefused, "The server's greeting is no AMR-NB"));
    return;
  }
  (void)files::createPrivateDirectory(folder_);
  if (auto written = files::writeAtomically(path, *audio, files::DataProtection::None); !written) {
    endTask(kVMTaskGreetingFetch, written.error());
    return;
  }
  endTask(kVMTaskGreetingFetch, std::nullopt);
}

// Type 2 saves a custom greeting and any other type goes back to the default. Errors found here
// end the task from the queue, after this call has returned.
void VMVoicemailService::setGreeting(std::int64_t type, const Data& audio, std::uint64_t seconds) {
  const auto pending = folder_ / kVMPendingGreetingFile;
  const std::int64_t task = type == 2 ? kVMTaskGreetingSaveCustom : kVMTaskGreetingSaveDefault;
  auto fail = [this, task](Error e) {
    queue_->async([weak = weak_from_this(), task, e] {
      if (auto self = weak.lock()) self->endTask(task, e);
    });
  };
  std::error_code ec;
  if (type == 2) {
    if (audio.empty() || !VMAMRDuration(audio).ok()) return fail(serviceError(kVMServiceErrorRefused, "A greeting is AMR-NB audio"));
    // A greeting of 180 seconds passes and one of 181 is refused.
    if (seconds > static_cast<std::uint64_t>(kVMMaximumGreetingSeconds))
      return fail(serviceError(kVMServiceErrorRefused, "The greeting is too long"));
    (void)files::createPrivateDirectory(folder_);
    // On disk before the server hears of it: a save cut short is sent again at the next sync.
    if (auto written = files::writeAtomically(pending, audio, files::DataProtection::None); !written) return fail(written.error());
  } else {
    // Without this, an earlier custom greeting still waiting would be sent at the next sync and
    // undo the return to the default.
    std::filesystem::remove(pending, ec);
  }
  // Set before the line goes out, since greetingAnswer() drops an answer that finds no pending
  // type.
  greetingPendingType_ = type == 2 ? 2 : 0;
  if (!ensureLink() || !sendLine(carrier::compose(carrier::CarrierLine::kSaveGreeting, {type == 2 ? VMBase64Encode(audio) : std::string("-")}))) {
    // Kept for the next sync; the caller's time-out answers this request.
    serviceLog().error("The mailbox cannot be reached; the greeting waits for the next sync");
    scheduleReconnect();
  }
}

// Runs at the end of each sync. The file's presence alone says that a save is unanswered, which is
// how it survives a restart that loses greetingPendingType_.
void VMVoicemailService::sendPendingGreeting() {
  const auto pending = folder_ / kVMPendingGreetingFile;
  if (!files::fileExists(pending)) return;
  auto audio = files::readFile(pending);
  if (!audio.ok() || !VMAMRDuration(*audio).ok()) {
    serviceLog().error("A greeting left unsent does not read and is dropped");
    std::error_code ec;
    std::filesystem::remove(pending, ec);
    return;
  }
  serviceLog().log("A greeting left unsent goes to the server again");
  greetingPendingType_ = 2;
  (void)sendLine(carrier::compose(carrier::CarrierLine::kSaveGreeting, {VMBase64Encode(*audio)}));
}

// The pending type, not the answer, tells which save this was. On "ok" a custom greeting moves
// from the pending file to the current one; a refusal drops the pending file and leaves the
// current greeting in place.
void VMVoicemailService::greetingAnswer(const std::string& word) {
  if (greetingPendingType_ < 0) {
    serviceLog().error("The mailbox answered a greeting nobody sent");
    return;
  }
  const std::int64_t type = greetingPendingType_;
  greetingPendingType_ = -1;
  const auto pending = folder_ / kVMPendingGreetingFile, path = folder_ / kVMGreetingFile;
  const std::int64_t task = type == 2 ? kVMTaskGreetingSaveCustom : kVMTaskGreetingSaveDefault;
  std::error_code ec;
  if (word != "ok") {
    std::filesystem::remove(pending, ec);
    endTask(task, serviceError(kVMServiceErrorRefused, "The mailbox refused the greeting"));
    return;
  }
  if (type == 2) std::filesystem::rename(pending, path, ec);
  else std::filesystem::remove(path, ec);
  if (ec) {
    endTask(task, serviceError(kVMServiceErrorRefused, "The greeting was not kept: " + ec.message()));
    return;
  }
  endTask(task, std::nullopt);
}

void VMVoicemailService::changePassword(const std::string& password) {
  // "1234" passes; "123" and "12a4" are refused before anything is sent. Digits alone also keep
  // the password a single word of the line.
  if (password.size() < 4 || password.size() > 15 || password.find_first_not_of("0123456789") != std::string::npos) {
    queue_->async([weak = weak_from_this()] {
      if (auto self = weak.lock())
        self->endTask(kVMTaskPasswordChange, serviceError(kVMServiceErrorRefused, "A mailbox password is 4 to 15 digits"));
    });
    return;
  }
  if (!ensureLink() || !sendLine(carrier::compose(carrier::CarrierLine::kPassword, {password}))) {
    queue_->async([weak = weak_from_this()] {
      if (auto self = weak.lock()) self->endTask(kVMTaskPasswordChange, serviceError(kVMServiceErrorNoLink, "The mailbox cannot be reached"));
    });
    return;
  }
  passwordPending_ = true;
}

void VMVoicemailService::retrieveData(std::int64_t identifier) {
  // Messages come whole with their audio: there is nothing left to fetch.
  serviceLog().log("The audio of message %{public}lld is on disk already", static_cast<long long>(identifier));
}

void VMVoicemailService::reportTranscriptionProblem(std::int64_t identifier) {
  serviceLog().log("A transcription problem is reported for message %{public}lld", static_cast<long long>(identifier));
  markTranscriptionRated(identifier);
}

void VMVoicemailService::reportTranscriptionRating(bool accurate, std::int64_t identifier) {
  serviceLog().log("The transcription of message %{public}lld is rated %{public}@", static_cast<long long>(identifier),
                   accurate ? "accurate" : "inaccurate");
  markTranscriptionRated(identifier);
}

// Clients are notified after the store took the mark, so one that reads again at once finds it
// there.
void VMVoicemailService::markTranscriptionRated(std::int64_t identifier) {
  auto s = store();
  if (!s.ok()) return serviceLog().error("A transcript's rating is not stored: %{public}@", s.error());
  if (auto marked = (*s)->markTranscriptionRated(identifier); !marked.ok())
    return serviceLog().error("A transcript's rating is not stored: %{public}@", marked.error().description());
  notify::post(kVMVoicemailChangedNotification);
}

// With false, an event during a sync does not send a second hello; carrierBundleChanged() passes
// true and starts over even then.
void VMVoicemailService::dataAvailabilityChanged() { synchronize(false); }

void VMVoicemailService::handleMessageIndicator(const Dictionary&) { synchronize(false); }

void VMVoicemailService::simChanged() {
  // Another SIM or carrier: the mailbox is asked again from the start.
  {
    std::lock_guard guard(writeLock_);
    // link_ stays set on purpose: linkClosed() compares it with the link that closed and would
    // return early if it were gone.
    if (link_) link_->hangUp();
  }
  const bool was = subscribed_;
  subscribed_ = false;
  if (was) post(kVMServiceSubscriptionStatusChanged);
  // With a sink there is no link to hang up, so the new sync is started here.
  if (sink_) synchronize(true);
}

void VMVoicemailService::smsServiceCentreAvailable() { serviceLog().log("The SMS service centre is available"); }
void VMVoicemailService::smsReady(bool ready) { serviceLog().log("SMS is %{public}@", ready ? "ready" : "not ready"); }
void VMVoicemailService::carrierBundleChanged() { synchronize(true); }
void VMVoicemailService::dataRoamingChanged() { serviceLog().log("The data roaming status changed"); }
void VMVoicemailService::subscriptionStateChanged() { post(kVMServiceSubscriptionStatusChanged); }
void VMVoicemailService::retranscribeAll() { serviceLog().log("Every voicemail is to be transcribed again"); }

// The mailbox is asked again even when the store cannot be opened or emptied. Emptied messages
// come back with the next sync, in which the server sends all it holds.
void VMVoicemailService::reloadService() {
  if (auto s = store(); s.ok()) {
    if (auto removed = (*s)->removeAll(); !removed) serviceLog().error("The store was not emptied: %{public}@", removed.error());
    notify::post(kVMVoicemailChangedNotification);
  }
  simChanged();
}

}  // namespace platform::telephony
