#include "tools/wrist-sim/pattern/PairingCode.h"

#include <algorithm>
#include <optional>

namespace wrist_sim::pattern {

namespace {

// The code version and the pairing version of the devices this simulator plays: a
// current device that sets up its link alongside the Bluetooth pairing.
constexpr const char* kCodeVersion = "1";
constexpr const char* kPairingVersion = "2";
constexpr const char* kOutdatedPairingVersion = "0";

void appendField(std::string& out, const std::string& field, bool first) {
  if (!first) out += '|';
  for (char c : field) {
    if (c == '|' || c == '\\') out += '\\';
    out += c;
  }
}

}  // namespace

std::string PairingCodeText(const PairingCode& code) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string key;
  for (auto byte : code.oobKey) {
    key += kHex[byte >> 4];
    key += kHex[byte & 0x0F];
  }
  const std::string fields[] = {kCodeVersion, code.needsUpdate ? kOutdatedPairingVersion : kPairingVersion, code.advertisedName, key,
                                std::to_string(code.material), std::to_string(code.size), code.systemVersion};
  std::string out;
  for (const std::string& field : fields) appendField(out, field, &field == fields);
  return out;
}

std::optional<Payload> PairingPayload(const std::string& text) {
  Payload payload{};
  if (text.size() > payload.size()) return std::nullopt;
  std::copy(text.begin(), text.end(), payload.begin());
  return payload;
}

}  // namespace wrist_sim::pattern
