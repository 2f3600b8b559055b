#include "tools/wrist-sim/faces/FacesHandler.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <map>
#include <system_error>
#include <vector>

#include "platform/base/Files.h"
#include "platform/base/HexData.h"
#include "platform/base/Json.h"
#include "platform/base/PropertyList.h"
#include "platform/companion-sync/SYService.h"
#include "platform/log/Log.h"
#include "platform/watchface/ZTKComplication.h"
#include "platform/watchface/ZTKFace.h"
#include "platform/watchface/ZTKFaceSyncProtocol.h"
#include "platform/watchface/ZTKSyncMessage.h"
#include "tools/wrist-sim/control/ControlCommand.h"
#include "tools/wrist-sim/sync/OutboxTransport.h"

namespace wristsim {
namespace {

namespace sy = platform::companionsync;
namespace fs = std::filesystem;
namespace wf = platform::watchface;
using platform::Data;
using platform::Uuid;
using platform::Value;

auto& facesLog() { return platform::log::Logger::get("com.orvek.wristsim", "faces"); }

class MessageChange final : public sy::SYChange {
 public:
  explicit MessageChange(std::shared_ptr<wf::ZTKDSyncMessage> m) : message(std::move(m)) {}
  std::string objectIdentifier() const override { return message->objectIdentifier(); }
  std::string sequencer() const override { return ""; }
  sy::SYChangeType changeType() const override { return static_cast<sy::SYChangeType>(message->changeType()); }
  std::shared_ptr<wf::ZTKDSyncMessage> message;
};

class MessageSerializer final : public sy::SYChangeSerializer {
 public:
  std::optional<Data> dataFromChange(const sy::SYChange& change) override {
    const auto* ours = dynamic_cast<const MessageChange*>(&change);
    if (!ours) return std::nullopt;
    auto data = ours->message->archived();
    if (!data.ok()) return std::nullopt;
    return std::move(data).value();
  }
  std::shared_ptr<sy::SYChange> changeFromData(const Data& data, sy::SYChangeType) override {
    auto message = wf::ZTKDSyncMessage::fromArchive(data);
    if (!message.ok()) return nullptr;
    return std::make_shared<MessageChange>(message.value());
  }
};

// A zip whose one entry climbs out of the folder it is unpacked into.
Data dotDotZip(const wf::ZTKFace& face) {
  std::vector<unsigned char> buffer(1 << 16);
  size_t used = 0;
  struct archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  archive_write_open_memory(a, buffer.data(), buffer.size(), &used);
  const std::string json = platform::json::encode(face.JSONObjectRepresentation()).value();
  for (const auto& [name, content] : std::vector<std::pair<std::string, std::string>>{
           {"face.json", json}, {"../../escaped-from-face-archive", "x"}}) {
    struct archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, name.c_str());
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    archive_entry_set_size(e, static_cast<la_int64_t>(content.size()));
    archive_write_header(a, e);
    archive_write_data(a, content.data(), content.size());
    archive_entry_free(e);
  }
  archive_write_close(a);
  archive_write_free(a);
  return Data(buffer.begin(), buffer.begin() + static_cast<long>(used));
}

}  // namespace

class FacesPeer : public sy::SYServiceDelegate, public sy::SYSessionDelegate, public std::enable_shared_from_this<FacesPeer> {
  using P = wf::ZTKFaceSyncProtocol;

 public:
  FacesPeer(fs::path store, std::string build)
      : store_(std::move(store)), build_(std::move(build)),
        queue_(platform::dispatch::Queue::serial("com.orvek.wristsim.faces")),
        transport_(std::make_shared<OutboxTransport>(kFacesService)) {}

