// The records of the messages protocol between the phone's parlind and the wrist device,
// and the services and types they travel with. Shared with wrist-sim, which plays the
// wrist's side.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/base/Value.h"

namespace messagesrelay {

// Carries the device salt only.
inline constexpr const char* kPRClassAService = "com.orvek.private.velmet.replume.classa";
// Carries the dictionary removal request and the canned-reply archive.
inline constexpr const char* kPRClassCService = "com.orvek.private.velmet.messages";

// Types belong to their service.
inline constexpr std::uint16_t kPRSyncDeviceSaltType = 0;             // class A
inline constexpr std::uint16_t kPRRemoveDynamicDictionariesType = 3;  // class C
inline constexpr std::int64_t kPRSendPriority = 200;

// The archive's name as it travels (the sender's name of the file).
inline constexpr const char* kPRQuipsterArchiveName = "Quipster.zip";

// Field 1: the whole salt, as bytes.
struct VeskMessagesProtoSyncDeviceSalt {
  std::optional<platform::Data> deviceSalt;

  platform::Data encode() const;
  // Unknown fields are skipped; truncated or malformed input gives nothing.
  static std::optional<VeskMessagesProtoSyncDeviceSalt> decode(const platform::Data& bytes);
  bool operator==(const VeskMessagesProtoSyncDeviceSalt&) const = default;
};

// No fields: the encoded form is empty, and any well-formed input reads as one.
struct VeskMessagesProtoRemoveDynamicDictionaries {
  platform::Data encode() const { return {}; }
  static std::optional<VeskMessagesProtoRemoveDynamicDictionaries> decode(const platform::Data& bytes);
  bool operator==(const VeskMessagesProtoRemoveDynamicDictionaries&) const = default;
};

// The rest of the protocol: neither sent nor handled by the phone, kept so both ends read
// the same records.
struct VeskMessagesProtoChatMuteDidChange {
  std::optional<std::string> chatGUID;  // 1
  std::optional<double> unmuteTime;     // 2
  platform::Data encode() const;
  static std::optional<VeskMessagesProtoChatMuteDidChange> decode(const platform::Data& bytes);
  bool operator==(const VeskMessagesProtoChatMuteDidChange&) const = default;
};

struct VeskMessagesProtoFetchCurrentLocation {
  platform::Data encode() const { return {}; }
  static std::optional<VeskMessagesProtoFetchCurrentLocation> decode(const platform::Data& bytes);
  bool operator==(const VeskMessagesProtoFetchCurrentLocation&) const = default;
};

struct VeskMessagesProtoDidFetchCurrentLocation {
  // Fields 1 to 8, in this order.
  std::optional<double> locationLatitude, locationLongitude, locationAltitude, locationHorizontalAccuracy,
      locationVerticalAccuracy, locationCourse, locationSpeed, locationTimestamp;
  std::optional<std::int32_t> errorCode;  // 9
  std::optional<std::string> errorDomain;  // 10
  platform::Data encode() const;
  static std::optional<VeskMessagesProtoDidFetchCurrentLocation> decode(const platform::Data& bytes);
  bool operator==(const VeskMessagesProtoDidFetchCurrentLocation&) const = default;
};

}  // namespace messagesrelay
