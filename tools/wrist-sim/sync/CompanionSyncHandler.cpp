/*
 * Runs one companion sync peer for a single service name and records in an append-only journal
 * what the phone's sessions apply. The handler makes the peer on the first message or command that
 * needs it. Incoming dictionaries pass through take() to the transport, and the framework calls
 * back into the delegate methods, which write the journal before they change the counters.
 * Commands reach the same peer through command(), which reads the counters, sets switches, or
 * fills the outgoing queue and asks the framework for a session. One lock guards the making of the
 * peer, one its counters and queue, one its journal writes.
 */
#include "tools/wrist-sim/sync/CompanionSyncHandler.h"
#include "tools/wrist-sim/sync/OutboxTransport.h"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <set>
#include <system_error>
#include <vector>

#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"
#include "platform/companion-sync/SYService.h"
#include "platform/log/Log.h"

namespace wristsim {
namespace {

namespace sy = platform::companionsync;
namespace fs = std::filesystem;

auto& syncLog() { return platform::log::Logger::get("com.orvek.wristsim", "companion-sync"); }

}  // namespace

// The framework's peer and its store, for one service.
class CompanionSyncPeer : public sy::SYServiceDelegate,
                          public sy::SYSessionDelegate,
                          public std::enable_shared_from_this<CompanionSyncPeer> {
 public:
  // The queue and the transport are built from service_, since the parameter has been moved from
  // by then. This relies on service_ being declared before them.
  CompanionSyncPeer(std::string service, fs::path store, std::string build)
      : service_(std::move(service)), store_(std::move(store)), build_(std::move(build)),
        queue_(platform::dispatch::Queue::serial("com.orvek.wristsim.companion-sync." + service_)),
        transport_(std::make_shared<OutboxTransport>(service_)) {}

  // journal_ stays -1 until start() has opened the file, so a peer that never got that far closes
  // nothing.
  ~CompanionSyncPeer() override {
    if (journal_ >= 0) ::close(journal_);
  }

  // Needs the peer to be owned by a shared_ptr already, because weak_from_this() would otherwise
  // be empty and the framework would have no delegate.
  bool start() {
    std::error_code ec;
    // The error code keeps this from throwing. A folder that could not be made shows up as open()
    // failing on the next line.
    fs::create_directories(store_, ec);
    // O_APPEND puts what a restarted process writes after the lines of earlier runs.
    journal_ = ::open((store_ / "journal").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (journal_ < 0) {
      syncLog().error("Cannot open the store of %{public}@ in %{public}@", service_, store_.string());
      return false;
    }
    service_object_ = sy::SYService::initWithService(
        service_, 0, false,
        {{sy::SYServiceOptionDiskBufferProtectionClass, 3},
         {sy::SYServiceOptionDiskBufferPath, (store_ / "buffer").string()},
         {sy::SYServiceOptionSystemBuildVersion, build_}},
        transport_);
    // Set before resume(), after which the framework may call the delegate. The pointer is weak
    // because the peer owns the service, and a strong one back would keep both alive forever.
    service_object_->setDelegate(weak_from_this(), queue_);
    std::optional<platform::Error> error;
    if (!service_object_->resume(&error)) return false;
    syncLog().log("Companion sync peer of %{public}@ keeps its store in %{public}@", service_, store_.string());
    return true;
  }

  void take(const Message& message, const std::shared_ptr<Outbox>& outbox) {
    // Renewed before the message is checked, so even an ignored message moves the replies to the
    // outbox it came with.
    transport_->setOutbox(outbox);
    if (message.payloadKind != platform::messaging::wire::PayloadKind::Message) {
      syncLog().error("Ignoring a message of %{public}@ that is no dictionary", service_);
      return;
    }
    auto value = platform::plist::decode(message.payload);
    if (!value.ok() || !value.value().asDictionary()) {
      syncLog().error("Ignoring a damaged message of %{public}@", service_);
      return;
    }
    // The reference points into value, which has to live until deliver() has returned.
    const platform::Dictionary& dictionary = *value.value().asDictionary();
    // Decided under the lock but acted on after it: the framework call may lead to delegate
    // methods that take mutex_, which is not recursive.
    bool collide = false;
    {
      std::lock_guard lock(mutex_);
      // Other messages leave the command armed, and the first start uses it up. After "collide
      // SERVICE 3" that start queues wrist-1 to wrist-3, and later starts are taken in as usual.
      if (collideCount_ && dictionary.get("t").stringValue() == "start") {
        collide = true;
        armOutgoing(*collideCount_);
        collideCount_.reset();
      }
    }
    // Our own start goes out before the phone's is taken in: both sides started at once.
    if (collide) service_object_->setNeedsResetSync();
    transport_->deliver(dictionary);
  }

  // The words begin with the command and the service name, so a command's own arguments start at
  // index 2. control() has checked that the first two are there.
  std::string command(const std::vector<std::string>& words, const std::shared_ptr<Outbox>& outbox) {
    transport_->setOutbox(outbox);
    const std::string& what = words[0];
    // A missing word gives the fallback; an empty word, a sign or any other character that is no
    // digit gives nullopt. The limit of nine digits keeps stoll from overflowing: 999999999 passes
    // and 1000000000 is refused.
    auto number = [&](std::size_t index, std::int64_t fallback) -> std::optional<std::int64_t> {
      if (index >= words.size()) return fallback;
      const std::string& text = words[index];
      if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
      return std::stoll(text);
    };
    if (what == "status") return "ok " + status();
    if (what == "collide") {
      auto count = number(2, 5);
      if (!count) return "error collide needs a number of records";
      std::lock_guard lock(mutex_);
      // Only the count is kept here; take() builds the records when the start arrives. Arming
      // again before that replaces the count.
      collideCount_ = *count;
      return "ok collide armed";
    }
    if (what == "send") {
      if (words.size() < 4 || (words[2] != "reset" && words[2] != "delta")) return "error send needs reset|delta COUNT";
      // The fallback is never used, since fewer than four words were refused above. A count of 0
      // is accepted and leaves the queue empty.
      auto count = number(3, 0);
      if (!count) return "error send needs a number of records";
      {
        std::lock_guard lock(mutex_);
        // Filled before the framework is asked for a session, because syncSessionEnqueueChanges()
        // reads this queue. Records left over from an earlier send are dropped.
        armOutgoing(*count);
      }
      words[2] == "reset" ? service_object_->setNeedsResetSync() : service_object_->setHasChangesAvailable();
      return "ok";
    }
    if (what == "fail-apply") {
      if (words.size() < 3 || (words[2] != "on" && words[2] != "off")) return "error fail-apply needs on or off";
      std::lock_guard lock(mutex_);
      // Stays in force until switched off, unlike collide, which works once.
      failApply_ = words[2] == "on";
      return "ok";
    }
    return "error unknown sync command \"" + what + "\"";
  }

  // ---- the framework's delegate ----
  bool serviceStartSession(const std::shared_ptr<sy::SYService>&, const std::shared_ptr<sy::SYSession>& session,
                           std::optional<platform::Error>*) override {
    // Runs for sessions of both directions, so the delegate, the timeouts and the count in
    // sessions_ cover the device's own sessions as well as the phone's.
    session->setDelegate(weak_from_this());
    session->setPerMessageTimeout(5);
    session->setFullSessionTimeout(900);
    {
      std::lock_guard lock(mutex_);
      ++sessions_;
    }
    if (session->isSending()) {
      session->setCanRestart(true);
      // An offer is an array of encodings, here with one entry, while the answer to the phone's
      // offer below is a single string.
      session->setSessionMetadata(platform::Dictionary{{sy::SYSessionMetadataEncodingKey, platform::Array{"plain"}}});
      return true;
    }
    // The encoding: the first offered one this device knows.
    std::string chosen = "plain";
    // The phone's order decides: an offer of "other", "fast", "plain" gives "fast". Without an
    // array, or with no known name in it, "plain" stays.
    if (const platform::Array* offered = session->sessionMetadata().get(sy::SYSessionMetadataEncodingKey).asArray()) {
      for (const auto& e : *offered) {
        if (e.stringValue() == "plain" || e.stringValue() == "fast") {
          chosen = e.stringValue();
          break;
        }
      }
    }
    session->setSessionMetadata(platform::Dictionary{{sy::SYSessionMetadataEncodingKey, chosen}});
    syncLog().log("Session %{public}@ of %{public}@ (%{public}s) starts, encoding %{public}@", session->identifier(),
                  service_, session->isResetSync() ? "reset" : "delta", chosen);
    return true;
  }
  void serviceSessionEnded(const std::shared_ptr<sy::SYService>&, const std::shared_ptr<sy::SYSession>& session,
                           const std::optional<platform::Error>& error) override {
    std::lock_guard lock(mutex_);
    ++ended_;
    // Holds the result of the latest session to end, so a clean one overwrites an earlier error
    // code.
    last_ = error ? std::to_string(error->code()) : "ok";
    syncLog().log("Session %{public}@ of %{public}@ ended: %{public}@", session->identifier(), service_, last_);
  }

  void serviceIncomingData(const std::shared_ptr<sy::SYService>&, const platform::Data& data,
                           std::function<void(bool, const std::optional<platform::Error>&)> completion) override {
    {
      std::lock_guard lock(mutex_);
      // The data itself is not kept; status() shows only how many times some arrived.
      ++data_;
    }
    syncLog().log("Out-of-band data of %{public}@: %zu bytes", service_, data.size());
    completion(true, std::nullopt);
  }

  // Offers records until the block refuses one. The cursor moves only after a record was taken, so
  // a refused one is offered again: if the third of five is refused, the cursor stays at 2 and the
  // next call begins with wrist-3. An empty queue counts as all enqueued.
  sy::SYChangeEnqueueResult syncSessionEnqueueChanges(const std::shared_ptr<sy::SYSession>&, const EnqueueBlock& enqueue,
                                                      std::optional<platform::Error>*) override {
    std::lock_guard lock(mutex_);
    while (outgoingCursor_ < outgoing_.size()) {
      if (!enqueue(outgoing_[outgoingCursor_])) return sy::SYChangeEnqueueResult::More;
      ++outgoingCursor_;
    }
    return sy::SYChangeEnqueueResult::AllEnqueued;
  }
  void syncSessionApplyChanges(const std::shared_ptr<sy::SYSession>&,
                               const std::vector<std::shared_ptr<sy::SYChange>>& changes,
                               ApplyCompletion completion) override {
    std::string lines;
    {
      std::lock_guard lock(mutex_);
      // Comes before the journal is touched, so a batch refused on command leaves no line in it.
      if (failApply_) {
        completion(false, sy::SYError(sy::SYErrorApplyFailed, "The wrist store refused the changes"));
        return;
      }
    }
    for (const auto& change : changes) {
      lines += "apply " + std::to_string(static_cast<int>(change->changeType())) + " " + change->objectIdentifier() +
               " " + change->sequencer() + "\n";
    }
    // The whole batch goes out as one text with one flush. Memory changes only after that, so a
    // failed write leaves the counters without records the phone was told had failed.
    if (!append(lines)) {
      completion(false, sy::SYError(sy::SYErrorApplyFailed, "The wrist store could not be written"));
      return;
    }
    {
      std::lock_guard lock(mutex_);
      for (const auto& change : changes) {
        ++applies_;
        // applies_ counts every change, while records_ is a set of identifiers: two updates of one
        // new record and then its deletion add 3 to applies and leave records as it was.
        if (change->changeType() == sy::SYChangeType::Delete) {
          records_.erase(change->objectIdentifier());
        } else {
          records_.insert(change->objectIdentifier());
        }
      }
    }
    completion(true, std::nullopt);
  }
  bool syncSessionResetDataStoreWithError(const std::shared_ptr<sy::SYSession>&, std::optional<platform::Error>* error) override {
    // Journaled before the set is cleared, so a failed write leaves records_ unchanged. applies_
    // is not set back by a reset.
    if (!append("reset\n")) {
      *error = sy::SYError(sy::SYErrorApplyFailed, "The wrist store could not be written");
      return false;
    }
    std::lock_guard lock(mutex_);
    ++resets_;
    records_.clear();
    return true;
  }

 private:
  // The caller holds mutex_. The old queue is replaced and the cursor rewound, so the next session
  // sends from wrist-1 again.
  void armOutgoing(std::int64_t count) {
    outgoing_.clear();
    outgoingCursor_ = 0;
    for (std::int64_t i = 1; i <= count; ++i) {
      outgoing_.push_back(std::make_shared<sy::SYSimpleChange>("wrist-" + std::to_string(i), "1",
                                                               sy::SYChangeType::Update));
    }
  }
  // Returns true only once the text is written and flushed.
  bool append(const std::string& text) {
    std::lock_guard lock(journalMutex_);
    const char* at = text.data();
    std::size_t left = text.size();
    while (left > 0) {
      // write() may take only a part: with 10 bytes left and 4 taken, the next round starts 4
      // bytes further with 6 left.
      ssize_t n = ::write(journal_, at, left);
      if (n < 0) {
        // A signal came before anything was written, so the same bytes are tried again.
        if (errno == EINTR) continue;
        return false;
      }
      at += n;
      left -= static_cast<std::size_t>(n);
    }
    return ::fdatasync(journal_) == 0;
  }
  std::string status() {
    // Held over the whole line, so that the numbers belong to one moment.
    std::lock_guard lock(mutex_);
    return "records=" + std::to_string(records_.size()) + " applies=" + std::to_string(applies_) +
           " resets=" + std::to_string(resets_) + " sessions=" + std::to_string(sessions_) +
           " ended=" + std::to_string(ended_) + " data=" + std::to_string(data_) + " last=" + last_;
  }

  const std::string service_;
  const fs::path store_;
  const std::string build_;
  std::shared_ptr<platform::dispatch::Queue> queue_;
  std::shared_ptr<OutboxTransport> transport_;
  std::shared_ptr<sy::SYService> service_object_;
  // Serialises append(). It is never held together with mutex_, so the two need no order, and
  // status() does not wait for the disk.
  std::mutex journalMutex_;
  int journal_ = -1;
  // Guards the fields below it. Those above are set by the time start() returns, before the
  // handler shares the peer.
  std::mutex mutex_;
  std::set<std::string> records_;  // what this process applied (the journal has the rest)
  std::size_t applies_ = 0;
  int resets_ = 0;
  int sessions_ = 0;
  int ended_ = 0;
  int data_ = 0;
  std::string last_ = "none";
  bool failApply_ = false;
  std::optional<std::int64_t> collideCount_;
  std::vector<std::shared_ptr<sy::SYChange>> outgoing_;
  // Index of the next record to offer; equal to the queue's size once all were taken.
  std::size_t outgoingCursor_ = 0;
};

CompanionSyncHandler::CompanionSyncHandler() = default;
CompanionSyncHandler::~CompanionSyncHandler() = default;

void CompanionSyncHandler::attached(const std::string& service) {
  std::lock_guard lock(mutex_);
  // The first name stays; attaching under a second one changes nothing.
  if (service_.empty()) service_ = service;
}

void CompanionSyncHandler::identitySettled(const Identity& identity, const std::string&) {
  std::lock_guard lock(mutex_);
  // Read only when the peer is made, so an identity that settles later does not reach a running
  // peer.
  build_ = identity.osBuild;
}

// Gives the running peer, or makes it. The lock is held through start(), so two callers cannot
// open the same journal with two peers. The result is null while no service name is known.
std::shared_ptr<CompanionSyncPeer> CompanionSyncHandler::peer(const std::shared_ptr<Outbox>&) {
  std::lock_guard lock(mutex_);
  if (peer_ || service_.empty()) return peer_;
  fs::path store = store_ ? *store_ : platform::files::devicePath("/wrist-sim/companion-sync") / service_;
  auto peer = std::make_shared<CompanionSyncPeer>(service_, store, build_);
  // A peer that did not start is not kept, so the next message or command tries again.
  if (!peer->start()) return nullptr;
  peer_ = peer;
  return peer_;
}

void CompanionSyncHandler::handleMessage(const Message& message, const std::shared_ptr<Outbox>& outbox) {
  {
    std::lock_guard lock(mutex_);
    // Without attached(), the first message names the service. The block ends before peer() is
    // called, which locks the same mutex.
    if (service_.empty()) service_ = message.service;
    if (message.service != service_) return;
  }
  if (auto p = peer(outbox)) p->take(message, outbox);
}

std::optional<std::string> CompanionSyncHandler::control(const ControlCommand& command,
                                                         const std::shared_ptr<Outbox>& outbox) {
  // nullopt says the command is not for this handler; any string is an answer, errors included.
  if (command.verb != ControlCommand::Verb::Sync || command.arguments.size() < 2) return std::nullopt;
  const auto& words = command.arguments;
  {
    std::lock_guard lock(mutex_);
    if (words[1] != service_) return std::nullopt;  // another service's peer
    // Handled before peer() is called, because making the peer fixes the folder. Even a status
    // command makes it, after which the folder can no longer be changed.
    if (words[0] == "store") {
      if (words.size() != 3) return "error store needs SERVICE DIR";
      if (peer_) return "error the store of " + service_ + " is in use already";
      store_ = fs::path(words[2]);
      return "ok";
    }
  }
  auto p = peer(outbox);
  if (!p) return "error the companion sync peer of " + words[1] + " could not start";
  return p->command(words, outbox);
}

}  // namespace wristsim