  // The device's end of the face sync, bound to a peer held weakly.
  static std::shared_ptr<FacesEndpoint> makeEndpoint(std::weak_ptr<FacesPeer> peer) {
    using platform::messaging::peer::weakly;
    auto endpoint = std::make_shared<FacesEndpoint>(platform::messaging::peer::Side::Device, nullptr);
    endpoint->on(P::kFaceAdded, weakly(peer, &FacesPeer::applyFaceAdded));
    endpoint->on(P::kFaceUpgraded, weakly(peer, &FacesPeer::applyFaceUpgraded));
    endpoint->on(P::kFaceConfiguration, weakly(peer, &FacesPeer::applyFaceConfiguration));
    endpoint->on(P::kFaceResources, weakly(peer, &FacesPeer::applyFaceResources));
    endpoint->on(P::kFaceRemoved, weakly(peer, &FacesPeer::applyFaceRemoved));
    endpoint->on(P::kSelection, weakly(peer, &FacesPeer::applySelection));
    endpoint->on(P::kOrder, weakly(peer, &FacesPeer::applyOrder));
    endpoint->on(P::kComplicationSampleData, weakly(peer, &FacesPeer::applyComplicationSampleData));
    endpoint->on(P::kComplicationRemoved, weakly(peer, &FacesPeer::applyComplicationRemoved));
    endpoint->on(P::kComplicationTemplate, weakly(peer, &FacesPeer::applyComplicationTemplate));
    return endpoint;
  }

  bool start() {
    endpoint_ = makeEndpoint(weak_from_this());
    std::error_code ec;
    fs::create_directories(store_ / "Resources", ec);
    fs::create_directories(store_ / "tmp", ec);
    load();
    // The wrist device holds the master copy of the faces: it settles collisions.
    service_ = sy::SYService::initWithService(kFacesService, 0, true,
                                              {{sy::SYServiceOptionDiskBufferProtectionClass, 3},
                                               {sy::SYServiceOptionDiskBufferPath, (store_ / "buffer").string()},
                                               {sy::SYServiceOptionSystemBuildVersion, build_}},
                                              transport_);
    service_->setDelegate(weak_from_this(), queue_);
    // The phone's session state goes into the library file with the changes it follows.
    service_->setIncomingStateStore(std::make_shared<StateStore>(weak_from_this()));
    std::optional<platform::Error> error;
    if (!service_->resume(&error)) return false;
    facesLog().log("Face sync peer keeps its library in %{public}@", store_.string());
    return true;
  }

  void take(const Message& message, const std::shared_ptr<Outbox>& outbox) {
    transport_->setOutbox(outbox);
    if (message.payloadKind != platform::messaging::wire::PayloadKind::Message) return;
    auto value = platform::plist::decode(message.payload);
    if (!value.ok() || !value.value().asDictionary()) return;
    transport_->deliver(*value.value().asDictionary());
  }

