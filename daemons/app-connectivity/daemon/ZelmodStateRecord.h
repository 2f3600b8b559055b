// The daemon's state for the log's state capture: the dump texts of the monitor, the
// central object and the complication push service, as one serialised-object record.
//
// Contract:
// - text() starts with a line feed, then each non-empty part followed by a line feed, and
//   ends with the line "Tethrix State End".
// - make() serialises the text as a binary property list; the record's title is
//   "Tethrix State" and its size the length of that data. No record for an empty text.
// - encode() lays the record out for the capture: the kind (4 bytes, little endian), the
//   title in a field of kTitleLength bytes ending in NUL, the size (4 bytes, little
//   endian), then the data. decode() reads that back; nothing for anything else.
// - write() replaces kZelmodStateRecordFile under the device root with the encoded record,
//   whole, atomically.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Result.h"
#include "platform/base/Value.h"

namespace zelmod {

inline constexpr const char* kZelmodStateRecordFile = "/var/mobile/Library/Logs/StateCapture/com.orvek.zelmod.state";

struct ZelmodStateRecord {
  static constexpr std::uint32_t kKindSerializedObject = 1;
  static constexpr std::size_t kTitleLength = 64;

  std::uint32_t kind = kKindSerializedObject;
  std::string title;
  std::uint32_t size = 0;
  platform::Data data;

  static std::string text(const std::vector<std::string>& parts);
  static std::optional<ZelmodStateRecord> make(const std::string& text);
  platform::Data encode() const;
  static std::optional<ZelmodStateRecord> decode(const platform::Data& bytes);
  platform::Status write() const;
};

}  // namespace zelmod
