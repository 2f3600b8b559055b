#include "platform/setupchannel/SetupChannel.h"

#include "platform/base/PropertyList.h"
#include "platform/log/Log.h"
#include "platform/messaging/RVXService.h"
#include "platform/messaging/RVXTypes.h"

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

class SetupChannelClient::Listener : public messaging::RVXServiceDelegate {
 public:
  explicit Listener(SetupChannelClient* client) : client_(client) {}
  void serviceDevicesChanged(const std::shared_ptr<messaging::RVXService>&, const messaging::RVXDeviceList&) override {
    client_->flush();
  }
  void serviceConnectedDevicesChanged(const std::shared_ptr<messaging::RVXService>&,
                                      const messaging::RVXDeviceList&) override {
    client_->flush();
  }
  void serviceAccountIncomingUnhandledProtobuf(const std::shared_ptr<messaging::RVXService>&,
                                               const std::shared_ptr<messaging::RVXAccount>&,
                                               const std::shared_ptr<messaging::RVXProtobuf>& protobuf, const std::string&,
                                               const messaging::RVXMessageContext& context) override {
    if (!context.incomingResponseIdentifier.empty()) {
      client_->responseArrived(context.incomingResponseIdentifier, protobuf ? std::optional<Data>(protobuf->data()) : Data{});
    } else if (auto* message = protobuf.get()) {
      client_->incoming(message->type());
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

SetupChannelClient::SetupChannelClient() : queue_(dispatch::Queue::serial("com.orvek.Vazuda.setupchannel")) {}

void SetupChannelClient::open() {
  if (service_) return;
  service_ = std::make_shared<messaging::RVXService>(kSetupChannelService);
  listener_ = std::make_shared<Listener>(this);
  service_->addDelegate(listener_, queue_);
}

void SetupChannelClient::flush() {
  while (!pending_.empty()) {
    Pending next = pending_.front();
    const Dictionary options = next.done ? Dictionary{{messaging::RVXSendMessageOptionExpectsPeerResponseKey, Value(true)},
                                                      {messaging::RVXSendMessageOptionTimeoutKey,
                                                       Value(kSetupChannelResponseWait)}}
                                         : Dictionary{};
    auto sent = service_->sendProtobuf(messaging::RVXProtobuf(next.payload, next.type, false),
                                       {messaging::RVXDefaultPairedDevice}, 300, options);
    if (!sent.ok()) {
      channelLog().log("Set-up message %{public}@ waits for the link service: %{public}@", std::to_string(next.type),
                       sent.error().description());
      // Without a link service the next message opens the service again.
      if (sent.error().code() == messaging::kRVXErrorLinkUnavailable) {
        service_->removeDelegate(listener_.get());
        service_ = nullptr;
      }
      if (next.done) {
        pending_.pop_front();
        next.done(std::nullopt);
      }
      return;
    }
    pending_.pop_front();
    if (next.done) awaiting_[*sent] = std::move(next.done);
  }
}

void SetupChannelClient::responseArrived(const std::string& requestIdentifier, const std::optional<Data>& answer) {
  auto it = awaiting_.find(requestIdentifier);
  if (it == awaiting_.end()) return;
  auto done = std::move(it->second);
  awaiting_.erase(it);
  done(answer);
}

void SetupChannelClient::incoming(std::uint16_t type) {
  const bool known = type == SetupChannel::kPasscodeCreated.type || type == SetupChannel::kPasscodeFailed.type ||
                     type == SetupChannel::kUnlockPairingComplete.type;
  if (!known) {
    channelLog().log("Set-up message %{public}@ from the wrist device is not one the phone takes; dropped",
                     std::to_string(type));
    return;
  }
  channelLog().log("Set-up message %{public}@ from the wrist device", std::to_string(type));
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
    if (message.done && !pending_.empty()) {
      channelLog().log("Set-up request %{public}@ cannot reach the wrist device yet", std::to_string(message.type));
      message.done(std::nullopt);
      return;
    }
    if (pending_.size() >= kSetupChannelPending) {
      if (pending_.front().done) pending_.front().done(std::nullopt);
      pending_.pop_front();
    }
    pending_.push_back(std::move(message));
    flush();
  });
}

void SetupChannelClient::send(const ChannelMessage<PageTypeRecord>& message, const PageTypeRecord& record) {
  enqueue({message.type, encodeRecord(record), {}});
}

void SetupChannelClient::send(const ChannelMessage<CrownOrientationRecord>& message,
                              const CrownOrientationRecord& record) {
  enqueue({message.type, encodeRecord(record), {}});
}

void SetupChannelClient::send(const ChannelMessage<FlagRecord>& message, const FlagRecord& record) {
  enqueue({message.type, encodeRecord(record), {}});
}

void SetupChannelClient::send(const ChannelMessage<PasscodeRestrictionsRecord>& message,
                              const PasscodeRestrictionsRecord& record) {
  enqueue({message.type, encodeRecord(record), {}});
}

void SetupChannelClient::request(const ChannelMessage<PrepareForInitialSyncRecord>& message,
                                 const PrepareForInitialSyncRecord& record, std::function<void(bool)> done) {
  enqueueRequest(message.type, encodeRecord(record), [done = std::move(done)](const std::optional<Data>& answer) {
    if (done) done(answer.has_value());
  });
}

void SetupChannelClient::enqueueRequest(std::uint16_t type, Data payload, Done done) {
  enqueue({type, std::move(payload), done ? std::move(done) : [](const std::optional<Data>&) {}});
}

void SetupChannelClient::send(const ChannelMessage<DeleteWarrantySentinelRecord>& message,
                              const DeleteWarrantySentinelRecord& record) {
  enqueue({message.type, encodeRecord(record), {}});
}

}  // namespace platform::setupchannel