  std::string command(const std::vector<std::string>& words, const std::shared_ptr<Outbox>& outbox) {
    transport_->setOutbox(outbox);
    const std::string what = words.empty() ? "" : words[0];
    std::lock_guard lock(mutex_);
    if (what == "list") return "ok " + listing();
    if (what == "face") {
      // One face as the watch keeps it: its style and how many pictures came with it.
      auto uuid = words.size() == 2 ? Uuid::parse(words[1]) : std::nullopt;
      if (!uuid) return "error face needs a face UUID";
      auto it = faces_.find(*uuid);
      if (it == faces_.end()) return "error no face " + uuid->string();
      std::size_t pictures = 0;
      std::error_code ec;
      if (const auto& dir = it->second.resourceDirectory()) {
        for (const auto& entry : fs::directory_iterator(*dir, ec)) pictures += entry.path().extension() == ".jpg";
      }
      return "ok style=" + std::to_string(it->second.faceStyle()) + " class=" + it->second.className() +
             " pictures=" + std::to_string(pictures);
    }
    if (what == "refuse") {
      if (words.size() != 2 || (words[1] != "on" && words[1] != "off")) return "error refuse needs on or off";
      refuse_ = words[1] == "on";
      return "ok";
    }
    if (what == "reorder") {
      std::reverse(order_.begin(), order_.end());
      save();
      auto m = std::make_shared<wf::ZTKDSyncMessage>();
      m->messageType = wf::kZTKSyncOrder;
      m->payloadData = wf::ZTKOrderPayload(order_);
      outgoing_.push_back(m);
      service_->setHasChangesAvailable();
      return "ok " + listing();
    }
    if (what == "push") {
      // The whole library, in a reset session of the device's own.
      outgoing_.clear();
      for (const Uuid& u : order_) {
        auto it = faces_.find(u);
        if (it == faces_.end()) continue;
        auto archive = wf::ZTKArchiveDataForFace(it->second);
        if (!archive.ok()) continue;
        auto m = std::make_shared<wf::ZTKDSyncMessage>();
        m->messageType = wf::kZTKSyncFaceAdded;
        m->faceUUID = u;
        m->payloadData = std::move(archive).value();
        outgoing_.push_back(m);
      }
      auto order = std::make_shared<wf::ZTKDSyncMessage>();
      order->messageType = wf::kZTKSyncOrder;
      outgoing_.push_back(order);
      if (selected_) {
        auto selection = std::make_shared<wf::ZTKDSyncMessage>();
        selection->messageType = wf::kZTKSyncSelection;
        selection->payloadData = wf::ZTKSelectionPayload(*selected_);
        outgoing_.push_back(selection);
      }
      service_->setNeedsResetSync();
      return "ok " + listing();
    }
    if (what == "validate") {
      std::string hash = words.size() > 1 && words[1] == "wrong" ? std::string(32, '0') : libraryHash();
      auto data = wf::ZTKOutOfBandArchive(1, hash);
      service_->sendData(data.value(), {}, [](bool success, const std::optional<platform::Error>& error) {
        facesLog().log("The phone %{public}s the library hash: %@", success ? "took" : "refused", error);
      });
      return "ok " + hash;
    }
    if (what == "complication" && words.size() == 4) {
      // The device's own change of a client's template, sent to the phone in a delta.
      char* end = nullptr;
      const long long family = std::strtoll(words[2].c_str(), &end, 10);
      if (words[2].empty() || *end != '\0') return "error complication needs a family number";
      wf::HVKComplicationTemplate sample("SimpleText", {{"text", Value(words[3])}});
      complications_[words[1]].setTemplate(std::make_shared<wf::HVKComplicationTemplate>(sample), family);
      save();
      outgoing_.push_back(templateMessage(words[1], family, sample));
      service_->setHasChangesAvailable();
      return "ok " + listing();
    }
    if (what == "send" && words.size() == 2) {
      auto m = std::make_shared<wf::ZTKDSyncMessage>();
      if (words[1] == "unknown-family") {
        m = templateMessage("com.example.unknown-family", 999, wf::HVKComplicationTemplate("SimpleText", {{"text", Value("x")}}));
      } else if (words[1] == "dotdot-zip") {
        m->messageType = wf::kZTKSyncFaceAdded;
        m->faceUUID = Uuid::random();
        m->payloadData = dotDotZip(*wf::ZTKFace::defaultFaceOfStyle(2));
      } else if (words[1] == "unknown-type") {
        m->messageType = 42;
        m->faceUUID = Uuid::random();
        m->payloadData = Data{1, 2, 3};
      } else if (words[1] == "missing-payload") {
        if (order_.empty()) return "error no face to send a change of";
        m->messageType = wf::kZTKSyncFaceResources;
        m->faceUUID = order_.front();
      } else {
        return "error send takes dotdot-zip, unknown-type, missing-payload or unknown-family";
      }
      outgoing_.push_back(m);
      service_->setHasChangesAvailable();
      return "ok";
    }
    return "error unknown faces command \"" + what + "\"";
  }

