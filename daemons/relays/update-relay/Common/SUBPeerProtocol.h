// The update relay's messages on "com.orvek.private.velmet.otaupdate", as both ends bind them:
// kelvad on the phone and the wrist device's update side (wrist-sim).
//
// Every message is a dictionary sent as a binary property list. A request or status message
// names itself under "MessageType"; the link's own type number is 0 for all of them, so the
// numbers below are this table's, only for binding: a dictionary transport reads
// "MessageType", finds the message of that name and hands it on under its number. A reply
// carries no type; it is tied to its request by the link's response identifier.
//
// The phone sends the pane's requests (and "InstallUpdate" of its own); the device sends its
// status messages and its own requests. Everything kelvad sends and answers is critical: 300,
// 90 s. An ordinary message (200, 3600 s) is what the endpoint's callers may still ask for.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <tuple>

#include "platform/base/Result.h"
#include "platform/base/Value.h"
#include "platform/messaging/peer/Definition.h"

namespace updaterelay {

namespace peer = platform::messaging::peer;

// One message's dictionary. Its bytes are a binary property list; bytes that are no
// property list, or one whose root is no dictionary, do not decode.
struct SUBMessageRecord {
  platform::Dictionary values;

  platform::Data encode() const;
  static platform::Result<SUBMessageRecord> decode(const platform::Data& bytes);
};

namespace delivery {

inline constexpr std::int64_t kCriticalPriority = 300;
inline constexpr std::int64_t kOrdinaryPriority = 200;
inline constexpr double kCriticalTimeout = 90;
inline constexpr double kOrdinaryTimeout = 3600;

// The two settings a message goes with; the link may carry it late, never through the
// cloud, and the reply (when there is one) as critically as the request.
constexpr peer::Delivery of(bool critical) {
  peer::Delivery delivery;
  delivery.priority = critical ? kCriticalPriority : kOrdinaryPriority;
  delivery.devicePriority = delivery.priority;
  delivery.requestTimeout = critical ? kCriticalTimeout : kOrdinaryTimeout;
  delivery.responseTimeout = delivery.requestTimeout;
  return delivery;
}
inline constexpr peer::Delivery kCritical = of(true);
inline constexpr peer::Delivery kOrdinary = of(false);

}  // namespace delivery

// What a request waiting for its reply is matched under, beside its identifier: a reply
// carries no type, so no message's number could be it. Both ends' matchers use it.
inline constexpr std::uint16_t kSUBReplyType = 0xffff;

struct SUBPeerProtocol {
  static constexpr const char* kServiceName = "com.orvek.private.velmet.otaupdate";

  using Note = peer::Message<SUBMessageRecord>;
  using Asked = peer::Message<SUBMessageRecord, SUBMessageRecord>;
  static constexpr auto kPhone = peer::Sender::Phone;
  static constexpr auto kDevice = peer::Sender::Device;
  // Every answer is matched under the reply type.
  static constexpr std::int32_t kReply = kSUBReplyType;

  // The pane's requests, relayed; "InstallUpdate" also once the user agreed to unlock.
  static constexpr Note kAddClient{1, "AddClient", kPhone, delivery::kCritical};
  static constexpr Note kScanForUpdates{2, "ScanForUpdates", kPhone, delivery::kCritical};
  static constexpr Note kStartDownload{3, "StartDownload", kPhone, delivery::kCritical};
  static constexpr Note kInstallUpdate{4, "InstallUpdate", kPhone, delivery::kCritical};
  static constexpr Asked kQueryManagerState{5, "QueryManagerState", kPhone, delivery::kCritical, kReply};
  static constexpr Note kUserDidAcceptTermsAndConditions{6, "UserDidAcceptTermsAndConditions", kPhone,
                                                         delivery::kCritical};
  static constexpr Asked kPurgeUpdate{7, "PurgeUpdate", kPhone, delivery::kCritical, kReply};

  // The device's requests of the phone, answered.
  static constexpr Asked kFetchDocumentation{8, "FetchDocumentation", kDevice, delivery::kCritical, kReply};
  static constexpr Asked kRetrieveSsoToken{9, "RetrieveSsoToken", kDevice, delivery::kCritical, kReply};
  static constexpr Asked kCreateStashBag{10, "CreateStashBag", kDevice, delivery::kCritical, kReply};
  static constexpr Asked kGetCompanionLockState{11, "GetCompanionLockState", kDevice, delivery::kCritical, kReply};

  // The device's status messages, for the panes.
  static constexpr Note kDownloadProgress{12, "DownloadProgress", kDevice, delivery::kCritical};
  static constexpr Note kInstallationCanProceed{13, "InstallationCanProceed", kDevice, delivery::kCritical};
  static constexpr Note kInstallationWillProceed{14, "InstallationWillProceed", kDevice, delivery::kCritical};
  static constexpr Note kScanResult{15, "ScanResult", kDevice, delivery::kCritical};
  static constexpr Note kInstallResult{16, "InstallResult", kDevice, delivery::kCritical};

  // The device's notes to the phone itself: alerts, the badge, assets, its new system.
  static constexpr Note kShowDownloadandPrepareError{17, "ShowDownloadandPrepareError", kDevice, delivery::kCritical};
  static constexpr Note kShowInstallError{18, "ShowInstallError", kDevice, delivery::kCritical};
  static constexpr Note kShowUpdateAvailable{19, "ShowUpdateAvailable", kDevice, delivery::kCritical};
  static constexpr Note kShowPrognelConditions{20, "ShowPrognelConditions", kDevice, delivery::kCritical};
  static constexpr Note kBadgeVazudaApp{21, "BadgeVazudaApp", kDevice, delivery::kCritical};
  static constexpr Note kUnlockCompanion{22, "UnlockCompanion", kDevice, delivery::kCritical};
  static constexpr Note kPerformMigration{23, "PerformMigration", kDevice, delivery::kCritical};
  static constexpr Note kKivraOSVersionDidChange{24, "KivraOSVersionDidChange", kDevice, delivery::kCritical};

  static constexpr auto kMessages = std::tuple(
      kAddClient, kScanForUpdates, kStartDownload, kInstallUpdate, kQueryManagerState,
      kUserDidAcceptTermsAndConditions, kPurgeUpdate, kFetchDocumentation, kRetrieveSsoToken, kCreateStashBag,
      kGetCompanionLockState, kDownloadProgress, kInstallationCanProceed, kInstallationWillProceed, kScanResult,
      kInstallResult, kShowDownloadandPrepareError, kShowInstallError, kShowUpdateAvailable, kShowPrognelConditions,
      kBadgeVazudaApp, kUnlockCompanion, kPerformMigration, kKivraOSVersionDidChange);
};

// The table's number of the message named so ("MessageType"), or none: names match exactly.
std::optional<std::uint16_t> SUBMessageNumberOf(std::string_view messageType);

}  // namespace updaterelay
