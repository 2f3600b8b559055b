/*
 * Turns a picture record into a keyed archive and back, giving empty bytes when archiving fails
 * and an error when the bytes hold no dictionary of plain values.
 */
#include "daemons/screenshots/wire/SCRSPeerProtocol.h"

#include "platform/base/Archive.h"

namespace screenshots {

platform::Data SCRSPictureRecord::encode() const {
  auto archive = platform::archive::KeyedArchiver::archivedDataWithRootValue(platform::Value(values));
  return archive.ok() ? std::move(archive).value() : platform::Data{};
}

platform::Result<SCRSPictureRecord> SCRSPictureRecord::decode(const platform::Data& bytes) {
  auto root = platform::archive::KeyedUnarchiver::unarchiveRootValue(bytes);
  const auto notAPicture = [] {
    return platform::Error::withDescription("com.orvek.pixmar", 3, "no picture record");
  };
  if (!root.ok() || !root.value().asDictionary()) return notAPicture();
  // Only the types of the values are checked, not the keys: an empty dictionary passes, so the
  // receiver must look for "t" and "d" itself. One value of another type rejects the whole record.
  for (const auto& [key, value] : *root.value().asDictionary()) {
    switch (value.type()) {
      case platform::ValueType::Int:
      case platform::ValueType::UInt:
      case platform::ValueType::Double:
      case platform::ValueType::Bool:
      case platform::ValueType::String:
      case platform::ValueType::Data:
      case platform::ValueType::Date: break;
      default: return notAPicture();
    }
  }
  return SCRSPictureRecord{*root.value().asDictionary()};
}

}  // namespace screenshots
