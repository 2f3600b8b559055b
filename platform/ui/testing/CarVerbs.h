// The runner's car screen: `--car-screen WxH` attaches one before the launch, and these
// verbs work it (an application's own verb of the same name wins):
//   carconnect [WxH] [touch|knob|touchpad]... | cardisconnect
//   carkey NAME | carhold NAME SECONDS | carflood COUNT [disconnect]   (disconnect: the car goes
//       while the flood is still on its way)
//       NAME: green, white, red, mute, delete, 0-9, star, pound, or PAGE:USAGE (numbers)
//   knob turn STEPS | knob press | cartap Q | carawait Q [SECONDS] | cardump | carsnapshot NAME
//   limitedui on|off [thread]      (the soft keypad limited while the car moves)
//   carsetting hid normal|fail|silent | carsetting lag SECONDS | carsetting device silent|normal
// After every step the car's window, while one shows, is kept as "NNN-verb-car.png" beside
// the phone's picture.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/ui/Geometry.h"
#include "platform/ui/testing/Runner.h"

namespace platform::ui::testing {

// Hands each verb to `add` (the runner keeps an application's verb of the same name).
void registerCarVerbs(const std::function<void(const std::string&, ScriptVerb)>& add);
// "WxH" as a size; none when it does not read as one.
std::optional<CGSize> parseCarScreenSize(const std::string& text);
// The car window's PNG, when one shows; true when there was nothing to write.
bool writeCarSnapshot(const std::filesystem::path& path);

}  // namespace platform::ui::testing
