// Posts carry no payload. A poster that must say who sent a post, or what it is about,
// sets the name's state first and posts then; the receiver reads the state when the post
// arrives. The two steps are not one: a receiver may read the state of a later post.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/notify/Notify.h"

namespace platform::notify {

StatusCode postWithState(std::string_view name, std::uint64_t state);
// The name's state now; 0 when it was never set or the centre cannot be asked.
std::uint64_t stateOf(std::string_view name);

}  // namespace platform::notify
