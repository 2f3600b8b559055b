// The records zelmod and its counterpart daemon on the wrist device exchange over the
// device-to-device messaging service, and the message type numbers that carry them.
//
// Contract:
// - Every field is optional; a record writes only its present fields, in tag order.
// - Reading skips unknown fields and a known field whose tag names another wire type than
//   the field's own (a peer's damaged or newer field never turns into a wrong value);
//   reading fails on data cut short.
// - Records compare, copy and merge by their canonical encoding (EncodedRecord), so a
//   bool present as NO differs from one absent.
// - `version` is written as 1 by every record zelmod builds and never read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/base/Value.h"
#include "platform/protobuf/Codable.h"

namespace zelmod {

namespace pb = platform::protobuf;

enum ZelmodPayloadSendType : std::uint16_t {
  ZelmodPayloadSendTypeRequest = 1,
  ZelmodPayloadSendTypeResponse = 2,
  ZelmodPayloadSendTypeApplicationContext = 3,
  ZelmodPayloadSendTypeDaemonStarted = 4,
  ZelmodPayloadSendTypeDaemonsClientsInformation = 5,
  ZelmodPayloadSendTypeUserInfoComplication = 9,
  ZelmodPayloadSendTypeFirstUnlockState = 10,
  ZelmodPayloadSendTypeFirstUnlockRequest = 11,
  ZelmodPayloadSendTypeFirstUnlockAck = 12,
  ZelmodPayloadSendTypePairedSyncComplicationsStarted = 15,
  ZelmodPayloadSendTypePairedSyncComplicationsStartedAck = 16,
};

// The name logs use for a type number; "UNKNOWN" for any number without a record.
const char* descriptionFromPayloadSendType(std::int64_t type);

// Resource metadata: "t" 1 a file, 2 a user info; "u" a file's user-info data.
inline constexpr const char* kZelmodResourceTypeKey = "t";
inline constexpr const char* kZelmodResourceUserInfoKey = "u";
inline constexpr std::int64_t kZelmodResourceTypeFile = 1;
inline constexpr std::int64_t kZelmodResourceTypeUserInfo = 2;

template <typename T>
using ZelmodRecord = pb::EncodedRecord<T>;

#define ZELMOD_RECORD_DECLARATIONS(Name)                                \
  void writeTo(pb::DataWriter& writer) const override;                  \
  bool readFrom(pb::DataReader& reader) override;                       \
  platform::Dictionary dictionaryRepresentation() const override;       \
  std::string className() const override { return #Name; }              \
  static std::shared_ptr<Name> decode(const platform::Data& data);

class ZelmodProtoMessageRequest final : public ZelmodRecord<ZelmodProtoMessageRequest> {
 public:
  pb::OptionalField<std::uint32_t> version;      // 1
  std::optional<platform::Data> clientData;      // 2
  pb::OptionalField<bool> expectsResponse;       // 3
  pb::OptionalField<bool> dictionaryMessage;     // 4
  pb::OptionalField<bool> isInUse;               // 5: absent reads as in use
  ZELMOD_RECORD_DECLARATIONS(ZelmodProtoMessageRequest)
};

class ZelmodProtoMessageResponse final : public ZelmodRecord<ZelmodProtoMessageResponse> {
 public:
  pb::OptionalField<std::uint32_t> version;      // 1
  std::optional<platform::Data> clientData;      // 2
  pb::OptionalField<std::uint32_t> errorCode;    // 3: only when the reply carries an error
  pb::OptionalField<bool> dictionaryMessage;     // 4
  ZELMOD_RECORD_DECLARATIONS(ZelmodProtoMessageResponse)
};

class ZelmodProtoApplicationContext final : public ZelmodRecord<ZelmodProtoApplicationContext> {
 public:
  pb::OptionalField<std::uint32_t> version;      // 1
  std::optional<platform::Data> clientData;      // 2
  ZELMOD_RECORD_DECLARATIONS(ZelmodProtoApplicationContext)
};

class ZelmodProtoDaemonStartedUp final : public ZelmodRecord<ZelmodProtoDaemonStartedUp> {
 public:
  pb::OptionalField<std::uint32_t> version;      // 1
  ZELMOD_RECORD_DECLARATIONS(ZelmodProtoDaemonStartedUp)
};

class ZelmodProtoDaemonClientsInformation final : public ZelmodRecord<ZelmodProtoDaemonClientsInformation> {
 public:
  pb::OptionalField<std::uint32_t> version;      // 1
  std::optional<platform::Data> informationData; // 2: a property list, an array of identifiers
  ZELMOD_RECORD_DECLARATIONS(ZelmodProtoDaemonClientsInformation)
};

class ZelmodProtoFirstUnlockState final : public ZelmodRecord<ZelmodProtoFirstUnlockState> {
 public:
  pb::OptionalField<std::uint32_t> version;      // 1
  pb::OptionalField<bool> firstUnlocked;         // 2: absent reads as NO
  ZELMOD_RECORD_DECLARATIONS(ZelmodProtoFirstUnlockState)
};

class ZelmodProtoFirstUnlockRequest final : public ZelmodRecord<ZelmodProtoFirstUnlockRequest> {
 public:
  pb::OptionalField<std::uint32_t> version;      // 1
  ZELMOD_RECORD_DECLARATIONS(ZelmodProtoFirstUnlockRequest)
};

class ZelmodProtoFirstUnlockAck final : public ZelmodRecord<ZelmodProtoFirstUnlockAck> {
 public:
  pb::OptionalField<std::uint32_t> version;      // 1
  pb::OptionalField<bool> acknowledgedState;     // 2: an acknowledgement without it is ignored
  ZELMOD_RECORD_DECLARATIONS(ZelmodProtoFirstUnlockAck)
};

class ZelmodProtoPairedSyncComplicationsStarted final : public ZelmodRecord<ZelmodProtoPairedSyncComplicationsStarted> {
 public:
  pb::OptionalField<std::uint32_t> version;      // 1
  ZELMOD_RECORD_DECLARATIONS(ZelmodProtoPairedSyncComplicationsStarted)
};

class ZelmodProtoPairedSyncComplicationsStartedAck final
    : public ZelmodRecord<ZelmodProtoPairedSyncComplicationsStartedAck> {
 public:
  pb::OptionalField<std::uint32_t> version;      // 1
  pb::OptionalField<bool> success;               // 2: absent reads as YES
  ZELMOD_RECORD_DECLARATIONS(ZelmodProtoPairedSyncComplicationsStartedAck)
};

// Complication user info (message type 9).
class ZelmodProtoUserInfoTransfer final : public ZelmodRecord<ZelmodProtoUserInfoTransfer> {
 public:
  pb::OptionalField<std::uint32_t> version;      // 1
  std::optional<platform::Data> clientData;      // 2: the user info's wire data
  std::optional<std::string> transferIdentifier; // 3
  ZELMOD_RECORD_DECLARATIONS(ZelmodProtoUserInfoTransfer)
};

#undef ZELMOD_RECORD_DECLARATIONS

}  // namespace zelmod
