#include "tools/wrist-sim/WristDevice.h"

#include <map>
#include <utility>

#include "platform/base/Files.h"
#include "platform/base/Json.h"
#include "platform/crypto/Random.h"
#include "platform/log/Log.h"
#include "platform/messaging/LinkConnection.h"
#include "tools/wrist-sim/holdings/ReceivedRecords.h"
#include "tools/wrist-sim/pattern/PairingCode.h"
#include "tools/wrist-sim/pattern/PatternRenderer.h"
#include "tools/wrist-sim/radio/LogReport.h"
#include "tools/wrist-sim/radio/PhonePairing.h"
#include "tools/wrist-sim/radio/RadioPresence.h"
#include "tools/wrist-sim/holdings/HoldingsReport.h"
#include "tools/wrist-sim/transfer/TransferSide.h"

namespace wristsim {

using namespace platform;
namespace messaging = platform::messaging;

namespace {

auto& deviceLog() { return log::Logger::get("com.orvek.wristsim", "device"); }

std::string scopeName(const std::string& service) { return service.empty() ? std::string("all services") : service; }

}  // namespace

std::filesystem::path defaultStateDirectory(const std::string& hostName) {
  return files::devicePath("/wrist-sim/" + hostName);
}

std::string DeviceState::description() const {
  std::string text = "link=" + std::string(linked ? "up" : "down") + " paired=" + (paired ? "yes" : "no");
  text += " radio=" + std::string(radio ? "on" : "off");
  if (radio) text += " advertising=" + std::string(advertising ? "yes" : "no");
  text += " uuid=" + identity.bluetoothUUID.string() + " name=\"" + identity.name + "\" faults=" + faults;
  text += " answers=" + answers;
  return text;
}

class WristDevice::DeviceOutbox : public Outbox {
 public:
  explicit DeviceOutbox(std::weak_ptr<WristDevice> device) : device_(std::move(device)) {}

  std::string respond(const Message& request, Data payload, SendParameters parameters) override {
    auto device = device_.lock();
    AnswerRule rule = device ? device->answers_->ruleFor(request.service) : AnswerRule{};
    if (rule.action == AnswerRule::Action::Silent) {
      deviceLog().log("Not answering %{public}@ of %{public}@ type %u", request.identifier, request.service,
                      request.type);
      return {};
    }
    auto endpoint = current();
    if (!endpoint) {
      deviceLog().error("Cannot answer %{public}@ of %{public}@: the link is down", request.identifier,
                        request.service);
      return {};
    }
    if (rule.action == AnswerRule::Action::Garbage) {
      deviceLog().log("Answering %{public}@ of %{public}@ with garbage", request.identifier, request.service);
      payload = kGarbageAnswer;
    }
    if (rule.action == AnswerRule::Action::WrongType) {
      Message mislabelled = request;
      mislabelled.type = static_cast<std::uint16_t>(request.type + 1);
      deviceLog().log("Answering %{public}@ of %{public}@ type %u as type %u", request.identifier, request.service,
                      request.type, mislabelled.type);
      return endpoint->respond(mislabelled, std::move(payload), parameters);
    }
    return endpoint->respond(request, std::move(payload), parameters);
  }

  std::string send(const std::string& service, std::uint16_t type, Data payload, SendParameters parameters) override {
    auto endpoint = current();
    if (!endpoint) {
      deviceLog().error("Cannot send type %u of %{public}@: the link is down", type, service);
      return {};
    }
    return endpoint->send(service, type, std::move(payload), parameters);
  }

  std::string sendResource(const std::string& service, const std::filesystem::path& path, Dictionary metadata,
                           SendParameters parameters) override {
    auto endpoint = current();
    if (!endpoint) {
      deviceLog().error("Cannot send a file on %{public}@: the link is down", service);
      return {};
    }
    return endpoint->sendResource(service, path, std::move(metadata), parameters);
  }

  void openStream(const std::string& name, double timeoutSeconds,
                  messaging::PeerEndpoint::StreamHandler handler) override {
    auto endpoint = current();
    if (!endpoint) return Outbox::openStream(name, timeoutSeconds, std::move(handler));
    endpoint->openStream(name, timeoutSeconds, std::move(handler));
  }

