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

// A wrist app's own send: under its sub-service and the identifier given, and taken in by
// the phone's process knowingly.
peer::PerSend ownSend(const std::string& subService, const std::string& identifier) {
  peer::PerSend perSend;
  perSend.subService = subService;
  perSend.identifier = identifier;
  perSend.wantsClientAck = true;
  return perSend;
}

// Whether the protocol carries the type at all, as a request or as an answer.
template <peer::Protocol Def>
bool carries(std::uint16_t type) {
  bool known = false;
  peer::forEachMessage<Def>([&](const auto& message) { known = known || message.type == type || message.answerType() == type; });
  return known;
}

}  // namespace

TethrixHandler::TethrixHandler() {
  bindMain();
  bindClassD();
}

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
  if (!outbox) return;
  main_.use(outbox);
  (void)main_.endpoint().send(Main::kDaemonsClientsInformation, record);
}

std::string TethrixHandler::sendOwn(const std::shared_ptr<Outbox>& outbox, Unacknowledged send,
                                    const std::string& identifier) {
  if (!outbox) return {};
  const std::string id = send(outbox, identifier);
  if (id.empty()) return id;
  std::lock_guard lock(mutex_);
  unacknowledged_[id] = std::move(send);
  return id;
}

TethrixHandler::Unacknowledged TethrixHandler::ownRequest(const std::string& subService,
                                                          zelmod::ZelmodProtoMessageRequest record) {
  return [this, subService, record = std::move(record)](const std::shared_ptr<Outbox>& outbox,
                                                         const std::string& identifier) {
    main_.use(outbox);
    auto sent = main_.endpoint().post(Main::kRequest, record, record.expectsResponse.value(),
                                      ownSend(subService, identifier));
    return sent.ok() ? *sent : std::string();
  };
}

TethrixHandler::Unacknowledged TethrixHandler::ownContext(const std::string& subService,
                                                          zelmod::ZelmodProtoApplicationContext record) {
  return [this, subService, record = std::move(record)](const std::shared_ptr<Outbox>& outbox,
                                                         const std::string& identifier) {
    main_.use(outbox);
    auto sent = main_.endpoint().send(Main::kApplicationContext, record,
                                      ownSend(subService, identifier));
    return sent.ok() ? *sent : std::string();
  };
}

