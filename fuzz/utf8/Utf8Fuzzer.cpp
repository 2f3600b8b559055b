// The UTF-8 validator on arbitrary bytes, held to a second reading written differently:
// the table of well-formed byte sequences (each row a lead range and the ranges of the
// bytes that may follow it). The decoder must also step through valid text to its end,
// and encoding what it decodes must give the bytes back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/base/Utf8.h"

namespace {

struct Row {
  std::uint8_t leadLow, leadHigh;
  std::uint8_t secondLow, secondHigh;
  int length;
};

// Rows after the first: the second byte's range; any further byte is 80..BF.
constexpr Row kRows[] = {
    {0xC2, 0xDF, 0x80, 0xBF, 2}, {0xE0, 0xE0, 0xA0, 0xBF, 3}, {0xE1, 0xEC, 0x80, 0xBF, 3},
    {0xED, 0xED, 0x80, 0x9F, 3}, {0xEE, 0xEF, 0x80, 0xBF, 3}, {0xF0, 0xF0, 0x90, 0xBF, 4},
    {0xF1, 0xF3, 0x80, 0xBF, 4}, {0xF4, 0xF4, 0x80, 0x8F, 4},
};

bool wellFormed(const std::uint8_t* p, std::size_t n) {
  std::size_t i = 0;
  while (i < n) {
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    const Row* row = nullptr;
    for (const Row& r : kRows) {
      if (p[i] >= r.leadLow && p[i] <= r.leadHigh) row = &r;
    }
    if (!row || n - i < static_cast<std::size_t>(row->length)) return false;
    if (p[i + 1] < row->secondLow || p[i + 1] > row->secondHigh) return false;
    for (int k = 2; k < row->length; ++k) {
      if (p[i + static_cast<std::size_t>(k)] < 0x80 || p[i + static_cast<std::size_t>(k)] > 0xBF) return false;
    }
    i += static_cast<std::size_t>(row->length);
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const bool valid = platform::isValidUtf8(text);
  if (valid != wellFormed(data, size)) std::abort();
  if (!valid) return 0;
  std::string again;
  for (std::size_t i = 0; i < text.size();) {
    const auto sequence = platform::decodeUtf8(text, i);
    if (!sequence || sequence->length == 0 || sequence->length > 4) std::abort();
    platform::appendUtf8(again, sequence->codePoint);
    i += sequence->length;
  }
  if (again != text) std::abort();
  return 0;
}
