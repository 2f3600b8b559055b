// diagnostics-host: the diagnostic reporting facility's stand-in. It asks the phone's
// diagnostic extensions for their attachments and keeps them in a report folder:
//
//   diagnostics-host <device-root> --report DIR
//
// Each attachment item is copied as DIR/<display name>, each group's items under
// DIR/<group name>/; what it got is printed ("diagnostics: ..."). Once the report holds its
// copies the extension is told, and its own folder goes. Exit status 0 when the extension
// answered and every attachment was copied.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "extensions/Sondrix/Sondrix.h"
#include "platform/base/Files.h"
#include "platform/base/KeyBag.h"
#include "platform/health/SMHealthService.h"
#include "platform/health/SMHealthStore.h"

namespace {

namespace fs = std::filesystem;
using platform::diagnostics::DEAttachmentGroup;
using platform::diagnostics::DEAttachmentItem;

int usage() {
  std::fprintf(stderr, "usage: diagnostics-host <device-root> --report DIR\n");
  return 64;
}

int lockStateValue() {
  switch (platform::keybag::state().lockState) {
    case platform::keybag::LockState::Unlocked: return 0;
    case platform::keybag::LockState::Locked: return 1;
    case platform::keybag::LockState::NoPasscode: return 3;
  }
  return 1;
}

std::uintmax_t sizeOf(const fs::path& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  return ec ? 0 : size;
}

// A name of the extension's choosing, kept inside the report.
bool safeName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 || std::string(argv[2]) != "--report") return usage();
  ::setenv("DEVICE_ROOT", argv[1], 1);
  const fs::path report = argv[3];
  std::error_code ec;
  fs::create_directories(report, ec);
  if (ec) {
    std::fprintf(stderr, "diagnostics-host: cannot make %s: %s\n", report.c_str(), ec.message().c_str());
    return 1;
  }

  auto store = platform::health::SMHealthStore::create();
  sondrix::SondrixEnvironment environment;
  environment.profileDirectory =
      platform::files::devicePath(fs::path(platform::health::kSMHealthDatabasePath).parent_path().string());
  environment.temporaryRoot = platform::files::devicePath("/private/var/tmp");
  environment.diagnostics = [store](sondrix::SondrixDiagnosticsCompletion done) {
    store->client().call(platform::health::SMHealthServiceInterface::kDiagnostics, std::vector<std::string>{},
                         [done](platform::Result<std::string> answer) {
                           if (answer.ok())
                             done(*answer, std::nullopt);
                           else
                             done(std::nullopt, answer.error());
                         });
  };
  if (const char* timeout = std::getenv("DIAGNOSTICS_HOST_TIMEOUT")) environment.diagnosticsTimeout = std::atof(timeout);
  environment.lockState = lockStateValue;
  environment.unlockedSinceBoot = [] { return platform::keybag::hasUnlockedSinceBoot(); };
  // The phone's storage is always formatted for data protection (platform/base/Files.h).
  environment.contentProtectionEnabled = [] { return true; };
  // The phone's processes run as one user, the owner of its files.
  environment.expectedOwner = ::geteuid();
  environment.lockStatusNotification = platform::keybag::kLockStatusNotification;

  sondrix::Sondrix extension(environment);
  std::printf("diagnostics: Sondrix asks consent: %s\n", extension.loggingConsent().c_str());
  auto attachments = extension.attachmentsForParameters({});
  const fs::path folder = extension.temporaryDirectoryURL();
  bool copied = !attachments.empty();
  for (const auto& attachment : attachments) {
    if (const auto* item = std::get_if<DEAttachmentItem>(&attachment)) {
      const std::string name = safeName(item->displayName) ? item->displayName : item->path.filename().string();
      fs::copy_file(item->path, report / name, fs::copy_options::overwrite_existing, ec);
      if (ec) {
        std::printf("diagnostics: could not copy %s: %s\n", name.c_str(), ec.message().c_str());
        copied = false;
        continue;
      }
      std::printf("diagnostics: attachment %s, %ju bytes%s\n", name.c_str(), sizeOf(report / name),
                  item->shouldCompress ? ", compressed" : "");
    } else {
      const auto& group = std::get<DEAttachmentGroup>(attachment);
      if (!safeName(group.name)) {
        copied = false;
        continue;
      }
      for (const auto& member : group.attachmentItems) {
        const fs::path relative = member.path.lexically_relative(group.rootURL);
        if (relative.empty() || *relative.begin() == "..") {
          copied = false;
          continue;
        }
        fs::create_directories((report / group.name / relative).parent_path(), ec);
        fs::copy_file(member.path, report / group.name / relative, fs::copy_options::overwrite_existing, ec);
        if (ec) {
          std::printf("diagnostics: could not copy %s: %s\n", relative.c_str(), ec.message().c_str());
          copied = false;
          continue;
        }
        std::printf("diagnostics: group %s: %s, %ju bytes\n", group.name.c_str(), relative.c_str(),
                    sizeOf(report / group.name / relative));
      }
    }
  }
  extension.attachmentsDelivered();
  if (!folder.empty())
    std::printf("diagnostics: the extension's folder %s %s\n", folder.filename().c_str(),
                fs::exists(folder, ec) ? "is still there" : "was removed");
  std::printf("diagnostics: report in %s\n", report.c_str());
  std::fflush(stdout);
  return copied ? 0 : 1;
}