  // ---- the framework ----
  bool serviceStartSession(const std::shared_ptr<sy::SYService>&, const std::shared_ptr<sy::SYSession>& session,
                           std::optional<platform::Error>*) override {
    session->setDelegate(weak_from_this());
    session->setSerializer(serializer_);
    session->setPerMessageTimeout(10);
    session->setFullSessionTimeout(600);
    std::lock_guard lock(mutex_);
    ++sessions_;
    facesLog().log("Face sync session %{public}@ (%{public}s, %{public}s) starts", session->identifier(),
                   session->isSending() ? "sending" : "receiving", session->isResetSync() ? "reset" : "delta");
    return true;
  }
  std::shared_ptr<sy::SYSession> serviceWillPreferSessionOverSession(const std::shared_ptr<sy::SYService>&,
                                                                      const std::shared_ptr<sy::SYSession>& incoming,
                                                                      const std::shared_ptr<sy::SYSession>& current) override {
    // The phone's reset replaces everything a delta of the device's would send on top.
    return incoming->isResetSync() && !current->isResetSync() ? incoming : current;
  }
  void serviceSessionEnded(const std::shared_ptr<sy::SYService>& service, const std::shared_ptr<sy::SYSession>& session,
                           const std::optional<platform::Error>& error) override {
    std::lock_guard lock(mutex_);
    ++ended_;
    last_ = error ? std::to_string(error->code()) : "ok";
    cursor_ = 0;
    if (session->isSending() && !error) outgoing_.clear();
    if (session->isSending() && error && !outgoing_.empty()) service->setHasChangesAvailable();
    facesLog().log("Face sync session %{public}@ ended: %{public}@; library %{public}@", session->identifier(), last_,
                   listing());
  }
  sy::SYChangeEnqueueResult syncSessionEnqueueChanges(const std::shared_ptr<sy::SYSession>&, const EnqueueBlock& enqueue,
                                                      std::optional<platform::Error>*) override {
    std::lock_guard lock(mutex_);
    for (; cursor_ < outgoing_.size(); ++cursor_) {
      // An order goes out as it is when it is sent, not as it was when it was asked for.
      if (outgoing_[cursor_]->messageType == wf::kZTKSyncOrder) outgoing_[cursor_]->payloadData = wf::ZTKOrderPayload(order_);
      if (!enqueue(std::make_shared<MessageChange>(outgoing_[cursor_]))) return sy::SYChangeEnqueueResult::More;
    }
    return sy::SYChangeEnqueueResult::AllEnqueued;
  }
  void syncSessionApplyChanges(const std::shared_ptr<sy::SYSession>& session,
                               const std::vector<std::shared_ptr<sy::SYChange>>& changes, ApplyCompletion completion) override {
    bool refused = false;
    bool kept = false;
    {
      // The completion may end the session, whose end takes the lock again: answer outside it.
      std::lock_guard lock(mutex_);
      refused = refuse_;
      if (!refused) {
        for (const auto& change : changes) {
          if (auto m = std::dynamic_pointer_cast<MessageChange>(change)) apply(*m->message);
        }
        // The message's changes and the state that says they arrived: one write.
        if (const auto& state = session->incomingStateAfterApply()) incomingState_ = state;
        kept = save();
      }
    }
    if (refused) completion(false, sy::SYError(sy::SYErrorApplyFailed, "The wrist device refuses face changes"));
    else if (!kept) completion(false, sy::SYError(sy::SYErrorApplyFailed, "The wrist device could not keep its faces"));
    else completion(true, std::nullopt);
  }
  bool syncSessionResetDataStoreWithError(const std::shared_ptr<sy::SYSession>&, std::optional<platform::Error>* error) override {
    std::lock_guard lock(mutex_);
    order_.clear();
    faces_.clear();
    selected_.reset();
    complications_.clear();
    std::error_code ec;
    fs::remove_all(store_ / "Resources", ec);
    fs::create_directories(store_ / "Resources", ec);
    ++resets_;
    if (!save()) {
      *error = sy::SYError(sy::SYErrorApplyFailed, "The wrist device could not keep its emptied library");
      return false;
    }
    return true;
  }

 private:
  // The framework holds this rather than the peer, which holds the framework.
  class StateStore final : public sy::SYIncomingStateStore {
   public:
    explicit StateStore(std::weak_ptr<FacesPeer> peer) : peer_(std::move(peer)) {}
    std::optional<Data> loadIncomingState() override {
      auto peer = peer_.lock();
      if (!peer) return std::nullopt;
      std::lock_guard lock(peer->mutex_);
      return peer->incomingState_;
    }
    bool keepIncomingState(const std::optional<Data>& state) override {
      auto peer = peer_.lock();
      if (!peer) return false;
      std::lock_guard lock(peer->mutex_);
      peer->incomingState_ = state;
      return peer->save();
    }

   private:
    std::weak_ptr<FacesPeer> peer_;
  };

