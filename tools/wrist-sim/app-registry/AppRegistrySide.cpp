/*
 * Plays the sending side of a companion sync service from state held in memory, with faults that
 * can be switched on. Control commands change the app and glance maps, raise the sequence number,
 * queue a change and tell the sync service that there is something to send. The service then calls
 * back: serviceStartSession fixes what the session carries, syncSessionEnqueueChanges feeds it out
 * step by step, and serviceSessionEnded may queue a follow-up. The handler at the end makes one
 * peer on first use and passes messages and commands to it.
 */
#include "tools/wrist-sim/app-registry/AppRegistrySide.h"

#include <algorithm>
#include <map>
#include <vector>

#include "daemons/app-registry/wire/ZARPBMessages.h"
#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"
#include "platform/companion-sync/SYService.h"
#include "platform/log/Log.h"
#include "tools/wrist-sim/control/ControlCommand.h"
#include "tools/wrist-sim/sync/OutboxTransport.h"

namespace wristsim {
namespace {

namespace sy = platform::companionsync;
namespace ar = appregistry;
using platform::Value;

auto& appRegistryLog() { return platform::log::Logger::get("com.orvek.wristsim", "app-registry"); }

struct WristApp {
  std::string name;
  // The identifier of the parent app. When it is empty, appChange leaves the parent key out of the
  // property list.
  std::string parent;
  // Travels as the tag "hidden" on the app's record, not inside its property list.
  bool hidden = false;
};

// A change the wrist's serializer turns into bytes no reader can decode.
class Garbage final : public sy::SYChange {
 public:
  std::string objectIdentifier() const override { return "garbage"; }
  std::string sequencer() const override { return {}; }
  sy::SYChangeType changeType() const override { return sy::SYChangeType::Add; }
};

// Passes everything to the store serializer except a Garbage change, which has to be caught first
// because it is no record of the registry's own.
class WristSerializer final : public sy::SYChangeSerializer {
 public:
  std::optional<platform::Data> dataFromChange(const sy::SYChange& change) override {
    // An envelope whose application claims five bytes and holds two.
    if (dynamic_cast<const Garbage*>(&change)) return platform::Data{0x0a, 0x05, 0x12, 0x01};
    return inner_.dataFromChange(change);
  }
  std::shared_ptr<sy::SYChange> changeFromData(const platform::Data& data, sy::SYChangeType type) override {
    return inner_.changeFromData(data, type);
  }

