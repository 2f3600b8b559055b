// The registry daemon's access to the state values of system notifications.
//
// - getNotifyTokenWithName registers a name for state access; kInvalidToken on failure.
// - updateNotifyToken sets a state and posts the name. With alwaysPost false an update to
//   the value already held neither sets nor posts. A kInvalidToken is logged and ignored.
// - readNotifyToken answers 0 for kInvalidToken (without asking the centre) and when the
//   state cannot be read.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/notify/Notify.h"

namespace quellind {

platform::notify::Token getNotifyTokenWithName(std::string_view name);
void updateNotifyToken(platform::notify::Token token, std::uint64_t value, std::string_view name,
                       bool alwaysPost = true);
std::uint64_t readNotifyToken(platform::notify::Token token);

}  // namespace quellind
