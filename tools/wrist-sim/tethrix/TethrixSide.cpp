#include "tools/wrist-sim/tethrix/TethrixSide.h"

#include <fstream>
#include <sstream>

#include "daemons/app-connectivity/wire/ZelmodProto.h"
#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"
#include "platform/log/Log.h"
#include "tools/wrist-sim/Faults.h"
#include "tools/wrist-sim/control/ControlCommand.h"

namespace wristsim {
namespace {

using platform::Data;
using platform::Dictionary;
using platform::Value;

auto& tethrixLog() { return platform::log::Logger::get("com.orvek.wristsim", "tethrix"); }

std::string joined(const std::vector<std::string>& words, std::size_t from, const char* separator = " ") {
  std::string out;
  for (std::size_t i = from; i < words.size(); ++i) {
    if (i > from) out += separator;
    out += words[i];
  }
  return out;
}

std::string printable(const Data& data) {
  std::string text = platform::stringFromData(data);
  for (auto& c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == ' ') c = '_';
  }
  return text;
}

std::optional<Data> fromHex(const std::string& hex) {
  if (hex.size() % 2) return std::nullopt;
  Data out;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    char* end = nullptr;
    const std::string pair = hex.substr(i, 2);
    long v = std::strtol(pair.c_str(), &end, 16);
    if (*end) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(v));
  }
  return out;
}

std::string userInfoText(const Dictionary& info) {
  std::string out;
  for (const auto& [key, value] : info) {
    if (!out.empty()) out += ",";
    out += key + "=" + value.stringValue();
  }
  return out;
}

}  // namespace

void TethrixHandler::identitySettled(const Identity&, const std::string&) {
  std::lock_guard lock(mutex_);
  state_ = platform::files::deviceRoot() / "wrist-sim" / "tethrix";
  std::error_code ec;
  std::filesystem::create_directories(state_, ec);
}

void TethrixHandler::journal(const std::string& line) {
  tethrixLog().log("%{public}@", line);
  if (state_.empty()) return;
  std::ofstream(state_ / "journal", std::ios::app) << line << "\n";
}

void TethrixHandler::sendClients(const std::shared_ptr<Outbox>& outbox) {
  zelmod::ZelmodProtoDaemonClientsInformation record;
  record.version.set(1);
  platform::Array list;
  {
    std::lock_guard lock(mutex_);
    for (const auto& id : clients_) list.emplace_back(id);
  }
  auto encoded = platform::plist::encode(Value(std::move(list)), platform::plist::Format::Binary);
  if (encoded) record.informationData = *encoded;
  if (outbox) outbox->send(kTethrixService, zelmod::ZelmodPayloadSendTypeDaemonsClientsInformation, record.data(), {});
}

std::string TethrixHandler::sendOwn(const std::shared_ptr<Outbox>& outbox, Unacknowledged send,
                                    const std::string& identifier) {
  if (!outbox) return {};
  SendParameters parameters;
  parameters.subService = send.subService;
  parameters.expectsResponse = send.expectsResponse;
  parameters.wantsClientAck = true;
  parameters.identifier = identifier;
  const std::string id = send.resource.empty()
                             ? outbox->send(kTethrixService, send.type, send.payload, parameters)
                             : outbox->sendResource(kTethrixService, send.resource, send.metadata, parameters);
  if (id.empty()) return id;
  std::lock_guard lock(mutex_);
  unacknowledged_[id] = std::move(send);
  return id;
}

void TethrixHandler::delivered(const std::string& identifier) {
  std::lock_guard lock(mutex_);
  unacknowledged_.erase(identifier);
}

void TethrixHandler::resendUnacknowledged(const std::shared_ptr<Outbox>& outbox) {
  std::map<std::string, Unacknowledged> waiting;
  {
    std::lock_guard lock(mutex_);
    waiting = unacknowledged_;
  }
  for (auto& [id, send] : waiting) sendOwn(outbox, send, id);
  if (!waiting.empty()) journal("resent " + std::to_string(waiting.size()));
}

