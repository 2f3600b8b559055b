/*
 * Keeps property lists as XML text in the program and decodes the requested one on each call. The
 * lookup goes by exact name, and both an unknown name and a decoding failure come back through the
 * Result.
 */
#include "apps/Vazuda/settings-host/TRVSettingsHostPlists.h"

#include <map>
#include <string>

#include "platform/base/PropertyList.h"

namespace vazuda {

namespace {

// The emergency call pane: the contacts group (the pane adds one row per contact after
// it), the way to the Medical ID where they are edited, and the side button's switch.
constexpr const char* kSOSSettings = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0">
<dict>
  <key>title</key><string>SOS_TITLE</string>
  <key>stringsTable</key><string>SOSSettings</string>
  <key>items</key>
  <array>
    <dict>
      <key>cell</key><string>PSGroupCell</string>
      <key>id</key><string>SOS_CONTACTS_GROUP_ID</string>
      <key>label</key><string>SOS_CONTACTS_HEADER</string>
    </dict>
    <dict>
      <key>cell</key><string>PSButtonCell</string>
      <key>id</key><string>SOS_EDIT_CONTACTS_ID</string>
      <key>label</key><string>SOS_EDIT_CONTACTS_IN_HEALTH</string>
      <key>action</key><string>openHealthApp</string>
    </dict>
    <dict>
      <key>cell</key><string>PSGroupCell</string>
      <key>id</key><string>LONG_PRESS_TRIGGERS_SOS_GROUP_ID</string>
    </dict>
    <dict>
      <key>cell</key><string>PSSwitchCell</string>
      <key>id</key><string>LONG_PRESS_TRIGGERS_SOS_ID</string>
      <key>label</key><string>LONG_PRESS_TRIGGERS_SOS</string>
    </dict>
  </array>
</dict>
</plist>
)";

}  // namespace

platform::Result<platform::Value> TRVSettingsHostPropertyList(std::string_view name) {
  // The map is built once, on the first call, and holds pointers to literals that last as long as
  // the program. std::less<> lets find() compare a string_view directly, without a temporary
  // std::string.
  static const std::map<std::string, const char*, std::less<>> lists = {{"SOSSettings", kSOSSettings}};
  const auto it = lists.find(name);
  if (it == lists.end()) {
    // An unknown name gets the same error code as damaged data; the description, which carries the
    // name, tells the two apart.
    return platform::Error::withDescription(platform::plist::kErrorDomain, platform::plist::kErrorCorrupt,
                                            "the settings host has no property list " + std::string(name));
  }
  // The view measures the literal up to its terminating zero, so the size passed on leaves that
  // zero out. A list added here must not contain a zero byte, or it would be cut short there.
  const std::string_view text = it->second;
  return platform::plist::decode(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

}  // namespace vazuda
