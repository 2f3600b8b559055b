// Records kept one after another in a file that only grows (a journal, a log): each is a
// binary property list behind its length in four big-endian bytes, so that a reader knows
// where each record ends and stops at one that a killed writer left cut short.
#pragma once

#include <cstddef>
#include <optional>

#include "platform/base/Value.h"

namespace platform::plist {

// The record's bytes with their length in front; empty when it cannot be encoded.
Data framedRecord(const Dictionary& record);

struct FramedRecord {
  // Nothing when the record's bytes are not a dictionary.
  std::optional<Dictionary> record;
  // Where the next record begins.
  std::size_t next = 0;
};
// The record that begins at `at`; nothing when the bytes from there hold no whole one.
std::optional<FramedRecord> nextFramedRecord(const Data& bytes, std::size_t at);

}  // namespace platform::plist