void TethrixHandler::handleClassD(const Message& message, const std::shared_ptr<Outbox>& outbox) {
  auto flag = [](const zelmod::pb::OptionalField<bool>& f) { return f.has() ? (f.value() ? "yes" : "no") : "absent"; };
  switch (message.type) {
    case zelmod::ZelmodPayloadSendTypeFirstUnlockState: {
      auto record = zelmod::ZelmodProtoFirstUnlockState::decode(message.payload);
      if (!record) return journal("garbage first-unlock-state");
      journal(std::string("first-unlock-state ") + flag(record->firstUnlocked));
      zelmod::ZelmodProtoFirstUnlockAck ack;
      ack.version.set(1);
      ack.acknowledgedState.set(record->firstUnlocked.value());
      if (outbox) outbox->send(kTethrixClassDService, zelmod::ZelmodPayloadSendTypeFirstUnlockAck, ack.data(), {});
      return;
    }
    case zelmod::ZelmodPayloadSendTypeFirstUnlockAck: {
      auto record = zelmod::ZelmodProtoFirstUnlockAck::decode(message.payload);
      if (!record) return journal("garbage first-unlock-ack");
      return journal(std::string("first-unlock-ack ") + flag(record->acknowledgedState));
    }
    case zelmod::ZelmodPayloadSendTypePairedSyncComplicationsStarted: {
      std::string answer;
      {
        std::lock_guard lock(mutex_);
        answer = syncAnswer_;
      }
      journal("sync-started " + message.identifier);
      if (answer == "silent" || !outbox) return;
      zelmod::ZelmodProtoPairedSyncComplicationsStartedAck ack;
      ack.version.set(1);
      if (answer == "fail") ack.success.set(false);
      Message answered = message;
      answered.type = zelmod::ZelmodPayloadSendTypePairedSyncComplicationsStartedAck;
      outbox->respond(answered, ack.data(), SendParameters{});
      return;
    }
    default:
      journal("unknown " + std::to_string(message.type));
      return;
  }
}

void TethrixHandler::handleResource(const Message& message) {
  const std::int64_t kind = message.metadata.get(zelmod::kZelmodResourceTypeKey).int64Value(0);
  std::lock_guard lock(mutex_);
  App& app = apps_[message.subService];
  if (kind == zelmod::kZelmodResourceTypeUserInfo) {
    auto bytes = platform::files::readFile(message.resourcePath);
    auto value = bytes ? platform::plist::decode(*bytes) : platform::Result<Value>(bytes.error());
    const Dictionary* info = value ? value->asDictionary() : nullptr;
    const std::string text = info ? userInfoText(*info) : "(unreadable)";
    app.userInfos.push_back(text);
    ++userInfos_;
    journal("user-info " + message.subService + " " + text);
    return;
  }
  std::error_code ec;
  const auto size = std::filesystem::file_size(message.resourcePath, ec);
  const std::string entry = message.resourceName + ":" + std::to_string(ec ? 0 : size);
  app.files.push_back(entry);
  ++files_;
  journal("file " + message.subService + " " + message.resourceName + " " + std::to_string(ec ? 0 : size));
}

