// The wrist device's changes to the phone's calendar (the backchannel of calendar sync):
// four mutations the device sends, never answered, each an envelope holding the one record
// of its kind.
//
// The link carries each as a frame of its type name and the envelope's bytes
// (toolkit::ZDTMessage's wire form), not under a link type of its own: the numbers below
// are the table's only, and a transport finds a message by its name (ZCQMutationNamed).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <tuple>

#include "daemons/calendar-sync/Models/ZCQPBMessages.h"
#include "platform/messaging/peer/Definition.h"

namespace calendarsync {

struct ZCQMutationProtocol {
  static constexpr const char* kServiceName = "com.orvek.private.velmet.calendromutation";
  static constexpr platform::messaging::peer::Delivery kDelivery{.devicePriority = 300, .allowCloudDelivery = true};
  // a reminder marked complete on the device
  static constexpr platform::messaging::peer::Message<ZCQPBProtoBuffMessage> kSetReminderCompleted{
      0, "setRemCom", platform::messaging::peer::Sender::Device, kDelivery};
  // the owner's answer to an invitation
  static constexpr platform::messaging::peer::Message<ZCQPBProtoBuffMessage> kSetParticipantStatus{
      1, "setParStt", platform::messaging::peer::Sender::Device, kDelivery};
  // an alarm snoozed
  static constexpr platform::messaging::peer::Message<ZCQPBProtoBuffMessage> kSetAlarmSnooze{
      2, "setAlmSno", platform::messaging::peer::Sender::Device, kDelivery};
  // an event deleted
  static constexpr platform::messaging::peer::Message<ZCQPBProtoBuffMessage> kDeleteEvent{
      3, "deleEvent", platform::messaging::peer::Sender::Device, kDelivery};
  static constexpr auto kMessages =
      std::tuple(kSetReminderCompleted, kSetParticipantStatus, kSetAlarmSnooze, kDeleteEvent);
};

// The table number of the message framed under this name; none for a name it lacks.
inline std::optional<std::uint16_t> ZCQMutationNamed(std::string_view name) {
  std::optional<std::uint16_t> found;
  platform::messaging::peer::forEachMessage<ZCQMutationProtocol>([&](const auto& message) {
    if (name == message.name) found = message.type;
  });
  return found;
}

// The frame name of the message of this table number; empty for a number it lacks.
inline std::string_view ZCQMutationName(std::uint16_t type) {
  std::string_view found;
  platform::messaging::peer::forEachMessage<ZCQMutationProtocol>([&](const auto& message) {
    if (type == message.type) found = message.name;
  });
  return found;
}

}  // namespace calendarsync
