// The face sync's changes, as both ends bind them: hostrand's sync controller on the phone
// and the wrist device's faces. They travel inside the companion sync framework's sessions
// (kZTKFaceSyncServiceName), each a ZTKDSyncMessage whose messageType is its type here; the
// receiving end keeps them in its incoming list and applies them once the session ends, so
// nothing is answered, and either end sends every kind. A reset is the session's own
// (SYSession's reset of the data store), not a change of this table.
#pragma once

#include <cstdint>
#include <optional>
#include <tuple>

#include "platform/messaging/peer/Definition.h"
#include "platform/messaging/peer/Endpoint.h"
#include "platform/watchface/ZTKSyncMessage.h"

namespace platform::watchface {

struct ZTKFaceSyncProtocol {
  static constexpr const char* kServiceName = kZTKFaceSyncServiceName;

  using Change = messaging::peer::Message<ZTKDSyncMessage>;

  static constexpr Change kFaceAdded{kZTKSyncFaceAdded, "face added"};
  static constexpr Change kFaceConfiguration{kZTKSyncFaceConfiguration, "face configuration"};
  static constexpr Change kFaceResources{kZTKSyncFaceResources, "face resources"};
  static constexpr Change kFaceRemoved{kZTKSyncFaceRemoved, "face removed"};
  static constexpr Change kSelection{kZTKSyncSelection, "selection"};
  static constexpr Change kOrder{kZTKSyncOrder, "order"};
  static constexpr Change kComplicationSampleData{kZTKSyncComplicationSampleData, "complication sample data"};
  static constexpr Change kComplicationRemoved{kZTKSyncComplicationRemoved, "complication removed"};
  static constexpr Change kComplicationTemplate{kZTKSyncComplicationTemplate, "complication template"};
  static constexpr Change kFaceUpgraded{kZTKSyncFaceUpgraded, "face upgraded"};

  static constexpr auto kMessages =
      std::tuple(kFaceAdded, kFaceConfiguration, kFaceResources, kFaceRemoved, kSelection, kOrder,
                 kComplicationSampleData, kComplicationRemoved, kComplicationTemplate, kFaceUpgraded);
};

// The face sync's messages out of band (SYService::sendData), which the wrist device sends
// and the phone acknowledges through the data's own answer: a library validation hash, and
// a photo memory the wrist showed.
struct ZTKFaceOutOfBandProtocol {
  static constexpr const char* kServiceName = kZTKFaceSyncServiceName;

  using Note = messaging::peer::Message<ZTKOutOfBandMessage>;

  static constexpr Note kLibraryValidation{1, "library validation", messaging::peer::Sender::Device};
  static constexpr Note kPhotoMemoryViewed{2, "photo memory viewed", messaging::peer::Sender::Device};

  static constexpr auto kMessages = std::tuple(kLibraryValidation, kPhotoMemoryViewed);
};

// The envelope a change is handed to an end's endpoint in (Endpoint::deliver); none for a
// type no message number can be (the reset's).
inline std::optional<messaging::peer::Envelope> ZTKFaceSyncEnvelopeOf(const ZTKDSyncMessage& change) {
  if (change.messageType < 0 || change.messageType > 0xffff) return std::nullopt;
  messaging::peer::Envelope envelope;
  envelope.type = static_cast<std::uint16_t>(change.messageType);
  return envelope;
}

}  // namespace platform::watchface
