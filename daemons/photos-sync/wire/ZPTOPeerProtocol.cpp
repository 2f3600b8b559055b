/*
 * Turns payload bytes into the peer protocol's records and maps undecodable input to one shared
 * error. The video request and response need separate decoders because field 1 is a uuid in one
 * and a success flag in the other.
 */
#include "daemons/photos-sync/wire/ZPTOPeerProtocol.h"

#include "platform/protobuf/DataReader.h"

namespace photossync {

platform::Error ZPTOUndecodableError() {
  return platform::Error::withDescription("ZPTOPeerProtocol", 1, "not a photos record");
}

platform::Result<ZPTOLumentoVideoRequestRecord> ZPTOLumentoVideoRequestRecord::decode(const platform::Data& bytes) {
  auto decoded = ZPTOLegacyLumentoVideo::decodeRequest(bytes);
  if (!decoded) return ZPTOUndecodableError();
  return ZPTOLumentoVideoRequestRecord{std::move(*decoded)};
}

platform::Result<ZPTOLumentoVideoResponseRecord> ZPTOLumentoVideoResponseRecord::decode(const platform::Data& bytes) {
  auto decoded = ZPTOLegacyLumentoVideo::decodeResponse(bytes);
  if (!decoded) return ZPTOUndecodableError();
  return ZPTOLumentoVideoResponseRecord{std::move(*decoded)};
}

platform::Result<ZPTONothing> ZPTONothing::decode(const platform::Data& bytes) {
  platform::protobuf::DataReader reader(bytes);
  // An empty payload skips the loop and is accepted. 48 01, a varint in field 9, is passed over,
  // while a lone FF is an unfinished tag and gives the error.
  while (reader.hasMore() && !reader.hasError()) {
    const auto tag = reader.readTag();
    if (reader.hasError() || !reader.skipField(tag)) return ZPTOUndecodableError();
  }
  if (reader.hasError()) return ZPTOUndecodableError();
  return ZPTONothing{};
}

}  // namespace photossync