void TethrixHandler::handleMessage(const Message& message, const std::shared_ptr<Outbox>& outbox) {
  if (message.service == kTethrixClassDService) return handleClassD(message, outbox);
  if (message.isResource) return handleResource(message);
  switch (message.type) {
    case zelmod::ZelmodPayloadSendTypeDaemonStarted:
      journal("started");
      sendClients(outbox);
      resendUnacknowledged(outbox);
      return;
    case zelmod::ZelmodPayloadSendTypeUserInfoComplication: {
      auto record = zelmod::ZelmodProtoUserInfoTransfer::decode(message.payload);
      const std::string text = record ? printable(record->clientData.value_or(Data{})) : "(unreadable)";
      {
        std::lock_guard lock(mutex_);
        apps_[message.subService].complications.push_back(text);
      }
      journal("complication " + message.subService + " " + text);
      return;
    }
    case zelmod::ZelmodPayloadSendTypeRequest: {
      auto record = zelmod::ZelmodProtoMessageRequest::decode(message.payload);
      if (!record) return journal("garbage request " + message.subService);
      const Data payload = record->clientData.value_or(Data{});
      std::string fault;
      {
        std::lock_guard lock(mutex_);
        ++requests_;
        fault = fault_;
        journal("request " + message.subService + " " + printable(payload));
      }
      if (!record->expectsResponse.value() || fault == "drop-replies") return;
      zelmod::ZelmodProtoMessageResponse response;
      response.version.set(1);
      Data reply = platform::dataFromString("wrist: ");
      reply.insert(reply.end(), payload.begin(), payload.end());
      response.clientData = reply;
      SendParameters parameters;
      parameters.subService = message.subService;
      // The reply answers the request under the response type (the wrong one on command).
      Message answered = message;
      answered.type = fault == "wrong-type" ? zelmod::ZelmodPayloadSendTypeApplicationContext
                                            : zelmod::ZelmodPayloadSendTypeResponse;
      outbox->respond(answered, fault == "garbage" ? kGarbageAnswer : response.data(), parameters);
      return;
    }
    case zelmod::ZelmodPayloadSendTypeResponse: {
      auto record = zelmod::ZelmodProtoMessageResponse::decode(message.payload);
      const std::string text = record ? printable(record->clientData.value_or(Data{})) : "(unreadable)";
      std::lock_guard lock(mutex_);
      ++responses_;
      apps_[message.subService].responses.push_back(text);
      journal("response " + message.subService + " " + text);
      return;
    }
    case zelmod::ZelmodPayloadSendTypeApplicationContext: {
      auto record = zelmod::ZelmodProtoApplicationContext::decode(message.payload);
      const std::string text = record ? printable(record->clientData.value_or(Data{})) : "(unreadable)";
      std::lock_guard lock(mutex_);
      ++contexts_;
      apps_[message.subService].context = text;
      if (record) apps_[message.subService].contextBytes = record->clientData.value_or(Data{});
      journal("context " + message.subService + " " + text);
      return;
    }
    default:
      journal("unknown " + std::to_string(message.type));
      return;
  }
}

