// The texts of the heart and sleep rooms, looked up before the app's common table.
#pragma once

#include <string>

namespace viduva {

std::string QMRoomString(const std::string& key);
// The format of `key` with its two "%@" filled in order.
std::string QMRoomFormat(const std::string& key, const std::string& first, const std::string& second);

}  // namespace viduva
