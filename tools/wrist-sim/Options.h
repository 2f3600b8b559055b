// The simulator's command line.
//
//   wrist-sim [options]                 run the device until SIGTERM, SIGINT or "quit"
//   wrist-sim ctl [where] COMMAND...    send one control command to a running device and
//                                       print its answer (exit status 0 for "ok ...")
//
// Options:
//   --state-dir DIR         identity and control socket (default <device root>/wrist-sim/<host name>)
//   --peer-socket PATH      the link service's peer socket (default: under the device root)
//   --control PATH          the control socket (default <state dir>/control.sock)
//   --bluetooth-uuid UUID   the device's Bluetooth UUID (default: the radio's identifier for
//                           it, or the stored or a generated one without the radio)
//   --name NAME  --os-version X.Y[.Z]  --os-build BUILD    the rest of the identity
//   --needs-update          a device whose system this phone cannot pair with as it is: it
//                           announces compatibility versions below the phone's, its
//                           pairing pattern asks for an update, and its update side offers
//                           one; installing it boots the device into that system (kept in
//                           the identity, so a restart stays updated)
//   --host-name NAME        the device's name on the radio (default "wrist")
//   --advertise-name NAME   the advertised local name (default: the device name)
//   --service-uuid UUID     the advertised service (default: the pairing service)
//   --no-radio              stay off the radio
//   --handle SERVICE=KIND   answer SERVICE with a handler of KIND ("echo", "ping", "registry")
//   -x, --execute COMMAND   a control command carried out before the link is dialled
//                           (repeatable): "drop", "delay 2 SERVICE", "disconnect", ...
//   --capabilities LIST     the capabilities the device announces in its properties, by
//                           name (wheelchair, cellular, music-autostart, nfc, elevation,
//                           sos, finding-lock, finding) or UUID, comma-separated: "set-property capabilities"
//                           carried out before the link is dialled, in its place among -x
//   --render-pattern FILE   write the device's pairing pattern, as the phone's camera films
//                           it (1280 x 720, two frames per block, one cycle), to a raw 420f
//                           file and exit; the payload is the advertised name
// "ctl" takes --state-dir, --control and --host-name to find the device.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/Result.h"
#include "tools/wrist-sim/WristDevice.h"

namespace wristsim {

struct Options {
  enum class Mode { Run, Control, Help, RenderPattern };
  Mode mode = Mode::Run;
  WristConfig config;
  std::filesystem::path controlSocket;  // filled from the state directory when not given
  std::vector<std::pair<std::string, std::string>> handlers;  // service, kind
  std::string controlCommand;
  // ctl --until PATTERN [--for SECONDS]: ask until the answer matches PATTERN.
  std::optional<std::string> controlUntil;
  double controlFor = 30.0;
  std::filesystem::path patternFile;
};

inline constexpr const char* kControlSocketName = "control.sock";

platform::Result<Options> parseOptions(const std::vector<std::string>& arguments);
const char* usageText();

}  // namespace wristsim
