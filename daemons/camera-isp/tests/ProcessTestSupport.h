// What the camera daemon's process tests share: waiting on other processes, running a
// program to its end, reading what they wrote and setting what the light sensor hears.
#pragma once

#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>

#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"
#include "platform/media/LightSensor.h"
#include "platform/base/testing/WaitUntil.h"

namespace camera_isp_testing {

// Long enough for a sanitized varstind and isp-sim on a loaded machine.
constexpr double kProcessWait = 60.0;

template <typename Test>
bool eventually(Test test, double seconds = kProcessWait) {
  // Other processes do the work; there is no clock of ours to drive.
  return platform::testing::waitUntil(test, seconds);
}

// Runs a program to its end: its exit status and its output.
inline std::pair<int, std::string> run(const std::string& command) {
  std::string output;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return {-1, ""};
  char buffer[1024];
  while (std::fgets(buffer, sizeof(buffer), pipe)) output += buffer;
  const int status = ::pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

inline std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

inline std::string readText(const std::filesystem::path& path) {
  auto bytes = platform::files::readFile(path);
  return bytes.ok() ? std::string(bytes->begin(), bytes->end()) : std::string();
}

// What the light sensor is to deliver (its settings file under the device root).
inline bool writeLightSettings(const platform::Dictionary& settings) {
  const auto path = platform::files::devicePath(platform::media::kLightSensorSettings);
  std::filesystem::create_directories(path.parent_path());
  auto encoded = platform::plist::encode(settings, platform::plist::Format::Xml);
  return encoded.ok() && platform::files::writeAtomically(path, *encoded, platform::files::DataProtection::None).ok();
}

}  // namespace camera_isp_testing
