#include "daemons/pairing-helpers/morrind/wire/PUProtoMessages.h"

namespace morrind {
namespace {

using platform::Dictionary;
using platform::Value;
using pb::FieldRead;
using pb::lengthDelimitedTag;
using pb::varintTag;

std::uint64_t hashBool(bool value) { return pb::hashInteger(value ? 1 : 0); }

}  // namespace

bool PUProtoEmptyReadFrom(pb::DataReader& reader) {
  return pb::readFields(reader, [](std::uint32_t) { return FieldRead::Unknown; });
}

void PUProtoPasscodeState::writeTo(pb::DataWriter& writer) const {
  writer.writeBool(1, hasPasscode);
  writer.writeBool(2, isLocked);
  writer.writeBool(3, isUnlockOnly);
  if (isWristDetectionEnabled.has()) writer.writeBool(4, isWristDetectionEnabled.value());
}

bool PUProtoPasscodeState::readFrom(pb::DataReader& reader) {
  return pb::readFields(reader, [&](std::uint32_t tag) {
    switch (tag) {
      case varintTag(1): hasPasscode = reader.readBool(); return FieldRead::Read;
      case varintTag(2): isLocked = reader.readBool(); return FieldRead::Read;
      case varintTag(3): isUnlockOnly = reader.readBool(); return FieldRead::Read;
      case varintTag(4): isWristDetectionEnabled.set(reader.readBool()); return FieldRead::Read;
      default: return FieldRead::Unknown;
    }
  });
}

Dictionary PUProtoPasscodeState::dictionaryRepresentation() const {
  Dictionary d;
  d.set("hasPasscode", Value(hasPasscode));
  d.set("isLocked", Value(isLocked));
  d.set("isUnlockOnly", Value(isUnlockOnly));
  if (isWristDetectionEnabled.has()) d.set("isWristDetectionEnabled", Value(isWristDetectionEnabled.value()));
  return d;
}

std::uint64_t PUProtoPasscodeState::hash() const {
  return hashBool(hasPasscode) ^ hashBool(isLocked) ^ hashBool(isUnlockOnly) ^
         (isWristDetectionEnabled.has() ? hashBool(isWristDetectionEnabled.value()) : 0);
}

void PUProtoStartRemoteAction::writeTo(pb::DataWriter& writer) const {
  writer.writeUInt32(1, actionID);
  if (passcodeType.has()) writer.writeUInt32(2, passcodeType.value());
}

bool PUProtoStartRemoteAction::readFrom(pb::DataReader& reader) {
  return pb::readFields(reader, [&](std::uint32_t tag) {
    switch (tag) {
      case varintTag(1): actionID = reader.readUInt32(); return FieldRead::Read;
      case varintTag(2): passcodeType.set(reader.readUInt32()); return FieldRead::Read;
      default: return FieldRead::Unknown;
    }
  });
}

Dictionary PUProtoStartRemoteAction::dictionaryRepresentation() const {
  Dictionary d;
  d.set("actionID", Value(static_cast<std::uint64_t>(actionID)));
  if (passcodeType.has()) d.set("passcodeType", Value(static_cast<std::uint64_t>(passcodeType.value())));
  return d;
}

std::uint64_t PUProtoStartRemoteAction::hash() const { return pb::hashInteger(actionID) ^ pb::hashField(passcodeType); }

void PUProtoRequestCompleted::writeTo(pb::DataWriter& writer) const {
  writer.writeUInt32(1, messageID);
  writer.writeBool(2, success);
  if (errorData) writer.writeBytes(3, *errorData);
  if (passcodeState) writer.writeMessage(4, *passcodeState);
}

bool PUProtoRequestCompleted::readFrom(pb::DataReader& reader) {
  return pb::readFields(reader, [&](std::uint32_t tag) {
    switch (tag) {
      case varintTag(1): messageID = reader.readUInt32(); return FieldRead::Read;
      case varintTag(2): success = reader.readBool(); return FieldRead::Read;
      case lengthDelimitedTag(3): errorData = reader.readBytes(); return FieldRead::Read;
      case lengthDelimitedTag(4): return pb::readEmbedded(reader, passcodeState);
      default: return FieldRead::Unknown;
    }
  });
}

Dictionary PUProtoRequestCompleted::dictionaryRepresentation() const {
  Dictionary d;
  d.set("messageID", Value(static_cast<std::uint64_t>(messageID)));
  d.set("success", Value(success));
  if (errorData) d.set("errorData", Value(*errorData));
  if (passcodeState) d.set("passcodeState", Value(passcodeState->dictionaryRepresentation()));
  return d;
}

std::uint64_t PUProtoRequestCompleted::hash() const {
  return pb::hashInteger(messageID) ^ hashBool(success) ^ pb::hashField(errorData) ^ pb::hashField(passcodeState);
}

void PUProtoSetShouldNotifyNextUnlock::writeTo(pb::DataWriter& writer) const { writer.writeBool(1, shouldNotify); }

bool PUProtoSetShouldNotifyNextUnlock::readFrom(pb::DataReader& reader) {
  return pb::readFields(reader, [&](std::uint32_t tag) {
    switch (tag) {
      case varintTag(1): shouldNotify = reader.readBool(); return FieldRead::Read;
      default: return FieldRead::Unknown;
    }
  });
}

Dictionary PUProtoSetShouldNotifyNextUnlock::dictionaryRepresentation() const {
  return Dictionary{{"shouldNotify", Value(shouldNotify)}};
}

std::uint64_t PUProtoSetShouldNotifyNextUnlock::hash() const { return hashBool(shouldNotify); }

}  // namespace morrind
