/*
 * Copies a shipped bundle folder onto the device once, through a temporary folder that is renamed
 * at the end. FWInstallShippedBundle returns early when the target exists, clears old temporaries,
 * copies the top-level files and then the language folders, and moves the result into place.
 * copyFiles handles one folder without descending. Failures come back as a Status, and the
 * temporary folder is removed when copying or moving fails.
 */
#include "apps/Fitness/core/FWShippedBundle.h"

#include <unistd.h>

#include "platform/base/Files.h"

namespace fitness {

namespace fs = std::filesystem;
namespace files = platform::files;

namespace {
platform::Error bundleError(const std::string& description) {
  return platform::Error::withDescription(files::kErrorDomain, files::kErrorInvalidPath, description);
}
// The plain files of a shipped folder into the one being made; links and folders are passed over.
platform::Status copyFiles(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  for (auto it = fs::directory_iterator(from, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    // is_regular_file follows links, so a link to a file needs its own check.
    if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
    auto bytes = files::readFile(it->path());
    if (!bytes) return bytes.error();
    if (auto written = files::writeAtomically(to / it->path().filename(), *bytes, files::DataProtection::None); !written)
      return written;
  }
  // A folder that cannot be opened or read further also ends the loop; only this check tells it
  // from a plain end.
  if (ec) return bundleError("The shipped bundle could not be read: " + ec.message());
  return platform::Success{};
}

}  // namespace

platform::Status FWInstallShippedBundle(const fs::path& shipped, std::string_view phonePath) {
  const fs::path target = files::devicePath(phonePath);
  if (target.empty()) return bundleError("No device path for the bundle");
  std::error_code ec;
  // symlink_status does not follow a link, so even one pointing nowhere counts as present and is
  // left alone.
  if (fs::exists(fs::symlink_status(target, ec))) return platform::Success{};
  if (!fs::is_regular_file(shipped / "Info.plist", ec)) return bundleError("No bundle shipped at " + shipped.string());
  if (auto made = files::createDirectory(target.parent_path(), files::Intermediates::Create); !made) return made;
  // Temporaries of starts killed half way go first.
  const std::string prefix = "." + target.filename().string() + ".tmp-";
  for (auto it = fs::directory_iterator(target.parent_path(), ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    // A separate error code, so that a failed removal does not end the scan.
    std::error_code removed;
    if (it->path().filename().string().rfind(prefix, 0) == 0) fs::remove_all(it->path(), removed);
  }
  ec.clear();
  // Beside the target, so the move stays within one folder. The process number keeps two running
  // starts apart: A.app and process 412 give .A.app.tmp-412.
  const fs::path temporary = target.parent_path() / (prefix + std::to_string(::getpid()));
  fs::remove_all(temporary, ec);
  if (auto made = files::createDirectory(temporary, files::Intermediates::DoNotCreate); !made) return made;
  platform::Status copied = copyFiles(shipped, temporary);
  // The strings tables, one folder a language.
  for (auto it = fs::directory_iterator(shipped, ec); copied && !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (it->is_symlink(ec) || !it->is_directory(ec) || it->path().extension() != ".lproj") continue;
    const fs::path language = temporary / it->path().filename();
    copied = files::createDirectory(language, files::Intermediates::DoNotCreate);
    if (copied) copied = copyFiles(it->path(), language);
  }
  if (!copied || ec) {
    fs::remove_all(temporary, ec);
    if (!copied) return copied;
    return bundleError("The shipped bundle could not be read: " + ec.message());
  }
  // Another start may have put it there meanwhile; theirs is kept.
  if (auto moved = files::moveItem(temporary, target); !moved) {
    // A failed move still counts as success if the folder now there holds an Info.plist.
    fs::remove_all(temporary, ec);
    if (fs::exists(target / "Info.plist", ec)) return platform::Success{};
    return moved;
  }
  (void)files::flushFile(target);
  return platform::Success{};
}

}  // namespace fitness
