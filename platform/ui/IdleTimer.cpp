// The idle-timer hold: while an application keeps the screen awake, a record named by its
// process lies under the device root's "/var/run/idle-timer". A record whose process has
// gone (killed, crashed) holds nothing, so a hold never outlives its process.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "platform/base/Files.h"
#include "platform/ui/Application.h"

namespace platform::ui {
namespace {

std::filesystem::path holdDirectory() { return files::devicePath("/var/run/idle-timer"); }

bool alive(long pid) { return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM); }

}  // namespace

void UIApplication::setIdleTimerDisabled(bool d) {
  if (d == idleTimerDisabled_) return;
  idleTimerDisabled_ = d;
  const auto record = holdDirectory() / std::to_string(::getpid());
  if (d) {
    if (files::createDirectory(holdDirectory(), files::Intermediates::Create))
      (void)files::writeAtomically(record, dataFromString("held\n"), files::DataProtection::None, files::Durability::Deferred);
  } else {
    (void)files::removeItem(record);
  }
}

std::vector<int> UIApplication::idleTimerHolders() {
  std::vector<int> out;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(holdDirectory(), ec)) {
    const std::string name = entry.path().filename().string();
    char* end = nullptr;
    const long pid = std::strtol(name.c_str(), &end, 10);
    if (end == name.c_str() || *end != '\0') continue;  // a write under way
    if (alive(pid)) out.push_back(static_cast<int>(pid));
    else (void)files::removeItem(entry.path());
  }
  return out;
}

}  // namespace platform::ui
