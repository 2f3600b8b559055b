/*
 * Turns one client's requests into calls on the voicemail service and its store, and sends changes
 * of their state back to the client. makeService builds the table of request handlers, while start
 * hooks the controller to the store's change notice and to the service's notifications. A flag
 * change is written to the store first, then told to the service, then announced by the notice,
 * which makes every listening controller read the store again and push a fresh list. Password
 * changes wait in a reply queue with a generation-counted timer, and greeting requests go to a
 * controller of their own.
 */
#include "daemons/voicemail/VMVoicemailServiceController.h"

#include <algorithm>
#include <set>

#include "daemons/voicemail/VMDaemonLog.h"
#include "platform/dispatch/Queue.h"
#include "platform/ipc/Codec.h"
#include "platform/notify/Notify.h"

namespace cubrand {

namespace tel = platform::telephony;
namespace ipc = platform::ipc;
using platform::Dictionary;
using platform::Error;
using platform::Status;
using platform::Value;

namespace {
// Keeps the store's description but replaces its domain and code, so a client sees a store failure
// as code 1 of the voicemail domain.
Error storeError(const Error& e) { return Error::withDescription(tel::kVMErrorDomain, 1, e.description()); }
}  // namespace

// Construction and start are separate steps because start takes weak_from_this, which is still
// empty while the constructor runs.
std::shared_ptr<VMVoicemailServiceController> VMVoicemailServiceController::create(std::shared_ptr<ipc::Connection> connection,
                                                                                   std::shared_ptr<tel::VMVoicemailService> service) {
  auto controller = std::make_shared<VMVoicemailServiceController>(Private{}, std::move(connection), std::move(service));
  controller->start();
  return controller;
}

VMVoicemailServiceController::VMVoicemailServiceController(Private, std::shared_ptr<ipc::Connection> connection,
                                                           std::shared_ptr<tel::VMVoicemailService> service)
    : connection_(std::move(connection)),
      service_(std::move(service)),
      greetings_(std::make_shared<VMVoicemailGreetingController>(service_)) {
  // A controller may have no connection; peer_ then stays unset, and what is pushed goes to sink_
  // alone.
  if (connection_) peer_ = Peer::weak(connection_);
}

VMVoicemailServiceController::~VMVoicemailServiceController() {
  if (observer_) service_->removeObserver(observer_);
  // A token of -1 means there is no registration to cancel.
  if (storeToken_ != -1) (void)platform::notify::cancel(storeToken_);
}

void VMVoicemailServiceController::start() {
  std::weak_ptr<VMVoicemailServiceController> weak = weak_from_this();
  // The notice carries no list, so push reads the store when it arrives. Changes made through this
  // controller come back to its own client the same way.
  auto changed = platform::notify::registerDispatch(tel::kVMVoicemailChangedNotification, platform::dispatch::Queue::main(), [weak](int) {
    if (auto self = weak.lock()) self->push("voicemailsUpdated", Value());
  });
  // A failed registration does not stop the controller: requests still work, but the client gets
  // no pushed lists.
  if (changed.ok()) storeToken_ = changed.token;
  observer_ = service_->addObserver([weak](const std::string& name, const Dictionary& info) {
    if (auto self = weak.lock()) self->serviceNotification(name, info);
  });
}

tel::VMVoicemailCapabilities VMVoicemailServiceController::capabilities() const {
  const std::int64_t bits = service_->capabilityBits();
  // Bit 2 fills the first argument and bit 1 the second, so 3 sets both and 1 sets the second
  // alone. The duration and the password lengths are narrowed to 32 signed bits before they are
  // widened: 30 stays 30, while a duration of 4294967295 becomes -1.
  return tel::VMVoicemailCapabilities(
      (bits & 2) != 0, (bits & 1) != 0, service_->mailboxRequiresSetup(), service_->mailboxGreetingType(),
      static_cast<double>(static_cast<std::int32_t>(service_->maximumGreetingDuration())),
      static_cast<std::uint64_t>(static_cast<std::int32_t>(service_->minimumPasswordLength())),
      static_cast<std::uint64_t>(static_cast<std::int32_t>(service_->maximumPasswordLength())), service_->transcriptionAvailable());
}

std::vector<Dictionary> VMVoicemailServiceController::allVoicemails() {
  std::vector<Dictionary> out;
  for (const auto& m : allVoicemailRecords()) out.push_back(m.dictionary());
  return out;
}

// Gives the messages a client may see: not deleted, with an audio file on disk, one per
// identifier, newest first. Trashed messages stay in the list with their flag. A store that does
// not open or read gives an empty list and a log line, not an error.
std::vector<tel::VMVoicemail> VMVoicemailServiceController::allVoicemailRecords() {
  std::vector<tel::VMVoicemail> out;
  auto store = service_->store();
  if (!store.ok()) {
    VMDaemonLog().error("The voicemail store does not open: %{public}@", store.error());
    return out;
  }
  auto all = (*store)->messages();
  if (!all.ok()) {
    VMDaemonLog().error("The voicemail store does not read: %{public}@", all.error());
    return out;
  }
  std::set<std::int64_t> seen;
  for (const auto& m : *all) {
    if (m.flags & tel::kVMFlagDeleted) continue;
    std::error_code ec;
    // The error_code form keeps a missing or unreadable path from throwing; such a message is just
    // left out of the list.
    if (!std::filesystem::is_regular_file(m.audioPath, ec)) continue;
    // The identifier is noted only after the other checks. If the first of two records with
    // identifier 7 has no audio file, the second can still be listed; if both have one, the first
    // in store order wins.
    if (!seen.insert(m.identifier).second) continue;
    out.push_back(m);
  }
  // The store gives them newest first; equal dates keep its order.
  std::stable_sort(out.begin(), out.end(), [](const tel::VMVoicemail& a, const tel::VMVoicemail& b) { return a.date > b.date; });
  return out;
}

// Sets and clears flags on the messages the store knows. For identifiers 4 and 9 with only 4 in
// the store, 4 alone is changed and the call succeeds.
Status VMVoicemailServiceController::change(const std::vector<std::int64_t>& identifiers, std::int64_t set, std::int64_t clear) {
  auto store = service_->store();
  if (!store.ok()) return storeError(store.error());
  auto all = (*store)->messages();
  if (!all.ok()) return storeError(all.error());
  std::vector<std::int64_t> known;
  for (std::int64_t id : identifiers)
    if (std::any_of(all->begin(), all->end(), [id](const tel::VMVoicemail& m) { return m.identifier == id; })) known.push_back(id);
  // With nothing known to change, the call succeeds without a write, a word to the service or a
  // notice.
  if (known.empty()) return platform::ok();
  auto changed = (*store)->changeFlags(known, set, clear);
  if (!changed.ok()) return storeError(changed.error());
  // On disk first; then the server, and every client through the store's notice.
  service_->tellFlags(*changed);
  platform::notify::post(tel::kVMVoicemailChangedNotification);
  return platform::ok();
}

// Moves messages into or out of the trash. The identifiers are split by the flags of a single
// reading of the store, and unknown ones are skipped without an error.
Status VMVoicemailServiceController::move(const std::vector<std::int64_t>& ids, bool toTrash) {
  auto store = service_->store();
  if (!store.ok()) return storeError(store.error());
  auto all = (*store)->messages();
  if (!all.ok()) return storeError(all.error());
  // A detached message moves here alone; the others are marked as asked of the server.
  std::vector<std::int64_t> detached, attached;
  for (std::int64_t id : ids) {
    const auto found = std::find_if(all->begin(), all->end(), [id](const tel::VMVoicemail& m) { return m.identifier == id; });
    if (found == all->end()) continue;
    if (found->flags & tel::kVMFlagDetached) {
      if (toTrash) {
        VMDaemonLog().log("Passed in record with identifier: %@ is detached, just updating kVMStoreRecordTrashed flag", id);
      } else {
        VMDaemonLog().log("Passed in record with identifier: %ld is detached, removing kVMStoreRecordTrashed flag", id);
      }
      detached.push_back(id);
    } else {
      attached.push_back(id);
    }
  }
  if (detached.empty() && attached.empty()) return platform::ok();
  const std::int64_t trashed = tel::kVMFlagTrashed;
  // Trashing sets the trashed flag and clears nothing; taking out of the trash sets nothing and
  // clears it.
  const std::int64_t set = toTrash ? trashed : 0, clear = toTrash ? 0 : trashed;
  if (!detached.empty()) {
    if (auto changed = (*store)->changeFlags(detached, set, clear); !changed.ok()) return storeError(changed.error());
  }
  if (!attached.empty()) {
    // The pending mark is set in both directions, since a restore is asked of the server as well.
    // Detached messages do not get it, as the service is not told of them here.
    auto changed = (*store)->changeFlags(attached, set | tel::kVMFlagPendingMove, clear);
    if (!changed.ok()) return storeError(changed.error());
    // On disk first; then the server is asked once, for these alone.
    service_->tellFlags(*changed);
  }
  // One notice covers both groups, so a mixed request does not announce the list twice.
  platform::notify::post(tel::kVMVoicemailChangedNotification);
  return platform::ok();
}

Status VMVoicemailServiceController::setTrashedForIdentifiers(const std::vector<std::int64_t>& ids) { return move(ids, true); }
Status VMVoicemailServiceController::removeVoicemailFromTrashWithIdentifier(std::int64_t id) { return move({id}, false); }
// Deleting here only sets a flag: the record stays in the store, and allVoicemailRecords leaves it
// out from then on.
Status VMVoicemailServiceController::setDeletedForIdentifiers(const std::vector<std::int64_t>& ids) {
  return change(ids, tel::kVMFlagDeleted, 0);
}
Status VMVoicemailServiceController::setReadForIdentifiers(const std::vector<std::int64_t>& ids) {
  return change(ids, tel::kVMFlagRead, 0);
}

Status VMVoicemailServiceController::removeAllVoicemails() {
  auto store = service_->store();
  if (!store.ok()) return storeError(store.error());
  // A failed removal returns before the notice, so clients are told to refresh only once the store
  // has reported success.
  if (auto removed = (*store)->removeAll(); !removed) return storeError(removed.error());
  platform::notify::post(tel::kVMVoicemailChangedNotification);
  return platform::ok();
}

void VMVoicemailServiceController::changePassword(const std::string& password,
                                                  std::function<void(std::optional<Error>)> reply) {
  // The reply is queued before the service is called, because passwordTaskEnded ignores an end
  // that finds nothing waiting.
  passwordReplies_.push_back(std::move(reply));
  // A second request while one waits takes the counter from 1 to 2. The first timer then finds a
  // different number and does nothing, and both replies wait for the task's end or the second
  // timer.
  const std::uint64_t generation = ++passwordTimer_;
  platform::dispatch::Queue::main()->after(kVMPasswordChangeTimeout, [weak = weak_from_this(), generation] {
    auto self = weak.lock();
    // Three cases make a firing void: the controller is gone, a later request or an answer moved
    // the counter on, or no reply is waiting.
    if (!self || generation != self->passwordTimer_ || self->passwordReplies_.empty()) return;
    VMDaemonLog().error("The password change was not answered in time");
    self->answerPassword(Error::withDescription(tel::kVMErrorDomain, tel::kVMServiceErrorNoLink, "The mailbox did not answer in time"));
  });
  service_->changePassword(password);
}

void VMVoicemailServiceController::passwordTaskEnded(const Dictionary& info) {
  // The service's notifications reach every observing controller, so an end can arrive when this
  // client has asked for nothing, or after its time-out was answered.
  if (passwordReplies_.empty()) return;
  if (!info.contains(tel::kVMTaskErrorKey)) return answerPassword(std::nullopt);
  const Dictionary* d = info[tel::kVMTaskErrorKey].asDictionary();
  // The shared empty value gives the lambda something lasting to refer to when the error is not a
  // dictionary. The defaults below then apply: the voicemail domain and code 1.
  auto field = [d](const char* key) -> const Value& {
    static const Value none;
    return d ? (*d)[key] : none;
  };
  const Error e = Error::withDescription(field("domain").stringValue(tel::kVMErrorDomain), field("code").int64Value(1),
                                         field("description").stringValue());
  // An error the service would keep quiet about still ends the request: the client waits.
  answerPassword(e);
}

void VMVoicemailServiceController::answerPassword(std::optional<Error> error) {
  // Moving the counter on voids the timer still running, whichever way the answer came.
  ++passwordTimer_;
  // The queue is taken out first, so a reply that asks for another change is queued for its own
  // answer and does not disturb this loop.
  auto replies = std::move(passwordReplies_);
  passwordReplies_.clear();
  for (auto& reply : replies)
    if (reply) reply(error);
}

// Passes the service's news on to the client. Most states are read from the service at this moment
// rather than from the notification, so the client gets the current value even if several changes
// were queued.
void VMVoicemailServiceController::serviceNotification(const std::string& name, const Dictionary& info) {
  if (name == tel::kVMServiceTaskEnded || name == tel::kVMServiceTaskCancelled) {
    // Ends of other task types stop here; the greeting controller hears its own through a separate
    // observer.
    if (info.contains(tel::kVMTaskTypeKey) && info[tel::kVMTaskTypeKey].int64Value() == tel::kVMTaskPasswordChange)
      passwordTaskEnded(info);
  } else if (name == tel::kVMServiceNewService) {
    sendCapabilities();
  } else if (name == tel::kVMServiceSubscriptionStatusChanged) {
    push("setSubscribed", Value(service_->isSubscribed()));
    sendCapabilities();
  } else if (name == tel::kVMServiceOnlineStateChanged) {
    push("setOnline", Value(service_->isOnline()));
  } else if (name == tel::kVMServiceSyncStatusChanged) {
    push("setSyncInProgress", Value(service_->isSyncInProgress()));
  } else if (name == tel::kVMServiceMailboxUsageChanged) {
    VMDaemonLog().log("Daemon heard about storage usage changing _handleVoicemailStorageUsageChanged: %@. %@", name, Value(info));
    // The usage figure is taken from the notification itself, and one that lacks it is logged but
    // pushes nothing.
    if (info.contains(tel::kVMMailboxUsageKey)) push("setStorageUsage", Value(info[tel::kVMMailboxUsageKey].uint64Value()));
  }
}

void VMVoicemailServiceController::sendCapabilities() {
  const auto current = capabilities();
  auto archived = current.archived();
  // The archive is made before anything is sent, so a failure leaves both the sink and the peer
  // without the update instead of telling just one of them.
  if (!archived.ok()) {
    VMDaemonLog().error("Unable to send capabilities to client: %@", archived.error());
    return;
  }
  if (sink_) sink_("setCapabilities", Value(*archived));
  if (peer_) peer_->send(tel::VMClientHLNInterface::kSetCapabilities, current);
}

// Sends one named update to the sink, if set, and to the connected client, if there is one. The
// sink takes the method name with a plain value, while the peer needs the typed message that
// matches the name.
void VMVoicemailServiceController::push(const std::string& method, const Value& value) {
  using C = tel::VMClientHLNInterface;
  if (method == "voicemailsUpdated") {
    // The passed value is ignored for this method. The list is read once, so the sink and the peer
    // are given the same messages.
    const auto list = allVoicemailRecords();
    if (sink_) {
      platform::Array values;
      for (const auto& m : list) values.push_back(Value(m.dictionary()));
      sink_(method, Value(std::move(values)));
    }
    if (peer_) peer_->send(C::kVoicemailsUpdated, list);
    return;
  }
  if (sink_) sink_(method, value);
  if (!peer_) return;
  // A new update needs a branch here too: a name without one reaches the sink but not the client.
  if (method == "setSubscribed") peer_->send(C::kSetSubscribed, value.boolValue());
  else if (method == "setOnline") peer_->send(C::kSetOnline, value.boolValue());
  else if (method == "setSyncInProgress") peer_->send(C::kSetSyncInProgress, value.boolValue());
  else if (method == "setStorageUsage") peer_->send(C::kSetStorageUsage, value.uint64Value());
}

// Builds the handler table. Each handler holds the controller weakly and locks it for the length
// of the call, so the table does not keep a closed client's controller alive. Once it is gone, a
// request that expects a reply gets an error and a one-way message is dropped.
std::shared_ptr<VMVoicemailServiceController::Service> VMVoicemailServiceController::makeService(
    std::weak_ptr<VMVoicemailServiceController> weak) {
  using I = tel::VMServerHLNInterface;
  auto service = std::make_shared<Service>();
  auto gone = [] { return Error::withDescription(tel::kVMErrorDomain, tel::kVMServiceErrorNoLink, "The client's connection ended"); };
  // Ends a request from a Status, so the store handlers share one rule: success replies without a
  // value, failure passes the error on.
  auto answer = [](auto& r, const Status& s) {
    if (s) r.reply();
    else r.fail(s.error());
  };
  service->on(I::kRequestInitialState, [weak](ipc::RequestFor<I::kRequestInitialState> r) {
    auto self = weak.lock();
    if (!self) return r.refuse("The client's connection ended");
    // A client's arrival asks a mailbox that is not linked now, rather than at the next retry.
    if (!self->service_->isOnline()) self->service_->synchronize(false);
    // The client may leave before the callback runs, so the controller is looked up again. The
    // state is read inside the callback, and the reply therefore tells how things stand then, not
    // when the request came.
    self->service_->whenSynced([weak, r] {
      auto me = weak.lock();
      if (!me) return r.refuse("The client's connection ended");
      r.reply(me->capabilities(), me->allVoicemailRecords(), me->service_->isSubscribed(), me->service_->isOnline(),
              me->service_->isSyncInProgress());
      // The mailbox's use is told as it changes; a client that came later hears the last word now.
      if (auto usage = me->service_->mailboxUsage()) me->push("setStorageUsage", Value(*usage));
    });
  });
  service->on(I::kSynchronize, [weak]() {
    VMDaemonLog().log("Synchronize requested from client");
    if (auto self = weak.lock()) self->service_->synchronize(true);
  });
  // Answers at once from the store, without waiting for a sync as the initial state does.
  service->on(I::kAllVoicemails, [weak](ipc::RequestFor<I::kAllVoicemails> r) {
    auto self = weak.lock();
    if (!self) return r.refuse("The client's connection ended");
    r.reply(self->allVoicemailRecords());
  });
  service->on(I::kRetrieveVoicemailGreeting, [weak, gone](ipc::RequestFor<I::kRetrieveVoicemailGreeting> r) {
    auto self = weak.lock();
    if (!self) return r.fail(gone());
    self->greetings_->retrieveGreetingWithReply([r](std::optional<Dictionary> greeting, std::optional<Error> error) {
      if (error) return r.fail(*error);
      // With neither greeting nor error, the client receives an answer whose greeting is left
      // unset, which keeps "no greeting" apart from a failed fetch.
      tel::VMMailboxGreeting answer;
      if (greeting) answer.greeting = tel::VMGreeting::fromDictionary(*greeting);
      r.reply(answer);
    });
  });
  service->on(I::kSetVoicemailGreeting, [weak, gone](ipc::RequestFor<I::kSetVoicemailGreeting> r, const tel::VMGreeting& greeting) {
    auto self = weak.lock();
    if (!self) return r.fail(gone());
    // The callback can wait as long as the save does, and it is stored inside this controller's
    // own greetings_. A strong reference there would make the controller hold itself until the
    // answer.
    std::weak_ptr<VMVoicemailServiceController> w = self;
    self->greetings_->setVoicemailGreeting(greeting, [r, w](std::optional<Error> error) {
      // The capabilities first: the client's next look at the greeting state is the new one.
      if (auto me = w.lock()) me->sendCapabilities();
      if (error) r.fail(*error);
      else r.reply();
    });
  });
  service->on(I::kSetTrashedForIdentifiers, [weak, gone, answer](ipc::RequestFor<I::kSetTrashedForIdentifiers> r,
                                                                 const std::vector<std::int64_t>& ids) {
    auto self = weak.lock();
    if (!self) return r.fail(gone());
    // The reply tells that the store took the change; it does not wait for the server to carry out
    // the move.
    answer(r, self->setTrashedForIdentifiers(ids));
  });
  service->on(I::kRemoveVoicemailFromTrashWithIdentifier,
              [weak, gone, answer](ipc::RequestFor<I::kRemoveVoicemailFromTrashWithIdentifier> r, std::int64_t id) {
                auto self = weak.lock();
                if (!self) return r.fail(gone());
                answer(r, self->removeVoicemailFromTrashWithIdentifier(id));
              });
  service->on(I::kSetDeletedForIdentifier, [weak, gone, answer](ipc::RequestFor<I::kSetDeletedForIdentifier> r, std::int64_t id) {
    auto self = weak.lock();
    if (!self) return r.fail(gone());
    // A single identifier goes through the list form, so both requests follow the same rules for
    // unknown messages.
    answer(r, self->setDeletedForIdentifiers({id}));
  });
  service->on(I::kSetDeletedForIdentifiers, [weak, gone, answer](ipc::RequestFor<I::kSetDeletedForIdentifiers> r,
                                                                 const std::vector<std::int64_t>& ids) {
    auto self = weak.lock();
    if (!self) return r.fail(gone());
    answer(r, self->setDeletedForIdentifiers(ids));
  });
  service->on(I::kSetReadForIdentifier, [weak, gone, answer](ipc::RequestFor<I::kSetReadForIdentifier> r, std::int64_t id) {
    auto self = weak.lock();
    if (!self) return r.fail(gone());
    answer(r, self->setReadForIdentifiers({id}));
  });
  service->on(I::kSetReadForIdentifiers, [weak, gone, answer](ipc::RequestFor<I::kSetReadForIdentifiers> r,
                                                              const std::vector<std::int64_t>& ids) {
    auto self = weak.lock();
    if (!self) return r.fail(gone());
    answer(r, self->setReadForIdentifiers(ids));
  });
  // A one-way message: no result is sent back from here, and the identifier is passed on without a
  // look in the store.
  service->on(I::kRetrieveDataForIdentifier, [weak](std::int64_t id) {
    if (auto self = weak.lock()) self->service_->retrieveData(id);
  });
  service->on(I::kRemoveAllVoicemails, [weak, gone, answer](ipc::RequestFor<I::kRemoveAllVoicemails> r) {
    auto self = weak.lock();
    if (!self) return r.fail(gone());
    answer(r, self->removeAllVoicemails());
  });
  service->on(I::kChangePassword, [weak, gone](ipc::RequestFor<I::kChangePassword> r, const std::string& password) {
    auto self = weak.lock();
    if (!self) return r.fail(gone());
    // The request is kept in the password queue until the task ends or the time-out answers, so it
    // outlives this handler.
    self->changePassword(password, [r](std::optional<Error> error) {
      if (error) r.fail(*error);
      else r.reply();
    });
  });
  service->on(I::kReportTranscriptionProblemForIdentifier, [weak](std::int64_t id) {
    if (auto self = weak.lock()) self->service_->reportTranscriptionProblem(id);
  });
  service->on(I::kReportTranscriptionRatedAccurate, [weak](bool accurate, std::int64_t id) {
    if (auto self = weak.lock()) self->service_->reportTranscriptionRating(accurate, id);
  });
  service->on(I::kMailboxRequiresSetup, [weak](ipc::RequestFor<I::kMailboxRequiresSetup> r) {
    auto self = weak.lock();
    if (!self) return r.refuse("The client's connection ended");
    // Whether set-up is needed is read only once the service reports itself synced, again with a
    // second look at the controller. The greeting state and the limits below are answered at once.
    self->service_->whenSynced([weak, r] {
      auto me = weak.lock();
      if (!me) return r.refuse("The client's connection ended");
      r.reply(me->service_->mailboxRequiresSetup());
    });
  });
  service->on(I::kMailboxGreetingState, [weak](ipc::RequestFor<I::kMailboxGreetingState> r) {
    auto self = weak.lock();
    if (!self) return r.refuse("The client's connection ended");
    r.reply(self->service_->mailboxGreetingType());
  });
  service->on(I::kMaximumGreetingDuration, [weak](ipc::RequestFor<I::kMaximumGreetingDuration> r) {
    auto self = weak.lock();
    if (!self) return r.refuse("The client's connection ended");
    // Narrowed to 32 signed bits as in capabilities, then widened for the reply: 60 stays 60 and
    // 4294967295 goes out as -1. The two password lengths below are handled alike.
    r.reply(std::int64_t{static_cast<std::int32_t>(self->service_->maximumGreetingDuration())});
  });
  service->on(I::kMinimumPasswordLength, [weak](ipc::RequestFor<I::kMinimumPasswordLength> r) {
    auto self = weak.lock();
    if (!self) return r.refuse("The client's connection ended");
    r.reply(std::int64_t{static_cast<std::int32_t>(self->service_->minimumPasswordLength())});
  });
  service->on(I::kMaximumPasswordLength, [weak](ipc::RequestFor<I::kMaximumPasswordLength> r) {
    auto self = weak.lock();
    if (!self) return r.refuse("The client's connection ended");
    r.reply(std::int64_t{static_cast<std::int32_t>(self->service_->maximumPasswordLength())});
  });
  return service;
}

}  // namespace cubrand