  void tallyStream(const std::string& service, std::uint64_t bytes) override {
    // Counted by the endpoint of the link the stream came on; once that link has gone (and
    // its tally with it into the device's), a stream's last bytes are not counted.
    auto device = device_.lock();
    if (auto endpoint = device ? device->endpoint() : nullptr) endpoint->tallyStream(service, bytes);
  }

 private:
  std::shared_ptr<messaging::PeerEndpoint> current() const {
    auto device = device_.lock();
    auto endpoint = device ? device->endpoint() : nullptr;
    return endpoint && endpoint->isConnected() ? endpoint : nullptr;
  }

  std::weak_ptr<WristDevice> device_;
};

std::shared_ptr<WristDevice> WristDevice::create(WristConfig config, std::shared_ptr<HandlerRegistry> handlers,
                                                 std::shared_ptr<dispatch::Queue> queue) {
  if (!handlers) handlers = std::make_shared<HandlerRegistry>();
  if (!queue) queue = dispatch::Queue::serial("com.orvek.wristsim.device");
  auto device = std::make_shared<WristDevice>(Private{}, std::move(config), std::move(handlers), std::move(queue));
  device->outbox_ = std::make_shared<DeviceOutbox>(device);
  return device;
}

WristDevice::WristDevice(Private, WristConfig config, std::shared_ptr<HandlerRegistry> handlers,
                         std::shared_ptr<dispatch::Queue> queue)
    : config_(std::move(config)), handlers_(std::move(handlers)), queue_(std::move(queue)) {
  if (config_.stateDirectory.empty()) config_.stateDirectory = defaultStateDirectory(config_.hostName);
  if (config_.peerSocket.empty()) config_.peerSocket = files::devicePath(messaging::kPeerSocketPath);
  transfer_ = std::make_shared<TransferSide>(config_.stateDirectory);
}

WristDevice::~WristDevice() {
  std::lock_guard lock(mutex_);
  if (endpoint_) endpoint_->disconnect();
}

Status WristDevice::start(ReadyHandler ready) {
  std::vector<ControlCommand> commands;
  for (const auto& line : config_.startCommands) {
    auto parsed = parseControlCommand(line);
    if (!parsed.ok()) return parsed.error();
    commands.push_back(*parsed);
  }
  auto identity = loadIdentity(config_.stateDirectory, config_.identity);
  if (!identity.ok()) return identity.error();
  std::shared_ptr<RadioPresence> presence;
  if (config_.radio) {
    RadioPresence::Config radio;
    radio.radio = config_.radioOverride;
    radio.hostName = config_.hostName;
    if (config_.serviceUUID) radio.serviceUUID = *config_.serviceUUID;
    presence = RadioPresence::create(radio, queue_);
    if (!presence) {
      return Error::withDescription(kControlErrorDomain, 2,
                                    "\"" + config_.hostName + "\" is not a host name the radio accepts");
    }
  }

  std::weak_ptr<WristDevice> weak = weak_from_this();
  queue_->async([weak, ready = std::move(ready), identity = *identity, commands, presence]() mutable {
    auto self = weak.lock();
    if (!self || self->stopped_) return;
    self->ready_ = std::move(ready);
    self->identity_ = std::move(identity);
    deviceLog().log("Wrist device \"%{public}@\" (%{public}@, OS %{public}@ %{public}@), state in %{public}@",
                    self->identity_->name, self->identity_->bluetoothUUID, self->identity_->osVersion,
                    self->identity_->osBuild, self->config_.stateDirectory.string());
    for (const auto& command : commands) deviceLog().log("Start command: %{public}@", self->execute(command));
    if (!presence) {
      self->advertisingSettled_ = true;
      self->settleIdentity(std::nullopt);
      return;
    }
    self->presence_ = presence;
    for (const auto& handler : self->handlers_->handlers()) handler->radioAttached(presence);
    // A link service that asked for the pairing's key while the radio pairing was still
    // under way heard that the device holds none, and keeps it unpaired: with the bond made,
    // the device announces itself again and proves the key. (Asked before the pairing began,
    // the phone adds the device with the bond's key later and asks again itself.)
    presence->addPairingObserver([weak](const Uuid&, bool completed) {
      auto s = weak.lock();
      if (!s || !std::exchange(s->keyAskedDuringPairing_, false)) return;
      if (!completed || s->paired_ || !s->identity_) return;
      if (auto link = s->endpoint()) link->updateIdentity(s->identity_->fields());
    });
    presence->setLocalName(self->config_.advertisedName.value_or(self->identity_->name));
    presence->start(
        [weak](const Uuid& identifier) {
          if (auto s = weak.lock()) s->settleIdentity(identifier);
        },
        [weak](const std::optional<Error>&) {
          auto s = weak.lock();
          if (!s) return;
          s->advertisingSettled_ = true;
          s->checkReady();
        });
    self->queue_->after(self->config_.radioWaitSeconds, [weak] {
      auto s = weak.lock();
      if (!s || (s->identitySettled_ && s->advertisingSettled_)) return;
      deviceLog().error("The radio did not come up within %g s; going on without it", s->config_.radioWaitSeconds);
      s->advertisingSettled_ = true;
      s->settleIdentity(std::nullopt);
      s->checkReady();
    });
  });
  return ok();
}

void WristDevice::settleIdentity(std::optional<Uuid> radioIdentifier) {
  if (stopped_ || identitySettled_) return;
  identitySettled_ = true;
  if (radioIdentifier && !radioIdentifier->isNull() && !config_.identity.bluetoothUUID &&
      identity_->bluetoothUUID != *radioIdentifier) {
    identity_->bluetoothUUID = *radioIdentifier;
    if (auto saved = saveIdentity(config_.stateDirectory, *identity_); !saved.ok()) {
      deviceLog().error("Cannot store the identity: %@", saved.error());
    }
    deviceLog().log("Taking the radio's identifier %{public}@ as the Bluetooth UUID", *radioIdentifier);
  }
  ServiceHandler::DeviceHooks hooks;
  std::weak_ptr<WristDevice> weak = weak_from_this();
  hooks.installSystem = [weak](const std::string& version, const std::string& build) {
    auto self = weak.lock();
    if (!self) return;
    self->queue_->async([weak, version, build] {
      auto device = weak.lock();
      if (!device || !device->identity_) return;
      device->identity_->osVersion = version;
      device->identity_->osBuild = build;
      device->identity_->needsUpdate = false;
      if (auto saved = saveIdentity(device->config_.stateDirectory, *device->identity_); !saved.ok()) {
        deviceLog().error("Cannot store the identity: %@", saved.error());
      }
      deviceLog().log("Booted into %{public}@ (%{public}@)", version, build);
      if (auto link = device->endpoint()) link->updateIdentity(device->identity_->fields());
    });
  };
  for (const auto& handler : handlers_->handlers()) {
    handler->attachDevice(hooks);
    handler->identitySettled(*identity_, config_.advertisedName.value_or(identity_->name));
  }
  if (presence_) {
    Dictionary info{{"name", Value(identity_->name)},
                    {"bluetoothUUID", Value(identity_->bluetoothUUID.string())},
                    {"osVersion", Value(identity_->osVersion)},
                    {"osBuild", Value(identity_->osBuild)}};
    auto text = json::encode(Value(info));
    if (text.ok()) presence_->setInfo(Data(text->begin(), text->end()));
  }
  dial();
}

void WristDevice::dial() {
  dialScheduled_ = false;
  if (stopped_ || !wantLink_ || endpoint()) return;
  auto channel = config_.dialer ? config_.dialer() : messaging::connectSocketChannel(config_.peerSocket);
  if (!channel.ok()) {
    if (!loggedDialFailure_) {
      deviceLog().log("The link service is not reachable at %{public}@ (%@); dialling again every %g s",
                      config_.peerSocket.string(), channel.error(), config_.reconnectInterval);
      loggedDialFailure_ = true;
    }
    dialScheduled_ = true;
    std::weak_ptr<WristDevice> weak = weak_from_this();
    queue_->after(config_.reconnectInterval, [weak] {
      if (auto self = weak.lock(); self && self->dialScheduled_) self->dial();
    });
    return;
  }
  loggedDialFailure_ = false;
  std::uint64_t generation = ++generation_;
  std::weak_ptr<WristDevice> weak = weak_from_this();
  auto faulty = makeFaultChannel(std::move(*channel), faults_, [weak, generation] {
    if (auto self = weak.lock()) self->linkLost(generation);
  });
  auto endpoint = messaging::PeerEndpoint::create(std::move(faulty), identity_->fields(), queue_, [weak] {
    auto self = weak.lock();
    if (!self) return std::optional<Data>();
    auto key = self->linkKey();
    if (!key && self->presence_ && self->presence_->pairingUnderWay()) self->keyAskedDuringPairing_ = true;
    return key;
  });
  endpoint->setRecordsReceived(false);
  if (auto set = endpoint->setResourceDirectory(transfer_->incomingDirectory()); !set.ok())
    deviceLog().error("Cannot take files in: %@", set.error());
  endpoint->setDefaultHandler([weak](const Message& message) {
    if (auto self = weak.lock()) self->deliver(message);
  });
  endpoint->setPairingHandler([weak](bool paired) {
    if (auto self = weak.lock()) self->pairingChanged(paired);
  });
  endpoint->setDeliveredHandler([weak](const std::string& identifier) {
    if (auto self = weak.lock())
      for (const auto& handler : self->handlers_->handlers()) handler->delivered(identifier);
  });
  {
    std::lock_guard lock(mutex_);
    endpoint_ = std::move(endpoint);
  }
  deviceLog().log("Connected to the link service at %{public}@ as %{public}@", config_.peerSocket.string(),
                  identity_->bluetoothUUID);
}

void WristDevice::linkLost(std::uint64_t generation) {
  if (generation != generation_ || stopped_) return;
  deviceLog().log("The link service closed the link");
  dropLink();
  if (wantLink_ && !dialScheduled_) {
    dialScheduled_ = true;
    std::weak_ptr<WristDevice> weak = weak_from_this();
    queue_->after(config_.reconnectInterval, [weak] {
      if (auto self = weak.lock(); self && self->dialScheduled_) self->dial();
    });
  }
}

void WristDevice::dropLink() {
  std::shared_ptr<messaging::PeerEndpoint> endpoint;
  {
    std::lock_guard lock(mutex_);
    endpoint.swap(endpoint_);
  }
  if (endpoint) {
    endpoint->disconnect();
    for (const auto& [service, counts] : endpoint->tally()) linkTally_[service] += counts;
  }
  if (paired_) pairingChanged(false);
}

void WristDevice::deliver(const Message& message) {
  auto handler = handlers_->find(message.service);
  // A service whose handler takes its own files gets them; the transfer side keeps the rest.
  if (message.isResource && !(handler && handler->takesFiles())) return transfer_->keep(message);
  if (!handler) {
    deviceLog().log("No handler for %{public}@ (type %u, %{public}@); acknowledged only", message.service,
                    message.type, message.isResponse ? "response" : "request");
    return;
  }
  deviceLog().info("%{public}@ %{public}@ of %{public}@ type %u (%zu bytes)",
                   message.isResponse ? "Response" : "Request", message.identifier, message.service, message.type,
                   message.payload.size());
  handler->handleMessage(message, outbox_);
}

void WristDevice::pairingChanged(bool paired) {
  bool changed = paired != paired_ || !linkAnswered_;
  paired_ = paired;
  if (endpoint()) linkAnswered_ = true;
  if (changed) {
    deviceLog().log("The link service says the device is %{public}@", paired ? "paired" : "not paired");
    for (const auto& handler : handlers_->handlers()) handler->pairingChanged(paired);
  }
  checkReady();
}

void WristDevice::checkReady() {
  bool radioSettled = advertisingSettled_ || !presence_ || !presence_->wantsAdvertising();
  if (readyReported_ || !linkAnswered_ || !radioSettled) return;
  readyReported_ = true;
  if (ready_) ready_(stateOnQueue());
}

std::optional<Data> WristDevice::latestBondKey() const {
  if (!presence_ || !presence_->host()) return std::nullopt;
  auto bonds = presence_->host()->bonds();
  for (auto it = bonds.rbegin(); it != bonds.rend(); ++it)
    if (!it->key.empty()) return it->key;
  return std::nullopt;
}

std::optional<Data> WristDevice::linkKey() {
  const auto path = config_.stateDirectory / kLinkKeyFileName;
  auto handed = files::readFile(path);
  auto bond = latestBondKey();
  if (!handed.ok() || handed->empty()) return bond;
  if (!bondAtHandover_) bondAtHandover_ = bond;
  if (bond == *bondAtHandover_) return *handed;
  // Paired over the radio since: that pairing's key is the one the phone holds now.
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
  bondAtHandover_.reset();
  return bond;
}

std::shared_ptr<messaging::PeerEndpoint> WristDevice::endpoint() const {
  std::lock_guard lock(mutex_);
  return endpoint_;
}

DeviceState WristDevice::stateOnQueue() const {
  DeviceState state;
  if (identity_) state.identity = *identity_;
  auto link = endpoint();
  state.linked = link && link->isConnected();
  state.paired = state.linked && paired_;
  state.radio = presence_ != nullptr;
  state.advertising = presence_ && presence_->isAdvertising();
  if (presence_) state.radioIdentifier = presence_->identifier();
  state.faults = faults_->description();
  state.answers = answers_->description();
  return state;
}

DeviceState WristDevice::state() const {
  if (queue_->isCurrent()) return stateOnQueue();
  DeviceState state;
  queue_->sync([&] { state = stateOnQueue(); });
  return state;
}

void WristDevice::setQuitHandler(std::function<void()> handler) {
  queue_->async([weak = weak_from_this(), handler = std::move(handler)]() mutable {
    if (auto self = weak.lock()) self->quit_ = std::move(handler);
  });
}

std::string WristDevice::command(const std::string& line) {
  std::string answer;
  auto run = [&] {
    auto parsed = parseControlCommand(line);
    answer = parsed.ok() ? execute(*parsed) : "error " + parsed.error().localizedDescription();
  };
  if (queue_->isCurrent()) {
    run();
  } else {
    queue_->sync(run);
  }
  return answer;
}

std::string WristDevice::execute(const ControlCommand& command) {
  using Verb = ControlCommand::Verb;
  switch (command.verb) {
    case Verb::Drop:
      faults_->set(command.service, FaultRule{FaultRule::Action::Drop});
      return "ok drop " + scopeName(command.service);
    case Verb::Delay:
      faults_->set(command.service, FaultRule{FaultRule::Action::Delay, command.seconds});
      return "ok delay " + scopeName(command.service);
    case Verb::Refuse: {
      FaultRule rule{FaultRule::Action::Refuse};
      rule.status = command.status;
      faults_->set(command.service, rule);
      return "ok refuse " + scopeName(command.service);
    }
    case Verb::Stall:
      faults_->set(command.service, FaultRule{FaultRule::Action::Stall});
      return "ok stall " + scopeName(command.service);
    case Verb::Reset: {
      if (!endpoint()) return "error the link is down";
      dropLink();
      deviceLog().log("Dropped the link on command; dialling again");
      dialScheduled_ = true;
      std::weak_ptr<WristDevice> weak = weak_from_this();
      queue_->after(config_.reconnectInterval, [weak] {
        if (auto self = weak.lock(); self && self->dialScheduled_) self->dial();
      });
      return "ok reset";
    }
    case Verb::Transfer: {
      auto answer = transfer_->command(command.arguments, endpoint());
      return answer ? *answer : "error no such transfer command";
    }
    case Verb::Accept:
      if (command.service.empty()) {
        faults_->clear("");
      } else {
        faults_->set(command.service, FaultRule{});
      }
      return "ok accept " + scopeName(command.service);
    case Verb::Disconnect:
      wantLink_ = false;
      dialScheduled_ = false;
      dropLink();
      deviceLog().log("Left the link service");
      return "ok disconnected";
    case Verb::Connect:
      wantLink_ = true;
      if (identitySettled_ && !endpoint() && !dialScheduled_) dial();
      return "ok connecting";
    case Verb::Advertise:
      if (!presence_) return "error the radio is off";
      presence_->setAdvertising(command.on);
      return command.on ? "ok advertising" : "ok not advertising";
    case Verb::ReportLogs: {
      if (!presence_) return "error the radio is off";
      if (!identity_) return "error the device has not started";
      const std::string logText = "status " + stateOnQueue().description() + "\nradio " + presence_->radioStatus() + "\n";
      auto archive = LogReport::packLogs(config_.stateDirectory / "report", identity_->osBuild, logText);
      if (!archive.ok()) return "error " + archive.error().localizedDescription();
      LogReport::Request request{config_.advertisedName.value_or(identity_->name), std::move(*archive)};
      logReport_ = LogReport::start(std::move(request), presence_->host(), queue_);
      return "ok reporting";
    }
    case Verb::PairPhone: {
      if (!presence_) return "error the radio is off";
      PhonePairing::Request request;
      request.advertisedName = command.phoneName;
      request.style = command.outOfBand ? PhonePairing::Style::OutOfBand : PhonePairing::Style::Passcode;
      request.strategy = command.sequential ? PhonePairing::Strategy::Sequential : PhonePairing::Strategy::Simultaneous;
      request.oobKey = presence_->oobKey();
      request.garbageRecord = command.garbage;
      request.outOfRangeRecord = command.outOfRange;
      if (command.outOfBand && !request.oobKey) return "error set the oob-key first";
      phonePairing_ = PhonePairing::start(std::move(request), presence_->host(), queue_);
      return "ok looking for " + command.phoneName;
    }
    case Verb::Status:
      return "ok " + stateOnQueue().description();
    case Verb::Pairing: {
      if (!presence_) return "error the radio is off";
      static const std::map<std::string, PairingMode> modes{{"accept", PairingMode::Accept},
                                                            {"refuse", PairingMode::Refuse},
                                                            {"silent", PairingMode::Silent},
                                                            {"disconnect", PairingMode::Disconnect}};
      presence_->setPairingMode(modes.at(command.pairingMode));
      return "ok pairing " + command.pairingMode;
    }
    case Verb::LinkKey: {
      const auto path = config_.stateDirectory / kLinkKeyFileName;
      if (!command.oobKey) {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
        return "ok link-key none";
      }
      auto made = files::createDirectory(config_.stateDirectory, files::Intermediates::Create);
      // writeAtomically leaves the file to its owner alone, as a key needs.
      auto written = made.ok() ? files::writeAtomically(path, *command.oobKey, files::DataProtection::None) : made;
      if (!written.ok()) return "error " + written.error().localizedDescription();
      bondAtHandover_ = latestBondKey();
      // Announced again, so that a link service that asks for the key hears it now.
      if (auto link = endpoint(); link && identity_) link->updateIdentity(identity_->fields());
      return "ok link-key set";
    }
    case Verb::OOBKey:
      if (!presence_) return "error the radio is off";
      presence_->setOOBKey(command.oobKey);
      return command.oobKey ? "ok oob-key set" : "ok oob-key none";
    case Verb::ShowPattern: {
      // The key lives with the radio, which answers the phone's out-of-band prompt with it.
      if (!presence_) return "error the radio is off";
      if (!identity_) return "error the device has not started";
      if (!presence_->oobKey()) {
        // A device shows a key of its own for each pairing, one nobody else can know.
        auto key = crypto::randomBytes(16);
        if (!key.ok()) return "error " + key.error().localizedDescription();
        presence_->setOOBKey(*key);
      }
      wrist_sim::pattern::PairingCode code{config_.advertisedName.value_or(identity_->name), *presence_->oobKey(),
                                           identity_->osVersion};
      code.needsUpdate = identity_->needsUpdate;
      auto payload = wrist_sim::pattern::PairingPayload(wrist_sim::pattern::PairingCodeText(code));
      if (!payload) return "error the pairing code does not fit the pattern";
      // A cycle takes seconds to draw; the device goes on answering meanwhile, and the
      // file only takes its name once it is whole, so a reader never films half of it.
      const std::string target = command.patternFile, partial = target + ".part";
      dispatch::Queue::global(dispatch::QoS::Utility)->async([target, partial, payload = *payload] {
        const wrist_sim::pattern::RenderOptions render;
        std::string error = wrist_sim::pattern::WritePatternFile(
            partial, payload, static_cast<uint64_t>(render.framesPerBlock) * wrist_sim::pattern::kSeeds, render);
        std::error_code renamed;
        if (error.empty()) std::filesystem::rename(partial, target, renamed);
        if (error.empty() && renamed) error = renamed.message();
        if (error.empty()) {
          deviceLog().log("The pairing pattern is in %{public}@", target);
        } else {
          std::filesystem::remove(partial, renamed);
          deviceLog().error("Cannot draw the pairing pattern into %{public}@: %{public}@", target, error);
        }
      });
      return "ok drawing the pattern into " + target;
    }
    case Verb::Passkey:
      if (!presence_) return "error the radio is off";
      presence_->setPasskey(command.passkey);
      return command.passkey ? "ok passkey set" : "ok passkey none";
    case Verb::GarbageWrite:
      if (!presence_) return "error the radio is off";
      presence_->setGarbageWrites(command.on);
      return command.on ? "ok garbage-write on" : "ok garbage-write off";
    case Verb::RadioStatus:
      if (!presence_) return "error the radio is off";
      return "ok " + presence_->radioStatus() + (phonePairing_ ? " " + phonePairing_->status() : std::string()) +
             (logReport_ ? " " + logReport_->status() : std::string());
    case Verb::Quit:
      if (quit_) quit_();
      return "ok bye";
    case Verb::Answer:
      if (command.service.empty() && command.answer.action == AnswerRule::Action::Normal) {
        answers_->clear();
      } else {
        answers_->set(command.service, command.answer);
      }
      return "ok answer " + command.answer.description() + " " + scopeName(command.service);
    case Verb::Holdings:
      return holdingsReport(command, *handlers_, outbox_);
    case Verb::Received:
      return receivedRecordsReport(command.mark);
    case Verb::Tally: {
      auto tally = linkTally_;
      if (auto endpoint = this->endpoint())
        for (const auto& [service, counts] : endpoint->tally()) tally[service] += counts;
      messaging::PeerEndpoint::Tally whole;
      std::string services;
      for (const auto& [service, counts] : tally) {
        whole += counts;
        services += " " + service + "=" + std::to_string(counts.messages) + "/" + std::to_string(counts.files) + "/" +
                    std::to_string(counts.bytes) + "/" + std::to_string(counts.streams);
      }
      return "ok messages=" + std::to_string(whole.messages) + " files=" + std::to_string(whole.files) +
             " streams=" + std::to_string(whole.streams) + " bytes=" + std::to_string(whole.bytes) + services;
    }
    default:
      break;
  }
  for (const auto& handler : handlers_->handlers()) {
    if (auto answer = handler->control(command, outbox_)) return *answer;
  }
  return "error no handler takes that command";
}

void WristDevice::stop() {
  auto run = [this] {
    stopped_ = true;
    dialScheduled_ = false;
    {
      std::shared_ptr<messaging::PeerEndpoint> endpoint;
      {
        std::lock_guard lock(mutex_);
        endpoint.swap(endpoint_);
      }
      if (endpoint) endpoint->disconnect();
    }
    phonePairing_.reset();
    logReport_.reset();
    presence_.reset();
  };
  if (queue_->isCurrent()) {
    run();
  } else {
    queue_->sync(run);
  }
}

}  // namespace wristsim
