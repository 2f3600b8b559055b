// sensors: what the phone's motion sensors and location receiver report, written into
// this device root's settings (DEVICE_ROOT), for the demo run and the tests.
//
//   sensors motion FILE                  the motion timeline (platform/motion)
//   sensors motion-setting KEY VALUE     Fails|Silent|CalibrationLost true|false, LagSeconds N
//   sensors location FILE                the location timeline (platform/location)
//   sensors location-setting KEY VALUE   UpdatesFail true|false, UpdateLagSeconds N, UpdatesStopAfter N
//   sensors authorize BUNDLE STATUS      an application's authorisation (0..4)
//   sensors answer BUNDLE STATUS         what a request of that application is answered
//   sensors services on|off              the phone's location services switch
//   sensors device-property KEY true|false   a property of the device ("ForcesElevation",
//                                        "CompactFontDevice", "InternalInstall")
//
// A timeline is checked before it is named: one that cannot be read is refused (status 1).
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include "platform/base/Files.h"
#include "platform/base/UserDefaults.h"
#include "platform/location/CLLocationManager.h"
#include "platform/motion/CMMotionManager.h"

namespace {

int fail(const std::string& why) {
  std::fprintf(stderr, "sensors: %s\n", why.c_str());
  return 1;
}

platform::Value parsed(const std::string& text) {
  if (text == "true") return platform::Value(true);
  if (text == "false") return platform::Value(false);
  char* end = nullptr;
  const double d = std::strtod(text.c_str(), &end);
  if (!text.empty() && *end == '\0') return text.find('.') == std::string::npos ? platform::Value(static_cast<std::int64_t>(d)) : platform::Value(d);
  return platform::Value(text);
}

int write(const char* domain, const std::string& key, platform::Value value) {
  auto& d = platform::UserDefaults::shared();
  auto set = d.setAppValue(key, std::move(value), domain);
  if (!set.ok()) return fail("cannot write the settings: " + set.error().description());
  return d.synchronize(domain).ok() ? 0 : fail("cannot write the settings");
}

int statusFor(const std::string& key, const std::string& bundle, const std::string& status) {
  char* end = nullptr;
  const long s = std::strtol(status.c_str(), &end, 10);
  if (*end != '\0' || s < 0 || s > 4) return fail("a status is 0 to 4");
  namespace pl = platform::location;
  auto& d = platform::UserDefaults::shared();
  platform::Value all = d.copyAppValue(key, pl::kCLSettingsDomain);
  platform::Dictionary entries = all.isDictionary() ? *all.asDictionary() : platform::Dictionary{};
  entries.set(bundle, platform::Value(static_cast<std::int64_t>(s)));
  return write(pl::kCLSettingsDomain, key, platform::Value(std::move(entries)));
}

}  // namespace

int main(int argc, char** argv) {
  namespace pm = platform::motion;
  namespace pl = platform::location;
  const std::string verb = argc > 1 ? argv[1] : "";
  if (verb == "motion" && argc == 3) {
    const std::string path = std::filesystem::absolute(argv[2]).string();
    auto timeline = pm::CMMotionTimeline::load(path);
    if (!timeline.ok()) return fail(timeline.error().description());
    return write(pm::kCMSettingsDomain, pm::kCMTimelineKey, platform::Value(path));
  }
  if (verb == "location" && argc == 3) {
    const std::string path = std::filesystem::absolute(argv[2]).string();
    auto data = platform::files::readFile(path);
    if (!data) return fail("cannot read " + path);
    auto timeline = pl::CLLocationTimeline::parse(platform::stringFromData(*data));
    if (!timeline.ok()) return fail(timeline.error().description());
    return write(pl::kCLSettingsDomain, pl::kCLTimelineKey, platform::Value(path));
  }
  if (verb == "motion-setting" && argc == 4) {
    static const std::set<std::string> keys = {pm::kCMFailsKey, pm::kCMSilentKey, pm::kCMCalibrationLostKey, pm::kCMLagSecondsKey};
    if (!keys.count(argv[2])) return fail(std::string("no motion setting ") + argv[2]);
    return write(pm::kCMSettingsDomain, argv[2], parsed(argv[3]));
  }
  if (verb == "location-setting" && argc == 4) {
    static const std::set<std::string> keys = {pl::kCLUpdatesFailKey, pl::kCLUpdateLagSecondsKey, pl::kCLUpdatesStopAfterKey};
    if (!keys.count(argv[2])) return fail(std::string("no location setting ") + argv[2]);
    return write(pl::kCLSettingsDomain, argv[2], parsed(argv[3]));
  }
  if (verb == "device-property" && argc == 4) {
    static const std::set<std::string> keys = {"ForcesElevation", "CompactFontDevice", "InternalInstall"};
    if (!keys.count(argv[2])) return fail(std::string("no device property ") + argv[2]);
    return write("com.orvek.deviceproperties", argv[2], parsed(argv[3]));
  }
  if (verb == "authorize" && argc == 4) return statusFor(pl::kCLApplicationAuthorizationsKey, argv[2], argv[3]);
  if (verb == "answer" && argc == 4) return statusFor(pl::kCLAuthorizationAnswersKey, argv[2], argv[3]);
  if (verb == "services" && argc == 3 && (std::string(argv[2]) == "on" || std::string(argv[2]) == "off")) {
    auto set = pl::CLLocationManager::setLocationServicesEnabled(std::string(argv[2]) == "on");
    return set ? 0 : fail("cannot write the location services switch: " + set.error().description());
  }
  return fail("usage: sensors motion FILE | motion-setting KEY VALUE | location FILE | location-setting KEY VALUE | "
              "authorize BUNDLE STATUS | answer BUNDLE STATUS | services on|off | device-property KEY VALUE");
}