  static std::shared_ptr<wf::ZTKDSyncMessage> templateMessage(const std::string& client, std::int64_t family,
                                                              const wf::HVKComplicationTemplate& sample) {
    auto m = std::make_shared<wf::ZTKDSyncMessage>();
    m->messageType = wf::kZTKSyncComplicationTemplate;
    m->complicationClientID = client;
    m->complicationFamily = family;
    auto archive = sample.archived();
    if (archive.ok()) m->payloadData = std::move(archive).value();
    return m;
  }
  // Each change the phone sent, to the handler of its kind (under mutex_).
  void apply(const wf::ZTKDSyncMessage& m) {
    ++applied_;
    if (auto envelope = wf::ZTKFaceSyncEnvelopeOf(m)) {
      (void)endpoint_->deliver(*envelope, std::make_shared<const wf::ZTKDSyncMessage>(m));
    }
  }
  using Change = platform::messaging::peer::Request<P::Change>;
  void applyComplicationSampleData(Change, const wf::ZTKDSyncMessage& m) {
    if (!m.complicationClientID || !m.payloadData) return;
    auto data = wf::ZTKComplicationSampleData::fromArchive(*m.payloadData);
    if (!data.ok()) return;
    auto& mine = complications_[*m.complicationClientID];
    for (std::int64_t family : data.value()->supportedFamilies()) {
      if (auto sample = data.value()->templateForFamily(family)) mine.setTemplate(sample, family);
    }
  }
  void applyComplicationRemoved(Change, const wf::ZTKDSyncMessage& m) {
    if (m.complicationClientID) complications_.erase(*m.complicationClientID);
  }
  void applyComplicationTemplate(Change, const wf::ZTKDSyncMessage& m) {
    if (!m.complicationClientID || !m.complicationFamily || !m.payloadData ||
        !wf::HVKStringForComplicationFamily(*m.complicationFamily)) {
      return;
    }
    auto sample = wf::HVKComplicationTemplate::fromArchive(*m.payloadData);
    if (sample.ok()) complications_[*m.complicationClientID].setTemplate(sample.value(), *m.complicationFamily);
  }
  void applyFace(const wf::ZTKDSyncMessage& m, bool added) {
    if (!m.faceUUID || !m.payloadData) return;
    auto decoded = wf::ZTKFaceFromArchiveData(*m.payloadData, store_ / "tmp");
    if (!decoded.ok()) return;
    wf::ZTKFace face = decoded.value().face;
    keepResources(face, *m.faceUUID);
    std::error_code ec;
    fs::remove_all(decoded.value().temporaryDirectory, ec);
    faces_.insert_or_assign(*m.faceUUID, face);
    if (added && std::find(order_.begin(), order_.end(), *m.faceUUID) == order_.end()) order_.push_back(*m.faceUUID);
  }
  void applyFaceAdded(Change, const wf::ZTKDSyncMessage& m) { applyFace(m, true); }
  void applyFaceUpgraded(Change, const wf::ZTKDSyncMessage& m) { applyFace(m, false); }
  void applyFaceConfiguration(Change, const wf::ZTKDSyncMessage& m) {
    auto c = m.payloadData ? wf::ZTKConfigurationFromPayload(*m.payloadData) : std::nullopt;
    if (c && m.faceUUID && faces_.count(*m.faceUUID)) faces_.at(*m.faceUUID).applyConfiguration(*c);
  }
  void applyFaceResources(Change, const wf::ZTKDSyncMessage& m) {
    if (!m.faceUUID || !faces_.count(*m.faceUUID) || !m.payloadData) return;
    auto dir = wf::ZTKResourceDirectoryFromZip(*m.payloadData, store_ / "tmp");
    if (!dir.ok()) return;
    wf::ZTKFace& face = faces_.at(*m.faceUUID);
    face.setResourceDirectory(dir.value());
    keepResources(face, *m.faceUUID);
    std::error_code ec;
    fs::remove_all(dir.value(), ec);
  }
  void applyFaceRemoved(Change, const wf::ZTKDSyncMessage& m) {
    if (!m.faceUUID) return;
    faces_.erase(*m.faceUUID);
    order_.erase(std::remove(order_.begin(), order_.end(), *m.faceUUID), order_.end());
  }
  void applySelection(Change, const wf::ZTKDSyncMessage& m) {
    if (m.payloadData) selected_ = wf::ZTKSelectionFromPayload(*m.payloadData);
  }
  void applyOrder(Change, const wf::ZTKDSyncMessage& m) {
    if (auto order = m.payloadData ? wf::ZTKOrderFromPayload(*m.payloadData) : std::nullopt) {
      // The phone's order, then what it does not name, as the phone's store does.
      std::vector<Uuid> next = *order;
      for (const Uuid& u : order_) {
        if (std::find(next.begin(), next.end(), u) == next.end()) next.push_back(u);
      }
      order_ = std::move(next);
    }
  }
  void keepResources(wf::ZTKFace& face, const Uuid& uuid) {
    std::error_code ec;
    fs::path target = store_ / "Resources" / uuid.string();
    fs::remove_all(target, ec);
    if (face.resourceDirectory()) {
      fs::copy(*face.resourceDirectory(), target, fs::copy_options::recursive, ec);
      face.setResourceDirectory(target);
    }
  }
  std::string libraryHash() const {
    std::vector<std::optional<wf::ZTKFace>> inOrder;
    for (const Uuid& u : order_) {
      auto it = faces_.find(u);
      inOrder.push_back(it == faces_.end() ? std::nullopt : std::optional<wf::ZTKFace>(it->second));
    }
    return wf::ZTKLibraryValidationHash(inOrder, selected_);
  }
  std::string listing() const {
    std::string order;
    for (const Uuid& u : order_) order += (order.empty() ? "" : ",") + u.string();
    return "hash=" + libraryHash() + " selected=" + (selected_ ? selected_->string() : "none") + " order=" + order +
           " faces=" + std::to_string(faces_.size()) + " applied=" + std::to_string(applied_) +
           " resets=" + std::to_string(resets_) + " sessions=" + std::to_string(sessions_) + " ended=" + std::to_string(ended_) +
           " last=" + last_ + " complications=" + complicationListing();
  }
  // "<client>[<family>:<kind>{field=value}],..." or "none".
  std::string complicationListing() const {
    std::string text;
    for (const auto& [client, data] : complications_) {
      text += (text.empty() ? "" : ",") + client + "[" + data.description() + "]";
    }
    return text.empty() ? "none" : text;
  }
  // The whole store in one file, replaced at once: the library, the complications and the
  // phone's session state, so that a kill at any point leaves all of them old or all new.
  // The face and session readers outside this process read the library's keys only.
  bool save() {
    platform::Array order;
    for (const Uuid& u : order_) order.push_back(Value(u.string()));
    platform::Dictionary faces;
    for (const auto& [u, f] : faces_) faces.set(u.string(), f.JSONObjectRepresentation());
    platform::Dictionary root{{"order", Value(order)}, {"faces", Value(faces)}};
    if (selected_) root.set("selected", Value(selected_->string()));
    platform::Dictionary complications;
    for (const auto& [client, data] : complications_) {
      auto archive = data.archived();
      if (archive.ok()) complications.set(client, Value(platform::hexString(archive.value())));
    }
    root.set("complications", Value(complications));
    if (incomingState_) root.set("incomingSession", Value(platform::hexString(*incomingState_)));
    auto text = platform::json::encode(Value(root));
    if (!text.ok()) return false;
    auto written = platform::files::writeAtomically(store_ / "library.json", Data(text.value().begin(), text.value().end()),
                                                    platform::files::DataProtection::None);
    if (!written.ok()) {
      facesLog().error("Cannot keep the face library: %{public}@", written.error().description());
      return false;
    }
    if (legacyComplications_) {
      // An earlier build's own file: its content is in the library file now.
      std::error_code ec;
      fs::remove(store_ / "complications.plist", ec);
      legacyComplications_ = false;
    }
    return true;
  }
  void load() {
    auto data = platform::files::readFile(store_ / "library.json");
    if (!data.ok()) return;
    auto root = platform::json::decode(std::string(data.value().begin(), data.value().end()));
    if (!root.ok() || !root.value().asDictionary()) return;
    const platform::Dictionary& d = *root.value().asDictionary();
    if (const platform::Array* order = d.get("order").asArray()) {
      for (const Value& v : *order) {
        if (auto u = Uuid::parse(v.stringValue())) order_.push_back(*u);
      }
    }
    if (const platform::Dictionary* faces = d.get("faces").asDictionary()) {
      for (const auto& [key, v] : *faces) {
        auto u = Uuid::parse(key);
        auto f = wf::ZTKFace::faceWithJSONObjectRepresentation(v);
        if (!u || !f.ok()) continue;
        wf::ZTKFace face = f.value();
        std::error_code ec;
        if (fs::is_directory(store_ / "Resources" / key, ec)) face.setResourceDirectory(store_ / "Resources" / key);
        faces_.insert_or_assign(*u, face);
      }
    }
    selected_ = Uuid::parse(d.get("selected").stringValue());
    if (const platform::Value& state = d.get("incomingSession"); state.asString())
      incomingState_ = platform::dataFromHexString(state.stringValue());
    if (const platform::Dictionary* all = d.get("complications").asDictionary()) {
      for (const auto& [client, hex] : *all) {
        auto archive = platform::dataFromHexString(hex.stringValue());
        auto data = archive ? wf::ZTKComplicationSampleData::fromArchive(*archive)
                            : platform::Result<std::shared_ptr<wf::ZTKComplicationSampleData>>(
                                  platform::Error::withDescription("wristsim", 1, "no archive"));
        if (data.ok()) complications_[client] = *data.value();
      }
      std::error_code ec;
      legacyComplications_ = fs::exists(store_ / "complications.plist", ec);
      return;
    }
    // An earlier build kept the complications in a file of their own; read once, it goes
    // with the first write of the library file.
    if (auto bytes = platform::files::readFile(store_ / "complications.plist"); bytes.ok()) {
      legacyComplications_ = true;
      auto value = platform::plist::decode(bytes.value());
      const platform::Dictionary* all = value.ok() ? value.value().asDictionary() : nullptr;
      for (const auto& [client, archive] : all ? *all : platform::Dictionary{}) {
        auto data = archive.asData() ? wf::ZTKComplicationSampleData::fromArchive(*archive.asData())
                                     : platform::Result<std::shared_ptr<wf::ZTKComplicationSampleData>>(
                                           platform::Error::withDescription("wristsim", 1, "no archive"));
        if (data.ok()) complications_[client] = *data.value();
      }
    }
  }

