/*
 * Answers the phone's migration requests with a settable error code and keeps a record of them
 * that can be inspected. handleMessage feeds a typed endpoint, whose bindings lead both decodable
 * and undecodable requests into one shared template, setKey or migrate. That template runs the
 * observer first, then updates the record under the mutex, then logs and responds. The mutex
 * covers the observers, error codes, records, counters and the advertised name, but it is never
 * held while an observer runs or a message is sent.
 */
#include "tools/wrist-sim/registry/MigrationHandlers.h"

#include "daemons/registry/protocol/ZRPBMigration.h"
#include "platform/log/Log.h"
#include "tools/wrist-sim/registry/RegistryHandler.h"

namespace wristsim {

using namespace ::registry::protocol;

namespace {

auto& migrationLog() { return platform::log::Logger::get("com.orvek.wristsim", "migration"); }

void ignore(const Message& message) {
  migrationLog().log("Ignoring %{public}@ type %u of %{public}@", message.isResponse ? "response" : "request",
                     message.type, message.service);
}

}  // namespace

// ---- class A -------------------------------------------------------------------------------

ClassAHandler::ClassAHandler() {
  // The handler outlives its endpoint (a member), so the bindings may hold it plainly.
  auto& end = side_.endpoint();
  end.on(ClassA::kMigrationSetKey,
         [this](auto request, const ZRPBMigrationSetKeyRequest& record) { setKey(record, true, request); });
  end.onUndecodable(ClassA::kMigrationSetKey, [this](auto unreadable) {
    // Starts from an empty record and drops the read result on purpose: fields read before the
    // failure still count, and the rest look absent. The false passed on is what makes setKey
    // count the request as undecodable.
    ZRPBMigrationSetKeyRequest request;
    (void)request.readFromData(unreadable.envelope().payload);
    migrationLog().error("Undecodable request of %{public}@ type %u (%zu bytes); using what was read",
                         std::string(ClassA::kServiceName), unreadable.envelope().type,
                         unreadable.envelope().payload.size());
    setKey(request, false, unreadable);
  });
}

void ClassAHandler::handleMessage(const Message& message, const std::shared_ptr<Outbox>& outbox) {
  // A message the side does not take is only logged, so it gets no answer from here.
  if (!side_.take(message, outbox)) ignore(message);
}

void ClassAHandler::setSetKeyObserver(SetKeyObserver observer) {
  // A request already past its copy of the old observer may still call it after this returns, so
  // whatever the old one captures must outlive that call.
  std::lock_guard lock(mutex_);
  observer_ = std::move(observer);
}

// A template because the two bindings pass different answer types; all it needs of either is
// respond().
template <class Answer>
void ClassAHandler::setKey(const ZRPBMigrationSetKeyRequest& request, bool whole, const Answer& answer) {
  // An absent revision stays distinct from revision 0: the first is logged as "none", the second
  // as "0".
  SetKeyRequest seen{request.hasKey(), request.hasRevision() ? std::optional<std::int32_t>(request.revision())
                                                             : std::nullopt};
  SetKeyObserver observer;
  {
    // Calling a copy keeps the lock free, as std::mutex is not recursive and an observer that
    // called setErrorCode() would deadlock. A code it sets this way already applies to the answer
    // below.
    std::lock_guard lock(mutex_);
    observer = observer_;
  }
  if (observer) observer(request, whole);
  ZRPBMigrationSetKeyResponse response;
  {
    // Recording comes before responding, so once the answer is out the request is in
    // setKeyRequests().
    std::lock_guard lock(mutex_);
    if (!whole) ++undecodable_;
    requests_.push_back(seen);
    response.setErrorCode(errorCode_);
  }
  // The key is a secret: only whether it came and its revision go to the log.
  migrationLog().log("The phone sent a migration key (%{public}@, revision %{public}@); answering error %d",
                     seen.hadKey ? "present" : "absent",
                     seen.revision ? std::to_string(*seen.revision) : std::string("none"), response.errorCode());
  (void)answer.respond(response);
}

std::optional<std::string> ClassAHandler::control(const ControlCommand& command, const std::shared_ptr<Outbox>&) {
  if (command.verb != ControlCommand::Verb::SetKeyError) return std::nullopt;
  setErrorCode(static_cast<std::int32_t>(command.status));
  // Reads the stored code back, so the reply shows the value after the cast to 32 bits.
  return "ok set-key answers carry error " + std::to_string(errorCode());
}

void ClassAHandler::setErrorCode(std::int32_t code) {
  std::lock_guard lock(mutex_);
  errorCode_ = code;
}

std::int32_t ClassAHandler::errorCode() const {
  std::lock_guard lock(mutex_);
  return errorCode_;
}

std::vector<ClassAHandler::SetKeyRequest> ClassAHandler::setKeyRequests() const {
  std::lock_guard lock(mutex_);
  // The copy is made under the lock; later requests do not change the caller's vector.
  return requests_;
}

std::size_t ClassAHandler::undecodable() const {
  std::lock_guard lock(mutex_);
  return undecodable_;
}

// ---- cloud ---------------------------------------------------------------------------------

CloudHandler::CloudHandler() {
  // The handler outlives its endpoint (a member), so the bindings may hold it plainly.
  auto& end = side_.endpoint();
  end.on(Cloud::kMigration, [this](auto request, const ZRPBMigrationRequest& record) { migrate(record, true, request); });
  end.onUndecodable(Cloud::kMigration, [this](auto unreadable) {
    ZRPBMigrationRequest request;
    (void)request.readFromData(unreadable.envelope().payload);
    migrationLog().error("Undecodable request of %{public}@ type %u (%zu bytes); using what was read",
                         std::string(Cloud::kServiceName), unreadable.envelope().type,
                         unreadable.envelope().payload.size());
    migrate(request, false, unreadable);
  });
}

void CloudHandler::setMigrationObserver(MigrationObserver observer) {
  std::lock_guard lock(mutex_);
  observer_ = std::move(observer);
}

void CloudHandler::handleMessage(const Message& message, const std::shared_ptr<Outbox>& outbox) {
  if (!side_.take(message, outbox)) ignore(message);
}

template <class Answer>
void CloudHandler::migrate(const ZRPBMigrationRequest& request, bool whole, const Answer& answer) {
  MigrationObserver observer;
  {
    std::lock_guard lock(mutex_);
    observer = observer_;
  }
  // A refusal returns before the lock below, so an undecodable request refused here is not counted
  // either. With no observer set, every request is answered.
  if (observer && !observer(request)) return;
  ZRPBMigrationResponse response;
  {
    std::lock_guard lock(mutex_);
    if (!whole) ++undecodable_;
    // A start followed by a cancel leaves {false, true}.
    requests_.push_back(request.shouldCancel());
    response.setErrorCode(errorCode_);
  }
  migrationLog().log("The phone asks the device to %{public}@ a migration; answering error %d",
                     request.shouldCancel() ? "cancel" : "start", response.errorCode());
  (void)answer.respond(response);
}

void CloudHandler::identitySettled(const Identity&, const std::string& advertisedName) {
  std::lock_guard lock(mutex_);
  // Until this has run the stored name is empty, and a migrated-away command without its own name
  // then sends an empty name, not a missing one.
  advertisedName_ = advertisedName;
}

std::optional<std::string> CloudHandler::control(const ControlCommand& command,
                                                 const std::shared_ptr<Outbox>& outbox) {
  using Verb = ControlCommand::Verb;
  if (command.verb == Verb::MigrationError) {
    setErrorCode(static_cast<std::int32_t>(command.status));
    return "ok migration answers carry error " + std::to_string(errorCode());
  }
  if (command.verb != Verb::MigratedAway) return std::nullopt;
  std::optional<std::string> name;
  // withoutName wins over a name in the command. With "wrist" stored, a plain command sends
  // "wrist", one naming "other" sends "other", and withoutName sends none. The lock ends with this
  // block, before the send.
  if (!command.withoutName) {
    std::lock_guard lock(mutex_);
    name = command.advertisedName.value_or(advertisedName_);
  }
  std::string identifier = sendMigratedAway(outbox, name);
  return identifier.empty() ? std::string("error the link is down") : "ok sent migrated-away notice " + identifier;
}

std::string CloudHandler::sendMigratedAway(const std::shared_ptr<Outbox>& outbox,
                                           const std::optional<std::string>& advertisedName) {
  ZRPBMigratedAwayRequest request;
  if (advertisedName) request.setAdvertisedName(*advertisedName);
  // A control command may come before any message from the phone, so the side is given this outbox
  // before its endpoint sends.
  side_.use(outbox);
  auto sent = side_.endpoint().send(Cloud::kMigratedAway, request);
  // The cause of a failed send is dropped; control() turns the empty string into its error reply.
  return sent.ok() ? *sent : std::string();
}

void CloudHandler::setErrorCode(std::int32_t code) {
  std::lock_guard lock(mutex_);
  errorCode_ = code;
}

std::int32_t CloudHandler::errorCode() const {
  std::lock_guard lock(mutex_);
  return errorCode_;
}

std::vector<bool> CloudHandler::migrationRequests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::size_t CloudHandler::undecodable() const {
  std::lock_guard lock(mutex_);
  return undecodable_;
}

}  // namespace wristsim
