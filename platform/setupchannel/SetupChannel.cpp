#include "platform/setupchannel/SetupChannel.h"

#include "platform/base/PropertyList.h"
#include "platform/log/Log.h"
#include "platform/messaging/LinkConnection.h"
#include "platform/messaging/RVXService.h"
#include "platform/messaging/RVXTypes.h"
#include "platform/messaging/peer/Endpoint.h"

namespace platform::setupchannel {

namespace {
log::Logger& channelLog() { return log::Logger::get("com.orvek.Vazuda", "setupchannel"); }
}  // namespace

Data encodeRecord(const PageTypeRecord& record) {
  auto bytes = plist::encode(Value(Dictionary{{"pageType", Value(static_cast<std::uint64_t>(record.pageType))}}),
                             plist::Format::Binary);
  return bytes.ok() ? *bytes : Data{};
}

std::optional<PageTypeRecord> decodePageTypeRecord(const Data& payload) {
  auto value = plist::decode(payload);
  if (!value.ok() || !value->isDictionary()) return std::nullopt;
  auto type = (*value)["pageType"].asUInt64();
  if (!type || *type > UINT32_MAX) return std::nullopt;
  return PageTypeRecord{static_cast<std::uint32_t>(*type)};
}

Data encodeRecord(const CrownOrientationRecord& record) {
  auto bytes = plist::encode(Value(Dictionary{{"crownOnRight", Value(record.crownOnRight)}}), plist::Format::Binary);
  return bytes.ok() ? *bytes : Data{};
}

std::optional<CrownOrientationRecord> decodeCrownOrientationRecord(const Data& payload) {
  auto value = plist::decode(payload);
  if (!value.ok() || !value->isDictionary()) return std::nullopt;
  const Value& right = (*value)["crownOnRight"];
  if (!right.isBool()) return std::nullopt;
  return CrownOrientationRecord{right.boolValue()};
}

Data encodeRecord(const PrepareForInitialSyncRecord&) {
  auto bytes = plist::encode(Value(Dictionary{}), plist::Format::Binary);
  return bytes.ok() ? *bytes : Data{};
}

Data encodeRecord(const FlagRecord& record) {
  auto bytes = plist::encode(Value(Dictionary{{"on", Value(record.on)}}), plist::Format::Binary);
  return bytes.ok() ? *bytes : Data{};
}

std::optional<FlagRecord> decodeFlagRecord(const Data& payload) {
  auto value = plist::decode(payload);
  if (!value.ok() || !value->isDictionary()) return std::nullopt;
  const Value& on = (*value)["on"];
  if (!on.isBool()) return std::nullopt;
  return FlagRecord{on.boolValue()};
}

Data encodeRecord(const PasscodeRestrictionsRecord& record) {
  auto bytes = plist::encode(Value(Dictionary{{"passcodeRequired", Value(record.passcodeRequired)},
                                              {"alphanumericRequired", Value(record.alphanumericRequired)},
                                              {"minimumLength", Value(static_cast<std::uint64_t>(record.minimumLength))}}),
                             plist::Format::Binary);
  return bytes.ok() ? *bytes : Data{};
}

std::optional<PasscodeRestrictionsRecord> decodePasscodeRestrictionsRecord(const Data& payload) {
  auto value = plist::decode(payload);
  if (!value.ok() || !value->isDictionary()) return std::nullopt;
  const Value& required = (*value)["passcodeRequired"];
  const Value& alphanumeric = (*value)["alphanumericRequired"];
  auto length = (*value)["minimumLength"].asUInt64();
  if (!required.isBool() || !alphanumeric.isBool() || !length || *length > 64) return std::nullopt;
  return PasscodeRestrictionsRecord{required.boolValue(), alphanumeric.boolValue(), static_cast<std::uint32_t>(*length)};
}

Data encodeRecord(const WristEventRecord&) {
  auto bytes = plist::encode(Value(Dictionary{}), plist::Format::Binary);
  return bytes.ok() ? *bytes : Data{};
}

namespace {

Data encodeDictionary(Dictionary dictionary) {
  auto bytes = plist::encode(Value(std::move(dictionary)), plist::Format::Binary);
  return bytes.ok() ? *bytes : Data{};
}

std::optional<Dictionary> decodeDictionary(const Data& payload) {
  auto value = plist::decode(payload);
  if (!value.ok() || !value->asDictionary()) return std::nullopt;
  return *value->asDictionary();
}

// A string or data member; a member of another type fails the decode.
bool readString(const Dictionary& d, const char* key, std::string& out) {
  const Value* value = d.find(key);
  if (!value) return true;
  if (!value->isString()) return false;
  out = value->stringValue();
  return true;
}
bool readData(const Dictionary& d, const char* key, Data& out) {
  const Value* value = d.find(key);
  if (!value) return true;
  if (!value->isData()) return false;
  out = *value->asData();
  return true;
}
bool readBool(const Dictionary& d, const char* key, bool& out) {
  const Value* value = d.find(key);
  if (!value) return true;
  if (!value->isBool()) return false;
  out = value->boolValue();
  return true;
}

}  // namespace

Data encodeRecord(const AccountSaveRecord& record) {
  return encodeDictionary({{"type", Value(record.accountType)}, {"username", Value(record.username)},
                           {"dsid", Value(record.DSID)}, {"altDSID", Value(record.altDSID)},
                           {"hasCredential", Value(record.hasCredential)}});
}

std::optional<AccountSaveRecord> decodeAccountSaveRecord(const Data& payload) {
  auto d = decodeDictionary(payload);
  AccountSaveRecord record;
  if (!d || !readString(*d, "type", record.accountType) || !readString(*d, "username", record.username) ||
      !readString(*d, "dsid", record.DSID) || !readString(*d, "altDSID", record.altDSID) ||
      !readBool(*d, "hasCredential", record.hasCredential) || record.accountType.empty()) {
    return std::nullopt;
  }
  return record;
}

Data encodeRecord(const AccountSaveAnswerRecord& record) {
  Dictionary d{{"code", Value(static_cast<long long>(record.code))}};
  if (!record.proxiedDeviceData.empty()) d.set("proxiedDevice", Value(record.proxiedDeviceData));
  return encodeDictionary(std::move(d));
}

std::optional<AccountSaveAnswerRecord> decodeAccountSaveAnswerRecord(const Data& payload) {
  auto d = decodeDictionary(payload);
  if (!d || !(*d)["code"].isInteger()) return std::nullopt;
  AccountSaveAnswerRecord record;
  record.code = (*d)["code"].int64Value();
  if (!readData(*d, "proxiedDevice", record.proxiedDeviceData)) return std::nullopt;
  return record;
}

Data encodeRecord(const OfflineTermsRecord& record) {
  Dictionary d;
  if (!record.license.empty()) d.set("license", Value(record.license));
  if (!record.multiterms.empty()) d.set("multiterms", Value(record.multiterms));
  if (!record.warranty.empty()) d.set("warranty", Value(record.warranty));
  return encodeDictionary(std::move(d));
}

std::optional<OfflineTermsRecord> decodeOfflineTermsRecord(const Data& payload) {
  auto d = decodeDictionary(payload);
  OfflineTermsRecord record;
  if (!d || !readData(*d, "license", record.license) || !readData(*d, "multiterms", record.multiterms) ||
      !readData(*d, "warranty", record.warranty)) {
    return std::nullopt;
  }
  return record;
}

Data encodeRecord(const WarrantySentinelRecord& record) {
  Array languages;
  for (const auto& language : record.languages) languages.push_back(Value(language));
  return encodeDictionary({{"restoreDeviceName", Value(record.restoreDeviceName)}, {"exists", Value(record.exists)},
                           {"languages", Value(std::move(languages))}, {"locale", Value(record.locale)}});
}

std::optional<WarrantySentinelRecord> decodeWarrantySentinelRecord(const Data& payload) {
  auto d = decodeDictionary(payload);
  WarrantySentinelRecord record;
  if (!d || !readString(*d, "restoreDeviceName", record.restoreDeviceName) || !readBool(*d, "exists", record.exists) ||
      !readString(*d, "locale", record.locale)) {
    return std::nullopt;
  }
  if (const Value* languages = d->find("languages")) {
    const Array* list = languages->asArray();
    if (!list) return std::nullopt;
    for (const Value& language : *list) {
      if (!language.isString()) return std::nullopt;
      record.languages.push_back(language.stringValue());
    }
  }
  return record;
}

Data encodeRecord(const DeleteWarrantySentinelRecord&) { return encodeDictionary({}); }

std::optional<PrepareForInitialSyncRecord> decodePrepareForInitialSyncRecord(const Data& payload) {
  if (!decodeDictionary(payload)) return std::nullopt;
  return PrepareForInitialSyncRecord{};
}

std::optional<WristEventRecord> decodeWristEventRecord(const Data& payload) {
  if (!decodeDictionary(payload)) return std::nullopt;
  return WristEventRecord{};
}

std::optional<DeleteWarrantySentinelRecord> decodeDeleteWarrantySentinelRecord(const Data& payload) {
  if (!decodeDictionary(payload)) return std::nullopt;
  return DeleteWarrantySentinelRecord{};
}

Data encodeRecord(const AccountsInfoRecord& record) {
  Array accounts;
  for (const auto& entry : record.accounts) {
    Dictionary d{{"type", Value(entry.accountType)}, {"username", Value(entry.username)}, {"dsid", Value(entry.DSID)},
                 {"altDSID", Value(entry.altDSID)}};
    if (entry.authenticated) d.set("authenticated", Value(*entry.authenticated));
    accounts.push_back(Value(std::move(d)));
  }
  return encodeDictionary({{"accounts", Value(std::move(accounts))}});
}

std::optional<AccountsInfoRecord> decodeAccountsInfoRecord(const Data& payload) {
  auto d = decodeDictionary(payload);
  if (!d) return std::nullopt;
  AccountsInfoRecord record;
  const Value* accounts = d->find("accounts");
  if (!accounts) return record;
  const Array* list = accounts->asArray();
  if (!list) return std::nullopt;
  for (const Value& item : *list) {
    const Dictionary* entry = item.asDictionary();
    AccountInfoEntry account;
    if (!entry || !readString(*entry, "type", account.accountType) || !readString(*entry, "username", account.username) ||
        !readString(*entry, "dsid", account.DSID) || !readString(*entry, "altDSID", account.altDSID)) {
      return std::nullopt;
    }
    if (const Value* authenticated = entry->find("authenticated")) {
      if (!authenticated->isBool()) return std::nullopt;
      account.authenticated = authenticated->boolValue();
    }
    record.accounts.push_back(std::move(account));
  }
  return record;
}

Data encodeRecord(const LanguagesAndLocaleRecord& record) {
  Array languages;
  for (const auto& language : record.languages) languages.push_back(Value(language));
  return encodeDictionary({{"languages", Value(std::move(languages))}, {"locale", Value(record.locale)}});
}

std::optional<LanguagesAndLocaleRecord> decodeLanguagesAndLocaleRecord(const Data& payload) {
  auto d = decodeDictionary(payload);
  LanguagesAndLocaleRecord record;
  if (!d || !readString(*d, "locale", record.locale)) return std::nullopt;
  if (const Value* languages = d->find("languages")) {
    const Array* list = languages->asArray();
    if (!list) return std::nullopt;
    for (const Value& language : *list) {
      if (!language.isString()) return std::nullopt;
      record.languages.push_back(language.stringValue());
    }
  }
  return record;
}

Data encodeRecord(const LanguagesAndLocaleAnswerRecord& record) {
  return encodeDictionary({{"status", Value(static_cast<std::uint64_t>(record.status))}});
}

// An answer without its status says nothing: it does not decode.
std::optional<LanguagesAndLocaleAnswerRecord> decodeLanguagesAndLocaleAnswerRecord(const Data& payload) {
  auto d = decodeDictionary(payload);
  if (!d) return std::nullopt;
  const Value* status = d->find("status");
  auto number = status ? status->asUInt64() : std::nullopt;
  if (!number || *number > 0xFFFF) return std::nullopt;
  return LanguagesAndLocaleAnswerRecord{static_cast<std::uint16_t>(*number)};
}

SetupChannelClient& SetupChannelClient::shared() {
  static SetupChannelClient* client = new SetupChannelClient();
  return *client;
}

namespace {

Error channelError(SetupChannelError code, std::string description) {
  return Error::withDescription(kSetupChannelErrorDomain, code, std::move(description));
}

std::string typeName(std::uint16_t type) { return std::to_string(type); }

}  // namespace

class SetupChannelClient::Listener : public messaging::RVXServiceDelegate {
 public:
  explicit Listener(SetupChannelClient* client) : client_(client) {}
  void serviceDevicesChanged(const std::shared_ptr<messaging::RVXService>& service,
                             const messaging::RVXDeviceList&) override {
    if (service != client_->service_) return;
    client_->heldUntilDevicesChange_ = false;
    client_->flush();
  }
  void serviceConnectedDevicesChanged(const std::shared_ptr<messaging::RVXService>& service,
                                      const messaging::RVXDeviceList&) override {
    if (service == client_->service_) client_->flush();
  }
  void serviceAccountIdentifierDidSendWithSuccess(const std::shared_ptr<messaging::RVXService>& service,
                                                  const std::shared_ptr<messaging::RVXAccount>&,
                                                  const std::string& identifier, bool success,
                                                  const std::optional<Error>& error) override {
    if (service == client_->service_) client_->sendReported(identifier, success, error);
  }
  void serviceAccountIncomingUnhandledProtobuf(const std::shared_ptr<messaging::RVXService>&,
                                               const std::shared_ptr<messaging::RVXAccount>&,
                                               const std::shared_ptr<messaging::RVXProtobuf>& protobuf, const std::string&,
                                               const messaging::RVXMessageContext& context) override {
    if (!context.incomingResponseIdentifier.empty()) {
      client_->responseArrived(context.incomingResponseIdentifier, protobuf ? std::optional<Data>(protobuf->data()) : Data{});
    } else if (auto* message = protobuf.get()) {
      client_->incoming(message->type(), context.identifier, message->data());
    }
  }
  void serviceAccountIdentifierResponseDidTimeOut(const std::shared_ptr<messaging::RVXService>&,
                                                  const std::shared_ptr<messaging::RVXAccount>&,
                                                  const std::string& identifier, const Error&) override {
    client_->responseArrived(identifier, std::nullopt);
  }

