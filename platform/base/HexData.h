#pragma once
// Bytes written as hex text (hexString, Value.h) read back: for files whose format has no
// type for bytes (JSON, log lines).
#include <optional>
#include <string_view>

#include "platform/base/Value.h"

namespace platform {

// Two digits a byte, either case; nullopt for an odd length or any other character.
std::optional<Data> dataFromHexString(std::string_view text);

}  // namespace platform
