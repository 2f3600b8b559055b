#include "tools/wrist-sim/update/UpdateSide.h"

#include <cstdlib>

#include "daemons/relays/update-relay/Common/SUBRecords.h"
#include "platform/base/PropertyList.h"
#include "platform/log/Log.h"
#include "tools/wrist-sim/control/ControlCommand.h"

namespace wristsim {
namespace {

namespace ur = updaterelay;
using platform::Data;
using platform::Dictionary;
using platform::Value;
namespace wire = platform::messaging::wire;

auto& updateLog() { return platform::log::Logger::get("com.orvek.wristsim", "update"); }

Data encode(const Dictionary& message) {
  auto bytes = platform::plist::encode(Value(message), platform::plist::Format::Binary);
  return bytes.ok() ? std::move(bytes).value() : Data{};
}

bool answered(const std::string& type) {
  return type == "FetchDocumentation" || type == "RetrieveSsoToken" || type == "CreateStashBag" ||
         type == "GetCompanionLockState";
}

// What an answer said, in a word or two: the keys and short values, or the error's code.
std::string summary(const Dictionary& reply) {
  if (auto error = ur::SUBUnarchiveErrorForKey(reply, "Error")) return "error " + std::to_string(error->code());
  std::string out = "ok";
  for (const auto& [key, value] : reply) {
    out += " " + key;
    if (value.isString()) out += "=" + *value.asString();
    if (key == "Documentation") {
      if (auto doc = ur::SUBUnarchiveObjectForKey<ur::SUBDocumentation>(reply, key); doc && doc->documentationBundleURL()) {
        out += "=" + *doc->documentationBundleURL();
      }
    }
    if (key == "CompanionLockState" && value.asData()) {
      auto root = platform::archive::KeyedUnarchiver::unarchiveRootValue(*value.asData());
      if (root.ok() && root->asInt64()) out += "=" + std::to_string(*root->asInt64());
    }
    if (key == "SsoToken" && value.asData()) {
      auto root = platform::archive::KeyedUnarchiver::unarchiveRootValue(*value.asData());
      if (root.ok() && root->asData()) out += "=" + std::to_string(root->asData()->size()) + "bytes";
    }
  }
  return out;
}

}  // namespace

const Value& UpdateSide::descriptorValue() {
  if (descriptor_) return *descriptor_;
  if (!offer_) return descriptor_.emplace();
  auto descriptor = std::make_shared<ur::SUBDescriptor>();
  descriptor->productVersion = offer_->version;
  descriptor->productBuildVersion = offer_->build;
  descriptor->documentationID = offer_->documentationID;
  descriptor->productSystemName = "Kivra";
  descriptor->downloadSize = 1 << 20;
  descriptor->userDidAcceptTermsAndConditions = termsAccepted_;
  if (docURL_) descriptor->documentation = std::make_shared<ur::SUBDocumentation>(*docURL_);
  return descriptor_.emplace(ur::SUBArchiveObject(descriptor));
}

const Data& UpdateSide::scanResult() {
  if (scanResult_) return *scanResult_;
  Dictionary result{{ur::kSUBMessageTypeKey, Value("ScanResult")}};
  if (const Value& descriptor = descriptorValue(); descriptor.isNull()) {
    result.set("Error", ur::SUBArchiveError(ur::SUBMakeError(4, std::nullopt, "No update found")));
  } else {
    result.set("Descriptor", descriptor);
  }
  return scanResult_.emplace(encode(result));
}

void UpdateSide::forgetAnswers() {
  descriptor_.reset();
  scanResult_.reset();
}

std::string UpdateSide::send(const std::shared_ptr<Outbox>& outbox, const Dictionary& message, bool expectsReply) {
  SendParameters parameters;
  parameters.payloadKind = wire::PayloadKind::Message;
  parameters.priority = 300;
  parameters.expectsResponse = expectsReply;
  return outbox->send(kUpdateService, 0, encode(message), parameters);
}

namespace {

namespace peer = platform::messaging::peer;

// The device's messages on the update service: dictionaries under the link's type 0, sent at
// the priority their message names.
class DictionaryOutboxTransport final : public peer::Transport {
 public:
  explicit DictionaryOutboxTransport(std::weak_ptr<Outbox> outbox) : outbox_(std::move(outbox)) {}
  platform::Result<std::string> send(std::uint16_t, Data payload, const peer::SendOptions& options) override {
    auto outbox = outbox_.lock();
    SendParameters parameters;
    parameters.payloadKind = wire::PayloadKind::Message;
    parameters.priority = options.priority;
    parameters.expectsResponse = options.expectsResponse;
    std::string identifier = outbox ? outbox->send(kUpdateService, 0, std::move(payload), parameters) : std::string();
    if (identifier.empty()) return peer::peerError(peer::PeerError::NotSent, "the link is down");
    return identifier;
  }
  platform::Result<std::string> respond(const peer::Envelope& request, Data payload, std::int64_t priority,
                                        double) override {
    auto outbox = outbox_.lock();
    Message answered;
    answered.service = kUpdateService;
    answered.type = 0;
    answered.identifier = request.identifier;
    SendParameters parameters;
    parameters.payloadKind = wire::PayloadKind::Message;
    parameters.priority = priority;
    std::string identifier = outbox ? outbox->respond(answered, std::move(payload), parameters) : std::string();
    if (identifier.empty()) return peer::peerError(peer::PeerError::NotSent, "the answer did not leave");
    return identifier;
  }