  const fs::path store_;
  const std::string build_;
  std::shared_ptr<platform::dispatch::Queue> queue_;
  std::shared_ptr<OutboxTransport> transport_;
  std::shared_ptr<MessageSerializer> serializer_ = std::make_shared<MessageSerializer>();
  std::shared_ptr<sy::SYService> service_;
  std::shared_ptr<FacesEndpoint> endpoint_;
  std::mutex mutex_;
  std::vector<Uuid> order_;
  std::map<Uuid, wf::ZTKFace> faces_;
  std::optional<Uuid> selected_;
  std::map<std::string, wf::ZTKComplicationSampleData> complications_;
  // The phone's receiving session as the framework last gave it (see StateStore).
  std::optional<Data> incomingState_;
  bool legacyComplications_ = false;
  bool refuse_ = false;
  std::size_t applied_ = 0;
  int resets_ = 0;
  int sessions_ = 0;
  int ended_ = 0;
  std::string last_ = "none";
  std::vector<std::shared_ptr<wf::ZTKDSyncMessage>> outgoing_;
  std::size_t cursor_ = 0;
};

std::shared_ptr<FacesEndpoint> makeFacesEndpoint() { return FacesPeer::makeEndpoint({}); }

FacesHandler::FacesHandler() = default;
FacesHandler::~FacesHandler() = default;

void FacesHandler::identitySettled(const Identity& identity, const std::string&) {
  std::lock_guard lock(mutex_);
  build_ = identity.osBuild;
}

std::shared_ptr<FacesPeer> FacesHandler::peer(const std::shared_ptr<Outbox>&) {
  std::lock_guard lock(mutex_);
  if (peer_) return peer_;
  auto peer = std::make_shared<FacesPeer>(platform::files::devicePath("/wrist-sim/faces"), build_);
  if (!peer->start()) return nullptr;
  peer_ = peer;
  return peer_;
}

void FacesHandler::handleMessage(const Message& message, const std::shared_ptr<Outbox>& outbox) {
  if (message.service != kFacesService) return;
  if (auto p = peer(outbox)) p->take(message, outbox);
}

std::optional<std::string> FacesHandler::control(const ControlCommand& command, const std::shared_ptr<Outbox>& outbox) {
  if (command.verb != ControlCommand::Verb::Faces) return std::nullopt;
  auto p = peer(outbox);
  if (!p) return "error the face sync peer could not start";
  return p->command(command.arguments, outbox);
}

}  // namespace wristsim