 private:
  SetupChannelClient* client_;  // process-wide, never destroyed
};

SetupChannelClient::SetupChannelClient() : queue_(dispatch::Queue::serial("com.orvek.Vazuda.setupchannel")) {
  endpoint_ = makeEndpoint(queue_, [this](std::uint16_t type) { report(type); });
}

std::shared_ptr<messaging::peer::Endpoint<SetupChannelProtocol>> SetupChannelClient::makeEndpoint(
    std::shared_ptr<dispatch::Queue> queue, std::function<void(std::uint16_t type)> report) {
  auto end = std::make_shared<messaging::peer::Endpoint<SetupChannelProtocol>>(messaging::peer::Side::Phone,
                                                                               std::move(queue));
  const auto reportAs = [report](const auto& message) {
    return [report, type = message.type](auto, const WristEventPeerRecord&) { report(type); };
  };
  end->on(SetupChannelProtocol::kPasscodeCreated, reportAs(SetupChannelProtocol::kPasscodeCreated));
  end->on(SetupChannelProtocol::kPasscodeFailed, reportAs(SetupChannelProtocol::kPasscodeFailed));
  end->on(SetupChannelProtocol::kUnlockPairingComplete, reportAs(SetupChannelProtocol::kUnlockPairingComplete));
  return end;
}

void SetupChannelClient::open() {
  // A link service that went away (or was started again) is reached afresh.
  if (service_ && link_ && !link_->isAlive()) linkLost("the connection was lost");
  if (service_) return;
  link_ = messaging::LinkConnection::current();
  linkAlive_ = link_ && link_->isAlive();
  heldUntilDevicesChange_ = false;
  service_ = std::make_shared<messaging::RVXService>(kSetupChannelService, link_);
  listener_ = std::make_shared<Listener>(this);
  service_->addDelegate(listener_, queue_);
}

bool SetupChannelClient::linkKnowsWatch() const {
  if (!service_) return false;
  for (const auto& device : service_->devices()) {
    if (device && device->isDefaultPairedDevice()) return true;
  }
  return false;
}

void SetupChannelClient::linkLost(const std::string& why) {
  channelLog().log("Set-up channel: no link service (%{public}@); its requests end unanswered", why);
  if (service_) service_->removeDelegate(listener_.get());
  service_ = nullptr;
  link_ = nullptr;
  linkAlive_ = false;
  // The requests cannot be answered without the link; the one-way messages not sent yet
  // wait for the next message to open the service again.
  std::vector<Done> failed;
  for (auto& [identifier, message] : sent_) {
    if (message.done) failed.push_back(std::move(message.done));
  }
  sent_.clear();
  for (auto it = pending_.begin(); it != pending_.end();) {
    if (it->done) {
      failed.push_back(std::move(it->done));
      it = pending_.erase(it);
    } else {
      ++it;
    }
  }
  const Error error = channelError(kSetupChannelErrorNoLink, "The link service cannot be reached: " + why);
  for (auto& done : failed) done(error);
}

void SetupChannelClient::flush() {
  if (!service_) return;
  if (!linkAlive_ || (link_ && !link_->isAlive())) {
    linkLost(linkAlive_ ? "the connection was lost" : "not running");
    return;
  }
  while (!pending_.empty()) {
    if (heldUntilDevicesChange_ || !linkKnowsWatch()) return;
    Pending next = std::move(pending_.front());
    pending_.pop_front();
    const Dictionary options = next.done ? Dictionary{{messaging::RVXSendMessageOptionExpectsPeerResponseKey, Value(true)},
                                                      {messaging::RVXSendMessageOptionTimeoutKey,
                                                       Value(kSetupChannelResponseWait)}}
                                         : Dictionary{};
    auto sent = service_->sendProtobuf(messaging::RVXProtobuf(next.payload, next.type, false),
                                       {messaging::RVXDefaultPairedDevice}, 300, options);
    if (sent.ok()) {
      sent_.emplace(*sent, std::move(next));
      continue;
    }
    if (sent.error().code() == messaging::kRVXErrorLinkUnavailable) {
      pending_.push_front(std::move(next));
      linkLost(sent.error().description());
      return;
    }
    // Refused for what it is: it never could be sent.
    channelLog().error("Set-up message %{public}@ refused by the link service: %{public}@", typeName(next.type),
                       sent.error().description());
    if (next.done) next.done(channelError(kSetupChannelErrorNotSent, sent.error().description()));
  }
}

void SetupChannelClient::putBack(Pending message) {
  auto at = pending_.begin();
  while (at != pending_.end() && at->sequence < message.sequence) ++at;
  pending_.insert(at, std::move(message));
}

void SetupChannelClient::sendReported(const std::string& identifier, bool success, const std::optional<Error>& error) {
  auto it = sent_.find(identifier);
  if (it == sent_.end()) return;
  if (success) {
    // A request stays until its answer comes.
    if (!it->second.done) sent_.erase(it);
    return;
  }
  Pending message = std::move(it->second);
  sent_.erase(it);
  const std::string why = error ? error->description() : std::string("no reason given");
  if (error && error->is(messaging::kRVXErrorDomain, messaging::kRVXErrorLinkUnavailable)) {
    if (message.done) message.done(channelError(kSetupChannelErrorNoLink, why));
    linkLost(why);
    return;
  }
  if (error && error->is(messaging::kRVXErrorDomain, messaging::kRVXErrorNoSuchDevice) &&
      (!message.done || message.waits)) {
    // The link service no longer (or not yet) knows the paired device: the message takes
    // its place again and waits for the device list to change.
    channelLog().log("Set-up message %{public}@ waits for the link service to know the watch: %{public}@",
                     typeName(message.type), why);
    heldUntilDevicesChange_ = true;
    putBack(std::move(message));
    boundWaitingRequests();
    return;
  }
  channelLog().log("Set-up message %{public}@ was not delivered: %{public}@", typeName(message.type), why);
  if (message.done) message.done(channelError(kSetupChannelErrorNotSent, why));
}

void SetupChannelClient::responseArrived(const std::string& requestIdentifier, const std::optional<Data>& answer) {
  auto it = sent_.find(requestIdentifier);
  if (it == sent_.end() || !it->second.done) return;
  auto done = std::move(it->second.done);
  const std::uint16_t type = it->second.type;
  sent_.erase(it);
  if (answer) {
    done(*answer);
    return;
  }
  channelLog().log("Set-up request %{public}@ got no answer from the wrist device", typeName(type));
  done(channelError(kSetupChannelErrorNoResponse, "The wrist device did not answer in time"));
}

void SetupChannelClient::boundWaitingRequests() {
  // Armed once per request, when it first has to wait: most go out at once.
  for (auto& message : pending_) {
    if (!message.waits || message.bounded) continue;
    message.bounded = true;
    const std::uint64_t sequence = message.sequence;
    queue_->after(kSetupChannelLinkWait, [this, sequence] { expire(sequence); });
  }
}

void SetupChannelClient::expire(std::uint64_t sequence) {
  for (auto it = pending_.begin(); it != pending_.end(); ++it) {
    if (it->sequence != sequence) continue;
    auto done = std::move(it->done);
    const std::uint16_t type = it->type;
    pending_.erase(it);
    channelLog().log("Set-up request %{public}@ given up: the link service did not know the watch within %{public}@ s",
                     typeName(type), std::to_string(static_cast<int>(kSetupChannelLinkWait)));
    if (done) {
      done(channelError(kSetupChannelErrorWatchUnknown, "The link service did not come to know the paired watch in time"));
    }
    return;
  }
}

void SetupChannelClient::incoming(std::uint16_t type, const std::string& identifier, Data payload) {
  messaging::peer::Envelope envelope;
  envelope.type = type;
  envelope.identifier = identifier;
  envelope.payload = std::move(payload);
  if (!endpoint_->receive(envelope)) {
    channelLog().log("Set-up message %{public}@ from the wrist device is not one the phone takes; dropped",
                     typeName(type));
  }
}

void SetupChannelClient::report(std::uint16_t type) {
  channelLog().log("Set-up message %{public}@ from the wrist device", typeName(type));
  if (incomingHandler_) incomingHandler_(type);
}

void SetupChannelClient::listen(std::function<void(std::uint16_t)> handler) {
  queue_->async([this, handler = std::move(handler)]() mutable {
    incomingHandler_ = std::move(handler);
    open();
  });
}

void SetupChannelClient::enqueue(Pending message) {
  queue_->async([this, message = std::move(message)]() mutable {
    open();
    message.sequence = nextSequence_++;
    if (message.done && !linkAlive_) {
      const Error error = channelError(kSetupChannelErrorNoLink, "The link service cannot be reached");
      message.done(error);
      flush();
      return;
    }
    if (message.done && !message.waits && (!pending_.empty() || heldUntilDevicesChange_ || !linkKnowsWatch())) {
      channelLog().log("Set-up request %{public}@ cannot reach the wrist device yet", typeName(message.type));
      message.done(channelError(kSetupChannelErrorDropped, "The wrist device cannot be reached yet"));
      return;
    }
    if (pending_.size() >= kSetupChannelPending) {
      // The oldest one-way message makes room; a request only when nothing else waits.
      auto drop = pending_.begin();
      for (auto it = pending_.begin(); it != pending_.end(); ++it) {
        if (!it->done) {
          drop = it;
          break;
        }
      }
      channelLog().log("Set-up message %{public}@ dropped: too many wait for the link service", typeName(drop->type));
      auto done = std::move(drop->done);
      pending_.erase(drop);
      if (done) done(channelError(kSetupChannelErrorDropped, "Too many set-up messages wait for the wrist device"));
    }
    pending_.push_back(std::move(message));
    flush();
    boundWaitingRequests();
  });
}

void SetupChannelClient::send(const ChannelMessage<PageTypeRecord>& message, const PageTypeRecord& record) {
  enqueue({0, message.type, encodeRecord(record), {}, false, false});
}

void SetupChannelClient::send(const ChannelMessage<CrownOrientationRecord>& message,
                              const CrownOrientationRecord& record) {
  enqueue({0, message.type, encodeRecord(record), {}, false, false});
}

void SetupChannelClient::send(const ChannelMessage<FlagRecord>& message, const FlagRecord& record) {
  enqueue({0, message.type, encodeRecord(record), {}, false, false});
}

void SetupChannelClient::send(const ChannelMessage<PasscodeRestrictionsRecord>& message,
                              const PasscodeRestrictionsRecord& record) {
  enqueue({0, message.type, encodeRecord(record), {}, false, false});
}

void SetupChannelClient::request(const ChannelMessage<PrepareForInitialSyncRecord>& message,
                                 const PrepareForInitialSyncRecord& record, std::function<void(bool)> done) {
  enqueue({0, message.type, encodeRecord(record),
           [done = std::move(done)](const Result<Data>& answer) {
             if (done) done(answer.ok());
           },
           false, false});
}

void SetupChannelClient::enqueueRequest(std::uint16_t type, Data payload, Done done) {
  enqueue({0, type, std::move(payload), done ? std::move(done) : [](const Result<Data>&) {}, true, false});
}

void SetupChannelClient::send(const ChannelMessage<DeleteWarrantySentinelRecord>& message,
                              const DeleteWarrantySentinelRecord& record) {
  enqueue({0, message.type, encodeRecord(record), {}, false, false});
}

}  // namespace platform::setupchannel
