/*
 * Keeps a counter on disk as decimal text and orders two counters as wrapping serial numbers.
 * Reading and parsing both answer 0 when no usable number is found, so a caller can't tell that
 * from a stored 0.
 */
#include "daemons/watch-faces/store/ZTKDSequenceId.h"

#include <cctype>
#include <string>

#include "platform/base/Files.h"

namespace hostrand {

std::uint64_t ZTKDReadSequenceId(const std::filesystem::path& file) {
  auto data = platform::files::readFile(file);
  if (!data.ok()) return 0;
  return ZTKDParseSequenceId(data.value());
}

std::uint64_t ZTKDParseSequenceId(const std::vector<std::uint8_t>& bytes) {
  std::size_t i = 0;
  while (i < bytes.size() && std::isspace(bytes[i])) ++i;
  std::uint64_t value = 0;
  bool any = false;
  for (; i < bytes.size() && bytes[i] >= '0' && bytes[i] <= '9'; ++i) {
    const std::uint64_t digit = bytes[i] - '0';
    // Tested before multiplying, so nothing wraps: after 1844674407370955161 a digit 5 still fits,
    // a 6 gives 0.
    if (value > (UINT64_MAX - digit) / 10) return 0;  // more than a counter can hold: damaged
    value = value * 10 + digit;
    any = true;
  }
  return any ? value : 0;
}

bool ZTKDWriteSequenceId(std::uint64_t id, const std::filesystem::path& file) {
  std::string text = std::to_string(id);
  return platform::files::writeAtomically(file, platform::Data(text.begin(), text.end()),
                                          platform::files::DataProtection::CompleteUntilFirstUserAuthentication)
      .ok();
}

bool ZTKDSequenceIdPrecedes(std::uint64_t a, std::uint64_t b) {
  const std::uint64_t d = a > b ? a - b : b - a;
  if (d == 0) return false;
  // Far apart means wrapped: UINT64_MAX precedes 2, though it is the larger number.
  return d < 9223372036854775807ULL ? a < b : a > b;
}

}  // namespace hostrand
