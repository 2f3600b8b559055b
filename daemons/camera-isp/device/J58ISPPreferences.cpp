#include "daemons/camera-isp/device/J58ISPPreferences.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <mutex>

#include "daemons/camera-isp/device/J58ISPDevice.h"
#include "platform/base/UserDefaults.h"

namespace J58ISP {

namespace {

std::string lowered(const std::string& text) {
  std::string out = text;
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The leading decimal integer of the text, after blanks, as a 32-bit value (0 without one).
long long leadingInteger(const std::string& text) {
  std::size_t at = 0;
  while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
  long long value = 0;
  for (; at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])); ++at) {
    value = value * 10 + (text[at] - '0');
    if (value > std::numeric_limits<std::int32_t>::max()) return negative ? std::numeric_limits<std::int32_t>::min()
                                                                          : std::numeric_limits<std::int32_t>::max();
  }
  return negative ? -value : value;
}

}  // namespace

std::int32_t J58ISPGetCFPreferenceNumber(const std::string& key, const std::string& domain, std::int32_t fallback) {
  const platform::Value value = platform::UserDefaults::shared().copyAppValue(key, domain);
  if (value.isBool()) return value.boolValue() ? 1 : 0;
  if (value.isNumber()) {
    const auto number = value.asInt64();
    if (!number || *number < std::numeric_limits<std::int32_t>::min() || *number > std::numeric_limits<std::int32_t>::max()) {
      return fallback;
    }
    return static_cast<std::int32_t>(*number);
  }
  if (const std::string* text = value.asString()) {
    const long long decimal = leadingInteger(*text);
    if (decimal > 0) return static_cast<std::int32_t>(decimal);
    if (decimal == 0) {
      errno = 0;
      const long long based = std::strtoll(text->c_str(), nullptr, 0);
      if (errno == 0 && based > 0 && based <= std::numeric_limits<std::int32_t>::max()) return static_cast<std::int32_t>(based);
    }
    const std::string word = lowered(*text);
    if (word == "true" || word == "yes") return 1;
    if (word == "false" || word == "no" || word == "0") return 0;
  }
  return fallback;
}

J58ISPDeviceCFPrefs J58ISPReadDeviceCFPrefs() {
  J58ISPDeviceCFPrefs prefs;
  prefs.lsInterpMode = static_cast<std::uint8_t>(J58ISPGetCFPreferenceNumber("LsInterpMode", kPreferenceDomain, 1));
  prefs.lsBypassVerify = J58ISPGetCFPreferenceNumber("LsBypassVerify", kPreferenceDomain, 0);
  prefs.lsEnableGreenAvg = J58ISPGetCFPreferenceNumber("LsEnableGreenAvg", kPreferenceDomain, 1) != 0;
  prefs.radialGainEnable = J58ISPGetCFPreferenceNumber("RadialGainEnable", kPreferenceDomain, 1) != 0;
  for (std::uint32_t camera = 0; camera < kCameraPreferenceSlots; ++camera) {
    char key[32];
    std::snprintf(key, sizeof(key), "LsAdjustEnableCam%u", camera);
    prefs.lsAdjustEnable[camera] = J58ISPGetCFPreferenceNumber(key, kPreferenceDomain, -1);
    std::snprintf(key, sizeof(key), "LsAdjustInvertCam%u", camera);
    prefs.lsAdjustInvert[camera] = J58ISPGetCFPreferenceNumber(key, kPreferenceDomain, 0) != 0;
    std::snprintf(key, sizeof(key), "LsIdealPctCam%u", camera);
    prefs.lsIdealPct[camera] = static_cast<std::uint8_t>(J58ISPGetCFPreferenceNumber(key, kPreferenceDomain, -1));
  }
  return prefs;
}

namespace {

std::mutex gDeviceCFPrefsLock;
J58ISPDeviceCFPrefs gDeviceCFPrefs;

}  // namespace

void J58ISPLoadDeviceCFPrefs() {
  J58ISPDeviceCFPrefs read = J58ISPReadDeviceCFPrefs();
  std::lock_guard lock(gDeviceCFPrefsLock);
  gDeviceCFPrefs = read;
}

J58ISPDeviceCFPrefs J58ISPCurrentDeviceCFPrefs() {
  std::lock_guard lock(gDeviceCFPrefsLock);
  return gDeviceCFPrefs;
}

}  // namespace J58ISP
