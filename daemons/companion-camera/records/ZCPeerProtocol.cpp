/*
 * Checks raw payload bytes against a camera record's field table before a record is built from
 * them. ZCWireShapeFits() walks the bytes tag by tag, asks takes() whether a listed field may come
 * under that wire type, and steps over the value without keeping it. No state is held between
 * calls, and ZCWire::decode() turns a refusal into ZCWireShapeError().
 */
#include "daemons/companion-camera/records/ZCPeerProtocol.h"

namespace companioncamera {

namespace {

// The wire types a field of this kind may come under.
bool takes(ZCFieldKind kind, unsigned wireType) {
  switch (kind) {
    case ZCFieldKind::Enum:
    case ZCFieldKind::Int32:
    case ZCFieldKind::UInt32:
    case ZCFieldKind::Bool:
      return wireType == 0;
    case ZCFieldKind::Float:
      return wireType == 5;
    case ZCFieldKind::Double:
      return wireType == 1;
    case ZCFieldKind::Bytes:
    case ZCFieldKind::Nested:
      return wireType == 2;
    // A list may come as one element per tag or packed into one length-delimited run; readField()
    // reads both.
    case ZCFieldKind::RepeatedEnum:
      return wireType == 0 || wireType == 2;
    case ZCFieldKind::RepeatedFloat:
      return wireType == 5 || wireType == 2;
  }
  return false;
}

}  // namespace

const std::vector<ZCFieldSpec>& ZCNoFields::kFields() {
  static const std::vector<ZCFieldSpec> none;
  return none;
}

platform::Error ZCWireShapeError() {
  return platform::Error::withDescription("ZCCameraPeerProtocol", 1, "not a camera record");
}

bool ZCWireShapeFits(const std::vector<ZCFieldSpec>& fields, std::span<const std::uint8_t> bytes) {
  std::size_t at = 0;
  // A varint's value; false when the bytes end inside it.
  auto varint = [&](std::uint64_t& value) {
    value = 0;
    for (unsigned shift = 0; at < bytes.size() && shift < 64; shift += 7) {
      const std::uint8_t byte = bytes[at++];
      value |= static_cast<std::uint64_t>(byte & 0x7f) << shift;
      if (!(byte & 0x80)) return true;
    }
    return false;
  };
  while (at < bytes.size()) {
    std::uint64_t tag = 0;
    if (!varint(tag)) return true;  // cut short
    const unsigned wireType = static_cast<unsigned>(tag & 7);
    const std::uint64_t number = tag >> 3;
    if (wireType > 5) return false;
    // A number the table does not list passes under any wire type up to 5. Tag 0x0d (13), for
    // example, is field 1 under wire type 5.
    for (const auto& field : fields) {
      if (field.number == number && !takes(field.kind, wireType)) return false;
    }
    std::uint64_t skipped = 0;
    switch (wireType) {
      case 0:
        if (!varint(skipped)) return true;
        break;
      case 1:
        if (bytes.size() - at < 8) return true;
        at += 8;
        break;
      case 5:
        if (bytes.size() - at < 4) return true;
        at += 4;
        break;
      case 2:
        if (!varint(skipped)) return true;
        // Compared with what is left, not added to the position first, since a huge length could
        // wrap the sum round.
        if (skipped > bytes.size() - at) return false;
        at += static_cast<std::size_t>(skipped);
        break;
      default:  // group markers carry nothing of their own
        break;
    }
  }
  return true;
}

}  // namespace companioncamera
