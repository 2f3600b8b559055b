#include "platform/pairingsupport/ZSKFindLocally.h"

#include "platform/base/Files.h"

namespace platform::pairingsupport {

namespace {

using pb::FieldRead;

void writeStamp(pb::DataWriter& writer, double stamp) { writer.writeDouble(1, stamp); }

bool readStamp(pb::DataReader& reader, double& stamp) {
  return pb::readFields(reader, [&](std::uint32_t tag) {
    if (tag != pb::fixed64Tag(1)) return FieldRead::Unknown;
    stamp = reader.readDouble();
    return FieldRead::Read;
  });
}

bool readFlag(pb::DataReader& reader, bool& flag) {
  return pb::readFields(reader, [&](std::uint32_t tag) {
    if (tag != pb::varintTag(1)) return FieldRead::Unknown;
    flag = reader.readBool();
    return FieldRead::Read;
  });
}

}  // namespace

std::filesystem::path ZSKSoundResourcePath() {
  return files::devicePath("/System/Library/PrivateFrameworks/PairingSupport.framework/ping.aiff");
}

void ZSKProtoPlaySoundRequest::writeTo(pb::DataWriter& writer) const { writeStamp(writer, timeStamp); }
bool ZSKProtoPlaySoundRequest::readFrom(pb::DataReader& reader) { return readStamp(reader, timeStamp); }
Dictionary ZSKProtoPlaySoundRequest::dictionaryRepresentation() const {
  return Dictionary{{"timeStamp", Value(timeStamp)}};
}

void ZSKProtoPlaySoundAndFlashLEDRequest::writeTo(pb::DataWriter& writer) const { writeStamp(writer, timeStamp); }
bool ZSKProtoPlaySoundAndFlashLEDRequest::readFrom(pb::DataReader& reader) { return readStamp(reader, timeStamp); }
Dictionary ZSKProtoPlaySoundAndFlashLEDRequest::dictionaryRepresentation() const {
  return Dictionary{{"timeStamp", Value(timeStamp)}};
}

void ZSKProtoDidPlaySoundResponse::writeTo(pb::DataWriter& writer) const { writer.writeBool(1, didPlay); }
bool ZSKProtoDidPlaySoundResponse::readFrom(pb::DataReader& reader) { return readFlag(reader, didPlay); }
Dictionary ZSKProtoDidPlaySoundResponse::dictionaryRepresentation() const {
  return Dictionary{{"didPlay", Value(didPlay)}};
}

void ZSKProtoDidPlaySoundAndFlashLEDResponse::writeTo(pb::DataWriter& writer) const { writer.writeBool(1, didPlay); }
bool ZSKProtoDidPlaySoundAndFlashLEDResponse::readFrom(pb::DataReader& reader) { return readFlag(reader, didPlay); }
Dictionary ZSKProtoDidPlaySoundAndFlashLEDResponse::dictionaryRepresentation() const {
  return Dictionary{{"didPlay", Value(didPlay)}};
}

}  // namespace platform::pairingsupport