 private:
  std::weak_ptr<Outbox> outbox_;
};

}  // namespace

UpdateSide::UpdateSide() : endpoint_(std::make_shared<peer::Endpoint<P>>(peer::Side::Device, nullptr)) {
  using Record = ur::SUBMessageRecord;
  auto& end = *endpoint_;
  // Handlers run inside handleMessage, under its lock, with outbox_ set.
  end.on(P::kAddClient, [](peer::RequestFor<P::kAddClient>, const Record&) {});
  end.on(P::kScanForUpdates, [this](peer::RequestFor<P::kScanForUpdates>, const Record&) {
    SendParameters parameters;
    parameters.payloadKind = wire::PayloadKind::Message;
    parameters.priority = P::kScanResult.delivery.devicePriority;
    outbox_->send(kUpdateService, 0, scanResult(), parameters);
  });
  end.on(P::kStartDownload, [this](peer::RequestFor<P::kStartDownload>, const Record& record) {
    const Value& descriptor = descriptorValue();
    auto d = ur::SUBUnarchiveObjectForKey<ur::SUBDescriptor>(record.values, "Descriptor");
    if (!d && offer_) d = ur::SUBUnarchiveObjectForKey<ur::SUBDescriptor>(Dictionary{{"D", descriptor}}, "D");
    if (d) d->documentation.reset();
    // A download under way is not begun a second time: it goes on.
    if (download_ != Download::Held) sendDownloadSteps(outbox_, d, 1);
  });
  end.on(P::kUserDidAcceptTermsAndConditions,
         [this](peer::RequestFor<P::kUserDidAcceptTermsAndConditions>, const Record&) {
           if (!termsAccepted_ && offer_) {
             termsAccepted_ = true;
             forgetAnswers();
           }
         });
  end.on(P::kInstallUpdate, [this](peer::RequestFor<P::kInstallUpdate>, const Record& record) {
    Dictionary result{{ur::kSUBMessageTypeKey, Value(P::kInstallResult.name)}};
    if (const Value* sent = record.values.find("Descriptor")) result.set("Descriptor", *sent);
    send(outbox_, result, false);
    if (needsUpdate_ && offer_ && hooks_.installSystem) {
      // The installed system is one the phone pairs with: the device comes back with it.
      needsUpdate_ = false;
      updateLog().log("Installing %{public}@ (%{public}@) and booting into it", offer_->version, offer_->build);
      hooks_.installSystem(offer_->version, offer_->build);
      offer_.reset();
      termsAccepted_ = false;
      forgetAnswers();
    }
    download_ = Download::None;
    heldDescriptor_.reset();
  });
  end.on(P::kQueryManagerState, [this](peer::RequestFor<P::kQueryManagerState> request, const Record&) {
    const Value& descriptor = descriptorValue();
    // 1 nothing to do, 3 an update to download, 4 its download under way, 6 downloaded.
    std::int64_t managerState = descriptor.isNull() ? 1 : 3;
    if (!descriptor.isNull() && download_ == Download::Held) managerState = 4;
    if (!descriptor.isNull() && download_ == Download::Done) managerState = 6;
    Dictionary state{{"ManagerState", Value(managerState)}};
    if (!descriptor.isNull()) state.set("Descriptor", descriptor);
    (void)request.respond(Record{state});
  });
  end.on(P::kPurgeUpdate, [this](peer::RequestFor<P::kPurgeUpdate> request, const Record&) {
    download_ = Download::None;
    heldDescriptor_.reset();
    (void)request.respond(Record{});
  });
}

platform::messaging::peer::Matcher::Completion UpdateSide::replyAs(const std::string& kind) {
  // Runs where the reply is settled, outside the lock handleMessage takes after it.
  return [this, kind](platform::Result<Data> reply, const Dictionary&) {
    if (!reply.ok()) return;
    auto parsed = platform::plist::decode(*reply);
    const Dictionary* dictionary = parsed.ok() ? parsed->asDictionary() : nullptr;
    std::lock_guard lock(mutex_);
    replies_[kind] = dictionary ? summary(*dictionary) : std::string("garbage");
  };
}

void UpdateSide::useOutbox(const std::shared_ptr<Outbox>& outbox) {
  if (outbox == outbox_) return;
  endpoint_->setTransport(std::make_shared<DictionaryOutboxTransport>(outbox));
  outbox_ = outbox;
}

std::string UpdateSide::request(const std::shared_ptr<Outbox>& outbox, const std::string& kind,
                                const Dictionary& message) {
  useOutbox(outbox);
  std::optional<platform::Result<std::string>> sent;
  peer::forEachMessage<P>([&](const auto& m) {
    if constexpr (std::remove_cvref_t<decltype(m)>::kAnswered) {
      if (!sent && m.sender == P::kDevice && kind == m.name) {
        sent = endpoint_->expectBytes(m, encode(message), true, replyAs(kind));
      }
    }
  });
  return sent && sent->ok() ? **sent : std::string();
}

std::string UpdateSide::sendAwaitingReply(const std::string& kind, const std::function<std::string()>& sendRequest) {
  auto sent = endpoint_->matcher().expect(
      ur::kSUBReplyType,
      [&]() -> platform::Result<std::string> {
        std::string identifier = sendRequest();
        if (identifier.empty()) return peer::peerError(peer::PeerError::NotSent, "the link is down");
        return identifier;
      },
      0, replyAs(kind));
  return sent.ok() ? *sent : std::string();
}

void UpdateSide::handleMessage(const Message& message, const std::shared_ptr<Outbox>& outbox) {
  if (message.service != kUpdateService) return;
  if (message.isResponse) {
    // Only a request of the device's own that still waits takes it; the endpoint drops a
    // reply to anything else, and a second reply to the same request.
    peer::Envelope reply;
    reply.type = ur::kSUBReplyType;
    reply.isResponse = true;
    reply.payload = message.payload;
    reply.identifier = message.identifier;
    reply.inReplyTo = message.inReplyTo;
    if (!endpoint_->receive(reply)) {
      updateLog().log("A reply to %{public}@, which no request waits for; ignored", message.inReplyTo);
    }
    return;
  }
  std::lock_guard lock(mutex_);
  auto parsed = platform::plist::decode(message.payload);
  const Dictionary* dictionary = parsed.ok() ? parsed->asDictionary() : nullptr;
  if (!dictionary) {
    updateLog().error("A request that is no dictionary; ignored");
    return;
  }
  const std::string type = dictionary->get(ur::kSUBMessageTypeKey).stringValue();
  last_ = type;
  ++counts_[type];
  if (silent_) return;
  auto number = ur::SUBMessageNumberOf(type);
  if (!number) {
    updateLog().log("A request of unknown type \"%{public}@\"; ignored", type);
    return;
  }
  useOutbox(outbox);
  peer::Envelope envelope;
  envelope.type = *number;
  envelope.payload = message.payload;
  envelope.identifier = message.identifier;
  envelope.expectsResponse = message.expectsResponse;
  (void)endpoint_->receive(envelope);
}

void UpdateSide::sendDownloadSteps(const std::shared_ptr<Outbox>& outbox, const std::shared_ptr<ur::SUBDescriptor>& d,
                                   int first) {
  for (int step = first; step <= 4; ++step) {
    if (failDownload_ && step == 2) {
      send(outbox,
           {{ur::kSUBMessageTypeKey, Value("DownloadProgress")},
            {"Error", ur::SUBArchiveError(ur::SUBMakeError(*failDownload_, std::nullopt, "The download failed"))}},
           false);
      failDownload_.reset();
      download_ = Download::None;
      return;
    }
    if (holdDownload_ && step == 2) {
      // Under way and waiting: "hold off" sends the rest.
      download_ = Download::Held;
      heldDescriptor_ = d;
      return;
    }
    auto progress = std::make_shared<ur::SUBProgress>();
    progress->phase = step < 4 ? ur::SUBPhaseDownloading : ur::SUBPhasePreparingUpdate;
    progress->portionComplete = static_cast<float>(step) / 4.0f;
    progress->estimatedTimeRemaining = 4.0 - step;
    progress->isDone = step == 4;
    send(outbox,
         {{ur::kSUBMessageTypeKey, Value("DownloadProgress")},
          {"Download", ur::SUBArchiveObject(ur::SUBDownload::downloadWithDescriptor(d, progress))}},
         false);
  }
  download_ = Download::Done;
  heldDescriptor_.reset();
}

void UpdateSide::attachDevice(const DeviceHooks& hooks) {
  std::lock_guard lock(mutex_);
  hooks_ = hooks;
}

void UpdateSide::identitySettled(const Identity& identity, const std::string&) {
  std::lock_guard lock(mutex_);
  needsUpdate_ = identity.needsUpdate;
  if (needsUpdate_ && !offer_) {
    offer_ = Offer{kNeededUpdateVersion, kNeededUpdateBuild, kNeededUpdateDocumentation};
    forgetAnswers();
  }
}

std::optional<std::string> UpdateSide::control(const ControlCommand& command, const std::shared_ptr<Outbox>& outbox) {
  if (command.verb != ControlCommand::Verb::Update) return std::nullopt;
  const auto& words = command.arguments;
  if (words.empty()) return "error update needs a command";
  std::lock_guard lock(mutex_);
  const std::string& what = words[0];
  if (what == "offer" && words.size() == 2 && words[1] == "none") {
    offer_.reset();
    forgetAnswers();
    return "ok";
  }
  if (what == "offer" && words.size() == 4) {
    offer_ = Offer{words[1], words[2], words[3]};
    forgetAnswers();
    return "ok";
  }
  if (what == "doc-url" && words.size() == 2) {
    if (words[1] == "none") {
      docURL_.reset();
    } else {
      docURL_ = words[1];
    }
    forgetAnswers();
    return "ok";
  }
  if (what == "silent" && words.size() == 2 && (words[1] == "on" || words[1] == "off")) {
    silent_ = words[1] == "on";
    return "ok";
  }
  if (what == "fail" && words.size() == 2) {
    if (words[1] == "none") {
      failDownload_.reset();
      return "ok";
    }
    char* end = nullptr;
    const long long code = std::strtoll(words[1].c_str(), &end, 10);
    if (words[1].empty() || *end != '\0') return "error fail needs CODE or none";
    failDownload_ = code;
    return "ok";
  }
  if ((what == "send" || what == "raw") && words.size() == 2) {
    Dictionary message{{ur::kSUBMessageTypeKey, Value(words[1])}};
    if (what == "send") {
      if (Value d = descriptorValue(); !d.isNull()) message.set("Descriptor", d);
    }
    const std::string id = answered(words[1]) ? request(outbox, words[1], message) : send(outbox, message, false);
    if (id.empty()) return "error the link is down";
    return "ok id=" + id;
  }
  if (what == "fetch-doc" && words.size() == 2) {
    Dictionary message{{ur::kSUBMessageTypeKey, Value("FetchDocumentation")},
                       {"DocumentationAssetServerURL", Value(words[1])}};
    if (Value d = descriptorValue(); !d.isNull()) message.set("Descriptor", d);
    const std::string id = request(outbox, "FetchDocumentation", message);
    if (id.empty()) return "error the link is down";
    return "ok id=" + id;
  }
  if (what == "garbage" && words.size() == 1) {
    SendParameters parameters;
    parameters.payloadKind = wire::PayloadKind::Data;
    parameters.expectsResponse = true;
    // Bytes that are no message of the update service leave past the endpoint, as data;
    // their reply still comes back through it.
    const std::string id = sendAwaitingReply("garbage", [&] {
      return outbox->send(kUpdateService, 0, Data{'n', 'o', 't', ' ', 'a', ' ', 'p', 'l', 'i', 's', 't'}, parameters);
    });
    if (id.empty()) return "error the link is down";
    return "ok id=" + id;
  }
  if (what == "hold" && words.size() == 2 && (words[1] == "on" || words[1] == "off")) {
    holdDownload_ = words[1] == "on";
    if (!holdDownload_ && download_ == Download::Held) sendDownloadSteps(outbox, heldDescriptor_, 2);
    return "ok";
  }
  if (what == "reply" && words.size() == 2) {
    auto it = replies_.find(words[1]);
    return it == replies_.end() ? std::string("none") : it->second;
  }
  if (what == "status" && words.size() == 1) {
    auto n = [&](const char* type) { return std::to_string(counts_[type]); };
    return "ok clients=" + n("AddClient") + " scans=" + n("ScanForUpdates") + " downloads=" + n("StartDownload") +
           " installs=" + n("InstallUpdate") + " terms=" + n("UserDidAcceptTermsAndConditions") + " purges=" +
           n("PurgeUpdate") + " queries=" + n("QueryManagerState") + " last=" + last_ + " download=" +
           (download_ == Download::Held ? "held" : download_ == Download::Done ? "done" : "none");
  }
  return "error unknown update command \"" + what + "\"";
}

}  // namespace wristsim
