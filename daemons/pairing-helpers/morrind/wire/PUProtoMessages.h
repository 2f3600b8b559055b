// The records the paired-unlock daemons of the two devices exchange on
// "com.orvek.private.velmet.morrin", and the message type each travels under.
//
// Field numbers, wire types and presence are a contract with the peer: fields marked
// "always" are written every time (absent reads as 0 or false), optional ones only when
// present. Unknown fields are skipped; a read error fails the whole record. Four records
// have no fields: their type is their meaning.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "platform/base/Value.h"
#include "platform/protobuf/Codable.h"

namespace morrind {

namespace pb = platform::protobuf;

inline constexpr const char* kPUMessagingService = "com.orvek.private.velmet.morrin";

enum PUMessageType : std::uint16_t {
  kPUTypeSetShouldNotifyNextUnlock = 1,
  kPUTypeStartRemoteAction = 100,
  kPUTypeRequestDisableOnlyRemoteUnlock = 101,
  kPUTypeRemoveLockout = 102,
  kPUTypeDidUnlock = 200,
  kPUTypeGetPasscodeState = 201,
  kPUTypePasscodeState = 202,
  kPUTypeRequestCompleted = 203,
};

// Records compare by their canonical encoding (presence counts) and hash field by field.
template <typename T>
class PUProtoRecord : public pb::EncodedRecord<T> {};

class PUProtoPasscodeState final : public PUProtoRecord<PUProtoPasscodeState> {
 public:
  bool hasPasscode = false;                        // 1, always
  bool isLocked = false;                           // 2, always
  bool isUnlockOnly = false;                       // 3, always
  pb::OptionalField<bool> isWristDetectionEnabled;  // 4

  void writeTo(pb::DataWriter& writer) const override;
  bool readFrom(pb::DataReader& reader) override;
  platform::Dictionary dictionaryRepresentation() const override;
  std::uint64_t hash() const override;
  std::string className() const override { return "PUProtoPasscodeState"; }
};

class PUProtoStartRemoteAction final : public PUProtoRecord<PUProtoStartRemoteAction> {
 public:
  std::uint32_t actionID = 0;                  // 1, always
  pb::OptionalField<std::uint32_t> passcodeType;  // 2

  void writeTo(pb::DataWriter& writer) const override;
  bool readFrom(pb::DataReader& reader) override;
  platform::Dictionary dictionaryRepresentation() const override;
  std::uint64_t hash() const override;
  std::string className() const override { return "PUProtoStartRemoteAction"; }
};

class PUProtoRequestCompleted final : public PUProtoRecord<PUProtoRequestCompleted> {
 public:
  std::uint32_t messageID = 0;                         // 1, always: the type answered
  bool success = false;                                // 2, always
  std::optional<platform::Data> errorData;             // 3: an archived error under "error"
  std::shared_ptr<PUProtoPasscodeState> passcodeState;  // 4

  bool hasErrorData() const { return errorData.has_value(); }
  bool hasPasscodeState() const { return passcodeState != nullptr; }

  void writeTo(pb::DataWriter& writer) const override;
  bool readFrom(pb::DataReader& reader) override;
  platform::Dictionary dictionaryRepresentation() const override;
  std::uint64_t hash() const override;
  std::string className() const override { return "PUProtoRequestCompleted"; }
};

class PUProtoSetShouldNotifyNextUnlock final : public PUProtoRecord<PUProtoSetShouldNotifyNextUnlock> {
 public:
  bool shouldNotify = false;  // 1, always

  void writeTo(pb::DataWriter& writer) const override;
  bool readFrom(pb::DataReader& reader) override;
  platform::Dictionary dictionaryRepresentation() const override;
  std::uint64_t hash() const override;
  std::string className() const override { return "PUProtoSetShouldNotifyNextUnlock"; }
};

// A record without fields, of one class per message type.
template <typename T>
class PUProtoEmpty : public PUProtoRecord<T> {
 public:
  void writeTo(pb::DataWriter&) const override {}
  bool readFrom(pb::DataReader& reader) override;
  platform::Dictionary dictionaryRepresentation() const override { return {}; }
  std::uint64_t hash() const override { return 0; }
};

class PUProtoDidUnlock final : public PUProtoEmpty<PUProtoDidUnlock> {
 public:
  std::string className() const override { return "PUProtoDidUnlock"; }
};
class PUProtoGetPasscodeState final : public PUProtoEmpty<PUProtoGetPasscodeState> {
 public:
  std::string className() const override { return "PUProtoGetPasscodeState"; }
};
class PUProtoRemoveLockout final : public PUProtoEmpty<PUProtoRemoveLockout> {
 public:
  std::string className() const override { return "PUProtoRemoveLockout"; }
};
class PUProtoRequestDisableOnlyRemoteUnlock final : public PUProtoEmpty<PUProtoRequestDisableOnlyRemoteUnlock> {
 public:
  std::string className() const override { return "PUProtoRequestDisableOnlyRemoteUnlock"; }
};

bool PUProtoEmptyReadFrom(pb::DataReader& reader);
template <typename T>
bool PUProtoEmpty<T>::readFrom(pb::DataReader& reader) {
  return PUProtoEmptyReadFrom(reader);
}

}  // namespace morrind
