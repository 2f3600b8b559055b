// The app sync between braxild and the wrist device's app daemon on
// "com.orvek.private.velmet.quorvin", as both ends bind it.
//
// Every message is a dictionary sent as a binary property list whose "T" names its type;
// the link's own type number is 0 for all of them, so a transport reads "T" and hands the
// message on under that number. An answer is tied to its request by the link's response
// identifier alone: what it carries under "T" (2 to a reunion request, 16 to an install
// request, the request's own to an install-on-wrist list) is the answer's business, so every
// answer waits under kBXLAppSyncReplyType rather than under a type of its own.
//
// The phone sends the reunion request, deletion lists, install-on-wrist lists and the
// provisioning profile and preference requests; the device sends its reunion response, its
// install and deletion reports, its own install requests and its questions for the
// compatible apps and an app's icon. Every message leaves with a 120 s time-out.
#pragma once

#include <cstdint>
#include <optional>
#include <tuple>

#include "platform/base/Result.h"
#include "platform/base/Value.h"
#include "platform/messaging/peer/Definition.h"

namespace braxil {

namespace peer = platform::messaging::peer;

// One message's dictionary. Bytes that are no binary property list, or one whose root is no
// dictionary, do not decode.
struct BXLAppSyncRecord {
  platform::Dictionary values;

  platform::Data encode() const;
  static platform::Result<BXLAppSyncRecord> decode(const platform::Data& bytes);
};

// What every answer is matched under, beside its request's identifier.
inline constexpr std::uint16_t kBXLAppSyncReplyType = 0xffff;
inline constexpr double kBXLAppSyncMessageTimeout = 120.0;

namespace appsync {

constexpr peer::Delivery delivery(std::int64_t priority) {
  peer::Delivery delivery;
  delivery.priority = priority;
  delivery.devicePriority = 200;
  delivery.requestTimeout = kBXLAppSyncMessageTimeout;
  delivery.responseTimeout = kBXLAppSyncMessageTimeout;
  return delivery;
}

}  // namespace appsync

struct BXLAppSyncProtocol {
  static constexpr const char* kServiceName = "com.orvek.private.velmet.quorvin";

  using Note = peer::Message<BXLAppSyncRecord>;
  using Asked = peer::Message<BXLAppSyncRecord, BXLAppSyncRecord>;
  static constexpr auto kPhone = peer::Sender::Phone;
  static constexpr auto kDevice = peer::Sender::Device;
  static constexpr auto kOrdinary = appsync::delivery(200);
  static constexpr std::int32_t kReply = kBXLAppSyncReplyType;

  // type 1: the phone asks which apps the wrist holds; answered with a reunion response
  static constexpr Asked kReunionRequest{1, "reunion request", kPhone, kOrdinary, kReply};
  // type 2: the wrist's list of the apps it holds ("IA"), unasked
  static constexpr Note kReunionResponse{2, "reunion response", kDevice, kOrdinary};
  // type 3: apps to remove ("BL")
  static constexpr Note kDeletionList{3, "deletion list", kPhone, kOrdinary};
  // type 4: apps the wrist installed ("IA": [{"B": identifier}])
  static constexpr Note kAppsInstalled{4, "apps installed", kDevice, kOrdinary};
  // type 5: apps the wrist removed ("BL")
  static constexpr Note kAppsDeleted{5, "apps deleted", kDevice, kOrdinary};
  // types 6, 8, 10, 12: provisioning profiles and an app's preferences, each answered
  // (7, 9, 11, 13)
  static constexpr Asked kInstallProfile{6, "install profile", kPhone, kOrdinary, kReply};
  static constexpr Asked kListProfiles{8, "list profiles", kPhone, kOrdinary, kReply};
  static constexpr Asked kUpdatePreferences{10, "update preferences", kPhone, kOrdinary, kReply};
  static constexpr Asked kRemoveProfile{12, "remove profile", kPhone, kOrdinary, kReply};
  // type 14: the wrist's provisioning profiles changed
  static constexpr Note kProfilesChanged{14, "profiles changed", kDevice, kOrdinary};
  // type 15: the wrist asks the phone to install apps ("BL"); each one recorded is answered
  // on its own (16, "B")
  static constexpr Asked kInstallRequest{15, "install request", kDevice, kOrdinary, kReply};
  // type 17: the wrist asks for the apps that run on it; answered with 18
  static constexpr Asked kCompatibleApps{17, "compatible apps", kDevice, kOrdinary, kReply};
  // type 19: the wrist asks for an app's icon ("BI", "IV"); answered with 19, critically
  static constexpr Asked kIcon{19, "icon", kDevice, appsync::delivery(300), kReply};
  // type 21: built-in apps to install on the wrist ("BL", "DL"); answered with those it is
  // installing
  static constexpr Asked kInstallOnWrist{21, "install on wrist", kPhone, kOrdinary, kReply};

  static constexpr auto kMessages =
      std::tuple(kReunionRequest, kReunionResponse, kDeletionList, kAppsInstalled, kAppsDeleted, kInstallProfile,
                 kListProfiles, kUpdatePreferences, kRemoveProfile, kProfilesChanged, kInstallRequest, kCompatibleApps,
                 kIcon, kInstallOnWrist);
};

// The type a message names under "T", when it names one within the link's type numbers.
std::optional<std::uint16_t> BXLAppSyncTypeOf(const platform::Dictionary& message);

// Whether the bytes start as a binary property list does.
bool BXLIsBinaryPropertyList(const platform::Data& bytes);

}  // namespace braxil
