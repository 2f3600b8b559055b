// Byte fixtures written as hexadecimal text ("08 96 01").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform::protobuf::testing {

// Digits pair up in order and every other character is skipped, so spacing is free and may even
// split a pair. A last digit without a partner is dropped: "08 9" gives just 08.
inline std::vector<std::uint8_t> hex(std::string_view text) {
  std::vector<std::uint8_t> bytes;
  // Negative means no first digit is waiting; real digits are 0 to 15.
  int high = -1;
  for (char c : text) {
    int nibble;
    if (c >= '0' && c <= '9') {
      nibble = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      nibble = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      nibble = c - 'A' + 10;
    } else {
      continue;
    }
    if (high < 0) {
      high = nibble;
    } else {
      bytes.push_back(static_cast<std::uint8_t>(high << 4 | nibble));
      high = -1;
    }
  }
  return bytes;
}

// Lower case with single spaces between bytes, so expected text must be written the same way.
inline std::string toHex(const std::vector<std::uint8_t>& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i) text += ' ';
    text += digits[bytes[i] >> 4];
    text += digits[bytes[i] & 15];
  }
  return text;
}

}  // namespace platform::protobuf::testing