 private:
  ar::ZARSYStoreSerializer inner_;
};

}  // namespace

// Holds the registry's state and is the delegate of both the service and its sessions. It must be
// owned by a shared_ptr, since both are given weak_from_this().
class AppRegistryPeer : public sy::SYServiceDelegate,
                        public sy::SYSessionDelegate,
                        public std::enable_shared_from_this<AppRegistryPeer> {
 public:
  AppRegistryPeer()
      : queue_(platform::dispatch::Queue::serial("com.orvek.wristsim.appregistry")),
        transport_(std::make_shared<OutboxTransport>(kAppRegistrySyncService)),
        uuid_(platform::Uuid::random()) {
    // The apps the device ships with (invented), one hidden from the phone's lists.
    apps_["com.orvek.wrist.Kettle"] = {"Kettle", "", false};
    apps_["com.orvek.wrist.Lumen"] = {"Lumen", "", false};
    apps_["com.orvek.wrist.Pacer"] = {"Pacer", "com.orvek.Pacer", false};
    apps_["com.orvek.wrist.Setup"] = {"Setup", "", true};
  }

  // Kept apart from the constructor because weak_from_this() is still empty while the object is
  // being built. A false result means that the service did not resume.
  bool start() {
    service_ = sy::SYService::initWithService(
        kAppRegistrySyncService, 0, true,
        {{sy::SYServiceOptionDiskBufferPath, platform::files::devicePath("/wrist-sim/app-registry/buffer").string()}},
        transport_);
    service_->setDelegate(weak_from_this(), queue_);
    std::optional<platform::Error> error;
    return service_->resume(&error);
  }

  // The outbox is set before the message is delivered, so that whatever the delivery sends in
  // reply has a way out. A payload of another kind, or one that is not a property list dictionary,
  // is dropped. No lock is held here, as the service callbacks take mutex_ themselves.
  void take(const Message& message, const std::shared_ptr<Outbox>& outbox) {
    transport_->setOutbox(outbox);
    if (message.payloadKind != platform::messaging::wire::PayloadKind::Message) return;
    auto value = platform::plist::decode(message.payload);
    if (!value.ok() || !value.value().asDictionary()) return;
    transport_->deliver(*value.value().asDictionary());
  }

  // Runs one command under the lock and returns its reply line. The words must not be empty;
  // control() checks that before it calls.
  std::string command(const std::vector<std::string>& words, const std::shared_ptr<Outbox>& outbox) {
    transport_->setOutbox(outbox);
    const std::string& what = words[0];
    std::lock_guard lock(mutex_);
    if (what == "list") {
      std::string out = "ok count=" + std::to_string(apps_.size()) + " uuid=" + uuid_.string() +
                        " sequence=" + std::to_string(sequence_);
      for (const auto& [id, app] : apps_) out += " " + id;
      return out;
    }
    if (what == "add" && words.size() >= 3) {
      // The fourth word is the parent unless it is "hidden", and the last word decides the flag.
      // "add a.b Tea hidden" gives no parent and a hidden app; "add a.b Tea c.d hidden" gives the
      // parent c.d and a hidden app.
      WristApp app{words[2], words.size() >= 4 && words[3] != "hidden" ? words[3] : "", words.back() == "hidden"};
      apps_[words[1]] = app;
      // Raised before the record is made, because appChange stamps the current number into it. The
      // first change after a start moves it from 1 to 2, and the record carries 2.
      ++sequence_;
      pending_.push_back(appChange(words[1], app));
      service_->setHasChangesAvailable();
      return "ok sequence=" + std::to_string(sequence_);
    }
    if (what == "glance" && words.size() == 4) {
      glances_[words[1]] = {words[2], words[3]};
      ++sequence_;
      pending_.push_back(glanceChange(words[1], glances_[words[1]]));
      service_->setHasChangesAvailable();
      return "ok sequence=" + std::to_string(sequence_);
    }
    if (what == "remove" && words.size() == 2) {
      // An unknown identifier returns here, before the sequence number moves or a deletion is
      // queued.
      if (!apps_.erase(words[1])) return "error no app " + words[1];
      ++sequence_;
      pending_.push_back(std::make_shared<ar::ZARSYDeletedObject>(words[1]));
      service_->setHasChangesAvailable();
      return "ok sequence=" + std::to_string(sequence_);
    }
    if (what == "reset") {
      service_->setNeedsResetSync();
      return "ok";
    }
    if (what == "twice") {
      ++sequence_;
      // The map is sorted, so this is the app with the lowest identifier. Its data is unchanged
      // but its sequence number is new; serviceSessionEnded sends it once more under the next
      // number, for example 2 and then 3.
      pending_.push_back(appChange(apps_.begin()->first, apps_.begin()->second));
      secondPending_ = true;
      service_->setHasChangesAvailable();
      return "ok";
    }
    if (what == "fault" && words.size() == 2) {
      static const std::vector<std::string> kinds{"none", "garbage", "hostile", "unmapped", "error", "silent"};
      if (std::find(kinds.begin(), kinds.end(), words[1]) == kinds.end()) return "error unknown fault " + words[1];
      // The fault stays on until another is set. Some kinds are read when a session starts,
      // "error" while it sends, and "silent" when a reset request comes in.
      fault_ = words[1];
      return "ok fault=" + fault_;
    }
    return "error unknown app-registry command \"" + what + "\"";
  }

  // ---- the framework ----
  bool serviceStartSession(const std::shared_ptr<sy::SYService>&, const std::shared_ptr<sy::SYSession>& session,
                           std::optional<platform::Error>*) override {
    std::lock_guard lock(mutex_);
    if (!session->isSending()) return false;  // the phone sends nothing here
    session->setDelegate(weak_from_this());
    session->setSerializer(std::make_shared<WristSerializer>());
    // A phone that went away mid-session is given up on soon, so the next one can start.
    session->setPerMessageTimeout(10);
    session->setFullSessionTimeout(120);
    // The session gets a list of its own, so a command that arrives while it runs adds to pending_
    // and waits for the next session.
    outgoing_.clear();
    cursor_ = 0;
    if (session->isResetSync()) {
      for (const auto& [id, app] : apps_) outgoing_.push_back(appChange(id, app));
      for (const auto& [id, glance] : glances_) outgoing_.push_back(glanceChange(id, glance));
      // The maps already hold the outcome of each queued change, so sending those again after a
      // full list would add nothing.
      pending_.clear();
    } else {
      outgoing_ = std::move(pending_);
      // A moved-from vector is valid but its content is not specified; clearing it makes sure that
      // the next delta starts empty.
      pending_.clear();
    }
    // The faulty records go to the front, so the phone meets them before any good one.
    if (fault_ == "hostile") outgoing_.insert(outgoing_.begin(), appChange("../../escaped", {"Escaped", "", false}));
    if (fault_ == "unmapped") {
      auto bare = std::make_shared<ar::ZARPBApplicationWrapper>();
      bare->syncID = "com.orvek.wrist.Bare";
      outgoing_.insert(outgoing_.begin(), bare);
    }
    if (fault_ == "garbage") outgoing_.insert(outgoing_.begin(), std::make_shared<Garbage>());
    auto meta = std::make_shared<ar::ZARPBWorkspaceMetadata>();
    meta->sequenceNumber.set(sequence_);
    meta->uUID = uuid_.string();
    // The metadata record comes last, behind the records its sequence number covers. It also means
    // that a session has at least one change to send.
    outgoing_.push_back(meta);
    // Counted after the metadata record and any faulty one were added: a reset of four apps and no
    // glances, with no fault set, says 5.
    session->setSessionMetadata(platform::Dictionary{{"changeCount", Value(static_cast<std::int64_t>(outgoing_.size()))},
                                                     {"UUIDString", Value(uuid_.string())},
                                                     {"sequenceNumber", Value(std::uint64_t{sequence_})}});
    appRegistryLog().log("App registry session %{public}@ (%{public}s) sends %zu changes", session->identifier(),
                      session->isResetSync() ? "reset" : "delta", outgoing_.size());
    return true;
  }
  void serviceSessionEnded(const std::shared_ptr<sy::SYService>& service, const std::shared_ptr<sy::SYSession>& session,
                           const std::optional<platform::Error>& error) override {
    appRegistryLog().log("App registry session %{public}@ ended: %{public}@", session->identifier(), error);
    std::lock_guard lock(mutex_);
    // The second half of "twice". The flag is cleared first, so the session started here does not
    // ask for yet another when it ends.
    if (secondPending_) {
      secondPending_ = false;
      ++sequence_;
      pending_.push_back(appChange(apps_.begin()->first, apps_.begin()->second));
      service->setHasChangesAvailable();
    }
  }
  void serviceIncomingData(const std::shared_ptr<sy::SYService>& service, const platform::Data& data,
                           std::function<void(bool, const std::optional<platform::Error>&)> completion) override {
    // The request is recognised by comparing all of its bytes; other data is answered as not
    // handled and changes nothing.
    if (data != ar::ZADResetRequestData()) {
      completion(false, sy::SYError(sy::SYErrorNotHandled, "Not a request of the app registry"));
      return;
    }
    std::lock_guard lock(mutex_);
    // The request is accepted before the fault is looked at, so under "silent" the phone is told
    // that it arrived and then sees no session follow.
    completion(true, std::nullopt);
    if (fault_ == "silent") {
      appRegistryLog().log("A reset request goes unanswered");
      return;
    }
    appRegistryLog().log("The phone asks for a reset session");
    service->setNeedsResetSync();
  }
  sy::SYChangeEnqueueResult syncSessionEnqueueChanges(const std::shared_ptr<sy::SYSession>& session,
                                                      const EnqueueBlock& enqueue, std::optional<platform::Error>*) override {
    std::lock_guard lock(mutex_);
    (void)session;
    // The error fault stops the session once its first change went out.
    if (fault_ == "error" && cursor_ > 0) return sy::SYChangeEnqueueResult::Stop;
    // The cursor moves on only when enqueue took the change. If the third of five is refused,
    // cursor_ stays at 2, the result is More, and the next call offers the third again.
    while (cursor_ < outgoing_.size() && enqueue(outgoing_[cursor_])) {
      ++cursor_;
      // One change goes out and the call ends. With cursor_ now at 1, the next call takes the Stop
      // branch above.
      if (fault_ == "error") return sy::SYChangeEnqueueResult::More;
    }
    return cursor_ < outgoing_.size() ? sy::SYChangeEnqueueResult::More : sy::SYChangeEnqueueResult::AllEnqueued;
  }

 private:
  // Builds the record of one app, with its identifier and name in a binary property list. It reads
  // sequence_, so the caller must hold mutex_.
  std::shared_ptr<sy::SYChange> appChange(const std::string& id, const WristApp& app) const {
    auto wrapper = std::make_shared<ar::ZARPBApplicationWrapper>();
    wrapper->syncID = id;
    platform::Dictionary info{{"CFBundleIdentifier", Value(id)}, {"CFBundleDisplayName", Value(app.name)}};
    if (!app.parent.empty()) info.set(platform::appcatalog::kZARParentApplicationKey, Value(app.parent));
    wrapper->sparsePlistData = *platform::plist::encode(Value(info), platform::plist::Format::Binary);
    wrapper->sequenceNumber.set(sequence_);
    if (app.hidden) wrapper->appTags.push_back("hidden");
    return wrapper;
  }

  // A standalone glance of the wrist device (its app and display name).
  struct WristGlance {
    std::string app, name;
  };
  // Unlike an app's record, a glance's carries no sequence number; the session's metadata record
  // brings the new one.
  std::shared_ptr<sy::SYChange> glanceChange(const std::string& id, const WristGlance& glance) const {
    auto wrapper = std::make_shared<ar::ZARPBGlanceWrapper>();
    wrapper->glanceID = id;
    wrapper->appID = glance.app;
    wrapper->displayName = glance.name;
    return wrapper;
  }

  std::shared_ptr<platform::dispatch::Queue> queue_;
  std::shared_ptr<OutboxTransport> transport_;
  std::shared_ptr<sy::SYService> service_;
  // Guards the maps, the sequence number, the change lists, the cursor and the fault settings. It
  // is not recursive, so code that already holds it must not call a method that locks it.
  std::mutex mutex_;
  std::map<std::string, WristApp> apps_;
  std::map<std::string, WristGlance> glances_;
  platform::Uuid uuid_;
  std::uint32_t sequence_ = 1;
  // What the current session sends, fixed when it starts; cursor_ is the index of the next change
  // to hand over.
  std::vector<std::shared_ptr<sy::SYChange>> outgoing_;
  // Changes made by command since the last session started.
  std::vector<std::shared_ptr<sy::SYChange>> pending_;
  std::size_t cursor_ = 0;
  std::string fault_ = "none";
  bool secondPending_ = false;
};

AppRegistryHandler::AppRegistryHandler() = default;
AppRegistryHandler::~AppRegistryHandler() = default;

// Makes the peer on first use, under the lock so that two callers cannot make two. It is stored
// only after start() succeeded, so a failed start is tried again on the next call.
std::shared_ptr<AppRegistryPeer> AppRegistryHandler::peer() {
  std::lock_guard lock(mutex_);
  if (peer_) return peer_;
  auto made = std::make_shared<AppRegistryPeer>();
  if (!made->start()) return nullptr;
  peer_ = made;
  return peer_;
}

void AppRegistryHandler::handleMessage(const Message& message, const std::shared_ptr<Outbox>& outbox) {
  if (message.service != kAppRegistrySyncService) return;
  if (auto p = peer()) p->take(message, outbox);
}

// An empty optional means that the command belongs to another handler; a failure of this one is
// returned as an "error" line.
std::optional<std::string> AppRegistryHandler::control(const ControlCommand& command, const std::shared_ptr<Outbox>& outbox) {
  if (command.verb != ControlCommand::Verb::AppRegistry) return std::nullopt;
  if (command.arguments.empty()) return "error app-registry needs a command";
  auto p = peer();
  if (!p) return "error the wrist app registry could not start";
  return p->command(command.arguments, outbox);
}

}  // namespace wristsim