std::optional<std::string> TethrixHandler::control(const ControlCommand& command,
                                                   const std::shared_ptr<Outbox>& outbox) {
  if (command.verb != ControlCommand::Verb::Tethrix) return std::nullopt;
  const auto& words = command.arguments;
  if (words.empty()) {
    std::lock_guard lock(mutex_);
    std::ostringstream out;
    out << "ok requests=" << requests_ << " responses=" << responses_ << " contexts=" << contexts_
        << " user-infos=" << userInfos_ << " files=" << files_;
    return out.str();
  }
  const std::string& verb = words[0];
  auto sendAs = [&](const std::string& sub, std::uint16_t type, const Data& payload, bool expects) {
    SendParameters parameters;
    parameters.subService = sub;
    parameters.expectsResponse = expects;
    return outbox ? outbox->send(kTethrixService, type, payload, parameters) : std::string();
  };
  // The wrist apps' own content, made again should the phone's daemon not take it in.
  auto sendKept = [&](const std::string& sub, std::uint16_t type, const Data& payload, bool expects) {
    return sendOwn(outbox, Unacknowledged{sub, type, payload, expects, {}, {}});
  };
  auto sent = [](const std::string& id) { return id.empty() ? std::string("error the link is down") : "ok id=" + id; };
  if (verb == "clients") {
    {
      std::lock_guard lock(mutex_);
      clients_.assign(words.begin() + 1, words.end());
    }
    sendClients(outbox);
    return "ok clients=" + std::to_string(words.size() - 1);
  }
  if (verb == "received" && words.size() == 2) {
    std::lock_guard lock(mutex_);
    const App& app = apps_[words[1]];
    std::ostringstream out;
    out << "ok context=" << app.context.value_or("") << " user-infos=" << joined(app.userInfos, 0, ";")
        << " files=" << joined(app.files, 0, ",") << " responses=" << joined(app.responses, 0, ",");
    return out.str();
  }
  if (verb == "send" && words.size() >= 3) {
    zelmod::ZelmodProtoMessageRequest record;
    record.version.set(1);
    record.clientData = platform::dataFromString(joined(words, 2));
    record.expectsResponse.set(true);
    return sent(sendKept(words[1], zelmod::ZelmodPayloadSendTypeRequest, record.data(), true));
  }
  if (verb == "flood" && words.size() == 3) {
    const long count = std::strtol(words[2].c_str(), nullptr, 10);
    if (count <= 0 || count > 100000) return "error flood needs a count from 1 to 100000";
    std::size_t made = 0;
    for (long i = 0; i < count; ++i) {
      zelmod::ZelmodProtoMessageRequest record;
      record.version.set(1);
      record.clientData = platform::dataFromString("flood " + std::to_string(i));
      record.expectsResponse.set(false);
      if (!sendAs(words[1], zelmod::ZelmodPayloadSendTypeRequest, record.data(), false).empty()) ++made;
    }
    return "ok sent=" + std::to_string(made);
  }
  if (verb == "context" && words.size() >= 3) {
    zelmod::ZelmodProtoApplicationContext record;
    record.version.set(1);
    record.clientData = platform::dataFromString(joined(words, 2));
    return sent(sendKept(words[1], zelmod::ZelmodPayloadSendTypeApplicationContext, record.data(), false));
  }
  if (verb == "user-info" && words.size() >= 3) {
    Dictionary info;
    for (std::size_t i = 2; i < words.size(); ++i) {
      const auto eq = words[i].find('=');
      if (eq == std::string::npos) return "error user-info takes KEY=VALUE words";
      info.set(words[i].substr(0, eq), Value(words[i].substr(eq + 1)));
    }
    auto encoded = platform::plist::encode(Value(info), platform::plist::Format::Binary);
    if (!encoded || state_.empty()) return "error cannot write the user info";
    const auto path = state_ / ("user-info-" + platform::Uuid::random().string());
    if (!platform::files::writeAtomically(path, *encoded, platform::files::DataProtection::None)) {
      return "error cannot write the user info";
    }
    Dictionary metadata;
    metadata.set(zelmod::kZelmodResourceTypeKey, Value(zelmod::kZelmodResourceTypeUserInfo));
    return sent(sendOwn(outbox, Unacknowledged{words[1], 0, {}, false, path, metadata}));
  }
  if (verb == "file" && words.size() == 3) {
    Dictionary metadata;
    metadata.set(zelmod::kZelmodResourceTypeKey, Value(zelmod::kZelmodResourceTypeFile));
    return sent(sendOwn(outbox, Unacknowledged{words[1], 0, {}, false, words[2], metadata}));
  }
  if (verb == "send-raw" && words.size() == 4) {
    const long type = std::strtol(words[2].c_str(), nullptr, 10);
    auto payload = fromHex(words[3]);
    if (type < 0 || type > 0xFFFF || !payload) return "error send-raw takes SUB TYPE HEX";
    return sent(sendAs(words[1], static_cast<std::uint16_t>(type), *payload, false));
  }
  if (verb == "first-unlock" && words.size() == 2 && (words[1] == "yes" || words[1] == "no")) {
    zelmod::ZelmodProtoFirstUnlockState record;
    record.version.set(1);
    record.firstUnlocked.set(words[1] == "yes");
    return sent(outbox ? outbox->send(kTethrixClassDService, zelmod::ZelmodPayloadSendTypeFirstUnlockState,
                                      record.data(), {})
                       : "");
  }
  if (verb == "first-unlock-request" && words.size() == 1) {
    zelmod::ZelmodProtoFirstUnlockRequest record;
    record.version.set(1);
    return sent(outbox ? outbox->send(kTethrixClassDService, zelmod::ZelmodPayloadSendTypeFirstUnlockRequest,
                                      record.data(), {})
                       : "");
  }
  if (verb == "sync-answer" && words.size() == 2 &&
      (words[1] == "ok" || words[1] == "fail" || words[1] == "silent")) {
    std::lock_guard lock(mutex_);
    syncAnswer_ = words[1];
    return "ok sync-answer=" + syncAnswer_;
  }
  if (verb == "unacknowledged" && words.size() == 1) {
    std::lock_guard lock(mutex_);
    return "ok count=" + std::to_string(unacknowledged_.size());
  }
  if (verb == "stocks" && words.size() >= 2) return stocksCommand(words, outbox);
  if (verb == "fault" && words.size() == 2) {
    static const char* kModes[] = {"normal", "drop-replies", "wrong-type", "garbage"};
    for (const char* mode : kModes) {
      if (words[1] == mode) {
        std::lock_guard lock(mutex_);
        fault_ = mode;
        return "ok fault=" + fault_;
      }
    }
    return "error unknown fault \"" + words[1] + "\"";
  }
  return "error unknown tethrix command \"" + verb + "\"";
}

}  // namespace wristsim