TethrixHandler::Unacknowledged TethrixHandler::ownResource(const std::string& subService, std::filesystem::path file,
                                                           Dictionary metadata) {
  return [subService, file = std::move(file), metadata = std::move(metadata)](const std::shared_ptr<Outbox>& outbox,
                                                                                const std::string& identifier) {
    SendParameters parameters;
    parameters.subService = subService;
    parameters.wantsClientAck = true;
    parameters.identifier = identifier;
    return outbox->sendResource(kTethrixService, file, metadata, parameters);
  };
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

void TethrixHandler::bindClassD() {
  auto flag = [](const zelmod::pb::OptionalField<bool>& f) { return f.has() ? (f.value() ? "yes" : "no") : "absent"; };
  auto& end = classD_.endpoint();
  end.on(ClassD::kFirstUnlockState, [this, flag](const peer::RequestFor<ClassD::kFirstUnlockState>&,
                                                 const zelmod::ZelmodProtoFirstUnlockState& record) {
    journal(std::string("first-unlock-state ") + flag(record.firstUnlocked));
    // Acknowledged with the value read.
    zelmod::ZelmodProtoFirstUnlockAck ack;
    ack.version.set(1);
    ack.acknowledgedState.set(record.firstUnlocked.value());
    (void)classD_.endpoint().send(ClassD::kFirstUnlockAck, ack);
  });
  end.onUndecodable(ClassD::kFirstUnlockState, [this](const auto&) { journal("garbage first-unlock-state"); });
  end.on(ClassD::kFirstUnlockAck, [this, flag](const peer::RequestFor<ClassD::kFirstUnlockAck>&,
                                               const zelmod::ZelmodProtoFirstUnlockAck& record) {
    journal(std::string("first-unlock-ack ") + flag(record.acknowledgedState));
  });
  end.onUndecodable(ClassD::kFirstUnlockAck, [this](const auto&) { journal("garbage first-unlock-ack"); });
  end.on(ClassD::kPairedSyncComplicationsStarted,
         [this](const peer::RequestFor<ClassD::kPairedSyncComplicationsStarted>& request,
                const zelmod::ZelmodProtoPairedSyncComplicationsStarted&) {
           std::string answer;
           {
             std::lock_guard lock(mutex_);
             answer = syncAnswer_;
           }
           journal("sync-started " + request.envelope().identifier);
           if (answer == "silent") return;
           zelmod::ZelmodProtoPairedSyncComplicationsStartedAck ack;
           ack.version.set(1);
           if (answer == "fail") ack.success.set(false);
           (void)request.respond(ack);
         });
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

void TethrixHandler::bindMain() {
  auto& end = main_.endpoint();
  end.on(Main::kDaemonStarted, [this](const peer::RequestFor<Main::kDaemonStarted>&,
                                      const zelmod::ZelmodProtoDaemonStartedUp&) {
    journal("started");
    auto outbox = main_.outbox();
    sendClients(outbox);
    resendUnacknowledged(outbox);
  });
  auto complication = [this](const std::string& subService, const std::string& text) {
    {
      std::lock_guard lock(mutex_);
      apps_[subService].complications.push_back(text);
    }
    journal("complication " + subService + " " + text);
  };
  end.on(Main::kUserInfoComplication, [complication](const peer::RequestFor<Main::kUserInfoComplication>& request,
                                                     const zelmod::ZelmodProtoUserInfoTransfer& record) {
    complication(request.envelope().subService, printable(record.clientData.value_or(Data{})));
  });
  end.onUndecodable(Main::kUserInfoComplication, [complication](const auto& unreadable) {
    complication(unreadable.envelope().subService, "(unreadable)");
  });
  end.on(Main::kRequest, [this](const peer::RequestFor<Main::kRequest>& request,
                                const zelmod::ZelmodProtoMessageRequest& record) { takeRequest(request, record); });
  end.onUndecodable(Main::kRequest, [this](const auto& unreadable) {
    journal("garbage request " + unreadable.envelope().subService);
  });
  // The phone application's answers to the wrist apps' requests.
  end.onAnswer(Main::kRequest, [this](const peer::Envelope& envelope, auto record) {
    const std::string text = record.ok() ? printable((*record)->clientData.value_or(Data{})) : "(unreadable)";
    std::lock_guard lock(mutex_);
    ++responses_;
    apps_[envelope.subService].responses.push_back(text);
    journal("response " + envelope.subService + " " + text);
  });
  end.on(Main::kApplicationContext, [this](const peer::RequestFor<Main::kApplicationContext>& request,
                                           const zelmod::ZelmodProtoApplicationContext& record) {
    takeContext(request.envelope().subService, &record);
  });
  end.onUndecodable(Main::kApplicationContext,
                    [this](const auto& unreadable) { takeContext(unreadable.envelope().subService, nullptr); });
}

void TethrixHandler::takeContext(const std::string& subService, const zelmod::ZelmodProtoApplicationContext* record) {
  const std::string text = record ? printable(record->clientData.value_or(Data{})) : "(unreadable)";
  std::lock_guard lock(mutex_);
  ++contexts_;
  apps_[subService].context = text;
  if (record) apps_[subService].contextBytes = record->clientData.value_or(Data{});
  journal("context " + subService + " " + text);
}

void TethrixHandler::takeRequest(const peer::RequestFor<Main::kRequest>& request,
                                 const zelmod::ZelmodProtoMessageRequest& record) {
  const std::string& subService = request.envelope().subService;
  const Data payload = record.clientData.value_or(Data{});
  std::string fault;
  {
    std::lock_guard lock(mutex_);
    ++requests_;
    fault = fault_;
    journal("request " + subService + " " + printable(payload));
  }
  if (!record.expectsResponse.value() || fault == "drop-replies") return;
  zelmod::ZelmodProtoMessageResponse response;
  response.version.set(1);
  Data reply = platform::dataFromString("wrist: ");
  reply.insert(reply.end(), payload.begin(), payload.end());
  response.clientData = reply;
  if (fault == "garbage") {
    (void)request.respondBytes(kGarbageAnswer);
    return;
  }
  if (fault == "wrong-type") {
    // The answer under the application context's type, as a device at fault sends it.
    auto outbox = main_.outbox();
    if (!outbox) return;
    Message answered;
    answered.service = kTethrixService;
    answered.type = zelmod::ZelmodPayloadSendTypeApplicationContext;
    answered.identifier = request.envelope().identifier;
    SendParameters parameters;
    parameters.subService = subService;
    outbox->respond(answered, response.data(), parameters);
    return;
  }
  (void)request.respond(response);
}

template <peer::Protocol Def>
void TethrixHandler::take(PeerSide<Def>& side, const Message& message, const std::shared_ptr<Outbox>& outbox) {
  side.use(outbox);
  if (side.endpoint().receive(envelopeOf(message))) return;
  // What the endpoint does not know it logs; a type the service does not carry is journalled too.
  if (!carries<Def>(message.type)) journal("unknown " + std::to_string(message.type));
}

void TethrixHandler::handleMessage(const Message& message, const std::shared_ptr<Outbox>& outbox) {
  if (message.service == kTethrixClassDService) return take(classD_, message, outbox);
  if (message.isResource) return handleResource(message);
  take(main_, message, outbox);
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
  main_.use(outbox);
  classD_.use(outbox);
  auto identifier = [](const platform::Result<std::string>& sent) { return sent.ok() ? *sent : std::string(); };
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
    // The wrist apps' own content, made again should the phone's daemon not take it in.
    return sent(sendOwn(outbox, ownRequest(words[1], record)));
  }
  if (verb == "send-repeated" && words.size() == 4) {
    const long count = std::strtol(words[2].c_str(), nullptr, 10);
    if (count < 1 || count > (1 << 20) || words[3].empty()) return "error send-repeated takes SUB N TEXT";
    std::string text;
    text.reserve(static_cast<std::size_t>(count) * words[3].size());
    for (long i = 0; i < count; ++i) text += words[3];
    zelmod::ZelmodProtoMessageRequest record;
    record.version.set(1);
    record.clientData = platform::dataFromString(text);
    record.expectsResponse.set(true);
    return sent(sendOwn(outbox, ownRequest(words[1], record)));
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
      peer::PerSend perSend;
      perSend.subService = words[1];
      if (outbox && main_.endpoint().post(Main::kRequest, record, false, perSend).ok()) ++made;
    }
    return "ok sent=" + std::to_string(made);
  }
  if (verb == "context" && words.size() >= 3) {
    zelmod::ZelmodProtoApplicationContext record;
    record.version.set(1);
    record.clientData = platform::dataFromString(joined(words, 2));
    return sent(sendOwn(outbox, ownContext(words[1], record)));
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
    return sent(sendOwn(outbox, ownResource(words[1], path, metadata)));
  }
  if (verb == "file" && words.size() == 3) {
    Dictionary metadata;
    metadata.set(zelmod::kZelmodResourceTypeKey, Value(zelmod::kZelmodResourceTypeFile));
    return sent(sendOwn(outbox, ownResource(words[1], words[2], metadata)));
  }
  if (verb == "send-raw" && words.size() == 4) {
    const long type = std::strtol(words[2].c_str(), nullptr, 10);
    auto payload = fromHex(words[3]);
    if (type < 0 || type > 0xFFFF || !payload) return "error send-raw takes SUB TYPE HEX";
    // Bytes as they stand, under any type: a device at fault, past its own definition.
    SendParameters parameters;
    parameters.subService = words[1];
    return sent(outbox ? outbox->send(kTethrixService, static_cast<std::uint16_t>(type), *payload, parameters) : "");
  }
  if (verb == "first-unlock" && words.size() == 2 && (words[1] == "yes" || words[1] == "no")) {
    zelmod::ZelmodProtoFirstUnlockState record;
    record.version.set(1);
    record.firstUnlocked.set(words[1] == "yes");
    return sent(outbox ? identifier(classD_.endpoint().send(ClassD::kFirstUnlockState, record)) : "");
  }
  if (verb == "first-unlock-request" && words.size() == 1) {
    zelmod::ZelmodProtoFirstUnlockRequest record;
    record.version.set(1);
    return sent(outbox ? identifier(classD_.endpoint().send(ClassD::kFirstUnlockRequest, record)) : "");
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
