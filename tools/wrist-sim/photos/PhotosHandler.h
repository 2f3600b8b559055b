// The wrist device's photos: the peer of the phone's photos message center on
// `com.orvek.private.velmet.photos.proxy`, current protocol.
//
// It answers the phone's sync request (message 8, the library the phone wants) with the
// library it holds, after dropping the photos the phone no longer wants; takes in the
// photo files the phone sends (type 9, by the metadata's "_id") and, once it holds every
// wanted photo at its date, tells the phone it finished (request 4).
//
// The store is <device root>/wrist-sim/photos (a test gives its own with `photos store DIR`
// before the first message): one file per photo, named by its UUID, and "index.json"
// ({"photos": [{"uuid", "date" (ms since 2001), "file", "width", "height", "bytes"}]}),
// replaced atomically before the handler returns. "journal" gets a line per event:
// "request WANTED HELD", "file UUID BYTES", "drop UUID", "finished", "garbage", "silent".
//
// With a system of 3 or older (`--os-version 3.x`) it plays the legacy side instead: at the
// phone's dirty bit (3) it asks for the list (1, with the MD5 of the list it holds), drops
// what the list lacks, asks for each photo it lacks or holds at another date (2, with its
// progress), and for a moving photo its video (6; the file comes as 7), and says it finished
// (4); the list's hash is that of the last list whose photos it took in whole. When the
// phone says its list is the one held, what that list lacks is still asked for. Journal lines: "legacy-list N", "legacy-redundant", "legacy-photo UUID BYTES",
// "legacy-video UUID BYTES", "legacy-no-video UUID", "paused".
//
// Commands (the words after `photos`):
//   (none)        ok count=N [UUID=WxH,BYTES[,video=BYTES] ...]: what it holds, by UUID
//   store DIR     the store folder
//   fault MODE    how it answers from now on: none, garbage (an undecodable response),
//                 silent (no answer to requests), drop-files (files are thrown away);
//                 legacy only: zero-total (progress totals of 0), over-total (a progress
//                 above its total), negative-disk (a disk-full report of -3 before it
//                 finishes), pause (it stops asking after one photo, until the next list),
//                 garbage-asset (its photo requests are bytes no record can be)
#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "daemons/photos-sync/wire/ZPTOPeerProtocol.h"
#include "daemons/photos-sync/wire/ZPTOWire.h"
#include "platform/messaging/peer/Endpoint.h"
#include "tools/wrist-sim/ServiceHandler.h"

namespace wristsim {

class PhotosHandler : public ServiceHandler {
 public:
  using Endpoint = platform::messaging::peer::Endpoint<photossync::ZPTOPeerProtocol>;
  PhotosHandler();
  // The device's end of the photos messages: the phone's requests reach their handlers,
  // and its answers the legacy side's requests, through it, once their frame's ID (and a
  // request's priority) are read off.
  Endpoint& endpoint() { return *endpoint_; }
  void handleMessage(const Message& message, const std::shared_ptr<Outbox>& outbox) override;
  std::optional<std::string> control(const ControlCommand& command, const std::shared_ptr<Outbox>& outbox) override;
  bool takesFiles() const override { return true; }
  void identitySettled(const Identity& identity, const std::string& advertisedName) override;

  struct Held {
    std::int64_t date = 0;
    std::string file;
    int width = 0;
    int height = 0;
    std::uint64_t bytes = 0;
    std::uint64_t videoBytes = 0;  // a moving photo's video (legacy), 0 without
  };

 private:
  void loadLocked();
  void saveLocked();
  void journalLocked(const std::string& line);
  void maybeFinishedLocked(const std::shared_ptr<Outbox>& outbox);
  void handleSyncRequest(const Message& message, const photossync::ZMSFrame& frame, const std::shared_ptr<Outbox>& outbox);
  void handleFile(const Message& message, const std::shared_ptr<Outbox>& outbox);
  // What an answer to the legacy side's request M brings; null when it did not decode.
  // Under mutex_.
  template <class M>
  void legacyAnsweredLocked(const M& message, const decltype(M::Response::record)* answer);
  void use(const std::shared_ptr<Outbox>& outbox);
  void legacyNextLocked(const std::shared_ptr<Outbox>& outbox);
  void legacyNeededFromListLocked(const photossync::ZPTOLegacyFullSync& list);
  void legacyVideoFile(const Message& message, const std::shared_ptr<Outbox>& outbox);
  void legacyVideoDoneLocked(const std::shared_ptr<Outbox>& outbox);
  std::string legacySendLocked(const std::shared_ptr<Outbox>& outbox, std::uint16_t id, const platform::Data& body,
                               bool expectsResponse);

  std::shared_ptr<Endpoint> endpoint_;
  // While the endpoint delivers a request (under deliverMutex_): its message, frame and way
  // back.
  std::mutex deliverMutex_;
  const Message* delivering_ = nullptr;
  const photossync::ZMSFrame* deliveringFrame_ = nullptr;
  std::shared_ptr<Outbox> deliveringOutbox_;
  std::mutex mutex_;
  std::optional<std::filesystem::path> store_;
  bool loaded_ = false;
  std::string fault_ = "none";
  std::map<platform::Uuid, Held> held_;
  std::map<platform::Uuid, std::int64_t> wanted_;
  bool finishedSent_ = true;
  bool legacy_ = false;
  std::shared_ptr<platform::messaging::peer::Transport> transport_;
  std::weak_ptr<Outbox> outbox_;
  std::vector<std::pair<platform::Uuid, std::int64_t>> legacyNeeded_;
  std::size_t legacyTotal_ = 0;
  std::size_t legacyDone_ = 0;
  std::optional<platform::Uuid> legacyVideoFor_;  // the moving photo whose video is awaited
  bool legacyVideoAnswered_ = false;
  bool legacyVideoArrived_ = false;
  std::optional<platform::Data> legacyListTaking_;  // the list being taken in
};

}  // namespace wristsim
