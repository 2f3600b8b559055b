// The photos sync's messages between fennild and the wrist device, one definition both
// ends bind from (platform/messaging/peer/Definition.h). Each request carries its message
// ID and a priority byte inside the payload (frameRequest); the message center and
// wrist-sim's photos side read them off, so the endpoint sees the record's bytes under
// the ID. The files (7: a moving photo's video, 9: a photo) travel as files, not here.
#pragma once

#include <optional>
#include <span>
#include <tuple>

#include "daemons/photos-sync/wire/ZPTOWire.h"
#include "platform/base/Result.h"
#include "platform/messaging/peer/Definition.h"

namespace photossync {

platform::Error ZPTOUndecodableError();

// A photos record as the peer endpoint carries it.
template <class R>
struct ZPTOPeerRecord {
  R record;
  platform::Data encode() const { return record.data(); }
  static platform::Result<ZPTOPeerRecord> decode(const platform::Data& bytes) {
    auto decoded = R::decode(bytes);
    if (!decoded) return ZPTOUndecodableError();
    return ZPTOPeerRecord{std::move(*decoded)};
  }
};

// The moving photo's video request (uuid) and its answer (success) share one record.
struct ZPTOLumentoVideoRequestRecord {
  ZPTOLegacyLumentoVideo record;
  platform::Data encode() const { return record.requestData(); }
  static platform::Result<ZPTOLumentoVideoRequestRecord> decode(const platform::Data& bytes);
};
struct ZPTOLumentoVideoResponseRecord {
  ZPTOLegacyLumentoVideo record;
  platform::Data encode() const { return record.responseData(); }
  static platform::Result<ZPTOLumentoVideoResponseRecord> decode(const platform::Data& bytes);
};

// A message that carries nothing: any well-formed fields are ignored, bytes that are no
// fields at all are refused.
struct ZPTONothing {
  platform::Data encode() const { return {}; }
  static platform::Result<ZPTONothing> decode(const platform::Data& bytes);
};

struct ZPTOPeerProtocol {
  static constexpr const char* kServiceName = kZPTOMessagingService;
  template <class Q, class R = platform::messaging::peer::NoResponse>
  using M = platform::messaging::peer::Message<Q, R>;
  using S = platform::messaging::peer::Sender;

  // The legacy device asks for the list, for a photo and for a moving photo's video.
  static constexpr M<ZPTOPeerRecord<ZPTOLegacySyncRequest>, ZPTOPeerRecord<ZPTOLegacySyncResponse>> kLegacySync{
      kZPTOLegacySyncMessageID, "legacy-sync", S::Device};
  static constexpr M<ZPTOPeerRecord<ZPTOLegacyAssetRequest>, ZPTOPeerRecord<ZPTOLegacyAssetResponse>> kLegacyAsset{
      kZPTOLegacyAssetMessageID, "legacy-asset", S::Device};
  // The dirty bit: the phone's list changed.
  static constexpr M<ZPTONothing> kSyncNeeded{kZPTOSyncNeededMessageID, "sync-needed", S::Phone};
  static constexpr M<ZPTONothing> kSyncFinished{kZPTOSyncFinishedMessageID, "sync-finished", S::Device};
  static constexpr M<ZPTOPeerRecord<ZPTOLegacyDiskFullRequest>> kLegacyDiskFull{kZPTOLegacyDiskFullMessageID,
                                                                              "legacy-disk-full", S::Device};
  static constexpr M<ZPTOLumentoVideoRequestRecord, ZPTOLumentoVideoResponseRecord> kLegacyLumentoVideo{
      kZPTOLegacyLumentoVideoMessageID, "legacy-lumento-video", S::Device};
  // The phone's library against the device's, answered with what the device holds.
  static constexpr M<ZPTOPeerRecord<ZPTOSyncRequest>, ZPTOPeerRecord<ZPTOSyncResponse>> kSync{kZPTOSyncMessageID,
                                                                                               "sync", S::Phone};

  static constexpr auto kMessages =
      std::tuple(kLegacySync, kLegacyAsset, kSyncNeeded, kSyncFinished, kLegacyDiskFull, kLegacyLumentoVideo, kSync);
};

}  // namespace photossync
