// The settings service's messages on the messaging link, as both ends bind them: the
// phone's settings client (ZSSManager) and the wrist device's settings side (wrist-sim).
//
// The phone asks, the device answers each request under its own type. Requests and answers
// are dictionaries (ZSSProtocol.h names their keys); the phone sends critically (300) with
// the client's time-out, the device answers at the ordinary priority (200).
#pragma once

#include <tuple>

#include "platform/base/Result.h"
#include "platform/base/Value.h"
#include "platform/messaging/peer/Definition.h"
#include "platform/watchsettings/ZSSProtocol.h"

namespace platform::watchsettings {

namespace peer = platform::messaging::peer;

// A request's or answer's dictionary, as a binary property list; bytes that are no
// dictionary do not decode.
struct ZSSRecord {
  Dictionary values;

  Data encode() const { return ZSSEncodeDictionary(values); }
  static Result<ZSSRecord> decode(const Data& bytes);
};

namespace delivery {
constexpr peer::Delivery settings() {
  peer::Delivery delivery;
  delivery.priority = 300;
  delivery.devicePriority = 200;
  delivery.requestTimeout = 30;
  return delivery;
}
}  // namespace delivery

struct ZSSPeerProtocol {
  static constexpr const char* kServiceName = kZSSMessagingService;

  using Asked = peer::Message<ZSSRecord, ZSSRecord>;
  static constexpr auto kPhone = peer::Sender::Phone;

  static constexpr Asked kAboutInfo{kZSSTypeAboutInfo, "AboutInfo", kPhone, delivery::settings()};
  static constexpr Asked kSetDeviceName{kZSSTypeSetDeviceName, "SetDeviceName", kPhone, delivery::settings()};
  static constexpr Asked kUsage{kZSSTypeUsage, "Usage", kPhone, delivery::settings()};
  static constexpr Asked kPurgeUsageBundle{kZSSTypePurgeUsageBundle, "PurgeUsageBundle", kPhone,
                                           delivery::settings()};
  static constexpr Asked kLocalesInfo{kZSSTypeLocalesInfo, "LocalesInfo", kPhone, delivery::settings()};
  static constexpr Asked kLegalDocuments{kZSSTypeLegalDocuments, "LegalDocuments", kPhone, delivery::settings()};
  static constexpr Asked kObliterate{kZSSTypeObliterate, "Obliterate", kPhone, delivery::settings()};

  static constexpr auto kMessages = std::tuple(kAboutInfo, kSetDeviceName, kUsage, kPurgeUsageBundle, kLocalesInfo,
                                               kLegalDocuments, kObliterate);
};

}  // namespace platform::watchsettings
