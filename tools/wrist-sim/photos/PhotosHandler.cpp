/*
 * Plays the wrist's side of photo sync: it keeps received photos in a store directory with an
 * index and a journal, and speaks either of two protocols. In the newer one a sync request names
 * the wanted photos, the handler drops the others, answers with what it holds and reports finished
 * once the wanted files have arrived. In the legacy one the handler leads: it asks for a list,
 * then for one photo at a time, and for a moving photo's video before going on. Methods ending in
 * Locked expect mutex_ to be held, and a fault mode set through control() makes chosen steps
 * misbehave.
 */
#include "tools/wrist-sim/photos/PhotosHandler.h"

#include <cstdio>
#include <fstream>
#include <set>

#include "platform/base/Files.h"
#include "platform/base/Json.h"
#include "platform/crypto/Digest.h"
#include "platform/photos/PHJpeg.h"
#include "tools/wrist-sim/PeerSide.h"
#include "tools/wrist-sim/holdings/ReceivedRecords.h"

namespace wristsim {
namespace {

namespace fs = std::filesystem;
using platform::Array;
using platform::Data;
using platform::Dictionary;
using platform::Uuid;
using platform::Value;
using namespace photossync;

// Used for the answer to a sync request and for the finished message after it; the legacy requests
// leave through the transport made in use() instead.
SendParameters dataParameters() {
  SendParameters parameters;
  parameters.payloadKind = platform::messaging::wire::PayloadKind::Data;
  parameters.priority = 100;
  return parameters;
}

}  // namespace

// Reads the index once per store. loaded_ is set before anything can fail, so a missing or damaged
// index is not tried again on every call; control() clears it when the store changes.
void PhotosHandler::loadLocked() {
  if (loaded_) return;
  loaded_ = true;
  // The default applies only if control() has not named a directory before the first load.
  if (!store_) store_ = platform::files::devicePath("/wrist-sim/photos");
  (void)platform::files::createDirectory(*store_, platform::files::Intermediates::Create);
  // No index yet is the normal first run and starts empty without a word; only one that is there
  // but does not parse is reported.
  auto bytes = platform::files::readFile(*store_ / "index.json");
  if (!bytes.ok()) return;
  auto value = platform::json::decode(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  const Dictionary* top = value.ok() ? value->asDictionary() : nullptr;
  const Array* photos = top ? top->get("photos").asArray() : nullptr;
  if (!photos) {
    std::fprintf(stderr, "wrist-sim: the photos index is damaged; starting empty\n");
    return;
  }
  for (const Value& v : *photos) {
    const Dictionary* d = v.asDictionary();
    auto uuid = d && d->get("uuid").asString() ? Uuid::parse(*d->get("uuid").asString()) : std::nullopt;
    // An entry without a usable UUID is skipped and the rest still load. Other missing fields fall
    // back to 0 or an empty name.
    if (!uuid) continue;
    Held h;
    h.date = d->get("date").int64Value(0);
    h.file = d->get("file").asString() ? *d->get("file").asString() : "";
    h.width = static_cast<int>(d->get("width").int64Value(0));
    h.height = static_cast<int>(d->get("height").int64Value(0));
    h.bytes = d->get("bytes").uint64Value(0);
    h.videoBytes = d->get("video").uint64Value(0);
    held_[*uuid] = h;
  }
}

// Writes the whole index anew from held_, under the keys loadLocked reads, so a field added here
// has to be added there too. If encoding fails, the index on disk stays as it was.
void PhotosHandler::saveLocked() {
  Array photos;
  for (const auto& [uuid, h] : held_) {
    photos.emplace_back(Dictionary{{"uuid", Value(uuid.string())},
                                   {"date", Value(h.date)},
                                   {"file", Value(h.file)},
                                   {"width", Value(h.width)},
                                   {"height", Value(h.height)},
                                   {"bytes", Value(h.bytes)},
                                   {"video", Value(h.videoBytes)}});
  }
  auto text = platform::json::encode(Value(Dictionary{{"photos", Value(std::move(photos))}}), true);
  if (!text.ok()) return;
  (void)platform::files::writeAtomically(*store_ / "index.json", platform::dataFromString(*text),
                                         platform::files::DataProtection::None);
}

// The stream lives for this one statement, so each line is flushed and the file closed before the
// caller goes on.
void PhotosHandler::journalLocked(const std::string& line) {
  std::ofstream(*store_ / "journal", std::ios::app) << line << "\n";
}

// Called after each sync request and each stored file; reports finished at most once per request.
// A request that wants nothing is finished at once.
void PhotosHandler::maybeFinishedLocked(const std::shared_ptr<Outbox>& outbox) {
  if (finishedSent_) return;
  for (const auto& [uuid, date] : wanted_) {
    auto it = held_.find(uuid);
    // A copy newer than the wanted date will do, an older one will not: wanted at 2000 and held at
    // 1000 keeps the sync open.
    if (it == held_.end() || it->second.date < date) return;
  }
  finishedSent_ = true;
  journalLocked("finished");
  outbox->send(kZPTOMessagingService, 0, frameRequest(kZPTOSyncFinishedMessageID, 2, {}), dataParameters());
}

void PhotosHandler::identitySettled(const Identity& identity, const std::string&) {
  std::lock_guard lock(mutex_);
  // atoi reads the leading digits, so "3.2" counts as legacy and "4.0" does not. Text that does
  // not begin with a number gives 0 and counts as legacy as well.
  legacy_ = std::atoi(identity.osVersion.c_str()) <= 3;
}

void PhotosHandler::use(const std::shared_ptr<Outbox>& outbox) {
  // A null outbox keeps the transport in place, and the same outbox does not get a second one.
  // outbox_ does not keep the link alive: once the link is gone, lock() gives null, which cannot
  // equal the new outbox, so a new transport is made.
  if (!outbox || (transport_ && outbox_.lock() == outbox)) return;
  outbox_ = outbox;
  // The legacy side's frames carry priority byte 2 and leave at the link's priority 100.
  transport_ = std::make_shared<FramedOutboxTransport>(kZPTOMessagingService, outbox, 2, 100);
  endpoint_->setTransport(transport_);
}

// Sends one legacy message and returns its identifier, or an empty string if it could not be sent.
// When an answer is expected, it goes through the endpoint, which routes that answer to
// legacyAnsweredLocked; otherwise it goes straight to the transport.
std::string PhotosHandler::legacySendLocked(const std::shared_ptr<Outbox>& outbox, std::uint16_t id, const Data& body,
                                            bool expectsResponse) {
  use(outbox);
  std::optional<platform::Result<std::string>> sent;
  if (expectsResponse) {
    // The id is known only at run time, but the completion needs the message's type at compile
    // time. Visiting every message of the protocol and comparing ids joins the two.
    platform::messaging::peer::forEachMessage<ZPTOPeerProtocol>([&](const auto& message) {
      using M = std::remove_cvref_t<decltype(message)>;
      if constexpr (M::kAnswered) {
        if (message.type != id) return;
        // The answer's completion runs inside handleMessage, which holds mutex_.
        sent = endpoint_->requestBytes(message, body, [this, message](auto answer) {
          // A failed answer is passed on as null. The record belongs to the answer, so the pointer
          // holds only for the length of this call.
          legacyAnsweredLocked(message, answer.ok() ? &(*answer)->record : nullptr);
        });
      }
    });
  }
  // Still empty when no answer is expected or when no answered message has this id.
  if (!sent) {
    if (!transport_) return {};
    platform::messaging::peer::SendOptions options;
    options.expectsResponse = expectsResponse;
    sent = transport_->send(id, body, options);
  }
  return sent->ok() ? **sent : std::string();
}

// Takes the next step of a legacy run: ask for the photo at the front of legacyNeeded_, or finish
// when none is left. The photo stays at the front until its answer comes, so one photo is asked
// for at a time.
void PhotosHandler::legacyNextLocked(const std::shared_ptr<Outbox>& outbox) {
  // Stops after the first photo while more are due. The new list has not been written by then, so
  // the next sync request still carries the hash of the earlier one, if there was one.
  if (fault_ == "pause" && legacyDone_ >= 1 && !legacyNeeded_.empty()) {
    journalLocked("paused");
    return;
  }
  if (legacyNeeded_.empty()) {
    if (fault_ == "negative-disk") {
      ZPTOLegacyDiskFullRequest full;
      full.missingPhotosCount = -3;
      legacySendLocked(outbox, kZPTOLegacyDiskFullMessageID, full.data(), false);
    }
    // Written before the finished message leaves, so a sync that follows at once already sends
    // this list's hash.
    if (legacyListTaking_) {
      (void)platform::files::writeAtomically(*store_ / "legacy-list", *legacyListTaking_,
                                             platform::files::DataProtection::None);
      legacyListTaking_.reset();
    }
    journalLocked("finished");
    legacySendLocked(outbox, kZPTOSyncFinishedMessageID, {}, false);
    return;
  }
  ZPTOLegacyAssetRequest request;
  const Uuid& uuid = legacyNeeded_.front().first;
  request.uuid = Data(uuid.bytes().begin(), uuid.bytes().end());
  request.includeRepresentation = true;
  // Counts the photos already answered, so three missing photos are asked for as 0, 1 and 2 of 3.
  request.progress = static_cast<std::uint32_t>(legacyDone_);
  request.progressTotal = static_cast<std::uint32_t>(legacyTotal_);
  if (fault_ == "zero-total") request.progressTotal = 0;
  // With three photos missing, the first request claims 8 of 3.
  if (fault_ == "over-total") request.progress = static_cast<std::uint32_t>(legacyTotal_ + 5);
  // A length that runs past the end of the payload.
  const Data garbage{0x0A, 0x7F, 0x01};
  legacySendLocked(outbox, kZPTOLegacyAssetMessageID, fault_ == "garbage-asset" ? garbage : request.data(), true);
}

// Takes the answers to the three legacy requests; the first argument serves only to choose the
// branch at compile time. A null answer means the request failed. If the link has gone meanwhile,
// the run simply stops here.
template <class M>
void PhotosHandler::legacyAnsweredLocked(const M&, const decltype(M::Response::record)* answer) {
  using P = ZPTOPeerProtocol;
  auto outbox = outbox_.lock();
  if (!outbox) return;
  loadLocked();
  if constexpr (std::is_same_v<M, std::remove_cvref_t<decltype(P::kLegacySync)>>) {
    const auto* response = answer;
    if (!response) return;
    // An answer without a list is treated like one that says the list is unchanged.
    if (response->syncRedundant.value_or(false) || !response->sync) {
      // The list is the one held: what it still lacks of it (a run cut short) is asked for.
      journalLocked("legacy-redundant");
      // Cleared first, so that without a readable stored list there is nothing to ask for and the
      // run finishes.
      legacyNeeded_.clear();
      if (auto bytes = platform::files::readFile(*store_ / "legacy-list"); bytes.ok()) {
        if (auto list = ZPTOLegacyFullSync::decode(*bytes)) legacyNeededFromListLocked(*list);
      }
      legacyNextLocked(outbox);
      return;
    }
    const ZPTOLegacyFullSync& list = *response->sync;
    // The list counts as held (its hash goes with the next request) once its photos are.
    legacyListTaking_ = list.data();
    legacyNeededFromListLocked(list);
    journalLocked("legacy-list " + std::to_string(list.assetUUIDArray().size()));
    legacyNextLocked(outbox);
  } else if constexpr (std::is_same_v<M, std::remove_cvref_t<decltype(P::kLegacyLumentoVideo)>>) {
    // No video is awaited any more, so a late answer must not move the run on again.
    if (!legacyVideoFor_) return;
    // A video is done when both its answer and its file are in, and they may come in either order.
    // Here the run goes on if the file was first; otherwise legacyVideoFile takes it on. A refusal
    // ends the wait at once, as no file is to follow.
    legacyVideoAnswered_ = true;
    if (!answer || !answer->success.value_or(false)) {
      journalLocked("legacy-no-video " + legacyVideoFor_->string());
      legacyVideoDoneLocked(outbox);
    } else if (legacyVideoArrived_) {
      legacyVideoDoneLocked(outbox);
    }
  } else if constexpr (std::is_same_v<M, std::remove_cvref_t<decltype(P::kLegacyAsset)>>) {
    if (legacyNeeded_.empty()) return;
    // Copied out, because erasing the front entry would leave a reference to it dangling.
    auto [uuid, date] = legacyNeeded_.front();
    legacyNeeded_.erase(legacyNeeded_.begin());
    // Counted whether or not a picture came with the answer: a photo the other side cannot deliver
    // is passed over instead of blocking the run.
    ++legacyDone_;
    const auto* response = answer;
    if (response && response->asset && response->asset->image) {
      const Data& image = *response->asset->image;
      Held h;
      h.file = uuid.string() + ".jpg";
      h.bytes = image.size();
      h.date = date;
      // A picture whose header cannot be read is still kept, with a size of 0 by 0.
      if (auto info = platform::photos::jpegInfo(image); info.ok()) {
        h.width = info->width;
        h.height = info->height;
      }
      // The photo counts as held only once its file is written, so a failed write leaves no new
      // entry in the index.
      if (platform::files::writeAtomically(*store_ / h.file, image, platform::files::DataProtection::None).ok()) {
        held_[uuid] = h;
        saveLocked();
        journalLocked("legacy-photo " + uuid.string() + " " + std::to_string(h.bytes));
        if (response->asset->lumentoVideoExists.value_or(false)) {
          // A moving photo: its video is asked for before the next photo.
          legacyVideoFor_ = uuid;
          legacyVideoAnswered_ = false;
          legacyVideoArrived_ = false;
          ZPTOLegacyLumentoVideo ask;
          ask.uuid = Data(uuid.bytes().begin(), uuid.bytes().end());
          legacySendLocked(outbox, kZPTOLegacyLumentoVideoMessageID, ask.requestData(), true);
          // Leaves without asking for the next photo; legacyVideoDoneLocked resumes the run when
          // the video is settled.
          return;
        }
      }
    }
    legacyNextLocked(outbox);
  }
}

// Brings the store in line with a list: photos not on it are removed with their files, and those
// missing or of another date are queued in the list's order.
void PhotosHandler::legacyNeededFromListLocked(const ZPTOLegacyFullSync& list) {
  const auto uuids = list.assetUUIDArray();
  std::map<Uuid, std::int64_t> listed;
  for (std::size_t i = 0; i < uuids.size(); ++i)
    listed[uuids[i]] = i < list.modificationDates.size() ? list.modificationDates[i] : 0;
  // erase() returns the entry that follows, which is why the loop advances only when it keeps an
  // entry.
  for (auto it = held_.begin(); it != held_.end();) {
    if (listed.count(it->first)) {
      ++it;
      continue;
    }
    if (!it->second.file.empty()) (void)platform::files::removeItem(*store_ / it->second.file);
    if (it->second.videoBytes) (void)platform::files::removeItem(*store_ / (it->first.string() + ".mov"));
    journalLocked("drop " + it->first.string());
    it = held_.erase(it);
  }
  saveLocked();
  legacyNeeded_.clear();
  for (const auto& uuid : uuids) {
    auto it = held_.find(uuid);
    // Any difference in date fetches the photo again, even when the held copy is the newer: held
    // at 1000 and listed at 900 is asked for. maybeFinishedLocked, by contrast, accepts newer
    // copies.
    if (it == held_.end() || it->second.date != listed[uuid]) legacyNeeded_.emplace_back(uuid, listed[uuid]);
  }
  // Only what is lacking counts towards the total: of ten listed photos with seven up to date, it
  // is 3.
  legacyTotal_ = legacyNeeded_.size();
  legacyDone_ = 0;
}

// Clearing legacyVideoFor_ first makes a later answer or file for the same video unable to advance
// the run a second time.
void PhotosHandler::legacyVideoDoneLocked(const std::shared_ptr<Outbox>& outbox) {
  legacyVideoFor_.reset();
  legacyNextLocked(outbox);
}

// Stores the video beside its photo. It is called from handleFile with mutex_ held, and the UUID
// comes as 16 raw bytes here, where photo files carry it as text.
void PhotosHandler::legacyVideoFile(const Message& message, const std::shared_ptr<Outbox>& outbox) {
  const platform::Data* raw = message.metadata.get("uuid").asData();
  auto uuid = raw && raw->size() == 16 ? Uuid::fromBytes(raw->data(), 16) : std::nullopt;
  if (!uuid || !held_.count(*uuid)) {
    std::fprintf(stderr, "wrist-sim: a moving photo's video for no photo it holds; ignored\n");
    return;
  }
  auto bytes = platform::files::readFile(message.resourcePath);
  // An empty file is refused, since a videoBytes of 0 stands for a photo without a video.
  if (!bytes.ok() || bytes->empty() ||
      !platform::files::writeAtomically(*store_ / (uuid->string() + ".mov"), *bytes,
                                        platform::files::DataProtection::None)
           .ok())
    return;
  held_[*uuid].videoBytes = bytes->size();
  saveLocked();
  journalLocked("legacy-video " + uuid->string() + " " + std::to_string(bytes->size()));
  // A video for some other held photo is stored all the same but does not move the run on.
  if (legacyVideoFor_ == uuid) {
    legacyVideoArrived_ = true;
    if (legacyVideoAnswered_) legacyVideoDoneLocked(outbox);
  }
}

// The endpoint starts without a transport; use() supplies one before the first legacy message is
// sent.
PhotosHandler::PhotosHandler()
    : endpoint_(std::make_shared<Endpoint>(platform::messaging::peer::Side::Device, nullptr)) {
  using P = ZPTOPeerProtocol;
  namespace peer = platform::messaging::peer;
  // The handlers run inside handleMessage, which sets what they deliver.
  endpoint_->on(P::kSyncNeeded, [this](peer::RequestFor<P::kSyncNeeded>, const ZPTONothing&) {
    const auto& outbox = deliveringOutbox_;
    if (!outbox) return;
    std::lock_guard lock(mutex_);
    loadLocked();
    if (!legacy_) return;
    if (fault_ == "silent") {
      journalLocked("silent");
      return;
    }
    ZPTOLegacySyncRequest request;
    request.lumentoSupported = true;
    // The hash covers the stored list's exact bytes and lets the other side answer that nothing
    // changed. Without a stored list no hash is sent.
    if (auto list = platform::files::readFile(*store_ / "legacy-list"); list.ok())
      request.lastSyncHash = platform::crypto::md5(*list);
    legacySendLocked(outbox, kZPTOLegacySyncMessageID, request.data(), true);
  });
  endpoint_->on(P::kSync, [this](peer::RequestFor<P::kSync>, const auto&) {
    if (delivering_ && deliveringFrame_ && deliveringOutbox_) {
      handleSyncRequest(*delivering_, *deliveringFrame_, deliveringOutbox_);
    }
  });
}

// Sorts what arrives into files, answers and requests. Files bypass the endpoint, while the other
// two go through it to the completions and to the handlers set in the constructor.
void PhotosHandler::handleMessage(const Message& message, const std::shared_ptr<Outbox>& outbox) {
  if (message.isResource) {
    handleFile(message, outbox);
    return;
  }
  if (message.isResponse) {
    // An answer to the legacy side's requests: its request's completion takes it.
    auto envelope = framedEnvelopeOf(message);
    if (!envelope) return;
    // Held across receive() because the completion runs inside it and calls methods that expect
    // the lock.
    std::lock_guard lock(mutex_);
    (void)endpoint_->receive(*envelope);
    return;
  }
  auto frame = parseRequestFrame(message.payload);
  if (!frame) return;
  platform::messaging::peer::Envelope envelope;
  envelope.type = frame->messageID;
  envelope.payload = frame->payload;
  envelope.identifier = message.identifier;
  envelope.expectsResponse = message.expectsResponse;
  // The request handlers take mutex_ themselves, so it must not be held here. This second lock
  // keeps the three delivering fields to one request at a time, and is always taken before mutex_.
  std::lock_guard delivering(deliverMutex_);
  delivering_ = &message;
  deliveringFrame_ = &*frame;
  deliveringOutbox_ = outbox;
  (void)endpoint_->receive(envelope);
  // The fields point at the caller's message and a local frame, so they are cleared before either
  // can go away.
  delivering_ = nullptr;
  deliveringFrame_ = nullptr;
  deliveringOutbox_ = nullptr;
}

void PhotosHandler::handleSyncRequest(const Message& message, const ZMSFrame& frame,
                                      const std::shared_ptr<Outbox>& outbox) {
  std::lock_guard lock(mutex_);
  loadLocked();
  auto request = ZPTOSyncRequest::decode(frame.payload);
  if (!request) {
    std::fprintf(stderr, "wrist-sim: a photos sync request that does not decode; ignored\n");
    return;
  }
  // Each request replaces the wanted set entirely. One without a library leaves it empty, and the
  // loop below then drops every photo held.
  wanted_.clear();
  if (request->library) {
    for (const auto& a : request->library->assets)
      if (auto uuid = a.uuidAsUUID()) wanted_[*uuid] = a.date.value_or(0);
  }
  for (auto it = held_.begin(); it != held_.end();) {
    if (wanted_.count(it->first)) {
      ++it;
      continue;
    }
    if (!it->second.file.empty()) (void)platform::files::removeItem(*store_ / it->second.file);
    journalLocked("drop " + it->first.string());
    it = held_.erase(it);
  }
  saveLocked();
  journalLocked("request " + std::to_string(wanted_.size()) + " " + std::to_string(held_.size()));
  // Comes after the clean-up, so in this mode the store has already been trimmed to the request
  // although no answer goes out.
  if (fault_ == "silent") {
    journalLocked("silent");
    return;
  }
  Data payload;
  if (fault_ == "garbage") {
    journalLocked("garbage");
    payload = {0x0A, 0x7F, 0x01, 0x02};
  } else {
    ZPTOSyncResponse response;
    response.library.emplace();
    for (const auto& [uuid, h] : held_) {
      ZPTOAsset a;
      a.setUuidAsUUID(uuid);
      a.date = h.date;
      response.library->assets.push_back(a);
    }
    payload = response.data();
  }
  outbox->respond(message, frameResponse(kZPTOSyncMessageID, payload), dataParameters());
  // Reset for each request and only after the answer has been handed over, so the finished message
  // follows the answer even when nothing was lacking.
  finishedSent_ = false;
  maybeFinishedLocked(outbox);
}

// Tells photos from legacy videos by the _id in the metadata. A photo is written, indexed and
// journalled before the check whether the sync is complete.
void PhotosHandler::handleFile(const Message& message, const std::shared_ptr<Outbox>& outbox) {
  std::lock_guard lock(mutex_);
  loadLocked();
  const auto id = message.metadata.get("_id").asInt64();
  if (id && *id == kZPTOLegacyLumentoVideoFileMessageID) {
    legacyVideoFile(message, outbox);
    return;
  }
  if (!id || *id != kZPTOAssetFileMessageID) {
    std::fprintf(stderr, "wrist-sim: a photos file of no type it knows; ignored\n");
    return;
  }
  const std::string* text = message.metadata.get("uuid").asString();
  auto uuid = text ? Uuid::parse(*text) : std::nullopt;
  if (!uuid) {
    std::fprintf(stderr, "wrist-sim: a photo file without its UUID; ignored\n");
    return;
  }
  // The photo is journalled but not stored, so a sync that waits for it does not report finished.
  if (fault_ == "drop-files") {
    journalLocked("dropped-file " + uuid->string());
    return;
  }
  auto bytes = platform::files::readFile(message.resourcePath);
  if (!bytes.ok()) return;
  // Only the bit of value 8 counts: 9 has it and gives .zlp, 4 does not and gives .jpg. A missing
  // ms reads as 0.
  const bool moving = message.metadata.get("ms").uint64Value(0) & 8;
  Held h;
  h.file = uuid->string() + (moving ? ".zlp" : ".jpg");
  h.bytes = bytes->size();
  // md is preferred and cd stands in for it. With neither the date is 0, which does not satisfy a
  // request that wants a later one.
  auto date = message.metadata.get("md").asDate();
  if (!date) date = message.metadata.get("cd").asDate();
  h.date = date ? millisecondsFromDate(*date) : 0;
  if (auto info = platform::photos::jpegInfo(*bytes); info.ok()) {
    h.width = info->width;
    h.height = info->height;
  }
  if (!platform::files::writeAtomically(*store_ / h.file, *bytes, platform::files::DataProtection::None).ok()) return;
  // Replaces the whole entry, so the details of an earlier copy do not linger.
  held_[*uuid] = h;
  saveLocked();
  journalLocked("file " + uuid->string() + " " + std::to_string(h.bytes));
  noteReceivedRecords("photos");
  maybeFinishedLocked(outbox);
}

// Returns no value for commands of another verb and otherwise a line starting with ok or error.
// Without arguments it lists the store, as in "ok count=1 UUID=640x480,12345", with the video's
// size added where there is one.
std::optional<std::string> PhotosHandler::control(const ControlCommand& command, const std::shared_ptr<Outbox>&) {
  if (command.verb != ControlCommand::Verb::Photos) return std::nullopt;
  std::lock_guard lock(mutex_);
  const auto& args = command.arguments;
  if (args.size() == 2 && args[0] == "store") {
    store_ = fs::path(args[1]);
    // Only the memory of the old store is dropped, not its files; the next loadLocked reads the
    // index of the new one.
    loaded_ = false;
    held_.clear();
    return "ok store=" + args[1];
  }
  if (args.size() == 2 && args[0] == "fault") {
    static const std::set<std::string> modes{"none",       "garbage",    "silent",        "drop-files",   "zero-total",
                                             "over-total", "negative-disk", "pause",       "garbage-asset"};
    // An unknown mode is refused and the current one stays in force.
    if (!modes.count(args[1]))
      return "error fault needs none, garbage, silent, drop-files, zero-total, over-total, negative-disk, pause or "
             "garbage-asset";
    fault_ = args[1];
    return "ok fault=" + fault_;
  }
  if (!args.empty()) return "error photos takes nothing, store DIR or fault MODE";
  loadLocked();
  std::string out = "ok count=" + std::to_string(held_.size());
  for (const auto& [uuid, h] : held_) {
    out += " " + uuid.string() + "=" + std::to_string(h.width) + "x" + std::to_string(h.height) + "," +
           std::to_string(h.bytes);
    if (h.videoBytes) out += ",video=" + std::to_string(h.videoBytes);
  }
  return out;
}

}  // namespace wristsim
