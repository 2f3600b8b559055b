/*
 * Reads and writes the wire records in the protobuf format and renders them as dictionaries. The
 * records share one pattern: writeTo puts out the present fields in order of number, readFrom
 * picks a field by its tag, dictionaryRepresentation lists the present fields by name, and decode
 * goes through one shared helper. Records with a version and at most one flag get these methods
 * from two macros. Nothing ties the methods of a record together, so a new or changed field has to
 * be entered alike in writing, reading and the dictionary.
 */
#include "daemons/app-connectivity/wire/ZelmodProto.h"

namespace zelmod {
namespace {

using platform::Dictionary;
using platform::Value;
using pb::FieldRead;
using pb::lengthDelimitedTag;
using pb::varintTag;

// Backs the decode() of each record here. The record is filled in place and may hold some fields
// when reading fails halfway, so it is thrown away then and the caller gets null, not a partial
// record.
template <typename Record>
std::shared_ptr<Record> decodeRecord(const platform::Data& data) {
  auto record = std::make_shared<Record>();
  if (!record->readFromData(data)) return nullptr;
  return record;
}

// Does for optional bytes what pb::putIfPresent does for the other fields. Absent data gets no
// key, while present but empty data gets one, so the two remain distinct.
void putData(Dictionary& d, const char* key, const std::optional<platform::Data>& data) {
  if (data) d.set(key, Value(*data));
}

}  // namespace

// Numbers without a case, such as 6, give "UNKNOWN" and not null, so the result can be printed
// without a check. The strings are literals and need no freeing. A new payload type needs its case
// here too, or it goes by "UNKNOWN".
const char* descriptionFromPayloadSendType(std::int64_t type) {
  switch (type) {
    case 1: return "Request";
    case 2: return "Response";
    case 3: return "ApplicationContext";
    case 4: return "DaemonStarted";
    case 5: return "DaemonsClientsInformation";
    case 9: return "UserInfoComplication";
    case 10: return "FirstUnlockState";
    case 11: return "FirstUnlockRequest";
    case 12: return "FirstUnlockAck";
    case 15: return "PairedSyncComplicationsStarted";
    case 16: return "PairedSyncComplicationsStartedAck";
    default: return "UNKNOWN";
  }
}

// ---- ZelmodProtoMessageRequest ----

void ZelmodProtoMessageRequest::writeTo(pb::DataWriter& writer) const {
  // Presence decides, not the value: a version set to 0 or a flag set to false is written, and a
  // field that was not set takes no bytes. That is how the other end tells "no" from "not said".
  if (version.has()) writer.writeUInt32(1, version.value());
  // Bytes that are present but empty are still written, as a field of length zero.
  if (clientData) writer.writeBytes(2, *clientData);
  if (expectsResponse.has()) writer.writeBool(3, expectsResponse.value());
  if (dictionaryMessage.has()) writer.writeBool(4, dictionaryMessage.value());
  if (isInUse.has()) writer.writeBool(5, isInUse.value());
}

// pb::readFields hands over one tag at a time. A tag joins the field number and the wire type:
// field 3 as a varint is 24, as bytes 26. Field 3 arriving as bytes therefore matches no case and
// is reported as Unknown, and it is skipped, not misread. A field that comes twice keeps the later
// value.
bool ZelmodProtoMessageRequest::readFrom(pb::DataReader& reader) {
  return pb::readFields(reader, [&](std::uint32_t tag) {
    switch (tag) {
      case varintTag(1): version.set(reader.readUInt32()); return FieldRead::Read;
      case lengthDelimitedTag(2): clientData = reader.readBytes(); return FieldRead::Read;
      case varintTag(3): expectsResponse.set(reader.readBool()); return FieldRead::Read;
      case varintTag(4): dictionaryMessage.set(reader.readBool()); return FieldRead::Read;
      case varintTag(5): isInUse.set(reader.readBool()); return FieldRead::Read;
      default: return FieldRead::Unknown;
    }
  });
}

// Lists present fields only, so a missing key means the field was not set, and a record with
// nothing set gives an empty dictionary.
Dictionary ZelmodProtoMessageRequest::dictionaryRepresentation() const {
  Dictionary d;
  pb::putIfPresent(d, "version", version);
  putData(d, "clientData", clientData);
  pb::putIfPresent(d, "expectsResponse", expectsResponse);
  pb::putIfPresent(d, "dictionaryMessage", dictionaryMessage);
  pb::putIfPresent(d, "isInUse", isInUse);
  return d;
}

std::shared_ptr<ZelmodProtoMessageRequest> ZelmodProtoMessageRequest::decode(const platform::Data& data) {
  return decodeRecord<ZelmodProtoMessageRequest>(data);
}

// ---- ZelmodProtoMessageResponse ----

void ZelmodProtoMessageResponse::writeTo(pb::DataWriter& writer) const {
  // The bytes do not say which record they hold, so the message type has to pick the decoder.
  // Field 3 shows why: it is an error code here and a flag in the request, both varints, so a
  // request's expectsResponse of true would read here as errorCode 1 without any complaint.
  if (version.has()) writer.writeUInt32(1, version.value());
  if (clientData) writer.writeBytes(2, *clientData);
  if (errorCode.has()) writer.writeUInt32(3, errorCode.value());
  if (dictionaryMessage.has()) writer.writeBool(4, dictionaryMessage.value());
}

bool ZelmodProtoMessageResponse::readFrom(pb::DataReader& reader) {
  return pb::readFields(reader, [&](std::uint32_t tag) {
    switch (tag) {
      case varintTag(1): version.set(reader.readUInt32()); return FieldRead::Read;
      case lengthDelimitedTag(2): clientData = reader.readBytes(); return FieldRead::Read;
      case varintTag(3): errorCode.set(reader.readUInt32()); return FieldRead::Read;
      case varintTag(4): dictionaryMessage.set(reader.readBool()); return FieldRead::Read;
      default: return FieldRead::Unknown;
    }
  });
}

// An errorCode that was set to 0 is listed, and one that was not set is left out.
Dictionary ZelmodProtoMessageResponse::dictionaryRepresentation() const {
  Dictionary d;
  pb::putIfPresent(d, "version", version);
  putData(d, "clientData", clientData);
  pb::putIfPresent(d, "errorCode", errorCode);
  pb::putIfPresent(d, "dictionaryMessage", dictionaryMessage);
  return d;
}

// No field is required: a record that reads well but lacks its version or payload is returned all
// the same, so callers have to check the fields they depend on.
std::shared_ptr<ZelmodProtoMessageResponse> ZelmodProtoMessageResponse::decode(const platform::Data& data) {
  return decodeRecord<ZelmodProtoMessageResponse>(data);
}

// ---- ZelmodProtoApplicationContext ----

void ZelmodProtoApplicationContext::writeTo(pb::DataWriter& writer) const {
  // These two fields have the same numbers and types as in the message request. A request read as
  // a context would keep them and lose its flags as unknown fields.
  if (version.has()) writer.writeUInt32(1, version.value());
  if (clientData) writer.writeBytes(2, *clientData);
}

bool ZelmodProtoApplicationContext::readFrom(pb::DataReader& reader) {
  return pb::readFields(reader, [&](std::uint32_t tag) {
    switch (tag) {
      case varintTag(1): version.set(reader.readUInt32()); return FieldRead::Read;
      case lengthDelimitedTag(2): clientData = reader.readBytes(); return FieldRead::Read;
      default: return FieldRead::Unknown;
    }
  });
}

Dictionary ZelmodProtoApplicationContext::dictionaryRepresentation() const {
  Dictionary d;
  pb::putIfPresent(d, "version", version);
  putData(d, "clientData", clientData);
  return d;
}

std::shared_ptr<ZelmodProtoApplicationContext> ZelmodProtoApplicationContext::decode(const platform::Data& data) {
  return decodeRecord<ZelmodProtoApplicationContext>(data);
}

// ---- ZelmodProtoDaemonStartedUp ----

void ZelmodProtoDaemonStartedUp::writeTo(pb::DataWriter& writer) const {
  // With the version not set, the record encodes to no bytes at all.
  if (version.has()) writer.writeUInt32(1, version.value());
}

// Further fields from a sender that knows more of them end up in the default branch, so the
// message stays readable here.
bool ZelmodProtoDaemonStartedUp::readFrom(pb::DataReader& reader) {
  return pb::readFields(reader, [&](std::uint32_t tag) {
    switch (tag) {
      case varintTag(1): version.set(reader.readUInt32()); return FieldRead::Read;
      default: return FieldRead::Unknown;
    }
  });
}

Dictionary ZelmodProtoDaemonStartedUp::dictionaryRepresentation() const {
  Dictionary d;
  pb::putIfPresent(d, "version", version);
  return d;
}

std::shared_ptr<ZelmodProtoDaemonStartedUp> ZelmodProtoDaemonStartedUp::decode(const platform::Data& data) {
  return decodeRecord<ZelmodProtoDaemonStartedUp>(data);
}

// ---- ZelmodProtoDaemonClientsInformation ----

void ZelmodProtoDaemonClientsInformation::writeTo(pb::DataWriter& writer) const {
  // informationData travels as plain bytes that are not examined here, so a successful decode says
  // nothing about whether their content can be read.
  if (version.has()) writer.writeUInt32(1, version.value());
  if (informationData) writer.writeBytes(2, *informationData);
}

bool ZelmodProtoDaemonClientsInformation::readFrom(pb::DataReader& reader) {
  return pb::readFields(reader, [&](std::uint32_t tag) {
    switch (tag) {
      case varintTag(1): version.set(reader.readUInt32()); return FieldRead::Read;
      case lengthDelimitedTag(2): informationData = reader.readBytes(); return FieldRead::Read;
      default: return FieldRead::Unknown;
    }
  });
}

Dictionary ZelmodProtoDaemonClientsInformation::dictionaryRepresentation() const {
  Dictionary d;
  pb::putIfPresent(d, "version", version);
  putData(d, "informationData", informationData);
  return d;
}

std::shared_ptr<ZelmodProtoDaemonClientsInformation> ZelmodProtoDaemonClientsInformation::decode(
    const platform::Data& data) {
  return decodeRecord<ZelmodProtoDaemonClientsInformation>(data);
}

// ---- Records of a version and at most one flag ----

#define ZELMOD_FLAG_RECORD(Name, flag, key)                                                    \
  void Name::writeTo(pb::DataWriter& writer) const {                                          \
    if (version.has()) writer.writeUInt32(1, version.value());                                \
    if (flag.has()) writer.writeBool(2, flag.value());                                        \
  }                                                                                           \
  bool Name::readFrom(pb::DataReader& reader) {                                               \
    return pb::readFields(reader, [&](std::uint32_t tag) {                                    \
      switch (tag) {                                                                          \
        case varintTag(1): version.set(reader.readUInt32()); return FieldRead::Read;          \
        case varintTag(2): flag.set(reader.readBool()); return FieldRead::Read;               \
        default: return FieldRead::Unknown;                                                   \
      }                                                                                       \
    });                                                                                       \
  }                                                                                           \
  Dictionary Name::dictionaryRepresentation() const {                                         \
    Dictionary d;                                                                             \
    pb::putIfPresent(d, "version", version);                                                  \
    pb::putIfPresent(d, key, flag);                                                           \
    return d;                                                                                 \
  }                                                                                           \
  std::shared_ptr<Name> Name::decode(const platform::Data& data) { return decodeRecord<Name>(data); }

// The same four methods for a record that has a version alone. Each line but the last needs its
// backslash, and a line comment inside the body would swallow everything after it, because the
// lines are joined before comments are removed.
#define ZELMOD_VERSION_RECORD(Name)                                                           \
  void Name::writeTo(pb::DataWriter& writer) const {                                          \
    if (version.has()) writer.writeUInt32(1, version.value());                                \
  }                                                                                           \
  bool Name::readFrom(pb::DataReader& reader) {                                               \
    return pb::readFields(reader, [&](std::uint32_t tag) {                                    \
      if (tag == varintTag(1)) {                                                              \
        version.set(reader.readUInt32());                                                     \
        return FieldRead::Read;                                                               \
      }                                                                                       \
      return FieldRead::Unknown;                                                              \
    });                                                                                       \
  }                                                                                           \
  Dictionary Name::dictionaryRepresentation() const {                                         \
    Dictionary d;                                                                             \
    pb::putIfPresent(d, "version", version);                                                  \
    return d;                                                                                 \
  }                                                                                           \
  std::shared_ptr<Name> Name::decode(const platform::Data& data) { return decodeRecord<Name>(data); }

// Each use expands to complete definitions, so no semicolon follows. The flag is field 2 in all
// three flag records, which makes their bytes interchangeable: only the message type tells a state
// from its acknowledgement. The member and its dictionary key are passed separately and have to be
// kept in step by hand.
ZELMOD_FLAG_RECORD(ZelmodProtoFirstUnlockState, firstUnlocked, "firstUnlocked")
ZELMOD_VERSION_RECORD(ZelmodProtoFirstUnlockRequest)
ZELMOD_FLAG_RECORD(ZelmodProtoFirstUnlockAck, acknowledgedState, "acknowledgedState")
ZELMOD_VERSION_RECORD(ZelmodProtoPairedSyncComplicationsStarted)
ZELMOD_FLAG_RECORD(ZelmodProtoPairedSyncComplicationsStartedAck, success, "success")

#undef ZELMOD_FLAG_RECORD
#undef ZELMOD_VERSION_RECORD

// ---- ZelmodProtoUserInfoTransfer ----

void ZelmodProtoUserInfoTransfer::writeTo(pb::DataWriter& writer) const {
  if (version.has()) writer.writeUInt32(1, version.value());
  if (clientData) writer.writeBytes(2, *clientData);
  // An identifier that is present but empty is still written; only an absent one is left out.
  if (transferIdentifier) writer.writeString(3, *transferIdentifier);
}

bool ZelmodProtoUserInfoTransfer::readFrom(pb::DataReader& reader) {
  return pb::readFields(reader, [&](std::uint32_t tag) {
    switch (tag) {
      case varintTag(1): version.set(reader.readUInt32()); return FieldRead::Read;
      case lengthDelimitedTag(2): clientData = reader.readBytes(); return FieldRead::Read;
      // Strings and bytes share the length-delimited wire type, so the number alone separates this
      // field from clientData. Exchanging 2 and 3 on one side only would get past the tag check
      // and put each value in the other's place.
      case lengthDelimitedTag(3): transferIdentifier = reader.readString(); return FieldRead::Read;
      default: return FieldRead::Unknown;
    }
  });
}

Dictionary ZelmodProtoUserInfoTransfer::dictionaryRepresentation() const {
  Dictionary d;
  pb::putIfPresent(d, "version", version);
  putData(d, "clientData", clientData);
  // Set by hand because putData takes bytes and this is text; the rule is the same, no key when
  // absent.
  if (transferIdentifier) d.set("transferIdentifier", Value(*transferIdentifier));
  return d;
}

std::shared_ptr<ZelmodProtoUserInfoTransfer> ZelmodProtoUserInfoTransfer::decode(const platform::Data& data) {
  return decodeRecord<ZelmodProtoUserInfoTransfer>(data);
}

}  // namespace zelmod
