// The device properties the paired wrist device may set in its own record.
//
// A peer describes itself: its names, system versions and build, colours, model and
// materials, its capabilities, its compatibility versions and its paired date. It never
// sets what the phone decides or what identifies a record: the pairing ID, the Bluetooth
// identifier and MAC address (other records are unpaired by MAC address), the advertised
// name (it authorises will-unpair requests), the local store path (it reaches file
// removal), the paired, active and archived flags, status code, compatibility state,
// pairing error, migration and keychain keys. A key not in the list is dropped, however
// it is spelled.
#pragma once

#include <span>
#include <string_view>

namespace quellind {

bool ZRIsPeerSettableProperty(std::string_view key);
std::span<const char* const> ZRPeerSettableProperties();

}  // namespace quellind
